/*
 * Counts the masked heroes in one zone each running frame, joins the count with their leading into
 * one yes or no, and fires event lists from it. Update compares the result with the stored
 * condition bit, so the true and false lists fire on a change while the action list fires as long
 * as the result holds. Messages, toggles and play starts switch the running bit that gates Update.
 * The started byte holds a claim back by one update, and a restart, a resume or the action message
 * clears it.
 */
#include "game/mechanisms/hero_activator.h"

#include "core/game/loc_text_accessor.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/common_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "input_logic/detector.h"
#include "platform/os/log.h"

namespace {
constexpr const char* kHeroActivatorLog = "mechanisms";
meca::LogNumberCount g_ActivatorLogCount;
}  // namespace

std::int32_t CKHkHeroActivator::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  bool ok = stream->ReadValue(&m_vPosition.x) && stream->ReadValue(&m_vPosition.y) &&
            stream->ReadValue(&m_vPosition.z) && stream->ReadObjectRef(&m_pZone) >= 4 &&
            m_ActionList.Load(stream, mode) == 1 && m_TrueList.Load(stream, mode) == 1 &&
            m_FalseList.Load(stream, mode) == 1 && stream->ReadObjectRef(&m_pHintText) >= 4 &&
            stream->ReadValue(&m_u8Threshold) && stream->ReadValue(&m_u8HeroCondition) &&
            stream->ReadValue(&m_u8CountTest) && stream->ReadValue(&m_u32HeroMask);
  // A record that ends early still takes a number, since the read result is tested afterwards.
  m_LogNumber.Take(g_ActivatorLogCount);
  if (ok) return 1;
  PC_LOG(Error, kHeroActivatorLog, "hero activator: record ends early at %d", stream->Tell());
  return 0;
}

std::int32_t CKHkHeroActivator::AfterLoad(std::uint32_t mode) {
  const std::int32_t result = CKHkMeca::AfterLoad(mode);
  if (m_ActionList.AfterLoad(mode) != 1 || m_TrueList.AfterLoad(mode) != 1 || m_FalseList.AfterLoad(mode) != 1)
    return 0;
  return result;
}

void CKHkHeroActivator::ReleaseData() {
  Clear();
  m_ActionList.Clear();
  m_TrueList.Clear();
  m_FalseList.Clear();
}

void CKHkHeroActivator::OnPlayStart(std::uint32_t flag) {
  if (flag == 0 || (m_u32Flags & kRunOnRestart)) m_u32Flags |= kRunning;
}

void CKHkHeroActivator::OnRestart() {
  // The bit drops without firing the false list. Heroes still in the zone then count as a change,
  // and the true list fires again.
  m_u32Flags &= ~kConditionHolds;
  m_u8Started = 0;
}

void CKHkHeroActivator::Toggle(bool on) {
  // Without the option for its direction a toggle stops the activator, even a toggle to on.
  const bool run = on ? (m_u32Flags & kRunOnToggleOn) != 0 : (m_u32Flags & kRunOnToggleOff) != 0;
  m_u32Flags = run ? (m_u32Flags | kRunning) : (m_u32Flags & ~kRunning);
}

bool CKHkHeroActivator::CountHolds(std::uint8_t test, std::uint32_t count, std::uint8_t threshold) {
  switch (test) {
    case kAtLeast:
      return count >= threshold;
    case kExactly:
      return count == threshold;
    case kAtMost:
      return count <= threshold;
    default:
      return false;
  }
}

std::int32_t CKHkHeroActivator::HandleMessage(std::uint16_t messageId, void* payload) {
  switch (messageId) {
    case kMsgAction:
      // Stopping comes before firing, so an event in the list that starts this activator again is
      // not undone.
      if (m_u32Flags & kStopAfterAction) m_u32Flags &= ~kRunning;
      m_ActionList.Fire(this);
      m_u8Started = 0;
      return 0;
    case kMsgRun:
      m_u32Flags = (m_u32Flags & ~kConditionHolds) | kRunning;
      return 0;
    case kMsgStop:
      m_u32Flags &= ~kRunning;
      return 0;
    case kMsgHint: {
      auto* query = static_cast<IKCommonGameManager::ClaimPromptQuery*>(payload);
      if (query == nullptr) return 0;
      CKLocText* text = nullptr;
      if (m_pHintText != nullptr) {
        // A list answers entry 0 or 1 by the query's second word; a shorter list its single text.
        text = m_pHintText->GetTextCount() > 0 ? m_pHintText->GetEntryOrSingle(query->m_i32Slot != 0 ? 1 : 0)
                                               : m_pHintText->GetSingleText();
        if (text == nullptr && m_pHintText->GetTextCount() > 0) text = m_pHintText->GetText(0);
      }
      query->m_pText = text;
      query->m_i32Text = text != nullptr ? 1 : 0;
      return 0;
    }
    default:
      return 1;
  }
}

void CKHkHeroActivator::Update(CKClock* frame) {
  (void)frame;
  if (!IsRunning()) return;
  CKGrpHero* team = ZoneHeroTeam();
  std::uint32_t count = 0;
  bool someLeader = false, currentLeader = false;
  CKHkHero* claimHero = nullptr;
  if (team != nullptr) {
    CKHkHero* current = team->GetCurrentHero();
    const std::uint8_t heroes = team->GetHeroCount();
    // The limit of 32 keeps the shift inside the width of the mask.
    for (std::uint8_t i = 0; i < heroes && i < 32; ++i) {
      if (!(m_u32HeroMask & (1u << i))) continue;
      CKHkHero* hero = team->GetHero(i);
      const CKVector3* at = hero ? hero->GetPosition() : nullptr;
      if (at == nullptr || !IsInZoneShape(m_pZone, *at)) continue;
      ++count;
      if (!hero->IsLeader()) continue;
      someLeader = true;
      // The first leading hero found is the fallback, and the current hero replaces him if he
      // leads in the zone too.
      if (claimHero == nullptr || hero == current) claimHero = hero;
      if (hero == current) currentLeader = true;
    }
  }
  // Without a team the count is 0, which can still hold: 0 is at most 1, and with kNoLeader the
  // result is true.
  bool result = CountHolds(m_u8CountTest, count, m_u8Threshold);
  switch (m_u8HeroCondition) {
    case kSomeLeader:
      result = result && someLeader;
      break;
    case kNoLeader:
      result = result && !someLeader;
      break;
    case kAlways:
      break;
    case kCurrentLeader:
      result = result && currentLeader;
      break;
    default:
      result = false;
      break;
  }
  // The lists fire before the bit changes, so Holds still gives the old answer to their events.
  if (result != Holds()) {
    PC_LOG(Debug, kHeroActivatorLog, "hero activator %u: %s", m_LogNumber.Get(), result ? "true" : "false");
    (result ? m_TrueList : m_FalseList).Fire(this);
    m_u32Flags = result ? (m_u32Flags | kConditionHolds) : (m_u32Flags & ~kConditionHolds);
  }
  if (Holds()) {
    if (!(m_u32Flags & kClaimHero)) {
      if (m_u32Flags & kStopAfterAction) m_u32Flags &= ~kRunning;
      m_ActionList.Fire(this);
    } else {
      // Claim mode leaves the action list and the stop option to kMsgAction.
      if (m_u8Started == 1) {
        CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
        if (claimHero != nullptr && object != nullptr && object->IsKindOf(IKCommonGameManager::kTypeId)) {
          static_cast<IKCommonGameManager*>(object)->ClaimHero(this, 0, claimHero->GetLeaderPlayerSlot());
          ++m_u32Claims;
        }
        return;
      }
    }
  }
  m_u8Started = 1;
}
