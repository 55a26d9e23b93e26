#pragma once
// The soldier's data in level 1: its parameter component (family 6 class 36, the first of the
// level) for kind 1, weapon variant 0 (the shield): 3 hit points, 2 guard points, one melee
// attack in the near band and the coins' bonus data as its drop, with its movement tuning
// (walk 1.6, run 4.0, slow 0.8 units a second); and the avoidance service (family 1 class 9)
// the walking enemies register with. The courtyard's two enemies and their pool name the
// component (courtyard_fight.cpp).

#include <cstdint>

#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kSoldierKind = 1;
constexpr float kSoldierWalkSpeed = 1.6f, kSoldierRunSpeed = 4.0f, kSoldierSlowSpeed = 0.8f;
// The soldier's avoidance radius (the enemies' summed radii keep them this far apart, twice).
constexpr float kSoldierRadius = 0.5f;

KwnObjectRef SoldierDataRef();
KwnObjectRef AvoidanceServiceRef();

// The soldier's component and the avoidance service's (empty) record.
void AddSampleSoldierData(kwn::LevelFile& level);

}  // namespace sample
