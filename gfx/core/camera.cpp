/*
 * Turns a camera's settings and its frame's world matrix into a view matrix, frustum corners,
 * planes and a bounding box. The setters store a value and mark the frame dirty;
 * GfxCameraSyncCallback, installed in each new camera, later rebuilds everything that depends on
 * the frame. The depth mapping needs only the clip planes, projection and device range, so it is
 * updated at once. Cameras come from a free list held in the engine's module data, so the module
 * has to be open before one is created and stay open until the last is destroyed.
 */
#include "gfx/core/camera.h"

#include <cstring>
#include <mutex>

#include "gfx/core/detail/frame_internal.h"
#include "gfx/core/device.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/frame.h"
#include "gfx/core/free_list.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/object_lock.h"
#include "gfx/core/raster.h"
#include "gfx/core/vector.h"

namespace {

struct CameraModule {
  GfxFreeList* m_pCameras;
};

constexpr std::uint32_t kHintCameraList = 0x40005;
constexpr std::uint32_t kHintCamera = 0x30005;
constexpr std::int32_t kCamerasPerBlock = 4;
constexpr std::int32_t kCameraAlignment = 4;

constexpr float kDefaultNearPlane = 0.05f;
constexpr float kDefaultFarPlane = 10.0f;
constexpr float kDefaultFogPlane = 5.0f;

GfxPluginRegistry g_cameraRegistry = GfxPluginRegistryMake(sizeof(GfxCamera));
// Stays -1 until SetCameraModuleOffset runs; TheCameraModule must not be used before that.
std::int32_t g_i32CameraModuleOffset = -1;
// Raised only by a successful open; GfxCameraCreate refuses to work while it is 0.
std::int32_t g_i32CameraOpenCount = 0;

CameraModule* TheCameraModule() { return GfxEngineModuleData<CameraModule>(g_i32CameraModuleOffset); }

inline GfxV3d Add(const GfxV3d& a, const GfxV3d& b) { return GfxV3d{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline GfxV3d Sub(const GfxV3d& a, const GfxV3d& b) { return GfxV3d{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline GfxV3d Scale(const GfxV3d& v, float k) { return GfxV3d{v.x * k, v.y * k, v.z * k}; }
inline GfxV3d Negate(const GfxV3d& v) { return GfxV3d{-v.x, -v.y, -v.z}; }
GfxCamera* AsCamera(GfxFrameObject* object) { return reinterpret_cast<GfxCamera*>(object); }

// A camera without a frame has nothing to mark, and the setter then just stores its value.
void MarkFrameDirty(GfxCamera* camera) {
  if (GfxFrame* frame = GfxCameraGetFrame(camera)) GfxFrameMarkDirty(frame);
}

// Near clip maps to the device's near depth + e and far clip to its far
// depth - e, e being a ten-thousandth of the range; perspective cameras map
// the reciprocal of the distance.
void UpdateDepthMapping(GfxCamera* camera) {
  const GfxDevice& device = GfxEngineGetGlobals()->m_Device;
  const float zNear = device.m_fZBufferNear;
  const float zFar = device.m_fZBufferFar;
  const float epsilon = (zFar - zNear) * 0.0001f;
  float a = camera->m_fNearPlane;
  float b = camera->m_fFarPlane;
  if (camera->m_i32Projection != kGfxCameraParallel) {
    a = 1.0f / camera->m_fNearPlane;
    b = 1.0f / camera->m_fFarPlane;
  }
  // Solves scale * a + shift = near depth + e and scale * b + shift = far depth - e. With a device
  // range of 0 to 1 and perspective clips 0.05 and 10, a is 20 and b is 0.1, so the scale is about
  // -0.05024 and the shift about 1.00492. The two clip distances must differ, and for perspective
  // neither may be 0.
  camera->m_fZScale = ((zFar - epsilon) - (zNear + epsilon)) / (b - a);
  camera->m_fZShift = ((zNear + epsilon) + (zFar - epsilon) - camera->m_fZScale * (a + b)) / 2.0f;
}

// Builds the matrix that takes a world point to window x and y in 0..1 plus its depth along at;
// perspective x and y still have to be divided by that depth. With window 1 and no offset, a point
// one unit ahead and 1 along right gets x = -0.5 + 0.5 = 0, and one at -1 along right gets 1.
void UpdateViewMatrix(GfxCamera* camera, const GfxMatrix& world) {
  const GfxV3d& right = world.right;
  const GfxV3d& up = world.up;
  const GfxV3d& at = world.at;
  const GfxV3d& position = world.pos;
  const float e = -0.5f * camera->m_RecipViewWindow.x;
  const float u = -0.5f * camera->m_RecipViewWindow.y;
  const float ox = camera->m_ViewOffset.x;
  const float oy = camera->m_ViewOffset.y;
  float fx = -e * ox;
  float fy = u * oy;
  // The window centre 0.5 goes into the depth term for perspective, where the later division
  // brings it back to 0.5. Parallel views are not divided and keep it in the translation.
  if (camera->m_i32Projection != kGfxCameraParallel) {
    fx = 0.5f - e * ox;
    fy = 0.5f + u * oy;
  }
  const GfxV3d x = Add(Scale(right, e), Scale(at, fx));
  const GfxV3d y = Add(Scale(up, u), Scale(at, fy));
  GfxMatrix& view = camera->m_ViewMatrix;
  // The rows x, y and at are stored as columns, because a point is transformed as px * right + py
  // * up + pz * at + pos.
  view.right = GfxV3d{x.x, y.x, at.x};
  view.up = GfxV3d{x.y, y.y, at.y};
  view.at = GfxV3d{x.z, y.z, at.z};
  // Adding 0.5 - fx cancels the offset at distance 1 in both projections, which matches the shear
  // of the frustum corners.
  view.pos = GfxV3d{0.5f - fx - GfxV3dDot(x, position), 0.5f - fy - GfxV3dDot(y, position), -GfxV3dDot(at, position)};
  GfxMatrixUpdateFlags(&view, nullptr);
}

// A point p lies on the plane when dot(normal, p) equals m_fDistance. Normals point out of the
// frustum, so a larger value means outside.
void SetPlane(GfxFrustumPlane* plane, const GfxV3d& normal, const GfxV3d& through) {
  plane->m_Normal = normal;
  plane->m_fDistance = GfxV3dDot(normal, through);
}

// The order of a and b sets the direction of the normal; swapping them would turn the plane inside
// out. Unit length is needed because the sphere test compares the distance with a radius.
void SetSidePlane(GfxFrustumPlane* plane, const GfxV3d& a, const GfxV3d& b, const GfxV3d& through) {
  const GfxV3d n = GfxV3dCross(a, b);
  SetPlane(plane, Scale(n, GfxInvSqrt(GfxV3dDot(n, n))), through);
}

// Far, near and the sides toward -right and +up, from the corners. The two
// remaining sides differ between the projections.
void SetCommonPlanes(GfxCamera* camera, const GfxV3d& at) {
  const GfxV3d* c = camera->m_aFrustumCorners;
  const GfxV3d& near0 = c[0];
  const GfxV3d& near1 = c[1];
  const GfxV3d& far0 = c[4];
  const GfxV3d& far1 = c[5];
  const GfxV3d& far2 = c[6];
  GfxFrustumPlane* planes = camera->m_aFrustumPlanes;
  SetPlane(&planes[kGfxFrustumFar], at, far0);
  SetPlane(&planes[kGfxFrustumNear], Negate(at), near0);
  SetSidePlane(&planes[kGfxFrustumLeft], Sub(near1, far1), Sub(far2, far1), near1);
  SetSidePlane(&planes[kGfxFrustumTop], Sub(far0, far1), Sub(near1, far1), near1);
}

void BuildPerspectiveFrustum(GfxCamera* camera, const GfxMatrix& world) {
  const GfxV3d& right = world.right;
  const GfxV3d& up = world.up;
  const GfxV3d& at = world.at;
  const GfxV3d& position = world.pos;
  const float vx = camera->m_ViewWindow.x;
  const float vy = camera->m_ViewWindow.y;
  const GfxV3d sideX = Scale(right, vx);
  const GfxV3d sideY = Scale(up, vy);
  // Corners run +right +up, -right +up, -right -up, +right -up, first near (0 to 3) and then far
  // (4 to 7). SetCommonPlanes picks corners by number, so BuildParallelFrustum follows the same
  // order.
  const GfxV3d directions[4] = {
      Add(Add(at, sideX), sideY),
      Add(Sub(at, sideX), sideY),
      Sub(Sub(at, sideX), sideY),
      Sub(Add(at, sideX), sideY),
  };
  // The offset shears the frustum about distance 1.
  const GfxV3d offset = Sub(Scale(up, camera->m_ViewOffset.y), Scale(right, camera->m_ViewOffset.x));
  // The apex moves by the offset and each direction loses it again, so at distance 1 the corners
  // are where they would be without an offset.
  const GfxV3d apex = Add(position, offset);
  for (int k = 0; k < 4; ++k) {
    // The directions are not normalised: their part along at is 1, so scaling by a clip distance
    // gives a corner at exactly that depth.
    const GfxV3d d = Sub(directions[k], offset);
    camera->m_aFrustumCorners[k] = Add(apex, Scale(d, camera->m_fNearPlane));
    camera->m_aFrustumCorners[k + 4] = Add(apex, Scale(d, camera->m_fFarPlane));
  }
  SetCommonPlanes(camera, at);
  const GfxV3d* c = camera->m_aFrustumCorners;
  const GfxV3d& near3 = c[3];
  const GfxV3d& far0 = c[4];
  const GfxV3d& far2 = c[6];
  const GfxV3d& far3 = c[7];
  GfxFrustumPlane* planes = camera->m_aFrustumPlanes;
  // Perspective sides are not parallel to their opposites, so right and bottom need their own
  // edges.
  SetSidePlane(&planes[kGfxFrustumRight], Sub(near3, far3), Sub(far0, far3), near3);
  SetSidePlane(&planes[kGfxFrustumBottom], Sub(far2, far3), Sub(near3, far3), near3);
}

void BuildParallelFrustum(GfxCamera* camera, const GfxMatrix& world) {
  const float vx = camera->m_ViewWindow.x;
  const float vy = camera->m_ViewWindow.y;
  const float ox = camera->m_ViewOffset.x;
  const float oy = camera->m_ViewOffset.y;
  static constexpr float kSignX[4] = {1.0f, -1.0f, -1.0f, 1.0f};
  static constexpr float kSignY[4] = {1.0f, 1.0f, -1.0f, -1.0f};
  const float depths[2] = {camera->m_fNearPlane, camera->m_fFarPlane};
  GfxV3d* corners = camera->m_aFrustumCorners;
  for (int plane = 0; plane < 2; ++plane) {
    const float z = depths[plane];
    // Corners are first laid out in camera space, with z as the depth. The offset fades to nothing
    // at z = 1: with window 1, offset x 0.5 and z = 3, corner 0 gets x = 1 - 0.5 * (1 - 3) = 2.
    for (int k = 0; k < 4; ++k)
      corners[plane * 4 + k] = GfxV3d{kSignX[k] * vx - ox * (1.0f - z), kSignY[k] * vy + oy * (1.0f - z), z};
  }
  // Moves the corners to world space in place; this has to come before the planes, which are built
  // from world-space corners.
  GfxV3dTransformPoints(corners, corners, 8, &world);
  SetCommonPlanes(camera, world.at);
  GfxFrustumPlane* planes = camera->m_aFrustumPlanes;
  const GfxV3d& near3 = corners[3];
  // Opposite sides are parallel here, so the left and top normals are reused negated and only the
  // distance is new. SetCommonPlanes must have run first.
  SetPlane(&planes[kGfxFrustumRight], Negate(planes[kGfxFrustumLeft].m_Normal), near3);
  SetPlane(&planes[kGfxFrustumBottom], Negate(planes[kGfxFrustumTop].m_Normal), near3);
}

// Notes for each axis whether the normal points to the positive side, with 0 counted as positive.
// It reads the finished normals, so it follows the frustum builders.
void SetSignFlags(GfxCamera* camera) {
  for (GfxFrustumPlane& plane : camera->m_aFrustumPlanes) {
    plane.m_au8Sign[0] = plane.m_Normal.x >= 0.0f ? 1 : 0;
    plane.m_au8Sign[1] = plane.m_Normal.y >= 0.0f ? 1 : 0;
    plane.m_au8Sign[2] = plane.m_Normal.z >= 0.0f ? 1 : 0;
  }
}

// The corners are in world space, so the box is too.
void UpdateFrustumBox(GfxCamera* camera) {
  GfxBBoxPoint points[8];
  for (int i = 0; i < 8; ++i) {
    const GfxV3d& c = camera->m_aFrustumCorners[i];
    points[i] = GfxBBoxPoint{c.x, c.y, c.z};
  }
  GfxBBoxCalculate(&camera->m_FrustumBoundBox, points, 8);
}

}  // namespace

namespace gfx::detail {

std::int32_t CameraModuleDataSize() { return static_cast<std::int32_t>(sizeof(CameraModule)); }
void SetCameraModuleOffset(std::int32_t offset) { g_i32CameraModuleOffset = offset; }

void* CameraModuleOpen(void* object, std::int32_t offset, std::int32_t) {
  auto* module = GfxPluginData<CameraModule>(object, offset);
  // The block size is taken from the registry at this moment, plugin data included.
  module->m_pCameras = GfxFreeListCreatePreallocated(g_cameraRegistry.m_i32SizeOfStruct, kCamerasPerBlock,
                                                     kCameraAlignment, 1, nullptr, kHintCameraList);
  if (module->m_pCameras == nullptr) return nullptr;
  ++g_i32CameraOpenCount;
  return object;
}

void* CameraModuleClose(void* object, std::int32_t offset, std::int32_t) {
  auto* module = GfxPluginData<CameraModule>(object, offset);
  // Cameras have to be destroyed before this, as GfxCameraDestroy gives their memory back to this
  // list.
  GfxFreeListDestroy(module->m_pCameras);
  module->m_pCameras = nullptr;
  --g_i32CameraOpenCount;
  return object;
}

}  // namespace gfx::detail

// Needs an up-to-date m_LTM in the frame. Without a frame the camera's derived data stays as it
// was.
GfxFrameObject* GfxCameraSyncCallback(GfxFrameObject* object) {
  GfxCamera* camera = AsCamera(object);
  const GfxFrame* frame = GfxCameraGetFrame(camera);
  if (frame == nullptr) return object;
  const GfxMatrix& world = frame->m_LTM;
  UpdateViewMatrix(camera, world);
  if (camera->m_i32Projection == kGfxCameraParallel)
    BuildParallelFrustum(camera, world);
  else
    BuildPerspectiveFrustum(camera, world);
  SetSignFlags(camera);
  UpdateFrustumBox(camera);
  return object;
}

GfxCamera* GfxCameraDefaultBeginUpdate(GfxCamera* camera) {
  GfxEngineGetGlobals()->m_pCurrentCamera = camera;
  // Brings frames marked by the setters up to date before the device starts, so that drawing uses
  // the current view matrix and frustum.
  GfxFrameSyncDirtyList();
  if (!GfxEngineStandardCall(kGfxStdCameraBeginUpdate, camera, nullptr, 0)) return nullptr;
  return camera;
}

GfxCamera* GfxCameraDefaultEndUpdate(GfxCamera* camera) {
  if (!GfxEngineStandardCall(kGfxStdCameraEndUpdate, camera, nullptr, 0)) return nullptr;
  GfxEngineGetGlobals()->m_pCurrentCamera = nullptr;
  return camera;
}

GfxCamera* GfxCameraCreate() {
  if (g_i32CameraOpenCount <= 0) return nullptr;
  GfxCamera* camera = nullptr;
  {
    const std::lock_guard<std::recursive_mutex> lock(GfxEngineObjectMutex());
    camera = static_cast<GfxCamera*>(GfxEngineFreeListAlloc(TheCameraModule()->m_pCameras, kHintCamera));
  }
  if (camera == nullptr) return nullptr;
  // Clears the base struct only; space that plugins added behind it is left to their constructors.
  std::memset(static_cast<void*>(camera), 0, sizeof(GfxCamera));
  camera->m_Object.m_Header.m_u8Type = kGfxObjectTypeCamera;
  GfxLinkInitHead(&camera->m_Object.m_InFrame);
  camera->m_Object.m_pfnSync = GfxCameraSyncCallback;
  camera->m_i32Projection = kGfxCameraPerspective;
  camera->m_pfnBeginUpdate = GfxCameraDefaultBeginUpdate;
  camera->m_pfnEndUpdate = GfxCameraDefaultEndUpdate;
  camera->m_ViewWindow = GfxV2d{1.0f, 1.0f};
  camera->m_RecipViewWindow = GfxV2d{1.0f, 1.0f};
  camera->m_ViewOffset = GfxV2d{0.0f, 0.0f};
  camera->m_fNearPlane = kDefaultNearPlane;
  camera->m_fFarPlane = kDefaultFarPlane;
  camera->m_fFogPlane = kDefaultFogPlane;
  // Must follow the projection and clip planes: on the zeroed struct the reciprocals would divide
  // by 0.
  UpdateDepthMapping(camera);
  camera->m_ViewMatrix.type = 0;
  // Runs last, so plugin constructors see a camera with its defaults in place.
  GfxRegistryInitObject(&g_cameraRegistry, camera);
  return camera;
}

std::int32_t GfxCameraDestroy(GfxCamera* camera) {
  // The reverse of creation: plugins are taken down while the camera is still whole, then it
  // leaves its frame so that no link to freed memory remains, and then the memory goes back under
  // the lock.
  GfxRegistryDeinitObject(&g_cameraRegistry, camera);
  if (GfxCameraGetFrame(camera) != nullptr) GfxObjectRemoveFromFrame(camera);
  const std::lock_guard<std::recursive_mutex> lock(GfxEngineObjectMutex());
  GfxEngineFreeListFree(TheCameraModule()->m_pCameras, camera);
  return 1;
}

GfxCamera* GfxCameraSetProjection(GfxCamera* camera, std::int32_t projection) {
  if (projection != kGfxCameraPerspective && projection != kGfxCameraParallel) {
    GfxErrorRecord(kGfxModuleCamera, GfxErrorCode(kGfxErrorInvalidEnum, "Invalid projection type specified"));
    return nullptr;
  }
  camera->m_i32Projection = projection;
  MarkFrameDirty(camera);
  // The mapping switches between distances and their reciprocals, so a new projection needs a new
  // scale and shift.
  UpdateDepthMapping(camera);
  return camera;
}

GfxCamera* GfxCameraSetViewWindow(GfxCamera* camera, const GfxV2d* viewWindow) {
  camera->m_ViewWindow = *viewWindow;
  // Both sizes must be non-zero. They are half extents: a width of 0.5 reaches 0.5 to either side
  // and has the reciprocal 2.
  camera->m_RecipViewWindow = GfxV2d{1.0f / viewWindow->x, 1.0f / viewWindow->y};
  MarkFrameDirty(camera);
  return camera;
}

// Depth does not depend on the offset, so the depth mapping is left alone.
GfxCamera* GfxCameraSetViewOffset(GfxCamera* camera, const GfxV2d* viewOffset) {
  camera->m_ViewOffset = *viewOffset;
  MarkFrameDirty(camera);
  return camera;
}

GfxCamera* GfxCameraSetNearClip(GfxCamera* camera, float nearClip) {
  camera->m_fNearPlane = nearClip;
  // The mapping is current on return, while the frustum planes wait for the next sync.
  UpdateDepthMapping(camera);
  MarkFrameDirty(camera);
  return camera;
}

GfxCamera* GfxCameraSetFarClip(GfxCamera* camera, float farClip) {
  camera->m_fFarPlane = farClip;
  UpdateDepthMapping(camera);
  MarkFrameDirty(camera);
  return camera;
}

// Goes through the camera's own function pointer, which GfxCameraCreate sets to the default
// version.
GfxCamera* GfxCameraBeginUpdate(GfxCamera* camera) { return camera->m_pfnBeginUpdate(camera); }
GfxCamera* GfxCameraEndUpdate(GfxCamera* camera) { return camera->m_pfnEndUpdate(camera); }

GfxCamera* GfxCameraClear(GfxCamera* camera, const std::uint8_t* rgba, std::int32_t clearMode) {
  void* colour = const_cast<std::uint8_t*>(rgba);
  return GfxEngineStandardCall(kGfxStdCameraClear, camera, colour, clearMode) ? camera : nullptr;
}

GfxCamera* GfxCameraShowRaster(GfxCamera* camera, void* deviceParameter, std::int32_t flags) {
  return GfxRasterShowRaster(camera->m_pFrameBuffer, deviceParameter, flags) != nullptr ? camera : nullptr;
}

// Returns 0 outside, 1 when the sphere may cross a plane, 2 fully inside. For radius 1, a signed
// distance of 2 gives 0 at once, -0.5 gives 1 and -3 leaves 2. A result of 1 does not end the
// loop, because a later plane can still reject the sphere.
std::int32_t GfxCameraFrustumTestSphere(const GfxCamera* camera, const GfxSphere* sphere) {
  std::int32_t result = 2;
  for (const GfxFrustumPlane& plane : camera->m_aFrustumPlanes) {
    const float distance = GfxV3dDot(plane.m_Normal, sphere->m_Center) - plane.m_fDistance;
    if (distance > sphere->m_fRadius) return 0;
    if (distance > -sphere->m_fRadius) result = 1;
  }
  return result;
}

// Has to be called before the camera module opens, since the free list fixes its block size then.
std::int32_t GfxCameraRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor constructor,
                                     GfxPluginDestructor destructor, GfxPluginCopy copy) {
  return GfxRegistryAddPlugin(&g_cameraRegistry, size, pluginId, constructor, destructor, copy);
}

std::int32_t GfxCameraGetPluginOffset(std::int32_t pluginId) {
  return GfxRegistryGetPluginOffset(&g_cameraRegistry, pluginId);
}

const GfxPluginRegistry* GfxCameraGetRegistry() { return &g_cameraRegistry; }
