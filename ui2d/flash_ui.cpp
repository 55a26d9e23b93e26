/*
 * Runs clip-based screens: it loads a clip with the lists of level objects attached to it, ties
 * the two together by name, then plays, lays out and draws the clip. Load reads the record,
 * AfterLoad binds and lays out, and Start must run before Update does anything. Buttons go into
 * the clip through SendMessage. Messages the clip emits come back through the manager's static
 * handler into the queue of the screen that owns the player, and Update hands them to listeners
 * once the clip has advanced. Screens share the manager's input map and modal-box flag, while the
 * controlled-object table answers visibility questions from the last Update.
 */
#include "ui2d/flash_ui.h"

#include <cstring>
#include <new>

#include "audio/sound_dictionary.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "gfx/core/chunk.h"
#include "input_logic/input.h"
#include "input_logic/input_actions.h"
#include "platform/os/log.h"
#include "ui2d/flash_elements.h"
#include "ui2d/gfx2d_anim_player.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/gfx2d_scene.h"
#include "ui2d/object_2d.h"

namespace {

// Dropped from the flags just read from the record, so a freshly loaded screen is never suspended.
constexpr std::uint32_t kFlagsClearedOnLoad = kFlashSuspended;
constexpr float kFlashFlatness = 500.0f;
constexpr std::int32_t kFlashQueueCapacity = 256;
// Offsets within one player's block of actions, not absolute map entries.
constexpr std::uint32_t kSelectedActions[] = {14, 4, 5, 6, 7, 8, 9};

// Frees the pointer array alone; the objects it points to belong to others. Clearing both pointer
// and count makes a second call harmless and lets loops over the list run zero times.
template <class T>
void FreeList(T**& array, std::uint32_t& count) {
  delete[] array;
  array = nullptr;
  count = 0;
}

// u32 count N, then N references into an array of exactly N entries (none
// for 0). The count is checked against the bytes left first.
template <class T>
bool ReadList(CKStream* stream, T**& array, std::uint32_t& count, const char* what) {
  // The old list goes first, so each failure below leaves an empty list, not a stale one.
  FreeList(array, count);
  std::uint32_t n = 0;
  if (!stream->ReadCount(&n, 4)) {
    PC_LOG(Warn, "flash", "flash screen: the %s list does not fit in its record", what);
    return false;
  }
  if (n == 0) return true;
  // The trailing parentheses null every slot, which is why users of these lists test each entry.
  // The count is set only once the array exists, so count and array always agree.
  array = new (std::nothrow) T*[n]();
  if (array == nullptr) return false;
  count = n;
  stream->ReadObjectRefs(array, static_cast<std::int32_t>(n));
  return true;
}

Gfx2dAnimPlayer* SetInterpolate(Gfx2dAnimPlayer* player, Gfx2dAnimTimeline* timeline, Gfx2dAnimActors*, void*) {
  Gfx2dAnimTimelineSetInterpolate(timeline, true);
  return player;
}

struct SendData {
  std::int32_t m_i32Index;
};

// Posts one button message to the animation being visited. The index is copied into the message,
// so the caller's SendData only has to live as long as the walk.
Gfx2dAnimPlayer* PostButtonEvent(Gfx2dAnimPlayer* player, Gfx2dAnimTimeline*, Gfx2dAnimActors*, void* data) {
  const Gfx2dAnimMessage message = {kGfx2dMsgButtonEvent, -1, static_cast<SendData*>(data)->m_i32Index, 128};
  // A full queue refuses the posting; the other animations still get theirs.
  Gfx2dAnimPlayerPost(player, &message, 1, player->m_i32Current);
  return player;
}

struct BindData {
  CKFlashUI* m_pScreen;
};

// Texts are bound to the clip strings whose stored text, read as 8-bit
// characters up to the first zero byte, equals their name without regard to case.
void BindString(Gfx2dObject* child, Gfx2dObject*, void* data) {
  if (!Gfx2dObjectIsString(child)) return;
  const char16_t* wide = Gfx2dStringGetText(child);
  if (wide == nullptr) return;
  const char* text = reinterpret_cast<const char*>(wide);
  // A negative capacity counts as 0. strnlen then returns 0, which equals the capacity, and the
  // string is skipped without reading its text.
  const std::size_t capacity =
      child->m_String.m_i32Capacity > 0 ? static_cast<std::size_t>(child->m_String.m_i32Capacity) : 0;
  const std::size_t length = strnlen(text, capacity);
  if (length == capacity) return;  // no terminator inside the stored text
  CKFlashUI* screen = static_cast<BindData*>(data)->m_pScreen;
  // The first text with a matching name takes the string, so a string joins at most one text,
  // while one text may collect several strings.
  for (std::uint32_t t = 0; t < screen->m_u32TextCount; ++t) {
    CKFlashText* flashText = screen->m_ppTexts[t];
    if (flashText == nullptr || flashText->GetName() == nullptr) continue;
    if (strcasecmp(flashText->GetName(), text) != 0) continue;
    flashText->AddString(child);
    return;
  }
}

// Visits what lies below the scene, not the scene itself. All direct children are visited before
// any nested scene is entered, and a nested scene is visited as a child first. The depth limit
// bounds the recursion.
void WalkTree(Gfx2dObject* scene, void (*visit)(Gfx2dObject* child, Gfx2dObject* parent, void* data), void* data,
              std::int32_t depth = 0) {
  if (scene == nullptr || !Gfx2dObjectIsScene(scene) || depth > kGfx2dSceneMaxNesting) return;
  for (std::int32_t i = 0; i < scene->m_Scene.m_i32NumChildren; ++i) {
    Gfx2dObject* child = Gfx2dSceneGetChild(scene, i);
    if (child != nullptr) visit(child, scene, data);
  }
  for (std::int32_t i = 0; i < scene->m_Scene.m_i32NumChildren; ++i) {
    Gfx2dObject* child = Gfx2dSceneGetChild(scene, i);
    if (child != nullptr && Gfx2dObjectIsScene(child)) WalkTree(child, visit, data, depth + 1);
  }
}

// Records the parent only for objects already in the table, so it has to run after they are
// registered.
void SetSecond(Gfx2dObject* child, Gfx2dObject* parent, void* data) {
  const CKFlashUI* screen = static_cast<const CKFlashUI*>(data);
  if (FlashTableEntry* entry = screen->FindControlled(child); entry != nullptr) entry->m_pSecond = parent;
}

// Nested scenes get no colour of their own here; WalkTree still goes into them and reaches their
// strings and shapes.
void ColourChild(Gfx2dObject* child, Gfx2dObject*, void* data) {
  if (Gfx2dObjectIsString(child) || Gfx2dObjectIsShape(child))
    Gfx2dObjectSetColourMultiply(child, static_cast<const float*>(data));
}

// Hashes by address: an object at address 1000 lands in bucket 1, since 1000 = 27 x 37 + 1.
std::size_t Bucket(const Gfx2dObject* object) {
  return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(object) % kFlashTableBuckets);
}

}  // namespace

// ---- growable object list ----

FlashObjectList::~FlashObjectList() { delete[] m_ppItems; }

// Grows in steps of 8, so the capacity goes 0, 8, 16 and the ninth object causes the second
// allocation.
bool FlashObjectList::Append(Gfx2dObject* object) {
  return AppendGrowing(&m_ppItems, &m_u32Count, &m_u32Capacity, 8, object);
}

// The new array is allocated before the old one is touched, which is what keeps the list intact on
// failure. The step must be at least 1, or a full array would gain no room for the store at the
// end.
bool AppendGrowing(Gfx2dObject*** items, std::uint32_t* count, std::uint32_t* capacity, std::uint32_t step,
                   Gfx2dObject* object) {
  if (*count == *capacity) {
    auto** grown = new (std::nothrow) Gfx2dObject*[*capacity + step];
    if (grown == nullptr) return false;
    for (std::uint32_t i = 0; i < *count; ++i) grown[i] = (*items)[i];
    delete[] *items;
    *items = grown;
    *capacity += step;
  }
  (*items)[(*count)++] = object;
  return true;
}

// ---- CKFlashUI ----

CKFlashUI::CKFlashUI() {
  // -1 marks an input slot with no message; Update skips such slots.
  for (std::int32_t& message : m_ai32InputMessages) message = -1;
}

// The elements are level objects that may be gone already: only the screen's own data goes.
CKFlashUI::~CKFlashUI() { FreeOwned(); }

// Shared by the destructor and ReleaseData. Table entries hold pointers to clip objects, so the
// table is emptied along with the player, and the queue is reset because it points to message
// elements the screen no longer lists.
void CKFlashUI::FreeOwned() {
  FreeList(m_ppAnimations, m_u32AnimationCount);
  FreeList(m_ppTexts, m_u32TextCount);
  FreeList(m_ppIncoming, m_u32IncomingCount);
  FreeList(m_ppOutgoing, m_u32OutgoingCount);
  FreeList(m_ppListeners, m_u32ListenerCount);
  FreeList(m_ppHotSpots, m_u32HotSpotCount);
  ClearTable();
  m_u32QueueCount = 0;
  if (m_pPlayer != nullptr) Gfx2dAnimPlayerDestroy(m_pPlayer);
  m_pPlayer = nullptr;
}

// The order of reads is the record's layout and must not change. Each step runs only if those
// before it succeeded; after a failure, the lists already read stay in place until FreeOwned or
// another Load frees them.
std::int32_t CKFlashUI::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != 0) return 1;
  bool ok = ReadList(stream, m_ppAnimations, m_u32AnimationCount, "animations") &&
            ReadList(stream, m_ppTexts, m_u32TextCount, "texts") &&
            ReadList(stream, m_ppIncoming, m_u32IncomingCount, "incoming messages") &&
            ReadList(stream, m_ppOutgoing, m_u32OutgoingCount, "outgoing messages") &&
            ReadList(stream, m_ppListeners, m_u32ListenerCount, "listeners");
  ok = ok && stream->ReadObjectRef(&m_pSounds) > 0 && stream->ReadValue(&m_u32Flags);
  m_u32Flags &= ~kFlagsClearedOnLoad;
  ok = ok && ReadList(stream, m_ppHotSpots, m_u32HotSpotCount, "hot spots");
  // All 40 slots are read at once as 160 bytes; a shorter read fails the record.
  ok = ok && stream->Read(m_ai32InputMessages, sizeof(m_ai32InputMessages)) ==
                 static_cast<std::int32_t>(sizeof(m_ai32InputMessages));
  ok = ok && stream->ReadValue(&m_i32CloseMessage);
  CKBase* auxiliary = nullptr;
  ok = ok && stream->ReadObjectRef(&auxiliary) > 0;
  // The kind is checked before the downcast, so a reference to some other kind of object is stored
  // as null.
  m_pAuxiliary = auxiliary != nullptr && auxiliary->IsKindOf(CKObject::kTypeId) ? static_cast<CKObject*>(auxiliary)
                                                                                  : nullptr;
  if (!ok) {
    PC_LOG(Warn, "flash", "flash screen: record cut short");
    return 0;
  }
  // The clip, when a clip chunk comes next.
  if (m_pPlayer != nullptr) Gfx2dAnimPlayerDestroy(m_pPlayer);
  // Cleared at once, because the returns below would otherwise leave a pointer to the destroyed
  // player.
  m_pPlayer = nullptr;
  std::uint32_t next = 0;
  const std::int32_t at = stream->Tell();
  // Peeks at the next four bytes and seeks back. If they are a clip chunk's tag, the chunk search
  // needs to see them again; if not, they are the font-refresh value read after this block.
  if (stream->ReadValue(&next) && stream->Seek(at, kSeekStart) == 0 && next == kGfx2dChunkClip) {
    GfxStream* gfx = stream->GetGfxStream();
    std::uint32_t size = 0;
    if (gfx == nullptr || !GfxStreamFindChunk(gfx, kGfx2dChunkClip, &size, nullptr)) {
      PC_LOG(Warn, "flash", "flash screen: the clip chunk cannot be read");
      return 0;
    }
    const std::int32_t body = stream->Tell();
    m_pPlayer = Gfx2dAnimPlayerStreamRead(nullptr, gfx);
    if (m_pPlayer == nullptr) PC_LOG(Warn, "flash", "flash screen: bad clip, the screen has no player");
    // Continues from the chunk's declared end, however much the clip reader consumed. With a body
    // at 1012 and a size of 500, reading resumes at 1512, so a bad clip costs the player but not
    // the rest of the record.
    if (stream->Seek(body + static_cast<std::int32_t>(size), kSeekStart) != 0) return 0;
  }
  // Written as a negated comparison so that a NaN height is refused as well as zero and negative
  // ones. Relayout divides by this height.
  if (m_pPlayer != nullptr && !(Gfx2dAnimPlayerGetStage(m_pPlayer)[3] > 0.0f)) {
    PC_LOG(Warn, "flash", "flash screen: the clip's stage height is not above 0, the screen has no player");
    Gfx2dAnimPlayerDestroy(m_pPlayer);
    m_pPlayer = nullptr;
  }
  ok = stream->ReadValue(&m_u32FontRefresh) && stream->ReadObjectRef(&m_pActivator) > 0 &&
       stream->ReadValue(&m_u32Anchor);
  if (!ok) {
    PC_LOG(Warn, "flash", "flash screen: record cut short after the clip");
    return 0;
  }
  return 1;
}

// Bind comes first, giving texts their strings and animations their timelines and actors before
// FillTable asks those elements to register. Layout follows, and the scene's transforms are
// updated after Relayout has rewritten its matrix.
std::int32_t CKFlashUI::AfterLoad(std::uint32_t mode) {
  if (mode != 0) return 1;
  Bind();
  FillTable();
  if (m_u32FontRefresh != 0)
    for (std::uint32_t t = 0; t < m_u32TextCount; ++t)
      if (m_ppTexts[t] != nullptr) m_ppTexts[t]->ApplyFont();
  if (m_pPlayer != nullptr) {
    // From here on, messages this player processes reach the manager, which finds the screen by
    // its player pointer.
    Gfx2dAnimPlayerSetHandler(m_pPlayer, &CKFlashManager::OnClipMessage);
    Relayout();
    Gfx2dSceneUpdateTransforms(Gfx2dAnimPlayerGetScene(m_pPlayer));
    Gfx2dAnimPlayerForEachAnimation(m_pPlayer, &SetInterpolate, nullptr);
  }
  // State bits stored in the record are discarded: a loaded screen is stopped until Start or
  // Resume. The other flags are kept.
  m_u32Flags &= ~kFlashStateMask;
  return 1;
}

// Elements are reset while the arrays that lead to them still exist; FreeOwned then drops the
// arrays, the table and the player.
void CKFlashUI::ReleaseData() {
  m_fMargin = 0.0f;
  for (std::uint32_t i = m_u32AnimationCount; i > 0; --i)
    if (m_ppAnimations[i - 1] != nullptr) m_ppAnimations[i - 1]->ResetValue();
  for (std::uint32_t i = m_u32IncomingCount; i > 0; --i)
    if (m_ppIncoming[i - 1] != nullptr) m_ppIncoming[i - 1]->ResetValue();
  for (std::uint32_t i = m_u32OutgoingCount; i > 0; --i)
    if (m_ppOutgoing[i - 1] != nullptr) m_ppOutgoing[i - 1]->ResetValue();
  FreeOwned();
  m_pSounds = nullptr;
  m_pAuxiliary = nullptr;
  m_pActivator = nullptr;
  m_i32CloseMessage = -1;
  for (std::int32_t& message : m_ai32InputMessages) message = -1;
  m_u32FontRefresh = 0xFFFFFFFFu;
}

// Looks labels up by name, using label kind 1 for animations, 6 for incoming messages and 3 for
// outgoing ones. An element whose name has no label keeps the value it had. Without a player
// nothing is bound.
void CKFlashUI::Bind() {
  if (m_pPlayer == nullptr) return;
  for (std::uint32_t a = 0; a < m_u32AnimationCount; ++a) {
    CKFlashAnimation* animation = m_ppAnimations[a];
    if (animation == nullptr) continue;
    for (FlashAnimationRecord& record : animation->m_Records) {
      std::int32_t index = -1;
      const Gfx2dAnimLabel* label = Gfx2dAnimPlayerFindLabel(m_pPlayer, 1, record.m_szName, &index);
      if (label == nullptr) continue;
      // Two different numbers are in play: the label's own index is stored in the record, while
      // the label's value selects the timeline.
      record.m_u32Label = static_cast<std::uint32_t>(index);
      record.m_pTimeline = Gfx2dAnimPlayerGetTimeline(m_pPlayer, label->m_i32Value);
      record.m_pActors = nullptr;
      // The actors sit beside the timeline in the same player entry, so the entry is recognised by
      // the address of its embedded timeline. They stay null if no entry matches.
      for (Gfx2dAnimEntry& entry : m_pPlayer->m_Animations)
        if (&entry.m_Timeline == record.m_pTimeline) record.m_pActors = &entry.m_Actors;
    }
  }
  // The index stored here is what OnClipMessage later compares with a message's first parameter to
  // find the element.
  for (std::uint32_t i = 0; i < m_u32IncomingCount; ++i) {
    CKFlashMessageIn* message = m_ppIncoming[i];
    std::int32_t index = -1;
    if (message != nullptr && message->GetName() != nullptr &&
        Gfx2dAnimPlayerFindLabel(m_pPlayer, 6, message->GetName(), &index) != nullptr)
      message->m_u32Value = static_cast<std::uint32_t>(index);
  }
  for (std::uint32_t i = 0; i < m_u32OutgoingCount; ++i) {
    CKFlashMessageOut* message = m_ppOutgoing[i];
    std::int32_t index = -1;
    if (message != nullptr && message->GetName() != nullptr &&
        Gfx2dAnimPlayerFindLabel(m_pPlayer, 3, message->GetName(), &index) != nullptr)
      message->m_u32Value = static_cast<std::uint32_t>(index);
  }
  BindData data = {this};
  WalkTree(Gfx2dAnimPlayerGetScene(m_pPlayer), &BindString, &data);
}

// Entering an object twice resets its entry instead of adding another. A new entry counts as
// hidden until RefreshTable runs, and an object that could not be entered for lack of memory is
// reported as hidden.
void CKFlashUI::EnterControlled(Gfx2dObject* object) {
  if (object == nullptr) return;
  if (FlashTableEntry* entry = FindControlled(object); entry != nullptr) {
    entry->m_u8Shown = 0;
    entry->m_pSecond = nullptr;
    return;
  }
  auto* entry = new (std::nothrow) FlashTableEntry{object, 0, nullptr, nullptr};
  if (entry == nullptr) return;
  const std::size_t bucket = Bucket(object);
  entry->m_pNext = m_apTable[bucket];
  m_apTable[bucket] = entry;
}

FlashTableEntry* CKFlashUI::FindControlled(const Gfx2dObject* object) const {
  if (object == nullptr) return nullptr;
  for (FlashTableEntry* entry = m_apTable[Bucket(object)]; entry != nullptr; entry = entry->m_pNext)
    if (entry->m_pKey == object) return entry;
  return nullptr;
}

std::uint8_t CKFlashUI::IsControlledShown(const Gfx2dObject* object) const {
  const FlashTableEntry* entry = FindControlled(object);
  return entry != nullptr ? entry->m_u8Shown : 0;
}

// Texts and animations register only with bit 0 of their element flags set, while a hot spot's
// anchor registers regardless. The parent walk must come last: it fills only existing entries, and
// registering an object again clears its parent.
void CKFlashUI::FillTable() {
  for (std::uint32_t t = 0; t < m_u32TextCount; ++t)
    if (m_ppTexts[t] != nullptr && (m_ppTexts[t]->m_u8ElementFlags & 1u) != 0) m_ppTexts[t]->RegisterObjects();
  for (std::uint32_t a = 0; a < m_u32AnimationCount; ++a)
    if (m_ppAnimations[a] != nullptr && (m_ppAnimations[a]->m_u8ElementFlags & 1u) != 0)
      m_ppAnimations[a]->RegisterObjects();
  for (std::uint32_t h = 0; h < m_u32HotSpotCount; ++h)
    if (m_ppHotSpots[h] != nullptr && m_ppHotSpots[h]->m_pAnchor != nullptr)
      m_ppHotSpots[h]->m_pAnchor->RegisterObjects();
  if (m_pPlayer != nullptr) WalkTree(Gfx2dAnimPlayerGetScene(m_pPlayer), &SetSecond, this);
}

// An object counts as shown when both it and its direct parent are visible, so a visible key under
// a hidden parent gives 0. With no recorded parent the key alone decides.
void CKFlashUI::RefreshTable() {
  for (FlashTableEntry* bucket : m_apTable)
    for (FlashTableEntry* entry = bucket; entry != nullptr; entry = entry->m_pNext)
      entry->m_u8Shown = Gfx2dObjectIsVisible(entry->m_pKey) &&
                                 (entry->m_pSecond == nullptr || Gfx2dObjectIsVisible(entry->m_pSecond))
                             ? 1
                             : 0;
}

void CKFlashUI::ClearTable() {
  // Iterating by reference leaves each bucket head null at the end, so the table can be filled
  // again.
  for (FlashTableEntry*& bucket : m_apTable) {
    while (bucket != nullptr) {
      FlashTableEntry* next = bucket->m_pNext;
      delete bucket;
      bucket = next;
    }
  }
}

bool CKFlashUI::IsActivatorActive() const { return m_pActivator != nullptr && m_pActivator->IsActivatorOn(); }

// True only with a player present; Update and Render rely on this and use the player without
// testing it again.
bool CKFlashUI::IsActive() const {
  return IsActivatorActive() && m_pPlayer != nullptr && Gfx2dObjectIsVisible(Gfx2dAnimPlayerGetScene(m_pPlayer));
}

// -1 in the fourth component means that no colour is pending.
void CKFlashUI::ClearPendingColours() {
  m_afPendingColour[3] = -1.0f;
  for (std::uint32_t a = 0; a < m_u32AnimationCount; ++a)
    if (m_ppAnimations[a] != nullptr) m_ppAnimations[a]->OnStart();
  for (std::uint32_t t = 0; t < m_u32TextCount; ++t)
    if (m_ppTexts[t] != nullptr) m_ppTexts[t]->OnStart();
}

// Does nothing when the activator is off or the screen already runs. SetVisible takes a hide
// argument, hence the negation. The state bits are cleared before the new state is added, since
// paused (1) combined with running (2) would give 3, which is no state.
void CKFlashUI::Start(bool show) {
  if (!IsActivatorActive() || GetState() == kFlashRunning) return;
  SetVisible(!show);
  m_u32Flags = (m_u32Flags & ~kFlashStateMask) | kFlashRunning | kFlashHotSpotsDirty;
  if (m_pPlayer != nullptr) Gfx2dAnimPlayerUpdateActors(m_pPlayer);
  ClearPendingColours();
}

// Only stops updating: Render does not look at the state, so a paused screen that is visible is
// still drawn.
void CKFlashUI::Pause() { m_u32Flags = (m_u32Flags & ~kFlashStateMask) | kFlashPaused; }

void CKFlashUI::Resume() { m_u32Flags = (m_u32Flags & ~kFlashStateMask) | kFlashRunning; }

// The close message goes out before hiding because SendMessage posts to visible animations only.
// What the clip emits in reply is queued, and it is dispatched only by an Update while the screen
// is running.
void CKFlashUI::Stop(bool hide) {
  if (m_pPlayer != nullptr) {
    SendMessage(m_i32CloseMessage);
    SetVisible(hide);
  }
  m_u32Flags &= ~kFlashStateMask;
}

// Sends the same message as Stop but leaves state and visibility alone, so the screen goes on
// updating while the clip reacts.
void CKFlashUI::PlayCloseMessage() {
  SendMessage(m_i32CloseMessage);
  m_u32Flags |= kFlashHotSpotsDirty;
  for (std::uint32_t a = 0; a < m_u32AnimationCount; ++a)
    if (m_ppAnimations[a] != nullptr) m_ppAnimations[a]->OnClose();
  for (std::uint32_t t = 0; t < m_u32TextCount; ++t)
    if (m_ppTexts[t] != nullptr) m_ppTexts[t]->OnClose();
}

void CKFlashUI::SetVisible(bool hide) {
  if (m_pPlayer == nullptr) return;
  Gfx2dObjectSetVisible(Gfx2dAnimPlayerGetScene(m_pPlayer), hide ? 0 : 1);
  EnableHotSpots();
}

void CKFlashUI::EnableHotSpots() {
  for (std::uint32_t h = 0; h < m_u32HotSpotCount; ++h)
    if (m_ppHotSpots[h] != nullptr) m_ppHotSpots[h]->SetEnabled(true);
  m_u32Flags |= kFlashHotSpotsDirty;
}

// Posts and processes in one call, so the clip has handled the button on return, and any messages
// it emits are already in the queue.
void CKFlashUI::SendMessage(std::int32_t index) {
  // -1 is "no message": a button id never matches it.
  if (!IsActivatorActive() || m_pPlayer == nullptr || index < 0) return;
  SendData data = {index};
  Gfx2dAnimPlayerForEachVisibleAnimation(m_pPlayer, &PostButtonEvent, &data);
  Gfx2dAnimPlayerProcessMessages(m_pPlayer);
}

// The message must not be null, since both the log line and the dispatch dereference it. The 65th
// message waiting is refused and counted; those already queued are kept.
bool CKFlashUI::QueueIncoming(CKFlashMessageIn* message) {
  if (m_u32QueueCount >= kFlashQueueSize) {
    ++m_u32Dropped;
    PC_LOG(Warn, "flash", "flash screen: incoming queue full, message %u dropped", message->m_u32Value);
    return false;
  }
  m_apQueue[m_u32QueueCount++] = message;
  return true;
}

void CKFlashUI::DispatchQueue() {
  // Messages queued while dispatching wait for the next update.
  CKFlashMessageIn* batch[kFlashQueueSize];
  const std::uint32_t count = m_u32QueueCount;
  for (std::uint32_t i = 0; i < count; ++i) batch[i] = m_apQueue[i];
  // Reset before any handler runs, so a message queued by a listener goes to slot 0 and survives.
  // Resetting after the loop would lose it.
  m_u32QueueCount = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // For each message, in order of arrival, the listeners come first and then the message's own
    // events.
    for (std::uint32_t l = 0; l < m_u32ListenerCount; ++l)
      if (m_ppListeners[l] != nullptr) m_ppListeners[l]->HandleMessage(kFlashIncomingMessage, batch[i]);
    batch[i]->FireEvents();
  }
}

void CKFlashUI::Update(CKClock* frame) {
  if (!IsActive() || GetState() != kFlashRunning) return;
  const CKFlashManager* manager = GetFlashManager();
  // While a modal box is up, only screens with the owner-driven or modal-input flag read buttons:
  // flags 0x02 are ignored, 0x12 are not. Slot i belongs to action i and fires only at the full
  // active value.
  if (manager != nullptr && (manager->m_u8ModalBox == 0 || (m_u32Flags & (kFlashOwnerDriven | kFlashModalInput)) != 0))
    for (std::uint32_t i = 0; i < kFlashInputMessages; ++i)
      if (m_ai32InputMessages[i] != -1 && manager->GetInputState(i) == kFlashActionActive) SendMessage(m_ai32InputMessages[i]);
  // The fixed step takes precedence over the clock. Without a clock the step is 0, so time stands
  // still but actors and messages are still processed.
  const float step = (m_u32Flags & kFlashFixedStep) != 0 ? kFlashFixedStepSeconds
                     : frame != nullptr                 ? frame->GetFrameLength()
                                                        : 0.0f;
  for (std::uint32_t h = 0; h < m_u32HotSpotCount; ++h)
    if (m_ppHotSpots[h] != nullptr) m_ppHotSpots[h]->PlaceNodes(this);
  // Cleared after the loop so that every hot spot is placed with the flag still set.
  m_u32Flags &= ~kFlashHotSpotsDirty;
  Gfx2dAnimPlayerAddTime(m_pPlayer, step);
  Gfx2dAnimPlayerUpdateActors(m_pPlayer);
  Gfx2dAnimPlayerProcessMessages(m_pPlayer);
  // Visibility is refreshed after the clip has moved and before dispatch, so listeners asking
  // IsControlledShown get this update's answer.
  RefreshTable();
  DispatchQueue();
  // Colours come after dispatch, so one requested by a listener takes effect in the same update.
  // The screen-wide colour goes first; otherwise it would overwrite the colours the elements apply
  // below.
  if (m_afPendingColour[3] != -1.0f) {
    ApplyColour(Gfx2dAnimPlayerGetScene(m_pPlayer), m_afPendingColour);
    m_afPendingColour[3] = -1.0f;
  }
  for (std::uint32_t a = 0; a < m_u32AnimationCount; ++a)
    if (m_ppAnimations[a] != nullptr) m_ppAnimations[a]->ApplyPendingColour();
  for (std::uint32_t t = 0; t < m_u32TextCount; ++t)
    if (m_ppTexts[t] != nullptr) m_ppTexts[t]->ApplyPendingColour();
}

void CKFlashUI::ApplyColour(Gfx2dObject* object, const float* colour) {
  if (object == nullptr) return;
  Gfx2dObjectSetColourMultiply(object, colour);
  if (Gfx2dObjectIsScene(object)) WalkTree(object, &ColourChild, const_cast<float*>(colour));
}

void CKFlashUI::Render() {
  // A screen that is not drawn has its hot spots enabled and marked for placement each time, ready
  // for when it shows again.
  if (!IsActive() || (m_u32Flags & kFlashSuspended) != 0) {
    EnableHotSpots();
    return;
  }
  Gfx2dTransformPush();
  Gfx2dAnimPlayerRender(m_pPlayer);
  Gfx2dTransformPop();
  for (std::uint32_t h = 0; h < m_u32HotSpotCount; ++h) {
    if (m_ppHotSpots[h] == nullptr) continue;
    m_ppHotSpots[h]->Locate();
    m_ppHotSpots[h]->PlaceObjects();
  }
}

void CKFlashUI::Relayout() {
  if (m_pPlayer == nullptr) return;
  const float* stage = Gfx2dAnimPlayerGetStage(m_pPlayer);
  const float width = stage[2], height = stage[3];
  if (!(height > 0.0f)) return;  // refused at load
  // Both axes use the height, which keeps proportions and makes the stage 1 unit high. A 640 x 480
  // stage is scaled by 1/480 and becomes 1.333 wide.
  m_afScale[0] = m_afScale[1] = 1.0f / height;
  m_afInverseScale[0] = m_afInverseScale[1] = height;
  // The screen aspect the 2D manager keeps from the viewport's frame buffer.
  m_fMargin = (Screen2dAspect() * height - width) * 0.5f;
  // The margin is half the spare width in stage units: on a 16:9 screen, 640 x 480 gives (853.3 -
  // 640) / 2 = 106.7. Anchor 1 shifts by that and centres the clip, anchor 2 shifts by 213.3 to
  // the right edge, and other values stay left. A screen narrower than the stage gives a negative
  // margin.
  const float offset = m_u32Anchor == 1 ? m_fMargin : m_u32Anchor == 2 ? 2.0f * m_fMargin : 0.0f;
  Gfx2dObject* scene = Gfx2dAnimPlayerGetScene(m_pPlayer);
  if (scene != nullptr) {
    Gfx2dObjectSetIdentity(scene);
    Gfx2dObjectScale(scene, m_afScale[0], m_afScale[1]);
    Gfx2dObjectTranslate(scene, offset, height);
  }
  Gfx2dTransformIdentity();
  m_afStage[0] = m_afStage[1] = 0.0f;
  m_afStage[2] = width / height;
  m_afStage[3] = 1.0f;
  // Texts are refreshed last, once the scale and stage hold their new values.
  for (std::uint32_t t = 0; t < m_u32TextCount; ++t) {
    if (m_ppTexts[t] == nullptr) continue;
    m_ppTexts[t]->Refresh();
    m_ppTexts[t]->UpdateSizes();
  }
}

// Each output may be null to skip it; stage must have room for four floats.
void CKFlashUI::GetStageScale(float* xScale, float* yScale, float* stage) const {
  if (xScale != nullptr) *xScale = m_afScale[0];
  if (yScale != nullptr) *yScale = m_afScale[1];
  if (stage != nullptr) std::memcpy(stage, m_afStage, sizeof(m_afStage));
}

// ---- CKFlashManager ----

CKFlashManager* GetFlashManager() {
  // Gives null without a directory, without a manager, or when the object there is of another
  // kind, so callers have to test the result.
  CKObject* manager = g_pYellowPages != nullptr ? g_pYellowPages->m_pFlashManager : nullptr;
  return manager != nullptr && manager->IsKindOf(CKFlashManager::kTypeId) ? static_cast<CKFlashManager*>(manager)
                                                                          : nullptr;
}

CKFlashManager::~CKFlashManager() { ReleaseData(); }

std::int32_t CKFlashManager::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != 0) return 1;
  ReleaseData();
  std::uint32_t n = 0;
  if (!stream->ReadCount(&n, 4)) {
    PC_LOG(Warn, "flash", "flash manager: the screen list does not fit in its record");
    return 0;
  }
  if (n == 0) return 1;
  m_ppScreens = new (std::nothrow) CKFlashUI*[n]();
  if (m_ppScreens == nullptr) return 0;
  m_u32ScreenCount = n;
  stream->ReadObjectRefs(m_ppScreens, static_cast<std::int32_t>(n));
  return 1;
}

// Frees the list only; the screens themselves are not deleted.
void CKFlashManager::ReleaseData() {
  delete[] m_ppScreens;
  m_ppScreens = nullptr;
  m_u32ScreenCount = 0;
}

// The list passed in must not be the manager's own array, which is freed before the copy. The
// pointers are copied, so the caller keeps its array.
void CKFlashManager::SetScreens(CKFlashUI* const* screens, std::uint32_t count) {
  ReleaseData();
  if (count == 0) return;
  m_ppScreens = new (std::nothrow) CKFlashUI*[count];
  if (m_ppScreens == nullptr) return;
  for (std::uint32_t i = 0; i < count; ++i) m_ppScreens[i] = screens[i];
  m_u32ScreenCount = count;
}

// Leaves no input map selected, so GetInputState returns 0 and no button fires until
// SelectInputMap succeeds.
void CKFlashManager::Init() {
  m_u8ModalBox = 0;
  Gfx2dAnimOpen();
  Gfx2dDeviceSetFlatness(kFlashFlatness);
  Gfx2dAnimSetQueueCapacity(kFlashQueueCapacity);
  m_pInputEntry = nullptr;
  m_u32InputBase = 0;
}

void CKFlashManager::Shutdown() { Gfx2dAnimClose(); }

void CKFlashManager::SelectInputMap(std::uint32_t player) {
  CKInput* input = g_pYellowPages != nullptr ? g_pYellowPages->m_pInput : nullptr;
  const std::int32_t map = input != nullptr ? input->FindMap("Flash Manager") : -1;
  m_pInputEntry = map >= 0 ? input->GetMap(map, kFlashMapContext) : nullptr;
  // Only the low 8 bits of the player count. Player 2 starts at entry 40, so its action 14 is
  // entry 54.
  m_u32InputBase = (player & 0xFFu) * kFlashActionsPerPlayer;
  if (m_pInputEntry == nullptr) return;
  for (const std::uint32_t action : kSelectedActions) m_pInputEntry->SetActionFlag(m_u32InputBase + action, 1);
}

std::uint8_t CKFlashManager::GetInputState(std::uint32_t action) const {
  return m_pInputEntry != nullptr ? m_pInputEntry->GetActionState(m_u32InputBase + action) : 0;
}

void CKFlashManager::UpdateAll(CKClock* frame) {
  // Owner-driven screens are left to their owner; updating them here too would advance them twice
  // a frame.
  for (std::uint32_t i = 0; i < m_u32ScreenCount; ++i)
    if (m_ppScreens[i] != nullptr && (m_ppScreens[i]->m_u32Flags & kFlashOwnerDriven) == 0)
      m_ppScreens[i]->Update(frame);
}

void CKFlashManager::RenderAll(CKClock* frame) {
  (void)frame;
  for (std::uint32_t i = 0; i < m_u32ScreenCount; ++i)
    if (m_ppScreens[i] != nullptr && (m_ppScreens[i]->m_u32Flags & kFlashOwnerDriven) == 0) m_ppScreens[i]->Render();
}

// Affects running screens only, owner-driven ones included; paused ones are left as they are. The
// suspended flag is removed before Stop, which sends the close message and hides the clip.
void CKFlashManager::StopAll() {
  for (std::uint32_t i = 0; i < m_u32ScreenCount; ++i) {
    CKFlashUI* screen = m_ppScreens[i];
    if (screen == nullptr || screen->GetState() != kFlashRunning) continue;
    screen->m_u32Flags &= ~kFlashSuspended;
    screen->Stop(true);
  }
}

void CKFlashManager::RelayoutAll() {
  for (std::uint32_t i = 0; i < m_u32ScreenCount; ++i)
    if (m_ppScreens[i] != nullptr) m_ppScreens[i]->Relayout();
}

void CKFlashManager::ReapplyFonts() {
  for (std::uint32_t i = 0; i < m_u32ScreenCount; ++i) {
    const CKFlashUI* screen = m_ppScreens[i];
    if (screen == nullptr) continue;
    for (std::uint32_t t = 0; t < screen->m_u32TextCount; ++t)
      if (screen->m_ppTexts[t] != nullptr) screen->m_ppTexts[t]->ApplyFont();
  }
}

// Repeats the text part of Relayout for each screen, without recomputing scale or position.
void CKFlashManager::RefreshTexts() {
  for (std::uint32_t i = 0; i < m_u32ScreenCount; ++i) {
    const CKFlashUI* screen = m_ppScreens[i];
    if (screen == nullptr) continue;
    for (std::uint32_t t = 0; t < screen->m_u32TextCount; ++t) {
      if (screen->m_ppTexts[t] == nullptr) continue;
      screen->m_ppTexts[t]->Refresh();
      screen->m_ppTexts[t]->UpdateSizes();
    }
  }
}

// Called while a player processes its messages. The first screen found with this player, searching
// from the end of the list, gets the first incoming element whose stored label index equals the
// message's first parameter. Queueing does not consume the message: matched or not, it goes on to
// the default handler.
Gfx2dAnimMessage* CKFlashManager::OnClipMessage(Gfx2dAnimPlayer* player, Gfx2dAnimMessage* message) {
  CKFlashManager* manager = GetFlashManager();
  if (manager != nullptr && message->m_u32Kind == kGfx2dMsgApplication) {
    for (std::uint32_t i = manager->m_u32ScreenCount; i > 0; --i) {
      CKFlashUI* screen = manager->m_ppScreens[i - 1];
      if (screen == nullptr || screen->m_pPlayer != player) continue;
      for (std::uint32_t m = 0; m < screen->m_u32IncomingCount; ++m) {
        CKFlashMessageIn* incoming = screen->m_ppIncoming[m];
        if (incoming != nullptr && incoming->m_u32Value == static_cast<std::uint32_t>(message->m_i32Param1)) {
          screen->QueueIncoming(incoming);
          break;
        }
      }
      break;
    }
  }
  return Gfx2dAnimPlayerDefaultHandler(player, message);
}
