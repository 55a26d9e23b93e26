/*
 * Runs one soldier enemy from its level record through its time in play and back to its pool.
 * EnterPlay readies it and PlaceAt starts state 0; Update then goes through contacts, hit reaction
 * or decision, state update, effects, animation and ageing of the attacker list, in that order.
 * Contacts, holders and throws leave flags in m_u32LifeFlags and pointers such as m_pHolder for
 * later steps to read. Animation requests are noted in channels and take effect in ApplyAnimation.
 * In arena mode Update is instead a plain walk towards the nearest hero.
 */
#include "game/enemies/zq_enemy.h"

#include <algorithm>
#include <cmath>

#include "camera/camera_beacon.h"
#include "core/game/game_manager.h"
#include "core/io/stream.h"
#include "core/math/vec3_ops.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "fx/fx_node.h"
#include "fx/fx_service.h"
#include "game/common/game_utils.h"
#include "game/common/hit_request.h"
#include "game/enemies/detail/squad_links.h"
#include "game/enemies/enemy_cpnt.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/enemy_model.h"
#include "game/enemies/fight_zone_cpnt.h"
#include "game/enemies/quake_cpnt.h"
#include "game/enemies/squad.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/hero/hk_zq_hero.h"
#include "game/mechanisms/enemy_target.h"
#include "game/mechanisms/srv_bonus.h"
#include "gfx/core/texture.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "physics/collision/contact_report.h"
#include "physics/navigation/srv_path_finding.h"
#include "platform/os/log.h"
#include "render/anim_node.h"
#include "render/bounding_volume.h"
#include "render/clone_manager.h"
#include "render/geometry.h"
#include "render/graphic.h"
#include "render/hot_spot.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kZqEnemyLog = "enemies";
// How far short of a hero's centre an arena enemy stops, beyond its own radius.
constexpr float kZqEnemyArmLength = 0.6f;
// Index into the game manager's m_apGroups; the arena walk looks for its heroes among that group's
// members.
constexpr std::uint32_t kZqEnemyHeroTeamGroup = 1;
// The cosine of 45 degrees. HitSide uses it to cut the circle round the enemy into four equal
// quarters.
constexpr float kZqEnemyDiagonal = 0.70710677f;
constexpr float kZqEnemyPi = 3.14159265f;
// The placed arrival's immediate movement step. Held back: the courtyard's spawn points lie
// outside its zone's objective box, where the step would doom the enemy before it walks in.
constexpr bool kZqStepOnPlacement = false;
// Volume flag-word bits the contacts read.
constexpr std::uint16_t kZqVolumeHeroBody = 0x10;
// A hurt contact with this bit is an ordinary hit with a hit record. kZqVolumeLethal is tested
// before it and dooms the enemy without a record.
constexpr std::uint16_t kZqVolumeAttack = 0x20;
constexpr std::uint16_t kZqVolumeLethal = 0x40;
// On the partner it forces this enemy to give way in full; on the enemy's own volume it keeps the
// enemy in place, unless the partner has it too.
constexpr std::uint16_t kZqVolumePushes = 0x2000;
constexpr std::uint8_t kZqVolumeKindHeroBody = 3;
constexpr std::uint16_t kZqCompetitionSphereBit = 0x200;
// The tint of each colour index.
constexpr std::uint8_t kZqEnemyTints[5][3] = {{180, 18, 0}, {0, 120, 255}, {1, 151, 7}, {255, 250, 0}, {85, 90, 71}};

// At play start: logs "soldier data kind <k>, <a> attacks" for the enemy's data when the next
// member of its list has other data (one line for a run of enemies that share their data).
void ZqEnemyLogData(const CKHkEnemy& enemy) {
  const CKObject* data = enemy.m_pEnemyData;
  if (data == nullptr || !data->IsKindOf(CKZqEnemyCpnt::kTypeId)) return;
  const CKHook* next = enemy.m_pNextHook;
  if (next != nullptr && next->IsKindOf(CKHkEnemy::kTypeId) && static_cast<const CKHkEnemy*>(next)->m_pEnemyData == data)
    return;
  const auto* soldier = static_cast<const CKZqEnemyCpnt*>(data);
  PC_LOG(Debug, kZqEnemyLog, "soldier data kind %u, %u attacks", soldier->m_u32Kind, soldier->m_u32AttackCount);
}

// Null and foreign kinds both come out as null, so callers can pass an unchecked pointer and test
// only the result.
CSGMovable* ZqEnemyMovable(CKObject* node) {
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

CKGameManager* ZqEnemyGameManager() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return manager && manager->IsKindOf(CKGameManager::kTypeId) ? static_cast<CKGameManager*>(manager) : nullptr;
}

CKHkZqHero* ZqEnemyHero(CKObject* object) {
  return object && object->IsKindOf(CKHkZqHero::kTypeId) ? static_cast<CKHkZqHero*>(object) : nullptr;
}

CCloneManager* ZqEnemyCloneManager() {
  const CKGraphic* graphic = g_pYellowPages != nullptr ? g_pYellowPages->m_pGraphic : nullptr;
  const CRenderer* renderer = graphic != nullptr ? graphic->GetRenderer() : nullptr;
  return renderer != nullptr ? renderer->GetCloneManager() : nullptr;
}

// Takes a hook, whose node is used, or a node itself. On false the output is left untouched, which
// StartEffect relies on: it fills in a default position first.
bool ZqEnemyNodePosition(CKObject* object, CKVector3* out) {
  CKObject* node = object;
  if (object && object->IsKindOf(CKHook::kTypeId)) node = static_cast<CKHook*>(object)->m_pNode;
  const CSGMovable* movable = ZqEnemyMovable(node);
  const CKVector3* at = movable ? movable->GetWorldPosition() : nullptr;
  if (at == nullptr) return false;
  *out = *at;
  return true;
}

// The position lies in its path-graph node (from the hint) and is walkable for the mover.
bool ZqEnemyWalkable(CKHkEnemy* enemy) {
  // Without a path service the answer is false, so the stuck timer is not cleared and the
  // free-ground flag stays set.
  CKSrvPathFinding* service = CKSrvPathFinding::Get();
  if (service == nullptr) return false;
  CKPFPosition located;
  located.m_vPoint = enemy->m_Position;
  located.m_u16Node = enemy->m_u16NodeHint;
  return service->LocateNode(&located) && service->IsWalkable(located, enemy->m_PathFinder.m_CurrentMover);
}

// The hot spots of each trail pair: kinds 1 to 3, kinds 0 and 4.
constexpr std::uint8_t kZqTrailPairs[2][3][2] = {{{8, 7}, {11, 12}, {13, 14}}, {{8, 7}, {14, 15}, {16, 17}}};

}  // namespace

// ---- life ----------------------------------------------------------------------------------------------------------

CKHkZqEnemy::CKHkZqEnemy() = default;

// Inside a destructor the call resolves to this class's ReleaseData, which runs the base class's
// release first.
CKHkZqEnemy::~CKHkZqEnemy() { ReleaseData(); }

void CKHkZqEnemy::ReleaseData() {
  CKHkEnemy::ReleaseData();
  // The texture reference is given back once: the pointer is nulled straight after, so a second
  // ReleaseData, such as the destructor's, finds nothing to release.
  if (m_pTintTexture != nullptr) GfxTextureRelease(m_pTintTexture);
  m_pTintTexture = nullptr;
  m_Channels.clear();
}

// Reads the base record, then this class's fields in stream order. Numbers and references are
// checked after the reads, so a bad value is replaced without shifting the reads that follow.
std::int32_t CKHkZqEnemy::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkEnemy::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  CKBase* quake = nullptr;
  CKBase* beacon = nullptr;
  CKBase* launcher = nullptr;
  // The chain stops at the first read that fails; reading on would take values from the wrong
  // offset.
  bool ok = stream->ReadObjectRef(&quake) > 0 && stream->ReadObjectRef(&beacon) > 0 &&
            m_MemberRecord.Load(stream, mode) == 1;
  if (ok) {
    // A reload must give back the texture held so far before ReadTextureRef writes the pointer
    // anew.
    if (m_pTintTexture != nullptr) GfxTextureRelease(m_pTintTexture);
    m_pTintTexture = nullptr;
    ok = stream->ReadTextureRef(&m_pTintTexture, true) > 0 && stream->ReadObjectRef(&launcher) > 0;
  }
  ok = ok && stream->ReadValue(&m_fRadius) && stream->ReadValue(&m_u32ColourIndex) && stream->ReadValue(&m_fWalkSpeed);
  if (!ok) {
    PC_LOG(Error, kZqEnemyLog, "enemy: the record is cut short");
    FreeArrays();
    return 0;
  }
  // References from data may name anything: only the kinds the soldier uses are kept.
  m_HitReport.m_pQuake =
      quake && quake->IsKindOf(CKQuakeCpntUpdater::kTypeId) ? static_cast<CKQuakeCpntUpdater*>(quake) : nullptr;
  m_pCameraBeacon = beacon && beacon->IsKindOf(CKCameraBeacon::kTypeId) ? static_cast<CKCameraBeacon*>(beacon) : nullptr;
  m_pDropLauncher = launcher && launcher->IsKindOf(CKObject::kTypeId) ? static_cast<CKObject*>(launcher) : nullptr;
  if (m_u32ColourIndex > 4) m_u32ColourIndex = 4;  // a note group past the colours carries no note
  // The finite test comes first because a NaN radius would pass the comparison with 0 and then
  // spoil the distances in WalkTowards.
  if (!std::isfinite(m_fRadius) || m_fRadius < 0.0f) m_fRadius = 0.0f;
  if (!std::isfinite(m_fWalkSpeed) || m_fWalkSpeed < 0.0f) m_fWalkSpeed = 0.0f;
  return 1;
}

std::int32_t CKHkZqEnemy::AfterLoad(std::uint32_t mode) {
  CKHkEnemy::AfterLoad(mode);
  if (mode != kModeLevel) return 1;
  if (CCloneManager* clones = ZqEnemyCloneManager(); clones && m_pTintTexture) clones->ResetMaterialColour(m_pTintTexture);
  return 1;
}

// Puts the enemy in its waiting condition: no state, its position taken from the node, and hidden
// unless it belongs to an arena.
void CKHkZqEnemy::OnStart() {
  m_u8State = kNoState;
  m_u8StateCount = kStateCount;
  // Where its node stands under its parent (a sector root at the origin): a hidden node's world
  // matrix is not kept up to date. A squad places it again when it takes it out of its pool.
  if (const CSGMovable* node = ZqEnemyMovable(m_pNode); node && node->GetModellingMatrix()) {
    const GfxV3d& at = node->GetModellingMatrix()->pos;
    m_Position = CKVector3{at.x, at.y, at.z};
  }
  // SetArena puts the enemy back here when the arena lets it go.
  m_vHome = m_Position;
  if (m_u8Mode != kModeArena) ShowNode(false);
  ZqEnemyLogData(*this);
}

// Null when the data is missing or of another kind. Callers have to handle that, and in this code
// they fall back to zeros or skip the step.
CKZqEnemyCpnt* CKHkZqEnemy::GetZqData() const {
  return m_pEnemyData && m_pEnemyData->IsKindOf(CKZqEnemyCpnt::kTypeId) ? static_cast<CKZqEnemyCpnt*>(m_pEnemyData)
                                                                          : nullptr;
}

CKGrpZqEnemy* CKHkZqEnemy::GetZqGroup() const {
  CKGrpEnemy* group = SquadLinkEnemyGroup();
  return group && group->IsKindOf(CKGrpZqEnemy::kTypeId) ? static_cast<CKGrpZqEnemy*>(group) : nullptr;
}

std::uint8_t CKHkZqEnemy::GetWeaponVariant() const {
  const CKZqEnemyCpnt* data = GetZqData();
  return data ? static_cast<std::uint8_t>(data->m_u32WeaponVariant) : 0;
}

float CKHkZqEnemy::Random01() { return static_cast<float>(RandomInt() & 0xFFFF) / 32767.0f; }

// Bits 13 and 14 of the random number give 0 to 3, which callers add to the first of four
// consecutive sound ids.
std::uint32_t CKHkZqEnemy::SoundVariant() { return (static_cast<std::uint32_t>(RandomInt()) >> 13) & 3u; }

// ---- the frame -----------------------------------------------------------------------------------------------------

void CKHkZqEnemy::Update(CKClock* frame) {
  // The arena branch returns before the soldier logic, so states, contacts, effects and animation
  // do not run for an arena enemy.
  if (m_u8Mode == kModeArena) {  // the arena's walk until the arena's enemies fight as soldiers
    if (!CanBeHit()) {
      ShowNode(false);
      return;
    }
    if (m_pHolder != nullptr || m_u8GrabPending) return;  // its holder moves it
    const CKGameManager* manager = ZqEnemyGameManager();
    CKBase* teamBase = manager ? manager->m_apGroups[kZqEnemyHeroTeamGroup] : nullptr;
    if (frame == nullptr || teamBase == nullptr || !teamBase->IsKindOf(CKHookGroup::kTypeId)) return;
    const CKVector3* nearest = nullptr;
    float best = 0.0f;
    CKWalkBound bound;
    for (CKHook* hero = static_cast<CKHookGroup*>(teamBase)->m_pMembers; hero && bound.Step(); hero = hero->m_pNextHook) {
      const CSGMovable* node = ZqEnemyMovable(hero->m_pNode);
      if (node == nullptr) continue;
      const CKVector3* at = node->GetWorldPosition();
      const float dx = at->x - m_Position.x, dz = at->z - m_Position.z;
      // Squared distance on the ground plane: enough for finding the nearest hero, and a
      // difference in height does not count.
      const float d = dx * dx + dz * dz;
      if (nearest == nullptr || d < best) {
        nearest = at;
        best = d;
      }
    }
    if (nearest == nullptr) return;
    WalkTowards(*nearest, frame->GetStep(0));
    if (CSGMovable* node = ZqEnemyMovable(m_pNode)) game::PlaceNode(node, m_Position);
    return;
  }
  // Kill sets this flag. From then on no state update runs, which is why Kill has to enter state
  // 11 itself for a held enemy.
  if (m_u32LifeFlags & kLifeStopped) return;
  CKHkEnemy::Update(frame);
  // Contacts come before the reaction and the decision, so both work with the hits of this frame.
  ProcessContacts();
  // Only the leader drives the succession, and only while its squad is not the leadership group
  // itself and no succession is pending.
  if (IsGroupLeader()) {
    CKGrpZqEnemy* group = GetZqGroup();
    CKHookGroup* leadership = group ? group->GetLeadershipGroup() : nullptr;
    if (leadership != nullptr && leadership != static_cast<CKHookGroup*>(m_pSquad) && group->m_u8SuccessionPending == 0)
      group->RunSuccession(frame ? frame->GetFrameLength() : 0.0f);
  }
  // A frame in which the enemy reacts to a hit makes no decision of its own.
  if (!ReactToHits(frame)) Decide(frame);
  if (m_u8State != kNoState) {
    const std::uint8_t s = m_u8State;
    // The update answers the state it wants next. An answer equal to m_u8State changes nothing;
    // state 1 answering 4 leaves 1 with 4 as the other state and enters 4 with 1 as the other
    // state.
    const std::uint8_t next = State(s, frame, kStateUpdate, s);
    if (next != m_u8State) ChangeState(next, frame);
  }
  if (m_pCameraBeacon != nullptr && (m_pCameraBeacon->m_u8State & CKCameraBeacon::kStateActive)) {
    CKVector3 at;
    // If the hot spot has no position the active beacon stays where it was last placed.
    if (HotSpotPosition(1, &at)) {
      if (CSGMovable* node = ZqEnemyMovable(m_pCameraBeacon->m_pNode)) game::PlaceNode(node, at);
    }
  }
  UpdateEffects(frame);
  // Comes after the state update, so an animation requested by a state this frame starts this
  // frame.
  ApplyAnimation(frame);
  // Arrival mode 3 sets the flag so that the enemy may start off the walkable ground; the first
  // walkable position ends the exception.
  if ((m_u32LifeFlags & kLifeFreeGround) && ZqEnemyWalkable(this))
    m_u32LifeFlags &= ~kLifeFreeGround;
  // Has to follow ProcessContacts, which marks the attackers still touching; ageing first would
  // drop an attacker that is still in contact.
  AgeAttackers(frame ? frame->GetFrameLength() : 0.0f);
}

// Leaves the old state while m_u8State still names it, then enters the new one with the old number
// as its other state. Either side may be kNoState, whose call is skipped. Equal states are not
// filtered out: such a change leaves the state and enters it again.
void CKHkZqEnemy::ChangeState(std::uint8_t next, CKClock* frame) {
  const std::uint8_t old = m_u8State;
  LogStateChange(old, next);
  if (old != kNoState) State(old, frame, kStateLeave, next);
  m_u8State = next;
  if (next != kNoState) State(next, frame, kStateEnter, old);
}

void CKHkZqEnemy::LogStateChange(std::uint8_t old, std::uint8_t next) const {
  if (old == next) return;
  PC_LOG(Debug, kZqEnemyLog, "soldier %u state %d -> %d", m_u32LogNumber, old == kNoState ? -1 : int{old},
         next == kNoState ? -1 : int{next});
  // Knocked out (10) or killed (11): it dies once, whichever comes first.
  const auto dying = [](std::uint8_t s) { return s == 10 || s == 11; };
  if (dying(next) && !dying(old)) PC_LOG(Debug, kZqEnemyLog, "soldier %u dies", m_u32LogNumber);
}

// Sends one call to the function of a state. The last argument is the next state on leaving, the
// previous state on entering and the state itself on updating. A number without a function answers
// itself, which Update takes as no change.
std::uint8_t CKHkZqEnemy::State(std::uint8_t state, CKClock* frame, std::uint32_t mode, std::uint8_t other) {
  if (state >= 10 && state < kStateCount) return FightState(state, frame, mode, other);
  switch (state) {
    case 0: return StateArrive(frame, mode);
    case 1: return StateApproach(frame, mode);
    case 2: return StateHit(frame, mode);
    case 3: return StateRecover(frame, mode);
    case 4: return StateDizzy(frame, mode);
    case 5: return StateBlock(frame, mode);
    case 6: return StateHeld(frame, mode, other);
    case 7: return StateThrown(frame, mode, other);
    case 8: return StateTossed(frame, mode, other);
    case 9: return StateDropped(frame, mode);
    default: break;
  }
  (void)other;
  return state;
}

// Carries heading and position over to the scene node. Heading 0 looks along +z and a quarter turn
// (pi / 2) along +x, the same convention as in PlaceAt and HitSide.
void CKHkZqEnemy::SyncNode() {
  CSGMovable* node = ZqEnemyMovable(m_pNode);
  if (node == nullptr) return;
  const CKVector3 forward{std::sin(m_fHeading), 0.0f, std::cos(m_fHeading)};
  const CKVector3 up{0.0f, 1.0f, 0.0f};
  node->OrientAtUp(&forward, &up);  // marks the node dirty
  game::PlaceNode(node, m_Position);
}

// A cooldown runs until it is below zero and then stands still: 0.01 with a step of 0.03 becomes
// -0.02 and stays there. A value of exactly 0 still takes one more step.
void CKHkZqEnemy::CountDownCooldowns(float dt) {
  if (m_fGlobalCooldown >= 0.0f) m_fGlobalCooldown -= dt;
  for (float& cooldown : m_AttackCooldowns)
    if (cooldown >= 0.0f) cooldown -= dt;
}

// Makes a lasting contact count as one hit. HurtContact enters an attacker as fresh, and this pass
// takes the mark away. If the contact goes on next frame, HurtContact marks the entry again and it
// survives; if not, the entry is removed and the next touch is a new hit.
void CKHkZqEnemy::AgeAttackers(float dt) {
  // Runs from the back, so closing a gap moves only entries that have already been aged.
  for (std::int32_t i = static_cast<std::int32_t>(m_u8AttackerCount) - 1; i >= 0; --i) {
    CKEnemyAttacker& entry = m_aAttackers[i];
    if (entry.m_fTimer > 0.0f) entry.m_fTimer -= dt;
    if (entry.m_fTimer > 0.0f) continue;
    if (entry.m_u8Fresh) {
      entry.m_u8Fresh = 0;
      continue;
    }
    // The entries behind move up one place, so the used slots stay packed at the front as
    // HurtContact's search expects.
    for (std::uint32_t j = static_cast<std::uint32_t>(i); j + 1 < m_u8AttackerCount; ++j) m_aAttackers[j] = m_aAttackers[j + 1];
    m_aAttackers[--m_u8AttackerCount] = CKEnemyAttacker{};
  }
}

// ---- play ----------------------------------------------------------------------------------------------------------

void CKHkZqEnemy::ResetState() {
  // Clears the traces of an earlier life: attackers, stun, holder, attack choice, target and jump.
  // Hit points, looks and the number of cooldowns are not set here but in EnterPlay.
  CKHkEnemy::ResetState();
  m_u8StateCount = kStateCount;
  m_u8AttackerCount = 0;
  for (CKEnemyAttacker& entry : m_aAttackers) entry = CKEnemyAttacker{};
  m_u8HitRegistered = 0;
  m_fStun = 0.0f;
  m_fDizzyTimer = 0.0f;
  m_u32HitSide = 0;
  m_u8GrabPending = 0;
  m_pHolder = nullptr;
  m_pLastHolder = nullptr;
  m_fRunUpLeft = 0.0f;
  m_fBurstTimer = 0.0f;
  m_fGlobalCooldown = 0.0f;
  std::fill(m_AttackCooldowns.begin(), m_AttackCooldowns.end(), 0.0f);
  m_u8Band = 0;
  m_u32ChosenAttack = 0;
  m_pTarget = nullptr;
  m_fTargetDistance = 0.0f;
  m_fPlaceTargetDistance = 0.0f;
  m_u32LifeFlags &= ~(kLifeAttackChosen | kLifeOutOfRange | kLifeInChase);
  m_Jump = CKEnemyJumpState{};
  // Until PlaceAt copies a home from the member record, home is simply where the enemy stands.
  m_vHomePosition = m_Position;
  m_vHomeDirection = CKVector3{1.0f, 0.0f, 0.0f};
  m_u32HomeFlags = 1;
  m_u8HomeKeyChanged = 0;
  m_PathFinder.m_u32Flags |= 0xF0u;
  m_MemberRecord.m_u8Mode = 0;
}

// Readies an enemy taken from the pool: flags, shield, colour, animation bases, weapons, volumes,
// points and cooldowns. It enters no state; PlaceAt does that. Several steps depend on earlier
// ones, as the weapons need the shield flag and the tint needs the colour.
void CKHkZqEnemy::EnterPlay() {
  CKHkEnemy::EnterPlay();
  m_u32LifeFlags &= ~(kLifeMoveAnim | kLifeHolderAnim | kLifeDecisionSuspended | kLifeWeapon | kLifeThrown |
                      kLifeTossed | kLifeStruck | kLifeAttackChosen | kLifeOutOfRange | kLifeInChase | kLifeLeader |
                      kLifeTauntWanted | kLifeTaunting | kLifeAmbushFired | kLifeCanLand | kLifeMustDie);
  const std::uint8_t kind = m_u8Kind;
  const std::uint8_t variant = GetWeaponVariant();
  // The variant means different weapons for different kinds: kinds 0 and 4 carry a shield with
  // variant 1, kinds 1 and 3 with variant 0, and kind 2 has none.
  const bool shield = ((kind == 0 || kind == 4) && variant == 1) || ((kind == 1 || kind == 3) && variant == 0);
  m_u32LifeFlags = shield ? (m_u32LifeFlags | kLifeShield) : (m_u32LifeFlags & ~kLifeShield);

  CKGrpZqEnemy* group = GetZqGroup();
  const bool coloured = group != nullptr && kind != 2 &&
                        (group->IsZoneType(CKZqFightZoneCpnt::kZoneRhythmColours) ||
                         (group->IsZoneType(CKZqFightZoneCpnt::kZoneTeamColours) && group->GetZoneOption() != 0));
  // Index 4 stands for no note colour. It still has a tint of its own, which the model takes
  // below.
  m_u32ColourIndex = coloured ? group->ChooseColour(this) : 4u;
  if (m_u32ColourIndex > 4) m_u32ColourIndex = 4;
  if (kind != 2) TintModel(m_u32ColourIndex);

  // The three bases are the first ids of animation runs in the kind's table. ChooseMoveAnim adds
  // offsets to the first for standing and walking and to the second for locomotion states 8 to 11.
  // The first also depends on the weapon variant: kind 0 starts at 12, 42 or 68.
  switch (kind) {
    case 1:
    case 3:
      m_au8AnimBases[1] = 56;
      m_au8AnimBases[2] = 61;
      m_au8AnimBases[0] = variant == 1 ? 38 : 8;
      break;
    case 2:
      m_au8AnimBases[1] = 30;
      m_au8AnimBases[2] = 39;
      m_au8AnimBases[0] = 12;
      break;
    default:
      m_au8AnimBases[1] = 86;
      m_au8AnimBases[2] = 91;
      m_au8AnimBases[0] = variant == 2 ? 68 : (variant == 1 ? 42 : 12);
      break;
  }
  RequestAnim(m_au8AnimBases[0], 0.2f, 0.0f, 0);
  if (CKEnemyAnimChannel* body = GetChannel(0, 0)) {
    // Marks the stance as already playing and sets it straight on the active controller, so the
    // model starts in it rather than blending from the pose it had before.
    body->m_u8Current = body->m_u8Requested;
    if (GfxAnimation* animation = GetTableAnimation(body->m_u8Current, 0, 0))
      if (CKAnmKeyFrameController* side = body->m_Driver.GetSideController(body->m_Driver.m_i32TargetSide))
        side->SetAnimation(animation, 0.0f);
  }
  m_u32LifeFlags &= ~kLifeHolderAnim;
  CKEnemyModel* model = GetModel();
  if (CAnimatedNode* part = model ? model->GetPart(0) : nullptr) {
    part->SetFrozen(false);
    part->SetFlags(part->GetFlags() | 0x2000);
    if (kind == 4) ScaleNode(part, 1.75f);
  }
  SetupWeapons();
  if (const CKZqEnemyCpnt* data = GetZqData())
    m_fVoicePitch = data->m_fVoicePitchMin + Random01() * (data->m_fVoicePitchMax - data->m_fVoicePitchMin);
  // LeavePlay switches the same three volume groups off again; the two loops have to cover the
  // same range.
  for (std::uint32_t g = 0; g < 3; ++g) EnableVolumeGroup(g);
  if (kind != 2) {
    DisarmHitSphere(0);
    DisarmHitSphere(1);
  }
  const CKObject* team = GetHeroTeam();
  MarkCompetitionSphere(team && team->IsKindOf(CKGrpZqHero::kTypeId) &&
                        static_cast<const CKGrpZqHero*>(team)->IsCompetitionTeam());
  const CKZqEnemyCpnt* data = GetZqData();
  m_u32HitPoints = data ? data->m_u32HitPoints : 0;
  m_u32GuardPoints = data ? data->m_u32GuardPoints : 0;
  // The cooldowns follow the data's attack table, however many attacks it holds.
  m_AttackCooldowns.assign(data ? data->m_u32AttackCount : 0u, 0.0f);
  BeaconOn(false);
  // A random share of the decision period, so enemies that enter together do not all decide in the
  // same frame.
  m_fThinkTimer = Random01() * (data ? data->m_fDecisionPeriod : 0.0f);
  m_pLastAttacker = m_pLastGrabber = nullptr;
  m_u32LastAttackId = 0;
  m_u8GrabPending = 0;
  m_pHolder = m_pLastHolder = nullptr;
  m_pThrowTarget = nullptr;
  m_pThrower = nullptr;
  m_fStuckTimer = 0.0f;
  // n: its place among the enemies in play (1 for the first).
  const CKGrpEnemy* enemies = SquadLinkEnemyGroup();
  m_u32LogNumber = enemies ? enemies->GetActiveCount() : 0u;
  PC_LOG(Debug, kZqEnemyLog, "soldier %u enters play", m_u32LogNumber);
}

// Undoes what play had switched on: the hold, the beacon, the state and the volume groups.
void CKHkZqEnemy::LeavePlay() {
  CKHkEnemy::LeavePlay();
  // The last holder is told to let go only if it is still the present one; after a normal release
  // m_pLastHolder remains but m_pHolder is null.
  if (CKHkZqHero* hero = ZqEnemyHero(m_pLastHolder); hero && m_pHolder == m_pLastHolder) hero->LetGoOfEnemy(this);
  BeaconOn(false);
  // The state is left with a null clock, so the leave part of a state function must work without
  // one. m_u8State is cleared afterwards, while the state can still see its own number.
  if (m_u8State != kNoState) State(m_u8State, nullptr, kStateLeave, kNoState);
  m_u8State = kNoState;
  for (std::uint32_t g = 0; g < 3; ++g) DisableVolumeGroup(g);
}

// Puts the enemy at its place in the formation and starts its arrival. Besides the position it
// sets home, heading, node and state 0, so it is the call that begins the state machine for an
// enemy entering play.
void CKHkZqEnemy::PlaceAt(const CKVector3& position, const CKVector3& direction, std::uint8_t arrivalMode) {
  CKHkEnemy::PlaceAt(position, direction, arrivalMode);
  // A step refused from the jittered point goes back to the placement, not to where the enemy
  // stood before it came out of its pool.
  m_vPreviousPosition = m_Position;
  // A small random shift on the ground plane, so enemies sent to the same point do not stand
  // exactly in one another.
  m_Position.x += (Random01() * 2.0f - 1.0f) * 0.1f;
  m_Position.z += (Random01() * 2.0f - 1.0f) * 0.1f;
  m_vHomePosition = m_MemberRecord.m_vTargetPosition;
  m_vHomeDirection = m_MemberRecord.m_vTargetDirection;
  m_u32HomeFlags = m_MemberRecord.m_u32Flags & CKSquadMemberRecord::kKeyFlagsMask;
  m_u8HomeKeyChanged = m_MemberRecord.m_u8KeyChanged;
  // The arrival mode is kept in three bits of the life flags; the old bits are cleared first so
  // that two modes cannot mix.
  m_u32LifeFlags = (m_u32LifeFlags & ~kArrivalMask) | ((static_cast<std::uint32_t>(arrivalMode) & 7u) << kArrivalShift);
  if (arrivalMode == 0 && kZqStepOnPlacement) MoveStep();
  if (arrivalMode == 3) m_u32LifeFlags |= kLifeFreeGround;
  const CKVector3 flat = game::HorizontalDirection(direction);
  // A direction with no horizontal part gives no heading, so the enemy keeps the one it had.
  if (!game::IsZero(flat)) {
    m_vFacing = flat;
    // The arc cosine covers only 0 to pi, so the sign of x picks the half. Direction (1, 0, 0)
    // gives pi / 2, while (-1, 0, 0) gives 2 pi - pi / 2 = 3 pi / 2, whose sine is -1 again. The
    // clamp keeps rounding from pushing the argument out of range.
    float heading = std::acos(std::clamp(flat.z, -1.0f, 1.0f));
    if (flat.x < 0.0f) heading = 2.0f * kZqEnemyPi - heading;
    m_fHeading = heading;
  }
  if (CSGMovable* node = ZqEnemyMovable(m_pNode)) {
    const CKVector3 up{0.0f, 1.0f, 0.0f};
    if (!game::IsZero(flat)) node->OrientAtUp(&flat, &up);
    game::PlaceNode(node, m_Position);
  }
  // State 0 is entered even when the enemy is already in it, so a new placement restarts the
  // arrival. Both calls pass a null clock.
  if (m_u8State != kNoState) State(m_u8State, nullptr, kStateLeave, 0);
  const std::uint8_t old = m_u8State;
  LogStateChange(old, 0);
  m_u8State = 0;
  State(0, nullptr, kStateEnter, old);
}

// Moves the enemy and its node only; home, heading and state stay as they are.
void CKHkZqEnemy::PlaceAt(const CKVector3& position) {
  m_Position = position;
  if (CSGMovable* node = ZqEnemyMovable(m_pNode)) game::PlaceNode(node, m_Position);
}

// Wraps the base step with this enemy's own rules. The answer is the base step's, even when the
// position is taken back below.
bool CKHkZqEnemy::MoveStep() {
  // In state 16 the base step is not run and the answer is false.
  const bool moved = m_u8State == 16 ? false : CKHkEnemy::MoveStep();
  if (ZqEnemyWalkable(this)) m_fStuckTimer = 0.0f;
  // A doomed enemy whose step is refused has nowhere left to go, so it is marked to die.
  if (!moved && (m_u32LifeFlags & kLifeDoomed)) m_u32LifeFlags |= kLifeMustDie;
  const CKZqEnemyCpnt* data = GetZqData();
  // Takes the step back where the drop reaches the data's fall height. State 1, having no state,
  // and having no ground contact are exempt.
  if (data != nullptr && m_Ground.m_fHeight >= data->m_fFallHeight && m_u8State != kNoState && m_u8State != 1 &&
      m_Ground.m_Contact.m_u32State != kGroundNone)
    m_Position = m_vPreviousPosition;
  return moved;
}

// ---- contacts ------------------------------------------------------------------------------------------------------

void CKHkZqEnemy::ProcessContacts() {
  // Describes this frame alone: cleared here and set again by HurtContact when a new attacker
  // lands a hit.
  m_u8HitRegistered = 0;
  // The smaller of the two sizes, so g is a valid index in both arrays even when the loaded data
  // disagree.
  const std::uint32_t groups = static_cast<std::uint32_t>(std::min(m_VolumeGroupCounts.size(), m_VolumeGroupFirsts.size()));
  // Group 0 is not examined. Group 1 holds the body volumes that push, group 2 those that can be
  // hurt, and group 3 only notes that something touched it and where.
  for (std::uint32_t g = 1; g < groups && g <= 3; ++g) {
    const std::uint32_t first = m_VolumeGroupFirsts[g];
    for (std::uint32_t v = first; v < first + m_VolumeGroupCounts[g] && v < m_Volumes.size(); ++v) {
      CKBoundingVolume* own = m_Volumes[v];
      if (own == nullptr) continue;
      // The reports are the collision service's of this frame; a pushed enemy does not change them.
      for (CKContactReport* contact = own->m_pCollisionLink; contact; contact = contact->m_pNext) {
        CKBoundingVolume* partner = GetContactPartner(own, contact);
        if (partner == nullptr) continue;
        CKObject* owner = partner->m_pOwner && partner->m_pOwner->IsKindOf(CKObject::kTypeId)
                              ? static_cast<CKObject*>(partner->m_pOwner)
                              : nullptr;
        if (g == 1) {
          BodyContact(own, partner, owner, contact);
        } else if (g == 2) {
          HurtContact(partner, owner, contact);
        } else {
          m_u8Touched = 1;
          if (const CKVector3* point = contact->GetContactPoint()) m_vHitPoint = *point;
        }
      }
    }
  }
  // A thrown enemy's first hit sphere meeting its throw target.
  const std::uint32_t spheres = std::min<std::uint32_t>(GetHitSphereWalkCount(), 1u);
  for (std::uint32_t i = 0; i < spheres && i < m_HitSpheres.size(); ++i) {
    CKDynBSphereProjectile* sphere = m_HitSpheres[i];
    if (sphere == nullptr) continue;  // a slot without a sphere is not processed
    for (CKContactReport* contact = sphere->m_pCollisionLink; contact; contact = contact->m_pNext) {
      CKBoundingVolume* partner = GetContactPartner(sphere, contact);
      CKBase* owner = partner ? partner->m_pOwner : nullptr;
      // With no throw target the last test fails for each owner, so an enemy thrown in a direction
      // hits no target here.
      if (owner == nullptr || !owner->IsKindOf(CKHkEnemyTarget::kTypeId) || owner != m_pThrowTarget) continue;
      static_cast<CKHkEnemyTarget*>(owner)->Hit(this);
      // Disarmed at once, so a sphere that stays in contact does not hit the target a second time.
      // The flag set below then dooms the thrown enemy.
      DisarmHitSphere(i);
      if (CKGrpZqEnemy* group = GetZqGroup()) group->CreditArenaHit(this);
      m_u32LifeFlags |= kLifeDoomed;
      break;
    }
  }
}

// Moves the enemy out of a hero's body. The first rule that fits decides who gives way: the
// partner's push bit, then the enemy's own, then whether the owner is the leading hero, then the
// general case.
void CKHkZqEnemy::BodyContact(CKBoundingVolume* own, CKBoundingVolume* partner, CKObject* owner,
                              const CKContactReport* contact) {
  if (partner->m_u8VolumeByte != kZqVolumeKindHeroBody || (partner->m_u16VolumeWord & kZqVolumeHeroBody) == 0) return;
  const bool still = game::IsZero(m_vVelocity);
  bool pushed = false;
  bool half = false;
  if (partner->m_u16VolumeWord & kZqVolumePushes) {
    pushed = true;
  } else if (own->m_u16VolumeWord & kZqVolumePushes) {
    pushed = false;
  } else if (owner && owner->IsKindOf(CKHkHero::kTypeId) && static_cast<CKHkHero*>(owner)->IsLeader()) {
    // The leading hero does not shift a standing enemy. A moving enemy gives way, by half the
    // depth while the hero moves too: an overlap of 0.2 shifts it 0.1.
    pushed = !still;
    half = static_cast<CKHkHero*>(owner)->GetSpeed() != 0.0f;
  } else {
    pushed = true;
    // Against other heroes the enemy always gives way, by half the depth while it stands still.
    half = still;
  }
  if (!pushed) return;
  // In these states the position is not open to pushing by bodies.
  switch (m_u8State) {
    case 7: case 8: case 9: case 10: case 11: case 16: return;
    default: break;
  }
  const CKVector3* normal = contact->GetNormal();
  if (normal == nullptr) return;
  const float depth = contact->GetDepth() * (half ? 0.5f : 1.0f);
  m_Position = vec3::Add(m_Position, vec3::Scale(*normal, depth));
  // The shift goes through the same movement step as walking, so a push that the step refuses is
  // undone there.
  MoveStep();
}

// Turns a touch by an attacking volume into one hit. It enters the attacker in the list, has the
// hit record filled by whoever is responsible, and derives the push direction and hit side from
// it. It stores the result; the reaction comes later in the frame.
void CKHkZqEnemy::HurtContact(CKBoundingVolume* partner, CKObject* owner, const CKContactReport* contact) {
  const bool freeMovement = (m_u32MoveFlags & kMoveFree) != 0 && (m_u32MoveFlags & kMoveFreeCancel) == 0;
  // No hits land during free movement, after a strike by the holder, while thrown (state 7) or in
  // the dying states 10 and 11. The enemy's own volumes are ignored as well.
  if (freeMovement || (m_u32LifeFlags & kLifeStruck) || m_u8State == 7 || m_u8State == 10 || m_u8State == 11 ||
      owner == this)
    return;
  const CKVector3* point = contact->GetContactPoint();
  if (partner->m_u16VolumeWord & kZqVolumeLethal) {
    CKVector3 from;
    if (!ZqEnemyNodePosition(owner, &from) && point) from = *point;
    m_vPushDirection = vec3::Sub(m_Position, from);
    m_vPushDirection.y = 0.0f;
    FixPushDirection(owner);
    if (point) m_vHitPoint = *point;
    // The lethal case ends here: no attacker entry and no hit record, just the push direction, the
    // hit point and the doomed mark.
    m_u32LifeFlags |= kLifeDoomed;
    return;
  }
  if ((partner->m_u16VolumeWord & kZqVolumeAttack) == 0) return;
  // When the slots are full a further attacker is ignored. It can land its hit once AgeAttackers
  // has freed a slot, if it still touches.
  if (m_u8AttackerCount >= kAttackerSlots) return;
  for (std::uint32_t i = 0; i < m_u8AttackerCount; ++i) {
    if (m_aAttackers[i].m_pAttacker == owner) {
      // The same attacker is still in contact: the entry is kept alive and no second hit is made.
      m_aAttackers[i].m_u8Fresh = 1;
      return;
    }
  }
  m_u8HitRegistered = 1;
  m_aAttackers[m_u8AttackerCount++] = CKEnemyAttacker{owner, 1, 0.0f};
  if (point) m_vHitPoint = *point;
  m_HitReport.m_Record.m_pTarget = this;
  // Cleared before the record is filled, so an attacker from an earlier hit does not remain when
  // nobody writes a new one.
  m_HitReport.m_Record.m_pAttacker = nullptr;
  const std::uint32_t attackId = partner->m_u32VolumeRuntime;
  const bool ownerIsEnemy = owner && owner->IsKindOf(CKHkZqEnemy::kTypeId);
  const bool ownerIsHero = owner && owner->IsKindOf(CKHkHero::kTypeId);
  // An enemy in flight is the thrower's weapon, so the hero who threw it is notified and fills the
  // record.
  if (ownerIsEnemy && static_cast<CKHkZqEnemy*>(owner)->m_u8State == 7) {
    if (CKHkZqHero* thrower = ZqEnemyHero(static_cast<CKHkZqEnemy*>(owner)->m_pThrower)) {
      thrower->NotifyThrownHit();
      thrower->BuildHitRecord(&m_HitReport.m_Record, attackId);
    }
  } else if (partner->IsKindOf(CKDynBSphereProjectile::kTypeId) && ownerIsHero) {
    if (CKHkZqHero* hero = ZqEnemyHero(owner)) hero->BuildHitRecord(&m_HitReport.m_Record, attackId);
    // A hit by a hero's sphere shakes the model away from the sphere's position, which
    // UpdateEffects reads as the quake's source.
    ZqEnemyNodePosition(partner, &m_HitReport.m_vQuakeSource);
  } else if (owner != nullptr) {
    // Other owners fill in the record themselves when they get the message.
    owner->HandleMessage(CKHitRecord::kMessage, &m_HitReport.m_Record);
  }
  if (ownerIsHero || ownerIsEnemy) {
    m_pLastAttacker = owner;
    m_u32LastAttackId = m_HitReport.m_Record.m_u32AttackType;
  }
  CKVector3 from;
  // The enemy's own position is the last resort. It gives a push of length zero, which
  // FixPushDirection then replaces.
  if (!ZqEnemyNodePosition(owner, &from) && !ZqEnemyNodePosition(partner, &from)) from = m_Position;
  m_vPushDirection = vec3::Sub(m_Position, from);
  m_vPushDirection.y = 0.0f;
  FixPushDirection(owner);
  // Must come last: it needs both the finished record and the corrected push direction.
  HitSide(m_HitReport.m_Record.m_u32AttackType, m_HitReport.m_Record.m_u32SubKind);
}

// Chooses the hit side, first from special attacks and then from the push direction against the
// facing. Hit kinds above 4 leave the earlier side as it was.
void CKHkZqEnemy::HitSide(std::uint32_t attackId, std::uint32_t hitKind) {
  if (attackId == 27) {
    m_u32HitSide = 6;
    return;
  }
  if (hitKind == 3) {
    m_u32HitSide = 1;
    return;
  }
  if (hitKind == 4) {
    m_u32HitSide = 5;
    return;
  }
  if (hitKind > 2) return;
  CKVector3 d = m_vPushDirection;
  // Turned about the vertical: -90 degrees for kind 2, +90 degrees for kind 1.
  if (hitKind == 2) d = CKVector3{-d.z, d.y, d.x};
  if (hitKind == 1) d = CKVector3{d.z, d.y, -d.x};
  const CKVector3 facing{std::sin(m_fHeading), 0.0f, std::cos(m_fHeading)};
  const CKVector3 right{facing.z, 0.0f, -facing.x};
  // With heading 0 the facing is +z and right is +x. A push along +z gives 1 and side 4, along -z
  // gives -1 and side 0, along +x gives 0 and side 3, along -x side 2. With kind 2 a push along -z
  // is first turned to +x and so gives side 3.
  const float dot = vec3::Dot(d, facing);
  if (dot >= kZqEnemyDiagonal) {
    m_u32HitSide = 4;
  } else if (dot > -kZqEnemyDiagonal) {
    m_u32HitSide = vec3::Dot(d, right) < 0.0f ? 2 : 3;
  } else {
    m_u32HitSide = 0;
  }
}

// Makes the push direction a usable unit vector. It falls back in turn on the source's forward
// axis, the reverse of this node's forward axis and the reverse of the heading.
void CKHkZqEnemy::FixPushDirection(CKObject* source) {
  const float length = game::Length(m_vPushDirection);
  // Guards the division: a zero, infinite or NaN length would spoil the vector.
  const bool usable = std::isfinite(length) && length > 0.0f;
  if (usable) m_vPushDirection = vec3::Scale(m_vPushDirection, 1.0f / length);
  // The length tested is the one before scaling. At 1.2 the normalised direction is kept; at 0.5
  // the two stand so close that the offset says little, and the source's facing is used.
  if (usable && length >= 0.9f) return;
  CKObject* node = source && source->IsKindOf(CKHook::kTypeId) ? static_cast<CKHook*>(source)->m_pNode : nullptr;
  if (const CSGMovable* movable = ZqEnemyMovable(node); movable && movable->GetWorldMatrix()) {
    const GfxV3d& at = movable->GetWorldMatrix()->at;
    m_vPushDirection = CKVector3{at.x, at.y, at.z};
  } else if (const CSGMovable* own = ZqEnemyMovable(m_pNode); own && own->GetWorldMatrix()) {
    const GfxV3d& at = own->GetWorldMatrix()->at;
    m_vPushDirection = CKVector3{-at.x, -at.y, -at.z};
  } else {
    m_vPushDirection = CKVector3{-std::sin(m_fHeading), 0.0f, -std::cos(m_fHeading)};
  }
}

// ---- what others call ----------------------------------------------------------------------------------------------

bool CKHkZqEnemy::CanBeHit() {
  // States 0, 6 to 11 and 16 cannot be hit, nor can a doomed enemy in another state. Update also
  // uses the answer to hide an arena enemy, and message 0x402 passes it on.
  switch (m_u8State) {
    case 0: case 6: case 7: case 8: case 9: case 10: case 11: case 16: return false;
    default: break;
  }
  return (m_u32LifeFlags & kLifeDoomed) == 0;
}

bool CKHkZqEnemy::IsGrabbable() {
  // An arena's enemy has neither data nor states yet: it may always be grabbed.
  if (m_u8Mode == kModeArena) return m_pHolder == nullptr;
  // Needs enough stun, no holder, and state 2 or 4; kind 2 is never grabbed. UpdateEffects shows
  // the dizzy stars on the same condition, so the stars tell the player when a grab is possible.
  const CKZqEnemyCpnt* data = GetZqData();
  return data != nullptr && m_fStun >= data->m_fStunThreshold && m_u8Kind != 2 && m_pHolder == nullptr &&
         (m_u8State == 2 || m_u8State == 4);
}

// The first holder wins: a second one is ignored until the first has let go. Callers can look at
// m_pHolder to see whether they got the enemy.
void CKHkZqEnemy::AttachToHolder(CKObject* holder) {
  if (m_pHolder != nullptr) return;
  m_u8GrabPending = 1;
  m_pHolder = m_pLastHolder = m_pLastGrabber = holder;
}

void CKHkZqEnemy::ReleaseFromHolder(CKObject* holder) {
  // Only the present holder can release the enemy, so a late call from a former one does nothing.
  if (m_pHolder != holder) return;
  m_u8GrabPending = 0;
  m_pHolder = nullptr;
  m_u32LifeFlags &= ~kLifeHolderAnim;
  // Makes ApplyChannel start the requested animation again, so the body leaves the pose the holder
  // had given it.
  if (CKEnemyAnimChannel* body = GetChannel(0, 0)) body->m_u8Loop = 1;
}

void CKHkZqEnemy::MarkStruckByHolder(CKObject* holder) {
  if (m_pHolder != holder) return;
  // While this flag is set HurtContact takes no further hits.
  m_u32LifeFlags |= kLifeStruck;
  SetTrail(1, true, false);
}

// Hands the body channel over to the holder or takes it back. While the flag is on, ApplyAnimation
// no longer advances the animation and the held-animation calls take effect.
void CKHkZqEnemy::SetHeldFlag(bool on) {
  if (m_pHolder == nullptr) return;
  m_u32LifeFlags = on ? (m_u32LifeFlags | kLifeHolderAnim) : (m_u32LifeFlags & ~kLifeHolderAnim);
}

// Asks the hero to let go instead of clearing m_pHolder, so that the hero's side of the hold ends
// too. A caller that needs the pointer null must clear it itself, as Kill does.
void CKHkZqEnemy::LetHolderGo() {
  if (CKHkZqHero* hero = ZqEnemyHero(m_pHolder)) hero->LetGoOfEnemy(this);
}

// Ends the hold and leaves a flag, a target and a thrower for the states to act on. The thrower is
// kept because HurtContact asks it for the record when this enemy strikes another.
void CKHkZqEnemy::ThrowAt(CKObject* hero, CKObject* target) {
  LetHolderGo();
  m_u32LifeFlags |= kLifeThrown;
  m_pThrowTarget = target;
  m_pThrower = ZqEnemyHero(hero);
}

void CKHkZqEnemy::ThrowInDirection(CKObject* hero, const CKVector3& direction) {
  LetHolderGo();
  m_u32LifeFlags |= kLifeThrown;
  // No target, so the flight follows the push direction set below.
  m_pThrowTarget = nullptr;
  m_vPushDirection = game::Normalized(direction);
  m_pThrower = ZqEnemyHero(hero);
}

void CKHkZqEnemy::TossTo(CKObject* hero, CKObject* target) {
  LetHolderGo();
  m_u32LifeFlags |= kLifeTossed;
  m_pThrowTarget = target;
  m_pThrower = ZqEnemyHero(hero);
}

void CKHkZqEnemy::SetHitSphere1(bool on) {
  if (on)
    ArmHitSphere(1);
  else
    DisarmHitSphere(1);
}

// Keeps the enemy's leader flag and the group's leader pointer in step. The pointer is cleared
// only on request and only while it still names this enemy, so a new leader is not removed by the
// old one stepping down.
void CKHkZqEnemy::SetLeader(bool leader, bool clearGroup) {
  m_u32LifeFlags = leader ? (m_u32LifeFlags | kLifeLeader) : (m_u32LifeFlags & ~kLifeLeader);
  CKGrpZqEnemy* group = GetZqGroup();
  if (group == nullptr) return;
  if (leader)
    group->SetLeader(this, false);
  else if (clearGroup && group->m_pLeader == this)
    group->SetLeader(nullptr, true);
}

// Without another enemy it asks the designated object for the lead and takes it if granted. With
// one, it reports the handover from that enemy to this one and only lowers the other's flag.
// Answers 0 when there is no designated object or it declines.
std::int32_t CKHkZqEnemy::RequestLeadership(CKHkZqEnemy* other) {
  CKGrpZqEnemy* group = GetZqGroup();
  CKObject* designated = group ? group->GetDesignatedObject() : nullptr;
  if (designated == nullptr) return 0;
  if (other == nullptr) {
    CKEnemyModel* model = GetModel();
    CKEnemyLeaderMessage message{this, model ? model->GetChainNode(0) : nullptr, 0};
    designated->HandleMessage(CKEnemyLeaderMessage::kAsk, &message);
    // The object answers through the message's flag byte, which starts at 0; silence therefore
    // counts as a refusal.
    if (message.m_u8Flag != 1) return 0;
    SetLeader(true, false);
    return 1;
  }
  CKEnemyLeaderMessage message{other, this, 0};
  designated->HandleMessage(CKEnemyLeaderMessage::kHandOver, &message);
  other->SetLeader(false, false);
  return 1;
}

bool CKHkZqEnemy::IsGroupLeader() {
  // The designated leader hook names the group's leader to it; the group keeps that leader.
  CKGrpZqEnemy* group = GetZqGroup();
  // Asks the group rather than this enemy's kLifeLeader flag, and without a designated object
  // nobody counts as leader.
  return group != nullptr && group->GetDesignatedObject() != nullptr && group->m_pLeader == this;
}

float CKHkZqEnemy::GetRadius() {
  // The radius is that of the first volume of group 3; both arrays need more than three entries
  // before index 3 may be read.
  if (m_VolumeGroupCounts.size() > 3 && m_VolumeGroupFirsts.size() > 3 && m_VolumeGroupCounts[3] > 0) {
    const std::uint32_t first = m_VolumeGroupFirsts[3];
    if (first < m_Volumes.size() && m_Volumes[first] != nullptr) return m_Volumes[first]->m_fRadius;
  }
  return m_fRadius;  // the arena's enemies have no volumes: their loaded radius
}

void CKHkZqEnemy::Kill() {
  // Remembered before the holder is cleared, because the last line needs to know it.
  const bool held = m_pHolder != nullptr;
  LetHolderGo();
  m_pHolder = nullptr;
  m_u8GrabPending = 0;
  m_u32LifeFlags |= kLifeDoomed | kLifeStopped;
  // Update stops at kLifeStopped, so a held enemy would otherwise stay in its held state.
  if (held) ChangeState(11);
}

// Takes the position from the node, for when something else has moved the node. Switching trail 0
// on also plays the second hit's effect and voice and reports the death, as SetTrail does for that
// pair.
void CKHkZqEnemy::SnapToNode(bool on) {
  CKVector3 at;
  if (ZqEnemyNodePosition(m_pNode, &at)) m_Position = at;
  SetTrail(0, on, false);
}

CKObject* CKHkZqEnemy::GetHoldHotSpot() {
  std::uint32_t index = 0;
  switch (m_u8Kind) {
    case 1: case 3: index = 15; break;
    case 2: index = 10; break;
    case 0: case 4: index = 18; break;
    default: return nullptr;
  }
  CKEnemyModel* model = GetModel();
  return model ? model->GetChainNode(index) : nullptr;
}

void CKHkZqEnemy::MarkCompetitionSphere(bool on) {
  if (m_u8Kind == 2) return;
  if (on)
    SetHitSphereFlags(0, kZqCompetitionSphereBit);
  else
    ClearHitSphereFlags(0, kZqCompetitionSphereBit);
}

void CKHkZqEnemy::BeaconOn(bool on) {
  if (m_pCameraBeacon == nullptr) return;  // no beacon: the step is skipped
  m_pCameraBeacon->SetActive(on);
}

// Lights the beacon on enemies whose colour matches the given one. With colour 1, a call with 1
// switches it on, except in state 2 and states 6 to 11, where it goes off. A call with 3 switches
// it off, except in states 12 to 14. An enemy with index 4 is left alone.
void CKHkZqEnemy::UpdateBeaconForColour(std::uint32_t colour) {
  const bool active = m_pCameraBeacon != nullptr && (m_pCameraBeacon->m_u8State & CKCameraBeacon::kStateActive);
  if (colour != m_u32ColourIndex || colour == 4) {
    if (m_u32ColourIndex == 4) return;
    if (active && !(m_u8State >= 12 && m_u8State <= 14)) BeaconOn(false);
    return;
  }
  if (m_u8State == 2 || (m_u8State >= 6 && m_u8State <= 11)) {
    if (active) BeaconOn(false);
    return;
  }
  BeaconOn(true);
}

void CKHkZqEnemy::DropBonus(const CKVector3& position, const CKVector3& direction) {
  const CKZqEnemyCpnt* data = GetZqData();
  CKSrvTimedQueue* queue = CKSrvTimedQueue::Get();
  if (data == nullptr || data->m_pBonus == nullptr || queue == nullptr) return;
  queue->QueueBonusDataAt(data->m_pBonus, position, direction);
}

// Does something only for the group's leader. Since the first call takes the lead away, a second
// call for the same death returns at the first test and nothing is reported twice.
void CKHkZqEnemy::ReportDeath(bool kill) {
  if (!IsGroupLeader()) return;
  CKGrpZqEnemy* group = GetZqGroup();
  SetLeader(false, true);
  CKObject* designated = group ? group->GetDesignatedObject() : nullptr;
  if (group == nullptr) return;
  // A kill hands the lead to the target and fires the group's event 1.
  if (kill) {
    CKEnemyLeaderMessage message{this, m_pTarget, 0};
    if (designated) designated->HandleMessage(CKEnemyLeaderMessage::kHandOver, &message);
    group->FireEvent(1);
    return;
  }
  // Otherwise the lead goes to the first hero, but only if the group has no successor among its
  // enemies.
  if (group->FindSuccessor(this) != nullptr) return;
  const CKObject* team = GetHeroTeam();
  CKObject* first = team && team->IsKindOf(CKGrpHero::kTypeId) ? static_cast<const CKGrpHero*>(team)->GetHero(0) : nullptr;
  CKEnemyLeaderMessage message{this, first, 0};
  if (designated) designated->HandleMessage(CKEnemyLeaderMessage::kHandOver, &message);
}

// ---- messages ------------------------------------------------------------------------------------------------------

std::int32_t CKHkZqEnemy::HandleMessage(std::uint16_t messageId, void* payload) {
  // Starts as 1, the answer for a message that was not served; the cases lower it to 0 once they
  // have done their work.
  std::int32_t answer = 1;
  switch (messageId) {
    case 0x400:
      if (payload != nullptr) {
        auto* query = static_cast<CKAimPointQuery*>(payload);
        query->m_vPoint = CKVector3{m_Position.x, m_Position.y + 1.0f, m_Position.z};
      }
      answer = 0;
      break;
    // Answered directly, without merging in the base class's answer: 0 when the enemy can be hit,
    // 3 when it cannot.
    case 0x402: return CanBeHit() ? 0 : 3;
    case 0x94C: answer = 0; break;
    case 0x94E: {
      SetLeader(true, false);
      CKEnemyModel* model = GetModel();
      if (payload != nullptr) *static_cast<CKObject**>(payload) = model ? model->GetChainNode(0) : nullptr;
      answer = 0;
      break;
    }
    case 0x94F: SetLeader(false, false); answer = 0; break;
    case 0x950:
      if (CKGrpZqEnemy* group = GetZqGroup()) group->FireEvent(0);
      answer = 0;
      break;
    case CKHitRequest::kMessage: {
      if (payload == nullptr) break;
      auto* request = static_cast<CKHitRequest*>(payload);
      const CKZqEnemyCpnt* data = GetZqData();
      // A dropped enemy strikes with the push from its data and no damage, whatever attack it had
      // chosen before.
      if (m_u8State == 9) {
        if (data) request->m_vImpulse = CKVector3{data->m_afDroppedValues[0], data->m_afDroppedValues[2], data->m_afDroppedValues[1]};
        request->m_vSourcePosition = m_Position;
        request->m_u32Kind = 0;
        request->m_u8Damage = 0;
        request->m_u8HitThroughProtection = 0;
        answer = 0;
        break;
      }
      CKGrpZqEnemy* group = GetZqGroup();
      // The chosen index is checked against the table because ResetState sets it to 0 even when
      // the data hold no attacks.
      const CKEnemyAttack* attack = data && m_u32ChosenAttack < data->m_u32AttackCount ? &data->m_pAttacks[m_u32ChosenAttack] : nullptr;
      const CKEnemyHitDefinition* definition =
          group && attack && attack->m_i32DefinitionId != -1 ? group->GetHitDefinition(attack->m_i32DefinitionId) : nullptr;
      // Without a definition the request is left unfilled and the answer stays 1.
      if (definition == nullptr) break;
      request->m_vImpulse = definition->m_vPush;
      request->m_vSourcePosition = m_Position;
      request->m_u32Kind = 0;
      request->m_u8Damage = definition->m_u8Damage;
      answer = 0;
      break;
    }
    case CKHitRecord::kMessage:
      // A held enemy serves as its holder's weapon, so the hero fills the record.
      if (CKHkZqHero* hero = ZqEnemyHero(m_pHolder); hero && payload) {
        hero->BuildHitRecord(static_cast<CKHitRecord*>(payload), 0);
        answer = 0;
      } else {
        answer = 1;
      }
      break;
    default: return CKHook::HandleMessage(messageId, payload);
  }
  const std::int32_t base = CKHook::HandleMessage(messageId, payload);
  // Merges the two answers: 3 wins, then 2, and 1 remains only if both gave 1. An own answer of 0
  // with a base answer of 1 therefore gives 0.
  if (answer == 3 || base == 3) return 3;
  if (answer == 2 || base == 2) return 2;
  return answer == 1 && base == 1 ? 1 : 0;
}

// ---- weapons and tint ----------------------------------------------------------------------------------------------

void CKHkZqEnemy::HideBone(std::uint32_t bone, bool hidden) {
  CKEnemyModel* model = GetModel();
  if (CSGBranch* node = model ? model->GetBone(bone) : nullptr) node->SetFrozen(hidden);
}

void CKHkZqEnemy::ScaleNode(CKObject* node, float factor) {
  CSGMovable* movable = ZqEnemyMovable(node);
  const CKMatrix* matrix = movable ? movable->GetModellingMatrix() : nullptr;
  if (matrix == nullptr) return;
  CKMatrix scaled = *matrix;
  // Scaling the three axes and not the position makes the node larger or smaller in place.
  for (GfxV3d* axis : {&scaled.right, &scaled.up, &scaled.at}) {
    axis->x *= factor;
    axis->y *= factor;
    axis->z *= factor;
  }
  movable->SetMatrix(&scaled);  // marks the frame dirty
}

// Hides or shows just the bones that belong to this kind and variant. Where a shield is possible,
// the flag chooses between two bones, so the flag must be right before the call.
void CKHkZqEnemy::SetWeaponHidden(bool hidden) {
  const bool shield = (m_u32LifeFlags & kLifeShield) != 0;
  const std::uint8_t variant = GetWeaponVariant();
  switch (m_u8Kind) {
    case 1:
    case 3:
      if (variant == 0) {
        HideBone(1, hidden);
        HideBone(shield ? 2 : 3, hidden);
      } else if (variant == 1) {
        HideBone(4, hidden);
      }
      break;
    case 2:
      if (variant == 0) HideBone(1, hidden);
      break;
    case 0:
    case 4:
      if (variant == 0) {
        HideBone(1, hidden);
      } else if (variant == 1) {
        HideBone(2, hidden);
        HideBone(shield ? 3 : 4, hidden);
      } else if (variant == 2) {
        HideBone(5, hidden);
        HideBone(6, hidden);
      }
      break;
    default: break;
  }
}

void CKHkZqEnemy::SetupWeapons() {
  // The highest weapon bone of each kind: 4 for kinds 1 and 3, 2 for kind 2, 6 for kinds 0 and 4.
  // Bone 0 is left out because it carries the dizzy stars.
  const std::uint32_t last = (m_u8Kind == 1 || m_u8Kind == 3) ? 4 : (m_u8Kind == 2 ? 2 : (m_u8Kind <= 4 ? 6 : 0));
  // All weapon bones are hidden first, since the model may still show the weapon of another
  // variant; the next call brings out the right ones.
  for (std::uint32_t bone = 1; bone <= last; ++bone) HideBone(bone, true);
  SetWeaponHidden(false);
  CKEnemyModel* model = GetModel();
  if (m_u8Kind == 2) {
    HideBone(2, true);
    if (model) ScaleNode(model->GetBone(1), 1.4f);
  } else if (m_u8Kind == 4 && model) {
    for (std::uint32_t bone = 1; bone <= 6; ++bone) ScaleNode(model->GetBone(bone), 0.57f);
  }
}

namespace {

// A part of its own (not a clone): the colour goes on each of its geometries whose materials use
// the tint texture. The geometry chain comes from data and may loop: a second pointer at half
// speed stops the walk once it does.
void ZqTintOwnGeometries(CAnimatedNode* part, GfxTexture* key, const GfxRGBA& tint) {
  CGeometry* slow = part->GetRenderables();
  std::uint32_t steps = 0;
  for (CGeometry* geometry = slow; geometry != nullptr; geometry = geometry->GetNextInNode()) {
    bool keyed = false;
    if (GfxGeometry* gfx = geometry->GetGfxGeometry()) {
      const GfxMaterialList& list = gfx->m_MatList;
      for (std::int32_t m = 0; m < list.m_i32NumMaterials; ++m)
        if (GfxMaterial* material = list.m_ppMaterials[m]; material && material->m_pTexture == key) {
          // The material takes the colour too, although the geometry's own colour below is what
          // gets drawn.
          material->m_Colour = tint;
          keyed = true;
        }
    }
    // The geometry's colour is what its material draws with (its alpha stays).
    if (keyed)
      geometry->SetColour((geometry->GetColour() & 0xFF000000u) | tint.m_u8Red | (tint.m_u8Green << 8) |
                          (static_cast<std::uint32_t>(tint.m_u8Blue) << 16));
    // The slow pointer moves on at each second step. In a chain A, B, A the third step stands on A
    // with B next, where the slow pointer waits, and the walk ends; a chain without a loop ends at
    // null.
    if ((++steps & 1u) == 0) slow = slow->GetNextInNode();
    if (geometry->GetNextInNode() == slow) break;
  }
}

}  // namespace

// Colours each part of the model by its tint texture. Clones are coloured through the clone
// manager, other parts directly on their geometries. Without a clone manager all parts count as
// the latter.
void CKHkZqEnemy::TintModel(std::uint32_t colour) {
  CCloneManager* clones = ZqEnemyCloneManager();
  CKEnemyModel* model = GetModel();
  if (m_pTintTexture == nullptr || model == nullptr || colour > 4) return;  // nothing to tint
  const GfxRGBA tint{kZqEnemyTints[colour][0], kZqEnemyTints[colour][1], kZqEnemyTints[colour][2], 255};
  for (std::uint32_t i = 0; i < model->GetPartCount(); ++i) {
    CAnimatedNode* part = model->GetPart(i);
    if (part == nullptr) continue;
    bool clone = false;
    // A linear search of the manager's clones tells whether the part is one; it stops at the first
    // match.
    for (std::uint32_t c = 0; clones != nullptr && c < clones->GetCloneCount() && !clone; ++c)
      clone = clones->GetClone(c) == part;
    if (clone)
      clones->SetCloneMaterialColour(part, m_pTintTexture, &tint);
    else
      ZqTintOwnGeometries(part, m_pTintTexture, tint);
  }
}

// ---- animation -----------------------------------------------------------------------------------------------------

void CKHkZqEnemy::CreateAnimChannels() {
  // Sizes the channels by the group's counts for this kind. Part 0 gets at least one channel even
  // without a group, so the body channel exists after this call. Pointers from GetChannel are
  // invalid afterwards.
  m_Channels.clear();
  CKGrpEnemy* group = SquadLinkEnemyGroup();
  const std::uint32_t parts = group ? group->GetPartCount(m_u8Kind) : 1u;
  m_Channels.resize(std::max<std::uint32_t>(parts, 1u));
  for (std::uint32_t p = 0; p < m_Channels.size(); ++p) {
    const std::uint32_t count = group ? group->GetChannelCount(m_u8Kind, p) : (p == 0 ? 1u : 0u);
    m_Channels[p] = std::vector<CKEnemyAnimChannel>(p == 0 ? std::max<std::uint32_t>(count, 1u) : count);
  }
}

void CKHkZqEnemy::RebindAnimChannels() {
  // Binds the channel drivers to the controllers of the present model. It has to run again when
  // the model changes, or the drivers would go on steering the old one's blender.
  CKEnemyModel* model = GetModel();
  for (std::uint32_t p = 0; p < m_Channels.size(); ++p) {
    CKAnmController* controller = model ? model->GetController(p) : nullptr;
    CKBlenderController* blender =
        controller && controller->IsKindOf(CKBlenderController::kTypeId) ? static_cast<CKBlenderController*>(controller) : nullptr;
    for (CKEnemyAnimChannel& channel : m_Channels[p]) {
      if (blender)
        channel.m_Driver.Init(blender);
      else
        channel.m_Driver.Clear();
    }
    // A part played by a plain keyframe controller (no blends) holds the first entry of its
    // table at time 0, so a skinned part shows its first pose rather than its bind pose.
    if (blender == nullptr && controller != nullptr && controller->IsKindOf(CKAnmKeyFrameController::kTypeId)) {
      const CAnimationDictionary* table = model->GetAnimationTable(p);
      if (GfxAnimation* first = table ? table->GetAnimation(0, 0) : nullptr)
        static_cast<CKAnmKeyFrameController*>(controller)->SetAnimation(first, 0.0f);
    }
  }
}

// Null for a part or channel out of range, which includes the time before the channels are created
// and after ReleaseData.
CKEnemyAnimChannel* CKHkZqEnemy::GetChannel(std::uint32_t part, std::uint32_t channel) {
  if (part >= m_Channels.size() || channel >= m_Channels[part].size()) return nullptr;
  return &m_Channels[part][channel];
}

// The arguments swap places on the way: the table takes the row first and the id second.
// ApplyChannel passes its channel as the row.
GfxAnimation* CKHkZqEnemy::GetTableAnimation(std::uint32_t id, std::uint32_t part, std::uint32_t row) const {
  CKEnemyModel* model = GetModel();
  const CAnimationDictionary* table = model ? model->GetAnimationTable(part) : nullptr;
  return table ? table->GetAnimation(row, id) : nullptr;
}

// Only notes the request; ApplyChannel starts it later in the frame, so the last request before
// that wins. The loop flag asks for a start even when the same id is already playing.
void CKHkZqEnemy::RequestAnim(std::uint32_t id, float blendTime, float startTime, std::uint8_t loop, std::uint32_t part,
                              std::uint32_t channel) {
  CKEnemyAnimChannel* c = GetChannel(part, channel);
  if (c == nullptr) return;
  c->m_u8Requested = static_cast<std::uint8_t>(id);
  c->m_fBlendTime = blendTime;
  c->m_fStartTime = startTime;
  c->m_u8Loop = loop;
}

namespace {

CKAnmKeyFrameController* ZqActiveController(CKEnemyAnimChannel* channel) {
  return channel ? channel->m_Driver.GetSideController(channel->m_Driver.m_i32TargetSide) : nullptr;
}

}  // namespace

// Tells whether the current pass ends within dt. With a duration of 2.0 and a time of 5.95, the
// time within the pass is 1.95; adding 0.1 reaches 2.05, so the answer is true. Without an
// animation it is false, so a state waiting for the end does not move on.
bool CKHkZqEnemy::IsAnimDone(float dt, std::uint32_t part, std::uint32_t channel) {
  const CKAnmKeyFrameController* controller = ZqActiveController(GetChannel(part, channel));
  if (controller == nullptr || controller->GetAnimation() == nullptr) return false;
  const float d = controller->GetDuration();
  if (!(d > 0.0f)) return true;  // an animation without length is over at once
  const float t = controller->GetTime();
  return d <= (t - d * std::trunc(t / d)) + dt;
}

bool CKHkZqEnemy::IsAnimNearEnd(std::uint32_t id, float dt, std::uint32_t part, std::uint32_t channel) {
  const CKEnemyAnimChannel* c = GetChannel(part, channel);
  // Comparing with the current id keeps a request that has not started yet from being answered by
  // the end of the animation before it.
  return c != nullptr && c->m_u8Current == id && IsAnimDone(dt, part, channel);
}

float CKHkZqEnemy::GetAnimDuration(std::uint32_t id, std::uint32_t part, std::uint32_t row) {
  GfxAnimation* animation = GetTableAnimation(id, part, row);
  if (animation == nullptr) return 1.0f;
  // A temporary controller measures the length, so the ones in use keep their time.
  CKAnmKeyFrameController probe;
  probe.SetAnimation(animation, 0.0f);
  return probe.GetDuration();
}

float CKHkZqEnemy::GetAnimTime(std::uint32_t part, std::uint32_t channel) {
  const CKAnmKeyFrameController* controller = ZqActiveController(GetChannel(part, channel));
  return controller ? controller->GetTime() : 0.0f;
}

float CKHkZqEnemy::SpeedFactor() {
  const CKEnemyCpnt* data = m_pEnemyData && m_pEnemyData->IsKindOf(CKEnemyCpnt::kTypeId) ? static_cast<CKEnemyCpnt*>(m_pEnemyData) : nullptr;
  float factor = data ? data->m_Move.m_fAnimationRate : 1.0f;
  const CKEnemyAnimChannel* body = GetChannel(0, 0);
  // For these three animations the rate counts passes per second instead of seconds of animation.
  // With a rate of 1.5 and a length of 0.8 the factor is 1.2, and 1.2 seconds of an animation of
  // 0.8 are 1.5 passes.
  const std::uint8_t base2 = m_au8AnimBases[1];
  if (body && (body->m_u8Current == base2 || body->m_u8Current == base2 + 1 || body->m_u8Current == base2 + 3))
    factor *= GetAnimDuration(body->m_u8Current, 0, 0);
  return factor;
}

// Carries out what was noted in a channel: it starts the requested animation if it is new or a
// restart was asked for, and otherwise moves the current one on by a step.
void CKHkZqEnemy::ApplyChannel(float dt, std::uint32_t part, std::uint32_t channel) {
  CKEnemyAnimChannel* c = GetChannel(part, channel);
  if (c == nullptr) return;
  // Only in state 1 does the animation follow the movement's rate; the blend below always runs in
  // plain frame time.
  const float step = m_u8State == 1 ? dt * SpeedFactor() : dt;
  CKAnmKeyFrameController* active = ZqActiveController(c);
  if (c->m_u8Requested != c->m_u8Current || c->m_u8Loop || c->m_u8Force) {
    GfxAnimation* animation = GetTableAnimation(c->m_u8Requested, part, channel);
    if (animation != nullptr) {  // an id past the table keeps the current animation
      float start = c->m_fStartTime;
      if (c->m_u8Reverse) {
        const float from = GetAnimDuration(c->m_u8Current, part, channel);
        const float to = GetAnimDuration(c->m_u8Requested, part, channel);
        const float now = active ? std::fabs(active->GetTime()) : 0.0f;
        // Keeps the phase of the stride across the change. At 0.5 of 2.0 seconds the old animation
        // is a quarter through, so a new one of 1.2 seconds starts at 0.3 plus the step.
        start = (from > 0.0f ? now / from : 0.0f) * to + step;
      }
      c->m_Driver.BlendTo(animation, 1, c->m_fBlendTime, start);
      c->m_u8Current = c->m_u8Requested;
    } else {
      // Dropping the request keeps it from being tried again in each later frame.
      c->m_u8Requested = c->m_u8Current;
    }
  } else if (active != nullptr) {
    active->AddTime(c->m_u8Reverse ? -step : step);
  }
  // The three flags last one call. An animation that should run backwards has to be marked again
  // each frame, as ChooseMoveAnim does.
  c->m_u8Reverse = c->m_u8Loop = c->m_u8Force = 0;
  c->m_Driver.Update(dt);
}

void CKHkZqEnemy::ApplyAnimation(CKClock* frame) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  // The holder sets the animation and its time, so only the blend is kept going here.
  if (m_u32LifeFlags & kLifeHolderAnim) {
    if (CKEnemyAnimChannel* body = GetChannel(0, 0)) body->m_Driver.Update(dt);
    return;
  }
  ApplyChannel(dt, 0, 0);
  m_u32LifeFlags &= ~kLifeMoveAnim;
}

// Picks the body animation for the present locomotion state. It clears the channel's flags first,
// so an earlier restart request does not survive into the movement.
void CKHkZqEnemy::ChooseMoveAnim() {
  CKEnemyAnimChannel* body = GetChannel(0, 0);
  if (body == nullptr) return;
  body->m_fStartTime = 0.0f;
  body->m_u8Reverse = body->m_u8Loop = body->m_u8Force = 0;
  body->m_fBlendTime = 0.2f;
  const CKEnemyCpnt* data = m_pEnemyData && m_pEnemyData->IsKindOf(CKEnemyCpnt::kTypeId) ? static_cast<CKEnemyCpnt*>(m_pEnemyData) : nullptr;
  const std::uint32_t locomotion = data ? data->m_Move.m_u32LocomotionState : 0u;
  const std::uint8_t base1 = m_au8AnimBases[0], base2 = m_au8AnimBases[1];
  // Offsets from the first base by locomotion state, since the table's order differs from that of
  // the states. With a base of 38, state 3 plays 38 + 7 = 45.
  static constexpr std::uint8_t kMoveOffsets[8] = {0, 3, 4, 7, 8, 2, 5, 6};
  switch (locomotion) {
    case 0:
      if (m_u32LifeFlags & kLifeTauntWanted) {
        body->m_u8Requested = 35;
        m_u32LifeFlags |= kLifeMoveAnim | kLifeTaunting;
      } else if (m_u32LifeFlags & kLifeAmbushFired) {
        // One random bit chooses between animations 36 and 37.
        body->m_u8Requested = static_cast<std::uint8_t>(36 + ((static_cast<std::uint32_t>(RandomInt()) >> 14) & 1u));
        m_u32LifeFlags |= kLifeMoveAnim | kLifeTaunting;
      } else {
        const CKSquadStep* step = m_pSquad ? m_pSquad->GetCurrentStep() : nullptr;
        // The squad's current step decides which of the two standing animations is used; without a
        // squad or a step it is the second.
        body->m_u8Requested = static_cast<std::uint8_t>(step && step->m_u8IdleChoice == 1 ? base1 : base1 + 1);
        m_u32LifeFlags |= kLifeMoveAnim;
      }
      break;
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: {
      body->m_u8Requested = static_cast<std::uint8_t>(base1 + kMoveOffsets[locomotion]);
      m_u32LifeFlags |= kLifeMoveAnim;
      const CKZqEnemyCpnt* zq = GetZqData();
      // States 2 and 6 are played backwards, except by data of kind 2.
      if ((locomotion == 2 || locomotion == 6) && !(zq && zq->m_u32Kind == 2)) body->m_u8Reverse = 1;
      break;
    }
    case 8: case 9: case 10: case 11:
      body->m_u8Requested = static_cast<std::uint8_t>(base2 + (locomotion - 8));
      // A much shorter blend than the 0.2 of the other movements.
      if (locomotion == 11) body->m_fBlendTime = 0.04f;
      break;
    default: body->m_u8Requested = base1; break;
  }
}

// Sets the holder's animation at once, without a blend. It needs both a holder and the flag from
// SetHeldFlag; otherwise ApplyAnimation would soon overwrite it.
void CKHkZqEnemy::SetHeldAnimation(GfxAnimation* animation, float start, std::uint32_t part, std::uint32_t channel) {
  CKEnemyAnimChannel* c = GetChannel(part, channel);
  if (c == nullptr || m_pHolder == nullptr || !(m_u32LifeFlags & kLifeHolderAnim)) return;
  CKBlendDriver& driver = c->m_Driver;
  // A blend still running is cancelled and the target side gets the whole weight; otherwise the
  // pose would go on mixing with the side being left.
  driver.m_u32Mode = CKBlendDriver::kModeNone;
  driver.m_fRemaining = 0.0f;
  if (driver.m_pBlender) driver.m_pBlender->SetWeightB(driver.m_i32TargetSide == 1 ? 1.0f : 0.0f);
  if (CKAnmKeyFrameController* active = ZqActiveController(c)) active->SetAnimation(animation, start);
}

void CKHkZqEnemy::SetHeldAnimationById(std::uint32_t id, float start, std::uint32_t part, std::uint32_t channel) {
  SetHeldAnimation(GetTableAnimation(id, part, channel), start, part, channel);
}

// Like SetHeldAnimation but with a blend. Answers what the driver's BlendTo gives, or 0 when the
// channel is missing or the enemy is not under a holder's control.
std::uint32_t CKHkZqEnemy::BlendHeldAnimation(GfxAnimation* animation, std::uint32_t flags, float blend, float start,
                                              std::uint32_t part, std::uint32_t channel) {
  CKEnemyAnimChannel* c = GetChannel(part, channel);
  if (c == nullptr || m_pHolder == nullptr || !(m_u32LifeFlags & kLifeHolderAnim)) return 0;
  return c->m_Driver.BlendTo(animation, flags, blend, start);
}

std::uint32_t CKHkZqEnemy::BlendHeldAnimationById(std::uint32_t id, std::uint32_t flags, float blend, float start,
                                                  std::uint32_t part, std::uint32_t channel) {
  return BlendHeldAnimation(GetTableAnimation(id, part, channel), flags, blend, start, part, channel);
}

// The holder has to call this to move the animation on, since ApplyAnimation adds no time while
// the holder flag is set.
void CKHkZqEnemy::AddHeldTime(float seconds, std::uint32_t part, std::uint32_t channel) {
  if (m_pHolder == nullptr || !(m_u32LifeFlags & kLifeHolderAnim)) return;
  if (CKAnmKeyFrameController* active = ZqActiveController(GetChannel(part, channel))) active->AddTime(seconds);
}

// ---- effects and sounds --------------------------------------------------------------------------------------------

bool CKHkZqEnemy::HotSpotPosition(std::uint32_t index, CKVector3* out) const {
  // The indices used with it depend on the model's kind, as in kZqTrailPairs. Without a model or
  // hot spot the output keeps the caller's value.
  CKEnemyModel* model = GetModel();
  const CSGHotSpot* spot = model ? model->GetChainNode(index) : nullptr;
  return spot != nullptr && spot->GetWorldPosition(out);
}

void CKHkZqEnemy::UpdateEffects(CKClock* frame) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  CKEnemyModel* model = GetModel();
  // 1. Dizzy stars on bone 0.
  if (CSGBranch* stars = model ? model->GetBone(0) : nullptr) {
    if (IsGrabbable()) {
      const float t = frame ? frame->GetGameTime() : 0.0f;
      // The up axis leans by 0.3 to 1, about 17 degrees, and the lean goes round at 7.5 radians a
      // second while the reference turns at 5.25. The different speeds make the stars wobble as
      // they spin.
      const CKVector3 up = game::Normalized(CKVector3{-0.3f * std::sin(7.5f * t), 1.0f, -0.3f * std::cos(7.5f * t)});
      const CKVector3 reference{std::sin(5.25f * t), 0.0f, std::cos(5.25f * t)};
      stars->SetFrozen(false);
      stars->OrientUpAt(&up, &reference);
      if (const CKMatrix* local = stars->GetModellingMatrix()) {
        CKMatrix placed = *local;
        placed.pos = GfxV3d{0.0f, m_u8Kind == 4 ? 0.3f : 0.6f, 0.0f};
        stars->SetMatrix(&placed);
      }
    } else {
      stars->SetFrozen(true);
    }
  }
  // 2. Run-up bursts.
  if (m_fRunUpLeft > 0.0f) {
    m_fRunUpLeft -= dt;
    m_fBurstTimer -= dt;
    if (m_fBurstTimer <= 0.0f) {
      const CKZqEnemyCpnt* data = GetZqData();
      // Adding the period instead of setting it keeps the overshoot: with a period of 0.1, a timer
      // at -0.02 goes to 0.08, so the bursts hold their rate whatever the frame length.
      m_fBurstTimer += data ? data->m_fRunUpParticlePeriod : 0.0f;
      const CKVector3 at{m_Position.x, m_Position.y + 0.1f, m_Position.z};
      const float ratio = data ? data->m_fRunUpParticleRatio : 0.0f;
      // The kind of burst changes near the end. With a duration of 1.0 and a ratio of 0.4, kind 1
      // is used until 0.4 seconds are left, then kind 2.
      EmitParticles(m_fRunUpLeft > m_fRunUpDuration * ratio ? 1 : 2, 0.0f, 0.0f, 0.0f, &at, 1);
    }
  }
  // 3. The quake on part 0, facing the source point.
  CKQuakeCpntUpdater* quake = m_HitReport.m_pQuake;
  CSGMovable* part = model ? ZqEnemyMovable(model->GetPart(0)) : nullptr;
  const CSGMovable* node = ZqEnemyMovable(m_pNode);
  if (quake != nullptr && quake->IsPlaying() && part != nullptr && node != nullptr && node->GetWorldMatrix()) {
    float values[12] = {};
    quake->Evaluate(values, dt, 1.0f);
    CKVector3 facing = game::HorizontalDirection(vec3::Sub(m_HitReport.m_vQuakeSource, m_Position));
    // When the source stands directly above, below or at the enemy there is no horizontal
    // direction, so the enemy's facing is used.
    if (game::IsZero(facing)) facing = m_vFacing;
    const CKVector3 right{facing.z, 0.0f, -facing.x};
    CKMatrix face{};
    face.right = GfxV3d{right.x, right.y, right.z};
    face.up = GfxV3d{0.0f, 1.0f, 0.0f};
    face.at = GfxV3d{facing.x, facing.y, facing.z};
    face.pos = GfxV3d{m_Position.x, m_Position.y, m_Position.z};
    CKMatrix inverse{};
    inverse.Invert(node->GetWorldMatrix());
    CKMatrix base{};
    // The part is placed relative to the enemy's node, so the world frame facing the source is
    // multiplied by the inverse of the node's world matrix before the shake is applied.
    base.Multiply(&face, &inverse);
    CKQuakeCpntUpdater::ApplyToNode(values, part, &base);
  }
  // 4. The shadow.
  UpdateShadow();
}

// Starts, moves or stops one of three trails. Pair 0 is more than a trail: starting it also plays
// the second hit and reports the leader's death.
void CKHkZqEnemy::SetTrail(std::uint32_t pair, bool on, bool keep) {
  if (pair > 2) return;
  if (!on) {
    StopTrail(pair);
    if (pair == 0) m_u32LifeFlags &= ~kLifeTrail0;
    return;
  }
  const std::uint8_t* spots = kZqTrailPairs[(m_u8Kind == 0 || m_u8Kind == 4) ? 1 : 0][pair];
  CKVector3 a{0.0f, 0.0f, 0.0f}, b{0.0f, 0.0f, 0.0f};
  HotSpotPosition(spots[0], &a);
  HotSpotPosition(spots[1], &b);
  // With keep, a running trail only gets new end points, and the side effects of a start are left
  // out.
  if (keep) {
    SetTrailEnds(pair, a, b);
    return;
  }
  StartTrail(pair, a, b);
  if (pair != 0) return;
  m_u32LifeFlags |= kLifeTrail0;
  StartEffect(Effect::kSecondHit);
  PlayHitVoice();
  ReportDeath(true);
  BeaconOn(false);
}

// Looks up the effect's data and position, then starts it on a free effect node. Without data or
// the effect service nothing happens, the landing sound included.
void CKHkZqEnemy::StartEffect(Effect effect) {
  const CKZqEnemyCpnt* data = GetZqData();
  CKSrvFx* service = CKSrvFx::Get();
  if (data == nullptr || service == nullptr) return;
  CKFxData* fx = nullptr;
  CKVector3 at = m_Position;
  switch (effect) {
    case Effect::kHit: fx = data->m_pHitFx; at = m_vHitPoint; break;
    case Effect::kSecondHit: fx = data->m_pSecondHitFx; break;
    case Effect::kLanding: fx = data->m_pLandingFx; break;
    case Effect::kGuardBreak:
      fx = data->m_pGuardBreakFx;
      HotSpotPosition(6, &at);
      break;
    case Effect::kDeath:
      fx = data->m_pDeathFx;
      ZqEnemyNodePosition(m_pNode, &at);
      break;
  }
  if (fx != nullptr) {
    std::uint8_t count = 0;
    CKNodeFx** nodes = service->FindFx(fx->GetNodeType(), &count, fx->GetEventKey());
    for (std::uint8_t i = 0; nodes && i < count; ++i) {
      CKNodeFx* node = nodes[i];
      // The first idle node that nobody has taken is used. If there is none the effect is dropped
      // rather than taken from another owner.
      if (node == nullptr || !node->IsIdle() || node->IsTaken()) continue;
      node->SetData(fx);
      node->SetTaken();
      node->SetOwner(this);
      if (CSGMovable* placed = ZqEnemyMovable(node->GetSceneObject())) game::PlaceNode(placed, at);
      node->Start();
      break;
    }
  }
  // The landing sound does not depend on an effect node being found, or on the data naming an
  // effect.
  if (effect == Effect::kLanding) {
    if (m_u8Kind == 0 || m_u8Kind == 4)
      PlaySound(31, true, false, 1.0f);
    else if (m_u8Kind == 1 || m_u8Kind == 3)
      PlaySound(26, true, false, 1.0f);
  }
}

// Each weapon has five consecutive ids: four for the start of an attack, one of them picked at
// random, and then one for the strike. Kind 0 with variant 0 starts with 21 to 24 and strikes with
// 25. The answer 0 means no sound.
std::uint32_t CKHkZqEnemy::GetAttackSound(std::uint32_t event) {
  if (event != kSoundAttackStart && event != kSoundStrike) return 0;
  const std::uint8_t variant = GetWeaponVariant();
  std::uint32_t first = 0, strike = 0;
  switch (m_u8Kind) {
    case 1:
    case 3:
      if (variant == 0) first = 16, strike = 20;
      else if (variant == 1) first = 21, strike = 25;
      break;
    case 2: first = 16, strike = 20; break;
    case 0:
    case 4:
      if (variant == 0) first = 21, strike = 25;
      else if (variant == 1) first = 16, strike = 20;
      else if (variant == 2) first = 26, strike = 30;
      break;
    default: break;
  }
  if (first == 0) return 0;
  return event == kSoundStrike ? strike : first + SoundVariant();
}

// Picks one of the sounds 9 to 12.
void CKHkZqEnemy::PlayHitVoice() { PlaySound(9 + SoundVariant(), true, false, 1.0f); }

// Speaks only in a rhythm colour zone whose first activator slot is empty, with one of the sounds
// 2 to 5 at the pitch drawn in EnterPlay.
void CKHkZqEnemy::PlayGuardVoice() {
  CKGrpZqEnemy* group = GetZqGroup();
  if (group == nullptr || !group->IsZoneType(CKZqFightZoneCpnt::kZoneRhythmColours) || group->m_apActivators[0] != nullptr)
    return;
  PlaySound(2 + SoundVariant(), true, false, m_fVoicePitch);
}

// ---- the arena's and the musical fight's ---------------------------------------------------------------------------

void CKHkZqEnemy::ShowNode(bool shown) {
  if (m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(m_pNode)->SetFrozen(!shown);
}

// A non-null arena puts the enemy in arena mode and shows it. Null ends the mode, clears what the
// fight there left behind, returns the enemy to its starting place and hides it.
void CKHkZqEnemy::SetArena(IKZqArenaReports* arena) {
  m_pArena = arena;
  m_u8Mode = arena ? kModeArena : 0;
  if (arena == nullptr) {
    m_Position = m_vHome;
    m_u32LifeFlags &= ~kLifeKilled;
    m_u8Blows = 0;
    m_u8GrabPending = 0;
    m_pHolder = nullptr;
    m_pNoteListener = nullptr;
    if (CSGMovable* node = ZqEnemyMovable(m_pNode)) game::PlaceNode(node, m_Position);
  }
  ShowNode(arena != nullptr);
}

// Walks straight towards the target on the ground plane and stops short of it. The enemy turns to
// face the target even when it is too close to move.
void CKHkZqEnemy::WalkTowards(const CKVector3& target, float dt) {
  const CKVector3 offset{target.x - m_Position.x, 0.0f, target.z - m_Position.z};
  const float distance = std::sqrt(offset.x * offset.x + offset.z * offset.z);
  // Written as negated comparisons so that a NaN distance or time step also ends here.
  if (!(distance > 0.0f) || !(dt > 0.0f)) return;
  m_vFacing = CKVector3{offset.x / distance, 0.0f, offset.z / distance};
  const float room = distance - (m_fRadius + kZqEnemyArmLength);
  if (room <= 0.0f) return;
  // The step is capped by the room left, so the enemy does not overshoot. At distance 3.0 with
  // radius 0.4 the room is 2.0; a speed of 1.5 over 0.1 seconds moves it 0.15.
  const float step = std::fmin(room, m_fWalkSpeed * dt);
  m_Position.x += m_vFacing.x * step;
  m_Position.z += m_vFacing.z * step;
}

// Jumps straight to the place the squad has written in the member record. The facing is stored but
// the node is only moved, not turned, and m_fHeading stays as it was.
void CKHkZqEnemy::TakePlacement() {
  m_Position = m_MemberRecord.m_vTargetPosition;
  m_vFacing = m_MemberRecord.m_vTargetDirection;
  if (CSGMovable* node = ZqEnemyMovable(m_pNode)) game::PlaceNode(node, m_Position);
}
