#pragma once
// CKInterfaceScrollingMenu: a list of child widgets of which a window of `visible count` is
// shown, laid out along one axis. Once the screen's focus enters it, the menu reads the first
// menu player's directions itself: it moves a highlight over the visible children and lets the
// focus leave only at its ends. Two arrows (two 2D parts each) appear when there is more to
// scroll to; focused and pressed, an arrow scrolls the window by one child.
// Arrow looks: 0 idle, 1 idle and disabled, 2 focused, 3 focused and disabled, 4 pressed.
// Requests: 0 unfocus, 1 press, 2 focus, 3 entered towards the first child (the focus lands on
// the last), 4 entered towards the last child (the focus lands on the first).
// The children come from data and may name the menu or a menu that holds it: the calls the
// menu passes on to them (update, state reset and clear, show, hide) visit each menu once, and
// a child that closes a cycle leaves the list (logged).

#include <cstdint>

#include "core/objects/forward_pass.h"
#include "core/world/ramp.h"
#include "menus/widget.h"

class CKInterfaceScrollingMenu : public CKInterfaceWidget {
  K_CLASS(CKInterfaceScrollingMenu, CKInterfaceWidget, kFamilyLogic, 398)
 public:
  // The widget as a scrolling menu, or null when it is none.
  static CKInterfaceScrollingMenu* Of(CKInterfaceWidget* widget) {
    return widget != nullptr && widget->IsKindOf(kTypeId) ? static_cast<CKInterfaceScrollingMenu*>(widget) : nullptr;
  }
  static constexpr std::uint32_t kArrowLooks = 5;
  static constexpr std::uint32_t kRequestEnterAtLast = 3;
  static constexpr std::uint32_t kRequestEnterAtFirst = 4;
  static constexpr std::int32_t kNoArrow = 2;

  // One arrow look: both parts' sizes, blend modes, colours and textures, and a burst.
  struct ArrowLook {
    float m_afSizes[2][2] = {};
    std::uint8_t m_au8Modes[2] = {};
    std::uint32_t m_au32Colours[2] = {};
    GfxTexture* m_apTextures[2] = {};
    CParticlesNodeFx* m_pBurst = nullptr;
  };

  ~CKInterfaceScrollingMenu() override;
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  // Mode 0: the base, arrow parts, axis, base offset, arrow offsets, speed, the five arrow looks
  // (0 first), sounds, delay, children, child fade rate, scroll rate, spacing, visible count.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Entries that are no widgets are dropped (logged); no highlight.
  std::int32_t AfterLoad(std::uint32_t mode) override;

  void ResetState(bool focused) override;
  void ClearStateFlags() override;
  void Update(CKClock* frame) override;
  void Request(std::uint32_t request) override;
  void SetOffset(float x, float y) override;
  void ApplyFade(bool immediate) override;
  void Show() override;
  void Hide() override;
  bool IsIdle() override { return m_fTransitionTimer <= 0.0f; }
  std::uint8_t GetNeighbour(std::uint32_t direction) override;
  void SetDisabled(bool disabled) override;
  float GetTransitionDelay() override { return m_fTransitionDelay; }
  void SetTransitionDelay(float delay) override { m_fTransitionDelay = delay; }

  // The window starts at `first` (clamped to the children); arrows shown where there is more,
  // the highlight pulled into the window, then laid out (animated).
  void SetWindow(std::int32_t first);
  // Scroll target from the window; children placed from the scroll value, faded in or out.
  void Layout(bool animate, bool immediate);
  void SetArrowState(std::uint32_t arrow, std::uint8_t look);
  void ScrollByArrow();
  void Highlight(std::int32_t index);
  // Shown with a first part whose size target is not (0, 0) or that is shown.
  bool IsArrowActive(std::uint32_t arrow) const;
  // The arrow focus names an active arrow and no child is highlighted.
  bool ArrowHasFocus(std::uint32_t arrow) const;
  // Pointer picking: the active arrows' rectangles, then the shown children's from the last.
  bool HitTest(float x, float y) const;
  bool GetArrowRect(std::uint32_t arrow, float* rect) const;
  std::uint32_t GetChildCount() const { return m_Children.m_u32Count; }
  CKInterfaceWidget* GetChild(std::uint32_t index) const {
    return index < m_Children.m_u32Count ? static_cast<CKInterfaceWidget*>(m_Children[index]) : nullptr;
  }

  std::uint8_t m_u8Captured = 0;
  CKObject2d* m_apArrowParts[2][2] = {};
  std::uint32_t m_u32Axis = 1;
  std::int32_t m_i32ArrowFocus = kNoArrow;
  float m_fBaseOffset = 0.0f;
  float m_afArrowOffsets[2] = {};
  float m_fSpeed = 0.0f;
  CKRamp m_aArrowSizes[2][2][2] = {};  // arrow, part, width/height
  ArrowLook m_aArrowLooks[kArrowLooks];
  std::uint8_t m_au8ArrowLook[2] = {kStateNone, kStateNone};
  bool m_abArrowShown[2] = {};  // the window leaves more to scroll to on that side
  CKSoundDictionaryID* m_pSounds = nullptr;
  float m_fTransitionTimer = 0.0f;
  float m_fTransitionDelay = 0.0f;
  CKMenuList<CKBase*> m_Children;  // widgets only once loaded
  std::int32_t m_i32Highlight = -1;
  float m_fChildFadeRate = 0.0f;
  CKRamp m_Scroll = {0.0f, 0.0f, 0.0f};
  float m_fSpacing = 0.0f;
  std::uint32_t m_u32VisibleCount = 0;
  std::int32_t m_i32FirstVisible = 0;
  std::int32_t m_i32LastVisible = -1;

 private:
  void ReleaseLooks();
  void ShowArrow(std::uint32_t arrow, bool shown);
  // Focus onto an arrow (the highlight goes) or off it onto a child.
  void FocusArrow(std::uint32_t arrow);
  void FocusChild(std::int32_t index);
  bool IsValidChild(std::int32_t index) const {
    return index >= 0 && static_cast<std::uint32_t>(index) < m_Children.m_u32Count;
  }
  // Calls fn on each child within the menu's forwarding pass; a child that
  // leads back to a menu still in the pass (a cycle in the data) leaves the list.
  template <class Fn>
  void FollowChildren(CKForwardPass& pass, Fn fn);
  void DropChild(const CKBase* child);
};
