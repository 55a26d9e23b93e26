// The push stack: its record, messages, conditions, life cycle, own animation and the
// per-frame driver over its state machine.
#include "game/mechanisms/push_stack.h"

#include <cmath>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_service.h"
#include "core/game/loc_text_accessor.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "fx/fx_node.h"
#include "game/common/game_utils.h"
#include "game/flow/common_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "input_logic/bind_request.h"
#include "input_logic/block.h"
#include "input_logic/srv_input.h"
#include "physics/navigation/srv_path_finding.h"
#include "platform/os/log.h"
#include "gfx/world/anim.h"
#include "render/anim_node.h"
#include "render/hot_spot.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace {

// Runs a block that heroes grab and push cell by cell and that can stand on other blocks. Load
// fills the record, AfterLoad checks its references and sizes the grab tables, and OnStart and
// OnRestart raise reset flags that a later Update turns into a placement. Messages mostly leave a
// candidate, a controller or a flag behind for later, while a let-go acts at once and drops the
// block into its fall. Update then works in a fixed order: resets first, then timers and controls,
// then the current state's handler, whose answer picks the next state through SwitchState.
constexpr const char* kPushLog = "mechanisms";
meca::LogNumberCount g_PushStackLogCount;

// The placement a reset position is: A (start), B (alternate) or "other".
const char* PushPlacementName(const CKHkPushStack* stack) {
  // The start is tested first, so a block whose two placements coincide is reported as A.
  if (!game::Vec3NotEqual(stack->m_vResetPosition, stack->m_vStartPosition)) return "A";
  if (!game::Vec3NotEqual(stack->m_vResetPosition, stack->m_vAlternatePosition)) return "B";
  return "other";
}

}  // namespace

CKHkPushStack::CKHkPushStack() {
  // Six is the count for a block one cell wide, 4 * 1 + 2; AfterLoad sizes the table again once
  // the group's real block size is known.
  m_GrabPoints.resize(6);
  m_GroundContact.Reset();
}

CKHkPushStack::~CKHkPushStack() {
  // The shadow service keeps a pointer to the record: given back before it goes.
  UnregisterShadow();
}

namespace {
CKSrvShadow* PushShadowService() {
  // The result is null without yellow pages, without the service or when the object found has
  // another type, so both callers test it.
  CKService* found = g_pYellowPages ? g_pYellowPages->m_pSrvShadow : nullptr;
  return found && found->IsKindOf(CKSrvShadow::kTypeId) ? static_cast<CKSrvShadow*>(found) : nullptr;
}
}  // namespace

void CKHkPushStack::RegisterShadow() {
  // The registered flag keeps the record from being handed over twice. Update asks again on later
  // frames while the flag reads 0 and the block stands on nothing, so an early return here costs
  // no more than a delay.
  if (m_Shadow.m_u8Registered || m_pShadowNode == nullptr || !m_pShadowNode->IsKindOf(CKShadowCpnt::kTypeId)) return;
  if (m_pNode == nullptr || !m_pNode->IsKindOf(CSGLeaf::kTypeId)) return;
  if (CKSrvShadow* service = PushShadowService())
    service->RegisterCaster(static_cast<CKShadowCpnt*>(m_pShadowNode), static_cast<CSGLeaf*>(m_pNode), &m_Shadow, 0,
                            nullptr, 0);
}

void CKHkPushStack::UnregisterShadow() {
  if (!m_Shadow.m_u8Registered || m_pShadowNode == nullptr || !m_pShadowNode->IsKindOf(CKShadowCpnt::kTypeId)) return;
  if (CKSrvShadow* service = PushShadowService())
    service->UnregisterCaster(&m_Shadow, static_cast<CKShadowCpnt*>(m_pShadowNode));
  // Cleared even when no service was found, so that RegisterShadow is not held back by an old flag
  // if the block is used again.
  m_Shadow.m_u8Registered = 0;
}

void CKHkPushStack::ReleaseData() {
  Clear();
  m_HeroGrabPoint.clear();
  for (auto& list : m_aEvents) list.Clear();
}

// ---- record ----------------------------------------------------------------------------------------------------

std::int32_t CKHkPushStack::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  if (mode == kModeLevelSave) {
    // What Save wrote: the position and the block below, neither kept.
    float ignored[3];
    // The reference has to be read although it is dropped: the stream must advance past what Save
    // wrote, three floats and then one reference.
    CKBase* below = nullptr;
    const bool ok = stream->ReadValue(&ignored[0]) && stream->ReadValue(&ignored[1]) &&
                    stream->ReadValue(&ignored[2]) && stream->ReadObjectRef(&below) >= 4;
    return ok ? 1 : 0;
  }
  // The order of the reads is the layout of the record. The chain stops at the first read that
  // fails, so the fields after it keep the values they had.
  bool ok = stream->ReadValue(&m_u8MinControl) && stream->ReadObjectRef(&m_pHint) >= 4 &&
            stream->ReadValue(&m_fCameraDistanceSq) && stream->ReadValue(&m_fAlertDistanceSq) &&
            stream->ReadValue(&m_fFallSpeed) && stream->ReadValue(&m_fFallRamp) && stream->ReadValue(&m_fWobbleTarget) &&
            stream->ReadValue(&m_fWobbleRate) && stream->ReadValue(&m_fWobbleDamping) &&
            stream->ReadValue(&m_fMoveAnimSpeed) && stream->ReadValue(&m_fMoveRamp) && stream->ReadValue(&m_fHeight) &&
            stream->ReadValue(&m_fSpotHeight) && stream->ReadValue(&m_fLiftDoneFraction) &&
            stream->ReadValue(&m_fLiftRunOnFraction) && stream->ReadValue(&m_u8LiftPresses) &&
            stream->ReadValue(&m_fLiftFollowRate) && stream->ReadValue(&m_fLiftDecayTarget) &&
            stream->ReadValue(&m_fLiftDecayRate) && stream->ReadValue(&m_fReturnDelay);
  // An object reference counts as read when the call answers at least 4, unlike plain values,
  // which answer true or false.
  ok = ok && stream->ReadObjectRef(&m_pGroup) >= 4 && stream->ReadObjectRef(&m_pSounds) >= 4 &&
       stream->ReadObjectRef(&m_pAnimationSet) >= 4 && stream->ReadObjectRef(&m_pCollision) >= 4 &&
       stream->ReadObjectRef(&m_pMoveDust) >= 4 && stream->ReadObjectRef(&m_pLandDust) >= 4 &&
       stream->ReadObjectRef(&m_pReturnParticles) >= 4 && stream->ReadObjectRef(&m_pBelowAtLoad) >= 4 &&
       stream->ReadObjectRef(&m_pVariantA) >= 4 && stream->ReadObjectRef(&m_pTopHotSpot) >= 4 &&
       stream->ReadObjectRef(&m_pVariantB) >= 4 && m_OwnDriver.Load(stream, mode) == 1;
  // The test of ok comes first, so after a failure no list tries to read from a stream that is
  // already out of step.
  for (auto& list : m_aEvents) ok = ok && list.Load(stream, mode) == 1;
  ok = ok && stream->ReadValue(&m_vStartPosition.x) && stream->ReadValue(&m_vStartPosition.y) &&
       stream->ReadValue(&m_vStartPosition.z) && stream->ReadValue(&m_vAlternatePosition.x) &&
       stream->ReadValue(&m_vAlternatePosition.y) && stream->ReadValue(&m_vAlternatePosition.z) &&
       stream->ReadValue(&m_vFacing.x) && stream->ReadValue(&m_vFacing.y) && stream->ReadValue(&m_vFacing.z) &&
       stream->ReadObjectRef(&m_pShadowNode) >= 4 && stream->ReadObjectRef(&m_pHintLauncher) >= 4;
  m_LogNumber.Take(g_PushStackLogCount);
  if (!ok) {
    PC_LOG(Error, kPushLog, "push stack: record ends early at %d", stream->Tell());
    return 0;
  }
  // Two pointers are kept on purpose: m_pBelow is the live link that changes in play,
  // m_pBelowAtLoad is the recorded one that Update copies back on a reset to the start. A block
  // below itself would make a stack without an end, so both become null.
  m_pBelow = m_pBelowAtLoad == this ? nullptr : m_pBelowAtLoad;
  if (m_pBelowAtLoad == this) {
    PC_LOG(Warn, kPushLog, "push stack %u: stands on itself; taken as standing on nothing", m_LogNumber.Get());
    m_pBelowAtLoad = nullptr;
  }
  // Save writes m_vPosition, which Update refreshes only at the end of a full frame; this gives it
  // a valid value before the first one.
  m_vPosition = m_vStartPosition;
  return 1;
}

std::int32_t CKHkPushStack::Save(CKStream* stream, std::uint32_t mode) {
  // Other modes write nothing and still report success. The four writes below must keep the order
  // in which Load reads them back.
  if (mode != kModeLevelSave) return 1;
  stream->WriteValue(m_vPosition.x);
  stream->WriteValue(m_vPosition.y);
  stream->WriteValue(m_vPosition.z);
  stream->WriteObjectRef(m_pBelow);
  return 1;
}

std::int32_t CKHkPushStack::Reset(std::uint32_t mode) {
  const std::int32_t result = CKHkMeca::Reset(mode);
  // The block enrols itself for saving only in the level-save mode, and the base class has been
  // reset by then.
  if (mode == kModeLevelSave && g_pYellowPages && g_pYellowPages->m_pSavingManager)
    g_pYellowPages->m_pSavingManager->RegisterForSave(this, 0);
  return result;
}

std::int32_t CKHkPushStack::AfterLoad(std::uint32_t mode) {
  const std::int32_t result = CKHkMeca::AfterLoad(mode);
  // The checks and the sizing below belong to the level mode; in other modes the base class's
  // answer is passed on untouched.
  if (mode != kModeLevel) return result;
  for (auto& list : m_aEvents)
    if (list.AfterLoad(mode) != 1) return 0;
  // The references the block cannot work without.
  const char* missing = m_pGroup == nullptr                                                       ? "group"
                        : m_pSounds == nullptr                                                    ? "sound list"
                        : m_pCollision == nullptr                                                 ? "collision object"
                        : m_pHint == nullptr || !m_pHint->IsKindOf(CKLocTextAccessor::kTypeId) ? "hint object"
                        : m_pTopHotSpot == nullptr                                                ? "top hot spot"
                                                                                                  : nullptr;
  // The tests above run in order, so one log line names the first reference that is missing, even
  // if several are. The hint also fails when it has the wrong type.
  if (missing != nullptr) {
    PC_LOG(Error, kPushLog, "push stack %u: no %s", m_LogNumber.Get(), missing);
    return 0;
  }
  // One grab point per side cell and two support points, by the group's block size.
  m_GrabPoints.assign(4u * m_pGroup->GetBlockSize() + 2u, CKPFPosition{});
  CKGrpHero* team = GetTeam();
  // One entry per hero of the team, each starting without a grab point; with no team the list is
  // empty.
  m_HeroGrabPoint.assign(team ? team->GetHeroCount() : 0, kNoGrabPoint);
  // Marks that Toggle has not chosen a side yet. Together with kToggleOn it separates three cases:
  // untouched, switched on and switched off.
  m_u32PushFlags |= kToggleCleared;
  m_vResetPosition = GetWorldPosition();
  ClearLinksAndHeroes();
  m_u8State = kNoState;
  // CallHandler refuses states at or above this count, so the machine can run handlers from here
  // on.
  m_u8StateCount = kStateCount;
  return result;
}

void CKHkPushStack::ClearLinksAndHeroes() {
  // Only this block's own pointers are dropped; the neighbours' back links are not touched here,
  // whereas OnRestart undoes both ends. m_pBelow is left out because it comes from the record.
  m_pHolder = m_pPartner = m_pCandidate = nullptr;
  m_pSupporterA = m_pSupporterB = m_pSpareSupporterA = m_pSpareSupporterB = nullptr;
  m_pController = nullptr;
  m_pRestingOn = m_pRestingOnMe = m_pCarried = nullptr;
  m_pRestingGround = nullptr;
}

void CKHkPushStack::SetUpNode(CKObject* node) {
  (void)node;
  CSGMovable* movable = m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(m_pNode) : nullptr;
  if (m_pSounds == nullptr || movable == nullptr) return;
  // The first five sounds of the list follow the node, and empty entries are skipped. Of these,
  // sound 0 is stopped on a let-go and sound 1 plays when a hero steps on.
  for (std::uint32_t i = 0; i < 5; ++i)
    if (CKSound* sound = m_pSounds->GetSound(i)) sound->AttachTo(movable);
}

void CKHkPushStack::OnPlayStart(std::uint32_t flag) {
  (void)flag;
  m_u32PushFlags = (m_u32PushFlags | kToggleCleared) & ~kToggleOn;
}

void CKHkPushStack::Toggle(bool on) {
  // Only the choice is stored. The block moves when Update next handles a pending placement reset,
  // and Activate reads the same flags to decide whether it is hidden.
  m_u32PushFlags &= ~kToggleCleared;
  m_u32PushFlags = on ? (m_u32PushFlags | kToggleOn) : (m_u32PushFlags & ~kToggleOn);
}

CKObject* CKHkPushStack::GetSubObject() { return m_pRestingGround; }

// ---- messages and conditions -----------------------------------------------------------------------------------

std::int32_t CKHkPushStack::HandleMessage(std::uint16_t messageId, void* payload) {
  const std::int32_t base = CKHkMeca::HandleMessage(messageId, payload);
  // An answer of 2 or 3 from the base class ends the handling here, before the payload is read as
  // anything.
  if (base == 2 || base == 3) return base;
  // The messages of the block's own range carry their sender; the hint carries a query.
  const bool fromObject = messageId == kMsgTakeOver || messageId == kMsgGiveBack || messageId == kMsgGrab ||
                          messageId == kMsgLetGo;
  auto* sender = fromObject ? static_cast<CKObject*>(payload) : nullptr;
  // Stays null when the sender is no hero, which the grab and let-go cases rely on; a take-over
  // accepts a sender of another type.
  auto* hero = sender && sender->IsKindOf(CKHkHero::kTypeId) ? static_cast<CKHkHero*>(sender) : nullptr;
  switch (messageId) {
    case kMsgTakeOver:
      // Control can be taken only from a block at rest or held, and by one object at a time; a
      // second request is ignored until the first controller gives the block back.
      if ((m_u8State == kIdle || m_u8State == kHold) && m_pController == nullptr) {
        m_pController = sender;
        // The controller is stored first so that the handler being entered can already see it.
        // There is no clock in a message, hence the null frame, and 9 is the number of the state
        // being entered.
        SwitchState(nullptr, kExternal, 9);
      }
      return 0;
    case kMsgGiveBack:
      // Only the object in control can give the block back. The state is not changed here.
      if (sender != nullptr && sender == m_pController) m_pController = nullptr;
      return 0;
    case kMsgGrab:
      // A grab only names a candidate. Update drops it again before the machine runs if the hero
      // is no longer leader or his control amount is zero.
      if (hero && hero->IsLeader()) m_pCandidate = hero;
      return 0;
    case kMsgLetGo:
      if (hero == nullptr) return 0;
      if (hero == m_pHolder) {
        CSGMovable* rig = GetRigNode();
        // Read before ReleaseHolder is called, since the places computed below start from where
        // the rig stood while the block was still held.
        const CKVector3 rigAt = rig && rig->GetWorldPosition() ? *rig->GetWorldPosition() : GetWorldPosition();
        // A team push let go halfway is carried through to the next cell; in the other cases the
        // block drops where it is.
        const bool runOn = m_u8State == kTeamPush && (m_u32PushFlags & kGrabPointsValid);
        CKVector3 place = rigAt;
        if (runOn) {
          m_pPressureStone = m_pTargetPressureStone;
          const std::uint32_t kind = GetMoveKind();
          // The event tells what kind of move was completed: list 4 for a high lift, 5 for a lift
          // of one, 6 for the rest. It fires before the holder is released.
          m_aEvents[kind == kLiftHigh ? 4 : kind == kLiftOne ? 5 : 6].Fire(this);
          ReleaseHolder(true);
          m_pRestingOn = m_pRestingOnMe = nullptr;
          // One cell on along the push: with a direction of (1, 0, 0) x grows by kCellSize and y
          // and z stay. The probe then gets the address of this place and fills m_GroundContact,
          // which the next line reads.
          place = game::Add(rigAt, game::Scale(m_vPushDir, kCellSize));
          ProbeGround(&place, kDefaultProbeHeight, 0.2f, false);
          m_pRestingGround = m_GroundContact.IsFound() ? m_GroundContact.m_pGround : nullptr;
        } else {
          const float height = GetWorldPosition().y;
          ReleaseHolder(true);
          m_pRestingOn = m_pRestingOnMe = nullptr;
          // The higher of the two heights wins: a block at 1.5 over a rig at 1.0 is placed at 1.5,
          // so the fall begins where the block was and not inside what lies under it.
          if (height > place.y) place.y = height;
        }
        SetPosition(place);
        m_vLastPosition = rigAt;
        if (runOn && m_pRestingOn == nullptr && m_pCarried == nullptr && !(m_u32PushFlags & kStacked))
          MarkCellAt(GetWorldPosition(), false);
        if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(0) : nullptr) sound->Stop(false);
        SwitchState(nullptr, kFall, 8);
      } else if (hero == m_pSupporterA || hero == m_pSupporterB) {
        // The address of the slot is passed, not just the hero, so the release works on the very
        // slot that held him.
        ReleaseHero(hero == m_pSupporterA ? &m_pSupporterA : &m_pSupporterB);
      } else if (hero == m_pSpareSupporterA || hero == m_pSpareSupporterB) {
        ReleaseHero(hero == m_pSpareSupporterA ? &m_pSpareSupporterA : &m_pSpareSupporterB);
      }
      return 0;
    case kMsgHide:
    case kMsgShow: {
      const bool hide = messageId == kMsgHide;
      // Compared first, so a repeated message neither touches the node nor writes to the log.
      if (IsHidden() != hide) {
        if (hide) {
          Hide();
        } else {
          Show();
        }
        PC_LOG(Debug, kPushLog, "push stack %u: %s", m_LogNumber.Get(), hide ? "hidden" : "shown");
      }
      // The holder loses his grip on both messages, even when the visibility did not change. The
      // nested call cannot come back here, because a let-go sends no hide or show.
      if (m_pHolder) HandleMessage(kMsgLetGo, m_pHolder);
      return 0;
    }
    case kMsgReset:
      // Only noted here; Update carries it out at the start of its next run, outside the handling
      // of messages.
      m_u32PushFlags |= kResetRequested;
      return 0;
    case kMsgHint: {
      auto* query = static_cast<IKCommonGameManager::ClaimPromptQuery*>(payload);
      if (query == nullptr) return 0;
      std::uint32_t entry = 0;
      // Entry 0 is for a block that is idle or not held by a leader, 1 for one he holds, and 2 for
      // one he holds with high clearance.
      if (m_u8State != kIdle && m_pHolder && m_pHolder->IsLeader()) entry = (m_u32PushFlags & kHighClearance) ? 2 : 1;
      const CKLocTextAccessor* hint =
          m_pHint && m_pHint->IsKindOf(CKLocTextAccessor::kTypeId) ? static_cast<CKLocTextAccessor*>(m_pHint) : nullptr;
      const CKLocText* text = nullptr;
      // A hint with too few texts falls back to its single text: with two texts, entry 2 fails the
      // test 2 > 2.
      if (hint) text = hint->GetTextCount() > entry ? hint->GetText(entry) : hint->GetSingleText();
      query->m_pText = text;
      query->m_i32Text = text ? 1 : 0;
      query->m_i32Value = static_cast<std::int32_t>(entry);
      return 0;
    }
    default:
      return base;
  }
}

bool CKHkPushStack::CondLeaderHolds() { return m_pHolder && m_pHolder->IsLeader(); }
bool CKHkPushStack::CondHeld() { return m_pHolder != nullptr; }
namespace {
// The push direction outlives the push, and Activate even presets it to (1, 0, 0), so without this
// test a resting block would report a push along plus x.
bool PushMoving(std::uint8_t state) { return state == CKHkPushStack::kMove || state == CKHkPushStack::kTeamPush; }
}  // namespace
// A direction of (1, 0, 0) meets this condition and none of the three below.
bool CKHkPushStack::CondPushPlusX() { return m_vPushDir.x > 0.5f && PushMoving(m_u8State); }
bool CKHkPushStack::CondPushMinusX() { return m_vPushDir.x < -0.5f && PushMoving(m_u8State); }
bool CKHkPushStack::CondPushPlusZ() { return m_vPushDir.z > 0.5f && PushMoving(m_u8State); }
bool CKHkPushStack::CondPushMinusZ() { return m_vPushDir.z < -0.5f && PushMoving(m_u8State); }
// Update clears the pointer at the start of a frame, so the neighbour has to be found again for
// the condition to stay true.
bool CKHkPushStack::CondNeighbourUnderSpot() { return m_pNeighbourUnderSpot != nullptr; }

std::int32_t CKHkPushStack::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  // The answer 1 means that nothing was bound, as for an unknown condition below; 0 means that the
  // getter was handed over.
  if (request == nullptr) return 1;
  (void)flag;
  CKBoolGetter getter = nullptr;
  switch (request->m_u32ConditionId) {
    case kCondLeaderHolds: getter = static_cast<CKBoolGetter>(&CKHkPushStack::CondLeaderHolds); break;
    case kCondHeld: getter = static_cast<CKBoolGetter>(&CKHkPushStack::CondHeld); break;
    case kCondPushPlusX: getter = static_cast<CKBoolGetter>(&CKHkPushStack::CondPushPlusX); break;
    case kCondPushMinusX: getter = static_cast<CKBoolGetter>(&CKHkPushStack::CondPushMinusX); break;
    case kCondPushPlusZ: getter = static_cast<CKBoolGetter>(&CKHkPushStack::CondPushPlusZ); break;
    case kCondPushMinusZ: getter = static_cast<CKBoolGetter>(&CKHkPushStack::CondPushMinusZ); break;
    case kCondNeighbourUnderSpot: getter = static_cast<CKBoolGetter>(&CKHkPushStack::CondNeighbourUnderSpot); break;
    default: return 1;
  }
  request->BindBoolGetter(this, getter);
  return 0;
}

// ---- life cycle ------------------------------------------------------------------------------------------------

void CKHkPushStack::OnStart() {
  // The placement itself waits for Update. A reset request left from before is dropped, as the one
  // raised here takes its place.
  m_u32PushFlags = (m_u32PushFlags | kResetPending | kResetToStart) & ~kResetRequested;
  m_u8StateCount = kStateCount;
  m_pRestingGround = nullptr;
  m_u32HolderSide = 0;
  m_pPushedHeroNode = nullptr;
  ReturnIcons();
  const float reach = static_cast<float>(m_pGroup ? m_pGroup->GetBlockSize() : 1) * kCellSize;
  // The squared diagonal of the block's square, to compare with squared distances: a block two
  // cells wide gives 2 * 2 * 2 = 8 squared cells, a range of about 2.83 cells.
  m_fGrabRangeSq = 2.0f * reach * reach;
}

void CKHkPushStack::Activate() {
  CKHkMeca::Activate();
  m_u32PushFlags |= kResetToStart;
  // Done before the links are cleared below, so the exit handler of the old state can still reach
  // its heroes and neighbours.
  RestartInIdle(nullptr);
  SetMoveKind(kBlockedMove);
  m_bBlockCellReserved = m_bHolderCellReserved = false;
  if (m_pAnimationSet) {
    m_i32PreviousAnimation = m_i32OwnAnimation;
    m_i32OwnAnimation = 0;
  }
  m_u32PushFlags |= kGrabPointsValid;
  ClearLinksAndHeroes();
  m_pNeighbourUnderSpot = nullptr;
  m_pPressureStone = m_pTargetPressureStone = nullptr;
  m_vHolderRelDir = m_vPushDir = CKVector3{1.0f, 0.0f, 0.0f};
  m_GroundContact.Reset();
  if (m_u32PushFlags & kResetPending) {
    // With the toggle on, the option of the alternate placement decides; otherwise that of the
    // start does. When no placement reset is pending, the visibility stays as it was.
    const bool toggleOn = (m_u32PushFlags & kToggleOn) != 0;
    const bool hidden = toggleOn ? (m_u32Flags & kOptHiddenAtAlternate) != 0 : (m_u32Flags & kOptHiddenAtStart) != 0;
    if (hidden) {
      Hide();
    } else {
      Show();
    }
  }
  m_fReturnTimer = 0.0f;
  m_Shadow.m_u8Flags = 0;
  m_Shadow.m_vPosition = GetWorldPosition();
  m_Shadow.m_vNormal = game::kAxisY;
  // Starts equal to the current position, so a movement measured against it begins at zero.
  m_vLastPosition = GetWorldPosition();
  if (CKSrvInput* input = CKSrvInput::Get()) {
    for (std::uint32_t i = 0; i < 2; ++i) {
      // Input blocks 6 and 7 are started as a pair; either may be null.
      m_apMashInput[i] = input->GetBlock(6 + i);
      if (m_apMashInput[i]) m_apMashInput[i]->Start();
    }
  }
}

void CKHkPushStack::Deactivate() {
  CKHkMeca::Deactivate();
  // The state is left first, while the holder is still there for its exit handler; a holder who
  // remains after that is released below.
  RestartInIdle(nullptr);
  if (m_pHolder) {
    CSGMovable* rig = GetRigNode();
    // Taken before the release, as in a let-go. The probe works on this place, and its result
    // settles both the final position and the ground the block rests on.
    CKVector3 at = rig && rig->GetWorldPosition() ? *rig->GetWorldPosition() : GetWorldPosition();
    ReleaseHolder(true);
    ProbeGround(&at, kDefaultProbeHeight, 0.2f, false);
    SetPosition(at);
    m_pRestingGround = m_GroundContact.IsFound() ? m_GroundContact.m_pGround : nullptr;
    RebuildStackLinks();
  }
  UnregisterShadow();
  if (m_pPushedHeroNode && m_pPushedHeroNode->IsKindOf(CSGMovable::kTypeId))
    game::PlaceNode(static_cast<CSGMovable*>(m_pPushedHeroNode), CKVector3{0.0f, 0.0f, 0.0f});
  m_u32PushFlags &= ~kRefreshNeighbours;
  Hide();
  ReturnIcons();
}

void CKHkPushStack::OnRestart() {
  if (m_u32Flags & kLifeOwnerOff) return;
  m_pCandidate = nullptr;
  m_pNeighbourUnderSpot = nullptr;
  m_fReturnTimer = 0.0f;
  CKVector3 at = GetWorldPosition();
  // The probe starts half a unit higher so that it begins above the surface the block stands on.
  at.y += 0.5f;
  ProbeGround(&at, 0.0f, 0.2f, false);
  bool reset = false;
  CKObject* ground = m_GroundContact.IsFound() ? m_GroundContact.m_pGround : nullptr;
  // Only a collision object carries ground flags, so the type is tested before the cast. On deadly
  // ground the block goes back to its start even if no option asks for it.
  if (ground && ground->IsKindOf(CKCollisionObject::kTypeId) &&
      (static_cast<CKCollisionObject*>(ground)->m_u16Flags2 & kGroundDeadly)) {
    m_u32PushFlags |= kResetToStart;
    reset = true;
  }
  // An untouched toggle leaves the block where it is, unless the option or deadly ground says
  // otherwise; a toggle used in either direction forces the reset.
  if (!(m_u32PushFlags & kToggleCleared) || (m_u32PushFlags & kToggleOn) || (m_u32Flags & kOptResetToStart)) reset = true;
  m_u32PushFlags = (m_u32PushFlags | kResetPending) & ~kResetRequested;
  if (m_pHolder) {
    // A held block takes the full let-go path, which releases the hero and starts the fall, so the
    // unlinking below is left to blocks nobody holds.
    HandleMessage(kMsgLetGo, m_pHolder);
  } else if (reset) {
    MarkCellAt(GetWorldPosition(), false);
    AttachToSectorRoot();
    // The neighbours' back pointers go before the block's own, because afterwards there would be
    // no way to reach them.
    if (m_pRestingOn) m_pRestingOn->m_pRestingOnMe = nullptr;
    if (m_pRestingOnMe) m_pRestingOnMe->m_pRestingOn = nullptr;
    m_pRestingOn = m_pRestingOnMe = nullptr;
    // The link is undone only if the block below still names this one; it may carry another by
    // now, and that link must survive.
    if (m_pBelow && m_pBelow->m_pCarried == this) {
      m_pBelow->m_pCarried = nullptr;
      m_pBelow->m_u32PushFlags &= ~kStacked;
    }
    if (m_pCarried && m_pCarried->m_pBelow == this) {
      m_pCarried->m_pBelow = nullptr;
      m_pCarried->m_u32PushFlags &= ~kStacked;
    }
    m_u32PushFlags &= ~kStacked;
    m_pBelow = nullptr;
    m_pCarried = nullptr;
  }
  if (m_pPushedHeroNode && m_pPushedHeroNode->IsKindOf(CSGMovable::kTypeId))
    game::PlaceNode(static_cast<CSGMovable*>(m_pPushedHeroNode), CKVector3{0.0f, 0.0f, 0.0f});
  m_pPushedHeroNode = nullptr;
  m_u32PushFlags &= ~kRefreshNeighbours;
  // Hide also switches the collision off, so repeating it on a hidden block brings the two back
  // into step.
  if (IsHidden()) Hide();
}

// ---- the state machine -----------------------------------------------------------------------------------------

std::uint8_t CKHkPushStack::CallHandler(std::uint8_t which, CKClock* frame, std::uint32_t phase, std::uint8_t argument) {
  // The position in the table is the state's number, so it must keep the same order as the states
  // and as the names in StateName.
  static const Handler kHandlers[kStateCount] = {
      &CKHkPushStack::StateIdle,    &CKHkPushStack::StateGrab,     &CKHkPushStack::StateHold,
      &CKHkPushStack::StateMove,    &CKHkPushStack::StateTeamGather, &CKHkPushStack::StateTeamPush,
      &CKHkPushStack::StateBlocked, &CKHkPushStack::StateStrain,   &CKHkPushStack::StateFall,
      &CKHkPushStack::StateExternal, &CKHkPushStack::StateLand,    &CKHkPushStack::StateRefuse,
      &CKHkPushStack::StateSlide};
  // A state out of range is answered with itself, which Update reads as no change, and no handler
  // is called for it.
  if (which >= kStateCount || which >= m_u8StateCount) return which;
  return (this->*kHandlers[which])(frame, phase, argument);
}

void CKHkPushStack::SwitchState(CKClock* frame, std::uint8_t state, std::uint8_t exitArgument) {
  const std::uint8_t old = m_u8State;
  // The old handler leaves while m_u8State still names it, and the new one enters after the change
  // with the old state as its argument. Their answers are not used.
  CallHandler(old, frame, kPhaseExit, exitArgument);
  m_u8State = state;
  LogStateChange(old, state);
  CallHandler(state, frame, kPhaseEnter, old);
}

void CKHkPushStack::RestartInIdle(CKClock* frame) { SwitchState(frame, kIdle, kIdle); }

const char* CKHkPushStack::StateName(std::uint8_t state) {
  static const char* const kNames[kStateCount] = {"Idle",     "Grab",    "Hold",   "Move", "TeamGather",
                                                  "TeamPush", "Blocked", "Strain", "Fall", "External",
                                                  "Land",     "Refuse",  "Slide"};
  // States out of range are logged as none, so the table is not read past its end.
  return state < kStateCount ? kNames[state] : "none";
}

void CKHkPushStack::LogStateChange(std::uint8_t from, std::uint8_t to) const {
  if (from != to) PC_LOG(Debug, kPushLog, "push stack %u: %s -> %s", m_LogNumber.Get(), StateName(from), StateName(to));
}

// ---- own animation ---------------------------------------------------------------------------------------------

namespace {
// Blends the block's own animation to animation `index` of its set (the set's first row, or
// its first column for a one-column table) from `start` seconds over 0.2 s; the index is kept.
void PushBlendOwn(CKHkPushStack* stack, std::int32_t index, float startFraction) {
  // Asking for the animation already running does nothing, so callers can repeat the request in
  // each frame without restarting it.
  if (stack->m_i32OwnAnimation == index) return;
  stack->m_i32PreviousAnimation = stack->m_i32OwnAnimation;
  // The index is kept even if no animation can be found below; other methods decide by it, not by
  // the driver.
  stack->m_i32OwnAnimation = index;
  CKObject* set = stack->m_pAnimationSet;
  if (set == nullptr || !set->IsKindOf(CAnimationDictionary::kTypeId) || index < 0) return;
  auto* table = static_cast<CAnimationDictionary*>(set);
  const auto i = static_cast<std::uint32_t>(index);
  GfxAnimation* animation = table->GetColumns() > 1 ? table->GetAnimation(0, i) : table->GetAnimation(i, 0);
  if (animation == nullptr) return;
  // The fraction becomes seconds: 0.5 of a three-second animation starts it at 1.5.
  stack->m_OwnDriver.BlendTo(animation, CKBlendDriver::kModeCrossFade, 0.2f, startFraction * animation->m_fDuration);
}
// A value of 16384 gives about 0.5. Starting at a random point keeps blocks that change together
// from moving in step.
float PushRandomStart() { return static_cast<float>(RandomInt()) / 32767.0f; }
}  // namespace

void CKHkPushStack::AnimateForState(CKClock* frame, std::uint32_t phase, std::uint8_t state) {
  if (m_pAnimationSet == nullptr) return;
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  if (phase == kPhaseUpdate) {
    // Another state, or an own animation other than 0, advances at whatever distance. An idle
    // block playing animation 0 advances only while the camera is near.
    bool run = state != kIdle || IsOwnAnimationBusy();
    if (!run) {
      CKSrvCamera* camera = CKSrvCamera::Get();
      if (camera) {
        const CKVector3 d = game::Sub(camera->m_Desired.m_vEye, GetWorldPosition());
        // Both sides are squared, so no root is needed.
        run = game::Dot(d, d) <= m_fCameraDistanceSq;
      }
    }
    if (run) m_OwnDriver.Update(state == kMove ? dt * m_fMoveAnimSpeed : dt);
  }
  switch (state) {
    case kIdle: AnimateIdle(frame, phase); break;
    case kHold: AnimateHeld(frame, phase); break;
    case kExternal:
      if (phase == kPhaseEnter) PushBlendOwn(this, 1, 0.0f);
      break;
    case kLand:
      if (phase == kPhaseEnter) PushBlendOwn(this, 2, 0.0f);
      break;
    default: break;
  }
}

void CKHkPushStack::AnimateIdle(CKClock* frame, std::uint32_t phase) {
  if (phase == kPhaseEnter) {
    m_u32PushFlags &= ~kRider;
    PushBlendOwn(this, 3, PushRandomStart());
    return;
  }
  if (phase != kPhaseUpdate) return;
  // Has to run before the tests below, because it does more than measure: it can start or end
  // animation 2 and it sets the rider flag.
  const float d = GetNearestHeroDistanceSq(frame, 0);
  if (m_i32OwnAnimation == 2 || m_i32PreviousAnimation == 2) return;
  // A negative distance means no hero was found. With a limit of 9, a hero two units away gives 4
  // and selects animation 1; one four units away gives 16 and selects 0, as does a block carrying
  // another.
  if (d < 0.0f || d > m_fAlertDistanceSq || m_pCarried != nullptr) {
    PushBlendOwn(this, 0, PushRandomStart());
  } else {
    PushBlendOwn(this, 1, PushRandomStart());
  }
}

void CKHkPushStack::AnimateHeld(CKClock* frame, std::uint32_t phase) {
  (void)frame;
  if (phase == kPhaseEnter) PushBlendOwn(this, 0, PushRandomStart());
}

float CKHkPushStack::GetNearestHeroDistanceSq(CKClock* frame, std::int32_t fallbackAnimation) {
  const float step = frame ? frame->GetFrameLength() : 0.0f;
  // Animation 2 is replaced in the frame in which it would run out, so the blend starts before it
  // stops.
  if (m_i32OwnAnimation == 2 && m_OwnDriver.AnimationEndsWithin(m_OwnDriver.m_i32TargetSide, step))
    PushBlendOwn(this, fallbackAnimation, PushRandomStart());
  CKGrpHero* team = GetTeam();
  CKHkHero** leaders = team ? team->GetLeaders() : nullptr;
  const std::uint32_t count = leaders ? team->GetLeaderCount() : 0;
  const CKVector3 at = GetWorldPosition();
  // Kept negative until a leader with a known position turns up, which is how callers see that
  // there was none.
  float nearest = -1.0f;
  for (std::uint32_t i = 0; i < count; ++i) {
    CKHkHero* hero = leaders[i];
    const CKVector3* p = hero ? hero->GetPosition() : nullptr;
    if (p == nullptr) continue;
    const CKVector3 d = game::Sub(*p, at);
    const float dsq = game::Dot(d, d);
    if (nearest < 0.0f || dsq < nearest) nearest = dsq;
    const bool riding = m_pCollision != nullptr && hero->GetSupportingObject() == m_pCollision;
    // Reacts to the step onto the block, not to standing on it: the rider flag from the earlier
    // test must be clear and animation 2 not already running.
    if (riding && HasNoRider() && m_i32OwnAnimation != 2) {
      PlayRiderSound();
      PushBlendOwn(this, 2, 0.0f);
    }
    // The last hero tested decides.
    m_u32PushFlags = riding ? (m_u32PushFlags | kRider) : (m_u32PushFlags & ~kRider);
  }
  return nearest;
}

bool CKHkPushStack::IsOwnAnimationBusy() { return m_pAnimationSet != nullptr && m_i32OwnAnimation > 0; }

CKObject* CKHkPushStack::GetAnimatedNode() {
  return m_pNode && m_pNode->IsKindOf(CAnimatedNode::kTypeId) ? m_pNode : nullptr;
}

float CKHkPushStack::GetHeroGrabDistance(CKHkHero* hero) {
  return hero && m_pGroup ? m_pGroup->GetGrabDistance(hero->GetTeamIndex()) : 0.0f;
}

bool CKHkPushStack::IsHidden() {
  // Being hidden is not stored apart; the node's frozen flag is the record of it, so a block
  // without a leaf node is never reported as hidden.
  return m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId) && (static_cast<CSGLeaf*>(m_pNode)->GetFlags() & kSGFlagFrozen);
}

void CKHkPushStack::Hide() {
  if (m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId)) {
    auto* leaf = static_cast<CSGLeaf*>(m_pNode);
    leaf->SetFlags(leaf->GetFlags() | kSGFlagFrozen);
  }
  SetCollisionActive(false);
}

void CKHkPushStack::Show() {
  if (m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId)) {
    auto* leaf = static_cast<CSGLeaf*>(m_pNode);
    leaf->SetFlags(leaf->GetFlags() & ~kSGFlagFrozen);
  }
  SetCollisionActive(true);
}

void CKHkPushStack::SetCollisionActive(bool on) {
  if (m_pCollision) m_pCollision->SetActive(on);
}

void CKHkPushStack::PlayRiderSound() {
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(1) : nullptr) sound->Play(0.0f);
}

// ---- the driver ------------------------------------------------------------------------------------------------

bool CKHkPushStack::IsHeldByLeader() const {
  // Update caps the hold time at kHoldTime, so the comparison has to include equality.
  return m_pHolder != nullptr && m_pHolder->IsLeader() && m_fHoldTime >= kHoldTime;
}

bool CKHkPushStack::IsReleaseRequested() {
  // With the option, letting the control go to zero asks for the release. Without it, the flag
  // that ReadControls flips on an action decides.
  if (m_u32Flags & kOptHoldMode) return m_pHolder != nullptr && m_pHolder->GetControlAmount() == 0.0f;
  return (m_u32PushFlags & kReleaseByAction) != 0;
}

bool CKHkPushStack::ShouldLetGo() {
  return IsHeldByLeader() && IsReleaseRequested() && m_fReleaseTimer >= kReleaseDelay;
}

// Either a fixed 0.01 or 15 percent of the height: a block 2 units high tolerates 0.3.
float CKHkPushStack::HeightTolerance() const { return (m_u32Flags & kOptFlatTolerance) ? 0.01f : 0.15f * m_fHeight; }

void CKHkPushStack::ReadControls() {
  if (!(IsHeldByLeader() && m_u8State != kIdle) || m_pHolder == nullptr) {
    // Not (yet) held by a leader: no action, full strength, no release running.
    m_u8ActionPressed = 0;
    // Full strength stands in for a missing leader, so the value is not mistaken for a released
    // control.
    m_fControlAmount = 1.0f;
    m_fReleaseTimer = 0.0f;
    return;
  }
  m_vControlDir = m_pHolder->GetControlDirection();
  m_u8ControlMagnitude = m_pHolder->GetControlMagnitude();
  m_u8ActionPressed = m_pHolder->IsActionPressed() ? 1 : 0;
  m_fControlAmount = m_pHolder->GetControlAmount();
  if (m_u8ActionPressed) {
    // One press asks for the release and the next takes it back; the timer starts over both times.
    m_u32PushFlags ^= kReleaseByAction;
    m_fReleaseTimer = 0.0f;
    m_u32PushFlags |= kActionThisHold;
  }
}

void CKHkPushStack::Update(CKClock* frame) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  // 1.
  m_pNeighbourUnderSpot = nullptr;
  // 2. A reset asked by 0x998.
  if (m_u32PushFlags & kResetRequested) {
    // Both toggle flags go, so the block then counts as switched off, not as untouched.
    m_u32PushFlags &= ~(kResetRequested | kToggleCleared | kToggleOn);
    // The reserved cells are given back before the block is moved, while the two stored points
    // still tell which they are.
    if (m_bBlockCellReserved) MarkCell(m_PFBlock.m_vPoint, false);
    if (m_bHolderCellReserved) MarkCell(m_PFHolder.m_vPoint, false);
    m_bBlockCellReserved = m_bHolderCellReserved = false;
    if (m_u32Flags & kOptHiddenAtStart) {
      Hide();
    } else {
      Show();
    }
    ResetPlacement();
    CKPFPosition at;
    at.Set(m_vResetPosition);
    // A position without a node lies on no cell of the navigation data, so there is nothing to
    // mark.
    if (at.m_u16Node != CKPFPosition::kNoNode) MarkCell(m_vResetPosition, true);
    return;
  }
  // 3. Hidden, idle and not coming back: nothing to do.
  if (IsHidden() && m_u8State == kIdle && !(m_fReturnTimer > 0.0f)) return;
  // 4. The shadow record.
  m_Shadow.m_vPosition = GetWorldPosition();
  m_Shadow.m_vNormal = game::kAxisY;
  m_Shadow.m_u8Flags = 0;
  if (CSGMovable* rig = GetRigNode()) {
    if (m_u8State == kTeamPush && rig->GetModellingMatrix()) m_Shadow.m_vPosition.y = rig->GetModellingMatrix()->pos.y;
    if ((m_u8State == kStrain || m_u8State == kSlide) && m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId)) {
      const CKMatrix* m = static_cast<CSGMovable*>(m_pNode)->GetWorldMatrix();
      // While the block strains or slides, the shadow takes the tilt of the node's up axis instead
      // of the plain vertical.
      if (m) m_Shadow.m_vNormal = CKVector3{m->up.x, m->up.y, m->up.z};
    }
  }
  // 5. A placement reset (start of play, restart, toggle).
  if (m_u32PushFlags & (kResetPending | kResetToStart)) {
    // The default is the present place: a restart that raised only kResetPending, with the toggle
    // untouched and no option set, puts the block back where it stands.
    m_vResetPosition = GetWorldPosition();
    if ((m_u32PushFlags & kResetPending) && (m_u32PushFlags & kToggleOn) && !(m_u32PushFlags & kToggleCleared)) {
      // The recorded block below belongs to the start placement, so at the alternate one the block
      // stands on nothing.
      m_vResetPosition = m_vAlternatePosition;
      m_pBelow = nullptr;
    } else if ((m_u32PushFlags & kResetToStart) || (m_u32Flags & kOptResetToStart)) {
      m_vResetPosition = m_vStartPosition;
      m_pBelow = m_pBelowAtLoad;
    }
    ResetPlacement();
    m_u32PushFlags &= ~(kResetPending | kResetToStart);
    m_Shadow.m_vPosition = GetWorldPosition();
    PC_LOG(Debug, kPushLog, "push stack %u: placement %s", m_LogNumber.Get(), PushPlacementName(this));
    return;
  }
  // 6. Shadow registration.
  if (m_pShadowNode && !m_Shadow.m_u8Registered && m_pBelow == nullptr) RegisterShadow();
  // 7. Hold time and release timer.
  if (m_pHolder && m_pHolder->IsLeader()) {
    m_fHoldTime = std::fmin(m_fHoldTime + dt, kHoldTime);
    // Counted before ReadControls runs, so a press seen in this frame sets the timer to zero there
    // and the delay begins with the next frame.
    if (m_fReleaseTimer > 0.0f || IsReleaseRequested()) m_fReleaseTimer += dt;
  } else {
    // With the hold time at zero IsHeldByLeader fails, and ReadControls then stops a release that
    // was running.
    m_fHoldTime = 0.0f;
  }
  // 8.
  ReadControls();
  // 9.
  if (m_pCandidate && (!m_pCandidate->IsLeader() || m_pCandidate->GetControlAmount() == 0.0f)) m_pCandidate = nullptr;
  // 10. The machine. A handler that already changed the state itself (the let-go sequence, the
  // end of a move that runs the Hold decision at once) answers the state it is in.
  if (m_u8State < kStateCount) {
    const std::uint8_t old = m_u8State;
    const std::uint8_t next = CallHandler(old, frame, kPhaseUpdate, old);
    // Compared with the state as it is now, not with old: if the Move handler has itself switched
    // to Hold and answers Hold, this does not enter Hold a second time.
    if (next != m_u8State) SwitchState(frame, next, next);
  }
  // 11.
  if (m_pAnimationSet) m_OwnDriver.Update(dt);
  // 12.
  m_vLastPosition = GetWorldPosition();
  // 13. Spare supporters only last the frame.
  if (m_pSpareSupporterA) ReleaseHero(&m_pSpareSupporterA);
  // Comes after the machine, so the handlers can still count on both spare heroes during the
  // frame.
  if (m_pSpareSupporterB) ReleaseHero(&m_pSpareSupporterB);
  // 14.
  if (m_Shadow.m_u8Registered && m_pBelow) UnregisterShadow();
  // 15.
  if (m_pHolder) m_pHolder->SetObjectFacing(GetSideDirection(m_u32HolderSide));
  // 16.
  m_vPosition = GetWorldPosition();
}
