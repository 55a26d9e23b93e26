/*
 * Supplies the fixed key presses of the fight walk as one text, a frame number and a key change on
 * each line.
 */
#include "tools/samplegame/hero_fight.h"

namespace sample {

const char* HeroFightScript() {
  // The last release, at 338, leaves 62 of the 400 frames to play out.
  return "30 key down LControl\n"
         "32 key up LControl\n"
         "44 key down LControl\n"
         "46 key up LControl\n"
         "100 key down Space\n"
         "102 key up Space\n"
         "108 key down LControl\n"
         "110 key up LControl\n"
         "170 key down C\n"
         "200 key up C\n"
         "220 key down P\n"
         "222 key up P\n"
         "330 key down LControl\n"
         "332 key up LControl\n"
         "336 key down LControl\n"
         "338 key up LControl\n";
}

}  // namespace sample
