/*
 * Builds the level from the bottom up: Strip makes a mesh record, the builder loads it as a
 * ground, grounds fill a cluster, clusters are chained into a sector, and the sectors make the
 * level. The second sector is marked current and active before the final Refresh.
 */
#include "tests/support/strip_world.h"

#include <cstdint>

#include "core/world/level.h"
#include "core/world/mesh_kluster.h"
#include "core/world/sector.h"
#include "physics/collision/collision_object.h"

namespace strip_world {

namespace {
constexpr int kSideEdges = 4, kSideStep = kQuadsX / kSideEdges;
}  // namespace

kwn::MeshRecord Strip(float x0, float z0, float y, bool outlined) {
  kwn::MeshRecord mesh;
  for (int j = 0; j <= kQuadsZ; ++j)
    for (int i = 0; i <= kQuadsX; ++i)
      mesh.vertices.push_back({x0 + i * (kClusterWidth / kQuadsX), y + 0.01f * ((i + j) % 3), z0 + j * (kStripDepth / kQuadsZ)});
  // Vertices lie row by row, 26 to a row, so at(1, 1) is 27; the largest index is 285.
  const auto at = [](int i, int j) { return static_cast<std::uint16_t>(j * (kQuadsX + 1) + i); };
  for (int j = 0; j < kQuadsZ; ++j)
    for (int i = 0; i < kQuadsX; ++i) {
      // Both triangles are wound so that their normals point up.
      mesh.triangles.push_back({at(i, j), at(i, j + 1), at(i + 1, j)});
      mesh.triangles.push_back({at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
    }
  if (!outlined) return mesh;
  for (int k = 0; k < kSideEdges; ++k) {
    // 25 quads do not divide by 4, so the last edge takes the rest: the edges span 0-6, 6-12,
    // 12-18 and 18-25.
    const int i0 = k * kSideStep, i1 = k + 1 == kSideEdges ? kQuadsX : i0 + kSideStep;
    mesh.edges.push_back({at(i0, kQuadsZ), at(i1, kQuadsZ)});
    mesh.heights.push_back({at(i1, 0), at(i0, 0), 1.0f, 1.0f});
  }
  mesh.edges.push_back({at(0, 0), at(0, kQuadsZ)});
  mesh.edges.push_back({at(kQuadsX, kQuadsZ), at(kQuadsX, 0)});
  return mesh;
}

CKLevel* Build(collision_world::Builder& builder, int sectors, int groundsPerCluster, std::vector<CGround*>* grounds) {
  const float depth = groundsPerCluster * kStripDepth;
  std::vector<CKSector*> made;
  for (int s = 0; s < sectors; ++s) {
    CKMeshKluster* next = nullptr;
    // Runs backwards because each cluster is given its successor when made; `next` ends as the
    // first cluster, which the sector takes. Within a sector, `grounds` therefore starts with the
    // last cluster's strips.
    for (int c = kClustersPerSector - 1; c >= 0; --c) {
      const float cx = s * kSectorWidth + c * kClusterWidth;
      std::vector<CKBase*> list;
      for (int g = 0; g < groundsPerCluster; ++g) {
        CGround* ground = builder.Mesh<CGround>(Strip(cx, g * kStripDepth, 0.1f * (g % 3), g % 4 == 0), kwn::MeshKind::Ground);
        if (!ground) return nullptr;
        list.push_back(ground);
        grounds->push_back(ground);
      }
      next = builder.Cluster(collision_world::Box(cx, -10, 0, cx + kClusterWidth, 10, depth), list, {}, {}, next);
    }
    made.push_back(builder.Sector(static_cast<std::uint16_t>(s),
                                  collision_world::Box(s * kSectorWidth, -10, 0, (s + 1) * kSectorWidth, 10, depth), next));
  }
  CKLevel* level = builder.Level(made);
  // A level of one sector has no made[1].
  if (sectors > 1) {
    level->m_i32CurrentSector = 1;
    made[1]->SetActive(true);
  }
  builder.Refresh();
  return level;
}

}  // namespace strip_world
