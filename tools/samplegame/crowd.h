#pragma once
// The sample level's crowd, drawn by the clone manager as one team:
//   dictionary: element 0, a skinned body (a tube over a four-node
//     hierarchy, at three detail levels of eight, six and four sides; its
//     players give its material their colours); element 1, a rigid hat hung
//     on the top bone;
//   team: 24 players in four rows of six, each a hierarchy on its own frame
//     (placed by its animated clone), the body in slot 0 and, for two
//     players in three, the hat in slot 1, all with automatic detail over a
//     far distance of 13;
//   animation: two seconds, looping: the bones sway.
// The writers need a started graphics engine with the skinned writer
// plugins (character.cpp writes the crowd with the figures).

#include "gfx/core/math_types.h"
#include "tests/support/kwn_writer.h"

struct GfxAnimation;

namespace sample {

inline constexpr int kCrowdPlayers = 24;
inline constexpr int kCrowdColumns = 6;
inline constexpr float kCrowdFar = 13.0f;
// The sway's pose sphere in a player's space (radius, then centre).
inline constexpr float kCrowdBounds[4] = {0.3f, 0.0f, 0.18f, 0.0f};

// The team dictionary chunk followed by the team chunk; empty on failure.
// Lit: the geometries take the lights of the clone manager's light set over
// a dim glow; otherwise they show their prelit colours alone.
kwn::Bytes SampleCrowdTeamChunks(bool lit);
// The sway (standard keyframes); the caller destroys it.
GfxAnimation* SampleCrowdAnimation();
// Where player p's clone stands.
GfxV3d SampleCrowdPlace(int player);

}  // namespace sample
