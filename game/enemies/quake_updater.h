#pragma once
// CKQuakeCpntUpdater: plays one shake and turns its twelve values (offsets
// along, rotations about and scale parts and skews of the three base axes)
// into a matrix. Stand-in until the quake component and its sine curves are
// built: the shake description is one sway about the base's at axis whose
// amplitude falls linearly to 0 over the duration; a duration of 0 stands for
// "no description" (every value 0, Start and Stop ignored). Start, Stop,
// Evaluate, ApplyToMatrix, the playing byte and the duration keep the
// interface the shake pools and the cameras call. Main thread only.

#include <cstdint>

#include "core/objects/updatable.h"

struct CKMatrix;

inline constexpr std::uint32_t kQuakeValueCount = 12;

class CKQuakeCpntUpdater : public CKComponent {
  K_CLASS(CKQuakeCpntUpdater, CKComponent, kFamilyComponent, 38)
 public:
  // Stand-in record (mode 0): f32 duration, f32 sway amplitude (degrees),
  // f32 sway frequency (Hz). 0 (logged) when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Mode 0: stopped at time 0.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Mode 0: stopped (the reset of a level leaves every shake at rest).
  std::int32_t Reset(std::uint32_t mode) override;

  // Playing from time 0; nothing without a description.
  void Start();
  // Stopped at time 0; nothing without a description.
  void Stop();
  // Advances the shake by step and writes the twelve values times factor.
  // Zeros without a description, while stopped, and in the step whose
  // elapsed time reaches the duration (which stops the shake).
  void Evaluate(float* outValues, float step, float factor);
  // The shaken matrix: offsets along the base's axes, rotations about them,
  // scale factors 1 + value (at least 0.01) times the base's column lengths,
  // skews towards the base's at axis. Base null: the identity.
  static void ApplyToMatrix(const float* values, CKMatrix* out, const CKMatrix* base);

  bool HasDescription() const { return m_fDuration > 0.0f; }
  bool IsPlaying() const { return m_u8Playing != 0; }
  float GetDuration() const { return m_fDuration; }
  float GetElapsed() const { return m_fElapsed; }
  void SetDescription(float duration, float amplitude, float frequency) {
    m_fDuration = duration;
    m_fAmplitude = amplitude;
    m_fFrequency = frequency;
  }

  std::uint8_t m_u8Playing = 0;

 private:
  float m_fElapsed = 0.0f;
  float m_fDuration = 0.0f;
  float m_fAmplitude = 0.0f;
  float m_fFrequency = 0.0f;
};
