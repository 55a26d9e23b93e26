/*
 * Keeps a pool of debris pieces flying and mirrors them onto scene nodes. Load builds the pool
 * entries, and Launch fills the slot just past the active ones before counting it in. For a live
 * piece, Step moves the entry, Collide corrects its place or clears its active bit, IsFinished
 * reads that bit and the age, and UpdateNode copies the outcome to the node. CollideBounce takes
 * the node's matrix as the last good place, so UpdateNode has to come after Collide. The ground
 * probe and both particle nodes are shared by the whole pool.
 */
#include "game/enemies/projectile_scrap.h"

#include <cmath>
#include <new>

#include "core/io/stream.h"
#include "core/math/vec3_ops.h"
#include "core/runtime/random.h"
#include "game/common/node_alpha.h"
#include "gfx/world/particles/particle_standard.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr const char* kScrapLog = "projectiles";
constexpr float kScrapDegrees = 57.29578f;
constexpr std::uint32_t kScrapEmitterBits = 0x2 | 0x8;

// One more point for the node's next emission, with the given node flag bits
// and the emitter's emission bits set.
void ScrapEmit(CParticlesNodeFx* node, const CKVector3& at, std::uint32_t nodeBits) {
  // The node is shared by the pieces, so each call adds its own point and ORs its bits in, leaving
  // the points and bits of other pieces alone.
  if (node == nullptr) return;
  node->AddEmitPoint(&at);
  node->SetFlags(node->GetFlags() | nodeBits);
  if (PrtEmitter* emitter = node->GetEmitter()) emitter->m_u32Flags |= kScrapEmitterBits;
}

// The node's three rotation rows multiplied by `factor`, its position kept.
void ScrapScaleRows(CSGLeaf* node, float factor) {
  // The change is made on a copy and handed back through SetMatrix, so the node learns of it by
  // its own setter. A node without a matrix is left as it is.
  if (node->GetModellingMatrix() == nullptr) return;
  CKMatrix matrix;
  CopyMatrix(&matrix, node->GetModellingMatrix());
  MatrixScaleAxes(&matrix, factor, factor, factor);
  node->SetMatrix(&matrix);
}

void ScrapPlace(CSGLeaf* node, const CKVector3& position) {
  if (node->GetModellingMatrix() == nullptr) return;
  CKMatrix matrix;
  CopyMatrix(&matrix, node->GetModellingMatrix());
  SetMatrixPos(&matrix, &position);
  node->SetMatrix(&matrix);
}

// Maps a draw of 0 to 0 and a draw of 32767 to exactly 1, so the upper end of a range can be
// reached.
float ScrapRandomUnit() { return static_cast<float>(RandomInt()) / 32767.0f; }

}  // namespace

CKProjectileTypeScrap::CKProjectileTypeScrap() { m_GroundProbe.m_Filter.m_u32Exclude = 8; }

std::int32_t CKProjectileTypeScrap::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (CKProjectileType::Load(stream, mode) != 1) return 0;
  m_GroundProbe.m_Filter.m_u32Exclude = 8;
  float values[10] = {};
  bool read = true;
  // The first failed read stops the others, because && skips ReadValue once `read` is false.
  for (float& value : values) read = read && stream->ReadValue(&value);
  // Four bytes for each pool node plus the two particle nodes: a pool of 10 needs 48 bytes.
  // Checking this ahead of the allocation lets the reference reads below go without checks of
  // their own.
  const std::int64_t references = 4 * (static_cast<std::int64_t>(m_u8PoolSize) + 2);
  if (!read || stream->GetRemaining() < references) {
    PC_LOG(Warn, kScrapLog, "scrap: the record is cut off at offset %d", stream->Tell());
    // The tuning fields have not been touched yet. A pool size of 0 keeps loops over the pool from
    // visiting entries that were not built.
    m_u8PoolSize = 0;
    return 0;
  }
  m_fGravity = values[0];
  m_fBounce = values[1];
  m_fLifetime = values[2];
  m_fSpinRate = values[3];
  m_fRadius = values[4];
  m_fLifetimeSpread = values[5];
  m_fFadeTime = values[6];
  m_fDrag = values[7];
  m_fMinScale = values[8];
  m_fMaxScale = values[9];
  if (!AllocatePool(sizeof(Entry))) return 0;
  for (std::uint32_t i = 0; i < m_u8PoolSize; ++i) {
    // The pool is allocated by byte size, so each entry has to be constructed in place before its
    // members are assigned.
    Entry* entry = new (EntryAt<Entry>(i)) Entry();
    stream->ReadObjectRef(&entry->m_pNode);
    // Idle pieces stay frozen. SetUpEntry thaws the node at launch and Remove freezes it again.
    if (entry->m_pNode != nullptr) entry->m_pNode->SetFrozen(true);
    entry->m_vPosition = CKVector3{0.0f, 0.0f, 0.0f};
    entry->m_vVelocity = CKVector3{0.0f, 0.0f, 1.0f};
    entry->m_Contact = CKGroundContact();
    entry->m_fScale = 1.0f;
    entry->m_fLifetime = 1.0f;
    entry->m_u8Flags = 0;
    entry->m_fAge = 0.0f;
    entry->m_fSpinStep = 0.0f;
  }
  stream->ReadObjectRef(&m_pReleaseParticles);
  stream->ReadObjectRef(&m_pFlightParticles);
  m_GroundProbe.m_fNearHeight = m_fRadius;
  m_GroundProbe.m_fFarHeight = 2.0f * m_fRadius;
  return 1;
}

bool CKProjectileTypeScrap::Launch(const CKVector3& position, const CKVector3& direction, float speed,
                                   CKObject* shooter, const CKMatrix* orientation) {
  (void)shooter;
  if (TakeFreeEntry() == nullptr) return false;
  // Active pieces fill the slots below the count: with 3 in flight they are 0 to 2 and the new one
  // goes to 3. CountLaunch follows, so the slot is complete when it becomes active.
  SetUpEntry(m_u8ActiveCount, position, direction, speed, orientation);
  CountLaunch();
  return true;
}

bool CKProjectileTypeScrap::LaunchAt(const CKVector3& position, const CKVector3& target, float horizontalSpeed,
                                     CKObject* shooter, void* fifth, void* sixth) {
  (void)position;
  (void)target;
  (void)horizontalSpeed;
  (void)shooter;
  (void)fifth;
  (void)sixth;
  return false;
}

void CKProjectileTypeScrap::SetUpEntry(std::uint8_t index, const CKVector3& position, const CKVector3& direction,
                                       float speed, const CKMatrix* orientation) {
  Entry* const entry = EntryAt<Entry>(index);
  if (entry == nullptr) return;
  // Plain assignment also drops kEntryOverGround from the slot's previous flight.
  entry->m_u8Flags = kEntryActive;
  entry->m_vVelocity = vec3::Scale(direction, speed);
  entry->m_fAge = 0.0f;
  entry->m_Contact.Reset();
  entry->m_vPosition = position;
  entry->m_fSpinStep = 0.0f;
  // The bracket runs from 1 down to -1. With a lifetime of 2 and a spread of 0.5, a draw of 0
  // gives 2.5 and a draw of 32767 gives 1.5. A spread above the lifetime can give a value that is
  // not positive, which IsFinished treats as over at once.
  entry->m_fLifetime = m_fLifetime + (1.0f - 2.0f * static_cast<float>(RandomInt()) / 32767.0f) * m_fLifetimeSpread;
  const bool unscaled = m_fMinScale == 1.0f && m_fMaxScale == 1.0f;
  // With a range of 0.5 to 1.5, a random unit of 0.25 gives 0.75. When both limits are 1 no number
  // is drawn and the rows are not rescaled below.
  entry->m_fScale = unscaled ? 1.0f : m_fMinScale + (m_fMaxScale - m_fMinScale) * ScrapRandomUnit();
  CSGLeaf* const node = entry->m_pNode;
  if (node == nullptr) return;
  // The order matters from here on. Identity wipes the turn and shrink left by the last flight,
  // the orientation then replaces the whole matrix, and so scale and position have to follow it.
  node->SetIdentity();
  node->SetFrozen(false);
  if (orientation != nullptr) node->SetMatrix(orientation);
  if (!unscaled) ScrapScaleRows(node, entry->m_fScale);
  ScrapPlace(node, position);
  if (m_u32Flags & kFlagRandomTurn) {
    const CKVector3 axes[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    for (const CKVector3& axis : axes) node->Rotate(&axis, ScrapRandomUnit() * 360.0f);
  }
  // A slot used before may still carry the alpha of its last fade.
  if (m_u32Flags & kFlagFade) game::SetNodeAlpha(node, 255, false);
}

// Velocity is updated first and the move uses the new value. With gravity 10, dt 0.1 and no
// vertical speed, the speed becomes -1 and the piece drops 0.1 in the same step.
void CKProjectileTypeScrap::Step(std::uint8_t index, float dt) {
  Entry& e = *EntryAt<Entry>(index);
  e.m_vVelocity.y -= dt * m_fGravity;
  // Drag is a percentage per second: 50 with dt 0.1 takes away 0.05 of the velocity, leaving 95
  // percent.
  if (m_fDrag != 0.0f) e.m_vVelocity = vec3::Sub(e.m_vVelocity, vec3::Scale(e.m_vVelocity, dt * m_fDrag * 0.01f));
  e.m_vPosition = vec3::Add(e.m_vPosition, vec3::Scale(e.m_vVelocity, dt));
  e.m_fAge += dt;
  if (m_u32Flags & kFlagSpin) e.m_fSpinStep = dt * m_fSpinRate;
  if (m_u32Flags & kFlagFlightParticles) ScrapEmit(m_pFlightParticles, e.m_vPosition, kParticlesEmitting);
}

void CKProjectileTypeScrap::FindGroundBelow(Entry& e) {
  // The lookup starts from the bottom of the piece, one radius under its centre.
  const CKVector3 below{e.m_vPosition.x, e.m_vPosition.y - m_fRadius, e.m_vPosition.z};
  m_GroundProbe.m_fNearHeight = m_fRadius;
  m_GroundProbe.m_fFarHeight = 2.0f * m_fRadius;
  if (CKSrvCollision* collision = CKSrvCollision::Get())
    collision->FindGround(&m_GroundProbe, &e.m_Contact, &below, 1);
  else
    e.m_Contact.Reset();
}

void CKProjectileTypeScrap::Collide(std::uint8_t index, float dt) {
  (void)dt;
  if (!(m_u32Flags & kFlagGroundTest)) return;
  if (m_u32Flags & kFlagBounce)
    CollideBounce(index);
  else
    CollideStop(index);
}

void CKProjectileTypeScrap::CollideStop(std::uint8_t index) {
  Entry* const e = EntryAt<Entry>(index);
  if (e == nullptr) return;
  FindGroundBelow(*e);
  const std::uint32_t state = e->m_Contact.m_u32State;
  // End only clears the active bit. The slot stays taken until Remove runs, so the index remains
  // valid for the rest of the step.
  if (state == kGroundNear || state == kGroundFar || state == kGroundNone) End(*e);
}

void CKProjectileTypeScrap::CollideBounce(std::uint8_t index) {
  Entry* const e = EntryAt<Entry>(index);
  if (e == nullptr) return;
  // Has to be read first, since the lookup overwrites the contact.
  const std::uint32_t before = e->m_Contact.m_u32State;
  FindGroundBelow(*e);
  const std::uint32_t after = e->m_Contact.m_u32State;
  // Off the ground's edge only counts once the piece has been over ground since its launch: the
  // contact the launch reset reads "no ground" without any lookup, and debris dropped where no
  // ground lies below (beside a wall, over a drop) has no edge to turn back from. It flies on
  // until its lifetime runs out.
  if (after == kGroundAtOrBelow || after == kGroundNear) e->m_u8Flags |= kEntryOverGround;
  if (!(e->m_u8Flags & kEntryOverGround)) return;
  if (after == kGroundNear) {
    CKVector3 n;
    e->m_Contact.GetWorldNormal(&n);
    // n.y turns the vertical distance into one along the normal. On flat ground with bounce 0.5, a
    // distance of 0.2 lifts the piece by 0.3.
    e->m_vPosition = vec3::Add(e->m_vPosition, vec3::Scale(n, (1.0f + m_fBounce) * e->m_Contact.m_fDistance * n.y));
    // Reverses the part of the velocity along the normal and keeps the rest: with bounce 0.5, a
    // fall at -4 becomes -4 + 6 = 2.
    e->m_vVelocity = vec3::Sub(e->m_vVelocity, vec3::Scale(n, (1.0f + m_fBounce) * vec3::Dot(n, e->m_vVelocity)));
  } else if (after == kGroundFar || after == kGroundNone) {
    e->m_vVelocity.x = -m_fBounce * e->m_vVelocity.x;
    e->m_vVelocity.z = -m_fBounce * e->m_vVelocity.z;
    if (before == kGroundFar || before == kGroundNone) {
      End(*e);  // a second fall in a row
    } else if (e->m_pNode != nullptr && e->m_pNode->GetModellingMatrix() != nullptr) {
      // UpdateNode has not run yet for this step, so the matrix still holds the place before the
      // move that left the ground.
      const CKMatrix* m = e->m_pNode->GetModellingMatrix();
      e->m_vPosition = CKVector3{m->pos.x, m->pos.y, m->pos.z};
    }
  }
}

std::uint8_t CKProjectileTypeScrap::IsFinished(std::uint8_t index) {
  // Written as !(lifetime > 0) so that a NaN lifetime also counts as finished.
  const Entry& e = *EntryAt<Entry>(index);
  return !(e.m_u8Flags & kEntryActive) || e.m_fAge > e.m_fLifetime || !(e.m_fLifetime > 0.0f) ? 1 : 0;
}

void CKProjectileTypeScrap::Release(std::uint8_t index) {
  if (m_u32Flags & kFlagReleaseParticles)
    ScrapEmit(m_pReleaseParticles, EntryAt<Entry>(index)->m_vPosition, kParticlesOneShot | kParticlesEmitting);
  Remove(index);
}

void CKProjectileTypeScrap::Remove(std::uint8_t index) {
  if (index >= m_u8ActiveCount) return;
  Entry& e = *EntryAt<Entry>(index);
  // The entry and its node are settled before the base call, which gives up the slot. An index
  // that is not active is ignored, so a repeated call cannot disturb the pool.
  e.m_u8Flags = 0;
  if (e.m_pNode != nullptr) e.m_pNode->SetFrozen(true);
  CKProjectileType::Remove(index);
}

std::uint8_t CKProjectileTypeScrap::FadeAlpha(float age, float lifetime) const {
  if (!(m_fFadeTime > 0.0f) || !(age > lifetime - m_fFadeTime)) return 255;
  // With lifetime 3, fade time 1 and age 2.5 this is 127.5, returned as 127. The limits come
  // before the cast because converting a float outside the byte's range is undefined.
  const float alpha = (lifetime - age) / m_fFadeTime * 255.0f;
  if (!(alpha > 0.0f)) return 0;
  return alpha >= 255.0f ? 255 : static_cast<std::uint8_t>(alpha);
}

void CKProjectileTypeScrap::UpdateNode(std::uint8_t index, float dt) {
  Entry& e = *EntryAt<Entry>(index);
  CSGLeaf* const node = e.m_pNode;
  if (node == nullptr || node->GetModellingMatrix() == nullptr) return;
  if ((m_u32Flags & kFlagShrink) && e.m_fLifetime > 0.0f) {
    // k(t) = 1 - 0.99 t / lifetime: 0.01 of the size at the end of life.
    const float now = 1.0f - 0.99f * e.m_fAge / e.m_fLifetime;
    const float before = 1.0f - 0.99f * (e.m_fAge - dt) / e.m_fLifetime;
    // The matrix already carries the earlier shrink, so only the ratio is applied. With lifetime
    // 2, age 1 and dt 0.5, that is 0.505 / 0.7525, about 0.67. Past the end of life `now` can drop
    // to zero or below, and the size is then left alone.
    if (before > 0.0f && now > 0.0f) ScrapScaleRows(node, now / before);
  }
  ScrapPlace(node, e.m_vPosition);
  const CKVector3& v = e.m_vVelocity;
  if ((m_u32Flags & kFlagSpin) && (v.x != 0.0f || v.y != 0.0f || v.z != 0.0f)) {
    CKVector3 axis{0.0f, 0.0f, 0.0f};
    // The piece rolls along its heading: up crossed with the level direction gives the axis, so
    // travel along +z turns it about +x. A vertical flight has no heading, and dividing by its
    // length of 0 would spoil the axis, so the node's right row is used, normalised because the
    // rows carry the scale.
    const float horizontal = std::sqrt(v.x * v.x + v.z * v.z);
    if (horizontal > 0.0f)
      axis = vec3::Cross(CKVector3{0.0f, 1.0f, 0.0f}, CKVector3{v.x / horizontal, 0.0f, v.z / horizontal});
    else {
      const CKMatrix* m = node->GetModellingMatrix();
      axis = CKVector3{m->right.x, m->right.y, m->right.z};
      NormalizeVector3(&axis);
    }
    // The step is in radians and Rotate takes degrees: 0.1 becomes about 5.73.
    node->Rotate(&axis, e.m_fSpinStep * kScrapDegrees);
  }
  if (m_u32Flags & kFlagFade) {
    if (m_fFadeTime > 0.0f && e.m_fAge > e.m_fLifetime - m_fFadeTime)
      game::SetNodeAlpha(node, FadeAlpha(e.m_fAge, e.m_fLifetime), false);
  }
}
