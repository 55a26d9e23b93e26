// The push stack's joint lift: a block the team raises one or two levels. The holder calls for
// help, the followers walk to the support spots beside it, and the block rises while the player
// presses the action control repeatedly (TeamGather, TeamPush).
#include <cmath>

#include "audio/sekens.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "fx/input_icon.h"
#include "game/common/game_utils.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/push_stack.h"
#include "input_logic/input_block.h"
#include "physics/collision/collision_object.h"
#include "physics/navigation/path_graph.h"
#include "render/anim_node.h"
#include "render/hot_spot.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace {

// The mover of the lift's target-cell test: a default mover with bits 1 and 11.
constexpr std::uint32_t kLiftCellMover = (1u << 1) | CKPFMover::kObstaclesBlock;
// Game action 3 is the action control the presses are read from.
constexpr std::uint32_t kLiftPressAction = 3;

// Null when the yellow pages are absent or hold another kind of manager; callers test it before
// use.
CKZqGameManager* LiftManager() {
  CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return object && object->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(object) : nullptr;
}

CSGMovable* LiftMovable(CKObject* node) {
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

// The hero team's followers, bounded by the team's count.
template <class F>
void ForEachLiftFollower(CKGrpHero* team, bool lastFirst, F&& visit) {
  CKHkHero** followers = team ? team->GetFollowers() : nullptr;
  const std::uint32_t count = followers ? team->GetFollowerCount() : 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    // With three followers and lastFirst set, the visit order is 2, 1, 0.
    CKHkHero* hero = followers[lastFirst ? count - 1 - k : k];
    if (hero) visit(hero);
  }
}

// Whether the hero takes hint sequences: a hero that is switched off does not.
bool LiftHeroAcceptsHints(const CKHkHero* hero) { return hero && !hero->IsDisabled(); }

// Ignores height, so a hero on another level is compared by ground distance alone.
float LiftHorizontalDistance(const CKVector3& a, const CKVector3& b) {
  return game::HorizontalLength(game::Sub(a, b));
}

}  // namespace

// ---- move kind, side relation, spots and animations ------------------------------------------------------------

std::uint32_t CKHkPushStack::ChooseMoveKind(const CKVector3& target, float d, CKHkPushStack* onTarget) {
  // Sorts the move by d, the target ground's height above the block, in block heights h. Below the
  // tolerance, drops included, it is level; up to 0.85 h a step up; 0.85 to 1.15 h one level; 1.85
  // to 2.15 h two levels. With h = 1, d = 1.5 fits no band and stays blocked. Each band also needs
  // a free path at 1.5 h; the level and one-level bands fall back to 2.5 h when kOptTwoLevels is
  // set, and the two-level band needs 2.5 h from the start.
  const float h = m_fHeight, tolerance = HeightTolerance();
  const CKVector3 rigAt = GetRigPosition();
  const bool twoLevels = (m_u32Flags & kOptTwoLevels) != 0;
  auto freeAt = [&](float k) { return IsPathFree(rigAt, target, k * h); };
  std::uint32_t kind = kBlockedMove;
  if (d < tolerance) {
    if (freeAt(1.5f)) {
      kind = kLevel;
    } else if (twoLevels && freeAt(2.5f)) {
      kind = kLevelHigh;
    }
  } else if (d < 0.85f * h) {
    if (freeAt(1.5f)) kind = kStepUp;
  } else if (d <= 1.15f * h) {
    if (freeAt(1.5f)) {
      kind = kLiftOne;
    } else if (twoLevels && freeAt(2.5f)) {
      kind = kLiftHigh;
    }
  } else if (d > 1.85f * h && d < 2.15f * h) {
    if (twoLevels && freeAt(2.5f)) kind = kLiftHigh;
  }
  // This only sets the bit. Clearing it is left to PrepareTeamLift and FindLiftDirection.
  if (kind == kLevelHigh || kind == kLiftHigh) m_u32PushFlags |= kHighClearance;
  // A block that carries another one cannot be lifted.
  if (m_pCarried) return kBlockedMove;
  if (onTarget) {
    const std::uint8_t s = onTarget->m_u8State;
    if (s == kMove || s == kTeamGather || s == kTeamPush || (s >= kFall && s < kStateCount)) {
      // The block on the target is busy and may settle, so the flag makes StateTeamGather prepare
      // the lift again instead of keeping this refusal.
      m_u32PushFlags |= kReevaluate;
      return kBlockedMove;
    }
  } else if (m_pTargetPressureStone == nullptr && IsCellBlockedFor(target, kLiftCellMover)) {
    // The cell test is passed over when a pressure stone was found on the target, so ScanObstacles
    // must have filled that pointer beforehand.
    return kBlockedMove;
  }
  return kind;
}

// Returns 1 when the holder's relative direction lies mostly along z, otherwise 3 for x at or
// above zero and 2 below. It also changes state: for negative z both the relative and the push
// direction are reversed, so (0.1, 0, -0.9) becomes (-0.1, 0, 0.9) with result 1. An exact tie
// goes to x.
std::uint32_t CKHkPushStack::ChooseSideRelation() {
  if (std::fabs(m_vHolderRelDir.z) > std::fabs(m_vHolderRelDir.x)) {
    if (m_vHolderRelDir.z < 0.0f) {
      m_vHolderRelDir = game::Scale(m_vHolderRelDir, -1.0f);
      m_vPushDir = game::Scale(m_vPushDir, -1.0f);
    }
    return 1;
  }
  return m_vHolderRelDir.x >= 0.0f ? 3u : 2u;
}

// Needs both group and holder, since the holder's team index picks the table row.
CSGHotSpot* CKHkPushStack::GetSupportSpot(std::uint32_t spot) const {
  if (m_pGroup == nullptr || m_pHolder == nullptr) return nullptr;
  const std::uint32_t relation = GetSideRelation();
  std::uint32_t table = spot == 0 ? 0u : 1u;
  // The third table replaces spot 0 in relation 2 and spot 1 in relation 3. The other cases keep
  // table 0 for spot 0 and table 1 for spot 1.
  if ((relation == 2 && spot == 0) || (relation == 3 && spot == 1)) table = 2;
  return m_pGroup->GetSupportHotSpot(table, m_pHolder->GetTeamIndex());
}

bool CKHkPushStack::GetSupportSpotMatrix(std::uint32_t spot, CKMatrix* out) const {
  CSGHotSpot* hotSpot = GetSupportSpot(spot);
  return hotSpot != nullptr && hotSpot->GetWorldMatrix(out);
}

// Each side relation has a pair of animations, normal and high: relation 3 with kLiftHigh gives 15
// + 1 = 16.
std::uint32_t CKHkPushStack::GetLiftRigAnimation() const {
  const std::uint32_t relation = GetSideRelation();
  const std::uint32_t base = relation == 2 ? 13u : relation == 3 ? 15u : 11u;
  const std::uint32_t kind = GetMoveKind();
  return base + ((kind == kLiftHigh || kind == kLevelHigh) ? 1u : 0u);
}

// Role 0 is the holder, role 1 the hero at spot 1, and other values mean spot 0. In relation 2
// with a high kind, role 1 gets 25 while the holder gets 27.
std::uint32_t CKHkPushStack::GetLiftHeroAnimation(std::uint32_t role) const {
  // By side relation 1, 2, 3: the holder; at spot 1 and at spot 0 (first, then the high kinds').
  static const std::uint32_t kHolder[3] = {24, 27, 26};
  static const std::uint32_t kSpot1[3][2] = {{26, 28}, {24, 25}, {27, 29}};
  static const std::uint32_t kSpot0[3][2] = {{27, 29}, {26, 28}, {24, 25}};
  std::uint32_t relation = GetSideRelation();
  // Relations 1 to 3 become rows 0 to 2; an unset relation uses the row of relation 1.
  relation = relation >= 1 && relation <= 3 ? relation - 1 : 0;
  const std::uint32_t kind = GetMoveKind();
  const std::uint32_t high = (kind == kLiftHigh || kind == kLevelHigh) ? 1u : 0u;
  if (role == 0) return kHolder[relation];
  return role == 1 ? kSpot1[relation][high] : kSpot0[relation][high];
}

// ---- preparing the lift ----------------------------------------------------------------------------------------

void CKHkPushStack::PrepareTeamLift(CKClock* frame, bool first) {
  (void)frame;
  // 2.
  if ((m_u32PushFlags & kGrabPointsValid) || !(m_u32PushFlags & kReevaluate)) {
    // Skipped when a re-evaluation is asked for outside the gather delay; the side relation then
    // stays and only the target is examined again.
    ComputeRelativeDirection();
    const std::uint32_t relation = ChooseSideRelation();
    // Lets UpdateTeamDirection call this every frame at little cost. On entry to TeamGather the
    // stored relation has just been cleared to 0, which matches none of the results 1 to 3, so the
    // first preparation goes on.
    if (relation == GetSideRelation() && !(m_u32PushFlags & kReevaluate)) return;
    // 3.
    const std::uint32_t kind = GetMoveKind();
    // The two excluded kinds store the block's own position without marking it, so there is no
    // mark to take back.
    if (kind != kStepUp && kind != kBlockedMove && !game::IsZero(m_vReservedCell)) {
      MarkCell(m_vReservedCell, false);
      m_vReservedCell = CKVector3{0.0f, 0.0f, 0.0f};
    }
    m_u32PushFlags &= ~(kReevaluate | kSideRelationMask | kHighClearance);
    ClearRestingLinks();
    m_u32PushFlags |= (relation & 3u) << kSideRelationShift;
  }
  // 4.
  const CKVector3 rigAt = GetRigPosition();
  CKVector3 target = game::Add(rigAt, game::Scale(m_vPushDir, kCellSize));
  m_pPressureStone = m_pTargetPressureStone = nullptr;
  if (m_pCarried == nullptr) {
    CKObject* stone = nullptr;
    ScanObstacles(target, &stone);
    m_pTargetPressureStone = stone;
  }
  // Moves target.y onto the ground found and leaves the contact in m_GroundContact, which the
  // lines below read.
  ProbeGround(&target, kDefaultProbeHeight, 0.2f, false);
  CKObject* ground = m_GroundContact.IsFound() ? m_GroundContact.m_pGround : nullptr;
  const bool deadly = ground && ground->IsKindOf(CKCollisionObject::kTypeId) &&
                      (static_cast<CKCollisionObject*>(ground)->m_u16Flags2 & kGroundDeadly) != 0;
  // A block on deadly ground is not taken as support.
  CKHkPushStack* onTarget = deadly ? nullptr : FindByCollision(ground);
  const float d = target.y - GetWorldPosition().y;
  // Comes after the obstacle scan because the choice reads m_pTargetPressureStone.
  const std::uint32_t kind = ChooseMoveKind(target, d, onTarget);
  // Stored before the supporters are collected, since CollectSupporters reads the kind to know how
  // many heroes are needed.
  SetMoveKind(kind);
  // 5.
  if (kind == kStepUp || kind == kBlockedMove) {
    m_vReservedCell = GetWorldPosition();
  } else {
    m_pPressureStone = m_pTargetPressureStone;
    // A free cell is reserved by a mark. If another block is there, the two blocks are linked
    // instead and no cell is marked.
    if (onTarget == nullptr) {
      MarkCell(target, true);
      m_vReservedCell = target;
    }
    if (m_pCarried) m_pCarried->AttachToSectorRoot();
    ClearRestingLinks();
    // The link is kept on both sides, and a block never becomes its own support.
    if (onTarget && onTarget != this) {
      m_pRestingOn = onTarget;
      onTarget->m_pRestingOnMe = this;
    }
  }
  // 6.
  CKMatrix spot;
  // A spot counts as reachable when its hot spot exists and the cell under it is free.
  const bool spot1 = GetSupportSpotMatrix(1, &spot) && IsCellFree(CKVector3{spot.pos.x, spot.pos.y, spot.pos.z});
  const bool spot0 = GetSupportSpotMatrix(0, &spot) && IsCellFree(CKVector3{spot.pos.x, spot.pos.y, spot.pos.z});
  m_u32PushFlags = spot1 ? (m_u32PushFlags | kSpot1Reachable) : (m_u32PushFlags & ~kSpot1Reachable);
  m_u32PushFlags = spot0 ? (m_u32PushFlags | kSpot0Reachable) : (m_u32PushFlags & ~kSpot0Reachable);
  // Supporters from an earlier direction are let go first; otherwise their spots would not count
  // as open in CollectSupporters.
  ReleaseHero(&m_pSupporterA);
  ReleaseHero(&m_pSupporterB);
  const std::uint32_t n = CollectSupporters();
  const bool high = kind == kLiftHigh || kind == kLevelHigh;
  if (n < 2 && !high && kind != kBlockedMove) {
    // Tells AssignSupporters that one helper is enough and no second one is coming.
    m_u32PushFlags |= kFewSupporters;
  } else {
    m_u32PushFlags &= ~kFewSupporters;
  }
  // 7.
  PlayHeroAnimation(m_pHolder, kHeroAnimLiftCall);
  if (first) m_aEvents[7].Fire(this);
  // An unreachable spot is marked as assigned, which keeps AssignSupporters from sending a hero
  // there.
  m_u32PushFlags = spot1 ? (m_u32PushFlags & ~kSpot1Assigned) : (m_u32PushFlags | kSpot1Assigned);
  m_u32PushFlags = spot0 ? (m_u32PushFlags & ~kSpot0Assigned) : (m_u32PushFlags | kSpot0Assigned);
  if (first && high) {
    ForEachLiftFollower(GetTeam(), false, [&](CKHkHero* hero) {
      if (hero->GetAttachedObject() != nullptr) m_aEvents[3].Fire(this);
    });
  }
}

void CKHkPushStack::UpdateTeamDirection(CKClock* frame) {
  if (!HasPushControl()) return;
  m_vPushDir = DominantAxis(m_vControlDir);
  // Returns early while the new direction gives the same side relation.
  PrepareTeamLift(frame, false);
}

// Not a plain query: without push control it also releases both supporters.
bool CKHkPushStack::IsControlOnPushAxis() {
  if (!HasPushControl()) {
    ReleaseHero(&m_pSupporterA);
    ReleaseHero(&m_pSupporterB);
    return false;
  }
  return !game::Vec3NotEqual(DominantAxis(m_vControlDir), m_vPushDir);
}

// The launcher index is the hero's team index plus the offset, so team index 2 with offset 4
// launches sequence 6. A busy sequence is not started again, which makes repeated calls harmless.
void CKHkPushStack::LaunchHint(CKHkHero* hero, std::uint32_t offset) {
  if (hero == nullptr || m_pHintLauncher == nullptr || !m_pHintLauncher->IsKindOf(CKSekensLauncherCpnt::kTypeId)) return;
  auto* launcher = static_cast<CKSekensLauncherCpnt*>(m_pHintLauncher);
  const std::uint32_t index = hero->GetTeamIndex() + offset;
  if (!launcher->IsBusy(index) && LiftHeroAcceptsHints(hero)) launcher->Launch(index);
}

// Visits the followers from the last to the first, attaches up to two as spares for the open spots
// and returns how many could help. The spares get their places later, in AssignSupporters.
std::uint32_t CKHkPushStack::CollectSupporters() {
  std::uint32_t count = 0;
  CKHkHero* listed[8] = {};
  std::uint32_t listedCount = 0;
  ForEachLiftFollower(GetTeam(), true, [&](CKHkHero* hero) {
    if (!hero->CanAttachTo(this, 1)) return;
    if (listedCount < 8) listed[listedCount++] = hero;
    // Counts reachable spots without a supporter. If only spot 1 is reachable, one spare is taken
    // and the remaining followers are merely counted.
    std::uint32_t open = 0;
    if ((m_u32PushFlags & kSpot1Reachable) && m_pSupporterB == nullptr) ++open;
    if ((m_u32PushFlags & kSpot0Reachable) && m_pSupporterA == nullptr) ++open;
    const std::uint32_t taken = (m_pSpareSupporterA ? 1u : 0u) + (m_pSpareSupporterB ? 1u : 0u);
    CKHkHero** slot = m_pSpareSupporterA == nullptr ? &m_pSpareSupporterA : m_pSpareSupporterB == nullptr ? &m_pSpareSupporterB : nullptr;
    if (taken < open && slot) {
      *slot = hero;
      AttachHero(slot, false);
      // Tested again because AttachHero works on the slot itself and may leave it empty; the hero
      // is then counted only if not disabled.
      if (*slot) {
        ++count;
        return;
      }
    }
    if (!hero->IsDisabled()) ++count;
  });
  const std::uint32_t kind = GetMoveKind();
  const std::uint32_t needed = (kind == kLiftHigh || kind == kLevelHigh) ? 2u : 1u;
  // With too few helpers, the followers who were not attached get a hint. The list holds eight of
  // them, but the count itself has no such cap.
  if (count < needed) {
    for (std::uint32_t i = 0; i < listedCount; ++i)
      if (listed[i] != m_pSpareSupporterA && listed[i] != m_pSpareSupporterB) LaunchHint(listed[i], 4);
  }
  return count;
}

void CKHkPushStack::AssignSupporters(CKClock* frame, bool move) {
  CKMatrix spots[2];
  const bool has0 = GetSupportSpotMatrix(0, &spots[0]), has1 = GetSupportSpotMatrix(1, &spots[1]);
  auto spotAt = [&](std::uint32_t s) { return CKVector3{spots[s].pos.x, spots[s].pos.y, spots[s].pos.z}; };
  auto spotFacing = [&](std::uint32_t s) { return CKVector3{spots[s].at.x, spots[s].at.y, spots[s].at.z}; };
  auto heroAt = [](CKHkHero* hero) { return hero->GetPosition() ? *hero->GetPosition() : CKVector3{0.0f, 0.0f, 0.0f}; };
  // Records the hero as supporter and closes the spot even when the spot has no matrix; the walk
  // starts only when it has one.
  auto sendTo = [&](CKHkHero* hero, std::uint32_t s) {
    if (s == 0) {
      m_pSupporterA = hero;
      m_u32PushFlags |= kSpot0Assigned;
    } else {
      m_pSupporterB = hero;
      m_u32PushFlags |= kSpot1Assigned;
    }
    if ((s == 0 ? has0 : has1)) hero->StartObjectMove(spotAt(s), spotFacing(s), 0.0f, false, true);
  };
  // Read once up front, because sendTo changes these flags.
  const bool assigned0 = (m_u32PushFlags & kSpot0Assigned) != 0, assigned1 = (m_u32PushFlags & kSpot1Assigned) != 0;
  CKHkHero* a = m_pSpareSupporterA;
  CKHkHero* b = m_pSpareSupporterB;
  if (a || b) {
    if (assigned0 != assigned1) {
      // One spot left: the spare hero nearer to it goes, the other is let go.
      const std::uint32_t s = assigned0 ? 1u : 0u;
      CKHkHero* chosen = a ? a : b;
      // On equal distances the first spare stays chosen.
      if (a && b && LiftHorizontalDistance(heroAt(b), spotAt(s)) < LiftHorizontalDistance(heroAt(a), spotAt(s)))
        chosen = b;
      CKHkHero** other = chosen == a ? &m_pSpareSupporterB : &m_pSpareSupporterA;
      if (*other) ReleaseHero(other);
      // The slot is emptied without a release, as the chosen hero stays attached and moves on to a
      // supporter slot.
      if (chosen == a) m_pSpareSupporterA = nullptr; else m_pSpareSupporterB = nullptr;
      if ((s == 0 ? m_pSupporterA : m_pSupporterB) == nullptr) sendTo(chosen, s);
    } else if (!assigned0 && !assigned1) {
      m_pSpareSupporterA = m_pSpareSupporterB = nullptr;
      if (a && b) {
        // Compares the total walking distance of both pairings. If straight is 3 + 3 and crossed
        // is 1 + 2, the heroes swap spots; a tie keeps them straight.
        const float straight = LiftHorizontalDistance(heroAt(a), spotAt(0)) + LiftHorizontalDistance(heroAt(b), spotAt(1));
        const float crossed = LiftHorizontalDistance(heroAt(a), spotAt(1)) + LiftHorizontalDistance(heroAt(b), spotAt(0));
        if (crossed < straight) {
          sendTo(b, 0);
          sendTo(a, 1);
        } else {
          sendTo(a, 0);
          sendTo(b, 1);
        }
      } else {
        CKHkHero* hero = a ? a : b;
        // A single helper takes the nearer spot, and spot 1 on a tie.
        const bool toSpot1 = LiftHorizontalDistance(heroAt(hero), spotAt(1)) <= LiftHorizontalDistance(heroAt(hero), spotAt(0));
        sendTo(hero, toSpot1 ? 1u : 0u);
        // The only expected helper went to spot 0, so spot 1 is closed as well.
        if (!toSpot1 && (m_u32PushFlags & kFewSupporters)) m_u32PushFlags |= kSpot1Assigned;
      }
    }
  }
  // StateTeamGather passes true only on entry. In later frames UpdateSupporter advances the walk,
  // and moving here too would step the heroes twice.
  if (!move || frame == nullptr) return;
  for (CKHkHero* hero : {m_pSupporterA, m_pSupporterB}) {
    if (hero == nullptr) continue;
    bool stuck = false;
    const bool arrived = hero->UpdateObjectMove(frame, &stuck);
    LaunchHint(hero, arrived ? 4u : 2u);
  }
}

// Returns true once the block drives the hero's animation, so a hero counts as placed on a later
// call than the one on which it arrives.
bool CKHkPushStack::UpdateSupporter(CKClock* frame, std::uint32_t spot) {
  CKHkHero* hero = spot == 0 ? m_pSupporterA : m_pSupporterB;
  if (hero == nullptr) return false;
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  if (hero->IsObjectDrivingAnimation()) {
    AdvanceHero(hero, dt);
    return true;
  }
  bool stuck = false;
  const bool arrived = frame ? hero->UpdateObjectMove(frame, &stuck) : false;
  // An arrived hero waits here until the gather delay has run out.
  if (arrived && !(m_fReturnTimer > 0.0f)) {
    PlaceHeroAtHotSpot(hero, GetSupportSpot(spot));
    PlayHeroAnimation(hero, kHeroAnimLiftCall);
  }
  return false;
}

// ---- the lift direction, the guide and the icons ---------------------------------------------------------------

CKVector3 CKHkPushStack::FindLiftDirection(CKClock* frame) {
  (void)frame;
  // A zero result means that no direction was found. That is also the answer while a partner is
  // present, so callers must release the partner first.
  CKVector3 direction{0.0f, 0.0f, 0.0f};
  std::uint32_t available = 0;
  ForEachLiftFollower(GetTeam(), false, [&](CKHkHero* hero) { available += hero->IsDisabled() ? 0u : 1u; });
  if (!(m_u32Flags & kOptJointLift) || available == 0 || m_pPartner != nullptr) return direction;
  const std::uint32_t size = m_pGroup ? m_pGroup->GetBlockSize() : 1u;
  const CKVector3 rigAt = GetRigPosition(), side = GetSideDirection(m_u32HolderSide);
  bool usable = false;
  // Walks the grab points from the last to the first: for block size 1, points 3, 2, 1, 0. A later
  // match replaces an earlier one.
  for (std::uint32_t j = 4u * size; j-- > 0;) {
    if (j == m_u8HolderGrabPoint || j >= m_GrabPoints.size()) continue;
    float height = 0.0f;
    if (!IsLiftPointUsable(j, &height)) continue;
    usable = true;
    // Two-level points are accepted only with exactly two available followers, and the holder must
    // be a leader in either case.
    if ((height < 1.85f * m_fHeight || available == 2) && m_pHolder && m_pHolder->IsLeader()) {
      m_u32PushFlags = height >= 1.85f * m_fHeight ? (m_u32PushFlags | kHighClearance) : (m_u32PushFlags & ~kHighClearance);
      if (CKZqGameManager* manager = LiftManager()) manager->ClaimHero(this, 1, m_pHolder->GetLeaderPlayerSlot());
      const CKVector3 point = m_GrabPoints[j].m_vPoint;
      ShowGuide(&point);
      direction = game::HorizontalDirection(game::Sub(point, rigAt));
      // A point on the holder's own side is preferred and ends the search.
      if (!game::Vec3NotEqual(DominantAxis(direction), side)) break;
    }
  }
  // Follows usable, not the direction, so the icon can show even when the result is zero.
  if (usable) {
    ShowLiftIcon();
  } else {
    HideLiftIcon();
  }
  return direction;
}

bool CKHkPushStack::IsLiftPointUsable(std::uint32_t point, float* height) {
  if (point >= m_GrabPoints.size()) return false;
  CKVector3 at = m_GrabPoints[point].m_vPoint;
  if (ScanObstacles(at, nullptr) == 0) return false;
  // Moves the point onto the ground, so dy below is the height the block would have to climb.
  ProbeGround(&at, kDefaultProbeHeight, 0.2f, false);
  CKObject* ground = m_GroundContact.IsFound() ? m_GroundContact.m_pGround : nullptr;
  const float h = m_fHeight;
  const float dy = at.y - GetWorldPosition().y;
  // Written before the height tests, so the caller may see a height even when the result is false.
  if (height) *height = dy;
  const CKVector3 rigAt = GetRigPosition();
  // While gathering, a level point is enough by itself; the helper count and the block test below
  // do not apply.
  if (m_u8State == kTeamGather && dy < HeightTolerance() && IsPathFree(rigAt, at, 1.5f * h)) return true;
  const bool oneLevel = dy > 0.85f * h && dy < 1.15f * h && IsPathFree(rigAt, at, 1.5f * h);
  const bool twoLevels = dy > 1.85f * h && dy < 2.15f * h && IsPathFree(rigAt, at, 2.5f * h);
  if (!oneLevel && !twoLevels) return false;
  const std::uint32_t size = m_pGroup ? m_pGroup->GetBlockSize() : 1u;
  // Counts places left for helpers, without the target point and the holder's own. With block size
  // 1 two points remain: one level needs one of them free, two levels need both.
  std::uint32_t free = 0;
  for (std::uint32_t k = 0; k < 4u * size && k < m_GrabPoints.size(); ++k) {
    if (k == point || k == m_u8HolderGrabPoint) continue;
    if (IsCellFree(m_GrabPoints[k].m_vPoint)) ++free;
  }
  if (free < (dy < 1.15f * h ? 1u : 2u)) return false;
  if (CKHkPushStack* block = FindByCollision(ground)) {
    // A block under the point must be at rest; it is then remembered in m_pNeighbourUnderSpot.
    if (!IsQuietState(block->m_u8State)) return false;
    m_pNeighbourUnderSpot = block;
    return true;
  }
  return !IsCellBlockedFor(at, kLiftCellMover);
}

// With no point given, the target is the cell ahead in the push direction, at ground height. The
// request must be renewed each frame, because the group clears it after every Update.
void CKHkPushStack::ShowGuide(const CKVector3* point) {
  if (m_pGroup == nullptr) return;
  CKVector3 to;
  if (point) {
    to = *point;
  } else {
    const CKVector3 rigAt = GetRigPosition();
    to = game::Add(rigAt, game::Scale(m_vPushDir, kCellSize));
    ProbeGround(&to, kDefaultProbeHeight, 0.2f, false);
    // No guide for ground more than 2.15 block heights above or below the rig.
    if (!(std::fabs(to.y - rigAt.y) <= 2.15f * m_fHeight)) return;
  }
  CKVector3 from = GetWorldPosition();
  from.y += m_fSpotHeight;
  m_pGroup->RequestMarker(this, from, to);
}

// Meant for repeated calls: the icon is taken once, then its input block, player and place are
// brought up to date each time.
void CKHkPushStack::ShowLiftIcon() {
  if (m_pMashIcon == nullptr && m_pGroup) m_pMashIcon = m_pGroup->TakeLiftIcon(this);
  if (m_pMashIcon == nullptr || !m_pMashIcon->IsKindOf(CKInputIconNodeFx::kTypeId)) return;
  auto* icon = static_cast<CKInputIconNodeFx*>(m_pMashIcon);
  const std::uint8_t slot = m_pHolder ? m_pHolder->GetLeaderPlayerSlot() : 0;
  // Slot 1 uses the second input block; other slots, and a missing holder, use the first.
  CKBlock* block = m_apMashInput[slot == 1 ? 1 : 0];
  icon->m_pBoundBlock = block && block->IsKindOf(CKInputBlock::kTypeId) ? static_cast<CKInputBlock*>(block) : nullptr;
  icon->m_i32ControlIndex = -1;
  if (m_pHolder && m_pHolder->IsLeader()) icon->m_i32PlayerOverride = slot;
  CSGMovable* node = LiftMovable(m_pNode);
  if (node && node->GetWorldMatrix()) icon->PlaceAtMatrix(*node->GetWorldMatrix());
}

void CKHkPushStack::HideGrabIcon() {
  if (m_pGrabIcon) m_pGrabIcon->StopAndRelease(this);
  m_pGrabIcon = nullptr;
}

// The pointer is cleared so that a second call does nothing and the next ShowLiftIcon takes a new
// icon.
void CKHkPushStack::HideLiftIcon() {
  if (m_pMashIcon) m_pMashIcon->StopAndRelease(this);
  m_pMashIcon = nullptr;
}

// Picks the hero to whom GetLiftHeroAnimation gives animation 24 in a normal lift: the holder in
// relation 1, spot 1 in relation 2, spot 0 in relation 3. The result can be null.
CKHkHero* CKHkPushStack::GetPushingHero() const {
  switch (GetSideRelation()) {
    case 3: return m_pSupporterA;
    case 2: return m_pSupporterB;
    default: return m_pHolder;
  }
}

// Undoes the local offset that StateTeamPush puts on the pusher's node. Each way out of the push
// must pass through here, or the hero's node would stay displaced.
void CKHkPushStack::ResetPushedHeroNode() {
  if (CSGMovable* node = LiftMovable(m_pPushedHeroNode)) game::PlaceNode(node, CKVector3{0.0f, 0.0f, 0.0f});
  m_pPushedHeroNode = nullptr;
}

// ---- TeamGather ------------------------------------------------------------------------------------------------

std::uint8_t CKHkPushStack::StateTeamGather(CKClock* frame, std::uint32_t phase, std::uint8_t state) {
  AnimateForState(frame, phase, kTeamGather);
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  CKZqGameManager* manager = LiftManager();
  if (phase == kPhaseEnter) {
    // Clearing the side relation forces PrepareTeamLift to do a full preparation.
    m_u32PushFlags &= ~(kReevaluate | kSideRelationMask);
    FreeReservedCells(false);
    PrepareTeamLift(frame, true);
    const bool delay = (m_u32Flags & kOptGatherDelay) != 0;
    // In this state the flag means that the direction may still change. It is held through the
    // gather delay, until both supporters are placed.
    m_u32PushFlags = delay ? (m_u32PushFlags | kGrabPointsValid) : (m_u32PushFlags & ~kGrabPointsValid);
    m_fReturnTimer = delay ? 1.0f : 0.0f;
    m_u32PushFlags |= kRefreshNeighbours;
    PlayHeroAnimation(m_pPartner, kHeroAnimLiftCall);
    AssignSupporters(frame, true);
    return kTeamGather;
  }
  if (phase == kPhaseExit) {
    HideGrabIcon();
    HideLiftIcon();
    if (manager) ForEachLiftFollower(GetTeam(), false, [&](CKHkHero*) { manager->EndGatherFollower(); });
    m_fReturnTimer = 0.0f;
    if (m_pGroup)
      for (std::uint32_t i = 0; i < m_pGroup->GetHeroEntryCount(); ++i) m_pGroup->StopEffortSound(i);
    m_u32PushFlags |= kRefreshNeighbours;
    // On exit, state is the one being entered. Going on to TeamPush starts the lift animations
    // together; any other state gives up the partner, the reserved cells and the links.
    if (state == kTeamPush) {
      PlayRigAnimation(GetLiftRigAnimation());
      PlayHeroAnimation(m_pHolder, GetLiftHeroAnimation(0));
      PlayHeroAnimation(m_pSupporterB, GetLiftHeroAnimation(1));
      PlayHeroAnimation(m_pSupporterA, GetLiftHeroAnimation(2));
      if (m_pPartner && m_pPartner->GetPosition()) {
        CKMatrix s0, s1;
        const bool has0 = GetSupportSpotMatrix(0, &s0), has1 = GetSupportSpotMatrix(1, &s1);
        const CKVector3 at = *m_pPartner->GetPosition();
        // A missing spot counts as very far, so the partner takes the pose of the other one; a tie
        // goes to spot 1.
        const float d0 = has0 ? LiftHorizontalDistance(at, CKVector3{s0.pos.x, s0.pos.y, s0.pos.z}) : 1e30f;
        const float d1 = has1 ? LiftHorizontalDistance(at, CKVector3{s1.pos.x, s1.pos.y, s1.pos.z}) : 1e30f;
        PlayHeroAnimation(m_pPartner, GetLiftHeroAnimation(d1 <= d0 ? 1u : 2u));
      }
    } else {
      if (m_pPartner && m_pPartner->GetAttachedObject() == this) m_pPartner->DetachFromObject();
      m_pPartner = nullptr;
      FreeReservedCells(true);
      ClearRestingLinks();
    }
    return kTeamGather;
  }
  const std::uint32_t kind = GetMoveKind();
  const bool leaderHolder = m_pHolder && m_pHolder->IsLeader();
  if (kind != kBlockedMove && leaderHolder) {
    if (manager) manager->ClaimHero(this, 1, m_pHolder->GetLeaderPlayerSlot());
    ShowLiftIcon();
  }
  AdvanceHero(m_pHolder, dt);
  AdvanceHero(m_pPartner, dt);
  // Past this point the holder is taken as present, which the sound calls at the end rely on.
  if (m_pHolder == nullptr || ShouldLetGo()) {
    ReleaseHolder(true);
    return kIdle;
  }
  if (m_u32PushFlags & kGrabPointsValid) {
    UpdateTeamDirection(frame);
    m_fReturnTimer -= dt;
  } else if (m_u32PushFlags & kReevaluate) {
    // Repeats a preparation that ChooseMoveKind refused because the block on the target was busy.
    PrepareTeamLift(frame, false);
  }
  AssignSupporters(frame, false);
  bool partnerArrived = false;
  if (m_pPartner) {
    partnerArrived = StepHeroFollowers(m_pPartner, dt);
  } else {
    ScanForHeroes();
    if (m_pCandidate) {
      TakeCandidate(frame);
      // Tested again, since taking the candidate need not produce a partner.
      if (m_pPartner) {
        SendPartnerToGrabPoint();
        PlayHeroAnimation(m_pPartner, kHeroAnimLiftCall);
      }
    }
  }
  if (GetMoveKind() != kBlockedMove) ShowGuide(nullptr);
  const bool placed1 = UpdateSupporter(frame, 1);
  const bool placed0 = UpdateSupporter(frame, 0);
  // With both helpers in place the direction is settled and no longer follows the control.
  if ((m_u32PushFlags & kGrabPointsValid) && placed0 && placed1) m_u32PushFlags &= ~kGrabPointsValid;
  auto gatherFollowers = [&](bool skipUnplacedSupporters) {
    if (manager == nullptr) return;
    ForEachLiftFollower(GetTeam(), false, [&](CKHkHero* hero) {
      if (skipUnplacedSupporters && ((hero == m_pSupporterA && !placed0) || (hero == m_pSupporterB && !placed1))) return;
      manager->GatherFollower();
    });
  };
  switch (GetMoveKind()) {
    case kLiftHigh:
    case kLevelHigh:
      // High kinds need both supporters in place; a partner's arrival alone does not start them.
      if (placed0 && placed1) return kTeamPush;
      if (!(m_pSupporterA && m_pSupporterB && !placed0 && !placed1)) gatherFollowers(true);
      break;
    case kBlockedMove:
      // A blocked move does not lead to TeamPush from here, however many helpers are placed.
      if (leaderHolder && (placed0 || placed1)) m_u32PushFlags &= ~kRefreshNeighbours;
      break;
    case kLiftOne:
    case kLevel:
    case kStepUp:
      // For these kinds one helper is enough, be it a supporter or the partner. A supporter still
      // walking to spot 1, or to spot 0 when spot 1 is filled, is let go.
      if (placed1 || placed0 || partnerArrived) {
        if (placed1 && !placed0) ReleaseHero(&m_pSupporterA);
        if (!placed1) ReleaseHero(&m_pSupporterB);
        return kTeamPush;
      }
      if (!((m_pSupporterA && !placed0) || (m_pSupporterB && !placed1))) gatherFollowers(false);
      break;
    default:
      break;
  }
  if (m_pGroup) {
    // Repeated each frame, which PlayEffortSound allows; the exit phase stops the sounds for all
    // entries.
    if (const CKVector3* at = m_pHolder->GetPosition()) m_pGroup->PlayEffortSound(m_pHolder->GetTeamIndex(), *at);
    if (placed0 && m_pSupporterA && m_pSupporterA->GetPosition())
      m_pGroup->PlayEffortSound(m_pSupporterA->GetTeamIndex(), *m_pSupporterA->GetPosition());
    if (placed1 && m_pSupporterB && m_pSupporterB->GetPosition())
      m_pGroup->PlayEffortSound(m_pSupporterB->GetTeamIndex(), *m_pSupporterB->GetPosition());
  }
  return kTeamGather;
}

// ---- TeamPush --------------------------------------------------------------------------------------------------

std::uint8_t CKHkPushStack::StateTeamPush(CKClock* frame, std::uint32_t phase, std::uint8_t state) {
  AnimateForState(frame, phase, kTeamPush);
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  CKZqGameManager* manager = LiftManager();
  if (phase == kPhaseEnter) {
    m_Ramp = CKRamp{m_fLiftDecayTarget, m_fLiftDecayRate, 0.0f};
    m_fLiftProgress = 0.0f;
    // In this state the same flag marks the run-on of step 6, so it has to start cleared.
    m_u32PushFlags &= ~kGrabPointsValid;
    return kTeamPush;
  }
  if (phase == kPhaseExit) {
    m_u32PushFlags |= kRefreshNeighbours;
    HideGrabIcon();
    HideLiftIcon();
    CutStackLinks(state != kFall);
    ResetPushedHeroNode();
    return kTeamPush;
  }
  const std::uint32_t kind = GetMoveKind();
  const float t = GetRigAnimationTime(), d = GetRigAnimationDuration();
  // 1. A rig animation without a duration completes the lift at once.
  bool completed = d <= 0.0f;
  // Lifts finish with the rig animation. The other kinds finish at a fraction of it: with d = 2
  // and a fraction of 0.9, at time 1.8.
  if (kind == kLiftOne || kind == kLiftHigh) {
    completed = completed || RigAnimationEnds(dt);
  } else {
    completed = completed || t >= d * m_fLiftDoneFraction;
  }
  // 2.
  CKHkHero* pusher = GetPushingHero();
  CKGrpHero* team = GetTeam();
  if (pusher && team && pusher == team->GetCurrentHero() && LiftMovable(pusher->m_pNode)) {
    const float size = static_cast<float>(m_pGroup ? m_pGroup->GetBlockSize() : 1);
    // Carries the hero's node forward with the rig: halfway through the animation a block of size
    // 1 gives half a cell.
    const float z = d > 0.0f ? t * size * kCellSize / d : 0.0f;
    if (m_pPushedHeroNode != pusher->m_pNode) ResetPushedHeroNode();
    game::PlaceNode(LiftMovable(pusher->m_pNode), CKVector3{0.0f, 0.0f, z});
    m_pPushedHeroNode = pusher->m_pNode;
  } else {
    ResetPushedHeroNode();
  }
  // 3.
  if (!(m_u32PushFlags & kGrabPointsValid)) {
    // Checked only before the run-on. Letting go then drops the block, whereas from step 6 on the
    // lift finishes regardless.
    if (m_pHolder == nullptr || ShouldLetGo() || !m_pHolder->IsLeader()) {
      if (m_pPartner && m_pPartner->GetAttachedObject() == this) m_pPartner->DetachFromObject();
      m_pPartner = nullptr;
      if (m_pHolder) HandleMessage(kMsgLetGo, m_pHolder);
      return kFall;
    }
  }
  // 4.
  if (m_pPartner && m_pPartner->GetControlAmount() == 0.0f && m_pPartner->GetControlMagnitude() != 0 && t == 0.0f) {
    // Possible only while the rig stands at time 0. The release must come first, because
    // FindLiftDirection finds nothing while there is a partner.
    ReleaseHero(&m_pPartner);
    FreeReservedCells(true);
    const bool leaderHolder = m_pHolder && m_pHolder->IsLeader();
    CKVector3 direction = leaderHolder ? FindLiftDirection(frame) : m_vControlDir;
    // A zero direction keeps the previous push direction for the new gathering.
    if (!game::IsZero(direction)) {
      const CKVector3 forward = GetRigAxis(2);
      direction = DominantAxis(direction);
      // When the two nearly agree, the rig's own forward axis is used in place of the computed
      // one.
      m_vPushDir = game::Dot(direction, forward) > 0.99f ? forward : direction;
    }
    return kTeamGather;
  }
  // 5.
  if (completed) {
    m_pPressureStone = m_pTargetPressureStone;
    // Event 4 is for kLiftHigh and 5 for kLiftOne; level and step-up moves share 6.
    m_aEvents[kind == kLiftHigh ? 4 : kind == kLiftOne ? 5 : 6].Fire(this);
    PlayRigAnimation(0);
    // True when the pusher is about one block height below the block: with a height of 1 and the
    // block at 1.0, a pusher at 0 qualifies.
    if (pusher && pusher->GetPosition() && pusher->GetPosition()->y <= GetWorldPosition().y - 0.95f * m_fHeight) {
      // The pusher stepped up with the block: it stands one block on.
      const float size = static_cast<float>(m_pGroup ? m_pGroup->GetBlockSize() : 1);
      const CKVector3 facing = *pusher->GetFacingDirection();
      const CKVector3 at = game::Add(*pusher->GetPosition(), game::Scale(facing, size * kCellSize));
      pusher->SetPose(&at, &facing);
      if (CSGMovable* node = LiftMovable(pusher->m_pNode)) node->UpdateWorldMatrix();
    }
    ResetPushedHeroNode();
    if (m_pPartner && m_pPartner->GetAttachedObject() == this) m_pPartner->DetachFromObject();
    m_pPartner = nullptr;
    ReleaseHolder(true);
    CKVector3 at = GetWorldPosition();
    const float before = at.y;
    ProbeGround(&at, 0.0f, 0.2f, false);
    // With a height of 1, ground 0.1 below lets the block settle and go idle, while 0.2 below
    // makes it fall.
    if (!m_GroundContact.IsFound() || before - at.y > 0.15f * m_fHeight) return kFall;
    SetPosition(CKVector3{GetWorldPosition().x, at.y, GetWorldPosition().z});
    SnapToGrid(m_pNode, false);
    return kIdle;
  }
  // 6. The run-on: the lift completes by itself.
  if (t >= d * m_fLiftRunOnFraction) {
    // Keeps step 3 from dropping the block while the rest of the animation plays without presses.
    m_u32PushFlags |= kGrabPointsValid;
    HideLiftIcon();
    AdvanceRig(dt);
    for (CKHkHero* hero : {m_pHolder, m_pPartner, m_pSupporterA, m_pSupporterB}) AdvanceHero(hero, dt);
    return kTeamPush;
  }
  // 7. Pressing.
  if (manager && m_pHolder) manager->ClaimHero(this, 1, m_pHolder->GetLeaderPlayerSlot());
  ShowLiftIcon();
  ShowGuide(nullptr);
  // The presses are read from the partner's slot if the partner is a leader, otherwise from slot
  // 0.
  const std::uint8_t player = m_pPartner && m_pPartner->IsLeader() ? m_pPartner->GetLeaderPlayerSlot() : 0;
  CKBlock* block = m_apMashInput[player == 1 ? 1 : 0];
  const bool triggered = block && block->IsKindOf(CKInputBlock::kTypeId) && static_cast<CKInputBlock*>(block)->HasSucceeded();
  const bool pressed = manager && manager->GetActionValue(kLiftPressAction, player) > 0.0f && triggered;
  if (pressed) {
    // A press count of 0 is taken as 1, which avoids a division by zero.
    const float presses = m_u8LiftPresses == 0 ? 1.0f : static_cast<float>(m_u8LiftPresses);
    const float g = m_pPartner ? 0.75f : 1.0f;
    // Progress is kept in animation time. With d = 2, a run-on fraction of 0.7 and 10 presses,
    // each press adds 0.14, so ten reach the run-on at 1.4 if nothing decays. A partner lowers the
    // step to 0.105.
    m_fLiftProgress = std::fmin(m_fLiftProgress + d * (g * m_fLiftRunOnFraction) / presses, d);
    m_Ramp.m_fValue = 0.0f;
  } else {
    // Without a press the progress sinks at the ramp's current rate, which each press sets back to
    // 0, and it stops at zero.
    m_fLiftProgress = std::fmax(m_fLiftProgress - m_Ramp.Step(dt) * dt, 0.0f);
  }
  // The rig climbs toward the progress at a limited rate but follows a drop at once: from 0.2,
  // with dt 0.02 and rate 1, it shows 0.22 even if the progress is 0.34.
  const float time = std::fmin(t + dt * m_fLiftFollowRate, m_fLiftProgress);
  if (time != 0.0f) m_fReleaseTimer = 0.0f;
  if (CAnimatedNode* rig = GetRigAnimatedNode()) rig->SetAnimationTime(time);
  // The heroes get the same time as the rig so that their poses stay in step with the block.
  for (CKHkHero* hero : {m_pHolder, m_pPartner, m_pSupporterA, m_pSupporterB})
    if (hero) hero->SetObjectAnimationTime(time);
  return kTeamPush;
}
