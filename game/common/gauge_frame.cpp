/*
 * Rewrites a node's geometry in place so that it shows one atlas cell or the fill of a gauge. The
 * setters for frame and fill get the geometry through QuadOf, check its counts and arrays, and
 * write only between lock and unlock, with lock flags that match the arrays they change. Both quad
 * setters share WriteAtlasCell, while the radial one maps its circular coordinates into the cell
 * itself. The other functions put textures on materials and read a bar gauge's record.
 */
#include "game/common/gauge_frame.h"

#include <cmath>

#include "core/io/stream.h"
#include "game/common/game_utils.h"
#include "gfx/world/geometry.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/sg_node.h"

namespace game {
namespace {

// The engine geometry of the node's first renderable, or of its second.
GfxGeometry* QuadOf(CNode* node, bool second) {
  if (node == nullptr) return nullptr;
  CGeometry* geometry = node->GetRenderables();
  if (geometry != nullptr && second) geometry = geometry->GetNextInNode();
  return geometry != nullptr ? geometry->GetGfxGeometry() : nullptr;
}

// A quad holds four vertices and a texture-coordinate set.
bool IsQuad(const GfxGeometry* geometry) {
  return geometry->m_i32NumVertices >= 4 && geometry->m_i32NumTexCoordSets >= 1 && geometry->m_pTexCoords[0] != nullptr;
}


void WriteAtlasCell(GfxGeometry* geometry, std::uint8_t columns, std::uint8_t rows, std::uint8_t frame) {
  // With 4 columns, 2 rows and frame 6 this gives row 1 and column 2, so u runs from 0.5 to 0.75
  // and v from 0.5 to 1. Callers must rule out zero columns and rows, and a frame past the last
  // cell is not clamped.
  const std::uint32_t row = frame / columns;
  const std::uint32_t column = frame - columns * row;
  static constexpr float kCorners[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
  GfxTexCoords* uv = geometry->m_pTexCoords[0];
  for (int i = 0; i < 4; ++i) {
    uv[i].u = (static_cast<float>(column) + kCorners[i][0]) / static_cast<float>(columns);
    uv[i].v = (static_cast<float>(row) + kCorners[i][1]) / static_cast<float>(rows);
  }
}

}  // namespace

bool SetQuadAtlasFrame(CNode* node, std::uint8_t columns, std::uint8_t rows, std::uint8_t frame) {
  GfxGeometry* geometry = QuadOf(node, true);
  if (geometry == nullptr || !IsQuad(geometry) || columns == 0 || rows == 0) return false;
  GfxGeometryLock(geometry, kGfxGeometryLockTexCoords1);
  WriteAtlasCell(geometry, columns, rows, frame);
  return GfxGeometryUnlock(geometry) != nullptr;
}

bool SetGaugeFrame(CNode* node, const CKGaugeRecord& gauge, std::uint8_t second, float fill, std::uint8_t columns,
                   std::uint8_t rows, std::uint8_t frame) {
  GfxGeometry* geometry = QuadOf(node, second == 1);
  if (geometry == nullptr || !IsQuad(geometry) || columns == 0 || rows == 0 || geometry->m_i32NumMorphTargets < 1 ||
      geometry->m_pMorphTargets[0].m_pVerts == nullptr)
    return false;
  GfxGeometryLock(geometry, kGfxGeometryLockVertices | kGfxGeometryLockTexCoords1);
  GfxV3d* positions = geometry->m_pMorphTargets[0].m_pVerts;
  const float w = gauge.m_fWidth;
  const float o = gauge.m_fOrigin;
  // With width 100, origin 10 and fill 0.25, side 1 puts vertex 0 at -25 and vertex 3 at -35; any
  // other side puts vertex 1 at 35 and vertex 2 at 25. The origin offsets one corner against the
  // other, so the moving edge slants. The texture coordinates still span the whole cell, so the
  // image is squeezed with the bar, not cut.
  if (gauge.m_u8Side == 1) {
    positions[0].x = (1.0f - fill) * w + o - (o + w);
    positions[3].x = (1.0f - fill) * w - (o + w);
  } else {
    positions[1].x = fill * w + o;
    positions[2].x = fill * w;
  }
  WriteAtlasCell(geometry, columns, rows, frame);
  return GfxGeometryUnlock(geometry) != nullptr;
}

bool SetRadialGaugeFill(CNode* node, float fill, std::uint8_t columns, std::uint8_t rows, std::uint8_t frame) {
  GfxGeometry* fan = QuadOf(node, false);
  // The step divides by n - 2: a fan needs its centre and two rim vertices.
  if (fan == nullptr || fan->m_i32NumVertices < 3 || fan->m_i32NumTexCoordSets < 1 || fan->m_pTexCoords[0] == nullptr ||
      fan->m_i32NumMorphTargets < 1 || fan->m_pMorphTargets[0].m_pVerts == nullptr || columns == 0 || rows == 0)
    return false;
  GfxGeometryLock(fan, kGfxGeometryLockVertices | kGfxGeometryLockTexCoords1);
  GfxV3d* positions = fan->m_pMorphTargets[0].m_pVerts;
  GfxTexCoords* uv = fan->m_pTexCoords[0];
  const std::int32_t n = fan->m_i32NumVertices;
  const float start = (1.0f - fill) * kTwoPi;
  // The n - 1 rim vertices have n - 2 gaps between them. With 6 vertices and fill 0.5, the start
  // is pi and the step pi / 4, so vertex 1 lies straight below the centre and vertex 5 straight
  // above it.
  const float step = fill * kTwoPi / static_cast<float>(n - 2);
  uv[0] = {0.5f, 0.5f};
  for (std::int32_t k = 1; k < n; ++k) {
    const float t = start + static_cast<float>(k - 1) * step;
    const float s = std::sin(t), c = std::cos(t);
    // Positions are computed from the centre, which is never moved, so repeated calls do not
    // drift.
    positions[k].x = positions[0].x + s;
    positions[k].y = positions[0].y + c;
    uv[k] = {(s + 1.0f) * 0.5f, 0.5f - c * 0.5f};
  }
  // This scales the coordinates just written, which run from 0 to 1; without that rewrite on each
  // call they would shrink again every time.
  if (columns != 1 || rows != 1) {
    const std::uint32_t row = frame / columns;
    const std::uint32_t column = frame - columns * row;
    for (std::int32_t k = 0; k < n; ++k) {
      uv[k].u = (uv[k].u + static_cast<float>(column)) / static_cast<float>(columns);
      uv[k].v = (uv[k].v + static_cast<float>(row)) / static_cast<float>(rows);
    }
  }
  return GfxGeometryUnlock(fan) != nullptr;
}

void SetGaugeTextures(CNode* node, GfxTexture* first, GfxTexture* second) {
  if (node == nullptr) return;
  CGeometry* geometry = node->GetRenderables();
  GfxTexture* const textures[2] = {first, second};
  for (GfxTexture* texture : textures) {
    if (geometry == nullptr) return;
    // The textures advance in step with the geometries, so a first geometry without a material
    // does not pass its texture on to the second.
    if (CMaterial* material = geometry->GetMaterial()) {
      material->SetTexture(texture);
      material->AddFlags(kMaterialNeedsBlending | kMaterialBlendedPasses);
    }
    geometry = geometry->GetNextInNode();
  }
}

void SetGaugeTexture(CNode* node, GfxTexture* texture) { SetGaugeTextures(node, texture, texture); }

bool ReadGaugeRecord(CKStream* stream, CKGaugeRecord* gauge) {
  // The side is not in the stream and is reset here, so a caller must set it after this call.
  // Reading stops at the first failure, with the earlier fields already replaced.
  gauge->m_u8Side = 0;
  return stream->ReadValue(&gauge->m_fWidth) && stream->ReadValue(&gauge->m_fValue1) &&
         stream->ReadValue(&gauge->m_fValue2) && stream->ReadValue(&gauge->m_fOrigin);
}

}  // namespace game
