/*
 * Runs a target that spins when struck and loses lives to hero balls or, in enemy mode, to enemies
 * of the chosen colours. Hits go through Hit, which counts the lives, fires the event lists and,
 * once the target is destroyed, queues a bonus. Update then plays out what hits and messages have
 * set up: the spin, the hint beacon, the counter and the memory of the last hitter. The flag word
 * and the lives are the state shared by messages, hits and updates. Activate must run before the
 * node turns, because it stores the heading that TurnUpright returns to.
 */
#include "game/mechanisms/enemy_target.h"

#include <algorithm>
#include <cmath>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_beacon.h"
#include "core/io/stream.h"
#include "core/math/vec3_ops.h"
#include "core/objects/yellow_pages.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "core/runtime/clock.h"
#include "fx/counter_gauge.h"
#include "game/enemies/zq_enemy.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/bonus_data.h"
#include "game/mechanisms/hero_ball.h"
#include "game/mechanisms/meca_group.h"
#include "game/mechanisms/srv_bonus.h"
#include "game/mechanisms/zone_managers.h"
#include "input_logic/bind_request.h"
#include "input_logic/condition.h"
#include "physics/collision/contact_report.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/bounding_volume.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kTargetLog = "meca";
// Counts the targets loaded in level mode; the number serves to tell them apart in the log.
std::uint32_t g_u32TargetCount = 0;

CKVector3 TargetVec(const GfxV3d& v) { return CKVector3{v.x, v.y, v.z}; }

// The scene root of sector 0, where Deactivate puts the hit volume. Null when any link of the
// chain is missing or the root is not a branch.
CSGBranch* TargetSceneRoot() {
  CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  CKSector* sector = level ? level->GetSector(0) : nullptr;
  CKObject* root = sector ? sector->GetSceneRoot() : nullptr;
  return root && root->IsKindOf(CSGBranch::kTypeId) ? static_cast<CSGBranch*>(root) : nullptr;
}

// Direction on the ground plane, height ignored. Points one above the other give a zero vector
// instead of a division by zero.
CKVector3 TargetFlatUnit(const CKVector3& from, const CKVector3& to) {
  CKVector3 d{to.x - from.x, 0.0f, to.z - from.z};
  const float length = std::sqrt(d.x * d.x + d.z * d.z);
  return length > 0.0f ? vec3::Scale(d, 1.0f / length) : CKVector3{0.0f, 0.0f, 0.0f};
}

CKVector3 TargetWorldPosition(const CSGMovable* node) {
  const CKVector3* at = node ? node->GetWorldPosition() : nullptr;
  return at ? *at : CKVector3{0.0f, 0.0f, 0.0f};
}

// Axis 0 is the right axis; any other number gives the at axis. Without a node the world X or Z
// stands in.
CKVector3 TargetWorldAxis(const CSGMovable* node, int axis) {
  const CKMatrix* m = node ? static_cast<const CKMatrix*>(node->GetWorldMatrix()) : nullptr;
  if (m == nullptr) return axis == 0 ? CKVector3{1.0f, 0.0f, 0.0f} : CKVector3{0.0f, 0.0f, 1.0f};
  return TargetVec(axis == 0 ? m->right : m->at);
}

}  // namespace

// ---- record ----------------------------------------------------------------------------------------------------

std::int32_t CKHkEnemyTarget::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkMecaLinked::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  // Counted before the record is read, so a record that fails also uses up a number.
  m_u32LogIndex = g_u32TargetCount++;
  // The order is the record's layout. The chain stops at the first failed read, and an object
  // reference fails when its result is below 4.
  const bool ok = stream->ReadValue(&m_u8TurnsPerHit) && stream->ReadValue(&m_u8InitialLives) &&
                  stream->ReadValue(&m_fAimCone) && stream->ReadValue(&m_fRange) && stream->ReadValue(&m_fSpinSpeed) &&
                  stream->ReadObjectRef(&m_pHitVolume) >= 4 && stream->ReadObjectRef(&m_pSounds) >= 4 &&
                  stream->ReadObjectRef(&m_pFacingNode) >= 4 && m_HitEvents.Load(stream, mode) == 1 &&
                  m_DestroyedEvents.Load(stream, mode) == 1 && m_AfterEvents.Load(stream, mode) == 1 &&
                  stream->ReadObjectRef(&m_pCounter) >= 4 && stream->ReadObjectRef(&m_pBeacon) >= 4 &&
                  stream->ReadObjectRef(&m_pSekens) >= 4 && stream->ReadValue(&m_u8InitiallyActive) &&
                  stream->ReadObjectRef(&m_pBonus) >= 4 && stream->ReadValue(&m_u8Mode) &&
                  stream->ReadValue(&m_u8ColourMask);
  if (!ok) {
    PC_LOG(Error, kTargetLog, "enemy target: record ends early at %d", stream->Tell());
    return 0;
  }
  if (m_pLinkedObject != nullptr && !m_pLinkedObject->IsKindOf(CKCondition::kTypeId)) {
    PC_LOG(Warn, kTargetLog, "enemy target %u: the linked object is not a condition (ignored)", m_u32LogIndex);
    // Once dropped, the target behaves as one without a condition, and ConditionHolds answers
    // true.
    m_pLinkedObject = nullptr;
  }
  return 1;
}

std::int32_t CKHkEnemyTarget::Reset(std::uint32_t mode) {
  CKHook::Reset(mode);
  return 1;
}

// ---- helpers ---------------------------------------------------------------------------------------------------

CSGMovable* CKHkEnemyTarget::TargetNode() const {
  return m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(m_pNode) : nullptr;
}

CKVector3 CKHkEnemyTarget::GetPosition() const { return TargetWorldPosition(TargetNode()); }

// Turns the node to the heading saved by Activate with its up axis vertical, which removes
// whatever tilt the spin has left.
void CKHkEnemyTarget::TurnUpright() {
  CSGMovable* node = TargetNode();
  if (node == nullptr) return;
  const CKVector3 up{0.0f, 1.0f, 0.0f};
  CKVector3 at{m_vRestDirection.x, 0.0f, m_vRestDirection.z};
  // A heading that is vertical, or not yet saved, has no part on the ground plane, so Z is used.
  if (at.x == 0.0f && at.z == 0.0f) at = CKVector3{0.0f, 0.0f, 1.0f};
  node->OrientUpAt(&up, &at);
}

void CKHkEnemyTarget::BeaconOn(bool on) {
  if (m_pBeacon) m_pBeacon->SetActive(on);
}

void CKHkEnemyTarget::ReleaseCounter() {
  if (m_pCounter) m_pCounter->ReleaseNode();
}

// The counter shows hits taken: 5 lives at the start and 3 left give 2. When full or hidden it
// gets the starting number and takes no node, so a counter released after the destruction is not
// brought back.
void CKHkEnemyTarget::RefreshCounter(bool full) {
  if (m_pCounter == nullptr) return;
  if (full || !(m_u32Flags & kFlagShown)) {
    m_pCounter->SetValue(static_cast<float>(m_u8InitialLives));
    return;
  }
  if (m_pCounter->GetNode() == nullptr) m_pCounter->AcquireNode();
  m_pCounter->SetValue(static_cast<float>(m_u8InitialLives - m_u8Lives));
}

// Without a linked condition nothing holds the target back, so the answer is true.
bool CKHkEnemyTarget::ConditionHolds() {
  if (m_pLinkedObject == nullptr || !m_pLinkedObject->IsKindOf(CKCondition::kTypeId)) return true;
  return static_cast<CKCondition*>(m_pLinkedObject)->Evaluate() != 0;
}

// ---- hits ------------------------------------------------------------------------------------------------------

void CKHkEnemyTarget::Hit(CKObject* hitter) {
  if (!(m_u32Flags & kFlagActive) || hitter == nullptr) return;
  const bool enemy = hitter->IsKindOf(CKHkZqEnemy::kTypeId);
  const bool ball = hitter->IsKindOf(CKHkHeroBall::kTypeId);
  // Outside enemy mode an enemy leaves no trace: no spin, no sound and no change to the last
  // hitter.
  if (enemy && m_u8Mode != kModeEnemy) return;
  // Cleared before the repeat test below, so a hitter that stays in contact renews its own memory
  // and is not forgotten by Update.
  m_u32Flags &= ~kFlagHitterSeen;
  bool accepted = ball && m_u8Mode != kModeEnemy;
  if (enemy) {
    const std::uint32_t colour = static_cast<const CKHkZqEnemy*>(hitter)->m_u32ColourIndex;
    // The mask has one bit for each of eight colours, so a mask of 5 accepts colours 0 and 2. The
    // range test keeps the shift within the byte.
    accepted = colour < 8 && (m_u8ColourMask & (1u << colour));
  }
  // One touch can be reported on many updates; it counts once until Update forgets the hitter.
  if (hitter == m_pLastHitter) return;
  m_pLastHitter = hitter;
  // Spin: what is left of a turn stays, a full set of turns is added. No turns, no spin.
  const float turns = static_cast<float>(m_u8TurnsPerHit) * kTurn;
  if (turns > 0.0f) {
    // Keeps the spin under two sets of turns however often it is hit. With 2 turns per hit and 3.5
    // left, 1.5 stay and the new total is 3.5 again.
    if (m_fSpinLeft >= turns) m_fSpinLeft = std::fmod(m_fSpinLeft, turns);
    m_fSpinLeft += turns;
  }
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(0) : nullptr) {
    sound->SetMinDistance(40.0f);
    sound->SetMaxDistance(80.0f);
    sound->Play(0.0f);
  }
  if (!(m_u32Flags & kFlagDestroyed)) {
    // Fires for any new hitter that gets this far, even one that is not accepted; the lives need
    // an accepted one.
    m_HitEvents.Fire(this);
    // The test for zero keeps the byte from wrapping to 255 when no lives are left.
    if (accepted && m_u8Lives != 0) {
      if (m_pSekens) m_pSekens->Launch(0);
      --m_u8Lives;
      if (m_u8Lives == 0) {
        m_u32Flags |= kFlagDestroyed;
        BeaconOn(false);
        m_DestroyedEvents.Fire(this);
        // Starts the delay after which Update releases the counter, so it stays in view for a
        // while after the last hit.
        m_fCounterTimer = kCounterDelay;
        PC_LOG(Info, kTargetLog, "target %u: destroyed", m_u32LogIndex);
      }
    }
    return;
  }
  // From here on the target is already destroyed: an accepted hit takes no life but fires the
  // after events and queues the bonus.
  if (!accepted) return;
  m_AfterEvents.Fire(this);
  CKVector3 d = TargetWorldAxis(TargetNode(), 2);
  d.y = 0.0f;
  const float length = std::sqrt(d.x * d.x + d.z * d.z);
  if (length > 0.0f) d = vec3::Scale(d, 1.0f / length);
  // The bonus starts one unit in front of the target and gets a point three units further on. From
  // (0, 1, 0) facing Z, these are (0, 1, 1) and (0, 1, 4).
  const CKVector3 origin = vec3::Add(GetPosition(), d);
  if (m_pBonus)
    if (CKSrvTimedQueue* queue = CKSrvTimedQueue::Get())
      queue->QueueBonusData(m_pBonus, origin, d, vec3::Add(origin, vec3::Scale(d, 3.0f)));
}

// ---- update ----------------------------------------------------------------------------------------------------

void CKHkEnemyTarget::Update(CKClock* frame) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  CSGMovable* node = TargetNode();
  // An inactive target is merely set upright, with its remaining spin dropped. The timers, the
  // beacon and the counter are not updated.
  if (!(m_u32Flags & kFlagActive)) {
    const CKMatrix* modelling = node ? node->GetModellingMatrix() : nullptr;
    if (modelling && (modelling->up.x != 0.0f || modelling->up.y != 1.0f || modelling->up.z != 0.0f)) {
      TurnUpright();
      m_fSpinLeft = 0.0f;
    }
    return;
  }
  // The counter goes a while after the destruction.
  if (m_fCounterTimer > 0.0f) {
    // If the counter has already lost its node there is nothing left to release, and the timer is
    // dropped.
    if (m_pCounter && m_pCounter->GetNode()) {
      m_fCounterTimer -= dt;
      if (m_fCounterTimer <= 0.0f) ReleaseCounter();
    } else {
      m_fCounterTimer = 0.0f;
    }
  }
  // The hint.
  if (!(m_u32Flags & kFlagDestroyed) && m_u8Lives != 0 && (m_u32Flags & kFlagShown)) {
    bool hint = false;
    // A target for balls hints while an active ball is touched; one for enemies hints while a hero
    // has an action mark.
    if (m_u8Mode != kModeEnemy) {
      if (const CKGrpMeca* group = CKHkMeca::GetMechanismGroup())
        for (std::uint32_t i = 0;; ++i) {
          CKHkMeca* meca = group->GetActive(i);
          if (meca == nullptr) break;
          if (meca->IsKindOf(CKHkHeroBall::kTypeId) && (meca->m_u32Flags & CKHkHeroBall::kFlagTouched)) {
            hint = true;
            break;
          }
        }
    } else if (const CKGrpHero* team = ZoneHeroTeam()) {
      hint = team->AnyHeroHasActionMark();
    }
    if (hint) {
      BeaconOn(true);
      m_fHintTimer = 0.0f;
    } else if (m_fHintTimer <= 0.0f) {
      // With the hint gone the timer starts, and the beacon goes out when it ends. The delay keeps
      // the beacon from flickering when hints come and go quickly.
      m_fHintTimer = kHintDelay;
    }
  }
  if (m_fHintTimer > 0.0f) {
    m_fHintTimer -= dt;
    if (m_fHintTimer < 0.0f) {
      m_fHintTimer = 0.0f;
      BeaconOn(false);
    }
  }
  // The counter's value.
  if (m_pLinkedObject != nullptr && m_pLinkedObject->IsKindOf(CKCondition::kTypeId)) {
    if (ConditionHolds()) {
      RefreshCounter(IsDestroyed());
    } else {
      // While the condition fails, lives lost are given back, so the hits have to be made while it
      // holds. A target already at zero stays there.
      if (m_u8Lives != 0) m_u8Lives = m_u8InitialLives;
      ReleaseCounter();
    }
  } else {
    RefreshCounter(IsDestroyed() || m_u8Lives == 0);
  }
  // The spin slows with what is left, never below a tenth of the spin speed.
  if (m_fSpinLeft > 0.0f) {
    const float full = static_cast<float>(m_u8TurnsPerHit) * kTurn;
    // One full set left turns at the spin speed, half a set at half of it, and more than a set
    // faster. Without the lower limit the rate would shrink along with the rest, and the spin
    // would creep towards zero without reaching it.
    const float rate = std::max(full > 0.0f ? m_fSpinLeft * m_fSpinSpeed / full : 0.0f, m_fSpinSpeed * 0.1f);
    const float step = rate * dt;
    if (node) {
      const CKMatrix* modelling = node->GetModellingMatrix();
      // Turns about the node's own right axis, which the spin leaves in place.
      CKVector3 right = modelling ? TargetVec(modelling->right) : CKVector3{1.0f, 0.0f, 0.0f};
      node->Rotate(&right, step * 57.29578f);
    }
    m_fSpinLeft -= step;
    if (m_fSpinLeft <= 0.0f) {
      m_fSpinLeft = 0.0f;
      // The last step can overshoot and a hit can come in mid-turn, so the node is straightened
      // when the spin ends.
      TurnUpright();
    }
  }
  // A hitter is forgotten at the second update after its hit.
  if (m_pLastHitter != nullptr) {
    // Hit clears the flag while contact lasts, so reaching this branch means the hitter has been
    // away and may strike again.
    if (m_u32Flags & kFlagHitterSeen) {
      m_pLastHitter = nullptr;
      m_u32Flags &= ~kFlagHitterSeen;
    } else {
      m_u32Flags |= kFlagHitterSeen;
    }
  }
  // The counter stands above the target, in front of its facing node.
  if (m_pCounter) {
    // For a target at (10, 2, 5) with its facing node along Z, the counter stands at (10, 3.5,
    // 6.5).
    CKVector3 at = vec3::Add(GetPosition(), vec3::Scale(TargetWorldAxis(m_pFacingNode, 2), 1.5f));
    at.y += 1.5f;
    m_pCounter->m_vPosition = at;
  }
}

// ---- targeting -------------------------------------------------------------------------------------------------

std::int32_t CKHkEnemyTarget::GetTargetPriority(CKObject* requester, const CKVector3& position) {
  // Answers 0 when the target cannot be aimed at, 4 while it has lives and 1 when they are gone.
  if (!(m_u32Flags & kFlagActive) || !ConditionHolds()) return 0;
  const CKVector3 p = GetPosition();
  const float dx = position.x - p.x, dz = position.z - p.z;
  // Distance on the ground plane, the limit included. Written as a negated test, so a NaN position
  // is refused too.
  if (!(std::sqrt(dx * dx + dz * dz) <= m_fRange)) return 0;
  const CKVector3 u = TargetFlatUnit(p, position);
  // m_fAimCone is the full angle in degrees: a cone of 90 needs a product above cos 45, about
  // 0.707. A position straight above gives a product of 0 and fails for cones up to 180.
  if (!(vec3::Dot(u, TargetWorldAxis(m_pFacingNode, 2)) > std::cos(m_fAimCone * 0.5f * 0.01745329f))) return 0;
  // Outside enemy mode the launch needs the flag set by kMsgAimPoint; in enemy mode it needs the
  // flag clear, as in a direct call.
  if (requester != nullptr && requester->IsKindOf(CKHkHero::kTypeId) &&
      ((m_u32Flags & kFlagAimQuery) != 0) == (m_u8Mode != kModeEnemy) && m_pSekens) {
    const std::uint32_t team = static_cast<const CKHkHero*>(requester)->GetTeamIndex();
    // Team 0 launches 1 and any higher team 2; number 0 is the one Hit uses for a lost life.
    m_pSekens->Launch(std::min<std::uint32_t>(team + 1, 2));
  }
  return m_u8Lives != 0 ? 4 : 1;
}

// Builds the box from the node's right axis and the world up, not from its at axis. The spin turns
// about the right axis, so the box stays level while the target spins.
bool CKHkEnemyTarget::GetTargetVolume(CKOBB* box) {
  if (box == nullptr) return true;
  const CSGMovable* node = TargetNode();
  const CKVector3 r = TargetWorldAxis(node, 0);
  const CKVector3 up{0.0f, 1.0f, 0.0f};
  const CKVector3 w = vec3::Cross(r, up);
  CKMatrix matrix{};
  MatrixSetIdentity(&matrix);
  const CKVector3 right = vec3::Scale(r, 1.3f), upAxis = vec3::Scale(up, 1.3f), at = vec3::Scale(w, 1.3f);
  // The centre lies half a unit along the box's third axis, which is Z for a right axis along X.
  const CKVector3 centre = vec3::Add(GetPosition(), vec3::Scale(w, 0.5f));
  SetMatrixRight(&matrix, &right);
  SetMatrixUp(&matrix, &upAxis);
  MatrixSetAt(&matrix, &at);
  SetMatrixPos(&matrix, &centre);
  box->SetMatrix(&matrix);
  return true;
}

// ---- messages, command, conditions -----------------------------------------------------------------------------

std::int32_t CKHkEnemyTarget::HandleMessage(std::uint16_t messageId, void* payload) {
  switch (messageId) {
    case kMsgContacts: {
      // Limits the walk, so a report chain that loops back on itself cannot hold up the update.
      CKWalkBound bound;
      for (CKContactReport* report = static_cast<CKContactReport*>(payload); report && bound.Step();
           report = report->m_pNext) {
        CKBoundingVolume* first = report->GetFirstVolume();
        // A report may name the two volumes in either order; the one not owned by this target is
        // the visitor.
        CKBoundingVolume* other = first && first->m_pOwner == this ? report->GetSecondVolume() : first;
        CKBase* owner = other ? other->m_pOwner : nullptr;
        if (owner == nullptr || !owner->IsKindOf(CKHkHeroBall::kTypeId)) continue;
        auto* ball = static_cast<CKHkHeroBall*>(owner);
        // Outside enemy mode the ball counts as a hit and is hidden; in enemy mode it bursts and
        // Hit is not called.
        if (m_u8Mode != kModeEnemy) {
          Hit(ball);
          ball->SetHidden(true);
        } else {
          ball->Burst(ball->GetPositionRef(), false);
        }
      }
      return 0;
    }
    case kMsgCount:
      if (payload) *static_cast<std::uint8_t*>(payload) = (m_u32Flags & kFlagActive) ? 1 : 0;
      return 0;
    case kMsgAimPoint: {
      auto* record = static_cast<CKBallAimPoint*>(payload);
      if (record == nullptr) return 0;
      const CKVector3 volumeAt = TargetWorldPosition(m_pHitVolume);
      CKHkHeroBall* ball = record->m_pAsker;
      if (ball == nullptr || !ball->IsKindOf(CKHkHeroBall::kTypeId)) {
        record->m_vPosition = volumeAt;
        return 0;
      }
      // Marks the call below as an aim query for GetTargetPriority. Both ways out clear the flag,
      // since a leftover one would change what later direct calls launch.
      m_u32Flags |= kFlagAimQuery;
      if (GetTargetPriority(ball->m_pHeroInContact, *ball->GetPositionRef()) == 0) {
        m_u32Flags &= ~kFlagAimQuery;
        // Tells the asker that the target refuses: inactive, condition not met, out of range or
        // outside the cone.
        return 3;
      }
      const CKVector3 r = TargetWorldAxis(TargetNode(), 0);
      // The right axis turned a quarter on the ground plane: (1, 0, 0) gives (0, 0, 1), whatever
      // the spin has done to the at axis.
      const CKVector3 c{-r.z, 0.0f, r.x};
      const CKVector3 d = TargetFlatUnit(GetPosition(), *ball->GetPositionRef());
      // Shifts the aim point from the volume towards the asker's side: 1.5 units when the asker is
      // straight ahead, 0.75 when 60 degrees off.
      record->m_vPosition = vec3::Add(volumeAt, vec3::Scale(c, 1.5f * vec3::Dot(d, c)));
      m_u32Flags &= ~kFlagAimQuery;
      return 0;
    }
    case kMsgBallAim:
      if (payload && static_cast<CKBase*>(payload)->IsKindOf(CKHkHeroBall::kTypeId))
        static_cast<CKHkHeroBall*>(payload)->m_vAim = TargetWorldPosition(m_pHitVolume);
      return 0;
    case kMsgSetHits: {
      // The payload is the number itself; the lives wrap in one byte.
      const auto n = static_cast<std::uint8_t>(reinterpret_cast<std::uintptr_t>(payload));
      // With 5 lives, a payload of 2 leaves 3. No events fire and the destroyed flag stays as it
      // was.
      m_u8Lives = static_cast<std::uint8_t>(m_u8InitialLives - n);
      return 0;
    }
    // Answers the lives lost so far, but 0 once the target is destroyed.
    case kMsgHitsTaken:
      if (payload)
        *static_cast<std::uint32_t*>(payload) =
            IsDestroyed() ? 0u : static_cast<std::uint32_t>(m_u8InitialLives - m_u8Lives);
      return 0;
    case kMsgOn:
      m_u32Flags |= kFlagActive;
      return 0;
    case kMsgOff:
      // Acts on the change from on to off, so a repeated message does not release the counter or
      // stop the sound again.
      if (m_u32Flags & kFlagActive) {
        m_u32Flags &= ~kFlagActive;
        ReleaseCounter();
        BeaconOn(false);
        if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(0) : nullptr) sound->Stop(false);
      }
      return 0;
    case kMsgRevive:
      m_u32Flags &= ~kFlagDestroyed;
      m_u8Lives = m_u8InitialLives;
      return 0;
    case kMsgShow:
      m_u32Flags |= kFlagShown;
      return 0;
    case kMsgHide:
      if (m_u32Flags & kFlagShown) {
        m_u32Flags &= ~kFlagShown;
        ReleaseCounter();
        BeaconOn(false);
      }
      return 0;
    default:
      return 1;
  }
}

std::int32_t CKHkEnemyTarget::ExecuteCommand(void* command) {
  const auto* words = static_cast<const std::uint32_t*>(command);
  // Exactly 1 in the second word marks the target destroyed; any other value, or no command,
  // clears the mark. Lives do not change and no events fire.
  const bool destroyed = words != nullptr && words[1] == 1;
  m_u32Flags = destroyed ? (m_u32Flags | kFlagDestroyed) : (m_u32Flags & ~kFlagDestroyed);
  return 1;
}

std::int32_t CKHkEnemyTarget::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (request != nullptr && flag == 0) {
    if (request->m_u32ConditionId == kConditionDone) {
      request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkEnemyTarget::IsDone));
      return 0;
    }
    if (request->m_u32ConditionId == kConditionLives) {
      request->BindIntGetter(this, static_cast<CKIntGetter>(&CKHkEnemyTarget::GetLives));
      return 0;
    }
  }
  // The base class's answer of 2 is passed on; any other becomes 1, the answer for a request not
  // bound here.
  return CKHkMecaLinked::BindCondition(request, flag) == 2 ? 2 : 1;
}

// ---- life cycle ------------------------------------------------------------------------------------------------

void CKHkEnemyTarget::OnStart() {
  m_u8Lives = m_u8InitialLives;
  // The counter's full mark follows the starting lives, which RefreshCounter also uses as its full
  // value.
  if (m_pCounter) m_pCounter->m_fMaximum = static_cast<float>(m_u8InitialLives);
  m_u32Flags = m_u8InitiallyActive ? (m_u32Flags | kFlagActive) : (m_u32Flags & ~kFlagActive);
  m_u32Flags |= kFlagShown;
  m_fHintTimer = 0.0f;
}

void CKHkEnemyTarget::OnRestart() {
  // Runs before the owner test, so the link is reset even when the rest of the restart is skipped.
  CKHkMecaLinked::ResetLinked();
  if (m_u32Flags & kLifeOwnerOff) return;
  m_u8Lives = m_u8InitialLives;
  m_fSpinLeft = 0.0f;
  m_fCounterTimer = 0.0f;
  TurnUpright();
  m_pLastHitter = nullptr;
  m_fHintTimer = 0.0f;
  // The active and destroyed flags are not part of this reset and keep their values.
  m_u32Flags &= ~(kFlagHitterSeen | kFlagAimQuery);
  m_u32Flags |= kFlagShown;
}

void CKHkEnemyTarget::Activate() {
  CKHkMecaLinked::Activate();
  m_fSpinLeft = 0.0f;
  m_fCounterTimer = 0.0f;
  CSGMovable* node = TargetNode();
  // Saved while the node still stands upright: Deactivate straightens it beforehand, so a
  // half-finished spin does not become the rest heading.
  if (const CKMatrix* modelling = node ? node->GetModellingMatrix() : nullptr) m_vRestDirection = TargetVec(modelling->at);
  m_pLastHitter = nullptr;
  m_u32Flags &= ~kFlagHitterSeen;
  if (node && node->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(node)->SetFrozen(false);
  // Hangs the volume under the target so that it follows the node. It leaves its old parent first,
  // and the case where the volume is the node itself is skipped, as a node cannot be its own
  // child.
  if (m_pHitVolume != nullptr && node != nullptr && node->IsKindOf(CSGBranch::kTypeId) &&
      static_cast<CSGMovable*>(m_pHitVolume) != node) {
    if (CSGBranch* parent = m_pHitVolume->GetParent()) parent->RemoveChild(m_pHitVolume);
    static_cast<CSGBranch*>(node)->AddChild(m_pHitVolume);
  }
  ActivateVolume();
  // The facing node is placed beside the target, not under it, so it keeps its direction while the
  // target spins. The counter and the aiming cone take their direction from it.
  if (m_pFacingNode != nullptr && m_pFacingNode->IsKindOf(CSGLeaf::kTypeId) && node &&
      node->IsKindOf(CSGLeaf::kTypeId) && static_cast<CSGMovable*>(m_pFacingNode) != node) {
    auto* facing = static_cast<CSGLeaf*>(m_pFacingNode);
    CSGBranch* targetParent = static_cast<CSGLeaf*>(node)->GetParent();
    // If the facing node were the target's own parent, adding it there would make it a child of
    // itself.
    if (targetParent != nullptr && targetParent != static_cast<CSGMovable*>(facing)) {
      if (CSGBranch* parent = facing->GetParent()) parent->RemoveChild(facing);
      targetParent->AddChild(facing);
    }
    // Same parent and same matrix give the facing node the target's pose at activation.
    if (const CKMatrix* modelling = node->GetModellingMatrix()) facing->SetMatrix(modelling);
  }
  BeaconOn(false);
  m_u32Flags &= ~kFlagAimQuery;
  m_u32Flags |= kFlagShown;
}

void CKHkEnemyTarget::Deactivate() {
  CKHkMecaLinked::Deactivate();
  TurnUpright();
  if (m_pHitVolume != nullptr) {
    // Undoes what Activate did: the volume leaves the target and goes back under the scene root,
    // if there is one, before its collision is switched off.
    if (CSGBranch* parent = m_pHitVolume->GetParent()) parent->RemoveChild(m_pHitVolume);
    if (CSGBranch* root = TargetSceneRoot()) root->AddChild(m_pHitVolume);
  }
  DeactivateVolume();
  ReleaseCounter();
  BeaconOn(false);
}

void CKHkEnemyTarget::ActivateVolume() {
  if (CKSrvCollision* collision = CKSrvCollision::Get())
    if (m_pHitVolume) collision->ActivateCollidingVolume(m_pHitVolume);
}

void CKHkEnemyTarget::DeactivateVolume() {
  if (CKSrvCollision* collision = CKSrvCollision::Get())
    if (m_pHitVolume) collision->DeactivateCollidingVolume(m_pHitVolume);
}

void CKHkEnemyTarget::SetUpNode(CKObject* node) {
  (void)node;
  // Ties the hit sound, the one Hit plays and kMsgOff stops, to the target's own node; the
  // argument is not used.
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(0) : nullptr) sound->AttachTo(TargetNode());
}
