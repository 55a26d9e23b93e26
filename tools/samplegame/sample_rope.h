#pragma once
// The sample's tug of war in level 1: the rope hook (family 2 class 141) at event index 2, a rope
// of its own far from the level's other views (centre at kRopeCentre, the competitors 2 either
// side along x, two marks on the ground at the losing distance), a free camera of its own (7/1,
// appended after the race's) and the pose blocks of competitor 1 (input roots 10, 12, 14 and 16:
// one Left-then-Right sequence worth kRopePullValue a step; competitor 2's roots stay empty, the
// computer draws its force). The rope is one box stretched between the hands and the centre
// marker a post. Its sound list: the rope's loop, the efforts and shouts of the three character sets
// and the fall (tones). Two side pieces run between each competitor's hands (hot spots 15 and 16).
// Its bursts (small smoke emitters going off once where the bout places them): the pulled
// competitor's effort and the loser's fall. Each competitor's prompt is an input icon showing the
// pull sequence's own glyph (the font's pull glyph). No animations or point displays yet.

#include <vector>

#include "tests/support/manager_record_writer.h"

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kRopeEventIndex = 2;
constexpr std::uint32_t kRopeHookClass = 141;  // family 2: CKHkZendraGameRope
inline constexpr float kRopeCentre[3] = {330.0f, 0.5f, 0.0f};
constexpr std::uint16_t kRopePullBlock = 70;  // the pull sequence's block number (and 71, 72 its steps)
constexpr float kRopePullValue = 6.0f;

inline KwnObjectRef RopeHookRef() { return MakeKwnObjectRef(kFamilyHook, kRopeHookClass, 0); }
// The hook's record (awake after the race, before the javelin) and the bout's points targets.
void AddSampleRope(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager);
// The rope, the marker and the two marks on plain nodes after sector 0's zone node (before
// AddSampleGeometries writes the drawables). False (reported on stderr) when they could not be written.
bool AddSampleRopeProps(kwn::LevelFile& level, LevelDrawables* drawables);
// Competitor 1's pose roots, all the pull sequence `pull`.
void AddSampleRopeBlocks(std::vector<KwnObjectRef>* roots, KwnObjectRef pull);
// The bursts' emitters (three particle geometries) with the extra drawables, after the race's and
// before AddSampleGeometries. False (reported on stderr) when they could not be written.
bool AddSampleRopeBurstDrawables(kwn::LevelFile& level, LevelDrawables* drawables);
// The rope's camera appended to the free cameras, its sound list, its prompt icons and its burst nodes (after the
// level's other sounds and particle nodes); the hook's record is written again to name them.
bool AddSampleRopeCamera(kwn::LevelFile& level);

}  // namespace sample
