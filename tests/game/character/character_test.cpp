// Movable characters: their messages, contacts, fades and behaviour states,
// run frame by frame on scene nodes with a seeded generator.

#include <gtest/gtest.h>

#include <cmath>

#include "audio/sound_dictionary.h"
#include "core/objects/yellow_pages.h"
#include "game/common/game_utils.h"
#include "game/mechanisms/bonus_data.h"
#include "game/mechanisms/srv_bonus.h"
#include "gfx/world/anim.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "physics/collision/contact_report.h"
#include "render/bounding_volume.h"
#include "render/renderer.h"
#include "tests/game/character/character_fixture.h"

namespace {

using chartest::CharacterFixture;
using chartest::Traits;
using C = CKHkMovableCharacter;

constexpr float kPi = 3.14159265f;

// One contact between two volumes, as the collision service reports it.
class TestReport final : public CKContactReport {
 public:
  // Keeps plain pointers. A test puts the report into a volume's m_pCollisionLink for one frame
  // and clears the link before the report goes out of scope.
  TestReport(CKBoundingVolume* first, CKBoundingVolume* second) : m_pFirst(first), m_pSecond(second) {}
  CKBoundingVolume* GetFirstVolume() const override { return m_pFirst; }
  CKBoundingVolume* GetSecondVolume() const override { return m_pSecond; }
  std::int32_t IsProjectileContact() const override { return 0; }

 protected:
  std::uint8_t GetContactIndex() const override { return kNoContact; }

 private:
  CKBoundingVolume* m_pFirst;
  CKBoundingVolume* m_pSecond;
};

CKVector3 At(const C* c) { return c->Position(); }

// ---------------------------------------------------------------- messages

TEST_F(CharacterFixture, RestartOfThePathPutsTheCharacterBackAtItsStart) {
  Traits s;
  s.behaviour = charflag::kPauses;
  // An acceleration of 1000 gives 20 within one frame of 0.02 s, far above the speed of 2, so
  // distance is simply speed times time: 100 frames would cover 4 units if the stop at 3 did not
  // hold the character.
  s.Set(C::kSpeed, 2.0f).Set(C::kAcceleration, 1000.0f);
  s.path = StraightPath(10.0f);
  s.stops = Stops({3.0f});
  C* c = Make(s);
  Run(c, 100);  // stopped at the stop
  EXPECT_EQ(c->m_u8StepsPassed, 1);
  // The character stands 0.001 past the stop's own value, not exactly on it.
  EXPECT_NEAR(c->m_fPathDistance, 3.001f, 1e-4f);
  // The restart clears the distance, both step counters, the path's own parameter and the two
  // pause bits together. A counter left over would make the next run skip or miscount the stop at
  // 3.
  EXPECT_EQ(c->HandleMessage(0x499, nullptr), 0);
  EXPECT_EQ(c->m_fPathDistance, 0.0f);
  EXPECT_EQ(c->m_u8StepsPassed, 0);
  EXPECT_EQ(c->m_u8StepsAllowed, 0);
  EXPECT_EQ(c->m_pPath->GetParameter(), 0.0f);
  EXPECT_EQ(c->m_u32Internal & (charbit::kPauseWanted | charbit::kStopAtTarget), 0u);
  // The return value tells messages apart: the restart above gives 0, these two give 1.
  EXPECT_EQ(c->HandleMessage(0x4FF, nullptr), 1);
  EXPECT_EQ(c->HandleMessage(0x300, nullptr), 1);
}

// One frame with the contact must hide the character and leave the drop pending; the request
// reaches the service in the frames after it. The second pass sends 0x49D in between and expects
// no request at all.
TEST_F(CharacterFixture, DestroyingContactHidesAtOnceAndDropsTheArmedBonus) {
  // The drop goes to the bonus service: one bonus of key 4, queued for later.
  CKSrvBonus service;
  g_pYellowPages->m_pSrvBonus = &service;
  CKBonusConfigTypeCone cone;
  CKBonusConfigType* types[] = {&cone};
  ASSERT_TRUE(service.SetConfigTypes(types, 1));
  CKBonusData drop;
  const CKBonusEntry entry{4, 1, 1, 0};
  ASSERT_TRUE(drop.SetEntries(&entry, 1));
  drop.m_fInterval = 1.0f;
  for (const bool cancel : {false, true}) {
    // Drops the request the first pass queued, so that the count checked below belongs to the
    // current pass.
    service.OnStop();
    CKBoundingSphere own;
    CKBoundingSphere blade;
    blade.m_u16VolumeWord = 1u << 3;  // destroying
    CKBase* bonusData = &drop;
    Traits s;
    // Bit 3 of the behaviour goes with a volume of the character's own, here and in the other
    // tests that set one.
    s.behaviour = 1u << 3;
    s.volume = &own;
    s.bonus = bonusData;
    C* c = Make(s);
    c->OnRestart();  // arms the bonus
    TestReport report(&own, &blade);
    // Linking the report by hand stands in for the collision service. It is taken off after a
    // single frame, so the contact counts once and no pointer to a local report remains.
    own.m_pCollisionLink = &report;
    Run(c, 1);
    own.m_pCollisionLink = nullptr;
    EXPECT_TRUE(c->IsHidden());
    // Bit 0 of the volume's flags is cleared along with the hiding, so a hidden character no
    // longer offers its volume for contacts.
    EXPECT_EQ(own.m_u8VolumeFlags & 1u, 0u);
    EXPECT_NE(c->m_u32Internal & charbit::kDropBonus, 0u);
    if (cancel) {
      EXPECT_EQ(c->HandleMessage(0x49D, nullptr), 0);
    }
    Run(c, 2);
    ASSERT_EQ(service.GetRequestCount(), cancel ? 0u : 1u) << "cancel " << cancel;
    if (!cancel) {
      EXPECT_EQ(service.GetRequest(0)->m_u32Key, 4u);
    }
  }
  // The service is a local of this test, so the global pointer must not outlive it.
  g_pYellowPages->m_pSrvBonus = nullptr;
}

TEST_F(CharacterFixture, VisibleOnlyHidesACharacterThatWasNotDrawn) {
  // The frame stamp moves to 5 while nothing renders the node, so the character counts as not
  // drawn when 0x49A asks. The frame run before the message shows that being undrawn does not hide
  // it by itself.
  SetRenderFrameStampForTest(5);
  C* c = Make(Traits());
  Run(c, 1);
  EXPECT_FALSE(c->IsHidden());
  EXPECT_EQ(c->HandleMessage(0x49A, nullptr), 0);
  Run(c, 1);
  EXPECT_TRUE(c->IsHidden());
  // A timer still at zero shows that it was hidden directly and not by way of a fade.
  EXPECT_EQ(c->m_fFadeTimer, 0.0f);
}

TEST_F(CharacterFixture, WithoutAFadeTimeOnlyShowAndHideChangeVisibility) {
  Traits s;
  s.behaviour = 1u << 3;
  CKBoundingSphere own;
  s.volume = &own;
  C* c = Make(s);
  // These messages take their argument as a pointer to a 32-bit integer, zero for off and nonzero
  // for on.
  std::int32_t off = 0, on = 1;
  // 0x496 asks for a fade. With a fade time of 0 it sets the fading bit, yet ten frames later the
  // character is still visible.
  EXPECT_EQ(c->HandleMessage(0x496, &off), 0);
  Run(c, 10);
  EXPECT_FALSE(c->IsHidden());
  EXPECT_NE(c->m_u32Internal & charbit::kFadingOut, 0u);
  // 0x498 takes effect inside the call, without a frame being run.
  EXPECT_EQ(c->HandleMessage(0x498, &off), 0);
  EXPECT_TRUE(c->IsHidden());
  // The fade in clears the fading bit but does not bring back a character that 0x498 has hidden.
  EXPECT_EQ(c->HandleMessage(0x496, &on), 0);
  Run(c, 10);
  EXPECT_TRUE(c->IsHidden());
  EXPECT_EQ(c->m_u32Internal & charbit::kFadingOut, 0u);
  // Clearing the flags by hand proves that the show message itself sets bit 0 again.
  own.m_u8VolumeFlags = 0;
  EXPECT_EQ(c->HandleMessage(0x498, &on), 0);
  EXPECT_FALSE(c->IsHidden());
  EXPECT_EQ(c->m_u8ChildAlpha, 255);
  EXPECT_NE(own.m_u8VolumeFlags & 1u, 0u);
}

TEST_F(CharacterFixture, FadeOutLowersTheAlphaThenHides) {
  Traits s;
  s.Set(C::kFadeTime, 1.0f);
  C* c = Make(s);
  std::int32_t off = 0;
  c->HandleMessage(0x496, &off);
  // 25 frames of 0.02 s are half of the 1 s fade: 255 * 0.5 = 127.5, with a tolerance of 2 for
  // rounding and the frame in which the fade starts.
  Run(c, 25, 0.02f);
  EXPECT_FALSE(c->IsHidden());
  EXPECT_NEAR(c->m_u8ChildAlpha, 127, 2);
  // 51 frames in all, 1.02 s, carry the fade just past its end, where alpha reaches 0 and the
  // character is hidden.
  Run(c, 26, 0.02f);
  EXPECT_TRUE(c->IsHidden());
  EXPECT_EQ(c->m_u8ChildAlpha, 0);
}

TEST_F(CharacterFixture, ShadowFadesOutAndUnregisters) {
  CSGBranch* shadow = NewNode();
  Traits s;
  s.behaviour = charflag::kShadow;
  s.shadowNode = shadow;
  s.Set(C::kShadowFadeTime, 1.0f);
  C* c = Make(s);
  // One frame registers the shadow, so the fade that follows is timed from the message alone.
  Run(c, 1);
  EXPECT_EQ(c->m_Shadow.m_Data.m_u8Registered, 1);
  EXPECT_EQ(c->HandleMessage(0x49C, nullptr), 0);
  Run(c, 25);
  EXPECT_NEAR(c->m_u8ShadowNodeAlpha, 127, 2);
  // 55 frames since the message make 1.1 s, past the fade time of 1 s. Reaching alpha 0 also
  // unregisters the shadow and clears its bit.
  Run(c, 30);
  EXPECT_EQ(c->m_u8ShadowNodeAlpha, 0);
  EXPECT_EQ(c->m_Shadow.m_Data.m_u8Registered, 0);
  EXPECT_EQ(c->m_u32Internal & charbit::kHasShadow, 0u);
  // A fade time of 0 sets the alpha at once.
  c->m_afTuning[C::kShadowFadeTime] = 0.0f;
  c->HandleMessage(0x49B, nullptr);
  Run(c, 1);
  EXPECT_EQ(c->m_u8ShadowNodeAlpha, 255);
}

// With the shadow service the caster is queued under the character's own
// shadow component, whose colour's alpha is what fades; the fade out takes
// the caster off the service.
TEST_F(CharacterFixture, ShadowGoesThroughTheServiceAndFadesItsComponent) {
  CKSrvShadow service;
  ASSERT_TRUE(service.BuildPools(2, 2));
  // The former service is kept and put back at the end, because the pointer is global and this
  // service is a local.
  CKService* former = g_pYellowPages->m_pSrvShadow;
  g_pYellowPages->m_pSrvShadow = &service;
  CKShadowCpnt component;
  // The fade scales the component's own alpha instead of starting from 255, so half of the fade
  // time leaves 200 * 0.5 = 100.
  component.m_au8Colour[3] = 200;
  Traits s;
  s.behaviour = charflag::kShadow;
  s.shadowNode = &component;
  s.Set(C::kShadowFadeTime, 1.0f);
  C* c = Make(s, {3.0f, 0.0f, 4.0f});
  Run(c, 1);
  EXPECT_EQ(service.FindCaster(&component), &c->m_Shadow.m_Data);
  EXPECT_EQ(c->m_Shadow.m_Data.m_u8Flags & (kShadowQueryGround | kShadowPositionFromNode), 0)
      << "the character gives the point";
  c->HandleMessage(0x49C, nullptr);
  Run(c, 25);
  EXPECT_NEAR(component.m_au8Colour[3], 100, 2);
  Run(c, 30);
  EXPECT_EQ(component.m_au8Colour[3], 0);
  EXPECT_EQ(service.FindCaster(&component), nullptr);
  EXPECT_EQ(c->m_Shadow.m_Data.m_u8Registered, 0);
  // Deactivation gives the component its saved alpha back.
  c->Deactivate();
  EXPECT_EQ(component.m_au8Colour[3], 200);
  g_pYellowPages->m_pSrvShadow = former;
}

TEST_F(CharacterFixture, ShortRecordsFailTheirLoad) {
  Traits s;
  s.threats = {NewNode(), NewNode()};
  const kwn::Bytes whole = Record(s, NewNode());
  {
    CKHkMovableCharacter c;
    EXPECT_EQ(Load(c, whole), 1);
    EXPECT_EQ(c.m_u16ThreatCount, 2);
  }
  // Cut inside the tuning, and a threat count above what the record holds.
  const std::size_t threatCountAt = 24 + 1 + 4 + 36 + 36 * 4 + 16 + 24;
  kwn::Bytes bigCount = whole;
  // Both bytes at 0xFF give a count of 65535, where the record holds three references for threats
  // less one. The other bad record stops at byte 100, 35 bytes into the tuning that starts at 65.
  bigCount[threatCountAt] = 0xFF;
  bigCount[threatCountAt + 1] = 0xFF;
  for (const kwn::Bytes& bytes : {kwn::Bytes(whole.begin(), whole.begin() + 100), bigCount}) {
    CKHkMovableCharacter c;
    EXPECT_EQ(Load(c, bytes), 0);
  }
}

TEST_F(CharacterFixture, HeadingsRoundTrip) {
  // Headings are in radians from 0 up to 2 pi and are not folded to negative values: 4.0 and 6.0
  // must come back as they are. Zero points along +z.
  for (const float h : {0.0f, 0.5f, 1.5f, kPi, 4.0f, 6.0f})
    EXPECT_NEAR(C::HeadingOf(C::DirectionOf(h)), h, 1e-3f) << h;
  // The vector's length does not matter, and the two directions along z must give exact values.
  EXPECT_EQ(C::HeadingOf({0.0f, 0.0f, 2.0f}), 0.0f);
  EXPECT_EQ(C::HeadingOf({0.0f, 0.0f, -2.0f}), kPi);
}

// ---------------------------------------------------------------- states

TEST_F(CharacterFixture, StillCharacterIdlesThenPausesByChance) {
  // No speed is set, so the character stays where it is and its walk state just idles. A chance of
  // 1 must lead to a pause and a chance of 0 must not.
  for (const float chance : {1.0f, 0.0f}) {
    Traits s;
    s.behaviour = charflag::kPauses | charflag::kWalks;
    // Equal minimum and maximum values take the randomness out of the lengths, which lets the test
    // name exact frames.
    s.Set(C::kMinDistance, 0.5f).Set(C::kMaxDistance, 0.5f).Set(C::kPauseChance, chance);
    s.Set(C::kMinPause, 0.3f).Set(C::kMaxPause, 0.3f);
    C* c = Make(s, {1.0f, 0.0f, 2.0f});
    EXPECT_EQ(c->m_u8AnimMode, 0);
    int firstPause = -1, backToWalk = -1;
    for (int i = 0; i < 60; ++i) {
      Run(c, 1);
      if (c->GetState() == C::kPause && firstPause < 0) firstPause = i;
      if (firstPause >= 0 && backToWalk < 0 && c->GetState() == C::kWalk) backToWalk = i;
    }
    const CKVector3 p = At(c);
    EXPECT_EQ(p.x, 1.0f);
    EXPECT_EQ(p.z, 2.0f);
    if (chance == 1.0f) {
      EXPECT_EQ(firstPause, 26);  // 0.5 s of idling, then the draw
      // 0.3 s of pause are 15 frames of 0.02 s; the walk state is first seen 17 frames after the
      // pause is.
      EXPECT_EQ(backToWalk, firstPause + 17);
    } else {
      EXPECT_EQ(firstPause, -1);
    }
  }
}

TEST_F(CharacterFixture, PathStopsWaitForTheirRelease) {
  struct Case {
    int early;           // 0x497 sent before the walk
    float firstStop;     // where it first stands; -1: nowhere before the end
  };
  // An early 0x497 is credited to the next stop. None leaves the character standing at 3.001, one
  // lets it through to 6.001, and two let it pass both stops.
  for (const Case& k : {Case{0, 3.001f}, Case{1, 6.001f}, Case{2, -1.0f}}) {
    Traits s;
    s.behaviour = charflag::kPauses;
    s.Set(C::kSpeed, 2.0f).Set(C::kAcceleration, 1000.0f);
    s.path = StraightPath(10.0f);
    s.stops = Stops({3.0f, 6.0f});
    C* c = Make(s);
    for (int i = 0; i < k.early; ++i) c->HandleMessage(0x497, nullptr);
    bool paused = false;
    // 240 frames are 4.8 s, or 9.6 units of a path of 10, so the character cannot loop round and
    // meet the first stop again.
    for (int i = 0; i < 240 && !paused; ++i) {  // under 5 s: once along the path
      Run(c, 1);
      paused = c->GetState() == C::kPause;
    }
    if (k.firstStop < 0) {
      EXPECT_FALSE(paused);
      continue;
    }
    ASSERT_TRUE(paused) << k.early;
    Run(c, 200);  // a maximum pause of 0: it stands until released
    EXPECT_EQ(c->GetState(), C::kPause);
    EXPECT_NEAR(At(c).x, k.firstStop, 1e-4f);
    c->HandleMessage(0x497, nullptr);
    // Ten frames at speed 2 cover about 0.4 units, enough to clear the margin of 0.1 and show that
    // it really left the stop.
    Run(c, 10);
    EXPECT_EQ(c->GetState(), C::kPath);
    EXPECT_GT(At(c).x, k.firstStop + 0.1f);
  }
}

TEST_F(CharacterFixture, PathLoopsWithTheOvershootOrGoesBackAndForth) {
  for (const bool backAndForth : {false, true}) {
    Traits s;
    s.behaviour = backAndForth ? charflag::kCellsOrBackAndForth : 0u;
    s.Set(C::kSpeed, 2.0f).Set(C::kAcceleration, 1000.0f);
    s.path = StraightPath(4.0f);
    C* c = Make(s);
    Run(c, 125);  // 2.5 s: 5 units along a path of 4
    if (backAndForth) {
      // The distance is negative on the way back: 5 units on a path of 4 turn at the end and leave
      // the character 3 from the start, stored as -3, facing along -x.
      EXPECT_NEAR(c->m_fPathDistance, -3.0f, 0.05f);
      EXPECT_NEAR(At(c).x, 3.0f, 0.05f);
      EXPECT_LT(c->Forward().x, -0.99f);
      Run(c, 100);  // 2 s more: back at the start and forwards again
      // Two more seconds are 4 units: 3 back to the start and 1 forwards, with the distance
      // positive again.
      EXPECT_NEAR(c->m_fPathDistance, 1.0f, 0.05f);
      EXPECT_GT(c->Forward().x, 0.99f);
    } else {
      // The overshoot is kept when the path starts over: 5 - 4 = 1.
      EXPECT_NEAR(c->m_fPathDistance, 1.0f, 0.05f);
      EXPECT_NEAR(At(c).x, 1.0f, 0.05f);
    }
  }
}

TEST_F(CharacterFixture, ZoneBoxHoldsWalkersOnlyInZoneModesZeroAndOne) {
  for (const std::uint8_t mode : {0, 1, 2}) {
    Traits s;
    s.zoneMode = mode;
    s.behaviour = charflag::kWalks;
    s.zoneMin = {-1.0f, 0.0f, -1.0f};
    s.zoneMax = {1.0f, 1.0f, 1.0f};
    // A turn rate of 100 makes turning practically immediate, so the walk distance of 5 would take
    // the character well out of a box that reaches 1 to each side.
    s.Set(C::kSpeed, 2.0f).Set(C::kAcceleration, 1000.0f).Set(C::kTurnRate, 100.0f);
    s.Set(C::kMinDistance, 5.0f).Set(C::kMaxDistance, 5.0f);
    C* c = Make(s);
    float farthest = 0.0f;
    for (int i = 0; i < 50; ++i) {
      Run(c, 1);
      // The largest offset over the whole run is kept, so a brief step outside the box is caught
      // even if the character is back inside at the end.
      farthest = std::max(farthest, std::max(std::fabs(At(c).x), std::fabs(At(c).z)));
    }
    if (mode <= 1)
      EXPECT_LE(farthest, 1.0f) << int(mode);
    else
      EXPECT_GT(farthest, 1.5f);
  }
}

TEST_F(CharacterFixture, RefusedStepStaysAndTurnsAway) {
  Traits s;
  s.behaviour = charflag::kWalks;
  s.zoneMin = {-10.0f, 0.0f, -10.0f};
  s.zoneMax = {10.0f, 1.0f, 0.5f};
  s.Set(C::kSpeed, 2.0f).Set(C::kAcceleration, 1000.0f).Set(C::kTurnRate, 3.0f);
  s.Set(C::kMinDistance, 1.0f).Set(C::kMaxDistance, 1.0f);
  // One step is 2 * 0.02 = 0.04, so from z = 0.49 it would end at 0.53, beyond the border at 0.5.
  C* c = Make(s, {0.0f, 0.0f, 0.49f});
  c->m_vTarget = {0.0f, 0.0f, 3.0f};  // straight across the border
  const CKVector3 before = At(c);
  Run(c, 1);
  // The position must be exactly the old one: a refused step is dropped whole, not shortened to
  // the border.
  EXPECT_EQ(At(c).x, before.x);
  EXPECT_EQ(At(c).z, before.z);
  EXPECT_NE(c->m_u32Internal & charbit::kZoneBorder, 0u);
  const CKVector3 toTarget = game::Sub(c->m_vTarget, At(c));
  // The new target lies at the walk distance, fixed to 1 by equal minimum and maximum. One
  // straight ahead would have a z offset of 1, so a value below 0.9 means the heading has changed.
  EXPECT_NEAR(game::HorizontalLength(toTarget), 1.0f, 1e-4f);
  EXPECT_LT(toTarget.z, 0.9f);  // no longer straight ahead
}

TEST_F(CharacterFixture, HitByAnotherCharacterTurnsAwayWithoutAHitAnimation) {
  CKBoundingSphere own, others;
  Traits hitterSetup;
  C* hitter = Make(hitterSetup, {0.0f, 0.0f, 2.0f});
  // The volume's owner is how the contact is traced back to the other character.
  others.m_pOwner = hitter;
  Traits s;
  s.behaviour = 1u << 3;
  s.volume = &own;
  s.Set(C::kTurnRate, 10.0f);
  C* c = Make(s);
  TestReport report(&own, &others);
  own.m_pCollisionLink = &report;
  Run(c, 1);
  own.m_pCollisionLink = nullptr;
  EXPECT_EQ(c->GetState(), C::kHitState);
  bool hitAnimation = false;
  // Facing away from +z is a turn of pi, about 0.31 s at a rate of 10, so one second of frames is
  // ample. The wanted animation is checked in every frame, as mode 3 could appear briefly.
  for (int i = 0; i < 50; ++i) {
    Run(c, 1);
    hitAnimation = hitAnimation || c->m_u8WantedAnim == 3;
  }
  EXPECT_FALSE(hitAnimation);
  EXPECT_NE(c->GetState(), C::kHitState);
  EXPECT_LT(c->Forward().z, -0.99f);
}

TEST_F(CharacterFixture, TheLastThreatWithinReachSetsTheFleeHeading) {
  struct Case {
    std::vector<CKVector3> threats;
    bool near;
    float heading;
  };
  const Case cases[] = {
      {{{2.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 2.0f}}, true, kPi},       // the later one wins
      {{{0.0f, 0.0f, 2.0f}, {2.0f, 0.0f, 0.0f}}, true, kPi / 2},   // (-1, 0, 0)
      {{{2.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 9.0f}}, true, kPi / 2},   // the later one is too far
      {{{0.0f, 0.0f, 0.0f}}, false, 0.0f},                          // exactly here: skipped
  };
  for (const Case& k : cases) {
    Traits s;
    // In zone mode 2 the box does not hold walkers, so the zone has no say in the heading.
    s.zoneMode = 2;
    s.behaviour = charflag::kFlees;
    s.Set(C::kThreatDistance, 3.0f);
    for (const CKVector3& t : k.threats) s.threats.push_back(NewNode(t));
    s.threats.push_back(nullptr);  // a null reference is skipped
    C* c = Make(s);
    // Called directly, without a frame, so that no state or movement changes the heading before it
    // is read. The character stands at the origin and flees straight away from the threat: one at
    // (2, 0, 0) gives (-1, 0, 0), heading pi / 2, and one at (0, 0, 2) gives pi.
    c->ScanThreats();
    EXPECT_EQ((c->m_u32Internal & charbit::kThreatNear) != 0, k.near);
    EXPECT_NEAR(c->m_fFleeHeading, k.heading, 1e-4f);
  }
}

// OneHero is a plain function and cannot capture anything, so the node reaches it through this
// variable.
CSGBranch* g_HeroNode = nullptr;
void OneHero(CharacterHeroes* out) {
  out->m_pCurrent = g_HeroNode;
  out->m_apLeaders[0] = g_HeroNode;
  out->m_u8LeaderCount = 1;
}

TEST_F(CharacterFixture, HeroStateComesFirstAndLeavesTheHomePoseExactly) {
  g_HeroNode = NewNode({2.0f, 0.0f, 0.0f});
  SetCharacterHeroQuery(&OneHero);
  Traits s;
  s.zoneMode = 2;
  s.behaviour = charflag::kApproachesHero | charflag::kFlees | charflag::kPauses;
  // The hero is also a threat, 2 away and inside both distances of 3, so fleeing and approaching
  // compete in the same frame and the hero state has to win.
  s.threats.push_back(g_HeroNode);
  s.Set(C::kThreatDistance, 3.0f).Set(C::kHeroDistance, 3.0f).Set(C::kGiveUpDistance, 5.0f);
  s.Set(C::kHeroTurnRate, 4.0f);
  C* c = Make(s, {0.0f, 0.0f, 0.0f});
  // A copy taken before the first frame, because the node's matrix changes as the character turns.
  const CKMatrix home = *static_cast<CSGMovable*>(c->m_pNode)->GetModellingMatrix();
  Run(c, 1);
  EXPECT_EQ(c->GetState(), C::kHero);
  // 0.6 s at a turn rate of 4 allow 2.4 radians, more than the quarter turn from +z to +x.
  Run(c, 30);
  EXPECT_GT(c->Forward().x, 0.98f);  // it faces the hero
  EXPECT_EQ(c->m_u8WantedAnim, 4);
  // The hero goes beyond the give-up distance: it returns and turns home.
  CKMatrix far = *g_HeroNode->GetModellingMatrix();
  const CKVector3 away{20.0f, 0.0f, 0.0f};
  SetMatrixPos(&far, &away);
  g_HeroNode->SetMatrix(&far);
  // The limit of 100 frames keeps the loop from running on if the state is never left; the check
  // after it then fails.
  for (int i = 0; i < 100 && c->GetState() == C::kHero; ++i) Run(c, 1);
  EXPECT_NE(c->GetState(), C::kHero);
  const CKMatrix now = *static_cast<CSGMovable*>(c->m_pNode)->GetModellingMatrix();
  const GfxV3d* got[] = {&now.right, &now.up, &now.at, &now.pos};
  const GfxV3d* want[] = {&home.right, &home.up, &home.at, &home.pos};
  for (int i = 0; i < 4; ++i) {
    // Exact equality is intended. A pose turned back step by step would differ by rounding, so the
    // last step has to land on the saved one.
    EXPECT_EQ(got[i]->x, want[i]->x) << i;
    EXPECT_EQ(got[i]->y, want[i]->y) << i;
    EXPECT_EQ(got[i]->z, want[i]->z) << i;
  }
}

// ---------------------------------------------------------------- volume, sounds, animation

TEST_F(CharacterFixture, ActivationHangsTheVolumeOnTheNodeAndDeactivationTakesItOff) {
  CKBoundingSphere own;
  Traits s;
  s.behaviour = 1u << 3;
  s.volume = &own;
  C* c = Make(s, {3.0f, 0.0f, 1.0f});
  auto* node = static_cast<CSGBranch*>(c->m_pNode);
  ASSERT_EQ(own.GetParent(), node);
  c->PlaceAt({5.0f, 0.0f, -2.0f});
  // PlaceAt moves the node, and the child's world position is read after this refresh has passed
  // the move down.
  node->RefreshWorldMatrix(true);
  EXPECT_EQ(own.GetWorldPosition()->x, 5.0f) << "the volume follows the node";
  EXPECT_EQ(own.GetWorldPosition()->z, -2.0f);

  c->Deactivate();
  EXPECT_EQ(own.GetParent(), nullptr);
  EXPECT_EQ(own.m_u8VolumeFlags & 1u, 0u);
  c->OnRestart();  // a restart keeps the shadow alpha and leaves the volume where it is
  EXPECT_EQ(own.GetParent(), nullptr);
  c->Activate();
  EXPECT_EQ(own.GetParent(), node);
  EXPECT_EQ(node->GetFirstChild(), &own) << "hung once";
  EXPECT_EQ(own.GetNextSibling(), nullptr);

  // A volume that hangs elsewhere is not taken off by a deactivation.
  CSGBranch* other = NewNode();
  other->AddChild(&own);
  c->Deactivate();
  EXPECT_EQ(own.GetParent(), other);
  // The volume is a local while the node lives until TearDown, so it is taken off before it goes
  // out of scope.
  other->RemoveChild(&own);
}

// A character whose one-shot sounds are counted and whose animations are bare
// (duration only), by mode.
class ObservedCharacter : public CKHkMovableCharacter {
 public:
  ObservedCharacter() {
    // Durations run from 1 s for mode 0 to 5 s for mode 4, so a mix-up of modes shows in the
    // times.
    for (std::uint8_t m = 0; m < 5; ++m) m_Anims[m].m_fDuration = 1.0f + m;
  }
  void PlaySound(std::uint32_t index) override { m_Played.push_back(index); }
  GfxAnimation* AnimationFor(std::uint8_t mode) const override {
    // Modes from 5 up have no animation, which the last part of the blending test relies on.
    return mode < 5 ? const_cast<GfxAnimation*>(&m_Anims[mode]) : nullptr;
  }
  std::vector<std::uint32_t> m_Played;
  GfxAnimation m_Anims[5] = {};
};

TEST_F(CharacterFixture, ThePauseSoundIsDrawnBetweenItsTwoSounds) {
  CKSoundDictionaryID bank;  // no sounds: the draw needs a bank, not its sounds
  Traits s;
  s.behaviour = charflag::kPauses | charflag::kWalks;
  s.sounds = &bank;
  auto* c = Make<ObservedCharacter>(s);
  // Entering the pause draws its length, then the sound: below 16384 sound 4, else 0.
  bool seen[2] = {false, false};
  // Seeds are tried until both outcomes have come up, at most 16 of them.
  for (std::uint32_t seed = 1; seed <= 16 && !(seen[0] && seen[1]); ++seed) {
    SeedRandom(seed);
    // Stands for the draw of the pause's length, which SwitchState makes first; the next draw then
    // decides the sound.
    RandomInt();
    const bool low = RandomInt() < 16384;
    seen[low ? 1 : 0] = true;
    // Goes back to the walk state so that the next switch really enters the pause, and drops
    // whatever sound this one recorded.
    c->SwitchState(C::kWalk);
    c->m_Played.clear();
    // The same seed again, so SwitchState meets the two numbers just predicted.
    SeedRandom(seed);
    c->SwitchState(C::kPause);
    EXPECT_EQ(c->m_Played, std::vector<std::uint32_t>{low ? C::kSoundPause2 : C::kSoundPause}) << "seed " << seed;
  }
  EXPECT_TRUE(seen[0] && seen[1]) << "both draws met";

  // Without a bank the sound is not drawn: only the pause's length is.
  Traits quiet = s;
  quiet.sounds = nullptr;
  auto* q = Make<ObservedCharacter>(quiet);
  SeedRandom(3);
  RandomInt();
  const std::int32_t second = RandomInt();
  SeedRandom(3);
  q->SwitchState(C::kPause);
  EXPECT_TRUE(q->m_Played.empty());
  // The pause used one number, so the next one drawn is the second of the sequence. A hidden draw
  // for the sound would have shifted it to the third.
  EXPECT_EQ(RandomInt(), second);
}

// The character's node: an animated node in blend mode over two keyframe sides.
struct AnimatedCharacter : CharacterFixture {
  void SetUp() override {
    CharacterFixture::SetUp();
    m_Blender.SetSides(&m_Sides[0], &m_Sides[1]);
    node = NewNode<CAnimatedNode>();
    // The kind is a masked field of the flags, so the old kind is cleared before blend is set and
    // the other flags stay.
    node->SetFlags((node->GetFlags() & ~kAnimKindMask) | kAnimKindBlend);
    node->GetBlendDriver().Init(&m_Blender);
  }
  // The sides and the blender are members, so they are still there when TearDown releases the node
  // that uses them.
  CKAnmKeyFrameController m_Sides[2];
  CKBlenderController m_Blender;
  CAnimatedNode* node = nullptr;
};

TEST_F(AnimatedCharacter, AnimationBlendsToTheWantedModeAndPlaysAtTheSpeedOfItsMode) {
  Traits s;
  s.behaviour = charflag::kAnimated;
  s.Set(C::kSpeed, 2.0f).Set(C::kFleeSpeed, 4.0f);
  s.Set(C::kAnimSpeed0, 0.5f).Set(C::kAnimSpeed1, 1.5f).Set(C::kAnimSpeed2, 1.0f).Set(C::kAnimSpeed3, 2.0f);
  auto* c = Make<ObservedCharacter>(s, {}, node);
  ASSERT_EQ(c->m_u8AnimMode, 1) << "a moving character starts in mode 1";
  EXPECT_EQ(node->GetAnimation(), &c->m_Anims[1]) << "restart plays it";
  // UpdateAnimation is called without Update here, so the clock it reads its step from has to be
  // set by hand.
  c->m_pFrame = &m_Clock;
  m_Clock.SetStep(0.1f);

  struct Case {
    const char* name;
    std::uint8_t mode;
    float speed;
    // Clock step times the mode's animation speed, for moving modes also times the current speed
    // over the loaded one. Walking at 0.2 counts as 0.8, the floor: 0.1 * 0.8 / 2 * 1.5 = 0.06.
    // Fleeing at 4 of 4 gives 0.1.
    float step;  // of the playback
  } cases[] = {
      // Each case changes the mode.
      {"fleeing at its speed", 2, 4.0f, 0.1f},
      {"walking slower than the floor", 1, 0.2f, 0.1f * 0.8f / 2.0f * 1.5f},
      {"hit: the speed does not count", 3, 9.0f, 0.1f * 2.0f},
      {"walking at twice the loaded speed", 1, 4.0f, 0.1f * 2.0f * 1.5f},
      {"idle", 0, 0.0f, 0.1f * 0.5f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The first frame of a new mode blends to it in 0.3 s from its start ...
    c->m_u8WantedAnim = k.mode;
    c->m_Speed.m_fValue = k.speed;
    c->UpdateAnimation();
    EXPECT_EQ(c->m_u8AnimMode, k.mode);
    EXPECT_EQ(node->GetAnimation(), &c->m_Anims[k.mode]);
    EXPECT_EQ(node->GetAnimationTime(), 0.0f);
    EXPECT_FLOAT_EQ(node->GetBlendDriver().m_fDuration, 0.3f);
    // ... and the next ones advance it.
    c->UpdateAnimation();
    EXPECT_FLOAT_EQ(node->GetAnimationTime(), k.step);
    c->UpdateAnimation();
    EXPECT_FLOAT_EQ(node->GetAnimationTime(), 2.0f * k.step);
  }

  // The end of a moving animation fires both lists, of any other the first only.
  const std::uint32_t ended = c->m_AnimEnded.GetFireCount(), moved = c->m_MoveAnimEnded.GetFireCount();
  // Starts one and a half steps before the end: 0.925 + 0.05 = 0.975, with less than a step left,
  // and the end is expected to fire in this update.
  node->SetAnimationTime(1.0f - 1.5f * 0.05f);  // mode 0 lasts 1 s: the next step passes its end
  c->UpdateAnimation();
  EXPECT_EQ(c->m_AnimEnded.GetFireCount(), ended + 1);
  EXPECT_EQ(c->m_MoveAnimEnded.GetFireCount(), moved);
  c->m_u8WantedAnim = 1;
  c->m_Speed.m_fValue = 2.0f;
  // This update switches to mode 1 and restarts its time, so the time near the end can be set only
  // after it.
  c->UpdateAnimation();
  // At the loaded speed the step is 0.1 * 1.5 = 0.15, which takes 1.775 to 1.925, again less than
  // a step before the end at 2.
  node->SetAnimationTime(2.0f - 1.5f * 0.15f);
  c->UpdateAnimation();
  EXPECT_EQ(c->m_AnimEnded.GetFireCount(), ended + 2);
  EXPECT_EQ(c->m_MoveAnimEnded.GetFireCount(), moved + 1);

  // A mode without an animation leaves the playing one.
  c->m_u8WantedAnim = 7;
  c->UpdateAnimation();
  EXPECT_EQ(c->m_u8AnimMode, 1);
  EXPECT_EQ(node->GetAnimation(), &c->m_Anims[1]);
}

TEST_F(AnimatedCharacter, RandomStartTimesOnlyInTheIdleAndHeroModes) {
  Traits s;
  s.behaviour = charflag::kAnimated | charflag::kRandomStart;
  auto* c = Make<ObservedCharacter>(s, {}, node);
  c->m_pFrame = &m_Clock;
  // The order makes every entry a change of mode, since a start time is given when a mode begins.
  // The character itself starts in mode 0, having no speed.
  for (const std::uint8_t mode : {1, 4, 2, 0, 3}) {
    SeedRandom(11);
    const float u = static_cast<float>(RandomInt()) / 32767.0f;
    // Seeding a second time lets UpdateAnimation draw the number that u was computed from.
    SeedRandom(11);
    c->m_u8WantedAnim = mode;
    c->UpdateAnimation();
    const bool random = mode == 0 || mode == 4;
    EXPECT_FLOAT_EQ(node->GetAnimationTime(), random ? u * c->m_Anims[mode].m_fDuration : 0.0f) << int(mode);
    c->UpdateAnimation();  // the frame after a start plays on (a zero step here)
  }
}

}  // namespace
