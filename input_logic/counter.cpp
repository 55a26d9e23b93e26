/*
 * Keeps two kinds of level counter: one steps an integer within a range, the other adds up seconds
 * towards a target, and both count a loop when the upper end is reached. Load reads the settings,
 * ResetCount sets the state for play, then HandleMessage passes amounts to Add and Subtract, and
 * BindCondition hands out getters for the results. With a loop limit other than 0, Add does
 * nothing once the loops have reached it. Events fire in the middle of the state changes, so the
 * order of those lines decides what a getter answers at that moment.
 */
#include "input_logic/counter.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "input_logic/bind_request.h"
#include "input_logic/detail/logic_log.h"
#include "platform/os/log.h"

namespace {

std::int32_t SaturateToI32(std::int64_t value) {
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

template <class T>
bool ReadAmount(const void* payload, T* amount) {
  if (!payload) return false;
  // Copies bytes because the payload is untyped and may not be aligned; the sender must supply a
  // full T, an i32 or a float by counter kind.
  std::memcpy(amount, payload, sizeof *amount);
  return true;
}

}  // namespace

std::int32_t CKCounter::Reset(std::uint32_t mode) {
  if (mode == kModeLevel) RegisterObjectForSave(this);
  return 1;
}

// ---- integer counter ---------------------------------------------------------------------------------------------

std::int32_t CKIntegerCounter::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The read order is the record layout, and reading stops at the first field that fails. The
  // current value is left alone; ResetCount gives it the start value.
  if (!stream->ReadValue(&m_i32StartValue) || !stream->ReadValue(&m_i32Minimum) ||
      !stream->ReadValue(&m_i32Maximum) || !stream->ReadValue(&m_u32LoopLimit)) {
    PC_LOG(Warn, kLogicLog, "integer counter record cut off at offset %d", stream->Tell());
    return 0;
  }
  if (!m_WrapEvents.Load(stream, mode) || !m_UnderflowEvents.Load(stream, mode) || !m_LimitEvents.Load(stream, mode))
    return 0;
  return 1;
}

std::int32_t CKIntegerCounter::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->WriteValue(m_i32StartValue);
  stream->WriteValue(m_i32Minimum);
  stream->WriteValue(m_i32Maximum);
  stream->WriteValue(m_u32LoopLimit);
  return 1;
}

void CKIntegerCounter::ReleaseData() {
  m_WrapEvents.Clear();
  m_UnderflowEvents.Clear();
  m_LimitEvents.Clear();
}

void CKIntegerCounter::ResetCount() {
  m_i32Value = m_i32StartValue;
  m_u32Loops = 0;
}

// Reaching the maximum already counts as a wrap: with minimum 0, maximum 10 and value 8, adding 1
// gives 9, while adding 2 or 5 counts a loop and leaves 0. One call counts one loop at most.
void CKIntegerCounter::Add(std::int32_t amount) {
  if (m_u32LoopLimit != 0 && m_u32Loops >= m_u32LoopLimit) return;
  const std::int64_t sum = static_cast<std::int64_t>(m_i32Value) + amount;
  if (sum < m_i32Maximum) {
    m_i32Value = SaturateToI32(sum);
    return;
  }
  ++m_u32Loops;
  // The new loop is already counted here, but the value is still the old one and is overwritten
  // after the events.
  m_WrapEvents.Fire(this);
  // The last permitted loop does not wrap: with a limit of 3, the third one leaves the value
  // resting at the maximum.
  if (m_u32Loops == m_u32LoopLimit) {
    m_i32Value = m_i32Maximum;
    m_LimitEvents.Fire(this);
  } else {
    m_i32Value = m_i32Minimum;  // what went past the maximum is dropped
  }
}

void CKIntegerCounter::Subtract(std::int32_t amount) {
  const std::int64_t diff = static_cast<std::int64_t>(m_i32Value) - amount;
  if (diff < m_i32Minimum) {
    m_UnderflowEvents.Fire(this);
    if (m_u32Loops == 0) {
      m_i32Value = m_i32Minimum;
    } else {
      --m_u32Loops;
      // With minimum 0, maximum 10, value 2 and one loop, subtracting 5 gives diff -3, so the
      // value becomes 7 and the loop is taken back.
      m_i32Value = SaturateToI32(m_i32Maximum + diff);
    }
    return;
  }
  // Leaving the maximum undoes its wrap; with no wrap counted the loops stay at 0
  // (a wrapped u32 would block every later add under a loop limit).
  if (m_i32Value == m_i32Maximum && m_u32Loops > 0) --m_u32Loops;
  m_i32Value = SaturateToI32(diff);
}

// Answers 0 for a known message, even an add or subtract that had no payload, and 1 otherwise.
// Messages that set the value or the loops write them directly, so no event fires.
std::int32_t CKIntegerCounter::HandleMessage(std::uint16_t messageId, void* payload) {
  std::int32_t amount = 0;
  switch (messageId) {
    case kMsgToStart: m_i32Value = m_i32StartValue; return 0;
    case kMsgToMinimum: m_i32Value = m_i32Minimum; return 0;
    case kMsgToMaximum: m_i32Value = m_i32Maximum; return 0;
    case kMsgClearLoops: m_u32Loops = 0; return 0;
    case kMsgClearAll: ResetCount(); return 0;
    case kMsgAdd:
      if (ReadAmount(payload, &amount)) Add(amount);
      return 0;
    case kMsgSubtract:
      if (ReadAmount(payload, &amount)) Subtract(amount);
      return 0;
    default: return 1;
  }
}

std::int32_t CKIntegerCounter::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag != 0 || !request) return 1;
  switch (request->m_u32ConditionId) {
    case 1: request->BindIntGetter(this, static_cast<CKIntGetter>(&CKIntegerCounter::ValueGetter)); return 0;
    case 2: request->BindIntGetter(this, static_cast<CKIntGetter>(&CKIntegerCounter::LoopsGetter)); return 0;
    case 3: request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKIntegerCounter::AtMinimum)); return 0;
    case 4: request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKIntegerCounter::AtMaximum)); return 0;
    case 5: request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKIntegerCounter::AtStart)); return 0;
    case 6: request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKIntegerCounter::AtLoopLimit)); return 0;
    case 7: request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKIntegerCounter::NoLoops)); return 0;
    case 8: request->BindBoolGetter(this, static_cast<CKBoolArgGetter>(&CKIntegerCounter::LoopsAtLeast)); return 0;
    default: return 1;
  }
}

// ---- time counter ------------------------------------------------------------------------------------------------

std::int32_t CKTimeCounter::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!stream->ReadValue(&m_fTarget) || !stream->ReadValue(&m_u32LoopLimit)) {
    PC_LOG(Warn, kLogicLog, "time counter record cut off at offset %d", stream->Tell());
    return 0;
  }
  if (!(m_fTarget > 0.0f))
    PC_LOG(Warn, kLogicLog, "time counter with target %g: each add counts one loop", static_cast<double>(m_fTarget));
  if (!m_TargetEvents.Load(stream, mode) || !m_LimitEvents.Load(stream, mode)) return 0;
  return 1;
}

void CKTimeCounter::ReleaseData() {
  m_TargetEvents.Clear();
  m_LimitEvents.Clear();
}

void CKTimeCounter::ResetCount() {
  m_fElapsed = 0.0f;
  m_u32Loops = 0;
  SetRunning(false);
}

void CKTimeCounter::ReachLimit() {
  // Pinned before the events so that the elapsed time reads as full while they fire. The running
  // bit is cleared after them, so a run request made during the events does not last.
  m_fElapsed = m_fTarget;
  m_LimitEvents.Fire(this);
  SetRunning(false);
}

void CKTimeCounter::Add(float seconds) {
  if (m_u32LoopLimit != 0 && m_u32Loops >= m_u32LoopLimit) return;
  const float sum = m_fElapsed + seconds;
  if (sum < m_fTarget) {
    m_fElapsed = sum;
    return;
  }
  m_TargetEvents.Fire(this);
  // The loops this add completes, counted by division: a target not above 0
  // would never leave a loop of subtractions, and a huge amount over a tiny
  // target would loop for hours. A target not above 0 counts one loop per add.
  std::uint64_t loops = 1;
  float rest = 0.0f;
  if (m_fTarget > 0.0f) {
    if (!std::isfinite(sum)) {
      loops = std::numeric_limits<std::uint32_t>::max();
    } else {
      const double target = m_fTarget;
      // With target 10, elapsed 8 and 25 seconds added, the sum is 33: whole is 3 and left is 3,
      // so three loops are counted and 3 seconds stay.
      double whole = std::floor(static_cast<double>(sum) / target);
      double left = static_cast<double>(sum) - whole * target;
      // The quotient can be rounded across a whole number, which puts the rest just outside the
      // range from 0 to the target; one step either way corrects it.
      if (left >= target) {
        whole += 1.0;
        left -= target;
      } else if (left < 0.0) {
        whole -= 1.0;
        left += target;
      }
      if (whole < 1.0) whole = 1.0, left = 0.0;
      loops = whole >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint64_t>(whole);
      rest = static_cast<float>(left);
    }
  }
  // Added in 64 bits, so two u32-sized numbers cannot wrap around and slip under the limit.
  const std::uint64_t reached = static_cast<std::uint64_t>(m_u32Loops) + loops;
  if (m_u32LoopLimit != 0 && reached >= m_u32LoopLimit) {
    m_u32Loops = m_u32LoopLimit;
    ReachLimit();
    return;
  }
  m_u32Loops = reached > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                   : static_cast<std::uint32_t>(reached);
  m_fElapsed = rest;
}

// Takes back one loop at most and fires no event. With target 10, elapsed 2 and one loop,
// subtracting 5 gives -3, so the elapsed time becomes 7 and the loops 0; with no loop to take back
// it stops at 0.
void CKTimeCounter::Subtract(float seconds) {
  const float diff = m_fElapsed - seconds;
  if (diff >= 0.0f) {
    m_fElapsed = diff;
  } else if (m_u32Loops == 0) {
    m_fElapsed = 0.0f;
  } else {
    m_fElapsed = diff + m_fTarget;
    --m_u32Loops;
  }
}

std::int32_t CKTimeCounter::HandleMessage(std::uint16_t messageId, void* payload) {
  float amount = 0.0f;
  switch (messageId) {
    case kMsgToStart: m_fElapsed = 0.0f; return 0;
    case kMsgClearLoops: m_u32Loops = 0; return 0;
    // Leaves the running bit as it is, unlike ResetCount, which also stops the counter.
    case kMsgClearAll:
      m_u32Loops = 0;
      m_fElapsed = 0.0f;
      return 0;
    case kMsgRun: SetRunning(true); return 0;
    case kMsgRestartRun:
      m_fElapsed = 0.0f;
      SetRunning(true);
      return 0;
    case kMsgResetRun:
      m_fElapsed = 0.0f;
      m_u32Loops = 0;
      SetRunning(true);
      return 0;
    case kMsgStop: SetRunning(false); return 0;
    case kMsgStopClear:
      SetRunning(false);
      m_fElapsed = 0.0f;
      return 0;
    case kMsgStopReset:
      SetRunning(false);
      m_fElapsed = 0.0f;
      m_u32Loops = 0;
      return 0;
    case kMsgAdd:
      if (ReadAmount(payload, &amount)) Add(amount);
      return 0;
    case kMsgSubtract:
      if (ReadAmount(payload, &amount)) Subtract(amount);
      return 0;
    default: return 1;
  }
}

std::int32_t CKTimeCounter::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag != 0 || !request) return 1;
  switch (request->m_u32ConditionId) {
    case 1: CKConditionRequest::Answer(request, this, static_cast<CKFloatGetter>(&CKTimeCounter::ElapsedGetter)); return 0;
    case 2: request->BindIntGetter(this, static_cast<CKIntGetter>(&CKTimeCounter::LoopsGetter)); return 0;
    case 3: request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKTimeCounter::RunningGetter)); return 0;
    case 4: request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKTimeCounter::AtLoopLimit)); return 0;
    case 5: request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKTimeCounter::NoLoops)); return 0;
    case 6: request->BindBoolGetter(this, static_cast<CKBoolArgGetter>(&CKTimeCounter::LoopsAtLeast)); return 0;
    default: return 1;
  }
}
