/*
 * Runs breakable zones that swap an intact look, collision set and path marking for a crumbled
 * one, and the component that plays their dust bursts. Contacts pass through ContactHits and OnHit
 * to Damage, which starts a shake or calls Crumble; Restore and ResetIntact lead back. Zero in
 * m_u16HitPoints means crumbled, and MarkPaths, Activate and OnRestart pick a side by it, so it
 * must be set before they run. Load and Save walk one record in the same order, AfterLoad creates
 * the matrices for shakes, and Activate stores the rest pose. Linked zones are driven through the
 * same methods, with guards against rings.
 */
#include "game/mechanisms/crumbly_zone.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_service.h"
#include "core/io/stream.h"
#include "core/math/vec3_ops.h"
#include "core/objects/class_registry.h"
#include "core/objects/yellow_pages.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "core/runtime/size_pool.h"
#include "fx/explosion.h"
#include "fx/fx_service.h"
#include "game/enemies/projectile.h"
#include "game/enemies/quake_cpnt.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/common/hit_request.h"
#include "game/mechanisms/bonus_data.h"
#include "game/mechanisms/meca_group.h"
#include "game/mechanisms/srv_bonus.h"
#include "game/mechanisms/zone_managers.h"
#include "gfx/world/particles/particle_standard.h"
#include "input_logic/bind_request.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/srv_collision.h"
#include "physics/navigation/srv_path_finding.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/bounding_volume.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kZoneLog = "meca";
std::uint32_t g_u32ZoneCount = 0;  // the zones' log numbers, in load order
constexpr float kZonePi = 3.14159265f;

// The smallest size pool whose cells hold a T.
template <class T>
constexpr std::uint32_t ZonePoolFor() {
  // The first pool that fits is the smallest only as long as the pool sizes rise with their index.
  // When none fits, the result is kSizePoolCount, which is not a pool; the static_assert below
  // turns that into a build error.
  for (std::uint32_t pool = 0; pool < kSizePoolCount; ++pool)
    if (SizePoolElementSize(pool) >= sizeof(T)) return pool;
  return kSizePoolCount;
}
constexpr std::uint32_t kBurstPool = ZonePoolFor<CKCrumblyZoneCpnt::Burst>();
static_assert(kBurstPool < kSizePoolCount, "a burst record fits a pool cell");

CKVector3 ZoneVec(const GfxV3d& v) { return CKVector3{v.x, v.y, v.z}; }
bool ZoneIsZero(const CKVector3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }
float ZoneLength(const CKVector3& v) { return std::sqrt(vec3::Dot(v, v)); }

// The horizontal unit vector from `from` to `to`; `fallback` when they lie on one vertical.
CKVector3 ZoneFlatDirection(const CKVector3& from, const CKVector3& to, const CKVector3& fallback) {
  // Height is dropped before the length is taken, so the result is level. From (0, 5, 0) to (3, 9,
  // 4) the difference is (3, 0, 4), its length 5 and the answer (0.6, 0, 0.8).
  CKVector3 d{to.x - from.x, 0.0f, to.z - from.z};
  const float length = ZoneLength(d);
  return length > 0.0f ? vec3::Scale(d, 1.0f / length) : fallback;
}

// The vector turned about the vertical by `radians`.
CKVector3 ZoneTurnY(const CKVector3& v, float radians) {
  // A positive angle turns +Z towards +X: a quarter turn gives c = 0 and s = 1, so (0, y, 1)
  // becomes (1, y, 0). The height passes through unchanged.
  const float c = std::cos(radians), s = std::sin(radians);
  return CKVector3{v.x * c + v.z * s, v.y, -v.x * s + v.z * c};
}

// From -1 to 1.
float ZoneSignedRandom() { return 1.0f - static_cast<float>(RandomInt()) * 2.0f / 32767.0f; }
float ZoneRandom01() { return static_cast<float>(RandomInt()) / 32767.0f; }

const CKMatrix* ZoneWorld(const CSGMovable* node) {
  return node ? static_cast<const CKMatrix*>(node->GetWorldMatrix()) : nullptr;
}

// A missing node, or one without a world position, answers the origin. Crumble and StartShake read
// an exact zero vector as "no point", so such a hit is handled as one without a place.
CKVector3 ZoneWorldPosition(const CSGMovable* node) {
  const CKVector3* at = node ? node->GetWorldPosition() : nullptr;
  return at ? *at : CKVector3{0.0f, 0.0f, 0.0f};
}

// The axis is taken from the matrix as it stands and is not normalised, so a scaled node gives a
// longer vector. Without a matrix the answer is +Z.
CKVector3 ZoneForward(const CSGMovable* node) {
  const CKMatrix* m = ZoneWorld(node);
  return m ? ZoneVec(m->at) : CKVector3{0.0f, 0.0f, 1.0f};
}

// Follows node, emitter, class and property table to the standard record inside the emitter. A
// negative offset means that this emitter has no such record; the two setters below then change
// nothing.
PrtStdEmitter* ZoneStandardEmitter(CParticlesNodeFx* node) {
  PrtEmitter* emitter = node ? node->GetEmitter() : nullptr;
  if (emitter == nullptr || emitter->m_pClass == nullptr || emitter->m_pClass->m_pTable == nullptr) return nullptr;
  const std::int32_t offset = PrtPropertyOffset(emitter->m_pClass->m_pTable, kPrtEmitterPropStandard);
  return offset < 0 ? nullptr : PrtRecord<PrtStdEmitter>(emitter, offset);
}

// The emitter's velocity: direction and speed of the standard emitter record.
void ZoneSetEmitterVelocity(CParticlesNodeFx* node, const CKVector3& velocity) {
  PrtStdEmitter* standard = ZoneStandardEmitter(node);
  if (standard == nullptr) return;
  // The record keeps direction and speed apart: a velocity of (0, 3, 4) is stored as direction (0,
  // 0.6, 0.8) with speed 5. A zero velocity is stored as it is, which avoids a division by zero.
  const float speed = ZoneLength(velocity);
  const CKVector3 unit = speed > 0.0f ? vec3::Scale(velocity, 1.0f / speed) : velocity;
  standard->m_Direction = GfxV3d{unit.x, unit.y, unit.z};
  standard->m_fSpeed = speed;
}

void ZoneSetEmitterBox(CParticlesNodeFx* node, const CKVector3& size) {
  if (PrtStdEmitter* standard = ZoneStandardEmitter(node)) standard->m_BoxHalfSize = GfxV3d{size.x, size.y, size.z};
}

void ZoneOrientTo(CSGMovable* node, const CKVector3& direction) {
  const CKVector3 up{0.0f, 1.0f, 0.0f};
  if (node) node->OrientAtUp(&direction, &up);
}

// Only the translation of a copied modelling matrix is replaced, so the node keeps its rotation
// and scale. The position is therefore in the space of the modelling matrix, not in the world
// space that ZoneWorldPosition answers in.
void ZoneSetPosition(CSGMovable* node, const CKVector3& position) {
  CKMatrix* modelling = node ? node->GetModellingMatrix() : nullptr;
  if (modelling == nullptr) return;
  CKMatrix matrix = *modelling;
  SetMatrixPos(&matrix, &position);
  node->SetMatrix(&matrix);
}

void ZoneSetActive(CKCollisionObject* mesh, bool on) {
  if (mesh) mesh->SetActive(on);
}

// A count of `size`-byte elements that the stream still holds.
bool ZoneReadCount(CKStream* stream, std::uint32_t* count, std::size_t size) { return stream->ReadCount(count, size); }

template <class T>
bool ZoneReadRefs(CKStream* stream, std::vector<T*>* out) {
  // The count is tested against the bytes left, four for a reference, before the list is sized, so
  // a damaged count cannot cause a huge allocation. The entries start as null, so a record that
  // ends early leaves null and not garbage in the rest.
  std::uint32_t count = 0;
  if (!ZoneReadCount(stream, &count, 4)) return false;
  out->assign(count, nullptr);
  for (T*& ref : *out)
    if (stream->ReadObjectRef(&ref) < 4) return false;
  return true;
}

template <class T>
void ZoneWriteRefs(CKStream* stream, const std::vector<T*>& refs) {
  stream->WriteValue(static_cast<std::uint32_t>(refs.size()));
  for (const T* ref : refs) stream->WriteObjectRef(ref);
}

void ZoneWriteVec(CKStream* stream, const CKVector3& v) {
  stream->WriteValue(v.x);
  stream->WriteValue(v.y);
  stream->WriteValue(v.z);
}

bool ZoneReadVec(CKStream* stream, CKVector3* v) {
  return stream->ReadValue(&v->x) && stream->ReadValue(&v->y) && stream->ReadValue(&v->z);
}

// Sector 0's scene root, where the pieces wait while the zone is off.
CSGBranch* ZoneSceneRoot() {
  // Each link may be missing, and the root must be a branch to take children. On null, Deactivate
  // still detaches the pieces but hangs them nowhere.
  CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  CKSector* sector = level ? level->GetSector(0) : nullptr;
  CKObject* root = sector ? sector->GetSceneRoot() : nullptr;
  return root && root->IsKindOf(CSGBranch::kTypeId) ? static_cast<CSGBranch*>(root) : nullptr;
}

void ZoneResetRef(CKBase* object, std::uint32_t mode) {
  if (object != nullptr && object->IsKindOf(CKObject::kTypeId)) static_cast<CKObject*>(object)->Reset(mode);
}

}  // namespace

// ---- the dust component ------------------------------------------------------------------------------------------

std::int32_t CKCrumblyZoneCpnt::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The queues of an earlier load must go back to the pool first: assigning new emitters would
  // overwrite the queue heads, and their cells would be lost.
  FreeEmitters();
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, 4)) {
    PC_LOG(Error, kZoneLog, "crumbly zone component: emitter count does not fit the record at %d", stream->Tell());
    return 0;
  }
  m_Emitters.assign(count, Emitter{});
  for (Emitter& emitter : m_Emitters)
    if (stream->ReadObjectRef(&emitter.m_pNode) < 4) {
      PC_LOG(Error, kZoneLog, "crumbly zone component: record ends early at %d", stream->Tell());
      return 0;
    }
  return 1;
}

// Unlinks each burst before its cell is given back, since the next pointer lies inside that cell
// and must not be read afterwards. Both Load and ReleaseData rely on this to empty the queues.
void CKCrumblyZoneCpnt::FreeEmitters() {
  for (Emitter& emitter : m_Emitters)
    while (Burst* burst = emitter.m_pQueue) {
      emitter.m_pQueue = burst->m_pNext;
      GiveToPool<kBurstPool>(burst);
    }
  m_Emitters.clear();
  m_Emitters.shrink_to_fit();
}

void CKCrumblyZoneCpnt::ReleaseData() {
  CKMecaBaseCpnt::Clear();
  FreeEmitters();
}

std::uint32_t CKCrumblyZoneCpnt::QueuedBursts(std::uint32_t index) const {
  std::uint32_t n = 0;
  if (index < m_Emitters.size())
    for (const Burst* b = m_Emitters[index].m_pQueue; b; b = b->m_pNext) ++n;
  return n;
}

void CKCrumblyZoneCpnt::QueueBurst(std::int32_t index, const CKVector3& position, const CKVector3& direction,
                                   float strength, const CKVector3& boxSize) {
  // A negative index is a valid way to say that a zone has no emitter here. A burst is also
  // dropped without a word when the emitter has no node or the pool has no free cell, so callers
  // cannot count on one being played.
  if (index < 0 || static_cast<std::size_t>(index) >= m_Emitters.size()) return;
  Emitter& emitter = m_Emitters[static_cast<std::size_t>(index)];
  if (emitter.m_pNode == nullptr) return;
  Burst* burst = TakeFromPool<Burst, kBurstPool>();
  if (burst == nullptr) return;
  // New bursts go in at the head, so the queue is last in, first out. With A and then B queued in
  // one frame, the next UpdateFromGroup plays B and the one after it plays A.
  new (burst) Burst{position, direction, boxSize, strength, emitter.m_pQueue};
  emitter.m_pQueue = burst;
}

void CKCrumblyZoneCpnt::UpdateFromGroup(CKClock* frame) {
  (void)frame;
  // Plays at most one burst for an emitter in a call. An emitter has a single node that must be
  // moved and turned for each burst, so further bursts wait for later frames.
  for (Emitter& emitter : m_Emitters) {
    Burst* burst = emitter.m_pQueue;
    if (burst == nullptr) continue;
    emitter.m_pQueue = burst->m_pNext;
    if (CParticlesNodeFx* node = emitter.m_pNode) {
      ZoneSetPosition(node, burst->m_vPosition);
      // A zero direction leaves the node's orientation and velocity as they are, and a zero
      // strength leaves just the velocity. Otherwise the unit direction times the strength is
      // handed over and split again: strength 5 along +Z becomes speed 5.
      if (!ZoneIsZero(burst->m_vDirection)) {
        ZoneOrientTo(node, burst->m_vDirection);
        if (burst->m_fStrength > 0.0f)
          ZoneSetEmitterVelocity(node, vec3::Scale(burst->m_vDirection, burst->m_fStrength));
      }
      if (!ZoneIsZero(burst->m_vBoxSize)) ZoneSetEmitterBox(node, burst->m_vBoxSize);
      node->EmitOnce();
    }
    GiveToPool<kBurstPool>(burst);
  }
  // 1 or 3 goes to 2, and 2 goes to 0 on the following call. A zone's Update re-marks its paths
  // while the value is above 1, so the state gives the zones a short window for this and then
  // closes by itself.
  if (m_u8State == 1 || m_u8State == 3)
    m_u8State = 2;
  else if (m_u8State == 2)
    m_u8State = 0;
}

std::int32_t CKCrumblyZoneCpnt::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  if (messageId != kMsgResetZones) return 1;
  if (CKGrpMeca* group = CKHkMeca::GetMechanismGroup("crumbly zone reset")) {
    // The walk stops when the bound is used up, so a member list that loops cannot hang the game.
    // The type is compared for equality, so hooks of derived classes are passed over, as are zones
    // whose m_pLinked is set.
    CKWalkBound bound;
    for (CKHook* hook = group->m_pMembers; hook && bound.Step(); hook = hook->m_pNextHook)
      if (hook->GetTypeId() == CKHkCrumblyZone::kTypeId && hook->m_pLinked == nullptr)
        static_cast<CKHkCrumblyZone*>(hook)->ResetIntact();
  }
  return 0;
}

// ---- the zone: record ---------------------------------------------------------------------------------------------

CKHkCrumblyZone::~CKHkCrumblyZone() {
  CKMatrix::Destroy(m_pBaseMatrix);
  CKMatrix::Destroy(m_pShakeMatrix);
  m_pBaseMatrix = m_pShakeMatrix = nullptr;
}

void CKHkCrumblyZone::ReleaseData() {
  CKHkMeca::Clear();
  m_LinkedZones.clear();
  m_LinkedZones.shrink_to_fit();
  CKMatrix::Destroy(m_pBaseMatrix);
  CKMatrix::Destroy(m_pShakeMatrix);
  // Nulling both matrices keeps the destructor, which destroys the same two pointers, from freeing
  // them a second time.
  m_pBaseMatrix = m_pShakeMatrix = nullptr;
  m_AimObjects.clear();
  m_SpoutLaunchers.clear();
  m_Spouts.clear();
  m_Pieces.clear();
  m_IntactMeshes.clear();
  m_CrumbledMeshes.clear();
  m_Hitters.Clear();
  m_CrumbledEvents.Clear();
  m_ShakenEvents.Clear();
}

std::int32_t CKHkCrumblyZone::Load(CKStream* stream, std::uint32_t mode) {
  // The live masks start empty even when the load fails or is of another mode. Their level values
  // go to the Init fields further down, and OnStart copies them over.
  m_u32StrongMask = m_u32WeakMask = 0;
  if (CKHook::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  m_u32LogIndex = g_u32ZoneCount++;
  // The reads follow the record's byte order, and the first failure stops the chain, so nothing
  // later is read from a wrong position. Save writes the same fields in the same order; moving,
  // adding or removing one must be done in both, or existing records no longer load.
  bool ok = stream->ReadObjectRef(&m_pSounds) >= 4 && stream->ReadObjectRef(&m_pIntactGround) >= 4 &&
            stream->ReadObjectRef(&m_pIntactNode) >= 4 && stream->ReadObjectRef(&m_pCrumbledNode) >= 4 &&
            stream->ReadObjectRef(&m_pDebrisLauncher) >= 4 && stream->ReadObjectRef(&m_pCrumbleDust) >= 4 &&
            stream->ReadObjectRef(&m_pShakeDust) >= 4 && stream->ReadValue(&m_fDebrisSpeed) &&
            ZoneReadVec(stream, &m_vDebrisHalf) && ZoneReadVec(stream, &m_vDebrisCentre) &&
            stream->ReadValue(&m_u16PathNode) && m_CrumbledEvents.Load(stream, mode) == 1 &&
            m_ShakenEvents.Load(stream, mode) == 1 && stream->ReadValue(&m_fJitterAmplitude) &&
            stream->ReadValue(&m_fShakeDuration) && stream->ReadValue(&m_fJitterSpeed) &&
            stream->ReadValue(&m_u32Config) && stream->ReadValue(&m_u32State) &&
            stream->ReadValue(&m_u32StrongMaskInit) && stream->ReadValue(&m_u32WeakMaskInit) &&
            stream->ReadObjectRef(&m_pCrumbledGround) >= 4 && stream->ReadValue(&m_fDustStrength) &&
            ZoneReadVec(stream, &m_vDefinition) && stream->ReadValue(&m_u8Definition) &&
            ZoneReadRefs(stream, &m_IntactMeshes) && ZoneReadRefs(stream, &m_CrumbledMeshes) &&
            stream->ReadObjectRef(&m_pComponent) >= 4 && stream->ReadValue(&m_i32CrumbleEmitter) &&
            stream->ReadValue(&m_i32ShakeEmitter) &&
            stream->Read(m_au8Stored, sizeof(m_au8Stored)) == static_cast<std::int32_t>(sizeof(m_au8Stored)) &&
            stream->ReadObjectRef(&m_pAnimations) >= 4 && stream->ReadValue(&m_fAnimationSpeed) &&
            stream->ReadValue(&m_fKeepX) && stream->ReadValue(&m_fKeepZ);
  std::uint16_t maximum = 0;
  ok = ok && stream->ReadValue(&maximum);
  if (ok) {
    // The hit points are the largest maximum read so far.
    m_u16MaxHitPoints = maximum;
    m_u16HitPoints = std::max(m_u16HitPoints, maximum);
  }
  ok = ok && stream->ReadValue(&m_u16WeakDamage) && stream->ReadValue(&m_u16StrongDamage);
  for (float& value : m_afCamera) ok = ok && stream->ReadValue(&value);
  ok = ok && ZoneReadRefs(stream, &m_AimObjects) && ZoneReadVec(stream, &m_vDebrisBase) &&
       ZoneReadVec(stream, &m_vDebrisSpread) && stream->ReadObjectRef(&m_pBonus) >= 4;
  // The number of links is one byte, so at most 255. It is tested against the remaining bytes,
  // four for each reference, before the list is sized.
  std::uint8_t linked = 0;
  ok = ok && stream->ReadValue(&linked) && static_cast<std::int64_t>(linked) * 4 <= stream->GetRemaining();
  if (ok) {
    // A repeated zone is replaced by null and not erased: A, B, A becomes A, B, null. The list
    // keeps the length that Save writes back, and code that walks the links has to test for null.
    m_LinkedZones.assign(linked, nullptr);
    for (CKHkCrumblyZone*& zone : m_LinkedZones) ok = ok && stream->ReadObjectRef(&zone) >= 4;
    // A zone named twice is linked once.
    for (std::size_t i = 1; i < m_LinkedZones.size(); ++i)
      if (m_LinkedZones[i] && std::find(m_LinkedZones.begin(), m_LinkedZones.begin() + static_cast<std::ptrdiff_t>(i),
                                        m_LinkedZones[i]) != m_LinkedZones.begin() + static_cast<std::ptrdiff_t>(i))
        m_LinkedZones[i] = nullptr;
  }
  ok = ok && stream->ReadObjectRef(&m_pStoredObject) >= 4 && stream->ReadObjectRef(&m_pQuake) >= 4 &&
       ZoneReadRefs(stream, &m_SpoutLaunchers);
  std::uint32_t count = 0;
  // A spout takes 8 bytes in the record, a 32-bit launcher index and a 4-byte reference. The index
  // is not checked here; Crumble skips a spout whose index lies past the launcher list.
  ok = ok && ZoneReadCount(stream, &count, 8);
  if (ok) {
    m_Spouts.assign(count, Spout{});
    for (Spout& spout : m_Spouts)
      ok = ok && stream->ReadValue(&spout.m_u32Launcher) && stream->ReadObjectRef(&spout.m_pHotSpot) >= 4;
  }
  // A piece takes 16 bytes, a 4-byte reference and three floats. The count variable is used again,
  // which works because the spouts are complete by now.
  ok = ok && ZoneReadCount(stream, &count, 16);
  if (ok) {
    m_Pieces.assign(count, Piece{});
    for (Piece& piece : m_Pieces)
      ok = ok && stream->ReadObjectRef(&piece.m_pVolume) >= 4 && ZoneReadVec(stream, &piece.m_vOffset);
  }
  ok = ok && stream->ReadObjectRef(&m_pCrumbleFx) >= 4;
  if (!ok) {
    PC_LOG(Error, kZoneLog, "crumbly zone: record ends early at %d", stream->Tell());
    return 0;
  }
  // The live targetable bit is rebuilt from its Init bit. Save writes the state word as it stands
  // at that moment, so without this step a bit changed by kMsgTargetable would come back as the
  // start value.
  m_u32State = (m_u32State & ~kStateTargetable) | ((m_u32State & kStateTargetableInit) ? kStateTargetable : 0u);
  return 1;
}

// Mirrors Load field by field. The lists in braces are written in the order they are spelled, so
// their order is part of the format as well.
std::int32_t CKHkCrumblyZone::Save(CKStream* stream, std::uint32_t mode) {
  if (CKHkMeca::Save(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  for (const CKBase* ref : {static_cast<const CKBase*>(m_pSounds), static_cast<const CKBase*>(m_pIntactGround),
                            static_cast<const CKBase*>(m_pIntactNode), static_cast<const CKBase*>(m_pCrumbledNode),
                            static_cast<const CKBase*>(m_pDebrisLauncher), static_cast<const CKBase*>(m_pCrumbleDust),
                            static_cast<const CKBase*>(m_pShakeDust)})
    stream->WriteObjectRef(ref);
  stream->WriteValue(m_fDebrisSpeed);
  ZoneWriteVec(stream, m_vDebrisHalf);
  ZoneWriteVec(stream, m_vDebrisCentre);
  stream->WriteValue(m_u16PathNode);
  m_CrumbledEvents.Save(stream, mode);
  m_ShakenEvents.Save(stream, mode);
  for (float value : {m_fJitterAmplitude, m_fShakeDuration, m_fJitterSpeed}) stream->WriteValue(value);
  for (std::uint32_t value : {m_u32Config, m_u32State, m_u32StrongMaskInit, m_u32WeakMaskInit})
    stream->WriteValue(value);
  stream->WriteObjectRef(m_pCrumbledGround);
  stream->WriteValue(m_fDustStrength);
  ZoneWriteVec(stream, m_vDefinition);
  stream->WriteValue(m_u8Definition);
  ZoneWriteRefs(stream, m_IntactMeshes);
  ZoneWriteRefs(stream, m_CrumbledMeshes);
  stream->WriteObjectRef(m_pComponent);
  stream->WriteValue(m_i32CrumbleEmitter);
  stream->WriteValue(m_i32ShakeEmitter);
  stream->Write(m_au8Stored, sizeof(m_au8Stored));
  stream->WriteObjectRef(m_pAnimations);
  for (float value : {m_fAnimationSpeed, m_fKeepX, m_fKeepZ}) stream->WriteValue(value);
  // Only the maximum is written, not the current hit points. Load takes at least that maximum, so
  // a zone saved while crumbled comes back with its points filled.
  for (std::uint16_t value : {m_u16MaxHitPoints, m_u16WeakDamage, m_u16StrongDamage}) stream->WriteValue(value);
  for (float value : m_afCamera) stream->WriteValue(value);
  ZoneWriteRefs(stream, m_AimObjects);
  ZoneWriteVec(stream, m_vDebrisBase);
  ZoneWriteVec(stream, m_vDebrisSpread);
  stream->WriteObjectRef(m_pBonus);
  // Load sizes this list from one byte, so for a list filled there the cast loses nothing. A list
  // grown past 255 by other means would be written with a wrong count and shift what follows it.
  stream->WriteValue(static_cast<std::uint8_t>(m_LinkedZones.size()));
  for (const CKHkCrumblyZone* zone : m_LinkedZones) stream->WriteObjectRef(zone);
  stream->WriteObjectRef(m_pStoredObject);
  stream->WriteObjectRef(m_pQuake);
  ZoneWriteRefs(stream, m_SpoutLaunchers);
  stream->WriteValue(static_cast<std::uint32_t>(m_Spouts.size()));
  for (const Spout& spout : m_Spouts) {
    stream->WriteValue(spout.m_u32Launcher);
    stream->WriteObjectRef(spout.m_pHotSpot);
  }
  stream->WriteValue(static_cast<std::uint32_t>(m_Pieces.size()));
  for (const Piece& piece : m_Pieces) {
    stream->WriteObjectRef(piece.m_pVolume);
    ZoneWriteVec(stream, piece.m_vOffset);
  }
  stream->WriteObjectRef(m_pCrumbleFx);
  return 1;
}

std::int32_t CKHkCrumblyZone::Reset(std::uint32_t mode) {
  CKHkMeca::Reset(mode);
  if (mode != kModeLevel) return 1;
  // The reset is handed on to the objects this zone refers to. The linked zones are not among
  // them: this method keeps no guard, so two zones linked to each other would call each other
  // without end.
  for (CKBase* ref : {static_cast<CKBase*>(m_pSounds), static_cast<CKBase*>(m_pIntactGround),
                      static_cast<CKBase*>(m_pIntactNode), static_cast<CKBase*>(m_pCrumbledNode),
                      static_cast<CKBase*>(m_pCrumbledGround), static_cast<CKBase*>(m_pCrumbleDust),
                      static_cast<CKBase*>(m_pShakeDust)})
    ZoneResetRef(ref, mode);
  for (CKCollisionObject* mesh : m_IntactMeshes) ZoneResetRef(mesh, mode);
  for (CKCollisionObject* mesh : m_CrumbledMeshes) ZoneResetRef(mesh, mode);
  for (CKProjectileAccessor* launcher : m_SpoutLaunchers) ZoneResetRef(launcher, mode);
  for (const Spout& spout : m_Spouts) ZoneResetRef(spout.m_pHotSpot, mode);
  for (const Piece& piece : m_Pieces) ZoneResetRef(piece.m_pVolume, mode);
  for (CKObject* aim : m_AimObjects) ZoneResetRef(aim, mode);
  for (CKBase* ref : {static_cast<CKBase*>(m_pStoredObject), static_cast<CKBase*>(m_pQuake),
                      static_cast<CKBase*>(m_pBonus), static_cast<CKBase*>(m_pCrumbleFx),
                      static_cast<CKBase*>(m_pDebrisLauncher)})
    ZoneResetRef(ref, mode);
  ZoneResetRef(m_pComponent, mode);
  return 1;
}

std::int32_t CKHkCrumblyZone::AfterLoad(std::uint32_t mode) {
  CKLifeObject::AfterLoad(mode);
  if (mode == kModeLevel) {
    // A matrix is created only when none is held, so a second call neither leaks nor replaces one.
    // The contents mean nothing until Activate copies the rest pose and StartShake builds the
    // shake frame.
    if (m_pBaseMatrix == nullptr) m_pBaseMatrix = CKMatrix::Create();
    if (m_pShakeMatrix == nullptr) m_pShakeMatrix = CKMatrix::Create();
  }
  return 1;
}

// ---- messages, command, conditions ---------------------------------------------------------------------------

void CKHkCrumblyZone::ContactHits(void* payload, bool first) {
  CKWalkBound bound;
  // The hit points are tested before each report, so once a report has crumbled the zone the rest
  // of the list is ignored.
  for (CKContactReport* report = static_cast<CKContactReport*>(payload); report && m_u16HitPoints != 0 && bound.Step();
       report = report->m_pNext) {
    CKBoundingVolume* volume = report->GetFirstVolume();
    // In a projectile report the first volume is taken as the hitter. In an ordinary contact the
    // zone may be on either side, so the first volume is used unless the zone owns it, and then
    // the second.
    if (!first) {
      CKBoundingVolume* other = report->GetSecondVolume();
      // The side that is not one of the zone's own volumes.
      if (volume != nullptr && volume->m_pOwner == this) volume = other;
    }
    if (volume != nullptr) OnHit(volume);
  }
}

std::int32_t CKHkCrumblyZone::HandleMessage(std::uint16_t messageId, void* payload) {
  const bool ownerOff = (m_u32Flags & kLifeOwnerOff) != 0;
  // A missing payload reads as 0: the switch messages then turn their bit off, and the mask
  // messages act on hero 0.
  const auto byte = [payload]() { return payload ? *static_cast<const std::uint8_t*>(payload) : std::uint8_t{0}; };
  const auto setBit = [](std::uint32_t* word, std::uint32_t bit, bool on) { *word = on ? (*word | bit) : (*word & ~bit); };
  switch (messageId) {
    case kMsgContacts:
    case kMsgProjectileContacts:
      ContactHits(payload, messageId == kMsgProjectileContacts);
      return 0;
    // An index inside the aim list answers with that object. Otherwise the object field is left
    // alone and the centre of the debris box is given as a position, which suits the single target
    // that kMsgTargetCount reports for a zone without aim objects.
    case kMsgAim: {
      auto* record = static_cast<AimRecord*>(payload);
      if (record == nullptr) return 0;
      if (!m_AimObjects.empty() && record->m_u8Index < m_AimObjects.size())
        record->m_pObject = m_AimObjects[record->m_u8Index];
      else
        record->m_vPosition = BoxCentreWorld();
      return 0;
    }
    case kMsgGround:
      if (!ownerOff && payload) *static_cast<CKObject**>(payload) = m_pIntactGround;
      return 0;
    // A zone that is crumbled or not targetable has no targets. An intact one reports its aim
    // objects, or 1 when it has none, since kMsgAim can still answer with the box centre.
    case kMsgTargetCount:
      if (payload)
        *static_cast<std::uint8_t*>(payload) =
            (m_u32State & kStateTargetable) && m_u16HitPoints != 0
                ? static_cast<std::uint8_t>(m_AimObjects.empty() ? 1 : m_AimObjects.size())
                : 0;
      return 0;
    case kMsgRestore:
      if (!ownerOff) Restore();
      return 0;
    case kMsgCrumble:
      if (m_u16HitPoints != 0) Crumble(CKVector3{0.0f, 0.0f, 0.0f}, false);
      return 0;
    case kMsgReset:
      ResetIntact();
      return 0;
    case kMsgType2Strong: setBit(&m_u32Config, kCfgType2Strong, byte() != 0); return 0;
    case kMsgType2Weak: setBit(&m_u32Config, kCfgType2Weak, byte() != 0); return 0;
    case kMsgType1Strong: setBit(&m_u32Config, kCfgType1Strong, byte() != 0); return 0;
    case kMsgType1Weak: setBit(&m_u32Config, kCfgType1Weak, byte() != 0); return 0;
    // The hero number is cut to 0 to 31, because a shift by 32 or more is undefined for a 32-bit
    // word. A byte of 33 therefore acts on hero 1.
    case kMsgStrongHeroOn: m_u32StrongMask |= 1u << (byte() & 31u); return 0;
    case kMsgWeakHeroOn: m_u32WeakMask |= 1u << (byte() & 31u); return 0;
    case kMsgStrongHeroOff: m_u32StrongMask &= ~(1u << (byte() & 31u)); return 0;
    case kMsgWeakHeroOff: m_u32WeakMask &= ~(1u << (byte() & 31u)); return 0;
    case kMsgCrumbleQuiet:
      if (m_u16HitPoints != 0) {
        CrumbleQuiet();
        // The links are walked here and just one step deep, as CrumbleQuiet does not pass itself
        // on. Crumble, in contrast, runs on through the links of the links.
        for (CKHkCrumblyZone* zone : m_LinkedZones)
          if (zone && zone->m_u16HitPoints != 0) zone->CrumbleQuiet();
      }
      return 0;
    case kMsgTargetable: setBit(&m_u32State, kStateTargetable, byte() != 0); return 0;
    case kMsgDefinition:
      if (auto* request = static_cast<CKHitRequest*>(payload)) {
        request->m_vImpulse = m_vDefinition;
        request->m_u8Damage = m_u8Definition;
        // A record that names a scene node takes that node's world position as the source.
        if (request->m_pTouchingObject != nullptr && request->m_pTouchingObject->IsKindOf(CSGMovable::kTypeId))
          request->m_vSourcePosition = ZoneWorldPosition(static_cast<CSGMovable*>(request->m_pTouchingObject));
      }
      return 0;
    case kMsgHitPoints:
      if (auto* record = static_cast<HitPointsRecord*>(payload)) {
        record->m_u32HitPoints = m_u16HitPoints;
        record->m_u32Maximum = m_u16MaxHitPoints;
      }
      return 0;
    default:
      return 1;
  }
}

std::int32_t CKHkCrumblyZone::ExecuteCommand(void* command) {
  const auto* words = static_cast<const std::uint32_t*>(command);
  // Only a first word of 1 is accepted, and the second word is not read before that test. The
  // command changes the points alone: nodes, meshes and path marks stay as they are until a method
  // that picks a side by the points runs.
  if (words == nullptr || words[0] != 1) return 0;
  if (words[1] == 0)
    Refill(nullptr);
  else
    m_u16HitPoints = 0;
  return 1;
}

// Answers 0 for the three conditions bound here and leaves the others, and a null request, to the
// base class. The getters are bound to this zone, so they must stay cheap and free of side
// effects.
std::int32_t CKHkCrumblyZone::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (request == nullptr) return CKHkMeca::BindCondition(request, flag);
  switch (request->m_u32ConditionId) {
    case kConditionIntact:
      request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkCrumblyZone::IsIntact));
      return 0;
    case kConditionCrumbled:
      request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkCrumblyZone::IsCrumbled));
      return 0;
    case kConditionHitPoints:
      request->BindIntGetter(this, static_cast<CKIntGetter>(&CKHkCrumblyZone::GetHitPoints));
      return 0;
    default:
      return CKHkMeca::BindCondition(request, flag);
  }
}

// ---- looks, meshes, pieces, paths -------------------------------------------------------------------------------

CKObject* CKHkCrumblyZone::GetNode() const { return m_pIntactNode; }
CKObject* CKHkCrumblyZone::GetSecondNode() const { return m_pCrumbledNode; }

CKVector3 CKHkCrumblyZone::NodeWorldPosition() const { return ZoneWorldPosition(m_pIntactNode); }

// The stored centre is local to the intact node. It moves and turns with that node, even while the
// node is frozen after a crumble; without a matrix the local value is returned unchanged.
CKVector3 CKHkCrumblyZone::BoxCentreWorld() const {
  const CKMatrix* world = ZoneWorld(m_pIntactNode);
  if (world == nullptr) return m_vDebrisCentre;
  CKVector3 out{};
  world->TransformPoints(&out, &m_vDebrisCentre, 1);
  return out;
}

CKVector3 CKHkCrumblyZone::RandomDebrisPoint() const {
  const CKMatrix* world = ZoneWorld(m_pIntactNode);
  const CKVector3 right = world ? ZoneVec(world->right) : CKVector3{1.0f, 0.0f, 0.0f};
  const CKVector3 up = world ? ZoneVec(world->up) : CKVector3{0.0f, 1.0f, 0.0f};
  const CKVector3 at = world ? ZoneVec(world->at) : CKVector3{0.0f, 0.0f, 1.0f};
  // Each draw lies between -1 and 1 and scales the half size along one axis of the node, so the
  // point falls inside the turned box. With a half size of 2 in x and a draw of -0.5, it lies 1
  // unit against the right axis.
  const float r1 = ZoneSignedRandom(), r2 = ZoneSignedRandom(), r3 = ZoneSignedRandom();
  CKVector3 p = BoxCentreWorld();
  p = vec3::Add(p, vec3::Scale(right, r1 * m_vDebrisHalf.x));
  p = vec3::Add(p, vec3::Scale(up, r2 * m_vDebrisHalf.y));
  return vec3::Add(p, vec3::Scale(at, r3 * m_vDebrisHalf.z));
}

void CKHkCrumblyZone::ShowIntactNode() {
  m_bHidden = false;
  if (m_pIntactNode) m_pIntactNode->SetFrozen(false);
  if (m_pCrumbledNode) m_pCrumbledNode->SetFrozen(true);
}

void CKHkCrumblyZone::ShowCrumbledNode() {
  m_bHidden = false;
  if (m_pIntactNode) m_pIntactNode->SetFrozen(true);
  if (m_pCrumbledNode == nullptr) return;
  m_pCrumbledNode->SetFrozen(false);
  // The crumbled node takes the intact node's position, so a zone that PlaceAt moved while intact
  // crumbles where it stands. Its own rotation is kept.
  if (const CKMatrix* modelling = m_pIntactNode ? m_pIntactNode->GetModellingMatrix() : nullptr) {
    CKVector3 at{modelling->pos.x, modelling->pos.y, modelling->pos.z};
    ZoneSetPosition(m_pCrumbledNode, at);
  }
}

// Turns one set of collision objects on and the other off in a single call, so that neither both
// nor none is left active after a change of side. The pieces are separate and need
// PiecesIntoTests.
void CKHkCrumblyZone::SwitchMeshes(bool intact) {
  ZoneSetActive(m_pIntactGround, intact);
  for (CKCollisionObject* mesh : m_IntactMeshes) ZoneSetActive(mesh, intact);
  ZoneSetActive(m_pCrumbledGround, !intact);
  for (CKCollisionObject* mesh : m_CrumbledMeshes) ZoneSetActive(mesh, !intact);
}

void CKHkCrumblyZone::PiecesIntoTests(bool in) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (collision == nullptr) return;
  for (const Piece& piece : m_Pieces) {
    if (piece.m_pVolume == nullptr) continue;
    if (in)
      collision->ActivateVolume(piece.m_pVolume);
    else
      collision->DeactivateVolume(piece.m_pVolume);
  }
}

void CKHkCrumblyZone::AttachPieces() {
  if (m_pNode == nullptr || !m_pNode->IsKindOf(CSGBranch::kTypeId)) return;
  auto* parent = static_cast<CSGBranch*>(m_pNode);
  for (const Piece& piece : m_Pieces) {
    CKBoundingVolume* volume = piece.m_pVolume;
    // A piece that is the parent itself is skipped, as a node cannot be its own child.
    if (volume == nullptr || volume == static_cast<CKBase*>(parent)) continue;
    if (volume->GetParent() != parent) {
      // The piece leaves its old parent first, so it does not hang in two branches. After a
      // Deactivate that old parent is the scene root.
      if (CSGBranch* old = volume->GetParent()) old->RemoveChild(volume);
      parent->AddChild(volume);
    }
    // The offset is set again even when the piece already hangs on the right parent, which puts a
    // displaced piece back in its place.
    ZoneSetPosition(volume, piece.m_vOffset);
  }
}

// Shrinks the box about its centre in x and z and keeps the full height. With keepX = 0.5 and x
// from 0 to 8, inX is 0.5 * 8 * 0.5 = 2, which leaves 2 to 6. A keep of 1 leaves the side whole,
// and 0 reduces it to the middle.
void CKHkCrumblyZone::CutPathBox(const CKBox& box, float keepX, float keepZ, CKVector3* a, CKVector3* b) {
  const float inX = (1.0f - keepX) * (box.max.x - box.min.x) * 0.5f;
  const float inZ = (1.0f - keepZ) * (box.max.z - box.min.z) * 0.5f;
  *a = CKVector3{box.min.x + inX, box.min.y, box.min.z + inZ};
  *b = CKVector3{box.max.x - inX, box.max.y, box.max.z - inZ};
}

// Brings the path-finding marks in line with the current side, as told by the hit points; callers
// must change those first. A full call clears one set of boxes and marks the other, while a
// refresh only repeats a blocking mark.
void CKHkCrumblyZone::MarkPaths(bool refresh) {
  CKSrvPathFinding* paths = CKSrvPathFinding::Get();
  if (paths == nullptr) return;
  const auto markSet = [&](CKCollisionObject* ground, const std::vector<CKCollisionObject*>& meshes, bool flag) {
    const auto markOne = [&](const CKCollisionObject* mesh) {
      if (mesh == nullptr) return;
      CKVector3 a{}, b{};
      CutPathBox(mesh->GetBox(), m_fKeepX, m_fKeepZ, &a, &b);
      paths->MarkBox(m_u16PathNode, a, b, flag);
    };
    markOne(ground);
    for (const CKCollisionObject* mesh : meshes) markOne(mesh);
  };
  const bool intact = m_u16HitPoints != 0;
  // The set shown now, and the other one (either stands in for a missing ground).
  CKCollisionObject* shownGround = intact ? m_pIntactGround : m_pCrumbledGround;
  const std::vector<CKCollisionObject*>* shownMeshes = intact ? &m_IntactMeshes : &m_CrumbledMeshes;
  CKCollisionObject* otherGround = intact ? m_pCrumbledGround : m_pIntactGround;
  const std::vector<CKCollisionObject*>* otherMeshes = intact ? &m_CrumbledMeshes : &m_IntactMeshes;
  if (otherGround == nullptr) std::swap(otherMeshes, shownMeshes), std::swap(otherGround, shownGround);
  const bool blocks = (m_u32Config & (intact ? kCfgIntactBlocks : kCfgCrumbledBlocks)) != 0;
  // Clearing has to come before setting. A zone with only one ground uses the same boxes in both
  // steps, so the later mark must be the one for the current state; in the other order the clear
  // would wipe it out.
  if (!refresh) markSet(otherGround, *otherMeshes, false);
  if (refresh && !blocks) return;
  // Set with the shown state's bit (the other set's when the shown ground is missing).
  CKCollisionObject* setGround = intact ? m_pIntactGround : m_pCrumbledGround;
  const std::vector<CKCollisionObject*>* setMeshes = intact ? &m_IntactMeshes : &m_CrumbledMeshes;
  // With no ground for the current side, the opposite set takes the mark but keeps the current
  // side's blocking bit. A crumbled zone without a crumbled ground thus marks its intact boxes
  // according to kCfgCrumbledBlocks.
  if (setGround == nullptr) {
    setGround = intact ? m_pCrumbledGround : m_pIntactGround;
    setMeshes = intact ? &m_CrumbledMeshes : &m_IntactMeshes;
  }
  markSet(setGround, *setMeshes, blocks);
}

// ---- life cycle --------------------------------------------------------------------------------------------------

void CKHkCrumblyZone::OnStart() {
  m_u32Flags &= ~(kHookDamagedLast | kHookDamagedNow);
  // The pieces stay out of the collision tests until Activate puts them in for an intact zone.
  PiecesIntoTests(false);
  const auto copy = [](std::uint32_t* word, std::uint32_t to, bool on) { *word = on ? (*word | to) : (*word & ~to); };
  // Bits 22 to 25 hold the start values of four switches that messages can change during play.
  // Copying them restores the level's setting whether a switch was turned on or off.
  copy(&m_u32Config, kCfgType2Strong, (m_u32Config & (1u << 22)) != 0);
  copy(&m_u32Config, kCfgType2Weak, (m_u32Config & (1u << 23)) != 0);
  copy(&m_u32Config, kCfgType1Strong, (m_u32Config & (1u << 24)) != 0);
  copy(&m_u32Config, kCfgType1Weak, (m_u32Config & (1u << 25)) != 0);
  copy(&m_u32Flags, kHookType5Strong, (m_u32Flags & kHookType5StrongInit) != 0);
  copy(&m_u32Flags, kHookType5Weak, (m_u32Flags & kHookType5WeakInit) != 0);
  m_u32StrongMask = m_u32StrongMaskInit;
  m_u32WeakMask = m_u32WeakMaskInit;
  // The config word is saved whole, so it can arrive with the shake bits set. Without clearing
  // them, the first Update would carry on a shake that was never started here.
  m_u32Config &= ~(kCfgShaking | kCfgShakeFromPoint);
}

void CKHkCrumblyZone::OnRestart() {
  m_u32Flags &= ~(kHookDamagedLast | kHookDamagedNow);
  PiecesIntoTests(false);
  if (!(m_u32Flags & kLifeOwnerOff)) {
    if (m_u16HitPoints == 0) {
      ShowCrumbledNode();
      SwitchMeshes(false);
    } else {
      ShowIntactNode();
      AttachPieces();
      PiecesIntoTests(true);
      SwitchMeshes(true);
    }
    MarkPaths(false);
  }
  // The test must come before the bits are cleared, since the shaking bit is the only sign that
  // the node may stand away from its rest pose.
  if ((m_u32Config & kCfgShaking) && m_pIntactNode && m_pBaseMatrix) m_pIntactNode->SetMatrix(m_pBaseMatrix);
  m_u32Config &= ~(kCfgShaking | kCfgShakeFromPoint);
}

void CKHkCrumblyZone::Activate() {
  CKHkMeca::Activate();
  if (m_u16HitPoints != 0 || (m_u32State & kStateIntactOnActivate)) {
    // With this state bit the zone comes back whole on each activation, even if it was crumbled
    // before. The refill precedes MarkPaths, which would otherwise mark the crumbled side.
    if (m_u32State & kStateIntactOnActivate) Refill(nullptr);
    ShowIntactNode();
    AttachPieces();
    PiecesIntoTests(true);
    SwitchMeshes(true);
    MarkPaths(false);
  } else {
    ShowCrumbledNode();
    SwitchMeshes(false);
    MarkPaths(false);
    m_u32State &= ~kStateRestartPending;
  }
  if (m_pAnimations != nullptr) {
    m_u8Animation = m_u8WantedAnimation = 0;
    GfxAnimation* idle = m_pAnimations->GetAnimation(0, 0);
    if (idle && m_pIntactNode && m_pIntactNode->IsKindOf(CAnimatedNode::kTypeId))
      static_cast<CAnimatedNode*>(static_cast<CSGLeaf*>(m_pIntactNode))->PlayAnimation(idle, 0.0f);
  }
  // Heroes already on the zone are counted now, so that the first Update does not take them for a
  // change and start a shake.
  m_u8Standing = CountStandingHeroes();
  // The rest pose is captured here. Shakes are worked out from it and return to it when they end,
  // so the node must not be displaced at this moment.
  if (m_pBaseMatrix && m_pIntactNode)
    if (const CKMatrix* modelling = m_pIntactNode->GetModellingMatrix()) *m_pBaseMatrix = *modelling;
}

void CKHkCrumblyZone::Deactivate() {
  CKHkMeca::Deactivate();
  PiecesIntoTests(false);
  CSGBranch* root = ZoneSceneRoot();
  for (const Piece& piece : m_Pieces)
    if (CKBoundingVolume* volume = piece.m_pVolume) {
      if (CSGBranch* parent = volume->GetParent()) parent->RemoveChild(volume);
      // Detached pieces wait under the scene root until AttachPieces fetches them. The comparison
      // keeps the root from being added to itself.
      if (root != nullptr && static_cast<CSGMovable*>(root) != volume) root->AddChild(volume);
    }
  for (CParticlesNodeFx* dust : {m_pShakeDust, m_pCrumbleDust})
    if (dust) dust->SetEmitting(false);
  MarkPaths(false);
  // The node goes back to its rest pose before the zone sleeps. Activate copies whatever pose it
  // finds, so a shifted node would make the shift permanent.
  if ((m_u32Config & kCfgShaking) && m_pIntactNode && m_pBaseMatrix) m_pIntactNode->SetMatrix(m_pBaseMatrix);
  StopSound(kSoundCreak);
}

// ---- update, shakes, standing heroes ---------------------------------------------------------------------------

void CKHkCrumblyZone::AnimationStep(float dt) {
  if (m_pAnimations == nullptr || m_pIntactNode == nullptr || !m_pIntactNode->IsKindOf(CAnimatedNode::kTypeId)) return;
  auto* node = static_cast<CAnimatedNode*>(static_cast<CSGLeaf*>(m_pIntactNode));
  // While the wanted entry is already playing, only time moves on. On a change the new animation
  // starts at 0 and is not advanced in that frame. The pending bit serves a second hit during the
  // same animation, which would otherwise go unnoticed, as the wanted number does not change.
  if (m_u8WantedAnimation == m_u8Animation) {
    if (m_u32State & kStateRestartPending) {
      node->SetAnimationTime(0.0f);
      m_u32State &= ~kStateRestartPending;
    }
    node->AdvanceAnimationTime(dt);
  } else {
    m_u8Animation = m_u8WantedAnimation;
    // The list may hold fewer entries than the two the zone uses: a missing one plays nothing.
    if (GfxAnimation* animation = m_pAnimations->GetAnimation(0, m_u8Animation)) node->PlayAnimation(animation, 0.0f);
  }
  if ((m_u32Config & kCfgHitAnimation) && m_u8Animation == 1 && node->IsAnimationEnding(dt)) m_u8WantedAnimation = 0;
}

void CKHkCrumblyZone::Update(CKClock* frame) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  // StartShake sets this bit and tests it on linked zones, so clearing it each frame lets the zone
  // be shaken through a link again.
  m_u32State &= ~kStateShaken;
  // The damage mark moves from "now" to "last" and is then cleared. OnHit refuses hits while "now"
  // is set, so at most one hit is taken between two updates, and the order of these two lines
  // keeps the mark visible for one more frame.
  m_u32Flags = (m_u32Flags & ~kHookDamagedLast) | ((m_u32Flags & kHookDamagedNow) ? kHookDamagedLast : 0u);
  m_u32Flags &= ~kHookDamagedNow;
  if (m_u16HitPoints != 0) {
    // Standing heroes are checked before the shake is advanced, so a shake that they start already
    // moves the node in this frame.
    CheckStandingHeroes();
    if (m_u32Config & kCfgShaking) ShakeUpdate(frame);
    AnimationStep(dt * m_fAnimationSpeed);
    if (CKSound* creak = m_pSounds ? m_pSounds->GetSound(kSoundCreak) : nullptr)
      if (!creak->IsPlaying()) {
        creak->SetLoop(true);
        creak->SetPosition(NodeWorldPosition());
        creak->Play(0.0f);
      }
  }
  if (m_pComponent && m_pComponent->m_u8State > 1) MarkPaths(true);
  m_Hitters.Update(frame);
}

std::uint8_t CKHkCrumblyZone::CountStandingHeroes() const {
  CKGrpHero* team = ZoneHeroTeam();
  // The ground test is needed for the count itself: with a null ground, a hero with no supporting
  // object would compare equal and be counted as standing.
  if (team == nullptr || m_pIntactGround == nullptr) return 0;
  std::uint8_t count = 0;
  for (std::uint8_t i = 0; i < team->GetHeroCount(); ++i)
    if (const CKHkHero* hero = team->GetHero(i))
      if (hero->GetSupportingObject() == m_pIntactGround) ++count;
  return count;
}

void CKHkCrumblyZone::CheckStandingHeroes() {
  const std::uint8_t count = CountStandingHeroes();
  const CKVector3 zero{0.0f, 0.0f, 0.0f};
  // Any change in the number starts a shake, whether a hero steps on or off: 1 to 2 and 2 to 1
  // both count. The second case does not look at changes and starts again once the last shake is
  // over, for as long as someone stands there.
  if ((m_u32Config & kCfgShakeOnStanding) && count != m_u8Standing) {
    m_u8Standing = count;
    StartShake(false, zero, false);
  } else if (count > 0 && (m_u32Config & kCfgShakeWhileStanding) && !(m_u32Config & kCfgShaking)) {
    StartShake(false, zero, false);
  }
}

CKVector3 CKHkCrumblyZone::JitteredBase() const {
  CKVector3 p = m_pBaseMatrix ? CKVector3{m_pBaseMatrix->pos.x, m_pBaseMatrix->pos.y, m_pBaseMatrix->pos.z}
                              : CKVector3{0.0f, 0.0f, 0.0f};
  static constexpr std::uint8_t kAxes[8] = {0b011, 0b101, 0b110, 0b111, 0b001, 0b010, 0b100, 0b000};
  // The mode picks one of eight masks, so JitterMode must stay below 8. In a mask, bit 1 moves x,
  // bit 2 moves y and bit 4 moves z. An amplitude of 0.2 shifts a chosen axis by -0.1 to 0.1 from
  // the rest position.
  const std::uint8_t axes = kAxes[JitterMode()];
  if (axes & 1) p.x += (ZoneRandom01() - 0.5f) * m_fJitterAmplitude;
  if (axes & 2) p.y += (ZoneRandom01() - 0.5f) * m_fJitterAmplitude;
  if (axes & 4) p.z += (ZoneRandom01() - 0.5f) * m_fJitterAmplitude;
  return p;
}

// Starts one of two shakes: a quake directed at a hit point, or a random jitter about the rest
// position. It also triggers sound, dust, events, animation and the linked zones, while the
// movement itself is left to ShakeUpdate.
void CKHkCrumblyZone::StartShake(bool fromPoint, const CKVector3& point, bool chained) {
  m_u32Config |= kCfgShaking;
  // Must be set before the links are walked. In a ring of A, B and C, the call from C finds A
  // already marked and stops, so the recursion ends.
  m_u32State |= kStateShaken;
  m_u32Config = fromPoint ? (m_u32Config | kCfgShakeFromPoint) : (m_u32Config & ~kCfgShakeFromPoint);
  m_fShakeTime = 0.0f;
  const CKVector3 base = m_pBaseMatrix ? CKVector3{m_pBaseMatrix->pos.x, m_pBaseMatrix->pos.y, m_pBaseMatrix->pos.z}
                                       : NodeWorldPosition();
  if (fromPoint) {
    const CKVector3 axis = ZoneFlatDirection(NodeWorldPosition(), point, CKVector3{1.0f, 0.0f, 0.0f});
    if (m_pShakeMatrix && m_pBaseMatrix) {
      CKMatrix orientation{};
      MatrixSetIdentity(&orientation);
      const CKVector3 up{0.0f, 1.0f, 0.0f};
      // The axis is level and of length 1, so it stands square to up, and the cross product
      // completes a frame without scale. A point straight above or below the node falls back to
      // +X.
      const CKVector3 right = vec3::Cross(up, axis);
      SetMatrixRight(&orientation, &right);
      SetMatrixUp(&orientation, &up);
      MatrixSetAt(&orientation, &axis);
      CKMatrix inverse{};
      inverse.Invert(m_pBaseMatrix);
      // The inverse of the rest matrix is built in here because ShakeUpdate multiplies by the rest
      // matrix at the end. The two have to be changed together.
      m_pShakeMatrix->Multiply(&orientation, &inverse);
    }
    if (m_pQuake) m_pQuake->Start();
  } else {
    m_vJitterCurrent = base;
    m_vJitterTarget = JitteredBase();
  }
  // A chained shake is silent, so a group of linked zones makes one sound, that of the zone that
  // was hit first.
  if ((m_u32Flags & kHookShakeSound) && !chained) PlaySound(kSoundShake, base);
  if ((m_u32Flags >> kHookShakeDustShift) & 3u) {
    CKVector3 direction = ZoneForward(m_pIntactNode);
    // Directed dust flies from the hit point towards the box centre with the dust strength as its
    // length. Without a point, or without the flag, the node's forward axis is used.
    if (!ZoneIsZero(point) && (m_u32Flags & kHookDirected))
      direction = vec3::Scale(ZoneFlatDirection(point, BoxCentreWorld(), direction), m_fDustStrength);
    EmitDust(false, BoxCentreWorld(), direction);
  }
  m_ShakenEvents.Fire(this);
  if (m_u32Config & kCfgHitAnimation) {
    m_u8WantedAnimation = 1;
    if (m_u32State & kStateRestartAnimation) m_u32State |= kStateRestartPending;
  }
  if (m_u32Config & kCfgLinkedShake)
    for (CKHkCrumblyZone* zone : m_LinkedZones)
      if (zone && zone != this && !(zone->m_u32State & kStateShaken)) zone->StartShake(fromPoint, point, true);
}

void CKHkCrumblyZone::ShakeUpdate(CKClock* frame) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  m_fShakeTime += dt;
  const bool fromPoint = (m_u32Config & kCfgShakeFromPoint) != 0;
  // A quake shake ends with its quake, or at once when there is none. A jitter ends by time.
  const bool ended = fromPoint ? (m_pQuake == nullptr || !m_pQuake->IsPlaying()) : m_fShakeTime > m_fShakeDuration;
  if (ended) {
    m_u32Config &= ~kCfgShaking;
    if (m_pIntactNode && m_pBaseMatrix) m_pIntactNode->SetMatrix(m_pBaseMatrix);
    return;
  }
  if (!fromPoint) {
    // Exact comparison of floats works here because the step below assigns the target itself on
    // arrival. Each arrival draws a new target.
    if (m_vJitterCurrent.x == m_vJitterTarget.x && m_vJitterCurrent.y == m_vJitterTarget.y &&
        m_vJitterCurrent.z == m_vJitterTarget.z)
      m_vJitterTarget = JitteredBase();
    const CKVector3 towards = vec3::Sub(m_vJitterTarget, m_vJitterCurrent);
    // The node moves at constant speed and does not overshoot. At speed 3 with dt = 0.1 the step
    // is 0.3: a target 0.5 away is approached by 0.3 / 0.5 = 0.6 of the way, and one 0.2 away is
    // reached. A distance of 0 takes the first branch too, so nothing is divided by zero.
    const float distance = ZoneLength(towards), step = dt * m_fJitterSpeed;
    m_vJitterCurrent = distance <= step ? m_vJitterTarget : vec3::Add(m_vJitterCurrent, vec3::Scale(towards, step / distance));
    ZoneSetPosition(m_pIntactNode, m_vJitterCurrent);
  } else if (m_pQuake && m_pShakeMatrix && m_pBaseMatrix && m_pIntactNode) {
    float values[12] = {};
    m_pQuake->Evaluate(values, dt, 1.0f);
    CKMatrix shaken{};
    CKQuakeCpntUpdater::ApplyToMatrix(values, &shaken, m_pShakeMatrix);
    CKMatrix result{};
    result.Multiply(&shaken, m_pBaseMatrix);
    m_pIntactNode->SetMatrix(&result);
  }
  if (m_u32Config & kCfgScrollEnvMap) {
    // The value grows by twice the jitter speed times dt and wraps once it passes 1. From 0.7 at
    // speed 3 with dt = 0.1 it goes to 1.3 and then to 0.3.
    m_fSavedEnvMap += m_fJitterSpeed * dt * 2.0f;
    while (m_fSavedEnvMap > 1.0f) m_fSavedEnvMap -= 1.0f;
  }
}

// ---- hits --------------------------------------------------------------------------------------------------------

void CKHkCrumblyZone::OnHit(CKBoundingVolume* volume) {
  if (volume == nullptr || (m_u32Flags & kHookDamagedNow)) return;
  const bool strong = (volume->m_u16VolumeWord & kVolumeStrongHit) != 0;
  const bool weak = (volume->m_u16VolumeWord & kVolumeWeakHit) != 0;
  if (!strong && !weak) return;
  // Strong is tried first, but a volume that carries both bits can still do weak damage when only
  // weak hits are allowed. A hit whose kind is not allowed is ignored.
  const auto byBits = [&](bool strongOk, bool weakOk) {
    if (strong && strongOk)
      StrongDamage(volume);
    else if (weak && weakOk)
      WeakDamage(volume);
  };
  switch (volume->m_u8VolumeByte) {
    case 1: byBits((m_u32Config & kCfgType1Strong) != 0, (m_u32Config & kCfgType1Weak) != 0); break;
    case 2: byBits((m_u32Config & kCfgType2Strong) != 0, (m_u32Config & kCfgType2Weak) != 0); break;
    case 5: byBits((m_u32Flags & kHookType5Strong) != 0, (m_u32Flags & kHookType5Weak) != 0); break;
    case 3: {
      // Here a strong hit is judged by the strong mask alone and has no weak fallback.
      const std::uint32_t mask = strong ? m_u32StrongMask : m_u32WeakMask;
      bool allowed = false;
      if (CKGrpHero* team = ZoneHeroTeam()) {
        const std::uint8_t heroes = std::min<std::uint8_t>(team->GetHeroCount(), 32);
        // If the mask holds the whole team, the hit counts whoever owns the volume. Three heroes
        // give 0b111. The case of 32 is handled apart because shifting by 32 is undefined.
        const std::uint32_t all = heroes >= 32 ? 0xFFFFFFFFu : (1u << heroes) - 1u;
        allowed = (mask & all) == all;
      }
      // With only part of the team in the mask, the volume must belong to a hero whose own bit is
      // set: mask 0b010 lets hero 1 through and no other.
      if (!allowed && volume->m_pOwner && volume->m_pOwner->IsKindOf(CKHkHero::kTypeId)) {
        const std::uint8_t index = static_cast<const CKHkHero*>(volume->m_pOwner)->GetTeamIndex();
        allowed = index < 32 && (mask & (1u << index));
      }
      if (allowed) Damage(volume, strong ? m_u16StrongDamage : m_u16WeakDamage);
      break;
    }
    default:
      break;
  }
}

void CKHkCrumblyZone::Damage(CKBoundingVolume* volume, std::uint16_t damage) {
  // Set before the hitter list is asked, so even a hit that the list turns down uses up this
  // frame's one chance. A refused hit costs no points and starts no shake.
  m_u32Flags |= kHookDamagedNow;
  if (!m_Hitters.Touch(volume, nullptr, kHitterDelay, TimedObjectList::kNoTimer)) return;
  const CKVector3 at = ZoneWorldPosition(volume);
  if (!(m_u32Flags & kHookNoDamage)) {
    // Comparing before subtracting keeps the unsigned points from wrapping. With 3 points, damage
    // 2 leaves 1 and a shake follows, while damage 3 goes to Crumble.
    if (damage >= m_u16HitPoints) {
      // When the camera does not allow it, the final hit has no effect: the points stay and no
      // shake starts, so a later hit can still bring the zone down.
      if (CameraAllowsCrumble()) Crumble(at, false);
      return;
    }
    m_u16HitPoints = static_cast<std::uint16_t>(m_u16HitPoints - damage);
  }
  StartShake(true, at, false);
}

bool CKHkCrumblyZone::CameraAllowsCrumble() const {
  const float farRadius = m_afCamera[0], farDistance = m_afCamera[1];
  const float nearRadius = m_afCamera[2], nearDistance = m_afCamera[3];
  // A negative near radius switches the camera test off. With the test on, a missing camera
  // service means no.
  if (nearRadius < 0.0f) return true;
  const CKSrvCamera* camera = CKSrvCamera::Get();
  if (camera == nullptr) return false;
  const CKVector3 at = NodeWorldPosition();
  const float d = ZoneLength(vec3::Sub(at, camera->m_vShownEye));
  float r = 0.0f;
  // The last case is reached only with d strictly between the near and far distances, so its
  // divisor cannot be zero.
  if (d >= farDistance)
    r = farRadius;
  else if (d <= nearDistance)
    r = nearRadius;
  else
    r = (d - nearDistance) * farRadius / (farDistance - nearDistance) + nearRadius;
  return camera->IsSphereVisible(at, r) == 2;
}

// ---- crumble, restore, reset ------------------------------------------------------------------------------------

void CKHkCrumblyZone::EmitDust(bool crumble, const CKVector3& position, const CKVector3& direction) {
  // Two flag bits choose the source: 0 emits nothing, 1 uses the zone's own node, and higher
  // values queue a burst in the component. Mode 1 without a node also goes to the component.
  const std::uint32_t mode = (m_u32Flags >> (crumble ? kHookCrumbleDustShift : kHookShakeDustShift)) & 3u;
  CParticlesNodeFx* node = crumble ? m_pCrumbleDust : m_pShakeDust;
  if (mode == 1 && node != nullptr) {
    if (!ZoneIsZero(direction)) {
      ZoneOrientTo(node, direction);
      if (m_u32Flags & kHookDirected) ZoneSetEmitterVelocity(node, direction);
    }
    if (PrtEmitter* emitter = node->GetEmitter()) emitter->m_u32Flags |= 0xAu;
    // The own node emits where it stands; the position argument matters only for queued bursts.
    node->EmitOnce();
    return;
  }
  if (mode == 0 || m_pComponent == nullptr) return;
  // The vector is split into a unit direction and a strength for the queue. An undirected zone
  // passes strength 0, which makes UpdateFromGroup leave the emitter's velocity alone.
  const float length = ZoneLength(direction);
  const CKVector3 unit = length > 0.0f ? vec3::Scale(direction, 1.0f / length) : direction;
  m_pComponent->QueueBurst(crumble ? m_i32CrumbleEmitter : m_i32ShakeEmitter, position, unit,
                           (m_u32Flags & kHookDirected) ? length : 0.0f, m_vDebrisHalf);
}

void CKHkCrumblyZone::PlaySound(std::uint32_t index, const CKVector3& at) {
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr) {
    sound->SetPosition(at);
    sound->Play(0.0f);
  }
}

void CKHkCrumblyZone::StopSound(std::uint32_t index) {
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr) sound->Stop(false);
}

// Brings the zone down with its effects and then passes on to linked zones that are still intact.
// A zero point means that nobody hit it, as with kMsgCrumble, and the debris then uses the stored
// directions.
void CKHkCrumblyZone::Crumble(const CKVector3& point, bool chained) {
  const bool hasPoint = !ZoneIsZero(point);
  ShowCrumbledNode();
  SwitchMeshes(false);
  PiecesIntoTests(false);
  const CKVector3 centre = BoxCentreWorld();
  const CKVector3 forward = ZoneForward(m_pIntactNode);
  const CKMatrix* world = ZoneWorld(m_pIntactNode);
  CKMatrix rotation{};
  MatrixSetIdentity(&rotation);
  if (world) {
    // Only the turning part of the matrix is kept. It rotates the stored debris directions into
    // the world and is given to each launched piece.
    rotation = *world;
    const CKVector3 origin{0.0f, 0.0f, 0.0f};
    SetMatrixPos(&rotation, &origin);
  }
  const auto turnedAway = [&]() {
    // Points level from the hit towards the centre, turned by up to pi / 8, or 22.5 degrees, to
    // either side. Setting y to 1 on a level vector of length 1 then tilts it 45 degrees upwards,
    // so its length is about 1.41.
    CKVector3 d = ZoneTurnY(ZoneFlatDirection(point, centre, forward), ZoneSignedRandom() * kZonePi / 8.0f);
    d.y = 1.0f;
    return d;
  };
  // Debris.
  if (CKProjectileType* type = m_pDebrisLauncher ? m_pDebrisLauncher->GetProjectileType() : nullptr) {
    const std::uint32_t count = (m_u32Flags & kHookDebrisMask) >> kHookDebrisShift;
    for (std::uint32_t i = 0; i < count; ++i) {
      const CKVector3 position = RandomDebrisPoint();
      CKVector3 direction{};
      if (!hasPoint || !(m_u32Flags & kHookDebrisFromPoint)) {
        // Each component is the base plus or minus up to the spread: base 1 with spread 0.5 gives
        // 0.5 to 1.5. The result is local and still has to be turned by the node's rotation.
        const CKVector3 local{ZoneSignedRandom() * m_vDebrisSpread.x + m_vDebrisBase.x,
                              ZoneSignedRandom() * m_vDebrisSpread.y + m_vDebrisBase.y,
                              ZoneSignedRandom() * m_vDebrisSpread.z + m_vDebrisBase.z};
        rotation.TransformVectors(&direction, &local, 1);
      } else {
        direction = turnedAway();
      }
      type->Launch(position, direction, m_fDebrisSpeed, this, &rotation);
    }
  }
  // The explosion effect, given back at once.
  if (m_pCrumbleFx != nullptr)
    if (CKSrvFx* fx = CKSrvFx::Get())
      if (CKNodeFx* node = fx->TakeFree(m_pCrumbleFx, this)) {
        if (node->IsKindOf(CKExplosionNodeFx::kTypeId)) {
          auto* explosion = static_cast<CKExplosionNodeFx*>(node);
          explosion->SetDirection((m_u32Flags & kHookEffectFromPoint) ? turnedAway() : forward, this);
          explosion->SetPosition(centre, this);
          explosion->Detonate(this, 0, nullptr);
        }
        // Released whatever class the node turned out to be; without this, a node of another class
        // would stay taken.
        node->Release(this);
      }
  // Spouts.
  for (const Spout& spout : m_Spouts) {
    if (spout.m_u32Launcher >= m_SpoutLaunchers.size() || spout.m_pHotSpot == nullptr) continue;
    CKProjectileAccessor* launcher = m_SpoutLaunchers[spout.m_u32Launcher];
    CKProjectileType* type = launcher ? launcher->GetProjectileType() : nullptr;
    if (type == nullptr) continue;
    const CKMatrix* spot = ZoneWorld(spout.m_pHotSpot);
    type->Launch(ZoneWorldPosition(spout.m_pHotSpot), turnedAway(), m_fDebrisSpeed, this, spot);
  }
  // Dust and the bonus.
  CKVector3 m = forward;
  if ((m_u32Flags & kHookDirected) && hasPoint) {
    // The dust node gives the target of the direction; failing that the first piece, and failing
    // both the forward axis stays.
    const CSGMovable* toward = m_pCrumbleDust ? static_cast<const CSGMovable*>(m_pCrumbleDust)
                               : !m_Pieces.empty() ? m_Pieces[0].m_pVolume
                                                   : nullptr;
    if (toward != nullptr) m = vec3::Scale(ZoneFlatDirection(point, ZoneWorldPosition(toward), forward), m_fDustStrength);
  }
  if ((m_u32Flags >> kHookCrumbleDustShift) & 3u) EmitDust(true, centre, m);
  if (m_pBonus != nullptr)
    if (CKSrvTimedQueue* queue = CKSrvTimedQueue::Get()) queue->QueueBonusDataAt(m_pBonus, NodeWorldPosition(), forward);
  if ((m_u32Flags & kHookCrumbleSound) && !chained) PlaySound(kSoundCrumble, NodeWorldPosition());
  StopSound(kSoundCreak);
  // The points are still unchanged during this call, so a listener that reads them here sees the
  // value from before the crumble.
  m_CrumbledEvents.Fire(this);
  // Has to come before MarkPaths, which picks the side by it, and before the links are walked. If
  // A and B are linked to each other, B finds A at 0 and does not crumble it again.
  m_u16HitPoints = 0;
  MarkPaths(false);
  if (m_pComponent) m_pComponent->Pulse();
  PC_LOG(Info, kZoneLog, "zone %u: crumbled", m_u32LogIndex);
  for (CKHkCrumblyZone* zone : m_LinkedZones)
    if (zone && zone->m_u16HitPoints != 0) zone->Crumble(point, true);
}

void CKHkCrumblyZone::CrumbleQuiet() {
  // For a zone whose owner is off, the points alone are changed, and Activate later shows the
  // crumbled side from them. Otherwise the side is swapped without debris, dust, bonus or events.
  m_u16HitPoints = 0;
  if (m_u32Flags & kLifeOwnerOff) return;
  ShowCrumbledNode();
  SwitchMeshes(false);
  PiecesIntoTests(false);
  MarkPaths(false);
  if (m_pComponent) m_pComponent->Pulse();
  StopSound(kSoundCreak);
}

// Resets only the points and the targetable bit. Callers bring nodes, meshes and paths into line
// themselves.
void CKHkCrumblyZone::Refill(CKObject* object) {
  (void)object;
  m_u16HitPoints = m_u16MaxHitPoints;
  m_u32State = (m_u32State & ~kStateTargetable) | ((m_u32State & kStateTargetableInit) ? kStateTargetable : 0u);
}

void CKHkCrumblyZone::Restore() {
  // Linked zones may point back here. With A and B linked to each other, the call from B finds
  // this mark on A and returns at once. ResetIntact uses the same mark, so the two cannot nest on
  // one zone.
  if (m_bInLinkedWalk) return;
  m_bInLinkedWalk = true;
  ShowIntactNode();
  SwitchMeshes(true);
  PiecesIntoTests(true);
  CKProjectileType* type = m_pDebrisLauncher ? m_pDebrisLauncher->GetProjectileType() : nullptr;
  if ((m_u32Flags & kHookRestoreDebris) && type) {
    const std::uint32_t count = (m_u32Flags & kHookDebrisMask) >> kHookDebrisShift;
    for (std::uint32_t i = 0; i < count; ++i) {
      const CKVector3 position = RandomDebrisPoint();
      // The pieces fly upwards with a random lean of up to 1 in x and z.
      const CKVector3 direction{ZoneSignedRandom(), 1.0f, ZoneSignedRandom()};
      type->Launch(position, direction, m_fDebrisSpeed, nullptr, nullptr);
    }
  }
  if ((m_u32Flags & kHookRestoreDust) && ((m_u32Flags >> kHookCrumbleDustShift) & 3u))
    EmitDust(true, BoxCentreWorld(), CKVector3{0.0f, 0.0f, 0.0f});
  if (m_u32Flags & kHookRestoreSound) PlaySound(kSoundCrumble, NodeWorldPosition());
  // Must precede MarkPaths, which would otherwise still see 0 points and mark the crumbled side.
  Refill(nullptr);
  MarkPaths(false);
  if (m_pComponent) m_pComponent->Pulse();
  if (m_u32Config & kCfgLinkedRestore)
    for (CKHkCrumblyZone* zone : m_LinkedZones)
      if (zone) zone->Restore();
  m_bInLinkedWalk = false;
}

void CKHkCrumblyZone::ResetIntact() {
  if (m_bInLinkedWalk) return;
  m_bInLinkedWalk = true;
  // The points are refilled even when the owner is off; the visible part is then left to Activate.
  // Unlike Restore, no debris, dust or sound is played.
  Refill(nullptr);
  if (!(m_u32Flags & kLifeOwnerOff)) {
    ShowIntactNode();
    SwitchMeshes(true);
    MarkPaths(false);
    if (m_pComponent) m_pComponent->Pulse();
    // The pieces are hung in place before they enter the collision tests, so they are not tested
    // at an old position.
    AttachPieces();
    PiecesIntoTests(true);
  }
  if (m_u32Config & kCfgLinkedRestore)
    for (CKHkCrumblyZone* zone : m_LinkedZones)
      if (zone) zone->ResetIntact();
  m_bInLinkedWalk = false;
}

// ---- the chariot race's calls -------------------------------------------------------------------------------------

void CKHkCrumblyZone::SetHidden(bool hidden) {
  // The side to show again is worked out from the points, so a change made while hidden is
  // respected. ShowIntactNode and ShowCrumbledNode also clear m_bHidden.
  if (!hidden) {
    if (m_u16HitPoints != 0) {
      ShowIntactNode();
      SwitchMeshes(true);
    } else {
      ShowCrumbledNode();
      SwitchMeshes(false);
    }
    return;
  }
  m_bHidden = true;
  for (CSGLeaf* node : {m_pIntactNode, m_pCrumbledNode})
    if (node) node->SetFrozen(true);
  // Both sets go off, which SwitchMeshes cannot do, since it always turns one of them on. Path
  // marks and pieces are left as they are.
  for (CKCollisionObject* mesh : {m_pIntactGround, m_pCrumbledGround}) ZoneSetActive(mesh, false);
  for (const std::vector<CKCollisionObject*>* list : {&m_IntactMeshes, &m_CrumbledMeshes})
    for (CKCollisionObject* mesh : *list) ZoneSetActive(mesh, false);
}

void CKHkCrumblyZone::PlaceAt(const CKVector3& position) {
  ZoneSetPosition(m_pIntactNode, position);
  // The crumbled node of an intact zone is not moved here, because ShowCrumbledNode puts it at the
  // intact node's position when it is needed.
  if (m_pCrumbledNode && m_u16HitPoints == 0) ZoneSetPosition(m_pCrumbledNode, position);
}

CKVector3 CKHkCrumblyZone::GetPosition() const {
  // Reads from the same matrix that PlaceAt writes, so the two can be used as a pair;
  // NodeWorldPosition answers in world space instead.
  const CKMatrix* modelling = m_pIntactNode ? m_pIntactNode->GetModellingMatrix() : nullptr;
  return modelling ? CKVector3{modelling->pos.x, modelling->pos.y, modelling->pos.z} : CKVector3{0.0f, 0.0f, 0.0f};
}

// ---- the animated zone ------------------------------------------------------------------------------------------

void CKHkCrumblyZoneAnimated::ReleaseData() {
  CKHkCrumblyZone::ReleaseData();
  m_pOwnAnimations = nullptr;
}

std::int32_t CKHkCrumblyZoneAnimated::Reset(std::uint32_t mode) {
  CKHkCrumblyZone::Reset(mode);
  if (mode == kModeLevel) ZoneResetRef(m_pOwnAnimations, mode);
  return 1;
}

std::int32_t CKHkCrumblyZoneAnimated::Save(CKStream* stream, std::uint32_t mode) {
  if (CKHkCrumblyZone::Save(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  // The two own fields follow the base record, and Load reads them in this order after the base
  // has succeeded.
  stream->WriteObjectRef(m_pOwnAnimations);
  stream->WriteValue(m_fOwnSpeed);
  return 1;
}

std::int32_t CKHkCrumblyZoneAnimated::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkCrumblyZone::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  if (stream->ReadObjectRef(&m_pOwnAnimations) < 4 || !stream->ReadValue(&m_fOwnSpeed)) {
    PC_LOG(Error, kZoneLog, "animated crumbly zone: record ends early at %d", stream->Tell());
    return 0;
  }
  return 1;
}

void CKHkCrumblyZoneAnimated::Activate() {
  CKHkCrumblyZone::Activate();
  // Runs after the base has started its own idle animation, so where both lists exist the one from
  // m_pOwnAnimations is played last.
  if (m_u16HitPoints != 0 && m_pIntactNode && m_pIntactNode->IsKindOf(CAnimatedNode::kTypeId)) {
    m_u8OwnAnimation = m_u8OwnWanted = 0;
    if (GfxAnimation* idle = m_pOwnAnimations ? m_pOwnAnimations->GetAnimation(0, 0) : nullptr)
      static_cast<CAnimatedNode*>(static_cast<CSGLeaf*>(m_pIntactNode))->PlayAnimation(idle, 0.0f);
  }
}

void CKHkCrumblyZoneAnimated::Update(CKClock* frame) {
  CKHkCrumblyZone::Update(frame);
  if (m_u16HitPoints == 0 || m_pOwnAnimations == nullptr || m_pIntactNode == nullptr ||
      !m_pIntactNode->IsKindOf(CAnimatedNode::kTypeId))
    return;
  const float dt = (frame ? frame->GetFrameLength() : 0.0f) * m_fOwnSpeed;
  auto* node = static_cast<CAnimatedNode*>(static_cast<CSGLeaf*>(m_pIntactNode));
  // Same scheme as AnimationStep, with its own pair of numbers and its own speed. On a change the
  // new animation starts and is not advanced in that frame; when animation 1 ends, the next Update
  // returns to 0.
  if (m_u8OwnWanted == m_u8OwnAnimation) {
    node->AdvanceAnimationTime(dt);
  } else {
    m_u8OwnAnimation = m_u8OwnWanted;
    if (GfxAnimation* animation = m_pOwnAnimations->GetAnimation(0, m_u8OwnAnimation))
      node->PlayAnimation(animation, 0.0f);
  }
  if (m_u8HitAnimationSwitch == 1 && m_u8OwnAnimation == 1 && node->IsAnimationEnding(dt)) m_u8OwnWanted = 0;
}

bool CKHkCrumblyZoneAnimated::HitAnimated(bool fromPoint, const CKVector3& point) {
  StartShake(fromPoint, point, false);
  // Only the wish is noted here; the next Update starts the animation. A hit while animation 1 is
  // already playing changes nothing, as there is no restart bit for this pair.
  if (m_u8HitAnimationSwitch == 1) m_u8OwnWanted = 1;
  return true;
}

void RegisterCrumblyZoneClasses() {
  RegisterClass<CKCrumblyZoneCpnt>(1, "CKCrumblyZoneCpnt");
  RegisterClass<CKHkCrumblyZone>(1, "CKHkCrumblyZone");
  RegisterClass<CKHkCrumblyZoneAnimated>(1, "CKHkCrumblyZoneAnimated");
}
