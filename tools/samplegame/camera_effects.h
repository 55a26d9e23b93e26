#pragma once
// Level 1's camera blends, beacon and shake: the transition speeds of the
// sector switches, a camera beacon turning the view towards the picture while
// the hero stands near it, and a shake hook that the detection box's entry
// trigger launches (message 0x600). The beacon's aim start and end lists fire
// a trigger each that sends the sample hook kMsgSampleBeaconAim (0 aimed, 1
// left), logged "beacon aimed" / "beacon left" (category logic, info).

#include "tests/support/camera_records.h"
#include "tests/support/kwn_writer.h"

namespace sample {

// Numbered slots the beacon's aim lists take in level 1's logic.
constexpr std::uint32_t kBeaconAimTrigger = 15;  // triggers 15 (aimed) and 16 (left)
constexpr std::uint32_t kBeaconAimValue = 16;    // compared values and comparators 16 and 17

// The shake launch hook (family 2, class 136, instance 0).
KwnObjectRef ShakeHookRef();
// The level's camera-shake launcher (its one shake row; the hammer's landing launches it too).
KwnObjectRef ShakeLauncherRef();
// The camera beacon (family 2, class 22, instance 0): bundle 0's first awake hook.
KwnObjectRef CameraBeaconRef();

// The transition speeds, the shake's updater and its row; the launcher, the
// hook, the beacon with its node and zone. `nextAwake` follows the beacon in
// its bundle's awake list.
void AddSampleCameraEffects(kwn::LevelFile& level, kwn::CameraServiceSpec* service, KwnObjectRef nextAwake);
// After the intro's logic: the triggers the beacon's aim lists fire. False
// (reported on stderr) when the level's logic is not numbered as expected.
bool AddBeaconAimLogic(kwn::LevelFile& level);

}  // namespace sample
