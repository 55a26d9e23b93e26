#pragma once
// CKHkParticlesSequencer (family 2, class 251): plays a particle sequence (a
// CKParticlesSequencerCpnt) as a level object, a member of the level manager group. Messages
// start a step (0x900, the step number 1-based: 0 only clears the current step), place the
// sequence (0x901, a placement record), stop it (0x902) or hang the current step's nodes under
// a scene node (0x903); command 100 sets the current step (value - 1). A restart or an
// activation plays the current step again when it is one of the sequence's steps, else stops
// the sequence; a deactivation stops it and forgets the step.
// Conditions: 20 the sequence plays no step; 21 (a) a is its current step + 1; 22 (a) it plays
// no step and a is its last played step + 1.
// The end events fire once when a step started by 0x900 has ended by its own timing (never
// after a restart or an activation): `sequencer <i>: ended` at info.
// Without a sequence every operation leaves the hook as it is.
// Main thread only.

#include <cstdint>

#include "core/objects/updatable.h"
#include "game/mechanisms/log_number.h"
#include "input_logic/event_list.h"

class CKBindRequest;
class CKClock;
class CKParticlesSequencerCpnt;

class CKHkParticlesSequencer : public CKHook {
  K_CLASS(CKHkParticlesSequencer, CKHook, kFamilyHook, 251)
 public:
  static_assert(kTypeId == 16066);
  static constexpr std::uint16_t kMsgPlayStep = 0x900, kMsgPlace = 0x901, kMsgStop = 0x902, kMsgAttach = 0x903;
  static constexpr std::uint32_t kCommandSetStep = 100;
  static constexpr std::uint32_t kConditionIdle = 20, kConditionStep = 21, kConditionLastStep = 22;
  static constexpr std::uint8_t kWatching = 1u << 0;  // a step started by message; its end is reported

  // The payload of 0x901.
  struct Placement {
    std::uint32_t m_u32Word;
    float m_afPosition[3];
    float m_afQuaternion[4];  // x, y, z, w
  };

  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  // Mode 0, after the hook's record: the sequence, the end events, the initial step. 0
  // (logged) when cut short; a reference of another class is null (logged by the reader).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The life object's after-load, then the sequence's holder := this hook.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Current step := initial step.
  void OnPlayStart(std::uint32_t flag) override;
  std::int32_t ExecuteCommand(void* command) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void OnRestart() override;
  bool OnStop() override;
  void Update(CKClock* frame) override;
  void OnOwnerDeactivated(std::uint32_t sector) override;
  void Activate() override { ResumeSequence(); }
  void Deactivate() override;
  // Plays the current step when it is one of the sequence's, else stops the sequence. (Not
  // the updatable's Resume, which ends a pause and does nothing here.)
  void ResumeSequence();

  // Condition getters.
  bool IsIdle();
  bool IsAtStep(std::uint32_t argument);
  bool HasEndedStep(std::uint32_t argument);

  bool IsWatching() const { return (m_u8Flags & kWatching) != 0; }

  CKParticlesSequencerCpnt* m_pSequence = nullptr;
  std::int32_t m_i32InitialStep = -1;
  std::int32_t m_i32CurrentStep = -1;
  std::uint8_t m_u8Flags = 0;
  CKEventList m_EndEvents;
  meca::LogNumber m_LogNumber;
};
