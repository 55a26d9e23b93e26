#pragma once
// Crumbly zones: scenery (floors, walls, ledges) that heroes, balls and other
// colliding volumes damage. Main thread only.
//
// - CKCrumblyZoneCpnt (family 6, class 3, type 198): the level-wide dust player.
//   Each emitter record holds a particle node and a queue of bursts; every
//   group update plays the front burst of each queue (one per emitter and
//   frame). Its state byte pulses when a zone changes (1 or 3, then 2, then 0),
//   and the zones refresh their path marks while it is above 1. 0x902 resets
//   every unowned zone of the mechanism group (type exactly 6530) to intact.
// - CKHkCrumblyZone (family 2, class 102, type 6530): hit points taken by
//   accepted hits (strong or weak, by volume type and hero masks; once a frame
//   and once per hitter each 0.2 s); each hit shakes it (from the hit point
//   through the quake component, or by jitter); at 0 it crumbles: crumbled
//   node and meshes, debris, the explosion effect, spouts, dust, a bonus drop
//   and the crumbled events, chained to its linked zones. Restore and reset
//   make it intact again. It blocks or frees the path cells under its meshes.
// - CKHkCrumblyZoneAnimated (family 2, class 230, type 14722): a zone whose
//   intact node is an animated node playing its own animation list.
//
// The chariot race drives zones directly: Crumble(point, false), Restore,
// SetHidden, PlaceAt and GetPosition, and reads its obstacle kind from the
// record's stored item 30 (GetKind).

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "game/common/timed_object_list.h"
#include "game/mechanisms/meca_component.h"
#include "game/mechanisms/meca_hook.h"
#include "input_logic/event_list.h"

class CAnimationDictionary;
class CKBonusData;
class CKBoundingVolume;
class CKClock;
class CKCollisionObject;
class CKFxData;
class CKProjectileAccessor;
class CKQuakeCpntUpdater;
class CKSoundDictionaryID;
class CParticlesNodeFx;
class CSGLeaf;
class CSGMovable;

class CKCrumblyZoneCpnt : public CKMecaBaseCpnt {
  K_CLASS(CKCrumblyZoneCpnt, CKMecaBaseCpnt, kFamilyComponent, 3)
 public:
  static_assert(kTypeId == 198);
  static constexpr std::uint16_t kMsgResetZones = 0x902;

  struct Burst {
    CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
    CKVector3 m_vDirection{0.0f, 0.0f, 0.0f};
    CKVector3 m_vBoxSize{0.0f, 0.0f, 0.0f};
    float m_fStrength = 0.0f;
    Burst* m_pNext = nullptr;
  };
  struct Emitter {
    CParticlesNodeFx* m_pNode = nullptr;
    Burst* m_pQueue = nullptr;
  };

  ~CKCrumblyZoneCpnt() override { FreeEmitters(); }

  // Mode 0: u32 count, then that many emitter node references (the count checked against the
  // stream). Other modes read nothing. 0, logged, when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The mechanism component's clear, every queue back to the pool, the records freed.
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  void OnGroupStart() override { m_u8State = 0; }
  void UpdateFromGroup(CKClock* frame) override;

  // Pushes a burst at the front of emitter `index`'s queue (nothing for a negative index, an
  // index past the records, a record without a node, or no free pool cell).
  void QueueBurst(std::int32_t index, const CKVector3& position, const CKVector3& direction, float strength,
                  const CKVector3& boxSize);
  // A zone changed: 2 becomes 3, anything else 1.
  void Pulse() { m_u8State = m_u8State == 2 ? 3 : 1; }

  std::uint32_t QueuedBursts(std::uint32_t index) const;

  std::vector<Emitter> m_Emitters;
  std::uint8_t m_u8State = 0;

 private:
  void FreeEmitters();
};

class CKHkCrumblyZone : public CKHkMeca {
  K_CLASS(CKHkCrumblyZone, CKHkMeca, kFamilyHook, 102)
 public:
  static_assert(kTypeId == 6530);

  // Hook word (m_u32Flags) bits.
  static constexpr std::uint32_t kHookDebrisShift = 3, kHookDebrisMask = 0x3Fu << kHookDebrisShift;
  static constexpr std::uint32_t kHookDamagedLast = 1u << 9, kHookDamagedNow = 1u << 10;
  static constexpr std::uint32_t kHookDirected = 1u << 11;
  static constexpr std::uint32_t kHookType5Strong = 1u << 13, kHookType5Weak = 1u << 14;
  static constexpr std::uint32_t kHookType5StrongInit = 1u << 15, kHookType5WeakInit = 1u << 16;
  static constexpr std::uint32_t kHookDebrisFromPoint = 1u << 17;
  static constexpr std::uint32_t kHookRestoreDebris = 1u << 19, kHookRestoreDust = 1u << 20;
  static constexpr std::uint32_t kHookRestoreSound = 1u << 21;
  static constexpr std::uint32_t kHookShakeDustShift = 22, kHookCrumbleDustShift = 24;
  static constexpr std::uint32_t kHookCrumbleSound = 1u << 26, kHookShakeSound = 1u << 27;
  static constexpr std::uint32_t kHookNoDamage = 1u << 30, kHookEffectFromPoint = 1u << 31;

  // Configuration word bits.
  static constexpr std::uint32_t kCfgType1Strong = 1u << 0, kCfgType1Weak = 1u << 1;
  static constexpr std::uint32_t kCfgShakeOnStanding = 1u << 2, kCfgShaking = 1u << 3;
  static constexpr std::uint32_t kCfgJitterShift = 4;
  static constexpr std::uint32_t kCfgIntactBlocks = 1u << 17, kCfgCrumbledBlocks = 1u << 18;
  static constexpr std::uint32_t kCfgType2Strong = 1u << 19, kCfgType2Weak = 1u << 20;
  static constexpr std::uint32_t kCfgScrollEnvMap = 1u << 21;
  static constexpr std::uint32_t kCfgHitAnimation = 1u << 26, kCfgShakeWhileStanding = 1u << 27;
  static constexpr std::uint32_t kCfgShakeFromPoint = 1u << 28, kCfgLinkedRestore = 1u << 29;
  static constexpr std::uint32_t kCfgLinkedShake = 1u << 31;

  // State word bits.
  static constexpr std::uint32_t kStateIntactOnActivate = 1u << 10, kStateTargetableInit = 1u << 11;
  static constexpr std::uint32_t kStateTargetable = 1u << 12, kStateRestartAnimation = 1u << 13;
  static constexpr std::uint32_t kStateRestartPending = 1u << 14, kStateShaken = 1u << 15;

  // Volume type byte and hit bits of a hitting volume.
  static constexpr std::uint16_t kVolumeStrongHit = 1u << 2, kVolumeWeakHit = 1u << 3;

  static constexpr float kHitterDelay = 0.2f;

  enum Message : std::uint16_t {
    kMsgContacts = 0x300, kMsgProjectileContacts = 0x301, kMsgAim = 0x400, kMsgGround = 0x401,
    kMsgTargetCount = 0x402, kMsgRestore = 0x900, kMsgCrumble = 0x901, kMsgReset = 0x902,
    kMsgType2Strong = 0x996, kMsgType2Weak = 0x997, kMsgType1Strong = 0x998, kMsgType1Weak = 0x999,
    kMsgStrongHeroOn = 0x99A, kMsgWeakHeroOn = 0x99B, kMsgStrongHeroOff = 0x99C, kMsgWeakHeroOff = 0x99D,
    kMsgCrumbleQuiet = 0x99E, kMsgTargetable = 0x99F, kMsgDefinition = 0xC32, kMsgHitPoints = 0x2668,
  };
  enum Condition : std::uint32_t { kConditionIntact = 78, kConditionCrumbled = 79, kConditionHitPoints = 80 };
  enum Sound : std::uint32_t { kSoundCrumble = 0, kSoundShake = 1, kSoundCreak = 2 };

  // The chariot race's obstacle kinds (item 30's first two bytes).
  enum Kind : std::uint16_t { kKindScenery = 0, kKindObstacle = 1, kKindBonus = 2 };

  struct Spout {
    std::uint32_t m_u32Launcher = 0;
    CSGMovable* m_pHotSpot = nullptr;
  };
  struct Piece {
    CKBoundingVolume* m_pVolume = nullptr;
    CKVector3 m_vOffset{0.0f, 0.0f, 0.0f};
  };
  // 0x400's record.
  struct AimRecord {
    std::uint8_t m_u8Index = 0;
    CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
    CKObject* m_pObject = nullptr;
  };
  // 0x2668's record.
  struct HitPointsRecord {
    std::uint32_t m_u32HitPoints = 0;
    std::uint32_t m_u32Maximum = 0;
  };

  CKHkCrumblyZone() = default;
  ~CKHkCrumblyZone() override;

  // ---- inherited ----
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t ExecuteCommand(void* command) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void OnStart() override;
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  void Toggle(bool on) override { (void)on; }

  // ---- the zone's own slots, in this order ----
  virtual void ShakeUpdate(CKClock* frame);
  virtual void StartShake(bool fromPoint, const CKVector3& point, bool chained);
  virtual void CheckStandingHeroes();
  virtual void OnHit(CKBoundingVolume* volume);

  void Crumble(const CKVector3& point, bool chained);
  void CrumbleQuiet();
  void Restore();
  void ResetIntact();
  void Refill(CKObject* object);
  std::uint8_t CountStandingHeroes() const;
  bool CameraAllowsCrumble() const;
  void MarkPaths(bool refresh);
  void WeakDamage(CKBoundingVolume* volume) { Damage(volume, m_u16WeakDamage); }
  void StrongDamage(CKBoundingVolume* volume) { Damage(volume, m_u16StrongDamage); }

  // ---- the chariot race's calls ----
  std::uint16_t GetKind() const {
    return static_cast<std::uint16_t>(m_au8Stored[0] | (static_cast<std::uint16_t>(m_au8Stored[1]) << 8));
  }
  CKObject* GetNode() const;
  CKObject* GetSecondNode() const;
  // Hides both nodes and switches both mesh sets off (false shows the current look again);
  // showing either look (Restore, Crumble...) ends it.
  void SetHidden(bool hidden);
  bool IsHidden() const { return m_bHidden; }
  // Moves the intact node (rotation kept); the crumbled node follows it when shown.
  void PlaceAt(const CKVector3& position);
  // The intact node's local position.
  CKVector3 GetPosition() const;

  bool IsIntact() { return m_u16HitPoints != 0; }
  bool IsCrumbled() { return m_u16HitPoints == 0; }
  std::int32_t GetHitPoints(std::uint32_t argument) {
    (void)argument;
    return m_u16HitPoints;
  }
  std::uint32_t JitterMode() const { return (m_u32Config >> kCfgJitterShift) & 7u; }
  // The path box of a collision box: cut horizontally to the keep fractions (each side moves
  // in by (1 - keep) x width x 0.5), from `a` (low corner) to `b` (high corner).
  static void CutPathBox(const CKBox& box, float keepX, float keepZ, CKVector3* a, CKVector3* b);

  // ---- record ----
  CKSoundDictionaryID* m_pSounds = nullptr;          // 1
  CKCollisionObject* m_pIntactGround = nullptr;      // 2
  CSGLeaf* m_pIntactNode = nullptr;                  // 3
  CSGLeaf* m_pCrumbledNode = nullptr;                // 4
  CKProjectileAccessor* m_pDebrisLauncher = nullptr; // 5
  CParticlesNodeFx* m_pCrumbleDust = nullptr;        // 6
  CParticlesNodeFx* m_pShakeDust = nullptr;          // 7
  float m_fDebrisSpeed = 0.0f;                       // 8
  CKVector3 m_vDebrisHalf{0.0f, 0.0f, 0.0f};         // 9
  CKVector3 m_vDebrisCentre{0.0f, 0.0f, 0.0f};       // 10
  std::uint16_t m_u16PathNode = 0;                   // 11
  CKEventList m_CrumbledEvents;                      // 12
  CKEventList m_ShakenEvents;                        // 13
  float m_fJitterAmplitude = 0.0f;                   // 14
  float m_fShakeDuration = 0.0f;                     // 15
  float m_fJitterSpeed = 0.0f;                       // 16
  std::uint32_t m_u32Config = 0;                     // 17
  std::uint32_t m_u32State = 0;                      // 18
  std::uint32_t m_u32StrongMaskInit = 0;             // 19
  std::uint32_t m_u32WeakMaskInit = 0;               // 20
  CKCollisionObject* m_pCrumbledGround = nullptr;    // 21
  float m_fDustStrength = 0.0f;                      // 22
  CKVector3 m_vDefinition{0.0f, 0.0f, 0.0f};         // 23
  std::uint8_t m_u8Definition = 0;                   // 24
  std::vector<CKCollisionObject*> m_IntactMeshes;    // 25
  std::vector<CKCollisionObject*> m_CrumbledMeshes;  // 26
  CKCrumblyZoneCpnt* m_pComponent = nullptr;         // 27
  std::int32_t m_i32CrumbleEmitter = -1;             // 28
  std::int32_t m_i32ShakeEmitter = -1;               // 29
  std::uint8_t m_au8Stored[12] = {};                 // 30: 1, 1, 4, 1, 1, 4 bytes, kept as read
  CAnimationDictionary* m_pAnimations = nullptr;     // 31
  float m_fAnimationSpeed = 1.0f;                    // 32
  float m_fKeepX = 1.0f;                             // 33
  float m_fKeepZ = 1.0f;                             // 34
  std::uint16_t m_u16MaxHitPoints = 0;               // 35
  std::uint16_t m_u16WeakDamage = 0;                 // 36
  std::uint16_t m_u16StrongDamage = 0;               // 37
  float m_afCamera[4] = {0.0f, 0.0f, -1.0f, 0.0f};   // 38: far radius, far distance, near radius, near distance
  std::vector<CKObject*> m_AimObjects;               // 39
  CKVector3 m_vDebrisBase{0.0f, 0.0f, 0.0f};         // 40
  CKVector3 m_vDebrisSpread{0.0f, 0.0f, 0.0f};       // 41
  CKBonusData* m_pBonus = nullptr;                   // 42
  std::vector<CKHkCrumblyZone*> m_LinkedZones;       // 43
  CKObject* m_pStoredObject = nullptr;               // 44
  CKQuakeCpntUpdater* m_pQuake = nullptr;            // 45
  std::vector<CKProjectileAccessor*> m_SpoutLaunchers;  // 46
  std::vector<Spout> m_Spouts;                       // 47
  std::vector<Piece> m_Pieces;                       // 48
  CKFxData* m_pCrumbleFx = nullptr;                  // 49

  // ---- run time ----
  std::uint16_t m_u16HitPoints = 0;
  std::uint32_t m_u32StrongMask = 0;
  std::uint32_t m_u32WeakMask = 0;
  CKMatrix* m_pBaseMatrix = nullptr;   // AfterLoad (mode 0) to ReleaseData
  CKMatrix* m_pShakeMatrix = nullptr;
  CKVector3 m_vJitterTarget{0.0f, 0.0f, 0.0f};
  CKVector3 m_vJitterCurrent{0.0f, 0.0f, 0.0f};
  float m_fShakeTime = 0.0f;
  float m_fSavedEnvMap = 0.0f;
  std::uint8_t m_u8Standing = 0;
  std::uint8_t m_u8Animation = 0;
  std::uint8_t m_u8WantedAnimation = 0;
  TimedObjectList m_Hitters;
  bool m_bHidden = false;
  std::uint32_t m_u32LogIndex = 0;  // "zone <i>" in the log: load order

 protected:
  void Damage(CKBoundingVolume* volume, std::uint16_t damage);
  // Intact node shown (crumbled hidden) or crumbled node shown at the intact node's place.
  void ShowIntactNode();
  void ShowCrumbledNode();
  void SwitchMeshes(bool intact);
  void PiecesIntoTests(bool in);
  void AttachPieces();
  void AnimationStep(float dt);
  void PlaySound(std::uint32_t index, const CKVector3& at);
  void StopSound(std::uint32_t index);
  void EmitDust(bool crumble, const CKVector3& position, const CKVector3& direction);
  CKVector3 BoxCentreWorld() const;
  CKVector3 RandomDebrisPoint() const;
  CKVector3 NodeWorldPosition() const;
  CKVector3 JitteredBase() const;
  void ContactHits(void* payload, bool first);

 private:
  // Cuts a restore or reset that comes back to this zone through linked zones.
  bool m_bInLinkedWalk = false;
};

// Registers the three classes by name.
void RegisterCrumblyZoneClasses();

class CKHkCrumblyZoneAnimated : public CKHkCrumblyZone {
  K_CLASS(CKHkCrumblyZoneAnimated, CKHkCrumblyZone, kFamilyHook, 230)
 public:
  static_assert(kTypeId == 14722);

  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // The zone's record, then (mode 0) the animation list and the animation speed.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void ShakeUpdate(CKClock* frame) override { CKHkCrumblyZone::ShakeUpdate(frame); }
  void CheckStandingHeroes() override { CKHkCrumblyZone::CheckStandingHeroes(); }
  virtual bool HitAnimated(bool fromPoint, const CKVector3& point);

  CAnimationDictionary* m_pOwnAnimations = nullptr;
  std::uint8_t m_u8OwnAnimation = 0;
  std::uint8_t m_u8OwnWanted = 0;
  float m_fOwnSpeed = 1.0f;
  std::uint8_t m_u8HitAnimationSwitch = 0;  // nothing sets it: the zone plays its animation 0
};
