// The 2D toolkit against immediate mode on the software device, each a ratio
// measured in the same run: bitmap text against the same number of textured
// quads sent straight through immediate mode, the stroke of a 1,000-point
// path against drawing its strip directly, a scene of 200 baked shapes and
// 100 strings against the same triangles and glyph quads sent straight
// through immediate mode, and one frame of a 200-object clip against drawing
// the same scene without animation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/gfx/headless_engine.h"
#include "bench/ratio.h"
#include "bench/ui2d/quad_batches.h"
#include "gfx/core/camera.h"
#include "gfx/core/im2d.h"
#include "gfx/core/im3d.h"
#include "gfx/core/stream.h"
#include "gfx/core/texture.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "tests/support/ui2d_writer.h"
#include "ui2d/gfx2d_anim_player.h"
#include "ui2d/gfx2d_brush.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/gfx2d_font.h"
#include "ui2d/gfx2d_path.h"
#include "ui2d/gfx2d_scene.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kGlyphs = 256;
constexpr int kPathPoints = 1000;
constexpr int kSceneShapes = 200, kSceneStrings = 100;
constexpr int kClipObjects = 200;
constexpr int kStringGlyphs = 8;
constexpr const char* kBenchFont = "benchfont";

// Runs during static initialisation, before any benchmark builds an engine, so the device choice
// is already in the environment by then. The last argument makes setenv replace a value that is
// already set.
const bool kSoftware = [] { return setenv("PLAYCORE_DEVICE", "software", 1) == 0; }();

// Holds what a benchmark needs for its whole run: the engine, a camera, the opened 2D context and
// a brush. A missing camera, or a failed open or extent call, leaves m_bOk false, so a benchmark
// asks Ok() before it makes fonts, paths or scenes.
class Ui2dBench {
 public:
  Ui2dBench() {
    (void)kSoftware;
    m_pCamera = m_Engine.Camera();
    if (m_pCamera == nullptr) return;
    // Half extents in the shape of the window: 640 / 480 / 2 is about 0.667 across, against 0.5
    // up. The cast comes first because 640 / 480 in whole numbers is 1.
    const GfxV2d window{static_cast<float>(kWidth) / kHeight / 2.0f, 0.5f};
    GfxCameraSetViewWindow(m_pCamera, &window);
    GfxCameraSetNearClip(m_pCamera, 0.1f);
    GfxCameraSetFarClip(m_pCamera, 10.0f);
    // The extent is set only once the context is open. The text grid, the path and the scenes
    // below are laid out in these 640 by 480 units.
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
    // Takes the page by pointer to fill it in, so it has to run before the texture is made from
    // that page. The font returned at the end belongs to the caller, which destroys it.
    const ui2dw::Font spec = ui2dw::TestBitmapFont(&page);
    GfxTexture* texture = ui2dw::PictureTexture(page, ui2dw::kTestFontPage);
    if (texture == nullptr) return nullptr;
    GfxTextureRelease(texture);  // the dictionary's reference stays
    return ui2dw::ReadFontChunk(ui2dw::FontChunk(spec));
  }

  // Runs draw between the camera's begin and end, with the overlay states set first. Both sides of
  // each ratio go through here, so both carry the same cost for the frame itself. If the update
  // cannot begin, the frame is skipped without a call to draw.
  template <class Draw>
  void InFrame(Draw draw) {
    if (GfxCameraBeginUpdate(m_pCamera) == nullptr) return;
    Gfx2dSetOverlayStates();
    draw();
    GfxCameraEndUpdate(m_pCamera);
  }

  // Shape objects draw their baked geometry through world atomics.
  static bool AttachWorld() { return GfxWorldPluginAttach() != 0; }

  // Declared before the other members, so it is built before the constructor body asks it for a
  // camera, and destroyed after the destructor body has released the brush and closed the 2D
  // context.
  benchgfx::HeadlessEngine m_Engine{"Ui2dBench", kWidth, kHeight, 1 << 24, &Ui2dBench::AttachWorld};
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
    // Rows of 64 quads, 10 apart, fill the width of 640: quad 70 is column 6 of row 1, at (60,
    // 12).
    const float x = static_cast<float>(q % 64) * 10.0f, y = static_cast<float>(q / 64) * 12.0f;
    // Bit 1 of k picks the x edge and bit 0 the y edge, so corners 0 to 3 are (x, y), (x, y + 12),
    // (x + 9, y) and (x + 9, y + 12), the order the indices below rely on.
    for (int k = 0; k < 4; ++k)
      quads.push_back({{x + (k >= 2 ? 9.0f : 0.0f), y + (k % 2 ? 12.0f : 0.0f), 1.0f}, {}, 0xFFFFFFFFu, 0.0f, 0.0f});
    // The last quad takes vertices 1,020 to 1,023, well inside 16 bits, so all 256 quads can share
    // one index list and go in a single call.
    const auto b = static_cast<std::uint16_t>(4 * q);
    indices.insert(indices.end(), {b, static_cast<std::uint16_t>(b + 2), static_cast<std::uint16_t>(b + 3), b,
                                   static_cast<std::uint16_t>(b + 3), static_cast<std::uint16_t>(b + 1)});
  }
  SetRatioCounter(
      state, "text_over_quads", 4,
      [&] {
        bench.InFrame([&] {
          // Made anew for each frame, so every draw starts from (0, 200) whatever the call does
          // with the array.
          float position[2] = {0.0f, 200.0f};
          Gfx2dFontDraw(font, text.c_str(), 12.0f, position, bench.m_pBrush);
        });
      },
      [&] {
        bench.InFrame([&] {
          // Rendering and the closing call belong to a successful transform only; on null both are
          // skipped.
          if (GfxIm3DTransform(quads.data(), static_cast<std::int32_t>(quads.size()), Gfx2dDeviceGetMatrix(),
                               kGfxIm3DTextured | kGfxIm3DNoClip) != nullptr) {
            GfxIm3DRenderIndexedPrimitive(kGfxPrimitiveTriList, indices.data(), static_cast<std::int32_t>(indices.size()));
            GfxIm3DEnd();
          }
        });
      });
  // The 4 repeats the one passed to SetRatioCounter and has to change with it: one iteration
  // counts as 4 * 256 = 1,024 glyphs. The iteration count is read here, after the measuring is
  // done.
  state.counters["glyphs_per_second"] = benchmark::Counter(static_cast<double>(kGlyphs) * 4 * state.iterations(),
                                                           benchmark::Counter::kIsRate);
  // Destroyed by hand while bench is still in scope, since the engine goes when bench does.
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
  // This is point 0, so the loop starts at 1 and the path has 1,000 points. They run from x = 20
  // to 619.4, and y swings between 90 and 390 over about three waves, which keeps the stroke
  // inside the extent.
  Gfx2dPathMoveTo(path, 20.0f, 240.0f);
  for (int i = 1; i < kPathPoints; ++i)
    Gfx2dPathLineTo(path, 20.0f + 0.6f * i, 240.0f + 150.0f * std::sin(0.02f * static_cast<float>(i)));
  // The strip below writes the same 1.5 out by hand, so the two must change together or the sides
  // would fill different areas.
  bench.m_pBrush->m_fHalfWidth = 1.5f;
  // The same strip, made once.
  std::vector<GfxIm3DVertex> strip;
  std::vector<std::uint16_t> indices;
  // Points and normals are read back from the finished path, so the strip follows the line being
  // stroked. A point (100, 240) with normal (0, 1) gives the pair (100, 238.5) and (100, 241.5).
  for (int i = 0; i < path->m_i32NumPoints; ++i) {
    const Gfx2dPathPoint& p = path->m_pPoints[i];
    strip.push_back({{p.m_fX - 1.5f * p.m_fNormalX, p.m_fY - 1.5f * p.m_fNormalY, 1.0f}, {}, 0xFFFFFFFFu, 0.0f, 0.0f});
    strip.push_back({{p.m_fX + 1.5f * p.m_fNormalX, p.m_fY + 1.5f * p.m_fNormalY, 1.0f}, {}, 0xFFFFFFFFu, 0.0f, 0.0f});
    // The two sides alternate, as a triangle strip needs. 1,000 points make 2,000 vertices, so the
    // highest index is 1,999 and fits 16 bits.
    indices.push_back(static_cast<std::uint16_t>(2 * i));
    indices.push_back(static_cast<std::uint16_t>(2 * i + 1));
  }
  SetRatioCounter(
      state, "stroke_over_strip", 4, [&] { bench.InFrame([&] { Gfx2dPathStroke(path, bench.m_pBrush); }); },
      [&] {
        bench.InFrame([&] {
          // No flags here: the strip is untextured and, unlike the quads in the text benchmark,
          // does not ask to skip clipping.
          if (GfxIm3DTransform(strip.data(), static_cast<std::int32_t>(strip.size()), Gfx2dDeviceGetMatrix(), 0) != nullptr) {
            GfxIm3DRenderIndexedPrimitive(kGfxPrimitiveTriStrip, indices.data(), static_cast<std::int32_t>(indices.size()));
            GfxIm3DEnd();
          }
        });
      });
  Gfx2dPathDestroy(path);
}
BENCHMARK(StrokeAgainstStrip)->Unit(benchmark::kMillisecond);

// A rectangle's four corners as two triangles of a quad list (0, 2, 3, 0, 3, 1).
void AddQuad(std::vector<GfxIm3DVertex>* vertices, float x, float y, float w, float h, std::uint32_t colour) {
  for (int k = 0; k < 4; ++k)
    vertices->push_back({{x + (k >= 2 ? w : 0.0f), y + (k % 2 ? h : 0.0f), 1.0f}, {}, colour, 0.0f, 0.0f});
}

ui2dw::Bytes RectShape(float w, float h, std::uint8_t shade) {
  ui2dw::Brush brush;
  // All four corners get the same two bytes, so the rectangle has one flat colour. A shade of 37
  // stores 37 and 218; the other bytes keep the brush's defaults.
  for (std::uint8_t* c : {brush.m_au8BottomLeft, brush.m_au8BottomRight, brush.m_au8TopRight, brush.m_au8TopLeft}) {
    c[0] = shade;
    c[1] = static_cast<std::uint8_t>(255 - shade);
  }
  return ui2dw::ShapeRecord({{true, ui2dw::RectPathChunk(0.0f, 0.0f, w, h), ui2dw::BrushChunk(brush)}});
}

// Shape objects on a grid of 20 columns, each its own rectangle shape placed by its matrix.
void AddShapeGrid(ui2dw::SceneObject* root, std::vector<ui2dw::Bytes>* shapes, int count) {
  for (int i = 0; i < count; ++i) {
    // The product wraps to a byte: shape 7 gets 259 - 256 = 3. As 37 is odd, no shade repeats
    // within 256 shapes, so each of the 200 has its own brush colour.
    shapes->push_back(RectShape(28.0f, 18.0f, static_cast<std::uint8_t>(i * 37)));
    ui2dw::SceneObject shape;
    shape.m_u32Type = kGfx2dObjectShape;
    // An index into shapes, which matches the record pushed above only if the list was empty on
    // entry.
    shape.m_u32Shape = static_cast<std::uint32_t>(i);
    shape.m_i32Depth = i;
    // Shape 45 is column 5 of row 2, at (160, 44). Cells of 32 by 22 leave a gap of 4 around the
    // 28 by 18 rectangles, and 200 shapes end at y = 216, above the strings.
    shape.m_afPlace[0] = static_cast<float>(i % 20) * 32.0f;
    shape.m_afPlace[1] = static_cast<float>(i / 20) * 22.0f;
    root->m_Children.push_back(shape);
  }
}

// Opens the bytes as a read-only memory stream and hands it to read, whose pointer is returned;
// null means that the open or the read failed. The stream is closed before returning, so a
// temporary buffer as argument lives long enough.
template <class Read>
auto ReadBytes(const ui2dw::Bytes& bytes, Read read) {
  GfxStreamMemoryDescriptor memory{const_cast<std::uint8_t*>(bytes.data()), static_cast<std::uint32_t>(bytes.size())};
  GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &memory);
  auto result = stream != nullptr ? read(stream) : nullptr;
  if (stream != nullptr) GfxStreamClose(stream, nullptr);
  return result;
}

void SceneAgainstImmediate(benchmark::State& state) {
  Ui2dBench bench;
  Gfx2dFont* font = bench.Ok() ? bench.Font() : nullptr;
  // The font must be in the dictionary before the scene is read, because the strings refer to it
  // by name. If adding it fails, the font still has to be destroyed here.
  if (font == nullptr || Gfx2dFontDictionaryAdd(font, kBenchFont) == nullptr) {
    state.SkipWithError("no engine");
    if (font != nullptr) Gfx2dFontDestroy(font);
    return;
  }
  ui2dw::SceneObject root;
  std::vector<ui2dw::Bytes> shapes;
  AddShapeGrid(&root, &shapes, kSceneShapes);
  std::u16string text;
  for (int g = 0; g < kStringGlyphs; ++g) text.push_back(u"ABCIO!"[g % 6]);
  for (int i = 0; i < kSceneStrings; ++i) {
    ui2dw::SceneObject string;
    string.m_u32Type = kGfx2dObjectString;
    // Depths carry on after the shapes, so the strings are children 200 to 299. The font check
    // below counts on that order.
    string.m_i32Depth = kSceneShapes + i;
    string.m_afPlace[0] = static_cast<float>(i % 10) * 64.0f;
    string.m_afPlace[1] = 240.0f + static_cast<float>(i / 10) * 22.0f;
    string.m_Text = text;
    string.m_fHeight = 12.0f;
    string.m_Font = kBenchFont;
    string.m_Brush = ui2dw::BrushChunk({});
    root.m_Children.push_back(string);
  }
  Gfx2dObject* scene = ReadBytes(ui2dw::SceneBody(root, shapes), Gfx2dSceneStreamRead);
  // Every string found its font, so every one draws.
  bool fonts = scene != nullptr;
  for (int i = 0; fonts && i < kSceneStrings; ++i)
    fonts = (Gfx2dSceneGetChild(scene, kSceneShapes + i)->m_u32Flags & kGfx2dObjectNoFont) == 0;
  // A string without its font would leave the toolkit less to draw than the other side, so the
  // ratio is not taken then.
  if (!fonts) {
    state.SkipWithError("scene read failed");
  } else {
    // The same triangles and glyph quads, made once.
    std::vector<GfxIm3DVertex> rects, glyphs;
    // Repeats the cell and rectangle sizes of AddShapeGrid, so a change to either has to be made
    // in both.
    for (int i = 0; i < kSceneShapes; ++i)
      AddQuad(&rects, static_cast<float>(i % 20) * 32.0f, static_cast<float>(i / 20) * 22.0f, 28.0f, 18.0f,
              0xFF00FF00u);
    // Eight glyphs 7 apart and 6 wide span 55 units, inside the 64 between string columns.
    for (int i = 0; i < kSceneStrings; ++i)
      for (int g = 0; g < kStringGlyphs; ++g)
        AddQuad(&glyphs, static_cast<float>(i % 10) * 64.0f + 7.0f * g, 240.0f + static_cast<float>(i / 10) * 22.0f,
                6.0f, 12.0f, 0xFFFFFFFFu);
    SetRatioCounter(
        state, "scene_over_immediate", 4, [&] { bench.InFrame([&] { Gfx2dSceneRender(scene); }); },
        [&] {
          bench.InFrame([&] {
            // DrawQuads splits at 64 quads: the 200 rectangles take 4 batches and the 800 glyphs
            // take 13.
            DrawQuads(rects, 0);
            DrawQuads(glyphs, kGfxIm3DTextured);
          });
        });
  }
  // Reached on success and failure alike. The scene goes before the font its strings use, and the
  // font leaves the dictionary before it is destroyed.
  if (scene != nullptr) Gfx2dSceneDestroy(scene);
  Gfx2dFontDictionaryRemove(font);
  Gfx2dFontDestroy(font);
}
BENCHMARK(SceneAgainstImmediate)->Unit(benchmark::kMillisecond);

void ClipFrameAgainstStatic(benchmark::State& state) {
  Ui2dBench bench;
  if (!bench.Ok()) {
    state.SkipWithError("no engine");
    return;
  }
  // Every object slides and fades over one second, then the clip loops.
  ui2dw::Clip clip;
  AddShapeGrid(&clip.m_Scene, &clip.m_Shapes, kClipObjects);
  ui2dw::KeyframeSet from{0.0f, 0, {}}, to{1.0f, 0, {}};
  for (int i = 0; i < kClipObjects; ++i) {
    ui2dw::Change change;
    change.m_u32Flags = kGfx2dChangeMatrix | kGfx2dChangeMultiply;
    change.m_u32Actor = static_cast<std::uint32_t>(i);
    change.m_afPlace[0] = static_cast<float>(i % 20) * 32.0f;
    change.m_afPlace[1] = static_cast<float>(i / 20) * 22.0f;
    // Pushes a copy holding the grid position, the same as in AddShapeGrid. The edits that follow
    // therefore reach only the end set: object 45 goes from x = 160 to 176.
    from.m_Changes.push_back(change);
    change.m_afPlace[0] += 16.0f;
    change.m_afMultiply[3] = 0.3f;
    to.m_Changes.push_back(change);
  }
  clip.m_Animations.resize(1);
  clip.m_Animations[0].m_Frames = {{}, {}};
  clip.m_Animations[0].m_Sets = {from, to};
  Gfx2dAnimPlayer* player = ReadBytes(ui2dw::ClipBody(clip), [](GfxStream* stream) {
    return Gfx2dAnimPlayerStreamRead(nullptr, stream);
  });
  // A second scene from the same data, separate from the player's own, so the animation cannot
  // move what the static side draws.
  Gfx2dObject* scene = ReadBytes(ui2dw::SceneBody(clip.m_Scene, clip.m_Shapes), Gfx2dSceneStreamRead);
  if (player == nullptr || scene == nullptr) {
    state.SkipWithError("clip read failed");
  } else {
    // Switched on before any time is added, so that times between the sets at 0 and 1 second give
    // positions in between.
    Gfx2dAnimTimelineSetInterpolate(Gfx2dAnimPlayerGetTimeline(player, 0), true);
    // The objects move from the first frame on.
    Gfx2dObject* first = Gfx2dSceneGetChild(Gfx2dAnimPlayerGetScene(player), 0);
    // Saved before the time step so that the check below can tell whether half a second moved the
    // object. A clip that stands still would make the ratio meaningless.
    const float x = first->m_Local.pos.x;
    Gfx2dAnimPlayerAddTime(player, 0.5f);
    Gfx2dAnimPlayerUpdateActors(player);
    if (first->m_Local.pos.x == x) state.SkipWithError("the clip does not move its objects");
    else SetRatioCounter(
        state, "clip_frame_over_static", 4,
        [&] {
          // Each call moves the clip on by a sixtieth of a second, then updates the actors, so the
          // frame shows the new time. This work lies outside InFrame but inside the measured
          // function, so it counts towards the clip's side.
          Gfx2dAnimPlayerAddTime(player, 1.0f / 60.0f);
          Gfx2dAnimPlayerUpdateActors(player);
          Gfx2dAnimPlayerProcessMessages(player);
          bench.InFrame([&] { Gfx2dAnimPlayerRender(player); });
        },
        [&] { bench.InFrame([&] { Gfx2dSceneRender(scene); }); });
  }
  // Either one may exist without the other when a read failed, so each is tested by itself.
  if (scene != nullptr) Gfx2dSceneDestroy(scene);
  if (player != nullptr) Gfx2dAnimPlayerDestroy(player);
}
BENCHMARK(ClipFrameAgainstStatic)->Unit(benchmark::kMillisecond);

}  // namespace
