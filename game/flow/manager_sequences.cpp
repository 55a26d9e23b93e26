// The game manager's event sequence: a sports event presented (screen, tint, scene, targets),
// handed to its hook, and then, after a lost stage, ended with its text or, after a won one, played
// again against another competitor, up to three stages. One step a frame in flow states 6 and 7 (docs/game-flow.md).

#include <string>

#include "camera/cinematic/cinematic_scene.h"
#include "core/game/loc_text.h"
#include "core/game/loc_text_accessor.h"
#include "core/objects/game_loop.h"
#include "game/flow/event_sequence.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "input_logic/input.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/input_actions.h"
#include "platform/os/log.h"
#include "render/screen_fx.h"

namespace {

constexpr const char* kSequenceLog = "sequence";
// The manager's bank: the text shown with the targets (18 + attempt) and the text of a lost stage
// (21 + attempt).
constexpr std::uint32_t kTargetLeadEntry = 18;
constexpr std::uint32_t kLostStageEntry = 21;
// The event's bank: the target text of an attempt (4 + attempt).
constexpr std::uint32_t kEventTargetEntry = 4;
constexpr std::uint8_t kLastEvent = 8;

}  // namespace

void CKZqGameManager::UpdateEventSequence() {
  const std::uint8_t event = m_u8EventIndex;
  if (m_u8SequenceStep != 0 && event >= kEventCount) {
    PC_LOG(Warn, kSequenceLog, "event %u out of range: the sequence stays idle", static_cast<unsigned>(event));
    m_u8SequenceStep = 0;
    return;
  }
  const bool competition = (m_u32GameFlags & kGameCompetition) != 0;
  const std::uint8_t phase = m_u8SequencePhase < kAttempts ? m_u8SequencePhase : kAttempts - 1;
  switch (m_u8SequenceStep) {
    case 1:
      if (m_u32GameFlags & kGamePause12) return;
      m_u8SavedZendraMode = m_u8ZendraMode;
      m_u32GameFlags |= kGamePause17;
      RequestScreen(kScreenEventIntro);
      m_u8SequenceStep = 2;
      return;
    case 3:
      m_u8SequencePhase = 0;
      m_u8SequenceStep = 4;
      StartSequenceTint();
      return;
    case 4:
      if (!IsPlaySettled()) return;
      ReleaseSequenceTint();
      m_u8SequenceStep = StartEventScene(event) ? 5 : 7;
      return;
    case 6:
      m_u8SequenceStep = competition ? 8 : 7;
      return;
    case 7:
      if (!competition) m_u8ZendraMode = 0;
      if (event == kLastEvent) {
        m_u8SequencePhase = 2;
        m_u8SavedTwoPlayers = (!competition && IsCompetitionTeam()) ? 0 : m_u8TwoPlayers;
        m_u8TwoPlayers = 0;
      } else {
        const float* points = &m_af32Targets[event * kAttempts + phase];
        ShowSequenceText(event_sequence::BuildTargetText(SequenceText(-1, kTargetLeadEntry + phase),
                                                         SequenceText(event, kEventTargetEntry + phase), points[0],
                                                         points[kEventCount * kAttempts]));
      }
      m_u8SequenceStep = 8;
      return;
    case 8:
      // Cleared first: an event that cannot play its stage reports the loss from inside 0x955.
      m_u8EventFailed = 0;
      m_u8SequenceStep = 9;
      SendEventStart(event, competition ? nullptr : &m_af32Targets[event * kAttempts + phase]);
      return;
    case 10:
      if (competition) {
        m_u8SequenceStep = 11;
      } else if (!IsEventPanelBusy()) {
        m_u8SequenceStep = m_u8EventFailed ? 15 : 11;
      }
      return;
    case 11:
      m_u32GameFlags = (m_u32GameFlags | kGamePause4) & ~kGameRetryPending;
      RequestScreen(kScreenRetry);
      m_u8SequenceStep = 12;
      return;
    case 13:
      if (!competition) m_u8SequenceStep = 14;
      return;
    case 14:
      if ((!competition && event == kLastEvent) || m_u8SequencePhase >= 2) {
        FireExtraList(2);
        if (CKZqPlayer* player = GetCurrentPlayer()) player->m_u16SeriesBits2 |= static_cast<std::uint16_t>(1u << event);
        m_u8SequenceStep = 16;
        return;
      }
      if (m_u8SequencePhase == 0) {
        const std::uint8_t current = IsCompetitionTeam() ? m_u8HeroPlayer2 : 1;
        m_au8CompetitorPicks[0] = event_sequence::PickOfCompetitor(current);
        m_au8CompetitorPicks[1] = event_sequence::DrawSecondPick(m_au8CompetitorPicks[0]);
        m_u8HeroPlayer2 = event_sequence::kCompetitors[m_au8CompetitorPicks[1]];
        m_u8SequencePhase = 1;
      } else {
        const std::uint8_t pick = event_sequence::DrawThirdPick(m_au8CompetitorPicks[0], m_au8CompetitorPicks[1]);
        m_u8HeroPlayer2 = event_sequence::kCompetitors[pick];
        m_u8SequencePhase = 2;
      }
      {
        const bool team = IsCompetitionTeam();
        SetTeamCompetitors(team ? m_u8HeroPlayer1 : 0, team ? m_u8HeroPlayer2 : 1,
                           (!competition && team) ? 0 : m_u8TwoPlayers);
      }
      m_u8SequenceStep = 7;
      m_u8RestartRequested = 1;
      return;
    case 15:
      // A lost stage: its text, then the series screen (20) to choose again, or at the last event
      // the character screen (12).
      PC_LOG(Info, kSequenceLog, "event %u: stage %u lost", static_cast<unsigned>(event), static_cast<unsigned>(phase));
      if (!competition && event == kLastEvent) {
        m_u32GameFlags |= kGamePause12;
      } else {
        ShowSequenceText(SequenceText(-1, kLostStageEntry + phase));
        m_u32GameFlags |= kGamePause20;
      }
      m_u8SequenceStep = 16;
      return;
    case 16:
      if (!competition && event != kLastEvent) {
        m_u8RestoreTwoPlayers = 1;
        m_u8ZendraMode = m_u8SavedZendraMode;
      }
      m_u8SequenceStep = 0;
      return;
    default:
      // 0 idle; 2, 5, 9 and 12 wait for a screen, the scene, the event or the retry screen.
      return;
  }
}

void CKZqGameManager::OnScreenLeft(std::uint8_t screen) {
  if (screen == kScreenEventIntro && m_u8SequenceStep == 2) {
    m_u8SequenceStep = 3;
  } else if (screen == kScreenRetry && m_u8SequenceStep == 12 && (m_u32GameFlags & kGameCompetition) == 0 &&
             GetScreen() == GetNoScreenId()) {
    // The record details closed (not left for the name entry or the record tables, which come
    // back to them): the attempt's result has been read.
    m_u8SequenceStep = 13;
  }
}

void CKZqGameManager::RequestRetryScreen() {
  m_u32GameFlags |= kGamePause4 | kGameRetryPending;
  RequestScreen(kScreenRetry);
}

bool CKZqGameManager::IsSequenceSkipPressed() {
  for (std::uint32_t action = 10; action <= 18; ++action)
    if (IsFlashActionSet(action)) return true;
  return false;
}

bool CKZqGameManager::IsPlaySettled() { return m_u8RestartRequested == 0 && !IsLoopStartPending(); }

std::u16string CKZqGameManager::SequenceText(std::int32_t event, std::uint32_t entry) {
  // A negative event names the manager's own bank, read with the level.
  if (event >= 0 && static_cast<std::uint32_t>(event) >= kEventCount) return {};
  CKBase* bank = event < 0 ? m_pLevelObject : m_apEventTexts[event];
  if (!bank || !bank->IsKindOf(CKLocTextAccessor::kTypeId)) return {};
  const CKLocText* text = static_cast<CKLocTextAccessor*>(bank)->GetText(entry);
  const char16_t* units = text ? text->GetText() : nullptr;
  return units ? std::u16string(units) : std::u16string();
}

void CKZqGameManager::ShowSequenceText(const std::u16string& text) {
  // A text the level's banks do not hold shows no box.
  if (text.find_first_not_of(u" \n") == std::u16string::npos) return;
  char box[kMessageBoxUnits];
  CopyBoxText(text.c_str(), box);
  ShowMessageBox(box, 1, 0);
}

void CKZqGameManager::StartHeldTint(CKBase* fx, CKBase* data) {
  if (!fx || !fx->IsKindOf(CColorizedScreenFx::kTypeId)) return;
  auto* effect = static_cast<CColorizedScreenFx*>(fx);
  if (data && data->IsKindOf(CColorizedScreenData::kTypeId)) effect->StartFromData(static_cast<CColorizedScreenData*>(data));
  effect->m_u32RenderFlags |= CColorizedScreenFx::kHold;
}

void CKZqGameManager::ReleaseTint(CKBase* fx) {
  if (fx && fx->IsKindOf(CColorizedScreenFx::kTypeId))
    static_cast<CColorizedScreenFx*>(fx)->m_u32RenderFlags &= ~CColorizedScreenFx::kHold;
}

void CKZqGameManager::StartSequenceTint() { StartHeldTint(m_pSequenceTintFx, m_pSequenceTint); }

void CKZqGameManager::ReleaseSequenceTint() { ReleaseTint(m_pSequenceTintFx); }

bool CKZqGameManager::StartEventScene(std::uint32_t event) {
  CKBase* scene = event < kEventCount ? m_apEventScenes[event] : nullptr;
  if (!scene || !scene->IsKindOf(CKCinematicScene::kTypeId)) return false;
  static_cast<CKCinematicScene*>(scene)->Start();
  return true;
}

bool CKZqGameManager::SendEventStart(std::uint32_t event, float* targets) {
  CKBase* hook = event < kEventCount ? m_apEventHooks[event] : nullptr;
  if (!hook || !hook->IsKindOf(CKObject::kTypeId)) return false;
  OpenEventPanels();
  static_cast<CKObject*>(hook)->HandleMessage(kMessageEventStart, targets);
  return true;
}

void CKZqGameManager::SetTeamCompetitors(std::uint8_t leader, std::uint8_t partner, std::uint8_t twoPlayers) {
  PC_LOG(Info, kSequenceLog, "competitors %u and %u (two players %u)", static_cast<unsigned>(leader),
         static_cast<unsigned>(partner), static_cast<unsigned>(twoPlayers));
  CKBase* team = m_apGroups[1];
  if (team && team->IsKindOf(CKGrpZqHero::kTypeId))
    static_cast<CKGrpZqHero*>(team)->SetCompetitors(leader, partner, twoPlayers != 0);
}

bool CKZqGameManager::IsLoopStartPending() {
  const CKGameLoop* loop = g_pYellowPages ? g_pYellowPages->m_pGameLoop : nullptr;
  return loop && loop->m_bResetPending;
}

bool CKZqGameManager::IsEventPanelBusy() {
  const CKZqInGameZendraCenter* panel = EventCenterPanel();
  return panel && (panel->m_u32PanelFlags & 1u) != 0;
}

bool CKZqGameManager::IsFlashActionSet(std::uint32_t action) {
  CKInputMap* map = FlashMap();
  return map && map->GetActionState(action) == kActionActive;
}
