#pragma once
// The camera bloc puts a level camera in charge of the camera service for
// the bloc's run and aims the service at the actor; the animation bloc plays
// one animation of the actor's table for a time, once, in a loop or up to a
// time in the animation, optionally keeping the actor on the ground.
//
// Camera bloc record after the bloc record: camera reference; f32 blend
// duration; u8 transition type; target reference; f32 duration.
// Animation bloc record after the bloc record: f32 duration; u32 animation
// index (-1 none); f32 (unused); u8 mode; f32 start time; f32 end time.

#include <cstdint>

#include "camera/cinematic/cinematic_bloc.h"
#include "physics/collision/collision_object.h"

class CKCameraBase;

class CKManageCameraCinematicBloc : public CKCinematicBloc {
  K_CLASS(CKManageCameraCinematicBloc, CKCinematicBloc, kFamilyCinematic, 23)
 public:
  static constexpr std::uint32_t kEndsOnDuration = 1u << 7;
  static constexpr std::uint32_t kEndsAtCameraEnd = 1u << 8;
  static constexpr float kNotStarted = -1.0f;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;

  void Activate() override;
  void Update(CKClock* frame) override;
  void OnSceneStop() override;

  CKCameraBase* m_pCamera = nullptr;
  float m_fBlendDuration = 0.0f;
  std::uint8_t m_u8TransitionType = 0;
  CKObject* m_pTarget = nullptr;
  float m_fDuration = 0.0f;
  float m_fCountdown = kNotStarted;

 private:
  // The first update: the camera rewound and requested, the service aimed.
  void TakeCamera();
};

class CKPlayAnimCinematicBloc : public CKCinematicBloc {
  K_CLASS(CKPlayAnimCinematicBloc, CKCinematicBloc, kFamilyCinematic, 3)
 public:
  // Mode bits; none of the first three: timed, for the duration.
  static constexpr std::uint8_t kModeLoop = 1u << 0;
  static constexpr std::uint8_t kModeOnce = 1u << 1;
  static constexpr std::uint8_t kModeUpToTime = 1u << 2;
  static constexpr std::uint8_t kModeKeepOnGround = 1u << 3;
  static constexpr float kNotStarted = -1.0f;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;

  bool NeedsFrozenActor() const override { return true; }
  bool IsExclusive() const override { return true; }
  std::uint32_t GetAnimationCount() const override { return 1; }
  std::int32_t GetAnimationIndex(std::uint32_t which) const override {
    (void)which;
    return m_i32Animation;
  }

  void Activate() override;
  void Finish() override;
  void Update(CKClock* frame) override;
  void OnSceneStop() override;

  float m_fDuration = 0.0f;
  std::int32_t m_i32Animation = -1;
  float m_fUnused = 0.0f;
  std::uint8_t m_u8Mode = 0;
  float m_fStartTime = 0.0f;
  float m_fEndTime = 0.0f;
  float m_fStartedAt = kNotStarted;  // frame time of the first update
  CKGroundContact m_Ground;
  CKVector3 m_vLastPosition{0.0f, 0.0f, 0.0f};

 private:
  // True when the time rule finishes the bloc.
  bool TimeIsUp(CKClock* frame);
  void KeepOnGround();
};
