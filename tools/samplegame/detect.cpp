#include "tools/samplegame/detect.h"

#include <cstring>

#include "tests/support/logic_kwn_writer.h"

namespace sample {

namespace {

constexpr std::uint32_t kEnabledAtStart = 1u << 5;
constexpr float kBoxHalfHeight = 10.0f;
constexpr float kWestX = -50.0f;

KwnObjectRef DetectRef(std::uint32_t classId) { return MakeKwnObjectRef(kFamilyLogic, classId, 0); }

}  // namespace

void AddSampleDetection(kwn::LevelFile& level, const DetectionEvents& events) {
  // The hero's node: a modelling matrix at the walk's west point.
  level.Class(kFamilySceneNode, kMovableClass) = kwn::Created(1, 1, {kwn::MovableRecord(kWestX, 0.0f, 0.0f)});

  level.Class(kFamilyLogic, kGeometryClass) = kwn::Created(
      1, 1, {kwn::BoxRecord({kBoxMaxX, kBoxHalfHeight, kBoxMaxZ}, {kBoxMinX, -kBoxHalfHeight, kBoxMinZ})});

  // The node in sector 0, not tracked until the game manager captures it.
  level.Class(kFamilyLogic, kMovablesClass) = kwn::Created(1, 1, {kwn::MovablesRecord({{HeroNodeRef(), 0, 0}})});

  // Event detector: its left and entered lists fire (its inside list is empty).
  level.Class(kFamilyLogic, kDetectorEventClass) = kwn::Created(
      1, 1,
      {kwn::EventDetectorRecord(kEnabledAtStart, DetectRef(kGeometryClass), DetectRef(kMovablesClass), 0,
                                {events.m_Left}, {}, {events.m_Entered})});
  level.Class(kFamilyLogic, kSectorDetectorClass) =
      kwn::Created(1, 1, {kwn::KwnBytes().RefList({DetectRef(kDetectorEventClass)}).Take()});

  // Integer counter 0..3 with loop limit 1: its limit list fires; time counter with loop limit 1.
  level.Class(kFamilyLogic, kIntegerCounterClass) =
      kwn::Created(1, 1, {kwn::IntegerCounterRecord(0, 0, kEntriesToLeave, 1, {}, {}, {events.m_EntriesReached})});
  level.Class(kFamilyLogic, kTimeCounterClass) =
      kwn::Created(1, 1, {kwn::TimeCounterRecord(kSecondsToLeave, 1, {}, {events.m_TimeReached})});

  level.Class(kFamilyService, kCounterServiceClass) =
      kwn::Fetched(1, {kwn::CounterServiceRecord({IntegerCounterRef()}, {TimeCounterRef()})});
  level.Class(kFamilyService, kDetectServiceClass) =
      kwn::Fetched(1, {kwn::KwnBytes().RefList({DetectRef(kMovablesClass)}).Take()});
}

bool AppendSectorZeroDetector(kwn::LevelFile& level, KwnObjectRef detector) {
  kwn::Bytes& listed = level.Class(kFamilyLogic, kSectorDetectorClass).m_InstanceData.at(0);
  if (listed.size() < sizeof(std::uint32_t)) return false;
  std::uint32_t count = 0;
  std::memcpy(&count, listed.data(), sizeof count);
  ++count;
  std::memcpy(listed.data(), &count, sizeof count);
  const kwn::Bytes added = kwn::KwnBytes().Ref(detector).Take();
  listed.insert(listed.end(), added.begin(), added.end());
  return true;
}

}  // namespace sample
