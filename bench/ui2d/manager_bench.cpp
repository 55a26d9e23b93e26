// A 2D-manager frame on the software device: a layer of 500 billboards and
// 100 three-line texts drawn by its scene, against the same quads and glyph
// quads sent straight through immediate mode; the ratio from the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/gfx/headless_engine.h"
#include "bench/ratio.h"
#include "bench/ui2d/quad_batches.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/camera.h"
#include "gfx/core/im2d.h"
#include "gfx/core/im3d.h"
#include "gfx/core/texture.h"
#include "tests/support/ui2d_writer.h"
#include "ui2d/gfx2d_brush.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/gfx2d_font.h"
#include "ui2d/manager_2d.h"
#include "ui2d/object_2d.h"
#include "ui2d/scene_2d.h"
#include "ui2d/text_2d.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kBillboards = 500, kTexts = 100;
const bool kSoftware = [] { return setenv("PLAYCORE_DEVICE", "software", 1) == 0; }();

void AddQuad(std::vector<GfxIm3DVertex>* vertices, float x, float y, float w, float h) {
  for (int k = 0; k < 4; ++k)
    vertices->push_back({{x + (k >= 2 ? w : 0.0f), y + (k % 2 ? h : 0.0f), 1.0f}, {}, 0xFFFFFFFFu, 0.0f, 0.0f});
}

bool AttachNothing() { return true; }

void ManagerFrameAgainstImmediate(benchmark::State& state) {
  (void)kSoftware;
  benchgfx::HeadlessEngine engine{"Manager2dBench", kWidth, kHeight, 1 << 24, &AttachNothing};
  GfxCamera* camera = engine.Camera();
  const float aspect = static_cast<float>(kWidth) / kHeight;
  const GfxV2d window{aspect / 2.0f, 0.5f};
  if (camera == nullptr) {
    state.SkipWithError("no engine");
    return;
  }
  GfxCameraSetViewWindow(camera, &window);
  GfxCameraSetNearClip(camera, 0.1f);
  GfxCameraSetFarClip(camera, 10.0f);
  if (!Gfx2dOpen(camera) || !Gfx2dDeviceSetExtent(0.0f, 0.0f, aspect, 1.0f)) {
    state.SkipWithError("no 2D toolkit");
    return;
  }
  {
    auto pages = std::make_unique<CKYellowPages>();
    CManager2d manager;
    pages->m_pManager2d = &manager;
    manager.m_fAspect = aspect;
    ui2dw::Picture page;
    const ui2dw::Font spec = ui2dw::TestBitmapFont(&page);
    GfxTexture* texture = ui2dw::PictureTexture(page, ui2dw::kTestFontPage);
    if (texture != nullptr) GfxTextureRelease(texture);  // the dictionary's reference stays
    manager.m_apFonts[0] = ui2dw::ReadFontChunk(ui2dw::FontChunk(spec));

    CScene2d layer;
    layer.m_u8Enabled = 1;
    std::vector<std::unique_ptr<CBillboard2d>> billboards;
    std::vector<std::unique_ptr<CText2d>> texts;
    std::vector<GfxIm3DVertex> quads, glyphs;
    for (int i = 0; i < kBillboards; ++i) {
      auto billboard = std::make_unique<CBillboard2d>();
      billboard->m_Quad.RebuildBrush();
      billboard->m_Quad.SetColour(0xC0FFFFFFu);
      billboard->m_Quad.SetSize(0.03f, 0.03f);
      billboard->SetPosition(static_cast<float>(i % 25) / 25.0f, static_cast<float>(i / 25) / 20.0f + 0.03f);
      billboard->Show();
      layer.AddChild(billboard.get());
      AddQuad(&quads, billboard->m_afPosition[0] * aspect, billboard->m_afPosition[1] - 0.03f, 0.03f, 0.03f);
      billboards.push_back(std::move(billboard));
    }
    for (int i = 0; i < kTexts; ++i) {
      auto text = std::make_unique<CText2d>();
      text->m_pBrush = Gfx2dBrushCreate();
      text->m_fTextHeight = 0.02f / kTextFontScale;
      text->m_afBox[0] = 0.3f;
      text->m_afBox[1] = 0.1f;
      text->SetPosition(static_cast<float>(i % 5) / 5.0f, 1.0f - static_cast<float>(i / 5) / 20.0f);
      text->SetFont(0);
      text->Show();
      text->SetTextW(u"ABC IO\\nOBI CIA\\nICI BOA");
      layer.AddChild(text.get());
      // Three lines of seven glyphs.
      for (int line = 0; line < 3; ++line)
        for (int g = 0; g < 7; ++g)
          AddQuad(&glyphs, text->m_afPosition[0] * aspect + 0.015f * g, text->m_afPosition[1] - 0.02f * (line + 1),
                  0.014f, 0.02f);
      texts.push_back(std::move(text));
    }
    auto frame = [&](auto draw) {
      if (GfxCameraBeginUpdate(camera) == nullptr) return;
      Gfx2dSetOverlayStates();
      draw();
      GfxCameraEndUpdate(camera);
    };
    SetRatioCounter(
        state, "manager_over_immediate", 4, [&] { frame([&] { layer.Render(nullptr); }); },
        [&] {
          frame([&] {
            DrawQuads(quads, 0);
            DrawQuads(glyphs, kGfxIm3DTextured);
          });
        });
    state.counters["objects"] = kBillboards + kTexts;
    layer.m_pFirst = layer.m_pLast = nullptr;
    layer.m_u32Count = 0;
    manager.ReleaseResources();
    for (auto& text : texts) text->m_pFont = nullptr;
  }
  Gfx2dClose();
}
BENCHMARK(ManagerFrameAgainstImmediate)->Unit(benchmark::kMillisecond);

}  // namespace
