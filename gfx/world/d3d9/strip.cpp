/*
 * Prepares 16-bit index data for indexed drawing: it finds the span of vertices used, turns strips
 * into lists and puts list triangles in a repeatable order. Sorting compares triangles by their
 * ordered indices, so rotation and winding do not matter, and it depends on a file-wide setting.
 * The conversion drops degenerate triangles and rebases the indices.
 */
#include "gfx/world/d3d9/strip.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace {

std::int32_t g_i32StripListSort = 1;

// Three exchanges are enough: 9, 7, 4 becomes 7, 9, 4, then 7, 4, 9, then 4, 7, 9.
void StripSortThree(const std::uint16_t* in, std::uint16_t* out) {
  std::uint16_t a = in[0];
  std::uint16_t b = in[1];
  std::uint16_t c = in[2];
  if (a > b) std::swap(a, b);
  if (b > c) std::swap(b, c);
  if (a > b) std::swap(a, b);
  out[0] = a;
  out[1] = b;
  out[2] = c;
}

int StripQsortCompare(const void* a, const void* b) {
  return GfxTriangleCompare(static_cast<const std::uint16_t*>(a), static_cast<const std::uint16_t*>(b));
}

}  // namespace

void GfxSetListSortSetting(std::int32_t setting) { g_i32StripListSort = setting; }
std::int32_t GfxGetListSortSetting() { return g_i32StripListSort; }

void GfxIndexRange(const std::uint16_t* indices, std::uint32_t count, std::uint32_t* range,
                   std::uint32_t* lowest) {
  if (count == 0) {
    *range = 0;
    *lowest = 0;
    return;
  }
  // Held in 32 bits, because indices 0 and 65535 together give a range of 65536. For 5, 2, 9 the
  // lowest is 2 and the range 8.
  std::uint32_t low = indices[0];
  std::uint32_t high = indices[0];
  for (std::uint32_t i = 1; i < count; ++i) {
    if (indices[i] < low) low = indices[i];
    if (indices[i] > high) high = indices[i];
  }
  *range = high - low + 1;
  *lowest = low;
}

std::int32_t GfxTriangleCompare(const std::uint16_t* a, const std::uint16_t* b) {
  std::uint16_t sa[3];
  std::uint16_t sb[3];
  StripSortThree(a, sa);
  StripSortThree(b, sb);
  for (std::uint32_t i = 0; i < 3; ++i)
    if (sa[i] != sb[i]) return sa[i] < sb[i] ? -1 : 1;
  return 0;
}

void GfxSortTriangleList(std::uint16_t* indices, std::uint32_t count) {
  // Fewer than six indices hold at most one triangle.
  if (g_i32StripListSort != 1 || count < 6) return;
  std::qsort(indices, count / 3, 3 * sizeof(std::uint16_t), StripQsortCompare);
}

std::uint32_t GfxStripToTriangleList(std::uint16_t* dest, std::uint32_t capacity, const std::uint16_t* strip,
                                     std::uint32_t count, std::uint32_t base) {
  if (count < 3) return 0;
  std::uint32_t written = 0;
  for (std::uint32_t i = 0; i + 2 < count; ++i) {
    // A triangle that does not fit ends the conversion: the caller sized
    // the destination from the triangle count, and a strip with more
    // triangles than that is malformed.
    if (written + 3 > capacity) break;
    const std::uint16_t a = strip[i];
    const std::uint16_t b = strip[i + 1];
    const std::uint16_t c = strip[i + 2];
    // The window still counts towards i, so the parity that decides the winding stays right after
    // a skip.
    if (a == b || b == c || a == c) continue;
    // The strip 0, 1, 2, 3 yields (0, 1, 2) and then (3, 2, 1).
    const std::uint16_t first = (i & 1) ? c : a;
    const std::uint16_t last = (i & 1) ? a : c;
    dest[written++] = static_cast<std::uint16_t>(first - base);
    dest[written++] = static_cast<std::uint16_t>(b - base);
    dest[written++] = static_cast<std::uint16_t>(last - base);
  }
  return written;
}
