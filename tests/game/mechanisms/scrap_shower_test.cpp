// The scrap shower: the interval pairs used in turn, the wait while every marker is in use, a
// drop request while scrap falls, the warning's ramps, the predicted point pulled back towards the
// hero, the hit reply and the shake's radius.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/objects/class_registry.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/random.h"
#include "game/common/game_utils.h"
#include "game/common/hit_request.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/mechanism_classes.h"
#include "game/mechanisms/scrap_shower.h"
#include "render/sg_hierarchy.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/collision_world.h"
#include "tests/support/kwn_writer.h"

namespace {

// Steps a scrap shower hook by hand against a test clock and reads its public fields after each
// step. The fixture wires the shower to a scene node and to a component with a single marker, so a
// drop that fails to give its marker back blocks the next one. A drop request sets a flag, a later
// update takes the marker and starts the fall, and the landing frees the marker and draws the next
// pause. The last test leaves this path and loads the shower and its component from handmade
// records.
struct ScrapShowerTest : herotest::HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    m_pNode = std::make_unique<CSGBranch>();
    m_Component.m_Markers = {{nullptr, 1}};
    m_Shower.m_pNode = m_pNode.get();
    m_Shower.m_pComponent = &m_Component;
    // Minimum and maximum are equal in each pair, so a random draw between them has one possible
    // result and the pauses can be compared exactly.
    m_Shower.m_IntervalMin = {1.0f, 2.0f, 3.0f};
    m_Shower.m_IntervalMax = {1.0f, 2.0f, 3.0f};
    m_Shower.m_fHeight = 2.0f;
    m_Shower.m_fFallSpeed = 10.0f;  // 0.2 s of fall
    m_Shower.m_fWarningTime = 0.5f;
    m_Shower.m_fMarkerScaleStart = 1.0f;
    m_Shower.m_fMarkerScaleEnd = 3.0f;
    m_Shower.OnStart();
  }
  void TearDown() override {
    // Tests put a stack-local game manager in this slot. Clearing it here also covers a test that
    // stops early at a failed ASSERT.
    g_pYellowPages->m_pGameManager = nullptr;
    // The shower holds a plain pointer to the node, so it is cleared before the node is freed.
    m_Shower.m_pNode = nullptr;
    m_pNode.reset();
    HeroFixture::TearDown();
  }
  // Time moves on before the update, so the first frame of a test runs at 0.05 s, not at 0.
  void Frame(float dt = 0.05f) {
    m_fTime += dt;
    m_Clock.At(m_fTime, dt);
    m_Shower.Update(&m_Clock);
  }
  // Frames until the scrap lands; the number of frames.
  int RunToLanding() {
    // Watches the landing counter, not IsFalling, so frames before the fall starts count too. A
    // landing after n frames returns n. If nothing lands in 200 frames the last test of the
    // condition still increments, so the result is 201 and the callers' EXPECT_LT(..., 200) fails.
    const std::uint32_t before = m_Shower.m_u32Landings;
    int frames = 0;
    while (m_Shower.m_u32Landings == before && frames++ < 200) Frame();
    return frames;
  }

  std::unique_ptr<CSGBranch> m_pNode;
  CKScrapShowerCpnt m_Component;
  CKHkScrapShower m_Shower;
  herotest::TestClock m_Clock;
  float m_fTime = 0.0f;
};

TEST(ScrapShowerRegistration, TheShowerAndItsComponentAreRegistered) {
  RegisterMechanismClasses();
  struct Row {
    std::uint32_t family, classId;
    std::vector<TypeId> kinds;
  } rows[] = {{kFamilyHook, 73, {4674, 3458, 2}}, {kFamilyComponent, 23, {1478, 2566, 6, 12}}};
  for (const Row& r : rows) {
    // The registry made the object, so it is also the registry that destroys it below.
    CKBase* object = GetClassRegistry()->Create(r.family, r.classId);
    ASSERT_NE(object, nullptr);
    for (TypeId kind : r.kinds) EXPECT_TRUE(object->IsKindOf(kind)) << kind;
    EXPECT_EQ(object->GetClassId(), r.classId);
    GetClassRegistry()->Destroy(object);
  }
}

TEST_F(ScrapShowerTest, ThePausesComeFromTheIntervalPairsInTurnAndEnableStartsAgainAtPairZero) {
  EXPECT_EQ(m_Shower.HandleMessage(CKHkScrapShower::kMsgEnable, nullptr), 0);
  EXPECT_EQ(m_Shower.m_fPause, 1.0f) << "pair 0, set by the message";
  // Enable draws from pair 0 without moving the index on, so the first landing draws pair 0 again
  // and then sets the index to 1. The third landing draws 3.0 from pair 2 and wraps the index to
  // 0, and the fourth is back at 1.0.
  const float expected[] = {1.0f, 2.0f, 3.0f, 1.0f};
  const std::uint8_t next[] = {1, 2, 0, 1};
  for (int i = 0; i < 4; ++i) {
    // The request skips the pause, so the loop does not have to wait out up to 3 s between
    // landings.
    EXPECT_EQ(m_Shower.HandleMessage(CKHkScrapShower::kMsgDropNow, nullptr), 0);
    EXPECT_LT(RunToLanding(), 200);
    EXPECT_EQ(m_Shower.m_fPause, expected[i]) << "landing " << i;
    EXPECT_EQ(m_Shower.m_u8IntervalIndex, next[i]);
    EXPECT_EQ(m_Shower.m_i32Marker, -1);
    EXPECT_EQ(m_Component.m_Markers[0].m_u32Free, 1u) << "the marker is given back";
  }
  // The index stands at 1 here, so carrying on would draw 2.0. A pause of 1.0 with index 0 shows
  // the fresh start.
  m_Shower.HandleMessage(CKHkScrapShower::kMsgEnable, nullptr);
  EXPECT_EQ(m_Shower.m_u8IntervalIndex, 0);
  EXPECT_EQ(m_Shower.m_fPause, 1.0f);
}

TEST_F(ScrapShowerTest, WithEveryMarkerInUseNoDropStartsUntilOneIsFreed) {
  m_Shower.HandleMessage(CKHkScrapShower::kMsgEnable, nullptr);
  // The component's one marker is taken by hand, as if another drop held it.
  m_Component.m_Markers[0].m_u32Free = 0;
  m_Shower.HandleMessage(CKHkScrapShower::kMsgDropNow, nullptr);
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_FALSE(m_Shower.IsFalling());
  EXPECT_NE(m_Shower.m_u32Flags & CKHkScrapShower::kFlagDropNow, 0u) << "the request waits";
  m_Component.m_Markers[0].m_u32Free = 1;
  // One frame is enough, because the waiting request is still flagged and is consumed when the
  // drop starts.
  Frame();
  EXPECT_TRUE(m_Shower.IsFalling());
  EXPECT_EQ(m_Shower.m_i32Marker, 0);
  EXPECT_EQ(m_Shower.m_u32Flags & CKHkScrapShower::kFlagDropNow, 0u);
}

TEST_F(ScrapShowerTest, ADropRequestWhileScrapFallsIsIgnoredAndTheWarningRampsUp) {
  m_Shower.HandleMessage(CKHkScrapShower::kMsgEnable, nullptr);
  m_Shower.HandleMessage(CKHkScrapShower::kMsgDropNow, nullptr);
  Frame();
  ASSERT_TRUE(m_Shower.IsFalling());
  EXPECT_EQ(m_Shower.m_fMarkerScale, 1.0f);
  // An arbitrary value that no interval pair holds, so a request that touched the pause would
  // show.
  m_Shower.m_fPause = 0.5f;
  EXPECT_EQ(m_Shower.HandleMessage(CKHkScrapShower::kMsgDropNow, nullptr), 0);
  EXPECT_EQ(m_Shower.m_fPause, 0.5f);
  EXPECT_EQ(m_Shower.m_u32Flags & CKHkScrapShower::kFlagDropNow, 0u);
  Frame();  // 0.05 s of the 0.5 s warning
  // The scale runs from 1 to 3 over the warning: 1 + 2 * 0.05 / 0.5 = 1.2. Four more frames make
  // 0.25 s, half the warning, hence 2.0 below.
  EXPECT_FLOAT_EQ(m_Shower.m_fMarkerScale, 1.2f);
  for (int i = 0; i < 4; ++i) Frame();
  EXPECT_FLOAT_EQ(m_Shower.m_fMarkerScale, 2.0f);
  EXPECT_LT(RunToLanding(), 200);
  // Subtracting 0.05 leaves out the frame that started the drop, and the tolerance is about one
  // frame. The 0.2 s fall lies inside the 0.5 s warning; added after it, the landing would come at
  // 0.7 s.
  EXPECT_NEAR(m_fTime - 0.05f, 0.5f, 0.051f) << "lands when the warning is over: the fall ends with it";
}

TEST_F(ScrapShowerTest, WithoutIntervalPairsOrWarningTheShowerStillRuns) {
  // Empty lists, a zero warning and a zero speed are the values that would otherwise be indexed or
  // divided by.
  m_Shower.m_IntervalMin.clear();
  m_Shower.m_IntervalMax.clear();
  m_Shower.m_fWarningTime = 0.0f;
  m_Shower.m_fFallSpeed = 0.0f;
  m_Shower.HandleMessage(CKHkScrapShower::kMsgEnable, nullptr);
  EXPECT_EQ(m_Shower.m_fPause, 0.0f);
  m_Shower.HandleMessage(CKHkScrapShower::kMsgDropNow, nullptr);
  Frame();
  ASSERT_TRUE(m_Shower.IsFalling());
  Frame();
  EXPECT_FALSE(m_Shower.IsFalling()) << "no fall speed: the scrap drops at once";
  EXPECT_EQ(m_Shower.m_fMarkerScale, 3.0f) << "no warning time: the end values";
  EXPECT_EQ(m_Shower.m_fPause, 0.0f);
  EXPECT_EQ(m_Shower.m_u8IntervalIndex, 0);
}

TEST_F(ScrapShowerTest, APredictedPointWithoutGroundIsPulledBackByQuarterSteps) {
  collision_world::FlatCollisionGround ground(0.0f, 8.0f);
  MakeTeam(0, 1, {true});
  StartAll();
  CKZqGameManager game;
  game.m_apGroups[1] = m_pTeam;
  g_pYellowPages->m_pGameManager = &game;
  CKHkZqHero& hero = *m_Heroes[0];
  // A chance above 100 percent takes the prediction branch whatever the random draw gives.
  m_Shower.m_fPredictPercent = 101.0f;
  // With a warning of one second, the hero's speed equals the distance predicted ahead, so each
  // case sets its displacement as the speed.
  m_Shower.m_fWarningTime = 1.0f;
  m_Shower.OnStart();
  struct Case {
    float displacement;
    bool found;
    float x;
  } cases[] = {{6.0f, true, 6.0f}, {12.0f, true, 6.0f}, {20.0f, true, 5.0f}, {40.0f, false, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.displacement);
    hero.m_position = CKVector3{0.0f, 0.0f, 0.0f};
    hero.m_facing = CKVector3{1.0f, 0.0f, 0.0f};
    hero.m_speed = c.displacement;
    // Starting at -3 makes a failed choice visible, since the node must then stay where it was.
    game::PlaceNode(m_pNode.get(), CKVector3{-3.0f, 0.0f, 0.0f});
    ASSERT_EQ(CKHkScrapShower::FirstLeader(), &hero);
    EXPECT_EQ(m_Shower.ChooseDropPoint(), c.found);
    EXPECT_FLOAT_EQ(m_Shower.NodePosition().x, c.found ? c.x : -3.0f);
  }
  // Without a leading hero no point is chosen.
  game.m_apGroups[1] = nullptr;
  EXPECT_FALSE(m_Shower.ChooseDropPoint());
  // Cleared before the local game manager goes out of scope; TearDown would run after that.
  g_pYellowPages->m_pGameManager = nullptr;
}

TEST_F(ScrapShowerTest, TheHitReplyAndTheShakeRadius) {
  m_Shower.m_vImpulse = CKVector3{1.0f, 2.0f, 3.0f};
  m_Shower.m_u8Damage = 2;
  game::PlaceNode(m_pNode.get(), CKVector3{4.0f, 0.0f, 5.0f});
  CKHitRequest request;
  EXPECT_EQ(m_Shower.HandleMessage(CKHitRequest::kMessage, &request), 0);
  EXPECT_EQ(request.m_vImpulse.z, 3.0f);
  EXPECT_EQ(request.m_vSourcePosition.x, 4.0f);
  EXPECT_EQ(request.m_u8Damage, 0) << "no leading hero";
  EXPECT_EQ(m_Shower.HandleMessage(CKHkScrapShower::kMsgIgnored, nullptr), 0);

  m_Component.m_fShakeRadius = 2.0f;
  m_Component.m_fShakeChance = 101.0f;
  // The argument is compared as a squared distance: radius 2 gives 4, so 4.5 is outside and 3.5
  // inside.
  m_Component.OnLanded(4.5f);
  EXPECT_EQ(m_Component.m_u32Shakes, 0u) << "outside the radius";
  m_Component.OnLanded(3.5f);
  EXPECT_EQ(m_Component.m_u32Shakes, 1u);
  m_Component.m_fShakeChance = 0.0f;
  m_Component.OnLanded(0.0f);
  EXPECT_EQ(m_Component.m_u32Shakes, 1u) << "no chance";
}

TEST_F(ScrapShowerTest, TheRecordsLoadAndAShortOneFails) {
  kwn::KwnBytes b;
  b.Append(kwn::HookRecord({CKHkScrapShower::kFlagFixedArea, 0, kKwnNullRef}, kKwnNullRef, kKwnNullRef, kKwnNullRef));
  // The byte 2 is the number of interval pairs, so four floats follow it. The nine floats of the
  // loop below run from 0.5 to 8.5, which makes the last one, the end pitch, easy to recognise.
  b.U32(0).U32(0).U32(0).F32(6.0f).F32(12.0f).U8(2).F32(1.0f).F32(2.0f).F32(3.0f).F32(4.0f);
  for (int i = 0; i < 9; ++i) b.F32(0.5f + static_cast<float>(i));
  b.U8(1).F32(1.0f).F32(2.0f).F32(3.0f).NullRef().NullRef().F32(1.0f).F32(0.0f).F32(2.0f).F32(3.0f).F32(4.0f);
  b.U32(0).U32(0).NullRef().U8(0).U8(1).U8(0).F32(0).F32(0).F32(0);
  const kwn::Bytes bytes = b.Take();
  CKHkScrapShower loaded;
  ASSERT_EQ(LoadFrom(loaded, bytes), 1);
  EXPECT_EQ(loaded.m_IntervalMax.size(), 2u);
  EXPECT_EQ(loaded.m_IntervalMax[1], 4.0f);
  EXPECT_EQ(loaded.m_fPitchEnd, 8.5f);
  EXPECT_EQ(loaded.m_afAreaRadius[1], 4.0f);
  EXPECT_EQ(loaded.m_u8OnEnabled, 1);
  CKHkScrapShower cut;
  // Five bytes less cuts into the last two floats, and the load must report failure.
  EXPECT_EQ(LoadFrom(cut, kwn::Bytes(bytes.begin(), bytes.end() - 5)), 0);

  kwn::KwnBytes c;
  c.NullRef().U8(2).NullRef().NullRef().NullRef().F32(50.0f).F32(3.0f).NullRef();
  CKScrapShowerCpnt component;
  ASSERT_EQ(LoadFrom(component, c.Take()), 1);
  EXPECT_EQ(component.m_Markers.size(), 2u);
  EXPECT_EQ(component.m_fShakeRadius, 3.0f);
  kwn::KwnBytes d;
  // The record claims 200 markers but carries a single reference after the count.
  d.NullRef().U8(200).NullRef();
  CKScrapShowerCpnt refused;
  EXPECT_EQ(LoadFrom(refused, d.Take()), 0) << "more markers than the record holds";
}

}  // namespace
