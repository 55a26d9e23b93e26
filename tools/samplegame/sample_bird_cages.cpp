#include "tools/samplegame/sample_bird_cages.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "tools/samplegame/character.h"
#include "tools/samplegame/characters.h"
#include "tools/samplegame/collision.h"
#include "tools/samplegame/contact_pair.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/hero_volumes.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kBirdCagePass = 5;              // opaque
constexpr std::uint32_t kBirdCageFlaggedPathClass = 23;  // family 12: CKFlaggedPath
constexpr std::uint32_t kBirdCageFrozenNode = 0x4;
constexpr std::uint32_t kBirdCageAsleep = 0x1;
constexpr std::uint32_t kBirdCageUpdateKey = 0x80000009u;
constexpr std::uint32_t kBirdZoneUntracked = 0x8;
constexpr std::uint8_t kBirdCageSelfReporting = 0x80;
// The stack of kind B (the zone's kind): a bird every 0.45, its hit volume 0.25 over its foot.
constexpr float kBirdCageStep = 0.45f, kBirdCageVolumeLift = 0.25f, kBirdCageVolumeRadius = 0.4f;
constexpr float kBirdBoxHalf[3] = {0.18f, 0.18f, 0.25f};
// The zone's flight path: from over the cages up and away to the north-east.
constexpr float kBirdPathStart[3] = {43.0f, 1.5f, 23.0f}, kBirdPathEnd[3] = {49.0f, 12.0f, 29.5f};

kwn::Bytes g_BirdCageStreams[2];
std::uint32_t g_birdCageGeometries[2] = {};
bool g_birdCageDrawn = false;

kwn::Bytes WriteBirdCageBoxes() {
  const std::uint8_t caged[3] = {235, 200, 60}, flying[3] = {250, 250, 235};
  g_BirdCageStreams[0] = ShadedBoxStream(kBirdBoxHalf, kBirdBoxHalf[1], caged);
  g_BirdCageStreams[1] = ShadedBoxStream(kBirdBoxHalf, 0.0f, flying);
  return g_BirdCageStreams[0].empty() || g_BirdCageStreams[1].empty() ? kwn::Bytes{} : g_BirdCageStreams[0];
}

KwnObjectRef BirdCageHook(std::uint32_t family, std::uint32_t classId, std::uint32_t index) {
  return MakeKwnObjectRef(family, classId, index);
}

// An object stack: count, owner, items.
void BirdCageStack(kwn::KwnBytes& out, const std::vector<KwnObjectRef>& items) {
  out.U32(static_cast<std::uint32_t>(items.size())).Ref(BirdCageGroupRef());
  for (const KwnObjectRef item : items) out.Ref(item);
}

}  // namespace

kwn::MeshRecord BirdCagesGround() {
  return SampleGroundRect(kBirdCagesX0, kBirdCagesZ0, kBirdCagesX1, kBirdCagesZ1, 0.0f, 0);
}

kwn::BeaconTypeSpec BirdCageBeaconType() {
  return kwn::BeaconTypeSpec{static_cast<std::uint8_t>(kBirdCageBeaconSlot), 73, 0, BirdCageGroupRef()};
}

kwn::BeaconClusterSpec BirdCageBeaconCluster(std::uint16_t index, std::uint16_t firstBit, kwn::Bytes* liveBits) {
  kwn::BeaconEntrySpec entry;
  entry.m_u16Cluster = index;
  entry.m_u16Slot = kBirdCageBeaconSlot;
  entry.m_u32Count = kBirdCageCount;
  entry.m_u8BitsPerBeacon = 3;
  entry.m_u16BitOffset = firstBit;
  entry.m_Owner = BirdCageGroupRef();
  kwn::BeaconClusterSpec cluster;
  for (std::uint32_t i = 0; i < kBirdCageCount; ++i) {
    // Facing south (heading byte 128), zone 0, the initial count.
    kwn::AppendBeacon8(entry.m_Beacons, static_cast<std::int16_t>(kBirdCagePoints[i][0] * 10.0f), 0,
                       static_cast<std::int16_t>(kBirdCagePoints[i][1] * 10.0f), 128, kBirdCageBirds[i]);
    for (std::uint32_t b = 0; b < 3; ++b) {
      if (!(kBirdCageBirds[i] >> b & 1u)) continue;
      const std::uint32_t bit = firstBit + 3 * i + b;
      if (liveBits->size() <= bit / 8) liveBits->resize(bit / 8 + 1, 0);
      (*liveBits)[bit / 8] = static_cast<std::uint8_t>((*liveBits)[bit / 8] | 1u << (bit % 8));
    }
  }
  cluster.m_afCentre[0] = 43.0f;
  cluster.m_afCentre[2] = 24.0f;
  cluster.m_fRadius = 8.0f;
  cluster.m_u16SlotCount = kBirdCageBeaconSlot + 1;
  cluster.m_Entries = {entry};
  return cluster;
}

bool AddSampleBirdCageDrawables(LevelDrawables* drawables) {
  g_birdCageDrawn = false;
  const bool written = !WriteWithGraphicsEngine("bird cages", AttachSkinnedWriterPlugins, WriteBirdCageBoxes).empty();
  if (!written || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the birds' boxes could not be written\n");
    return false;
  }
  for (std::uint32_t i = 0; i < 2; ++i) {
    g_birdCageGeometries[i] = AddStreamDrawable(drawables, kBirdCagePass, g_BirdCageStreams[i]);
    g_BirdCageStreams[i].clear();
  }
  g_birdCageDrawn = true;
  return true;
}

bool AddSampleBirdCages(kwn::LevelFile& level) {
  if (!g_birdCageDrawn || !LevelHasScene(level) || !level.Class(kFamilyGroup, kBirdCageGroupClass).m_InstanceData.empty()) {
    std::fprintf(stderr, "samplegame: the bird cages have no boxes or scene, or are already in place\n");
    return false;
  }
  const KwnObjectRef group = BirdCageGroupRef();

  // The nodes: six caged birds, then two flying birds, frozen until handed out.
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  const auto first = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const auto node = [first](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first + i); };
  constexpr std::uint32_t kNodes = kCagedBirdModels + kFlyingBirdCount;
  const KwnObjectRef after = InsertAfterZoneNode(level, node(0));
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    // Matrix, parent, flags, no bone, next sibling, no child, geometry, culling distance.
    kwn::KwnBytes record;
    record.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    record.F32(kBirdCagesX0).F32(0.0f).F32(kBirdCagesZ0).U32(0);
    record.Ref(SectorRootRef(0)).U32(kBirdCageFrozenNode).U8(255).Ref(i + 1 < kNodes ? node(i + 1) : after).NullRef();
    record.Ref(SampleExtraGeometryRef(g_birdCageGeometries[i < kCagedBirdModels ? 0 : 1])).F32(1.0f);
    AppendInstance(nodes, record.Take());
  }

  // The hit volumes: spheres outside the scene (the cages place them), off until a cage takes them;
  // each keeps its contact reports on itself for its cage to read.
  std::vector<KwnObjectRef> volumes;
  for (std::uint32_t i = 0; i < kCagedBirdModels; ++i) {
    kwn::KwnBytes out;
    out.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    out.F32(0).F32(0).F32(0).U32(0);
    out.NullRef().U32(0).U8(255).NullRef();
    out.U8(kBirdCageSelfReporting).U8(0).U16(0).F32(kBirdCageVolumeRadius).Ref(group);
    volumes.push_back(MakeKwnObjectRef(kFamilySceneNode, kContactSphereClass,
                                       level.AppendCreated(kFamilySceneNode, kContactSphereClass, out.Take())));
  }
  if (!AddHeroAttackPairs(level, volumes)) {
    std::fprintf(stderr, "samplegame: the birds' hit volumes have no pairs\n");
    return false;
  }

  // The zone's path: one straight line from over the cages up to the north-east.
  float length = 0.0f;
  for (int a = 0; a < 3; ++a) length += (kBirdPathEnd[a] - kBirdPathStart[a]) * (kBirdPathEnd[a] - kBirdPathStart[a]);
  length = std::sqrt(length);
  kwn::KwnBytes line;
  line.U8(1).F32(length);
  line.F32(kBirdPathStart[0]).F32(kBirdPathStart[1]).F32(kBirdPathStart[2]);
  line.F32(kBirdPathEnd[0]).F32(kBirdPathEnd[1]).F32(kBirdPathEnd[2]);
  line.F32(length);
  const KwnObjectRef lineRef = Logic(kCharacterLineClass, level.AppendCreated(kFamilyLogic, kCharacterLineClass, line.Take()));
  kwn::KwnBytes flagged;
  flagged.Ref(lineRef).U32(0).F32(0.0f).U32(0);
  const KwnObjectRef path =
      Logic(kBirdCageFlaggedPathClass, level.AppendCreated(kFamilyLogic, kBirdCageFlaggedPathClass, flagged.Take()));

  // The hooks, asleep in the bundle's sleeping chain: the zone, the cages, the flying birds.
  const KwnObjectRef zone = BirdCageHook(kFamilyHook, kBirdZoneHookClass, 0);
  const auto cage = [](std::uint32_t i) { return BirdCageHook(kFamilyHook, kBirdCageHookClass, i); };
  const auto bird = [](std::uint32_t i) { return BirdCageHook(kFamilyHook, kBirdHookClass, i); };
  if (!level.Class(kFamilyHook, kBirdZoneHookClass).m_InstanceData.empty() ||
      !level.Class(kFamilyHook, kBirdCageHookClass).m_InstanceData.empty() ||
      !level.Class(kFamilyHook, kBirdHookClass).m_InstanceData.empty()) {
    std::fprintf(stderr, "samplegame: the bird cages' hooks are already in place\n");
    return false;
  }
  {
    kwn::KwnBytes out;
    out.Append(kwn::HookRecord({kBirdCageAsleep | kBirdZoneUntracked, 0, cage(0)}, kKwnNullRef, kKwnNullRef, kKwnNullRef));
    out.F32(43.0f).F32(2.0f).F32(24.0f).F32(7.0f).F32(4.0f).F32(6.0f);  // box
    for (int i = 0; i < 4; ++i) out.U32(0);                             // element id: none (untracked)
    out.NullRef().NullRef().Ref(path).NullRef();                        // spare, cluster, path, marker steps
    out.U32(0).U8(0);                                                   // emptied events, branches
    level.AppendCreated(kFamilyHook, kBirdZoneHookClass, out.Take());
  }
  for (std::uint32_t i = 0; i < kBirdCageCount; ++i) {
    kwn::KwnBytes out;
    out.Append(kwn::HookRecord({kBirdCageAsleep, 0, i + 1 < kBirdCageCount ? cage(i + 1) : bird(0)}, kKwnNullRef,
                               kKwnNullRef, kKwnNullRef));
    out.U32(0).Ref(group).NullRef();  // spare, spawner, no collision object
    level.AppendCreated(kFamilyHook, kBirdCageHookClass, out.Take());
  }
  for (std::uint32_t i = 0; i < kFlyingBirdCount; ++i) {
    kwn::KwnBytes out;
    out.Append(kwn::HookRecord({kBirdCageAsleep, 0, i + 1 < kFlyingBirdCount ? bird(i + 1) : kKwnNullRef},
                               kKwnNullRef, kKwnNullRef, node(kCagedBirdModels + i)));
    out.U32(0).Ref(group);
    level.AppendCreated(kFamilyHook, kBirdHookClass, out.Take());
  }

  // The group in a bundle of its own, its sleeping chain the hooks above.
  const KwnObjectRef bundle = AppendLastBundle(level, "the bird cages", kBirdCageUpdateKey, group, kKwnNullRef, zone);
  if (bundle == kKwnNullRef) return false;
  kwn::KwnBytes out;
  out.Append(kwn::GroupRecord({}, kKwnNullRef, kKwnNullRef, kKwnNullRef, bundle, kKwnNullRef, kKwnNullRef));
  // Spawner: beacon type 0, the cages, distance mode round the leading hero within the radius.
  out.U32(0);
  BirdCageStack(out, {cage(0), cage(1), cage(2)});
  out.U8(1).F32(kBirdCageRadius).U8(0).U32(0).U8(1);
  // Cruise and marker speeds, speed ramp, chirp delays, hearing radius, chirp pitch spread.
  out.F32(3.0f).F32(3.0f).F32(4.0f).F32(2.0f).F32(4.0f).F32(8.0f).F32(0.0f);
  // Heading, roll and offset sway rates and accelerations, heading and offset sway ranges.
  out.F32(1.5f).F32(3.0f).F32(2.0f).F32(4.0f).F32(1.0f).F32(2.0f).F32(0.3f).F32(0.4f);
  // Stack steps (A, B), volume heights (A, B), fall speed, release sound spread, spare.
  out.F32(kBirdCageStep).F32(kBirdCageStep).F32(kBirdCageVolumeLift).F32(kBirdCageVolumeLift).F32(1.5f).F32(0.0f).F32(0.0f);
  out.U32(0).F32(0.0f).U8(0);  // no cluster, no feathers
  // Trail node, feather launcher, sounds, burst, trail and glow effects, animations.
  for (int i = 0; i < 8; ++i) out.NullRef();
  out.U8(0).U8(1).Ref(zone);  // no sequence zones, one other
  BirdCageStack(out, {});     // models of kind A
  std::vector<KwnObjectRef> models, flying;
  for (std::uint32_t i = 0; i < kCagedBirdModels; ++i) models.push_back(node(i));
  for (std::uint32_t i = 0; i < kFlyingBirdCount; ++i) flying.push_back(bird(i));
  BirdCageStack(out, models);
  BirdCageStack(out, {});  // no animated models
  BirdCageStack(out, volumes);
  BirdCageStack(out, flying);
  out.NullRef().NullRef().U32(0);  // zone sequence, completion camera, completion events
  level.Class(kFamilyGroup, kBirdCageGroupClass) = kwn::Created(1, 1, {out.Take()});
  return true;
}

const char* BirdsScript() {
  // The run places hero 0 south of each cage in turn (tests/app/sample_bird_cages_test.cpp); before
  // each strike he steps north for a few frames, to face the cage. The strikes come at least 60
  // frames apart so that the birds above settle between them.
  return "32 key down Up\n35 key up Up\n40 key down LControl\n42 key up LControl\n"
         "92 key down Up\n95 key up Up\n100 key down LControl\n102 key up LControl\n"
         // Away to the second cage and back (placed), then the first cage's last bird.
         "412 key down Up\n415 key up Up\n420 key down LControl\n422 key up LControl\n"
         // The second cage.
         "612 key down Up\n615 key up Up\n620 key down LControl\n622 key up LControl\n"
         "672 key down Up\n675 key up Up\n680 key down LControl\n682 key up LControl\n"
         // The third.
         "872 key down Up\n875 key up Up\n880 key down LControl\n882 key up LControl\n";
}

}  // namespace sample
