#include "tools/samplegame/sample_hazards.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/samplegame/character.h"
#include "tools/samplegame/collision.h"
#include "tools/samplegame/courtyard.h"
#include "game/flow/sample_path.h"
#include "tools/samplegame/logic.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/writer_engine.h"
#include "tests/support/logic_kwn_writer.h"

namespace sample {
namespace {

constexpr std::uint32_t kHazardPass = 5;  // opaque
constexpr std::uint8_t kHazardSlabColour[3] = {120, 112, 96};
constexpr std::uint8_t kHazardRamColour[3] = {150, 60, 40};
constexpr float kHazardSlabHalf[3] = {(kHazardsX1 - kHazardsX0) / 2.0f, 0.05f, (kHazardsZ1 - kHazardsZ0) / 2.0f};
constexpr float kHazardRamHalf[3] = {1.0f, 0.6f, 0.6f};
// The ram's approach: speed and acceleration; its damage and impulse (speed, vertical speed, deceleration).
constexpr float kRamApproachSpeed = 2.0f, kRamApproachAcceleration = 4.0f;
constexpr std::uint8_t kRamDamage = 1;
constexpr float kRamImpulse[3] = {6.0f, 3.0f, 1.0f};

constexpr std::uint8_t kHazardRampColour[3] = {140, 110, 70};
constexpr std::uint8_t kHazardBarrelColour[3] = {90, 60, 30};
// The ramp: from x 52 (top 2.0) down to x 60 (0.0), 2 wide, its node at the slope's middle.
constexpr float kHazardRampHalf[3] = {4.1231056f, 0.1f, 1.0f};
constexpr float kHazardRampAt[3] = {56.0f, 1.0f, 15.0f};
constexpr float kHazardRampCos = 0.9701425f, kHazardRampSin = 0.2425356f;  // 14.04 degrees down towards +x
constexpr float kHazardBarrelHalf[3] = {0.45f, kBarrelRadius, kBarrelRadius};
constexpr std::uint32_t kHazardLineClass = 30;   // family 12: CKLine
constexpr std::uint32_t kHazardPathClass = 23;   // family 12: CKFlaggedPath
constexpr std::uint32_t kHazardPoolClass = 70;   // family 12: CKRollingBarrelPool
// The path's step rolls: speeding up down the ramp, slowing on the flat.
constexpr float kHazardRampRoll = 60.0f, kHazardFlatRoll = -10.0f, kHazardFlatStart = 8.3f;
constexpr float kHazardBarrelMinSpeed = 2.0f, kHazardBarrelMaxSpeed = 7.0f, kHazardBarrelAcceleration = 10.0f;

// The scrap shower: its component, the projectile accessor, the marker shadows and the level's
// first scrap type (the thrown rubble).
constexpr std::uint32_t kHazardShowerCpntClass = 23; // family 6: CKScrapShowerCpnt
constexpr std::uint32_t kHazardAccessorClass = 120;  // family 12: CKProjectileAccessor
constexpr std::uint32_t kHazardShadowClass = 18;     // family 6: CKShadowCpnt
constexpr std::uint32_t kHazardScrapTypeClass = 77;  // family 12: CKProjectileTypeScrap
constexpr std::uint32_t kHazardMarkers = 2;
constexpr std::uint32_t kHazardDetectorOn = 1u << 5;
// Drops from 8 above the point at 10 a second after a 1.5 s warning; pauses of 1 to 2 s.
constexpr float kScrapHeight = 8.0f, kScrapFallSpeed = 10.0f, kScrapWarning = 1.5f;
constexpr float kScrapPauseMin = 1.0f, kScrapPauseMax = 2.0f;

enum : std::uint32_t { kStreamSlab, kStreamRam, kStreamRamp, kStreamBarrel, kStreamCount };
kwn::Bytes g_HazardStreams[kStreamCount];
std::uint32_t g_hazardGeometries[kStreamCount] = {};
// Each barrel's own drawable (a geometry belongs to one node).
std::uint32_t g_hazardBarrelGeometries[kBarrelCount] = {};
bool g_hazardsDrawn = false;

kwn::Bytes WriteHazardBoxes() {
  g_HazardStreams[0] = ShadedBoxStream(kHazardSlabHalf, -kHazardSlabHalf[1], kHazardSlabColour);
  g_HazardStreams[1] = ShadedBoxStream(kHazardRamHalf, 0.0f, kHazardRamColour);
  g_HazardStreams[2] = ShadedBoxStream(kHazardRampHalf, -2.0f * kHazardRampHalf[1], kHazardRampColour);
  g_HazardStreams[3] = ShadedBoxStream(kHazardBarrelHalf, -kBarrelRadius, kHazardBarrelColour);
  for (const kwn::Bytes& stream : g_HazardStreams)
    if (stream.empty()) return {};
  return g_HazardStreams[0];
}

// A plain node: axes (identity unless given), position, parent, next sibling, first child, geometry.
kwn::Bytes HazardNodeRecord(const float* at, KwnObjectRef parent, KwnObjectRef next, KwnObjectRef geometry,
                            KwnObjectRef child = kKwnNullRef, const float* right = nullptr, const float* up = nullptr,
                            std::uint32_t flags = 0) {
  static constexpr float kX[3] = {1, 0, 0}, kY[3] = {0, 1, 0};
  const float* r = right ? right : kX;
  const float* u = up ? up : kY;
  kwn::KwnBytes node;
  node.F32(r[0]).F32(r[1]).F32(r[2]).U32(0).F32(u[0]).F32(u[1]).F32(u[2]).U32(0).F32(0).F32(0).F32(1).U32(0);
  node.F32(at[0]).F32(at[1]).F32(at[2]).U32(0);
  node.Ref(parent).U32(flags).U8(255).Ref(next).Ref(child).Ref(geometry).F32(1.0f);
  return node.Take();
}

// The barrels' polyline and its flagged path (a roll key at the top and one where the ramp ends).
KwnObjectRef HazardBarrelPath(kwn::LevelFile& level) {
  kwn::KwnBytes line;
  const std::uint32_t segments = 4;
  float lengths[segments] = {};
  float total = 0.0f;
  for (std::uint32_t i = 0; i < segments; ++i) {
    const float dx = kBarrelPath[i + 1][0] - kBarrelPath[i][0], dy = kBarrelPath[i + 1][1] - kBarrelPath[i][1],
                dz = kBarrelPath[i + 1][2] - kBarrelPath[i][2];
    lengths[i] = std::sqrt(dx * dx + dy * dy + dz * dz);
    total += lengths[i];
  }
  line.U8(segments).F32(total);
  for (const auto& p : kBarrelPath) line.F32(p[0]).F32(p[1]).F32(p[2]);
  for (float l : lengths) line.F32(l);
  const KwnObjectRef curve = Logic(kHazardLineClass, level.AppendCreated(kFamilyLogic, kHazardLineClass, line.Take()));
  kwn::KwnBytes path;
  path.Ref(curve).U32(2).F32(0.0f).F32(0.0f).F32(kHazardFlatStart).U32(0).U32(0);
  path.U32(2).U32(0).F32(kHazardRampRoll).U32(1).F32(kHazardFlatRoll);
  return Logic(kHazardPathClass, level.AppendCreated(kFamilyLogic, kHazardPathClass, path.Take()));
}

// The ram's record after the hook's: it runs from play start (toggle bit 0), no spin, cycles
// along its right axis and comes down along its up axis; no kill volume, effects or camera.
kwn::Bytes RamRecord(const kwn::Bytes& hook, KwnObjectRef sounds) {
  kwn::KwnBytes b;
  b.Append(hook).NullRef().U32(0).U32(3);
  for (const auto& key : kRamCycle) b.F32(key[0]).F32(key[1]);
  b.Ref(sounds).U8(0).F32(0.0f).F32(0.0f).U8(0).U8(1);
  b.F32(kRamParkedOffset).F32(kRamApproachSpeed).F32(kRamApproachAcceleration).U8(0x1).NullRef().U8(kRamDamage);
  b.F32(kRamImpulse[2]).F32(kRamImpulse[1]).F32(kRamImpulse[0]);  // written z, y, x
  b.F32(0).F32(0).F32(0).F32(1.0f).F32(0.6f).F32(0.6f);
  b.NullRef().NullRef().NullRef().NullRef();
  b.F32(kRamCycle[0][1]).F32(kRamCycle[1][1]).F32(0.2f).F32(0.8f).F32(1.0f).NullRef().F32(0.0f);
  return b.Take();
}

// The shower's record after the hook's: one pause pair, a warning that grows the marker from
// 0.3 to 1.6 and raises the tone, drops predicted ahead of the hero half the time (else within
// 3 of it), its component and its own detector (a box over the yard), no events, on both ways.
kwn::Bytes ScrapShowerRecord(const kwn::Bytes& hook, KwnObjectRef component, KwnObjectRef detector,
                             KwnObjectRef sounds) {
  kwn::KwnBytes b;
  b.Append(hook).U32(0).U32(0).U32(0).F32(kScrapHeight).F32(kScrapFallSpeed);
  b.U8(1).F32(kScrapPauseMin).F32(kScrapPauseMax);
  b.F32(kScrapWarning).F32(50.0f).F32(3.0f).F32(0.3f).F32(1.6f).F32(0.2f).F32(0.8f).F32(0.8f).F32(1.6f);
  b.U8(1).F32(4.0f).F32(2.0f).F32(0.0f);
  b.Ref(component).Ref(detector);
  b.F32(kScrapShowerAt[0]).F32(0.0f).F32(kScrapShowerAt[2]).F32(8.0f).F32(7.0f);
  b.U32(0).U32(0);  // no entered or left events
  b.Ref(sounds).U8(1).U8(1).U8(0).F32(0.0f).F32(0.0f).F32(0.0f);
  return b.Take();
}

// The shower's component: the accessor of the level's first scrap type, its markers (dark
// shadow squares), no camera shake, no vibration.
KwnObjectRef ScrapShowerComponent(kwn::LevelFile& level) {
  const KwnObjectRef accessor = Logic(
      kHazardAccessorClass,
      level.AppendCreated(kFamilyLogic, kHazardAccessorClass,
                          kwn::KwnBytes().Ref(MakeKwnObjectRef(kFamilyLogic, kHazardScrapTypeClass, 0)).Take()));
  kwn::KwnBytes cpnt;
  cpnt.Ref(accessor).U8(kHazardMarkers);
  for (std::uint32_t i = 0; i < kHazardMarkers; ++i) {
    kwn::KwnBytes shadow;
    shadow.F32(1.0f).F32(1.0f).F32(3.0f).F32(0.3f).F32(40.0f).F32(25.0f);
    shadow.U8(0).U8(0).U8(0).U8(200).F32(2.0f).F32(1.0f);
    shadow.U8(0).U8(0).U8(0).U8(0);
    cpnt.Ref(MakeKwnObjectRef(kFamilyComponent, kHazardShadowClass,
                              level.AppendCreated(kFamilyComponent, kHazardShadowClass, shadow.Take())));
  }
  cpnt.NullRef().F32(0.0f).F32(0.0f).NullRef();
  return MakeKwnObjectRef(kFamilyComponent, kHazardShowerCpntClass,
                          level.AppendCreated(kFamilyComponent, kHazardShowerCpntClass, cpnt.Take()));
}

// The shower's detector: a box over the yard, run by the shower alone (in no sector's list).
KwnObjectRef ScrapShowerDetector(kwn::LevelFile& level) {
  kwn::ClassEntry& geometry = level.Class(kFamilyLogic, kGeometryClass);
  const KwnObjectRef box = Logic(kGeometryClass, geometry.m_u16Created);
  AppendInstance(geometry, kwn::BoxRecord({kHazardsX1, 3.0f, kHazardsZ1}, {kHazardsX0, -1.0f, kHazardsZ0}));
  kwn::ClassEntry& detectors = level.Class(kFamilyLogic, kDetectorEventClass);
  const KwnObjectRef detector = Logic(kDetectorEventClass, detectors.m_u16Created);
  AppendInstance(detectors, kwn::EventDetectorRecord(kHazardDetectorOn, box, Logic(kMovablesClass), 0));
  return detector;
}

// The wake: a box over the yard in sector 0's detector list; its entered list fires the event of
// the yard's trigger, which asks the sample hook to announce the yard's sector. False (reported)
// when the trigger's number is not the next or no detector list is there.
bool AddHazardWakeTrigger(kwn::LevelFile& level) {
  kwn::Bytes& listed = level.Class(kFamilyLogic, kSectorDetectorClass).m_InstanceData.at(0);
  if (level.Class(kFamilyLogic, kTriggerClass).m_u16Created != kHazardTrigger || listed.size() < sizeof(std::uint32_t)) {
    std::fprintf(stderr, "samplegame: the hazard yard's trigger expects number %u and a sector detector list\n",
                 kHazardTrigger);
    return false;
  }
  const KwnObjectRef event = AppendNextMessageTrigger(level, MakeKwnObjectRef(kFamilyHook, kSampleHookClass, 0),
                                                      kMsgSampleAnnounceSector, kHazardsSector);
  kwn::ClassEntry& geometry = level.Class(kFamilyLogic, kGeometryClass);
  const KwnObjectRef box = Logic(kGeometryClass, geometry.m_u16Created);
  AppendInstance(geometry, kwn::BoxRecord({kHazardsX1, 3.0f, kHazardsZ1}, {kHazardsX0, -1.0f, kHazardsZ0}));
  kwn::ClassEntry& detectors = level.Class(kFamilyLogic, kDetectorEventClass);
  const KwnObjectRef detector = Logic(kDetectorEventClass, detectors.m_u16Created);
  AppendInstance(detectors, kwn::EventDetectorRecord(kHazardDetectorOn, box, Logic(kMovablesClass), 0, {}, {}, {event}));
  return AppendSectorZeroDetector(level, detector);
}

}  // namespace

kwn::MeshRecord HazardYardGround() { return SampleGroundRect(kHazardsX0, kHazardsZ0, kHazardsX1, kHazardsZ1, 0.0f, 0); }

bool AddSampleHazardDrawables(LevelDrawables* drawables) {
  g_hazardsDrawn = false;
  const bool written = !WriteWithGraphicsEngine("hazards", AttachSkinnedWriterPlugins, WriteHazardBoxes).empty();
  if (!written || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the hazards' boxes could not be written\n");
    return false;
  }
  for (std::uint32_t b = 0; b < kBarrelCount; ++b)
    g_hazardBarrelGeometries[b] = AddStreamDrawable(drawables, kHazardPass, g_HazardStreams[kStreamBarrel]);
  for (std::uint32_t i = 0; i < kStreamCount; ++i) {
    if (i != kStreamBarrel) g_hazardGeometries[i] = AddStreamDrawable(drawables, kHazardPass, g_HazardStreams[i]);
    g_HazardStreams[i].clear();
  }
  g_hazardsDrawn = true;
  return true;
}

bool AddSampleHazards(kwn::LevelFile& level) {
  kwn::ClassEntry& doors = level.Class(kFamilyHook, kDoorClass);
  if (!g_hazardsDrawn || !LevelHasScene(level) || doors.m_InstanceData.empty() || doors.m_InstanceData[0].size() < 12 ||
      level.Class(kFamilyLogic, kHazardScrapTypeClass).m_InstanceData.empty()) {
    std::fprintf(stderr, "samplegame: the hazards have no boxes, no scene, no courtyard door or no scrap type before them\n");
    return false;
  }
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  const auto first = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const auto node = [first](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first + i); };
  // Slab, ram, ramp, then each barrel's root and mesh.
  enum : std::uint32_t { kNodeSlab, kNodeRam, kNodeRamp, kNodeShower, kNodeBarrels };
  const auto root = [&](std::uint32_t b) { return node(kNodeBarrels + 2 * b); };
  const auto mesh = [&](std::uint32_t b) { return node(kNodeBarrels + 2 * b + 1); };
  const KwnObjectRef after = InsertAfterZoneNode(level, node(kNodeSlab));
  const float slabAt[3] = {(kHazardsX0 + kHazardsX1) / 2.0f, 0.0f, (kHazardsZ0 + kHazardsZ1) / 2.0f};
  AppendInstance(nodes, HazardNodeRecord(slabAt, SectorRootRef(0), node(kNodeRam),
                                         SampleExtraGeometryRef(g_hazardGeometries[kStreamSlab])));
  AppendInstance(nodes, HazardNodeRecord(kRamStart, SectorRootRef(0), node(kNodeRamp),
                                         SampleExtraGeometryRef(g_hazardGeometries[kStreamRam])));
  const float rampRight[3] = {kHazardRampCos, -kHazardRampSin, 0.0f}, rampUp[3] = {kHazardRampSin, kHazardRampCos, 0.0f};
  AppendInstance(nodes, HazardNodeRecord(kHazardRampAt, SectorRootRef(0), node(kNodeShower),
                                         SampleExtraGeometryRef(g_hazardGeometries[kStreamRamp]), kKwnNullRef,
                                         rampRight, rampUp));
  AppendInstance(nodes, HazardNodeRecord(kScrapShowerAt, SectorRootRef(0), root(0), kKwnNullRef));
  const float origin[3] = {0.0f, 0.0f, 0.0f};
  for (std::uint32_t b = 0; b < kBarrelCount; ++b) {
    const KwnObjectRef next = b + 1 < kBarrelCount ? root(b + 1) : after;
    AppendInstance(nodes, HazardNodeRecord(kBarrelPath[0], SectorRootRef(0), next, kKwnNullRef, mesh(b)));
    // The mesh starts hidden (scene flag bit 2), as in the pool.
    AppendInstance(nodes, HazardNodeRecord(origin, root(b), kKwnNullRef,
                                           SampleExtraGeometryRef(g_hazardBarrelGeometries[b]), kKwnNullRef,
                                           nullptr, nullptr, 0x4));
  }
  // The barrels' sounds: an impact and the rolling loop, one list for all four.
  const KwnObjectRef barrelSounds =
      AddToneSoundList(level, "barrels", {{110.0, 0.12f, 0.5f, false}, {45.0, 1.0f, 0.2f, true}});
  // The pool: four barrels of radius 0.5, no shadow component, a squash curve, explode flag on,
  // trail off, no effect nodes, a hit of damage 1.
  kwn::KwnBytes pool;
  pool.U8(kBarrelCount).F32(kBarrelRadius).F32(0.0f);
  for (std::uint32_t b = 0; b < kBarrelCount; ++b) pool.Ref(root(b)).Ref(mesh(b)).NullRef().Ref(barrelSounds);
  pool.NullRef().F32(0.25f).U32(3).F32(0.0f).F32(1.0f).F32(0.4f).F32(0.7f).F32(1.0f).F32(1.0f);
  pool.U8(0).U8(0).U8(1).U8(0).U8(0).U8(0);
  pool.NullRef().NullRef().NullRef().NullRef().NullRef();
  pool.F32(0.9f).F32(1.2f).U8(1).U8(1).F32(6.0f).F32(3.0f).F32(1.0f).U32(0);
  const KwnObjectRef poolRef = Logic(kHazardPoolClass, level.AppendCreated(kFamilyLogic, kHazardPoolClass, pool.Take()));
  const KwnObjectRef path = HazardBarrelPath(level);
  // The ram's sounds: leaving its parked height, the cycle's rumble and a hit.
  const KwnObjectRef sounds = AddToneSoundList(
      level, "ram", {{180.0, 0.2f, 0.4f, false}, {60.0, 1.0f, 0.3f, true}, {300.0, 0.15f, 0.6f, false}});
  // The spawner and the ram take the door's place in the awake chain, the door's follower after them.
  kwn::Bytes& door = doors.m_InstanceData[0];
  KwnObjectRef next = kKwnNullRef;
  std::memcpy(&next, door.data() + 8, sizeof next);
  const kwn::Bytes toSpawner = kwn::KwnBytes().Ref(BarrelSpawnerRef()).Take();
  std::memcpy(door.data() + 8, toSpawner.data(), toSpawner.size());
  // Spawning from play start (flag bit 4) in fixed steps (bit 5), once its sector is announced.
  kwn::KwnBytes spawner;
  spawner.Append(kwn::HookRecord({0x10 | 0x20, kHazardsSector, RamRef()}, kKwnNullRef, kKwnNullRef, kKwnNullRef));
  spawner.NullRef().Ref(poolRef).Ref(path).U32(0).F32(kBarrelPeriod).U32(2);
  for (float t : kBarrelSpawnTimes) spawner.F32(t);
  spawner.F32(kHazardBarrelMinSpeed).F32(kHazardBarrelMaxSpeed).F32(0.0f).F32(kHazardBarrelAcceleration);
  level.Class(kFamilyHook, kRollingBarrelClass) = kwn::Created(1, 1, {spawner.Take()});
  level.Class(kFamilyHook, kPushKillObjectClass) = kwn::Created(
      1, 1, {RamRecord(kwn::HookRecord({0, kHazardsSector, ScrapShowerRef()}, kKwnNullRef, kKwnNullRef, node(kNodeRam)),
                       sounds)});
  // The scrap shower after the ram, then the door's old follower; its warning tone loops.
  const KwnObjectRef warning = AddToneSoundList(level, "scrap", {{330.0, 1.0f, 0.5f, true}});
  const KwnObjectRef component = ScrapShowerComponent(level);
  const KwnObjectRef detector = ScrapShowerDetector(level);
  level.Class(kFamilyHook, kScrapShowerClass) = kwn::Created(
      1, 1,
      {ScrapShowerRecord(kwn::HookRecord({0, kHazardsSector, next}, kKwnNullRef, kKwnNullRef, node(kNodeShower)),
                         component, detector, warning)});
  return AddHazardWakeTrigger(level);
}

KwnObjectRef AddSampleSandalType(kwn::LevelFile& level) {
  kwn::KwnBytes sandal;
  sandal.U8(kSandalPool).U32(0x2).F32(1.5f).F32(0.5f).NullRef();
  for (std::uint8_t i = 0; i < kSandalPool; ++i) sandal.NullRef();
  sandal.NullRef();
  return Logic(kSandalClass, level.AppendCreated(kFamilyLogic, kSandalClass, sandal.Take()));
}

}  // namespace sample
