/*
 * Runs the team of heroes: who leads, who follows, which hero is current, and what outside
 * messages and conditions may change or ask. Load reads the record with its references and tuning,
 * AfterLoad then sizes the run-time arrays from the counts read, and OnRestart puts the run state
 * back to the loaded values. Each Update sorts the heroes into leaders and followers before
 * anything that relies on that order. The hero and node arrays are parallel, indexed by team index
 * and bounded by m_u8RecordCount, and m_i8Current is an index into them or -1.
 */
#include "game/hero/grp_hero.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/sound_listener.h"
#include "camera/camera_service.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/class_registry.h"
#include "game/flow/common_game_manager.h"
#include "game/hero/hero_env.h"
#include "game/hero/hk_hero.h"
#include "game/hero/hk_zq_hero.h"
#include "input_logic/bind_request.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"

namespace {

// Null means either a count of zero or a failed allocation, so a caller has to look at its count
// to tell them apart. The elements are constructed in place and must be released through
// FreeArray.
template <class T>
T* AllocArray(std::size_t count) {
  if (count == 0) return nullptr;
  void* block = AllocMemory(sizeof(T) * count);
  if (block == nullptr) return nullptr;
  T* array = static_cast<T*>(block);
  for (std::size_t i = 0; i < count; ++i) new (&array[i]) T();
  return array;
}

// The count must be the one the array was allocated with, since that many destructors run. The
// caller's pointer is nulled, which makes a second call do nothing.
template <class T>
void FreeArray(T*& array, std::size_t count) {
  if (array == nullptr) return;
  for (std::size_t i = 0; i < count; ++i) array[i].~T();
  FreeMemory(array);
  array = nullptr;
}

// A result below 4 counts as a failed read. Entries read before the failure stay in the array, so
// the caller should have nulled it beforehand.
template <class T>
bool ReadRefs(CKStream* stream, T** array, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) {
    CKBase* object = nullptr;
    if (stream->ReadObjectRef(&object, T::kTypeId) < 4) return false;
    array[i] = static_cast<T*>(object);
  }
  return true;
}

// Without an array, null references are written in its place, so the record keeps the length that
// Load expects.
bool WriteRefs(CKStream* stream, CKObject* const* array, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i)
    if (stream->WriteObjectRef(array ? array[i] : nullptr) < 4) return false;
  return true;
}

bool WriteEventList(CKStream* stream, const CKEventList& list) {
  // The entries are the trigger pool's; the record keeps their references.
  const std::uint32_t count = list.GetCount();
  if (!stream->WriteValue(count)) return false;
  for (std::uint32_t i = 0; i < count; ++i)
    if (stream->WriteObjectRef(reinterpret_cast<CKBase*>(list.GetEntry(i))) < 4) return false;
  return true;
}

float DistanceSq(const CKVector3& a, const CKVector3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

}  // namespace

// ---------------------------------------------------------------- CKGrpHero

CKGrpHero::CKGrpHero() { m_u32UpdateKey = 0x8000001Du; }

CKGrpHero::~CKGrpHero() { FreeArrays(); }

// Without a game manager the compile-time maximum is used.
std::uint8_t CKGrpHero::MaxPlayers() {
  IKCommonGameManager* manager = HeroGameManager();
  return manager ? manager->GetMaxPlayerCount() : IKCommonGameManager::kPlayers;
}

// The slot arrays are destroyed by m_u8SlotsPerLeader and m_u8RecordCount, so this must run while
// both still hold the values used for the allocation. Only the pointer arrays are freed, not the
// heroes and nodes they point to.
void CKGrpHero::FreeArrays() {
  const std::uint8_t players = IKCommonGameManager::kPlayers;
  FreeMemory(m_ppHeroes);
  FreeMemory(m_ppCurrentHeroNodes);
  FreeMemory(m_ppOtherLeaderNodes);
  FreeMemory(m_ppLeaderNodes);
  FreeMemory(m_ppLeaders);
  FreeMemory(m_ppFollowers);
  FreeMemory(m_pHeroSlots);
  m_ppHeroes = m_ppLeaders = m_ppFollowers = nullptr;
  m_ppCurrentHeroNodes = m_ppOtherLeaderNodes = m_ppLeaderNodes = nullptr;
  m_pHeroSlots = nullptr;
  FreeArray(m_pSlots, static_cast<std::size_t>(players) * m_u8SlotsPerLeader);
  FreeArray(m_pExtraSlots, m_u8RecordCount);
  FreeArray(m_pSlotGrounds, static_cast<std::size_t>(players) * m_u8SlotsPerLeader);
}

// Walks the node arrays by the record count, so it has to come before FreeArrays and before the
// count is zeroed.
void CKGrpHero::GiveBackHeroNodes() {
  // MoveCameraToHero and SetCompetitors hand the listener and the camera service a hero's
  // node; both take it back here, before the node goes with the level.
  CKSoundListener* listener = HeroSoundListener();
  CKSrvCamera* camera = CKSrvCamera::Get();
  for (std::uint8_t i = 0; i < m_u8RecordCount; ++i) {
    for (CKObject** nodes : {m_ppCurrentHeroNodes, m_ppOtherLeaderNodes, m_ppLeaderNodes}) {
      const CKObject* node = nodes ? nodes[i] : nullptr;
      if (listener) listener->ReleaseObject(node);
      if (camera) camera->ReleaseObject(node);
    }
  }
}

// The order is fixed: the nodes are given back while their arrays exist, and the count is cleared
// last because FreeArrays needs it for the extra slots.
void CKGrpHero::ReleaseData() {
  GiveBackHeroNodes();
  m_pFirstChild = nullptr;
  m_pMembers = nullptr;
  FreeArrays();
  m_u8RecordCount = 0;
}

// The first caller settles the mode and later ones must agree. After a first call with 1, a call
// with 0 returns false and the mode stays 1.
bool CKGrpHero::TakeHeroMode(std::uint8_t mode) {
  if (m_u8HeroModeSet && mode != m_u8Mode) return false;
  m_u8Mode = mode;
  m_u8HeroModeSet = 1;
  return true;
}

// Reads the team's own record only in level mode; other modes stop after the base class. The
// reading order is the record's layout and must stay in step with Save. Each failure in the team's
// own part is logged and returns 0, leaving the count and arrays as they are for ReleaseData to
// clear.
std::int32_t CKGrpHero::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHookGroup::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  const auto fail = [](const char* field) {
    PC_LOG(Error, "hero", "hero team: %s", field);
    return 0;
  };
  std::uint8_t teamMode = 0, n = 0;
  if (!stream->ReadValue(&teamMode) || !stream->ReadValue(&n)) return fail("record ends before the hero count");
  // A hero may have settled the mode through TakeHeroMode before this record is read, and the
  // record must then agree with it.
  if (m_u8HeroModeSet && teamMode != m_u8Mode) return fail("mode differs from the one its heroes carry");
  m_u8Mode = teamMode;
  if (n != GetHeroCount()) {
    PC_LOG(Error, "hero", "hero team: hero count %u is not the mode's %u", n, GetHeroCount());
    return 0;
  }
  // Frees what an earlier load left, before the record count and the slots per leader are
  // overwritten, since both are needed to destroy the old slots.
  FreeArrays();
  m_u8RecordCount = n;
  m_ppHeroes = static_cast<CKHkHero**>(AllocMemory(sizeof(CKHkHero*) * n));
  m_ppCurrentHeroNodes = static_cast<CKObject**>(AllocMemory(sizeof(CKObject*) * n));
  m_ppOtherLeaderNodes = static_cast<CKObject**>(AllocMemory(sizeof(CKObject*) * n));
  m_ppLeaderNodes = static_cast<CKObject**>(AllocMemory(sizeof(CKObject*) * n));
  if (!m_ppHeroes || !m_ppCurrentHeroNodes || !m_ppOtherLeaderNodes || !m_ppLeaderNodes) return fail("out of memory");
  // Null until read: a record cut inside its references leaves ReleaseData nothing stale to give back.
  for (CKObject** nodes : {m_ppCurrentHeroNodes, m_ppOtherLeaderNodes, m_ppLeaderNodes}) std::fill_n(nodes, n, nullptr);
  std::fill_n(m_ppHeroes, n, nullptr);
  if (!ReadRefs(stream, m_ppHeroes, n) || stream->ReadObjectRef(&m_pReservedRef) < 4 ||
      !ReadRefs(stream, m_ppCurrentHeroNodes, n) || !ReadRefs(stream, m_ppOtherLeaderNodes, n) ||
      !ReadRefs(stream, m_ppLeaderNodes, n))
    return fail("record ends inside its references");
  for (CKEventList& list : m_aEventLists)
    if (list.Load(stream, mode) != 1) return fail("event list unreadable");
  if (stream->ReadObjectRef(&m_pValueObject) < 4) return fail("record ends before the value object");
  // The chain stops at the first failed read, so fields after it keep their previous values.
  bool ok = stream->ReadValue(&m_fLoadedSwitchDelay) && stream->ReadValue(&m_u32Reserved1) &&
            stream->ReadValue(&m_fCameraBlendDistance) && stream->ReadValue(&m_fCameraBlendTime) &&
            stream->ReadValue(&m_fLoadedRadius) && stream->ReadValue(&m_fSlotHysteresis) &&
            stream->ReadValue(&m_fMaxSlotHeight) && stream->ReadValue(&m_fMaxFreeDistance) &&
            stream->ReadValue(&m_fFramingDistance) && stream->ReadValue(&m_fFramingHeight) &&
            stream->ReadValue(&m_u32Reserved2) && stream->ReadValue(&m_fSwitchCooldown) &&
            stream->ReadValue(&m_u16FramingAngle) && stream->ReadValue(&m_u16FrontAngle) &&
            stream->ReadValue(&m_u16ForbiddenGroundFlags) && stream->ReadValue(&m_u8SlotsPerLeader);
  if (!ok) return fail("record ends inside its tuning");
  // AfterLoad multiplies the player count by this number, so zero would leave the team with no
  // formation slots or slot grounds at all.
  if (m_u8SlotsPerLeader == 0) return fail("no formation slots per leader");
  return 1;
}

// Mirrors Load field by field; a change to the order or width of a field has to be made in both.
std::int32_t CKGrpHero::Save(CKStream* stream, std::uint32_t mode) {
  if (CKHookGroup::Save(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  const std::uint8_t n = m_u8RecordCount;
  bool ok = stream->WriteValue(m_u8Mode) && stream->WriteValue(n) &&
            WriteRefs(stream, reinterpret_cast<CKObject* const*>(m_ppHeroes), n) &&
            stream->WriteObjectRef(m_pReservedRef) == 4 && WriteRefs(stream, m_ppCurrentHeroNodes, n) &&
            WriteRefs(stream, m_ppOtherLeaderNodes, n) && WriteRefs(stream, m_ppLeaderNodes, n);
  // Once a write has failed, ok keeps the remaining lists and fields from being written.
  for (const CKEventList& list : m_aEventLists) ok = ok && WriteEventList(stream, list);
  // The loaded switch delay and radius are written, not the running m_fSwitchDelay and m_fRadius,
  // so changes made during play do not get into the record.
  ok = ok && stream->WriteObjectRef(m_pValueObject) == 4 && stream->WriteValue(m_fLoadedSwitchDelay) &&
       stream->WriteValue(m_u32Reserved1) && stream->WriteValue(m_fCameraBlendDistance) &&
       stream->WriteValue(m_fCameraBlendTime) && stream->WriteValue(m_fLoadedRadius) &&
       stream->WriteValue(m_fSlotHysteresis) && stream->WriteValue(m_fMaxSlotHeight) &&
       stream->WriteValue(m_fMaxFreeDistance) && stream->WriteValue(m_fFramingDistance) &&
       stream->WriteValue(m_fFramingHeight) && stream->WriteValue(m_u32Reserved2) &&
       stream->WriteValue(m_fSwitchCooldown) && stream->WriteValue(m_u16FramingAngle) &&
       stream->WriteValue(m_u16FrontAngle) && stream->WriteValue(m_u16ForbiddenGroundFlags) &&
       stream->WriteValue(m_u8SlotsPerLeader);
  return ok ? 1 : 0;
}

// Builds the run-time arrays once per load. An existing m_ppLeaders means they are already there,
// and the call then changes nothing.
std::int32_t CKGrpHero::AfterLoad(std::uint32_t mode) {
  if (CKLifeObject::AfterLoad(mode) != 1) return 0;
  if (mode != kModeLevel || m_ppLeaders != nullptr) return 1;
  const std::uint8_t n = m_u8RecordCount;
  const std::size_t players = IKCommonGameManager::kPlayers;
  const std::size_t slots = players * m_u8SlotsPerLeader;
  // The leader and follower arrays hold one entry more than their greatest content, because
  // SortLeaders ends both lists with a null. With n heroes all following, that null lands at index
  // n.
  m_ppLeaders = static_cast<CKHkHero**>(AllocMemory(sizeof(CKHkHero*) * (players + 1)));
  m_ppFollowers = static_cast<CKHkHero**>(AllocMemory(sizeof(CKHkHero*) * (n + 1u)));
  m_pHeroSlots = static_cast<std::uint8_t*>(AllocMemory(n + 1u));
  m_pSlots = AllocArray<CKFormationSlot>(slots);
  m_pExtraSlots = AllocArray<CKFormationSlot>(n);
  m_pSlotGrounds = AllocArray<CKGroundContact>(slots);
  if (!m_ppLeaders || !m_ppFollowers || !m_pHeroSlots || (slots && (!m_pSlots || !m_pSlotGrounds))) {
    PC_LOG(Error, "hero", "hero team: out of memory for its run-time arrays");
    return 0;
  }
  std::fill_n(m_ppLeaders, players + 1, nullptr);
  std::fill_n(m_ppFollowers, n + 1u, nullptr);
  std::fill_n(m_pHeroSlots, n + 1u, kNone);
  m_i8Current = -1;
  AfterAllocate();
  return 1;
}

// In the three save modes only the base class resets. In the others the team registers itself for
// saving and passes the reset on to its nodes and value object.
std::int32_t CKGrpHero::Reset(std::uint32_t mode) {
  CKGroup::Reset(mode);
  if (mode == kModeLevelSave || mode == kModeSaveProfile || mode == kModeSaveRecords) return 1;
  RegisterObjectForSave(this);
  for (std::uint8_t i = 0; i < m_u8RecordCount; ++i) {
    for (CKObject** nodes : {m_ppCurrentHeroNodes, m_ppOtherLeaderNodes, m_ppLeaderNodes})
      if (nodes && nodes[i]) nodes[i]->Reset(mode);
  }
  if (m_pValueObject) m_pValueObject->Reset(mode);
  return 1;
}

void CKGrpHero::OnStart() {
  if (CKSoundListener* listener = HeroSoundListener()) {
    listener->UseCameraPosition(true);
    listener->UseCameraOrientation(true);
  }
}

// Puts the run state back to the loaded values. With no current hero and kFirstUpdateDone cleared,
// the next Update goes through its first-time branch again.
void CKGrpHero::OnRestart() {
  m_fSwitchDelay = m_fLoadedSwitchDelay;
  m_u8LeaderCount = m_u8FollowerCount = 0;
  m_pSelectedNode = nullptr;
  m_u8From = m_u8Candidate = 0;
  m_fSwitchStart = m_fLastSwitch = -1000.0f;
  m_i8Current = -1;
  if (m_pHeroSlots) std::fill_n(m_pHeroSlots, m_u8RecordCount, kNone);
  m_fRadius = m_fLoadedRadius;
  m_vViewDirection = CKVector3{0.0f, 0.0f, 0.0f};
  m_u8CommandLeader = m_u8CommandFollower = 0;
  m_u32Flags2 = 0;
  const std::size_t slots = static_cast<std::size_t>(IKCommonGameManager::kPlayers) * m_u8SlotsPerLeader;
  for (std::size_t i = 0; m_pSlotGrounds && i < slots; ++i) m_pSlotGrounds[i].Reset();
  // Must stay after the flags are cleared, because SortLeaders sets kLeadersSorted in that same
  // word.
  SortLeaders();
}

// Leadership can change between updates, so the lists are rebuilt here before the formation slots
// and the switch logic run.
void CKGrpHero::Update(CKClock* frame) {
  SetFlag(kFight, HeroTeamInFight());
  SortLeaders();
  // The first update after a restart sets detection on the heroes' own nodes and picks the current
  // hero. Passing null takes the first sorted leader, which is why the sort has to come earlier.
  if ((m_u32Flags2 & kFirstUpdateDone) == 0) {
    for (std::uint8_t i = 0; i < m_u8RecordCount; ++i)
      if (m_ppHeroes[i]) CaptureDetection(m_ppHeroes[i]->m_pNode, true);
    MakeCurrentHero(nullptr, false);
    PC_LOG(Info, "hero", "hero team: %u heroes (%s), hero %d current", m_u8RecordCount,
           m_u8Mode == 1 ? "competition" : "adventure", m_i8Current);
  }
  ComputeFormationSlots();
  UpdateSwitchAndFraming(frame);
  UpdateTalkAnimations(frame);
  m_u32Flags2 |= kFirstUpdateDone;
}

// Gives null for an index past the count and before the record is loaded; an entry inside the
// range may be null too.
CKHkHero* CKGrpHero::GetHero(std::uint8_t index) const {
  return m_ppHeroes && index < m_u8RecordCount ? m_ppHeroes[index] : nullptr;
}

CKHkHero* CKGrpHero::GetCurrentHero() const {
  return m_i8Current < 0 ? nullptr : GetHero(static_cast<std::uint8_t>(m_i8Current));
}

CKObject* CKGrpHero::GetHeroNode(std::uint8_t index) const {
  return m_ppCurrentHeroNodes && index < m_u8RecordCount ? m_ppCurrentHeroNodes[index] : nullptr;
}

CKObject* CKGrpHero::GetCurrentHeroNode() const {
  return m_i8Current < 0 ? nullptr : GetHeroNode(static_cast<std::uint8_t>(m_i8Current));
}

// Locking also drops a switch under way by putting the candidate back to m_u8From. Unlocking only
// clears the flag and does not resume it.
void CKGrpHero::SetSwitchLock(bool lock) {
  SetFlag(kSwitchLock, lock);
  if (lock) {
    m_u8Candidate = m_u8From;
    SetFlag(kSwitchInProgress, false);
  }
}

// A negative index clears the selection, and so does one past the hero count, since GetHeroNode
// then gives null.
void CKGrpHero::SelectHeroNode(std::int8_t index) {
  m_pSelectedNode = index < 0 ? nullptr : GetHeroNode(static_cast<std::uint8_t>(index));
}

// Only lists 1 to 3 can be fired through this call; 0 and higher numbers are ignored.
void CKGrpHero::FireEventList(std::uint32_t list) {
  if (list >= 1 && list <= 3) m_aEventLists[list].Fire(this);
}

// Rebuilds both lists from what each hero says of itself. Leaders beyond the player limit are
// counted but not stored: with a limit of 2 and three leaders, m_u8LeaderCount is 3 while the list
// holds two and a null. The limit must not exceed kPlayers, for which the array is sized.
void CKGrpHero::SortLeaders() {
  if (m_ppLeaders == nullptr || m_ppFollowers == nullptr) return;
  const std::uint8_t players = MaxPlayers();
  std::uint8_t stored = 0;
  m_u8LeaderCount = m_u8FollowerCount = 0;
  for (std::uint8_t i = 0; i < m_u8RecordCount; ++i) {
    CKHkHero* hero = m_ppHeroes[i];
    if (hero == nullptr) continue;
    if (hero->IsLeader()) {
      if (stored < players) m_ppLeaders[stored++] = hero;
      ++m_u8LeaderCount;
    } else {
      m_ppFollowers[m_u8FollowerCount++] = hero;
    }
  }
  m_ppLeaders[stored] = nullptr;
  m_ppFollowers[m_u8FollowerCount] = nullptr;
  // Ordering by player slot makes m_ppLeaders[0] the leader with the lowest slot, which
  // MakeCurrentHero and the conditions take as the first leader. Leaders with equal slots come in
  // no fixed order.
  std::sort(m_ppLeaders, m_ppLeaders + stored,
            [](const CKHkHero* a, const CKHkHero* b) { return a->GetLeaderPlayerSlot() < b->GetLeaderPlayerSlot(); });
  m_u32Flags2 |= kLeadersSorted;
}

// A follower is refused, and null stands for the first leader. A given hero replaces an existing
// current one only when forced: with hero 0 current, passing hero 2 unforced leaves 0 in place,
// yet the detection below is still refreshed.
void CKGrpHero::MakeCurrentHero(CKHkHero* hero, bool force) {
  if (hero != nullptr && !hero->IsLeader()) return;
  CKHkHero* current = hero ? hero : (m_ppLeaders ? m_ppLeaders[0] : nullptr);
  if (current == nullptr) return;
  if (force || m_i8Current < 0 || hero == nullptr) {
    m_i8Current = static_cast<std::int8_t>(current->m_teamIndex);
    // The manager is told the player slot of the hero, which is not the same number as its team
    // index.
    if (IKCommonGameManager* manager = HeroGameManager()) manager->m_u8CurrentPlayer = current->m_playerSlot;
  }
  for (std::uint8_t i = 0; i < m_u8RecordCount; ++i) {
    CKHkHero* h = m_ppHeroes[i];
    const bool leads = h && h->IsLeader();
    const bool isCurrent = static_cast<std::int8_t>(i) == m_i8Current;
    // With heroes 0 and 1 leading, 2 following and 0 current, hero 0 has its current and leader
    // nodes on, hero 1 its other-leader and leader nodes, and hero 2 none.
    CaptureDetection(m_ppCurrentHeroNodes[i], isCurrent);
    CaptureDetection(m_ppOtherLeaderNodes[i], leads && !isCurrent);
    CaptureDetection(m_ppLeaderNodes[i], leads);
  }
}

// A leader passes without further tests, even when disabled. A follower must be selectable by its
// tuning, must not carry the starts-disabled flag and must not be disabled now.
bool CKGrpHero::IsHeroSwitchable(std::uint8_t index) {
  CKHkHero* hero = GetHero(index);
  if (hero == nullptr) return false;
  if (hero->IsLeader()) return true;
  return hero->Tuning(TuningByte::Selectable) != 0 && (hero->W(1) & heroflag::kW1StartsDisabled) == 0 &&
         !hero->IsDisabled();
}

// Returns 0 for a message carried out and 2 for a payload that names no valid hero or player.
// Numbers it does not know go to the base class.
std::int32_t CKGrpHero::HandleMessage(std::uint16_t messageId, void* payload) {
  // Most messages carry a plain number in the pointer itself, so it must not be dereferenced
  // there; 0xC06 and 0x2666 are the ones that treat it as an address.
  const auto value = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(payload));
  const auto validHero = [&]() { return value != -1 && value >= 0 && value < m_u8RecordCount; };
  switch (messageId) {
    case 0xC00:
    case 0xC01: {
      CKHkHero* hero = validHero() ? GetHero(static_cast<std::uint8_t>(value)) : nullptr;
      // The hero must already have the role the message names: 0xC00 takes only a leader and 0xC01
      // only a follower.
      if (hero == nullptr || hero->IsLeader() != (messageId == 0xC00)) return 2;
      (messageId == 0xC00 ? m_u8CommandLeader : m_u8CommandFollower) = static_cast<std::uint8_t>(value);
      return 0;
    }
    case 0xC02:
    case 0xC03:
    case 0xC04:
      if (!validHero()) return 2;
      // The three messages differ in two arguments: 0xC04 sets the first flag, 0xC03 the second
      // and 0xC02 neither.
      SwitchHero(m_u8CommandLeader, static_cast<std::uint8_t>(value), messageId == 0xC04, messageId == 0xC03, false,
                 false, false);
      // The hero switched to becomes the command leader, so the next switch message starts from
      // it.
      m_u8CommandLeader = static_cast<std::uint8_t>(value);
      return 0;
    case 0xC05: {
      if (value == -1 || value < 0 || value >= MaxPlayers()) return 2;
      // The leader list is not reordered here; the new slot counts in the order from the next
      // SortLeaders on.
      if (CKHkHero* leader = GetHero(m_u8CommandLeader)) leader->m_playerSlot = static_cast<std::uint8_t>(value);
      return 0;
    }
    case 0xC06: {
      // Here the payload points to a byte, and a null pointer means unblock. Blocking cancels a
      // switch under way just as SetSwitchLock does, but under a flag of its own.
      const bool block = payload && *static_cast<const std::uint8_t*>(payload) != 0;
      if (block) {
        m_u8Candidate = m_u8From;
        SetFlag(kSwitchInProgress, false);
      }
      SetFlag(kSwitchBlock, block);
      return 0;
    }
    // In each of these pairs the first message sets the flag and the second clears it.
    case 0xC07: case 0xC08: SetFlag(kTeamOnHold, messageId == 0xC07); return 0;
    case 0xC09: case 0xC0A: SetFlag(kDemotedWait, messageId == 0xC09); return 0;
    case 0xC0D: case 0xC0E: SetFlag(kFramingOffCommand, messageId == 0xC0D); return 0;
    case 0xC0F: case 0xC10: SetFlag(kNoBlendSwitches, messageId == 0xC0F); return 0;
    case 0x2666: {
      // Without a value object (or a word to fill) the word stays as it is.
      if (payload != nullptr && m_pValueObject != nullptr) m_pValueObject->HandleMessage(0x2666, payload);
      return 0;
    }
    default:
      return CKHookGroup::HandleMessage(messageId, payload);
  }
}

// The answer is a team index, with -1 when no leader is listed.
std::int32_t CKGrpHero::ConditionFirstLeader(std::uint32_t) {
  return m_ppLeaders && m_ppLeaders[0] ? m_ppLeaders[0]->m_teamIndex : -1;
}

// No leader gives -1 and no manager gives 0, so a health of 0 can also mean that there was nobody
// to ask.
std::int32_t CKGrpHero::ConditionHealth(std::uint32_t argument) {
  const std::int32_t leader = ConditionFirstLeader(argument);
  if (leader < 0) return -1;
  IKCommonGameManager* manager = HeroGameManager();
  return manager ? manager->GetPlayerHealth(static_cast<std::uint8_t>(leader)) : 0;
}

// Starts from the largest float, which is also the answer without a leader or followers, so a test
// for being near fails then.
float CKGrpHero::ConditionNearestFollower(std::uint32_t) {
  float best = 3.4028235e38f;
  if (!m_ppLeaders || !m_ppLeaders[0] || !m_ppFollowers) return best;
  // Relies on the null that SortLeaders puts after the last follower; there is no count check.
  for (CKHkHero** f = m_ppFollowers; *f; ++f)
    best = std::min(best, std::sqrt(DistanceSq((*f)->m_position, m_ppLeaders[0]->m_position)));
  return best;
}

// Counts every leader found by the last sort, including those past the player limit that the list
// leaves out.
std::int32_t CKGrpHero::ConditionLeaderCount(std::uint32_t) { return m_u8LeaderCount; }

// Returns 0 when a getter was bound and 1 when the request is not answered here, which includes a
// nonzero flag. The value kind passed along has to match the getter's return type; condition 2 is
// the one that gives a float.
std::int32_t CKGrpHero::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag != 0 || request == nullptr) return 1;
  switch (request->m_u32ConditionId) {
    case 0:
      request->BindGetter(this, static_cast<CKIntGetter>(&CKGrpHero::ConditionFirstLeader), CKBindRequest::kValueInt);
      return 0;
    case 1:
      request->BindGetter(this, static_cast<CKIntGetter>(&CKGrpHero::ConditionHealth), CKBindRequest::kValueInt);
      return 0;
    case 2:
      request->BindGetter(this, static_cast<CKFloatGetter>(&CKGrpHero::ConditionNearestFollower),
                          CKBindRequest::kValueFloat);
      return 0;
    case 3:
      request->BindGetter(this, static_cast<CKIntGetter>(&CKGrpHero::ConditionLeaderCount), CKBindRequest::kValueInt);
      return 0;
    default:
      return 1;
  }
}
