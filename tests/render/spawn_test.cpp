// Spawn pools and spawn nodes: slot and instance hand-out, shake evaluation
// once per frame, movers, the records, and a spawn node's distance fade and
// activation by a mover walking into its box.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "gfx/core/frame.h"
#include "game/enemies/quake_cpnt.h"
#include "render/material.h"
#include "render/renderer.h"
#include "render/spawn_node.h"
#include "render/spawn_pool.h"
#include "tests/render/scene_fixture.h"
#include "tests/support/quake_sway.h"

namespace {

using sgtest::ListRefs;
using sgtest::TestGeometry;

// Fixes the step and mode of the base clock by hand, so a test decides how many seconds each
// evaluation adds and no real time is involved.
class StepClock : public CKClock {
 public:
  void Set(float step, std::uint32_t mode = kClockRunning) {
    // Every step of the clock gets the same value, so it does not matter which of them the code
    // under test reads. The mode goes back to running unless the call names another.
    for (float& s : m_afStep) s = step;
    m_u32Mode = mode;
  }
};

// Builds spawn scenes in layers: Updater makes one shake, ShakePool puts one in each slot, Pool
// adds the fade range for sector 0, and Node places a renderable linked to entry 0 of that pool.
class SpawnTest : public sgtest::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    // A looping start picks a random phase; with a fixed seed that phase is the same on each run.
    SeedRandom(1);
    m_pManager = Make<CSpawnManager>();
    m_pRenderer->m_pSpawnManager = m_pManager;
    // The camera node is given no matrix, and the expected fades work out from the origin, so a
    // node's x is also its distance from the camera.
    m_Viewport.m_pCameraNode = new CSGMovable();
    m_Clock.Set(0.0f);
  }
  void TearDown() override {
    // The renderer lets go of the manager before the base class takes the scene down.
    m_pRenderer->m_pSpawnManager = nullptr;
    SceneTest::TearDown();
  }

  CKQuakeCpntUpdater* Updater(float duration = 1.0f) {
    auto* updater = Make<CKQuakeCpntUpdater>();
    // With the default duration a shake ends once its elapsed time passes 1 second, and the step
    // sizes in the tests are chosen around that number.
    playcore_test::MakeSway(updater, Make<CKQuakeCpnt>(), Make<CKSinCurve2DCpnt>(), duration, 10.0f, 2.0f);
    return updater;
  }
  CKSpawnPoolParams* ShakePool(std::uint32_t flags, std::uint32_t slots) {
    auto* pool = Make<CKSpawnPoolParams>();
    std::vector<CKQuakeCpntUpdater*> updaters;
    // Each slot has an updater of its own, so stepping one slot leaves the elapsed time of the
    // others alone. With zero slots the pool is given an empty list, which SetUpdaters has to
    // accept as well.
    for (std::uint32_t i = 0; i < slots; ++i) updaters.push_back(Updater());
    EXPECT_TRUE(pool->SetUpdaters(updaters.data(), slots));
    pool->SetFlags(flags);
    return pool;
  }
  // A pool whose sector 0 has the shake pool and the fade range.
  CKSpawnPool* Pool(CKSpawnPoolParams* shakes, float fadeStart, float cull) {
    auto* fade = Make<CSpawnPoolRenderParam>();
    // Both limits are squared distances: 100 and 400 describe a fade from 10 to 20 units.
    fade->Set(fadeStart, cull);
    auto* pool = Make<CKSpawnPool>();
    EXPECT_TRUE(pool->SetSector(0, shakes, fade));
    return pool;
  }
  // A spawn node at x with one test renderable, linked to the pool's entry 0.
  CSpawnNode* Node(CKSpawnPool* pool, float x, TestGeometry** outGeometry = nullptr) {
    auto* node = Make<CSpawnNode>();
    auto* geometry = Make<TestGeometry>();
    geometry->SetName("grass");
    node->SetRenderables(geometry);
    CKMatrix m;
    MatrixSetIdentity(&m);
    const CKVector3 at(x, 0.0f, 0.0f);
    SetMatrixPos(&m, &at);
    node->SetMatrix(&m);
    node->RefreshWorldMatrix(true);
    // The link's fields are filled in by hand here, and SetUp runs only when all of them are in
    // place and the node has its world matrix.
    SpawnNodeLink& link = node->GetLink();
    link.m_pPool = pool;
    link.m_u32EntryIndex = 0;
    const float sphere[4] = {x, 0.0f, 0.0f, 1.0f};
    std::copy(sphere, sphere + 4, link.m_WorldSphere);
    link.m_LocalSphere[3] = 1.0f;
    // The box reaches one unit to each side. For a node at 0 it spans -1 to 1, so a mover at 0.5
    // is inside and one at 5 is outside.
    link.m_ActivationBox.max = CKVector3(x + 1.0f, 1.0f, 1.0f);
    link.m_ActivationBox.min = CKVector3(x - 1.0f, -1.0f, -1.0f);
    link.SetUp(node);
    if (outGeometry) *outGeometry = geometry;
    return node;
  }
  CSGMovable* Mover(float x) {
    auto* mover = Make<CSGMovable>();
    MoveTo(mover, x);
    EXPECT_TRUE(m_pManager->AddMover(mover));
    return mover;
  }
  static void MoveTo(CSGMovable* node, float x) {
    CKMatrix m;
    MatrixSetIdentity(&m);
    const CKVector3 at(x, 0.0f, 0.0f);
    SetMatrixPos(&m, &at);
    node->SetMatrix(&m);
    // The returned matrix is not used; the call is there so that the frame works out its world
    // matrix for the new position now.
    GfxFrameGetWorldMatrix(node->GetFrame());
  }
  // The alpha is the top byte of the colour: 0x94FFFFFF gives 0x94, which is 148.
  static std::uint32_t Alpha(const CGeometry* geometry) { return geometry->GetColour() >> 24; }

  CSpawnManager* m_pManager = nullptr;
  StepClock m_Clock;
};

// ---- shake pools -------------------------------------------------------------------------------

TEST_F(SpawnTest, ShakeSlotsAreHandedOutByTheSharedAndLoopingFlags) {
  struct Case {
    std::uint32_t flags;
    bool startFirst;
    std::vector<std::uint32_t> expected;
  };
  // Four requests meet three slots, so a rotating pool answers 0, 1, 2 and wraps to 0. A shared
  // pool answers 0 each time when it loops or has been started; a shared one that was not started
  // still rotates.
  const Case cases[] = {
      {kShakeEnabled, false, {0, 1, 2, 0}},
      {kShakeEnabled | kShakeLooping | kShakeShared, false, {0, 0, 0, 0}},
      // The start of a shared pool shrinks the active count to one slot.
      {kShakeEnabled | kShakeShared, true, {0, 0, 0, 0}},
      {kShakeEnabled | kShakeShared, false, {0, 1, 2, 0}},
  };
  for (const Case& c : cases) {
    CKSpawnPoolParams* pool = ShakePool(c.flags, 3);
    // Start takes a slot number; -1 names no single slot and addresses the pool as a whole.
    if (c.startFirst) pool->Start(-1);
    std::vector<std::uint32_t> got;
    for (std::size_t i = 0; i < c.expected.size(); ++i) got.push_back(pool->AcquireSlot());
    EXPECT_EQ(got, c.expected) << "flags " << c.flags;
  }
}

TEST_F(SpawnTest, ALoopingStartBeginsAtARandomPhaseAndALoopRestartsWhenItEnds) {
  CKSpawnPoolParams* pool = ShakePool(kShakeEnabled | kShakeLooping, 2);
  // Only slot 1 is started, so slot 0 shows that a start by number does not touch its neighbours.
  pool->Start(1);
  const auto* updater = pool->GetSlot(1)->m_pUpdater;
  EXPECT_TRUE(updater->IsPlaying());
  EXPECT_GT(updater->GetElapsed(), 0.0f) << "a looping start is advanced to a random phase";
  EXPECT_FALSE(pool->IsSlotPlaying(0));

  // A step of 1.5 is longer than the whole 1 second shake, so the end is passed whatever random
  // phase the start chose.
  m_Clock.Set(1.5f);
  const CKVector3 none(0.0f, 0.0f, 0.0f);
  ASSERT_NE(pool->GetMatrix(1, &none, true, &m_Clock), nullptr);
  EXPECT_TRUE(pool->IsSlotPlaying(1)) << "the shake stopped during the step and loops";
  EXPECT_EQ(pool->GetMatrix(5, &none, true, &m_Clock), nullptr);
}

TEST_F(SpawnTest, ASlotIsEvaluatedOncePerFrameAndNotWhileTheClockStands) {
  CKSpawnPoolParams* pool = ShakePool(kShakeEnabled, 1);
  pool->Start(0);
  const CKVector3 none(0.0f, 0.0f, 0.0f);
  m_Clock.Set(0.1f);
  pool->GetMatrix(0, &none, false, &m_Clock);
  // The frame stamp has not moved since the first call, so the slot keeps its result. Evaluated
  // again, the elapsed time would be 0.2.
  pool->GetMatrix(0, &none, false, &m_Clock);
  EXPECT_FLOAT_EQ(pool->GetSlot(0)->m_pUpdater->GetElapsed(), 0.1f) << "a second node in the frame shares the result";

  // A new stamp is needed here: with the old one the slot would be skipped for having been
  // evaluated already, and the paused clock would not be what is tested.
  AdvanceRenderFrameStamp();
  m_Clock.Set(0.1f, kClockPaused);
  // This is a copy, not a pointer, because the slot's matrix is rewritten in place by an
  // evaluation.
  const CKMatrix before = *pool->GetSlot(0)->m_pMatrix;
  pool->GetMatrix(0, &none, false, &m_Clock);
  EXPECT_FLOAT_EQ(pool->GetSlot(0)->m_pUpdater->GetElapsed(), 0.1f);
  EXPECT_EQ(0, std::memcmp(&before, pool->GetSlot(0)->m_pMatrix, sizeof(CKMatrix)));
}

// Two slots with equal shakes start together and take the same step, so their matrices can differ
// only by direction. The first direction leans just 0.05 towards x, yet it must give the same axes
// as the pure x direction.
TEST_F(SpawnTest, ANearlyVerticalDirectionOrientsTheShakeAlongX) {
  CKSpawnPoolParams* pool = ShakePool(kShakeEnabled, 2);
  pool->Start(-1);
  m_Clock.Set(0.1f);
  const CKVector3 vertical(0.05f, 1.0f, 0.0f);
  const CKVector3 alongX(1.0f, 0.0f, 0.0f);
  const CKMatrix a = *pool->GetMatrix(0, &vertical, true, &m_Clock);
  const CKMatrix b = *pool->GetMatrix(1, &alongX, true, &m_Clock);
  // The index walks the x, y and z of each axis, which lie one after the other in the matrix.
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR((&a.right.x)[i], (&b.right.x)[i], 1e-5f);
    EXPECT_NEAR((&a.up.x)[i], (&b.up.x)[i], 1e-5f);
  }
}

TEST_F(SpawnTest, SectorRestartStartsLoopingPoolsAndTheLevelResetStopsEverySlot) {
  CKSpawnPoolParams* looping = ShakePool(kShakeEnabled | kShakeLooping, 2);
  CKSpawnPoolParams* plain = ShakePool(kShakeEnabled, 1);
  CKSpawnPool* a = Pool(looping, 1.0f, 2.0f);
  CKSpawnPool* b = Pool(plain, 1.0f, 2.0f);
  // The list holds an empty entry on purpose: SetPools accepts it, and the sector start and the
  // reset have to step over it.
  CKSpawnPool* pools[] = {a, b, nullptr};
  ASSERT_TRUE(m_pManager->SetPools(pools, 3));

  m_pManager->OnSectorLoaded(3);  // beyond the per-sector arrays: nothing
  EXPECT_FALSE(looping->IsSlotPlaying(0));
  m_pManager->OnSectorLoaded(0);
  EXPECT_TRUE(looping->IsSlotPlaying(0));
  EXPECT_TRUE(looping->IsSlotPlaying(1));
  EXPECT_FALSE(plain->IsSlotPlaying(0));

  m_Clock.Set(0.1f);
  const CKVector3 none(0.0f, 0.0f, 0.0f);
  // One step puts a shake into the slot's matrix, so the reset has something to undo.
  looping->GetMatrix(0, &none, false, &m_Clock);
  m_pManager->ResetShakes();
  EXPECT_FALSE(looping->IsSlotPlaying(0));
  // Position 0 and a right axis of 1 are the identity's values: the reset clears the matrix as
  // well as stopping the slot.
  EXPECT_FLOAT_EQ(looping->GetSlot(0)->m_pMatrix->pos.x, 0.0f);
  EXPECT_FLOAT_EQ(looping->GetSlot(0)->m_pMatrix->right.x, 1.0f);
}

// ---- instances ---------------------------------------------------------------------------------

TEST_F(SpawnTest, InstancesAreHandedOutRoundRobinAndAnEmptyPoolAnswersNone) {
  CKSpawnPool* pool = Pool(ShakePool(0, 0), 1.0f, 2.0f);
  EXPECT_EQ(pool->AcquireInstance(nullptr), -1);
  SpawnInstance instances[3];
  // The instances are given a time so that they are not plain zeroed entries when the pool takes
  // them over.
  for (int i = 0; i < 3; ++i) instances[i].m_fTime = 0.5f;
  ASSERT_TRUE(pool->SetInstances(instances, 3));
  std::vector<std::int32_t> got;
  for (int i = 0; i < 4; ++i) got.push_back(pool->AcquireInstance(nullptr));
  EXPECT_EQ(got, (std::vector<std::int32_t>{0, 1, 2, 0}));
  // Index 7 is beyond the three instances, and the call has to leave without using its null
  // arguments.
  pool->UpdateInstance(nullptr, nullptr, &m_Clock, 7, nullptr, nullptr);  // ignored
}

// ---- movers ------------------------------------------------------------------------------------

TEST_F(SpawnTest, MoverDirectionsStartAtZeroAndFollowTheMotion) {
  CSGMovable* walker = Mover(0.0f);
  CSGMovable* stander = Mover(5.0f);
  // The walker has moved 3 units before the first update, and its direction must still come out as
  // zero.
  MoveTo(walker, 3.0f);
  m_pManager->Update(nullptr, &m_Clock, nullptr, 0, 0.0f);
  EXPECT_FLOAT_EQ(m_pManager->GetMover(0)->m_vDirection.x, 0.0f) << "first update after loading";
  // From 3 to 5 is a move of 2 units, yet the expected x is 1: the direction has unit length and
  // does not carry the speed.
  MoveTo(walker, 5.0f);
  m_pManager->Update(nullptr, &m_Clock, nullptr, 0, 0.0f);
  EXPECT_NEAR(m_pManager->GetMover(0)->m_vDirection.x, 1.0f, 1e-3f);
  // A mover that stands still has no length to divide by, and its direction stays zero.
  EXPECT_FLOAT_EQ(m_pManager->GetMover(1)->m_vDirection.x, 0.0f);
  EXPECT_FLOAT_EQ(m_pManager->GetMover(1)->m_vDirection.y, 0.0f);
  (void)stander;
}

// ---- records -----------------------------------------------------------------------------------

TEST_F(SpawnTest, RecordsAreReadWithTheirCountsAndReferenceKindsChecked) {
  ListRefs refs;
  CKQuakeCpntUpdater* updater = Updater();
  const KwnObjectRef updaterRef = refs.Name(updater);
  const KwnObjectRef wrongRef = refs.Name(Make<CSGMovable>());

  auto* shakes = Make<CKSpawnPoolParams>();
  kwn::KwnBytes good;
  // The record is a reference, the flags, the slot count and then one updater reference for each
  // slot. The second one names a movable, which costs that slot its updater but does not fail the
  // load.
  good.NullRef().U32(kShakeEnabled | kShakeLooping).U32(2).Ref(updaterRef).Ref(wrongRef);
  ASSERT_EQ(sgtest::LoadRecord(shakes, good.Take(), &refs), 1);
  ASSERT_EQ(shakes->GetSlotCount(), 2u);
  EXPECT_EQ(shakes->GetActiveCount(), 2u);
  EXPECT_EQ(shakes->GetSlot(0)->m_pUpdater, updater);
  EXPECT_EQ(shakes->GetSlot(1)->m_pUpdater, nullptr) << "a reference of another kind is refused";
  // No frame has evaluated the slot yet, so its first evaluation cannot be mistaken for a repeat.
  EXPECT_EQ(shakes->GetSlot(0)->m_u16Stamp, kSpawnStampNone);
  EXPECT_FLOAT_EQ(shakes->GetSlot(1)->m_pMatrix->up.y, 1.0f);

  // Each row ends too early or announces more elements than the bytes left can hold, and its load
  // must answer 0.
  struct Bad {
    const char* what;
    kwn::Bytes record;
    CKObject* object;
  };
  std::vector<Bad> bad;
  bad.push_back({"shake count beyond the stream", kwn::KwnBytes().NullRef().U32(0).U32(1000).Take(),
                 Make<CKSpawnPoolParams>()});
  bad.push_back({"fade range cut short", kwn::KwnBytes().F32(1.0f).Take(), Make<CSpawnPoolRenderParam>()});
  bad.push_back({"pool sector count beyond the stream", kwn::KwnBytes().U32(70000).Take(), Make<CKSpawnPool>()});
  bad.push_back({"pool instance count beyond the stream",
                 kwn::KwnBytes().U32(0).U32(0).U32(0).NullRef().U32(5).I32(0).Take(), Make<CKSpawnPool>()});
  bad.push_back({"manager mover count beyond the stream",
                 kwn::KwnBytes().NullRef().NullRef().U32(0).U32(0).U32(0).U32(0).U32(9).Take(),
                 Make<CSpawnManager>()});
  for (Bad& b : bad) EXPECT_EQ(sgtest::LoadRecord(b.object, b.record, &refs), 0) << b.what;
}

// The factor is 1 / (400 - 100) for a real band. With equal limits the same division would be by
// zero, so the factor is set to 0.
TEST_F(SpawnTest, FadeRangeInverseRangeWithoutAFadeBandIsZero) {
  auto* fade = Make<CSpawnPoolRenderParam>();
  fade->Set(100.0f, 400.0f);
  EXPECT_FLOAT_EQ(fade->m_fInverseRange, 1.0f / 300.0f);
  fade->Set(100.0f, 100.0f);
  EXPECT_FLOAT_EQ(fade->m_fInverseRange, 0.0f);
}

// ---- spawn nodes -------------------------------------------------------------------------------

TEST_F(SpawnTest, NodesFadeWithTheSquaredCameraDistance) {
  // Fade start 10 (squared 100), maximum 20 (squared 400): factor 1/300.
  struct Case {
    float x;
    bool visible;
    std::uint32_t alpha;
  };
  // At 15 the squared distance is 225 and the alpha is (400 - 225) / 300 * 255 = 148.75, cut to
  // 148. At 20 the node still counts as visible with alpha 0. At 25 it is refused before its alpha
  // is touched, so 255 remains.
  const Case cases[] = {{5.0f, true, 255}, {15.0f, true, 148}, {20.0f, true, 0}, {25.0f, false, 255}};
  for (const Case& c : cases) {
    TestGeometry* geometry = nullptr;
    CSpawnNode* node = Node(Pool(ShakePool(0, 1), 100.0f, 400.0f), c.x, &geometry);
    EXPECT_EQ(node->GetLink().CheckVisibility(node, &m_Clock), c.visible) << "at " << c.x;
    EXPECT_EQ(Alpha(geometry), c.alpha) << "at " << c.x;
    // The translucent flag has to go along with the alpha: set as soon as it drops below 255,
    // clear otherwise.
    EXPECT_EQ((geometry->m_u32RenderFlags & kGeometryTranslucent) != 0, c.alpha < 255) << "at " << c.x;
  }
}

TEST_F(SpawnTest, NeverFadeAndBlendedRenderablesKeepTheirAlpha) {
  TestGeometry* first = nullptr;
  CSpawnNode* node = Node(Pool(ShakePool(0, 1), 100.0f, 400.0f), 15.0f, &first);
  auto* blended = Make<TestGeometry>();
  auto* material = Make<CMaterial>();
  ListRefs refs;
  // Without a geometry the record fails after its flags: the kind is all this test needs.
  sgtest::LoadRecord(material, kwn::KwnBytes().NullRef().U32(2u << kMaterialKindShift).F32(0.0f).Take(), &refs);
  ASSERT_EQ(material->GetKind(), 2u);
  blended->m_pMaterial = material;
  blended->m_u32RenderFlags |= kGeometryForcedBlend;
  // The second renderable hangs on the first, so one visibility check reaches both and must treat
  // each by its own flags and material.
  first->m_pExtraRef = blended;
  EXPECT_TRUE(node->GetLink().CheckVisibility(node, &m_Clock));
  EXPECT_EQ(Alpha(first), 148u);
  EXPECT_EQ(Alpha(blended), 255u) << "a blended renderable with forced blending stays opaque";

  TestGeometry* lone = nullptr;
  CSpawnNode* far = Node(Pool(ShakePool(0, 1), 100.0f, 400.0f), 30.0f, &lone);
  // At 30 the squared distance is 900, far beyond 400, so only this flag can keep the node
  // visible.
  lone->m_u32RenderFlags |= kSpawnNeverFade;
  EXPECT_TRUE(far->GetLink().CheckVisibility(far, &m_Clock)) << "never-fade ignores the maximum distance";
  EXPECT_EQ(Alpha(lone), 255u);
}

TEST_F(SpawnTest, NodesWithoutEntryDataOrOutsideTheFrustumAreNotVisible) {
  CSpawnNode* beyond = Node(Pool(ShakePool(0, 1), 100.0f, 400.0f), 0.0f);
  // The node stands right at the camera, so neither distance nor fade can hide it; the entry index
  // beyond the pool's data must.
  beyond->GetLink().m_u32EntryIndex = 4;
  EXPECT_FALSE(beyond->GetLink().CheckVisibility(beyond, &m_Clock));

  CSpawnNode* bare = Node(Pool(ShakePool(0, 1), 100.0f, 400.0f), 15.0f);
  bare->SetRenderables(nullptr);
  EXPECT_TRUE(bare->GetLink().CheckVisibility(bare, &m_Clock)) << "nothing to fade";

  m_Viewport.m_pMainCamera = SlabCamera();
  // The fade range is widened so that the squared distance of 900 lies below its start of 1000.
  // Only the frustum is left to refuse the node.
  CSpawnNode* outside = Node(Pool(ShakePool(0, 1), 1000.0f, 4000.0f), 30.0f);
  EXPECT_FALSE(outside->GetLink().CheckVisibility(outside, &m_Clock));

  // The call log is emptied first, so it holds just the updates of the two nodes below.
  sgtest::Seen() = sgtest::Calls();
  CSpawnNode* drawn = Node(Pool(ShakePool(0, 1), 100.0f, 400.0f), 5.0f);
  drawn->Update(nullptr, &m_Clock, nullptr, 0, 0);
  outside->Update(nullptr, &m_Clock, nullptr, 0, 0);
  EXPECT_EQ(sgtest::Seen().m_Updates, std::vector<std::string>{"grass"});
  EXPECT_EQ(drawn->GetFrameStamp(), GetRenderFrameStamp());
  m_Viewport.m_pMainCamera = nullptr;
}

TEST_F(SpawnTest, AnActorEnteringRestartsTheShakeOnceAndLeavingKeepsItPlaying) {
  CKSpawnPoolParams* shakes = ShakePool(kShakeEnabled, 1);
  CSpawnNode* node = Node(Pool(shakes, 100.0f, 400.0f), 0.0f);
  CSGMovable* actor = Mover(5.0f);
  SpawnNodeLink& link = node->GetLink();
  const CKQuakeCpntUpdater* updater = shakes->GetSlot(0)->m_pUpdater;
  // Every call takes a new frame stamp, otherwise the slot would be stepped only once. The manager
  // is not updated, so the mover's direction stays zero until the test writes it.
  auto frame = [&] {
    AdvanceRenderFrameStamp();
    return link.CheckVisibility(node, &m_Clock);
  };

  frame();  // takes its slot
  EXPECT_EQ(link.m_i32AnimIndex, 0);
  EXPECT_FALSE(shakes->IsSlotPlaying(0));

  MoveTo(actor, 0.5f);
  frame();
  EXPECT_TRUE(shakes->IsSlotPlaying(0)) << "the actor entered";
  // Two frames of 0.4 make 0.8. A restart in either of them would leave a smaller elapsed time.
  m_Clock.Set(0.4f);
  frame();
  frame();
  EXPECT_NEAR(updater->GetElapsed(), 0.8f, 1e-5f) << "no restart while the actor stays and the shake plays";

  // 0.8 + 0.3 = 1.1 passes the 1 second duration.
  m_Clock.Set(0.3f);
  frame();  // the shake ends
  EXPECT_FALSE(shakes->IsSlotPlaying(0));
  m_Clock.Set(0.0f);
  frame();
  EXPECT_FALSE(shakes->IsSlotPlaying(0)) << "a standing actor does not restart it";
  // The direction is written by hand: the actor's position is unchanged, so motion alone decides
  // whether the shake starts again.
  m_pManager->GetMover(0)->m_vDirection = CKVector3(0.0f, 0.0f, 1.0f);
  frame();
  EXPECT_TRUE(shakes->IsSlotPlaying(0)) << "restarted once the shake stopped with the actor moving inside";

  // The shake has just restarted and the step is 0, so it is still playing when the actor leaves.
  MoveTo(actor, 5.0f);
  frame();
  EXPECT_EQ(link.m_pActivator, nullptr);
  EXPECT_EQ(link.m_u8KeepPlaying, 1) << "left while the shake plays";
  m_Clock.Set(0.3f);
  frame();
  EXPECT_NE(node->GetModellingMatrix()->right.x, 1.0f) << "the node keeps shaking after the actor left";
}

TEST_F(SpawnTest, ALoopingEntryShakesEveryVisibleNodeWithoutActivators) {
  CKSpawnPoolParams* shakes = ShakePool(kShakeEnabled | kShakeLooping | kShakeShared, 1);
  CKSpawnPool* pool = Pool(shakes, 100.0f, 400.0f);
  // The manager has to know the pool before the sector start, because that start is what sets the
  // looping shake going.
  m_pManager->SetPools(&pool, 1);
  m_pManager->OnSectorLoaded(0);
  CSpawnNode* a = Node(pool, 0.0f);
  CSpawnNode* b = Node(pool, 3.0f);
  m_Clock.Set(0.1f);
  AdvanceRenderFrameStamp();
  a->GetLink().CheckVisibility(a, &m_Clock);
  // Same frame, same slot: the second node reuses the evaluation made for the first.
  b->GetLink().CheckVisibility(b, &m_Clock);
  EXPECT_EQ(a->GetLink().m_i32AnimIndex, 0);
  EXPECT_EQ(b->GetLink().m_i32AnimIndex, 0);
  EXPECT_NE(a->GetModellingMatrix()->right.x, 1.0f);
  // Put in front, the shake turns the node about its own origin. Applied after the node's matrix
  // it would swing the position at x 3 as well.
  EXPECT_FLOAT_EQ(b->GetModellingMatrix()->pos.x, 3.0f) << "the shake is put in front of the node's own matrix";
}

}  // namespace
