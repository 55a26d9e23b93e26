// The particles effect: its data's record and messages, its node's runs.
#include "core/objects/yellow_pages.h"
#include "fx/fx_service.h"
#include "fx/particles_effect.h"
#include "game/mechanisms/marker_beacon.h"
#include "render/sg_node.h"
#include "tests/fx/particles/particles_fixture.h"

namespace fxtest {
namespace {

// Adds the two scene roots and the effect service that the effect nodes rely on. The roots are
// reached through the global yellow pages, so they are set for each test and cleared again
// afterwards.
class ParticlesEffectTest : public ParticlesFxTest {
 protected:
  void SetUp() override {
    ParticlesFxTest::SetUp();
    m_pSector0 = Make<CSGRootNode>();
    m_pScreenRoot = Make<CSGRootNode>();
    g_pYellowPages->m_pSector0Root = m_pSector0;
    g_pYellowPages->m_pSceneRoot2 = m_pScreenRoot;
    m_pService = Make<CKSrvFx>();
    // Making the service is enough for Get to return it. The test stops here otherwise, since the
    // effect data and nodes would have no service to work with.
    ASSERT_EQ(CKSrvFx::Get(), m_pService);
  }
  void TearDown() override {
    // The global pointers are cleared before the base fixture tears down, so they don't outlast
    // the roots made for this test.
    g_pYellowPages->m_pSector0Root = nullptr;
    g_pYellowPages->m_pSceneRoot2 = nullptr;
    ParticlesFxTest::TearDown();
  }

  // `count` effect nodes over emitter nodes (life 1 s, variation 0.5 s),
  // listed by the service under the particles node type and key 3.
  std::vector<CKParticlesEffectNodeFx*> Nodes(int count) {
    std::vector<CKParticlesEffectNodeFx*> nodes;
    kwn::KwnBytes table;
    // The count is written as one byte, so a table can list at most 255 nodes. The 3 is the key
    // that Data() also writes; the two must match for a request to find these nodes.
    table.U8(1).U8(1).U8(static_cast<std::uint8_t>(count)).U8(3);
    for (int i = 0; i < count; ++i) {
      CParticlesNodeFx* emitter = Node(0, false);
      // With the life of 1 s this makes 1.5 s, the longest a particle can last and the run time
      // expected of a one-life effect.
      Standard(emitter)->m_fLifeBias = 0.5f;
      auto* node = Make<CKParticlesEffectNodeFx>();
      kwn::KwnBytes record;
      record.NullRef().Ref(m_Refs.Name(emitter));
      // Each node is loaded and linked to its emitter before the service reads the table that
      // refers to it.
      EXPECT_EQ(LoadAndAfterLoad(node, record.Take()), 1);
      EXPECT_EQ(node->GetEmitterNode(), emitter);
      table.Ref(m_Refs.Name(node));
      nodes.push_back(node);
    }
    table.U32(CKParticlesEffectNodeFx::kTypeId).U32(0).U8(0);
    EXPECT_EQ(LoadAndAfterLoad(m_pService, table.Take()), 1);
    return nodes;
  }
  // Builds data from a record of ten bytes: a skipped word, the key, the life time and the
  // options. The options choose how a run ends, so the tests differ mainly in that byte.
  CKParticlesEffectFxData* Data(std::uint8_t options, float life = 2.0f) {
    auto* data = Make<CKParticlesEffectFxData>();
    kwn::KwnBytes record;
    record.U32(0x12345678).U8(3).F32(life).U8(options);  // the first word is skipped whatever it holds
    EXPECT_EQ(LoadAndAfterLoad(data, record.Take()), 1);
    return data;
  }
  // 0x1B00 with a marker at the position (a quarter turn about y).
  std::int32_t PlaceAt(CKParticlesEffectFxData* data, float x, float y, float z) {
    auto* marker = Make<CKMarkerBeacon>();
    marker->m_afPosition[0] = x;
    marker->m_afPosition[1] = y;
    marker->m_afPosition[2] = z;
    // A turn by an angle a about y is (0, sin(a/2), 0, cos(a/2)). For 90 degrees both are
    // sqrt(0.5), which swings the at axis from +Z to +X.
    const float q[4] = {0.0f, std::sqrt(0.5f), 0.0f, std::sqrt(0.5f)};
    // The marker keeps these values as unsigned words, so the float bits are copied. A plain
    // assignment would convert 0.707 to 0.
    std::memcpy(marker->m_au32Values, q, sizeof(q));
    CKBase* parameter = marker;
    // The message takes the address of a pointer to the object, not the object itself, so a local
    // pointer is needed here.
    return data->HandleMessage(CKParticlesEffectFxData::kMsgPlace, &parameter);
  }
  void Step(CKNodeFx* node, float seconds) {
    // One Update covers the whole interval, so a test can pass 100 seconds in a single step.
    m_Clock.Set(0.0f, seconds);
    node->Update(&m_Clock);
  }

  CSGRootNode* m_pSector0 = nullptr;
  CSGRootNode* m_pScreenRoot = nullptr;
  CKSrvFx* m_pService = nullptr;
};

TEST_F(ParticlesEffectTest, RecordLoadsLifeAndOptionsAndAfterLoadPlacesAtTheOrigin) {
  CKParticlesEffectFxData* data = Data(0x15, 4.5f);
  EXPECT_EQ(data->GetEventKey(), 3);
  EXPECT_EQ(data->GetLifeTime(), 4.5f);
  EXPECT_EQ(data->GetOptions(), 0x15);
  EXPECT_EQ(data->GetNodeType(), 8140u);
  ASSERT_NE(data->GetPlacement(), nullptr);
  EXPECT_NE(data->GetPlacement()->type & kGfxMatrixIdentity, 0u);
  EXPECT_EQ(data->GetCurrentNode(), nullptr);
  kwn::KwnBytes cut;
  // The record ends after the life time, one byte short of the options, and the load has to fail
  // rather than go on with a missing value.
  cut.U32(0).U8(3).F32(1.0f);
  EXPECT_EQ(LoadRecord(Make<CKParticlesEffectFxData>(), cut.Take()), 0) << "options missing";
  auto* node = Make<CKParticlesEffectNodeFx>();
  kwn::KwnBytes wrong;
  wrong.NullRef().Ref(m_Refs.Name(data));
  EXPECT_EQ(LoadRecord(node, wrong.Take()), 1);
  EXPECT_EQ(node->GetEmitterNode(), nullptr) << "not a particle node";
  node->AfterLoad(0);
  node->SetData(data);
  // The reference to a wrong type loaded without error but left no emitter. Start has to end the
  // run at once, or the node would stay busy with nothing to show.
  node->Start();
  EXPECT_TRUE(node->IsIdle()) << "without an emitter node the node stops at once";
}

TEST_F(ParticlesEffectTest, OneParticleLifeRunsThenStopsAndHidesTheEmptyEmitter) {
  CKParticlesEffectNodeFx* node = Nodes(1)[0];
  CParticlesNodeFx* emitter = node->GetEmitterNode();
  CKParticlesEffectFxData* data = Data(kParticlesFxOneLife);
  EXPECT_FALSE(node->GetFollow()) << "0 after load";
  EXPECT_EQ(PlaceAt(data, 1, 2, 3), 0);
  EXPECT_FALSE(node->IsIdle());
  // A one-life run is fired and forgotten: the node knows its owner, but the data keeps no current
  // node and the node is not marked as taken.
  EXPECT_FALSE(node->IsTaken()) << "fired, not held";
  EXPECT_EQ(data->GetCurrentNode(), nullptr);
  EXPECT_EQ(node->GetOwner(), data);
  EXPECT_EQ(node->GetRemainingLife(), 1.5f) << "the particle life and its variation";
  EXPECT_EQ(emitter->GetFlags() & (kParticlesOneShot | kParticlesEmitting), kParticlesOneShot | kParticlesEmitting);
  EXPECT_EQ(emitter->GetFlags() & (kSGFlagFrozen | kParticlesFromBones), 0u);
  EXPECT_NE(emitter->GetFlags() & kParticlesRandomBones, 0u);
  const CKMatrix* m = emitter->GetModellingMatrix();
  EXPECT_EQ(m->pos.z, 3.0f);
  EXPECT_NEAR(m->at.x, 1.0f, 1e-5f) << "a quarter turn about y";

  // The remaining 1.5 s drop to 0.5 s here, so the node still runs. The next step of 0.6 s takes
  // them below zero and stops it.
  Step(node, 1.0f);
  EXPECT_FALSE(node->IsIdle());
  Step(node, 0.6f);
  EXPECT_TRUE(node->IsIdle());
  EXPECT_TRUE(node->GetFollow()) << "1 after the first stop";
  EXPECT_EQ(node->GetData(), nullptr);
  // Stopping undoes the placement: the emitter goes back under the sector 0 root with its position
  // reset, so the next user doesn't start from z = 3.
  EXPECT_EQ(emitter->GetParent(), m_pSector0);
  EXPECT_EQ(emitter->GetFlags() & kParticlesEmitting, 0u);
  EXPECT_NE(emitter->GetFlags() & kSGFlagFrozen, 0u) << "no live particle: hidden";
  EXPECT_EQ(emitter->GetModellingMatrix()->pos.z, 0.0f);
  // Back in the pool: the next request gets it.
  EXPECT_EQ(data->Fire(), node);
}

TEST_F(ParticlesEffectTest, AStoppedEmitterWithLiveParticlesStaysShown) {
  CKParticlesEffectNodeFx* node = Nodes(1)[0];
  CKParticlesEffectFxData* data = Data(kParticlesFxTimed, 0.5f);
  EXPECT_EQ(PlaceAt(data, 0, 0, 0), 0);
  EXPECT_EQ(node->GetRemainingLife(), 0.5f) << "the data's life time";
  // The live particle count is set by hand. It alone decides whether the stopped emitter is
  // hidden: with 0 it is frozen, with 5 it stays shown.
  node->GetEmitterNode()->GetEmitter()->m_i32NumParticles = 5;
  Step(node, 0.6f);
  EXPECT_TRUE(node->IsIdle());
  EXPECT_EQ(node->GetEmitterNode()->GetFlags() & kSGFlagFrozen, 0u) << "the particles die out visibly";
}

TEST_F(ParticlesEffectTest, HeldNodeRunsUntilStopMessageAndFollowsThePlacementAfterItsFirstStop) {
  // Two nodes are listed so that a second placement which wrongly took another node would show up
  // as nodes[1] running.
  std::vector<CKParticlesEffectNodeFx*> nodes = Nodes(2);
  CKParticlesEffectFxData* data = Data(0);
  EXPECT_EQ(data->HandleMessage(CKParticlesEffectFxData::kMsgStop, nullptr), 0) << "no current node: nothing";
  EXPECT_EQ(PlaceAt(data, 1, 0, 0), 0);
  CKParticlesEffectNodeFx* held = data->GetCurrentNode();
  ASSERT_EQ(held, nodes[0]);
  EXPECT_TRUE(held->IsTaken());
  Step(held, 100.0f);
  EXPECT_FALSE(held->IsIdle()) << "no time limit";
  // A second placement while it runs moves the placement only.
  EXPECT_EQ(PlaceAt(data, 5, 0, 0), 0);
  EXPECT_EQ(data->GetCurrentNode(), held);
  EXPECT_TRUE(nodes[1]->IsIdle());
  Step(held, 0.1f);
  EXPECT_EQ(held->GetEmitterNode()->GetModellingMatrix()->pos.x, 1.0f) << "no follow before the first stop";
  // The stop message ends the run and also lets go of the node: it becomes free, loses its owner,
  // and the data forgets it.
  EXPECT_EQ(data->HandleMessage(CKParticlesEffectFxData::kMsgStop, nullptr), 0);
  EXPECT_EQ(data->GetCurrentNode(), nullptr);
  EXPECT_EQ(held->GetState(), FxNodeState::kFree);
  EXPECT_EQ(held->GetOwner(), nullptr);

  // The same node is taken again, now with following switched on by its first stop. Moving the
  // placement to 7 therefore moves the running emitter on the next update.
  EXPECT_EQ(PlaceAt(data, 2, 0, 0), 0);
  ASSERT_EQ(data->GetCurrentNode(), held);
  EXPECT_EQ(PlaceAt(data, 7, 0, 0), 0);
  Step(held, 0.1f);
  EXPECT_EQ(held->GetEmitterNode()->GetModellingMatrix()->pos.x, 7.0f) << "follows from its second use on";
}

TEST_F(ParticlesEffectTest, PlacementPayloadsOtherThanMarkersPlaceNothing) {
  CKParticlesEffectNodeFx* node = Nodes(1)[0];
  CKParticlesEffectFxData* data = Data(kParticlesFxTimed);
  CKBase* notMarker = Node(0, false);
  CKBase* none = nullptr;
  // Unsuitable payloads still return 0, because the message is known even though nothing is
  // placed. Only an unknown message returns 1. Sending it twice shows that a refused payload
  // leaves nothing behind.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(data->HandleMessage(CKParticlesEffectFxData::kMsgPlace, &notMarker), 0);
  EXPECT_EQ(data->HandleMessage(CKParticlesEffectFxData::kMsgPlace, &none), 0);
  EXPECT_EQ(data->HandleMessage(CKParticlesEffectFxData::kMsgPlace, nullptr), 0);
  EXPECT_EQ(data->HandleMessage(CKParticlesEffectFxData::kMsgTarget, &none), 0);
  EXPECT_TRUE(node->IsIdle());
  EXPECT_EQ(data->HandleMessage(0x1B05, nullptr), 1) << "not one of its messages";
  // A marker without a rotation (four zero values) places without turning.
  auto* marker = Make<CKMarkerBeacon>();
  marker->m_afPosition[1] = 4.0f;
  CKBase* parameter = marker;
  EXPECT_EQ(data->HandleMessage(CKParticlesEffectFxData::kMsgPlace, &parameter), 0);
  const CKMatrix* m = node->GetEmitterNode()->GetModellingMatrix();
  EXPECT_EQ(m->pos.y, 4.0f);
  EXPECT_EQ(m->right.x, 1.0f);
  // Normalising a rotation of length zero would divide by zero and fill the axes with NaN, so such
  // a marker has to keep the identity axes and pass on only its position.
  EXPECT_FALSE(std::isnan(m->at.z));
}

TEST_F(ParticlesEffectTest, AttachedNodeHangsOnItsTargetAndStopsWithTheTargetsSector) {
  CKParticlesEffectNodeFx* node = Nodes(1)[0];
  auto* sector = Make<CSGSectorRoot>();
  // The target itself has no sector index; it belongs to sector 3 through its parent. Deactivating
  // sector 2 must therefore leave the effect running, and sector 3 must stop it.
  sector->SetSectorIndex(3);
  auto* target = Make<CSGBranch>();
  sector->AddChild(target);
  CKParticlesEffectFxData* data = Data(kParticlesFxAttach | kParticlesFxBoneBit16);
  CKBase* parameter = target;
  EXPECT_EQ(data->HandleMessage(CKParticlesEffectFxData::kMsgTarget, &parameter), 0);
  ASSERT_EQ(data->GetCurrentNode(), node);
  EXPECT_EQ(node->GetEmitterNode()->GetParent(), target);
  EXPECT_EQ(node->GetAttachParent(), target);
  EXPECT_EQ(node->GetEmitterNode()->GetFlags() & kParticlesFromBones, 0u) << "bone bits only on an animated target";
  node->OnOwnerDeactivated(2);
  EXPECT_FALSE(node->IsIdle());
  node->OnOwnerDeactivated(3);
  EXPECT_TRUE(node->IsIdle());
  EXPECT_EQ(node->GetEmitterNode()->GetParent(), m_pSector0);
  // Idle and taken are separate states. The run is over, but the node stays reserved until its
  // data releases it.
  EXPECT_TRUE(node->IsTaken()) << "still held by the data until 0x1B02";
}

TEST_F(ParticlesEffectTest, ScreenSpaceSetsTheGeometryBitsAndHangsUnderTheSecondRoot) {
  CKParticlesEffectNodeFx* node = Nodes(1)[0];
  CParticlesNodeFx* emitter = node->GetEmitterNode();
  auto* geometry = static_cast<CGeometry*>(emitter->GetRenderables());
  // The same emitter serves both rounds, screen first, so the world round also proves that the
  // screen settings are taken back.
  for (bool screen : {true, false}) {
    CKParticlesEffectFxData* data = Data(kParticlesFxTimed);
    data->SetScreenSpace(screen);
    EXPECT_EQ(PlaceAt(data, 0, 0, 0), 0);
    SCOPED_TRACE(screen ? "screen" : "world");
    EXPECT_EQ(geometry->m_u32RenderFlags & 0x20000u, screen ? 0x20000u : 0u);
    // The low six bits are replaced, not just added to: going from 0x2F to 0x31 sets one bit and
    // clears three.
    EXPECT_EQ(geometry->m_u32RenderFlags & 0x3Fu, screen ? 0x31u : 0x2Fu);
    EXPECT_EQ((emitter->GetFlags() & kSGFlagCullDisabled) != 0, screen);
    if (screen) {
      EXPECT_EQ(emitter->GetParent(), m_pScreenRoot);
      // The axis is scaled by height over width, for example 0.75 on a 4:3 viewport. The length is
      // measured because the marker's turn changes the axis direction but not its length.
      const float aspect = 1.0f / m_Viewport.GetWidthOverHeight();
      EXPECT_NEAR(GetVector3Length(CKVector3::From(&emitter->GetModellingMatrix()->right)), aspect, 1e-5f);
    }
    // Only one node is listed, so it has to be stopped before the next round can get it.
    node->Stop();
  }
}

}  // namespace
}  // namespace fxtest
