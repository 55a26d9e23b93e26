#pragma once
// The sample switch (level 1, sample only): when hero 0 steps onto its square
// (x -56..-54, z 21..23) it takes hold of the hero (AttachToObject, the hold
// and the movement stop), keeps it two seconds and lets it go; it takes hold
// again only after the hero has left the square. A hit that lets the hero go
// (0x940) ends the hold early. Logged at info: "sample: switch holds hero 0",
// "sample: switch lets hero 0 go". It also refills the player's health when a
// deadly fall or ground emptied it ("sample: health refilled"); a hero knocked out
// by its last health gets up two seconds later at its start record ("sample: hero
// 0 gets up").

#include "core/objects/object.h"

class CKClock;
class CKHkHero;

class CKSampleHeroSwitch : public CKObject {
  K_CLASS(CKSampleHeroSwitch, CKObject, kFamilyLogic, 2004)
 public:
  // Once per frame (a second call in the same frame does nothing).
  void Update(CKClock* frame);
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  bool IsHolding() const { return m_pHero != nullptr; }

 private:
  CKHkHero* m_pHero = nullptr;  // held
  float m_fSince = 0.0f;
  float m_fLastFrame = -1.0f;
  bool m_bArmed = true;
  static constexpr float kNever = -1000.0f;
  float m_fKnockedOutAt = kNever;  // hero 0 lies knocked out since
};

// The level's one switch (sample hook updates).
CKSampleHeroSwitch& SampleHeroSwitch();
