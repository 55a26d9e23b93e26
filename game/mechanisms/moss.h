#pragma once
// The stinging moss patches. Main thread only.
// - CKHkMoss (family 2, class 138, type 8834, "CKHkMoss"): while on (flag bit 3)
//   its node shows, its particle nodes emit, it keeps a box in its fog box, its
//   hit volume hangs under its node (heroes asking it with 0xC32 are pushed, a
//   leader is also hurt), it blocks a box of the path-finding grid, it sparks
//   where its hit volume is touched or where a hero stands on its floor object,
//   and it hums (sound 0) while a hero of the team is within 40. It is on
//   whenever it is active.
// - CKHkZqMoss (class 139, type 8898, "CKHkZqMoss"): on only while the current
//   player's progress byte has reached its threshold; it shows up or goes in the
//   first update after that changes.
//
// Record (mode 0, after the hook's): references floor object, hit volume, touch
// effect, fog box, main particles, sounds; u32 particle node count n and n
// references; f32 touch duration; volume position and half sizes (3 x f32
// each); u8 damage; push (3 x f32); f32 near and far distances; the emitter
// size's first value near and far, then its second value near and far; f32
// obstacle half width and half depth. The threshold moss then reads its
// threshold byte. Other modes read the hook's record only. Nothing is saved.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "game/mechanisms/meca_hook.h"

class CFogBoxNodeFx;
class CKBoundingVolume;
class CKCollisionObject;
class CKSoundDictionaryID;
class CParticlesNodeFx;

class CKHkMoss : public CKHkMeca {
  K_CLASS(CKHkMoss, CKHkMeca, kFamilyHook, 138)
 public:
  static_assert(kTypeId == 8834);
  static constexpr std::uint32_t kFlagOn = 1u << 3;
  static constexpr std::uint32_t kSoundHum = 0;
  static constexpr float kHumDistance = 40.0f;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The mechanism's clear, then the particle node array is freed.
  void ReleaseData() override;
  // 0xC32 fills the hero's hit record (answers 0); anything else answers 1.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  void Update(CKClock* frame) override;
  // Joins the active list, switches on when it may, the touch timer at 0.
  void Activate() override;
  void Deactivate() override;

  // Whether the moss may be on: always for the plain moss.
  virtual bool CanBeOn() { return true; }
  // Shows or hides everything the moss has: node, particles, fog box, hum, hit volume, obstacle.
  void SwitchOn(bool on);
  bool IsOn() const { return (m_u32Flags & kFlagOn) != 0; }

  // The fraction between the near and far distances for a distance d: 0 up to
  // the near distance, 1 beyond the far one (and beyond the near one when both are equal).
  float DistanceFraction(float d) const;

  // ---- record ----
  CKCollisionObject* m_pFloor = nullptr;
  CKBoundingVolume* m_pHitVolume = nullptr;
  std::vector<CParticlesNodeFx*> m_ParticleNodes;
  CParticlesNodeFx* m_pTouchEffect = nullptr;
  CParticlesNodeFx* m_pMainParticles = nullptr;
  CFogBoxNodeFx* m_pFogBox = nullptr;
  CKSoundDictionaryID* m_pSounds = nullptr;
  float m_fTouchDuration = 0.0f;
  CKVector3 m_vVolumePosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vVolumeSize{0.0f, 0.0f, 0.0f};
  std::uint8_t m_u8Damage = 0;
  CKVector3 m_vPush{0.0f, 0.0f, 0.0f};
  float m_fNearDistance = 0.0f;
  float m_fFarDistance = 0.0f;
  // {first near, first far, second near, second far}
  float m_afEmitterSize[4] = {};
  float m_fObstacleHalfWidth = 0.0f;
  float m_fObstacleHalfDepth = 0.0f;

  // ---- run time ----
  float m_fTouchTimer = 0.0f;
  // A hero of the team was within the hum distance at the last update.
  bool m_bHumming = false;

 private:
  void SetFogBox(bool on);
  void SetHitVolume(bool on);
  void MarkObstacle(bool on);
  void Touch(const CKVector3& point);
  void UpdateEmitterSize();
  void UpdateHum();
};

class CKHkZqMoss : public CKHkMoss {
  K_CLASS(CKHkZqMoss, CKHkMoss, kFamilyHook, 139)
 public:
  static_assert(kTypeId == 8898);

  // The moss's record, then in mode 0 the threshold byte.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // True once the current player's progress byte is at least the threshold (0 without a game).
  bool CanBeOn() override;

  std::uint8_t m_u8Threshold = 0;
};
