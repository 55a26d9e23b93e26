#pragma once
// CKHkBar (family 2, class 29, type 1858, "CKHkBar"): a bar hanging from a rope
// below an anchor. A leading hero who touches its catch volume while airborne
// catches it and hangs from it; rope and bar swing as a two-axis pendulum that
// the stick pumps. The pull button winds the rope: the progress follows the
// pull curve and drives the winding animation of the hook's animated node
// while the rope shortens from its rest length to its complete length. At the
// winding length the bar is complete and fires its completed list; a bar that
// does not stay complete unwinds once its completion animation has played.
// Heroes of the hero mask are too heavy: they break the bar, which then takes
// `repair cost` payments of one money unit, one per payment interval, while a
// hero stands by it and uses it.
//
// Hold phases: free 0, catching 1, hanging 2, releasing 3, broken 4. Winding
// states: rest 0, complete 1, winding 2, unwinding 3.
//
// Flag word (CKLifeObject::m_u32Flags, bits 0-2 the life object's): bit 3
// blending into the hang position, 4 caught from the front, 5 camera held,
// 6 pulling, 7 the second pull animation is next, 8 next pull queued, 9 fast,
// 10 repair under way, 11 winding blocked.
//
// Every per-hero table is indexed by team index and holds N entries (the
// record's hero slot count): a hero whose team index is N or more cannot catch,
// use or repair the bar.
//
// Messages: 0x93F use, 0x940 let go, 0x996 drop, 0x997 repair at once, 0x998
// break, 0x999/0x99A block/unblock winding, 0x99B reset, 0xC46 release the
// camera, 0x2666 text query. Conditions: 155 complete (bool), 156 the hanging
// hero's team index (int, -1). Mode 4 saves the remaining payments (u32).
// Main thread only; nothing is allocated after the level load.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "game/mechanisms/meca_hook.h"
#include "input_logic/event_list.h"

class CAnimatedNode;
class CAnimationDictionary;
class CKBoundingVolume;
class CKCameraBase;
class CKCounterFxData;
class CKFxData;
class CKHkHero;
class CKInputBlock;
class CKNodeFx;
class CKSekensLauncherCpnt;
class CKSound;
class CKSoundDictionaryID;
class CSGHotSpot;
class CSGBranch;
class CSGLeaf;
class CSGMovable;
struct GfxAnimation;

class CKHkBar : public CKHkMeca {
  K_CLASS(CKHkBar, CKHkMeca, kFamilyHook, 29)
 public:
  static_assert(kTypeId == 1858);

  enum HoldPhase : std::uint32_t { kFree = 0, kCatching = 1, kHanging = 2, kReleasing = 3, kBroken = 4 };
  enum WindingState : std::uint32_t { kRest = 0, kComplete = 1, kWinding = 2, kUnwinding = 3 };

  static constexpr std::uint32_t kFlagBlending = 1u << 3, kFlagFront = 1u << 4, kFlagCameraHeld = 1u << 5,
                                 kFlagPulling = 1u << 6, kFlagSecondArm = 1u << 7, kFlagQueued = 1u << 8,
                                 kFlagFast = 1u << 9, kFlagRepairing = 1u << 10, kFlagWindingBlocked = 1u << 11;
  static constexpr std::uint32_t kMaskKeepBroken = 1u << 31;

  static constexpr std::uint16_t kMsgUse = 0x93F, kMsgLetGo = 0x940, kMsgDrop = 0x996, kMsgRepair = 0x997,
                                 kMsgBreak = 0x998, kMsgBlock = 0x999, kMsgUnblock = 0x99A, kMsgReset = 0x99B,
                                 kMsgReleaseCamera = 0xC46, kMsgTextQuery = 0x2666;
  static constexpr std::uint32_t kConditionComplete = 155, kConditionHangingHero = 156;

  enum Sound : std::uint32_t {
    kSoundComplete = 0, kSoundWinding = 1, kSoundCatch = 2, kSoundPull = 3, kSoundPaid = 4, kSoundRepaired = 5,
    kSoundRefused = 6, kSoundBreak = 7
  };
  enum EventIndex : std::uint32_t {
    kEventCompleted = 0, kEventNoLongerComplete = 1, kEventCaught = 2, kEventReleased = 3, kEventRepaired = 4,
    kEventBroken = 5, kEventCount = 6
  };
  // Entries of a hero's animation set and of the bar's.
  enum : std::uint32_t { kAnimPull0 = 0, kAnimPull1 = 1, kAnimHang = 2, kAnimCatch = 3 };
  enum : std::uint32_t { kBarAnimComplete = 0, kBarAnimWinding = 1 };
  // Speech sequences of a hero's launcher.
  enum : std::uint32_t { kSpeechCaught = 0, kSpeechCompleted = 1, kSpeechNear = 2, kSpeechBroke = 3, kSpeechNearBroken = 4 };

  static constexpr float kRecatchDelay = 0.2f;
  static constexpr float kBreakDelay = 0.2f;
  static constexpr float kSpinLimit = 0.4f;
  static constexpr float kSpinDecay = 0.9f;
  static constexpr float kSnap = 0.0032f;
  static constexpr float kPumpAngle = 0.628319f;
  static constexpr float kCatchKickBelow = 0.05f;

  CKHkBar();

  // ---- record ----
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void Clear() override;

  // ---- messages, conditions, toggle ----
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void Toggle(bool on) override;
  // The object notification: winding state rest, rope length at rest.
  void OnPlayStart(std::uint32_t flag) override {
    (void)flag;
    ResetToRest();
  }
  void ResetToRest();

  // ---- life ----
  void OnStart() override;
  void OnRestart() override;
  void Pause() override {}
  void Resume() override {}
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;

  // ---- queries ----
  bool IsComplete() { return m_u32WindingState == kComplete; }
  std::int32_t GetHangingHeroIndex(std::uint32_t argument);
  // The current player has money to pay with (the hero's use stops on a bar that answers false).
  bool PlayerCanPay();
  CAnimatedNode* GetAnimatedNode() const;
  // The pull speed of this frame (advances the pull time).
  float GetPullSpeed(float dt);
  void StartPull();
  void KeepSwinging();
  void UpdateRopeAndSwing(float dt);
  void Break();
  void SetBroken(bool broken);
  void ResetMotion();
  void MarkBarArea(bool set);
  void MarkHangArea(bool set);
  void ShowInputIcon(CKFxData* data);
  void HideInputIcon();
  void ShowPressIcon(bool on);
  bool HeroFits(const CKHkHero* hero) const;

  // ---- record fields ----
  CKObject* m_apNodes[4] = {};
  CKObject* m_apSpare[3] = {};
  CKBoundingVolume* m_pCatchVolume = nullptr;
  std::uint32_t m_u32Spare = 0;
  float m_fCatchHeight = 0.0f;
  std::uint8_t m_u8HeroSlots = 0;
  std::vector<CKObject*> m_HeroAnimSets;
  CKObject* m_pBarAnimSet = nullptr;
  CKSoundDictionaryID* m_pSounds = nullptr;
  CKEventList m_aEvents[kEventCount];
  std::vector<CSGHotSpot*> m_HeroSpots;
  CSGHotSpot* m_pAnchor = nullptr;
  float m_fWindingTime = 0.0f;
  float m_fPullDuration = 0.0f;
  float m_fPullAnimTime = 0.0f;
  float m_fPullSpeedFactor = 0.0f;
  float m_fUnwindDivisor = 0.0f;
  float m_fRestLength = 0.0f;
  float m_fCompleteLength = 0.0f;
  std::uint8_t m_u8StaysComplete = 0;
  std::uint8_t m_u8SwitchOnCatch = 0;
  std::uint8_t m_u8ShowGauge = 0;
  std::uint8_t m_u8DropOnComplete = 0;
  float m_fStiffness = 0.0f;
  float m_fDampingFree = 0.0f;
  float m_fDampingHanging = 0.0f;
  float m_fControlGain = 0.0f;
  float m_fSpeedLimit = 0.0f;
  float m_fIdleKick = 0.0f;
  float m_fPullKick = 0.0f;
  float m_fMaxAngle = 0.0f;
  float m_fCatchSpeedFactor = 0.0f;
  float m_fFastWindow = 0.0f;
  float m_fFastSpeedFactor = 0.0f;
  float m_fFastAnimFactor = 0.0f;
  float m_fBarAreaRadius = 0.0f;
  float m_fHangAreaRadius = 0.0f;
  CKObject* m_pCamera = nullptr;
  float m_fCameraBlend = 0.0f;
  float m_fCameraHold = 0.0f;
  float m_fCameraReleaseDelay = 0.0f;
  struct CurveKey {
    float m_fX;
    float m_fY;
  };
  std::vector<CurveKey> m_PullCurve;
  float m_fPulseDuration = 0.0f;
  float m_fPulseAmplitude = 0.0f;
  float m_fPulseCycles = 0.0f;
  std::vector<std::uint8_t> m_SwitchOrder;
  float m_fSwitchDelay = 0.0f;
  std::uint32_t m_u32RepairCost = 0;
  CKObject* m_pBrokenNode = nullptr;
  CKObject* m_pRepairEffect = nullptr;
  float m_fPaymentInterval = 0.0f;
  float m_fFinalRepairDelay = 0.0f;
  float m_fRepairRadius = 0.0f;
  float m_fEffectHeight = 0.0f;
  std::uint32_t m_u32HeroMask = 0;
  CKFxData* m_pExplosion = nullptr;
  std::vector<CKSekensLauncherCpnt*> m_Speech;
  float m_fCounterHeight = 0.0f;
  float m_fCounterForward = 0.0f;
  CKCounterFxData* m_pCounter = nullptr;
  CKObject* m_apIconData[4] = {};

  // ---- run time ----
  std::uint32_t m_u32WindingState = kRest;
  std::uint32_t m_u32HoldPhase = kFree;
  float m_fWindingLength = 1.0f;
  CKHkHero* m_pHero = nullptr;
  CSGBranch* m_pFormerParent = nullptr;
  CKVector3 m_vBarPosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vLastControl{0.0f, 0.0f, 0.0f};
  float m_fRopeLength = 0.0f;
  float m_afSpins[3] = {};  // about up, right, at
  float m_afAngles[2] = {};
  float m_afSpeeds[2] = {};
  float m_afAccels[2] = {};
  float m_fCameraTimer = 0.0f;
  CKVector3 m_vStartOffset{0.0f, 0.0f, 0.0f};
  CKVector3 m_vHangPosition{0.0f, 0.0f, 0.0f};
  float m_fBlendTime = 0.0f;
  float m_fPullTime = 0.0f;
  float m_fPressTimer = 0.0f;
  float m_fProgress = 0.0f;
  float m_fPulseOffset = 0.0f;
  float m_fPulseTimer = 0.0f;
  std::uint32_t m_u32Remaining = 0;
  float m_fRepairTimer = 0.0f;
  CKNodeFx* m_pInputIcon = nullptr;
  CKNodeFx* m_pPressIcon = nullptr;
  CKInputBlock* m_apInputBlocks[2] = {};
  float m_fInputGain = 1.0f;
  std::uint32_t m_u32LogIndex = 0;
  // Whether the bar last showed the gauge (so that it hides it once).
  bool m_bGaugeShown = false;

 private:
  void UpdateFree(float dt, bool releasing);
  void UpdateCatching(float dt);
  void UpdateHanging(float dt);
  void UpdateReleasing(float dt);
  void UpdateBroken(float dt);
  void UpdateRepairCounter();
  void Complete();
  void RandomKick();
  void TakeCamera();
  void ReleaseCamera();
  void ShowGauge();
  void HideGauge();
  void HeroNodeBack();
  void Unwind();
  std::int32_t ChooseNextHero(std::uint8_t candidate) const;
  void PlaySound(std::uint32_t index, float pitch = -1.0f);
  void StopSound(std::uint32_t index);
  void SetSoundPitch(std::uint32_t index, float pitch);
  void Speak(std::uint8_t teamIndex, std::uint32_t sequence);
  GfxAnimation* HeroAnimation(std::uint32_t entry) const;
  GfxAnimation* BarAnimation(std::uint32_t entry) const;
  void PlayBarAnimation(std::uint32_t entry, float time);
  CSGMovable* Movable(std::uint32_t node) const;
  CSGLeaf* HeroNode() const;
  CSGHotSpot* HeroSpot() const;
  bool HeroAttached() const;
  bool MaskHeavy(const CKHkHero* hero) const;
  void SetFlag(std::uint32_t bit, bool on) { m_u32Flags = on ? (m_u32Flags | bit) : (m_u32Flags & ~bit); }
  bool Flag(std::uint32_t bit) const { return (m_u32Flags & bit) != 0; }
  void SetCatchVolume(bool on);
};
