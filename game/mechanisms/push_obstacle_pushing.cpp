// The heroes' side of the push obstacle: offering, grabbing, placing, the
// pusher list, the path tests, the step motion and its effects, caught heroes.
#include <algorithm>
#include <cmath>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "core/runtime/size_pool.h"
#include "fx/fx_node.h"
#include "fx/fx_service.h"
#include "fx/input_icon.h"
#include "game/enemies/enemy_group.h"
#include "game/flow/common_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/push_obstacle.h"
#include "physics/collision/srv_collision.h"
#include "physics/navigation/srv_path_finding.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/bounding_volume.h"
#include "render/hot_spot.h"
#include "render/node_fx.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr const char* kObstaclePushLog = "mechanisms";
constexpr std::uint32_t kObstaclePusherPool = kPusherEntryPool;
static_assert(kObstaclePusherPool < kSizePoolCount, "a pusher entry fits no size pool");

// With RandomInt running from 0 to 32767 the result covers 0 to 1, both ends included.
float ObstRandom01() { return static_cast<float>(RandomInt()) / 32767.0f; }

// Height is ignored, so callers that care about it must test y on their own, as FindNearestHotSpot
// does.
float ObstHorizontal(const CKVector3& a, const CKVector3& b) {
  const float dx = a.x - b.x, dz = a.z - b.z;
  return std::sqrt(dx * dx + dz * dz);
}

// The type is checked before the cast, so a missing registry, a missing manager and a manager of
// another type all give null. Callers treat null as nothing to do.
IKCommonGameManager* ObstManager() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return manager && manager->IsKindOf(IKCommonGameManager::kTypeId) ? static_cast<IKCommonGameManager*>(manager)
                                                                     : nullptr;
}

CKGrpEnemy* ObstEnemies() {
  IKCommonGameManager* manager = ObstManager();
  CKBase* group = manager ? manager->m_apGroups[0] : nullptr;
  return group && group->IsKindOf(CKGrpEnemy::kTypeId) ? static_cast<CKGrpEnemy*>(group) : nullptr;
}

// x' = round((x + 0.5) / cell) x cell - 0.5: the centre of the cell holding x.
float ObstSnap(float x) {
  // With a cell of 1, x = 3.2 gives round(3.7) - 0.5 = 3.5. std::round takes halves away from
  // zero, so the border 3.0 goes to 3.5 and the border -3.0 goes to -3.5.
  return CKHkPushObstacle::kCell * std::round((x + 0.5f) / CKHkPushObstacle::kCell) - 0.5f;
}

// The tolerance of 0.1 per axis absorbs float error between two positions that were both brought
// to cell centres.
bool ObstSame(const CKVector3& a, const CKVector3& b) {
  return std::fabs(a.x - b.x) <= 0.1f && std::fabs(a.y - b.y) <= 0.1f && std::fabs(a.z - b.z) <= 0.1f;
}

// The located position of a point, inside its node's box and walkable for the mover.
bool ObstWalkable(const CKVector3& point, const CKPFMover& mover, bool* located) {
  // The result alone can't tell a blocked cell from a point that has no node. Callers that need
  // the difference pass located: it is true only when a node was found, whatever the walkability
  // says.
  CKSrvPathFinding* paths = CKSrvPathFinding::Get();
  if (located) *located = false;
  if (paths == nullptr) return false;
  CKPFPosition at;
  at.m_vPoint = point;
  if (!paths->LocateNode(&at)) return false;
  if (located) *located = true;
  return paths->IsInsideNode(&at) && paths->IsWalkable(at, mover);
}

CParticlesNodeFx* ObstParticles(CSGLeaf* node) {
  return node && node->IsKindOf(CParticlesNodeFx::kTypeId) ? static_cast<CParticlesNodeFx*>(node) : nullptr;
}

// Shows the node and, when it is a particle node, hands its emitter the points (world space).
void ObstEmit(CSGLeaf* node, const CKVector3* points, std::size_t count, bool on) {
  if (node == nullptr) return;
  // Freezing applies to whatever node was passed; the rest needs a particle node. Points are added
  // before emission starts and are ignored when switching off, which is why callers may then pass
  // null and 0.
  node->SetFrozen(!on);
  CParticlesNodeFx* particles = ObstParticles(node);
  if (particles == nullptr) return;
  for (std::size_t i = 0; on && i < count; ++i) particles->AddEmitPoint(&points[i]);
  particles->SetEmitting(on);
}

void ObstGround(CKHkHero* hero, const CKVector3& place) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (collision == nullptr || hero->m_pNode == nullptr || !hero->m_pNode->IsKindOf(CSGMovable::kTypeId)) return;
  CKGroundContact contact;
  // The hero's own probe is used from the given place. If it reports no ground, the hero's node
  // stays where it was.
  collision->FindGround(hero->GetGroundProbe(), &contact, &place, 1);
  if (contact.m_u32State == kGroundNone) return;
  CKVector3 at{};
  contact.GetWorldPointOr(place, &at);
  auto* node = static_cast<CSGMovable*>(hero->m_pNode);
  // The matrix is copied and only its position replaced, so the hero keeps its orientation.
  CKMatrix m = *node->GetModellingMatrix();
  m.pos = {at.x, at.y, at.z};
  node->SetMatrix(&m);
}

}  // namespace

// ---- the pusher list ----------------------------------------------------------------------------------------------

CKPusherEntry* CKHkPushObstacle::AddPusher(CKHkHero* hero, std::uint8_t place) {
  // The pool hands out raw memory, hence the placement new. The entry goes in at the head, so the
  // list runs from newest to oldest and m_pPushers is the last hero sent. Duplicates are not
  // checked here: the placing methods skip heroes already attached to this block. On failure the
  // list is unchanged.
  auto* entry = TakeFromPool<CKPusherEntry, kObstaclePusherPool>();
  if (entry == nullptr) {
    PC_LOG(Error, kObstaclePushLog, "push obstacle %u: no memory for a pusher", m_u32LogIndex);
    return nullptr;
  }
  new (entry) CKPusherEntry();
  entry->m_pHero = hero;
  entry->m_u8Place = place;
  entry->m_pNext = m_pPushers;
  m_pPushers = entry;
  return entry;
}

// Walking the links instead of the entries lets the head be removed like any other. Only the entry
// is destroyed: detaching the hero, clearing its path cell and releasing the switch lock are up to
// the caller. An entry that is not in the list is left alone.
void CKHkPushObstacle::FreePusher(CKPusherEntry* entry) {
  for (CKPusherEntry** link = &m_pPushers; *link; link = &(*link)->m_pNext)
    if (*link == entry) {
      *link = entry->m_pNext;
      entry->~CKPusherEntry();
      GiveToPool<kObstaclePusherPool>(entry);
      return;
    }
}

// Heroes are not detached here, only their entries go.
void CKHkPushObstacle::FreeAllPushers() {
  while (m_pPushers) FreePusher(m_pPushers);
}

std::uint32_t CKHkPushObstacle::PusherCount() const {
  std::uint32_t n = 0;
  for (const CKPusherEntry* e = m_pPushers; e; e = e->m_pNext) ++n;
  return n;
}

CKPusherEntry* CKHkPushObstacle::FindPusher(const CKHkHero* hero) const {
  for (CKPusherEntry* e = m_pPushers; e; e = e->m_pNext)
    if (e->m_pHero == hero) return e;
  return nullptr;
}

// A hero attached to some other object doesn't count, so both conditions are needed.
bool CKHkPushObstacle::IsAttachedHere(const CKHkHero* hero) const {
  return hero && hero->IsAttached() && hero->GetAttachedObject() == this;
}

// The heroes are group 1 of the manager, the enemies group 0.
CKGrpHero* CKHkPushObstacle::Team() {
  IKCommonGameManager* manager = ObstManager();
  CKBase* group = manager ? manager->m_apGroups[1] : nullptr;
  return group && group->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(group) : nullptr;
}

CKHkHero* CKHkPushObstacle::FirstLeader() const {
  CKGrpHero* team = Team();
  CKHkHero** leaders = team ? team->GetLeaders() : nullptr;
  return leaders && team->GetLeaderCount() > 0 ? leaders[0] : nullptr;
}

// Both indexes are checked, so callers can loop up to m_u8PlaceCount without knowing how many
// spots a side really has. The stored pointer may itself be null, so the result needs a test
// either way.
CSGHotSpot* CKHkPushObstacle::HotSpot(std::uint8_t side, std::uint8_t place) const {
  if (side >= 4 || place >= m_aHotSpots[side].size()) return nullptr;
  return m_aHotSpots[side][place];
}

std::uint32_t CKHkPushObstacle::PlacesWithHotSpot(std::uint8_t side) const {
  CKGrpHero* team = Team();
  // There can't be more pushers than heroes. With four places, three heroes and a hot spot at each
  // place the answer is 3, and that is the number AllPushersInPlace waits for.
  const std::uint32_t count = std::min<std::uint32_t>(m_u8PlaceCount, team ? team->GetHeroCount() : 0u);
  std::uint32_t n = 0;
  for (std::uint32_t i = 0; i < count; ++i)
    if (HotSpot(side, static_cast<std::uint8_t>(i))) ++n;
  return n;
}

// Animations are stored per team index. Index 0 is played when a hero reaches its place, index 1
// when a step begins.
GfxAnimation* CKHkPushObstacle::HeroAnimation(const CKHkHero* hero, std::uint32_t index) const {
  if (hero == nullptr || hero->GetTeamIndex() >= m_HeroAnims.size()) return nullptr;
  const CAnimationDictionary* list = m_HeroAnims[hero->GetTeamIndex()];
  return list ? list->GetAnimation(0, index) : nullptr;
}

bool CKHkPushObstacle::PlaceFreeOfPusher(std::uint8_t place) const {
  for (const CKPusherEntry* e = m_pPushers; e; e = e->m_pNext)
    if (e->m_u8Place == place) return false;
  return true;
}

// ---- the nearest place, the offer and the grab ----------------------------------------------------------------------

float CKHkPushObstacle::FindNearestHotSpot(const CKVector3& point, std::uint8_t* side, std::uint8_t* place) const {
  // Returns kNoDistance, with side and place both kNone, when no spot qualifies. Occupied places
  // are included, since the question is which side the point is near; PlaceFreeOfPusher is applied
  // later, when a hero is really placed.
  float best = kNoDistance;
  *side = *place = kNone;
  const CSGLeaf* node = m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId) ? static_cast<const CSGLeaf*>(m_pNode) : nullptr;
  if (node == nullptr || node->GetFrameStamp() == 0) return best;
  for (std::int32_t s = 3; s >= 0; --s) {
    // m_u8Sides is a bit mask of the usable sides: a value of 5 allows sides 0 and 2.
    if ((m_u8Sides & (1u << s)) == 0) continue;
    for (std::int32_t i = static_cast<std::int32_t>(m_u8PlaceCount) - 1; i >= 0; --i) {
      CSGHotSpot* spot = HotSpot(static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(i));
      CKVector3 at{};
      if (spot == nullptr || !spot->GetWorldPosition(&at)) continue;
      // A point more than 1 unit above or below the spot is on another level, and the horizontal
      // distance used next would not show that.
      if (std::fabs(at.y - point.y) > 1.0f) continue;
      const float d = ObstHorizontal(at, point);
      // The comparison is strict and both loops run downwards, so on equal distances the higher
      // side, then the higher place, wins.
      if (d < best) {
        best = d;
        *side = static_cast<std::uint8_t>(s);
        *place = static_cast<std::uint8_t>(i);
      }
    }
  }
  return best;
}

void CKHkPushObstacle::OfferToHeroes() {
  CKGrpHero* team = Team();
  IKCommonGameManager* manager = ObstManager();
  CKHkHero** leaders = team ? team->GetLeaders() : nullptr;
  if (leaders == nullptr || manager == nullptr) return;
  // The start position serves only until a follower can report where the block is now.
  CKVector3 centre = m_vStart;
  if (m_pFollower)
    if (const CKVector3* p = m_pFollower->GetWorldPosition()) centre = *p;
  // A coarse sphere test that spares far leaders the walk over the hot spots. A 2 by 3 block with
  // a grab distance of 1.5 gives a reach of 3.
  const float reach = std::max({static_cast<float>(m_u8SizeX), static_cast<float>(m_u8SizeZ), m_fGrabDistance});
  CKGrpEnemy* enemies = m_fEnemyDistance > 0.0f ? ObstEnemies() : nullptr;
  std::int32_t claimedSlot = -1;
  bool shownClaimed = false;
  const std::int32_t shown = m_pMarker && m_pMarker->IsKindOf(CKInputIconNodeFx::kTypeId)
                                 ? static_cast<CKInputIconNodeFx*>(m_pMarker)->m_i32PlayerOverride
                                 : -1;
  for (std::uint8_t i = 0; i < team->GetLeaderCount(); ++i) {
    CKHkHero* hero = leaders[i];
    const CKVector3* pos = hero ? hero->GetPosition() : nullptr;
    // A leader already on this block needs no offer, and one whose team index is not below the
    // place count can't push it; Grab refuses the latter too.
    if (pos == nullptr || IsAttachedHere(hero) || hero->GetTeamIndex() >= m_u8PlaceCount) continue;
    const float dx = pos->x - centre.x, dy = pos->y - centre.y, dz = pos->z - centre.z;
    if (std::sqrt(dx * dx + dy * dy + dz * dz) > reach) continue;
    std::uint8_t side = kNone, place = kNone;
    // Passing this test means a real spot was found, so HotSpot can be dereferenced below. That
    // relies on kNoDistance not being smaller than m_fGrabDistance.
    if (!(FindNearestHotSpot(*pos, &side, &place) < m_fGrabDistance)) continue;
    if (enemies) {
      CKMatrix m{};
      if (HotSpot(side, place)->GetWorldMatrix(&m)) {
        // The spot's at vector points in the push direction, so this is half a unit behind the
        // spot, on the side away from the block. An enemy near it withdraws the offer to this
        // leader.
        const CKVector3 p{m.pos.x - m.at.x * 0.5f, m.pos.y - m.at.y * 0.5f, m.pos.z - m.at.z * 0.5f};
        if (enemies->AnyEnemyInCone(p.x, p.y, p.z, 0.0f, 0.0f, 1.0f, 3.1415927f, m_fEnemyDistance)) continue;
      }
    }
    if (hero->IsAirborne()) continue;
    // Each leader that passed is claimed again on every call. The slot kept for the marker is that
    // of the last one.
    manager->ClaimHero(this, 1, hero->GetLeaderPlayerSlot());
    claimedSlot = hero->GetLeaderPlayerSlot();
    if (claimedSlot == shown) shownClaimed = true;
  }
  if (claimedSlot < 0) {
    SetGrabMarker(false, 0);
  } else if (!shownClaimed) {
    SetGrabMarker(true, static_cast<std::uint8_t>(claimedSlot));
  }
}

void CKHkPushObstacle::SetGrabMarker(bool show, std::uint8_t slot) {
  if (!show) {
    ReleaseGrabMarker();
    return;
  }
  // The icon node is taken on first use and kept until ReleaseGrabMarker. If none is free, nothing
  // is shown and the next call tries again.
  if (m_pMarker == nullptr) {
    CKSrvFx* fx = CKSrvFx::Get();
    m_pMarker = fx && m_pMarkerFx ? fx->TakeFree(m_pMarkerFx, this) : nullptr;
  }
  if (m_pMarker == nullptr || !m_pMarker->IsKindOf(CKInputIconNodeFx::kTypeId)) return;
  auto* icon = static_cast<CKInputIconNodeFx*>(m_pMarker);
  icon->m_i32PlayerOverride = slot;
  if (m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId))
    if (const CKMatrix* world = static_cast<CSGMovable*>(m_pNode)->GetWorldMatrix()) icon->PlaceAtMatrix(*world);
}

void CKHkPushObstacle::ReleaseGrabMarker() {
  if (m_pMarker) m_pMarker->Release(this);
  m_pMarker = nullptr;
}

// Returns 0 when the grab is taken and 1 when it is refused or only noted as a side change. The
// hero must not be null. m_pOffered is set before any refusal because the placing methods use it
// as the hero that asked.
std::int32_t CKHkPushObstacle::Grab(CKHkHero* hero) {
  m_pOffered = hero;
  // m_pLetGo is the hero that CountPushingLeaders last detached; it can't take hold again while it
  // is remembered there.
  if (hero == m_pLetGo || hero->GetTeamIndex() >= m_u8PlaceCount) return 1;
  const CKVector3* pos = hero->GetPosition();
  std::uint8_t side = kNone, place = kNone;
  if (pos == nullptr || FindNearestHotSpot(*pos, &side, &place) == kNoDistance) return 1;
  if (m_u8HeldSide == kNone || side == m_u8HeldSide) {
    // The held side must be set before placing, as SendHeroToPlace and both placing methods look
    // up their hot spots through it.
    m_u8HeldSide = side;
    m_u8LastSide = side;
    PlaceGrabbingHero();
    PlaceTeamHeroes();
    // If nobody could be placed the side is freed again; otherwise later grabs on other sides
    // would be treated as side changes.
    if (m_pPushers == nullptr) m_u8HeldSide = kNone;
    SetFlag(kSideChangePending, false);
    SetGrabMarker(false, 0);
    return 0;
  }
  // Other pushers hold another side, so the wish is only recorded. UpdatePushers carries it out if
  // the leader still presses near a place.
  if (!IsAttachedHere(hero)) {
    m_u8RequestedSide = side;
    SetFlag(kSideChangePending, true);
  }
  return 1;
}

// Every test comes before the first change to the hero, and the entry is made before attaching, so
// false leaves the hero untouched. On success the hero is only on its way: UpdatePushers polls the
// move and marks the arrival.
bool CKHkPushObstacle::SendHeroToPlace(CKHkHero* hero, std::uint8_t place) {
  CSGHotSpot* spot = HotSpot(m_u8HeldSide, place);
  CKMatrix m{};
  if (spot == nullptr || !spot->GetWorldMatrix(&m) || !hero->CanAttachTo(this, 1)) return false;
  if (AddPusher(hero, place) == nullptr) return false;
  hero->AttachToObject(this, 1);
  hero->SetObjectSteersHero(true);
  hero->SetAttachedStateBit();
  hero->StartObjectMove(CKVector3{m.pos.x, m.pos.y, m.pos.z}, CKVector3{m.at.x, m.at.y, m.at.z}, m_fMoveTimeout, false,
                        true);
  return true;
}

void CKHkPushObstacle::PlaceGrabbingHero() {
  CKGrpHero* team = Team();
  // The lock keeps the player from switching heroes while the block is held. ReleasePushers lifts
  // it, and so does CountPushingLeaders when the last pusher leaves.
  if (team && !HasOption(kOptFollowersPush) && !HasOption(kOptFallAtOnce)) team->SetSwitchLock(true);
  CKHkHero* hero = m_pOffered;
  const CKVector3* pos = hero ? hero->GetPosition() : nullptr;
  if (pos == nullptr || IsAttachedHere(hero) || hero->GetTeamIndex() >= m_u8PlaceCount) return;
  float best = kNoDistance;
  std::int32_t chosen = -1;
  for (std::int32_t i = static_cast<std::int32_t>(m_u8PlaceCount) - 1; i >= 0; --i) {
    const auto place = static_cast<std::uint8_t>(i);
    CSGHotSpot* spot = HotSpot(m_u8HeldSide, place);
    CKVector3 at{};
    if (spot == nullptr || !PlaceFreeOfPusher(place) || !spot->GetWorldPosition(&at)) continue;
    const float d = ObstHorizontal(*pos, at);
    // The distance is compared first, so the costlier node search runs only for places that would
    // improve the choice.
    if (d < best && ObstWalkable(at, *hero->GetPathMover(), nullptr)) {
      best = d;
      chosen = i;
    }
  }
  if (chosen >= 0) SendHeroToPlace(hero, static_cast<std::uint8_t>(chosen));
}

// Fills the free places of the held side one by one, each with the nearest suitable hero. A hero
// sent to a place is attached at once, so the IsAttachedHere tests keep it from being chosen for
// the next one.
void CKHkPushObstacle::PlaceTeamHeroes() {
  CKGrpHero* team = Team();
  if (team == nullptr) return;
  if (!HasOption(kOptFollowersPush) && !HasOption(kOptFallAtOnce)) team->SetSwitchLock(true);
  // Only heroes below both N and the team's count have places and animations.
  const std::uint32_t count = std::min<std::uint32_t>(m_u8PlaceCount, team->GetHeroCount());
  bool skipDraw = false;
  for (std::int32_t i = static_cast<std::int32_t>(m_u8PlaceCount) - 1; i >= 0; --i) {
    const auto place = static_cast<std::uint8_t>(i);
    CSGHotSpot* spot = HotSpot(m_u8HeldSide, place);
    CKVector3 at{};
    if (spot == nullptr || !PlaceFreeOfPusher(place) || !spot->GetWorldPosition(&at)) continue;
    // True only when this hero beats the best distance so far and its own path mover can stand at
    // the spot. Only then is best lowered.
    const auto fits = [&](CKHkHero* hero, float* best) {
      const CKVector3* pos = hero ? hero->GetPosition() : nullptr;
      if (pos == nullptr) return false;
      const float d = ObstHorizontal(*pos, at);
      if (!(d < *best) || !ObstWalkable(at, *hero->GetPathMover(), nullptr)) return false;
      *best = d;
      return true;
    };
    CKHkHero* chosen = nullptr;
    CKHkHero* second = nullptr;
    float best = kNoDistance;
    for (std::uint32_t h = 0; h < count; ++h) {
      CKHkHero* hero = team->GetHero(static_cast<std::uint8_t>(h));
      if (hero == nullptr || IsAttachedHere(hero)) continue;
      // Leaves out just those leaders that are neither available followers nor the hero that
      // asked, since a player may be steering them.
      if (!(hero->IsAvailableFollower() || !hero->IsLeader() || hero == m_pOffered)) continue;
      if (fits(hero, &best)) {
        // The second choice is the hero that the final one displaced, not always the second
        // nearest. Distances of 5, 2 and 3 in team order leave 2 as chosen and 5 as second.
        second = chosen;
        chosen = hero;
      }
    }
    // The second pass runs only when the first found nobody. It asks CanAttachTo up front, while
    // the first pass leaves that to SendHeroToPlace.
    if (chosen == nullptr) {
      best = kNoDistance;
      for (std::uint32_t h = count; h-- > 0;) {
        CKHkHero* hero = team->GetHero(static_cast<std::uint8_t>(h));
        if (hero == nullptr || IsAttachedHere(hero)) continue;
        if (hero->IsLeader() && hero != m_pOffered) continue;
        if (!hero->CanAttachTo(this, 1)) continue;
        if (fits(hero, &best)) chosen = hero;
      }
    }
    if (chosen && SendHeroToPlace(chosen, place)) continue;
    if (second && SendHeroToPlace(second, place)) continue;
    // Nobody fits: the chosen hero complains, when there is one and no complaint plays.
    if (chosen && m_pSekens && !m_pSekens->IsCurrent(0) && !m_pSekens->IsCurrent(1) && !m_pSekens->IsCurrent(2)) {
      m_pSekens->Launch(chosen->GetTeamIndex());
      skipDraw = true;
    }
  }
  // The three flags are cleared first, so at most one is set afterwards and none after a
  // complaint.
  SetFlag(kCommentGrab, false);
  SetFlag(kCommentPush, false);
  SetFlag(kCommentBlocked, false);
  if (skipDraw) return;
  // The integer maths gives 0 to 99: a draw of 16711 makes 50 and 16712 makes 51. Values above 50
  // are 49 out of 100, so the grab comment comes up in about 49% of cases, the push comment in 25%
  // and the blocked one in 26%.
  const std::int32_t r = RandomInt() * 100 / 32768;
  if (r > 50) {
    SetFlag(kCommentGrab, true);
  } else if (RandomInt() * 100 / 32768 > 50) {
    SetFlag(kCommentPush, true);
  } else {
    SetFlag(kCommentBlocked, true);
  }
  // The grab comment is launched here from sekens 3 upwards, by the first leader's team index. The
  // other two flags are only set.
  if (Has(kCommentGrab) && m_pSekens)
    if (CKHkHero* leader = FirstLeader()) m_pSekens->Launch(3u + leader->GetTeamIndex());
}

// ---- the pushers ----------------------------------------------------------------------------------------------------

void CKHkPushObstacle::UpdatePushers(CKClock* frame) {
  // The order matters: a side change replaces the whole list and ends the call, arrivals are
  // handled next, and only then are leaders checked for a released stick, because an arrival
  // starts the cool-down that protects them.
  CKGrpHero* team = Team();
  // 1. A side change asked by a leader that still presses near its new place.
  if (Has(kSideChangePending)) {
    // The request is used up whether or not it succeeds, so the leader has to ask again through
    // Grab.
    SetFlag(kSideChangePending, false);
    CKHkHero* leader = FirstLeader();
    std::uint8_t side = kNone, place = kNone;
    if (leader && leader->GetControlAmount() != 0.0f && !IsAttachedHere(leader) && leader->GetPosition() &&
        FindNearestHotSpot(*leader->GetPosition(), &side, &place) < m_fGrabDistance) {
      // Pushers go first, because their places belong to the old side. The new side comes from the
      // recorded request; the side found just above serves only for the distance test.
      ReleasePushers(false);
      m_aLists[kOnPushersGone].Fire(this);
      m_u8HeldSide = m_u8RequestedSide;
      m_u8LastSide = m_u8HeldSide;
      m_u8RequestedSide = kNone;
      PlaceTeamHeroes();
      return;
    }
    if (m_pPushers == nullptr) m_u8HeldSide = kNone;
  }
  // 2. Moves under way.
  bool arrivedNow = false;
  for (CKPusherEntry* e = m_pPushers; e; e = e->m_pNext) {
    if (e->m_u8Arrived) continue;
    CKHkHero* hero = e->m_pHero;
    // Until the move reports its end the hero is still walking and the entry stays unarrived.
    if (!hero->UpdateObjectMove(frame, nullptr)) continue;
    e->m_u8Arrived = 1;
    arrivedNow = true;
    CKMatrix m{};
    CSGHotSpot* spot = HotSpot(m_u8HeldSide, e->m_u8Place);
    const bool placed = spot && spot->GetWorldMatrix(&m);
    const CKVector3 at{m.pos.x, m.pos.y, m.pos.z}, facing{m.at.x, m.at.y, m.at.z};
    // Without a hot spot matrix null is passed instead of the zeroed vectors, and the grounding
    // and turning are skipped.
    hero->SetObjectHoldsHero(true, placed ? &at : nullptr, placed ? &facing : nullptr);
    hero->SetObjectDrivesAnimation(true);
    if (placed) {
      ObstGround(hero, at);
      if (hero->m_pNode && hero->m_pNode->IsKindOf(CSGMovable::kTypeId)) {
        const CKVector3 up{0.0f, 1.0f, 0.0f};
        static_cast<CSGMovable*>(hero->m_pNode)->OrientAtUp(&facing, &up);
      }
    }
    // The last argument varies between 0.1 and 0.3, a draw of 0.5 giving 0.2, so heroes arriving
    // together need not get the same value.
    PlayPusherAnimation(hero, HeroAnimation(hero, 0), 0.3f - 0.2f * ObstRandom01());
    // While the cool-down runs, a leader with its stick at rest isn't let go.
    SetFlag(kCoolDown, true);
    m_fCoolDown = kCoolDownTime;
  }
  // 3. A leader that lets go of the stick lets go of the block.
  const bool switching = team && team->IsSwitchInProgress();
  for (CKPusherEntry* e = m_pPushers; e; e = e->m_pNext) {
    if (!e->m_pHero->IsLeader() || switching || Has(kCoolDown) || Has(kForced) || HasOption(kOptFallAtOnce)) continue;
    // Leaders still walking to their place are tested too. One idle leader starts the release, but
    // ReleasePushers(false) keeps other leaders that still press. The return is required: the
    // release may have freed the entry the loop stands on.
    if (e->m_pHero->GetControlAmount() != 0.0f) continue;
    ReleasePushers(false);
    m_aLists[kOnPushersGone].Fire(this);
    m_aLists[kOnLeaderGone].Fire(this);
    return;
  }
  // 4. All in place.
  if (arrivedNow) SettleSide();
}

// Reached only from a call in which somebody arrived, so kOnAllInPlace fires when the last hero
// gets there and not on every frame after it.
void CKHkPushObstacle::SettleSide() {
  if (m_u8HeldSide == kNone || m_pPushers == nullptr) return;
  for (const CKPusherEntry* e = m_pPushers; e; e = e->m_pNext)
    if (!e->m_u8Arrived) return;
  m_aLists[kOnAllInPlace].Fire(this);
  SetFlag(kHolding, true);
  // Only the point of the path position is stored. The node is left as it was, and the MarkCell
  // calls skip entries that have none.
  for (CKPusherEntry* e = m_pPushers; e; e = e->m_pNext) {
    e->m_pHero->ClearAttachedStateBit();
    if (e->m_pHero->m_pNode && e->m_pHero->m_pNode->IsKindOf(CSGMovable::kTypeId))
      if (const CKVector3* p = static_cast<CSGMovable*>(e->m_pHero->m_pNode)->GetWorldPosition())
        e->m_Position.m_vPoint = *p;
  }
  // The volume is for exactly two pushers and sits at the middle of the held face, in the block's
  // own axes: sides 0, 1, 2 and 3 are +x, +z, -x and -z. With local sizes 2 and 4, side 1 gives x
  // = 0 and z = 2.
  if (PusherCount() == 2 && m_pSideVolume) {
    float a = 0.0f, b = 0.0f;
    LocalSizes(&a, &b);
    const float h = m_fSideVolumeHeight / 2.0f;
    CKVector3 p{0.0f, h, 0.0f};
    switch (m_u8HeldSide) {
      case 0: p.x = a / 2.0f; break;
      case 1: p.z = b / 2.0f; break;
      case 2: p.x = -a / 2.0f; break;
      default: p.z = -b / 2.0f; break;
    }
    CKMatrix m = *m_pSideVolume->GetModellingMatrix();
    m.pos = {p.x, p.y, p.z};
    m_pSideVolume->SetMatrix(&m);
    VolumeActive(m_pSideVolume, true);
  }
}

// Returns how many leaders push hard enough in the right direction, and on the way detaches
// leaders that have let go. It can therefore empty the list and free the held side, so callers
// must not keep entries across it.
std::int32_t CKHkPushObstacle::CountPushingLeaders(bool force) {
  CKGrpHero* team = Team();
  std::int32_t leaders = 0, pushing = 0;
  for (CKPusherEntry* e = m_pPushers; e;) {
    // Saved now because FreePusher below may destroy this entry.
    CKPusherEntry* next = e->m_pNext;
    CKHkHero* hero = e->m_pHero;
    if (!hero->IsLeader()) {
      e = next;
      continue;
    }
    ++leaders;
    const float amount = hero->GetControlAmount();
    // Grace, force, a forced push and the fall-at-once option keep a leader attached even with the
    // stick at rest. Staying attached doesn't make it count as pushing; that is decided below.
    if (Has(kGrace) || force || amount != 0.0f || HasOption(kOptFallAtOnce) || Has(kForced)) {
      const CKVector3 dir = hero->GetControlDirection();
      const CKVector3* facing = hero->GetFacingDirection();
      const float dot = dir.x * facing->x + dir.y * facing->y + dir.z * facing->z;
      // The stick must exceed the minimum and point at least partly where the hero faces. Facing
      // +x, a direction of (0.7, 0, 0.7) has a dot of 0.7 and counts, while (0, 0, 1) has 0 and
      // doesn't.
      if (e->m_u8Arrived && hero->GetControlMagnitude() > m_u8MinStick && dot > 0.0f) ++pushing;
    } else {
      hero->ClearAttachedStateBit();
      // The cell has to be unmarked before the entry is freed, as the position is stored in it.
      if (CKSrvPathFinding* paths = CKSrvPathFinding::Get(); paths && e->m_Position.m_u16Node != CKPFPosition::kNoNode)
        paths->MarkCell(&e->m_Position, false);
      hero->DetachFromObject();
      m_pLetGo = hero;
      FreePusher(e);
      if (m_pPushers == nullptr) {
        if (team) team->SetSwitchLock(false);
        m_u8HeldSide = kNone;
      }
    }
    e = next;
  }
  // The count includes leaders detached in the loop above, so their leaving shows up at the next
  // call. The list fires only on a change to zero, not on every call without leaders.
  if (leaders != m_u8LeaderCount) {
    if (leaders == 0) m_aLists[kOnLeaderGone].Fire(this);
    m_u8LeaderCount = static_cast<std::uint8_t>(leaders);
  }
  const bool all = AllPushersInPlace();
  // Followers allowed to push alone, or a forced push, report the full number of team leaders, as
  // though each were pushing, provided every place is filled and a step has set kBlockedInPlace.
  if ((leaders == 0 && HasOption(kOptFollowersPush)) || Has(kForced))
    if (all && Has(kBlockedInPlace) && team) pushing = team->GetLeaderCount();
  bool leaderLeft = false;
  // The list is searched again because the first loop may have removed leaders. Followers alone
  // don't hold the block unless the option is set and all are in place, or the push is forced.
  for (const CKPusherEntry* e = m_pPushers; e && !leaderLeft; e = e->m_pNext) leaderLeft = e->m_pHero->IsLeader();
  if (m_pPushers && !leaderLeft && !(HasOption(kOptFollowersPush) && all) && !Has(kForced)) {
    m_aLists[kOnPushersGone].Fire(this);
    m_aLists[kOnLeaderGone].Fire(this);
    ReleasePushers(true);
  }
  return pushing;
}

// With all false, leaders still using the stick stay attached, except during a fall. The switch
// lock, the side volume and the path cells are released even for those who stay.
void CKHkPushObstacle::ReleasePushers(bool all) {
  if (CKGrpHero* team = Team()) team->SetSwitchLock(false);
  VolumeActive(m_pSideVolume, false);
  CKSrvPathFinding* paths = CKSrvPathFinding::Get();
  for (CKPusherEntry* e = m_pPushers; e;) {
    CKPusherEntry* next = e->m_pNext;
    CKHkHero* hero = e->m_pHero;
    if (paths && e->m_Position.m_u16Node != CKPFPosition::kNoNode) paths->MarkCell(&e->m_Position, false);
    if (!all && hero->IsLeader() && hero->GetControlAmount() != 0.0f && GetState() != kFall) {
      e = next;
      continue;
    }
    // A hero may have been detached already, so its attachment is touched only if it is still to
    // this block; the entry goes in either case.
    if (hero->IsLeader()) m_aLists[kOnLeaderGone].Fire(this);
    if (IsAttachedHere(hero)) {
      hero->ClearAttachedStateBit();
      hero->DetachFromObject();
    }
    FreePusher(e);
    e = next;
  }
  // If a leader stayed, the side and the holding flag remain valid and are kept.
  if (m_pPushers) return;
  m_aLists[kOnPushersGone].Fire(this);
  // A running step keeps its side, since IsHoleAhead answers false as soon as the side is kNone.
  if (GetState() != kMove) m_u8HeldSide = kNone;
  m_u8LeaderCount = 0;
  SetFlag(kHolding, false);
  if (GetState() == kBlocked) SwitchState(nullptr, kIdle);
}

bool CKHkPushObstacle::AllPushersInPlace() const {
  if (m_u8HeldSide == kNone || m_pPushers == nullptr) return false;
  // The exact number is required, so one hero short means not in place even if the others have
  // arrived.
  if (PusherCount() != PlacesWithHotSpot(m_u8HeldSide)) return false;
  for (const CKPusherEntry* e = m_pPushers; e; e = e->m_pNext)
    if (!e->m_u8Arrived) return false;
  return true;
}

void CKHkPushObstacle::MarkPusherCells(bool set) {
  CKSrvPathFinding* paths = CKSrvPathFinding::Get();
  if (paths == nullptr) return;
  for (CKPusherEntry* e = m_pPushers; e; e = e->m_pNext)
    if (e->m_Position.m_u16Node != CKPFPosition::kNoNode) paths->MarkCell(&e->m_Position, set);
}

// ---- the push's geometry ------------------------------------------------------------------------------------------

bool CKHkPushObstacle::GetPushAxes(CKVector3* direction, CKVector3* lateral, float* along, float* across) const {
  // The last side stands in when nobody holds the block, so a step already under way can still
  // find its direction.
  const std::uint8_t side = m_u8HeldSide != kNone ? m_u8HeldSide : m_u8LastSide;
  CSGHotSpot* spot = HotSpot(side, 0);
  CKMatrix m{};
  if (spot == nullptr || !spot->GetWorldMatrix(&m)) return false;
  const float sx = static_cast<float>(m_u8SizeX), sz = static_cast<float>(m_u8SizeZ);
  // The facing of place 0 speaks for the whole side. For a unit vector 0.9 allows about 26 degrees
  // off an axis; a facing at 45 degrees has 0.71 on both and makes the method fail. A 2 by 3 block
  // pushed along x gets along 2 and across 3.
  if (m.at.x >= 0.9f) {
    *direction = {1, 0, 0}, *lateral = {0, 0, -1}, *along = sx, *across = sz;
  } else if (m.at.x <= -0.9f) {
    *direction = {-1, 0, 0}, *lateral = {0, 0, 1}, *along = sx, *across = sz;
  } else if (m.at.z >= 0.9f) {
    *direction = {0, 0, 1}, *lateral = {1, 0, 0}, *along = sz, *across = sx;
  } else if (m.at.z <= -0.9f) {
    *direction = {0, 0, -1}, *lateral = {-1, 0, 0}, *along = sz, *across = sx;
  } else {
    return false;
  }
  return true;
}

bool CKHkPushObstacle::IsHoleAhead() {
  if (m_u8HeldSide == kNone) return false;
  // These cases count as a hole without any probing, so m_Contact is not refreshed.
  if (HasOption(kOptFallAtOnce) || Has(kForced)) return true;
  CKVector3 dir{}, lat{};
  float along = 0.0f, across = 0.0f;
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (!GetPushAxes(&dir, &lat, &along, &across) || collision == nullptr) return false;
  // The block's own collisions are switched off so that the probe can't find them instead of the
  // ground. Only m_pBlockCollision is switched on again here, which is why the early returns come
  // before this point.
  if (m_pFillCollision) m_pFillCollision->SetActive(false);
  if (m_pBlockCollision) m_pBlockCollision->SetActive(false);
  const CKVector3 grid = GetGridPosition();
  const CKVector3 point{grid.x + dir.x * 0.5f * kCell, grid.y, grid.z + dir.z * 0.5f * kCell};
  collision->FindGround(&m_Probe, &m_Contact, &point, 1);
  if (m_pBlockCollision) m_pBlockCollision->SetActive(true);
  // Ground must be found more than 0.5 away to count as a hole; smaller drops are treated as
  // floor.
  return m_Contact.m_u32State == kGroundAtOrBelow && m_Contact.m_fDistance > 0.5f;
}

// Tests each cell of the row just beyond the front face for walkability, ground, heroes and
// enemies. The first obstacle ends the search.
bool CKHkPushObstacle::IsPathClear() {
  CKVector3 dir{}, lat{};
  float along = 0.0f, across = 0.0f;
  if (!GetPushAxes(&dir, &lat, &along, &across)) return false;
  CKPFMover mover;
  mover.Init(1u | (CKPFMover::kAnyClass << 3) | CKPFMover::kObstaclesBlock, 0.45f, 0.2f, 1.0f);
  CKSrvCollision* collision = CKSrvCollision::Get();
  CKGrpHero* team = Team();
  CKGrpEnemy* enemies = m_fEnemyDistance > 0.0f ? ObstEnemies() : nullptr;
  const CKVector3 grid = GetGridPosition();
  // The offsets run over the cell centres across the face: with across 3 and a cell of 1, k takes
  // -1, 0 and 1. The small tolerance in the loop keeps rounding in the repeated addition from
  // losing the last cell.
  const float half = across / 2.0f - 0.5f;
  for (float k = -half; k <= half + 1e-4f; k += kCell) {
    // Half the length reaches the front face and 0.5 more the middle of the next cell, so a length
    // of 2 gives 1.5.
    const float ahead = along / 2.0f + 0.5f;
    const CKVector3 cell{grid.x + dir.x * ahead + lat.x * k, grid.y, grid.z + dir.z * ahead + lat.z * k};
    bool located = false;
    const bool walkable = ObstWalkable(cell, mover, &located);
    // A cell without a node isn't refused here, as a hole may have none. The ground test decides
    // about it.
    if (located && !walkable) return false;
    if (collision) {
      CKGroundContact contact;
      collision->FindGround(&m_Probe, &contact, &cell, 1);
      if (contact.m_u32State != kGroundAtOrBelow && contact.m_u32State != kGroundNear) return false;
      // A drop of more than 0.5 stops the block unless there is a fill for it.
      if (contact.m_fDistance > 0.5f && m_pFill == nullptr) return false;
    }
    if (!located) continue;
    if (!HasOption(kOptCrushing) && team) {
      for (std::uint8_t h = 0; h < team->GetHeroCount(); ++h) {
        CKHkHero* hero = team->GetHero(h);
        const CKVector3* p = hero ? hero->GetPosition() : nullptr;
        if (p == nullptr || IsAttachedHere(hero)) continue;
        CKVector3 snapped{ObstSnap(p->x), p->y, ObstSnap(p->z)};
        // A hero anywhere up to the block's height is treated as standing on the cell's level.
        // With the cell at 0 and a height of 2, a hero at 1.5 is in the way and one at 2.5 is not.
        if (snapped.y <= cell.y + m_fBlockHeight) snapped.y = cell.y;
        if (ObstSame(snapped, cell)) {
          hero->MarkInTheWay(true);
          return false;
        }
      }
    }
    if (enemies && m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId)) {
      const CKMatrix* world = static_cast<CSGMovable*>(m_pNode)->GetWorldMatrix();
      CKVector3 offset{-lat.x * 0.5f, 0.0f, -lat.z * 0.5f}, turned = offset;
      // The offset is a direction, so it is transformed as a vector and doesn't pick up the
      // block's position.
      if (world) world->TransformVectors(&turned, &offset, 1);
      if (enemies->AnyEnemyInCone(cell.x + turned.x, cell.y + turned.y, cell.z + turned.z, dir.x, dir.y, dir.z,
                                  3.1415927f, 1.4142135f))
        return false;
    }
  }
  return true;
}

// ---- the step -------------------------------------------------------------------------------------------------------

void CKHkPushObstacle::CommitStep() {
  // The grid offset changes at the start of a step, while m_i8StepEndX and m_i8StepEndZ keep the
  // old cell until StepFrame finishes it. AdvanceStep depends on that difference. Each list fires
  // after its offset has changed.
  CKVector3 dir{}, lat{};
  float along = 0.0f, across = 0.0f;
  if (!GetPushAxes(&dir, &lat, &along, &across)) return;
  const char* name = "";
  if (dir.x < -0.5f) {
    --m_i8OffsetX;
    m_aLists[kOnStepMinusX].Fire(this);
    name = "-x";
  } else if (dir.z < -0.5f) {
    --m_i8OffsetZ;
    m_aLists[kOnStepMinusZ].Fire(this);
    name = "-z";
  } else if (dir.x > 0.5f) {
    ++m_i8OffsetX;
    m_aLists[kOnStepPlusX].Fire(this);
    name = "+x";
  } else if (dir.z > 0.5f) {
    ++m_i8OffsetZ;
    m_aLists[kOnStepPlusZ].Fire(this);
    name = "+z";
  }
  SetFlag(kGridMoved, true);
  PC_LOG(Debug, kObstaclePushLog, "push obstacle %u: step %s", m_u32LogIndex, name);
}

void CKHkPushObstacle::BeginStep() {
  // This comes before CommitStep, while the offsets still name the cell the block is leaving.
  MarkFootprint(false);
  for (CKPusherEntry* e = m_pPushers; e; e = e->m_pNext) {
    PlayPusherAnimation(e->m_pHero, HeroAnimation(e->m_pHero, 1), 0.2f);
    e->m_u8Blocked = 0;
    e->m_u8Pushing = 1;
  }
  BlockAnimation(0, false);
  CommitStep();
  StartStepEffects();
  m_fProgress = 0.0f;
  SetFlag(kBlockedInPlace, true);
  if (HasOption(kOptCrushing)) {
    VolumeActive(m_pKillVolume, true);
  } else {
    if (m_pStepGround) {
      // CommitStep has already run, so this is the position the step leads to. The ground piece
      // lies 0.05 below it.
      const CKVector3 p = GetGridPosition();
      CKMatrix m = *m_pStepGround->GetModellingMatrix();
      m.pos = {p.x, p.y - 0.05f, p.z};
      m_pStepGround->SetMatrix(&m);
    }
    if (m_pStepCollision) m_pStepCollision->SetActive(true);
  }
}

void CKHkPushObstacle::AdvanceStep(float amount) {
  float duration = 1.0f;
  if (m_pPushers) duration = m_pPushers->m_pHero->GetAnimationDuration();
  // An animation without length steps as if there were no pushers.
  if (!(duration > 0.0f)) duration = 1.0f;
  // One animation length moves the block one cell: with a duration of 2, an amount of 0.1 adds
  // 0.05. The newest pusher's animation sets the pace. Progress may pass 1 here; StepFrame deals
  // with the excess.
  m_fProgress += amount / duration;
  CKVector3 dir{}, lat{};
  float along = 0.0f, across = 0.0f;
  if (!GetPushAxes(&dir, &lat, &along, &across)) return;
  const CKVector3 start = GridPositionOf(m_i8StepEndX, m_i8StepEndZ);
  PlaceAtGrid({start.x + dir.x * m_fProgress * kCell, start.y, start.z + dir.z * m_fProgress * kCell});
}

void CKHkPushObstacle::EndStep() {
  if (m_pStepCollision) m_pStepCollision->SetActive(false);
  ReturnDust();
}

// Runs one frame of the motion and returns the state to be in next. The speed eases in over the
// first 0.4 of a step and eases out after 0.8, unless steps follow each other.
std::uint8_t CKHkPushObstacle::StepFrame(CKClock* frame) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  if (m_pPushers) OfferToHeroes();
  if (m_pBlockCollision) m_pBlockCollision->SetActive(false);
  float amount = 0.0f;
  if (Has(kContinuing) || m_fProgress >= 0.4f) {
    amount = dt;
    if (m_fProgress > 0.8f) {
      const std::uint8_t next = DecidePush();
      // The factor falls from 1 at 0.8 to 0.5 at 0.9, so the block slows towards its cell when no
      // further step or fall follows.
      if (next != kMove && next != kFall) amount = dt * (1.0f - m_fProgress) * 5.0f;
    }
  } else {
    // The factor rises from 0 to 1 at a progress of 0.4, where full speed takes over without a
    // jump.
    amount = dt * m_fProgress * 2.5f;
  }
  // Both ramps reach zero at their ends. Without a tenth of normal speed as a minimum the block
  // would never leave progress 0 and would only creep towards 1.
  amount = std::max(amount, dt * 0.1f);
  m_fLastAmount = amount;
  AdvanceBlockAnimation(amount);
  // Heroes advance by the full frame time, while the block and its animation use the eased amount.
  for (CKPusherEntry* e = m_pPushers; e; e = e->m_pNext) e->m_pHero->AdvanceObjectAnimation(dt);
  AdvanceStep(amount);
  if (m_fProgress >= 1.0f) {
    SetFlag(kAnimEnded, false);
    // The finished cell is recorded before pushers are updated and the next state is chosen, so
    // that both work from where the block now stands.
    m_i8StepEndX = m_i8OffsetX;
    m_i8StepEndZ = m_i8OffsetZ;
    EndStep();
    UpdatePushers(frame);
    // Falling is asked first, so a block over a hole doesn't start another step.
    std::uint8_t next = DecideFall();
    if (next == kNone) next = DecidePush();
    if (next == kMove) {
      // The excess is saved because BeginStep resets progress. A step ending at 1.05 starts the
      // next at 0.05, and kContinuing skips the easing in, so a chain of steps runs evenly.
      const float carried = m_fProgress - 1.0f;
      BeginStep();
      m_fProgress = carried;
      SetFlag(kContinuing, true);
      return kMove;
    }
    if (next == kNone) {
      // Snapping to the grid position removes the excess past 1.
      PlaceAtGrid(GetGridPosition());
      if (m_pBlockCollision) m_pBlockCollision->SetActive(true);
      FollowerAtVisible();
      SetFlag(kContinuing, false);
      return kIdle;
    }
    return next;
  }
  // While moving: the pushers keep to the ground, the collisions follow their nodes.
  if (m_pStepCollision) m_pStepCollision->SetActive(false);
  for (CKPusherEntry* e = m_pPushers; e; e = e->m_pNext) {
    CKVector3 at{};
    if (CSGHotSpot* spot = HotSpot(m_u8HeldSide, e->m_u8Place); spot && spot->GetWorldPosition(&at))
      ObstGround(e->m_pHero, at);
  }
  if (m_pStepCollision && !HasOption(kOptCrushing)) m_pStepCollision->SetActive(true);
  if (m_pBlockCollision) {
    m_pBlockCollision->SetActive(true);
    m_pBlockCollision->FollowNode();
  }
  if (m_pStepCollision) m_pStepCollision->FollowNode();
  FollowerAtVisible();
  SetFlag(kAnimEnded, m_pPushers && m_pPushers->m_pHero->AnimationEndsWithin(amount));
  return kMove;
}

// ---- effects --------------------------------------------------------------------------------------------------------

void CKHkPushObstacle::FacePoints(std::uint8_t side, float h, CKVector3 out[3]) const {
  // Gives two ends of the face and one random point between them, in the block's own axes and with
  // the side numbers SettleSide uses. With b = 4 and a draw of 0.25 the middle z is 2 - 1 = 1.
  float a = 0.0f, b = 0.0f;
  LocalSizes(&a, &b);
  const float r = ObstRandom01();
  switch (side) {
    case 0:
    case 2: {
      const float x = side == 0 ? a / 2.0f : -a / 2.0f;
      out[0] = {x, h, -b / 2.0f};
      out[1] = {x, h, b / 2.0f - r * b};
      out[2] = {x, h, b / 2.0f};
      break;
    }
    default: {
      const float z = side == 1 ? b / 2.0f : -b / 2.0f;
      out[0] = {-a / 2.0f, h, z};
      out[1] = {a / 2.0f - r * a, h, z};
      out[2] = {a / 2.0f, h, z};
      break;
    }
  }
}

void CKHkPushObstacle::StartStepEffects() {
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundStep) : nullptr) {
    sound->SetLoop(true);
    if (!sound->IsPlaying()) {
      sound->Play(0.0f);
    } else {
      // In a chain of steps the loop is already playing, so only its pitch changes, within 1 - s
      // and 1 + s. A spread of 0.1 and a draw of 0.25 give 1.05.
      const float s = sound->m_fPitchSpread;
      sound->SetPitch(1.0f + s - 2.0f * s * ObstRandom01());
    }
  }
  if (HasOption(kOptNoDust) || m_pDust == nullptr) return;
  m_pDust->SetIdentity();
  if (m_pVisible && m_pVisible->IsKindOf(CSGBranch::kTypeId) && m_pDust->GetParent() != m_pVisible) {
    // The dust node is taken from its old parent before it joins the visible node, so it never has
    // two.
    if (CSGBranch* old = m_pDust->GetParent()) old->RemoveChild(m_pDust);
    static_cast<CSGBranch*>(m_pVisible)->AddChild(m_pDust);
  }
  FacePoints(m_u8HeldSide < 4 ? m_u8HeldSide : m_u8LastSide, m_fEmitterHeight / 2.0f, m_avDustPoints);
  // The member array keeps the local points. The emitter gets world copies, or the local values if
  // there is no matrix.
  CKVector3 world[3] = {m_avDustPoints[0], m_avDustPoints[1], m_avDustPoints[2]};
  if (const CKMatrix* frame = m_pVisible ? m_pVisible->GetWorldMatrix() : nullptr)
    frame->TransformPoints(world, m_avDustPoints, 3);
  ObstEmit(m_pDust, world, 3, true);
}

void CKHkPushObstacle::StartBlockedEffects() {
  if (HasOption(kOptNoBlockedFx)) return;
  if (m_pBlockedFx) {
    m_pBlockedFx->SetIdentity();
    FacePoints(m_u8HeldSide < 4 ? m_u8HeldSide : 0, m_fEmitterHeight / 2.0f, m_avBlockedPoints);
    CKVector3 world[3] = {m_avBlockedPoints[0], m_avBlockedPoints[1], m_avBlockedPoints[2]};
    if (const CKMatrix* frame = m_pVisible ? m_pVisible->GetWorldMatrix() : nullptr)
      frame->TransformPoints(world, m_avBlockedPoints, 3);
    ObstEmit(m_pBlockedFx, world, 3, true);
  }
  // Only pushers marked as blocked get hand particles. Their points are added before the emitter
  // is switched on.
  for (CKPusherEntry* e = m_pPushers; e; e = e->m_pNext)
    if (e->m_u8Blocked) e->m_u8HandParticles = 1;
  UpdateHandParticles();
  ObstEmit(m_pHandFx, nullptr, 0, true);
  PlaySound(kSoundBlocked, true);
}

void CKHkPushObstacle::UpdateHandParticles() {
  m_HandPoints.clear();
  CKGrpHero* team = Team();
  // Each pusher adds two points, so the size test stops the list at 64, that is 32 pushers.
  for (const CKPusherEntry* e = m_pPushers; e && m_HandPoints.size() + 2 <= 64; e = e->m_pNext) {
    if (!e->m_u8Blocked || !e->m_u8HandParticles) continue;
    for (std::uint8_t kind : {std::uint8_t{2}, std::uint8_t{3}}) {
      CKVector3 p{};
      const std::uint8_t index = team ? team->GetHotSpotIndex(e->m_pHero->GetTeamIndex(), kind) : 0xFF;
      CSGHotSpot* spot = e->m_pHero->GetHotSpot(index);
      if (spot) spot->GetWorldPosition(&p);
      m_HandPoints.push_back(p);
    }
  }
  if (CParticlesNodeFx* hands = ObstParticles(m_pHandFx))
    for (const CKVector3& p : m_HandPoints) hands->AddEmitPoint(&p);
}

// Clears the hand flags as well, so a later UpdateHandParticles adds nothing until
// StartBlockedEffects sets them again.
void CKHkPushObstacle::StopBlockedEffects() {
  ObstEmit(m_pBlockedFx, nullptr, 0, false);
  ObstEmit(m_pHandFx, nullptr, 0, false);
  StopSound(kSoundBlocked);
  for (CKPusherEntry* e = m_pPushers; e; e = e->m_pNext) e->m_u8HandParticles = 0;
  m_HandPoints.clear();
}

// ---- caught heroes --------------------------------------------------------------------------------------------------

bool CKHkPushObstacle::OnContactWhilePushing(CKHkHero* hero) {
  // True means the hero is caught: it stands in the row the block is moving into and the cell
  // behind it is no way out. A hero outside that row gives false.
  CKVector3 dir{}, lat{};
  float along = 0.0f, across = 0.0f;
  const CKVector3* p = hero ? hero->GetPosition() : nullptr;
  if (p == nullptr || !GetPushAxes(&dir, &lat, &along, &across)) return false;
  const CKVector3 snapped{ObstSnap(p->x), p->y, ObstSnap(p->z)};
  // The offsets already name the target cell during a step, so the row is measured from the cell
  // the step started in.
  const CKVector3 start = GridPositionOf(m_i8StepEndX, m_i8StepEndZ);
  const float half = across / 2.0f - 0.5f;
  for (float k = -half; k <= half + 1e-4f; k += kCell) {
    const float ahead = along / 2.0f + 0.5f;
    // The hero's own height is used, so the comparison below depends on x and z alone.
    const CKVector3 cell{start.x + dir.x * ahead + lat.x * k, snapped.y, start.z + dir.z * ahead + lat.z * k};
    if (!ObstSame(snapped, cell)) continue;
    const CKVector3 further{cell.x + dir.x * kCell, start.y, cell.z + dir.z * kCell};
    bool located = false;
    const bool walkable = ObstWalkable(further, *hero->GetPathMover(), &located);
    // Beyond the hero, a missing node is as much a dead end as a cell its mover can't walk on.
    return !located || !walkable;
  }
  return false;
}

bool CKHkPushObstacle::IsHeroUnderFall(const CKHkHero* hero) const {
  const CKVector3* p = hero ? hero->GetPosition() : nullptr;
  if (p == nullptr) return false;
  CKVector3 lo{}, hi{};
  GetHoleBox(&lo, &hi);
  // The hero counts by the centre of its cell, not its exact position, and its height is ignored.
  // The comparisons are strict, so a centre on the edge of the box is outside.
  const float x = ObstSnap(p->x), z = ObstSnap(p->z);
  return x > lo.x && x < hi.x && z > lo.z && z < hi.z;
}

void CKHkPushObstacle::CatchHero() {
  if (IKCommonGameManager* manager = ObstManager()) manager->StartHeroSequence(0, 0);
}
