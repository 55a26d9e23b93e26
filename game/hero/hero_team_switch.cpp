// The hero team's switches: a switch starts on a request (the current
// leader's control 8, a team command, a game object), waits for the switch
// delay, cycles past disabled candidates, waits until both heroes are
// settled, then hands the lead over (or makes the other player's leader
// current) and moves the camera. Framing keeps a second leader in view.

#include <cmath>

#include "audio/sound_listener.h"
#include "camera/camera_service.h"
#include "core/runtime/clock.h"
#include "game/common/game_utils.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_env.h"
#include "game/hero/hk_hero.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"

using namespace heroflag;

namespace {

constexpr std::uint32_t kW4SwitchedTo = 1u << 29;   // made current as the other player's leader
constexpr std::uint32_t kW4LeadMark = 1u << 6;      // the mark a switch hands to the new leader
constexpr std::uint32_t kW4ActionMark = 1u << 31;   // a game-layer action runs
constexpr std::uint16_t kGroundNoSwitch = 1u << 6;  // second ground flag word: no switching here
constexpr std::uint16_t kMessageLeadLost = 0xC46;

}  // namespace

float CKGrpHero::Now() {
  CKGameClock* clock = GetGameClock();
  CKClock* frame = clock ? clock->GetClock() : nullptr;
  return frame ? frame->GetGameTime() : 0.0f;
}

bool CKGrpHero::AnyHeroHasActionMark() const {
  for (std::uint8_t i = 0; i < m_u8RecordCount; ++i)
    if (m_ppHeroes[i] && (m_ppHeroes[i]->W(4) & kW4ActionMark)) return true;
  return false;
}

// The order of the tests matters: a leader is accepted before the team's locks are read, so the
// answer for it is true even under kSwitchLock or kSwitchBlock. SwitchHero tests kSwitchLock once
// more itself. For a follower, one hero of the team on ground marked kGroundNoSwitch is enough to
// refuse, whichever hero that is.
bool CKGrpHero::IsHeroSelectable(std::uint8_t index) {
  CKHkHero* hero = GetHero(index);
  if (hero == nullptr) return false;
  if (hero->IsLeader()) return true;
  if (m_u32Flags2 & (kSwitchLock | kSwitchBlock)) return false;
  for (std::uint8_t i = 0; i < m_u8RecordCount; ++i) {
    const CKHkHero* other = m_ppHeroes[i];
    const CGround* ground = other ? other->m_ground.m_pGround : nullptr;
    if (ground && (ground->m_u16Flags2 & kGroundNoSwitch)) return false;
  }
  return IsHeroSwitchable(index);
}

// Walks the team as a ring and tests start itself last: with 3 heroes and start 1 the order is 2,
// 0, 1. Leaders, empty places and heroes that can't be switched to are passed over first, so the
// predicate is not called with a null hero. A null predicate accepts the first hero left; kNone
// means nobody fits.
std::uint8_t CKGrpHero::FindNextCandidate(std::uint8_t start, bool (*predicate)(CKHkHero*)) {
  const std::uint8_t n = m_u8RecordCount;
  std::uint8_t i = start;
  for (std::uint8_t step = 0; step < n; ++step) {
    i = static_cast<std::uint8_t>(i + 1 >= n ? 0 : i + 1);
    CKHkHero* hero = GetHero(i);
    if (hero == nullptr || hero->IsLeader() || !IsHeroSwitchable(i)) continue;
    if (predicate == nullptr || predicate(hero)) return i;
  }
  return kNone;
}

// Unlike FindNextCandidate, this begins at the first leader's own index, which the leader test
// then skips. With 3 heroes led by hero 1, the followers are tried as 2, then 0.
std::uint8_t CKGrpHero::FindTakeableFollower() {
  const std::uint8_t n = m_u8RecordCount;
  std::uint8_t i = m_ppLeaders && m_ppLeaders[0] ? m_ppLeaders[0]->m_teamIndex : 0;
  for (std::uint8_t step = 0; step < n; ++step) {
    if (i >= n) i = 0;
    CKHkHero* hero = GetHero(i);
    if (hero && !hero->IsLeader() && hero->CanBeSteeredAsFollower()) return i;
    ++i;
  }
  return kNone;
}

// Called again each frame until the switch ends. The camera options are stored only when a switch
// starts or its pair changes, so later calls for the same pair can't alter them. immediate and
// mark are not stored and count only for the call that passes them.
void CKGrpHero::SwitchHero(std::uint8_t from, std::uint8_t candidate, bool noCameraMove, bool forceBlend,
                           bool immediate, bool mark, bool noBlend) {
  const std::uint8_t n = m_u8RecordCount;
  if (n == 0) return;
  // 1. Start, or restart for a new pair.
  const bool inProgress = IsSwitchInProgress();
  if (!inProgress || from != m_u8From || candidate != m_u8Candidate) {
    m_u8Candidate = candidate;
    m_u8From = from;
    m_fSwitchStart = Now();
    SetFlag(kSwitchNoCameraMove, noCameraMove);
    SetFlag(kSwitchForceBlend, forceBlend);
    SetFlag(kSwitchNoBlend, noBlend || (m_u32Flags2 & kNoBlendSwitches));
    if (!inProgress) m_aEventLists[4].Fire(this);
    SetFlag(kSwitchInProgress, true);
  }
  CKHkHero* f = GetHero(m_u8From);
  CKHkHero* c = GetHero(m_u8Candidate);
  // 2. The delay, candidate cycling, giving up, settling.
  if (!immediate) {
    if (Now() - m_fSwitchStart < m_fSwitchDelay) return;
    if (c && (c->IsDisabled() || c->Tuning(TuningByte::Selectable) == 0)) {
      // One step around the ring per call. The start time is kept, so the next candidate is judged
      // on the next call without a new delay.
      m_u8Candidate = static_cast<std::uint8_t>(m_u8Candidate + 1 >= n ? 0 : m_u8Candidate + 1);
      return;
    }
    if (m_u8Candidate == m_u8From || c == nullptr || !IsHeroSelectable(m_u8Candidate) ||
        (m_u32Flags2 & (kSwitchLock | kTeamOnHold))) {
      // Equal from and candidate is the idle state. UpdateSwitchAndFraming calls SwitchHero
      // whenever the two differ, so leaving them apart would begin the refused switch again on the
      // next frame.
      m_u8Candidate = m_u8From;
      SetFlag(kSwitchInProgress, false);
      return;
    }
    if ((f && !f->IsSettled()) || !c->IsSettled()) return;
  }
  if (f == nullptr || c == nullptr || m_u8Candidate == m_u8From) {
    m_u8Candidate = m_u8From;
    SetFlag(kSwitchInProgress, false);
    return;
  }
  // 3. The hand-over.
  const bool noCamera = (m_u32Flags2 & kSwitchNoCameraMove) != 0;
  const bool blend = (m_u32Flags2 & kSwitchForceBlend) != 0, unblended = (m_u32Flags2 & kSwitchNoBlend) != 0;
  if (c->IsLeader() && c->m_playerSlot != f->m_playerSlot) {
    MoveCameraToHero(f->m_position, c->m_position, GetHeroNode(c->m_teamIndex), blend, unblended);
    MakeCurrentHero(c, true);
    c->W(4) |= kW4SwitchedTo;
  } else {
    const std::uint8_t to = m_u8Candidate;
    OnLeadHandOver(m_u8From, to);
    // The old leader points to itself, so this loop makes it a follower along with its group. With
    // from 0, to 2 and leader indices 0, 0, 0, all three become 2; a hero led by another player's
    // leader keeps its index.
    for (std::uint8_t i = 0; i < n; ++i) {
      CKHkHero* hero = m_ppHeroes[i];
      if (hero == nullptr || hero->m_leaderIndex != m_u8From) continue;
      hero->m_leaderIndex = to;
      m_pHeroSlots[i] = kNone;
    }
    c->m_playerSlot = f->m_playerSlot;
    c->m_leaderIndex = c->m_teamIndex;
    SetBit(c->W(4), kW4LeadMark, mark);
    // Both calls depend on the leader indices just written: the old leader takes the follower
    // branch and drops its player's controls, the new one takes the leader branch and is made
    // current.
    f->ResetTeamRole(false, 0);
    c->ResetTeamRole(false, 1);
    if (!noCamera) MoveCameraToHero(f->m_position, c->m_position, GetHeroNode(to), blend, unblended);
    SortLeaders();
    PC_LOG(Info, "hero", "hero team: hero %u is current", static_cast<unsigned>(to));
    m_aEventLists[0].Fire(this);
    if (f->IsAttached() && f->m_attachedObject) f->m_attachedObject->HandleMessage(kMessageLeadLost, nullptr);
    m_u8From = to;
  }
  // 4. The end.
  m_fLastSwitch = Now();
  m_u8Candidate = m_u8From;
  SetFlag(kSwitchInProgress, false);
}

void CKGrpHero::MoveCameraToHero(const CKVector3& fromPoint, const CKVector3& toPoint, CKObject* node,
                                 bool forceBlend, bool noBlend) {
  // A hero without a node of its own keeps the camera and the listener where they are.
  if (node == nullptr) return;
  const CKVector3 d = game::Sub(toPoint, fromPoint);
  // Squared lengths are compared, so no root is needed. noBlend wins over forceBlend, and a cut
  // passes a blend time of 0.
  bool blend = forceBlend || game::Dot(d, d) < m_fCameraBlendDistance * m_fCameraBlendDistance;
  if (noBlend) blend = false;
  if (CKSrvCamera* camera = CKSrvCamera::Get()) {
    camera->SetTarget(node, blend ? m_fCameraBlendTime : 0.0f, false);
    if (blend) camera->KeepViewForBlend();
  }
  if (CKSoundListener* listener = HeroSoundListener())
    if (node->IsKindOf(CSGMovable::kTypeId)) listener->SetObject(static_cast<CSGMovable*>(node));
}

void CKGrpHero::UpdateSwitchAndFraming(CKClock* frame) {
  (void)frame;
  const std::uint8_t n = m_u8RecordCount;
  if (n == 0 || m_ppLeaders == nullptr) return;
  // 1-3. The current leader's switch control, then the running switch.
  bool blocked = (m_u32Flags2 & kTeamOnHold) != 0;
  for (std::uint8_t i = 0; i < n; ++i)
    if (m_ppHeroes[i] && (m_ppHeroes[i]->m_u32Flags & kLifeFrozen)) blocked = true;
  std::uint8_t next = m_u8Candidate;
  if (!blocked && Now() - m_fLastSwitch >= m_fSwitchCooldown) {
    for (CKHkHero** l = m_ppLeaders; *l; ++l) {
      CKHkHero* leader = *l;
      if ((leader->W(3) & kW3Control8) == 0 || leader != GetCurrentHero()) continue;
      // While a switch runs, the control moves its candidate on by one; otherwise counting starts
      // at the leader's own index. With 3 heroes, leader 1 first asks for 2, and a further request
      // during the switch asks for 0.
      if (!IsSwitchInProgress()) next = leader->m_teamIndex;
      next = static_cast<std::uint8_t>(next + 1 >= n ? 0 : next + 1);
      m_u8From = leader->m_teamIndex;
    }
  }
  if (IsSwitchInProgress() || m_u8From != next) SwitchHero(m_u8From, next, false, false, false, false, false);
  // 4. Framing: the camera's second target.
  CKObject* target = m_pSelectedNode;
  if (target == nullptr && m_u8LeaderCount > 1 &&
      (m_u32Flags2 & (kFramingOffCommand | kFramingLock | kFramingOff)) == 0) {
    std::uint32_t lost = 0, role2 = 0;
    CKHkHero* other = nullptr;
    bool visible = false;
    CKHkHero* current = GetCurrentHero();
    for (CKHkHero** l = m_ppLeaders; *l; ++l) {
      if ((*l)->W(4) & kW4RegroupWanted) ++lost;
      if ((*l)->m_roleCode == 2) ++role2;
      if (other == nullptr && *l != current) other = *l;
      visible = visible || (*l)->WasNodeDrawn();
    }
    // Leaders that want a regroup are taken off and each role code 2 adds one back. With two
    // leaders, one of them lost, 2 - 1 + 0 = 1 gives no second target, while 2 - 1 + 1 = 2 allows
    // one.
    if (visible && other && current && m_u8LeaderCount - lost + role2 >= 2) {
      const CKVector3 d = game::Sub(current->m_position, other->m_position);
      if (game::Dot(d, d) < m_fFramingDistance * m_fFramingDistance) {
        const CKVector3 unit = game::IsZero(d) ? d : game::Normalized(d);
        const float halfAngle = static_cast<float>(m_u16FramingAngle) * 0.5f * game::kRadiansPerDegree;
        // Refuses a leader that is nearly straight above or below. With an angle of 60 degrees the
        // half angle is 30 and its cosine 0.866, so a unit.y of 0.9 fails and 0.5 passes. Below
        // m_fFramingHeight the angle does not count.
        if (std::fabs(d.y) < m_fFramingHeight || std::fabs(unit.y) < std::cos(halfAngle))
          target = GetHeroNode(other->m_teamIndex);
      }
    }
  }
  if (target != m_pFramingTarget)
    if (CKSrvCamera* camera = CKSrvCamera::Get()) camera->SetLookNode(target);
  m_pFramingTarget = target;
}
