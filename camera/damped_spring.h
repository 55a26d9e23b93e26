#pragma once
// A one-dimensional spring {target, value, velocity} the camera service steps
// each frame (the ground-plane constraint, the constrained view).

struct CKSpringState {
  float m_fTarget = 0.0f;
  float m_fValue = 0.0f;
  float m_fVelocity = 0.0f;
};

// One step: acceleration (target - value) x stiffness - damping x velocity
// (only the damping term when the value sits on the target; nothing at all
// when the velocity is 0 too); the velocity is clamped to +-speedLimit when
// one is given. At or beyond a bound the value stays on it and the velocity
// becomes -velocity x bounce. Within both tolerances the value snaps to the
// target at rest. Answers the value.
float DampedSpringStep(CKSpringState* spring, float dt, float stiffness, float damping, float maximum, float minimum,
                       float speedTolerance, float valueTolerance, float bounce, const float* speedLimit = nullptr);
