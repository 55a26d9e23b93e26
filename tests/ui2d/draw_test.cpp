// What the toolkit draws: batches on the recording device, and pictures on
// the software device (exactly) and the OpenGL device (within 4 levels a
// channel on 99.9% of the pixels).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "gfx/core/camera.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/engine.h"
#include "gfx/core/im2d.h"
#include "gfx/core/im3d.h"
#include "gfx/core/raster.h"
#include "gfx/core/stream.h"
#include "gfx/core/texture.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/gfx/d3d9/im_test_fixture.h"
#include "tests/support/golden.h"
#include "tests/support/temp_data_files.h"
#include "tests/support/temp_folder.h"
#include "platform/os/thread.h"
#include "gfx/core/image.h"
#include "tests/support/ui2d_writer.h"
#include "ui2d/detail/draw.h"
#include "ui2d/gfx2d_batch.h"
#include "ui2d/gfx2d_brush.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/gfx2d_font.h"
#include "ui2d/gfx2d_path.h"
#include "core/objects/yellow_pages.h"
#include "ui2d/manager_2d.h"
#include "ui2d/object_2d.h"
#include "ui2d/scene_2d.h"
#include "ui2d/text_2d.h"

namespace ui2dtest {
namespace {

enum class Device { Recording, Software, Gl };

class DrawTest : public d3d9test::ImmediateTest {
 protected:
  void TearDown() override {
    for (GfxTexture* texture : m_Textures) GfxTextureRelease(texture);
    m_Textures.clear();
    Gfx2dClose();
    d3d9test::ImmediateTest::TearDown();
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  }

  // The toolkit on a camera over a window of the size; one 2D unit a pixel.
  // False when the device is not available here.
  bool Start(Device device, int width, int height) {
    if (device == Device::Gl && !d3d9::GlDeviceAvailable()) return false;
    // The factory's devices: the one asked for, whatever PLAYCORE_DEVICE says.
    if (device != Device::Recording)
      d3d9::SetDeviceBackend(device == Device::Gl ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
    if (!StartOn(device != Device::Recording, width, height) || MakeCamera() == nullptr) return false;
    const GfxV2d window{static_cast<float>(width) / static_cast<float>(height) / 2.0f, 0.5f};
    GfxCameraSetViewWindow(m_pCamera, &window);
    GfxCameraSetNearClip(m_pCamera, 0.1f);
    GfxCameraSetFarClip(m_pCamera, 10.0f);
    m_iWidth = width;
    m_iHeight = height;
    return Gfx2dOpen(m_pCamera) && Gfx2dDeviceSetExtent(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));
  }

  // A texture of the picture (released at tear-down).
  GfxTexture* Texture(const ui2dw::Picture& picture, std::uint32_t filter, std::uint32_t addressing,
                      const char* name = nullptr) {
    GfxTexture* texture = ui2dw::PictureTexture(picture, name, filter, addressing);
    if (texture != nullptr) m_Textures.push_back(texture);
    return texture;
  }

  // The test font read from the builder's chunk, its page with point filtering.
  Gfx2dFont* BitmapFont() {
    ui2dw::Picture page;
    const ui2dw::Font spec = ui2dw::TestBitmapFont(&page);
    if (Texture(page, 1, 3, ui2dw::kTestFontPage) == nullptr) return nullptr;
    return Read(spec);
  }
  static Gfx2dFont* Read(const ui2dw::Font& spec) { return ui2dw::ReadFontChunk(ui2dw::FontChunk(spec)); }

  void Begin() {
    ASSERT_NE(GfxCameraBeginUpdate(m_pCamera), nullptr);
    const std::uint8_t background[4] = {24, 32, 48, 255};
    GfxCameraClear(m_pCamera, background, kGfxCameraClearImage | kGfxCameraClearZ);
    Gfx2dSetOverlayStates();
  }
  ::testing::AssertionResult EndAndMatch(const char* golden, Device device) {
    GfxCameraEndUpdate(m_pCamera);
    int width = 0, height = 0;
    const std::vector<std::uint32_t> pixels = ReadBackBuffer(&width, &height);
    if (device == Device::Gl) return playcore_test::MatchesGolden(golden, pixels, width, height, 4, 0.001);
    return playcore_test::MatchesGolden(golden, pixels, width, height, 0, 0.0);
  }

  std::vector<GfxTexture*> m_Textures;
  int m_iWidth = 0;
  int m_iHeight = 0;
};

class DrawPictures : public DrawTest, public ::testing::WithParamInterface<Device> {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    if (!Start(GetParam(), 128, 64)) GTEST_SKIP() << "no OpenGL device here";
  }
  static void Colours(Gfx2dBrush* brush, std::uint32_t bl, std::uint32_t br, std::uint32_t tr, std::uint32_t tl) {
    std::uint8_t c[4][4];
    const std::uint32_t v[4] = {bl, br, tr, tl};
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 4; ++i) c[k][i] = static_cast<std::uint8_t>(v[k] >> (24 - 8 * i));  // 0xRRGGBBAA
    Gfx2dBrushSetColours(brush, c[0], c[1], c[2], c[3]);
  }
};

TEST_P(DrawPictures, BitmapTextWithAGradientBrush) {
  Gfx2dFont* font = BitmapFont();
  ASSERT_NE(font, nullptr);
  Gfx2dBrush* brush = Gfx2dBrushCreate();
  Colours(brush, 0xFF4020FFu, 0x2060FFFFu, 0xFFFFFFFFu, 0xFFE080FFu);
  Begin();
  // Pixel centres (at whole coordinates on these devices) fall between texel
  // edges when the quads start half a pixel off: no sample is a tie.
  float position[2] = {4.5f, 36.5f};
  Gfx2dFontDraw(font, u"ABC IO!\u00e9", 16.0f, position, brush);
  position[0] = 4.5f;
  position[1] = 8.5f;
  Gfx2dFontDraw(font, u"OBI", 24.0f, position, brush);
  EXPECT_TRUE(EndAndMatch("ui2d_bitmap_text_gradient", GetParam()));
  Gfx2dBrushDestroy(brush);
  Gfx2dFontDestroy(font);
}

TEST_P(DrawPictures, OutlineText) {
  Gfx2dFont* font = Read(ui2dw::TestOutlineFont());
  ASSERT_NE(font, nullptr);
  Gfx2dBrush* brush = Gfx2dBrushCreate();
  Colours(brush, 0xF0F0A0FFu, 0xF0F0A0FFu, 0xF0F0A0FFu, 0xF0F0A0FFu);
  brush->m_fHalfWidth = 0.06f;
  Begin();
  float position[2] = {6.0f, 36.0f};
  Gfx2dFontDraw(font, "ACIO! OI", 22.0f, position, brush);
  position[1] = 6.0f;
  Gfx2dFontDraw(font, "OAC", 26.0f, position, brush);
  EXPECT_TRUE(EndAndMatch("ui2d_outline_text", GetParam()));
  Gfx2dBrushDestroy(brush);
  Gfx2dFontDestroy(font);
}

TEST_P(DrawPictures, GradientFilledRoundedRectangle) {
  Gfx2dPath* path = Gfx2dPathCreate();
  ui2dw::RoundedRect(path, 10.0f, 8.0f, 108.0f, 48.0f, 14.0f);
  Gfx2dBrush* brush = Gfx2dBrushCreate();
  Colours(brush, 0x2040C0FFu, 0x20C080FFu, 0xF0E040FFu, 0xE04040C0u);
  Begin();
  Gfx2dPathFill(path, brush);
  EXPECT_TRUE(EndAndMatch("ui2d_rounded_rect_gradient", GetParam()));
  Gfx2dBrushDestroy(brush);
  Gfx2dPathDestroy(path);
}

TEST_P(DrawPictures, CurveStrokedThreeUnitsWide) {
  Gfx2dPath* path = Gfx2dPathCreate();
  Gfx2dPathMoveTo(path, 8.0f, 8.0f);
  Gfx2dPathCurveTo(path, 40.0f, 90.0f, 80.0f, -30.0f, 120.0f, 56.0f);
  Gfx2dBrush* brush = Gfx2dBrushCreate();
  brush->m_fHalfWidth = 1.5f;
  // Along the stroke from orange to cyan, its two sides apart.
  Colours(brush, 0xFF8000FFu, 0x00FFFFFFu, 0x00FFFFFFu, 0xFFFF00FFu);
  Begin();
  Gfx2dPathStroke(path, brush);
  EXPECT_TRUE(EndAndMatch("ui2d_curve_stroke", GetParam()));
  Gfx2dBrushDestroy(brush);
  Gfx2dPathDestroy(path);
}

TEST_P(DrawPictures, TexturedFillsWithClampedAndWrappedAddressing) {
  ui2dw::Picture checker{8, 8, {}};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) checker.m_Pixels.push_back(((x / 2 + y / 2) & 1) ? 0xFFF0F0F0u : 0xFF3060C0u);
  // 12 texels over 48 pixels, half a pixel off: no pixel centre on a texel edge.
  const float bl[2] = {-0.25f, 1.25f}, br[2] = {1.25f, 1.25f}, tr[2] = {1.25f, -0.25f}, tl[2] = {-0.25f, -0.25f};
  Begin();
  const std::uint32_t modes[2][2] = {{3, 2}, {1, 1}};  // clamp and linear, wrap and point
  for (int i = 0; i < 2; ++i) {
    GfxTexture* texture = Texture(checker, modes[i][1], modes[i][0]);
    ASSERT_NE(texture, nullptr);
    Gfx2dBrush* brush = Gfx2dBrushCreate();
    Gfx2dBrushSetTexture(brush, texture);
    Gfx2dBrushSetTexCoords(brush, bl, br, tr, tl);
    Colours(brush, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFA0A0FFu);  // modulated by the vertex colour
    Gfx2dPath* path = Gfx2dPathCreate();
    Gfx2dPathRect(path, 8.5f + 64.0f * i, 8.5f, 48.0f, 48.0f);
    Gfx2dPathFill(path, brush);
    Gfx2dPathDestroy(path);
    Gfx2dBrushDestroy(brush);
  }
  EXPECT_TRUE(EndAndMatch("ui2d_textured_fill", GetParam()));
}

// The blend factors the 2D layer uses, beside a line strip without indices.
TEST_P(DrawPictures, BlendFactorsAndALineStrip) {
  Begin();
  struct Blend {
    std::int32_t src, dst;
  };
  const Blend blends[4] = {{2, 1}, {1, 4}, {5, 6}, {2, 2}};  // one/zero, zero/inv src colour, alpha, one/one
  Gfx2dPath* path = Gfx2dPathCreate();
  Gfx2dBrush* under = Gfx2dBrushCreate();
  Colours(under, 0x80C040FFu, 0x80C040FFu, 0x80C040FFu, 0x80C040FFu);
  Gfx2dBrush* over = Gfx2dBrushCreate();
  Colours(over, 0xC04080A0u, 0xC04080A0u, 0xC04080A0u, 0xC04080A0u);
  for (int i = 0; i < 4; ++i) {
    Gfx2dPathEmpty(path);
    Gfx2dPathRect(path, 4.0f + 31.0f * i, 20.0f, 28.0f, 40.0f);
    Gfx2dSetRenderState(kGfxRenderStateSrcBlend, 5);
    Gfx2dSetRenderState(kGfxRenderStateDestBlend, 6);
    Gfx2dPathFill(path, under);
    Gfx2dPathEmpty(path);
    Gfx2dPathRect(path, 10.0f + 31.0f * i, 26.0f, 16.0f, 28.0f);
    Gfx2dSetRenderState(kGfxRenderStateSrcBlend, blends[i].src);
    Gfx2dSetRenderState(kGfxRenderStateDestBlend, blends[i].dst);
    Gfx2dPathFill(path, over);
  }
  Gfx2dSetRenderState(kGfxRenderStateSrcBlend, 5);
  Gfx2dSetRenderState(kGfxRenderStateDestBlend, 6);
  Gfx2dSetRenderState(kGfxRenderStateTextureRaster, 0);
  GfxIm3DVertex strip[5];
  const float xs[5] = {4.0f, 40.0f, 70.0f, 100.0f, 124.0f}, ys[5] = {4.0f, 14.0f, 6.0f, 14.0f, 4.0f};
  for (int i = 0; i < 5; ++i) strip[i] = {{xs[i], ys[i], Gfx2dDeviceGetLayerDepth()}, {}, 0xFFFFFFFFu, 0.0f, 0.0f};
  ASSERT_NE(GfxIm3DTransform(strip, 5, Gfx2dDeviceGetMatrix(), kGfxIm3DNoClip), nullptr);
  EXPECT_EQ(GfxIm3DRenderPrimitive(kGfxPrimitivePolyLine), 1);
  GfxIm3DEnd();
  EXPECT_TRUE(EndAndMatch("ui2d_blend_factors", GetParam()));
  Gfx2dBrushDestroy(over);
  Gfx2dBrushDestroy(under);
  Gfx2dPathDestroy(path);
}

// A layer of two billboards (one textured, one outlined and added) and a
// centred two-line text over them, drawn by the scene in list order in the
// 2D space of the screen (x 0..aspect, y 0..1).
TEST_P(DrawPictures, LayerOfBillboardsAndACentredText) {
  CKYellowPages pages;
  CManager2d manager;
  pages.m_pManager2d = &manager;
  manager.m_fAspect = 2.0f;
  ASSERT_TRUE(Gfx2dDeviceSetExtent(0.0f, 0.0f, manager.m_fAspect, 1.0f));
  ui2dw::Picture checker;
  checker.m_i32Width = checker.m_i32Height = 8;
  for (int i = 0; i < 64; ++i) checker.m_Pixels.push_back(((i / 8 + i % 8) & 1) != 0 ? 0xFFE0A030u : 0xFF3060C0u);
  GfxTexture* picture = Texture(checker, 1, 3, "checker");
  ASSERT_NE(picture, nullptr);
  manager.m_apFonts[0] = BitmapFont();
  ASSERT_NE(manager.m_apFonts[0], nullptr);

  CScene2d layer;
  layer.m_u8Enabled = 1;
  CBillboard2d logo, frame;
  const QuadUVs uvs = {{{0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, 0.0f}}};
  for (CBillboard2d* billboard : {&logo, &frame}) {
    ASSERT_TRUE(billboard->m_Quad.RebuildBrush());
    billboard->m_Quad.SetUVs(uvs);
    billboard->m_Quad.m_u8BlendMode = 1;
    billboard->Show();
    layer.AddChild(billboard);
  }
  logo.m_Quad.SetTexture(picture);
  logo.m_Quad.SetColour(0xFFFFFFFFu);
  logo.m_Quad.SetSize(0.5f, 0.5f);  // a quarter of the width: the width is in screen heights
  logo.SetPosition(0.03f, 0.94f);   // top-left corner
  frame.m_Quad.SetColour(0x80FF4020u);  // bytes R, G, B, A: blue, half transparent
  frame.m_Quad.m_u8BlendMode = 2;
  frame.m_Quad.m_u8WidthFlag = 1;
  frame.m_Quad.SetSize(0.3f, 0.4f);
  frame.m_Quad.m_u8Outline = 1;
  const std::uint8_t white[4] = {255, 255, 255, 255};
  std::memcpy(frame.m_Quad.m_au8Outline, white, 4);
  frame.m_u8HAlign = frame.m_u8VAlign = 1;
  frame.SetPosition(0.6f, 0.5f);
  frame.m_fRotation = 10.0f;

  CText2d text;
  text.m_pBrush = Gfx2dBrushCreate();
  text.m_fTextHeight = 0.25f / kTextFontScale;
  text.m_fMarginRatio = 0.2f;
  text.m_u8LineAlign = 1;
  text.m_u8LinePlacement = 1;
  text.m_afBox[0] = 1.6f;
  text.m_afBox[1] = 0.7f;
  text.m_u8HAlign = 1;
  text.SetPosition(0.5f, 0.85f);
  text.SetColour(0xFF80FFFFu);
  ASSERT_TRUE(text.SetFont(0));
  text.Show();
  text.SetTextW(u"CIAO!\\nOBI");
  layer.AddChild(&text);

  Begin();
  layer.Render(nullptr);
  EXPECT_TRUE(EndAndMatch("ui2d_layer_billboards_text", GetParam()));
  manager.m_apFonts[0] = nullptr;
  Gfx2dFontDestroy(text.m_pFont);
  text.m_pFont = nullptr;
}

// A layer whose pictures overlap under all four blend modes, a rotated
// outlined quad, a text across them and a textured quad over the text: the
// scene's gathering sends its runs in the order the children were drawn, each
// under its own blend. The same children drawn one device draw each give the
// same picture (exactly on the software device).
TEST_P(DrawPictures, GatheredLayerKeepsItsOrderAcrossBlends) {
  CKYellowPages pages;
  CManager2d manager;
  pages.m_pManager2d = &manager;
  manager.m_fAspect = 2.0f;
  ASSERT_TRUE(Gfx2dDeviceSetExtent(0.0f, 0.0f, manager.m_fAspect, 1.0f));
  ui2dw::Picture checker;
  checker.m_i32Width = checker.m_i32Height = 4;
  for (int i = 0; i < 16; ++i) checker.m_Pixels.push_back(((i / 4 + i % 4) & 1) != 0 ? 0xC0F0F0F0u : 0xFF2050A0u);
  GfxTexture* picture = Texture(checker, 1, 3, "checker");
  ASSERT_NE(picture, nullptr);
  manager.m_apFonts[0] = BitmapFont();
  ASSERT_NE(manager.m_apFonts[0], nullptr);

  // Colours are bytes R, G, B, A; blend modes 0 one/zero, 1 alpha, 2 added, 3 darkened by the source.
  struct Part {
    float x, y, w, h;
    std::uint32_t colour;
    std::uint8_t blend;
  };
  const Part parts[] = {
      {0.10f, 0.90f, 0.90f, 0.80f, 0xFF304050u, 0},  // opaque ground
      {0.20f, 0.80f, 0.40f, 0.40f, 0x80FF4020u, 1},  // red, half transparent
      {0.30f, 0.70f, 0.40f, 0.40f, 0xFF20C040u, 2},  // green added over it
      {0.25f, 0.60f, 0.30f, 0.30f, 0x8040A0FFu, 1},  // the first red's state again, over the green
      {0.45f, 0.55f, 0.35f, 0.35f, 0xFF80FF40u, 3},  // darkens what lies under it
      {76.5f / 128.0f, 54.5f / 64.0f, 0.25f, 0.25f, 0xFFFFFFFFu, 1},  // textured, under the text; texel edges
                                                                     // half a pixel off the pixel centres
      {0.05f, 0.50f, 0.30f, 0.20f, 0xFF6060FFu, 3},  // darkens; the text after it is drawn under alpha again
  };
  CScene2d layer;
  layer.m_u8Enabled = 1;
  std::vector<std::unique_ptr<CBillboard2d>> billboards;
  const QuadUVs uvs = {{{0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, 0.0f}}};
  for (const Part& part : parts) {
    auto billboard = std::make_unique<CBillboard2d>();
    ASSERT_TRUE(billboard->m_Quad.RebuildBrush());
    billboard->m_Quad.SetUVs(uvs);
    billboard->m_Quad.SetColour(part.colour);
    billboard->m_Quad.m_u8BlendMode = part.blend;
    billboard->m_Quad.SetSize(part.w, part.h);
    billboard->SetPosition(part.x, part.y);
    billboard->Show();
    layer.AddChild(billboard.get());
    billboards.push_back(std::move(billboard));
  }
  billboards[5]->m_Quad.SetTexture(picture);
  billboards[2]->m_fRotation = 20.0f;
  billboards[2]->m_Quad.m_u8Outline = 1;
  const std::uint8_t white[4] = {255, 255, 255, 255};
  std::memcpy(billboards[2]->m_Quad.m_au8Outline, white, 4);

  CText2d text;
  text.m_pBrush = Gfx2dBrushCreate();
  // Laid out as in the layer above, where no pixel centre falls on a texel edge.
  text.m_fTextHeight = 0.25f / kTextFontScale;
  text.m_fMarginRatio = 0.2f;
  text.m_u8LineAlign = 1;
  text.m_u8LinePlacement = 1;
  text.m_afBox[0] = 1.6f;
  text.m_afBox[1] = 0.7f;
  text.m_u8HAlign = 1;
  text.SetPosition(0.5f, 0.85f);
  text.SetColour(0xFFFFE080u);
  ASSERT_TRUE(text.SetFont(0));
  text.Show();
  text.SetTextW(u"CIAO!\\nOBI");
  layer.AddChild(&text);
  // Over the text: the ground's state again, half transparent.
  CBillboard2d over;
  ASSERT_TRUE(over.m_Quad.RebuildBrush());
  over.m_Quad.SetColour(0x60FFFFFFu);
  over.m_Quad.m_u8BlendMode = 1;
  over.m_Quad.SetSize(0.5f, 0.2f);
  over.SetPosition(0.15f, 0.45f);
  over.Show();
  layer.AddChild(&over);

  Begin();
  const Gfx2dBatchCounts before = Gfx2dBatchGetCounts();
  layer.Render(nullptr);
  const Gfx2dBatchCounts after = Gfx2dBatchGetCounts();
  EXPECT_GT(after.m_u64Pieces - before.m_u64Pieces, after.m_u64Runs - before.m_u64Runs) << "some runs hold several pieces";
  EXPECT_TRUE(EndAndMatch("ui2d_gathered_layer_blends", GetParam()));
  int width = 0, height = 0;
  const std::vector<std::uint32_t> gathered = ReadBackBuffer(&width, &height);

  // The same children, one device draw each.
  Begin();
  CManager2d::SetRenderStates2d();
  ASSERT_FALSE(Gfx2dBatchIsOpen());
  for (CKObject2d* child = layer.GetFirst(); child != nullptr; child = child->m_pNext) child->Draw(nullptr);
  EXPECT_TRUE(EndAndMatch("ui2d_gathered_layer_blends", GetParam())) << "drawn one piece at a time";
  if (GetParam() == Device::Software) {
    EXPECT_EQ(ReadBackBuffer(&width, &height), gathered) << "the same pixels gathered or not";
  }

  layer.m_pFirst = layer.m_pLast = nullptr;
  layer.m_u32Count = 0;
  manager.m_apFonts[0] = nullptr;
  Gfx2dFontDestroy(text.m_pFont);
  text.m_pFont = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Devices, DrawPictures, ::testing::Values(Device::Software, Device::Gl),
                         [](const ::testing::TestParamInfo<Device>& info) {
                           return info.param == Device::Gl ? "Gl" : "Software";
                         });

// Any ".PNG" file reads as one red texel.
GfxImage* RedTexel(const char*) {
  GfxImage* image = GfxImageCreate(1, 1, 32);
  if (image == nullptr || GfxImageAllocatePixels(image) == nullptr) return nullptr;
  const std::uint8_t red[4] = {255, 0, 0, 255};
  std::memcpy(image->m_pPixels, red, 4);
  return image;
}

// Runs the main thread's end of a swap until the job is idle (bounded).
bool WaitForSwap() {
  for (int i = 0; i < 5000 && !CKQuad2d::IsPictureReady(); ++i) {
    FinishPictureSwap();
    if (!CKQuad2d::IsPictureReady()) os::Sleep(1);
  }
  return CKQuad2d::IsPictureReady();
}

// The picture swap on the software device (its rasters are real).
using PictureSwap = DrawTest;

TEST_F(PictureSwap, ReadsOnAWorkerAndSwapsBetweenFrames) {
  ASSERT_TRUE(Start(Device::Software, 32, 16));
  ASSERT_EQ(GfxImageRegisterImageFormat("PNG", "png", &RedTexel, nullptr), 1);
  const std::filesystem::path folder = playcore_test::UniqueTempFolder("playcore_picture_swap");
  playcore_test::TempDataFiles files;
  ASSERT_TRUE(files.Mount(folder));
  files.WriteFile("red.PNG", {1, 2, 3});
  CBillboard2d billboard;
  ASSERT_TRUE(billboard.m_Quad.RebuildBrush());
  EXPECT_FALSE(billboard.m_Quad.SwapPicture("red", false)) << "no texture";
  GfxTexture* texture = ui2dw::PictureTexture(ui2dw::Picture{1, 1, {0xFF0000FFu}}, nullptr);
  ASSERT_NE(texture, nullptr);
  GfxTextureSetName(texture, "logo");
  billboard.m_Quad.SetTexture(texture);
  GfxRaster* before = GfxTextureGetRaster(texture);

  EXPECT_TRUE(billboard.m_Quad.SwapPicture("LOGO", false)) << "the picture shown already";
  EXPECT_TRUE(CKQuad2d::IsPictureReady()) << "no thread for it";
  EXPECT_FALSE(billboard.m_Quad.SwapPicture(std::string(300, 'x').c_str(), false)) << "a path over 260 characters";

  const std::string missing = (folder / "missing").string();
  ASSERT_TRUE(billboard.m_Quad.SwapPicture(missing.c_str(), false));
  EXPECT_FALSE(billboard.m_Quad.SwapPicture((folder / "red").string().c_str(), false)) << "one swap at a time";
  ASSERT_TRUE(WaitForSwap()) << "an unreadable file ends the job";
  EXPECT_STREQ(GfxTextureGetName(texture), "logo");
  EXPECT_EQ(GfxTextureGetRaster(texture), before) << "the old picture stays";

  ASSERT_TRUE(billboard.m_Quad.SwapPicture((folder / "red").string().c_str(), false));
  EXPECT_EQ(GfxTextureGetRaster(texture), before) << "nothing changes before the main thread's turn";
  ASSERT_TRUE(WaitForSwap());
  EXPECT_NE(GfxTextureGetRaster(texture), before);
  GfxTextureRelease(texture);
  files.Unmount();
}

// Batches on the recording device.
using DrawBatches = DrawTest;

// Draw calls in the recording device's log.
std::size_t Draws(const std::vector<std::string>& log) {
  std::size_t n = 0;
  for (const std::string& line : log)
    if (line.rfind("DrawPrimitive(", 0) == 0 || line.rfind("DrawIndexedPrimitive(", 0) == 0 ||
        line.rfind("DrawPrimitiveUP(", 0) == 0 || line.rfind("DrawIndexedPrimitiveUP(", 0) == 0)
      ++n;
  return n;
}

TEST_F(DrawBatches, SixtyFiveGlyphsOfOnePageDrawInTwoBatches) {
  ASSERT_TRUE(Start(Device::Recording, 64, 32));
  Gfx2dFont* font = BitmapFont();
  ASSERT_NE(font, nullptr);
  Gfx2dBrush* brush = Gfx2dBrushCreate();
  Gfx2dBrushSetTexture(brush, m_Textures[0]);
  ASSERT_NE(GfxCameraBeginUpdate(m_pCamera), nullptr);
  std::u16string text(65, u'A');
  float position[2] = {0.0f, 0.0f};
  TakeLog();
  Gfx2dFontDraw(font, text.c_str(), 8.0f, position, brush);
  EXPECT_EQ(Draws(TakeLog()), 2u);
  EXPECT_FLOAT_EQ(position[0], 65 * 0.75f * 8.0f) << "the pen moves to the end of the text";
  EXPECT_EQ(brush->m_u32Flags & kGfx2dBrushTextured, 0u) << "a textured brush loses its coordinate flag";
  EXPECT_EQ(Gfx2dTransformGetDepth(), 0);
  // Two glyphs of the page: one batch.
  TakeLog();
  Gfx2dFontDraw(font, u"AB", 8.0f, position, brush);
  EXPECT_EQ(Draws(TakeLog()), 1u);
  GfxCameraEndUpdate(m_pCamera);
  Gfx2dBrushDestroy(brush);
  Gfx2dFontDestroy(font);
}

TEST_F(DrawBatches, LongStrokesContinueTheirStripAcrossBatches) {
  ASSERT_TRUE(Start(Device::Recording, 64, 32));
  Gfx2dPath* path = Gfx2dPathCreate();
  Gfx2dPathMoveTo(path, 0.0f, 0.0f);
  for (int i = 1; i < 200; ++i) Gfx2dPathLineTo(path, static_cast<float>(i % 64), static_cast<float>(i / 64));
  Gfx2dBrush* brush = Gfx2dBrushCreate();
  ASSERT_NE(GfxCameraBeginUpdate(m_pCamera), nullptr);
  TakeLog();
  Gfx2dPathStroke(path, brush);
  EXPECT_EQ(Draws(TakeLog()), 2u) << "400 vertices: 254, then 2 + 146";
  // Fills skip open sub-paths; an empty sub-path is skipped by both.
  Gfx2dPath* empty = Gfx2dPathCreate();
  TakeLog();
  Gfx2dPathFill(path, brush);
  Gfx2dPathStroke(empty, brush);
  Gfx2dPathFill(empty, brush);
  EXPECT_EQ(Draws(TakeLog()), 0u);
  GfxCameraEndUpdate(m_pCamera);
  Gfx2dPathDestroy(empty);
  Gfx2dPathDestroy(path);
  Gfx2dBrushDestroy(brush);
}

// Which blend each draw of the log was made under: the source and destination
// factors last set before it.
std::vector<std::pair<int, int>> DrawBlends(const std::vector<std::string>& log) {
  std::vector<std::pair<int, int>> out;
  int source = -1, destination = -1;
  for (const std::string& line : log) {
    if (line.rfind("SetRenderState(19, ", 0) == 0) source = std::stoi(line.substr(19));
    if (line.rfind("SetRenderState(20, ", 0) == 0) destination = std::stoi(line.substr(19));
    if (line.rfind("DrawPrimitive(", 0) == 0 || line.rfind("DrawIndexedPrimitive(", 0) == 0) out.emplace_back(source, destination);
  }
  return out;
}

// A layer's quads go out as one draw a run of one blend, in the children's
// order; alpha / inverse alpha, which each quad puts back after it, is back
// at the end. A piece made outside a gathering is its own draw.
TEST_F(DrawBatches, ALayerDrawsOneRunAStateInOrder) {
  ASSERT_TRUE(Start(Device::Recording, 64, 32));
  CKYellowPages pages;
  CManager2d manager;
  pages.m_pManager2d = &manager;
  manager.m_fAspect = 2.0f;
  CScene2d layer;
  layer.m_u8Enabled = 1;
  const std::uint8_t modes[] = {1, 1, 1, 2, 2, 1, 3, 3};  // runs: alpha x3, added x2, alpha, darkened x2
  std::vector<std::unique_ptr<CBillboard2d>> billboards;
  for (std::size_t i = 0; i < std::size(modes); ++i) {
    auto billboard = std::make_unique<CBillboard2d>();
    ASSERT_TRUE(billboard->m_Quad.RebuildBrush());
    billboard->m_Quad.m_u8BlendMode = modes[i];
    billboard->m_Quad.SetSize(0.2f, 0.2f);
    billboard->SetPosition(0.1f * static_cast<float>(i), 0.5f);
    billboard->Show();
    layer.AddChild(billboard.get());
    billboards.push_back(std::move(billboard));
  }
  ASSERT_NE(GfxCameraBeginUpdate(m_pCamera), nullptr);
  // The device starts from another blend, so that the log shows each one set.
  Gfx2dSetRenderState(kGfxRenderStateSrcBlend, 2);
  Gfx2dSetRenderState(kGfxRenderStateDestBlend, 1);
  GfxD3D9FlushRenderStates();
  const Gfx2dBatchCounts before = Gfx2dBatchGetCounts();
  TakeLog();
  layer.Render(nullptr);
  const std::vector<std::string> log = TakeLog();
  const std::vector<std::pair<int, int>> expected = {{5, 6}, {5, 2}, {5, 6}, {1, 4}};
  EXPECT_EQ(DrawBlends(log), expected) << "one draw a run, in order, each under its blend";
  const Gfx2dBatchCounts after = Gfx2dBatchGetCounts();
  EXPECT_EQ(after.m_u64Runs - before.m_u64Runs, 4u);
  EXPECT_EQ(after.m_u64Pieces - before.m_u64Pieces, 8u);
  EXPECT_FALSE(Gfx2dBatchIsOpen());
  std::int32_t source = 0, destination = 0;
  GfxD3D9GetRenderState(kGfxRenderStateSrcBlend, &source);
  GfxD3D9GetRenderState(kGfxRenderStateDestBlend, &destination);
  EXPECT_EQ(source, 5);
  EXPECT_EQ(destination, 6) << "alpha / inverse alpha after the layer";

  // Outside a gathering every quad is its own draw.
  for (auto& billboard : billboards) billboard->Draw(nullptr);
  EXPECT_EQ(Draws(TakeLog()), std::size(modes));
  // Another draw while a run waits goes after it: the run is sent first.
  Gfx2dBatchBegin();
  billboards[0]->Draw(nullptr);
  billboards[1]->Draw(nullptr);
  EXPECT_EQ(Draws(TakeLog()), 0u) << "the run waits";
  GfxIm3DVertex line[2] = {{{0.0f, 0.0f, 1.0f}, {}, 0xFFFFFFFFu, 0.0f, 0.0f}, {{1.0f, 1.0f, 1.0f}, {}, 0xFFFFFFFFu, 0.0f, 0.0f}};
  ASSERT_NE(GfxIm3DTransform(line, 2, Gfx2dDeviceGetMatrix(), kGfxIm3DNoClip), nullptr);
  GfxIm3DRenderPrimitive(kGfxPrimitiveLineList);
  GfxIm3DEnd();
  std::vector<std::string> draws;
  for (const std::string& entry : TakeLog())
    if (entry.rfind("DrawPrimitive(", 0) == 0 || entry.rfind("DrawIndexedPrimitive(", 0) == 0) draws.push_back(entry);
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].rfind("DrawIndexedPrimitive(4, ", 0), 0u) << "the two quads' triangle list first: " << draws[0];
  EXPECT_EQ(draws[1].rfind("DrawPrimitive(2, ", 0), 0u) << "then the line: " << draws[1];
  Gfx2dBatchEnd();
  EXPECT_EQ(Draws(TakeLog()), 0u) << "nothing left to send";
  GfxCameraEndUpdate(m_pCamera);
  layer.m_pFirst = layer.m_pLast = nullptr;
  layer.m_u32Count = 0;
}

// A piece joins an earlier run of its blend, or starts a run among the
// earlier ones, only past runs whose pieces it does not overlap: where
// pictures of different blends overlap, they go out in the order they were
// drawn.
TEST_F(DrawBatches, APieceGoesBeforeOnlyPiecesItDoesNotOverlap) {
  ASSERT_TRUE(Start(Device::Recording, 64, 32));
  CKYellowPages pages;
  CManager2d manager;
  pages.m_pManager2d = &manager;
  manager.m_fAspect = 2.0f;
  CScene2d layer;
  layer.m_u8Enabled = 1;
  struct Piece {
    std::uint8_t m_u8Mode;
    float m_fX;
  };
  // Quads 0.1 wide, 0.2 high; a new run goes right after the last run it overlaps. 0 alpha on the left; 1 added
  // on the right, apart from 0 (a run before 0's); 2 alpha apart from 1 (joins 0's run); 3 added over 2 (cannot
  // pass 2: a run after it); 4 alpha over 3 (a run after 3's); 5 added apart from 4 (joins 3's run, past 4);
  // 6 darkened over 0 only (a run right after 0's, before 3's).
  const Piece pieces[] = {{1, 0.1f}, {2, 0.9f}, {1, 0.3f}, {2, 0.35f}, {1, 0.4f}, {2, 0.7f}, {3, 0.12f}};
  ASSERT_TRUE(Gfx2dDeviceSetExtent(0.0f, 0.0f, manager.m_fAspect, 1.0f));  // the manager's units fill the view
  std::vector<std::unique_ptr<CBillboard2d>> billboards;
  for (const Piece& piece : pieces) {
    auto billboard = std::make_unique<CBillboard2d>();
    ASSERT_TRUE(billboard->m_Quad.RebuildBrush());
    billboard->m_Quad.m_u8BlendMode = piece.m_u8Mode;
    billboard->m_Quad.SetSize(0.2f, 0.2f);
    billboard->SetPosition(piece.m_fX, 0.5f);
    billboard->Show();
    layer.AddChild(billboard.get());
    billboards.push_back(std::move(billboard));
  }
  ASSERT_NE(GfxCameraBeginUpdate(m_pCamera), nullptr);
  Gfx2dSetRenderState(kGfxRenderStateSrcBlend, 2);
  Gfx2dSetRenderState(kGfxRenderStateDestBlend, 1);
  GfxD3D9FlushRenderStates();
  const Gfx2dBatchCounts before = Gfx2dBatchGetCounts();
  TakeLog();
  layer.Render(nullptr);
  const std::vector<std::string> log = TakeLog();
  // Runs: {1} added, {0, 2} alpha, {6} darkened, {3, 5} added, {4} alpha.
  const std::vector<std::pair<int, int>> expected = {{5, 2}, {5, 6}, {1, 4}, {5, 2}, {5, 6}};
  EXPECT_EQ(DrawBlends(log), expected);
  std::vector<std::string> draws;
  for (const std::string& entry : log)
    if (entry.rfind("DrawIndexedPrimitive(", 0) == 0) draws.push_back(entry);
  ASSERT_EQ(draws.size(), 5u);
  // Each draw's vertex count (five a quad): 1; 0 and 2; 6; 3 and 5; 4.
  // DrawIndexedPrimitive(type, base vertex, least index, vertices, first index, triangles).
  const int counts[] = {5, 10, 5, 10, 5};
  for (std::size_t i = 0; i < draws.size(); ++i) {
    int fields[6] = {};
    ASSERT_EQ(std::sscanf(draws[i].c_str(), "DrawIndexedPrimitive(%d, %d, %d, %d, %d, %d)", &fields[0], &fields[1],
                          &fields[2], &fields[3], &fields[4], &fields[5]),
              6)
        << draws[i];
    EXPECT_EQ(fields[3], counts[i]) << i << ": " << draws[i];
  }
  const Gfx2dBatchCounts after = Gfx2dBatchGetCounts();
  EXPECT_EQ(after.m_u64Runs - before.m_u64Runs, 5u);
  EXPECT_EQ(after.m_u64Pieces - before.m_u64Pieces, 7u);
  std::int32_t source = 0, destination = 0;
  GfxD3D9GetRenderState(kGfxRenderStateSrcBlend, &source);
  GfxD3D9GetRenderState(kGfxRenderStateDestBlend, &destination);
  EXPECT_EQ(source, 5);
  EXPECT_EQ(destination, 6) << "alpha / inverse alpha after the layer";
  GfxCameraEndUpdate(m_pCamera);
  layer.m_pFirst = layer.m_pLast = nullptr;
  layer.m_u32Count = 0;
}

// While a run waits, a texture the toolkit set for it is not set again for
// the next piece of that texture. Once something else changes the texture
// (which sends the run) that is forgotten: a plain quad and then a textured
// one each set their own texture again and draw under it.
TEST_F(DrawBatches, ATextureChangedBetweenPiecesIsSetAgain) {
  ASSERT_TRUE(Start(Device::Recording, 64, 32));
  GfxTexture* own = ui2dw::PictureTexture(ui2dw::Picture{1, 1, {0xFF0000FFu}}, nullptr);
  GfxTexture* other = ui2dw::PictureTexture(ui2dw::Picture{1, 1, {0xFF00FF00u}}, nullptr);
  ASSERT_NE(own, nullptr);
  ASSERT_NE(other, nullptr);
  CKYellowPages pages;
  CManager2d manager;
  pages.m_pManager2d = &manager;
  manager.m_fAspect = 2.0f;
  std::vector<std::unique_ptr<CBillboard2d>> billboards;
  for (int i = 0; i < 4; ++i) {
    auto billboard = std::make_unique<CBillboard2d>();
    ASSERT_TRUE(billboard->m_Quad.RebuildBrush());
    if (i != 2) billboard->m_Quad.SetTexture(own);
    billboard->m_Quad.SetSize(0.2f, 0.2f);
    billboard->SetPosition(0.2f * static_cast<float>(i), 0.5f);
    billboard->Show();
    billboards.push_back(std::move(billboard));
  }
  const auto rasterNow = [] {
    GfxRaster* raster = nullptr;
    GfxD3D9GetRenderState(kGfxRenderStateTextureRaster, &raster);
    return raster;
  };
  ASSERT_NE(GfxCameraBeginUpdate(m_pCamera), nullptr);
  TakeLog();
  Gfx2dBatchBegin();
  billboards[0]->Draw(nullptr);
  billboards[1]->Draw(nullptr);
  EXPECT_EQ(Draws(TakeLog()), 0u) << "both quads wait in one run";
  // Something else binds another texture: the run goes first, under its own.
  GfxD3D9SetRenderState(kGfxRenderStateTextureRaster, reinterpret_cast<std::intptr_t>(GfxTextureGetRaster(other)));
  EXPECT_EQ(Draws(TakeLog()), 1u);
  billboards[2]->Draw(nullptr);
  billboards[3]->Draw(nullptr);
  Gfx2dBatchEnd();
  EXPECT_EQ(Draws(TakeLog()), 2u) << "the plain quad's run, then the textured quad's";
  EXPECT_EQ(rasterNow(), GfxTextureGetRaster(own)) << "the last quad set its texture again";
  GfxCameraEndUpdate(m_pCamera);
  GfxTextureRelease(own);
  GfxTextureRelease(other);
}

}  // namespace
}  // namespace ui2dtest
