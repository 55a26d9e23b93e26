/*
 * Hooks cameras into a world through a record kept inside the camera at a registered plugin
 * offset. Joining a world saves the camera's three callbacks in that record and puts wrappers in
 * their place; leaving puts the saved ones back. The sync wrapper walks the world's sector tree
 * and refills the camera's visible list, which the accessors at the end read. The update wrappers
 * set or clear the engine's current world, then pass on to the saved callbacks. The extension must
 * be registered before a camera can join.
 */
#include <cstddef>

#include "gfx/core/camera.h"
#include "gfx/core/device.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/frame.h"
#include "gfx/core/memory.h"
#include "gfx/world/material.h"
#include "gfx/world/sector.h"
#include "gfx/world/world.h"
#include "gfx/world/world_camera.h"

namespace {

// The world-object module's extension of every camera: the world, the
// callbacks its own were replaced with while it is in one, and the sectors it
// saw at its last frame sync. Cameras in a world are also in one list, so
// that a destroyed world can take out those left in it.
struct WorldCameraRecord {
  GfxLink m_InList;  // linked to itself while in no world
  GfxCamera* m_pCamera;
  GfxWorld* m_pWorld;
  GfxCameraUpdateFunction m_pfnSavedBeginUpdate;
  GfxCameraUpdateFunction m_pfnSavedEndUpdate;
  GfxFrameObjectSyncCallback m_pfnSavedSync;
  // Owned by the record and freed with the camera; the sectors it points to belong to the world.
  // Only the first m_i32NumVisible entries count, and the array is kept when that number drops to
  // zero.
  GfxWorldSector** m_ppVisible;
  std::int32_t m_i32Capacity;
  std::int32_t m_i32NumVisible;
};

constexpr std::uint32_t kWorldCameraVisibleHint = 0x1030507;
constexpr std::int32_t kWorldCameraGrowth = 50;

GfxLink g_WorldCameras{&g_WorldCameras, &g_WorldCameras};
std::int32_t g_i32WorldCameraOffset = -1;

WorldCameraRecord* WorldCameraFind(const GfxCamera* camera) {
  // The offset stays negative until registration succeeds, and the null answered here is what lets
  // joining and the queries answer null or zero before then.
  if (g_i32WorldCameraOffset < 0) return nullptr;
  return reinterpret_cast<WorldCameraRecord*>(
      reinterpret_cast<std::byte*>(const_cast<GfxCamera*>(camera)) + g_i32WorldCameraOffset);
}

bool WorldCameraInWorld(const WorldCameraRecord* record) { return record != nullptr && record->m_pWorld != nullptr; }

void* WorldCameraConstruct(void* object, std::int32_t /*offset*/, std::int32_t /*size*/) {
  WorldCameraRecord* record = WorldCameraFind(static_cast<GfxCamera*>(object));
  GfxLinkInitHead(&record->m_InList);
  record->m_pCamera = static_cast<GfxCamera*>(object);
  record->m_pWorld = nullptr;
  record->m_pfnSavedBeginUpdate = nullptr;
  record->m_pfnSavedEndUpdate = nullptr;
  record->m_pfnSavedSync = nullptr;
  record->m_ppVisible = nullptr;
  record->m_i32Capacity = 0;
  record->m_i32NumVisible = 0;
  return object;
}

void* WorldCameraDestruct(void* object, std::int32_t /*offset*/, std::int32_t /*size*/) {
  auto* camera = static_cast<GfxCamera*>(object);
  WorldCameraRecord* record = WorldCameraFind(camera);
  // Leaving comes first: the record lives inside the camera, so a link left in g_WorldCameras
  // would point into memory that goes away with it.
  if (WorldCameraInWorld(record)) GfxWorldRemoveCamera(record->m_pWorld, camera);
  GfxFree(record->m_ppVisible);
  record->m_ppVisible = nullptr;
  return object;
}

// A copy of a camera in a world joins that world (its visible list starts
// empty: the constructor made it so).
void* WorldCameraCopy(void* destination, const void* source, std::int32_t /*offset*/, std::int32_t /*size*/) {
  const WorldCameraRecord* from = WorldCameraFind(static_cast<const GfxCamera*>(source));
  // Joining instead of copying the record gives the copy its own list link and sector array; a
  // shared array would be freed twice.
  if (WorldCameraInWorld(from)) GfxWorldAddCamera(from->m_pWorld, static_cast<GfxCamera*>(destination));
  return destination;
}

}  // namespace

std::int32_t GfxWorldCameraAttach() {
  g_i32WorldCameraOffset =
      GfxCameraRegisterPlugin(static_cast<std::int32_t>(sizeof(WorldCameraRecord)), kGfxWorldObjectPluginId,
                              WorldCameraConstruct, WorldCameraDestruct, WorldCameraCopy);
  return g_i32WorldCameraOffset >= 0 ? 1 : 0;
}

namespace {

GfxCamera* WorldCameraBeginUpdate(GfxCamera* camera) {
  WorldCameraRecord* record = WorldCameraFind(camera);
  g_pGfxEngineGlobals->m_pCurrentWorld = record->m_pWorld;
  GfxEngineAdvanceRenderFrame();
  return record->m_pfnSavedBeginUpdate(camera);
}

GfxCamera* WorldCameraEndUpdate(GfxCamera* camera) {
  WorldCameraRecord* record = WorldCameraFind(camera);
  g_pGfxEngineGlobals->m_pCurrentWorld = nullptr;
  return record->m_pfnSavedEndUpdate(camera);
}

// The leaf is outside when, for one plane, even its corner least along the
// plane's normal lies on the outer side.
bool WorldCameraLeafVisible(const GfxCamera* camera, const GfxWorldSector* sector) {
  const GfxBBox& box = sector->m_BoundingBox;
  for (const GfxFrustumPlane& plane : camera->m_aFrustumPlanes) {
    // Example: with normal (1, 0, 0), distance 10 and a box from x = 12 to 20, a nonzero sign
    // picks 12, and 12 - 10 = 2 is above zero, so the whole box is outside. A corner exactly on
    // the plane gives 0 and keeps the leaf.
    const float x = plane.m_au8Sign[0] != 0 ? box.m_Inf.x : box.m_Sup.x;
    const float y = plane.m_au8Sign[1] != 0 ? box.m_Inf.y : box.m_Sup.y;
    const float z = plane.m_au8Sign[2] != 0 ? box.m_Inf.z : box.m_Sup.z;
    const float distance = plane.m_Normal.x * x + plane.m_Normal.y * y + plane.m_Normal.z * z - plane.m_fDistance;
    if (distance > 0.0f) return false;
  }
  return true;
}

bool WorldCameraAppend(WorldCameraRecord* record, GfxWorldSector* sector) {
  if (record->m_i32NumVisible == record->m_i32Capacity) {
    const std::int32_t capacity = record->m_i32Capacity + kWorldCameraGrowth;
    auto* grown = static_cast<GfxWorldSector**>(GfxRealloc(
        record->m_ppVisible, static_cast<std::size_t>(capacity) * sizeof(GfxWorldSector*), kWorldCameraVisibleHint));
    // The result stays in a local until it is known to be good, so on failure the record keeps its
    // old array and the sectors already listed.
    if (grown == nullptr) {
      GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
      return false;
    }
    record->m_ppVisible = grown;
    record->m_i32Capacity = capacity;
  }
  record->m_ppVisible[record->m_i32NumVisible++] = sector;
  return true;
}

// Visits the tree under the node, appending the visible leaves; false once
// the list cannot grow.
bool WorldCameraWalk(WorldCameraRecord* record, const GfxCamera* camera, const GfxV3d& position,
                     GfxWorldSector* node) {
  if (node->m_i32Kind == kGfxSectorLeaf) {
    // A leaf out of view counts as success; only a failed append answers false, and that ends the
    // whole walk through the && below.
    return !WorldCameraLeafVisible(camera, node) || WorldCameraAppend(record, node);
  }
  const auto* plane = reinterpret_cast<const GfxWorldPlaneSector*>(node);
  const GfxBBox& box = camera->m_FrustumBoundBox;
  // A side is entered when the frustum's bounding box reaches past its extent. This is a coarse
  // cut; the leaf test against the planes decides in the end.
  const bool left = GfxWorldPlaneAxisValue(plane, box.m_Inf) < plane->m_fLeftExtent;
  const bool right = GfxWorldPlaneAxisValue(plane, box.m_Sup) > plane->m_fRightExtent;
  if (left && right) {
    // A camera exactly on the plane value counts as on the left side.
    const GfxBBoxPoint at{position.x, position.y, position.z};
    const bool cameraLeft = GfxWorldPlaneAxisValue(plane, at) <= plane->m_fValue;
    // Picks the near side first unless the order is back to front. With the camera on the left and
    // front to back, true differs from false, so left comes first; with back to front both are
    // true and right comes first.
    const bool farFirst = record->m_pWorld->m_i32RenderOrder == kGfxWorldBackToFront;
    GfxWorldSector* first = cameraLeft == farFirst ? plane->m_pRight : plane->m_pLeft;
    GfxWorldSector* second = first == plane->m_pRight ? plane->m_pLeft : plane->m_pRight;
    return WorldCameraWalk(record, camera, position, first) && WorldCameraWalk(record, camera, position, second);
  }
  return WorldCameraWalk(record, camera, position, left ? plane->m_pLeft : plane->m_pRight);
}

GfxFrameObject* WorldCameraSync(GfxFrameObject* object) {
  auto* camera = reinterpret_cast<GfxCamera*>(object);
  WorldCameraRecord* record = WorldCameraFind(camera);
  // The saved sync runs first, since the walk reads the frustum planes and box it may change; a
  // null from it leaves the previous visible list as it was.
  if (record->m_pfnSavedSync != nullptr && record->m_pfnSavedSync(object) == nullptr) return nullptr;
  record->m_i32NumVisible = 0;
  GfxV3d position{0.0f, 0.0f, 0.0f};
  if (GfxFrame* frame = GfxCameraGetFrame(camera)) position = GfxFrameGetWorldMatrix(frame)->pos;
  WorldCameraWalk(record, camera, position, record->m_pWorld->m_pRootSector);
  GfxEngineStandardCall(kGfxStdHintRenderOrder, nullptr, nullptr,
                        record->m_pWorld->m_i32RenderOrder == kGfxWorldFrontToBack ? 1 : 0);
  return object;
}

}  // namespace

GfxWorld* GfxWorldAddCamera(GfxWorld* world, GfxCamera* camera) {
  WorldCameraRecord* record = WorldCameraFind(camera);
  if (record == nullptr) return nullptr;
  // Wraps only on entry from no world. A camera moving between worlds already has the wrappers
  // installed, and saving those as its own callbacks would make them call themselves without end.
  if (!WorldCameraInWorld(record)) {
    record->m_pfnSavedBeginUpdate = camera->m_pfnBeginUpdate;
    record->m_pfnSavedEndUpdate = camera->m_pfnEndUpdate;
    record->m_pfnSavedSync = camera->m_Object.m_pfnSync;
    camera->m_pfnBeginUpdate = WorldCameraBeginUpdate;
    camera->m_pfnEndUpdate = WorldCameraEndUpdate;
    camera->m_Object.m_pfnSync = WorldCameraSync;
    GfxLinkInsertBack(&g_WorldCameras, &record->m_InList);
  }
  record->m_pWorld = world;
  // Sectors still listed belong to the previous world, so the list reads as empty until a frame
  // sync rebuilds it.
  record->m_i32NumVisible = 0;
  if (GfxCameraGetFrame(camera) != nullptr) GfxFrameMarkDirty(GfxCameraGetFrame(camera));
  return world;
}

GfxWorld* GfxWorldRemoveCamera(GfxWorld* world, GfxCamera* camera) {
  WorldCameraRecord* record = WorldCameraFind(camera);
  if (!WorldCameraInWorld(record)) return nullptr;
  camera->m_pfnBeginUpdate = record->m_pfnSavedBeginUpdate;
  camera->m_pfnEndUpdate = record->m_pfnSavedEndUpdate;
  camera->m_Object.m_pfnSync = record->m_pfnSavedSync;
  GfxLinkRemove(&record->m_InList);
  GfxLinkInitHead(&record->m_InList);
  record->m_pWorld = nullptr;
  record->m_i32NumVisible = 0;
  return world;
}

void GfxWorldRemoveAllCameras(GfxWorld* world) {
  for (GfxLink* link = g_WorldCameras.m_pNext; link != &g_WorldCameras;) {
    auto* record = reinterpret_cast<WorldCameraRecord*>(reinterpret_cast<char*>(link) -
                                                        offsetof(WorldCameraRecord, m_InList));
    // Steps on before the removal, which links the record to itself; following it afterwards would
    // never reach the list head.
    link = link->m_pNext;
    if (record->m_pWorld == world) GfxWorldRemoveCamera(world, record->m_pCamera);
  }
}

GfxWorld* GfxCameraGetWorld(const GfxCamera* camera) {
  const WorldCameraRecord* record = WorldCameraFind(camera);
  return record != nullptr ? record->m_pWorld : nullptr;
}

std::int32_t GfxCameraGetNumVisibleSectors(const GfxCamera* camera) {
  const WorldCameraRecord* record = WorldCameraFind(camera);
  return record != nullptr ? record->m_i32NumVisible : 0;
}

GfxWorldSector* GfxCameraGetVisibleSector(const GfxCamera* camera, std::int32_t index) {
  const WorldCameraRecord* record = WorldCameraFind(camera);
  // Slots past the count may hold sectors from an earlier sync, so the count is the bound, not the
  // capacity.
  if (record == nullptr || index < 0 || index >= record->m_i32NumVisible) return nullptr;
  return record->m_ppVisible[index];
}
