#pragma once
// Level records of the push stacks (game/mechanisms/push_stack.h), for the tests and the
// sample game.

#include <vector>

#include "tests/support/kwn_writer.h"

namespace kwn {

// The push-stack group after its group record: N, the tables (N entries each; shorter
// vectors are padded with null references), the block size, the grab distances (given by
// entry, written last entry first) and the marker's values.
struct PushGroupSpec {
  std::uint32_t m_u32Entries = 0;
  KwnObjectRef m_RigAnimations = kKwnNullRef;
  std::vector<KwnObjectRef> m_Rigs, m_HeroAnimations, m_Attachments, m_PlacementSpots;
  std::vector<KwnObjectRef> m_SupportSpots[3];
  KwnObjectRef m_EffortSounds = kKwnNullRef, m_BlockedParticles = kKwnNullRef, m_Unused = kKwnNullRef;
  KwnObjectRef m_Marker = kKwnNullRef, m_GrabIcon = kKwnNullRef, m_LiftIcon = kKwnNullRef;
  std::uint8_t m_u8BlockSize = 1;
  std::vector<float> m_GrabDistances;
  float m_fHalfPeriod = 0.5f;
  float m_afScale[3] = {0.1f, 0.1f, 0.1f};
  float m_fHeight = 0.2f, m_fOffset = 1.0f;
};

inline Bytes PushGroupRecord(const Bytes& group, const PushGroupSpec& spec) {
  KwnBytes out;
  out.Append(group).U32(spec.m_u32Entries).Ref(spec.m_RigAnimations);
  auto table = [&](const std::vector<KwnObjectRef>& refs) {
    for (std::uint32_t i = 0; i < spec.m_u32Entries; ++i) out.Ref(i < refs.size() ? refs[i] : kKwnNullRef);
  };
  table(spec.m_Rigs);
  table(spec.m_HeroAnimations);
  out.Ref(spec.m_EffortSounds);
  table(spec.m_Attachments);
  table(spec.m_PlacementSpots);
  for (const auto& spots : spec.m_SupportSpots) table(spots);
  out.Ref(spec.m_BlockedParticles).Ref(spec.m_Unused).Ref(spec.m_Marker).Ref(spec.m_GrabIcon).Ref(spec.m_LiftIcon);
  out.U8(spec.m_u8BlockSize);
  for (std::uint32_t i = spec.m_u32Entries; i-- > 0;)
    out.F32(i < spec.m_GrabDistances.size() ? spec.m_GrabDistances[i] : 0.0f);
  out.F32(spec.m_fHalfPeriod).F32(spec.m_afScale[0]).F32(spec.m_afScale[1]).F32(spec.m_afScale[2]);
  out.F32(spec.m_fHeight).F32(spec.m_fOffset);
  return out.Take();
}

// One push stack after its hook record (every event list empty).
struct PushStackSpec {
  std::uint8_t m_u8MinControl = 64;
  KwnObjectRef m_Hint = kKwnNullRef;
  // Fields 3 to 15, the press count (field 16, as a float here), fields 17 to 20.
  float m_afTuning[18] = {25.0f, 4.0f, 4.0f, 8.0f, 0.1f, 10.0f, 0.5f, 1.0f, 4.0f,
                          1.0f,  0.5f, 0.6f, 0.9f, 3.0f, 2.0f, 0.0f, 1.0f, 2.0f};
  KwnObjectRef m_Group = kKwnNullRef, m_Sounds = kKwnNullRef, m_AnimationSet = kKwnNullRef;
  KwnObjectRef m_Collision = kKwnNullRef, m_MoveDust = kKwnNullRef, m_LandDust = kKwnNullRef;
  KwnObjectRef m_ReturnParticles = kKwnNullRef, m_Below = kKwnNullRef, m_TopSpot = kKwnNullRef;
  KwnObjectRef m_Blender = kKwnNullRef;
  float m_afStart[3] = {0.5f, 0.0f, 0.5f};
  float m_afAlternate[3] = {2.5f, 0.0f, 0.5f};
  float m_afFacing[3] = {0.0f, 0.0f, 1.0f};
  KwnObjectRef m_ShadowNode = kKwnNullRef, m_HintLauncher = kKwnNullRef;
};

inline Bytes PushStackRecord(const Bytes& hook, const PushStackSpec& spec) {
  KwnBytes out;
  out.Append(hook).U8(spec.m_u8MinControl).Ref(spec.m_Hint);
  for (int i = 0; i < 13; ++i) out.F32(spec.m_afTuning[i]);
  out.U8(static_cast<std::uint8_t>(spec.m_afTuning[13]));
  for (int i = 14; i < 18; ++i) out.F32(spec.m_afTuning[i]);
  out.Ref(spec.m_Group).Ref(spec.m_Sounds).Ref(spec.m_AnimationSet).Ref(spec.m_Collision);
  out.Ref(spec.m_MoveDust).Ref(spec.m_LandDust).Ref(spec.m_ReturnParticles).Ref(spec.m_Below);
  out.NullRef().Ref(spec.m_TopSpot).NullRef().Ref(spec.m_Blender);
  for (int i = 0; i < 11; ++i) out.U32(0);
  for (float v : spec.m_afStart) out.F32(v);
  for (float v : spec.m_afAlternate) out.F32(v);
  for (float v : spec.m_afFacing) out.F32(v);
  out.Ref(spec.m_ShadowNode).Ref(spec.m_HintLauncher);
  return out.Take();
}

// The rolling block's fields after the push stack's record.
struct RollingStackSpec {
  float m_fFleeDistance = 1.5f, m_fSpeedMax = 5.0f, m_fAcceleration = 50.0f, m_fRestDuration = 0.5f;
  KwnObjectRef m_RestDust = kKwnNullRef;
};

inline Bytes RollingStackTail(const RollingStackSpec& spec) {
  KwnBytes out;
  out.F32(spec.m_fFleeDistance).F32(spec.m_fSpeedMax).F32(spec.m_fAcceleration).F32(spec.m_fRestDuration);
  out.Ref(spec.m_RestDust);
  return out.Take();
}

// The ball-eating block's fields after the push stack's record (every event list empty).
struct EaterStackSpec {
  // Catch radius, yaw limit, pitch min and max, open grab distance, shape delay, impulse z, x, y,
  // open scale, normal scale.
  float m_afTuning[11] = {2.0f, 60.0f, -30.0f, 30.0f, 0.25f, 0.5f, 1.0f, 2.0f, 3.0f, 1.0f, 1.0f};
  std::uint8_t m_u8ShapeFlags = 0;
  KwnObjectRef m_OpenNode = kKwnNullRef, m_NormalNode = kKwnNullRef, m_HeadBlender = kKwnNullRef;
  KwnObjectRef m_OpenAnimations = kKwnNullRef, m_SwallowBurst = kKwnNullRef, m_RiderBurst = kKwnNullRef;
  KwnObjectRef m_MouthSpot = kKwnNullRef, m_OpenCollisionNode = kKwnNullRef, m_OpenTopSpot = kKwnNullRef;
  KwnObjectRef m_SecondSpot = kKwnNullRef, m_RiderSpot = kKwnNullRef, m_OpenSounds = kKwnNullRef;
};

inline Bytes EaterStackTail(const EaterStackSpec& spec) {
  KwnBytes out;
  for (float v : spec.m_afTuning) out.F32(v);
  out.U8(spec.m_u8ShapeFlags).Ref(spec.m_OpenNode).Ref(spec.m_NormalNode).Ref(spec.m_HeadBlender);
  out.Ref(spec.m_OpenAnimations).Ref(spec.m_SwallowBurst).Ref(spec.m_RiderBurst).Ref(spec.m_MouthSpot);
  out.Ref(spec.m_OpenCollisionNode).Ref(spec.m_OpenTopSpot).Ref(spec.m_SecondSpot).Ref(spec.m_RiderSpot);
  out.Ref(spec.m_OpenSounds);
  for (int i = 0; i < 3; ++i) out.U32(0);
  return out.Take();
}

}  // namespace kwn
