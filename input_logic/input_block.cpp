/*
 * Runs timed input prompts: a block waits, opens a window, checks the player's actions and reports
 * success or failure. Action blocks are state machines stepped by Update; sequential blocks step
 * the children in their active list and track the current child and the progress made. Anchors
 * carry control: raised inputs start, stop or settle a block, and results leave as raised output
 * anchors plus flag bits that the next update clears. Starting children write themselves into
 * their ancestors, which answer queries from those pointers. AfterLoad must follow Load before the
 * tree is walked, as it removes children that loop back.
 */
#include "input_logic/input_block.h"

#include <cstdlib>
#include <vector>

#include "core/game/game_manager.h"
#include "core/runtime/memory.h"
#include "core/io/stream.h"
#include "core/runtime/utils.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/input.h"
#include "input_logic/position_block.h"
#include "input_logic/detail/logic_log.h"
#include "platform/os/log.h"

namespace {

// Marks an unused entry in a wrong-action list and an action block without an action of its own.
constexpr std::uint32_t kNoAction = 0xFFFFFFFFu;
// The answer from MapMenuAction that means no action belongs to the direction.
constexpr std::uint8_t kNoMapping = 255;
// A state change runs the update again with the same step; 0 -> 1 -> 2 is the longest chain.
constexpr int kMaxPasses = 4;

bool ReadAnchorRefs(CKStream* stream, std::initializer_list<CKInputAnchor**> inputs) {
  // Takes the addresses of the fields, in record order. A result below 4 counts as a cut-off
  // stream; fields before it have already been handed to the stream by then.
  for (CKInputAnchor** field : inputs)
    if (stream->ReadObjectRef(field) < 4) return false;
  return true;
}
bool ReadAnchorRefs(CKStream* stream, std::initializer_list<CKOutputAnchor**> outputs) {
  for (CKOutputAnchor** field : outputs)
    if (stream->ReadObjectRef(field) < 4) return false;
  return true;
}

}  // namespace

// ---- wrong-action lists -------------------------------------------------------------------------------------------

void CKActionList::Clear() {
  FreeMemory(m_pu32Data);
  m_pu32Data = nullptr;
  m_u32Count = 0;
}

bool CKActionList::Load(CKStream* stream) {
  // Clearing first lets the same list be loaded again without losing hold of the old array.
  Clear();
  std::uint32_t n = 0;
  if (!stream->ReadCount(&n, sizeof(std::uint32_t))) return false;
  if (!n) return true;
  m_pu32Data = static_cast<std::uint32_t*>(AllocMemory(sizeof(std::uint32_t) * n));
  if (!m_pu32Data) return false;
  for (std::uint32_t i = 0; i < n; ++i)
    if (!stream->ReadValue(&m_pu32Data[i])) return false;
  // The count is set only after every entry has been read. A load that breaks off leaves it at 0,
  // so AnyActive never looks at a half-filled array.
  m_u32Count = n;
  return true;
}

bool CKActionList::AnyActive(const CKInputBlock* block) const {
  // Placeholder entries are skipped; an empty list is never active.
  for (std::uint32_t i = 0; i < m_u32Count; ++i)
    if (m_pu32Data[i] != kNoAction && block->IsActionActive(m_pu32Data[i])) return true;
  return false;
}

// ---- input blocks -------------------------------------------------------------------------------------------------

CKGameManager* CKInputBlock::GameManager() {
  CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  // The kind is checked before the cast, and callers must cope with null: without a manager,
  // states and values read as 0.
  return object && object->IsKindOf(CKGameManager::kTypeId) ? static_cast<CKGameManager*>(object) : nullptr;
}

std::uint8_t CKInputBlock::ActionState(std::uint32_t action) const {
  CKGameManager* manager = GameManager();
  return manager ? manager->GetActionState(action, m_u8Player) : 0;
}

float CKInputBlock::ActionValue(std::uint32_t action) const {
  CKGameManager* manager = GameManager();
  return manager ? manager->GetActionValue(action, m_u8Player) : 0.0f;
}

std::uint16_t CKInputBlock::GlyphOf(std::int32_t glyphId) {
  if (glyphId == -1) return kNoGlyph;
  // The sum is unsigned, so a negative id wraps instead of overflowing, and the cast keeps the low
  // 16 bits. Neighbouring ids end up 2 apart.
  const std::uint32_t glyph = 2u * (static_cast<std::uint32_t>(kGlyphBase) + static_cast<std::uint32_t>(glyphId) - 0xC00u);
  return static_cast<std::uint16_t>(glyph);
}

std::int32_t CKInputBlock::Load(CKStream* stream, std::uint32_t mode) {
  // Modes other than kModeLevel report success without touching the stream. The derived blocks do
  // the same, so each level of the hierarchy can test the mode for itself.
  if (mode != kModeLevel) return 1;
  if (CKBlock::Load(stream, mode) != 1) return 0;
  if (!stream->ReadValue(&m_u8Player) || !ReadAnchorRefs(stream, {&m_pStartAnchor, &m_pStopAnchor})) {
    PC_LOG(Warn, kLogicLog, "input block %u cut off at offset %d", m_u16Number, stream->Tell());
    return 0;
  }
  // Only players 0 and 1 exist for a block, so a stored 7 becomes 1.
  if (m_u8Player > 1) m_u8Player = 1;
  return 1;
}

std::uint32_t CKInputBlock::CollectAnchors(CKPtrArray* out) {
  PushPtrArray(out, m_pStartAnchor);
  PushPtrArray(out, m_pStopAnchor);
  // The total covers whatever the array held on entry too, not just the anchors added here.
  return out->m_u32Count;
}

void CKInputBlock::UnlinkAnchors() {
  UnlinkAnchor(m_pStartAnchor);
  UnlinkAnchor(m_pStopAnchor);
}

void CKInputBlock::OnInputChanged(std::uint8_t value) {
  if (value != 1) return;
  // Stop is tested first and both anchors are consumed, so a start raised together with a stop is
  // discarded rather than left pending.
  if (AnchorValue(m_pStopAnchor)) {
    SetAnchor(m_pStartAnchor, 0);
    SetAnchor(m_pStopAnchor, 0);
    Stop();
    return;
  }
  if (AnchorValue(m_pStartAnchor)) {
    SetAnchor(m_pStartAnchor, 0);
    // A child that is already running ignores another start. A block without a parent is started
    // over, which resets its state and clock.
    if (!m_pParent || !m_u8Registered) Start();
  }
}

std::int32_t CKInputBlock::NextFreeIndex(std::int32_t counter) {
  // A block that isn't a sequence has nothing below it to count and hands the counter back
  // unchanged.
  if (!IsKindOf(CKInputBlockSequential::kTypeId)) return counter;
  return static_cast<CKInputBlockSequential*>(this)->NextFreeIndexBelow(counter, 0);
}

namespace {

CKInputBlockSequential* TopSequence(CKInputBlock* block) {
  if (!block->IsKindOf(CKInputBlockSequential::kTypeId)) return nullptr;
  auto* sequence = static_cast<CKInputBlockSequential*>(block);
  // A top-level sequence has a parent, so this moves at most once.
  if (!sequence->m_pParent && sequence->m_pCurrentTopLevel) sequence = sequence->m_pCurrentTopLevel;
  return sequence;
}

}  // namespace

float CKInputBlock::GetResultValue() {
  // A root answers for the sequence last started directly under it; see
  // CKInputBlockSequential::Start, which sets that pointer. Blocks that aren't sequences give 0.
  CKInputBlockSequential* sequence = TopSequence(this);
  return sequence ? sequence->m_fResultValue : 0.0f;
}

float CKInputBlock::GetProgress() {
  CKInputBlockSequential* sequence = TopSequence(this);
  return sequence ? sequence->m_fProgress : 0.0f;
}

void CKInputBlock::SetProgress(float value) {
  if (!IsKindOf(CKInputBlockSequential::kTypeId)) return;
  auto* sequence = static_cast<CKInputBlockSequential*>(this);
  // The value goes to the running top-level sequence as well as the root, because GetProgress on
  // the root reads the former.
  if (!m_pParent && sequence->m_pCurrentTopLevel) sequence->m_pCurrentTopLevel->SetProgress(value);
  // The saved copy is written too. Otherwise FailSequence would roll back to the progress from
  // before this call.
  sequence->m_fProgress = sequence->m_fSavedProgress = value;
}

// ---- action blocks ------------------------------------------------------------------------------------------------

std::int32_t CKInputBlockAction::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (CKInputBlock::Load(stream, mode) != 1) return 0;
  if (!stream->ReadValue(&m_i32GlyphId) || !stream->ReadValue(&m_i32Index) || !stream->ReadValue(&m_u8Flags) ||
      !m_WrongActions.Load(stream) || !stream->ReadValue(&m_fDelay) || !stream->ReadValue(&m_fWindow) ||
      !stream->ReadValue(&m_fHoldTime) || !stream->ReadValue(&m_fEndDelay) ||
      !ReadAnchorRefs(stream, {&m_pSuccessAnchor, &m_pFailureAnchor})) {
    PC_LOG(Warn, kLogicLog, "action block %u cut off at offset %d", m_u16Number, stream->Tell());
    return 0;
  }
  // Run-time state isn't part of the record. The flags are, so result bits stored in them are
  // removed before anyone can read them as a fresh result.
  m_u32State = kIdle;
  m_fElapsed = 0.0f;
  m_u8Flags &= static_cast<std::uint8_t>(~(kSucceeded | kFailed));
  return 1;
}

void CKInputBlockAction::SetGlyphId(std::int32_t id, bool notify) {
  m_i32GlyphId = id;
  // Notify is false when a parent pushes the value down. Otherwise each child would make the
  // parent work out its own value again halfway through the loop.
  if (notify && m_pParent) m_pParent->RecomputeGlyphId();
}

void CKInputBlockAction::SetIndex(std::int32_t index, bool notify) {
  m_i32Index = index;
  if (notify && m_pParent) m_pParent->RecomputeIndex();
}

std::uint32_t CKInputBlockAction::CollectAnchors(CKPtrArray* out) {
  CKInputBlock::CollectAnchors(out);
  PushPtrArray(out, m_pSuccessAnchor);
  PushPtrArray(out, m_pFailureAnchor);
  return out->m_u32Count;
}

void CKInputBlockAction::UnlinkAnchors() {
  CKInputBlock::UnlinkAnchors();
  UnlinkAnchor(m_pSuccessAnchor);
  UnlinkAnchor(m_pFailureAnchor);
}

void CKInputBlockAction::Start() {
  Register();
  // Each ancestor up to the root learns which action runs now, which GetCurrentStep and
  // GetCurrentGlyphBlock rely on. An action with index -1 stays invisible to them.
  if (m_i32Index != -1)
    for (CKInputBlockSequential* parent = m_pParent; parent; parent = parent->m_pParent) parent->m_pCurrentAction = this;
  m_u32State = kWaiting;
  m_fElapsed = 0.0f;
  // Both results are lowered so that the outcome of this run shows as a new rise.
  SetAnchor(m_pSuccessAnchor, 0);
  SetAnchor(m_pFailureAnchor, 0);
}

void CKInputBlockAction::Stop() {
  Unregister();
  m_u32State = kIdle;
  m_fElapsed = 0.0f;
  SetAnchor(m_pSuccessAnchor, 0);
  SetAnchor(m_pFailureAnchor, 0);
  m_u8Flags &= static_cast<std::uint8_t>(~(kSucceeded | kFailed));
}

void CKInputBlockAction::Succeed() {
  // Without an end delay the block is finished at once. Otherwise it stays registered, so that
  // Update keeps running until the delay is over and Fail takes it off.
  if (m_fEndDelay == 0.0f) {
    Unregister();
  } else {
    m_u32State = kShowing;
    m_fElapsed = 0.0f;
  }
  SetAnchor(m_pSuccessAnchor, 1);
  SetFlag(kSucceeded, true);
  SetAnchor(m_pFailureAnchor, 0);
  SetFlag(kFailed, false);
}

// Failure and the end of the end delay answer alike.
void CKInputBlockAction::Fail() {
  Unregister();
  SetAnchor(m_pSuccessAnchor, 0);
  SetFlag(kSucceeded, false);
  SetAnchor(m_pFailureAnchor, 1);
  SetFlag(kFailed, true);
}

void CKInputBlockAction::Update(float step) {
  // While the block is off its clock stands still, but old result bits still go, so a result isn't
  // seen twice.
  if (m_u8Off) {
    m_u8Flags &= static_cast<std::uint8_t>(~(kSucceeded | kFailed));
    return;
  }
  // Step returns true after a state change that should be followed up in the same update. With a
  // delay of 0.5 and a step of 0.1, an elapsed 0.45 becomes 0.55, the window opens at 0, and the
  // second pass already counts 0.1 of it.
  for (int pass = 0; pass < kMaxPasses && Step(step); ++pass) {
  }
}

bool CKInputBlockAction::Step(float step) {
  m_fElapsed += step;
  // Results last from the step that sets them to the next one, so readers must poll in between.
  m_u8Flags &= static_cast<std::uint8_t>(~(kSucceeded | kFailed));
  switch (m_u32State) {
    case kWaiting:
      if (m_fElapsed > m_fDelay) {
        m_u32State = kWindow;
        m_fElapsed = 0.0f;
        return true;
      }
      return false;
    case kWindow:
      // The time limit comes before the input, so a correct press in the update that oversteps the
      // window still fails. Correct input is then tested before wrong input and wins if both are
      // present.
      if (m_fElapsed > m_fWindow) {
        Fail();
      } else if (IsInputCorrect()) {
        m_u32State = kHolding;
        m_fElapsed = 0.0f;
        // Testing the stick in the window may already have counted quadrant changes, so the count
        // for the hold starts from 0 here.
        if (IsKindOf(CKInputBlockStickCircleAction::kTypeId)) static_cast<CKInputBlockStickCircleAction*>(this)->m_i8Steps = 0;
        return true;
      } else if (IsWrongInput()) {
        Fail();
      }
      return false;
    // The result is dropped on purpose of the flow: a hold that ends in kRelease is looked at
    // again in the next update, not in this one.
    case kHolding: StepHolding(); return false;
    case kRelease:
      // The press counts only once the input is let go. There is no time limit and no check for
      // wrong input in this state.
      if (!IsKindOf(CKInputBlockStickCircleAction::kTypeId) && !IsInputCorrect()) Succeed();
      return false;
    case kShowing:
      if (m_fElapsed >= m_fEndDelay) Fail();
      return false;
    default: return false;
  }
}

bool CKInputBlockAction::StepHolding() {
  // Time is tested first, so input isn't examined in the update that completes the hold. A hold
  // time of 0 therefore passes on the first step.
  if (m_fElapsed >= m_fHoldTime) {
    if (m_u8Flags & kNoRelease)
      Succeed();
    else
      m_u32State = kRelease;
  } else if (!IsInputCorrect() || IsWrongInput()) {
    Fail();
  }
  return true;
}

// ---- single and double actions ------------------------------------------------------------------------------------

std::int32_t CKInputBlockSingleAction::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (CKInputBlockAction::Load(stream, mode) != 1) return 0;
  // These fields follow the action block's own, so the base class must have read its part first.
  if (!stream->ReadValue(&m_u32Action) || !stream->ReadValue(&m_u8StateMin) || !stream->ReadValue(&m_u8StateMax)) {
    PC_LOG(Warn, kLogicLog, "single action %u cut off at offset %d", m_u16Number, stream->Tell());
    return 0;
  }
  return 1;
}

namespace {

// The action's state inside [min, max], or (when analog values count) any analog value.
bool ActionInRange(const CKInputBlock* block, std::uint32_t action, std::uint8_t min, std::uint8_t max, bool analog) {
  // Both ends of the range count. With a minimum of 100, state 99 fails unless analog values are
  // accepted and the action's value is above 0; with a minimum of 0 an idle action passes.
  const std::uint8_t state = block->ActionState(action);
  return (state >= min && state <= max) || (analog && block->ActionValue(action) > 0.0f);
}

// Any action of the player other than `own` is active.
bool AnyOtherActive(const CKInputBlock* block, const std::uint32_t* own, std::uint32_t ownCount) {
  CKGameManager* manager = CKInputBlock::GameManager();
  // Without a manager there are no actions to scan and the answer is false.
  const std::uint32_t actions = manager ? manager->GetActionsPerPlayer() : 0;
  for (std::uint32_t action = 0; action < actions; ++action) {
    bool mine = false;
    for (std::uint32_t i = 0; i < ownCount; ++i) mine = mine || own[i] == action;
    if (!mine && block->IsActionActive(action)) return true;
  }
  return false;
}

}  // namespace

std::uint16_t CKInputBlock::ActionGlyph(std::uint8_t player, std::uint32_t action) {
  CKGameManager* game = GameManager();
  CKInput* input = g_pYellowPages ? g_pYellowPages->m_pInput : nullptr;
  const char* name = game ? game->GetInputMapName() : nullptr;
  // A glyph needs both a named input map and the input system; without either the block simply has
  // none.
  if (!name || !input) return kNoGlyph;
  const std::uint32_t hash = HashString(name);
  // The player's remapping is applied before the lookup, so the prompt shows the control that this
  // player really uses.
  const std::uint32_t index = game->RemapActionIndex(player, hash, 0, action);
  return input->GetActionGlyphByHash(hash, 0, index, 0, false);
}

std::uint16_t CKInputBlockSingleAction::GetGlyph() {
  const std::uint16_t own = GlyphOf(m_i32GlyphId);
  // A glyph set on the block itself wins over the one looked up from the action.
  if (own != kNoGlyph || m_u32Action == kNoAction) return own;
  return ActionGlyph(m_u8Player, m_u32Action);
}

bool CKInputBlockSingleAction::IsCorrect(std::uint32_t action) const {
  // Analog values count only with kAnalog set, whereas IsActionHeld accepts them regardless of the
  // flag.
  return ActionInRange(this, action, m_u8StateMin, m_u8StateMax, (m_u8Flags & kAnalog) != 0);
}

bool CKInputBlockSingleAction::IsActionHeld() {
  return ActionInRange(this, m_u32Action, m_u8StateMin, m_u8StateMax, true);
}

bool CKInputBlockSingleAction::IsWrongInput() {
  if (!(m_u8Flags & kAnyOtherWrong)) return CKInputBlockAction::IsWrongInput();
  // With kAnyOtherWrong, every active action of the player except this one is an error, in place
  // of the base class test.
  return AnyOtherActive(this, &m_u32Action, 1);
}

std::int32_t CKInputBlockDoubleAction::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (CKInputBlockAction::Load(stream, mode) != 1) return 0;
  if (!stream->ReadValue(&m_au32Actions[0]) || !stream->ReadValue(&m_au32Actions[1]) ||
      !stream->ReadValue(&m_u8StateMin) || !stream->ReadValue(&m_u8StateMax)) {
    PC_LOG(Warn, kLogicLog, "double action %u cut off at offset %d", m_u16Number, stream->Tell());
    return 0;
  }
  return 1;
}

bool CKInputBlockDoubleAction::IsCorrect(std::uint32_t action) const {
  // Both actions of the pair are measured against the same range and analog flag.
  return ActionInRange(this, action, m_u8StateMin, m_u8StateMax, (m_u8Flags & kAnalog) != 0);
}

bool CKInputBlockDoubleAction::IsWrongInput() {
  if (!(m_u8Flags & kAnyOtherWrong)) return CKInputBlockAction::IsWrongInput();
  // Both actions are exempt, so pressing the second never makes the first wrong.
  return AnyOtherActive(this, m_au32Actions, 2);
}

// ---- stick circles ------------------------------------------------------------------------------------------------

std::int32_t CKInputBlockStickCircleAction::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (CKInputBlockAction::Load(stream, mode) != 1) return 0;
  if (!stream->ReadValue(&m_u32Stick) || !stream->ReadValue(&m_u32TurnDirection) ||
      !stream->ReadValue(&m_u8RequiredSteps)) {
    PC_LOG(Warn, kLogicLog, "stick-circle action %u cut off at offset %d", m_u16Number, stream->Tell());
    return 0;
  }
  m_u32Quadrant = kNoQuadrant;
  m_i8Steps = 0;
  return 1;
}

void CKInputBlockStickCircleAction::Start() {
  CKInputBlockAction::Start();
  // With no quadrant known, the first one held only sets the starting point and doesn't count as a
  // step.
  m_u32Quadrant = kNoQuadrant;
}

bool CKInputBlockStickCircleAction::IsDirectionHeld(std::uint32_t direction) const {
  CKGameManager* manager = GameManager();
  if (!manager) return false;
  // Directions are numbered in fours per stick, so direction 2 of stick 1 is menu action 6.
  const std::uint8_t action = manager->MapMenuAction(m_u32Stick * 4 + direction);
  return action != kNoMapping && ActionState(action) != 0;
}

bool CKInputBlockStickCircleAction::TestQuadrant(std::uint32_t q) {
  // Quadrant q is held with directions (kFirst[q], kSecond[q]).
  static constexpr std::uint32_t kFirst[4] = {0, 0, 1, 1};
  static constexpr std::uint32_t kSecond[4] = {3, 2, 3, 2};
  // The two cycles: 0 -> 2 -> 3 -> 1 -> 0 (counts down) and 0 -> 1 -> 3 -> 2 -> 0 (counts up).
  static constexpr std::uint32_t kDownNext[4] = {2, 0, 3, 1};
  static constexpr std::uint32_t kUpNext[4] = {1, 3, 0, 2};
  // False means a forbidden move. A quadrant that isn't held has no say, so it returns true and
  // changes nothing.
  if (!IsDirectionHeld(kFirst[q]) || !IsDirectionHeld(kSecond[q])) return true;
  if (m_u32Quadrant >= kNoQuadrant) {
    m_u32Quadrant = q;
    return true;
  }
  if (kDownNext[m_u32Quadrant] == q) {
    // Direction 0 forbids counting down and direction 1 forbids counting up; with other values
    // both ways are allowed. Going from quadrant 0 to 2 takes one step off, going from 0 to 1 adds
    // one.
    if (m_u32TurnDirection == 0) return false;
    m_u32Quadrant = q;
    --m_i8Steps;
    return true;
  }
  if (kUpNext[m_u32Quadrant] == q) {
    if (m_u32TurnDirection == 1) return false;
    m_u32Quadrant = q;
    ++m_i8Steps;
    return true;
  }
  // What remains is the same quadrant, which is fine, or the opposite one, such as 0 to 3, which
  // fails because a quadrant was skipped.
  return q == m_u32Quadrant;
}

bool CKInputBlockStickCircleAction::IsInputCorrect() {
  if (m_u32Stick > 1) return true;
  // This test has side effects: TestQuadrant moves the remembered quadrant and the step count. A
  // stick at rest passes, since none of the four quadrants is held.
  for (std::uint32_t q = 0; q < 4; ++q)
    if (!TestQuadrant(q)) return false;
  return true;
}

bool CKInputBlockStickCircleAction::StepHolding() {
  // Steps are net, so with a free direction 3 up and 1 down make 2. The last step is counted by
  // IsInputCorrect below, so success follows in the next update. The hold time plays no part here.
  if (std::abs(static_cast<int>(m_i8Steps)) >= m_u8RequiredSteps)
    Succeed();
  else if (!IsInputCorrect() || IsWrongInput())
    Fail();
  return true;
}

// ---- sequential blocks --------------------------------------------------------------------------------------------

CKInputBlockSequential::~CKInputBlockSequential() { FreeMemory(m_ppChildren); }

void CKInputBlockSequential::ReleaseData() {
  m_WrongActions.Clear();
  // Only the array of pointers belongs to the sequence; the child blocks themselves are left
  // alone.
  FreeMemory(m_ppChildren);
  m_ppChildren = nullptr;
  m_u32ChildCount = 0;
}

std::int32_t CKInputBlockSequential::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ReleaseData();
  if (CKInputBlock::Load(stream, mode) != 1) return 0;
  std::uint32_t m = 0;
  if (!stream->ReadValue(&m_i32GlyphId) || !stream->ReadValue(&m_i32Index) || !stream->ReadValue(&m_i32StepCount) ||
      !stream->ReadValue(&m_u8Flags) || !m_WrongActions.Load(stream) || !stream->ReadCount(&m, 4)) {
    PC_LOG(Warn, kLogicLog, "sequential block %u cut off at offset %d", m_u16Number, stream->Tell());
    return 0;
  }
  if (m) {
    // Zeroed memory makes each slot null until its reference is filled in.
    m_ppChildren = static_cast<CKBlock**>(AllocZeroedMemory(m, sizeof(CKBlock*)));
    if (!m_ppChildren) {
      PC_LOG(Warn, kLogicLog, "sequential block %u: no memory for %u children", m_u16Number, m);
      return 0;
    }
  }
  for (std::uint32_t i = 0; i < m; ++i) {
    if (stream->ReadObjectRef(&m_ppChildren[i]) < 4) {
      PC_LOG(Warn, kLogicLog, "sequential block %u: child %u cut off", m_u16Number, i);
      return 0;
    }
    // Counting one by one keeps the count equal to the references read, even if the load stops in
    // the middle.
    ++m_u32ChildCount;
  }
  // The three calls follow the record's order. Input and output anchors need separate calls
  // because they go to different overloads.
  if (!stream->ReadValue(&m_fResultValue) || !stream->ReadValue(&m_fStartDelay) || !stream->ReadValue(&m_fEndDelay) ||
      !ReadAnchorRefs(stream, {&m_pStartedAnchor, &m_pStoppedAnchor}) ||
      !ReadAnchorRefs(stream, {&m_pSuccessInput, &m_pFailureInput}) ||
      !ReadAnchorRefs(stream, {&m_pSuccessAnchor, &m_pFailureAnchor})) {
    PC_LOG(Warn, kLogicLog, "sequential block %u cut off at offset %d", m_u16Number, stream->Tell());
    return 0;
  }
  m_u32State = kIdle;
  m_fElapsed = 0.0f;
  // Pointers to running children belong to an earlier run and must not survive a reload.
  m_pActive = nullptr;
  m_pCurrentPosition = m_pCurrentAction = nullptr;
  m_pCurrentLabelled = m_pCurrentTopLevel = nullptr;
  m_fProgress = m_fSavedProgress = 0.0f;
  m_u8Flags &= static_cast<std::uint8_t>(~(kSucceeded | kFailed));
  return 1;
}

bool CKInputBlockSequential::Reaches(const CKBlock* target, const CKBlock* from) {
  // An explicit stack and a list of visited sequences let the search end even when the graph
  // already contains a loop or shares blocks. A block reaches itself, so a sequence listed as its
  // own child is caught too.
  std::vector<const CKBlock*> stack{from}, seen;
  while (!stack.empty()) {
    const CKBlock* block = stack.back();
    stack.pop_back();
    if (block == target) return true;
    bool known = false;
    for (const CKBlock* s : seen) known = known || s == block;
    if (known || !block->IsKindOf(kTypeId)) continue;
    seen.push_back(block);
    const auto* sequence = static_cast<const CKInputBlockSequential*>(block);
    for (std::uint32_t i = 0; i < sequence->m_u32ChildCount; ++i)
      if (sequence->m_ppChildren[i]) stack.push_back(sequence->m_ppChildren[i]);
  }
  return false;
}

std::int32_t CKInputBlockSequential::AfterLoad(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  CKBlock::AfterLoad(mode);
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < m_u32ChildCount; ++i) {
    CKBlock* child = m_ppChildren[i];
    if (!child) {
      PC_LOG(Warn, kLogicLog, "sequential block %u: child %u is missing or no block; dropped", m_u16Number, i);
      continue;
    }
    // A loop would send the recursive setters round without end, so the child that closes it is
    // removed before they can run.
    if (Reaches(this, child)) {
      PC_LOG(Warn, kLogicLog, "sequential block %u: child %u leads back to the block; dropped", m_u16Number, i);
      continue;
    }
    // Compacts in place and keeps the order: A, null, B becomes A, B with a count of 2. The write
    // position never passes the read position.
    m_ppChildren[kept++] = child;
  }
  m_u32ChildCount = kept;
  return 1;
}

void CKInputBlockSequential::SetFirstPlayer(bool first) {
  CKInputBlock::SetFirstPlayer(first);
  ForEachInputChild([first](CKInputBlock* child) { child->SetFirstPlayer(first); });
}

void CKInputBlockSequential::SetGlyphId(std::int32_t id, bool notify) {
  m_i32GlyphId = id;
  // Children are set silently, and the parent is told once after they all agree.
  ForEachInputChild([id](CKInputBlock* child) { child->SetGlyphId(id, false); });
  if (notify && m_pParent) m_pParent->RecomputeGlyphId();
}

void CKInputBlockSequential::SetIndex(std::int32_t index, bool notify) {
  m_i32Index = index;
  ForEachInputChild([index](CKInputBlock* child) { child->SetIndex(index, false); });
  if (notify && m_pParent) m_pParent->RecomputeIndex();
}

void CKInputBlockSequential::SetBlinking(bool on) {
  SetFlag(kBlinking, on);
  ForEachInputChild([on](CKInputBlock* child) { child->SetBlinking(on); });
}

void CKInputBlockSequential::SetIconScaled(bool on) {
  SetFlag(kScaled, on);
  ForEachInputChild([on](CKInputBlock* child) { child->SetIconScaled(on); });
}

void CKInputBlockSequential::SetAnalogAccepted(bool on) {
  // The sequence stores nothing for this setting or the five after it; they only pass the value
  // down.
  ForEachInputChild([on](CKInputBlock* child) { child->SetAnalogAccepted(on); });
}
void CKInputBlockSequential::SetNoRelease(bool on) {
  ForEachInputChild([on](CKInputBlock* child) { child->SetNoRelease(on); });
}
void CKInputBlockSequential::SetStateMin(std::uint8_t value) {
  ForEachInputChild([value](CKInputBlock* child) { child->SetStateMin(value); });
}
void CKInputBlockSequential::SetStateMax(std::uint8_t value) {
  ForEachInputChild([value](CKInputBlock* child) { child->SetStateMax(value); });
}
void CKInputBlockSequential::SetWindow(float seconds) {
  ForEachInputChild([seconds](CKInputBlock* child) { child->SetWindow(seconds); });
}
void CKInputBlockSequential::SetHoldTime(float seconds) {
  ForEachInputChild([seconds](CKInputBlock* child) { child->SetHoldTime(seconds); });
}

bool CKInputBlockSequential::HasSucceeded() {
  // As with the progress, a root has no result of its own while a top-level sequence is known.
  if (!m_pParent && m_pCurrentTopLevel) return m_pCurrentTopLevel->HasSucceeded();
  return (m_u8Flags & kSucceeded) != 0;
}

bool CKInputBlockSequential::HasFailed() {
  if (!m_pParent && m_pCurrentTopLevel) return m_pCurrentTopLevel->HasFailed();
  return (m_u8Flags & kFailed) != 0;
}

std::int32_t CKInputBlockSequential::NextFreeIndexBelow(std::int32_t counter, std::uint32_t depth) const {
  // The depth limit bounds the recursion; whatever lies deeper is left out of the count.
  if (depth >= kMaxNesting) {
    PC_LOG(Warn, kLogicLog, "sequential block %u: nested deeper than %u; not counted", m_u16Number, kMaxNesting);
    return counter;
  }
  for (std::uint32_t i = 0; i < m_u32ChildCount; ++i) {
    CKBlock* child = m_ppChildren[i];
    if (!child || !child->IsKindOf(CKInputBlock::kTypeId)) continue;
    const std::int32_t index = static_cast<CKInputBlock*>(child)->GetIndex();
    // The counter ends one above the highest index. Indices 0, 1, 1 and 3 give 4: duplicates add
    // nothing, gaps aren't reused, and -1 never raises it.
    if (counter <= index) counter = index + 1;
    if (child->IsKindOf(kTypeId))
      counter = static_cast<CKInputBlockSequential*>(child)->NextFreeIndexBelow(counter, depth + 1);
  }
  return counter;
}

void CKInputBlockSequential::Start() {
  Register();
  // Only a sequence with an index, a glyph and a parent can be the labelled one.
  if (m_i32Index != -1 && m_i32GlyphId != -1 && m_pParent) {
    m_pCurrentLabelled = this;
    for (CKInputBlockSequential* ancestor = m_pParent; ancestor; ancestor = ancestor->m_pParent) {
      // The climb ends at an ancestor below the root that has an index itself, so that ancestor
      // and those above it aren't relabelled by its inner parts.
      if (ancestor->m_i32Index != -1 && ancestor->m_pParent) break;
      ancestor->m_pCurrentLabelled = this;
    }
  }
  if (m_pParent && !m_pParent->m_pParent) m_pParent->m_pCurrentTopLevel = this;
  m_u32State = kWaiting;
  // FailSequence goes back to this value, so a failed run gains nothing.
  m_fSavedProgress = m_fProgress;
  m_fElapsed = 0.0f;
  m_i32StepCount = 0;
  // The step count is worked out from the children on each start and replaces the one from the
  // record.
  m_i32StepCount = NextFreeIndexBelow(m_i32StepCount, 0);
  for (CKAnchor* anchor : {static_cast<CKAnchor*>(m_pStartedAnchor), static_cast<CKAnchor*>(m_pStoppedAnchor),
                           static_cast<CKAnchor*>(m_pSuccessInput), static_cast<CKAnchor*>(m_pFailureInput),
                           static_cast<CKAnchor*>(m_pSuccessAnchor), static_cast<CKAnchor*>(m_pFailureAnchor)})
    SetAnchor(anchor, 0);
  // Raised and lowered at once, so the anchor is back at 0 and the next start gives a new rise.
  SetAnchor(m_pStartedAnchor, 1);
  SetAnchor(m_pStartedAnchor, 0);
}

void CKInputBlockSequential::Stop() {
  Unregister();
  m_u32State = kIdle;
  m_fElapsed = 0.0f;
  for (CKBlock* child = m_pActive; child;) {
    // The next link is read first, because stopping an input block unregisters it and its link
    // can't be relied on afterwards.
    CKBlock* next = child->m_pNext;
    child->Stop();
    child = next;
  }
  m_pActive = nullptr;
  m_pCurrentPosition = m_pCurrentAction = nullptr;
  m_pCurrentLabelled = m_pCurrentTopLevel = nullptr;
  m_fProgress = m_fSavedProgress = 0.0f;
  for (CKAnchor* anchor : {static_cast<CKAnchor*>(m_pStartedAnchor), static_cast<CKAnchor*>(m_pStoppedAnchor),
                           static_cast<CKAnchor*>(m_pSuccessInput), static_cast<CKAnchor*>(m_pFailureInput),
                           static_cast<CKAnchor*>(m_pSuccessAnchor), static_cast<CKAnchor*>(m_pFailureAnchor)})
    SetAnchor(anchor, 0);
  m_u8Flags &= static_cast<std::uint8_t>(~(kSucceeded | kFailed));
  SetAnchor(m_pStoppedAnchor, 1);
  SetAnchor(m_pStoppedAnchor, 0);
}

void CKInputBlockSequential::FailSequence() {
  // This also ends the showing time after a success, so progress returns to the saved value in
  // that case as well.
  m_fProgress = m_fSavedProgress;
  Unregister();
  SetAnchor(m_pSuccessAnchor, 0);
  SetFlag(kSucceeded, false);
  SetAnchor(m_pFailureAnchor, 1);
  SetFlag(kFailed, true);
}

void CKInputBlockSequential::OnInputChanged(std::uint8_t value) {
  if (value != 1) return;
  // The base class goes first. If it stops or starts the sequence, both result inputs are cleared
  // there, so a stale result isn't applied to the new state.
  CKInputBlock::OnInputChanged(value);
  // Failure wins over success when both are raised, and both are consumed.
  if (AnchorValue(m_pFailureInput)) {
    SetAnchor(m_pSuccessInput, 0);
    SetAnchor(m_pFailureInput, 0);
    FailSequence();
  } else if (AnchorValue(m_pSuccessInput)) {
    SetAnchor(m_pSuccessInput, 0);
    // One step's share: with 4 steps this adds 0.25. A sequence without numbered steps counts as a
    // whole and adds 1.
    m_fProgress += m_i32StepCount > 0 ? 1.0f / static_cast<float>(m_i32StepCount) : 1.0f;
    if (m_fEndDelay == 0.0f) {
      Unregister();
    } else {
      m_u32State = kShowing;
      m_fElapsed = 0.0f;
    }
    SetAnchor(m_pSuccessAnchor, 1);
    SetFlag(kSucceeded, true);
    SetAnchor(m_pFailureAnchor, 0);
    SetFlag(kFailed, false);
  }
}

void CKInputBlockSequential::Update(float step) {
  if (m_u8Off) {
    m_u8Flags &= static_cast<std::uint8_t>(~(kSucceeded | kFailed));
    return;
  }
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    m_fElapsed += step;
    m_u8Flags &= static_cast<std::uint8_t>(~(kSucceeded | kFailed));
    if (m_u32State == kWaiting) {
      if (m_fElapsed > m_fStartDelay) {
        m_u32State = kRunning;
        m_fElapsed = 0.0f;
        // Only the end of the start delay leads to another pass, so the children get their first
        // update in the same call.
        continue;
      }
    } else if (m_u32State == kRunning) {
      // Wrong input is checked before the children run, so they can't succeed in the update that
      // fails the sequence.
      if (IsWrongInput()) {
        FailSequence();
      } else {
        // The step is compared around the children's update, as that is where the next child may
        // start. A jump from 1 to 3 still adds one share, and a fall adds none.
        const std::int32_t before = GetCurrentStep();
        UpdateList(m_pActive, step);
        if (m_i32StepCount > 0 && GetCurrentStep() > before) m_fProgress += 1.0f / static_cast<float>(m_i32StepCount);
      }
    } else if (m_u32State == kShowing) {
      if (m_fElapsed >= m_fEndDelay) FailSequence();
    }
    return;
  }
}

std::uint32_t CKInputBlockSequential::CollectAnchors(CKPtrArray* out) {
  CKInputBlock::CollectAnchors(out);
  // The casts to the common base let one list hold both input and output anchors.
  for (CKAnchor* anchor : {static_cast<CKAnchor*>(m_pStartedAnchor), static_cast<CKAnchor*>(m_pStoppedAnchor),
                           static_cast<CKAnchor*>(m_pSuccessInput), static_cast<CKAnchor*>(m_pFailureInput),
                           static_cast<CKAnchor*>(m_pSuccessAnchor), static_cast<CKAnchor*>(m_pFailureAnchor)})
    PushPtrArray(out, anchor);
  return out->m_u32Count;
}

void CKInputBlockSequential::UnlinkAnchors() {
  CKInputBlock::UnlinkAnchors();
  for (CKAnchor* anchor : {static_cast<CKAnchor*>(m_pStartedAnchor), static_cast<CKAnchor*>(m_pStoppedAnchor),
                           static_cast<CKAnchor*>(m_pSuccessInput), static_cast<CKAnchor*>(m_pFailureInput),
                           static_cast<CKAnchor*>(m_pSuccessAnchor), static_cast<CKAnchor*>(m_pFailureAnchor)})
    UnlinkAnchor(anchor);
}

std::int32_t CKInputBlockSequential::GetCurrentStep() const {
  // The labelled sequence takes precedence over the action inside it. Pointers outlive a finished
  // child, so each is trusted only while its block is registered.
  if (m_pCurrentLabelled && m_pCurrentLabelled->IsRegistered()) return m_pCurrentLabelled->m_i32Index;
  if (m_pCurrentAction && m_pCurrentAction->IsRegistered()) return m_pCurrentAction->GetIndex();
  return -1;
}

void CKInputBlockSequential::RecomputeGlyphId() {
  for (CKInputBlockSequential* block = this; block; block = block->m_pParent) {
    const std::int32_t before = block->m_i32GlyphId;
    std::int32_t glyph = -1;
    bool found = false;
    // The first pass picks the first glyph id that isn't -1, looking at sequences only.
    for (std::uint32_t i = 0; i < block->m_u32ChildCount; ++i) {
      CKBlock* child = block->m_ppChildren[i];
      if (!child || !child->IsKindOf(kTypeId)) continue;
      const std::int32_t id = static_cast<CKInputBlockSequential*>(child)->m_i32GlyphId;
      if (!found && id != -1) {
        glyph = id;
        found = true;
      }
    }
    // The second pass keeps it only if all child sequences share it: 7 and 7 give 7, while 7 and
    // 8, or 7 and -1, give -1.
    for (std::uint32_t i = 0; i < block->m_u32ChildCount; ++i) {
      CKBlock* child = block->m_ppChildren[i];
      if (child && child->IsKindOf(kTypeId) && static_cast<CKInputBlockSequential*>(child)->m_i32GlyphId != glyph)
        glyph = -1;
    }
    block->m_i32GlyphId = glyph;
    // Ancestors depend on this block only through its id, so an unchanged id ends the climb.
    if (glyph == before) break;
  }
}

void CKInputBlockSequential::RecomputeIndex() {
  for (CKInputBlockSequential* block = this; block; block = block->m_pParent) {
    const std::int32_t before = block->m_i32Index;
    std::int32_t index = -1;
    bool found = false;
    for (std::uint32_t i = 0; i < block->m_u32ChildCount; ++i) {
      CKBlock* child = block->m_ppChildren[i];
      // Unlike the glyph id, the index takes every child input block into account, actions
      // included. Indices 2 and 2 give 2; 2 and 3 give -1.
      if (!child || !child->IsKindOf(CKInputBlock::kTypeId)) continue;
      const std::int32_t id = static_cast<CKInputBlock*>(child)->GetIndex();
      if (!found && id != -1) {
        index = id;
        found = true;
      }
    }
    for (std::uint32_t i = 0; i < block->m_u32ChildCount; ++i) {
      CKBlock* child = block->m_ppChildren[i];
      if (child && child->IsKindOf(CKInputBlock::kTypeId) && static_cast<CKInputBlock*>(child)->GetIndex() != index)
        index = -1;
    }
    block->m_i32Index = index;
    if (index == before) break;
  }
}

const float* CKInputBlockSequential::GetPointerPosition() const {
  static const float kOrigin[2] = {0.0f, 0.0f};
  // Without a registered position block the caller gets a shared static origin, so the result is
  // never null on that path and must not be freed.
  if (m_pCurrentPosition && m_pCurrentPosition->IsRegistered() && m_pCurrentPosition->IsKindOf(CKInputBlockPosition::kTypeId))
    return static_cast<const CKInputBlockPosition*>(m_pCurrentPosition)->GetPosition();
  return kOrigin;
}

CKInputBlock* CKInputBlockSequential::FindBelow(std::int32_t index, std::uint16_t* glyph, std::uint32_t depth) {
  if (depth >= kMaxNesting) return nullptr;
  for (std::uint32_t i = 0; i < m_u32ChildCount; ++i) {
    CKBlock* child = m_ppChildren[i];
    if (!child || !child->IsKindOf(CKInputBlock::kTypeId)) continue;
    auto* input = static_cast<CKInputBlock*>(child);
    // Searches depth first in child order. A match without a glyph isn't enough: the search goes
    // on, first below that same block and then among its siblings.
    if (input->GetIndex() == index) {
      *glyph = input->GetGlyph();
      if (*glyph != kNoGlyph) return input;
    }
    if (child->IsKindOf(kTypeId)) {
      CKInputBlock* found = static_cast<CKInputBlockSequential*>(child)->FindBelow(index, glyph, depth + 1);
      // Success is read from *glyph, so callers must set it to kNoGlyph beforehand. Any other
      // starting value would end the search at the first nested sequence without a match.
      if (*glyph != kNoGlyph) return found;
    }
  }
  return nullptr;
}

CKInputBlock* CKInputBlockSequential::FindBlockByIndex(std::int32_t index, std::uint16_t* glyph) {
  return FindBelow(index, glyph, 0);
}

CKInputBlock* CKInputBlockSequential::GetCurrentGlyphBlock(std::uint16_t* glyph) {
  CKInputBlock* block = nullptr;
  // The same order of preference as GetCurrentStep, so glyph and step number describe the same
  // block. When null is returned, *glyph is left as the caller set it.
  if (m_pCurrentLabelled && m_pCurrentLabelled->IsRegistered())
    block = m_pCurrentLabelled;
  else if (m_pCurrentAction && m_pCurrentAction->IsRegistered())
    block = m_pCurrentAction;
  if (block) *glyph = block->GetGlyph();
  return block;
}
