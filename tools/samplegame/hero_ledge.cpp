#include "tools/samplegame/hero_ledge.h"

#include "physics/collision/collision_object.h"
#include "tools/samplegame/collision.h"

namespace sample {

kwn::MeshRecord WallTopLedge() {
  kwn::MeshRecord top = SampleGroundRect(kLedgeX0, kLedgeZ0, kLedgeX1, kLedgeZ1, kLedgeTopY, 0);
  top.flags2 = kGroundGrabbable;
  return top;
}

const char* HeroLedgeScript() {
  return
      // West, south to the wall, a jump at it: the hero catches its top on the way down.
      "20 key down Right\n"
      "40 key up Right\n"
      "40 key down Down\n"
      "100 key down Space\n"
      "101 key up Space\n"
      "140 key up Down\n"
      // Along the ledge one way and back.
      "160 key down Left\n"
      "200 key up Left\n"
      "215 key down Right\n"
      "240 key up Right\n"
      // Up on top, then north off its edge: the hero grabs the edge it walks off.
      "260 key down Space\n"
      "261 key up Space\n"
      "280 key down Up\n"
      "300 key up Up\n"
      // Pushing away from the wall, a jump off backwards to the floor.
      "330 key down Up\n"
      "331 key down Space\n"
      "332 key up Space\n"
      "350 key up Up\n";
}

}  // namespace sample
