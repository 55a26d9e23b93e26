/*
 * Keeps level objects in awake and sleeping lists and passes level events down to them. An event
 * enters at the service, runs through its bundles, and in a bundle reaches the group, then the
 * awake objects, then the sleeping ones; frame updates leave out the sleeping list. Awake state is
 * held twice, as the kLifeAsleep flag and as the list an object hangs in. SetObjectAwake therefore
 * moves the object first and changes the flag second, because the bundle reads the old flag to
 * know which list to search.
 */
#include "core/objects/object_life.h"

#include "core/runtime/clock.h"
#include "core/game/saving_manager.h"
#include "core/objects/yellow_pages.h"

// ---- CKBundle --------------------------------------------------------------

bool CKBundle::Unlink(CKLifeObject** head, CKLifeObject* object) {
  // Walking by the address of the link lets the head and a middle link be rewritten in the same
  // way. False means the object was not found in this list, and its own link is then untouched.
  CKWalkBound bound;
  for (CKLifeObject** link = head; *link && bound.Step(); link = &(*link)->m_pNext) {
    if (*link == object) {
      *link = object->m_pNext;
      object->m_pNext = nullptr;
      return true;
    }
  }
  return false;
}

// With keys 120, 80 and 40 in the list, a new object of key 80 passes only the 120 and lands in
// front of the old 80.
void CKBundle::InsertAwake(CKLifeObject* object) {
  // Before the first object whose key is lower or equal: keys run highest first and a
  // newcomer goes before the objects that share its key.
  CKLifeObject** link = &m_pAwake;
  CKWalkBound bound;
  while (*link && (*link)->m_u32UpdateKey > object->m_u32UpdateKey && bound.Step()) link = &(*link)->m_pNext;
  object->m_pNext = *link;
  *link = object;
}

void CKBundle::Add(CKLifeObject* object) {
  if (!object) return;
  // The flag picks the list, so it must be right before the call. The object must not hang in
  // another list, since its single link is overwritten here.
  if (object->m_u32Flags & kLifeAsleep) {
    object->m_pNext = m_pSleeping;
    m_pSleeping = object;
  } else {
    InsertAwake(object);
  }
}

void CKBundle::Remove(CKLifeObject* object) {
  if (!object) return;
  // Both lists are tried without asking the flag, so an object whose flag has changed since it was
  // added is still found.
  if (!Unlink(&m_pAwake, object)) Unlink(&m_pSleeping, object);
  object->m_pNext = nullptr;
}

void CKBundle::SetAwake(CKLifeObject* object, bool awake) {
  // Only hooks change lists; an object of another kind stays where Add put it, even when its flag
  // changes.
  if (!object || !object->IsKindOf(CKHook::kTypeId)) return;
  // The flag is read here and left for the caller to change. A request for the state it already
  // shows returns early, which keeps an object from being linked twice.
  const bool asleep = (object->m_u32Flags & kLifeAsleep) != 0;
  if (!awake) {
    if (asleep) return;
    Unlink(&m_pAwake, object);
    object->m_pNext = m_pSleeping;
    m_pSleeping = object;
  } else {
    if (!asleep) return;
    Unlink(&m_pSleeping, object);
    InsertAwake(object);
  }
}

std::int32_t CKBundle::AttachGroup(CKGroup* group) {
  m_pGroup = group;
  if (group) {
    // The key is copied once, so a later change of the group's key does not reach the bundle. A
    // null group clears the pointer and leaves the last key in place.
    m_u32UpdateKey = group->m_u32UpdateKey;
    group->m_pBundle = this;
  }
  return 1;
}

template <class Fn>
void CKBundle::Visit(Fn fn) {
  if (m_pGroup) fn(m_pGroup);
  CKWalkBound awake;
  for (CKLifeObject* object = m_pAwake; object && awake.Step();) {
    // Taken before the call, so fn may move the object to the other list without diverting this
    // walk. An object moved from awake to sleeping this way is met again in the second loop.
    CKLifeObject* next = object->m_pNext;
    fn(object);
    object = next;
  }
  CKWalkBound sleeping;
  for (CKLifeObject* object = m_pSleeping; object && sleeping.Step();) {
    CKLifeObject* next = object->m_pNext;
    fn(object);
    object = next;
  }
}

// The flag selects who is called and is not changed here or in SleepAll, so a stop followed by a
// start addresses the objects by the same flag.
void CKBundle::WakeAll() {
  Visit([](CKLifeObject* o) {
    if (!(o->m_u32Flags & kLifeAsleep)) o->Wake();
  });
}

void CKBundle::SleepAll() {
  Visit([](CKLifeObject* o) {
    if (!(o->m_u32Flags & kLifeAsleep)) o->Sleep();
  });
}

void CKBundle::OnPlayStart(std::uint32_t flag) { Visit([flag](CKLifeObject* o) { o->OnPlayStart(flag); }); }
void CKBundle::OnStart() { Visit([](CKLifeObject* o) { o->OnStart(); }); }
void CKBundle::OnRestart() { Visit([](CKLifeObject* o) { o->OnRestart(); }); }
void CKBundle::OnAfterRestart() { Visit([](CKLifeObject* o) { o->OnAfterRestart(); }); }
bool CKBundle::OnStop() {
  Visit([](CKLifeObject* o) { o->OnStop(); });
  return true;
}
void CKBundle::Pause() { Visit([](CKLifeObject* o) { o->Pause(); }); }
void CKBundle::Resume() { Visit([](CKLifeObject* o) { o->Resume(); }); }
void CKBundle::OnOwnerActivated(std::uint32_t sector) {
  Visit([sector](CKLifeObject* o) { o->OnOwnerActivated(sector); });
}
void CKBundle::OnOwnerDeactivated(std::uint32_t sector) {
  Visit([sector](CKLifeObject* o) { o->OnOwnerDeactivated(sector); });
}

void CKBundle::Update(CKClock* frame) {
  // The group runs ahead of its objects. A state bit set on the group holds back its own update
  // but not theirs.
  if (m_pGroup && !(m_pGroup->m_u32Flags & kLifeStateMask)) m_pGroup->Update(frame);
  // The next object is read after Update returns: an object that moves itself during
  // its own Update changes where the walk continues.
  CKWalkBound bound;
  for (CKLifeObject* object = m_pAwake; object && bound.Step(); object = object->m_pNext) {
    if (!(object->m_u32Flags & kLifeStateMask)) object->Update(frame);
  }
}

std::int32_t CKBundle::Reset(std::uint32_t mode) {
  // The three save modes skip this registration; a reset in another mode enters the bundle for
  // saving.
  if (mode != kModeLevelSave && mode != kModeSaveProfile && mode != kModeSaveRecords) RegisterObjectForSave(this);
  CKWalkBound awake;
  for (CKLifeObject* object = m_pAwake; object && awake.Step(); object = object->m_pNext) object->Reset(mode);
  CKWalkBound sleeping;
  for (CKLifeObject* object = m_pSleeping; object && sleeping.Step(); object = object->m_pNext) object->Reset(mode);
  return 1;
}

void CKBundle::ReleaseData() {
  // Drops the list heads only; the objects and the links between them stay as they are.
  m_pAwake = nullptr;
  m_pSleeping = nullptr;
}

// ---- CKServiceLife -----------------------------------------------------------

CKServiceLife::CKServiceLife() {
  m_u32UpdateKey = 120;
  if (g_pYellowPages) g_pYellowPages->m_pServiceLife = this;
}

CKServiceLife::~CKServiceLife() {
  // The newest instance holds the shared pointer, so an older one being destroyed must not clear
  // it.
  if (g_pYellowPages && g_pYellowPages->m_pServiceLife == this) g_pYellowPages->m_pServiceLife = nullptr;
}

template <class Fn>
void CKServiceLife::ForEachBundle(Fn fn) {
  CKWalkBound bound;
  for (CKBundle* bundle = m_pBundles; bundle && bound.Step(); bundle = bundle->m_pNext) fn(bundle);
}

void CKServiceLife::SetObjectAwake(CKLifeObject* object, bool awake, CKBundle* bundle) {
  if (!object) return;
  if (bundle) bundle->SetAwake(object, awake);
  const bool asleep = (object->m_u32Flags & kLifeAsleep) != 0;
  // Outside the running phase only the flag changes here, with no Wake or Sleep call; OnStart
  // later wakes the objects not flagged asleep.
  if (m_u32Phase != kPhaseRunning) {
    if (awake)
      object->m_u32Flags &= ~kLifeAsleep;
    else
      object->m_u32Flags |= kLifeAsleep;
    return;
  }
  if (asleep && awake) {
    // The callback runs while the flag still shows the old state.
    object->Wake();
    object->m_u32Flags &= ~kLifeAsleep;
  } else if (!asleep && !awake) {
    object->Sleep();
    object->m_u32Flags |= kLifeAsleep;
  }
}

std::int32_t CKServiceLife::Init() {
  m_u32Phase = kPhaseStopped;
  return 1;
}

void CKServiceLife::OnStart() {
  ForEachBundle([](CKBundle* b) { b->OnStart(); });
  ForEachBundle([](CKBundle* b) { b->WakeAll(); });
  // Set last, so a SetObjectAwake made from a start callback while the phase is still stopped
  // changes just list and flag. An object put to sleep in OnStart is then passed over by WakeAll.
  m_u32Phase = kPhaseRunning;
}

void CKServiceLife::OnRestart() {
  ForEachBundle([](CKBundle* b) { b->OnRestart(); });
  m_u32Phase = kPhaseRunning;
}

void CKServiceLife::OnAfterRestart() {
  ForEachBundle([](CKBundle* b) { b->OnAfterRestart(); });
  m_u32Phase = kPhaseRunning;
}

bool CKServiceLife::OnStop() {
  // Sleep goes out to all bundles before the first OnStop, the mirror of OnStart, where Wake comes
  // second.
  ForEachBundle([](CKBundle* b) { b->SleepAll(); });
  ForEachBundle([](CKBundle* b) { b->OnStop(); });
  m_u32Phase = kPhaseStopped;
  return true;
}

void CKServiceLife::Pause() {
  ForEachBundle([](CKBundle* b) { b->Pause(); });
  m_u32Phase = kPhasePaused;
}

void CKServiceLife::Resume() {
  ForEachBundle([](CKBundle* b) { b->Resume(); });
  m_u32Phase = kPhaseRunning;
}

void CKServiceLife::Update(CKClock* frame) {
  // A clock mode other than 0 skips the whole frame, whatever the phase is.
  if (!frame || frame->GetMode() != 0) return;
  ForEachBundle([frame](CKBundle* b) { b->Update(frame); });
}

void CKServiceLife::OnOwnerActivated(std::uint32_t sector) {
  ForEachBundle([sector](CKBundle* b) { b->OnOwnerActivated(sector); });
}
void CKServiceLife::OnOwnerDeactivated(std::uint32_t sector) {
  ForEachBundle([sector](CKBundle* b) { b->OnOwnerDeactivated(sector); });
}
void CKServiceLife::OnPlayStart(std::uint32_t flag) { ForEachBundle([flag](CKBundle* b) { b->OnPlayStart(flag); }); }

std::int32_t CKServiceLife::Reset(std::uint32_t mode) {
  // Only a level save is passed on, and that is a mode in which a bundle does not register itself.
  if (mode == kModeLevelSave) ForEachBundle([](CKBundle* b) { b->Reset(kModeLevelSave); });
  return 1;
}
