// The level potion group: its record, the guard rule, the progress, the warning before the end,
// a restart ending it, its messages and condition, and a whole potion run without a hero team.
#include <gtest/gtest.h>

#include <vector>

#include "core/objects/class_registry.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/level_potion.h"
#include "game/mechanisms/mechanism_classes.h"
#include "input_logic/bind_request.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/potion_kwn_writer.h"

namespace {

// A potion that notes each sound it is asked to play with the elapsed time at that moment, then
// plays it as usual. DeletingDestructor is empty because the fixture holds the potion as a plain
// member, whose memory must not be freed as a heap block.
struct WatchedPotion : CKGrpZqLevelPotion {
  void DeletingDestructor(std::uint32_t) override {}
  void PlaySound(std::uint32_t index, bool loop, bool flag, bool restart) override {
    // Noted before the base call, so the elapsed time is the one at the request, whatever the base
    // does next.
    m_Played.push_back({index, GetElapsed()});
    CKGrpZqLevelPotion::PlaySound(index, loop, flag, restart);
  }
  struct Played {
    std::uint32_t index;
    float elapsed;
  };
  std::vector<Played> m_Played;
};

// The manager's potion operations, reachable.
struct PotionManager : CKZqGameManager {
  using CKZqGameManager::DrinkPotion;
  using CKZqGameManager::EndPotion;
  using CKZqGameManager::GetPotionRatio;
};

// Puts its own manager into the global yellow pages for the length of a test, so code that looks
// the game manager up there finds m_Game.
struct LevelPotionTest : herotest::HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    // Taken after the base SetUp, so what is put back later is whatever that set up.
    m_pFormerGame = g_pYellowPages->m_pGameManager;
    g_pYellowPages->m_pGameManager = &m_Game;
  }
  void TearDown() override {
    // Put back before the base TearDown, which then sees its own manager again, and before m_Game
    // is destroyed with the fixture.
    g_pYellowPages->m_pGameManager = m_pFormerGame;
    HeroFixture::TearDown();
  }
  // Loads the potion from a record built in memory and takes it through AfterLoad and OnStart. A
  // failed ASSERT here leaves only this helper, so the calling test goes on with a potion that was
  // not started.
  void Make(const kwn::PotionSpec& spec) {
    kwn::KwnBytes b;
    // The group's part comes first in the stream and has only null references; the potion's own
    // fields follow it.
    b.Append(kwn::GroupRecord({}, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef));
    kwn::PotionRecord(b, spec);
    ASSERT_EQ(LoadFrom(m_Potion, b.Take()), 1);
    m_Potion.AfterLoad(kModeLevel);
    m_Potion.OnStart();
  }
  // Updates the potion in fixed steps. The clock's time starts from 0 again on each call, but the
  // potion's elapsed time adds up over calls. The 1e-4 keeps rounding from adding a frame:
  // Run(0.05f, 0.05f) is one update, Run(2.0f) is eight.
  void Run(float seconds, float step = 0.25f) {
    for (float t = 0.0f; t < seconds - 1e-4f; t += step) {
      m_Clock.At(t, step);
      m_Potion.Update(&m_Clock);
    }
  }

  CKObject* m_pFormerGame = nullptr;
  PotionManager m_Game;
  herotest::TestClock m_Clock;
  WatchedPotion m_Potion;
};

TEST(LevelPotionRegistration, ThePotionAndTheCommonBaseGroupAreRegisteredByName) {
  RegisterMechanismClasses();
  struct Case {
    std::uint32_t family, classId;
    TypeId type;
  } cases[] = {{kFamilyGroup, 35, 2244}, {kFamilyGroup, 99, 6340}};
  for (const Case& c : cases) {
    CKBase* object = GetClassRegistry()->Create(c.family, c.classId);
    // An ASSERT, since the lines below use the pointer.
    ASSERT_NE(object, nullptr) << c.classId;
    EXPECT_TRUE(object->IsKindOf(c.type));
    EXPECT_TRUE(object->IsKindOf(CKHookGroup::kTypeId));
    GetClassRegistry()->Destroy(object);
  }
}

TEST_F(LevelPotionTest, ACutRecordFailsAndEveryLoadClearsTheActiveBit) {
  kwn::KwnBytes b;
  b.Append(kwn::GroupRecord({}, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef));
  // Two floats are not the whole potion part, so the load runs out of data. The active bit set
  // next must be cleared even though that load fails.
  b.F32(1.0f).F32(3.0f);
  m_Potion.SetActive(true);
  EXPECT_EQ(LoadFrom(m_Potion, b.Take()), 0);
  EXPECT_FALSE(m_Potion.IsActive());
}

// Inactive: always accepted. Active inside the guard time: refused outside flow state 8 (nothing
// changes). The time since activation runs only while the potion is inactive.
TEST_F(LevelPotionTest, TheGuardRuleRefusesASecondPotionInsideTheGuardTime) {
  kwn::PotionSpec spec;
  // The guard time is longer than the duration, so the potion can end while the guard time would
  // still refuse a second one.
  spec.m_fGuardTime = 5.0f;
  spec.m_fDuration = 4.0f;
  Make(spec);
  EXPECT_FLOAT_EQ(m_Potion.GetTimeSinceActivation(), 5.0f) << "the guard time at start";
  ASSERT_TRUE(m_Potion.ActivatePotion());
  EXPECT_TRUE(m_Potion.IsActive());
  Run(2.0f);
  EXPECT_FLOAT_EQ(m_Potion.GetElapsed(), 2.0f);
  EXPECT_FALSE(m_Potion.ActivatePotion()) << "active, inside the guard time, not in flow state 8";
  EXPECT_FLOAT_EQ(m_Potion.GetElapsed(), 2.0f) << "the running potion is left as it was";
  EXPECT_FLOAT_EQ(m_Potion.GetTimeSinceActivation(), 0.0f) << "not advanced while active";
  // 2 s and 2.5 s make 4.5 s, past the duration of 4. At most about half a second has then passed
  // since the end, far less than the guard time of 5, so the next activation can only be accepted
  // because the potion is inactive.
  Run(2.5f);
  EXPECT_FALSE(m_Potion.IsActive()) << "ended after its duration";
  EXPECT_TRUE(m_Potion.ActivatePotion()) << "inactive: always accepted";
  EXPECT_FLOAT_EQ(m_Potion.GetElapsed(), 0.0f);
}

TEST_F(LevelPotionTest, ProgressIsElapsedOverDurationAndOneForADurationOfZero) {
  kwn::PotionSpec spec;
  // A duration of zero must give 1 and not a division by zero.
  spec.m_fDuration = 0.0f;
  Make(spec);
  EXPECT_FLOAT_EQ(m_Potion.GetProgress(), 1.0f);
  spec.m_fDuration = 20.0f;
  // The same object is loaded a second time, now with 20 s, so that 5 s of running give 5 / 20 =
  // 0.25.
  Make(spec);
  ASSERT_TRUE(m_Potion.ActivatePotion());
  Run(5.0f);
  EXPECT_FLOAT_EQ(m_Potion.GetProgress(), 0.25f);
  EXPECT_FLOAT_EQ(m_Game.GetPotionRatio(), 0.0f) << "the manager reads its own potion reference only";
  m_Game.m_pLevelPotions = &m_Potion;
  EXPECT_FLOAT_EQ(m_Game.GetPotionRatio(), 0.25f);
  // m_Potion is declared after m_Game and so destroyed before it; the manager must not keep
  // pointing at it.
  m_Game.m_pLevelPotions = nullptr;
}

TEST_F(LevelPotionTest, TheWarningSoundsOnceElapsedPassesDurationMinusWarningTime) {
  kwn::PotionSpec spec;  // duration 20, warning 3
  Make(spec);
  ASSERT_TRUE(m_Potion.ActivatePotion());
  // Stops short of the 20 s duration, so the potion is still running. With steps of 0.25 the
  // elapsed time lands exactly on 17.0, which is not yet past 20 - 3, and the next frame reads
  // 17.25.
  Run(19.0f);
  // A negative value means no warning heard yet, so the loop keeps the earliest one even if the
  // sound is played again.
  float first = -1.0f;
  for (const WatchedPotion::Played& p : m_Potion.m_Played)
    if (p.index == CKGrpZqLevelPotion::kSoundWarning && first < 0.0f) first = p.elapsed;
  EXPECT_FLOAT_EQ(first, 17.25f) << "the first frame past 17 s";
}

// A restart during the potion ends it and fires the end events; the end also comes through the
// manager (0x2664 while active) and a stop.
TEST_F(LevelPotionTest, ARestartEndsThePotionAndFiresTheEndEvents) {
  Make(kwn::PotionSpec{});
  ASSERT_TRUE(m_Potion.ActivatePotion());
  Run(1.0f);
  m_Potion.OnRestart();
  EXPECT_FALSE(m_Potion.IsActive());
  EXPECT_EQ(m_Potion.GetEndEvents().GetFireCount(), 1u);
  EXPECT_FALSE(m_Potion.AreEffectsRunning());
  EXPECT_FLOAT_EQ(m_Potion.GetElapsed(), 0.0f);
  m_Potion.OnRestart();
  EXPECT_EQ(m_Potion.GetEndEvents().GetFireCount(), 1u) << "inactive: nothing to end";

  // HandleMessage answers 0 for a message it took and 1 for one it did not. The end message is
  // taken only while a potion is active.
  EXPECT_EQ(m_Potion.HandleMessage(CKGrpZqLevelPotion::kMsgEnd, nullptr), 1) << "inactive";
  ASSERT_TRUE(m_Potion.ActivatePotion());
  EXPECT_EQ(m_Potion.HandleMessage(CKGrpZqLevelPotion::kMsgEnd, nullptr), 0);
  EXPECT_FALSE(m_Potion.IsActive());
  EXPECT_EQ(m_Potion.GetEndEvents().GetFireCount(), 2u);
  for (std::uint16_t id : {CKGrpZqLevelPotion::kMsgStopDrinking, CKGrpZqLevelPotion::kMsgIgnored})
    EXPECT_EQ(m_Potion.HandleMessage(id, nullptr), 0) << std::hex << id;
  EXPECT_EQ(m_Potion.HandleMessage(0x1234, nullptr), 1);

  // EndPotion and DrinkPotion reach the potion through this reference, so it is set before either
  // is called.
  m_Game.m_pLevelPotions = &m_Potion;
  ASSERT_TRUE(m_Potion.ActivatePotion());
  m_Game.EndPotion();
  EXPECT_FALSE(m_Potion.IsActive()) << "the manager's end";
  m_Game.DrinkPotion();
  EXPECT_TRUE(m_Potion.IsActive()) << "the manager's potion bonus";
  EXPECT_TRUE(m_Potion.OnStop());
  EXPECT_FALSE(m_Potion.IsActive());
  m_Game.m_pLevelPotions = nullptr;
}

TEST_F(LevelPotionTest, ConditionTwentyReadsTheActiveBit) {
  Make(kwn::PotionSpec{});
  // A condition id that the potion does not offer is answered 1 and left unbound.
  CKBindRequest other(21);
  EXPECT_EQ(m_Potion.BindCondition(&other, 0), 1);
  CKBindRequest request(CKGrpZqLevelPotion::kConditionActive);
  EXPECT_EQ(m_Potion.BindCondition(&request, 1), 1) << "a second argument: not bound";
  ASSERT_EQ(m_Potion.BindCondition(&request, 0), 0);
  EXPECT_FALSE(request.Evaluate());
  // The request is not bound again after this, so its second answer shows that it reads the live
  // bit and not a copy made at binding.
  m_Potion.ActivatePotion();
  EXPECT_TRUE(request.Evaluate());
}

// Without a hero team the hero-relative effects are skipped; the sequence still runs through the
// aura, the flashes (the first starting the shock sphere) and the loop phase to its end.
TEST_F(LevelPotionTest, AWholePotionRunsWithoutAHeroTeam) {
  kwn::PotionSpec spec;
  spec.m_fDuration = 6.0f;
  Make(spec);
  ASSERT_TRUE(m_Potion.ActivatePotion());
  EXPECT_TRUE(m_Potion.GetEffectFlags() & CKGrpZqLevelPotion::kFxOn);
  EXPECT_TRUE(m_Potion.GetEffectFlags() & CKGrpZqLevelPotion::kFxAuraStarted);
  bool decayed = false, shock = false;
  // At most 60 frames of 0.05 s, which is 3 s of the 6 s potion, so the checks after the loop see
  // it still running.
  for (int i = 0; i < 60 && m_Potion.IsActive(); ++i) {
    Run(0.05f, 0.05f);
    // Gathered frame by frame, because the decaying and growing bits may be set for only part of
    // the sequence and be gone when the loop ends.
    decayed |= (m_Potion.GetEffectFlags() & CKGrpZqLevelPotion::kFxAuraDecaying) != 0;
    shock |= (m_Potion.GetEffectFlags() & CKGrpZqLevelPotion::kFxShockGrowing) != 0;
  }
  EXPECT_TRUE(decayed);
  EXPECT_TRUE(shock) << "the first flash starts the shock sphere";
  EXPECT_TRUE(m_Potion.GetEffectFlags() & CKGrpZqLevelPotion::kFxAuraDone);
  EXPECT_EQ(m_Potion.GetFlashIndex(), 2) << "two flashes after the first";
  EXPECT_TRUE(m_Potion.GetEffectFlags() & CKGrpZqLevelPotion::kFxLoop);
  EXPECT_FALSE(m_Potion.GetEffectFlags() & CKGrpZqLevelPotion::kFxDrinking) << "no hero to drink";
  // About 3 s and 4 s make 7 s, past the duration of 6.
  Run(4.0f);
  EXPECT_FALSE(m_Potion.IsActive());
  EXPECT_FALSE(m_Potion.AreEffectsRunning());
}

}  // namespace
