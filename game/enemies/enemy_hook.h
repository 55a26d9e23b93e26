#pragma once
// CKHkEnemy (type 5122, family 2, class 80; never registered, never created by
// itself): the hook every enemy derives from. It binds the enemy to its model
// (a CKEnemyModel variant), its collision volumes, hit spheres, effect nodes
// and data component; hangs those pieces on the model's parts when the enemy
// enters play and takes them off when it leaves; registers the enemy with the
// enemy group, the avoidance service and the shadow service while it plays;
// keeps its position on the ground and inside its path graph and fight zone
// (MoveStep); and offers the small services behaviour code calls (sounds,
// particles, trails, volumes). CKSquadMemberRecord is the part of every enemy
// a squad writes. docs/enemies.md describes the record and the step.
// Main thread only.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "core/objects/updatable.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/query_records.h"
#include "physics/navigation/path_finding.h"
#include "game/mechanisms/srv_avoidance.h"
#include "render/shadow.h"

class CKBoundingVolume;
class CKContactReport;
class CKDynBSphereProjectile;
class CKEnemyModel;
class CKGrpEnemy;
class CKGrpFightZone;
class CKGrpSquad;
class CParticlesNodeFx;
class CSGLeaf;
class CTrailNodeFx;

// What a squad hands one member: where to stand and where to face.
struct CKSquadMemberRecord {
  // The flags bits the current key gives (bits 0 and 1).
  static constexpr std::uint32_t kKeyFlagsMask = 0x3;

  CKVector3 m_vTargetPosition{0.0f, 0.0f, 0.0f};   // world space
  CKVector3 m_vTargetDirection{0.0f, 0.0f, 1.0f};  // world space
  std::uint8_t m_au8Kept[12] = {};                 // kept with the record, read by nothing here
  std::int32_t m_i32Slot = -1;                     // placement index in the current key; -1 none
  std::uint8_t m_u8EnemyType = 0;                  // index into the zone's enemy-type table
  std::uint8_t m_u8KeyChanged = 0;                 // 1 in the frame the choreography changed key
  std::uint8_t m_u8Mode = 0;                       // 1 keeps the member out of the formation
  std::uint32_t m_u32Flags = 0;

  // Every mode but 4 to 6: the two vectors and the kept bytes (36 bytes), then the flags word.
  // Load sets the mode byte to 0 and answers 0 (logged) when the stream is cut short.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) const;
  std::int32_t Load(CKStream* stream, std::uint32_t mode);
};

// Attachment descriptor (u16): low byte the kind, high byte the index.
enum : std::uint8_t {
  kEnemyAttachSectorRoot = 0,  // child of sector 0's scene root
  kEnemyAttachOwnNode = 1,     // child of the enemy's scene node
  kEnemyAttachPart = 2,        // child of model part [index]
  kEnemyAttachBone = 3,        // child of model bone [index]
  kEnemyAttachHotSpot = 4,     // attached to model hot spot [index]
};
inline constexpr std::uint8_t EnemyAttachKind(std::uint16_t descriptor) { return static_cast<std::uint8_t>(descriptor & 0xFF); }
inline constexpr std::uint8_t EnemyAttachIndex(std::uint16_t descriptor) { return static_cast<std::uint8_t>(descriptor >> 8); }

// One hit sphere as the level gives it: 5 bytes on disk {u16 flag bits, u8 sphere kind,
// u8 attach kind, u8 attach index}, read field by field.
struct CKEnemyHitSphereRecord {
  std::uint16_t m_u16Flags = 0;  // or-ed into the sphere's volume word
  std::uint8_t m_u8Kind = 0;     // the sphere's kind byte
  std::uint8_t m_u8AttachKind = 0;
  std::uint8_t m_u8AttachIndex = 0;
};

// The ground-following state of an enemy: the probe, the contact it found and the height.
struct CKEnemyGround {
  static constexpr float kNearTolerance = 0.2f;
  static constexpr float kFarTolerance = 2.0f;
  static constexpr float kMaxStepDown = 0.5f;

  CKGroundProbe m_Probe;
  CKGroundContact m_Contact;
  float m_fHeight = 0.0f;  // above the ground in state 0, below it in states 1 and 2
  std::uint8_t m_u8Byte = 0;
  float m_fMaxStepDown = kMaxStepDown;
  float m_fResetValue = 0.0f;
};

class CKHkEnemy : public CKHook {
  K_KIND(CKHkEnemy, CKHook, 5122)
 public:
  // Life-flag bits of m_u32LifeFlags.
  static constexpr std::uint32_t kLifeStopped = 0x08;  // the enemy has stopped: its squad lets it go
  static constexpr std::uint32_t kLifeDoomed = 0x10;   // killed (or sent back); its departure counts
  static constexpr std::uint32_t kLifeHandled = 0x20;  // its squad handled the departure last frame
  static constexpr std::uint32_t kLifeDropped = 0x40;  // the last step dropped it onto a ground below
  static constexpr std::uint32_t kLifeFreeGround = 0x80;  // the step does not ask for walkable cells
  static constexpr std::uint32_t kLifeInPlayMask = 0x08 | 0x10 | 0x20 | 0x80;
  // The kinds the enemy group keeps tables for (0 to 4).
  static constexpr std::uint8_t kKindCount = 5;
  static constexpr std::uint8_t kNoTrail = 255;
  static constexpr std::uint32_t kMaxEmitPoints = 64;
  // Path-follower movement flags (m_u32MoveFlags): free movement unless bit 0x400 is set too.
  static constexpr std::uint32_t kMoveFree = 0x40;
  static constexpr std::uint32_t kMoveFreeCancel = 0x400;
  // Hit-sphere flag bits set on arming (in this order, 0x80 last).
  static constexpr std::uint8_t kArmFlags = 0x08 | 0x20 | 0x04;
  static constexpr std::uint8_t kArmLastFlag = 0x80;

  CKHkEnemy();
  ~CKHkEnemy() override;

  void ReleaseData() override { FreeArrays(); }
  std::int32_t Reset(std::uint32_t mode) override {
    (void)mode;
    return 1;
  }
  // The hook record, then in mode 0 the enemy record (docs/enemies.md); 0 (logged, arrays
  // freed) for a record cut short or a kind above 4.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Mode 0: ResetState, the ground matrix, the animation channels.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // The position of this frame becomes the previous one.
  void Update(CKClock* frame) override { m_vPreviousPosition = m_Position; (void)frame; }

  // Enemy slots, in slot order.
  virtual void FreeArrays();
  virtual void ResetState();
  // Called when a squad takes the enemy out of its pool (nothing here).
  virtual void OnLeavePool() {}
  // Pieces attached, enemy group, reset, avoidance, life bits 0x08/0x10/0x20/0x80 cleared, the
  // step value, shadow, avoidance radius, animation channels re-bound.
  virtual void EnterPlay();
  // Pieces detached, sounds stopped, out of the enemy group, the avoidance and the shadow
  // services, the path follower stopped, its instances removed.
  virtual void LeavePlay();
  // Called once the enemy is back in its pool (nothing here).
  virtual void OnReleased() {}
  // Stands at `position` (the path follower starts from it), turned to `direction` with the
  // world up; `arrivalMode` says how it comes in.
  virtual void PlaceAt(const CKVector3& position, const CKVector3& direction, std::uint8_t arrivalMode);
  // Ground following and confinement of m_Position; false when the move was refused (the
  // position is then restored, or life bit 0x10 says the enemy is lost).
  virtual bool MoveStep();
  virtual void UpdateShadow();
  virtual CGround* GetGroundMesh() { return m_Ground.m_Contact.m_pGround; }
  // The record its squad writes.
  virtual CKSquadMemberRecord* GetMemberRecord() = 0;
  virtual void EnableVolume(std::uint32_t i);
  virtual void DisableVolume(std::uint32_t i);
  virtual void EnableVolumeGroup(std::uint32_t g);
  virtual void DisableVolumeGroup(std::uint32_t g);
  virtual void ClearVolumeGroupFlags(std::uint32_t g, std::uint16_t bits);
  virtual void SetVolumeGroupFlags(std::uint32_t g, std::uint16_t bits);
  virtual void ArmHitSphere(std::uint32_t i);
  virtual void DisarmHitSphere(std::uint32_t i);
  virtual void ClearHitSphereFlags(std::uint32_t i, std::uint16_t bits);
  virtual void SetHitSphereFlags(std::uint32_t i, std::uint16_t bits);
  virtual void StartTrail(std::uint32_t i, const CKVector3& a, const CKVector3& b);
  virtual void StopTrail(std::uint32_t i);
  virtual void SetTrailEnds(std::uint32_t i, const CKVector3& a, const CKVector3& b);

  // Hangs every piece on the current model (entering play) / takes them off (leaving).
  void AttachParts();
  void DetachParts();
  // Attaches a node by an attachment descriptor on the current model; a kind or index that
  // names nothing attaches nothing (false).
  bool AttachNode(CSGLeaf* node, std::uint16_t descriptor);
  // Queues an emission {a, b, c} (and the position) on particle node i; burst 1 also sets its
  // one-shot bit; the node wakes in every case.
  void EmitParticles(std::uint32_t node, float a, float b, float c, const CKVector3* position, std::uint8_t burst);
  // Sound [index] of the current model's list, attached to the emitter (the enemy's node by
  // default), its flag bit 0x40 := flag, loop and pitch set, played from the start.
  void PlaySound(std::uint32_t index, bool flag, bool loop, float pitch, CKObject* emitter = nullptr);
  void StopSound(std::uint32_t index);
  void StopAllSounds();
  // 0 when the enemy group keeps one model for the kind, else the model variant of the fight
  // zone of its squad.
  std::uint32_t GetModelIndex() const;
  // The model the enemy wears now (null when the variant names none).
  CKEnemyModel* GetModel() const;
  CKObject* GetHeroTeam() const;
  // The other volume of a collision contact report (`volume` is one of its two).
  static CKBoundingVolume* GetContactPartner(const CKBoundingVolume* volume, const CKContactReport* contact);
  // The spheres contact processing walks: the smaller of the enemy group's count for the kind
  // and the record's.
  std::uint32_t GetHitSphereWalkCount() const;
  // The fight zone of its squad, or null.
  CKGrpFightZone* GetFightZone() const;
  bool IsInPlay() const { return m_bInPlay; }
  // The half cell size less 0.05, bounded by the movement parameters' step length.
  float ComputeStepValue() const;

  // ---- loaded ----
  std::vector<CKEnemyModel*> m_ModelVariants;
  std::vector<std::uint16_t> m_PartDescriptors;
  std::vector<std::uint16_t> m_BoneDescriptors;
  std::vector<std::uint16_t> m_FollowerDescriptors;
  std::vector<CKBoundingVolume*> m_Volumes;            // E
  std::vector<std::uint8_t> m_VolumeGroupCounts;       // N: volumes per group (clipped to E at load)
  std::vector<std::uint8_t> m_VolumeGroupFirsts;       // N: first volume of each group
  std::vector<std::uint16_t> m_VolumeDescriptors;      // E
  std::vector<CKVector3> m_VolumeOffsets;              // E (missing ones (0, 0, 0))
  std::vector<CKEnemyHitSphereRecord> m_HitSphereRecords;  // F
  std::vector<float> m_HitSphereRadii;                     // F
  std::vector<CKVector3> m_HitSphereOffsets;               // F
  std::vector<CKDynBSphereProjectile*> m_HitSpheres;       // F: armed spheres, null until armed
  std::vector<CParticlesNodeFx*> m_ParticleNodes;      // G
  std::vector<std::uint16_t> m_ParticleDescriptors;    // G
  std::vector<CTrailNodeFx*> m_TrailNodes;             // H
  std::vector<std::uint8_t> m_TrailInstances;          // H: the source in use, 255 none
  std::vector<CKObject*> m_InstanceNodes;              // I
  std::vector<std::uint16_t> m_InstanceDescriptors;    // I
  std::uint8_t m_u8Kind = 0;       // index into the enemy group's per-kind tables (0 to 4)
  CKObject* m_pKeptRef = nullptr;  // loaded and kept
  CKPathFindingCpnt m_PathFinder;  // the path follower, embedded
  CKAvoidanceRecord m_Avoidance;  // registered with the avoidance service while in play
  bool m_bAvoidanceRegistered = false;
  CKObject* m_pShadowNode = nullptr;

  // ---- run time ----
  CKVector3 m_Position{0.0f, 0.0f, 0.0f};
  CKVector3 m_vPreviousPosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vVelocity{0.0f, 0.0f, 0.0f};
  CKVector3 m_vFacing{0.0f, 0.0f, 1.0f};
  float m_fHeading = 0.0f;
  CKEnemyGround m_Ground;
  std::uint8_t m_u8Riding = 0;          // standing on a moving ground
  CKMatrix* m_pGroundMatrix = nullptr;  // the moving ground's inverse matrix when last sampled
  std::uint16_t m_u16NodeHint = CKPFPosition::kNoNode;  // graph node of the last accepted position
  std::uint32_t m_u32MoveFlags = 0;     // kMoveFree, kMoveFreeCancel
  float m_fStepValue = 0.0f;            // the path follower's step value and its square
  float m_fStepValueSquared = 0.0f;
  CKShadowCaster m_Shadow;
  std::uint32_t m_u32LifeFlags = 0;
  std::uint8_t m_u8ArrivalMode = 0;            // as the last PlaceAt gave it
  CKGrpSquad* m_pSquad = nullptr;              // its squad (loaded; a squad sets it again)
  CKObject* m_pEnemyData = nullptr;            // its data component (loaded; a squad's pool sets it)
  bool m_bInPlay = false;

 protected:
  // Per part: the animation channels (the enemy's animation code fills them); made at AfterLoad.
  virtual void CreateAnimChannels() {}
  // Re-binds every channel of every part to the current model's controller.
  virtual void RebindAnimChannels() {}
  // The movement parameters' step length and avoidance radius: those of the enemy data's
  // movement parameters; false without enemy data.
  virtual bool GetMoveParameters(float* stepLength, float* avoidanceRadius) const;

 private:
  bool LoadRecord(CKStream* stream);
  void ResetGroundFields();
  // The active list, the avoidance and shadow services and the collision service's spheres.
  void GiveBackServices();
  void RegisterShadow();
  void UnregisterShadow();
  void RegisterAvoidance();
  void UnregisterAvoidance();
  CKBoundingVolume* VolumeAt(std::uint32_t i) const { return i < m_Volumes.size() ? m_Volumes[i] : nullptr; }
};
