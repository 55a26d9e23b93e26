#pragma once
// CKHkZqHero: the game's hero (the class level files create). Its record adds
// the blow table, the attack impulses, its tuning, its kind and its effect and
// shadow references to the base hero's. The fights, power levels, input and
// feedback come with their features; until then its operations answer the
// base values, and it attaches to nothing.

#include <cstdint>

#include "game/common/hit_record.h"
#include "game/hero/hk_hero.h"

// A blow: 14 bytes in the stream.
struct CKHeroHitEntry {
  float m_fStun = 0.0f;
  float m_fKnockBackA = 0.0f;
  float m_fKnockBackB = 0.0f;
  std::uint16_t m_u16Damage = 0;
};

struct CKHeroImpulse {
  float m_fSpeed = 0.0f;
  float m_fVerticalSpeed = 0.0f;
  float m_fDeceleration = 0.0f;
};

class CKBlock;
class CKNodeFx;
class CKZqHeroTwisterCpnt;

class CKHkZqHero : public CKHkHero {
  K_CLASS(CKHkZqHero, CKHkHero, kFamilyHook, 117)
 public:
  static constexpr std::uint32_t kHitEntries = 25;
  static constexpr std::uint32_t kImpulses = 4;
  static constexpr std::uint32_t kTuningFloats = 31;
  static constexpr std::uint32_t kTuningAngles = 9;
  static constexpr std::uint32_t kTuningBytes = 6;
  static constexpr std::uint32_t kShadowNodes = 5;
  static constexpr std::uint32_t kBlowEffects = 6;
  static constexpr std::int32_t kMaxKind = 3;
  static constexpr std::uint32_t kKnockedOut = 1u << 9;  // D1 bit 9

  CKHkZqHero();
  ~CKHkZqHero() override;

  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  void ReleaseData() override;
  void OnStart() override;
  void OnRestart() override;
  void Update(CKClock* frame) override;
  // Play stops: the attack input blocks (56, 57) that run are stopped.
  bool OnStop() override;
  // Heroes of team index 0 and 1 hide their aim marker.
  void Pause() override;
  void Freeze() override;
  void Unfreeze() override;

  void OnStatesReady() override;
  void OnTeamRoleReset() override;
  // Drops an attack press left over from the hero that led before.
  void ForgetAttackPress();
  // Which objects may take the hero, and with what precedence (concrete_hero_rules.cpp).
  bool CanAttachTo(CKObject* object, std::uint32_t kind) override;
  void ReadInput() override;
  bool IsSecondActionPressed() override;
  void CheckClaim() override;
  std::uint8_t GetStepSurface() override { return (W(1) & (1u << 8)) ? 1 : 0; }
  // A launch (W0.24) lasts while the hero keeps moving (concrete_hero_rules.cpp).
  bool QuerySpecialState() override;
  std::uint8_t GetFollowerValue() override { return 0; }
  // The body shield and the attack volume (concrete_hero_volumes.cpp).
  void PostVolumeUpdate() override;
  // The guard and parry rules against an enemy's blow.
  bool AcceptsContactDamage(CKClock* frame, CKObject* otherVolume) override;
  // The candidate and aim targets of the frame, and the partner call (concrete_hero_actions.cpp).
  void ActionPreUpdate(CKClock* frame) override;
  // The particle nodes of the frame by kind (concrete_hero_feedback.cpp).
  void EffectStep1(CKClock* frame) override;
  void EffectStep2(CKClock* frame) override;
  void EffectStep3(CKClock* frame) override { (void)frame; }
  // The action sounds of the frame (concrete_hero_feedback.cpp).
  void EffectStep4(CKClock* frame) override;
  // The aim marker, the hurt, blow, charge, slam and air-catch effects, the combination counter
  // and the shadows: off with a ground without shadow or hidden by an object, else on and placed.
  void EffectStep5(CKClock* frame) override;
  // Kind 1 carrying the compass: animation layer 2 repeats the main animation.
  void AnimationPostUpdate(CKClock* frame) override;
  // The phases whose moves the propelled movement state carries out.
  bool IsPropelledByAction(CKClock* frame, std::uint8_t index) override;
  void OnAttached() override;
  void OnDetached() override;
  // The pull, climb and drop of the ledge (87-90) cast the shadow from the hot spot.
  bool IsShadowFromHotSpot() override {
    return (m_currentAnim >= 87 && m_currentAnim <= 90) || (W(1) & heroflag::kW1ObjectAnimates) != 0;
  }
  void ResetVolumes() override;
  // Particle nodes off, the aim marker hidden, the cursor and the partner icon let go.
  void OnFreeze() override;
  bool CanBeSteeredAsFollower() override;
  bool CanAirAttack() override { return m_moveSubMode == 1; }
  std::uint32_t GetPassThroughMask() override { return 0; }
  void OnAimPoint(void* payload) override { (void)payload; }

  std::int32_t GetKind() const { return m_kind; }
  // On: registers each shadow record that is not yet registered and whose
  // shadow hot spot (the team's table) has a node, with its shadow node (a
  // CKShadowCpnt) over the hero's node. Off: unregisters every registered one.
  void SetShadowsActive(bool on);
  // The base shadow update, then each record with a hot spot takes the hot
  // spot's world position and the hero's own shadow settings (normal, height,
  // the no-shadow bit); the shadow service lays it on the ground below.
  void UpdateShadowPositions();
  bool IsPowered() const { return (m_actionFlags & ((1u << 5) | (1u << 6))) != 0; }

  // ---- the fighter (concrete_hero_rules.cpp) ----
  // Abilities: 0 compass, 1 combination finisher, 2 guard, 3 throw, 4 wide throw cone, 5 slam,
  // 6 twister, 7 power level 1, 8 power level 2.
  bool HasAbility(std::uint32_t n) const;
  // The power-level rules of a frame at time t (level 2 replaces level 1 at once).
  void UpdatePowerLevels(float t);
  // The game manager's level potion group has its active bit set (the potion suspends the power
  // levels and raises the blow effects).
  bool IsLevelPotionActive() const;
  // Fills the record of the blow of `attackType` (0: the type follows from the action phase).
  void BuildHitRecord(CKHitRecord* record, std::uint32_t attackType);
  // The attack type the phase gives for attack type 0.
  std::uint32_t AttackTypeOfPhase() const;
  void KnockOut(std::int32_t value);
  void SetCarriesCompass(bool on);
  void LetGoOfEnemy(CKObject* enemy);
  bool IsGrabbing() const { return m_actionCode == 5; }
  CKObject* GetHeldEnemyIfHolding() const { return m_actionCode >= 6 && m_actionCode <= 11 ? m_heldEnemy : nullptr; }
  bool IsAttacking() const;
  bool IsCombinationStart() const { return m_actionCode == 16 || m_actionCode == 19; }
  bool IsCarrying() const { return m_actionCode == 10; }
  float GetThrowRange() const { return m_afTuningFloats[11]; }
  // The blow effect of the index (0-5) at a point: raised by 2 under the level potion, else by 1
  // under a power level (5 stays, and a raised index stops at 5); its data takes attack type
  // index + 28 and the pad to vibrate (none with `vibrationOff`, 254 for a follower). Answers the
  // node that went off, or null.
  CKNodeFx* SpawnBlowEffect(std::uint32_t index, const CKVector3& position, bool vibrationOff = false);
  // Sound n of the hero's sound bank; false without it.
  bool PlayBankSound(std::uint32_t n);
  // Kinds 0 and 1: the second node of the hero's node list drawn or not, and its offset.
  void ShowSecondNode(bool shown);
  void SetSecondNodeOffset(const CKVector3& offset);
  // The aim marker (the first node of the node list) shown or hidden; with a cursor, its place.
  // Its placement on the screen comes with the hero's feedback.
  void UpdateAimMarker(bool shown, const float* cursor);
  // The hero team's current hero chooses the camera: the push flag (written on change) and the
  // camera index (6 in the twister, 3 or 5 in fights, 0 or 4 otherwise), switched to when the
  // camera service has it.
  void ChooseCamera();
  // The enemy to strike: within `radius` of the centre (null: the hero's position) and inside the
  // cone (degrees) about the aiming direction (null: the hero's wanted direction). Options:
  // leave the partners' candidates, only grabbable enemies, the nearest rather than the best
  // aligned, skip enemies in mode 1.
  struct TargetOptions {
    bool m_bExcludePartners = false;
    bool m_bGrabbable = false;
    bool m_bNearest = false;
    bool m_bSkipMode1 = false;
  };
  CKObject* FindTarget(float radius, float coneDegrees, const CKVector3* centre, const TargetOptions& options,
                       const CKVector3* aim);
  // The same search along the hero's own facing (for the sports events).
  CKObject* FindTargetAt(float radius, float coneDegrees, const CKVector3* centre, const TargetOptions& options) {
    return FindTarget(radius, coneDegrees, centre, options, &m_facing);
  }
  // Enemies take the hero's blows through its attack volume meeting their hurt volumes. The arena's
  // and the musical fight's enemies (arena mode or a note listener) do not run their contacts: an
  // attack phase that starts (one with an attack type) gives each of them that can be hit, in front
  // of the hero and within its radius + the enemy's + kStrikeReach (and 2 up or down), the blow
  // (TakeBlow), until those fights take their enemies from fight zones. The arena's totem takes
  // the attack volume itself (the sample's CKSampleTotem).
  static constexpr float kStrikeReach = 1.0f;
  void StrikeArenaInReach();
  // The same for an attack phase the base hero's own states started (the basic attack's steps,
  // the air attack): given once per phase and combo step, at the next action update.
  void StrikeArenaOnBasePhase();
  // Node i of the hero's node list, or null beyond its count.
  CKObject* ListedNode(std::uint32_t index) const;
  // Effect step 5's parry lines (D0 bit 12) and the compass request (team index 1).
  void StartParryLines();
  void RequestCompass();
  // Effect step 5's aim cursor over the aim target and the partner's icon above it.
  void UpdateCursorAndIcon();
  // The base disable, then the shadows unregistered (disabling) or registered (enabling).
  void SetDisabled(bool disabled);
  bool HasMarkerFx() const { return m_markerFx != nullptr; }
  // The nine outside events (D0 bits 16-24), only while an event has set W4 bit 26.
  void RaiseEvent(std::uint32_t bit);
  void RaiseEvent16() { RaiseEvent(16); }
  void RaiseEvent17() { RaiseEvent(17); }
  void RaiseEvent18() { RaiseEvent(18); }
  void RaiseEvent19() { RaiseEvent(19); }
  void RaiseEvent20() { RaiseEvent(20); }
  void RaiseEvent21() { RaiseEvent(21); }
  void RaiseEvent22() { RaiseEvent(22); }
  void RaiseEvent23() { RaiseEvent(23); }
  void RaiseEvent24() { RaiseEvent(24); }
  // The held enemy's animation follows the hero's (concrete_hero_anim.cpp).
  void SyncHeldEnemyAnimation(std::uint32_t animation, float start, float blend);
  void AdvanceHeldEnemy(float seconds);
  // The enemy animation offset for a hero animation of this kind; -1 for none.
  static std::int32_t HeldEnemyOffset(std::uint32_t animation, std::int32_t kind);
  // Grows the combination log by 5 entries when full; false (entry dropped) when that fails.
  bool AppendCombo(float time, std::int32_t attackType);
  // ---- the fight (concrete_hero_actions.cpp) ----
  // The held enemy made fast to the hero (D0 bit 15), once.
  void HoldEnemy();
  // A held enemy hanging under the hero's node moves, keeping its world matrix, under sector 0's root.
  void DetachHeldEnemy();
  // Detached, let go by its holder, forgotten; D0 bit 15 cleared.
  void ReleaseHeldEnemy();
  // An impulse (or none) and the move's directions: towards a target, else along the given
  // directions (null: the facing); the propelled movement state carries it out.
  void StartImpulseMove(const CKHeroImpulse* impulse, CKObject* target, const CKVector3* move,
                        const CKVector3* facing, const float* turnRate);
  // Speed, vertical speed and deceleration 0, both directions the facing, the move requested.
  void Halt();
  // Speed bands 0-2 (off) or 4-5 (on) enabled; band 3 locked while on.
  void SetCarrySpeedBands(bool on);
  // The move and facing of a combination step towards its target.
  void SteerCombination();
  // Whether the hero may spin the twister; in the twister it answers `value`.
  bool CanTwister(bool value);
  // An enemy the partner threw towards this hero, within the catch range.
  CKObject* FindCatchTarget();
  // The enemy target of the mechanism group best aimed at; none until that group exists.
  // The enemy target of the active mechanisms in the aim cone that interests the hero most or
  // lies best in line (interest from 1, dot from -1); null without one.
  CKObject* FindAimTarget();
  // A reachable wander point around the centre, away from the other followers' points.
  bool FindWanderPoint(const CKVector3& centre, const CKVector3& reference, bool nearHalf, bool far, CKVector3* out);
  // The combination counter of a frame at time t.
  void UpdateCombination(float t);
  // The hero team's twister component, or null.
  CKZqHeroTwisterCpnt* Twister() const;
  // The enemy or other object's position (an enemy's own, else its node's); false without one.
  static bool TargetPosition(CKObject* target, CKVector3* out);
  // Whether the level's enemy `target` can still be hit.
  static bool CanStillBeHit(CKObject* target);
  // The operations enemies call about the carry, the throw and the marker.
  bool IsStrikingWithHeld() const { return m_actionCode == 8; }
  std::uint8_t GetThrowMode() const { return m_throwMode; }
  void RecordDropped(CKObject* enemy) {
    if (enemy == m_throwTarget) m_throwTarget = nullptr;
  }
  void NotifyThrownHit() { m_actionFlags |= 1u << 28; }
  void ShowThrowMarker(bool shown) { UpdateAimMarker(shown, nullptr); }
  void PlaceThrowMarker(const float* cursor) { UpdateAimMarker((m_actionCode == 23), cursor); }
  void SetBallHold(bool on) { SetCarrySpeedBands(on); }
  void ResetAfterCarry() {
    ReleaseHeldEnemy();
    SetCarrySpeedBands(false);
  }
  bool IsDigging() const { return m_actionCode == 22; }
  const CKVector3* GetActionPosition() const { return &m_slamPoint; }
  // The damaging-ground post-step: a return to the take-off point knocks the hero out.
  void AfterGroundCheck(CKClock* frame) override;

  // Volume i of the hero, or null beyond its count.
  CKBoundingVolume* VolumeAt(std::uint32_t index) const;
  void SetVolumeOn(std::uint32_t index, bool on);
  // The attack volume at a hot spot with a value, active from the next frame; disarmed at once.
  void ArmAttackVolume(std::int32_t hotSpot, float value);
  void DisarmAttackVolume();

  // The enemy the hero holds (grab, hold, carry); null when none.
  CKObject* m_heldEnemy = nullptr;

  CKHeroHitEntry m_hitTable[kHitEntries];
  CKHeroImpulse m_attackImpulses[kImpulses];
  float m_afTuningFloats[kTuningFloats] = {};
  std::uint16_t m_au16TuningAngles[kTuningAngles] = {};
  std::uint8_t m_au8TuningBytes2[kTuningBytes] = {};
  std::int32_t m_kind = 0;
  CKObject* m_shadowNodes[kShadowNodes] = {};
  // The shadows cast from the shadow hot spots, one per shadow node.
  CKShadowCaster m_shadowRecords[kShadowNodes];
  std::int32_t m_lastEnemyAnim = -1;
  CKObject* m_throwTarget = nullptr;
  float m_powerStart = kNoTime;
  float m_aimValue = 0.0f;
  std::int16_t m_cursorAxisX = 0;
  std::int16_t m_cursorAxisY = 0;
  std::int32_t m_roleStep = 0;
  std::int32_t m_roleFlag = 0;
  CKObject* m_roleTarget = nullptr;
  CKVector3 m_rolePoint{0.0f, 0.0f, 0.0f};
  float m_roleTime = kNoTime;
  CKObject* m_attackVolume = nullptr;
  struct ComboEntry {
    float m_fTime;
    std::int32_t m_i32AttackType;
  };
  ComboEntry* m_comboLog = nullptr;
  std::int32_t m_comboCapacity = 5;
  std::int32_t m_comboCount = 0;
  std::int32_t m_lastAttackType = 0;
  std::int32_t m_comboLevel = -1;
  std::int32_t m_comboHits = 0;
  float m_callValue = 0.0f;
  float m_callValuePrev = 0.0f;
  float m_rideStart = kNoTime;
  float m_rideTimer = 0.0f;
  CKBlock* m_powerInput = nullptr;
  CKBlock* m_twisterInput = nullptr;
  CKObject* m_cursorTarget = nullptr;
  CKObject* m_cursorFxData = nullptr;
  CKObject* m_cursorFx = nullptr;
  CKObject* m_lineFxData = nullptr;
  CKObject* m_chargeFxData = nullptr;
  CKObject* m_hurtFxData = nullptr;
  CKObject* m_blowFxData[kBlowEffects] = {};
  CKObject* m_slamFxData = nullptr;
  CKObject* m_catchFxData = nullptr;
  float m_cursor[3] = {};
  CKObject* m_markerFxData = nullptr;
  CKObject* m_markerFx = nullptr;
  // The candidate enemy of the frame's target search and the aim target.
  CKObject* m_aimTarget = nullptr;
  // How the carry ended: 0 thrown, 1 to the partner, 2 in a direction.
  std::uint8_t m_throwMode = 0;
  // The lift's press time, the hop chain's press time, the follower's wait.
  float m_liftTime = kNoTime;
  float m_pressTime = kNoTime;
  float m_roleWait = 0.0f;
  CKVector3 m_slamPoint{0.0f, 0.0f, 0.0f};
  // The last camera index chosen and the last blow effect's index.
  std::uint8_t m_cameraIndex = 0;
  std::int32_t m_lastBlowIndex = -1;
  // The slam's height over the ground (less 2.0) while in the air.
  float m_slamHeight = 0.0f;
  std::uint32_t m_actionFlags = 0;  // D0
  std::uint32_t m_statusFlags = 0;  // D1
  // The attack phase and combo step whose blow was last given (0 and -1: none).
  std::uint8_t m_struckPhase = 0;
  std::int8_t m_struckStep = -1;

 private:
  void ResetRunTime();
};
