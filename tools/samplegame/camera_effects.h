#pragma once
// Level 1's camera blends, beacon and shake: the transition speeds of the
// sector switches, a camera beacon turning the view towards the picture while
// the hero stands near it, and a shake hook that the detection box's entry
// trigger launches (message 0x600).

#include "tests/support/camera_records.h"
#include "tests/support/kwn_writer.h"

namespace sample {

// The shake launch hook (family 2, class 136, instance 0).
KwnObjectRef ShakeHookRef();
// The camera beacon (family 2, class 22, instance 0): bundle 0's first awake hook.
KwnObjectRef CameraBeaconRef();

// The transition speeds, the shake's updater and its row; the launcher, the
// hook, the beacon with its node and zone. `nextAwake` follows the beacon in
// its bundle's awake list.
void AddSampleCameraEffects(kwn::LevelFile& level, kwn::CameraServiceSpec* service, KwnObjectRef nextAwake);

}  // namespace sample
