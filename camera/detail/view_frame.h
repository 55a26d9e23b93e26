#pragma once
// A camera view as a matrix (rows right, up, at, position) and back.

#include "camera/camera_service.h"
#include "core/math/math.h"

namespace camera {

inline CKMatrix ViewMatrix(const CKCameraView& view) {
  CKMatrix m;
  MatrixSetIdentity(&m);
  m.right = view.m_vRight;
  m.up = view.m_vUp;
  m.at = view.m_vForward;
  m.pos = view.m_vEye;
  m.type = 0;
  return m;
}
inline CKVector3 Row(const GfxV3d& row) { return *CKVector3::From(&row); }

// The unit quaternion of the view's frame.
inline CKQuaternion ViewOrientation(const CKCameraView& view) {
  const CKMatrix m = ViewMatrix(view);
  CKQuaternion q;
  q.SetFromMatrix(&m);
  q.Normalize();
  return q;
}

// The forward axis of slerp(a, b, t).
inline CKVector3 SlerpForward(const CKQuaternion& a, const CKQuaternion& b, float t) {
  CKQuaternion q;
  q.Slerp(&a, &b, t);
  q.Normalize();
  CKMatrix m;
  q.ToMatrixUnit(&m);
  return Row(m.at);
}

}  // namespace camera
