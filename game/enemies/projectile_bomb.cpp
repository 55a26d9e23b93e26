/*
 * Flies bombs from a pool: they fall under gravity and drag, bounce, roll, and go off after a
 * fuse. Launch fills an entry and hangs a pooled collision sphere under its node. Step then moves
 * the bomb, Collide corrects it against ground and level edges, ProcessContacts against other
 * volumes, and UpdateNode turns and places the model. The first bounce lights the fuse, which Step
 * burns down until Explode. An ended bomb merely loses its active flag, which IsFinished reports;
 * Remove gives back its shadow record and any sphere still held. All bombs share one ground probe,
 * so Collide must restore it after each use.
 */
#include "game/enemies/projectile_bomb.h"

#include <cmath>
#include <new>

#include "core/game/game_manager.h"
#include "core/io/stream.h"
#include "core/math/vec3_ops.h"
#include "core/objects/yellow_pages.h"
#include "fx/explosion.h"
#include "fx/fx_node.h"
#include "fx/fx_service.h"
#include "game/common/hit_request.h"
#include "game/enemies/projectile_launch.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "physics/collision/contact_report.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/bounding_volume.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr const char* kBombLog = "projectiles";
constexpr float kBombDegrees = 57.29578f;

// The current hero: the first hero of the game manager's hero team.
CKObject* BombCurrentHero() {
  // Each cast is guarded by a kind check, and any gap in the chain answers null. ProcessContacts
  // then treats a touched hero like any other volume.
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (manager == nullptr || !manager->IsKindOf(CKGameManager::kTypeId)) return nullptr;
  CKBase* team = static_cast<CKGameManager*>(manager)->m_apGroups[1];
  if (team == nullptr || !team->IsKindOf(CKGrpHero::kTypeId)) return nullptr;
  return static_cast<CKGrpHero*>(team)->GetCurrentHero();
}

CKObject* BombObjectOf(CKBase* base) {
  return base != nullptr && base->IsKindOf(CKObject::kTypeId) ? static_cast<CKObject*>(base) : nullptr;
}

// Keeps the node's rotation: the matrix is copied whole and just its position replaced, so
// UpdateNode can call this after turning the node.
void BombPlaceNode(CSGLeaf* node, const CKVector3& position) {
  if (node == nullptr || node->GetModellingMatrix() == nullptr) return;
  CKMatrix matrix;
  CopyMatrix(&matrix, node->GetModellingMatrix());
  SetMatrixPos(&matrix, &position);
  node->SetMatrix(&matrix);
}

// Unhooks the sphere before it is hung under another node or given back; a sphere without a parent
// is left as it is.
void BombDetachSphere(CKDynBSphereProjectile* sphere) {
  if (CSGBranch* parent = sphere->GetParent()) parent->RemoveChild(sphere);
}

// v / |v| into *direction and |v| into *speed; a zero v leaves the direction.
void BombSetVelocity(const CKVector3& v, CKVector3* direction, float* speed) {
  const float length = std::sqrt(vec3::Dot(v, v));
  *speed = length;
  if (length > 0.0f) *direction = vec3::Scale(v, 1.0f / length);
}

// A zero vector stays zero instead of being divided by its length.
void BombRenormalise(CKVector3* v) {
  const float length = std::sqrt(vec3::Dot(*v, *v));
  if (length > 0.0f) *v = vec3::Scale(*v, 1.0f / length);
}

}  // namespace

CKBomb::CKBomb() { m_GroundProbe.m_Filter.m_u32Exclude = 8; }

// Bombs in flight must be removed while this class's members still exist; the base destructor runs
// too late for that.
CKBomb::~CKBomb() { CKBomb::ReleaseData(); }

// The probe's resting heights, one and two radii. They depend on m_fRadius, so Load calls this
// after reading the values.
void CKBomb::ResetProbe() {
  m_GroundProbe.m_fNearHeight = m_fRadius;
  m_GroundProbe.m_fFarHeight = 2.0f * m_fRadius;
}

std::int32_t CKBomb::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // A second load must first remove the bombs of the old pool, while its entries and shadow data
  // are still there.
  CKBomb::ReleaseData();
  if (CKProjectileType::Load(stream, mode) != 1) return 0;
  m_GroundProbe.m_Filter.m_u32Exclude = 8;
  float values[8] = {};
  bool read = true;
  // After the first failed read the && skips the rest, so one test after the loop covers all eight
  // values.
  for (float& value : values) read = read && stream->ReadValue(&value);
  if (!read) {
    PC_LOG(Warn, kBombLog, "bombs: the record is cut off in its values at offset %d", stream->Tell());
    // The base load has already set the pool size; zeroing it leaves no entry to launch from after
    // a failed load.
    m_u8PoolSize = 0;
    return 0;
  }
  m_fGravity = values[0];
  m_fBounce = values[1];
  m_fDrag = values[2];
  m_fRadius = values[3];
  m_fTrailSpeed = values[4];
  m_fFuseTime = values[5];
  m_afKept[0] = values[6];
  m_afKept[1] = values[7];
  // Five references, one explosion, one shadow, the pool's nodes and the index.
  const std::int64_t needed = 4 * (7 + static_cast<std::int64_t>(m_u8PoolSize) + 1);
  // A pool of 5 needs 4 * (7 + 5 + 1) = 52 bytes. Checking the total here lets the reference reads
  // below go on without a test each.
  if (stream->GetRemaining() < needed) {
    PC_LOG(Warn, kBombLog, "bombs: the record is cut off in its references at offset %d", stream->Tell());
    m_u8PoolSize = 0;
    return 0;
  }
  stream->ReadObjectRefs(m_apFuse, static_cast<std::int32_t>(kFuseNodes));
  stream->ReadObjectRef(&m_pTrail);
  stream->ReadObjectRef(&m_pExplosion);
  stream->ReadObjectRef(&m_pShadowData);
  if (!AllocatePool(sizeof(Entry))) return 0;
  for (std::uint32_t i = 0; i < m_u8PoolSize; ++i) {
    // The pool is a raw block, so each entry is constructed in place before a reference is read
    // into it. Its node stays frozen until Launch.
    Entry* entry = new (EntryAt<Entry>(i)) Entry();
    stream->ReadObjectRef(&entry->m_pNode);
    if (entry->m_pNode != nullptr) entry->m_pNode->SetFrozen(true);
    entry->m_vPosition = entry->m_vPrevious = CKVector3{0.0f, 0.0f, 0.0f};
    entry->m_vDirection = CKVector3{0.0f, 0.0f, 1.0f};
    entry->m_fSpeed = entry->m_fRollStep = entry->m_fFuse = 0.0f;
    entry->m_pSphere = nullptr;
    entry->m_Contact = CKGroundContact();
    entry->m_Shadow = CKShadowCaster();
    entry->m_u8Flags = 0;
  }
  stream->ReadValue(&m_u32HitDefinition);
  ResetProbe();
  return 1;
}

void CKBomb::ReleaseData() {
  // The services keep the spheres and shadow records of bombs in flight: give them back first.
  while (m_u8ActiveCount > 0) Remove(0);
  // Cleared only after the loop, because Remove needs the shadow data to unregister each caster.
  m_pShadowData = nullptr;
  CKProjectileType::ReleaseData();
}

std::int32_t CKBomb::Reset(std::uint32_t mode) {
  const std::int32_t result = CKProjectileType::Reset(mode);
  // The effect data follows a level reset only; in other modes just the base class reacts, and its
  // result is returned either way.
  if (mode == kModeLevel) {
    if (m_pExplosion != nullptr) m_pExplosion->Reset(mode);
    if (m_pShadowData != nullptr) m_pShadowData->Reset(mode);
  }
  return result;
}

std::int32_t CKBomb::HandleMessage(std::uint16_t messageId, void* payload) {
  if (messageId == CKHitRequest::kMessage)
    return AnswerProjectileHitQuery(m_u32HitDefinition, static_cast<CKHitRequest*>(payload));
  return 1;
}

bool CKBomb::Launch(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
                    const CKMatrix* orientation) {
  (void)orientation;
  // Nothing is counted until CountLaunch at the end, so the null return here leaves the active
  // count as it was.
  Entry* const entry = static_cast<Entry*>(TakeFreeEntry());
  if (entry == nullptr) return false;
  // Plain assignment also drops the touched flag of an earlier flight, so the fuse starts unlit.
  entry->m_u8Flags = kEntryActive;
  entry->m_fSpeed = speed;
  entry->m_fRollStep = 0.0f;
  entry->m_fFuse = 0.0f;
  entry->m_Contact.Reset();
  entry->m_vPosition = entry->m_vPrevious = position;
  entry->m_vDirection = direction;
  CSGLeaf* const node = entry->m_pNode;
  if (node != nullptr) {
    node->SetFrozen(false);
    // Clears the roll left over from the entry's last flight before the node is placed.
    node->SetIdentity();
    BombPlaceNode(node, position);
  }
  // The registered flag keeps one entry from being entered twice with the service; Remove takes it
  // out again.
  if (m_pShadowData != nullptr && node != nullptr && !entry->m_Shadow.m_u8Registered) {
    if (CKSrvShadow* shadows = CKSrvShadow::Get()) {
      entry->m_Shadow.m_vPosition = position;
      entry->m_Shadow.m_vNormal = CKVector3{0.0f, 1.0f, 0.0f};
      entry->m_Shadow.m_fHeight = 0.0f;
      // The bomb gives the point, normal and height; the service does not probe.
      entry->m_Shadow.m_u8Flags = static_cast<std::uint8_t>(kShadowKeepNormal | kShadowKeepHeight);
      shadows->RegisterCaster(m_pShadowData, node, &entry->m_Shadow, 0, nullptr, 0);
    }
  }
  // The sphere rides the bomb's node: a bomb without a branch node touches no volume.
  const bool carriesSphere = node != nullptr && node->IsKindOf(CSGBranch::kTypeId);
  if (entry->m_pSphere == nullptr && carriesSphere) {
    CKSrvCollision* collision = CKSrvCollision::Get();
    entry->m_pSphere = collision != nullptr ? collision->TakeProjectileSphere() : nullptr;
  }
  if (CKDynBSphereProjectile* sphere = entry->m_pSphere) {
    BombDetachSphere(sphere);
    static_cast<CSGBranch*>(node)->AddChild(sphere);
    sphere->SetIdentity();
    sphere->m_fRadius = SphereRadius();
    sphere->m_u8VolumeFlags =
        static_cast<std::uint8_t>(sphere->m_u8VolumeFlags | kVolumeTransient | kVolumeMoving | kVolumeColliding);
    // The shooter is recorded on the sphere; Explode reads it back from there to credit the
    // damage.
    sphere->m_pOwner = shooter;
    sphere->m_vDisplacement = CKVector3{0.0f, 0.0f, 0.0f};
    // Both centres start at the launch point with no displacement, so nothing of the sphere's
    // earlier use counts as motion.
    sphere->m_vPreviousCentre = sphere->m_vCurrentCentre = position;
    sphere->m_u16VolumeWord = 0;
    sphere->m_u8VolumeByte = 2;
    sphere->m_u8VolumeFlags = static_cast<std::uint8_t>(sphere->m_u8VolumeFlags | kVolumeSelfReporting);
  }
  CountLaunch();
  return true;
}

bool CKBomb::LaunchAt(const CKVector3& position, const CKVector3& target, float horizontalSpeed, CKObject* shooter,
                      void* fifth, void* sixth) {
  // Written as a negated test so that a NaN speed is refused too. The free entry is only tested
  // for here; Launch takes it itself.
  if (!(horizontalSpeed > 0.0f) || TakeFreeEntry() == nullptr) return false;
  CKVector3 aim = target;
  // The fifth argument is the target's velocity and the sixth an optional lead factor, 1 if null.
  // For a target 6 along x and 8 along z at horizontal speed 5, the flight takes 10 / 5 = 2 s, so
  // a velocity of (1, 0, 0) moves the aim 2 along x.
  if (const auto* velocity = static_cast<const CKVector3*>(fifth)) {
    const float lead = sixth != nullptr ? *static_cast<const float*>(sixth) : 1.0f;
    const float dx = target.x - position.x, dz = target.z - position.z;
    const float time = std::sqrt(dx * dx + dz * dz) / horizontalSpeed * lead;
    aim = vec3::Add(target, vec3::Scale(*velocity, time));
  }
  CKVector3 direction{0.0f, 1.0f, 0.0f};
  float speed = 0.0f;
  ComputeApexLaunch(position, aim, horizontalSpeed, m_fGravity, &direction, &speed);
  return Launch(position, direction, speed, shooter, nullptr);
}

void CKBomb::Step(std::uint8_t index, float dt) {
  Entry& e = *EntryAt<Entry>(index);
  // At or below the rest speed neither gravity nor drag is applied, so a resting bomb stays where
  // Collide put it.
  if (e.m_fSpeed > kRestSpeed) {
    e.m_fSpeed -= m_fDrag * e.m_fSpeed * dt;
    e.m_vPrevious = e.m_vPosition;
    CKVector3 v = vec3::Scale(e.m_vDirection, e.m_fSpeed);
    // Gravity enters the velocity before the move, so this step already falls with it. Flying
    // along +z at 10 with gravity 10, no drag and dt 0.1, v becomes (0, -1, 10), the bomb moves
    // (0, -0.1, 1) and its speed becomes about 10.05.
    v.y -= m_fGravity * dt;
    e.m_vPosition = vec3::Add(e.m_vPosition, vec3::Scale(v, dt));
    BombSetVelocity(v, &e.m_vDirection, &e.m_fSpeed);
  }
  // In flight this is the roll angle in radians, distance over radius: speed 5, radius 0.5 and dt
  // 0.02 give 0.2. At rest it is plain dt, which UpdateNode uses to right the bomb.
  e.m_fRollStep = e.m_fSpeed <= kRestSpeed ? dt : dt * e.m_fSpeed / SphereRadius();
  if (e.m_fSpeed > m_fTrailSpeed && m_pTrail != nullptr) m_pTrail->AddEmitPoint(&e.m_vPosition);
  // Step does not probe: the contact is the one Collide last filled, or the one Launch reset.
  // Without near ground the shadow takes the bomb's own position and an upright normal.
  if (e.m_Contact.m_u32State == kGroundFar || e.m_Contact.m_u32State == kGroundNone) {
    e.m_Shadow.m_vPosition = e.m_vPosition;
    e.m_Shadow.m_vNormal = CKVector3{0.0f, 1.0f, 0.0f};
  } else {
    // In world space (a dynamic ground's live matrix).
    e.m_Contact.GetWorldPoint(&e.m_Shadow.m_vPosition);
    e.m_Contact.GetWorldNormal(&e.m_Shadow.m_vNormal);
  }
  e.m_Shadow.m_fHeight = e.m_Contact.m_fDistance;
  if (e.m_u8Flags & kEntryTouched) Fuse(e, dt);
}

void CKBomb::Fuse(Entry& e, float dt) {
  const float t = e.m_fFuse;
  // The time is tested before dt is added. With a fuse of 1 s and dt 0.25, the calls at 0 to 1.0
  // emit sparks and the sixth, at 1.25, explodes.
  if (t > m_fFuseTime) {
    Explode(e);
  } else if (CParticlesNodeFx* sparks = m_apFuse[FuseNodeIndex(t, m_fFuseTime)]) {
    sparks->AddEmitPoint(&e.m_vPosition);  // a node already holding 64 points refuses it
  }
  e.m_fFuse = t + dt;
}

// Picks the spark node by quarter of the fuse time; a boundary belongs to the earlier quarter.
// With a 2 s fuse, 0.5 gives node 0, 0.6 node 1, 1.2 node 2 and 1.6 node 3.
std::uint32_t CKBomb::FuseNodeIndex(float elapsed, float fuseTime) {
  if (elapsed > 0.75f * fuseTime) return 3;
  if (elapsed > 0.5f * fuseTime) return 2;
  if (elapsed > 0.25f * fuseTime) return 1;
  return 0;
}

// May be called twice for one bomb: Explode gives the sphere back early, and the later call from
// Remove then finds null and does nothing.
void CKBomb::GiveBackSphere(Entry& e) {
  if (e.m_pSphere == nullptr) return;
  BombDetachSphere(e.m_pSphere);
  // The owner is cleared before release so that the pooled sphere does not keep pointing at the
  // shooter.
  e.m_pSphere->m_pOwner = nullptr;
  e.m_pSphere->Release();
  e.m_pSphere = nullptr;
}

void CKBomb::Explode(Entry& e) {
  // A bomb that got no sphere explodes in no one's name.
  CKObject* const shooter = e.m_pSphere != nullptr ? BombObjectOf(e.m_pSphere->m_pOwner) : nullptr;
  GiveBackSphere(e);
  // Only marks the bomb as finished; its node and shadow stay until Remove.
  e.m_u8Flags = static_cast<std::uint8_t>(e.m_u8Flags & ~kEntryActive);
  // The blast is centred on the underside of the ball, one radius below its centre.
  const CKVector3 at{e.m_vPosition.x, e.m_vPosition.y - m_fRadius, e.m_vPosition.z};
  ++m_u32Explosions;
  m_vLastExplosion = at;
  PC_LOG(Debug, kBombLog, "projectiles: bomb explodes at (%.2f, %.2f, %.2f)", static_cast<double>(at.x),
         static_cast<double>(at.y), static_cast<double>(at.z));
  CKSrvFx* fx = CKSrvFx::Get();
  CKNodeFx* node = fx != nullptr && m_pExplosion != nullptr ? fx->TakeFree(m_pExplosion, this) : nullptr;
  if (node == nullptr) return;  // no free explosion: the bomb ends silently
  if (node->IsKindOf(CKExplosionNodeFx::kTypeId)) {
    auto* explosion = static_cast<CKExplosionNodeFx*>(node);
    explosion->SetPosition(at, this);
    explosion->SetDamageSource(shooter, this);
    explosion->SetDamageKind(kExplosionDamageKind, this);
    explosion->SetDamageMask(kExplosionDamageMask, this);
    explosion->Detonate(this, 0, nullptr);
  }
  node->Release(this);  // it plays on by itself
}

void CKBomb::Bounce(Entry& e, const CKVector3& n) {
  // Takes off (1 + bounce) times the part of the direction along n, so the part along the surface
  // is kept. With bounce 0.5, direction (0.6, -0.8, 0) on level ground has c = -0.8 and becomes
  // (0.6, 0.4, 0) before renormalising; the speed is halved separately. The sign of n does not
  // matter.
  const float c = vec3::Dot(n, e.m_vDirection);
  e.m_vDirection = vec3::Sub(e.m_vDirection, vec3::Scale(n, (1.0f + m_fBounce) * c));
  BombRenormalise(&e.m_vDirection);
  e.m_fSpeed *= m_fBounce;
  e.m_u8Flags = static_cast<std::uint8_t>(e.m_u8Flags | kEntryTouched);
}

void CKBomb::Collide(std::uint8_t index, float dt) {
  (void)dt;
  Entry& e = *EntryAt<Entry>(index);
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (collision == nullptr) return;
  const float drop = e.m_vPrevious.y - e.m_vPosition.y;
  // A falling bomb stretches both probe heights by this step's drop, so that a fast fall does not
  // step past the ground. Radius 0.5 and drop 0.3 give 0.8 and 1.3.
  if (drop > 0.0f) {
    m_GroundProbe.m_fNearHeight = m_fRadius + drop;
    m_GroundProbe.m_fFarHeight = 2.0f * m_fRadius + drop;
  }
  const CKVector3 below{e.m_vPosition.x, e.m_vPosition.y - m_fRadius, e.m_vPosition.z};
  collision->FindGround(&m_GroundProbe, &e.m_Contact, &below, 1);
  ResetProbe();
  switch (e.m_Contact.m_u32State) {
    case kGroundNear: {
      // A slow bomb settles: its centre goes one radius above the contact point and its speed to
      // exactly 0, which ends the bouncing.
      if (e.m_fSpeed <= kRestSpeed) {
        e.m_Contact.GetWorldPoint(&e.m_vPosition);
        e.m_vPosition.y += m_fRadius;
        e.m_fSpeed = 0.0f;
        break;
      }
      CKVector3 n;
      e.m_Contact.GetWorldNormal(&n);
      // The shift along n uses the same 1 + bounce factor as Bounce: on level ground with bounce
      // 0.5 it is 1.5 times the contact distance.
      e.m_vPosition = vec3::Add(e.m_vPosition, vec3::Scale(n, (1.0f + m_fBounce) * e.m_Contact.m_fDistance * n.y));
      Bounce(e, n);
      break;
    }
    case kGroundFar:
    case kGroundNone: {
      CKCollisionRay ray;
      ray.m_vOrigin = e.m_vPrevious;
      ray.m_vMotion = vec3::Sub(e.m_vPosition, e.m_vPrevious);
      CKEdgeHit hit;
      if (!collision->FindEdgeCrossing(&ray, m_fRadius, &hit, false, &m_GroundProbe.m_Filter, true)) {
        // Off the level: the bomb ends without exploding.
        e.m_u8Flags = static_cast<std::uint8_t>(e.m_u8Flags & ~kEntryActive);
        break;
      }
      // Edges act as upright walls: the normal loses its height, so only x and z are corrected
      // here.
      const CKVector3 n{hit.m_vNormal.x, 0.0f, hit.m_vNormal.z};
      const CKVector3 crossing = vec3::Add(ray.m_vOrigin, vec3::Scale(ray.m_vMotion, hit.m_fFraction));
      // How far the bomb must go back along n to reach the crossing. If it is 0.2 past an edge,
      // with a horizontal unit normal and bounce 0.5, it moves 0.3 and ends 0.1 on the inner side.
      const float back = (crossing.x - e.m_vPosition.x) * n.x + (crossing.z - e.m_vPosition.z) * n.z;
      e.m_vPosition.x += (1.0f + m_fBounce) * back * n.x;
      e.m_vPosition.z += (1.0f + m_fBounce) * back * n.z;
      Bounce(e, n);
      break;
    }
    default:
      break;
  }
}

void CKBomb::ProcessContacts(std::uint8_t index) {
  Entry& e = *EntryAt<Entry>(index);
  CKDynBSphereProjectile* const sphere = e.m_pSphere;
  if (sphere == nullptr) return;
  for (CKContactReport* contact = sphere->m_pCollisionLink; contact != nullptr; contact = contact->m_pNext) {
    if (!contact->HasContactData()) continue;
    CKBoundingVolume* first = contact->GetFirstVolume();
    // The bomb's sphere can be either side of the report, so the other volume has to be picked
    // out.
    CKBoundingVolume* touched = first == sphere ? contact->GetSecondVolume() : first;
    if (touched == nullptr) continue;
    const std::uint8_t kind = touched->m_u8VolumeByte;
    if (kind == 1 && (m_u32Flags & kFlagVolumeExplodes)) {
      Explode(e);
      // Explode has given the sphere back, so its contact chain must not be followed further.
      return;
    }
    // Launch gives bomb spheres the byte 2, so bombs do not bounce off each other here.
    if (kind != 1 && kind != 3) continue;
    const CKVector3* normal = contact->GetNormal();
    const CKVector3* point = contact->GetContactPoint();
    if (normal == nullptr || point == nullptr) continue;
    e.m_u8Flags = static_cast<std::uint8_t>(e.m_u8Flags | kEntryTouched);
    CKVector3 v = vec3::Scale(e.m_vDirection, e.m_fSpeed);
    const CKVector3 n = *normal;
    const float c = vec3::Dot(n, v);
    // The normal points from the bomb to the touched volume, so the centre goes one radius back
    // from the contact point, and c is positive when the bomb moves into the volume.
    e.m_vPosition = vec3::Sub(*point, vec3::Scale(n, m_fRadius));
    // Wipes the sphere's motion so that this correction is not recorded as a movement.
    sphere->m_vDisplacement = CKVector3{0.0f, 0.0f, 0.0f};
    sphere->m_vPreviousCentre = sphere->m_vCurrentCentre = e.m_vPosition;
    const CKObject* hero = BombCurrentHero();
    // The hero kicks a bomb that runs into him or lies nearly still: it leaves away from him and
    // upwards. For n = (1, 0, 0) the direction is (-1, 1, 0) normalised, about 45 degrees up.
    if ((c >= 0.0f || e.m_fSpeed < kRestSpeed) && hero != nullptr && touched->m_pOwner == hero) {
      e.m_fSpeed = e.m_fSpeed < kKickBelow ? kKickSpeed : e.m_fSpeed * m_fBounce;
      CKVector3 away = vec3::Add(vec3::Scale(n, -1.0f), CKVector3{0.0f, 1.0f, 0.0f});
      BombRenormalise(&away);
      e.m_vDirection = away;
    } else {
      // Mirrors the velocity in the contact plane: v = (3, 0, 4) with n = (1, 0, 0) has c = 3 and
      // becomes (-3, 0, 4). The loss of speed is applied afterwards.
      v = vec3::Sub(v, vec3::Scale(n, 2.0f * c));
      BombSetVelocity(v, &e.m_vDirection, &e.m_fSpeed);
      e.m_fSpeed *= m_fBounce;
    }
  }
}

void CKBomb::UpdateNode(std::uint8_t index, float dt) {
  (void)dt;
  Entry& e = *EntryAt<Entry>(index);
  CSGLeaf* const node = e.m_pNode;
  if (node == nullptr || node->GetModellingMatrix() == nullptr) return;
  if (e.m_fSpeed > kRestSpeed) {
    CKVector3 axis{1.0f, 0.0f, 0.0f};
    // The roll axis lies level, across the flight: flying along +z gives +x. In near-vertical
    // flight the cross product almost vanishes, so the x axis stands in.
    if (std::fabs(e.m_vDirection.y) <= 0.99f) {
      axis = vec3::Cross(CKVector3{0.0f, 1.0f, 0.0f}, e.m_vDirection);
      BombRenormalise(&axis);
    }
    node->Rotate(&axis, e.m_fRollStep * kBombDegrees);
  } else {
    const CKMatrix* m = node->GetModellingMatrix();
    CKVector3 u{m->up.x, m->up.y, m->up.z};
    const CKVector3 at{m->at.x, m->at.y, m->at.z};
    // Moves the up vector towards (0, 1, 0) by 5 a second, so 0.1 for a step of 0.02. Height comes
    // first: x and z shrink only once y is above 0, and the limits stop each part from
    // overshooting.
    const float move = 5.0f * e.m_fRollStep;
    if (u.y < 1.0f) u.y = std::fmin(1.0f, u.y + move);
    if (u.y > 0.0f) {
      u.x = u.x > 0.0f ? std::fmax(0.0f, u.x - move) : std::fmin(0.0f, u.x + move);
      u.z = u.z > 0.0f ? std::fmax(0.0f, u.z - move) : std::fmin(0.0f, u.z + move);
    }
    BombRenormalise(&u);
    node->OrientUpRight(&u, &at);
  }
  BombPlaceNode(node, e.m_vPosition);
}

std::uint8_t CKBomb::IsFinished(std::uint8_t index) {
  return (EntryAt<Entry>(index)->m_u8Flags & kEntryActive) ? 0 : 1;
}

void CKBomb::Remove(std::uint8_t index) {
  if (index >= m_u8ActiveCount) return;
  Entry& e = *EntryAt<Entry>(index);
  e.m_u8Flags = 0;
  if (e.m_pNode != nullptr) e.m_pNode->SetFrozen(true);
  if (m_pShadowData != nullptr && e.m_Shadow.m_u8Registered)
    if (CKSrvShadow* shadows = CKSrvShadow::Get()) shadows->UnregisterCaster(&e.m_Shadow, m_pShadowData);
  GiveBackSphere(e);
  // Comes last, since the index may name another bomb once the base class has taken this entry
  // out.
  CKProjectileType::Remove(index);
}
