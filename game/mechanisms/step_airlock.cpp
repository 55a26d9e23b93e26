/*
 * Drives two linked platforms that heroes push down by stomping: while they are coupled, one rises
 * by as much as the other sinks. Update runs one of three states: idle watches for a leader on a
 * platform, gathering walks the followers there, and ready turns enough stomps into one step down.
 * Messages and stomps set target depths and direction bits; MovePlatforms then moves the depths
 * towards them, and PlaceNodes writes depth and bounce offset to the nodes at the end of the
 * update. Heroes are tracked by team slot in m_HeroFlags, which AfterLoad must size first, and
 * heights count from the start positions that Activate records.
 */
#include "game/mechanisms/step_airlock.h"

#include <algorithm>
#include <cmath>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/common/node_alpha.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/hero/hk_zq_hero.h"
#include "input_logic/bind_request.h"
#include "physics/collision/collision_object.h"
#include "physics/navigation/cell_grid.h"
#include "physics/navigation/path_graph.h"
#include "physics/navigation/srv_path_finding.h"
#include "platform/os/log.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kAirlockLog = "mechanisms";
constexpr float kAirlockPi = 3.14159265358979f;
meca::LogNumberCount g_AirlockLogCount;

// Takes x and z from the start position as well, so a platform cannot drift sideways, and keeps
// the rest of the current matrix. A null node, or one without a modelling matrix, is left alone.
void AirlockSetY(CSGMovable* node, const CKVector3& start, float y) {
  CKMatrix* modelling = node ? node->GetModellingMatrix() : nullptr;
  if (modelling == nullptr) return;
  CKMatrix matrix = *modelling;
  matrix.pos = GfxV3d{start.x, y, start.z};
  node->SetMatrix(&matrix);
}

// Brings the world matrix up to date before reading it. A missing node or position gives the
// origin, which a caller cannot tell from a platform that really stands there.
CKVector3 AirlockWorldPosition(CSGMovable* node) {
  if (node == nullptr) return CKVector3{0.0f, 0.0f, 0.0f};
  node->UpdateWorldMatrix();
  const CKVector3* p = node->GetWorldPosition();
  return p ? *p : CKVector3{0.0f, 0.0f, 0.0f};
}

}  // namespace

// ---- record ------------------------------------------------------------------------------------------------------

std::int32_t CKHkZqStepPlatformAirlock::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  // Taken before the record is read, so that the error message below can name this airlock.
  m_LogNumber.Take(g_AirlockLogCount);
  // In other modes the record ends with the base part, and that counts as success.
  if (mode != kModeLevel) return 1;
  // From here the reads follow the stream order, and ok short-circuits them: after the first
  // failure nothing more is taken from the stream. Adding or moving a field shifts the fields
  // after it.
  bool ok = stream->ReadObjectRef(&m_pSounds) >= 4;
  for (CKObject*& node : m_apPlatformNode) ok = ok && stream->ReadObjectRef(&node) >= 4;
  ok = ok && stream->ReadObjectRef(&m_pLightNode) >= 4;
  for (CKCollisionObject*& ground : m_apGround) ok = ok && stream->ReadObjectRef(&ground) >= 4;
  ok = ok && stream->ReadValue(&m_i32StepCount);
  for (std::uint8_t* b : {&m_u8BounceOnRise, &m_u8BounceOnSink, &m_u8BounceOnLeave, &m_u8BounceOnLand, &m_u8OffLayout,
                          &m_u8OnLayout, &m_u8RequiredHeroes})
    ok = ok && stream->ReadValue(b);
  for (float* f : {&m_fAcceleration, &m_fMaxSpeed, &m_fFullDepth, &m_fStompWindow, &m_fWaitTime, &m_fPhase2Time,
                   &m_fFadeTime, &m_fPulseTime, &m_fPulseGap})
    ok = ok && stream->ReadValue(f);
  std::uint32_t keys = 0;
  ok = ok && stream->ReadCount(&keys, sizeof(Key));
  // A failed count gives an empty list, so the value left in keys cannot size an allocation.
  m_BounceKeys.assign(ok ? keys : 0, Key{0.0f, 0.0f});
  for (Key& key : m_BounceKeys) ok = ok && stream->ReadValue(&key.time) && stream->ReadValue(&key.value);
  for (CKEventList& list : m_aEvents) ok = ok && list.Load(stream, mode) == 1;
  ok = ok && stream->ReadObjectRef(&m_pRemarks) >= 4;
  if (!ok) {
    PC_LOG(Error, kAirlockLog, "airlock %u: record ends early or holds too many keys, at %d", m_LogNumber.Get(),
           stream->Tell());
    // A partly read curve must not survive, because StartBounce and StepBounce take a non-empty
    // list as usable.
    m_BounceKeys.clear();
    return 0;
  }
  return 1;
}

std::int32_t CKHkZqStepPlatformAirlock::AfterLoad(std::uint32_t mode) {
  const std::int32_t result = CKHkMeca::AfterLoad(mode);
  m_pLeader = nullptr;
  CKGrpHero* team = GetTeam();
  // One flag word for each hero slot. Without a team the list is empty, and the loops over heroes,
  // bounded by the smaller of team size and list size, then do nothing.
  m_HeroFlags.assign(team ? team->GetHeroCount() : 0, 0u);
  return result;
}

// Clearing a vector keeps its capacity; shrink_to_fit asks for the memory back as well.
void CKHkZqStepPlatformAirlock::Clear() {
  CKHkMeca::Clear();
  m_BounceKeys.clear();
  m_BounceKeys.shrink_to_fit();
  m_HeroFlags.clear();
  m_HeroFlags.shrink_to_fit();
}

// ---- life ----------------------------------------------------------------------------------------------------------

void CKHkZqStepPlatformAirlock::ResetState() {
  m_i32State = kIdle;
  m_fSpeed = 0.0f;
  m_afBounceOffset[0] = m_afBounceOffset[1] = 0.0f;
  m_au8HeroCount[0] = m_au8HeroCount[1] = 0;
  // The mask clears bits 3 to 10 in one go, and kLightOn separately. Coupling and automatic
  // gathering are set afterwards, so they hold whatever the mask covers. Depths, targets and step
  // counts are left as they are; Toggle and OnPlayStart set those.
  m_u32Flags &= ~(0x7F8u | kLightOn);
  m_u32Flags |= kCoupled | kAutoGather;
}

void CKHkZqStepPlatformAirlock::OnStart() {
  // With the flags zeroed first, ReleaseHeroes in OnRestart finds no held hero and detaches
  // nobody. A plain restart keeps the flags and so does let the held heroes go.
  std::fill(m_HeroFlags.begin(), m_HeroFlags.end(), 0u);
  OnRestart();
}

void CKHkZqStepPlatformAirlock::OnRestart() {
  ResetState();
  ReleaseHeroes();
  if ((m_u32Flags & kLifeOwnerOff) == 0 && m_pLightNode && m_pLightNode->IsKindOf(CSGLeaf::kTypeId))
    static_cast<CSGLeaf*>(m_pLightNode)->SetFrozen(true);
}

void CKHkZqStepPlatformAirlock::Activate() {
  CKHkMeca::Activate();
  ResetState();
  // The heights are recorded before PlaceNodes moves anything, since they stand for depth 0.
  // Deactivate puts the nodes back for the same reason: a platform starting at 10 and left at 7
  // would otherwise have 7 recorded as its top at the next activation.
  for (int p = 0; p < 2; ++p) {
    CSGMovable* node = PlatformNode(p);
    const CKMatrix* m = node ? node->GetModellingMatrix() : nullptr;
    m_avStartPos[p] = m ? CKVector3{m->pos.x, m->pos.y, m->pos.z} : CKVector3{0.0f, 0.0f, 0.0f};
  }
  PlaceNodes();
  // RampSpeed starts this sound once for a movement, so it has to loop until StopMotionSound ends
  // it.
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundMotion) : nullptr) sound->SetLoop(true);
  if (m_pLightNode && m_pLightNode->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(m_pLightNode)->SetFrozen(true);
}

void CKHkZqStepPlatformAirlock::Deactivate() {
  CKHkMeca::Deactivate();
  if (m_pLightNode && m_pLightNode->IsKindOf(CSGLeaf::kTypeId)) {
    // LightOn may have hung the light under either platform; it goes back under platform 0 here.
    CSGMovable* home = PlatformNode(0);
    if (home && home->IsKindOf(CSGBranch::kTypeId))
      static_cast<CSGBranch*>(home)->AddChild(static_cast<CSGLeaf*>(m_pLightNode));
    static_cast<CSGLeaf*>(m_pLightNode)->SetFrozen(true);
  }
  ResetState();
  for (int p = 0; p < 2; ++p) AirlockSetY(PlatformNode(p), m_avStartPos[p], m_avStartPos[p].y);
}

// Height is start plus bounce offset minus depth: a start of 10, an offset of 0.2 and a depth of
// 1.5 give 8.7. It is computed from the recorded start and not from the current height, so
// repeated calls do not add up.
void CKHkZqStepPlatformAirlock::PlaceNodes() {
  for (int p = 0; p < 2; ++p)
    AirlockSetY(PlatformNode(p), m_avStartPos[p], m_avStartPos[p].y + m_afBounceOffset[p] - m_afDepth[p]);
}

// Picks the layout byte for on or off; nonzero puts platform 0 at the top. Platform 1 gets the
// complement, so depths add up to m_fFullDepth and steps to m_i32StepCount. With 3 steps and a
// full depth of 4, platform 0 up means depths 0 and 4 and steps 0 and 3. Targets equal depths, so
// nothing has to move.
void CKHkZqStepPlatformAirlock::Toggle(bool on) {
  const bool platform0Up = (on ? m_u8OnLayout : m_u8OffLayout) != 0;
  const float depth0 = platform0Up ? 0.0f : m_fFullDepth;
  const std::int32_t steps0 = platform0Up ? 0 : m_i32StepCount;
  m_afDepth[0] = m_afTargetDepth[0] = depth0;
  m_afDepth[1] = m_afTargetDepth[1] = m_fFullDepth - depth0;
  m_ai32Steps[0] = steps0;
  m_ai32Steps[1] = m_i32StepCount - steps0;
}

// A flag of 0 applies the off layout; other values keep the current progress, rounded to an end.
// With 3 steps, 3 / 2 is 1, so step 1 snaps platform 0 up and step 2 snaps it down. With 4 steps,
// the middle step 2 still snaps up.
void CKHkZqStepPlatformAirlock::OnPlayStart(std::uint32_t flag) {
  if (flag == 0) {
    Toggle(false);
    return;
  }
  // Snap to the nearer end (integer division, as the level data expects).
  const bool bottom = m_ai32Steps[0] > m_i32StepCount / 2;
  m_afDepth[0] = m_afTargetDepth[0] = bottom ? m_fFullDepth : 0.0f;
  m_afDepth[1] = m_afTargetDepth[1] = bottom ? 0.0f : m_fFullDepth;
  m_ai32Steps[0] = bottom ? m_i32StepCount : 0;
  m_ai32Steps[1] = bottom ? 0 : m_i32StepCount;
}

// ---- messages and conditions --------------------------------------------------------------------------------------

std::int32_t CKHkZqStepPlatformAirlock::HandleMessage(std::uint16_t messageId, void* payload) {
  switch (messageId) {
    case kMsgLeave: {
      auto* object = static_cast<CKBase*>(payload);
      if (object && object->IsKindOf(CKHkHero::kTypeId)) {
        auto* hero = static_cast<CKHkHero*>(object);
        if (hero->GetAttachedObject() == this) {
          hero->SetObjectSteersHero(false);
          hero->DetachFromObject();
        }
        // The flags go even if the hero was attached to something else by now. A hero outside the
        // team gets the slot 0xFFFFFFFF, which fails the size test.
        const std::uint32_t slot = SlotOf(hero);
        if (slot < m_HeroFlags.size()) m_HeroFlags[slot] = 0;
      }
      return 0;
    }
    case kMsgFirstDown:
    case kMsgFirstUp: {
      // 0x996 sends platform 0 up and platform 1 down; 0x997 the reverse. The sinking
      // platform loses a rising bit 0x998 may have left, or it would go both ways at once.
      const int up = messageId == kMsgFirstDown ? 0 : 1, down = 1 - up;
      m_u32Flags &= ~(SinkingBit(0) | SinkingBit(1) | RisingBit(down));
      // While coupled, the rising platform needs no bit of its own: MovePlatforms derives its
      // depth from the sinking one.
      if (!IsCoupled()) m_u32Flags |= RisingBit(up);
      m_u32Flags |= SinkingBit(down) | kMoving;
      m_afTargetDepth[up] = 0.0f;
      m_afTargetDepth[down] = m_fFullDepth;
      m_ai32Steps[up] = 0;
      m_ai32Steps[down] = m_i32StepCount;
      return 0;
    }
    case kMsgBothUp:
      // Coupling has to end here. Coupled depths add up to the full depth, so both could not reach
      // 0, and MovePlatforms ignores rising bits while kCoupled is set.
      m_u32Flags = (m_u32Flags | RisingBit(0) | RisingBit(1) | kMoving) & ~(SinkingBit(0) | SinkingBit(1) | kCoupled);
      m_afTargetDepth[0] = m_afTargetDepth[1] = 0.0f;
      m_ai32Steps[0] = m_ai32Steps[1] = 0;
      return 0;
    case kMsgStop:
      // Depths stay where they are, perhaps between two steps. The next MovePlatforms finds no
      // move bit, drops kMoving and stops the motion sound.
      m_u32Flags &= ~kMoveBits;
      return 0;
    case kMsgGatherOff:
      // Keeps UpdateIdle from starting a new gathering until ResetState sets the bit again; one
      // already under way goes on.
      m_u32Flags &= ~kAutoGather;
      return 0;
    default:
      return CKHkMeca::HandleMessage(messageId, payload);
  }
}

std::int32_t CKHkZqStepPlatformAirlock::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (request == nullptr) return CKHkMeca::BindCondition(request, flag);
  switch (request->m_u32ConditionId) {
    case kCondSteps0:
      request->BindIntGetter(this, static_cast<CKIntGetter>(&CKHkZqStepPlatformAirlock::GetSteps0));
      return 0;
    case kCondSteps1:
      request->BindIntGetter(this, static_cast<CKIntGetter>(&CKHkZqStepPlatformAirlock::GetSteps1));
      return 0;
    case kCondBottom0:
      request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkZqStepPlatformAirlock::IsBottom0));
      return 0;
    case kCondBottom1:
      request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkZqStepPlatformAirlock::IsBottom1));
      return 0;
    default:
      return CKHkMeca::BindCondition(request, flag);
  }
}

// ---- small helpers -------------------------------------------------------------------------------------------------

CKGrpHero* CKHkZqStepPlatformAirlock::GetTeam() {
  // Looked up on each call and not stored, with the kind checked before each cast. A null result
  // means there are no heroes to handle, and callers must test for it.
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (manager == nullptr || !manager->IsKindOf(CKZqGameManager::kTypeId)) return nullptr;
  CKBase* group = static_cast<CKZqGameManager*>(manager)->m_apGroups[1];
  return group && group->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(group) : nullptr;
}

bool CKHkZqStepPlatformAirlock::IsStomping(const CKHkHero* hero) {
  return hero && hero->IsKindOf(CKHkZqHero::kTypeId) && static_cast<const CKHkZqHero*>(hero)->IsDigging();
}

CSGMovable* CKHkZqStepPlatformAirlock::PlatformNode(int p) const {
  CKObject* node = m_apPlatformNode[p];
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

// The list was sized in AfterLoad while the team's count is read now, so the search stops at the
// smaller of the two. The result 0xFFFFFFFF fails the callers' range tests, so it must be tested
// before it is used as an index.
std::uint32_t CKHkZqStepPlatformAirlock::SlotOf(const CKHkHero* hero) const {
  CKGrpHero* team = GetTeam();
  if (team == nullptr || hero == nullptr) return 0xFFFFFFFFu;
  const std::uint32_t count = std::min<std::uint32_t>(team->GetHeroCount(), m_HeroFlags.size());
  for (std::uint32_t i = 0; i < count; ++i)
    if (team->GetHero(static_cast<std::uint8_t>(i)) == hero) return i;
  return 0xFFFFFFFFu;
}

void CKHkZqStepPlatformAirlock::PlaySound(std::uint32_t index) {
  // The counter goes up even when there is no dictionary or no such sound, so it counts requests
  // and not sounds heard.
  if (index < 5) ++m_au32Sounds[index];
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr) sound->Play(0.0f);
}

void CKHkZqStepPlatformAirlock::StopMotionSound() {
  // The flag lets callers ask on each update: the sound is stopped once for each time RampSpeed
  // started it.
  if ((m_u32Flags & kMotionSound) == 0) return;
  m_u32Flags &= ~kMotionSound;
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundMotion) : nullptr) sound->Stop(false);
}

void CKHkZqStepPlatformAirlock::Remark(std::uint32_t index) {
  if (index < 2) ++m_au32Remarks[index];
  if (m_pRemarks) m_pRemarks->Launch(index);
}

// Detaches a hero that is still attached to this object, but clears its flags in either case. With
// them go the arrived and placed marks, so a later gathering treats the hero as new.
void CKHkZqStepPlatformAirlock::LetGo(CKHkHero* hero, std::uint32_t slot) {
  if (hero->GetAttachedObject() == this) {
    hero->SetObjectSteersHero(false);
    hero->DetachFromObject();
  }
  if (slot < m_HeroFlags.size()) m_HeroFlags[slot] = 0;
}

void CKHkZqStepPlatformAirlock::ReleaseHeroes() {
  CKGrpHero* team = GetTeam();
  if (team == nullptr) return;
  const std::uint32_t count = std::min<std::uint32_t>(team->GetHeroCount(), m_HeroFlags.size());
  for (std::uint32_t i = 0; i < count; ++i) {
    CKHkHero* hero = team->GetHero(static_cast<std::uint8_t>(i));
    if (hero && (m_HeroFlags[i] & kHeroHeld)) LetGo(hero, i);
  }
}

// ---- heroes ---------------------------------------------------------------------------------------------------------

int CKHkZqStepPlatformAirlock::CountHeroes(bool supporting, std::uint8_t counts[2]) {
  // Returns the platform a leader stands on, or -1, and fills in the heroes per platform. As a
  // side effect m_pLeader is set when a leader is found; otherwise it keeps its old value, which
  // UpdateReady needs while the leader is in the air.
  counts[0] = counts[1] = 0;
  CKGrpHero* team = GetTeam();
  if (team == nullptr) return -1;
  // The two queries differ during a jump: UpdateReady takes a leader whose ground object is still
  // the platform, but who is not supported by it, as airborne above it.
  auto groundOf = [supporting](const CKHkHero* hero) {
    return supporting ? hero->GetSupportingObject() : hero->GetGroundObject();
  };
  int found = -1;
  CKHkHero** leaders = team->GetLeaders();
  std::uint32_t n = 0;
  while (leaders && leaders[n] && n < 8) ++n;
  // Walked from the end, so the first leader in the list who stands on a platform has the last
  // word. With leader A on platform 1 and leader B after it on platform 0, both are counted, but
  // the result is 1 and m_pLeader is A.
  for (std::uint32_t k = n; k-- > 0;) {
    CKCollisionObject* ground = groundOf(leaders[k]);
    for (int p = 0; p < 2; ++p)
      if (ground != nullptr && ground == m_apGround[p]) {
        ++counts[p];
        m_pLeader = leaders[k];
        found = p;
      }
  }
  CKHkHero** followers = team->GetFollowers();
  for (std::uint32_t k = 0; followers && followers[k] && k < 8; ++k) {
    // Followers with team index 2 are in neither count, so they cannot help to reach
    // m_u8RequiredHeroes.
    if (followers[k]->GetTeamIndex() == 2) continue;
    CKCollisionObject* ground = groundOf(followers[k]);
    for (int p = 0; p < 2; ++p)
      if (ground != nullptr && ground == m_apGround[p]) ++counts[p];
  }
  return found;
}

// Takes hold of the followers and sends them to platform p; leaders stay free, and one held from
// its time as a follower is let go. Heroes already held are not attached again. UpdateGathering
// then advances the walks started here.
void CKHkZqStepPlatformAirlock::GatherHeroes(int p) {
  CKGrpHero* team = GetTeam();
  if (team == nullptr) return;
  const std::uint32_t count = std::min<std::uint32_t>(team->GetHeroCount(), m_HeroFlags.size());
  for (std::uint32_t i = 0; i < count; ++i) {
    CKHkHero* hero = team->GetHero(static_cast<std::uint8_t>(i));
    if (hero == nullptr) continue;
    if (hero->IsLeader()) {
      if (m_HeroFlags[i] & kHeroHeld) LetGo(hero, i);
      continue;
    }
    if ((m_HeroFlags[i] & kHeroHeld) == 0) {
      if (!hero->AttachToObject(this, 2)) return;  // tried again next update
      hero->SetObjectSteersHero(true);
      m_HeroFlags[i] |= kHeroHeld;
    }
    // The held bit is set before this point because ArrangeHeroes moves held heroes only. Calling
    // it hero by hero lets those placed earlier block their cells for the next one.
    if (hero->GetGroundObject() == m_apGround[p]) {
      ArrangeHeroes(p);
    } else {
      CKVector3 point = AirlockWorldPosition(PlatformNode(p));
      // The leader stands on the platform, so its height is used for the target in place of the
      // node's own.
      if (m_pLeader && m_pLeader->GetPosition()) point.y = m_pLeader->GetPosition()->y;
      const CKVector3* from = hero->GetPosition();
      CKVector3 direction{0.0f, 0.0f, 1.0f};
      if (from) direction = CKVector3{point.x - from->x, 0.0f, point.z - from->z};
      hero->StartObjectMove(point, direction, 0.0f, true, false);
    }
  }
}

// Sends a newly held follower on platform p to a free spot near the platform's centre. Everything
// is judged in the grid of the path node the leader stands on; without a leader position, the
// service or such a node, nobody moves.
void CKHkZqStepPlatformAirlock::ArrangeHeroes(int p) {
  CKSrvPathFinding* service = CKSrvPathFinding::Get();
  CKGrpHero* team = GetTeam();
  if (service == nullptr || team == nullptr || m_pLeader == nullptr || m_pLeader->GetPosition() == nullptr) return;
  CKPFPosition position;
  position.m_vPoint = *m_pLeader->GetPosition();
  if (!service->LocateNode(&position)) {
    m_i16LeaderNode = -1;
    return;
  }
  m_i16LeaderNode = static_cast<std::int16_t>(position.m_u16Node);
  CKPFGraphNode* node = service->GetNode(position.m_u16Node);
  if (node == nullptr) return;
  CKCellGrid& grid = node->m_Grid;
  // The other heroes on the platform block their cells while the candidates are weighed.
  struct Mark {
    std::uint8_t x, z;
  };
  Mark marks[8];
  std::uint32_t markCount = 0;
  CKHkHero* moved = nullptr;
  const std::uint32_t count = std::min<std::uint32_t>(team->GetHeroCount(), m_HeroFlags.size());
  for (std::uint32_t i = 0; i < count; ++i) {
    CKHkHero* hero = team->GetHero(static_cast<std::uint8_t>(i));
    if (hero == nullptr || hero->GetGroundObject() != m_apGround[p] || hero->GetPosition() == nullptr) continue;
    const std::uint32_t f = m_HeroFlags[i];
    // Heroes not held, and held ones already given a spot, block the cell they stand in now. A
    // held follower without a spot is the one to move, and kHeroPlaced keeps it from being sent
    // again until LetGo clears its flags.
    if ((f & kHeroHeld) == 0 || (f & kHeroPlaced) != 0) {
      if (markCount < 8) {
        grid.CellOf(*hero->GetPosition(), &marks[markCount].x, &marks[markCount].z);
        grid.SetCellObstacle(marks[markCount].x, marks[markCount].z, true);
        ++markCount;
      }
    } else if (!hero->IsLeader()) {
      m_HeroFlags[i] |= kHeroPlaced;
      moved = hero;
    }
  }
  if (moved && moved->GetPosition()) {
    const CKVector3 centre = AirlockWorldPosition(PlatformNode(p));
    const CKVector3 from = *moved->GetPosition();
    // The four candidates lie half a cell from the centre on both axes. For a cell size of 1 and a
    // centre at x 10, z 20, they are 9.5 or 10.5 in x combined with 19.5 or 20.5 in z.
    const float h = 0.5f * g_fCellSize;
    const float signs[4][2] = {{-1.0f, -1.0f}, {-1.0f, 1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}};
    // The farthest free candidate wins, and -1 lets even a distance of 0 qualify. From x 9, z 19
    // the squared distance is 0.5 to the spot at 9.5, 19.5 and 4.5 to the one at 10.5, 20.5, so
    // the follower crosses to the far one. On a tie the earlier candidate stays.
    float best = -1.0f;
    CKVector3 target{0.0f, 0.0f, 0.0f};
    for (const auto& s : signs) {
      CKPFPosition candidate;
      candidate.m_vPoint = CKVector3{centre.x + s[0] * h, m_pLeader->GetPosition()->y, centre.z + s[1] * h};
      candidate.m_u16Node = position.m_u16Node;
      // Cell coordinates mean something only within one node's grid, so a candidate in another
      // node cannot be checked against these marks.
      if (!service->LocateNode(&candidate) || candidate.m_u16Node != position.m_u16Node) continue;
      std::uint8_t x = 0, z = 0;
      grid.CellOf(candidate.m_vPoint, &x, &z);
      if (grid.IsCellBlocked(x, z)) continue;
      const float dx = candidate.m_vPoint.x - from.x, dz = candidate.m_vPoint.z - from.z;
      const float d = dx * dx + dz * dz;
      if (d > best) {
        best = d;
        target = candidate.m_vPoint;
      }
    }
    // No candidate that qualifies: the follower stays where it stands.
    if (best >= 0.0f)
      moved->StartObjectMove(target, CKVector3{from.x - target.x, 0.0f, from.z - target.z}, 0.0f, true, false);
  }
  // The grid belongs to the path node, not to this call. A return added between the marking and
  // this loop would leave cells blocked for later path searches.
  for (std::uint32_t k = 0; k < markCount; ++k) grid.SetCellObstacle(marks[k].x, marks[k].z, false);
}

// ---- update --------------------------------------------------------------------------------------------------------

void CKHkZqStepPlatformAirlock::Update(CKClock* frame) {
  // Without a clock the step is 0: states are still evaluated, but nothing advances in time.
  const float dt = frame ? frame->GetStep(0) : 0.0f;
  switch (m_i32State) {
    case kIdle: UpdateIdle(frame, dt); break;
    case kGathering: UpdateGathering(frame, dt); break;
    case kReady: UpdateReady(frame, dt); break;
    default: m_i32State = kIdle; break;
  }
  // The order matters: the state may switch the light on or start a bounce, and PlaceNodes comes
  // last so that the depths and offsets of this update reach the nodes in the same update.
  UpdateLight(dt);
  for (int p = 0; p < 2; ++p)
    if (IsBouncing(p)) StepBounce(dt, p);
  PlaceNodes();
}

void CKHkZqStepPlatformAirlock::UpdateIdle(CKClock* frame, float dt) {
  (void)frame;
  // During a movement started by a message nobody is counted, so m_i8LeaderPlatform and the hero
  // counts keep their last values.
  if ((m_u32Flags & kMoving) == 0) {
    std::uint8_t counts[2];
    const int q = CountHeroes(true, counts);
    m_i8LeaderPlatform = static_cast<std::int8_t>(q);
    for (int p = 0; p < 2; ++p) {
      // More heroes than at the last count means somebody landed. Gathering needs a leader on this
      // platform and a step left to sink, so a platform at the bottom does not call the followers.
      if (counts[p] > m_au8HeroCount[p]) StartBounce(p);
      m_au8HeroCount[p] = counts[p];
      if (q == p && m_ai32Steps[p] < m_i32StepCount && (m_u32Flags & kAutoGather) && m_i32State == kIdle) {
        GatherHeroes(p);
        m_i32State = kGathering;
      }
    }
  }
  if (m_u8BounceOnLand == 0 && m_pLeader && m_i8LeaderPlatform >= 0 && IsStomping(m_pLeader))
    StartBounce(m_i8LeaderPlatform);
  MovePlatforms(dt);
}

void CKHkZqStepPlatformAirlock::UpdateGathering(CKClock* frame, float dt) {
  // A message has set the platforms moving, so the heroes are let go before the depths change.
  if (m_u32Flags & kMoving) {
    ReleaseHeroes();
    m_i32State = kIdle;
    MovePlatforms(dt);
    return;
  }
  std::uint8_t counts[2];
  const int q = CountHeroes(true, counts);
  // The platform was fixed when idle saw the leader and is not updated while gathering or ready;
  // the checks below compare the present situation with it.
  const int P = m_i8LeaderPlatform;
  if (P < 0 || P > 1) {
    m_i32State = kIdle;
    ReleaseHeroes();
    return;
  }
  // A leader who merely jumps still has the platform as ground object and does not end the
  // gathering. The counts are stored before going idle, so that UpdateIdle does not take heroes
  // already there for new arrivals.
  if (q != P && (m_pLeader == nullptr || m_pLeader->GetGroundObject() != m_apGround[P])) {
    m_au8HeroCount[0] = counts[0];
    m_au8HeroCount[1] = counts[1];
    m_i32State = kIdle;
    ReleaseHeroes();
    return;
  }
  CKGrpHero* team = GetTeam();
  const std::uint32_t count = team ? std::min<std::uint32_t>(team->GetHeroCount(), m_HeroFlags.size()) : 0;
  bool walking = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    CKHkHero* hero = team->GetHero(static_cast<std::uint8_t>(i));
    if (hero == nullptr) continue;
    std::uint32_t& f = m_HeroFlags[i];
    if (hero->IsLeader()) {
      if (f & kHeroHeld) LetGo(hero, i);
      if (IsStomping(hero)) StartBounce(P);
      continue;
    }
    if ((f & kHeroHeld) && (f & kHeroArrived) == 0) {
      bool stuck = false;
      if (hero->UpdateObjectMove(frame, &stuck))
        f |= kHeroArrived;
      else
        walking = true;
    }
  }
  // With 3 heroes required and 2 there, the state stays as long as a follower is still walking.
  // Once the third is supported by the platform, the light starts and the held heroes may jump,
  // which UpdateReady relies on to copy the leader's jump.
  if (counts[P] >= m_u8RequiredHeroes) {
    LightOn(P);
    Remark(kRemarkGathered);
    m_i32State = kReady;
    for (std::uint32_t i = 0; i < count; ++i)
      if (CKHkHero* hero = team->GetHero(static_cast<std::uint8_t>(i)); hero && (m_HeroFlags[i] & kHeroHeld))
        hero->SetObjectJumpAllowed(true);
    ArrangeHeroes(P);
  } else {
    // Too few heroes and nobody on the way: back to idle, which can start a fresh gathering on the
    // next update.
    if (!walking) {
      ReleaseHeroes();
      m_i32State = kIdle;
    }
    if (counts[P] > m_au8HeroCount[P]) {
      StartBounce(P);
      ArrangeHeroes(P);
    }
  }
  m_au8HeroCount[0] = counts[0];
  m_au8HeroCount[1] = counts[1];
  MovePlatforms(dt);
}

void CKHkZqStepPlatformAirlock::UpdateReady(CKClock* frame, float dt) {
  const int P = m_i8LeaderPlatform;
  CKGrpHero* team = GetTeam();
  if (P < 0 || P > 1 || team == nullptr) {
    ReleaseHeroes();
    m_i32State = kIdle;
    return;
  }
  CKCollisionObject* const ground = m_apGround[P];
  std::uint8_t counts[2];
  const int q = CountHeroes(true, counts);
  const std::uint32_t count = std::min<std::uint32_t>(team->GetHeroCount(), m_HeroFlags.size());
  for (std::uint32_t i = 0; i < count; ++i) {
    CKHkHero* hero = team->GetHero(static_cast<std::uint8_t>(i));
    if (hero == nullptr) continue;
    std::uint32_t& f = m_HeroFlags[i];
    if (hero->IsLeader()) {
      // This hero was held as a follower and now leads, so it is freed and loses its flags,
      // arrived and placed marks included.
      if ((f & kHeroHeld) && hero->GetAttachedObject() == this) {
        hero->DetachFromObject();
        f = 0;
      }
      continue;
    }
    if ((f & kHeroHeld) == 0) {
      if (hero->AttachToObject(this, 2)) {
        hero->SetObjectSteersHero(true);
        hero->SetObjectJumpAllowed(true);
        f |= kHeroHeld;
        if (hero->GetGroundObject() != ground) ArrangeHeroes(P);
      }
    } else if ((f & kHeroArrived) == 0) {
      bool stuck = false;
      // A hero that has reached its spot gets speed and target speed 0, so that it stands still
      // until the leader jumps.
      if (hero->UpdateObjectMove(frame, &stuck) || hero->HasReachedMoveTarget()) {
        f |= kHeroArrived;
        hero->SetSpeedByObject(0.0f);
        hero->SetTargetSpeedByObject(0.0f);
      }
    }
  }
  for (int p = 0; p < 2; ++p) {
    if (counts[p] > m_au8HeroCount[p]) {
      m_au8HeroCount[p] = counts[p];
      if (m_u8BounceOnLand) StartBounce(p);
    } else if (counts[p] < m_au8HeroCount[p]) {
      m_au8HeroCount[p] = counts[p];
      if (m_u8BounceOnLeave) StartBounce(p);
    }
  }
  const std::uint32_t leaderSlot = SlotOf(m_pLeader);
  auto heldOnPlatform = [&](CKHkHero* hero, std::uint32_t i) {
    return i != leaderSlot && hero && hero->GetGroundObject() == ground && hero->GetAttachedObject() == this;
  };
  // No leader is supported by a platform. If the last one still has this platform as ground object
  // it is in a jump; otherwise it has left, and the group is let go.
  if (q == -1) {
    if (m_pLeader == nullptr || leaderSlot >= count || m_pLeader->GetGroundObject() != ground) {
      ReleaseHeroes();
      m_i32State = kIdle;
      return;
    }
    std::uint32_t& lf = m_HeroFlags[leaderSlot];
    if ((lf & kHeroJumpSeen) == 0) {
      // The leader's first airborne update: the held heroes jump with it.
      lf |= kHeroJumpSeen;
      for (std::uint32_t i = 0; i < count; ++i) {
        CKHkHero* hero = team->GetHero(static_cast<std::uint8_t>(i));
        if (!heldOnPlatform(hero, i)) continue;
        hero->StepObjectJump();
        m_HeroFlags[i] |= kHeroJumpSeen;
      }
    }
    // Once the leader is jumping, this runs a single time per jump: it resets stomp count and
    // timer, makes the held heroes jump and marks who may stomp. Other leaders on the platform are
    // marked but not made to jump, as this object does not steer them. Until then, the held heroes
    // repeat the take-off step along with the leader.
    if ((lf & kHeroJumpSeen) && (lf & kHeroStompPending) == 0) {
      if (m_pLeader->IsJumping()) {
        lf |= kHeroStompPending;
        m_u8StompCount = 0;
        m_fStompTimer = 0.0f;
        for (std::uint32_t i = 0; i < count; ++i) {
          CKHkHero* hero = team->GetHero(static_cast<std::uint8_t>(i));
          if (hero == nullptr || i == leaderSlot || hero->GetGroundObject() != ground) continue;
          if (hero->GetAttachedObject() == this) {
            hero->TriggerObjectJump(frame);
            m_HeroFlags[i] |= kHeroStompPending;
          } else if (hero->IsLeader()) {
            m_HeroFlags[i] |= kHeroStompPending;
          }
        }
      } else if (m_pLeader->IsTakingOff()) {
        for (std::uint32_t i = 0; i < count; ++i)
          if (CKHkHero* hero = team->GetHero(static_cast<std::uint8_t>(i)); heldOnPlatform(hero, i))
            hero->StepObjectJump();
      }
    }
  } else {
    // A leader is supported again, so its next jump counts as a new one.
    if (leaderSlot < count) m_HeroFlags[leaderSlot] &= ~kHeroJumpSeen;
    for (std::uint32_t i = 0; i < count; ++i) {
      CKHkHero* hero = team->GetHero(static_cast<std::uint8_t>(i));
      std::uint32_t& f = m_HeroFlags[i];
      // A stomp counts for heroes marked during the jump, and clearing the marks makes it count
      // once, however many updates the stomp lasts. A hero that comes down elsewhere loses its
      // mark without adding to the count.
      if (hero == nullptr || (f & kHeroStompPending) == 0 || !IsStomping(hero)) continue;
      f &= ~(kHeroJumpSeen | kHeroStompPending);
      if (hero->GetGroundObject() != ground) continue;
      ++m_u8StompCount;
      // The window opens with the first stomp; only later stomps count time off it.
      if (m_u8StompCount == 1)
        m_fStompTimer = m_fStompWindow;
      else
        m_fStompTimer -= dt;
      // With 2 heroes required, a window of 0.5 and steps of 0.02, the first stomp sets the timer
      // to 0.5 and the second leaves 0.48 with a count of 2, which is enough. With 1 required, the
      // first stomp is enough by itself.
      if (m_fStompTimer >= 0.0f && m_u8StompCount >= m_u8RequiredHeroes) {
        // The platform gives way only in the light's second phase. During the opening pulses, or
        // with the light off, the same stomps fire the refused event and remark.
        if ((m_u32Flags & kLightOn) && (m_u32Flags & kLightFirstPhase) == 0) {
          SinkOneStep(P);
        } else {
          m_aEvents[kEventRefused].Fire(this);
          Remark(kRemarkRefused);
        }
        break;
      }
      if (m_fStompTimer < 0.0f) {
        m_u32Flags |= BouncingBit(P);
        if (m_au8HeroCount[P] < m_u8RequiredHeroes) m_i32State = kIdle;
        break;
      }
    }
  }
  MovePlatforms(dt);
  std::uint8_t standing[2];
  // Counted by ground object this time, so heroes in the middle of a jump still belong to the
  // platform. If too few remain, the state goes idle without letting the held ones go, and
  // GatherHeroes finds them still attached.
  CountHeroes(false, standing);
  if (standing[P] < m_u8RequiredHeroes) m_i32State = kIdle;
}

// ---- platforms -----------------------------------------------------------------------------------------------------

void CKHkZqStepPlatformAirlock::SinkOneStep(int p) {
  const int o = 1 - p;
  // At the bottom a stomp just bounces the platform; no step is counted and no step event fires.
  if (m_ai32Steps[p] >= m_i32StepCount) {
    StartBounce(p);
    return;
  }
  m_u32Flags = (m_u32Flags | SinkingBit(p)) & ~(RisingBit(p) | RisingBit(o) | SinkingBit(o));
  ++m_ai32Steps[p];
  // With 3 steps and a full depth of 4 the targets are about 1.33, 2.67 and then exactly 4. The
  // last is assigned and not computed, because EndSink and the recoupling test compare with
  // m_fFullDepth for equality. While coupled, step 1 here also puts the other platform at 2 steps
  // and a target of about 2.67.
  m_afTargetDepth[p] = m_ai32Steps[p] == m_i32StepCount
                           ? m_fFullDepth
                           : static_cast<float>(m_ai32Steps[p]) * m_fFullDepth / static_cast<float>(m_i32StepCount);
  if (IsCoupled()) {
    m_ai32Steps[o] = m_i32StepCount - m_ai32Steps[p];
    m_afTargetDepth[o] = m_fFullDepth - m_afTargetDepth[p];
  }
  PC_LOG(Debug, kAirlockLog, "airlock %u: step %d", m_LogNumber.Get(), m_ai32Steps[p]);
  m_aEvents[kEventStep + p].Fire(this);
}

void CKHkZqStepPlatformAirlock::RampSpeed(float dt) {
  // Speed grows up to the maximum: with an acceleration of 2, a maximum of 1.5 and steps of 0.5 it
  // goes 0, 1, 1.5. The flag keeps the looping motion sound from being started again on each
  // update.
  if (m_fSpeed < m_fMaxSpeed) m_fSpeed = std::min(m_fSpeed + m_fAcceleration * dt, m_fMaxSpeed);
  if (m_fSpeed != 0.0f) {
    if ((m_u32Flags & kMotionSound) == 0) {
      PlaySound(kSoundMotion);
      m_u32Flags |= kMotionSound;
    }
  } else {
    StopMotionSound();
  }
}

void CKHkZqStepPlatformAirlock::MovePlatforms(float dt) {
  if ((m_u32Flags & kMoveBits) == 0) {
    m_u32Flags &= ~kMoving;
    StopMotionSound();
    return;
  }
  RampSpeed(dt);
  // Both platforms share m_fSpeed. When platform 0 arrives, the speed drops to 0 before platform 1
  // has its turn, so a rising platform 1 stands still for that update and then picks up speed
  // anew.
  for (int p = 0; p < 2; ++p) {
    const int o = 1 - p;
    if ((m_u32Flags & RisingBit(p)) && !IsCoupled()) {
      m_afDepth[p] -= m_fSpeed * dt;
      if (m_afDepth[p] <= m_afTargetDepth[p]) {
        m_fSpeed = 0.0f;
        m_afDepth[p] = m_afTargetDepth[p];
        m_u32Flags &= ~(kMoving | RisingBit(p));
        if (m_u8BounceOnRise) StartBounce(p);
        // Recouples once this platform is at the top and the other rests at the bottom. The exact
        // comparisons work because arrivals assign the target depth instead of keeping the
        // overshoot.
        if (m_afTargetDepth[p] == 0.0f && (m_u32Flags & RisingBit(o)) == 0 && m_afDepth[o] == m_fFullDepth)
          m_u32Flags |= kCoupled;
      }
    }
    if (m_u32Flags & SinkingBit(p)) {
      // Tested before the depth changes, so the event fires as the platform leaves the very top
      // and not at later steps.
      if (m_afDepth[p] == 0.0f) m_aEvents[kEventSinkStart + p].Fire(this);
      RampSpeed(dt);  // a sinking platform gains speed twice per update
      m_afDepth[p] += m_fSpeed * dt;
      if (m_afDepth[p] >= m_afTargetDepth[p]) EndSink(p);
      // Comes after EndSink so that the other platform mirrors the clamped depth: of a full depth
      // of 4, a depth of 1.5 here puts it at 2.5.
      if (IsCoupled()) m_afDepth[o] = m_fFullDepth - m_afDepth[p];
    }
  }
}

void CKHkZqStepPlatformAirlock::EndSink(int p) {
  const int o = 1 - p;
  PlaySound(kSoundArrival);
  m_fSpeed = 0.0f;
  m_afDepth[p] = m_afTargetDepth[p];
  m_u32Flags &= ~(kMoving | SinkingBit(p));
  if (m_u8BounceOnSink) StartBounce(p);
  // While coupled, the other platform reaches the end of its rise at this moment and has no
  // arrival of its own in MovePlatforms, so its bounce starts here.
  if (m_u8BounceOnRise && IsCoupled()) StartBounce(o);
  if (m_afTargetDepth[p] == m_fFullDepth) {
    m_aEvents[kEventBottom + p].Fire(this);
    if (m_afDepth[o] == 0.0f) m_u32Flags |= kCoupled;
  } else if (m_ai32Steps[p] == m_i32StepCount - 1) {
    m_aEvents[kEventNearBottom + p].Fire(this);
  }
}

void CKHkZqStepPlatformAirlock::StartBounce(int p) {
  PlaySound(kSoundBounce);
  if (m_BounceKeys.empty()) return;  // no curve, no bounce
  if (!IsBouncing(p)) {
    m_u32Flags |= BouncingBit(p);
    m_afBounceTime[p] = 0.0f;
    m_afBounceOffset[p] = 0.0f;
    return;
  }
  // Restart on the first falling segment through the current offset, among those already passed.
  const float offset = m_afBounceOffset[p];
  // Resuming at the same offset avoids a visible jump. With keys (0, 0), (0.1, -1) and (0.3, 0.5),
  // the offset at time 0.2 is -0.25; the first segment falls through it a quarter of the way
  // along, so time goes back to 0.025 and the platform dips again. If no passed segment fits, the
  // running bounce simply goes on.
  for (std::size_t k = 1; k < m_BounceKeys.size() && m_BounceKeys[k].time < m_afBounceTime[p]; ++k) {
    const Key& a = m_BounceKeys[k - 1];
    const Key& b = m_BounceKeys[k];
    if (!(a.value >= offset && offset >= b.value)) continue;
    // A flat segment at the offset restarts at its start.
    const float f = a.value != b.value ? (a.value - offset) / (a.value - b.value) : 0.0f;
    m_afBounceTime[p] = a.time + f * (b.time - a.time);
    return;
  }
}

void CKHkZqStepPlatformAirlock::StepBounce(float dt, int p) {
  const int o = 1 - p;
  m_afBounceTime[p] += dt;
  const float t = m_afBounceTime[p];
  // Past the last key the offset rests at that key's value, not necessarily at 0. In the other
  // branch the last key lies after t, so the search stops at a valid key at the latest there.
  if (m_BounceKeys.empty() || t >= m_BounceKeys.back().time) {
    m_afBounceOffset[p] = m_BounceKeys.empty() ? 0.0f : m_BounceKeys.back().value;
    m_u32Flags &= ~BouncingBit(p);
  } else {
    std::size_t k = 0;
    while (k < m_BounceKeys.size() && m_BounceKeys[k].time <= t) ++k;
    if (k == 0) {
      m_afBounceOffset[p] = m_BounceKeys[0].value;
    } else {
      const Key& a = m_BounceKeys[k - 1];
      const Key& b = m_BounceKeys[k];
      const float span = b.time - a.time;  // keys sharing a time: the segment is skipped
      const float f = span > 0.0f ? (t - a.time) / span : 1.0f;
      m_afBounceOffset[p] = f * b.value + (1.0f - f) * a.value;
    }
  }
  // A platform without a bounce of its own moves opposite to the bouncing one: -0.25 here gives
  // 0.25 there. When both bounce, each follows its own curve time.
  if (!IsBouncing(o)) m_afBounceOffset[o] = -m_afBounceOffset[p];
}

// ---- warning light ---------------------------------------------------------------------------------------------------

void CKHkZqStepPlatformAirlock::LightOn(int p) {
  if (m_pLightNode && m_pLightNode->IsKindOf(CSGLeaf::kTypeId)) {
    auto* light = static_cast<CSGLeaf*>(m_pLightNode);
    // The light becomes a child of the platform so that it moves along with it; AddChild is
    // skipped if it already hangs there.
    CSGMovable* platform = PlatformNode(p);
    if (platform && platform->IsKindOf(CSGBranch::kTypeId) && light->GetParent() != platform)
      static_cast<CSGBranch*>(platform)->AddChild(light);
    light->SetFrozen(false);
  }
  // Set even without a light node, because UpdateReady reads these bits to accept or refuse
  // stomps. A light that is already on starts again from the first pulse.
  m_u32Flags |= kLightOn | kLightFirstPhase;
  m_fLightTimer = 0.0f;
  SetLightLevel(0);
}

void CKHkZqStepPlatformAirlock::SetLightLevel(std::uint8_t level) {
  m_u8LightLevel = level;
  game::SetNodeAlpha(m_pLightNode, level, false);
}

void CKHkZqStepPlatformAirlock::UpdateLight(float dt) {
  float& T = m_fLightTimer;
  // One timer serves the waiting time and both phases, so each change of phase sets it back to 0.
  // Waiting time adds up only in the ready state with a step left to sink; after m_fWaitTime the
  // pulses start over.
  if ((m_u32Flags & kLightOn) == 0) {
    const int P = m_i8LeaderPlatform;
    if (m_i32State == kReady && P >= 0 && P <= 1 && m_ai32Steps[P] < m_i32StepCount) {
      T += dt;
      if (T >= m_fWaitTime) LightOn(P);
    }
    return;
  }
  // Two pulses, each followed by a gap. With a pulse of 0.4 and a gap of 0.2, the light pulses
  // from 0 to 0.4 and from 0.6 to 1.0, then changes phase at 1.2. Within a pulse the level is 0 at
  // both ends and highest in the middle. The earlier timer value shows which update enters a
  // pulse, so its sound starts there.
  if (m_u32Flags & kLightFirstPhase) {
    const float before = T;
    T += dt;
    const float pulse = m_fPulseTime, gap = m_fPulseGap;
    // (1 - |cos(pi t / pulse)|) x 155; a pulse of no length stays dark.
    auto level = [pulse](float t) {
      return pulse > 0.0f ? static_cast<std::uint8_t>((1.0f - std::fabs(std::cos(kAirlockPi * t / pulse))) * kPulseLevel)
                          : std::uint8_t{0};
    };
    std::uint8_t value = 0;
    if (T <= pulse) {
      if (before == 0.0f) PlaySound(kSoundPulse);
      value = level(T);
    } else if (T >= pulse + gap && T < 2.0f * pulse + gap) {
      if (before < pulse + gap) PlaySound(kSoundPulse);
      value = level(T - pulse - gap);
    }
    if (T >= 2.0f * (pulse + gap)) {
      T = 0.0f;
      m_u32Flags &= ~kLightFirstPhase;
      PlaySound(kSoundPhase2);
    }
    SetLightLevel(value);
    return;
  }
  T += dt;
  // The time for stomping is over: the light freezes, and the timer starts on the wait for the
  // next round.
  if (T >= m_fPhase2Time) {
    if (m_pLightNode && m_pLightNode->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(m_pLightNode)->SetFrozen(true);
    m_u32Flags &= ~kLightOn;
    T = 0.0f;
    return;
  }
  std::uint8_t value = 254;
  // With a phase of 5 and a fade of 1, the level climbs during the first unit of time, holds 254
  // from 1 to 4 and falls during the last: 127 at 0.5 and again at 4.5. A fade time of 0 skips the
  // division and keeps 254 throughout.
  if (m_fFadeTime > 0.0f) {
    if (T < m_fFadeTime)
      value = static_cast<std::uint8_t>(255.0f * T / m_fFadeTime);
    else if (T > m_fPhase2Time - m_fFadeTime)
      value = static_cast<std::uint8_t>(std::min(255.0f, (m_fPhase2Time - T) * 255.0f / m_fFadeTime));
  }
  SetLightLevel(value);
}
