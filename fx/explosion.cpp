/*
 * Plays a detonation as a timed list of parts: particle bursts, thrown debris and other effects,
 * with sound, vibration, camera quake and a growing hit sphere. The data object owns the parts,
 * and a pooled node holds a parallel list of slots with the resources some parts need; slot i
 * works with part i. The calls must run in order: SetData, Start, the setters, Detonate, because
 * Start resets the placement and the damage source. Detonate fires the parts already due, Update
 * fires the rest and grows the sphere, and Stop makes the node free again once the duration is
 * over and each slot has fired.
 */
#include "fx/explosion.h"

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/quake_camera_launcher.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/shared_operations.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "fx/fx_payload.h"
#include "fx/fx_service.h"
#include "fx/shock_wave.h"
#include "fx/spark.h"
#include "game/enemies/projectile.h"
#include "input_logic/input.h"
#include "input_logic/vibration.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/bounding_volume.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr const char* kExplosionLog = "fx";
// Smallest part in a record: kind, a 4-byte payload, start time.
constexpr std::size_t kExplosionMinPartBytes = 12;
// Most debris one part launches: a count from data is a loop bound per detonation.
constexpr std::uint32_t kExplosionMostDebris = 256;

// s(r): a uniform draw in [-1, 1] from the engine generator.
float ExplosionSignedDraw() { return 1.0f - 2.0f * static_cast<float>(RandomInt()) / 32767.0f; }

CKVector3 ExplosionCross(const CKVector3& a, const CKVector3& b) {
  CKVector3 out;
  CrossVector3(&out, &a, &b);
  return out;
}

CSGBranch* ExplosionSector0Root() {
  CKObject* root = g_pYellowPages != nullptr ? g_pYellowPages->m_pSector0Root : nullptr;
  return root != nullptr && root->IsKindOf(CSGBranch::kTypeId) ? static_cast<CSGBranch*>(root) : nullptr;
}

// Null when there is no service of this kind; Detonate then goes on without a hit sphere.
CKSrvCollision* ExplosionCollision() {
  CKService* service = g_pYellowPages != nullptr ? g_pYellowPages->m_pSrvCollision : nullptr;
  return service != nullptr && service->IsKindOf(CKSrvCollision::kTypeId) ? static_cast<CKSrvCollision*>(service)
                                                                          : nullptr;
}

// Moves a scene leaf to the position, keeping its rotation (its frame marked dirty).
void ExplosionPlaceLeaf(CSGMovable* node, const GfxV3d& position) {
  const CKMatrix* modelling = node->GetModellingMatrix();
  if (modelling == nullptr) return;
  CKMatrix matrix = *modelling;
  const CKVector3 at(position.x, position.y, position.z);
  SetMatrixPos(&matrix, &at);
  // The bit would otherwise still claim that the matrix has no translation.
  matrix.type &= ~kGfxMatrixIdentity;
  node->SetMatrix(&matrix);
}

// The first free node (idle, not taken) serving `data`, bound to it and
// started for `owner`; null when none is free.
CKNodeFx* ExplosionTakeNode(CKFxData* data, CKObject* owner) {
  CKSrvFx* fx = CKSrvFx::Get();
  if (fx == nullptr || data == nullptr) return nullptr;
  std::uint8_t count = 0;
  CKNodeFx** nodes = fx->FindFx(data->GetNodeType(), &count, data->GetEventKey());
  for (std::uint8_t i = 0; nodes != nullptr && i < count; ++i) {
    CKNodeFx* node = nodes[i];
    if (node == nullptr || !node->IsIdle() || node->IsTaken()) continue;
    // The data must be bound before Start, which reads it: an explosion node started without data
    // stops at once. The owner is set first as well, because the setters called afterwards accept
    // the holder only.
    node->SetData(data);
    node->SetTaken();
    node->SetOwner(owner);
    node->Start();
    return node;
  }
  return nullptr;
}

// The data an effect part starts: the kind each part takes.
TypeId ExplosionPartDataType(std::uint32_t kind) {
  // The result is the kind that Load demands of the reference. Kinds without a case of their own
  // accept any effect data.
  switch (kind) {
    case kExplosionPartShockWave: return CKShockWaveFxData::kTypeId;
    case kExplosionPartSpark: return CKSparkFxData::kTypeId;
    default: return CKFxData::kTypeId;
  }
}

bool ExplosionReadVector(CKStream* stream, CKVector3* v) {
  return stream->ReadValue(&v->x) && stream->ReadValue(&v->y) && stream->ReadValue(&v->z);
}

void ExplosionWriteVector(CKStream* stream, const CKVector3& v) {
  stream->WriteValue(v.x);
  stream->WriteValue(v.y);
  stream->WriteValue(v.z);
}

// Kind 0 payload: speed, speed bias, start width and height, end width and
// height, emission count and bias, emitter size, direction, direction bias,
// force, then the four size biases.
bool ExplosionReadBurst(CKStream* stream, ParticleOverrides* o) {
  // The order of these 24 four-byte values is the record's layout and must match
  // ExplosionWriteBurst. The override flags are not among them; they come from CreatePart.
  return stream->ReadValue(&o->m_fSpeed) && stream->ReadValue(&o->m_fSpeedBias) &&
         stream->ReadValue(&o->m_fStartWidth) && stream->ReadValue(&o->m_fStartHeight) &&
         stream->ReadValue(&o->m_fEndWidth) && stream->ReadValue(&o->m_fEndHeight) &&
         stream->ReadValue(&o->m_u32EmissionCount) && stream->ReadValue(&o->m_u32EmissionBias) &&
         ExplosionReadVector(stream, &o->m_EmitterSize) && ExplosionReadVector(stream, &o->m_Direction) &&
         ExplosionReadVector(stream, &o->m_DirectionBias) && ExplosionReadVector(stream, &o->m_Force) &&
         stream->ReadValue(&o->m_fStartWidthBias) && stream->ReadValue(&o->m_fStartHeightBias) &&
         stream->ReadValue(&o->m_fEndWidthBias) && stream->ReadValue(&o->m_fEndHeightBias);
}

void ExplosionWriteBurst(CKStream* stream, const ParticleOverrides& o) {
  stream->WriteValue(o.m_fSpeed);
  stream->WriteValue(o.m_fSpeedBias);
  stream->WriteValue(o.m_fStartWidth);
  stream->WriteValue(o.m_fStartHeight);
  stream->WriteValue(o.m_fEndWidth);
  stream->WriteValue(o.m_fEndHeight);
  stream->WriteValue(o.m_u32EmissionCount);
  stream->WriteValue(o.m_u32EmissionBias);
  ExplosionWriteVector(stream, o.m_EmitterSize);
  ExplosionWriteVector(stream, o.m_Direction);
  ExplosionWriteVector(stream, o.m_DirectionBias);
  ExplosionWriteVector(stream, o.m_Force);
  stream->WriteValue(o.m_fStartWidthBias);
  stream->WriteValue(o.m_fStartHeightBias);
  stream->WriteValue(o.m_fEndWidthBias);
  stream->WriteValue(o.m_fEndHeightBias);
}

// The projectile type a debris slot's accessor gives, or null.
CKProjectileType* ExplosionDebrisType(CKObject* resource) {
  // The slot names an accessor, not the type itself, so the type is looked up through it on each
  // call: once when the node loads, to check the slot, and again whenever debris is fired.
  CKObject* object = nullptr;
  if (resource == nullptr) return nullptr;
  if (resource->IsKindOf(CKAccessor::kTypeId)) object = static_cast<CKAccessor*>(resource)->OperationA();
  return object != nullptr && object->IsKindOf(CKProjectileType::kTypeId) ? static_cast<CKProjectileType*>(object)
                                                                          : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- data

CKExplosionFxData::CKExplosionFxData() { m_Parts.reserve(kPartGrowth); }

CKExplosionFxData::~CKExplosionFxData() { DestroyParts(); }

std::uint32_t CKExplosionFxData::GetNodeType() { return CKExplosionNodeFx::kTypeId; }

// The parts are held by raw pointer and belong to this object, so each path that empties the list
// has to come through here.
void CKExplosionFxData::DestroyParts() {
  for (ExplosionPart* part : m_Parts) delete part;
  m_Parts.clear();
}

// Returns a part that m_Parts already owns, so the caller must not delete it, or null for an
// unknown kind. The defaults matter mostly for particles, whose record is read over them.
ExplosionPart* CKExplosionFxData::CreatePart(std::uint32_t kind) {
  if (kind >= kExplosionPartKindCount) return nullptr;
  auto* part = new ExplosionPart();
  part->m_u32Kind = kind;
  ParticleOverrides& o = part->m_Overrides;
  o.m_u32EmissionCount = 5;
  o.m_u32EmissionBias = 2;
  o.m_EmitterSize = CKVector3(1.0f, 1.0f, 1.0f);
  o.m_fSpeed = 5.0f;
  o.m_fSpeedBias = 1.0f;
  o.m_fStartWidth = o.m_fStartHeight = o.m_fEndWidth = o.m_fEndHeight = 1.0f;
  o.m_u32Flags = 0x1FF;  // every override applies
  // Grows the list in fixed steps of kPartGrowth instead of leaving the growth to the vector.
  if (m_Parts.size() == m_Parts.capacity()) m_Parts.reserve(m_Parts.size() + kPartGrowth);
  m_Parts.push_back(part);
  return part;
}

std::int32_t CKExplosionFxData::Load(CKStream* stream, std::uint32_t mode) {
  if (!LoadBase(stream, mode)) return 0;
  if (mode != 0) return 1;
  // Dropped before anything is read, so a second load replaces the parts instead of adding to
  // them.
  DestroyParts();
  std::uint32_t count = 0;
  // A reference that yields fewer than 4 bytes was cut short. The count is read against the
  // smallest part size, so a damaged count is refused before it can drive the loop below.
  if (!stream->ReadValue(&m_fDuration) || !stream->ReadValue(&m_fRadiusMargin) ||
      !stream->ReadValue(&m_fGrowthRate) || !stream->ReadValue(&m_fMaxRadius) ||
      stream->ReadObjectRef(&m_pSounds) < 4 || stream->ReadObjectRef(&m_pVibration) < 4 ||
      !stream->ReadValue(&m_u8Flags) || !stream->ReadCount(&count, kExplosionMinPartBytes)) {
    PC_LOG(Error, kExplosionLog, "explosion data record cut off (offset %d)", stream->Tell());
    return 0;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t kind = 0;
    // Leaving the loop here makes the list shorter than count, which the test after the loop turns
    // into a failed load.
    if (!stream->ReadValue(&kind)) break;
    ExplosionPart* part = CreatePart(kind);
    // The payload's size depends on the kind, so nothing after an unknown kind could be read in
    // step; the whole record is given up.
    if (part == nullptr) {
      PC_LOG(Error, kExplosionLog, "explosion data: part %u has kind %u (0 to 5 only)", i, kind);
      DestroyParts();
      return 0;
    }
    bool ok = true;
    if (kind == kExplosionPartParticles) {
      ok = ExplosionReadBurst(stream, &part->m_Overrides);
    } else if (kind == kExplosionPartDebris) {
      ok = stream->ReadValue(&part->m_u32DebrisCount) && stream->ReadValue(&part->m_fDebrisSpeed) &&
           stream->ReadValue(&part->m_fDebrisSpeedBias) && ExplosionReadVector(stream, &part->m_DebrisDirection) &&
           ExplosionReadVector(stream, &part->m_DebrisSpread);
    } else {
      // A reference of the wrong kind is kept null (logged): the part does nothing.
      CKBase* effect = nullptr;
      ok = stream->ReadObjectRef(&effect, ExplosionPartDataType(kind)) >= 4;
      part->m_pEffect = static_cast<CKFxData*>(effect);
    }
    // Too large a count is lowered, not refused: 300 becomes 256 and the load goes on. FireDebris
    // relies on this limit, as it loops over the count without a check of its own.
    if (ok && part->m_u32DebrisCount > kExplosionMostDebris) {
      PC_LOG(Warn, kExplosionLog, "explosion data: part %u asks %u debris, launching %u", i,
             part->m_u32DebrisCount, kExplosionMostDebris);
      part->m_u32DebrisCount = kExplosionMostDebris;
    }
    // The start time closes each part, whatever its kind. A failure drops the earlier parts too,
    // so a half-read explosion is never left behind.
    if (!ok || !stream->ReadValue(&part->m_fStartTime)) {
      PC_LOG(Error, kExplosionLog, "explosion data: part %u cut off (offset %d)", i, stream->Tell());
      DestroyParts();
      return 0;
    }
  }
  if (m_Parts.size() != count) {
    PC_LOG(Error, kExplosionLog, "explosion data: parts cut off (offset %d)", stream->Tell());
    DestroyParts();
    return 0;
  }
  return 1;
}

// Must write the fields in the order Load reads them. The override flags are left out, since
// CreatePart sets them again on loading, and a debris count lowered by Load is saved as lowered.
std::int32_t CKExplosionFxData::Save(CKStream* stream, std::uint32_t mode) {
  SaveBase(stream, mode);
  if (mode != 0) return 1;
  stream->WriteValue(m_fDuration);
  stream->WriteValue(m_fRadiusMargin);
  stream->WriteValue(m_fGrowthRate);
  stream->WriteValue(m_fMaxRadius);
  stream->WriteObjectRef(m_pSounds);
  stream->WriteObjectRef(m_pVibration);
  stream->WriteValue(m_u8Flags);
  stream->WriteValue(static_cast<std::uint32_t>(m_Parts.size()));
  for (const ExplosionPart* part : m_Parts) {
    stream->WriteValue(part->m_u32Kind);
    if (part->m_u32Kind == kExplosionPartParticles) {
      ExplosionWriteBurst(stream, part->m_Overrides);
    } else if (part->m_u32Kind == kExplosionPartDebris) {
      stream->WriteValue(part->m_u32DebrisCount);
      stream->WriteValue(part->m_fDebrisSpeed);
      stream->WriteValue(part->m_fDebrisSpeedBias);
      ExplosionWriteVector(stream, part->m_DebrisDirection);
      ExplosionWriteVector(stream, part->m_DebrisSpread);
    } else {
      stream->WriteObjectRef(part->m_pEffect);
    }
    stream->WriteValue(part->m_fStartTime);
  }
  return 1;
}

std::int32_t CKExplosionFxData::Reset(std::uint32_t mode) {
  if (mode == 0) {
    if (m_pSounds != nullptr) m_pSounds->Reset(0);
    if (m_pVibration != nullptr) m_pVibration->Reset(0);
  }
  // Two parts may share one data: each is reset once.
  std::vector<const CKFxData*> seen;
  for (const ExplosionPart* part : m_Parts) {
    if (part->m_u32Kind < kExplosionPartShockWave || part->m_pEffect == nullptr) continue;
    bool again = false;
    for (const CKFxData* s : seen) again = again || s == part->m_pEffect;
    // A part that names this same data is passed over, because resetting it would call this method
    // again without end.
    if (again || part->m_pEffect == this) continue;
    seen.push_back(part->m_pEffect);
    part->m_pEffect->Reset(mode);
  }
  return 1;
}

void CKExplosionFxData::ReleaseData() {
  DestroyParts();
  m_Parts.reserve(kPartGrowth);
  m_pSounds = nullptr;
  m_pVibration = nullptr;
  CKFxData::ReleaseData();
}

// Reaches just the first part that holds shock wave data; later ones keep their value. False means
// that there was none.
bool CKExplosionFxData::SetShockWaveHitValue(std::uint32_t value) {
  for (ExplosionPart* part : m_Parts) {
    if (part->m_u32Kind != kExplosionPartShockWave || part->m_pEffect == nullptr) continue;
    if (!part->m_pEffect->IsKindOf(CKShockWaveFxData::kTypeId)) continue;
    static_cast<CKShockWaveFxData*>(part->m_pEffect)->SetHitValue(value);
    return true;
  }
  return false;
}

// The data acts as holder for the length of this call. False means that nothing was detonated, for
// example because no node was free.
bool CKExplosionFxData::DetonateAt(const CKMatrix& matrix) {
  CKNodeFx* node = ExplosionTakeNode(this, this);
  if (node == nullptr) return false;
  // The type must be certain before the cast below. A node of another kind has already been
  // started, so it is stopped and given back, not just dropped.
  if (!node->IsKindOf(CKExplosionNodeFx::kTypeId)) {
    node->StopAndRelease(this);
    return false;
  }
  auto* explosion = static_cast<CKExplosionNodeFx*>(node);
  // Must follow the start made in ExplosionTakeNode, which put the placement back to identity.
  // Start also cleared the damage source, so an explosion set off this way has no hit sphere.
  explosion->SetMatrix(matrix, this);
  explosion->Detonate(this, 0, nullptr);
  // The hold was needed just for the setters. Update goes by the detonated flag and not by the
  // holder, so letting go here does not end the explosion.
  explosion->Release(this);
  return true;
}

std::int32_t CKExplosionFxData::HandleMessage(std::uint16_t messageId, void* payload) {
  const std::int32_t base = CKFxData::HandleMessage(messageId, payload);
  switch (messageId) {
    case kMsgPlace: {
      CKMatrix placement;
      if (FxPayloadObject(payload) != nullptr && FxPlacementFromPayload(payload, &placement)) DetonateAt(placement);
      return CombineMessageResults(base, 0);
    }
    case kMsgPlaceOnObject: {
      CKBase* object = FxPayloadObject(payload);
      if (object == nullptr) return CombineMessageResults(base, 0);
      CKMatrix placement;
      // This placement stays in use when the object is not a hook or the hook has no leaf node:
      // the explosion then goes off at the origin, unrotated.
      MatrixSetIdentity(&placement);
      placement.type = kGfxMatrixIdentityType;
      CKObject* node = object->IsKindOf(CKHook::kTypeId) ? static_cast<CKHook*>(object)->m_pNode : nullptr;
      if (node != nullptr && node->IsKindOf(CSGLeaf::kTypeId)) {
        auto* leaf = static_cast<CSGLeaf*>(node);
        // Refreshed before it is read, and then copied, so the explosion keeps this placement even
        // if the leaf moves on.
        leaf->RefreshWorldMatrix(false);
        if (const CKMatrix* world = leaf->GetWorldMatrix()) placement = *world;
      }
      DetonateAt(placement);
      return CombineMessageResults(base, 0);
    }
    default:
      return base;
  }
}

// ---------------------------------------------------------------- node

CKExplosionNodeFx::CKExplosionNodeFx() {
  MatrixSetIdentity(&m_Matrix);
  m_Matrix.type = kGfxMatrixIdentityType;
}

CKExplosionNodeFx::~CKExplosionNodeFx() = default;

std::int32_t CKExplosionNodeFx::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKNode3dFx::Load(stream, mode)) return 0;
  if (mode == 0) {
    m_Slots.clear();
    std::uint32_t count = 0;
    // Each slot holds at least its kind.
    if (!stream->ReadCount(&count, sizeof(std::uint32_t))) {
      PC_LOG(Error, kExplosionLog, "explosion node: slot count does not fit (offset %d)", stream->Tell());
      return 0;
    }
    m_Slots.resize(count);
    for (ExplosionPartSlot& slot : m_Slots) {
      if (!stream->ReadValue(&slot.m_u32Kind)) {
        PC_LOG(Error, kExplosionLog, "explosion node record cut off (offset %d)", stream->Tell());
        m_Slots.clear();
        return 0;
      }
      // Effect parts need no resource, so their slot is the kind alone: 4 bytes. Just particle and
      // debris slots carry a reference.
      if (slot.m_u32Kind > kExplosionPartDebris) continue;
      // A particle part's accessor, or a debris part's accessor of a projectile type.
      CKBase* resource = nullptr;
      const TypeId kind = slot.m_u32Kind == kExplosionPartParticles ? CKSrvFxParticlesAccessor::kTypeId : TypeId{0};
      if (stream->ReadObjectRef(&resource, kind) < 4) {
        PC_LOG(Error, kExplosionLog, "explosion node record cut off (offset %d)", stream->Tell());
        m_Slots.clear();
        return 0;
      }
      // What counts is the type the accessor yields, so it is tested after the read. A bad one is
      // set to null and the load goes on; FireDebris later does nothing for that slot.
      if (resource != nullptr && slot.m_u32Kind == kExplosionPartDebris &&
          ExplosionDebrisType(static_cast<CKObject*>(resource)) == nullptr) {
        PC_LOG(Warn, kExplosionLog, "explosion node: a debris slot names no projectile type's accessor");
        resource = nullptr;
      }
      slot.m_pResource = static_cast<CKObject*>(resource);
    }
    if (!stream->ReadValue(&m_u8Flags) || stream->ReadObjectRef(&m_pQuake) < 4) {
      PC_LOG(Error, kExplosionLog, "explosion node record cut off (offset %d)", stream->Tell());
      m_Slots.clear();
      return 0;
    }
  }
  m_fElapsed = 0.0f;
  m_pData = nullptr;
  m_pSphere = nullptr;
  m_pDamageSource = nullptr;
  return 1;
}

std::int32_t CKExplosionNodeFx::Save(CKStream* stream, std::uint32_t mode) { return CKNode3dFx::Save(stream, mode); }

std::int32_t CKExplosionNodeFx::Reset(std::uint32_t mode) {
  AddToSaveList(this);
  std::vector<const CKObject*> seen;
  for (const ExplosionPartSlot& slot : m_Slots) {
    if (slot.m_pResource == nullptr || slot.m_u32Kind > kExplosionPartDebris) continue;
    // Several slots may share one accessor; it is reset once.
    bool again = false;
    for (const CKObject* s : seen) again = again || s == slot.m_pResource;
    if (again) continue;
    seen.push_back(slot.m_pResource);
    slot.m_pResource->Reset(mode);
  }
  if (m_pQuake != nullptr) m_pQuake->Reset(mode);
  return 1;
}

void CKExplosionNodeFx::ReleaseData() {
  // The sphere was taken from the collision service by Detonate. It leaves the scene tree first
  // and is released second, so the tree keeps no link to a sphere that was given back.
  if (m_pSphere != nullptr) {
    if (CSGBranch* parent = m_pSphere->GetParent()) parent->RemoveChild(m_pSphere);
    m_pSphere->Release();
    m_pSphere = nullptr;
  }
  m_Slots.clear();
  m_pData = nullptr;
  m_pQuake = nullptr;
  m_pDamageSource = nullptr;
  m_pDebrisTarget = nullptr;
  CKNode3dFx::ReleaseData();
}

CKFxData* CKExplosionNodeFx::GetData() { return m_pData; }

void CKExplosionNodeFx::SetData(CKFxData* data) {
  m_pData = data != nullptr && data->IsKindOf(CKExplosionFxData::kTypeId) ? static_cast<CKExplosionFxData*>(data)
                                                                          : nullptr;
}

void CKExplosionNodeFx::Start() {
  m_u8Flags = static_cast<std::uint8_t>((m_u8Flags | kFlagTaken) & ~kFlagIdle);
  m_pDebrisTarget = nullptr;
  m_u32DebrisParameter = 0;
  MatrixSetIdentity(&m_Matrix);
  m_Matrix.type = kGfxMatrixIdentityType;
  // Stop marks the node idle and not taken again, so a start without data leaves it free for the
  // next caller.
  if (m_pData == nullptr) {
    Stop();
    return;
  }
  // A sphere still held from an earlier run goes back first.
  if (m_pSphere != nullptr) {
    if (CSGBranch* parent = m_pSphere->GetParent()) parent->RemoveChild(m_pSphere);
    m_pSphere->Release();
  }
  m_pSphere = nullptr;
  m_pDamageSource = nullptr;
  // Until Detonate sets this flag again, Update returns at once, which gives the holder time to
  // place the node.
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagDetonated);
  m_fDuration = m_pData->m_fDuration;
  m_bMismatchLogged = false;
}

void CKExplosionNodeFx::Stop() {
  if (m_pSphere != nullptr) {
    if (CSGBranch* parent = m_pSphere->GetParent()) parent->RemoveChild(m_pSphere);
    m_pSphere->Release();
    m_pSphere = nullptr;
  }
  const CKVibrationData* vibration = m_pData != nullptr ? m_pData->m_pVibration : nullptr;
  // Only a vibration of mode 0 is ended here; with another mode it is left running.
  if (vibration != nullptr && vibration->m_u8Mode == 0) {
    if (CKInput* input = g_pYellowPages != nullptr ? g_pYellowPages->m_pInput : nullptr) input->StopVibration(this, 0);
  }
  // Together these flags make the node available again, since ExplosionTakeNode looks for one that
  // is idle and not taken.
  m_u8Flags = static_cast<std::uint8_t>((m_u8Flags & ~(kFlagTaken | kFlagDetonated)) | kFlagIdle);
  m_pDamageSource = nullptr;
}

void CKExplosionNodeFx::SetPosition(const CKVector3& position, const CKObject* owner) {
  if (!IsHeldBy(owner)) return;
  SetMatrixPos(&m_Matrix, &position);
  m_Matrix.type &= ~kGfxMatrixIdentity;
}

void CKExplosionNodeFx::SetMatrix(const CKMatrix& matrix, const CKObject* owner) {
  if (IsHeldBy(owner)) m_Matrix = matrix;
}

void CKExplosionNodeFx::SetDirection(const CKVector3& direction, const CKObject* owner) {
  if (!IsHeldBy(owner)) return;
  CKVector3 at = direction;
  if (GetVector3Length(&at) != 0.0f) NormalizeVector3(&at);
  CKVector3 right, up;
  // World up serves as reference unless the direction is within about 8 degrees of vertical, where
  // the cross product would shrink towards zero; the x axis takes over there. Direction (0, 0, 1)
  // gives right (1, 0, 0) and up (0, 1, 0), while (0, 1, 0) gives up (0, 0, -1) and right (1, 0,
  // 0).
  if (at.y > -0.99f && at.y < 0.99f) {
    right = ExplosionCross(CKVector3(0.0f, 1.0f, 0.0f), at);
    up = ExplosionCross(at, right);
  } else {
    up = ExplosionCross(at, CKVector3(1.0f, 0.0f, 0.0f));
    right = ExplosionCross(up, at);
  }
  m_Matrix.right = right;
  m_Matrix.up = up;
  m_Matrix.at = at;
  m_Matrix.type &= ~kGfxMatrixIdentityType;
}

// Decides whether there is a hit sphere at all. It has to be set between Start, which clears it,
// and Detonate, which reads it.
void CKExplosionNodeFx::SetDamageSource(CKObject* source, const CKObject* owner) {
  if (IsHeldBy(owner)) m_pDamageSource = source;
}

// Start does not clear the kind or the mask, so values from an earlier run stay until they are set
// again.
void CKExplosionNodeFx::SetDamageKind(std::uint8_t kind, const CKObject* owner) {
  if (IsHeldBy(owner)) m_u8DamageKind = kind;
}

void CKExplosionNodeFx::SetDamageMask(std::uint16_t mask, const CKObject* owner) {
  if (IsHeldBy(owner)) m_u16DamageMask = mask;
}

// Needs a sphere: both callers test m_pSphere first.
void CKExplosionNodeFx::PlaceSphere() { ExplosionPlaceLeaf(m_pSphere, m_Matrix.pos); }

void CKExplosionNodeFx::Detonate(const CKObject* owner, std::uint32_t parameter, CKObject* target) {
  if (!IsHeldBy(owner)) return;
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kFlagDetonated);
  // A target makes FireDebris launch with LaunchEx, also for parts that fire later from Update.
  m_pDebrisTarget = target;
  m_u32DebrisParameter = parameter;
  ++m_u32Detonations;
  const CKVector3 position(m_Matrix.pos.x, m_Matrix.pos.y, m_Matrix.pos.z);
  PC_LOG(Debug, kExplosionLog, "fx: explosion at (%.2f, %.2f, %.2f)", static_cast<double>(position.x),
         static_cast<double>(position.y), static_cast<double>(position.z));
  // The sound: several voices at once, not looping.
  CKSoundDictionaryID* sounds = m_pData != nullptr ? m_pData->m_pSounds : nullptr;
  if (CKSound* sound = sounds != nullptr ? sounds->GetSound(0) : nullptr) {
    sound->SetPosition(position);
    sound->m_u32Flags |= CKSound::kFlagSeveralVoices;
    sound->SetLoop(false);
    sound->Play(0.0f);
  }
  // Detonating again while still held starts the whole sequence over: time, radius and the fired
  // marks go back to their first values.
  m_fElapsed = 0.0f;
  m_fHitRadius = kStartRadius;
  // The hit sphere, only with a damage source (none left: the explosion runs without one).
  if (m_pDamageSource != nullptr) {
    // A sphere still held from an earlier Detonate is used again, so one node never takes two.
    if (m_pSphere == nullptr) {
      if (CKSrvCollision* collision = ExplosionCollision()) m_pSphere = collision->TakeProjectileSphere();
    }
    if (m_pSphere != nullptr) {
      m_pSphere->m_fRadius = kStartRadius;
      m_pSphere->m_u8VolumeFlags |= kVolumeTransient | kVolumeMoving | kVolumeColliding;
      // No displacement and both centres at the same point, so the sphere carries over no movement
      // from its previous use or place.
      m_pSphere->m_vDisplacement = CKVector3(0.0f, 0.0f, 0.0f);
      m_pSphere->m_vPreviousCentre = position;
      m_pSphere->m_vCurrentCentre = position;
      m_pSphere->m_u8VolumeByte = 0;
      m_pSphere->m_u16VolumeWord = 0;
      m_pSphere->m_pOwner = m_pDamageSource;
      m_pSphere->m_u8VolumeByte = m_u8DamageKind;
      // The word was zeroed just above, so the result is exactly the mask.
      m_pSphere->m_u16VolumeWord = static_cast<std::uint16_t>(m_pSphere->m_u16VolumeWord | m_u16DamageMask);
      PlaceSphere();
      CSGBranch* root = ExplosionSector0Root();
      if (root != nullptr && m_pSphere->GetParent() != root) {
        if (CSGBranch* parent = m_pSphere->GetParent()) parent->RemoveChild(m_pSphere);
        root->AddChild(m_pSphere);
      }
    }
  }
  for (std::uint32_t i = 0; i < m_Slots.size(); ++i) {
    // Cleared for each slot before the test, so parts with a start time of 0 fire within this call
    // and later ones wait for Update.
    m_Slots[i].m_u8Fired = 0;
    const ExplosionPart* part = m_pData != nullptr ? m_pData->GetPart(i) : nullptr;
    if (part != nullptr && part->m_fStartTime <= m_fElapsed) FirePart(i);
  }
  if (CKVibrationData* vibration = m_pData != nullptr ? m_pData->m_pVibration : nullptr) {
    // Names this node as owner, the same object that Stop hands to StopVibration.
    vibration->m_pOwner = this;
    if (CKInput* input = g_pYellowPages != nullptr ? g_pYellowPages->m_pInput : nullptr) input->StartVibration(vibration);
  }
  if (m_pQuake != nullptr) m_pQuake->Launch();
}

void CKExplosionNodeFx::Update(CKClock* frame) {
  if (!IsDetonated() || frame == nullptr) return;
  // Both conditions are needed: with a duration of 1 s and a part due at 1.5 s the node runs on
  // until that part has fired, and stops in the update after it.
  if (m_fElapsed >= m_fDuration && AllPartsFired()) {
    Stop();
    return;
  }
  const float dt = frame->GetFrameLength();
  m_fElapsed += dt;
  for (std::uint32_t i = 0; i < m_Slots.size(); ++i) {
    if (m_Slots[i].m_u8Fired != 0) continue;
    const ExplosionPart* part = m_pData != nullptr ? m_pData->GetPart(i) : nullptr;
    // A slot without a part is fired as well. FirePart does nothing but mark it, yet without the
    // mark AllPartsFired would stay false and the node would never stop.
    if (part == nullptr || part->m_fStartTime <= m_fElapsed) FirePart(i);
  }
  if (m_pDamageSource == nullptr || m_pSphere == nullptr || m_pData == nullptr) return;
  const float maximum = m_pData->m_fMaxRadius;
  // Close to its full size the sphere stops colliding but is kept until Stop. With a maximum of 10
  // and a margin of 0.5 this happens once the radius is above 9.5.
  if (maximum - m_pData->m_fRadiusMargin < m_fHitRadius) {
    m_pSphere->m_u8VolumeFlags = static_cast<std::uint8_t>(m_pSphere->m_u8VolumeFlags & ~kVolumeColliding);
    return;
  }
  // Each step covers a share of the distance still left, so growth slows towards the maximum. From
  // 2 towards 10 with a rate of 5 and 0.02 s steps the share is 0.1: the radius becomes 2.8, then
  // 3.52.
  const float r = m_fHitRadius + (maximum - m_fHitRadius) * m_pData->m_fGrowthRate * dt;
  m_pSphere->m_fRadius = r > 0.0f ? r : 0.001f;
  // Repeated with each growth step, so the sphere follows a placement changed after the
  // detonation.
  PlaceSphere();
  // The stored radius is held at the maximum, so after one very long frame the next step does not
  // start from beyond it.
  m_fHitRadius = r < maximum ? r : maximum;
}

// True for a node without slots, whose run then ends by its duration alone.
bool CKExplosionNodeFx::AllPartsFired() const {
  for (const ExplosionPartSlot& slot : m_Slots)
    if (slot.m_u8Fired == 0) return false;
  return true;
}

// Slots and parts are loaded from separate records, so index and kind must agree before they are
// used together. A mismatch is logged once per run, as Start clears the mark.
ExplosionPart* CKExplosionNodeFx::PartOfSlot(std::uint32_t index) {
  ExplosionPart* part = m_pData != nullptr ? m_pData->GetPart(index) : nullptr;
  if (part != nullptr && index < m_Slots.size() && part->m_u32Kind == m_Slots[index].m_u32Kind) return part;
  if (!m_bMismatchLogged) {
    m_bMismatchLogged = true;
    PC_LOG(Warn, kExplosionLog, "explosion: slot %u does not match its data's part; skipped", index);
  }
  return nullptr;
}

void CKExplosionNodeFx::FirePart(std::uint32_t index) {
  if (index >= m_Slots.size()) return;
  ExplosionPartSlot& slot = m_Slots[index];
  // Marked before any check can return, so a part that cannot be played is not tried again in
  // every frame and does not keep the node running.
  slot.m_u8Fired = 1;
  const ExplosionPart* part = PartOfSlot(index);
  if (part == nullptr) return;
  switch (part->m_u32Kind) {
    case kExplosionPartParticles: FireParticles(slot, *part); break;
    case kExplosionPartDebris: FireDebris(slot, *part); break;
    case kExplosionPartSpark:
      // The placement goes into the data before FireEffect starts a node from it.
      if (part->m_pEffect != nullptr && part->m_pEffect->IsKindOf(CKSparkFxData::kTypeId))
        static_cast<CKSparkFxData*>(part->m_pEffect)->SetPlacement(m_Matrix);
      FireEffect(*part);
      break;
    default: FireEffect(*part); break;
  }
}

void CKExplosionNodeFx::FireParticles(const ExplosionPartSlot& slot, const ExplosionPart& part) {
  if (slot.m_pResource == nullptr || !slot.m_pResource->IsKindOf(CKSrvFxParticlesAccessor::kTypeId)) return;
  CKObject* object = static_cast<CKSrvFxParticlesAccessor*>(slot.m_pResource)->GetObject();
  if (object == nullptr || !object->IsKindOf(CKParticlesCpnt::kTypeId)) return;
  const CKVector3 position(m_Matrix.pos.x, m_Matrix.pos.y, m_Matrix.pos.z);
  // The explosion's at axis is passed as the burst's direction, so SetDirection steers the
  // particles too.
  const CKVector3 at(m_Matrix.at.x, m_Matrix.at.y, m_Matrix.at.z);
  // The overrides live as long as the data, which outlives the queued burst.
  static_cast<CKParticlesCpnt*>(object)->Emit(position, &at, &part.m_Overrides);
}

void CKExplosionNodeFx::FireDebris(const ExplosionPartSlot& slot, const ExplosionPart& part) {
  CKProjectileType* type = ExplosionDebrisType(slot.m_pResource);
  if (type == nullptr) return;
  const bool inFrame = m_pData != nullptr && (m_pData->m_u8Flags & CKExplosionFxData::kFlagDebrisInFrame) != 0;
  CKVector3 position(m_Matrix.pos.x, m_Matrix.pos.y, m_Matrix.pos.z);
  for (std::uint32_t i = 0; i < part.m_u32DebrisCount; ++i) {
    CKVector3 direction;
    // The spread widens each axis before the result is normalised: a y of 1 with a spread of 0.5
    // gives 0.5 to 1.5. Two zero spreads and a third that is not keep the scatter in one plane.
    direction.z = part.m_DebrisDirection.z + part.m_DebrisSpread.z * ExplosionSignedDraw();
    direction.y = part.m_DebrisDirection.y + part.m_DebrisSpread.y * ExplosionSignedDraw();
    direction.x = part.m_DebrisDirection.x + part.m_DebrisSpread.x * ExplosionSignedDraw();
    if (GetVector3Length(&direction) != 0.0f) NormalizeVector3(&direction);
    if (inFrame) {
      // Copied because the transform writes its result back into direction.
      const CKVector3 local = direction;
      m_Matrix.TransformVectors(&direction, &local, 1);
    }
    // Each piece starts one step above the one before, the first one already raised, so they do
    // not all start from the same point.
    position.y += kDebrisStep;
    // A speed of 10 with a bias of 2 gives 8 to 12, drawn for each piece.
    const float speed = part.m_fDebrisSpeed + part.m_fDebrisSpeedBias * ExplosionSignedDraw();
    if (m_pDebrisTarget != nullptr)
      type->LaunchEx(position, direction, speed, m_pOwner, m_pDebrisTarget, nullptr);
    else
      type->Launch(position, direction, speed, m_pOwner, nullptr);
  }
}

void CKExplosionNodeFx::FireEffect(const ExplosionPart& part) {
  if (part.m_pEffect == nullptr || part.m_pEffect == m_pData) return;
  // Taken with this node as owner, which is why the setters below pass this.
  CKNodeFx* node = ExplosionTakeNode(part.m_pEffect, this);
  if (node == nullptr) return;
  if (part.m_u32Kind == kExplosionPartShockWave && node->IsKindOf(CKShockWaveNodeFx::kTypeId)) {
    auto* wave = static_cast<CKShockWaveNodeFx*>(node);
    // The wave is oriented by the explosion's up axis, unlike the particles, which take the at
    // axis.
    wave->SetDirection(CKVector3(m_Matrix.up.x, m_Matrix.up.y, m_Matrix.up.z), this);
    wave->SetPosition(CKVector3(m_Matrix.pos.x, m_Matrix.pos.y, m_Matrix.pos.z), this);
    wave->Launch(this);
  }
  // No pointer to the started node is kept, so Stop does not end effects already under way; they
  // run out by themselves.
  node->Release(this);
}
