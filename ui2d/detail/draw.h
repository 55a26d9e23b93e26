#pragma once
// What fills, strokes and bitmap text share: the 256-vertex batch buffer, the
// render states of a brush's texture, and colour packing.

#include <cstdint>

struct GfxIm3DVertex;
struct GfxTexture;
struct Gfx2dBrush;

inline constexpr std::int32_t kGfx2dBatchVertices = 256;

GfxIm3DVertex* Gfx2dBatchVertices();
// Skipped inside a gathering when the waiting run was made under that value.
void Gfx2dSetRenderState(std::int32_t state, std::intptr_t value);
// Whether a render state the toolkit set while the gathered run waits still
// has that value (gfx2d_batch.cpp), and the note of one just set.
bool Gfx2dBatchStateStands(std::int32_t state, std::intptr_t value);
void Gfx2dBatchNoteState(std::int32_t state, std::intptr_t value);
// Raster, filter and addressing of the texture, or no raster.
void Gfx2dSetTextureStates(const GfxTexture* texture);
// Floats 0..255 per channel (r, g, b, a), truncated; 0xAARRGGBB.
std::uint32_t Gfx2dPackColour(const float* rgba);
std::uint32_t Gfx2dFlatColour(const Gfx2dBrush* brush);
// Draws the first count batch vertices through the device matrix as one
// primitive over the index list; inside a gathering scope (gfx2d_batch.h)
// lists and strips join the waiting run instead.
void Gfx2dDrawBatch(std::int32_t count, std::uint32_t flags, std::int32_t primitive, std::uint16_t* indices,
                    std::int32_t numIndices);
// The same as one draw of its own, in or out of a scope.
void Gfx2dDrawBatchNow(std::int32_t count, std::uint32_t flags, std::int32_t primitive, std::uint16_t* indices,
                       std::int32_t numIndices);
