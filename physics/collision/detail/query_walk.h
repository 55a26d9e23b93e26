#pragma once
// The collision service's walk over the level's present sectors and their
// mesh clusters, shared by its ground, ray and edge queries.

#include <cstdint>

#include "core/objects/yellow_pages.h"
#include "core/world/level.h"
#include "core/world/mesh_kluster.h"
#include "physics/collision/collision_object.h"

namespace collision_walk {

inline CKLevel* CurrentLevel() { return g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr; }

// The cluster chain of a sector, cut where it runs past the clusters that
// exist (a chain that loops ends). `fn` answers true to stop.
template <class Fn>
void ForEachCluster(CKMeshKluster* first, Fn fn) {
  std::uint32_t left = CKMeshKluster::GetLiveCount();
  for (CKMeshKluster* cluster = first; cluster && left > 0; cluster = cluster->m_pNext, --left)
    if (fn(cluster)) return;
}

// Grounds are the cluster's visible (active ground) list; its items of other kinds are passed over.
inline CGround* AsGround(CKMeshKlusterItem* item) {
  return item && item->IsKindOf(CGround::kTypeId) ? static_cast<CGround*>(item) : nullptr;
}

inline CKCollisionObject* AsMesh(CKMeshKlusterItem* item) {
  return item && item->IsKindOf(CKCollisionObject::kTypeId) ? static_cast<CKCollisionObject*>(item) : nullptr;
}

}  // namespace collision_walk
