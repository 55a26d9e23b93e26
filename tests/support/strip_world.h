#pragma once
// The collision benchmark's generated level, shared with the tests that check
// the queries over it: sectors of 4 mesh clusters 25 units wide, each cluster a
// row of grounds (strips 25 x 2 units of 25 x 10 quads, 500 triangles, heights
// 0, 0.1, 0.2 in turn with a ripple of 0.01), sector 0 and the streamed sector
// 1 present. Every fourth strip carries its outline, facing inwards: its north
// side as 4 outline edges, its south side as 4 height records 1 high, its ends
// as one outline edge each (10 a ground).

#include <vector>

#include "tests/support/collision_world.h"

class CGround;
class CKLevel;

namespace strip_world {

inline constexpr float kSectorWidth = 100.0f, kClusterWidth = 25.0f, kStripDepth = 2.0f;
inline constexpr int kQuadsX = 25, kQuadsZ = 10;
inline constexpr int kClustersPerSector = 4;

kwn::MeshRecord Strip(float x0, float z0, float y, bool outlined);

// `sectors` sectors of 4 clusters of `groundsPerCluster` strips (the clusters
// and sectors reach from z = 0 to the last strip). Every ground loaded goes to
// `grounds` (in the order built); null when one fails to load.
CKLevel* Build(collision_world::Builder& builder, int sectors, int groundsPerCluster, std::vector<CGround*>* grounds);

}  // namespace strip_world
