#pragma once
// The sample's sprint in level 1: the race hook (family 2 class 143) at event index 1 on a two-lane
// track of its own far from the level's other views (start line at kRaceStart, running along +z,
// competitor 1's lane at +1 x and competitor 2's at -1 x, the finish line 100 ahead), a free
// camera of its own (7/1, appended after the javelin's), box props for the lanes, the lines and
// the starting blocks, and input roots shared with the other events:
//   28 and 29 run: Left then Right (the jump's sequence; the computer only reads its result value);
//   18, 20, 22 dive of competitor 1's character sets: Up let go (one sequence, block 80);
//   24 and 26 competitor 1's duel buttons: Space let go (block 81) and Up let go (block 82).
// The dive and duel blocks are sequences of one numbered step, so each row shows one icon.
// Competitor 2's dive and duel roots stay empty: without a second human it is the computer.
// Each competitor has its sound list (tones), and the twelve prompt rows show input icons
// through the effect service; each runner kicks up dust (a small smoke emitter) while it runs, and
// a shove's impact sends one burst of puffs from the shover's hand. No animation sets or blend
// drivers yet: each missing part is skipped.

#include <vector>

#include "tests/support/manager_record_writer.h"

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kRaceEventIndex = 1;
constexpr std::uint32_t kRaceHookClass = 143;  // family 2: CKHkZendraGameRace
inline constexpr float kRaceStart[3] = {300.0f, 0.5f, 0.0f};

inline KwnObjectRef RaceHookRef() { return MakeKwnObjectRef(kFamilyHook, kRaceHookClass, 0); }
// The hook's record (awake after the camera beacon, before the rope) and the race's points targets.
void AddSampleRace(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager);
// The track's boxes on plain nodes after sector 0's zone node (before AddSampleGeometries writes the
// drawables). False (reported on stderr) when they could not be written.
bool AddSampleRaceProps(kwn::LevelFile& level, LevelDrawables* drawables);
// The race's roots in the input-block service's root list (after the jump's and the hammer's).
void AddSampleRaceBlocks(kwn::LevelFile& level, std::vector<KwnObjectRef>* roots);
// The runners' dust emitters and the impact's (three particle geometries) with the extra drawables, before
// AddSampleGeometries. False (reported on stderr) when they could not be written.
bool AddSampleRaceDustDrawables(kwn::LevelFile& level, LevelDrawables* drawables);
// The race's camera appended to the free cameras, its two sound lists, its prompt icons and its
// dust and impact nodes (after the level's other sounds and particle nodes); the hook's record is written
// again to name them.
bool AddSampleRaceCamera(kwn::LevelFile& level);

}  // namespace sample
