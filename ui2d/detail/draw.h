#pragma once
// What fills, strokes and bitmap text share: the 256-vertex batch buffer, the
// render states of a brush's texture, and colour packing.

#include <cstdint>

struct GfxIm3DVertex;
struct GfxMatrix;
struct GfxTexture;
struct Gfx2dBrush;

inline constexpr std::int32_t kGfx2dBatchVertices = 256;

GfxIm3DVertex* Gfx2dBatchVertices();
// Inside a gathering the states that tell runs apart (texture raster, filter
// and addressing, blend factors) are kept by the gathering and reach the
// device when its runs go out; others go to the device at once.
void Gfx2dSetRenderState(std::int32_t state, std::intptr_t value);
// True when the gathering keeps that state (gfx2d_batch.cpp).
bool Gfx2dBatchDeferState(std::int32_t state, std::intptr_t value);
// Raster, filter and addressing of the texture, or no raster.
void Gfx2dSetTextureStates(const GfxTexture* texture);
// Floats 0..255 per channel (r, g, b, a), truncated; 0xAARRGGBB.
std::uint32_t Gfx2dPackColour(const float* rgba);
std::uint32_t Gfx2dFlatColour(const Gfx2dBrush* brush);
// Current 2D coordinates to camera space (the device matrix before the
// camera frame's world matrix), whether the camera is parallel, and the
// larger side of one pixel in camera space at distance 1: what the gathering
// needs to know where a piece falls on the screen.
const GfxMatrix* Gfx2dDeviceGetCameraMatrix();
bool Gfx2dDeviceIsParallel();
float Gfx2dDeviceGetPixelSize();
// Draws the first count batch vertices through the device matrix as one
// primitive over the index list; inside a gathering scope (gfx2d_batch.h)
// lists and strips join the waiting run instead.
void Gfx2dDrawBatch(std::int32_t count, std::uint32_t flags, std::int32_t primitive, std::uint16_t* indices,
                    std::int32_t numIndices);
// The same as one draw of its own, in or out of a scope.
void Gfx2dDrawBatchNow(std::int32_t count, std::uint32_t flags, std::int32_t primitive, std::uint16_t* indices,
                       std::int32_t numIndices);
