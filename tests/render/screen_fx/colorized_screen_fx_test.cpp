// Colour fades: transitions (one way, there and back, none; held; at once),
// the record that starts them, the layers' passes, gates and depths, and the
// quad they draw.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/render_pass.h"
#include "render/screen_fx.h"
#include "tests/render/screen_fx/screen_fx_fixture.h"

namespace fxscreen {
namespace {

// Four colour bytes with alpha last, the layout Start takes and GetCurrentColour answers. Being a
// struct, it can be copied into the result list, which a bare array could not.
struct Rgba {
  std::uint8_t c[4];
};

class ColourFxTest : public ScreenFxTest {
 protected:
  // Runs `updates` frames of `step` seconds; answers (active, colour) after each.
  std::vector<std::pair<bool, Rgba>> Run(CColorizedScreenFx& fx, int updates, float step,
                                         std::uint32_t mode = kClockRunning) {
    std::vector<std::pair<bool, Rgba>> seen;
    // The same step is given as scaled and unscaled time, so these tests don't depend on which of
    // the two a fade reads.
    m_Clock.Set(step, step, mode);
    for (int i = 0; i < updates; ++i) {
      fx.Update(m_pRenderer->GetPasses(), &m_Clock, nullptr, 0, 0.0f);
      // An active fade queues itself on each update. Emptying the passes plays the part of the
      // draw, and it keeps them from holding a pointer to an effect that lives on the test's
      // stack.
      for (CRenderPass* pass : m_pRenderer->m_apPasses) pass->Clear();
      Rgba colour{};
      // Copies the bytes out, since the effect goes on changing its colour with the next update.
      std::memcpy(colour.c, fx.GetCurrentColour(), 4);
      seen.push_back({fx.IsActive(), colour});
    }
    return seen;
  }
};

// Each case runs a fresh fade for a number of equal steps and compares the last state exactly, so
// the way fractions are cut counts too. Reaching the end of the transition and being over are
// separate updates when the colours differ: the fade shows its final colour for one update while
// still active and switches off on the next.
TEST_F(ColourFxTest, TransitionsEndWhereTheirModeSays) {
  struct Case {
    const char* what;
    Rgba from, to;
    std::uint32_t mode;
    float fadeIn, back, step;
    int updates;
    bool activeAtEnd;
    Rgba colourAtEnd;
  };
  const Rgba grey{{10, 20, 30, 255}}, black{{0, 0, 0, 255}}, clear{{0, 0, 0, 0}};
  // Half a second into a one-second fade alpha is 255 * 0.5 = 127.5, cut to 127. With steps of 0.6
  // the target is reached on the second update, at 1.2, and the third ends the fade. In the last
  // case the first step of 0.5 completes the way out; the second covers a quarter of the two
  // seconds back, and 255 * 0.25 = 63.75 gives 63.
  const Case cases[] = {
      {"equal colours, one way: over on the first update", grey, grey, 1, 1.0f, 1.0f, 0.1f, 1, false, grey},
      {"equal colours, there and back: turns, then over", grey, grey, 2, 1.0f, 1.0f, 0.1f, 1, true, grey},
      {"equal colours, there and back, second update", grey, grey, 2, 1.0f, 1.0f, 0.1f, 2, false, grey},
      {"mode 0 stays at the from colour and on", black, clear, 0, 1.0f, 1.0f, 1.0f, 3, true, black},
      {"half-way of a one-second fade from black", black, clear, 1, 1.0f, 1.0f, 0.5f, 1, true, {{0, 0, 0, 127}}},
      {"reaches the target, then ends", black, clear, 1, 1.0f, 1.0f, 0.6f, 3, false, clear},
      {"fade-in time 0 reaches the target at once", black, clear, 1, 0.0f, 1.0f, 0.0f, 1, true, clear},
      {"negative fade-in time too", black, clear, 1, -2.0f, 1.0f, 0.0f, 1, true, clear},
      {"there and back: the return time 0 comes back at once", black, clear, 2, 0.0f, 0.0f, 0.0f, 2, true, black},
      {"there and back: back at the start, over", black, clear, 2, 0.0f, 0.0f, 0.0f, 3, false, black},
      {"there and back, slower on the way back", black, clear, 2, 0.5f, 2.0f, 0.5f, 2, true, {{0, 0, 0, 63}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CColorizedScreenFx fx;
    ASSERT_TRUE(fx.Start(c.from.c, 1, 0, c.mode, c.to.c, c.fadeIn, c.back));
    // Start leaves the effect off, so without this call no update would move the colour.
    fx.SetActive(true);
    const auto seen = Run(fx, c.updates, c.step);
    EXPECT_EQ(seen.back().first, c.activeAtEnd);
    EXPECT_EQ(std::memcmp(seen.back().second.c, c.colourAtEnd.c, 4), 0)
        << int(seen.back().second.c[0]) << "," << int(seen.back().second.c[1]) << ","
        << int(seen.back().second.c[2]) << "," << int(seen.back().second.c[3]);
  }
}

TEST_F(ColourFxTest, StartLeavesTheActiveBitToTheCallerAndRefusesABadBlendIndex) {
  const std::uint8_t from[4] = {255, 0, 0, 255}, to[4] = {0, 0, 255, 255};
  CColorizedScreenFx fx;
  // The arguments are the from colour, blend index, layer, mode, to colour, and the times there
  // and back.
  ASSERT_TRUE(fx.Start(from, 2, 3, 1, to, 1.0f, 1.0f));
  EXPECT_FALSE(fx.IsActive());
  EXPECT_EQ(fx.GetLayer(), 3u);
  EXPECT_EQ(fx.GetTransitionMode(), 1u);
  // Inactive: no update moves it, nothing is queued.
  Run(fx, 2, 0.5f);
  EXPECT_EQ(std::memcmp(fx.GetCurrentColour(), from, 4), 0);
  fx.SetActive(true);
  const std::uint32_t flags = fx.m_u32RenderFlags;
  // Blend index 4 is one past the last valid one. Colours, layer and mode all differ from those of
  // the first start, so a start that wrote something before it refused could show up in the flags
  // or the from colour.
  EXPECT_FALSE(fx.Start(to, 4, 0, 2, from, 1.0f, 1.0f));
  EXPECT_EQ(fx.m_u32RenderFlags, flags) << "a refused start changes nothing";
  EXPECT_EQ(std::memcmp(fx.m_FromColour, from, 4), 0);
}

TEST_F(ColourFxTest, APausedClockHoldsTheFadeUnlessItKeepsRunning) {
  const std::uint8_t from[4] = {0, 0, 0, 255}, to[4] = {0, 0, 0, 0};
  for (const bool keepRunning : {false, true}) {
    SCOPED_TRACE(keepRunning ? "keeps running" : "stands still");
    CColorizedScreenFx fx;
    ASSERT_TRUE(fx.Start(from, 1, 0, 1, to, 1.0f, 1.0f));
    fx.SetActive(true);
    if (keepRunning) fx.m_u32RenderFlags |= CColorizedScreenFx::kKeepRunning;
    // A single half-second step on a paused clock: alpha stays at 255, or falls to 127 if the
    // effect has its keep-running bit.
    const auto seen = Run(fx, 1, 0.5f, kClockPaused);
    EXPECT_EQ(seen.back().second.c[3], keepRunning ? 127 : 255);
  }
}

// Lays out a fade record of 19 bytes: two colours, two times, then blend index, mode and flags as
// the last three bytes. The bad-record test counts on that order when it cuts the end off.
kwn::Bytes FadeRecord(std::uint8_t blend, std::uint8_t mode, std::uint8_t flags) {
  kwn::KwnBytes out;
  out.U8(0).U8(0).U8(0).U8(255);  // from
  out.U8(0).U8(0).U8(0).U8(0);    // to
  out.F32(1.0f).F32(0.5f).U8(blend).U8(mode).U8(flags);
  return out.Take();
}

TEST_F(ColourFxTest, RecordStartsWithItsLayerHoldAndKeepRunningBits) {
  struct Case {
    std::uint8_t flags;
    std::uint32_t layer;
    bool hold, keep;
  };
  // Bit 0 clear adds 2 to the layer and bit 1 set adds 1, so 0x1 is layer 0, 0x3 layer 1, 0x0
  // layer 2 and 0x2 layer 3. Bit 2 (0x4) keeps the fade running on a paused clock, and bit 3 (0x8)
  // holds it at its target.
  const Case cases[] = {{0x1, 0, false, false}, {0x3, 1, false, false}, {0x0, 2, false, false},
                        {0x2, 3, false, false}, {0x5, 0, false, true},  {0x9, 0, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.flags));
    CColorizedScreenData data;
    ASSERT_EQ(LoadRecord(&data, FadeRecord(1, 1, c.flags)), 1);
    CColorizedScreenFx fx;
    ASSERT_TRUE(fx.StartFromData(&data));
    // The effect points at the data it was started from and doesn't copy it, so the data is
    // declared first and outlives it.
    EXPECT_EQ(fx.m_pData, &data);
    EXPECT_EQ(fx.GetLayer(), c.layer);
    EXPECT_EQ((fx.m_u32RenderFlags & CColorizedScreenFx::kHold) != 0, c.hold);
    EXPECT_EQ((fx.m_u32RenderFlags & CColorizedScreenFx::kKeepRunning) != 0, c.keep);
  }
  // Held: at the target it stays on, showing the final colour.
  CColorizedScreenData held;
  ASSERT_EQ(LoadRecord(&held, FadeRecord(1, 1, 0x9)), 1);
  CColorizedScreenFx fx;
  ASSERT_TRUE(fx.StartFromData(&held));
  fx.SetActive(true);
  // Two seconds in all, well past the end of the fade; without the hold bit it would have switched
  // itself off by now.
  const auto seen = Run(fx, 4, 0.5f);
  EXPECT_TRUE(seen.back().first);
  EXPECT_EQ(seen.back().second.c[3], 0);
}

TEST_F(ColourFxTest, ABadRecordFailsItsLoadAndStartsNothing) {
  CColorizedScreenData bad;
  EXPECT_EQ(LoadRecord(&bad, FadeRecord(4, 1, 1)), 0) << "blend index above 3";
  CColorizedScreenFx fx;
  // The data remembers that its load failed, and the start refuses it without taking the pointer.
  EXPECT_FALSE(fx.StartFromData(&bad));
  EXPECT_EQ(fx.m_pData, nullptr);
  kwn::Bytes cut = FadeRecord(1, 1, 1);
  // Takes away the mode and flags bytes, so the record ends right after a valid blend index.
  cut.resize(cut.size() - 2);
  CColorizedScreenData shortRecord;
  EXPECT_EQ(LoadRecord(&shortRecord, cut), 0);
  EXPECT_FALSE(fx.StartFromData(&shortRecord));
}

// Layers 0 and 1 share pass 16 and still show when the renderer skips 2D; layers 2 and 3 have a
// pass each and are disabled then. For depth kind 1 the even layers answer 10000 and the odd ones
// 0, for kind 2 it is the other way round, and kind 0 gives 0 for each layer.
TEST_F(ColourFxTest, LayersPickTheirPassGateAndDepth) {
  struct Case {
    std::uint32_t layer, pass;
    bool enabledWithout2D;
    float depthKind1, depthKind2;
  };
  const Case cases[] = {{0, 16, true, 10000.0f, 0.0f},
                        {1, 16, true, 0.0f, 10000.0f},
                        {2, 17, false, 10000.0f, 0.0f},
                        {3, 21, false, 0.0f, 10000.0f}};
  const std::uint8_t from[4] = {0, 0, 0, 255};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layer);
    CColorizedScreenFx fx;
    // Mode 0 keeps the fade from ending, so the update is sure to queue it.
    ASSERT_TRUE(fx.Start(from, 1, c.layer, 0, from, 1.0f, 1.0f));
    fx.SetActive(true);
    fx.Update(m_pRenderer->GetPasses(), &m_Clock, nullptr, 0, 0.0f);
    // Looks at every pass, so a fade queued in a second one would be noticed as well.
    for (std::uint32_t p = 0; p < kRenderPassCount; ++p)
      EXPECT_EQ(m_pRenderer->m_apPasses[p]->GetFirst() == &fx, p == c.pass) << "pass " << p;
    for (CRenderPass* pass : m_pRenderer->m_apPasses) pass->Clear();
    EXPECT_TRUE(fx.IsEnabled());
    m_pRenderer->m_u32Flags |= CRenderer::kSkip2D;
    EXPECT_EQ(fx.IsEnabled(), c.enabledWithout2D);
    m_pRenderer->m_u32Flags &= ~CRenderer::kSkip2D;
    fx.SetPassDepth(1);
    EXPECT_EQ(fx.m_fPassDepth, c.depthKind1);
    fx.SetPassDepth(2);
    EXPECT_EQ(fx.m_fPassDepth, c.depthKind2);
    fx.SetPassDepth(0);
    EXPECT_EQ(fx.m_fPassDepth, 0.0f);
  }
}

TEST_F(ColourFxTest, FadeDrawsItsColourOverTheWholeScreen) {
  const std::uint8_t from[4] = {0, 0, 0, 255}, to[4] = {0, 0, 0, 0};
  CColorizedScreenFx fx;
  ASSERT_TRUE(fx.Start(from, 1, 0, 1, to, 1.0f, 1.0f));
  const auto idle = DrawRecorded(&fx);
  EXPECT_TRUE(idle.empty()) << "nothing while inactive";
  fx.SetActive(true);
  // Sets the alpha directly instead of running the clock. 128 is 0x80, which appears in the top
  // byte of the vertex colour.
  fx.m_CurrentColour[3] = 128;
  const auto drawn = DrawRecorded(&fx);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].m_i32Type, kGfxPrimitiveTriStrip) << "a strip, not a fan";
  EXPECT_EQ(drawn[0].m_Indices, (std::vector<std::uint16_t>{1, 0, 2, 3}));
  EXPECT_EQ(drawn[0].m_Vertices[0].m_u32Colour, 0x80000000u);
  // Over a white screen, half black.
  ClearScreen(0xFFFFFFFF);
  DrawRecorded(&fx);
  const std::vector<std::uint32_t> pixels = ReadScreen();
  ASSERT_EQ(pixels.size(), static_cast<std::size_t>(kScreenWidth * kScreenHeight));
  // The first, middle and last pixel show that the quad reaches the corners. White under black at
  // alpha 128 leaves 255 - 128 = 127, with a tolerance of 2 for rounding.
  for (const std::size_t at : {std::size_t{0}, pixels.size() / 2, pixels.size() - 1}) {
    const std::uint32_t red = (pixels[at] >> 16) & 0xFF;
    EXPECT_NEAR(static_cast<int>(red), 127, 2) << "pixel " << at;
  }
}

TEST_F(ColourFxTest, AfterLoadSwitchesItOffAndForgetsItsRecord) {
  CColorizedScreenFx fx;
  kwn::KwnBytes record;
  // The saved flags hold the active bit and pass 16. Load takes them as they are; switching the
  // effect off is left to AfterLoad.
  record.NullRef().NullRef().U32(CColorizedScreenFx::kActive | 16);
  ASSERT_EQ(LoadRecord(&fx, record.Take()), 1);
  EXPECT_TRUE(fx.IsActive());
  CColorizedScreenData data;
  fx.m_pData = &data;
  EXPECT_EQ(fx.AfterLoad(kModeLevel), 1);
  EXPECT_FALSE(fx.IsActive());
  EXPECT_EQ(fx.m_pData, nullptr);
}

}  // namespace
}  // namespace fxscreen
