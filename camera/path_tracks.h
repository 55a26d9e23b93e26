#pragma once
// The tracks whose eye runs along a curve. Each appends its fields to the
// camera base record (load and save mode 0, after the base block):
//   CKCameraPathTrack (4): curve reference; f32 position, speed, look height;
//     u32 roll key count + count x {f32 time, f32 roll}; look offset (3 f32);
//     u8 mode (bits 0-1 look mode, bit 2 loop). Flies along the curve at its
//     speed: a scripted fly-by.
//   CKCameraPassivePathTrack (10): eye path and look path references; f32
//     look-ahead, look height, eye height, distance, minimum distance squared,
//     spring stiffness, spring damping, spring speed limit, eye height range,
//     aim-ahead gain, aim-ahead rate, roll; u16 flags (bits 0-2 mode, 3
//     distances in 3D, 5 aim ahead, 6 closed curve, 7 shift forward, 8-9
//     shift direction choice); f32 follow speed. Slides along its eye path to
//     follow the target; messages 0x600-0x607 glide four of its parameters.

#include <cstdint>
#include <vector>

#include "camera/camera_base.h"
#include "core/world/ramp.h"

class CKCurve;

class CKCameraPathTrack : public CKCameraBase {
  K_CLASS(CKCameraPathTrack, CKCameraBase, kFamilyCamera, 4)
 public:
  static constexpr std::uint8_t kLookModeMask = 0x3;
  static constexpr std::uint8_t kLoop = 0x4;
  struct RollKey {
    float m_fTime;
    float m_fRoll;
  };

  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override { (void)mode; return 1; }
  void Start(const CKVector3* previousEye) override;
  void Update(float dt) override;
  bool IsAtEnd() override;
  void Rewind() override { m_fPosition = 0.0f; }
  float GetRoll() override;

  CKCurve* m_pCurve = nullptr;  // not owned
  float m_fPosition = 0.0f;
  float m_fSpeed = 0.0f;
  float m_fLookHeight = 0.0f;
  std::vector<RollKey> m_RollKeys;
  CKVector3 m_vLookOffset{0.0f, 0.0f, 0.0f};
  std::uint8_t m_u8Mode = 0;
  float m_fElapsed = 0.0f;
};

class CKCameraPassivePathTrack : public CKCameraBase {
  K_CLASS(CKCameraPassivePathTrack, CKCameraBase, kFamilyCamera, 10)
 public:
  static constexpr std::uint16_t kModeMask = 0x7;
  static constexpr std::uint16_t kDistance3D = 1u << 3;
  static constexpr std::uint16_t kAimAhead = 1u << 5;
  static constexpr std::uint16_t kClosed = 1u << 6;
  static constexpr std::uint16_t kShiftForward = 1u << 7;
  static constexpr std::uint16_t kShiftChoiceShift = 8;
  // The four smoothed parameters.
  enum { kLookAhead = 0, kLookHeightValue = 1, kEyeHeightValue = 2, kDistanceValue = 3, kSmoothedCount = 4 };
  // Glide messages: 0x600 + 2 k sets parameter k's preset index, 0x601 + 2 k its goal.
  static constexpr std::uint16_t kMsgFirstGlide = 0x600;
  static constexpr std::uint16_t kMsgLastGlide = 0x607;

  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void Start(const CKVector3* previousEye) override;
  void Update(float dt) override;
  float GetRoll() override { return m_fRollField; }

  std::uint32_t GetMode() const { return m_u16Flags & kModeMask; }
  bool IsClosed() const { return (m_u16Flags & kClosed) != 0; }

  CKCurve* m_pEyePath = nullptr;   // not owned
  CKCurve* m_pLookPath = nullptr;  // not owned
  float m_afFields[kSmoothedCount] = {0.0f, 1.0f, 2.0f, 0.0f};  // look-ahead, look height, eye height, distance
  float m_fMinDistanceSquared = 0.0f;
  float m_fStiffness = 50.0f;
  float m_fDamping = 20.0f;
  float m_fSpeedLimit = 20.0f;
  float m_fEyeHeightRange = 0.0f;
  float m_fAimGain = 0.12f;
  float m_fAimRate = 0.3f;
  float m_fRollField = 0.0f;
  std::uint16_t m_u16Flags = 0;
  float m_fFollowSpeed = 0.0f;

  float m_fLookParameter = 0.0f;
  float m_fEyeParameter = 0.0f;
  float m_fWantedGap = 0.0f;
  float m_fGap = 0.0f;
  float m_fGapSpeed = 0.0f;
  float m_fDirectionSign = 1.0f;
  float m_fAimOffset = 0.0f;
  std::uint32_t m_au32Presets[kSmoothedCount] = {};
  CKSmoothApproach m_aSmoothed[kSmoothedCount] = {};

 private:
  // The look-at (with the look-ahead) and the eye's height from the target.
  void PlaceLookAt(const CKVector3& target);
  void PlaceEyeHeight(const CKVector3& target);
  void AimAhead(float dt);
  // The gap spring on this frame's gap; moves the eye parameter by the gap it closes, along `sign`.
  void RunGapSpring(float dt, float gap, float sign);
  // Wraps (closed) or limits (open) the eye parameter; true when an open end stopped it.
  bool KeepOnPath(float* parameter) const;
  float ShiftedTarget() const;
};
