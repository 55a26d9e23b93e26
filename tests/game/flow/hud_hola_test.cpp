// The wave overlay: launches per rung, the rise and fall of a picture, relaunches, the screen
// shape's side limits and the end of a wave, with a seeded generator and a 640 x 480 screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/runtime/random.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/core/texture.h"
#include "ui2d/gfx2d_brush.h"
#include "ui2d/object_2d.h"

namespace {

using Hola = CKZqInGameInterfaceHola;

// Answers the wave panel's questions about screen size and picture height from plain fields, so a
// test can reshape the screen between calls, and records the sound calls instead of playing them.
class HolaPanel : public Hola {
 public:
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 3023; }
  void DeletingDestructor(std::uint32_t) override {}
  void ScreenSize(float* width, float* height) override {
    *width = m_afScreen[0];
    *height = m_afScreen[1];
  }
  // Every picture gets the same height, which the tests meet twice: as the start offset above the
  // top edge (-40) and as the full rise from the bottom edge (480 to 440).
  float PictureHeight(CKBase*) override { return m_fHeight; }
  void PlaySound(std::uint32_t n, float pan) override { m_Sounds.push_back({static_cast<int>(n), pan}); }
  void StopSounds(bool) override { ++m_uStops; }
  struct Played {
    int n;
    float pan;
  };
  float m_afScreen[2] = {640.0f, 480.0f};
  float m_fHeight = 40.0f;
  std::vector<Played> m_Sounds;
  std::uint32_t m_uStops = 0;
};

// Start positions along an edge are fractions of the screen width over this count, so the expected
// thirds in the tests depend on it.
constexpr std::uint32_t kPerSide = 3;

// Wires a panel by hand with three pictures on each edge. The panel holds plain pointers into
// m_aPictures, so TearDown has to unlink them before the members are destroyed.
struct HudHola : ::testing::Test {
  void SetUp() override {
    // Seeding before each test keeps the random choices independent of which tests ran earlier.
    SeedRandom(7);
    for (std::uint32_t s = 0; s < Hola::kSides; ++s) {
      Hola::Side& side = m_Panel.m_aSides[s];
      for (std::uint32_t i = 0; i < kPerSide; ++i) {
        m_aPictures[s][i].m_Quad.m_pBrush = Gfx2dBrushCreate();
        side.m_Pictures.push_back(&m_aPictures[s][i]);
      }
      // The per-picture lists are parallel: index i means the same picture in each, so all of them
      // must be as long as m_Pictures.
      side.m_Current.assign(kPerSide, {0.0f, 0.0f});
      side.m_Base.assign(kPerSide, {0.0f, 0.0f});
      side.m_StartTimes.assign(kPerSide, 0.0f);
      side.m_States.assign(kPerSide, Hola::kIdle);
    }
    for (std::uint8_t& limit : m_Panel.m_au8SideLimits) limit = kPerSide;
    // The same pattern for every rung makes the timing easy to follow: a rise follows sin(2t) and
    // launches are 0.25 s apart. Tests change single fields when they need another limit or rate.
    for (Hola::Pattern& p : m_Panel.m_aPatterns) p = Hola::Pattern{2.0f, 2.0f, 0.25f, 4};
    m_Panel.m_fTiltRange = 10.0f;
    m_Panel.m_fSwaySpeed = 0.5f;
  }
  void TearDown() override {
    // A test may lend textures from its own stack, and those are gone by the time TearDown runs,
    // so no brush may keep pointing at one.
    for (auto& side : m_aPictures)
      for (CBillboard2d& picture : side) picture.m_Quad.m_pBrush->m_pTexture = nullptr;
    m_Panel.m_Textures.clear();
    // Members are destroyed in reverse order, m_aPictures before m_Panel, so the panel must not
    // still list the pictures when its own turn comes.
    for (Hola::Side& side : m_Panel.m_aSides) side.m_Pictures.clear();
  }
  std::uint8_t State(std::uint32_t s, std::uint32_t i) const { return m_Panel.m_aSides[s].m_States[i]; }
  // Frames of 0.05 s from `from` until `until`; the time reached.
  float Run(float from, float until) {
    // Stops early when the wave ends. The time is checked before the step, so the result can pass
    // `until` by up to one frame.
    float now = from;
    while (now < until && m_Panel.IsRunning()) {
      now += 0.05f;
      m_Panel.Advance(now, 0.05f, 100.0f);
    }
    return now;
  }
  // Pictures of side s that ever rose in the frames from `from` to `until`.
  std::vector<std::uint32_t> RiseOrder(std::uint32_t s, float from, float until) {
    std::vector<std::uint32_t> order;
    for (float now = from; now < until && m_Panel.IsRunning();) {
      now += 0.05f;
      m_Panel.Advance(now, 0.05f, 100.0f);
      const Hola::Side& side = m_Panel.m_aSides[s];
      // Samples the edge's current picture after each frame and stores only changes: launches 0.25
      // s apart span several frames, so 0, 0, 0, 1, 1 becomes 0, 1. A picture launched twice in a
      // row counts once.
      if (side.m_u8Next != Hola::kNoPicture && (order.empty() || order.back() != side.m_u8Next))
        order.push_back(side.m_u8Next);
    }
    return order;
  }

  HolaPanel m_Panel;
  CBillboard2d m_aPictures[Hola::kSides][kPerSide];
};

TEST_F(HudHola, EachRungStartsOnItsEdgesWithItsSound) {
  const struct {
    std::uint32_t rung;
    std::vector<std::uint32_t> rising;  // edges whose picture 0 rises
    int sound;
  } cases[] = {{1, {1}, 1}, {2, {2, 3}, 2}, {3, {1, 0}, 3}, {4, {1}, 4}};
  for (const auto& c : cases) {
    // A picture still rising from the previous rung would fail the check that the other edges stay
    // still.
    m_Panel.StopWave();
    m_Panel.m_Sounds.clear();
    m_Panel.StartWaveAt(c.rung, 1.0f);
    for (std::uint32_t s = 0; s < Hola::kSides; ++s) {
      const bool rises = std::find(c.rising.begin(), c.rising.end(), s) != c.rising.end();
      EXPECT_EQ(State(s, 0) == Hola::kRising, rises) << c.rung << " edge " << s;
      // The wave starts at 1.0 and the launch interval is 0.25, so the next launch is due at 1.25.
      if (rises) EXPECT_FLOAT_EQ(m_Panel.m_aSides[s].m_fNextLaunch, 1.25f);
    }
    ASSERT_FALSE(m_Panel.m_Sounds.empty());
    // Rungs 2 and 3 start two edges, and there the rung's own sound is expected second in the
    // list; with a single edge it comes first.
    EXPECT_EQ(m_Panel.m_Sounds[c.rung == 2 || c.rung == 3 ? 1 : 0].n, c.sound) << c.rung;
    // A picture sound per launch, panned to its half of the screen.
    for (const HolaPanel::Played& played : m_Panel.m_Sounds)
      if (played.n >= 5) EXPECT_TRUE(played.pan == -1.0f || played.pan == 1.0f);
  }
}

TEST_F(HudHola, ALaunchedPictureStartsOutsideItsEdgeTiltedAndTextured) {
  GfxTexture textures[2] = {};
  m_Panel.m_Textures = {&textures[0], &textures[1]};
  m_Panel.StartWaveAt(3, 0.0f);
  // Edge 1 (bottom), picture 0 of 3: (w x 0 / 3, h); edge 0 (top): (w x 2 / 3, -k).
  EXPECT_FLOAT_EQ(m_Panel.m_aSides[1].m_Base[0][0], 0.0f);
  EXPECT_FLOAT_EQ(m_Panel.m_aSides[1].m_Base[0][1], 480.0f);
  // The top edge is filled from right to left, so picture 0 of 3 starts at 640 x 2 / 3, about
  // 426.7, while the bottom edge begins at 0.
  EXPECT_FLOAT_EQ(m_Panel.m_aSides[0].m_Base[0][0], 640.0f * 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(m_Panel.m_aSides[0].m_Base[0][1], -40.0f);
  // Pictures on the top edge hang upside down: half a turn, give or take the tilt range of 10
  // degrees.
  EXPECT_GE(m_aPictures[0][0].m_fRotation, 170.0f);
  EXPECT_LE(m_aPictures[0][0].m_fRotation, 190.0f);
  EXPECT_NE(m_aPictures[0][0].m_Quad.GetTexture(), nullptr);
  // Without textures a picture keeps the one it has.
  m_Panel.StopWave();
  m_Panel.m_Textures.clear();
  // The launch above gave this picture a texture; clearing it first means any texture set by the
  // next launch would show.
  m_aPictures[1][0].m_Quad.m_pBrush->m_pTexture = nullptr;
  m_Panel.StartWaveAt(1, 0.0f);
  EXPECT_EQ(m_aPictures[1][0].m_Quad.GetTexture(), nullptr);
}

TEST_F(HudHola, APictureRisesToTheEdgeThenFallsBackAndGoesIdle) {
  // One picture an edge, one pass: the wrap uses up the launches.
  m_Panel.m_aPatterns[1].m_u32MostLaunches = 1;
  // With one usable picture the very next launch already wraps, and that single wrap reaches the
  // limit of 1.
  for (std::uint8_t& limit : m_Panel.m_au8SideLimits) limit = 1;
  m_Panel.StartWaveAt(1, 0.0f);
  Hola::Side& bottom = m_Panel.m_aSides[1];
  // Rising: sin(t x 2) x 40 above the bottom edge; risen at t = pi / 4.
  m_Panel.Advance(0.25f, 0.25f, 100.0f);
  // At 0.25 s the sine's argument is 0.5, so the picture stands about 19.2 above the edge, at y =
  // 460.8.
  EXPECT_NEAR(bottom.m_Current[0][1], 480.0f - std::sin(0.5f) * 40.0f, 1e-3f);
  EXPECT_TRUE(m_aPictures[1][0].IsShown());
  // 0.8 x 2 = 1.6 is just past pi / 2, so the rise is complete; the height is set to exactly 480 -
  // 40 rather than following the sine down.
  m_Panel.Advance(0.8f, 0.55f, 100.0f);
  EXPECT_EQ(State(1, 0), Hola::kFalling);
  EXPECT_FLOAT_EQ(bottom.m_Current[0][1], 440.0f);
  Run(0.8f, 2.0f);
  EXPECT_FALSE(m_Panel.IsRunning()) << "the only picture is idle and no launch is pending";
  EXPECT_FALSE(m_aPictures[1][0].IsShown());
}

TEST_F(HudHola, RungsTwoAndThreeRunTheirEdgesSideBySideAndWrap) {
  // Raised from 4 so that the limit cannot end the wave within the 1.2 s watched.
  m_Panel.m_aPatterns[2].m_u32MostLaunches = 10;
  m_Panel.StartWaveAt(2, 0.0f);
  std::vector<std::uint32_t> order = RiseOrder(2, 0.0f, 1.2f);
  // Launches come at about 0, 0.25, 0.5 and 0.75 s; a fifth near 1 s is cut off.
  order.resize(4);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{0, 1, 2, 0}));
  EXPECT_EQ(m_Panel.m_aSides[3].m_u8Next, m_Panel.m_aSides[2].m_u8Next);
  EXPECT_EQ(m_Panel.m_aSides[0].m_fNextLaunch, 0.0f);
  // Edge 3 moves in step with edge 2 and wraps as well, yet the pair adds only one to the count.
  EXPECT_EQ(m_Panel.m_u32Launched, 1u) << "edge 2 wrapped once";
  m_Panel.StopWave();
  m_Panel.m_aPatterns[3].m_u32MostLaunches = 10;
  m_Panel.StartWaveAt(3, 0.0f);
  order = RiseOrder(0, 0.0f, 1.2f);
  order.resize(4);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{0, 1, 2, 0}));
  EXPECT_EQ(m_Panel.m_aSides[2].m_fNextLaunch, 0.0f);
}

TEST_F(HudHola, RungZeroLaunchesAtMostItsLimitAndNothingWithZero) {
  for (const std::uint32_t most : {0u, 3u}) {
    m_Panel.StopWave();
    m_Panel.m_aPatterns[0].m_u32MostLaunches = most;
    m_Panel.StartWaveAt(0, 0.0f);
    std::uint32_t rose = 0;
    std::uint8_t before[Hola::kSides][kPerSide] = {};
    for (float now = 0.0f; now < 5.0f && m_Panel.IsRunning();) {
      // States are copied before the frame so that a change from idle to rising can be seen after
      // it.
      for (std::uint32_t s = 0; s < Hola::kSides; ++s)
        for (std::uint32_t i = 0; i < kPerSide; ++i) before[s][i] = State(s, i);
      now += 0.05f;
      m_Panel.Advance(now, 0.05f, 100.0f);
      for (std::uint32_t s = 0; s < Hola::kSides; ++s)
        for (std::uint32_t i = 0; i < kPerSide; ++i) rose += before[s][i] == Hola::kIdle && State(s, i) == Hola::kRising;
    }
    if (most == 0) {
      for (std::uint32_t s = 0; s < Hola::kSides; ++s) EXPECT_EQ(State(s, 0), Hola::kIdle);
      EXPECT_EQ(rose, 0u);
    } else {
      // The start launch happens before the loop and is not counted in `rose`, so a limit of 3
      // leaves at most 2. Fewer is allowed, because only steps from idle to rising are counted,
      // not a falling picture that rises again.
      EXPECT_LE(rose, most - 1) << "the start launch counts toward the limit";
    }
    EXPECT_FALSE(m_Panel.IsRunning());
  }
}

TEST_F(HudHola, TheScreenShapeChoosesTheSideLimits) {
  // The first pair serves the wide screen, the second the 4:3 one. At 1280 x 720 edge 0 reads
  // entry 0 and edge 3 entry 1; at 1280 x 960 edge 1 reads entry 2 and edge 2 entry 3.
  const std::uint8_t limits[4] = {1, 2, 3, 0};
  std::copy(std::begin(limits), std::end(limits), m_Panel.m_au8SideLimits);
  m_Panel.m_afScreen[0] = 1280.0f;
  m_Panel.m_afScreen[1] = 720.0f;
  EXPECT_EQ(m_Panel.UsedCount(0), 1u);
  EXPECT_EQ(m_Panel.UsedCount(3), 2u);
  m_Panel.m_afScreen[1] = 960.0f;
  EXPECT_EQ(m_Panel.UsedCount(1), 3u);
  EXPECT_EQ(m_Panel.UsedCount(2), 0u);
  // An edge with no used pictures is finished once nothing is pending on it.
  m_Panel.StartWaveAt(2, 0.0f);
  EXPECT_EQ(m_Panel.m_aSides[2].m_u8Next, 0u);
  Run(0.0f, 5.0f);
  EXPECT_FALSE(m_Panel.IsRunning());
}

TEST_F(HudHola, RelaunchingARisingPictureMovesOnlyTheEdgesNextLaunch) {
  m_Panel.StartWaveAt(1, 0.0f);
  // Copied by value, since the relaunch below works on the same entries.
  const std::array<float, 2> base = m_Panel.m_aSides[1].m_Base[0];
  const float start = m_Panel.m_aSides[1].m_StartTimes[0];
  const std::size_t sounds = m_Panel.m_Sounds.size();
  m_Panel.LaunchPicture(1, 0, 0.1f);
  // Counted from the relaunch time: 0.1 + 0.25.
  EXPECT_FLOAT_EQ(m_Panel.m_aSides[1].m_fNextLaunch, 0.35f);
  EXPECT_EQ(m_Panel.m_aSides[1].m_Base[0], base);
  EXPECT_EQ(m_Panel.m_aSides[1].m_StartTimes[0], start);
  EXPECT_EQ(m_Panel.m_Sounds.size(), sounds);
  // A falling one rises again from where it is (the arcsine's argument clamped).
  m_Panel.m_aSides[1].m_States[0] = Hola::kFalling;
  m_Panel.m_aSides[1].m_Current[0] = {0.0f, 460.0f};  // half risen
  m_Panel.m_aPatterns[1].m_fRiseRate = 0.25f;          // 0.5 / 0.25 is clamped to 1
  m_Panel.LaunchPicture(1, 0, 2.0f);
  EXPECT_EQ(State(1, 0), Hola::kRising);
  // 20 of 40 units is 0.5, and 0.5 / 0.25 = 2 lies outside the arcsine's domain and would give
  // NaN. Clamped to 1 it yields pi / 2, so the start time lies that far before 2.0.
  EXPECT_FLOAT_EQ(m_Panel.m_aSides[1].m_StartTimes[0], 2.0f - 1.5707964f);
}

TEST_F(HudHola, ANewWaveRestartsTheCountAndStopsTheSounds) {
  m_Panel.StartWaveAt(2, 0.0f);
  Run(0.0f, 1.0f);
  // The count must have left zero, or the reset checked below would prove nothing.
  ASSERT_GT(m_Panel.m_u32Launched, 0u);
  // The first wave may have stopped sounds too, so only the increase is compared.
  const std::uint32_t stops = m_Panel.m_uStops;
  m_Panel.StartWaveAt(4, 1.0f);
  EXPECT_EQ(m_Panel.m_u32Launched, 0u);
  EXPECT_EQ(m_Panel.m_u32Pattern, 4u);
  EXPECT_EQ(m_Panel.m_uStops, stops + 1);
  // Rungs outside 0-4 are ignored.
  m_Panel.StartWave(5);
  EXPECT_EQ(m_Panel.m_u32Pattern, 4u);
}

}  // namespace
