#pragma once
// A sports event for tests and an event HUD centre that answers it.
// TestEvent: the sample's event (stride 5; the test sets the items each player scores, m_afScored),
// noting each protocol message it acts on in m_Log and answering IsEndSequenceDone as the test says.
// TestEventCentre: the real centre panel (its operations noted) in the manager's panel record,
// entry 5, answering on its own timing in place of the clip's events. After the start
// sequence it sends the target 0x952 once its stages have run (kStageTime each, go on the third);
// 0x953 when a countdown runs out; 0x954 after an attempt stage; after the end stage, once the
// target's IsEndSequenceDone answers true, it hides (panel flag bit 0 cleared) and sends 0x26CE to
// the game manager. Step(dt) runs its clock.
#include <cstdint>
#include <string>
#include <vector>

#include "game/events/sample_event.h"
#include "game/flow/zq_game_manager.h"

namespace playcore_test {

class TestEvent : public CKHkZendraGameSample {
  K_CLASS(TestEvent, CKHkZendraGameSample, kFamilyHook, 2011)
 public:
  TestEvent() {
    m_aPlaces[0] = {{1.0f, 0.0f, 5.0f}, {0.0f, 0.0f, 1.0f}};
    m_aPlaces[1] = {{-1.0f, 0.0f, 5.0f}, {0.0f, 0.0f, 1.0f}};
  }
  bool IsEndSequenceDone() override { return m_bEndDone; }
  using CKHkZendraGame::PlayerTotal;

  bool m_bEndDone = true;
  std::vector<std::string> m_Log;

 protected:
  void PrepareStage(float* target) override {
    m_Log.push_back(target ? "prepare " + std::to_string(static_cast<int>(*target)) : "prepare none");
    CKHkZendraGameSample::PrepareStage(target);
  }
  void StartPlay() override {
    m_Log.push_back("go");
    CKHkZendraGameSample::StartPlay();
  }
  void OnTimeUp() override {
    m_Log.push_back("time up");
    CKHkZendraGameSample::OnTimeUp();
  }
  void StartNextAttempt() override { m_Log.push_back("next attempt"); }
  std::int32_t OnHeroTakenBack(CKHkHero*) override {
    m_Log.push_back("taken back");
    return 0;
  }
};

class TestEventCentre : public CKZqInGameZendraCenter {
 public:
  static constexpr float kStageTime = 0.5f;
  explicit TestEventCentre(CKZqGameManager* manager) : m_pManager(manager) { m_bVisible = true; }
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 3011; }
  void DeletingDestructor(std::uint32_t) override {}

  void Note(const char* operation, float a, float, float) override {
    const std::string name = operation;
    m_Notes.push_back(name);
    if (name == "start sequence") {
      m_fStart = 0.0f;
    } else if (name == "countdown") {
      m_fCountdown = a;
    } else if (name == "attempt") {
      m_fAttempt = 0.0f;
    } else if (name == "end") {
      m_fCountdown = m_fStart = m_fAttempt = -1.0f;
      m_fEnd = 0.0f;
      m_u32PanelFlags |= 1u;
    }
  }

  void Step(float dt) {
    if (m_fStart >= 0.0f && (m_fStart += dt) >= 2.0f * kStageTime) {
      m_fStart = -1.0f;
      m_u32PanelFlags &= ~1u;  // stage 2 ends
      Tell(CKHkZendraGame::kMsgGo);
    }
    if (m_fCountdown >= 0.0f && (m_fCountdown -= dt) <= 0.0f) {
      m_fCountdown = -1.0f;
      Tell(CKHkZendraGame::kMsgTimeUp);
    }
    if (m_fAttempt >= 0.0f && (m_fAttempt += dt) >= kStageTime) {
      m_fAttempt = -1.0f;
      m_u32PanelFlags &= ~1u;
      Tell(CKHkZendraGame::kMsgNextAttempt);
    }
    if (m_fEnd >= 0.0f && (m_fEnd += dt) >= kStageTime) {
      const CKBase* target = m_pManager->m_pHudTarget;
      if (target && target->IsKindOf(CKHkZendraGame::kTypeId) &&
          !const_cast<CKHkZendraGame*>(static_cast<const CKHkZendraGame*>(target))->IsEndSequenceDone())
        return;
      m_fEnd = -1.0f;
      m_u32PanelFlags &= ~1u;
      m_pManager->HandleMessage(0x26CE, nullptr);
    }
  }

  std::vector<std::string> m_Notes;

 private:
  void Tell(std::uint16_t message) {
    if (CKBase* target = m_pManager->m_pHudTarget) target->HandleMessage(message, nullptr);
  }
  CKZqGameManager* m_pManager;
  float m_fStart = -1.0f, m_fCountdown = -1.0f, m_fAttempt = -1.0f, m_fEnd = -1.0f;
};

// For runs that start an event themselves (message 0x26CC) to watch the event, not the
// explanation before it: once the sequence waits at the explanation (step 2), the screen is
// answered before it shows (its request withdrawn, the sequence on at step 3, the pause reason
// cleared), as its "Continue" would. The event then begins on the frame it began before the play
// levels carried the screen. The from-title scripts press "Continue" as a person does.
inline void AnswerExplanationAtOnce(CKZqGameManager* game) {
  if (game->m_u8SequenceStep != 2) return;
  game->RequestScreen(game->GetNoScreenId());
  game->m_u8SequenceStep = 3;
  game->m_u32GameFlags &= ~CKZqGameManager::kGamePause17;
}

}  // namespace playcore_test
