// The save slots (2) and statistics (10) screens: eleven facts of a player record.
#include <cstdio>

#include "core/game/game_level.h"
#include "core/game/game_state.h"
#include "core/game/game_structure.h"
#include "core/game/loc_text.h"
#include "game/flow/zq_game_manager.h"
#include "game/flow/zq_player.h"
#include "menus/detail/menu_read.h"
#include "menus/menu_classes.h"
#include "menus/widget.h"
#include "platform/os/log.h"
#include "ui2d/flash_elements.h"
#include "ui2d/flash_ui.h"
#include "ui2d/object_2d.h"
#include "ui2d/text_2d.h"

namespace {

// Stands in for the level name when RecordLevelName returns null.
constexpr char16_t kNoLevelName[] = u"Erreur : Pas de nom associ\u00e9";
constexpr std::uint8_t kFlowAfterLevel = 5;
constexpr std::uint8_t kStatsGameMenu = 8, kStatsAdventurePause = 18, kStatsEventPause = 19;

// Null for an empty pair or another type, which turns SetFactText into a no-op. The index must lie
// within the menu's pairs.
CText2d* FactText(CKMenuRefPair* pairs, std::uint32_t index) {
  CKBase* object = pairs[index].m_pSecond;
  return object != nullptr && object->IsKindOf(CText2d::kTypeId) ? static_cast<CText2d*>(object) : nullptr;
}

void SetFactText(CKMenuRefPair* pairs, std::uint32_t index, const char* text) {
  if (CText2d* object = FactText(pairs, index)) object->SetText(text);
}

void ShowFactObject(CKMenuRefPair* pairs, std::uint32_t index, bool shown) {
  CKBase* object = pairs[index].m_pSecond;
  if (object != nullptr && object->IsKindOf(CKObject2d::kTypeId))
    shown ? static_cast<CKObject2d*>(object)->Show() : static_cast<CKObject2d*>(object)->Hide();
}

// Null when the holder is missing or is not a localised text, which leaves the fallback to the
// caller.
const char16_t* HeldName(CKObject* holder) {
  return holder != nullptr && holder->IsKindOf(CKLocText::kTypeId) ? static_cast<CKLocText*>(holder)->GetText() : nullptr;
}

// Facts 1-10 of a record into its pairs; the name (fact 0) is the caller's.
void ShowFactTexts(CKMenuRefPair* pairs, const CKZqPlayer& record, float completion) {
  char texts[kRecordFacts][64];
  FormatRecordFacts(record, completion, texts);
  // Starts at 1 because FormatRecordFacts leaves text 0 empty, and writing it would wipe the name
  // set by the caller.
  for (std::uint32_t i = 1; i < kRecordFacts; ++i) SetFactText(pairs, i, texts[i]);
}

}  // namespace

float CompletionPercent(std::int32_t completed, std::int32_t elements) {
  // A count of 0 or less gives 0 and avoids the division. 30 of 120 elements give 25.
  return elements > 0 ? 100.0f * static_cast<float>(completed) / static_cast<float>(elements) : 0.0f;
}

void FormatRecordFacts(const CKZqPlayer& record, float completion, char (&texts)[kRecordFacts][64]) {
  texts[0][0] = '\0';
  // Printed without decimals and rounded, so 66.7 reads "67/100".
  std::snprintf(texts[1], sizeof texts[1], "%.0f/100", static_cast<double>(completion));
  // The play time is in seconds and each cast drops the fraction: 3725 gives 1 h, then 125 seconds
  // left give 2 min, then 5 s.
  const float t = record.m_fPlayTime;
  const auto h = static_cast<std::int32_t>(t / 3600.0f);
  const auto m = static_cast<std::int32_t>((t - 3600.0f * static_cast<float>(h)) / 60.0f);
  const auto s = static_cast<std::int32_t>(t - 3600.0f * static_cast<float>(h) - 60.0f * static_cast<float>(m));
  std::snprintf(texts[2], sizeof texts[2], "%d h %d min %d s", h, m, s);
  std::snprintf(texts[3], sizeof texts[3], "%d", record.m_i32Money);
  std::snprintf(texts[4], sizeof texts[4], "%d", record.m_i32Score);
  std::uint32_t collected = 0, total = 0;
  record.GetCompletionCounts(&collected, &total);
  std::snprintf(texts[5], sizeof texts[5], "%d / %d ", static_cast<std::int32_t>(collected), static_cast<std::int32_t>(total));
  std::snprintf(texts[6], sizeof texts[6], "%d", record.m_i32Counter);
  std::snprintf(texts[7], sizeof texts[7], "%d", record.GetProgress());
  std::snprintf(texts[8], sizeof texts[8], "%d", record.GetProgress2());
  std::snprintf(texts[9], sizeof texts[9], "%d", record.m_u8MaxHealth);
  std::snprintf(texts[10], sizeof texts[10], "%d", record.m_i32MoneyCollected);
}

const char16_t* RecordLevelName(const CKZqPlayer& record, CKZqGameManager* game) {
  // The record's own level is tried first. If it is missing or holds no localised text, the name
  // comes from the first level of the game structure.
  CKObject* level = record.m_pLevelObject;
  if (level != nullptr && level->IsKindOf(CKGameState::kTypeId)) {
    CKObject* holder = static_cast<CKGameState*>(level)->GetExtra();
    if (holder != nullptr && holder->IsKindOf(CKLocText::kTypeId)) return HeldName(holder);
  }
  CKGameStructure* structure = game != nullptr ? game->GetGameStructure() : nullptr;
  CKGameLevel* first = structure != nullptr ? structure->GetLevel(0) : nullptr;
  return first != nullptr ? HeldName(first->GetExtra()) : nullptr;
}

std::uint8_t RecordScreensBack(CKZqGameManager* game) {
  // A missing manager is treated like the flow after a level and leads to the game menu. Otherwise
  // the pause screen matches the kind of game being played.
  if (game == nullptr || game->GetFlowState() == kFlowAfterLevel) return kStatsGameMenu;
  return game->IsEventGame() ? kStatsEventPause : kStatsAdventurePause;
}

// ---- save slots --------------------------------------------------------------------------------

CKZqPlayer* CKZqMenuLoadSave::SlotRecord(std::uint32_t slot) const {
  // Slots map to consecutive players from kPlayerFirstSlot. A slot out of range, or a player of
  // another type, gives null.
  CKZqGameManager* game = Game();
  CKPlayer* record = game != nullptr && slot < kSlots ? game->GetPlayer(CKGameManager::kPlayerFirstSlot + slot) : nullptr;
  return record != nullptr && record->IsKindOf(CKZqPlayer::kTypeId) ? static_cast<CKZqPlayer*>(record) : nullptr;
}

void CKZqMenuLoadSave::ShowFacts() {
  // No selection gives no record, so it is shown with the same dashes as an unused slot.
  CKZqPlayer* record = m_u8Selected != kNone ? SlotRecord(m_u8Selected) : nullptr;
  if (record == nullptr || record->m_bUsed == 0) {
    for (std::uint32_t i = 0; i < kRecordFacts; ++i) SetFactText(m_aPairs, i, "---");
    return;
  }
  const char16_t* name = RecordLevelName(*record, Game());
  if (CText2d* text = FactText(m_aPairs, 0)) text->SetTextW(name != nullptr ? name : kNoLevelName);
  float completion = 0.0f;
  CKObject* level = record->m_pLevelObject;
  if (level != nullptr && level->IsKindOf(CKGameState::kTypeId)) {
    auto* state = static_cast<CKGameState*>(level);
    CKGameStructure* structure = state->GetStructure();
    // Completion is counted from the level object saved in the record, not from the game in
    // progress. Without a level or a structure it stays 0.
    completion = CompletionPercent(state->CountActiveB(), structure != nullptr ? structure->CountLevelElements() : 0);
  }
  ShowFactTexts(m_aPairs, *record, completion);
}

std::uint32_t CKZqMenuLoadSave::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  CKZqGameManager* game = Game();
  const std::uint32_t flags = game != nullptr ? game->m_u32GameFlags : 0;
  if (mode == 1) {
    ShowDisplayPairs(true);
    m_u8Selected = 0;
    m_u8BackChosen = m_u8OverwriteChosen = m_u8ExitPending = 0;
    for (std::uint32_t i = 0; i < kSlots; ++i) {
      CKInterfaceWidget* widget = GetWidget(i);
      if (widget == nullptr) continue;
      const CKZqPlayer* record = SlotRecord(i);
      // A slot counts as used only if its record exists and is marked so.
      const bool used = record != nullptr && record->m_bUsed != 0;
      // The first flag that is set decides. With kFlagSlotsFree the used slots are disabled, when
      // loading the unused ones, and in a game none. With no flag set, the widgets keep their
      // state.
      if ((flags & kFlagSlotsFree) != 0)
        widget->SetDisabled(used);
      else if ((flags & kFlagLoading) != 0)
        widget->SetDisabled(!used);
      else if ((flags & kFlagInGame) != 0)
        widget->SetDisabled(false);
    }
    const bool loading = (flags & kFlagLoading) != 0;
    // Exactly one of the two headers is asked to show, depending on whether the screen loads.
    ShowFactObject(m_aPairs, kLoadingHeader, loading);
    ShowFactObject(m_aPairs, kOtherHeader, !loading);
    ShowFacts();
    if (CText2d* title = FactText(m_aPairs, kTitlePair)) {
      // The title's own text is kept on the first visit, before loading can blank it. Reading it
      // again later could pick up the blanked title and lose the text to restore.
      if (m_u8TitleKept == 0) {
        m_pTitleText = title->GetLocText();
        m_u8TitleKept = 1;
      }
      if (loading)
        title->SetText("");
      else if (m_pTitleText != nullptr)
        title->SetLocText(m_pTitleText);
    }
  } else if (mode == 0) {
    if (m_u8ExitPending != 0) {
      // The message waits while the clip is paused. It is sent once, since the mark is cleared
      // right after.
      if (m_pClip == nullptr || m_pClip->GetState() != kFlashPaused) {
        if (m_apFlash[0] != nullptr && m_apFlash[0]->IsKindOf(CKFlashMessageOut::kTypeId))
          static_cast<CKFlashMessageOut*>(m_apFlash[0])->Send();
        m_u8ExitPending = 0;
      }
    } else if ((flags & kFlagLoading) == 0 && IsActionActive(kActionOverwrite) && m_u8Selected != kNone) {
      // Overwriting applies to a used slot outside loading. The slot is then recorded as the save
      // screen's target.
      const CKZqPlayer* record = SlotRecord(m_u8Selected);
      if (record != nullptr && record->m_bUsed != 0 && game != nullptr) {
        m_u8OverwriteChosen = 1;
        game->m_i32SaveScreenTarget = m_u8Selected;
      }
    }
    // Once the exit is done, the flow state picks the next screen: none in play, the matching
    // pause screen in pause, and otherwise the back screen or the game menu, depending on whether
    // back was chosen.
    if (m_au8Incoming[kIncomingExitDone] != 0 && game != nullptr) {
      if (game->GetFlowState() == kFlowPlay)
        game->RequestScreen(kNoScreen);
      else if (game->GetFlowState() == kFlowPause)
        game->RequestScreen(RecordScreensBack(game));  // opened from the pause menu: back to it
      else
        game->RequestScreen(m_u8BackChosen == 1 ? game->GetBackScreenId() : kStatsGameMenu);
    }
  } else if (mode == 2) {
    ShowDisplayPairs(false);
  }
  return GetScreenId();
}

void CKZqMenuLoadSave::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  if (kind != 1) return;
  // A disabled slot still takes the focus, so its facts can be read even when it cannot be chosen.
  if (state == CKInterfaceWidget::kStateFocused || state == CKInterfaceWidget::kStateFocusedDisabled) {
    // Focus on a widget beyond the slots clears the selection, and ShowFacts then writes dashes.
    m_u8Selected = index < kSlots ? static_cast<std::uint8_t>(index) : kNone;
    ShowFacts();
  } else if (state == CKInterfaceWidget::kStatePressed) {
    if (index < kSlots) {
      m_u8Selected = static_cast<std::uint8_t>(index);
      // The slot is handed to the manager as the target of the save screen.
      if (CKZqGameManager* game = Game()) game->m_i32SaveScreenTarget = static_cast<std::int32_t>(index);
    } else {
      // Any widget past the slots counts as back. OnUpdate reads the mark when it chooses the next
      // screen.
      m_u8BackChosen = 1;
      m_u8Selected = kNone;
    }
  }
}

void CKZqMenuLoadSave::RequestExit() {
  CKZqGameManager* game = Game();
  // During play the message is put off: mode 0 sends it once the clip is no longer paused. In
  // other flow states it goes out at once.
  if (game != nullptr && game->GetFlowState() == kFlowPlay) {
    m_u8ExitPending = 1;
    return;
  }
  if (m_apFlash[0] != nullptr && m_apFlash[0]->IsKindOf(CKFlashMessageOut::kTypeId))
    static_cast<CKFlashMessageOut*>(m_apFlash[0])->Send();
}

// ---- statistics --------------------------------------------------------------------------------

std::uint32_t CKZqMenuStatistic::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  if (mode == 2) ShowDisplayPairs(false);
  // The facts are filled on entry only, so they do not change while the screen is open.
  if (mode != 1) return GetScreenId();
  ShowDisplayPairs(true);
  // This screen has no level name to show, so pair 0 is emptied before the other facts are
  // written.
  SetFactText(m_aPairs, 0, "");
  CKZqGameManager* game = Game();
  const CKZqPlayer* record = game != nullptr ? game->GetCurrentPlayer() : nullptr;
  // Without a current player, pairs 1 to 10 keep the texts they had.
  if (record == nullptr) return GetScreenId();
  CKGameStructure* structure = game->GetGameStructure();
  // Unlike the slots screen, this counts the game in progress through its structure instead of a
  // saved level.
  const float completion =
      structure != nullptr ? CompletionPercent(structure->CountActivePlayCores(), structure->CountLevelElements()) : 0.0f;
  ShowFactTexts(m_aPairs, *record, completion);
  return GetScreenId();
}

void CKZqMenuStatistic::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  // Pressing widget 0 leaves by the same rule as the slots screen in the pause flow.
  if (index == 0 && kind == 1 && state == CKInterfaceWidget::kStatePressed) ScheduleScreen(RecordScreensBack(Game()));
}
