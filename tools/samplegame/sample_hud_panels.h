#pragma once
// Level 1's adventure HUD right panel (family 12 class 359, "InGame Droit", entry 2 of the game
// manager's HUD panel record) and centre panel (class 357, "InGame Centre", entry 0). Their clips
// come with sample_hud_clips.h, which writes their records again; the right panel holds the combo
// thresholds and rewards the game manager pays from. The wave overlay (class 466, "InGame Hola",
// entry 10) has its patterns, and with the clips its pictures and textures; the rhythm panels
// (classes 465 and 467, entries 11 and 12) their screen records.

#include <string>
#include <vector>

#include "tests/support/manager_record_writer.h"
#include "tools/samplegame/sample_hud_clips.h"

namespace sample {

constexpr std::uint32_t kHudCenterClass = 357, kHudRightClass = 359, kHudHolaClass = 466, kHudRhythmLeftClass = 465,
                        kHudRhythmRightClass = 467;
// A combo of at least threshold k pays reward k when it ends; reaching threshold k >= 1
// celebrates with wave rung k - 1.
constexpr std::int32_t kComboThresholds[6] = {3, 5, 8, 12, 16, 20};
constexpr std::int32_t kComboRewards[6] = {1, 2, 4, 8, 12, 20};

void AddSampleHudPanels(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager);
// The game manager's text bank (its centre messages): the text accessor after the title's and
// the banner's (family 6 class 57, instance 2), entries 0-16; entries 9-16 are the objective,
// gauge, health and progress messages (global texts from HudBankTextIndex()), 0-8 name the
// level's title. Written with the clips (sample_hud_clips.h), after the 2D layers' accessors.
inline constexpr std::uint32_t kHudTextBankInstance = 3;  // after the event centre's (2)
inline KwnObjectRef HudTextBankRef() { return MakeKwnObjectRef(kFamilyComponent, 57, kHudTextBankInstance); }
inline constexpr std::uint32_t kHudBankEntries = 17, kHudBankFirstText = 9;
// The bank's texts in a language (entries 9-16), and the global index of the first.
std::vector<std::u16string> HudBankTexts(std::uint32_t language);
std::uint32_t HudBankTextIndex();
kwn::Bytes HudTextBankRecord();
// The right and centre panels' records on the clip parts given (none: no clip).
// The right panel's record; `coins` is its coin emitter.
kwn::Bytes SampleHudRightRecord(const HudScreenParts& parts, KwnObjectRef coins = kKwnNullRef);
// The wave overlay's record on its clip, with each edge's pictures (top, bottom, left, right).
kwn::Bytes SampleHudHolaRecord(const HudScreenParts& parts, const std::vector<KwnObjectRef> (&edges)[4]);
// The centre panel's record; `indicators` (arrow 1, pointer 1, arrow 0, pointer 0; none: no
// indicators) come with the team textures "hud_team1" and "hud_team0".
kwn::Bytes SampleHudCenterRecord(const HudScreenParts& parts, const std::vector<KwnObjectRef>& indicators = {});

}  // namespace sample
