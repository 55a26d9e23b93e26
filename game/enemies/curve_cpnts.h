#pragma once
// Data components that give level objects curves and movement parameters:
// CKSinCurve2DCpnt (a sine whose frequency and amplitude follow envelopes
// over a finite duration; the channels of a shake), CKCurve2DCpnt (a function
// of one variable given by keys, linear or spline) and CKImpulsionCpnt (six
// values and a byte). Nothing updates them: their owners evaluate them.
// Main thread only.

#include <cstdint>

#include "core/objects/updatable.h"
#include "core/world/key_curve.h"

// The running state of one use of a sine curve, kept by its user.
struct CKSinCurveState {
  std::uint8_t m_u8Running = 0;
  float m_fTime = 0.0f;   // seconds since Start
  float m_fPhase = 0.0f;  // radians
  float m_fValue = 0.0f;  // the last value answered
};
static_assert(sizeof(CKSinCurveState) == 16);

class CKSinCurve2DCpnt : public CKComponent {
  K_CLASS(CKSinCurve2DCpnt, CKComponent, kFamilyComponent, 34)
 public:
  // Record, read whatever the mode: f32 duration, f32 frequency (cycles per
  // second), f32 amplitude, then the frequency and amplitude envelopes over
  // the normalised time 0 to 1 in the key curve's block form. 0 (logged) when
  // cut short or a key count exceeds the stream.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  // Running from time 0, phase and value 0.
  static void Start(CKSinCurveState* state);
  // Stopped at time 0, phase and value 0.
  static void Stop(CKSinCurveState* state);
  // Advances the state by dt and answers its value: the stored value while
  // stopped; 0 (and the state stopped) in the step whose time reaches the
  // duration, or for a duration that is not positive.
  float Evaluate(float dt, CKSinCurveState* state) const;

  void Set(float duration, float frequency, float amplitude) {
    m_fDuration = duration;
    m_fFrequency = frequency;
    m_fAmplitude = amplitude;
  }
  float GetDuration() const { return m_fDuration; }
  float GetFrequency() const { return m_fFrequency; }
  float GetAmplitude() const { return m_fAmplitude; }
  CKKeyCurve& FrequencyEnvelope() { return m_FrequencyEnvelope; }
  CKKeyCurve& AmplitudeEnvelope() { return m_AmplitudeEnvelope; }

 private:
  float m_fDuration = 0.0f;
  float m_fFrequency = 0.0f;
  float m_fAmplitude = 0.0f;
  CKKeyCurve m_FrequencyEnvelope;
  CKKeyCurve m_AmplitudeEnvelope;
};

class CKCurve2DCpnt : public CKComponent {
  K_CLASS(CKCurve2DCpnt, CKComponent, kFamilyComponent, 363)
 public:
  enum : std::uint32_t { kLinear = 0, kSpline = 2 };
  struct Key {
    float x;
    float y;
  };
  static_assert(sizeof(Key) == 8);

  ~CKCurve2DCpnt() override;
  // The keys freed.
  void ReleaseData() override;
  // Mode 0: u32 interpolation, u32 key count, then the keys (x, y) as one
  // block. 0 (logged, keys unchanged) for a count the stream cannot hold or a
  // record cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  // Linear: along the segment whose end is the first key at or beyond x (an x
  // before the first key extrapolates along the first segment), the last
  // key's y beyond the last key, 0 without keys. Spline: Catmull-Rom over the
  // segment holding x, with mirrored keys past both ends; 0 outside the keys.
  // Two keys of equal x answer the later key's y. Other interpolations: 0.
  float Evaluate(float x) const;

  // Keys in increasing x. False when out of memory (the keys unchanged).
  bool SetKeys(std::uint32_t interpolation, const Key* keys, std::uint32_t count);
  std::uint32_t GetInterpolation() const { return m_u32Interpolation; }
  std::uint32_t GetCount() const { return m_u32Count; }
  const Key* GetKeys() const { return m_pKeys; }

 private:
  float EvaluateLinear(float x) const;
  float EvaluateSpline(float x) const;
  void FreeKeys();

  std::uint32_t m_u32Interpolation = kLinear;
  Key* m_pKeys = nullptr;  // engine memory, owned
  std::uint32_t m_u32Capacity = 0;
  std::uint32_t m_u32Count = 0;
};

// Six values and a byte that level objects refer to; nothing in the engine
// reads them beyond the record.
class CKImpulsionCpnt : public CKComponent {
  K_CLASS(CKImpulsionCpnt, CKComponent, kFamilyComponent, 32)
 public:
  // Record, read whatever the mode: six f32, then a byte. 0 (logged, fields
  // unchanged) when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  float m_afValues[6] = {};
  std::uint8_t m_u8Flag = 0;
};
