// Dangerous grounds and the knock-back: repelling grounds bounce the hero,
// deadly ones kill it, damaging ones cost health and throw it back, return
// grounds send an unseen hero back to its take-off point, and too long a fall
// kills. Health is the game manager's: the hero asks for it and reports damage.

#include <cmath>

#include "platform/os/log.h"
#include "core/runtime/clock.h"
#include "game/common/game_utils.h"
#include "game/flow/common_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_env.h"
#include "game/hero/hero_object_flags.h"
#include "game/hero/hk_hero.h"
#include "physics/collision/collision_object.h"

using namespace heroflag;
using namespace heroobj;

namespace {


// A ground's strength as a byte: negative, huge and non-finite values clamped first.
std::uint8_t StrengthByte(float value) {
  // The negated test also sends NaN to 0, since every comparison with NaN is false.
  if (!(value > 0.0f)) return 0;
  if (value >= 255.0f) return 255;
  // Truncates, so 30.7 becomes 30 and a strength below 1 becomes 0.
  return static_cast<std::uint8_t>(value);
}

}  // namespace

// Clamps before the cast, which would otherwise wrap 300 to 44. Without a game manager the result
// is 0, which CheckGroundDamage takes for a dead hero, so its deadly, return and damaging branches
// do nothing.
std::uint8_t CKHkHero::GetHealth() const {
  IKCommonGameManager* manager = HeroGameManager();
  const std::int32_t health = manager ? manager->GetPlayerHealth(m_teamIndex) : 0;
  return static_cast<std::uint8_t>(health < 0 ? 0 : (health > 255 ? 255 : health));
}

std::uint8_t CKHkHero::GetMaxHealth() const {
  IKCommonGameManager* manager = HeroGameManager();
  const std::int32_t health = manager ? manager->GetPlayerMaxHealth(m_teamIndex) : 0;
  return static_cast<std::uint8_t>(health < 0 ? 0 : (health > 255 ? 255 : health));
}

void CKHkHero::CheckGroundDamage(CKClock* frame) {
  const CKCollisionObject* ground = m_ground.m_pGround;
  if (ground == nullptr) return;
  const bool onGround = !IsAirborne();
  // The strength is the ground's water-height value (water grounds keep their level there).
  const float strength =
      ground->IsKindOf(CGround::kTypeId) ? static_cast<const CGround*>(ground)->m_fWaterHeight : 0.0f;
  // Repelling: the bounce state carries it out.
  if ((m_u32W[1] & kW1GroundRepelling) && onGround) {
    // A normal of (0, 1, 0) and a strength of 8 give (0, 8, 0). A nonzero Launch later in this
    // call clears kW1Bouncing, so a knock-back replaces the bounce.
    m_bounceVelocity = game::Scale(m_groundNormal, strength);
    m_u32W[1] |= kW1Bouncing;
  }
  const bool alive = GetHealth() != 0;
  if ((m_u32W[1] & kW1GroundDeadly) && onGround && (m_u32W[3] & kW3DeadlyIgnored) == 0 && alive) {
    // A successful return replaces the death, and the flag goes because the hero has been moved
    // off that ground.
    if (ReturnToTakeOff()) {
      m_u32W[1] &= ~kW1GroundDeadly;
    } else {
      TakeGroundDamage(GetMaxHealth(), 1);
      FocusOnHero();
    }
  }
  if ((m_u32W[3] & kW3GroundReturn) && onGround && (m_u32W[3] & kW3ReturnIgnored) == 0 && alive)
    if (ReturnToTakeOff()) m_u32W[3] &= ~kW3GroundReturn;
  if ((m_u32W[1] & kW1GroundDamaging) && onGround && (m_u32W[0] & kW0Protected) == 0 &&
      (m_u32W[2] & kW2Invulnerable) == 0 && alive) {
    const std::uint8_t health = GetHealth();
    std::uint8_t amount, count;
    bool lethal;
    if (m_u32W[4] & kW4NextDamageDeadly) {
      amount = health;
      count = 1;
      lethal = true;
    } else {
      // Strength 30.7 gives 30 damage, lethal at 30 health but not at 31. Passing the same number
      // as count makes stronger grounds throw harder.
      amount = count = StrengthByte(strength);
      lethal = amount >= health;
    }
    if (!lethal) {
      TakeGroundDamage(amount, count);
    } else if (ReturnToTakeOff()) {
      m_u32W[1] &= ~kW1GroundDamaging;
    } else {
      TakeGroundDamage(amount, count);
      FocusOnHero();
    }
  }
  // Asked again instead of reusing onGround, because a throw above may have set kW0Airborne.
  if (!IsAirborne()) m_u32W[4] &= ~kW4NextDamageDeadly;
  const float fallLimit = Tuning(TuningValue::DeadlyFallHeight);
  // Compares the height lost since take-off: from y 20 down to 8 is 12, deadly with a limit of 10.
  // A limit of 0 turns the rule off.
  if (IsLeader() && (m_u32W[0] & kW0Landed) && fallLimit != 0.0f && (m_u32W[3] & kW3GroundReturn) == 0 &&
      (m_u32W[1] & (kW1GroundDeadly | kW1Held)) == 0 && m_takeOffPoint.y - m_position.y > fallLimit) {
    PC_LOG(Info, "hero", "hero %u: deadly fall of %.2f", m_teamIndex, m_takeOffPoint.y - m_position.y);
    TakeGroundDamage(GetMaxHealth(), 1);
    m_u32W[4] |= kW4DeadlyFall;
  }
  AfterGroundCheck(frame);
}

// Throws the hero first and reports the damage second. The tuning vector holds horizontal speed,
// vertical speed and a deceleration factor; count scales the two speeds alone, so 5 at 0.1 per
// damage gives a factor of 1.4.
void CKHkHero::TakeGroundDamage(std::uint8_t amount, std::uint8_t count) {
  if (IsAttached() && m_attachedObject) m_attachedObject->HandleMessage(0x940, this);
  CKVector3 knock = m_avTuningVectors[0];
  if (count > 1) {
    const float more = 1.0f + static_cast<float>(count - 1) * Tuning(TuningValue::KnockBackPerDamage);
    knock.x *= more;
    knock.y *= more;
  }
  // Mirrors the take-off point through the hero, so that Launch, which pushes away from its
  // source, throws the hero back towards it. At x 10 with a take-off at x 4 the source is x 16 and
  // the throw points to -x.
  const CKVector3 away = game::Add(m_position, game::Sub(m_position, m_takeOffPoint));
  // The take-off point is not overwritten, so later returns and throws still aim at it.
  Launch(knock, away, 0, false);
  if (IKCommonGameManager* manager = HeroGameManager()) manager->DamageHeroPlayer(amount, m_teamIndex);
  PC_LOG(Info, "hero", "hero %u: damaged %u, health %u", m_teamIndex, amount, GetHealth());
  m_hitSource = nullptr;
  m_hitPoint = CKVector3{0.0f, 0.0f, 0.0f};
  m_u32W[0] |= kW0HitThisFrame;
}

void CKHkHero::Launch(const CKVector3& parameters, const CKVector3& sourcePoint, std::uint32_t facingMode,
                      bool rememberTakeOff) {
  // With both speeds zero nothing changes, not even kW0Special or a pending bounce.
  if (parameters.x == 0.0f && parameters.y == 0.0f) return;
  m_u32W[0] |= kW0Special;
  const CKVector3 d = game::HorizontalDirection(game::Sub(m_position, sourcePoint));
  m_speed = parameters.x;
  m_verticalSpeed = parameters.y;
  m_propel.m_fDeceleration = Tuning(TuningValue::KnockBackDeceleration) * parameters.z;
  m_propel.m_fTurnRate = Tuning(TuningWord::PropelTurnRate);
  m_propel.m_vDirection = d;
  // Mode 0 picks the side nearer the current facing: a hero facing +x and thrown to -x keeps
  // looking at +x and flies backwards.
  const bool faceSource = facingMode == 1 || (facingMode == 0 && game::Dot(d, m_facing) < 0.0f);
  m_propel.m_vTargetDirection = faceSource ? game::Scale(d, -1.0f) : d;
  m_propel.m_u8FollowGround = 0;
  m_u32W[1] &= ~kW1Bouncing;
  // A purely horizontal push skips this, leaving the airborne and landed flags as they were.
  if (parameters.y != 0.0f) {
    NotifyCameraAirborne(true);
    m_u32W[0] |= kW0Airborne;
    SetLanded(false);
    m_u32W[0] |= kW0Bumped;
  }
  if (rememberTakeOff) {
    m_takeOffPoint = m_position;
    SetBit(m_u32W[5], kW5DrawnAtTakeOff, WasNodeDrawn());
  }
}

// Returning false changes nothing, so callers can fall back to damage. The drawn bit was recorded
// together with the take-off point.
bool CKHkHero::ReturnToTakeOff() {
  if (m_team == nullptr || m_team->GetLeaderCount() <= 1 || !IsLeader() || (m_u32W[5] & kW5DrawnAtTakeOff)) return false;
  Relocate(m_takeOffPoint, m_facing, true, false, -1, false);
  return true;
}

void CKHkHero::FocusOnHero() {
  if (m_team == nullptr || m_team->GetLeaderCount() <= 1 || !IsLeader()) return;
  CKHkHero* current = m_team->GetCurrentHero();
  if (current == this) return;
  // Without a current hero the switch is made from this hero's own index.
  const std::uint8_t from = current ? current->m_teamIndex : m_teamIndex;
  m_team->SwitchHero(from, m_teamIndex, false, false, true, true, false);
}
