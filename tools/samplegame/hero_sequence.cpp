#include "tools/samplegame/hero_sequence.h"

#include <utility>
#include <vector>

#include "tests/support/logic_kwn_writer.h"
#include "tools/samplegame/cameras.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/logic.h"
#include "tools/samplegame/music.h"
#include "tools/samplegame/sample_ids.h"

namespace sample {

namespace {

constexpr std::uint32_t kHeroSequenceManagerClass = 335;   // family 12, fetched
constexpr std::uint32_t kHeroSequenceFxClass = 102;    // family 12: CKLightningObjectFxData
constexpr std::uint32_t kHeroSequenceFxMark = 0x02A4CA65u;
constexpr std::uint16_t kMsgStartHeroSequence = 0x2669;
constexpr std::uint32_t kHeroSequenceDetectorOn = 1u << 5;
constexpr std::uint32_t kHeroSequenceTrue = 1;  // compared value 1: the constant true
constexpr float kHeroSequenceBoxHalfHeight = 10.0f;

std::uint32_t NextInstanceIndex(const kwn::ClassEntry& entry) { return entry.m_u16Created; }

}  // namespace

void SetSampleHeroSequence(kwn::GameManagerLevelRecord& manager) {
  // 3 animations, music, rise camera, 3 effects, fall camera, fall tint fx, fall tint, sequence tint fx, tint.
  const KwnObjectRef animations = MakeKwnObjectRef(kFamilyGraphics, kSectorAnimationClass, 0);
  manager.m_SequenceRefs = {animations,
                            animations,
                            animations,
                            PlayListRef(2),
                            MakeKwnObjectRef(kFamilyCamera, kFreeCameraClass, 1),
                            Logic(kHeroSequenceFxClass, 0),
                            Logic(kHeroSequenceFxClass, 1),
                            Logic(kHeroSequenceFxClass, 2),
                            kKwnNullRef,
                            kKwnNullRef,
                            kKwnNullRef,
                            kKwnNullRef,
                            kKwnNullRef};
  // Skip, rise duration, acceleration, maximum speed, roll rate; no fall.
  manager.m_SequenceFloats = {kHeroSkipSeconds, kHeroRiseSeconds, kHeroRiseAcceleration, kHeroRiseMaxSpeed,
                              kHeroRollRate, 0.0f};
}

bool AddSampleHeroSequence(kwn::LevelFile& level) {
  // The rise camera: a free camera that does not glide (the manager places it over the hero).
  const float origin[3] = {0.0f, 0.0f, 0.0f}, look[3] = {0.0f, 0.0f, 1.0f};
  AppendInstance(level.Class(kFamilyCamera, kFreeCameraClass),
                 SampleCameraBase(origin, look).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).Take());
  // Three effect data records (keys 1 to 3) the rise starts on free effect nodes.
  std::vector<kwn::Bytes> effects;
  for (std::uint8_t key = 1; key <= 3; ++key)
    effects.push_back(kwn::KwnBytes()
                          .U32(kHeroSequenceFxMark)
                          .U8(key)
                          .F32(kHeroRiseSeconds)
                          .F32(0.2f)
                          .F32(4.0f)
                          .U8(0)
                          .F32(1.0f)
                          .U32(0xFFFFD080u)
                          .Take());
  level.Class(kFamilyLogic, kHeroSequenceFxClass) = kwn::Created(3, 3, std::move(effects));
  // The hero's music: the third track once, at the higher of the service's two priorities.
  AppendInstance(level.Class(kFamilyLogic, kPlayListClass), PlayListRecord({2}, 1, 0, 0));

  // The box and its detector among sector 0's (the hero's node is listed in sector 0).
  kwn::ClassEntry& geometry = level.Class(kFamilyLogic, kGeometryClass);
  const KwnObjectRef box = Logic(kGeometryClass, NextInstanceIndex(geometry));
  AppendInstance(geometry, kwn::BoxRecord({kHeroSequenceBoxMaxX, kHeroSequenceBoxHalfHeight, kHeroSequenceBoxMaxZ},
                                          {kHeroSequenceBoxMinX, -kHeroSequenceBoxHalfHeight, kHeroSequenceBoxMinZ}));
  kwn::ClassEntry& compared = level.Class(kFamilyLogic, kComparedClass);
  const std::uint32_t event = NextInstanceIndex(compared);
  AppendInstance(compared, kwn::KwnBytes().U32(2 << 2).U8(0).Ref(Logic(kTriggerClass, kHeroSequenceTrigger)).Take());
  kwn::ClassEntry& detectors = level.Class(kFamilyLogic, kDetectorEventClass);
  const KwnObjectRef detector = Logic(kDetectorEventClass, NextInstanceIndex(detectors));
  AppendInstance(detectors, kwn::EventDetectorRecord(kHeroSequenceDetectorOn, box, Logic(kMovablesClass), 0, {}, {},
                                                      {Logic(kComparedClass, event)}));
  level.Class(kFamilyLogic, kSectorDetectorClass).m_InstanceData.at(0) =
      kwn::KwnBytes().RefList({Logic(kDetectorEventClass, 0), detector}).Take();

  // The event fired == true; the trigger sends the game manager 0x2669 (its byte 0).
  kwn::ClassEntry& comparators = level.Class(kFamilyLogic, kComparatorClass);
  const std::uint32_t comparator = NextInstanceIndex(comparators);
  AppendInstance(comparators, kwn::KwnBytes()
                                  .U32(kOpEqual)
                                  .Ref(Logic(kComparedClass, event))
                                  .Ref(Logic(kComparedClass, kHeroSequenceTrue))
                                  .Take());
  kwn::ClassEntry& triggers = level.Class(kFamilyLogic, kTriggerClass);
  if (NextInstanceIndex(triggers) != kHeroSequenceTrigger) return false;
  AppendInstance(triggers, kwn::KwnBytes()
                               .U32(0)
                               .Ref(Logic(kComparatorClass, comparator))
                               .U32(1)
                               .Ref(Logic(kHeroSequenceManagerClass))
                               .U16(kMsgStartHeroSequence)
                               .U32(kActionByte)
                               .U8(0)
                               .U8(0)
                               .Take());
  return true;
}

}  // namespace sample
