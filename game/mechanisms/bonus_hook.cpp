/*
 * Runs a collectable bonus from placement to release and holds the shared description its pool
 * gives it. Place or SetPosition starts a waiting bonus, Launch may then send it off, and Update
 * moves it by its motion mode until Collect turns it over to the collecting half of Update. A
 * non-null m_pCollector separates the two halves, and m_fAge restarts when a collection begins.
 * Release and Hide freeze the scene node, and that frozen node tells the pool that the bonus is
 * free again. The component's shared matrix must be computed before the bonuses update, since they
 * copy it.
 */
#include "game/mechanisms/bonus_hook.h"

#include <cmath>

#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "game/common/game_utils.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/bonus_pool.h"
#include "game/mechanisms/detail/bonus_beacons.h"
#include "physics/collision/query_records.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace {

constexpr float kBonusTwoPi = 6.28318530718f;
constexpr float kBonusProbeHeight = 2.0f;
// Added along the edge normal in a flight bounce: the speed into the edge comes back at half
// strength, since 1 - 1.5 = -0.5.
constexpr float kBonusEdgeBounce = -1.5f;
// The magnet aims this far above the collector's position.
constexpr float kBonusMagnetLift = 0.5f;

// Checked cast: null for a null object or one of another kind, which callers take as nothing to
// move.
CSGMovable* BonusNode(CKObject* node) {
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

CSGLeaf* BonusLeaf(CKObject* node) {
  return node && node->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(node) : nullptr;
}

// The node's own position (its parent's frame).
CKVector3 BonusNodePosition(CKObject* node) {
  CSGMovable* movable = BonusNode(node);
  const CKMatrix* m = movable ? movable->GetModellingMatrix() : nullptr;
  return m ? *CKVector3::From(&m->pos) : CKVector3{0.0f, 0.0f, 0.0f};
}

// Falls back to the position in the parent's frame when the node has no world position to give.
CKVector3 BonusWorldPosition(CKObject* node) {
  CSGMovable* movable = BonusNode(node);
  const CKVector3* at = movable ? movable->GetWorldPosition() : nullptr;
  return at ? *at : BonusNodePosition(node);
}

// A collector's position: its hook's scene node.
CKVector3 BonusCollectorPosition(CKObject* collector) {
  if (collector && collector->IsKindOf(CKHkHero::kTypeId)) {
    const CKVector3* at = static_cast<CKHkHero*>(collector)->GetPosition();
    if (at) return *at;
  }
  if (collector && collector->IsKindOf(CKHook::kTypeId)) return BonusNodePosition(static_cast<CKHook*>(collector)->m_pNode);
  return CKVector3{0.0f, 0.0f, 0.0f};
}

// Scales the three axes and leaves the position alone, so the bonus changes size without moving.
void BonusScaleAxes(CKMatrix* m, float s) {
  Vec3Scale(CKVector3::From(&m->right), s);
  Vec3Scale(CKVector3::From(&m->up), s);
  Vec3Scale(CKVector3::From(&m->at), s);
}

void BonusIdentity(CKMatrix* m) { MatrixSetIdentity(m); }

// Sector 0's scene root: where an attached bonus goes back to.
CSGBranch* BonusSceneRoot() {
  CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  CKSector* sector = level ? level->GetSector(0) : nullptr;
  CKObject* root = sector ? sector->GetSceneRoot() : nullptr;
  return root && root->IsKindOf(CSGBranch::kTypeId) ? static_cast<CSGBranch*>(root) : nullptr;
}

// Uses the same filter values as the edge ray in Update, so both queries select by the same rule.
CKGroundProbe BonusProbe(float height) {
  CKGroundProbe probe;
  probe.m_fNearHeight = height;
  probe.m_fFarHeight = height;
  probe.m_Filter = CKCollisionFilter{1, 8};
  return probe;
}

// Without a collision service the contact is reset before returning, so a caller that reads its
// state afterwards does not see stale data.
bool BonusFindGround(const CKVector3& at, float height, CKGroundContact* contact) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (collision == nullptr) {
    contact->Reset();
    return false;
  }
  const CKGroundProbe probe = BonusProbe(height);
  collision->FindGround(&probe, contact, &at, 1);
  return contact->IsFound();
}

}  // namespace

// ---- CKHkBonus ----

bool CKHkBonus::IsGone() const {
  // A bonus whose node is no leaf also counts as gone, so the pool does not keep it in its active
  // list.
  CSGLeaf* leaf = BonusLeaf(m_pNode);
  return leaf == nullptr || leaf->IsFrozen();
}

// ---- CKHkBasicBonus ----

CKHkBasicBonus::CKHkBasicBonus() { m_Contact.Reset(); }

// The component packs the modes in another order than the bonus, so each field is moved by itself.
// Component flags 0x2D give motion 1, spin, scale 1 and collect 1, which become 0x458 here. The
// point and attached bits are kept; without a component the modes all become 0. Running this again
// undoes a motion mode set by Launch or Update.
void CKHkBasicBonus::SetModes() {
  const std::uint32_t c = m_pComponent ? m_pComponent->m_u32Flags : 0;
  std::uint32_t f = m_u32Flags & ~(kBonusSpin | (3u << kBonusMotionShift) | (3u << kBonusScaleShift) |
                                   (3u << kBonusOrientShift) | (3u << kBonusCollectShift));
  if (c & (1u << 2)) f |= kBonusSpin;
  f |= (c & 3u) << kBonusMotionShift;
  f |= ((c >> 3) & 3u) << kBonusScaleShift;
  f |= ((c >> 7) & 3u) << kBonusOrientShift;
  f |= ((c >> 5) & 3u) << kBonusCollectShift;
  m_u32Flags = f;
}

// The node is raised by the bob base and m_fHeight records that same offset, because bob motion
// later adds just the difference to the shared height. The minimum age keeps a fresh bonus from
// being collected in its first 0.3 s. The attached bit is cleared without moving the node in the
// scene, so an attached bonus must go through Hide first.
void CKHkBasicBonus::Place(const CKVector3& position, float lifetime) {
  m_fLifetime = lifetime;
  m_fAge = 0.0f;
  m_fMinAge = kSpawnMinAge;
  const float bobBase = m_pComponent ? m_pComponent->m_fBobBase : 0.0f;
  m_fHeight = bobBase;
  if (CSGMovable* node = BonusNode(m_pNode)) {
    CKMatrix m;
    BonusIdentity(&m);
    *CKVector3::From(&m.pos) = CKVector3{position.x, position.y + bobBase, position.z};
    node->SetMatrix(&m);
  }
  if (CSGLeaf* leaf = BonusLeaf(m_pNode)) leaf->SetFrozen(false);
  m_vVelocity = CKVector3{0.0f, 0.0f, 0.0f};
  m_pCollector = nullptr;
  m_u32Flags &= ~(kBonusAtPoint | kBonusAttached);
  SetModes();
}

// A lifetime of -1 never expires, since Update tests for a positive one. A minimum age of -1 lets
// Collect pass at age 0, even before the first Update. m_fHeight is set to the bob base, so the
// given position must already include it, as PlaceAtBeacon does.
void CKHkBasicBonus::SetPosition(const CKVector3& position) {
  if (CSGMovable* node = BonusNode(m_pNode)) game::PlaceNode(node, position);
  m_fLifetime = -1.0f;
  m_fMinAge = -1.0f;
  m_fAge = 0.0f;
  m_pCollector = nullptr;
  m_fHeight = m_pComponent ? m_pComponent->m_fBobBase : 0.0f;
  if (CSGLeaf* leaf = BonusLeaf(m_pNode)) leaf->SetFrozen(false);
  m_u32Flags = (m_u32Flags | kBonusAtPoint) & ~kBonusAttached;
  SetModes();
}

// A beacon that cannot be read leaves the bonus exactly as it was.
void CKHkBasicBonus::PlaceAtBeacon(const CKBeaconRef& beacon) {
  CKVector3 at;
  if (!bonus_beacons::ReadPosition(beacon, &at)) return;
  const float bobBase = m_pComponent ? m_pComponent->m_fBobBase : 0.0f;
  SetPosition(CKVector3{at.x, at.y + bobBase, at.z});
}

void CKHkBasicBonus::Hide() {
  if (CSGLeaf* leaf = BonusLeaf(m_pNode)) leaf->SetFrozen(true);
  if (m_u32Flags & kBonusAttached) {
    CSGLeaf* leaf = BonusLeaf(m_pNode);
    CSGBranch* root = BonusSceneRoot();
    // Goes back under the scene root with its world position kept; a leaf that already hangs there
    // is left alone.
    if (leaf && root && leaf->GetParent() != root) {
      if (CSGBranch* parent = leaf->GetParent()) parent->RemoveChild(leaf);
      root->AddChildKeepWorld(leaf);
    }
    m_u32Flags &= ~kBonusAttached;
  }
}

// The world position is taken before Hide, which may change the node's parent. A full point list
// drops the point and leaves the emitting flag as it was.
void CKHkBasicBonus::Release() {
  if (m_pPool != nullptr) {
    if (m_pPool->m_CollectedPoints.Add(BonusWorldPosition(m_pNode))) m_pPool->m_CollectedPoints.m_bEmitting = true;
  }
  Hide();
}

// An attached bonus hangs under a ground's node, so it cannot stay once that contact is forgotten.
// If it is in the active list, UpdatePool sees it hidden and frees it on its next pass.
void CKHkBasicBonus::ResetContact() {
  m_Contact.Reset();
  if (m_u32Flags & kBonusAttached) Hide();
}

void CKHkBasicBonus::Collect(CKObject* collector, const CKBeaconRef* beacon) {
  // The test is strict: a spawned bonus at age 0.3 is still refused. Arrive comes through here as
  // well, so a hand-over to another collector waits for the same minimum age.
  if (!(m_fAge > m_fMinAge)) return;
  m_pCollector = collector;
  // The rise speed is the starting velocity of a magnet flight, which steering then bends towards
  // the collector. Rising mode reads the component's speed directly instead.
  m_vVelocity = CKVector3{0.0f, m_pComponent ? m_pComponent->m_fRiseSpeed : 0.0f, 0.0f};
  m_fAge = 0.0f;
  m_u32Flags &= ~kBonusAtPoint;
  // The node has to leave the ground before the flight: its position is then in the root's frame,
  // like the collector position it is compared with in Update.
  if (m_u32Flags & kBonusAttached) {
    CSGLeaf* leaf = BonusLeaf(m_pNode);
    CSGBranch* root = BonusSceneRoot();
    if (leaf && root && leaf->GetParent() != root) {
      if (CSGBranch* parent = leaf->GetParent()) parent->RemoveChild(leaf);
      root->AddChildKeepWorld(leaf);
    }
    m_u32Flags &= ~kBonusAttached;
  }
  if (beacon != nullptr) {
    // The bit is written at the touch, not at arrival, so BonusPlaceOne does not put a second
    // bonus at this beacon while the first is still flying.
    m_Beacon = *beacon;
    if (!bonus_beacons::WriteCollectedBit(*beacon, true))
      PC_LOG(Debug, kBonusLog, "collected bonus: its beacon does not resolve");
  } else {
    // Bonuses are reused, so an earlier beacon must not be left for OnCollected to report.
    m_Beacon = CKBeaconRef{};
  }
  // The pick-up sound is counted here or at the end of the collection, depending on this flag.
  if (m_pPool && m_pComponent && (m_pComponent->m_u32Flags & CKBonusCpnt::kSoundAtTouch)) ++m_pPool->m_u32SoundCount;
}

// Skips what Collect does besides: no minimum age test, no beacon and no sound count. Setting the
// collector is enough to put Update into its collecting half.
void CKHkBasicBonus::SendToCollector(const CKVector3& velocity, CKObject* collector) {
  m_pCollector = collector;
  m_vVelocity = velocity;
  m_fAge = 0.0f;
}

// Runs after Place, because it starts from the node's position and replaces the motion mode that
// SetModes chose. It looks for ground at the landing point, then under the bonus itself, and picks
// one of three outcomes: bob in place, free flight, or a timed fall to the rest height. A ground
// that is found replaces the contact passed in.
void CKHkBasicBonus::Launch(const CKVector3& vector, const CKGroundContact* contact) {
  if (contact != nullptr) m_Contact = *contact;
  CKVector3 p = BonusNodePosition(m_pNode);
  CKVector3 landing{p.x + vector.x, p.y, p.z + vector.z};
  float dx = vector.x;
  float dz = vector.z;
  CKGroundContact found;
  const bool first = BonusFindGround(landing, kBonusProbeHeight, &found);
  bool accepted = first && m_pPool && m_pPool->IsValidGround(found.m_pGround);
  // With no valid ground at the landing point the sideways travel is dropped and the bonus goes
  // straight up and down. If its own spot has no valid ground at or below it either, it bobs where
  // it is and can be collected as soon as its age passes 0.
  if (!accepted) {
    landing = p;
    dx = 0.0f;
    dz = 0.0f;
    const bool second = BonusFindGround(p, kBonusProbeHeight, &found);
    if (!second || found.m_u32State != kGroundAtOrBelow || !(m_pPool && m_pPool->IsValidGround(found.m_pGround))) {
      m_vVelocity = CKVector3{0.0f, 0.0f, 0.0f};
      m_u32Flags = (m_u32Flags & ~(3u << kBonusMotionShift)) | (1u << kBonusMotionShift);
      m_fHeight = 0.0f;
      m_fMinAge = 0.0f;
      return;
    }
  } else if (found.m_u32State != kGroundAtOrBelow) {
    landing = found.m_vPoint;
  }
  m_Contact = found;
  CGround* ground = found.m_pGround;
  if (ground != nullptr && ground->IsKindOf(CDynamicGround::kTypeId)) {
    auto* dynamic = static_cast<CDynamicGround*>(ground);
    // Over such a ground no landing is computed: the whole vector becomes the velocity, x and z
    // included, and flight mode looks for ground frame by frame.
    if (dynamic->m_u16Flags & kCollisionKeepFlying) {
      m_vVelocity = vector;
      m_u32Flags = (m_u32Flags & ~(3u << kBonusMotionShift)) | (3u << kBonusMotionShift);
      m_fHeight = 0.0f;
      m_fMinAge = 0.0f;
      return;
    }
    const CKMatrix* inverse = dynamic->GetInverseMatrix();
    CSGLeaf* leaf = BonusLeaf(m_pNode);
    CKObject* groundNode = dynamic->m_pNode;
    CSGBranch* parent = nullptr;
    // A leaf takes no children, so a ground drawn by a leaf lends its parent branch instead.
    if (groundNode && groundNode->IsKindOf(CSGBranch::kTypeId)) {
      parent = static_cast<CSGBranch*>(groundNode);
    } else if (CSGLeaf* groundLeaf = BonusLeaf(groundNode)) {
      parent = groundLeaf->GetParent();
    }
    // Hanging the node under the ground's branch makes the bonus ride along. Its position is first
    // turned into the ground's frame, or it would jump on the change of parent. If one of the
    // three is missing, the bonus stays under its present parent.
    if (inverse && leaf && parent) {
      CKVector3 local;
      inverse->TransformPoints(&local, &p, 1);
      p = local;
      if (CSGBranch* old = leaf->GetParent()) old->RemoveChild(leaf);
      parent->AddChild(leaf);
      game::PlaceNode(leaf, p);
      m_u32Flags |= kBonusAttached;
    }
  }
  const float rest = m_pComponent ? m_pComponent->GetRestHeight() : 0.0f;
  m_fHeight = p.y - found.m_vPoint.y;
  const float drop = m_fHeight > rest ? m_fHeight - rest : 0.0f;
  m_u32Flags = (m_u32Flags & ~(3u << kBonusMotionShift)) | (2u << kBonusMotionShift);
  // Time until the bonus is down at its rest height, from drop = g * t * t / 2 - vy * t. With vy 6
  // and a drop of 4.5 the root is 12 and t = 18 / 12 = 1.5 s, so a displacement of 3 needs a speed
  // of 2.
  float t = (vector.y + std::sqrt(vector.y * vector.y + 2.0f * kGravity * drop)) / kGravity;
  // A launch with no upward speed and no drop gives t = 0; the lower limit keeps the division
  // below finite.
  if (!(t >= kMinFlightTime)) t = kMinFlightTime;
  m_vVelocity = CKVector3{dx / t, vector.y, dz / t};
  (void)landing;
}

// The pool may name another collector, and the collection then starts over towards that one.
// Otherwise the pool is credited and the bonus released.
void CKHkBasicBonus::Arrive() {
  CKObject* other = m_pPool ? m_pPool->GetCollector(m_pCollector) : nullptr;
  if (other != nullptr) {
    Collect(other, nullptr);
    return;
  }
  if (m_pPool) {
    m_pPool->OnCollected(m_pCollector, this);
    if (!(m_pComponent && (m_pComponent->m_u32Flags & CKBonusCpnt::kSoundAtTouch))) ++m_pPool->m_u32SoundCount;
  }
  Release();
}

// Both halves build a matrix in m and a position in p, which are joined at the end. Paths that
// release the bonus or pass it on return early, so they neither write the matrix nor add a main
// effect point.
void CKHkBasicBonus::Update(CKClock* frame) {
  if (m_pPool == nullptr || m_pComponent == nullptr || frame == nullptr) return;
  CSGMovable* node = BonusNode(m_pNode);
  if (node == nullptr) return;
  const float dt = frame->GetFrameLength();
  const CKBonusCpnt& c = *m_pComponent;
  const bool collecting = m_pCollector != nullptr;
  // A frozen pool stops the ageing of waiting bonuses, but a collection goes on, since its speed,
  // turn and end depend on the age.
  if (collecting || !m_pPool->IsAgeFrozen()) m_fAge += dt;
  CKVector3 p = BonusNodePosition(m_pNode);
  const std::uint32_t scaleMode = (m_u32Flags >> kBonusScaleShift) & 3u;
  const bool componentScaled = c.GetScaleMode() == 1;
  CKMatrix m;
  if (!collecting) {
    if (m_fLifetime > 0.0f && m_fAge >= m_fLifetime) {
      Release();
      return;
    }
    if (m_u32Flags & kBonusSpin) {
      m = c.m_mShared;
    } else {
      BonusIdentity(&m);
      if (scaleMode == 1) BonusScaleAxes(&m, c.m_fScale);
    }
    if ((scaleMode == 0 || scaleMode == 2) && componentScaled && c.m_fScale != 0.0f) BonusScaleAxes(&m, 1.0f / c.m_fScale);
    const float rest = c.GetRestHeight();
    switch (GetMotionMode()) {
      // Moves by the change of the shared height since the last frame, so the resting position
      // need not be stored. With m_fHeight 0.5 and a shared height of 0.7 the bonus goes up by
      // 0.2.
      case 1: {
        m_vVelocity = CKVector3{0.0f, 0.0f, 0.0f};
        const float shared = c.m_mShared.pos.y;
        p.y += shared - m_fHeight;
        m_fHeight = shared;
        break;
      }
      case 2:
        // m_fHeight is integrated beside p.y, so the fall needs no ground query. At or under the
        // rest height the sideways speed is dropped and the rest speed takes over; a positive one
        // lifts the bonus until gravity pulls it back, which makes it hop.
        if (m_fHeight > rest) {
          m_vVelocity.y -= kGravity * dt;
        } else {
          m_vVelocity = CKVector3{0.0f, c.m_fRestSpeed, 0.0f};
        }
        m_fHeight += dt * m_vVelocity.y;
        AddScaledVector3(&p, &m_vVelocity, dt);
        break;
      case 3: {
        const CKVector3 before = p;
        AddScaledVector3(&p, &m_vVelocity, dt);
        m_vVelocity.y -= kGravity * dt;
        CKGroundContact below;
        BonusFindGround(p, 0.0f, &below);
        if (below.m_u32State == kGroundAtOrBelow) {
          m_vVelocity.y -= kGravity * dt;
          // Flight ends over a ground that is not dynamic, once the bonus is down to its rest
          // height; fall mode then takes over with m_fHeight already measured.
          if (below.m_pGround && !below.m_pGround->IsKindOf(CDynamicGround::kTypeId)) {
            m_fHeight = p.y - below.m_vPoint.y;
            if (m_fHeight <= rest) {
              m_vVelocity = CKVector3{0.0f, c.m_fRestSpeed, 0.0f};
              m_u32Flags = (m_u32Flags & ~(3u << kBonusMotionShift)) | (2u << kBonusMotionShift);
            }
          }
        } else if (below.m_u32State == kGroundFar) {
          CKSrvCollision* collision = CKSrvCollision::Get();
          CKCollisionRay ray;
          // The ray covers this frame's horizontal step, to find the edge the bonus has just
          // crossed. Without such an edge there is nothing to bounce off and the bonus is
          // released.
          ray.m_vOrigin = before;
          ray.m_vMotion = CKVector3{p.x - before.x, 0.0f, p.z - before.z};
          CKEdgeHit hit;
          const CKCollisionFilter filter{1, 8};
          if (collision && collision->FindEdgeCrossing(&ray, 0.0f, &hit, false, &filter, true)) {
            const CKVector3& n = hit.m_vNormal;
            // The speed along the normal. For a unit normal and a value of -4, adding -4 * -1.5 =
            // 6 leaves 2 away from the edge, while the speed along the edge is unchanged.
            const float along = n.x * m_vVelocity.x + n.y * m_vVelocity.y + n.z * m_vVelocity.z;
            AddScaledVector3(&m_vVelocity, &n, along * kBonusEdgeBounce);
          } else {
            Release();
            return;
          }
        } else {
          Release();
          return;
        }
        break;
      }
      default:
        break;
    }
  } else {
    switch ((m_u32Flags >> kBonusOrientShift) & 3u) {
      case 0:
        BonusIdentity(&m);
        if (componentScaled) BonusScaleAxes(&m, c.m_fScale);
        break;
      case 1:
        m = c.m_mShared;
        break;
      default: {
        m = c.m_mShared;
        // The extra turn follows the collection age: 180 degrees a second gives 90 degrees after
        // 0.5 s.
        CKMatrix turn;
        BonusIdentity(&turn);
        const CKVector3 up{0.0f, 1.0f, 0.0f};
        turn.SetRotationDegrees(&up, c.m_fTurnRate * m_fAge);
        m.PostTransform(&turn);
        break;
      }
    }
    // A collection time of 0 (or a scale of 0) would divide by zero: the scale is taken at once.
    if (scaleMode == 2) {
      // Scale mode 2 grows the bonus from size 1 over the collection time. Without component
      // scaling, scale 3 and time 2 give 0.5 * 2 + 1 = 2 at age 1. The value is not clamped, so a
      // magnet flight longer than the collection time goes on growing.
      float k = c.m_fScale;
      if (componentScaled) {
        if (c.m_fScale != 0.0f && c.m_fCollectTime > 0.0f) k = m_fAge * (c.m_fScale - 1.0f) / (c.m_fScale * c.m_fCollectTime) + 1.0f;
        else if (c.m_fScale != 0.0f) k = (c.m_fScale - 1.0f) / c.m_fScale + 1.0f;
      } else if (c.m_fCollectTime > 0.0f) {
        k = m_fAge / c.m_fCollectTime * (c.m_fScale - 1.0f) + 1.0f;
      }
      BonusScaleAxes(&m, k);
    } else if (scaleMode == 0 && componentScaled && c.m_fScale != 0.0f) {
      BonusScaleAxes(&m, 1.0f / c.m_fScale);
    }
    switch (GetCollectMode()) {
      case 0:
        m_pPool->OnCollected(m_pCollector, this);
        if (!(c.m_u32Flags & CKBonusCpnt::kSoundAtTouch)) ++m_pPool->m_u32SoundCount;
        Release();
        return;
      case 1: {
        CKVector3 target = BonusCollectorPosition(m_pCollector);
        target.y += kBonusMagnetLift;
        CKVector3 d;
        GetVector3Difference(&d, &target, &p);
        const float distance = GetVector3Length(&d);
        // The wanted speed grows with the age, so the bonus catches up with a running collector.
        // At 20 and age 0.5 it is 10, or about 0.17 in a frame of 1/60 s; a distance within that
        // step counts as arrival, which avoids overshooting.
        const float speed = c.m_fMagnetAccel * m_fAge;
        if (distance <= speed * dt) {
          Arrive();
          return;
        }
        if (distance > 0.0f) Vec3Scale(&d, speed / distance);
        CKVector3 steer;
        GetVector3Difference(&steer, &d, &m_vVelocity);
        // Steering is the share of the gap to the wanted velocity closed in one update: 0.25 takes
        // a speed of 0 to 2 when 8 is wanted, and 1 follows at once.
        AddScaledVector3(&m_vVelocity, &steer, c.m_fSteering);
        AddScaledVector3(&p, &m_vVelocity, dt);
        break;
      }
      case 2:
        if (m_fAge > c.m_fCollectTime) {
          Arrive();
          return;
        }
        p.y += dt * c.m_fRiseSpeed;
        break;
      // Mode 3 ends like mode 0 but counts no sound here.
      default:
        m_pPool->OnCollected(m_pCollector, this);
        Release();
        return;
    }
  }
  *CKVector3::From(&m.pos) = p;
  node->SetMatrix(&m);
  // Under a moving ground p is in that ground's frame, while the effect points are shared by the
  // whole pool, so the world position is used.
  const CKVector3 shown = (m_u32Flags & kBonusAttached) ? BonusWorldPosition(m_pNode) : p;
  m_pPool->m_MainPoints.Add(shown);
}

std::int32_t CKHkBasicBonus::Reset(std::uint32_t mode) { return CKHook::Reset(mode); }

// Reads in a fixed order and stops at the first failure. The modes and the beacon are not part of
// the record.
std::int32_t CKHkBasicBonus::Load(CKStream* stream, std::uint32_t mode) {
  if (stream == nullptr || CKHook::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  bool ok = stream->ReadObjectRef(&m_pPoolLink) >= 4;
  ok = ok && stream->ReadObjectRef(&m_pPool) >= 4;
  ok = ok && stream->ReadObjectRef(&m_pComponent) >= 4;
  ok = ok && stream->ReadObjectRef(&m_pCollector) >= 4;
  ok = ok && stream->ReadValue(&m_fLifetime) && stream->ReadValue(&m_fHeight) && stream->ReadValue(&m_fAge) &&
       stream->ReadValue(&m_fMinAge);
  ok = ok && stream->ReadValue(&m_vVelocity.x) && stream->ReadValue(&m_vVelocity.y) &&
       stream->ReadValue(&m_vVelocity.z);
  m_Contact.Reset();
  if (!ok) {
    PC_LOG(Warn, kBonusLog, "bonus: record cut off at offset %d", stream->Tell());
    return 0;
  }
  return 1;
}

// The field order must stay the one Load reads after the hook record.
std::int32_t CKHkBasicBonus::Save(CKStream* stream, std::uint32_t mode) {
  if (stream == nullptr || mode != kModeLevel) return 1;
  stream->WriteObjectRef(m_pPoolLink);
  stream->WriteObjectRef(m_pPool);
  stream->WriteObjectRef(m_pComponent);
  stream->WriteObjectRef(m_pCollector);
  stream->WriteValue(m_fLifetime);
  stream->WriteValue(m_fHeight);
  stream->WriteValue(m_fAge);
  stream->WriteValue(m_fMinAge);
  stream->WriteValue(m_vVelocity.x);
  stream->WriteValue(m_vVelocity.y);
  stream->WriteValue(m_vVelocity.z);
  return 1;
}

// ---- components ----

std::int32_t CKBonusBaseCpnt::Reset(std::uint32_t mode) {
  if (mode == kModeLevel && m_pSoundBank) m_pSoundBank->Reset(mode);
  return 1;
}

std::int32_t CKBonusBaseCpnt::Load(CKStream* stream, std::uint32_t mode) {
  if (stream == nullptr) return 0;
  if (mode >= 4 && mode <= 6) return 1;
  bool ok = stream->ReadValue(&m_fPickUpRadius);
  // The bank reference lies between radius and lifetime in level mode alone, so records of other
  // modes are shorter.
  if (ok && mode == kModeLevel) ok = stream->ReadObjectRef(&m_pSoundBank) >= 4;
  ok = ok && stream->ReadValue(&m_fLifetime);
  if (!ok) PC_LOG(Warn, kBonusLog, "bonus component: record cut off at offset %d", stream->Tell());
  return ok ? 1 : 0;
}

CKBonusCpnt::CKBonusCpnt() { MatrixSetIdentity(&m_mShared); }

std::int32_t CKBonusCpnt::Reset(std::uint32_t mode) {
  CKBonusBaseCpnt::Reset(mode);
  if (m_pLinkedObject) m_pLinkedObject->Reset(mode);
  return 1;
}

std::int32_t CKBonusCpnt::Load(CKStream* stream, std::uint32_t mode) {
  if (stream == nullptr) return 0;
  if (mode >= 4 && mode <= 6) return 1;
  const bool head = CKBonusBaseCpnt::Load(stream, mode) != 0;  // logs a cut head itself
  bool ok = head;
  // This is the order of the stream, not of the class: m_fRestFactor is declared second but read
  // eleventh. Reordering the list would shift the values read.
  float* const order[] = {&m_fSpinRate,  &m_fBobBase,    &m_fBobAmplitude, &m_fBobRate,  &m_fRestSpeed,
                          &m_fMagnetAccel, &m_fSteering, &m_fRiseSpeed,    &m_fTurnRate, &m_fScale,
                          &m_fRestFactor, &m_fCollectTime};
  for (float* field : order) ok = ok && stream->ReadValue(field);
  ok = ok && stream->ReadValue(&m_u32Flags);
  if (ok && mode == kModeLevel) {
    MatrixSetIdentity(&m_mShared);
    ok = stream->ReadObjectRef(&m_pLinkedObject) >= 4;
  }
  ok = ok && stream->ReadValue(&m_au32Spare[0]) && stream->ReadValue(&m_au32Spare[1]);
  if (!ok && head) PC_LOG(Warn, kBonusLog, "bonus component: record cut off at offset %d", stream->Tell());
  return ok ? 1 : 0;
}

// Dropping the whole turns keeps the angles small however long the game runs: 1.5 s at 1.5 turns a
// second is 2.25 turns, so 90 degrees. The bob works alike: base 0.5 and amplitude 0.2 give a
// height of 0.7 at a quarter cycle. The scale touches the axes alone, so the height is not scaled.
void CKBonusCpnt::UpdateSharedMatrixAt(float t) {
  const float turns = t * m_fSpinRate;
  const float cycles = t * m_fBobRate;
  const float spin = (turns - std::floor(turns)) * kBonusTwoPi;
  const float bob = (cycles - std::floor(cycles)) * kBonusTwoPi;
  MatrixSetIdentity(&m_mShared);
  const CKVector3 up{0.0f, 1.0f, 0.0f};
  m_mShared.SetRotationDegrees(&up, spin * (360.0f / kBonusTwoPi));
  if (GetScaleMode() == 1) BonusScaleAxes(&m_mShared, m_fScale);
  *CKVector3::From(&m_mShared.pos) = CKVector3{0.0f, m_fBobBase + m_fBobAmplitude * std::sin(bob), 0.0f};
}

void CKBonusCpnt::UpdateSharedMatrix(CKClock* frame) {
  if (frame != nullptr) UpdateSharedMatrixAt(frame->GetGameTime());
}

std::int32_t CKBonusSpitterCpnt::Load(CKStream* stream, std::uint32_t mode) {
  if (stream == nullptr) return 0;
  if (mode != kModeLevel) return 1;
  std::uint32_t count = 0;
  bool ok = stream->Read(m_au8Data24, 24) == 24 && stream->Read(m_au8Data8, 8) == 8 && stream->ReadValue(&m_u8Byte);
  ok = ok && stream->ReadCount(&count, 4) && count <= kMaxPairs;
  // A second load replaces the pairs instead of adding to them.
  m_Pairs.clear();
  for (std::uint32_t i = 0; ok && i < count; ++i) {
    Pair pair;
    ok = stream->ReadValue(&pair.m_u16First) && stream->ReadValue(&pair.m_u16Second);
    if (ok) m_Pairs.push_back(pair);
  }
  if (!ok) {
    // A partly read list is emptied, so a failed load leaves no pairs behind.
    m_Pairs.clear();
    PC_LOG(Warn, kBonusLog, "bonus spitter: pairs cut off or too many at offset %d", stream->Tell());
    return 0;
  }
  return 1;
}
