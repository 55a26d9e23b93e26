#pragma once
// Steppers that move a value towards a goal over frames. Each Step takes the
// frame length in seconds and answers the new value; all arithmetic is in
// 32-bit floats. Angle variants work in radians in [0, 2 pi).

struct CKRamp {
  float m_fTarget;
  float m_fRate;  // units per second, positive
  float m_fValue;

  float Step(float dt);       // constant rate, stops on the target
  float StepAngle(float dt);  // the shorter way round the circle
};

struct CKAccelRamp {
  float m_fTarget;
  float m_fTargetSpeed;
  float m_fSpeed;
  float m_fAcceleration;
  float m_fValue;

  float Step(float dt);  // the speed eases towards the target speed, and back to 0 at the target
};

// Accelerates, cruises and brakes so as to stop on the target; the target
// velocity is the signed speed of a moving goal, added to the allowed speed.
struct CKSmoothApproach {
  float m_fAcceleration;
  float m_fDeceleration;
  float m_fMaxSpeed;
  float m_fValue;
  float m_fSpeed;
  float m_fTarget;
  float m_fTargetVelocity;

  float Step(float dt);
  float StepAngle(float dt);

 private:
  void UpdateSpeed(float dt, float dist, bool movingUp);
};
