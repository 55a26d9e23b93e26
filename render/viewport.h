#pragma once
// CKViewport: the frame buffer, gamma and loading screen. Stand-in: the gamma the
// window's focus handling saves and restores.

class CKViewport {
 public:
  float GetGamma() const { return m_fGamma; }
  // Clamps to 0..2 and sets the gamma ramp.
  void SetGamma(float gamma) {
    if (!(gamma >= 0.0f)) gamma = 0.0f;
    if (gamma > 2.0f) gamma = 2.0f;
    m_fGamma = gamma;
  }
  bool AppliesGamma() const { return m_bApplyGammaA || m_bApplyGammaB; }

  float m_fGamma = 1.0f;
  bool m_bApplyGammaA = false;
  bool m_bApplyGammaB = false;
};
