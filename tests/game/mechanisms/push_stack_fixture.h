/*
 * Loads blocks from byte records written in memory and steps them frame by frame, without a level
 * file. A test calls MakeGroup first, because AddStack writes the group's name into the block's
 * record and links the block into its member list; Frame then advances one shared clock and
 * updates a single object. The fixtures redirect the global g_pYellowPages to their own manager
 * and services, so a derived SetUp runs its base first and a derived TearDown runs it last.
 */
#pragma once
// The push stacks' test worlds: a hero team, a group and its blocks (PushStackWorld), and the
// same over a flat ground and one path-finding node (PushStackGridTest).
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/game/loc_text.h"
#include "core/game/loc_text_accessor.h"
#include "core/io/stream_memory.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/push_stack.h"
#include "input_logic/bind_request.h"
#include "core/runtime/memory.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/srv_collision.h"
#include "physics/navigation/cell_grid.h"
#include "physics/navigation/srv_path_finding.h"
#include "render/anim_controller.h"
#include "render/hot_spot.h"
#include "render/sg_hierarchy.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/collision_world.h"
#include "tests/support/push_stack_writer.h"

namespace pushtest {

using herotest::HeroFixture;

struct PushStackWorld : HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    g_pYellowPages->m_pGameManager = &m_Game;
    MakeTeam(0, 3, {true, true, false});
    StartAll();
    // A derived fixture that installs another game manager must fill slot 1 there too, since this
    // entry belongs to m_Game alone.
    m_Game.m_apGroups[1] = m_pTeam;
  }
  void TearDown() override {
    // Blocks go before the group that lists them. Entries a derived teardown has already reset are
    // null, and resetting those does nothing.
    for (auto& stack : m_Stacks) stack.reset();
    m_pGroup.reset();
    for (CKBase*& group : m_Game.m_apGroups) group = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    HeroFixture::TearDown();
  }

  // A group of the given size with three hero entries; loaded and after-loaded.
  void MakeGroup(std::uint8_t size = 1, float halfPeriod = 0.5f) {
    m_pGroup = std::make_unique<CKGrpPushStack>();
    kwn::PushGroupSpec spec;
    spec.m_u32Entries = 3;
    spec.m_u8BlockSize = size;
    spec.m_GrabDistances = {0.4f, 0.5f, 0.6f};
    spec.m_fHalfPeriod = halfPeriod;
    // A failed ASSERT leaves only this function; the calling test carries on with a group that is
    // not ready.
    ASSERT_EQ(LoadFrom(*m_pGroup, kwn::PushGroupRecord(GroupBytes(), spec)), 1);
    ASSERT_EQ(m_pGroup->AfterLoad(kModeLevel), 1);
  }
  static kwn::Bytes GroupBytes() {
    return kwn::GroupRecord(kwn::LifeFields{}, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef,
                            kKwnNullRef);
  }
  // A block of the group on its own node, loaded, after-loaded and started; members are
  // listed in the order they are made.
  CKHkPushStack* MakeStack(std::uint32_t options = 0, CKHkPushStack* below = nullptr) {
    return AddStack(std::make_unique<CKHkPushStack>(), options, below, {});
  }
  // The same for a block of a derived class, whose own fields (`own`) follow the record.
  CKHkPushStack* AddStack(std::unique_ptr<CKHkPushStack> stack, std::uint32_t options, CKHkPushStack* below,
                          const kwn::Bytes& own) {
    auto node = std::make_unique<CSGBranch>();
    kwn::PushStackSpec spec;
    spec.m_Group = m_Refs.Name(m_pGroup.get());
    spec.m_Sounds = m_Refs.Name(&m_Sounds);
    spec.m_Collision = m_Refs.Name(&m_Ground);
    spec.m_Hint = m_Refs.Name(&m_Hint);
    spec.m_TopSpot = m_Refs.Name(&m_TopSpot);
    if (below) spec.m_Below = m_Refs.Name(below);
    kwn::LifeFields life;
    life.m_u32Flags = options;
    kwn::Bytes record =
        kwn::PushStackRecord(kwn::HookRecord(life, kKwnNullRef, kKwnNullRef, m_Refs.Name(node.get())), spec);
    record.insert(record.end(), own.begin(), own.end());
    // EXPECT is used because gtest's ASSERT needs a function returning void, and this one returns
    // the block.
    EXPECT_EQ(LoadFrom(*stack, record), 1);
    EXPECT_EQ(stack->AfterLoad(kModeLevel), 1);
    CKHkPushStack* raw = stack.get();
    // Walks the links themselves rather than the blocks, so the same store appends to an empty
    // list and to a filled one.
    CKHook** tail = &m_pGroup->m_pMembers;
    while (*tail) tail = &(*tail)->m_pNextHook;
    *tail = raw;
    raw->m_u32Flags &= ~kLifeOwnerOff;  // its sector is on
    raw->OnStart();
    // The block refers to its node by plain pointer, so the fixture keeps the node alive; it
    // outlasts the block, which TearDown resets earlier.
    m_Nodes.push_back(std::move(node));
    m_Stacks.push_back(std::move(stack));
    return raw;
  }
  void Frame(CKUpdatable& object, int frames = 1, float step = 0.02f) {
    for (int i = 0; i < frames; ++i) {
      // Time moves before the update, so the object sees the end of its step. m_fTime runs on
      // across calls and objects within a test.
      m_fTime += step;
      m_Clock.At(m_fTime, step);
      object.Update(&m_Clock);
    }
  }
  CKVector3 NodeAt(CKHkPushStack* stack) { return stack->GetWorldPosition(); }

  CKZqGameManager m_Game;
  std::unique_ptr<CKGrpPushStack> m_pGroup;
  std::vector<std::unique_ptr<CKHkPushStack>> m_Stacks;
  std::vector<std::unique_ptr<CSGBranch>> m_Nodes;
  CKSoundDictionaryID m_Sounds;
  CGround m_Ground;
  CKLocTextAccessor m_Hint;
  CSGHotSpot m_TopSpot;
  herotest::TestClock m_Clock;
  float m_fTime = 0.0f;
};

inline CKBox PushBox(float x0, float y0, float z0, float x1, float y1, float z1) {
  CKBox box;
  box.min = CKVector3{x0, y0, z0};
  box.max = CKVector3{x1, y1, z1};
  return box;
}

// The tolerance applies to each component by itself, not to the distance between the points.
inline void ExpectNear(const CKVector3& a, const CKVector3& b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
  EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
  EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

// ---- on a ground and a walkability grid ------------------------------------------------------------------------

// A flat ground over [-4, 4] on x and z (or a slope) and one path-finding node whose grid has
// 8 x 8 cells of 1.0 over it.
struct PushStackGridTest : PushStackWorld {
  void SetUp() override {
    PushStackWorld::SetUp();
    m_pCollision = std::make_unique<collision_world::ServiceScope>();
    ASSERT_TRUE(m_pCollision->Started());
    m_pFormerCollision = g_pYellowPages->m_pSrvCollision;
    m_pFormerPathFinding = g_pYellowPages->m_pSrvPathFinding;
    g_pYellowPages->m_pSrvCollision = m_pCollision->Get();
    SetCellSize(1.0f);
    m_pNav = new CKSrvPathFinding();
    ASSERT_EQ(m_pNav->Init(), 1);
    g_pYellowPages->m_pSrvPathFinding = m_pNav;
    m_pNode = new CKPFGraphNode();
    // Eight units over eight cells give cells of 1.0, matching SetCellSize, with centres on half
    // units such as (0.5, 0.5).
    m_pNode->m_Grid.Create(PushBox(-4.0f, -3.0f, -4.0f, 4.0f, 3.0f, 4.0f), 8, 8);
    m_pNode->m_u16Index = 0;
    m_pNav->m_ppNodes = static_cast<CKPFGraphNode**>(AllocMemory(sizeof(CKPFGraphNode*)));
    m_pNav->m_ppNodes[0] = m_pNode;
    m_pNav->m_u32NodeCount = 1;
    m_pLeaf = new CKQuadTreeLeaf();
    // The list entry is no address but the node index 0 stored in a pointer, matching m_ppNodes[0]
    // and m_u16Index.
    m_pLeaf->m_Indices.PushFront(reinterpret_cast<void*>(std::uintptr_t{0}));
    CKQuadTreeRoot& root = m_pNav->m_Root;
    // Every quadrant shares one leaf, so a lookup finds the single node wherever the position
    // lies. TearDown therefore deletes the leaf once, not per child.
    for (CKQuadTreeNode*& child : root.m_apChildren) child = m_pLeaf;
    root.m_i32SplitX = root.m_i32SplitZ = 0;
    root.m_i32HalfX = root.m_i32HalfZ = 64;
  }
  void TearDown() override {
    // Blocks are destroyed while both services still exist; afterwards each global pointer is
    // restored before the service behind it is destroyed.
    for (auto& stack : m_Stacks) stack.reset();
    g_pYellowPages->m_pSrvPathFinding = m_pFormerPathFinding;
    m_pNav->m_Root.ReleaseData();
    m_pNav->Shutdown();
    m_pNav->DeletingDestructor(kDeleteFree);
    m_pLeaf->DeletingDestructor(kDeleteFree);
    m_pNode->DeletingDestructor(kDeleteFree);
    m_pGround.reset();
    g_pYellowPages->m_pSrvCollision = m_pFormerCollision;
    m_pCollision.reset();
    PushStackWorld::TearDown();
  }
  // SetUp does not call this, so a test can bring its own floor instead.
  void MakeGround(float slope = 0.0f) {
    m_pGround = std::make_unique<collision_world::FlatCollisionGround>(0.0f, 4.0f, slope);
  }
  bool Obstacle(float x, float z) {
    const CKCell cell = m_pNode->m_Grid.CellOf(CKVector3{x, 0.0f, z});
    return (m_pNode->m_Grid.GetCell(cell.x, cell.z) & 8u) != 0;
  }

  std::unique_ptr<collision_world::ServiceScope> m_pCollision;
  std::unique_ptr<collision_world::FlatCollisionGround> m_pGround;
  CKService* m_pFormerCollision = nullptr;
  CKService* m_pFormerPathFinding = nullptr;
  CKSrvPathFinding* m_pNav = nullptr;
  CKPFGraphNode* m_pNode = nullptr;
  CKQuadTreeLeaf* m_pLeaf = nullptr;
};

}  // namespace pushtest
