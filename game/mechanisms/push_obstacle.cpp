/*
 * Runs a block that heroes push across a grid and that can drop into a hole and fill it. Its place
 * is a pair of cell offsets from the start position, and its behaviour is a state machine of five
 * handlers plus kNone, in which no handler runs. Update calls the current handler, which returns
 * the state to go to, and SwitchState then runs the leave and enter events. Toggle must choose
 * offsets, sides and start mode before Activate applies them. The pusher list, the held side and
 * the flag word are shared by the states, the decisions and the messages.
 */
#include "game/mechanisms/push_obstacle.h"

#include <cmath>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/quake_camera_launcher.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/size_pool.h"
#include "fx/explosion.h"
#include "fx/fx_node.h"
#include "fx/fx_service.h"
#include "game/flow/common_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "input_logic/bind_request.h"
#include "input_logic/input.h"
#include "input_logic/vibration.h"
#include "physics/collision/contact_report.h"
#include "physics/collision/srv_collision.h"
#include "physics/navigation/srv_path_finding.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/bounding_volume.h"
#include "render/hot_spot.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr const char* kObstacleLog = "mechanisms";
std::uint32_t g_u32PushObstacleCount = 0;

// Gives null for a missing node and for one without animation, so callers need a single test.
CAnimatedNode* ObstAnimated(CSGLeaf* node) {
  return node && node->IsKindOf(CAnimatedNode::kTypeId) ? static_cast<CAnimatedNode*>(node) : nullptr;
}

void ObstCollision(CKCollisionObject* object, bool on) {
  if (object) object->SetActive(on);
}

// The state handlers: each forwards to the block's state operation.
std::uint8_t ObstAppear(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t) {
  return static_cast<CKHkPushObstacle*>(owner)->StateAppear(frame, event);
}
std::uint8_t ObstIdle(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t) {
  return static_cast<CKHkPushObstacle*>(owner)->StateIdle(frame, event);
}
std::uint8_t ObstMove(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t) {
  return static_cast<CKHkPushObstacle*>(owner)->StateMove(frame, event);
}
std::uint8_t ObstBlocked(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t) {
  return static_cast<CKHkPushObstacle*>(owner)->StateBlocked(frame, event);
}
std::uint8_t ObstFall(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t) {
  return static_cast<CKHkPushObstacle*>(owner)->StateFall(frame, event);
}

// Without a clock the step is 0, so state changes made from messages, which pass no frame, advance
// no time.
float ObstDt(const CKClock* frame) { return frame ? frame->GetFrameLength() : 0.0f; }

}  // namespace

void CKHkPushObstacle::PlayPusherAnimation(CKHkHero* hero, GfxAnimation* animation, float blend) {
  if (hero && animation) hero->PlayObjectAnimation(animation, 0, blend, 0.0f);
}

CKHkPushObstacle::CKHkPushObstacle() {
  m_u32LogIndex = g_u32PushObstacleCount++;
  // The index is the state number: SwitchState and Update index this table with it, so the order
  // must match the state constants.
  m_apHandlers[0] = &ObstAppear;
  m_apHandlers[1] = &ObstIdle;
  m_apHandlers[2] = &ObstMove;
  m_apHandlers[3] = &ObstBlocked;
  m_apHandlers[4] = &ObstFall;
  ResetRuntime();
}

CKHkPushObstacle::~CKHkPushObstacle() {
  FreeAllPushers();
  Clear();
}

void CKHkPushObstacle::Clear() {
  m_HeroAnims.clear();
  for (std::vector<CSGHotSpot*>& side : m_aHotSpots) side.clear();
}

// Forgets the run-time state without calling a leave handler or releasing pushers. The flag word
// is overwritten as a whole, leaving only kGridMoved, which makes the next Update locate the block
// and mark its footprint. The probe heights come from record fields, which is why Load calls this
// again after reading them.
void CKHkPushObstacle::ResetRuntime() {
  m_Machine.m_u8Current = kNone;
  m_u16State = kGridMoved;
  m_u8HeldSide = kNone;
  m_u8RequestedSide = kNone;
  m_Probe = CKGroundProbe{};
  m_Probe.m_fNearHeight = m_fProbeSize;
  m_Probe.m_fFarHeight = m_fBlockHeight;
  m_Contact.Reset();
}

std::int32_t CKHkPushObstacle::Reset(std::uint32_t mode) {
  CKHook::Reset(mode);
  return 1;
}

// ---- the record -------------------------------------------------------------------------------------------------

std::int32_t CKHkPushObstacle::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  // Emptying the lists first keeps a repeated load from mixing old entries with the new record.
  Clear();
  bool ok = true;
  for (CKEventList& list : m_aLists) ok = ok && list.Load(stream, mode) == 1;
  // A reference counts as read when at least 4 bytes were consumed. The && chain stops at the
  // first failure, so nothing after it is read from a wrong position, and the order of the calls
  // is the layout of the record.
  ok = ok && stream->ReadObjectRef(&m_pFillCollision) >= 4 && stream->ReadObjectRef(&m_pBlockCollision) >= 4 &&
       stream->ReadObjectRef(&m_pStepCollision) >= 4 && stream->ReadObjectRef(&m_pKillVolume) >= 4 &&
       stream->ReadObjectRef(&m_pSideVolume) >= 4 && stream->ReadValue(&m_fSideVolumeHeight) &&
       stream->ReadValue(&m_u8PlaceCount);
  // N per-hero lists, then 4 x N hot spots further on: at least 5 x N references must follow.
  ok = ok && static_cast<std::int64_t>(m_u8PlaceCount) * 20 <= stream->GetRemaining();
  // The lists are sized only after the length check: 5 references of 4 bytes make 20 bytes for
  // each place, so a count of 3 needs 60 bytes still to come.
  if (ok) {
    m_HeroAnims.assign(m_u8PlaceCount, nullptr);
    for (CAnimationDictionary*& list : m_HeroAnims) ok = ok && stream->ReadObjectRef(&list) >= 4;
  }
  ok = ok && stream->ReadObjectRef(&m_pBlockAnims) >= 4 && stream->ReadObjectRef(&m_pFillAnims) >= 4 &&
       stream->ReadObjectRef(&m_pSounds) >= 4 && stream->ReadObjectRef(&m_pVisible) >= 4 &&
       stream->ReadObjectRef(&m_pFill) >= 4 && stream->ReadObjectRef(&m_pKept25) >= 4 &&
       stream->ReadObjectRef(&m_pFollower) >= 4 && stream->ReadObjectRef(&m_pStepGround) >= 4;
  for (std::vector<CSGHotSpot*>& side : m_aHotSpots) {
    if (!ok) break;
    side.assign(m_u8PlaceCount, nullptr);
    for (CSGHotSpot*& spot : side) ok = ok && stream->ReadObjectRef(&spot) >= 4;
  }
  ok = ok && stream->ReadObjectRef(&m_pDust) >= 4 && stream->ReadObjectRef(&m_pBlockedFx) >= 4 &&
       stream->ReadObjectRef(&m_pHandFx) >= 4 && stream->ReadObjectRef(&m_pImpactFx) >= 4 &&
       stream->ReadObjectRef(&m_pQuake) >= 4 && stream->ReadValue(&m_fEmitterHeight) &&
       stream->ReadValue(&m_u8SizeX) && stream->ReadValue(&m_u8SizeZ) && stream->ReadValue(&m_fKept40) &&
       stream->ReadValue(&m_fGrabDistance) && stream->ReadValue(&m_fBlockHeight) && stream->ReadValue(&m_fProbeSize) &&
       stream->ReadValue(&m_fMoveTimeout) && stream->ReadValue(&m_vKillHalf.x) && stream->ReadValue(&m_vKillHalf.y) &&
       stream->ReadValue(&m_vKillHalf.z) && stream->ReadValue(&m_u8HoleX) && stream->ReadValue(&m_u8HoleZ) &&
       stream->ReadValue(&m_i8HoleOffsetX) && stream->ReadValue(&m_i8HoleOffsetZ) && stream->ReadValue(&m_u8MinStick) &&
       stream->ReadValue(&m_fBlockedTime) && stream->ReadValue(&m_fImpactHeight) &&
       stream->ReadValue(&m_fAppearThreshold) && stream->ReadValue(&m_fEnemyDistance) &&
       stream->ReadValue(&m_fImpactTime) && stream->ReadValue(&m_u8ModeOff) && stream->ReadValue(&m_u8ModeOn) &&
       stream->ReadValue(&m_i8StartX) && stream->ReadValue(&m_i8StartZ) && stream->ReadValue(&m_u8Options) &&
       stream->ReadObjectRef(&m_pSekens) >= 4 && stream->ReadObjectRef(&m_pVibration) >= 4 &&
       stream->ReadObjectRef(&m_pMarkerFx) >= 4 && stream->ReadObjectRef(&m_pHintAnims) >= 4;
  if (!ok) {
    PC_LOG(Error, kObstacleLog, "push obstacle %u: record ends early at %d", m_u32LogIndex, stream->Tell());
    Clear();
    // The count goes back to 0 with the lists, so that loops bounded by it find nothing to index.
    m_u8PlaceCount = 0;
    return 0;
  }
  ResetRuntime();
  return 1;
}

std::int32_t CKHkPushObstacle::AfterLoad(std::uint32_t mode) {
  CKLifeObject::AfterLoad(mode);
  // The machine gets its handler table in each mode, before the early return, since SwitchState
  // relies on it.
  m_Machine.m_ppHandlers = m_apHandlers;
  m_Machine.m_u8Count = 5;
  m_Machine.m_u8Current = kNone;
  if (mode != kModeLevel) return 1;
  struct Required {
    const void* m_pRef;
    const char* m_pName;
    bool m_bNeeded;
  };
  // A reference is demanded here only when the options call for it: dust, blocked effect and hand
  // particles unless switched off, the quake only when switched on. The fill object and its
  // animations are not in the table; without a fill object DecideFall never lets the block drop.
  const Required required[] = {
      {m_pFillCollision, "fill collision", true},
      {m_pBlockCollision, "block collision", true},
      {m_pStepCollision, "step collision", true},
      {m_pKillVolume, "kill volume", true},
      {m_pSideVolume, "side volume", true},
      {m_pBlockAnims, "block animations", true},
      {m_pSounds, "sound dictionary", true},
      {m_pVisible, "visible block", true},
      {m_pFollower, "follower node", true},
      {m_pStepGround, "step ground node", true},
      {m_pDust, "dust node", !HasOption(kOptNoDust)},
      {m_pBlockedFx, "blocked effect node", !HasOption(kOptNoBlockedFx)},
      {m_pHandFx, "hand particles node", !HasOption(kOptNoBlockedFx)},
      {m_pImpactFx, "impact effect", true},
      {m_pQuake, "quake launcher", HasOption(kOptQuake)},
      {m_pSekens, "sekens launcher", true},
      {m_pVibration, "vibration", true},
      {m_pMarkerFx, "grab marker effect", true},
      {m_pHintAnims, "hint animations", true},
  };
  for (const Required& r : required)
    if (r.m_bNeeded && r.m_pRef == nullptr) {
      PC_LOG(Error, kObstacleLog, "push obstacle %u: the %s is missing or of the wrong kind", m_u32LogIndex, r.m_pName);
      return 0;
    }
  for (std::size_t i = 0; i < m_HeroAnims.size(); ++i)
    if (m_HeroAnims[i] == nullptr) {
      PC_LOG(Error, kObstacleLog, "push obstacle %u: the animations of hero %zu are missing or of the wrong kind",
             m_u32LogIndex, i);
      return 0;
    }
  // The object counts as switched off after loading, and OnRestart does no more than reset the
  // run-time values while this flag is set.
  m_u32Flags |= kLifeOwnerOff;
  return 1;
}

void CKHkPushObstacle::OnPlayStart(std::uint32_t flag) {
  (void)flag;
  Toggle(false);
}

void CKHkPushObstacle::SetUpNode(CKObject* node) {
  if (m_pSounds == nullptr || node == nullptr || !node->IsKindOf(CSGMovable::kTypeId)) return;
  // Sounds 0 to 3 follow the node at first; the fall sound is attached anew to the visible block
  // or the fill when it is played.
  for (std::uint32_t i = 0; i < 4; ++i)
    if (CKSound* sound = m_pSounds->GetSound(i)) sound->AttachTo(static_cast<CSGMovable*>(node));
}

// ---- messages and conditions ------------------------------------------------------------------------------------

std::int32_t CKHkPushObstacle::HandleMessage(std::uint16_t messageId, void* payload) {
  const std::int32_t base = CKHkMeca::HandleMessage(messageId, payload);
  if (base == 2 || base == 3) return base;
  const auto byte = [payload]() { return payload ? *static_cast<const std::uint8_t*>(payload) : std::uint8_t{0}; };
  const auto side = [this, &byte](std::uint8_t bit) {
    // A non-zero payload byte opens the side, while zero or no payload closes it. With m_u8Sides
    // at 0101, bit 1 set gives 0111 and bit 0 cleared gives 0100. DecidePush reads these bits.
    m_u8Sides = static_cast<std::uint8_t>(byte() ? (m_u8Sides | (1u << bit)) : (m_u8Sides & ~(1u << bit)));
  };
  switch (messageId) {
    case kMsgContact: {
      // The reports of the frame: the other volume's owner, when a hero not attached here, may be caught.
      CKWalkBound bound;
      for (CKContactReport* report = static_cast<CKContactReport*>(payload); report && bound.Step();
           report = report->m_pNext) {
        CKBoundingVolume* first = report->GetFirstVolume();
        // Either volume of a report can belong to this block, so the one to examine is whichever
        // is not its own.
        CKBoundingVolume* other = first && first->m_pOwner == this ? report->GetSecondVolume() : first;
        CKBase* owner = other ? other->m_pOwner : nullptr;
        if (owner == nullptr || !owner->IsKindOf(CKHkHero::kTypeId)) continue;
        auto* hero = static_cast<CKHkHero*>(owner);
        if (IsAttachedHere(hero)) continue;
        // A hero can be caught only while the block moves or falls; in the other states a contact
        // has no effect.
        if ((GetState() == kMove && OnContactWhilePushing(hero)) || (GetState() == kFall && IsHeroUnderFall(hero)))
          CatchHero();
      }
      return 0;
    }
    case kMsgGrab: {
      auto* other = static_cast<CKObject*>(payload);
      if (other == nullptr || !other->IsKindOf(CKHkHero::kTypeId)) return base;
      return Grab(static_cast<CKHkHero*>(other)) == 0 ? 0 : base;
    }
    case kMsgLetGo:
      ReleasePushers(true);
      return 0;
    case kMsgAppear:
      // The block can appear only out of kNone, so a repeated message does not restart the
      // animation.
      if (GetState() == kNone) SwitchState(nullptr, kAppear);
      return 0;
    // The side messages act and still answer "not handled".
    case kMsgSide0:
      side(0);
      return 1;
    case kMsgSide2:
      side(2);
      return 1;
    case kMsgSide1:
      side(1);
      return 1;
    case kMsgSide3:
      side(3);
      return 1;
    case kMsgOff:
    case kMsgOn:
      Toggle(messageId == kMsgOn);
      ReleasePushers(false);
      // Toggle has replaced the grid offsets, so the node has to be moved before a state is
      // entered that relies on its place.
      PlaceAtGrid(GetGridPosition());
      if (m_u8StartMode == 1) {
        // Going through kNone first runs the leave handler of the current state and makes the
        // following switch a fresh entry, even when the block was idle already.
        SwitchState(nullptr, kNone);
        SwitchState(nullptr, kIdle);
      } else {
        SwitchState(nullptr, kNone);
        ApplyStartMode(nullptr);
      }
      return 0;
    case kMsgForce:
      // Forcing is accepted only during a push; DecideFall then no longer asks for a pushing
      // leader.
      if (m_pPushers && GetState() == kMove) SetFlag(kForced, true);
      return 0;
    case kMsgUnforce:
      SetFlag(kForced, false);
      return 0;
    case kMsgFreeze:
      ShowVisible(false);
      ObstCollision(m_pBlockCollision, false);
      // Update returns at its start while this flag is set, so state, timers and pusher positions
      // all stand still until the unfreeze message.
      SetFlag(kFrozen, true);
      return 0;
    case kMsgUnfreeze:
      ShowVisible(true);
      ObstCollision(m_pBlockCollision, true);
      SetFlag(kFrozen, false);
      return 0;
    case kMsgHint: {
      // The payload is the place for the answer: the sender's animation pointer is overwritten,
      // with null when there is no hint animation.
      if (payload == nullptr) return 0;
      *static_cast<GfxAnimation**>(payload) = m_pHintAnims ? m_pHintAnims->GetAnimation(0, 0) : nullptr;
      return 0;
    }
    default:
      return base;
  }
}

std::int32_t CKHkPushObstacle::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (request == nullptr) return CKHkMeca::BindCondition(request, flag);
  const auto boolean = [this, request](bool (CKHkPushObstacle::*getter)()) {
    request->BindBoolGetter(this, static_cast<CKBoolGetter>(getter));
    return 0;
  };
  switch (request->m_u32ConditionId) {
    case kCondOffsetX:
      request->BindIntGetter(this, static_cast<CKIntGetter>(&CKHkPushObstacle::CondOffsetX));
      return 0;
    case kCondOffsetZ:
      request->BindIntGetter(this, static_cast<CKIntGetter>(&CKHkPushObstacle::CondOffsetZ));
      return 0;
    case kCondIdle: return boolean(&CKHkPushObstacle::CondIdle);
    case kCondLeaderPushing: return boolean(&CKHkPushObstacle::CondLeaderPushing);
    case kCondResting: return boolean(&CKHkPushObstacle::CondResting);
    case kCondHasPushers: return boolean(&CKHkPushObstacle::CondHasPushers);
    case kCondHero0: return boolean(&CKHkPushObstacle::CondHero0);
    case kCondHero1: return boolean(&CKHkPushObstacle::CondHero1);
    case kCondHero2: return boolean(&CKHkPushObstacle::CondHero2);
    default:
      return CKHkMeca::BindCondition(request, flag);
  }
}

bool CKHkPushObstacle::TeamHeroAttached(std::uint8_t index) const {
  CKGrpHero* team = Team();
  if (team == nullptr || index >= team->GetHeroCount()) return false;
  return IsAttachedHere(team->GetHero(index));
}

// ---- switching, grid, footprint ---------------------------------------------------------------------------------

void CKHkPushObstacle::Toggle(bool on) {
  m_i8OffsetX = m_i8OffsetZ = 0;
  const std::uint8_t mode = on ? m_u8ModeOn : m_u8ModeOff;
  if (on) {
    m_i8OffsetX = m_i8StartX;
    m_i8OffsetZ = m_i8StartZ;
  }
  m_u8Sides = static_cast<std::uint8_t>((mode >> 2) & 0xF);
  m_u8StartMode = (mode & 1) ? 0 : ((mode & 2) && m_pFill != nullptr) ? 255 : 1;
  m_i8StepEndX = m_i8OffsetX;
  m_i8StepEndZ = m_i8OffsetZ;
}

void CKHkPushObstacle::SwitchState(CKClock* frame, std::uint8_t state) {
  // A switch can come before AfterLoad has run, so the table is set here as well.
  if (m_Machine.m_ppHandlers == nullptr) {
    m_Machine.m_ppHandlers = m_apHandlers;
    m_Machine.m_u8Count = 5;
  }
  if (state < 5) {
    SetFrameState(&m_Machine, this, frame, state);
    return;
  }
  // kNone has no handler and is not a state the machine can enter, so the leave event of the old
  // state is sent by hand. It is sent while m_u8Current still names the old state.
  const std::uint8_t old = m_Machine.m_u8Current;
  if (old < 5) m_apHandlers[old](this, frame, kStateLeave, kNone);
  m_Machine.m_u8Current = kNone;
}

CKVector3 CKHkPushObstacle::GridPositionOf(std::int32_t x, std::int32_t z) const {
  // Both offsets are world cells; the node's axes only say which one is which. The axis of the
  // node lying nearest world Z carries the Z offset, so a block turned a quarter turn still
  // moves along the world axes (a block turned off the axes takes the nearest one).
  CKVector3 out = m_vStart;
  out.x += static_cast<float>(x) * kCell;
  out.z += static_cast<float>(z) * kCell;
  return out;
}

CKVector3 CKHkPushObstacle::GetGridPosition() const { return GridPositionOf(m_i8OffsetX, m_i8OffsetZ); }

// The two sizes swap when the block is turned a quarter turn. The at row counts as lying along Z
// while |at.z| is within 0.1 of 1. A block of 2 by 1 cells gives (2, 1) with at.z = 1 and (1, 2)
// with at.z = 0.
void CKHkPushObstacle::LocalSizes(float* a, float* b) const {
  const float sx = static_cast<float>(m_u8SizeX), sz = static_cast<float>(m_u8SizeZ);
  bool alongZ = true;
  if (m_pVisible) {
    if (const CKMatrix* world = m_pVisible->GetWorldMatrix()) alongZ = std::fabs(std::fabs(world->at.z) - 1.0f) <= 0.1f;
  }
  *a = alongZ ? sx : sz;
  *b = alongZ ? sz : sx;
}

void CKHkPushObstacle::MarkFootprint(bool set) {
  CKSrvPathFinding* paths = CKSrvPathFinding::Get();
  // Without a located node there is no map to mark, so Update has to locate the block first.
  if (paths == nullptr || m_Position.m_u16Node == CKPFPosition::kNoNode) return;
  const CKVector3 p = GetGridPosition();
  const float hx = static_cast<float>(m_u8SizeX) / 2.0f, hz = static_cast<float>(m_u8SizeZ) / 2.0f;
  // The corners are the centres of the outermost cells, not the edges of the block. Size 3 at x =
  // 10 gives 10 + 0.5 - 1.5 = 9 and 10 + 1.5 - 0.5 = 11; size 1 gives 10 for both. The box comes
  // from the current offsets, so clearing undoes an earlier mark only while those are unchanged.
  const CKVector3 a{p.x + 0.5f - hx, p.y, p.z + 0.5f - hz};
  const CKVector3 b{p.x + hx - 0.5f, p.y, p.z + hz - 0.5f};
  paths->MarkBox(m_Position.m_u16Node, a, b, set);
}

void CKHkPushObstacle::GetHoleBox(CKVector3* min, CKVector3* max) const {
  // The hole's centre and sizes are in cells along the block's own axes; turned onto the world.
  CKVector3 at{0.0f, 0.0f, 1.0f};
  if (m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId))
    if (const CKMatrix* world = static_cast<CSGMovable*>(m_pNode)->GetWorldMatrix()) at = {world->at.x, 0.0f, world->at.z};
  const float len = std::sqrt(at.x * at.x + at.z * at.z);
  // The height part was dropped, so a node whose at row points straight up or down leaves no
  // direction; world Z is used then and the division by zero is avoided.
  if (len > 1e-6f) {
    at.x /= len;
    at.z /= len;
  } else {
    at = {0.0f, 0.0f, 1.0f};
  }
  // right = up x at with up (0, 1, 0).
  const CKVector3 right{at.z, 0.0f, -at.x};
  // For a block turned to at = (1, 0, 0), right is (0, 0, -1). A hole of 2 by 4 cells then has hx
  // = 1 and hz = 2, which gives wx = 2 and wz = 1: the long side lies along world X.
  const float ox = static_cast<float>(m_i8HoleOffsetX), oz = static_cast<float>(m_i8HoleOffsetZ);
  const float cx = m_vStart.x + right.x * ox + at.x * oz, cz = m_vStart.z + right.z * ox + at.z * oz;
  const float hx = static_cast<float>(m_u8HoleX) / 2.0f, hz = static_cast<float>(m_u8HoleZ) / 2.0f;
  // Half sizes on the world axes.
  const float wx = std::fabs(right.x) * hx + std::fabs(at.x) * hz, wz = std::fabs(right.z) * hx + std::fabs(at.z) * hz;
  *min = {cx - wx, m_vStart.y, cz - wz};
  *max = {cx + wx, m_vStart.y, cz + wz};
}

void CKHkPushObstacle::MarkFilledHole() {
  CKSrvPathFinding* paths = CKSrvPathFinding::Get();
  if (paths == nullptr) return;
  CKVector3 lo{}, hi{};
  GetHoleBox(&lo, &hi);
  // The cells of the hole, 0.1 inside its edges, become walkable.
  const CKVector3 a{lo.x + 0.1f, lo.y, lo.z + 0.1f}, b{hi.x - 0.1f, hi.y, hi.z - 0.1f};
  CKPFPosition at;
  at.m_vPoint = {(lo.x + hi.x) / 2.0f, lo.y, (lo.z + hi.z) / 2.0f};
  // The node is looked up at the centre of the hole; when none is found there, nothing is marked.
  if (paths->LocateNode(&at)) paths->MarkBox(at.m_u16Node, a, b, false);
}

void CKHkPushObstacle::PlaceAtGrid(const CKVector3& position) {
  if (m_pNode == nullptr || !m_pNode->IsKindOf(CSGMovable::kTypeId)) return;
  auto* node = static_cast<CSGMovable*>(m_pNode);
  // The current matrix is copied and only its position replaced, so the block keeps its rotation.
  CKMatrix m = *node->GetModellingMatrix();
  m.pos = {position.x, position.y, position.z};
  node->SetMatrix(&m);
}

void CKHkPushObstacle::ShowVisible(bool show) {
  if (m_pVisible) m_pVisible->SetFrozen(!show);
}

void CKHkPushObstacle::ShowFill(bool show) {
  if (m_pFill) m_pFill->SetFrozen(!show);
}

// Animation 0 is the resting pose, 1 the appearing and 2 the fall. With atEnd the time jumps to
// the full duration, which shows the final pose without playing the way there.
void CKHkPushObstacle::BlockAnimation(std::uint32_t index, bool atEnd) {
  CAnimatedNode* node = ObstAnimated(m_pVisible);
  GfxAnimation* animation = m_pBlockAnims ? m_pBlockAnims->GetAnimation(0, index) : nullptr;
  if (node == nullptr || animation == nullptr) return;
  node->PlayAnimation(animation, 0.0f);
  if (atEnd) node->SetAnimationTime(node->GetAnimationDuration());
}

bool CKHkPushObstacle::AdvanceBlockAnimation(float dt) {
  CAnimatedNode* node = ObstAnimated(m_pVisible);
  if (node == nullptr || node->GetAnimation() == nullptr) return true;
  // The end is asked for before the time advances, since the question concerns the step about to
  // be made. With no animation the answer is true, so a state waiting for the end cannot hang.
  const bool ends = node->IsAnimationEnding(dt);
  node->AdvanceAnimationTime(dt);
  return ends;
}

float CKHkPushObstacle::BlockAnimationTime() const {
  CAnimatedNode* node = ObstAnimated(m_pVisible);
  return node ? node->GetAnimationTime() : 0.0f;
}

void CKHkPushObstacle::VolumeActive(CKBoundingVolume* volume, bool on) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (volume == nullptr || collision == nullptr) return;
  if (on) {
    collision->ActivateCollidingVolume(volume);
  } else {
    collision->DeactivateCollidingVolume(volume);
  }
}

void CKHkPushObstacle::DustOff() {
  if (m_pDust == nullptr) return;
  m_pDust->SetFrozen(true);
  if (m_pDust->IsKindOf(CParticlesNodeFx::kTypeId)) static_cast<CParticlesNodeFx*>(m_pDust)->SetEmitting(false);
}

void CKHkPushObstacle::ReturnDust() {
  if (m_pDust == nullptr || HasOption(kOptNoDust)) return;
  CSGBranch* parent = m_pVisible ? m_pVisible->GetParent() : nullptr;
  // The dust node is moved only when its parent differs, and it leaves the old parent before it
  // joins the new one.
  if (parent && m_pDust->GetParent() != parent) {
    if (CSGBranch* old = m_pDust->GetParent()) old->RemoveChild(m_pDust);
    parent->AddChild(m_pDust);
  }
}

void CKHkPushObstacle::PlaySound(std::uint32_t index, bool loop) {
  CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr;
  if (sound == nullptr) return;
  sound->SetLoop(loop);
  sound->Play(0.0f);
}

void CKHkPushObstacle::StopSound(std::uint32_t index) {
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr) sound->Stop(false);
}

void CKHkPushObstacle::StartVibration() {
  CKInput* input = g_pYellowPages ? g_pYellowPages->m_pInput : nullptr;
  if (input == nullptr || m_pVibration == nullptr) return;
  m_pVibration->m_pOwner = this;
  input->StartVibration(m_pVibration);
}

void CKHkPushObstacle::FollowerAtVisible() {
  if (m_pFollower == nullptr || m_pVisible == nullptr) return;
  if (const CKMatrix* world = m_pVisible->GetWorldMatrix()) m_pFollower->SetMatrix(world);
}

// Mode 0 and mode 255 set the scene and enter no state, so GetState stays kNone: the first waits
// for the appear message, the second is finished. Other values enter kIdle, whose enter event sets
// up visibility and collision.
void CKHkPushObstacle::ApplyStartMode(CKClock* frame) {
  switch (m_u8StartMode) {
    case 0:
      BlockAnimation(1, false);
      ShowFill(false);
      ObstCollision(m_pFillCollision, false);
      ShowVisible(true);
      ObstCollision(m_pBlockCollision, false);
      break;
    case 255:
      BlockAnimation(2, true);
      ShowFill(true);
      ObstCollision(m_pFillCollision, true);
      ShowVisible(false);
      ObstCollision(m_pBlockCollision, false);
      MarkFilledHole();
      // A filled block no longer stands on the grid; clearing the flag keeps Update from marking a
      // footprint over the cells just opened.
      SetFlag(kGridMoved, false);
      break;
    default:
      SwitchState(frame, kIdle);
      break;
  }
}

// ---- life ---------------------------------------------------------------------------------------------------------

void CKHkPushObstacle::Activate() {
  CKHkMeca::Activate();
  ResetRuntime();
  if (m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId)) {
    auto* node = static_cast<CSGMovable*>(m_pNode);
    if (m_pFollower) m_pFollower->SetMatrix(node->GetModellingMatrix());
    if (m_pStepGround) m_pStepGround->SetMatrix(node->GetModellingMatrix());
    // The start position must be read before PlaceAtGrid moves the node, because the grid
    // positions are counted from it.
    if (const CKVector3* p = node->GetWorldPosition()) m_vStart = *p;
  }
  ObstCollision(m_pStepCollision, false);
  PlaceAtGrid(GetGridPosition());
  DustOff();
  StopBlockedEffects();
  SwitchState(nullptr, kNone);
  ApplyStartMode(nullptr);
  auto* visible = m_pVisible && m_pVisible->IsKindOf(CSGBranch::kTypeId) ? static_cast<CSGBranch*>(m_pVisible) : nullptr;
  // Both volumes become children of the visible block so that they move with it; a volume already
  // there is left alone.
  for (CKBoundingVolume* volume : {m_pKillVolume, m_pSideVolume}) {
    if (volume == nullptr || visible == nullptr || volume->GetParent() == visible) continue;
    if (CSGBranch* old = volume->GetParent()) old->RemoveChild(volume);
    visible->AddChild(volume);
  }
  if (m_pKillVolume) {
    if (m_pKillVolume->IsKindOf(CKBoundingBox::kTypeId))
      static_cast<CKBoundingBox*>(m_pKillVolume)->m_vHalfExtents = m_vKillHalf;
    // The radius is that of the sphere around the box: half sizes (1, 2, 2) give sqrt(1 + 4 + 4) =
    // 3. The centre is then raised to half the block's height.
    m_pKillVolume->m_fRadius = std::sqrt(m_vKillHalf.x * m_vKillHalf.x + m_vKillHalf.y * m_vKillHalf.y +
                                         m_vKillHalf.z * m_vKillHalf.z);
    CKMatrix m = *m_pKillVolume->GetModellingMatrix();
    m.pos.y = m_fBlockHeight / 2.0f;
    m_pKillVolume->SetMatrix(&m);
  }
  VolumeActive(m_pSideVolume, false);
}

void CKHkPushObstacle::OnStart() {
  OnRestart();
  // The effect service took the node back with the level's start.
  m_pMarker = nullptr;
}

void CKHkPushObstacle::OnRestart() {
  ResetRuntime();
  if (m_u32Flags & kLifeOwnerOff) return;
  // The reset has not touched the offsets or the located node, so this still clears the cells
  // marked before the restart.
  MarkFootprint(false);
  PlaceAtGrid(GetGridPosition());
  DustOff();
  StopBlockedEffects();
  ReleasePushers(false);
  SwitchState(nullptr, kNone);
  // The start mode is not recomputed here, so a block that has been filled comes back filled, and
  // one that has finished appearing comes back idle.
  ApplyStartMode(nullptr);
  VolumeActive(m_pSideVolume, false);
}

void CKHkPushObstacle::Deactivate() {
  CKHkMeca::Deactivate();
  // The footprint is cleared while the offsets and the located node still describe the marked
  // cells.
  MarkFootprint(false);
  ReleasePushers(false);
  // Every entry goes back to the pool: a leader still pressing is let go too, so that no hero
  // stays attached to a block that no longer holds it.
  for (CKPusherEntry* e = m_pPushers; e; e = e->m_pNext)
    if (IsAttachedHere(e->m_pHero)) {
      e->m_pHero->ClearAttachedStateBit();
      e->m_pHero->DetachFromObject();
    }
  FreeAllPushers();
  // With the node back at its start, the next Activate reads the same start position again.
  PlaceAtGrid(m_vStart);
  DustOff();
  StopBlockedEffects();
  ShowFill(false);
  ShowVisible(true);
  for (CKBoundingVolume* volume : {m_pKillVolume, m_pSideVolume}) {
    if (volume == nullptr) continue;
    VolumeActive(volume, false);
    if (CSGBranch* parent = volume->GetParent()) parent->RemoveChild(volume);
  }
  ReleaseGrabMarker();
}

void CKHkPushObstacle::Update(CKClock* frame) {
  if (Has(kFrozen)) return;
  const float dt = ObstDt(frame);
  const float now = frame ? frame->GetGameTime() : 0.0f;
  // 1. The fill's own animation while no state runs.
  if (GetState() == kNone && m_pFillAnims)
    if (CAnimatedNode* fill = ObstAnimated(m_pFill)) {
      GfxAnimation* animation = m_pFillAnims->GetAnimation(0, 0);
      if (animation && fill->GetAnimation() != animation) fill->PlayAnimation(animation, 0.0f);
      fill->AdvanceAnimationTime(dt);
    }
  // 2. The pushers' cells are marked again at the end; the grace timer starts with a leader.
  MarkPusherCells(false);
  m_pLetGo = nullptr;
  // With this option and no leader counted yet, the first pusher found to be a leader starts the
  // timer; the flag keeps a running timer from being started again.
  if (HasOption(kOptFollowersPush) && m_u8LeaderCount == 0 && !Has(kGrace)) {
    for (CKPusherEntry* e = m_pPushers; e; e = e->m_pNext)
      if (e->m_pHero && e->m_pHero->IsLeader()) {
        SetFlag(kGrace, true);
        m_fGraceStart = now;
        break;
      }
  }
  // 3. The grace timer runs one second.
  if (Has(kGrace) && now - m_fGraceStart > kGraceTime) SetFlag(kGrace, false);
  // 4. The state.
  const std::uint8_t state = GetState();
  if (state < 5) {
    // A handler that returns its own state stays in it without a new enter event.
    const std::uint8_t next = m_apHandlers[state](this, frame, kStateUpdate, state);
    // A release during the frame may have switched already (blocked to idle): that switch stands.
    if (GetState() == state && next != state) SwitchState(frame, next);
  }
  // 5. The footprint follows the grid position.
  if (Has(kGridMoved)) {
    m_Position.m_vPoint = GetGridPosition();
    if (CKSrvPathFinding* paths = CKSrvPathFinding::Get()) paths->LocateNode(&m_Position);
    MarkFootprint(true);
    SetFlag(kGridMoved, false);
  }
  // 6. The pushers' positions and cells.
  for (CKPusherEntry* e = m_pPushers; e; e = e->m_pNext) {
    // The point is refreshed from the hot spot for each pusher, but only an arrived pusher of a
    // held block gets a node; the others keep a cleared one.
    CSGHotSpot* spot = HotSpot(m_u8HeldSide, e->m_u8Place);
    if (spot) spot->GetWorldPosition(&e->m_Position.m_vPoint);
    e->m_Position.ClearNode();
    if (Has(kHolding) && e->m_u8Arrived)
      if (CKSrvPathFinding* paths = CKSrvPathFinding::Get()) paths->LocateNode(&e->m_Position);
  }
  if (GetState() != kNone) MarkPusherCells(true);
}

// ---- states -------------------------------------------------------------------------------------------------------

std::uint8_t CKHkPushObstacle::StateAppear(CKClock* frame, std::uint8_t event) {
  const float dt = ObstDt(frame);
  switch (event) {
    case kStateEnter:
      BlockAnimation(1, false);
      ShowFill(false);
      ObstCollision(m_pFillCollision, false);
      ShowVisible(true);
      ObstCollision(m_pBlockCollision, false);
      VolumeActive(m_pKillVolume, false);
      SetFlag(kThresholdPassed, false);
      return kAppear;
    case kStateLeave:
      // Leaving this state records that the block is out, so a later start finds it idle and does
      // not make it appear again.
      m_u8StartMode = 1;
      return kAppear;
    default: {
      CAnimatedNode* node = ObstAnimated(m_pVisible);
      // A block without an animation counts as ended, so it passes the threshold and becomes idle
      // in the same update.
      const bool ends = node == nullptr || node->GetAnimation() == nullptr || node->IsAnimationEnding(dt);
      // The threshold fires once, by time or at the latest with the end of the animation. A
      // threshold longer than the animation therefore still gives the sound, the vibration and the
      // event.
      if (!Has(kThresholdPassed) && (ends || BlockAnimationTime() >= m_fAppearThreshold)) {
        SetFlag(kThresholdPassed, true);
        PlaySound(kSoundAppear, false);
        StartVibration();
        m_aLists[kOnAppearThreshold].Fire(this);
      }
      if (node) node->AdvanceAnimationTime(dt);
      return ends ? kIdle : kAppear;
    }
  }
}

std::uint8_t CKHkPushObstacle::StateIdle(CKClock* frame, std::uint8_t event) {
  const float dt = ObstDt(frame);
  switch (event) {
    case kStateEnter:
      BlockAnimation(0, false);
      for (CKPusherEntry* e = m_pPushers; e; e = e->m_pNext)
        if (e->m_u8Arrived) PlayPusherAnimation(e->m_pHero, HeroAnimation(e->m_pHero, 0), 0.4f);
      ObstCollision(m_pFillCollision, false);
      ShowFill(false);
      ObstCollision(m_pBlockCollision, true);
      ShowVisible(true);
      VolumeActive(m_pKillVolume, false);
      PlaceAtGrid(GetGridPosition());
      if (m_pFollower && m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId))
        if (const CKMatrix* world = static_cast<CSGMovable*>(m_pNode)->GetWorldMatrix()) m_pFollower->SetMatrix(world);
      return kIdle;
    case kStateLeave:
      SetFlag(kBlockedInPlace, false);
      return kIdle;
    default: {
      // During the cool-down the block is not offered to heroes, though those already holding it
      // are still updated.
      if (Has(kCoolDown)) {
        m_fCoolDown -= dt;
        if (m_fCoolDown <= 0.0f) SetFlag(kCoolDown, false);
      } else {
        OfferToHeroes();
      }
      UpdatePushers(frame);
      // The block's own collision is off while the two decisions run and comes back right after. A
      // return placed between the two lines would leave the block without collision.
      ObstCollision(m_pBlockCollision, false);
      // The fall is asked first, and a push is considered only when it answers kNone. When both
      // answer kNone, the block stays idle.
      std::uint8_t next = DecideFall();
      if (next == kNone) next = DecidePush();
      if (next == kNone) next = kIdle;
      ObstCollision(m_pBlockCollision, true);
      for (CKPusherEntry* e = m_pPushers; e; e = e->m_pNext) e->m_pHero->AdvanceObjectAnimation(dt);
      FollowerAtVisible();
      return next;
    }
  }
}

std::uint8_t CKHkPushObstacle::StateMove(CKClock* frame, std::uint8_t event) {
  switch (event) {
    case kStateEnter: {
      BeginStep();
      CKHkHero* leader = FirstLeader();
      // The comment number is 6 plus the leader's team index here and 9 plus the index in the
      // blocked state, so indexes 0 to 2 use 6 to 8 and 9 to 11 without overlap.
      if (leader && IsAttachedHere(leader) && Has(kCommentPush) && m_pSekens)
        m_pSekens->Launch(6u + leader->GetTeamIndex());
      return kMove;
    }
    case kStateLeave:
      EndStep();
      // The held side survives the step as long as pushers remain, since the next push decision
      // needs it.
      if (m_pPushers == nullptr) m_u8HeldSide = kNone;
      SetFlag(kBlockedInPlace, false);
      SetFlag(kContinuing, false);
      StopSound(kSoundStep);
      return kMove;
    default:
      return StepFrame(frame);
  }
}

std::uint8_t CKHkPushObstacle::StateBlocked(CKClock* frame, std::uint8_t event) {
  const float dt = ObstDt(frame);
  switch (event) {
    case kStateEnter: {
      for (CKPusherEntry* e = m_pPushers; e; e = e->m_pNext) {
        PlayPusherAnimation(e->m_pHero, HeroAnimation(e->m_pHero, 1), 0.2f);
        e->m_u8Blocked = 1;
        e->m_u8Pushing = 0;
      }
      BlockAnimation(0, false);
      SetFlag(kBlockedInPlace, true);
      // The pushers play the blocked animation in any case, but the event, the effects and the
      // comment wait until all of them are in place.
      if (AllPushersInPlace()) {
        m_aLists[kOnBlocked].Fire(this);
        StartBlockedEffects();
        CKHkHero* leader = FirstLeader();
        if (leader && IsAttachedHere(leader) && Has(kCommentBlocked) && m_pSekens)
          m_pSekens->Launch(9u + leader->GetTeamIndex());
      }
      VolumeActive(m_pKillVolume, false);
      PC_LOG(Debug, kObstacleLog, "push obstacle %u: blocked", m_u32LogIndex);
      return kBlocked;
    }
    case kStateLeave:
      StopBlockedEffects();
      StopSound(kSoundBlocked);
      SetFlag(kBlockedInPlace, false);
      return kBlocked;
    default: {
      std::uint8_t next = kBlocked;
      if (Has(kSideChangePending) || m_pPushers == nullptr) {
        next = kIdle;
      } else {
        for (CKPusherEntry* e = m_pPushers; e; e = e->m_pNext) {
          if (!e->m_u8Blocked) continue;
          const float length = e->m_pHero->GetAnimationDuration();
          // One blocked pusher reaching the time is enough to go back to idle. The smaller value
          // counts because an animation of 1.5 would never reach a blocked time of 2; the state
          // then ends at 1.5.
          if (e->m_pHero->GetAnimationTime() >= std::min(m_fBlockedTime, length)) next = kIdle;
        }
      }
      if (!HasOption(kOptNoBlockedFx)) UpdateHandParticles();
      for (CKPusherEntry* e = m_pPushers; e; e = e->m_pNext) e->m_pHero->AdvanceObjectAnimation(dt);
      OfferToHeroes();
      UpdatePushers(frame);
      FollowerAtVisible();
      return next;
    }
  }
}

std::uint8_t CKHkPushObstacle::StateFall(CKClock* frame, std::uint8_t event) {
  const float dt = ObstDt(frame);
  switch (event) {
    case kStateEnter:
      for (CKPusherEntry* e = m_pPushers; e; e = e->m_pNext) {
        if (e->m_pHero->IsLeader()) {
          PlayPusherAnimation(e->m_pHero, HeroAnimation(e->m_pHero, 2), 0.2f);
        } else {
          e->m_pHero->SetObjectDrivesAnimation(false);
        }
      }
      BlockAnimation(2, false);
      m_bImpactDone = false;
      m_aLists[kOnFallStart].Fire(this);
      // The cells are freed at the start of the fall, while the located node and the offsets still
      // match the mark.
      MarkFootprint(false);
      // A crushing block gets its kill volume for the fall; any other block switches on the
      // collision of the fill instead.
      if (HasOption(kOptCrushing)) {
        VolumeActive(m_pKillVolume, true);
      } else {
        ObstCollision(m_pFillCollision, true);
      }
      // The fall sound starts either here or in StartFallImpact, depending on this option, so one
      // fall plays it once.
      if (HasOption(kOptFallAtOnce)) {
        if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundFall) : nullptr) {
          if (m_pVisible) sound->AttachTo(m_pVisible);
          sound->Play(0.0f);
        }
      }
      return kFall;
    case kStateLeave:
      VolumeActive(m_pKillVolume, false);
      return kFall;
    default: {
      for (CKPusherEntry* e = m_pPushers; e; e = e->m_pNext) {
        if (e->m_pHero->IsObjectDrivingAnimation() && e->m_pHero->AnimationEndsWithin(dt)) {
          ReleasePushers(true);
          // Releasing the pushers can change the list being walked, so the loop must not go on to
          // the next entry.
          break;
        }
        e->m_pHero->AdvanceObjectAnimation(dt);
      }
      const bool ends = AdvanceBlockAnimation(dt);
      // The impact once, when the animation passes its time (or ends before it).
      if (!m_bImpactDone && (BlockAnimationTime() >= m_fImpactTime || ends)) {
        m_bImpactDone = true;
        StartFallImpact();
      }
      if (!ends) return kFall;
      PlaceAtGrid(GetGridPosition());
      ObstCollision(m_pStepCollision, false);
      ObstCollision(m_pBlockCollision, false);
      ObstCollision(m_pFillCollision, false);
      ReturnDust();
      ShowVisible(false);
      // The fill's collision was switched off just above with the others and comes back only when
      // there is a fill object to stand on.
      if (m_pFill) {
        ObstCollision(m_pFillCollision, true);
        ShowFill(true);
        MarkFilledHole();
      }
      m_aLists[kOnFilled].Fire(this);
      PC_LOG(Debug, kObstacleLog, "push obstacle %u: filled", m_u32LogIndex);
      ReleasePushers(true);
      ClearPlaceCells();
      BlockAnimation(2, true);
      // The start mode now stands for a filled hole, so a restart shows the fill. Returning kNone
      // makes Update run the leave event, which switches off the kill volume.
      m_u8StartMode = 255;
      return kNone;
    }
  }
}

void CKHkPushObstacle::ClearPlaceCells() {
  CKSrvPathFinding* paths = CKSrvPathFinding::Get();
  CKGrpHero* team = Team();
  if (paths == nullptr) return;
  // The smaller of the place count and the hero count is used, and without a team it is 0, so no
  // cell is touched.
  const std::uint32_t count = std::min<std::uint32_t>(m_u8PlaceCount, team ? team->GetHeroCount() : 0u);
  for (const std::vector<CSGHotSpot*>& side : m_aHotSpots)
    for (std::uint32_t i = 0; i < count && i < side.size(); ++i) {
      if (side[i] == nullptr) continue;
      CKPFPosition at;
      if (!side[i]->GetWorldPosition(&at.m_vPoint) || !paths->LocateNode(&at)) continue;
      paths->MarkCell(&at, false);
    }
}

// The search for the ground starts at the centre of the hole, half a block height above the start.
// With start height 0, block height 2 and impact height 0.5 it starts at 1; ground at -2 gives
// -1.5, and no ground gives 1.5.
CKVector3 CKHkPushObstacle::FallImpactPoint() const {
  CKVector3 lo{}, hi{};
  GetHoleBox(&lo, &hi);
  CKVector3 point{(lo.x + hi.x) / 2.0f, m_vStart.y + m_fBlockHeight / 2.0f, (lo.z + hi.z) / 2.0f};
  if (CKSrvCollision* collision = CKSrvCollision::Get()) {
    CKGroundContact contact;
    collision->FindGround(&m_Probe, &contact, &point, 1);
    if (contact.IsFound()) {
      CKVector3 ground{};
      contact.GetWorldPointOr(point, &ground);
      point.y = ground.y;
    }
  }
  point.y += m_fImpactHeight;
  return point;
}

void CKHkPushObstacle::StartFallImpact() {
  const CKVector3 point = FallImpactPoint();
  if (CKSrvFx* fx = CKSrvFx::Get(); fx && m_pImpactFx) {
    if (CKNodeFx* node = fx->TakeFree(m_pImpactFx, this)) {
      // Only an explosion node is placed and set off; a node of another kind is simply released
      // again.
      if (node->IsKindOf(CKExplosionNodeFx::kTypeId)) {
        auto* explosion = static_cast<CKExplosionNodeFx*>(node);
        explosion->SetPosition(point, this);
        explosion->Detonate(this, 0, nullptr);
      }
      node->Release(this);
    }
  }
  if (HasOption(kOptQuake) && m_pQuake) m_pQuake->Launch();
  if (!HasOption(kOptFallAtOnce))
    if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundFall) : nullptr) {
      // The sound sits on the fill when there is one, because the visible block is hidden at the
      // end of the fall.
      CSGLeaf* on = m_pFill ? m_pFill : m_pVisible;
      if (on) sound->AttachTo(on);
      sound->Play(0.0f);
    }
  StartVibration();
}

// ---- decisions ----------------------------------------------------------------------------------------------------

std::uint8_t CKHkPushObstacle::DecideFall() {
  if (m_pFill == nullptr || !IsHoleAhead()) return kNone;
  const std::int32_t pushing = CountPushingLeaders(false);
  const bool all = AllPushersInPlace();
  if (pushing <= 0 && !Has(kForced) && !(HasOption(kOptFallAtOnce) && all)) return kNone;
  if (!all) return kBlocked;
  // A crushing block drops whoever stands below; any other block is held up by a hero under it who
  // is not attached to it.
  if (HasOption(kOptCrushing)) return kFall;
  if (CKGrpHero* team = Team())
    for (std::uint8_t i = 0; i < team->GetHeroCount(); ++i) {
      const CKHkHero* hero = team->GetHero(i);
      if (hero && !IsAttachedHere(hero) && IsHeroUnderFall(hero)) return kBlocked;
    }
  return kFall;
}

std::uint8_t CKHkPushObstacle::DecidePush() {
  CKGrpHero* team = Team();
  std::int32_t a = CountPushingLeaders(false);
  // During a team switch in mid-move all leaders count as pushing, so the change of hero does not
  // break off the push.
  if (GetState() == kMove && team && team->IsSwitchInProgress()) a = team->GetLeaderCount();
  const std::uint32_t leaders = team ? team->GetLeaderCount() : 0u;
  // The number of leaders who have to push: no more than there are leaders, and no more than the
  // held side has places. With 2 leaders and 3 places it is 2, so one pushing leader gives kIdle
  // and none gives kNone.
  const std::int32_t c = static_cast<std::int32_t>(std::min(PlacesWithHotSpot(m_u8HeldSide), leaders));
  if (a <= 0) return kNone;
  if (a < c) return kIdle;
  // The range test must come first, because a held side of kNone is no valid shift count.
  const bool enabled = m_u8HeldSide < 4 && (m_u8Sides & (1u << m_u8HeldSide)) != 0;
  if (enabled && AllPushersInPlace() && IsPathClear()) return kMove;
  return kBlocked;
}
