#pragma once
// Pieces of the game manager's event sequence that stand on their own: the
// competitor table of the attempts (pick index to team index and back), the
// draws of the second and third competitors from the engine's generator, and
// the target text of an attempt with its "%POINTS%" and "%DISTANCE%" keys
// replaced, built in UTF-16.

#include <cstdint>
#include <string>

namespace event_sequence {

inline constexpr std::uint8_t kCompetitorCount = 5;
// Pick index (0-4) to team index.
inline constexpr std::uint8_t kCompetitors[kCompetitorCount] = {2, 7, 6, 5, 9};

// The pick of a team index: 2 -> 0, 5 -> 3, 6 -> 2, 7 -> 1, any other -> 4.
std::uint8_t PickOfCompetitor(std::uint8_t team);
// One draw of the engine's generator: ((RandomInt() & 0xFFFF) x 5) >> 15, 0 to 4.
std::uint8_t DrawPick();
// The second attempt's pick: a draw that steps once past `first` (0 after 4) when it meets it.
std::uint8_t DrawSecondPick(std::uint8_t first);
// The third attempt's pick: a draw stepped on (0 after 4) while it is one of the two picks.
std::uint8_t DrawThirdPick(std::uint8_t first, std::uint8_t second);

// The value as "%.0f" prints it (no grouping, no decimal point: the same in every locale).
std::u16string TargetNumber(float value);
// Every `key` of the text replaced by the value's number.
void ReplaceKey(std::u16string* text, const std::u16string& key, float value);
// lead + " \n\n\n" + target + " \n\n" (backslash-n pairs as characters), then every
// "%POINTS%" replaced by the point target and every "%DISTANCE%" by the distance target.
std::u16string BuildTargetText(const std::u16string& lead, const std::u16string& target, float points,
                               float distance);

}  // namespace event_sequence
