// What the game manager's update adds around the event sequence's step: the sports event checked
// before the sequence starts, and the way on while the explanation, record and event-end screens are
// missing (an event's own request for a record entry included).
#include "game/events/zendra_game.h"
#include "game/flow/zq_game_manager.h"
#include "menus/menu.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kGuardLog = "sequence";
constexpr std::uint8_t kStepStart = 1, kStepIntroScreen = 2, kStepRetryScreen = 12, kStepLast = 16;

}  // namespace

void CKZqGameManager::StepEventSequence() {
  const std::uint8_t before = m_u8SequenceStep;
  if (before == kStepStart && !CanStartEventSequence()) return;
  UpdateEventSequence();
  LeaveUnansweredEventSequence(before);
}

bool CKZqGameManager::CanStartEventSequence() {
  // An index out of range is the sequence's own case (it stays idle, logged).
  if (m_u8EventIndex >= kEventCount) return true;
  const CKBase* hook = m_apEventHooks[m_u8EventIndex];
  if (hook && hook->IsKindOf(CKHkZendraGame::kTypeId)) return true;
  PC_LOG(Warn, kGuardLog, "event %u: %s: the sequence does not start", static_cast<unsigned>(m_u8EventIndex),
         hook ? "the event hook is not a sports event" : "no event hook");
  m_u8SequenceStep = 0;
  return false;
}

void CKZqGameManager::LeaveUnansweredEventSequence(std::uint8_t stepBefore) {
  const auto answered = [this](std::uint8_t screen) {
    const CKBase* object = GetScreenObject(screen);
    return object && object->IsKindOf(CKMenu::kTypeId);
  };
  if ((m_u32GameFlags & kGameRetryPending) && !answered(kScreenRetry)) {
    // An event asked for its attempt's record entry; nothing would enter it and close the screen:
    // play resumes as the screen would resume it.
    PC_LOG(Info, kGuardLog, "no screen %u: no record entry, play goes on", static_cast<unsigned>(kScreenRetry));
    m_u32GameFlags &= ~(kGamePause4 | kGameRetryPending);
    if (GetFlowState() == kFlowPause) RequestFlowState(kFlowPlay);
  }
  if (m_u8SequenceStep == kStepIntroScreen && !answered(kScreenEventIntro)) {
    // Nothing would close the explanation screen: on as if it had closed.
    PC_LOG(Info, kGuardLog, "no screen %u: the event begins", static_cast<unsigned>(kScreenEventIntro));
    m_u8SequenceStep = kStepIntroScreen + 1;
    m_u32GameFlags &= ~kGamePause17;
    return;
  }
  if (m_u8SequenceStep == kStepRetryScreen && !answered(kScreenRetry)) {
    PC_LOG(Info, kGuardLog, "no screen %u: back to the front end", static_cast<unsigned>(kScreenRetry));
    m_u8SequenceStep = 0;
    ReturnToFrontEnd();
    return;
  }
  if (stepBefore != kStepLast || m_u8SequenceStep != 0) return;
  // The end shows on screen 20 (the end text) or 12 (the last event) once play pauses; with
  // neither, without its screen object, or with play going on (nothing pauses it to show the
  // screen), nothing would take the player on.
  const std::uint8_t screen = (m_u32GameFlags & kGamePause20) ? 20 : (m_u32GameFlags & kGamePause12) ? 12 : 0;
  if (screen != 0 && answered(screen) && GetFlowState() == kFlowPause) return;
  if (m_i32NumNextLevel != -1) return;  // the level data already asked for a level
  PC_LOG(Info, kGuardLog, "the sequence ended: back to the front end");
  ReturnToFrontEnd();
}

void CKZqGameManager::StartChosenEvent() {
  // The level's list for a chosen hero takes play to the chosen event; a level without one would
  // leave the player in an ended event: the event's sequence begins again from a restart at the
  // checkpoint, as it does in the competition team.
  if (m_u8EventIndex >= kEventCount || m_u8SequenceStep != 0) return;
  PC_LOG(Info, kGuardLog, "event %u: no list for the chosen hero: the event begins again",
         static_cast<unsigned>(m_u8EventIndex));
  m_u8SequenceStep = kStepStart;
  m_u8RestartRequested = 1;
}
