#pragma once
// Paths: a chain of sub-paths of move, line and cubic-curve points, filled or
// stroked with a brush. Each point carries its edge normal (the right-hand
// normal, mitred at joins) and the running length from the sub-path's
// start, so that insets, strokes and gradients need no geometry work at draw
// time.

#include <cstdint>

struct Gfx2dBrush;
struct GfxStream;

inline constexpr std::uint32_t kGfx2dChunkPath = 0x1A1;
// Flags of the path chunk.
inline constexpr std::uint32_t kGfx2dPathChunkClosed = 0x1;
inline constexpr std::uint32_t kGfx2dPathChunkFlat = 0x2;
inline constexpr std::uint32_t kGfx2dPathChunkMore = 0x4;  // another sub-path chunk follows

enum Gfx2dPointKind : std::uint32_t {
  kGfx2dPointMove = 0,
  kGfx2dPointLine = 1,
  kGfx2dPointCurve = 2,
};

// 24 bytes, the same layout in memory and in the path chunk.
struct Gfx2dPathPoint {
  std::uint32_t m_u32Kind;
  float m_fX;
  float m_fY;
  float m_fNormalX;
  float m_fNormalY;
  float m_fLength;  // along the control polygon from the sub-path's start
};
static_assert(sizeof(Gfx2dPathPoint) == 24, "path points are 24 bytes");

// One sub-path; the first record of a chain is the path.
struct Gfx2dPath {
  Gfx2dPathPoint* m_pPoints;
  std::int32_t m_i32NumPoints;
  std::int32_t m_i32Capacity;
  std::uint32_t m_u32Closed;
  std::uint32_t m_u32Flat;  // no curve points
  float m_fInset;           // fills and strokes move the outline this far along the normals
  Gfx2dPath* m_pNext;
  Gfx2dPath* m_pCurrent;  // first record only: the sub-path being built
};

Gfx2dPath* Gfx2dPathCreate();
bool Gfx2dPathDestroy(Gfx2dPath* path);
void Gfx2dPathEmpty(Gfx2dPath* path);
void Gfx2dPathMoveTo(Gfx2dPath* path, float x, float y);
void Gfx2dPathLineTo(Gfx2dPath* path, float x, float y);
void Gfx2dPathCurveTo(Gfx2dPath* path, float x1, float y1, float x2, float y2, float x3, float y3);
void Gfx2dPathClose(Gfx2dPath* path);
void Gfx2dPathRect(Gfx2dPath* path, float x, float y, float w, float h);
// Min x, min y, max x, max y; false for a sub-path without points.
bool Gfx2dPathGetBBox(const Gfx2dPath* subpath, float* box);
Gfx2dPath* Gfx2dPathRemoveSingles(Gfx2dPath* path);
void Gfx2dPathMakeEditable(Gfx2dPath* path);
void Gfx2dPathCompact(Gfx2dPath* path);
// Appends to dst a copy of the sub-path src with its curves flattened.
void Gfx2dPathFlatten(Gfx2dPath* dst, const Gfx2dPath* src);
void Gfx2dPathFill(const Gfx2dPath* path, Gfx2dBrush* brush);
void Gfx2dPathStroke(const Gfx2dPath* path, Gfx2dBrush* brush);
// The body of a path chunk (after its header) and the chunks it chains; the
// sub-paths are appended to the path. bodySize is the header's size (the
// unknown size lets a body of another version skip only its version word).
// A body of a version other than 1 leaves the path unchanged and succeeds.
inline constexpr std::uint32_t kGfx2dUnknownSize = 0xFFFFFFFFu;
Gfx2dPath* Gfx2dPathStreamRead(GfxStream* stream, std::uint32_t bodySize = kGfx2dUnknownSize);
Gfx2dPath* Gfx2dPathStreamReadInto(Gfx2dPath* path, GfxStream* stream, std::uint32_t bodySize = kGfx2dUnknownSize);
