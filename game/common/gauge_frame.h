#pragma once
// Gauges drawn with a textured quad: the quad's texture coordinates pick one
// cell of an atlas, and a bar gauge moves two corners of its quad so the bar
// covers the fill's share of its width.

#include <cstdint>

class CKStream;
class CNode;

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

}  // namespace game
