#pragma once
// The 2D toolkit's context: one for the program, used from the main thread
// only. It opens the toolkit on a camera, maps the toolkit's unit space
// (height 1, y up, (0, 0) the view's bottom-left corner) onto that camera, and
// keeps the 32-level stack of current transforms with the cached device
// matrix and flattening tolerance that every drawing call uses.
//
// Every drawing routine pushes on entry and pops on exit, so the depth is
// back where it was after each call.

#include <cstdint>

struct GfxCamera;
struct GfxMatrix;
struct GfxV3d;

inline constexpr std::int32_t kGfx2dStackLevels = 32;

bool Gfx2dOpen(GfxCamera* camera);
void Gfx2dClose();
bool Gfx2dIsOpen();

// False (nothing changed) without a camera, without its frame-buffer raster,
// or with a raster or view window of zero width or height; the camera is still
// stored when only its raster is missing.
bool Gfx2dDeviceSetCamera(GfxCamera* camera);
GfxCamera* Gfx2dDeviceGetCamera();
// Makes x..x+width, y..y+height fill the view; false (nothing changed) for a
// width or height of 0 or less, or with the stack full.
bool Gfx2dDeviceSetExtent(float x, float y, float width, float height);
// One pixel right, one pixel up and the view's bottom-left corner, in the
// current transform's space.
bool Gfx2dDeviceGetPixelVectors(GfxV3d* xPixel, GfxV3d* yPixel, GfxV3d* origin);
bool Gfx2dDeviceSetFlatness(float pixels);
// Squared flatness distance in current 2D units.
float Gfx2dDeviceGetTolerance();
// Current 2D coordinates (z = layer depth) to world space.
GfxMatrix* Gfx2dDeviceGetMatrix();
float Gfx2dDeviceGetLayerDepth();
// The extent last set: x, y, width, height.
const float* Gfx2dDeviceGetExtent();

bool Gfx2dTransformPush();
// matrix x top (the matrix applies first); false at depth 31, where both
// caches are still invalidated. A null matrix makes a plain push.
bool Gfx2dTransformPushConcat(const GfxMatrix* matrix);
// A copy of the matrix (a plain push for null).
bool Gfx2dTransformPushSet(const GfxMatrix* matrix);
bool Gfx2dTransformPop();
bool Gfx2dTransformIdentity();
bool Gfx2dTransformTranslate(float x, float y);
bool Gfx2dTransformScale(float x, float y);
bool Gfx2dTransformRotate(float degrees);
GfxMatrix* Gfx2dTransformGet();
std::int32_t Gfx2dTransformGetDepth();

// The render states 2D drawing expects of its caller: no depth test or write,
// no culling, no fog, every pixel passing the alpha test, blending by source
// alpha.
void Gfx2dSetOverlayStates();

// The values 0..255: the index list of every strip the toolkit draws.
std::uint16_t* Gfx2dGetStripIndices();
