#pragma once
// The sample's chariot race in level 1: the race hook (family 2 class 133) at event index 8, its
// two chariots (class 134, instances 0 and 1) and three crumbly zones (class 102: a rock and two
// bonuses), a free camera of its own (family 7 class 1, the last instance), all far from the
// level's other views round kChariotStart. Box stand-ins on 38 plain nodes after the hammer's
// props: six track slots of two pieces each, the three zones, each chariot's harness (a yoke) and
// body, the three targets, each chariot's two traces (stretched by the chariot between hot spots
// on the yoke and the body), its four horses (attached at the harness's hot spots 0-3) and its two
// reins (from the harness's hot spots 40 and 41 to the driver's hands). The driver (the held
// competitor) stands in the body at the look's hot spot 43 (44 for heroes above 3: the same seat). The chariots steer with game actions 10 and 11 (Left and
// Right, a pad stick); with one player the computer drives the second. Each chariot reads six
// input blocks of its player (roots 38-48 even for player 1, 39-49 odd for player 2), one press
// of a game action each: ram towards +x (the screen's left) A, pad LB; ram towards -x D, pad RB;
// the fifth target button 5; shove W, pad left trigger (while held); dodge S, pad right trigger
// (while held: letting go leaps over an incoming ram); lash F, pad right stick click. The
// targets' buttons 1 to 4 are game actions 16, 17, 14 and 15: keys 1, 2, Enter and 4, pad A, B, X
// and Y. A flying target shows its button's key over it: an input icon of the effect service for
// each leading player (six icon nodes, AddSampleChariotIcons). The drivers play an animation
// set of their own over the heroes' poses (AddSampleChariotRace); six particle nodes are the
// race's emitters (the burst, crash, target-hit, damage, hit and wreck puffs). The wheels' dust and
// the horses' and harness's animations are not written: each missing reference skips its part.

#include <cstdint>
#include <vector>

#include "tests/support/manager_record_writer.h"

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kChariotEventIndex = 8;
constexpr std::uint32_t kChariotRaceClass = 133;  // family 2: CKHkZendraGameChar
constexpr std::uint32_t kChariotClass = 134;      // family 2: CKHkChar
constexpr std::uint32_t kCrumblyZoneClass = 102;  // family 2: CKHkCrumblyZone
constexpr std::uint32_t kChariotFirstNode = 27;      // after the hammer's nine props
constexpr std::uint32_t kChariotNodes = 38;
inline constexpr float kChariotStart[3] = {500.0f, 0.5f, 0.0f};  // 200 east of the race's lanes
inline constexpr float kChariotEye[3] = {500.0f, 6.5f, -11.0f};
inline constexpr float kChariotLook[3] = {500.0f, 0.5f, 14.0f};

// Game actions of a player the chariot's blocks read, in the order of its blocks: ram +x, ram -x,
// the fifth target button, shove, dodge and lash.
inline constexpr std::uint8_t kChariotBlockActions[6] = {25, 26, 27, 28, 29, 30};
// The targets' buttons 1 to 4 (the chariot reads these actions' states directly).
inline constexpr std::uint8_t kChariotButtonActions[4] = {16, 17, 14, 15};
constexpr std::uint32_t kChariotFirstRoot = 38;
// Input icon nodes for the targets' buttons: three targets, one icon for each of two players.
constexpr std::uint32_t kChariotIconNodes = 6;

inline KwnObjectRef ChariotRaceRef() { return MakeKwnObjectRef(kFamilyHook, kChariotRaceClass, 0); }
inline KwnObjectRef ChariotRef(std::uint32_t player) { return MakeKwnObjectRef(kFamilyHook, kChariotClass, player); }

// The boxes in `drawables` (before AddSampleGeometries writes them) and their nodes after sector
// 0's zone node; false (reported on stderr) when they could not be written or the first node would
// not be plain node kChariotFirstNode.
bool AddSampleChariotProps(kwn::LevelFile& level, LevelDrawables* drawables);
// The race's emitters' particle geometries in `drawables` (before AddSampleGeometries writes
// them); false (reported on stderr) when they could not be written.
bool AddSampleChariotEmitterDrawables(kwn::LevelFile& level, LevelDrawables* drawables);
// The chariots and zones, and the game manager's event hook 8; the second chariot hands the awake
// chain on to `next`.
void AddSampleChariot(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager, KwnObjectRef next);
// The chariots' twelve blocks at input roots 38-49 of the input-block service's root list.
void AddSampleChariotBlocks(kwn::LevelFile& level, std::vector<KwnObjectRef>* roots);
// The input icon nodes the race takes for its flying targets' buttons, appended after the level's
// other icon nodes (before the effect service lists them all).
void AddSampleChariotIcons(kwn::LevelFile& level);
// The race itself (it leads its chariots in the awake chain) and its free camera, appended after
// the level's other free cameras.
void AddSampleChariotRace(kwn::LevelFile& level);

}  // namespace sample
