#pragma once
// Triangle rasteriser of the software device. The device turns vertices
// into screen-space RasterVertex records (clipped, projected) and a
// PixelPipeline (flattened state); the rasteriser fills pixels.
//
// Pixel centres sit at integer coordinates; coverage uses 8 bits of
// sub-pixel precision and the top-left rule.

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/d3d9/d3d9_types.h"

namespace d3d9::detail {

// Attribute layout of a vertex after transformation.
// 0..3 diffuse r, g, b, a and 4..7 specular r, g, b, a, in 0..255;
// 8 + 4 * stage: u, v, r, q of the coordinates that stage samples (q is 1
// unless the stage projects: then u, v and r are divided by q per pixel).
constexpr int kAttrDiffuse = 0;
constexpr int kAttrSpecular = 4;
constexpr int kAttrTex = 8;
constexpr int kAttrTexStride = 4;
constexpr int kAttrCount = kAttrTex + kAttrTexStride * static_cast<int>(kMaxTextureStages);

struct RasterVertex {
  float x, y, z, rhw;  // screen position, depth 0..1, reciprocal of clip w
  float attr[kAttrCount];
};

// One sampler's view of the level chosen for a triangle.
struct TextureLevel {
  const std::uint32_t* texels = nullptr;  // A8R8G8B8, width texels a row
  int width = 0;
  int height = 0;
};

// Mip chain of a bound texture, decoded for sampling. A cube texture also
// has its six faces (the largest level sampled), chosen per pixel.
struct TextureBinding {
  TextureLevel levels[16];
  int levelCount = 0;
  bool cube = false;
  TextureLevel faces[6];
};

struct PixelShaderSetup;

struct SamplerSetup {
  const TextureBinding* binding = nullptr;  // null: stage samples opaque white
  std::uint32_t addressU = D3DTADDRESS_WRAP;
  std::uint32_t addressV = D3DTADDRESS_WRAP;
  std::uint32_t magFilter = D3DTEXF_POINT;
  std::uint32_t minFilter = D3DTEXF_POINT;
  std::uint32_t mipFilter = D3DTEXF_NONE;
  std::uint32_t border = 0;
  float lodBias = 0.0f;
  bool projected = false;  // coordinates divided by q per pixel
};

struct StageSetup {
  std::uint32_t colorOp = D3DTOP_DISABLE;
  std::uint32_t colorArg0 = D3DTA_CURRENT, colorArg1 = D3DTA_TEXTURE, colorArg2 = D3DTA_CURRENT;
  std::uint32_t alphaOp = D3DTOP_DISABLE;
  std::uint32_t alphaArg0 = D3DTA_CURRENT, alphaArg1 = D3DTA_TEXTURE, alphaArg2 = D3DTA_CURRENT;
  std::uint32_t resultArg = D3DTA_CURRENT;
  bool usesTexture = false;
};

// Whether a stage operation reads the source `select` (D3DTA_TEXTURE,
// D3DTA_SPECULAR, ...) as the stage arithmetic applies it: through an
// argument the operation takes (arg0 only for the three-argument ones;
// operations the arithmetic does not model, premodulation and bump mapping
// among them, take arg1 alone), or, for the texture, as the texture-alpha
// blends' weight.
bool StageOperationReads(std::uint32_t op, std::uint32_t arg0, std::uint32_t arg1, std::uint32_t arg2,
                         std::uint32_t select);
// The same for a whole stage (a StageSetup, or a GL program key's stage):
// its colour operation, and its alpha operation where that runs (not
// disabled, not after a dot product).
template <class Stage>
bool StageReads(const Stage& st, std::uint32_t select) {
  const bool alphaRuns = st.colorOp != D3DTOP_DOTPRODUCT3 && st.alphaOp != D3DTOP_DISABLE;
  return StageOperationReads(st.colorOp, st.colorArg0, st.colorArg1, st.colorArg2, select) ||
         (alphaRuns && StageOperationReads(st.alphaOp, st.alphaArg0, st.alphaArg1, st.alphaArg2, select));
}

// The common stage-0-only cases get their own pixel paths.
enum class Combiner : std::uint8_t {
  Diffuse,                 // colour and alpha from the diffuse colour
  Texture,                 // colour and alpha from the texture
  TextureModulateDiffuse,  // colour and alpha: texture x diffuse
  Simple,                  // stages of selects, modulates and adds of plain arguments
  General,                 // any stage set-up
};

struct PixelPipeline {
  // Target (colour plane A8R8G8B8, width texels a row; depth floats likewise).
  std::uint32_t* colour = nullptr;
  float* depth = nullptr;
  int depthPitch = 0;
  int targetWidth = 0;
  int targetHeight = 0;
  int clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;  // half-open

  bool depthTest = false;
  bool depthWrite = false;
  std::uint32_t depthFunc = D3DCMP_LESSEQUAL;
  // Stencil (8 bits a pixel, depthPitch apart); front is clockwise on screen.
  struct StencilFace {
    std::uint32_t func = D3DCMP_ALWAYS;
    std::uint32_t fail = D3DSTENCILOP_KEEP, depthFail = D3DSTENCILOP_KEEP, pass = D3DSTENCILOP_KEEP;
  };
  std::uint8_t* stencil = nullptr;
  bool stencilTest = false;
  std::uint32_t stencilRef = 0, stencilMask = 0xFF, stencilWriteMask = 0xFF;
  StencilFace stencilFront, stencilBack;
  bool alphaTest = false;
  std::uint32_t alphaFunc = D3DCMP_ALWAYS;
  std::uint32_t alphaRef = 0;
  bool blend = false;
  std::uint32_t srcBlend = D3DBLEND_ONE, destBlend = D3DBLEND_ZERO, blendOp = D3DBLENDOP_ADD;
  std::uint32_t blendFactor = 0xFFFFFFFFu;
  std::uint32_t colourWriteMask = 0xFFFFFFFFu;  // as a pixel mask (per-channel bytes)
  bool flatShade = false;
  bool specularAdd = false;
  // Vertex fog: the specular alpha is the fog factor, blended towards the
  // fog colour (A8R8G8B8) after the stages and the specular add.
  bool fog = false;
  std::uint32_t fogColour = 0;
  std::uint32_t cullMode = D3DCULL_CCW;
  std::uint32_t textureFactor = 0xFFFFFFFFu;

  // Some stage chooses its level or filter per pixel (see SamplerNeedsLod).
  bool perPixelLod = false;
  // Only the general path draws (UseReferencePixelPath).
  bool reference = false;
  // Affine triangles whose levels hold over the whole triangle go along
  // their rows without choosing per quad (UseLevelSpans).
  bool lodSpans = true;
  Combiner combiner = Combiner::Diffuse;
  // A bound pixel shader replaces the stages (general per-pixel path);
  // stageCount is then the number of texture registers it reads.
  const PixelShaderSetup* pixelShader = nullptr;
  int stageCount = 0;  // stages before the first disabled one
  StageSetup stages[kMaxTextureStages];
  SamplerSetup samplers[kMaxTextureStages];
};

// A clear of up to three planes (pitches in elements; a null plane is left
// alone), each in its own rectangle: plain fills, one run where a rectangle
// spans whole rows, shared over the render threads in bands of rows when
// large (one wake of the threads for every plane).
struct PlaneClear {
  std::uint32_t* colour = nullptr;
  UINT colourPitch = 0;
  RECT colourRect{};
  std::uint32_t colourValue = 0;
  float* depth = nullptr;
  std::uint8_t* stencil = nullptr;
  UINT depthPitch = 0;
  RECT depthRect{};
  float depthValue = 1.0f;
  std::uint8_t stencilValue = 0;
};
void ClearPlanes(const PlaneClear& clear);

// A rectangle of one colour plane stretched over a rectangle of another
// (pitches in elements): nearest texel, or bilinear in 8-bit fixed point with
// sample centres mapped between the rectangles.
struct PlaneCopy {
  const std::uint32_t* in = nullptr;
  UINT inPitch = 0;
  RECT from{};
  std::uint32_t* out = nullptr;
  UINT outPitch = 0;
  RECT to{};
  bool linear = false;
};
// Rows [first, last) of the destination rectangle (0 its top row).
void CopyPlaneRows(const PlaneCopy& copy, int first, int last);

// Whether a bound sampler chooses level or filter per pixel: it has levels
// and a mip filter, or different minification and magnification filters.
bool SamplerNeedsLod(const SamplerSetup& sampler);

extern std::atomic<bool> g_referencePixelPath;
extern std::atomic<bool> g_levelSpans;
// Triangles (bands of them) drawn with their levels chosen once, counted
// while g_countLevelSpans is on (CountLevelSpans).
extern std::atomic<bool> g_countLevelSpans;
extern std::atomic<std::uint64_t> g_levelSpanTriangles;

// A triangle of a draw: three vertices of the draw's vertex list, and the
// cull mode (lines and points, drawn as thin quads, are never culled).
struct RasterTriangle {
  std::uint32_t a, b, c;
  std::uint32_t cullMode;
};

struct QueuedCommand;

// Draws and clears are queued and drawn together when something needs the
// pixels (Resolve): the rows of the targets are cut into strips of 16, and
// render threads take strips as they finish, each running every queued
// command over its rows in order. Every pixel has one owner, which applies
// the commands over it in their order, so the picture is the same for every
// thread count; strips span the whole width, so a span is never cut and a
// pixel's interpolated values never depend on the strips.
class Rasteriser {
 public:
  Rasteriser();
  ~Rasteriser();
  Rasteriser(const Rasteriser&) = delete;
  Rasteriser& operator=(const Rasteriser&) = delete;

  // Takes the pipeline for the following triangles (chooses the routine).
  void Begin(const PixelPipeline& pipeline);
  // Where the next draw builds its vertices and triangles: the storage of the
  // queue place it will take, kept from frame to frame, so each place holds
  // about what its draw needs (the same draws come in the same order every
  // frame) and no storage wanders from place to place growing to the largest.
  // Valid until the next Run or Clear.
  std::vector<RasterVertex>& StagedVertices();
  std::vector<RasterTriangle>& StagedTriangles();
  // Queues a draw's triangles (vertices screen-space) with a copy of the
  // pipeline, its texture bindings and pixel shader. Vectors from
  // StagedVertices/StagedTriangles are taken as they are; other vectors'
  // contents move into the queue (they come back empty).
  void Run(std::vector<RasterVertex>& vertices, std::vector<RasterTriangle>& triangles);
  // Queues a clear.
  void Clear(const PlaneClear& clear);
  // Queues a copy between colour planes. It reads rows other strips draw, so
  // what was queued before it is drawn before it runs, and what comes after
  // it after: the queue goes on without waiting.
  void Copy(const PlaneCopy& copy);
  bool Pending() const { return m_queued != 0; }
  // Draws everything queued, in order, over the render threads when there
  // is enough to share.
  void Resolve();
  std::uint64_t PixelsDrawn() const { return m_pixels; }

  using Routine = void (*)(const PixelPipeline&, const RasterVertex&, const RasterVertex&, const RasterVertex&,
                           std::uint32_t cullMode, int bandTop, int bandBottom, std::uint64_t&);

 private:
  QueuedCommand& Next();
  QueuedCommand& Staged();
  // Commands m_queue[first .. count), none of them a copy.
  void DrawCommands(std::size_t first, std::size_t count);
  const PixelPipeline* m_pipeline = nullptr;
  Routine m_routines[2] = {};  // affine, perspective-correct
  bool m_project = false;
  std::uint64_t m_pixels = 0;
  // Commands m_queue[0 .. m_queued) wait; the rest keep their storage.
  std::vector<std::unique_ptr<QueuedCommand>> m_queue;
  std::size_t m_queued = 0;
  std::size_t m_queuedVertices = 0;
  std::vector<std::uint64_t> m_stripPixels;
  // Each strip's commands while a resolve shares the strips: strip k's are
  // m_stripCommands[m_stripStart[k] .. m_stripStart[k + 1]), in queue order.
  std::vector<std::size_t> m_stripStart, m_stripFill;
  std::vector<const QueuedCommand*> m_stripCommands;
};

}  // namespace d3d9::detail
