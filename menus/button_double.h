#pragma once
// CKInterfaceButtonDouble: a value selector (docs/menus.md, "Value selectors"). A label, a value
// text and a value picture between two arrows; the player steps the value with the arrows
// (requests 3 decrease and 4 increase, then a press), the pointer or validate. Each value is an
// entry with its own text, picture and actions; a setting kind ties the value to one field of
// the game manager's edited user settings, applied at once.
// Visual states: 0 idle, 1 idle and disabled, 2 focused, 3 focused and disabled, 4 arrow
// pressed, 5 pressed.

#include <cstdint>

#include "core/world/ramp.h"
#include "menus/widget.h"

struct UserSettings;

class CKInterfaceButtonDouble : public CKInterfaceWidget {
  K_CLASS(CKInterfaceButtonDouble, CKInterfaceWidget, kFamilyLogic, 397)
 public:
  static constexpr std::uint8_t kStateArrow = 4;
  static constexpr std::uint8_t kStateStep = 5;
  static constexpr std::uint32_t kStates = 6;
  static constexpr std::uint32_t kFrameStates = 4;
  static constexpr std::uint32_t kRequestDecrease = 3;
  static constexpr std::uint32_t kRequestIncrease = 4;
  // Setting kinds (low 4 bits of the kind byte).
  enum Kind : std::uint8_t {
    kKindNone = 0,
    kKindLanguage = 1,
    kKindGamma = 2,
    kKindMultisampling = 3,
    kKindSubtitles = 4,
    kKindVibration = 5,
    kKindSpeakers = 6,
    kKindVolumeLast = 7,
    kKindVolumeSecond = 8,
    kKindVolumeFirst = 9,
    kKindOption29 = 10,
    kKindOption30 = 11,
    kKindDisplayMode = 12,
    kKindAspect = 13,
    kKindPad0 = 14,
    kKindPad1 = 15,
  };

  struct FrameState {
    std::uint32_t m_u32LabelColour = 0;
    std::uint32_t m_u32ValueColour = 0;
    std::uint32_t m_u32PictureColour = 0;
    std::uint8_t m_u8PictureMode = 0;
    float m_afPictureSize[2] = {};
    float m_afPartSizes[2][2] = {};
    std::uint8_t m_au8PartModes[2] = {};
    std::uint32_t m_au32PartColours[2] = {};
    GfxTexture* m_apTextures[2] = {};
  };
  struct ArrowState {
    float m_afSizes[2][2] = {};
    std::uint8_t m_au8Modes[2] = {};
    std::uint32_t m_au32Colours[2] = {};
    CParticlesNodeFx* m_pBurst = nullptr;
    GfxTexture* m_apTextures[2] = {};
  };
  struct Entry {
    CKLocText* m_pText = nullptr;
    GfxTexture* m_pPicture = nullptr;
    CKMenuList<CKButtonState::VideoEntry> m_Videos;
    CKMenuList<CKButtonState::TextEntry> m_Texts;
    CKMenuList<CKButtonState::TextureEntry> m_Textures;
  };

  ~CKInterfaceButtonDouble() override;
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  // Mode 0: the base, the frame states (3 first), the arrow states (5 first), speed, sizes,
  // offsets, wrap, kind, label source, delay, parts, sounds, entries (last first).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  void ResetState(bool focused) override;
  void ClearStateFlags() override;
  void Update(CKClock* frame) override;
  void Request(std::uint32_t request) override;
  void ApplyFade(bool immediate) override;
  void Show() override;
  void Hide() override;
  void OnLeave() override;
  bool IsIdle() override { return m_fTransitionTimer <= 0.0f; }
  void SetDisabled(bool disabled) override;
  float GetTransitionDelay() override { return m_fTransitionDelay; }
  void SetTransitionDelay(float delay) override { m_fTransitionDelay = delay; }

  void SetVisualState(std::uint8_t state);
  void StepValue(std::uint8_t state);
  void SyncFromSettings();
  void ShowValue();
  // {x0, y0, x1, y1}; false without the part to centre it on.
  bool GetHitRect(float* rect) const;
  bool GetArrowRect(std::uint32_t arrow, float* rect) const;
  std::uint8_t GetKind() const { return static_cast<std::uint8_t>(m_u8SettingKind & 0x0F); }
  std::uint32_t GetCount() const { return m_Entries.m_u32Count; }

  CKLocText* m_pLabelSource = nullptr;
  float m_afValueTextSize[2] = {};
  CText2d* m_pLabel = nullptr;
  CText2d* m_pValueText = nullptr;
  CKObject2d* m_pValuePicture = nullptr;
  CKObject2d* m_apFrameParts[2] = {};
  CKObject2d* m_apArrowParts[2] = {};
  FrameState m_aFrameStates[kFrameStates];
  ArrowState m_aArrowStates[kStates];
  CKMenuList<Entry> m_Entries;
  std::uint8_t m_u8Value = 0;
  float m_afPartOffsets[3] = {};
  std::uint8_t m_u8StepDirection = 0;  // 1 decrease, 0 increase
  CKRamp m_aFrameSizes[2][2] = {};
  CKRamp m_aArrowSizes[2][2] = {};
  CKRamp m_aPictureSize[2] = {};
  CKRamp m_aValueSize[2] = {};
  float m_fSpeed = 0.0f;
  CKSoundDictionaryID* m_pSounds = nullptr;
  float m_fTransitionTimer = 0.0f;
  float m_fTransitionDelay = 0.0f;
  std::uint8_t m_u8SettingKind = 0;
  std::uint8_t m_u8Wrap = 0;

 private:
  const FrameState& FrameFor(std::uint8_t state) const;
  const ArrowState& ArrowFor(std::uint32_t arrow, std::uint8_t state) const;
  void ApplySetting(bool changed, float fraction);
  void ShowEntryActions(const Entry& entry);
  void ReleaseEntries();
  bool LoadEntry(CKStream* stream, Entry* entry);
};

// The value a setting kind reads from the settings (before clamping to the entries), for the
// kinds that store a value of their own; `count` is the entry count. Public for the tests.
std::int32_t DoubleValueFromSettings(std::uint8_t kind, const UserSettings& settings, std::uint32_t count,
                                     std::uint32_t levelCount);
