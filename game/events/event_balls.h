#pragma once
// The frog event's two balls, hero balls (game/mechanisms/hero_ball.h) with a
// little more:
// - CKHkFrogBall (family 2, class 129, type 8258): the ordinary ball. It keeps
//   where it was at the start of each frame and takes part in
//   volume-against-volume collision while it is shown.
// - CKHkCrapombeBall (family 2, class 130, type 8322): the bomb. A respawn
//   gives it the largest finite life, so it never runs down until its fuse is
//   lit, the first frame it lies on the ground (hero-ball bit 13); from then on it has at most its fuse time
//   left, blinks (a one-shot burst of its trail and its tick sound 0) faster
//   and faster below the blink threshold, and at 0 marks itself exploded,
//   plays sound 2 of the hero ball's list and keeps the point where it was
//   hidden as its explosion point. The frog event reads the mark, plays the
//   explosion and puts the bomb back in play.
// Main thread only.

#include <cstdint>

#include "game/mechanisms/hero_ball.h"

class CKHkFrogBall : public CKHkHeroBall {
  K_CLASS(CKHkFrogBall, CKHkHeroBall, kFamilyHook, 129)
 public:
  static_assert(kTypeId == 8258);

  std::int32_t Reset(std::uint32_t mode) override;
  // Writes nothing of its own.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void Update(CKClock* frame) override;
  // The hero-ball respawn, the previous position there, its volume colliding.
  void Respawn(const CKVector3* position) override;
  // The hero-ball hide or show, then its volume out of the colliding ones (whatever `hidden`).
  void SetHidden(bool hidden) override;

  CKVector3 m_vPreviousPosition{0.0f, 0.0f, 0.0f};
};

class CKHkCrapombeBall : public CKHkHeroBall {
  K_CLASS(CKHkCrapombeBall, CKHkHeroBall, kFamilyHook, 130)
 public:
  static_assert(kTypeId == 8322);
  static constexpr float kNoFuse = 3.4028235e38f;
  static constexpr std::uint32_t kSoundTick = 0;
  // The block after the hero ball's record: fuse, threshold, spare factor, exploded byte,
  // explosion point, sound-list reference.
  static constexpr std::uint32_t kBlockBytes = 29;

  std::int32_t Reset(std::uint32_t mode) override;
  // The block, in every mode.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // The hero ball's record, then the block in every mode (its sound list in mode 0 only); 0,
  // logged, when the block is cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The previous position, the hero-ball update, then the fuse step while the ball was in play.
  void Update(CKClock* frame) override;
  // The hero-ball activation, then the activation reset.
  void Activate() override;
  // The life given at respawn and the life left.
  void SetLifeTime(float seconds) override;
  // A fresh, unlit bomb: the largest life, not exploded, no explosion point.
  void Respawn(const CKVector3* position) override;
  // The explosion point where it is, the hero-ball hide or show, the trail's emission off, its
  // volume out of the colliding ones.
  void SetHidden(bool hidden) override;

  // The blink rate and its rise per blink; a frequency of 0 gives an infinite period (no blink).
  void SetBlink(float frequency, float step);
  // One fuse step (after the hero-ball update), `dt` seconds long.
  void StepFuse(float dt);
  // The mesh parts opaque white; the spare factor, the mark, the explosion point and the blink time reset.
  void ResetOnActivation();

  float m_fFuseTime = kNoFuse;
  float m_fBlinkThreshold = 0.0f;
  float m_fSpareFactor = 1.0f;
  std::uint8_t m_u8Exploded = 0;
  CKVector3 m_vExplosionPoint{0.0f, 0.0f, 0.0f};
  CKSoundDictionaryID* m_pTickSounds = nullptr;
  CKVector3 m_vPreviousPosition{0.0f, 0.0f, 0.0f};
  float m_fBlinkFrequency = 0.0f;
  float m_fBlinkStep = 0.0f;
  float m_fSinceBlink = 0.0f;
  float m_fBlinkPeriod = kNoFuse;
  std::uint32_t m_u32Blinks = 0;  // blinks since the last respawn
};

// Registers the two balls with the class registry.
void RegisterEventBallClasses();
