/*
 * Shows a moving window over a list of child widgets, with an arrow at either end that scrolls it
 * by one child. Load and AfterLoad fill and filter the list, then ResetState puts arrows, window
 * and highlight in their starting state. A focus request lets Update read the player's directions,
 * which move the focus between children and arrows. Scrolling goes through SetWindow, which
 * decides which arrows show, keeps the highlight inside the window and calls Layout for offsets
 * and fades. kFlagDirty keeps Update stepping sizes, fade and scroll until they reach their
 * targets.
 */
#include "menus/scrolling_menu.h"

#include <cmath>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/io/stream.h"
#include "core/runtime/clock.h"
#include "gfx/core/texture.h"
#include "menus/detail/menu_read.h"
#include "menus/menu.h"
#include "platform/os/log.h"
#include "render/node_fx.h"
#include "ui2d/object_2d.h"

static_assert(CKInterfaceScrollingMenu::kTypeId == kScrollingMenuTypeId);

namespace {

// The widget calls a scrolling menu passes on to its children (its update uses the engine's).
CKPassKind& ResetStatePass() {
  // Each forwarded call has a kind of its own because the calls nest: ResetState runs Show, and
  // ClearStateFlags runs Hide, while their own pass is still open. thread_local gives every thread
  // its own object, made on first use.
  thread_local CKPassKind kind("state reset");
  return kind;
}
CKPassKind& ClearStatePass() {
  thread_local CKPassKind kind("state clear");
  return kind;
}
CKPassKind& ShowPass() {
  thread_local CKPassKind kind("show");
  return kind;
}
CKPassKind& HidePass() {
  thread_local CKPassKind kind("hide");
  return kind;
}

}  // namespace

// The list is read again at every step: a nested call may have dropped a child from it.
template <class Fn>
void CKInterfaceScrollingMenu::FollowChildren(CKForwardPass& pass, Fn fn) {
  // The index moves on only when the child stays in the list.
  for (std::uint32_t i = 0; i < m_Children.m_u32Count;) {
    CKInterfaceWidget* child = GetChild(i);
    if (pass.Follow(child, "child", [&] { fn(child); })) {
      ++i;
      continue;
    }
    DropChild(child);  // the next child now has its place
  }
}

void CKInterfaceScrollingMenu::DropChild(const CKBase* child) {
  // Compacts the list in place and removes every entry equal to child, so a child listed twice
  // goes completely.
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < m_Children.m_u32Count; ++i) {
    if (m_Children[i] == child) {
      // The highlight is compared with kept, not i, because earlier removals have already shifted
      // it. With A B C B D and the highlight on D (4), dropping B gives 3 at the first B (kept 1)
      // and 2 at the second (kept 2), which is where D ends up.
      if (m_i32Highlight == static_cast<std::int32_t>(kept)) m_i32Highlight = -1;
      else if (m_i32Highlight > static_cast<std::int32_t>(kept)) --m_i32Highlight;
      continue;
    }
    m_Children[kept++] = m_Children[i];
  }
  m_Children.m_u32Count = kept;
  const auto count = static_cast<std::int32_t>(kept);
  // Both ends of the window stay on existing children. When the list becomes empty they turn into
  // 0 and -1, the same empty window that SetWindow sets.
  if (m_i32FirstVisible >= count) m_i32FirstVisible = count > 0 ? count - 1 : 0;
  if (m_i32LastVisible >= count) m_i32LastVisible = count - 1;
}

// ---- data --------------------------------------------------------------------------------------

CKInterfaceScrollingMenu::~CKInterfaceScrollingMenu() { ReleaseLooks(); }

// Runs from Load, ReleaseData and the destructor, so it can run more than once on one object.
// Setting each texture pointer to null keeps a later run from releasing the same reference twice.
void CKInterfaceScrollingMenu::ReleaseLooks() {
  for (ArrowLook& look : m_aArrowLooks)
    for (GfxTexture*& texture : look.m_apTextures) {
      if (texture != nullptr) GfxTextureRelease(texture);
      texture = nullptr;
    }
  m_Children.Free();
}

void CKInterfaceScrollingMenu::ReleaseData() { ReleaseLooks(); }

std::int32_t CKInterfaceScrollingMenu::Reset(std::uint32_t mode) {
  for (auto& parts : m_apArrowParts)
    for (CKObject2d* part : parts)
      if (part != nullptr) part->Reset(mode);
  return 1;
}

std::int32_t CKInterfaceScrollingMenu::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // Loading into a menu that already holds data must first give up its texture references, since
  // the reads below overwrite the pointers.
  ReleaseLooks();
  bool ok = LoadBase(stream);
  for (auto& parts : m_apArrowParts)
    for (CKObject2d*& part : parts) ok = ok && MenuReadTyped(stream, &part);
  ok = ok && stream->ReadValue(&m_u32Axis) && stream->ReadValue(&m_fBaseOffset) &&
       stream->ReadValue(&m_afArrowOffsets[0]) && stream->ReadValue(&m_afArrowOffsets[1]) &&
       stream->ReadValue(&m_fSpeed);
  for (ArrowLook& look : m_aArrowLooks) {
    for (auto& size : look.m_afSizes) ok = ok && stream->ReadValue(&size[0]) && stream->ReadValue(&size[1]);
    for (std::uint8_t& modeByte : look.m_au8Modes) ok = ok && stream->ReadValue(&modeByte);
    for (std::uint32_t& colour : look.m_au32Colours) ok = ok && stream->ReadValue(&colour);
    for (GfxTexture*& texture : look.m_apTextures) {
      // Once ok is false nothing more is read, so the offset in the warning below is where reading
      // stopped. The texture read gives no result to test, hence the check for two remaining bytes
      // before it.
      ok = ok && stream->GetRemaining() >= 2;
      if (ok) stream->ReadTextureRef(&texture, true);
    }
    ok = ok && MenuReadTyped(stream, &look.m_pBurst);
  }
  ok = ok && MenuReadTyped(stream, &m_pSounds) && stream->ReadValue(&m_fTransitionDelay);
  std::uint32_t count = 0;
  ok = ok && stream->ReadCount(&count, 4) && m_Children.Allocate(count, 0);
  for (std::uint32_t i = 0; ok && i < count; ++i) ok = MenuReadRef(stream, &m_Children[i]);
  ok = ok && stream->ReadValue(&m_fChildFadeRate) && stream->ReadValue(&m_Scroll.m_fRate) &&
       stream->ReadValue(&m_fSpacing) && stream->ReadValue(&m_u32VisibleCount);
  m_i32FirstVisible = 0;
  if (ok) return 1;
  PC_LOG(Warn, kMenuLog, "scrolling menu record ends early or is refused at offset %d", stream->Tell());
  return 0;
}

std::int32_t CKInterfaceScrollingMenu::AfterLoad(std::uint32_t mode) {
  (void)mode;
  // GetChild casts entries to widgets without a check, and its callers use the result directly, so
  // null and foreign entries must be gone before any other method walks the list. Kept children
  // stay in order.
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < m_Children.m_u32Count; ++i) {
    CKBase* child = m_Children[i];
    if (child == nullptr || !child->IsKindOf(CKInterfaceWidget::kTypeId)) {
      PC_LOG(Warn, kMenuLog, "scrolling menu: child %u is not a widget (type %u); it is dropped", i,
             child != nullptr ? static_cast<unsigned>(child->GetTypeId()) : 0u);
      continue;
    }
    m_Children[kept++] = child;
  }
  m_Children.m_u32Count = kept;
  m_i32Highlight = -1;
  return 1;
}

// ---- the arrows --------------------------------------------------------------------------------

bool CKInterfaceScrollingMenu::IsArrowActive(std::uint32_t arrow) const {
  if (arrow > 1) return false;
  // Only part 0 decides. The size targets count rather than the current sizes, so an arrow that
  // has just been shown is active while it still grows from 0.
  const CKObject2d* part = m_apArrowParts[arrow][0];
  if (part == nullptr) return false;
  const CKRamp* size = m_aArrowSizes[arrow][0];
  return size[0].m_fTarget != 0.0f || size[1].m_fTarget != 0.0f || part->IsShown();
}

bool CKInterfaceScrollingMenu::ArrowHasFocus(std::uint32_t arrow) const {
  return m_i32ArrowFocus == static_cast<std::int32_t>(arrow) && IsArrowActive(arrow) && !IsValidChild(m_i32Highlight);
}

void CKInterfaceScrollingMenu::SetArrowState(std::uint32_t arrow, std::uint8_t look) {
  // Asking for the look already set does nothing, so the sound, the burst and the scroll step
  // happen only on a real change.
  if (arrow > 1 || look >= kArrowLooks || m_au8ArrowLook[arrow] == look) return;
  m_au8ArrowLook[arrow] = look;
  m_u8Flags |= kFlagDirty;
  const ArrowLook& record = m_aArrowLooks[look];
  // Every ramp moves so as to arrive together with part 1's width.
  const float d = record.m_afSizes[1][0] - m_aArrowSizes[arrow][1][0].m_fTarget;
  // The distance d is taken before the loop because the loop overwrites the targets it is measured
  // from. With speed 100, a part 1 width going from 40 to 60 has d = 20 and rate 100; a height
  // going from 10 to 40 gets 30 / 20 * 100 = 150, and both need 0.2. When d is 0 there is no ratio
  // to form, so each ramp uses the plain speed.
  for (std::uint32_t p = 0; p < 2; ++p) {
    for (std::uint32_t k = 0; k < 2; ++k) {
      CKRamp& ramp = m_aArrowSizes[arrow][p][k];
      if (p == 1 && k == 0)
        ramp.m_fRate = m_fSpeed;
      else
        ramp.m_fRate = d == 0.0f ? m_fSpeed : std::fabs((record.m_afSizes[p][k] - ramp.m_fTarget) / d) * m_fSpeed;
      // A hidden arrow keeps its sizes at 0 until the window shows it again.
      ramp.m_fTarget = m_abArrowShown[arrow] ? record.m_afSizes[p][k] : 0.0f;
    }
    CKObject2d* part = m_apArrowParts[arrow][p];
    if (part == nullptr) continue;
    if (CKQuad2d* quad = MenuPartQuad(part)) {
      if (record.m_apTextures[p] != nullptr) quad->SetTexture(record.m_apTextures[p]);
      quad->m_u8BlendMode = record.m_au8Modes[p];
    }
    SetMenuPartColour(part, FadedMenuColour(record.m_au32Colours[p], m_Fade.m_fValue));
  }
  // The sound index counts from the focused look: 0 focused, 1 focused and disabled, 2 pressed.
  // The idle looks are silent.
  if (IsLive() && look >= kStateFocused && m_pSounds != nullptr)
    if (CKSound* sound = m_pSounds->GetSound(look - kStateFocused)) {
      sound->SetNonPositional(true);
      sound->Play(0.0f);
    }
  if (CParticlesNodeFx* burst = record.m_pBurst) {
    // No further point is queued once the burst holds kMaxEmitPoints, which bounds the queue when
    // the look changes often.
    if (burst->GetQueuedPoints() < CKMenu::kMaxEmitPoints) {
      const CKVector3 origin{0.0f, 0.0f, 0.0f};
      burst->AddEmitPoint(&origin);
    }
    burst->SetFlags(burst->GetFlags() | (1u << 9));
    burst->SetEmitting(true);
  }
  // Scrolling comes last because it can re-enter this method: if the window reaches its end, the
  // arrow disappears, SetWindow moves the focus to a child and this same arrow is set back to
  // idle. Work placed after this call would act on a look that is no longer current.
  if (look == kStatePressed) ScrollByArrow();
}

// Shown: the parts take their look's sizes again; hidden: sizes 0 at once.
void CKInterfaceScrollingMenu::ShowArrow(std::uint32_t arrow, bool shown) {
  m_abArrowShown[arrow] = shown;
  const std::uint8_t look = m_au8ArrowLook[arrow] < kArrowLooks ? m_au8ArrowLook[arrow] : kStateIdle;
  for (std::uint32_t p = 0; p < 2; ++p) {
    CKObject2d* part = m_apArrowParts[arrow][p];
    for (std::uint32_t k = 0; k < 2; ++k) {
      CKRamp& ramp = m_aArrowSizes[arrow][p][k];
      ramp.m_fTarget = shown ? m_aArrowLooks[look].m_afSizes[p][k] : 0.0f;
      // Hiding drops the current size as well, so the next showing grows from 0. Showing changes
      // only the target and leaves the growth to Update.
      if (!shown) ramp.m_fValue = 0.0f;
    }
    if (part == nullptr) continue;
    if (shown) {
      part->Show();
    } else {
      if (CKQuad2d* quad = MenuPartQuad(part)) quad->SetSize(0.0f, 0.0f);
      part->Hide();
    }
  }
  m_u8Flags |= kFlagDirty;
}

void CKInterfaceScrollingMenu::ScrollByArrow() {
  if (ArrowHasFocus(0))
    SetWindow(m_i32FirstVisible - 1);
  else if (ArrowHasFocus(1))
    SetWindow(m_i32FirstVisible + 1);
}

// ---- the window --------------------------------------------------------------------------------

void CKInterfaceScrollingMenu::SetWindow(std::int32_t first) {
  const auto count = static_cast<std::int32_t>(m_Children.m_u32Count);
  if (count == 0) {
    // An empty menu has no window, no highlight and no arrows.
    m_i32FirstVisible = 0;
    // A last index below the first makes the window tests in Layout and IsValidChild hold for no
    // child.
    m_i32LastVisible = -1;
    m_i32Highlight = -1;
    ShowArrow(0, false);
    ShowArrow(1, false);
    return;
  }
  // The sum is made in 64 bits because the visible count is an unsigned 32-bit value from data and
  // could overflow a signed index. With 10 children, a visible count of 4 and first 8, the last
  // index 11 is clamped to 9, so the window holds just two children.
  const auto clamp = [count](std::int64_t value) {
    return static_cast<std::int32_t>(value < 0 ? 0 : value > count - 1 ? count - 1 : value);
  };
  m_i32FirstVisible = clamp(first);
  m_i32LastVisible = clamp(static_cast<std::int64_t>(m_i32FirstVisible) + m_u32VisibleCount - 1);
  // The focus has to be read before the arrows change, since ArrowHasFocus is false for an arrow
  // that is no longer active and the handover below would then never happen.
  const bool focusOnArrow[2] = {ArrowHasFocus(0), ArrowHasFocus(1)};
  ShowArrow(0, m_i32FirstVisible > 0);
  ShowArrow(1, m_i32LastVisible != count - 1);
  // An arrow that goes while it has the focus hands it to the child at its end of the window.
  if (focusOnArrow[0] && !IsArrowActive(0)) FocusChild(m_i32FirstVisible);
  if (focusOnArrow[1] && !IsArrowActive(1)) FocusChild(m_i32LastVisible);
  // A highlight that the window has left behind moves to the nearer end of the window.
  if (IsValidChild(m_i32Highlight)) {
    if (m_i32Highlight < m_i32FirstVisible) Highlight(m_i32FirstVisible);
    if (m_i32Highlight > m_i32LastVisible) Highlight(m_i32LastVisible);
  }
  Layout(true, false);
}

void CKInterfaceScrollingMenu::Layout(bool animate, bool immediate) {
  // Puts the middle of the window at the base offset. With 5 visible, first 2, spacing 10 and base
  // 0, the target is (4 * 0.5 + 2) * 10 = 40; on axis 1 child i sits at 40 - 10 * i, so child 4,
  // the middle of 2 to 6, lands on 0. Axis 0 negates the target and adds the spacing instead, with
  // the same child in the middle.
  const float target = (static_cast<float>(m_u32VisibleCount > 0 ? m_u32VisibleCount - 1 : 0) * 0.5f +
                        static_cast<float>(m_i32FirstVisible)) *
                           m_fSpacing +
                       m_fBaseOffset;
  m_Scroll.m_fTarget = m_u32Axis == 0 ? -target : target;
  if (!animate) m_Scroll.m_fValue = m_Scroll.m_fTarget;
  // Placement starts from the current scroll value, not the target, so the children glide as
  // Update steps the ramp.
  float p = m_Scroll.m_fValue;
  for (std::uint32_t i = 0; i < m_Children.m_u32Count; ++i) {
    CKInterfaceWidget* child = GetChild(i);
    const auto index = static_cast<std::int32_t>(i);
    if (index < m_i32FirstVisible || index > m_i32LastVisible) {
      // Children outside the window are still placed, so they arrive from the right position when
      // they fade in, but they must not keep the focus.
      child->Request(kRequestUnfocus);
      child->SetFade(0.0f, m_fChildFadeRate, immediate);
    } else {
      child->SetFade(1.0f, m_fChildFadeRate, immediate);
    }
    if (m_u32Axis == 0)
      child->SetOffset(p, 0.0f);
    else
      child->SetOffset(0.0f, p);
    p = m_u32Axis == 0 ? p + m_fSpacing : p - m_fSpacing;
  }
  // Asks Update for another step, which calls Layout again, until the scroll arrives.
  if (m_Scroll.m_fValue != m_Scroll.m_fTarget) m_u8Flags |= kFlagDirty;
}

void CKInterfaceScrollingMenu::Highlight(std::int32_t index) {
  // The old child loses its focus before the new one gains it. An index outside the list, such as
  // -1, only clears the highlight.
  if (IsValidChild(m_i32Highlight) && m_i32Highlight != index) GetChild(m_i32Highlight)->Request(kRequestUnfocus);
  if (IsValidChild(index)) GetChild(index)->Request(kRequestFocus);
  m_i32Highlight = IsValidChild(index) ? index : -1;
}

void CKInterfaceScrollingMenu::FocusArrow(std::uint32_t arrow) {
  // The highlight must go first: ArrowHasFocus is false as long as a valid child is highlighted.
  Highlight(-1);
  if (m_i32ArrowFocus != static_cast<std::int32_t>(arrow) && (m_i32ArrowFocus == 0 || m_i32ArrowFocus == 1))
    SetArrowState(m_i32ArrowFocus, IsDisabled() ? kStateIdleDisabled : kStateIdle);
  m_i32ArrowFocus = static_cast<std::int32_t>(arrow);
  SetArrowState(arrow, IsDisabled() ? kStateFocusedDisabled : kStateFocused);
  m_u8Flags |= kFlagDirty;
}

void CKInterfaceScrollingMenu::FocusChild(std::int32_t index) {
  // Any other value, kNoArrow included, means that no arrow has to return to idle.
  if (m_i32ArrowFocus == 0 || m_i32ArrowFocus == 1)
    SetArrowState(m_i32ArrowFocus, IsDisabled() ? kStateIdleDisabled : kStateIdle);
  m_i32ArrowFocus = kNoArrow;
  Highlight(index);
  m_u8Flags |= kFlagDirty;
}

// ---- requests and navigation -------------------------------------------------------------------

void CKInterfaceScrollingMenu::Request(std::uint32_t request) {
  const bool disabled = IsDisabled();
  // At most one target exists, as an arrow has the focus only without a highlighted child. Each
  // request therefore goes either to the arrow or to the child.
  const std::int32_t arrow = ArrowHasFocus(0) ? 0 : ArrowHasFocus(1) ? 1 : -1;
  switch (request) {
    case kRequestUnfocus:
      if (arrow >= 0)
        SetArrowState(arrow, disabled ? kStateIdleDisabled : kStateIdle);
      else if (IsValidChild(m_i32Highlight))
        GetChild(m_i32Highlight)->Request(kRequestUnfocus);
      // Update stops reading directions, but the arrow focus and the highlight index stay, so a
      // later focus request returns to the same place.
      m_u8Captured = 0;
      break;
    // On an enabled arrow the pressed look itself scrolls the window, through SetArrowState. A
    // disabled arrow takes its focused and disabled look and does not scroll.
    case kRequestPress:
      if (arrow >= 0)
        SetArrowState(arrow, disabled ? kStateFocusedDisabled : kStatePressed);
      else if (IsValidChild(m_i32Highlight))
        GetChild(m_i32Highlight)->Request(kRequestPress);
      break;
    case kRequestFocus:
      m_u8Captured = 1;
      if (arrow >= 0)
        SetArrowState(arrow, disabled ? kStateFocusedDisabled : kStateFocused);
      else if (IsValidChild(m_i32Highlight))
        GetChild(m_i32Highlight)->Request(kRequestFocus);
      else
        Highlight(m_i32FirstVisible);
      break;
    case kRequestEnterAtLast:
    case kRequestEnterAtFirst: {
      m_u8Captured = 1;
      // Clears the direction that brought the focus here; otherwise Update could read it as a
      // further step inside the menu.
      if (CKMenu* menu = GetMenu()) menu->SetFirstPlayerDirection(CKMenu::kNone);
      const std::uint32_t end = request == kRequestEnterAtLast ? 1 : 0;
      if (IsArrowActive(end))
        FocusArrow(end);
      else
        FocusChild(end == 1 ? m_i32LastVisible : m_i32FirstVisible);
      m_u8Flags |= kFlagDirty;
      break;
    }
    default: break;
  }
}

std::uint8_t CKInterfaceScrollingMenu::GetNeighbour(std::uint32_t direction) {
  if (direction > 3) return 255;
  // Towards the last child (1, 3) the focus leaves from arrow 1, or from the last visible child
  // when there is no arrow 1; towards the first (0, 2) the mirror.
  const std::uint32_t end = direction == 1 || direction == 3 ? 1 : 0;
  const std::int32_t endChild = end == 1 ? m_i32LastVisible : m_i32FirstVisible;
  // With 10 children and the window at 2 to 5, direction 1 on child 5 gives 255 because arrow 1 is
  // active, and Update moves the focus to that arrow; from there the base's neighbour is returned.
  // With the window at 6 to 9 arrow 1 is gone, and child 9 leads out directly.
  const bool atEnd = IsArrowActive(end) ? ArrowHasFocus(end) : m_i32Highlight == endChild;
  return atEnd ? CKInterfaceWidget::GetNeighbour(direction) : 255;
}

void CKInterfaceScrollingMenu::SetDisabled(bool disabled) {
  if (IsDisabled() == disabled) return;
  // The base call comes before the arrows and children, so a child that leads back to this menu
  // meets the check above and stops there.
  CKInterfaceWidget::SetDisabled(disabled);
  // Each arrow's look moves as a button's state does.
  for (std::uint32_t a = 0; a < 2; ++a) {
    switch (m_au8ArrowLook[a]) {
      case kStateIdle:
      case kStateIdleDisabled: SetArrowState(a, disabled ? kStateIdleDisabled : kStateIdle); break;
      case kStateFocused:
      case kStateFocusedDisabled: SetArrowState(a, disabled ? kStateFocusedDisabled : kStateFocused); break;
      // A pressed arrow becomes focused and disabled, and enabling the menu later gives it the
      // focused look, so no scroll step is repeated.
      case kStatePressed: if (disabled) SetArrowState(a, kStateFocusedDisabled); break;
      default: break;
    }
  }
  for (std::uint32_t i = 0; i < m_Children.m_u32Count; ++i) GetChild(i)->SetDisabled(disabled);
}

// ---- states and frames -------------------------------------------------------------------------

void CKInterfaceScrollingMenu::ResetState(bool focused) {
  CKForwardPass pass(ResetStatePass(), this);
  if (!pass.Entered()) return;
  m_i32Highlight = -1;
  m_i32ArrowFocus = kNoArrow;
  if (CKMenu* menu = GetMenu()) menu->OnWidgetReset(this);
  CKInterfaceWidget::ResetState(focused);
  Show();
  m_fTransitionTimer = m_fTransitionDelay;
  for (std::uint32_t a = 0; a < 2; ++a) {
    // Clearing the look makes the SetArrowState call below count as a change, so textures, blend
    // modes and colours are applied again. With the shown flag off the sizes stay at 0 until
    // SetWindow decides which arrows appear.
    m_au8ArrowLook[a] = kStateNone;
    m_abArrowShown[a] = false;
    for (auto& part : m_aArrowSizes[a])
      for (CKRamp& ramp : part) ramp = CKRamp{0.0f, m_fSpeed, 0.0f};
    SetArrowState(a, kStateIdle);
  }
  // Setting the idle look above may have started its burst, so emitting is switched off again for
  // every look.
  for (ArrowLook& look : m_aArrowLooks)
    if (look.m_pBurst != nullptr) look.m_pBurst->SetEmitting(false);
  FollowChildren(pass, [this](CKInterfaceWidget* child) {
    // The delay has to be set before the child's reset: a nested scrolling menu copies it into its
    // timer there.
    child->SetTransitionDelay(m_fTransitionDelay);
    child->ResetState(false);
  });
  // Runs after the children because the pass may have shortened the list.
  SetWindow(m_i32FirstVisible);
  // SetWindow lays out with animation; this second layout moves the scroll straight to its target
  // and applies the fades at once, so the menu starts in place.
  Layout(false, true);
  Highlight(m_i32FirstVisible);
  if (focused) Request(kRequestFocus);
}

void CKInterfaceScrollingMenu::ClearStateFlags() {
  CKForwardPass pass(ClearStatePass(), this);
  if (!pass.Entered()) return;
  CKInterfaceWidget::ClearStateFlags();
  FollowChildren(pass, [](CKInterfaceWidget* child) { child->ClearStateFlags(); });
  Hide();
}

void CKInterfaceScrollingMenu::Update(CKClock* frame) {
  CKForwardPass pass(UpdatePass(), this);
  if (!pass.Entered()) return;
  m_u8Flags |= kFlagLive;
  CKMenu* menu = GetMenu();
  if (m_u8Captured != 0 && menu != nullptr) {
    const std::uint8_t direction = menu->GetFirstPlayerDirection();
    // Values above 3 mean no direction.
    if (direction <= 3) {
      const bool towardsLast = direction == 1 || direction == 3;
      // near is the arrow the movement comes from, far the one it heads for. With the window at 2
      // to 5 and direction 1, the focus goes from arrow 0 to child 2, on to child 5 and then to
      // arrow 1. If arrow 1 is not active, the highlight stays on child 5 and GetNeighbour opens
      // the way out.
      const std::uint32_t near = towardsLast ? 0 : 1, far = towardsLast ? 1 : 0;
      const std::int32_t nearChild = towardsLast ? m_i32FirstVisible : m_i32LastVisible;
      const std::int32_t farChild = towardsLast ? m_i32LastVisible : m_i32FirstVisible;
      if (!IsValidChild(m_i32Highlight)) {
        if (ArrowHasFocus(near)) FocusChild(nearChild);
      } else if (m_i32Highlight == farChild) {
        if (IsArrowActive(far)) FocusArrow(far);
      } else {
        Highlight(m_i32Highlight + (towardsLast ? 1 : -1));
        m_u8Flags |= kFlagDirty;
      }
    }
  }
  FollowChildren(pass, [frame](CKInterfaceWidget* child) { child->Update(frame); });
  // Without a clock the step is 0: nothing advances, but a dirty menu is still laid out.
  const float step = frame != nullptr ? frame->GetFrameLength() : 0.0f;
  if ((m_u8Flags & kFlagDirty) != 0) {
    // Cleared before the work, because the steps below set it again when something is still
    // moving. Clearing it afterwards would stop every animation after one frame.
    m_u8Flags &= static_cast<std::uint8_t>(~kFlagDirty);
    bool moving = false;
    for (std::uint32_t a = 0; a < 2; ++a)
      for (std::uint32_t p = 0; p < 2; ++p) {
        CKRamp* size = m_aArrowSizes[a][p];
        // The delay holds back only the arrow sizes; fade and scroll run on. With a delay of 0.5
        // and frames of 0.2, the timer goes to 0.3, 0.1 and -0.1, so the sizes first move in the
        // fourth frame.
        if (m_fTransitionTimer <= 0.0f) {
          size[0].Step(step);
          size[1].Step(step);
        }
        if (size[0].m_fValue != size[0].m_fTarget || size[1].m_fValue != size[1].m_fTarget) moving = true;
        CKObject2d* part = m_apArrowParts[a][p];
        if (part == nullptr) continue;
        if (CKQuad2d* quad = MenuPartQuad(part)) quad->SetSize(size[0].m_fValue, size[1].m_fValue);
        if (size[0].m_fValue == 0.0f && size[1].m_fValue == 0.0f) part->Hide();
      }
    if (moving || m_fTransitionTimer > 0.0f) m_u8Flags |= kFlagDirty;
    m_Fade.Step(step);
    ApplyFade(false);
    m_Scroll.Step(step);
    Layout(true, false);
  }
  if (m_fTransitionTimer > 0.0f) m_fTransitionTimer -= step;
}

void CKInterfaceScrollingMenu::SetOffset(float x, float y) {
  CKInterfaceWidget::SetOffset(x, y);
  // Each arrow sits at the offset moved along the axis by its own offset.
  for (std::uint32_t a = 0; a < 2; ++a)
    for (CKObject2d* part : m_apArrowParts[a]) {
      if (part == nullptr) continue;
      if (m_u32Axis == 0)
        part->SetPosition(x + m_afArrowOffsets[a], y);
      else
        part->SetPosition(x, y + m_afArrowOffsets[a]);
    }
}

void CKInterfaceScrollingMenu::ApplyFade(bool immediate) {
  (void)immediate;
  for (std::uint32_t a = 0; a < 2; ++a) {
    // Before the first reset the look may lie outside the table, so the idle colours stand in.
    const std::uint8_t look = m_au8ArrowLook[a] < kArrowLooks ? m_au8ArrowLook[a] : kStateIdle;
    for (std::uint32_t p = 0; p < 2; ++p)
      SetMenuPartColour(m_apArrowParts[a][p], FadedMenuColour(m_aArrowLooks[look].m_au32Colours[p], m_Fade.m_fValue));
  }
  if (m_Fade.m_fValue != m_Fade.m_fTarget) m_u8Flags |= kFlagDirty;
}

void CKInterfaceScrollingMenu::Show() {
  CKForwardPass pass(ShowPass(), this);
  if (!pass.Entered()) return;
  CKInterfaceWidget::Show();
  for (std::uint32_t a = 0; a < 2; ++a)
    if (IsArrowActive(a))
      for (CKObject2d* part : m_apArrowParts[a])
        if (part != nullptr) part->Show();
  FollowChildren(pass, [](CKInterfaceWidget* child) { child->Show(); });
  // Works out the window again after the pass, which may have dropped children, and so settles
  // which arrows are shown.
  SetWindow(m_i32FirstVisible);
}

void CKInterfaceScrollingMenu::Hide() {
  CKForwardPass pass(HidePass(), this);
  if (!pass.Entered()) return;
  CKInterfaceWidget::Hide();
  // Only the parts are hidden. The size targets stay, so IsArrowActive still knows the arrows that
  // Show has to bring back.
  for (auto& parts : m_apArrowParts)
    for (CKObject2d* part : parts)
      if (part != nullptr) part->Hide();
  FollowChildren(pass, [](CKInterfaceWidget* child) { child->Hide(); });
}

// ---- pointer picking ---------------------------------------------------------------------------

bool CKInterfaceScrollingMenu::GetArrowRect(std::uint32_t arrow, float* rect) const {
  // An active arrow is certain to have a part 0, so the pointer needs no test below.
  if (arrow > 1 || !IsArrowActive(arrow)) return false;
  const CKObject2d* part = m_apArrowParts[arrow][0];
  const std::uint8_t look = m_au8ArrowLook[arrow] < kArrowLooks ? m_au8ArrowLook[arrow] : kStateIdle;
  // Uses the look's full size instead of the animated one, so a growing arrow can be hit over its
  // whole area. The position is the centre: at (100, 50) with size 40 by 20 the rectangle is 80,
  // 40, 120, 60.
  const float* size = m_aArrowLooks[look].m_afSizes[0];
  rect[0] = part->m_afPosition[0] - size[0] * 0.5f;
  rect[1] = part->m_afPosition[1] - size[1] * 0.5f;
  rect[2] = part->m_afPosition[0] + size[0] * 0.5f;
  rect[3] = part->m_afPosition[1] + size[1] * 0.5f;
  return true;
}

bool CKInterfaceScrollingMenu::HitTest(float x, float y) const {
  const auto inside = [x, y](const float* rect) { return x >= rect[0] && x <= rect[2] && y >= rect[1] && y <= rect[3]; };
  float rect[4];
  for (std::uint32_t a = 0; a < 2; ++a)
    if (GetArrowRect(a, rect) && inside(rect)) return true;
  // The test reads i before lowering it, so the unsigned index ends after child 0 without
  // wrapping, and an empty list is skipped.
  for (std::uint32_t i = m_Children.m_u32Count; i-- > 0;) {
    CKInterfaceWidget* child = GetChild(i);
    // Only shown buttons can be hit; a child of another kind, such as a nested scrolling menu, is
    // passed over.
    if ((child->m_u8Flags & kFlagShown) == 0 || !child->IsKindOf(CKInterfaceButton::kTypeId)) continue;
    if (static_cast<CKInterfaceButton*>(child)->GetHitRect(rect) && inside(rect)) return true;
  }
  return false;
}
