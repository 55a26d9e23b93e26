/*
 * Hands out a fixed stock of bonuses and decides who gets them. A pool threads its bonuses through
 * m_pPoolLink into a free, an active and a display list; a bonus has one such link, so it can be
 * in one list at a time. OnGroupStart has to build the free list before Spawn or UpdatePool can
 * use it. CKGrpBonus passes start, stop, freeze and frame calls on to its pools, and UpdatePool
 * then moves bonuses between the lists. CKGrpZqBonusPool adds the rules about ground and heroes
 * and reports collections to the game manager.
 */
#include "game/mechanisms/bonus_pool.h"

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_service.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/world/level.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/bonus_hook.h"
#include "game/mechanisms/detail/bonus_beacons.h"
#include "physics/collision/collision_object.h"
#include "platform/os/log.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace {

// The heroes a pool looks at in one update.
constexpr std::uint32_t kBonusPoolHeroCap = 8;
// Ground flags that make a ground no landing place (second flag word, bits 2 to 4).
constexpr std::uint16_t kBonusPoolBadGround = kGroundDeadly | kGroundDamaging | kGroundReturn;

// Null until the yellow pages hold a manager of the right kind; callers then act as if there were
// no group or hero.
CKZqGameManager* BonusGameManager() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return manager && manager->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(manager) : nullptr;
}

// The hero team is read from slot 1 of the manager's groups and checked by kind before the cast.
CKGrpHero* BonusHeroTeam() {
  CKZqGameManager* manager = BonusGameManager();
  CKBase* group = manager ? manager->m_apGroups[1] : nullptr;
  return group && group->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(group) : nullptr;
}

// The array must have room for kBonusPoolHeroCap heroes. The first empty place ends the search, so
// heroes behind a gap are not seen.
std::uint32_t BonusGatherHeroes(CKHkHero** heroes) {
  CKGrpHero* team = BonusHeroTeam();
  std::uint32_t n = 0;
  if (team == nullptr) return 0;
  for (std::uint8_t i = 0; i < team->GetHeroCount() && n < kBonusPoolHeroCap; ++i) {
    CKHkHero* hero = team->GetHero(i);
    if (hero == nullptr) break;
    heroes[n++] = hero;
  }
  return n;
}

// Stays squared because the pick-up value it is compared with is a square too, which saves a root
// per hero and bonus.
float BonusDistanceSq(const CKVector3& a, const CKVector3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

CKVector3 BonusPoolNodePosition(CKObject* node) {
  if (node && node->IsKindOf(CSGMovable::kTypeId)) {
    const CKMatrix* m = static_cast<CSGMovable*>(node)->GetModellingMatrix();
    if (m) return *CKVector3::From(&m->pos);
  }
  return CKVector3{0.0f, 0.0f, 0.0f};
}

// Uses the scene node when the hero gives no position of its own.
CKVector3 BonusHeroPosition(CKHkHero* hero) {
  const CKVector3* at = hero->GetPosition();
  return at ? *at : BonusPoolNodePosition(hero->m_pNode);
}

bool BonusHidden(CKHkBonus* bonus) { return bonus->IsGone(); }

CKHkBasicBonus* BonusBasic(CKHkBonus* bonus) {
  return bonus && bonus->IsKindOf(CKHkBasicBonus::kTypeId) ? static_cast<CKHkBasicBonus*>(bonus) : nullptr;
}

// The bound can end the walk before the links do, as in the other list walks here.
std::uint32_t BonusCountList(const CKHkBonus* head) {
  std::uint32_t n = 0;
  CKWalkBound bound;
  for (const CKHkBonus* b = head; b && bound.Step(); b = b->m_pPoolLink) ++n;
  return n;
}

// Hides every bonus of `*list` and puts the list in front of `*free`.
void BonusReleaseList(CKHkBonus** list, CKHkBonus** free) {
  CKHkBonus* last = nullptr;
  CKWalkBound bound;
  for (CKHkBonus* b = *list; b && bound.Step(); b = b->m_pPoolLink) {
    b->Hide();
    last = b;
  }
  if (last != nullptr) {
    // The last bonus takes over the old free list, so the lists join without a second walk: A-B in
    // front of C gives A-B-C. The link has to be set before the free head is overwritten, or C
    // would be lost.
    last->m_pPoolLink = *free;
    *free = *list;
  }
  *list = nullptr;
}

// What one beacon walk needs, passed through the callback's void pointer. It points at locals of
// UpdatePool, so it must not outlive that call.
struct BonusPlacement {
  CKGrpBonusPool* m_pPool;
  CKClock* m_pFrame;
  CKHkHero** m_ppHeroes;
  std::uint32_t m_u32HeroCount;
  CKVector3 m_vCamera;
  std::uint32_t m_u32Placed;
};

// Shows one beacon's bonus. The answer is true for a beacon that is skipped as collected or gets
// its bonus, and false when the free list is empty, the limit for this update is reached or the
// beacon is too far from the camera.
bool BonusPlaceOne(void* context, const CKBeaconRef& ref, const CKVector3& position, std::uint32_t state) {
  auto* p = static_cast<BonusPlacement*>(context);
  CKGrpBonusPool* pool = p->m_pPool;
  if (state & 1u) return true;
  if (pool->m_pFree == nullptr) return false;
  if (p->m_u32Placed >= pool->m_u32PlacementsPerUpdate) return false;
  // A negative radius turns the distance test off. Unlike the pick-up value this radius is plain
  // and squared here: 20 is tested as 400, and a beacon exactly 20 away is already out.
  if (pool->m_fPlacementRadius >= 0.0f &&
      !(pool->m_fPlacementRadius * pool->m_fPlacementRadius > BonusDistanceSq(position, p->m_vCamera)))
    return false;
  // Moves the head of the free list to the head of the display list. The free head must advance
  // before the link is reused.
  CKHkBonus* bonus = pool->m_pFree;
  pool->m_pFree = bonus->m_pPoolLink;
  bonus->m_pPoolLink = pool->m_pDisplay;
  pool->m_pDisplay = bonus;
  ++p->m_u32Placed;
  bonus->PlaceAtBeacon(ref);
  // The active list has already been updated in this frame, so the new bonus gets its matrix and
  // effect point here.
  bonus->Update(p->m_pFrame);
  const float radius = pool->m_pComponent ? pool->m_pComponent->m_fPickUpRadius : 0.0f;
  for (std::uint32_t h = 0; h < p->m_u32HeroCount; ++h) {
    CKHkHero* hero = p->m_ppHeroes[h];
    if (!pool->CanCollect(hero)) continue;
    // Measured from the beacon, not from the bobbing node. The first hero in team order within
    // reach wins. The touched bonus stays in the display list until the next UpdatePool moves it
    // to the active one.
    if (BonusDistanceSq(position, BonusHeroPosition(hero)) <= radius) {
      bonus->Collect(hero, &ref);
      break;
    }
  }
  return true;
}

bool BonusSetFirstBit(void* context, const CKBeaconRef& ref, const CKVector3& position, std::uint32_t state) {
  (void)position;
  (void)state;
  // The context points at a 32-bit value; anything but 0 sets the bit.
  bonus_beacons::WriteCollectedBit(ref, *static_cast<std::uint32_t*>(context) != 0);
  return true;
}

}  // namespace

// ---- CKGrpBonus ----

CKGrpBonus::CKGrpBonus() = default;

CKGrpBonus::~CKGrpBonus() {
  // The slot is cleared when it still names this group, so another group registered there since is
  // left in place.
  if (CKZqGameManager* manager = BonusGameManager())
    if (manager->m_apGroups[kGameManagerSlot] == this) manager->m_apGroups[kGameManagerSlot] = nullptr;
}

// Null when there is no manager or the slot holds another kind of group, so callers must test the
// result.
CKGrpBonus* CKGrpBonus::Get() {
  CKZqGameManager* manager = BonusGameManager();
  CKBase* group = manager ? manager->m_apGroups[kGameManagerSlot] : nullptr;
  return group && group->IsKindOf(kTypeId) ? static_cast<CKGrpBonus*>(group) : nullptr;
}

bool CKGrpBonus::AcceptsMember(CKObject* object) { return object && object->IsKindOf(CKHkBonus::kTypeId); }

// The index counts pools and passes over other children: index 1 gives the second pool even with
// another group between them. Null past the last pool is what ends the loops below.
CKGrpBonusPool* CKGrpBonus::GetPool(std::uint32_t index) const {
  CKWalkBound bound;
  for (CKGroup* child = m_pFirstChild; child && bound.Step(); child = child->m_pNextSibling) {
    if (!child->IsKindOf(CKGrpBonusPool::kTypeId)) continue;
    if (index-- == 0) return static_cast<CKGrpBonusPool*>(child);
  }
  return nullptr;
}

// Answers 0 for the two messages it handles and 1 for the rest. The flag set here holds back the
// ageing of waiting bonuses, not of those being collected.
std::int32_t CKGrpBonus::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  if (messageId != kMsgFreezeAge && messageId != kMsgThawAge) return 1;
  for (std::uint32_t i = 0; CKGrpBonusPool* pool = GetPool(i); ++i) {
    if (messageId == kMsgFreezeAge)
      pool->m_u32Flags |= kBonusPoolAgeFreeze;
    else
      pool->m_u32Flags &= ~kBonusPoolAgeFreeze;
  }
  return 0;
}

std::int32_t CKGrpBonus::Reset(std::uint32_t mode) { return CKGroup::Reset(mode); }

void CKGrpBonus::OnStart() {
  for (std::uint32_t i = 0; CKGrpBonusPool* pool = GetPool(i); ++i) pool->OnGroupStart();
}

void CKGrpBonus::OnRestart() {
  for (std::uint32_t i = 0; CKGrpBonusPool* pool = GetPool(i); ++i) pool->OnGroupRestart();
}

bool CKGrpBonus::OnStop() {
  for (std::uint32_t i = 0; CKGrpBonusPool* pool = GetPool(i); ++i) pool->OnGroupStop();
  return true;
}

void CKGrpBonus::Update(CKClock* frame) {
  for (std::uint32_t i = 0; CKGrpBonusPool* pool = GetPool(i); ++i) pool->UpdatePool(frame);
}

// Besides finding the pool it spawns from it. The first enabled pool with the key decides: if its
// free list is empty the result is null, and a later pool with the same key is not tried.
CKHkBonus* CKGrpBonus::FindPool(std::uint32_t bonusKey, const CKVector3& position, std::uint32_t last) {
  for (std::uint32_t i = 0; CKGrpBonusPool* pool = GetPool(i); ++i) {
    if (pool->IsDisabled() || pool->m_u32BonusKey != bonusKey) continue;
    return pool->Spawn(position, last);
  }
  return nullptr;
}

// ---- CKGrpBonusPool ----

bool CKGrpBonusPool::EffectPoints::Add(const CKVector3& point) {
  // A full list refuses the point, and the bonus then goes without its effect for that frame.
  if (m_u32Count >= kEffectPositions) return false;
  m_aPoints[m_u32Count++] = point;
  m_bChanged = true;
  return true;
}

CKGrpBonusPool::CKGrpBonusPool() = default;
CKGrpBonusPool::~CKGrpBonusPool() = default;

bool CKGrpBonusPool::AcceptsMember(CKObject* object) { return object && object->IsKindOf(CKHkBonus::kTypeId); }

std::int32_t CKGrpBonusPool::Reset(std::uint32_t mode) {
  CKGroup::Reset(mode);
  // In modes 4 to 6 the component and the effects are left alone; the component loads skip the
  // same modes.
  if (mode != 4 && mode != 5 && mode != 6) {
    if (m_pComponent) m_pComponent->Reset(mode);
    if (m_pMainEffect) m_pMainEffect->Reset(mode);
    if (m_pCollectedEffect) m_pCollectedEffect->Reset(mode);
  }
  return 1;
}

std::int32_t CKGrpBonusPool::Load(CKStream* stream, std::uint32_t mode) {
  if (stream == nullptr || CKGroup::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  bool ok = stream->ReadValue(&m_u32BonusKey) && stream->ReadValue(&m_u32BeaconTypeKey) &&
            stream->ReadValue(&m_u32PlacementsPerUpdate) && stream->ReadValue(&m_fPlacementRadius) &&
            stream->ReadValue(&m_u8Spare);
  // Keeps the low byte of the key: 0x1A3 becomes 0xA3.
  m_u32BeaconTypeKey &= 0xFFu;
  ok = ok && stream->ReadObjectRef(&m_pActive) >= 4 && stream->ReadObjectRef(&m_pDisplay) >= 4 &&
       stream->ReadObjectRef(&m_pFree) >= 4;
  // Read through a base pointer so that its kind can be checked before the cast. A component of
  // the wrong kind becomes null, and UpdatePool then shows no beacon bonuses, but the load still
  // succeeds.
  CKBase* component = nullptr;
  ok = ok && stream->ReadObjectRef(&component) >= 4;
  ok = ok && stream->ReadObjectRef(&m_pMainEffect) >= 4 && stream->ReadObjectRef(&m_pCollectedEffect) >= 4;
  if (!ok) {
    PC_LOG(Warn, kBonusLog, "bonus pool: record cut off at offset %d", stream->Tell());
    return 0;
  }
  if (component != nullptr && !component->IsKindOf(CKBonusBaseCpnt::kTypeId)) {
    PC_LOG(Warn, kBonusLog, "bonus pool (key %u): its component is no bonus component, it places nothing",
           m_u32BonusKey);
    component = nullptr;
  }
  m_pComponent = static_cast<CKBonusBaseCpnt*>(component);
  return 1;
}

void CKGrpBonusPool::PlaySound(std::uint32_t index, const CKVector3* position) {
  (void)position;
  CKObject* bank = m_pComponent ? m_pComponent->m_pSoundBank : nullptr;
  // A missing bank, a bank of another kind or a missing sound just stays silent.
  if (bank == nullptr || !bank->IsKindOf(CKSoundDictionaryID::kTypeId)) return;
  if (CKSound* sound = static_cast<CKSoundDictionaryID*>(bank)->GetSound(index)) sound->Play(0.0f);
}

std::uint32_t CKGrpBonusPool::CountActive() const { return BonusCountList(m_pActive); }
std::uint32_t CKGrpBonusPool::CountDisplayed() const { return BonusCountList(m_pDisplay); }
std::uint32_t CKGrpBonusPool::CountFree() const { return BonusCountList(m_pFree); }

// Drops the three lists, loaded ones included, and threads the bonus members into the free list in
// member order, using a tail pointer. The freeze and disabled flags and the waiting sounds are
// cleared too.
void CKGrpBonusPool::OnGroupStart() {
  m_pActive = nullptr;
  m_pDisplay = nullptr;
  m_pFree = nullptr;
  CKHkBonus* tail = nullptr;
  CKWalkBound bound;
  for (CKHook* hook = m_pMembers; hook && bound.Step(); hook = hook->m_pNextHook) {
    if (!hook->IsKindOf(CKHkBonus::kTypeId)) continue;
    auto* bonus = static_cast<CKHkBonus*>(hook);
    bonus->m_pPoolLink = nullptr;
    if (tail)
      tail->m_pPoolLink = bonus;
    else
      m_pFree = bonus;
    tail = bonus;
  }
  m_u32Flags &= ~(kBonusPoolAgeFreeze | kBonusPoolDisabled);
  m_fSoundTimer = 0.0f;
  m_u32SoundCount = 0;
}

void CKGrpBonusPool::OnGroupStop() { ReleaseAll(); }

// Unlike a start this keeps the disabled flag, and the lists are emptied into the free list
// instead of being rebuilt.
void CKGrpBonusPool::OnGroupRestart() {
  ReleaseAll();
  m_u32Flags &= ~kBonusPoolAgeFreeze;
}

// The bonuses are hidden, not released: no collected effect and no credit. The displayed ones end
// up in front of the formerly active ones.
void CKGrpBonusPool::ReleaseAll() {
  BonusReleaseList(&m_pActive, &m_pFree);
  BonusReleaseList(&m_pDisplay, &m_pFree);
}

void CKGrpBonusPool::ReleaseDisplayed() { BonusReleaseList(&m_pDisplay, &m_pFree); }

// Goes over the members rather than the lists, so a bonus is reached whichever list it is in.
void CKGrpBonusPool::ResetMembers() {
  CKWalkBound bound;
  for (CKHook* hook = m_pMembers; hook && bound.Step(); hook = hook->m_pNextHook)
    if (hook->IsKindOf(CKHkBonus::kTypeId)) static_cast<CKHkBonus*>(hook)->ResetContact();
}

// Takes a free bonus into the active list and returns it so that the caller can launch it; null
// when none is free. Without a component the lifetime is 0, which never runs out. The spawn sound
// plays for last equal to 1, so a caller spawning several can ask for it once.
CKHkBonus* CKGrpBonusPool::Spawn(const CKVector3& position, std::uint32_t last) {
  CKHkBonus* bonus = m_pFree;
  if (bonus == nullptr) return nullptr;
  m_pFree = bonus->m_pPoolLink;
  bonus->m_pPoolLink = m_pActive;
  m_pActive = bonus;
  bonus->Place(position, m_pComponent ? m_pComponent->m_fLifetime : 0.0f);
  if (last == 1) PlaySound(1, &position);
  return bonus;
}

void CKGrpBonusPool::SetSectorBits(std::uint32_t sector, std::uint32_t value) {
  bonus_beacons::ForEachInSector(m_u32BeaconTypeKey, sector, BonusSetFirstBit, &value);
}

// Respawn modes 1 and 2 bring the collected bonuses of a reloaded sector back by clearing their
// bits; other modes leave them collected. The sector is the low byte of the payload: 0x0203 means
// sector 3.
void CKGrpBonusPool::OnSectorReloaded(std::uint32_t payload) {
  const std::uint32_t mode = GetRespawnMode();
  if (mode == 1 || mode == 2) SetSectorBits(payload & 0xFFu, 0);
}

// On a first load mode 2 alone clears the bits, so in mode 1 bits set earlier survive until a
// reload.
void CKGrpBonusPool::OnSectorFirstLoaded(std::uint32_t payload) {
  if (GetRespawnMode() == 2) SetSectorBits(payload & 0xFFu, 0);
}

// Answers 0 for a handled message and 1 for an unknown one; the two beacon data messages return
// what their handler answers.
std::int32_t CKGrpBonusPool::HandleMessage(std::uint16_t messageId, void* payload) {
  CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  const std::int32_t current = level ? level->GetCurrentSector() : -2;
  const std::uint32_t word = payload ? *static_cast<const std::uint32_t*>(payload) : 0;
  switch (messageId) {
    case kMsgSectorAvailable:
    case kMsgSectorCollected:
      // No sector (-2) or one past the level's sectors: nothing.
      if (current < 0 || (level && current >= level->GetSectorCount())) return 0;
      SetSectorBits(static_cast<std::uint32_t>(current), messageId == kMsgSectorCollected ? 1 : 0);
      return 0;
    case kMsgSetDisabled: {
      const std::uint8_t on = payload ? *static_cast<const std::uint8_t*>(payload) : 0;
      m_u32Flags = on ? (m_u32Flags | kBonusPoolDisabled) : (m_u32Flags & ~kBonusPoolDisabled);
      return 0;
    }
    case kMsgWriteBeacons:
    case kMsgReadBeacons:
      return bonus_beacons::HandleDataMessage(messageId, payload);
    case kMsgSectorReloaded:
      if (payload) OnSectorReloaded(word);
      return 0;
    case kMsgSectorFirstLoaded:
      if (payload) OnSectorFirstLoaded(word);
      return 0;
    case kMsgSectorUnloaded:
      // The beacons' bonuses go with the sector, and bonuses riding a moving ground are hidden.
      // Other spawned ones stay active.
      ReleaseDisplayed();
      ResetMembers();
      return 0;
    default:
      return 1;
  }
}

// The order of the steps matters: the matrix before the bonuses that copy it, touched bonuses out
// of the display list before that list is hidden, and new placements last, when free bonuses are
// back.
void CKGrpBonusPool::UpdatePool(CKClock* frame) {
  if (frame == nullptr) return;
  // 1. Pick-up sounds, one every 0.05 s.
  if (m_fSoundTimer > 0.0f) m_fSoundTimer -= frame->GetFrameLength();
  // Pick-ups are counted and played one by one: three in the same frame sound at about 0, 0.05 and
  // 0.1 s instead of on top of each other.
  if (m_u32SoundCount != 0 && m_fSoundTimer <= 0.0f) {
    PlaySound(0, nullptr);
    m_fSoundTimer = kSoundInterval;
    --m_u32SoundCount;
  }
  // 2. The shared spin and bob.
  CKBonusCpnt* shared =
      m_pComponent && m_pComponent->IsKindOf(CKBonusCpnt::kTypeId) ? static_cast<CKBonusCpnt*>(m_pComponent) : nullptr;
  if (shared) shared->UpdateSharedMatrix(frame);
  // The effect points belong to one frame; the bonuses fill them again in their updates below.
  m_MainPoints.m_u32Count = 0;
  m_CollectedPoints.m_u32Count = 0;
  // 3. Camera and heroes.
  CKVector3 camera{0.0f, 0.0f, 0.0f};
  if (CKSrvCamera* service = CKSrvCamera::Get()) camera = service->m_Desired.m_vEye;
  CKHkHero* heroes[kBonusPoolHeroCap];
  const std::uint32_t heroCount = BonusGatherHeroes(heroes);
  // This value is already squared: a reach of 1.5 is stored as 2.25.
  const float radius = m_pComponent ? m_pComponent->m_fPickUpRadius : 0.0f;
  // 4. Displayed bonuses touched last frame join the active list.
  {
    // The link points at the pointer that leads to the current bonus, so taking one out needs no
    // previous element. After a removal it already names the next bonus and must not advance. A
    // collecting bonus left in this list would be hidden in step 6, before its collection ended.
    CKHkBonus** link = &m_pDisplay;
    CKWalkBound bound;
    while (*link && bound.Step()) {
      CKHkBonus* bonus = *link;
      if (bonus->IsCollecting()) {
        *link = bonus->m_pPoolLink;
        bonus->m_pPoolLink = m_pActive;
        m_pActive = bonus;
      } else {
        link = &bonus->m_pPoolLink;
      }
    }
  }
  // 5. The active list.
  {
    CKHkBonus** link = &m_pActive;
    CKWalkBound bound;
    while (*link && bound.Step()) {
      CKHkBonus* bonus = *link;
      // Updated before the touch test, so heroes are compared with this frame's position. Collect
      // itself refuses a bonus that is still too young.
      bonus->Update(frame);
      if (!bonus->IsCollecting()) {
        const CKVector3 at = BonusPoolNodePosition(bonus->m_pNode);
        for (std::uint32_t h = 0; h < heroCount; ++h) {
          if (!CanCollect(heroes[h])) continue;
          if (BonusDistanceSq(at, BonusHeroPosition(heroes[h])) <= radius) {
            bonus->Collect(heroes[h], nullptr);
            break;
          }
        }
      }
      // Timed out, collected or hidden bonuses go straight to the free list, so the beacon step
      // below can use them in the same frame.
      if (BonusHidden(bonus)) {
        *link = bonus->m_pPoolLink;
        bonus->m_pPoolLink = m_pFree;
        m_pFree = bonus;
      } else {
        link = &bonus->m_pPoolLink;
      }
    }
  }
  // 6. What stayed displayed goes back to the free list.
  BonusReleaseList(&m_pDisplay, &m_pFree);
  // 7-8. Level bonuses near the camera.
  if (IsDisabled() || m_pComponent == nullptr) return;
  // Displayed bonuses are placed anew in each update. That does not disturb spin or bob, because
  // both come from the shared matrix and the game time, not from the single bonus. A disabled pool
  // has returned above, so it shows none while its active bonuses go on.
  BonusPlacement placement{this, frame, heroes, heroCount, camera, 0};
  bonus_beacons::ForEachVisible(m_u32BeaconTypeKey, BonusPlaceOne, &placement);
}

// ---- CKGrpZqBonusPool ----

std::int32_t CKGrpZqBonusPool::HandleMessage(std::uint16_t messageId, void* payload) {
  const std::int32_t answer = CKGrpBonusPool::HandleMessage(messageId, payload);
  // Passes on the answers 0, 2 and 3 and turns any other into 1.
  return answer == 0 || answer == 2 || answer == 3 ? answer : 1;
}

std::int32_t CKGrpZqBonusPool::Reset(std::uint32_t mode) {
  CKGrpBonusPool::Reset(mode);
  if (mode != 4 && mode != 5 && mode != 6 && m_pSpeechLauncher) m_pSpeechLauncher->Reset(mode);
  return 1;
}

std::int32_t CKGrpZqBonusPool::Save(CKStream* stream, std::uint32_t mode) {
  if (stream && mode == kModeLevel) stream->WriteObjectRef(m_pSpeechLauncher);
  return 1;
}

std::int32_t CKGrpZqBonusPool::Load(CKStream* stream, std::uint32_t mode) {
  // The base load fails on a null stream, so the stream can be used below.
  if (CKGrpBonusPool::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  if (stream->ReadObjectRef(&m_pSpeechLauncher) < 4) {
    PC_LOG(Warn, kBonusLog, "bonus pool: speech launcher cut off at offset %d", stream->Tell());
    return 0;
  }
  return 1;
}

// Launch asks this before it lets a bonus land. No ground is refused, a ground that is no
// collision object is accepted, and otherwise none of the deadly, damaging or return flags may be
// set.
bool CKGrpZqBonusPool::IsValidGround(CKObject* ground) {
  if (ground == nullptr) return false;
  if (!ground->IsKindOf(CKCollisionObject::kTypeId)) return true;
  return (static_cast<CKCollisionObject*>(ground)->m_u16Flags2 & kBonusPoolBadGround) == 0;
}

// The one restriction is on potions: a hero other than number 0 cannot take one while the first
// hero is attached. Collectors that are no heroes are accepted.
bool CKGrpZqBonusPool::CanCollect(CKObject* collector) {
  if (collector == nullptr || !collector->IsKindOf(CKHkHero::kTypeId) || m_u32BonusKey != kPotionKey) return true;
  auto* hero = static_cast<CKHkHero*>(collector);
  if (hero->GetTeamIndex() == 0) return true;
  CKGrpHero* team = BonusHeroTeam();
  CKHkHero* first = team ? team->GetHero(0) : nullptr;
  return !(first && first->IsAttached());
}

// Null means the collector keeps the bonus. A potion reached by another hero is passed to the
// first one, and Arrive then starts a second collection towards that hero. Hero 0 gets null here,
// so the passing on ends after one step.
CKObject* CKGrpZqBonusPool::GetCollector(CKObject* collector) {
  if (collector == nullptr || !collector->IsKindOf(CKHkHero::kTypeId) || m_u32BonusKey != kPotionKey) return nullptr;
  auto* hero = static_cast<CKHkHero*>(collector);
  if (hero->GetTeamIndex() == 0) return nullptr;
  CKGrpHero* team = BonusHeroTeam();
  CKHkHero* first = team ? team->GetHero(0) : nullptr;
  if (first != collector && m_pSpeechLauncher) m_pSpeechLauncher->Launch(0);
  return first;
}

void CKGrpZqBonusPool::OnCollected(CKObject* collector, CKHkBonus* bonus) {
  // CanCollect is asked again because the heroes' state may have changed between touch and
  // arrival. The bonus is released by its caller either way, so a refusal here, or a key outside 1
  // to 9, means no credit.
  if (!CanCollect(collector) || m_u32BonusKey < 1 || m_u32BonusKey > 9) return;
  CKZqGameManager* manager = BonusGameManager();
  if (manager == nullptr) return;
  // A collector that is no hero is credited as hero 0.
  const std::int32_t team =
      collector && collector->IsKindOf(CKHkHero::kTypeId) ? static_cast<CKHkHero*>(collector)->GetTeamIndex() : 0;
  CKHkBasicBonus* basic = BonusBasic(bonus);
  PC_LOG(Debug, kBonusLog, "key %u collected by hero %d", m_u32BonusKey, team);
  // The beacon goes along when the bonus is a basic one, since that class holds it; other kinds
  // pass null.
  manager->CollectBonus(basic ? &basic->m_Beacon : nullptr, team, m_u32BonusKey);
}
