#pragma once
// Level 1's closing hero sequence: a detector box on a landing of its own north of
// the east floor (x 30..36, z 12..18, a ground of sector 0's) whose entered list fires the event of a
// trigger that sends the game manager 0x2669 (hero 0, the camera rise); the
// manager's sequence data: a free camera to rise, three effect data records,
// the heroes' animation lists (the level's animation list), a minimum skip
// time and a short play list of the third track. The flow then ends the
// level through its end video into the front end.

#include <cstdint>

#include "tests/support/kwn_writer.h"
#include "tests/support/manager_record_writer.h"

namespace sample {

// The trigger that sends 0x2669 (listed in the detection domain, logic.cpp).
constexpr std::uint32_t kHeroSequenceTrigger = 17;
// The landing: north of the east floor, off every walk and clear of the areas east of x 44. The
// box stands on its northern part, so that a hero walking along the east floor's north edge
// (z < 12) never enters it.
constexpr float kHeroSequenceLandingX0 = 30.0f, kHeroSequenceLandingX1 = 36.0f;
constexpr float kHeroSequenceLandingZ0 = 12.0f, kHeroSequenceLandingZ1 = 18.0f;
constexpr float kHeroSequenceBoxMinX = 31.0f, kHeroSequenceBoxMaxX = 35.0f;
constexpr float kHeroSequenceBoxMinZ = 14.0f, kHeroSequenceBoxMaxZ = 18.0f;
// The rise: its length, the skip's minimum time, its climb and roll.
constexpr float kHeroRiseSeconds = 3.0f, kHeroSkipSeconds = 0.5f;
constexpr float kHeroRiseAcceleration = 2.0f, kHeroRiseMaxSpeed = 3.0f, kHeroRollRate = 20.0f;

// The manager's sequence fields (call with the level's manager record).
void SetSampleHeroSequence(kwn::GameManagerLevelRecord& manager);
// The box, its detector in sector 0's sector detector, its event, comparator and trigger, the
// camera, effects and play list. Call after AddSampleLogic, AddSampleDetection, AddSampleMusic
// and AddSampleCameras; false (the numbers are not as logic.cpp expects) when the trigger is not
// number kHeroSequenceTrigger.
bool AddSampleHeroSequence(kwn::LevelFile& level);

}  // namespace sample
