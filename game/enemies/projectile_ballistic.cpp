/*
 * Flies a pool of projectiles under gravity and drag, lets them land, bounce or stick, and ends
 * them with effects. Load reads the tuning values and builds the pool; Launch fills the next free
 * entry and may give it a collision sphere. Step moves an entry and keeps its previous position,
 * which Collide then tests against ground and walls, while ProcessContacts answers what the sphere
 * touched. These clear the active flag, IsFinished reports it, and Release plays the end effects
 * before Remove returns the entry. The ground probe is shared by the whole pool, whereas node,
 * sound and trail source follow an entry's fixed pool index.
 */
#include "game/enemies/projectile_ballistic.h"

#include <algorithm>
#include <cmath>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_service.h"
#include "core/io/stream.h"
#include "core/runtime/random.h"
#include "fx/explosion.h"
#include "fx/fire_ball.h"
#include "fx/fx_service.h"
#include "fx/shock_wave.h"
#include "game/common/hit_request.h"
#include "game/enemies/projectile_launch.h"
#include "physics/collision/contact_report.h"
#include "physics/collision/query_records.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/bounding_volume.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"
#include "render/trail_node_fx.h"

namespace {

constexpr const char* kBallisticLog = "projectiles";
constexpr float kBallisticDegrees = 57.29578f;
constexpr float kBallisticTwoPi = 6.2831853f;

CKVector3 BallisticAdd(const CKVector3& a, const CKVector3& b, float k) {
  return CKVector3{a.x + b.x * k, a.y + b.y * k, a.z + b.z * k};
}
float BallisticDot(const CKVector3& a, const CKVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float BallisticLength(const CKVector3& v) { return std::sqrt(BallisticDot(v, v)); }
CKVector3 BallisticCross(const CKVector3& a, const CKVector3& b) {
  return CKVector3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
CKVector3 BallisticAxis(const GfxV3d& v) { return CKVector3{v.x, v.y, v.z}; }

// Moves a node without turning it: its own modelling matrix is copied, the position replaced and
// the result set again. A null node or one without a matrix is left alone.
void BallisticPlaceNode(CSGMovable* node, const CKVector3& position) {
  const CKMatrix* modelling = node != nullptr ? node->GetModellingMatrix() : nullptr;
  if (modelling == nullptr) return;
  CKMatrix matrix = *modelling;
  SetMatrixPos(&matrix, &position);
  node->SetMatrix(&matrix);
}

// The kind is tested before the cast, so an owner that is no CKObject becomes null.
CKObject* BallisticAsObject(CKBase* base) {
  return base != nullptr && base->IsKindOf(CKObject::kTypeId) ? static_cast<CKObject*>(base) : nullptr;
}

// Fills the fields in array order and stops at the first failed read, so later fields keep their
// old values.
bool BallisticReadFloats(CKStream* stream, float* const* fields, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i)
    if (!stream->ReadValue(fields[i])) return false;
  return true;
}

}  // namespace

CKProjectileTypeBallisticPFX::CKProjectileTypeBallisticPFX() {
  // The base constructor has set the exclude mask to 0; this type starts with 8, and Collide picks
  // the mask again before it probes.
  m_GroundProbe.m_Filter.m_u32Include = 1;
  m_GroundProbe.m_Filter.m_u32Exclude = 8;
}

CKProjectileTypeBallisticPFX::~CKProjectileTypeBallisticPFX() = default;

// Puts a new entry in its resting state. The pool index given here stays with the entry when table
// slots are swapped, which is why sounds and trail sources are looked up by it and not by the
// active index. The node stays frozen until a launch.
void CKProjectileTypeBallisticPFX::InitLoadedEntry(Entry* entry, std::uint8_t poolIndex, CSGLeaf* node) {
  entry->m_pShooter = nullptr;
  entry->m_pNode = node;
  entry->m_vPosition = entry->m_vPrevious = CKVector3{0.0f, 0.0f, 0.0f};
  entry->m_vDirection = CKVector3{0.0f, 0.0f, 1.0f};
  entry->m_fSpeed = 0.0f;
  entry->m_pSphere = nullptr;
  entry->m_Ground.Reset();
  entry->m_Ground.m_u32State = kGroundNone;
  entry->m_u8Flags = 0;
  entry->m_fAge = 0.0f;
  entry->m_u8PoolIndex = poolIndex;
  entry->m_pFireBall = nullptr;
  if (node != nullptr) node->SetFlags(node->GetFlags() | kSGFlagFrozen);
}

std::int32_t CKProjectileTypeBallisticPFX::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The head comes first in the record and supplies the pool size that the node list and the pool
  // below depend on.
  if (CKProjectileType::Load(stream, mode) != 1) return 0;
  // Each cut-off ends the same way: the size goes to 0 before the pool is freed, so TakeFreeEntry
  // refuses later launches.
  const auto fail = [&](const char* what) {
    PC_LOG(Warn, kBallisticLog, "ballistic projectiles: the record is cut off in %s at offset %d", what,
           stream->Tell());
    m_u8PoolSize = 0;
    FreePool();
    return 0;
  };
  float* const floats[] = {&m_fGravity,       &m_fBounce,         &m_fDrag,      &m_fLifetime,    &m_fProbeRadius,
                           &m_fSpeedThreshold, &m_fTrailHalfWidth, &m_fSpinRate, &m_fSphereRadius};
  if (!BallisticReadFloats(stream, floats, 9) || !stream->ReadValue(&m_u8SphereMode) ||
      !stream->ReadValue(&m_u8GroundTest))
    return fail("its values");
  // Six references of four bytes each. The length is checked ahead because the reference reads
  // below are not tested one by one.
  if (stream->GetRemaining() < 6 * 4) return fail("its references");
  stream->ReadObjectRef(&m_pParticlesA);
  stream->ReadObjectRef(&m_pParticlesB);
  stream->ReadObjectRef(&m_pTrail);
  stream->ReadObjectRef(&m_pExplosionData);
  stream->ReadObjectRef(&m_pShockWaveData);
  stream->ReadObjectRef(&m_pFireBallData);
  if (!stream->ReadValue(&m_u16DamageMask) || !stream->ReadValue(&m_u8DamageKind)) return fail("its damage");
  // One four-byte reference per entry: a pool of 10 needs 40 bytes left. The check comes before
  // the list is sized and read.
  if (static_cast<std::int64_t>(m_u8PoolSize) * 4 > stream->GetRemaining()) return fail("its node list");
  std::vector<CSGLeaf*> nodes(m_u8PoolSize, nullptr);
  for (CSGLeaf*& node : nodes) stream->ReadObjectRef(&node);
  if (!stream->ReadValue(&m_u32HitDefinition) || stream->GetRemaining() < 4) return fail("its hit definition");
  stream->ReadObjectRef(&m_pSounds);
  if (!stream->ReadValue(&m_fSoundDistance) || !stream->ReadValue(&m_u8KeptByte)) return fail("its sound");
  // These are the resting heights; ProbeGround widens them for a fall and puts them back. The
  // masks are set again because the base Load has reset them.
  m_GroundProbe.m_fNearHeight = m_fProbeRadius;
  m_GroundProbe.m_fFarHeight = 2.0f * m_fProbeRadius;
  m_GroundProbe.m_Filter.m_u32Include = 1;
  m_GroundProbe.m_Filter.m_u32Exclude = 8;
  if (!BuildPool<Entry>(nodes)) return 0;
  const std::uint32_t sources = m_pTrail != nullptr ? m_pTrail->GetSourceCount() : 0;
  // With 8 sources and a pool of 12, the entries with pool index 8 to 11 fly without a trail. That
  // is allowed, so it is logged as information and the load goes on.
  if ((m_u32Flags & kTrail) != 0 && sources < m_u8PoolSize)
    PC_LOG(Info, kBallisticLog, "ballistic projectiles: %u trail sources for a pool of %u; the others fly without",
           sources, m_u8PoolSize);
  return 1;
}

std::int32_t CKProjectileTypeBallisticPFX::Reset(std::uint32_t mode) {
  const std::int32_t result = CKProjectileType::Reset(mode);
  (void)result;
  // In modes 4, 5 and 6 the effect data and the sound list are not reset through this object.
  if (mode != 4 && mode != 5 && mode != 6) {
    CKObject* const passed[] = {m_pExplosionData, m_pShockWaveData, m_pFireBallData, m_pSounds};
    for (CKObject* object : passed)
      if (object != nullptr) object->Reset(mode);
  }
  return 1;
}

std::int32_t CKProjectileTypeBallisticPFX::HandleMessage(std::uint16_t messageId, void* payload) {
  // Other messages answer 1 and change nothing; a hit request is filled from this type's hit
  // definition.
  if (messageId != CKHitRequest::kMessage) return 1;
  return AnswerProjectileHitQuery(m_u32HitDefinition, static_cast<CKHitRequest*>(payload));
}

// ---- launching --------------------------------------------------------------------------------------------------

void CKProjectileTypeBallisticPFX::SetUpEntry(Entry* entry, const CKVector3& position, const CKVector3& direction,
                                              float speed, CKObject* shooter, const CKMatrix* orientation) {
  // Overwrites what the entry's last flight left behind. Assigning the flags whole also clears the
  // stopped and sound-started bits. Node and pool index belong to the entry for good, and the
  // sphere is dealt with in Launch.
  entry->m_pShooter = shooter;
  entry->m_u8Flags = kEntryActive;
  entry->m_fSpeed = speed;
  entry->m_fAge = 0.0f;
  entry->m_Ground.Reset();
  entry->m_Ground.m_u32State = kGroundNone;
  // Both positions start at the launch point, so there is no stretch of motion to test before the
  // first Step.
  entry->m_vPosition = entry->m_vPrevious = position;
  entry->m_vDirection = direction;
  entry->m_pFireBall = nullptr;

  if (CSGLeaf* node = entry->m_pNode) {
    CKMatrix matrix;
    // The given orientation supplies the turn only; its position is replaced by the launch point.
    if (orientation != nullptr)
      CopyMatrix(&matrix, orientation);
    else
      MatrixSetIdentity(&matrix);
    SetMatrixPos(&matrix, &position);
    node->SetMatrix(&matrix);
    node->SetFlags(node->GetFlags() & ~kSGFlagFrozen);
    // Three independent turns, one about each axis: a draw of 8192 gives 8192 / 32767 * 360, about
    // 90 degrees.
    if (m_u32Flags & kRandomTurn) {
      const CKVector3 axes[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
      for (const CKVector3& axis : axes)
        node->Rotate(&axis, static_cast<float>(RandomInt()) / 32767.0f * 360.0f);
    }
  }
  // The fire ball hangs on the node, so an entry without a node gets none. An effect of another
  // kind is handed straight back, since nothing here would ever stop it.
  if ((m_u32Flags & kFireBall) && entry->m_pNode != nullptr) {
    CKNodeFx* taken = TakeEffect(m_pFireBallData);
    if (taken != nullptr && taken->IsKindOf(CKFireBallNodeFx::kTypeId)) {
      entry->m_pFireBall = static_cast<CKFireBallNodeFx*>(taken);
      entry->m_pFireBall->AttachToNode(entry->m_pNode, this);
      entry->m_pFireBall->SetDirection(direction, this);
    } else if (taken != nullptr) {
      taken->StopAndRelease(this);
    }
  }
  if (m_u32Flags & kTrail) StartTrail(*entry, true);
  if (m_u32Flags & kFlightSound) {
    entry->m_u8Flags = static_cast<std::uint8_t>(entry->m_u8Flags & ~kEntrySoundStarted);
    // A distance of 0 or less means the sound starts with the launch; otherwise FlightEffects
    // starts it once the camera is close enough.
    if (m_fSoundDistance <= 0.0f) StartSound(entry);
  }
}

bool CKProjectileTypeBallisticPFX::Launch(const CKVector3& position, const CKVector3& direction, float speed,
                                          CKObject* shooter, const CKMatrix* orientation) {
  // The full-pool test comes before anything is touched, which keeps the promise that a refused
  // launch changes nothing.
  Entry* entry = static_cast<Entry*>(TakeFreeEntry());
  if (entry == nullptr) return false;
  SetUpEntry(entry, position, direction, speed, shooter, orientation);
  // The index the projectile gets once counted.
  const std::uint8_t index = m_u8ActiveCount;
  CountLaunch();
  // A time step of 0 places the node without spin or roll. With kFollowDirection and no
  // kRandomTurn this also replaces the launch orientation by one taken from the direction.
  UpdateNode(index, 0.0f);
  // The collision service may have no sphere to give. The projectile then flies without one:
  // ProcessContacts returns at once and hits are credited through m_pShooter.
  if (m_u8SphereMode == kSphereModeTake && entry->m_pSphere == nullptr) {
    CKSrvCollision* collision = CKSrvCollision::Get();
    entry->m_pSphere = collision != nullptr ? collision->TakeProjectileSphere() : nullptr;
  }
  if (CKDynBSphereProjectile* sphere = entry->m_pSphere) {
    // The sphere is taken off any earlier parent before it is added to this node.
    if (CSGBranch* parent = sphere->GetParent()) parent->RemoveChild(sphere);
    const bool carried = entry->m_pNode != nullptr && entry->m_pNode->IsKindOf(CSGBranch::kTypeId);
    if (carried) static_cast<CSGBranch*>(entry->m_pNode)->AddChild(sphere);
    // On its node at the node's origin; a node that cannot carry it leaves it at the launch point.
    CKMatrix local;
    MatrixSetIdentity(&local);
    if (!carried) SetMatrixPos(&local, &position);
    sphere->SetMatrix(&local);
    // A stored radius of 0 or less becomes kMinSphereRadius; a small positive one is kept as it
    // is.
    sphere->m_fRadius = m_fSphereRadius > 0.0f ? m_fSphereRadius : kMinSphereRadius;
    sphere->m_u8VolumeFlags =
        static_cast<std::uint8_t>(sphere->m_u8VolumeFlags | kVolumeTransient | kVolumeMoving | kVolumeColliding);
    // CreditedShooter reads the shooter back from here as long as the entry has its sphere.
    sphere->m_pOwner = shooter;
    sphere->m_vDisplacement = CKVector3{0.0f, 0.0f, 0.0f};
    // Both centres and the displacement are reset, so the sphere carries no motion over from where
    // it was last used.
    sphere->m_vPreviousCentre = sphere->m_vCurrentCentre = position;
    sphere->m_u8VolumeByte = m_u8DamageKind;
    sphere->m_u16VolumeWord = m_u16DamageMask;
    sphere->m_u32VolumeRuntime = 0;
    sphere->m_u8VolumeFlags = static_cast<std::uint8_t>(sphere->m_u8VolumeFlags | kVolumeSelfReporting);
  }
  return true;
}

bool CKProjectileTypeBallisticPFX::LaunchAt(const CKVector3& position, const CKVector3& target,
                                            float horizontalSpeed, CKObject* shooter, void* fifth, void* sixth) {
  (void)fifth;
  (void)sixth;
  // The arc's flight time is the distance over this speed: none is not a launch.
  if (!(horizontalSpeed > 0.0f)) return false;
  // Fetched before Launch, which takes this same entry because nothing is counted in between.
  // Afterwards the free slot is a different one.
  Entry* entry = static_cast<Entry*>(TakeFreeEntry());
  if (entry == nullptr) return false;
  CKVector3 direction{0.0f, 1.0f, 0.0f};
  float speed = 0.0f;
  ComputeApexLaunch(position, target, horizontalSpeed, m_fGravity, &direction, &speed);
  if (!Launch(position, direction, speed, shooter, nullptr)) return false;
  // Must follow Launch, whose UpdateNode has just pointed the fire ball along the flight. The
  // upward direction lasts until the next UpdateNode sets the flight direction again.
  if (entry->m_pFireBall != nullptr) entry->m_pFireBall->SetDirection(CKVector3{0.0f, 1.0f, 0.0f}, this);
  return true;
}

// ---- flight ----------------------------------------------------------------------------------------------------

void CKProjectileTypeBallisticPFX::Step(std::uint8_t index, float dt) {
  Entry* entry = EntryAt<Entry>(index);
  if (entry == nullptr) return;
  if ((entry->m_u8Flags & kEntryStopped) == 0) {
    // Drag acts on the speed, gravity on the resulting velocity, and the move uses that new
    // velocity. At speed 20 along +x with drag 0.5, gravity 10 and dt 0.02, the speed drops to
    // 19.8, v becomes (19.8, -0.2, 0) and the position moves by (0.396, -0.004, 0).
    entry->m_fSpeed -= m_fDrag * entry->m_fSpeed * dt;
    CKVector3 v{entry->m_vDirection.x * entry->m_fSpeed, entry->m_vDirection.y * entry->m_fSpeed,
                entry->m_vDirection.z * entry->m_fSpeed};
    v.y -= m_fGravity * dt;
    // Kept for Collide, which needs both ends of this step's motion.
    entry->m_vPrevious = entry->m_vPosition;
    entry->m_vPosition = BallisticAdd(entry->m_vPosition, v, dt);
    const float length = BallisticLength(v);
    // Speed and unit direction are rebuilt from the velocity. At a velocity of exactly zero the
    // old direction stays, as there is nothing to divide by.
    if (length > 0.0f) {
      entry->m_fSpeed = length;
      entry->m_vDirection = CKVector3{v.x / length, v.y / length, v.z / length};
    } else {
      entry->m_fSpeed = 0.0f;
    }
    FlightEffects(index);
  }
  // Age also runs for a stopped entry, so kEndWithAge can end a projectile that is stuck.
  entry->m_fAge += dt;
}

void CKProjectileTypeBallisticPFX::FlightEffects(std::uint8_t index) {
  Entry* entry = EntryAt<Entry>(index);
  if (entry == nullptr) return;
  if ((m_u32Flags & kFlightParticles) && entry->m_fSpeed > m_fSpeedThreshold) EmitFlightParticles(index);
  if (m_u32Flags & kTrail) PlaceTrail(*entry);
  // The started bit makes this a one-time start: a projectile that leaves the range again keeps
  // its sound.
  if ((m_u32Flags & kFlightSound) && (entry->m_u8Flags & kEntrySoundStarted) == 0) {
    const CKSrvCamera* camera = CKSrvCamera::Get();
    if (camera != nullptr) {
      const CKVector3 d{entry->m_vPosition.x - camera->m_vShownEye.x, entry->m_vPosition.y - camera->m_vShownEye.y,
                        entry->m_vPosition.z - camera->m_vShownEye.z};
      // Squares are compared, which saves the root. The distance is positive here, because values
      // of 0 or less started the sound at launch.
      if (BallisticDot(d, d) < m_fSoundDistance * m_fSoundDistance) StartSound(entry);
    }
  }
}

void CKProjectileTypeBallisticPFX::EmitFlightParticles(std::uint8_t index) {
  const Entry* entry = EntryAt<Entry>(index);
  if (entry == nullptr || m_pParticlesB == nullptr) return;
  // The effect is shared by the projectiles of this type, so its queue can fill up. A point that
  // finds no room is dropped and the effect keeps emitting.
  if (m_pParticlesB->GetQueuedPoints() < kParticlesMaxQueuedPoints) m_pParticlesB->AddEmitPoint(&entry->m_vPosition);
  m_pParticlesB->SetEmitting(true);
}

void CKProjectileTypeBallisticPFX::EmitImpactParticles(const CKVector3& at) {
  if (m_pParticlesA == nullptr) return;
  if (m_pParticlesA->GetQueuedPoints() < kParticlesMaxQueuedPoints) m_pParticlesA->AddEmitPoint(&at);
  // Unlike the flight particles, an impact is marked as one shot before emitting is switched on.
  m_pParticlesA->SetFlags(m_pParticlesA->GetFlags() | kParticlesOneShot);
  m_pParticlesA->SetEmitting(true);
}

void CKProjectileTypeBallisticPFX::StartSound(Entry* entry) {
  CKSound* sound = m_pSounds != nullptr ? m_pSounds->GetSound(entry->m_u8PoolIndex) : nullptr;
  // A list shorter than the pool leaves the entries past it silent.
  if (sound != nullptr) {
    // The sound is tied to the entry's node; Remove undoes this when the flight ends.
    sound->AttachTo(entry->m_pNode);
    sound->Play(0.0f);
  }
  // Set even when there was no sound to play, so FlightEffects does not look for it again in later
  // frames.
  entry->m_u8Flags = static_cast<std::uint8_t>(entry->m_u8Flags | kEntrySoundStarted);
}

// Restarts the entry's trail when `start` is true and ends it when false. Both begin by wiping a
// trail that is still recording, so a reused entry does not draw a band from its last flight.
void CKProjectileTypeBallisticPFX::StartTrail(const Entry& entry, bool start) {
  TrailSource* source = m_pTrail != nullptr ? m_pTrail->GetSource(entry.m_u8PoolIndex) : nullptr;
  if (source == nullptr) return;  // fewer sources than entries: no trail for this one
  if (source->m_u8Flags & kTrailRecording) {
    source->m_u8Flags = static_cast<std::uint8_t>(source->m_u8Flags & ~kTrailRecording);
    source->m_u8LiveLength = 0;
    m_pTrail->ResetTrail(entry.m_u8PoolIndex);
  }
  if (!start) return;
  // The two edge points are put at the projectile before recording begins; otherwise the first
  // piece would start where the source last was.
  PlaceTrail(entry);
  source->m_u8Flags = static_cast<std::uint8_t>(source->m_u8Flags | kTrailRecording);
  source->m_u8LiveLength = 0;
  m_pTrail->ResetTrail(entry.m_u8PoolIndex);
}

// Lays the trail's two edge points on either side of the projectile, half a width each way along
// w. The axis comes from the node with kTrailNodeAxes, else from flight direction and camera; when
// neither can be had it stays straight up.
void CKProjectileTypeBallisticPFX::PlaceTrail(const Entry& entry) {
  TrailSource* source = m_pTrail != nullptr ? m_pTrail->GetSource(entry.m_u8PoolIndex) : nullptr;
  if (source == nullptr) return;
  CKVector3 w{0.0f, 1.0f, 0.0f};
  if (m_u32Flags & kTrailNodeAxes) {
    const CKMatrix* world = entry.m_pNode != nullptr ? entry.m_pNode->GetWorldMatrix() : nullptr;
    if (world != nullptr) w = BallisticAxis((m_u32Flags & kTrailSecondAxis) ? world->right : world->up);
  } else if (const CKSrvCamera* camera = CKSrvCamera::Get()) {
    const CKVector3 view = (m_u32Flags & kTrailSecondAxis) ? camera->m_vShownUp : camera->m_vShownAt;
    // The product is not brought to unit length: for unit vectors 30 degrees apart it is 0.5 long,
    // so the trail is half as wide.
    w = BallisticCross(entry.m_vDirection, view);
  }
  source->m_PointA = BallisticAdd(entry.m_vPosition, w, -m_fTrailHalfWidth);
  source->m_PointB = BallisticAdd(entry.m_vPosition, w, m_fTrailHalfWidth);
}

// ---- ground and walls --------------------------------------------------------------------------------------------

void CKProjectileTypeBallisticPFX::ProbeGround(Entry* entry) {
  // In a falling step both probe heights grow by the drop. With a radius of 0.1 and a drop of 0.5
  // they are 0.6 and 0.7 instead of 0.1 and 0.2, so the search spans the height fallen in one long
  // frame.
  const float drop = entry->m_vPrevious.y - entry->m_vPosition.y;
  if (drop > 0.0f) {
    m_GroundProbe.m_fNearHeight = m_fProbeRadius + drop;
    m_GroundProbe.m_fFarHeight = 2.0f * m_fProbeRadius + drop;
  }
  // The probe starts from the lowest point of the projectile, not from its centre.
  const CKVector3 point{entry->m_vPosition.x, entry->m_vPosition.y - m_fProbeRadius, entry->m_vPosition.z};
  // Reset first, so without a collision service the state reads as no ground and not as last
  // frame's result.
  entry->m_Ground.Reset();
  entry->m_Ground.m_u32State = kGroundNone;
  if (CKSrvCollision* collision = CKSrvCollision::Get()) collision->FindGround(&m_GroundProbe, &entry->m_Ground, &point, 1);
  // The probe is shared, so the widened heights must not reach the next entry, which may be rising
  // and would not set its own.
  m_GroundProbe.m_fNearHeight = m_fProbeRadius;
  m_GroundProbe.m_fFarHeight = 2.0f * m_fProbeRadius;
}

bool CKProjectileTypeBallisticPFX::CrossesEdge(const Entry& entry, CKEdgeHit* hit) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (collision == nullptr) return false;
  CKCollisionRay ray;
  ray.m_vOrigin = entry.m_vPrevious;
  ray.m_vMotion = CKVector3{entry.m_vPosition.x - entry.m_vPrevious.x, entry.m_vPosition.y - entry.m_vPrevious.y,
                            entry.m_vPosition.z - entry.m_vPrevious.z};
  return collision->FindEdgeCrossing(&ray, m_fProbeRadius, hit, false, &m_GroundProbe.m_Filter, true) &&
         hit->m_fFraction <= 1.0f;
}

void CKProjectileTypeBallisticPFX::Collide(std::uint8_t index, float dt) {
  (void)dt;
  Entry* entry = EntryAt<Entry>(index);
  // A ground test byte of 0 switches off ground and walls together.
  if (entry == nullptr || m_u8GroundTest == 0) return;
  m_GroundProbe.m_Filter.m_u32Include = 1;
  // Set on each call, as both the ground probe and the edge test use this filter.
  m_GroundProbe.m_Filter.m_u32Exclude = (m_u32Flags & kGroundAll) ? 0u : 8u;
  // When both flags are set, bouncing wins over sticking; with neither the projectile ends where
  // it hits.
  if (m_u32Flags & kBounce)
    CollideBounce(entry);
  else if (m_u32Flags & kStick)
    CollideStick(entry);
  else
    CollideLand(entry);
}

void CKProjectileTypeBallisticPFX::CollideLand(Entry* entry) {
  ProbeGround(entry);
  const std::uint32_t state = entry->m_Ground.m_u32State;
  const bool fast = (m_u32Flags & kImpactParticles) && entry->m_fSpeed > m_fSpeedThreshold;
  // Ending here means clearing the active flag, which IsFinished reports. The position goes back
  // to the previous one, so particles and end effects appear where the projectile last flew free.
  if (state == kGroundNear || state == kGroundFar) {
    entry->m_u8Flags = static_cast<std::uint8_t>(entry->m_u8Flags & ~kEntryActive);
    entry->m_vPosition = entry->m_vPrevious;
    if (fast) EmitImpactParticles(entry->m_vPosition);
    if (m_u32Flags & kWaveAtImpact) {
      CKVector3 at;
      entry->m_Ground.GetWorldPoint(&at);
      LaunchWave(*entry, at);
    }
  } else if (state == kGroundNone) {
    CKEdgeHit hit;
    if (CrossesEdge(*entry, &hit)) {
      entry->m_u8Flags = static_cast<std::uint8_t>(entry->m_u8Flags & ~kEntryActive);
      entry->m_vPosition = entry->m_vPrevious;
      if (fast) EmitImpactParticles(entry->m_vPosition);
    }
  }
}

void CKProjectileTypeBallisticPFX::CollideBounce(Entry* entry) {
  ProbeGround(entry);
  const std::uint32_t state = entry->m_Ground.m_u32State;
  // One part of this factor cancels the motion into the surface, the other gives back the bounced
  // share: a bounce of 0.5 makes 1.5.
  const float restitution = 1.0f + m_fBounce;
  if (state == kGroundNear) {
    CKVector3 n;
    entry->m_Ground.GetWorldNormal(&n);
    // Scaling by n.y turns the measured distance into one along the normal. A distance of 0.1 on
    // flat ground with bounce 0.5 moves the projectile 0.15 up.
    const float k = restitution * entry->m_Ground.m_fDistance * n.y;
    entry->m_vPosition = BallisticAdd(entry->m_vPosition, n, k);
    const float c = BallisticDot(entry->m_vDirection, n);
    // With bounce 0.5 on flat ground, direction (0.6, -0.8, 0) gives c = -0.8 and becomes (0.6,
    // 0.4, 0). The direction is not brought back to unit length here; the next Step does that and
    // takes the velocity's length as the speed.
    entry->m_vDirection = BallisticAdd(entry->m_vDirection, n, -restitution * c);
    // The loss grows with how squarely it hits: at bounce 0.5 and c = -0.8 a speed of 10 loses 0.5
    // * 10 * 0.8 and is 6, while a grazing hit loses almost nothing.
    entry->m_fSpeed -= (1.0f - m_fBounce) * entry->m_fSpeed * std::fabs(c);
    // Sent after the correction, because the message carries the position.
    Tell(CreditedShooter(*entry), kMsgBounced, entry);
    if ((m_u32Flags & kImpactParticles) && entry->m_fSpeed > m_fSpeedThreshold)
      EmitImpactParticles(entry->m_vPosition);
    if (m_u32Flags & kWaveAtImpact) {
      CKVector3 at;
      entry->m_Ground.GetWorldPoint(&at);
      LaunchWave(*entry, at);
    }
  } else if (state == kGroundFar || state == kGroundNone) {
    CKEdgeHit hit;
    if (!CrossesEdge(*entry, &hit)) return;
    // The normal is flattened, so a wall turns the horizontal motion and leaves the vertical part
    // of the direction alone.
    const CKVector3 n{hit.m_vNormal.x, 0.0f, hit.m_vNormal.z};
    const CKVector3 crossing = BallisticAdd(entry->m_vPrevious,
                                            CKVector3{entry->m_vPosition.x - entry->m_vPrevious.x, 0.0f,
                                                      entry->m_vPosition.z - entry->m_vPrevious.z},
                                            hit.m_fFraction);
    // How far the step went past the crossing, measured along the normal. With a step from x = 0
    // to 1, fraction 0.6 and n = (-1, 0, 0), q is 0.4; at bounce 0.5 the position moves by -0.6 to
    // x = 0.4, which is 0.2 in front of the crossing.
    const float q = (crossing.x - entry->m_vPosition.x) * n.x + (crossing.z - entry->m_vPosition.z) * n.z;
    entry->m_vPosition.x += restitution * q * n.x;
    entry->m_vPosition.z += restitution * q * n.z;
    const float c = BallisticDot(entry->m_vDirection, n);
    entry->m_vDirection = BallisticAdd(entry->m_vDirection, n, -restitution * c);
    entry->m_fSpeed -= (1.0f - m_fBounce) * entry->m_fSpeed * std::fabs(c);
    if ((m_u32Flags & kImpactParticles) && entry->m_fSpeed > m_fSpeedThreshold)
      EmitImpactParticles(entry->m_vPosition);
    if (m_u32Flags & kWaveAtImpact) LaunchWave(*entry, entry->m_vPosition);
    Tell(CreditedShooter(*entry), kMsgBounced, entry);
  }
}

void CKProjectileTypeBallisticPFX::CollideStick(Entry* entry) {
  // A projectile already stuck is done with, so the message and the wave are not repeated each
  // frame.
  if (entry->m_u8Flags & kEntryStopped) return;
  ProbeGround(entry);
  const std::uint32_t state = entry->m_Ground.m_u32State;
  if (state == kGroundAtOrBelow) return;
  entry->m_fSpeed = 0.0f;
  if (state != kGroundNear && (m_u32Flags & kEndWithoutHold)) {
    entry->m_u8Flags = static_cast<std::uint8_t>(entry->m_u8Flags & ~kEntryActive);
  } else {
    // From now on Step leaves the position alone and adds to the age only.
    entry->m_u8Flags = static_cast<std::uint8_t>(entry->m_u8Flags | kEntryStopped);
    if (entry->m_pSphere != nullptr)
      entry->m_pSphere->m_u8VolumeFlags = static_cast<std::uint8_t>(entry->m_pSphere->m_u8VolumeFlags & ~kVolumeColliding);
    Tell(CreditedShooter(*entry), kMsgStuck, entry);
    if (m_u32Flags & kWaveAtImpact) {
      // The wave starts at the ground point when there is one near, else at the projectile itself.
      CKVector3 at = entry->m_vPosition;
      if (state == kGroundNear) entry->m_Ground.GetWorldPoint(&at);
      LaunchWave(*entry, at);
    }
  }
  // The speed is 0 now: the impact test emits nothing, as it should.
  if ((m_u32Flags & kImpactParticles) && entry->m_fSpeed > m_fSpeedThreshold) EmitImpactParticles(entry->m_vPosition);
}

// Answers the contacts gathered on the entry's sphere by walking its linked reports. A bouncing
// type is mirrored off what it touched, another type may end depending on the touched volume's
// byte, and with kContactsOnlyEmit the contact does no more than make particles.
void CKProjectileTypeBallisticPFX::ProcessContacts(std::uint8_t index) {
  Entry* entry = EntryAt<Entry>(index);
  if (entry == nullptr || entry->m_pSphere == nullptr) return;
  CKDynBSphereProjectile* sphere = entry->m_pSphere;
  for (CKContactReport* report = sphere->m_pCollisionLink; report != nullptr; report = report->m_pNext) {
    if (!report->HasContactData()) continue;
    if ((m_u32Flags & kContactsOnlyEmit) == 0) {
      if (m_u32Flags & kBounce) {
        const CKVector3* normal = report->GetNormal();
        const CKVector3* point = report->GetContactPoint();
        if (normal != nullptr && point != nullptr) {
          const CKVector3 n = *normal;
          CKVector3 v{entry->m_vDirection.x * entry->m_fSpeed, entry->m_vDirection.y * entry->m_fSpeed,
                      entry->m_vDirection.z * entry->m_fSpeed};
          const float c = BallisticDot(n, v);
          // A positive c means the projectile is moving along the normal, into the contact. After
          // one bounce c is negative for a second report with the same normal, so the flight is
          // not turned back again.
          if (c > 0.0f) {
            // The centre is set one radius back from the contact point, against the normal.
            entry->m_vPosition = BallisticAdd(*point, n, -sphere->m_fRadius);
            sphere->m_vDisplacement = CKVector3{0.0f, 0.0f, 0.0f};
            // The sphere is moved along with the entry, so the correction does not count as motion
            // of its own.
            sphere->m_vPreviousCentre = sphere->m_vCurrentCentre = entry->m_vPosition;
            // A full mirror, with the bounce factor applied to the whole speed afterwards: v =
            // (10, 0, 0) against n = (1, 0, 0) becomes (-10, 0, 0), and with bounce 0.5 the speed
            // is 5.
            v = BallisticAdd(v, n, -2.0f * c);
            const float length = BallisticLength(v);
            if (length > 0.0f) entry->m_vDirection = CKVector3{v.x / length, v.y / length, v.z / length};
            entry->m_fSpeed = length * m_fBounce;
          }
        }
      } else {
        CKBoundingVolume* first = report->GetFirstVolume();
        // The sphere may be either volume of the report, so the other one is picked. With no other
        // volume the byte counts as 0, which matches none of the end flags.
        CKBoundingVolume* touched = first == sphere ? report->GetSecondVolume() : first;
        const std::uint8_t kind = touched != nullptr ? touched->m_u8VolumeByte : 0;
        const bool ends = (kind == 1 && (m_u32Flags & kEndOnKind1)) || (kind == 2 && (m_u32Flags & kEndOnKind2)) ||
                          (kind == 3 && (m_u32Flags & kEndOnKind3));
        if (ends) entry->m_u8Flags = static_cast<std::uint8_t>(entry->m_u8Flags & ~kEntryActive);
      }
    }
    if ((m_u32Flags & kImpactParticles) && entry->m_fSpeed > m_fSpeedThreshold) EmitImpactParticles(entry->m_vPosition);
  }
}

// ---- ending ----------------------------------------------------------------------------------------------------------

std::uint8_t CKProjectileTypeBallisticPFX::IsFinished(std::uint8_t index) {
  const Entry* entry = EntryAt<Entry>(index);
  // An index outside the pool answers 0, so the caller is not told to release something that does
  // not exist.
  if (entry == nullptr) return 0;
  if ((entry->m_u8Flags & kEntryActive) == 0) return 1;
  if ((m_u32Flags & kEndWhenSlow) && entry->m_fSpeed < kSlowSpeed) return 1;
  // The age has to pass the lifetime; being equal to it is not enough.
  if ((m_u32Flags & kEndWithAge) && entry->m_fAge > m_fLifetime) return 1;
  return 0;
}

void CKProjectileTypeBallisticPFX::Release(std::uint8_t index) {
  Entry* entry = EntryAt<Entry>(index);
  if (entry == nullptr || index >= m_u8ActiveCount) return;
  if ((m_u32Flags & kFireBall) && entry->m_pFireBall != nullptr) {
    entry->m_pFireBall->StopAndRelease(this);
    entry->m_pFireBall = nullptr;
  }
  // The end effects run while the entry is still whole: Remove gives up the sphere that
  // CreditedShooter reads and swaps another projectile into this index.
  if (m_u32Flags & kExplodeAtEnd) Explode(*entry, entry->m_vPosition);
  if (m_u32Flags & kWaveAtEnd) LaunchWave(*entry, entry->m_vPosition);
  Remove(index);
}

void CKProjectileTypeBallisticPFX::Remove(std::uint8_t index) {
  Entry* entry = EntryAt<Entry>(index);
  // The slot may exist in the pool and still be free, so the index is checked against the active
  // count as well.
  if (entry == nullptr || index >= m_u8ActiveCount) return;
  entry->m_u8Flags = 0;
  if (entry->m_pNode != nullptr) entry->m_pNode->SetFlags(entry->m_pNode->GetFlags() | kSGFlagFrozen);
  // Stops and clears the trail, and does nothing if it was not recording.
  if (m_u32Flags & kTrail) StartTrail(*entry, false);
  if (m_u32Flags & kFlightSound) {
    if (CKSound* sound = m_pSounds != nullptr ? m_pSounds->GetSound(entry->m_u8PoolIndex) : nullptr) {
      // The sound goes with the entry and will be used again, so it is stopped and taken off the
      // node, not given up.
      sound->Stop(false);
      sound->AttachTo(nullptr);
    }
  }
  // A fire ball left by a type without the flag is still given back.
  if (entry->m_pFireBall != nullptr) {
    entry->m_pFireBall->StopAndRelease(this);
    entry->m_pFireBall = nullptr;
  }
  // This message goes to the shooter of the launch, not to the credited one, and is sent while the
  // entry still holds its last position.
  if (entry->m_pShooter != nullptr) Tell(entry->m_pShooter, kMsgRemoved, entry);
  if (CKDynBSphereProjectile* sphere = entry->m_pSphere) {
    // Taken off the node first, then given back. Clearing the pointer lets the next Launch take a
    // sphere for this entry again.
    if (CSGBranch* parent = sphere->GetParent()) parent->RemoveChild(sphere);
    sphere->Release();
    entry->m_pSphere = nullptr;
  }
  // Comes last, because after the swap `index` no longer names this entry.
  CKProjectileType::Remove(index);
}

// With a sphere, its present owner gets the credit, so a change of owner during the flight moves
// the credit too. An owner that is no CKObject gives null and does not fall back to m_pShooter.
CKObject* CKProjectileTypeBallisticPFX::CreditedShooter(const Entry& entry) {
  return entry.m_pSphere != nullptr ? BallisticAsObject(entry.m_pSphere->m_pOwner) : entry.m_pShooter;
}

// The payload points into the pool entry itself. A receiver that needs the position later has to
// copy it, since the entry is reused by later launches.
void CKProjectileTypeBallisticPFX::Tell(CKBase* receiver, std::uint16_t message, Entry* entry) {
  if (receiver != nullptr) (void)receiver->HandleMessage(message, &entry->m_vPosition);
}

// Null when there is no effect service or no data; the callers take null to mean that the effect
// is left out.
CKNodeFx* CKProjectileTypeBallisticPFX::TakeEffect(CKFxData* data) {
  CKSrvFx* fx = CKSrvFx::Get();
  return fx != nullptr && data != nullptr ? fx->TakeFree(data, this) : nullptr;
}

void CKProjectileTypeBallisticPFX::Explode(const Entry& entry, const CKVector3& at) {
  CKNodeFx* node = TakeEffect(m_pExplosionData);
  if (node == nullptr) return;
  // The data decides what kind of node comes back, so the kind is checked before the cast and a
  // wrong one is returned.
  if (!node->IsKindOf(CKExplosionNodeFx::kTypeId)) {
    node->StopAndRelease(this);
    return;
  }
  auto* explosion = static_cast<CKExplosionNodeFx*>(node);
  // Source, kind, mask and place are set before Detonate, and the node is let go once the
  // explosion has been set off.
  explosion->SetDamageSource(CreditedShooter(entry), this);
  explosion->SetDamageKind(m_u8DamageKind, this);
  explosion->SetDamageMask(m_u16DamageMask, this);
  explosion->SetPosition(at, this);
  explosion->Detonate(this, 0, nullptr);
  explosion->Release(this);
}

void CKProjectileTypeBallisticPFX::LaunchWave(const Entry& entry, const CKVector3& at) {
  CKNodeFx* node = TakeEffect(m_pShockWaveData);
  if (node == nullptr) return;
  if (!node->IsKindOf(CKShockWaveNodeFx::kTypeId)) {
    node->StopAndRelease(this);
    return;
  }
  auto* wave = static_cast<CKShockWaveNodeFx*>(node);
  // The wave carries the same damage kind and mask as the explosion and the sphere, so a hit
  // counts alike whichever of them deals it.
  wave->SetDamageSource(CreditedShooter(entry), this);
  wave->SetDamageKind(m_u8DamageKind, this);
  wave->SetDamageMask(m_u16DamageMask, this);
  wave->SetPosition(at, this);
  wave->Launch(this);
  wave->Release(this);
}

// ---- the node ----------------------------------------------------------------------------------------------------

void CKProjectileTypeBallisticPFX::UpdateNode(std::uint8_t index, float dt) {
  Entry* entry = EntryAt<Entry>(index);
  if (entry == nullptr) return;
  CSGLeaf* node = entry->m_pNode;
  if (node != nullptr) {
    // Three ways to turn the node. Without kFollowDirection it keeps its attitude and spins a
    // little more each frame; with it, the attitude is rebuilt from the flight direction; with
    // kRandomTurn added, it rolls like a ball.
    if ((m_u32Flags & kFollowDirection) == 0) {
      BallisticPlaceNode(node, entry->m_vPosition);
      const float degrees = dt * m_fSpinRate;
      const CKVector3 y{0.0f, 1.0f, 0.0f}, x{1.0f, 0.0f, 0.0f}, z{0.0f, 0.0f, 1.0f};
      if (m_u32Flags & kSpinY) node->Rotate(&y, degrees);
      if (m_u32Flags & kSpinX) node->Rotate(&x, degrees);
      if (m_u32Flags & kSpinZ) node->Rotate(&z, degrees);
    } else if ((m_u32Flags & kRandomTurn) == 0) {
      const CKVector3& d = entry->m_vDirection;
      float hx = d.x, hz = d.z;
      const float horizontal = std::sqrt(hx * hx + hz * hz);
      if (horizontal > 0.0f) {
        hx /= horizontal;
        hz /= horizontal;
      }
      // Rounding can leave a component slightly above 1, for which acos would answer NaN.
      hx = std::clamp(hx, -1.0f, 1.0f);
      hz = std::clamp(hz, -1.0f, 1.0f);
      // acos covers half a circle, so the sign of hx picks the side. Flight along (-1, 0, 0) has
      // hz = 0, giving 90 degrees, and the negative hx turns that into 270. Straight up or down,
      // both parts are 0 and the yaw is 90 degrees.
      float yaw = std::acos(hz);
      if (hx < 0.0f) yaw = kBallisticTwoPi - yaw;
      const float pitch = std::asin(std::clamp(d.y, -1.0f, 1.0f));
      CKMatrix matrix;
      MatrixSetIdentity(&matrix);
      SetMatrixPos(&matrix, &entry->m_vPosition);
      node->SetMatrix(&matrix);
      const CKVector3 x{1.0f, 0.0f, 0.0f}, y{0.0f, 1.0f, 0.0f};
      // Pitch goes before yaw, as the two turns do not commute. A climb with d.y = 0.5 has a pitch
      // of 30 degrees and turns the node by 330 about x.
      node->Rotate(&x, (kBallisticTwoPi - pitch) * kBallisticDegrees);
      node->Rotate(&y, yaw * kBallisticDegrees);
      // The matrix was rebuilt from identity, so the spin is the total since launch and not this
      // frame's share: a rate of 90 at age 2 gives 180 degrees.
      const float spin = entry->m_fAge * m_fSpinRate;
      if (m_u32Flags & (kSpinX | kSpinY | kSpinZ)) {
        const CKMatrix* own = node->GetModellingMatrix();
        if (own != nullptr) {
          // The axes are copied before the first turn, because Rotate changes the node's matrix
          // and would shift the later axes.
          const CKVector3 right = BallisticAxis(own->right), up = BallisticAxis(own->up), at = BallisticAxis(own->at);
          if (m_u32Flags & kSpinX) node->Rotate(&right, spin);
          if (m_u32Flags & kSpinY) node->Rotate(&up, spin);
          if (m_u32Flags & kSpinZ) node->Rotate(&at, spin);
        }
      }
    } else {
      BallisticPlaceNode(node, entry->m_vPosition);
      const CKVector3& d = entry->m_vDirection;
      // The roll axis is level and square to the flight: moving along +z it is (1, 0, 0). Close to
      // vertical the cross product shrinks towards zero, so a fixed axis takes over.
      CKVector3 axis = std::fabs(d.y) > 0.99f ? CKVector3{1.0f, 0.0f, 0.0f}
                                              : BallisticCross(CKVector3{0.0f, 1.0f, 0.0f}, d);
      const float length = BallisticLength(axis);
      if (length > 0.0f) {
        axis = CKVector3{axis.x / length, axis.y / length, axis.z / length};
        // Rolling divides by the radius: the sphere's floor keeps it finite.
        const float radius = m_fSphereRadius > kMinSphereRadius ? m_fSphereRadius : kMinSphereRadius;
        // Rolling without slipping: speed 2, radius 0.5 and dt 0.02 give 0.08 radians, about 4.6
        // degrees.
        node->Rotate(&axis, entry->m_fSpeed / radius * dt * kBallisticDegrees);
      }
    }
  }
  // Done even for an entry without a node, and in each update, so the flame follows the curve of
  // the flight.
  if ((m_u32Flags & kFireBall) && entry->m_pFireBall != nullptr)
    entry->m_pFireBall->SetDirection(entry->m_vDirection, this);
}
