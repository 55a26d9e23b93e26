#pragma once
// Level 1's floor mechanisms: the moving platform north of the walk line is a
// platform mechanism (CKHkPlatform) in travel mode 2 between its lowest height
// and 1 unit above, 4 s a leg, without easing or waits, carrying its dynamic ground.

#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kPlatformClass = 233;  // family 2: CKHkPlatform

inline KwnObjectRef SamplePlatformRef() { return MakeKwnObjectRef(kFamilyHook, kPlatformClass, 0); }

// The platform's hook, whose life link names `next`; answers its reference (the one to link
// to it in bundle 0's awake list).
KwnObjectRef AddSampleFloor(kwn::LevelFile& level, KwnObjectRef next);

}  // namespace sample
