#include "tools/samplegame/hero_courtyard_fight.h"

#include <string>

#include "tools/samplegame/hero_walk.h"

namespace sample {
namespace {

// The frames hero 0 fights back from and up to.
constexpr unsigned kCourtyardFightBackFrame = 700, kCourtyardFightBackEnd = 1400;
// The walk towards the crossbow soldier, which keeps its distance north of hero 0, and the blows
// that follow.
constexpr unsigned kCourtyardCrossbowWalk = 1420, kCourtyardCrossbowStrike = 1480, kCourtyardCrossbowEnd = 2280;

// A tap of `key` at `frame` (down for two frames).
std::string CourtyardTap(unsigned frame, const char* key) {
  return std::to_string(frame) + " key down " + key + "\n" + std::to_string(frame + 2) + " key up " + key + "\n";
}

std::string CourtyardFightText() {
  // Phase 1: the door walk into the courtyard's middle; the zone starts and the door shuts.
  std::string script = HeroDoorScript();
  // Phase 2: hero 0 stands while the soldiers come in, run up to it and strike.
  // Phase 3: hero 0 fights back, a combination step every 12 frames: each step finds the nearest
  // soldier and turns to it, until both are down.
  for (unsigned frame = kCourtyardFightBackFrame; frame < kCourtyardFightBackEnd; frame += 12)
    script += CourtyardTap(frame, "LControl");
  // Phase 4: with the crossbow soldier in the fight, hero 0 walks up to it and strikes on.
  if (kCrossbowJoinsCourtyard) {
    script += std::to_string(kCourtyardCrossbowWalk) + " key down Up\n" + std::to_string(kCourtyardCrossbowStrike) +
              " key up Up\n";
    for (unsigned frame = kCourtyardCrossbowStrike; frame < kCourtyardCrossbowEnd; frame += 12)
      script += CourtyardTap(frame, "LControl");
  }
  return script;
}

}  // namespace

const char* HeroCourtyardFightScript() {
  static const std::string text = CourtyardFightText();
  return text.c_str();
}

}  // namespace sample
