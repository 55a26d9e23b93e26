// The record screens: the record tables (3), the record details (4) and the name entry (5).
#include <cmath>
#include <cstdio>

#include "core/game/loc_text_accessor.h"
#include "core/io/stream.h"
#include "game/events/event_tables.h"
#include "game/events/zendra_game.h"
#include "game/flow/zq_game_manager.h"
#include "game/flow/zq_player.h"
#include "menus/button_double.h"
#include "menus/detail/menu_read.h"
#include "menus/menu_classes.h"
#include "menus/record_score.h"
#include "menus/widget.h"
#include "platform/os/log.h"
#include "ui2d/flash_elements.h"
#include "ui2d/object_2d.h"
#include "ui2d/text_2d.h"

namespace {

constexpr std::uint8_t kRecordTablesScreen = 3, kRecordDetailsScreen = 4, kNameEntryScreen = 5;
constexpr std::uint8_t kAdventurePause = 18, kEventPause = 19, kSeriesProgressScreen = 16;
// A bit of the manager's m_u32GameFlags. While it is set, Continue shows the details once per
// player and then goes to the series progress screen.
constexpr std::uint32_t kRecordFlagTwoPlayerSeries = 0x80000;
// The sequence step that Continue moves on from, to 13, when it returns to play outside a series.
constexpr std::uint8_t kPhaseRecordShown = 12;

bool IsRecordPress(std::uint8_t state, std::uint32_t kind) {
  return kind == 1 && state == CKInterfaceWidget::kStatePressed;
}

// Null when the pair holds nothing or another type, so callers can skip the text. The index is not
// checked here and must lie within the menu's pairs.
CText2d* PairText(CKMenuRefPair* pairs, std::uint32_t index) {
  CKBase* object = pairs[index].m_pSecond;
  return object != nullptr && object->IsKindOf(CText2d::kTypeId) ? static_cast<CText2d*>(object) : nullptr;
}

CKObject2d* PairShown(CKMenuRefPair* pairs, std::uint32_t index) {
  CKBase* object = pairs[index].m_pSecond;
  return object != nullptr && object->IsKindOf(CKObject2d::kTypeId) ? static_cast<CKObject2d*>(object) : nullptr;
}

void ShowPair(CKMenuRefPair* pairs, std::uint32_t index, bool shown) {
  if (CKObject2d* object = PairShown(pairs, index)) shown ? object->Show() : object->Hide();
}

// The narrow name of a hero index (the manager's name table); empty for 12 and above or outside it.
const char* HeroName(const CKZqGameManager* game, std::uint32_t hero) {
  // The order matters: the table pointer and its count are tested before the entry is read.
  if (game == nullptr || hero >= CKZqMenuZendraChar::kCompetitors || game->m_ppCompetitorNames == nullptr ||
      hero >= game->m_u32CompetitorNameCount || game->m_ppCompetitorNames[hero] == nullptr)
    return "";
  return game->m_ppCompetitorNames[hero];
}

// Entry `index` of a text list (null outside it or without one).
CKLocText* ListText(CKBase* list, std::uint32_t index) {
  return list != nullptr && list->IsKindOf(CKLocTextAccessor::kTypeId) ? static_cast<CKLocTextAccessor*>(list)->GetText(index)
                                                                         : nullptr;
}

// The event's hook, or null when the index is out of range or the hook has another type. Callers
// then fall back to player 0 or to items of 0.
CKHkZendraGame* EventObject(CKZqGameManager* game, std::uint32_t event) {
  if (game == nullptr || event >= CKZqGameManager::kEventCount) return nullptr;
  CKBase* hook = game->m_apEventHooks[event];
  return hook != nullptr && hook->IsKindOf(CKHkZendraGame::kTypeId) ? static_cast<CKHkZendraGame*>(hook) : nullptr;
}

// Points into the current player's own record tables, so it is not the caller's to free. Null
// without a manager or a current player.
CKZqRecordTables* Tables(CKZqGameManager* game) {
  CKZqPlayer* player = game != nullptr ? game->GetCurrentPlayer() : nullptr;
  return player != nullptr ? &player->GetRecords() : nullptr;
}

// The hero of a record player: the chosen competitor with the competition team, else 0 or 1.
std::uint8_t RecordHero(CKZqGameManager* game, std::uint32_t player) {
  // The manager is used unchecked, so callers must have ruled out null first.
  if (game->IsHeroTeamCompetition()) return player == 0 ? game->m_u8HeroPlayer1 : game->m_u8HeroPlayer2;
  return static_cast<std::uint8_t>(player == 0 ? 0 : 1);
}

}  // namespace

// ---- record tables -----------------------------------------------------------------------------

void CKZqMenuRecord::OnWidgetReset(CKInterfaceWidget* widget) {
  CKZqGameManager* game = ZqGameOf(this);
  if (game == nullptr) return;
  // The flag is set again only by the back button, so coming back from the details keeps the event
  // that was being viewed.
  if (m_u8FirstOpen == 1) {
    game->m_u8ViewedRecordEvent = game->GetFlowState() == kFlowMenus ? 0 : game->m_u8EventIndex;
    m_u8FirstOpen = 0;
  }
  // Refresh reads the event back out of this selector, so the selector has to be given the viewed
  // event here or it would overwrite it.
  if (widget != nullptr && widget == GetWidget(0) && widget->IsKindOf(CKInterfaceButtonDouble::kTypeId))
    static_cast<CKInterfaceButtonDouble*>(widget)->m_u8Value = game->m_u8ViewedRecordEvent;
}

std::uint32_t CKZqMenuRecord::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  CKZqGameManager* game = ZqGameOf(this);
  if (mode == 1) {
    // The details screen tests this flag to show stored rows instead of the items of the event
    // just played.
    if (game != nullptr) game->m_u32GameFlags |= CKZqGameManager::kGameBrowsingRecords;
  } else if (mode == 2) {
    ShowDisplayPairs(false);  // its pairs' texts stand over the flash layer, out of the clip's reach
  } else if (mode == 0) {
    // A selector step schedules this same screen. Once the exit is done, the screen is left and
    // entered again in place, and the Refresh below fills it with the newly selected event.
    if (m_au8Incoming[kIncomingExitDone] != 0 && m_u8ScheduledScreen == kRecordTablesScreen) {
      Update(2, kRecordTablesScreen);
      Update(1, 0);
    }
    Refresh();
  }
  return GetScreenId();
}

void CKZqMenuRecord::Refresh() {
  CKZqGameManager* game = ZqGameOf(this);
  CKInterfaceWidget* selector = GetWidget(0);
  // The selector's value decides the event. Without a double button in widget 0, event 0 is shown.
  std::uint32_t e = selector != nullptr && selector->IsKindOf(CKInterfaceButtonDouble::kTypeId)
                        ? static_cast<CKInterfaceButtonDouble*>(selector)->m_u8Value
                        : 0;
  if (game == nullptr) return;
  // The event indexes the record tables below, so a value out of range becomes 0.
  if (e >= CKZqGameManager::kEventCount) e = 0;
  game->m_u8ViewedRecordEvent = static_cast<std::uint8_t>(e);
  CKZqPlayer* player = game->GetCurrentPlayer();
  if (player == nullptr) return;
  const CKZqRecordTables& tables = player->GetRecords();
  for (std::uint32_t r = 0; r < CKZqRecordTables::kRanks; ++r) {
    // Entering hides the display pairs: the texts filled here are shown.
    if (CText2d* hero = PairText(m_aPairs, r)) {
      // The tables are indexed by rank first, then by event.
      hero->SetText(HeroName(game, tables.m_au8Characters[r][e]));
      hero->Show();
    }
    // Widget 0 is the selector, so rank r sits in widget r + 1. OnWidgetEvent undoes the same
    // offset.
    CKInterfaceWidget* row = GetWidget(r + 1);
    if (row != nullptr && row->IsKindOf(CKInterfaceButton::kTypeId) && static_cast<CKInterfaceButton*>(row)->m_pText) {
      char name[CKZqRecordTables::kNameUnits];
      player->GetNarrowName(r, e, name);
      static_cast<CKInterfaceButton*>(row)->m_pText->SetText(name);
    }
    char score[16];
    // The score is worked out afresh from the row's items and the manager's weights.
    std::snprintf(score, sizeof score, "%d", RecordScore(game, e, tables.Row(r, e)));
    // Heroes fill the pairs from 0 and scores the pairs from 5: rank 2 has its hero in pair 2 and
    // its score in pair 7.
    if (CText2d* text = PairText(m_aPairs, 5 + r)) {
      text->SetText(score);
      text->Show();
    }
  }
}

void CKZqMenuRecord::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  CKZqGameManager* game = ZqGameOf(this);
  if (kind != 1 || game == nullptr) return;
  if (index == 0 && state == CKInterfaceButtonDouble::kStateStep) {
    // Scheduling the screen that is already open makes OnUpdate leave and enter it again for the
    // new event.
    ScheduleScreen(kRecordTablesScreen);
  } else if (index >= 1 && index <= 5 && state == CKInterfaceWidget::kStatePressed) {
    // Widgets 1 to 5 are the ranks, so pressing widget 3 opens the details of rank 2.
    game->m_u8ViewedRecordRank = static_cast<std::uint8_t>(index - 1);
    ScheduleScreen(kRecordDetailsScreen);
  } else if (index == 6 && state == CKInterfaceWidget::kStatePressed) {
    // Arms the next visit to choose its starting event again in OnWidgetReset.
    m_u8FirstOpen = 1;
    game->m_u32GameFlags &= ~CKZqGameManager::kGameBrowsingRecords;
    // Outside the menus the target depends on how the tables were reached. A record just entered
    // goes back to the details, which then continue the game; this is tested before the event game
    // because that path can run inside one. Otherwise it is the event pause or the adventure
    // pause.
    std::uint8_t next = kAdventurePause;
    if (game->GetFlowState() == kFlowMenus)
      next = game->GetBackScreenId();
    else if ((game->m_u32GameFlags & CKZqGameManager::kGameRecordEntered) != 0)
      next = kRecordDetailsScreen;
    else if (game->IsEventGame())
      next = kEventPause;
    ScheduleScreen(next);
  }
}

// ---- record details ----------------------------------------------------------------------------

void CKZqMenuRecordInfo::SetElement(std::uint32_t index, const char* text) {
  // This one bound guards both the stored strings and the element array.
  if (index >= kFlash) return;
  m_asTexts[index] = text;
  CKBase* element = m_apFlash[index];
  if (element != nullptr && element->IsKindOf(CKFlashText::kTypeId)) static_cast<CKFlashText*>(element)->SetText(text);
}

std::uint32_t CKZqMenuRecordInfo::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  CKZqGameManager* game = ZqGameOf(this);
  if (game == nullptr) return GetScreenId();
  const std::uint32_t flags = game->m_u32GameFlags;
  if (mode == 1) {
    // A normal visit starts afresh. The other branch is taken when a name was just entered and the
    // tables were left again, with nothing more to show.
    if ((flags & CKZqGameManager::kGameBrowsingRecords) != 0 || (flags & CKZqGameManager::kGameRecordEntered) == 0) {
      m_ai32Totals[0] = m_ai32Totals[1] = 0;
      m_u8Refresh = 1;
      m_u8FirstPlayerShown = 1;
      m_u8NewRecord = 0;
      m_u8LeavePending = 0;
    } else {  // back from the name entry: blank, and go on once the lock-out is over
      // While this is set, mode 0 returns before it reaches Refresh, so the texts blanked below
      // are not filled again.
      m_u8LeavePending = 1;
      SetElement(1, "");
      SetElement(2, "");
      const std::uint32_t items = events::ItemCountOf(game->m_u8EventIndex);
      // A row takes five elements: label, value, "x", weight and unit. Three items therefore blank
      // 15 elements.
      for (std::uint32_t c = kFirstRowElement; c < kFirstRowElement + 5 * items; ++c) SetElement(c, "");
      for (std::uint32_t c = kTotalLabelElement; c <= kUnitElement; ++c) SetElement(c, "");
      for (std::uint32_t p = 0; p < kPairs; ++p) ShowPair(m_aPairs, p, false);
      if (CKInterfaceWidget* widget = GetWidget(0)) widget->Hide();
    }
  } else if (mode == 2) {
    ShowDisplayPairs(false);  // its pairs' texts stand over the flash layer, out of the clip's reach
    // Here the argument is the screen being opened. Unless that is the name entry or the tables,
    // control of the pointer goes back to player 0, undoing what Refresh did for the shown player.
    if ((flags & kRecordFlagTwoPlayerSeries) != 0 && game->m_u8TwoPlayers == 1 && argument != kNameEntryScreen &&
        argument != kRecordTablesScreen) {
      game->m_u32StateWord = (game->m_u32StateWord | IKCommonGameManager::kStatePausePlayer0) &
                             ~IKCommonGameManager::kStatePausePlayer1;
      HidePointer(1);
      game->m_u8PointerPlayer = 0;
    }
    // Cleared on each leave, so a request to show one player's record lasts for a single visit.
    game->m_u32GameFlags &= ~CKZqGameManager::kGameRecordEntry;
  } else if (mode == 0) {
    if (m_u8LeavePending != 0) {
      // Continue waits for the lock-out to run out, then runs once because the pending mark is
      // dropped.
      if (m_fLockOut <= 0.0f) {
        Continue();
        m_u8LeavePending = 0;
      }
      return GetScreenId();
    }
    if (m_au8Incoming[kIncomingExitDone] != 0 && m_u8ScheduledScreen == kRecordDetailsScreen) {
      // Entering again zeroes both totals and selects the first player. The totals are saved
      // across it because Continue needs the first player's when the second page closes, and the
      // player is switched afterwards.
      const std::int32_t totals[2] = {m_ai32Totals[0], m_ai32Totals[1]};
      Update(2, kRecordDetailsScreen);
      Update(1, 0);
      m_ai32Totals[0] = totals[0];
      m_ai32Totals[1] = totals[1];
      m_u8FirstPlayerShown = 0;
      m_u8Refresh = 1;
    }
    // Refresh clears its own mark, so the page is built once per request and not on each update.
    if (m_u8Refresh != 0) Refresh();
  }
  return GetScreenId();
}

// Builds the page for one player in numbered steps: choose the player, hand over the pointer, fill
// hero and rows, add up the total, and look for a new record. It leaves the total in m_ai32Totals
// for Continue and the rank found in the manager for the name entry.
void CKZqMenuRecordInfo::Refresh() {
  CKZqGameManager* game = ZqGameOf(this);
  if (game == nullptr) return;
  const std::uint32_t flags = game->m_u32GameFlags;
  const bool browsing = (flags & CKZqGameManager::kGameBrowsingRecords) != 0;
  const bool entryAsked = (flags & CKZqGameManager::kGameRecordEntry) != 0;
  const bool series = (flags & kRecordFlagTwoPlayerSeries) != 0;
  const bool competition = game->IsHeroTeamCompetition();
  const std::uint32_t e = browsing ? game->m_u8ViewedRecordEvent : game->m_u8EventIndex;
  // The hook belongs to the event being played, even while another is browsed. That does no harm
  // to the rows, since browsing takes its items from the tables.
  CKHkZendraGame* event = EventObject(game, game->m_u8EventIndex);
  // 1-2: the shown player.
  std::uint8_t shown = m_u8FirstPlayerShown == 1 ? 0 : 1;
  if (entryAsked) {
    // On request the event names the player, and a missing event means player 0. The first-player
    // mark is kept in step because it also picks the slot for the total at the end.
    shown = event != nullptr ? (event->GetRecordPlayer() != 0 ? 1 : 0) : 0;
    m_u8FirstPlayerShown = shown == 0 ? 1 : 0;
  }
  game->SetRecordPlayer(shown);
  // 3: in a two-player series the shown player alone moves the pointer.
  if (!browsing && series && game->m_u8TwoPlayers == 1) {
    // Shifting player 0's bit by the shown player gives player 1's bit, which needs the two bits
    // to be neighbours.
    const std::uint32_t mine = IKCommonGameManager::kStatePausePlayer0 << shown;
    game->m_u32StateWord = (game->m_u32StateWord & ~(IKCommonGameManager::kStatePausePlayer0 |
                                                     IKCommonGameManager::kStatePausePlayer1)) | mine;
    HidePointer(1 - shown);
    game->m_u8PointerPlayer = shown;
  }
  // 4-6: hero, marks, event name.
  CKZqRecordTables* tables = Tables(game);
  // A rank outside the table falls back to the first one, since it indexes the rows below.
  const std::uint32_t rank = game->m_u8ViewedRecordRank < CKZqRecordTables::kRanks ? game->m_u8ViewedRecordRank : 0;
  std::uint32_t hero = RecordHero(game, shown);
  // A browsed record shows the character stored with it, not the hero now playing.
  if (browsing && shown == 0 && tables != nullptr && e < CKZqRecordTables::kEvents) hero = tables->m_au8Characters[rank][e];
  if (m_apFlash[1] != nullptr) {
    if (m_apFlash[1]->IsKindOf(CKFlashText::kTypeId))
      static_cast<CKFlashText*>(m_apFlash[1])->SetLocText(ListText(game->m_pCharacterTexts, hero));
    // Pairs 1 and 2 are the two player marks, and exactly one of them is asked to show.
    ShowPair(m_aPairs, 1, shown == 0);
    ShowPair(m_aPairs, 2, shown == 1);
  }
  ShowPair(m_aPairs, 0, true);
  if (CText2d* name = PairText(m_aPairs, 0)) name->SetText(HeroName(game, hero));
  if (e < CKZqGameManager::kEventCount && m_apFlash[2] != nullptr && m_apFlash[2]->IsKindOf(CKFlashText::kTypeId))
    static_cast<CKFlashText*>(m_apFlash[2])->SetLocText(ListText(game->m_apEventTexts[e], 0));
  // 7-8: the rows.
  const std::uint32_t items = events::ItemCountOf(e);
  // The second page shows reference values instead of played ones in events 0, 5 and 6, when there
  // is a single player or a team competition outside a series.
  const bool reference = shown == 1 && (game->m_u8TwoPlayers == 0 || (!series && competition)) && (e == 0 || e == 5 || e == 6);
  std::int64_t total = 0;
  std::uint32_t c = kFirstRowElement;
  // The unit is read once from its own element and repeated at the end of each row.
  CKLocText* unit = m_apFlash[kUnitElement] != nullptr && m_apFlash[kUnitElement]->IsKindOf(CKFlashText::kTypeId)
                        ? static_cast<CKFlashText*>(m_apFlash[kUnitElement])->GetLocText()
                        : nullptr;
  for (std::uint32_t i = 0; i < items; ++i) {
    if (m_apFlash[c] != nullptr && m_apFlash[c]->IsKindOf(CKFlashText::kTypeId))
      static_cast<CKFlashText*>(m_apFlash[c])->SetLocText(ListText(game->m_apEventMenuTexts[e], i));
    ++c;
    float value = 0.0f;
    // The reference comes first, then the stored row, then the live event. With none of them the
    // item shows and counts as 0.
    if (reference)
      value = game->GetOpponentReferenceItem(game->m_u8ZendraMode, e, i);
    else if (browsing)
      value = tables != nullptr ? tables->Row(rank, e)[i] : 0.0f;
    else if (event != nullptr)
      value = event->GetScoreItem(shown, static_cast<std::uint8_t>(i));
    char text[48];
    // The number read back from the text is what gets weighted, so the rows agree with the total.
    // With 1 decimal and weight 10, 12.34 shows as 12.3 and adds 123 points.
    const float rounded = FormatRecordItem(value, events::ItemDecimalsOf(e, i), text, sizeof text);
    const std::uint32_t weight = game->GetEventWeight(e, i);
    char weightText[16];
    std::snprintf(weightText, sizeof weightText, "%d", static_cast<std::int32_t>(weight));
    SetElement(c, text);
    SetElement(c + 1, "x");
    SetElement(c + 2, weightText);
    if (m_apFlash[c + 3] != nullptr && m_apFlash[c + 3]->IsKindOf(CKFlashText::kTypeId))
      static_cast<CKFlashText*>(m_apFlash[c + 3])->SetLocText(unit);
    c += 4;
    // The same arithmetic as in RecordScoreOf. Keep the two alike, because this total is compared
    // with stored scores computed there.
    const float points = static_cast<float>(weight) * rounded;
    if (std::isfinite(points) && std::fabs(points) < 2.0e9f) total += static_cast<std::int64_t>(std::nearbyint(points));
  }
  // Blanks the unused rows, so an event with fewer items keeps nothing from an earlier page.
  for (; c < kFirstRowElement + 5 * kRows; ++c) SetElement(c, "");
  // 9: the total.
  const std::int32_t sum = static_cast<std::int32_t>(total > INT32_MAX ? INT32_MAX : total < INT32_MIN ? INT32_MIN : total);
  // The label is a localised text, so the plain string kept for its slot is emptied.
  m_asTexts[kTotalLabelElement].clear();
  if (m_apFlash[kTotalLabelElement] != nullptr && m_apFlash[kTotalLabelElement]->IsKindOf(CKFlashText::kTypeId))
    static_cast<CKFlashText*>(m_apFlash[kTotalLabelElement])->SetLocText(MenuText(kTotalLabelText));
  char totalText[16];
  std::snprintf(totalText, sizeof totalText, "%d", sum);
  SetElement(kTotalElement, totalText);
  m_u8Refresh = 0;
  m_u8NewRecord = 0;
  // 10: a new record: the first rank whose stored score is strictly lower.
  const bool ranked = shown == 0 || (game->m_u8TwoPlayers == 1 && (series || !competition));
  // The search is for live results alone: neither browsed records nor a page shown on request can
  // become a new record.
  if (!entryAsked && !browsing && ranked && tables != nullptr && e < CKZqRecordTables::kEvents) {
    // A tie keeps its place: against stored scores of 900, 700 and 500, a total of 700 takes rank
    // 2 and a total of 800 takes rank 1.
    for (std::uint32_t j = 0; j < CKZqRecordTables::kRanks; ++j)
      if (RecordScore(game, e, tables->Row(j, e)) < sum) {
        game->m_u8NewRecordRank = static_cast<std::uint8_t>(j);
        m_u8NewRecord = 1;
        break;
      }
  }
  // The slot follows the shown player, so after both pages of a series the two totals stand side
  // by side.
  m_ai32Totals[m_u8FirstPlayerShown == 1 ? 0 : 1] = sum;
}

// Decides where the game goes after the details. Outside a series, or for a requested page, play
// resumes. In a series the first page leads to the second player's, and the second adds up the
// results.
void CKZqMenuRecordInfo::Continue() {
  CKZqGameManager* game = ZqGameOf(this);
  if (game == nullptr) return;
  if ((game->m_u32GameFlags & kRecordFlagTwoPlayerSeries) == 0) {
    // The step advances only when it is exactly 12, so a sequence at another point is left alone.
    if (game->m_u8SequenceStep == kPhaseRecordShown) game->m_u8SequenceStep = kPhaseRecordShown + 1;
    game->RequestFlowState(kFlowPlay);
  } else if ((game->m_u32GameFlags & CKZqGameManager::kGameRecordEntry) != 0) {
    game->RequestFlowState(kFlowPlay);
  } else if (m_u8FirstPlayerShown == 1) {
    // Selects the second player and schedules this same screen. OnUpdate then enters it again and
    // keeps the first total.
    m_u8FirstPlayerShown = 0;
    m_u8Refresh = 1;
    game->m_u32GameFlags &= ~CKZqGameManager::kGameRecordEntered;
    ScheduleScreen(kRecordDetailsScreen);
  } else {
    game->m_ai32SeriesPoints[0] += m_ai32Totals[0];
    game->m_ai32SeriesPoints[1] += m_ai32Totals[1];
    // Both tests include equality, so a draw at 500 to 500 counts as a win for each player.
    if (m_ai32Totals[0] >= m_ai32Totals[1]) ++game->m_ai32SeriesWins[0];
    if (m_ai32Totals[1] >= m_ai32Totals[0]) ++game->m_ai32SeriesWins[1];
    ScheduleScreen(kSeriesProgressScreen);
  }
  // With the flag gone, the next entry takes the normal branch instead of the blank one that waits
  // to leave.
  game->m_u32GameFlags &= ~CKZqGameManager::kGameRecordEntered;
}

void CKZqMenuRecordInfo::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  CKZqGameManager* game = ZqGameOf(this);
  if (index != 0 || !IsRecordPress(state, kind) || game == nullptr) return;
  // Browsing goes back to the tables. Otherwise the name entry opens only for a new record whose
  // name has not been entered yet, and the rest continues the game.
  if ((game->m_u32GameFlags & CKZqGameManager::kGameBrowsingRecords) != 0)
    ScheduleScreen(kRecordTablesScreen);
  else if (m_u8NewRecord == 0 || (game->m_u32GameFlags & CKZqGameManager::kGameRecordEntered) != 0)
    Continue();
  else
    ScheduleScreen(kNameEntryScreen);
}

// ---- name entry --------------------------------------------------------------------------------

std::int32_t CKZqMenuRecordName::Load(CKStream* stream, std::uint32_t mode) {
  // The base menu reads its part of the stream first, so this class's fields must follow it, in
  // the order below.
  if (CKMenu::Load(stream, mode) == 0) return 0;
  if (mode != kModeLevel) return 1;
  bool ok = true;
  // Each read runs only if the ones before it succeeded, so after a failure the remaining fields
  // keep their old values.
  for (std::uint32_t& word : m_au32WordsA) ok = ok && stream->ReadValue(&word);
  for (std::uint32_t& word : m_au32WordsB) ok = ok && stream->ReadValue(&word);
  ok = ok && stream->ReadValue(&m_fSmallestHeight) && stream->ReadValue(&m_fLargestHeight) &&
       stream->ReadValue(&m_u32Word) && stream->ReadValue(&m_fPulseSpeed);
  if (!ok) PC_LOG(Warn, kMenuLog, "name entry record ends early at offset %d", stream->Tell());
  return ok ? 1 : 0;
}

std::uint32_t CKZqMenuRecordName::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  if (mode == 1) {
    // The letters and the cursor are reset by the next Frame, not here.
    m_u8ResetPending = 1;
    m_fPulseHeight = m_fLargestHeight;
    m_fPulseDirection = 1.0f;
  } else if (mode == 2) {
    ShowDisplayPairs(false);  // its pairs' texts stand over the flash layer, out of the clip's reach
  } else if (mode == 0) {
    Frame(FrameLength(GameFrame()));
  }
  return GetScreenId();
}

void CKZqMenuRecordName::Frame(float step) {
  CKZqGameManager* game = ZqGameOf(this);
  if (m_u8ResetPending != 0) {
    // Letters are stored as positions in kAlphabet, so 0 is its first character.
    m_au8Letters[0] = m_au8Letters[1] = m_au8Letters[2] = 0;
    m_u8Cursor = 0;
    m_u8ResetPending = 0;
    m_fPulseHeight = m_fLargestHeight;
    m_fPulseDirection = 1.0f;
    CText2d* heroText = PairText(m_aPairs, 3);
    if (heroText != nullptr && game != nullptr) {
      // Any record player other than 0 counts as the second, which picks both the mark and the
      // hero.
      const std::uint32_t player = game->m_u8RecordPlayer != 0 ? 1 : 0;
      ShowPair(m_aPairs, 4, player == 0);
      ShowPair(m_aPairs, 5, player == 1);
      heroText->SetText(HeroName(game, RecordHero(game, player)));
    }
  }
  m_szName[0] = '\0';
  for (std::uint32_t k = 0; k < 3; ++k) {
    char letter[2];
    // The remainder keeps the position inside the alphabet whatever the stored value.
    std::snprintf(letter, sizeof letter, "%c", kAlphabet[m_au8Letters[k] % kLetters]);
    m_szName[k] = letter[0];
    // The end mark moves along with each letter, so m_szName needs room for four characters.
    m_szName[k + 1] = '\0';
    if (CText2d* text = PairText(m_aPairs, k)) {
      text->SetText(letter);
      text->Show();
    }
  }
  // The height swings between the two limits. From 18, with limits 10 and 20, speed 40 and a step
  // of 0.1, it reaches 22, turns downwards and is clamped to 20; the next step gives 16.
  m_fPulseHeight += m_fPulseDirection * m_fPulseSpeed * step;
  if (m_fPulseDirection > 0.0f && m_fPulseHeight >= m_fLargestHeight)
    m_fPulseDirection = -1.0f;
  else if (m_fPulseDirection < 0.0f && m_fPulseHeight <= m_fSmallestHeight)
    m_fPulseDirection = 1.0f;
  if (m_fPulseHeight > m_fLargestHeight) m_fPulseHeight = m_fLargestHeight;
  if (m_fPulseHeight < m_fSmallestHeight) m_fPulseHeight = m_fSmallestHeight;
  // The letter under the cursor pulses while the others stay at the smallest height.
  for (std::uint32_t k = 0; k < 3; ++k)
    if (CText2d* text = PairText(m_aPairs, k)) text->SetTextHeight(k == m_u8Cursor ? m_fPulseHeight : m_fSmallestHeight);
}

void CKZqMenuRecordName::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  if (kind != 1 || index > 6) return;
  if (state == CKInterfaceWidget::kStateFocused) {
    // Two widgets serve each letter: 1 and 2 give letter 0, 3 and 4 letter 1, 5 and 6 letter 2.
    // Widget 0 confirms and leaves the cursor where it was.
    if (index >= 1) m_u8Cursor = static_cast<std::uint8_t>((index - 1) / 2);
    return;
  }
  if (state != CKInterfaceWidget::kStatePressed) return;
  if (index == 0) {
    InsertRecord();
    return;
  }
  m_u8Cursor = static_cast<std::uint8_t>((index - 1) / 2);
  std::uint8_t& letter = m_au8Letters[m_u8Cursor];
  // Odd widgets step back and even ones forward, wrapping at both ends: back from 0 gives kLetters
  // - 1.
  if (index % 2 == 1)
    letter = letter == 0 ? kLetters - 1 : static_cast<std::uint8_t>(letter - 1);
  else
    letter = letter + 1 >= kLetters ? 0 : static_cast<std::uint8_t>(letter + 1);
}

// Stores the entered name with its items and hero at the rank that the details screen found, then
// opens the tables. Without a current player it does nothing.
void CKZqMenuRecordName::InsertRecord() {
  CKZqGameManager* game = ZqGameOf(this);
  CKZqPlayer* player = game != nullptr ? game->GetCurrentPlayer() : nullptr;
  if (player == nullptr) return;
  const std::uint32_t e = game->m_u8EventIndex;
  const std::uint32_t h = game->m_u8NewRecordRank;
  // Both values index the record tables, so a bad one is logged and nothing is stored.
  if (e >= CKZqRecordTables::kEvents || h >= CKZqRecordTables::kRanks) {
    PC_LOG(Warn, kMenuLog, "name entry: no record at event %u rank %u", e, h);
    return;
  }
  // Items that no source fills stay 0, as they do when the event has no hook.
  float items[events::kMaxItems] = {};
  const std::uint32_t count = events::ItemCountOf(e);
  if ((game->m_u32GameFlags & CKZqGameManager::kGameBrowsingRecords) != 0) {
    const std::uint32_t viewed = game->m_u8ViewedRecordEvent < CKZqRecordTables::kEvents ? game->m_u8ViewedRecordEvent : 0;
    const std::uint32_t rank = game->m_u8ViewedRecordRank < CKZqRecordTables::kRanks ? game->m_u8ViewedRecordRank : 0;
    const float* row = player->GetRecords().Row(rank, viewed);
    // Two events can differ in their number of items, so the copy stops at the smaller count.
    for (std::uint32_t i = 0; i < count && i < events::ItemCountOf(viewed); ++i) items[i] = row[i];
  } else if (CKHkZendraGame* event = EventObject(game, e)) {
    for (std::uint32_t i = 0; i < count; ++i) items[i] = event->GetScoreItem(game->m_u8RecordPlayer, static_cast<std::uint8_t>(i));
  }
  const std::uint8_t hero = RecordHero(game, game->m_u8RecordPlayer != 0 ? 1 : 0);
  // Three letters are written and the fourth unit stays 0 as the end mark.
  char16_t name[4] = {};
  for (std::uint32_t k = 0; k < 3; ++k) name[k] = static_cast<char16_t>(kAlphabet[m_au8Letters[k] % kLetters]);
  player->InsertRecord(e, h, items, hero, name);
  game->SetRequestBit3();
  // This flag sends the tables' back button to the details, which then go on with the game instead
  // of offering the name entry again.
  game->m_u32GameFlags |= CKZqGameManager::kGameRecordEntered;
  PC_LOG(Info, kMenuLog, "record %c%c%c rank %u event %u", static_cast<char>(name[0]), static_cast<char>(name[1]),
         static_cast<char>(name[2]), h, e);
  ScheduleScreen(kRecordTablesScreen);
}
