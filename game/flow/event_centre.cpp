// The sports event's HUD centre: announcement stages and the event clock.
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/game/loc_text.h"
#include "core/game/loc_text_accessor.h"
#include "core/io/stream.h"
#include "game/events/zendra_game.h"
#include "game/flow/zq_game_manager.h"
#include "menus/detail/menu_read.h"
#include "platform/os/log.h"
#include "ui2d/flash_elements.h"
#include "ui2d/text_2d.h"

namespace {

constexpr char16_t kNoText[] = u"No Text";
constexpr std::uint32_t kAttemptSuffixUnits = 7;  // "255/255"

}  // namespace

std::int32_t CKZqInGameZendraCenter::Load(CKStream* stream, std::uint32_t mode) {
  if (CKMenu::Load(stream, mode) == 0) return 0;
  // The 20 bytes are the three floats and two colours, tested before any of them is read; the
  // references after them are checked one by one. A failure leaves the fields read so far changed.
  if (stream->GetRemaining() >= 20 && stream->ReadValue(&m_fStageDelay) && stream->ReadValue(&m_fEndStageDelay) &&
      stream->ReadValue(&m_fWarningThreshold) && stream->ReadValue(&m_u32NormalColour) &&
      stream->ReadValue(&m_u32WarningColour) && MenuReadRef(stream, &m_pTextBank) && MenuReadRef(stream, &m_pSpeech) &&
      MenuReadRef(stream, &m_pStageSounds))
    return 1;
  PC_LOG(Warn, kMenuLog, "\"%s\": its fields end early at offset %d", GetName(), stream->Tell());
  return 0;
}

std::int32_t CKZqInGameZendraCenter::Reset(std::uint32_t mode) {
  if (mode == kModeLevel) {
    for (CKBase* part : {m_pTextBank, m_pSpeech, m_pStageSounds})
      if (CKObject* object = KindAs<CKObject>(part)) object->Reset(kModeLevel);
  }
  CKMenu::Reset(mode);
  return 1;
}

void CKZqInGameZendraCenter::SendElement(std::uint32_t index) {
  if (CKFlashMessageOut* element = KindAs<CKFlashMessageOut>(m_apFlash[index])) element->Send();
}

void CKZqInGameZendraCenter::TellTarget(std::uint16_t message) {
  IKCommonGameManager* owner = GetOwner();
  if (owner == nullptr || !owner->IsKindOf(CKZqGameManager::kTypeId)) return;
  if (CKBase* target = static_cast<CKZqGameManager*>(owner)->m_pHudTarget) target->HandleMessage(message, nullptr);
}

// Puts up the text, speech and sound of m_u8Stage, so callers set that first. `a` and `b` matter
// for kStageAttempt alone, where their low bytes become the "a/b" suffix.
void CKZqInGameZendraCenter::ShowStage(std::uint32_t a, std::uint32_t b) {
  if (CKFlashText* text = KindAs<CKFlashText>(m_apFlash[kElementStageText])) {
    // The stage's text, bounded so that stage 4's suffix still fits.
    const std::uint32_t room = m_u8Stage == kStageAttempt ? kTextUnits - kAttemptSuffixUnits : kTextUnits;
    const CKLocTextAccessor* bank = KindAs<CKLocTextAccessor>(m_pTextBank);
    const CKLocText* source = nullptr;
    // A bank with zero text capacity supplies its single text for every stage; a missing bank or
    // text ends in kNoText.
    if (bank != nullptr) source = bank->GetTextCapacity() != 0 ? bank->GetText(m_u8Stage) : bank->GetSingleText();
    if (source == nullptr || source->GetText() == nullptr) source = nullptr;
    if (source != nullptr) {
      source->CopyText(m_auText, room);
    } else {
      std::copy(std::begin(kNoText), std::end(kNoText), m_auText);
    }
    if (m_u8Stage == kStageAttempt) {
      char suffix[kAttemptSuffixUnits + 1];
      std::snprintf(suffix, sizeof suffix, "%d/%d", static_cast<int>(a & 0xFF), static_cast<int>(b & 0xFF));
      std::uint32_t end = 0;
      while (m_auText[end] != 0) ++end;
      // `end + 1` keeps one unit free for the terminator written below, so a suffix that does not
      // fit is cut.
      for (const char* c = suffix; *c != 0 && end + 1 < kTextUnits; ++c) m_auText[end++] = static_cast<char16_t>(*c);
      m_auText[end] = 0;
    }
    text->SetTextW(m_auText);
  }
  if (CKSekensLauncherCpnt* speech = KindAs<CKSekensLauncherCpnt>(m_pSpeech); speech && !speech->IsBusy(m_u8Stage))
    speech->Launch(m_u8Stage);
  if (CKSoundDictionaryID* sounds = KindAs<CKSoundDictionaryID>(m_pStageSounds)) {
    if (CKSound* sound = sounds->GetSound(m_u8Stage)) {
      sound->SetNonPositional(true);
      sound->Play(0.0f);
    }
  }
  // Holds the stage until kIncomingStageShown is seen: m_fStageTimer may still be at or below zero
  // from the stage before, and Advance would otherwise end this one at once.
  m_u8Waiting = 1;
  m_u32PanelFlags |= kSequenceRunning;
}

// Begins at stage 0; Advance then steps through 1 and 2. Unlike ShowSingleStage, this leaves a
// running clock alone.
void CKZqInGameZendraCenter::StartSequence() {
  Note("start sequence");
  SendElement(kElementStageShow);
  m_u8Stage = 0;
  ShowStage(0, 0);
}

// Expects a stage of 2 or more: Advance would follow a 0 or 1 with the next stage instead of
// ending the sequence.
void CKZqInGameZendraCenter::ShowSingleStage(std::uint8_t stage, std::uint32_t a, std::uint32_t b) {
  SendElement(kElementStageShow);
  m_u8Stage = stage;
  ShowStage(a, b);
  m_u32PanelFlags |= kSequenceRunning;
  HaltClock();
}

void CKZqInGameZendraCenter::ShowEndStage() {
  Note("end");
  ShowSingleStage(kStageEnd, 0, 0);
}

void CKZqInGameZendraCenter::ShowAttemptStage(std::uint32_t attempt, std::uint32_t attempts) {
  Note("attempt", static_cast<float>(attempt), static_cast<float>(attempts));
  ShowSingleStage(kStageAttempt, attempt, attempts);
}

void CKZqInGameZendraCenter::ShowText5() {
  Note("text 5");
  ShowSingleStage(5, 0, 0);
}

void CKZqInGameZendraCenter::ShowText6() {
  Note("text 6");
  ShowSingleStage(6, 0, 0);
}

void CKZqInGameZendraCenter::StartCountdown(float seconds) {
  Note("countdown", seconds);
  SendElement(kElementClockShow);
  // Both clocks share m_fClock and these flags, so starting one replaces the other. The frozen
  // flag is cleared too, or WriteClock would keep the old text.
  m_u32PanelFlags = (m_u32PanelFlags | kClockRunning) & ~(kClockCountsUp | kClockTextFrozen);
  m_fClock = seconds;
}

void CKZqInGameZendraCenter::StartChronometer() {
  Note("chronometer");
  SendElement(kElementClockShow);
  m_u32PanelFlags = (m_u32PanelFlags | kClockRunning | kClockCountsUp) & ~kClockTextFrozen;
  m_fClock = 0.0f;
}

float CKZqInGameZendraCenter::StopClock() {
  Note("stop clock");
  return HaltClock();
}

// Leaves m_fClock as it stands, so the caller gets the time at which the clock stopped; after a
// countdown has run out this can be slightly below zero.
float CKZqInGameZendraCenter::HaltClock() {
  m_u32PanelFlags &= ~kClockRunning;
  SendElement(kElementClockHide);
  return m_fClock;
}

void CKZqInGameZendraCenter::EndSequenceNow() {
  SendElement(kElementSequenceEnd);
  m_u32PanelFlags &= ~kSequenceRunning;
}

std::uint32_t CKZqInGameZendraCenter::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  // Mode 1 puts the panel back to idle, with m_u8Waiting set so that the zero timer does not count
  // as an elapsed stage. Mode 0 moves the stages and the clock on by one frame.
  if (mode == 1) {
    m_u32PanelFlags = 0;
    m_fStageTimer = 0.0f;
    m_u8Stage = 0;
    m_u8Waiting = 1;
  } else if (mode == 0) {
    Advance(FrameLength(GameFrame()));
  }
  return GetScreenId();
}

void CKZqInGameZendraCenter::WriteClock(const char* text, std::uint32_t colour) {
  CText2d* clockText = KindAs<CText2d>(m_aPairs[0].m_pSecond);
  if (clockText == nullptr || (m_u32PanelFlags & kClockTextFrozen) != 0) return;
  clockText->SetText(text);
  clockText->SetColour(colour);
}

void CKZqInGameZendraCenter::Advance(float dt) {
  if ((m_u32PanelFlags & kSequenceRunning) != 0) {
    // The timer is refilled on each update that finds this flag set, so the delay runs from the
    // last such update.
    if (m_au8Incoming[kIncomingStageShown] != 0) {
      m_u8Waiting = 0;
      m_fStageTimer = m_u8Stage == kStageEnd ? m_fEndStageDelay : m_fStageDelay;
    }
    if (m_fStageTimer > 0.0f) m_fStageTimer -= dt;
    bool ends = m_fStageTimer <= 0.0f && m_u8Waiting == 0;
    if (ends && m_u8Stage == kStageEnd) {
      // The end stage stays until the event's own end sequence is over.
      IKCommonGameManager* owner = GetOwner();
      CKBase* target = owner && owner->IsKindOf(CKZqGameManager::kTypeId)
                           ? static_cast<CKZqGameManager*>(owner)->m_pHudTarget
                           : nullptr;
      // When the target is no such event, the end stage closes on its timer alone.
      if (CKHkZendraGame* event = KindAs<CKHkZendraGame>(target)) ends = event->IsEndSequenceDone();
    }
    if (ends) {
      if (m_u8Stage < 2) {
        SendElement(kElementStageShow);
        ++m_u8Stage;
        ShowStage(0, 0);
        // kMsgGo goes out as stage 2 appears, not when it closes.
        if (m_u8Stage == 2) TellTarget(kMsgGo);
      } else {
        // Must come before the messages: a handler that starts a new stage sets kSequenceRunning,
        // which this would clear again. m_u8Stage survives the call and selects the message.
        EndSequenceNow();
        if (m_u8Stage == kStageAttempt) {
          TellTarget(kMsgAttemptShown);
        } else if (m_u8Stage == kStageEnd) {
          if (IKCommonGameManager* owner = GetOwner()) owner->HandleMessage(kMsgEndShown, nullptr);
        }
      }
    }
  }
  if ((m_u32PanelFlags & kClockRunning) == 0) return;
  char text[32];
  if ((m_u32PanelFlags & kClockCountsUp) != 0) {
    m_fClock += dt;
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(m_fClock));
    WriteClock(text, m_u32NormalColour);
    return;
  }
  // Zero is tested before the subtraction, so time-up comes one update after the clock runs out:
  // 0.01 less a step of 0.016 gives -0.006, shown as "0", and the next update halts the clock and
  // sends kMsgTimeUp.
  if (m_fClock <= 0.0f) {
    HaltClock();
    TellTarget(kMsgTimeUp);
  } else {
    m_fClock -= dt;
  }
  std::snprintf(text, sizeof text, "%d", static_cast<int>(m_fClock));
  // The colour follows the unrounded time while the text drops the fraction: with a threshold of
  // 10, a clock of 10.4 shows "10" in the normal colour.
  WriteClock(text, m_fClock <= m_fWarningThreshold ? m_u32WarningColour : m_u32NormalColour);
}
