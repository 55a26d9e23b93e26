/*
 * Draws competitor picks as positions on a ring of kCompetitorCount and builds the text of a
 * target. The draws chain: the second and third take the earlier picks and step round the ring
 * past them. A target text is joined first and then has its keys replaced by whole numbers.
 */
#include "game/flow/event_sequence.h"

#include <cstdio>

#include "core/runtime/random.h"

namespace event_sequence {

namespace {
std::uint8_t Next(std::uint8_t pick) { return pick + 1 < kCompetitorCount ? static_cast<std::uint8_t>(pick + 1) : 0; }
}  // namespace

std::uint8_t PickOfCompetitor(std::uint8_t team) {
  switch (team) {
    case 2: return 0;
    case 5: return 3;
    case 6: return 2;
    case 7: return 1;
    default: return 4;
  }
}

std::uint8_t DrawPick() {
  // Scales by multiply and shift: a draw of 16384 with five competitors gives 16384 * 5 >> 15 = 2.
  const auto low = static_cast<std::uint32_t>(RandomInt()) & 0xFFFFu;
  return static_cast<std::uint8_t>((low * kCompetitorCount) >> 15);
}

std::uint8_t DrawSecondPick(std::uint8_t first) {
  const std::uint8_t r = DrawPick();
  return r == first ? Next(r) : r;
}

std::uint8_t DrawThirdPick(std::uint8_t first, std::uint8_t second) {
  // With picks 3 and 4, a draw of 3 moves to 4 and then wraps to 0.
  std::uint8_t r = DrawPick();
  // Two picks out of five: at most two steps.
  for (std::uint8_t guard = 0; guard < kCompetitorCount && (r == first || r == second); ++guard) r = Next(r);
  return r;
}

std::u16string TargetNumber(float value) {
  char digits[64];
  const int n = std::snprintf(digits, sizeof digits, "%.0f", static_cast<double>(value));
  std::u16string out;
  for (int i = 0; i < n && i < static_cast<int>(sizeof digits); ++i) out.push_back(static_cast<char16_t>(digits[i]));
  return out;
}

void ReplaceKey(std::u16string* text, const std::u16string& key, float value) {
  // An empty key would match at every position, and the loop below would never end.
  if (!text || key.empty()) return;
  const std::u16string number = TargetNumber(value);
  for (std::size_t at = text->find(key); at != std::u16string::npos; at = text->find(key, at + number.size()))
    text->replace(at, key.size(), number);
}

std::u16string BuildTargetText(const std::u16string& lead, const std::u16string& target, float points,
                               float distance) {
  // These are a literal backslash and `n`, not line breaks.
  std::u16string text = lead + u" \\n\\n\\n" + target + u" \\n\\n";
  ReplaceKey(&text, u"%POINTS%", points);
  ReplaceKey(&text, u"%DISTANCE%", distance);
  return text;
}

}  // namespace event_sequence
