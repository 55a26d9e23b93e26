/*
 * Builds the level's ground quadtree, agent tree and BSP tree as byte records and stores them
 * under the logic family's classes. The helpers each write one record. The records link by class
 * and index, not by pointer, so a record's place in its list is its identity, and reordering a
 * list means changing the references to it.
 */
#include "tools/samplegame/spatial.h"

namespace sample {

namespace {

constexpr float kHalf = 100.0f;

kwn::Bytes Cell(float minX, float minZ, float maxX, float maxZ, bool root, std::uint32_t item) {
  kwn::KwnBytes r;
  r.NullRef().NullRef().F32(minX).F32(minZ).F32(maxX).F32(maxZ).Ref(SpatialRef(kQuadtreeClass)).NullRef();
  // Only the root has children: quadrant q is cell 1 + q, so the four must follow the root in the
  // created list. The other cells write four null references, which keeps the record length the
  // same.
  for (std::uint32_t q = 0; q < kQuadrantCount; ++q)
    r.Ref(root ? SpatialRef(kQuadtreeCellClass, 1 + q) : kKwnNullRef);
  r.U32(1).U32(item);
  return r.Take();
}

kwn::Bytes Agent(const float box[4], KwnObjectRef parent, KwnObjectRef cell) {
  kwn::KwnBytes r;
  r.F32(box[0]).F32(box[1]).F32(box[2]).F32(box[3]).U8(0).Ref(parent).U32(0).Ref(cell).NullRef().NullRef().U8(0);
  return r.Take();
}

// The items are numbered from 0 in each node: a count of 2 writes 2, 0, 1.
kwn::Bytes BspNode(float splitX, KwnObjectRef left, KwnObjectRef right, std::uint32_t items) {
  kwn::KwnBytes r;
  r.F32(splitX).F32(0.0f).U32(0).U8(16).NullRef().NullRef().Ref(left).Ref(right).U32(items);
  for (std::uint32_t i = 0; i < items; ++i) r.U32(i);
  return r.Take();
}

}  // namespace

// Each assignment replaces the class's whole entry, dropping records put there earlier.
void AddSampleSpatialData(kwn::LevelFile& level) {
  kwn::KwnBytes tree;
  tree.NullRef().NullRef().U32(0).U32(1).Raw("\0\0\0\0\0\0\0\0\0\0\0\0", 12).U32(2).Raw("\1\0\2\0\3\0\4\0\5\0\6\0", 12);
  tree.U32(0).U32(0).U32(0).U8(0).U8(0);
  level.Class(kFamilyLogic, kQuadtreeClass) = kwn::Created(1, 1, {tree.Take()});

  // The root, then the quadrants south-west, south-east, north-west, north-east.
  level.Class(kFamilyLogic, kQuadtreeCellClass) = kwn::Created(
      5, 5,
      {Cell(-kHalf, -kHalf, kHalf, kHalf, true, 0), Cell(-kHalf, -kHalf, 0, 0, false, 1),
       Cell(0, -kHalf, kHalf, 0, false, 2), Cell(-kHalf, 0, 0, kHalf, false, 3), Cell(0, 0, kHalf, kHalf, false, 4)});

  const float empty[4] = {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
  kwn::KwnBytes branch;
  // A branch is an agent record with a child reference added at its end.
  branch.Append(Agent(empty, kKwnNullRef, SpatialRef(kQuadtreeCellClass, 0))).Ref(SpatialRef(kAgentLeafClass, 0));
  level.Class(kFamilyLogic, kAgentBranchClass) = kwn::Created(1, 1, {branch.Take()});
  // Leaf 0's box, x -60 to -50 and z 20 to 30, falls inside cell 3, which spans x -100 to 0 and z
  // 0 to 100.
  level.Class(kFamilyLogic, kAgentLeafClass) =
      kwn::Created(2, 2,
                   {Agent(kLeafBoxes[0], SpatialRef(kAgentBranchClass), SpatialRef(kQuadtreeCellClass, 3)),
                    Agent(kLeafBoxes[1], SpatialRef(kAgentBranchClass), SpatialRef(kQuadtreeCellClass, 4))});

  kwn::KwnBytes bsp;
  bsp.Ref(SpatialRef(kBsptreeNodeClass, 0)).U32(3).U32(0).U32(0).U32(0);
  level.Class(kFamilyLogic, kBsptreeClass) = kwn::Created(1, 1, {bsp.Take()});
  level.Class(kFamilyLogic, kBsptreeNodeClass) =
      kwn::Created(3, 3,
                   {BspNode(0.0f, SpatialRef(kBsptreeNodeClass, 1), SpatialRef(kBsptreeNodeClass, 2), 0),
                    BspNode(-50.0f, kKwnNullRef, kKwnNullRef, 2), BspNode(50.0f, kKwnNullRef, kKwnNullRef, 1)});
}

}  // namespace sample
