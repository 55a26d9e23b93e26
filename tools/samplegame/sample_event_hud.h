#pragma once
// Level 1's event HUD centre (family 12 class 453, "Zendra Centre", entry 5 of the game
// manager's HUD panel record) on its own flash screen (the level's second, after the banner):
// - the outgoing message "stage_show" (flash element 1) shows the panel and its text, and the
//   clip answers with the incoming message "stage_shown" (incoming entry 6), which starts the
//   stage's delay; "stage_hide" (element 2, the sequence's end) hides them;
// - the flash text "event_centre_stage_text__" (element 5) shows the stage's text from the
//   panel's bank: the global texts after the front end's, English and French.
// The panel opens when the event sequence prepares its event.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/manager_record_writer.h"

namespace sample {

constexpr std::uint32_t kEventCentreClass = 453;  // family 12: CKZqInGameZendraCenter
constexpr std::uint32_t kEventStageTexts = 7;     // ready, steady, go, end, attempt, false start, foul

inline KwnObjectRef EventCentreRef() { return MakeKwnObjectRef(kFamilyLogic, kEventCentreClass, 0); }
// The stage texts of a language (0 English, 1 French), appended to the global texts after the front end's.
// Text 5 is the race's false start, text 6 the jump's and the javelin's foul.
inline std::vector<std::u16string> EventHudTexts(std::uint32_t language) {
  if (language == 1) return {u"Prêts", u"Attention", u"Partez !", u"Terminé", u"Essai ", u"Faux départ", u"Faute"};
  return {u"Ready", u"Steady", u"Go!", u"Finished", u"Attempt ", u"False start", u"Foul"};
}
// The panel, its flash screen, clip and elements and its text bank (after AddSampleBanner).
bool AddSampleEventHud(kwn::LevelFile& level);

}  // namespace sample
