/*
 * Rolls barrels along a path, using records borrowed from a pool. SpawnBarrel takes a record with
 * Take and puts it in m_apLive; ReleaseBarrel or ReleaseAll hands it back with Give. Each Update
 * first releases barrels that touched something, if the pool explodes them, then spawns by
 * schedule, rolls every live barrel and applies the landing squash. m_Order and m_apLive hold
 * plain pointers into the pool's record list, so that list must not be resized while barrels are
 * in use. Loops that may release a barrel run from the last index down.
 */
#include "game/mechanisms/rolling_barrel.h"

#include <algorithm>
#include <cmath>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/curve.h"
#include "camera/flagged_path.h"
#include "core/io/stream.h"
#include "core/math/vec3_ops.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "fx/explosion.h"
#include "fx/fx_node.h"
#include "fx/fx_service.h"
#include "game/common/hit_request.h"
#include "physics/collision/contact_report.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/bounding_volume.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr const char* kBarrelLog = "mechanisms";
constexpr float kBarrelDegrees = 57.29578f;

// Reads the translation of the modelling matrix; a missing node or matrix gives the origin.
CKVector3 BarrelPosition(const CSGLeaf* node) {
  const CKMatrix* m = node ? node->GetModellingMatrix() : nullptr;
  return m ? CKVector3{m->pos.x, m->pos.y, m->pos.z} : CKVector3{0.0f, 0.0f, 0.0f};
}

// `value` less 0.01 while it exceeds `floor`; a value too large for the step to change stops there.
float BarrelStepDown(float value, float floor) {
  // From 0.035 with floor 0.01 the values run 0.025, 0.015, 0.005 and 0.005 is returned, so the
  // result is at or below the floor.
  while (value > floor) {
    const float next = value - CKHkRollingBarrel::kStep;
    if (next == value) break;
    value = next;
  }
  return value;
}

}  // namespace

// ---- the pool -------------------------------------------------------------------------------------------------------

std::int32_t CKRollingBarrelPool::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  std::uint8_t count = 0;
  // Each barrel record is four references of 4 bytes, hence 16 bytes per barrel. Checking this up
  // front lets the loop below read them without testing each result.
  bool ok = stream->ReadValue(&count) && stream->ReadValue(&m_fRadius) && stream->ReadValue(&m_fSpare) &&
            stream->GetRemaining() >= 16 * static_cast<std::int32_t>(count);
  if (!ok) {
    PC_LOG(Error, kBarrelLog, "barrel pool: the record is cut short before its barrels");
    return 0;
  }
  // The list gets its full size before the loop, because m_Order stores the addresses of its
  // elements and a later reallocation would leave them dangling.
  m_Records.assign(count, CKRollingBarrelRecord{});
  m_Order.clear();
  for (CKRollingBarrelRecord& record : m_Records) {
    stream->ReadObjectRef(&record.m_pRoot);
    stream->ReadObjectRef(&record.m_pMesh);
    stream->ReadObjectRef(&record.m_pVolume);
    stream->ReadObjectRef(&record.m_pSounds);
    record.m_fParameter = 0.0f;
    record.m_vPreviousTangent = CKVector3{0.0f, 0.0f, 1.0f};
    record.m_fSpeed = 0.0f;
    record.m_fSquashTimer = 0.0f;
    if (record.m_pMesh) record.m_pMesh->SetFrozen(true);
    m_Order.push_back(&record);
  }
  stream->ReadObjectRef(&m_pShadow);
  std::uint32_t keys = 0;
  ok = stream->ReadValue(&m_fSquashDuration) && stream->ReadCount(&keys, sizeof(SquashKey));
  // If the count could not be read the list stays empty, and GetSquashScale then answers 1, no
  // squash.
  m_SquashKeys.assign(ok ? keys : 0, SquashKey{0.0f, 1.0f});
  for (SquashKey& key : m_SquashKeys) ok = ok && stream->ReadValue(&key.m_fTime) && stream->ReadValue(&key.m_fScale);
  ok = ok && stream->ReadValue(&m_au8Spare[0]) && stream->ReadValue(&m_au8Spare[1]) && stream->ReadValue(&m_u8Explode) &&
       stream->ReadValue(&m_u8Trail) && stream->ReadValue(&m_au8Spare[2]) && stream->ReadValue(&m_au8Spare[3]);
  stream->ReadObjectRef(&m_pExplosion);
  stream->ReadObjectRef(&m_pImpact);
  for (CParticlesNodeFx*& trail : m_apTrail) stream->ReadObjectRef(&trail);
  ok = ok && stream->ReadValue(&m_fMinPitch) && stream->ReadValue(&m_fMaxPitch) &&
       stream->ReadValue(&m_u8RollingSound) && stream->ReadValue(&m_u8HitDamage) &&
       stream->ReadValue(&m_vHitImpulse.x) && stream->ReadValue(&m_vHitImpulse.y) &&
       stream->ReadValue(&m_vHitImpulse.z);
  std::uint32_t points = 0;
  ok = ok && stream->ReadCount(&points, 12);
  m_TrailPoints.assign(ok ? points : 0, CKVector3{0.0f, 0.0f, 0.0f});
  for (CKVector3& p : m_TrailPoints) ok = ok && stream->ReadValue(&p.x) && stream->ReadValue(&p.y) && stream->ReadValue(&p.z);
  // EmitTrail writes its transformed points here, so this buffer must be as long as m_TrailPoints.
  m_TrailWork.assign(m_TrailPoints.size(), CKVector3{0.0f, 0.0f, 0.0f});
  if (!ok) {
    PC_LOG(Error, kBarrelLog, "barrel pool: the record is cut short at offset %d", stream->Tell());
    // Empties every list together, so m_Order cannot keep pointers into cleared records and Take
    // finds nothing to hand out.
    ReleaseData();
    return 0;
  }
  if (m_u8Trail == 1 && m_apTrail[0] == nullptr) {
    PC_LOG(Warn, kBarrelLog, "barrel pool: the trail flag without a first trail node; no trail");
    m_u8Trail = 0;
  }
  return 1;
}

std::int32_t CKRollingBarrelPool::AfterLoad(std::uint32_t mode) {
  (void)mode;
  // The ground probe is sized from the barrel radius, so this has to run after Load has read it.
  m_Probe.m_fNearHeight = m_fRadius;
  m_Probe.m_fFarHeight = 2.0f * m_fRadius;
  m_Probe.m_Filter.m_u32Include = 1;
  m_Probe.m_Filter.m_u32Exclude = 8;
  m_u8InUse = 0;
  return 1;
}

void CKRollingBarrelPool::ReleaseData() {
  m_Order.clear();
  m_Records.clear();
  m_SquashKeys.clear();
  m_TrailPoints.clear();
  m_TrailWork.clear();
  m_u8InUse = 0;
}

// m_Order is split at m_u8InUse: records before it are taken, the rest are free. Taking one only
// moves the boundary. Returns null when all are in use; the 8-bit counter cannot overflow because
// the record count was itself read as 8 bits.
CKRollingBarrelRecord* CKRollingBarrelPool::Take() {
  if (m_u8InUse >= m_Order.size()) return nullptr;
  ++m_u8InUse;
  return m_Order[m_u8InUse - 1u];
}

// Swaps the returned record with the last one in use, then moves the boundary. With A, B, C in
// use, giving A back leaves C, B in use and A first among the free. Only the used part is
// searched, so a null, unknown or already returned record changes nothing.
void CKRollingBarrelPool::Give(CKRollingBarrelRecord* barrel) {
  for (std::uint32_t i = m_u8InUse; i-- > 0;) {
    if (m_Order[i] != barrel) continue;
    --m_u8InUse;
    if (i < m_u8InUse) {
      m_Order[i] = m_Order[m_u8InUse];
      m_Order[m_u8InUse] = barrel;
    }
    return;
  }
}

// Looks in m_Records, whose order is fixed, not in m_Order, which Give shuffles. A barrel
// therefore keeps the same number in the log across spawns.
std::uint32_t CKRollingBarrelPool::IndexOf(const CKRollingBarrelRecord* barrel) const {
  for (std::uint32_t i = 0; i < m_Records.size(); ++i)
    if (&m_Records[i] == barrel) return i;
  return 0xFFFFFFFFu;
}

void CKRollingBarrelPool::EmitImpact(const CKVector3& point, bool burst) {
  if (m_pImpact == nullptr) return;
  // The point is added before emission is switched on, so the node has a place to emit from.
  m_pImpact->AddEmitPoint(&point);
  if (burst) m_pImpact->SetFlags(m_pImpact->GetFlags() | kParticlesOneShot);
  m_pImpact->SetEmitting(true);
}

void CKRollingBarrelPool::EmitTrail(const CKMatrix& matrix) {
  // Trail points are offsets in the space of the given matrix. Each transformed point goes to
  // every trail node; without points the matrix position alone is used.
  if (!m_TrailPoints.empty()) {
    matrix.TransformPoints(m_TrailWork.data(), m_TrailPoints.data(), static_cast<std::int32_t>(m_TrailPoints.size()));
    for (const CKVector3& p : m_TrailWork)
      for (CParticlesNodeFx* node : m_apTrail)
        if (node) node->AddEmitPoint(&p);
  } else {
    const CKVector3 p{matrix.pos.x, matrix.pos.y, matrix.pos.z};
    for (CParticlesNodeFx* node : m_apTrail)
      if (node) node->AddEmitPoint(&p);
  }
  for (CParticlesNodeFx* node : m_apTrail)
    if (node) node->SetEmitting(true);
}

float CKRollingBarrelPool::GetSquashScale(float time) const {
  if (m_SquashKeys.empty() || time > m_fSquashDuration) return 1.0f;
  if (m_SquashKeys.size() == 1) return m_SquashKeys[0].m_fScale;
  for (std::size_t i = 0; i + 1 < m_SquashKeys.size(); ++i) {
    // Key times are fractions of the squash duration. With duration 0.5 and keys (0, 1.0) and (1,
    // 0.5), time 0.25 lies halfway between 0 and 0.5 and gives 0.75.
    const float a = m_fSquashDuration * m_SquashKeys[i].m_fTime;
    const float b = m_fSquashDuration * m_SquashKeys[i + 1].m_fTime;
    // Two keys at the same time form an empty interval that never matches, so the division below
    // cannot be by zero.
    if (a <= time && time < b) {
      const float u = (time - a) / (b - a);
      return m_SquashKeys[i].m_fScale + u * (m_SquashKeys[i + 1].m_fScale - m_SquashKeys[i].m_fScale);
    }
  }
  // Past the last key the curve answers 0: the level data ends its keys at the full duration.
  return 0.0f;
}

// ---- the component --------------------------------------------------------------------------------------------------

std::int32_t CKRollingBarrelCpnt::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, 4)) {
    PC_LOG(Error, kBarrelLog, "barrel component: the reference list is longer than the record");
    return 0;
  }
  m_References.assign(count, nullptr);
  for (CKObject*& reference : m_References) stream->ReadObjectRef(&reference);
  return 1;
}

// ---- the spawner ----------------------------------------------------------------------------------------------------

std::int32_t CKHkRollingBarrel::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  // References and end events are present only in level mode; the period, spawn times and speeds
  // below are read in every mode.
  if (mode == kModeLevel) {
    stream->ReadObjectRef(&m_pSubObject);
    stream->ReadObjectRef(&m_pPool);
    stream->ReadObjectRef(&m_pPath);
    if (m_EndEvents.Load(stream, mode) != 1) return 0;
  }
  std::uint32_t count = 0;
  bool ok = stream->ReadValue(&m_fPeriod) && stream->ReadCount(&count, 4);
  m_SpawnTimes.assign(ok ? count : 0, 0.0f);
  for (float& t : m_SpawnTimes) ok = ok && stream->ReadValue(&t);
  ok = ok && stream->ReadValue(&m_fMinSpeed) && stream->ReadValue(&m_fMaxSpeed) &&
       stream->ReadValue(&m_fDeceleration) && stream->ReadValue(&m_fAcceleration);
  if (!ok) {
    PC_LOG(Error, kBarrelLog, "barrel spawner: the record is cut short at offset %d", stream->Tell());
    // No half-read schedule is kept, so StepSchedule has nothing to spawn from after a failed
    // load.
    m_SpawnTimes.clear();
    return 0;
  }
  return 1;
}

std::int32_t CKHkRollingBarrel::AfterLoad(std::uint32_t mode) {
  CKLifeObject::AfterLoad(mode);
  return 1;
}

std::int32_t CKHkRollingBarrel::Reset(std::uint32_t mode) {
  CKHook::Reset(mode);
  if (m_pSubObject) m_pSubObject->Reset(mode);
  return 1;
}

void CKHkRollingBarrel::OnPlayStart(std::uint32_t flag) {
  (void)flag;
  // Copies the level's start setting into the running flag, undoing any spawn on or off message
  // from an earlier play.
  m_u32Flags = (m_u32Flags & kFlagSpawningAtStart) ? (m_u32Flags | kFlagSpawning) : (m_u32Flags & ~kFlagSpawning);
}

std::int32_t CKHkRollingBarrel::GetSpareValue(void* unused, std::int32_t* value) {
  (void)unused;
  if (value) *value = 0;
  return 0;
}

std::int32_t CKHkRollingBarrel::ExecuteCommand(void* command) {
  if (command == nullptr) return 0;
  // The command is read as 32-bit words: word 0 selects it and, for kCommandSpawning, word 1 is
  // the on or off value. The result is 1 if handled and 0 if not.
  const auto* record = static_cast<const std::uint32_t*>(command);
  if (record[0] == kCommandToggle) {
    OnCommand(command);
    return 1;
  }
  if (record[0] == kCommandSpawning) {
    m_u32Flags = record[1] != 0 ? (m_u32Flags | kFlagSpawning) : (m_u32Flags & ~kFlagSpawning);
    return 1;
  }
  return 0;
}

std::int32_t CKHkRollingBarrel::HandleMessage(std::uint16_t messageId, void* payload) {
  // The base class sees each message first, and its results 2 and 3 end the handling here.
  const std::int32_t base = CKHkMeca::HandleMessage(messageId, payload);
  if (base == 2 || base == 3) return base;
  switch (messageId) {
    case kMsgSpawnOn:
      m_u32Flags |= kFlagSpawning;
      // Restarting the period makes the spawn times count from this message rather than from
      // wherever the schedule stood.
      m_fPeriodTime = 0.0f;
      return 0;
    case kMsgSpawnOff:
      m_u32Flags &= ~kFlagSpawning;
      return 0;
    case kMsgSpawnNow:
      SpawnBarrel();
      return 0;
    case kMsgReleaseAll:
      ReleaseAll();
      return 0;
    case CKHitRequest::kMessage: {
      auto* request = static_cast<CKHitRequest*>(payload);
      if (request == nullptr || m_pPool == nullptr) return 0;
      // The request is filled in place for its sender: impulse and damage come from the pool, and
      // the source position from the touching object when it is movable and has a world position.
      // Without a pool the request is left untouched.
      request->m_vImpulse = m_pPool->m_vHitImpulse;
      request->m_u8Damage = m_pPool->m_u8HitDamage;
      CKObject* touching = request->m_pTouchingObject;
      if (touching && touching->IsKindOf(CSGMovable::kTypeId))
        if (const CKVector3* at = static_cast<CSGMovable*>(touching)->GetWorldPosition())
          request->m_vSourcePosition = *at;
      return 0;
    }
    default:
      return base;
  }
}

void CKHkRollingBarrel::OnStart() {
  m_fPeriodTime = 0.0f;
  m_u8LiveCount = 0;
  m_fStepRemainder = 0.0f;
  m_u32Spawned = 0;
}

void CKHkRollingBarrel::OnRestart() {
  ReleaseAll();
  m_fPeriodTime = 0.0f;
}

bool CKHkRollingBarrel::OnStop() {
  ReleaseAll();
  return true;
}

void CKHkRollingBarrel::Activate() {
  CKHkMeca::Activate();
  m_fPeriodTime = 0.0f;
}

void CKHkRollingBarrel::Deactivate() {
  CKHkMeca::Deactivate();
  ReleaseAll();
}

std::uint32_t CKHkRollingBarrel::BarrelNumber(const CKRollingBarrelRecord* barrel) const {
  return m_pPool ? m_pPool->IndexOf(barrel) : 0xFFFFFFFFu;
}

void CKHkRollingBarrel::SpawnBarrel() {
  if (m_pPool == nullptr) return;
  // Guards the fixed-size m_apLive array, and is tested before Take so that a refused spawn does
  // not use up a record.
  if (m_u8LiveCount >= kMaxLive) {
    PC_LOG(Debug, kBarrelLog, "barrel spawner: %u barrels live, spawn refused", m_u8LiveCount);
    return;
  }
  CKRollingBarrelRecord* b = m_pPool->Take();
  if (b == nullptr) return;
  if (b->m_pMesh) b->m_pMesh->SetFrozen(false);
  if (b->m_pVolume) {
    if (CKSrvCollision* collision = CKSrvCollision::Get()) collision->ActivateCollidingVolume(b->m_pVolume);
    // Give does not clear the owner, so each spawn has to name the spawner now using the volume.
    b->m_pVolume->m_pOwner = this;
  }
  // The factor is 1/32767, so a masked value of 16383 gives about 0.5 and starts the mesh half a
  // turn round. This keeps barrels from all showing the same side.
  const float r = static_cast<float>(RandomInt() & 0xFFFF) * 3.0518509e-05f;
  if (b->m_pMesh) {
    const CKVector3 x{1.0f, 0.0f, 0.0f};
    b->m_pMesh->Rotate(&x, r * 360.0f);
  }
  b->m_vHeading = CKVector3{0.0f, 0.0f, 1.0f};
  b->m_vFacing = CKVector3{0.0f, 0.0f, 1.0f};
  b->m_fTurnRate = kStartTurnRate;
  b->m_fParameter = 0.0f;
  // An upward tangent keeps the first Roll from counting as a landing, since that needs a previous
  // y of 0 or less. The speed is at its minimum already, so the deceleration this implies is
  // clamped away.
  b->m_vPreviousTangent = CKVector3{0.0f, 1.0f, 0.0f};
  b->m_fSpeed = m_fMinSpeed;
  b->m_fSquashTimer = 0.0f;
  b->m_Ground.Reset();
  // Cleared first, because RegisterShadow returns at once for a caster marked as registered.
  b->m_Shadow.m_u8Registered = 0;
  RegisterShadow(*b);
  m_apLive[m_u8LiveCount++] = b;
  ++m_u32Spawned;
  if (m_pPool->m_u8RollingSound == 1)
    if (CKSound* sound = b->m_pSounds ? b->m_pSounds->GetSound(kSoundRolling) : nullptr) {
      if (b->m_pMesh) sound->AttachTo(b->m_pMesh);
      sound->SetLoop(true);
      sound->Play(0.0f);
    }
  PC_LOG(Debug, kBarrelLog, "barrel %u: spawned", BarrelNumber(b));
}

// Can be called each frame: a registered caster is left alone. A new one starts with the barrel's
// own position, an upward normal and height 0 until UpdateGround finds better values.
void CKHkRollingBarrel::RegisterShadow(CKRollingBarrelRecord& barrel) {
  if (m_pPool == nullptr || m_pPool->m_pShadow == nullptr || barrel.m_Shadow.m_u8Registered == 1) return;
  if (CKSrvShadow* shadows = CKSrvShadow::Get())
    shadows->RegisterCaster(m_pPool->m_pShadow, barrel.m_pRoot, &barrel.m_Shadow, 0, nullptr, 0);
  barrel.m_Shadow.m_vPosition = BarrelPosition(barrel.m_pRoot);
  barrel.m_Shadow.m_vNormal = CKVector3{0.0f, 1.0f, 0.0f};
  barrel.m_Shadow.m_fHeight = 0.0f;
  barrel.m_Shadow.m_u8Registered = 1;
}

void CKHkRollingBarrel::UnregisterShadow(CKRollingBarrelRecord& barrel) {
  if (m_pPool == nullptr || m_pPool->m_pShadow == nullptr || barrel.m_Shadow.m_u8Registered == 0) return;
  if (CKSrvShadow* shadows = CKSrvShadow::Get()) shadows->UnregisterCaster(&barrel.m_Shadow, m_pPool->m_pShadow);
  barrel.m_Shadow.m_u8Registered = 0;
}

void CKHkRollingBarrel::UpdateGround(CKRollingBarrelRecord& barrel) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (collision == nullptr || m_pPool == nullptr) return;
  const CKVector3 at = BarrelPosition(barrel.m_pRoot);
  // The probe settings are shared through the pool, while the result is kept per barrel.
  collision->FindGround(&m_pPool->m_Probe, &barrel.m_Ground, &at, 1);
  const bool noShadow = barrel.m_Ground.m_pGround && (barrel.m_Ground.m_pGround->m_u16Flags & kCollisionNoShadow);
  // With no ground below, or ground flagged to take no shadow, the caster is removed; it is
  // registered again once suitable ground returns.
  if (!barrel.m_Ground.IsFound() || barrel.m_Ground.m_pGround == nullptr || noShadow) {
    UnregisterShadow(barrel);
    return;
  }
  // Must come before the ground values are written, because a fresh registration overwrites
  // position, normal and height.
  RegisterShadow(barrel);
  if (barrel.m_Ground.m_u32State != kGroundNone) {
    barrel.m_Ground.GetWorldPoint(&barrel.m_Shadow.m_vPosition);
    barrel.m_Ground.GetWorldNormal(&barrel.m_Shadow.m_vNormal);
    barrel.m_Shadow.m_fHeight = barrel.m_Ground.m_fDistance;
    barrel.m_Shadow.m_u8Flags = static_cast<std::uint8_t>(barrel.m_Shadow.m_u8Flags & ~kShadowOff);
  }
}

void CKHkRollingBarrel::ReleaseBarrel(std::uint32_t index) {
  if (index >= m_u8LiveCount) return;
  CKRollingBarrelRecord* b = m_apLive[index];
  // The last live barrel fills the gap. Callers looping downwards have already visited it, so none
  // is skipped or handled twice. The released pointer is saved first because its slot is
  // overwritten.
  m_apLive[index] = m_apLive[m_u8LiveCount - 1u];
  m_apLive[--m_u8LiveCount] = nullptr;
  if (b->m_pMesh) b->m_pMesh->SetFrozen(true);
  if (b->m_pVolume)
    if (CKSrvCollision* collision = CKSrvCollision::Get()) collision->DeactivateCollidingVolume(b->m_pVolume);
  UnregisterShadow(*b);
  if (m_pPool && m_pPool->m_u8Explode == 1 && m_pPath && m_pPath->GetCurve()) {
    // The blast is placed at the barrel's parameter on the curve, so this has to happen before the
    // record goes back to the pool, where another spawn may reuse it.
    const CKVector3 point = m_pPath->GetCurve()->GetPoint(b->m_fParameter);
    Explode(point);
    PC_LOG(Debug, kBarrelLog, "barrel %u: exploded", BarrelNumber(b));
  }
  if (CKSound* sound = b->m_pSounds ? b->m_pSounds->GetSound(kSoundRolling) : nullptr) sound->Stop(false);
  if (m_pPool) m_pPool->Give(b);
}

// Clears the field quietly: unlike ReleaseBarrel it causes no explosions. The live count is reset
// once at the end, as every slot is emptied.
void CKHkRollingBarrel::ReleaseAll() {
  for (std::uint32_t i = m_u8LiveCount; i-- > 0;) {
    CKRollingBarrelRecord* b = m_apLive[i];
    m_apLive[i] = nullptr;
    if (b == nullptr) continue;
    if (b->m_pMesh) b->m_pMesh->SetFrozen(true);
    if (b->m_pVolume)
      if (CKSrvCollision* collision = CKSrvCollision::Get()) collision->DeactivateCollidingVolume(b->m_pVolume);
    UnregisterShadow(*b);
    if (CKSound* sound = b->m_pSounds ? b->m_pSounds->GetSound(kSoundRolling) : nullptr) sound->Stop(false);
    if (m_pPool) m_pPool->Give(b);
  }
  m_u8LiveCount = 0;
}

void CKHkRollingBarrel::Explode(const CKVector3& point) {
  CKSrvFx* fx = CKSrvFx::Get();
  CKFxData* data = m_pPool ? m_pPool->m_pExplosion : nullptr;
  if (fx == nullptr || data == nullptr) return;
  std::uint8_t count = 0;
  CKNodeFx** nodes = fx->FindFx(data->GetNodeType(), &count, data->GetEventKey());
  CKNodeFx* node = nullptr;
  // Picks the first effect node that is both idle and not taken. If all are busy the barrel
  // vanishes without an explosion.
  for (std::uint8_t i = 0; nodes && i < count && node == nullptr; ++i)
    if (nodes[i] && nodes[i]->IsIdle() && !nodes[i]->IsTaken()) node = nodes[i];
  if (node == nullptr) return;
  node->SetData(data);
  // Marking the node as taken stops the search above from choosing it again while it is being set
  // up; Release below ends that claim.
  node->SetTaken();
  node->SetOwner(this);
  node->Start();
  if (node->IsKindOf(CKExplosionNodeFx::kTypeId)) {
    auto* explosion = static_cast<CKExplosionNodeFx*>(node);
    // Lifted by one radius, from the path point up towards the middle of the barrel.
    const CKVector3 raised{point.x, point.y + m_pPool->m_fRadius, point.z};
    explosion->SetPosition(raised, this);
    explosion->SetDamageSource(this, this);
    explosion->SetDamageKind(kDamageKind, this);
    explosion->SetDamageMask(kDamageMask, this);
    explosion->Detonate(this, 0, nullptr);
  }
  node->Release(this);
}

void CKHkRollingBarrel::StepSchedule(float dt) {
  const float old = m_fPeriodTime;
  float now = old + dt;
  // Past the period the interval wraps. With period 5, old time 4.9 and dt 0.2, now becomes 0.1,
  // and times above 4.9 or below 0.1 spawn a barrel.
  if (now > m_fPeriod) {
    now -= m_fPeriod;
    for (float t : m_SpawnTimes)
      if (t > old || t < now) SpawnBarrel();
  } else {
    for (float t : m_SpawnTimes)
      if (old < t && t < now) SpawnBarrel();
  }
  m_fPeriodTime = now;
}

void CKHkRollingBarrel::Update(CKClock* frame) {
  if (m_pPath == nullptr) return;
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  if (m_pPool && m_pPool->m_u8Explode == 1) {
    for (std::uint32_t i = m_u8LiveCount; i-- > 0;) {
      CKBoundingVolume* volume = m_apLive[i]->m_pVolume;
      if (volume == nullptr) continue;
      for (CKContactReport* report = volume->m_pCollisionLink; report; report = report->m_pNext) {
        // A report does not say which side is the barrel, so the other volume is whichever one is
        // not its own.
        CKBoundingVolume* other = report->GetFirstVolume() == volume ? report->GetSecondVolume() : report->GetFirstVolume();
        if (other && (other->m_u8VolumeFlags & kVolumeActive) && report->HasContactData()) {
          ReleaseBarrel(i);
          // The barrel has been released, so its remaining reports no longer matter.
          break;
        }
      }
    }
  }
  // Spawning comes before rolling, so a new barrel already moves in the frame it appears.
  if (IsSpawning()) StepSchedule(dt);
  RollAll(dt);
  for (std::uint32_t i = m_u8LiveCount; i-- > 0;) {
    CKRollingBarrelRecord* b = m_apLive[i];
    // A timer of 0 means no squash is running; Roll sets it on landing.
    if (b->m_fSquashTimer <= 0.0f) continue;
    if (m_pPool && b->m_fSquashTimer < m_pPool->m_fSquashDuration) {
      const float s = m_pPool->GetSquashScale(b->m_fSquashTimer);
      // What y loses z gains: a scale of 0.75 gives y 0.75 and z 1.25.
      if (b->m_pRoot) b->m_pRoot->ScaleXYZ(1.0f, s, 2.0f - s);
      b->m_fSquashTimer += dt;
    } else {
      b->m_fSquashTimer = 0.0f;
    }
  }
}

void CKHkRollingBarrel::RollAll(float dt) {
  const bool fixed = (m_u32Flags & kFlagFixedStep) != 0;
  float frameTime = dt;
  if (fixed) {
    frameTime = dt + m_fStepRemainder;
    // Whole steps are used up and the rest is carried to the next frame. A frame time of 0.035
    // leaves 0.005 after three steps; one of 0.01 or less takes no step and is carried over whole.
    m_fStepRemainder = BarrelStepDown(frameTime, kStep);
  }
  for (std::uint32_t i = m_u8LiveCount; i-- > 0;) Roll(i, frameTime, m_fStepRemainder, fixed, dt);
}

// Moves one barrel along the path, then updates its matrix, trail, landing effects, facing, spin
// and ground. Returns false if the barrel reached the end and was released; its record belongs to
// the pool again by then, so nothing may touch it afterwards. Needs m_pPath, which Update checks.
bool CKHkRollingBarrel::Roll(std::uint32_t index, float frameTime, float remainder, bool fixed, float dt) {
  CKRollingBarrelRecord& b = *m_apLive[index];
  m_pPath->SetParameter(b.m_fParameter);
  CKCurve* curve = m_pPath->GetCurve();
  // Without a curve the length is 0, so the barrel is released as soon as its parameter rises
  // above 0.
  const float length = curve ? curve->GetLength() : 0.0f;
  if (fixed) {
    float left = frameTime;
    while (left > remainder) {
      // Repeats the same subtraction as BarrelStepDown from the same start, so the values match
      // exactly and every barrel takes the same number of steps.
      const float next = left - kStep;
      if (next == left) break;
      left = next;
      const float v = m_pPath->GetStepRollAt(b.m_fParameter);
      // This value is a marker, not a slope: it drops the barrel straight to minimum speed.
      if (v == kResetRoll) {
        b.m_fSpeed = m_fMinSpeed;
      } else {
        // A roll value of 100 with acceleration 5 adds 0.05 per step, which is 5 per second over a
        // 0.01 step. Negative values slow the barrel down.
        b.m_fSpeed += v * m_fAcceleration * 0.0001f;
        if (b.m_fSpeed > m_fMaxSpeed) {
          b.m_fSpeed = m_fMaxSpeed;
        } else if (b.m_fSpeed < m_fMinSpeed) {
          b.m_fSpeed = m_fMinSpeed;
        }
      }
      b.m_fParameter += b.m_fSpeed * kStep;
      if (length < b.m_fParameter) {
        m_EndEvents.Fire(this);
        ReleaseBarrel(index);
        return false;
      }
    }
  } else {
    // Uses the tangent of the previous frame: climbing slows the barrel towards minimum speed,
    // level or falling path speeds it up towards the maximum.
    if (b.m_vPreviousTangent.y > 0.0f) {
      b.m_fSpeed = std::max(b.m_fSpeed - dt * m_fDeceleration, m_fMinSpeed);
    } else {
      b.m_fSpeed = std::min(b.m_fSpeed + dt * m_fAcceleration, m_fMaxSpeed);
    }
    b.m_fParameter += b.m_fSpeed * dt;
    if (length < b.m_fParameter) {
      m_EndEvents.Fire(this);
      ReleaseBarrel(index);
      return false;
    }
  }
  const float step = fixed ? frameTime : dt;
  CKVector3 p{0.0f, 0.0f, 0.0f};
  CKVector3 d{0.0f, 0.0f, 1.0f};
  m_pPath->AdvanceTo(&p, b.m_fParameter, &d);
  if (b.m_pRoot && b.m_pRoot->GetModellingMatrix()) {
    CKMatrix matrix;
    CopyMatrix(&matrix, b.m_pRoot->GetModellingMatrix());
    SetMatrixPos(&matrix, &p);
    // The copied matrix may still be marked as identity, which no longer holds once it has a
    // position.
    matrix.type &= ~kGfxMatrixIdentity;
    b.m_pRoot->SetMatrix(&matrix);
  }
  if (m_pPool && m_pPool->m_u8Trail == 1 && b.m_pMesh)
    if (const CKMatrix* world = b.m_pMesh->GetWorldMatrix()) m_pPool->EmitTrail(*world);
  // A landing is the point where the path turns from level or falling to rising, for example a
  // tangent y going from -0.3 to 0.2.
  if (d.y > 0.0f && b.m_vPreviousTangent.y <= 0.0f && m_pPool) {
    // Started at the step length rather than 0, because Update reads 0 as no squash.
    b.m_fSquashTimer = step;
    m_pPool->EmitImpact(p, true);
    const float r = static_cast<float>(RandomInt() & 0xFFFF) / 32767.0f;
    const float pitch = m_pPool->m_fMinPitch + r * (m_pPool->m_fMaxPitch - m_pPool->m_fMinPitch);
    if (CKSound* sound = b.m_pSounds ? b.m_pSounds->GetSound(kSoundImpact) : nullptr) {
      if (b.m_pMesh) sound->AttachTo(b.m_pMesh);
      sound->SetPitch(pitch);
      sound->Play(0.0f);
    }
  }
  // Stored only after the landing test, which compares the old tangent with the new one.
  b.m_vPreviousTangent = d;
  // On a steep path the horizontal part of the tangent is too short to give a steady direction: a
  // unit tangent with y 0.99 leaves only about 0.14. The root's current forward axis is used
  // instead, and a zero vector keeps the old heading.
  if (std::fabs(d.y) < 0.99f) {
    CKVector3 h{d.x, 0.0f, d.z};
    if (GetVector3Length(&h) != 0.0f) {
      NormalizeVector3(&h);
      b.m_vHeading = h;
    }
  } else if (const CKMatrix* m = b.m_pRoot ? b.m_pRoot->GetModellingMatrix() : nullptr) {
    CKVector3 h{m->at.x, 0.0f, m->at.z};
    if (GetVector3Length(&h) != 0.0f) {
      NormalizeVector3(&h);
      b.m_vHeading = h;
    }
  }
  if (b.m_vFacing.x != b.m_vHeading.x || b.m_vFacing.y != b.m_vHeading.y || b.m_vFacing.z != b.m_vHeading.z) {
    // The furthest the facing may move this frame. With turn rate 2 and step 0.05 it is 0.1, so a
    // gap of 0.5 closes by a fifth; a gap smaller than 0.1 snaps shut, which avoids overshooting.
    const float m = step * b.m_fTurnRate;
    const CKVector3 diff = vec3::Sub(b.m_vHeading, b.m_vFacing);
    const float d2 = vec3::Dot(diff, diff);
    if (d2 < m * m) {
      b.m_vFacing = b.m_vHeading;
    } else {
      b.m_vFacing = vec3::Add(b.m_vFacing, vec3::Scale(diff, m / std::sqrt(d2)));
    }
  }
  if (b.m_pRoot) {
    // Moving in a straight line towards the heading shortens the facing vector, so a normalized
    // copy is used to orient the root.
    CKVector3 at = b.m_vFacing;
    NormalizeVector3(&at);
    const CKVector3 up{0.0f, 1.0f, 0.0f};
    b.m_pRoot->OrientAtUp(&at, &up);
  }
  if (b.m_pMesh && m_pPool && m_pPool->m_fRadius > 0.0f) {
    const CKVector3 x{1.0f, 0.0f, 0.0f};
    // Distance over radius is the angle in radians, turned into degrees. Speed 4, radius 0.5 and
    // step 0.02 give 0.16 radians, about 9.2 degrees, so the surface rolls without slipping. The
    // radius test above prevents a division by zero.
    b.m_pMesh->Rotate(&x, b.m_fSpeed / m_pPool->m_fRadius * step * kBarrelDegrees);
  }
  if (b.m_pMesh && !b.m_pMesh->IsFrozen()) UpdateGround(b);
  return true;
}
