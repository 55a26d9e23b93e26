#pragma once
// Cameras: the viewpoints the engine renders through.
//
// A camera hangs on a frame (its position and orientation), renders into a
// frame-buffer raster and a z-buffer raster it does not own, and projects
// perspective or parallel through a view window (half extents at distance 1),
// a view offset and near and far clip distances. When its frame has been
// synchronised it derives its view matrix (world point -> normalised screen
// space), six outward frustum planes, the eight frustum corners and their box.
// Setters only mark the frame dirty: the derived data follow at the next
// synchronisation of the frame through the dirty list (camera begin update),
// and not at all while the camera has no frame.
//
// Rendering is bracketed by GfxCameraBeginUpdate and GfxCameraEndUpdate, which
// run the camera's own begin and end functions (the defaults go through the
// device's standard functions 1 and 10). Main thread only.

#include <cstdint>

#include "gfx/core/bbox.h"
#include "gfx/core/frame_object.h"
#include "gfx/core/math_types.h"
#include "gfx/core/plugin_registry.h"

struct GfxCamera;
struct GfxRaster;

enum GfxCameraProjection : std::int32_t {
  kGfxCameraPerspective = 1,
  kGfxCameraParallel = 2,
};

// Clear-mode bits of GfxCameraClear.
inline constexpr std::int32_t kGfxCameraClearImage = 0x1;
inline constexpr std::int32_t kGfxCameraClearZ = 0x2;
inline constexpr std::int32_t kGfxCameraClearStencil = 0x4;

// Frustum plane order.
enum GfxFrustumPlaneIndex : std::int32_t {
  kGfxFrustumFar = 0,
  kGfxFrustumNear = 1,
  kGfxFrustumLeft = 2,    // the side toward -right, through corners 1 and 2
  kGfxFrustumTop = 3,     // toward +up, corners 0 and 1
  kGfxFrustumRight = 4,   // toward +right, corners 3 and 0
  kGfxFrustumBottom = 5,  // toward -up, corners 2 and 3
};

// Points P inside the plane give normal . P - distance <= 0. A sign flag is 1
// when the matching normal component is not negative, so that a box test can
// pick the box corner farthest along the normal without computing all eight.
struct GfxFrustumPlane {
  GfxV3d m_Normal;
  float m_fDistance;
  std::uint8_t m_au8Sign[3];
};

struct GfxSphere {
  GfxV3d m_Center;
  float m_fRadius;
};

using GfxCameraUpdateFunction = GfxCamera* (*)(GfxCamera* camera);

struct GfxCamera {
  GfxFrameObject m_Object;  // type 4; the frame the camera hangs on, its link there, its sync callback
  std::int32_t m_i32Projection;  // GfxCameraProjection
  GfxCameraUpdateFunction m_pfnBeginUpdate;
  GfxCameraUpdateFunction m_pfnEndUpdate;
  GfxMatrix m_ViewMatrix;
  GfxRaster* m_pFrameBuffer;  // not owned
  GfxRaster* m_pZBuffer;      // not owned
  GfxV2d m_ViewWindow;        // half width and half height of the view at distance 1
  GfxV2d m_RecipViewWindow;
  GfxV2d m_ViewOffset;
  float m_fNearPlane;
  float m_fFarPlane;
  float m_fFogPlane;  // stored and streamed; the device's fog set-up may read it
  float m_fZScale;    // the device maps depth with scale and shift
  float m_fZShift;
  GfxFrustumPlane m_aFrustumPlanes[6];
  GfxBBox m_FrustumBoundBox;
  // World space: near corners 0-3, then far corners 0-3. Corner 0 lies toward
  // +right and +up, 1 toward -right and +up, 2 toward -right and -up, 3
  // toward +right and -up.
  GfxV3d m_aFrustumCorners[8];
};

inline GfxFrame* GfxCameraGetFrame(const GfxCamera* camera) { return GfxObjectGetFrame(&camera->m_Object); }
inline GfxCamera* GfxCameraSetFrame(GfxCamera* camera, GfxFrame* frame) {
  GfxObjectSetFrame(camera, frame);
  return camera;
}

// Null when the module is closed or no record is left.
GfxCamera* GfxCameraCreate();
std::int32_t GfxCameraDestroy(GfxCamera* camera);  // 1

// Projection 1 or 2; anything else records 0x80000003 and answers null,
// leaving the camera unchanged.
GfxCamera* GfxCameraSetProjection(GfxCamera* camera, std::int32_t projection);
GfxCamera* GfxCameraSetViewWindow(GfxCamera* camera, const GfxV2d* viewWindow);
GfxCamera* GfxCameraSetViewOffset(GfxCamera* camera, const GfxV2d* viewOffset);
GfxCamera* GfxCameraSetNearClip(GfxCamera* camera, float nearClip);
GfxCamera* GfxCameraSetFarClip(GfxCamera* camera, float farClip);

// Run the camera's begin and end functions; null when the device refused.
GfxCamera* GfxCameraBeginUpdate(GfxCamera* camera);
GfxCamera* GfxCameraEndUpdate(GfxCamera* camera);
// rgba: four bytes red, green, blue, alpha; clearMode: kGfxCameraClear* bits.
GfxCamera* GfxCameraClear(GfxCamera* camera, const std::uint8_t* rgba, std::int32_t clearMode);
// Presents the camera's frame-buffer raster.
GfxCamera* GfxCameraShowRaster(GfxCamera* camera, void* deviceParameter, std::int32_t flags);

// 0 outside, 1 crossing the frustum's border, 2 inside.
std::int32_t GfxCameraFrustumTestSphere(const GfxCamera* camera, const GfxSphere* sphere);

// The default begin and end functions, and the frame-sync callback that
// recomputes the view matrix, the frustum and its box from the frame's world
// matrix (the frame module calls it with the matrix up to date).
GfxCamera* GfxCameraDefaultBeginUpdate(GfxCamera* camera);
GfxCamera* GfxCameraDefaultEndUpdate(GfxCamera* camera);
GfxFrameObject* GfxCameraSyncCallback(GfxFrameObject* object);

// Camera registry. Plugins register before the engine opens.
std::int32_t GfxCameraRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor constructor,
                                     GfxPluginDestructor destructor, GfxPluginCopy copy);
std::int32_t GfxCameraGetPluginOffset(std::int32_t pluginId);
const GfxPluginRegistry* GfxCameraGetRegistry();
