#pragma once
// Level records of the camera service and its sectors, for the tests and the sample.

#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/support/kwn_writer.h"

namespace kwn {

struct CameraSectorSpec {
  std::uint8_t m_u8Flags = 0x03;  // initially active, active, box
  float m_afMax[3] = {1.0f, 1.0f, 1.0f};
  float m_afMin[3] = {-1.0f, -1.0f, -1.0f};
  std::vector<KwnObjectRef> m_Cameras;
  std::uint32_t m_u32EnterTransition = 0;
  std::uint32_t m_u32LeaveTransition = 0;
  KwnObjectRef m_LinkedObject = kKwnNullRef;
  std::uint8_t m_u8DistanceRule = 0;
  std::uint8_t m_u8AngleCode = 0;
  std::uint8_t m_u8SwitchFlags = 0;
  std::uint32_t m_u32LevelSector = 0;
  std::vector<KwnObjectRef> m_EndEvents;
  std::vector<KwnObjectRef> m_EnterEvents;
  float m_fLifetime = 0.0f;
};

inline Bytes CameraSectorRecord(const CameraSectorSpec& s) {
  KwnBytes out;
  out.U8(s.m_u8Flags);
  for (const float f : s.m_afMax) out.F32(f);
  for (const float f : s.m_afMin) out.F32(f);
  out.RefList(s.m_Cameras).U32(0).U32(s.m_u32EnterTransition).U32(s.m_u32LeaveTransition).Ref(s.m_LinkedObject);
  out.U8(0).U8(s.m_u8DistanceRule).U8(s.m_u8AngleCode).U8(s.m_u8SwitchFlags).U32(s.m_u32LevelSector);
  out.RefList(s.m_EndEvents).RefList(s.m_EnterEvents).F32(s.m_fLifetime);
  return out.Take();
}

struct CameraServiceSpec {
  KwnObjectRef m_FirstCamera = kKwnNullRef;
  std::vector<std::vector<KwnObjectRef>> m_Modes;
  KwnObjectRef m_StartTarget = kKwnNullRef;
  // Spring presets {right, up, forward} of the smoothed cameras: 13 stiffness and 13 damping rows
  // (zero: the axis stays where the previous frame left it).
  float m_aafSpringStiffness[13][3] = {};
  float m_aafSpringDamping[13][3] = {};
  KwnObjectRef m_ViewVolume = kKwnNullRef;
  KwnObjectRef m_EyeVolume = kKwnNullRef;
  std::uint32_t m_u32KeepInView = 0;
  float m_fCutAngle = 1.0f;  // radians
  float m_fRestrictedNear = 0.5f;
  float m_fRestrictedFar = 50.0f;
  // Transition speeds {acceleration, reference speed, deceleration} by type (zero: the eye arrives at once).
  float m_aafTransitionSpeeds[12][3] = {};
  struct ShakeRow {
    KwnObjectRef m_Key = kKwnNullRef;
    std::vector<KwnObjectRef> m_Updaters;
  };
  std::vector<ShakeRow> m_ShakeRows;
  // The collision damping pair every camera reads (the ground-plane spring's stiffness and damping).
  float m_fDampingStiffness = 0.0f;
  float m_fDampingDamping = 0.0f;
};

// Sets spring preset `index` to stiffness k on every axis, critically damped (c = 2 sqrt(k)): the
// smoothed view closes on the camera's own in about 4 / sqrt(k) seconds without overshooting.
inline void SetCriticalSpring(CameraServiceSpec* s, int index, float k) {
  const float c = 2.0f * std::sqrt(k);
  for (int axis = 0; axis < 3; ++axis) {
    s->m_aafSpringStiffness[index][axis] = k;
    s->m_aafSpringDamping[index][axis] = c;
  }
}

// Look, path, zoom and collision tables zero.
inline Bytes CameraServiceRecord(const CameraServiceSpec& s) {
  KwnBytes out;
  out.Ref(s.m_FirstCamera).U32(static_cast<std::uint32_t>(s.m_Modes.size()));
  for (const std::vector<KwnObjectRef>& mode : s.m_Modes) out.RefList(mode);
  out.Ref(s.m_StartTarget);
  for (const auto& row : s.m_aafSpringDamping)
    for (const float f : row) out.F32(f);
  for (const auto& row : s.m_aafSpringStiffness)
    for (const float f : row) out.F32(f);
  for (int i = 0; i < 50; ++i) out.F32(0.0f);
  out.Ref(s.m_ViewVolume).Ref(s.m_EyeVolume).U32(s.m_u32KeepInView).U32(0);
  for (const auto& speeds : s.m_aafTransitionSpeeds)
    for (const float f : speeds) out.F32(f);
  for (int i = 0; i < (10 + 12) * 3 + 10 * 4; ++i) out.F32(0.0f);
  out.F32(s.m_fDampingDamping).F32(s.m_fDampingStiffness).F32(0.0f);  // damping pair (second, first), pitch-limit turn rate
  out.U32(static_cast<std::uint32_t>(s.m_ShakeRows.size()));
  for (const CameraServiceSpec::ShakeRow& row : s.m_ShakeRows) out.Ref(row.m_Key).RefList(row.m_Updaters);
  out.F32(s.m_fCutAngle).F32(s.m_fRestrictedNear).F32(s.m_fRestrictedFar);
  return out.Take();
}

}  // namespace kwn
