/*
 * Plays one step at a time of a particle sequence on behalf of a level object. m_i32CurrentStep is
 * the 0-based step the hook would start, -1 for none, while messages, commands and conditions
 * count steps from 1. The play message starts a step and sets kWatching; Update then advances the
 * sequence and fires the end events once it has no step left. The stop message, OnStop and
 * Deactivate clear kWatching, so a step they cut short reports no end.
 */
#include "game/mechanisms/particles_sequencer.h"

#include "core/io/stream.h"
#include "core/math/math.h"
#include "fx/particles_sequencer.h"
#include "input_logic/bind_request.h"
#include "platform/os/log.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr const char* kSequencerHookLog = "meca";
meca::LogNumberCount g_SequencerHookLogCount;

}  // namespace

std::int32_t CKHkParticlesSequencer::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  // The number is taken before the mode is tested, so a load in another mode also gives the hook
  // one for its log lines.
  m_LogNumber.Take(g_SequencerHookLogCount);
  if (mode != kModeLevel) return 1;
  std::uint32_t initial = 0;
  // The reads are chained: the first that fails skips the rest, and a reference read answering
  // less than 4 counts as a cut record.
  const bool ok = stream->ReadObjectRef(&m_pSequence) >= 4 && m_EndEvents.Load(stream, mode) == 1 &&
                  stream->ReadValue(&initial);
  if (!ok) {
    PC_LOG(Error, kSequencerHookLog, "sequencer %u: record ends early at %d", m_LogNumber.Get(), stream->Tell());
    // Without the sequence, the null tests in the other methods leave the hook idle.
    m_pSequence = nullptr;
    return 0;
  }
  m_i32InitialStep = static_cast<std::int32_t>(initial);
  return 1;
}

std::int32_t CKHkParticlesSequencer::AfterLoad(std::uint32_t mode) {
  CKLifeObject::AfterLoad(mode);
  if (m_pSequence != nullptr) m_pSequence->SetHolder(this);
  return 1;
}

void CKHkParticlesSequencer::OnPlayStart(std::uint32_t flag) {
  (void)flag;
  m_i32CurrentStep = m_i32InitialStep;
}

std::int32_t CKHkParticlesSequencer::HandleMessage(std::uint16_t messageId, void* payload) {
  switch (messageId) {
    case kMsgPlayStep: {
      if (payload == nullptr) return 1;
      const std::uint16_t number = *static_cast<const std::uint16_t*>(payload);
      // Number 3 plays step 2. Number 0 gives -1, which clears the step without stopping what the
      // sequence is playing.
      m_i32CurrentStep = static_cast<std::int32_t>(number) - 1;
      if (number != 0 && m_pSequence != nullptr) {
        m_pSequence->PlayStep(static_cast<std::uint32_t>(number - 1));
        m_u8Flags |= kWatching;
      }
      return 0;
    }
    case kMsgPlace: {
      if (payload == nullptr) return 1;
      const Placement* placement = static_cast<const Placement*>(payload);
      CKQuaternion rotation;
      rotation.x = placement->m_afQuaternion[0];
      rotation.y = placement->m_afQuaternion[1];
      rotation.z = placement->m_afQuaternion[2];
      rotation.w = placement->m_afQuaternion[3];
      CKMatrix matrix;
      MatrixSetIdentity(&matrix);
      rotation.ToMatrix(&matrix);
      matrix.pos.x = placement->m_afPosition[0];
      matrix.pos.y = placement->m_afPosition[1];
      matrix.pos.z = placement->m_afPosition[2];
      if (m_pSequence != nullptr) m_pSequence->PlaceAt(&matrix);
      return 0;
    }
    case kMsgStop:
      if (m_pSequence != nullptr) m_pSequence->Stop();
      m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kWatching);
      m_i32CurrentStep = -1;
      return 0;
    case kMsgAttach: {
      CKBase* node = static_cast<CKBase*>(payload);
      // The kind is tested before the cast; a null or unsuitable node is ignored but still answers
      // 0.
      if (node != nullptr && node->IsKindOf(CSGBranch::kTypeId) && m_pSequence != nullptr)
        m_pSequence->AttachTo(static_cast<CSGBranch*>(node));
      return 0;
    }
    default:
      return 1;
  }
}

std::int32_t CKHkParticlesSequencer::ExecuteCommand(void* command) {
  if (command == nullptr) return 0;
  const std::uint32_t* words = static_cast<const std::uint32_t*>(command);
  if (words[0] != kCommandSetStep) return 0;
  // Only records the step: nothing plays until ResumeSequence runs. A handled command answers 1,
  // where a handled message answers 0.
  m_i32CurrentStep = static_cast<std::int32_t>(words[1]) - 1;
  return 1;
}

std::int32_t CKHkParticlesSequencer::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (request == nullptr || flag != 0) return 1;
  switch (request->m_u32ConditionId) {
    case kConditionIdle:
      request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkParticlesSequencer::IsIdle));
      return 0;
    case kConditionStep:
      request->BindBoolGetter(this, static_cast<CKBoolArgGetter>(&CKHkParticlesSequencer::IsAtStep));
      return 0;
    case kConditionLastStep:
      request->BindBoolGetter(this, static_cast<CKBoolArgGetter>(&CKHkParticlesSequencer::HasEndedStep));
      return 0;
    default:
      return 1;
  }
}

bool CKHkParticlesSequencer::IsIdle() { return m_pSequence == nullptr || m_pSequence->GetCurrentStep() < 0; }

bool CKHkParticlesSequencer::IsAtStep(std::uint32_t argument) {
  const std::int64_t step = m_pSequence != nullptr ? m_pSequence->GetCurrentStep() : -1;
  // Both sides are 64-bit, so the unsigned argument compares without wrapping. Step 2 matches
  // argument 3; without a sequence the step is -1 and argument 0 matches.
  return static_cast<std::int64_t>(argument) == step + 1;
}

bool CKHkParticlesSequencer::HasEndedStep(std::uint32_t argument) {
  if (!IsIdle()) return false;
  const std::int64_t last = m_pSequence != nullptr ? m_pSequence->GetPreviousStep() : -1;
  return static_cast<std::int64_t>(argument) == last + 1;
}

void CKHkParticlesSequencer::OnRestart() {
  if ((m_u32Flags & kLifeOwnerOff) != 0) return;
  ResumeSequence();
}

void CKHkParticlesSequencer::ResumeSequence() {
  if (m_pSequence == nullptr) return;
  // A step outside the sequence, -1 included, stops it. kWatching is not set here, so this start
  // asks for no end report.
  if (m_i32CurrentStep >= 0 && m_i32CurrentStep < static_cast<std::int32_t>(m_pSequence->GetStepCount()))
    m_pSequence->PlayStep(static_cast<std::uint32_t>(m_i32CurrentStep));
  else
    m_pSequence->Stop();
}

bool CKHkParticlesSequencer::OnStop() {
  if ((m_u32Flags & kLifeOwnerOff) == 0 && m_pSequence != nullptr) m_pSequence->Stop();
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kWatching);
  // A stop goes back to the initial step, while Deactivate leaves -1, so an activation after it
  // plays nothing unless a step was set in between.
  m_i32CurrentStep = m_i32InitialStep;
  return true;
}

void CKHkParticlesSequencer::Deactivate() {
  if (m_pSequence != nullptr) m_pSequence->Stop();
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kWatching);
  m_i32CurrentStep = -1;
}

void CKHkParticlesSequencer::OnOwnerDeactivated(std::uint32_t sector) {
  CKLifeObject::OnOwnerDeactivated(sector);
  if (m_pSequence != nullptr) m_pSequence->OnOwnerDeactivated(sector);
}

void CKHkParticlesSequencer::Update(CKClock* frame) {
  if (m_pSequence == nullptr) return;
  m_pSequence->Advance(frame);
  if (IsWatching() && m_pSequence->GetCurrentStep() < 0) {
    // Cleared before the events fire: if one of them starts a new step by message, its kWatching
    // must not be wiped afterwards.
    m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kWatching);
    PC_LOG(Info, kSequencerHookLog, "sequencer %u: ended", m_LogNumber.Get());
    m_EndEvents.Fire(this);
  }
}
