// The save point: its record, the light's wrapping fade bytes, the game-flag gate, the altar
// opening to a leader on its platform, the leader leaving and coming back within the leave
// delay, and the required heroes in place before any kneels.
#include <gtest/gtest.h>

#include <memory>

#include "game/mechanisms/save_point.h"
#include "physics/collision/collision_object.h"
#include "render/hot_spot.h"
#include "tests/game/mechanisms/floor_fixture.h"
#include "tests/support/collision_world.h"

namespace {

using floortest::FloorFixture;
using floortest::kStep;
using SavePoint = CKHkSavePoint;

struct SavePointSetup {
  std::uint32_t mask = 7;
  std::uint8_t required = 1;
  float leaveDelay = 0.5f;
  float closeDelay = 0.25f;
  float radius = 4.0f;
};

struct SavePointTest : FloorFixture {
  kwn::Bytes Record(const SavePointSetup& s) {
    kwn::KwnBytes out;
    HookBase(out, 0, nullptr);
    out.NullRef();  // fade node
    out.U8(3);
    for (int i = 0; i < 3; ++i) out.NullRef();  // kneel animations
    out.NullRef();                              // altar animations
    out.U32(s.mask);
    out.NullRef();  // sounds
    out.Ref(m_Refs.Name(&m_Platform));
    out.NullRef();
    for (float f : {0.0f, s.closeDelay, s.radius, 1.0f, 30.0f, 30.0f, 1.0f, s.leaveDelay}) out.F32(f);
    out.U8(40);         // minimum alpha
    out.U32(0).U32(0);  // event lists
    for (CSGHotSpot& spot : m_Kneel) out.Ref(m_Refs.Name(&spot));
    for (CSGHotSpot& spot : m_Entry) out.Ref(m_Refs.Name(&spot));
    out.NullRef();  // spare
    out.NullRef();  // spawn point
    out.NullRef();  // component
    out.U8(s.required);
    out.NullRef();  // sequences
    out.U8(0);      // straight exit
    out.NullRef();  // camera
    out.F32(0.5f);
    return out.Take();
  }
  void Make(const SavePointSetup& setup = SavePointSetup{}) {
    for (int i = 0; i < 3; ++i) {
      m_Kneel[i].m_vLocalPoint = CKVector3{static_cast<float>(i) - 1.0f, 0.0f, 1.0f};
      m_Entry[i].m_vLocalPoint = CKVector3{static_cast<float>(i) - 1.0f, 0.0f, 3.0f};
      m_Entry[i].m_pNode = &m_SpotNode;  // entry spots on a node: the kneel step is a timed move
    }
    m_pSave = std::make_unique<SavePoint>();
    ASSERT_EQ(LoadFrom(*m_pSave, Record(setup)), 1);
    ASSERT_EQ(m_pSave->AfterLoad(kModeLevel), 1);
    m_pSave->m_u32Flags &= ~kLifeOwnerOff;
    m_pSave->OnStart();
    m_pSave->Activate();
  }
  // The heroes keep the ground they were placed on (a timed move's relocation finds no floor here).
  void Run(int frames) {
    for (int i = 0; i < frames; ++i) {
      for (std::uint8_t h = 0; h < 3; ++h) Stand(h, m_abOnPlatform[h] ? &m_Platform : nullptr);
      Frame({m_pSave.get()});
    }
  }
  void Place(std::uint8_t hero, const CKVector3& at, bool onPlatform) {
    m_abOnPlatform[hero] = onPlatform;
    m_Heroes[hero]->m_position = at;
    m_Heroes[hero]->m_facing = CKVector3{0.0f, 0.0f, 1.0f};  // as the kneel spots face
    Stand(hero, onPlatform ? &m_Platform : nullptr);
  }
  void SetLive(bool live) { m_Game.m_u32GameFlags = live ? 0x80000u : 0u; }
  // Live, the leader on the platform: the altar opens, then the ceremony begins.
  void OpenAndGather() {
    SetLive(true);
    Place(0, m_Kneel[0].m_vLocalPoint, true);
    Run(3);
    ASSERT_EQ(m_pSave->m_u32AltarState, SavePoint::kAltarOpen);
    ASSERT_EQ(m_pSave->GetPhase(), SavePoint::kGathering);
  }
  void TearDown() override {
    for (CKHkZqHero* hero : m_Heroes)
      if (hero->GetAttachedObject() == m_pSave.get()) hero->DetachFromObject();
    m_pSave.reset();
    m_Game.m_u32GameFlags = 0;
    FloorFixture::TearDown();
  }

  std::unique_ptr<SavePoint> m_pSave;
  CGround m_Platform;
  CSGHotSpot m_Kneel[3];
  CSGHotSpot m_Entry[3];
  CSGBranch m_SpotNode;
  bool m_abOnPlatform[3] = {false, false, false};
};

TEST_F(SavePointTest, TheRecordSizesItsArraysByNAndACutOneIsRefused) {
  Make();
  EXPECT_EQ(m_pSave->m_u8N, 3);
  EXPECT_EQ(m_pSave->m_KneelSpots[2], &m_Kneel[2]);
  EXPECT_EQ(m_pSave->m_EntrySpots[0], &m_Entry[0]);
  EXPECT_EQ(m_pSave->m_HeroStates.size(), 3u);
  EXPECT_EQ(m_pSave->m_fCameraBlend, 0.5f);
  EXPECT_EQ(m_pSave->m_u8Fade, 40) << "activation dims the altar to its minimum alpha";
  const kwn::Bytes bytes = Record(SavePointSetup{});
  SavePoint cut;
  EXPECT_EQ(LoadFrom(cut, kwn::Bytes(bytes.begin(), bytes.end() - 3)), 0);
  EXPECT_TRUE(cut.m_KneelSpots.empty());
}

// Closing runs from 254 down to the minimum alpha, opening from the minimum alpha up to 254; the
// closing byte wraps past the end, and a duration of 0 gives the end level.
TEST_F(SavePointTest, TheFadeBytesAreComputedInIntegersAndWrap) {
  struct Case {
    float t, duration;
    std::uint8_t minimum, closing, opening;
  } cases[] = {
      {0.0f, 1.0f, 40, 254, 40},   {0.5f, 1.0f, 40, 147, 147}, {1.0f, 1.0f, 40, 40, 254},
      {1.0f, 1.0f, 0, 0, 254},     {1.1f, 1.0f, 0, 231, 23},   {0.25f, 0.0f, 40, 40, 254},
      {0.01f, 1.0f, 254, 254, 254},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "t " << c.t << " duration " << c.duration << " minimum " << int(c.minimum));
    EXPECT_EQ(SavePoint::ClosingFade(c.t, c.duration, c.minimum), c.closing);
    EXPECT_EQ(SavePoint::OpeningFade(c.t, c.duration, c.minimum), c.opening);
  }
}

TEST_F(SavePointTest, ADormantAltarOpensToNobody) {
  Make();
  SetLive(false);
  Place(0, m_Kneel[0].m_vLocalPoint, true);
  Place(1, m_Kneel[1].m_vLocalPoint, true);
  Run(30);
  EXPECT_EQ(m_pSave->GetPhase(), SavePoint::kIdle);
  EXPECT_EQ(m_pSave->m_u32AltarState, SavePoint::kAltarClosed);
  EXPECT_EQ(m_Heroes[0]->GetAttachedObject(), nullptr);
  EXPECT_EQ(m_Heroes[1]->GetAttachedObject(), nullptr);

  SetLive(true);
  EXPECT_EQ(m_pSave->FindHeroes(), 2) << "a leader standing on the platform";
  Run(1);
  EXPECT_EQ(m_pSave->m_u32AltarState, SavePoint::kAltarOpening);
  Run(1);
  EXPECT_EQ(m_pSave->m_u32AltarState, SavePoint::kAltarOpen);
  EXPECT_EQ(m_pSave->m_u8Fade, 254);
}

TEST_F(SavePointTest, TheNearnessAnswers) {
  Make();
  Place(0, CKVector3{0.0f, 0.0f, 10.0f}, false);
  Place(1, CKVector3{10.0f, 0.0f, 0.0f}, false);
  Place(2, CKVector3{10.0f, 0.0f, 0.0f}, false);
  EXPECT_EQ(m_pSave->FindHeroes(), 0);
  Place(2, CKVector3{0.0f, 0.0f, 3.0f}, false);
  EXPECT_EQ(m_pSave->FindHeroes(), 1) << "a free follower within the radius";
  ASSERT_TRUE(m_Heroes[2]->AttachToObject(m_pSave.get(), 1));
  EXPECT_EQ(m_pSave->FindHeroes(), 0) << "an attached follower does not count";
  m_Heroes[2]->DetachFromObject();
  Place(0, CKVector3{0.0f, 0.0f, 4.0f}, false);
  EXPECT_EQ(m_pSave->FindHeroes(), 1) << "a leader exactly at the radius";
}

// The leader steps off the platform: the followers on it wait for the leave delay, and the
// leader coming back in time resumes the ceremony; staying away lets them go.
TEST_F(SavePointTest, TheLeaderLeavingAndComingBackWithinTheLeaveDelay) {
  Make();
  Place(1, CKVector3{0.0f, 0.0f, 2.0f}, true);
  Place(2, CKVector3{10.0f, 0.0f, 10.0f}, false);
  OpenAndGather();
  Run(1);
  EXPECT_EQ(m_Heroes[0]->GetAttachedObject(), m_pSave.get());
  EXPECT_EQ(m_Heroes[1]->GetAttachedObject(), m_pSave.get());
  EXPECT_EQ(m_pSave->GetHeroState(1), SavePoint::kStepping) << "on the platform: straight to the kneel spot";
  EXPECT_EQ(m_pSave->GetHeroState(2), SavePoint::kWalking) << "off it: to the entry spot first";

  Place(0, CKVector3{0.0f, 0.0f, 8.0f}, false);
  Run(1);
  EXPECT_EQ(m_pSave->GetPhase(), SavePoint::kLeaving);
  Run(10);
  EXPECT_EQ(m_pSave->GetPhase(), SavePoint::kLeaving) << "a follower on the platform keeps the group waiting";
  EXPECT_EQ(m_Heroes[1]->GetAttachedObject(), m_pSave.get());
  EXPECT_EQ(m_Heroes[2]->GetAttachedObject(), nullptr) << "a follower away from the platform is let go";
  EXPECT_EQ(m_pSave->GetHeroState(2), SavePoint::kFree);

  Place(0, m_Kneel[0].m_vLocalPoint, true);
  Run(1);
  EXPECT_EQ(m_pSave->GetPhase(), SavePoint::kGathering);
  EXPECT_EQ(m_pSave->m_fCloseTimer, 0.0f) << "the close timer restarts with the ceremony";

  Place(0, CKVector3{0.0f, 0.0f, 8.0f}, false);
  Run(2);
  ASSERT_EQ(m_pSave->GetPhase(), SavePoint::kLeaving);
  Run(static_cast<int>(0.5f / kStep) + 2);
  EXPECT_EQ(m_pSave->GetPhase(), SavePoint::kIdle) << "past the leave delay";
  EXPECT_EQ(m_Heroes[1]->GetAttachedObject(), nullptr);
  EXPECT_EQ(m_pSave->HandleMessage(0x9A5, nullptr), 1);
}

// Two heroes required: the first in place waits until the second is, then both kneel together.
// (The leader's step onto its spot needs the hero's own movement: it is marked in place here.)
TEST_F(SavePointTest, TwoRequiredHeroesAreInPlaceBeforeAnyKneels) {
  SavePointSetup setup;
  setup.required = 2;
  setup.mask = 3;  // hero 2 takes no part
  Make(setup);
  Place(1, CKVector3{0.0f, 0.0f, 2.5f}, true);
  Place(2, CKVector3{10.0f, 0.0f, 10.0f}, false);
  OpenAndGather();
  for (int frames = 0; frames < 60 && m_pSave->GetHeroState(1) != SavePoint::kInPlace; ++frames) Run(1);
  ASSERT_EQ(m_pSave->GetHeroState(1), SavePoint::kInPlace) << "the follower steps onto its spot";
  ASSERT_EQ(m_pSave->GetHeroState(0), SavePoint::kStepping);
  Run(5);
  EXPECT_EQ(m_pSave->GetHeroState(1), SavePoint::kInPlace) << "one hero in place of two: nobody kneels";
  EXPECT_EQ(m_pSave->GetHeroState(2), SavePoint::kFree);
  m_pSave->m_HeroStates[0] = SavePoint::kInPlace;
  Run(1);
  EXPECT_EQ(m_pSave->GetHeroState(0), SavePoint::kKneeling);
  EXPECT_EQ(m_pSave->GetHeroState(1), SavePoint::kKneeling);
  EXPECT_EQ(m_pSave->GetPhase(), SavePoint::kGathering);
}

TEST_F(SavePointTest, AHeroWhoseIndexIsNOrMoreTakesNoPart) {
  Make();
  m_pSave->m_HeroStates.resize(2);  // as if N were 2: hero 2 has no slot
  Place(2, CKVector3{0.0f, 0.0f, 2.0f}, true);
  OpenAndGather();
  Run(5);
  EXPECT_EQ(m_Heroes[2]->GetAttachedObject(), nullptr);
}

}  // namespace
