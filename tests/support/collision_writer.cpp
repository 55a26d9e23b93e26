/*
 * Turns plain descriptions of meshes, mesh clusters and the collision service into level record
 * bytes. Each writer appends its fields to a KwnBytes in a fixed order, so the order of the calls
 * is the format. List counts go out ahead of the entries, narrowed to 8 or 16 bits, and the lists
 * must fit them. ChainInactive only edits a layout, so it has to run before that layout is
 * written.
 */
#include "tests/support/collision_writer.h"

#include <algorithm>
#include <limits>

namespace kwn {

std::array<float, 6> MeshBox(const MeshRecord& mesh) {
  constexpr float kBig = std::numeric_limits<float>::max();
  // The first vertex replaces both extremes. Vertices (1, 2, 3) and (-1, 5, 0) give {1, 5, 3, -1,
  // 2, 0}; without vertices the box stays inverted, its maxima below its minima.
  std::array<float, 6> box{-kBig, -kBig, -kBig, kBig, kBig, kBig};
  for (const auto& v : mesh.vertices)
    for (int a = 0; a < 3; ++a) {
      box[a] = std::max(box[a], v[a]);
      box[3 + a] = std::min(box[3 + a], v[a]);
    }
  return box;
}

KwnBytes& WriteMatrix(KwnBytes& out, const MatrixImage& m) {
  for (const float f : m.right) out.F32(f);
  // The type word takes the fourth slot of the first row, where the other rows carry a zero word.
  out.U32(m.type);
  for (const auto* row : {&m.up, &m.at, &m.pos}) {
    for (const float f : *row) out.F32(f);
    out.U32(0);
  }
  return out;
}

Bytes WriteMeshRecord(const MeshRecord& mesh, MeshKind kind) {
  const bool ground = kind == MeshKind::Ground || kind == MeshKind::DynamicGround;
  const std::uint32_t v = static_cast<std::uint32_t>(mesh.vertices.size());
  const std::uint32_t t = static_cast<std::uint32_t>(mesh.triangles.size());
  // Triangle data is counted rounded up to 4 bytes, though no padding is written below: 4 vertices
  // and 3 triangles give 48 + 20 = 68. Grounds add 4 bytes per edge and 12 per height record.
  std::uint32_t size = 12 * v + ((6 * t + 3) & ~3u);
  if (ground) size += 4 * static_cast<std::uint32_t>(mesh.edges.size()) + 12 * static_cast<std::uint32_t>(mesh.heights.size());
  KwnBytes out;
  out.U32(mesh.blockSizeOverride.value_or(size)).U16(static_cast<std::uint16_t>(t)).U16(static_cast<std::uint16_t>(v));
  for (const auto& tri : mesh.triangles) out.U16(tri[0]).U16(tri[1]).U16(tri[2]);
  for (const auto& p : mesh.vertices) out.F32(p[0]).F32(p[1]).F32(p[2]);
  const std::array<float, 6> box = mesh.box.value_or(MeshBox(mesh));
  for (const float f : box) out.F32(f);
  out.U16(mesh.flags2).U16(mesh.flags).U8(mesh.extra).Ref(mesh.agent).Ref(mesh.sector);
  if (ground) {
    out.U16(static_cast<std::uint16_t>(mesh.edges.size()));
    for (const auto& e : mesh.edges) out.U16(e[0]).U16(e[1]);
    out.U16(static_cast<std::uint16_t>(mesh.heights.size()));
    for (const HeightRecord& h : mesh.heights) out.U16(h.start).U16(h.end).F32(h.startOffset).F32(h.endOffset);
    out.F32(mesh.edgeBase).F32(mesh.water);
  }
  // Measured from the vertices again, so a box given in the mesh changes the one written above but
  // not this one.
  const std::array<float, 6> local = MeshBox(mesh);
  switch (kind) {
    case MeshKind::DynamicGround:
      for (const float f : local) out.F32(f);
      out.Ref(mesh.node);
      WriteMatrix(out, mesh.first);
      break;
    case MeshKind::Wall:
      WriteMatrix(out, mesh.first);
      WriteMatrix(out, mesh.second);
      break;
    case MeshKind::DynamicWall:
      WriteMatrix(out, mesh.first);
      WriteMatrix(out, mesh.second);
      for (const float f : local) out.F32(f);
      out.Ref(mesh.node);
      WriteMatrix(out, MatrixImage{});
      break;
    default:
      break;
  }
  return out.Take();
}

Bytes WriteMeshClusterRecord(const std::array<float, 6>& box, const std::vector<KwnObjectRef>& grounds,
                             const std::vector<KwnObjectRef>& walls, const std::vector<KwnObjectRef>& others,
                             KwnObjectRef next) {
  KwnBytes out;
  for (const float f : box) out.F32(f);
  out.U16(static_cast<std::uint16_t>(grounds.size()))
      .U16(static_cast<std::uint16_t>(walls.size()))
      .U16(static_cast<std::uint16_t>(others.size()));
  for (const auto* list : {&grounds, &walls, &others})
    for (const KwnObjectRef ref : *list) out.Ref(ref);
  out.Ref(next);
  return out.Take();
}

Bytes WriteCollisionServiceRecord(const std::vector<KwnObjectRef>& spheres) {
  // The default layout keeps both heads at kNoPair and spheresInUse at 0, however many spheres are
  // passed.
  CollisionServiceLayout layout;
  layout.spheres = spheres;
  return WriteCollisionServiceLayout(layout);
}

Bytes WriteCollisionServiceLayout(const CollisionServiceLayout& layout) {
  KwnBytes out;
  out.U16(static_cast<std::uint16_t>(layout.groups.size())).U8(layout.spheresInUse);
  // Exactly 50 references go out: missing spheres become null references, and those past the
  // fiftieth are dropped.
  for (std::size_t i = 0; i < 50; ++i) out.Ref(i < layout.spheres.size() ? layout.spheres[i] : kKwnNullRef);
  for (const std::vector<KwnObjectRef>& group : layout.groups) {
    out.U8(static_cast<std::uint8_t>(group.size()));
    for (const KwnObjectRef member : group) out.Ref(member);
  }
  out.U16(static_cast<std::uint16_t>(layout.owners.size())).U16(static_cast<std::uint16_t>(layout.pairs.size()));
  for (const KwnObjectRef owner : layout.owners) out.Ref(owner);
  for (const VolumePairRecord& pair : layout.pairs) {
    out.U16(pair.flags).Ref(pair.first).Ref(pair.second).U16(pair.firstOwner).U16(pair.secondOwner);
    out.U8(pair.priority).U16(pair.hit).U16(pair.miss).U16(pair.back);
  }
  out.U16(layout.inactiveHead).U16(layout.activeHead);
  return out.Take();
}

void ChainInactive(CollisionServiceLayout* layout) {
  const auto count = static_cast<std::uint16_t>(layout->pairs.size());
  for (std::uint16_t i = 0; i < count; ++i) {
    VolumePairRecord& pair = layout->pairs[i];
    pair.flags = static_cast<std::uint16_t>(pair.flags & ~0x10);
    // Hit and miss get the same link: three pairs are chained 1, 2, kNoPair.
    pair.hit = pair.miss = i + 1 < count ? static_cast<std::uint16_t>(i + 1) : kNoPair;
    // Only kind 2, the members, keeps its back link; the low two bits hold the kind.
    if ((pair.flags & 0x3) != 2) pair.back = kNoPair;
  }
  // An empty layout has no pair 0 to point at, so its head is kNoPair.
  layout->inactiveHead = count ? 0 : kNoPair;
  layout->activeHead = kNoPair;
}

}  // namespace kwn
