#pragma once
// The sound-activator panel ("Interface Activateur Sonore"): a carousel of eleven symbol pictures
// (display pairs 0-10, 2D billboards in their hot spots) centred on the current step of the note
// sequence the sound activator asks for, scrolling smoothly from step to step, one spacing at a
// time. Its two player variants (the EO classes) are the same panel. The game manager's panel
// record holds the players' panels at entries 8 and 9 and the default one at entry 3; the
// activator ("InGame") overlay with four anchor groups and no behaviour of its own is here too.
// docs/events.md describes the record and the layout.

#include <cstdint>

#include "game/flow/hud_panels.h"

struct GfxTexture;

class CKZqInGameSoundActivator : public CKZqHudPanel {
  K_CLASS(CKZqInGameSoundActivator, CKMenu, kFamilyLogic, 373)
 public:
  static_assert(kTypeId == 23884);
  static constexpr std::uint32_t kPairs = 12, kIncoming = 8, kElements = 4;
  static constexpr std::uint32_t kPictures = 11, kCentre = 5, kSymbols = 5, kMaxLength = 32;
  static constexpr std::uint32_t kIncomingPromptClosed = 6, kIncomingPromptOpened = 7;
  static constexpr std::uint32_t kElementSequenceSet = 1, kElementHidden = 2;
  // m_u8Flags bits.
  static constexpr std::uint8_t kRunning = 1u << 0, kShown = 1u << 1, kScreenVisible = 1u << 2,
                                kScrolling = 1u << 3;

  // The carousel's loaded tuning.
  struct Tuning {
    float m_fSmallScale = 0.0f;
    float m_fNormalScale = 0.0f;
    float m_fCurrentScale = 0.0f;
    float m_fSpacing = 0.0f;
    float m_fInnerGap = 0.0f;
    float m_fOuterGap = 0.0f;
    std::uint8_t m_u8DoneAlpha = 0;
  };
  // One picture's place in the carousel.
  struct Placement {
    float m_fX = 0.0f;
    float m_fScale = 0.0f;
    std::uint8_t m_u8Alpha = 0;
  };
  // Picture e (0-10) at scroll offset `offset`.
  static Placement PlaceOf(std::uint32_t e, float offset, const Tuning& t);

  ~CKZqInGameSoundActivator() override;
  const char* GetName() override { return "Interface Activateur Sonore"; }
  std::uint8_t GetScreenId() override { return 0; }
  std::uint32_t GetPairCount() override { return kPairs; }
  CKMenuRefPair* GetPairs() override { return m_aPairs; }
  std::uint8_t GetIncomingCount() override { return kIncoming; }
  CKBase** GetIncomingMessages() override { return m_apIncoming; }
  std::uint8_t* GetIncomingFlags() override { return m_au8Incoming; }
  std::uint8_t GetFlashElementCount() override { return kElements; }
  CKBase** GetFlashElements() override { return m_apFlash; }

  // The screen record (mode 0), then in every mode its own fields; 0, logged, when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The framework's data and the five symbol textures.
  void ReleaseData() override;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void Restart() override;
  bool SetClipSuspended(bool resume) override;

  // ---- what the sound activator (or the game manager for it) calls ----
  // The first 32 symbols kept; the carousel back at step 0.
  void SetSequence(const std::uint8_t* symbols, std::uint32_t count);
  // Scrolls to the step (the last one for a step beyond it).
  void SetSequenceStep(std::uint32_t step);
  void ShowSequence();
  void HideSequence();
  bool IsPromptActive() const { return m_u8PromptActive != 0; }
  // The game manager reads whether the carousel scrolls.
  bool IsScrolling() const { return (m_u8Flags & kScrolling) != 0; }

  // The pictures take the symbols of the steps around the shown step (hidden outside the sequence).
  void RefreshSymbols();
  // One frame of the scroll, `dt` seconds, then the layout; sent back to the step it is leaving,
  // the carousel scrolls back into place.
  void Scroll(float dt);
  void Layout();

  std::uint8_t m_u8Flags = 0;
  GfxTexture* m_apSymbolTextures[kSymbols] = {};
  std::uint8_t m_au8Sequence[kMaxLength] = {};
  std::uint8_t m_u8Length = 0;
  std::uint8_t m_u8ShownStep = 0;
  std::uint8_t m_u8TargetStep = 0;
  float m_fOffset = 0.0f;
  float m_fScrollSpeed = 0.0f;
  Tuning m_Tuning;
  float m_fResetSpeed = 0.0f;
  float m_fStepSpeed = 0.0f;
  float m_fShowSpeed = 0.0f;
  std::uint8_t m_u8Ignored = 0;
  std::uint8_t m_u8PromptActive = 0;

  CKMenuRefPair m_aPairs[kPairs] = {};
  CKBase* m_apIncoming[kIncoming] = {};
  std::uint8_t m_au8Incoming[kIncoming] = {};
  CKBase* m_apFlash[kElements] = {};

 private:
  void ResetCarousel();
  void PlacePicture(std::uint32_t e, const Placement& place);
};

// The first player's panel of a two-player game.
class CKZqInGameSoundActivatorEOLeft : public CKZqInGameSoundActivator {
  K_CLASS(CKZqInGameSoundActivatorEOLeft, CKZqInGameSoundActivator, kFamilyLogic, 462)
 public:
  static_assert(kTypeId == 29580);
  const char* GetName() override { return "Interface Activateur Sonore EO Gauche"; }
};

// The second player's panel of a two-player game.
class CKZqInGameSoundActivatorEORight : public CKZqInGameSoundActivator {
  K_CLASS(CKZqInGameSoundActivatorEORight, CKZqInGameSoundActivator, kFamilyLogic, 463)
 public:
  static_assert(kTypeId == 29644);
  const char* GetName() override { return "Interface Activateur Sonore EO Droite"; }
};

// The activators' in-game overlay: what it shows is the data's.
class CKZqInGameActivatorInterface : public CKMenu {
  K_CLASS(CKZqInGameActivatorInterface, CKMenu, kFamilyLogic, 256)
 public:
  static_assert(kTypeId == 16396);
  static constexpr std::uint32_t kIncoming = 7, kElements = 16, kGroups = 4, kGroupAnchors = 12;

  const char* GetName() override { return "InGame"; }
  bool IsOverlay() override { return true; }
  std::uint8_t GetIncomingCount() override { return kIncoming; }
  CKBase** GetIncomingMessages() override { return m_apIncoming; }
  std::uint8_t* GetIncomingFlags() override { return m_au8Incoming; }
  std::uint8_t GetFlashElementCount() override { return kElements; }
  CKBase** GetFlashElements() override { return m_apFlash; }
  std::uint8_t GetAnchorGroupCount() override { return kGroups; }
  CKMenuAnchorGroup* GetAnchorGroups() override { return m_aGroups; }
  std::uint32_t GetAnchorCapacity(std::uint32_t group) override { return group < kGroups ? kGroupAnchors : 0; }
  CKBase** GetAnchorRefs(std::uint32_t group) override { return group < kGroups ? m_apAnchors[group] : nullptr; }
  // The framework's, then every run-time anchor of the four groups cleared and their clear bytes 0.
  void ResetElements() override;

  CKBase* m_apIncoming[kIncoming] = {};
  std::uint8_t m_au8Incoming[kIncoming] = {};
  CKBase* m_apFlash[kElements] = {};
  CKMenuAnchorGroup m_aGroups[kGroups] = {};
  CKBase* m_apAnchors[kGroups][kGroupAnchors] = {};
};
