#pragma once
// Cameras in a world. Adding a camera wraps its begin-update, end-update and
// frame-sync callbacks: begin update makes the camera's world the current
// world and advances the render-frame counter, end update clears the current
// world, and every frame sync rebuilds the list of sectors the camera sees.
// Removing the camera restores its callbacks; a destroyed camera or world
// takes the camera out. Rendering thread only.

#include <cstdint>

struct GfxCamera;
struct GfxWorld;
struct GfxWorldSector;

// Registers the world-object module's camera extension (called by
// GfxWorldObjectPluginAttach); a copy of a camera in a world joins it. 1/0.
std::int32_t GfxWorldCameraAttach();
// Marks the camera's frame dirty. A camera in another world moves. Null
// before the camera extension is registered.
GfxWorld* GfxWorldAddCamera(GfxWorld* world, GfxCamera* camera);
// Null when the camera was in no world (nothing changes).
GfxWorld* GfxWorldRemoveCamera(GfxWorld* world, GfxCamera* camera);
// Takes every camera out of the world (a destroyed world leaves none in it).
void GfxWorldRemoveAllCameras(GfxWorld* world);
GfxWorld* GfxCameraGetWorld(const GfxCamera* camera);
std::int32_t GfxCameraGetNumVisibleSectors(const GfxCamera* camera);
// Null for an index outside the visible list.
GfxWorldSector* GfxCameraGetVisibleSector(const GfxCamera* camera, std::int32_t index);
