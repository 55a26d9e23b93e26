#pragma once
// The level potion group's record (mode 0) after its group record, for the tests and the
// sample game: timings, the effect nodes and the contained flash, arc and distortion data
// (written with empty settings), the sound bank, the animation list and the weather preset.

#include <cstdint>

#include "tests/support/fx_writer.h"
#include "tests/support/kwn_writer.h"

namespace kwn {

struct PotionSpec {
  float m_fGuardTime = 0.0f;
  float m_fWarningTime = 3.0f;
  float m_fDuration = 20.0f;
  KwnObjectRef m_NodeA = kKwnNullRef, m_AuraNode = kKwnNullRef, m_CameraShake = kKwnNullRef;
  float m_fNodeAHeight = 1.0f, m_fArcDuration = 0.5f, m_fNodeAInterval = 1.0f;
  float m_fShockMaximum = 4.0f, m_fShockGrowth = 8.0f;
  float m_fAuraDecayStart = 0.3f, m_fAuraDecayRate = 10.0f;
  float m_fAuraTargetA = 1.0f, m_fAuraTargetB = 1.0f, m_fAuraStartA = 0.0f, m_fAuraStartB = 0.0f;
  KwnObjectRef m_FlashNode = kKwnNullRef;
  float m_afFlashTimes[2] = {0.3f, 0.3f};
  KwnObjectRef m_aHeroParticles[2] = {kKwnNullRef, kKwnNullRef};
  float m_afHeroHeights[2] = {0.5f, 1.0f};
  KwnObjectRef m_Vibration = kKwnNullRef, m_ShockSphere = kKwnNullRef;
  float m_fShockDelay = 0.1f;
  KwnObjectRef m_Sounds = kKwnNullRef;
  float m_fSound1Interval = 2.0f;
  KwnObjectRef m_Animations = kKwnNullRef;
  std::uint8_t m_u8WeatherPreset = 1;
};

// A flash data record of zero times and sizes, no texture.
inline KwnBytes& PotionFlashData(KwnBytes& out) {
  FxDataHead(out, 0);
  for (int i = 0; i < 15; ++i) out.F32(0.0f);  // five times, five pairs
  out.ShortString("").U32(0xFFFFFFFFu).U8(0);
  for (int i = 0; i < 4; ++i) out.F32(0.0f);
  out.U8(0).U8(0).U8(0).F32(0.0f).F32(0.0f);
  return out;
}

// An electric arc data record without a curve.
inline KwnBytes& PotionArcData(KwnBytes& out) {
  FxDataHead(out, 0);
  for (int i = 0; i < 8; ++i) out.F32(i == 0 ? 0.5f : 0.0f);
  return out.U8(1).F32(0.0f).F32(0.0f).U8(0);
}

// Appends the potion's fields (after the group record).
inline KwnBytes& PotionRecord(KwnBytes& out, const PotionSpec& s) {
  out.F32(s.m_fGuardTime).F32(s.m_fWarningTime).U32(0).F32(s.m_fDuration);
  out.Ref(s.m_NodeA).Ref(s.m_AuraNode).Ref(s.m_CameraShake);
  PotionFlashData(out);
  PotionFlashData(out);
  PotionArcData(out);
  out.F32(s.m_fNodeAHeight).F32(s.m_fArcDuration).F32(s.m_fNodeAInterval).F32(s.m_fShockMaximum)
      .F32(s.m_fShockGrowth).F32(s.m_fAuraDecayStart).F32(s.m_fAuraDecayRate).F32(s.m_fAuraTargetA)
      .F32(s.m_fAuraTargetB).F32(s.m_fAuraStartA).F32(s.m_fAuraStartB);
  out.Ref(s.m_FlashNode).F32(s.m_afFlashTimes[0]).F32(s.m_afFlashTimes[1]);
  out.Ref(s.m_aHeroParticles[0]).Ref(s.m_aHeroParticles[1]).F32(s.m_afHeroHeights[0]).F32(s.m_afHeroHeights[1]);
  out.Ref(s.m_Vibration).Ref(s.m_ShockSphere).F32(s.m_fShockDelay).Ref(s.m_Sounds).F32(s.m_fSound1Interval);
  out.U32(0).U32(0).U32(0).Ref(s.m_Animations);
  FxDataHead(out, 0).NullRef();  // distortion data: no screen parameters
  return out.U8(s.m_u8WeatherPreset);
}

}  // namespace kwn
