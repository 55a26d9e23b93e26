// A 2D-manager frame on the software device: a layer of 500 billboards and
// 100 three-line texts drawn by its scene, against the same quads and glyph
// quads sent straight through immediate mode; the ratio from the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/gfx/headless_engine.h"
#include "bench/ratio.h"
#include "bench/ui2d/quad_batches.h"
#include "core/objects/yellow_pages.h"
#include "platform/d3d9/d3d9_test.h"
#include "gfx/core/camera.h"
#include "gfx/core/im2d.h"
#include "gfx/core/im3d.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "tests/support/ui2d_writer.h"
#include "ui2d/gfx2d_batch.h"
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
// Runs during static initialisation, before main, so the variable is set before an engine in this
// program looks for its device. The last argument makes it replace a value already in the
// environment.
const bool kSoftware = [] { return setenv("PLAYCORE_DEVICE", "software", 1) == 0; }();

// Appends four corners in zigzag order: (x, y), (x, y + h), (x + w, y), (x + w, y + h). Here x and
// y are the lower left corner, and the vertices lie at depth 1 in opaque white.
void AddQuad(std::vector<GfxIm3DVertex>* vertices, float x, float y, float w, float h) {
  for (int k = 0; k < 4; ++k)
    vertices->push_back({{x + (k >= 2 ? w : 0.0f), y + (k % 2 ? h : 0.0f), 1.0f}, {}, 0xFFFFFFFFu, 0.0f, 0.0f});
}

// Handed to the engine as its plugin step. With nothing to attach it still has to report success.
bool AttachNothing() { return true; }

// The benchmark library may call this several times while it settles the iteration count, so each
// call builds and tears down its own engine, toolkit and scene.
void ManagerFrameAgainstImmediate(benchmark::State& state) {
  (void)kSoftware;
  benchgfx::HeadlessEngine engine{"Manager2dBench", kWidth, kHeight, 1 << 24, &AttachNothing};
  GfxCamera* camera = engine.Camera();
  const float aspect = static_cast<float>(kWidth) / kHeight;
  // Half sizes: doubled they give 1.333 by 1, the same extent the 2D device is given below, so the
  // toolkit's quads and the immediate ones cover the same area.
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
    // The inner scope ends before Gfx2dClose, so the layer, its children and the manager are
    // destroyed while the toolkit is still open.
    auto pages = std::make_unique<CKYellowPages>();
    CManager2d manager;
    pages->m_pManager2d = &manager;
    manager.m_fAspect = aspect;
    ui2dw::Picture page;
    const ui2dw::Font spec = ui2dw::TestBitmapFont(&page);
    GfxTexture* texture = ui2dw::PictureTexture(page, ui2dw::kTestFontPage);
    if (texture != nullptr) GfxTextureRelease(texture);  // the dictionary's reference stays
    // Slot 0 is the one the texts choose with SetFont(0). The page texture is created first, so it
    // already exists when the font is read.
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
      // A grid of 25 by 20 positions. Billboard 499 falls in column 24 and row 19, at x = 0.96 and
      // y = 0.95 + 0.03 = 0.98.
      billboard->SetPosition(static_cast<float>(i % 25) / 25.0f, static_cast<float>(i / 25) / 20.0f + 0.03f);
      billboard->Show();
      // The layer gets a plain pointer while the vector owns the object. Growth of the vector
      // moves only the owning pointers, so the layer's stay valid.
      layer.AddChild(billboard.get());
      // A position is a fraction of the width and names the top edge, while AddQuad takes device
      // units and the bottom edge. Hence the factor aspect and the 0.03 taken off: billboard 1 at
      // x = 0.04 becomes 0.053.
      AddQuad(&quads, billboard->m_afPosition[0] * aspect, billboard->m_afPosition[1] - 0.03f, 0.03f, 0.03f);
      billboards.push_back(std::move(billboard));
    }
    for (int i = 0; i < kTexts; ++i) {
      auto text = std::make_unique<CText2d>();
      text->m_pBrush = Gfx2dBrushCreate();
      // The font scale is divided out, so that the scaled text comes to the 0.02 line height of
      // the glyph quads below.
      text->m_fTextHeight = 0.02f / kTextFontScale;
      text->m_afBox[0] = 0.3f;
      text->m_afBox[1] = 0.1f;
      text->SetPosition(static_cast<float>(i % 5) / 5.0f, 1.0f - static_cast<float>(i / 5) / 20.0f);
      text->SetFont(0);
      text->Show();
      // The doubled backslash puts a backslash and the letter n into the string, not a newline
      // character.
      text->SetTextW(u"ABC IO\\nOBI CIA\\nICI BOA");
      layer.AddChild(text.get());
      // Three lines of seven glyphs.
      for (int line = 0; line < 3; ++line)
        for (int g = 0; g < 7; ++g)
          AddQuad(&glyphs, text->m_afPosition[0] * aspect + 0.015f * g, text->m_afPosition[1] - 0.02f * (line + 1),
                  0.014f, 0.02f);
      texts.push_back(std::move(text));
    }
    // Both sides go through this wrapper, so camera begin and end and the overlay states cost them
    // the same and the ratio reflects the drawing.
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
    // The children are declared after the layer and so die before it. Emptying the list by hand
    // keeps the layer from reaching destroyed objects.
    layer.m_pFirst = layer.m_pLast = nullptr;
    layer.m_u32Count = 0;
    manager.ReleaseResources();
    // The fonts belong to the manager, which has just released its resources, so no text may still
    // point to one when it is destroyed.
    for (auto& text : texts) text->m_pFont = nullptr;
  }
  Gfx2dClose();
}
BENCHMARK(ManagerFrameAgainstImmediate)->Unit(benchmark::kMillisecond);

// A menu's 2D layer on each device, into real 800 x 600 rasters: a backdrop
// picture, eight buttons of three parts (a frame in the alpha blend, a glow
// added, a shade darkening, two of them textured) with a label each, a title
// and a hint. Each frame draws the layer twice, gathered (the scene's draw) and
// one device draw a piece (its children drawn outside a gathering, as before
// the gathering), and times the two on the main thread. The devices take
// turns in blocks of kMenuFrames frames, kMenuRounds each. Counters:
// ms_2d_<device> and ms_2d_<device>_per_piece a frame, and gl_over_software
// for the gathered layer; draws_gathered and draws_per_piece a frame.
constexpr int kMenuWidth = 800, kMenuHeight = 600;
constexpr int kMenuFrames = 40, kMenuRounds = 3;

// Sums over all blocks of one device. Divide by frames, which counts only the timed ones, to get
// values per frame.
struct MenuTimes {
  double gathered = 0.0, perPiece = 0.0;
  int frames = 0;
  std::uint64_t runs = 0, pieces = 0;  // of the gathered draws
};

// Runs one block on one device and adds its figures to times. The backend is chosen before the
// engine is built, and engine, camera and toolkit last for this call only. False means that the
// engine, a raster or the toolkit failed.
bool MenuBlock(bool gl, MenuTimes* times) {
  d3d9::SetDeviceBackend(gl ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  benchgfx::HeadlessEngine engine{"MenuLayerBench", kMenuWidth, kMenuHeight, 1 << 24, &AttachNothing};
  if (!engine.Ok()) return false;
  GfxCamera* camera = GfxCameraCreate();
  camera->m_pFrameBuffer = GfxRasterCreate(kMenuWidth, kMenuHeight, 0, GfxRasterTypeCamera);
  camera->m_pZBuffer = GfxRasterCreate(kMenuWidth, kMenuHeight, 0, GfxRasterTypeZBuffer);
  const float aspect = static_cast<float>(kMenuWidth) / kMenuHeight;
  const GfxV2d window{aspect / 2.0f, 0.5f};
  GfxCameraSetViewWindow(camera, &window);
  GfxCameraSetNearClip(camera, 0.1f);
  GfxCameraSetFarClip(camera, 10.0f);
  // The chain stops at the first failure, so the toolkit isn't opened without both rasters. The
  // camera and whatever raster exists are still destroyed at the end.
  bool ok = camera->m_pFrameBuffer != nullptr && camera->m_pZBuffer != nullptr && Gfx2dOpen(camera) &&
            Gfx2dDeviceSetExtent(0.0f, 0.0f, aspect, 1.0f);
  if (ok) {
    auto pages = std::make_unique<CKYellowPages>();
    CManager2d manager;
    pages->m_pManager2d = &manager;
    manager.m_fAspect = aspect;
    ui2dw::Picture page;
    const ui2dw::Font spec = ui2dw::TestBitmapFont(&page);
    if (GfxTexture* texture = ui2dw::PictureTexture(page, ui2dw::kTestFontPage); texture != nullptr)
      GfxTextureRelease(texture);  // the dictionary's reference stays
    manager.m_apFonts[0] = ui2dw::ReadFontChunk(ui2dw::FontChunk(spec));
    ui2dw::Picture checker{16, 16, {}};
    // Squares of 4 by 4 pixels. Pixel 20 is row 1, column 4: 0 + 1 is odd, the light colour. Pixel
    // 68 is row 4, column 4: 1 + 1 is even, the other one.
    for (int i = 0; i < 256; ++i) checker.m_Pixels.push_back(((i / 16 / 4 + i % 16 / 4) & 1) ? 0xC0F0F0F0u : 0xFF3060C0u);
    // This reference is kept, unlike the font page's, and released after the billboards that use
    // the picture are gone.
    GfxTexture* picture = ui2dw::PictureTexture(checker, "menu_picture", 2, 3);

    CScene2d layer;
    layer.m_u8Enabled = 1;
    std::vector<std::unique_ptr<CBillboard2d>> billboards;
    std::vector<std::unique_ptr<CText2d>> texts;
    const auto addBillboard = [&](float x, float y, float w, float h, std::uint32_t colour, std::uint8_t blend,
                                  GfxTexture* texture) {
      auto billboard = std::make_unique<CBillboard2d>();
      billboard->m_Quad.RebuildBrush();
      billboard->m_Quad.SetColour(colour);
      billboard->m_Quad.m_u8BlendMode = blend;
      billboard->m_Quad.SetSize(w, h);
      if (texture != nullptr) billboard->m_Quad.SetTexture(texture);
      billboard->SetPosition(x, y);
      billboard->Show();
      layer.AddChild(billboard.get());
      billboards.push_back(std::move(billboard));
    };
    const auto addText = [&](float x, float y, float height, const char16_t* words) {
      auto text = std::make_unique<CText2d>();
      text->m_pBrush = Gfx2dBrushCreate();
      text->m_fTextHeight = height / kTextFontScale;
      text->m_afBox[0] = 0.8f;
      text->m_afBox[1] = 2.0f * height;
      text->SetPosition(x, y);
      text->SetFont(0);
      text->Show();
      text->SetTextW(words);
      layer.AddChild(text.get());
      texts.push_back(std::move(text));
    };
    // With y naming the top edge, this fills the whole extent. The layer ends up with 35 children:
    // 25 billboards and 10 texts.
    addBillboard(0.0f, 1.0f, aspect, 1.0f, 0xFFFFFFFFu, 0, picture);
    addText(0.3f, 0.95f, 0.08f, u"MAIN MENU");
    for (int b = 0; b < 8; ++b) {
      // Buttons are 0.07 high at a spacing of 0.08, so they don't touch; their tops run from 0.8
      // down to 0.24.
      const float y = 0.8f - 0.08f * static_cast<float>(b);
      // The three parts of a button use three blend modes, and only the first two buttons carry a
      // texture, so the gathering meets state changes within each button as well as between them.
      addBillboard(0.3f, y, 0.5f, 0.07f, 0xC0402010u, 1, b < 2 ? picture : nullptr);
      addBillboard(0.3f, y, 0.5f, 0.07f, 0x40FFC060u, 2, nullptr);
      addBillboard(0.3f, y, 0.1f, 0.07f, 0xFF8080FFu, 3, nullptr);
      addText(0.34f, y - 0.015f, 0.04f, u"OBI CIAO BOA");
    }
    addText(0.1f, 0.1f, 0.03f, u"ABC IO OBI CIA");

    using Clock = std::chrono::steady_clock;
    const std::uint8_t background[4] = {24, 32, 48, 255};
    // Frames 0 to 4 are drawn but not counted; 5 to 44 give the 40 timed ones.
    for (int frame = 0; frame < kMenuFrames + 5; ++frame) {
      if (GfxCameraBeginUpdate(camera) == nullptr) break;
      GfxCameraClear(camera, background, kGfxCameraClearImage | kGfxCameraClearZ);
      Gfx2dSetOverlayStates();
      // The two draws take turns at going first.
      double seconds[2] = {};
      for (int k = 0; k < 2; ++k) {
        // On even frames the gathered draw is k = 0, on odd frames k = 1. In frame 7, k = 0
        // compares true with false and draws per piece, then k = 1 compares false with false and
        // draws gathered.
        const bool gathered = (k == 0) == (frame % 2 == 0);
        const auto t0 = Clock::now();
        if (gathered) {
          // The counts are running totals, so the share of this draw is the difference between the
          // two readings.
          const Gfx2dBatchCounts before = Gfx2dBatchGetCounts();
          layer.Render(nullptr);
          const Gfx2dBatchCounts after = Gfx2dBatchGetCounts();
          if (frame >= 5) {
            times->runs += after.m_u64Runs - before.m_u64Runs;
            times->pieces += after.m_u64Pieces - before.m_u64Pieces;
          }
        } else {
          // This path doesn't go through layer.Render, so it sets the 2D states itself, inside the
          // timed span.
          CManager2d::SetRenderStates2d();
          for (CKObject2d* child = layer.GetFirst(); child != nullptr; child = child->m_pNext) child->Draw(nullptr);
        }
        // Slot 0 is the gathered time whichever draw went first.
        seconds[gathered ? 0 : 1] = std::chrono::duration<double>(Clock::now() - t0).count();
      }
      // Ending the update and showing the raster fall outside both spans, so work the device puts
      // off until then isn't in the times.
      GfxCameraEndUpdate(camera);
      GfxRasterShowRaster(camera->m_pFrameBuffer, engine.Window(), 0);
      if (frame < 5) continue;  // warm-up
      times->gathered += seconds[0];
      times->perPiece += seconds[1];
      ++times->frames;
    }
    layer.m_pFirst = layer.m_pLast = nullptr;
    layer.m_u32Count = 0;
    // Here Gfx2dClose is called inside the scope, before the destructors of the two vectors would
    // run, so both are emptied by hand first. The texts lose their font pointers between the
    // manager's release and their own end.
    billboards.clear();
    manager.ReleaseResources();
    for (auto& text : texts) text->m_pFont = nullptr;
    texts.clear();
    if (picture != nullptr) GfxTextureRelease(picture);
    Gfx2dClose();
  }
  if (camera->m_pFrameBuffer != nullptr) GfxRasterDestroy(camera->m_pFrameBuffer);
  if (camera->m_pZBuffer != nullptr) GfxRasterDestroy(camera->m_pZBuffer);
  // The rasters are already destroyed, so the camera must not still refer to them when it goes.
  camera->m_pFrameBuffer = camera->m_pZBuffer = nullptr;
  GfxCameraDestroy(camera);
  return ok;
}

void MenuLayerOnBothDevices(benchmark::State& state) {
  if (!d3d9::GlDeviceAvailable()) {
    state.SkipWithError("no OpenGL device here");
    return;
  }
  MenuTimes software, gl;
  for (auto _ : state) {
    for (int round = 0; round < kMenuRounds; ++round) {
      // The devices alternate within each round, so a slow drift of the machine falls on both. If
      // the software block fails, the OpenGL one isn't run.
      if (!MenuBlock(false, &software) || !MenuBlock(true, &gl)) {
        state.SkipWithError("no engine");
        break;
      }
    }
  }
  // The backend choice is global and the last block left it on OpenGL; cases that run later get
  // the software device again.
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  // No timed frame means no average, and the divisions below would be by zero.
  if (software.frames == 0 || gl.frames == 0) return;
  // Summed seconds to milliseconds a frame: 0.24 s over 120 frames gives 2 ms.
  const auto ms = [](double seconds, int frames) { return 1000.0 * seconds / frames; };
  state.counters["ms_2d_software"] = ms(software.gathered, software.frames);
  state.counters["ms_2d_software_per_piece"] = ms(software.perPiece, software.frames);
  state.counters["ms_2d_gl"] = ms(gl.gathered, gl.frames);
  state.counters["ms_2d_gl_per_piece"] = ms(gl.perPiece, gl.frames);
  state.counters["gl_over_software"] = ms(gl.gathered, gl.frames) / ms(software.gathered, software.frames);
  state.counters["gl_over_software_per_piece"] = ms(gl.perPiece, gl.frames) / ms(software.perPiece, software.frames);
  // Both draw counts come from the gathered draws on the software device: runs are what was sent,
  // pieces what went into them. The per-piece pass itself isn't counted.
  state.counters["draws_gathered"] = static_cast<double>(software.runs) / software.frames;
  state.counters["draws_per_piece"] = static_cast<double>(software.pieces) / software.frames;
}
// Fixed at one iteration, since each already builds six engines, two in each of the three rounds.
// The time reported for the case includes that setup; the results are in the counters.
BENCHMARK(MenuLayerOnBothDevices)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
