#include "tools/samplegame/start_zones.h"

#include <cstdio>

#include "tests/support/logic_kwn_writer.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/heroes.h"
#include "tools/samplegame/sample_ids.h"

namespace sample {
namespace {

constexpr std::uint32_t kStartZoneEnabled = 1u << 5;
constexpr float kStartFloorY[2] = {-5.0f, 0.0f};

}  // namespace

bool AddSampleStartZones(kwn::LevelFile& level, KwnObjectRef next) {
  kwn::ClassEntry& lists = level.Class(kFamilyLogic, kMovablesClass);
  if (lists.m_u16Created != 1) {
    std::fprintf(stderr, "samplegame: the start zones expect one detected-movable list before theirs, not %u\n",
                 lists.m_u16Created);
    return false;
  }
  // Heroes 0 and 1, not tracked until the team captures them.
  const KwnObjectRef list = Logic(kMovablesClass, lists.m_u16Created);
  AppendInstance(lists, kwn::MovablesRecord({{HeroNodeOf(0), 0, 0}, {HeroNodeOf(1), 0, 0}}));
  level.Class(kFamilyService, kDetectServiceClass) =
      kwn::Fetched(1, {kwn::KwnBytes().RefList({Logic(kMovablesClass, 0), list}).Take()});

  // The two halves: boxes and enabled detectors that no sector runs (the managers do).
  kwn::ClassEntry& geometry = level.Class(kFamilyLogic, kGeometryClass);
  kwn::ClassEntry& detectors = level.Class(kFamilyLogic, kDetectorEventClass);
  KwnObjectRef halves[2];
  for (int side = 0; side < 2; ++side) {
    const float lo = side == 0 ? -kStartHalfReach : kStartHalfGap;
    const float hi = side == 0 ? -kStartHalfGap : kStartHalfReach;
    const KwnObjectRef box = Logic(kGeometryClass, geometry.m_u16Created);
    AppendInstance(geometry, kwn::BoxRecord({hi, kStartFloorY[1], kStartZ[1]}, {lo, kStartFloorY[0], kStartZ[0]}));
    halves[side] = Logic(kDetectorEventClass, detectors.m_u16Created);
    AppendInstance(detectors, kwn::EventDetectorRecord(kStartZoneEnabled, box, list, 0));
  }

  // The separation manager: west then east, running from the start whether toggled or not,
  // either arrangement of the heroes; it does not tell the dance (the dance spot's own box
  // enables it, sample_dance.h). The pass manager: the east half.
  kwn::KwnBytes separation;
  separation.Append(kwn::HookRecord({0, 0, PassManagerRef()}, kKwnNullRef, kKwnNullRef, kKwnNullRef));
  separation.U8(1).U8(1).Ref(halves[0]).Ref(halves[1]).U8(1).U8(1).U8(0).U8(0);
  level.Class(kFamilyHook, kSeparationManagerClass) = kwn::Created(1, 1, {separation.Take()});
  kwn::KwnBytes pass;
  pass.Append(kwn::HookRecord({0, 0, next}, kKwnNullRef, kKwnNullRef, kKwnNullRef));
  pass.U8(1).Ref(halves[1]);
  level.Class(kFamilyHook, kPassManagerClass) = kwn::Created(1, 1, {pass.Take()});
  return true;
}

}  // namespace sample
