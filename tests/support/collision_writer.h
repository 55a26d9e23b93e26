#pragma once
// Level records of the collision meshes and the collision service, for the
// tests and the sample game. Boxes are taken from the vertices unless given.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/kwn_writer.h"

namespace kwn {

enum class MeshKind { Mesh, Ground, DynamicGround, Wall, DynamicWall };

// A 64-byte matrix image: right, type word, up, at, position (row vectors).
struct MatrixImage {
  std::array<float, 3> right{1, 0, 0}, up{0, 1, 0}, at{0, 0, 1}, pos{0, 0, 0};
  std::uint32_t type = 0;
};

struct HeightRecord {
  std::uint16_t start = 0, end = 0;
  float startOffset = 0, endOffset = 0;
};

struct MeshRecord {
  std::vector<std::array<float, 3>> vertices;
  std::vector<std::array<std::uint16_t, 3>> triangles;
  std::uint16_t flags = 1;  // active
  std::uint16_t flags2 = 0;
  std::uint8_t extra = 0;
  KwnObjectRef agent = kKwnNullRef;
  KwnObjectRef sector = kKwnNullRef;
  std::optional<std::array<float, 6>> box;  // max x, y, z, min x, y, z (world)
  // Grounds.
  std::vector<std::array<std::uint16_t, 2>> edges;
  std::vector<HeightRecord> heights;
  float edgeBase = 0, water = 0;
  // Dynamic meshes: the node; walls: local to world and its inverse; dynamic
  // grounds: the world-to-local matrix (first), dynamic walls: the offset (first).
  KwnObjectRef node = kKwnNullRef;
  MatrixImage first, second;
  std::optional<std::uint32_t> blockSizeOverride;  // a wrong size, for the tests
};

// The vertices' box {max, min}.
std::array<float, 6> MeshBox(const MeshRecord& mesh);
KwnBytes& WriteMatrix(KwnBytes& out, const MatrixImage& m);
Bytes WriteMeshRecord(const MeshRecord& mesh, MeshKind kind);

// A mesh cluster's record: its box, its ground, wall and third lists, the next cluster.
Bytes WriteMeshClusterRecord(const std::array<float, 6>& box, const std::vector<KwnObjectRef>& grounds,
                             const std::vector<KwnObjectRef>& walls, const std::vector<KwnObjectRef>& others = {},
                             KwnObjectRef next = kKwnNullRef);

// The collision service's level record without groups or pairs: the 50 sphere references.
Bytes WriteCollisionServiceRecord(const std::vector<KwnObjectRef>& spheres);

inline constexpr std::uint16_t kNoPair = 0xFFFF;

// One volume pair of the pair tree; links and list heads are pair indices (kNoPair: none).
struct VolumePairRecord {
  std::uint16_t flags = 0;  // bits 0-1 kind (0 plain, 1 group head, 2 member), 2-3 enable, 4 listed active
  KwnObjectRef first = kKwnNullRef, second = kKwnNullRef;
  std::uint16_t firstOwner = 0xFFFF, secondOwner = 0xFFFF;
  std::uint8_t priority = 0;
  std::uint16_t hit = kNoPair, miss = kNoPair, back = kNoPair;
};

struct CollisionServiceLayout {
  std::vector<KwnObjectRef> spheres;
  std::uint8_t spheresInUse = 0;
  std::vector<std::vector<KwnObjectRef>> groups;
  std::vector<KwnObjectRef> owners;
  std::vector<VolumePairRecord> pairs;
  std::uint16_t inactiveHead = kNoPair, activeHead = kNoPair;
};

// The whole level record: spheres, groups, owners, pairs and the two list heads.
Bytes WriteCollisionServiceLayout(const CollisionServiceLayout& layout);

// Every pair listed inactive, chained through hit links in order (members keep their back links).
void ChainInactive(CollisionServiceLayout* layout);

}  // namespace kwn
