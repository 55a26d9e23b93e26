/*
 * Runs pressure stones and the groups that tie several of them into one puzzle. A stone looks for
 * a hero, an enemy or a mechanism on it, moves between depth 0 and m_fDownDepth, fires its event
 * lists on the changes and marks its square in the path grid while it should be walked around. A
 * group reads its stones' pressed state and heroes, sends followers to free stones and fires its
 * success list when none is free. The two share state directly: the group sets kGroupHold and
 * kEffectRequest in the stones' flags, and the stones act on them in their own Update.
 */
#include "game/mechanisms/pression_stone.h"

#include <algorithm>
#include <cmath>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/game/game_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "gfx/core/frame.h"
#include "game/enemies/enemy_hook.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/meca_group.h"
#include "game/mechanisms/path_marks.h"
#include "game/mechanisms/zone_managers.h"
#include "input_logic/bind_request.h"
#include "physics/collision/collision_object.h"
#include "platform/os/log.h"
#include "render/node_fx.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kStoneLog = "meca";
std::uint32_t g_u32StoneCount = 0;
std::uint32_t g_u32StoneGroupCount = 0;

CSGMovable* StoneMovable(CKObject* object) {
  return object && object->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(object) : nullptr;
}

// The node's world matrix brought up to date.
const CKMatrix* StoneWorldMatrix(CSGMovable* node) {
  if (node == nullptr) return nullptr;
  if (GfxFrame* frame = node->GetFrame()) GfxFrameGetWorldMatrix(frame);
  return node->GetWorldMatrix();
}

// An object that is missing or not a movable yields the origin, so distances taken from the result
// are then measured from there.
CKVector3 StoneWorldPosition(CKObject* object) {
  const CKMatrix* m = StoneWorldMatrix(StoneMovable(object));
  return m ? CKVector3{m->pos.x, m->pos.y, m->pos.z} : CKVector3{0.0f, 0.0f, 0.0f};
}

void StoneSetLocalPosition(CSGMovable* node, const CKVector3& position) {
  const CKMatrix* modelling = node ? node->GetModellingMatrix() : nullptr;
  if (modelling == nullptr) return;
  // Working on a copy of the whole matrix keeps the node's rotation and changes only its position.
  CKMatrix matrix = *modelling;
  SetMatrixPos(&matrix, &position);
  node->SetMatrix(&matrix);
}

}  // namespace

// ---- stone record ------------------------------------------------------------------------------------------------

std::int32_t CKHkPressionStone::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  m_u32LogIndex = g_u32StoneCount++;
  if (mode != kModeLevel) return 1;
  bool ok = stream->ReadObjectRef(&m_pMovingNode) >= 4 && stream->ReadObjectRef(&m_pAnimatedNode) >= 4 &&
            stream->ReadObjectRef(&m_pAnimationSet) >= 4 && stream->ReadObjectRef(&m_pParticles) >= 4;
  for (CKCollisionObject*& ground : m_apGrounds) ok = ok && stream->ReadObjectRef(&ground) >= 4;
  ok = ok && stream->ReadObjectRef(&m_pSounds) >= 4;
  for (CKEventList* list : {&m_PressedList, &m_HeroOnList, &m_EnemyOnList, &m_MechanismOnList, &m_ReleasedList,
                            &m_LeftList})
    ok = ok && list->Load(stream, mode) == 1;
  std::uint8_t count = 0;
  ok = ok && stream->ReadValue(&count);
  // The count is checked against the bytes left, at four per reference, before the list is sized:
  // 10 points need 40 bytes. The 64-bit product keeps the comparison signed.
  if (ok && static_cast<std::int64_t>(count) * 4 > stream->GetRemaining()) {
    PC_LOG(Error, kStoneLog, "stone: %u effect points do not fit the record at %d", count, stream->Tell());
    return 0;
  }
  // The entries start as null, so a record that ends in the middle of the list leaves no undefined
  // pointers behind.
  if (ok) m_HotSpots.assign(count, nullptr);
  for (CKObject*& spot : m_HotSpots) ok = ok && stream->ReadObjectRef(&spot) >= 4;
  ok = ok && stream->ReadValue(&m_fDownDepth) && stream->ReadValue(&m_fRiseSpeed) &&
       stream->ReadValue(&m_fPressSpeed) && stream->ReadValue(&m_fObstacleSize) && stream->ReadValue(&m_u16HeroMask) &&
       stream->ReadValue(&m_u8SwitchTo) && stream->ReadValue(&m_fMechanismRadius) &&
       stream->ReadValue(&m_fEffectInterval);
  if (!ok) {
    PC_LOG(Error, kStoneLog, "stone: record ends early at %d", stream->Tell());
    return 0;
  }
  return 1;
}

void CKHkPressionStone::Clear() {
  CKHkMeca::Clear();
  m_HotSpots.clear();
  m_HotSpots.shrink_to_fit();
}

// ---- stone messages, conditions, toggles ---------------------------------------------------------------------------

std::int32_t CKHkPressionStone::HandleMessage(std::uint16_t messageId, void* payload) {
  switch (messageId) {
    case kMsgAttachHero: {
      CKBase* base = static_cast<CKBase*>(payload);
      CKHkHero* hero = base && base->IsKindOf(CKHkHero::kTypeId) ? static_cast<CKHkHero*>(base) : nullptr;
      // Takes only the follower already found pressing this stone; any other payload is ignored
      // without an error. Parking comes only after the attachment succeeded.
      if (hero && hero == m_pHero && !hero->IsLeader() && hero->AttachToObject(this, 1)) hero->SetParked(true);
      return 0;
    }
    case kMsgDetachHero:
      ForgetHero(true);
      return 0;
    case kMsgLock:
      m_u32Flags |= kLocked;
      return 0;
    case kMsgUnlock:
      m_u32Flags &= ~kLocked;
      return 0;
    case kMsgPressNow:
      // Setting kPressed here means Update sees no fresh press and does not fire m_PressedList.
      // kPressCommand counts as a presser for one pass, which a kSpringsBack stone needs, since
      // the lock alone does not keep it down. Clearing the two fired flags lets the later release
      // be announced.
      m_u32Flags |= kPressed | kLocked | kPressCommand;
      m_u32Flags &= ~(kReleasedFired | kLeftFired);
      m_fDepth = m_fDownDepth;
      PlaceMovingNode();
      return 0;
    case kMsgReleaseNow:
      // No list fires here. The next Update that finds no presser announces the release, while one
      // that still finds a presser sends the stone down again.
      m_u32Flags &= ~(kPressed | kLocked);
      m_fDepth = 0.0f;
      PlaceMovingNode();
      return 0;
    case kMsgIgnoreHeroes:
      if (m_pHero && m_pHero->GetAttachedObject() == this) {
        ForgetHero(true);
        // The flag holds until HeroPresses finds no accepted hero left on the ground, so the hero
        // just let go is not picked up again while still standing there.
        m_u32Flags |= kIgnoreHeroes;
      }
      return 0;
    case kMsgSolvedEffect:
      // The request stays set after the effect has started, because Update is what turns it into
      // kSolvedDisplay, once the stone is pressed or no longer held.
      m_u32Flags |= kEffectRequest;
      StartSolvedEffect();
      return 0;
    case kMsgClearSolved:
      ClearSolvedDisplay();
      return 0;
    default:
      return CKHkMeca::HandleMessage(messageId, payload);
  }
}

// Returns 0 when a getter was bound and 1 when the request is refused, which includes any non-zero
// flag.
std::int32_t CKHkPressionStone::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag != 0 || request == nullptr) return 1;
  switch (request->m_u32ConditionId) {
    case kCondPressed:
      request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkPressionStone::IsPressed));
      return 0;
    case kCondHeroIndex:
      request->BindBoolGetter(this, static_cast<CKBoolArgGetter>(&CKHkPressionStone::HeroIndexIs));
      return 0;
    case kCondMechanism:
      request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkPressionStone::IsPressedByMechanism));
      return 0;
    case kCondEnemy:
      request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkPressionStone::IsPressedByEnemy));
      return 0;
    case kCondSolved:
      request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkPressionStone::IsSolvedDisplayed));
      return 0;
    default:
      return 1;
  }
}

// An argument equal to the team size asks for "no hero". With a team of three, 0 to 2 ask for that
// hero and 3 is true while m_pHero is null. Without a team the size is 0, so argument 0 then means
// no hero.
bool CKHkPressionStone::HeroIndexIs(std::uint32_t argument) {
  CKGrpHero* team = ZoneHeroTeam();
  const std::uint32_t count = team ? team->GetHeroCount() : 0;
  if (m_pHero != nullptr) return argument == m_pHero->GetTeamIndex() && argument != count;
  return argument == count;
}

void CKHkPressionStone::OnPlayStart(std::uint32_t flag) {
  (void)flag;
  m_u32Flags &= ~(kPressed | kLocked | kFollowerOn | kGroupHold | kEffectRequest | kSolvedDisplay);
  // A stone that starts up has nothing to release, so both flags are set in advance; otherwise its
  // first idle Update would fire the released list.
  m_u32Flags |= kReleasedFired | kLeftFired;
  if (m_u32Flags & kSolvedOnNotify) m_u32Flags |= kSolvedDisplay;
}

// Rewrites only the flags. The depth follows in ApplyRestartState, which reads kPressed, so the
// stone does not move until a restart or an activation.
void CKHkPressionStone::Toggle(bool on) {
  m_u32Flags &= ~(kFollowerOn | kGroupHold | kEffectRequest | kPressed | kLocked | kReleasedFired | kLeftFired |
                  kSolvedDisplay);
  const bool pressed = (m_u32Flags & (on ? kPressedOnToggleOn : kPressedOnToggleOff)) != 0;
  if (pressed)
    m_u32Flags |= kPressed | kLocked;
  else
    m_u32Flags |= kReleasedFired | kLeftFired;
  if (m_u32Flags & (on ? kSolvedOnToggleOn : kSolvedOnToggleOff)) m_u32Flags |= kSolvedDisplay;
}

void CKHkPressionStone::ClearSolvedDisplay() {
  // The pending request goes first, or the next Update could switch the display on again. The
  // effect also plays when a display is taken down, but not when none was showing.
  m_u32Flags &= ~kEffectRequest;
  if (m_u32Flags & kSolvedDisplay) {
    m_u32Flags &= ~kSolvedDisplay;
    StartSolvedEffect();
  }
}

// ---- stone life cycle ------------------------------------------------------------------------------------------------

void CKHkPressionStone::OnStart() {
  SetOnState(kOnNone);
  m_pLastMechanism = nullptr;
  m_pLastHero = nullptr;
  m_fEffectTimer = 0.0f;
}

// Brings depth, moving node and square in line with the flags. kPressed must already have its
// final value, and m_vSquarePosition must be current, since the square is marked there.
void CKHkPressionStone::ApplyRestartState() {
  m_fDepth = (m_u32Flags & kPressed) ? m_fDownDepth : 0.0f;
  PlaceMovingNode();
  m_u32Flags &= ~(kIgnoreHeroes | kPressCommand);
  SetMarking(true);
  SetSquare(m_vSquarePosition, true);
  m_u32Flags |= kSquareRefresh;
}

void CKHkPressionStone::OnRestart() {
  // While the life owner is off, only the effect timer is reset; the claim, depth and square stay
  // as they are.
  if (!(m_u32Flags & kLifeOwnerOff)) {
    m_pOwnerGroup = nullptr;
    ApplyRestartState();
  }
  m_fEffectTimer = 0.0f;
}

void CKHkPressionStone::Activate() {
  CKHkMeca::Activate();
  // Makes the first Update after activation return without testing for pressers.
  m_u32Flags |= kSkipUpdate;
  m_pOwnerGroup = nullptr;
  m_pHero = nullptr;
  m_pEnemy = nullptr;
  m_pMechanism = nullptr;
  // Starting in step with kSolvedDisplay saves the update that would otherwise be spent on
  // switching the animation back.
  m_u8PlayingAnimation = (m_u32Flags & kSolvedDisplay) ? 1 : 0;
  // Has to come before ApplyRestartState, which marks the square at this position.
  m_vSquarePosition = NodePosition();
  ApplyRestartState();
}

void CKHkPressionStone::Deactivate() {
  CKHkMeca::Deactivate();
  // A hero attached to something else in the meantime, such as the group, is left alone.
  if (m_pHero && m_pHero->GetAttachedObject() == this) m_pHero->DetachFromObject();
  m_pHero = nullptr;
  // The square goes with the stone: a mark left on the grid would outlive it.
  SetSquare(m_vSquarePosition, false);
}

// Ties the sounds and a dynamic second ground to nodes and hangs the moving node under the stone's
// own. That parenting matters to PlaceMovingNode, which writes a position local to the parent. A
// leaf is taken from its old parent before it is added to the new one.
void CKHkPressionStone::SetUpNode(CKObject* node) {
  CSGMovable* own = StoneMovable(m_pNode);
  for (std::uint32_t index : {0u, 1u})
    if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr) sound->AttachTo(own);
  CKCollisionObject* second = m_apGrounds[1];
  if (second && second->IsKindOf(CDynamicGround::kTypeId)) second->SetFollowNode(StoneMovable(node));
  if (m_pMovingNode && own && own->IsKindOf(CSGBranch::kTypeId) && m_pMovingNode->IsKindOf(CSGLeaf::kTypeId)) {
    CSGLeaf* leaf = static_cast<CSGLeaf*>(m_pMovingNode);
    if (leaf->GetParent() != own) {
      if (CSGBranch* parent = leaf->GetParent()) parent->RemoveChild(leaf);
      static_cast<CSGBranch*>(own)->AddChild(leaf);
    }
  }
}

CKVector3 CKHkPressionStone::NodePosition() const { return StoneWorldPosition(m_pNode); }

// Depth runs along the up axis of the stone's own node, with 0 as the raised position. With up at
// (0, 1, 0) and a depth of -0.5 the moving node is placed at (0, -0.5, 0).
void CKHkPressionStone::PlaceMovingNode() {
  if (m_pMovingNode == nullptr) return;
  CSGMovable* own = StoneMovable(m_pNode);
  const CKMatrix* modelling = own ? own->GetModellingMatrix() : nullptr;
  const CKVector3 up = modelling ? CKVector3{modelling->up.x, modelling->up.y, modelling->up.z}
                                 : CKVector3{0.0f, 1.0f, 0.0f};
  StoneSetLocalPosition(m_pMovingNode, CKVector3{up.x * m_fDepth, up.y * m_fDepth, up.z * m_fDepth});
}

void CKHkPressionStone::PlaySound(std::uint32_t index) {
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr) sound->Play(0.0f);
}

// ---- the square and the group's links -----------------------------------------------------------------------------------

void CKHkPressionStone::SetSquare(const CKVector3& at, bool on) {
  if (!(m_u32Flags & kObstacleSquare)) return;
  const float half = kSquareScale * m_fObstacleSize;
  // The stone takes back only its own mark, where it put it, and marks one square at a time.
  if (m_bSquareMarked) {
    if (on && at.x == m_vMarkedAt.x && at.y == m_vMarkedAt.y && at.z == m_vMarkedAt.z) return;
    meca::MarkSquareAt(m_vMarkedAt, half, 0);
    m_bSquareMarked = false;
  }
  // When marking fails, m_bSquareMarked stays false, so the next call tries again and no later
  // call clears a square this stone never marked.
  if (on && meca::MarkSquareAt(at, half, 1)) {
    m_bSquareMarked = true;
    m_vMarkedAt = at;
  }
}

// One group at a time may own a stone; claiming again by the same group succeeds. While a claim
// stands, the stone's Update leaves its square alone and does not attach followers itself.
bool CKHkPressionStone::Claim(CKHkPressionStoneGroup* group) {
  if (m_pOwnerGroup != nullptr && m_pOwnerGroup != group) return false;
  m_pOwnerGroup = group;
  return true;
}

void CKHkPressionStone::ReleaseClaim(CKHkPressionStoneGroup* group) {
  if (m_pOwnerGroup == group) m_pOwnerGroup = nullptr;
}

void CKHkPressionStone::SetMarking(bool on) {
  // The wish is kept apart from the mark itself, because Update moves the square with the node and
  // must know whether one is wanted at all.
  m_u32Flags = on ? (m_u32Flags | kSquareWanted) : (m_u32Flags & ~kSquareWanted);
  SetSquare(m_vSquarePosition, on);
}

// ---- presser tests --------------------------------------------------------------------------------------------------

void CKHkPressionStone::ForgetHero(bool detach) {
  if (detach && m_pHero && m_pHero->GetAttachedObject() == this) m_pHero->DetachFromObject();
  m_pHero = nullptr;
}

// More than a test: it adopts a hero into m_pHero, drops one that has left and can change the
// square. The group calls it too, from CountStones, so it may run more than once a frame.
bool CKHkPressionStone::HeroPresses() {
  if (!(m_u32Flags & kHeroesPress)) return false;
  // Remembered beyond the hero's stay, because Update needs it to decide when to fire m_LeftList.
  if (m_pHero) m_pLastHero = m_pHero;
  CKCollisionObject* ground = m_apGrounds[0];
  auto counts = [&](CKHkHero* hero) {
    const std::uint8_t index = hero->GetTeamIndex();
    // The mask is 16 bits: team indices from 16 never press.
    return ground != nullptr && index < 16 && (m_u16HeroMask & (1u << index)) != 0 &&
           hero->GetSupportingObject() == ground;
  };
  if (m_pHero) {
    if (counts(m_pHero)) return true;
    // A follower that no longer counts gives the square back to the path grid, unless the stone
    // stays down for good, and is told that it was released. A leader is simply forgotten.
    if (!m_pHero->IsLeader()) {
      m_u32Flags &= ~kFollowerOn;
      if ((m_u32Flags & kSpringsBack) || !(m_u32Flags & kPressed)) SetSquare(m_vSquarePosition, true);
      m_pHero->HandleMessage(kHeroMsgReleased, this);
    }
    ForgetHero(true);
  }
  CKGrpHero* team = ZoneHeroTeam();
  if (team == nullptr) return false;
  bool found = false;
  // The search goes from the last team index to the first, so of several heroes on the stone the
  // one with the highest accepted index is taken.
  for (std::int32_t i = static_cast<std::int32_t>(team->GetHeroCount()) - 1; i >= 0; --i) {
    CKHkHero* hero = team->GetHero(static_cast<std::uint8_t>(i));
    if (hero == nullptr || !counts(hero)) continue;
    found = true;
    if (!(m_u32Flags & kIgnoreHeroes)) {
      m_pHero = hero;
      m_u32Flags &= ~kFollowerOn;
      return true;
    }
  }
  m_pHero = nullptr;
  // Clearing needs a full pass without any accepted hero on the ground; until then kIgnoreHeroes
  // makes this method answer false.
  if (!found) m_u32Flags &= ~kIgnoreHeroes;
  return false;
}

bool CKHkPressionStone::EnemyPresses() {
  if (!(m_u32Flags & kEnemiesPress)) return false;
  CKCollisionObject* ground = m_apGrounds[0];
  if (ground == nullptr) return false;
  // The enemy found earlier is tried first, which spares the walk over the whole hook group while
  // it stays on the ground and has a squad.
  if (m_pEnemy && m_pEnemy->m_pSquad != nullptr && m_pEnemy->GetGroundMesh() == ground) return true;
  m_pEnemy = nullptr;
  CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  CKGameManager* manager = object && object->IsKindOf(CKGameManager::kTypeId) ? static_cast<CKGameManager*>(object) : nullptr;
  CKBase* base = manager ? manager->m_apGroups[0] : nullptr;
  if (base == nullptr || !base->IsKindOf(CKHookGroup::kTypeId)) return false;
  CKWalkBound bound;
  // The walk also ends when bound.Step() returns false, so it does not depend on the list's end
  // alone.
  for (CKHook* hook = static_cast<CKHookGroup*>(base)->m_pMembers; hook && bound.Step(); hook = hook->m_pNextHook) {
    if (!hook->IsKindOf(CKHkEnemy::kTypeId)) continue;
    CKHkEnemy* enemy = static_cast<CKHkEnemy*>(hook);
    if (enemy->GetGroundMesh() == ground) {
      m_pEnemy = enemy;
      return true;
    }
  }
  return false;
}

bool CKHkPressionStone::WithinRadius(CKHkMeca* mechanism) const {
  const CKVector3 a = NodePosition(), b = StoneWorldPosition(mechanism->m_pNode);
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z, r = m_fMechanismRadius;
  // The three axis tests reject most distant mechanisms before the squared distance is needed. The
  // limit itself is inside: with a radius of 5, an offset of (3, 4, 0) gives 25 <= 25 and passes,
  // while (4, 4, 0) passes the axis tests but fails with 32.
  return std::fabs(dx) <= r && std::fabs(dy) <= r && std::fabs(dz) <= r && dx * dx + dy * dy + dz * dz <= r * r;
}

bool CKHkPressionStone::MechanismCounts(CKHkMeca* mechanism) const {
  // The stone is a mechanism too, so without the second test it could meet itself in the active
  // list and hold itself down. The null test lets callers pass an empty m_pMechanism.
  if (mechanism == nullptr || mechanism == this) return false;
  // Radius 0: any distance.
  if (m_fMechanismRadius > 0.0f && !WithinRadius(mechanism)) return false;
  if ((m_u32Flags & kMechanismBySubObject) && mechanism->GetSubObject() != m_apGrounds[0]) return false;
  return true;
}

bool CKHkPressionStone::MechanismPresses() {
  if (!(m_u32Flags & kMechanismsPress)) return false;
  if (MechanismCounts(m_pMechanism)) {
    m_pLastMechanism = m_pMechanism;
    return true;
  }
  m_pMechanism = nullptr;
  CKGrpMeca* group = CKHkMeca::GetMechanismGroup();
  if (group == nullptr) return false;
  for (std::uint32_t i = 0; i < CKGrpMeca::kActiveCapacity; ++i) {
    CKHkMeca* mechanism = group->GetActive(i);
    // The first empty entry ends the search, so the active list is taken to have no gaps.
    if (mechanism == nullptr) break;
    if (MechanismCounts(mechanism)) {
      m_pMechanism = mechanism;
      m_pLastMechanism = mechanism;
      return true;
    }
  }
  return false;
}

// ---- solved effect ------------------------------------------------------------------------------------------------------

void CKHkPressionStone::EmitAtPoint(std::uint32_t index) {
  if (m_pParticles == nullptr) return;
  if (index < m_HotSpots.size() && m_HotSpots[index] != nullptr) {
    const CKVector3 spot = StoneWorldPosition(m_HotSpots[index]);
    const CKVector3 origin = StoneWorldPosition(m_pAnimatedNode);
    // The particle node gets the difference of two world positions: a spot at (5, 1, 2) and an
    // animated node at (4, 1, 0) give (1, 0, 2). An index without a point skips this and emits
    // from wherever the node stands.
    StoneSetLocalPosition(m_pParticles, CKVector3{spot.x - origin.x, spot.y - origin.y, spot.z - origin.z});
  }
  m_pParticles->SetEmitting(true);
  PlaySound(1);
}

void CKHkPressionStone::StartSolvedEffect() {
  m_u32NextEffectPoint = 0;
  if (m_fEffectInterval > 0.0f) {
    // The extra 0.99 of an interval leaves the timer above zero when the last point falls due.
    // Three points at 0.5 give 1.995, with points due after 0.5, 1.0 and 1.5. Without any points
    // the timer lasts 0.99 of one interval.
    m_fEffectTimer = (static_cast<float>(m_HotSpots.size()) + 0.99f) * m_fEffectInterval;
    return;
  }
  if (m_HotSpots.empty()) {
    if (m_pParticles) m_pParticles->SetEmitting(true);
    return;
  }
  // Without an interval all points are served in this call, each one moving the same particle
  // node.
  for (std::uint32_t i = 0; i < m_HotSpots.size(); ++i) EmitAtPoint(i);
}

void CKHkPressionStone::StepEffectTimer(float dt) {
  m_fEffectTimer = std::max(0.0f, m_fEffectTimer - dt);
  if (m_HotSpots.empty()) {
    // Update calls this method only while the timer is above zero, so the single emission happens
    // in the step that reaches zero.
    if (m_fEffectTimer <= 0.0f && m_pParticles) {
      m_pParticles->SetFlags(m_pParticles->GetFlags() | (1u << 9) | (1u << 10));
      m_pParticles->SetEmitting(true);
      PlaySound(1);
    }
    return;
  }
  // Every interval that elapses since the start emits at the next point.
  const float total = (static_cast<float>(m_HotSpots.size()) + 0.99f) * m_fEffectInterval;
  // The division relies on a positive interval, which holds because StartSolvedEffect sets the
  // timer above zero only in that case. A long frame can make several points due at once; the loop
  // catches up and stops at the end of the list.
  const std::uint32_t due = static_cast<std::uint32_t>((total - m_fEffectTimer) / m_fEffectInterval);
  while (m_u32NextEffectPoint < due && m_u32NextEffectPoint < m_HotSpots.size()) EmitAtPoint(m_u32NextEffectPoint++);
}

// ---- stone update ----------------------------------------------------------------------------------------------------

void CKHkPressionStone::Update(CKClock* frame) {
  const float dt = frame ? frame->GetStep(0) : 0.0f;
  if (m_u32Flags & kSkipUpdate) {
    m_u32Flags &= ~kSkipUpdate;
    return;
  }
  const bool held = (m_u32Flags & (kLocked | kGroupHold)) != 0;
  // A request waits while the stone is held but not yet down, so a stone being pushed down by its
  // group reaches the bottom before the solved display starts.
  if ((m_u32Flags & kEffectRequest) && (!held || (m_u32Flags & kPressed))) {
    m_u32Flags |= kSolvedDisplay;
    StartSolvedEffect();
    m_u32Flags &= ~kEffectRequest;
    if (m_pHero && m_pHero->GetAttachedObject() == this) m_pHero->DetachFromObject();
  }
  if (m_pAnimatedNode != nullptr) {
    if (m_fEffectTimer > 0.0f) StepEffectTimer(dt);
    // Stand-in for the animation set: which of its two animations plays.
    if (m_u32Flags & kSolvedDisplay) {
      m_u8PlayingAnimation = 1;
      // While the solved display is on, a stone with an animated node neither tests for pressers
      // nor moves. Switching it off costs one more update below before normal work resumes.
      return;
    }
    if (m_u8PlayingAnimation != 0) {
      m_u8PlayingAnimation = 0;
      return;
    }
  }
  const bool pressed = (m_u32Flags & kPressed) != 0;
  // A stone that is down stays down here for as long as its group holds it, or for as long as it
  // is locked without kSpringsBack. The square is not refreshed in that case either.
  if (pressed && ((m_u32Flags & kGroupHold) || ((m_u32Flags & kLocked) && !(m_u32Flags & kSpringsBack)))) return;

  // A held or locked stone that is still up goes down without any presser.
  bool pressing = (m_u32Flags & kGroupHold) != 0 || ((m_u32Flags & kLocked) && !pressed);
  // The first test that succeeds ends the chain, so m_pEnemy and m_pMechanism are not brought up
  // to date while a hero presses, and none of the three is while the stone is held. The command
  // comes last and is used up on the next line.
  pressing = pressing || HeroPresses() || EnemyPresses() || MechanismPresses() || (m_u32Flags & kPressCommand) != 0;
  m_u32Flags &= ~kPressCommand;

  if (pressing) {
    if (m_fDepth > m_fDownDepth) {
      // The depth falls and is stopped at m_fDownDepth. From 0 towards -0.5 at speed 1 with steps
      // of 0.25, two updates move the stone and the third counts as the press.
      m_fDepth = std::max(m_fDownDepth, m_fDepth - dt * m_fPressSpeed);
      PlaceMovingNode();
    } else {
      // Runs once per press, since kPressed is set right after it. Clearing the fired flags arms
      // the released and left lists for the way up.
      if (!(m_u32Flags & kPressed)) {
        m_u32Flags &= ~(kReleasedFired | kLeftFired);
        PlaySound(0);
        if ((m_u32Flags & kSwitchHero) && m_pHero && m_pHero->IsLeader()) {
          CKGrpHero* team = ZoneHeroTeam();
          if (team && m_u8SwitchTo != kNoSwitch)
            team->RequestHeroSwitch(m_pHero->GetTeamIndex(), m_u8SwitchTo, false, false, false);
          m_pHero->HandleMessage(kHeroMsgSwitched, this);
        }
        m_PressedList.Fire(this);
        PC_LOG(Info, kStoneLog, "stone %u: pressed", m_u32LogIndex);
      }
      // The lock is set for a kSpringsBack stone as well, but the early return above leaves such a
      // stone out, so it keeps testing for pressers and can rise.
      m_u32Flags |= kPressed | kLocked;
      if (!(m_u32Flags & kSpringsBack)) {
        SetSquare(m_vSquarePosition, false);
        m_u32Flags &= ~kSquareRefresh;
      }
      // Without an owning group the stone holds the follower itself. A group that claims the
      // stone, or has switched its marking off, does this work instead.
      if (m_pHero && !m_pHero->IsLeader() && m_pHero->GetAttachedObject() != this && (m_u32Flags & kHoldFollower) &&
          (m_u32Flags & kSquareWanted) && m_pOwnerGroup == nullptr) {
        m_u32Flags |= kFollowerOn;
        SetSquare(m_vSquarePosition, false);
        m_u32Flags &= ~kSquareRefresh;
        if (m_pHero->AttachToObject(this, 0)) {
          if (m_u32Flags & kMechanismsPress) m_pHero->SetObjectHoldsHero(true, nullptr, nullptr);
          m_pHero->SetParked(true);
        }
      }
      // A follower held here who has become the leader must be free to move again.
      if (m_pHero && m_pHero->IsLeader() && m_pHero->GetAttachedObject() == this) m_pHero->DetachFromObject();
      const std::uint32_t state = GetOnState();
      // The lists are tried in the order hero, enemy, mechanism, with at most one fired per
      // update. The stored state keeps a lone presser from being announced again in every update.
      if (m_pHero && state != kOnHero) {
        m_HeroOnList.Fire(this);
        // The hero is attached only long enough to set both speeds to zero through the object
        // controls, then let go at once.
        if ((m_u32Flags & kStopHero) && m_pHero->GetAttachedObject() != this && m_pHero->AttachToObject(this, 0)) {
          m_pHero->SetObjectSteersHero(true);
          m_pHero->SetSpeedByObject(0.0f);
          m_pHero->SetTargetSpeedByObject(0.0f);
          m_pHero->DetachFromObject();
        }
        SetOnState(kOnHero);
      } else if (m_pEnemy && state != kOnEnemy) {
        m_EnemyOnList.Fire(this);
        SetOnState(kOnEnemy);
      } else if (m_pMechanism && state != kOnMechanism) {
        m_MechanismOnList.Fire(this);
        SetOnState(kOnMechanism);
      }
    }
  } else {
    // The last mechanism delays the release: until it is outside the radius the stone stays down,
    // even though nothing presses it. kLeftFired is set so that the hero's test below does not
    // fire the same list again.
    if (m_pLastMechanism && !WithinRadius(m_pLastMechanism)) {
      m_pLastMechanism = nullptr;
      m_LeftList.Fire(this);
      m_u32Flags |= kLeftFired;
    }
    if (m_pLastMechanism == nullptr) {
      if (!(m_u32Flags & kReleasedFired)) {
        m_u32Flags |= kReleasedFired;
        m_ReleasedList.Fire(this);
        PC_LOG(Info, kStoneLog, "stone %u: released", m_u32LogIndex);
      }
      // Released and left are separate moments. The first comes as soon as nothing presses; this
      // one waits, over several updates if need be, until the last hero's ground object is no
      // longer the stone's first ground.
      if (!(m_u32Flags & kLeftFired) && m_pLastHero && m_pLastHero->GetGroundObject() != m_apGrounds[0]) {
        m_u32Flags |= kLeftFired;
        m_LeftList.Fire(this);
      }
      SetOnState(kOnNone);
      m_u32Flags &= ~(kPressed | kLocked);
      // Rising stops at 0. From -0.5 at speed 1 with steps of 0.25 the stone is up after two
      // updates.
      m_fDepth = std::min(0.0f, m_fDepth + dt * m_fRiseSpeed);
      PlaceMovingNode();
    }
  }

  // The square follows the node.
  const bool follower = m_pHero != nullptr && !m_pHero->IsLeader();
  if ((m_u32Flags & kSquareWanted) && m_pOwnerGroup == nullptr) {
    if ((m_u32Flags & kMechanismsPress) && (m_u32Flags & kSquareRefresh)) SetSquare(m_vSquarePosition, true);
    const CKVector3 now = NodePosition();
    if (!follower) {
      // The old square is cleared before the position changes, and the new one is marked only for
      // a stone that is up or will spring back. With a follower on it the mark is left as it was
      // and only the position is updated.
      SetSquare(m_vSquarePosition, false);
      m_u32Flags &= ~kSquareRefresh;
    }
    m_vSquarePosition = now;
    if (!follower && ((m_u32Flags & kSpringsBack) || !(m_u32Flags & kPressed))) {
      SetSquare(m_vSquarePosition, true);
      m_u32Flags &= ~kSquareRefresh;
    }
  }
  // CountStones reads this flag to tell a follower on the stone from the leader.
  m_u32Flags = follower ? (m_u32Flags | kFollowerOn) : (m_u32Flags & ~kFollowerOn);
}

// ---- group record ---------------------------------------------------------------------------------------------------

std::int32_t CKHkPressionStoneGroup::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  m_u32LogIndex = g_u32StoneGroupCount++;
  if (mode != kModeLevel) return 1;
  std::uint8_t count = 0;
  bool ok = stream->ReadValue(&count);
  if (ok && static_cast<std::int64_t>(count) * 4 > stream->GetRemaining()) {
    PC_LOG(Error, kStoneLog, "stone group: %u stones do not fit the record at %d", count, stream->Tell());
    return 0;
  }
  m_Stones.clear();
  for (std::uint8_t i = 0; ok && i < count; ++i) {
    CKHkPressionStone* stone = nullptr;
    ok = stream->ReadObjectRef(&stone) >= 4;
    // A reference that yields no stone is dropped with a warning, which keeps m_Stones free of
    // null entries; the loops over it rely on that.
    if (ok && stone == nullptr)
      PC_LOG(Warn, kStoneLog, "stone group: stone %u is not a pressure stone, dropped", i);
    else if (ok)
      m_Stones.push_back(stone);
  }
  std::uint8_t retrigger = 0, hold = 0, keep = 0, heroes = 0;
  ok = ok && m_SuccessList.Load(stream, mode) == 1 && stream->ReadValue(&m_u8Kind) && stream->ReadValue(&retrigger) &&
       stream->ReadValue(&hold) && stream->ReadValue(&keep) && stream->ReadValue(&m_fHoldDelay) &&
       stream->ReadValue(&heroes);
  if (ok) {
    // The bytes are shifted onto their flag bits without a mask, so each is expected to hold 0 or
    // 1.
    m_u8Flags = static_cast<std::uint8_t>((m_u8Flags & ~kRetriggerable) | retrigger);
    m_u8Flags = static_cast<std::uint8_t>((m_u8Flags & ~kHoldAfterSuccess) | (hold << 1));
    m_u8Flags = static_cast<std::uint8_t>((m_u8Flags & ~kKeepHeroes) | (keep << 6));
  }
  if (ok && static_cast<std::int64_t>(heroes) * 4 > stream->GetRemaining()) {
    PC_LOG(Error, kStoneLog, "stone group: %u hero slots do not fit the record at %d", heroes, stream->Tell());
    return 0;
  }
  if (ok) m_SlotHeroes.assign(heroes, nullptr);
  for (CKHkHero*& hero : m_SlotHeroes) ok = ok && stream->ReadObjectRef(&hero) >= 4;
  ok = ok && stream->ReadValue(&m_u8Settings) && stream->ReadObjectRef(&m_pLauncher) >= 4;
  if (!ok) {
    PC_LOG(Error, kStoneLog, "stone group: record ends early at %d", stream->Tell());
    return 0;
  }
  // Slot lists run in parallel: entry i of both belongs to the hero with team index i, and they
  // must keep the same length.
  m_SlotStones.assign(m_SlotHeroes.size(), nullptr);
  return 1;
}

void CKHkPressionStoneGroup::Clear() {
  CKHkMeca::Clear();
  m_Stones.clear();
  m_Stones.shrink_to_fit();
  m_SlotHeroes.clear();
  m_SlotHeroes.shrink_to_fit();
  m_SlotStones.clear();
  m_SlotStones.shrink_to_fit();
  m_FreeStones.clear();
  m_FreeStones.shrink_to_fit();
}

// ---- group messages, conditions, toggles ------------------------------------------------------------------------------

std::int32_t CKHkPressionStoneGroup::HandleMessage(std::uint16_t messageId, void* payload) {
  switch (messageId) {
    case kMsgRelease:
    case kMsgReleaseAll:
      ReleaseHeroes(true);
      return 0;
    case kMsgEnable:
      m_u8Enabled = 1;
      // Only a retriggerable group drops its solved state here. Taking the hold off the stones
      // does not raise them by itself: one that is locked without kSpringsBack stays down.
      if (m_u8Flags & kRetriggerable) m_u8Flags &= static_cast<std::uint8_t>(~kSolvedState);
      for (CKHkPressionStone* stone : m_Stones) {
        if (m_u8Settings & (1u << 4)) stone->ClearSolvedDisplay();
        stone->m_u32Flags &= ~CKHkPressionStone::kGroupHold;
      }
      return 0;
    case kMsgDisable:
      m_u8Enabled = 0;
      return 0;
    case kMsgSolve:
      // Solves without firing m_SuccessList. The hold makes each stone go down in its own Update,
      // and kSolvedState stops the group from counting until it is enabled again or toggled.
      m_u8Flags |= kSolved | kSolvedState;
      for (CKHkPressionStone* stone : m_Stones) stone->m_u32Flags |= CKHkPressionStone::kGroupHold;
      return 0;
    default:
      return CKHkMeca::HandleMessage(messageId, payload);
  }
}

std::int32_t CKHkPressionStoneGroup::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag != 0 || request == nullptr) return 1;
  if (request->m_u32ConditionId == kCondSucceeded) {
    request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkPressionStoneGroup::HasSucceeded));
    return 0;
  }
  if (request->m_u32ConditionId == kCondEnabled) {
    request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkPressionStoneGroup::IsEnabled));
    return 0;
  }
  return 1;
}

void CKHkPressionStoneGroup::ToggleFrom(bool on, bool fromNotification) {
  // Each direction has its own pair of setting bits: 0x2 and 0x8 for on, 0x1 and 0x4 for off.
  // Settings of 0x9 therefore start the effect without solving when switched on, and solve without
  // the effect when switched off.
  const bool d = (m_u8Settings & (on ? 0x2u : 0x1u)) != 0;
  m_u8Flags = d ? static_cast<std::uint8_t>(m_u8Flags | kSolvedState | kSolved)
                : static_cast<std::uint8_t>(m_u8Flags & ~(kSolvedState | kSolved));
  if (!fromNotification) m_u8Flags &= static_cast<std::uint8_t>(~kSucceeded);
  const bool effect = (m_u8Settings & (on ? 0x8u : 0x4u)) != 0;
  for (CKHkPressionStone* stone : m_Stones) {
    std::uint32_t& flags = stone->m_u32Flags;
    flags = d ? (flags | CKHkPressionStone::kGroupHold) : (flags & ~CKHkPressionStone::kGroupHold);
    flags = effect ? (flags | CKHkPressionStone::kEffectRequest) : (flags & ~CKHkPressionStone::kEffectRequest);
  }
}

void CKHkPressionStoneGroup::OnPlayStart(std::uint32_t flag) {
  // Both are read before the call, because ToggleFrom rewrites kSolved.
  const bool solved = (m_u8Flags & kSolved) != 0, retrigger = (m_u8Flags & kRetriggerable) != 0;
  ToggleFrom(flag == 1 && solved && retrigger, true);
}

// ---- group life cycle ------------------------------------------------------------------------------------------------

void CKHkPressionStoneGroup::ResetGroup() {
  m_u8SuccessPending = 1;
  m_u8Enabled = 1;
  m_u8Sequence3 = 0;
  // The hold starts active with a start time of 0, so an idle group ends it in the first Update
  // whose clock total exceeds m_fHoldDelay.
  m_u8Hold = 1;
  m_fHoldStart = 0.0f;
  std::fill(m_SlotStones.begin(), m_SlotStones.end(), nullptr);
  m_FreeStones.clear();
  m_FreeStones.reserve(1);
}

void CKHkPressionStoneGroup::OnStart() {
  m_u8Flags &= static_cast<std::uint8_t>(~(kSolvedState | kHeroPresses));
  ResetGroup();
  CKGrpHero* team = ZoneHeroTeam();
  // With two slots and a team of three, the hero with index 2 never gets a stone. m_bSlotWarning
  // limits the message to one per group.
  if (team && m_SlotHeroes.size() < team->GetHeroCount() && !m_bSlotWarning) {
    m_bSlotWarning = true;
    PC_LOG(Warn, kStoneLog, "stone group %u: %zu hero slots for a team of %u; the others are skipped", m_u32LogIndex,
           m_SlotHeroes.size(), team->GetHeroCount());
  }
}

void CKHkPressionStoneGroup::OnRestart() {
  ResetGroup();
  if (m_u32Flags & kLifeOwnerOff) return;
  // The stones were reset to their own flags, so a group already solved presses them again by
  // message, which moves them down at once and fires no pressed list.
  if (m_u8Flags & (kSucceeded | kSolvedState))
    for (CKHkPressionStone* stone : m_Stones) stone->HandleMessage(CKHkPressionStone::kMsgPressNow, nullptr);
}

void CKHkPressionStoneGroup::Activate() {
  CKHkMeca::Activate();
  ResetGroup();
}

void CKHkPressionStoneGroup::Deactivate() {
  CKHkMeca::Deactivate();
  ReleaseHeroes(true);
}

// ---- group helpers ---------------------------------------------------------------------------------------------------

std::uint32_t CKHkPressionStoneGroup::UsableSlots(CKGrpHero* team) const {
  const std::uint32_t count = team ? team->GetHeroCount() : 0;
  return std::min<std::uint32_t>(count, static_cast<std::uint32_t>(m_SlotHeroes.size()));
}

bool CKHkPressionStoneGroup::SlotHolds(const CKHkPressionStone* stone) const {
  return std::find(m_SlotStones.begin(), m_SlotStones.end(), stone) != m_SlotStones.end();
}

void CKHkPressionStoneGroup::Launch(std::uint32_t index) {
  if (m_pLauncher) m_pLauncher->Launch(index);
}

void CKHkPressionStoneGroup::SendToStone(CKHkHero* hero, CKHkPressionStone* stone) {
  // When the hero refuses the attachment nothing else changes. The caller's slot stays filled, and
  // DriveHeroes tries again on its next pass.
  if (!hero->AttachToObject(this, 0)) return;
  hero->SetObjectSteersHero(true);
  const CKVector3 point = stone->NodePosition();
  CSGMovable* node = StoneMovable(stone->m_pNode);
  const CKMatrix* m = StoneWorldMatrix(node);
  const CKVector3 at = m ? CKVector3{m->at.x, m->at.y, m->at.z} : CKVector3{0.0f, 0.0f, 1.0f};
  hero->StartObjectMove(point, at, 0.0f, false, false);
}

// ---- group update ----------------------------------------------------------------------------------------------------

void CKHkPressionStoneGroup::CountStones() {
  m_u8Flags &= static_cast<std::uint8_t>(~kHeroPresses);
  m_FreeStones.clear();
  CKGrpHero* team = ZoneHeroTeam();
  const std::uint32_t slots = UsableSlots(team);
  const bool frozen = (m_u8Flags & kSolved) && !(m_u8Flags & kRetriggerable);
  bool launched = false;
  std::int32_t remembered = -1;
  std::uint32_t pressedByHero = 0;
  for (std::size_t i = m_Stones.size(); i-- > 0;) {
    CKHkPressionStone* stone = m_Stones[i];
    if (stone->IsPressed()) {
      // A stone pressed by something other than a hero is neither free nor counted for a hero, so
      // it still helps towards success.
      if (!stone->HeroPresses()) continue;
      ++pressedByHero;
      CKHkHero* hero = stone->m_pHero;
      if (stone->m_u32Flags & CKHkPressionStone::kFollowerOn) {
        // A follower who has arrived is parked and the stone's square is cleared. kHeroPresses is
        // not set for him: only a stone without kFollowerOn keeps the group going.
        if (hero && hero->GetAttachedObject() == this) {
          hero->SetObjectHoldsHero(false, nullptr, nullptr);
          hero->SetObjectSteersHero(false);
          hero->SetParked(true);
        }
        stone->SetMarking(false);
        continue;
      }
      stone->SetMarking(true);
      if (m_u8Kind == kAssisting && !launched && hero) {
        Launch(hero->GetTeamIndex());
        launched = true;
      }
      m_u8Flags |= kHeroPresses;
      // A team index beyond the slots has no slot: such a hero is skipped.
      if (!frozen && hero && hero->GetTeamIndex() < slots) m_SlotStones[hero->GetTeamIndex()] = stone;
      if (m_u8Kind == kPlain && hero && hero->IsLeader()) remembered = hero->GetTeamIndex();
    } else {
      // A stone some hero is already on his way to stays unmarked, so that its square does not
      // block him.
      stone->SetMarking(!SlotHolds(stone));
      m_FreeStones.push_back(stone);
    }
  }
  if (m_u8Kind == kPlain && remembered >= 0 && !m_FreeStones.empty())
    Launch(static_cast<std::uint32_t>(remembered) + kSequencePlainBase);
  std::uint32_t assigned = 0;
  for (std::uint32_t i = 0; i < slots; ++i)
    if (m_SlotStones[i] != nullptr) ++assigned;
  const std::uint32_t heroes = team ? team->GetHeroCount() : 0;
  // Every hero stands on a stone with a slot of his own, and yet a stone is free: three heroes on
  // four stones, for example. m_u8Sequence3 keeps the launch to one until the numbers stop
  // matching.
  if (assigned == pressedByHero && pressedByHero == heroes && !m_FreeStones.empty()) {
    if (!m_u8Sequence3) Launch(kSequenceAllOn);
    m_u8Sequence3 = 1;
  } else if (assigned != pressedByHero || pressedByHero != heroes) {
    m_u8Sequence3 = 0;
  }
}

void CKHkPressionStoneGroup::CheckSuccess(CKClock* frame) {
  // Any free stone takes the success back, which lets a retriggerable group fire again later. A
  // group without stones has no free one either and succeeds at its first check.
  if (!m_FreeStones.empty()) {
    m_u8Flags &= static_cast<std::uint8_t>(~kSucceeded);
    return;
  }
  // The success was already handled and the stones have stayed down since, so the list is not
  // fired again.
  if (m_u8Flags & kSucceeded) return;
  if (!(m_u8Flags & kSolved) || (m_u8Flags & kRetriggerable)) {
    m_SuccessList.Fire(this);
    PC_LOG(Info, kStoneLog, "stone group %u: solved", m_u32LogIndex);
    m_u8Flags |= kSolved;
    if (m_u8Settings & (1u << 4))
      for (CKHkPressionStone* stone : m_Stones) stone->m_u32Flags |= CKHkPressionStone::kEffectRequest;
    if (m_u8Flags & kHoldAfterSuccess) {
      m_u8Hold = 1;
      m_fHoldStart = frame ? frame->GetTotal(0) : 0.0f;
    }
  }
  m_u8Flags |= kSucceeded;
  m_u8SuccessPending = 1;
}

void CKHkPressionStoneGroup::AssignFollowers() {
  for (std::size_t i = m_SlotHeroes.size(); i-- > 0 && !m_FreeStones.empty();) {
    CKHkHero* hero = m_SlotHeroes[i];
    if (hero == nullptr || hero->IsLeader() || m_SlotStones[i] != nullptr) continue;
    // Takes the first free stone that no slot holds yet. If there is none, no later hero can get
    // one either, so the loop ends.
    auto it = std::find_if(m_FreeStones.begin(), m_FreeStones.end(),
                           [&](CKHkPressionStone* stone) { return !SlotHolds(stone); });
    if (it == m_FreeStones.end()) break;
    if (hero->IsDisabled() || !hero->CanAttachTo(this, 0)) continue;
    CKHkPressionStone* stone = *it;
    stone->SetMarking(false);
    SendToStone(hero, stone);
    m_SlotStones[i] = stone;
    *it = m_FreeStones.back();
    // The last entry fills the gap, which avoids shifting the list; its order does not matter
    // afterwards. Removing the stone keeps the next hero from getting it too.
    m_FreeStones.pop_back();
    if (m_pLauncher && m_pLauncher->IsBusy(kSequenceAllOn)) m_pLauncher->Stop(kSequenceAllOn, true);
  }
}

// Brings each slot's hero into the state his role asks for: a follower not attached is sent again,
// a hero who became leader is let go, and a follower on his way is moved on.
void CKHkPressionStoneGroup::DriveHeroes(CKClock* frame) {
  for (std::size_t i = m_SlotStones.size(); i-- > 0;) {
    CKHkPressionStone* stone = m_SlotStones[i];
    CKHkHero* hero = i < m_SlotHeroes.size() ? m_SlotHeroes[i] : nullptr;
    if (stone == nullptr || hero == nullptr) continue;
    const bool attached = hero->GetAttachedObject() == this;
    if (!hero->IsLeader() && !attached) {
      SendToStone(hero, stone);
    } else if (hero->IsLeader() && attached) {
      hero->DetachFromObject();
      hero->HandleMessage(CKHkPressionStone::kHeroMsgReleased, this);
    } else if (!hero->IsLeader() && attached && !hero->IsParked()) {
      // Parking needs both the finished move and the stone's own word that this hero presses it,
      // as the stone sets m_pHero in its own test.
      if (hero->UpdateObjectMove(frame, nullptr) && stone->m_pHero == hero) {
        hero->SetObjectHoldsHero(false, nullptr, nullptr);
        hero->SetObjectSteersHero(false);
        hero->SetParked(true);
      }
    }
  }
}

// Without force, kKeepHeroes leaves heroes and slots as they are, but the claims on the stones are
// given up in either case. Heroes attached elsewhere are not touched.
void CKHkPressionStoneGroup::ReleaseHeroes(bool force) {
  for (std::size_t i = m_SlotStones.size(); i-- > 0;) {
    if (!force && (m_u8Flags & kKeepHeroes)) continue;
    CKHkPressionStone* stone = m_SlotStones[i];
    CKHkHero* hero = i < m_SlotHeroes.size() ? m_SlotHeroes[i] : nullptr;
    if (stone != nullptr) {
      if (hero && (hero->GetAttachedObject() == this || hero->GetAttachedObject() == stone)) {
        hero->DetachFromObject();
        hero->HandleMessage(CKHkPressionStone::kHeroMsgReleased, this);
      }
      stone->SetMarking(true);
      m_SlotStones[i] = nullptr;
    } else if (m_u8Kind == kPlain && hero && hero->GetAttachedObject() == this) {
      hero->DetachFromObject();
      hero->HandleMessage(CKHkPressionStone::kHeroMsgReleased, this);
    }
  }
  for (CKHkPressionStone* stone : m_Stones) stone->ReleaseClaim(this);
}

void CKHkPressionStoneGroup::Update(CKClock* frame) {
  const float now = frame ? frame->GetTotal(0) : 0.0f;
  if (m_u8Hold) {
    DriveHeroes(frame);
    // The hold runs out only while no leader presses or after a success; a leader back on a stone
    // cancels it. Started at 10 with a delay of 2, it releases the heroes in the first update past
    // 12.
    if (!(m_u8Flags & kHeroPresses) || (m_u8Flags & kSucceeded)) {
      if (now - m_fHoldStart > m_fHoldDelay) {
        ReleaseHeroes(false);
        m_u8Hold = 0;
      }
    } else {
      m_u8Hold = 0;
    }
  }
  const bool solved = (m_u8Flags & kSolved) != 0, retrigger = (m_u8Flags & kRetriggerable) != 0;
  // The hold above must come first: a group solved for good returns here in each later update, yet
  // its heroes still have to be released when the delay ends.
  if ((solved && (!retrigger || (m_u8Flags & kSolvedState))) || !m_u8Enabled) return;
  CountStones();
  CheckSuccess(frame);
  const bool nowSolved = (m_u8Flags & kSolved) != 0;
  const bool frozen = nowSolved && !retrigger;
  if (m_u8Kind == kAssisting) {
    const bool keepDriving = (m_u8Flags & kKeepDriving) && (m_u8Flags & kSucceeded);
    if (m_u8Flags & kHeroPresses) {
      if (!frozen) {
        // The claims come before the driving, so that the stones leave their squares and followers
        // to the group. New followers are assigned last and take their first step in the next
        // update.
        for (CKHkPressionStone* stone : m_Stones) stone->Claim(this);
        DriveHeroes(frame);
        AssignFollowers();
      }
    } else if (keepDriving) {
      for (CKHkPressionStone* stone : m_Stones) stone->Claim(this);
      DriveHeroes(frame);
    } else if (!m_u8Hold) {
      const bool anyHero = std::any_of(m_Stones.begin(), m_Stones.end(),
                                       [](const CKHkPressionStone* stone) { return stone->m_pHero != nullptr; });
      // While a hero is still on a stone, the release is left to the hold, which gives the leader
      // m_fHoldDelay to come back. Otherwise followers still on their way are let go at once
      // below.
      if (anyHero && !(m_u8Flags & kKeepHeroes)) {
        m_u8Hold = 1;
        m_fHoldStart = now;
      }
      if (!m_u8Hold && !(m_u8Flags & kKeepHeroes)) {
        for (std::size_t i = m_SlotStones.size(); i-- > 0;) {
          CKHkPressionStone* stone = m_SlotStones[i];
          CKHkHero* hero = i < m_SlotHeroes.size() ? m_SlotHeroes[i] : nullptr;
          if (stone == nullptr || hero == nullptr || hero->IsLeader() || hero->GetAttachedObject() != this) continue;
          hero->DetachFromObject();
          stone->Claim(this);
          stone->SetMarking(true);
          stone->ReleaseClaim(this);
          m_SlotStones[i] = nullptr;
        }
      }
    }
  }
  // The flag was read again after CheckSuccess, so this runs in the update that solves the group;
  // later ones return early. The hold keeps the stones down, and their squares are cleared.
  if (frozen) {
    for (CKHkPressionStone* stone : m_Stones) {
      stone->Claim(this);
      stone->SetMarking(false);
      stone->m_u32Flags |= CKHkPressionStone::kGroupHold;
      stone->ReleaseClaim(this);
    }
  }
  // m_u8SuccessPending makes this happen once per success, as soon as no leader presses any more;
  // CheckSuccess sets it again the next time.
  if (nowSolved && retrigger && (m_u8Flags & kHoldAfterSuccess) && m_u8SuccessPending &&
      !(m_u8Flags & kHeroPresses)) {
    m_u8SuccessPending = 0;
    for (CKHkPressionStone* stone : m_Stones) {
      stone->Claim(this);
      stone->SetMarking(true);
      stone->ReleaseClaim(this);
    }
    ReleaseHeroes(false);
  }
}
