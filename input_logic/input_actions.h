#pragma once
// Actions, their bindings and filters, and the input maps that number them per user of input.

#include <cstdint>

class CKInput;

// ---- filters ---------------------------------------------------------------------------------

class CKInputFilter {
 public:
  virtual ~CKInputFilter() = default;
  virtual std::uint8_t Filter(std::uint8_t value) = 0;
  virtual std::uint8_t Test(std::uint8_t value) const = 0;
  virtual std::uint8_t GetLevel() const = 0;
  virtual std::uint32_t GetKind() const = 0;
};

class CKInputThresholdFilter final : public CKInputFilter {
 public:
  void Init(std::uint8_t threshold, std::uint8_t low, std::uint8_t high, std::uint8_t releaseMode);
  std::uint8_t Filter(std::uint8_t value) override;
  std::uint8_t Test(std::uint8_t value) const override { return value > m_u8Threshold ? m_u8High : m_u8Low; }
  std::uint8_t GetLevel() const override { return m_u8Threshold; }
  std::uint32_t GetKind() const override { return 0; }

  std::uint8_t m_u8Threshold = 127;
  std::uint8_t m_u8Low = 0;
  std::uint8_t m_u8High = 255;
  std::uint8_t m_u8ReleaseMode = 0;
  std::uint8_t m_u8Latch = 0;
};

class CKInputStepFilter final : public CKInputFilter {
 public:
  static constexpr std::uint8_t kMaxStates = 4;
  // count states, count - 1 thresholds; a count of 0 or above kMaxStates keeps the defaults.
  bool Init(std::uint8_t count, const std::uint8_t* thresholds, const std::uint8_t* states);
  std::uint8_t Filter(std::uint8_t value) override { return Test(value); }
  std::uint8_t Test(std::uint8_t value) const override;
  std::uint8_t GetLevel() const override { return m_au8Thresholds[0]; }
  std::uint32_t GetKind() const override { return 1; }

  std::uint8_t m_u8Count = 4;
  std::uint8_t m_au8Thresholds[kMaxStates - 1] = {80, 130, 200};
  std::uint8_t m_au8States[kMaxStates] = {0, 100, 200, 255};
};

class CKInputRangeFilter final : public CKInputFilter {
 public:
  void Init(std::uint8_t low, std::uint8_t high);
  std::uint8_t Filter(std::uint8_t value) override;
  std::uint8_t Test(std::uint8_t value) const override { return value > m_u8Low ? value : 0; }
  std::uint8_t GetLevel() const override { return m_u8Low; }
  std::uint32_t GetKind() const override { return 2; }

  std::uint8_t m_u8Low = 80;
  std::uint8_t m_u8High = 255;
};

// ---- bindings --------------------------------------------------------------------------------

enum : std::uint32_t { kInputDevicePad = 0, kInputDeviceKeyboard = 1, kInputDeviceMouse = 2, kInputDeviceNone = 4 };

// Slots 0-3 are layouts, slot 4 the layout chosen for prompts, capture and wait-for-rest.
class CKInputBinding {
 public:
  static constexpr std::uint32_t kSlotCount = 5;
  static constexpr std::uint32_t kCurrentSlot = 4;

  CKInputBinding();
  // Points slot k at device d's control c of type t; anything out of range leaves it unbound.
  void Bind(std::uint8_t device, std::uint8_t control, std::uint32_t type, std::uint32_t slot);
  void Unbind(std::uint32_t slot);
  void CopySlot(std::uint32_t destination, std::uint32_t source);

  CKInput* m_pOwner = nullptr;
  const std::uint8_t* m_apCurrent[kSlotCount];
  const std::uint8_t* m_apPrevious[kSlotCount];
  std::uint32_t m_au32Type[kSlotCount];
  std::uint8_t m_au8Device[kSlotCount];
  std::uint8_t m_au8Control[kSlotCount];
};

// ---- actions ---------------------------------------------------------------------------------

class CKInputAction {
 public:
  // One frame: writes the action's state byte; time is the real-time channel's total.
  void Update(std::uint8_t* state, float time);
  void Reset();
  void SelectLayout(std::uint32_t slot);
  void CopySlot(std::uint32_t destination, std::uint32_t source);

  std::uint8_t m_bEnabled = 1;
  std::uint8_t m_bLatched = 0;
  std::uint8_t m_u8Raw = 0;
  std::uint8_t m_u8PreviousOutput = 0;
  CKInputFilter* m_pFilter = nullptr;
  CKInputBinding* m_pBinding = nullptr;
  std::uint8_t m_bContinuous = 0;
  float m_fRestTime = 0.0f;
  float m_fHeldTime = 0.0f;
  std::uint8_t m_bWaitForRest = 1;
  std::uint8_t m_u8UserFlag = 0;
};

// ---- maps ------------------------------------------------------------------------------------

// One user's numbering of the manager's actions and sequences for one context: entries below
// the action count are global action indices, the others index the sequence state bytes.
class CKInputMap {
 public:
  CKInputMap() = default;
  CKInputMap(const CKInputMap&) = delete;
  CKInputMap& operator=(const CKInputMap&) = delete;
  ~CKInputMap() { delete[] m_pIndices; }

  // 0 for a number not below a + s.
  std::uint8_t GetActionState(std::uint32_t n) const;
  // Null when n is not an action entry of the map.
  CKInputAction* GetAction(std::uint32_t n) const;
  float GetActionValue(std::uint32_t n) const;
  std::uint8_t GetActionThreshold(std::uint32_t n) const;
  void SetActionFlag(std::uint32_t n, std::uint8_t value);

  std::uint8_t GetActionCount() const { return m_u8ActionCount; }
  std::uint8_t GetSequenceCount() const { return m_u8SequenceCount; }
  std::uint32_t GetIndex(std::uint32_t n) const { return n < static_cast<std::uint32_t>(m_u8ActionCount) + m_u8SequenceCount ? m_pIndices[n] : 0; }

  std::uint8_t m_u8ActionCount = 0;
  std::uint8_t m_u8SequenceCount = 0;
  std::uint32_t* m_pIndices = nullptr;  // a + s entries
  CKInput* m_pOwner = nullptr;
};
