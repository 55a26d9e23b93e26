#pragma once
// The sample's musical fight in level 1: the fight's hook (family 2 class 144) at event index 7,
// awake after the arena's enemies, and its two sound activators (family 2 class 124, instances 0
// and 1), one song each of five notes: groups 0, 1, 0, 2, 1, which the arena's three enemies
// carry (enemy n has note group n). The enemy group brings the enemies into play at the go; a
// hero who strikes the enemy of the next note moves the sequence on, a wrong one sets it back a
// step. An 8-second countdown, the floor well below the level's ground; in a one-player game the
// computer takes player 2's hero.
// The HUD shows each competitor's sequence on a sound-activator panel: player 1's
// (CKZqInGameSoundActivatorEOLeft, family 12 class 462) at entry 8 of the game manager's HUD panel
// record, player 2's (EORight, class 463) at entry 9. Each panel has a clip of its own (a gold
// frame round the carousel, its empty text "activator_left" or "activator_right" the anchor of a
// hot spot carrying the panel's eleven pictures, the HUD layer's last; sample_hud_clips.h), and the
// five symbol pictures "hud_note0".."hud_note4": a note head in a colour of its own. Under each frame
// the caption "Notes to strike" ("Notes à frapper" in French), a global text after the game
// manager's centre messages.

#include <string>
#include <vector>

#include "tests/support/manager_record_writer.h"

namespace sample {

constexpr std::uint32_t kMusicalEventIndex = 7;
constexpr std::uint32_t kMusicalHookClass = 144;     // family 2: CKHkZendraGameMusicalFight
constexpr std::uint32_t kSoundActivatorClass = 124;  // family 2: CKHkZqSoundActivator
constexpr std::uint32_t kActivatorPanelClass[2] = {462, 463};  // family 12: the panels' classes
constexpr std::uint32_t kActivatorPanelEntry = 8;    // player 1's; player 2's the next
constexpr float kMusicalTimeLimit = 8.0f;

inline KwnObjectRef MusicalHookRef() { return MakeKwnObjectRef(kFamilyHook, kMusicalHookClass, 0); }
inline KwnObjectRef SoundActivatorRef(std::uint32_t i) { return MakeKwnObjectRef(kFamilyHook, kSoundActivatorClass, i); }
inline KwnObjectRef ActivatorPanelRef(std::uint32_t player) {
  return MakeKwnObjectRef(kFamilyLogic, kActivatorPanelClass[player], 0);
}

// The panels' caption in a language, and its global text index.
std::vector<std::u16string> MusicalTexts(std::uint32_t language);
std::uint32_t MusicalTextIndex();

// The hook (handing the awake chain on to `next`), the activators and the game manager's event
// hook 7 and HUD panels 8 and 9.
void AddSampleMusical(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager, KwnObjectRef next);
// The panels' records, clips, anchors, hot spots and symbol pictures (after AddSampleHudClips and
// AddSampleEventSidePanels); false (reported on stderr) when a clip or a picture could not be written.
bool AddSampleMusicalPanels(kwn::LevelFile& level);

}  // namespace sample
