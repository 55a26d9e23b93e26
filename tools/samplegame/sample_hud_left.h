#pragma once
// Level 1's adventure HUD left panel (family 12 class 358, "InGame Gauche"), entry 1 of the game
// manager's HUD panel record. Its clip and health images come with sample_hud_clips.h, which
// writes its record again; without them the health the manager gives it is laid out unseen.

#include "tests/support/manager_record_writer.h"
#include "tools/samplegame/sample_hud_clips.h"

namespace sample {

constexpr std::uint32_t kHudLeftClass = 358;

void AddSampleHudLeft(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager);
// The panel's record on the clip parts given (none: no clip).
kwn::Bytes SampleHudLeftRecord(const HudScreenParts& parts);

}  // namespace sample
