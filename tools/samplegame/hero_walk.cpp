#include "tools/samplegame/hero_walk.h"

namespace sample {

const char* HeroWalkScript() {
  return "20 key down Down\n"
         "20 key down Left\n"
         "130 key up Down\n"
         "130 key down Up\n"
         "185 key down Space\n"
         "186 key up Space\n"
         "205 key down Space\n"
         "206 key up Space\n"
         "245 key up Up\n"
         "262 key down Space\n"
         "263 key up Space\n"
         "286 key up Left\n"
         "400 key down Left\n"
         "400 key down Down\n"
         "423 key up Down\n"
         "510 key up Left\n";
}

}  // namespace sample
