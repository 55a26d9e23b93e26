/*
 * Adds a tracker hook and the records it refers to, for a level that already has a crumbling ledge
 * and a detected-movable list. Each hero gets a list, each zone gets a box with one detector per
 * hero over it, and the hook's record names those detectors and the two markers. References are
 * taken as records are appended, so the lists come before the detectors and both come before the
 * hook. The last step links the hook into the chain straight after the first ledge.
 */
#include "tools/samplegame/sample_tracker.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/support/logic_kwn_writer.h"
#include "tools/samplegame/chimney.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/heroes.h"
#include "tools/samplegame/sample_crumbling_ledge.h"
#include "tools/samplegame/sample_ids.h"

namespace sample {
namespace {

constexpr std::uint32_t kTrackerZoneEnabled = 1u << 5;
constexpr std::uint8_t kTrackerHeroSlots = 2;  // heroes 0 and 1
constexpr float kTrackerZoneLow = -1.0f, kTrackerZoneHigh = 3.0f;
// Candidate flags: hero 1 served, sent with 0xC3A.
constexpr std::uint32_t kTrackerCandidateFlags = (1u << 1) | (1u << 3);
constexpr std::uint32_t kTrackerLeaderDistance = 0, kTrackerNearest = 1;
constexpr std::uint8_t kTrackerNoFallback = 2;

}  // namespace

bool AddSampleTracker(kwn::LevelFile& level) {
  kwn::ClassEntry& ledges = level.Class(kFamilyHook, kLedgeHookClass);
  // The ledge's next-hook reference takes bytes 8 to 11 of its record, so a record under 12 bytes
  // has no link to splice. This check and the one below come before the first append, so a false
  // return leaves no partial set of records.
  if (ledges.m_InstanceData.empty() || ledges.m_InstanceData[0].size() < 12) {
    std::fprintf(stderr, "samplegame: the tracker finds no crumbling ledge to follow\n");
    return false;
  }
  kwn::ClassEntry& lists = level.Class(kFamilyLogic, kMovablesClass);
  if (lists.m_u16Created == 0) {
    std::fprintf(stderr, "samplegame: the tracker finds no detected-movable list before its own\n");
    return false;
  }
  // One list a hero, so each zone tells which hero stands in it; the detection service runs
  // every list of the level.
  KwnObjectRef heroLists[kTrackerHeroSlots];
  for (std::uint32_t i = 0; i < kTrackerHeroSlots; ++i) {
    // The count before the append is the new record's index: with three lists present, hero 0 gets
    // index 3 and hero 1 index 4.
    heroLists[i] = Logic(kMovablesClass, lists.m_u16Created);
    AppendInstance(lists, kwn::MovablesRecord({{HeroNodeOf(i), 0, 0}}));
  }
  std::vector<KwnObjectRef> all;
  for (std::uint16_t k = 0; k < lists.m_u16Created; ++k) all.push_back(Logic(kMovablesClass, k));
  // Replaces the service's record instead of extending it, so a list appended after this point is
  // not named in it.
  level.Class(kFamilyService, kDetectServiceClass) = kwn::Fetched(1, {kwn::KwnBytes().RefList(all).Take()});

  // Zone z for hero i at z x A + i; enabled detectors that no sector runs (the manager does).
  kwn::ClassEntry& geometry = level.Class(kFamilyLogic, kGeometryClass);
  kwn::ClassEntry& detectors = level.Class(kFamilyLogic, kDetectorEventClass);
  KwnObjectRef zones[2][kTrackerHeroSlots];
  for (std::uint32_t z = 0; z < 2; ++z) {
    const float* r = kTrackerZones[z];
    const KwnObjectRef box = Logic(kGeometryClass, geometry.m_u16Created);
    // The high corner goes first: zone 0 gives (34, 3, -20), then (26, -1, -24).
    AppendInstance(geometry, kwn::BoxRecord({r[2], kTrackerZoneHigh, r[3]}, {r[0], kTrackerZoneLow, r[1]}));
    for (std::uint32_t i = 0; i < kTrackerHeroSlots; ++i) {
      zones[z][i] = Logic(kDetectorEventClass, detectors.m_u16Created);
      AppendInstance(detectors, kwn::EventDetectorRecord(kTrackerZoneEnabled, box, heroLists[i], 0));
    }
  }

  // The markers face north, away from the zones.
  KwnObjectRef markers[2];
  for (std::uint32_t m = 0; m < 2; ++m) {
    const float* p = kTrackerMarkers[m];
    markers[m] = Logic(kMarkerBeaconClass, level.AppendCreated(kFamilyLogic, kMarkerBeaconClass,
                                                               kwn::KwnBytes().F32(p[0]).F32(p[1]).F32(p[2])
                                                                   .F32(0.0f).F32(0.0f).F32(1.0f).F32(0.0f).Take()));
  }

  KwnObjectRef next = kKwnNullRef;
  // Read before the ledge's link is overwritten below, since the new hook must lead on to the old
  // successor.
  std::memcpy(&next, ledges.m_InstanceData[0].data() + 8, sizeof next);
  kwn::KwnBytes tracker;
  tracker.Append(kwn::HookRecord({0, 0, next}, kKwnNullRef, kKwnNullRef, kKwnNullRef));
  tracker.U8(kTrackerHeroSlots).U8(1).U8(1);
  for (std::uint32_t z = 0; z < 2; ++z)
    for (std::uint32_t i = 0; i < kTrackerHeroSlots; ++i) tracker.Ref(zones[z][i]);
  // Every row alike: both markers, the one nearest the leader kept. Lists go last record first.
  for (int row = 0; row < 6; ++row) {
    tracker.U8(kTrackerNoFallback).F32(0.0f).U32(2);
    for (std::uint32_t m = 2; m-- > 0;) tracker.Ref(markers[m]).U32(kTrackerCandidateFlags);
    tracker.U32(1).U32(kTrackerLeaderDistance).U32(kTrackerNearest).F32(0.0f).NullRef();
  }
  tracker.U32(2);
  for (std::uint32_t m = 2; m-- > 0;) tracker.Ref(markers[m]).U8(0);
  const KwnObjectRef self = MakeKwnObjectRef(
      kFamilyHook, kTrackerHookClass, level.AppendCreated(kFamilyHook, kTrackerHookClass, tracker.Take()));
  const kwn::Bytes link = kwn::KwnBytes().Ref(self).Take();
  // The hook's record already holds the old successor, so redirecting the ledge here drops nothing
  // from the chain.
  std::memcpy(level.Class(kFamilyHook, kLedgeHookClass).m_InstanceData[0].data() + 8, link.data(), link.size());
  return true;
}

}  // namespace sample
