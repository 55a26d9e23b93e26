// The 2D toolkit against immediate mode on the software device, each a ratio
// measured in the same run: bitmap text against the same number of textured
// quads sent straight through immediate mode, and the stroke of a 1,000-point
// path against drawing its strip directly.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/gfx/headless_engine.h"
#include "bench/ratio.h"
#include "gfx/core/camera.h"
#include "gfx/core/im2d.h"
#include "gfx/core/im3d.h"
#include "gfx/core/stream.h"
#include "gfx/core/texture.h"
#include "tests/support/ui2d_writer.h"
#include "ui2d/gfx2d_brush.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/gfx2d_font.h"
#include "ui2d/gfx2d_path.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kGlyphs = 256;
constexpr int kPathPoints = 1000;

const bool kSoftware = [] { return setenv("PLAYCORE_DEVICE", "software", 1) == 0; }();

class Ui2dBench {
 public:
  Ui2dBench() {
    (void)kSoftware;
    m_pCamera = m_Engine.Camera();
    if (m_pCamera == nullptr) return;
    const GfxV2d window{static_cast<float>(kWidth) / kHeight / 2.0f, 0.5f};
    GfxCameraSetViewWindow(m_pCamera, &window);
    GfxCameraSetNearClip(m_pCamera, 0.1f);
    GfxCameraSetFarClip(m_pCamera, 10.0f);
    m_bOk = Gfx2dOpen(m_pCamera) && Gfx2dDeviceSetExtent(0.0f, 0.0f, kWidth, kHeight);
    m_pBrush = Gfx2dBrushCreate();
  }
  ~Ui2dBench() {
    if (m_pBrush != nullptr) Gfx2dBrushDestroy(m_pBrush);
    Gfx2dClose();
  }
  bool Ok() const { return m_bOk; }

  // The test font, its page in the font texture dictionary.
  static Gfx2dFont* Font() {
    ui2dw::Picture page;
    const ui2dw::Font spec = ui2dw::TestBitmapFont(&page);
    GfxTexture* texture = ui2dw::PictureTexture(page, ui2dw::kTestFontPage);
    if (texture == nullptr) return nullptr;
    GfxTextureRelease(texture);  // the dictionary's reference stays
    return ui2dw::ReadFontChunk(ui2dw::FontChunk(spec));
  }

  template <class Draw>
  void InFrame(Draw draw) {
    if (GfxCameraBeginUpdate(m_pCamera) == nullptr) return;
    Gfx2dSetOverlayStates();
    draw();
    GfxCameraEndUpdate(m_pCamera);
  }

  benchgfx::HeadlessEngine m_Engine{"Ui2dBench", kWidth, kHeight, 1 << 24};
  GfxCamera* m_pCamera = nullptr;
  Gfx2dBrush* m_pBrush = nullptr;
  bool m_bOk = false;
};

void BitmapTextAgainstQuads(benchmark::State& state) {
  Ui2dBench bench;
  Gfx2dFont* font = bench.Ok() ? bench.Font() : nullptr;
  if (font == nullptr) {
    state.SkipWithError("no engine");
    return;
  }
  std::u16string text;
  for (int i = 0; i < kGlyphs; ++i) text.push_back(u"ABCIO!"[i % 6]);
  // The same quads, made once, in one batch.
  std::vector<GfxIm3DVertex> quads;
  std::vector<std::uint16_t> indices;
  for (int q = 0; q < kGlyphs; ++q) {
    const float x = static_cast<float>(q % 64) * 10.0f, y = static_cast<float>(q / 64) * 12.0f;
    for (int k = 0; k < 4; ++k)
      quads.push_back({{x + (k >= 2 ? 9.0f : 0.0f), y + (k % 2 ? 12.0f : 0.0f), 1.0f}, {}, 0xFFFFFFFFu, 0.0f, 0.0f});
    const auto b = static_cast<std::uint16_t>(4 * q);
    indices.insert(indices.end(), {b, static_cast<std::uint16_t>(b + 2), static_cast<std::uint16_t>(b + 3), b,
                                   static_cast<std::uint16_t>(b + 3), static_cast<std::uint16_t>(b + 1)});
  }
  SetRatioCounter(
      state, "text_over_quads", 4,
      [&] {
        bench.InFrame([&] {
          float position[2] = {0.0f, 200.0f};
          Gfx2dFontDraw(font, text.c_str(), 12.0f, position, bench.m_pBrush);
        });
      },
      [&] {
        bench.InFrame([&] {
          if (GfxIm3DTransform(quads.data(), static_cast<std::int32_t>(quads.size()), Gfx2dDeviceGetMatrix(),
                               kGfxIm3DTextured | kGfxIm3DNoClip) != nullptr) {
            GfxIm3DRenderIndexedPrimitive(kGfxPrimitiveTriList, indices.data(), static_cast<std::int32_t>(indices.size()));
            GfxIm3DEnd();
          }
        });
      });
  state.counters["glyphs_per_second"] = benchmark::Counter(static_cast<double>(kGlyphs) * 4 * state.iterations(),
                                                           benchmark::Counter::kIsRate);
  Gfx2dFontDestroy(font);
}
BENCHMARK(BitmapTextAgainstQuads)->Unit(benchmark::kMillisecond);

void StrokeAgainstStrip(benchmark::State& state) {
  Ui2dBench bench;
  if (!bench.Ok()) {
    state.SkipWithError("no engine");
    return;
  }
  Gfx2dPath* path = Gfx2dPathCreate();
  Gfx2dPathMoveTo(path, 20.0f, 240.0f);
  for (int i = 1; i < kPathPoints; ++i)
    Gfx2dPathLineTo(path, 20.0f + 0.6f * i, 240.0f + 150.0f * std::sin(0.02f * static_cast<float>(i)));
  bench.m_pBrush->m_fHalfWidth = 1.5f;
  // The same strip, made once.
  std::vector<GfxIm3DVertex> strip;
  std::vector<std::uint16_t> indices;
  for (int i = 0; i < path->m_i32NumPoints; ++i) {
    const Gfx2dPathPoint& p = path->m_pPoints[i];
    strip.push_back({{p.m_fX - 1.5f * p.m_fNormalX, p.m_fY - 1.5f * p.m_fNormalY, 1.0f}, {}, 0xFFFFFFFFu, 0.0f, 0.0f});
    strip.push_back({{p.m_fX + 1.5f * p.m_fNormalX, p.m_fY + 1.5f * p.m_fNormalY, 1.0f}, {}, 0xFFFFFFFFu, 0.0f, 0.0f});
    indices.push_back(static_cast<std::uint16_t>(2 * i));
    indices.push_back(static_cast<std::uint16_t>(2 * i + 1));
  }
  SetRatioCounter(
      state, "stroke_over_strip", 4, [&] { bench.InFrame([&] { Gfx2dPathStroke(path, bench.m_pBrush); }); },
      [&] {
        bench.InFrame([&] {
          if (GfxIm3DTransform(strip.data(), static_cast<std::int32_t>(strip.size()), Gfx2dDeviceGetMatrix(), 0) != nullptr) {
            GfxIm3DRenderIndexedPrimitive(kGfxPrimitiveTriStrip, indices.data(), static_cast<std::int32_t>(indices.size()));
            GfxIm3DEnd();
          }
        });
      });
  Gfx2dPathDestroy(path);
}
BENCHMARK(StrokeAgainstStrip)->Unit(benchmark::kMillisecond);

}  // namespace
