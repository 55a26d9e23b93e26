// The collision service's frame: activation, the pair tree, the projectile
// pass and the contact reports.
//
// The active list is the pair tree flattened along hit links: each top-level
// pair (plain or group head, by priority, highest first) followed by the
// members of a group head. A plain pair and a member miss to the pair after
// them; a group head misses past its members; a top-level pair's back link
// is the group head just before it, a member's its group head. The inactive
// list is chained through hit links and keeps members' back links.
//
// The level data's links are taken as they stand, so every walk stops after
// as many steps as there are pairs (a malformed tree is logged once).

#include <cassert>

#include "core/runtime/clock.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/bounding_volume.h"

namespace {

constexpr const char* kFrameLog = "collision";
// As an owner index in a pair this means no receiver on that side; PairTreePass skips it along
// with indices past the owner table.
constexpr std::uint16_t kNoOwner = 0xFFFF;

// The kind is a value within the masked bits, not a set of separate flags, so it has to be
// compared for equality after masking.
std::uint16_t Kind(const CKVolumePair* pair) { return pair->m_u16Flags & CKVolumePair::kKindMask; }
bool IsMember(const CKVolumePair* pair) { return Kind(pair) == CKVolumePair::kKindMember; }
bool IsHead(const CKVolumePair* pair) { return Kind(pair) == CKVolumePair::kKindGroupHead; }
bool InActiveList(const CKVolumePair* pair) { return pair->m_u16Flags & CKVolumePair::kInActiveList; }
bool IsActive(const CKBoundingVolume* volume) { return volume && (volume->m_u8VolumeFlags & kVolumeActive); }
bool BothActive(const CKVolumePair* pair) { return IsActive(pair->m_pFirst) && IsActive(pair->m_pSecond); }
bool IsColliding(const CKBoundingVolume* volume) { return volume && (volume->m_u8VolumeFlags & kVolumeColliding); }
bool IsSelfReporting(const CKBoundingVolume* volume) { return volume->m_u8VolumeFlags & kVolumeSelfReporting; }

void SetFlag(std::uint16_t* flags, std::uint16_t bit, bool on) {
  *flags = static_cast<std::uint16_t>(on ? (*flags | bit) : (*flags & ~bit));
}

}  // namespace

// ---- reports ------------------------------------------------------------------------------------

const CKVolumeContact* CKContactReport::Contact() const {
  // An index past the contact table or an unset pool gives null, which the accessors below turn
  // into false, zero or null. They read the slot at call time, so a report is good only until the
  // next pass reuses its contact.
  const std::uint8_t index = GetContactIndex();
  if (index >= CKSrvCollision::kContactCount || !g_CollisionPools.m_pContacts) return nullptr;
  return &g_CollisionPools.m_pContacts[index];
}

bool CKContactReport::HasContactData() const {
  const CKVolumeContact* contact = Contact();
  return contact && contact->m_u32Flags != 0;
}

bool CKContactReport::HasContactFlags(std::uint32_t mask) const {
  const CKVolumeContact* contact = Contact();
  // A mask bit outside kContactFieldMask makes this false, since the left side can never contain
  // it. A zero mask is true for any report that has a contact.
  return contact && (contact->m_u32Flags & kContactFieldMask & mask) == mask;
}

bool CKContactReport::ContactFlagsAre(std::uint32_t mask) const {
  const CKVolumeContact* contact = Contact();
  // Exact match where HasContactFlags accepts extra bits: with field bits 0x7 set, mask 0x3 passes
  // there and fails here.
  return contact && (contact->m_u32Flags & kContactFieldMask) == mask;
}

float CKContactReport::GetContactTime() const {
  const CKVolumeContact* contact = Contact();
  return contact ? contact->m_fTime : 0.0f;
}

float CKContactReport::GetDepth() const {
  const CKVolumeContact* contact = Contact();
  return contact ? contact->m_fDepth : 0.0f;
}

const CKVector3* CKContactReport::GetNormal() const {
  const CKVolumeContact* contact = Contact();
  return contact ? &contact->m_vNormal : nullptr;
}

const CKVector3* CKContactReport::GetContactPoint() const {
  const CKVolumeContact* contact = Contact();
  return contact ? &contact->m_vPoint : nullptr;
}

CKBoundingVolume* CKVolumePairReport::GetFirstVolume() const { return m_pPair ? m_pPair->m_pFirst : nullptr; }
CKBoundingVolume* CKVolumePairReport::GetSecondVolume() const { return m_pPair ? m_pPair->m_pSecond : nullptr; }
std::uint8_t CKVolumePairReport::GetContactIndex() const { return m_pPair ? m_pPair->m_u8Contact : kNoContact; }

// The report stores the entry's slot, not the sphere. ProjectilePass swaps entries when it drops
// released spheres, so a report kept past the next pass may name a different sphere.
CKBoundingVolume* CKProjectileContactReport::GetFirstVolume() const {
  if (!g_CollisionPools.m_pEntries || m_u8Entry >= CKSrvCollision::kSphereCount) return nullptr;
  return g_CollisionPools.m_pEntries[m_u8Entry].m_pSphere;
}

CKBoundingVolume* CKProjectileContactReport::GetSecondVolume() const {
  if (!g_CollisionPools.m_pGroups || m_u8Member >= CKVolumeGroup::kMaxMembers) return nullptr;
  return g_CollisionPools.m_pGroups[m_u16Group].m_apMembers[m_u8Member];
}

// ---- activation and the sphere pool ------------------------------------------------------------

void CKSrvCollision::ActivateVolume(CKBoundingVolume* volume) {
  if (!volume) return;
  // Only a real change from inactive to active raises bit 0x1, so repeated calls cause no
  // relinking. The pair lists stay as they are until PairTreePass sees the bit and runs AddPairs.
  if (!(volume->m_u8VolumeFlags & kVolumeActive)) m_u32ChangeFlags |= 0x1;
  volume->m_u8VolumeFlags |= kVolumeActive;
}

void CKSrvCollision::DeactivateVolume(CKBoundingVolume* volume) {
  if (!volume) return;
  // Bit 0x2 asks the next PairTreePass to run RemovePairs; until then the volume's pairs stay in
  // the active list and are still tested.
  if (volume->m_u8VolumeFlags & kVolumeActive) m_u32ChangeFlags |= 0x2;
  volume->m_u8VolumeFlags = static_cast<std::uint8_t>(volume->m_u8VolumeFlags & ~kVolumeActive);
}

void CKSrvCollision::ActivateCollidingVolume(CKBoundingVolume* volume) {
  if (!volume) return;
  ActivateVolume(volume);
  // This flag plays no part in the pair tree, which looks at kVolumeActive; it is what
  // ProjectilePass asks of spheres and group members.
  volume->m_u8VolumeFlags |= kVolumeColliding;
}

void CKSrvCollision::DeactivateCollidingVolume(CKBoundingVolume* volume) {
  if (!volume) return;
  DeactivateVolume(volume);
  volume->m_u8VolumeFlags = static_cast<std::uint8_t>(volume->m_u8VolumeFlags & ~kVolumeColliding);
}

CKDynBSphereProjectile* CKSrvCollision::TakeProjectileSphere() {
  // Entries below m_u8EntriesInUse are taken and the count itself is the next free slot.
  // ProjectilePass keeps the range packed by swapping out spheres whose kVolumeInUse flag has been
  // cleared.
  if (m_u8EntriesInUse >= kSphereCount) return nullptr;
  CKDynBSphereProjectile* sphere = m_aEntries[m_u8EntriesInUse].m_pSphere;
  if (!sphere) return nullptr;
  sphere->m_u8VolumeFlags |= kVolumeInUse | kVolumeTransient | kVolumeTrackMotion | kVolumeMoving;
  // A fresh sphere is left out of ProjectilePass until its colliding flag is set again.
  sphere->m_u8VolumeFlags = static_cast<std::uint8_t>(sphere->m_u8VolumeFlags & ~kVolumeColliding);
  sphere->m_vDisplacement = CKVector3(0.0f, 0.0f, 0.0f);
  // Both centres start at the present world position, so a reused sphere carries no movement over
  // from its last use.
  sphere->m_vPreviousCentre = *sphere->GetWorldPosition();
  sphere->m_vCurrentCentre = sphere->m_vPreviousCentre;
  sphere->m_u8VolumeByte = 0;
  sphere->m_u16VolumeWord = 0;
  ++m_u8EntriesInUse;
  return sphere;
}

// ---- the frame ------------------------------------------------------------------------------------

void CKSrvCollision::Update(CKClock* frame) {
  // When the clock is not running nothing is touched, so the contacts and reports of the last
  // running frame stay readable.
  if (!frame || frame->GetMode() != kClockRunning) return;
  m_fFrameLength = frame->GetFrameLength();
  m_u16PairContacts = m_u16ProjectileContacts = 0;
  // The volumes' chains point into the report arrays that both passes are about to overwrite, so
  // they have to be cut before either pass runs.
  EmptySelfReporting();
  PairTreePass();
  ProjectilePass();
}

void CKSrvCollision::OnReset() {
  EmptyTouchedOwners();
  m_u16PairContacts = m_u16ProjectileContacts = 0;
  // Goes over the whole pool, not just the entries in use. The in-use count and the pair lists
  // survive a reset.
  for (std::uint32_t i = 0; i < kSphereCount; ++i) m_aEntries[i].m_pReports = nullptr;
  for (std::uint16_t g = 0; g < m_u16GroupCount; ++g) m_pGroups[g].m_pReports = nullptr;
  m_u8EntriesReported = 0;
  m_u16GroupsReported = 0;
  EmptySelfReporting();
}

void CKSrvCollision::NoteMalformedTree(const char* what) {
  if (m_bMalformedLogged) return;
  m_bMalformedLogged = true;
  PC_LOG(Warn, kFrameLog, "the level's volume pair tree is malformed (%s); its walks stop after %u pairs", what,
         m_u16PairCount);
}

void CKSrvCollision::EmptySelfReporting() {
  // Only the chain heads are cleared; the reports' own next links are rewritten when the reports
  // are used again.
  for (std::uint32_t i = 0; i < m_u32SelfReportingCount; ++i) m_apSelfReporting[i]->m_pCollisionLink = nullptr;
  m_u32SelfReportingCount = 0;
}

void CKSrvCollision::AttachToVolume(CKBoundingVolume* volume, CKContactReport* report) {
  // An empty chain means the volume is not in m_apSelfReporting yet, so it is listed once however
  // many reports it gets in the frame.
  if (!volume->m_pCollisionLink) {
    // Two reports a contact and at most 200 contacts a frame: the list cannot overflow.
    assert(m_u32SelfReportingCount < kSelfReportingLimit);
    // With asserts compiled out, a full list drops the report instead of writing past the array.
    if (m_u32SelfReportingCount >= kSelfReportingLimit) return;
    m_apSelfReporting[m_u32SelfReportingCount++] = volume;
  }
  // Reports are pushed at the front, so a volume reads its newest report first.
  report->m_pNext = volume->m_pCollisionLink;
  volume->m_pCollisionLink = report;
}

void CKSrvCollision::EmptyTouchedOwners() {
  if (!m_pTouched) return;
  std::uint32_t left = m_u16OwnerCount + 1u;
  // The list ends at m_Sentinel, not at null. That way even the last owner has a non-null
  // m_pNextTouched, and null can mean "not in the list", which PairTreePass relies on. The step
  // count bounds a list that never reaches the sentinel.
  while (m_pTouched != &m_Sentinel && m_pTouched && left-- > 0) {
    CKVolumeOwner* owner = m_pTouched;
    for (CKContactReport* report = owner->m_pReports; report;) {
      // The next link is read before it is cleared, or the rest of the chain would be lost.
      CKContactReport* next = report->m_pNext;
      report->m_pNext = nullptr;
      report = next;
    }
    owner->m_pReports = nullptr;
    m_pTouched = owner->m_pNextTouched;
    owner->m_pNextTouched = nullptr;
  }
  m_pTouched = &m_Sentinel;
}

// ---- the pair tree ----------------------------------------------------------------------------

bool CKSrvCollision::PairJoins(const CKVolumePair* pair) const {
  // A pair needs both volumes active and at least one enable bit. A member also needs a head that
  // is listed or could be. The head's enable bits are not asked for, so a head without any can
  // still be brought in by its member.
  if (!BothActive(pair) || !(pair->m_u16Flags & CKVolumePair::kEnableMask)) return false;
  if (!IsMember(pair)) return true;
  const CKVolumePair* head = pair->m_pBack;
  return head && IsHead(head) && (InActiveList(head) || BothActive(head));
}

// Rebuilds miss and back links from the hit chain alone. For the list P, H, a, b, Q with a and b
// members of H, the miss links become P to H, H to Q, a to b and b to Q; Q's back link becomes H,
// and H's becomes null because P is plain.
void CKSrvCollision::RelinkActive() {
  CKVolumePair* openHead = nullptr;  // the group head whose members the walk is in
  CKVolumePair* lastTop = nullptr;   // the latest top-level pair
  std::uint32_t left = m_u16PairCount;
  CKVolumePair* previous = nullptr;
  for (CKVolumePair* pair = m_pActivePairs; pair; previous = pair, pair = pair->m_pHit) {
    // More steps than there are pairs means the chain loops, so it is cut after the last pair
    // counted and later walks end there.
    if (left-- == 0) {
      NoteMalformedTree("the active list does not end");
      if (previous) previous->m_pHit = nullptr;
      else m_pActivePairs = nullptr;
      break;
    }
    pair->m_u16Flags |= CKVolumePair::kInActiveList;
    pair->m_pMiss = pair->m_pHit;
    // A member right behind its own head keeps its back link and needs nothing more than the miss
    // link just set. Any other member closes the open group and is linked like a top-level pair.
    if (IsMember(pair) && pair->m_pBack == openHead && openHead) continue;
    if (IsMember(pair)) NoteMalformedTree("a member away from its group head");
    // A head's miss link is known only once the next top-level pair turns up; until then it holds
    // the provisional value set above.
    if (openHead) openHead->m_pMiss = pair;
    pair->m_pBack = lastTop && IsHead(lastTop) ? lastTop : nullptr;
    lastTop = pair;
    openHead = IsHead(pair) ? pair : nullptr;
  }
  // A group at the end of the list has no pair after it, so missing its head ends the walk.
  if (openHead) openHead->m_pMiss = nullptr;
}

void CKSrvCollision::RemovePairs() {
  std::uint32_t left = m_u16PairCount;
  CKVolumePair* previous = nullptr;      // the pair before `pair` in the active list
  CKVolumePair* beforeHead = nullptr;    // the pair before the latest group head
  CKVolumePair* head = nullptr;          // the latest group head
  // Moves a pair to the front of the inactive list and returns its old successor. Both lists are
  // chained through m_pHit, so the successor has to be read before the link is reused.
  const auto leave = [&](CKVolumePair* gone, CKVolumePair* before) {
    CKVolumePair* next = gone->m_pHit;
    if (before) before->m_pHit = next;
    else m_pActivePairs = next;
    SetFlag(&gone->m_u16Flags, CKVolumePair::kInActiveList, false);
    // A member's back link is how AddPairs finds its head again, so it must survive the move.
    if (!IsMember(gone)) gone->m_pBack = nullptr;
    gone->m_pHit = gone->m_pMiss = m_pInactivePairs;
    m_pInactivePairs = gone;
    return next;
  };
  CKVolumePair* pair = m_pActivePairs;
  while (pair) {
    if (left-- == 0) {
      NoteMalformedTree("the active list does not end");
      if (previous) previous->m_pHit = nullptr;
      break;
    }
    // Members leave these two markers alone, so a member can be checked against the latest head
    // and that head can still be unlinked.
    if (!IsMember(pair)) {
      if (IsHead(pair)) {
        beforeHead = previous;
        head = pair;
      } else {
        head = nullptr;
      }
    }
    // Only the volumes decide here: a listed pair whose enable bits have been cleared stays as
    // long as both volumes are active.
    if (BothActive(pair)) {
      previous = pair;
      pair = pair->m_pHit;
      continue;
    }
    if (IsHead(pair)) {
      // The head leaves with the members that follow it.
      CKVolumePair* next = leave(pair, previous);
      // Members go even if their own volumes are active, since they are only reached through their
      // head. Each one taken here also uses up a step of the walk.
      while (next && IsMember(next) && next->m_pBack == pair && left > 0) {
        --left;
        next = leave(next, previous);
      }
      head = nullptr;
      pair = next;
      continue;
    }
    // A plain pair, or a member that does not belong to the latest head, leaves without affecting
    // a group.
    if (!IsMember(pair) || pair->m_pBack != head || !head) {
      pair = leave(pair, previous);
      continue;
    }
    // A member: its enable-less head leaves with its last member in the list.
    const bool onlyMember = previous == head && !(pair->m_pHit && IsMember(pair->m_pHit) && pair->m_pHit->m_pBack == head);
    CKVolumePair* next = leave(pair, previous);
    // With P, H, a in the list, H without enable bits and a leaving, the walk finds H just before
    // a and no further member, so H goes too and P becomes the previous pair. Unlinking H still
    // works because removing a already pointed H's hit link at the pair after it. A head with an
    // enable bit stays without members.
    if (onlyMember && !(head->m_u16Flags & CKVolumePair::kEnableMask)) {
      leave(head, beforeHead);
      previous = beforeHead;
      head = nullptr;
    }
    pair = next;
  }
}

void CKSrvCollision::MarkListedPairs() {
  // The inactive list is cleared first and the active list marked second, so a pair found in both
  // ends up marked active. PairJoins and AddPairs trust this flag instead of searching the lists.
  std::uint32_t left = m_u16PairCount;
  for (CKVolumePair* pair = m_pInactivePairs; pair && left-- > 0; pair = pair->m_pHit)
    SetFlag(&pair->m_u16Flags, CKVolumePair::kInActiveList, false);
  left = m_u16PairCount;
  for (CKVolumePair* pair = m_pActivePairs; pair && left-- > 0; pair = pair->m_pHit)
    pair->m_u16Flags |= CKVolumePair::kInActiveList;
}

void CKSrvCollision::InsertTopLevel(CKVolumePair* pair) {
  CKVolumePair* before = nullptr;
  CKVolumePair* at = m_pActivePairs;
  std::uint32_t left = m_u16PairCount;
  // Before the first top-level pair of lower or equal priority: the newer goes first.
  while (at && left-- > 0 && (IsMember(at) || at->m_u8Priority > pair->m_u8Priority)) {
    // Members are stepped over, so the new pair never lands between a head and its members. With
    // top-level priorities 9, 5, 5, a new 5 goes after the 9 and its members, before the first 5.
    before = at;
    at = at->m_pHit;
  }
  pair->m_pHit = pair->m_pMiss = at;
  if (before) before->m_pHit = pair;
  else m_pActivePairs = pair;
  pair->m_u16Flags |= CKVolumePair::kInActiveList;
}

// Detaches the whole inactive list and walks it once: pairs that may join go into the active list,
// the others are appended to a new inactive list in their old order. The miss links set here are
// provisional until RelinkActive runs.
void CKSrvCollision::AddPairs() {
  CKVolumePair* pending = m_pInactivePairs;
  CKVolumePair* stayHead = nullptr;
  CKVolumePair* stayTail = nullptr;
  m_pInactivePairs = nullptr;
  const auto stay = [&](CKVolumePair* pair) {
    pair->m_pHit = pair->m_pMiss = nullptr;
    if (stayTail) stayTail->m_pHit = stayTail->m_pMiss = pair;
    else stayHead = pair;
    stayTail = pair;
  };
  // Takes a pair that stayed back out of the new inactive list.
  const auto unstay = [&](CKVolumePair* pair) {
    // Needed for a head that was visited before its member and stayed back, for instance for lack
    // of an enable bit.
    CKVolumePair* before = nullptr;
    std::uint32_t steps = m_u16PairCount;
    for (CKVolumePair* at = stayHead; at && steps-- > 0; before = at, at = at->m_pHit) {
      if (at != pair) continue;
      if (before) before->m_pHit = before->m_pMiss = at->m_pHit;
      else stayHead = at->m_pHit;
      if (stayTail == at) stayTail = before;
      return;
    }
  };
  std::uint32_t left = m_u16PairCount;
  CKVolumePair* next = nullptr;
  // Takes a pair not yet visited out of the rest of the walk.
  const auto unpend = [&](CKVolumePair* pair) {
    // The head may be the very pair the walk visits next. The walk has to step past it, or it
    // would follow the head's new hit link into the active list.
    if (next == pair) {
      next = pair->m_pHit;
      return;
    }
    std::uint32_t steps = m_u16PairCount;
    for (CKVolumePair* at = next; at && steps-- > 0; at = at->m_pHit) {
      if (at->m_pHit != pair) continue;
      at->m_pHit = at->m_pMiss = pair->m_pHit;
      return;
    }
  };
  for (CKVolumePair* pair = pending; pair;) {
    if (left-- == 0) {
      NoteMalformedTree("the inactive list does not end");
      break;
    }
    // Read before the pair is placed, since both staying and joining overwrite m_pHit.
    next = pair->m_pHit;
    if (InActiveList(pair)) {
      // A group head its member brought in already, or a pair the level lists twice.
      pair = next;
      continue;
    }
    if (!PairJoins(pair)) {
      stay(pair);
      pair = next;
      continue;
    }
    if (IsMember(pair)) {
      CKVolumePair* head = pair->m_pBack;
      if (!InActiveList(head)) {
        // The head is in one of the two lists, already refused or not yet visited. It has to be
        // taken out of both before InsertTopLevel rewrites its hit link.
        unstay(head);
        unpend(head);
        InsertTopLevel(head);
      }
      // Members go directly behind the head, so the one visited last is tested first.
      pair->m_pHit = pair->m_pMiss = head->m_pHit;
      head->m_pHit = pair;
      pair->m_u16Flags |= CKVolumePair::kInActiveList;
    } else {
      InsertTopLevel(pair);
    }
    pair = next;
  }
  m_pInactivePairs = stayHead;
}

void CKSrvCollision::PairTreePass() {
  // Removal comes first so that a leaving head has lost its listed flag before AddPairs looks at
  // it; otherwise a member could join behind it. Relinking comes last because both steps leave the
  // miss and back links unfinished.
  if (m_u32ChangeFlags & 0x3) {
    if (m_u32ChangeFlags & 0x2) RemovePairs();
    if (m_u32ChangeFlags & 0x1) AddPairs();
    m_u32ChangeFlags &= ~0x3u;
    RelinkActive();
  }
  // Last frame's owner chains run through the report array refilled below, so they are taken apart
  // first.
  EmptyTouchedOwners();
  std::uint32_t contacts = 0;
  std::uint32_t left = m_u16PairCount;
  for (CKVolumePair* pair = m_pActivePairs; pair && contacts < kPassContacts;) {
    if (left-- == 0) {
      NoteMalformedTree("the active list does not end");
      break;
    }
    CKBoundingVolume* volumes[2] = {pair->m_pFirst, pair->m_pSecond};
    if (!volumes[0] || !volumes[1] ||
        !GetPairTest(volumes[0]->GetShapeType(), volumes[1]->GetShapeType())(volumes[0], volumes[1],
                                                                             &m_aContacts[contacts])) {
      // A missing volume counts as a miss. From a group head the miss link jumps over the members,
      // which saves their tests.
      pair = pair->m_pMiss;
      continue;
    }
    // A head is only a guard: its hit leads into the members and is not reported. The contact
    // count does not move, so the next test overwrites what the head's test wrote.
    if (IsHead(pair)) {
      pair = pair->m_pHit;
      continue;
    }
    pair->m_u8Contact = static_cast<std::uint8_t>(contacts);
    m_apContactVolumes[contacts][0] = volumes[0];
    m_apContactVolumes[contacts][1] = volumes[1];
    m_u16PairContacts = static_cast<std::uint16_t>(contacts + 1);
    const std::uint16_t owners[2] = {pair->m_u16FirstOwner, pair->m_u16SecondOwner};
    for (int side = 0; side < 2; ++side) {
      // Two reports a contact, whether or not a side has a receiver.
      CKVolumePairReport* report = &m_aPairReports[2 * contacts + side];
      // Contact 3 owns reports 6 and 7, the first volume's side and then the second's.
      report->m_pPair = pair;
      report->m_pNext = nullptr;
      // A self-reporting volume keeps the report on its own chain, and its owner gets no message
      // for that side.
      if (IsSelfReporting(volumes[side])) {
        AttachToVolume(volumes[side], report);
        continue;
      }
      if (owners[side] == kNoOwner || owners[side] >= m_u16OwnerCount) continue;
      CKVolumeOwner* owner = &m_pOwners[owners[side]];
      report->m_pNext = owner->m_pReports;
      owner->m_pReports = report;
      // A null link means the owner is not in the touched list yet, so it is added once and gets
      // one message however many reports it has.
      if (!owner->m_pNextTouched) {
        owner->m_pNextTouched = m_pTouched;
        m_pTouched = owner;
      }
    }
    ++contacts;
    pair = pair->m_pHit;
  }
  if (contacts == 0) return;
  std::uint32_t owners = m_u16OwnerCount;
  // Messages go out after the walk, so a receiver sees its complete chain. Activation changes a
  // receiver makes wait in the change flags for the next pass.
  for (CKVolumeOwner* owner = m_pTouched; owner && owner != &m_Sentinel && owners-- > 0; owner = owner->m_pNextTouched)
    if (owner->m_pObject) owner->m_pObject->HandleMessage(kMsgVolumeContacts, static_cast<CKContactReport*>(owner->m_pReports));
}

// ---- the projectile pass ----------------------------------------------------------------------

void CKSrvCollision::ProjectilePass() {
  // Released spheres leave the end of the in-use range.
  for (std::uint32_t i = m_u8EntriesInUse; i-- > 0;) {
    // Going from the end down means the entry swapped into slot i has already been checked. With
    // four in use and slot 1 released, slots 1 and 3 trade places and the count becomes 3.
    CKDynBSphereProjectile* sphere = m_aEntries[i].m_pSphere;
    if (!sphere || (sphere->m_u8VolumeFlags & kVolumeInUse)) continue;
    sphere->m_pOwner = nullptr;
    --m_u8EntriesInUse;
    if (m_aEntries[i].m_pReports) {
      m_aEntries[i].m_pReports = nullptr;
      if (m_u8EntriesReported) --m_u8EntriesReported;
    }
    // A swap, not an overwrite: the released sphere has to stay in the pool for
    // TakeProjectileSphere to hand out again.
    const CKProjectileEntry moved = m_aEntries[i];
    m_aEntries[i] = m_aEntries[m_u8EntriesInUse];
    m_aEntries[m_u8EntriesInUse] = moved;
  }
  for (std::uint32_t i = 0; i < m_u8EntriesInUse; ++i) m_aEntries[i].m_pReports = nullptr;
  for (std::uint16_t g = 0; g < m_u16GroupCount; ++g) m_pGroups[g].m_pReports = nullptr;
  m_u8EntriesReported = 0;
  m_u16GroupsReported = 0;

  std::uint32_t contacts = 0;
  std::uint32_t reports = 0;
  // Books the contact that the latest successful test wrote into slot kPassContacts + contacts.
  // Projectile contacts start at kPassContacts so that they never overwrite those of the pair
  // pass.
  const auto record = [&](std::uint32_t entry, std::uint16_t group, std::uint8_t member) {
    CKBoundingVolume* sides[2] = {m_pGroups[group].m_apMembers[member], m_aEntries[entry].m_pSphere};
    CKProjectileContactReport** chains[2] = {&m_pGroups[group].m_pReports, &m_aEntries[entry].m_pReports};
    // The sphere is stored first here, matching GetFirstVolume, although the loop below handles
    // the group member's side first.
    m_apContactVolumes[kPassContacts + contacts][0] = sides[1];
    m_apContactVolumes[kPassContacts + contacts][1] = sides[0];
    m_u16ProjectileContacts = static_cast<std::uint16_t>(contacts + 1);
    for (int side = 0; side < 2; ++side) {
      CKProjectileContactReport* report = &m_aProjectileReports[reports];
      report->m_u8Contact = static_cast<std::uint8_t>(kPassContacts + contacts);
      report->m_u8Entry = static_cast<std::uint8_t>(entry);
      report->m_u16Group = group;
      report->m_u8Member = member;
      report->m_pNext = nullptr;
      if (IsSelfReporting(sides[side])) {
        AttachToVolume(sides[side], report);
      } else if (sides[side]->m_pOwner) {
        // Only the first report on an empty chain counts, so these totals are groups and entries
        // with reports, not reports.
        if (!*chains[side]) {
          if (side == 0) ++m_u16GroupsReported;
          else ++m_u8EntriesReported;
        }
        report->m_pNext = *chains[side];
        *chains[side] = report;
      } else {
        continue;  // only an attached report is used up
      }
      ++reports;
    }
    ++contacts;
  };
  const auto test = [&](CKBoundingVolume* sphere, CKBoundingVolume* member) {
    // The test writes into the next free slot but does not claim it; only record advances the
    // count, so a guard's result is overwritten by the next test.
    return GetPairTest(sphere->GetShapeType(), member->GetShapeType())(sphere, member,
                                                                        &m_aContacts[kPassContacts + contacts]);
  };
  for (std::uint32_t e = 0; e < m_u8EntriesInUse && contacts < kPassContacts; ++e) {
    CKDynBSphereProjectile* sphere = m_aEntries[e].m_pSphere;
    if (!IsColliding(sphere)) continue;
    for (std::uint16_t g = 0; g < m_u16GroupCount && contacts < kPassContacts; ++g) {
      CKVolumeGroup& group = m_pGroups[g];
      // The first member guards the others.
      if (group.m_u8Count == 0 || !IsColliding(group.m_apMembers[0]) || !test(sphere, group.m_apMembers[0])) continue;
      // In a group of one the guard is itself the contact. In a group of three, member 0 only
      // opens the way to members 1 and 2, so at most two contacts are recorded.
      if (group.m_u8Count == 1) {
        record(e, g, 0);
        continue;
      }
      for (std::uint8_t m = 1; m < group.m_u8Count && contacts < kPassContacts; ++m)
        if (IsColliding(group.m_apMembers[m]) && test(sphere, group.m_apMembers[m])) record(e, g, m);
    }
  }
  // Contacts held only by self-reporting volumes, or by volumes without an owner, need no message.
  if (m_u16GroupsReported == 0 && m_u8EntriesReported == 0) return;
  for (std::uint16_t g = 0; g < m_u16GroupCount; ++g) {
    const CKVolumeGroup& group = m_pGroups[g];
    // The chain goes to the first member's owner, whichever member was hit.
    if (group.m_pReports && group.m_apMembers[0] && group.m_apMembers[0]->m_pOwner)
      group.m_apMembers[0]->m_pOwner->HandleMessage(kMsgProjectileContacts, static_cast<CKContactReport*>(group.m_pReports));
  }
  for (std::uint32_t e = 0; e < m_u8EntriesInUse; ++e) {
    const CKProjectileEntry& entry = m_aEntries[e];
    if (entry.m_pReports && entry.m_pSphere && entry.m_pSphere->m_pOwner)
      entry.m_pSphere->m_pOwner->HandleMessage(kMsgProjectileContacts, static_cast<CKContactReport*>(entry.m_pReports));
  }
}
