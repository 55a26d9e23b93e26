#pragma once
// Vibration requests: what level objects hand the input manager to make the pads rumble, and the
// manager's own records of them (five request nodes, a motor state per pad motor).

#include <cstdint>

#include "core/objects/updatable.h"

class CKStream;

// One rumble: which motor, how strong, timed (mode 1, duration in seconds) or until stopped.
// The pad is 255 (the players' pads) after loading, 254 for nothing to do, else a pad record.
class CKVibrationData : public CKComponent {
  K_CLASS(CKVibrationData, CKComponent, kFamilyLogic, 51)
 public:
  static constexpr std::uint8_t kPlayersPads = 255;
  static constexpr std::uint8_t kNoPad = 254;
  static constexpr std::uint8_t kTimed = 1;

  // Mode 0 reads motor, strength, duration and mode (7 bytes); other modes read nothing.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;

  const void* m_pOwner = nullptr;
  std::uint8_t m_u8Key = 0;
  std::uint8_t m_u8Pad = kPlayersPads;
  std::uint8_t m_u8Motor = 0;
  std::uint8_t m_u8Strength = 0;
  std::uint8_t m_u8Mode = kTimed;
  float m_fDuration = 0.0f;
};

struct CKVibrationRequest {
  CKVibrationRequest* m_pNext = nullptr;
  const void* m_pOwner = nullptr;
  std::uint8_t m_u8Key = 0;
  std::uint8_t m_u8Pad = 0;
  std::uint8_t m_u8Motor = 0;
  std::uint8_t m_u8Strength = 0;
  float m_fDuration = -1.0f;  // -1: until stopped
  float m_fEndTime = -1.0f;
};

struct CKMotorState {
  static constexpr std::uint32_t kRunning = 0, kStopped = 1;
  std::uint32_t m_u32State = kStopped;
  std::uint8_t m_u8Wanted = 0;
  std::uint8_t m_u8Applied = 0;
};
