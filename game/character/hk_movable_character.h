#pragma once
// CKHkMovableCharacter: an animal or villager that lives in a level on its
// own. It wanders at random inside its zone box (walking or flying), or
// travels a flagged path (looping, or back and forth) with stops counted by a
// path-step component; it pauses now and then, flees the objects of its threat
// list, turns and plays a hit animation when touched, vanishes with an effect
// and leaves a bonus when a destroying contact reaches it, approaches or
// follows the current hero and walks back home, shows an input-icon prompt to
// a nearby leader, starts a speech sequence, fades in and out and fades its
// shadow. Level logic drives it with messages 0x496 to 0x49D.
//
// Headings are the character's own convention: a heading h is the horizontal
// direction (-sin h, 0, cos h), the node's at axis (HeadingOf gives h back).
//
// The frame update runs thirteen steps in order (character.cpp); the seven
// behaviour states and the routines they use are in character_states.cpp. Every uniform draw u = RandomInt() / 32767 comes from
// the engine generator, so a seeded run repeats.
//
// Level data is outside input: counts are checked against the stream, null
// references skip what needs them, and the divisions by a turn rate, a fade
// time, an acceleration or a loaded speed of 0 are guarded (a zero margin,
// alpha set at once, no braking decision, an unscaled playback step).

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/updatable.h"
#include "core/world/ramp.h"
#include "input_logic/event_list.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/query_records.h"
#include "physics/navigation/path_finding.h"
#include "render/shadow.h"

class CAnimatedNode;
class CAnimationDictionary;
class CKBoundingVolume;
class CKClock;
class CKFlaggedPath;
class CKFxData;
class CKNodeFx;
class CKPathStepCpnt;
class CKSekensLauncherCpnt;
class CKSoundDictionaryID;
class CSGMovable;
struct GfxAnimation;

// Behaviour flags (loaded).
namespace charflag {
constexpr std::uint32_t kWalks = 1u << 0;
constexpr std::uint32_t kPauses = 1u << 1;
constexpr std::uint32_t kFlees = 1u << 2;
constexpr std::uint32_t kReactsMask = 7u << 3;
constexpr std::uint32_t kShadow = 1u << 6;
constexpr std::uint32_t kCellsOrBackAndForth = 1u << 7;
constexpr std::uint32_t kTurnToHitter = 1u << 8;
constexpr std::uint32_t kAnimated = 1u << 10;
constexpr std::uint32_t kStartsHidden = 1u << 11;
constexpr std::uint32_t kSpinShift = 12;
constexpr std::uint32_t kAimable = 1u << 14;
constexpr std::uint32_t kUpright = 1u << 15;
constexpr std::uint32_t kRandomStart = 1u << 16;
constexpr std::uint32_t kFixedHeight = 1u << 17;
constexpr std::uint32_t kApproachesHero = 1u << 18;
constexpr std::uint32_t kHeroTimed = 1u << 19;
constexpr std::uint32_t kSoundAlways = 1u << 21;
constexpr std::uint32_t kVolumeAlways = 1u << 22;
}  // namespace charflag

// Internal flags.
namespace charbit {
constexpr std::uint32_t kPauseWanted = 1u << 0;
constexpr std::uint32_t kStopAtTarget = 1u << 1;
constexpr std::uint32_t kGroundBlocked = 1u << 2;
constexpr std::uint32_t kThreatNear = 1u << 3;
constexpr std::uint32_t kHit = 1u << 4;
constexpr std::uint32_t kStopDecided = 1u << 5;
constexpr std::uint32_t kTurnToHitterPending = 1u << 6;
constexpr std::uint32_t kCellBlocked = 1u << 7;
constexpr std::uint32_t kZoneBorder = 1u << 8;
constexpr std::uint32_t kFadingOut = 1u << 9;
constexpr std::uint32_t kVisibleOnly = 1u << 10;
constexpr std::uint32_t kHasShadow = 1u << 11;
constexpr std::uint32_t kGroundTested = 1u << 12;
constexpr std::uint32_t kAnimStarted = 1u << 13;
constexpr std::uint32_t kHeroNear = 1u << 14;
constexpr std::uint32_t kBonusArmed = 1u << 15;
constexpr std::uint32_t kDropBonus = 1u << 16;
constexpr std::uint32_t kTurned = kCellBlocked | kGroundBlocked | kZoneBorder;
}  // namespace charbit

// The heroes a character reacts to: the current hero's node and the leaders'
// nodes in the leader list's order. By default the game manager's hero team
// answers; tests and tools may install their own query.
struct CharacterHeroes {
  static constexpr std::uint8_t kMaxLeaders = 4;
  CKObject* m_pCurrent = nullptr;
  CKObject* m_apLeaders[kMaxLeaders] = {};
  std::uint8_t m_u8LeaderCount = 0;
};
using CharacterHeroQuery = void (*)(CharacterHeroes* out);
void SetCharacterHeroQuery(CharacterHeroQuery query);

class CKHkMovableCharacter : public CKHook {
  K_CLASS(CKHkMovableCharacter, CKHook, kFamilyHook, 208)
 public:
  static constexpr std::uint8_t kStateCount = 7;
  static constexpr std::uint8_t kNoState = 255;
  enum State : std::uint8_t { kWalk = 0, kPath = 1, kFly = 2, kPause = 3, kFlee = 4, kHitState = 5, kHero = 6 };
  enum Event : std::uint32_t { kUpdate = 0, kEnter = 1, kLeave = 2 };
  // Loaded tuning floats, Load fields 6 to 38 in record order.
  enum Tuning : std::uint8_t {
    kStartValue, kSpeed, kAcceleration, kTurnRate, kMinDistance, kMaxDistance, kMaxTurn, kPauseChance,
    kMinPause, kMaxPause, kFleeSpeed, kFleeAcceleration, kThreatDistance, kRadius, kReserved, kFadeTime,
    kSpinRate, kScale, kShadowFadeTime, kHeroDistance, kGiveUpDistance, kStopDistance, kHomeLeash,
    kApproachTime, kReturnTime, kHeroTurnRate, kHeroTopSpeed, kHeroAcceleration, kProbeHeight, kStepHeight,
    kAnimSpeed0, kAnimSpeed1, kAnimSpeed2, kAnimSpeed3, kSpeechDistance, kPromptDistance, kTuningCount
  };
  // Sounds of the bank.
  enum Sound : std::uint32_t { kSoundPause = 0, kSoundFlight = 1, kSoundHit = 2, kSoundMove = 3, kSoundPause2 = 4,
                               kSoundFlee = 5 };

  // The shadow data answered by GetComponent(1158): the caster record the
  // shadow service reads (point, normal and height set by the character).
  using ShadowData = CKShadowCaster;
  struct ShadowComponent : CKObject {
    std::uint32_t GetFamily() const override { return kFamilyComponent; }
    std::uint32_t GetClassId() const override { return 18; }
    void DeletingDestructor(std::uint32_t flags) override { (void)flags; }
    ShadowData m_Data;
  };

  CKHkMovableCharacter();
  ~CKHkMovableCharacter() override;

  std::int32_t Reset(std::uint32_t mode) override;
  // After the hook record: the 54 fields of the character's record (every
  // mode). Answers 0 (logged) when the stream ends inside it.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void ReleaseData() override;
  std::int32_t ExecuteCommand(void* command) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  CKObject* GetComponent(TypeId typeId) override;

  void OnStart() override;
  void OnRestart() override;
  void OnBeforeStop() override;
  void Activate() override;
  void Deactivate() override;
  void Update(CKClock* frame) override;

  // h in [0, 2 pi) for a direction (each component clamped to [-1, 1]).
  static float HeadingOf(const CKVector3& direction);
  static CKVector3 DirectionOf(float heading);

  // ---- lifecycle (character.cpp) ----
  void ResetMotion();
  void Restart(bool keepShadowAlpha);
  std::uint8_t SelectState() const;
  void SwitchState(std::uint8_t next);

  // ---- states (character_states.cpp) ----
  std::uint8_t RunState(std::uint8_t state, std::uint32_t event, std::uint8_t other);
  void Idle();
  void WalkStep();
  // Decides once per target whether to stop there (the pause chance).
  void DecideStop();
  // The speed ramp's step of a walk or flight towards the target, braking for a stop.
  void StepSpeedTowardsTarget(const CKVector3& position);
  // The step from position to candidate passed the target, came to rest for a
  // stop, or ends within the distance of it.
  bool ReachedTarget(const CKVector3& position, const CKVector3& candidate, float within) const;
  void FlyStep();
  void FollowPath(float speed, float acceleration);
  void UpdateFlee(std::uint32_t event);
  void UpdateHit();
  void UpdateHero();
  void UpdateAnimation();
  void UpdateMovingSound();
  void UpdatePrompt();
  void ScanThreats();
  void CheckContacts();

  // ---- movement (character_motion.cpp) ----
  void PickTarget(const CKVector3& forward);
  void ClampTarget();
  void ClampFlight(const CKVector3& forward);
  bool KeepInZone(CKVector3* candidate);
  void CheckCell(CKVector3* candidate);
  void SweepWalls(CKVector3* candidate);
  void FollowGround(CKVector3* candidate, CKVector3* up);
  void TurnAway(CKVector3 direction);
  bool TurnTowards(const CKVector3& direction, const CKVector3& up);
  bool MoveTowards(const CKVector3& pointOrFacing, bool facePoint);
  bool PathStepTowards(const CKVector3& target, CKVector3* position);
  void GroundShadowAt(const CKVector3& point);
  // True when the point lies strictly inside the zone box on x and z.
  bool InZone(const CKVector3& point, bool strict) const;

  // ---- helpers (character.cpp) ----
  float Draw();  // u = RandomInt() / 32767
  bool RandomDrawBelowHalf();  // RandomInt() < 16384
  float T(Tuning t) const { return m_afTuning[t]; }
  bool Has(std::uint32_t behaviour) const { return (m_u32Behaviour & behaviour) != 0; }
  bool IsWalker() const { return Has(charflag::kWalks); }
  bool Reacts() const { return Has(charflag::kReactsMask); }
  bool InZoneMode() const { return m_u8ZoneMode <= 1; }
  CSGMovable* Node() const;
  CAnimatedNode* AnimNode() const;
  bool IsHidden() const;
  void SetHidden(bool hidden);
  CKVector3 Position() const;
  CKVector3 Forward() const;
  CKVector3 Side() const;
  CKVector3 Up() const;
  void PlaceAt(const CKVector3& position);
  void Face(const CKVector3& at, const CKVector3& up);
  void SetChildAlpha(std::uint8_t alpha);
  void SetShadowAlpha(std::uint8_t alpha);
  // A one-shot sound of the bank (pause, flight, hit).
  virtual void PlaySound(std::uint32_t index);
  void LoopSound(std::uint32_t index);
  void StopSound(std::uint32_t index);
  void StopAllSounds();
  bool SoundPlaying(std::uint32_t index) const;
  // The shadow service takes the caster with the shadow node's component
  // (its colour's alpha is what fades); without a service or a component
  // only the registered byte is kept.
  void RegisterShadow();
  void UnregisterShadow();
  CKShadowCpnt* ShadowComponentOf() const;
  void ActivateVolume(bool on);
  // The volume hangs on the character's node (a branch), so it follows the
  // node; detaching takes it off that node only.
  void AttachVolume(bool attach);
  void RemovePrompt();
  void PlayModeAnimation(std::uint8_t mode, bool blend);
  // The animation of a mode: the animation table's row 0; null without a
  // table or an entry.
  virtual GfxAnimation* AnimationFor(std::uint8_t mode) const;
  CKObject* CurrentHeroNode() const;
  std::int32_t ConditionShown(std::uint32_t argument);
  CKVector3 WorldPositionOf(CKObject* node) const;
  std::uint32_t SubState() const { return (m_u32Flags >> 17) & 3u; }
  void SetSubState(std::uint32_t s) { m_u32Flags = (m_u32Flags & ~(3u << 17)) | ((s & 3u) << 17); }
  std::uint8_t GetState() const { return m_u8State; }
  float Dt() const;

  // Run time.
  CKClock* m_pFrame = nullptr;
  std::uint8_t m_u8StepsPassed = 0;
  std::uint8_t m_u8StepsAllowed = 0;
  CKGroundProbe m_Probe;
  CKGroundContact m_Ground;
  std::uint8_t m_u8AnimMode = 0;
  std::uint8_t m_u8WantedAnim = 0;
  std::uint32_t m_u32Internal = 0;
  std::uint16_t m_u16PathNode = 0xFFFF;
  CKObject* m_pHitter = nullptr;
  float m_fFleeHeading = 0.0f;
  float m_fTimer = 0.0f;
  float m_fPathDistance = 0.0f;
  CKRamp m_Speed{0.0f, 0.0f, 0.0f};
  CKRamp m_Heading{0.0f, 2.0f, 0.0f};
  CKVector3 m_vTarget{0.0f, 0.0f, 0.0f};
  float m_fMargin = 0.0f;
  CKVector3 m_vInnerMin{0.0f, 0.0f, 0.0f};
  CKVector3 m_vInnerMax{0.0f, 0.0f, 0.0f};
  CKVector3 m_vSavedFacing{0.0f, 0.0f, 0.0f};
  CKVector3 m_vHitterDirection{0.0f, 0.0f, 0.0f};
  ShadowComponent m_Shadow;
  float m_fTurnBlend = 0.0f;
  float m_fFadeTimer = 0.0f;
  float m_fShadowFadeTimer = 0.0f;
  std::uint8_t m_u8ShadowAlpha = 255;
  std::uint8_t m_u8ChildAlpha = 255;     // the alpha last given to the node's children
  std::uint8_t m_u8ShadowNodeAlpha = 255;  // the alpha last given to the shadow node
  CKVector3 m_vHomePosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vHomeForward{0.0f, 0.0f, 1.0f};
  CKVector3 m_vHomeUp{0.0f, 1.0f, 0.0f};
  float m_fHeroTimer = 0.0f;
  float m_fHeroSpeed = 0.0f;
  std::uint8_t m_u8Disabled = 0;
  CKNodeFx* m_pPrompt = nullptr;
  std::uint8_t m_u8State = kNoState;
  std::uint8_t m_u8PromptLeader = 0;
  CKVector3 m_vTurnDirection{0.0f, 0.0f, 1.0f};  // the last turned-away direction

  // Loaded.
  std::uint8_t m_u8ZoneMode = 0;
  std::uint32_t m_u32Behaviour = 0;
  CKVector3 m_vProbeLow{0.0f, 0.0f, 0.0f};
  CKVector3 m_vProbeHigh{0.0f, 0.0f, 0.0f};
  CKVector3 m_vStartDirection{0.0f, 0.0f, 1.0f};
  float m_afTuning[kTuningCount] = {};
  CAnimationDictionary* m_pAnimTable = nullptr;
  CKSoundDictionaryID* m_pSoundBank = nullptr;
  CKBoundingVolume* m_pVolume = nullptr;
  CKObject* m_pShadowNode = nullptr;
  CKVector3 m_vZoneMin{0.0f, 0.0f, 0.0f};
  CKVector3 m_vZoneMax{0.0f, 0.0f, 0.0f};
  CKObject** m_ppThreats = nullptr;  // owned array
  std::uint16_t m_u16ThreatCount = 0;
  CKFlaggedPath* m_pPath = nullptr;
  CKPathStepCpnt* m_pStops = nullptr;
  CKSekensLauncherCpnt* m_pSpeech = nullptr;
  CKEventList m_AnimEnded;
  CKEventList m_MoveAnimEnded;
  CKEventList m_Destroyed;
  CKPathFindingCpnt m_PathFinder;
  CKFxData* m_pHitFx = nullptr;
  CKObject* m_pBonusData = nullptr;
  CKFxData* m_pPromptFx = nullptr;

 private:
  void FreeThreats();
  bool LoadRecord(CKStream* stream);
};

void RegisterCharacterClasses();
