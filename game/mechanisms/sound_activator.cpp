#include "game/mechanisms/sound_activator.h"

#include <algorithm>

#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/zq_enemy.h"
#include "game/flow/sound_activator_panel.h"
#include "game/flow/zq_game_manager.h"
#include "platform/os/log.h"

namespace {
constexpr const char* kActivatorMecaLog = "events";
constexpr std::uint32_t kDefaultActivatorPanel = 3;
}  // namespace

std::int32_t CKHkZqSoundActivator::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  std::uint8_t count = 0;
  bool ok = stream->ReadValue(&count);
  m_Sequences.clear();
  for (std::uint8_t s = 0; ok && s < count; ++s) {
    std::uint8_t notes = 0;
    ok = stream->ReadValue(&notes) && notes <= kMaxNotes && notes <= stream->GetRemaining();
    if (!ok) break;
    std::vector<std::uint8_t> sequence(notes);
    for (std::uint8_t& note : sequence) ok = ok && stream->ReadValue(&note);
    m_Sequences.push_back(std::move(sequence));
  }
  ok = ok && stream->ReadValue(&m_u8Setback);
  if (ok) return 1;
  PC_LOG(Error, kActivatorMecaLog, "sound activator: record ends early or holds too many notes at %d", stream->Tell());
  m_Sequences.clear();
  return 0;
}

std::int32_t CKHkZqSoundActivator::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->WriteValue(static_cast<std::uint8_t>(m_Sequences.size()));
  for (const std::vector<std::uint8_t>& sequence : m_Sequences) {
    stream->WriteValue(static_cast<std::uint8_t>(sequence.size()));
    for (std::uint8_t note : sequence) stream->WriteValue(note);
  }
  stream->WriteValue(m_u8Setback);
  return 1;
}

CKZqInGameSoundActivator* CKHkZqSoundActivator::Panel() const {
  CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (object == nullptr || !object->IsKindOf(CKZqGameManager::kTypeId)) return nullptr;
  auto* manager = static_cast<CKZqGameManager*>(object);
  if (m_u8Player < CKZqGameManager::kPlayers) return manager->ActivatorPanel(m_u8Player);
  return KindAs<CKZqInGameSoundActivator>(manager->m_apHudPanels[kDefaultActivatorPanel]);
}

std::uint8_t CKHkZqSoundActivator::GetLength() const {
  return m_u8Selected < m_Sequences.size() ? static_cast<std::uint8_t>(m_Sequences[m_u8Selected].size()) : 0;
}

std::uint8_t CKHkZqSoundActivator::GetNoteGroup(std::uint32_t step) const {
  if (step >= GetLength()) return kNoGroup;
  const std::uint8_t note = m_Sequences[m_u8Selected][step];
  return note == 0 ? kNoGroup : static_cast<std::uint8_t>((note - 1) / 4);
}

namespace {

// The level's enemy group (the game manager's first group), or null.
CKGrpZqEnemy* ActivatorEnemyGroup() {
  CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (object == nullptr || !object->IsKindOf(CKZqGameManager::kTypeId)) return nullptr;
  CKBase* group = static_cast<CKZqGameManager*>(object)->m_apGroups[0];
  return group && group->IsKindOf(CKGrpZqEnemy::kTypeId) ? static_cast<CKGrpZqEnemy*>(group) : nullptr;
}

}  // namespace

void CKHkZqSoundActivator::Start(IKZqSoundActivatorOwner* owner, CKObject* hero) {
  m_pOwner = owner;
  m_pHero = hero;
  m_u8Progress = 0;
  m_u32ActivatorFlags = (m_u32ActivatorFlags | kFlagActive) & ~kFlagBusy;
  // The enemy group tells the activator of its player slot of the hits in a rhythm-colour zone.
  if (CKGrpZqEnemy* group = ActivatorEnemyGroup(); group && m_u8Player < 2) group->SetSoundActivator(m_u8Player, this);
  if (CKZqInGameSoundActivator* panel = Panel()) {
    // The panel opens with the first activator that shows on it.
    if (!panel->IsVisible() && panel->IsClipReady()) {
      panel->Update(1, 0);
      panel->Show();
    }
    std::uint8_t symbols[kMaxNotes] = {};
    const std::uint8_t length = GetLength();
    for (std::uint8_t i = 0; i < length; ++i) symbols[i] = GetNoteGroup(i);
    panel->SetSequence(symbols, length);
    panel->ShowSequence();
  }
}

void CKHkZqSoundActivator::HidePrompt() {
  if (CKZqInGameSoundActivator* panel = Panel()) panel->HideSequence();
}

bool CKHkZqSoundActivator::IsPromptActive() {
  CKZqInGameSoundActivator* panel = Panel();
  // Only a clip that tells the panel of its prompt opens and closes it.
  if (panel != nullptr && panel->IsClipReady() &&
      panel->m_apIncoming[CKZqInGameSoundActivator::kIncomingPromptOpened] != nullptr)
    return panel->IsPromptActive();
  return (m_u32ActivatorFlags & kFlagActive) != 0;
}

void CKHkZqSoundActivator::OnNoteStruck(CKObject* hero, CKHkZqEnemy* enemy) {
  if (!(m_u32ActivatorFlags & kFlagActive) || hero != m_pHero || enemy == nullptr) return;
  HearNote(enemy->m_u32ColourIndex);
}

void CKHkZqSoundActivator::OnNoteHit(std::uint32_t colour, bool kindFlag, const CKVector3& position,
                                     CKObject* striker) {
  (void)kindFlag;
  (void)position;
  if (!(m_u32ActivatorFlags & kFlagActive) || striker == nullptr || striker != m_pHero) return;
  HearNote(colour);
}

void CKHkZqSoundActivator::HearNote(std::uint32_t group) {
  const std::uint8_t needed = GetNoteGroup(m_u8Progress);
  if (needed == kNoGroup) return;
  CKZqInGameSoundActivator* panel = Panel();
  PC_LOG(Debug, kActivatorMecaLog, "sound activator %u: note group %u struck, %u needed at step %u", m_u8Player,
         group, needed, m_u8Progress);
  if (group == needed) {
    ++m_u8Progress;
    if (panel) panel->SetSequenceStep(m_u8Progress);
    if (m_pOwner) m_pOwner->OnCorrectNote(this);
    if (m_u8Progress < GetLength()) return;
    Stop();
    if (m_pOwner) m_pOwner->OnSequenceComplete(this);
    return;
  }
  m_u8Progress = m_u8Progress > m_u8Setback ? static_cast<std::uint8_t>(m_u8Progress - m_u8Setback) : 0;
  if (panel) panel->SetSequenceStep(m_u8Progress);
  if (m_pOwner) m_pOwner->OnWrongNote(this);
}

void CKHkZqSoundActivator::Stop() {
  m_u32ActivatorFlags &= ~kFlagActive;
  CKGrpZqEnemy* group = ActivatorEnemyGroup();
  if (group == nullptr) return;
  for (std::uint32_t slot = 0; slot < 2; ++slot)
    if (group->m_apActivators[slot] == this) group->SetSoundActivator(slot, nullptr);
}
