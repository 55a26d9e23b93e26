/*
 * Turns 2D drawing coordinates into camera and world space through one shared context. The
 * transform calls edit the top matrix of a stack and only mark cached results as out of date; the
 * getters rebuild them when next asked. A point passes through the stack top, the extent base, the
 * depth and view scaling and the corner shift, then the camera frame's world matrix. Pixel vectors
 * and tolerance go the other way, through the inverse. Gfx2dOpen has to succeed before any
 * transform call, because it makes stack level 0.
 */
#include "ui2d/gfx2d_context.h"

#include "gfx/core/camera.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/math_types.h"
#include "gfx/core/raster.h"
#include "gfx/core/vector.h"
#include "ui2d/detail/modules.h"
#include "ui2d/gfx2d_shape.h"
#include "ui2d/detail/math2d.h"

namespace {

struct Gfx2dContext {
  GfxMatrix* m_apStack[kGfx2dStackLevels] = {};  // levels 1-31 made on first push, kept until close
  std::int32_t m_i32Depth = 0;
  // Applied after the stack top and kept apart from it, so pushing or resetting a transform leaves
  // the extent in force.
  GfxMatrix m_ExtentBase{};
  float m_afView[2] = {};    // Vx, Vy: the view window's full width and height at distance 1
  float m_afRaster[2] = {};  // Rx, Ry: frame-buffer pixels
  GfxMatrix m_DeviceToCamera{};
  GfxMatrix m_CameraToDevice{};
  GfxMatrix m_Device{};
  bool m_bDeviceValid = false;
  bool m_bInverseValid = false;  // m_CameraToDevice, made when first asked for after a change
  float m_fLayerDepth = 1.0f;
  float m_fFlatness = 0.5f;
  float m_fTolerance = 0.0f;
  bool m_bToleranceValid = false;
  std::int32_t m_i32SubdivisionDepth = 7;
  float m_afExtent[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  GfxCamera* m_pCamera = nullptr;
  std::uint16_t m_au16StripIndices[256] = {};
  bool m_bOpen = false;
};

Gfx2dContext g_Context;

// The inverse's own flag is left alone here; it is cleared when the device matrix is next rebuilt.
void Invalidate() {
  g_Context.m_bDeviceValid = false;
  g_Context.m_bToleranceValid = false;
}

// 1.0 for a parallel camera, else the layer depth.
float DepthFactor() {
  // A perspective window grows with distance, so sizes and offsets on the layer have to grow by
  // the same factor to cover the same pixels; a parallel one does not.
  const GfxCamera* camera = g_Context.m_pCamera;
  return camera != nullptr && camera->m_i32Projection == kGfxCameraParallel ? 1.0f : g_Context.m_fLayerDepth;
}

// Each post-concatenated step applies after those before it. For a 2 x 1 view at depth 1, s is 1
// and the corner shift is (1, -0.5): 2D (0, 0) lands on camera (1, -0.5) and (2, 1) on (-1, 0.5).
// Camera x falls as 2D x grows, hence the negated scale.
void UpdateDeviceToCamera() {
  Gfx2dContext& c = g_Context;
  if (!c.m_bDeviceValid) {
    const float d = DepthFactor();
    GfxMatrix m;
    GfxMatrixMultiply(&m, c.m_apStack[c.m_i32Depth], &c.m_ExtentBase);
    if (d != 1.0f) {  // a scaling by 1 changes no value, and the next scaling drops the same type bits
      const GfxV3d depth{d, d, 1.0f};
      GfxMatrixScale(&m, &depth, kGfxCombinePostConcat);
    }
    // The shorter side of the view is one unit long, so both axes share a scale and shapes keep
    // their proportions.
    const float s = c.m_afView[0] < c.m_afView[1] ? c.m_afView[0] : c.m_afView[1];
    const GfxV3d unit{-s, s, 1.0f};
    GfxMatrixScale(&m, &unit, kGfxCombinePostConcat);
    const GfxV3d corner{d * c.m_afView[0] / 2.0f, -(d * c.m_afView[1] / 2.0f), 0.0f};
    GfxMatrixTranslate(&m, &corner, kGfxCombinePostConcat);
    c.m_DeviceToCamera = m;
    c.m_bDeviceValid = true;
    c.m_bInverseValid = false;
  }
}

// The product with the frame is made again at each call, since no flag here records that the
// camera's frame has moved.
void UpdateDevice() {
  Gfx2dContext& c = g_Context;
  UpdateDeviceToCamera();
  GfxFrame* frame = c.m_pCamera != nullptr ? GfxCameraGetFrame(c.m_pCamera) : nullptr;
  if (frame != nullptr) {
    GfxMatrixMultiply(&c.m_Device, &c.m_DeviceToCamera, GfxFrameGetWorldMatrix(frame));
  } else {
    c.m_Device = c.m_DeviceToCamera;
  }
}

// The device matrix's inverse, to camera space (only pixel vectors and the
// tolerance need it).
void UpdateInverse() {
  Gfx2dContext& c = g_Context;
  UpdateDevice();
  // Tested only after the update above, which clears the flag when it rebuilds the matrix; an
  // earlier test could let an old inverse through.
  if (c.m_bInverseValid) return;
  GfxMatrixInvert(&c.m_CameraToDevice, &c.m_DeviceToCamera);
  c.m_bInverseValid = true;
}

// The new level holds old or fresh contents, so the caller has to fill it. Depth rises only once
// the matrix exists, so a failure leaves the stack as it was.
bool PushLevel() {
  Gfx2dContext& c = g_Context;
  if (c.m_i32Depth >= kGfx2dStackLevels - 1) return false;
  GfxMatrix*& level = c.m_apStack[c.m_i32Depth + 1];
  if (level == nullptr) level = GfxMatrixCreate();
  if (level == nullptr) return false;
  ++c.m_i32Depth;
  return true;
}

// The assignment drops the level pointers without destroying their matrices, so none may be held
// at this point; Gfx2dOpen closes an open context first.
void ResetContext() {
  Gfx2dContext& c = g_Context;
  c = Gfx2dContext{};
  c.m_apStack[0] = GfxMatrixCreate();
  Gfx2dSetIdentity(&c.m_ExtentBase);
  for (std::uint16_t i = 0; i < 256; ++i) c.m_au16StripIndices[i] = i;
}

}  // namespace

// Modules open in the order brush, path, font, and a failure closes those already open in reverse.
// Opening an open context closes it first, which discards its transforms and settings.
bool Gfx2dOpen(GfxCamera* camera) {
  if (g_Context.m_bOpen) Gfx2dClose();
  if (!Gfx2dBrushModuleOpen()) return false;
  if (!Gfx2dPathModuleOpen()) {
    Gfx2dBrushModuleClose();
    return false;
  }
  if (!Gfx2dFontModuleOpen()) {
    Gfx2dPathModuleClose();
    Gfx2dBrushModuleClose();
    return false;
  }
  ResetContext();
  if (g_Context.m_apStack[0] == nullptr) {
    Gfx2dFontModuleClose();
    Gfx2dPathModuleClose();
    Gfx2dBrushModuleClose();
    return false;
  }
  g_Context.m_bOpen = true;
  Gfx2dBatchModuleOpen();
  // The result is not passed on: opening succeeds even with a null camera, and a usable one can be
  // set later.
  Gfx2dDeviceSetCamera(camera);
  return true;
}

// Does nothing on a context that is not open, so a repeated call is harmless. Each level is nulled
// once destroyed, and the font, path and brush modules close in the reverse of their opening
// order.
void Gfx2dClose() {
  Gfx2dContext& c = g_Context;
  if (!c.m_bOpen) return;
  Gfx2dBatchModuleClose();
  for (GfxMatrix*& level : c.m_apStack) {
    if (level != nullptr) GfxMatrixDestroy(level);
    level = nullptr;
  }
  c.m_i32Depth = 0;
  Gfx2dShapeModuleClose();
  Gfx2dFontModuleClose();
  Gfx2dPathModuleClose();
  Gfx2dBrushModuleClose();
  c.m_pCamera = nullptr;
  c.m_bOpen = false;
}

bool Gfx2dIsOpen() { return g_Context.m_bOpen; }

// A null camera, or one without a raster, is stored but leaves the sizes as they were. A camera
// with an empty raster or window is not stored at all, and the previous one stays.
bool Gfx2dDeviceSetCamera(GfxCamera* camera) {
  Gfx2dContext& c = g_Context;
  if (camera == nullptr || camera->m_pFrameBuffer == nullptr) {
    c.m_pCamera = camera;
    return false;
  }
  const GfxRaster* raster = camera->m_pFrameBuffer;
  // A raster or window of no size would make the device matrix singular.
  if (raster->m_i32Width <= 0 || raster->m_i32Height <= 0 || !(camera->m_ViewWindow.x > 0.0f) ||
      !(camera->m_ViewWindow.y > 0.0f))
    return false;
  c.m_pCamera = camera;
  c.m_afRaster[0] = static_cast<float>(raster->m_i32Width);
  c.m_afRaster[1] = static_cast<float>(raster->m_i32Height);
  // The camera's window holds half sizes, so they are doubled to full width and height.
  c.m_afView[0] = 2.0f * camera->m_ViewWindow.x;
  c.m_afView[1] = 2.0f * camera->m_ViewWindow.y;
  Invalidate();
  const float vx = c.m_afView[0], vy = c.m_afView[1];
  // Matches the unit scale of the device matrix: a 1.6 x 1.2 view gives an extent of 1.333 x 1, a
  // 1.2 x 1.6 view one of 1 x 1.333.
  c.m_afExtent[0] = c.m_afExtent[1] = 0.0f;
  c.m_afExtent[2] = vx > vy ? vx / vy : 1.0f;
  c.m_afExtent[3] = vx > vy ? 1.0f : vy / vx;
  return true;
}

GfxCamera* Gfx2dDeviceGetCamera() { return g_Context.m_pCamera; }

// With the base and the top both identity, the pixel vectors measure plain unit space. Pixel size
// times raster size gives the whole view, and dividing by the extent gives units per extent unit:
// for a view 2 units wide on 200 pixels and a width of 640, 0.01 x 200 / 640 = 0.003125, so x =
// 640 reaches 2.
bool Gfx2dDeviceSetExtent(float x, float y, float width, float height) {
  Gfx2dContext& c = g_Context;
  // The extent is worked out on a pushed identity: a full stack refuses it
  // before anything changes.
  if (!(width > 0.0f) || !(height > 0.0f) || c.m_i32Depth >= kGfx2dStackLevels - 1) return false;
  Gfx2dSetIdentity(&c.m_ExtentBase);
  if (!Gfx2dTransformPush()) return false;
  Gfx2dTransformIdentity();
  GfxV3d xPixel, yPixel, origin;
  Gfx2dDeviceGetPixelVectors(&xPixel, &yPixel, &origin);
  const GfxV3d xSpan{xPixel.x * c.m_afRaster[0] / width, xPixel.y * c.m_afRaster[0] / width,
                     xPixel.z * c.m_afRaster[0] / width};
  const GfxV3d ySpan{yPixel.x * c.m_afRaster[1] / height, yPixel.y * c.m_afRaster[1] / height,
                     yPixel.z * c.m_afRaster[1] / height};
  const GfxV3d scale{GfxV3dLength(&xSpan), GfxV3dLength(&ySpan), 1.0f};
  const GfxV3d back{-x, -y, 0.0f};
  // Pre-concatenated steps apply last to first: a point is moved by (-x, -y), scaled, then moved
  // to the view's corner.
  GfxMatrixTranslate(&c.m_ExtentBase, &origin, kGfxCombinePreConcat);
  GfxMatrixScale(&c.m_ExtentBase, &scale, kGfxCombinePreConcat);
  GfxMatrixTranslate(&c.m_ExtentBase, &back, kGfxCombinePreConcat);
  c.m_afExtent[0] = x;
  c.m_afExtent[1] = y;
  c.m_afExtent[2] = width;
  c.m_afExtent[3] = height;
  // The pixel vectors were worked out with an identity base, which left a cached matrix that no
  // longer fits.
  c.m_bDeviceValid = false;
  Gfx2dTransformPop();
  c.m_bToleranceValid = false;
  return true;
}

// Takes one pixel's width and height and the corner in camera space and sends them through the
// inverse. Vectors skip the translation, the corner does not. The raster sizes are divisors, so a
// camera must have been accepted first.
bool Gfx2dDeviceGetPixelVectors(GfxV3d* xPixel, GfxV3d* yPixel, GfxV3d* origin) {
  Gfx2dContext& c = g_Context;
  UpdateInverse();
  const float d = DepthFactor();
  const GfxV3d x{-(c.m_afView[0] / c.m_afRaster[0]) * d, 0.0f, 0.0f};
  const GfxV3d y{0.0f, (c.m_afView[1] / c.m_afRaster[1]) * d, 0.0f};
  const GfxV3d corner{c.m_afView[0] * d / 2.0f, -(c.m_afView[1] * d / 2.0f), 0.0f};
  GfxV3dTransformVector(xPixel, &x, &c.m_CameraToDevice);
  GfxV3dTransformVector(yPixel, &y, &c.m_CameraToDevice);
  GfxV3dTransformPoint(origin, &corner, &c.m_CameraToDevice);
  return true;
}

bool Gfx2dDeviceSetFlatness(float pixels) {
  // Written as a negated test so that NaN is refused along with zero and negative values.
  if (!(pixels > 0.0f)) return false;
  g_Context.m_fFlatness = pixels;
  g_Context.m_bToleranceValid = false;
  return true;
}

// Measures a horizontal step of the flatness in pixels. With flatness 0.5, pixels of 0.01 units
// and layer depth 1 the step is 0.005 and the result 0.000025; a transform scale of 2 quarters
// that.
float Gfx2dDeviceGetTolerance() {
  Gfx2dContext& c = g_Context;
  if (!c.m_bToleranceValid) {
    UpdateInverse();
    const GfxV3d along{(c.m_afView[0] / c.m_afRaster[0]) * c.m_fFlatness * c.m_fLayerDepth, 0.0f, 0.0f};
    GfxV3d out;
    GfxV3dTransformVector(&out, &along, &c.m_CameraToDevice);
    c.m_fTolerance = out.x * out.x + out.y * out.y + out.z * out.z;
    c.m_bToleranceValid = true;
  }
  return c.m_fTolerance;
}

// Points at the context's own matrix, which later calls rewrite; copy it to keep it.
GfxMatrix* Gfx2dDeviceGetMatrix() {
  UpdateDevice();
  return &g_Context.m_Device;
}

const GfxMatrix* Gfx2dDeviceGetCameraMatrix() {
  UpdateDeviceToCamera();
  return &g_Context.m_DeviceToCamera;
}

bool Gfx2dDeviceIsParallel() {
  const GfxCamera* camera = g_Context.m_pCamera;
  return camera != nullptr && camera->m_i32Projection == kGfxCameraParallel;
}

// The larger of a pixel's two sides at distance 1, or 0 while no raster size has been set.
float Gfx2dDeviceGetPixelSize() {
  const Gfx2dContext& c = g_Context;
  const float x = c.m_afRaster[0] > 0.0f ? c.m_afView[0] / c.m_afRaster[0] : 0.0f;
  const float y = c.m_afRaster[1] > 0.0f ? c.m_afView[1] / c.m_afRaster[1] : 0.0f;
  return x > y ? x : y;
}

float Gfx2dDeviceGetLayerDepth() { return g_Context.m_fLayerDepth; }
const float* Gfx2dDeviceGetExtent() { return g_Context.m_afExtent; }

bool Gfx2dTransformPush() {
  Gfx2dContext& c = g_Context;
  if (!PushLevel()) return false;
  *c.m_apStack[c.m_i32Depth] = *c.m_apStack[c.m_i32Depth - 1];
  Invalidate();
  return true;
}

bool Gfx2dTransformPushConcat(const GfxMatrix* matrix) {
  Gfx2dContext& c = g_Context;
  if (matrix == nullptr) return Gfx2dTransformPush();
  Invalidate();
  if (!PushLevel()) return false;
  GfxMatrixMultiply(c.m_apStack[c.m_i32Depth], matrix, c.m_apStack[c.m_i32Depth - 1]);
  return true;
}

bool Gfx2dTransformPushSet(const GfxMatrix* matrix) {
  Gfx2dContext& c = g_Context;
  if (matrix == nullptr) return Gfx2dTransformPush();
  if (!PushLevel()) return false;
  *c.m_apStack[c.m_i32Depth] = *matrix;
  Invalidate();
  return true;
}

bool Gfx2dTransformPop() {
  Gfx2dContext& c = g_Context;
  // Level 0 is never popped, so the calls that edit the top still have a matrix to work on.
  if (c.m_i32Depth == 0) return false;
  --c.m_i32Depth;
  Invalidate();
  return true;
}

bool Gfx2dTransformIdentity() {
  Gfx2dSetIdentity(g_Context.m_apStack[g_Context.m_i32Depth]);
  Invalidate();
  return true;
}

bool Gfx2dTransformTranslate(float x, float y) {
  const GfxV3d t{x, y, 0.0f};
  // Pre-concatenation makes the newest step apply first: after a translate by (10, 0) and a scale
  // by 2, the point (1, 0) becomes (2, 0) and then (12, 0).
  GfxMatrixTranslate(g_Context.m_apStack[g_Context.m_i32Depth], &t, kGfxCombinePreConcat);
  Invalidate();
  return true;
}

bool Gfx2dTransformScale(float x, float y) {
  const GfxV3d s{x, y, 1.0f};
  GfxMatrixScale(g_Context.m_apStack[g_Context.m_i32Depth], &s, kGfxCombinePreConcat);
  Invalidate();
  return true;
}

bool Gfx2dTransformRotate(float degrees) {
  GfxMatrix* top = g_Context.m_apStack[g_Context.m_i32Depth];
  if (degrees == 0.0f && (top->type & kGfxMatrixIdentity) == 0) {
    // Most objects are not turned: the product with the exact identity
    // (cos 1, sin 0) leaves every row as it is and keeps only the rotation
    // bits of the type, without the sine, cosine and product per object.
    top->type &= kGfxMatrixOrthonormal;
    Invalidate();
    return true;
  }
  const GfxV3d axis{0.0f, 0.0f, 1.0f};
  GfxMatrixRotate(top, &axis, degrees, kGfxCombinePreConcat);
  Invalidate();
  return true;
}

// This is the live top level, not a copy. Writing through it does not mark the cached matrices as
// out of date, as the transform calls do.
GfxMatrix* Gfx2dTransformGet() { return g_Context.m_apStack[g_Context.m_i32Depth]; }
std::int32_t Gfx2dTransformGetDepth() { return g_Context.m_i32Depth; }
std::uint16_t* Gfx2dGetStripIndices() { return g_Context.m_au16StripIndices; }
