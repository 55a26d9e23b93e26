#include "tools/samplegame/sample_buried_bonus.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "render/node_fx.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/coins.h"
#include "tools/samplegame/collision.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/hero_volumes.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/sample_push_stacks.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kBuriedPass = 5;  // opaque
constexpr std::uint32_t kBuriedUpdateKey = 100;
constexpr std::uint32_t kBuriedAsleep = 1;  // the life object's asleep bit
constexpr std::uint32_t kBuriedSphereClass = 14;     // family 11: CKBoundingSphere
constexpr std::uint8_t kBuriedSelfReporting = 0x80;  // the sphere keeps its contacts (off until risen)
constexpr std::uint16_t kBuriedSphereWord = 0x100;
constexpr float kBuriedFloorHalf[3] = {10.0f, 0.01f, 8.0f};
constexpr float kBuriedFloorAt[3] = {34.0f, -0.01f, -16.0f};
constexpr std::uint8_t kBuriedFloorColour[3] = {120, 105, 80};
constexpr float kBuriedBoxHalf[3] = {0.4f, 0.3f, 0.4f};
constexpr std::uint8_t kBuriedBoxColour[3] = {230, 190, 40};

kwn::Bytes g_BuriedStreams[2];
kwn::Bytes g_BuriedRing;
KwnObjectRef g_buriedRingEmitter = kKwnNullRef;
std::uint32_t g_buriedGeometries[2] = {};
bool g_buriedDrawn = false;

std::int16_t BuriedTenths(float v) { return static_cast<std::int16_t>(v * 10.0f + (v < 0.0f ? -0.5f : 0.5f)); }

kwn::Bytes WriteBuriedBoxes() {
  const float floorAt[3] = {0.0f, kBuriedFloorAt[1], 0.0f};
  g_BuriedStreams[0] = ShadedBoxStreamAt(kBuriedFloorHalf, floorAt, kBuriedFloorColour);
  g_BuriedStreams[1] = ShadedBoxStream(kBuriedBoxHalf, kBuriedBoxHalf[1], kBuriedBoxColour);
  if (g_BuriedStreams[0].empty() || g_BuriedStreams[1].empty()) return {};
  return g_BuriedStreams[0];
}

// The ring: golden sparkles drifting up slowly from the twelve points round a rising or sinking
// bonus, every one of them gold (from pale to deep), fading out as they go.
kwn::Bytes WriteBuriedRing() {
  SmokeShape ring;
  ring.m_i32Points = 64;
  ring.m_i32PerEmission = 0;
  ring.m_fSpeed = 0.45f;
  ring.m_fSpread = 0.12f;
  ring.m_fLife = 1.8f;
  ring.m_fLifeBias = 0.2f;
  ring.m_fStartSize = 0.2f;
  ring.m_fEndSize = 0.08f;
  ring.m_i32MaxParticles = 256;
  const float pale[4] = {255, 250, 190, 255}, deep[4] = {255, 215, 90, 255};
  const float paleEnd[4] = {255, 220, 110, 0}, deepEnd[4] = {250, 180, 50, 0};
  for (int i = 0; i < 4; ++i) {
    ring.m_afStartColour[i] = pale[i];
    ring.m_afStartColourLow[i] = deep[i];
    ring.m_afEndColour[i] = paleEnd[i];
    ring.m_afEndColourLow[i] = deepEnd[i];
  }
  g_BuriedRing = SmokeAtomicChunk(ring);
  return g_BuriedRing.empty() ? kwn::Bytes{} : kwn::Bytes{1};
}

}  // namespace

std::vector<kwn::MeshRecord> BuriedBonusGroundRecords() {
  return {SampleGroundRect(kBuriedBonusX0, kBuriedBonusZ0, kBuriedBonusX1, kBuriedBonusZ1, 0.0f, 0)};
}

kwn::BeaconTypeSpec BuriedBonusBeaconType() {
  return kwn::BeaconTypeSpec{kBuriedBonusBeaconSlot, kBuriedBonusBeaconType, 1, BuriedBonusGroupRef()};
}

kwn::BeaconClusterSpec BuriedBonusCluster(std::uint16_t cluster, std::uint16_t firstBit) {
  kwn::BeaconEntrySpec entry;
  entry.m_u16Slot = kBuriedBonusBeaconSlot;
  entry.m_u32Count = kBuriedBonusCount;
  entry.m_u8BitsPerBeacon = kBuriedBonusStateBits;
  entry.m_u16Set = 0;
  entry.m_u16Cluster = cluster;
  entry.m_u16BitOffset = firstBit;
  entry.m_Owner = BuriedBonusGroupRef();
  // Heading 0; the low four bits of the last byte: kind 0.
  for (const auto& p : kBuriedBonusPoints)
    kwn::AppendBeacon8(entry.m_Beacons, BuriedTenths(p[0]), BuriedTenths(p[1]), BuriedTenths(p[2]), 0, 0);
  kwn::BeaconClusterSpec out;
  out.m_afCentre[0] = kBuriedBonusPoints[1][0];
  out.m_afCentre[2] = kBuriedBonusPoints[1][2];
  out.m_fRadius = 6.0f;
  out.m_u16SlotCount = kBuriedBonusBeaconSlot + 1;
  out.m_Entries = {entry};
  return out;
}

bool AddSampleBuriedBonusDrawables(kwn::LevelFile& level, LevelDrawables* drawables) {
  g_buriedDrawn = false;
  const bool written = !WriteWithGraphicsEngine("buried bonuses", AttachSkinnedWriterPlugins, WriteBuriedBoxes).empty() &&
                       !WriteWithGraphicsEngine("buried bonus ring", AttachNodeFxWriterPlugins, WriteBuriedRing).empty();
  if (!written || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the buried bonuses' boxes could not be written\n");
    return false;
  }
  for (std::uint32_t i = 0; i < 2; ++i) {
    g_buriedGeometries[i] = AddStreamDrawable(drawables, kBuriedPass, g_BuriedStreams[i]);
    g_BuriedStreams[i].clear();
  }
  g_buriedRingEmitter = AddEmitterGeometry(level, drawables, g_BuriedRing);
  g_BuriedRing.clear();
  g_buriedDrawn = true;
  return true;
}

bool AddSampleBuriedBonuses(kwn::LevelFile& level, KwnObjectRef bundle) {
  if (!g_buriedDrawn || !LevelHasScene(level)) {
    std::fprintf(stderr, "samplegame: the buried bonuses have no boxes or no scene\n");
    return false;
  }
  // The nodes in sector 0's child list: the floor, then one node a bonus (hidden until woken).
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  const auto first = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const auto node = [first](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first + i); };
  kwn::ClassEntry& spheres = level.Class(kFamilySceneNode, kBuriedSphereClass);
  spheres.m_bCreate = true;
  const auto firstSphere = static_cast<std::uint32_t>(spheres.m_InstanceData.size());
  const auto sphere = [firstSphere](std::uint32_t i) {
    return MakeKwnObjectRef(kFamilySceneNode, kBuriedSphereClass, firstSphere + i);
  };
  const KwnObjectRef after = InsertAfterZoneNode(level, node(0));
  const float floorAt[3] = {kBuriedFloorAt[0], 0.0f, kBuriedFloorAt[2]};
  AppendInstance(nodes, PushStackNodeRecord(floorAt, SectorRootRef(0), node(1), kKwnNullRef,
                                            SampleExtraGeometryRef(g_buriedGeometries[0])));
  for (std::uint32_t i = 0; i < kBuriedBonusCount; ++i) {
    const float at[3] = {kBuriedBonusPoints[i][0], 0.0f, kBuriedBonusPoints[i][2]};
    AppendInstance(nodes, PushStackNodeRecord(at, SectorRootRef(0), i + 1 < kBuriedBonusCount ? node(i + 2) : after,
                                              sphere(i), SampleExtraGeometryRef(g_buriedGeometries[1])));
  }
  // Each bonus's sphere, the only child of its node: what a hero touches to collect it.
  for (std::uint32_t i = 0; i < kBuriedBonusCount; ++i) {
    kwn::KwnBytes volume;
    volume.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    volume.F32(0).F32(kBuriedBonusRadius).F32(0).U32(0);
    volume.Ref(node(i + 1)).U32(0).U8(255).NullRef();
    volume.U8(kBuriedSelfReporting).U8(0).U16(kBuriedSphereWord).F32(kBuriedBonusRadius).Ref(BuriedBonusHookRef(i));
    AppendInstance(spheres, volume.Take());
  }

  // The ring's particle node, idle, among sector 0's children after the zone node. The bonus
  // queues its twelve points in world space, so the node stands at the origin; each point takes
  // one particle an emission (the budget times the rate), and the budget empties after every
  // update, so the ring shows only while a bonus rises or sinks.
  kwn::ClassEntry& particles = level.Class(kFamilySceneNode, kParticlesNodeClass);
  const KwnObjectRef ring =
      MakeKwnObjectRef(kFamilySceneNode, kParticlesNodeClass, static_cast<std::uint32_t>(particles.m_InstanceData.size()));
  const KwnObjectRef afterRing = InsertAfterZoneNode(level, ring);
  constexpr float kBuriedRingOrigin[3] = {0.0f, 0.0f, 0.0f};
  level.AppendCreated(kFamilySceneNode, kParticlesNodeClass,
                      ParticlesNodeRecord(kBuriedRingOrigin, SectorRootRef(0), false, afterRing, g_buriedRingEmitter,
                                          kParticlesBudgetTimesRate | kParticlesEmptyBudget, 1));

  // The one kind: buried, revealed by every dig inside the inner radius, up for 30 s, two to
  // five coins (2 + (u x 2 >> 15)), no blast.
  kwn::KwnBytes kind;
  kind.U8(1).F32(1.0f).F32(30.0f).U8(2).U8(4).I32(static_cast<std::int32_t>(kCoinBonusKey));
  kind.F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f);
  level.Class(kFamilyComponent, kBuriedBonusKindClass) = kwn::Created(1, 1, {kind.Take()});
  const KwnObjectRef kindRef = MakeKwnObjectRef(kFamilyComponent, kBuriedBonusKindClass, 0);

  // The hooks, asleep in the bundle's sleeping list until the group hands them a beacon.
  std::vector<kwn::Bytes> hooks;
  for (std::uint32_t i = 0; i < kBuriedBonusCount; ++i) {
    const KwnObjectRef next = i + 1 < kBuriedBonusCount ? BuriedBonusHookRef(i + 1) : kKwnNullRef;
    kwn::KwnBytes hook;
    hook.Append(kwn::HookRecord({kBuriedAsleep, 0, next}, next, kKwnNullRef, node(i + 1)));
    hook.U32(0).Ref(BuriedBonusGroupRef());
    hook.NullRef().NullRef().Ref(sphere(i)).NullRef();  // visual node, collision, sphere, sounds
    hooks.push_back(hook.Take());
  }
  level.Class(kFamilyHook, kBuriedBonusHookClass) = kwn::Created(kBuriedBonusCount, kBuriedBonusCount, hooks);

  kwn::KwnBytes group;
  group.Append(kwn::GroupRecord({}, kKwnNullRef, kKwnNullRef, kKwnNullRef, bundle, kKwnNullRef, kKwnNullRef));
  group.U32(0).U32(kBuriedBonusCount).Ref(BuriedBonusGroupRef());
  for (std::uint32_t i = 0; i < kBuriedBonusCount; ++i) group.Ref(BuriedBonusHookRef(i));
  // Only the beacons within the wake radius of the leading hero, unsorted.
  group.U8(1).F32(kBuriedBonusWakeRadius).U8(0).U32(20).U8(1);
  group.F32(kBuriedBonusRiseHeight).F32(kBuriedBonusInnerDig).F32(kBuriedBonusOuterDig).F32(kBuriedBonusRiseSeconds).F32(0.0f);
  group.F32(kBuriedBonusRadius).F32(2.0f).F32(4.0f).F32(0.5f);
  group.NullRef().NullRef().Ref(ring);  // collect effect, contact particles, ring particles
  group.NullRef().NullRef().NullRef();   // puff particles, blast trail, camera shake
  group.F32(0.0f).U32(1).Ref(kindRef);
  group.U32(3).F32(0.0f).F32(0.0f).F32(0.6f).F32(1.0f).F32(1.0f).F32(1.0f);
  group.NullRef().NullRef().NullRef();  // blast node, blast effect, camera beacon
  group.U32(0).U32(0);                  // revealed and blast event lists
  group.NullRef();                      // speech launcher
  level.Class(kFamilyGroup, kBuriedBonusGroupClass) = kwn::Created(1, 1, {group.Take()});

  // Every hero's body touches the spheres (the pairs count only while a sphere is on: risen).
  std::vector<KwnObjectRef> touched;
  for (std::uint32_t i = 0; i < kBuriedBonusCount; ++i) touched.push_back(sphere(i));
  if (!AddHeroBodyPairs(level, touched)) {
    std::fprintf(stderr, "samplegame: the buried bonuses' volume pairs are not in place\n");
    return false;
  }
  return true;
}

kwn::Bytes BuriedBonusBundleRecord() {
  return kwn::BundleRecord(kKwnNullRef, kBuriedUpdateKey, BuriedBonusGroupRef(), kKwnNullRef, BuriedBonusHookRef(0));
}

}  // namespace sample
