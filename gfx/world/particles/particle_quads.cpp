/*
 * Turns the particle data of a tank into vertices, either four per particle for quads or one per
 * particle for sprites. A layout function first derives the vertex offsets from the tank's format
 * flags, and the matching writer then fills the buffer with that same layout. For quads, the axes
 * are worked out once per tank and passed to the writer, which may turn them again for each
 * particle. Indices follow a fixed pattern of six per quad, and the draw plan splits large counts
 * so that 16-bit indices suffice. No state is kept between calls.
 */
#include "gfx/world/particles/particle_quads.h"

#include <cmath>
#include <cstring>

#include "gfx/world/particles/particle_tank.h"

namespace {

// A multiple of four, so a split never cuts through a quad, and the highest index in one draw,
// 65,531, fits in 16 bits.
constexpr std::int32_t kQuadMaxVertices = 65532;

GfxV3d QuadMadd(const GfxV3d& p, float a, const GfxV3d& r, float b, const GfxV3d& u) {
  return GfxV3d{p.x + a * r.x + b * u.x, p.y + a * r.y + b * u.y, p.z + a * r.z + b * u.z};
}

// Copying bytes instead of casting the pointer makes any stride or alignment in the tank's data
// acceptable.
GfxV3d QuadLoadV3d(const std::uint8_t* p) {
  GfxV3d v{};
  std::memcpy(&v, p, sizeof(float) * 3);
  return v;
}

float QuadLoadFloat(const std::uint8_t* p) {
  float f = 0.0f;
  std::memcpy(&f, p, sizeof(f));
  return f;
}

void QuadStore(std::uint8_t* out, const void* value, std::size_t size) { std::memcpy(out, value, size); }

// Each element has its own base and stride, so interleaved and separate arrays both work. Nothing
// is checked here: the element must be present in the tank and the particle index in range.
const std::uint8_t* QuadElement(const GfxParticleTankInfo* tank, std::int32_t index, std::int32_t particle) {
  const GfxPTankLockStruct& entry = tank->m_aFormat[index];
  return entry.m_pData + static_cast<std::ptrdiff_t>(entry.m_i32Stride) * particle;
}

}  // namespace

// Reorders R, G, B, A bytes into 0xAARRGGBB: {0x11, 0x22, 0x33, 0x44} gives 0x44112233. Widening
// to unsigned first keeps an alpha of 0x80 or more out of the sign bit of an int.
std::uint32_t GfxPTankColourToD3D(const std::uint8_t* rgba) {
  return (std::uint32_t{rgba[3]} << 24) | (std::uint32_t{rgba[0]} << 16) | (std::uint32_t{rgba[1]} << 8) |
         std::uint32_t{rgba[2]};
}

std::uint16_t GfxPTankQuadIndex(std::uint32_t i) {
  // Two triangles share the diagonal from corner 0 to corner 2. Index 8 is the third of quad 1: 1
  // * 4 + 2 = 6.
  static constexpr std::uint32_t kCorner[6] = {0, 1, 2, 0, 2, 3};
  // Only the first 16,383 quads are ever addressed (the draw moves the base
  // vertex); larger buffers wrap, which no draw reads.
  return static_cast<std::uint16_t>((i / 6) * 4 + kCorner[i % 6]);
}

// Position always comes first, and an offset of -1 marks an absent element. With normal, colour
// and texture the offsets are 12, 24 and 28 and the stride is 36. All three colour flags share one
// four-byte slot.
GfxPTankQuadLayout GfxPTankGetQuadLayout(const GfxParticleTankInfo* tank, bool textured) {
  const std::uint32_t flags = tank->m_FormatDesc.m_u32DataFlags;
  GfxPTankQuadLayout layout{12, -1, -1, -1};
  if ((flags & kGfxPTankNormal) != 0) {
    layout.m_i32Normal = layout.m_i32Stride;
    layout.m_i32Stride += 12;
  }
  if ((flags & (kGfxPTankColour | kGfxPTankVtxColour | kGfxPTankConstVtxColour)) != 0) {
    layout.m_i32Colour = layout.m_i32Stride;
    layout.m_i32Stride += 4;
  }
  if (textured) {
    layout.m_i32TexCoord = layout.m_i32Stride;
    layout.m_i32Stride += 8;
  }
  return layout;
}

// The tank's constant matrix, if flagged, replaces the camera axes entirely; otherwise the
// camera's right vector is used with its sign flipped. A constant rotation then applies to either
// pair.
void GfxPTankGetQuadAxes(const GfxParticleTankInfo* tank, const GfxV3d& cameraRight, const GfxV3d& cameraUp,
                         GfxV3d* right, GfxV3d* up) {
  const std::uint32_t flags = tank->m_FormatDesc.m_u32DataFlags;
  if ((flags & kGfxPTankConstMatrix) != 0) {
    *right = tank->m_Matrix.right;
    *up = tank->m_Matrix.up;
  } else {
    *right = GfxV3d{-cameraRight.x, -cameraRight.y, -cameraRight.z};
    *up = cameraUp;
  }
  if ((flags & kGfxPTankConst2DRotate) != 0) {
    const float c = std::cos(tank->m_fRotate);
    const float s = std::sin(tank->m_fRotate);
    // Copies are needed because both results use both old axes, and writing the first would spoil
    // the second. A quarter turn gives right = -u and up = r.
    const GfxV3d r = *right;
    const GfxV3d u = *up;
    *right = QuadMadd(GfxV3d{0, 0, 0}, c, r, -s, u);
    *up = QuadMadd(GfxV3d{0, 0, 0}, c, u, s, r);
  }
}

// The buffer must hold four strides for each particle written. The count is capped at the tank's
// maximum and the capped value returned, so callers should draw by the result, not by what they
// asked for.
std::int32_t GfxPTankWriteQuads(const GfxParticleTankInfo* tank, std::int32_t count, const GfxV3d& right,
                                const GfxV3d& up, const GfxPTankQuadLayout& layout, std::uint8_t* out) {
  if (count <= 0) return 0;
  if (count > tank->m_i32MaxPCount) count = tank->m_i32MaxPCount;
  const std::uint32_t flags = tank->m_FormatDesc.m_u32DataFlags;
  const bool centred = (flags & kGfxPTankUseCenter) != 0;
  const float cx = tank->m_afCenter[0];
  const float cy = tank->m_afCenter[1];
  for (std::int32_t p = 0; p < count; ++p) {
    std::uint8_t* quad = out + static_cast<std::ptrdiff_t>(layout.m_i32Stride) * 4 * p;
    GfxV3d corner[4];
    // A particle with its own matrix ignores the passed axes, the size and the 2D rotation; the
    // length of the matrix axes sets the extent. Corner 0 lies on the +right side here but on the
    // -right side in the other branch, and texture coordinates go by corner number.
    if ((flags & kGfxPTankMatrix) != 0) {
      GfxMatrix m{};
      std::memcpy(&m, QuadElement(tank, kGfxPTankIndexMatrix, p), sizeof(m));
      GfxV3d t = m.pos;
      if (centred) t = QuadMadd(t, cx, m.right, cy, m.up);
      corner[0] = QuadMadd(t, 0.5f, m.right, -0.5f, m.up);
      corner[1] = QuadMadd(t, -0.5f, m.right, -0.5f, m.up);
      corner[2] = QuadMadd(t, -0.5f, m.right, 0.5f, m.up);
      corner[3] = QuadMadd(t, 0.5f, m.right, 0.5f, m.up);
    } else {
      GfxV3d r = right;
      GfxV3d u = up;
      // This turns the axes already passed in, so a constant rotation applied by
      // GfxPTankGetQuadAxes adds to the particle's own angle.
      if ((flags & kGfxPTank2DRotate) != 0) {
        const float a = QuadLoadFloat(QuadElement(tank, kGfxPTankIndex2DRotate, p));
        const float c = std::cos(a);
        const float s = std::sin(a);
        r = QuadMadd(GfxV3d{0, 0, 0}, c, right, -s, up);
        u = QuadMadd(GfxV3d{0, 0, 0}, s, right, c, up);
      }
      float w = tank->m_afSize[0];
      float h = tank->m_afSize[1];
      if ((flags & kGfxPTankSize) != 0) {
        const std::uint8_t* size = QuadElement(tank, kGfxPTankIndexSize, p);
        w = QuadLoadFloat(size);
        h = QuadLoadFloat(size + 4);
      }
      GfxV3d pos = QuadLoadV3d(QuadElement(tank, kGfxPTankIndexPosition, p));
      // The centre offset follows the rotated axes and is not scaled by the particle's size.
      if (centred) pos = QuadMadd(pos, cx, r, cy, u);
      // With w = 2 and h = 4 the corners lie at (-1, -2), (1, -2), (1, 2) and (-1, 2) along r and
      // u.
      corner[0] = QuadMadd(pos, -w / 2, r, -h / 2, u);
      corner[1] = QuadMadd(pos, w / 2, r, -h / 2, u);
      corner[2] = QuadMadd(pos, w / 2, r, h / 2, u);
      corner[3] = QuadMadd(pos, -w / 2, r, h / 2, u);
    }
    for (int k = 0; k < 4; ++k) QuadStore(quad + layout.m_i32Stride * k, &corner[k], sizeof(float) * 3);

    if (layout.m_i32TexCoord >= 0) {
      // Stays zero if the layout has texture coordinates but the tank supplies none.
      float uv[8] = {};
      // Per-particle data wins over constants: two-corner, then four-corner per particle, then
      // constant two-corner, then constant four-corner. A tank with both kGfxPTankVtxTexCoords and
      // kGfxPTankConstVtx2TexCoords therefore uses the former.
      const bool two = (flags & kGfxPTankVtx2TexCoords) != 0 ||
                       ((flags & kGfxPTankVtxTexCoords) == 0 && (flags & kGfxPTankConstVtx2TexCoords) != 0);
      if (two) {
        float c[4];
        if ((flags & kGfxPTankVtx2TexCoords) != 0) {
          std::memcpy(c, QuadElement(tank, kGfxPTankIndexVtx2TexCoords, p), sizeof(c));
        } else {
          std::memcpy(c, tank->m_afVtxTexCoords, sizeof(c));
        }
        // (u0, v0, u1, v1) -> (u0, v1), (u1, v1), (u1, v0), (u0, v0).
        const float corners[8] = {c[0], c[3], c[2], c[3], c[2], c[1], c[0], c[1]};
        std::memcpy(uv, corners, sizeof(uv));
      } else if ((flags & kGfxPTankVtxTexCoords) != 0) {
        std::memcpy(uv, QuadElement(tank, kGfxPTankIndexVtxTexCoords, p), sizeof(uv));
      } else if ((flags & kGfxPTankConstVtxTexCoords) != 0) {
        std::memcpy(uv, tank->m_afVtxTexCoords, sizeof(uv));
      }
      for (int k = 0; k < 4; ++k) QuadStore(quad + layout.m_i32Stride * k + layout.m_i32TexCoord, uv + 2 * k, 8);
    }
    if (layout.m_i32Colour >= 0) {
      std::uint32_t colour[4];
      if ((flags & kGfxPTankColour) != 0 && tank->m_pfnVertexColour != nullptr) {
        // The callback must fill all four entries, which are stored as they come, without the
        // conversion the other branches make.
        tank->m_pfnVertexColour(tank, QuadElement(tank, kGfxPTankIndexColour, p), colour);
      } else if ((flags & kGfxPTankColour) != 0) {
        colour[0] = GfxPTankColourToD3D(QuadElement(tank, kGfxPTankIndexColour, p));
        colour[1] = colour[2] = colour[3] = colour[0];
      } else if ((flags & kGfxPTankVtxColour) != 0) {
        const std::uint8_t* c = QuadElement(tank, kGfxPTankIndexVtxColour, p);
        for (int k = 0; k < 4; ++k) colour[k] = GfxPTankColourToD3D(c + 4 * k);
      } else if ((flags & kGfxPTankConstVtxColour) != 0) {
        for (int k = 0; k < 4; ++k) {
          colour[k] = GfxPTankColourToD3D(reinterpret_cast<const std::uint8_t*>(&tank->m_aVtxColour[k]));
        }
      } else {
        // Reached only when the layout has a colour slot that none of the tank's colour flags ask
        // for.
        colour[0] = GfxPTankColourToD3D(reinterpret_cast<const std::uint8_t*>(&tank->m_Colour));
        colour[1] = colour[2] = colour[3] = colour[0];
      }
      for (int k = 0; k < 4; ++k) QuadStore(quad + layout.m_i32Stride * k + layout.m_i32Colour, &colour[k], 4);
    }
    if (layout.m_i32Normal >= 0 && (flags & kGfxPTankNormal) != 0) {
      const std::uint8_t* n = QuadElement(tank, kGfxPTankIndexNormal, p);
      for (int k = 0; k < 4; ++k) QuadStore(quad + layout.m_i32Stride * k + layout.m_i32Normal, n, 12);
    }
  }
  return count;
}

// Size takes only four bytes, and just the per-particle colour flag adds a colour. With size and
// colour but no normal, they sit at 12 and 16 and the stride is 20.
GfxPTankSpriteLayout GfxPTankGetSpriteLayout(const GfxParticleTankInfo* tank) {
  const std::uint32_t flags = tank->m_FormatDesc.m_u32DataFlags;
  GfxPTankSpriteLayout layout{12, -1, -1, -1};
  if ((flags & kGfxPTankNormal) != 0) {
    layout.m_i32Normal = layout.m_i32Stride;
    layout.m_i32Stride += 12;
  }
  if ((flags & kGfxPTankSize) != 0) {
    layout.m_i32Size = layout.m_i32Stride;
    layout.m_i32Stride += 4;
  }
  if ((flags & kGfxPTankColour) != 0) {
    layout.m_i32Colour = layout.m_i32Stride;
    layout.m_i32Stride += 4;
  }
  return layout;
}

// Applies the same cap and return rule as the quad writer, with one stride per particle. Elements
// are chosen by the layout alone, so it has to come from this tank's flags.
std::int32_t GfxPTankWriteSprites(const GfxParticleTankInfo* tank, std::int32_t count,
                                  const GfxPTankSpriteLayout& layout, std::uint8_t* out) {
  if (count <= 0) return 0;
  if (count > tank->m_i32MaxPCount) count = tank->m_i32MaxPCount;
  const std::uint32_t flags = tank->m_FormatDesc.m_u32DataFlags;
  const bool centred = (flags & kGfxPTankUseCenter) != 0;
  for (std::int32_t p = 0; p < count; ++p) {
    std::uint8_t* vertex = out + static_cast<std::ptrdiff_t>(layout.m_i32Stride) * p;
    GfxV3d pos = QuadLoadV3d(QuadElement(tank, kGfxPTankIndexPosition, p));
    if (centred) {
      // There are no axes here, so the centre shifts x and y of the position directly, unlike the
      // quad path.
      pos.x += tank->m_afCenter[0];
      pos.y += tank->m_afCenter[1];
    }
    QuadStore(vertex, &pos, 12);
    if (layout.m_i32Normal >= 0) QuadStore(vertex + layout.m_i32Normal, QuadElement(tank, kGfxPTankIndexNormal, p), 12);
    // Copies only the first float of the size, the one the quad writer uses as width.
    if (layout.m_i32Size >= 0) QuadStore(vertex + layout.m_i32Size, QuadElement(tank, kGfxPTankIndexSize, p), 4);
    if (layout.m_i32Colour >= 0) {
      const std::uint32_t colour = GfxPTankColourToD3D(QuadElement(tank, kGfxPTankIndexColour, p));
      QuadStore(vertex + layout.m_i32Colour, &colour, 4);
    }
  }
  return count;
}

// For 20,000 quads there are 80,000 vertices: one call of 65,532 vertices and 32,766 triangles,
// then one of 14,468 and 7,234 with its base moved up by 65,532. Four vertices make two triangles,
// hence the halving.
std::vector<GfxPTankDrawCall> GfxPTankPlanQuadDraws(std::int32_t baseVertex, std::int32_t quads) {
  std::vector<GfxPTankDrawCall> calls;
  if (quads <= 0) return calls;
  std::int64_t vertices = std::int64_t{quads} * 4;
  std::int64_t base = baseVertex;
  // Strictly greater, so a count of exactly 65,532 makes one call and no empty one follows.
  while (vertices > kQuadMaxVertices) {
    calls.push_back(GfxPTankDrawCall{static_cast<std::int32_t>(base), kQuadMaxVertices, kQuadMaxVertices / 2});
    base += kQuadMaxVertices;
    vertices -= kQuadMaxVertices;
  }
  calls.push_back(GfxPTankDrawCall{static_cast<std::int32_t>(base), static_cast<std::int32_t>(vertices),
                                   static_cast<std::int32_t>(vertices / 2)});
  return calls;
}
