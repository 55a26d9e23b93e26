#include "tools/samplegame/hero_walk.h"

namespace sample {

namespace {

// The wall, the step, two jumps and the platform: the first 400 frames of both walks.
#define PLAYCORE_HERO_WALK_START \
  "20 key down Down\n"           \
  "20 key down Left\n"           \
  "130 key up Down\n"            \
  "130 key down Up\n"            \
  "185 key down Space\n"         \
  "186 key up Space\n"           \
  "205 key down Space\n"         \
  "206 key up Space\n"           \
  "245 key up Up\n"              \
  "262 key down Space\n"         \
  "263 key up Space\n"           \
  "286 key up Left\n"

}  // namespace

const char* HeroWalkScript() {
  return PLAYCORE_HERO_WALK_START
         // The slope: west off the platform, north up the slope and slide back down.
         "600 key down Right\n"
         "645 key up Right\n"
         "645 key down Up\n"
         "690 key up Up\n"
         // The pool: west, north into the water, float, and back out southwards.
         "720 key down Right\n"
         "768 key up Right\n"
         "768 key down Up\n"
         "800 key up Up\n"
         "830 key down Down\n"
         "876 key up Down\n"
         // The pit: west, north-west to its edge, teeter and hop back.
         "876 key down Right\n"
         "978 key down Up\n"
         "989 key up Right\n"
         "989 key up Up\n";
}

const char* HeroRideScript() { return PLAYCORE_HERO_WALK_START; }

const char* HeroDropScript() {
  return PLAYCORE_HERO_WALK_START
         // South-east off the platform and east off the drop into the hole.
         "400 key down Left\n"
         "400 key down Down\n"
         "423 key up Down\n"
         "510 key up Left\n";
}

std::string HeroTeamScriptTimed(unsigned secondSwitch, unsigned eastFrom, unsigned stopAt) {
  // North-east, then east; two switches on the way; south past the platform,
  // east off the drop into the hole (the followers come down after their leader).
  const std::string after = std::to_string(secondSwitch + 1);
  return "20 key down Left\n"
         "20 key down Up\n"
         "90 key up Up\n"
         "150 key down Tab\n"
         "151 key up Tab\n" +
         std::to_string(secondSwitch) + " key down Tab\n" + after + " key up Tab\n" + after + " key up Left\n" + after +
         " key down Down\n" + std::to_string(eastFrom) + " key up Down\n" + std::to_string(eastFrom) +
         " key down Left\n" + std::to_string(stopAt) + " key up Left\n";
}

const char* HeroTeamScript() {
  static const std::string script = HeroTeamScriptTimed(240, 280, 356);
  return script.c_str();
}

const char* HeroDoorScript() {
  // North up to the door, into its outside detector, which opens it; a wait there while it
  // opens; north through it, then north-west to the courtyard's middle.
  return "20 key down Up\n"
         "83 key up Up\n"
         "160 key down Up\n"
         "205 key down Right\n"
         "260 key up Right\n"
         "270 key up Up\n";
}

const char* HeroCoinsScript() {
  return "20 key down Left\n"    // east along the coin line into sector 1
         "400 key up Left\n"
         "420 key down Right\n"  // west out of the airlock
         "820 key up Right\n"
         "840 key down Left\n"   // east into sector 1 again
         "1180 key up Left\n"
         "1200 key down Right\n" // west back to the east floor
         "1360 key up Right\n"
         "1370 key down Up\n"    // north up the east floor's east side
         "1530 key up Up\n"
         "1540 key down Right\n" // west to the door
         "1577 key up Right\n"
         "1580 key down Up\n"    // through the door into the courtyard
         "1800 key up Up\n"
         "1820 key down N\n"     // to level 2
         "1821 key up N\n"
         "2020 key down N\n"     // and back to level 1
         "2021 key up N\n";
}

#undef PLAYCORE_HERO_WALK_START

}  // namespace sample
