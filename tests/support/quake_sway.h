#pragma once
// The sway of tests/support/quake_records.h built in memory: one sine channel
// rolling about the base's at axis by `degrees`, its amplitude falling
// linearly to 0 over the duration. The caller owns the three objects.

#include "game/enemies/quake_cpnt.h"
#include "tests/support/quake_records.h"

namespace playcore_test {

inline void MakeSway(CKQuakeCpntUpdater* updater, CKQuakeCpnt* quake, CKSinCurve2DCpnt* curve, float duration,
                     float degrees, float frequency) {
  curve->Set(duration, frequency, 1.0f);
  curve->FrequencyEnvelope().AddKey(0.0f, 1.0f);
  curve->AmplitudeEnvelope().AddKey(0.0f, 1.0f);
  curve->AmplitudeEnvelope().AddKey(1.0f, 0.0f);
  CKQuakeChannel channel;
  channel.m_pCurve = curve;
  channel.m_u32Mask = kwn::kSwayMask;
  channel.m_fRotationAmplitude = degrees;
  quake->SetChannels(duration, &channel, 1);
  updater->SetParameters(quake);
}

}  // namespace playcore_test
