// The swinging bar: its record and save word, the catch and its cool-down,
// presses and pulls, winding, completion and unwinding, the heavy hero's break
// and the paid repair, the messages, conditions and limits, and the hero's use
// rule on a bar its player cannot pay.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/objects/class_registry.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "game/flow/zq_player.h"
#include "game/hero/hero_flags.h"
#include "game/mechanisms/bar.h"
#include "game/mechanisms/mechanism_classes.h"
#include "input_logic/bind_request.h"
#include "input_logic/input_block.h"
#include "physics/collision/contact_report.h"
#include "render/bounding_volume.h"
#include "render/hot_spot.h"
#include "render/sg_hierarchy.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/kwn_writer.h"

namespace {

// A contact the test puts in the catch volume's list.
class BarContact final : public CKContactReport {
 public:
  CKBoundingVolume* GetFirstVolume() const override { return m_pFirst; }
  CKBoundingVolume* GetSecondVolume() const override { return m_pSecond; }
  std::int32_t IsProjectileContact() const override { return 0; }
  CKBoundingVolume* m_pFirst = nullptr;
  CKBoundingVolume* m_pSecond = nullptr;

 protected:
  std::uint8_t GetContactIndex() const override { return 0; }
};

// The pull button: pressed while the test says so.
class BarKey : public CKInputBlock {
  K_CLASS(BarKey, CKInputBlock, kFamilyLogic, 3021)

 public:
  bool HasSucceeded() override { return m_bDown; }
  void Start() override {}
  void Stop() override {}
  void Update(float) override {}
  bool m_bDown = false;
};

struct BarSettings {
  std::uint8_t slots = 2;
  float windingTime = 3.0f;
  float unwindDivisor = 2.0f;
  std::uint8_t staysComplete = 1;
  std::uint8_t dropOnComplete = 0;
  float maxAngle = 30.0f;
  float speedLimit = 2.0f;
  float pullDuration = 0.5f;
  std::vector<std::pair<float, float>> curve{{0.0f, 2.0f}, {1.0f, 2.0f}};
  float fastWindow = 0.3f;
  std::uint32_t repairCost = 3;
  std::uint32_t heroMask = 0x2;  // hero 1 is heavy
  // The pull-curve key count written, when not the curve's size.
  std::uint32_t curveCount = 0;
};

// The game manager of the tests: the use button's analog value is the test's.
class BarGame : public CKZqGameManager {
 public:
  float GetActionValue(std::uint32_t action, std::uint8_t player) override {
    (void)action;
    (void)player;
    return m_fAction;
  }
  float m_fAction = 1.0f;
};

struct BarTest : herotest::HeroFixture {
  static constexpr float kDt = 1.0f / 64.0f;

  void SetUp() override {
    HeroFixture::SetUp();
    g_pYellowPages->m_pGameManager = &m_Game;
    m_Game.m_apPlayers[CKZqGameManager::kPlayerCurrent] = &m_Player;
    MakeTeam(0, 2, {true, false});
    StartAll();
    m_Game.m_apGroups[1] = m_pTeam;
    m_Anchor.m_pNode = &m_AnchorNode;
    CKMatrix place;
    MatrixSetIdentity(&place);
    place.pos = GfxV3d{0.0f, 10.0f, 0.0f};
    m_AnchorNode.SetMatrix(&place);
    m_AnchorNode.RefreshWorldMatrix(true);
    for (CSGHotSpot& spot : m_HeroSpots) spot.m_pNode = &m_BarNode;
    m_Root.AddChild(&m_Hook);
    m_Root.AddChild(&m_BarNode);
    for (std::size_t i = 0; i < m_Heroes.size(); ++i) {
      m_Heroes[i]->m_pNode = &m_HeroNodes[i];
      m_Root.AddChild(&m_HeroNodes[i]);
      m_HeroVolumes[i].m_pOwner = m_Heroes[i];
    }
  }
  void TearDown() override {
    for (std::size_t i = 0; i < m_Heroes.size(); ++i) m_Heroes[i]->m_pNode = nullptr;
    m_Game.m_apGroups[1] = nullptr;
    m_Game.m_apPlayers[CKZqGameManager::kPlayerCurrent] = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    HeroFixture::TearDown();
  }

  kwn::Bytes Record(const BarSettings& s) {
    kwn::KwnBytes out;
    out.U32(0).U32(0).NullRef();                               // life: flags, owner, next
    out.NullRef().NullRef().Ref(m_Refs.Name(&m_Hook));         // hook: next hook, linked, node
    out.U8(s.slots);
    for (std::uint8_t i = 0; i < s.slots; ++i) out.NullRef();  // hero animation sets
    out.NullRef().NullRef();                                   // bar animation set, sounds
    out.NullRef().NullRef().NullRef();                         // spare references
    out.Ref(m_Refs.Name(&m_Orientation)).Ref(m_Refs.Name(&m_Rope)).Ref(m_Refs.Name(&m_BarNode)).NullRef();
    out.U32(0x5EA);                                            // spare word
    out.Ref(m_Refs.Name(&m_Catch)).Ref(m_Refs.Name(&m_Anchor));
    for (std::uint8_t i = 0; i < s.slots; ++i) out.Ref(m_Refs.Name(&m_HeroSpots[i % 2]));
    out.NullRef().F32(0.5f).F32(0.0f).F32(0.0f);              // camera, blend, hold, release delay
    out.U8(s.staysComplete).F32(s.windingTime).F32(s.unwindDivisor).F32(4.0f).F32(2.0f);
    out.F32(3.0f).F32(0.5f).F32(1.0f).F32(0.01f).F32(s.speedLimit).F32(s.maxAngle).F32(0.5f);
    out.U8(0).F32(0.0f).F32(0.0f).F32(s.pullDuration).F32(1.0f);  // switch, idle and pull kicks
    out.U32(s.curveCount != 0 ? s.curveCount : static_cast<std::uint32_t>(s.curve.size()));
    for (const auto& [x, y] : s.curve) out.F32(x).F32(y);
    out.F32(0.4f).F32(s.fastWindow).F32(1.5f);                 // pull animation time, fast window and factor
    for (int i = 0; i < 6; ++i) out.U32(0);                    // event lists, empty
    out.F32(1.0f).F32(0.0f).U8(0).F32(0.2f);                   // areas, gauge, catch height
    out.F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);               // pulse, fast animation factor
    for (std::uint8_t i = 0; i < s.slots; ++i) out.U8(0);      // switch order
    out.F32(0.0f).U32(s.repairCost).NullRef().NullRef();       // switch delay, cost, broken node, effect
    out.F32(1.0f).F32(0.0f).NullRef();                         // counter
    out.F32(1.0f).F32(0.5f).F32(3.0f).F32(0.5f).U8(s.dropOnComplete);
    for (std::uint8_t i = 0; i < s.slots; ++i) out.NullRef();  // speech launchers
    out.NullRef().U32(s.heroMask);
    for (int i = 0; i < 4; ++i) out.NullRef();                 // icon data
    return out.Take();
  }

  void Make(CKHkBar& bar, const BarSettings& s = {}) {
    ASSERT_EQ(LoadFrom(bar, Record(s)), 1);
    ASSERT_EQ(bar.AfterLoad(kModeLevel), 1);
    bar.OnStart();
    bar.Activate();
    bar.m_apInputBlocks[0] = &m_Key;
    bar.m_apInputBlocks[1] = &m_Key;
  }

  void Run(CKHkBar& bar, int frames) {
    for (int i = 0; i < frames; ++i) {
      m_fTime += kDt;
      m_Clock.At(m_fTime, kDt);
      bar.Update(&m_Clock);
      m_Key.m_bDown = false;
    }
  }

  // The hero flies into the catch volume with this speed along the bar's at axis.
  void Touch(std::uint8_t hero, bool airborne, float speed = 2.0f) {
    CKHkHero* h = m_Heroes[hero];
    h->W(0) = airborne ? (h->W(0) | heroflag::kW0Airborne) : (h->W(0) & ~heroflag::kW0Airborne);
    h->m_speed = speed;
    h->m_facing = CKVector3{0.0f, 0.0f, 1.0f};
    m_Contact.m_pFirst = &m_Catch;
    m_Contact.m_pSecond = &m_HeroVolumes[hero];
    m_Catch.m_pCollisionLink = &m_Contact;
  }
  void Leave(std::uint8_t hero) {
    m_Catch.m_pCollisionLink = nullptr;
    m_Heroes[hero]->W(0) &= ~heroflag::kW0Airborne;
  }

  // Caught and hanging, blended in.
  void Hang(CKHkBar& bar, std::uint8_t hero) {
    Touch(hero, true);
    Run(bar, 2);
    Leave(hero);
    ASSERT_EQ(bar.m_u32HoldPhase, CKHkBar::kHanging);
  }

  struct Engine {
    Engine() { InitEngineOnce(); }
  } m_Engine;
  playcore_test::GfxEngineScope m_Gfx;
  BarGame m_Game;
  CKZqPlayer m_Player;
  CSGBranch m_Root, m_Hook, m_Orientation, m_Rope, m_BarNode, m_AnchorNode;
  CSGBranch m_HeroNodes[2];
  CKBoundingSphere m_Catch;
  CKBoundingSphere m_HeroVolumes[2];
  CSGHotSpot m_Anchor;
  CSGHotSpot m_HeroSpots[2];
  BarContact m_Contact;
  BarKey m_Key;
  herotest::TestClock m_Clock;
  float m_fTime = 0.0f;
};

TEST_F(BarTest, TheRecordAndTheSaveWordReadBackAndBadCountsFail) {
  CKHkBar bar;
  ASSERT_EQ(LoadFrom(bar, Record({})), 1);
  EXPECT_EQ(bar.m_u8HeroSlots, 2);
  EXPECT_EQ(bar.m_HeroSpots.size(), 2u);
  EXPECT_EQ(bar.m_HeroSpots[1], &m_HeroSpots[1]);
  EXPECT_EQ(bar.m_apNodes[2], &m_BarNode);
  EXPECT_EQ(bar.m_u32Spare, 0x5EAu);
  EXPECT_EQ(bar.m_pCatchVolume, &m_Catch);
  EXPECT_FLOAT_EQ(bar.m_fWindingTime, 3.0f);
  EXPECT_FLOAT_EQ(bar.m_fRestLength, 4.0f);
  EXPECT_FLOAT_EQ(bar.m_fCompleteLength, 2.0f);
  ASSERT_EQ(bar.m_PullCurve.size(), 2u);
  EXPECT_FLOAT_EQ(bar.m_PullCurve[1].m_fY, 2.0f);
  EXPECT_EQ(bar.m_u32RepairCost, 3u);
  EXPECT_EQ(bar.m_u32Remaining, 3u) << "the remaining payments start at the cost";
  EXPECT_EQ(bar.m_u32HeroMask, 0x2u);

  // Mode 4: the remaining payments alone, both ways.
  bar.m_u32Remaining = 2;
  CKMemoryBlock block;
  block.Init(64, 64);
  CKMemoryStream out;
  out.SetAccessMode(kAccessWrite);
  ASSERT_TRUE(out.Open(&block, 0, 0));
  EXPECT_EQ(bar.Save(&out, kModeLevelSave), 1);
  EXPECT_EQ(bar.Save(&out, kModeLevel), 1);
  EXPECT_EQ(out.Tell(), 4) << "one word in mode 4; nothing in mode 0";
  out.Close();
  kwn::Bytes saved(block.GetData(), block.GetData() + 4);
  CKHkBar loaded;
  CKMemoryBlock in;
  in.Borrow(saved.data(), static_cast<std::int32_t>(saved.size()));
  CKMemoryStream reader;
  reader.SetAccessMode(kAccessRead);
  ASSERT_TRUE(reader.Open(&in, 0, 0));
  EXPECT_EQ(loaded.Load(&reader, kModeLevelSave), 1);
  reader.Close();
  EXPECT_EQ(loaded.m_u32Remaining, 2u);

  // Cut short, a hero count past the stream, a pull-curve count past the stream.
  kwn::Bytes cut = Record({});
  cut.resize(cut.size() - 2);
  CKHkBar shortened;
  EXPECT_EQ(LoadFrom(shortened, cut), 0);
  EXPECT_TRUE(shortened.m_HeroSpots.empty());
  // Cut anywhere after the hook's record: a logged failure, never a read past the end.
  const kwn::Bytes whole = Record({});
  for (std::size_t size = 25; size < whole.size(); size += 3) {
    CKHkBar partial;
    EXPECT_EQ(LoadFrom(partial, kwn::Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size))), 0)
        << size;
  }
  BarSettings many;
  many.curveCount = 1000000;
  CKHkBar keys;
  EXPECT_EQ(LoadFrom(keys, Record(many)), 0);
  EXPECT_TRUE(keys.m_PullCurve.empty());
  CKHkBar huge;
  kwn::Bytes big = Record(BarSettings{});
  big[24] = 0xFF;  // 255 hero slots: more references than the record holds
  EXPECT_EQ(LoadFrom(huge, big), 0);
  EXPECT_EQ(huge.m_u8HeroSlots, 0);
}

TEST_F(BarTest, OnlyAnAirborneHeroIsCaughtAndTheSwingStartsWithItsSpeed) {
  CKHkBar bar;
  Make(bar);
  Touch(0, false);
  Run(bar, 3);
  EXPECT_EQ(bar.m_u32HoldPhase, CKHkBar::kFree) << "walking into the bar";
  Touch(0, true, 2.0f);
  Run(bar, 1);
  EXPECT_EQ(bar.m_u32HoldPhase, CKHkBar::kCatching);
  EXPECT_NE(bar.m_u32Flags & CKHkBar::kFlagFront, 0u) << "facing along the at axis";
  // Speed 2 along the at axis, factor 0.5, then one frame of the pendulum.
  EXPECT_NEAR(bar.m_afSpeeds[0], 1.0f, 0.05f);
  EXPECT_NEAR(bar.m_afSpeeds[1], 0.0f, 1e-6f);
  Run(bar, 1);
  EXPECT_EQ(bar.m_u32HoldPhase, CKHkBar::kHanging);
  EXPECT_EQ(m_Heroes[0]->GetAttachedObject(), &bar);
  EXPECT_EQ(bar.m_u32WindingState, CKHkBar::kWinding);
  EXPECT_EQ(m_HeroNodes[0].GetParent(), &m_BarNode) << "hung under its hot spot";
  EXPECT_EQ(bar.GetHangingHeroIndex(0), 0);

  // Nearly still: a random kick instead.
  bar.HandleMessage(CKHkBar::kMsgLetGo, nullptr);
  CKHkBar still;
  Make(still);
  Touch(0, true, 0.1f);
  Run(still, 1);
  EXPECT_EQ(still.m_u32HoldPhase, CKHkBar::kCatching);
  EXPECT_LE(std::fabs(still.m_afSpeeds[0]), 2.0f);
}

TEST_F(BarTest, AfterLettingGoTheBarWaitsAFifthOfASecondBeforeTheNextCatch) {
  CKHkBar bar;
  Make(bar);
  Hang(bar, 0);
  EXPECT_EQ(bar.HandleMessage(CKHkBar::kMsgLetGo, nullptr), 0);
  EXPECT_EQ(bar.m_u32HoldPhase, CKHkBar::kReleasing);
  EXPECT_EQ(m_Heroes[0]->GetAttachedObject(), nullptr);
  EXPECT_EQ(bar.m_u32WindingState, CKHkBar::kUnwinding);
  Run(bar, 1);
  EXPECT_EQ(bar.m_u32HoldPhase, CKHkBar::kFree);
  EXPECT_FLOAT_EQ(bar.m_fPressTimer, CKHkBar::kRecatchDelay);
  Touch(0, true);
  int frames = 0;
  while (bar.m_u32HoldPhase == CKHkBar::kFree && frames < 100) {
    Run(bar, 1);
    ++frames;
  }
  // 0.2 s at 1/64 s a frame: 12.8 frames of cool-down, then the catch.
  EXPECT_EQ(frames, 14);
}

TEST_F(BarTest, PressesPullFastWhenCloseAndAQueuedPullStartsWhenTheCurrentOneEnds) {
  CKHkBar bar;
  Make(bar);
  Hang(bar, 0);
  Run(bar, 30);  // the blend ends and the press timer leaves the fast window
  m_Key.m_bDown = true;
  Run(bar, 1);
  EXPECT_NE(bar.m_u32Flags & CKHkBar::kFlagPulling, 0u);
  EXPECT_EQ(bar.m_u32Flags & CKHkBar::kFlagFast, 0u) << "the first press is not fast";
  Run(bar, 5);
  m_Key.m_bDown = true;
  Run(bar, 1);
  EXPECT_NE(bar.m_u32Flags & CKHkBar::kFlagFast, 0u) << "a second press within 0.3 s";
  Run(bar, 20);
  EXPECT_EQ(bar.m_u32Flags & CKHkBar::kFlagFast, 0u) << "cleared once the press timer passes the window";

  // GetPullSpeed: the curve times the gain and factor; a queued pull starts with speed 0.
  bar.m_fInputGain = 1.0f;
  bar.m_u32Flags &= ~(CKHkBar::kFlagPulling | CKHkBar::kFlagQueued);
  EXPECT_FLOAT_EQ(bar.GetPullSpeed(0.1f), 1.0f) << "not pulling";
  bar.StartPull();
  EXPECT_FLOAT_EQ(bar.GetPullSpeed(0.1f), 2.0f);
  bar.m_u32Flags |= CKHkBar::kFlagQueued;
  EXPECT_FLOAT_EQ(bar.GetPullSpeed(0.5f), 0.0f) << "the queued pull starts";
  EXPECT_NE(bar.m_u32Flags & CKHkBar::kFlagPulling, 0u);
  EXPECT_EQ(bar.m_u32Flags & CKHkBar::kFlagQueued, 0u);
  EXPECT_FLOAT_EQ(bar.GetPullSpeed(0.5f), 1.0f) << "nothing queued: the pull ends";
  EXPECT_EQ(bar.m_u32Flags & CKHkBar::kFlagPulling, 0u);

  // A press in the last quarter of a pull queues; an earlier one does not.
  bar.StartPull();
  bar.m_fPullTime = 0.1f;
  m_Key.m_bDown = true;
  Run(bar, 1);
  EXPECT_EQ(bar.m_u32Flags & CKHkBar::kFlagQueued, 0u);
  bar.m_fPullTime = 0.4f;
  m_Key.m_bDown = true;
  Run(bar, 1);
  EXPECT_NE(bar.m_u32Flags & CKHkBar::kFlagQueued, 0u);
}

TEST_F(BarTest, ThePullCurveInterpolatesAndEqualKeysTakeTheLaterValue) {
  CKHkBar bar;
  bar.m_fPullDuration = 1.0f;
  bar.m_fPullSpeedFactor = 2.0f;
  bar.m_fInputGain = 0.5f;
  bar.m_PullCurve = {{0.0f, 0.0f}, {0.5f, 4.0f}, {0.5f, 8.0f}, {1.0f, 8.0f}};
  struct Case {
    float time;
    float speed;
  } cases[] = {{0.25f, 2.0f}, {0.5f, 4.0f}, {0.75f, 8.0f}};
  for (const Case& c : cases) {
    bar.m_u32Flags |= CKHkBar::kFlagPulling;
    bar.m_fPullTime = 0.0f;
    EXPECT_FLOAT_EQ(bar.GetPullSpeed(c.time), c.speed) << c.time;
  }
  bar.m_PullCurve = {{0.0f, 7.0f}};
  bar.m_fPullTime = 0.0f;
  EXPECT_FLOAT_EQ(bar.GetPullSpeed(0.5f), 1.0f) << "one key: speed 1";
}

TEST_F(BarTest, WindingCompletesOnceAndTheBarStaysOrUnwinds) {
  struct Case {
    const char* name;
    std::uint8_t stays, drop;
    std::uint32_t phaseAfter;
    std::uint32_t stateLater;
  } cases[] = {
      {"stays", 1, 0, CKHkBar::kHanging, CKHkBar::kComplete},
      {"stays and drops", 1, 1, CKHkBar::kReleasing, CKHkBar::kComplete},
      {"unwinds", 0, 0, CKHkBar::kHanging, CKHkBar::kUnwinding},
  };
  for (const Case& c : cases) {
    BarSettings s;
    s.staysComplete = c.stays;
    s.dropOnComplete = c.drop;
    CKHkBar bar;
    Make(bar, s);
    Hang(bar, 0);
    // Speed 1 without pulls: 3 s to wind a winding length of 1.0.
    int frames = 0;
    while (bar.m_u32WindingState == CKHkBar::kWinding && frames < 400) {
      Run(bar, 1);
      ++frames;
    }
    EXPECT_NEAR(frames, 192, 2) << c.name;
    EXPECT_EQ(bar.m_aEvents[CKHkBar::kEventCompleted].GetFireCount(), 1u) << c.name;
    EXPECT_EQ(bar.m_u32HoldPhase, c.phaseAfter) << c.name;
    EXPECT_FLOAT_EQ(bar.m_fRopeLength, 2.0f) << c.name;
    EXPECT_TRUE(bar.IsComplete()) << c.name;
    Run(bar, 10);
    EXPECT_EQ(bar.m_aEvents[CKHkBar::kEventCompleted].GetFireCount(), 1u) << c.name << ": once";
    EXPECT_TRUE(bar.IsComplete()) << c.name << ": complete while the hero hangs";
    if (c.drop) {
      EXPECT_EQ(m_Heroes[0]->GetAttachedObject(), nullptr) << c.name;
    }
    bar.HandleMessage(CKHkBar::kMsgLetGo, nullptr);
    Run(bar, 2);
    EXPECT_EQ(bar.m_u32WindingState, c.stateLater) << c.name;
    EXPECT_EQ(bar.m_aEvents[CKHkBar::kEventNoLongerComplete].GetFireCount(), c.stays ? 0u : 1u) << c.name;
    bar.Deactivate();
  }
}

TEST_F(BarTest, UnwindingFromFullTakesWindingLengthTimesTheDivisor) {
  CKHkBar bar;
  Make(bar);
  bar.m_u32WindingState = CKHkBar::kUnwinding;
  bar.m_fProgress = bar.m_fWindingLength;
  int frames = 0;
  while (bar.m_u32WindingState == CKHkBar::kUnwinding && frames < 1000) {
    Run(bar, 1);
    ++frames;
  }
  // 1.0 x 2.0 s at 64 frames a second.
  EXPECT_NEAR(frames, 128, 1);
  EXPECT_EQ(bar.m_u32WindingState, CKHkBar::kRest);
  EXPECT_FLOAT_EQ(bar.m_fRopeLength, 4.0f);
}

TEST_F(BarTest, TheHeavyHeroBreaksTheBarAndItIsRepairedOnePaymentAtATime) {
  CKHkBar bar;
  Make(bar);
  m_pTeam->m_ppLeaders[0] = m_Heroes[1];  // hero 1 leads
  m_Heroes[1]->m_leaderIndex = 1;
  m_Heroes[1]->m_playerSlot = 0;
  Touch(1, true);
  Run(bar, 2);
  Leave(1);
  ASSERT_EQ(bar.m_u32HoldPhase, CKHkBar::kHanging);
  int frames = 0;
  while (bar.m_u32HoldPhase == CKHkBar::kHanging && frames < 100) {
    Run(bar, 1);
    ++frames;
  }
  // The blend time passes 0.2 s on its 13th frame.
  EXPECT_EQ(frames, 13);
  EXPECT_EQ(bar.m_u32HoldPhase, CKHkBar::kBroken);
  EXPECT_EQ(bar.m_u32Remaining, 3u);
  EXPECT_EQ(m_Heroes[1]->GetAttachedObject(), nullptr);

  // Standing by the broken form (at the hook node, the origin here) without money: each use is refused and
  // nothing is paid. The rope's end keeps swinging from the break's random kick and never decides who is near.
  m_Heroes[1]->m_position = CKVector3{0.5f, 0.0f, 0.0f};
  m_Player.m_i32Money = 0;
  Run(bar, 1);
  bar.HandleMessage(CKHkBar::kMsgUse, m_Heroes[1]);
  Run(bar, 1);
  EXPECT_EQ(bar.m_u32Remaining, 3u);
  EXPECT_EQ(bar.m_u32Flags & CKHkBar::kFlagRepairing, 0u) << "a refused payment stops the repair";
  EXPECT_FALSE(bar.PlayerCanPay());

  // With money: one unit a payment interval until whole, then the final delay.
  m_Player.m_i32Money = 5;
  EXPECT_TRUE(bar.PlayerCanPay());
  Run(bar, 1);
  bar.HandleMessage(CKHkBar::kMsgUse, m_Heroes[1]);
  Run(bar, 1);
  EXPECT_EQ(bar.m_u32Remaining, 2u) << "the first use pays at once";
  Run(bar, 64);
  EXPECT_EQ(bar.m_u32Remaining, 1u);
  Run(bar, 64);
  EXPECT_EQ(bar.m_u32Remaining, 0u);
  EXPECT_EQ(m_Player.m_i32Money, 2);
  EXPECT_EQ(bar.m_u32HoldPhase, CKHkBar::kBroken);
  // The repair waits for a payment interval and the final delay both.
  Run(bar, 40);
  EXPECT_EQ(bar.m_u32HoldPhase, CKHkBar::kBroken);
  Run(bar, 24);
  EXPECT_EQ(bar.m_u32HoldPhase, CKHkBar::kFree) << "repaired";
  EXPECT_EQ(bar.m_aEvents[CKHkBar::kEventRepaired].GetFireCount(), 1u);
}

TEST_F(BarTest, RepairAndResetMessagesAndTheConditions) {
  CKHkBar bar;
  Make(bar);
  EXPECT_EQ(bar.HandleMessage(CKHkBar::kMsgBreak, nullptr), 0);
  EXPECT_EQ(bar.m_u32HoldPhase, CKHkBar::kBroken);
  EXPECT_EQ(bar.m_aEvents[CKHkBar::kEventBroken].GetFireCount(), 1u);
  bar.HandleMessage(CKHkBar::kMsgBreak, nullptr);
  EXPECT_EQ(bar.m_aEvents[CKHkBar::kEventBroken].GetFireCount(), 1u) << "a broken bar does not break again";
  EXPECT_EQ(bar.HandleMessage(CKHkBar::kMsgRepair, nullptr), 0);
  EXPECT_EQ(bar.m_u32HoldPhase, CKHkBar::kFree);
  EXPECT_EQ(bar.m_u32Remaining, 0u);
  bar.HandleMessage(CKHkBar::kMsgRepair, nullptr);
  EXPECT_EQ(bar.m_u32HoldPhase, CKHkBar::kFree) << "nothing to repair";

  // The reset drops a hanging hero and leaves the bar at rest and intact.
  Hang(bar, 0);
  Run(bar, 20);
  EXPECT_EQ(bar.HandleMessage(CKHkBar::kMsgReset, nullptr), 0);
  EXPECT_EQ(bar.m_u32WindingState, CKHkBar::kRest);
  EXPECT_FLOAT_EQ(bar.m_fProgress, 0.0f);
  EXPECT_EQ(bar.m_u32HoldPhase, CKHkBar::kFree);
  EXPECT_EQ(bar.HandleMessage(0x1234, nullptr), 1);

  // Condition 155 is completeness, 156 the hanging hero's team index.
  CKBindRequest complete(CKHkBar::kConditionComplete), hanging(CKHkBar::kConditionHangingHero), other(157);
  EXPECT_EQ(bar.BindCondition(&complete, 0), 0);
  EXPECT_EQ(bar.BindCondition(&hanging, 0), 0);
  EXPECT_EQ(bar.BindCondition(&other, 0), 1);
  EXPECT_EQ(bar.BindCondition(&complete, 1), 1);
  EXPECT_FALSE(bar.IsComplete());
  bar.Toggle(true);
  EXPECT_TRUE(bar.IsComplete());
  EXPECT_FLOAT_EQ(bar.m_fRopeLength, 2.0f);
  EXPECT_EQ(bar.GetHangingHeroIndex(0), -1);
}

TEST_F(BarTest, SwingAnglesAndSpinsStayWithinTheirLimitsAndTinySpeedsSnap) {
  CKHkBar bar;
  Make(bar);
  bar.m_afSpeeds[0] = 50.0f;
  bar.m_afSpeeds[1] = -50.0f;
  float largest = 0.0f, largestSpin = 0.0f;
  for (int i = 0; i < 200; ++i) {
    bar.UpdateRopeAndSwing(kDt);
    largest = std::max({largest, std::fabs(bar.m_afAngles[0]), std::fabs(bar.m_afAngles[1])});
    for (float spin : bar.m_afSpins) largestSpin = std::max(largestSpin, std::fabs(spin));
  }
  EXPECT_LE(largest, 30.0f * 0.0174533f + 1e-6f);
  EXPECT_GT(largest, 0.5f);
  EXPECT_LE(largestSpin, CKHkBar::kSpinLimit);
  bar.m_afSpeeds[0] = 0.003f;
  bar.m_afAngles[0] = 0.001f;
  bar.m_afSpeeds[1] = bar.m_afAngles[1] = 0.0f;
  bar.UpdateRopeAndSwing(kDt);
  EXPECT_FLOAT_EQ(bar.m_afSpeeds[0], 0.0f);
  EXPECT_FLOAT_EQ(bar.m_afAngles[0], 0.0f);
  // The bar hangs a rope's length below the anchor.
  bar.UpdateRopeAndSwing(0.0f);
  EXPECT_NEAR(m_BarNode.GetModellingMatrix()->pos.y, 10.0f - 4.0f, 1e-4f);
}

TEST_F(BarTest, AHeroBeyondTheTablesCannotCatchOrUseTheBar) {
  BarSettings s;
  s.slots = 1;
  CKHkBar bar;
  Make(bar, s);
  m_pTeam->m_ppLeaders[0] = m_Heroes[1];
  m_Heroes[1]->m_leaderIndex = 1;
  Touch(1, true);
  Run(bar, 3);
  EXPECT_EQ(bar.m_u32HoldPhase, CKHkBar::kFree);
  bar.HandleMessage(CKHkBar::kMsgUse, m_Heroes[1]);
  EXPECT_EQ(bar.m_pHero, nullptr);
}

TEST_F(BarTest, TheHerosUseStopsOnABarItsPlayerCannotPay) {
  CKHkBar bar;
  Make(bar);
  CKHkZqHero* hero = m_Heroes[0];
  for (const std::int32_t money : {0, 4}) {
    m_Player.m_i32Money = money;
    m_Game.m_aHeroClaims[0].m_pObject = &bar;
    m_Game.m_aHeroClaims[0].m_u8Kind = 0;
    hero->W(1) |= heroflag::kW1Control5;
    hero->W(1) &= ~heroflag::kW1ClaimPending;
    hero->CheckClaim();
    EXPECT_EQ(bar.m_pHero, hero) << "the use reached the bar";
    EXPECT_EQ((hero->W(1) & heroflag::kW1Control5) != 0, money == 0) << money;
  }
}

TEST(BarRegistration, TheBarAndTheDistributorAreRegisteredMechanisms) {
  RegisterMechanismClasses();
  CKClassRegistry* registry = GetClassRegistry();
  ASSERT_NE(registry, nullptr);
  for (const auto& [classId, typeId] : {std::pair<std::uint32_t, TypeId>{29, 1858}, {131, 8386}}) {
    CKBase* object = registry->Create(kFamilyHook, classId);
    ASSERT_NE(object, nullptr) << "class " << classId;
    for (TypeId kind : {typeId, TypeId{3458}, TypeId{2}, TypeId{766}, TypeId{1022}, TypeId{12}})
      EXPECT_TRUE(object->IsKindOf(kind)) << "class " << classId << " kind " << kind;
    EXPECT_EQ(object->GetClassId(), classId);
    registry->Destroy(object);
  }
}

}  // namespace
