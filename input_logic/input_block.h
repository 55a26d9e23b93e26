#pragma once
// Input blocks: action blocks turn a player's actions (read through the game
// manager's action queries) into success and failure signals inside a time
// window; a sequential block holds a circuit's steps, measures the progress
// and reports the sequence's result. Main thread only.

#include <cstdint>

#include "input_logic/block.h"

class CKGameManager;

class CKInputBlock : public CKBlock {
  K_KIND(CKInputBlock, CKBlock, MakeTypeId(kFamilyLogic, 394))
 public:
  static constexpr std::uint16_t kNoGlyph = 63;
  // The input manager's glyph base.
  static constexpr std::int32_t kGlyphBase = 24;

  virtual void SetFirstPlayer(bool first) { m_u8Player = first ? 0 : 1; }
  virtual std::int32_t GetGlyphId() { return -1; }
  virtual void SetGlyphId(std::int32_t id, bool notify) { (void)id; (void)notify; }
  virtual bool IsBlinking() { return false; }
  virtual void SetBlinking(bool on) { (void)on; }
  virtual bool IsActionHeld() { return false; }
  virtual bool IsIconScaled() { return false; }
  virtual void SetIconScaled(bool on) { (void)on; }
  virtual std::uint16_t GetGlyph() { return kNoGlyph; }
  virtual std::int32_t GetIndex() { return -1; }
  virtual void SetIndex(std::int32_t index, bool notify) { (void)index; (void)notify; }
  virtual void SetAnalogAccepted(bool on) { (void)on; }
  virtual void SetNoRelease(bool on) { (void)on; }
  virtual void SetStateMin(std::uint8_t value) { (void)value; }
  virtual void SetStateMax(std::uint8_t value) { (void)value; }
  virtual void SetStartDelay(float seconds) { (void)seconds; }
  virtual void SetWindow(float seconds) { (void)seconds; }
  virtual void SetHoldTime(float seconds) { (void)seconds; }
  virtual void SetEndDelay(float seconds) { (void)seconds; }
  virtual bool HasSucceeded() { return false; }
  virtual bool HasFailed() { return false; }

  void Start() override { Register(); }
  void Stop() override { Unregister(); }
  // An off block stays registered (and keeps its place in the circuit) but its update does
  // nothing: it reports neither success nor failure until it is switched on again.
  void SetEnabled(bool on) { m_u8Off = on ? 0 : 1; }
  bool IsEnabled() const { return m_u8Off == 0; }
  std::uint32_t CollectAnchors(CKPtrArray* out) override;
  void UnlinkAnchors() override;
  // The start and stop rule: stop wins; a root restarts at every start signal, a child only when idle.
  void OnInputChanged(std::uint8_t value) override;
  // After the block part: player byte, start and stop anchor references.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  // Raises `counter` past the largest index below the block (sequential blocks; others answer it unchanged).
  std::int32_t NextFreeIndex(std::int32_t counter);
  // Through a root's current top-level sequence (sequential blocks; others answer 0).
  float GetResultValue();
  float GetProgress();
  void SetProgress(float value);

  // The glyph of a glyph id: 63 for -1, else 2 x (base + id - 0xC00) as 16 bits.
  static std::uint16_t GlyphOf(std::int32_t glyphId);
  // The glyph of the control bound to game action `action` for `player` in the game manager's
  // input map; kNoGlyph without a game manager, map or input.
  static std::uint16_t ActionGlyph(std::uint8_t player, std::uint32_t action);
  // The game manager's answers for the block's player (neutral without one).
  static CKGameManager* GameManager();
  std::uint8_t ActionState(std::uint32_t action) const;
  float ActionValue(std::uint32_t action) const;
  bool IsActionActive(std::uint32_t action) const { return ActionState(action) > 127 || ActionValue(action) > 0.0f; }

  std::uint8_t m_u8Player = 0;
  std::uint8_t m_u8Off = 0;
  CKInputAnchor* m_pStartAnchor = nullptr;
  CKInputAnchor* m_pStopAnchor = nullptr;
};

// The growable list of wrong actions (u32 numbers, -1 skipped).
struct CKActionList {
  ~CKActionList() { Clear(); }
  void Clear();
  bool Load(CKStream* stream);
  // Any listed action active for the block's player.
  bool AnyActive(const CKInputBlock* block) const;

  std::uint32_t* m_pu32Data = nullptr;
  std::uint32_t m_u32Count = 0;
};

class CKInputBlockAction : public CKInputBlock {
  K_KIND(CKInputBlockAction, CKInputBlock, MakeTypeId(kFamilyLogic, 386))
 public:
  enum : std::uint32_t { kWaiting = 0, kWindow = 1, kHolding = 2, kRelease = 3, kShowing = 4, kIdle = 5 };
  enum : std::uint8_t {
    kBlinking = 1u << 0,
    kScaled = 1u << 1,
    kAnyOtherWrong = 1u << 2,
    kAnalog = 1u << 3,
    kNoRelease = 1u << 4,
    kSucceeded = 1u << 5,
    kFailed = 1u << 6,
  };

  virtual bool IsInputCorrect() = 0;
  virtual bool IsWrongInput() { return m_WrongActions.AnyActive(this); }

  std::int32_t GetGlyphId() override { return m_i32GlyphId; }
  void SetGlyphId(std::int32_t id, bool notify) override;
  bool IsBlinking() override { return (m_u8Flags & kBlinking) != 0; }
  void SetBlinking(bool on) override { SetFlag(kBlinking, on); }
  bool IsIconScaled() override { return (m_u8Flags & kScaled) != 0; }
  void SetIconScaled(bool on) override { SetFlag(kScaled, on); }
  std::uint16_t GetGlyph() override { return GlyphOf(m_i32GlyphId); }
  std::int32_t GetIndex() override { return m_i32Index; }
  void SetIndex(std::int32_t index, bool notify) override;
  void SetStartDelay(float seconds) override { m_fDelay = seconds; }
  void SetWindow(float seconds) override { m_fWindow = seconds; }
  void SetHoldTime(float seconds) override { m_fHoldTime = seconds; }
  void SetEndDelay(float seconds) override { m_fEndDelay = seconds; }
  bool HasSucceeded() override { return (m_u8Flags & kSucceeded) != 0; }
  bool HasFailed() override { return (m_u8Flags & kFailed) != 0; }

  void Start() override;
  void Stop() override;
  void Update(float step) override;
  std::uint32_t CollectAnchors(CKPtrArray* out) override;
  void UnlinkAnchors() override;
  // After the input-block part: the action part; the class part follows in the concrete classes.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override { m_WrongActions.Clear(); }

  std::uint32_t m_u32State = kIdle;
  std::int32_t m_i32GlyphId = -1;
  std::int32_t m_i32Index = -1;
  float m_fElapsed = 0.0f;
  CKActionList m_WrongActions;
  float m_fDelay = 0.0f;
  float m_fWindow = 0.0f;
  float m_fHoldTime = 0.0f;
  float m_fEndDelay = 0.0f;
  CKOutputAnchor* m_pSuccessAnchor = nullptr;
  CKOutputAnchor* m_pFailureAnchor = nullptr;
  std::uint8_t m_u8Flags = 0;

 protected:
  void SetFlag(std::uint8_t bit, bool on) { m_u8Flags = on ? (m_u8Flags | bit) : (m_u8Flags & ~bit); }
  // One pass of the update; true when the state changed and the pass runs again with the same step.
  bool Step(float step);
  // State 2: true (after a result) when the block's own rule decided; the stick turns, the others hold.
  virtual bool StepHolding();
  void Succeed();
  void Fail();
  void NotifyIndexChanged();
  void NotifyGlyphChanged();
};

class CKInputBlockSingleAction : public CKInputBlockAction {
  K_CLASS(CKInputBlockSingleAction, CKInputBlockAction, kFamilyLogic, 492)
 public:
  void SetAnalogAccepted(bool on) override { SetFlag(kAnalog, on); }
  void SetNoRelease(bool on) override { SetFlag(kNoRelease, on); }
  void SetStateMin(std::uint8_t value) override { m_u8StateMin = value; }
  void SetStateMax(std::uint8_t value) override { m_u8StateMax = value; }
  bool IsActionHeld() override;
  // Without a glyph id of its own: the glyph of the control bound to the player's copy of its action.
  std::uint16_t GetGlyph() override;
  bool IsInputCorrect() override { return IsCorrect(m_u32Action); }
  bool IsWrongInput() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  bool IsCorrect(std::uint32_t action) const;

  std::uint32_t m_u32Action = 0;
  std::uint8_t m_u8StateMin = 0;
  std::uint8_t m_u8StateMax = 255;
};

class CKInputBlockDoubleAction : public CKInputBlockAction {
  K_CLASS(CKInputBlockDoubleAction, CKInputBlockAction, kFamilyLogic, 505)
 public:
  void SetAnalogAccepted(bool on) override { SetFlag(kAnalog, on); }
  void SetNoRelease(bool on) override { SetFlag(kNoRelease, on); }
  void SetStateMin(std::uint8_t value) override { m_u8StateMin = value; }
  void SetStateMax(std::uint8_t value) override { m_u8StateMax = value; }
  bool IsInputCorrect() override { return IsCorrect(m_au32Actions[0]) && IsCorrect(m_au32Actions[1]); }
  bool IsWrongInput() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  bool IsCorrect(std::uint32_t action) const;

  std::uint32_t m_au32Actions[2] = {0, 0};
  std::uint8_t m_u8StateMin = 0;
  std::uint8_t m_u8StateMax = 255;
};

class CKInputBlockStickCircleAction : public CKInputBlockAction {
  K_CLASS(CKInputBlockStickCircleAction, CKInputBlockAction, kFamilyLogic, 494)
 public:
  static constexpr std::uint32_t kNoQuadrant = 4;

  void Start() override;
  bool IsInputCorrect() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  std::uint32_t m_u32Stick = 0;
  std::uint32_t m_u32TurnDirection = 0;
  std::uint32_t m_u32Quadrant = kNoQuadrant;
  std::uint8_t m_u8RequiredSteps = 0;
  std::int8_t m_i8Steps = 0;

 protected:
  bool StepHolding() override;

 private:
  bool TestQuadrant(std::uint32_t q);
  bool IsDirectionHeld(std::uint32_t direction) const;
};

class CKInputBlockSequential : public CKInputBlock {
  K_CLASS(CKInputBlockSequential, CKInputBlock, kFamilyLogic, 393)
 public:
  enum : std::uint32_t { kWaiting = 0, kRunning = 1, kShowing = 2, kIdle = 3 };
  enum : std::uint8_t { kBlinking = 1u << 0, kScaled = 1u << 1, kSucceeded = 1u << 2, kFailed = 1u << 3 };
  // Children arrays and nesting deeper than this are not walked (level data is checked against it once).
  static constexpr std::uint32_t kMaxNesting = 64;

  ~CKInputBlockSequential() override;

  void SetFirstPlayer(bool first) override;
  std::int32_t GetGlyphId() override { return m_i32GlyphId; }
  void SetGlyphId(std::int32_t id, bool notify) override;
  bool IsBlinking() override { return (m_u8Flags & kBlinking) != 0; }
  void SetBlinking(bool on) override;
  bool IsIconScaled() override { return (m_u8Flags & kScaled) != 0; }
  void SetIconScaled(bool on) override;
  std::uint16_t GetGlyph() override { return GlyphOf(m_i32GlyphId); }
  std::int32_t GetIndex() override { return m_i32Index; }
  void SetIndex(std::int32_t index, bool notify) override;
  void SetAnalogAccepted(bool on) override;
  void SetNoRelease(bool on) override;
  void SetStateMin(std::uint8_t value) override;
  void SetStateMax(std::uint8_t value) override;
  void SetStartDelay(float seconds) override { m_fStartDelay = seconds; }
  void SetWindow(float seconds) override;
  void SetHoldTime(float seconds) override;
  void SetEndDelay(float seconds) override { m_fEndDelay = seconds; }
  bool HasSucceeded() override;
  bool HasFailed() override;

  void Start() override;
  void Stop() override;
  void Update(float step) override;
  std::uint32_t CollectAnchors(CKPtrArray* out) override;
  void UnlinkAnchors() override;
  void OnInputChanged(std::uint8_t value) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Drops children that are missing or that lead back to this block, so every walk down ends.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void ReleaseData() override;

  bool IsWrongInput() const { return m_WrongActions.AnyActive(this); }
  std::int32_t GetCurrentStep() const;
  void RecomputeGlyphId();
  void RecomputeIndex();
  // The current position child's x, y pair, else a fixed (0, 0).
  const float* GetPointerPosition() const;
  // The position block that started last below this one (the root's pointer object).
  CKInputBlock* GetCurrentPositionChild() const { return m_pCurrentPosition; }
  CKInputBlock* FindBlockByIndex(std::int32_t index, std::uint16_t* glyph);
  CKInputBlock* GetCurrentGlyphBlock(std::uint16_t* glyph);
  std::int32_t NextFreeIndexBelow(std::int32_t counter, std::uint32_t depth) const;

  std::uint32_t GetChildCount() const { return m_u32ChildCount; }
  CKBlock* GetChild(std::uint32_t i) const { return i < m_u32ChildCount ? m_ppChildren[i] : nullptr; }

  std::uint32_t m_u32State = kIdle;
  std::int32_t m_i32GlyphId = -1;
  std::int32_t m_i32Index = -1;
  std::int32_t m_i32StepCount = 0;
  float m_fElapsed = 0.0f;
  CKActionList m_WrongActions;
  CKBlock* m_pActive = nullptr;  // head of the registered children
  CKInputBlock* m_pCurrentPosition = nullptr;
  CKInputBlock* m_pCurrentAction = nullptr;
  CKInputBlockSequential* m_pCurrentLabelled = nullptr;
  CKInputBlockSequential* m_pCurrentTopLevel = nullptr;
  float m_fResultValue = 0.0f;
  float m_fStartDelay = 0.0f;
  float m_fEndDelay = 0.0f;
  float m_fProgress = 0.0f;
  float m_fSavedProgress = 0.0f;
  CKOutputAnchor* m_pStartedAnchor = nullptr;
  CKOutputAnchor* m_pStoppedAnchor = nullptr;
  CKInputAnchor* m_pSuccessInput = nullptr;
  CKInputAnchor* m_pFailureInput = nullptr;
  CKOutputAnchor* m_pSuccessAnchor = nullptr;
  CKOutputAnchor* m_pFailureAnchor = nullptr;
  std::uint8_t m_u8Flags = 0;

 private:
  template <class F>
  void ForEachInputChild(F&& f) {
    for (std::uint32_t i = 0; i < m_u32ChildCount; ++i)
      if (m_ppChildren[i] && m_ppChildren[i]->IsKindOf(CKInputBlock::kTypeId)) f(static_cast<CKInputBlock*>(m_ppChildren[i]));
  }
  void SetFlag(std::uint8_t bit, bool on) { m_u8Flags = on ? (m_u8Flags | bit) : (m_u8Flags & ~bit); }
  void FailSequence();
  CKInputBlock* FindBelow(std::int32_t index, std::uint16_t* glyph, std::uint32_t depth);
  // Whether `target` lies at or below `from` (each block visited once).
  static bool Reaches(const CKBlock* target, const CKBlock* from);

  CKBlock** m_ppChildren = nullptr;
  std::uint32_t m_u32ChildCount = 0;
};
