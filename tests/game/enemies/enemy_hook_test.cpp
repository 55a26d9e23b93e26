// The enemy hook base: its level record and the enemy model's (round trips through the writer,
// bad input), and the movement step over a small path graph on a flat ground.
//
// The step's world: a ground at y 0 over x and z in [-4, 4]; three graph nodes of 4 x 8 cells
// (cell size 1), A on x [-4, 0], B on x [0, 4], C on x [4, 8] (beyond the ground), all on
// z [-4, 4] and y [-3, 3]. A -> B, B -> C and C -> B are open single-passage transitions;
// B -> A is closed.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "audio/sound_dictionary.h"
#include "core/runtime/memory.h"
#include "game/enemies/enemy_cpnt.h"
#include "game/enemies/enemy_hook.h"
#include "game/enemies/enemy_model.h"
#include "game/enemies/fight_zone.h"
#include "game/enemies/squad.h"
#include "game/mechanisms/srv_avoidance.h"
#include "physics/collision/srv_collision.h"
#include "physics/navigation/cell_grid.h"
#include "physics/navigation/srv_path_finding.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/bounding_volume.h"
#include "render/hot_spot.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"
#include "render/trail_node_fx.h"
#include "tests/support/byte_stream.h"
#include "tests/support/collision_world.h"
#include "tests/support/gfx_engine_scope.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/list_refs.h"

namespace {

// Implements the member record hook with a record held by value, so the pointer it returns stays
// good exactly as long as the enemy itself.
class TestEnemy : public CKHkEnemy {
  K_CLASS(TestEnemy, CKHkEnemy, kFamilyHook, 1001)
 public:
  CKSquadMemberRecord* GetMemberRecord() override { return &m_Record; }
  CKSquadMemberRecord m_Record;
};

CKBox MakeBox(float x0, float y0, float z0, float x1, float y1, float z1) {
  CKBox box;
  box.min = CKVector3{x0, y0, z0};
  box.max = CKVector3{x1, y1, z1};
  return box;
}

// ---- records ------------------------------------------------------------------------------------------------------

class EnemyRecordTest : public ::testing::Test {
 protected:
  // The engine core comes up before the graphics scope, and TearDown takes them down in the
  // opposite order, after the objects the tests made.
  void SetUp() override {
    InitEngineOnce();
    m_pGfx = std::make_unique<playcore_test::GfxEngineScope>();
  }
  void TearDown() override {
    // Objects go newest first, while the graphics scope and the engine core still stand. Enemies
    // and models declared inside a test are already gone by then, so the objects they point to
    // outlive them.
    for (auto it = m_Owned.rbegin(); it != m_Owned.rend(); ++it) (*it)->DeletingDestructor(kDeleteFree);
    m_pGfx.reset();
    ShutdownEngineCore();
  }
  template <class T>
  T* Make() {
    // The fixture owns the object from here on: a test may link it anywhere but must not delete
    // it.
    T* object = new T();
    m_Owned.push_back(object);
    return object;
  }
  template <class T>
  KwnObjectRef Named() {
    // Makes an object and enters it in m_Refs, the table the loading stream also resolves against.
    // The returned reference can go straight into a record, and it later serves as the index into
    // m_Refs.m_Objects to find the pointer the load should have produced.
    return m_Refs.Name(Make<T>());
  }
  // The hook's record (no links), then the enemy record.
  std::int32_t LoadEnemy(TestEnemy* enemy, const kwn::EnemyHookRecord& record, std::int32_t cut = 0) {
    // Load reads the hook's own record ahead of the enemy's, so both are written back to back, the
    // first with null references. The cut drops that many bytes from the end of the joined data,
    // which gives a truncated record without a special writer.
    kwn::KwnBytes bytes;
    bytes.Append(kwn::HookRecord({}, kKwnNullRef, kKwnNullRef, kKwnNullRef));
    bytes.Append(kwn::EnemyHookBytes(record));
    kwn::Bytes data = bytes.Take();
    // The cut must not exceed the size of the data, since the subtraction is unsigned and would
    // wrap to a huge length.
    data.resize(data.size() - static_cast<std::size_t>(cut));
    playcore_test::ByteStream stream;
    // The value -1 keeps a stream that did not open apart from the load's own answers, which the
    // tests compare with 1 for success and 0 for refusal.
    if (!stream.Open(data, &m_Refs)) return -1;
    return enemy->Load(&stream.m_Stream, kModeLevel);
  }
  std::int32_t LoadModel(CKEnemyModel* model, const kwn::Bytes& data) {
    playcore_test::ByteStream stream;
    if (!stream.Open(data, &m_Refs)) return -1;
    return model->Load(&stream.m_Stream, kModeLevel);
  }

  std::unique_ptr<playcore_test::GfxEngineScope> m_pGfx;
  // Shared by the writing and the reading side of a test. It has to hold an object before a stream
  // using its reference is loaded.
  playcore_test::ListRefs m_Refs;
  std::vector<CKBase*> m_Owned;
};

TEST_F(EnemyRecordTest, ModelRoundTripsThroughTheWriterAndRefusesObjectsOfAnotherKind) {
  kwn::EnemyModelRecord record;
  record.m_Parts = {kKwnNullRef, Named<CAnimatedNode>()};
  record.m_AnimationTables = {Named<CAnimationDictionary>()};
  record.m_Bones = {Named<CSGBranch>(), Named<CSGHotSpot>()};  // a hot spot is no bone
  record.m_Followers = {Named<CSGBranch>()};
  record.m_HotSpots = {Named<CSGHotSpot>(), Named<CSGHotSpot>(), Named<CSGHotSpot>()};
  record.m_Sounds = Named<CKSoundDictionaryID>();
  CKEnemyModel model;
  ASSERT_EQ(LoadModel(&model, kwn::EnemyModelBytes(record)), 1);
  // Turns a written reference back into the object it names. A reference beyond the table gives
  // null instead of reading past its end.
  const auto object = [this](KwnObjectRef ref) -> const void* {
    return ref < m_Refs.m_Objects.size() ? m_Refs.m_Objects[ref] : nullptr;
  };
  ASSERT_EQ(model.GetPartCount(), 2u);
  EXPECT_EQ(model.GetPart(0), nullptr) << "a null part stays null";
  EXPECT_EQ(model.GetPart(1), object(record.m_Parts[1]));
  EXPECT_EQ(model.GetAnimationTable(0), object(record.m_AnimationTables[0]));
  EXPECT_EQ(model.GetAnimationTable(1), nullptr);
  EXPECT_EQ(model.GetController(1), nullptr);
  // The refused element keeps its place: the count stays 2 and slot 1 is null. Dropping it instead
  // would shift the later bones, and an index written in a descriptor would then name the wrong
  // one.
  ASSERT_EQ(model.GetBoneCount(), 2u);
  EXPECT_EQ(model.GetBone(0), object(record.m_Bones[0]));
  EXPECT_EQ(model.GetBone(1), nullptr) << "resolved per element, by kind";
  ASSERT_EQ(model.GetFollowerCount(), 1u);
  // The record carries only the follower's node, so its reference is still null after the load.
  EXPECT_EQ(model.GetFollower(0)->m_pNode, object(record.m_Followers[0]));
  EXPECT_EQ(model.GetFollower(0)->m_pReference, nullptr);
  ASSERT_EQ(model.GetHotSpotCount(), 3u);
  EXPECT_EQ(model.GetChainNode(2), object(record.m_HotSpots[2]));
  EXPECT_EQ(model.GetChainNode(3), nullptr);
  EXPECT_EQ(model.GetSounds(), object(record.m_Sounds));
}

TEST_F(EnemyRecordTest, ModelCountsPastTheRecordFailTheLoad) {
  for (std::uint8_t count : {std::uint8_t{1}, std::uint8_t{200}}) {
    kwn::KwnBytes bytes;
    bytes.U8(count).Ref(kKwnNullRef).Ref(kKwnNullRef);  // one reference short of a part
    CKEnemyModel model;
    EXPECT_EQ(LoadModel(&model, bytes.Take()), 0) << int(count);
    // A refused count must leave the model empty, not sized for parts that were never read.
    EXPECT_EQ(model.GetPartCount(), 0u);
  }
  CKEnemyModel model;
  EXPECT_EQ(LoadModel(&model, kwn::Bytes{0, 0, 0, 0}), 0) << "the sound list is missing";
}

TEST_F(EnemyRecordTest, HookRecordRoundTripsThroughTheWriter) {
  kwn::EnemyHookRecord record;
  record.m_Models = {Named<CKEnemyModel>(), Named<CKEnemyModel>()};
  record.m_Parts = {0x0001};
  record.m_Bones = {0x0002, 0x0102, 0x0203};
  record.m_Followers = {0x0101};
  record.m_Volumes = {Named<CKBoundingSphere>(), Named<CKBoundingSphere>(), Named<CKBoundingSphere>()};
  // Group 0 takes two volumes from index 0 and group 1 takes one from index 2, which covers the
  // three volumes exactly. Nothing is clipped, so the loaded group arrays can be compared with the
  // written ones as they are.
  record.m_GroupSizes = {2, 1};
  record.m_GroupFirsts = {0, 2};
  record.m_VolumeDescriptors = {0x0001, 0x0102, 0x0004};
  // The fields get differing values so that a swapped or shifted read shows up. The second sphere,
  // left at its defaults, makes the arrays longer than one element, so the parts behind them are
  // found only if every element is read at its right size.
  kwn::EnemyHitSphere sphere;
  sphere.m_u16Flags = 0x1234;
  sphere.m_u8Kind = 7;
  sphere.m_u8AttachKind = 2;
  sphere.m_u8AttachIndex = 1;
  sphere.m_fRadius = 0.25f;
  sphere.m_afOffset[1] = 1.5f;
  record.m_Spheres = {sphere, kwn::EnemyHitSphere{}};
  record.m_ParticleNodes = {Named<CParticlesNodeFx>()};
  record.m_ParticleDescriptors = {0x0301};
  record.m_Trails = {Named<CTrailNodeFx>(), Named<CTrailNodeFx>()};
  record.m_u8Kind = 4;
  record.m_Kept = Named<CSGBranch>();
  record.m_afPosition[0] = 3.0f;
  record.m_afPosition[2] = -2.0f;
  record.m_fMoverRadius = 0.4f;
  record.m_fAvoidanceRadius = 0.75f;
  record.m_fAvoidanceWeight = 2.0f;
  record.m_VolumeOffsets = {{0, 1, 0}, {0, 2, 0}, {0, 3, 0}};
  TestEnemy enemy;
  ASSERT_EQ(LoadEnemy(&enemy, record), 1);
  const auto object = [this](KwnObjectRef ref) -> const void* {
    return ref < m_Refs.m_Objects.size() ? m_Refs.m_Objects[ref] : nullptr;
  };
  ASSERT_EQ(enemy.m_ModelVariants.size(), 2u);
  EXPECT_EQ(enemy.m_ModelVariants[1], object(record.m_Models[1]));
  EXPECT_EQ(enemy.m_PartDescriptors, record.m_Parts);
  EXPECT_EQ(enemy.m_BoneDescriptors, record.m_Bones);
  EXPECT_EQ(enemy.m_FollowerDescriptors, record.m_Followers);
  ASSERT_EQ(enemy.m_Volumes.size(), 3u);
  EXPECT_EQ(enemy.m_Volumes[2], object(record.m_Volumes[2]));
  EXPECT_EQ(enemy.m_VolumeGroupCounts, record.m_GroupSizes);
  EXPECT_EQ(enemy.m_VolumeGroupFirsts, record.m_GroupFirsts);
  EXPECT_EQ(enemy.m_VolumeDescriptors, record.m_VolumeDescriptors);
  ASSERT_EQ(enemy.m_HitSphereRecords.size(), 2u);
  EXPECT_EQ(enemy.m_HitSphereRecords[0].m_u16Flags, 0x1234);
  EXPECT_EQ(enemy.m_HitSphereRecords[0].m_u8Kind, 7);
  EXPECT_EQ(enemy.m_HitSphereRecords[0].m_u8AttachKind, 2);
  EXPECT_EQ(enemy.m_HitSphereRecords[0].m_u8AttachIndex, 1);
  EXPECT_EQ(enemy.m_HitSphereRadii[0], 0.25f);
  EXPECT_EQ(enemy.m_HitSphereOffsets[0].y, 1.5f);
  // Loading makes one empty slot per sphere record. A slot gets its sphere only when it is armed.
  EXPECT_EQ(enemy.m_HitSpheres, (std::vector<CKDynBSphereProjectile*>{nullptr, nullptr}));
  ASSERT_EQ(enemy.m_ParticleNodes.size(), 1u);
  EXPECT_EQ(enemy.m_ParticleNodes[0], object(record.m_ParticleNodes[0]));
  EXPECT_EQ(enemy.m_ParticleDescriptors, record.m_ParticleDescriptors);
  EXPECT_EQ(enemy.m_TrailNodes.size(), 2u);
  // Each trail gets an instance entry of 255 at load; these bytes are not part of the written
  // record.
  EXPECT_EQ(enemy.m_TrailInstances, (std::vector<std::uint8_t>{255, 255}));
  EXPECT_TRUE(enemy.m_InstanceNodes.empty());
  EXPECT_EQ(enemy.m_u8Kind, 4);
  EXPECT_EQ(enemy.m_pSquad, nullptr);
  EXPECT_EQ(enemy.m_pKeptRef, object(record.m_Kept));
  EXPECT_EQ(enemy.m_Position.x, 3.0f);
  EXPECT_EQ(enemy.m_Position.z, -2.0f);
  // The record's mover radius lands in the planning mover. The movement step tests below set the
  // current mover's radius themselves, which is a separate field.
  EXPECT_EQ(enemy.m_PathFinder.m_PlanningMover.m_fRadius, 0.4f);
  EXPECT_EQ(enemy.m_Avoidance.m_fRadius, 0.75f);
  EXPECT_EQ(enemy.m_Avoidance.m_fWeight, 2.0f);
  ASSERT_EQ(enemy.m_VolumeOffsets.size(), 3u);
  EXPECT_EQ(enemy.m_VolumeOffsets[2].y, 3.0f);
}

TEST_F(EnemyRecordTest, NoHitSpheresReadNoSphereDataAndEmptyArraysStillReadTheirParts) {
  // F = 0 is followed at once by the particle count: were radii read, the kind would be wrong.
  kwn::EnemyHookRecord record;
  // These three values lie behind the empty lists in the record. They come out right only if each
  // empty list takes up its count and nothing more.
  record.m_Trails = {Named<CTrailNodeFx>()};
  record.m_u8Kind = 2;
  record.m_afPosition[1] = 7.0f;
  TestEnemy enemy;
  ASSERT_EQ(LoadEnemy(&enemy, record), 1);
  EXPECT_TRUE(enemy.m_HitSphereRecords.empty());
  EXPECT_TRUE(enemy.m_HitSphereRadii.empty());
  EXPECT_EQ(enemy.m_TrailNodes.size(), 1u);
  EXPECT_EQ(enemy.m_u8Kind, 2);
  EXPECT_EQ(enemy.m_Position.y, 7.0f);
}

TEST_F(EnemyRecordTest, BadInput) {
  const KwnObjectRef volume = Named<CKBoundingSphere>();
  // Each case edits a good base record, then says how many bytes to cut, what Load must answer,
  // and the group counts and offset heights left afterwards. In the clipping case there are two
  // volumes: a group of 3 from index 1 keeps 1, and a group of 2 from index 7 keeps 0.
  struct Case {
    const char* m_pName;
    void (*m_pfnEdit)(kwn::EnemyHookRecord*);
    std::int32_t m_i32Cut;
    std::int32_t m_i32Loads;
    std::vector<std::uint8_t> m_GroupCounts;
    std::vector<float> m_OffsetY;
  } cases[] = {
      {"kind 4 is the last kind", [](kwn::EnemyHookRecord* r) { r->m_u8Kind = 4; }, 0, 1, {2}, {1, 2}},
      {"kind 5 indexes past the per-kind tables", [](kwn::EnemyHookRecord* r) { r->m_u8Kind = 5; }, 0, 0, {}, {}},
      {"kind 255", [](kwn::EnemyHookRecord* r) { r->m_u8Kind = 255; }, 0, 0, {}, {}},
      {"a group reaching past the volumes is clipped", [](kwn::EnemyHookRecord* r) { r->m_GroupSizes = {3, 2}; r->m_GroupFirsts = {1, 7}; },
       0, 1, {1, 0}, {1, 2}},
      {"fewer offsets than volumes: the rest are zero", [](kwn::EnemyHookRecord* r) { r->m_VolumeOffsets.resize(1); }, 0, 1, {2},
       {1, 0}},
      {"more offsets than volumes: the extra ones are ignored",
       [](kwn::EnemyHookRecord* r) { r->m_VolumeOffsets.push_back({0, 9, 0}); }, 0, 1, {2}, {1, 2}},
      {"cut inside the last offset", [](kwn::EnemyHookRecord*) {}, 4, 0, {}, {}},
      {"a sphere count the record cannot hold",
       [](kwn::EnemyHookRecord* r) { r->m_Spheres.resize(1); r->m_Volumes.clear(); r->m_VolumeOffsets.clear(); r->m_GroupSizes.clear(); },
       70, 0, {}, {}},
  };
  for (const Case& c : cases) {
    // A fresh record and enemy for each case, so no edit or loaded array carries over into the
    // next.
    kwn::EnemyHookRecord record;
    // Both slots name the same sphere, which is enough here: the cases look at counts, clipping
    // and offsets, not at which volume was resolved.
    record.m_Volumes = {volume, volume};
    record.m_GroupSizes = {2};
    record.m_GroupFirsts = {0};
    record.m_VolumeOffsets = {{0, 1, 0}, {0, 2, 0}};
    c.m_pfnEdit(&record);
    TestEnemy enemy;
    EXPECT_EQ(LoadEnemy(&enemy, record, c.m_i32Cut), c.m_i32Loads) << c.m_pName;
    // A refused load has no groups or offsets worth comparing, so only the emptiness of the
    // volumes is checked.
    if (c.m_i32Loads != 1) {
      EXPECT_TRUE(enemy.m_Volumes.empty()) << c.m_pName << ": a failed load keeps no arrays";
      continue;
    }
    EXPECT_EQ(enemy.m_VolumeGroupCounts, c.m_GroupCounts) << c.m_pName;
    ASSERT_EQ(enemy.m_VolumeOffsets.size(), c.m_OffsetY.size()) << c.m_pName;
    for (std::size_t i = 0; i < c.m_OffsetY.size(); ++i) EXPECT_EQ(enemy.m_VolumeOffsets[i].y, c.m_OffsetY[i]) << c.m_pName;
  }
}

TEST_F(EnemyRecordTest, DescriptorsNamingNothingOnTheModelAttachNothing) {
  kwn::EnemyModelRecord modelRecord;
  modelRecord.m_Parts = {Named<CAnimatedNode>()};
  modelRecord.m_Bones = {Named<CSGBranch>()};
  modelRecord.m_HotSpots = {Named<CSGHotSpot>()};
  auto* model = Make<CKEnemyModel>();
  ASSERT_EQ(LoadModel(model, kwn::EnemyModelBytes(modelRecord)), 1);
  TestEnemy enemy;
  enemy.m_ModelVariants = {model};
  CSGBranch* bone = model->GetBone(0);
  struct Case {
    // The low byte picks the kind (2 part, 3 bone, 4 hot spot) and the high byte the index within
    // it. So 0x0503 asks for bone 5, and with a single bone on the model it must attach nothing.
    std::uint16_t m_u16Descriptor;
    bool m_bAttached;
  } cases[] = {
      {0x0002, true}, {0x0102, false},  // part 0; part 1 past the parts
      {0x0003, true}, {0x0503, false},  // bone 0; bone 5
      {0x0104, false},                  // hot spot 1 past the hot spots
      {0x0005, false},                  // no kind 5
  };
  for (const Case& c : cases) {
    // A new node for every case: one reused after a successful attach would still have a parent
    // and spoil the check on a refused descriptor.
    auto* node = Make<CSGBranch>();
    EXPECT_EQ(enemy.AttachNode(node, c.m_u16Descriptor), c.m_bAttached) << std::hex << c.m_u16Descriptor;
    EXPECT_EQ(node->GetParent() != nullptr, c.m_bAttached) << std::hex << c.m_u16Descriptor;
  }
  auto* node = Make<CSGBranch>();
  // The loop only asks whether there is a parent. This checks that it is the very bone the
  // descriptor names.
  ASSERT_TRUE(enemy.AttachNode(node, 0x0003));
  EXPECT_EQ(node->GetParent(), bone);
}

// ---- the movement step ---------------------------------------------------------------------------------------------

enum : std::uint16_t { kA, kB, kC, kNodeCount };

class EnemyMoveStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngineOnce();
    m_pGfx = std::make_unique<playcore_test::GfxEngineScope>();
    m_pCollision = std::make_unique<collision_world::ServiceScope>();
    ASSERT_TRUE(m_pCollision->Started());
    // The directory is global, so its former services are kept and put back in TearDown. The test
    // services must be in place before any step runs.
    m_pFormerCollision = g_pYellowPages->m_pSrvCollision;
    m_pFormerPathFinding = g_pYellowPages->m_pSrvPathFinding;
    g_pYellowPages->m_pSrvCollision = m_pCollision->Get();
    m_pGround = std::make_unique<collision_world::FlatCollisionGround>(0.0f, 4.0f);
    // The cell size is set before the grids are made. The play test also depends on it: half of 1
    // less 0.05 gives the 0.45 limit on the step.
    SetCellSize(1.0f);
    m_pNav = new CKSrvPathFinding();
    ASSERT_EQ(m_pNav->Init(), 1);
    g_pYellowPages->m_pSrvPathFinding = m_pNav;
    BuildGraph();
    m_pEnemy = std::make_unique<TestEnemy>();
    m_pEnemy->AfterLoad(kModeLevel);
    // Chosen to lie between the two filter radii in use: it passes the 0.5 that Link sets and
    // fails the 0.2 that the transition test puts in its place.
    m_pEnemy->m_PathFinder.m_CurrentMover.m_fRadius = 0.3f;
  }
  void TearDown() override {
    // The enemy goes first, while the path finding and collision services are still in the
    // directory for it to use.
    m_pEnemy.reset();
    g_pYellowPages->m_pSrvPathFinding = m_pFormerPathFinding;
    // The service is taken down before m_Owned is emptied, because its tree and node table point
    // to the leaf and nodes held there.
    m_pNav->m_Root.ReleaseData();
    m_pNav->Shutdown();
    m_pNav->DeletingDestructor(kDeleteFree);
    for (auto it = m_Owned.rbegin(); it != m_Owned.rend(); ++it) (*it)->DeletingDestructor(kDeleteFree);
    m_pGround.reset();
    g_pYellowPages->m_pSrvCollision = m_pFormerCollision;
    m_pCollision.reset();
    m_pGfx.reset();
    ShutdownEngineCore();
  }

  CKPFGraphNode* AddNode(std::uint16_t index, float x0) {
    auto* node = new CKPFGraphNode();
    m_Owned.push_back(node);
    // Four cells along x and eight along z match the box's 4 by 8 metres at a cell size of 1. A
    // different cell size would need different counts.
    node->m_Grid.Create(MakeBox(x0, -3.0f, -4.0f, x0 + 4.0f, 3.0f, 4.0f), 4, 8);
    node->m_u16Index = index;
    m_apNodes[index] = node;
    return node;
  }
  // Both nodes must have been added already, since the target is looked up at once. The order of
  // calls fixes a transition's place in its node's list, so m_Links[kA][0] is the passage from A
  // to B.
  void Link(std::uint16_t from, std::uint16_t to, std::uint32_t flags) {
    auto* t = new CKPFGraphTransition();
    m_Owned.push_back(t);
    t->m_u32Flags = flags;
    t->m_pTarget = m_apNodes[to];
    t->m_Filter.m_fRadius = 0.5f;
    m_Links[from].push_back(t);
  }
  void BuildGraph() {
    AddNode(kA, -4.0f);
    AddNode(kB, 0.0f);
    AddNode(kC, 4.0f);
    // An open transition carries both flags; the closed one from B to A carries neither.
    constexpr std::uint32_t kOpen = CKPFGraphTransition::kInitiallyOpen | CKPFGraphTransition::kOpen;
    Link(kA, kB, kOpen);
    Link(kB, kA, 0);
    Link(kB, kC, kOpen);
    Link(kC, kB, kOpen);
    for (std::uint16_t i = 0; i < kNodeCount; ++i) {
      CKPFGraphNode* node = m_apNodes[i];
      node->m_u16TransitionCount = static_cast<std::uint16_t>(m_Links[i].size());
      // The extra slot keeps the request above zero even for a node without transitions. The count
      // set above covers only the real entries.
      node->m_ppTransitions =
          static_cast<CKPFGraphTransition**>(AllocMemory(sizeof(CKPFGraphTransition*) * (m_Links[i].size() + 1)));
      for (std::size_t t = 0; t < m_Links[i].size(); ++t) node->m_ppTransitions[t] = m_Links[i][t];
    }
    m_pNav->m_ppNodes = static_cast<CKPFGraphNode**>(AllocMemory(sizeof(CKPFGraphNode*) * kNodeCount));
    m_pNav->m_u32NodeCount = kNodeCount;
    for (std::uint16_t i = 0; i < kNodeCount; ++i) m_pNav->m_ppNodes[i] = m_apNodes[i];
    // One leaf listing all three nodes serves as every child of the root. Whichever quadrant a
    // position falls in, the search gets the same candidates, and the result depends on the nodes'
    // grids rather than on the tree.
    auto* leaf = new CKQuadTreeLeaf();
    m_Owned.push_back(leaf);
    // The list stores node indices in place of pointers. Node A has index 0, so a null entry here
    // is a real one and not an end mark.
    for (std::uintptr_t i = 0; i < kNodeCount; ++i) leaf->m_Indices.PushFront(reinterpret_cast<void*>(i));
    CKQuadTreeRoot& root = m_pNav->m_Root;
    for (CKQuadTreeNode*& child : root.m_apChildren) child = leaf;
    root.m_i32SplitX = root.m_i32SplitZ = 0;
    root.m_i32HalfX = root.m_i32HalfZ = 64;
  }
  // One step from `from` to `to` with the node hint given.
  bool Step(const CKVector3& from, const CKVector3& to, std::uint16_t hint) {
    // A previous position of (0, 0, 0) counts as having none, so cases that need a sweep or a way
    // back must start elsewhere. The life flags are cleared on each call, so whatever a test reads
    // afterwards was set by this step alone.
    m_pEnemy->m_vPreviousPosition = from;
    m_pEnemy->m_Position = to;
    m_pEnemy->m_u16NodeHint = hint;
    m_pEnemy->m_u32LifeFlags = 0;
    m_pEnemy->m_Ground.m_Contact.Reset();
    m_pEnemy->m_Ground.m_Contact.m_u32State = 99;  // marks "not probed"
    return m_pEnemy->MoveStep();
  }

  std::unique_ptr<playcore_test::GfxEngineScope> m_pGfx;
  std::unique_ptr<collision_world::ServiceScope> m_pCollision;
  std::unique_ptr<collision_world::FlatCollisionGround> m_pGround;
  CKService* m_pFormerCollision = nullptr;
  CKService* m_pFormerPathFinding = nullptr;
  CKSrvPathFinding* m_pNav = nullptr;
  CKPFGraphNode* m_apNodes[kNodeCount] = {};
  // Holds the same transition objects as the nodes' own arrays, so a test that changes flags or a
  // filter here changes the graph the enemy walks.
  std::vector<CKPFGraphTransition*> m_Links[kNodeCount];
  std::vector<CKBase*> m_Owned;
  std::unique_ptr<TestEnemy> m_pEnemy;
};

constexpr float kOnGround = 0.001f;  // a contact point lies 1 mm above its ground

TEST_F(EnemyMoveStepTest, EqualPositionsAnswerTrueWithoutProbing) {
  // Five metres up, where a probe would not leave things as they are. The unchanged height, the 99
  // mark and the hint still at no node together show that the step returns before both the ground
  // probe and the node search.
  const CKVector3 at{-1.5f, 5.0f, 0.5f};
  EXPECT_TRUE(Step(at, at, CKPFPosition::kNoNode));
  EXPECT_EQ(m_pEnemy->m_Position.y, 5.0f);
  EXPECT_EQ(m_pEnemy->m_Ground.m_Contact.m_u32State, 99u);
  EXPECT_EQ(m_pEnemy->m_u16NodeHint, CKPFPosition::kNoNode);
}

TEST_F(EnemyMoveStepTest, WithoutAPreviousPositionTheProbeKeepsItsTolerancesAndNothingIsSwept) {
  // 1 m under the ground: a drop of 1 from (0, 0, 0) would widen the probe to 1.2 (state 1);
  // unwidened, the ground is beyond the first tolerance (state 2) and the enemy snaps onto it.
  EXPECT_TRUE(Step(CKVector3{0.0f, 0.0f, 0.0f}, CKVector3{-1.5f, -1.0f, 0.5f}, CKPFPosition::kNoNode));
  // The ground lies 1 m above the enemy: past the near limit of 0.2 but within the far limit of 2,
  // hence the far state.
  EXPECT_EQ(m_pEnemy->m_Ground.m_Probe.m_fNearHeight, 0.2f);
  EXPECT_EQ(m_pEnemy->m_Ground.m_Probe.m_fFarHeight, 2.0f);
  EXPECT_EQ(m_pEnemy->m_Ground.m_Contact.m_u32State, kGroundFar);
  EXPECT_FLOAT_EQ(m_pEnemy->m_Position.y, kOnGround);
  EXPECT_EQ(m_pEnemy->m_u16NodeHint, kA);
  // Off the ground with no previous position: the position stands.
  EXPECT_TRUE(Step(CKVector3{0.0f, 0.0f, 0.0f}, CKVector3{6.5f, 0.0f, 0.5f}, CKPFPosition::kNoNode));
  // At x 6.5 the enemy stands on node C but past the ground's edge at 4. With no place to go back
  // to, the step is accepted; the last case of the next test has a previous position and is
  // refused.
  EXPECT_EQ(m_pEnemy->m_Ground.m_Contact.m_u32State, kGroundNone);
  EXPECT_EQ(m_pEnemy->m_Position.x, 6.5f);
}

TEST_F(EnemyMoveStepTest, FourContactStates) {
  // In the cases, a drop from 1.0 to 0.8 sets the dropped flag while one from 0.4 to 0.3 does not.
  // Falling from 0 to -1 widens the near limit from 0.2 to 1.2, so ground 1 m above still counts
  // as near. Rising from -2 to -1.5 widens nothing, so ground 1.5 m above is far and the way there
  // is swept.
  struct Case {
    const char* m_pName;
    CKVector3 m_vFrom, m_vTo;
    std::uint16_t m_u16Hint;
    std::uint32_t m_u32State;
    bool m_bStands;
    CKVector3 m_vEnd;
    std::uint32_t m_u32LifeFlags;
  } cases[] = {
      {"0: a drop of at least the step-down", {-1.5f, 1.0f, 0.5f}, {-1.5f, 0.8f, 0.5f}, kA, kGroundAtOrBelow, true,
       {-1.5f, kOnGround, 0.5f}, CKHkEnemy::kLifeDropped},
      {"0: a small step down", {-1.5f, 0.4f, 0.5f}, {-1.4f, 0.3f, 0.5f}, kA, kGroundAtOrBelow, true,
       {-1.4f, kOnGround, 0.5f}, 0},
      {"1: the probe widened by the drop", {-1.5f, 0.0f, 0.5f}, {-1.5f, -1.0f, 0.5f}, kA, kGroundNear, true,
       {-1.5f, kOnGround, 0.5f}, 0},
      {"2: rising out of a pit, swept free", {-1.5f, -2.0f, 0.5f}, {-1.2f, -1.5f, 0.5f}, kA, kGroundFar, true,
       {-1.2f, kOnGround, 0.5f}, 0},
      {"3: off the ground, swept free: refused", {5.5f, 0.0f, 0.5f}, {6.5f, 0.0f, 0.5f}, kC, kGroundNone, false,
       {5.5f, 0.0f, 0.5f}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Step(c.m_vFrom, c.m_vTo, c.m_u16Hint), c.m_bStands) << c.m_pName;
    EXPECT_EQ(m_pEnemy->m_Ground.m_Contact.m_u32State, c.m_u32State) << c.m_pName;
    EXPECT_FLOAT_EQ(m_pEnemy->m_Position.x, c.m_vEnd.x) << c.m_pName;
    EXPECT_FLOAT_EQ(m_pEnemy->m_Position.y, c.m_vEnd.y) << c.m_pName;
    EXPECT_FLOAT_EQ(m_pEnemy->m_Position.z, c.m_vEnd.z) << c.m_pName;
    EXPECT_EQ(m_pEnemy->m_u32LifeFlags, c.m_u32LifeFlags) << c.m_pName;
  }
}

TEST_F(EnemyMoveStepTest, NodeTransitionsMustBeOpenSinglePassagesThatAcceptTheMover) {
  // A -> B is open: the step stands and B becomes the hint.
  EXPECT_TRUE(Step(CKVector3{-0.5f, 0.0f, 0.5f}, CKVector3{0.5f, 0.0f, 0.5f}, kA));
  // Crossing x 0 leaves A's box for B's, so the hint must follow the enemy. A stale hint would
  // make the next step look for a transition from the wrong node.
  EXPECT_EQ(m_pEnemy->m_u16NodeHint, kB);
  // B -> A is closed: refused, back where it was.
  EXPECT_FALSE(Step(CKVector3{0.5f, 0.0f, 0.5f}, CKVector3{-0.5f, 0.0f, 0.5f}, kB));
  // A refused step restores both the position and the node, so the two still agree.
  EXPECT_EQ(m_pEnemy->m_Position.x, 0.5f);
  EXPECT_EQ(m_pEnemy->m_u16NodeHint, kB);
  // Open, but with several passages, or a filter the mover is too wide for.
  m_Links[kA][0]->m_u32Flags |= CKPFGraphTransition::kSeveralPassages;
  EXPECT_FALSE(Step(CKVector3{-0.5f, 0.0f, 0.5f}, CKVector3{0.5f, 0.0f, 0.5f}, kA));
  // The flag is taken off again so that the next refusal can come only from the filter, now 0.2
  // against a mover of 0.3.
  m_Links[kA][0]->m_u32Flags &= ~CKPFGraphTransition::kSeveralPassages;
  m_Links[kA][0]->m_Filter.m_fRadius = 0.2f;
  EXPECT_FALSE(Step(CKVector3{-0.5f, 0.0f, 0.5f}, CKVector3{0.5f, 0.0f, 0.5f}, kA));
  EXPECT_EQ(m_pEnemy->m_Position.x, -0.5f);
  // Off the graph from inside it: back; both off the graph: lost (life bit 0x10).
  EXPECT_FALSE(Step(CKVector3{-1.5f, 0.0f, 0.5f}, CKVector3{-9.0f, 0.0f, 0.5f}, kA));
  EXPECT_EQ(m_pEnemy->m_Position.x, -1.5f);
  EXPECT_EQ(m_pEnemy->m_u32LifeFlags, 0u);
  EXPECT_FALSE(Step(CKVector3{-9.5f, 0.0f, 0.5f}, CKVector3{-9.0f, 0.0f, 0.5f}, kA));
  // Neither end lies on a node, as the graph starts at x -4. There is no good position to return
  // to, so the enemy is marked instead of moved back.
  EXPECT_EQ(m_pEnemy->m_u32LifeFlags, CKHkEnemy::kLifeDoomed);
}

TEST_F(EnemyMoveStepTest, TheObjectiveBoxConfinesWithItsBoundsIncluded) {
  CKGrpFightZone zone;
  // The box is narrower than node A's on z, so the steps below stay on the graph and on the
  // ground, and only the box can refuse them.
  zone.m_Objective.m_vMin = CKVector3{-2.0f, -1.0f, -1.0f};
  zone.m_Objective.m_vMax = CKVector3{2.0f, 1.0f, 1.0f};
  CKGrpSquad squad;
  // The enemy reaches the box through its squad and the squad's parent zone, so both links are
  // needed.
  squad.m_pParent = &zone;
  m_pEnemy->m_pSquad = &squad;
  // On the bound: inside.
  EXPECT_TRUE(Step(CKVector3{-1.5f, 0.0f, 0.5f}, CKVector3{-2.0f + 0.5f, 0.0f, 1.0f}, kA));
  // Out with the previous position in: back, no life bit.
  EXPECT_FALSE(Step(CKVector3{-1.5f, 0.0f, 0.5f}, CKVector3{-1.5f, 0.0f, 1.5f}, kA));
  EXPECT_EQ(m_pEnemy->m_Position.z, 0.5f);
  EXPECT_EQ(m_pEnemy->m_u32LifeFlags, 0u);
  // Both out: lost (life bit 0x10), the position as it was given.
  EXPECT_FALSE(Step(CKVector3{-1.5f, 0.0f, 1.5f}, CKVector3{-1.5f, 0.0f, 2.0f}, kA));
  EXPECT_EQ(m_pEnemy->m_Position.z, 2.0f);
  EXPECT_EQ(m_pEnemy->m_u32LifeFlags, CKHkEnemy::kLifeDoomed);
  // The zone and squad are locals that die before TearDown destroys the enemy, so the links are
  // cut here.
  m_pEnemy->m_pSquad = nullptr;
  squad.m_pParent = nullptr;
}

// ---- play ---------------------------------------------------------------------------------------------------------

TEST_F(EnemyMoveStepTest, PlayRegistersWithTheServicesAndEverythingIsGivenBack) {
  CKSrvAvoidance avoidance;  // takes the directory's slot
  CKEnemyCpnt data;
  data.m_Move.m_fStepLength = 0.3f;
  data.m_Move.m_fAvoidanceRadius = 0.8f;
  m_pEnemy->m_pEnemyData = &data;
  // Starting with every low bit set shows which ones entering play clears: 0xFF without 0xB8
  // leaves 0x47. The doomed bit, 0x10, is among those cleared.
  m_pEnemy->m_u32LifeFlags = 0xFF;
  m_pEnemy->EnterPlay();
  EXPECT_TRUE(m_pEnemy->IsInPlay());
  ASSERT_EQ(avoidance.GetCount(), 1u);
  EXPECT_EQ(avoidance.GetRecord(0), &m_pEnemy->m_Avoidance);
  EXPECT_EQ(m_pEnemy->m_Avoidance.m_fRadius, 0.8f);
  EXPECT_EQ(m_pEnemy->m_Avoidance.m_pNode, m_pEnemy->m_pNode);
  // The step is the smaller of the data's length and half a cell less 0.05: 0.3 against 0.45 gives
  // 0.3 here, and 2.0 further down gives 0.45. The square is stored beside it and has to change
  // with it.
  EXPECT_FLOAT_EQ(m_pEnemy->m_fStepValue, 0.3f) << "the step length is the smaller";
  EXPECT_FLOAT_EQ(m_pEnemy->m_fStepValueSquared, 0.09f);
  EXPECT_EQ(m_pEnemy->m_u32LifeFlags, 0xFFu & ~0xB8u);
  m_pEnemy->LeavePlay();
  EXPECT_EQ(avoidance.GetCount(), 0u);
  EXPECT_FALSE(m_pEnemy->IsInPlay());
  data.m_Move.m_fStepLength = 2.0f;
  m_pEnemy->EnterPlay();
  EXPECT_FLOAT_EQ(m_pEnemy->m_fStepValue, 0.45f) << "half the cell less 0.05";
  EXPECT_EQ(avoidance.GetCount(), 1u);
  // The level goes while the enemy plays: the service keeps no pointer into it.
  m_pEnemy->ReleaseData();
  EXPECT_EQ(avoidance.GetCount(), 0u);
  EXPECT_FALSE(m_pEnemy->IsInPlay());
  // The data is a local of this test and the enemy outlives it, so the pointer must not stay.
  m_pEnemy->m_pEnemyData = nullptr;
}

TEST_F(EnemyMoveStepTest, HitSpheresAreTakenFromTheCollisionPoolAndGivenBack) {
  auto* node = new CSGBranch();
  m_Owned.push_back(node);
  CKHkEnemy& enemy = *m_pEnemy;
  enemy.m_pNode = node;
  // The records, radii, offsets and sphere slots are parallel arrays filled by hand here; all four
  // need the same length, because arming uses one index for all of them.
  enemy.m_HitSphereRecords = {CKEnemyHitSphereRecord{0x0300, 9, kEnemyAttachOwnNode, 0},
                              CKEnemyHitSphereRecord{0, 1, kEnemyAttachPart, 3}};
  enemy.m_HitSphereRadii = {0.0f, 0.5f};
  enemy.m_HitSphereOffsets = {CKVector3{0.0f, 1.0f, 0.0f}, CKVector3{0.0f, 0.0f, 0.0f}};
  enemy.m_HitSpheres = {nullptr, nullptr};
  enemy.ArmHitSphere(0);
  CKDynBSphereProjectile* sphere = enemy.m_HitSpheres[0];
  ASSERT_NE(sphere, nullptr);
  EXPECT_EQ(sphere->GetParent(), node);
  EXPECT_EQ(sphere->m_fRadius, 0.001f) << "a radius of 0 or less";
  EXPECT_EQ(sphere->m_u8VolumeFlags & 0xAC, 0xAC);
  EXPECT_EQ(sphere->m_pOwner, &enemy);
  EXPECT_EQ(sphere->m_u8VolumeByte, 9);
  EXPECT_EQ(sphere->m_u16VolumeWord & 0x0300, 0x0300);
  // Both centres start at the node's place plus the offset, so the first sweep between them has no
  // length. A previous centre left at an old place would sweep the sphere across everything in
  // between.
  EXPECT_FLOAT_EQ(sphere->m_vCurrentCentre.y, 1.0f);
  EXPECT_FLOAT_EQ(sphere->m_vPreviousCentre.y, 1.0f);
  enemy.ArmHitSphere(0);
  EXPECT_EQ(enemy.m_HitSpheres[0], sphere) << "an armed slot keeps its sphere";
  // Part 3 of no model: armed, but hung on nothing.
  enemy.ArmHitSphere(1);
  ASSERT_NE(enemy.m_HitSpheres[1], nullptr);
  EXPECT_EQ(enemy.m_HitSpheres[1]->GetParent(), nullptr);
  enemy.SetHitSphereFlags(1, 0x10);
  EXPECT_EQ(enemy.m_HitSpheres[1]->m_u16VolumeWord & 0x10, 0x10);
  // Disarming empties the slot, takes the sphere off its node and clears its in-use flag. The
  // sphere returns to the pool and is not deleted, which is why it can still be read through the
  // local pointer.
  enemy.DisarmHitSphere(0);
  EXPECT_EQ(enemy.m_HitSpheres[0], nullptr);
  EXPECT_EQ(sphere->GetParent(), nullptr);
  EXPECT_EQ(sphere->m_u8VolumeFlags & kVolumeInUse, 0);
  enemy.ClearHitSphereFlags(0, 0xFFFF);  // an empty slot: nothing
  // Slot 1 is still armed when the arrays go, so this also covers freeing with a sphere in use.
  enemy.FreeArrays();
  enemy.m_pNode = nullptr;
}

}  // namespace
