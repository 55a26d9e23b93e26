/*
 * Flies pooled projectiles that can hold a lock on a target. One type turns towards the aim point
 * at a limited rate, one follows a curve or a straight line for a set duration, and one heads for
 * a predicted meeting point and then flies on ballistically. A launch finds a free entry, lets the
 * ballistic base fill it, and then writes the lock and the flight data over it. Step moves and
 * ages the entry, and a contact with the target's own volume ends the lock. The shooter learns of
 * hits and released locks through messages that carry a lock record.
 */
#include "game/enemies/projectile_lock.h"

#include <cmath>
#include <vector>

#include "camera/camera_service.h"
#include "core/io/stream.h"
#include "core/runtime/random.h"
#include "core/runtime/utils.h"
#include "gfx/core/raster.h"
#include "game/enemies/detail/squad_links.h"
#include "game/enemies/enemy_hook.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/meca_hook.h"
#include "physics/collision/contact_report.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/bounding_volume.h"
#include "render/geometry.h"
#include "render/hot_spot.h"
#include "render/node_fx.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"
#include "render/sg_node.h"
#include "render/viewport.h"

namespace {

constexpr const char* kLockLog = "projectiles";
constexpr float kLockPi = 3.14159265f;

// Gives a + b k, so one call covers both a plain sum (k = 1) and a step along a direction.
CKVector3 LockAdd(const CKVector3& a, const CKVector3& b, float k) {
  return CKVector3{a.x + b.x * k, a.y + b.y * k, a.z + b.z * k};
}
CKVector3 LockSub(const CKVector3& a, const CKVector3& b) { return CKVector3{a.x - b.x, a.y - b.y, a.z - b.z}; }
CKVector3 LockScale(const CKVector3& a, float k) { return CKVector3{a.x * k, a.y * k, a.z * k}; }
float LockDot(const CKVector3& a, const CKVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float LockLength(const CKVector3& v) { return std::sqrt(LockDot(v, v)); }
CKVector3 LockCross(const CKVector3& a, const CKVector3& b) {
  return CKVector3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// v / |v|, or v itself when it has no length.
CKVector3 LockNormalise(const CKVector3& v) {
  const float length = LockLength(v);
  return length > 0.0f ? LockScale(v, 1.0f / length) : v;
}
// -1 to 1.
float LockSigned() { return 1.0f - 2.0f * static_cast<float>(RandomInt()) / 32767.0f; }

// The world position of `object`'s scene node (a hook's node, or the object itself as a node).
bool LockNodePosition(CKObject* object, CKVector3* out) {
  // On failure `out` is left untouched, so callers put their fallback position there beforehand.
  if (object == nullptr) return false;
  CKObject* node = object;
  if (object->IsKindOf(CKHook::kTypeId)) node = static_cast<CKHook*>(object)->m_pNode;
  if (node == nullptr || !node->IsKindOf(CSGMovable::kTypeId)) return false;
  const CKVector3* position = static_cast<CSGMovable*>(node)->GetWorldPosition();
  if (position == nullptr) return false;
  *out = *position;
  return true;
}

// Resolves a hook to its node in the same way as LockNodePosition, but asks for a leaf, because
// the frozen state is read from there. Null when there is no such node.
const CSGLeaf* LockNodeOf(const CKObject* object) {
  if (object == nullptr) return nullptr;
  const CKObject* node = object;
  if (object->IsKindOf(CKHook::kTypeId)) node = static_cast<const CKHook*>(object)->m_pNode;
  return node != nullptr && node->IsKindOf(CSGLeaf::kTypeId) ? static_cast<const CSGLeaf*>(node) : nullptr;
}

// Reads in the order of the array, which therefore has to match the order of the record. It stops
// at the first failed read, and the fields after that one keep their values.
bool LockReadFloats(CKStream* stream, float* const* fields, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i)
    if (!stream->ReadValue(fields[i])) return false;
  return true;
}

// Returns 0, so that a Load can log and hand back its failure result in one statement.
std::int32_t LockCutOff(const char* type, CKStream* stream) {
  PC_LOG(Warn, kLockLog, "%s: the record is cut off at offset %d", type, stream->Tell());
  return 0;
}

}  // namespace

// ---- shared ----------------------------------------------------------------------------------------------------

bool CKProjectileTypeLockBase::Refuses(CKObject* target) {
  // An answer other than 0 means refusal. A null target does not count as refusing, so the Step
  // methods test for null separately.
  std::uint8_t payload = 0;
  return target != nullptr && target->HandleMessage(kMsgMayTarget, &payload) != 0;
}

// A hot spot that yields a world position wins. Otherwise the query starts out with the position
// of the target's node and the target may overwrite it, so a target that ignores the message is
// still aimed at through its node.
CKVector3 CKProjectileTypeLockBase::AimPoint(CKObject* target, CKObject* hotSpot, std::uint8_t aimIndex) {
  CKVector3 point{0.0f, 0.0f, 0.0f};
  if (hotSpot != nullptr && hotSpot->IsKindOf(CSGHotSpot::kTypeId) &&
      static_cast<CSGHotSpot*>(hotSpot)->GetWorldPosition(&point))
    return point;
  CKProjectileAimQuery query;
  query.m_u8AimIndex = aimIndex;
  LockNodePosition(target, &query.m_vPoint);
  query.m_pAsker = this;
  // The point is taken whatever the answer.
  if (target != nullptr) (void)target->HandleMessage(kMsgAimPoint, &query);
  return query.m_vPoint;
}

// A target is gone once it is a doomed enemy or its scene node is frozen. Null gives false, so a
// projectile that merely lost its lock is not finished by this test.
bool CKProjectileTypeLockBase::IsTargetGone(const CKObject* target) {
  if (target == nullptr) return false;
  if (target->IsKindOf(CKHkEnemy::kTypeId) &&
      (static_cast<const CKHkEnemy*>(target)->m_u32LifeFlags & CKHkEnemy::kLifeDoomed) != 0)
    return true;
  const CSGLeaf* node = LockNodeOf(target);
  return node != nullptr && node->IsFrozen();
}

// Copies the lock into the entry except for m_u32OwnerWord, which has no field there. A record
// rebuilt by LockOf therefore carries that word's default value.
void CKProjectileTypeLockBase::SetLock(CKProjectileLockEntry* entry, const CKLockRecord& lock) {
  entry->m_pTarget = lock.m_pTarget;
  entry->m_pAimHotSpot = lock.m_pAimHotSpot;
  entry->m_u32LockWord = lock.m_u32Word;
  entry->m_u8AimIndex = lock.m_u8AimIndex;
}

// Writes an empty record and sends no message. Callers that want the shooter to know must tell it
// before this call, while the lock can still be read.
void CKProjectileTypeLockBase::ClearLock(CKProjectileLockEntry* entry) { SetLock(entry, CKLockRecord{}); }

CKLockRecord CKProjectileTypeLockBase::LockOf(const CKProjectileLockEntry& entry) {
  CKLockRecord record;
  record.m_pTarget = entry.m_pTarget;
  record.m_pAimHotSpot = entry.m_pAimHotSpot;
  record.m_u32Word = entry.m_u32LockWord;
  record.m_u8AimIndex = entry.m_u8AimIndex;
  return record;
}

// The shooter is looked up through the sphere's owner and not through the entry's shooter field,
// so an entry without a sphere tells nobody.
void CKProjectileTypeLockBase::TellSphereShooter(const CKProjectileLockEntry& entry, std::uint16_t message) {
  CKBase* shooter = entry.m_pSphere != nullptr ? entry.m_pSphere->m_pOwner : nullptr;
  if (shooter == nullptr) return;
  CKLockRecord record = LockOf(entry);
  (void)shooter->HandleMessage(message, &record);
}

void CKProjectileTypeLockBase::Remove(std::uint8_t index) {
  CKProjectileLockEntry* entry = EntryAt<CKProjectileLockEntry>(index);
  if (entry == nullptr || index >= m_u8ActiveCount) return;
  // The order matters: the message needs both the sphere and the lock, so it goes out before the
  // lock is emptied and before the base removes the entry.
  TellSphereShooter(*entry, kMsgLockReleased);
  ClearLock(entry);
  CKProjectileTypeBallisticPFX::Remove(index);
}

// Applies drag to the speed, then gravity to the velocity, and moves at the new velocity. For a
// level flight at speed 10 with drag 0.5, gravity 20 and dt 0.1, the speed drops to 9.5, the fall
// adds 2 downwards, and the new speed is about 9.71, so the projectile moves about 0.97.
void CKProjectileTypeLockBase::FlyBallistic(CKProjectileLockEntry* entry, float dt) const {
  entry->m_fSpeed -= m_fDrag * entry->m_fSpeed * dt;
  CKVector3 v = LockScale(entry->m_vDirection, entry->m_fSpeed);
  v.y -= m_fGravity * dt;
  const float length = LockLength(v);
  if (length > 0.0f) {
    entry->m_fSpeed = length;
    entry->m_vDirection = LockScale(v, 1.0f / length);
  } else {
    // The old direction is kept here, since a zero vector cannot be normalised.
    entry->m_fSpeed = 0.0f;
  }
  entry->m_vPosition = LockAdd(entry->m_vPosition, entry->m_vDirection, dt * entry->m_fSpeed);
}

// Walks the sphere's contact reports and looks for one whose other volume belongs to the locked
// target. `hit` marks the entry in the way its type needs. Clearing the lock makes the remaining
// reports fail the target test, so one lock gives at most one hit message even if several volumes
// of the target are touched.
template <class OnHit>
void CKProjectileTypeLockBase::ProcessTargetContacts(CKProjectileLockEntry* entry, OnHit hit) {
  CKDynBSphereProjectile* sphere = entry->m_pSphere;
  if (sphere == nullptr) return;
  for (CKContactReport* report = sphere->m_pCollisionLink; report != nullptr; report = report->m_pNext) {
    if (!report->HasContactData() || entry->m_pTarget == nullptr) continue;
    CKBoundingVolume* first = report->GetFirstVolume();
    // The sphere can stand on either side of a report, so the touched volume is whichever of the
    // two is not the sphere.
    CKBoundingVolume* touched = first == sphere ? report->GetSecondVolume() : first;
    if (touched == nullptr || touched->m_pOwner != entry->m_pTarget) continue;
    hit(entry);
    // Sent while the entry still holds the lock, because the record in the message is built from
    // it.
    TellSphereShooter(*entry, kMsgTargetHit);
    sphere->m_u8VolumeFlags = static_cast<std::uint8_t>(sphere->m_u8VolumeFlags & ~kSphereLockContact);
    ClearLock(entry);
  }
}

// ---- target lock -----------------------------------------------------------------------------------------------

std::int32_t CKProjectileTypeTargetLock::Load(CKStream* stream, std::uint32_t mode) {
  if (CKProjectileTypeBallisticPFX::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  float* const floats[] = {&m_fMinTurnRate, &m_fMaxTurnRate, &m_fTurnDistance};
  // These fields follow the ballistic record. If one is missing, the pool is freed and its size
  // set to 0, so no half-loaded type keeps entries.
  if (!LockReadFloats(stream, floats, 3) || !stream->ReadValue(&m_u8GroundTestLocked)) {
    FreePool();
    m_u8PoolSize = 0;
    return LockCutOff("target-lock projectiles", stream);
  }
  // The pool is made again for this type's own Entry, which needs room for the lock.
  return RecreatePool<Entry>() ? 1 : 0;
}

// While the lock holds, the projectile flies without gravity or drag and steers towards the aim
// point. Once the target is missing or refuses, the lock is dropped and the flight goes on
// ballistically. The lock does not come back by itself, because nothing in this method sets a
// target again.
void CKProjectileTypeTargetLock::Step(std::uint8_t index, float dt) {
  Entry* entry = EntryAt<Entry>(index);
  if (entry == nullptr) return;
  if ((entry->m_u8Flags & kEntryStopped) == 0) {
    entry->m_vPrevious = entry->m_vPosition;
    if (entry->m_pTarget != nullptr && !Refuses(entry->m_pTarget)) {
      // Asked afresh on every step, so the flight follows a moving target or hot spot.
      const CKVector3 aim = AimPoint(entry->m_pTarget, entry->m_pAimHotSpot, entry->m_u8AimIndex);
      const CKVector3 toAim = LockSub(aim, entry->m_vPosition);
      const float d = LockLength(toAim);
      const CKVector3 wanted = LockNormalise(toAim);
      // A turn distance not above 0 has no ramp: the minimum rate holds.
      float rate = m_fMinTurnRate;
      // The rate rises linearly as the target gets nearer. With a minimum of 1, a maximum of 5 and
      // a turn distance of 10, it is 1 at distance 10, 3 at distance 5 and 5 at distance 0.
      // Further out the minimum holds.
      if (m_fTurnDistance > 0.0f && d <= m_fTurnDistance)
        rate = m_fMinTurnRate + (m_fMaxTurnRate - m_fMinTurnRate) * (m_fTurnDistance - d) / m_fTurnDistance;
      const CKVector3 c = LockSub(wanted, entry->m_vDirection);
      const float c2 = LockDot(c, c);
      // An unchanged direction is skipped, which also keeps the division by the root of c2 below
      // away from zero.
      if (c2 > 0.0f) {
        const float turn = rate * dt;
        // Comparing squares saves a root. The direction moves by `turn` along the straight
        // difference to the wanted one, and takes the wanted one outright when less than that
        // remains, so it cannot overshoot and swing. With rate 2 and dt 0.1 the change is 0.2 per
        // step.
        if (c2 >= turn * turn)
          entry->m_vDirection = LockAdd(entry->m_vDirection, c, turn / std::sqrt(c2));
        else
          entry->m_vDirection = wanted;
      }
      entry->m_vPosition = LockAdd(entry->m_vPosition, entry->m_vDirection, dt * entry->m_fSpeed);
    } else {
      // The shooter gets no message here; the release message follows when the entry is removed.
      ClearLock(entry);
      FlyBallistic(entry, dt);
    }
    FlightEffects(index);
  }
  // The age also grows while the entry is stopped, since this stands outside the flight branch.
  entry->m_fAge += dt;
}

void CKProjectileTypeTargetLock::Collide(std::uint8_t index, float dt) {
  const Entry* entry = EntryAt<Entry>(index);
  if (entry == nullptr) return;
  // A locked projectile skips the base's collision test unless the record asks for it. When the
  // lock is lost, the test applies again from the next call.
  if (entry->m_pTarget != nullptr && m_u8GroundTestLocked == 0) return;
  CKProjectileTypeBallisticPFX::Collide(index, dt);
}

std::uint8_t CKProjectileTypeTargetLock::IsFinished(std::uint8_t index) {
  if (CKProjectileTypeBallisticPFX::IsFinished(index) != 0) return 1;
  const Entry* entry = EntryAt<Entry>(index);
  if (entry == nullptr) return 0;
  // This has to be tested before the target, because a hit has already cleared the lock and the
  // null test below would report the flight as still going.
  if ((entry->m_u8Flags & kEntryTargetHit) != 0) return 1;
  CKObject* target = entry->m_pTarget;
  if (target == nullptr) return 0;
  if (IsTargetGone(target)) return 1;
  // A lock on a mechanism holds only while the mechanism answers true.
  if (target->IsKindOf(CKHkMeca::kTypeId) && !static_cast<CKHkMeca*>(target)->MecaQueryState()) return 1;
  return 0;
}

void CKProjectileTypeTargetLock::ProcessContacts(std::uint8_t index) {
  Entry* entry = EntryAt<Entry>(index);
  if (entry == nullptr || entry->m_pSphere == nullptr) return;
  // The base goes first and the target's contacts after it. The flag set below outlives the lock,
  // and that is how IsFinished learns of the hit.
  CKProjectileTypeBallisticPFX::ProcessContacts(index);
  ProcessTargetContacts(entry, [](CKProjectileLockEntry* e) {
    e->m_u8Flags = static_cast<std::uint8_t>(e->m_u8Flags | kEntryTargetHit);
  });
}

bool CKProjectileTypeLockBase::Launch(const CKVector3& position, const CKVector3& direction, float speed,
                                      CKObject* shooter, const CKMatrix* orientation) {
  (void)orientation;
  // The simple launches narrow down to LaunchLocked: Launch passes no target, LaunchEx wraps its
  // target in a record, and the concrete type does the work. A type that needs the orientation has
  // to override them, since it is dropped on this path.
  return LaunchEx(position, direction, speed, shooter, nullptr, nullptr);
}

bool CKProjectileTypeLockBase::LaunchEx(const CKVector3& position, const CKVector3& direction, float speed,
                                        CKObject* shooter, CKObject* target, const CKMatrix* orientation) {
  (void)orientation;
  CKLockRecord lock;
  lock.m_pTarget = target;
  return LaunchLocked(position, direction, speed, shooter, &lock, nullptr);
}

bool CKProjectileTypeTargetLock::LaunchLocked(const CKVector3& position, const CKVector3& direction, float speed,
                                              CKObject* shooter, const CKLockRecord* lock,
                                              const CKMatrix* orientation) {
  (void)orientation;
  const CKLockRecord record = lock != nullptr ? *lock : CKLockRecord{};
  // The base launch below is relied on to fill this same entry, because the lock is written
  // through this pointer afterwards. Writing it earlier would leave it open to being overwritten
  // by the base.
  Entry* entry = static_cast<Entry*>(TakeFreeEntry());
  if (entry == nullptr) {
    // HandleMessage takes a payload that is not const, so the shooter gets a copy and the caller's
    // record stays as it was.
    CKLockRecord told = record;
    if (shooter != nullptr) (void)shooter->HandleMessage(kMsgLockReleased, &told);
    return false;
  }
  if (!CKProjectileTypeBallisticPFX::Launch(position, direction, speed, shooter, nullptr)) return false;
  SetLock(entry, record);
  // The entry has no place for the owner word, so it travels on the collision sphere instead.
  if (entry->m_pSphere != nullptr) entry->m_pSphere->m_u32VolumeRuntime = record.m_u32OwnerWord;
  return true;
}

// ---- spline lock -----------------------------------------------------------------------------------------------

std::int32_t CKProjectileTypeSplineLock::Load(CKStream* stream, std::uint32_t mode) {
  if (CKProjectileTypeBallisticPFX::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  // Shared by both cut-off checks. It frees whichever pool exists at that moment, the base's or
  // the one made again for Entry.
  const auto fail = [&]() {
    FreePool();
    m_u8PoolSize = 0;
    return LockCutOff("spline-lock projectiles", stream);
  };
  float* const first[] = {&m_fDurationBase, &m_fDurationSpread, &m_fTravelSpeed, &m_fStartHandle, &m_fEndHandle};
  if (!LockReadFloats(stream, first, 5)) return fail();
  if (!RecreatePool<Entry>()) return 0;
  float* const second[] = {&m_fScreenDistance, &m_fEndHandleAngle, &m_fScreenSizeScale};
  // Read after the pool has been made again, so a record that ends here takes the new pool down
  // with it.
  if (!LockReadFloats(stream, second, 3) || !stream->ReadValue(&m_u32Kept)) return fail();
  return 1;
}

// With the flag and an end point, the duration is the straight distance over the travel speed: 30
// units at speed 15 take 2 s. Otherwise it is random within the spread around the base, so base 2
// and spread 0.5 give 1.5 to 2.5 s. The distance starts at m_vStart, which must be set before this
// call.
void CKProjectileTypeSplineLock::SetDuration(Entry* entry, const CKVector3* end) {
  if ((m_u32Flags & kDurationFromSpeed) != 0 && end != nullptr) {
    const float distance = LockLength(LockSub(*end, entry->m_vStart));
    // A duration of 0 makes Step jump to the end point and finish.
    entry->m_fDuration = m_fTravelSpeed > 0.0f ? distance / m_fTravelSpeed : 0.0f;
  } else {
    entry->m_fDuration = m_fDurationBase - m_fDurationSpread +
                         2.0f * static_cast<float>(RandomInt()) / 32767.0f * m_fDurationSpread;
  }
}

// Common start of the three spline launches. It sets up a flight to a locked target, m_u8Curve 1
// with m_u8Screen 0. LaunchToPoint then clears m_u8Curve for a fixed end, and LaunchFromScreen
// sets m_u8Screen for an end under a screen point. Both failures return null, and the callers
// answer them with the release message.
CKProjectileTypeSplineLock::Entry* CKProjectileTypeSplineLock::StartFlight(const CKVector3& position,
                                                                           const CKVector3& direction, float speed,
                                                                           CKObject* shooter,
                                                                           const CKLockRecord& lock) {
  Entry* entry = static_cast<Entry*>(TakeFreeEntry());
  if (entry == nullptr) return nullptr;
  if (!CKProjectileTypeBallisticPFX::Launch(position, direction, speed, shooter, nullptr)) return nullptr;
  SetLock(entry, lock);
  entry->m_u8Curve = 1;
  entry->m_u8Screen = 0;
  entry->m_vStart = position;
  // Kept apart from m_vDirection, which Step overwrites, because the curve needs the launch
  // direction to the end.
  entry->m_vStartDir = direction;
  return entry;
}

bool CKProjectileTypeSplineLock::LaunchLocked(const CKVector3& position, const CKVector3& direction, float speed,
                                              CKObject* shooter, const CKLockRecord* lock,
                                              const CKMatrix* orientation) {
  (void)orientation;
  const CKLockRecord record = lock != nullptr ? *lock : CKLockRecord{};
  Entry* entry = StartFlight(position, direction, speed, shooter, record);
  if (entry == nullptr) {
    CKLockRecord told = record;
    if (shooter != nullptr) (void)shooter->HandleMessage(kMsgLockReleased, &told);
    return false;
  }
  if (record.m_pTarget != nullptr) {
    // The aim point serves just to measure the duration. Step asks for it again, so the curve's
    // end moves with the target while the duration stays fixed.
    const CKVector3 aim = AimPoint(record.m_pTarget, record.m_pAimHotSpot, record.m_u8AimIndex);
    SetDuration(entry, &aim);
  } else {
    SetDuration(entry, nullptr);
  }
  return true;
}

bool CKProjectileTypeSplineLock::LaunchToPoint(const CKVector3& position, const CKVector3& direction, float speed,
                                               CKObject* shooter, float x, float y, float z, void* unused) {
  (void)unused;
  Entry* entry = StartFlight(position, direction, speed, shooter, CKLockRecord{});
  if (entry == nullptr) {
    CKLockRecord empty;
    if (shooter != nullptr) (void)shooter->HandleMessage(kMsgLockReleased, &empty);
    return false;
  }
  // Without this, Step would take the missing target for a lost lock and fly ballistically.
  entry->m_u8Curve = 0;
  entry->m_vEnd = CKVector3{x, y, z};
  SetDuration(entry, &entry->m_vEnd);
  return true;
}

// Places the projectile by its age on a path from m_vStart to an end point that is worked out
// again each step. The path parameter uses the age before this step's dt is added. Flights to a
// target fall back to ballistic motion when the lock is lost; those to a fixed or a screen point
// need no target and go on.
void CKProjectileTypeSplineLock::Step(std::uint8_t index, float dt) {
  Entry* entry = EntryAt<Entry>(index);
  if (entry == nullptr) return;
  if ((entry->m_u8Flags & kEntryStopped) == 0) {
    entry->m_vPrevious = entry->m_vPosition;
    const bool lost = entry->m_pTarget == nullptr || Refuses(entry->m_pTarget);
    if (lost && entry->m_u8Curve == 1 && entry->m_u8Screen == 0) {
      ClearLock(entry);
      FlyBallistic(entry, dt);
    } else {
      CKVector3 end = entry->m_vEnd;
      if (entry->m_u8Screen != 0) {
        // The point under the screen point, run ahead by its last move.
        const CKVector3 now = ScreenToWorld(entry->m_afScreen[0], entry->m_afScreen[1]);
        // Twice the present point minus the previous one. If x was 10 and is now 11, the end lies
        // at 12. m_vEnd then holds the present point for the next step.
        end = LockSub(LockScale(now, 2.0f), entry->m_vEnd);
        entry->m_vEnd = now;
      } else if (entry->m_u8Curve == 1) {
        end = AimPoint(entry->m_pTarget, entry->m_pAimHotSpot, entry->m_u8AimIndex);
      }
      // A duration not above 0 ends the flight at once, at the end point.
      float u = entry->m_fDuration > 0.0f ? entry->m_fAge / entry->m_fDuration : 2.0f;
      // Capping u puts the last position exactly on the end point. Clearing the active flag ends
      // the flight, though this step still places the projectile. With a duration of 2 s, an age
      // of 2.05 gives 1.025 and ends it, while an age of exactly 2 does not yet.
      if (u > 1.0f) {
        u = 1.0f;
        entry->m_u8Flags = static_cast<std::uint8_t>(entry->m_u8Flags & ~kEntryActive);
      }
      // The start is read again on every step, so the whole curve shifts with the shooter's node.
      // The start direction stays that of the launch.
      if ((m_u32Flags & kStartFollowsShooter) != 0 && entry->m_pShooter != nullptr &&
          entry->m_pShooter->IsKindOf(CKHook::kTypeId)) {
        CKObject* node = static_cast<CKHook*>(entry->m_pShooter)->m_pNode;
        if (node != nullptr && node->IsKindOf(CSGMovable::kTypeId)) {
          if (const CKMatrix* m = static_cast<CSGMovable*>(node)->GetModellingMatrix()) entry->m_vStart = CKVector3{m->pos.x, m->pos.y, m->pos.z};
        }
      }
      const CKVector3& p0 = entry->m_vStart;
      if ((m_u32Flags & kStraight) != 0) {
        entry->m_vPosition = LockAdd(p0, LockSub(end, p0), u);
      } else {
        // k is the direction in which the end handle is laid off from the end point. World up is
        // the choice under kEndHandleUp, and also what remains when neither branch below applies.
        CKVector3 k{0.0f, 1.0f, 0.0f};
        const CKSrvCamera* camera = CKSrvCamera::Get();
        if (entry->m_u8Screen != 0 && camera != nullptr) {
          // The angle is in degrees and turns from the camera's right towards its up: 0 puts the
          // handle to the right, 90 above the end point.
          const float a = m_fEndHandleAngle * kLockPi / 180.0f;
          k = LockAdd(LockScale(camera->m_vShownRight, std::cos(a)), camera->m_vShownUp, std::sin(a));
        } else if ((m_u32Flags & kEndHandleUp) == 0) {
          const CKVector3 d = LockSub(end, p0);
          // This double cross product is the part of the start direction at right angles to d. For
          // d = (0, 0, 10) and a start direction of (0, 1, 1) it gives (0, 1, 0), so the curve
          // bulges to the side it was launched to. If both are parallel, k is zero and the handle
          // falls on the end point.
          k = LockNormalise(LockCross(LockCross(d, entry->m_vStartDir), d));
        }
        const CKVector3 p1 = LockAdd(p0, entry->m_vStartDir, m_fStartHandle);
        const CKVector3 p2 = LockAdd(end, k, m_fEndHandle);
        // The curve leaves p0 towards p1 and reaches the end coming from p2. Each point is handed
        // over by the address of its x, so x, y and z must lie next to each other.
        EvalCubicBezier(&entry->m_vPosition.x, &p0.x, &p1.x, &p2.x, &end.x, u);
      }
      // Here the direction holds this step's displacement, so its length is the distance moved.
      entry->m_vDirection = LockSub(entry->m_vPosition, entry->m_vPrevious);
    }
    FlightEffects(index);
  }
  entry->m_fAge += dt;
}

bool CKProjectileTypeSplineLock::LaunchFromScreen(const CKVector3& position, const CKVector3& direction,
                                                  float speed, CKObject* shooter, float screenX, float screenY,
                                                  void* unused) {
  (void)unused;
  Entry* entry = StartFlight(position, direction, speed, shooter, CKLockRecord{});
  if (entry == nullptr) {
    CKLockRecord empty;
    if (shooter != nullptr) (void)shooter->HandleMessage(kMsgLockReleased, &empty);
    return false;
  }
  entry->m_u8Screen = 1;
  entry->m_afScreen[0] = screenX;
  entry->m_afScreen[1] = screenY;
  // Gives the first Step a previous point to compare with; otherwise its extrapolation would start
  // from a stale end.
  entry->m_vEnd = ScreenToWorld(screenX, screenY);
  SetDuration(entry, &entry->m_vEnd);
  return true;
}

// Meets the pick ray through a screen point with the plane that stands m_fScreenDistance in front
// of the camera, square to its view. x and y are fractions of the frame: 0.5 on a frame 640 wide
// is pixel 320. Without a camera it gives the origin, and without a usable viewport the centre of
// the plane.
CKVector3 CKProjectileTypeSplineLock::ScreenToWorld(float x, float y) const {
  const CKSrvCamera* camera = CKSrvCamera::Get();
  if (camera == nullptr) return CKVector3{0.0f, 0.0f, 0.0f};
  const CKVector3& normal = camera->m_vShownAt;
  const CKVector3 onPlane = LockAdd(camera->m_vShownEye, normal, m_fScreenDistance);
  const CRenderer* renderer = GetRenderer();
  const CKViewport* viewport = renderer != nullptr ? renderer->GetViewport() : nullptr;
  if (viewport == nullptr || !viewport->HasRasters()) return onPlane;
  const float pixel[2] = {x * static_cast<float>(viewport->GetFrameRaster()->m_i32Width),
                          y * static_cast<float>(viewport->GetFrameRaster()->m_i32Height)};
  CKVector3 origin, ray;
  viewport->GetPickRay(pixel, &origin.x, &ray.x);
  const float along = LockDot(ray, normal);
  // A ray along the plane never meets it: the plane's centre stands in.
  if (along == 0.0f) return onPlane;
  // The plane's distance from the ray origin, measured along the normal, is divided by the ray's
  // progress along it. With the plane 10 ahead and a progress of 0.8, the point lies 12.5 ray
  // lengths out.
  return LockAdd(origin, ray, LockDot(LockSub(onPlane, origin), normal) / along);
}

// Turns a world position into frame fractions and a size for drawing on the screen. It returns
// false and leaves both outputs alone when there is no camera or usable viewport, or when the
// point is not in front of the eye.
bool CKProjectileTypeSplineLock::ProjectOnScreen(const CKVector3& at, CKVector3* screen, float* scale) const {
  const CKSrvCamera* camera = CKSrvCamera::Get();
  const CRenderer* renderer = GetRenderer();
  const CKViewport* viewport = renderer != nullptr ? renderer->GetViewport() : nullptr;
  if (camera == nullptr || viewport == nullptr || !viewport->HasRasters()) return false;
  const CKVector3 fromEye = LockSub(at, camera->m_vShownEye);
  if (LockDot(fromEye, camera->m_vShownAt) <= 0.0f) return false;
  float pixels[2] = {0.0f, 0.0f};
  viewport->ProjectToScreen(&at.x, pixels, true);
  // The y fraction is turned over. Pixel (320, 120) of a 640 by 480 frame becomes (0.5, 0.75).
  const float width = static_cast<float>(viewport->GetFrameRaster()->m_i32Width);
  const float height = static_cast<float>(viewport->GetFrameRaster()->m_i32Height);
  *screen = CKVector3{pixels[0] / width, 1.0f - pixels[1] / height, 0.0f};
  // The size shrinks with the distance from the eye. At m_fScreenDistance it is the reference
  // scale times m_fScreenSizeScale, and at twice that distance it is half as much.
  const float distance = LockLength(fromEye);
  *scale = distance > 0.0f ? viewport->m_fReferenceScale * m_fScreenSizeScale * m_fScreenDistance / distance : 0.0f;
  return true;
}

// kScreenMode belongs to the type and decides how its projectiles are drawn, while an entry's
// m_u8Screen decides where its path ends. The two are independent.
void CKProjectileTypeSplineLock::UpdateNode(std::uint8_t index, float dt) {
  if ((m_u32Flags & kScreenMode) == 0) {
    CKProjectileTypeBallisticPFX::UpdateNode(index, dt);
    return;
  }
  const Entry* entry = EntryAt<Entry>(index);
  if (entry == nullptr || entry->m_pNode == nullptr) return;
  CKVector3 screen;
  float scale = 0.0f;
  if (!ProjectOnScreen(entry->m_vPosition, &screen, &scale)) {
    // A projectile that cannot be projected is frozen, and the next successful projection thaws it
    // again.
    entry->m_pNode->SetFrozen(true);
    return;
  }
  entry->m_pNode->SetFrozen(false);
  CKMatrix matrix;
  MatrixSetIdentity(&matrix);
  // Scale alone on the diagonal: the node gets no rotation, whatever the flight direction. The
  // position is in frame fractions, as ProjectOnScreen gives it.
  matrix.right.x = matrix.up.y = matrix.at.z = scale;
  SetMatrixPos(&matrix, &screen);
  entry->m_pNode->SetMatrix(&matrix);
}

void CKProjectileTypeSplineLock::EmitFlightParticles(std::uint8_t index) {
  if ((m_u32Flags & kScreenMode) == 0) {
    CKProjectileTypeBallisticPFX::EmitFlightParticles(index);
    return;
  }
  const Entry* entry = EntryAt<Entry>(index);
  CKVector3 screen;
  float scale = 0.0f;
  if (entry == nullptr || m_pParticlesB == nullptr || !ProjectOnScreen(entry->m_vPosition, &screen, &scale)) return;
  // A full queue drops this point, but the emitter is still switched on.
  if (m_pParticlesB->GetQueuedPoints() < kParticlesMaxQueuedPoints) m_pParticlesB->AddEmitPoint(&screen);
  m_pParticlesB->SetEmitting(true);
}

std::int32_t CKProjectileTypeSplineLock::AfterLoad(std::uint32_t mode) {
  const std::int32_t result = CKProjectileTypeBallisticPFX::AfterLoad(mode);
  // The geometry flags are changed in mode 0 alone, and just for types drawn on the screen.
  if (mode != kModeLevel || (m_u32Flags & kScreenMode) == 0) return result;
  for (std::uint32_t i = 0; i < m_u8PoolSize; ++i) {
    const Entry* entry = EntryAt<Entry>(i);
    if (entry == nullptr || entry->m_pNode == nullptr || !entry->m_pNode->IsKindOf(CNode::kTypeId)) continue;
    // Goes through each renderable of the slot's node, sets bits 0x11 and clears bits 0xE, leaving
    // the others as they are: 0x0F becomes 0x11.
    for (CGeometry* g = static_cast<CNode*>(entry->m_pNode)->GetRenderables(); g != nullptr; g = g->GetNextInNode())
      g->m_u32RenderFlags = (g->m_u32RenderFlags | 0x11u) & ~0xEu;
  }
  return result;
}

std::uint8_t CKProjectileTypeSplineLock::IsFinished(std::uint8_t index) {
  if (CKProjectileTypeBallisticPFX::IsFinished(index) != 0) return 1;
  const Entry* entry = EntryAt<Entry>(index);
  // An entry without a lock is not ended here, so flights to a fixed or a screen point run until
  // the base reports them finished.
  return entry != nullptr && IsTargetGone(entry->m_pTarget) ? 1 : 0;
}

void CKProjectileTypeSplineLock::ProcessContacts(std::uint8_t index) {
  Entry* entry = EntryAt<Entry>(index);
  if (entry == nullptr) return;
  CKProjectileTypeBallisticPFX::ProcessContacts(index);
  // A hit clears the active flag, the same mark Step leaves at the end of the curve, so no
  // separate hit flag is needed.
  ProcessTargetContacts(entry, [](CKProjectileLockEntry* e) {
    e->m_u8Flags = static_cast<std::uint8_t>(e->m_u8Flags & ~kEntryActive);
  });
}

// ---- from explosion --------------------------------------------------------------------------------------------

std::int32_t CKProjectileTypeFromExplosion::Load(CKStream* stream, std::uint32_t mode) {
  if (CKProjectileTypeBallisticPFX::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  float* const floats[] = {&m_fBaseSpeed, &m_fSpeedSpread, &m_fApproachRadius, &m_fArrivalRadius, &m_fPushStrength};
  // The four bytes of the target reference are checked beforehand, because the read below gives no
  // result that is tested.
  if (!LockReadFloats(stream, floats, 5) || stream->GetRemaining() < 4) {
    FreePool();
    m_u8PoolSize = 0;
    return LockCutOff("chasing projectiles", stream);
  }
  stream->ReadObjectRef(&m_pDefaultTarget);
  return RecreatePool<Entry>() ? 1 : 0;
}

// m_fPushStrength serves here as the distance in front of the eye and in Step as the speed of the
// push, so changing it alters both.
CKVector3 CKProjectileTypeFromExplosion::CameraPoint() const {
  const CKSrvCamera* camera = CKSrvCamera::Get();
  if (camera == nullptr) return CKVector3{0.0f, 0.0f, 0.0f};
  return LockAdd(camera->m_vShownEye, camera->m_vShownAt, m_fPushStrength);
}

// Common start of this type's launches. A given point goes before the lock's target, and with
// neither the launch is refused and the shooter told. The speed and the side phase are drawn here
// once and belong to this flight.
bool CKProjectileTypeFromExplosion::Start(const CKVector3& position, const CKVector3& direction, float speed,
                                          CKObject* shooter, const CKLockRecord& lock, const CKVector3* point,
                                          const CKMatrix* orientation) {
  Entry* entry = static_cast<Entry*>(TakeFreeEntry());
  CKVector3 at{0.0f, 0.0f, 0.0f};
  // Without a target or a point there is nothing to chase.
  const bool chases = point != nullptr ? (at = *point, true) : LockNodePosition(lock.m_pTarget, &at);
  if (entry == nullptr || !chases) {
    CKLockRecord told = lock;
    if (shooter != nullptr) (void)shooter->HandleMessage(kMsgLockReleased, &told);
    return false;
  }
  float chaseSpeed = speed;
  // A base speed of 20 with a spread of 5 gives 15 to 25, and the speed passed in is then ignored.
  if (m_u32Flags & kRandomSpeed) chaseSpeed = m_fBaseSpeed + LockSigned() * m_fSpeedSpread;
  // From minus to plus a quarter turn, so that projectiles launched together pass their target on
  // different sides.
  const float phase = LockSigned() * kLockPi / 2.0f;
  if (!CKProjectileTypeBallisticPFX::Launch(position, direction, chaseSpeed, shooter, orientation)) return false;
  // A launch at a point keeps no lock, whatever record came with it.
  SetLock(entry, point != nullptr ? CKLockRecord{} : lock);
  // Seeds the estimate of the target's speed in SteerPoint, which divides the target's move since
  // the last step by the length of that step. On the first step there is none yet, so 0.02 s
  // stands in.
  entry->m_vChase = entry->m_vTargetBefore = at;
  entry->m_fFrameBefore = 0.02f;
  entry->m_fChaseSpeed = chaseSpeed;
  entry->m_fSidePhase = phase;
  // In this type the flag means that the chase is over, so a new flight has to start without it.
  entry->m_u8Flags = static_cast<std::uint8_t>(entry->m_u8Flags & ~kEntryTargetHit);
  return true;
}

bool CKProjectileTypeFromExplosion::LaunchEx(const CKVector3& position, const CKVector3& direction, float speed,
                                             CKObject* shooter, CKObject* target, const CKMatrix* orientation) {
  CKLockRecord lock;
  lock.m_pTarget = target;
  return Start(position, direction, speed, shooter, lock, nullptr, orientation);
}

bool CKProjectileTypeFromExplosion::LaunchLocked(const CKVector3& position, const CKVector3& direction, float speed,
                                                 CKObject* shooter, const CKLockRecord* lock,
                                                 const CKMatrix* orientation) {
  // Unlike the other two lock types, this one hands the orientation on to the base launch.
  return Start(position, direction, speed, shooter, lock != nullptr ? *lock : CKLockRecord{}, nullptr, orientation);
}

bool CKProjectileTypeFromExplosion::LaunchToPoint(const CKVector3& position, const CKVector3& direction, float speed,
                                                  CKObject* shooter, CKVector3 point, const CKMatrix* orientation) {
  return Start(position, direction, speed, shooter, CKLockRecord{}, &point, orientation);
}

// Picks a target for callers that name none: the first hero leader when kAimLeader is set, then
// the default target from the record, and last the point in front of the camera.
bool CKProjectileTypeFromExplosion::Launch(const CKVector3& position, const CKVector3& direction, float speed,
                                           CKObject* shooter, const CKMatrix* orientation) {
  if (m_u32Flags & kAimLeader) {
    CKObject* team = SquadLinkHeroTeam();
    if (team != nullptr && team->IsKindOf(CKGrpHero::kTypeId)) {
      CKGrpHero* heroes = static_cast<CKGrpHero*>(team);
      if (heroes->GetLeaderCount() > 0 && heroes->GetLeaders() != nullptr && heroes->GetLeaders()[0] != nullptr)
        return LaunchEx(position, direction, speed, shooter, heroes->GetLeaders()[0], orientation);
    }
  }
  if (m_pDefaultTarget != nullptr) return LaunchEx(position, direction, speed, shooter, m_pDefaultTarget, orientation);
  return LaunchToPoint(position, direction, speed, shooter, CameraPoint(), orientation);
}

// Sets m_vChase to a point beside the place where the projectile would meet the target, so that it
// sweeps past at m_fApproachRadius instead of running straight in. Once it is that close to the
// meeting place, it ends the chase.
void CKProjectileTypeFromExplosion::SteerPoint(Entry* entry, const CKVector3& target) const {
  // A step of zero length would divide by zero, so the starting value is used in its place.
  const float frame = entry->m_fFrameBefore > 0.0f ? entry->m_fFrameBefore : 0.02f;
  const CKVector3 v = LockScale(LockSub(target, entry->m_vTargetBefore), 1.0f / frame);
  const float s = LockLength(v);
  // A standing target has no direction of motion: aim at the target itself.
  const CKVector3 n = s > 0.0f ? LockScale(v, 1.0f / s) : CKVector3{0.0f, 0.0f, 0.0f};
  const CKVector3& p = entry->m_vPosition;
  const CKVector3 w = LockNormalise(LockSub(target, p));
  const float d = LockLength(LockSub(target, p));
  // A target that moves away faster than the chase speed could not be caught, so its speed is
  // added: a chase speed of 5 against 8 becomes 13. The raise stays for the rest of the flight.
  if (LockDot(n, w) > 0.0f && entry->m_fChaseSpeed < s) entry->m_fChaseSpeed += s;
  // Solves for the time t at which the target, moving on at speed s, is as far from p as the chase
  // speed covers in t. With distance 30, a target fleeing straight away at 10 and a chase speed of
  // 20, a is 300, b is 600 and t is 3: both are then 60 from p.
  const float a = entry->m_fChaseSpeed * entry->m_fChaseSpeed - s * s;
  const float b = 2.0f * LockDot(w, n) * d * s;
  const float disc = b * b + 4.0f * d * d * a;
  float t = 0.0f;
  // Equal speeds or no real solution leave t at 0, which aims at the target's present position.
  if (a != 0.0f && disc >= 0.0f) t = (std::sqrt(disc) + b) / (2.0f * a);
  const CKVector3 intercept = LockAdd(target, n, s * t);
  const CKVector3 away = LockSub(p, intercept);
  const float e = LockLength(away);
  // The chase point goes straight ahead, so this step keeps its course. The test for zero protects
  // the division below when the approach radius is 0.
  if (e < m_fApproachRadius || e <= 0.0f) {
    entry->m_vChase = LockAdd(p, entry->m_vDirection, 1.0f);
    entry->m_u8Flags = static_cast<std::uint8_t>(entry->m_u8Flags | kEntryTargetHit);
    return;
  }
  const CKVector3 u = LockScale(away, 1.0f / e);
  // Lines from p that just touch a sphere of the approach radius around the meeting place touch it
  // on a circle; c is its centre and q its radius. With approach radius 3 and e = 5, the cosine is
  // 0.6, so c lies 1.8 from the meeting place towards p and q is 2.4.
  const float th = std::acos(std::fmin(1.0f, std::fmax(-1.0f, m_fApproachRadius / e)));
  const CKVector3 c = LockAdd(intercept, u, m_fApproachRadius * std::cos(th));
  const float q = std::fabs(m_fApproachRadius * std::sin(th));
  CKVector3 side = LockCross(u, CKVector3{0.0f, 1.0f, 0.0f});
  // When u is vertical its cross product with the up axis vanishes, so the z axis takes over.
  if (LockDot(side, side) == 0.0f) side = LockCross(u, CKVector3{0.0f, 0.0f, 1.0f});
  side = LockNormalise(side);
  const CKVector3 second = LockCross(u, side);
  float phase = entry->m_fSidePhase;
  // The phase lies within a quarter turn of `side`. Adding half a turn when `side` does not point
  // along the target's motion puts the chosen point on the side the target is heading for.
  if (LockDot(side, n) <= 0.0f) phase += kLockPi;
  entry->m_vChase = LockAdd(LockAdd(c, side, q * std::cos(phase)), second, q * std::sin(phase));
}

// Chases until kEntryTargetHit is set, then flies ballistically with a push away from the target.
// Nothing here clears the flag, so the chase does not resume.
void CKProjectileTypeFromExplosion::Step(std::uint8_t index, float dt) {
  Entry* entry = EntryAt<Entry>(index);
  if (entry == nullptr) return;
  if ((entry->m_u8Flags & kEntryStopped) == 0) {
    entry->m_vPrevious = entry->m_vPosition;
    CKVector3 target = CameraPoint();
    if (entry->m_pTarget != nullptr) {
      // The hot spot comes first and the target's node second. Unlike AimPoint, this asks the
      // target nothing.
      if (entry->m_pAimHotSpot == nullptr || !entry->m_pAimHotSpot->IsKindOf(CSGHotSpot::kTypeId) ||
          !static_cast<CSGHotSpot*>(entry->m_pAimHotSpot)->GetWorldPosition(&target))
        LockNodePosition(entry->m_pTarget, &target);
    }
    if ((entry->m_u8Flags & kEntryTargetHit) == 0) {
      // Must come before the turn below, which heads for the m_vChase written here.
      SteerPoint(entry, target);
      // Adding two unit vectors and normalising halves the angle between them, so a chase point 90
      // degrees off leaves 45 after one step. The turn goes by steps, not by seconds.
      entry->m_vDirection =
          LockNormalise(LockAdd(entry->m_vDirection, LockNormalise(LockSub(entry->m_vChase, entry->m_vPrevious)), 1.0f));
      entry->m_vPosition = LockAdd(entry->m_vPosition, entry->m_vDirection, dt * entry->m_fSpeed);
      if (LockLength(LockSub(entry->m_vPosition, entry->m_vChase)) <= m_fArrivalRadius)
        entry->m_u8Flags = static_cast<std::uint8_t>(entry->m_u8Flags | kEntryTargetHit);
    } else {
      FlyBallistic(entry, dt);
      // Equal radii give no push band.
      if (entry->m_pTarget != nullptr && m_fPushStrength != 0.0f && m_fArrivalRadius != m_fApproachRadius) {
        const CKVector3 away = LockSub(entry->m_vPosition, target);
        // k is 0 up to the approach radius and reaches 1 at the arrival radius, where the push
        // ends. With radii 2 and 6, distance 3 and strength 8, k is 0.25 and the projectile is
        // pushed outwards at 6 units per second.
        const float k =
            std::fmax(0.0f, (LockLength(away) - m_fApproachRadius) / (m_fArrivalRadius - m_fApproachRadius));
        if (k < 1.0f)
          entry->m_vPosition = LockAdd(entry->m_vPosition, LockNormalise(away), dt * (1.0f - k) * m_fPushStrength);
      }
    }
    FlightEffects(index);
    // Stored after the move, so that the next SteerPoint can compare the target's new position
    // with this one.
    entry->m_vTargetBefore = target;
    entry->m_fFrameBefore = dt;
  }
  entry->m_fAge += dt;
}

void CKProjectileTypeFromExplosion::Collide(std::uint8_t index, float dt) {
  const Entry* entry = EntryAt<Entry>(index);
  // A locked projectile skips the base's collision test throughout; there is no switch for it as
  // in the target-lock type.
  if (entry == nullptr || entry->m_pTarget != nullptr) return;
  CKProjectileTypeBallisticPFX::Collide(index, dt);
}
