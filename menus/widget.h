#pragma once
// CKInterfaceWidget: the focusable items of a screen (menu.h), with their state
// flags, press time, neighbours, offset and fade; CKInterfaceButton: a label and
// three 2D parts whose sizes, colours and textures follow one of five visual
// states, with a sound, a particle burst and a list of actions per state.
// Visual states: 0 idle, 1 idle and disabled, 2 focused, 3 focused and disabled,
// 4 pressed; requests: 0 unfocus, 1 press, 2 focus, 3 and 4 arrow presses.

#include <cstdint>

#include "core/objects/object.h"
#include "core/world/ramp.h"
#include "menus/menu.h"

class CKClock;
class CKMenu;
class CContainer2d;
class CKObject2d;
class CText2d;
class CKLocText;
class CKSoundDictionaryID;
class CParticlesNodeFx;
class CKVideo;
class CKVideoSegment;
struct GfxTexture;

// Widgets built by other screens' issues; the framework knows them by type id.
inline constexpr TypeId kDoubleButtonTypeId = MakeTypeId(kFamilyLogic, 397);   // 25420
inline constexpr TypeId kScrollingMenuTypeId = MakeTypeId(kFamilyLogic, 398);  // 25484

class CKInterfaceWidget : public CKObject {
  K_KIND(CKInterfaceWidget, CKObject, MakeTypeId(kFamilyLogic, 399))
 public:
  static constexpr std::uint8_t kFlagActOnRelease = 1u << 0;
  static constexpr std::uint8_t kFlagDisabled = 1u << 1;
  static constexpr std::uint8_t kFlagLive = 1u << 2;
  static constexpr std::uint8_t kFlagDirty = 1u << 3;
  static constexpr std::uint8_t kFlagNoNavigation = 1u << 4;
  static constexpr std::uint8_t kFlagShown = 1u << 5;
  static constexpr std::uint32_t kRequestUnfocus = 0;
  static constexpr std::uint32_t kRequestPress = 1;
  static constexpr std::uint32_t kRequestFocus = 2;
  static constexpr std::uint8_t kStateIdle = 0, kStateIdleDisabled = 1, kStateFocused = 2, kStateFocusedDisabled = 3,
                                kStatePressed = 4, kStateNone = 255;

  // ---- the widget's operations, in slot order ----
  virtual void ResetState(bool focused);
  virtual void ClearStateFlags() { m_u8Flags &= static_cast<std::uint8_t>(~(kFlagDisabled | kFlagLive)); }
  virtual void Update(CKClock* frame) { (void)frame; m_u8Flags |= kFlagLive; }
  virtual void Request(std::uint32_t request) { (void)request; }
  virtual void SetOffset(float x, float y) {
    m_afOffset[0] = x;
    m_afOffset[1] = y;
  }
  virtual void GetOffset(float* x, float* y) {
    *x = m_afOffset[0];
    *y = m_afOffset[1];
  }
  virtual void ApplyFade(bool immediate) = 0;
  virtual void Show() { m_u8Flags |= kFlagShown; }
  virtual void Hide() { m_u8Flags &= static_cast<std::uint8_t>(~kFlagShown); }
  virtual void OnLeave() {}
  virtual bool IsIdle() { return true; }
  virtual std::uint8_t GetNeighbour(std::uint32_t direction) { return direction < 4 ? m_au8Neighbours[direction] : 255; }
  virtual void Render(CKClock* frame) { (void)frame; }
  virtual void SetDisabled(bool disabled);
  virtual float GetTransitionDelay() = 0;
  virtual void SetTransitionDelay(float delay) = 0;

  void SetFade(float target, float rate, bool immediate);
  bool IsDisabled() const { return (m_u8Flags & kFlagDisabled) != 0; }
  bool IsActOnRelease() const { return (m_u8Flags & kFlagActOnRelease) != 0; }
  bool IsLive() const { return (m_u8Flags & kFlagLive) != 0; }
  bool IsHiddenFromNavigation() const { return (m_u8Flags & kFlagNoNavigation) != 0; }
  // The visual state a request leads to (no change for 3 and above).
  std::uint8_t StateForRequest(std::uint32_t request) const;
  // The visual state after (en/dis)abling: idle and focused keep their kind, pressed states
  // become 3 when disabled.
  std::uint8_t StateForDisabled(bool disabled) const;
  // The base's record: flags, press time, neighbours (direction 3 first), owner, container.
  bool LoadBase(CKStream* stream);

  std::uint8_t m_au8Neighbours[4] = {255, 255, 255, 255};
  std::uint8_t m_u8Flags = 0;
  CKBase* m_pOwner = nullptr;
  float m_fPressTime = 0.0f;
  std::uint8_t m_u8VisualState = kStateNone;
  float m_afOffset[2] = {};
  CKRamp m_Fade = {1.0f, 0.0f, 1.0f};
  CContainer2d* m_pContainer = nullptr;

  CKMenu* GetMenu() const;
};

// One visual state of a button: its look and its actions.
struct CKButtonState {
  struct VideoEntry {
    CKVideo* m_pVideo = nullptr;
    CKVideoSegment* m_pSegment = nullptr;
  };
  struct TextEntry {
    CKBase* m_pObject = nullptr;  // a CText2d
    CKLocText* m_pText = nullptr;
  };
  struct TextureEntry {
    CKBase* m_pObject = nullptr;  // a 2D object
    GfxTexture* m_pTexture = nullptr;
  };
  std::uint32_t m_u32TextColour = 0;
  CKLocText* m_pText = nullptr;
  std::uint8_t m_au8PartBytes[3] = {};
  float m_afSizes[3][2] = {};
  GfxTexture* m_apTextures[3] = {};
  std::uint32_t m_au32PartColours[3] = {};
  CParticlesNodeFx* m_pBurst = nullptr;
  CKMenuList<CKBase*> m_GameElements;
  CKMenuList<std::uint8_t> m_Screens;
  CKMenuList<VideoEntry> m_Videos;
  CKMenuList<TextEntry> m_Texts;
  CKMenuList<TextureEntry> m_Textures;
};

// What a button asks of the game when it runs its actions (the game manager's services; tests
// record them).
struct CKButtonActionSink {
  virtual ~CKButtonActionSink() = default;
  // A game element made current (null: back to the current player's element).
  virtual void GoToElement(CKBase* element) = 0;
  // The screen-id alias of the game manager.
  virtual std::uint8_t MapScreenId(std::uint8_t screen) { return screen; }
  // The game clock is stopped (videos do not start).
  virtual bool IsClockStopped() { return false; }
};
void SetButtonActionSink(CKButtonActionSink* sink);  // null: the game manager's

// The media lists of a button state or a selector entry: read (each list a u32 count, then its
// pairs, last first) and run (videos unless the clock is stopped, then texts and textures).
bool LoadMediaLists(CKStream* stream, CKMenuList<CKButtonState::VideoEntry>* videos,
                    CKMenuList<CKButtonState::TextEntry>* texts, CKMenuList<CKButtonState::TextureEntry>* textures);
void RunMediaLists(const CKMenuList<CKButtonState::VideoEntry>& videos,
                   const CKMenuList<CKButtonState::TextEntry>& texts,
                   const CKMenuList<CKButtonState::TextureEntry>& textures);
void ReleaseTextureList(CKMenuList<CKButtonState::TextureEntry>* textures);
// A widget part's quad (billboards; null otherwise), its colour, and a colour's alpha faded.
class CKQuad2d;
CKQuad2d* MenuPartQuad(CKObject2d* part);
void SetMenuPartColour(CKObject2d* part, std::uint32_t colour);
std::uint32_t FadedMenuColour(std::uint32_t colour, float fade);

class CKInterfaceButton : public CKInterfaceWidget {
  K_CLASS(CKInterfaceButton, CKInterfaceWidget, kFamilyLogic, 396)
 public:
  static constexpr std::uint8_t kButtonKeepText = 1u << 0;
  static constexpr std::uint8_t kButtonMute = 1u << 1;
  static constexpr std::uint32_t kStates = 5;

  ~CKInterfaceButton() override;
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  // Mode 0: the base, speed, shortcut, the five states (4 first), delay, text, parts, sounds.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  void ResetState(bool focused) override;
  void ClearStateFlags() override;
  void Update(CKClock* frame) override;
  void Request(std::uint32_t request) override;
  void SetOffset(float x, float y) override;
  void ApplyFade(bool immediate) override;
  void Show() override;
  void Hide() override;
  void OnLeave() override;
  bool IsIdle() override { return m_fTransitionTimer <= 0.0f; }
  void Render(CKClock* frame) override;
  void SetDisabled(bool disabled) override;
  float GetTransitionDelay() override { return m_fTransitionDelay; }
  void SetTransitionDelay(float delay) override { m_fTransitionDelay = delay; }

  void SetVisualState(std::uint8_t state);
  void RunStateActions(std::uint8_t state);
  // Hit rectangle {x0, y0, x1, y1}; false without a part or text to centre it on.
  bool GetHitRect(float* rect) const;

  std::uint8_t m_u8ButtonFlags = 0;
  CText2d* m_pText = nullptr;
  CKObject2d* m_apParts[3] = {};
  float m_fSpeed = 0.0f;
  CKRamp m_aWidths[3] = {};
  CKRamp m_aHeights[3] = {};
  CKButtonState m_aStates[kStates];
  CKSoundDictionaryID* m_pSounds = nullptr;
  std::uint8_t m_u8Shortcut = 255;
  float m_fTransitionTimer = 0.0f;
  float m_fTransitionDelay = 0.0f;

 private:
  bool LoadState(CKStream* stream, CKButtonState* state);
  void ReleaseStates();
  void PlayStateSound(std::uint8_t state);
};
