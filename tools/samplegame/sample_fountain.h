#pragma once
// Level 1's fountain (game/flow/sample_fountain.h plays it): south of the floors, on its own
// ground, two particle nodes, a spray and a burst, played by a particle sequencer of two steps
// (0 the looping spray, 1 the one-shot burst), and a detector box round it whose trigger sends
// the sample hook kMsgSampleFountainBurst. The fountain lies behind the floors' south wall:
// heroes get there only by a script's placing, and no follower walks there.

#include <cstdint>

#include "tests/support/kwn_writer.h"
#include "tools/samplegame/sample_floor_meca.h"

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kFountainSequencerClass = 50;  // family 6: CKParticlesSequencerCpnt
// The trigger (domain 4) the detector box fires: the first after the floor mechanisms'.
constexpr std::uint32_t kFountainTrigger = kFloorMecaTrigger + kFloorMecaTriggerCount;
// The fountain's ground (sector 0's, y = 0) and the detector box's half extents round it.
constexpr float kFountainX0 = -4.0f, kFountainZ0 = -24.0f, kFountainX1 = 12.0f, kFountainZ1 = -8.0f;
constexpr float kFountainBoxHalf[3] = {1.5f, 1.5f, 1.5f};
// The spray step's length (s, looping) and the burst's (s, then it ends).
constexpr float kFountainSprayLength = 1.0f;
constexpr float kFountainBurstLength = 1.2f;

// The fountain's ground, for sector 0's ground list.
kwn::MeshRecord FountainGroundRecord();
// The spray's and the burst's emitters; false (the reason on stderr) when they could not be written.
bool AddSampleFountainDrawables(kwn::LevelFile& level, LevelDrawables* drawables);
// The two particle nodes (after every other particle node), the sequencer, the detector box and
// its trigger (after every other trigger); false (reported) without the drawables or when the
// trigger's number is taken.
bool AddSampleFountain(kwn::LevelFile& level);

}  // namespace sample
