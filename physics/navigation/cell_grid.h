#pragma once
// Walkability grids: a raster of square cells over a graph node's box in the
// x-z plane, four bits per cell, and the queries path finding asks inside one
// node (cell of a point, free cells, clear lines and corridors, smoothing).
//
// Cell value, four bits: bits 0-2 the terrain kind (0 to 7), bit 3 the
// obstacle bit mechanisms set and clear. CellCostTable turns a masked value
// into a path cost: 1 plain ground, 2, 3 and 6 dearer ground, 127 a wall,
// 255 an obstacle.
//
// Packing: cell (x, z) has the index z x width + x (16 bits) and lives in byte
// index / 2: the high nibble for an even index, the low nibble for an odd one.
// Rows are not padded to whole bytes.
//
// Threading: main thread only for queries. The cost table and each grid's
// mask are shared state every query rewrites before it reads cells, so
// queries never interleave. Grids are built and loaded on the streaming
// thread with their nodes; the table is filled once, by the first grid built.

#include <cstdint>

#include "core/math/math.h"

class CKStream;

// One cell size for every grid (1.0 until a level sets it), its half and its inverse.
extern float g_fCellSize;
extern float g_fHalfCellSize;
extern float g_fInverseCellSize;
// Sets the size and recomputes the half and the inverse.
void SetCellSize(float size);

// Indexed by the masked cell value; filled by the first grid's construction.
extern std::uint8_t CellCostTable[16];
// Rewrites entries 0, 4 and 5 for one mover kind (1, 2 or 4); any other value
// (several kinds, such as the default 7) leaves them as the last mover set.
void SetCellCostsForMover(std::uint32_t kind);
// Every entry back to its default. A mover of several kinds reads entries 0, 4 and 5 as the last
// single-kind mover left them: the path-finding service calls this whenever it lets a level's
// graph go, so that no level starts with the last one's mover costs.
void ResetCellCosts();
// 127 (wall) and 255 (obstacle): the low seven bits all set.
inline bool IsBlockedCellCost(std::uint8_t cost) { return (cost & 0x7Fu) == 0x7Fu; }

inline float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
// The point clamped into the box, on all three axes.
inline CKVector3 ClampIntoBox(const CKBox& box, const CKVector3& p) {
  CKVector3 out;
  ClampPointToBox(&box, &p, &out);
  return out;
}

struct CKCell {
  std::uint8_t x = 0;
  std::uint8_t z = 0;
};

class CKCellGrid {
 public:
  static constexpr std::uint32_t kMaxCells = 10000;  // what the cell search's index map holds
  static constexpr std::uint32_t kSmoothCapacity = 10000;
  static constexpr std::uint8_t kMaskAll = 255;
  static constexpr std::uint8_t kMaskNoObstacles = 247;  // hides bit 3
  static constexpr std::uint8_t kObstacleBit = 8;
  // Query modes: 0 fails on a blocked cell, 1 (strict) on any cost but 1.
  static constexpr int kModeBlocked = 0;
  static constexpr int kModeStrict = 1;

  CKCellGrid();
  ~CKCellGrid();
  CKCellGrid(const CKCellGrid&) = delete;
  CKCellGrid& operator=(const CKCellGrid&) = delete;

  // Record: box minimum x, y, z; maximum x, y, z (f32); width and height (u8);
  // then (width x height + 1) / 2 packed bytes. False (logged) when the grid
  // has more than kMaxCells cells, when its box spans more than width + 1 or
  // height + 1 cells of the current cell size, or the bytes do not fit the stream.
  bool Load(CKStream* stream);
  // An empty grid (all cells 0) over `box`, for the tools and tests; false above kMaxCells.
  bool Create(const CKBox& box, std::uint8_t width, std::uint8_t height);
  void ReleaseCells();

  // The cell holding a world point. The far edges fold into the last cell,
  // and a point outside the box is clamped onto the border cells.
  void CellOf(const CKVector3& p, std::uint8_t* x, std::uint8_t* z) const;
  CKCell CellOf(const CKVector3& p) const;
  // (min.x + (x + 0.5) size, min.y + 0.01, min.z + (z + 0.5) size).
  CKVector3 CellCentre(std::uint32_t x, std::uint32_t z) const;
  // The cell-space point of a world point: ((p.x - min.x) / size, 0, (p.z - min.z) / size).
  CKVector3 ToCellSpace(const CKVector3& p) const;
  bool IsCellInside(std::int32_t x, std::int32_t z) const {
    return x >= 0 && z >= 0 && x < m_u8Width && z < m_u8Height;
  }
  // The four bits AND the mask (a cell beyond the bytes reads 15).
  std::uint8_t GetCell(std::uint32_t x, std::uint32_t z) const;
  // Stores the low four bits; the wall cost 127 is stored as the wall kind 7.
  void SetCell(std::uint32_t x, std::uint32_t z, std::uint8_t value);
  // Reads through the mask, sets bit 3 (flag) or keeps bits 0-2, writes back.
  void SetCellObstacle(std::uint32_t x, std::uint32_t z, bool flag);
  // Flag set: obstacles do not block (mask 247); clear: they do (255).
  void SetMask(bool flag) { m_u8Mask = flag ? kMaskNoObstacles : kMaskAll; }
  std::uint8_t GetCost(std::uint32_t x, std::uint32_t z) const { return CellCostTable[GetCell(x, z)]; }
  bool IsCellBlocked(std::uint32_t x, std::uint32_t z) const { return IsBlockedCellCost(GetCost(x, z)); }

  // The centre of the nearest passable cell (rings around the point's cell,
  // at most 100); from a ring, y is the point's. False when none is found.
  bool FindNearestFreeCell(const CKVector3& point, CKVector3* out) const;
  // The free point nearest to `point`, kept `radius` from blocked cells.
  bool FindNearestFreePoint(const CKVector3& point, CKVector3* out, float radius) const;

  // a and b in cell space (x and z); cells outside the grid never fail. The
  // walk is clipped to the grid: however far the ends, a query walks at most
  // across it.
  bool IsLineClear(const CKVector3& a, const CKVector3& b, int mode) const;
  bool IsCorridorClear(const CKVector3& a, const CKVector3& b, float radius, int mode) const;
  // Reduces a cell path (goal first: cells[0] the goal, cells[count - 1] the
  // start) to the cells a mover of `radius` must pass, written start first to
  // `out` (room for `count` cells). start and end are world points.
  std::uint16_t SmoothPath(const CKVector3& start, const CKVector3& end, float radius, const CKCell* cells,
                           std::uint32_t count, CKCell* out) const;

  // Marks (flag) or clears the obstacle bit of the cells of the box a (minimum
  // corner) to b (maximum corner), both clamped into the grid's box.
  bool MarkBox(const CKVector3& a, const CKVector3& b, bool flag);
  // The cells of a disc; false (nothing marked) when the disc misses the grid.
  bool MarkDisc(const CKVector3& centre, float radius, bool flag, bool rasterised = false);
  // Rasterised disc spans around (cx, cz); see MarkDisc.
  void MarkDiscSpans(std::int32_t cx, std::int32_t cz, std::int32_t x, std::int32_t y, bool flag, bool filled);

  // The cell test of every query: cells outside pass.
  bool TestCell(std::int32_t x, std::int32_t z, int mode) const;

  CKBox m_Box{};                       // maximum first, as in memory; the record holds the minimum first
  std::uint8_t* m_pCells = nullptr;    // engine heap, owned
  std::uint8_t m_u8Width = 0;          // cells along x
  std::uint8_t m_u8Height = 0;         // cells along z
  std::uint8_t m_u8Mask = kMaskAll;

 private:
  void MarkCell(std::int32_t x, std::int32_t z, bool flag);
};
