#pragma once
// Level 1's swinging bar and bonus distributor, south of the cable cars (x 44..70, z -24..-8,
// sector 0's own grounds at y 0 with a pit x 52..58, z -20..-12, 2 deep).
// - The bar (CKHkBar) hangs over the pit's west part from a beam 6 up: rope 4 long at rest and
//   2 once wound (winding time 3 s), it stays complete; repair cost 3, one unit a second; hero 1
//   is heavy (the hero mask). A leading hero who jumps at it from the pit's west rim catches it;
//   the stick pumps the swing, the pull button (C, pad B: input blocks 6 and 7) winds the rope
//   and the use action (Left Ctrl, pad X) lets go.
//   Broken, it goes off in the slab's explosion and shows a repair counter over itself (a pie
//   borrowing the pressure plate's gauge node).
//   Its completed list opens a gate north of the pit (a two-leaf CKHkDoor without detectors at
//   (55, -10), its mesh stopping the heroes until it is fully open) through a trigger.
// - The distributor (CKHkBonusDistributor) by the area's west end sells three health items
//   for 5 coins each; each drops a health potion through the bonus service (the potion pool's key,
//   whose second flask the spawner leaves free). An input icon
//   prompts over it while a leader is within 3 m.
// Both draw on the shared random generator only while heroes use them, and the bar's swing draws
// on it every frame while it is active: the bar's life owner is a number no sector has, so it
// sleeps until its own run wakes it (OnOwnerActivated(kBarOwner)); the distributor is awake from
// the start (nobody comes near it in the other runs). Their nodes, volumes, hot spots and hooks
// come after every other one (AddSampleBar last); their hooks follow the courtyard door in
// bundle 0's awake chain. Path node J covers the area with no way on or off: the bar run places
// its heroes.

#include <cstdint>
#include <vector>

#include "tests/support/collision_writer.h"
#include "tests/support/kwn_writer.h"
#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/sample_floor_meca.h"
#include "tools/samplegame/sample_hazards.h"
#include "tools/samplegame/sample_potion.h"

namespace sample {

struct LevelDrawables;

inline constexpr float kBarAreaX0 = 44.0f, kBarAreaX1 = 70.0f, kBarAreaZ0 = -24.0f, kBarAreaZ1 = -8.0f;
inline constexpr float kBarPitX0 = 52.0f, kBarPitX1 = 58.0f, kBarPitZ0 = -20.0f, kBarPitZ1 = -12.0f;
inline constexpr float kBarPitDepth = 2.0f;
// The beam's anchor (the rope's top) and the rope's lengths.
inline constexpr float kBarAnchor[3] = {53.8f, 4.8f, -16.0f};
inline constexpr float kBarRestLength = 4.0f, kBarCompleteLength = 2.0f, kBarWindingTime = 3.0f;
inline constexpr std::uint32_t kBarRepairCost = 3;
inline constexpr std::uint32_t kBarHeavyMask = 0x2;  // hero 1
// The bar's life owner: no sector of level 1 has this number.
inline constexpr std::uint32_t kBarOwner = 0x7F;
// The distributor: its node (facing north, +z), the price and the item count.
inline constexpr float kDistributorAt[3] = {47.0f, 0.0f, -21.0f};
inline constexpr std::uint8_t kDistributorPrice = 5, kDistributorItems = 3;

// The gate: door and trigger numbers follow the floor mechanisms' (checked at write time).
inline constexpr float kBarGateX = 55.0f, kBarGateZ = -10.0f;
inline constexpr std::uint32_t kBarGateDoor = kFloorMecaPairGateDoor + 1;
inline constexpr std::uint32_t kBarGateTrigger = kHazardTrigger + kHazardTriggerCount;
inline KwnObjectRef BarGateRef() { return MakeKwnObjectRef(kFamilyHook, kDoorClass, kBarGateDoor); }

inline constexpr std::uint32_t kBarClass = 29;           // family 2: CKHkBar
inline constexpr std::uint32_t kDistributorClass = 131;  // family 2: CKHkBonusDistributor
inline KwnObjectRef BarRef() { return MakeKwnObjectRef(kFamilyHook, kBarClass, 0); }
inline KwnObjectRef DistributorRef() { return MakeKwnObjectRef(kFamilyHook, kDistributorClass, 0); }

// The pull button's input blocks: roots 6 and 7 (players 0 and 1), each a sequence of one press of
// action 6 (let go), worth 1.
inline constexpr std::uint32_t kBarPullAction = 6;  // C, pad B
void AddSampleBarBlocks(kwn::LevelFile& level, std::vector<KwnObjectRef>* roots);

// The gate's mesh across its doorway (first), the area's floor round the pit and the pit's
// bottom, for sector 0's ground list.
std::vector<kwn::MeshRecord> BarGroundRecords();

// The boxes (floor slabs, pit, beam, rope, bar, distributor and its items) among the level's extra
// drawables (before AddSampleGeometries). False (reported) when the graphics engine could not
// write them.
bool AddSampleBarDrawables(LevelDrawables* drawables);
// The nodes, volumes, pairs, hot spots, sounds, shake, drop and the two hooks (after every
// other node and the courtyard door). False (reported) without the boxes, the scene or the door.
bool AddSampleBar(kwn::LevelFile& level);

// The bar run (bar.script, the fixed views looking north: Left walks east, Down south): hero 0,
// placed on the pit's west rim, runs east and jumps at the bar, winds it with the pull button
// and lets go over the pit; hero 1 (Tab), placed on the rim in its turn, jumps at the complete
// bar and breaks it; standing by it and using it (Left Ctrl held) pays the repair a coin a
// second; placed north of the distributor, the hero walks south into it and buys an item.
inline constexpr const char* kBarScriptFile = "bar.script";
inline constexpr unsigned kBarFrames = 1300;
// The frames at which the run's test places the heroes (the break, the purchase).
inline constexpr unsigned kBarBreakPlaceFrame = 420, kBarBuyPlaceFrame = 1100;
const char* BarScript();

}  // namespace sample
