#pragma once
// The sample's courtyard fight (hero_courtyard_fight.script in the sample folder): the door walk
// (hero_door.script) brings hero 0 into the courtyard, which starts its fight zone and shuts the
// door behind the heroes; the soldiers come in through the north wall's opening and hero 0
// fights them with ground combinations (Left Ctrl) until every soldier of the zone is down,
// then walks over the coins they dropped. Played with PLAYCORE_INPUT_SCRIPT.

#include <cstdint>

#include "tools/samplegame/courtyard_fight.h"

namespace sample {

inline constexpr const char* kHeroCourtyardFightScriptFile = "hero_courtyard_fight.script";
inline constexpr unsigned kHeroCourtyardFightFrames = kCrossbowJoinsCourtyard ? 2400 : 1800;
// The soldiers the fight is won against: every enemy of the courtyard's zone.
inline constexpr std::uint32_t kCourtyardFightKills = kCourtyardFightEnemies + kCrossbowSoldiers;
const char* HeroCourtyardFightScript();

}  // namespace sample
