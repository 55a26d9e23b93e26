#pragma once
// A concrete hero as an event's computer opponent steers it (the arena's fighter and the
// musical fight's opponent): its position, size value, throw range, action state and carried
// enemy; the object moves, jumps, commanded buttons (RaiseEvent(16 + n)), attacks and the enemy
// search all round. The frame is the one the moves and jumps take (null: none).

#include "core/math/vec3_ops.h"
#include "game/common/game_utils.h"
#include "game/enemies/zq_enemy.h"
#include "game/events/arena_rules.h"
#include "game/hero/hk_zq_hero.h"

namespace events {

class FighterBody : public arena::FighterHero {
 public:
  FighterBody(CKHkZqHero* hero, CKClock* frame) : m_pHero(hero), m_pFrame(frame) {}
  CKVector3 Position() const override { return *m_pHero->GetPosition(); }
  CKVector3 Facing() const override { return *m_pHero->GetFacingDirection(); }
  float SizeValue() const override { return m_pHero->GetSizeValue(); }
  float ThrowRange() const override { return m_pHero->GetThrowRange(); }
  bool IsAirborne() const override { return m_pHero->IsAirborne(); }
  bool IsRising() const override { return m_pHero->IsAirborne() && m_pHero->GetVerticalSpeed() > 0.0f; }
  std::uint8_t ActionState() const override { return m_pHero->m_actionCode; }
  CKHkZqEnemy* CarriedEnemy() const override {
    CKObject* held = m_pHero->GetHeldEnemyIfHolding();
    return held && held->IsKindOf(CKHkZqEnemy::kTypeId) ? static_cast<CKHkZqEnemy*>(held) : nullptr;
  }
  CKHkZqEnemy* FindEnemy(float radius) override {
    CKHkZqHero::TargetOptions options;
    options.m_bNearest = true;
    CKObject* found = m_pHero->FindTargetAt(radius, 360.0f, nullptr, options);
    return found && found->IsKindOf(CKHkZqEnemy::kTypeId) ? static_cast<CKHkZqEnemy*>(found) : nullptr;
  }
  void WalkTo(const CKVector3& point) override {
    const CKVector3 direction = game::HorizontalDirection(vec3::Sub(point, Position()));
    m_pHero->StartObjectMove(point, direction, 0.0f, false, false);
    bool stuck = false;
    if (m_pFrame) m_pHero->UpdateObjectMove(m_pFrame, &stuck);
  }
  void Stop() override { m_pHero->SetCommandedTarget(nullptr); }
  void TurnTo(const CKVector3& direction) override { m_pHero->SetObjectFacing(direction); }
  void Jump() override {
    if (m_pFrame) m_pHero->RequestJump(m_pFrame);
  }
  void PressButton(std::uint8_t button) override { m_pHero->RaiseEvent(16u + button); }
  void Attack() override { m_pHero->RequestAttack(); }
  void JumpAttack() override { m_pHero->RequestJumpAttack(); }
  bool IsAttackOver(float dt) override { return m_pHero->IsAttackOver(dt); }

 private:
  CKHkZqHero* m_pHero;
  CKClock* m_pFrame;
};


}  // namespace events
