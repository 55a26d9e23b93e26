#pragma once
// Level records of the path-finding graph (walkability grids, graph nodes,
// transitions with their passages, quad-tree branches, leaves and root) and
// of the path-finding service, for the tests and the sample game.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/kwn_writer.h"

namespace kwn {

struct GridRecord {
  std::array<float, 3> min{0, 0, 0};
  std::array<float, 3> max{0, 0, 0};
  std::uint8_t width = 0;
  std::uint8_t height = 0;
  std::vector<std::uint8_t> cells;  // one four-bit value per cell, index z x width + x; missing cells are 0
};

// A grid whose rows (z = 0 first) are given as text: '.' 0, '#' 7 (wall),
// 'o' 8 (an obstacle on kind 0), digits and 'a'-'f' their value.
GridRecord GridFromText(const std::array<float, 3>& min, float cellSize, float height,
                        const std::vector<std::string>& rows);

struct GraphNodeRecord {
  GridRecord grid;
  std::vector<KwnObjectRef> transitions;
  std::vector<KwnObjectRef> stacked;
};

struct PassageRecord {
  std::array<float, 6> exit{};   // minimum x, y, z, maximum x, y, z
  std::array<float, 6> entry{};  // the same
  std::uint32_t word = 0x80;     // class mask 0x80, side in bits 8-9
};

struct TransitionRecord {
  std::uint32_t flags = 0x6;  // one passage, initially open, open
  KwnObjectRef target = kKwnNullRef;
  std::uint32_t filterWord = 0x407;
  float filterRadius = 0.1f;
  float stepTolerance = 0.2f;
  float climbLimit = 1.0f;
  std::vector<PassageRecord> passages;
};

struct QuadBranchRecord {
  std::array<KwnObjectRef, 4> children{kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef};
  std::int32_t splitX = 0;
  std::int32_t splitZ = 0;
};

struct QuadRootRecord {
  QuadBranchRecord branch;
  std::int32_t halfX = 0;
  std::int32_t halfZ = 0;
};

struct PathFindingRecord {
  std::vector<KwnObjectRef> nodes;
  QuadRootRecord root;
  float cellSize = 1.0f;
};

KwnBytes& WriteGrid(KwnBytes& out, const GridRecord& grid);
Bytes WriteGraphNodeRecord(const GraphNodeRecord& node);
Bytes WriteTransitionRecord(const TransitionRecord& transition);
Bytes WriteQuadBranchRecord(const QuadBranchRecord& branch);
Bytes WriteQuadLeafRecord(const std::vector<std::uint16_t>& indices);
Bytes WriteQuadRootRecord(const QuadRootRecord& root);
Bytes WritePathFindingRecord(const PathFindingRecord& service);

}  // namespace kwn
