// The hero's contacts and hits: the contact step at the start of each update
// reads the reports of the hero's volumes (damaging volumes hit it, solid
// ones push it out and slow it), and Hit asks its source how it hits.

#include <algorithm>
#include <cmath>

#include "platform/os/log.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/common/game_utils.h"
#include "game/common/hit_request.h"
#include "game/flow/common_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_env.h"
#include "game/hero/hero_internal.h"
#include "game/hero/hero_object_flags.h"
#include "game/hero/hk_hero.h"
#include "physics/collision/contact_report.h"
#include "physics/collision/srv_collision.h"
#include "physics/collision/volume_tests.h"
#include "render/bounding_volume.h"
#include "render/hot_spot.h"
#include "render/sg_movable.h"

using namespace heroflag;
using namespace heroobj;

namespace {


// The volume flag word: what the hero reacts to.
constexpr std::uint16_t kVolumeSolid = 0x100;
constexpr std::uint16_t kVolumeDamaging = 0x200;
// Read on both sides of a contact. On the hero's own volume it stops the pushes of kinds 2 and 3;
// on the other volume it skips the leader and movement rules, so the push stays whole.
constexpr std::uint16_t kVolumePassable = 0x2000;  // passable except for kind 1
// A mask of five bits tested on the hero's own volume; one of them is enough for its touches to be
// noted.
constexpr std::uint16_t kVolumeReportsTouches = 0x6E;

CKObject* AsObject(CKBase* base) {
  return base && base->IsKindOf(CKObject::kTypeId) ? static_cast<CKObject*>(base) : nullptr;
}

CKHkHero* AsHero(CKBase* base) {
  return base && base->IsKindOf(CKHkHero::kTypeId) ? static_cast<CKHkHero*>(base) : nullptr;
}

// A moving volume: exactly a dynamic sphere (a projectile's sphere is not one).
bool IsSweptVolume(const CKBoundingVolume* volume) {
  return volume && volume->GetTypeId() == CKDynamicBoundingSphere::kTypeId;
}

// The vector the owner of a kind-2 volume keeps for the push rule: the frame
// move of a hero-like owner, zero for owners that keep none.
CKVector3 OwnerKeptVector(CKBase* owner) {
  if (const CKHkHero* hero = AsHero(owner)) return hero->m_frameMove;
  return CKVector3{0.0f, 0.0f, 0.0f};
}

std::uint8_t ToDamageByte(float value) {
  if (!(value > 0.0f)) return 0;  // negative and NaN
  // The cap comes before the cast so that the byte cannot wrap: 300 would become 44. A value such
  // as 254.6 passes and rounds to 255, which still fits.
  if (value >= 255.0f) return 255;
  return static_cast<std::uint8_t>(std::lround(value));
}

}  // namespace

CKBoundingVolume* CKHkHero::GetVolume(std::uint8_t index) const {
  if (m_volumes == nullptr || index >= CountVolumes()) return nullptr;
  CKObject* object = m_volumes[index];
  return object && object->IsKindOf(CKBoundingVolume::kTypeId) ? static_cast<CKBoundingVolume*>(object) : nullptr;
}

// ---------------------------------------------------------------- hits

void CKHkHero::Hit(CKObject* source, const CKVector3* point, CKObject* value, bool lethal) {
  // The source fills in the request while it handles the message, so damage, impulse and kind are
  // read from it straight afterwards. Without a source there is nobody to ask and the hit is
  // dropped.
  if (source == nullptr) return;
  // Source and point are stored before the protection test, so a hit that is then refused still
  // replaces the previous ones.
  m_hitSource = source;
  m_hitPoint = point ? *point : CKVector3{0.0f, 0.0f, 0.0f};
  CKHitRequest request;
  request.m_pHero = this;
  request.m_pTouchingObject = value;
  source->HandleMessage(CKHitRequest::kMessage, &request);
  std::uint8_t damage = request.m_u8Damage;
  // The multiplier serves one hit and goes back to 1 even if protection then refuses that hit.
  // With 1.5, a damage of 3 becomes 4.5 and rounds to 5, and the impulse grows by the same half.
  if (m_damageMultiplier != 1.0f) {
    request.m_vImpulse = game::Scale(request.m_vImpulse, m_damageMultiplier);
    damage = ToDamageByte(static_cast<float>(damage) * m_damageMultiplier);
    m_damageMultiplier = 1.0f;
  }
  const bool shielded = (m_u32W[0] & kW0Protected) || (m_u32W[2] & kW2Invulnerable);
  // A request that goes through protection carries on from here: it marks the hit and launches the
  // hero, but the damage test at the end still asks for an unshielded hero, so no health is taken.
  if (shielded && request.m_u8HitThroughProtection == 0) return;
  const std::uint8_t health = GetHealth();
  // Lethal means exactly the health that is left. This also makes damage < health false below, so
  // a lethal hit does not count as one the hero can hold through.
  if (lethal) damage = health;
  m_u32W[0] |= kW0HitThisFrame;
  if (!((m_u32W[3] & kW3HoldThroughHits) && damage < health) && IsAttached() && m_attachedObject)
    m_attachedObject->HandleMessage(0x940, this);
  Launch(request.m_vImpulse, request.m_vSourcePosition, request.m_u32Kind, false);
  if (damage != 0 && !shielded) {
    if (IKCommonGameManager* manager = HeroGameManager()) manager->DamageHeroPlayer(damage, m_teamIndex);
    PC_LOG(Info, "hero", "hero %u: damaged %u, health %u", m_teamIndex, damage, GetHealth());
  }
}

// ---------------------------------------------------------------- the contact step

void CKHkHero::ProcessContacts(CKClock* frame) {
  // Leaving here also skips the two list updates at the end, so the contact lists do not advance
  // while contacts are off, and a pending hit is not delivered.
  if ((m_u32W[0] & kW0ContactsIgnored) || (m_u32W[2] & kW2ContactsOff)) return;
  if (m_u32W[2] & kW2HitPending) Hit(m_pendingHitSource, &m_pendingHitPoint, nullptr, false);

  const std::uint8_t count = CountVolumes();
  const auto isOwn = [this, count](const CKBoundingVolume* volume) {
    for (std::uint8_t i = 0; i < count; ++i)
      if (m_volumes[i] == volume) return true;
    return false;
  };
  // Role and movement are read once, after the pending hit, so a hit handled inside the loop does
  // not change the rules for the contacts that follow it.
  const bool leads = IsLeader();
  const bool moving = IsMoving();
  // Contact times are fractions of the frame's motion. Starting at 1 means only a contact before
  // the end of the motion can set the correction.
  float earliest = 1.0f;
  CKVector3 correction{0.0f, 0.0f, 0.0f};
  CKVector3 slide{0.0f, 0.0f, 0.0f};
  // A reference, not a copy: the sums below land in the member and add to whatever it holds on
  // entry.
  CKVector3& push = m_pushMoves[0];

  for (std::uint8_t i = 0; i < count; ++i) {
    CKBoundingVolume* volume = GetVolume(i);
    if (volume == nullptr) continue;
    // The next link is read after the body has run, so Hit and OnContact must leave the current
    // report in place.
    for (CKContactReport* report = volume->m_pCollisionLink; report; report = report->m_pNext) {
      CKBoundingVolume* first = report->GetFirstVolume();
      CKBoundingVolume* second = report->GetSecondVolume();
      if (first == nullptr || second == nullptr) continue;
      // The hero's volume can be on either side of a report. Contacts between two of its own
      // volumes are skipped, and firstOwn later decides the sign of the depth.
      const bool firstOwn = isOwn(first);
      if (firstOwn && isOwn(second)) continue;
      CKBoundingVolume* own = firstOwn ? first : second;
      CKBoundingVolume* other = firstOwn ? second : first;
      CKObject* owner = AsObject(other->m_pOwner);
      const std::uint16_t flags = other->m_u16VolumeWord;
      const std::uint8_t kind = other->m_u8VolumeByte;
      const bool hasPoint = report->HasContactFlags(kContactPoint);
      const CKVector3 point = hasPoint ? *report->GetContactPoint() : CKVector3{0.0f, 0.0f, 0.0f};

      // 1. Touches the own volume reports.
      if ((own->m_u16VolumeWord & kVolumeReportsTouches) &&
          m_pushContacts.Touch(other, owner, TimedObjectList::kNoTimer, TimedObjectList::kNoTimer)) {
        m_lastReporter = other;
        m_lastReportPoint = point;
        m_u32W[0] |= kW0TouchedReporter;
      }
      // 2. Damaging volumes hit once per entry of the damage list.
      if ((flags & kVolumeDamaging) && m_damageContacts.Touch(other, owner, TimedObjectList::kNoTimer, 1.0f) &&
          AcceptsContactDamage(frame, other))
        Hit(owner, &point, other, false);
      // 3. Held: the contact is only noted.
      if ((m_u32W[1] & kW1Held) && (flags & kVolumeSolid)) {
        if (kind == 1) m_u32W[0] |= kW0TouchedKind1;
        if (kind == 2) m_u32W[0] |= kW0TouchedKind2;
        if (kind == 3) m_u32W[0] |= kW0TouchedKind3;
        if (kind >= 1 && kind <= 3) m_touchedObject = owner;
      }
      // 4. What does not push.
      bool pushes = (flags & kVolumeSolid) && !((own->m_u16VolumeWord & kVolumePassable) && kind != 1);
      // 5. The push rules by kind.
      bool halve = false;
      if (pushes) {
        const bool passable = (flags & kVolumePassable) != 0;
        if (kind == 1) {
          m_u32W[0] |= kW0TouchedKind1;
        } else if (kind == 2) {
          m_u32W[0] |= kW0TouchedKind2;
          m_touchedObject = owner;
          if (m_u32W[0] & kW0Waiting) {
            pushes = false;
          } else if (!passable) {
            // The leader gives way only while it moves: by half if the owner moved too, by the
            // whole push if not. A follower gives way only if it moves and the owner did not, and
            // then by half.
            const bool kept = !game::IsZero(OwnerKeptVector(other->m_pOwner));
            if (leads)
              moving ? (halve = kept) : (pushes = false);
            else if (!moving || kept)
              pushes = false;
            else
              halve = true;
          }
        } else if (kind == 3) {
          m_u32W[0] |= kW0TouchedKind3;
          m_touchedObject = owner;
          if (m_u32W[0] & kW0Waiting) {
            pushes = false;
          } else if (!passable) {
            const CKHkHero* ownerHero = AsHero(other->m_pOwner);
            // An owner that is no hero counts as a leader that stands still. A leading hero
            // therefore takes half the push from it, and a free follower the whole.
            const bool ownerLeads = ownerHero == nullptr || ownerHero->IsLeader();
            const bool ownerMoving = ownerHero && ownerHero->IsMoving();
            // Seen from both heroes, the shares make up one push in these cases: a moving leader
            // and a standing follower take half each, a standing leader takes nothing and the
            // follower all, and two followers take half each. Waiting, confinement or a wall
            // removes a follower's share without giving it to the other.
            if (leads) {
              if (ownerLeads || (moving && !ownerMoving))
                halve = true;
              else
                pushes = false;
            } else if ((m_u32W[1] & kW1Confined) || (m_u32W[0] & kW0TouchingWall)) {
              pushes = false;
            } else if (!ownerLeads) {
              halve = true;
            } else {
              halve = !moving && ownerMoving;
            }
          }
        } else {
          pushes = false;
        }
      }
      if (pushes) {
        const float factor = halve ? 0.5f : 1.0f;
        const bool hasNormal = report->HasContactFlags(kContactNormal);
        if (report->HasContactFlags(kContactDepth)) {
          if (hasNormal) {
            const CKVector3& n = *report->GetNormal();
            // The sign flips when the hero is the first volume, so one normal moves the two sides
            // of a report in opposite directions. The vertical part is dropped; contacts push only
            // along the ground.
            const float depth = firstOwn ? -report->GetDepth() : report->GetDepth();
            const CKVector3 p{n.x * depth, 0.0f, n.z * depth};
            const float d = game::Dot(game::HorizontalDirection(p), m_facing);
            // Only a push against the facing slows the hero. With d = -0.5 and a tuning of 40 the
            // speed keeps 80 percent. Several such contacts in one step multiply, and halving the
            // push does not soften the slowing.
            if (d < 0.0f) m_speed *= 1.0f + d * Tuning(TuningByte::WallFriction) / 100.0f;
            push = game::Add(push, game::Scale(p, factor));
          }
        } else {
          // A contact without depth stops the hero outright, except for kind 3.
          if (kind != 3) m_speed = 0.0f;
          const bool timed = report->HasContactFlags(kContactTime);
          const float time = timed ? report->GetContactTime() : 0.0f;
          // Of the timed contacts on the hero's swept spheres, only the earliest so far counts; it
          // replaces the correction instead of adding to it.
          if (timed && time < earliest && IsSweptVolume(own)) {
            earliest = time;
            const CKVector3& motion = static_cast<const CKDynamicBoundingSphere*>(own)->m_vDisplacement;
            // Takes back the part of the motion that lies after the contact. A motion of 2 along x
            // with time 0.25 gives p = -1.5 along x, which leaves the hero 0.5 from its start.
            const CKVector3 p{motion.x * (time - 1.0f), 0.0f, motion.z * (time - 1.0f)};
            slide = CKVector3{0.0f, 0.0f, 0.0f};
            if (hasNormal) {
              const CKVector3& n = *report->GetNormal();
              const CKVector3 q{-p.x, 0.0f, -p.z};
              // q is the motion taken back, and the slide is q without its part along the normal.
              // With q = (1.5, 0, 0) and n = (-0.6, 0, 0.8), t is 0.9 and the slide is (0.96, 0,
              // 0.72). A head-on normal leaves no slide.
              const float t = -(n.x * q.x + n.z * q.z);
              slide = CKVector3{n.x * t + q.x, 0.0f, n.z * t + q.z};
            }
            correction = game::Scale(p, factor);
          } else {
            // A contact without depth that is not the new earliest one clears the slide found so
            // far; the correction stays.
            slide = CKVector3{0.0f, 0.0f, 0.0f};
          }
        }
      }
      // 6.
      OnContact(report, own, other);
    }
  }
  // The correction goes in before the swept spheres are moved and the slide after, so the spheres
  // are set down at the corrected place without the slide.
  push = game::Add(push, correction);
  if (!game::IsZero(push)) MoveSweptVolumes(push);
  push = game::Add(push, slide);
  // Damage entries carry a timer of 1.0 and get the clock. Push entries are made with no timer and
  // get none.
  m_damageContacts.Update(frame);
  m_pushContacts.Update(nullptr);
}

// ---------------------------------------------------------------- volume helpers

void CKHkHero::UpdateVolumeRadius(CKClock* frame) {
  (void)frame;
  if ((m_u32W[3] & kW3VolumesOff) == 0 && m_team) {
    const std::uint8_t index = m_team->GetMainVolumeIndex(m_teamIndex);
    CKBoundingVolume* volume = index != 255 ? GetVolume(index) : nullptr;
    if (volume && m_volumeRadii) {
      // Grows from the stored radius, not from the last result, so it does not add up over frames:
      // a stored 0.5 and a frame move of 0.3 give 0.8. The floor of 0.001 keeps the radius above
      // zero.
      const float radius = game::Length(m_frameMove) + m_volumeRadii[index];
      volume->m_fRadius = radius > 0.0f ? radius : 0.001f;
    }
  }
  PostVolumeUpdate();
}

// Sets the swept spheres down at the node's world position plus the offset, or at m_position plus
// the offset if the node gives none.
void CKHkHero::MoveSweptVolumes(const CKVector3& offset) {
  CKVector3 base = m_position;
  if (m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId))
    if (const CKVector3* world = static_cast<const CSGMovable*>(m_pNode)->GetWorldPosition()) base = *world;
  const CKVector3 end = game::Add(base, offset);
  for (std::uint8_t i = 0; i < CountVolumes(); ++i) {
    CKBoundingVolume* volume = GetVolume(i);
    if (!IsSweptVolume(volume)) continue;
    auto* sphere = static_cast<CKDynamicBoundingSphere*>(volume);
    // No displacement and equal previous and current centres leave no motion to sweep, so the jump
    // to the new place is not tested as a path.
    sphere->m_vDisplacement = CKVector3{0.0f, 0.0f, 0.0f};
    sphere->m_vPreviousCentre = sphere->m_vCurrentCentre = end;
  }
}

void CKHkHero::SetVolumeActive(CKObject* volume, bool on) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (collision == nullptr || volume == nullptr || !volume->IsKindOf(CKBoundingVolume::kTypeId)) return;
  auto* bv = static_cast<CKBoundingVolume*>(volume);
  if (on)
    collision->ActivateCollidingVolume(bv);
  else
    collision->DeactivateCollidingVolume(bv);
}

void CKHkHero::SetVolumeFlags(CKObject* volume, std::uint16_t mask, bool on) {
  if (volume == nullptr || !volume->IsKindOf(CKBoundingVolume::kTypeId)) return;
  auto* bv = static_cast<CKBoundingVolume*>(volume);
  bv->m_u16VolumeWord = static_cast<std::uint16_t>(on ? (bv->m_u16VolumeWord | mask) : (bv->m_u16VolumeWord & ~mask));
}

// Chooses the parent from the number: -2 is the root of sector 0, -1 the hero's own node, 0 to 255
// one of its hot spots. Every check comes before the first change, so a refused call leaves the
// node under its old parent.
void CKHkHero::AttachNodeToHotSpot(CKObject* node, std::int32_t hotSpot, float scale) {
  if (node == nullptr || !node->IsKindOf(CSGLeaf::kTypeId)) return;
  auto* leaf = static_cast<CSGLeaf*>(node);
  CSGBranch* parent = nullptr;
  const CSGHotSpot* spot = nullptr;
  if (hotSpot == -2 || hotSpot == -1) {
    CKObject* root = hotSpot == -2 ? (g_pYellowPages ? g_pYellowPages->m_pSector0Root : nullptr) : m_pNode;
    if (root == nullptr || !root->IsKindOf(CSGBranch::kTypeId)) return;
    parent = static_cast<CSGBranch*>(root);
  } else {
    // An index beyond the count, or a hot spot without a node, leaves the node where it is.
    spot = hotSpot >= 0 && hotSpot < 256 ? GetHotSpot(static_cast<std::uint8_t>(hotSpot)) : nullptr;
    if (spot == nullptr || spot->m_pNode == nullptr) return;
    parent = spot->m_pNode;
  }
  if (CSGBranch* old = leaf->GetParent(); old && old != parent) old->RemoveChild(leaf);
  // A hot spot attaches the node even if it already hangs under the spot's node; a plain parent
  // adds it only if it is not a child yet.
  if (spot)
    spot->AttachNode(leaf);
  else if (leaf->GetParent() != parent)
    parent->AddChild(leaf);
  // A scale of 0 keeps the node's present scale, and a negative one becomes 0.001.
  if (scale != 0.0f && leaf->IsKindOf(CSGMovable::kTypeId))
    static_cast<CSGMovable*>(leaf)->SetUniformScale(scale > 0.0f ? scale : 0.001f);
}
