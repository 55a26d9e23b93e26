// The adventure HUD's right panel (money count, coins, second counter, load record) and centre
// panel (counter, message, the leaders' arrows and markers) against a manager and a player.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/runtime/random.h"
#include "game/enemies/projectile.h"
#include "game/enemies/projectile_lock.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/core/texture.h"
#include "tests/support/byte_stream.h"
#include "ui2d/flash_elements.h"
#include "ui2d/gfx2d_brush.h"
#include "ui2d/object_2d.h"

namespace {

using Right = CKZqInGameInterfaceRight;
using Center = CKZqInGameInterfaceCenter;

// Test double for the right panel: it logs clip messages in order and keeps the latest text of
// each element, so tests need neither a flash clip nor a camera.
class RightPanel : public Right {
 public:
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 3021; }
  void DeletingDestructor(std::uint32_t) override {}
  void Note(const char* operation, float a, float, float) override {
    if (std::string(operation) == "message") m_Sent.push_back(static_cast<int>(a));
  }
  // The world point is the screen point at the given depth.
  bool PickPoint(float x, float y, float depth, CKVector3* out) override {
    *out = CKVector3{x, y, depth};
    return true;
  }
  void SetElementText(std::uint32_t element, const char* text) override { m_Texts[element] = text; }
  std::vector<int> m_Sent;
  std::map<std::uint32_t, std::string> m_Texts;
};

// The coin emitter's type, keeping each launch instead of flying it.
class CoinRecorder : public CKProjectileTypeSplineLock {
 public:
  // The screen flag tells which launch call was used. A coin launched from the screen has a target
  // with x and y alone, so its z stays 0.
  struct Coin {
    bool screen = false;
    CKVector3 start{0.0f, 0.0f, 0.0f}, direction{0.0f, 0.0f, 0.0f}, target{0.0f, 0.0f, 0.0f};
  };
  bool LaunchToPoint(const CKVector3& position, const CKVector3& direction, float, CKObject*, float x, float y, float z,
                     void*) override {
    m_Coins.push_back({false, position, direction, {x, y, z}});
    return true;
  }
  bool LaunchFromScreen(const CKVector3& position, const CKVector3& direction, float, CKObject*, float x, float y,
                        void*) override {
    m_Coins.push_back({true, position, direction, {x, y, 0.0f}});
    return true;
  }
  std::uint32_t GetCoinCount() const { return static_cast<std::uint32_t>(m_Coins.size()); }
  std::vector<Coin> m_Coins;
};

struct HudRight : ::testing::Test {
  void SetUp() override {
    m_Manager.m_apPlayers[0] = &m_Player;
    // With no show time there is no delay between coins; the delay test sets its own value.
    m_Manager.m_f32MoneyShowTime = 0.0f;
    m_Manager.m_f32HudShowTime = 2.0f;
    m_Manager.m_apHudPanels[CKZqGameManager::kPanelRight] = &m_Panel;
    m_Panel.m_pOwner = &m_Manager;
    // Connects the recorder to the accessor, so coins the panel launches through m_pCoinEmitter
    // end up in m_Coins.
    m_Emitter.OperationB(&m_Coins);
    m_Panel.m_pCoinEmitter = &m_Emitter;
    m_Panel.m_u32CoinKind = 7;
    m_Panel.m_apFlash[Right::kElementCoinTarget] = &m_CoinSpot;
    m_CoinSpot.m_afPosition[0] = 0.9f;
    m_CoinSpot.m_afPosition[1] = 0.8f;
    // Starting the panel copies the player's money into the shown count. Tests that change the
    // money first call this again, so the count starts level with it.
    m_Panel.OnUpdate(1, 0);
  }
  void TearDown() override {
    m_Manager.m_apPlayers[0] = nullptr;
    m_Manager.m_apHudPanels[CKZqGameManager::kPanelRight] = nullptr;
  }
  // Returns the shown money after each frame rather than just at the end, so a jump of more than
  // one unit would be seen.
  std::vector<std::int32_t> CountFrames(int frames) {
    std::vector<std::int32_t> shown;
    for (int f = 0; f < frames; ++f) {
      m_Panel.Advance(0.1f);
      shown.push_back(m_Panel.m_i32ShownMoney);
    }
    return shown;
  }

  CKZqGameManager m_Manager;
  CKZqPlayer m_Player;
  RightPanel m_Panel;
  CKProjectileAccessor m_Emitter;
  CoinRecorder m_Coins;
  CFlashHotSpot m_CoinSpot;
};

TEST_F(HudRight, TheShownMoneyMovesOneUnitAFrameBothWays) {
  m_Player.m_i32Money = 0;
  m_Panel.OnUpdate(1, 0);
  m_Player.m_i32Money = 3;
  // The count climbs 1, 2, 3 and then holds, since it stops when it meets the player's money; the
  // fourth frame is there to catch an overshoot.
  EXPECT_EQ(CountFrames(4), (std::vector<std::int32_t>{1, 2, 3, 3}));
  EXPECT_EQ(m_Panel.m_Texts[Right::kElementMoneyText], "3");
  EXPECT_NE(m_Panel.m_u8Flags & Right::kMoneyShown, 0);
  EXPECT_FLOAT_EQ(m_Manager.m_f32HudTimer, 2.0f);
  m_Player.m_i32Money = 1;
  EXPECT_EQ(CountFrames(3), (std::vector<std::int32_t>{2, 1, 1}));
  // Once the HUD timer runs out the display closes.
  m_Manager.m_f32HudTimer = 0.0f;
  m_Panel.m_Sent.clear();
  m_Panel.Advance(0.1f);
  EXPECT_EQ(m_Panel.m_Sent, (std::vector<int>{Right::kElementHideMoney}));
  EXPECT_EQ(m_Panel.m_u8Flags & Right::kMoneyShown, 0);
}

TEST_F(HudRight, ARefusedPurchaseShowsTheMoneyWithoutChangingIt) {
  m_Player.m_i32Money = 5;
  m_Panel.OnUpdate(1, 0);
  // 6 is more than the 5 the player has. The refusal still opens the display and restarts the HUD
  // timer, but queues no coins.
  EXPECT_FALSE(m_Manager.SpendMoney(6, 0, nullptr, 0));
  EXPECT_EQ(m_Player.m_i32Money, 5);
  EXPECT_EQ(m_Panel.m_i32ShownMoney, 5);
  EXPECT_EQ(m_Panel.m_i32CoinsPending, 0);
  EXPECT_EQ(m_Panel.m_Sent, (std::vector<int>{Right::kElementShowMoney}));
  EXPECT_EQ(m_Panel.m_Texts[Right::kElementMoneyText], "5");
  EXPECT_FLOAT_EQ(m_Manager.m_f32HudTimer, 2.0f);
}

TEST_F(HudRight, PendingCoinsFlyFromTheSourceOnlyWhenThereIsOne) {
  m_Player.m_i32Money = 10;
  m_Panel.OnUpdate(1, 0);
  // No source: the coins are used up, nothing is launched.
  ASSERT_TRUE(m_Manager.SpendMoney(2, 0, nullptr, 0));
  // Two coins are pending, and the frames use them up although no launch happens. The shown money
  // still counts down from 10 to 8.
  CountFrames(3);
  EXPECT_EQ(m_Panel.m_i32CoinsPending, 0);
  EXPECT_EQ(m_Coins.GetCoinCount(), 0u);
  EXPECT_EQ(m_Panel.m_i32ShownMoney, 8);
  // From a point: one coin a frame (no delay) toward the point behind the money's hot spot.
  const CKVector3 shop{1.0f, 2.0f, 3.0f};
  ASSERT_TRUE(m_Manager.SpendMoney(2, 0, &shop, 0));
  // Two frames are enough for two coins; the third must launch nothing, which the exact count
  // below checks.
  CountFrames(3);
  ASSERT_EQ(m_Coins.GetCoinCount(), 2u);
  // Toward the world point, leaving upwards (no camera: world up).
  const CoinRecorder::Coin& coin = m_Coins.m_Coins[1];
  EXPECT_FALSE(coin.screen);
  EXPECT_EQ(coin.start.z, 3.0f);
  // The hot spot lies at (0.9, 0.8), and PickPoint in the test panel returns the screen point
  // unchanged at the requested depth, so the expected target is simply the spot plus the coin
  // depth.
  EXPECT_FLOAT_EQ(coin.target.x, 0.9f);
  EXPECT_FLOAT_EQ(coin.target.y, 0.8f);
  EXPECT_FLOAT_EQ(coin.target.z, Right::kCoinDepth);
  EXPECT_EQ(coin.direction.y, 1.0f);
}

TEST_F(HudRight, ACoinDelayHoldsTheNextCoinWhileTheMoneyShows) {
  m_Player.m_i32Money = 10;
  m_Manager.m_f32MoneyShowTime = 0.25f;
  m_Panel.OnUpdate(1, 0);
  const CKVector3 shop{0.0f, 0.0f, 0.0f};
  ASSERT_TRUE(m_Manager.SpendMoney(2, 0, &shop, 0));
  // Frame 1 shows the display; frames 2-4 count the delay down; frame 5 launches.
  for (int f = 0; f < 4; ++f) m_Panel.Advance(0.1f);
  EXPECT_EQ(m_Coins.GetCoinCount(), 0u);
  m_Panel.Advance(0.1f);
  EXPECT_EQ(m_Coins.GetCoinCount(), 1u);
  EXPECT_FLOAT_EQ(m_Panel.m_fCoinTimer, 0.25f);
}

TEST_F(HudRight, ABurstFansOutTowardTheMoneyFromEitherSide) {
  for (float x : {0.25f, 0.75f}) {
    // Seeding again before the check replays the numbers the burst drew. This works because a coin
    // takes exactly one RandomInt, in launch order; an extra draw in the burst would break the
    // comparison.
    SeedRandom(1);
    // Both sides launch into the same recorder, so the second round's coins start at index 2, not
    // 0.
    const std::uint32_t first = m_Coins.GetCoinCount();
    m_Panel.LaunchCoinBurst(2, x, 0.4f);
    ASSERT_EQ(m_Coins.GetCoinCount(), first + 2);
    SeedRandom(1);
    for (std::uint32_t i = 0; i < 2; ++i) {
      const CoinRecorder::Coin& coin = m_Coins.m_Coins[first + i];
      const float angle = static_cast<float>(RandomInt()) * 3.0518509e-05f * 1.5707964f;
      EXPECT_TRUE(coin.screen);
      EXPECT_FLOAT_EQ(coin.start.x, x);
      EXPECT_FLOAT_EQ(coin.start.y, 0.4f);
      // No camera: the screen's x and y are the world's.
      EXPECT_FLOAT_EQ(coin.direction.x, 0.5f * std::sin(angle));
      // The vertical direction depends on the side: a burst from x = 0.25 leaves with +3 x
      // cos(angle), one from 0.75 with -3 x cos(angle).
      EXPECT_FLOAT_EQ(coin.direction.y, (x > 0.5f ? -3.0f : 3.0f) * std::cos(angle)) << x;
      // The money box's point, counted down from the screen's top.
      EXPECT_FLOAT_EQ(coin.target.x, 0.8942f);
      EXPECT_FLOAT_EQ(coin.target.y, 0.8547f);
    }
  }
}

TEST_F(HudRight, TheSecondCounterShowsWithTheMoneyAndFollowsTheManager) {
  m_Manager.m_i32SecondCounter = 4;
  m_Panel.ShowSecondCounter();
  EXPECT_EQ(m_Panel.m_Sent, (std::vector<int>{Right::kElementShowMoney, Right::kElementShowSecond}));
  EXPECT_EQ(m_Panel.m_Texts[Right::kElementSecondText], "4");
  // The money stays up while the second counter shows.
  m_Manager.m_i32SecondCounter = 9;
  // With the timer at zero the money would normally close on this frame; the second counter holds
  // it open, and its text changes to 9 without another ShowSecondCounter.
  m_Manager.m_f32HudTimer = 0.0f;
  m_Panel.Advance(0.1f);
  EXPECT_EQ(m_Panel.m_Texts[Right::kElementSecondText], "9");
  EXPECT_NE(m_Panel.m_u8Flags & Right::kMoneyShown, 0);
  // Hiding the second counter removes that hold. The timer is still at zero, so the next frame
  // closes the money as well.
  m_Panel.HideSecondCounter();
  m_Panel.Advance(0.1f);
  EXPECT_EQ(m_Panel.m_u8Flags & (Right::kMoneyShown | Right::kSecondShown), 0);
}

TEST_F(HudRight, LoadReadsTheThresholdsAndFailsShort) {
  kwn::KwnBytes record;
  for (int i = 0; i < 10; ++i) record.F32(static_cast<float>(i));
  for (int t = 0; t < 2; ++t) record.U16(0);
  record.U32(0);   // no emitter
  record.U32(12);  // coin kind
  // The values are multiples of 5, so a number gives away its slot: threshold 5 reads 5 x 5 = 25,
  // and the first reward, slot 6, reads 30.
  for (int k = 0; k < 12; ++k) record.U32(static_cast<std::uint32_t>(k * 5));
  const kwn::Bytes bytes = record.Take();
  RightPanel panel;
  playcore_test::ByteStream stream;
  ASSERT_TRUE(stream.Open(bytes, nullptr));
  ASSERT_EQ(panel.Load(&stream.m_Stream, 1), 1);
  EXPECT_FLOAT_EQ(panel.m_LayoutG2.m_fWidth, 4.0f);
  EXPECT_FLOAT_EQ(panel.m_fIconScale, 9.0f);
  EXPECT_EQ(panel.m_u32CoinKind, 12u);
  EXPECT_EQ(panel.m_ai32ComboThresholds[5], 25);
  EXPECT_EQ(panel.m_ai32ComboRewards[0], 30);
  EXPECT_EQ(stream.m_Stream.GetRemaining(), 0);
  // Saved back: the thresholds, then the rewards.
  CKMemoryBlock block;
  block.Init(256, 64);
  CKMemoryStream out;
  out.SetAccessMode(kAccessWrite);
  ASSERT_TRUE(out.Open(&block, 0, 0));
  ASSERT_EQ(panel.Save(&out, 1), 1);
  // Save writes just the twelve 4-byte threshold and reward values, 48 bytes, so they are compared
  // with the tail of the loaded record and not with the whole of it.
  ASSERT_EQ(out.Tell(), 48);
  const kwn::Bytes saved(block.GetData(), block.GetData() + 48);
  EXPECT_TRUE(std::equal(saved.begin(), saved.end(), bytes.end() - 48));
  out.Close();

  // Dropping four bytes removes the last reward alone. Load must fail even when everything before
  // it was read.
  const kwn::Bytes shortRecord(bytes.begin(), bytes.end() - 4);
  RightPanel cut;
  playcore_test::ByteStream shortStream;
  ASSERT_TRUE(shortStream.Open(shortRecord, nullptr));
  EXPECT_EQ(cut.Load(&shortStream.m_Stream, 1), 0);
}

// ---- the centre panel ------------------------------------------------------------------------------

class CenterPanel : public Center {
 public:
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 3022; }
  void DeletingDestructor(std::uint32_t) override {}
  void Note(const char* operation, float a, float, float) override {
    if (std::string(operation) == "message") m_Sent.push_back(static_cast<int>(a));
  }
  // Points project to pixels as their x and y; z < 0 lies behind the camera.
  bool ProjectToPixels(const CKVector3& point, float* out) override {
    out[0] = point.x;
    out[1] = point.y;
    return point.z >= 0.0f;
  }
  void ScreenSize(float* width, float* height) override {
    *width = 640.0f;
    *height = 480.0f;
  }
  bool IsPointHidden(const CKVector3&) override { return m_bHidden; }
  void SetElementText(std::uint32_t element, const char* text) override { m_Texts[element] = text; }
  std::vector<int> m_Sent;
  std::map<std::uint32_t, std::string> m_Texts;
  bool m_bHidden = false;
};

// Gives each leader an arrow, a pointer and a texture. The panel reaches the manager through
// m_pOwner; tests drive it by calling its methods directly.
struct HudCenter : ::testing::Test {
  void SetUp() override {
    m_Panel.m_pOwner = &m_Manager;
    for (std::uint32_t r = 0; r < Center::kLeaders; ++r) {
      m_aArrows[r].m_Quad.m_pBrush = Gfx2dBrushCreate();
      m_aPointers[r].m_Quad.m_pBrush = Gfx2dBrushCreate();
      m_Panel.m_apArrows[r] = &m_aArrows[r];
      m_Panel.m_apPointers[r] = &m_aPointers[r];
      m_Panel.m_apTextures[r] = &m_aTextures[r];
    }
    // Screen 640 x 480: centre (320, 240), |c| = 400, h = 240; threshold 120, fade range 60.
    m_Panel.m_fRadiusFactor = 0.5f;
    m_Panel.m_fFadeFactor = 0.25f;
    m_Panel.m_fInsetFactor = 0.1f;
    m_Panel.m_fPointerFactor = 0.2f;
    m_Panel.m_u8MarkerAlpha = 128;
    m_Panel.m_fMarkerDelay = 0.3f;
    m_Panel.m_fMarkerHeight = 1.0f;
    m_Panel.m_fMessageTime = 1.0f;
  }
  // m_aTextures is declared last and so destroyed first. The arrows and the panel let go of the
  // textures here, before their own destruction.
  void TearDown() override {
    for (std::uint32_t r = 0; r < Center::kLeaders; ++r) {
      m_aArrows[r].m_Quad.m_pBrush->m_pTexture = nullptr;
      m_Panel.m_apTextures[r] = nullptr;
    }
  }
  // Leader 0 placed so that its middle (raised by half of height 0) projects at (x, y).
  void Place(float x, float y, float z = 1.0f, float step = 0.1f) {
    // The fourth argument is the hero's team, which selects the arrow texture: team 1 gets
    // m_aTextures[1].
    m_Panel.PlaceIndicator(0, CKVector3{x, y, z}, 0.0f, 1, false, step);
  }
  // The colour keeps its alpha in the top eight bits.
  std::uint32_t Alpha(const CBillboard2d& image) const { return image.m_Quad.GetColour() >> 24; }

  CKZqGameManager m_Manager;
  CenterPanel m_Panel;
  CBillboard2d m_aArrows[Center::kLeaders], m_aPointers[Center::kLeaders];
  GfxTexture m_aTextures[Center::kLeaders] = {};
};

TEST_F(HudCenter, TheCounterShowsChangesAndHidesAtZero) {
  m_Manager.m_i32HudCounter = 3;
  m_Panel.ShowCounter();
  // The second call finds the counter already open, so it reports a change instead of opening it
  // again.
  m_Panel.ShowCounter();
  EXPECT_EQ(m_Panel.m_Sent, (std::vector<int>{Center::kElementShowCounter, Center::kElementCounterChanged}));
  EXPECT_EQ(m_Panel.m_Texts[Center::kElementCounterText], "3");
  m_Manager.m_i32HudCounter = 0;
  // Nobody calls a hide method: Advance sees the manager's counter at zero and closes the display
  // itself.
  m_Panel.Advance(0.1f, 10.0f);
  EXPECT_EQ(m_Panel.m_Sent.back(), static_cast<int>(Center::kElementHideCounter));
  EXPECT_EQ(m_Panel.m_u8Flags & Center::kCounterShown, 0);
}

TEST_F(HudCenter, AMessageIsNarrowedBoundedAndTimed) {
  m_Panel.ShowMessage(static_cast<const char16_t*>(nullptr), "ignored");
  EXPECT_TRUE(m_Panel.m_Sent.empty());
  EXPECT_EQ(m_Panel.m_u8Flags, 0);

  // Narrowing keeps the low byte of each character: U+00E9 becomes E9, and U+0141 becomes 41, the
  // letter A.
  m_Panel.ShowMessage(u"Ca\u00e9\u0141", "2/3");
  EXPECT_STREQ(m_Panel.GetMessageText(), "Ca\xe9\x41");
  EXPECT_EQ(m_Panel.m_Texts[Center::kElementMessageLine1], m_Panel.GetMessageText());
  EXPECT_EQ(m_Panel.m_Texts[Center::kElementMessageLine2], "2/3");
  EXPECT_EQ(m_Panel.m_Sent, (std::vector<int>{Center::kElementShowMessage}));
  const std::u16string longText(600, u'x');
  m_Panel.ShowMessage(longText.c_str(), "");
  // A text of 600 characters is cut one short of the buffer size, which leaves room for the
  // terminating zero.
  EXPECT_EQ(std::string(m_Panel.GetMessageText()).size(), Center::kMessageBytes - 1);
  // Its time runs on the channel's steps, then it hides.
  m_Panel.Advance(0.6f, 10.0f);
  m_Panel.Advance(0.6f, 10.0f);
  EXPECT_NE(m_Panel.m_u8Flags & Center::kMessageShown, 0);
  m_Panel.Advance(0.6f, 10.0f);
  EXPECT_EQ(m_Panel.m_Sent.back(), static_cast<int>(Center::kElementHideMessage));
  EXPECT_EQ(m_Panel.m_u8Flags & Center::kMessageShown, 0);
}

// The manager's text bank as a table: entry 13 only.
class BankManager : public CKZqGameManager {
 public:
  const char16_t* GetBankText(std::uint32_t entry) override { return entry == 13 ? u"Health up" : nullptr; }
};

TEST_F(HudCenter, ABankMessageShowsTheManagersEntryAndNothingWithoutIt) {
  BankManager bank;
  m_Panel.m_pOwner = &bank;
  // The unsigned argument selects the overload that asks the owner for a bank entry; the text
  // overload takes a char16_t pointer.
  m_Panel.ShowMessage(13u, "1/12");
  EXPECT_EQ(m_Panel.m_Texts[Center::kElementMessageLine1], "Health up");
  EXPECT_EQ(m_Panel.m_Texts[Center::kElementMessageLine2], "1/12");
  EXPECT_EQ(m_Panel.m_Sent, (std::vector<int>{Center::kElementShowMessage}));
  m_Panel.m_Texts.clear();
  m_Panel.ShowMessage(14u, "");
  EXPECT_TRUE(m_Panel.m_Texts.empty()) << "an entry the bank lacks shows nothing";
  EXPECT_EQ(m_Panel.m_Sent.size(), 1u);
  // Going back to the fixture's manager tests the case without a bank, and it also keeps the panel
  // from pointing at the local bank after this test returns.
  m_Panel.m_pOwner = &m_Manager;
  m_Panel.ShowMessage(13u, "");
  EXPECT_TRUE(m_Panel.m_Texts.empty()) << "a level without a bank shows nothing";
}

// The arrow's alpha rises over the fade range of 60: at e = 150 it is (150 - 120) / 60 x 255 =
// 127.5, cut to 127. At exactly 120 nothing shows yet.
TEST_F(HudCenter, TheArrowAppearsPastTheThresholdAndFadesIn) {
  // e = distance from the centre - 400; the arrow needs e > 120 and is opaque from e = 180.
  const struct {
    float e;
    bool shown;
    std::uint32_t alpha;
  } cases[] = {{100.0f, false, 0}, {120.0f, false, 0}, {150.0f, true, 127}, {180.0f, true, 255}, {400.0f, true, 255}};
  for (const auto& c : cases) {
    // Arrow and pointer are hidden before each case, so a shown image can only come from this
    // Place.
    m_aArrows[0].Hide();
    m_aPointers[0].Hide();
    Place(320.0f + 400.0f + c.e, 240.0f);
    EXPECT_EQ(m_aArrows[0].IsShown(), c.shown) << c.e;
    EXPECT_EQ(m_aPointers[0].IsShown(), c.shown) << c.e;
    if (c.shown) {
      EXPECT_EQ(Alpha(m_aArrows[0]), c.alpha) << c.e;
    }
  }
}

// The rotation is in degrees and runs against the screen's downward y axis: right is 0, up is 90,
// down is 270. A distance of 1000 puts e at 600, far past the fade range.
TEST_F(HudCenter, TheArrowSitsAtTheEdgeAndThePointerTurnsTowardTheHero) {
  Place(320.0f + 1000.0f, 240.0f);  // to the right: u = (1, 0)
  EXPECT_FLOAT_EQ(m_aPointers[0].m_fRotation, 0.0f);
  EXPECT_EQ(m_aArrows[0].m_Quad.GetTexture(), &m_aTextures[1]);
  Place(320.0f, 240.0f + 1000.0f);  // u = (0, 1): 2 pi - pi / 2
  EXPECT_NEAR(m_aPointers[0].m_fRotation, 270.0f, 1e-3f);
  Place(320.0f, 240.0f - 1000.0f);  // u = (0, -1)
  EXPECT_NEAR(m_aPointers[0].m_fRotation, 90.0f, 1e-3f);
  // Behind the camera the direction is mirrored and the arrow is fully there.
  Place(320.0f + 10.0f, 240.0f, -1.0f);
  EXPECT_TRUE(m_aArrows[0].IsShown());
  EXPECT_FLOAT_EQ(m_aPointers[0].m_fRotation, 180.0f);
  EXPECT_EQ(Alpha(m_aArrows[0]), 255u);
  // A hero of a team without an arrow texture gets no indicator.
  m_aArrows[0].Hide();
  m_Panel.PlaceIndicator(0, CKVector3{2000.0f, 240.0f, 1.0f}, 0.0f, 2, false, 0.1f);
  EXPECT_FALSE(m_aArrows[0].IsShown());
}

// At the exact centre the distance is zero and there is no direction to point in, so no arrow is
// shown, even for a point behind the camera.
TEST_F(HudCenter, AHeroAtTheVeryCentreCountsAsOnScreen) {
  Place(320.0f, 240.0f);
  EXPECT_FALSE(m_aArrows[0].IsShown());
  EXPECT_FALSE(m_aPointers[0].IsShown());
  Place(320.0f, 240.0f, -1.0f);
  EXPECT_FALSE(m_aArrows[0].IsShown());
}

TEST_F(HudCenter, AHiddenHeroGetsItsMarkerAfterTheDelay) {
  m_Panel.m_bHidden = true;
  // The running timer is separate from the configured delay, so both are set. 0.375 and the step
  // 0.125 are exact in binary, which makes the frame of the change certain.
  m_Panel.m_fMarkerDelay = m_Panel.m_afMarkerTimers[0] = 0.375f;
  // The timer goes 0.25, 0.125, 0, -0.125. Zero does not count as run out, so the marker appears
  // on the fifth frame.
  for (int f = 0; f < 4; ++f) Place(330.0f, 250.0f, 1.0f, 0.125f);
  EXPECT_FALSE(m_aArrows[0].IsShown()) << "the delay runs out below 0";
  Place(330.0f, 250.0f, 1.0f, 0.125f);
  EXPECT_TRUE(m_aArrows[0].IsShown());
  // This hero is on screen, so the marker uses the fixed m_u8MarkerAlpha of 128 instead of the
  // edge arrow's fade.
  EXPECT_EQ(Alpha(m_aArrows[0]), 128u);
  // Seen again: hidden, the delay starts over.
  m_Panel.m_bHidden = false;
  Place(330.0f, 250.0f);
  EXPECT_FALSE(m_aArrows[0].IsShown());
  EXPECT_FLOAT_EQ(m_Panel.m_afMarkerTimers[0], 0.375f);
}

}  // namespace
