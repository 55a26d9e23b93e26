/*
 * Paints the portraits pixel by pixel from plain arithmetic and appends them to the level's
 * texture dictionary. The index t alone selects both the name and the picture: t % 12 is the
 * competitor, and the block of twelve that t falls in decides between coloured, taken and waiting.
 * AddCompetitorPortraits walks t in order and hands PaintPortrait over as a per-pixel callback.
 * Painting keeps no state, so a pixel depends only on t, x and y.
 */
#include "tools/samplegame/portraits.h"

#include <cmath>
#include <cstdio>

#include "core/objects/object.h"
#include "tools/samplegame/textures.h"

namespace sample {

namespace {

// 3 x 5 glyphs, one row per entry from the top, the left column in bit 2: the digits, then "?".
constexpr std::uint8_t kGlyphs[11][5] = {
    {7, 5, 5, 5, 7}, {6, 2, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1}, {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}, {7, 1, 3, 0, 2}};
constexpr std::uint32_t kQuestionGlyph = 10;
constexpr std::int32_t kGlyphScale = 3, kGlyphGap = 3, kGlyphTop = 42;

// The competitor's colour: twelve hues round the wheel, bright and fairly saturated.
void CompetitorColour(std::uint32_t c, float* rgb) {
  // Maps the competitor to a hue in [0, 6): c = 3 gives h = 1.5, so sector 1 with f = 0.5 and the
  // colour (0.6175, 0.95, 0.285).
  const float h = static_cast<float>(c % kPortraitCompetitors) / static_cast<float>(kPortraitCompetitors) * 6.0f;
  const float f = h - std::floor(h);
  const float v = 0.95f, s = 0.7f;
  const float p = v * (1.0f - s), q = v * (1.0f - s * f), t = v * (1.0f - s * (1.0f - f));
  const float table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
  const auto& row = table[static_cast<int>(h) % 6];
  for (int i = 0; i < 3; ++i) rgb[i] = row[i];
}

// True where the number's glyphs (centred on the chest) cover (x, y).
bool OnGlyphs(const std::uint32_t* glyphs, std::int32_t count, std::int32_t x, std::int32_t y) {
  // One glyph is 9 pixels wide and starts at x = 27; two take 9 + 3 + 9 = 21 and start at x = 21.
  const std::int32_t width = count * 3 * kGlyphScale + (count - 1) * kGlyphGap;
  const std::int32_t left = (kPortraitSize - width) / 2;
  // Must come before the divisions below: it keeps g under count and row under 5, so the table
  // reads stay in bounds.
  if (y < kGlyphTop || y >= kGlyphTop + 5 * kGlyphScale || x < left || x >= left + width) return false;
  const std::int32_t step = 3 * kGlyphScale + kGlyphGap;
  const std::int32_t g = (x - left) / step, gx = (x - left) % step;
  // Each step is 12 pixels, and offsets 9 to 11 are the gap after a glyph.
  if (gx >= 3 * kGlyphScale) return false;
  const std::int32_t column = gx / kGlyphScale, row = (y - kGlyphTop) / kGlyphScale;
  return (kGlyphs[glyphs[g]][row] >> (2 - column) & 1) != 0;
}

}  // namespace

std::string PortraitName(std::uint32_t t) {
  if (t >= 2 * kPortraitCompetitors) return "portrait_wait";
  char name[16];
  // For example, t = 14 gives "portrait03x".
  std::snprintf(name, sizeof name, "portrait%02u%s", t % kPortraitCompetitors + 1, t >= kPortraitCompetitors ? "x" : "");
  return name;
}

void PaintPortrait(std::uint32_t t, std::uint8_t* rgba, std::int32_t x, std::int32_t y) {
  const bool waiting = t >= 2 * kPortraitCompetitors, taken = !waiting && t >= kPortraitCompetitors;
  const std::uint32_t c = t % kPortraitCompetitors;
  float colour[3] = {0.6f, 0.6f, 0.62f};
  if (!waiting) CompetitorColour(c, colour);
  // Sampling at pixel centres keeps the bust symmetric about x = 32.
  const float fx = static_cast<float>(x) + 0.5f, fy = static_cast<float>(y) + 0.5f;
  // The bust: a head and the shoulders' ellipse, on a darker backdrop inside a light frame.
  const float hx = fx - 32.0f, hy = fy - 20.0f;
  const bool head = hx * hx + hy * hy < 12.0f * 12.0f;
  // The ellipse's centre lies below the picture's bottom edge, so only its upper part shows, from
  // about y = 36.
  const float sx = (fx - 32.0f) / 27.0f, sy = (fy - 70.0f) / 34.0f;
  const bool shoulders = sx * sx + sy * sy < 1.0f;
  const bool frame = x < 2 || y < 2 || x >= kPortraitSize - 2 || y >= kPortraitSize - 2;
  float rgb[3];
  for (int i = 0; i < 3; ++i) rgb[i] = frame ? 0.92f : head || shoulders ? colour[i] : colour[i] * 0.3f;
  if (head) {
    // The cap matters: 0.95 would become 1.1425 and no longer fit a byte below.
    for (float& v : rgb) v = std::fmin(1.0f, v * 1.15f + 0.05f);
  }
  // The number on the chest (a question mark on the waiting bust), white.
  const std::uint32_t number[2] = {c + 1 >= 10 ? 1u : c + 1, c + 1 >= 10 ? (c + 1) % 10 : 0u};
  const std::uint32_t question = kQuestionGlyph;
  const bool glyph = waiting ? OnGlyphs(&question, 1, x, y) : OnGlyphs(number, c + 1 >= 10 ? 2 : 1, x, y);
  if (glyph) rgb[0] = rgb[1] = rgb[2] = 1.0f;
  // Runs after the number is drawn, so its white drops to 0.5 as well and the cross covers it.
  if (taken) {
    // Greyed and darkened, under a red cross.
    const float grey = (rgb[0] + rgb[1] + rgb[2]) / 3.0f * 0.5f;
    rgb[0] = rgb[1] = rgb[2] = grey;
    const float d1 = std::fabs(fx - fy), d2 = std::fabs(fx + fy - static_cast<float>(kPortraitSize));
    if (!frame && (d1 < 3.0f || d2 < 3.0f)) {
      rgb[0] = 0.85f;
      rgb[1] = rgb[2] = 0.12f;
    }
  }
  for (int i = 0; i < 3; ++i) rgba[i] = static_cast<std::uint8_t>(std::lround(rgb[i] * 255.0f));
  rgba[3] = 255;
}

bool AddCompetitorPortraits(kwn::LevelFile& level) {
  kwn::ClassEntry& dictionary = level.Class(kFamilyDictionary, kTextureDictionaryClass);
  // An existing dictionary is kept; only an empty class gets a fresh record.
  if (dictionary.m_InstanceData.empty()) dictionary = kwn::Created(1, 1, {kwn::KwnBytes().U8(0).U32(0).Take()});
  for (std::uint32_t t = 0; t < kPortraitCount; ++t) {
    const std::string name = PortraitName(t);
    if (!AppendDictionaryPicture(level, name.c_str(), kPortraitSize,
                                 [t](std::uint8_t* rgba, std::int32_t x, std::int32_t y) { PaintPortrait(t, rgba, x, y); })) {
      // Portraits appended before the failure stay in the level.
      std::fprintf(stderr, "samplegame: the portrait %s could not be written\n", name.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace sample
