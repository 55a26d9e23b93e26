#pragma once
// CKHkZqEnemy (type 1602, family 2, class 25): the enemy soldier. It enters play from its
// squad's pool with its kind's animation bases, weapons, shield, voice pitch and colour; runs
// a 20-state machine each frame; turns its volumes' contacts into hit reports; blends its
// animations through per-part channels; shows its effects and plays its sounds; answers the
// messages and operations heroes, groups and events use; drops its bonus and reports its death.
// docs/enemies.md describes the record, the update and the life flags. Main thread only.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "core/objects/object.h"
#include "core/objects/updatable.h"
#include "game/common/hit_record.h"
#include "render/anim_controller.h"
#include "game/enemies/enemy_hook.h"
#include "game/enemies/move_cpnt.h"

class CKCameraBeacon;
class CKFxData;
class CKQuakeCpntUpdater;
class CKZqEnemyCpnt;
struct CKEnemySpeedCurve;
class CKGrpZqEnemy;
class GfxTexture;

// The aim-point query (message 0x400): the enemy fills the point.
struct CKAimPointQuery {
  CKObject* m_pAsker = nullptr;
  CKVector3 m_vPoint{0.0f, 0.0f, 0.0f};
};

// What an enemy in arena mode reports to the arena event that holds it.
class IKZqArenaReports {
 public:
  virtual void RegisterKill(CKObject* hero, std::uint32_t kind) = 0;
  virtual void ScoreBlow(CKObject* hero, std::uint32_t blowKind, bool special) = 0;
  virtual void AddComboHit(CKObject* hero) = 0;

 protected:
  ~IKZqArenaReports() = default;
};

class CKHkZqEnemy;
// Who hears the note of an enemy a hero strikes (the musical fight).
class IKZqNoteListener {
 public:
  virtual void OnNoteStruck(CKObject* hero, CKHkZqEnemy* enemy) = 0;

 protected:
  ~IKZqNoteListener() = default;
};

// The leadership messages' payload: 0x94B {enemy, chain node 0; out: flag 1 makes it leader}
// and 0x94D {enemy, other}.
struct CKEnemyLeaderMessage {
  static constexpr std::uint16_t kAsk = 0x94B;
  static constexpr std::uint16_t kHandOver = 0x94D;
  CKObject* m_pEnemy = nullptr;
  CKObject* m_pOther = nullptr;
  std::uint8_t m_u8Flag = 0;
};

// One animation channel of a model part: its blend driver and the request the next frame
// applies (docs/enemies.md, "Animation channels").
struct CKEnemyAnimChannel {
  static constexpr std::uint8_t kNoAnim = 255;

  CKBlendDriver m_Driver;
  float m_fStartTime = 0.0f;
  float m_fBlendTime = 0.2f;
  std::uint8_t m_u8Current = kNoAnim;
  std::uint8_t m_u8Requested = kNoAnim;
  std::uint8_t m_u8Reverse = 0;
  std::uint8_t m_u8Loop = 0;
  std::uint8_t m_u8Force = 0;
};

// One entry of the attackers list.
struct CKEnemyAttacker {
  CKObject* m_pAttacker = nullptr;
  std::uint8_t m_u8Fresh = 0;
  float m_fTimer = 0.0f;
};

// The report an attacker fills when it hits the enemy: the hero's hit record, then the
// enemy's own slide and quake values.
struct CKEnemyHitReport {
  CKHitRecord m_Record;
  float m_fSlideSpeed = 0.0f;
  float m_fSlideDeceleration = 0.0f;
  CKQuakeCpntUpdater* m_pQuake = nullptr;  // loaded
  CKVector3 m_vQuakeSource{0.0f, 0.0f, 0.0f};
};

// The movement step's jump state the enemy keeps.
struct CKEnemyJumpState {
  std::uint8_t m_u8Phase = 0;  // 0 ground, 1 take-off, 2 flight, 3 end of flight, 4 landing
  float m_fTimer = 0.0f;
  float m_fFlightLength = 0.0f;
  CKVector3 m_vStart{0.0f, 0.0f, 0.0f};
  CKVector3 m_vLanding{0.0f, 0.0f, 0.0f};
};

// The enemy soldier. Its level record is the enemy hook's (CKHkEnemy), then the quake
// updater, the camera beacon, the squad member record, the tint texture (by name) and the drop
// launcher; then the arena's record (radius f32, note group u32, walking speed f32). The note group
// an enemy carries is its colour index (0-3; 4 none): the stand-in's record gives it until the
// enemy enters play, where the group chooses it in a rhythm-colour zone.
class CKHkZqEnemy : public CKHkEnemy {
  K_CLASS(CKHkZqEnemy, CKHkEnemy, kFamilyHook, 25)
 public:
  static_assert(kTypeId == 1602);

  // Life flags of the soldier (kLifeStopped and kLifeDoomed are the hook's).
  static constexpr std::uint32_t kLifeKilled = kLifeStopped | kLifeDoomed;
  static constexpr std::uint32_t kUntouchable = kLifeDoomed;
  static constexpr std::uint32_t kLifeEnteredPlay = 0x20;
  static constexpr std::uint32_t kLifeMoveAnim = 0x100;
  static constexpr std::uint32_t kLifeHolderAnim = 0x200;
  static constexpr std::uint32_t kLifeDecisionSuspended = 0x400;
  static constexpr std::uint32_t kLifeWeapon = 0x800;
  static constexpr std::uint32_t kLifeThrown = 0x1000;
  static constexpr std::uint32_t kLifeTossed = 0x2000;
  static constexpr std::uint32_t kLifeStruck = 0x4000;
  static constexpr std::uint32_t kLifeTrail0 = 0x8000;
  static constexpr std::uint32_t kLifeAttackChosen = 0x10000;
  static constexpr std::uint32_t kLifeOutOfRange = 0x20000;
  static constexpr std::uint32_t kLifeInChase = 0x40000;
  static constexpr std::uint32_t kLifeLeader = 0x80000;
  static constexpr std::uint32_t kLifeTauntWanted = 1u << 20;
  static constexpr std::uint32_t kLifeTaunting = 1u << 21;
  static constexpr std::uint32_t kLifeAmbushFired = 1u << 22;
  static constexpr std::uint32_t kLifeCanLand = 1u << 23;
  static constexpr std::uint32_t kLifeShield = 1u << 24;
  static constexpr std::uint32_t kLifeMustDie = 1u << 25;
  static constexpr std::uint32_t kArrivalShift = 26;
  static constexpr std::uint32_t kArrivalMask = 7u << kArrivalShift;

  static constexpr std::uint8_t kNoState = 255;
  static constexpr std::uint8_t kStateCount = 20;
  static constexpr std::uint8_t kAttackerSlots = 4;
  // State operation modes.
  enum : std::uint32_t { kStateUpdate = 0, kStateEnter = 1, kStateLeave = 2 };
  // Events of GetAttackSound.
  enum : std::uint32_t { kSoundAttackStart = 12, kSoundStrike = 13 };
  // Arena mode (the arena's stand-in): blows and the death go to the arena; the third blow kills.
  static constexpr std::uint8_t kModeArena = 6;
  static constexpr std::uint8_t kArenaBlowsToDie = 3;

  CKHkZqEnemy();
  ~CKHkZqEnemy() override;

  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void OnStart() override;
  void Update(CKClock* frame) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  // ---- the hook's slots ----
  void ResetState() override;
  void EnterPlay() override;
  void LeavePlay() override;
  void PlaceAt(const CKVector3& position, const CKVector3& direction, std::uint8_t arrivalMode) override;
  bool MoveStep() override;
  CKSquadMemberRecord* GetMemberRecord() override { return &m_MemberRecord; }

  // ---- the soldier's own slots ----
  // True when the hits of this frame decided the next state (the decision is then skipped).
  virtual bool ReactToHits(CKClock* frame);
  // On its think timer: the target, the ambush, the approach point, the band and one attack.
  virtual void Decide(CKClock* frame);
  virtual void ProcessContacts();
  virtual void AgeAttackers(float dt);
  virtual void SyncNode();
  virtual void UpdateEffects(CKClock* frame);
  virtual void ApplyAnimation(CKClock* frame);
  virtual void CountDownCooldowns(float dt);
  // State i with (frame, mode, other); the update answers the next state.
  virtual std::uint8_t State(std::uint8_t state, CKClock* frame, std::uint32_t mode, std::uint8_t other);
  // Leave the current state (argument: the new one), store it, enter it (argument: the old one).
  void ChangeState(std::uint8_t next, CKClock* frame = nullptr);
  // "enemies" debug log: the state change, and the death on entering the knock-out or death state.
  void LogStateChange(std::uint8_t old, std::uint8_t next) const;
  std::uint8_t GetState() const { return m_u8State; }

  // ---- decision, reaction and the attack states ----
  // The blow of the hit report lands: the group and the game manager hear of it, the hit points
  // drop (never below 0), the guard voice of a rhythm zone, the hit effect.
  void ApplyHit();
  // Whether the hit of the report is blocked; a shield whose guard points run out breaks.
  virtual bool TryBlock();
  // Approach point = target position + approach distance of the band along the way home.
  void UpdateApproachPoint();
  // The sweep of a point from `from` to `to` (0: the way is clear; clear without a collision service).
  virtual std::int32_t IsPathClear(const CKVector3& from, const CKVector3& to);
  // The heroes the decision scans (the hero team's leaders) and where an object stands (a hero's
  // position, else its node's); false when it cannot say.
  virtual std::uint32_t GetFightHeroCount();
  virtual CKObject* GetFightHero(std::uint32_t index);
  virtual bool GetTargetPosition(CKObject* target, CKVector3* out);
  // Whether the enemy's scene node was drawn in the last rendered frame.
  virtual bool WasDrawnLastFrame();
  // Where the cyclic attack scan starts for a 15-bit random value and n attacks: one past the
  // table wraps to 0.
  static std::uint32_t AttackScanStart(std::uint32_t random, std::uint32_t n);
  // States 10 to 19 with (frame, mode, other), as State.
  std::uint8_t FightState(std::uint8_t state, CKClock* frame, std::uint32_t mode, std::uint8_t other);
  // One frame of the knock-out flight; true when it is over.
  bool FlyAway(float dt);
  void EnableStrikeVolumes();
  // The speed of a curve at time t; false once the curve has ended.
  static bool SpeedProfile(const CKEnemySpeedCurve& curve, float t, float* speed);
  void DashStep(float dt);
  void SideStep(float dt, bool backwards);
  // The band whose attack the group counts for this enemy (kNoBand: none): every start is
  // counted out once, however the attack ends.
  static constexpr std::uint8_t kNoBand = 255;
  std::uint8_t m_u8CountedBand = kNoBand;
  // ---- arrival, approach, harm and handling states (zq_enemy_states.cpp) ----
  // After a movement step that `moved` the enemy: a footstep at its first step and then every half
  // cycle of its locomotion's animation (at most one a frame); standing, the next step starts a
  // new stride.
  void StepFootsteps(const CKHkMoveCpnt& move, bool moved);
  std::uint8_t StateArrive(CKClock* frame, std::uint32_t mode);
  std::uint8_t StateApproach(CKClock* frame, std::uint32_t mode);
  std::uint8_t StateHit(CKClock* frame, std::uint32_t mode);
  std::uint8_t StateRecover(CKClock* frame, std::uint32_t mode);
  std::uint8_t StateDizzy(CKClock* frame, std::uint32_t mode);
  std::uint8_t StateBlock(CKClock* frame, std::uint32_t mode);
  std::uint8_t StateHeld(CKClock* frame, std::uint32_t mode, std::uint8_t other);
  std::uint8_t StateThrown(CKClock* frame, std::uint32_t mode, std::uint8_t other);
  std::uint8_t StateTossed(CKClock* frame, std::uint32_t mode, std::uint8_t other);
  std::uint8_t StateDropped(CKClock* frame, std::uint32_t mode);
  // The held state's leave towards `next`.
  void LeaveHeld(std::uint8_t next);
  // One frame of the slide along the push direction (the hit report's slide speed and
  // deceleration), then the step.
  void Slide(float dt);
  // The heading turns to face the attacker (against the push direction).
  void FaceAttacker();
  // A thrown enemy comes down: 11 without a ground, else the landing effect and 16 (a fall) or 18.
  std::uint8_t Land();
  // The thrown flights; true when the flight ended.
  bool FlyStraight(CKClock* frame);
  bool FlyToTarget(CKClock* frame);
  // The short hop of a flight while the arc is active; a zero arc duration ends the hop.
  void ArcHop(float dt);
  bool CheckFlight();
  // The toss's lob onto the throw target; true when it ended.
  bool Leap(CKClock* frame);
  // A path exists from where the enemy stands to its home position.
  bool FindPathHome();

  // ---- what others call ----
  virtual bool CanBeHit();
  virtual bool IsGrabbable();
  // Whether its node lies in the current sector; every enemy until enemies keep their sector.
  virtual bool IsInCurrentSector() { return true; }
  virtual void AttachToHolder(CKObject* holder);
  virtual void ReleaseFromHolder(CKObject* holder);
  virtual void MarkStruckByHolder(CKObject* holder);
  virtual void SetHeldFlag(bool on);
  virtual void ThrowAt(CKObject* hero, CKObject* target);
  virtual void ThrowInDirection(CKObject* hero, const CKVector3& direction);
  virtual void TossTo(CKObject* hero, CKObject* target);
  virtual void SetHitSphere1(bool on);
  virtual bool IsNotRecovering() { return m_u8State != 3; }
  virtual void SetLeader(bool leader, bool clearGroup);
  // 1 when the designated object took the request (the leadership moved), else 0.
  virtual std::int32_t RequestLeadership(CKHkZqEnemy* other);
  virtual float GetRadius();
  virtual void Kill();
  virtual void SnapToNode(bool on);
  virtual CKObject* GetHoldHotSpot();
  // True when the enemy's kind has no hot spot to ride on.
  virtual bool RefusesRider() { return GetHoldHotSpot() == nullptr; }
  virtual void MarkCompetitionSphere(bool on);
  virtual void UpdateBeaconForColour(std::uint32_t colour);
  virtual bool IsGroupLeader();
  void DropBonus(const CKVector3& position, const CKVector3& direction);
  void ReportDeath(bool kill);
  void FixPushDirection(CKObject* source);
  void SetWeaponHidden(bool hidden);
  void SetupWeapons();
  // Places the enemy where its holder puts it (the node follows).
  virtual void PlaceAt(const CKVector3& position);

  // ---- animation ----
  void RequestAnim(std::uint32_t id, float blendTime, float startTime, std::uint8_t loop, std::uint32_t part = 0,
                   std::uint32_t channel = 0);
  bool IsAnimDone(float dt, std::uint32_t part = 0, std::uint32_t channel = 0);
  bool IsAnimNearEnd(std::uint32_t id, float dt, std::uint32_t part = 0, std::uint32_t channel = 0);
  float GetAnimDuration(std::uint32_t id, std::uint32_t part = 0, std::uint32_t row = 0);
  float GetAnimTime(std::uint32_t part, std::uint32_t channel);
  virtual std::uint32_t GetAnimIdFromBase3(std::uint32_t offset) { return offset + m_au8AnimBases[2]; }
  void ChooseMoveAnim();
  void SetHeldAnimation(GfxAnimation* animation, float start, std::uint32_t part, std::uint32_t channel);
  virtual void SetHeldAnimationById(std::uint32_t id, float start, std::uint32_t part, std::uint32_t channel);
  std::uint32_t BlendHeldAnimation(GfxAnimation* animation, std::uint32_t flags, float blend, float start,
                                   std::uint32_t part, std::uint32_t channel);
  virtual std::uint32_t BlendHeldAnimationById(std::uint32_t id, std::uint32_t flags, float blend, float start,
                                               std::uint32_t part, std::uint32_t channel);
  virtual void AddHeldTime(float seconds, std::uint32_t part, std::uint32_t channel);
  CKEnemyAnimChannel* GetChannel(std::uint32_t part, std::uint32_t channel);
  // The animation of entry `id` in row `row` of the part's table (null: none).
  GfxAnimation* GetTableAnimation(std::uint32_t id, std::uint32_t part, std::uint32_t row) const;

  // ---- effects and sounds ----
  void SetTrail(std::uint32_t pair, bool on, bool keep);
  enum class Effect : std::uint8_t { kHit, kSecondHit, kLanding, kGuardBreak, kDeath };
  void StartEffect(Effect effect);
  std::uint32_t GetAttackSound(std::uint32_t event);
  void PlayHitVoice();
  void PlayGuardVoice();
  // r of the sound tables: (RandomInt >> 13) & 7, kept 0 to 3.
  static std::uint32_t SoundVariant();
  // RandomInt masked to 16 bits over 32767.
  static float Random01();

  // The enemy data as the soldier's (null when it is another kind or absent).
  CKZqEnemyCpnt* GetZqData() const;
  CKGrpZqEnemy* GetZqGroup() const;
  std::uint8_t GetWeaponVariant() const;

  // ---- the arena's and the musical fight's (until enemies fight through their volumes) ----
  // Arena mode with the arena that takes its reports, its node shown (null: out of arena mode,
  // back where it started, unhurt, its node hidden, no note listener).
  void SetArena(IKZqArenaReports* arena);
  // One frame of `dt` seconds towards `target` (the arena walk).
  void WalkTowards(const CKVector3& target, float dt);
  // In a squad: it stands on its placement at once, facing the placement's direction.
  void TakePlacement();
  // A hero's blow lands: the note listener hears its note (and nothing more); else the hero's hit
  // record (0x1304) gives the blow kind and the special flag (a power level); in arena mode the
  // blow is reported, and the third one kills and is reported as the hero's kill. Nothing once it
  // cannot be hit.
  virtual void TakeBlow(CKObject* hero) {
    if (hero == nullptr || !CanBeHit()) return;
    if (m_pNoteListener) {  // a note of the musical fight: heard, neither scored nor killing
      m_pNoteListener->OnNoteStruck(hero, this);
      return;
    }
    IKZqArenaReports* arena = m_u8Mode == kModeArena ? m_pArena : nullptr;
    if (arena == nullptr) return;
    CKHitRecord record;
    record.m_pTarget = this;
    hero->HandleMessage(CKHitRecord::kMessage, &record);
    arena->ScoreBlow(hero, record.m_u32AttackType, record.m_u8Powered != 0);
    if (++m_u8Blows < kArenaBlowsToDie) return;
    Kill();
    arena->RegisterKill(hero, 0);
  }

  // ---- loaded ----
  CKObject* m_pDropLauncher = nullptr;
  CKSquadMemberRecord m_MemberRecord;
  CKCameraBeacon* m_pCameraBeacon = nullptr;
  GfxTexture* m_pTintTexture = nullptr;

  // ---- run time ----
  float m_fThinkTimer = 0.0f;
  float m_fVoicePitch = 1.0f;
  std::uint32_t m_u32ColourIndex = 4;
  CKEnemyAttacker m_aAttackers[kAttackerSlots];
  std::uint8_t m_u8AttackerCount = 0;
  std::uint8_t m_u8HitRegistered = 0;
  std::uint8_t m_u8Touched = 0;
  CKVector3 m_vHitPoint{0.0f, 0.0f, 0.0f};
  CKVector3 m_vPushDirection{0.0f, 0.0f, 0.0f};
  CKObject* m_pLastAttacker = nullptr;
  CKObject* m_pLastGrabber = nullptr;
  std::uint32_t m_u32LastAttackId = 0;
  std::uint32_t m_u32HitPoints = 0;
  float m_fStun = 0.0f;
  float m_fDizzyTimer = 0.0f;
  std::uint32_t m_u32HitSide = 0;
  CKEnemyHitReport m_HitReport;
  std::uint32_t m_u32GuardPoints = 0;
  std::uint8_t m_u8GrabPending = 0;
  CKObject* m_pHolder = nullptr;
  CKObject* m_pLastHolder = nullptr;
  CKObject* m_pThrowTarget = nullptr;
  // The leap record.
  CKVector3 m_vLeapStart{0.0f, 0.0f, 0.0f};
  float m_fLeapRise = 0.0f;
  CKVector3 m_vLeapTarget{0.0f, 0.0f, 0.0f};
  CKVector3 m_vLeapLanding{0.0f, 0.0f, 0.0f};
  float m_fLeapReaim = 0.0f;
  float m_fLeapSpeedFactor = 0.0f;
  CKObject* m_pThrower = nullptr;  // a CKHkZqHero, or null
  // The flight record.
  CKVector3 m_vFlightPosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vFlightStart{0.0f, 0.0f, 0.0f};
  CKVector3 m_vFlightDirection{0.0f, 0.0f, 0.0f};
  std::uint8_t m_u8ArcActive = 0;
  float m_fArcProgress = 0.0f;
  float m_fSideStepTime = 0.0f;
  float m_fSideStepSpeed = 0.0f;
  float m_fFallGround = 0.0f;
  float m_fRunUpDuration = 0.0f;
  float m_fRunUpLeft = 0.0f;
  float m_fBurstTimer = 0.0f;
  float m_fGlobalCooldown = 0.0f;
  // One per attack of the enemy data's table (sized at each activation).
  std::vector<float> m_AttackCooldowns;
  std::uint8_t m_u8Band = 0;
  std::uint32_t m_u32ChosenAttack = 0;
  CKObject* m_pTarget = nullptr;
  CKVector3 m_vApproachPoint{0.0f, 0.0f, 0.0f};
  float m_fTargetDistance = 0.0f;
  float m_fPlaceTargetDistance = 0.0f;
  float m_fDashTime = 0.0f;
  float m_fDashSpeed = 0.0f;
  std::uint8_t m_au8AnimBases[3] = {0, 0, 0};
  CKEnemyJumpState m_Jump;
  CKVector3 m_vHomePosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vHomeDirection{1.0f, 0.0f, 0.0f};
  std::uint32_t m_u32HomeFlags = 1;
  std::uint8_t m_u8HomeKeyChanged = 0;
  float m_fTauntTimer = 0.0f;
  std::uint8_t m_u8State = kNoState;
  std::uint8_t m_u8StateCount = 0;
  // Its number in the "enemies" log: its place among the enemies in play when it entered (1 for the first).
  std::uint32_t m_u32LogNumber = 0;
  float m_fStuckTimer = 0.0f;
  // The locomotion state its last movement step left (the movement parameters keep only the
  // latest enemy's).
  std::uint32_t m_u32Locomotion = 0;
  // Footsteps: the place of the footstep in the model's sound list (after the voice and weapon
  // sounds), the metres left to the next one, and the footsteps played.
  static constexpr std::uint32_t kFootstepSound = 32;
  float m_fStrideLeft = 0.0f;
  std::uint32_t m_u32Footsteps = 0;
  // Per part, its channels (part 0, channel 0 is the body channel).
  std::vector<std::vector<CKEnemyAnimChannel>> m_Channels;

  // ---- the arena's and the musical fight's stand-in fields ----
  std::uint8_t m_u8Mode = 0;  // kModeArena while an arena holds it
  float m_fRadius = 0.5f;
  float m_fWalkSpeed = 0.0f;
  CKVector3 m_vHome{0.0f, 0.0f, 0.0f};
  IKZqArenaReports* m_pArena = nullptr;
  std::uint8_t m_u8Blows = 0;
  IKZqNoteListener* m_pNoteListener = nullptr;

 protected:
  void CreateAnimChannels() override;
  void RebindAnimChannels() override;

 private:
  void ShowNode(bool shown);
  void ApplyChannel(float dt, std::uint32_t part, std::uint32_t channel);
  float SpeedFactor();
  void TintModel(std::uint32_t colour);
  void ScaleNode(CKObject* node, float factor);
  void HideBone(std::uint32_t bone, bool hidden);
  bool HotSpotPosition(std::uint32_t index, CKVector3* out) const;
  void HitSide(std::uint32_t attackId, std::uint32_t hitKind);
  void HurtContact(CKBoundingVolume* partner, CKObject* owner, const CKContactReport* contact);
  void BodyContact(CKBoundingVolume* own, CKBoundingVolume* partner, CKObject* owner, const CKContactReport* contact);
  void LetHolderGo();
  void BeaconOn(bool on);
};
