#pragma once
// The sample level's spatial data: a quadtree over the ground (a root cell of
// 200 x 200 units around the origin with its four quadrants), a small agent
// tree (a branch over two leaves, one in each northern quadrant) and a BSP
// tree of a root node splitting two leaves. Nothing queries them yet: they
// are loaded with the level and released with it.

#include <cstdint>

#include "core/objects/object.h"
#include "core/io/stream.h"
#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kQuadtreeClass = 383;  // family 12
constexpr std::uint32_t kQuadtreeCellClass = 382;
constexpr std::uint32_t kAgentBranchClass = 377;
constexpr std::uint32_t kAgentLeafClass = 378;
constexpr std::uint32_t kBsptreeClass = 476;
constexpr std::uint32_t kBsptreeNodeClass = 475;
constexpr std::uint32_t kQuadrantCount = 4;

inline KwnObjectRef SpatialRef(std::uint32_t classId, std::uint32_t index = 0) {
  return MakeKwnObjectRef(kFamilyLogic, classId, index);
}

// Leaf i lies in quadrant cell 1 + i, its box 10 units square.
constexpr float kLeafBoxes[2][4] = {{-60.0f, 20.0f, -50.0f, 30.0f}, {40.0f, 50.0f, 50.0f, 60.0f}};

void AddSampleSpatialData(kwn::LevelFile& level);

}  // namespace sample
