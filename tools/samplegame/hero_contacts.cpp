/*
 * Lays the strip as flat rectangles that meet edge to edge, row by row from south to north, and
 * gives the key presses that walk hero 0 over them. The rectangles follow the header's bounds, but
 * the script's frames are fixed numbers, so moving a patch means timing the keys again.
 */
#include "tools/samplegame/hero_contacts.h"

#include "physics/collision/collision_object.h"
#include "tools/samplegame/collision.h"

namespace sample {

namespace {

kwn::MeshRecord Patch(float x0, float z0, float x1, float z1, std::uint16_t flags2, float strength) {
  kwn::MeshRecord patch = SampleGroundRect(x0, z0, x1, z1, 0.0f, 0);
  patch.flags2 = flags2;
  patch.water = strength;  // the ground's strength: the water-height value (no water flag)
  return patch;
}

}  // namespace

std::vector<kwn::MeshRecord> HeroContactGrounds() {
  std::vector<kwn::MeshRecord> grounds;
  grounds.push_back(SampleGroundRect(kStripX0, kStripZ0, kStripX1, kDamageZ0, 0.0f, 0));
  grounds.push_back(SampleGroundRect(kStripX0, kDamageZ0, kDamageX0, kDamageZ1, 0.0f, 0));
  grounds.push_back(Patch(kDamageX0, kDamageZ0, kDamageX1, kDamageZ1, kGroundDamaging, kDamageStrength));
  grounds.push_back(SampleGroundRect(kDamageX1, kDamageZ0, kStripX1, kDamageZ1, 0.0f, 0));
  grounds.push_back(SampleGroundRect(kStripX0, kDamageZ1, kStripX1, kRepelZ0, 0.0f, 0));
  grounds.push_back(Patch(kRepelX0, kRepelZ0, kRepelX1, kRepelZ1, kGroundRepelling, kRepelStrength));
  // Two rectangles fill this row where the damaging row takes three: kRepelX0 equals kStripX0
  // (-60), so no ground is left over to the west. Moving the patch east would open a gap there.
  grounds.push_back(SampleGroundRect(kRepelX1, kRepelZ0, kStripX1, kRepelZ1, 0.0f, 0));
  // The ledge: the north edge (running west, facing north) is a height record down to the pit.
  kwn::MeshRecord ledge = SampleGroundRect(kStripX0, kRepelZ1, kStripX1, kLedgeZ, 0.0f, 0);
  ledge.heights.push_back({2, 1, kDeepPitY, kDeepPitY});
  grounds.push_back(ledge);
  grounds.push_back(SampleGroundRect(kStripX0, kLedgeZ, kStripX1, kDeepPitZ1, kDeepPitY, 0));
  return grounds;
}

const char* HeroContactsScript() {
  // Up stays down from 222 to 417, so the Space tap at 352 is a jump made while walking north.
  return "20 key down Right\n"
         "45 key up Right\n"
         "45 key down Up\n"
         "118 key up Up\n"
         "144 key down Right\n"
         "165 key up Right\n"
         "165 key down Up\n"
         "207 key up Up\n"
         "207 key down Left\n"
         "222 key up Left\n"
         "222 key down Up\n"
         "352 key down Space\n"
         "353 key up Space\n"
         "417 key up Up\n";
}

}  // namespace sample
