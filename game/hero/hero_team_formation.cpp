// The hero team's formation: every frame each leader gets a block of S
// candidate places around it (behind it as the camera sees it, out of its
// front cone), tested against the path graph and the ground, topped up by a
// free-cell search when too few are usable; followers take slots from the
// block with a hysteresis that keeps them on the slot they hold. The heroes'
// talk layers play here too.

#include <algorithm>
#include <cassert>
#include <cmath>

#include "core/game/loc_speaker.h"
#include "core/runtime/clock.h"
#include "game/common/game_utils.h"
#include "game/flow/common_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_internal.h"
#include "game/hero/hk_hero.h"
#include "physics/navigation/cell_grid.h"
#include "physics/navigation/srv_path_finding.h"
#include "render/anim_controller.h"

using namespace heroflag;
using heroimpl::kFollowTransition;

namespace {

constexpr std::uint32_t kW3GoKeepFacingBit = 1u << 30;
constexpr std::uint32_t kW4Excluded = 1u << 9;

// Lower scores come first; at equal scores an available slot precedes an unavailable one. The sort
// is stable, so full ties keep the order they had.
void SortBlock(CKFormationSlot* block, std::uint32_t count) {
  std::stable_sort(block, block + count, [](const CKFormationSlot& a, const CKFormationSlot& b) {
    if (a.m_fScore != b.m_fScore) return a.m_fScore < b.m_fScore;
    return a.m_u8Unavailable < b.m_u8Unavailable;
  });
}

bool IsEligibleFollower(const CKHkHero* hero) {
  // A waiting hero counts only while its transition bit is set, the same bit that makes
  // WaitsAtPoint false.
  if ((hero->W(2) & kW2WaitAtPoint) && (hero->m_followStatus & kFollowTransition) == 0) return false;
  return (hero->W(2) & (kW2GoToPoint | kW2GoFacingLeader)) == 0 && (hero->W(3) & (kW3Disabled | kW3GoKeepFacingBit)) == 0 &&
         (hero->W(4) & kW4Excluded) == 0 && (hero->W(1) & (kW1Held | kW1Steered)) == 0;
}

// A cell the search marked and what it was before.
struct MarkedCell {
  std::uint8_t x, z, wasObstacle;
};

}  // namespace

CKFormationSlot* CKGrpHero::GetSlotBlock(std::uint8_t playerSlot) const {
  if (m_pSlots == nullptr || playerSlot >= IKCommonGameManager::kPlayers) return nullptr;
  // Blocks lie one after another by player slot: with 8 slots per leader, player slot 1 starts at
  // element 8.
  return m_pSlots + static_cast<std::size_t>(playerSlot) * m_u8SlotsPerLeader;
}

void CKGrpHero::ComputeFormationSlots() {
  const std::uint8_t s = m_u8SlotsPerLeader;
  // Load refuses a team without slots.
  assert(s > 0);
  // Where assert is compiled out, this return still guards the division by s below.
  if (s == 0 || m_pSlots == nullptr || m_ppLeaders == nullptr) return;
  // 1. The view direction, kept while it moves less than 0.02 per component.
  CKVector3 v;
  game::GetCameraViewDirection(&v);
  // The comparison is with the stored direction, not the last frame's, so a slow turn adds up
  // until one component is more than 0.02 off, and the circle then follows in one step. Without
  // it, slight camera motion would shift the candidates every frame.
  if (std::fabs(m_vViewDirection.x - v.x) <= 0.02f && std::fabs(m_vViewDirection.y - v.y) <= 0.02f &&
      std::fabs(m_vViewDirection.z - v.z) <= 0.02f)
    v = m_vViewDirection;
  else
    m_vViewDirection = v;
  // 2. The circle's start, the front cone and the test mover.
  const float step = game::kTwoPi / static_cast<float>(s);
  CKVector3 start = game::Scale(v, -1.0f);
  // Half a step of offset keeps the places off the line straight towards the camera: with 8 places
  // the nearest lie 22.5 degrees to each side of it.
  game::RotateAboutVertical(&start, step * 0.5f);
  const float base = AngleXZFromX(&start);
  // The front angle is the full cone in degrees: 90 gives 45 degrees, about 0.785 radians, to each
  // side of the heading.
  const float halfFront = static_cast<float>(m_u16FrontAngle) * 0.5f * 0.01745329f;
  CKPFMover mover;
  mover.Init(1u | CKPFMover::kObstaclesBlock, 0.1f, 0.2f, 1.0f);
  CKSrvPathFinding* service = CKSrvPathFinding::Get();
  // 3. Each leader's block.
  for (CKHkHero** l = m_ppLeaders; *l; ++l) {
    CKHkHero* leader = *l;
    CKFormationSlot* block = GetSlotBlock(leader->m_playerSlot);
    if (block == nullptr) continue;
    CKGroundContact* grounds = m_pSlotGrounds + (block - m_pSlots);
    const CKVector3 at = leader->m_position;
    const CKVector3 facing = leader->m_facing;
    const float heading = AngleXZFromX(&facing);
    const std::uint16_t leaderNode = leader->m_pathFinder.m_Position.m_u16Node;
    std::uint32_t n = 0;
    float widest = -1.0f;
    for (std::uint8_t i = 0; i < m_u8RecordCount; ++i) {
      CKHkHero* hero = m_ppHeroes[i];
      if (hero == nullptr || hero == leader || hero->m_leaderIndex != leader->m_teamIndex || !IsEligibleFollower(hero))
        continue;
      ++n;
      // The widest follower's radius and flags test the places for the whole group, so that no
      // follower is larger than the size tested. Starting from -1 takes the first follower even at
      // radius 0.
      if (hero->m_pfMover.m_fRadius > widest) {
        widest = hero->m_pfMover.m_fRadius;
        mover.m_u32Flags = hero->m_pfMover.m_u32Flags;
        mover.m_fRadius = hero->m_pfMover.m_fRadius;
      }
    }
    for (std::uint8_t k = 0; k < s; ++k) {
      CKFormationSlot& slot = block[k];
      const float a = base + static_cast<float>(k) * step;
      CKVector3 d = start;
      if (k > 0) game::RotateAboutVertical(&d, static_cast<float>(k) * step);
      if (n > 0) {
        slot.m_vPosition = CKVector3{at.x + d.x * m_fRadius, at.y, at.z + d.z * m_fRadius};
      } else {
        // Without followers each slot sits on the leader and is marked unavailable, so the place
        // tests and the cell search below are skipped.
        slot.m_vPosition = at;
        d = facing;
      }
      slot.m_u8SlotIndex = k;
      slot.m_u8Raised = slot.m_u8CellWasBlocked = slot.m_u8Reachable = 0;
      if (n == 0 || std::fabs(game::WrapAnglePi(heading - a)) < halfFront) {
        slot.m_u8Unavailable = 1;
        slot.m_fScore = 1.0f;
      } else {
        slot.m_u8Unavailable = 0;
        // Lower is better: places beside the leader beat those on its facing line, and places
        // towards the camera cost extra. With unit vectors and the leader facing along the view, a
        // side place scores 0 and one straight towards the camera 0.33 * (1 + 2) = 0.99, still
        // below the 1.0 of slots in the front cone.
        slot.m_fScore = 0.33f * (std::fabs(game::Dot(d, facing)) - 2.0f * std::min(game::Dot(d, v), 0.0f));
      }
    }
    SortBlock(block, s);
    std::uint32_t available = 0;
    for (std::uint8_t k = 0; k < s; ++k) {
      CKFormationSlot& slot = block[k];
      if (slot.m_u8Unavailable) continue;
      CKPFPosition place;
      place.m_vPoint = slot.m_vPosition;
      if (service) service->LocateNode(&place);
      const bool linked = leader->CanCrossTransition(place.m_u16Node, leaderNode);
      // A place whose node the leader cannot cross to is tested against the leader's own node
      // instead.
      if (!linked) place.m_u16Node = leaderNode;
      bool raised = false;
      CKGroundContact& ground = grounds[k];
      const bool grounded = leader->ValidateNavPoint(&ground, &place, mover, false, &raised);
      slot.m_u8Raised = raised ? 1 : 0;
      if (!grounded || std::fabs(at.y - place.m_vPoint.y) > m_fMaxSlotHeight) {
        slot.m_u8Unavailable = 1;
        continue;
      }
      slot.m_u8Reachable = place.m_u16Node != CKPFPosition::kNoNode && (place.m_u16Node == leaderNode || linked);
      slot.m_vPosition = place.m_vPoint;
      ++available;
    }
    SortBlock(block, s);
    // With 3 followers and 1 usable place, the search is asked for 2 more.
    if (n > available) FreeCellSearch(leader, block, available, n - available, mover);
  }
}

bool CKGrpHero::FreeCellSearch(CKHkHero* leader, CKFormationSlot* block, std::uint32_t available,
                               std::uint32_t remaining, const CKPFMover& mover) {
  CKSrvPathFinding* service = CKSrvPathFinding::Get();
  if (service == nullptr || m_pExtraSlots == nullptr) return false;
  CKPFPosition from = leader->m_pathFinder.m_Position;
  if (from.m_u16Node == CKPFPosition::kNoNode) from = service->NearestNodePoint(from);
  CKPFGraphNode* node = service->GetNode(from.m_u16Node);
  if (node == nullptr) return false;
  CKCellGrid& grid = node->m_Grid;
  // Every cell marked here gets its state back before the search returns.
  MarkedCell marked[1 + 255 + 255];
  // The leader's cell, up to 255 slots and up to 255 found cells fit the array, since both counts
  // are bounded by 8-bit fields.
  std::uint32_t markedCount = 0;
  const auto mark = [&](const CKVector3& point) {
    const CKCell c = grid.CellOf(point);
    // A cell is recorded once. A second entry would read the obstacle bit set by the first and
    // write it back on restore, leaving the cell blocked after the search.
    for (std::uint32_t i = 0; i < markedCount; ++i)
      if (marked[i].x == c.x && marked[i].z == c.z) return;
    grid.SetMask(false);
    const bool was = (grid.GetCell(c.x, c.z) & CKCellGrid::kObstacleBit) != 0;
    marked[markedCount++] = MarkedCell{c.x, c.z, static_cast<std::uint8_t>(was ? 1 : 0)};
    grid.SetCellObstacle(c.x, c.z, true);
  };
  mark(leader->m_position);
  const CKBox& box = node->GetBox();
  for (std::uint8_t k = 0; k < m_u8SlotsPerLeader; ++k)
    if (!block[k].m_u8Unavailable && block[k].m_u8Reachable && box.Contains(&block[k].m_vPosition)) {
      block[k].m_u8CellWasBlocked = 1;
      mark(block[k].m_vPosition);
    }
  const float maxFree2 = m_fMaxFreeDistance * m_fMaxFreeDistance;
  // The last term keeps the copy at the end inside the block: 8 slots with 6 available leave room
  // for 2, even if 3 are wanted.
  const std::uint32_t room = std::min<std::uint32_t>({remaining, m_u8RecordCount, m_u8SlotsPerLeader - available});
  std::uint32_t accepted = 0;
  while (accepted < room) {
    SetCellCostsForMover(mover.GetKinds());
    // Set again on each turn, because mark() switches the mask off.
    grid.SetMask((mover.m_u32Flags & CKPFMover::kObstaclesBlock) == 0);
    CKVector3 found;
    if (!grid.FindNearestFreeCell(from.m_vPoint, &found)) break;
    CKPFPosition place;
    place.m_vPoint = found;
    place.m_u16Node = from.m_u16Node;
    CKGroundContact contact = leader->m_ground;
    bool raised = false;
    const CKVector3 d = game::Sub(found, leader->m_position);
    // A refused cell ends the search: it stays unmarked, so another turn would start from the same
    // point and the same grid. It is a break and not a return because the marked cells must still
    // be restored.
    if (game::Dot(d, d) > maxFree2 || !leader->ValidateNavPoint(&contact, &place, mover, true, &raised) ||
        std::fabs(leader->m_position.y - place.m_vPoint.y) >= m_fMaxSlotHeight)
      break;
    CKFormationSlot& extra = m_pExtraSlots[accepted++];
    extra = CKFormationSlot{};
    extra.m_vPosition = place.m_vPoint;
    extra.m_fScore = 0.0f;
    // Found cells have no number on the circle. With kNone they are neither seen as held by
    // another hero nor kept by hysteresis next time.
    extra.m_u8SlotIndex = kNone;
    extra.m_u8Raised = raised ? 1 : 0;
    extra.m_u8Reachable = 1;
    mark(found);
  }
  grid.SetMask(false);
  for (std::uint32_t i = 0; i < markedCount; ++i)
    grid.SetCellObstacle(marked[i].x, marked[i].z, marked[i].wasObstacle != 0);
  // Into the block right after its available slots.
  for (std::uint32_t i = 0; i < accepted; ++i) block[available + i] = m_pExtraSlots[i];
  return accepted > 0;
}

CKFormationSlot* CKGrpHero::AssignFormationSlot(CKHkHero* follower) {
  if (follower == nullptr || m_pHeroSlots == nullptr) return nullptr;
  const CKHkHero* leader = GetHero(follower->m_leaderIndex);
  CKFormationSlot* block = leader ? GetSlotBlock(leader->m_playerSlot) : nullptr;
  const std::uint8_t self = follower->m_teamIndex;
  if (block == nullptr || self >= m_u8RecordCount) return nullptr;
  // What is stored is the slot's index on the circle, not its position in the block, since sorting
  // reorders the block.
  const std::uint8_t prev = m_pHeroSlots[self];
  CKFormationSlot* first = nullptr;
  CKFormationSlot* kept = nullptr;
  for (std::uint8_t k = 0; k < m_u8SlotsPerLeader; ++k) {
    CKFormationSlot& slot = block[k];
    if (slot.m_u8Unavailable) continue;
    if (first == nullptr) {
      bool held = false;
      // A slot is held when another hero, under a leader of the same player slot, has its index
      // stored. The stored entry may date from an earlier assignment.
      for (std::uint8_t j = 0; slot.m_u8SlotIndex != kNone && j < m_u8RecordCount && !held; ++j) {
        const CKHkHero* other = m_ppHeroes[j];
        const CKHkHero* otherLeader = other ? GetHero(other->m_leaderIndex) : nullptr;
        held = j != self && otherLeader && otherLeader->m_playerSlot == leader->m_playerSlot &&
               m_pHeroSlots[j] == slot.m_u8SlotIndex;
      }
      if (!held) first = &slot;
    }
    if (prev != kNone && slot.m_u8SlotIndex == prev && kept == nullptr) kept = &slot;
  }
  // With a hysteresis of 0.1, a held slot at 0.40 is kept against a free one at 0.33, as 0.40 <
  // 0.43, but given up for one at 0.25.
  CKFormationSlot* winner = (kept && (first == nullptr || kept->m_fScore < first->m_fScore + m_fSlotHysteresis)) ? kept : first;
  if (winner == nullptr) {
    m_pHeroSlots[self] = kNone;
    return nullptr;
  }
  m_pHeroSlots[self] = winner->m_u8SlotIndex;
  // Later followers skip the slot from here on. For a found cell this mark is what prevents
  // sharing, since m_pHeroSlots only gets kNone for it. ComputeFormationSlots sets the flag anew
  // for the circle's places.
  winner->m_u8Unavailable = 1;
  return winner;
}

// A hero whose speaker is talking plays the team's talk animation on its talk
// layer (blending in over 0.12 s) and keeps it running; when the speaker falls
// silent the layer blends out. The team updates the talk layers itself.
void CKGrpHero::UpdateTalkAnimations(CKClock* frame) {
  constexpr float kTalkBlend = 0.12f;
  const float step = frame ? frame->GetFrameLength() : 0.0f;
  const std::uint16_t animation = GetTalkAnimation();
  const std::uint8_t count = GetHeroCount();
  for (std::uint8_t i = 0; i < count; ++i) {
    CKHkHero* hero = GetHero(i);
    const CKLocSpeaker* speaker = hero ? hero->GetSpeaker() : nullptr;
    if (speaker == nullptr) continue;
    const std::uint8_t row = GetTalkLayer(hero->m_teamIndex);
    if (row == kNone || row >= hero->m_u8LayerCount || hero->m_animLayers == nullptr) continue;
    CKBlendDriver& layer = hero->m_animLayers[row];
    if (layer.m_pBlender == nullptr) continue;
    const CKAnmKeyFrameController* side = layer.GetSideController(layer.m_i32TargetSide);
    const bool playing = side && side->GetAnimation();
    if (IsSpeakerTalking(*speaker)) {
      // A side that already has an animation is advanced; playing it anew each frame would keep
      // asking for a fresh start and blend.
      if (playing)
        hero->AdvanceLayer(row, step);
      else
        hero->PlayLayerAnimation(row, animation, 0.0f, kTalkBlend);
    } else if (playing) {
      hero->PlayLayerAnimation(row, -2, 0.0f, kTalkBlend);
    }
    // Runs for silent speakers too, so a blend-out that has begun goes on after the speech ends.
    layer.Update(step);
  }
}

bool CKGrpHero::IsSpeakerTalking(const CKLocSpeaker& speaker) const { return speaker.IsSpeaking(); }
