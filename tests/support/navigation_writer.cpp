/*
 * Turns path-finding records into bytes, with walkability grids optionally drawn as text.
 * GridFromText yields one value per cell, and WriteGrid later packs these two to a byte inside a
 * graph node's record. Branch, root and service records share WriteBranch, so the four children
 * and two split values keep one order in all three. Lists carry their count ahead of their
 * entries.
 */
#include "tests/support/navigation_writer.h"

namespace kwn {

namespace {

// Any character without a value of its own, '.' included, gives 0; 'b' gives 10 + 1 = 11.
std::uint8_t CellValue(char c) {
  if (c == '#') return 7;
  if (c == 'o') return 8;
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(10 + c - 'a');
  return 0;
}

KwnBytes& WriteBranch(KwnBytes& out, const QuadBranchRecord& branch) {
  for (const KwnObjectRef child : branch.children) out.Ref(child);
  return out.I32(branch.splitX).I32(branch.splitZ);
}

}  // namespace

GridRecord GridFromText(const std::array<float, 3>& min, float cellSize, float height,
                        const std::vector<std::string>& rows) {
  GridRecord grid;
  grid.min = min;
  grid.height = static_cast<std::uint8_t>(rows.size());
  // The first row sets the width for the whole grid: later rows are cut or filled with 0 to match
  // it. Both sizes are stored in one byte, so neither may exceed 255.
  grid.width = rows.empty() ? 0 : static_cast<std::uint8_t>(rows[0].size());
  // With min x 1, four columns and a cell size of 0.5, max x is 1 + 4 * 0.5 = 3.
  grid.max = {min[0] + grid.width * cellSize, min[1] + height, min[2] + grid.height * cellSize};
  for (const std::string& row : rows)
    for (std::size_t x = 0; x < grid.width; ++x) grid.cells.push_back(x < row.size() ? CellValue(row[x]) : 0);
  return grid;
}

KwnBytes& WriteGrid(KwnBytes& out, const GridRecord& grid) {
  for (const float f : grid.min) out.F32(f);
  for (const float f : grid.max) out.F32(f);
  out.U8(grid.width).U8(grid.height);
  const std::size_t count = std::size_t{grid.width} * grid.height;
  // Rounds up so that an odd last cell still gets a byte: 5 cells take 3 bytes. The zero fill
  // covers cells missing from the list.
  std::vector<std::uint8_t> packed((count + 1) / 2, 0);
  for (std::size_t i = 0; i < count && i < grid.cells.size(); ++i) {
    const std::uint8_t v = grid.cells[i] & 0x0F;
    // Even cells go to the high half and odd ones to the low half, so values 7 and 8 pack to 0x78.
    packed[i / 2] |= (i & 1) ? v : static_cast<std::uint8_t>(v << 4);
  }
  return out.Raw(packed.data(), packed.size());
}

Bytes WriteGraphNodeRecord(const GraphNodeRecord& node) {
  KwnBytes out;
  WriteGrid(out, node.grid);
  out.RefList(node.transitions).RefList(node.stacked);
  return out.Take();
}

Bytes WriteTransitionRecord(const TransitionRecord& t) {
  KwnBytes out;
  out.U32(t.flags).Ref(t.target).U32(t.filterWord).F32(t.filterRadius).F32(t.stepTolerance).F32(t.climbLimit);
  out.U32(static_cast<std::uint32_t>(t.passages.size()));
  for (const PassageRecord& p : t.passages) {
    for (const float f : p.exit) out.F32(f);
    for (const float f : p.entry) out.F32(f);
    out.U32(p.word);
  }
  return out.Take();
}

Bytes WriteQuadBranchRecord(const QuadBranchRecord& branch) {
  KwnBytes out;
  return WriteBranch(out, branch).Take();
}

Bytes WriteQuadLeafRecord(const std::vector<std::uint16_t>& indices) {
  KwnBytes out;
  out.U32(static_cast<std::uint32_t>(indices.size()));
  for (const std::uint16_t i : indices) out.U16(i);
  return out.Take();
}

Bytes WriteQuadRootRecord(const QuadRootRecord& root) {
  KwnBytes out;
  return WriteBranch(out, root.branch).I32(root.halfX).I32(root.halfZ).Take();
}

// The root's fields are embedded here rather than referenced, in the order WriteQuadRootRecord
// uses; a change to one must be made in the other.
Bytes WritePathFindingRecord(const PathFindingRecord& service) {
  KwnBytes out;
  out.RefList(service.nodes);
  WriteBranch(out, service.root.branch).I32(service.root.halfX).I32(service.root.halfZ);
  return out.F32(service.cellSize).Take();
}

}  // namespace kwn
