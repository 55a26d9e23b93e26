#pragma once
// The competition team's portraits: the front end's texture dictionary holds, for each of the 12
// competitors, a coloured bust carrying the competitor's number, the same bust greyed and crossed
// (taken or locked), and a grey bust with a question mark shown while player 2 has not joined.

#include <cstdint>
#include <string>

#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kPortraitCompetitors = 12;
constexpr std::uint32_t kPortraitCount = 2 * kPortraitCompetitors + 1;  // the competitor screen's 25
constexpr std::int32_t kPortraitSize = 64;                              // pixels, square

// Picture t of the competitor screen's list: 0-11 "portrait01".."portrait12", 12-23
// "portrait01x".."portrait12x" (taken), 24 "portrait_wait".
std::string PortraitName(std::uint32_t t);
// Gives the level a texture dictionary of its own (when it has none) and appends the 25
// portraits to it; false (the reason on stderr) when a picture could not be written.
bool AddCompetitorPortraits(kwn::LevelFile& level);
// Paints pixel (x, y) (from the top left) of portrait t into rgba.
void PaintPortrait(std::uint32_t t, std::uint8_t* rgba, std::int32_t x, std::int32_t y);

}  // namespace sample
