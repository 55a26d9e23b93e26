// The push-stack group: the shared tables, the claims, the faced stacks and the marker.
#include <cmath>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_service.h"
#include "core/io/stream.h"
#include "fx/fx_node.h"
#include "fx/fx_service.h"
#include "game/common/game_utils.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/push_stack.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/hot_spot.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kPushGroupLog = "mechanisms";

// Null comes back when the yellow pages, the manager or a hero group in slot 1 is absent or of
// another kind. Callers take null as "no team".
CKGrpHero* PushGroupTeam() {
  CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (object == nullptr || !object->IsKindOf(CKZqGameManager::kTypeId)) return nullptr;
  CKBase* group = static_cast<CKZqGameManager*>(object)->m_apGroups[1];
  return group && group->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(group) : nullptr;
}

// Works by setting or clearing the frozen flag and leaves the other flags alone. Null and nodes
// that are not leaves are ignored, so table entries can be passed in unchecked.
void PushGroupHide(CKObject* node, bool hidden) {
  if (node == nullptr || !node->IsKindOf(CSGLeaf::kTypeId)) return;
  auto* leaf = static_cast<CSGLeaf*>(node);
  leaf->SetFlags(hidden ? (leaf->GetFlags() | kSGFlagFrozen) : (leaf->GetFlags() & ~kSGFlagFrozen));
}

// N references into a table; false when the stream ends first.
bool ReadPushGroupTable(CKStream* stream, std::vector<CKObject*>* table, std::uint32_t n, TypeId kind) {
  // Sized before reading, so a stream that ends early leaves null entries behind rather than a
  // shorter table.
  table->assign(n, nullptr);
  for (std::uint32_t i = 0; i < n; ++i) {
    CKBase* object = nullptr;
    if (stream->ReadObjectRef(&object, kind) < 4) return false;
    (*table)[i] = static_cast<CKObject*>(object);
  }
  return true;
}

}  // namespace

CKGrpPushStack::~CKGrpPushStack() { ClearTables(); }

bool CKGrpPushStack::AcceptsHook(CKObject* object) {
  return object != nullptr && object->IsKindOf(CKHkPushStack::kTypeId);
}

std::int32_t CKGrpPushStack::Reset(std::uint32_t mode) {
  CKGroup::Reset(mode);
  return 1;
}

// The reads follow the record's order and must not be rearranged. A failed read returns 0 with the
// later fields unread.
std::int32_t CKGrpPushStack::Load(CKStream* stream, std::uint32_t mode) {
  if (CKGroup::Load(stream, mode) != 1) return 0;
  // Also zeroes the entry count, so a record whose count is refused leaves an empty group rather
  // than the previous tables.
  ClearTables();
  std::uint32_t n = 0;
  // Eight N-reference tables and N floats follow: at least 36 bytes an entry.
  if (!stream->ReadCount(&n, 9 * 4)) {
    PC_LOG(Error, kPushGroupLog, "push-stack group: hero entry count does not fit the record");
    return 0;
  }
  m_u32HeroEntries = n;
  CKBase* rigAnimations = nullptr;
  // The && chain stops at the first read that fails; nothing after it touches the stream.
  bool ok = stream->ReadObjectRef(&rigAnimations, CAnimationDictionary::kTypeId) >= 4 &&
            ReadPushGroupTable(stream, &m_Rigs, n, CSGMovable::kTypeId) &&
            ReadPushGroupTable(stream, &m_HeroAnimations, n, CAnimationDictionary::kTypeId);
  m_pRigAnimations = static_cast<CKObject*>(rigAnimations);
  ok = ok && stream->ReadObjectRef(&m_pEffortSounds) >= 4 && ReadPushGroupTable(stream, &m_Attachments, n, 0) &&
       ReadPushGroupTable(stream, &m_PlacementHotSpots, n, CSGHotSpot::kTypeId);
  for (std::uint32_t t = 0; ok && t < kSupportTables; ++t)
    ok = ReadPushGroupTable(stream, &m_SupportHotSpots[t], n, CSGHotSpot::kTypeId);
  ok = ok && stream->ReadObjectRef(&m_pBlockedParticles) >= 4 && stream->ReadObjectRef(&m_pUnused) >= 4 &&
       stream->ReadObjectRef(&m_pMarkerNode) >= 4 && stream->ReadObjectRef(&m_pGrabIconData) >= 4 &&
       stream->ReadObjectRef(&m_pLiftIconData) >= 4 && stream->ReadValue(&m_u8BlockSize);
  if (ok) {
    // Stored last entry first.
    m_GrabDistances.assign(n, 0.0f);
    // With n = 3 the first float read goes to entry 2, the next to entry 1 and the last to entry
    // 0.
    for (std::uint32_t i = 0; ok && i < n; ++i) ok = stream->ReadValue(&m_GrabDistances[n - 1 - i]);
  }
  ok = ok && stream->ReadValue(&m_fMarkerHalfPeriod) && stream->ReadValue(&m_vMarkerScale.x) &&
       stream->ReadValue(&m_vMarkerScale.y) && stream->ReadValue(&m_vMarkerScale.z) &&
       stream->ReadValue(&m_fMarkerHeight) && stream->ReadValue(&m_fMarkerOffset);
  if (!ok) {
    PC_LOG(Error, kPushGroupLog, "push-stack group: record ends early at %d", stream->Tell());
    return 0;
  }
  if (m_u8BlockSize == 0) {
    PC_LOG(Warn, kPushGroupLog, "push-stack group: block size 0 taken as 1");
    // A size of 0 would give FindFacedStacks a zero search range and would count as even in
    // AfterLoad.
    m_u8BlockSize = 1;
  }
  return 1;
}

// Sizes the per-hero state once the tables are known, and only for kModeLevel; other modes just
// pass the base result on.
std::int32_t CKGrpPushStack::AfterLoad(std::uint32_t mode) {
  const std::int32_t result = CKLifeObject::AfterLoad(mode);
  if (mode != kModeLevel) return result;
  m_Claims.assign(m_u32HeroEntries, nullptr);
  CKGrpHero* team = PushGroupTeam();
  // Sized by the team's hero count, not by the record's entries. Without a team it stays empty and
  // FindFacedStacks returns at once.
  m_FacedStacks.assign(team ? team->GetHeroCount() : 0, nullptr);
  m_u32Flags = (m_u8BlockSize % 2 == 0) ? (m_u32Flags | kEvenSize) : (m_u32Flags & ~kEvenSize);
  return result;
}

void CKGrpPushStack::ClearTables() {
  m_Rigs.clear();
  m_HeroAnimations.clear();
  m_Attachments.clear();
  m_PlacementHotSpots.clear();
  for (auto& table : m_SupportHotSpots) table.clear();
  m_GrabDistances.clear();
  m_Claims.clear();
  m_FacedStacks.clear();
  m_u32HeroEntries = 0;
}

// The member and child links are set to null before the base class releases its data, so the base
// call no longer finds them.
void CKGrpPushStack::ReleaseData() {
  m_pMembers = nullptr;
  m_pFirstChild = nullptr;
  ClearTables();
  CKGroup::ReleaseData();
}

void CKGrpPushStack::ShowRigs(bool show) {
  for (CKObject* rig : m_Rigs) PushGroupHide(rig, !show);
}

// Puts the group in its starting state: no claims, no faced stacks, no marker request, rigs
// visible.
void CKGrpPushStack::Activate() {
  for (auto& claim : m_Claims) claim = nullptr;
  // The rigs are shown and play the table's first animation from its start.
  ShowRigs(true);
  auto* table = m_pRigAnimations && m_pRigAnimations->IsKindOf(CAnimationDictionary::kTypeId)
                    ? static_cast<CAnimationDictionary*>(m_pRigAnimations)
                    : nullptr;
  GfxAnimation* first = table ? table->GetAnimation(0, 0) : nullptr;
  for (CKObject* rig : m_Rigs)
    if (first && rig && rig->IsKindOf(CAnimatedNode::kTypeId)) static_cast<CAnimatedNode*>(rig)->PlayAnimation(first, 0.0f);
  for (auto& faced : m_FacedStacks) faced = nullptr;
  // The start of the marker's cycle, the same value UpdateMarker rewinds to while nobody asks for
  // the marker.
  m_fMarkerTime = -m_fMarkerHalfPeriod;
  m_vMarkerA = CKVector3{0.0f, 0.0f, 0.0f};
  m_pMarkerRequester = nullptr;
}

CSGMovable* CKGrpPushStack::GetRig(std::uint32_t teamIndex) const {
  CKObject* rig = Entry(m_Rigs, teamIndex);
  return rig && rig->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(rig) : nullptr;
}

CSGHotSpot* CKGrpPushStack::GetPlacementHotSpot(std::uint32_t teamIndex) const {
  return static_cast<CSGHotSpot*>(Entry(m_PlacementHotSpots, teamIndex));
}

// The table number is checked here because it indexes a fixed array.
CSGHotSpot* CKGrpPushStack::GetSupportHotSpot(std::uint32_t table, std::uint32_t teamIndex) const {
  return table < kSupportTables ? static_cast<CSGHotSpot*>(Entry(m_SupportHotSpots[table], teamIndex)) : nullptr;
}

// A slot has one owner at a time. A second claim fails even when it comes from the stack that
// already holds it.
bool CKGrpPushStack::ClaimHeroSlot(CKHkPushStack* stack, std::uint32_t teamIndex) {
  if (teamIndex >= m_Claims.size() || m_Claims[teamIndex] != nullptr) return false;
  m_Claims[teamIndex] = stack;
  return true;
}

// Only the owner can give a slot back. The null test matters because an empty slot would otherwise
// match a null stack and be reported as released.
bool CKGrpPushStack::ReleaseHeroSlot(CKHkPushStack* stack, std::uint32_t teamIndex) {
  if (teamIndex >= m_Claims.size() || m_Claims[teamIndex] != stack || stack == nullptr) return false;
  m_Claims[teamIndex] = nullptr;
  return true;
}

// Can be called every frame: a sound already playing is left alone, so its position is the one
// given when it started.
void CKGrpPushStack::PlayEffortSound(std::uint32_t teamIndex, const CKVector3& position) {
  if (teamIndex >= m_u32HeroEntries || m_pEffortSounds == nullptr) return;
  CKSound* sound = m_pEffortSounds->GetSound(teamIndex);
  if (sound == nullptr || sound->IsPlaying()) return;
  sound->SetLoop(true);
  sound->SetPosition(position);
  sound->Play(0.0f);
}

void CKGrpPushStack::StopEffortSound(std::uint32_t teamIndex) {
  CKSound* sound = m_pEffortSounds && teamIndex < m_u32HeroEntries ? m_pEffortSounds->GetSound(teamIndex) : nullptr;
  if (sound) sound->Stop(false);
}

// A request lasts for one Update, so a stack must repeat it each frame to keep the marker up. A
// new requester starts at time 0, the half shown at B; the same requester keeps its place in the
// cycle. A zero vector for a counts as no request.
void CKGrpPushStack::RequestMarker(CKObject* requester, const CKVector3& a, const CKVector3& b) {
  if (requester != m_pMarkerRequester) m_fMarkerTime = 0.0f;
  m_pMarkerRequester = requester;
  m_vMarkerA = a;
  m_vMarkerB = b;
}

CKNodeFx* CKGrpPushStack::TakeIcon(CKFxData* data, CKObject* owner) {
  CKSrvFx* fx = CKSrvFx::Get();
  return fx && data ? fx->TakeFree(data, owner) : nullptr;
}

void CKGrpPushStack::Update(CKClock* frame) {
  FindFacedStacks();
  UpdateMarker(frame ? frame->GetFrameLength() : 0.0f);
  // Must come after UpdateMarker, which reads this vector to see whether the marker was asked for
  // this frame.
  m_vMarkerA = CKVector3{0.0f, 0.0f, 0.0f};
}

// Gives each grounded leader the stack it faces best. The score is distance minus half the facing
// cosine, and the lowest wins: 2.0 away with cosine 1.0 scores 1.5 and beats 1.8 away with cosine
// 0.4, which scores 1.6.
void CKGrpPushStack::FindFacedStacks() {
  CKGrpHero* team = PushGroupTeam();
  if (team == nullptr || m_FacedStacks.empty()) return;
  const float half = static_cast<float>(m_u8BlockSize) * CKHkPushStack::kCellSize * 0.5f;
  const float limit = 2.0f * half * half;
  CKHkHero** leaders = team->GetLeaders();
  const std::uint32_t count = leaders ? team->GetLeaderCount() : 0;
  for (std::uint32_t i = count; i-- > 0;) {
    if (i >= m_FacedStacks.size()) continue;
    // Cleared before the tests below, so a leader who is airborne or has no position faces
    // nothing.
    m_FacedStacks[i] = nullptr;
    CKHkHero* hero = leaders[i];
    const CKVector3* at = hero ? hero->GetPosition() : nullptr;
    if (at == nullptr || hero->IsAirborne()) continue;
    const CKVector3 facing = *hero->GetFacingDirection();
    float best = limit;
    CKHkPushStack* taken = nullptr;
    ForEachStack([&](CKHkPushStack* stack) {
      const CKVector3 p = stack->GetWorldPosition();
      // Stacks on another level are skipped: with a height of 1, a difference of 0.8 passes and
      // 0.9 does not.
      if (!(std::fabs(p.y - at->y) < 0.85f * stack->m_fHeight)) return;
      const CKVector3 to = game::Sub(p, *at);
      const float d = game::Length(to);
      // Avoids dividing by zero when the leader stands exactly at the stack's position.
      if (d <= 0.0f) return;
      const float v = game::Dot(facing, game::Scale(to, 1.0f / d));
      // Drops stacks behind the leader or exactly to the side.
      if (!(v > 0.0f)) return;
      if (d <= v / 2.0f + best) {
        taken = stack;
        best = d - v / 2.0f;
      }
    });
    m_FacedStacks[i] = taken;
  }
}

// Runs a cycle from -t to t. In the negative half the marker hangs upside down at A, in the other
// half it stands upright at B.
void CKGrpPushStack::UpdateMarker(float dt) {
  CSGMovable* node = m_pMarkerNode && m_pMarkerNode->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(m_pMarkerNode)
                                                                                  : nullptr;
  const float t = m_fMarkerHalfPeriod;
  if (game::IsZero(m_vMarkerA)) {
    PushGroupHide(node, true);
    // Rewinding here makes a requester that returns after a pause start again with the half at A.
    m_fMarkerTime = -t;
    return;
  }
  PushGroupHide(node, false);
  CKVector3 at = m_vMarkerB;
  CKVector3 up{0.0f, 1.0f, 0.0f};
  float g = 0.0f;
  if (t > 0.0f) {
    const float before = m_fMarkerTime;
    m_fMarkerTime += dt;
    // The overshoot is dropped: with t = 0.5, 0.49 plus 0.03 restarts at -0.5.
    if (m_fMarkerTime >= t) m_fMarkerTime = -t;
    if (m_fMarkerTime < 0.0f) {
      at = m_vMarkerA;
      up = CKVector3{0.0f, -1.0f, 0.0f};
    } else if (before < 0.0f) {
      // Reached once per crossing from the A half to the B half, for example from -0.01 to 0.02,
      // so the particles go off once as the marker arrives at B.
      ++m_u32MarkerEmissions;
      if (m_pBlockedParticles) {
        m_pBlockedParticles->AddEmitPoint(&m_vMarkerB);
        m_pBlockedParticles->SetEmitting(true);
      }
    }
    // Gives -1 at either end of the cycle, 0 halfway through each half and 1 at time 0, so the
    // marker is highest and largest as it changes place.
    g = std::cos(m_fMarkerTime / t * -3.1415927f);
  } else {
    // No period: upright at B, no bobbing.
    m_fMarkerTime = 0.0f;
  }
  // Tested this late so that the timing and the particles go on without a marker node.
  if (node == nullptr) return;
  // Rebuilt from identity each frame so that the last frame's turn and scale do not carry over.
  node->SetIdentity();
  CKSrvCamera* camera = CKSrvCamera::Get();
  // The marker is turned against the camera's forward direction; without a camera it uses -z.
  CKVector3 away = camera ? game::Scale(camera->m_Desired.m_vForward, -1.0f) : CKVector3{0.0f, 0.0f, -1.0f};
  node->OrientAtUp(&away, &up);
  at.y += g * m_fMarkerHeight + m_fMarkerOffset;
  game::PlaceNode(node, at);
  // With a scale of 0.2 on an axis the size swings between 0.8 and 1.2.
  node->ScaleXYZ(g * m_vMarkerScale.x + 1.0f, g * m_vMarkerScale.y + 1.0f, g * m_vMarkerScale.z + 1.0f);
}
