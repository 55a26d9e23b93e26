// The cage hook: the stack of caged birds at one cage beacon.
#include <algorithm>
#include <cmath>

#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "game/common/game_utils.h"
#include "game/flow/zq_game_elements.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/bird_cage.h"
#include "game/mechanisms/srv_beacon.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/contact_report.h"
#include "physics/collision/srv_collision.h"
#include "physics/collision/volume_tests.h"
#include "physics/navigation/srv_path_finding.h"
#include "platform/os/log.h"
#include "render/bounding_volume.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr const char* kCageLog = "meca";
// Heroes within this horizontal distance stand in the cage.
constexpr float kCageStandRadiusSq = 1.0f;

// Null stands for no heroes: the manager or team may be absent or of another type. Update then
// finds no listener and CanBeRecycled lets the cage go.
CKGrpHero* CageHeroTeam() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (manager == nullptr || !manager->IsKindOf(CKZqGameManager::kTypeId)) return nullptr;
  CKBase* team = static_cast<CKZqGameManager*>(manager)->m_apGroups[1];
  return team && team->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(team) : nullptr;
}

CKVector3 CageNodePosition(const CKObject* node) {
  if (node && node->IsKindOf(CSGMovable::kTypeId)) {
    if (const CKVector3* at = static_cast<const CSGMovable*>(node)->GetWorldPosition()) return *at;
  }
  return CKVector3(0.0f, 0.0f, 0.0f);
}

// SettleBirds compares this height with the slot's target. It comes from the node's own modelling
// matrix, unlike the world position that CageNodePosition reads.
float CageLocalY(const CSGLeaf* node) {
  const CKMatrix* m = node ? node->GetModellingMatrix() : nullptr;
  return m ? m->pos.y : 0.0f;
}

// The object is a reference read by Load, so its type is tested before the cast; on null the
// callers skip the ground work.
CDynamicGround* CageGround(CKObject* object) {
  return object && object->IsKindOf(CDynamicGround::kTypeId) ? static_cast<CDynamicGround*>(object) : nullptr;
}

void CageSetVolume(CKBoundingVolume* volume, bool on) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (volume == nullptr || collision == nullptr) return;
  if (on)
    collision->ActivateCollidingVolume(volume);
  else
    collision->DeactivateCollidingVolume(volume);
}

}  // namespace

// Null means the spawner is missing or is not a bird cage group. Step and VolumeHeight then give
// 0, and SetUp fails.
CKGrpZqBirdCage* CKHkZqBirdCage::Group() const {
  return m_pSpawner && m_pSpawner->IsKindOf(CKGrpZqBirdCage::kTypeId) ? static_cast<CKGrpZqBirdCage*>(m_pSpawner)
                                                                       : nullptr;
}

// Vertical distance between neighbouring birds. Entry 0 belongs to kind A and entry 1 to the other
// kind; the model pools in SetUp and GiveBack use the same index.
float CKHkZqBirdCage::Step() const {
  const CKGrpZqBirdCage* group = Group();
  return group ? group->m_afStackStep[m_u8KindA ? 0 : 1] : 0.0f;
}

// Height of a bird's volume above its model. SetUp, SettleBirds and GetAimPoint must add the same
// offset, or heroes would aim beside the volumes.
float CKHkZqBirdCage::VolumeHeight() const {
  const CKGrpZqBirdCage* group = Group();
  return group ? group->m_afVolumeHeight[m_u8KindA ? 0 : 1] : 0.0f;
}

std::int32_t CKHkZqBirdCage::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkSpawnable::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  // The reference is read in level mode only. A result below 4 counts as a cut-off record and
  // fails the load.
  if (stream->ReadObjectRef(&m_pCollision) >= 4) return 1;
  PC_LOG(Error, kCageLog, "bird cage: record ends early at %d", stream->Tell());
  return 0;
}

// Returns 0 for the two messages it handles, even with a null payload, and 1 for the rest. Answers
// are written into the payload.
std::int32_t CKHkZqBirdCage::HandleMessage(std::uint16_t messageId, void* payload) {
  if (messageId == kMsgAimPoint) {
    auto* record = static_cast<CKHeroAimRecord*>(payload);
    if (record == nullptr) return 0;
    const CKHkHero* hero = record->m_pHero;
    record->m_vPoint = hero && hero->IsKindOf(CKHkHero::kTypeId) && hero->GetPosition() ? GetAimPoint(*hero->GetPosition())
                                                                                        : m_vPosition;
    return 0;
  }
  if (messageId == kMsgMayBeTargeted) {
    if (payload) *static_cast<std::uint8_t*>(payload) = 1;
    return 0;
  }
  return 1;
}

// Slots start empty, so a GiveBack before the first SetUp pushes nothing into the pools.
void CKHkZqBirdCage::OnStart() {
  HideNode();
  for (std::uint32_t i = 0; i < CKGrpZqBirdCage::kMaxBirds; ++i) {
    m_apModels[i] = nullptr;
    m_au32Contacts[i] = 0;
    m_apVolumes[i] = nullptr;
  }
  m_u8BirdCount = 0;
}

// Takes birds from the pools at once. A cage whose beacon holds none is kept for now; the next
// Update calls SetUp with true, which recycles it.
void CKHkZqBirdCage::Wake() {
  ShowNode();
  m_u32Flags &= ~kFlagSettling;
  SetUp(false);
}

// Hands one slot's model and volume back to the group; an empty slot is harmless to pass.
// m_u8KindA must still be the kind the model was taken with, or the model lands in the other pool.
// Lowering m_u8BirdCount and closing the gap are left to the caller.
void CKHkZqBirdCage::GiveBack(std::uint32_t slot) {
  CKGrpZqBirdCage* group = Group();
  if (CSGLeaf* model = m_apModels[slot]) {
    model->SetFrozen(true);
    if (group) group->m_aModels[m_u8KindA ? 0 : 1].Push(model);
  }
  if (CKBoundingVolume* volume = m_apVolumes[slot]) {
    CageSetVolume(volume, false);
    if (group) group->m_Volumes.Push(volume);
  }
  m_apModels[slot] = nullptr;
  m_apVolumes[slot] = nullptr;
  m_au32Contacts[slot] = 0;
}

void CKHkZqBirdCage::Sleep() {
  HideNode();
  for (std::uint32_t i = CKGrpZqBirdCage::kMaxBirds; i-- > 0;) GiveBack(i);
  m_u8BirdCount = 0;
  if (CDynamicGround* ground = CageGround(m_pCollision)) {
    ground->SetActive(false);
    CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
    CKSector* sector = level ? level->GetSector(static_cast<std::int32_t>(m_u32Owner)) : nullptr;
    CKObject* root = sector ? sector->GetSceneRoot() : nullptr;
    // The ground was following a model that now lies in the pool and may serve another cage, so it
    // is tied to the root of the sector indexed by m_u32Owner, or to nothing.
    ground->SetFollowNode(root && root->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(root) : nullptr);
  }
}

// SetUp and ReleaseBird pass the top bird's model, so the ground sinks with the stack as it
// settles.
void CKHkZqBirdCage::AttachCollision(CSGLeaf* node) {
  if (CDynamicGround* ground = CageGround(m_pCollision)) ground->SetFollowNode(node);
}

void CKHkZqBirdCage::SetCollisionHeights() {
  CDynamicGround* ground = CageGround(m_pCollision);
  if (ground == nullptr) return;
  // The ground follows the top bird, so the offset is negative and grows with the stack: three
  // birds with a step of 1.5 give -4.5.
  const float height = -(static_cast<float>(m_u8BirdCount) * Step());
  for (std::uint32_t k = 0; ground->m_pHeights && k < ground->m_u16HeightCount; ++k) {
    ground->m_pHeights[k].m_fStartOffset = height;
    ground->m_pHeights[k].m_fEndOffset = height;
  }
  // This can only lower min.y: once it is -4.5, a shorter stack at -3 leaves it there.
  ground->m_LocalBox.min.y = std::min(ground->m_LocalBox.min.y, height < 0.0f ? height : 0.0f);
}

// Builds the stack from the beacon record: place, bird count, zone and kind, then models and
// volumes from the pools. Each failure leaves m_u8BirdCount at 0, which makes Update try again.
// recycleWhenEmpty matters only when the beacon holds no birds.
bool CKHkZqBirdCage::SetUp(bool recycleWhenEmpty) {
  CKGrpZqBirdCage* group = Group();
  const std::uint8_t* record = CKGrpSpawner::ResolveRecord(m_BeaconRef);
  if (group == nullptr || record == nullptr) {
    m_u8BirdCount = 0;
    return false;
  }
  m_vPosition = BeaconDataPoint(record);
  const float angle = BeaconDataFacing(record);
  m_vFacing = CKVector3(std::sin(angle), 0.0f, std::cos(angle));
  std::uint32_t count = 0;
  // The count lives in the beacon, where ReleaseBird writes it, so birds freed before a sleep stay
  // gone.
  CKGrpZqBirdCage::ReadBirdCount(m_BeaconRef, &count);
  m_u8BirdCount = static_cast<std::uint8_t>(count);
  if (count == 0) {
    if (recycleWhenEmpty) group->Recycle(this);
    return false;
  }
  m_u8Zone = static_cast<std::uint8_t>(CKGrpZqBirdCage::ZoneIndexOf(record));
  const CKHkZqBirdZone* zone = group->ZoneOfRecord(record);
  if (zone == nullptr) {
    m_u8BirdCount = 0;
    return false;
  }
  // The kind must be set before the pools are touched, because Step, VolumeHeight and GiveBack all
  // index by it.
  m_u8KindA = zone->IsKindA() ? 1 : 0;
  CKObjectStack& models = group->m_aModels[m_u8KindA ? 0 : 1];
  // Testing the model pool first leaves both pools untouched when it is short. Volumes are tested
  // one by one in the loop below.
  if (models.m_u32Top < count) {
    m_u8BirdCount = 0;
    return false;
  }
  for (std::uint32_t i = count; i-- > 0;) {
    m_apModels[i] = static_cast<CSGLeaf*>(models.Pop());
    m_apVolumes[i] = static_cast<CKBoundingVolume*>(group->m_Volumes.Pop());
    if (m_apModels[i] == nullptr || m_apVolumes[i] == nullptr) {
      // What was taken goes back: the cage tries again on its next update.
      for (std::uint32_t k = CKGrpZqBirdCage::kMaxBirds; k-- > 0;) GiveBack(k);
      m_u8BirdCount = 0;
      return false;
    }
  }
  const float step = Step();
  const float volumeHeight = VolumeHeight();
  // A quarter turn from m_vFacing: at angle 0 m_vFacing is (0, 0, 1), while models and volumes are
  // oriented along (1, 0, 0).
  const CKVector3 facing = game::Normalized(CKVector3(std::cos(angle), 0.0f, -std::sin(angle)));
  const CKVector3 up(0.0f, 1.0f, 0.0f);
  for (std::uint32_t i = count; i-- > 0;) {
    // Slot 0 stands on the beacon point: with a base of 10 and a step of 1.5, slot 2 is at 13.
    const float y = m_vPosition.y + static_cast<float>(i) * step;
    CSGLeaf* model = m_apModels[i];
    game::PlaceNode(model, CKVector3(m_vPosition.x, y, m_vPosition.z));
    model->OrientAtUp(&facing, &up);
    CKBoundingVolume* volume = m_apVolumes[i];
    game::PlaceNode(volume, CKVector3(m_vPosition.x, y + volumeHeight, m_vPosition.z));
    volume->OrientAtUp(&facing, &up);
    // Pooled volumes may have served another cage, so the owner is set on each use.
    volume->m_pOwner = this;
    model->SetFrozen(false);
    // Switched on only after placing, so that it makes no contacts at the place of its last use.
    CageSetVolume(volume, true);
    m_au32Contacts[i] = 0;
  }
  if (CDynamicGround* ground = CageGround(m_pCollision)) {
    AttachCollision(m_apModels[count - 1]);
    ground->SetActive(true);
  }
  SetCollisionHeights();
  m_fChirpTimer = group->m_fChirpDelayMin +
                  static_cast<float>(RandomInt()) / 32767.0f * (group->m_fChirpDelayMax - group->m_fChirpDelayMin);
  return true;
}

// Contacts come before settling, so a bird freed here makes the stack start falling in the same
// frame. After the last bird has gone, the next call reads 0 from the beacon in SetUp and recycles
// the cage.
void CKHkZqBirdCage::Update(CKClock* frame) {
  if (m_u8BirdCount == 0 && !SetUp(true)) return;
  for (std::uint32_t i = 0; i < m_u8BirdCount; ++i) ProcessContacts(i);
  if (m_u32Flags & kFlagSettling) SettleBirds(frame);
  CKGrpZqBirdCage* group = Group();
  if (m_u8BirdCount == 0 || group == nullptr) return;
  const CKVector3 bottom = CageNodePosition(m_apModels[0]);
  float nearest = -1.0f;
  if (CKGrpHero* team = CageHeroTeam()) {
    for (std::uint8_t h = 0; h < team->GetHeroCount(); ++h) {
      const CKHkHero* hero = team->GetHero(h);
      if (hero == nullptr || hero->GetPosition() == nullptr) continue;
      const float d = game::Length(vec3::Sub(*hero->GetPosition(), bottom));
      if (nearest < 0.0f || d < nearest) nearest = d;
    }
  }
  // The ratio is below 1 inside the hearing radius and -1 when no hero is in it, which keeps the
  // chirp timer still.
  const float ratio = nearest >= 0.0f && nearest < group->m_fHearingRadius ? nearest / group->m_fHearingRadius : -1.0f;
  for (std::uint32_t i = 0; i < m_u8BirdCount; ++i) group->AddGlowPosition(CageNodePosition(m_apModels[i]));
  if (ratio > 0.0f) {
    if (m_fChirpTimer <= 0.0f) {
      // The wait grows with distance as well as chance: limits of 2 and 6, a ratio of 0.5 and a
      // random part of 0.25 give 2 + 0.75 * 4 = 5. Near the edge of the radius it can exceed
      // m_fChirpDelayMax.
      m_fChirpTimer = group->m_fChirpDelayMin + (ratio + static_cast<float>(RandomInt()) / 32767.0f) *
                                                    (group->m_fChirpDelayMax - group->m_fChirpDelayMin);
      group->PlayChirp(bottom);
    } else {
      m_fChirpTimer -= frame ? frame->GetFrameLength() : 0.0f;
    }
  }
}

// Frees the bird in this slot on the first report of an attack volume. It must stop right there,
// since after ReleaseBird the slot holds the bird from above or nothing.
void CKHkZqBirdCage::ProcessContacts(std::uint32_t slot) {
  CKBoundingVolume* volume = slot < m_u8BirdCount ? m_apVolumes[slot] : nullptr;
  // A volume switched off this frame (the birds above a released one) keeps the reports it got
  // before: they free nothing, so one strike frees one bird.
  if (volume == nullptr || !(volume->m_u8VolumeFlags & kVolumeActive)) return;
  const auto ownVolume = [this](const CKBoundingVolume* v) {
    for (std::uint32_t i = 0; i < m_u8BirdCount; ++i)
      if (m_apVolumes[i] == v) return true;
    return false;
  };
  for (CKContactReport* report = volume->m_pCollisionLink; report; report = report->m_pNext) {
    CKBoundingVolume* other = nullptr;
    // In an ordinary contact the cage's own volume may be on either side, so the second one is
    // taken when the first is missing or belongs to this stack.
    if (report->IsProjectileContact() == 0) {
      other = report->GetFirstVolume();
      if (other == nullptr || ownVolume(other)) other = report->GetSecondVolume();
    } else {
      other = report->GetFirstVolume();
    }
    if (other == nullptr || !(other->m_u16VolumeWord & kAttackVolumeBits)) continue;
    CKVector3 direction(0.0f, 0.0f, 0.0f);
    if (report->HasContactFlags(kContactNormal) && report->GetNormal()) direction = *report->GetNormal();
    ReleaseBird(slot, direction);
    return;
  }
}

// Frees one bird: effects first, then pools, beacon and zone counts, and last the gap in the
// stack. Positions are read before GiveBack clears the slot.
void CKHkZqBirdCage::ReleaseBird(std::uint32_t slot, const CKVector3& direction) {
  m_u32Flags |= kFlagSettling;
  CKGrpZqBirdCage* group = Group();
  if (slot >= m_u8BirdCount || group == nullptr) return;
  const std::uint32_t top = m_u8BirdCount - 1u;
  // When the top bird leaves, the ground moves to the one below before the model goes to the pool.
  // For a lower slot the top model stays, and the ground with it.
  if (CDynamicGround* ground = CageGround(m_pCollision)) {
    if (m_u8BirdCount == 1)
      ground->SetActive(false);
    else if (slot == top)
      AttachCollision(m_apModels[top - 1]);
  }
  const CKVector3 at = CageNodePosition(m_apVolumes[slot]);
  group->LaunchFeathers(CageNodePosition(m_apModels[slot]), direction);
  group->PlayReleaseSound(at);
  group->AddBurstPosition(at);
  GiveBack(slot);
  m_u8BirdCount = static_cast<std::uint8_t>(top);
  CKGrpZqBirdCage::WriteBirdCount(m_BeaconRef, m_u8BirdCount);
  // A tracked zone keeps the cage's count in the current game level's element.
  const CKHkZqBirdZone* zone = group->GetZone(m_u8Zone);
  CKObject* managerObject = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (zone && !zone->IsUntracked() && managerObject && managerObject->IsKindOf(CKZqGameManager::kTypeId)) {
    if (CKZqGameBirdZone* element = static_cast<CKZqGameManager*>(managerObject)->FindLevelElement(zone->m_ElementId)) {
      // Birds and count bytes run in parallel, so the shorter array bounds the walk. An entry
      // matches when all four words equal this cage's beacon reference.
      const std::uint32_t n = std::min(element->GetBirdCount(), element->GetByteCount());
      for (std::uint32_t i = 0; i < n; ++i) {
        const auto* bird = element->GetBird(i);
        const CKBeaconRef ref{bird->m_au16Words[0], bird->m_au16Words[1], bird->m_au16Words[2], bird->m_au16Words[3]};
        if (ref == m_BeaconRef) element->GetCurrentBytes()[i] = m_u8BirdCount;
      }
    }
  }
  group->FreeBird(m_u8Zone, at);
  if (m_u8BirdCount == 0) {
    MarkCellAt(m_vPosition, false);
    group->VisitSectorBeacons();
  }
  // Freeing slot 1 of four moves slots 2 and 3 down to 1 and 2 and clears slot 3. The models keep
  // their height until SettleBirds lowers them.
  for (std::uint32_t i = slot; i < top; ++i) {
    m_apModels[i] = m_apModels[i + 1];
    m_apVolumes[i] = m_apVolumes[i + 1];
    m_au32Contacts[i] = m_au32Contacts[i + 1];
  }
  m_apModels[top] = nullptr;
  m_apVolumes[top] = nullptr;
  m_au32Contacts[top] = 0;
  // The volumes come back when the birds have settled.
  for (std::uint32_t i = 0; i < m_u8BirdCount; ++i) CageSetVolume(m_apVolumes[i], false);
  SetCollisionHeights();
}

void CKHkZqBirdCage::SettleBirds(CKClock* frame) {
  const float fall = (Group() ? Group()->m_fFallSpeed : 0.0f) * (frame ? frame->GetFrameLength() : 0.0f);
  const float step = Step();
  const float volumeHeight = VolumeHeight();
  bool settled = true;
  for (std::uint32_t k = m_u8BirdCount; k-- > 0;) {
    CSGLeaf* model = m_apModels[k];
    if (model == nullptr) continue;
    const float target = m_vPosition.y + static_cast<float>(k) * step;
    float y = CageLocalY(model);
    // A bird may dip below its target for a frame before it is set exactly on it: target 3, height
    // 3.2 and fall 0.5 give 2.7, then 3. The stack counts as settled only in a frame where no bird
    // was above its target.
    if (y > target) {
      y -= fall;
      settled = false;
    } else {
      y = target;
    }
    game::PlaceNode(model, CKVector3(m_vPosition.x, y, m_vPosition.z));
    if (m_apVolumes[k]) game::PlaceNode(m_apVolumes[k], CKVector3(m_vPosition.x, y + volumeHeight, m_vPosition.z));
  }
  if (!settled) return;
  m_u32Flags &= ~kFlagSettling;
  for (std::uint32_t i = 0; i < m_u8BirdCount; ++i) CageSetVolume(m_apVolumes[i], true);
}

// Picks the slot whose volume is nearest to the hero in height, the lower one on a tie. With base
// 0, step 2 and volume height 1 the choices are 1, 3 and 5, so a hero at 3.6 gets 3. Heights come
// from the slots, not from models still falling.
CKVector3 CKHkZqBirdCage::GetAimPoint(const CKVector3& hero) const {
  if (m_u8BirdCount == 0) return m_vPosition;
  const float step = Step();
  const float volumeHeight = VolumeHeight();
  std::uint32_t best = 0;
  float bestDistance = 0.0f;
  for (std::uint32_t k = 0; k < m_u8BirdCount; ++k) {
    const float y = m_vPosition.y + static_cast<float>(k) * step + volumeHeight;
    const float d = std::fabs(y - hero.y);
    if (k == 0 || d < bestDistance) {
      best = k;
      bestDistance = d;
    }
  }
  return CKVector3(m_vPosition.x, m_vPosition.y + static_cast<float>(best) * step + volumeHeight, m_vPosition.z);
}

// Refuses while a hero is inside the stand radius. Height is ignored, so a hero on top of the
// stack also holds the cage.
bool CKHkZqBirdCage::CanBeRecycled() {
  CKGrpHero* team = CageHeroTeam();
  if (team == nullptr) return true;
  for (std::uint8_t h = 0; h < team->GetHeroCount(); ++h) {
    const CKHkHero* hero = team->GetHero(h);
    if (hero == nullptr || hero->GetPosition() == nullptr) continue;
    const float dx = hero->GetPosition()->x - m_vPosition.x, dz = hero->GetPosition()->z - m_vPosition.z;
    if (dx * dx + dz * dz < kCageStandRadiusSq) return false;
  }
  return true;
}
