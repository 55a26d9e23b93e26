// Lens flares: the record (sprites in reverse file order, cut-off records),
// the view test of the source, the sprites' places, sizes, tints and alphas,
// and a picture of a flare.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/math/math.h"
#include "render/lens_flare_fx.h"
#include "render/render_pass.h"
#include "tests/render/screen_fx/screen_fx_fixture.h"
#include "tests/support/golden.h"

namespace fxscreen {
namespace {

// Tests brace-initialise this by position, so a reordered field silently changes every sprite list
// below. FlareRecord writes the fields in the same order, 22 bytes a sprite: one byte, four
// floats, four colour bytes and the mode byte.
struct SpriteSpec {
  std::uint8_t first;
  float position, size, u, v;
  std::uint8_t colour[4];
  std::uint8_t mode;
};

// Lays out the texture name, two marker bytes, two floats of 0.5, the sprite count, the sprites
// and last the source. The count is cast to one byte, so a list must stay at 255 sprites or fewer
// to agree with what follows it.
kwn::Bytes FlareRecord(const std::string& texture, const std::vector<SpriteSpec>& sprites, float sx, float sy,
                       float sz) {
  kwn::KwnBytes out;
  out.ShortString(texture).U8(7).U8(9).F32(0.5f).F32(0.5f).U8(static_cast<std::uint8_t>(sprites.size()));
  for (const SpriteSpec& s : sprites) {
    out.U8(s.first).F32(s.position).F32(s.size).F32(s.u).F32(s.v);
    out.U8(s.colour[0]).U8(s.colour[1]).U8(s.colour[2]).U8(s.colour[3]).U8(s.mode);
  }
  out.F32(sx).F32(sy).F32(sz);
  return out.Take();
}

// A soft round spot: white, alpha falling from the middle.
std::uint32_t Spot(int x, int y) {
  const float dx = (static_cast<float>(x) - 7.5f) / 8.0f, dy = (static_cast<float>(y) - 7.5f) / 8.0f;
  // The clamp is needed because the corners lie outside the circle: at (0, 0) the distance is
  // about 1.33, and converting a negative alpha to unsigned would be undefined. At (7, 7) the
  // distance is about 0.09, which gives alpha 232.
  const float a = std::fmax(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy));
  return (static_cast<std::uint32_t>(a * 255.0f) << 24) | 0xFFFFFFu;
}

class LensFlareTest : public ScreenFxTest {
 protected:
  // Builds a record from the sprites and loads it into new data that the fixture owns; a test must
  // not delete the result. A failed load is reported but the pointer still comes back.
  CLensFlareData* LoadData(const std::vector<SpriteSpec>& sprites, float sx = 0.0f, float sy = 0.0f,
                           float sz = 10.0f) {
    // Made on the first load of a test and shared by the later ones, since each record finds it by
    // name. Halving the coordinates spreads the 16 by 16 spot over 32 by 32 texels.
    if (m_pTexture == nullptr) m_pTexture = MakeTexture("flare", 32, 32, [](int x, int y) { return Spot(x / 2, y / 2); });
    auto* data = new CLensFlareData();
    m_Data.push_back(data);
    EXPECT_EQ(LoadRecord(data, FlareRecord("flare", sprites, sx, sy, sz)), 1);
    return data;
  }
  void TearDown() override {
    // Data goes before the base class's TearDown, which shuts the renderer down and releases the
    // textures the data was loaded with.
    for (CLensFlareData* data : m_Data) {
      data->ReleaseData();
      delete data;
    }
    m_Data.clear();
    ScreenFxTest::TearDown();
  }
  GfxTexture* m_pTexture = nullptr;
  std::vector<CLensFlareData*> m_Data;
};

TEST_F(LensFlareTest, SpritesComeBackInReverseFileOrder) {
  CLensFlareData* data = LoadData({{1, 0.0f, 1.0f, 0.0f, 0.0f, {1, 2, 3, 4}, 0},
                                   {2, 0.5f, 2.0f, 0.5f, 0.0f, {5, 6, 7, 8}, 1},
                                   {3, -1.0f, 3.0f, 0.0f, 0.5f, {9, 10, 11, 12}, 0x0F}});
  ASSERT_EQ(data->m_u8SpriteCount, 3);
  EXPECT_EQ(data->m_pSprites[0].m_u8First, 3);
  EXPECT_FLOAT_EQ(data->m_pSprites[0].m_fPosition, -1.0f);
  EXPECT_EQ(data->m_pSprites[0].m_u8Mode, 0x0F);
  EXPECT_EQ(data->m_pSprites[2].m_u8First, 1);
  EXPECT_EQ(data->m_pSprites[2].m_Colour[3], 4);
  EXPECT_EQ(data->m_pTexture, m_pTexture);
  EXPECT_EQ(data->m_au8Bytes[1], 9);
  EXPECT_FLOAT_EQ(data->m_afSource[2], 10.0f);
  // In memory a sprite is padded to 28 bytes against 22 in the record, so it has to be read field
  // by field.
  EXPECT_EQ(sizeof(CLensFlareData::Sprite), 28u);

  kwn::Bytes cut = FlareRecord("flare", {{1, 0.0f, 1.0f, 0.0f, 0.0f, {1, 2, 3, 4}, 0}}, 0, 0, 1);
  // The source takes the last 12 bytes. Taking 5 away leaves the sprite whole and cuts into the
  // source's second float, so the load fails late and must still leave a sprite count of 0.
  cut.resize(cut.size() - 5);
  CLensFlareData failed;
  EXPECT_EQ(LoadRecord(&failed, cut), 0) << "sprites and source must fit in the stream";
  EXPECT_EQ(failed.m_u8SpriteCount, 0);
  failed.ReleaseData();
}

TEST_F(LensFlareTest, OnlyASourceInViewQueuesTheFlare) {
  CLensFlareData* data = LoadData({{0, 1.0f, 1.0f, 0.0f, 0.0f, {255, 255, 255, 0}, 0}});
  const struct {
    const char* what;
    float x, y, z;
    bool queued;
  } cases[] = {
      {"ahead of the camera", 0.0f, 0.0f, 10.0f, true},
      {"behind the camera", 0.0f, 0.0f, -10.0f, false},
      {"far off to the side", 100.0f, 0.0f, 10.0f, false},
  };
  CLensFlareFx fx;
  fx.m_pData = data;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The loaded data is changed in place, so one flare can be tried against each source without
    // loading again.
    data->m_afSource[0] = c.x, data->m_afSource[1] = c.y, data->m_afSource[2] = c.z;
    fx.SetActive(false);
    fx.Update(m_pRenderer->GetPasses(), &m_Clock, nullptr, 0, 0.0f);
    EXPECT_TRUE(m_pRenderer->m_apPasses[16]->IsEmpty()) << "inactive: nothing";
    fx.SetActive(true);
    fx.Update(m_pRenderer->GetPasses(), &m_Clock, nullptr, 0, 0.0f);
    EXPECT_EQ(m_pRenderer->m_apPasses[16]->GetFirst() == &fx, c.queued);
    EXPECT_FLOAT_EQ(fx.m_afSource[0], c.x) << "the source comes from the data";
    // A flare left in the pass by a queued case would make the next case's check for an empty pass
    // fail.
    for (CRenderPass* pass : m_pRenderer->m_apPasses) pass->Clear();
  }
  // The last case left x at 100, so x is put back; y is 0 in all the cases. The flare is still
  // active, and a source straight ahead should land at (64, 48).
  data->m_afSource[0] = 0.0f, data->m_afSource[2] = 10.0f;
  fx.Update(m_pRenderer->GetPasses(), &m_Clock, nullptr, 0, 0.0f);
  EXPECT_NEAR(fx.m_afScreen[0], kScreenWidth / 2.0f, 0.01f);
  EXPECT_NEAR(fx.m_afScreen[1], kScreenHeight / 2.0f, 0.01f);
  // The passes outlive the local flare, so its pointer must not stay in them.
  for (CRenderPass* pass : m_pRenderer->m_apPasses) pass->Clear();
}

TEST_F(LensFlareTest, SourceAtTheCentreDrawsEverySpriteThere) {
  CLensFlareData* data = LoadData({{0, 1.0f, 0.25f, 0.0f, 0.0f, {10, 20, 30, 0}, 0x00},
                                   {0, -2.0f, 0.5f, 0.0f, 0.0f, {10, 20, 30, 255}, 0x08},
                                   {0, 0.5f, 0.5f, 0.0f, 0.0f, {10, 20, 30, 255}, 0x10}});
  CLensFlareFx fx;
  fx.m_pData = data;
  // The screen position is set by hand in place of a call to Update, so Draw is tested without the
  // projection or the view test.
  fx.m_afScreen[0] = kScreenWidth / 2.0f;
  fx.m_afScreen[1] = kScreenHeight / 2.0f;
  const auto drawn = DrawRecorded(&fx);
  ASSERT_EQ(drawn.size(), 3u);
  // Reverse order: size mode 2 (full size at r = 0), mode 1 (zero), mode 0.
  const float halves[3] = {32.0f, 0.0f, 16.0f};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& quad = drawn[i].m_Vertices;
    EXPECT_EQ(drawn[i].m_Indices, (std::vector<std::uint16_t>{1, 0, 2, 3}));
    EXPECT_FLOAT_EQ(quad[0].m_fX, 64.0f - halves[i]);
    EXPECT_FLOAT_EQ(quad[2].m_fX, 64.0f + halves[i]);
    EXPECT_FLOAT_EQ(quad[0].m_fY, 48.0f - halves[i]);
    EXPECT_EQ(quad[0].m_u32Colour >> 24, 255u) << "no distance, no fade";
    EXPECT_FLOAT_EQ(quad[0].m_fU, 0.5f / 32.0f) << "half a texel in";
    EXPECT_FLOAT_EQ(quad[2].m_fU, 0.5f / 32.0f + 0.5f);
  }
  fx.m_pData = nullptr;
  EXPECT_TRUE(DrawRecorded(&fx).empty()) << "no data, nothing drawn";
}

TEST_F(LensFlareTest, TintFollowsTheSourceAndAlphaNeverFallsBelow200) {
  struct Case {
    const char* what;
    float sx, sy;
    std::uint8_t alpha, mode;
    std::uint32_t colour;
  };
  // Distances are in pixels from (64, 48). At (80, 48) half of red 10 and half of the lifted 64
  // make 37 (0x25), while green and blue halve to 10 and 15. With alpha 100 the fade is 100 x 16 x
  // 0.01 = 16, so 239 (0xEF) is left. The corner is 80 away: 255 x 80 x 0.01 = 204 would leave 51,
  // so the floor of 200 (0xC8) applies.
  const Case cases[] = {
      {"at mid-edge the tint takes over (k = 1)", 128.0f, 48.0f, 0, 0x07, 0xFFFF0000u},
      {"a quarter out: half tint, the tint lifted to 64", 80.0f, 48.0f, 0, 0x07, 0xFF250A0Fu},
      {"channels without their bit keep the sprite's", 128.0f, 48.0f, 0, 0x01, 0xFFFF141Eu},
      {"fade by alpha x distance x 0.01", 80.0f, 48.0f, 100, 0x00, 0xEF0A141Eu},
      {"never below 200", 128.0f, 96.0f, 255, 0x00, 0xC80A141Eu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CLensFlareData* data = LoadData({{0, 0.0f, 0.25f, 0.0f, 0.0f, {10, 20, 30, c.alpha}, c.mode}});
    CLensFlareFx fx;
    fx.m_pData = data;
    fx.m_afScreen[0] = c.sx;
    fx.m_afScreen[1] = c.sy;
    const auto drawn = DrawRecorded(&fx);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].m_Vertices[0].m_u32Colour, c.colour) << std::hex << drawn[0].m_Vertices[0].m_u32Colour;
  }
}

TEST_F(LensFlareTest, FlareMatchesTheGoldenPicture) {
  CLensFlareData* data = LoadData({{0, 1.0f, 0.3f, 0.0f, 0.0f, {255, 240, 200, 40}, 0x00},
                                   {0, 0.6f, 0.15f, 0.0f, 0.0f, {120, 200, 255, 40}, 0x0F},
                                   {0, 0.2f, 0.1f, 0.0f, 0.0f, {255, 160, 80, 40}, 0x07},
                                   {0, -0.4f, 0.2f, 0.0f, 0.0f, {140, 255, 140, 40}, 0x10},
                                   {0, -0.9f, 0.12f, 0.0f, 0.0f, {200, 120, 255, 40}, 0x00}},
                                  3.0f, 2.0f, 10.0f);
  // The record's tile size of 0.5 would show a quarter of the texture; 1 gives each sprite the
  // whole spot.
  data->m_fTileWidth = data->m_fTileHeight = 1.0f;
  CLensFlareFx fx;
  fx.m_pData = data;
  fx.SetActive(true);
  // Update has to come before the drawing because it works out the screen position from the source
  // that Draw then uses.
  fx.Update(m_pRenderer->GetPasses(), &m_Clock, nullptr, 0, 0.0f);
  ASSERT_EQ(m_pRenderer->m_apPasses[16]->GetFirst(), &fx);
  for (CRenderPass* pass : m_pRenderer->m_apPasses) pass->Clear();
  ClearScreen(0xFF102030u);
  // The recorder passes each primitive on to the device, so this call also paints the picture; the
  // recorded list is not needed.
  DrawRecorded(&fx);
  const std::vector<std::uint32_t> pixels = ReadScreen();
  EXPECT_TRUE(playcore_test::MatchesGolden("screen_fx_lens_flare", pixels, kScreenWidth, kScreenHeight));
}

TEST_F(LensFlareTest, AfterLoadSwitchesItOff) {
  CLensFlareFx fx;
  fx.SetActive(true);
  CLensFlareData data;
  // The data is declared after the flare and so is destroyed first; by then AfterLoad has cleared
  // the pointer to it.
  fx.m_pData = &data;
  EXPECT_EQ(fx.AfterLoad(kModeLevel), 1);
  EXPECT_FALSE(fx.IsActive());
  EXPECT_EQ(fx.m_pData, nullptr);
}

}  // namespace
}  // namespace fxscreen
