#pragma once
// The GL device's renderer: an OpenGL 4.5 core context (EGL on the device
// window's X11 window, presenting there; else on Mesa's surfaceless
// platform, so it needs no display) that draws the software
// device's screen-space triangles with the pixel stage in generated GLSL.
// Render targets and depth surfaces live in GL textures while drawing;
// each surface it holds names it as its mirror, so the surface's own memory
// is fetched back before anything else reads or writes it, and a surface
// written elsewhere is uploaded again before the next draw into it.
//
// The context of a single-threaded device is current on the thread that
// draws. A multithreaded device's context lives on a thread of its own that
// runs every entry, in order, for whichever thread calls: the context never
// changes threads, so its work is never flushed early. Draws, clears and
// copies are queued and the caller goes on (one waits only when it must read
// a surface's memory or its answer is not known before it runs); entries
// that answer or read back wait.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/detail/gl/gl_fixed_function.h"
#include "platform/d3d9/detail/gl/gl_program.h"
#include "platform/d3d9/detail/objects.h"
#include "platform/d3d9/detail/raster.h"
#include "platform/d3d9/detail/shader_program.h"
#include "platform/os/window.h"

namespace d3d9::detail {

// A texture a stage samples, from its first sampled level.
struct GlStageTexture {
  TextureStorage* texture = nullptr;
  UINT firstLevel = 0;
};

// What a context offers, found once a process.
struct GlAdapterInfo {
  bool available = false;
  std::string renderer;  // GL_RENDERER
  std::string reason;    // why not available
  int maxTextureSize = 0;
  int textureUnits = 0;
};
const GlAdapterInfo& ProbeGlAdapter();
// Whether the context can honour a capability record (the GL device reports
// the software device's); if not, why.
bool GlAdapterSuits(const D3DCAPS9& caps, std::string* reason);

// A triangle draw whose vertices a vertex shader transforms on the GPU.
struct GlShaderDraw {
  std::shared_ptr<const ShaderProgram> program;
  const std::vector<D3DVERTEXELEMENT9>* elements = nullptr;
  struct Stream {
    const std::uint8_t* data = nullptr;  // at the draw's first vertex
    std::size_t size = 0;                // bytes from data to the end of the buffer
    UINT stride = 0;
  } streams[kMaxStreams];
  std::uint32_t vertexCount = 0;                    // vertices from the first
  const std::vector<std::uint32_t>* indices = nullptr;  // a triangle list, below vertexCount
  const float (*constF)[4] = nullptr;
  const INT (*constI)[4] = nullptr;
  const BOOL* constB = nullptr;
  float clipScale[4] = {};  // clip space to GL's viewport's (x, y, z scale; offsets by w)
  float clipOffset[4] = {};
  std::uint32_t cullMode = D3DCULL_NONE;
  bool fog = false;
  std::uint8_t texSet[kMaxTextureStages] = {};
};

// A triangle draw of pre-transformed vertices that GL reads from the
// caller's streams: each attribute's place (position always; the others
// where the layout has them) and whether every vertex the triangles use has
// one rhw (0 counting as 1).
struct GlPretransformedDraw {
  GlShaderDraw geometry;  // streams, vertex count, elements, cull mode; no indices: a list in order
  GlPretransformedLayout layout;
  struct Attribute {
    UINT stream = 0, offset = 0;
    BYTE type = D3DDECLTYPE_UNUSED;
  } position, diffuse, specular, stages[kMaxTextureStages];
  bool oneW = false;
  bool oneColour = false;  // each triangle's vertices share their diffuse and specular bytes (or have none)
};

class GlRenderer final : public SurfaceMirror {
 public:
  // Null, with the reason in *reason, when no 4.5 core context can be made.
  // Where the window has a native window EGL can draw on, the context
  // presents through it (Present); otherwise, or when that fails (logged),
  // it draws surfaceless.
  static std::unique_ptr<GlRenderer> Create(bool multithreaded, os::WindowHandle window, std::string* reason);
  ~GlRenderer();
  GlRenderer(const GlRenderer&) = delete;
  GlRenderer& operator=(const GlRenderer&) = delete;

  // Takes the target, the depth surface (null when the draw uses none), the
  // pipeline and each stage's texture for the following Run.
  void Begin(const PixelPipeline& pipeline, Surface* colour, Surface* depth, const GlStageTexture* textures,
             const PALETTEENTRY* palette, std::uint64_t paletteStamp);
  // Draws the triangles in order.
  void Run(const std::vector<RasterVertex>& vertices, const std::vector<RasterTriangle>& triangles);
  // Whether a vertex shader being created has a GLSL form; without one it
  // is refused (the reason logged once for each reason), never drawn wrong.
  bool AcceptsVertexShader(const ShaderProgram& program);
  // Draws with the vertex shader translated to GLSL; false (nothing drawn)
  // when the shader has no GLSL form (refused at creation, so only for a
  // shader made before this renderer), and the caller runs it on the CPU.
  bool RunShader(const GlShaderDraw& draw);
  // Draws with fixed-function transform and lighting in generated GLSL
  // (the geometry's program is unused).
  void RunFixed(const GlShaderDraw& geometry, const GlFixedShape& shape, const GlFixedValues& values);
  // Draws pre-transformed triangles with a vertex program reading the
  // caller's layout, as Run would draw their screen-space records.
  void RunPretransformed(const GlPretransformedDraw& draw);
  // Fills rectangles of the target, depth and stencil (already clipped to
  // the viewport); true when done here, false when the caller must fill.
  bool Clear(Surface* colour, Surface* depth, const std::vector<RECT>& rects, DWORD flags, D3DCOLOR colourValue,
             float z, DWORD stencil);

  // Stretches a rectangle of `source` over one of `dest` (both checked to
  // lie within their surfaces) as the software device's plane copy does,
  // nearest or bilinear, in GL: for a colour source held here, whose
  // memory is then not read back. False (nothing copied) for other
  // sources, and the caller copies in memory. On a multithreaded device a
  // copy between surfaces GL holds as they are is queued.
  bool StretchRect(Surface* source, const RECT& from, Surface* dest, const RECT& to, bool linear);
  // Surfaces read back from GL so far.
  std::size_t ReadBackCount() const;

  // Programs linked so far (each pipeline shape links once).
  std::size_t ProgramCount() const;

  // Puts the back buffer on the window the context presents through,
  // stretched over its client area, swapping with vsync or not; false
  // (nothing shown) for another window or one gone since, and the caller
  // presents the pixels.
  bool Present(Surface* back, os::WindowHandle window, bool vsync);
  bool PresentsToWindow() const;
  // Hands the back buffer's pixels to `window` (os::ExpectFrame, then
  // os::HandExpectedFrame on the context thread once the entries posted
  // before have run) without waiting for the frame's draws, where a context
  // thread draws and GL holds the back buffer as it is; false (nothing
  // done) otherwise, and the caller presents the pixels.
  bool HandOverFrame(Surface* back, os::WindowHandle window);
  // The swap interval set on the window (1 vsync, 0 not, -1 before the first Present).
  int SwapInterval() const;
  // Textures kept in GL as S3TC blocks (the context offers S3TC).
  std::size_t CompressedTextureCount() const;
  // Tests: whether Present keeps a copy of what it put on the window
  // (process-wide), and the last copy (top row first).
  static void KeepWindowFrames(bool keep);
  std::vector<std::uint32_t> LastWindowFrame(int* width, int* height) const;

  void Fetch(Surface* surface) override;
  void Forget(Surface* surface) override;

 private:
  struct State;
  explicit GlRenderer(std::unique_ptr<State> state);
  // The entries' bodies, run where the context is current.
  bool PresentHere(Surface* back, os::WindowHandle window, bool vsync);
  void FetchHere(Surface* surface);
  void HandOverFrameHere(Surface* back, os::WindowHandle window);
  void ForgetHere(Surface* surface);
  // With `known`, both surfaces are held as they are (nothing of their
  // memory or state is read) and the caller has marked `dest` written.
  bool StretchRectHere(Surface* source, const RECT& from, Surface* dest, const RECT& to, bool linear,
                       bool known = false);
  struct KnownBegin;
  // With `known`, the surfaces are as GL holds them: nothing of their
  // memory or state is read.
  void BeginHere(const PixelPipeline& pipeline, Surface* colour, Surface* depth, const GlStageTexture* textures,
                 const PALETTEENTRY* palette, std::uint64_t paletteStamp, const KnownBegin* known);
  void RunHere(const std::vector<RasterVertex>& vertices, const std::vector<RasterTriangle>& triangles);
  bool RunShaderHere(const GlShaderDraw& draw);
  void RunFixedHere(const GlShaderDraw& draw, const GlFixedShape& shape, const GlFixedValues& values);
  void RunPretransformedHere(const GlPretransformedDraw& draw);
  // With `known`, the surfaces are held as they are (nothing of their
  // memory or state is read) and the caller has marked them written.
  bool ClearHere(Surface* colour, Surface* depth, const std::vector<RECT>& rects, DWORD flags, D3DCOLOR colourValue,
                 float z, DWORD stencil, bool known = false);
  void ReleaseHere();
  std::unique_ptr<State> m_state;
};

}  // namespace d3d9::detail
