#pragma once
// Level 1's event side panels: the left one (family 12 class 451, entry 6 of the game manager's
// HUD panel record) for the first player, the right one (class 452, entry 7) for the second, each
// on a flash screen of its own anchored to its edge of the screen. Each clip holds one box at the
// bottom of the screen that waits off the stage until its show message brings it in:
// - left: "show_player_gauge" / "hide_player_gauge" (flash elements 3 and 4), the player gauge
//   the jump shows for the competitor whose turn it is (display pairs 3 and 4);
// - right: "show_gauge" / "hide_gauge" (elements 1 and 2), the right panel's gauge (pairs 0, 1).
// Above the box a flash text (the panel's score text element: left 10, right 7) stays empty until
// an event writes its player's score into it (the frog's zone counts, the rope's points); beside it
// the panel's multiplier text (left 13, right 10) shows the player's combo ("x 2") once an event
// shows one (the arena's).
// In the box an empty flash text is the anchor of a hot spot (family 13 class 48) that carries the
// box's name text (a text of the over-flash layer: "Player 1" or "Player 2" until the game
// manager's competitor name table names the competitor) and its gauge node, hidden with the box.
// A gauge node is a plain node under the 2D root, drawn over the level through the 2D camera,
// holding two bars: the fill (bar 0, gold) over the back (bar 1, the full length).

#include <cstdint>

#include "tests/support/kwn_writer.h"

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kEventLeftClass = 451, kEventRightClass = 452;  // family 12
inline KwnObjectRef EventLeftRef() { return MakeKwnObjectRef(kFamilyLogic, kEventLeftClass, 0); }
inline KwnObjectRef EventRightRef() { return MakeKwnObjectRef(kFamilyLogic, kEventRightClass, 0); }
// The bars' size on the screen (screen heights) and the gap between the name and the bar.
inline constexpr float kEventGaugeWidth = 0.3f, kEventGaugeHeight = 0.03f;

// The two gauge nodes (plain nodes appended to their class, hidden) under the 2D root, with their
// bars added to `drawables` (before AddSampleGeometries writes them). False (reported on stderr)
// when the bars could not be written or the level has no scene.
bool AddSampleEventGaugeNodes(kwn::LevelFile& level, LevelDrawables* drawables);
// The panels, their clips, flash elements, hot spots and name texts (after AddSampleHudClips and
// AddSampleEventGaugeNodes); false (reported on stderr) when a clip could not be written.
bool AddSampleEventSidePanels(kwn::LevelFile& level);

}  // namespace sample
