#pragma once
// Level 1's start area for the two-player game: its west and east halves are two detector
// boxes on a detected-movable list of their own that follows heroes 0 and 1 (each tracked
// while it leads, heroes.cpp). A separation manager (CKHkZqSeparationManager) raises the
// team's separated state while one hero stands in the west half and the other in the east
// half; a pass manager (CKHkZqPassManager) answers whether a hero stands in the east half.

#include <cstdint>

#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kSeparationManagerClass = 145;  // family 2: CKHkZqSeparationManager
constexpr std::uint32_t kPassManagerClass = 149;        // family 2: CKHkZqPassManager
// The halves on the floor of the hole, about the content view (x = 0, z = 6): x from
// -kStartHalfReach to -kStartHalfGap and from kStartHalfGap to kStartHalfReach, z from
// kStartZ[0] to kStartZ[1]; a hero standing in the gap between them is in neither.
constexpr float kStartHalfGap = 1.0f, kStartHalfReach = 6.0f;
constexpr float kStartZ[2] = {2.0f, 10.0f};

inline KwnObjectRef SeparationManagerRef() { return MakeKwnObjectRef(kFamilyHook, kSeparationManagerClass, 0); }
inline KwnObjectRef PassManagerRef() { return MakeKwnObjectRef(kFamilyHook, kPassManagerClass, 0); }

// The list (the detect service's record written again with it), the two boxes and their
// detectors, then the two hooks: the separation manager, then the pass manager, whose life
// link names `next`. False (reported) without the level's first detected-movable list.
bool AddSampleStartZones(kwn::LevelFile& level, KwnObjectRef next);

}  // namespace sample
