/*
 * Draws a top-down map of the collision world in the bottom left corner of the frame buffer,
 * centred on the current hero position. World x runs to the right and world z upwards, while
 * height shows only as the grey of the ground. Update queues the map for rendering, and Draw first
 * fixes the centre and the corner, which ToScreen and both clippers read. It then paints in
 * layers, so later shapes cover earlier ones. The contacts and volumes shown are those the
 * collision service holds at that moment.
 */
#include "physics/collision/collision_map.h"

#include <algorithm>
#include <cmath>

#include "core/game/game_manager.h"
#include "core/objects/yellow_pages.h"
#include "core/world/sector.h"
#include "gfx/core/camera.h"
#include "gfx/core/engine.h"
#include "gfx/core/im2d.h"
#include "gfx/core/raster.h"
#include "physics/bodies/px_outline.h"
#include "physics/collision/detail/query_walk.h"
#include "physics/collision/srv_collision.h"
#include "physics/collision/volume_tests.h"
#include "render/bounding_volume.h"
#include "render/overlay_states.h"
#include "render/render_pass.h"

namespace {

using collision_walk::AsGround;
using collision_walk::AsMesh;
using collision_walk::CurrentLevel;
using collision_walk::ForEachCluster;

// A8R8G8B8.
constexpr std::uint32_t kBackground = 0xFF101018u;
constexpr std::uint32_t kWallColour = 0xFFD03030u;
constexpr std::uint32_t kOtherColour = 0xFF3050D0u;
constexpr std::uint32_t kOutlineColour = 0xFFF0E020u;
constexpr std::uint32_t kHeightEdgeColour = 0xFFF08020u;
constexpr std::uint32_t kGatheredColour = 0xFFF020F0u;
constexpr std::uint32_t kTrackedColour = 0xFFFFFFFFu;
constexpr std::uint32_t kBodyColour = 0xFF30E060u;
constexpr std::uint32_t kVolumeColour = 0xFFA0E0FFu;
constexpr std::uint32_t kTouchingColour = 0xFF20B0F0u;
// Also the size of DrawVolume's corner array, of which boxes use four.
constexpr std::int32_t kCircleSegments = 16;
constexpr float kNormalLength = 2.0f;  // units
constexpr float kDotRadius = 3.0f;     // pixels
// Clipping a convex shape against one side adds at most one corner, so four corners against four
// sides give at most eight.
constexpr std::int32_t kMaxClipped = 8;

// Grey by height: 0 at -10 below the centre and darker, full at +10.
std::uint32_t GroundGrey(float height, float centreHeight) {
  const float t = std::clamp((height - centreHeight + 10.0f) / 20.0f, 0.0f, 1.0f);
  // The grey runs from 60 to 210. Ground level with the centre gives t = 0.5 and grey 135; ground
  // 5 units higher gives t = 0.75 and 172 after truncation.
  const auto level = static_cast<std::uint32_t>(60.0f + 150.0f * t);
  return 0xFF000000u | level << 16 | level << 8 | level;
}

GfxIm2DVertex Vertex(float x, float y, std::uint32_t colour) { return {x, y, 0.0f, 1.0f, colour, 0.0f, 0.0f}; }

CKVector3 ToWorld(const CKCollisionObject* mesh, const CKVector3& local) {
  const CKMatrix* matrix = mesh->GetMatrix();
  // Without a matrix the vertices are taken as world positions already.
  if (!matrix) return local;
  CKVector3 out;
  matrix->TransformPoints(&out, &local, 1);
  return out;
}

}  // namespace

CKCollisionMap::CKCollisionMap() { m_u32RenderFlags = kOverlayPass; }

// Every frame, wherever the camera is.
void CKCollisionMap::Update(CRenderPass** passes, CKClock*, GfxCamera*, std::uint32_t, float) {
  QueueInRenderPass(passes, this);
}

void CKCollisionMap::ToScreen(const CKVector3& world, float* x, float* y) const {
  // Pixels per world unit: a point kUnitsAcross / 4 to the right of the centre lands kPixels / 4
  // right of the middle. The z term is subtracted because screen y grows downwards.
  const float scale = kPixels / kUnitsAcross;
  *x = m_fLeft + kPixels * 0.5f + (world.x - m_vCentre.x) * scale;
  *y = m_fTop + kPixels * 0.5f - (world.z - m_vCentre.z) * scale;
}

// Sutherland-Hodgman against the map's square, then a fan.
void CKCollisionMap::DrawPolygon(const float* xy, std::int32_t count, std::uint32_t colour) {
  float a[2 * kMaxClipped], b[2 * kMaxClipped];
  // At most the first four corners are used, which is what the buffer size is worked out from.
  std::int32_t n = std::min(count, 4);
  std::copy(xy, xy + 2 * n, a);
  const float right = m_fLeft + kPixels, bottom = m_fTop + kPixels;
  for (int side = 0; side < 4 && n > 0; ++side) {
    const auto inside = [&](const float* p) {
      switch (side) {
        case 0: return p[0] >= m_fLeft;
        case 1: return p[0] <= right;
        case 2: return p[1] >= m_fTop;
        default: return p[1] <= bottom;
      }
    };
    const auto cross = [&](const float* p, const float* q, float* out) {
      const bool vertical = side < 2;
      const float edge = side == 0 ? m_fLeft : side == 1 ? right : side == 2 ? m_fTop : bottom;
      // Called only when p and q lie on different sides of the edge, so the divisor cannot be
      // zero. With the left edge at 0, p.x = -10 and q.x = 30 give t = 0.25 and a crossing at x =
      // 0.
      const float t = vertical ? (edge - p[0]) / (q[0] - p[0]) : (edge - p[1]) / (q[1] - p[1]);
      out[0] = p[0] + t * (q[0] - p[0]);
      out[1] = p[1] + t * (q[1] - p[1]);
    };
    std::int32_t m = 0;
    // One polygon edge can add two points, a kept corner and a crossing, so room for both is
    // checked before starting on it.
    for (std::int32_t i = 0; i < n && m + 2 <= kMaxClipped; ++i) {
      const float* p = a + 2 * i;
      const float* q = a + 2 * ((i + 1) % n);
      const bool pin = inside(p), qin = inside(q);
      if (pin) {
        b[2 * m] = p[0];
        b[2 * m + 1] = p[1];
        ++m;
      }
      // A triangle with one corner outside keeps two corners and gains two crossings, becoming a
      // four-sided shape.
      if (pin != qin) {
        cross(p, q, b + 2 * m);
        ++m;
      }
    }
    // The result is the input for the next side, so the order of points around the shape has to be
    // kept.
    std::copy(b, b + 2 * m, a);
    n = m;
  }
  if (n < 3) return;
  GfxIm2DVertex fan[kMaxClipped];
  for (std::int32_t i = 0; i < n; ++i) fan[i] = Vertex(a[2 * i], a[2 * i + 1], colour);
  GfxIm2DRenderPrimitive(kGfxPrimitiveTriFan, fan, n);
}

// Liang-Barsky against the map's square.
void CKCollisionMap::DrawLine(const CKVector3& from, const CKVector3& to, std::uint32_t colour) {
  float x0, y0, x1, y1;
  ToScreen(from, &x0, &y0);
  ToScreen(to, &x1, &y1);
  const float dx = x1 - x0, dy = y1 - y0;
  float t0 = 0.0f, t1 = 1.0f;
  // A point at t along the line is inside side i when p[i] * t <= q[i], the sides being left,
  // right, top and bottom.
  const float p[4] = {-dx, dx, -dy, dy};
  const float q[4] = {x0 - m_fLeft, m_fLeft + kPixels - x0, y0 - m_fTop, m_fTop + kPixels - y0};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0.0f) {
      // The line runs parallel to this side and lies wholly beyond it.
      if (q[i] < 0.0f) return;
      continue;
    }
    const float r = q[i] / p[i];
    // A negative p means the line enters across this side and raises t0; a positive one means it
    // leaves and lowers t1. From x = -10 to 30 with the left side at 0, p is -40 and q is -10, so
    // drawing starts at t = 0.25.
    if (p[i] < 0.0f)
      t0 = std::max(t0, r);
    else
      t1 = std::min(t1, r);
    // The line leaves the square before it enters it, so no part of it shows.
    if (t0 > t1) return;
  }
  GfxIm2DVertex line[2] = {Vertex(x0 + t0 * dx, y0 + t0 * dy, colour), Vertex(x0 + t1 * dx, y0 + t1 * dy, colour)};
  GfxIm2DRenderPrimitive(kGfxPrimitiveLineList, line, 2);
}

void CKCollisionMap::DrawMesh(const CKCollisionObject* mesh, std::uint32_t colour, bool shadeByHeight) {
  const CKVector3* vertices = mesh->GetVertices();
  const std::uint16_t* triangles = mesh->GetTriangles();
  if (!vertices || !triangles) return;
  for (std::uint16_t i = 0; i < mesh->GetTriangleCount(); ++i) {
    const std::uint16_t* t = triangles + 3 * i;
    // Triangles with an index past the vertex count are skipped.
    if (t[0] >= mesh->GetVertexCount() || t[1] >= mesh->GetVertexCount() || t[2] >= mesh->GetVertexCount()) continue;
    float xy[6];
    float height = 0.0f;
    for (int k = 0; k < 3; ++k) {
      const CKVector3 world = ToWorld(mesh, vertices[t[k]]);
      ToScreen(world, &xy[2 * k], &xy[2 * k + 1]);
      height += world.y / 3.0f;
    }
    // Height is the mean of the three corners, so a triangle has one flat shade. The colour
    // argument is ignored in that case, which is why Draw passes 0 for the ground.
    DrawPolygon(xy, 3, shadeByHeight ? GroundGrey(height, m_vCentre.y) : colour);
  }
}

void CKCollisionMap::Draw(CKClock* clock) {
  (void)clock;
  GfxEngineGlobals* globals = GfxEngineGetGlobals();
  GfxCamera* camera = globals != nullptr ? globals->m_pCurrentCamera : nullptr;
  CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  CKLevel* level = CurrentLevel();
  // Without a camera with a frame buffer, a game manager or a level nothing is drawn, not even the
  // background; the same goes for a missing hero position below.
  if (!camera || !camera->m_pFrameBuffer || !object || !object->IsKindOf(CKGameManager::kTypeId) || !level) return;
  const CKVector3* tracked = static_cast<CKGameManager*>(object)->GetCurrentHeroNodePosition();
  if (!tracked) return;
  // Must be set before the first shape, since ToScreen and the clippers work from these three
  // members.
  m_vCentre = *tracked;
  m_fLeft = 0.0f;
  m_fTop = static_cast<float>(camera->m_pFrameBuffer->m_i32Height) - kPixels;

  // Plain colour over everything.
  const CPlainOverlayStates states;

  // Corners go round the square in order, as the triangle fan needs.
  const float square[8] = {m_fLeft, m_fTop, m_fLeft + kPixels, m_fTop, m_fLeft + kPixels, m_fTop + kPixels,
                           m_fLeft, m_fTop + kPixels};
  DrawPolygon(square, 4, kBackground);
  // Meshes first, the edges over them.
  for (CKSector* sector = level->NextActiveSector(nullptr); sector; sector = level->NextActiveSector(sector))
    ForEachCluster(sector->GetFirstCluster(), [&](CKMeshKluster* cluster) {
      for (std::uint16_t i = 0; i < cluster->m_u16CountA; ++i)
        if (CKCollisionObject* mesh = AsMesh(cluster->m_ppA[i])) DrawMesh(mesh, 0, true);
      for (std::uint16_t i = 0; i < cluster->m_u16CountB; ++i)
        if (CKCollisionObject* mesh = AsMesh(cluster->m_ppB[i])) DrawMesh(mesh, kWallColour, false);
      for (std::uint16_t i = 0; i < cluster->m_u16CountC; ++i)
        if (CKCollisionObject* mesh = AsMesh(cluster->m_ppC[i])) DrawMesh(mesh, kOtherColour, false);
      return false;
    });
  // The path-finding graph between the meshes and their edges.
  DrawPathGraph(*tracked);
  // A second walk over the sectors, so that the meshes of a later cluster cannot cover the edges
  // of an earlier one.
  for (CKSector* sector = level->NextActiveSector(nullptr); sector; sector = level->NextActiveSector(sector))
    ForEachCluster(sector->GetFirstCluster(), [&](CKMeshKluster* cluster) {
      for (std::uint16_t i = 0; i < cluster->m_u16CountA; ++i) {
        const CGround* ground = AsGround(cluster->m_ppA[i]);
        if (!ground || !ground->GetVertices()) continue;
        const CKVector3* v = ground->GetVertices();
        const std::uint16_t count = ground->GetVertexCount();
        for (std::uint16_t e = 0; e < ground->m_u16EdgeCount; ++e) {
          // Edge e takes two index slots, so edge 3 is slots 6 and 7. It is drawn only if both
          // indices are within the vertex count.
          const std::uint16_t a = ground->m_pEdges[2 * e], b = ground->m_pEdges[2 * e + 1];
          if (a < count && b < count) DrawLine(ToWorld(ground, v[a]), ToWorld(ground, v[b]), kOutlineColour);
        }
        for (std::uint16_t h = 0; h < ground->m_u16HeightCount; ++h) {
          const CKGroundHeightRecord& r = ground->m_pHeights[h];
          if (r.m_u16Start < count && r.m_u16End < count)
            DrawLine(ToWorld(ground, v[r.m_u16Start]), ToWorld(ground, v[r.m_u16End]), kHeightEdgeColour);
        }
      }
      return false;
    });
  // The last gather's edges (their vertices) and the last sweep's contact normal.
  if (CKSrvCollision* service = CKSrvCollision::Get(); service && service->GetEdgeBuffer()) {
    const CKGroundEdge* edges = service->GetEdgeBuffer();
    for (std::uint16_t i = 0; i < service->GetEdgeCount(); ++i) {
      const CKGroundEdge& e = edges[i];
      // This flag picks which start point is drawn. The end is that start plus the edge's x and z
      // deltas, so the line keeps its length and direction either way.
      const bool vertices = service->m_bLastGatherForCylinder;
      const CKVector3 a{vertices ? e.m_fOrigStartX : e.m_fStartX, e.m_fStartY, vertices ? e.m_fOrigStartZ : e.m_fStartZ};
      const CKVector3 b{a.x + e.m_fDx, e.m_fEndY, a.z + e.m_fDz};
      DrawLine(a, b, kGatheredColour);
    }
    if (service->m_bLastSweepContact) {
      const CKVector3& at = service->m_vLastSweepPoint;
      const CKVector3& n = service->m_vLastSweepNormal;
      // The normal is laid flat at the contact's height, so a tilted one draws shorter than
      // kNormalLength.
      DrawLine(at, CKVector3(at.x + n.x * kNormalLength, at.y, at.z + n.z * kNormalLength), kGatheredColour);
    }
  }
  // The physics bodies' shapes, green.
  ForEachPhysicsOutline([&](const CKVector3& a, const CKVector3& b) { DrawLine(a, b, kBodyColour); });
  if (const CKSrvCollision* service = CKSrvCollision::Get()) DrawVolumes(*service);
  float x, y;
  ToScreen(*tracked, &x, &y);
  // A diamond measured in pixels, so its size does not depend on the map's scale. It is drawn last
  // and stays on top.
  const float dot[8] = {x, y - kDotRadius, x + kDotRadius, y, x, y + kDotRadius, x - kDotRadius, y};
  DrawPolygon(dot, 4, kTrackedColour);
}

void CKCollisionMap::DrawVolumes(const CKSrvCollision& service) {
  // Pair contacts fill the volume table from 0 and projectile contacts from kPassContacts, so the
  // two ranges are searched separately.
  const auto touching = [&](const CKBoundingVolume* volume) {
    for (std::uint16_t i = 0; i < service.m_u16PairContacts; ++i)
      if (service.m_apContactVolumes[i][0] == volume || service.m_apContactVolumes[i][1] == volume) return true;
    for (std::uint16_t i = 0; i < service.m_u16ProjectileContacts; ++i) {
      const auto* pair = service.m_apContactVolumes[CKSrvCollision::kPassContacts + i];
      if (pair[0] == volume || pair[1] == volume) return true;
    }
    return false;
  };
  const auto draw = [&](const CKBoundingVolume* volume) {
    if (volume) DrawVolume(volume, touching(volume));
  };
  // The active list, at most once round however its links run.
  std::uint32_t left = service.m_u16PairCount;
  // Hit links alone reach group members as well as top-level pairs. A volume in several pairs is
  // drawn once for each of them.
  for (const CKVolumePair* pair = service.m_pActivePairs; pair && left-- > 0; pair = pair->m_pHit) {
    draw(pair->m_pFirst);
    draw(pair->m_pSecond);
  }
  for (std::uint32_t e = 0; e < service.m_u8EntriesInUse && e < CKSrvCollision::kSphereCount; ++e)
    draw(service.m_aEntries[e].m_pSphere);
  // Group members show only while their colliding flag is set; the spheres above are drawn
  // whenever they are in use.
  for (std::uint16_t g = 0; g < service.m_u16GroupCount; ++g) {
    const CKVolumeGroup& group = service.m_pGroups[g];
    for (std::uint8_t m = 0; m < group.m_u8Count && m < CKVolumeGroup::kMaxMembers; ++m)
      if (group.m_apMembers[m] && (group.m_apMembers[m]->m_u8VolumeFlags & kVolumeColliding)) draw(group.m_apMembers[m]);
  }
}

void CKCollisionMap::DrawVolume(const CKBoundingVolume* volume, bool filled) {
  const GfxMatrix& world = VolumeWorldMatrix(volume);
  const CKVector3 centre = *CKVector3::From(&world.pos);
  const std::uint32_t colour = filled ? kTouchingColour : kVolumeColour;
  CKVector3 corners[kCircleSegments];
  std::int32_t count = 0;
  CKVector3 motion(0.0f, 0.0f, 0.0f);
  const std::int32_t shape = volume->GetShapeType();
  if (shape == kShapeAABB || shape == kShapeMovingAABB || shape == kShapeOBB) {
    const CKVector3& h = static_cast<const CKBoundingBox*>(volume)->m_vHalfExtents;
    // Along the world axes, or the oriented box's right and at rows.
    CKVector3 u(h.x, 0.0f, 0.0f), w(0.0f, 0.0f, h.z);
    // The box axes are flattened by dropping y. With half extent x of 2 and a right row of (0, 0,
    // -1), u becomes (0, 0, -2).
    if (shape == kShapeOBB) {
      const CKVector3& right = *CKVector3::From(&world.right);
      const CKVector3& at = *CKVector3::From(&world.at);
      u = CKVector3(right.x * h.x, 0.0f, right.z * h.x);
      w = CKVector3(at.x * h.z, 0.0f, at.z * h.z);
    }
    // The signs go round the box, so joining neighbouring corners gives its outline and not its
    // diagonals.
    const float signs[4][2] = {{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}};
    for (const auto& sign : signs)
      corners[count++] = CKVector3(centre.x + sign[0] * u.x + sign[1] * w.x, centre.y,
                                   centre.z + sign[0] * u.z + sign[1] * w.z);
    if (shape == kShapeMovingAABB) motion = static_cast<const CKDynamicAABB*>(volume)->m_vMotion;
  } else {
    // Shapes other than boxes are drawn as circles, and a cylinder has its own radius field.
    const float radius =
        shape == kShapeCylinder ? static_cast<const CKAACylinder*>(volume)->m_fCylRadius : volume->m_fRadius;
    for (; count < kCircleSegments; ++count) {
      // Corner 4 of 16 is a quarter turn, which puts it on the +z side of the centre.
      const float a = 6.2831853f * static_cast<float>(count) / kCircleSegments;
      corners[count] = CKVector3(centre.x + radius * std::cos(a), centre.y, centre.z + radius * std::sin(a));
    }
    if (shape == kShapeMovingSphere) motion = static_cast<const CKDynamicBoundingSphere*>(volume)->m_vDisplacement;
  }
  if (filled) {
    // The centre stays in the first two floats while the other four take one outline edge at a
    // time.
    float xy[6];
    ToScreen(centre, &xy[0], &xy[1]);
    for (std::int32_t i = 0; i < count; ++i) {
      ToScreen(corners[i], &xy[2], &xy[3]);
      ToScreen(corners[(i + 1) % count], &xy[4], &xy[5]);
      DrawPolygon(xy, 3, colour);
    }
  }
  // The modulo joins the last corner back to the first. The outline keeps the plain volume colour
  // even when the shape is filled.
  for (std::int32_t i = 0; i < count; ++i) DrawLine(corners[i], corners[(i + 1) % count], kVolumeColour);
  // Purely vertical motion would draw as a point, so it is left out; shapes without a motion field
  // keep the zero set above.
  if (motion.x != 0.0f || motion.z != 0.0f)
    DrawLine(centre, CKVector3(centre.x + motion.x, centre.y, centre.z + motion.z), kVolumeColour);
}
