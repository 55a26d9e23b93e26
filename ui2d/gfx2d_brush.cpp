/*
 * Keeps reference-counted 2D brushes, the vertex array that pieces are built in, and the setters
 * through which 2D drawing changes render states. A brush holds colours and texture coordinates as
 * left-edge values plus differences to the right edge, with a byte copy of the top left colour for
 * flat drawing that must follow each colour change. Render states are offered to the gathering
 * first and go straight to the device only when it declines them. The module has to be open before
 * the vertex array is used. Brushes also travel through streams as a fixed-size body, followed by
 * a texture chunk when they have a texture.
 */
#include "ui2d/gfx2d_brush.h"

#include <cstring>
#include <new>

#include "gfx/core/chunk.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/engine.h"
#include "gfx/core/float_convert.h"
#include "gfx/core/im3d.h"
#include "gfx/core/raster.h"
#include "gfx/core/stream.h"
#include "gfx/core/stream_objects.h"
#include "gfx/core/texture.h"
#include "gfx/world/material.h"
#include "platform/os/log.h"
#include "ui2d/detail/draw.h"
#include "ui2d/detail/modules.h"
#include "ui2d/gfx2d_context.h"

namespace {

// First word of the chunk body; the reader turns down a body with another value.
constexpr std::uint32_t kBrushVersion = 1;
// This and the build go into the chunk header on writing; Gfx2dBrushStreamRead does not compare
// them.
constexpr std::uint32_t kChunkVersion = 0x37002;
constexpr std::uint32_t kChunkBuild = 0x65;

GfxIm3DVertex* g_pBatch = nullptr;
std::int32_t g_i32LiveBrushes = 0;

float* Floats(Gfx2dBrush* brush) { return brush->m_afTopLeft; }
const float* Floats(const Gfx2dBrush* brush) { return brush->m_afTopLeft; }
// Reading and writing walk the fields as one array: four colours of 4 floats and four coordinate
// pairs, 16 + 8 = 24. The check covers the total span only, so swapping fields inside it would
// still compile but change the chunk layout.
static_assert(offsetof(Gfx2dBrush, m_afBottomDiffUV) + 2 * sizeof(float) - offsetof(Gfx2dBrush, m_afTopLeft) ==
                  24 * sizeof(float),
              "the 24 brush floats lie together in chunk order");

// Keeps the low byte of each converted channel without clamping, so 256 would become 0. Code that
// writes m_afTopLeft has to call this afterwards, or Gfx2dFlatColour answers the old colour.
void SetFlat(Gfx2dBrush* brush) {
  for (int i = 0; i < 4; ++i)
    brush->m_au8Flat[i] = static_cast<std::uint8_t>(FloatToInt32(brush->m_afTopLeft[i]) & 0xFF);
}

// Clearing the lowest set bit leaves zero for a power of two: 64 & 63 is 0, but 96 & 95 is 64.
// Zero would pass that test too, hence n > 0.
bool IsPowerOfTwo(std::int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

// Assembles the value low byte first, so the chunk reads the same whatever the host's byte order
// or the pointer's alignment.
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

bool Gfx2dBrushModuleOpen() {
  // A failed allocation gives null instead of throwing, and is reported as false.
  g_pBatch = new (std::nothrow) GfxIm3DVertex[kGfx2dBatchVertices]();
  return g_pBatch != nullptr;
}

void Gfx2dBrushModuleClose() {
  delete[] g_pBatch;
  g_pBatch = nullptr;
}

// One array shared by all pieces: a gathered piece is copied out of it into its run, so the next
// piece may overwrite it. Null while the module is closed.
GfxIm3DVertex* Gfx2dBatchVertices() { return g_pBatch; }

void Gfx2dSetRenderState(std::int32_t state, std::intptr_t value) {
  // Inside a gathering scope a key state with an acceptable value is only recorded here, and
  // reaches the device when the runs go out.
  if (Gfx2dBatchDeferState(state, value)) return;
  GfxEngineGlobals* globals = GfxEngineGetGlobals();
  if (globals != nullptr && globals->m_Device.m_pfnSetRenderState != nullptr)
    globals->m_Device.m_pfnSetRenderState(state, value);
}

void Gfx2dSetOverlayStates() {
  Gfx2dSetRenderState(kGfxRenderStateZTestEnable, 0);
  Gfx2dSetRenderState(kGfxRenderStateZWriteEnable, 0);
  Gfx2dSetRenderState(kGfxRenderStateCullMode, 1);
  Gfx2dSetRenderState(kGfxRenderStateFogEnable, 0);
  Gfx2dSetRenderState(kGfxRenderStateAlphaTestFunction, 8);
  // Source 5 and destination 6 are the alpha / inverse alpha pair that Gfx2dBatchRestoreAlphaBlend
  // puts back. Inside a gathering these two are deferred, while the other states set here are not
  // key states and are never kept.
  Gfx2dSetRenderState(kGfxRenderStateSrcBlend, 5);
  Gfx2dSetRenderState(kGfxRenderStateDestBlend, 6);
  GfxSetRenderStateCached(d3d9::D3DRS_ALPHABLENDENABLE, 1);
}

void Gfx2dSetTextureStates(const GfxTexture* texture) {
  if (texture == nullptr) {
    // Without a texture, filter and addressing stay as they were.
    Gfx2dSetRenderState(kGfxRenderStateTextureRaster, 0);
    return;
  }
  Gfx2dSetRenderState(kGfxRenderStateTextureRaster, reinterpret_cast<std::intptr_t>(texture->m_pRaster));
  Gfx2dSetRenderState(kGfxRenderStateTextureFilter, GfxTextureGetFilterMode(texture));
  const std::uint32_t u = GfxTextureGetAddressingU(texture);
  // One value can't describe differing U and V modes, so 0 stands for that case. The gathering
  // does not keep 0, so it goes to the device at once.
  Gfx2dSetRenderState(kGfxRenderStateTextureAddress, u == GfxTextureGetAddressingV(texture) ? u : 0);
}

// Takes red, green, blue, alpha and packs alpha highest: {255, 128, 0, 255} gives 0xFFFF8000.
// Channels wrap to their low byte, so callers keep them within 0 to 255.
std::uint32_t Gfx2dPackColour(const float* rgba) {
  const auto channel = [](float v) { return static_cast<std::uint32_t>(FloatToInt32(v)) & 0xFFu; };
  return channel(rgba[3]) << 24 | channel(rgba[0]) << 16 | channel(rgba[1]) << 8 | channel(rgba[2]);
}

std::uint32_t Gfx2dFlatColour(const Gfx2dBrush* brush) {
  const std::uint8_t* c = brush->m_au8Flat;
  return static_cast<std::uint32_t>(c[3]) << 24 | static_cast<std::uint32_t>(c[0]) << 16 |
         static_cast<std::uint32_t>(c[1]) << 8 | c[2];
}

// Starts opaque white with one reference, owned by the caller; null when memory runs out.
Gfx2dBrush* Gfx2dBrushCreate() {
  auto* brush = new (std::nothrow) Gfx2dBrush{};
  if (brush == nullptr) return nullptr;
  for (int i = 0; i < 4; ++i) brush->m_afTopLeft[i] = brush->m_afBottomLeft[i] = 255.0f;
  SetFlat(brush);
  brush->m_fHalfWidth = 0.5f;
  brush->m_i32RefCount = 1;
  ++g_i32LiveBrushes;
  return brush;
}

// Drops one reference and answers true only when that was the last. With two holders the first
// call returns false and the second releases the texture and material and deletes the brush.
bool Gfx2dBrushDestroy(Gfx2dBrush* brush) {
  if (brush == nullptr) return false;
  if (--brush->m_i32RefCount > 0) return false;
  if (brush->m_pTexture != nullptr) GfxTextureRelease(brush->m_pTexture);
  if (brush->m_pMaterial != nullptr) GfxMaterialDestroy(brush->m_pMaterial);
  delete brush;
  --g_i32LiveBrushes;
  return true;
}

void Gfx2dBrushSetColours(Gfx2dBrush* brush, const std::uint8_t* bottomLeft, const std::uint8_t* bottomRight,
                          const std::uint8_t* topRight, const std::uint8_t* topLeft) {
  bool same = true;
  for (int i = 0; i < 4; ++i) {
    brush->m_afTopLeft[i] = topLeft[i];
    // Differences are signed: 200 at the top left and 50 at the top right store -150.
    brush->m_afTopDiff[i] = static_cast<float>(topRight[i]) - static_cast<float>(topLeft[i]);
    brush->m_afBottomLeft[i] = bottomLeft[i];
    brush->m_afBottomDiff[i] = static_cast<float>(bottomRight[i]) - static_cast<float>(bottomLeft[i]);
    same = same && bottomLeft[i] == topLeft[i] && bottomRight[i] == topLeft[i] && topRight[i] == topLeft[i];
  }
  SetFlat(brush);
  // The flat colour comes from the top left alone, so the gradient flag is cleared only when all
  // four corners agree in every channel, alpha included.
  brush->m_u32Flags = same ? brush->m_u32Flags & ~kGfx2dBrushGradient : brush->m_u32Flags | kGfx2dBrushGradient;
}

void Gfx2dBrushSetTexCoords(Gfx2dBrush* brush, const float* bottomLeft, const float* bottomRight,
                            const float* topRight, const float* topLeft) {
  bool any = false;
  for (int i = 0; i < 2; ++i) {
    brush->m_afTopLeftUV[i] = topLeft[i];
    brush->m_afTopDiffUV[i] = topRight[i] - topLeft[i];
    brush->m_afBottomLeftUV[i] = bottomLeft[i];
    brush->m_afBottomDiffUV[i] = bottomRight[i] - bottomLeft[i];
    any = any || brush->m_afTopDiffUV[i] != 0.0f || brush->m_afBottomDiffUV[i] != 0.0f;
  }
  // Gfx2dBrushSetTexture changes this same flag, so whichever of the two is called last decides
  // it.
  brush->m_u32Flags = any ? brush->m_u32Flags | kGfx2dBrushTextured : brush->m_u32Flags & ~kGfx2dBrushTextured;
}

void Gfx2dBrushSetTexture(Gfx2dBrush* brush, GfxTexture* texture) {
  GfxTexture* previous = brush->m_pTexture;
  if (texture != nullptr) {
    // The new reference is taken before the old one is released, so setting the texture the brush
    // already holds can't drop its last reference in between.
    GfxTextureAddRef(texture);
    brush->m_u32Flags |= kGfx2dBrushTextured;
  } else {
    brush->m_u32Flags &= ~kGfx2dBrushTextured;
  }
  brush->m_pTexture = texture;
  if (previous != nullptr) GfxTextureRelease(previous);
}

void Gfx2dBrushApplyColourTransform(Gfx2dBrush* brush, float* bottomLeft, float* bottomDiff, float* topDiff,
                                    float* topLeft, const float* multiply, const float* offset) {
  // Same order as the rows of Gfx2dBrushSaveColours, so a saved set can be the source and repeated
  // transforms need not build on each other.
  float* sources[4] = {bottomLeft, bottomDiff, topDiff, topLeft};
  float* targets[4] = {brush->m_afBottomLeft, brush->m_afBottomDiff, brush->m_afTopDiff, brush->m_afTopLeft};
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 4; ++i) {
      // For a corner channel of 200, multiply 0.5 and offset 10 give 110, while multiply 2 and
      // offset 0 give 400, held to 255.
      float v = sources[k][i] * multiply[i] + offset[i];
      v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
      targets[k][i] = v;
    }
  }
  SetFlat(brush);
}

// Row order is bottom left, bottom difference, top difference, top left; Gfx2dBrushRestoreColours
// relies on it. Flags are not saved.
void Gfx2dBrushSaveColours(const Gfx2dBrush* brush, float saved[4][4]) {
  std::memcpy(saved[0], brush->m_afBottomLeft, sizeof(float) * 4);
  std::memcpy(saved[1], brush->m_afBottomDiff, sizeof(float) * 4);
  std::memcpy(saved[2], brush->m_afTopDiff, sizeof(float) * 4);
  std::memcpy(saved[3], brush->m_afTopLeft, sizeof(float) * 4);
}

void Gfx2dBrushRestoreColours(Gfx2dBrush* brush, const float saved[4][4]) {
  std::memcpy(brush->m_afBottomLeft, saved[0], sizeof(float) * 4);
  std::memcpy(brush->m_afBottomDiff, saved[1], sizeof(float) * 4);
  std::memcpy(brush->m_afTopDiff, saved[2], sizeof(float) * 4);
  std::memcpy(brush->m_afTopLeft, saved[3], sizeof(float) * 4);
  SetFlat(brush);
}

// Expects the stream just past the brush's chunk header. The caller owns the brush returned; null
// means a short body, another version, no memory or an unreadable texture.
Gfx2dBrush* Gfx2dBrushStreamRead(GfxStream* stream) {
  std::uint8_t body[kGfx2dBrushChunkSize];
  if (GfxStreamRead(stream, body, sizeof body) != sizeof body) {
    PC_LOG(Warn, "ui2d", "brush chunk: short read");
    return nullptr;
  }
  if (Get32(body) != kBrushVersion) {
    PC_LOG(Warn, "ui2d", "brush chunk: version %u", Get32(body));
    return nullptr;
  }
  Gfx2dBrush* brush = Gfx2dBrushCreate();
  if (brush == nullptr) return nullptr;
  float* floats = Floats(brush);
  for (int i = 0; i < 24; ++i) {
    // Floats start after the version word, so the last, i = 23, fills bytes 96 to 99 and the flags
    // follow at 100. Bits are copied unchanged.
    const std::uint32_t bits = Get32(body + 4 + 4 * i);
    std::memcpy(&floats[i], &bits, sizeof bits);
  }
  brush->m_u32Flags = Get32(body + 100);
  const std::uint32_t halfWidth = Get32(body + 104);
  std::memcpy(&brush->m_fHalfWidth, &halfWidth, sizeof halfWidth);
  SetFlat(brush);
  // The gradient flag is worked out again from the colours, overriding the stored bit.
  bool gradient = false;
  for (int i = 0; i < 4; ++i)
    gradient = gradient || brush->m_afTopDiff[i] != 0.0f || brush->m_afBottomDiff[i] != 0.0f ||
               brush->m_afTopLeft[i] != brush->m_afBottomLeft[i];
  brush->m_u32Flags = gradient ? brush->m_u32Flags | kGfx2dBrushGradient : brush->m_u32Flags & ~kGfx2dBrushGradient;
  if (Get32(body + 108) != 0) {
    if (GfxStreamFindChunk(stream, kGfxChunkTexture, nullptr, nullptr) == 0) {
      PC_LOG(Warn, "ui2d", "brush chunk: texture chunk missing");
      Gfx2dBrushDestroy(brush);
      return nullptr;
    }
    // The reader's reference becomes the brush's.
    GfxTexture* texture = GfxTextureStreamRead(stream);
    if (texture == nullptr) {
      PC_LOG(Warn, "ui2d", "brush chunk: texture not read");
      Gfx2dBrushDestroy(brush);
      return nullptr;
    }
    brush->m_pTexture = texture;
    brush->m_u32Flags |= kGfx2dBrushTextured;
    const GfxRaster* raster = texture->m_pRaster;
    // A raster with a side that is no power of two, such as 96 by 64, gets addressing 3 in place
    // of what the texture was read with.
    if (raster != nullptr && (!IsPowerOfTwo(raster->m_i32Width) || !IsPowerOfTwo(raster->m_i32Height)))
      GfxTextureSetAddressing(texture, 3);
  }
  return brush;
}

// Size of what follows the brush's chunk header, or -1 when the texture can't tell its size.
std::int32_t Gfx2dBrushStreamGetSize(const Gfx2dBrush* brush) {
  if (brush->m_pTexture == nullptr) return static_cast<std::int32_t>(kGfx2dBrushChunkSize);
  const std::int32_t texture = GfxTextureStreamGetSize(brush->m_pTexture);
  return texture < 0 ? -1 : static_cast<std::int32_t>(kGfx2dBrushChunkSize) + 12 + texture;
}

bool Gfx2dBrushStreamWrite(const Gfx2dBrush* brush, GfxStream* stream) {
  // Needed first because the header carries it; a texture without a size fails here, before
  // anything is written. Later failures leave the bytes already written in the stream.
  const std::int32_t size = Gfx2dBrushStreamGetSize(brush);
  if (size < 0) return false;
  if (GfxStreamWriteChunkHeader(stream, kGfx2dChunkBrush, static_cast<std::uint32_t>(size), kChunkVersion,
                                kChunkBuild) == nullptr)
    return false;
  std::uint8_t body[kGfx2dBrushChunkSize];
  Put32(body, kBrushVersion);
  const float* floats = Floats(brush);
  for (int i = 0; i < 24; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &floats[i], sizeof bits);
    Put32(body + 4 + 4 * i, bits);
  }
  Put32(body + 100, brush->m_u32Flags);
  std::uint32_t halfWidth;
  std::memcpy(&halfWidth, &brush->m_fHalfWidth, sizeof halfWidth);
  Put32(body + 104, halfWidth);
  // A non-zero word tells the reader to look for a texture chunk after the body.
  Put32(body + 108, brush->m_pTexture != nullptr ? 1u : 0u);
  if (GfxStreamWrite(stream, body, sizeof body) == nullptr) return false;
  return brush->m_pTexture == nullptr || GfxTextureStreamWrite(brush->m_pTexture, stream) != nullptr;
}
