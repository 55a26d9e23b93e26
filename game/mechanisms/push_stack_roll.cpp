// The rolling block (CKHkPushStackType1): its record, the roll test, fleeing from leaders, the
// roll from cell to cell, the holder carried along, the quarter turn and resting.
#include <cmath>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "game/common/game_utils.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/push_stack_variants.h"
#include "gfx/world/anim.h"
#include "platform/os/log.h"
#include "render/anim_node.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kRollLog = "mechanisms";

CSGMovable* RollMovable(CKObject* node) {
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

// Zero counts as positive, so a leader level with the block on one axis still gives Flee a unit
// direction instead of a zero vector.
float RollSign(float v) { return v < 0.0f ? -1.0f : 1.0f; }

// The yaw of a direction's (x, z) part, from +z toward +x.
float RollYaw(const CKVector3& v) { return std::atan2(v.x, v.z); }

// Sector 0's scene root, null without a level.
CSGBranch* RollSectorRoot() {
  // Each link of the chain may be null; the result is then null, which CarryHolder compares with a
  // holder's parent.
  CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  CKSector* sector = level ? level->GetSector(0) : nullptr;
  CKObject* root = sector ? sector->GetSceneRoot() : nullptr;
  return root && root->IsKindOf(CSGBranch::kTypeId) ? static_cast<CSGBranch*>(root) : nullptr;
}

// The block node's facing (its at axis), (0, 0, 1) without a node matrix.
CKVector3 RollFacing(CKObject* node) {
  // The height part is dropped and the rest is not normalised, which is enough for RollYaw because
  // an angle does not depend on length.
  CSGMovable* movable = RollMovable(node);
  const CKMatrix* m = movable ? movable->GetWorldMatrix() : nullptr;
  return m ? CKVector3{m->at.x, 0.0f, m->at.z} : CKVector3{0.0f, 0.0f, 1.0f};
}

// Puts the block's node on a world position. Held, the node hangs under its holder's rig, so the
// position is taken into its parent's frame.
void RollPlaceWorld(CKObject* node, const CKVector3& world) {
  CSGMovable* movable = RollMovable(node);
  if (movable == nullptr) return;
  // This stays the world position when the node has no parent or the parent has no matrix.
  CKVector3 local = world;
  CSGBranch* parent = node->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(node)->GetParent() : nullptr;
  if (parent) {
    // The parent's world matrix is refreshed before it is inverted; a stale one would put the
    // block where the rig stood earlier.
    parent->UpdateWorldMatrix();
    if (const CKMatrix* m = parent->GetWorldMatrix()) m->InverseTransformPoints(&local, &world, 1);
  }
  game::PlaceNode(movable, local);
}

}  // namespace

// ---- record and life cycle -------------------------------------------------------------------------------------

std::int32_t CKHkPushStackType1::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkPushStack::Load(stream, mode) != 1) return 0;
  // In this mode the rolling fields are not in what is read here, so they keep their present
  // values.
  if (mode == kModeLevelSave) return 1;
  // The chain of reads is the record's layout: the order must match the data, and the first failed
  // read stops the rest.
  const bool ok = stream->ReadValue(&m_f32FleeDistance) && stream->ReadValue(&m_f32RollSpeedMax) &&
                  stream->ReadValue(&m_f32RollAcceleration) && stream->ReadValue(&m_f32RestDuration) &&
                  stream->ReadObjectRef(&m_pRestDust) >= 4;
  if (!ok) {
    PC_LOG(Error, kRollLog, "push stack %u: rolling record ends early at %d", m_LogNumber.Get(), stream->Tell());
    return 0;
  }
  // Written as a negated comparison so that a NaN speed is reported too. Loading still succeeds,
  // since StateMove copes with such a speed.
  if (!(m_f32RollSpeedMax > 0.0f))
    PC_LOG(Warn, kRollLog, "push stack %u: top roll speed %g is not positive; a roll ends on its cell at once",
           m_LogNumber.Get(), static_cast<double>(m_f32RollSpeedMax));
  return 1;
}

// Skips the whole update for a hidden block that is idle, unless its return timer is still
// running. In other states a hidden block goes on updating, so a roll or fall under way can
// finish.
void CKHkPushStackType1::Update(CKClock* frame) {
  if (IsHidden() && m_u8State == kIdle && !(m_fReturnTimer > 0.0f)) return;
  CKHkPushStack::Update(frame);
}

void CKHkPushStackType1::Activate() {
  CKHkPushStack::Activate();
  m_u32PushFlags &= ~kResting;
}

// Sets the flag that stops StateMove from advancing the block and StateIdle from fleeing. Calling
// it again is harmless: only the change into rest is logged. The rest timer is not touched here;
// callers that need a full rest reset m_f32RestOrDrop themselves.
void CKHkPushStackType1::StartResting() {
  if (!IsResting()) PC_LOG(Debug, kRollLog, "push stack %u: rest", m_LogNumber.Get());
  m_u32PushFlags |= kResting;
}

void CKHkPushStackType1::PlaySound(std::uint32_t index) {
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr) sound->Play(0.0f);
}

// ---- own animation ---------------------------------------------------------------------------------------------

void CKHkPushStackType1::BlendOwn(std::int32_t index, bool randomStart) {
  // The index is recorded before the lookups, so the code that tests m_i32OwnAnimation moves on
  // even when no dictionary or animation is found.
  m_i32PreviousAnimation = m_i32OwnAnimation;
  m_i32OwnAnimation = index;
  CKObject* set = m_pAnimationSet;
  if (set == nullptr || !set->IsKindOf(CAnimationDictionary::kTypeId) || index < 0) return;
  auto* table = static_cast<CAnimationDictionary*>(set);
  const auto i = static_cast<std::uint32_t>(index);
  // The index runs along whichever dimension the dictionary uses: with more than one column it is
  // the second argument, otherwise the first.
  GfxAnimation* animation = table->GetColumns() > 1 ? table->GetAnimation(0, i) : table->GetAnimation(i, 0);
  if (animation == nullptr) return;
  // A random start keeps several blocks from looping in step. A RandomInt() of 16384 on an
  // animation of length 2.0 starts at about 1.0.
  const float start = randomStart ? static_cast<float>(RandomInt()) / 32767.0f * animation->m_fDuration : 0.0f;
  m_OwnDriver.BlendTo(animation, CKBlendDriver::kModeCrossFade, 0.2f, start);
}

// Reads the side being blended to, so during a cross fade this is the time of the new animation,
// not the fading one. Without a controller it is 0.
float CKHkPushStackType1::OwnAnimationTime() const {
  CKAnmKeyFrameController* side = m_OwnDriver.GetSideController(m_OwnDriver.m_i32TargetSide);
  return side ? side->GetTime() : 0.0f;
}

float CKHkPushStackType1::OwnAnimationDuration() const {
  CKAnmKeyFrameController* side = m_OwnDriver.GetSideController(m_OwnDriver.m_i32TargetSide);
  return side ? side->GetDuration() : 0.0f;
}

// Awake, the base class animates the block. At rest this lets the current animation (a roll end,
// for instance) play out, adds one puff of dust on the way, then loops the resting animation. A
// carried block gets its own loop instead.
void CKHkPushStackType1::AnimateIdle(CKClock* frame, std::uint32_t phase) {
  if (!IsResting()) {
    CKHkPushStack::AnimateIdle(frame, phase);
    return;
  }
  if (phase != kPhaseUpdate) return;
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  // After the rider animation the block goes back to resting.
  GetNearestHeroDistanceSq(frame, kAnimResting);
  if (m_i32OwnAnimation == kAnimRider) return;
  if (m_pCarried) {
    if (m_i32OwnAnimation != kAnimCarried) BlendOwn(kAnimCarried, true);
    return;
  }
  if (m_i32OwnAnimation == kAnimResting) return;
  const float time = OwnAnimationTime();
  // True while the puff is still to come. If the animation ends before kPuffTime is reached, the
  // puff is made at the end; if it was already made, the end adds none.
  const bool puff = time < kPuffTime;
  if (m_OwnDriver.AnimationEndsWithin(m_OwnDriver.m_i32TargetSide, dt)) {
    if (puff) {
      EmitDust(m_pRestDust, GetWorldPosition());
      PlaySound(kSoundRestPuff);
    }
    // The hint is launched only at the end of the animation, and not while the launcher is already
    // busy with it.
    if (m_pHintLauncher && m_pHintLauncher->IsKindOf(CKSekensLauncherCpnt::kTypeId)) {
      auto* launcher = static_cast<CKSekensLauncherCpnt*>(m_pHintLauncher);
      if (!launcher->IsBusy(8)) launcher->Launch(8);
    }
    BlendOwn(kAnimResting, true);
  } else if (time < kPuffTime && time + dt >= kPuffTime) {
    EmitDust(m_pRestDust, GetWorldPosition());
    PlaySound(kSoundRestPuff);
  }
}

// ---- the roll test ---------------------------------------------------------------------------------------------

void CKHkPushStackType1::CanRollTo(CKVector3* target, bool* canStand, bool* pathClear, bool checkHeroes) {
  // 1.
  *canStand = *pathClear = false;
  const CKVector3 start = *target;
  *target = game::Add(*target, game::Scale(m_vPushDir, kCellSize));
  // 2.
  CKObject* stone = nullptr;
  // Leaving here keeps the old m_pTargetPressureStone, so callers may use that field only when
  // both flags came back true.
  if (ScanObstacles(*target, &stone) == 0) return;
  m_pTargetPressureStone = stone;
  // 3. Only a leader standing on the target cell itself stops it.
  if (checkHeroes) {
    CKGrpHero* team = GetTeam();
    CKHkHero** leaders = team ? team->GetLeaders() : nullptr;
    const std::uint32_t count = leaders ? team->GetLeaderCount() : 0;
    // Counting down with the test before the decrement lets the unsigned index stop at 0 without
    // wrapping.
    for (std::uint32_t i = count; i-- > 0;) {
      const CKVector3* p = leaders[i] ? leaders[i]->GetPosition() : nullptr;
      if (p == nullptr) continue;
      // The leader's position is snapped to its cell first, so where in the cell the leader stands
      // makes no difference. Offsets of 0.3 and 0.3 then give 0.18, within 0.25, and block the
      // roll; 0.4 and 0.4 give 0.32 and do not.
      CKVector3 snapped = *p;
      SnapPoint(&snapped, nullptr, true);
      const float dx = snapped.x - target->x, dz = snapped.z - target->z;
      if (std::fabs(dx) <= 0.5f && std::fabs(dz) <= 0.5f && dx * dx + dz * dz <= 0.25f) return;
    }
  }
  // 4. The height of the target cell. Nothing below the cell: the block cannot go there.
  const float before = target->y;
  // Replaces target->y with the ground height, which is why the height before the probe was kept.
  ProbeGround(target, kDefaultProbeHeight, 0.2f, false);
  if (!m_GroundContact.IsFound()) return;
  CKObject* candidate = m_GroundContact.m_pGround;
  // A stone counts only if the ground found is the stone's own. The height then goes back to the
  // value before the probe, so the stone is not taken for a step. On other ground the stone is
  // forgotten and the cell is judged as an ordinary one.
  if (m_pTargetPressureStone) {
    CKObject* stoneGround = static_cast<CKHkMeca*>(m_pTargetPressureStone)->GetGround(0);
    if (candidate == stoneGround) {
      target->y = before;
      bool taken = false;
      // Two blocks of a group may not claim one stone. The block itself is left out of the test,
      // so its own claim does not stop it.
      if (m_pGroup)
        m_pGroup->ForEachStack([&](CKHkPushStack* other) {
          taken = taken || (other != this && other->m_pPressureStone == m_pTargetPressureStone);
        });
      if (taken) {
        m_pTargetPressureStone = nullptr;
        return;
      }
    } else {
      m_pTargetPressureStone = nullptr;
    }
  }
  // 5.
  m_f32RestOrDrop = target->y - start.y;
  // The difference just stored is positive for a step up and negative for a drop; a step as high
  // as the tolerance stops the block. The same field serves as the rest timer in StateIdle, so a
  // roll test overwrites that timer.
  if (m_f32RestOrDrop >= HeightTolerance()) return;
  // 6.
  const float size = static_cast<float>(m_pGroup ? m_pGroup->GetBlockSize() : 1u);
  if (!IsPathFree(start, *target, 0.5f * size * kCellSize)) return;
  *pathClear = true;
  // On a stone, or on ground for which FindByCollision finds something, the block may stand
  // without the IsCellFree test.
  if (m_pTargetPressureStone || FindByCollision(candidate)) {
    *canStand = true;
  } else {
    *canStand = IsCellFree(*target, false);
    // Over a drop the block rolls level onto the cell and falls there.
    if (LastStepDropped()) target->y = start.y;
  }
  // Written only on success, so a refused direction leaves the ground the block rests on
  // unchanged.
  if (*canStand) m_pRestingGround = candidate;
}

// ---- Idle: resting and fleeing ---------------------------------------------------------------------------------

std::uint8_t CKHkPushStackType1::StateIdle(CKClock* frame, std::uint32_t phase, std::uint8_t state) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  if (phase == kPhaseEnter) {
    // A zero vector means that no cell is reserved; StateHold tests m_vReservedCellBack for it
    // before unmarking.
    m_vReservedCell = m_vReservedCellBack = CKVector3{0.0f, 0.0f, 0.0f};
    // From here the field counts the seconds of rest, so the height difference left by the last
    // roll must be cleared.
    m_f32RestOrDrop = 0.0f;
    HideGrabIcon();
    HideLiftIcon();
    CKHkPushStack::StateIdle(frame, phase, state);
    return kIdle;
  }
  if (phase == kPhaseExit) {
    StopSound(kSoundIdle);
    m_u32PushFlags &= ~kReleaseByAction;
  } else {
    if (IsResting()) {
      // The test comes before the addition and is strict. With a duration of 2.0 and frames of
      // 0.5, the timer passes 0.5, 1.0, 1.5, 2.0 and 2.5, and the block wakes on the sixth update.
      if (m_f32RestOrDrop > m_f32RestDuration) {
        m_u32PushFlags &= ~kResting;
        PlaySound(kSoundWake);
      } else {
        m_f32RestOrDrop += dt;
      }
    }
    // The idle loop belongs to the awake block: it is started once when not playing and stopped as
    // soon as the block rests.
    CKSound* idle = m_pSounds ? m_pSounds->GetSound(kSoundIdle) : nullptr;
    if (idle) {
      if (IsResting()) {
        if (idle->IsPlaying()) idle->Stop(false);
      } else if (!idle->IsPlaying()) {
        idle->SetLoop(true);
        idle->Play(0.0f);
      }
    }
  }
  // Only an awake block that stands free, with nothing below, carried or resting on it and with
  // valid grab points, goes on to look for leaders. The base class handles the others, for all
  // phases.
  if (!(m_u32PushFlags & kGrabPointsValid) || IsResting() || m_pBelow || m_pCarried || m_pRestingOnMe)
    return CKHkPushStack::StateIdle(frame, phase, state);
  if (phase == kPhaseExit) return kIdle;
  AnimateForState(frame, phase, kIdle);
  // The nearest leader within the flee distance (a later leader wins a tie).
  CKGrpHero* team = GetTeam();
  CKHkHero** leaders = team ? team->GetLeaders() : nullptr;
  const std::uint32_t count = leaders ? team->GetLeaderCount() : 0;
  const CKVector3 at = GetWorldPosition();
  const CKVector3* nearest = nullptr;
  float best = 0.0f;
  for (std::uint32_t i = count; i-- > 0;) {
    const CKVector3* p = leaders[i] ? leaders[i]->GetPosition() : nullptr;
    if (p == nullptr) continue;
    // The distance includes height, so a leader far above or below may be out of range although
    // close on the ground.
    const float d = game::Length(game::Sub(*p, at));
    if (d <= m_f32FleeDistance && (nearest == nullptr || d < best)) {
      nearest = p;
      best = d;
    }
  }
  return nearest ? Flee(frame, *nearest) : static_cast<std::uint8_t>(kIdle);
}

// Picks one of three directions, never the one straight toward the leader: away along the longer
// axis, away along the shorter, then the opposite of that. With the block at (4, 0, 1) and the
// leader at (1, 0, 0) it tries +x, +z, then -z. If none is open the block rests.
std::uint8_t CKHkPushStackType1::Flee(CKClock* frame, const CKVector3& heroAt) {
  (void)frame;
  const CKVector3 at = GetWorldPosition();
  const float dx = at.x - heroAt.x, dz = at.z - heroAt.z;
  // Equal offsets count as along z.
  const bool alongX = std::fabs(dx) > std::fabs(dz);
  const CKVector3 major = alongX ? CKVector3{RollSign(dx), 0.0f, 0.0f} : CKVector3{0.0f, 0.0f, RollSign(dz)};
  const CKVector3 minor = alongX ? CKVector3{0.0f, 0.0f, RollSign(dz)} : CKVector3{RollSign(dx), 0.0f, 0.0f};
  struct Try {
    CKVector3 direction;
    bool checkHeroes;
  };
  // The second direction skips the test for leaders on the target cell; the first and third make
  // it.
  const Try tries[3] = {{major, true}, {minor, false}, {game::Scale(minor, -1.0f), true}};
  for (const Try& attempt : tries) {
    // CanRollTo starts from this point and moves it along m_vPushDir, even when it fails. Both
    // must therefore be set again for each attempt.
    m_vRollTarget = at;
    m_vPushDir = attempt.direction;
    bool stand = false, clear = false;
    CanRollTo(&m_vRollTarget, &stand, &clear, attempt.checkHeroes);
    if (!(stand && clear)) continue;
    // The cell is marked before the state changes and remembered as the reservation; the stone
    // found by the test becomes the block's own.
    MarkCell(m_vRollTarget, true);
    m_vReservedCell = m_vRollTarget;
    m_pPressureStone = m_pTargetPressureStone;
    PC_LOG(Debug, kRollLog, "push stack %u: flee", m_LogNumber.Get());
    return kMove;
  }
  StartResting();
  return kIdle;
}

// ---- Hold ------------------------------------------------------------------------------------------------------

std::uint8_t CKHkPushStackType1::StateHold(CKClock* frame, std::uint32_t phase, std::uint8_t state) {
  if (phase == kPhaseEnter) {
    m_f32RestOrDrop = 0.0f;
    if (IsResting()) {
      PlaySound(kSoundWake);
      m_u32PushFlags &= ~kResting;
    }
    m_vRollTarget = GetWorldPosition();
  } else if (phase == kPhaseExit) {
    if (!game::IsZero(m_vReservedCellBack)) MarkCell(m_vReservedCellBack, false);
    // The holder pulls when its relative direction is mainly along z and negative: (0.2, 0, -1) is
    // a pull, (0.2, 0, 1) a push. A pull moves the target two cells, a push one.
    const bool pulled = std::fabs(m_vHolderRelDir.z) > std::fabs(m_vHolderRelDir.x) && m_vHolderRelDir.z < 0.0f;
    const float step = kCellSize * (pulled ? 2.0f : 1.0f);
    m_vRollTarget = game::Add(m_vRollTarget, game::Scale(m_vPushDir, step));
  } else if (m_pCandidate) {
    // As long as there is a candidate, each update puts the block back to rest with its timer at
    // zero.
    StartResting();
    m_f32RestOrDrop = 0.0f;
  }
  return CKHkPushStack::StateHold(frame, phase, state);
}

std::uint8_t CKHkPushStackType1::StateTeamPush(CKClock* frame, std::uint32_t phase, std::uint8_t state) {
  // The block rests before the next state begins, so StateIdle counts a full rest before it can
  // flee.
  if (phase == kPhaseExit) StartResting();
  return CKHkPushStack::StateTeamPush(frame, phase, state);
}

std::uint8_t CKHkPushStackType1::StateFall(CKClock* frame, std::uint32_t phase, std::uint8_t state) {
  // A landed block rests first, as after a team push.
  if (phase == kPhaseExit) StartResting();
  return CKHkPushStack::StateFall(frame, phase, state);
}

// ---- Move: the roll --------------------------------------------------------------------------------------------

std::int32_t CKHkPushStackType1::HolderAnimation() const {
  if (m_pHolder == nullptr) return -1;
  GfxAnimation* applied = m_pHolder->GetAppliedAnimation();
  if (applied == nullptr) return -1;
  auto* self = const_cast<CKHkPushStackType1*>(this);
  static const std::uint32_t kKnown[] = {kHeroPushCarried, kHeroPushRightCarried, kHeroPushLeftCarried, kHeroPulled,
                                         kHeroPushed,      kHeroLeft,             kHeroRight,           kHeroRollEnd};
  for (std::uint32_t index : kKnown)
    if (applied == self->GetHeroAnimation(m_pHolder, index)) return static_cast<std::int32_t>(index);
  if (applied == self->GetHeroAnimation(m_pHolder, 1)) return 1;
  return -1;
}

// Ends a roll on its cell. The block is set exactly on the target, which removes the overshoot of
// the last step, and is put to rest, which lets StateMove go on to its closing part. After a drop
// the landing effects are left out, as the fall follows.
void CKHkPushStackType1::EndRoll() {
  StopSound(kSoundRoll);
  RollPlaceWorld(m_pNode, m_vRollTarget);
  m_vPosition = m_vRollTarget;
  if (!LastStepDropped()) {
    m_f32RestOrDrop = HeightTolerance();
    PlaySound(kSoundLand);
    EmitDust(m_pLandDust, GetWorldPosition());
    // The roll-end animation by the push direction's angle from the facing.
    const float angle = game::WrapAngle2Pi(RollYaw(m_vPushDir) - RollYaw(RollFacing(m_pNode)));
    // Value 7 also covers angles above the last limit, so the forward quarter spans both ends of
    // the circle. Facing +z, a push toward +x gives about 1.57 and animation 10; toward -x it
    // wraps to about 4.71 and gives 9.
    std::int32_t animation = 7;
    if (angle <= game::kPi / 4.0f) {
      animation = 7;
    } else if (angle <= 3.0f * game::kPi / 4.0f) {
      animation = 10;
    } else if (angle <= 3.9269910f) {
      animation = 8;
    } else if (angle <= 5.4977875f) {
      animation = 9;
    }
    if (m_pAnimationSet) BlendOwn(animation, false);
  }
  StartResting();
  m_u32PushFlags |= kRefreshNeighbours;
  CutStackLinks(true);
}

// Keeps the holder on the ground while the block moves: probes below it, eases its height toward
// the ground found and tilts it by the difference. The probe overwrites m_GroundContact, which
// CanRollTo also uses.
void CKHkPushStackType1::CarryHolder(float dt) {
  CSGMovable* node = m_pHolder ? RollMovable(m_pHolder->m_pNode) : nullptr;
  if (node == nullptr || node->GetModellingMatrix() == nullptr) return;
  node->UpdateWorldMatrix();
  const CKVector3* world = node->GetWorldPosition();
  if (world == nullptr) return;
  CKVector3 under = *world;
  ProbeGround(&under, 0.85f * m_fHeight, 0.2f, false);
  // With no ground found the difference is 0, so the holder keeps its height and is not tilted.
  const float dy = m_GroundContact.IsFound() ? under.y - world->y : 0.0f;
  // A holder hanging under another node (its rig) is placed in that node's frame from scratch.
  if (node->IsKindOf(CSGLeaf::kTypeId) && static_cast<CSGLeaf*>(node)->GetParent() != RollSectorRoot())
    node->SetIdentity();
  // Read after the possible reset above, so a holder under a rig starts from that node's origin.
  const CKMatrix* local = node->GetModellingMatrix();
  m_HeroPos.m_Current = CKVector3{local->pos.x, local->pos.y, local->pos.z};
  m_HeroPos.m_Target = game::Add(m_HeroPos.m_Current, CKVector3{0.0f, dy, 0.0f});
  const CKVector3 current = *m_HeroPos.Update(dt);
  const CKVector3 axis = game::kAxisX;
  game::PlaceNode(node, current);
  node->Rotate(&axis, dy * 10.0f);
}

// Advances the holder's animation and picks the next one: pushed, roll end, then hold or release.
// Returns true when it changed something, in which case the new animation is not advanced in this
// frame.
bool CKHkPushStackType1::PlayHolderAnimations(CKClock* frame) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  const std::int32_t playing = HolderAnimation();
  const bool pushing = playing == static_cast<std::int32_t>(kHeroPushCarried) ||
                       playing == static_cast<std::int32_t>(kHeroPushRightCarried) ||
                       playing == static_cast<std::int32_t>(kHeroPushLeftCarried);
  // The end tests and AdvanceHero must use the same scaled step, or an end could be missed. A
  // frame of 0.02 at speed 1.5 gives 0.03.
  const float step = dt * (pushing ? m_fMoveAnimSpeed : 1.0f);
  bool changed = false;
  if (playing == static_cast<std::int32_t>(kHeroPushed) || playing == static_cast<std::int32_t>(kHeroRollEnd)) {
    // The push animation goes on until EndRoll has put the block to rest; only then does the roll
    // end play.
    if (IsResting()) {
      if (playing == static_cast<std::int32_t>(kHeroPushed)) {
        m_pHolder->PlayObjectAnimation(GetHeroAnimation(m_pHolder, kHeroRollEnd), 1, 0.2f, 0.0f);
        changed = true;
      } else if (HeroAnimationEnds(m_pHolder, step)) {
        m_aEvents[1].Fire(this);
        // A leader's release request counts only after the delay. Otherwise the hold animation
        // starts, which is what StateMove waits for before it leaves for kHold.
        if (IsHeldByLeader() && IsReleaseRequested() && m_fReleaseTimer >= kReleaseDelay) {
          ReleaseHolder(true);
        } else {
          m_pHolder->PlayObjectAnimation(
              GetHeroAnimation(m_pHolder, static_cast<std::uint32_t>(GetHoldAnimationIndex())), 1, 0.2f, 0.0f);
        }
        changed = true;
      }
    }
  } else if (playing == static_cast<std::int32_t>(kHeroLeft) || playing == static_cast<std::int32_t>(kHeroRight)) {
    // TurnQuarter returns true while it is still waiting, hence the negation.
    changed = !TurnQuarter(playing == static_cast<std::int32_t>(kHeroLeft) ? game::kPi / 2.0f : -game::kPi / 2.0f,
                           frame);
  } else if (HeroAnimationEnds(m_pHolder, step)) {
    // The event fires before the release, while m_pHolder is still set.
    m_aEvents[1].Fire(this);
    ReleaseHolder(true);
    changed = true;
  }
  // ReleaseHolder may have cleared the holder, so it is tested again.
  if (!changed && m_pHolder) AdvanceHero(m_pHolder, step);
  return changed;
}

// Waits until the block rests or the holder's turning animation ends, then makes the turn in one
// go and returns false. The holder continues with the push animation, so PlayHolderAnimations
// takes its push branch from the next call.
bool CKHkPushStackType1::TurnQuarter(float angle, CKClock* frame) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  if (m_pHolder == nullptr || !(IsResting() || HeroAnimationEnds(m_pHolder, dt))) return true;
  const CKVector3 up = game::kAxisY;
  auto turn = [&](CSGMovable* node, float by) {
    const CKMatrix* m = node ? node->GetModellingMatrix() : nullptr;
    if (m == nullptr) return;
    CKVector3 at{m->at.x, 0.0f, m->at.z};
    game::RotateAboutVertical(&at, by);
    node->OrientUpAt(&up, &at);
  };
  // The block hangs under the rig and would turn with it; the opposite turn of its own node keeps
  // its facing in the world.
  turn(GetRigNode(), angle);
  turn(RollMovable(m_pNode), -angle);
  // After the quarter turn the holder stands behind the block, so the next roll is treated as a
  // lengthwise push.
  m_vHolderRelDir = CKVector3{0.0f, 0.0f, 1.0f};
  m_pHolder->PlayObjectAnimationB(GetHeroAnimation(m_pHolder, kHeroPushed), 0.0f);
  return false;
}

std::uint8_t CKHkPushStackType1::StateMove(CKClock* frame, std::uint32_t phase, std::uint8_t state) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  if (phase == kPhaseEnter) {
    ReserveCells(true, false, CKVector3{0.0f, 0.0f, 0.0f});
    // A new ramp for each roll, so that no speed is left over from the last one.
    m_Ramp = CKRamp{m_f32RollSpeedMax, m_f32RollAcceleration, 0.0f};
    if (m_pHolder) {
      LaunchHint(m_pHolder, 0);
      const bool lengthwise = std::fabs(m_vHolderRelDir.z) > std::fabs(m_vHolderRelDir.x);
      if (lengthwise && m_vHolderRelDir.z < 0.0f) {
        // The holder is about to be drawn off its cell, so the mark there is removed, provided it
        // has a valid node.
        if (m_PFHolder.m_u16Node != CKPFPosition::kNoNode) MarkCell(m_PFHolder.m_vPoint, false);
        DetachNodeToRoot(m_pHolder);
        PlayHeroAnimation(m_pHolder, kHeroPulled);
      } else if (lengthwise) {
        if (m_pCarried) {
          DetachNodeToRoot(m_pHolder);
          PlayHeroAnimation(m_pHolder, kHeroPushCarried);
        } else {
          PlayHeroAnimation(m_pHolder, kHeroPushed);
          LaunchHint(m_pHolder, 6);
        }
      } else {
        const bool negative = m_vHolderRelDir.x < 0.0f;
        static const std::uint32_t kTurnNegative[4] = {2, 3, 1, 0};
        static const std::uint32_t kTurnPositive[4] = {3, 2, 0, 1};
        // The tables give the holder's new side after a turn. Negative turns run 0, 2, 1, 3 and
        // back to 0, and a positive turn undoes a negative one: 0 to 2, then 2 to 0. The mask
        // keeps the index within the four entries.
        m_u32HolderSide = (negative ? kTurnNegative : kTurnPositive)[m_u32HolderSide & 3u];
        if (m_pCarried) {
          DetachNodeToRoot(m_pHolder);
          PlayHeroAnimation(m_pHolder, negative ? kHeroPushLeftCarried : kHeroPushRightCarried);
        } else {
          PlayHeroAnimation(m_pHolder, negative ? kHeroLeft : kHeroRight);
          LaunchHint(m_pHolder, 6);
        }
      }
    }
    if (m_pAnimationSet) {
      const float angle = game::WrapAnglePi(RollYaw(m_vPushDir) - RollYaw(RollFacing(m_pNode)));
      // Value 4 is for a roll backward, at 135 degrees or more. Within 45 degrees of the facing it
      // is 3; facing +z, a push toward -x gives -90 degrees and 5, toward +x 6.
      std::int32_t animation = 4;
      if (std::fabs(angle) <= game::kPi / 4.0f) {
        animation = 3;
      } else if (std::fabs(angle) < 3.0f * game::kPi / 4.0f) {
        animation = angle < 0.0f ? 5 : 6;
      }
      BlendOwn(animation, false);
    }
    // Not fired when the state was already kMove, so a continued roll does not announce its start
    // twice.
    if (state != kMove && m_pHolder) m_aEvents[0].Fire(this);
    PC_LOG(Debug, kRollLog, "push stack %u: roll", m_LogNumber.Get());
    return kMove;
  }
  if (phase == kPhaseExit) {
    EjectHeroes();
    return kMove;
  }
  if (!IsResting()) {
    EmitDust(m_pMoveDust, GetWorldPosition());
    // The step loop: on to the next cell while the cells let it (bounded: one cell per pass).
    const CKVector3 axis = DominantAxis(m_vPushDir);
    bool ended = false;
    // A pass either moves the block and leaves the loop, ends the roll, or takes the next cell as
    // target and tests again. The last case lets the block cross into the next cell without losing
    // a frame.
    for (int pass = 0; pass < 16; ++pass) {
      const CKVector3 at = GetWorldPosition();
      // A top speed of 0 or less never reaches the cell: the roll ends on it at once.
      const bool reached = game::Dot(game::Sub(at, m_vRollTarget), axis) >= 0.0f || !(m_f32RollSpeedMax > 0.0f);
      // The sign of the offset along the push axis decides: with the axis +z and the target at z
      // 4.0, a block at 3.9 gives -0.1 and rolls on, one at 4.1 gives 0.1 and has arrived.
      if (reached) {
        if (m_pCarried || m_pBelow) {
          m_u32PushFlags &= ~kStacked;
          CutStackLinks(false);
        }
        // A cell reached over a drop ends the roll, since the block must fall there.
        if (!LastStepDropped() && m_f32RollSpeedMax > 0.0f) {
          // A copy, because CanRollTo changes its argument even on failure and EndRoll still needs
          // the cell already reached.
          CKVector3 next = m_vRollTarget;
          bool stand = false, clear = false;
          // Leaders are not tested here, so one standing on the next cell does not stop a block
          // already rolling.
          CanRollTo(&next, &stand, &clear, false);
          if (stand && clear) {
            m_vRollTarget = next;
            m_pPressureStone = m_pTargetPressureStone;
            MarkCell(m_vRollTarget, true);
            m_vReservedCell = m_vRollTarget;
            continue;
          }
        }
        ended = true;
        break;
      }
      const float speed = m_Ramp.Step(dt);
      m_vPosition = game::Add(at, game::Scale(m_vPushDir, speed * dt));
      RollPlaceWorld(m_pNode, m_vPosition);
      if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundRoll) : nullptr) {
        // Pitch rises from 0.7 at standstill to 1.0 at top speed, 0.85 at half. The division is
        // safe from zero because a top speed that is not positive ends the roll above.
        sound->SetPitch(0.3f / m_f32RollSpeedMax * speed + 0.7f);
        if (!sound->IsPlaying()) {
          sound->SetLoop(true);
          sound->Play(0.0f);
        }
      }
      break;
    }
    if (ended) EndRoll();
  }
  if (m_pHolder && !(m_u32PushFlags & kLetGoAtMoveEnd)) CarryHolder(dt);
  if (m_pHolder) PlayHolderAnimations(frame);
  if (IsResting()) {
    if (m_pAnimationSet && m_i32OwnAnimation != kAnimResting &&
        m_OwnDriver.AnimationEndsWithin(m_OwnDriver.m_i32TargetSide, dt)) {
      BlendOwn(kAnimResting, true);
      EmitDust(m_pRestDust, GetWorldPosition());
    }
    // The state is not left until the holder has reached the hold animation, or there is no
    // holder.
    const bool holderInHold =
        m_pHolder == nullptr || m_pHolder->GetAppliedAnimation() ==
                                    GetHeroAnimation(m_pHolder, static_cast<std::uint32_t>(GetHoldAnimationIndex()));
    if (holderInHold) {
      // Tested before the other exits, so a block over a drop lets go of its holder and falls
      // instead of being held in the air.
      if (LastStepDropped()) {
        if (m_pHolder) {
          m_aEvents[1].Fire(this);
          ReleaseHolder(true);
        }
        return kFall;
      }
      if (m_pHolder == nullptr) return kIdle;
      m_aEvents[1].Fire(this);
      // Only a leader can ask for release here; another holder goes straight back to holding.
      if (!IsHeldByLeader()) return kHold;
      if (IsReleaseRequested()) {
        ReleaseHolder(true);
        return kIdle;
      }
      return kHold;
    }
  }
  // Reached on each update that stays in the roll, so the reservation follows the moving block.
  ReserveCells(true, true, CKVector3{0.0f, 0.0f, 0.0f});
  return kMove;
}
