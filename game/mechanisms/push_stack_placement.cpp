// The push stack on the grid: grab points, snapping, ground probes, cell reservation, the
// stacking links, and the heroes that grab, hold and leave a block.
#include <cmath>

#include "core/objects/yellow_pages.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "fx/fx_node.h"
#include "fx/input_icon.h"
#include "game/common/game_utils.h"
#include "game/enemies/enemy_group.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/meca_group.h"
#include "game/mechanisms/push_stack.h"
#include "physics/collision/query_records.h"
#include "physics/collision/srv_collision.h"
#include "physics/navigation/srv_path_finding.h"
#include "platform/os/log.h"
#include "render/hot_spot.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace {

// The pressure stone's type: a block reads only its type and its node.
constexpr TypeId kPushStoneType = 1346;
// The mover of the block's cell test: kind 7, class mask 128, bits 1 and 11 (obstacles block).
constexpr std::uint32_t kPushCellMover = 7u | (128u << 3) | (1u << 1) | CKPFMover::kObstaclesBlock;

// Null when the directory is not set up, holds no manager, or holds an object of another type;
// GetTeam and ScanForHeroes both test the result before using it.
CKZqGameManager* PushManager() {
  CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return object && object->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(object) : nullptr;
}

CSGMovable* PushMovable(CKObject* node) {
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

// A node's world position, its chain recomputed first (a node moved this frame is not stale).
CKVector3 PushNodeWorld(CKObject* node) {
  // The chain is recomputed before the position pointer is read. A node that is not movable yields
  // the origin, which is why GetWorldPosition checks the node first and falls back to m_vPosition.
  CSGMovable* movable = PushMovable(node);
  if (movable) movable->UpdateWorldMatrix();
  const CKVector3* at = movable ? movable->GetWorldPosition() : nullptr;
  return at ? *at : CKVector3{0.0f, 0.0f, 0.0f};
}

// The node leaves its parent (when it has one) and becomes a child of `parent` (none: it
// stands alone).
void PushReparent(CKObject* node, CSGBranch* parent) {
  if (node == nullptr || !node->IsKindOf(CSGLeaf::kTypeId)) return;
  auto* leaf = static_cast<CSGLeaf*>(node);
  // Nothing to do when the node already hangs there. A null parent never takes this exit, so the
  // node is still taken off its old parent.
  if (leaf->GetParent() == parent && parent != nullptr) return;
  // The old link is cut before the new one is made, so the leaf is never listed under two
  // branches. Callers that must keep the world position read it before this call and place the
  // node again afterwards.
  if (CSGBranch* old = leaf->GetParent()) old->RemoveChild(leaf);
  if (parent) parent->AddChild(leaf);
}

// Null for an unknown sector, one without a scene root, or a root that cannot hold children;
// AttachToSectorRoot then tries sector 0, while DetachNodeToRoot leaves the node where it is.
CSGBranch* PushSectorRoot(std::uint32_t sector) {
  CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  CKSector* record = level ? level->GetSector(static_cast<std::int32_t>(sector)) : nullptr;
  CKObject* root = record ? record->GetSceneRoot() : nullptr;
  return root && root->IsKindOf(CSGBranch::kTypeId) ? static_cast<CSGBranch*>(root) : nullptr;
}

// Whatever cannot be looked up counts as blocked: no service, no graph node for the position, or a
// point outside the node's grid. Callers therefore need no separate bounds test.
bool PushCellBlocked(const CKPFPosition& position, std::uint32_t moverWord) {
  CKSrvPathFinding* service = CKSrvPathFinding::Get();
  CKPFGraphNode* node = service ? service->GetNode(position.m_u16Node) : nullptr;
  if (node == nullptr) return true;
  CKPFMover mover;
  mover.m_u32Flags = moverWord;
  CKCellGrid& grid = node->m_Grid;
  // IsCellBlocked takes only cell coordinates, so the mover has to be given to the grid
  // beforehand; without this step the answer would not be for this mover.
  CKSrvPathFinding::PrepareGrid(grid, mover);
  const CKVector3 cell = grid.ToCellSpace(position.m_vPoint);
  // Below the grid's origin is outside it (truncation alone would fold -0.5 into cell 0).
  if (cell.x < 0.0f || cell.z < 0.0f) return true;
  const auto x = static_cast<std::int32_t>(cell.x), z = static_cast<std::int32_t>(cell.z);
  // The inside test runs on signed values and must pass before the casts to unsigned below.
  if (!grid.IsCellInside(x, z)) return true;
  return grid.IsCellBlocked(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(z));
}

}  // namespace

// ---- scene helpers ---------------------------------------------------------------------------------------------

CKVector3 CKHkPushStack::GetWorldPosition() const {
  // The node is the authority on where the block stands; m_vPosition only serves a block without a
  // movable node.
  return PushMovable(m_pNode) ? PushNodeWorld(m_pNode) : m_vPosition;
}

void CKHkPushStack::SetPosition(const CKVector3& position) {
  if (CSGMovable* movable = PushMovable(m_pNode)) {
    // The node's parent is a sector root (world frame) except when stacked or held.
    game::PlaceNode(movable, position);
  }
  // Kept in step with the node, so GetWorldPosition has an answer even when there is no node to
  // ask.
  m_vPosition = position;
}

CKGrpHero* CKHkPushStack::GetTeam() const {
  CKZqGameManager* manager = PushManager();
  CKBase* group = manager ? manager->m_apGroups[1] : nullptr;
  return group && group->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(group) : nullptr;
}

// A rig belongs to the holder's team index, so a block that nobody holds has none. Callers use the
// null result as the test for "not held".
CSGMovable* CKHkPushStack::GetRigNode() const {
  return m_pHolder && m_pGroup ? m_pGroup->GetRig(m_pHolder->GetTeamIndex()) : nullptr;
}

// ---- grab points -----------------------------------------------------------------------------------------------

std::uint32_t CKHkPushStack::SideOfPoint(std::uint32_t index, std::uint32_t size) {
  // Grab points are stored side by side as side * size + k. With size 2, points 0-1 are side 0,
  // 2-3 side 1, 4-5 side 2 and 6-7 side 3. The two extra points after them, 8 and 9 here, would
  // also answer 3, so callers pass only side points.
  if (index < size) return 0;
  if (index < 2 * size) return 1;
  if (index < 3 * size) return 2;
  return 3;
}

// The direction a holder on that side faces, towards the block: the exact negative of
// GetGrabSideNormal for the same side. ComputeGrabPoints relies on this pairing to recognise the
// holder's side.
CKVector3 CKHkPushStack::GetSideDirection(std::uint32_t holderSide) {
  switch (holderSide) {
    case 0: return CKVector3{1.0f, 0.0f, 0.0f};
    case 1: return CKVector3{-1.0f, 0.0f, 0.0f};
    case 2: return CKVector3{0.0f, 0.0f, 1.0f};
    default: return CKVector3{0.0f, 0.0f, -1.0f};
  }
}

CKVector3 CKHkPushStack::GetGrabSideNormal(std::uint32_t side) {
  switch (side) {
    case 0: return CKVector3{-1.0f, 0.0f, 0.0f};
    case 1: return CKVector3{1.0f, 0.0f, 0.0f};
    case 2: return CKVector3{0.0f, 0.0f, -1.0f};
    default: return CKVector3{0.0f, 0.0f, 1.0f};
  }
}

// Opposite sides share one tangent, so point k on one side lies straight across from point k on
// the other. ScanForHeroes counts on that when it works out an opposite index.
CKVector3 CKHkPushStack::GetGrabSideTangent(std::uint32_t side) {
  return side < 2 ? CKVector3{0.0f, 0.0f, 1.0f} : CKVector3{1.0f, 0.0f, 0.0f};
}

void CKHkPushStack::SetGrabPoint(std::uint32_t index, float x, float y, float z) {
  // An index past the array is dropped silently; ComputeGrabPoints may ask for more points than
  // the array holds when the block size is large.
  if (index >= m_GrabPoints.size()) return;
  m_GrabPoints[index].Set(CKVector3{x, y, z});
}

// Rebuilds the side points around the block's present position, then the two beside the holder.
// Each side point is dropped to the ground, so the results go stale when the block or the ground
// near it moves, and m_GroundContact is overwritten along the way.
void CKHkPushStack::ComputeGrabPoints() {
  const std::uint32_t size = m_pGroup ? m_pGroup->GetBlockSize() : 1;
  const CKVector3 at = GetWorldPosition();
  const CKVector3 holderDir = GetSideDirection(m_u32HolderSide);
  for (std::uint32_t s = 4; s-- > 0;) {
    const CKVector3 n = GetGrabSideNormal(s), t = GetGrabSideTangent(s);
    // Distance from the block's centre to the row of cells just outside it, in cells: size 1 gives
    // 1, size 2 gives 1.5, size 3 gives 2.
    float f = (static_cast<float>(size) + 1.0f) * 0.5f;
    // The side the holder stands on gets its points one cell further out, beyond the holder: with
    // size 2 that is 2.5 cells instead of 1.5.
    if (m_pHolder && !game::Vec3NotEqual(n, game::Scale(holderDir, -1.0f))) f += 1.0f;
    f *= kCellSize;
    // The first point starts at one end of the side, and the loop steps one cell at a time, which
    // centres the row. Size 2 gives offsets of -0.5 and +0.5 cells, size 3 gives -1, 0 and +1.
    CKVector3 point = game::Add(game::Add(at, game::Scale(n, f)),
                                game::Scale(t, kCellSize * (0.5f - static_cast<float>(size) * 0.5f)));
    for (std::uint32_t k = 0; k < size; ++k) {
      // A copy is probed so that the height found for one point does not become the starting
      // height of the next. Where no ground is found, the point keeps the block's height.
      CKVector3 probed = point;
      ProbeGround(&probed, kDefaultProbeHeight, 0.2f, false);
      SetGrabPoint(s * size + k, probed.x, probed.y, probed.z);
      point = game::Add(point, game::Scale(t, kCellSize));
    }
  }
  CSGMovable* rig = GetRigNode();
  const CKMatrix* m = rig ? rig->GetWorldMatrix() : nullptr;
  const CKVector3* holderAt = m_pHolder ? m_pHolder->GetPosition() : nullptr;
  // The last two points lie one cell to either side of the holder along the rig's right axis. They
  // are not probed, and without a holder or rig they keep their earlier values.
  if (m && holderAt) {
    const CKVector3 right = game::Scale(CKVector3{m->right.x, m->right.y, m->right.z}, kCellSize);
    const CKVector3 a = game::Add(*holderAt, right), b = game::Sub(*holderAt, right);
    SetGrabPoint(4 * size, a.x, a.y, a.z);
    SetGrabPoint(4 * size + 1, b.x, b.y, b.z);
  }
}

void CKHkPushStack::SnapPoint(CKVector3* point, CKVector3* direction, bool keepDirection) const {
  const float c = kCellSize;
  // Even blocks are centred on grid lines and odd ones on cell middles, so odd sizes snap with a
  // half-cell shift. For x at 2.3 cells, an even block goes to 2, an odd one to nearbyint(2.8) -
  // 0.5 = 2.5. Without a group the block is treated as odd. Height is left alone.
  const float e = m_pGroup && m_pGroup->IsEvenSize() ? 0.0f : c * 0.5f;
  point->x = c * std::nearbyint((point->x + e) / c) - e;
  point->z = c * std::nearbyint((point->z + e) / c) - e;
  if (keepDirection || direction == nullptr) return;
  // The facing becomes the axis of its larger component, with x winning a tie: (-0.7, 0, 0.7)
  // turns into -x.
  if (std::fabs(direction->x) >= std::fabs(direction->z)) {
    *direction = CKVector3{direction->x < 0.0f ? -1.0f : 1.0f, 0.0f, 0.0f};
  } else {
    *direction = CKVector3{0.0f, 0.0f, direction->z < 0.0f ? -1.0f : 1.0f};
  }
}

// Works on the modelling matrix, hence in the frame of the node's parent. To land on the world
// grid, the node has to hang under a sector root first, which is the order ReleaseHolder keeps.
void CKHkPushStack::SnapToGrid(CKObject* node, bool keepOrientation) {
  CSGMovable* movable = PushMovable(node);
  const CKMatrix* m = movable ? movable->GetModellingMatrix() : nullptr;
  if (m == nullptr) return;
  // Position and facing are copied out before OrientUpAt changes the node's matrix, since m points
  // into the node.
  CKVector3 at{m->pos.x, m->pos.y, m->pos.z};
  CKVector3 facing{m->at.x, m->at.y, m->at.z};
  SnapPoint(&at, &facing, keepOrientation);
  if (!keepOrientation) {
    const CKVector3 up = game::kAxisY;
    movable->OrientUpAt(&up, &facing);
  }
  game::PlaceNode(movable, at);
}

// ---- ground ----------------------------------------------------------------------------------------------------

std::uint32_t CKHkPushStack::ProbeGround(CKVector3* point, float height, float extent, bool raise) {
  // kDefaultProbeHeight is a marker, not a height: it is replaced by a start point above the
  // block's own height. For a block 1 high this gives 1.5, or 3.5 with kOptTwoLevels, or 2.5 with
  // kOptJointLift; two levels win when both flags are set.
  if (height == kDefaultProbeHeight) {
    height = m_fHeight + 0.5f;
    if (m_u32Flags & kOptTwoLevels) {
      height += 2.0f * m_fHeight;
    } else if (m_u32Flags & kOptJointLift) {
      height += m_fHeight;
    }
  }
  // The point query has no footprint: the extent only matters to a footprint query.
  (void)std::fmax(extent, 0.2f);
  CKGroundProbe probe;
  probe.m_fNearHeight = 1.0f;
  probe.m_fFarHeight = 8.0f;
  const CKVector3 from{point->x, point->y + height, point->z};
  // The contact is cleared first so that a failed search leaves no ground from an earlier probe.
  // The result stays in m_GroundContact until the next probe, and callers such as ResetPlacement
  // and ReleaseHero read it right after this call.
  m_GroundContact.Reset();
  CKSrvCollision* collision = CKSrvCollision::Get();
  // The block and the ones it carries are taken out of the query, or the search from above would
  // find them instead of the ground. Collision comes back afterwards only if this block is not
  // hidden.
  SetChainCollision(false);
  if (collision) collision->FindGround(&probe, &m_GroundContact, &from, 1);
  SetChainCollision(!IsHidden());
  // With no ground found, the caller's point is left exactly as it was passed in.
  if (!m_GroundContact.IsFound()) return m_GroundContact.m_u32State;
  // A dynamic ground's contact is in its own frame.
  m_GroundContact.GetWorldPoint(point);
  CKVector3 normal;
  m_GroundContact.GetWorldNormal(&normal);
  // A normal with y of 0.94 or less means a slope of roughly 20 degrees or more; the point is then
  // lifted by 0.15 when the caller asked for it.
  if (raise && normal.y <= 0.94f) point->y += 0.15f;
  return m_GroundContact.m_u32State;
}

// ---- cells -----------------------------------------------------------------------------------------------------

void CKHkPushStack::MarkCell(const CKVector3& position, bool on) { MarkCellAt(position, on); }

void CKHkPushStack::ReserveCells(bool first, bool withHolder, const CKVector3& offset) {
  // 1.
  if (m_pBelow == nullptr && m_pCarried == nullptr && !(m_u32PushFlags & kStacked) && m_bBlockCellReserved) {
    // The old mark has to be cleared before step 3 overwrites m_PFBlock, the record of where that
    // mark was set. The flag keeps a cell this block never marked from being cleared.
    MarkCell(m_PFBlock.m_vPoint, false);
    m_bBlockCellReserved = false;
  }
  // 2.
  if (m_bHolderCellReserved && m_pHolder) {
    // While a held block moves with another on top, other than in a quarter turn, the holder's
    // mark is not cleared here.
    const bool keep = m_u8State == kMove && m_pCarried != nullptr && !(m_u32PushFlags & kQuarterTurn);
    if (!keep) {
      MarkCell(m_PFHolder.m_vPoint, false);
      m_bHolderCellReserved = false;
    }
  }
  // 3.
  m_PFBlock.Set(game::Add(GetWorldPosition(), offset));
  // 4.
  if (first) {
    // A block standing on another marks no ground cell, and the call ends here, so the holder's
    // step is skipped as well.
    if (m_pBelow != nullptr) return;
    if (!(m_u32PushFlags & kStacked)) {
      MarkCell(m_PFBlock.m_vPoint, true);
      m_bBlockCellReserved = true;
    }
  }
  // 5.
  if (m_pHolder == nullptr || !withHolder) {
    m_bHolderCellReserved = false;
    return;
  }
  CKGrpHero* team = GetTeam();
  CSGHotSpot* spot = team ? m_pHolder->GetHotSpot(team->GetHotSpotIndex(m_pHolder->GetTeamIndex(), 0)) : nullptr;
  CKVector3 at;
  if (spot && spot->GetWorldPosition(&at)) {
    // The marked point is stored because step 2 of a later call needs it to clear the same cell.
    // Without a team or hot spot no new mark is made.
    m_PFHolder.Set(at);
    MarkCell(at, true);
    m_bHolderCellReserved = true;
  }
}

bool CKHkPushStack::IsCellFree(const CKVector3& point, bool probe) {
  CKPFMover mover;
  mover.Init(kPushCellMover, 0.2f * kCellSize, mover.m_fStepTolerance,
             mover.m_fClimbLimit);
  CKVector3 probed = point;
  if (probe) ProbeGround(&probed, kDefaultProbeHeight, 0.2f, false);
  // Only a held block has a rig. Ground that differs from the rig's height by 0.85 of the block
  // height or more, up or down, is refused: for a block 1 high with the rig at 0, ground at 0.9
  // fails and at 0.8 passes.
  if (CSGMovable* rig = GetRigNode()) {
    const CKVector3* rigAt = rig->GetWorldPosition();
    if (rigAt && std::fabs(probed.y - rigAt->y) >= 0.85f * m_fHeight) return false;
  }
  CKPFPosition position;
  position.Set(probed);
  if (position.m_u16Node == CKPFPosition::kNoNode) return false;
  return !PushCellBlocked(position, mover.m_u32Flags);
}

// Sweeps a horizontal line at `height` above the start point; the difference in height between the
// two ends is dropped. Without a collision service the path counts as free.
bool CKHkPushStack::IsPathFree(const CKVector3& from, const CKVector3& to, float height) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (collision == nullptr) return true;
  // Takes only this block out of the sweep, so it cannot stop its own path; unlike in ProbeGround,
  // the blocks it carries stay in.
  SetCollisionActive(false);
  CKCollisionRay ray;
  ray.m_vOrigin = CKVector3{from.x, from.y + height, from.z};
  ray.m_vMotion = game::Sub(to, from);
  ray.m_vMotion.y = 0.0f;
  CKSweepHit hit;
  const std::int32_t result = collision->SweepPoint(&ray, 0.2f, &hit, nullptr, nullptr, true);
  SetCollisionActive(!IsHidden());
  // Results 1 to 3 count as something in the way; zero, negative and larger values count as free.
  return result < 1 || result > 3;
}

// ---- neighbours and stones -------------------------------------------------------------------------------------

CKHkPushStack* CKHkPushStack::FindByCollision(const CKObject* collision) {
  CKHkPushStack* found = nullptr;
  if (m_pGroup == nullptr || collision == nullptr) return nullptr;
  // This block is never returned, so a caller that also cares about standing on this one compares
  // with m_pCollision itself, as ScanForHeroes does.
  m_pGroup->ForEachStack([&](CKHkPushStack* other) {
    if (found == nullptr && other != this && other->m_pCollision == collision) found = other;
  });
  return found;
}

CKObject* CKHkPushStack::FindPressureStoneAt(const CKVector3& point) {
  CKGrpMeca* group = CKHkMeca::GetMechanismGroup();
  if (group == nullptr) return nullptr;
  for (std::uint32_t i = 0;; ++i) {
    CKHkMeca* hook = group->GetActive(i);
    // The first null entry marks the end of the active list and is what ends the loop when no
    // stone matches.
    if (hook == nullptr) return nullptr;
    if (!hook->IsKindOf(kPushStoneType)) continue;
    const CKVector3 at = PushNodeWorld(hook->m_pNode);
    const float dx = at.x - point.x, dz = at.z - point.z;
    // A circle of radius 0.5 on the ground plane, with height ignored. The two single-axis tests
    // are a cheap first cut: an offset of 0.4 on both axes passes them but fails the circle with
    // 0.32 against 0.25.
    if (std::fabs(dx) <= 0.5f && std::fabs(dz) <= 0.5f && dx * dx + dz * dz <= 0.25f) return hook;
  }
}

// Returns 0 only when another block already holds the stone at the target, and then hands back no
// stone. With no stone there at all it returns 1 and a null stone, so the return value alone does
// not tell whether one was found.
std::uint32_t CKHkPushStack::ScanObstacles(const CKVector3& target, CKObject** stone) {
  CKObject* found = FindPressureStoneAt(target);
  bool taken = false;
  if (found && m_pGroup)
    m_pGroup->ForEachStack([&](CKHkPushStack* other) { taken = taken || (other != this && other->m_pPressureStone == found); });
  if (stone) *stone = taken ? nullptr : found;
  return taken ? 0 : 1;
}

void CKHkPushStack::SetChainCollision(bool on) {
  CKWalkBound bound;
  // Walks upwards from this block through what it carries. The check on m_pCarried ends a ring
  // that comes back here, and the walk bound covers a ring further up that does not include this
  // block.
  for (CKHkPushStack* stack = this; stack != nullptr && bound.Step(); stack = stack->m_pCarried) {
    stack->SetCollisionActive(on);
    if (stack->m_pCarried == this) break;
  }
}

void CKHkPushStack::RefreshNeighbours() {
  if (m_pGroup == nullptr) return;
  const CKVector3 at = GetWorldPosition();
  m_pGroup->ForEachStack([&](CKHkPushStack* other) {
    if (other == this) return;
    const CKVector3 p = other->GetWorldPosition();
    const float dx = p.x - at.x, dz = p.z - at.z;
    // Grab points depend on the ground around a block, so those within 2.1 on the ground plane
    // (4.41 is its square) are recomputed against this block's present place.
    if (std::fabs(dx) <= 2.1f && std::fabs(dz) <= 2.1f && dx * dx + dz * dz <= 4.41f) other->ComputeGrabPoints();
  });
}

// ---- stacking --------------------------------------------------------------------------------------------------

void CKHkPushStack::AttachToRig(CKObject* attachment) {
  // The attachment record's node (its bone's frame when it names one) at the record's offset.
  CSGMovable* rig = GetRigNode();
  (void)attachment;
  if (rig == nullptr || !rig->IsKindOf(CSGBranch::kTypeId)) return;
  // Needs m_pHolder to be set, since the rig comes from it. The zero offset is meant in the rig's
  // frame, so the change of parent comes first.
  PushReparent(m_pNode, static_cast<CSGBranch*>(rig));
  if (CSGMovable* movable = PushMovable(m_pNode)) game::PlaceNode(movable, CKVector3{0.0f, 0.0f, 0.0f});
}

void CKHkPushStack::PlaceOnBlock(CKHkPushStack* lower) {
  if (lower == nullptr || lower == this) return;
  CKObject* parent = lower->m_pNode;
  if (parent && parent->IsKindOf(CSGBranch::kTypeId)) {
    PushReparent(m_pNode, static_cast<CSGBranch*>(parent));
    // The offset is relative to the block below, so only that block's height counts. In a stack of
    // three blocks 1 high, the top one sits at local y 1 under the middle one, at height 2 above
    // the lowest.
    if (CSGMovable* movable = PushMovable(m_pNode)) game::PlaceNode(movable, CKVector3{0.0f, lower->m_fHeight, 0.0f});
  } else {
    // No branch to hang under: stand on top of it in the world.
    const CKVector3 at = lower->GetWorldPosition();
    SetPosition(CKVector3{at.x, at.y + lower->m_fHeight, at.z});
  }
  // Hanging under the lower block does not go through SetPosition, so the stored position is
  // refreshed here.
  m_vPosition = GetWorldPosition();
}

void CKHkPushStack::RebuildStackLinks() {
  // A support remembered in m_pRestingOn, set when a hero took the block, takes precedence over
  // the present m_pBelow.
  if (m_pRestingOn) m_pBelow = m_pRestingOn;
  if (m_pBelow == this) m_pBelow = nullptr;
  if (m_pBelow == nullptr) return;
  // Blocks named by the level data may stand on each other in a ring: the block that would
  // close it stands on nothing.
  CKWalkBound bound;
  // Starts two blocks down because the direct self-link was ruled out above. If A stands on B and
  // B on A, rebuilding A finds A under B at the first step and clears A's link, leaving B on A.
  for (const CKHkPushStack* lower = m_pBelow->m_pBelow; lower != nullptr && bound.Step(); lower = lower->m_pBelow) {
    if (lower == this) {
      PC_LOG(Warn, "mechanisms", "push stack %u: the blocks below it stand on it; it stands on nothing", m_LogNumber.Get());
      m_pBelow = nullptr;
      return;
    }
  }
  m_pBelow->m_pCarried = this;
  // The remembered link has now become a real one, so both of its ends are cleared, the far end
  // first while m_pRestingOn still points to it.
  if (m_pRestingOn) m_pRestingOn->m_pRestingOnMe = nullptr;
  m_pRestingOn = nullptr;
  m_pBelow->m_pRestingOnMe = nullptr;
  // A held block keeps its present parent; only the links and flags are restored for it.
  if (m_pHolder == nullptr) PlaceOnBlock(m_pBelow);
  m_u32PushFlags |= kStacked;
  m_pBelow->m_u32PushFlags |= kStacked;
}

void CKHkPushStack::CutStackLinks(bool rebuild) {
  // The links and the flag are cleared before ReserveCells runs, because it refuses to mark a cell
  // for a block that still counts as stacked.
  if (CKHkPushStack* below = m_pBelow) {
    m_pBelow = nullptr;
    if (below->m_pCarried == this) below->m_pCarried = nullptr;
    below->m_u32PushFlags &= ~kStacked;
    below->ReserveCells(true, false, CKVector3{0.0f, 0.0f, 0.0f});
  }
  if (CKHkPushStack* carried = m_pCarried) {
    // The block on top loses its support, so it takes its own cell and starts to fall. Its back
    // link is cleared only if it still points here.
    m_pCarried = nullptr;
    if (carried->m_pBelow == this) carried->m_pBelow = nullptr;
    carried->m_u32PushFlags &= ~kStacked;
    carried->ReserveCells(true, false, CKVector3{0.0f, 0.0f, 0.0f});
    carried->SwitchState(nullptr, kFall, 8);
  }
  m_u32PushFlags &= ~kStacked;
  // m_pBelow is null by now, so a stack is rebuilt only when m_pRestingOn still names a support.
  if (rebuild) RebuildStackLinks();
}

void CKHkPushStack::AttachToSectorRoot() {
  CSGBranch* root = PushSectorRoot(m_u32Owner);
  if (root == nullptr) root = PushSectorRoot(0);
  CSGMovable* movable = PushMovable(m_pNode);
  if (movable == nullptr) return;
  // Read before the parent changes and written back after, so the block does not jump. If neither
  // sector gives a root, the node ends up without a parent.
  const CKVector3 at = GetWorldPosition();
  PushReparent(m_pNode, root);
  game::PlaceNode(movable, at);
}

// Puts the block back at its reset position, working out anew whether it stands on a stone, on
// another block or on plain ground. The probe comes first because the stone check compares against
// the contact it leaves.
void CKHkPushStack::ResetPlacement() {
  CKVector3 at = m_vResetPosition;
  ProbeGround(&at, 0.0f, 0.2f, false);
  CKObject* stone = nullptr;
  ScanObstacles(at, &stone);
  CKObject* ground = m_GroundContact.IsFound() ? m_GroundContact.m_pGround : nullptr;
  m_pPressureStone = nullptr;
  // Being near a stone is not enough: the probe must have hit the stone's own ground. Otherwise
  // what it hit is kept as the resting ground.
  if (stone && ground && ground == static_cast<CKHkMeca*>(stone)->GetGround(0)) {
    m_pPressureStone = stone;
  } else {
    m_pRestingGround = ground;
  }
  AttachToSectorRoot();
  if (CSGMovable* movable = PushMovable(m_pNode)) {
    const CKVector3 up = game::kAxisY;
    // A zero facing cannot give an orientation, so the node then keeps the one it has.
    if (!game::IsZero(m_vFacing)) movable->OrientUpAt(&up, &m_vFacing);
  }
  if (m_pBelow) {
    RebuildStackLinks();
  } else {
    if (m_pPressureStone) at.y = PushNodeWorld(static_cast<CKHook*>(m_pPressureStone)->m_pNode).y;
    SetPosition(at);
  }
  // Both positions are made equal, so the jump back leaves no difference between the last and the
  // current one.
  m_vPosition = m_vLastPosition = GetWorldPosition();
  RestartInIdle(nullptr);
}

// ---- heroes ----------------------------------------------------------------------------------------------------

void CKHkPushStack::AttachHero(CKHkHero** slot, bool placeOnRig) {
  CKHkHero* hero = slot ? *slot : nullptr;
  if (hero == nullptr) return;
  // Attaching comes first, then a leader must also win the group's slot for its team index. If
  // either step fails, the attachment is undone and the caller's pointer is cleared, so a member
  // passed as the slot never keeps a hero that was turned away.
  if (!hero->AttachToObject(this, 1) ||
      (hero->IsLeader() && (m_pGroup == nullptr || !m_pGroup->ClaimHeroSlot(this, hero->GetTeamIndex())))) {
    if (hero->GetAttachedObject() == this) hero->DetachFromObject();
    *slot = nullptr;
    return;
  }
  hero->SetObjectSteersHero(true);
  // A hero who is not a leader is simply carried along: it claims no slot and moves no rig.
  if (!hero->IsLeader()) {
    hero->SetCarriedByObject(true);
    return;
  }
  // m_pGroup cannot be null here, since a leader without a group was turned away above. The rig
  // faces along m_u32HolderSide, so that side must be set before the call.
  if (CSGMovable* rig = m_pGroup->GetRig(hero->GetTeamIndex())) {
    game::PlaceNode(rig, GetWorldPosition());
    const CKVector3 up = game::kAxisY, dir = GetSideDirection(m_u32HolderSide);
    rig->OrientUpAt(&up, &dir);
  }
  if (placeOnRig) {
    SnapToGrid(m_pNode, true);
    // The support is remembered on both blocks, so RebuildStackLinks can restore the stack later.
    m_pRestingOn = m_pBelow;
    if (m_pBelow) m_pBelow->m_pRestingOnMe = this;
  }
}

void CKHkPushStack::TakeCandidate(CKClock* frame) {
  if (m_pCandidate == nullptr) return;
  // A leader displaces a holder who is not one. The candidate is not consumed in this branch; the
  // block is only freed and restarted.
  if (m_pHolder && !m_pHolder->IsLeader()) {
    ReleaseHolder(true);
    RestartInIdle(frame);
    return;
  }
  if (m_pHolder) {
    // With a leader already holding, the newcomer becomes the partner; if there is one already,
    // nothing changes.
    if (m_pPartner) return;
    m_pPartner = m_pCandidate;
    m_pCandidate = nullptr;
    AttachHero(&m_pPartner, false);
    return;
  }
  m_pHolder = m_pCandidate;
  m_pCandidate = nullptr;
  m_aEvents[9].Fire(this);
  // ScanForHeroes stored the chosen grab point under the player's slot. No stored point, or one
  // off the path graph, leads to a refusal below.
  const std::uint8_t slot = m_pHolder->GetLeaderPlayerSlot();
  m_u8HolderGrabPoint = slot < m_HeroGrabPoint.size() ? m_HeroGrabPoint[slot] : kNoGrabPoint;
  const std::uint32_t size = m_pGroup ? m_pGroup->GetBlockSize() : 1;
  if (m_u8HolderGrabPoint < m_GrabPoints.size()) m_u32HolderSide = SideOfPoint(m_u8HolderGrabPoint, size);
  const CKPFPosition* point = m_u8HolderGrabPoint < m_GrabPoints.size() ? &m_GrabPoints[m_u8HolderGrabPoint] : nullptr;
  bool refuse = point == nullptr || point->m_u16Node == CKPFPosition::kNoNode;
  if (!refuse) {
    const CKPFMover* mover = m_pHolder->GetPathMover();
    const bool blocked = PushCellBlocked(*point, mover->m_u32Flags);
    CKObject* ground = m_GroundContact.m_pGround;
    const bool onBlock = ground && ground->IsKindOf(CDynamicGround::kTypeId) && FindByCollision(ground) != nullptr;
    // A blocked cell alone does not refuse the hero; the ground contact must also belong to
    // another block.
    refuse = blocked && onBlock;
  }
  m_u32PushFlags = refuse ? (m_u32PushFlags | kRefused) : (m_u32PushFlags & ~kRefused);
  if (point) {
    // The cell is marked and its point kept in m_vReservedCellBack, which ReleaseHolder uses to
    // clear the mark.
    MarkCell(point->m_vPoint, true);
    m_vReservedCellBack = point->m_vPoint;
    m_PFBlock = *point;
  }
  // A refused hero is still attached, but the block is not snapped and its support is not
  // remembered. m_u32HolderSide is already set, as AttachHero needs it for the rig.
  AttachHero(&m_pHolder, !refuse);
}

bool CKHkPushStack::ReleaseHolder(bool replace) {
  if (m_pHolder == nullptr || m_pGroup == nullptr) return false;
  // If the group does not give the slot back, the call stops before anything else has changed, and
  // false tells the caller that the hero still holds the block.
  if (!m_pGroup->ReleaseHeroSlot(this, m_pHolder->GetTeamIndex())) return false;
  // A zero vector stands for "no cell reserved". The mark is kept during a step up and while the
  // block has a remembered support.
  if (!game::IsZero(m_vReservedCell) && GetMoveKind() != kStepUp && m_pRestingOn == nullptr) {
    MarkCell(m_vReservedCell, false);
    m_vReservedCell = CKVector3{0.0f, 0.0f, 0.0f};
  }
  if (!game::IsZero(m_vReservedCellBack) && m_u8State != kRefuse) {
    MarkCell(m_vReservedCellBack, false);
    m_vReservedCellBack = CKVector3{0.0f, 0.0f, 0.0f};
  }
  if (replace) {
    // The node goes back under a sector root first, because SnapToGrid works in the parent's
    // frame.
    AttachToSectorRoot();
    SnapToGrid(m_pNode, false);
  }
  ReleaseHero(&m_pHolder);
  ReleaseHero(&m_pSupporterA);
  ReleaseHero(&m_pSupporterB);
  // The partner is only detached; it does not pass through ReleaseHero and so causes no new cell
  // reservation.
  if (m_pPartner && m_pPartner->GetAttachedObject() == this) m_pPartner->DetachFromObject();
  m_pPartner = nullptr;
  m_aEvents[10].Fire(this);
  return true;
}

void CKHkPushStack::ReleaseHero(CKHkHero** slot) {
  CKHkHero* hero = slot ? *slot : nullptr;
  if (hero == nullptr) return;
  DetachNodeToRoot(hero);
  hero->SetCarriedByObject(false);
  if ((hero == m_pHolder || hero->IsLeader()) && !(m_u32PushFlags & kRefused) && hero->GetPosition()) {
    CKVector3 at = *hero->GetPosition();
    ProbeGround(&at, 1.0f, 0.2f, false);
    CKObject* ground = m_GroundContact.IsFound() ? m_GroundContact.m_pGround : nullptr;
    // A partner standing on another block does not trigger a new reservation. ReserveCells can
    // clear the holder's cell only while m_pHolder is set, so the slot is emptied after this call,
    // at the very end.
    if (!(hero == m_pPartner && FindByCollision(ground) != nullptr)) ReserveCells(true, false, CKVector3{0.0f, 0.0f, 0.0f});
  }
  if (hero->GetAttachedObject() == this) hero->DetachFromObject();
  *slot = nullptr;
}

void CKHkPushStack::PlaceHeroAtHotSpot(CKHkHero* hero, CSGHotSpot* hotSpot) {
  if (hero == nullptr || hotSpot == nullptr) return;
  hero->SetObjectDrivesAnimation(true);
  hero->SetObjectHoldsHero(true, nullptr, nullptr);
  CSGMovable* node = PushMovable(hero->m_pNode);
  CKVector3 spot;
  if (node == nullptr || !node->IsKindOf(CSGLeaf::kTypeId) || !hotSpot->GetWorldPosition(&spot)) return;
  // Measured before the hero is hung under the hot spot, so that its height above the spot
  // survives the change of parent.
  const float dy = PushNodeWorld(node).y - spot.y;
  hotSpot->AttachNode(static_cast<CSGLeaf*>(node));
  game::PlaceNode(node, CKVector3{0.0f, dy, -GetHeroGrabDistance(hero)});
  // The tilt grows with the height difference: none at dy = 0, an angle of 1 at dy = 0.1, and the
  // other way when the hero is below the spot.
  node->Rotate(&game::kAxisX, 10.0f * dy);
}

void CKHkPushStack::DetachNodeToRoot(CKObject* object) {
  // Accepts either a hook, whose node is then used, or a node itself.
  CKObject* node = object && object->IsKindOf(CKHook::kTypeId) ? static_cast<CKHook*>(object)->m_pNode : object;
  CSGMovable* movable = PushMovable(node);
  if (movable == nullptr) return;
  CSGBranch* root = PushSectorRoot(0);
  if (root == nullptr) return;
  const CKVector3 at = PushNodeWorld(node);
  PushReparent(node, root);
  game::PlaceNode(movable, at);
}

void CKHkPushStack::EjectHeroes() {
  CKGrpHero* team = GetTeam();
  CKHkHero** leaders = team ? team->GetLeaders() : nullptr;
  const std::uint32_t count = leaders ? team->GetLeaderCount() : 0;
  const CKVector3 at = GetWorldPosition();
  const float half = 0.5f * kCellSize;
  for (std::uint32_t i = 0; i < count; ++i) {
    CKHkHero* hero = leaders[i];
    const CKVector3* p = hero ? hero->GetPosition() : nullptr;
    // Only a leader within half a cell of the block's position on all three axes is moved; the
    // rest are left alone.
    if (p == nullptr || std::fabs(p->x - at.x) > half || std::fabs(p->y - at.y) > half || std::fabs(p->z - at.z) > half)
      continue;
    ComputeGrabPoints();
    // The top of the block is the fallback when no side point has a free cell; otherwise the first
    // free one in index order wins, not the nearest.
    CKVector3 target{at.x, at.y + m_fHeight, at.z};
    const std::uint32_t sides = 4u * (m_pGroup ? m_pGroup->GetBlockSize() : 1u);
    for (std::uint32_t k = 0; k < sides && k < m_GrabPoints.size(); ++k) {
      if (m_GrabPoints[k].m_u16Node != CKPFPosition::kNoNode &&
          !PushCellBlocked(m_GrabPoints[k], kPushCellMover)) {
        target = m_GrabPoints[k].m_vPoint;
        break;
      }
    }
    if (CKObject* holder = hero->GetAttachedObject()) holder->HandleMessage(kMsgLetGo, hero);
    if (hero->AttachToObject(this, 3)) {
      // Held, then let go at the target: the hero takes that pose.
      const CKVector3 facing = *hero->GetFacingDirection();
      hero->SetObjectHoldsHero(true, nullptr, nullptr);
      hero->SetObjectHoldsHero(false, &target, &facing);
      if (CSGMovable* node = PushMovable(hero->m_pNode)) node->UpdateWorldMatrix();
      hero->DetachFromObject();
    }
  }
}

void CKHkPushStack::ScanForHeroes() {
  CKGrpHero* team = GetTeam();
  CKHkHero** leaders = team ? team->GetLeaders() : nullptr;
  const std::uint32_t count = leaders ? team->GetLeaderCount() : 0;
  CKZqGameManager* manager = PushManager();
  CKBase* enemies = manager ? manager->m_apGroups[0] : nullptr;
  auto* enemyGroup = enemies && enemies->IsKindOf(CKGrpEnemy::kTypeId) ? static_cast<CKGrpEnemy*>(enemies) : nullptr;
  const std::uint32_t size = m_pGroup ? m_pGroup->GetBlockSize() : 1;
  const std::uint32_t sides = 4u * size;
  const CKVector3 at = GetWorldPosition();
  CKHkHero* found = nullptr;
  bool computed = false;
  for (std::uint32_t i = count; i-- > 0;) {
    CKHkHero* hero = leaders[i];
    const CKVector3* p = hero ? hero->GetPosition() : nullptr;
    // The current holder and partner are already served, and a hero claimed by another block is
    // passed over below.
    if (p == nullptr || hero == m_pHolder || hero == m_pPartner) continue;
    CKHkPushStack* claim = m_pGroup ? m_pGroup->GetClaim(hero->GetTeamIndex()) : nullptr;
    if (claim && claim != this) continue;
    if (enemyGroup && enemyGroup->AnyEnemyInCone(p->x, p->y, p->z, 0.0f, 0.0f, 1.0f, 3.1415927f, 2.5f)) continue;
    // A hero standing on a block, this one included, cannot grab. FindByCollision leaves this
    // block out, hence the second test.
    if (FindByCollision(hero->GetGroundObject()) != nullptr || (m_pCollision && hero->GetGroundObject() == m_pCollision))
      continue;
    const std::uint8_t slot = hero->GetLeaderPlayerSlot();
    // The point from an earlier scan is dropped before the search, so a hero who no longer
    // qualifies keeps no old choice for TakeCandidate to read.
    if (slot < m_HeroGrabPoint.size()) m_HeroGrabPoint[slot] = kNoGrabPoint;
    // Computed once for the scan, and only when a hero gets this far, because each point costs a
    // ground probe.
    if (!computed) {
      ComputeGrabPoints();
      computed = true;
    }
    std::uint32_t excluded = 0xFFFFFFFFu;
    for (std::uint32_t attempt = 0; attempt < sides; ++attempt) {
      std::uint32_t best = 0xFFFFFFFFu;
      float bestSq = 0.0f;
      for (std::uint32_t k = 0; k < sides && k < m_GrabPoints.size(); ++k) {
        if (k == excluded) continue;
        const CKVector3 d = game::Sub(m_GrabPoints[k].m_vPoint, *p);
        const float dsq = game::Dot(d, d);
        if (best == 0xFFFFFFFFu || dsq < bestSq) {
          best = k;
          bestSq = dsq;
        }
      }
      // Compares squared distances, height included. The limit is half the squared range: with
      // m_fGrabRangeSq at 4, a hero may be at most about 1.41 away. If the nearest point is too
      // far, the others are too.
      if (best == 0xFFFFFFFFu || bestSq > 0.5f * m_fGrabRangeSq) break;
      const std::uint32_t side = SideOfPoint(best, size);
      bool ok = !(m_pHolder && side == m_u32HolderSide);
      if (ok) {
        CKVector3 point = m_GrabPoints[best].m_vPoint;
        ProbeGround(&point, kDefaultProbeHeight, 0.2f, false);
        CKPFPosition cell;
        cell.Set(point);
        const bool cellFree = cell.m_u16Node != CKPFPosition::kNoNode &&
                              !PushCellBlocked(cell, hero->GetPathMover()->m_u32Flags);
        const bool onBlock = m_pBelow != nullptr;
        // The ground at the point must be within 0.85 of the block height of the block itself. A
        // blocked cell is tolerated when this block stands on another one or a pressure stone lies
        // at the point.
        ok = std::fabs(point.y - at.y) < 0.85f * m_fHeight &&
             (cellFree || onBlock || FindPressureStoneAt(point) != nullptr);
        if (ok) {
          SetCollisionActive(false);
          ok = IsPathFree(CKVector3{p->x, p->y, p->z}, point, 0.5f * static_cast<float>(size));
          SetCollisionActive(!IsHidden());
        }
        if (ok && manager) {
          manager->ClaimHero(this, 1, hero->GetLeaderPlayerSlot());
          if (slot < m_HeroGrabPoint.size()) m_HeroGrabPoint[slot] = static_cast<std::uint8_t>(best);
          // Every leader that passes is claimed and keeps its point, but only the current hero
          // brings up the icon.
          if (hero == team->GetCurrentHero()) found = hero;
        }
      }
      if (ok) break;
      // The opposite side's point is left out of the next attempt.
      const std::uint32_t opposite = OppositeSide(side) * size + (best % size);
      excluded = opposite;
    }
  }
  m_pIconHero = found;
  // The grab icon gives way to the mash icon and to a partner. It is taken from the group once and
  // reused by later scans until the condition fails, when it is handed back.
  if (found && m_pMashIcon == nullptr && m_pPartner == nullptr) {
    if (m_pGrabIcon == nullptr && m_pGroup) m_pGrabIcon = m_pGroup->TakeGrabIcon(this);
    if (m_pGrabIcon && m_pGrabIcon->IsKindOf(CKInputIconNodeFx::kTypeId)) {
      auto* icon = static_cast<CKInputIconNodeFx*>(m_pGrabIcon);
      icon->m_i32PlayerOverride = found->GetLeaderPlayerSlot();
      CSGMovable* node = PushMovable(m_pNode);
      if (node && node->GetWorldMatrix()) icon->PlaceAtMatrix(*node->GetWorldMatrix());
    }
  } else if (m_pGrabIcon) {
    m_pGrabIcon->StopAndRelease(this);
    m_pGrabIcon = nullptr;
  }
}

void CKHkPushStack::ReturnIcons() {
  if (m_pGrabIcon) m_pGrabIcon->StopAndRelease(this);
  if (m_pMashIcon) m_pMashIcon->StopAndRelease(this);
  // Clearing both pointers makes a second call harmless and lets the next scan take a fresh grab
  // icon.
  m_pGrabIcon = m_pMashIcon = nullptr;
}

void CKHkPushStack::EmitDust(CParticlesNodeFx* particles, const CKVector3& position) {
  // Once the queue is full, further points are dropped rather than waiting for room.
  if (particles == nullptr || particles->GetQueuedPoints() >= kMaxDustPoints) return;
  particles->AddEmitPoint(&position);
  particles->SetEmitting(true);
}

// ---- cell tests of the machine ---------------------------------------------------------------------------------

bool CKHkPushStack::IsGrabPointCellBlocked(std::uint32_t index) {
  // Judges the position stored by the last ComputeGrabPoints, without probing again. An index out
  // of range or a point off the path graph counts as blocked.
  if (index >= m_GrabPoints.size()) return true;
  const CKPFPosition& point = m_GrabPoints[index];
  return point.m_u16Node == CKPFPosition::kNoNode || PushCellBlocked(point, kPushCellMover);
}

// The same test for a free point and a mover of the caller's choice. The point is taken as given,
// with no ground probe, so its height must already be right.
bool CKHkPushStack::IsCellBlockedFor(const CKVector3& point, std::uint32_t moverWord) {
  CKPFPosition position;
  position.Set(point);
  return position.m_u16Node == CKPFPosition::kNoNode || PushCellBlocked(position, moverWord);
}
