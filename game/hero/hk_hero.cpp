/*
 * Loads, saves, sets up and updates one hero of a team. A level record names the team first,
 * because the team supplies the array sizes and the state tables; AfterLoad then builds the blend
 * drivers and the role, action, animation and movement machines. Restart and unfreeze both rebuild
 * the run-time fields through ResetRuntimeState. Each Update prepares the frame's flags, handles
 * contacts, runs role, claim, action and movement, then pose and animation, and clears the
 * one-frame flags last. Many messages just set flags or targets that a later Update acts on.
 */
#include "game/hero/hk_hero.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/runtime/clock.h"
#include "fx/fx_service.h"
#include "fx/water.h"
#include "game/flow/common_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_env.h"
#include "game/mechanisms/marker_beacon.h"
#include "input_logic/bind_request.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/hot_spot.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"
#include "game/hero/team_switch_messages.h"

using namespace heroflag;

namespace {

bool HeroFail(const CKHkHero* hero, const char* field) {
  PC_LOG(Error, "hero", "hero %u: %s", hero->m_teamIndex, field);
  return false;
}

bool ReadVector(CKStream* stream, CKVector3* v) {
  return stream->ReadValue(&v->x) && stream->ReadValue(&v->y) && stream->ReadValue(&v->z);
}

bool WriteVector(CKStream* stream, const CKVector3& v) {
  return stream->WriteValue(v.x) && stream->WriteValue(v.y) && stream->WriteValue(v.z);
}

// Reads a count byte that must be the team's for the hero's kind, then as many references.
bool ReadRefArray(CKStream* stream, CKHkHero* hero, std::uint8_t expected, CKObject*** array, const char* name,
                  bool alwaysAllocate = false) {
  std::uint8_t n = 0;
  if (!stream->ReadValue(&n)) return HeroFail(hero, name);
  // The stored count is a check, not a size to follow. Other code indexes these arrays by the
  // team's counts, so a smaller array would let it run past the end.
  if (n != expected) {
    PC_LOG(Error, "hero", "hero %u: %s count %u is not its team's %u", hero->m_teamIndex, name, n, expected);
    return false;
  }
  // With a count of 0 the caller's pointer stays as it was, which is null after FreeArrays;
  // alwaysAllocate gives an array of one null entry instead.
  if (n == 0 && !alwaysAllocate) return true;
  *array = static_cast<CKObject**>(AllocMemory(sizeof(CKObject*) * std::max<std::size_t>(n, 1)));
  if (*array == nullptr) return HeroFail(hero, "out of memory");
  std::fill_n(*array, std::max<std::size_t>(n, 1), nullptr);
  for (std::uint8_t i = 0; i < n; ++i)
    if (stream->ReadObjectRef(&(*array)[i]) < 4) return HeroFail(hero, name);
  return true;
}

bool WriteRefArray(CKStream* stream, CKObject* const* array, std::uint8_t n) {
  if (!stream->WriteValue(n)) return false;
  // A missing array still writes its full count as null references, so the record keeps the layout
  // the loader expects.
  for (std::uint8_t i = 0; i < n; ++i)
    if (stream->WriteObjectRef(array ? array[i] : nullptr) < 4) return false;
  return true;
}

// Reads two four-byte values as one 8-byte block.
bool ReadPair(CKStream* stream, float* first) {
  // Relies on the two floats being neighbours in m_afTuningValues; SaveRecord writes the same 8
  // bytes in one go.
  return stream->Read(first, 8) == 8;
}

}  // namespace

CKHkHero::CKHkHero() {
  m_ground.Reset();
  m_previousGround.Reset();
  m_shadowGround.Reset();
  m_groundProbe.m_Filter.m_u32Include = 1;
  m_groundProbe.m_Filter.m_u32Exclude = 8;
  m_pfMover.m_u32Flags = 1031;
  m_pfMover.m_fRadius = 0.2f;
  m_pfMover.m_fStepTolerance = 0.2f;
  m_pfMover.m_fClimbLimit = 1.0f;
}

CKHkHero::~CKHkHero() { FreeArrays(); }

// Pointers and the layer count are cleared once freed, so Load, ReleaseData and the destructor can
// each call this in turn without a double release. The blend drivers were built by placement new,
// so their destructors are run by hand, and m_u8LayerCount must still hold the old count while
// that happens.
void CKHkHero::FreeArrays() {
  for (CKObject*** array : {&m_hotSpots, &m_effectNodes, &m_volumes, &m_resetObjects, &m_extraRefs, &m_blenderRefs}) {
    FreeMemory(*array);
    *array = nullptr;
  }
  FreeMemory(m_speedBands);
  FreeMemory(m_jumps);
  FreeMemory(m_volumeRadii);
  FreeMemory(m_controlBlock);
  m_speedBands = nullptr;
  m_jumps = nullptr;
  m_volumeRadii = nullptr;
  m_controlBlock = nullptr;
  if (m_animLayers) {
    for (std::uint8_t i = 0; i < m_u8LayerCount; ++i) m_animLayers[i].~CKBlendDriver();
    FreeMemory(m_animLayers);
    m_animLayers = nullptr;
  }
  m_u8LayerCount = 0;
  m_roleMachine.Release();
  m_actionMachine.Release();
  m_animMachine.Release();
  m_movement.Release();
}

void CKHkHero::ReleaseData() { FreeArrays(); }

// ---------------------------------------------------------------- counts

std::uint8_t CKHkHero::CountHotSpots() const { return m_team ? m_team->GetHotSpotCount(m_teamIndex) : 0; }
std::uint8_t CKHkHero::CountEffectNodes() const { return m_team ? m_team->GetEffectNodeCount(m_teamIndex) : 0; }
std::uint8_t CKHkHero::CountVolumes() const { return m_team ? m_team->GetVolumeCount(m_teamIndex) : 0; }
std::uint8_t CKHkHero::CountResetObjects() const { return m_team ? m_team->GetResetObjectCount(m_teamIndex) : 0; }
std::uint8_t CKHkHero::CountExtraRefs() const { return m_team ? m_team->GetFifthArrayCount(m_teamIndex) : 0; }
std::uint8_t CKHkHero::CountSpeedBands() const { return m_team ? m_team->GetSpeedBandCount(m_teamIndex) : 0; }
std::uint8_t CKHkHero::CountJumps() const { return m_team ? m_team->GetJumpCount(m_teamIndex) : 0; }

// The tuning enum starts at 1 and the array at 0, hence the minus one. The bits are copied, not
// converted, because the slot holds a mask inside a float array and a numeric conversion would
// change it.
std::uint32_t CKHkHero::TuningWordValue(TuningValue value) const {
  std::uint32_t word = 0;
  std::memcpy(&word, &m_afTuningValues[static_cast<std::uint8_t>(value) - 1], sizeof(word));
  return word;
}

CKHkHero* CKHkHero::GetLeaderHero() const { return m_team ? m_team->GetHero(m_leaderIndex) : nullptr; }

CSGHotSpot* CKHkHero::GetHotSpot(std::uint8_t index) const {
  if (m_hotSpots == nullptr || index >= CountHotSpots()) return nullptr;
  CKObject* object = m_hotSpots[index];
  return object && object->IsKindOf(CSGHotSpot::kTypeId) ? static_cast<CSGHotSpot*>(object) : nullptr;
}

CKBlendDriver* CKHkHero::GetLayer(std::uint8_t index) const {
  return m_animLayers && index < m_u8LayerCount ? &m_animLayers[index] : nullptr;
}

// ---------------------------------------------------------------- record

std::int32_t CKHkHero::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  // A second load replaces the first: the old arrays must go before the new record overwrites
  // their pointers and the layer count.
  FreeArrays();
  return LoadRecord(stream) ? 1 : 0;
}

// Reads the fields in exactly the order SaveRecord writes them, so a field added to one needs the
// same place in the other. A failure returns at once and leaves the hero partly filled; the arrays
// read so far stay with it until FreeArrays.
bool CKHkHero::LoadRecord(CKStream* stream) {
  CKBase* team = nullptr;
  if (stream->ReadObjectRef(&team, CKGrpHero::kTypeId) < 4) return HeroFail(this, "record ends before its team");
  if (team == nullptr) return HeroFail(this, "team reference is not a hero team");
  m_team = static_cast<CKGrpHero*>(team);
  std::uint8_t teamMode = 0;
  if (!stream->ReadValue(&teamMode) || !stream->ReadValue(&m_teamIndex) || !stream->ReadValue(&m_leaderIndex) ||
      !stream->ReadValue(&m_playerSlot))
    return HeroFail(this, "record ends inside its team fields");
  if (!m_team->TakeHeroMode(teamMode)) return HeroFail(this, "team mode differs from the one an earlier hero set");
  const std::uint8_t heroes = m_team->GetHeroCount();
  // Checked before the arrays are read, since the team is asked for each array size with
  // m_teamIndex.
  if (m_teamIndex >= heroes) return HeroFail(this, "team index at or above the hero count");
  if (m_leaderIndex >= heroes) return HeroFail(this, "leader index at or above the hero count");

  std::uint8_t waits = 0;
  if (!ReadVector(stream, &m_startRecord.m_vPosition) || !ReadVector(stream, &m_startRecord.m_vDirection) ||
      !stream->ReadValue(&m_startRecord.m_u8LeaderIndex) || !stream->ReadValue(&m_startRecord.m_u8PlayerSlot) ||
      !stream->ReadValue(&waits) || !stream->ReadValue(&m_startRecord.m_u8StartsDisabled))
    return HeroFail(this, "record ends inside its start record");
  // The record stores one byte while the field is wider; going through a local leaves the upper
  // bits zero.
  m_startRecord.m_u32WaitsAtPoint = waits;

  if (!ReadRefArray(stream, this, CountHotSpots(), &m_hotSpots, "hot spots") ||
      !ReadRefArray(stream, this, CountEffectNodes(), &m_effectNodes, "effect nodes") ||
      !ReadRefArray(stream, this, CountVolumes(), &m_volumes, "collision volumes") ||
      !ReadRefArray(stream, this, CountResetObjects(), &m_resetObjects, "reset objects") ||
      !ReadRefArray(stream, this, CountExtraRefs(), &m_extraRefs, "fifth reference array"))
    return false;
  if (stream->ReadObjectRef(&m_shadowNode) < 4) return HeroFail(this, "record ends before its shadow node");
  const std::uint8_t layers = m_team->GetLayerCount(m_teamIndex);
  if (!ReadRefArray(stream, this, layers, &m_blenderRefs, "animation layers", true)) return false;
  m_u8LayerCount = layers;
  for (CKObject** ref : {&m_animTable, &m_soundBank, &m_wakeFxData, &m_splashFxData, &m_extraRef})
    if (stream->ReadObjectRef(ref) < 4) return HeroFail(this, "record ends inside its references");
  if (stream->Read(m_au8TuningBytes, 24) != 24) return HeroFail(this, "record ends inside tuning bytes 1-24");

  const std::uint8_t bands = CountSpeedBands();
  const std::uint8_t jumps = CountJumps();
  const std::uint8_t volumes = CountVolumes();
  // At least one element is requested, so a count of 0 still asks for real memory and a null
  // pointer can be treated as a failed allocation.
  m_speedBands = static_cast<CKHeroSpeedBand*>(AllocMemory(sizeof(CKHeroSpeedBand) * std::max<std::size_t>(bands, 1)));
  m_jumps = static_cast<CKHeroJump*>(AllocMemory(sizeof(CKHeroJump) * std::max<std::size_t>(jumps, 1)));
  m_volumeRadii = static_cast<float*>(AllocMemory(sizeof(float) * std::max<std::size_t>(volumes, 1)));
  if (!m_speedBands || !m_jumps || !m_volumeRadii) return HeroFail(this, "out of memory");
  for (std::uint8_t i = 0; i < bands; ++i) {
    CKHeroSpeedBand& b = m_speedBands[i];
    // Fields that are not in the record, such as m_u8Enabled and m_u8Locked, get a defined value
    // here; ResetRuntimeState sets them for play.
    b = CKHeroSpeedBand{};
    bool ok = true;
    for (float& v : b.m_afTargetSpeeds) ok = ok && stream->ReadValue(&v);
    for (float& v : b.m_afAnimationSpeeds) ok = ok && stream->ReadValue(&v);
    ok = ok && stream->ReadValue(&b.m_fBandSpeed) && stream->ReadValue(&b.m_au16TurnRates[0]) &&
         stream->ReadValue(&b.m_au16TurnRates[1]) && stream->ReadValue(&b.m_u8Threshold) &&
         stream->ReadValue(&b.m_u8EnabledByDefault) && stream->Read(b.m_au8LeanEnables, 3) == 3;
    if (!ok) return HeroFail(this, "record ends inside its speed bands");
  }
  for (std::uint8_t i = 0; i < jumps; ++i) {
    m_jumps[i] = CKHeroJump{};
    if (!stream->ReadValue(&m_jumps[i].m_fVerticalSpeed) || !stream->ReadValue(&m_jumps[i].m_u8DefaultFlag))
      return HeroFail(this, "record ends inside its jumps");
  }
  for (std::uint8_t i = 0; i < volumes; ++i)
    if (!stream->ReadValue(&m_volumeRadii[i])) return HeroFail(this, "record ends inside its volume radii");
  for (CKVector3& v : m_avTuningVectors)
    if (!ReadVector(stream, &v)) return HeroFail(this, "record ends inside its tuning vectors");
  // The 82 values come in runs: 0 and 1 singly, 2 and 3 as a pair, 4 to 20 singly, 21 and 22 as a
  // pair, 23 to 80 singly, and index 81 as a whole word. A change to a run has to be made in
  // SaveRecord too.
  bool ok = stream->ReadValue(&m_afTuningValues[0]) && stream->ReadValue(&m_afTuningValues[1]) &&
            ReadPair(stream, &m_afTuningValues[2]);
  for (std::uint32_t i = 4; ok && i < 21; ++i) ok = stream->ReadValue(&m_afTuningValues[i]);
  ok = ok && ReadPair(stream, &m_afTuningValues[21]);
  for (std::uint32_t i = 23; ok && i < 81; ++i) ok = stream->ReadValue(&m_afTuningValues[i]);
  std::uint32_t classMask = 0;
  ok = ok && stream->ReadValue(&classMask);
  if (!ok) return HeroFail(this, "record ends inside its tuning values");
  // The mask goes in bit by bit, because assigning it to a float would convert it as a number;
  // TuningWordValue takes it out the same way.
  std::memcpy(&m_afTuningValues[81], &classMask, sizeof(classMask));
  for (std::uint16_t& w : m_au16TuningWords)
    if (!stream->ReadValue(&w)) return HeroFail(this, "record ends inside its tuning words");
  if (stream->Read(m_au8TuningBytes + 24, 15) != 15) return HeroFail(this, "record ends inside tuning bytes 25-39");
  if (m_pathFinder.Load(stream, kModeLevel) != 1) return HeroFail(this, "path finder record unreadable");
  return true;
}

std::int32_t CKHkHero::Save(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Save(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  return SaveRecord(stream) ? 1 : 0;
}

// Writes the present m_leaderIndex and m_playerSlot beside the start record, which keeps its own
// copies of both. Array counts come from the team, so the arrays must have been loaded for that
// same team. After one failed write, the short-circuited ok skips the rest.
bool CKHkHero::SaveRecord(CKStream* stream) {
  if (m_team == nullptr) return HeroFail(this, "no team to save with");
  bool ok = stream->WriteObjectRef(m_team) == 4 && stream->WriteValue(m_team->GetMode()) &&
            stream->WriteValue(m_teamIndex) && stream->WriteValue(m_leaderIndex) && stream->WriteValue(m_playerSlot) &&
            WriteVector(stream, m_startRecord.m_vPosition) && WriteVector(stream, m_startRecord.m_vDirection) &&
            stream->WriteValue(m_startRecord.m_u8LeaderIndex) && stream->WriteValue(m_startRecord.m_u8PlayerSlot) &&
            stream->WriteValue(static_cast<std::uint8_t>(m_startRecord.m_u32WaitsAtPoint)) &&
            stream->WriteValue(m_startRecord.m_u8StartsDisabled) &&
            WriteRefArray(stream, m_hotSpots, CountHotSpots()) &&
            WriteRefArray(stream, m_effectNodes, CountEffectNodes()) &&
            WriteRefArray(stream, m_volumes, CountVolumes()) &&
            WriteRefArray(stream, m_resetObjects, CountResetObjects()) &&
            WriteRefArray(stream, m_extraRefs, CountExtraRefs()) && stream->WriteObjectRef(m_shadowNode) == 4 &&
            WriteRefArray(stream, m_blenderRefs, m_team->GetLayerCount(m_teamIndex));
  for (CKObject* ref : {m_animTable, m_soundBank, m_wakeFxData, m_splashFxData, m_extraRef})
    ok = ok && stream->WriteObjectRef(ref) == 4;
  ok = ok && stream->Write(m_au8TuningBytes, 24) == 24;
  for (std::uint8_t i = 0; ok && i < CountSpeedBands(); ++i) {
    const CKHeroSpeedBand& b = m_speedBands[i];
    for (float v : b.m_afTargetSpeeds) ok = ok && stream->WriteValue(v);
    for (float v : b.m_afAnimationSpeeds) ok = ok && stream->WriteValue(v);
    ok = ok && stream->WriteValue(b.m_fBandSpeed) && stream->WriteValue(b.m_au16TurnRates[0]) &&
         stream->WriteValue(b.m_au16TurnRates[1]) && stream->WriteValue(b.m_u8Threshold) &&
         stream->WriteValue(b.m_u8EnabledByDefault) && stream->Write(b.m_au8LeanEnables, 3) == 3;
  }
  for (std::uint8_t i = 0; ok && i < CountJumps(); ++i)
    ok = stream->WriteValue(m_jumps[i].m_fVerticalSpeed) && stream->WriteValue(m_jumps[i].m_u8DefaultFlag);
  for (std::uint8_t i = 0; ok && i < CountVolumes(); ++i) ok = stream->WriteValue(m_volumeRadii[i]);
  for (const CKVector3& v : m_avTuningVectors) ok = ok && WriteVector(stream, v);
  ok = ok && stream->WriteValue(m_afTuningValues[0]) && stream->WriteValue(m_afTuningValues[1]) &&
       stream->Write(&m_afTuningValues[2], 8) == 8;
  for (std::uint32_t i = 4; ok && i < 21; ++i) ok = stream->WriteValue(m_afTuningValues[i]);
  ok = ok && stream->Write(&m_afTuningValues[21], 8) == 8;
  for (std::uint32_t i = 23; ok && i < 81; ++i) ok = stream->WriteValue(m_afTuningValues[i]);
  ok = ok && stream->WriteValue(TuningWordValue(TuningValue::PathClassMask));
  for (std::uint16_t w : m_au16TuningWords) ok = ok && stream->WriteValue(w);
  ok = ok && stream->Write(m_au8TuningBytes + 24, 15) == 15;
  return ok && m_pathFinder.Save(stream, kModeLevel) == 1;
}

// ---------------------------------------------------------------- set-up

std::int32_t CKHkHero::AfterLoad(std::uint32_t mode) {
  if (CKLifeObject::AfterLoad(mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  m_pathFinder.AfterLoad(mode);
  return SetUp() ? 1 : 0;
}

bool CKHkHero::SetUp() {
  if (m_team == nullptr) return HeroFail(this, "no team to set up with");
  const std::uint8_t blockSize = m_team->GetControlBlockSize();
  // Released first, so a repeated set-up does not leak the block. The new one is zeroed, so the
  // hero starts with no control held.
  FreeMemory(m_controlBlock);
  m_controlBlock = static_cast<std::uint8_t*>(AllocMemory(std::max<std::size_t>(blockSize, 1)));
  if (m_controlBlock == nullptr) return HeroFail(this, "out of memory");
  std::memset(m_controlBlock, 0, std::max<std::size_t>(blockSize, 1));
  m_shadowData.m_u8Registered = 0;
  m_wakeFx = nullptr;

  // One blend driver per layer, bound to its blender.
  if (m_animLayers == nullptr && m_u8LayerCount > 0) {
    // The drivers are made once and kept on a repeated set-up, until FreeArrays destroys them. A
    // layer whose reference is not a blender gets no Init, which is why the loops over the layers
    // test m_pBlender first.
    m_animLayers = static_cast<CKBlendDriver*>(AllocMemory(sizeof(CKBlendDriver) * m_u8LayerCount));
    if (m_animLayers == nullptr) return HeroFail(this, "out of memory");
    for (std::uint8_t i = 0; i < m_u8LayerCount; ++i) {
      new (&m_animLayers[i]) CKBlendDriver();
      CKObject* ref = m_blenderRefs ? m_blenderRefs[i] : nullptr;
      if (ref && ref->IsKindOf(CKBlenderController::kTypeId))
        m_animLayers[i].Init(static_cast<CKBlenderController*>(ref));
    }
  }
  // Full weight along the node's controller chain, as far as the layers go.
  if (m_pNode && m_pNode->IsKindOf(CAnimatedNode::kTypeId)) {
    CKAnmController* controller = static_cast<CAnimatedNode*>(m_pNode)->GetController();
    // Walks down side 0, one controller per layer, and stops at the first one that is not a
    // blender. From the second step on, a blender on side 1 gets full weight as well.
    for (std::uint8_t i = 0; i < m_u8LayerCount && controller; ++i) {
      if (!controller->IsKindOf(CKBlenderController::kTypeId)) break;
      auto* blender = static_cast<CKBlenderController*>(controller);
      blender->SetWeightB(1.0f);
      CKAnmController* second = blender->GetSide(1);
      if (i > 0 && second && second->IsKindOf(CKBlenderController::kTypeId))
        static_cast<CKBlenderController*>(second)->SetWeightB(1.0f);
      controller = blender->GetSide(0);
    }
  }

  // The chain stops at the first table that can't be built, and AfterLoad then fails for the whole
  // hero. The animation machine is the one that orders its states by Priority::AnimationByte, so
  // its table can't be treated like the other three.
  const bool built =
      m_roleMachine.Build(m_team->GetRoleStateTable(), m_team->GetRoleStateCount(),
                          CKHeroStateMachine::Priority::LowByte, "role") &&
      m_actionMachine.Build(m_team->GetActionStateTable(), m_team->GetActionStateCount(),
                            CKHeroStateMachine::Priority::LowByte, "action") &&
      m_animMachine.Build(m_team->GetAnimationStateTable(), m_team->GetAnimationStateCount(),
                          CKHeroStateMachine::Priority::AnimationByte, "animation") &&
      m_movement.Build(m_team->GetMovementStateTable(), m_team->GetMovementStateCount(),
                       CKHeroStateMachine::Priority::LowByte, "movement");
  if (!built) return HeroFail(this, "state tables unusable");
  OnStatesReady();
  return true;
}

// ---------------------------------------------------------------- life cycle

CKClock* CKHkHero::GameClock() const {
  CKGameClock* clock = GetGameClock();
  return clock ? clock->GetClock() : nullptr;
}

std::int32_t CKHkHero::Reset(std::uint32_t mode) {
  CKHook::Reset(mode);
  // The save modes stop after the base class's part, so saving neither registers the hero again
  // nor resets the objects it refers to.
  if (mode == kModeLevelSave || mode == kModeSaveProfile || mode == kModeSaveRecords) return 1;
  RegisterObjectForSave(this);
  for (std::uint8_t i = 0; m_hotSpots && i < CountHotSpots(); ++i)
    if (m_hotSpots[i]) m_hotSpots[i]->Reset(mode);
  for (std::uint8_t i = 0; m_resetObjects && i < CountResetObjects(); ++i)
    if (m_resetObjects[i]) m_resetObjects[i]->Reset(mode);
  for (CKObject* object : {m_animTable, m_soundBank, m_shadowNode, m_wakeFxData, m_splashFxData})
    if (object) object->Reset(mode);
  return 1;
}

void CKHkHero::OnStart() {
  // Remembers the controller the node starts with; OnRestart puts it back if another one has
  // replaced it meanwhile.
  m_savedController = nullptr;
  if (m_pNode && m_pNode->IsKindOf(CAnimatedNode::kTypeId))
    m_savedController = static_cast<CAnimatedNode*>(m_pNode)->GetController();
}

// The order matters. The states are left while the old fields still hold their values, the node's
// own controller returns before an animation is cut in, and the role is reset after
// ResetRuntimeState has chosen the leader index. The pose and the world matrix follow last, from
// the new position.
void CKHkHero::OnRestart() {
  CKClock* clock = GameClock();
  if (m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId)) {
    auto* leaf = static_cast<CSGLeaf*>(m_pNode);
    leaf->SetFlags(leaf->GetFlags() & ~(1u << 2));
  }
  SetShadowRegistered(true);
  LeaveAllStates(clock);
  if (m_pNode && m_pNode->IsKindOf(CAnimatedNode::kTypeId) && m_savedController) {
    auto* node = static_cast<CAnimatedNode*>(m_pNode);
    if (node->GetController() != m_savedController)
      node->SetController(static_cast<CKAnmController*>(m_savedController));
  }
  CutInFirstAnimation();
  StopSecondaryLayers();
  ResetRuntimeState(true);
  ResetTeamRole(true, 0);
  UpdateNodePose(clock);
  if (m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId)) static_cast<CSGMovable*>(m_pNode)->UpdateWorldMatrix();
  // Set at the end because ResetRuntimeState zeroes the flag words; the first Update to run
  // through clears it again.
  m_u32W[0] |= kW0CutAnimations;
}

void CKHkHero::StopSecondaryLayers() {
  // Layer 0 is the main layer and keeps playing, and so does the talk layer. Without a team, 255
  // matches no layer, so all the secondary ones stop.
  const std::uint8_t talk = m_team ? m_team->GetTalkLayer(m_teamIndex) : 255;
  for (std::uint8_t i = 1; i < m_u8LayerCount; ++i)
    if (i != talk && m_animLayers[i].m_pBlender) m_animLayers[i].SetBoth(nullptr, nullptr, 0.0f, 0.0f, 0.0f);
}

void CKHkHero::ReleaseWakeEffect() {
  if (m_wakeFx && m_wakeFx->IsKindOf(CKWaterWaveNodeFx::kTypeId)) {
    // The wave stops at its next update.
    auto* wave = static_cast<CKWaterWaveNodeFx*>(m_wakeFx);
    wave->StopEmitting(this);
    wave->Release(this);
  } else if (m_wakeFx && m_wakeFx->IsKindOf(CKNodeFx::kTypeId)) {
    static_cast<CKNodeFx*>(m_wakeFx)->StopAndRelease(this);
  }
  m_wakeFx = nullptr;
}

bool CKHkHero::MainLayerHasAnimation() const {
  if (m_u8LayerCount == 0 || m_animLayers[0].m_pBlender == nullptr) return false;
  const CKAnmKeyFrameController* side = m_animLayers[0].GetSideController(m_animLayers[0].m_i32TargetSide);
  return side && side->GetAnimation();
}

// Puts entry (0, 0) of the animation table on the main layer with no blend time, so the layer has
// an animation before a state picks one. Does nothing without a main blender, a dictionary or that
// entry.
void CKHkHero::CutInFirstAnimation() {
  if (m_u8LayerCount == 0 || m_animLayers[0].m_pBlender == nullptr || m_animTable == nullptr ||
      !m_animTable->IsKindOf(CAnimationDictionary::kTypeId))
    return;
  if (GfxAnimation* first = static_cast<CAnimationDictionary*>(m_animTable)->GetAnimation(0, 0))
    m_animLayers[0].BlendTo(first, CKBlendDriver::kModeNone, 0.0f, 0.0f);
}

// Passing false keeps position, facing, leader and player slot, and resets the other run-time
// fields, flag words included.
void CKHkHero::Unfreeze() {
  CKHook::Unfreeze();
  ResetRuntimeState(false);
}

void CKHkHero::Freeze() {
  CKHook::Freeze();
  // The attached object hears of the freeze before the states are left and the controls cleared.
  if (IsAttached() && m_attachedObject) m_attachedObject->HandleMessage(0x940, this);
  LeaveAllStates(GameClock());
  m_actionCode = 0;
  ClearControls(false);
  m_nodeOffset = CKVector3{0.0f, 0.0f, 0.0f};
  m_leanAngle = m_bankAngle = 0.0f;
  if (!MainLayerHasAnimation()) CutInFirstAnimation();
  StopSecondaryLayers();
  ReleaseWakeEffect();
  // The gauge goes with a running hang timer, so both end together; without a timer the manager is
  // not called.
  if (m_hangTimer != kNoTime) {
    if (IKCommonGameManager* manager = HeroGameManager()) manager->EndHeroGauge(m_teamIndex);
    m_hangTimer = kNoTime;
  }
  OnFreeze();
}

void CKHkHero::LeaveAllStates(CKClock* frame) {
  m_roleMachine.LeaveAll(this, frame);
  m_actionMachine.LeaveAll(this, frame);
  m_animMachine.LeaveAll(this, frame);
  m_movement.LeaveAll(this, frame);
}

// Returns the run-time fields to rest values and leaves the loaded tuning alone. With true,
// position, direction, leader and slot come from the game manager's record for this hero if it has
// one, or else from the level record; with false, they come from the hero itself.
void CKHkHero::ResetRuntimeState(bool fromStartRecord) {
  CKHeroStartRecord start = m_startRecord;
  if (fromStartRecord) {
    if (IKCommonGameManager* manager = HeroGameManager())
      if (const CKHeroStartRecord* given = manager->GetHeroStartRecord(m_teamIndex)) start = *given;
  } else {
    start.m_vPosition = m_position;
    start.m_vDirection = m_facing;
    start.m_u8LeaderIndex = m_leaderIndex;
    start.m_u8PlayerSlot = m_playerSlot;
  }
  const std::uint8_t heroes = m_team ? m_team->GetHeroCount() : 0;
  // A leader index outside the team falls back to the hero's own index, which makes it its own
  // leader.
  m_leaderIndex = start.m_u8LeaderIndex < heroes ? start.m_u8LeaderIndex : m_teamIndex;
  m_playerSlot = start.m_u8PlayerSlot;
  m_shadowData.m_vPosition = start.m_vPosition;

  // Every run-time field back to its rest value.
  m_position = m_previousPosition = start.m_vPosition;
  // Only the horizontal part counts. Direction (0, 0, -1) gives atan2(-1, 0) = -1.571, which
  // becomes 4.712, so the heading runs from 0 to 2 pi. If x and z are both 0, the former heading
  // and facing stay.
  const float lengthSq = start.m_vDirection.x * start.m_vDirection.x + start.m_vDirection.z * start.m_vDirection.z;
  if (lengthSq > 0.0f) {
    m_heading = std::atan2(start.m_vDirection.z, start.m_vDirection.x);
    if (m_heading < 0.0f) m_heading += 6.2831853f;
    m_facing = CKVector3{std::cos(m_heading), 0.0f, std::sin(m_heading)};
  }
  m_wantedDirection = m_facing;
  m_speed = m_verticalSpeed = m_targetSpeed = 0.0f;
  m_gravity = Tuning(TuningValue::Gravity);
  m_wallRadius = Tuning(TuningValue::Radius);
  m_height = Tuning(TuningValue::DefaultHeight);
  // The probe heights and the position must be in place before SearchGroundBelow uses them at the
  // end of this method.
  m_groundProbe.m_fNearHeight = Tuning(TuningValue::StepTolerance);
  m_groundProbe.m_fFarHeight = Tuning(TuningValue::DefaultHeight);
  m_pfMover.m_fRadius = Tuning(TuningValue::Radius);
  m_pfMover.SetClassMask(TuningWordValue(TuningValue::PathClassMask));
  m_attachedObject = nullptr;
  m_attachKind = 0;
  m_claimObject = nullptr;
  m_claimKind = 0;
  m_roleCode = m_actionCode = 0;
  m_hiddenSince = m_visibleSince = kNoTime;
  m_distToCurrentSq = 0.0f;
  m_pendingHitSource = m_lastReporter = m_hitSource = m_lastHitTarget = m_touchedObject = nullptr;
  m_damageMultiplier = 1.0f;
  m_damageContacts.Clear();
  m_pushContacts.Clear();
  m_ejectedBy = nullptr;
  m_comboStep = -1;
  m_comboTime = kNoTime;
  m_wantedTarget = m_lockedTarget = m_secondWantedTarget = m_secondLockedTarget = nullptr;
  m_targetCountdown = 0;
  m_fidgetTimer = kNoTime;
  m_lastAdvance = m_lastBlend = m_lastStart = 0.0f;
  m_stepSurface = 0;
  m_rawControl = m_controlDirection = CKVector3{0.0f, 0.0f, 0.0f};
  m_controlValueA = m_controlValueB = 0.0f;
  m_controlAxisX = m_controlAxisZ = 0;
  m_controlMagnitude = m_speedBand = 0;
  m_followTarget = m_followDirection = CKVector3{0.0f, 0.0f, 0.0f};
  m_followStatus = 0;
  m_followerValue = 0;
  m_nodeOffset = m_carryMove = m_frameMove = m_ownMove = m_extraMove = m_lastFrameMove = CKVector3{0.0f, 0.0f, 0.0f};
  for (CKVector3& push : m_pushMoves) push = CKVector3{0.0f, 0.0f, 0.0f};
  m_moveTimeout = 0.0f;
  m_moveTimeoutStart = m_transitionSince = m_steepSince = m_teeterSince = m_edgeStamp = m_letGoTime = kNoTime;
  m_fallStart = m_hangTimer = kNoTime;
  m_speedClass = m_previousSpeedClass = 0;
  m_speedColumn = 0;
  m_jumpIndex = m_previousJumpIndex = 255;
  m_leanAngle = m_bankAngle = 0.0f;
  m_movingGround = nullptr;
  m_movingGroundAngle = m_movingGroundTurn = 0.0f;
  m_wallResult = 0;
  m_wallHit = m_wallHit2 = CKSweepHit{};
  m_wallTopMargin = 0.0f;
  m_slideUp = CKVector3{0.0f, 1.0f, 0.0f};
  m_slopeAngle = 0.0f;
  m_groundNormal = CKVector3{0.0f, 1.0f, 0.0f};
  m_groundPoint = m_previousGroundPoint = m_position;
  m_takeOffPoint = m_position;
  m_propel = CKHeroPropel{};
  m_curveMove = CKHeroCurveMove{};
  m_dash = CKHeroDash{};
  m_hopStep = 0;
  m_moveSubMode = 0;
  m_referenceVector = CKVector3{0.0f, 0.0f, 0.0f};
  m_guardValue = kNoTime;

  // Hot spots of the six kinds, kept only where the hot spot has a node.
  for (std::uint8_t kind = 0; kind < kHotSpotKinds; ++kind) {
    // The type and node checks are made here once, so that 255 covers a missing team, entry,
    // object or node alike.
    const std::uint8_t index = m_team ? m_team->GetHotSpotIndex(m_teamIndex, kind) : 255;
    CSGHotSpot* spot = index == 255 ? nullptr : GetHotSpot(index);
    m_hotSpotIndices[kind] = spot && spot->m_pNode ? index : 255;
  }
  for (std::uint8_t i = 0; m_speedBands && i < CountSpeedBands(); ++i) {
    m_speedBands[i].m_u8Enabled = m_speedBands[i].m_u8EnabledByDefault;
    m_speedBands[i].m_u8Locked = 0;
  }
  for (std::uint8_t i = 0; m_jumps && i < CountJumps(); ++i) {
    m_jumps[i].m_u8Available = m_jumps[i].m_u8DefaultFlag;
    m_jumps[i].m_u8Spare = 0;
  }
  // The words are emptied before the start record's flags go in, and IsLeader is asked after the
  // leader index was chosen above. A hero that leads does not start out waiting, whatever its
  // record says.
  std::fill(std::begin(m_u32W), std::end(m_u32W), 0u);
  if (fromStartRecord) {
    if (!IsLeader() && start.m_u32WaitsAtPoint == 1) m_u32W[2] |= kW2WaitAtPoint;
    if (start.m_u8StartsDisabled) {
      m_u32W[1] |= kW1StartsDisabled;
      m_u32W[3] |= kW3Disabled;
    }
  }
  m_pathFinder.StartFrom(m_position);
  m_ground.Reset();
  m_previousGround.Reset();
  SearchGroundBelow();
  // Play starts before the start sector's collision is present: a search that
  // found no sector at all runs again at the first update.
  m_u8GroundSearchPending = m_ground.m_pGround == nullptr && m_ground.m_u32State == kGroundNone ? 1 : 0;
  ResetVolumes();
}

void CKHkHero::SearchGroundBelow() {
  if (CKSrvCollision* collision = CKSrvCollision::Get()) collision->FindGround(&m_groundProbe, &m_ground, &m_position, 1);
}

// Brings flags, path finder and team in line with the leader index, which the caller must have set
// first. On a restart a leader just records its index with the team; in play it goes through
// MakeCurrentHero, which gets a non-zero option as true.
void CKHkHero::ResetTeamRole(bool restart, std::uint32_t option) {
  if (IsLeader()) {
    if (m_team) {
      if (restart)
        m_team->SetCurrentIndex(static_cast<std::int8_t>(m_teamIndex));
      else
        m_team->MakeCurrentHero(this, option != 0);
    }
    m_pathFinder.Stop();
    m_u32W[0] &= ~(kW0NoJump | kW0MovementLocked);
    // A leader follows no go or wait orders, so those left from its time as a follower are
    // withdrawn.
    m_u32W[3] &= ~kW3GoKeepFacing;
    m_u32W[2] &= ~(kW2GoFacingLeader | kW2GoToPoint | kW2WaitAtPoint | kW2RelocateNearCamera);
  } else {
    if (!restart) {
      // A hero that stops leading lets go of what its player held: the block,
      // and everything computed from it (axes, band, direction, buttons), is
      // cleared and computed again from the empty block, so no movement state
      // carries on a push nobody makes any more.
      ClearControls(false);
      UpdateControls();
    }
    m_pathFinder.StartFrom(m_position);
    m_followStatus = 0;
    if (!restart && m_team) {
      // The team's kDemotedWait flag decides whether a hero that loses the lead waits or follows.
      // A restart skips this and keeps the wait flag the start record set.
      m_u32W[2] = (m_team->GetTeamFlags() & CKGrpHero::kDemotedWait) ? (m_u32W[2] | kW2WaitAtPoint)
                                                                      : (m_u32W[2] & ~kW2WaitAtPoint);
    }
    if (IsAttached() && m_attachedObject) m_attachedObject->HandleMessage(0xC4D, nullptr);
  }
  // Lasts until the end of the next Update, or of the current one if the reset happens during it.
  m_u32W[1] |= kW1RoleReset;
  OnTeamRoleReset();
}

// ---------------------------------------------------------------- machines

void CKHkHero::UpdateRole(CKClock* frame) {
  // While the hero is steered no role state runs: the machine leaves its states and the code goes
  // to 0, so that readers of m_roleCode don't see a role that has ended.
  if (m_u32W[1] & kW1Steered) {
    m_roleMachine.LeaveAll(this, frame);
    m_roleCode = 0;
    return;  // a leader's controls refresh here once the controls are read
  }
  RolePreUpdate(frame);
  m_roleMachine.Run(this, frame);
}

void CKHkHero::UpdateAction(CKClock* frame) {
  if (IsAttached() && (m_u32W[4] & kW4ActionsWhileAttached) == 0) {
    m_actionMachine.LeaveAll(this, frame);
    m_actionCode = 0;
    return;
  }
  ActionPreUpdate(frame);
  if (m_actionMachine.Run(this, frame)) m_u32W[4] |= kW4ActionChanged;
}

void CKHkHero::UpdateAnimation(CKClock* frame) {
  const float step = frame ? frame->GetFrameLength() : 0.0f;
  // Here an object animates the hero. The hero's own animation states are left, the upper layers
  // are blended to no mode in zero time, and the main layer advances only in a frame in which the
  // object played an animation.
  if (m_u32W[1] & kW1ObjectAnimates) {
    m_animMachine.LeaveAll(this, frame);
    for (std::uint8_t i = 1; i < m_u8LayerCount; ++i)
      if (m_animLayers[i].m_pBlender) m_animLayers[i].StartBlend(CKBlendDriver::kModeNone, 0.0f);
    if ((m_u32W[3] & kW3ObjectPlayedAnimation) && m_u8LayerCount > 0 && m_animLayers[0].m_pBlender)
      m_animLayers[0].Update(step);
    return;
  }
  const std::uint8_t selected = m_animMachine.Select(this, frame);
  // Cleared between choosing and switching: the choice can still see the flag from before, and a
  // flag set while the new state is entered is kept.
  m_u32W[0] &= ~kW0AnimationStarted;
  if (selected != m_animMachine.GetCurrent()) m_animMachine.SwitchTo(this, frame, selected);
  m_animMachine.UpdateCurrent(this, frame);
  AnimationPostUpdate(frame);
  const std::uint8_t talk = m_team ? m_team->GetTalkLayer(m_teamIndex) : 255;
  for (std::uint8_t i = 0; i < m_u8LayerCount; ++i)
    if (i != talk && m_animLayers[i].m_pBlender) m_animLayers[i].Update(step);
}

// ---------------------------------------------------------------- frame update

void CKHkHero::Update(CKClock* frame) {
  // A disabled hero skips the whole frame, including the clearing of one-frame flags at the end.
  // Messages are still handled, which is how 0xC48 can wake it.
  if (m_u32W[3] & kW3Disabled) return;
  const float now = frame ? frame->GetGameTime() : 0.0f;
  const float step = frame ? frame->GetFrameLength() : 0.0f;
  const bool airborne = (m_u32W[0] & kW0Airborne) != 0;
  CKHkHero* current = m_team ? m_team->GetCurrentHero() : nullptr;

  // 1.
  m_u32W[0] &= ~(kW0TookOff | kW0TouchedKind2 | kW0TouchedKind1 | kW0TouchedKind3 | kW0TouchedReporter |
                 kW0HitThisFrame);
  // Looks one step ahead, so the states run later in this frame already know that the main
  // animation is about to end.
  const bool ends = m_u8LayerCount > 0 && m_animLayers[0].m_pBlender &&
                    m_animLayers[0].AnimationEndsWithin(m_animLayers[0].m_i32TargetSide, step);
  m_u32W[0] = ends ? (m_u32W[0] | kW0MainAnimationEnds) : (m_u32W[0] & ~kW0MainAnimationEnds);
  // 2.
  const bool contactsIgnored =
      !IsLeader() && (m_followStatus & (1u << 6)) && (m_pathFinder.m_u32Status & ((1u << 0) | (1u << 6))) == 0;
  m_u32W[0] = contactsIgnored ? (m_u32W[0] | kW0ContactsIgnored) : (m_u32W[0] & ~kW0ContactsIgnored);
  // 3.
  m_u32W[2] &= ~kW2Bounced;
  if (!airborne || IsAttached()) {
    m_u32W[2] &= ~kW2WallJump;
    m_u32W[3] &= ~kW3LetGo;
  }
  if (m_speed == 0.0f && (m_u32W[3] & kW3Teetering) == 0) m_u32W[3] &= ~kW3HopBack;
  if ((m_u32W[1] & kW1Held) || !airborne || m_position.y >= m_fallHeight) m_u32W[3] &= ~kW3ActionPropelled;
  if (!(now - m_fallStart < Tuning(TuningValue::FallStopTime))) m_u32W[3] &= ~kW3StoppedAfterFall;
  m_u32W[4] &= ~kW4RegroupWanted;
  m_u32W[5] &= ~kW5StandingStill;
  // 4. The speed classes come with the locomotion.
  m_previousSpeedClass = m_speedClass;
  // 5.
  m_height = Tuning(TuningValue::DefaultHeight);
  // In the air the height follows the pose: it is the vertical gap between the hot spots of kinds
  // 1 and 2. Spots at 1.9 and 0.4 give 1.5; a gap near 0 is raised to 0.1, so the height never
  // vanishes.
  if (airborne && (m_u32W[1] & kW1Held) == 0 && m_hotSpotIndices[1] != 255 && m_hotSpotIndices[2] != 255) {
    CKVector3 a, b;
    CSGHotSpot* first = GetHotSpot(m_hotSpotIndices[1]);
    CSGHotSpot* second = GetHotSpot(m_hotSpotIndices[2]);
    if (first && second && first->GetWorldPosition(&a) && second->GetWorldPosition(&b))
      m_height = std::max(std::fabs(a.y - b.y), 0.1f);
  }
  // 6.
  m_distToCurrentSq = 0.0f;
  // Kept squared, and worked out only for a leader that is not the current hero. It stays 0 for
  // the others, so the distance test of step 8 can't succeed for them.
  if (IsLeader() && current && current != this) {
    const float dx = m_position.x - current->m_position.x, dy = m_position.y - current->m_position.y,
                dz = m_position.z - current->m_position.z;
    m_distToCurrentSq = dx * dx + dy * dy + dz * dz;
  }
  // 7.
  if (IsLeader()) {
    // The node counts as drawn when its stamp equals the renderer's present one. One of the two
    // times runs while the other is kNoTime, and a running time is not rewritten, so it holds the
    // moment the hero appeared or vanished.
    const bool drawn = m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId) &&
                       static_cast<CSGLeaf*>(m_pNode)->GetFrameStamp() == GetRenderFrameStamp();
    if (drawn) {
      m_hiddenSince = kNoTime;
      if (m_visibleSince == kNoTime) m_visibleSince = now;
    } else {
      m_visibleSince = kNoTime;
      if (m_hiddenSince == kNoTime) m_hiddenSince = now;
    }
  }
  // 8.
  if (m_hiddenSince != kNoTime && current != this) {
    const float limit = Tuning(TuningValue::CurrentHeroDistanceLimit);
    // Distance alone is not enough, since the outer test wants the hero hidden first. Hidden and
    // beyond the limit raises the flag at once; hidden but near, only after OffScreenLimit. A
    // limit of 20 is compared as 400, because the distance is squared.
    if (now - m_hiddenSince >= Tuning(TuningValue::OffScreenLimit) || m_distToCurrentSq > limit * limit)
      m_u32W[4] |= kW4RegroupWanted;
  }
  // 9. Pressure stones come with the mechanisms.
  if (IsLeader() && (m_u32W[1] & (kW1Held | kW1Steered))) m_u32W[5] |= kW5StandingStill;
  // 10.
  if (m_u8GroundSearchPending) {
    // One retry only: the mark goes before the search, so a hero over nothing does not search here
    // every frame.
    m_u8GroundSearchPending = 0;
    SearchGroundBelow();
  }
  ProcessContacts(frame);
  CheckGroundDamage(frame);
  UpdateRole(frame);
  // Must come before UpdateAction: an accepted claim clears kW1Control5, and the action states
  // would otherwise see the same control. The pose is set after the movement, since it depends on
  // where the hero ends up.
  CheckClaim();
  UpdateAction(frame);
  UpdateMovement(frame);
  RelocateNearCamera(true, true);
  UpdateNodePose(frame);
  UpdateAnimation(frame);
  UpdateVolumeRadius(frame);
  UpdateFeedback(frame);
  // 11.
  m_u32W[0] = QuerySpecialState() ? (m_u32W[0] | kW0Special) : (m_u32W[0] & ~kW0Special);
  // 12.
  m_u32W[1] &= ~(kW1JumpRequested | kW1ClaimPending | kW1Placed | kW1RoleReset);
  // One-frame flags go only now, after the steps above had their chance to read them. Those set by
  // a message between two updates therefore live through one whole Update.
  m_u32W[2] &= ~(kW2AirAttackEnded | kW2GrabbedLedge | kW2HitPending);
  if (m_u32W[1] & kW1ObjectAnimates) m_u32W[0] &= ~kW0AnimationStarted;
  m_u32W[0] &= ~kW0CutAnimations;
  if ((m_u32W[3] & kW3Teetering) == 0) m_u32W[3] &= ~kW3TeeterOver;
  m_u32W[3] &= ~(kW3ControlsRefreshed | kW3ObjectPlayedAnimation);
  m_u32W[4] &= ~kW4FrameBits;
  // The ground flags are dropped and then taken from the ground this frame ended on, which is what
  // they describe during the next Update. A hero that has left the ground keeps none of them.
  m_u32W[1] &= ~(kW1GroundNoShadow | kW1GroundSlide | kW1GroundRepelling | kW1GroundDeadly | kW1GroundDamaging);
  m_u32W[3] &= ~kW3GroundReturn;
  if ((m_ground.m_u32State == kGroundAtOrBelow || m_ground.m_u32State == kGroundNear) && m_ground.m_pGround) {
    const CKCollisionObject* ground = m_ground.m_pGround;
    const std::uint16_t first = ground->m_u16Flags, second = ground->m_u16Flags2;
    if (first & kCollisionNoShadow) m_u32W[1] |= kW1GroundNoShadow;
    if (second & kGroundSlide) m_u32W[1] |= kW1GroundSlide;
    if (second & kGroundRepelling) m_u32W[1] |= kW1GroundRepelling;
    if (second & kGroundDeadly) m_u32W[1] |= kW1GroundDeadly;
    if (second & kGroundDamaging) m_u32W[1] |= kW1GroundDamaging;
    if (second & kGroundReturn) m_u32W[3] |= kW3GroundReturn;
  }
  // Pushes and claims hold for one frame; whoever still wants them must make them again.
  for (CKVector3& push : m_pushMoves) push = CKVector3{0.0f, 0.0f, 0.0f};
  m_claimObject = nullptr;
  m_claimKind = 0;
  m_previousJumpIndex = m_jumpIndex;
}

// Copies the manager's claim for this player's slot, unless a claim that came by message is
// pending, which has precedence. False comes back only when a hero team holds the entry, and
// CheckClaim then gives up.
bool CKHkHero::ReadClaimEntry() {
  IKCommonGameManager* manager = HeroGameManager();
  if (manager && m_playerSlot < IKCommonGameManager::kPlayers) {
    const IKCommonGameManager::HeroClaim& claim = manager->m_aHeroClaims[m_playerSlot];
    if (claim.m_pObject && claim.m_pObject->IsKindOf(CKGrpHero::kTypeId)) return false;
    if (claim.m_pObject && (m_u32W[1] & kW1ClaimPending) == 0 && claim.m_pObject->IsKindOf(CKObject::kTypeId)) {
      m_claimObject = static_cast<CKObject*>(claim.m_pObject);
      m_claimKind = claim.m_u8Kind;
    }
  }
  return true;
}

void CKHkHero::CheckClaim() {
  if (IsAttached() || !IsLeader() || !ReadClaimEntry()) return;
  // A claim that came by message needs no control, while one read from the manager waits for
  // control 5. CanAttachTo is asked here in both cases, as the hero's state may have changed since
  // the message was accepted.
  if (m_claimObject && ((m_u32W[1] & kW1ClaimPending) || (m_u32W[1] & kW1Control5))) {
    if (CanAttachTo(m_claimObject, m_claimKind)) {
      m_claimObject->HandleMessage(0x93F, this);
      m_u32W[1] &= ~kW1Control5;
      m_u32W[2] |= kW2Control5Consumed;
    }
  }
}

// ---------------------------------------------------------------- messages

namespace {

// A placement payload points to a variable that holds a marker beacon:
// position from its three floats, direction from its first three values.
bool ReadPlacement(void* payload, CKVector3* position, CKVector3* direction) {
  // There are two levels: the payload is the address of a beacon pointer. The caller must have
  // tested the payload itself; only the beacon is tested here.
  auto* const* holder = static_cast<CKMarkerBeacon* const*>(payload);
  const CKMarkerBeacon* beacon = *holder;
  if (beacon == nullptr) return false;
  *position = beacon->GetPosition();
  *direction = beacon->GetDirection();
  return true;
}

}  // namespace

// Returns 0 for a message that was handled or deliberately passed over, 2 if a needed payload is
// missing and 1 for an unknown message. The hero switch messages are passed on, and their
// handler's result is returned.
std::int32_t CKHkHero::HandleMessage(std::uint16_t messageId, void* payload) {
  const bool follower = !IsLeader();
  switch (messageId) {
    case 0x400:
      OnAimPoint(payload);
      return 0;
    case 0x402:
      return 0;
    case 0x93E: {
      if (payload == nullptr) return 2;
      struct ClaimPayload {
        CKObject* m_pObject;
        std::uint8_t m_u8Kind;
      };
      const auto* claim = static_cast<const ClaimPayload*>(payload);
      // First come, first served: a claim already noted is not replaced. The kind is kept with the
      // object, as CheckClaim asks about both together.
      if ((m_u32W[1] & kW1ClaimPending) || m_claimObject || !CanAttachTo(claim->m_pObject, claim->m_u8Kind)) return 0;
      m_claimObject = claim->m_pObject;
      m_claimKind = claim->m_u8Kind;
      m_u32W[1] |= kW1ClaimPending;
      return 0;
    }
    case 0xC0B:
      if (follower) m_u32W[4] |= kW4FollowerStopped;
      return 0;
    case 0xC0C:
      m_u32W[4] &= ~kW4FollowerStopped;
      return 0;
    case 0xC3A:
    case 0xC49:
    case 0xC4A: {
      if (payload == nullptr) return 2;
      CKVector3 position, direction;
      if (!ReadPlacement(payload, &position, &direction) || !follower) return 0;
      m_followTarget = position;
      // The direction is flattened and scaled to length 1: (3, 5, 4) has a horizontal length of 5
      // and becomes (0.6, 0, 0.8). A vertical or zero direction has no such length, and the
      // present facing is used.
      const float length = std::sqrt(direction.x * direction.x + direction.z * direction.z);
      m_followDirection = length > 0.0f ? CKVector3{direction.x / length, 0.0f, direction.z / length} : m_facing;
      m_u32W[2] &= ~kW2WaitAtPoint;
      if (messageId == 0xC3A) m_u32W[2] |= kW2GoToPoint;
      if (messageId == 0xC49) m_u32W[3] |= kW3GoKeepFacing;
      if (messageId == 0xC4A) m_u32W[2] |= kW2GoFacingLeader;
      return 0;
    }
    case 0xC39:
    case 0xC3C:
    case 0xC3D: {
      if (payload == nullptr) return 2;
      CKVector3 position, direction;
      if (!ReadPlacement(payload, &position, &direction)) return 0;
      // 0xC39 places any hero, 0xC3C leaders only and 0xC3D followers only; a hero it does not
      // concern ignores it and still answers 0.
      if ((messageId == 0xC3C && follower) || (messageId == 0xC3D && !follower)) return 0;
      if (!Relocate(position, direction, true, true, -1, false))
        PC_LOG(Info, "hero", "hero %u: no ground at (%.2f, %.2f, %.2f): not placed", m_teamIndex,
               static_cast<double>(position.x), static_cast<double>(position.y), static_cast<double>(position.z));
      return 0;
    }
    case 0xC43: {
      if (payload == nullptr) return 2;
      if (!follower) return 0;
      // The same order as 0xC3A, but the payload holds the floats directly: position in 0 to 2,
      // direction in 3 and 5, with the vertical value 4 left out. No length is given, so the
      // sender must supply all of them.
      const auto* values = static_cast<const float*>(payload);
      m_followTarget = CKVector3{values[0], values[1], values[2]};
      const float length = std::sqrt(values[3] * values[3] + values[5] * values[5]);
      m_followDirection = length > 0.0f ? CKVector3{values[3] / length, 0.0f, values[5] / length} : m_facing;
      m_u32W[2] = (m_u32W[2] & ~kW2WaitAtPoint) | kW2GoToPoint;
      return 0;
    }
    case 0xC3B:
    case 0xC41:
      if (!follower) return 0;
      // Both messages wipe the standing orders; 0xC3B leaves the hero free to follow, while 0xC41
      // then tells it to wait.
      m_u32W[3] &= ~kW3GoKeepFacing;
      m_u32W[2] &= ~(kW2GoFacingLeader | kW2GoToPoint | kW2WaitAtPoint);
      if (messageId == 0xC41) m_u32W[2] |= kW2WaitAtPoint;
      return 0;
    case 0xC44:
      if (follower) m_u32W[2] |= kW2RelocateNearCamera;
      return 0;
    case 0xC47:
    case 0xC48:
      m_u32W[3] = messageId == 0xC47 ? (m_u32W[3] | kW3Disabled) : (m_u32W[3] & ~kW3Disabled);
      return 0;
    case 0xC4B:
    case 0xC4C:
      m_u32W[4] = messageId == 0xC4B ? (m_u32W[4] | kW4GaugePaused) : (m_u32W[4] & ~kW4GaugePaused);
      return 0;
    case 0xC33: case 0xC34: case 0xC35: case 0xC36: case 0xC37: case 0xC38: case 0xC42: case 0xC45: case 0xC4E:
      return HandleHeroSwitchMessage(this, messageId, payload);
    default:
      return 1;
  }
}

std::int32_t CKHkHero::ConditionOnGround(std::uint32_t) { return (m_u32W[0] & kW0Airborne) == 0 ? 1 : 0; }

// Gives 0 for a hero that is its own leader and also when no leader is found, so a condition can't
// tell these cases apart.
float CKHkHero::ConditionLeaderDistance(std::uint32_t) {
  const CKHkHero* leader = GetLeaderHero();
  if (leader == nullptr) return 0.0f;
  const float dx = leader->m_position.x - m_position.x, dy = leader->m_position.y - m_position.y,
              dz = leader->m_position.z - m_position.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

std::int32_t CKHkHero::ConditionIsLeader(std::uint32_t) { return IsLeader() ? 1 : 0; }

// Returns 0 when a getter was bound and 1 otherwise. The value kind passed along must match the
// getter's type: bool goes with the integer getters, float with the distance.
std::int32_t CKHkHero::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag != 0 || request == nullptr) return 1;
  switch (request->m_u32ConditionId) {
    case 0:
      request->BindGetter(this, static_cast<CKIntGetter>(&CKHkHero::ConditionOnGround), CKBindRequest::kValueBool);
      return 0;
    case 1:
      request->BindGetter(this, static_cast<CKFloatGetter>(&CKHkHero::ConditionLeaderDistance),
                          CKBindRequest::kValueFloat);
      return 0;
    case 2:
      request->BindGetter(this, static_cast<CKIntGetter>(&CKHkHero::ConditionIsLeader), CKBindRequest::kValueBool);
      return 0;
    default:
      return 1;
  }
}

// The shadow component is the one kind given out here. The node's actual type is checked, because
// the record reads this reference without asking for a type.
CKObject* CKHkHero::GetComponent(TypeId typeId) {
  return typeId == CKShadowCpnt::kTypeId && m_shadowNode && m_shadowNode->IsKindOf(CKShadowCpnt::kTypeId) ? m_shadowNode
                                                                                                        : nullptr;
}

void CKHkHero::GetBlendDrivers(void** outDriver, std::uint32_t* outCount) {
  if (outDriver) *outDriver = m_animLayers;
  // The layer count is set by the load, before set-up makes the drivers; 0 is reported until then,
  // so that the count never goes with a null array.
  if (outCount) *outCount = m_animLayers ? m_u8LayerCount : 0;
}
