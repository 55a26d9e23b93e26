#include "physics/navigation/cell_grid.h"

#include <algorithm>
#include <cmath>

#include "core/io/stream.h"
#include "core/math/math_convert.h"
#include "core/runtime/memory.h"
#include "physics/navigation/navigation_log.h"
#include "platform/os/log.h"

float g_fCellSize = 1.0f;
float g_fHalfCellSize = 0.5f;
float g_fInverseCellSize = 1.0f;
std::uint8_t CellCostTable[16] = {};

void SetCellSize(float size) {
  g_fCellSize = size;
  g_fHalfCellSize = size * 0.5f;
  g_fInverseCellSize = 1.0f / size;
}

void SetCellCostsForMover(std::uint32_t kind) {
  switch (kind) {
    case 1: CellCostTable[0] = 127; CellCostTable[4] = 1; CellCostTable[5] = 127; break;
    case 2: CellCostTable[0] = 1; CellCostTable[4] = 127; CellCostTable[5] = 127; break;
    case 4: CellCostTable[0] = 1; CellCostTable[4] = 127; CellCostTable[5] = 1; break;
    default: break;
  }
}

void ResetCellCosts() {
  static constexpr std::uint8_t kCosts[16] = {1, 1, 2, 3, 1, 1, 6, 127, 255, 255, 255, 255, 255, 255, 255, 255};
  for (int i = 0; i < 16; ++i) CellCostTable[i] = kCosts[i];
}

namespace {

std::int32_t Trunc(float v) { return FloatToInt32(v); }
std::int32_t Floor(float v) { return FloatToInt32(std::floor(v)); }
// Compared as truncated floats: two far-off points beyond the int32 range are not one cell.
bool SameCell(const CKVector3& a, const CKVector3& b) {
  return std::trunc(a.x) == std::trunc(b.x) && std::trunc(a.z) == std::trunc(b.z);
}

// A cell-space walk along a major axis: u is the walked axis, v the other.
// Cells are tested as (u, v) or, for a z walk, with the axes exchanged.
struct AxisView {
  bool alongZ;
  float U(const CKVector3& p) const { return alongZ ? p.z : p.x; }
  float V(const CKVector3& p) const { return alongZ ? p.x : p.z; }
};

}  // namespace

CKCellGrid::CKCellGrid() {
  static const bool s_bFilled = (ResetCellCosts(), true);
  (void)s_bFilled;
}

CKCellGrid::~CKCellGrid() { ReleaseCells(); }

void CKCellGrid::ReleaseCells() {
  FreeMemory(m_pCells);
  m_pCells = nullptr;
  m_u8Width = m_u8Height = 0;
}

bool CKCellGrid::Create(const CKBox& box, std::uint8_t width, std::uint8_t height) {
  ReleaseCells();
  const std::uint32_t cells = std::uint32_t{width} * height;
  if (cells > kMaxCells) return false;
  const std::uint32_t bytes = (cells + 1) / 2;
  if (bytes) {
    m_pCells = static_cast<std::uint8_t*>(AllocMemory(bytes));
    if (!m_pCells) return false;
    for (std::uint32_t i = 0; i < bytes; ++i) m_pCells[i] = 0;
  }
  m_Box = box;
  m_u8Width = width;
  m_u8Height = height;
  m_u8Mask = kMaskAll;
  return true;
}

bool CKCellGrid::Load(CKStream* stream) {
  ReleaseCells();
  float v[6] = {};
  for (float& f : v)
    if (!stream->ReadValue(&f)) {
      PC_LOG(Error, kNavigationLog, "walkability grid: box cut off at offset %d", stream->Tell());
      return false;
    }
  std::uint8_t width = 0, height = 0;
  if (!stream->ReadValue(&width) || !stream->ReadValue(&height)) {
    PC_LOG(Error, kNavigationLog, "walkability grid: size cut off at offset %d", stream->Tell());
    return false;
  }
  const std::uint32_t cells = std::uint32_t{width} * height;
  if (cells > kMaxCells) {
    PC_LOG(Error, kNavigationLog, "walkability grid of %u x %u cells: more than %u at offset %d", width, height, kMaxCells,
           stream->Tell());
    return false;
  }
  // The cell size is the level's (its path-finding record loads before the graph's nodes). A box
  // that spans more cells along an axis at that size than the grid holds there (beyond the far
  // edge's rounding) was not built for it: a tiny size would make every cell of the grid stand
  // for a speck of the box and every line walked across it take millions of steps.
  const float spanX = (v[3] - v[0]) * g_fInverseCellSize, spanZ = (v[5] - v[2]) * g_fInverseCellSize;
  if (!(spanX <= static_cast<float>(width) + 1.0f) || !(spanZ <= static_cast<float>(height) + 1.0f)) {
    PC_LOG(Error, kNavigationLog,
           "walkability grid of %u x %u cells: its box spans %g x %g cells of the cell size %g at offset %d", width,
           height, static_cast<double>(spanX), static_cast<double>(spanZ), static_cast<double>(g_fCellSize),
           stream->Tell());
    return false;
  }
  const std::int32_t bytes = static_cast<std::int32_t>((cells + 1) / 2);
  if (bytes > stream->GetRemaining()) {
    PC_LOG(Error, kNavigationLog, "walkability grid: %d cell bytes beyond the record at offset %d", bytes, stream->Tell());
    return false;
  }
  CKBox box;
  box.min = CKVector3{v[0], v[1], v[2]};
  box.max = CKVector3{v[3], v[4], v[5]};
  if (!Create(box, width, height)) {
    PC_LOG(Error, kNavigationLog, "walkability grid: no memory for %d cell bytes", bytes);
    return false;
  }
  if (bytes && stream->Read(m_pCells, bytes) != bytes) {
    ReleaseCells();
    PC_LOG(Error, kNavigationLog, "walkability grid: cell bytes cut off at offset %d", stream->Tell());
    return false;
  }
  return true;
}

void CKCellGrid::CellOf(const CKVector3& p, std::uint8_t* x, std::uint8_t* z) const {
  const auto fold = [](float v, std::uint8_t size) {
    const std::int32_t c = Trunc(v);
    if (c >= size) return size ? static_cast<std::uint8_t>(size - 1) : std::uint8_t{0};
    return c < 0 ? std::uint8_t{0} : static_cast<std::uint8_t>(c);
  };
  *x = fold((p.x - m_Box.min.x) * g_fInverseCellSize, m_u8Width);
  *z = fold((p.z - m_Box.min.z) * g_fInverseCellSize, m_u8Height);
}

CKCell CKCellGrid::CellOf(const CKVector3& p) const {
  CKCell c;
  CellOf(p, &c.x, &c.z);
  return c;
}

CKVector3 CKCellGrid::CellCentre(std::uint32_t x, std::uint32_t z) const {
  return CKVector3{m_Box.min.x + (static_cast<float>(x) + 0.5f) * g_fCellSize, m_Box.min.y + 0.01f,
                   m_Box.min.z + (static_cast<float>(z) + 0.5f) * g_fCellSize};
}

CKVector3 CKCellGrid::ToCellSpace(const CKVector3& p) const {
  return CKVector3{(p.x - m_Box.min.x) * g_fInverseCellSize, 0.0f, (p.z - m_Box.min.z) * g_fInverseCellSize};
}

std::uint8_t CKCellGrid::GetCell(std::uint32_t x, std::uint32_t z) const {
  const std::uint16_t index = static_cast<std::uint16_t>(z * m_u8Width + x);
  if (!m_pCells || index >= std::uint32_t{m_u8Width} * m_u8Height) return 0x0F & m_u8Mask;
  const std::uint8_t byte = m_pCells[index / 2];
  return static_cast<std::uint8_t>(((index & 1) ? byte & 0x0F : byte >> 4) & m_u8Mask);
}

void CKCellGrid::SetCell(std::uint32_t x, std::uint32_t z, std::uint8_t value) {
  const std::uint16_t index = static_cast<std::uint16_t>(z * m_u8Width + x);
  if (!m_pCells || index >= std::uint32_t{m_u8Width} * m_u8Height) return;
  const std::uint8_t nibble = value == 127 ? 7 : (value & 0x0F);
  std::uint8_t& byte = m_pCells[index / 2];
  byte = (index & 1) ? static_cast<std::uint8_t>((byte & 0xF0) | nibble)
                     : static_cast<std::uint8_t>((byte & 0x0F) | (nibble << 4));
}

void CKCellGrid::SetCellObstacle(std::uint32_t x, std::uint32_t z, bool flag) {
  const std::uint8_t v = GetCell(x, z);
  SetCell(x, z, flag ? static_cast<std::uint8_t>(v | kObstacleBit) : static_cast<std::uint8_t>(v & 7));
}

bool CKCellGrid::TestCell(std::int32_t x, std::int32_t z, int mode) const {
  if (!IsCellInside(x, z)) return true;
  const std::uint8_t cost = GetCost(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(z));
  if (mode == kModeBlocked) return !IsBlockedCellCost(cost);
  if (mode == kModeStrict) return cost == 1;
  return true;
}

// ---- nearest free cell and point ------------------------------------------------------------

bool CKCellGrid::FindNearestFreeCell(const CKVector3& point, CKVector3* out) const {
  const CKCell c = CellOf(point);
  if (!IsCellBlocked(c.x, c.z)) {
    *out = CellCentre(c.x, c.z);
    return true;
  }
  *out = CKVector3{0.0f, 0.0f, 0.0f};
  bool found = false;
  float best = 0.0f;
  const auto consider = [&](std::int32_t x, std::int32_t z) {
    if (!IsCellInside(x, z) || IsCellBlocked(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(z))) return;
    const CKVector3 centre = CellCentre(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(z));
    const float dx = centre.x - point.x, dy = centre.y - point.y, dz = centre.z - point.z;
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!found || d < best) {
      *out = centre;
      best = d;
      found = true;
    }
  };
  const std::int32_t cx = c.x, cz = c.z;
  for (std::int32_t k = 1; k <= 100; ++k) {
    for (std::int32_t x = cx - k; x <= cx + k; ++x) consider(x, cz - k);
    for (std::int32_t x = cx - k; x <= cx + k; ++x) consider(x, cz + k);
    for (std::int32_t z = cz - k + 1; z <= cz + k - 1; ++z) consider(cx - k, z);
    for (std::int32_t z = cz - k + 1; z <= cz + k - 1; ++z) consider(cx + k, z);
    if (found) {
      out->y = point.y;
      return true;
    }
  }
  return false;
}

bool CKCellGrid::FindNearestFreePoint(const CKVector3& point, CKVector3* out, float radius) const {
  CKVector3 c;
  if (!FindNearestFreeCell(point, &c)) return false;
  const float h = g_fHalfCellSize;
  CKVector3 o{Clamp(point.x, c.x - h + 0.001f, c.x + h - 0.001f), c.y,
              Clamp(point.z, c.z - h + 0.001f, c.z + h - 0.001f)};
  const float coreLoX = c.x - (h - radius) + 0.001f, coreHiX = c.x + (h - radius) - 0.001f;
  const float coreLoZ = c.z - (h - radius) + 0.001f, coreHiZ = c.z + (h - radius) - 0.001f;
  const int u = o.x < coreLoX ? -1 : (o.x > coreHiX ? 1 : 0);
  const int v = o.z < coreLoZ ? -1 : (o.z > coreHiZ ? 1 : 0);
  const CKCell cell = CellOf(c);
  const auto free = [&](int du, int dv) {
    const std::int32_t x = cell.x + du, z = cell.z + dv;
    return IsCellInside(x, z) && !IsCellBlocked(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(z));
  };
  const auto pullX = [&] { o.x = u < 0 ? coreLoX : coreHiX; };
  const auto pullZ = [&] { o.z = v < 0 ? coreLoZ : coreHiZ; };
  if (u != 0 && v == 0) {
    if (!free(u, 0)) pullX();
  } else if (u == 0 && v != 0) {
    if (!free(0, v)) pullZ();
  } else if (u != 0 && v != 0) {
    bool pulledX = false;
    if (!free(u, 0)) {
      pullX();
      pulledX = true;
    }
    if (free(0, v)) {
      const bool diagonalFree = free(u, v);
      if (!pulledX && diagonalFree) {
        *out = o;
        return true;
      }
      const auto inCell = [&](const CKVector3& p) {
        return p.x >= c.x - h && p.x <= c.x + h && p.z >= c.z - h && p.z <= c.z + h;
      };
      if (!diagonalFree && inCell(o)) {
        // Keep clear of the corner shared with the blocked diagonal.
        const float kx = c.x + static_cast<float>(u) * h, kz = c.z + static_cast<float>(v) * h;
        const float ex = point.x - kx, ez = point.z - kz;
        const float d = std::sqrt(ex * ex + ez * ez);
        const float keep = radius + 0.001f;
        if (d >= keep) {
          o = point;
        } else if (d == 0.0f) {
          o = CKVector3{kx, c.y, kz};
          pullX();
        } else {
          o = CKVector3{kx + ex / d * keep, c.y, kz + ez / d * keep};
        }
        const float overX = std::fabs(o.x - c.x) - h, overZ = std::fabs(o.z - c.z) - h;
        if (overX > 0.0f || overZ > 0.0f) {
          if (overZ <= 0.0f || (overX > 0.0f && overX < overZ)) {
            pullX();
          } else {
            pullZ();
          }
        }
      }
    } else {
      pullZ();
    }
  }
  *out = o;
  return true;
}

// ---- lines and corridors --------------------------------------------------------------------

bool CKCellGrid::IsLineClear(const CKVector3& a, const CKVector3& b, int mode) const {
  if (SameCell(a, b)) return true;
  if (!TestCell(Trunc(a.x), Trunc(a.z), mode) || !TestCell(Trunc(b.x), Trunc(b.z), mode)) return false;
  const AxisView ax{std::fabs(b.z - a.z) > std::fabs(b.x - a.x)};
  const auto test = [&](std::int32_t u, std::int32_t v) { return ax.alongZ ? TestCell(v, u, mode) : TestCell(u, v, mode); };
  const CKVector3& s = ax.U(a) <= ax.U(b) ? a : b;
  const CKVector3& e = &s == &a ? b : a;
  const float slope = (ax.V(e) - ax.V(s)) / (ax.U(e) - ax.U(s));
  // Boundary k tests the cells k and k - 1 of the walked axis, so only the boundaries 0 to the
  // grid's extent can meet a cell of the grid: the walk is clipped to them, whatever the ends.
  const std::int32_t extent = ax.alongZ ? m_u8Height : m_u8Width;
  const float su = ax.U(s), end = ax.U(e);
  if (!(su < static_cast<float>(extent)) || !(end > 0.0f)) return true;
  std::int32_t boundary = 0;
  float v = 0.0f;
  std::int32_t previous = 0;
  if (su > -2.0f) {
    boundary = Trunc(su) + 1;
    v = ax.V(s) + (static_cast<float>(boundary) - su) * slope;
    previous = Trunc(ax.V(s));
  } else {
    // A start further before the grid: the walk begins at boundary 0, its row found in double
    // precision (a far start's float steps would drift off the line). The cell before
    // boundary 0 lies outside, so the previous row does not matter there.
    const double line = (static_cast<double>(ax.V(e)) - ax.V(s)) / (static_cast<double>(end) - su);
    v = static_cast<float>(ax.V(s) + (0.0 - su) * line);
    previous = Trunc(v);
  }
  while (static_cast<float>(boundary) < end && boundary <= extent) {
    const std::int32_t row = Trunc(v);
    if (!test(boundary, row)) return false;
    if (row != previous) {
      if (!test(boundary - 1, row)) return false;
      previous = row;
    }
    ++boundary;
    v += slope;
  }
  return true;
}

bool CKCellGrid::IsCorridorClear(const CKVector3& a, const CKVector3& b, float radius, int mode) const {
  if (SameCell(a, b)) return true;
  const float ddx = b.x - a.x, ddz = b.z - a.z;
  const float d = std::sqrt(ddx * ddx + ddz * ddz);
  const float r = radius * g_fInverseCellSize;
  const float ox = (d != 0.0f ? -ddz / d : -ddz) * r;
  const float oz = (d != 0.0f ? ddx / d : ddx) * r;
  const CKVector3 lines[2][2] = {{CKVector3{a.x + ox, 0.0f, a.z + oz}, CKVector3{b.x + ox, 0.0f, b.z + oz}},
                                 {CKVector3{a.x - ox, 0.0f, a.z - oz}, CKVector3{b.x - ox, 0.0f, b.z - oz}}};
  for (const auto& line : lines)
    for (const CKVector3& p : line)
      if (!TestCell(Trunc(p.x), Trunc(p.z), mode)) return false;
  // Corner order above: a + o, b + o, a - o, b - o.
  const AxisView ax{std::fabs(ddz) > std::fabs(ddx)};
  const auto test = [&](std::int32_t u, std::int32_t v) { return ax.alongZ ? TestCell(v, u, mode) : TestCell(u, v, mode); };
  struct Walk {
    float su, sv;      // the end with the smaller walked coordinate
    float dc;          // distance from a sample to the next boundary of the walked axis
    float previousV;   // the previous sample's other coordinate
    std::int32_t row;  // and its row
  };
  Walk walks[2];
  float slope = 0.0f;
  float stop = 0.0f;
  double line = 0.0;  // the slope again, in double precision for far starts
  for (int i = 0; i < 2; ++i) {
    const CKVector3& p = lines[i][0];
    const CKVector3& q = lines[i][1];
    const CKVector3& s = ax.U(p) <= ax.U(q) ? p : q;
    const CKVector3& e = &s == &p ? q : p;
    if (i == 0) {
      slope = (ax.V(e) - ax.V(s)) / (ax.U(e) - ax.U(s));
      line = (static_cast<double>(ax.V(e)) - ax.V(s)) / (static_cast<double>(ax.U(e)) - ax.U(s));
      // Truncated as a float: an end beyond the int32 range still ends the walk there.
      stop = std::trunc(ax.U(e) + 1.0f);
    }
    walks[i] = Walk{ax.U(s), ax.V(s), static_cast<float>(Trunc(ax.U(s) + 1.0f)) - ax.U(s), ax.V(s), Trunc(ax.V(s))};
  }
  const float inverseSlope = slope == 0.0f ? 1.0f : 1.0f / std::fabs(slope);
  // Sample k of an edge tests the cells Trunc(u) and Trunc(u) - 1 of the walked axis, so only
  // samples with u between -1 and the grid's extent + 1 can meet a cell of the grid: each edge's
  // walk is clipped to them (the two edges' tests are independent, so they walk one after the
  // other). Samples are skipped whole, so those kept are the ones the full walk would take.
  const float limit = static_cast<float>(ax.alongZ ? m_u8Height : m_u8Width) + 1.0f;
  // Up to here a skipped sample's index is exact as a float: the kept samples are computed by
  // the full walk's own sums. Further off, the walk starts again just before the grid in double
  // precision (the float sums would no longer land on the cells the line crosses).
  constexpr double kExactIndex = 16777216.0;
  for (const Walk& edge : walks) {
    Walk w = edge;
    double skipped = 0.0;  // samples before the grid, every cell they test outside it
    bool restarted = false;
    if (w.su <= -2.0f) {
      skipped = std::floor(-1.0 - static_cast<double>(w.su));
      if (skipped < kExactIndex) {
        w.previousV = w.sv + static_cast<float>(skipped) * slope;
      } else {
        restarted = true;
        w.su = static_cast<float>(static_cast<double>(w.su) + skipped);
        w.sv = static_cast<float>(static_cast<double>(w.sv) + skipped * line);
        w.dc = static_cast<float>(Trunc(w.su + 1.0f)) - w.su;
        w.previousV = w.sv;
      }
      w.row = Trunc(w.previousV);
    }
    for (std::int32_t k = 1;; ++k) {
      bool beforeStop = false;
      float u = 0.0f, v = 0.0f;
      if (!restarted) {
        const float n = static_cast<float>(skipped + k);  // the sample's index in the full walk
        beforeStop = walks[0].su + n < stop;
        u = w.su + n;
        v = w.sv + n * slope;
      } else {
        beforeStop = static_cast<double>(walks[0].su) + skipped + k < stop;
        u = w.su + static_cast<float>(k);
        v = w.sv + static_cast<float>(k) * slope;
      }
      if (!beforeStop || !(u < limit)) break;
      const std::int32_t cu = Trunc(u), cv = Trunc(v);
      if (!test(cu, cv)) return false;
      if (cv != w.row) {
        // The cell passed between the two samples: which boundary came first.
        const float boundary = static_cast<float>(std::max(cv, w.row));
        const float dr = std::fabs(boundary - w.previousV) * inverseSlope;
        if (!(dr <= w.dc ? test(cu - 1, cv) : test(cu, w.row))) return false;
      }
      w.row = cv;
      w.previousV = v;
    }
  }
  return true;
}

// ---- smoothing ------------------------------------------------------------------------------

std::uint16_t CKCellGrid::SmoothPath(const CKVector3& start, const CKVector3& end, float radius, const CKCell* cells,
                                     std::uint32_t count, CKCell* out) const {
  if (count < 2) return 0;
  const CKVector3 s = ToCellSpace(start), e = ToCellSpace(end);
  const auto centre = [](const CKCell& c) {
    return CKVector3{static_cast<float>(c.x) + 0.5f, 0.0f, static_cast<float>(c.z) + 0.5f};
  };
  if (count == 2) {
    if (IsCorridorClear(s, e, radius, kModeBlocked)) return 0;
    if (IsCorridorClear(s, centre(cells[0]), radius, kModeBlocked)) {
      out[0] = cells[0];
      return 1;
    }
    out[0] = cells[1];
    if (IsCorridorClear(centre(cells[1]), e, radius, kModeBlocked)) return 1;
    out[1] = cells[0];
    return 2;
  }
  // The turning cells, start first.
  CKCell turns[kSmoothCapacity];
  std::uint32_t n = 0;
  const auto append = [&](const CKCell& c) {
    if (n < kSmoothCapacity) turns[n++] = c;
  };
  const CKCell& startCell = cells[count - 1];
  append(startCell);
  bool straightRun = false, lastTurned = false, diagonalPending = false;
  for (std::uint32_t i = count - 2; i >= 1; --i) {
    const CKCell& prev = cells[i + 1];
    const CKCell& j = cells[i];
    const CKCell& next = cells[i - 1];
    const bool straight = (prev.x == j.x && j.x == next.x) || (prev.z == j.z && j.z == next.z);
    if (straight) {
      if (&prev != &startCell && lastTurned && diagonalPending) append(prev);
      straightRun = true;
      lastTurned = false;
    } else {
      if (straightRun) {
        append(j);
        diagonalPending = false;
      } else {
        // A staircase: drop j when the fourth cell of the square is as good.
        const std::uint32_t fx = std::uint32_t{prev.x} + next.x - j.x, fz = std::uint32_t{prev.z} + next.z - j.z;
        const std::uint8_t cost = GetCost(j.x, j.z);
        if (GetCost(prev.x, prev.z) == cost && GetCost(next.x, next.z) == cost && !IsCellBlocked(fx, fz)) {
          diagonalPending = true;
        } else {
          diagonalPending = false;
          append(j);
        }
      }
      straightRun = false;
      lastTurned = true;
    }
    if (i == 1) break;
  }
  append(cells[0]);
  // Greedy visibility from the start point.
  std::uint16_t written = 0;
  CKVector3 anchor = s;
  for (std::uint32_t i = 1; i <= n; ++i) {
    const bool toEnd = i == n;
    const CKVector3 target = toEnd ? e : centre(turns[i]);
    const int mode = (i == 1 || toEnd) ? kModeStrict : kModeBlocked;
    if (!IsCorridorClear(anchor, target, radius, mode)) {
      out[written++] = turns[i - 1];
      anchor = centre(turns[i - 1]);
    }
  }
  return written;
}

// ---- marking --------------------------------------------------------------------------------

void CKCellGrid::MarkCell(std::int32_t x, std::int32_t z, bool flag) {
  if (IsCellInside(x, z)) SetCellObstacle(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(z), flag);
}

bool CKCellGrid::MarkBox(const CKVector3& a, const CKVector3& b, bool flag) {
  CKVector3 lo = a, hi = b;
  if (!m_Box.Contains(&a)) ClampPointToBox(&m_Box, &a, &lo);
  if (m_Box.Contains(&b)) {
    hi = CKVector3{b.x - 0.001f, b.y - 0.001f, b.z - 0.001f};
  } else {
    ClampPointToBox(&m_Box, &b, &hi);
  }
  const CKCell from = CellOf(lo), to = CellOf(hi);
  for (std::uint32_t x = from.x; x <= to.x; ++x)
    for (std::uint32_t z = from.z; z <= to.z; ++z) SetCellObstacle(x, z, flag);
  return true;
}

void CKCellGrid::MarkDiscSpans(std::int32_t cx, std::int32_t cz, std::int32_t x, std::int32_t y, bool flag,
                               bool filled) {
  const auto span = [&](std::int32_t half, std::int32_t row) {
    for (std::int32_t i = 0; i <= half; ++i) {
      MarkCell(cx + i, row, flag);
      if (i) MarkCell(cx - i, row, flag);
    }
  };
  if (filled) {
    span(x, cz + y);
    span(x, cz - y);
  } else {
    MarkCell(cx + x, cz + y, flag);
    MarkCell(cx - x, cz + y, flag);
    MarkCell(cx + x, cz - y, flag);
    MarkCell(cx - x, cz - y, flag);
  }
  span(y, cz + x);
  span(y, cz - x);
}

bool CKCellGrid::MarkDisc(const CKVector3& centre, float radius, bool flag, bool rasterised) {
  const CKVector3& lo = m_Box.min;
  const CKVector3& hi = m_Box.max;
  if (!(centre.x - radius < hi.x && centre.y < hi.y && centre.z - radius < hi.z && centre.x + radius >= lo.x &&
        centre.y >= lo.y && centre.z + radius >= lo.z))
    return false;
  const float inv = g_fInverseCellSize;
  if (!rasterised) {
    const std::int32_t originX = Floor(lo.x * inv + 0.001f), originZ = Floor(lo.z * inv + 0.001f);
    const std::int32_t x0 = std::max(Floor((centre.x - radius) * inv), originX);
    const std::int32_t x1 = std::min(Floor((centre.x + radius) * inv), originX + m_u8Width - 1);
    const std::int32_t z0 = std::max(Floor((centre.z - radius) * inv), originZ);
    const std::int32_t z1 = std::min(Floor((centre.z + radius) * inv), originZ + m_u8Height - 1);
    const float px = centre.x * inv, pz = centre.z * inv, r = radius * inv;
    for (std::int32_t wx = x0; wx <= x1; ++wx) {
      for (std::int32_t wz = z0; wz <= z1; ++wz) {
        const float fx = static_cast<float>(wx), fz = static_cast<float>(wz);
        const float dx = px < fx ? fx - px : (px > fx + 1.0f ? px - (fx + 1.0f) : 0.0f);
        const float dz = pz < fz ? fz - pz : (pz > fz + 1.0f ? pz - (fz + 1.0f) : 0.0f);
        const float d = dx == 0.0f ? dz : (dz == 0.0f ? dx : std::sqrt(dx * dx + dz * dz));
        if (d <= r) MarkCell(wx - originX, wz - originZ, flag);
      }
    }
    return true;
  }
  const std::int32_t cx = Floor((centre.x - lo.x) * inv), cz = Floor((centre.z - lo.z) * inv);
  std::int32_t y = Floor((radius + g_fHalfCellSize) * inv);
  MarkDiscSpans(cx, cz, 0, y, flag, false);
  std::int32_t d = 1 - y;
  for (std::int32_t x = 1; x <= y; ++x) {
    if (d < 0) {
      d += 2 * x + 1;
      MarkDiscSpans(cx, cz, x, y, flag, false);
    } else {
      d += 2 * (x - y) + 3;
      MarkDiscSpans(cx, cz, x, y, flag, false);
      --y;
      MarkDiscSpans(cx, cz, x, y, flag, true);
    }
  }
  return true;
}
