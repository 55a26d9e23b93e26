// The distortion effect: its strip, record and amplitude curve, the grid it
// draws (amplitude 0, displacement limited to the distance), its time on
// unscaled game time and its end, and a picture of a warped frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "gfx/core/camera.h"
#include "gfx/core/texture.h"
#include "render/viewport.h"
#include "render/distortion_screen_fx.h"
#include "render/pbuffer.h"
#include "tests/render/screen_fx/screen_fx_fixture.h"
#include "tests/support/golden.h"

namespace fxscreen {
namespace {

using Key = CDistortionScreenData::Key;

// Builds a record in reading order: grid size, duration, falloff, alpha scale, four bytes of 255,
// the key count, the keys and three floats of centre offset. The count is passed apart from the
// keys, so a record can claim more keys than it holds.
kwn::Bytes DistortionRecord(std::uint8_t grid, float duration, const std::vector<Key>& keys,
                            std::uint32_t keyCount, float falloff = 0.002f, float alphaScale = 0.02f) {
  kwn::KwnBytes out;
  out.U8(grid).F32(duration).F32(falloff).F32(alphaScale).U8(255).U8(255).U8(255).U8(255).U32(keyCount);
  for (const Key& key : keys) out.F32(key.m_fTime).F32(key.m_fAmplitude);
  out.F32(1.0f).F32(2.0f).F32(3.0f);
  return out.Take();
}

class DistortionTest : public ScreenFxTest {
 protected:
  void SetUp() override {
    ScreenFxTest::SetUp();
    // The pool's screen copy, as a capture object would have made it.
    CKPBuffer::AddPoolUser();
    CKPBuffer::UpdateTargets();
  }
  void TearDown() override {
    // The pool goes before the base class takes down the rest of the fixture.
    CKPBuffer::ReleasePool();
    ScreenFxTest::TearDown();
  }
};

// A grid of f by f vertices is drawn as one strip, in which triangles with a repeated index have
// no area and carry the strip from row to row. In the 3 by 3 list the run 2, 5, 5, 3, 3, 4 is such
// a join: it leads from the end of the first row to the start of the second without drawing
// anything.
TEST_F(DistortionTest, StripJoinsTheRowsWithDegenerateTriangles) {
  CDistortionScreenData data;
  EXPECT_EQ(data.m_u8GridSize, 10);
  EXPECT_EQ(data.m_u32IndexCount, 206u);
  ASSERT_TRUE(data.SetGridSize(3));
  const std::vector<std::uint16_t> three(data.m_pIndices, data.m_pIndices + data.m_u32IndexCount);
  EXPECT_EQ(three, (std::vector<std::uint16_t>{0, 3, 1, 4, 1, 4, 2, 5, 5, 3, 3, 4, 6, 4, 7, 5, 8}));
  for (const std::uint8_t f : {2, 4, 10, 17, 255}) {
    SCOPED_TRACE(int(f));
    ASSERT_TRUE(data.SetGridSize(f));
    // For f = 3 this is 15 + 8 - 6 = 17, and for f = 10 it is 50 + 162 - 6 = 206. For f = 255 it
    // is 130301, too many for a 16-bit count, while the 65025 vertices still fit 16-bit indices.
    EXPECT_EQ(data.m_u32IndexCount, 5u * f + 2u * (f - 1) * (f - 1) - 6);
    std::vector<bool> used(static_cast<std::size_t>(f) * f, false);
    for (std::uint32_t i = 0; i < data.m_u32IndexCount; ++i) {
      // Must stop the test on failure, since the index is used on the next line to write into the
      // vector.
      ASSERT_LT(data.m_pIndices[i], f * f);
      used[data.m_pIndices[i]] = true;
    }
    EXPECT_EQ(std::count(used.begin(), used.end(), false), 0) << "every grid vertex is in the strip";
  }
  // One vertex a side makes no cell. The refusal keeps the grid of 255 set by the last round of
  // the loop.
  EXPECT_FALSE(data.SetGridSize(1));
  EXPECT_EQ(data.m_u8GridSize, 255);
}

TEST_F(DistortionTest, RecordLoadsRefusesASmallGridAndChecksItsKeys) {
  CDistortionScreenData data;
  ASSERT_EQ(LoadRecord(&data, DistortionRecord(4, 1.5f, {{0.0f, 0.0f}, {1.0f, 0.3f}, {2.0f, 0.0f}}, 3)), 1);
  EXPECT_EQ(data.m_u8GridSize, 4);
  EXPECT_EQ(data.m_u32IndexCount, 5u * 4 + 2u * 9 - 6);
  EXPECT_EQ(data.m_u32KeyCount, 3u);
  EXPECT_FLOAT_EQ(data.m_fDuration, 1.5f);
  EXPECT_FLOAT_EQ(data.m_afCentreOffset[2], 3.0f);

  CDistortionScreenData small;
  // A grid size that is too small is not a load error: that value is dropped and reading goes on.
  ASSERT_EQ(LoadRecord(&small, DistortionRecord(1, 1.0f, {{0.0f, 0.0f}}, 1)), 1);
  EXPECT_EQ(small.m_u8GridSize, 10) << "the default grid stays";
  EXPECT_EQ(small.m_u32IndexCount, 206u);
  EXPECT_EQ(small.m_u32KeyCount, 1u) << "the rest of the record is read";

  struct Bad {
    const char* what;
    kwn::Bytes record;
  };
  // Removes the last of the three offset floats, so the record fails at its very end, after the
  // keys have been read.
  kwn::Bytes cutOffset = DistortionRecord(4, 1.0f, {{0.0f, 0.0f}}, 1);
  cutOffset.resize(cutOffset.size() - 4);
  // 0x10000000 keys of 8 bytes would need 2 GiB, so the count has to be held against what is left
  // in the stream. With a count of 2 and one key present, the second key uses up 8 of the 12
  // offset bytes, and the offset then comes up short.
  const Bad bad[] = {
      {"more keys than the stream holds", DistortionRecord(4, 1.0f, {{0.0f, 0.0f}}, 0x10000000)},
      {"a key short", DistortionRecord(4, 1.0f, {{0.0f, 0.0f}}, 2)},
      {"centre offset cut off", cutOffset},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    CDistortionScreenData failed;
    EXPECT_EQ(LoadRecord(&failed, b.record), 0);
    // Two is the number of keys in the default curve, so nothing from the failed record has
    // replaced it.
    EXPECT_EQ(failed.m_u32KeyCount, 2u) << "a failed load keeps the curve it had";
  }
}

TEST_F(DistortionTest, AmplitudeIsLinearBetweenTheEnclosingKeys) {
  CDistortionScreenData data;
  const Key keys[] = {{0.0f, 0.0f}, {1.0f, 2.0f}, {2.0f, 0.0f}};
  ASSERT_TRUE(data.SetKeys(keys, 3));
  const struct {
    float time, amplitude;
  } cases[] = {{-1.0f, 0.0f}, {0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 2.0f}, {1.5f, 1.0f}, {2.0f, 0.0f}, {3.0f, 0.0f}};
  // Halfway between the keys (0, 0) and (1, 2) the amplitude is 1. The times -1 and 3 lie outside
  // the curve and give 0.
  for (const auto& c : cases) EXPECT_FLOAT_EQ(data.AmplitudeAt(c.time), c.amplitude) << "t = " << c.time;
  ASSERT_TRUE(data.SetKeys(nullptr, 0));
  EXPECT_FLOAT_EQ(data.AmplitudeAt(0.5f), 0.0f) << "no keys, no amplitude";
}

TEST_F(DistortionTest, AmplitudeZeroDrawsTheFrameUnchangedAndTransparent) {
  CDistortionScreenData data;  // the flat default curve
  ASSERT_TRUE(data.SetGridSize(3));
  CDistortionScreenFx fx;
  fx.Start(&data);
  EXPECT_TRUE(fx.IsActive());
  // The scaled step is 0, so any progress comes from the unscaled one.
  m_Clock.Set(0.0f, 0.25f);
  const auto drawn = DrawRecorded(&fx);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].m_i32Type, kGfxPrimitiveTriStrip);
  ASSERT_EQ(drawn[0].m_Vertices.size(), 9u);
  EXPECT_EQ(drawn[0].m_Indices.size(), 17u);
  for (std::size_t k = 0; k < 9; ++k) {
    SCOPED_TRACE(k);
    const GfxIm2DVertex& v = drawn[0].m_Vertices[k];
    // Vertices run row by row: k = 5 is column 2 of row 1, so gx = 1 and gy = 0.5. Positions match
    // the grid exactly, while the texture coordinates are kept at 0.00001 or more, which shows at
    // the left and top edges.
    const float gx = static_cast<float>(k % 3) / 2.0f, gy = static_cast<float>(k / 3) / 2.0f;
    EXPECT_FLOAT_EQ(v.m_fX, gx * kScreenWidth);
    EXPECT_FLOAT_EQ(v.m_fY, gy * kScreenHeight);
    EXPECT_FLOAT_EQ(v.m_fU, std::max(gx, 0.00001f));
    EXPECT_FLOAT_EQ(v.m_fV, std::max(gy, 0.00001f));
    EXPECT_EQ(v.m_u32Colour, 0x00FFFFFFu) << "alpha 0";
  }
}

TEST_F(DistortionTest, DisplacementNeverPassesTheCentre) {
  CDistortionScreenData data;
  ASSERT_TRUE(data.SetGridSize(3));
  // Texture coordinates lie at most about 0.71 from the centre, so an amplitude of 50 would throw
  // them far past it. The limit stops each one at 0.5. Alpha follows the distance moved: the
  // middle vertex, k = 4, has nowhere to go and stays transparent, and the others reach 255.
  const Key keys[] = {{0.0f, 50.0f}, {1.0f, 50.0f}};
  ASSERT_TRUE(data.SetKeys(keys, 2));
  CDistortionScreenFx fx;
  fx.Start(&data);
  m_Clock.Set(0.0f, 0.5f);
  const auto drawn = DrawRecorded(&fx);
  ASSERT_EQ(drawn.size(), 1u);
  for (std::size_t k = 0; k < 9; ++k) {
    SCOPED_TRACE(k);
    const GfxIm2DVertex& v = drawn[0].m_Vertices[k];
    EXPECT_NEAR(v.m_fU, 0.5f, 1e-6f);
    EXPECT_NEAR(v.m_fV, 0.5f, 1e-6f);
    EXPECT_EQ(v.m_u32Colour >> 24, k == 4 ? 0u : 255u) << "the centre itself does not move";
  }
}

// Drawing is what advances the time. It runs 0.4, 0.4 while paused, 0.8 and then 1.2, which is
// past the duration of 1, so that last draw ends the effect before anything is drawn. The end
// drops the data but leaves the elapsed time; Stop is what resets it to 0.
TEST_F(DistortionTest, TimeRunsOnUnscaledGameTimeAndTheEndStopsIt) {
  CDistortionScreenData data;
  data.m_fDuration = 1.0f;
  CDistortionScreenFx fx;
  fx.Start(&data);
  // A slowed game clock: scaled step 0.1, unscaled 0.4.
  m_Clock.Set(0.1f, 0.4f);
  EXPECT_EQ(DrawRecorded(&fx).size(), 1u);
  EXPECT_FLOAT_EQ(fx.m_fElapsed, 0.4f);
  m_Clock.Set(0.1f, 0.4f, kClockPaused);
  EXPECT_TRUE(DrawRecorded(&fx).empty()) << "a stopped clock draws nothing";
  EXPECT_FLOAT_EQ(fx.m_fElapsed, 0.4f);
  m_Clock.Set(0.1f, 0.4f);
  EXPECT_EQ(DrawRecorded(&fx).size(), 1u);
  EXPECT_TRUE(DrawRecorded(&fx).empty()) << "the frame at the end draws nothing";
  EXPECT_FALSE(fx.IsActive());
  EXPECT_EQ(fx.m_pData, nullptr);
  EXPECT_FLOAT_EQ(fx.m_fElapsed, 1.2f) << "the end keeps the time";
  fx.Stop();
  EXPECT_FLOAT_EQ(fx.m_fElapsed, 0.0f);
  fx.Start(nullptr);
  EXPECT_FALSE(fx.IsActive()) << "a start without data stops it";
}

TEST_F(DistortionTest, WithoutRenderTargetCopiesItStillTimesOutButDrawsNothing) {
  // Clears the options, which turns the screen copies off. The time still runs 0.3 and then 0.6,
  // past the 0.5 duration, so the effect can't stay active forever on such a setup.
  m_pGraphic->m_u32Options = 0;
  CDistortionScreenData data;
  data.m_fDuration = 0.5f;
  CDistortionScreenFx fx;
  fx.Start(&data);
  m_Clock.Set(0.0f, 0.3f);
  EXPECT_TRUE(DrawRecorded(&fx).empty());
  EXPECT_TRUE(fx.IsActive());
  EXPECT_TRUE(DrawRecorded(&fx).empty());
  EXPECT_FALSE(fx.IsActive());
}

TEST_F(DistortionTest, ScreenEffectsSkipAFrameWithoutTheMainScene) {
  CDistortionScreenFx fx;
  EXPECT_TRUE(fx.IsEnabled());
  m_pRenderer->m_u32Flags |= CRenderer::kSkip3D;
  EXPECT_FALSE(fx.IsEnabled());
  m_pRenderer->m_u32Flags &= ~CRenderer::kSkip3D;
  EXPECT_TRUE(fx.IsKindOf(CKScreenFx::kTypeId));
  EXPECT_EQ(CKScreenFx::kTypeId, 2765u);
}

// Squares of 8 pixels: (0, 0) gives an even sum and the second colour, (8, 0) an odd one and the
// first. Regular edges make any shift of the picture easy to see.
std::uint32_t Checker(int x, int y) {
  return ((x / 8 + y / 8) % 2) != 0 ? 0xFF2060E0u : 0xFFF0E0A0u;
}

TEST_F(DistortionTest, WarpedFrameMatchesTheGoldenPicture) {
  // A checkered scene in the frame, captured into the screen copy.
  std::vector<std::uint32_t> picture;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) picture.push_back(Checker(x, y));
  GfxTexture* scene = MakeTexture("scene", 64, 64, picture);
  ASSERT_NE(scene, nullptr);
  GfxCamera* main = m_pRenderer->GetViewport()->GetMainCamera();
  ClearScreen(0xFF000000u);
  // The quad has to be drawn between begin and end of the camera update, and the copy is taken
  // after the end, once the picture is in the frame. The push and pop around the quad restore the
  // render states it may change.
  ASSERT_NE(GfxCameraBeginUpdate(main), nullptr);
  const std::uint8_t white[4] = {255, 255, 255, 255};
  m_pRenderer->PushRenderStates();
  CKPBuffer::DrawRasterQuad(GfxTextureGetRaster(scene), 2, 1, white, false);
  m_pRenderer->PopRenderStates();
  GfxCameraEndUpdate(main);
  CKPBuffer::CopyFrameBuffer(CKPBuffer::GetScreenCopy());

  CDistortionScreenData data;
  data.m_fFalloff = 3.0f;
  data.m_fAlphaScale = 0.05f;
  // At half a second the curve gives 0.1, halfway between 0 and 0.2.
  const Key keys[] = {{0.0f, 0.0f}, {1.0f, 0.2f}};
  ASSERT_TRUE(data.SetKeys(keys, 2));
  CDistortionScreenFx fx;
  fx.Start(&data);
  m_Clock.Set(0.0f, 0.5f);
  // Draws for real besides recording. The effect samples the screen copy taken above and writes
  // over the same frame, which is then read back and compared.
  DrawRecorded(&fx);
  const std::vector<std::uint32_t> pixels = ReadScreen();
  EXPECT_TRUE(playcore_test::MatchesGolden("screen_fx_distortion", pixels, kScreenWidth, kScreenHeight));
}

}  // namespace
}  // namespace fxscreen
