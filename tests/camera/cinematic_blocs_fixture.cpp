/*
 * Builds the small world the cinematic bloc tests run in and steps blocs through it. SetUp starts
 * the engine core, then graphics, then collision, loads a one-sector level and installs the
 * beacons and the scene root. A test can then cast a branch as the actor, chain nodes with Link
 * and run a bloc with Frames. Scene, actor, hook and frame time are shared by the whole fixture,
 * and TearDown resets the parts in reverse order.
 */
#include "tests/camera/cinematic_blocs_fixture.h"

#include <cstring>

#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "physics/collision/collision_object.h"
#include "render/sg_hierarchy.h"
#include "tests/support/collision_writer.h"

namespace bloc_test {

// One set with one cluster whose slot 0 holds four 8-byte beacons the service reads.
Beacons::Beacons() {
  kwn::BeaconEntrySpec entry;
  entry.m_u32Count = 4;
  entry.m_Owner = playcore_test::BeaconWorld::ServiceRef();
  // Four beacons of 8 bytes each make 32, zero until Set fills them.
  entry.m_Beacons.assign(32, 0);
  kwn::BeaconClusterSpec cluster;
  cluster.m_u16SlotCount = 1;
  cluster.m_Entries = {entry};
  playcore_test::BeaconWorld::SetSpec set;
  set.m_Clusters = {cluster};
  // EXPECT rather than ASSERT, since a constructor cannot use gtest's returning assertions.
  EXPECT_TRUE(m_World.Build({}, {set}));
}

// Writes in place: x, y and z fill bytes 0 to 5, the facing byte 6; byte 7 keeps its value.
void Beacons::Set(std::uint32_t element, std::int16_t x, std::int16_t y, std::int16_t z, std::int8_t facing) {
  std::uint8_t* data = m_World.m_Service.FindBeaconData(Ref(static_cast<std::uint16_t>(element)), 8);
  ASSERT_NE(data, nullptr);
  const std::int16_t xyz[3] = {x, y, z};
  std::memcpy(data, xyz, sizeof(xyz));
  data[6] = static_cast<std::uint8_t>(facing);
}

void Link(CKCinematicScene& scene, CKCinematicNode* node, const std::vector<CKCinematicNode*>& finish,
          const std::vector<CKCinematicNode*>& stop) {
  node->m_pScene = &scene;
  // Read before the pushes below. With 3 links in the table, two finish nodes and one stop node
  // give list 1 at 3, list 2 at 5 and a count of 3.
  const auto base = static_cast<std::uint16_t>(scene.m_Links.size());
  node->m_u16List1 = finish.empty() ? CKCinematicNode::kNoList : base;
  node->m_u16List2 = stop.empty() ? CKCinematicNode::kNoList : static_cast<std::uint16_t>(base + finish.size());
  node->m_u16LinkCount = static_cast<std::uint16_t>(finish.size() + stop.size());
  for (CKCinematicNode* n : finish) scene.m_Links.push_back(n);
  for (CKCinematicNode* n : stop) scene.m_Links.push_back(n);
  node->m_u32Flags |= CKCinematicNode::kFollowLinks;
}

void BlocWorld::SetUp() {
  InitEngineOnce();
  m_pGfx = std::make_unique<playcore_test::GfxEngineScope>();
  m_pCollision = std::make_unique<collision_world::ServiceScope>();
  ASSERT_TRUE(m_pCollision->Started());
  m_pWorld = std::make_unique<collision_world::Builder>();
  CGround* floor = m_pWorld->Mesh<CGround>(collision_world::Flat(-10, -10, 10, 10, 0), kwn::MeshKind::Ground);
  kwn::MeshRecord platform = collision_world::Flat(20, -1, 22, 1, 0);
  platform.node = m_pWorld->RefOf(m_pWorld->Node(0, 0, 0));
  m_pDynamic = m_pWorld->Mesh<CDynamicGround>(platform, kwn::MeshKind::DynamicGround);
  ASSERT_TRUE(floor && m_pDynamic);
  const auto box = collision_world::Box(-40, -40, -40, 40, 40, 40);
  m_pWorld->Level({m_pWorld->Sector(0, box, m_pWorld->Cluster(box, {floor, m_pDynamic}))});
  m_pWorld->Refresh();
  m_pBeacons = std::make_unique<Beacons>();
  m_pRoot = m_pWorld->Own(new CSGBranch());
  // Kept so that TearDown can put it back.
  m_pFormerRoot = g_pYellowPages->m_pSector0Root;
  g_pYellowPages->m_pSector0Root = m_pRoot;
  m_Scene.m_u16Flags |= CKCinematicScene::kRunning;
  m_Actor.m_pHook = &m_Hook;
}

void BlocWorld::TearDown() {
  // The hook and the scene are fixture members that outlive the world, so their pointers are
  // dropped before it goes.
  m_Hook.m_pNode = nullptr;
  m_Scene.m_pActive = nullptr;
  m_Scene.m_Links.clear();
  g_pYellowPages->m_pSector0Root = m_pFormerRoot;
  m_pBeacons.reset();
  m_pWorld.reset();
  m_pCollision.reset();
  m_pGfx.reset();
  ShutdownEngineCore();
}

CSGBranch* BlocWorld::Branch(float x, float y, float z) {
  CSGBranch* node = m_pWorld->Own(new CSGBranch());
  collision_world::Builder::MoveNode(node, x, y, z);
  m_pRoot->AddChild(node);
  return node;
}

void BlocWorld::Cast(CKCinematicBloc* bloc, CSGMovable* node) {
  m_Hook.m_pNode = node;
  bloc->m_pActor = &m_Actor;
  // A scene set earlier, for example by Link, is kept.
  if (!bloc->m_pScene) bloc->m_pScene = &m_Scene;
}

void BlocWorld::Frames(CKCinematicNode* bloc, int n, float step) {
  StepClock clock(step);
  // Ends early once the bloc leaves the list; m_fTime carries over to the next call.
  for (int i = 0; i < n && bloc->IsListed(); ++i) {
    m_fTime += step;
    clock.Set(step, m_fTime);
    bloc->Update(&clock);
  }
}

}  // namespace bloc_test
