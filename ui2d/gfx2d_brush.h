#pragma once
// Brushes: how 2D geometry is coloured. Four corner colours (a gradient),
// four corner texture coordinates with an optional texture, and a stroke
// half-width. Reference counted. Colours are floats 0..255.

#include <cstdint>

struct GfxMaterial;
struct GfxStream;
struct GfxTexture;

inline constexpr std::uint32_t kGfx2dChunkBrush = 0x1A2;
inline constexpr std::uint32_t kGfx2dBrushGradient = 0x1;  // the corner colours differ
inline constexpr std::uint32_t kGfx2dBrushTextured = 0x2;  // texture coordinates are produced
// Body of a brush chunk without its texture chunk.
inline constexpr std::uint32_t kGfx2dBrushChunkSize = 112;

struct Gfx2dBrush {
  // The 24 floats of the chunk, in its order.
  float m_afTopLeft[4];
  float m_afTopLeftUV[2];
  float m_afTopDiff[4];  // top-right - top-left
  float m_afTopDiffUV[2];
  float m_afBottomLeft[4];
  float m_afBottomLeftUV[2];
  float m_afBottomDiff[4];  // bottom-right - bottom-left
  float m_afBottomDiffUV[2];
  std::uint8_t m_au8Flat[4];  // r, g, b, a of the top-left colour
  std::uint32_t m_u32Flags;
  GfxTexture* m_pTexture;    // one reference held
  GfxMaterial* m_pMaterial;  // made by the first shape bake that uses the brush
  float m_fHalfWidth;
  std::int32_t m_i32RefCount;
};

Gfx2dBrush* Gfx2dBrushCreate();
// Drops one reference; true when that destroyed the brush.
bool Gfx2dBrushDestroy(Gfx2dBrush* brush);
// Four r, g, b, a byte quadruples.
void Gfx2dBrushSetColours(Gfx2dBrush* brush, const std::uint8_t* bottomLeft, const std::uint8_t* bottomRight,
                          const std::uint8_t* topRight, const std::uint8_t* topLeft);
// Four u, v pairs.
void Gfx2dBrushSetTexCoords(Gfx2dBrush* brush, const float* bottomLeft, const float* bottomRight,
                            const float* topRight, const float* topLeft);
void Gfx2dBrushSetTexture(Gfx2dBrush* brush, GfxTexture* texture);
// Each given 4-float colour becomes v x multiply + offset, clamped to 0..255;
// the flat colour follows the new top-left. Callers save and restore the
// four vectors around the draw.
void Gfx2dBrushApplyColourTransform(Gfx2dBrush* brush, float* bottomLeft, float* bottomDiff, float* topDiff,
                                    float* topLeft, const float* multiply, const float* offset);
// The four colour vectors (bottom-left, bottom difference, top difference,
// top-left), saved around a colour transform and put back with the flat
// colour following.
void Gfx2dBrushSaveColours(const Gfx2dBrush* brush, float saved[4][4]);
void Gfx2dBrushRestoreColours(Gfx2dBrush* brush, const float saved[4][4]);
// The body of a brush chunk (after its header).
Gfx2dBrush* Gfx2dBrushStreamRead(GfxStream* stream);
// A whole brush chunk.
bool Gfx2dBrushStreamWrite(const Gfx2dBrush* brush, GfxStream* stream);
// Header size field of the brush's chunk; -1 when its texture cannot be sized.
std::int32_t Gfx2dBrushStreamGetSize(const Gfx2dBrush* brush);
