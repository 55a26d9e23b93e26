#include "tools/samplegame/sample_hazards.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/samplegame/character.h"
#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/writer_engine.h"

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

}  // namespace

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
  if (!g_hazardsDrawn || !LevelHasScene(level) || doors.m_InstanceData.empty() || doors.m_InstanceData[0].size() < 12) {
    std::fprintf(stderr, "samplegame: the hazards have no boxes, no scene or no courtyard door before them\n");
    return false;
  }
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  const auto first = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const auto node = [first](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first + i); };
  // Slab, ram, ramp, then each barrel's root and mesh.
  enum : std::uint32_t { kNodeSlab, kNodeRam, kNodeRamp, kNodeBarrels };
  const auto root = [&](std::uint32_t b) { return node(kNodeBarrels + 2 * b); };
  const auto mesh = [&](std::uint32_t b) { return node(kNodeBarrels + 2 * b + 1); };
  const KwnObjectRef after = InsertAfterZoneNode(level, node(kNodeSlab));
  const float slabAt[3] = {(kHazardsX0 + kHazardsX1) / 2.0f, 0.0f, (kHazardsZ0 + kHazardsZ1) / 2.0f};
  AppendInstance(nodes, HazardNodeRecord(slabAt, SectorRootRef(0), node(kNodeRam),
                                         SampleExtraGeometryRef(g_hazardGeometries[kStreamSlab])));
  AppendInstance(nodes, HazardNodeRecord(kRamStart, SectorRootRef(0), node(kNodeRamp),
                                         SampleExtraGeometryRef(g_hazardGeometries[kStreamRam])));
  const float rampRight[3] = {kHazardRampCos, -kHazardRampSin, 0.0f}, rampUp[3] = {kHazardRampSin, kHazardRampCos, 0.0f};
  AppendInstance(nodes, HazardNodeRecord(kHazardRampAt, SectorRootRef(0), root(0),
                                         SampleExtraGeometryRef(g_hazardGeometries[kStreamRamp]), kKwnNullRef,
                                         rampRight, rampUp));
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
  level.Class(kFamilyHook, kPushKillObjectClass) =
      kwn::Created(1, 1, {RamRecord(kwn::HookRecord({0, kHazardsSector, next}, kKwnNullRef, kKwnNullRef, node(kNodeRam)), sounds)});
  return true;
}

KwnObjectRef AddSampleSandalType(kwn::LevelFile& level) {
  kwn::KwnBytes sandal;
  sandal.U8(kSandalPool).U32(0x2).F32(1.5f).F32(0.5f).NullRef();
  for (std::uint8_t i = 0; i < kSandalPool; ++i) sandal.NullRef();
  sandal.NullRef();
  return Logic(kSandalClass, level.AppendCreated(kFamilyLogic, kSandalClass, sandal.Take()));
}

}  // namespace sample
