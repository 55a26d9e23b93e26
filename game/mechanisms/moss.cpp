/*
 * Runs a patch that pushes and hurts heroes and is switched on or off as one unit. Load fills the
 * settings, Activate makes the first switch, and Update asks CanBeOn again each frame and calls
 * SwitchOn when the answer differs from the on flag. SwitchOn hands the state to the node,
 * particles, fog box, hit volume and path grid. While on, Update turns contacts and heroes
 * standing on the floor object into Touch calls, then sets emitter size and hum by hero distance.
 * The touch timer carries over between frames: a touch starts it, Update ends the effect when it
 * runs out.
 */
#include "game/mechanisms/moss.h"

#include <cmath>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "game/common/hit_request.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "gfx/world/particles/particle_standard.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/contact_report.h"
#include "physics/collision/srv_collision.h"
#include "physics/navigation/path_graph.h"
#include "physics/navigation/srv_path_finding.h"
#include "platform/os/log.h"
#include "render/bounding_volume.h"
#include "render/fog_box_node_fx.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr const char* kMossLog = "meca";

CKZqGameManager* MossGameManager() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return manager && manager->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(manager) : nullptr;
}

// The hero team sits in group slot 1 of the game manager. The kind is checked before the cast, so
// a missing manager, an empty slot or another kind of group gives null, which callers must handle.
CKGrpHero* MossHeroTeam() {
  CKZqGameManager* manager = MossGameManager();
  CKBase* group = manager ? manager->m_apGroups[1] : nullptr;
  return group && group->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(group) : nullptr;
}

CSGMovable* MossMovable(CKObject* object) {
  return object && object->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(object) : nullptr;
}

// On failure *out is left untouched, so a caller may preset a fallback, as Touch does with a zero
// origin.
bool MossNodePosition(CKObject* object, CKVector3* out) {
  const CSGMovable* node = MossMovable(object);
  const CKVector3* p = node ? node->GetWorldPosition() : nullptr;
  if (p == nullptr) return false;
  *out = *p;
  return true;
}

CSGBranch* MossSceneRoot() {
  CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  CKSector* sector = level ? level->GetSector(0) : nullptr;
  CKObject* root = sector ? sector->GetSceneRoot() : nullptr;
  return root && root->IsKindOf(CSGBranch::kTypeId) ? static_cast<CSGBranch*>(root) : nullptr;
}

// A leaf without a parent is left alone, so detaching twice is harmless.
void MossDetach(CSGLeaf* leaf) {
  if (CSGBranch* parent = leaf->GetParent()) parent->RemoveChild(leaf);
}

float MossSquaredDistance(const CKVector3& a, const CKVector3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

}  // namespace

// ---- record ----------------------------------------------------------------------------------------------------

std::int32_t CKHkMoss::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  std::uint32_t count = 0;
  bool ok = stream->ReadObjectRef(&m_pFloor) >= 4 && stream->ReadObjectRef(&m_pHitVolume) >= 4 &&
            stream->ReadObjectRef(&m_pTouchEffect) >= 4 && stream->ReadObjectRef(&m_pFogBox) >= 4 &&
            stream->ReadObjectRef(&m_pMainParticles) >= 4 && stream->ReadObjectRef(&m_pSounds) >= 4 &&
            stream->ReadValue(&count);
  if (!ok) {
    PC_LOG(Error, kMossLog, "moss: record ends early at %d", stream->Tell());
    return 0;
  }
  // Each reference takes at least 4 bytes.
  if (static_cast<std::int64_t>(count) * 4 > stream->GetRemaining()) {
    PC_LOG(Error, kMossLog, "moss: %u particle nodes do not fit the record at %d", count, stream->Tell());
    return 0;
  }
  // The array is sized only after the count was held against the bytes left. That product is taken
  // in 64 bits because a count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass.
  m_ParticleNodes.assign(count, nullptr);
  // Once a read fails, ok stops the later reads and the remaining slots stay null.
  for (CParticlesNodeFx*& node : m_ParticleNodes) ok = ok && stream->ReadObjectRef(&node) >= 4;
  ok = ok && stream->ReadValue(&m_fTouchDuration) && stream->ReadValue(&m_vVolumePosition.x) &&
       stream->ReadValue(&m_vVolumePosition.y) && stream->ReadValue(&m_vVolumePosition.z) &&
       stream->ReadValue(&m_vVolumeSize.x) && stream->ReadValue(&m_vVolumeSize.y) &&
       stream->ReadValue(&m_vVolumeSize.z) && stream->ReadValue(&m_u8Damage) && stream->ReadValue(&m_vPush.x) &&
       stream->ReadValue(&m_vPush.y) && stream->ReadValue(&m_vPush.z) && stream->ReadValue(&m_fNearDistance) &&
       stream->ReadValue(&m_fFarDistance);
  for (float& value : m_afEmitterSize) ok = ok && stream->ReadValue(&value);
  ok = ok && stream->ReadValue(&m_fObstacleHalfWidth) && stream->ReadValue(&m_fObstacleHalfDepth);
  if (!ok) {
    PC_LOG(Error, kMossLog, "moss: record ends early at %d", stream->Tell());
    // A failed load leaves no half-filled node list; the single fields keep what was read so far.
    m_ParticleNodes.clear();
    return 0;
  }
  return 1;
}

void CKHkMoss::ReleaseData() {
  CKHkMeca::Clear();
  m_ParticleNodes.clear();
  // clear() alone keeps the capacity; shrink_to_fit asks for the memory back.
  m_ParticleNodes.shrink_to_fit();
}

std::int32_t CKHkZqMoss::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkMoss::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  if (!stream->ReadValue(&m_u8Threshold)) {
    PC_LOG(Error, kMossLog, "moss: threshold missing at %d", stream->Tell());
    return 0;
  }
  return 1;
}

// Without a game manager the progress counts as 0, so only a threshold of 0 lets the moss be on.
bool CKHkZqMoss::CanBeOn() {
  const CKZqGameManager* manager = MossGameManager();
  const std::uint8_t progress = manager ? manager->GetPlayerValue() : 0;
  return progress >= m_u8Threshold;
}

// ---- messages and life cycle -----------------------------------------------------------------------------------

std::int32_t CKHkMoss::HandleMessage(std::uint16_t messageId, void* payload) {
  if (messageId != CKHitRequest::kMessage) return CKHkMeca::HandleMessage(messageId, payload);
  auto* request = static_cast<CKHitRequest*>(payload);
  if (request == nullptr) return 0;
  // The push is given to whoever asks; only the damage further down depends on who it is.
  request->m_vImpulse = m_vPush;
  if (const CSGMovable* node = MossMovable(m_pNode); node && node->GetModellingMatrix()) {
    const CKMatrix* local = node->GetModellingMatrix();
    request->m_vSourcePosition = CKVector3{local->pos.x, local->pos.y, local->pos.z};
  }
  const CKObject* hero = request->m_pHero;
  const bool leader = hero && hero->IsKindOf(CKHkHero::kTypeId) && static_cast<const CKHkHero*>(hero)->IsLeader();
  // Damage is written in every case, so a hero who is not the leader, or a missing hero, gets 0
  // instead of whatever the request held before.
  request->m_u8Damage = leader ? m_u8Damage : 0;
  return 0;
}

void CKHkMoss::Activate() {
  CKHkMeca::Activate();
  // CanBeOn is virtual, so a threshold moss may start switched off here; Update then switches it
  // on once the threshold is reached.
  SwitchOn(CanBeOn());
  m_fTouchTimer = 0.0f;
}

void CKHkMoss::Deactivate() {
  CKHkMeca::Deactivate();
  SwitchOn(false);
}

// ---- switching -------------------------------------------------------------------------------------------------

void CKHkMoss::SwitchOn(bool on) {
  // Only bit 3 changes; the other flag bits are kept for the classes above.
  m_u32Flags = on ? (m_u32Flags | kFlagOn) : (m_u32Flags & ~kFlagOn);
  if (m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(m_pNode)->SetFrozen(!on);
  for (CParticlesNodeFx* node : m_ParticleNodes)
    if (node) node->SetEmitting(on);
  if (m_pMainParticles) m_pMainParticles->SetEmitting(on);
  SetFogBox(on);
  // Update returns early while the moss is off and no longer reaches UpdateHum, so a playing hum
  // has to be stopped here. Switching on starts no hum; UpdateHum does that once a hero is near.
  if (!on) {
    if (CKSound* hum = m_pSounds ? m_pSounds->GetSound(kSoundHum) : nullptr) hum->Stop(false);
  }
  SetHitVolume(on);
  // A half width of 0 means the moss blocks nothing on the path grid.
  if (m_fObstacleHalfWidth != 0.0f) MarkObstacle(on);
}

void CKHkMoss::SetFogBox(bool on) {
  if (m_pFogBox == nullptr) return;
  if (!on) {
    m_pFogBox->RemoveOwnedBox(this);
    return;
  }
  // Looks for this moss's own box first, so switching on twice reuses it instead of adding a
  // second one.
  std::int32_t box = m_pFogBox->FindOwnedBox(this);
  if (box < 0) box = m_pFogBox->AddOwnedBox(this, 1.0f);
  // A full list adds nothing.
  if (box < 0) return;
  FogBoxPlacement* placement = m_pFogBox->GetPlacement(static_cast<std::uint32_t>(box));
  const CSGMovable* node = MossMovable(m_pNode);
  if (placement && placement->m_pMatrix && node && node->GetWorldMatrix()) {
    *placement->m_pMatrix = *node->GetWorldMatrix();
    placement->m_fScale = 1.0f;
  }
  // Respawns after the matrix is copied, so that the particles start from the box's new place.
  m_pFogBox->RespawnParticles(1, static_cast<std::uint32_t>(box));
}

void CKHkMoss::SetHitVolume(bool on) {
  if (m_pHitVolume == nullptr) return;
  CKSrvCollision* collision = CKSrvCollision::Get();
  // Taken off its present parent first in both cases, since it moves between the moss node and the
  // scene root.
  MossDetach(m_pHitVolume);
  if (!on) {
    if (collision) collision->DeactivateCollidingVolume(m_pHitVolume);
    // While off, the volume is parked under the root of sector 0, away from the moss node.
    if (CSGBranch* root = MossSceneRoot()) root->AddChild(m_pHitVolume);
    return;
  }
  if (collision) collision->ActivateCollidingVolume(m_pHitVolume);
  if (m_pHitVolume->IsKindOf(CKBoundingBox::kTypeId))
    static_cast<CKBoundingBox*>(m_pHitVolume)->m_vHalfExtents = m_vVolumeSize;
  // The radius reaches from the centre to a corner of the box, so the sphere encloses it: half
  // sizes 3, 4 and 12 give 13.
  m_pHitVolume->m_fRadius = std::sqrt(m_vVolumeSize.x * m_vVolumeSize.x + m_vVolumeSize.y * m_vVolumeSize.y +
                                      m_vVolumeSize.z * m_vVolumeSize.z);
  // The comparison keeps the volume from being hung under itself when it is also the moss's node.
  if (m_pNode && m_pNode->IsKindOf(CSGBranch::kTypeId) && static_cast<CKObject*>(m_pHitVolume) != m_pNode)
    static_cast<CSGBranch*>(m_pNode)->AddChild(m_pHitVolume);
  CKMatrix local;
  MatrixSetIdentity(&local);
  // The recorded position is relative to the moss node, and the identity matrix drops any earlier
  // rotation of the volume.
  SetMatrixPos(&local, &m_vVolumePosition);
  m_pHitVolume->SetMatrix(&local);
}

void CKHkMoss::MarkObstacle(bool on) {
  const CSGMovable* node = MossMovable(m_pNode);
  const CKMatrix* world = node ? node->GetWorldMatrix() : nullptr;
  CKSrvPathFinding* service = CKSrvPathFinding::Get();
  if (world == nullptr || service == nullptr) return;
  const float w = m_fObstacleHalfWidth, d = m_fObstacleHalfDepth;
  // Half sizes of the axis-aligned box around the turned rectangle. With w = 2 and d = 1, an
  // unturned node gives ex = 2 and ez = 1; a quarter turn about the up axis gives ex = 1 and ez =
  // 2.
  const float ex = w * std::fabs(world->right.x) + d * std::fabs(world->at.x);
  const float ez = w * std::fabs(world->right.z) + d * std::fabs(world->at.z);
  CKPFPosition position;
  position.m_vPoint = CKVector3{world->pos.x, world->pos.y, world->pos.z};
  if (!service->LocateNode(&position)) return;
  CKPFGraphNode* graphNode = service->GetNode(position.m_u16Node);
  if (graphNode == nullptr) return;
  const CKVector3& p = position.m_vPoint;
  // Clearing works the box out again from the node's present matrix, so it covers the marked
  // squares only if the node has not moved or turned in between.
  graphNode->m_Grid.MarkBox(CKVector3{p.x - ex, p.y, p.z - ez}, CKVector3{p.x + ex, p.y, p.z + ez}, on);
}

// ---- the frame -------------------------------------------------------------------------------------------------

void CKHkMoss::Update(CKClock* frame) {
  const bool may = CanBeOn();
  // A frame that switches the moss on or off does nothing else; touches, emitter size and hum wait
  // for the next one.
  if (!IsOn()) {
    if (may) SwitchOn(true);
    return;
  }
  if (!may) {
    SwitchOn(false);
    return;
  }
  const float dt = frame ? frame->GetStep(0) : 0.0f;
  if (m_fTouchTimer > 0.0f) {
    // Counted down before this frame's touches are handled, so a touch in the frame where the
    // timer runs out can start it afresh.
    m_fTouchTimer -= dt;
    if (m_fTouchTimer <= 0.0f && m_pTouchEffect) m_pTouchEffect->SetEmitting(false);
  }
  if (m_pHitVolume != nullptr) {
    for (CKContactReport* report = m_pHitVolume->m_pCollisionLink; report; report = report->m_pNext) {
      if (!report->HasContactData()) continue;
      CKVector3 point{0.0f, 0.0f, 0.0f};
      if (report->HasContactFlags(kContactPoint) && report->GetContactPoint()) {
        point = *report->GetContactPoint();
      } else {
        // Without a point the other volume's position stands for it.
        CKBoundingVolume* other = report->GetFirstVolume() == m_pHitVolume ? report->GetSecondVolume()
                                                                             : report->GetFirstVolume();
        // With neither a contact point nor a position the report is skipped, as it would otherwise
        // spark at the world origin.
        if (!MossNodePosition(other, &point)) continue;
      }
      Touch(point);
    }
  }
  if (CKGrpHero* team = MossHeroTeam(); team && m_pFloor) {
    // The test comes before the decrement, so the unsigned index ends after 0 and an empty team
    // runs no pass.
    for (std::uint8_t i = team->GetHeroCount(); i-- > 0;) {
      const CKHkHero* hero = team->GetHero(i);
      if (hero == nullptr || hero->GetSupportingObject() != m_pFloor) continue;
      Touch(*hero->GetPosition());
      // Refills the timer each frame a hero stands here, whereas Touch starts it only when it has
      // run out. With a duration of 0.5, a hero who leaves at 0.3 keeps the effect until about
      // 0.8; a lone contact at 0 ends at about 0.5.
      m_fTouchTimer = m_fTouchDuration;
    }
  }
  UpdateEmitterSize();
  UpdateHum();
}

void CKHkMoss::Touch(const CKVector3& point) {
  if (m_pTouchEffect != nullptr) {
    CKVector3 origin{0.0f, 0.0f, 0.0f};
    MossNodePosition(m_pNode, &origin);
    if (const CKMatrix* local = m_pTouchEffect->GetModellingMatrix()) {
      // Works on a copy and replaces only the position, so the effect keeps its own rotation and
      // scale. A node at (10, 0, 5) touched at (12, 1, 5) gives the offset (2, 1, 0).
      CKMatrix m = *local;
      const CKVector3 offset{point.x - origin.x, point.y - origin.y, point.z - origin.z};
      SetMatrixPos(&m, &offset);
      m_pTouchEffect->SetMatrix(&m);
    }
    if (m_fTouchDuration > 0.0f) {
      m_pTouchEffect->EmitOnce();
      if (m_fTouchTimer <= 0.0f) m_fTouchTimer = m_fTouchDuration;
    } else {
      // Without a duration the one-shot flag is cleared and the effect emits continuously.
      m_pTouchEffect->SetFlags(m_pTouchEffect->GetFlags() & ~kParticlesOneShot);
      m_pTouchEffect->SetEmitting(true);
    }
  }
  if (m_pSounds == nullptr) return;
  const CKSound* first = m_pSounds->GetSound(1);
  const CKSound* second = m_pSounds->GetSound(2);
  if ((first && first->IsPlaying()) || (second && second->IsPlaying())) return;
  // The unsigned cast keeps the remainder within 0 to 3 even for a negative number, so the pick is
  // 1 to 4 and never the hum in slot 0.
  const std::uint32_t pick = 1 + static_cast<std::uint32_t>(RandomInt()) % 4u;
  if (CKSound* sound = m_pSounds->GetSound(pick)) sound->Play(0.0f);
}

float CKHkMoss::DistanceFraction(float d) const {
  const float span = m_fFarDistance - m_fNearDistance;
  // Equal distances: the near values up to the near distance, the far ones beyond.
  if (span == 0.0f) return d <= m_fNearDistance ? 0.0f : 1.0f;
  // With near 10 and far 30, a distance of 15 gives 0.25; results outside 0 to 1 are clamped.
  const float f = (d - m_fNearDistance) / span;
  return f <= 0.0f ? 0.0f : f >= 1.0f ? 1.0f : f;
}

void CKHkMoss::UpdateEmitterSize() {
  if (m_pMainParticles == nullptr) return;
  CKVector3 moss{};
  CKGrpHero* team = MossHeroTeam();
  const CKHkHero* hero = team ? team->GetCurrentHero() : nullptr;
  if (hero == nullptr || !MossNodePosition(m_pNode, &moss)) return;
  const float f = DistanceFraction(std::sqrt(MossSquaredDistance(*hero->GetPosition(), moss)));
  // Blends from the near to the far value: sizes 2 and 6 at a fraction of 0.25 give 3.
  const float first = m_afEmitterSize[0] + f * (m_afEmitterSize[1] - m_afEmitterSize[0]);
  const float second = m_afEmitterSize[2] + f * (m_afEmitterSize[3] - m_afEmitterSize[2]);
  PrtEmitter* emitter = m_pMainParticles->GetEmitter();
  if (emitter == nullptr || emitter->m_pClass == nullptr || emitter->m_pClass->m_pTable == nullptr) return;
  auto* size =
      PrtRecord<PrtSizeProperty>(emitter, PrtPropertyOffset(emitter->m_pClass->m_pTable, kPrtEmitterPropSize));
  if (size == nullptr) return;
  size->m_afStart[0] = first;
  size->m_afStart[1] = second;
  // Called once both sizes are stored, so the radius is worked out with the new values.
  m_pMainParticles->ComputeEmitterRadius();
}

void CKHkMoss::UpdateHum() {
  CKVector3 moss{};
  bool near = false;
  if (CKGrpHero* team = MossHeroTeam(); team && MossNodePosition(m_pNode, &moss)) {
    // Stops at the first hero in range. Squared distances are compared with 1600, which saves the
    // square root; exactly 40 is not near.
    for (std::uint8_t i = team->GetHeroCount(); i-- > 0 && !near;) {
      if (const CKHkHero* hero = team->GetHero(i))
        near = MossSquaredDistance(*hero->GetPosition(), moss) < kHumDistance * kHumDistance;
    }
  }
  m_bHumming = near;
  CKSound* hum = m_pSounds ? m_pSounds->GetSound(kSoundHum) : nullptr;
  if (hum == nullptr) return;
  // Without a team or a node position near stays false, which also silences the hum.
  if (!near) {
    hum->Stop(false);
  } else if (!hum->IsPlaying()) {
    hum->Play(0.0f);
  }
}
