#pragma once
// CKHkZqCompass (family 2, class 77): the bird-cage detector two heroes carry together. When
// the game manager switches it on, team hero 1 (the carrier) stops, team hero 2 (the rider)
// walks 1.5 in front of him, turns round and jumps along a curve onto the carrier's hot spot
// 14; then the compass shows above the carrier: a needle (the hook's node) turning towards
// the nearest bird cage that still holds birds and tilting towards its height, a dial facing
// the camera, and a pulse ring that grows and fades, faster as the cage nears, with a ping at
// the first frame of each pulse. Switching off hides it (with a puff unless quiet), puts the
// rider down under sector 0's scene root and frees both heroes. Nothing runs while the hero
// team is the competition team.
//
// Flags word: bit 3 active, 6 mounting under way, 7 the rider's jump has started.
// Sounds: 0 ping, 1 mounted, 2 switched off (they follow the needle).
// Carrier animations: 0 waiting, 1 while the rider climbs, 2 mounted; rider: 0 riding loop,
// 1 mounting.
// The game manager's compass pointer names this hook from its start until it goes. Message
// 0x940 switches it off; condition 151 reads the active bit. Log (meca, info): `compass: on`
// when the heroes take it, `compass: off` when it is switched off (not quietly).
//
// Bad input: with fewer than three heroes (or a refused attachment) switching on does
// nothing. Equal fade scales count as fully visible, a range of 0 pulses at the near speed,
// and a heading that is not finite starts again from 0.
// Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "core/world/ramp.h"
#include "game/mechanisms/meca_hook.h"
#include "input_logic/event_list.h"

class CKBindRequest;
class CKClock;
class CKGrpZqBirdCage;
class CKHkHero;
class CKSekensLauncherCpnt;
class CKSoundDictionaryID;
class CParticlesNodeFx;
class CSGMovable;
struct GfxAnimation;

class CKHkZqCompass : public CKHkMeca {
  K_CLASS(CKHkZqCompass, CKHkMeca, kFamilyHook, 77)
 public:
  static_assert(kTypeId == 4930);
  static constexpr std::uint32_t kActive = 1u << 3, kMounting = 1u << 6, kJumping = 1u << 7;
  static constexpr std::uint16_t kMsgSwitchOff = 0x940;
  static constexpr std::uint32_t kConditionActive = 151;
  static constexpr std::uint32_t kUpdateKey = 0xFFFFFFFFu;
  static constexpr std::uint8_t kCarrierIndex = 1, kRiderIndex = 2, kCarrierHotSpot = 14;
  enum : std::uint32_t { kSoundPing = 0, kSoundMounted = 1, kSoundOff = 2, kSoundCount = 3 };
  enum : std::uint32_t { kCarrierWait = 0, kCarrierClimb = 1, kCarrierMounted = 2 };
  enum : std::uint32_t { kRiderLoop = 0, kRiderMount = 1 };

  CKHkZqCompass() { m_u32UpdateKey = kUpdateKey; }
  // Gives the game manager's compass pointer back when it names this hook.
  ~CKHkZqCompass() override;

  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  // The hook's record, then (every mode) the compass's. 0 (logged) when cut short; a
  // reference of another class is null (logged by the reader).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void SetUpNode(CKObject* node) override { (void)node; AttachSounds(); }
  void OnStart() override;
  bool OnStop() override { return true; }
  void Pause() override {}
  void Resume() override {}
  void Update(CKClock* frame) override;
  void Activate() override;

  // Switches the compass on (the heroes take it) or off; nothing when it already is.
  void SetActive(bool on, bool quiet);
  bool IsActive() { return (m_u32Flags & kActive) != 0; }
  bool IsMounting() const { return (m_u32Flags & kMounting) != 0; }
  // The rider is on the carrier's shoulders: the compass shows.
  void Mount();
  void AttachSounds();
  // The nearest cage that still holds birds, from `from`; false without a cage group or a cage.
  virtual bool FindTarget(const CKVector3& from, CKVector3* out);

  // The fade of the pulse ring at scale s: 0..1.
  float PulseFade(float s) const;
  // The ring's growth per second for a cage at distance d (near) or out of range.
  float PulseSpeed(bool near, float d) const;
  // Brings a heading into (-2 pi, 2 pi); a value that is not finite becomes 0.
  static float BoundHeading(float heading);

  // Level data.
  std::uint8_t m_u8AlphaNear = 255;
  std::uint8_t m_u8AlphaFar = 255;
  float m_fRange = 0.0f;
  float m_fNeedleHeight = 0.0f;
  float m_fDialHeight = 0.0f;
  float m_fPulseSpeedIdle = 0.0f;
  float m_fPulseSpeedNear = 0.0f;
  float m_fPulseSpeedFar = 0.0f;
  float m_fPulseStart = 0.0f;
  float m_fPulseEnd = 0.0f;
  float m_fFadeInEnd = 0.0f;
  float m_fFadeOutStart = 0.0f;
  CKAccelRamp m_Tilt{};
  CKSmoothApproach m_Heading{};
  float m_fHeadingSpread = 0.0f;
  float m_fSpare = 0.0f;
  std::uint32_t m_u32Colour = 0xFFFFFFFFu;
  CKObject* m_pDial = nullptr;
  CKObject* m_pRing = nullptr;
  CKSoundDictionaryID* m_pSounds = nullptr;
  CKObject* m_pCarrierAnims = nullptr;
  CKObject* m_pRiderAnims = nullptr;
  CKGrpZqBirdCage* m_pCageGroup = nullptr;
  CParticlesNodeFx* m_pStartEffect = nullptr;
  CParticlesNodeFx* m_pStopEffect = nullptr;
  CKEventList m_Events;
  CKSekensLauncherCpnt* m_pSpeech = nullptr;

  // Run-time state.
  float m_fPulseScale = 0.0f;
  // What the compass did, for the log and the tests: sounds by index, speeches launched.
  std::uint32_t m_au32SoundsPlayed[kSoundCount] = {};
  std::uint32_t m_u32Speeches = 0;
  bool m_bNear = false;
  bool m_bFound = false;

 private:
  CKHkHero* Hero(std::uint8_t index) const;
  bool IsCompetition() const;
  GfxAnimation* Animation(CKObject* set, std::uint32_t entry) const;
  void PlaySound(std::uint32_t index);
  void Puff(CParticlesNodeFx* effect);
  void PlaceNodes(const CKVector3& at);
  void ColourNode(CKObject* node);
  void StartJump(CKHkHero* carrier, CKHkHero* rider);
  void UpdateMounting(CKClock* frame, float dt, CKHkHero* carrier, CKHkHero* rider);
  void UpdateMounted(float dt, CKHkHero* carrier, CKHkHero* rider);
  void Release(CKHkHero* carrier, CKHkHero* rider);
};
