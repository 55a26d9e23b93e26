/*
 * Loads and saves the hero's own part of a level record, answers messages, and brings run-time
 * state and shadows into a known condition when play starts, restarts, freezes or resumes. Load
 * and Save extend the base record and have to keep the same field order. OnStart goes through
 * OnRestart, which, like Unfreeze, clears the run-time state before it turns the shadows on;
 * Freeze turns them off. The registered mark in each shadow record decides whether the shadow
 * service is called for it. OnStatesReady allocates the combination log, which the hero owns.
 */
#include "game/hero/hk_zq_hero.h"

#include <algorithm>

#include "core/io/stream.h"
#include "game/hero/grp_hero.h"
#include "input_logic/srv_input.h"
#include "platform/os/log.h"
#include "render/hot_spot.h"
#include "render/shadow.h"

CKHkZqHero::CKHkZqHero() = default;

CKHkZqHero::~CKHkZqHero() {
  FreeMemory(m_comboLog);
  m_comboLog = nullptr;
}

void CKHkZqHero::ReleaseData() {
  CKHkHero::ReleaseData();
  m_heldEnemy = nullptr;
  m_throwTarget = nullptr;
  FreeMemory(m_comboLog);
  // Cleared so that the destructor, which frees the same pointer, does not free the block twice.
  m_comboLog = nullptr;
}

std::int32_t CKHkZqHero::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkHero::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  // Once a read fails, ok short-circuits every later one, so the stream is not read past the first
  // failure. The values up to and including the kind take 25*14 + 4*12 + 31*4 + 9*2 + 6 + 1 = 547
  // bytes.
  bool ok = true;
  for (CKHeroHitEntry& e : m_hitTable)
    ok = ok && stream->ReadValue(&e.m_fStun) && stream->ReadValue(&e.m_fKnockBackA) &&
         stream->ReadValue(&e.m_fKnockBackB) && stream->ReadValue(&e.m_u16Damage);
  for (CKHeroImpulse& i : m_attackImpulses)
    ok = ok && stream->ReadValue(&i.m_fSpeed) && stream->ReadValue(&i.m_fVerticalSpeed) &&
         stream->ReadValue(&i.m_fDeceleration);
  for (float& v : m_afTuningFloats) ok = ok && stream->ReadValue(&v);
  for (std::uint16_t& v : m_au16TuningAngles) ok = ok && stream->ReadValue(&v);
  ok = ok && stream->Read(m_au8TuningBytes2, kTuningBytes) == static_cast<std::int32_t>(kTuningBytes);
  std::uint8_t kind = 0;
  ok = ok && stream->ReadValue(&kind);
  // Tested before the range check, because a kind that was never read is still 0 and would pass as
  // valid.
  if (!ok) {
    PC_LOG(Error, "hero", "hero %u: record ends inside the game layer's values", m_teamIndex);
    return 0;
  }
  // Kinds 0 to 3 pass. A 4 is refused before m_kind is assigned, so the hero keeps its former
  // kind.
  if (kind > kMaxKind) {
    PC_LOG(Error, "hero", "hero %u: kind %u above %d", m_teamIndex, kind, kMaxKind);
    return 0;
  }
  m_kind = kind;
  for (CKObject*& ref : m_shadowNodes) ok = ok && stream->ReadObjectRef(&ref) >= 4;
  for (CKObject** ref : {&m_cursorFxData, &m_lineFxData, &m_chargeFxData, &m_hurtFxData})
    ok = ok && stream->ReadObjectRef(ref) >= 4;
  for (CKObject*& ref : m_blowFxData) ok = ok && stream->ReadObjectRef(&ref) >= 4;
  for (CKObject** ref : {&m_slamFxData, &m_catchFxData, &m_markerFxData}) ok = ok && stream->ReadObjectRef(ref) >= 4;
  if (!ok) {
    PC_LOG(Error, "hero", "hero %u: record ends inside the game layer's references", m_teamIndex);
    return 0;
  }
  return 1;
}

std::int32_t CKHkZqHero::Save(CKStream* stream, std::uint32_t mode) {
  if (CKHkHero::Save(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  bool ok = true;
  for (const CKHeroHitEntry& e : m_hitTable)
    ok = ok && stream->WriteValue(e.m_fStun) && stream->WriteValue(e.m_fKnockBackA) &&
         stream->WriteValue(e.m_fKnockBackB) && stream->WriteValue(e.m_u16Damage);
  for (const CKHeroImpulse& i : m_attackImpulses)
    ok = ok && stream->WriteValue(i.m_fSpeed) && stream->WriteValue(i.m_fVerticalSpeed) &&
         stream->WriteValue(i.m_fDeceleration);
  for (float v : m_afTuningFloats) ok = ok && stream->WriteValue(v);
  for (std::uint16_t v : m_au16TuningAngles) ok = ok && stream->WriteValue(v);
  ok = ok && stream->Write(m_au8TuningBytes2, kTuningBytes) == static_cast<std::int32_t>(kTuningBytes);
  // Stored as one byte, which holds any kind Load accepts.
  ok = ok && stream->WriteValue(static_cast<std::uint8_t>(m_kind));
  for (CKObject* ref : m_shadowNodes) ok = ok && stream->WriteObjectRef(ref) == 4;
  for (CKObject* ref : {m_cursorFxData, m_lineFxData, m_chargeFxData, m_hurtFxData})
    ok = ok && stream->WriteObjectRef(ref) == 4;
  for (CKObject* ref : m_blowFxData) ok = ok && stream->WriteObjectRef(ref) == 4;
  for (CKObject* ref : {m_slamFxData, m_catchFxData, m_markerFxData}) ok = ok && stream->WriteObjectRef(ref) == 4;
  return ok ? 1 : 0;
}

std::int32_t CKHkZqHero::Reset(std::uint32_t mode) {
  CKHkHero::Reset(mode);
  // In these three modes only the base part is reset; the shadow nodes and effect data stay as
  // they are.
  if (mode == kModeLevelSave || mode == kModeSaveProfile || mode == kModeSaveRecords) return 1;
  for (CKObject* node : m_shadowNodes)
    if (node) node->Reset(mode);
  for (CKObject* data : {m_cursorFxData, m_lineFxData, m_chargeFxData, m_hurtFxData, m_slamFxData, m_catchFxData,
                         m_markerFxData})
    if (data) data->Reset(mode);
  for (CKObject* data : m_blowFxData)
    if (data) data->Reset(mode);
  return 1;
}

std::int32_t CKHkZqHero::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  const std::int32_t answer = CKHkHero::BindCondition(request, flag);
  // Narrows the base answer to 0, 1 or 2: a 2 passes through, and any other non-zero value, such
  // as 3, becomes 1.
  return answer == 2 ? 2 : (answer != 0 ? 1 : 0);
}

std::int32_t CKHkZqHero::HandleMessage(std::uint16_t messageId, void* payload) {
  const std::int32_t base = CKHkHero::HandleMessage(messageId, payload);
  // 1 stands for a message not handled here; the cases below set 0 once they have filled the
  // payload.
  std::int32_t own = 1;
  switch (messageId) {
    case 0x403:
      if (payload == nullptr) return 2;
      *static_cast<std::uint8_t*>(payload) = 1;
      own = 0;
      break;
    case 0x404: {
      if (payload == nullptr) return 2;
      auto* words = static_cast<float*>(payload);
      // The position goes into the second to fourth floats, so the payload needs room for four;
      // the first is left untouched.
      words[1] = m_position.x;
      words[2] = m_position.y;
      words[3] = m_position.z;
      own = 0;
      break;
    }
    case CKHitRecord::kMessage:
      if (payload == nullptr) return 2;
      BuildHitRecord(static_cast<CKHitRecord*>(payload), 0);
      own = 0;
      break;
    default:
      break;
  }
  // The stronger answer wins: 3 before 2, and 1 only when both layers gave 1. A base answer of 1
  // with a message handled here gives 0.
  if (base == 3 || own == 3) return 3;
  if (base == 2 || own == 2) return 2;
  return base == 1 && own == 1 ? 1 : 0;
}

void CKHkZqHero::OnStart() {
  CKHkHero::OnStart();
  W(1) &= ~heroflag::kW1Attached;
  OnRestart();
}

void CKHkZqHero::OnRestart() {
  CKHkHero::OnRestart();
  // Clears the action and status flags, so it has to come before anything that sets new run-time
  // state.
  ResetRunTime();
  W(4) |= 1u << 2;
  SetShadowsActive(true);
  ChooseCamera();
}

void CKHkZqHero::Freeze() {
  CKHkHero::Freeze();
  SetShadowsActive(false);
}

void CKHkZqHero::Unfreeze() {
  CKHkHero::Unfreeze();
  ResetRunTime();
  W(4) |= 1u << 2;
  SetShadowsActive(true);
}

void CKHkZqHero::OnStatesReady() {
  // Releases an earlier log first, so a repeated call does not leak it.
  FreeMemory(m_comboLog);
  // The capacity has to match the allocation below: 5 entries of 8 bytes, 40 bytes in all.
  m_comboCapacity = 5;
  m_comboCount = 0;
  m_comboLog = static_cast<ComboEntry*>(AllocMemory(sizeof(ComboEntry) * static_cast<std::size_t>(m_comboCapacity)));
  // Marks the records as unregistered without calling the service, so the next
  // SetShadowsActive(true) considers each of them again.
  for (CKShadowCaster& record : m_shadowRecords) record.m_u8Registered = 0;
}

void CKHkZqHero::OnTeamRoleReset() {
  // A leader loses only one action bit and the leftover attack press; the aim, guard and call
  // values are cleared for followers alone.
  if (IsLeader()) {
    m_actionFlags &= ~(1u << 11);
    ForgetAttackPress();
    return;
  }
  m_actionFlags &= ~(1u << 1);
  m_statusFlags &= ~((1u << 1) | (1u << 2));
  m_guardValue = 0.0f;
  m_callValue = m_callValuePrev = 0.0f;
  m_aimValue = 0.0f;
  m_targetCountdown = 0;
}

bool CKHkZqHero::CanBeSteeredAsFollower() {
  if (IsDisabled()) return false;
  // While attached, the hero can be steered only if the object holding it exists and has class id
  // 64.
  if (IsAttached()) return m_attachedObject && m_attachedObject->GetClassId() == 64;
  return true;
}

void CKHkZqHero::ResetRunTime() {
  m_lastEnemyAnim = -1;
  m_throwTarget = m_aimTarget = nullptr;
  m_throwMode = 0;
  m_liftTime = m_pressTime = kNoTime;
  m_roleWait = 0.0f;
  m_slamHeight = 0.0f;
  m_powerStart = m_roleTime = m_rideStart = kNoTime;
  m_aimValue = m_callValue = m_callValuePrev = 0.0f;
  m_guardValue = kNoTime;
  m_roleStep = m_roleFlag = 0;
  m_roleTarget = nullptr;
  m_rolePoint = CKVector3{0.0f, 0.0f, 0.0f};
  const std::uint8_t volume = m_kind == 2 ? 2 : 6;
  // Null when the hero has too few volumes: kind 0 wants index 6, so it needs at least seven.
  m_attackVolume = m_volumes && volume < CountVolumes() ? m_volumes[volume] : nullptr;
  // Only the count is cleared; the log's memory and capacity are kept for reuse.
  m_comboCount = 0;
  m_lastAttackType = 0;
  m_comboLevel = -1;
  m_comboHits = 0;
  m_rideTimer = 0.0f;
  m_powerInput = m_twisterInput = nullptr;
  // Index 0 takes blocks 58 and 60, index 1 takes 59 and 61. An index of 2 would land on 60, which
  // belongs to index 0, so other heroes keep null inputs.
  if (m_teamIndex <= 1)
    if (CKSrvInput* input = CKSrvInput::Get()) {
      m_powerInput = input->GetBlock(58u + m_teamIndex);
      m_twisterInput = input->GetBlock(60u + m_teamIndex);
    }
  m_cursorTarget = m_cursorFx = m_markerFx = nullptr;
  std::fill(std::begin(m_cursor), std::end(m_cursor), 0.0f);
  m_actionFlags = 0;
  m_statusFlags = 0;
}

namespace {

// The hot spot of the hero's i-th shadow, when it has a node.
CSGHotSpot* ZqShadowHotSpot(const CKHkZqHero& hero, std::uint32_t i) {
  CKGrpHero* team = hero.GetTeam();
  // 255 means no hot spot, and a hero without a team is treated the same way.
  const std::uint8_t index = team ? team->GetShadowHotSpot(hero.GetTeamIndex(), static_cast<std::uint8_t>(i)) : 255;
  CSGHotSpot* spot = index == 255 ? nullptr : hero.GetHotSpot(index);
  return spot && spot->m_pNode ? spot : nullptr;
}

}  // namespace

void CKHkZqHero::SetShadowsActive(bool on) {
  CKSrvShadow* service = CKSrvShadow::Get();
  if (service == nullptr) return;
  for (std::uint32_t i = 0; i < kShadowNodes; ++i) {
    CKShadowCaster& record = m_shadowRecords[i];
    CKObject* node = m_shadowNodes[i];
    // The type is checked before the cast; an empty slot and a node of another type both give
    // null.
    CKShadowCpnt* component = node && node->IsKindOf(CKShadowCpnt::kTypeId) ? static_cast<CKShadowCpnt*>(node) : nullptr;
    if (!on) {
      if (record.m_u8Registered) service->UnregisterCaster(&record, component);
      continue;
    }
    // Makes repeated activation harmless, as when a restart follows without a freeze in between.
    if (record.m_u8Registered) continue;
    CSGHotSpot* spot = ZqShadowHotSpot(*this, i);
    if (spot == nullptr || m_pNode == nullptr || !m_pNode->IsKindOf(CSGLeaf::kTypeId)) continue;
    if (component == nullptr) {
      // An empty slot is skipped silently; only a node of the wrong type is worth a warning.
      if (node) PC_LOG(Warn, "hero", "hero %u: shadow node %u is no shadow component; no shadow", m_teamIndex, i);
      continue;
    }
    // Cast from the hot spot: the service finds the ground below it.
    record.m_u8Flags = kShadowQueryGround;
    spot->GetWorldPosition(&record.m_vPosition);
    service->RegisterCaster(component, static_cast<CSGLeaf*>(m_pNode), &record, 0, nullptr, 0);
  }
}

void CKHkZqHero::UpdateShadowPositions() {
  // Has to run first, because the loop copies the normal, height and off bit from m_shadowData.
  UpdateShadow();
  for (std::uint32_t i = 0; i < kShadowNodes; ++i) {
    CKShadowCaster& record = m_shadowRecords[i];
    CSGHotSpot* spot = ZqShadowHotSpot(*this, i);
    // Without a hot spot or a world position, the record keeps its previous values.
    if (spot == nullptr || !spot->GetWorldPosition(&record.m_vPosition)) continue;
    record.m_vNormal = m_shadowData.m_vNormal;
    record.m_fHeight = m_shadowData.m_fHeight;
    // Replaces only the off bit. The record's other bits, such as the ground query set at
    // registration, survive, and the hero's other shadow flags are not copied.
    record.m_u8Flags = static_cast<std::uint8_t>((record.m_u8Flags & ~kShadowOff) | (m_shadowData.m_u8Flags & kShadowOff));
  }
}

