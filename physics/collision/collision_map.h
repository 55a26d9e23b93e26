#pragma once
// CKCollisionMap: the collision service's debug map, drawn while the log
// enables category "collision" at debug. The service adds it to the renderer
// at play start and removes it at play stop; it queues itself in the overlay
// pass 22 and draws through 2D immediate mode: a top-down 192-pixel square at
// the lower left, 40 units across, centred on the game manager's tracked
// position (GetCurrentHeroNodePosition). Ground triangles are grey (lighter
// higher), walls red, other meshes blue, outline edges yellow, height-record
// edges orange, dynamic meshes where they are now; the last gather's edges
// magenta with the last sweep's contact normal, the physics bodies' shapes
// green, the tracked position a white dot. Over the meshes, the path-finding
// graph: node boxes white, walled and blocked cells dark red, passage exit
// boxes green when open and red when closed, the node under the tracked
// position outlined in cyan. Over all, the collision service's active
// volumes (both volumes of every active pair, the projectile spheres in use
// and the members of the projectile groups that collide) outlined in light
// blue, seen from above: spheres and cylinders as circles, boxes as their
// rectangles (an oriented box along its axes, a moving box with its motion, a
// moving sphere with its last displacement); a volume in a contact of the
// last frame filled in sky blue. Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "render/renderable.h"

class CKBoundingVolume;
class CKCollisionObject;
class CKSrvCollision;
class CKSrvPathFinding;
class CKPathFindingCpnt;
struct GfxIm2DVertex;

class CKCollisionMap : public CKRenderable {
  K_CLASS(CKCollisionMap, CKRenderable, kFamilyGraphics, 2002)
 public:
  static constexpr float kPixels = 192.0f;
  static constexpr float kUnitsAcross = 40.0f;
  static constexpr std::uint32_t kOverlayPass = 22;

  CKCollisionMap();
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
              float distanceSq) override;
  void Draw(CKClock* clock) override;

 private:
  // World (x, z) to the map's pixels; the map's top is +z.
  void ToScreen(const CKVector3& world, float* x, float* y) const;
  void DrawMesh(const CKCollisionObject* mesh, std::uint32_t colour, bool shadeByHeight);
  void DrawLine(const CKVector3& a, const CKVector3& b, std::uint32_t colour);
  void DrawPolygon(const float* xy, std::int32_t count, std::uint32_t colour);
  // The path-finding graph over the meshes (physics/navigation/navigation_map.cpp).
  void DrawPathGraph(const CKVector3& tracked);
  void DrawBoxOutline(const CKBox& box, std::uint32_t colour);
  // The service's active volumes, those in a contact of the last frame filled.
  void DrawVolumes(const CKSrvCollision& service);
  void DrawVolume(const CKBoundingVolume* volume, bool filled);
  // The shown path finder: a green square at its position, its waypoint and the rest of its path.
  void DrawFinder(const CKSrvPathFinding& service, const CKPathFindingCpnt& finder);

  CKVector3 m_vCentre{0.0f, 0.0f, 0.0f};
  float m_fLeft = 0.0f, m_fTop = 0.0f;  // the square's corner in pixels
};
