/*
 * Turns pad, mouse and keyboard bytes into one state byte per action and per sequence, and drives
 * the pad motors from a fixed pool of vibration requests. Load fills the tables from the game file
 * through CKInputConfigReader, which creates the devices before the actions that bind to them.
 * Update runs the devices, the enabled actions, the vibrations and then the sequences, whose
 * conditions read the action bytes of the same frame; an open modal request holds all of these
 * back. The state array keeps the actions first and the sequences behind them, and map indices and
 * sequence conditions count through it in that order.
 */
#include "input_logic/input.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/runtime/clock.h"
#include "core/runtime/error.h"
#include "core/game/game_manager.h"
#include "core/runtime/request_queue.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/runtime/utils.h"
#include "core/objects/yellow_pages.h"
#include "platform/input/pad.h"
#include "platform/os/log.h"
#include "ui2d/manager_2d.h"

namespace {

constexpr const char* kInputLog = "input";
constexpr std::uint32_t kGameTimeChannel = 0;
constexpr std::uint32_t kUnscaledChannel = 1;
constexpr std::uint32_t kRealTimeChannel = 2;
// A control counts as activity only when its byte is above these limits: a pad control at 100 is
// still quiet, one at 101 is reported.
constexpr std::uint8_t kPadActivity = 100;
constexpr std::uint8_t kKeyActivity = 100;
constexpr std::uint8_t kMouseActivity = 10;
constexpr std::uint32_t kLayoutMessage = 5;

// The yellow pages hold the manager as a plain object, so its kind is checked before the cast.
// Callers must cope with null, which comes back when there are no yellow pages, no manager or one
// of another kind.
CKGameManager* InputGameManager() {
  CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return object && object->IsKindOf(CKGameManager::kTypeId) ? static_cast<CKGameManager*>(object) : nullptr;
}

// The elements are value-initialised, so plain numbers and pointers start at zero; the release
// code relies on this after a load that stopped half way. Null is the answer both for a count of 0
// and for a failed allocation.
template <class T>
T* NewArray(std::size_t count) {
  return count ? new (std::nothrow) T[count]() : nullptr;
}

}  // namespace

// ---- sequences -------------------------------------------------------------------------------

void CKInputSequence::Reset() {
  m_u8CurrentStep = 0;
  m_fDeadline = 0.0f;
  for (std::uint32_t s = 0; m_pSteps && s < m_u8StepCount; ++s) {
    CKInputSequenceStep& step = m_pSteps[s];
    for (std::uint32_t c = 0; step.m_pRequired && c < step.m_u8RequiredCount; ++c) step.m_pRequired[c].m_bDone = 0;
    for (std::uint32_t c = 0; step.m_pForbidden && c < step.m_u8ForbiddenCount; ++c) step.m_pForbidden[c].m_bDone = 0;
  }
}

// Clears the done marks of the step being left, moves on and answers the progress as a byte. With
// three steps the answers are 85, 170 and 255. Since the division rounds down, 255 appears only
// after the last step, and Evaluate takes that value as the sign of completion.
std::uint8_t CKInputSequence::Advance() {
  if (m_pSteps && m_u8CurrentStep < m_u8StepCount) {
    CKInputSequenceStep& step = m_pSteps[m_u8CurrentStep];
    for (std::uint32_t c = 0; step.m_pRequired && c < step.m_u8RequiredCount; ++c) step.m_pRequired[c].m_bDone = 0;
    for (std::uint32_t c = 0; step.m_pForbidden && c < step.m_u8ForbiddenCount; ++c) step.m_pForbidden[c].m_bDone = 0;
  }
  if (m_u8CurrentStep < m_u8StepCount) ++m_u8CurrentStep;
  if (m_u8StepCount == 0) return m_u8CurrentStep;
  return static_cast<std::uint8_t>(m_u8CurrentStep * 255u / m_u8StepCount);
}

// Resets the sequence even when its enabling does not change, so enabling one that is already
// under way loses its progress. The state byte is left to Evaluate, which writes 0 for a disabled
// sequence.
void CKInputSequenceSet::Enable(std::uint32_t index, bool on) {
  if (index >= m_u8Count || !m_pSequences) return;
  m_pSequences[index].m_bEnabled = on ? 1 : 0;
  m_pSequences[index].Reset();
}

namespace {

// What one sequence evaluation reads: the state bytes (actions, then sequences) and the actions'
// held times.
struct SequenceInputs {
  const std::uint8_t* m_pStates;
  const CKInputAction* m_pActions;
  std::uint32_t m_u32ActionCount;
  std::uint32_t m_u32StateCount;
};

// True when some forbidden condition's state byte is above its threshold.
bool IsForbiddenActive(const CKInputSequenceStep& step, const SequenceInputs& in) {
  for (std::uint32_t c = 0; step.m_pForbidden && c < step.m_u8ForbiddenCount; ++c) {
    const CKInputSequenceCondition& condition = step.m_pForbidden[c];
    // The comparison is strict here, while a required condition accepts equality: with a threshold
    // of 100, a byte of 100 meets a required condition but does not trip a forbidden one. An index
    // past the state bytes is ignored.
    if (condition.m_u8Action < in.m_u32StateCount && in.m_pStates[condition.m_u8Action] > condition.m_u8Threshold)
      return true;
  }
  return false;
}

// kReset comes only from a step that is under way; a first step that is not complete answers
// kNotMet and keeps waiting.
enum class RequiredResult { kMet, kNotMet, kReset };

// The required check. Under way, a held-time condition whose action is released resets the
// sequence; the check stops there so that no done byte of the abandoned step survives the reset.
RequiredResult CheckRequired(const CKInputSequenceStep& step, const SequenceInputs& in, bool underWay) {
  // Starts true, so a step without required conditions is met at once.
  bool all = true;
  for (std::uint32_t c = 0; step.m_pRequired && c < step.m_u8RequiredCount; ++c) {
    CKInputSequenceCondition& condition = step.m_pRequired[c];
    // A held-time condition that was reached stays done over the following frames, even after its
    // action is released, until Advance or Reset clears the mark. Conditions without a held time
    // are never marked, so they must hold in the very frame that completes the step.
    if (condition.m_bDone) continue;
    const std::uint32_t index = condition.m_u8Action;
    // 255 names nothing; past the actions a condition reads a sequence's state byte, which has
    // no held time.
    if (index == 255 || index >= in.m_u32StateCount) {
      all = false;
    } else if (condition.m_fMinHeld <= 0.0f) {
      all = all && in.m_pStates[index] >= condition.m_u8Threshold;
    } else if (index >= in.m_u32ActionCount) {
      all = false;
    } else {
      const float held = in.m_pActions[index].m_fHeldTime;
      // A held time of exactly 0 is taken as released. With a minimum of 0.5, a held time of 0.3
      // keeps the step waiting and 0.5 marks the condition done. Marking leaves the result
      // untouched, so the step can be met in this same pass.
      if (held == 0.0f) {
        if (underWay) return RequiredResult::kReset;
        all = false;
      } else if (held >= condition.m_fMinHeld) {
        condition.m_bDone = 1;
      } else {
        all = false;
      }
    }
  }
  return all ? RequiredResult::kMet : RequiredResult::kNotMet;
}

}  // namespace

// Moves a sequence by at most one step per call. For two steps the byte goes 0, 127, 255, and the
// call after that rewinds and tests the first step again. With the whole set disabled the bytes
// keep their values. The states array must have room for the actions plus the sequences.
void CKInputSequenceSet::Evaluate(std::uint8_t* states, const CKInputAction* actions, std::uint32_t actionCount,
                                  float time) {
  if (!m_bEnabled || !states || !m_pSequences) return;
  const SequenceInputs in{states, actions, actionCount, actionCount + m_u8Count};
  // Index order matters when a condition reads another sequence's byte: a lower-numbered sequence
  // already shows this frame's value, a higher-numbered one still shows the last frame's.
  for (std::uint32_t i = 0; i < m_u8Count; ++i) {
    CKInputSequence& sequence = m_pSequences[i];
    std::uint8_t& state = states[actionCount + i];
    if (!sequence.m_bEnabled) {
      state = 0;
      continue;
    }
    // Completion is visible for one pass: the byte written at the end of the last pass is the
    // signal to rewind now, before the first step is tested again.
    if (state == 255) sequence.Reset();
    const std::uint32_t n = sequence.m_u8StepCount;
    if (n == 0 || !sequence.m_pSteps) {
      state = 0;
      continue;
    }
    const std::uint32_t p = sequence.m_u8CurrentStep;
    if (p >= n) {
      state = 255;
      continue;
    }
    const CKInputSequenceStep& step = sequence.m_pSteps[p];
    if (p == 0) {
      if (IsForbiddenActive(step, in)) sequence.Reset();
      if (CheckRequired(step, in, false) == RequiredResult::kMet) {
        state = sequence.Advance();
        // Set once, on leaving the first step, and not moved by later steps. A first step met at
        // time 10 with a timeout of 2 gives a deadline of 12, and a pass at exactly 12 is already
        // too late.
        sequence.m_fDeadline = time + sequence.m_fTimeout;
      } else {
        state = 0;
      }
      continue;
    }
    // Under way: the time limit runs from the first step; a reset keeps this frame's byte.
    if (sequence.m_fDeadline <= time || IsForbiddenActive(step, in)) {
      sequence.Reset();
      continue;
    }
    const RequiredResult result = CheckRequired(step, in, true);
    if (result == RequiredResult::kReset)
      sequence.Reset();
    else if (result == RequiredResult::kMet)
      state = sequence.Advance();
  }
}

// ---- configuration record --------------------------------------------------------------------

// Reads the manager's record from the game file. Every count is checked against what the stream
// holds and what the tables it indexes hold; a failure names the field and its offset.
class CKInputConfigReader {
 public:
  CKInputConfigReader(CKInput* input, CKStream* stream) : m_pInput(input), m_pStream(stream) {}

  bool Read();
  bool ReadPrompts();
  // False when the record's version was not 1 (nothing after it was read).
  bool IsVersionKnown() const { return m_bVersionKnown; }

 private:
  // Always false, so that a reader can return the result of this call directly. The offset logged
  // is the one stored by the last Value, Bytes or Fits call.
  bool Fail(const char* field, const char* why) {
    PC_LOG(Error, kInputLog, "input configuration: %s at offset %d: %s", field, m_i32FieldAt, why);
    return false;
  }
  template <class T>
  bool Value(T* value, const char* field) {
    // Taken before the read, so a log line points at the start of the field and not at wherever
    // the stream stopped.
    m_i32FieldAt = m_pStream->Tell();
    if (m_pStream->ReadValue(value)) return true;
    return Fail(field, "the record ends here");
  }
  bool Bytes(void* buffer, std::size_t count, const char* field) {
    m_i32FieldAt = m_pStream->Tell();
    // Compared before reading, so a record that is too short does not leave the buffer partly
    // filled.
    if (count > static_cast<std::size_t>(m_pStream->GetRemaining())) return Fail(field, "passes the end of the record");
    return m_pStream->Read(buffer, static_cast<std::int32_t>(count)) == static_cast<std::int32_t>(count) ||
           Fail(field, "the record ends here");
  }
  // count elements of size bytes must fit in what is left.
  bool Fits(std::uint64_t count, std::uint64_t size, const char* field) {
    m_i32FieldAt = m_pStream->Tell();
    // The product is formed in 64 bits. In 32 bits a count of 0x40000001 with 4-byte elements
    // would wrap to 4 and pass. Callers test their counts here before they allocate, which bounds
    // the allocation by the size of the record.
    if (count * size <= static_cast<std::uint64_t>(m_pStream->GetRemaining())) return true;
    return Fail(field, "its count passes the end of the record");
  }

  bool ReadActions();
  bool ReadAction(std::uint32_t index);
  bool ReadSequences();
  bool ReadMaps();
  bool ReadContextLists();
  bool ReadDeviceTables();
  void CreateDevices();

  CKInput* m_pInput;
  CKStream* m_pStream;
  std::int32_t m_i32FieldAt = 0;
  // The number of filters of each kind already handed to actions, and so the index of the next
  // free one in that kind's table. m_u32BindingsUsed does the same for the bindings.
  std::uint8_t m_au8FiltersUsed[3] = {};
  std::uint32_t m_u32BindingsUsed = 0;
  // The totals announced by the record, which size the shared step and condition tables. The
  // manager's own step and condition counts say how much of those tables is used so far.
  std::uint32_t m_u32StepTotal = 0;
  std::uint32_t m_u32ConditionTotal = 0;
  bool m_bVersionKnown = false;
};

// Reads the fields in record order, which is also the order of need: later parts are checked
// against counts read earlier. An unknown version answers true with nothing loaded, so Load
// succeeds with an empty configuration and uses IsVersionKnown to skip the prompts.
bool CKInputConfigReader::Read() {
  CKInput& in = *m_pInput;
  std::uint8_t version = 0;
  if (!Value(&version, "version")) return false;
  if (version != 1) {
    PC_LOG(Error, kInputLog, "input configuration: version %u at offset %d is not 1; nothing more is read", version,
           m_i32FieldAt);
    return true;
  }
  m_bVersionKnown = true;
  std::uint8_t vibration = 0;
  if (!Value(&in.m_u8PadCount, "pad count") || !Value(&in.m_u8MouseCount, "mouse count") ||
      !Value(&in.m_u8KeyboardCount, "keyboard count") || !Value(&in.m_au8PadConfig[0], "first pad byte") ||
      !Value(&vibration, "vibration byte") || !Value(&in.m_au8PadConfig[1], "second pad byte") ||
      !Value(&in.m_u8MapNameCount, "map name count"))
    return false;
  in.m_u8VibrationAllowed = vibration;
  const std::uint8_t names = in.m_u8MapNameCount;
  if (!Fits(names, 4, "map name hashes")) return false;
  in.m_pNameHashes = NewArray<std::uint32_t>(names);
  for (std::uint32_t i = 0; i < names; ++i)
    if (!Value(&in.m_pNameHashes[i], "map name hash")) return false;
  if (!Value(&in.m_u8ContextCount, "context count")) return false;
  const std::uint8_t contexts = in.m_u8ContextCount;
  in.m_pContextActionCounts = NewArray<std::uint8_t>(contexts);
  // Allocated here but filled by ReadSequences, as the record stores the sequence counts further
  // on. Until then they are zero.
  in.m_pContextSequenceCounts = NewArray<std::uint8_t>(contexts);
  in.m_ppContextActions = NewArray<std::uint8_t*>(contexts);
  in.m_ppContextSequences = NewArray<std::uint8_t*>(contexts);
  if (!Bytes(in.m_pContextActionCounts, contexts, "context action counts")) return false;

  // Actions bind into the devices' bytes, so the devices come first and never move afterwards.
  CreateDevices();

  if (!Value(&in.m_u32BindingCount, "binding count")) return false;
  // One binding per action at most: more could never be used.
  if (in.m_u32BindingCount > 255) {
    PC_LOG(Warn, kInputLog, "input configuration: binding count %u at offset %d is above 255 actions; 255 kept",
           in.m_u32BindingCount, m_i32FieldAt);
    in.m_u32BindingCount = 255;
  }
  if (!Bytes(in.m_au8FilterCounts, 3, "filter counts") || !Value(&in.m_u8ActionCount, "action count")) return false;
  // These tables get their full size now and do not grow later, because the actions keep pointers
  // to single filters and bindings.
  in.m_pThresholdFilters = NewArray<CKInputThresholdFilter>(in.m_au8FilterCounts[0]);
  in.m_pStepFilters = NewArray<CKInputStepFilter>(in.m_au8FilterCounts[1]);
  in.m_pRangeFilters = NewArray<CKInputRangeFilter>(in.m_au8FilterCounts[2]);
  in.m_pBindings = NewArray<CKInputBinding>(in.m_u32BindingCount);
  for (std::uint32_t i = 0; i < in.m_u32BindingCount; ++i) in.m_pBindings[i].m_pOwner = m_pInput;
  in.m_pActions = NewArray<CKInputAction>(in.m_u8ActionCount);
  if (!ReadActions() || !ReadSequences() || !ReadMaps() || !ReadContextLists() || !ReadDeviceTables()) return false;
  // Allocated last, since the array needs a byte for each action and each sequence and the
  // sequence count comes late in the record.
  in.m_pStates = NewArray<std::uint8_t>(in.GetStateCount());
  return true;
}

// Needs the device counts and the application parameters given to Init. CreatePads sets the pad
// count to 0 when its arrays cannot be had; ReadAction then sees no pads and leaves the pad slots
// unbound.
void CKInputConfigReader::CreateDevices() {
  CKInput& in = *m_pInput;
  in.CreatePads();
  in.m_pMice = NewArray<CKMouseDevice>(in.m_u8MouseCount);
  for (std::uint32_t i = 0; i < in.m_u8MouseCount; ++i) {
    in.m_pMice[i].Init(in.m_pAppParams);
    in.m_pMice[i].Create();
  }
  in.m_pKeyboards = NewArray<CKKeyboardDevice>(in.m_u8KeyboardCount);
  for (std::uint32_t i = 0; i < in.m_u8KeyboardCount; ++i) {
    in.m_pKeyboards[i].Init(in.m_pAppParams);
    in.m_pKeyboards[i].Reset();
  }
}

bool CKInputConfigReader::ReadActions() {
  for (std::uint32_t i = 0; i < m_pInput->m_u8ActionCount; ++i)
    if (!ReadAction(i)) return false;
  return true;
}

// The record of an action is 12 bytes of bindings, a filter kind, that filter's parameters and the
// continuous byte. The bindings are kept in a local table until the rest is read. Filters and
// bindings are handed out from the shared tables in action order, and running out of either fails
// the load.
bool CKInputConfigReader::ReadAction(std::uint32_t index) {
  CKInput& in = *m_pInput;
  CKInputAction& action = in.m_pActions[index];
  std::uint8_t triples[4][3];  // {device type, control, device index} for slots 0..3
  std::uint8_t kind = 0;
  if (!Bytes(triples, sizeof triples, "action bindings") || !Value(&kind, "action filter kind")) return false;
  // A kind above 2 means no filter: no parameter bytes follow and the action's filter stays null.
  if (kind <= 2 && m_au8FiltersUsed[kind] >= in.m_au8FilterCounts[kind]) {
    PC_LOG(Error, kInputLog, "input configuration: action %u at offset %d needs filter %u of kind %u; the record has %u",
           index, m_i32FieldAt, m_au8FiltersUsed[kind] + 1u, kind, in.m_au8FilterCounts[kind]);
    return false;
  }
  if (kind == 0) {
    std::uint8_t p[4];
    if (!Bytes(p, sizeof p, "threshold filter")) return false;
    CKInputThresholdFilter& filter = in.m_pThresholdFilters[m_au8FiltersUsed[0]++];
    filter.Init(p[0], p[1], p[2], p[3]);
    action.m_pFilter = &filter;
  } else if (kind == 1) {
    std::uint8_t count = 0;
    if (!Value(&count, "step filter count")) return false;
    std::uint8_t thresholds[CKInputStepFilter::kMaxStates - 1] = {};
    std::uint8_t states[CKInputStepFilter::kMaxStates] = {};
    // Every pair and the last state are consumed; at most three thresholds and four states are kept.
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
      std::uint8_t pair[2];
      if (!Bytes(pair, 2, "step filter pair")) return false;
      if (i < CKInputStepFilter::kMaxStates - 1) {
        thresholds[i] = pair[0];
        states[i] = pair[1];
      }
    }
    if (count > 1) {
      std::uint8_t last = 0;
      if (!Value(&last, "step filter last state")) return false;
      // With more than kMaxStates states the last one has no place in the array. It was still read
      // above, so the stream stands at the next field.
      if (count <= CKInputStepFilter::kMaxStates) states[count - 1] = last;
    }
    CKInputStepFilter& filter = in.m_pStepFilters[m_au8FiltersUsed[1]++];
    if (!filter.Init(count, thresholds, states)) {
      ReportErrorCode(0x30005, "K_Err: FILTER_THRESHOLD_OUT_OF_MAX_STATE");
      PC_LOG(Warn, kInputLog, "input configuration: action %u: a step filter of %u states keeps its defaults", index, count);
    }
    action.m_pFilter = &filter;
  } else if (kind == 2) {
    std::uint8_t p[2];
    if (!Bytes(p, sizeof p, "range filter")) return false;
    CKInputRangeFilter& filter = in.m_pRangeFilters[m_au8FiltersUsed[2]++];
    filter.Init(p[0], p[1]);
    action.m_pFilter = &filter;
  }
  if (!Value(&action.m_bContinuous, "action continuous byte")) return false;
  // Without a filter the action runs in pulse mode.
  if (!action.m_pFilter) action.m_bContinuous = 0;

  bool real = false;
  for (const auto& triple : triples) real = real || triple[0] <= kInputDeviceMouse;
  // An action whose four slots all name no device takes nothing from the binding table and keeps a
  // null binding. SelectLayout passes over such actions.
  if (!real) return true;
  if (m_u32BindingsUsed >= in.m_u32BindingCount) {
    PC_LOG(Error, kInputLog, "input configuration: action %u at offset %d needs binding %u; the record has %u", index,
           m_i32FieldAt, m_u32BindingsUsed + 1, in.m_u32BindingCount);
    return false;
  }
  CKInputBinding& binding = in.m_pBindings[m_u32BindingsUsed++];
  action.m_pBinding = &binding;
  // Indexed by device type, so the order pad, keyboard, mouse must agree with the kInputDevice
  // constants.
  const std::uint8_t deviceCounts[3] = {in.m_u8PadCount, in.m_u8KeyboardCount, in.m_u8MouseCount};
  auto bind = [&](std::uint32_t slot, const std::uint8_t* triple) {
    const std::uint8_t type = triple[0], control = triple[1], device = triple[2];
    if (type > kInputDeviceMouse) {
      binding.Unbind(slot);
      return;
    }
    // A device the manager does not have costs only this slot; the load goes on. This also covers
    // pads that could not be created.
    if (device >= deviceCounts[type]) {
      PC_LOG(Warn, kInputLog, "input configuration: action %u slot %u names device %u of %u of type %u; left unbound",
             index, slot, device, deviceCounts[type], type);
      binding.Unbind(slot);
      return;
    }
    // Bind takes the device first and the type third, the reverse of their places in the triple.
    binding.Bind(device, control, type, slot);
  };
  // Slot 3 is first bound from its own triple. That binding lasts only when slot 1 is marked
  // kInputDeviceNone; otherwise the line after the loop puts slot 1's triple in its place.
  for (std::uint32_t slot = 0; slot < 4; ++slot) bind(slot, triples[slot]);
  // The user's slot starts as the default binding.
  if (triples[1][0] != kInputDeviceNone) bind(3, triples[1]);
  for (const auto& triple : triples)
    if (triple[0] == kInputDevicePad) in.m_u8PadInUse = 1;
  return true;
}

// Steps and conditions live in two flat tables sized by the record's totals. Each sequence points
// at a run of steps and each step at a run of conditions, so neither owns memory and the manager
// frees the tables as a whole.
bool CKInputConfigReader::ReadSequences() {
  CKInput& in = *m_pInput;
  const std::uint8_t contexts = in.m_u8ContextCount;
  if (!Value(&in.m_SequenceSet.m_bEnabled, "sequence set enabled byte") ||
      !Bytes(in.m_pContextSequenceCounts, contexts, "context sequence counts") ||
      !Value(&in.m_u8SequenceCount, "sequence count") || !Value(&m_u32ConditionTotal, "sequence condition total") ||
      !Value(&m_u32StepTotal, "sequence step total"))
    return false;
  // Each condition takes 6 bytes and each step 2 in the records that follow.
  if (!Fits(m_u32ConditionTotal, 6, "sequence condition total") || !Fits(m_u32StepTotal, 2, "sequence step total"))
    return false;
  in.m_pSequences = NewArray<CKInputSequence>(in.m_u8SequenceCount);
  in.m_pSteps = NewArray<CKInputSequenceStep>(m_u32StepTotal);
  in.m_pConditions = NewArray<CKInputSequenceCondition>(m_u32ConditionTotal);
  in.m_SequenceSet.m_u8Count = in.m_u8SequenceCount;
  in.m_SequenceSet.m_pSequences = in.m_pSequences;
  for (std::uint32_t i = 0; i < in.m_u8SequenceCount; ++i) {
    CKInputSequence& sequence = in.m_pSequences[i];
    if (!Value(&sequence.m_u8StepCount, "sequence step count") || !Value(&sequence.m_fTimeout, "sequence timeout"))
      return false;
    // Checked before the pointer is formed, so no sequence reaches past the table. The running
    // count must be 0 when reading starts, which ReleaseConfiguration sees to.
    if (in.m_u32StepCount + sequence.m_u8StepCount > m_u32StepTotal)
      return Fail("sequence step count", "passes the step total");
    sequence.m_pSteps = sequence.m_u8StepCount ? &in.m_pSteps[in.m_u32StepCount] : nullptr;
    in.m_u32StepCount += sequence.m_u8StepCount;
    for (std::uint32_t s = 0; s < sequence.m_u8StepCount; ++s) {
      CKInputSequenceStep& step = sequence.m_pSteps[s];
      if (!Value(&step.m_u8RequiredCount, "step required count") || !Value(&step.m_u8ForbiddenCount, "step forbidden count"))
        return false;
      const std::uint32_t conditions = static_cast<std::uint32_t>(step.m_u8RequiredCount) + step.m_u8ForbiddenCount;
      if (in.m_u32ConditionCount + conditions > m_u32ConditionTotal)
        return Fail("step conditions", "pass the condition total");
      // The required conditions of a step come first and the forbidden ones follow directly. If 5
      // conditions are used and the step has 2 required and 1 forbidden, the required ones are 5
      // and 6, the forbidden one is 7, and the next step starts at 8.
      step.m_pRequired = step.m_u8RequiredCount ? &in.m_pConditions[in.m_u32ConditionCount] : nullptr;
      step.m_pForbidden = step.m_u8ForbiddenCount ? &in.m_pConditions[in.m_u32ConditionCount + step.m_u8RequiredCount] : nullptr;
      for (std::uint32_t c = 0; c < conditions; ++c) {
        CKInputSequenceCondition& condition = in.m_pConditions[in.m_u32ConditionCount + c];
        if (!Value(&condition.m_u8Action, "condition action") || !Value(&condition.m_u8Threshold, "condition threshold") ||
            !Value(&condition.m_fMinHeld, "condition minimum held time"))
          return false;
      }
      in.m_u32ConditionCount += conditions;
    }
  }
  return true;
}

bool CKInputConfigReader::ReadMaps() {
  CKInput& in = *m_pInput;
  const std::uint32_t total = static_cast<std::uint32_t>(in.m_u8MapNameCount) * in.m_u8ContextCount;
  if (!Fits(total, 2, "map records")) return false;
  in.m_pMaps = NewArray<CKInputMap>(total);
  // Name major, context minor; each map takes the next actions and sequences.
  std::uint32_t actions = 0, sequences = 0;
  for (std::uint32_t m = 0; m < total; ++m) {
    CKInputMap& map = in.m_pMaps[m];
    map.m_pOwner = m_pInput;
    if (!Value(&map.m_u8ActionCount, "map action count") || !Value(&map.m_u8SequenceCount, "map sequence count"))
      return false;
    if (actions + map.m_u8ActionCount > in.m_u8ActionCount) return Fail("map action count", "the maps pass the action count");
    if (sequences + map.m_u8SequenceCount > in.m_u8SequenceCount)
      return Fail("map sequence count", "the maps pass the sequence count");
    // The indices count through the state array, actions first. With 10 actions, a first map of 3
    // actions and 1 sequence gets 0, 1, 2 and 10; a second map of 2 actions and 1 sequence gets 3,
    // 4 and 11. No action or sequence is shared between maps.
    map.m_pIndices = NewArray<std::uint32_t>(static_cast<std::size_t>(map.m_u8ActionCount) + map.m_u8SequenceCount);
    for (std::uint32_t i = 0; i < map.m_u8ActionCount; ++i) map.m_pIndices[i] = actions++;
    for (std::uint32_t i = 0; i < map.m_u8SequenceCount; ++i)
      map.m_pIndices[map.m_u8ActionCount + i] = in.m_u8ActionCount + sequences++;
  }
  return true;
}

// The indices are range-checked once, here, because SetMapEnabled and ResetContextActions later
// use the action indices without a test of their own.
bool CKInputConfigReader::ReadContextLists() {
  CKInput& in = *m_pInput;
  for (std::uint32_t c = 0; c < in.m_u8ContextCount; ++c) {
    const std::uint8_t actions = in.m_pContextActionCounts[c];
    const std::uint8_t sequences = in.m_pContextSequenceCounts[c];
    in.m_ppContextActions[c] = NewArray<std::uint8_t>(actions);
    in.m_ppContextSequences[c] = NewArray<std::uint8_t>(sequences);
    if (!Bytes(in.m_ppContextActions[c], actions, "context action indices") ||
        !Bytes(in.m_ppContextSequences[c], sequences, "context sequence indices"))
      return false;
    for (std::uint32_t i = 0; i < actions; ++i)
      if (in.m_ppContextActions[c][i] >= in.m_u8ActionCount) return Fail("context action index", "not below the action count");
    for (std::uint32_t i = 0; i < sequences; ++i)
      if (in.m_ppContextSequences[c][i] >= in.m_u8SequenceCount)
        return Fail("context sequence index", "not below the sequence count");
  }
  return true;
}

bool CKInputConfigReader::ReadDeviceTables() {
  CKInput& in = *m_pInput;
  std::uint32_t padWords = 0;
  if (!Value(&padWords, "pad table word count") || !Fits(padWords, 4, "pad table")) return false;
  if (padWords > CKPadDevice::kControlCount)
    PC_LOG(Warn, kInputLog, "input configuration: pad table of %u words at offset %d; the first %u are kept", padWords,
           m_i32FieldAt, CKPadDevice::kControlCount);
  std::int32_t padTable[CKPadDevice::kControlCount];
  // A short pad table is allowed: controls without a word in the record keep -1. Words beyond
  // kControlCount are read and dropped, so the fields after them are still found.
  for (std::int32_t& word : padTable) word = -1;
  for (std::uint32_t i = 0; i < padWords; ++i) {
    std::int32_t word = 0;
    if (!Value(&word, "pad table word")) return false;
    if (i < CKPadDevice::kControlCount) padTable[i] = word;
  }
  std::int32_t unused = 0;
  std::int32_t mouseTable[CKMouseDevice::kControlCount];
  std::int32_t keyTable[CKKeyboardDevice::kKeyCount];
  // The mouse and keyboard tables have a fixed size. The word before each is consumed to keep the
  // stream in step, and its value is not used.
  if (!Value(&unused, "word before the mouse table") || !Bytes(mouseTable, sizeof mouseTable, "mouse table") ||
      !Value(&unused, "word before the keyboard table") || !Bytes(keyTable, sizeof keyTable, "keyboard table"))
    return false;
  // The devices get their own copies, so the local tables can go when this method returns.
  for (std::uint32_t i = 0; i < in.m_u8PadCount; ++i) std::memcpy(in.m_pPads[i].m_ai32Table, padTable, sizeof padTable);
  for (std::uint32_t i = 0; i < in.m_u8MouseCount; ++i) std::memcpy(in.m_pMice[i].m_ai32Table, mouseTable, sizeof mouseTable);
  for (std::uint32_t i = 0; i < in.m_u8KeyboardCount; ++i) std::memcpy(in.m_pKeyboards[i].m_ai32Table, keyTable, sizeof keyTable);
  return true;
}

// Follows the main record and is read only for a known version. The counts of prompts and frames
// grow as entries are read, so ReleaseDevices can free a table that was only partly filled.
bool CKInputConfigReader::ReadPrompts() {
  CKInput& in = *m_pInput;
  std::uint32_t count = 0;
  // Each entry takes at least 8 bytes.
  if (!Value(&count, "prompt count") || !Fits(count, 8, "prompt table")) return false;
  in.m_pPrompts = NewArray<CKInputPrompt>(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    CKInputPrompt& prompt = in.m_pPrompts[i];
    std::uint32_t frames = 0;
    // A frame takes 17 bytes: three 4-byte words, one byte and a 4-byte time.
    if (!Value(&prompt.m_u32Number, "prompt number") || !Value(&frames, "prompt frame count") ||
        !Fits(frames, 17, "prompt frames"))
      return false;
    ++in.m_u32PromptCount;  // released with the table even when a frame below fails
    // An entry without frames still has room for one.
    prompt.m_u32FrameCapacity = frames ? frames : 1;
    prompt.m_pFrames = NewArray<CKInputPromptFrame>(prompt.m_u32FrameCapacity);
    for (std::uint32_t f = 0; f < frames; ++f) {
      CKInputPromptFrame& frame = prompt.m_pFrames[f];
      if (!Value(&frame.m_u32MapHash, "prompt map hash") || !Value(&frame.m_u32Context, "prompt context") ||
          !Value(&frame.m_u32Action, "prompt action") || !Value(&frame.m_u8Variant, "prompt variant") ||
          !Value(&frame.m_fDisplayTime, "prompt display time"))
        return false;
      prompt.m_u32FrameCount = f + 1;
    }
  }
  return true;
}

// ---- lifecycle -------------------------------------------------------------------------------

CKInput::CKInput() { StopAllVibrations(); }

CKInput::~CKInput() {
  ReleaseDevices();
  ReleaseConfiguration();
  // Neither release method touches the pad list, which therefore outlives a reload; EnumeratePads
  // empties it and reuses its storage.
  delete[] m_pPadList;
}

// May be called again, as it releases what an earlier load built. It must come before Load,
// because CreateDevices passes the stored parameters to the devices.
std::int32_t CKInput::Init(CKAppParams* params) {
  ReleaseDevices();
  ReleaseConfiguration();
  m_pAppParams = params;
  m_SequenceSet = CKInputSequenceSet{};
  if (g_pYellowPages) g_pYellowPages->m_pInput = this;
  return 1;
}

void CKInput::Shutdown() {
  ReleaseDevices();
  ReleaseConfiguration();
  // Cleared only while it still names this manager, so another one that has registered since then
  // stays registered.
  if (g_pYellowPages && g_pYellowPages->m_pInput == this) g_pYellowPages->m_pInput = nullptr;
}

// The actions, maps and state array stay. ReleaseDevices cuts the actions off from the filters and
// bindings that it frees.
void CKInput::OnUnload() { ReleaseDevices(); }

void CKInput::ReleaseDevices() {
  // The flag goes down before the arrays are freed and comes up again as the last step of Load,
  // after the tables are complete.
  m_bDevicesCreated.store(0, std::memory_order_release);
  delete[] m_pThresholdFilters;
  delete[] m_pStepFilters;
  delete[] m_pRangeFilters;
  delete[] m_pBindings;
  m_pThresholdFilters = nullptr;
  m_pStepFilters = nullptr;
  m_pRangeFilters = nullptr;
  m_pBindings = nullptr;
  m_u32BindingCount = 0;
  std::memset(m_au8FilterCounts, 0, sizeof m_au8FilterCounts);
  // The actions may live on after this call, as in OnUnload, and would otherwise keep pointers
  // into the freed filter and binding tables.
  for (std::uint32_t i = 0; m_pActions && i < m_u8ActionCount; ++i) {
    m_pActions[i].m_pFilter = nullptr;
    m_pActions[i].m_pBinding = nullptr;
  }
  // Has to run before the pads and motor states are deleted and before the pad count is zeroed,
  // since it stops the motors through them.
  StopAllVibrations();
  delete[] m_pPads;
  delete[] m_pMotorStates;
  m_pMotorStates = nullptr;
  delete[] m_pMice;
  delete[] m_pKeyboards;
  m_pPads = nullptr;
  m_pMice = nullptr;
  m_pKeyboards = nullptr;
  m_u8PadCount = m_u8MouseCount = m_u8KeyboardCount = 0;
  for (std::uint32_t i = 0; m_pPrompts && i < m_u32PromptCount; ++i) delete[] m_pPrompts[i].m_pFrames;
  delete[] m_pPrompts;
  m_pPrompts = nullptr;
  m_u32PromptCount = 0;
}

void CKInput::ReleaseConfiguration() {
  delete[] m_pActions;
  m_pActions = nullptr;
  m_u8ActionCount = 0;
  delete[] m_pStates;
  m_pStates = nullptr;
  // Uses the context count, which is therefore zeroed only further down. After a load that stopped
  // early some lists may still be null; deleting null does nothing.
  for (std::uint32_t c = 0; c < m_u8ContextCount; ++c) {
    if (m_ppContextActions) delete[] m_ppContextActions[c];
    if (m_ppContextSequences) delete[] m_ppContextSequences[c];
  }
  delete[] m_ppContextActions;
  delete[] m_ppContextSequences;
  delete[] m_pContextActionCounts;
  delete[] m_pContextSequenceCounts;
  m_ppContextActions = m_ppContextSequences = nullptr;
  m_pContextActionCounts = m_pContextSequenceCounts = nullptr;
  delete[] m_pMaps;
  m_pMaps = nullptr;
  delete[] m_pSequences;
  delete[] m_pSteps;
  delete[] m_pConditions;
  m_pSequences = nullptr;
  m_pSteps = nullptr;
  m_pConditions = nullptr;
  m_u32StepCount = m_u32ConditionCount = 0;
  m_u8SequenceCount = 0;
  // The set only points at the sequence table freed above, so it is reset and frees nothing
  // itself.
  m_SequenceSet = CKInputSequenceSet{};
  delete[] m_pNameHashes;
  m_pNameHashes = nullptr;
  m_u8MapNameCount = m_u8ContextCount = 0;
  m_u32EnabledContexts = 0;
  m_u8PadInUse = 0;
}

std::int32_t CKInput::Reset(std::uint32_t mode) {
  if (mode == kModeLevel || mode == kModeGameFile || mode == kModeSaveRecords) RegisterObjectForSave(this);
  return 1;
}

// Two modes do something: save records restore the user's bindings, and the game file replaces the
// whole configuration. Other modes, and a null stream, answer 1 and change nothing.
std::int32_t CKInput::Load(CKStream* stream, std::uint32_t mode) {
  if (mode == kModeSaveRecords && stream) return LoadUserBindings(stream) ? 1 : 0;
  if (mode != kModeGameFile || !stream) return 1;
  // The old configuration goes first, as the reader adds to step, condition and prompt counts that
  // must start from 0.
  ReleaseDevices();
  ReleaseConfiguration();
  CKInputConfigReader reader(this, stream);
  // A null state array is an error only when there are actions to store; with no actions, as after
  // an unknown version, it is accepted.
  if (!reader.Read() || (m_pStates == nullptr && m_u8ActionCount != 0)) {
    // A bad record leaves the manager without devices, actions and maps.
    ReleaseDevices();
    ReleaseConfiguration();
    return 0;
  }
  if (reader.IsVersionKnown()) {
    if (!reader.ReadPrompts()) {
      ReleaseDevices();
      ReleaseConfiguration();
      return 0;
    }
  }
  m_bDevicesCreated.store(1, std::memory_order_release);
  PC_LOG(Info, kInputLog, "configuration: %u pads, %u mice, %u keyboards, %u actions, %u maps x %u contexts",
         m_u8PadCount, m_u8MouseCount, m_u8KeyboardCount, m_u8ActionCount, m_u8MapNameCount, m_u8ContextCount);
  return 1;
}

std::int32_t CKInput::AfterLoad(std::uint32_t mode) {
  (void)mode;
  for (std::uint32_t i = 0; i < m_u8PadCount; ++i) m_pPads[i].StopMotors();
  StopAllVibrations();
  return 1;
}

void CKInput::OnStart() {
  for (std::uint32_t i = 0; i < m_u8PadCount; ++i) m_pPads[i].OnStart();
  // Goes by the context lists, so an action that stands in no context is not reset here.
  for (std::uint32_t c = 0; c < m_u8ContextCount; ++c) ResetContextActions(c);
  m_bCaptureArmed = 0;
  m_fCaptureTimer = 0.0f;
  m_bSuspended = 0;
  ClearStateBytes();
  RewindPrompts();
}

void CKInput::OnRestart() {
  for (std::uint32_t i = 0; i < m_u8PadCount; ++i) m_pPads[i].StopMotors();
  StopAllVibrations();
  RewindPrompts();
}

bool CKInput::OnStop() {
  StopAllVibrations();
  ClearStateBytes();
  return true;
}

// Stops the motors and puts the running requests aside. The motor states are zeroed as well;
// without that, a request coming back with the same strength would look already applied and its
// motor would stay still.
void CKInput::Pause() {
  for (std::uint32_t i = 0; i < m_u8PadCount; ++i) m_pPads[i].StopMotors();
  ForgetAppliedMotors();
  SuspendVibrations();
}

void CKInput::Resume() {
  // Requests started during the pause give way to the saved ones.
  while (CKVibrationRequest* node = m_pActiveVibrations) {
    m_pActiveVibrations = node->m_pNext;
    node->m_pNext = m_pFreeVibrations;
    m_pFreeVibrations = node;
  }
  for (std::uint32_t i = 0; i < m_u8PadCount; ++i) m_pPads[i].OnResume();
  // All nodes are free again at this point and at most kVibrationNodes requests were saved, so
  // they all find a node.
  ResumeVibrations();
}

void CKInput::Reserved(void* argument) {
  for (std::uint32_t i = 0; i < m_u8PadCount; ++i) m_pPads[i].NotifyWithArg(argument);
}

void CKInput::NotifyPads() {
  if (!AreDevicesCreated()) return;
  for (std::uint32_t i = 0; i < m_u8PadCount; ++i) m_pPads[i].Notify();
}

void CKInput::NotifyPadsWithArg(void* argument) {
  if (!AreDevicesCreated()) return;
  for (std::uint32_t i = 0; i < m_u8PadCount; ++i) m_pPads[i].NotifyWithArg(argument);
}

// ---- frame -----------------------------------------------------------------------------------

void CKInput::PreUpdate(CKClock* frame) { Update(frame); }

void CKInput::Update(CKClock* frame) {
  CKRequestQueue* queue = g_pYellowPages ? g_pYellowPages->m_pRequestQueue : nullptr;
  if (queue && queue->GetModalState()) {
    // A modal request holds the input: states keep their values and no device is read.
    if (!m_bSuspended) {
      // The flag makes the stop happen once, on the first frame of the modal request, and tells
      // the other branch that there is something to resume.
      m_bSuspended = 1;
      SuspendVibrations();
      for (std::uint32_t i = 0; i < m_u8PadCount; ++i) m_pPads[i].StopMotors();
      ForgetAppliedMotors();
    }
    for (std::uint32_t i = 0; i < m_u8PadCount; ++i) m_pPads[i].Notify();
  } else {
    if (m_bSuspended) {
      m_bSuspended = 0;
      // Unlike Resume, this keeps requests that were started during the suspension; the saved ones
      // join them while free nodes last.
      ResumeVibrations();
      for (std::uint32_t i = 0; i < m_u8PadCount; ++i) m_pPads[i].OnResume();
    }
    // Pad 0 first: it refreshes the XInput states the other pads read.
    for (std::uint32_t i = 0; i < m_u8PadCount; ++i) m_pPads[i].Update(frame);
    for (std::uint32_t i = 0; i < m_u8MouseCount; ++i)
      if (m_pMice[i].m_bCreated) m_pMice[i].Update();
    for (std::uint32_t i = 0; i < m_u8KeyboardCount; ++i)
      if (m_pKeyboards[i].m_bCreated) m_pKeyboards[i].Update();
    // Two clocks are in use: actions and vibrations run on real time, sequences on game time.
    // Deadlines of one kind must not be compared with times of the other. Without a frame clock
    // both read 0.
    const float time = frame ? frame->GetTotal(kRealTimeChannel) : 0.0f;
    // Disabled actions are skipped, so their bytes are not refreshed here; SetMapEnabled zeroes
    // them when it turns an action off.
    for (std::uint32_t i = 0; m_pStates && i < m_u8ActionCount; ++i)
      if (m_pActions[i].m_bEnabled) m_pActions[i].Update(&m_pStates[i], time);
    UpdateVibrations(time);
    EvaluateSequences(frame ? frame->GetTotal(kGameTimeChannel) : 0.0f);
    // Runs after the actions so that the menu sees this frame's presses and not those of the frame
    // before.
    MarkMenuActions();
  }
  ReportActivity();
  m_fFrameStep = frame ? frame->GetFrameLength() : 0.0f;
  AnimatePrompts(frame ? frame->GetStep(kUnscaledChannel) : 0.0f);
}

void CKInput::MarkMenuActions() {
  // Between the game manager's update and the trigger pass: the menu actions whose game
  // action (of player 0) is active this frame.
  CKGameManager* game = InputGameManager();
  if (!game) return;
  // Menu action m is passed on as type 8 + m, so actions 0 to 7 become types 8 to 15.
  constexpr std::uint32_t kMenuActions = 8, kFirstMenuType = 8;
  for (std::uint32_t m = 0; m < kMenuActions; ++m) {
    const std::uint8_t action = game->MapMenuAction(m);
    // The two 255s differ: from MapMenuAction it means that no game action is mapped, from
    // GetActionState that the action is fully active. Lower states do not press the menu.
    if (action != 255 && game->GetActionState(action, 0) == 255)
      game->SetMenuPressed(0, static_cast<std::int32_t>(kFirstMenuType + m));
  }
}

// Reports one control per device, the highest-numbered one above its limit, because the scan runs
// downwards and stops at the first hit. Pads report as kind 0; keyboards and mice share kind 2.
// The mask has the bit of each kind seen, so a pad and a key together give 1 | 4 = 5. It is
// rebuilt on each call, also when there is no game manager.
void CKInput::ReportActivity() {
  m_u8ActivityMask = 0;
  CKGameManager* game = InputGameManager();
  for (std::uint32_t p = 0; p < m_u8PadCount; ++p)
    for (std::uint32_t c = CKPadDevice::kControlCount; c-- > 0;)
      if (m_pPads[p].m_au8Current[c] > kPadActivity) {
        if (game) game->OnInputActivity(0, c);
        m_u8ActivityMask |= 1u;
        break;
      }
  for (std::uint32_t k = 0; k < m_u8KeyboardCount; ++k)
    for (std::uint32_t c = CKKeyboardDevice::kKeyCount; c-- > 0;)
      if (m_pKeyboards[k].m_au8Current[c] > kKeyActivity) {
        if (game) game->OnInputActivity(2, c);
        m_u8ActivityMask |= 4u;
        break;
      }
  for (std::uint32_t m = 0; m < m_u8MouseCount; ++m)
    for (std::uint32_t c = CKMouseDevice::kControlCount; c-- > 0;)
      if (m_pMice[m].m_au8Current[c] > kMouseActivity) {
        if (game) game->OnInputActivity(2, c);
        m_u8ActivityMask |= 4u;
        break;
      }
}

void CKInput::ClearStateBytes() {
  if (m_pStates) std::memset(m_pStates, 0, GetStateCount());
}

void CKInput::ClearStates() {
  for (std::uint32_t i = 0; i < m_u8PadCount; ++i) m_pPads[i].ClearStates();
  for (std::uint32_t i = 0; i < m_u8KeyboardCount; ++i) {
    std::memset(m_pKeyboards[i].m_au8Raw, 0, sizeof m_pKeyboards[i].m_au8Raw);
    m_pKeyboards[i].ClearStates();
  }
  for (std::uint32_t i = 0; i < m_u8MouseCount; ++i) m_pMice[i].ClearStates();
  ClearStateBytes();
}

void CKInput::EnablePads(bool on) {
  // Old bytes are wiped before the pads come back, so a button held when they were turned off does
  // not show as pressed. The call clears keyboards, mice and the state array too.
  if (on) ClearStates();
  m_bPadsEnabled = on;
  input::XInputEnable(on);
}

void CKInput::OnKeyMessage(std::uint32_t virtualKey, std::intptr_t lparam, bool pressed) {
  for (std::uint32_t i = 0; i < m_u8KeyboardCount; ++i) m_pKeyboards[i].OnKeyMessage(virtualKey, lparam, pressed);
}

// ---- maps and contexts -----------------------------------------------------------------------

std::int32_t CKInput::FindMap(const char* name) const { return name ? FindMapByHash(HashString(name)) : -1; }

// The result is a map name's position, or -1. It becomes a map only together with a context,
// through GetMap.
std::int32_t CKInput::FindMapByHash(std::uint32_t hash) const {
  for (std::int32_t i = 0; i < m_u8MapNameCount; ++i)
    if (m_pNameHashes[i] == hash) return i;
  return -1;
}

std::uint32_t CKInput::GetMapHash(std::int32_t index) const {
  return index >= 0 && index < m_u8MapNameCount ? m_pNameHashes[index] : 0;
}

CKInputMap* CKInput::GetMap(std::int32_t index, std::uint32_t context) {
  if (index < 0 || index >= m_u8MapNameCount || context >= m_u8ContextCount || !m_pMaps) return nullptr;
  // Maps lie name by name, with all contexts of a name together: with 3 contexts, name 2 in
  // context 1 is map 2 * 3 + 1 = 7.
  return &m_pMaps[static_cast<std::uint32_t>(index) * m_u8ContextCount + context];
}

// Works on a whole context, not on a single map. An action listed in two contexts has one enabled
// byte, so turning off either context turns it off. Answers 0, with nothing changed, for an
// unknown context or when no actions are loaded.
std::int32_t CKInput::SetMapEnabled(std::uint32_t context, bool on) {
  if (context >= m_u8ContextCount || m_u8ActionCount == 0 || !m_pStates) return 0;
  for (std::uint32_t i = 0; i < m_pContextActionCounts[context]; ++i) {
    const std::uint8_t index = m_ppContextActions[context][i];
    CKInputAction& action = m_pActions[index];
    // Only a change from off to on resets the action; enabling it again leaves a running hold
    // alone. Sequences differ, since their Enable resets them each time.
    if (!action.m_bEnabled && on) action.Reset();
    action.m_bEnabled = on ? 1 : 0;
    // Update passes over disabled actions, so without this the byte would stay at its last value
    // and the action would look held.
    if (!on) m_pStates[index] = 0;
  }
  for (std::uint32_t i = 0; i < m_pContextSequenceCounts[context]; ++i)
    m_SequenceSet.Enable(m_ppContextSequences[context][i], on);
  // The mask has 32 bits, and shifting by 32 or more is undefined in C++. Contexts from 32 on are
  // still switched above but are not recorded in the mask.
  if (context < 32) m_u32EnabledContexts = on ? (m_u32EnabledContexts | (1u << context)) : (m_u32EnabledContexts & ~(1u << context));
  return 1;
}

void CKInput::ResetContextActions(std::uint32_t context) {
  if (context >= m_u8ContextCount) return;
  for (std::uint32_t i = 0; i < m_pContextActionCounts[context]; ++i) m_pActions[m_ppContextActions[context][i]].Reset();
}

void CKInput::SelectLayout(std::uint32_t slot) {
  m_u32Layout = slot;
  for (std::uint32_t i = 0; i < m_u8ActionCount; ++i)
    if (m_pActions[i].m_pBinding) m_pActions[i].SelectLayout(slot);
  if (CManager2d* manager = g_pYellowPages ? g_pYellowPages->m_pManager2d : nullptr) manager->PostMessage(kLayoutMessage, 0);
}

// ---- pad list ------------------------------------------------------------------------------

void CKInput::EnumeratePads() {
  // Only the count is reset and the storage is reused. When the pad interface cannot be created
  // the list stays empty.
  m_u32PadListCount = 0;
  if (input::CreatePadInterface() != input::DI_OK) return;
  const auto append = [](const input::PadInstance& pad, void* raw) -> bool {
    // The callback captures nothing and gets the manager through the raw pointer passed as the
    // last argument of EnumPadDevices. Its true answer is given for each pad, so no pad ends the
    // listing early.
    auto* self = static_cast<CKInput*>(raw);
    CKPadEntry entry;
    std::snprintf(entry.m_szName, sizeof entry.m_szName, "%s", pad.tszInstanceName);
    std::memcpy(entry.m_Instance.m_au8Bytes, pad.guidInstance.bytes, sizeof entry.m_Instance.m_au8Bytes);
    std::memcpy(entry.m_Product.m_au8Bytes, pad.guidProduct.bytes, sizeof entry.m_Product.m_au8Bytes);
    self->SetPadsAppend(entry);
    return true;
  };
  input::EnumPadDevices(input::DIEDFL_ALLDEVICES, append, this);
}

void CKInput::SetPadsAppend(const CKPadEntry& entry) {
  // Room grows by four entries at a time. When the allocation fails the new entry is dropped and
  // the list stays as it was. The entry must not lie in the list itself, since growing frees the
  // old array before the entry is copied.
  if (m_u32PadListCount == m_u32PadListCapacity) {
    const std::uint32_t capacity = m_u32PadListCapacity + 4;
    CKPadEntry* list = new (std::nothrow) CKPadEntry[capacity];
    if (!list) return;
    for (std::uint32_t i = 0; i < m_u32PadListCount; ++i) list[i] = m_pPadList[i];
    delete[] m_pPadList;
    m_pPadList = list;
    m_u32PadListCapacity = capacity;
  }
  m_pPadList[m_u32PadListCount++] = entry;
}

void CKInput::CreatePads() {
  EnumeratePads();
  delete[] m_pPads;
  delete[] m_pMotorStates;
  m_pPads = NewArray<CKPadDevice>(m_u8PadCount);
  // Two motors per pad: motor m of pad p is at p * 2 + m, so pad 1 uses entries 2 and 3.
  m_pMotorStates = NewArray<CKMotorState>(static_cast<std::size_t>(m_u8PadCount) * 2);
  // A pad count of 0 comes through here too, because NewArray answers null for it. Either way the
  // count and both arrays agree afterwards.
  if (!m_pPads || !m_pMotorStates) {
    delete[] m_pPads;
    delete[] m_pMotorStates;
    m_pPads = nullptr;
    m_pMotorStates = nullptr;
    m_u8PadCount = 0;
    return;
  }
  for (std::uint32_t i = 0; i < m_u8PadCount; ++i) {
    m_pPads[i].Init(m_pAppParams);
    m_pPads[i].Create(nullptr, static_cast<std::uint8_t>(i));
  }
}

// A null GUID gives the text _none and true; a pad that is not in the list gives an empty text and
// false. The number shown counts from 1, like the entry that AssignPad takes, so list position 0
// reads as pad 1.
bool CKInput::GetPadName(const CKPadGuid& guid, char* buffer, std::uint32_t capacity) const {
  if (!buffer || !capacity) return false;
  buffer[0] = '\0';
  if (guid.IsNull()) {
    std::snprintf(buffer, capacity, "_none");
    return true;
  }
  const std::int32_t index = FindPadEntry(guid);
  if (index < 0) return false;
  std::snprintf(buffer, capacity, "%s (pad %d)", m_pPadList[index].m_szName, index + 1);
  return true;
}

std::int32_t CKInput::FindPadEntry(const CKPadGuid& guid) const {
  for (std::uint32_t i = 0; i < m_u32PadListCount; ++i)
    if (m_pPadList[i].m_Instance == guid) return static_cast<std::int32_t>(i);
  return -1;
}

// The answer is a reference, so an index outside the list yields a static object that stays valid
// after the call. GetPadGuid works the same way.
const CKPadGuid& CKInput::GetPadEntryGuid(std::int32_t index) const {
  static const CKPadGuid kNoPad;
  if (index < 0 || static_cast<std::uint32_t>(index) >= m_u32PadListCount) return kNoPad;
  return m_pPadList[index].m_Instance;
}

// Entries count from 1. Entry 0, or one past the end of the list, detaches the pad.
void CKInput::AssignPad(CKPadDevice* pad, std::uint32_t entry) {
  if (!m_u8PadCount || !pad) return;
  if (entry == 0 || entry > m_u32PadListCount) {
    AssignPadByGuid(pad, nullptr);
    return;
  }
  const CKPadGuid wanted = m_pPadList[entry - 1].m_Instance;
  AssignPadByGuid(pad, &wanted);
}

void CKInput::AssignPadByGuid(CKPadDevice* pad, const CKPadGuid* guid) {
  if (!m_u8PadCount || !pad) return;
  if (!guid || guid->IsNull()) {
    pad->Release();
    pad->m_bCreated = 0;
    return;
  }
  const CKPadGuid wanted = *guid;
  // Points at a local copy, so it holds only during Open and must be null again before this method
  // returns.
  pad->m_pWanted = &wanted;
  pad->Open();
  pad->m_pWanted = nullptr;
}

const CKPadGuid& CKInput::GetPadGuid(std::uint32_t n) const {
  static const CKPadGuid kNoPad;
  if (!m_u8PadCount || n >= m_u8PadCount) return kNoPad;
  return m_pPads[n].m_Instance;
}

bool CKInput::IsAny360PadPresent() const {
  for (std::uint32_t i = 0; i < m_u8PadCount; ++i)
    if (m_pPads[i].Is360Style()) return true;
  return false;
}

void CKInput::SetPads(const CKPadEntry* pads, std::uint32_t count) {
  m_u32PadListCount = 0;
  for (std::uint32_t i = 0; pads && i < count; ++i) SetPadsAppend(pads[i]);
}

// ---- vibration -------------------------------------------------------------------------------

void CKInput::SetVibrationEnabled(std::uint8_t enabled) {
  m_u8VibrationAllowed = enabled;
  if (!enabled && AreDevicesCreated()) StopAllVibrations();
}

// Answers 1 when there is nothing to do, that is for null data or no pad. It answers 0 when no
// node is free, or when an untimed request with the same owner and key is asked for again; the
// running one then goes on unchanged.
std::int32_t CKInput::StartVibration(const CKVibrationData* data) {
  if (!data || data->m_u8Pad == CKVibrationData::kNoPad) return 1;
  const bool timed = data->m_u8Mode == CKVibrationData::kTimed;
  // Counted from the time of the last UpdateVibrations: at 30.0 a duration of 0.5 ends at 30.5.
  const float end = m_fVibrationTime + data->m_fDuration;
  for (CKVibrationRequest* node = m_pActiveVibrations; node; node = node->m_pNext) {
    if (node->m_pOwner != data->m_pOwner || node->m_u8Key != data->m_u8Key) continue;
    if (!timed) return 0;
    node->m_u8Strength = data->m_u8Strength;
    node->m_fDuration = data->m_fDuration;
    node->m_fEndTime = end;
  }
  CKVibrationRequest* node = m_pFreeVibrations;
  if (!node) return 0;
  m_pFreeVibrations = node->m_pNext;
  node->m_pOwner = data->m_pOwner;
  node->m_u8Key = data->m_u8Key;
  node->m_u8Pad = data->m_u8Pad;
  node->m_u8Motor = data->m_u8Motor;
  node->m_u8Strength = data->m_u8Strength;
  // A negative end time marks a request without an end; UpdateVibrations lets it run until
  // StopVibration or a general stop removes it.
  node->m_fDuration = timed ? data->m_fDuration : -1.0f;
  node->m_fEndTime = timed ? end : -1.0f;
  node->m_pNext = m_pActiveVibrations;
  m_pActiveVibrations = node;
  return 1;
}

std::int32_t CKInput::StopVibration(const void* owner, std::uint8_t key) {
  // Walks the links and not the nodes, so removing the first request needs no special case. The
  // motor is not touched here; it follows when UpdateVibrations finds a lower wanted strength.
  for (CKVibrationRequest** link = &m_pActiveVibrations; *link; link = &(*link)->m_pNext) {
    CKVibrationRequest* node = *link;
    if (node->m_pOwner != owner || node->m_u8Key != key) continue;
    *link = node->m_pNext;
    node->m_pNext = m_pFreeVibrations;
    m_pFreeVibrations = node;
    return 1;
  }
  return 0;
}

bool CKInput::IsVibrating(const void* owner, std::uint8_t key) const {
  for (const CKVibrationRequest* node = m_pActiveVibrations; node; node = node->m_pNext)
    if (node->m_pOwner == owner && node->m_u8Key == key) return true;
  return false;
}

std::uint32_t CKInput::GetActiveVibrationCount() const {
  std::uint32_t count = 0;
  for (const CKVibrationRequest* node = m_pActiveVibrations; node; node = node->m_pNext) ++count;
  return count;
}

void CKInput::StopAllVibrations() {
  for (std::uint32_t i = 0; m_pPads && i < m_u8PadCount; ++i) m_pPads[i].StopAll();
  m_pActiveVibrations = nullptr;
  m_pFreeVibrations = nullptr;
  // Builds the free list anew from the node array without following the old links, so it works
  // whatever state the lists are in, also from the constructor. Counting down puts node 0 at the
  // head.
  for (std::uint32_t i = kVibrationNodes; i-- > 0;) {
    m_aVibrationNodes[i] = CKVibrationRequest{};
    m_aVibrationNodes[i].m_pNext = m_pFreeVibrations;
    m_pFreeVibrations = &m_aVibrationNodes[i];
  }
  // The saved requests go too: a level left while paused must not bring its owners back.
  for (CKVibrationRequest& saved : m_aSavedVibrations) saved = CKVibrationRequest{};
  for (std::uint32_t i = 0; m_pMotorStates && i < m_u8PadCount * 2u; ++i) m_pMotorStates[i] = CKMotorState{};
}

void CKInput::ForgetAppliedMotors() {
  // The pads have just stopped their motors: the states say so, so the requests that come back
  // on resume switch them on again.
  for (std::uint32_t i = 0; m_pMotorStates && i < m_u8PadCount * 2u; ++i) m_pMotorStates[i] = CKMotorState{};
}

// Moves the active requests into the saved slots and frees their nodes. All slots are rewritten,
// so a second call without a resume in between replaces the saved requests with those active at
// that moment.
void CKInput::SuspendVibrations() {
  std::uint32_t saved = 0;
  while (CKVibrationRequest* node = m_pActiveVibrations) {
    m_pActiveVibrations = node->m_pNext;
    if (saved < kVibrationNodes) {
      m_aSavedVibrations[saved] = *node;
      m_aSavedVibrations[saved++].m_pNext = nullptr;
    }
    node->m_pNext = m_pFreeVibrations;
    m_pFreeVibrations = node;
  }
  // Blanks the slots left over, because ResumeVibrations takes any slot with an owner as a request
  // to bring back.
  for (; saved < kVibrationNodes; ++saved) m_aSavedVibrations[saved] = CKVibrationRequest{};
}

void CKInput::ResumeVibrations() {
  for (CKVibrationRequest& saved : m_aSavedVibrations) {
    // An owner of null marks an empty slot, so a request needs an owner to come back. End times
    // are restored unchanged: one that passed during the suspension is removed by the next
    // UpdateVibrations.
    if (!saved.m_pOwner || !m_pFreeVibrations) continue;
    CKVibrationRequest* node = m_pFreeVibrations;
    m_pFreeVibrations = node->m_pNext;
    *node = saved;
    node->m_pNext = m_pActiveVibrations;
    m_pActiveVibrations = node;
  }
}

// Works out the wanted strength of each motor anew from the active requests, then sends the pads
// only the differences. The strongest request wins: strengths 80 and 200 on one motor give 200,
// and when the stronger ends the motor drops to 80.
void CKInput::UpdateVibrations(float time) {
  // Stored before the early return, so that StartVibration has a current time even without motor
  // states.
  m_fVibrationTime = time;
  if (!m_pMotorStates) return;
  for (std::uint32_t i = 0; i < m_u8PadCount * 2u; ++i) m_pMotorStates[i].m_u8Wanted = 0;
  CKGameManager* game = InputGameManager();
  const std::uint32_t players = game ? game->GetPlayerCount() : 1;
  for (CKVibrationRequest** link = &m_pActiveVibrations; *link;) {
    CKVibrationRequest* node = *link;
    // A request whose end equals the present time still runs for this pass. After a removal the
    // link is not advanced, as it already leads to the next node.
    if (node->m_fEndTime >= 0.0f && node->m_fEndTime < time) {
      *link = node->m_pNext;
      node->m_pNext = m_pFreeVibrations;
      m_pFreeVibrations = node;
      continue;
    }
    link = &node->m_pNext;
    std::uint32_t first = node->m_u8Pad, last = node->m_u8Pad + 1u;
    if (node->m_u8Pad == CKVibrationData::kPlayersPads) {
      first = 0;
      // Covers pads 0 up to the number of players, limited to the pads there are: two players with
      // one pad drive pad 0 alone.
      last = players < m_u8PadCount ? players : m_u8PadCount;
    }
    // Motor numbers other than 0 and 1 fall back to motor 0, which keeps the index inside the
    // pad's pair.
    const std::uint32_t motor = node->m_u8Motor < 2 ? node->m_u8Motor : 0;
    // A pad without record is the data's fault: the request drives nothing.
    for (std::uint32_t pad = first; pad < last && pad < m_u8PadCount; ++pad) {
      std::uint8_t& wanted = m_pMotorStates[pad * 2 + motor].m_u8Wanted;
      if (node->m_u8Strength > wanted) wanted = node->m_u8Strength;
    }
  }
  // Nothing is sent unless the byte is exactly 1. The applied strengths stay as they are too, so
  // they keep matching what was last sent.
  if (m_u8VibrationAllowed != 1) return;
  for (std::uint32_t pad = 0; pad < m_u8PadCount; ++pad)
    for (std::uint32_t motor = 0; motor < 2; ++motor) {
      CKMotorState& state = m_pMotorStates[pad * 2 + motor];
      // Going from 0 to 120 calls SetMotor and marks the motor running, 120 to 200 calls
      // SetMotorNow, and 200 to 0 calls StopMotor and marks it stopped. An unchanged strength
      // sends nothing to the pad.
      if (state.m_u32State == CKMotorState::kRunning) {
        if (state.m_u8Applied != state.m_u8Wanted) {
          if (state.m_u8Wanted > 0) {
            m_pPads[pad].SetMotorNow(motor, state.m_u8Wanted);
          } else {
            m_pPads[pad].StopMotor(motor);
            state.m_u32State = CKMotorState::kStopped;
          }
        }
      } else if (state.m_u8Wanted != state.m_u8Applied && state.m_u8Wanted > 0) {
        m_pPads[pad].SetMotor(motor, state.m_u8Wanted);
        state.m_u32State = CKMotorState::kRunning;
      }
      state.m_u8Applied = state.m_u8Wanted;
    }
}
