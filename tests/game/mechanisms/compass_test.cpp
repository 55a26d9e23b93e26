// The compass two heroes carry: its record, switching on and off (through the game manager
// too), the rider's walk, jump and mount, the needle's heading, the pulse ring's speed, fade
// and ping, and too few heroes.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_zq_hero.h"
#include "game/mechanisms/bird_cage.h"
#include "game/mechanisms/compass.h"
#include "gfx/world/anim.h"
#include "input_logic/bind_request.h"
#include "render/anim_controller.h"
#include "render/hot_spot.h"
#include "render/sg_hierarchy.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/kwn_writer.h"

namespace {

// The step of one frame; the pulse speeds are checked against it, so 9 per second moves the ring's
// scale by 0.45 a frame.
constexpr float kCompassDt = 0.05f;

// A compass whose nearest cage the test sets (none when unset).
class CompassUnderTest : public CKHkZqCompass {
 public:
  // Stands in for the search for a cage. With none set it returns false and leaves out untouched,
  // so the caller must not read it then.
  bool FindTarget(const CKVector3& from, CKVector3* out) override {
    (void)from;
    if (!m_Cage) return false;
    *out = *m_Cage;
    return true;
  }
  std::optional<CKVector3> m_Cage;
};

// Living players: the heroes may take the compass.
struct CompassGame : CKZqGameManager {
  std::int32_t GetPlayerHealth(std::uint8_t teamIndex) override {
    (void)teamIndex;
    return 100;
  }
};

struct CompassTest : herotest::HeroFixture {
  // Held in an optional so that the nodes are made in SetUp, after the base fixture is up, and
  // destroyed at a chosen point of TearDown.
  struct Nodes {
    CSGBranch m_Root, m_Needle, m_Dial, m_Ring, m_Rider, m_Shoulders;
  };
  // Gives one hero a working animation layer: a blender over two key-frame controllers. Element 0
  // serves the carrier, hero 1, and element 1 the rider, hero 2.
  struct Layer {
    CKAnmKeyFrameController m_aSides[2];
    CKBlenderController m_Blender;
  };

  void SetUp() override {
    HeroFixture::SetUp();
    m_Nodes.emplace();
    g_pYellowPages->m_pGameManager = &m_Game;
    g_pYellowPages->m_pSector0Root = &m_Nodes->m_Root;
    // The rider's node is left out here; Team adds it when there is a rider.
    for (CSGBranch* node : {&m_Nodes->m_Needle, &m_Nodes->m_Dial, &m_Nodes->m_Ring, &m_Nodes->m_Shoulders})
      m_Nodes->m_Root.AddChild(node);
    // Durations in seconds, kept short so that a pose ends within a few frames: at 0.05 s a frame,
    // 0.2 s takes about four.
    const float carrier[3] = {0.2f, 0.3f, 0.2f}, rider[2] = {1.0f, 0.2f};
    for (int i = 0; i < 3; ++i) {
      m_aCarrierAnims[i].m_fDuration = carrier[i];
      m_apCarrier[i] = &m_aCarrierAnims[i];
    }
    for (int i = 0; i < 2; ++i) {
      m_aRiderAnims[i].m_fDuration = rider[i];
      m_apRider[i] = &m_aRiderAnims[i];
    }
    m_CarrierSet.SetRow(3, m_apCarrier);
    m_RiderSet.SetRow(2, m_apRider);
  }
  void TearDown() override {
    for (CKHkZqHero* hero : m_Heroes) {
      if (hero->IsAttached()) hero->DetachFromObject();
      // The slot holds the address of m_Spot, a member of this fixture, so it is emptied before
      // the base class takes the heroes down. A hero without that many hot spots is passed over.
      if (hero->m_hotSpots != nullptr && hero->CountHotSpots() > CKHkZqCompass::kCarrierHotSpot)
        hero->m_hotSpots[CKHkZqCompass::kCarrierHotSpot] = nullptr;
      hero->m_pNode = nullptr;
    }
    // The node hangs below the root or below the shoulders, depending on how far the test got, so
    // its present parent is asked.
    if (CSGBranch* parent = m_Nodes->m_Rider.GetParent()) parent->RemoveChild(&m_Nodes->m_Rider);
    m_Game.m_pCompass = nullptr;
    m_Game.m_apGroups[1] = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    g_pYellowPages->m_pSector0Root = nullptr;
    HeroFixture::TearDown();
    // Last, because the heroes and the yellow pages referred to these nodes until the steps above.
    m_Nodes.reset();
  }

  // The team of `count` heroes; with three, hero 1 carries (its hot spot 14 half a unit above
  // the rider, so the rider jumps at once) and hero 2 rides on a node under the root.
  void Team(std::uint8_t count) {
    MakeTeam(0, count, {true, false, false});
    StartAll();
    m_Game.m_apGroups[1] = m_pTeam;
    // A smaller team is still registered with the game manager, but gets no layers, hot spot or
    // rider's node.
    if (count < 3) return;
    for (int h = 1; h < 3; ++h) {
      m_aLayers[h - 1].m_Blender.SetSides(&m_aLayers[h - 1].m_aSides[0], &m_aLayers[h - 1].m_aSides[1]);
      // A failed assertion here leaves just this function, and the test body goes on after the
      // call; the same holds for Make and Mount.
      ASSERT_GT(m_Heroes[h]->m_u8LayerCount, 0);
      m_Heroes[h]->m_animLayers[0].Init(&m_aLayers[h - 1].m_Blender);
    }
    // Checked first because the line that sets the hot spot writes to that index of the hero's
    // array.
    ASSERT_GT(Carrier()->CountHotSpots(), CKHkZqCompass::kCarrierHotSpot);
    m_Spot.m_vLocalPoint = CKVector3{2.0f, 0.5f, 2.0f};
    m_Spot.m_pNode = &m_Nodes->m_Shoulders;
    Carrier()->m_hotSpots[CKHkZqCompass::kCarrierHotSpot] = &m_Spot;
    Rider()->m_pNode = &m_Nodes->m_Rider;
    m_Nodes->m_Root.AddChild(&m_Nodes->m_Rider);
  }
  CKHkZqHero* Carrier() { return m_Heroes[1]; }
  CKHkZqHero* Rider() { return m_Heroes[2]; }

  // Writes the fields in the order in which the compass reads them, so a field added to one side
  // must be added at the same place on the other. The cage group can be swapped to try a reference
  // of the wrong class.
  kwn::Bytes Record(KwnObjectRef cageGroup = kKwnNullRef) {
    kwn::KwnBytes out;
    out.U32(0).U32(0).NullRef();                                   // life: flags, owner, next
    out.NullRef().NullRef().Ref(m_Refs.Name(&m_Nodes->m_Needle));  // hook: next, linked, node
    out.U8(200).U8(100);                                           // alpha near, far
    // Range, needle and dial heights, pulse speeds idle/near/far, pulse start/end scales,
    // fade-in end, fade-out start.
    for (float f : {10.0f, 2.0f, 2.5f, 1.0f, 9.0f, 3.0f, 1.0f, 2.0f, 1.25f, 1.75f}) out.F32(f);
    out.F32(1.0f).F32(4.0f);                   // tilt ramp target speed, acceleration
    out.F32(4.0f).F32(8.0f).F32(8.0f);         // heading maximum speed, deceleration, acceleration
    out.F32(0.0f).F32(7.0f);                   // heading spread, spare
    out.U32(0xFF336699u);                      // colour
    out.Ref(m_Refs.Name(&m_Nodes->m_Dial)).Ref(m_Refs.Name(&m_Nodes->m_Ring)).NullRef();  // sounds
    out.Ref(m_Refs.Name(&m_CarrierSet)).Ref(m_Refs.Name(&m_RiderSet));
    out.Ref(cageGroup).NullRef().NullRef();    // cage group, start and stop effects
    out.U32(0);                                // event list, empty
    out.NullRef();                             // speech launcher
    return out.Take();
  }
  // Brings a compass to the state it has in a running level. OnStart comes last and names the
  // compass to the game manager, so the manager must be in place by then.
  void Make(CompassUnderTest& compass) {
    ASSERT_EQ(LoadFrom(compass, Record()), 1);
    ASSERT_EQ(compass.AfterLoad(kModeLevel), 1);
    // Cleared by hand, as the test has no owner that would switch the compass on.
    compass.m_u32Flags &= ~kLifeOwnerOff;
    compass.OnStart();
  }
  // Just the compass is updated, not the heroes, so whatever a hero does in these frames comes
  // from the compass. Time runs on between calls.
  void Frames(CKHkZqCompass& compass, int count) {
    for (int f = 0; f < count; ++f) {
      m_Clock.At(m_fTime += kCompassDt, kCompassDt);
      compass.Update(&m_Clock);
    }
  }
  // Runs the mount to its end: the carrier's first pose, the jump, the curve's end.
  void Mount(CKHkZqCompass& compass) {
    ASSERT_TRUE(compass.IsMounting());
    // At most 40 frames, 2 s, so a rider that does not jump fails the next check instead of
    // hanging the test.
    for (int f = 0; f < 40 && !(compass.m_u32Flags & CKHkZqCompass::kJumping); ++f) Frames(compass, 1);
    ASSERT_NE(compass.m_u32Flags & CKHkZqCompass::kJumping, 0u) << "the rider jumps";
    Frames(compass, 2);
    ASSERT_TRUE(compass.IsMounting()) << "the curve is not over";
    // The end of the jump is set by hand rather than waited for; the next update finds the curve
    // finished and completes the mount.
    Rider()->m_curveMove.m_fProgress = 1.0f;
    Frames(compass, 1);
    ASSERT_FALSE(compass.IsMounting());
  }

  CompassGame m_Game;
  std::optional<Nodes> m_Nodes;
  Layer m_aLayers[2];
  CSGHotSpot m_Spot;
  GfxAnimation m_aCarrierAnims[3] = {}, m_aRiderAnims[2] = {};
  GfxAnimation* m_apCarrier[3] = {};
  GfxAnimation* m_apRider[2] = {};
  CAnimationDictionary m_CarrierSet, m_RiderSet;
  herotest::TestClock m_Clock;
  float m_fTime = 0.0f;
};

TEST_F(CompassTest, TheRecordReadsEveryFieldAndACutRecordFails) {
  CompassUnderTest compass;
  EXPECT_EQ(compass.m_u32UpdateKey, 0xFFFFFFFFu);
  for (TypeId kind : {4930u, 3458u, 2u, 766u, 1022u, 12u}) EXPECT_TRUE(compass.IsKindOf(kind)) << kind;
  EXPECT_EQ(compass.GetClassId(), 77u);
  // A scene node under the cage group's reference: the record must still load, with that one
  // pointer null.
  CSGBranch notACageGroup;
  ASSERT_EQ(LoadFrom(compass, Record(m_Refs.Name(&notACageGroup))), 1);
  EXPECT_EQ(compass.m_u8AlphaNear, 200);
  EXPECT_EQ(compass.m_u8AlphaFar, 100);
  EXPECT_EQ(compass.m_fRange, 10.0f);
  EXPECT_EQ(compass.m_fFadeOutStart, 1.75f);
  EXPECT_EQ(compass.m_Tilt.m_fTargetSpeed, 1.0f);
  EXPECT_EQ(compass.m_Tilt.m_fAcceleration, 4.0f);
  EXPECT_EQ(compass.m_Heading.m_fMaxSpeed, 4.0f);
  EXPECT_EQ(compass.m_fSpare, 7.0f);
  EXPECT_EQ(compass.m_u32Colour, 0xFF336699u);
  EXPECT_EQ(compass.m_pNode, &m_Nodes->m_Needle);
  EXPECT_EQ(compass.m_pDial, &m_Nodes->m_Dial);
  EXPECT_EQ(compass.m_pRing, &m_Nodes->m_Ring);
  EXPECT_EQ(compass.m_pRiderAnims, &m_RiderSet);
  EXPECT_EQ(compass.m_pCageGroup, nullptr) << "a reference of another class is null";
  kwn::Bytes cut = Record();
  // Two bytes short cuts the end of the last reference, so everything before it is intact and the
  // load must fail all the same.
  cut.resize(cut.size() - 2);
  CompassUnderTest shortened;
  EXPECT_EQ(LoadFrom(shortened, cut), 0);
}

TEST_F(CompassTest, TheGameManagerSwitchesItOnceAndTheHeroesTakeIt) {
  Team(3);
  CompassUnderTest compass;
  Make(compass);
  EXPECT_EQ(m_Game.m_pCompass, &compass) << "named at its start";
  EXPECT_FALSE(compass.IsActive());
  EXPECT_TRUE(m_Nodes->m_Needle.IsFrozen());
  // Bound once while the compass is off and evaluated again after the switch-on, so the request
  // has to follow the live state and not a value taken when it was bound.
  CKBindRequest active(CKHkZqCompass::kConditionActive);
  EXPECT_EQ(compass.BindCondition(&active, 0), 0);
  EXPECT_FALSE(active.Evaluate());

  m_Game.ShowCompass();
  EXPECT_TRUE(compass.IsActive());
  EXPECT_TRUE(m_Game.IsCompassShown());
  EXPECT_TRUE(active.Evaluate());
  // No frame has run yet: switching on attaches both heroes and starts the mount within the call
  // itself.
  EXPECT_TRUE(compass.IsMounting());
  EXPECT_EQ(Carrier()->GetAttachedObject(), &compass);
  EXPECT_EQ(Rider()->GetAttachedObject(), &compass);
  EXPECT_TRUE(Carrier()->IsObjectSteeringHero());
  EXPECT_TRUE(Rider()->IsObjectSteeringHero());
  EXPECT_EQ(Carrier()->GetAppliedAnimation(), &m_aCarrierAnims[0]) << "the carrier waits";

  // A second switch-on changes nothing (the carrier's pose is not played again).
  Frames(compass, 1);
  const float time = Carrier()->GetAnimationTime();
  compass.SetActive(true, false);
  EXPECT_TRUE(compass.IsMounting());
  EXPECT_EQ(Carrier()->GetAnimationTime(), time);
  EXPECT_EQ(compass.m_au32SoundsPlayed[CKHkZqCompass::kSoundOff], 0u);
}

TEST_F(CompassTest, SwitchedOffWhileMountingBothHeroesGoWithoutTheRidersReset) {
  Team(3);
  CompassUnderTest compass;
  Make(compass);
  compass.SetActive(true, false);
  Frames(compass, 2);
  // A marker value: it must survive here, while the same value is reset to -1 when the compass is
  // switched off after the mount.
  Rider()->m_lastEnemyAnim = 3;
  EXPECT_EQ(compass.HandleMessage(CKHkZqCompass::kMsgSwitchOff, nullptr), 0);
  EXPECT_FALSE(compass.IsActive());
  EXPECT_FALSE(compass.IsMounting());
  EXPECT_FALSE(Carrier()->IsAttached());
  EXPECT_FALSE(Rider()->IsAttached());
  EXPECT_EQ(Rider()->m_lastEnemyAnim, 3) << "the rider's carry state is left as it is";
  // The rider had not reached the shoulders, so his node is still where Team put it.
  EXPECT_EQ(m_Nodes->m_Rider.GetParent(), &m_Nodes->m_Root);
  EXPECT_EQ(compass.m_au32SoundsPlayed[CKHkZqCompass::kSoundOff], 1u);
  // 1 marks a message the compass does not handle, against 0 for the switch-off above.
  EXPECT_EQ(compass.HandleMessage(0x941, nullptr), 1);
}

TEST_F(CompassTest, TheRiderJumpsMountsAndIsPutDownWhenSwitchedOff) {
  Team(3);
  CompassUnderTest compass;
  Make(compass);
  compass.SetActive(true, false);
  Mount(compass);
  EXPECT_EQ(m_Nodes->m_Rider.GetParent(), &m_Nodes->m_Shoulders) << "on hot spot 14";
  EXPECT_FALSE(m_Nodes->m_Needle.IsFrozen());
  EXPECT_FALSE(m_Nodes->m_Dial.IsFrozen());
  EXPECT_EQ(compass.m_au32SoundsPlayed[CKHkZqCompass::kSoundMounted], 1u);
  EXPECT_TRUE(Rider()->IsParked());
  EXPECT_EQ(Rider()->GetAppliedAnimation(), &m_aRiderAnims[CKHkZqCompass::kRiderMount]);
  EXPECT_EQ(Carrier()->GetAppliedAnimation(), &m_aCarrierAnims[CKHkZqCompass::kCarrierMounted]);
  // The carrier's last pose ends and frees him; the rider's mount turns into his loop.
  Frames(compass, 8);
  EXPECT_FALSE(Carrier()->IsAttached());
  EXPECT_EQ(Rider()->GetAttachedObject(), &compass);
  EXPECT_EQ(Rider()->GetAppliedAnimation(), &m_aRiderAnims[CKHkZqCompass::kRiderLoop]);
  // The needle stands above the carrier.
  const CKVector3& q = *Carrier()->GetPosition();
  // 2.0 and 2.5 are the needle and dial heights of the record, measured from the carrier's
  // position.
  EXPECT_FLOAT_EQ(m_Nodes->m_Needle.GetModellingMatrix()->pos.y, q.y + 2.0f);
  EXPECT_FLOAT_EQ(m_Nodes->m_Dial.GetModellingMatrix()->pos.y, q.y + 2.5f);

  Rider()->m_lastEnemyAnim = 3;
  // Goes through the game manager, which reaches the compass by the pointer set in OnStart.
  m_Game.HideCompass();
  EXPECT_FALSE(compass.IsActive());
  EXPECT_FALSE(Rider()->IsAttached());
  EXPECT_EQ(m_Nodes->m_Rider.GetParent(), &m_Nodes->m_Root) << "put down under sector 0's root";
  EXPECT_EQ(Rider()->m_lastEnemyAnim, -1) << "the carry is reset once mounted";
  EXPECT_TRUE(m_Nodes->m_Needle.IsFrozen());
  EXPECT_TRUE(m_Nodes->m_Ring.IsFrozen());
}

TEST_F(CompassTest, TheRingPulsesByDistanceAndPingsOnlyAtEachPulsesFirstFrame) {
  Team(3);
  CompassUnderTest compass;
  Make(compass);
  compass.SetActive(true, false);
  Mount(compass);
  const CKVector3 q = *Carrier()->GetPosition();
  // Inside the range the speed runs straight from 9 at distance 0 to 3 at distance 10, so 5 gives
  // 9 - 6 x 0.5 = 6. Past the range it drops to the idle speed of 1.
  struct Case {
    float distance;
    bool near;
    float speed;
  } cases[] = {{10.0f, true, 3.0f},      // exactly at the range: near, at the far speed
               {10.01f, false, 1.0f},    // just beyond: the idle speed
               {0.0f, true, 9.0f},       // on the carrier: the near speed
               {5.0f, true, 6.0f}};
  for (const Case& c : cases) {
    compass.m_Cage = CKVector3{q.x + c.distance, q.y, q.z};
    // Set back to the start so that one frame's growth can be read off; even the fastest step ends
    // at 1.45, short of the pulse's end at 2.
    compass.m_fPulseScale = 1.0f;
    Frames(compass, 1);
    EXPECT_EQ(compass.m_bNear, c.near) << c.distance;
    EXPECT_NEAR(compass.m_fPulseScale, 1.0f + c.speed * kCompassDt, 1e-5f) << c.distance;
    EXPECT_FALSE(m_Nodes->m_Ring.IsFrozen());
  }
  // Pings: at the near speed 9/s a pulse from 1 to 2 lasts three frames of 0.05 s.
  compass.m_Cage = q;
  // From here the scale goes 1.45, 1.90, 2.35 and so passes 2 in the third frame. Nine frames hold
  // three such pulses, and a ping in each frame would count nine.
  compass.m_fPulseScale = 1.0f;
  // The cases above have pinged too, so the difference is what counts.
  const std::uint32_t before = compass.m_au32SoundsPlayed[CKHkZqCompass::kSoundPing];
  Frames(compass, 9);
  EXPECT_EQ(compass.m_au32SoundsPlayed[CKHkZqCompass::kSoundPing] - before, 3u);
  // No cage: the ring hides.
  compass.m_Cage.reset();
  Frames(compass, 1);
  EXPECT_TRUE(m_Nodes->m_Ring.IsFrozen());
  EXPECT_FALSE(compass.m_bFound);
}

TEST_F(CompassTest, TheFadeAndTheSpeedSurviveDegenerateScalesAndRange) {
  CompassUnderTest compass;
  compass.m_fPulseStart = 1.0f;
  compass.m_fPulseEnd = 2.0f;
  // With both fade limits at 1.5 there is no stretch of full strength: 1.25 is halfway up from 1
  // to 1.5, and 1.75 halfway down from 1.5 to 2.
  compass.m_fFadeInEnd = 1.5f;
  compass.m_fFadeOutStart = 1.5f;
  struct Case {
    float scale, fade;
  } fades[] = {{1.0f, 0.0f}, {1.25f, 0.5f}, {1.5f, 1.0f}, {1.75f, 0.5f}};
  for (const Case& c : fades) EXPECT_FLOAT_EQ(compass.PulseFade(c.scale), c.fade) << c.scale;
  // Both ramps now have no width, where a plain division would be by 0. The fade must be 1
  // throughout, also for scales outside the pulse such as 0.5 and 2.5.
  compass.m_fFadeInEnd = compass.m_fPulseStart;
  compass.m_fFadeOutStart = compass.m_fPulseEnd;
  for (float s : {0.5f, 1.0f, 2.0f, 2.5f}) EXPECT_EQ(compass.PulseFade(s), 1.0f) << s;
  compass.m_fPulseSpeedNear = 9.0f;
  compass.m_fPulseSpeedFar = 3.0f;
  compass.m_fRange = 0.0f;
  // Distance and range are both 0, so their quotient would be undefined; the near speed is
  // expected instead.
  EXPECT_EQ(compass.PulseSpeed(true, 0.0f), 9.0f) << "a range of 0";
}

TEST_F(CompassTest, TheSpinningHeadingStaysBounded) {
  Team(3);
  CompassUnderTest compass;
  Make(compass);
  compass.SetActive(true, false);
  Mount(compass);
  // At full speed the heading moves 50 x 0.05 = 2.5 a frame, so in 500 frames it would run far
  // past a full turn if it were not brought back.
  compass.m_Heading.m_fMaxSpeed = 50.0f;
  float widest = 0.0f;
  for (int f = 0; f < 500; ++f) {
    Frames(compass, 1);
    widest = std::fmax(widest, std::fabs(compass.m_Heading.m_fValue));
  }
  EXPECT_LT(widest, 2.0f * 3.14159265f);
  // Guards the check above, which a needle that stands still would also pass.
  EXPECT_GT(widest, 3.0f) << "it spins";
  EXPECT_EQ(CKHkZqCompass::BoundHeading(std::nanf("")), 0.0f);
  EXPECT_EQ(CKHkZqCompass::BoundHeading(INFINITY), 0.0f);
  // Near 1e30 taking away one turn does not change a float at all, so repeated subtraction would
  // not end here; the result must still be less than a full turn.
  EXPECT_LT(std::fabs(CKHkZqCompass::BoundHeading(-1e30f)), 2.0f * 3.14159265f);
  // A near cage: the needle settles pointing at it, level with it.
  const CKVector3 q = *Carrier()->GetPosition();
  compass.m_Cage = CKVector3{q.x + 5.0f, q.y, q.z};
  // Ten seconds, enough for the spin to slow down and the needle to come to rest on the target.
  Frames(compass, 200);
  const CKMatrix* needle = m_Nodes->m_Needle.GetModellingMatrix();
  EXPECT_NEAR(needle->at.x, 1.0f, 1e-3f);
  // The needle stands 2 units above the carrier while the cage is at his height, yet its direction
  // has no downward part.
  EXPECT_NEAR(needle->at.y, 0.0f, 1e-3f);
  EXPECT_NEAR(needle->at.z, 0.0f, 1e-3f);
}

TEST_F(CompassTest, WithFewerThanThreeHeroesSwitchingOnDoesNothing) {
  Team(2);
  CompassUnderTest compass;
  Make(compass);
  // The manager does know the compass, since OnStart named it; it is the missing rider that makes
  // the switch-on fail.
  m_Game.ShowCompass();
  EXPECT_FALSE(compass.IsActive());
  EXPECT_FALSE(m_Heroes[1]->IsAttached());
  Frames(compass, 3);
  EXPECT_FALSE(m_Game.IsCompassShown());
}

TEST_F(CompassTest, TheGameManagersPointerIsGivenBackWhenTheCompassGoes) {
  Team(2);
  {
    // The inner scope ends the compass's life before the game manager's, so the pointer can be
    // read after the destructor has run.
    CompassUnderTest compass;
    Make(compass);
    EXPECT_EQ(m_Game.m_pCompass, &compass);
  }
  EXPECT_EQ(m_Game.m_pCompass, nullptr);
  EXPECT_FALSE(m_Game.IsCompassShown());
}

}  // namespace
