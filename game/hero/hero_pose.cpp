// The hero's node pose (lag, lean, bank, slide tilt, heading), the slope
// class, keeping leaders in view and placing a lost follower near the camera.

#include <algorithm>
#include <cmath>

#include "camera/camera_service.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/world/ramp.h"
#include "game/common/game_utils.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_internal.h"
#include "game/hero/hk_hero.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

using namespace heroflag;
using game::Add;
using game::Dot;
using game::Scale;
using game::Sub;

namespace {

using heroimpl::MovableOf;
using game::kAxisX;
using game::kAxisY;
using game::PlaceNode;
const CKVector3 kAxisZ{0.0f, 0.0f, 1.0f};

}  // namespace

CSGMovable* heroimpl::MovableOf(CKObject* node) {
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

// Rebuilds the node from identity on each call, so lag, lean and bank must persist in hero members
// and cannot be read back from the node. A null frame gives a time step of zero.
void CKHkHero::UpdateNodePose(CKClock* frame) {
  if ((m_u32W[1] & kW1Held) || (m_u32W[2] & kW2PlacedByHotSpot)) return;
  CSGMovable* node = MovableOf(m_pNode);
  if (node == nullptr) return;
  const float dt = frame ? std::max(frame->GetFrameLength(), 0.0f) : 0.0f;
  // Has to be read before SetIdentity wipes the matrix, because the slide pose turns on from the
  // previous up direction.
  const CKVector3 oldUp = *CKVector3::From(&node->GetModellingMatrix()->up);
  node->SetIdentity();
  // Position, with the lag decaying.
  if ((m_u32W[1] & kW1NodeLags) && (m_u32W[1] & kW1Hanging) == 0) {
    // The offset shrinks at a constant speed. At speed 2, a step of 0.1 takes 0.2 off, so a length
    // of 0.5 is scaled by 0.6 to 0.3. The test below uses <=, so a length of zero never reaches
    // the division.
    const float shrink = Tuning(TuningValue::NodeCatchUpSpeed) * dt;
    const float length = game::Length(m_nodeOffset);
    if (length <= shrink) {
      m_nodeOffset = CKVector3{0.0f, 0.0f, 0.0f};
      m_u32W[1] &= ~kW1NodeLags;
    } else {
      m_nodeOffset = Scale(m_nodeOffset, (length - shrink) / length);
    }
    PlaceNode(node, Add(m_position, m_nodeOffset));
  } else {
    PlaceNode(node, m_position);
    // Also reached while hanging, where the lag is dropped at once instead of decaying.
    m_u32W[1] &= ~kW1NodeLags;
  }
  // Slide pose: the up row follows the slide's ground normal.
  if (m_u32W[3] & kW3SlidePose) {
    // The rate is in degrees per second. The up vector moves in a straight line by at most this
    // much, which is close to the angle for small steps, and is then normalised because the step
    // changes its length.
    const float reach = Tuning(TuningValue::SlidePoseTurnRate) * game::kRadiansPerDegree * dt;
    CKVector3 d = Sub(m_slideUp, oldUp);
    const float length = game::Length(d);
    if (length > reach) d = Scale(d, reach / length);
    const CKVector3 up = game::Normalized(Add(oldUp, d));
    node->OrientUpAt(&up, &m_facing);
    // A slide pose takes its facing from m_facing, so lean, bank and heading are left out and
    // their angles stay frozen.
    return;
  }
  // Lean.
  const CKHeroSpeedBand* band = m_speedBands && m_speedClass < CountSpeedBands() ? &m_speedBands[m_speedClass] : nullptr;
  const std::uint32_t column = m_speedColumn < 3 ? m_speedColumn : 0;
  float leanTarget = 0.0f;
  // ClassifySlope chooses the column: column 1 leans by a positive angle, columns 0 and 2 by a
  // negative one.
  if ((m_u32W[2] & kW2NoLean) == 0 && band && band->m_au8LeanEnables[column] != 0)
    leanTarget = (column == 1 ? 1.0f : -1.0f) * Tuning(TuningByte::LeanAngle);
  if (leanTarget != m_leanAngle) {
    CKRamp ramp{leanTarget, static_cast<float>(Tuning(TuningWord::LeanRate)), m_leanAngle};
    m_leanAngle = ramp.Step(dt);
  }
  if (m_leanAngle != 0.0f) node->Rotate(&kAxisX, m_leanAngle);
  // Bank.
  float bankTarget = 0.0f;
  if (Tuning(TuningByte::Bank) && (m_u32W[3] & kW3NoBank) == 0 && m_speed != 0.0f && !IsAirborne() &&
      (m_u32W[1] & kW1Sliding) == 0) {
    const float e = game::WrapAnglePi(m_heading - AngleXZFromX(&m_wantedDirection));
    // Bank is full at a turn of 90 degrees per second. With dt 0.1, an error of 4.5 degrees gives
    // h 0.5; at half the full-bank speed g is also 0.5, leaving a quarter of the bank angle. The
    // sign is opposite to the error.
    const float h = dt > 0.0f ? std::min(std::fabs(e) / (dt * game::kPi / 2.0f), 1.0f) : 1.0f;
    const float full = Tuning(TuningValue::FullBankSpeed);
    const float g = full != 0.0f ? std::min(m_speed, full) / full : 1.0f;
    bankTarget = Tuning(TuningByte::BankAngle) * h * g * (e < 0.0f ? 1.0f : -1.0f);
  }
  if (bankTarget != m_bankAngle) {
    CKRamp ramp{bankTarget, static_cast<float>(Tuning(TuningWord::BankRate)), m_bankAngle};
    m_bankAngle = ramp.Step(dt);
  }
  if (m_bankAngle != 0.0f) node->Rotate(&kAxisZ, m_bankAngle);
  // Heading: the model faces +z in its own frame.
  node->Rotate(&kAxisY, (game::kPi / 2.0f - m_heading) * game::kDegreesPerRadian);
}

// Sorts the ground ahead into speed columns: 0 for level, airborne or standing, 1 for downhill and
// 2 for uphill. With a limit of 15 degrees, -20 gives column 2 and 10 gives column 0.
void CKHkHero::ClassifySlope() {
  m_speedColumn = 0;
  if (Tuning(TuningByte::SlopeClasses) && (m_u32W[0] & (kW0NoSlopeClass | kW0Airborne)) == 0 && m_speed != 0.0f) {
    // Projects the facing onto the ground plane; the angle between the two is the slope along the
    // walking direction, not the steepest one.
    const CKVector3 s = game::Normalized(Sub(m_facing, Scale(m_groundNormal, Dot(m_facing, m_groundNormal))));
    const float dot = Dot(m_facing, s);
    // Rounding can push the dot product just outside -1 to 1, where acos would return NaN.
    m_slopeAngle = dot >= 1.0f ? 0.0f : std::acos(std::max(dot, -1.0f)) * game::kDegreesPerRadian;
    // Facing against the normal means walking uphill, which counts as negative.
    if (Dot(m_facing, m_groundNormal) < 0.0f) m_slopeAngle = -m_slopeAngle;
    if (std::fabs(m_slopeAngle) >= Tuning(TuningByte::SlopeClassAngle)) m_speedColumn = m_slopeAngle >= 0.0f ? 1 : 2;
  } else {
    m_slopeAngle = 0.0f;
  }
}

// Trims this frame's own move so that leaders stay inside the camera's frustum. It must run before
// m_ownMove is applied, since it only edits that vector.
void CKHkHero::KeepInView() {
  const CKSrvCamera* camera = CKSrvCamera::Get();
  if (camera == nullptr || camera->m_u32KeepInView == 0 || !IsLeader() || m_roleCode == 2 || game::IsZero(m_ownMove) ||
      m_team == nullptr)
    return;
  CKHkHero** leaders = m_team->GetLeaders();
  if (leaders == nullptr) return;
  // The current hero is limited only if some other leader is not standing still, so idle leaders
  // do not tie it down.
  if (m_team->GetCurrentHero() == this) {
    bool otherShown = false;
    for (CKHkHero** it = leaders; *it; ++it)
      if (*it != this && ((*it)->W(5) & kW5StandingStill) == 0) otherShown = true;
    if (!otherShown) return;
  }
  const float size = Tuning(TuningValue::DefaultHeight);
  auto maskOf = [&](const CKHkHero* hero, const CKVector3& centre) {
    (void)hero;
    return camera->GetSphereFrustumMask(CKVector3{centre.x, centre.y + size * 0.5f, centre.z}, size);
  };
  // Tests where this hero would end up, while the other leaders are tested where they are now.
  const std::uint32_t ownMask = maskOf(this, Add(Add(m_position, m_ownMove), m_extraMove));
  bool cut = false;
  for (CKHkHero** it = leaders; *it; ++it) {
    CKHkHero* leader = *it;
    const std::uint32_t mask = leader == this ? ownMask : maskOf(leader, leader->m_position);
    for (std::uint32_t i = 0; i < CKSrvCamera::kFrustumPlanes; ++i) {
      if ((mask & (1u << i)) == 0) continue;
      const CKVector3 n = camera->GetFrustumPlaneDirection(i);
      const float d = Dot(n, m_ownMove);
      // This hero loses movement out through a plane it touches. It also loses movement away from
      // a plane that another leader touches and it does not, for planes 1 to 4. With n (1,0,0), a
      // move of (3,0,2) becomes (0,0,2), and later planes test the trimmed move.
      if ((leader == this && d >= 0.0f) ||
          (i >= 1 && i <= 4 && leader != this && d <= 0.0f && (ownMask & (1u << i)) == 0)) {
        m_ownMove = Sub(m_ownMove, Scale(n, d));
        cut = true;
      }
    }
  }
  if (cut) m_team->MarkKeptInView();
}

void CKHkHero::RelocateNearCamera(bool notify, bool keepState) {
  if ((m_u32W[2] & kW2NoGroundEitherTry) && !IsLeader() && !IsAttached() && m_roleCode == 3)
    m_u32W[2] |= kW2RelocateNearCamera;
  // Waits until the node is no longer drawn, so the hero does not jump while on screen.
  if ((m_u32W[2] & kW2RelocateNearCamera) == 0 || WasNodeDrawn()) return;
  const CKSrvCamera* camera = CKSrvCamera::Get();
  if (camera == nullptr) return;
  const CKVector3 p = Sub(camera->m_avPlacementPoints[0], camera->m_avPlacementPoints[1]);
  const bool placed = Relocate(p, m_facing, notify, true, -1, keepState);
  // A failed placement sets the request again, whatever Relocate did to the word, so the next call
  // retries.
  m_u32W[2] = placed ? (m_u32W[2] & ~kW2RelocateNearCamera) : (m_u32W[2] | kW2RelocateNearCamera);
}

// Writes only position and heading. Stored lag, lean and bank are left out but not reset, so the
// next UpdateNodePose brings them back.
void CKHkHero::SyncNodePose() {
  CSGMovable* node = MovableOf(m_pNode);
  if (node == nullptr) return;
  node->SetIdentity();
  PlaceNode(node, m_position);
  node->Rotate(&kAxisY, (game::kPi / 2.0f - m_heading) * game::kDegreesPerRadian);
}

void CKHkHero::AttachNodeToMainScene() {
  CKObject* root = g_pYellowPages ? g_pYellowPages->m_pSector0Root : nullptr;
  if (m_pNode == nullptr || root == nullptr || !m_pNode->IsKindOf(CSGLeaf::kTypeId) ||
      !root->IsKindOf(CSGBranch::kTypeId))
    return;
  auto* leaf = static_cast<CSGLeaf*>(m_pNode);
  auto* branch = static_cast<CSGBranch*>(root);
  if (leaf->GetParent() == branch) return;
  // Taken from its old parent before being added, so the leaf is never a child of two branches.
  if (CSGBranch* parent = leaf->GetParent()) parent->RemoveChild(leaf);
  branch->AddChild(leaf);
}
