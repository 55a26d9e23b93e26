#pragma once
// The sports event's side panels (panels 6 and 7 of the game manager's panel table): the left one
// belongs to the first player, the right one to the second. Each shows its player's competitor
// name, a score or free text, a multiplier text ("x %d") and a pair of bar gauges; the left panel
// has a second pair of gauges and a third name for the player whose turn it is. The game manager
// drives them through its HUD forwarders; the panels send nothing back. Every operation is also
// handed to Note (logged under "hud" at debug level).

#include <cstdint>

#include "game/common/gauge_frame.h"
#include "game/flow/hud_panels.h"

struct GfxTexture;
class CText2d;

// What both panels share: the same display pairs, flash elements and gauge layout at the same list
// positions, so the operations the game manager applies to either panel live here.
class CKZqInGameZendraSide : public CKZqHudPanel {
 public:
  // Display pairs.
  static constexpr std::uint32_t kPairGauge = 0, kPairName1 = 1, kPairName2 = 2;
  // Flash elements at the same positions in both panels.
  static constexpr std::uint32_t kElementShowGauge = 1, kElementHideGauge = 2, kElementClearText = 10;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // After the framework's release: the held textures are given back.
  void ReleaseData() override;
  // Mode 1: the text scales (and on the left the shown player); modes 0 and 1: the names.
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;

  // Gauge kinds 2 and 3 (the manager calls them on either panel): show, set and hide the gauge of
  // display pair 0 with the name text 1 oscillating while it shows. The two values are ignored.
  void ShowGauge(float a, float b);
  // Bar 0 of the gauge node at `a` with G0, bar 1 at `b` with G1.
  void SetGauge(float a, float b);
  void HideGauge();
  void SetScore(std::int32_t value);
  void SetText(const char* text);
  void SetMultiplier(std::int32_t value);
  // An empty text into flash element 10 (the right panel's multiplier, the left panel's score).
  void ClearText();
  // Sends flash element `element` when the panel has it.
  void Send(std::uint32_t element);

  // The record of the screen's 2D elements whose object is `object` (searched from the end), or null.
  CKMenuElement2d* FindElement2d(const CKBase* object);
  // The competitor index of player 0 or 1: the game manager's when the hero team is a competition
  // team, else the player number.
  std::uint8_t CompetitorOfPlayer(std::uint32_t player);
  // The competitor name table's entry, or null.
  const char* CompetitorName(std::uint32_t competitor);

  game::CKGaugeRecord m_aGauges[4];  // G0 and G1 on both panels; G2 and G3 on the left
  float m_afTextScales[2] = {1.0f, 1.0f};  // name text 1; the left panel's name text 3

 protected:
  // The panel's own layout.
  virtual std::uint32_t GetGaugeCount() const = 0;
  virtual std::uint32_t GetTextureCount() const = 0;
  virtual GfxTexture** GetTextures() = 0;
  virtual std::uint32_t GetScoreElement() const = 0;
  virtual std::uint32_t GetMultiplierElement() const = 0;
  virtual std::uint8_t GetSide() const = 0;
  // The player the panel belongs to (0 left, 1 right).
  virtual std::uint32_t GetPlayer() const = 0;

  CText2d* PairText(std::uint32_t pair);
  CKBase* PairObject(std::uint32_t pair);
  // Bars 0 and 1 of the pair's node at `a` and `b` with gauge records `first` and first + 1.
  void DrawGauges(std::uint32_t pair, std::uint32_t first, float a, float b);
  // The loaded scale into the text's 2D element as its base scale, else into the text's own scale.
  void ApplyTextScale(std::uint32_t pair, float scale);
  void SetName(std::uint32_t pair, std::uint32_t competitor);
  void WriteFlashText(std::uint32_t element, const char* text);
  void SetOscillating(std::uint32_t pair, bool on);
  // A gauge shown or hidden: its flash element sent, the pair's name text oscillating or not.
  void Toggle(std::uint32_t element, std::uint32_t pair, bool on);
};

class CKZqInGameZendraLeft : public CKZqInGameZendraSide {
  K_CLASS(CKZqInGameZendraLeft, CKMenu, kFamilyLogic, 451)
 public:
  static_assert(kTypeId == 28876);
  static constexpr std::uint32_t kPairPlayerGauge = 3, kPairName3 = 4;
  static constexpr std::uint32_t kElementShowPlayerGauge = 3, kElementHidePlayerGauge = 4, kElementShowScore = 7,
                                 kElementPanelClip = 8, kElementScoreChanged = 9, kElementScoreText = 10,
                                 kElementMultiplierShown = 11, kElementHighlight = 12, kElementMultiplierText = 13;

  const char* GetName() override { return "Zendra Gauche"; }
  std::uint8_t GetScreenId() override { return 0; }
  std::uint32_t GetPairCount() override { return 5; }
  CKMenuRefPair* GetPairs() override { return m_aPairs; }
  std::uint8_t GetIncomingCount() override { return 10; }
  CKBase** GetIncomingMessages() override { return m_apIncoming; }
  std::uint8_t* GetIncomingFlags() override { return m_au8Incoming; }
  std::uint8_t GetFlashElementCount() override { return 14; }
  CKBase** GetFlashElements() override { return m_apFlash; }
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;

  // Gauge kinds 0 and 1: the player gauge (node B) for the first player (first = 1) or the second;
  // name text 3 shows that player's name and oscillates. The two values are ignored.
  void ShowPlayerGauge(float a, float b, std::uint8_t first);
  // Bar 0 of node B at `a` with G2, bar 1 at `b` with G3.
  void SetPlayerGauge(float a, float b);
  void HidePlayerGauge();

  std::uint8_t m_u8ShownPlayer = 0;  // the competitor whose name name text 3 shows
  GfxTexture* m_apTextures[4] = {};
  CKMenuRefPair m_aPairs[5] = {};
  CKBase* m_apIncoming[10] = {};
  std::uint8_t m_au8Incoming[10] = {};
  CKBase* m_apFlash[14] = {};

 protected:
  std::uint32_t GetGaugeCount() const override { return 4; }
  std::uint32_t GetTextureCount() const override { return 4; }
  GfxTexture** GetTextures() override { return m_apTextures; }
  std::uint32_t GetScoreElement() const override { return kElementScoreText; }
  std::uint32_t GetMultiplierElement() const override { return kElementMultiplierText; }
  std::uint8_t GetSide() const override { return 0; }
  std::uint32_t GetPlayer() const override { return 0; }
};

class CKZqInGameZendraRight : public CKZqInGameZendraSide {
  K_CLASS(CKZqInGameZendraRight, CKMenu, kFamilyLogic, 452)
 public:
  static_assert(kTypeId == 28940);
  static constexpr std::uint32_t kElementShowScore = 4, kElementPanelClip = 5, kElementScoreChanged = 6,
                                 kElementScoreText = 7, kElementMultiplierShown = 8, kElementHighlight = 9,
                                 kElementMultiplierText = 10;

  const char* GetName() override { return "Zendra Droit"; }
  std::uint8_t GetScreenId() override { return 0; }
  std::uint32_t GetPairCount() override { return 3; }
  CKMenuRefPair* GetPairs() override { return m_aPairs; }
  std::uint8_t GetIncomingCount() override { return 8; }
  CKBase** GetIncomingMessages() override { return m_apIncoming; }
  std::uint8_t* GetIncomingFlags() override { return m_au8Incoming; }
  std::uint8_t GetFlashElementCount() override { return 11; }
  CKBase** GetFlashElements() override { return m_apFlash; }

  GfxTexture* m_apTextures[2] = {};
  CKMenuRefPair m_aPairs[3] = {};
  CKBase* m_apIncoming[8] = {};
  std::uint8_t m_au8Incoming[8] = {};
  CKBase* m_apFlash[11] = {};

 protected:
  std::uint32_t GetGaugeCount() const override { return 2; }
  std::uint32_t GetTextureCount() const override { return 2; }
  GfxTexture** GetTextures() override { return m_apTextures; }
  std::uint32_t GetScoreElement() const override { return kElementScoreText; }
  std::uint32_t GetMultiplierElement() const override { return kElementMultiplierText; }
  std::uint8_t GetSide() const override { return 1; }
  std::uint32_t GetPlayer() const override { return 1; }
};
