#include "tools/samplegame/detect.h"

namespace sample {

namespace {

constexpr std::uint32_t kEnabledAtStart = 1u << 5;
constexpr float kBoxHalfHeight = 10.0f;
constexpr float kWestX = -50.0f;

KwnObjectRef DetectRef(std::uint32_t classId) { return MakeKwnObjectRef(kFamilyLogic, classId, 0); }

kwn::KwnBytes& OneEntryList(kwn::KwnBytes& out, KwnObjectRef entry) { return out.U32(1).Ref(entry); }

}  // namespace

void AddSampleDetection(kwn::LevelFile& level, const DetectionEvents& events) {
  // The hero's node: a modelling matrix at the walk's west point.
  level.Class(kFamilySceneNode, kMovableClass) = kwn::Created(1, 1, {kwn::MovableRecord(kWestX, 0.0f, 0.0f)});

  // Box: maximum x, y, z, then minimum x, y, z.
  kwn::KwnBytes box;
  box.U8(0).F32(kBoxMaxX).F32(kBoxHalfHeight).F32(kBoxMaxZ).F32(kBoxMinX).F32(-kBoxHalfHeight).F32(kBoxMinZ);
  level.Class(kFamilyLogic, kGeometryClass) = kwn::Created(1, 1, {box.Take()});

  // The node in sector 0, not tracked until the game manager captures it.
  level.Class(kFamilyLogic, kMovablesClass) =
      kwn::Created(1, 1, {kwn::KwnBytes().U32(1).Ref(HeroNodeRef()).U32(0).U8(0).Take()});

  // Event detector: base part, then the left, inside and entered lists.
  kwn::KwnBytes detector;
  detector.U32(kEnabledAtStart).Ref(DetectRef(kGeometryClass)).Ref(DetectRef(kMovablesClass)).U32(0);
  OneEntryList(detector, events.m_Left);
  detector.U32(0);
  OneEntryList(detector, events.m_Entered);
  level.Class(kFamilyLogic, kDetectorEventClass) = kwn::Created(1, 1, {detector.Take()});
  level.Class(kFamilyLogic, kSectorDetectorClass) =
      kwn::Created(1, 1, {kwn::KwnBytes().U32(1).Ref(DetectRef(kDetectorEventClass)).Take()});

  // Integer counter: start 0, minimum 0, maximum 3, loop limit 1; wrap, underflow, limit lists.
  kwn::KwnBytes entries;
  entries.I32(0).I32(0).I32(kEntriesToLeave).U32(1).U32(0).U32(0);
  OneEntryList(entries, events.m_EntriesReached);
  level.Class(kFamilyLogic, kIntegerCounterClass) = kwn::Created(1, 1, {entries.Take()});
  // Time counter: target, loop limit 1; target and limit lists.
  kwn::KwnBytes time;
  time.F32(kSecondsToLeave).U32(1).U32(0);
  OneEntryList(time, events.m_TimeReached);
  level.Class(kFamilyLogic, kTimeCounterClass) = kwn::Created(1, 1, {time.Take()});

  level.Class(kFamilyService, kCounterServiceClass) = kwn::Fetched(
      1, {kwn::KwnBytes().U32(1).Ref(IntegerCounterRef()).U32(1).Ref(TimeCounterRef()).Take()});
  level.Class(kFamilyService, kDetectServiceClass) =
      kwn::Fetched(1, {kwn::KwnBytes().U32(1).Ref(DetectRef(kMovablesClass)).Take()});
}

}  // namespace sample
