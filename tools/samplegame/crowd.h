#pragma once
// The sample level's crowd: a graphics-engine stream of our own beside level 1
// holding a team dictionary, a team and the crowd's animation.
//   dictionary: element 0, a skinned body (a lit tube over a four-node
//     hierarchy, at three detail levels of eight, six and four sides);
//     element 1, a rigid hat hung on the top bone;
//   team: 24 players in four rows of six, each a hierarchy on its own frame,
//     the body in slot 0 and, for two players in three, the hat in slot 1,
//     all with automatic detail over a far distance of 13 (the four rows draw
//     at levels 0, 1, 1 and 2);
//   animation: compressed keyframes, two seconds, looping: the bones sway.
#include "tests/support/kwn_writer.h"

namespace sample {

inline constexpr const char* kCrowdFile = "LVL001/CROWD.GFX";
inline constexpr int kCrowdPlayers = 24;
inline constexpr int kCrowdColumns = 6;
inline constexpr float kCrowdFar = 13.0f;

// The stream; empty when the graphics engine could not write it. Starts the
// graphics engine on its stand-in device for the write unless it runs.
kwn::Bytes SampleCrowdStream();

}  // namespace sample
