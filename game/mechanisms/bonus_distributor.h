#pragma once
// CKHkBonusDistributor (family 2, class 131, type 8386, "CKHkBonusDistributor"):
// a mechanism that sells or gives items from a stock of item nodes laid out in
// a grid. A hero touching its zone volume pays the price (0: free) through the
// game manager's money; the next item (item remaining - 1) then slides to the
// front in the move time, out to the exit height in one row time per grid
// row, and drops its bonuses along the distributor's forward axis through the
// timed bonus queue. Every purchase attempt turns the distributor towards the
// hero with a shake. While a hero stands within 3 m it claims that hero for a
// prompt, shows the money and health panels, writes its price into the HUD
// text variable and shows a prompt effect.
//
// Item positions (local): slot(i) = origin + ((i mod columns) x column
// spacing, floor(i / columns) x row spacing, 0); front(i) = slot(i) + (0, 0,
// front offset); exit(i) = front(i) with y = exit height. A column count of 0
// counts as 1.
//
// Timer: above 0 dispensing, below 0 cool-down (0.5 s after a refusal or an
// empty stock), 0 idle. The stock comes back only on restart. Message 0x2666
// writes the display record's first word. Nothing is saved. Main thread only.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "game/mechanisms/meca_hook.h"

class CKBonusData;
class CKBoundingVolume;
class CKNodeFx;
class CKQuakeCpntUpdater;
class CKSekensLauncherCpnt;
class CKSoundDictionaryID;
class CSGMovable;

class CKHkBonusDistributor : public CKHkMeca {
  K_CLASS(CKHkBonusDistributor, CKHkMeca, kFamilyHook, 131)
 public:
  static_assert(kTypeId == 8386);
  static constexpr std::uint16_t kMsgDisplayQuery = 0x2666;
  enum Sound : std::uint32_t { kSoundDispense = 0, kSoundRefused = 1, kSoundEmpty = 2 };
  static constexpr float kCooldown = 0.5f;
  static constexpr float kPromptDistanceSq = 9.0f;
  static constexpr std::uint8_t kNoHero = 0xFF;

  CKHkBonusDistributor();
  // Gives the look and rest matrices back when the release did not.
  ~CKHkBonusDistributor() override;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void Clear() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  void OnPlayStart(std::uint32_t flag) override { (void)flag; }
  void OnStart() override;
  void OnRestart() override;
  void Pause() override {}
  void Resume() override {}
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;

  // Item positions, local to the distributor.
  CKVector3 SlotPosition(std::uint32_t i) const;
  CKVector3 FrontPosition(std::uint32_t i) const;
  CKVector3 ExitPosition(std::uint32_t i) const;
  // Idle: the first hero touching the zone volume asks for an item.
  void TryDispense();
  void SetPromptEffect(bool on);
  // The grid row of item i (floor(i / columns), columns 0 counting as 1).
  std::uint32_t RowOf(std::uint32_t i) const;

  // ---- record ----
  std::vector<CKObject*> m_Items;
  std::uint8_t m_u8ItemCount = 0;
  CKObject* m_pSpare1 = nullptr;
  CKSoundDictionaryID* m_pSounds = nullptr;
  CKObject* m_pEffectNode = nullptr;
  CKBonusData* m_pBonusData = nullptr;
  CKSekensLauncherCpnt* m_pSpeech = nullptr;
  CKObject* m_pSpare2 = nullptr;
  CKQuakeCpntUpdater* m_pShake = nullptr;
  CKBoundingVolume* m_pZone = nullptr;
  CKObject* m_pDisplay = nullptr;
  CKObject* m_pPromptData = nullptr;
  std::uint8_t m_u8Price = 0;
  CKVector3 m_vOrigin{0.0f, 0.0f, 0.0f};
  float m_fColumnSpacing = 0.0f;
  float m_fRowSpacing = 0.0f;
  float m_fFrontOffset = 0.0f;
  float m_fExitHeight = 0.0f;
  float m_fDropStart = 0.0f;
  float m_fDropTarget = 0.0f;
  float m_fRowTime = 0.0f;
  float m_fMoveTime = 0.0f;
  std::uint8_t m_u8Columns = 0;

  // ---- run time ----
  std::uint8_t m_u8Remaining = 0;
  float m_fTimer = 0.0f;
  CKMatrix* m_pLook = nullptr;
  CKMatrix* m_pRest = nullptr;
  CKNodeFx* m_pPrompt = nullptr;
  // The hero index the prompt descriptor keeps (kNoHero before any).
  std::uint8_t m_u8PromptHero = kNoHero;
  std::uint32_t m_u32LogIndex = 0;

 private:
  void LayOut();
  void PlaceItem(std::uint32_t i, const CKVector3& position);
  void ShowItem(std::uint32_t i, bool shown);
  void PlaySound(std::uint32_t index);
  void Speak(std::uint32_t line);
  void Drop(std::uint32_t k);
  CSGMovable* Node() const;
};
