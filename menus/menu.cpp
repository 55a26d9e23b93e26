/*
 * Runs a menu screen laid over a Flash clip: it loads the screen's record, opens and closes the
 * clip, turns input into focus moves and widget requests, and animates the attached objects.
 * Update drives it with mode 1 on entry, 0 per frame and 2 on leaving, calling the derived
 * screen's OnUpdate before the animation. Flash messages arrive between frames in HandleMessage,
 * which raises flags that the next frame reads and clears. A screen change is scheduled first and
 * requested from the game manager once the clip reports that its exit is done.
 */
#include "menus/menu.h"

#include <cmath>

#include "core/io/stream.h"
#include "core/math/math.h"
#include "core/objects/game_loop.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/flow/common_game_manager.h"
#include "input_logic/input.h"
#include "menus/detail/menu_read.h"
#include "menus/scrolling_menu.h"
#include "menus/widget.h"
#include "platform/os/log.h"
#include "render/node_fx.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"
#include "render/sg_node.h"
#include "render/viewport.h"
#include "render/video.h"
#include "ui2d/flash_elements.h"
#include "ui2d/flash_ui.h"
#include "ui2d/object_2d.h"

namespace {

// When set, its functions replace the input map for actions and the mouse is no longer read. The
// pointer is borrowed, so the source must outlive its use.
const CKMenuInputSource* g_pInputSource = nullptr;
// The mouse's first button among the mouse device's controls.
constexpr std::uint32_t kMenuMouseFirstButton = 7;

// Looks the map up by name on each call, so it may be used before the input system or the map
// exists; both cases give null, which callers read as no input.
CKInputMap* FlashMap() {
  CKInput* input = g_pYellowPages != nullptr ? g_pYellowPages->m_pInput : nullptr;
  if (input == nullptr) return nullptr;
  const std::int32_t map = input->FindMap("Flash Manager");
  return map >= 0 ? input->GetMap(map, kFlashMapContext) : nullptr;
}

// Flag bit 2 of a scene node (the node is not updated nor drawn while it is set).
void SetNodeHidden(CKBase* node, bool hidden) {
  if (node != nullptr && node->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(node)->SetFrozen(hidden);
}

// The viewport's horizontal factor: the display aspect over the 4:3 reference.
float HorizontalFactor() {
  // A 16:9 display gives 1.333, a 4:3 display 1. Without a renderer or viewport the factor is 1,
  // which leaves offsets unchanged.
  const CRenderer* renderer = GetRenderer();
  const CKViewport* viewport = renderer != nullptr ? renderer->GetViewport() : nullptr;
  return viewport != nullptr ? viewport->GetDisplayAspect() / (4.0f / 3.0f) : 1.0f;
}

// An element without a condition counts as on screen, so records may leave the reference empty.
bool HotSpotOnScreen(const CFlashHotSpot* condition) { return condition == nullptr || !condition->IsOffScreen(); }

void SetEmitting(CParticlesNodeFx* effect, bool on) {
  if (effect != nullptr) effect->SetEmitting(on);
}

// Reads n references into the array; bytes the stream could not give leave null entries.
bool ReadRefs(CKStream* stream, CKBase** array, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i)
    if (!MenuReadRef(stream, &array[i])) return false;
  return true;
}

// Chosen for fields declared as plain CKBase pointers, which keep an object of any type. Other
// pointer types go to the template below.
bool ReadRef(CKStream* stream, CKBase** field) { return MenuReadRef(stream, field); }
// An object of the wrong type leaves the field null and still succeeds, because its four bytes
// were consumed and the record stays aligned.
template <class T>
bool ReadRef(CKStream* stream, T** field) {
  return MenuReadTyped(stream, field);
}

template <class T>
bool ReadValues(CKStream* stream, T* values, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i)
    if (!stream->ReadValue(&values[i])) return false;
  return true;
}

// A counted list of the record: u32 count, each entry at least `minBytes`.
template <class T>
bool ReadCountedList(CKStream* stream, CKMenuList<T>* list, std::size_t minBytes, const char* what) {
  // The smallest entry size lets the count be checked against the bytes that remain, before any
  // memory is allocated for it.
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, minBytes)) {
    PC_LOG(Warn, kMenuLog, "screen record: the %s list does not fit in the record", what);
    return false;
  }
  if (!list->Allocate(count, 0)) {
    PC_LOG(Warn, kMenuLog, "screen record: no memory for %u %s", count, what);
    return false;
  }
  return true;
}

}  // namespace

namespace {
// Stands in for the game clock in GameFrame while it is set; null goes back to the clock of the
// yellow pages.
CKClock* g_pFrameOverride = nullptr;
}

void SetMenuInputSource(const CKMenuInputSource* source) { g_pInputSource = source; }
void SetMenuFrameSource(CKClock* frame) { g_pFrameOverride = frame; }

// Inside a destructor this virtual call reaches CKMenu's own version, so a derived screen with
// resources must release them in its own destructor.
CKMenu::~CKMenu() { ReleaseData(); }

void CKMenu::ReleaseData() {
  m_ValuePairs.Free();
  m_Elements3d.Free();
  m_Elements2d.Free();
  m_TimedEffects.Free();
  m_VideoCues.Free();
  m_Widgets.Free();
}

// ---- load --------------------------------------------------------------------------------------

std::int32_t CKMenu::Load(CKStream* stream, std::uint32_t mode) {
  // Other modes carry no record for this class and succeed without touching the stream.
  if (mode != kModeLevel) return 1;
  if (LoadRecord(stream)) return 1;
  PC_LOG(Warn, kMenuLog, "screen record of \"%s\" ends early or is refused at offset %d", GetName(), stream->Tell());
  return 0;
}

// Reads the blocks in a fixed order with no markers between them, so a field added or skipped
// shifts everything after it. The first failure returns at once and leaves what was read so far in
// place for ReleaseData.
bool CKMenu::LoadRecord(CKStream* stream) {
  if (!ReadRef(stream, &m_pOwner) || !ReadRef(stream, &m_pClip)) return false;
  // 3: value pairs, last first.
  if (!ReadCountedList(stream, &m_ValuePairs, 8, "value pair")) return false;
  for (std::uint32_t i = m_ValuePairs.m_u32Count; i-- > 0;)
    if (!stream->ReadValue(&m_ValuePairs[i].m_u32Value) || !ReadRef(stream, &m_ValuePairs[i].m_pObject)) return false;
  // 4: display pairs, last first.
  CKMenuRefPair* pairs = GetPairs();
  // The record holds no count for these pairs. The class supplies it, so changing GetPairCount
  // changes where the following blocks are read.
  for (std::uint32_t i = pairs != nullptr ? GetPairCount() : 0; i-- > 0;)
    if (!ReadRef(stream, &pairs[i].m_pFirst) || !ReadRef(stream, &pairs[i].m_pSecond)) return false;
  // 5: 3D elements, last first.
  if (!ReadCountedList(stream, &m_Elements3d, 2 * 4 + 9 * 4 + 5 * 4, "3D element")) return false;
  for (std::uint32_t i = m_Elements3d.m_u32Count; i-- > 0;) {
    CKMenuElement3d& e = m_Elements3d[i];
    if (!ReadRef(stream, &e.m_pCondition) || !ReadRef(stream, &e.m_pNode) || !ReadValues(stream, e.m_afAmplitude, 3) ||
        !ReadValues(stream, e.m_afFrequency, 3) || !ReadValues(stream, e.m_afPhase, 3) ||
        !stream->ReadValue(&e.m_fSpeedPeak) || !stream->ReadValue(&e.m_SpeedRamp.m_fRate) ||
        !stream->ReadValue(&e.m_fScalePeak) || !stream->ReadValue(&e.m_ScaleRamp.m_fRate) ||
        !stream->ReadValue(&e.m_fBaseScale))
      return false;
  }
  // 6: 2D elements, last first.
  if (!ReadCountedList(stream, &m_Elements2d, 2 * 4 + 6 * 4 + 5 * 4, "2D element")) return false;
  for (std::uint32_t i = m_Elements2d.m_u32Count; i-- > 0;) {
    CKMenuElement2d& e = m_Elements2d[i];
    if (!ReadRef(stream, &e.m_pCondition) || !ReadRef(stream, &e.m_pObject) || !ReadValues(stream, e.m_afAmplitude, 2) ||
        !ReadValues(stream, e.m_afFrequency, 2) || !ReadValues(stream, e.m_afPhase, 2) ||
        !stream->ReadValue(&e.m_PulseScale.m_fRate) || !stream->ReadValue(&e.m_PulseSpeed.m_fRate) ||
        !stream->ReadValue(&e.m_u32PulseScalePeak) || !stream->ReadValue(&e.m_u32PulseSpeedPeak) ||
        !stream->ReadValue(&e.m_fSpeedOverride))
      return false;
  }
  // 7: timed effects, last first.
  if (!ReadCountedList(stream, &m_TimedEffects, 5 * 4, "timed effect")) return false;
  for (std::uint32_t i = m_TimedEffects.m_u32Count; i-- > 0;) {
    CKMenuTimedEffect& e = m_TimedEffects[i];
    if (!ReadRef(stream, &e.m_pEffect) || !ReadRef(stream, &e.m_pShowMessage) || !ReadRef(stream, &e.m_pHideMessage) ||
        !stream->ReadValue(&e.m_fDuration) || !ReadRef(stream, &e.m_pCondition))
      return false;
    // The time is not in the record. The marker value means that no stop is pending until a show
    // message sets one.
    e.m_fHideTime = kMenuNoHideTime;
  }
  // 8: anchor groups, in index order; each group's arrays are the class's.
  CKMenuAnchorGroup* groups = GetAnchorGroups();
  for (std::uint32_t g = 0; groups != nullptr && g < GetAnchorGroupCount(); ++g) {
    CKMenuAnchorGroup& group = groups[g];
    std::uint32_t n = 0;
    // n is the number of references stored in the record; first and count bound the part of the
    // array that is emptied and refilled while the screen runs.
    if (!ReadRef(stream, &group.m_pTarget) || !stream->ReadValue(&group.m_u32First) ||
        !stream->ReadValue(&group.m_u32Count) || !stream->ReadValue(&n))
      return false;
    const std::uint32_t capacity = GetAnchorCapacity(g);
    CKBase** refs = GetAnchorRefs(g);
    // The arrays belong to the class and have a fixed size, so the numbers must be checked before
    // use. With a capacity of 8, n 2, first 2 and count 6 pass, while n 9 or first 7 with count 6
    // are refused.
    if (n > capacity || group.m_u32First > capacity || group.m_u32Count > capacity ||
        group.m_u32First > group.m_u32Count || (n > 0 && refs == nullptr)) {
      PC_LOG(Warn, kMenuLog, "screen record: anchor group %u (n %u, first %u, count %u) exceeds the class's %u anchors", g, n,
             group.m_u32First, group.m_u32Count, capacity);
      return false;
    }
    if (!ReadRefs(stream, refs, n)) return false;
  }
  // 9, 10 and 12: incoming messages, flash elements and extra references, one block of references.
  CKBase** incoming = GetIncomingMessages();
  // As with the pairs, the sizes of these three blocks come from the class. A class without such
  // an array reads nothing for it.
  if (incoming != nullptr && !ReadRefs(stream, incoming, GetIncomingCount())) return false;
  CKBase** elements = GetFlashElements();
  if (elements != nullptr && !ReadRefs(stream, elements, GetFlashElementCount())) return false;
  CKBase** extras = GetExtras();
  if (extras != nullptr && !ReadRefs(stream, extras, GetExtraCount())) return false;
  // 11: video cues, in index order.
  if (!ReadCountedList(stream, &m_VideoCues, 3 * 4, "video cue")) return false;
  for (std::uint32_t i = 0; i < m_VideoCues.m_u32Count; ++i) {
    CKMenuVideoCue& cue = m_VideoCues[i];
    if (!ReadRef(stream, &cue.m_pMessage) || !ReadRef(stream, &cue.m_pSegment) || !stream->ReadValue(&cue.m_u32WaitFrame))
      return false;
  }
  // 13, 14.
  if (!stream->ReadValue(&m_u32Flags)) return false;
  std::uint32_t widgets = 0;
  if (!stream->ReadCount(&widgets, 4)) return false;
  if (!m_Widgets.Allocate(widgets, kWidgetStep)) return false;
  for (std::uint32_t i = widgets; i-- > 0;)
    if (!ReadRef(stream, &m_Widgets[i])) return false;
  return true;
}

std::int32_t CKMenu::AfterLoad(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // GetWidget casts without a test, so entries of another type have to go before anything uses the
  // list. They are emptied rather than removed, because neighbours, focus and shortcuts refer to
  // widgets by index.
  for (std::uint32_t i = m_Widgets.m_u32Count; i-- > 0;) {
    CKBase* widget = m_Widgets[i];
    if (widget != nullptr && !widget->IsKindOf(CKInterfaceWidget::kTypeId)) {
      PC_LOG(Warn, kMenuLog, "screen \"%s\": widget %u is not a widget (type %u); the entry is emptied", GetName(), i,
             widget->GetTypeId());
      m_Widgets[i] = nullptr;
    }
  }
  if (m_pClip != nullptr) m_pClip->SetVisible(true);
  OnAfterLoad();
  return 1;
}

// ---- helpers -----------------------------------------------------------------------------------

CKInterfaceWidget* CKMenu::GetWidget(std::uint32_t index) const {
  // Gives null for an index past the end, which also covers kNone when the list is shorter than
  // that value, and for an emptied entry.
  if (index >= m_Widgets.m_u32Count) return nullptr;
  return static_cast<CKInterfaceWidget*>(m_Widgets[index]);
}

// The yellow pages' manager is used when the record named no owner. An object that is not a game
// manager gives null.
IKCommonGameManager* CKMenu::GetOwner() const {
  CKBase* owner = m_pOwner;
  if (owner == nullptr && g_pYellowPages != nullptr) owner = g_pYellowPages->m_pGameManager;
  return owner != nullptr && owner->IsKindOf(IKCommonGameManager::kTypeId) ? static_cast<IKCommonGameManager*>(owner)
                                                                            : nullptr;
}

// The two players' bits are neighbours, so shifting player 0's bit by one gives player 1's.
// Clearing the bit is how a screen takes a player out of navigation.
bool CKMenu::IsMenuPlayer(std::uint32_t player) const {
  const IKCommonGameManager* owner = GetOwner();
  if (owner == nullptr || player > 1) return false;
  return (owner->m_u32StateWord & (IKCommonGameManager::kStatePausePlayer0 << player)) != 0;
}

// An installed source answers alone: its result is final even when the action is inactive, and the
// map is not asked as well.
bool CKMenu::IsActionActive(std::uint32_t action) {
  if (g_pInputSource != nullptr && g_pInputSource->m_pState != nullptr)
    return g_pInputSource->m_pState(action) == kFlashActionActive;
  const CKInputMap* map = FlashMap();
  return map != nullptr && map->GetActionState(action) == kFlashActionActive;
}

float CKMenu::GetActionValue(std::uint32_t action) {
  if (g_pInputSource != nullptr && g_pInputSource->m_pValue != nullptr) return g_pInputSource->m_pValue(action);
  const CKInputMap* map = FlashMap();
  return map != nullptr ? map->GetActionValue(action) : 0.0f;
}

CKClock* CKMenu::GameFrame() {
  if (g_pFrameOverride != nullptr) return g_pFrameOverride;
  CKGameClock* clock = g_pYellowPages != nullptr ? g_pYellowPages->m_pGameClock : nullptr;
  return clock != nullptr ? clock->GetClock() : nullptr;
}

// Without a clock the step is 0, so timers and ramps stand still instead of failing.
float CKMenu::FrameLength(CKClock* frame) { return frame != nullptr ? frame->GetFrameLength() : 0.0f; }

CKVideo* CKMenu::BackgroundVideo() const {
  const IKCommonGameManager* owner = GetOwner();
  return owner != nullptr ? owner->m_pFadeVideo : nullptr;
}

bool CKMenu::IsInModalFrame() {
  const CKGameLoop* loop = g_pYellowPages != nullptr ? g_pYellowPages->m_pGameLoop : nullptr;
  return loop != nullptr && loop->m_bInModalFrame != 0;
}

void CKMenu::HidePointers() const {
  IKCommonGameManager* owner = GetOwner();
  for (std::uint32_t p = 0; owner != nullptr && p < IKCommonGameManager::kPlayers; ++p) HidePointer(p);
}

void CKMenu::HidePointer(std::uint32_t player) const {
  IKCommonGameManager* owner = GetOwner();
  if (owner == nullptr || player >= IKCommonGameManager::kPlayers) return;
  if (owner->m_apCursor[player] != nullptr) owner->m_apCursor[player]->Hide();
  if (owner->m_apCursor2[player] != nullptr) owner->m_apCursor2[player]->Hide();
}

bool CKMenu::IsClipReady() const { return m_pClip != nullptr && m_pClip->m_pPlayer != nullptr; }

// Flags last for one frame: they are cleared on entry and after each frame's OnUpdate, so a screen
// has to react in the frame in which it sees them.
void CKMenu::ClearIncomingFlags() {
  std::uint8_t* flags = GetIncomingFlags();
  for (std::uint32_t i = flags != nullptr ? GetIncomingCount() : 0; i-- > 0;) flags[i] = 0;
}

// ---- CKMenuScreen ------------------------------------------------------------------------------

void CKMenu::Open() {
  // UpdateNavigation ignores input until this has run out, so a press that opened the screen does
  // not act on it too.
  m_fLockOut = kLockOutSeconds;
  if (m_pClip != nullptr) {
    CKInput* input = g_pYellowPages != nullptr ? g_pYellowPages->m_pInput : nullptr;
    if (input != nullptr) input->SetMapEnabled(kFlashMapContext, true);
    m_pClip->Start(true);
  }
  // Update does not open overlays, so their elements are reset here; it has to happen before the
  // widgets get their first focus.
  if (IsOverlay()) ResetElements();
  for (std::uint32_t i = m_Widgets.m_u32Count; i-- > 0;) {
    CKInterfaceWidget* widget = GetWidget(i);
    if (widget == nullptr) continue;
    bool focused = false;
    // A widget starts focused when any active player begins on it, so two players may share one.
    for (std::uint32_t p = 0; p < 2; ++p)
      if (IsMenuPlayer(p) && GetInitialFocus(p) == i) focused = true;
    widget->ResetState(focused);
  }
  if (m_Widgets.m_u32Count != 0)
    for (std::uint32_t p = 2; p-- > 0;) {
      if (!IsMenuPlayer(p)) continue;
      const std::uint8_t focus = GetInitialFocus(p);
      // ResetState sets the look without telling the screen; this request also brings the
      // OnWidgetEvent calls. The starting index is asked for again because Update fills m_au8Focus
      // after Open returns.
      if (GetWidget(focus) != nullptr) ChangeWidgetState(focus, CKInterfaceWidget::kRequestFocus);
    }
  m_u32Flags &= ~kFlagScreenPending;
  if (m_pClip != nullptr && GetName()[0] != '\0')
    PC_LOG(Info, kMenuLog, "screen %u %s", static_cast<unsigned>(GetScreenId()), GetName());
}

void CKMenu::Pause(bool stopVideo) {
  if (m_pClip != nullptr && m_pClip->GetState() == kFlashRunning) m_pClip->Pause();
  if (!stopVideo) return;
  if (CKVideo* video = BackgroundVideo()) {
    // Remembered before the stop so that Resume can start the same segment again.
    m_pPausedSegment = video->m_pCurrentSegment;
    video->Stop();
  }
}

void CKMenu::Resume() {
  if (m_pClip != nullptr && m_pClip->GetState() == kFlashPaused) m_pClip->Resume();
  CKVideo* video = BackgroundVideo();
  // A video that is already playing is left alone, so calling Resume without an earlier Pause does
  // not restart it.
  if (video != nullptr && !video->IsPlaying() && m_pPausedSegment != nullptr)
    m_pPausedSegment->Play(CKVideoSegment::kEndDefault);
}

void CKMenu::Close() {
  // A screen without a clip is left untouched, widgets and pointers included.
  if (m_pClip == nullptr) return;
  m_pClip->Stop(true);
  for (std::uint32_t i = m_Widgets.m_u32Count; i-- > 0;)
    if (CKInterfaceWidget* widget = GetWidget(i)) widget->ClearStateFlags();
  HidePointers();
}

void CKMenu::SetActive(bool active) {
  if (active)
    m_u32Flags |= kFlagActive;
  else
    m_u32Flags &= ~kFlagActive;
}

// ---- CKMenu ------------------------------------------------------------------------------------

void CKMenu::ResetElements() {
  // Puts the screen back to its state before entry. Update(1) sets the starting focus again
  // afterwards.
  m_au8Focus[0] = m_au8Focus[1] = 0;
  m_au8Directions[0] = m_au8Directions[1] = kNone;
  m_u32Flags = (m_u32Flags | kFlagRunning) & ~(kFlagValidateLatch | kFlagScreenPending | kFlagNavigationOff);
  m_u8ScheduledScreen = 0;
  m_fScreenClock = 0.0f;
  for (std::uint32_t i = m_Elements3d.m_u32Count; i-- > 0;) {
    CKMenuElement3d& e = m_Elements3d[i];
    e.m_fTime = 0.0f;
    // Target and value are set together; a target alone would let a ramp left halfway run on in
    // the new visit.
    e.m_SpeedRamp.m_fTarget = e.m_SpeedRamp.m_fValue = 1.0f;
    e.m_ScaleRamp.m_fTarget = e.m_ScaleRamp.m_fValue = 1.0f;
    SetNodeHidden(e.m_pNode, true);
  }
  for (std::uint32_t i = m_Elements2d.m_u32Count; i-- > 0;) {
    CKMenuElement2d& e = m_Elements2d[i];
    e.m_fBaseScale = 1.0f;
    e.m_u8Oscillate = e.m_u8Pulse = e.m_u8SpeedOverride = 0;
    e.m_fTime = 0.0f;
    e.m_PulseScale.m_fTarget = e.m_PulseScale.m_fValue = 1.0f;
    e.m_PulseSpeed.m_fTarget = e.m_PulseSpeed.m_fValue = 1.0f;
  }
  for (std::uint32_t i = m_TimedEffects.m_u32Count; i-- > 0;) {
    SetEmitting(m_TimedEffects[i].m_pEffect, false);
    m_TimedEffects[i].m_fHideTime = kMenuNoHideTime;
  }
  CKMenuRefPair* pairs = GetPairs();
  for (std::uint32_t i = pairs != nullptr ? GetPairCount() : 0; i-- > 0;) {
    CKBase* second = pairs[i].m_pSecond;
    if (second == nullptr) continue;
    // Tested before CNode because an effect must also stop emitting, which the plain node branch
    // does not do.
    if (second->IsKindOf(CParticlesNodeFx::kTypeId)) {
      SetNodeHidden(second, true);
      static_cast<CParticlesNodeFx*>(second)->SetEmitting(false);
    } else if (second->IsKindOf(CNode::kTypeId)) {
      SetNodeHidden(second, true);
    } else if (second->IsKindOf(CKObject2d::kTypeId)) {
      static_cast<CKObject2d*>(second)->Hide();
    }
  }
  CKMenuAnchorGroup* groups = GetAnchorGroups();
  for (std::uint32_t g = groups != nullptr ? GetAnchorGroupCount() : 0; g-- > 0;) {
    CKMenuAnchorGroup& group = groups[g];
    SetEmitting(group.m_pTarget, false);
    CKBase** refs = GetAnchorRefs(g);
    // Anchors below first come from the record and are kept; those from first up are set while the
    // screen runs and are dropped.
    for (std::uint32_t a = group.m_u32First; refs != nullptr && a < group.m_u32Count; ++a) refs[a] = nullptr;
    if (float* offsets = GetAnchorOffsets(g))
      for (std::uint32_t a = 0; a < 2 * group.m_u32Count; ++a) offsets[a] = 0.0f;
  }
  m_pPausedSegment = nullptr;
}

// Plays the entry again without the leaving step, so OnUpdate sees mode 1 with no mode 2 before
// it.
void CKMenu::Restart() {
  if (!IsClipReady()) return;
  ResetElements();
  if (IsActive()) Update(1, 0);
}

// Unlike Restart, this takes the screen through a full leave and entry. Leaving must come first:
// it hides the pairs that this visit showed, and the entry then notes afresh which are hidden.
void CKMenu::Reopen() {
  if (!IsClipReady()) return;
  if (IsOverlay())
    Close();
  else
    m_pClip->Relayout();
  ResetElements();
  if (IsActive()) {
    Update(2, 0);
    Update(1, 0);
  }
}

void CKMenu::Shutdown() {
  Close();
  CKMenuAnchorGroup* groups = GetAnchorGroups();
  for (std::uint32_t g = groups != nullptr ? GetAnchorGroupCount() : 0; g-- > 0;) {
    CKBase** refs = GetAnchorRefs(g);
    // Drops the anchors set while the screen ran before the last update, so its animation step
    // adds no emit points for them.
    for (std::uint32_t a = groups[g].m_u32First; refs != nullptr && a < groups[g].m_u32Count; ++a) refs[a] = nullptr;
  }
  if (IsActive()) Update(2, 0);
  m_u32Flags &= ~(kFlagRunning | kFlagScreenPending | kFlagNavigationOff);
}

// The argument is true to lift the suspension and false to set it. The result tells whether
// anything changed: a clip that is not running, or is already in the wanted state, gives false.
bool CKMenu::SetClipSuspended(bool resume) {
  if (m_pClip == nullptr || m_pClip->GetState() != kFlashRunning) return false;
  if (resume) {
    if ((m_pClip->m_u32Flags & kFlashSuspended) == 0) return false;
    m_pClip->m_u32Flags &= ~kFlashSuspended;
    return true;
  }
  if ((m_pClip->m_u32Flags & kFlashSuspended) != 0) return false;
  m_pClip->m_u32Flags |= kFlashSuspended;
  m_pClip->EnableHotSpots();
  return true;
}

// Without a playing clip none of the modes does anything, not even the derived OnUpdate. The order
// inside matters: base state first, then OnUpdate, then the animation that uses what OnUpdate set.
std::uint32_t CKMenu::Update(std::uint32_t mode, std::uint32_t argument) {
  if (!IsClipReady()) return GetScreenId();
  CKClock* frame = GameFrame();
  if (mode == 2) {
    Close();
    // The pairs' objects mostly stand in the over-flash layer, out of the clip's reach: a leaving
    // screen takes the ones it showed with it, whatever its own leave does.
    HideEnteredPairs();
  }
  if (mode == 1) {
    // Must run before Open and OnUpdate, which may show pairs; otherwise the objects of this
    // screen would be taken for ones that were visible already.
    NoteHiddenPairs();
    if (!IsOverlay()) Open();
    ClearIncomingFlags();
    m_i8DeferredFlag = -1;
    m_i32CueFrame = -1;
    m_u32Flags &= ~kFlagValidateLatch;
    for (std::uint32_t p = 0; p < 2; ++p) {
      m_afValidateTimers[p] = 0.0f;
      m_au8Focus[p] = GetInitialFocus(p);
      m_afDirectionTimers[p] = kRepeatDelaySeconds;
      // Marks a direction that may still be held from the previous screen. ReadDirection then does
      // not take it for a new press.
      m_au8HeldDirection[p] = kHeldOnEntry;
    }
    m_fShortcutTimer = 0.0f;
    m_u8ShortcutWidget = 0;
  }
  if (mode == 0) {
    UpdateNavigation(frame);
    std::uint8_t* flags = GetIncomingFlags();
    const std::uint32_t count = flags != nullptr ? GetIncomingCount() : 0;
    // When the hold-back message arrives together with others, the one with the highest index is
    // set aside. If two others are raised, say 5 and 7, 7 waits and OnUpdate still sees 5.
    if (kIncomingHoldBack < count && flags[kIncomingHoldBack] != 0)
      for (std::uint32_t i = count; i-- > 0;) {
        if (i == kIncomingHoldBack || flags[i] == 0) continue;
        m_i8DeferredFlag = static_cast<std::int8_t>(i);
        flags[i] = 0;
        break;
      }
    if (kIncomingExitDone < count && flags[kIncomingExitDone] != 0) {
      // The second half of ScheduleScreen: the request is made once the clip has played its exit.
      // The pending flag stays set, so navigation remains off until the screen is opened or reset.
      if ((m_u32Flags & kFlagScreenPending) != 0)
        if (IKCommonGameManager* owner = GetOwner()) owner->RequestScreen(m_u8ScheduledScreen);
      if (m_i8DeferredFlag >= 0) {
        // Restored before OnUpdate runs, so the screen handles the postponed message in this same
        // frame.
        flags[m_i8DeferredFlag] = 1;
        m_i8DeferredFlag = -1;
      }
    }
    if (kIncomingClose < count && flags[kIncomingClose] != 0) Close();
    if (m_i32CueFrame >= 0) {
      CKVideo* video = BackgroundVideo();
      // The clip was paused by a video cue in HandleMessage. It goes on once the video has reached
      // the cue's frame; the test is "at least", as a slow frame may skip the exact number.
      if (video != nullptr && video->GetCurrentFrame() >= m_i32CueFrame) {
        m_i32CueFrame = -1;
        if (m_pClip != nullptr) m_pClip->Resume();
      } else if (video != nullptr && (video->m_u32Flags & kVideoPaused) != 0) {
        // A paused video would not reach the awaited frame, and the clip would wait for good.
        video->Resume();
      }
    }
  }
  OnUpdate(mode, argument);
  AnimateElements();
  // Comes after OnUpdate, which reads the flags. Messages that arrive from here on are kept for
  // the next frame.
  if (mode == 0) ClearIncomingFlags();
  return GetScreenId();
}

std::int32_t CKMenu::HandleMessage(std::uint16_t messageId, void* payload) {
  // 1 means the message was not for the screen; a Flash message gives 0 even when nothing matches
  // it.
  if (messageId != kMessageFlashIn) return 1;
  CKBase* message = static_cast<CKBase*>(payload);
  const bool modal = IsInModalFrame();
  for (std::uint32_t i = m_TimedEffects.m_u32Count; i-- > 0;) {
    CKMenuTimedEffect& e = m_TimedEffects[i];
    // An effect starts only outside a modal frame and with its condition on screen. The stop below
    // has no such test, so an effect can be ended at any time.
    if (!modal && HotSpotOnScreen(e.m_pCondition) && message == e.m_pShowMessage && e.m_pEffect != nullptr) {
      SetNodeHidden(e.m_pEffect, false);
      e.m_pEffect->SetEmitting(true);
      // The end is a time on the screen clock: shown at 12.0 with a duration of 2.5, the effect is
      // stopped by AnimateElements at 14.5.
      e.m_fHideTime = m_fScreenClock + e.m_fDuration;
    }
    // Tested after the show message, so when one message is both, the effect ends up stopped.
    if (message == e.m_pHideMessage) SetEmitting(e.m_pEffect, false);
  }
  CKBase** incoming = GetIncomingMessages();
  std::uint8_t* flags = GetIncomingFlags();
  // Raises one flag at most. Should a message stand in the list twice, the entry with the higher
  // index gets it.
  for (std::uint32_t i = incoming != nullptr && flags != nullptr ? GetIncomingCount() : 0; i-- > 0;)
    if (incoming[i] != nullptr && incoming[i] == message) {
      flags[i] = 1;
      break;
    }
  for (std::uint32_t i = m_VideoCues.m_u32Count; i-- > 0;) {
    CKMenuVideoCue& cue = m_VideoCues[i];
    if (cue.m_pMessage == nullptr || cue.m_pMessage != message) continue;
    if (cue.m_pSegment != nullptr) {
      cue.m_pSegment->Play(CKVideoSegment::kEndDefault);
      // A looping segment or a wait frame of 0 lets the clip run on. Otherwise, with a wait frame
      // of 40, the clip pauses here and Update resumes it once the video is at frame 40 or later.
      if (cue.m_pSegment->m_u32EndMode != CKVideoSegment::kEndLoop && cue.m_u32WaitFrame != 0) {
        m_i32CueFrame = static_cast<std::int32_t>(cue.m_u32WaitFrame);
        if (m_pClip != nullptr) m_pClip->Pause();
      }
    }
    break;
  }
  return 0;
}

// ---- navigation --------------------------------------------------------------------------------

void CKMenu::UpdateNavigation(CKClock* frame) {
  const float step = FrameLength(frame);
  m_au8Directions[0] = m_au8Directions[1] = kNone;
  if ((m_u32Flags & (kFlagScreenPending | kFlagNavigationOff)) != 0 || m_fLockOut > 0.0f) {
    m_fLockOut -= step;
    // Releases are noted even while input is ignored, so a direction let go and pressed again
    // counts as new when navigation returns.
    NoteReleasedDirections();
  } else {
    // One busy widget blocks input for both players, so a transition finishes before the next
    // request. A screen without widgets counts as not idle and reads no input.
    bool idle = m_Widgets.m_u32Count != 0;
    for (std::uint32_t i = m_Widgets.m_u32Count; idle && i-- > 0;)
      if (CKInterfaceWidget* widget = GetWidget(i)) idle = widget->IsIdle();
    if (!idle) NoteReleasedDirections();
    // A click that hits no widget must not press the one that happens to have the focus, so
    // validate is ignored for this frame.
    m_u8IgnoreValidate = idle && FocusClickedWidget() ? 1 : 0;
    for (std::uint32_t p = 0; idle && p < 2; ++p) {
      if (!IsMenuPlayer(p)) continue;
      const std::uint8_t direction = ReadDirection(p, step);
      m_au8Directions[p] = direction;
      // A shortcut cannot start while this player's press is still counting down. A shortcut or
      // validate that is in progress skips the later steps, so the focus stays put meanwhile.
      if (m_afValidateTimers[p] <= 0.0f && CheckShortcuts(p, step)) continue;
      if (HandleValidate(p, direction, step)) continue;
      MoveFocus(p, direction);
    }
  }
  for (std::uint32_t i = m_Widgets.m_u32Count; i-- > 0;) {
    CKInterfaceWidget* widget = GetWidget(i);
    if (widget == nullptr) continue;
    // Runs even when input is locked or a screen is pending, since the widgets' own transitions
    // must go on.
    widget->Update(frame);
    OnWidgetEvent(i, widget->m_u8VisualState, 0);
  }
}

std::uint8_t CKMenu::HeldDirection(std::uint32_t player) {
  // Each direction has two actions. For player 1, direction 2 is active when kActionsPerPlayer + 0
  // or + 6 is. The lowest direction wins when several are held, so 0 and 2 together give 0.
  static constexpr std::uint32_t kActions[4][2] = {{2, 8}, {3, 9}, {0, 6}, {1, 7}};
  const std::uint32_t base = player * kActionsPerPlayer;
  for (std::uint8_t d = 0; d < 4; ++d)
    if (IsActionActive(base + kActions[d][0]) || IsActionActive(base + kActions[d][1])) return d;
  return kNone;
}

// Records releases and nothing else. A change from one direction to another is left for
// ReadDirection to treat as a press.
void CKMenu::NoteReleasedDirections() {
  for (std::uint32_t p = 0; p < 2; ++p)
    if (m_au8HeldDirection[p] != kNone && HeldDirection(p) == kNone) m_au8HeldDirection[p] = kNone;
}

std::uint8_t CKMenu::ReadDirection(std::uint32_t player, float step) {
  // One step per press, whatever the frame rate or how long a tap lasts; a held direction
  // repeats after the delay, at most once a frame.
  const std::uint8_t direction = HeldDirection(player);
  std::uint8_t& held = m_au8HeldDirection[player];
  float& timer = m_afDirectionTimers[player];
  if (direction == kNone) {
    held = kNone;
    return kNone;
  }
  if (direction != held) {
    // A direction held since entry gives no step at first, but it is now the held one and repeats
    // once the delay has passed.
    const bool fresh = held != kHeldOnEntry;
    held = direction;
    timer = kRepeatDelaySeconds;
    return fresh ? direction : kNone;
  }
  timer -= step;
  if (timer > 0.0f) return kNone;
  // The time overshot is carried into the next wait, which keeps the average rate. For a repeat of
  // 0.1, a timer at -0.03 restarts at 0.07; at -0.25 it is cut to 0, so missed steps are not made
  // up.
  timer = timer + kRepeatSeconds > 0.0f ? timer + kRepeatSeconds : 0.0f;
  return direction;
}

// Returns true while a shortcut press is under way, which stops validate and focus moves for the
// caller. The timer and the widget index are shared by the players, so one shortcut runs at a
// time.
bool CKMenu::CheckShortcuts(std::uint32_t player, float step) {
  if (m_fShortcutTimer <= 0.0f) {
    const std::uint32_t base = player * kActionsPerPlayer;
    bool pressed = false;
    for (std::uint32_t i = m_Widgets.m_u32Count; i-- > 0 && !pressed;) {
      CKBase* entry = m_Widgets[i];
      if (entry == nullptr || !entry->IsKindOf(CKInterfaceButton::kTypeId)) continue;
      CKInterfaceButton* button = static_cast<CKInterfaceButton*>(entry);
      if (button->m_u8Shortcut == kNone) continue;
      const bool down = IsActionActive(base + button->m_u8Shortcut) ||
                        (button->m_u8Shortcut == kActionBack && IsActionActive(base + kActionBackSecond));
      if (!down || button->IsDisabled()) continue;
      m_u8ShortcutWidget = static_cast<std::uint8_t>(i);
      m_fShortcutTimer = button->m_fPressTime;
      ChangeWidgetState(static_cast<std::uint8_t>(i), CKInterfaceWidget::kRequestPress);
      pressed = true;
    }
    if (!pressed) return false;
  }
  // The first step is taken in the frame of the press, so a press time of 0 completes at once.
  m_fShortcutTimer -= step;
  if (m_fShortcutTimer > 0.0f) return true;
  if (GetWidget(m_u8ShortcutWidget) != nullptr)
    ChangeWidgetState(m_u8ShortcutWidget, m_u8ShortcutWidget == m_au8Focus[0] ? CKInterfaceWidget::kRequestFocus
                                                                              : CKInterfaceWidget::kRequestUnfocus);
  return true;
}

// Returns true when a press is counting down or has just ended, which keeps MoveFocus from acting.
// The latch allows one press per hold; it is a flag of the screen, so both players share it.
bool CKMenu::HandleValidate(std::uint32_t player, std::uint8_t direction, float step) {
  const std::uint8_t focus = m_au8Focus[player];
  CKInterfaceWidget* widget = GetWidget(focus);
  // On a value selector, directions 2 and 3 step the value like a validate instead of moving the
  // focus away.
  const bool doubleStep =
      widget != nullptr && widget->IsKindOf(kDoubleButtonTypeId) && (direction == 2 || direction == 3);
  float& timer = m_afValidateTimers[player];
  const std::uint32_t action = player * kActionsPerPlayer + kActionValidate;
  bool countDown = timer > 0.0f;
  if (!countDown) {
    const bool active = IsActionActive(action) && m_u8IgnoreValidate == 0;
    if (active || doubleStep) {
      if ((m_u32Flags & kFlagValidateLatch) == 0 && widget != nullptr && !widget->IsDisabled()) {
        // The step direction must be given before the press: the selector takes request 3 or 4
        // first and then acts on kRequestPress.
        if (doubleStep) ChangeWidgetState(focus, direction == 2 ? 3 : 4);
        ChangeWidgetState(focus, CKInterfaceWidget::kRequestPress);
        m_u32Flags |= kFlagValidateLatch;
        // A widget that acts on press starts its countdown now. One that acts on release keeps the
        // timer at 0, and the latch remembers the press until the release branch below.
        if (!widget->IsActOnRelease()) {
          timer = widget->m_fPressTime;
          countDown = true;
        } else {
          timer = 0.0f;
        }
      } else {
        // Pressing a disabled widget still sets the latch, so holding validate while moving to an
        // enabled one does not press that one.
        m_u32Flags |= kFlagValidateLatch;
      }
      if (!countDown) return timer > 0.0f;
    } else if ((m_u32Flags & kFlagValidateLatch) != 0) {
      m_u32Flags &= ~kFlagValidateLatch;
      // The action was latched and is no longer active: this is the release. The countdown starts
      // only when the action's value reads exactly 0.
      if (widget != nullptr && widget->IsActOnRelease() && GetActionValue(action) == 0.0f) {
        timer = widget->m_fPressTime;
        countDown = true;
      }
      if (!countDown) return false;
    } else {
      return false;
    }
  }
  timer -= step;
  if (timer > 0.0f) return true;
  // Ends the pressed look by giving the focus back to the same widget.
  if (GetWidget(focus) != nullptr) ChangeWidgetState(focus, CKInterfaceWidget::kRequestFocus);
  return true;
}

void CKMenu::MoveFocus(std::uint32_t player, std::uint8_t direction) {
  const std::uint8_t old = m_au8Focus[player];
  // The pointer goes first: a widget under it becomes the target and the direction is not
  // followed.
  std::uint8_t target = PickWidget(player);
  if (target == kNone) {
    CKInterfaceWidget* focused = GetWidget(old);
    if (direction == kNone || focused == nullptr) return;
    target = focused->GetNeighbour(direction);
    // Hidden widgets are passed over in the same direction: with 1 leading to a hidden 2 and 2 to
    // 3, the focus goes from 1 to 3. The limit of 255 ends the walk when hidden widgets point at
    // each other in a ring.
    std::uint32_t steps = 0;
    while (true) {
      if (target == kNone || target >= m_Widgets.m_u32Count) return;
      CKInterfaceWidget* candidate = GetWidget(target);
      if (candidate != nullptr && !candidate->IsHiddenFromNavigation()) break;
      if (++steps >= 255 || candidate == nullptr) return;
      target = candidate->GetNeighbour(direction);
    }
  }
  const std::uint32_t other = player ^ 1u;
  // When the other player's focus is on the old widget too, it must keep its focused look.
  const bool shared = IsMenuPlayer(other) && m_au8Focus[other] == old;
  CKInterfaceWidget* widget = GetWidget(target);
  if (widget == nullptr) return;
  if (widget->IsKindOf(kDoubleButtonTypeId) || widget->IsKindOf(kScrollingMenuTypeId)) {
    // Value selectors and scrolling menus are told the direction the focus came from.
    if (!shared && old != target) ChangeWidgetState(old, CKInterfaceWidget::kRequestUnfocus);
    m_au8Focus[player] = target;
    std::uint32_t request = CKInterfaceWidget::kRequestFocus;
    // A scrolling menu gets 3 when the focus came with direction 0 or 2, 4 for the other
    // directions and 2 when the pointer chose it. Unlike plain widgets, these two types get their
    // request even if they had the focus already.
    if (widget->IsKindOf(kScrollingMenuTypeId)) request = direction == 0 || direction == 2 ? 3 : direction == kNone ? 2 : 4;
    ChangeWidgetState(target, request);
    return;
  }
  if (target == old) return;
  if (!shared) ChangeWidgetState(old, CKInterfaceWidget::kRequestUnfocus);
  // Stored before the request, because OnWidgetEvent implementations compare m_au8Focus with the
  // widget's index to find the player.
  m_au8Focus[player] = target;
  ChangeWidgetState(target, CKInterfaceWidget::kRequestFocus);
}

std::uint8_t CKMenu::PickWidget(std::uint32_t player) {
  IKCommonGameManager* owner = GetOwner();
  const float* pointer = owner != nullptr ? owner->GetPointerPosition(player < 1 ? player : 1) : nullptr;
  return PickWidgetAt(pointer);
}

bool CKMenu::ReadMouseClick(float* point) {
  if (g_pInputSource != nullptr) return false;  // tests drive the actions themselves
  CKInput* input = g_pYellowPages != nullptr ? g_pYellowPages->m_pInput : nullptr;
  const CKMouseDevice* mouse = input != nullptr ? input->GetMouse(0) : nullptr;
  // Reads whether the button is down at this moment, not the change, so holding it counts as a
  // click in each frame.
  if (mouse == nullptr || mouse->m_au8Current[kMenuMouseFirstButton] == 0) return false;
  point[0] = mouse->m_fPointerX;
  point[1] = mouse->m_fPointerY;
  return true;
}

// True means a click that landed on no widget. No click and a click on a widget both give false.
// The mouse acts for player 0, who must be active.
bool CKMenu::FocusClickedWidget() {
  float point[2];
  if (!IsMenuPlayer(0) || !ReadMouseClick(point)) return false;
  const std::uint8_t target = PickWidgetAt(point);
  if (target == kNone) return true;
  const std::uint8_t old = m_au8Focus[0];
  if (target != old) {
    const bool shared = IsMenuPlayer(1) && m_au8Focus[1] == old;
    if (!shared) ChangeWidgetState(old, CKInterfaceWidget::kRequestUnfocus);
    // The focus has moved by the time HandleValidate runs, so a validate active in this same frame
    // presses the clicked widget.
    m_au8Focus[0] = target;
    ChangeWidgetState(target, CKInterfaceWidget::kRequestFocus);
  }
  return false;
}

std::uint8_t CKMenu::PickWidgetAt(const float* pointer) {
  // A negative coordinate means there is no pointer on the screen.
  if (pointer == nullptr || pointer[0] < 0.0f || pointer[1] < 0.0f) return kNone;
  // Goes from the last widget to the first, so the later one wins where two overlap. Value
  // selectors do not derive from CKInterfaceButton and are skipped: they get the focus through
  // neighbours.
  for (std::uint32_t i = m_Widgets.m_u32Count; i-- > 0;) {
    CKBase* entry = m_Widgets[i];
    if (entry != nullptr && entry->IsKindOf(CKInterfaceScrollingMenu::kTypeId)) {
      const auto* menu = static_cast<const CKInterfaceScrollingMenu*>(entry);
      if (!menu->IsHiddenFromNavigation() && menu->HitTest(pointer[0], pointer[1])) return static_cast<std::uint8_t>(i);
      continue;
    }
    if (entry == nullptr || !entry->IsKindOf(CKInterfaceButton::kTypeId)) continue;
    CKInterfaceButton* button = static_cast<CKInterfaceButton*>(entry);
    if (button->IsHiddenFromNavigation()) continue;
    float rect[4];
    if (!button->GetHitRect(rect)) continue;
    if (pointer[0] >= rect[0] && pointer[0] <= rect[2] && pointer[1] >= rect[1] && pointer[1] <= rect[3])
      return static_cast<std::uint8_t>(i);
  }
  return kNone;
}

// ---- widgets and screens -----------------------------------------------------------------------

void CKMenu::ChangeWidgetState(std::uint8_t index, std::uint32_t request) {
  CKInterfaceWidget* widget = index == kNone ? nullptr : GetWidget(index);
  if (widget == nullptr) return;
  // The screen is told twice: with kind 2 and the old visual state before the request, then with
  // kind 1 and the resulting state.
  OnWidgetEvent(index, widget->m_u8VisualState, 2);
  widget->Request(request);
  OnWidgetEvent(index, widget->m_u8VisualState, 1);
}

void CKMenu::ScheduleScreen(std::uint8_t screen) {
  // The switch itself does not happen here. The flag stops navigation at once, the first flash
  // element asks the clip to play its exit, and Update requests the stored screen when the
  // exit-done message comes back.
  m_u32Flags |= kFlagScreenPending;
  CKBase** elements = GetFlashElements();
  if (elements != nullptr && GetFlashElementCount() > 0 && elements[0] != nullptr &&
      elements[0]->IsKindOf(CKFlashMessageOut::kTypeId))
    static_cast<CKFlashMessageOut*>(elements[0])->Send();
  m_u8ScheduledScreen = screen;
  for (std::uint32_t i = m_Widgets.m_u32Count; i-- > 0;)
    if (CKInterfaceWidget* widget = GetWidget(i)) widget->OnLeave();
}

void CKMenu::ShowDisplayPairs(bool shown) {
  CKMenuRefPair* pairs = GetPairs();
  for (std::uint32_t i = pairs != nullptr ? GetPairCount() : 0; i-- > 0;) {
    CKBase* second = pairs[i].m_pSecond;
    if (second == nullptr || !second->IsKindOf(CKObject2d::kTypeId)) continue;
    shown ? static_cast<CKObject2d*>(second)->Show() : static_cast<CKObject2d*>(second)->Hide();
  }
}

void CKMenu::NoteHiddenPairs() {
  // Starts with every pair taken as hidden and clears the bits of those already visible. With
  // pairs 0 and 2 visible on entry, bits 0 and 2 are cleared and HideEnteredPairs leaves these two
  // alone.
  m_u64PairsHiddenOnEntry = ~std::uint64_t{0};
  CKMenuRefPair* pairs = GetPairs();
  const std::uint32_t count = pairs != nullptr ? GetPairCount() : 0;
  for (std::uint32_t i = 0; i < count && i < 64; ++i) {
    CKBase* second = pairs[i].m_pSecond;
    if (second != nullptr && second->IsKindOf(CKObject2d::kTypeId) && static_cast<CKObject2d*>(second)->IsShown())
      m_u64PairsHiddenOnEntry &= ~(std::uint64_t{1} << i);
  }
}

void CKMenu::HideEnteredPairs() {
  CKMenuRefPair* pairs = GetPairs();
  for (std::uint32_t i = pairs != nullptr ? GetPairCount() : 0; i-- > 0;) {
    CKBase* second = pairs[i].m_pSecond;
    if (second == nullptr || !second->IsKindOf(CKObject2d::kTypeId)) continue;
    // The mask covers 64 pairs. Pairs beyond it have no record of their state and are hidden on
    // leaving in any case.
    if (i >= 64 || (m_u64PairsHiddenOnEntry & (std::uint64_t{1} << i)) != 0) static_cast<CKObject2d*>(second)->Hide();
  }
}

void CKMenu::SetFirstPlayerDirection(std::uint8_t direction) {
  for (std::uint32_t p = 0; p < 2; ++p)
    if (IsMenuPlayer(p)) {
      m_au8Directions[p] = direction;
      return;
    }
}

std::uint8_t CKMenu::GetFirstPlayerDirection() {
  for (std::uint32_t p = 0; p < 2; ++p)
    if (IsMenuPlayer(p)) return m_au8Directions[p];
  return kNone;
}

void CKMenu::PlayBackgroundVideo() {
  if (CKVideo* video = BackgroundVideo()) {
    if (video->m_pCurrentSegment != nullptr)
      video->m_pCurrentSegment->Play(CKVideoSegment::kEndDefault);
    else
      video->Play(1, nullptr);
  }
  // Resume must come before the suspension is lifted, because SetClipSuspended acts on a running
  // clip and a paused one would be refused.
  Resume();
  SetClipSuspended(true);
}

void CKMenu::StopBackgroundVideo() {
  if (CKVideo* video = BackgroundVideo()) video->Stop();
}

bool CKMenu::PauseBackgroundVideo() {
  CKVideo* video = BackgroundVideo();
  if (video == nullptr) return false;
  video->Pause();
  return true;
}

void CKMenu::ResumeBackgroundVideo() {
  if (CKVideo* video = BackgroundVideo()) video->Resume();
}

// ---- animation ---------------------------------------------------------------------------------

void CKMenu::AnimateElements() {
  CKClock* frame = GameFrame();
  const float step = FrameLength(frame);
  // The screen clock, and with it the timed effects, stops while the game clock is in another
  // mode. The ramps and oscillations below still use the step.
  if (frame == nullptr || frame->GetMode() == 0) m_fScreenClock += step;
  for (std::uint32_t i = m_Elements3d.m_u32Count; i-- > 0;) {
    CKMenuElement3d& e = m_Elements3d[i];
    if (!HotSpotOnScreen(e.m_pCondition)) continue;
    const float speed = e.m_SpeedRamp.Step(step);
    // Speed is added up into a time of the element's own, so a change of speed alters the pace
    // without making the oscillation jump.
    e.m_fTime += speed * step;
    CSGMovable* node =
        e.m_pNode != nullptr && e.m_pNode->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(e.m_pNode) : nullptr;
    const float scale = e.m_ScaleRamp.Step(step) * e.m_fBaseScale;
    if (node != nullptr) {
      CKMatrix* matrix = node->GetModellingMatrix();
      if (matrix != nullptr) {
        // With no amplitude or no frequency at all the rotation stays identity. The formula would
        // otherwise leave a constant tilt whenever a phase is set.
        const bool still = (e.m_afAmplitude[0] == 0.0f && e.m_afAmplitude[1] == 0.0f && e.m_afAmplitude[2] == 0.0f) ||
                           (e.m_afFrequency[0] == 0.0f && e.m_afFrequency[1] == 0.0f && e.m_afFrequency[2] == 0.0f);
        CKMatrix rotation;
        MatrixSetIdentity(&rotation);
        if (!still) {
          CKVector3 angles;
          // Angles are in degrees: amplitude 10, frequency 2, time 0.5 and phase 0 give 10 *
          // sin(1), about 8.4.
          angles.x = e.m_afAmplitude[0] * std::sin(e.m_afFrequency[0] * e.m_fTime - e.m_afPhase[0]);
          angles.y = e.m_afAmplitude[1] * std::sin(e.m_afFrequency[1] * e.m_fTime - e.m_afPhase[1]);
          angles.z = e.m_afAmplitude[2] * std::sin(e.m_afFrequency[2] * e.m_fTime - e.m_afPhase[2]);
          CKQuaternion q;
          q.SetFromEulerDegrees(&angles);
          q.Normalize();
          q.ToMatrix(&rotation);
        }
        // The rotation is built from identity each frame and takes over just the position. This
        // also drops last frame's scale, so the scaling below does not pile up.
        rotation.pos = matrix->pos;
        node->SetMatrix(&rotation);
      }
      node->ScaleXYZ(scale, scale, -scale);
    }
    // A ramp sent to its peak turns back to 1 by itself once it arrives. The exact comparison
    // relies on the ramp landing on its target value.
    if (e.m_SpeedRamp.m_fValue == e.m_fSpeedPeak) e.m_SpeedRamp.m_fTarget = 1.0f;
    if (e.m_ScaleRamp.m_fValue == e.m_fScalePeak) e.m_ScaleRamp.m_fTarget = 1.0f;
  }
  for (std::uint32_t i = m_Elements2d.m_u32Count; i-- > 0;) {
    CKMenuElement2d& e = m_Elements2d[i];
    if (!HotSpotOnScreen(e.m_pCondition)) continue;
    float speed = e.m_u8SpeedOverride == 1 ? e.m_fSpeedOverride : 1.0f;
    if (e.m_u8Pulse != 0) {
      e.m_PulseScale.Step(step);
      speed *= e.m_PulseSpeed.Step(step);
    }
    e.m_fTime += speed * step;
    float scale[2] = {e.m_fBaseScale, e.m_fBaseScale};
    const bool still = (e.m_afAmplitude[0] == 0.0f && e.m_afAmplitude[1] == 0.0f) ||
                       (e.m_afFrequency[0] == 0.0f && e.m_afFrequency[1] == 0.0f);
    if ((e.m_u8Oscillate != 0 || e.m_u8Pulse != 0) && !still)
      for (int k = 0; k < 2; ++k)
        scale[k] = e.m_afAmplitude[k] * std::sin(e.m_afFrequency[k] * e.m_fTime - e.m_afPhase[k]) + e.m_fBaseScale;
    if (e.m_u8Pulse != 0) {
      scale[0] *= e.m_PulseScale.m_fValue;
      scale[1] *= e.m_PulseScale.m_fValue;
    }
    if (e.m_pObject != nullptr && e.m_pObject->IsKindOf(CKObject2d::kTypeId))
      static_cast<CKObject2d*>(e.m_pObject)->m_afScale[0] = std::fabs(scale[0]),
      static_cast<CKObject2d*>(e.m_pObject)->m_afScale[1] = std::fabs(scale[1]);
    // The pulse ends only when both ramps have arrived; until then they keep being stepped.
    if (e.m_u8Pulse != 0 && e.m_PulseScale.m_fValue == e.m_PulseScale.m_fTarget &&
        e.m_PulseSpeed.m_fValue == e.m_PulseSpeed.m_fTarget)
      e.m_u8Pulse = 0;
  }
  const bool suspended = m_pClip != nullptr && (m_pClip->m_u32Flags & kFlashSuspended) != 0;
  for (std::uint32_t i = m_TimedEffects.m_u32Count; i-- > 0;) {
    CKMenuTimedEffect& e = m_TimedEffects[i];
    if (m_fScreenClock >= e.m_fHideTime) {
      // Going back to the marker value makes this a single stop; the effect may be started again
      // by a later message.
      e.m_fHideTime = kMenuNoHideTime;
      SetEmitting(e.m_pEffect, false);
    }
    if (suspended) SetEmitting(e.m_pEffect, false);
  }
  CKMenuAnchorGroup* groups = GetAnchorGroups();
  for (std::uint32_t g = groups != nullptr ? GetAnchorGroupCount() : 0; g-- > 0;) {
    CKMenuAnchorGroup& group = groups[g];
    CKBase** refs = GetAnchorRefs(g);
    float* offsets = GetAnchorOffsets(g);
    CParticlesNodeFx* target = group.m_pTarget;
    // Covers the whole count, including the fixed anchors below first. Those that are empty, of
    // another type or without a screen position add no point.
    for (std::uint32_t a = refs != nullptr ? group.m_u32Count : 0; a-- > 0;) {
      if (refs[a] == nullptr || !refs[a]->IsKindOf(CKFlashElement::kTypeId)) continue;
      float position[2] = {};
      if (!static_cast<CKFlashElement*>(refs[a])->GetScreenPosition(position, nullptr, nullptr)) continue;
      if (offsets != nullptr) {
        // The horizontal offset is meant for a 4:3 picture: 30 becomes 40 on a 16:9 display. The
        // vertical one needs no correction.
        position[0] += offsets[2 * a] * HorizontalFactor();
        position[1] += offsets[2 * a + 1];
      }
      // Points beyond the limit are dropped. As the loop runs downwards, the anchors with the
      // lowest indices lose out.
      if (target != nullptr && target->GetQueuedPoints() < kMaxEmitPoints) {
        const CKVector3 point{position[0], position[1], 0.0f};
        target->AddEmitPoint(&point);
      }
    }
    if (target != nullptr) {
      // Emission follows the queued points, so the effect stops by itself when no anchor gave a
      // position.
      target->SetEmitting(target->GetQueuedPoints() > 0);
      SetNodeHidden(target, suspended);
    }
    // With this flag set the anchors live for one frame, and the screen has to supply them again
    // in its OnUpdate, which runs before this step.
    if (group.m_u8Clear != 0) {
      for (std::uint32_t a = group.m_u32First; refs != nullptr && a < group.m_u32Count; ++a) refs[a] = nullptr;
      if (offsets != nullptr)
        for (std::uint32_t a = 0; a < 2 * group.m_u32Count; ++a) offsets[a] = 0.0f;
    }
  }
}
