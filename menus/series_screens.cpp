// The series screens: series progress (16), series (20), the character choice (12) and the
// explanation (17).
#include <cstdio>

#include "core/game/game_level.h"
#include "core/game/game_structure.h"
#include "core/game/loc_text_accessor.h"
#include "core/io/stream.h"
#include "core/runtime/random.h"
#include "game/flow/zq_game_manager.h"
#include "game/flow/zq_player.h"
#include "menus/detail/menu_read.h"
#include "menus/menu_classes.h"
#include "menus/widget.h"
#include "platform/os/log.h"
#include "render/video.h"
#include "ui2d/flash_elements.h"
#include "ui2d/object_2d.h"
#include "ui2d/text_2d.h"

namespace {

constexpr std::uint32_t kSeriesFlagTwoPlayerSeries = 0x80000;
constexpr std::uint32_t kSeriesFlagEnded = 0x1000000;
constexpr std::uint32_t kSeriesFlagHeroChosen = 0x2000000;
constexpr std::uint32_t kSeriesFlagDrawnOpponent = 0x200000;
constexpr std::uint32_t kSeriesFlagQuitToSeries = 0x1000;
// Event numbers run from 0 to 8. The series screen also uses 9 as the index of its leave widget,
// so a stored event index can be one past the last event and has to be checked before it indexes
// an array.
constexpr std::uint8_t kSeriesEvents = 9;
constexpr std::uint8_t kLastSeriesEvent = 8;
constexpr std::uint8_t kCharacterScreen = 12, kExplanationScreen = 17;

// The press test shared by the four widget handlers of this file: other event kinds and other
// widget states are dropped.
bool IsSeriesPress(std::uint8_t state, std::uint32_t kind) {
  return kind == 1 && state == CKInterfaceWidget::kStatePressed;
}

// No bounds or null check on `pairs`: the caller passes an index inside its own pair array. The
// returned object may be null, so callers test it.
CKBase* SeriesPairObject(CKMenuRefPair* pairs, std::uint32_t index) { return pairs[index].m_pSecond; }

// The type test comes before the cast because a pair can hold another kind of object; null or a
// different type is silently skipped.
void SeriesShowPair(CKMenuRefPair* pairs, std::uint32_t index, bool shown) {
  CKBase* object = SeriesPairObject(pairs, index);
  if (object != nullptr && object->IsKindOf(CKObject2d::kTypeId))
    shown ? static_cast<CKObject2d*>(object)->Show() : static_cast<CKObject2d*>(object)->Hide();
}

void SeriesFlashText(CKBase* element, const char* text) {
  if (element != nullptr && element->IsKindOf(CKFlashText::kTypeId)) static_cast<CKFlashText*>(element)->SetText(text);
}

// The mask 0x1FF keeps the nine low bits, one for each event 0 to 8. Without a current player no
// event is open, which makes the progress screen treat the series as finished.
std::uint16_t OpenEventBits(const CKZqGameManager* game) {
  const CKZqPlayer* player = game->GetCurrentPlayer();
  return player != nullptr ? static_cast<std::uint16_t>(player->m_u16EventBits & 0x1FF) : 0;
}

}  // namespace

// ---- series progress ---------------------------------------------------------------------------

void CKZqMenuZendraProgress::ChooseOutcomes() {
  CKZqGameManager* game = ZqGameOf(this);
  if (game == nullptr) return;
  // Wins decide first. Points count just when the wins are equal and a series is being played;
  // otherwise both sides get the even text.
  const std::int32_t w1 = game->m_ai32SeriesWins[0], w2 = game->m_ai32SeriesWins[1];
  const bool series = (game->m_u32GameFlags & kFlagSeries) != 0;
  if (w1 != w2) {
    m_au32Outcome[0] = w1 > w2 ? kLeaderText : kTrailerText;
    m_au32Outcome[1] = w1 > w2 ? kTrailerText : kLeaderText;
    return;
  }
  // A finished series is never drawn: player 1 takes it on equal points.
  if (series && m_u8Finished != 0 && game->m_ai32SeriesPoints[0] == game->m_ai32SeriesPoints[1])
    ++game->m_ai32SeriesPoints[0];
  // Read after the tie-break above, so its extra point counts. With wins 2-2 and points 40-40 in a
  // finished series, player 1 goes to 41 and gets the leader text. Calling this again changes
  // nothing more, as the points then differ.
  const std::int32_t p1 = game->m_ai32SeriesPoints[0], p2 = game->m_ai32SeriesPoints[1];
  if (series && p1 != p2) {
    m_au32Outcome[0] = p1 > p2 ? kLeaderText : kTrailerText;
    m_au32Outcome[1] = p1 > p2 ? kTrailerText : kLeaderText;
  } else {
    m_au32Outcome[0] = m_au32Outcome[1] = kEvenText;
  }
}

// All the work is done in mode 1: find the next event, fill names and scores, choose the outcome
// texts. The widget handler later uses m_u8NextEvent and m_u8Finished as left here.
std::uint32_t CKZqMenuZendraProgress::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  CKZqGameManager* game = ZqGameOf(this);
  if (mode != 1 || game == nullptr) return GetScreenId();
  // The next open event after the series' current one, wrapping past 8 (the series then ends).
  // Nine steps at most: with no open event the series ends.
  const std::uint16_t open = OpenEventBits(game);
  m_u8Finished = 0;
  std::uint8_t next = game->m_u8SeriesEvent;
  bool found = false;
  // The search starts one past the current event and can come back to it. From event 4 with bits
  // 0x110 it stops at 8, not finished. From event 7 with bits 0x004 it tries 8, wraps to 0
  // (finished is set) and stops at 2.
  for (std::uint32_t step = 0; step < kSeriesEvents && !found; ++step) {
    next = static_cast<std::uint8_t>(next + 1);
    if (next > kLastSeriesEvent) {
      // The wrap must happen before the bit test below, so that event 0 is tested in the same step
      // and the shift stays within 0 to 8.
      next = 0;
      m_u8Finished = 1;
    }
    found = (open & (1u << next)) != 0;
  }
  if (!found) m_u8Finished = 1;
  m_u8NextEvent = next;
  const bool competition = game->IsHeroTeamCompetition();
  for (std::uint32_t p = 0; p < 2; ++p) {
    // In a hero team competition the names are looked up by the chosen heroes; otherwise the
    // player's slot, 0 or 1, is itself the index.
    const std::uint32_t hero = competition ? (p == 0 ? game->m_u8HeroPlayer1 : game->m_u8HeroPlayer2) : p;
    CKBase* name = SeriesPairObject(m_aPairs, p);
    // The hero number is checked against the table's count first, and the table pointer may be
    // null; either case ends in an empty name.
    const char* narrow = hero < game->m_u32CompetitorNameCount && game->m_ppCompetitorNames != nullptr
                             ? game->m_ppCompetitorNames[hero]
                             : nullptr;
    if (name != nullptr && name->IsKindOf(CText2d::kTypeId)) static_cast<CText2d*>(name)->SetText(narrow != nullptr ? narrow : "");
    CKBase* local = SeriesPairObject(m_aPairs, 2 + p);
    CKBase* list = game->m_pCharacterTexts;
    if (local != nullptr && local->IsKindOf(CText2d::kTypeId) && list != nullptr && list->IsKindOf(CKLocTextAccessor::kTypeId))
      static_cast<CText2d*>(local)->SetLocText(static_cast<CKLocTextAccessor*>(list)->GetText(hero));
    char wins[16];
    // Sixteen characters are enough: the longest 32-bit value, -2147483648, takes 11 and the
    // terminator.
    std::snprintf(wins, sizeof wins, "%d", game->m_ai32SeriesWins[p]);
    SeriesFlashText(m_apFlash[3 + p], wins);
  }
  // Has to run after m_u8Finished is set, which it reads, and before the points are printed below,
  // because it may add the deciding point to player 1.
  ChooseOutcomes();
  const bool series = (game->m_u32GameFlags & kFlagSeries) != 0;
  for (std::uint32_t p = 0; p < 2; ++p) {
    SeriesShowPair(m_aPairs, p, true);
    SeriesShowPair(m_aPairs, 2 + p, true);
    if (m_apFlash[1 + p] != nullptr && m_apFlash[1 + p]->IsKindOf(CKFlashText::kTypeId))
      static_cast<CKFlashText*>(m_apFlash[1 + p])->SetLocText(MenuText(m_au32Outcome[p]));
    char points[16];
    std::snprintf(points, sizeof points, "%d", game->m_ai32SeriesPoints[p]);
    // Outside a series the points text is emptied and its display pair hidden, so just the names,
    // outcomes and wins remain.
    SeriesFlashText(m_apFlash[5 + p], series ? points : "");
    SeriesShowPair(m_aPairs, 4 + p, series);
  }
  PC_LOG(Info, kMenuLog, "series progress: next event %u%s, outcomes %u and %u", m_u8NextEvent,
         m_u8Finished != 0 ? " (finished)" : "", m_au32Outcome[0], m_au32Outcome[1]);
  return GetScreenId();
}

// Widget 0 asks before going back to the front end; widget 1 continues, either to the next event
// or to the end of the series.
void CKZqMenuZendraProgress::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  CKZqGameManager* game = ZqGameOf(this);
  if (!IsSeriesPress(state, kind) || game == nullptr) return;
  if (index == 0) {
    if (AskMenuQuestion(kQuitQuestion) == kAnswerYes) game->ReturnToFrontEnd();
    return;
  }
  if (index != 1) return;
  if ((game->m_u32GameFlags & kFlagSeries) != 0) {
    if (m_u8Finished != 0) {
      const std::int32_t w1 = game->m_ai32SeriesWins[0], w2 = game->m_ai32SeriesWins[1];
      // Same order as in ChooseOutcomes: wins, then points. What is left equal goes to player 1,
      // so the flag agrees with the texts on screen.
      const bool second = w2 > w1 || (w2 == w1 && game->m_ai32SeriesPoints[1] > game->m_ai32SeriesPoints[0]);
      game->m_u32GameFlags |= second ? kFlagPlayer2Won : kFlagPlayer1Won;
      game->RequestFlowState(kFlowPlay);
    } else {
      // The found event becomes the series' current one, from which the next search starts, and
      // also the event to play. Its level is made current before the restart is requested below.
      game->m_u8SeriesEvent = m_u8NextEvent;
      game->m_u8EventIndex = m_u8NextEvent;
      game->MakeEventLevelCurrent(m_u8NextEvent);
    }
  }
  if (m_u8Finished == 0) {
    game->m_u8RestartRequested = 1;
    game->m_u8SequenceStep = 1;
  }
}

// ---- series ------------------------------------------------------------------------------------

std::int32_t CKZqMenuSeries::Load(CKStream* stream, std::uint32_t mode) {
  if (CKMenu::Load(stream, mode) == 0) return 0;
  // The kept references are read in kModeLevel; in the other modes the base class's part is the
  // whole load.
  if (mode != kModeLevel) return 1;
  for (CKBase*& kept : m_apKept)
    if (!MenuReadRef(stream, &kept)) {
      PC_LOG(Warn, kMenuLog, "series screen record ends early at offset %d", stream->Tell());
      return 0;
    }
  return 1;
}

std::uint32_t CKZqMenuSeries::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  CKZqGameManager* game = ZqGameOf(this);
  if (mode != 1 || game == nullptr) return GetScreenId();
  const CKZqPlayer* player = game->GetCurrentPlayer();
  // Two bit sets drive the screen: the first enables the widget of an event, the second shows its
  // mark. Without a player both are 0, so all nine events are disabled and unmarked.
  const std::uint16_t open = player != nullptr ? player->m_u16SeriesBits1 : 0;
  const std::uint16_t done = player != nullptr ? player->m_u16SeriesBits2 : 0;
  for (std::uint32_t i = 0; i < kSeriesEvents; ++i) {
    if (CKInterfaceWidget* widget = GetWidget(i)) widget->SetDisabled((open & (1u << i)) == 0);
    SeriesShowPair(m_aPairs, i, (done & (1u << i)) != 0);
  }
  return GetScreenId();
}

// Indices 0 to 8 pick an event and 9 leaves; anything higher is ignored.
void CKZqMenuSeries::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  CKZqGameManager* game = ZqGameOf(this);
  if (!IsSeriesPress(state, kind) || game == nullptr || index > kSeriesEvents) return;
  const bool competition = game->IsHeroTeamCompetition();
  if (index == kSeriesEvents) {
    game->m_u8EventIndex = static_cast<std::uint8_t>(index);
    // With the two-player series flag set, leaving does no more than record index 9. Otherwise the
    // series is flagged as ended and the play flow takes over.
    if ((game->m_u32GameFlags & kSeriesFlagTwoPlayerSeries) == 0) {
      game->m_u32GameFlags |= kSeriesFlagEnded;
      if (competition) game->m_u8SeriesExit = 1;
      game->RequestFlowState(kFlowPlay);
    }
    return;
  }
  CKInterfaceWidget* widget = GetWidget(index);
  // Tested before m_u8EventIndex is written, so pressing a locked event leaves the game's state as
  // it was.
  if (widget != nullptr && widget->IsDisabled()) return;
  game->m_u8EventIndex = static_cast<std::uint8_t>(index);
  // A competition has its heroes already, so no opponent is drawn: the event's level is made
  // current and the character screen follows.
  if (competition) {
    game->MakeEventLevelCurrent(static_cast<std::uint8_t>(index));
    ScheduleScreen(kCharacterScreen);
    return;
  }
  // The setting is saved before it is cleared because the character screen compares the two to
  // decide whether to tell the player that two-player mode was switched off.
  game->m_u8SavedTwoPlayers = game->m_u8TwoPlayers;
  game->m_u8TwoPlayers = 0;
  static constexpr std::uint8_t kOpponents[] = {2, 7, 6, 5, 9};
  // Event 8 has the fixed opponent 8; the other events draw one of five. The cast to unsigned
  // keeps the remainder from being negative: -1 would become 4294967295, remainder 0, opponent 2.
  // sizeof gives the number of entries because each is one byte.
  game->m_u8HeroPlayer2 = index == kLastSeriesEvent
                              ? 8
                              : kOpponents[static_cast<std::uint32_t>(RandomInt()) % (sizeof kOpponents)];
  game->m_u32GameFlags |= kSeriesFlagDrawnOpponent;
  ScheduleScreen(kCharacterScreen);
}

// ---- character ---------------------------------------------------------------------------------

std::uint32_t CKZqMenuCharacter::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  CKZqGameManager* game = ZqGameOf(this);
  // The notice appears when two players were set before the series screen cleared the setting. It
  // is left out in a competition and for event 8.
  if (mode == 1 && game != nullptr && game->m_u8TwoPlayers != 1 && !game->IsHeroTeamCompetition() &&
      game->m_u8EventIndex != kLastSeriesEvent && game->m_u8SavedTwoPlayers == 1)
    ShowMenuNotice(kNoticeText);
  return GetScreenId();
}

void CKZqMenuCharacter::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  CKZqGameManager* game = ZqGameOf(this);
  if (!IsSeriesPress(state, kind) || game == nullptr || index > 1) return;
  if (index == 0) {
    game->m_u8HeroPlayer1 = 0;
  } else {
    CKGameStructure* structure = game->GetGameStructure();
    CKGameLevel* level = structure != nullptr ? structure->GetCurrentGameLevel() : nullptr;
    // The second choice is hero 11, or hero 4 when the current level is number 6. A missing
    // structure or level also gives 11.
    game->m_u8HeroPlayer1 = level != nullptr && level->GetLevelNumber() == 6 ? 4 : 11;
  }
  // Event 8 goes through the explanation first. This returns before the hero-chosen flag is set;
  // the explanation's handler has its own branch that sets it.
  if (game->m_u8EventIndex == kLastSeriesEvent) {
    ScheduleScreen(kExplanationScreen);
    return;
  }
  // Coming back into a competition restarts the sequence at step 1 in place of requesting the play
  // flow.
  if (game->IsHeroTeamCompetition() && (game->m_u32GameFlags & kSeriesFlagQuitToSeries) != 0) {
    game->m_u8RestartRequested = 1;
    game->m_u8SequenceStep = 1;
  } else {
    game->RequestFlowState(kFlowPlay);
  }
  game->m_u32GameFlags |= kSeriesFlagHeroChosen;
}

// ---- explanation -------------------------------------------------------------------------------

std::int32_t CKZqMenuExplanation::Load(CKStream* stream, std::uint32_t mode) {
  if (CKMenu::Load(stream, mode) == 0) return 0;
  if (mode != kModeLevel) return 1;
  // The position in the record is the event number: EventVideo indexes this array with
  // m_u8EventIndex.
  for (CKVideo*& video : m_apVideos)
    if (!MenuReadTyped(stream, &video)) {
      PC_LOG(Warn, kMenuLog, "explanation record ends early at offset %d", stream->Tell());
      return 0;
    }
  return 1;
}

// Null without a game or when the event index is 9, the value the series screen stores on leaving;
// the callers test for it.
CKVideo* CKZqMenuExplanation::EventVideo() const {
  const CKZqGameManager* game = ZqGameOf(this);
  return game != nullptr && game->m_u8EventIndex < kSeriesEvents ? m_apVideos[game->m_u8EventIndex] : nullptr;
}

std::uint32_t CKZqMenuExplanation::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  CKZqGameManager* game = ZqGameOf(this);
  // Opening blanks the texts and arms m_u8FirstFrame. The real texts and the video follow in the
  // first mode 0 call, and mode 2 stops the video and hides the pairs.
  if (mode == 1) {
    for (CKMenuRefPair& pair : m_aPairs)
      if (pair.m_pSecond != nullptr && pair.m_pSecond->IsKindOf(CText2d::kTypeId)) static_cast<CText2d*>(pair.m_pSecond)->SetText("");
    m_u8FirstFrame = 1;
  } else if (mode == 0 && m_u8FirstFrame != 0 && game != nullptr) {
    const std::uint32_t e = game->m_u8EventIndex;
    CKBase* list = e < kSeriesEvents ? game->m_apEventTexts[e] : nullptr;
    const auto entry = [list](std::uint32_t index) -> CKLocText* {
      return list != nullptr && list->IsKindOf(CKLocTextAccessor::kTypeId) ? static_cast<CKLocTextAccessor*>(list)->GetText(index)
                                                                             : nullptr;
    };
    // The third text exists for event 8 outside a two-player series. Variants 0 to 2 select
    // entries 4 to 6, and a larger variant falls back to entry 4.
    const bool variant = e == kLastSeriesEvent && (game->m_u32GameFlags & kSeriesFlagTwoPlayerSeries) == 0;
    CKLocText* texts[3] = {entry(0), entry(1), variant ? entry(4 + (game->m_u8EventVariant < 3 ? game->m_u8EventVariant : 0)) : nullptr};
    // The texts stand over the flash layer, hidden until their screen shows them (and hidden
    // again as it leaves).
    for (std::uint32_t t = 0; t < 3; ++t) {
      CKBase* object = m_aPairs[t].m_pSecond;
      if (object == nullptr || !object->IsKindOf(CText2d::kTypeId)) continue;
      // A missing text is written as an empty string, so nothing from an earlier event stays
      // visible.
      if (texts[t] != nullptr)
        static_cast<CText2d*>(object)->SetLocText(texts[t]);
      else
        static_cast<CText2d*>(object)->SetText("");
      static_cast<CText2d*>(object)->Show();
    }
    if (CKVideo* video = EventVideo()) {
      video->Stop();
      video->Play(1, nullptr);
    }
    // Without this the block would run again on every later mode 0 call and keep restarting the
    // video.
    m_u8FirstFrame = 0;
  } else if (mode == 2) {
    if (CKVideo* video = EventVideo()) video->Stop();
    ShowDisplayPairs(false);
  }
  return GetScreenId();
}

void CKZqMenuExplanation::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  CKZqGameManager* game = ZqGameOf(this);
  if (index != 0 || !IsSeriesPress(state, kind) || game == nullptr) return;
  constexpr std::uint32_t kFlagExplainedAlone = 0x800000;
  constexpr std::uint8_t kStepExplanation = 2, kEventPauseScreen = 19;
  // Three ways on: event 8 explained alone ends as the character screen does, a sequence waiting
  // at step 2 moves to step 3 and plays, and otherwise screen 19 opens.
  if ((game->m_u32GameFlags & kFlagExplainedAlone) != 0 && game->m_u8EventIndex == kLastSeriesEvent) {
    if (game->IsHeroTeamCompetition() && (game->m_u32GameFlags & kSeriesFlagQuitToSeries) != 0) {
      game->m_u8RestartRequested = 1;
      game->m_u8SequenceStep = 1;
    } else {
      game->RequestFlowState(kFlowPlay);
    }
    game->m_u32GameFlags |= kSeriesFlagHeroChosen;
  } else if (game->m_u8SequenceStep == kStepExplanation) {
    game->m_u8SequenceStep = kStepExplanation + 1;
    game->RequestFlowState(kFlowPlay);
  } else {
    ScheduleScreen(kEventPauseScreen);
  }
}
