#pragma once
// The sample's level-1 collision world for the game benchmarks: sector 0's
// grounds and south wall, and sector 1's floor, both sectors active.

#include <vector>

#include "core/world/mesh_kluster.h"
#include "core/world/sector.h"
#include "physics/collision/collision_object.h"
#include "tests/support/collision_world.h"
#include "tools/samplegame/collision.h"

namespace bench_game {

inline void BuildSampleSectorsZeroAndOne(collision_world::Builder& builder) {
  // The builder resolves reference words by position: the records' own sector references go.
  const auto mesh = [&builder](kwn::MeshRecord record, kwn::MeshKind kind) -> CKBase* {
    record.sector = kKwnNullRef;
    if (kind == kwn::MeshKind::Wall) return builder.Mesh<CWall>(record, kind);
    return builder.Mesh<CGround>(record, kind);
  };
  std::vector<CKBase*> zero;
  for (const kwn::MeshRecord& record : sample::SampleSectorZeroGroundRecords())
    zero.push_back(mesh(record, kwn::MeshKind::Ground));
  CKMeshKluster* zeroCluster =
      builder.Cluster(sample::SampleSectorBox(0), zero, {mesh(sample::SampleSouthWallRecord(), kwn::MeshKind::Wall)});
  CKMeshKluster* oneCluster =
      builder.Cluster(sample::SampleSectorBox(1), {mesh(sample::SampleSectorOneFloorRecord(), kwn::MeshKind::Ground)});
  CKSector* one = builder.Sector(1, sample::SampleSectorBox(1), oneCluster);
  builder.Level({builder.Sector(0, sample::SampleSectorBox(0), zeroCluster), one});
  if (one) one->SetActive(true);
  builder.Refresh();
}

}  // namespace bench_game
