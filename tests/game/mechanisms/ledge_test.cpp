// The crumbling ledge: its record, the swing while a hero hangs from it, the
// countdown and its cancel, the fall with its debris, the return with its
// fade-in, message 0x996 and the toggle.
#include <gtest/gtest.h>

#include <vector>

#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/hero_flags.h"
#include "fx/particles_effect.h"
#include "game/mechanisms/ledge.h"
#include "input_logic/vibration.h"
#include "physics/collision/collision_object.h"
#include "render/sg_hierarchy.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/recording_projectile_type.h"

namespace {

// Shared rig for the ledge tests. It builds a two-hero team and the nodes, mesh, vibration, debris
// accessor and effects that a ledge record refers to, then lets a test load a ledge from bytes,
// hang a hero on it and step time by hand. These objects belong to the fixture and outlive each
// local ledge, so state left on them carries over into the next loop round of a test.
struct LedgeTest : herotest::HeroFixture {
  static constexpr float kAmplitude = 0.05f;
  static constexpr float kShake = 1.0f, kRespawn = 1.0f;

  void SetUp() override {
    HeroFixture::SetUp();
    g_pYellowPages->m_pGameManager = &m_Game;
    m_Hook.AddChild(&m_LedgeNode);
    m_Debris.OperationB(&m_Shots);
    MakeTeam(0, 2, {true, false});
    StartAll();
    m_Game.m_apGroups[1] = m_pTeam;
  }
  // Undoes SetUp before the members are destroyed: the ledge node leaves its parent, and the
  // global yellow pages must not keep a pointer to m_Game, which dies with the fixture.
  void TearDown() override {
    m_Hook.RemoveChild(&m_LedgeNode);
    m_Game.m_apGroups[1] = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    HeroFixture::TearDown();
  }

  // Flags for the hook's life word; the hero mask; a vibration or none; debris 1 and 3 set.
  kwn::Bytes Record(std::uint32_t flags, std::uint8_t mask, float respawn = kRespawn, bool vibration = true) {
    // Fields are written in exactly the order the loader reads them, so a field added, dropped or
    // moved here shifts everything after it.
    kwn::KwnBytes out;
    out.U32(flags).U32(0).NullRef();                          // life: flags, owner, next
    out.NullRef().NullRef().Ref(m_Refs.Name(&m_Hook));        // hook: next hook, linked, node
    out.F32(2.0f).F32(1.0f).F32(kAmplitude).F32(kShake).F32(respawn);
    out.F32(-1.0f).F32(0.0f).F32(1.0f).U8(mask);
    out.Ref(m_Refs.Name(&m_LedgeNode)).Ref(m_Refs.Name(&m_Mesh)).NullRef();  // node, mesh, sounds
    out.Ref(m_Refs.Name(&m_FallEffect)).Ref(m_Refs.Name(&m_ShakeEffect));  // fall and shake effects
    out.Ref(m_Refs.Name(&m_Debris)).NullRef().Ref(m_Refs.Name(&m_Debris));
    if (vibration)
      out.Ref(m_Refs.Name(&m_Vibration));
    else
      out.NullRef();
    out.NullRef();  // speech launcher
    out.U32(0);     // fall list, empty
    return out.Take();
  }

  // Loads, links and activates in that order. A failed ASSERT leaves only this helper, not the
  // calling test, so the test body would run on with a ledge that was never activated.
  void Make(CKHkLedge& ledge, std::uint32_t flags = 0, std::uint8_t mask = 1, float respawn = kRespawn,
            bool vibration = true) {
    ASSERT_EQ(LoadFrom(ledge, Record(flags, mask, respawn, vibration)), 1);
    ASSERT_EQ(ledge.AfterLoad(kModeLevel), 1);
    ledge.Activate();
  }

  // Sets both halves of hanging together: the hero's on-ledge bit and the ground he hangs from.
  // Only that one bit of the word changes, so his other flags survive.
  void Hang(std::uint8_t hero, bool on) {
    CKHkHero* h = m_Heroes[hero];
    h->W(2) = on ? (h->W(2) | heroflag::kW2OnLedge) : (h->W(2) & ~heroflag::kW2OnLedge);
    h->m_ledgeGround.m_pGround = on ? &m_Mesh : nullptr;
  }

  // The default step of 1/64 is exact in binary floating point, so frame counts map to times
  // without drift: 64 frames are exactly one second, the length of both the shake and the respawn
  // delay. m_fTime runs on across calls and across ledges.
  void Run(CKHkLedge& ledge, int frames, float step = 1.0f / 64.0f) {
    for (int i = 0; i < frames; ++i) {
      m_fTime += step;
      m_Clock.At(m_fTime, step);
      ledge.Update(&m_Clock);
    }
  }

  float Height() const { return m_LedgeNode.GetModellingMatrix()->pos.y; }

  // The engine and the graphics engine's frames before the nodes, which take frames.
  struct Engine {
    Engine() { InitEngineOnce(); }
  } m_Engine;
  playcore_test::GfxEngineScope m_Gfx;
  CKZqGameManager m_Game;
  CSGBranch m_Hook;
  CSGBranch m_LedgeNode;
  CGround m_Mesh;
  CKVibrationData m_Vibration;
  CKProjectileAccessor m_Debris;
  CKParticlesEffectFxData m_FallEffect, m_ShakeEffect;
  playcore_test::RecordingProjectileType m_Shots;
  herotest::TestClock m_Clock;
  float m_fTime = 0.0f;
};

TEST_F(LedgeTest, TheRecordReadsBackInEveryModeAndACutRecordFails) {
  CKHkLedge ledge;
  ASSERT_EQ(LoadFrom(ledge, Record(0x18, 0x3)), 1);
  EXPECT_EQ(ledge.m_u32Flags, 0x18u);
  EXPECT_FLOAT_EQ(ledge.m_fSwingAcceleration, 2.0f);
  EXPECT_FLOAT_EQ(ledge.m_fSwingSpeed, 1.0f);
  EXPECT_FLOAT_EQ(ledge.m_fAmplitude, kAmplitude);
  EXPECT_FLOAT_EQ(ledge.m_fShakeDuration, kShake);
  EXPECT_FLOAT_EQ(ledge.m_fRespawnDelay, kRespawn);
  EXPECT_FLOAT_EQ(ledge.m_afDebrisOffsets[0], -1.0f);
  EXPECT_FLOAT_EQ(ledge.m_afDebrisOffsets[2], 1.0f);
  EXPECT_EQ(ledge.m_u8HeroMask, 0x3);
  EXPECT_EQ(ledge.m_pLedgeNode, &m_LedgeNode);
  EXPECT_EQ(ledge.m_pMesh, &m_Mesh);
  EXPECT_EQ(ledge.m_apDebris[0], &m_Debris);
  EXPECT_EQ(ledge.m_apDebris[1], nullptr);
  EXPECT_EQ(ledge.m_pVibration, &m_Vibration);
  EXPECT_EQ(ledge.m_pShakeEffect, &m_ShakeEffect);

  // Two bytes fewer cut into the closing 32-bit count of the fall list, so the whole record reads
  // well until its very last field.
  kwn::Bytes cut = Record(0, 1);
  cut.resize(cut.size() - 2);
  CKHkLedge shortened;
  EXPECT_EQ(LoadFrom(shortened, cut), 0);
}

TEST_F(LedgeTest, AHangingHeroSwingsItDownFirstThenUpUntilItFallsWithItsDebris) {
  CKHkLedge ledge;
  Make(ledge);
  EXPECT_TRUE(m_Mesh.IsActiveItem());
  Run(ledge, 3);
  EXPECT_EQ(ledge.m_fShakeTimer, 0.0f) << "nobody on the ledge";
  Hang(0, true);
  // The turning points of the swing, in order.
  std::vector<int> turns;
  float previous = 0.0f;
  int direction = 0;
  // 200 frames are about 3.1 seconds against a countdown of one, so the cap only stops a ledge
  // that never falls from looping forever.
  for (int frame = 0; frame < 200 && !ledge.IsFallen(); ++frame) {
    Run(ledge, 1);
    // The height is sampled only while the ledge stands, so movement after the fall cannot be
    // taken for a turn of the swing.
    if (ledge.IsFallen()) break;
    const float y = Height();
    EXPECT_LE(y, kAmplitude + 1e-6f);
    EXPECT_GE(y, -kAmplitude - 1e-6f);
    // An unchanged height keeps the last direction, so a pause at a turning point adds no entry.
    // Heights 0, -0.02, -0.05, -0.05, -0.03 give the turns -1, 1.
    const int now = y < previous ? -1 : y > previous ? 1 : direction;
    if (now != direction) turns.push_back(now);
    direction = now;
    previous = y;
  }
  ASSERT_TRUE(ledge.IsFallen());
  ASSERT_GE(turns.size(), 2u);
  EXPECT_EQ(turns[0], -1) << "down to -A first";
  EXPECT_EQ(turns[1], 1) << "then up";
  EXPECT_EQ(m_Vibration.m_pOwner, nullptr) << "the fall stops the rumble";
  EXPECT_FALSE(m_Mesh.IsActiveItem());
  EXPECT_TRUE(m_LedgeNode.IsFrozen());
  ASSERT_EQ(m_Shots.GetLaunchCount(), 2u) << "debris 1 and 3; the empty accessor is skipped";
  EXPECT_EQ(m_Shots.m_Shots[0].m_vDirection.y, -1.0f);
  EXPECT_EQ(m_Shots.m_Shots[0].m_fSpeed, 0.0f);
  EXPECT_EQ(m_Shots.m_Shots[0].m_pShooter, &ledge);
  EXPECT_EQ(ledge.m_FallList.GetFireCount(), 1u);
  // The shake effect hangs on the ledge node, the fall effect on the hook's node for one particle life.
  EXPECT_EQ(m_ShakeEffect.GetOptions(), kParticlesFxAttach);
  EXPECT_EQ(m_ShakeEffect.GetTarget(), &m_LedgeNode);
  EXPECT_EQ(m_FallEffect.GetOptions(), kParticlesFxAttach | kParticlesFxOneLife);
  EXPECT_EQ(m_FallEffect.GetTarget(), &m_Hook);
}

TEST_F(LedgeTest, TheCountdownRunsOnWhenTheHeroLeavesUnlessBit3CancelsIt) {
  for (const bool cancel : {false, true}) {
    CKHkLedge ledge;
    Make(ledge, cancel ? CKHkLedge::kFlagCancelWhenLeft : 0u);
    Hang(0, true);
    // Ten frames use up 10/64 of a second, which leaves roughly 0.84 on the timer, far from the
    // fall.
    Run(ledge, 10);
    ASSERT_GT(ledge.m_fShakeTimer, 0.0f);
    EXPECT_EQ(m_Vibration.m_pOwner, &ledge) << "the pad rumbles while the hero hangs";
    Hang(0, false);
    Run(ledge, 1);
    EXPECT_EQ(m_Vibration.m_pOwner, nullptr);
    if (!cancel) {
      EXPECT_GT(ledge.m_fShakeTimer, 0.0f) << "the countdown goes on";
      Run(ledge, 80);
      EXPECT_TRUE(ledge.IsFallen());
      continue;
    }
    EXPECT_EQ(ledge.m_fShakeTimer, 0.0f) << "cancelled";
    Hang(0, true);
    Run(ledge, 1);
    // The first frame back already counts down, giving 1 - 1/64 = 0.984375. A resumed countdown
    // would show less than 0.85.
    EXPECT_FLOAT_EQ(ledge.m_fShakeTimer, kShake - 1.0f / 64.0f) << "restarted from the full duration";
    Hang(0, false);
    ledge.Deactivate();
  }
}

TEST_F(LedgeTest, OnlyHeroesOfTheMaskCountAndStandingOnlyWithBit4) {
  struct Case {
    std::uint32_t flags;
    std::uint8_t mask;
    std::uint8_t hero;
    bool hangs;
    bool counts;
  };
  // Mask bit n stands for hero n, so 0x1 admits hero 0 and 0x2 hero 1. The last two rows differ
  // only in the flag, which isolates its effect on a standing hero.
  const Case cases[] = {
      {0, 0x1, 0, true, true},   {0, 0x1, 1, true, false},  {0, 0x2, 1, true, true},
      {0, 0x1, 0, false, false}, {CKHkLedge::kFlagStandingCounts, 0x1, 0, false, true},
  };
  for (const Case& c : cases) {
    CKHkLedge ledge;
    Make(ledge, c.flags, c.mask);
    if (c.hangs) {
      Hang(c.hero, true);
    } else {
      m_Heroes[c.hero]->m_ground.m_pGround = &m_Mesh;
    }
    EXPECT_EQ(ledge.IsHeroOnLedge(), c.counts) << "mask " << int(c.mask) << " hero " << int(c.hero);
    // Both ways of being on the ledge are cleared whichever one the row used, since the heroes are
    // shared and a leftover ground pointer would count in the next row.
    Hang(c.hero, false);
    m_Heroes[c.hero]->m_ground.m_pGround = nullptr;
    ledge.Deactivate();
  }
}

TEST_F(LedgeTest, TheLedgeComesBackAfterItsDelayAndFadesInByTruncatedSteps) {
  for (const float step : {1.0f / 60.0f, 1.0f / 30.0f}) {
    CKHkLedge ledge;
    Make(ledge);
    // The message starts the countdown without a hero, so nobody has to be taken off the ledge
    // before it returns.
    ledge.HandleMessage(CKHkLedge::kMsgShake, nullptr);
    for (int f = 0; f < 1000 && !ledge.IsFallen(); ++f) Run(ledge, 1, step);
    ASSERT_TRUE(ledge.IsFallen());
    // Fallen: the respawn timer counts until it passes the delay.
    for (int f = 0; f < 1000 && ledge.IsFallen(); ++f) Run(ledge, 1, step);
    ASSERT_FALSE(ledge.IsFallen());
    EXPECT_TRUE(m_Mesh.IsActiveItem());
    // The gain per frame is cut to a whole number, so doubling the step does not simply double it:
    // 1 at 1/60 but 3 at 1/30. Both fit only a rate of at least 90 and below 120 per second.
    const int add = step < 0.02f ? 1 : 3;
    EXPECT_EQ(ledge.m_u8Alpha, add) << "the first frame back";
    Run(ledge, 1, step);
    EXPECT_EQ(ledge.m_u8Alpha, 2 * add);
    // Even at 1 per frame, going from 2 to 255 takes 253 frames, so 300 would overshoot and wrap
    // the byte if the value were not held at 255.
    Run(ledge, 300, step);
    EXPECT_EQ(ledge.m_u8Alpha, 255) << "stops at opaque";
    ledge.Deactivate();
  }
}

TEST_F(LedgeTest, Message0x996StartsALevelCountdownOnlyOnAnIdleLedge) {
  CKHkLedge ledge;
  Make(ledge);
  EXPECT_EQ(ledge.HandleMessage(0x997, nullptr), 1);
  EXPECT_EQ(ledge.HandleMessage(CKHkLedge::kMsgShake, nullptr), 0);
  EXPECT_FLOAT_EQ(ledge.m_fShakeTimer, kShake);
  // Five frames bring the timer to 1 - 5/64 = 0.921875, clearly apart from the full duration, so a
  // restart by the second message would show.
  Run(ledge, 5);
  EXPECT_EQ(Height(), 0.0f) << "the swing target stays 0";
  const float left = ledge.m_fShakeTimer;
  ledge.HandleMessage(CKHkLedge::kMsgShake, nullptr);
  EXPECT_EQ(ledge.m_fShakeTimer, left) << "a countdown is not restarted";
  Run(ledge, 80);
  ASSERT_TRUE(ledge.IsFallen());
  ledge.HandleMessage(CKHkLedge::kMsgShake, nullptr);
  EXPECT_EQ(ledge.m_fShakeTimer, 0.0f) << "nothing on a fallen ledge";
}

TEST_F(LedgeTest, SwitchedOnBeforeActivationItStartsFallenUntilSwitchedOff) {
  CKHkLedge ledge;
  // Make is not used here because it activates the ledge, and the toggle has to come first.
  ASSERT_EQ(LoadFrom(ledge, Record(0, 1)), 1);
  ledge.Toggle(true);
  ledge.Activate();
  EXPECT_TRUE(ledge.IsFallen());
  EXPECT_FALSE(m_Mesh.IsActiveItem());
  // Over three seconds pass, three times the respawn delay, so the switch and not the timer is
  // what holds the ledge down.
  Run(ledge, 200);
  EXPECT_TRUE(ledge.IsFallen()) << "kept away";
  ledge.Toggle(false);
  // The delay counts from the switching off: 63/64 is still short of one second and 65/64 is past
  // it. Frame 64 lands exactly on the delay and is left unchecked.
  Run(ledge, 63);
  EXPECT_TRUE(ledge.IsFallen());
  Run(ledge, 2);
  EXPECT_FALSE(ledge.IsFallen()) << "back after the delay";
}

TEST_F(LedgeTest, ARespawnDelayOfZeroKeepsItAwayAndALedgeWithoutVibrationStillFalls) {
  CKHkLedge ledge;
  Make(ledge, 0, 1, 0.0f, false);
  EXPECT_FALSE(ledge.IsFallen()) << "never toggled: standing";
  Hang(0, true);
  Run(ledge, 80);
  ASSERT_TRUE(ledge.IsFallen());
  Hang(0, false);
  // Nearly eight seconds without a hero on the ledge show that zero means no return at all, not an
  // immediate one.
  Run(ledge, 500);
  EXPECT_TRUE(ledge.IsFallen());
}

TEST_F(LedgeTest, NeverToggledALedgeReturnsAfterItsDelay) {
  CKHkLedge ledge;
  Make(ledge);
  ledge.HandleMessage(CKHkLedge::kMsgShake, nullptr);
  // The fall comes after about 64 frames, so some 16 of these 80 already count towards the return.
  // The 70 below bring that to about 86, past the 64 the delay needs.
  Run(ledge, 80);
  ASSERT_TRUE(ledge.IsFallen());
  Run(ledge, 70);
  EXPECT_FALSE(ledge.IsFallen());
}

}  // namespace
