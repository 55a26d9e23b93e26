#pragma once
// CKInput: the input manager. Owns the pads, mice and keyboards, the actions with their bindings
// and filters, the named input maps, the input sequences and the prompt table, all built from
// its record in the game file. Once a frame (PreUpdate) it reads the devices and turns bound
// controls into action state bytes and held times; game code reads them through a map.

#include <atomic>
#include <cstdint>

#include "core/objects/manager.h"
#include "input_logic/input_actions.h"
#include "input_logic/input_devices.h"
#include "input_logic/vibration.h"

class CKStream;

struct CKPadEntry {
  char m_szName[260] = {};
  CKPadGuid m_Instance;
  CKPadGuid m_Product;
};

// Input sequences: actions performed in order within a time limit. Each sequence writes one
// state byte after the actions' bytes: 0 idle, 255 x k / n after step k of n, 255 on completion.
struct CKInputSequenceCondition {
  std::uint8_t m_u8Action = 255;
  std::uint8_t m_u8Threshold = 127;
  float m_fMinHeld = 0.0f;
  std::uint8_t m_bDone = 0;
};
struct CKInputSequenceStep {
  std::uint8_t m_u8RequiredCount = 0;
  std::uint8_t m_u8ForbiddenCount = 0;
  CKInputSequenceCondition* m_pRequired = nullptr;
  CKInputSequenceCondition* m_pForbidden = nullptr;
};
struct CKInputSequence {
  std::uint8_t m_bEnabled = 1;
  std::uint8_t m_u8StepCount = 0;
  std::uint8_t m_u8CurrentStep = 0;
  CKInputSequenceStep* m_pSteps = nullptr;
  float m_fTimeout = 1.0f;
  float m_fDeadline = 0.0f;
  void Reset();
  // Clears the current step's done bytes, moves on and answers the progress byte.
  std::uint8_t Advance();
};
struct CKInputSequenceSet {
  std::uint8_t m_bEnabled = 0;
  std::uint8_t m_u8Count = 0;
  CKInputSequence* m_pSequences = nullptr;
  void Enable(std::uint32_t index, bool on);
  // Once a frame after the actions: states holds the action count's bytes and then one per
  // sequence; time is the scaled game-time channel's total.
  void Evaluate(std::uint8_t* states, const CKInputAction* actions, std::uint32_t actionCount, float time);
};

// Prompt table entries: kept as the configuration gives them.
struct CKInputPromptFrame {
  std::uint32_t m_u32MapHash = 0;
  std::uint32_t m_u32Context = 0;
  std::uint32_t m_u32Action = 0;
  std::uint8_t m_u8Variant = 0;
  float m_fDisplayTime = 0.0f;
};
struct CKInputPrompt {
  std::uint32_t m_u32Number = 0;
  float m_fTimer = 0.0f;
  std::uint32_t m_u32Frame = 0;
  CKInputPromptFrame* m_pFrames = nullptr;
  std::uint32_t m_u32FrameCapacity = 0;
  std::uint32_t m_u32FrameCount = 0;
};

// A control of a device: its type (kInputDevicePad, Keyboard, Mouse or None), device index and
// control number.
struct CKControlRef {
  std::uint8_t m_u8Device = 0;
  std::uint8_t m_u8Control = 0;
  std::uint32_t m_u32Type = kInputDeviceNone;
};
struct CKCaptureResult {
  bool m_bCaptured = false;
  CKControlRef m_Control;
  // The device table's word for the control (the configuration screen's name of it).
  std::int32_t m_i32TableWord = -1;
};
// Status 0: nothing captured yet (value -1); 1: assigned (value: the control's table word);
// 2: refused (value -1), nothing changed.
struct CKAssignResult {
  std::uint32_t m_u32Status = 0;
  std::int32_t m_i32Value = -1;
};

class CKInput : public CKManager {
  K_CLASS(CKInput, CKManager, kFamilyManager, 4)
 public:
  CKInput();
  ~CKInput() override;

  // ---- object and manager slots ----
  void OnUnload() override;
  std::int32_t Reset(std::uint32_t mode) override;
  // Mode 1: the configuration, then the prompt table. Mode 6: the user's bindings.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Mode 6: per action its slot-3 control {device byte, control byte, u32 type}.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void OnStart() override;
  void OnRestart() override;
  // Leaving the level.
  bool OnStop() override;
  void Pause() override;
  void Resume() override;
  std::int32_t Init(CKAppParams* params) override;
  void Shutdown() override;
  void PreUpdate(CKClock* frame) override;
  void Reserved(void* argument) override;

  // Once a frame: devices, actions, then the activity report.
  void Update(CKClock* frame) override;

  // ---- focus and key messages ----
  // On: every state is cleared and the pads are enabled; off: the pads are disabled.
  void EnablePads(bool on);
  bool ArePadsEnabled() const { return m_bPadsEnabled; }
  void ClearStates();
  void OnKeyMessage(std::uint32_t virtualKey, std::intptr_t lparam, bool pressed);
  void NotifyPads();
  void NotifyPadsWithArg(void* argument);

  // ---- maps and contexts ----
  // Name index of a map name, -1 when its hash is not stored.
  std::int32_t FindMap(const char* name) const;
  std::int32_t FindMapByHash(std::uint32_t hash) const;
  std::uint32_t GetMapHash(std::int32_t index) const;
  // The map of name index i for context j (element j of name i's maps); null out of range.
  CKInputMap* GetMap(std::int32_t index, std::uint32_t context = 0);
  // Maps by flat index (name index x context count + context), the order of the conflict check.
  std::uint32_t GetMapTotal() const { return static_cast<std::uint32_t>(m_u8MapNameCount) * m_u8ContextCount; }
  CKInputMap* GetMapAt(std::uint32_t flat) { return m_pMaps && flat < GetMapTotal() ? &m_pMaps[flat] : nullptr; }
  std::uint8_t GetMapNameCount() const { return m_u8MapNameCount; }
  std::uint8_t GetContextCount() const { return m_u8ContextCount; }
  // 1, or 0 when the context is out of range or there are no actions.
  std::int32_t SetMapEnabled(std::uint32_t context, bool on);
  bool IsMapEnabled(std::uint32_t context) const { return context < 32 && (m_u32EnabledContexts >> context) & 1u; }
  void ResetContextActions(std::uint32_t context);
  void SelectLayout(std::uint32_t slot);
  std::uint32_t GetLayout() const { return m_u32Layout; }

  // ---- devices ----
  CKPadDevice* GetPad(std::uint32_t n) { return n < m_u8PadCount ? &m_pPads[n] : nullptr; }
  CKMouseDevice* GetMouse(std::uint32_t n) { return n < m_u8MouseCount ? &m_pMice[n] : nullptr; }
  CKKeyboardDevice* GetKeyboard(std::uint32_t n) { return n < m_u8KeyboardCount ? &m_pKeyboards[n] : nullptr; }
  std::uint8_t GetPadDeviceCount() const { return m_u8PadCount; }
  std::uint8_t GetMouseCount() const { return m_u8MouseCount; }
  std::uint8_t GetKeyboardCount() const { return m_u8KeyboardCount; }
  bool AreDevicesCreated() const { return m_bDevicesCreated.load(std::memory_order_acquire) != 0; }
  std::uint32_t GetGlyphBase() const { return 24; }

  // ---- actions and states ----
  std::uint8_t GetActionCount() const { return m_u8ActionCount; }
  CKInputAction* GetAction(std::uint32_t index) { return index < m_u8ActionCount ? &m_pActions[index] : nullptr; }
  std::uint32_t GetStateCount() const { return static_cast<std::uint32_t>(m_u8ActionCount) + m_u8SequenceCount; }
  std::uint8_t GetState(std::uint32_t index) const { return index < GetStateCount() ? m_pStates[index] : 0; }
  // Tests and stand-ins drive a state byte directly.
  void SetStateForTest(std::uint32_t index, std::uint8_t value) {
    if (index < GetStateCount()) m_pStates[index] = value;
  }
  std::uint8_t GetActivityMask() const { return m_u8ActivityMask; }
  std::uint8_t IsPadInUse() const { return m_u8PadInUse; }
  bool IsSuspended() const { return m_bSuspended != 0; }
  const CKInputSequenceSet& GetSequenceSet() const { return m_SequenceSet; }
  // The sequence step of the frame; time is the scaled game-time channel's total.
  void EvaluateSequences(float time) { m_SequenceSet.Evaluate(m_pStates, m_pActions, m_u8ActionCount, time); }

  // ---- prompts ----
  std::uint32_t GetPromptCount() const { return m_u32PromptCount; }
  const CKInputPrompt* GetPrompt(std::uint32_t n) const { return n < m_u32PromptCount ? &m_pPrompts[n] : nullptr; }
  // The current frame of the last entry with that number; null when none has it or it has no frame.
  const CKInputPromptFrame* FindPrompt(std::uint32_t number) const;
  // Once a frame, also while input is suspended: step is the unscaled frame length.
  void AnimatePrompts(float step);
  void RewindPrompts();
  // The 16-bit font glyph of the control bound to action n of map (name index, context): pad
  // 0xE800 + 2c (+ 0x200 with a 360-style pad), key 0xEE00 + 2g, mouse 0xEC00 + 2c, else 63; + 1
  // for the variant. Slot 3 when keyboardSlot, else 4.
  std::uint16_t GetActionGlyph(std::int32_t mapIndex, std::uint32_t context, std::uint32_t action,
                               std::uint8_t variant, bool keyboardSlot);
  std::uint16_t GetActionGlyphByHash(std::uint32_t mapHash, std::uint32_t context, std::uint32_t action,
                                     std::uint8_t variant, bool keyboardSlot);

  // ---- capture and rebinding (the key-configuration screen) ----
  static constexpr float kCaptureArmSeconds = 2.0f;
  // Called every frame while the screen waits; the action's filter tests keys and mouse controls.
  CKCaptureResult CaptureControl(const CKInputAction* action);
  // Binds the next captured control to the listed actions (maps by flat index), swapping it away
  // from any other action that had it. Slot 3 is compared when keyboardOnly, else slot 4.
  CKAssignResult AssignControl(std::uint8_t player, const std::uint32_t* maps, const std::uint32_t* actions,
                               std::uint32_t count, bool keyboardOnly);
  // The device control slot 3 (keyboardSlot) or 4 points at; type none when unbound or when no
  // device owns the pointer (reported).
  CKControlRef FindControlOfBinding(const CKInputBinding* binding, bool keyboardSlot) const;
  bool IsCaptureArmed() const { return m_bCaptureArmed != 0; }
  float GetCaptureTimer() const { return m_fCaptureTimer; }
  // The scaled frame length the capture timer grows by (taken from each frame record).
  void SetFrameStep(float step) { m_fFrameStep = step; }

  // ---- pad list ----
  // Rebuilds the pad list from the attached controllers.
  void EnumeratePads();
  // Pad records: the list, then each record created on its index with two stopped motors.
  void CreatePads();
  // The list the enumeration found, then "_none".
  std::uint32_t GetPadCount() const { return m_u32PadListCount + 1; }
  // False when the GUID is not listed: "_none" for the null GUID, else "<name> (pad <n>)"; cut to
  // capacity.
  bool GetPadName(const CKPadGuid& guid, char* buffer, std::uint32_t capacity) const;
  std::int32_t FindPadEntry(const CKPadGuid& guid) const;
  const CKPadGuid& GetPadEntryGuid(std::int32_t index) const;
  // Entry 0 releases the record's controller; entry k binds list entry k - 1.
  void AssignPad(CKPadDevice* pad, std::uint32_t entry);
  // A null or null GUID releases; else binds that controller.
  void AssignPadByGuid(CKPadDevice* pad, const CKPadGuid* guid);
  // Instance GUID of pad record n (the null GUID when there are no records).
  const CKPadGuid& GetPadGuid(std::uint32_t n) const;
  bool IsAny360PadPresent() const;
  // Tests: replaces the list.
  void SetPads(const CKPadEntry* pads, std::uint32_t count);

  // ---- vibration ----
  static constexpr std::uint32_t kVibrationNodes = 5;
  void SetVibrationEnabled(std::uint8_t enabled);
  std::uint8_t GetVibrationEnabled() const { return m_u8VibrationAllowed; }
  // 1 started or nothing to do; 0 when no node is free or an untimed request of that owner and
  // key exists.
  std::int32_t StartVibration(const CKVibrationData* data);
  std::int32_t StopVibration(const void* owner, std::uint8_t key);
  bool IsVibrating(const void* owner, std::uint8_t key) const;
  void StopAllVibrations();
  void SuspendVibrations();
  void ResumeVibrations();
  // Once a frame after the pads are read: t is the real-time channel's total.
  void UpdateVibrations(float time);
  const CKMotorState* GetMotorState(std::uint32_t pad, std::uint32_t motor) const {
    return pad < m_u8PadCount && motor < 2 && m_pMotorStates ? &m_pMotorStates[pad * 2 + motor] : nullptr;
  }
  std::uint32_t GetActiveVibrationCount() const;

 private:
  friend class CKInputConfigReader;
  friend class CKInputBinding;

  void ReleaseConfiguration();
  void ReleaseDevices();
  void SetPadsAppend(const CKPadEntry& entry);
  void ForgetAppliedMotors();
  void ClearStateBytes();
  void ReportActivity();
  // Tells the game manager which menu actions are marked this frame (SetMenuPressed).
  void MarkMenuActions();
  bool IsAnyControlPressed(const CKInputAction* action) const;
  std::int32_t TableWordOf(const CKControlRef& control) const;
  bool LoadUserBindings(CKStream* stream);

  CKPadDevice* m_pPads = nullptr;
  std::uint8_t m_u8PadCount = 0;
  CKMouseDevice* m_pMice = nullptr;
  std::uint8_t m_u8MouseCount = 0;
  CKKeyboardDevice* m_pKeyboards = nullptr;
  std::uint8_t m_u8KeyboardCount = 0;
  std::uint8_t m_au8PadConfig[2] = {};
  std::uint8_t m_u8VibrationAllowed = 0;
  CKInputAction* m_pActions = nullptr;
  std::uint8_t m_u8ActionCount = 0;
  std::uint8_t* m_pStates = nullptr;  // A + S
  CKAppParams* m_pAppParams = nullptr;
  CKInputThresholdFilter* m_pThresholdFilters = nullptr;
  CKInputStepFilter* m_pStepFilters = nullptr;
  CKInputRangeFilter* m_pRangeFilters = nullptr;
  std::uint8_t m_au8FilterCounts[3] = {};
  CKInputBinding* m_pBindings = nullptr;
  std::uint32_t m_u32BindingCount = 0;
  CKInputSequenceSet m_SequenceSet;
  std::uint8_t m_u8SequenceCount = 0;
  std::uint8_t m_u8MapNameCount = 0;
  std::uint8_t m_u8ContextCount = 0;
  std::uint8_t* m_pContextActionCounts = nullptr;
  std::uint8_t** m_ppContextActions = nullptr;
  std::uint8_t* m_pContextSequenceCounts = nullptr;
  std::uint8_t** m_ppContextSequences = nullptr;
  CKInputMap* m_pMaps = nullptr;  // M x L, name major
  CKInputSequence* m_pSequences = nullptr;
  CKInputSequenceStep* m_pSteps = nullptr;
  std::uint32_t m_u32StepCount = 0;
  CKInputSequenceCondition* m_pConditions = nullptr;
  std::uint32_t m_u32ConditionCount = 0;
  std::uint32_t* m_pNameHashes = nullptr;
  std::uint8_t m_bCaptureArmed = 0;
  float m_fCaptureTimer = 0.0f;
  float m_fFrameStep = 0.0f;
  std::uint32_t m_u32EnabledContexts = 0;
  std::uint8_t m_u8PadInUse = 0;
  std::uint32_t m_u32Layout = 0;
  std::uint8_t m_bSuspended = 0;
  // Read by the loading-screen thread through NotifyPads.
  std::atomic<std::uint8_t> m_bDevicesCreated{0};
  std::uint8_t m_u8ActivityMask = 0;
  CKInputPrompt* m_pPrompts = nullptr;
  std::uint32_t m_u32PromptCount = 0;

  bool m_bPadsEnabled = false;
  CKPadEntry* m_pPadList = nullptr;
  std::uint32_t m_u32PadListCount = 0;
  std::uint32_t m_u32PadListCapacity = 0;
  CKVibrationRequest m_aVibrationNodes[kVibrationNodes];
  CKVibrationRequest* m_pActiveVibrations = nullptr;
  CKVibrationRequest* m_pFreeVibrations = nullptr;
  CKVibrationRequest m_aSavedVibrations[kVibrationNodes];
  CKMotorState* m_pMotorStates = nullptr;  // two a pad record
  float m_fVibrationTime = 0.0f;
};
