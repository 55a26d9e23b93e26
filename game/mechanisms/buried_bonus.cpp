/*
 * Runs bonuses tied to level beacons: a hero digs one up, it rises, waits and sinks again, and
 * touching it releases thrown bonuses or launches a blast. The group holds the shared tuning, the
 * dig position found each frame and the single blast object, while each hook acts out one beacon.
 * What must outlast a hook lives in the beacon's state word: a buried flag, a collected flag and
 * the second of collection. Wake binds a hook from that word, Update moves it through its timers,
 * and Collect or Update hands it back with Recycle. The group sets the dig flag in its own Update
 * and the hooks read it in theirs.
 */
#include "game/mechanisms/buried_bonus.h"

#include <cmath>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_beacon.h"
#include "camera/camera_service.h"
#include "camera/quake_camera_launcher.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "core/world/level.h"
#include "fx/explosion.h"
#include "fx/fx_node.h"
#include "fx/fx_service.h"
#include "game/common/game_utils.h"
#include "game/common/hit_request.h"
#include "game/character/hk_movable_character.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/enemy_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_zq_hero.h"
#include "game/mechanisms/bonus_hook.h"
#include "game/mechanisms/bonus_pool.h"
#include "game/mechanisms/srv_beacon.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/contact_report.h"
#include "physics/collision/srv_collision.h"
#include "physics/navigation/srv_path_finding.h"
#include "platform/os/log.h"
#include "render/bounding_volume.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr const char* kBuriedLog = "mechanisms";
constexpr float kBuriedTwoPi = 6.28318530718f;

// A random value in [0, 1].
float BuriedRandom() { return static_cast<float>(RandomInt() & 0xFFFF) * 3.0518509e-05f; }

CKZqGameManager* BuriedGame() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return manager && manager->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(manager) : nullptr;
}

template <class T>
T* BuriedGroupSlot(std::uint32_t slot) {
  // The slot's content is checked against T, so an empty slot or a group of another kind gives
  // null and callers need just one test.
  CKZqGameManager* manager = BuriedGame();
  CKBase* group = manager ? manager->m_apGroups[slot] : nullptr;
  return group && group->IsKindOf(T::kTypeId) ? static_cast<T*>(group) : nullptr;
}

CSGLeaf* BuriedLeaf(CKBase* node) {
  return node && node->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(node) : nullptr;
}
CSGMovable* BuriedMovable(CKBase* node) {
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

void BuriedSetHidden(CKBase* node, bool hidden) {
  // Hiding goes through the leaf's frozen state; a null node or one that is not a leaf is silently
  // ignored.
  if (CSGLeaf* leaf = BuriedLeaf(node)) leaf->SetFrozen(hidden);
}

// Moves a leaf under a new parent branch.
void BuriedReparent(CKBase* child, CKBase* parent) {
  CSGLeaf* leaf = BuriedLeaf(child);
  CSGBranch* branch = parent && parent->IsKindOf(CSGBranch::kTypeId) ? static_cast<CSGBranch*>(parent) : nullptr;
  // A leaf already under the branch is left alone, so repeated calls, such as one per blast, do
  // not detach and re-add it.
  if (leaf == nullptr || branch == nullptr || leaf->GetParent() == branch) return;
  if (CSGBranch* old = leaf->GetParent()) old->RemoveChild(leaf);
  branch->AddChild(leaf);
}

CKVector3 BuriedLocalPosition(const CSGMovable* node) {
  // The position is relative to the parent. A null node or a missing matrix yields the origin, so
  // callers that write the result back must hold a real node.
  const CKMatrix* m = node ? node->GetModellingMatrix() : nullptr;
  return m ? CKVector3{m->pos.x, m->pos.y, m->pos.z} : CKVector3{0.0f, 0.0f, 0.0f};
}

void BuriedEmit(CParticlesNodeFx* particles, const CKVector3& point) {
  if (particles == nullptr) return;
  particles->AddEmitPoint(&point);
  particles->SetEmitting(true);
}

// The first idle node for the data that no one holds: given the data, taken, owned
// and started. Null when none is free.
CKNodeFx* BuriedTakeEffect(CKExplosionFxData* data, CKObject* owner) {
  // Whoever gets a node owes it a Release with the same owner. EndBlast and Collect do this even
  // when the node turns out not to be an explosion.
  CKSrvFx* fx = CKSrvFx::Get();
  if (fx == nullptr || data == nullptr) return nullptr;
  std::uint8_t count = 0;
  CKNodeFx** nodes = fx->FindFx(data->GetNodeType(), &count, data->GetEventKey());
  for (std::uint8_t i = 0; nodes && i < count; ++i) {
    CKNodeFx* node = nodes[i];
    // Being idle is not enough: a node may be idle yet already held by another owner, so both
    // tests are needed before it is claimed.
    if (node == nullptr || !node->IsIdle() || node->IsTaken()) continue;
    node->SetData(data);
    node->SetTaken();
    node->SetOwner(owner);
    node->Start();
    return node;
  }
  return nullptr;
}

void BuriedSetVolume(CKBoundingVolume* volume, bool on) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (volume == nullptr) return;
  // Without the collision service the active bit is switched by hand, because ProcessContacts
  // decides from that bit whether the bonus can be touched.
  if (collision == nullptr) {
    volume->m_u8VolumeFlags = static_cast<std::uint8_t>(on ? (volume->m_u8VolumeFlags | kVolumeActive)
                                                            : (volume->m_u8VolumeFlags & ~kVolumeActive));
    return;
  }
  if (on)
    collision->ActivateVolume(volume);
  else
    collision->DeactivateVolume(volume);
}

// A character's volume: its owner is a hero, an enemy or a walking character.
bool BuriedIsCharacterVolume(const CKBoundingVolume* volume) {
  const CKBase* owner = volume ? volume->m_pOwner : nullptr;
  return owner && (owner->IsKindOf(CKHkHero::kTypeId) || owner->IsKindOf(CKHkEnemy::kTypeId) ||
                   owner->IsKindOf(CKHkMovableCharacter::kTypeId));
}

}  // namespace

// ---- the kind ------------------------------------------------------------------------------------------------

std::int32_t CKBurriedBonusCpnt::Load(CKStream* stream, std::uint32_t mode) {
  // In other modes nothing is read and the call still counts as a success.
  if (mode != kModeLevel) return 1;
  // The chain reads the fields in record order and stops at the first failure. Moving one of them
  // would shift the meaning of the bytes that follow.
  if (stream->ReadValue(&m_u8Mode) && stream->ReadValue(&m_fRevealChance) && stream->ReadValue(&m_fWaitTime) &&
      stream->ReadValue(&m_u8MinCount) && stream->ReadValue(&m_u8MaxCount) && stream->ReadValue(&m_i32BonusKey) &&
      stream->ReadValue(&m_fBlastChance) && stream->ReadValue(&m_fBlastSpeed) && stream->ReadValue(&m_fBlastGravity) &&
      stream->ReadValue(&m_fSpare) && stream->ReadValue(&m_fBlastSpin))
    return 1;
  PC_LOG(Error, kBuriedLog, "buried bonus kind: record ends early at %d", stream->Tell());
  return 0;
}

// ---- the group: record and life ------------------------------------------------------------------------------

CKGrpZqBurriedBonus::CKGrpZqBurriedBonus() = default;
CKGrpZqBurriedBonus::~CKGrpZqBurriedBonus() = default;

// Clearing alone would keep the vectors' capacity, hence the shrink requests. The kind pointers
// are dropped, not deleted: the group does not own the kinds.
void CKGrpZqBurriedBonus::ClearRecord() {
  m_Kinds.clear();
  m_Kinds.shrink_to_fit();
  m_Curve.clear();
  m_Curve.shrink_to_fit();
}

void CKGrpZqBurriedBonus::ReleaseData() {
  CKGrpSpawner::ReleaseData();
  ClearRecord();
}

std::int32_t CKGrpZqBurriedBonus::Load(CKStream* stream, std::uint32_t mode) {
  if (CKGrpSpawner::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  ClearRecord();
  // Once ok is false, the later reads are skipped by short-circuit, so a failure anywhere falls
  // through to the single error exit at the end.
  bool ok = stream->ReadValue(&m_fRiseHeight) && stream->ReadValue(&m_fInnerDigRadius) &&
            stream->ReadValue(&m_fOuterDigRadius) && stream->ReadValue(&m_fRiseDurationBase) &&
            stream->ReadValue(&m_fRiseDurationSpread) && stream->ReadValue(&m_fBonusRadius) &&
            stream->ReadValue(&m_fThrowSpeed) && stream->ReadValue(&m_fThrowUpwardSpeed) &&
            stream->ReadValue(&m_fThrowSpeedSpread) && stream->ReadObjectRef(&m_pCollectEffect) >= 4 &&
            stream->ReadObjectRef(&m_pContactParticles) >= 4 && stream->ReadObjectRef(&m_pRingParticles) >= 4 &&
            stream->ReadObjectRef(&m_pPuffParticles) >= 4 && stream->ReadObjectRef(&m_pBlastTrail) >= 4 &&
            stream->ReadObjectRef(&m_pShake) >= 4 && stream->ReadValue(&m_fShakeDistance);
  std::uint32_t k = 0, m = 0;
  ok = ok && stream->ReadCount(&k, 4);
  if (ok) {
    // The table is filled with nulls before the references are read, so each entry has a defined
    // value at all times.
    m_Kinds.assign(k, nullptr);
    for (CKBurriedBonusCpnt*& kind : m_Kinds) ok = ok && stream->ReadObjectRef(&kind) >= 4;
  }
  ok = ok && stream->ReadCount(&m, 8);
  if (ok) {
    // The curve is stored as m pairs of floats, x then y, at 8 bytes a pair. With m = 3 the vector
    // holds 6 floats, and point i sits at 2i and 2i + 1.
    m_Curve.assign(static_cast<std::size_t>(m) * 2, 0.0f);
    for (float& v : m_Curve) ok = ok && stream->ReadValue(&v);
  }
  ok = ok && stream->ReadObjectRef(&m_pBlastNode) >= 4 && stream->ReadObjectRef(&m_pBlastEffect) >= 4 &&
       stream->ReadObjectRef(&m_pCameraBeacon) >= 4 && m_RevealedEvents.Load(stream, mode) == 1 &&
       m_BlastEvents.Load(stream, mode) == 1 && stream->ReadObjectRef(&m_pSpeech) >= 4;
  if (ok) return 1;
  PC_LOG(Error, kBuriedLog, "buried bonuses: record ends early or a count exceeds it at %d", stream->Tell());
  // A failed load leaves no kinds and no curve, so KindOf answers null and Curve answers 1 instead
  // of working on half a table.
  ClearRecord();
  return 0;
}

std::int32_t CKGrpZqBurriedBonus::AfterLoad(std::uint32_t mode) {
  CKGrpSpawner::AfterLoad(mode);
  m_fDigCooldown = 0.0f;
  m_u8DigFlag = 0;
  m_vDigPosition = CKVector3{0.0f, 0.0f, 0.0f};
  return 1;
}

void CKGrpZqBurriedBonus::OnStart() {
  CKGrpSpawner::OnStart();
  // A blast interrupted by a stop does not resume: its flag is dropped here, without the explosion
  // that EndBlast would set off.
  m_u8BlastFlag = 0;
}

bool CKGrpZqBurriedBonus::OnStop() {
  const bool result = CKGrpSpawner::OnStop();
  BuriedSetHidden(m_pBlastNode, true);
  if (m_pCameraBeacon) m_pCameraBeacon->SetActive(false);
  return result;
}

void CKGrpZqBurriedBonus::OnRestart() {
  CKGrpSpawner::OnRestart();
  // Sector 0 is reset on each restart. The current sector follows if it is another one and is
  // loaded; without a level, current is -1 and the second step is skipped.
  ResetSectorBeacons(0);
  CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  const std::int32_t current = level ? level->GetCurrentSector() : -1;
  if (current > 0 && level->IsSectorLoaded(current)) ResetSectorBeacons(current);
}

void CKGrpZqBurriedBonus::OnOwnerActivated(std::uint32_t sector) {
  CKGrpSpawner::OnOwnerActivated(sector);
  ResetSectorBeacons(static_cast<std::int32_t>(sector));
}

std::int32_t CKGrpZqBurriedBonus::HandleMessage(std::uint16_t messageId, void* payload) {
  // The payload is filled in for the sender: the group states the push, the source position and
  // the damage of its hit. The blast position stays valid after the blast is over, since EndBlast
  // does not clear it.
  if (messageId == CKHitRequest::kMessage) {
    auto* request = static_cast<CKHitRequest*>(payload);
    if (request == nullptr) return 0;
    request->m_vImpulse = CKVector3{kShakePush, kShakePush, kShakePush};
    request->m_vSourcePosition = m_vBlastPosition;
    request->m_u8Damage = 1;
    request->m_u8HitThroughProtection = 0;
    return 0;
  }
  return CKGrpSpawner::HandleMessage(messageId, payload);
}

// ---- beacons -------------------------------------------------------------------------------------------------

std::uint32_t CKGrpZqBurriedBonus::ReadState(const CKBeaconRef& ref) {
  // Without the beacon service the state reads as 0, which callers take as neither buried nor
  // collected.
  std::uint32_t state = 0;
  CKSrvBeacon* service = CKSrvBeacon::Get();
  if (service) service->ReadBeaconState(ref, &state);
  return state;
}

void CKGrpZqBurriedBonus::WriteState(const CKBeaconRef& ref, std::uint32_t state) {
  if (CKSrvBeacon* service = CKSrvBeacon::Get()) service->WriteBeaconState(ref, state);
}

std::uint32_t CKGrpZqBurriedBonus::GameSeconds(float time) {
  // Written as a negation so that a NaN time also gives 0. Above zero, the time is cut to whole
  // seconds and wrapped at kTimeModulo; 12.9 becomes 12 as long as the modulo is larger than that.
  if (!(time > 0.0f)) return 0;
  return static_cast<std::uint32_t>(std::fmod(std::floor(static_cast<double>(time)), double(kTimeModulo)));
}

CKBurriedBonusCpnt* CKGrpZqBurriedBonus::KindOf(const std::uint8_t* record) const {
  // The kind index is the masked part of byte 7. A missing record gets kKindMask + 1, an index
  // that no real record can encode. The entry found may itself be null, so callers must test the
  // result.
  const std::uint32_t index = record ? record[7] & kKindMask : kKindMask + 1;
  return index < m_Kinds.size() ? m_Kinds[index] : nullptr;
}

void CKGrpZqBurriedBonus::OnBeaconVisited(const CKBeaconRef& ref, std::uint8_t* data) {
  if (data == nullptr) return;
  // Just a bonus standing above ground blocks its area; a buried or collected one leaves it free.
  // The state therefore has to be written before this is called.
  if (ReadState(ref) & (kCollected | kBuried)) return;
  MarkAreaObstacleAt(BeaconDataPoint(data), m_fBonusRadius, true);
}

bool CKGrpZqBurriedBonus::CanSpawnAt(const CKBeaconRef& ref) {
  // A beacon whose kind cannot be found is refused before its state is looked at.
  if (KindOf(ResolveRecord(ref)) == nullptr) return false;
  const std::uint32_t state = ReadState(ref);
  if (!(state & kCollected)) return true;
  const std::uint32_t stored = (state >> kTimeShift) & kTimeMask;
  // This query also changes state: once the stored second plus kReturnSeconds lies strictly before
  // the current second, the beacon swaps its collected flag for the buried one. The old time bits
  // stay in the word until Collect overwrites them.
  if (stored + kReturnSeconds < GameSeconds(m_fGameTime)) {
    WriteState(ref, (state & ~kCollected) | kBuried);
    return true;
  }
  return false;
}

void CKGrpZqBurriedBonus::ResetSectorBeacons(std::int32_t sector) {
  CKSrvBeacon* service = CKSrvBeacon::Get();
  if (service == nullptr || sector < 0 || static_cast<std::uint32_t>(sector) >= service->GetSetCount()) return;
  CKBeaconSet* set = service->GetSet(static_cast<std::uint32_t>(sector));
  if (set == nullptr || set->m_ppClusters == nullptr) return;
  CKBeaconEntryList list = service->FindSectorBeaconEntries(kTypeKey, sector);
  while (CKBeaconEntry* entry = CKSrvBeacon::PopEntry(&list)) {
    // The record is read up to byte 7 further on, so entries with beacons that are too short are
    // skipped whole.
    if (entry->m_u8BeaconSize < kBeaconBytes) continue;
    CKBeaconCursor cursor = CKBeaconKluster::GetBeaconCursor(entry);
    CKBeaconRef ref;
    std::uint8_t* data = nullptr;
    while (entry->NextBeacon(&ref, &cursor, &data)) {
      const CKBurriedBonusCpnt* kind = KindOf(data);
      if (kind != nullptr) {
        const std::uint32_t state = ReadState(ref);
        // A nonzero mode starts buried and mode 0 starts above ground. The other bits are kept, so
        // a collected beacon remains collected. OnBeaconVisited must come after this write because
        // it reads the new state.
        WriteState(ref, kind->m_u8Mode != 0 ? (state | kBuried) : (state & ~kBuried));
      }
      OnBeaconVisited(ref, data);
    }
  }
}

// Gives the height factor at time t, with the curve's x values as fractions of the duration. For
// points (0, 0), (0.5, 1.2), (1, 1) and a duration of 2, t = 0.5 falls in the span 0 to 1 and
// gives 1.2 * 0.5 = 0.6. An empty curve, or a time past the duration, gives 1.
float CKGrpZqBurriedBonus::Curve(float t, float duration) const {
  const std::size_t n = m_Curve.size() / 2;
  if (n == 0 || t > duration) return 1.0f;
  if (n == 1) return m_Curve[1];
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const float x0 = m_Curve[2 * i] * duration, x1 = m_Curve[2 * i + 2] * duration;
    // The half-open test also protects the division: two points with the same x make an empty
    // span, which is passed over.
    if (x0 <= t && t < x1) {
      const float y0 = m_Curve[2 * i + 1], y1 = m_Curve[2 * i + 3];
      return y0 + (y1 - y0) * (t - x0) / (x1 - x0);
    }
  }
  return 0.0f;
}

void CKGrpZqBurriedBonus::Speech(std::uint32_t index) {
  if (m_pSpeech) m_pSpeech->Launch(index);
}

// ---- the group's frame and the blast object ------------------------------------------------------------------

void CKGrpZqBurriedBonus::Update(CKClock* frame) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  // CanSpawnAt compares collection times with this value, and a hook updated without a clock falls
  // back on it.
  if (frame) m_fGameTime = frame->GetGameTime();
  CKGrpSpawner::Update(frame);
  if (m_fDigCooldown > 0.0f) m_fDigCooldown -= dt;
  // The flag holds for one frame and is rebuilt from the leaders each time. While the cooldown set
  // by Collect runs it stays 0, so the digging that found one bonus does not at once dig up the
  // next.
  m_u8DigFlag = 0;
  if (m_fDigCooldown <= 0.0f) {
    CKGrpHero* team = BuriedGroupSlot<CKGrpHero>(1);
    CKHkHero** leaders = team ? team->GetLeaders() : nullptr;
    for (std::uint32_t n = 0; leaders && leaders[n]; ++n) {
      if (!leaders[n]->IsKindOf(CKHkZqHero::kTypeId)) continue;
      const auto* hero = static_cast<const CKHkZqHero*>(leaders[n]);
      if (!hero->IsDigging()) continue;
      m_u8DigFlag = 1;
      m_vDigPosition = *hero->GetActionPosition();
      // The first digging leader wins; there is room for just one dig position per frame.
      break;
    }
  }
  if (m_u8BlastFlag && m_pBlastNode) {
    // Speed is updated before height, and the height is measured from the launch point. With speed
    // 10 and gravity 20 the object peaks near 2.5 and is back after about 1 second, when it drops
    // below its start and the blast ends.
    m_fBlastVerticalSpeed -= dt * m_fBlastGravity;
    CKVector3 at = BuriedLocalPosition(m_pBlastNode);
    at.y += dt * m_fBlastVerticalSpeed;
    game::PlaceNode(m_pBlastNode, at);
    m_pBlastNode->Rotate(&m_vSpinAxis, dt * m_fBlastSpin);
    if (at.y < m_vBlastPosition.y) EndBlast();
  }
}

// Starts the flight that the group's Update continues. There is one blast node, so the caller must
// check IsBlastFlying first; a second launch would overwrite the speeds and position of the first.
void CKGrpZqBurriedBonus::LaunchBlast(const CKVector3& position, float speed, float gravity, float spin) {
  if (m_pBlastNode == nullptr) return;
  m_u8BlastFlag = 1;
  m_fBlastVerticalSpeed = speed;
  m_fBlastGravity = gravity;
  m_fBlastSpin = spin;
  m_vBlastPosition = position;
  CKVector3 toCamera{0.0f, 0.0f, 1.0f};
  if (CKSrvCamera* camera = CKSrvCamera::Get()) {
    const CKVector3 d{camera->m_vShownEye.x - position.x, 0.0f, camera->m_vShownEye.z - position.z};
    // A camera straight above the bonus gives a zero horizontal vector, which has no direction;
    // the default +z facing is kept then.
    if (d.x != 0.0f || d.z != 0.0f) toCamera = game::Normalized(d);
  }
  const CKVector3 up{0.0f, 1.0f, 0.0f};
  m_pBlastNode->OrientAtUp(&toCamera, &up);
  game::PlaceNode(m_pBlastNode, position);
  BuriedSetHidden(m_pBlastNode, false);
  m_vSpinAxis = up;
  // EndBlast lifts this mark with the same position and radius. If one of the two calls changes,
  // the other has to follow.
  MarkAreaObstacleAt(position, m_pCollectEffect ? m_pCollectEffect->m_fMaxRadius : 0.0f, true);
  if (m_pCameraBeacon) {
    // The camera beacon's node hangs under the blast node and so moves with it through the flight.
    BuriedReparent(m_pCameraBeacon->m_pNode, m_pBlastNode);
    m_pCameraBeacon->SetActive(true);
  }
  BuriedReparent(m_pBlastTrail, m_pBlastNode);
  if (m_pBlastTrail) m_pBlastTrail->SetEmitting(true);
  m_BlastEvents.Fire(this);
  PC_LOG(Debug, kBuriedLog, "buried bonus: blast launched");
}

// Undoes what LaunchBlast switched on and sets off the explosion at the launch point, not at the
// node's last height, which is already below it.
void CKGrpZqBurriedBonus::EndBlast() {
  m_u8BlastFlag = 0;
  BuriedSetHidden(m_pBlastNode, true);
  MarkAreaObstacleAt(m_vBlastPosition, m_pCollectEffect ? m_pCollectEffect->m_fMaxRadius : 0.0f, false);
  m_u32Flags |= kFlagRescan;
  if (CKNodeFx* node = BuriedTakeEffect(m_pBlastEffect, this)) {
    if (node->IsKindOf(CKExplosionNodeFx::kTypeId)) {
      // Source, kind, mask and position are all set before Detonate, so the explosion starts with
      // its complete settings.
      auto* explosion = static_cast<CKExplosionNodeFx*>(node);
      explosion->SetDamageSource(this, this);
      explosion->SetDamageKind(kBlastDamageKind, this);
      explosion->SetDamageMask(kBlastDamageMask, this);
      explosion->SetPosition(m_vBlastPosition, this);
      explosion->Detonate(this, 0, nullptr);
    }
    node->Release(this);
  }
  if (m_pCameraBeacon) m_pCameraBeacon->SetActive(false);
  if (m_pBlastTrail) m_pBlastTrail->SetEmitting(false);
}

// ---- the hook ------------------------------------------------------------------------------------------------

CKGrpZqBurriedBonus* CKHkZqBurriedBonus::Group() const {
  // Null when the hook has no spawner or one of another kind; the methods that need the group give
  // up in that case.
  return m_pSpawner && m_pSpawner->IsKindOf(CKGrpZqBurriedBonus::kTypeId) ? static_cast<CKGrpZqBurriedBonus*>(m_pSpawner)
                                                                          : nullptr;
}

std::int32_t CKHkZqBurriedBonus::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkSpawnable::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  if (stream->ReadObjectRef(&m_pVisualNode) >= 4 && stream->ReadObjectRef(&m_pCollision) >= 4 &&
      stream->ReadObjectRef(&m_pSphere) >= 4 && stream->ReadObjectRef(&m_pSounds) >= 4)
    return 1;
  PC_LOG(Error, kBuriedLog, "buried bonus: record ends early at %d", stream->Tell());
  return 0;
}

void CKHkZqBurriedBonus::SetUpNode(CKObject* node) {
  // The visual and the sphere become children of the node, so their positions are relative to it,
  // while the collision object follows it.
  BuriedReparent(m_pVisualNode, node);
  if (m_pCollision) m_pCollision->SetFollowNode(BuriedMovable(node));
  BuriedReparent(m_pSphere, node);
  for (std::uint32_t i = kSoundTouch; i <= kSoundBlast; ++i)
    if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(i) : nullptr) sound->AttachTo(BuriedMovable(node));
}

bool CKHkZqBurriedBonus::IsBuried() const {
  return (CKGrpZqBurriedBonus::ReadState(m_BeaconRef) & CKGrpZqBurriedBonus::kBuried) != 0;
}

void CKHkZqBurriedBonus::SetSolid(bool on) {
  // The collision object and the touch sphere go on and off together. ProcessContacts relies on
  // this: with the sphere off, the bonus cannot be collected.
  if (m_pCollision) m_pCollision->SetActive(on);
  BuriedSetVolume(m_pSphere, on);
}

void CKHkZqBurriedBonus::PlaySound(std::uint32_t index, bool loop) {
  CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr;
  if (sound == nullptr) return;
  if (loop) sound->SetLoop(true);
  sound->Play(0.0f);
}

void CKHkZqBurriedBonus::StopSound(std::uint32_t index) {
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr) sound->Stop(false);
}

// Binds the hook to its beacon: looks up the kind, clears the timers left from earlier use and
// poses the node from the record and the state word.
void CKHkZqBurriedBonus::Wake() {
  ShowNode();
  CKGrpZqBurriedBonus* group = Group();
  const std::uint8_t* record = CKGrpSpawner::ResolveRecord(m_BeaconRef);
  m_pKind = group ? group->KindOf(record) : nullptr;
  if (record == nullptr || group == nullptr) return;
  const std::uint32_t state = CKGrpZqBurriedBonus::ReadState(m_BeaconRef);
  // The rest of the setup is pointless for a collected beacon; the next Update sees the same flag
  // and recycles the hook.
  if (state & CKGrpZqBurriedBonus::kCollected) return;
  const bool buried = (state & CKGrpZqBurriedBonus::kBuried) != 0;
  m_fRiseTimeLeft = m_fContactTimer = m_fWaitTimeLeft = m_fSinkTimeLeft = 0.0f;
  m_u8ContactFlag = 0;
  // A random start between 0 and 2 spreads the hint checks of bonuses that wake together over
  // different frames.
  m_fHintTimer = BuriedRandom() * 2.0f;
  m_vBeacon = BeaconDataPoint(record);
  // Byte 6 is a signed angle with 256 steps to the full turn. A value of 64 gives a quarter turn
  // and faces +x; -64 faces -x.
  const float a = static_cast<float>(static_cast<std::int8_t>(record[6])) * kBuriedTwoPi / 256.0f;
  const float radius = group->m_fBonusRadius;
  if (CSGMovable* node = BuriedMovable(m_pNode)) {
    const CKVector3 facing{std::sin(a), 0.0f, std::cos(a)}, up{0.0f, 1.0f, 0.0f};
    node->OrientAtUp(&facing, &up);
    // A buried bonus lies three radii under its beacon: with a radius of 0.5 it is 1.5 below.
    game::PlaceNode(node, buried ? CKVector3{m_vBeacon.x, m_vBeacon.y - 3.0f * radius, m_vBeacon.z} : m_vBeacon);
  }
  const CKVector3 axes[3] = {{0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f}};
  // Rotations accumulate, so the visual goes back to identity before it gets a fresh random turn
  // about each axis.
  if (m_pVisualNode) m_pVisualNode->SetIdentity();
  for (const CKVector3& axis : axes) {
    const float degrees = BuriedRandom() * 360.0f;
    if (m_pVisualNode) m_pVisualNode->Rotate(&axis, degrees);
  }
  BuriedSetHidden(m_pNode, buried);
  // The scale lies between 0.95 and 1.3, so neighbouring bonuses rise to slightly different
  // heights; a draw of 0.5 gives 1.125.
  m_fHeightScale = 0.95f + BuriedRandom() * 0.35f;
  // A buried bonus stays without collision until Reveal turns it on.
  if (!buried && m_pKind) SetSolid(true);
  if (m_pSphere) {
    // A radius of zero or less is replaced by a tiny one. The sphere sits one radius above the
    // node's origin, so its lowest point touches it.
    const float r = radius > 0.0f ? radius : 0.001f;
    m_pSphere->m_fRadius = r;
    game::PlaceNode(m_pSphere, CKVector3{0.0f, r, 0.0f});
  }
}

void CKHkZqBurriedBonus::Sleep() {
  HideNode();
  SetSolid(false);
  StopSound(kSoundSinking);
  CKGrpZqBurriedBonus* group = Group();
  CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  const std::int32_t current = level ? level->GetCurrentSector() : 0;
  const std::uint8_t* record = CKGrpSpawner::ResolveRecord(m_BeaconRef);
  const CKBurriedBonusCpnt* kind = group ? group->KindOf(record) : nullptr;
  // Just a mode 1 bonus in the current sector is buried again when its hook goes to sleep, so one
  // that was dug up has to be dug up anew. A collected beacon keeps its state, or its return time
  // would not count.
  if (kind == nullptr || kind->m_u8Mode != 1 || m_BeaconRef.IsNone() || m_BeaconRef.m_u16Set != current) return;
  const std::uint32_t state = CKGrpZqBurriedBonus::ReadState(m_BeaconRef);
  if (!(state & CKGrpZqBurriedBonus::kCollected))
    CKGrpZqBurriedBonus::WriteState(m_BeaconRef, state | CKGrpZqBurriedBonus::kBuried);
}

// Sets the height for a moment of the rise. Sinking passes the time left instead of the time
// elapsed, so it runs the same curve backwards.
void CKHkZqBurriedBonus::UpdateHeight(float elapsed) {
  CKGrpZqBurriedBonus* group = Group();
  if (group == nullptr) return;
  const float h = group->m_fRiseHeight;
  if (CSGMovable* node = BuriedMovable(m_pNode)) {
    CKVector3 at = BuriedLocalPosition(node);
    // With a rise height of 2 and a scale of 1, a curve value of 0 puts the node 2 below the
    // beacon, 0.5 puts it 1 below and 1 puts it level. A scale of 1.2 ends 0.4 above.
    at.y = m_vBeacon.y - h + group->Curve(elapsed, m_fRiseDuration) * m_fHeightScale * h;
    game::PlaceNode(node, at);
  }
  const float distance = 1.25f * group->m_fBonusRadius;
  for (std::uint32_t i = 0; i < kRingPoints; ++i) {
    const float angle = static_cast<float>(i) * kBuriedTwoPi / static_cast<float>(kRingPoints);
    BuriedEmit(group->m_pRingParticles, CKVector3{m_vBeacon.x + std::sin(angle) * distance, m_vBeacon.y + 0.1f,
                                                  m_vBeacon.z + std::cos(angle) * distance});
  }
}

// The argument is a squared distance, as Update computes it, and is compared below with the
// squared shake distance.
void CKHkZqBurriedBonus::Reveal(float digDistanceSq) {
  CKGrpZqBurriedBonus* group = Group();
  if (group == nullptr) return;
  CKGrpZqBurriedBonus::WriteState(m_BeaconRef,
                                  CKGrpZqBurriedBonus::ReadState(m_BeaconRef) & ~CKGrpZqBurriedBonus::kBuried);
  // The duration varies by the spread in both directions: base 1 and spread 0.2 give 1.2 for a
  // draw of 0 and 0.8 for a draw of 1.
  m_fRiseDuration = group->m_fRiseDurationBase + group->m_fRiseDurationSpread * (1.0f - 2.0f * BuriedRandom());
  m_fRiseTimeLeft = m_fRiseDuration;
  ShowNode();
  SetSolid(true);
  PlaySound(kSoundReveal);
  // Puts the node at the start of the curve at once; until now it lay at the depth Wake gave it.
  UpdateHeight(0.0f);
  m_fWaitTimeLeft = m_fSinkTimeLeft = 0.0f;
  // Works because the buried flag was cleared at the top: OnBeaconVisited marks the area as
  // blocked just for a bonus above ground.
  if (std::uint8_t* record = CKGrpSpawner::ResolveRecord(m_BeaconRef)) group->OnBeaconVisited(m_BeaconRef, record);
  if (group->m_pShake && digDistanceSq < group->m_fShakeDistance * group->m_fShakeDistance) group->m_pShake->Launch();
  group->m_RevealedEvents.Fire(group);
  group->Speech(1);
  PC_LOG(Debug, kBuriedLog, "buried bonus %u: revealed", static_cast<unsigned>(m_BeaconRef.m_u16Index));
}

void CKHkZqBurriedBonus::Collect(std::uint32_t player, float gameTime) {
  CKGrpZqBurriedBonus* group = Group();
  if (group == nullptr || m_pKind == nullptr) return;
  const std::uint32_t state = CKGrpZqBurriedBonus::ReadState(m_BeaconRef);
  const std::uint32_t seconds = CKGrpZqBurriedBonus::GameSeconds(gameTime);
  // The word is rebuilt from the buried flag, the collected flag and the current second, which
  // drops an older time. CanSpawnAt later measures the return delay from this second.
  CKGrpZqBurriedBonus::WriteState(m_BeaconRef, (state & CKGrpZqBurriedBonus::kBuried) |
                                                   CKGrpZqBurriedBonus::kCollected |
                                                   (seconds << CKGrpZqBurriedBonus::kTimeShift));
  const float blastDraw = BuriedRandom();
  // The outcome is either a blast or bonuses. If the draw asks for a blast while one is still
  // flying, the bonuses are thrown instead.
  if (blastDraw < m_pKind->m_fBlastChance && !group->IsBlastFlying()) {
    group->LaunchBlast(m_vBeacon, m_pKind->m_fBlastSpeed, m_pKind->m_fBlastGravity, m_pKind->m_fBlastSpin);
    PlaySound(kSoundBlast);
  } else {
    if (m_pKind->m_i32BonusKey >= 0) {
      const std::int32_t span = static_cast<std::int32_t>(m_pKind->m_u8MaxCount) - m_pKind->m_u8MinCount;
      // The draw is scaled down by 32768. With a minimum of 2, a maximum of 5 and a draw of 16384,
      // the sum is 2 + (16384 * 3 >> 15) = 3. Equal limits give exactly that count.
      const std::int32_t count = m_pKind->m_u8MinCount + ((RandomInt() & 0xFFFF) * span >> 15);
      CKGrpBonus* bonuses = BuriedGroupSlot<CKGrpBonus>(CKGrpBonus::kGameManagerSlot);
      float a = 0.0f;
      for (std::int32_t i = 0; i < count; ++i) {
        CKHkBonus* bonus =
            bonuses ? bonuses->FindPool(static_cast<std::uint32_t>(m_pKind->m_i32BonusKey), m_vBeacon, 1) : nullptr;
        const float s = group->m_fThrowSpeed + group->m_fThrowSpeedSpread * (1.0f - 2.0f * BuriedRandom());
        if (bonus && bonus->IsKindOf(CKHkBasicBonus::kTypeId))
          static_cast<CKHkBasicBonus*>(bonus)->Launch(CKVector3{std::cos(a) * s, group->m_fThrowUpwardSpeed,
                                                                std::sin(a) * s},
                                                      nullptr);
        // The throws are spread evenly round the circle: a count of 4 gives steps of a quarter
        // turn. The angle advances even if the pool had no bonus to give, and a count of 0 does
        // not get here, so there is no division by zero.
        a += kBuriedTwoPi / static_cast<float>(count);
      }
    }
    MarkAreaObstacleAt(BuriedLocalPosition(BuriedMovable(m_pNode)), group->m_fBonusRadius, false);
    group->VisitSectorBeacons();
  }
  HideNode();
  SetSolid(false);
  if (CKNodeFx* node = BuriedTakeEffect(group->m_pCollectEffect, this)) {
    if (node->IsKindOf(CKExplosionNodeFx::kTypeId)) {
      auto* explosion = static_cast<CKExplosionNodeFx*>(node);
      explosion->SetPosition(CKVector3{m_vBeacon.x, m_vBeacon.y + group->m_fBonusRadius, m_vBeacon.z}, this);
      explosion->Detonate(this, 0, nullptr);
    }
    node->Release(this);
  }
  // From now on the group reports no digging until this time has run out.
  group->m_fDigCooldown = CKGrpZqBurriedBonus::kDigCooldown;
  group->Speech(2 + (player & 1u));
  PC_LOG(Debug, kBuriedLog, "buried bonus %u: collected", static_cast<unsigned>(m_BeaconRef.m_u16Index));
  // Must stay last: it gives the hook back, and Update then checks the beacon reference to see
  // whether it may go on.
  group->Recycle(this);
}

void CKHkZqBurriedBonus::ProcessContacts(float gameTime) {
  // A volume that is off gets no contacts: a buried bonus cannot be touched.
  if (m_pSphere == nullptr || !(m_pSphere->m_u8VolumeFlags & kVolumeActive)) return;
  // The toucher is kept until the walk is over, because Collect switches off the sphere whose
  // contact list is being followed.
  CKObject* toucher = nullptr;
  for (CKContactReport* report = m_pSphere->m_pCollisionLink; report; report = report->m_pNext) {
    // The sphere can be on either side of a report, so the other side is picked by comparison.
    CKBoundingVolume* other = report->GetFirstVolume() == m_pSphere ? report->GetSecondVolume() : report->GetFirstVolume();
    if (!BuriedIsCharacterVolume(other)) continue;
    // Each character contact restarts the timer, but sound, particles and collecting happen on the
    // first one. The flag falls back in Update after kContactTime without contact.
    m_fContactTimer = kContactTime;
    if (m_u8ContactFlag) continue;
    m_u8ContactFlag = 1;
    CKGrpZqBurriedBonus* group = Group();
    const CKVector3* point = report->GetContactPoint();
    if (group && group->m_pContactParticles) {
      const CKVector3 at = point ? *point : m_vBeacon;
      group->m_pContactParticles->AddEmitPoint(&at);
    }
    toucher = static_cast<CKObject*>(other->m_pOwner);
  }
  if (toucher == nullptr) return;
  PlaySound(kSoundTouch);
  // Enemies and other characters cause the touch sound and particles too, but just a hero of this
  // kind collects.
  if (toucher->IsKindOf(CKHkZqHero::kTypeId))
    Collect(static_cast<CKHkZqHero*>(toucher)->GetTeamIndex() & 1u, gameTime);
}

// Drives one bonus per frame: mode 1 goes through buried, rising, waiting and sinking, while other
// modes just handle contacts.
void CKHkZqBurriedBonus::Update(CKClock* frame) {
  CKGrpZqBurriedBonus* group = Group();
  if (group == nullptr || m_BeaconRef.IsNone()) return;
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  const float now = frame ? frame->GetGameTime() : group->m_fGameTime;
  std::uint32_t state = CKGrpZqBurriedBonus::ReadState(m_BeaconRef);
  if ((state & CKGrpZqBurriedBonus::kCollected) || m_pKind == nullptr) {
    group->Recycle(this);
    return;
  }
  if (m_pKind->m_u8Mode == 1) {
    if (state & CKGrpZqBurriedBonus::kBuried) {
      if (group->m_u8DigFlag) {
        const CKVector3& d = group->m_vDigPosition;
        const float dx = d.x - m_vBeacon.x, dy = d.y - m_vBeacon.y, dz = d.z - m_vBeacon.z;
        const float b = dx * dx + dy * dy + dz * dz;
        // Distances are compared as squares. Digging inside the outer radius raises a puff at
        // least; a reveal also needs the inner radius, a lucky draw and no enemy near.
        if (b < group->m_fOuterDigRadius * group->m_fOuterDigRadius) {
          bool reveal = false;
          // The draw is repeated on each update while a hero digs, so the chance is per frame. At
          // 0.1, about 96 percent of bonuses are out after 30 frames, since 0.9 to the power of 30
          // is about 0.04.
          if (b < group->m_fInnerDigRadius * group->m_fInnerDigRadius && BuriedRandom() < m_pKind->m_fRevealChance) {
            CKGrpEnemy* enemies = BuriedGroupSlot<CKGrpEnemy>(0);
            const CKVector3 at = BuriedLocalPosition(BuriedMovable(m_pNode));
            // Without an enemy group there is nobody to hold the reveal back.
            reveal = enemies == nullptr || !enemies->AnyEnemyWithinRadius(at.x, at.y, at.z, kEnemyRadius);
          }
          if (reveal)
            Reveal(b);
          else
            BuriedEmit(group->m_pPuffParticles, m_vBeacon);
        }
      }
      m_fHintTimer -= dt;
      if (m_fHintTimer <= 0.0f) {
        // The period restarts whether or not a leader is near, so the distance check runs once per
        // period and not on each frame.
        m_fHintTimer = kHintPeriod;
        CKGrpHero* team = BuriedGroupSlot<CKGrpHero>(1);
        CKHkHero** leaders = team ? team->GetLeaders() : nullptr;
        for (std::uint32_t n = 0; leaders && leaders[n]; ++n) {
          const CKVector3* at = leaders[n]->GetPosition();
          if (at == nullptr) continue;
          const float dx = at->x - m_vBeacon.x, dy = at->y - m_vBeacon.y, dz = at->z - m_vBeacon.z;
          if (dx * dx + dy * dy + dz * dz < kHintRadiusSq) {
            group->Speech(0);
            break;
          }
        }
      }
    } else {
      // Here a timer of exactly 0 means the phase is not running, so each phase sets its timer to
      // 0 on ending and starts the next.
      if (m_fRiseTimeLeft != 0.0f) {
        UpdateHeight(m_fRiseDuration - m_fRiseTimeLeft);
        m_fRiseTimeLeft -= dt;
        if (m_fRiseTimeLeft <= 0.0f) {  // a rise ending exactly on a frame still starts the wait
          m_fRiseTimeLeft = 0.0f;
          // The wait begins to count down in this same frame, in the block below. A wait time of 0
          // leaves the timer off, and the bonus then stays up without sinking.
          m_fWaitTimeLeft = m_pKind->m_fWaitTime;
        }
      }
      if (m_fWaitTimeLeft != 0.0f) {
        m_fWaitTimeLeft -= dt;
        if (m_fWaitTimeLeft <= 0.0f) {
          m_fWaitTimeLeft = 0.0f;
          // Sinking takes as long as this bonus's own rise did, which lets UpdateHeight read the
          // time left as a position on the curve.
          m_fSinkTimeLeft = m_fRiseDuration;
          PlaySound(kSoundSinking, true);
        }
      }
      if (m_fSinkTimeLeft != 0.0f) {
        m_fSinkTimeLeft -= dt;
        if (m_fSinkTimeLeft <= 0.0f) {
          m_fSinkTimeLeft = 0.0f;
          state = CKGrpZqBurriedBonus::ReadState(m_BeaconRef);
          // Once under the ground the bonus counts as buried again: its area is freed, its
          // collision goes off and the next update takes the digging branch, so it can be revealed
          // again.
          CKGrpZqBurriedBonus::WriteState(m_BeaconRef, state | CKGrpZqBurriedBonus::kBuried);
          MarkAreaObstacleAt(BuriedLocalPosition(BuriedMovable(m_pNode)), group->m_fBonusRadius, false);
          HideNode();
          SetSolid(false);
          StopSound(kSoundSinking);
        } else {
          UpdateHeight(m_fSinkTimeLeft);
        }
      }
    }
  }
  // Counted down before the contacts are read, so a touch in this frame restarts the timer at its
  // full value.
  m_fContactTimer -= dt;
  ProcessContacts(now);
  if (m_BeaconRef.IsNone()) return;  // collected and given back
  if (m_fContactTimer <= 0.0f) m_u8ContactFlag = 0;
}
