#pragma once
// Gauges drawn with a textured quad or fan: the quad's texture coordinates
// pick one cell of an atlas, a bar gauge moves two corners of its quad so the
// bar covers the fill's share of its width, and a radial gauge spreads its
// fan's rim over the fill's share of a turn.

#include <cstdint>

class CKStream;
class CNode;
struct GfxTexture;

namespace game {

// A bar gauge's record: its width, two values the panels keep, the origin
// offset and the side it fills from.
struct CKGaugeRecord {
  float m_fWidth = 0.0f;
  float m_fValue1 = 0.0f;
  float m_fValue2 = 0.0f;
  float m_fOrigin = 0.0f;
  std::uint8_t m_u8Side = 0;  // 1: fills from the right end toward the origin; else from the origin
};

// A gauge record as panels store it: four floats (width, the two kept values,
// origin); the side is 0 until the caller sets it. False when the stream ends.
bool ReadGaugeRecord(CKStream* stream, CKGaugeRecord* gauge);

// The texture coordinates of the node's second geometry (a quad) become the
// atlas cell of `frame` (row = frame / columns). False without that geometry,
// with a zero column or row count, or when it cannot be unlocked.
bool SetQuadAtlasFrame(CNode* node, std::uint8_t columns, std::uint8_t rows, std::uint8_t frame);
// The node's first geometry (its second when `second` is 1) shows the gauge
// filled to `fill` (0 to 1): side 1 moves vertices 0 and 3, any other side
// vertices 1 and 2; its texture coordinates take the atlas cell as above.
// False without the geometry or when it cannot be unlocked.
bool SetGaugeFrame(CNode* node, const CKGaugeRecord& gauge, std::uint8_t second, float fill, std::uint8_t columns,
                   std::uint8_t rows, std::uint8_t frame);

// The node's first geometry is a fan (vertex 0 its centre, 1 to n - 1 its
// rim): the rim is laid on the unit circle round the centre over the fill's
// share of a turn, clockwise from +y and ending at +y, each vertex keeping its
// z; texture coordinates follow the circle (the centre at (0.5, 0.5)), mapped
// into the atlas cell of `frame` unless the atlas is one cell. False without
// node or fan, with fewer than 3 vertices, a zero column or row count, or when
// the geometry cannot be unlocked.
bool SetRadialGaugeFill(CNode* node, float fill, std::uint8_t columns, std::uint8_t rows, std::uint8_t frame);
// The material of the node's first geometry gets `first`, the second's
// `second`, and both blend (material flags 0x1 and 0x2). A missing geometry
// or material is skipped.
void SetGaugeTextures(CNode* node, GfxTexture* first, GfxTexture* second);
// Both geometries get the same texture.
void SetGaugeTexture(CNode* node, GfxTexture* texture);

}  // namespace game
