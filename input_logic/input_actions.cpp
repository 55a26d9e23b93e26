/*
 * Turns raw device bytes into one state byte per action. A binding holds pointers straight into
 * the device buffers; CKInputAction::Update takes the strongest of its bound controls, sends it
 * through the optional filter and writes either the live value or a one-frame press. Maps sit on
 * top and translate a user's own numbering into the owner's actions and states. A binding needs
 * its owner set before Bind, and the device must outlive the binding, because only addresses are
 * kept.
 */
#include "input_logic/input_actions.h"

#include "input_logic/input.h"

// ---- filters ---------------------------------------------------------------------------------

void CKInputThresholdFilter::Init(std::uint8_t threshold, std::uint8_t low, std::uint8_t high, std::uint8_t releaseMode) {
  m_u8Threshold = threshold;
  m_u8Low = low;
  m_u8High = high;
  m_u8ReleaseMode = releaseMode;
  m_u8Latch = 0;
}

std::uint8_t CKInputThresholdFilter::Filter(std::uint8_t value) {
  if (!m_u8ReleaseMode) return value > m_u8Threshold ? m_u8High : m_u8Low;
  // Release mode: high for one frame, when the control falls back to the threshold or below.
  if (value > m_u8Threshold) {
    m_u8Latch = 1;
    return m_u8Low;
  }
  // The latch marks an earlier value above the threshold. With threshold 127, the inputs 200, 200,
  // 90, 90 give low, low, high, low.
  if (m_u8Latch) {
    m_u8Latch = 0;
    return m_u8High;
  }
  return m_u8Low;
}

bool CKInputStepFilter::Init(std::uint8_t count, const std::uint8_t* thresholds, const std::uint8_t* states) {
  if (count == 0 || count > kMaxStates) return false;
  m_u8Count = count;
  for (std::uint8_t i = 0; i + 1 < count; ++i) m_au8Thresholds[i] = thresholds[i];
  // A single state has no entry in the record and keeps its default.
  if (count > 1)
    for (std::uint8_t i = 0; i < count; ++i) m_au8States[i] = states[i];
  return true;
}

std::uint8_t CKInputStepFilter::Test(std::uint8_t value) const {
  // Each threshold is the inclusive top of its state and the first match wins, so thresholds must
  // ascend. With the defaults, 80 gives 0, 81 gives 100 and 201 falls through to the last state,
  // 255.
  for (std::uint8_t i = 0; i + 1 < m_u8Count; ++i)
    if (value <= m_au8Thresholds[i]) return m_au8States[i];
  return m_au8States[m_u8Count ? m_u8Count - 1 : 0];
}

void CKInputRangeFilter::Init(std::uint8_t low, std::uint8_t high) {
  m_u8Low = low;
  m_u8High = high;
}

std::uint8_t CKInputRangeFilter::Filter(std::uint8_t value) {
  // Stretches the part above low over the full byte. With the defaults, 100 becomes (100 - 80) *
  // 255 / 175 = 29.
  if (value <= m_u8Low) return 0;
  if (value >= m_u8High) return 255;
  // Here low < value < high, so the span is never 0.
  return static_cast<std::uint8_t>((value - m_u8Low) * 255 / (m_u8High - m_u8Low));
}

// ---- bindings --------------------------------------------------------------------------------

CKInputBinding::CKInputBinding() {
  // The slot arrays have no initialisers, so they hold garbage until this loop has run.
  for (std::uint32_t slot = 0; slot < kSlotCount; ++slot) Unbind(slot);
}

void CKInputBinding::Unbind(std::uint32_t slot) {
  if (slot >= kSlotCount) return;
  m_apCurrent[slot] = nullptr;
  m_apPrevious[slot] = nullptr;
  m_au32Type[slot] = kInputDeviceNone;
  m_au8Device[slot] = 255;
  m_au8Control[slot] = 255;
}

void CKInputBinding::Bind(std::uint8_t device, std::uint8_t control, std::uint32_t type, std::uint32_t slot) {
  if (slot >= kSlotCount) return;
  const std::uint8_t* current = nullptr;
  const std::uint8_t* previous = nullptr;
  if (m_pOwner) {
    if (type == kInputDevicePad && control < CKPadDevice::kControlCount) {
      if (CKPadDevice* pad = m_pOwner->GetPad(device)) {
        current = &pad->m_au8Current[control];
        previous = &pad->m_au8Previous[control];
      }
    } else if (type == kInputDeviceKeyboard && control < CKKeyboardDevice::kKeyCount) {
      if (CKKeyboardDevice* keyboard = m_pOwner->GetKeyboard(device)) {
        current = &keyboard->m_au8Current[control];
        previous = &keyboard->m_au8Previous[control];
      }
    } else if (type == kInputDeviceMouse && control < CKMouseDevice::kControlCount) {
      if (CKMouseDevice* mouse = m_pOwner->GetMouse(device)) {
        current = &mouse->m_au8Current[control];
        previous = &mouse->m_au8Previous[control];
      }
    }
  }
  if (!current) {
    // A failed bind also drops what the slot held before, so no pointer to the old control stays
    // behind.
    Unbind(slot);
    return;
  }
  m_apCurrent[slot] = current;
  m_apPrevious[slot] = previous;
  m_au32Type[slot] = type;
  m_au8Device[slot] = device;
  m_au8Control[slot] = control;
}

void CKInputBinding::CopySlot(std::uint32_t destination, std::uint32_t source) {
  if (destination >= kSlotCount || source >= kSlotCount) return;
  m_apCurrent[destination] = m_apCurrent[source];
  m_apPrevious[destination] = m_apPrevious[source];
  m_au32Type[destination] = m_au32Type[source];
  m_au8Device[destination] = m_au8Device[source];
  m_au8Control[destination] = m_au8Control[source];
}

// ---- actions ---------------------------------------------------------------------------------

void CKInputAction::Update(std::uint8_t* state, float time) {
  // The state byte still holds the last output here, so it must be saved before any branch
  // overwrites it.
  m_u8PreviousOutput = *state;
  if (!m_pBinding) {
    *state = 0;
    return;
  }
  const CKInputBinding& binding = *m_pBinding;
  std::uint8_t raw = 0;
  // The largest of the three layouts wins, so two bound controls can be used together. The prompt
  // slot isn't polled.
  for (std::uint32_t slot : {2u, 0u, 3u})
    if (binding.m_apCurrent[slot] && *binding.m_apCurrent[slot] > raw) raw = *binding.m_apCurrent[slot];
  m_u8Raw = raw;
  // The filter runs even while the action waits for rest, so a release-mode latch keeps following
  // the control.
  const std::uint8_t value = m_pFilter ? m_pFilter->Filter(raw) : raw;

  if (m_bWaitForRest) {
    // Output stays 0, and the rest time moves along, for as long as the filtered value equals the
    // previous byte of the prompt slot's control, or 0 if that slot is unbound.
    const std::uint8_t* previous = binding.m_apPrevious[CKInputBinding::kCurrentSlot];
    if (value == (previous ? *previous : 0)) {
      *state = 0;
      m_fRestTime = time;
      m_fHeldTime = 0.0f;
      return;
    }
    m_bWaitForRest = 0;
  }

  if (m_bContinuous) {
    *state = value;
  } else {
    // A press is reported once and then swallowed until the value returns to 0. Unfiltered values
    // 0, 200, 200, 0 give states 0, 200, 0, 0, while the held time keeps growing through the
    // second 200.
    if (m_bLatched) {
      *state = 0;
      if (value) {
        m_fHeldTime = time - m_fRestTime;
      } else {
        m_bLatched = 0;
        m_fRestTime = time;
        m_fHeldTime = 0.0f;
      }
      return;
    }
    if (value == m_u8PreviousOutput) {
      *state = 0;
    } else {
      *state = value;
      m_bLatched = 1;
    }
  }
  if (value) {
    m_fHeldTime = time - m_fRestTime;
  } else {
    m_fRestTime = time;
    m_fHeldTime = 0.0f;
  }
}

void CKInputAction::Reset() {
  m_bWaitForRest = 1;
  m_u8Raw = 0;
  m_u8PreviousOutput = 0;
  m_bLatched = 0;
  m_fRestTime = 0.0f;
  m_fHeldTime = 0.0f;
}

void CKInputAction::SelectLayout(std::uint32_t slot) {
  // Choosing an unbound layout changes nothing, so the prompt slot keeps its last usable control.
  if (!m_pBinding || slot >= CKInputBinding::kSlotCount || !m_pBinding->m_apCurrent[slot]) return;
  m_pBinding->CopySlot(CKInputBinding::kCurrentSlot, slot);
}

void CKInputAction::CopySlot(std::uint32_t destination, std::uint32_t source) {
  if (m_pBinding) m_pBinding->CopySlot(destination, source);
}

// ---- maps ------------------------------------------------------------------------------------

std::uint8_t CKInputMap::GetActionState(std::uint32_t n) const {
  // Actions come first, then sequences. With 3 actions and 2 sequences, 3 and 4 are sequences and
  // 5 reads as 0.
  if (!m_pOwner || n >= static_cast<std::uint32_t>(m_u8ActionCount) + m_u8SequenceCount) return 0;
  return m_pOwner->GetState(m_pIndices[n]);
}

CKInputAction* CKInputMap::GetAction(std::uint32_t n) const {
  if (!m_pOwner || n >= m_u8ActionCount) return nullptr;
  return m_pOwner->GetAction(m_pIndices[n]);
}

float CKInputMap::GetActionValue(std::uint32_t n) const {
  // The value is how long the action has been held, not its state byte.
  const CKInputAction* action = GetAction(n);
  return action ? action->m_fHeldTime : 0.0f;
}

std::uint8_t CKInputMap::GetActionThreshold(std::uint32_t n) const {
  const CKInputAction* action = GetAction(n);
  return action && action->m_pFilter ? action->m_pFilter->GetLevel() : 0;
}

void CKInputMap::SetActionFlag(std::uint32_t n, std::uint8_t value) {
  if (CKInputAction* action = GetAction(n)) action->m_u8UserFlag = value;
}
