#pragma once
// Value types of the graphics engine's math: vectors, the 64-byte matrix and
// quaternions. Layouts are fixed: matrices are streamed as their 64 bytes and
// the SSE routines load each matrix row as one 16-byte unit.

#include <cstdint>

struct GfxV2d {
  float x;
  float y;
};

struct GfxV3d {
  float x;
  float y;
  float z;
};

// Four rows of four 32-bit words. Points and directions are row vectors:
// p' = p.x * right + p.y * up + p.z * at (+ pos for a point). A x B applies A
// first, then B.
//
// Offset 0 right, 12 type word, 16 up, 28 pad, 32 at, 44 pad, 48 pos, 60 pad.
// The pads are never read by the arithmetic; copies carry them along.
struct GfxMatrix {
  GfxV3d right;
  std::uint32_t type;  // kGfxMatrix* bits, hints kept up to date by the operations
  GfxV3d up;
  std::uint32_t pad1;
  GfxV3d at;
  std::uint32_t pad2;
  GfxV3d pos;
  std::uint32_t pad3;
};
static_assert(sizeof(GfxMatrix) == 64, "GfxMatrix is streamed as 64 bytes");

// x, y, z, w with w last: a rotation by angle a about the unit axis n is
// (n * sin(a / 2), cos(a / 2)); the identity is (0, 0, 0, 1).
struct GfxQuat {
  float x;
  float y;
  float z;
  float w;
};

// Type word bits.
inline constexpr std::uint32_t kGfxMatrixNormal = 0x1;        // axis rows of unit length
inline constexpr std::uint32_t kGfxMatrixOrthogonal = 0x2;    // axis rows mutually perpendicular
inline constexpr std::uint32_t kGfxMatrixOrthonormal = 0x3;   // a pure rotation
inline constexpr std::uint32_t kGfxMatrixIdentity = 0x20000;  // identity (with 0x3 for a fresh one)
inline constexpr std::uint32_t kGfxMatrixIdentityType = 0x20003;

// Combine modes of the rotate, scale, translate and transform operations.
inline constexpr std::int32_t kGfxCombineReplace = 0;      // the matrix becomes the new transform
inline constexpr std::int32_t kGfxCombinePreConcat = 1;    // matrix = new x matrix (new applies first)
inline constexpr std::int32_t kGfxCombinePostConcat = 2;   // matrix = matrix x new

// Small vector arithmetic shared by the engine's math, frame and camera code.
inline float GfxV3dDot(const GfxV3d& a, const GfxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline GfxV3d GfxV3dCross(const GfxV3d& a, const GfxV3d& b) {
  return GfxV3d{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Sets the four rows of an identity transform; the type word is left to the caller.
inline void GfxMatrixSetIdentityRows(GfxMatrix* m) {
  m->right = GfxV3d{1.0f, 0.0f, 0.0f};
  m->up = GfxV3d{0.0f, 1.0f, 0.0f};
  m->at = GfxV3d{0.0f, 0.0f, 1.0f};
  m->pos = GfxV3d{0.0f, 0.0f, 0.0f};
}
