#pragma once
// CKHkPushObstacle (family 2, class 33, type 2114): a block that the heroes of
// the hero team grab from one of its four sides and push cell by cell across
// the unit grid. Each push moves it one cell; walls, missing ground, heroes,
// enemies and disabled sides refuse a push. Pushed over a hole deeper than half
// a cell it falls in, detonates its impact effect and becomes walkable ground
// (filled). Five states: 0 appear, 1 idle, 2 move, 3 blocked, 4 fall (255 none).
//
// - Sides: 0 the local +X face, 1 +Z, 2 -X, 3 -Z; each has N pushing places
//   (hot spots; a null one is no place). A hero whose team index is N or more
//   is never offered the block nor placed.
// - Grid position: the start position + (X offset, 0, Z offset) in world cells.
//   A block turned off the world axes takes, for the Z offset, the world axis
//   nearest to its node's at axis (the X offset the other one).
// - The 16-bit flag word (m_u16State): 0 grid moved, 1 blocked with all in
//   place, 2 pushers holding, 3 side change pending, 4 grace timer (1 s), 5 the
//   first pusher's animation ended, 6 push forced by 0x99D, 7 grab cool-down,
//   8 appear threshold passed, 9-11 the comment draw, 12 continuing step, 13
//   frozen by 0x99F.
// - Every reference of the record but the fill object (and the unused one) is
//   checked at AfterLoad: a null or mistyped one fails the load, logged with
//   the field's name. The blocked-effect and hand-particle nodes may be null
//   with option 16, the dust node with option 32, the quake launcher without
//   option 4.
// - Pusher entries come from the size pool whose elements fit the entry.
// Main thread only.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "game/hero/hero_state_machine.h"
#include "game/mechanisms/meca_hook.h"
#include "input_logic/event_list.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/query_records.h"
#include "core/runtime/size_pool.h"
#include "physics/navigation/path_graph.h"

class CAnimationDictionary;
struct GfxAnimation;
class CKBindRequest;
class CKBoundingVolume;
class CKFxData;
class CKHkHero;
class CKNodeFx;
class CKQuakeCameraLauncher;
class CKSekensLauncherCpnt;
class CKSoundDictionaryID;
class CKVibrationData;
class CSGHotSpot;
class CSGLeaf;
class CSGMovable;
class CKGrpHero;

// One hero working the block, newest first.
struct CKPusherEntry {
  CKHkHero* m_pHero = nullptr;
  CKPFPosition m_Position;
  std::uint8_t m_u8Place = 0;
  std::uint8_t m_u8Arrived = 0;
  std::uint8_t m_u8Blocked = 0;        // plays its blocked animation
  std::uint8_t m_u8HandParticles = 0;  // its hands feed the hand particles
  std::uint8_t m_u8Pushing = 0;        // its push animation started
  CKPusherEntry* m_pNext = nullptr;
};

class CKHkPushObstacle : public CKHkMeca {
  K_CLASS(CKHkPushObstacle, CKHkMeca, kFamilyHook, 33)
 public:
  static_assert(kTypeId == 2114);
  static constexpr std::uint8_t kNone = 255;
  enum State : std::uint8_t { kAppear = 0, kIdle = 1, kMove = 2, kBlocked = 3, kFall = 4 };
  enum Flag : std::uint16_t {
    kGridMoved = 1u << 0,
    kBlockedInPlace = 1u << 1,
    kHolding = 1u << 2,
    kSideChangePending = 1u << 3,
    kGrace = 1u << 4,
    kAnimEnded = 1u << 5,
    kForced = 1u << 6,
    kCoolDown = 1u << 7,
    kThresholdPassed = 1u << 8,
    kCommentGrab = 1u << 9,
    kCommentPush = 1u << 10,
    kCommentBlocked = 1u << 11,
    kContinuing = 1u << 12,
    kFrozen = 1u << 13,
  };
  enum Option : std::uint8_t {
    kOptFollowersPush = 1,
    kOptCrushing = 2,
    kOptQuake = 4,
    kOptFallAtOnce = 8,
    kOptNoBlockedFx = 16,
    kOptNoDust = 32,
  };
  enum List : std::uint32_t {
    kOnAppearThreshold,
    kOnStepMinusX,
    kOnStepPlusX,
    kOnStepMinusZ,
    kOnStepPlusZ,
    kOnFilled,
    kOnFallStart,
    kOnAllInPlace,
    kOnPushersGone,
    kOnLeaderGone,
    kOnBlocked,
    kListCount
  };
  enum Sound : std::uint32_t { kSoundAppear = 0, kSoundStep = 1, kSoundFall = 2, kSoundBlocked = 3 };
  enum : std::uint16_t {
    kMsgContact = 0x300,
    kMsgGrab = 0x93F,
    kMsgLetGo = 0x940,
    kMsgAppear = 0x996,
    kMsgSide0 = 0x997,
    kMsgSide2 = 0x998,
    kMsgSide1 = 0x999,
    kMsgSide3 = 0x99A,
    kMsgOff = 0x99B,
    kMsgOn = 0x99C,
    kMsgForce = 0x99D,
    kMsgUnforce = 0x99E,
    kMsgFreeze = 0x99F,
    kMsgUnfreeze = 0x9A0,
    kMsgHint = 0x2666,
  };
  enum : std::uint32_t {
    kCondOffsetX = 162,
    kCondOffsetZ = 163,
    kCondIdle = 164,
    kCondLeaderPushing = 165,
    kCondResting = 166,
    kCondHasPushers = 167,
    kCondHero0 = 168,
    kCondHero1 = 169,
    kCondHero2 = 170,
  };
  static constexpr float kCell = 1.0f;
  static constexpr float kCoolDownTime = 0.4f;
  static constexpr float kGraceTime = 1.0f;
  static constexpr float kNoDistance = 3.4028235e38f;

  CKHkPushObstacle();
  ~CKHkPushObstacle() override;

  // ---- inherited operations ----
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The life object's after-load, then (mode 0) the references checked and the state table built.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Switched off before each start and restart.
  void OnPlayStart(std::uint32_t flag) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void OnStart() override;
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  void SetUpNode(CKObject* node) override;
  void Toggle(bool on) override;
  void Clear() override;

  // ---- the five state operations (event 1 enter, 0 each frame, 2 leave) ----
  virtual std::uint8_t StateAppear(CKClock* frame, std::uint8_t event);
  virtual std::uint8_t StateIdle(CKClock* frame, std::uint8_t event);
  virtual std::uint8_t StateMove(CKClock* frame, std::uint8_t event);
  virtual std::uint8_t StateBlocked(CKClock* frame, std::uint8_t event);
  virtual std::uint8_t StateFall(CKClock* frame, std::uint8_t event);

  std::uint8_t GetState() const { return m_Machine.m_u8Current; }
  // Leaves the current state (event 2), then enters `state` (event 1); none only leaves.
  void SwitchState(CKClock* frame, std::uint8_t state);
  bool Has(std::uint16_t flag) const { return (m_u16State & flag) != 0; }
  void SetFlag(std::uint16_t flag, bool on) {
    m_u16State = static_cast<std::uint16_t>(on ? (m_u16State | flag) : (m_u16State & ~flag));
  }
  bool HasOption(std::uint8_t option) const { return (m_u8Options & option) != 0; }

  // ---- the block (push_obstacle.cpp) ----
  void ResetRuntime();
  CKVector3 GetGridPosition() const;
  // The grid position of the given offsets.
  CKVector3 GridPositionOf(std::int32_t x, std::int32_t z) const;
  void MarkFootprint(bool set);
  // The hole's box (X and Z), in world axes; margin grows it on each side.
  void GetHoleBox(CKVector3* min, CKVector3* max) const;
  void MarkFilledHole();
  void PlaceAtGrid(const CKVector3& position);
  void ApplyStartMode(CKClock* frame);
  void ShowVisible(bool show);
  void ShowFill(bool show);
  void BlockAnimation(std::uint32_t index, bool atEnd);
  bool AdvanceBlockAnimation(float dt);  // true when it ends within dt
  float BlockAnimationTime() const;
  void VolumeActive(CKBoundingVolume* volume, bool on);
  void DustOff();
  void ReturnDust();
  void PlaySound(std::uint32_t index, bool loop);
  void StopSound(std::uint32_t index);
  void StartVibration();
  void StartFallImpact();
  // The hole's centre (turned with the block's at axis) at half the block's height, put on the
  // ground found under it and raised by the impact height.
  CKVector3 FallImpactPoint() const;
  void ClearPlaceCells();
  std::uint8_t DecideFall();
  std::uint8_t DecidePush();
  void FollowerAtVisible();

  // ---- the heroes (push_obstacle_pushing.cpp) ----
  float FindNearestHotSpot(const CKVector3& point, std::uint8_t* side, std::uint8_t* place) const;
  void OfferToHeroes();
  // 0 when the grab was taken on the held side, else 1.
  std::int32_t Grab(CKHkHero* hero);
  void PlaceGrabbingHero();
  void PlaceTeamHeroes();
  void UpdatePushers(CKClock* frame);
  // Once every pusher of the held side has arrived: holding, and the side volume with two pushers.
  void SettleSide();
  std::int32_t CountPushingLeaders(bool force);
  void ReleasePushers(bool all);
  bool AllPushersInPlace() const;
  bool GetPushAxes(CKVector3* direction, CKVector3* lateral, float* along, float* across) const;
  bool IsHoleAhead();
  bool IsPathClear();
  void BeginStep();
  void AdvanceStep(float amount);
  void EndStep();
  void CommitStep();
  // The step's frame work (state 2's update): the next state.
  std::uint8_t StepFrame(CKClock* frame);
  void StartStepEffects();
  void StartBlockedEffects();
  void UpdateHandParticles();
  void StopBlockedEffects();
  bool OnContactWhilePushing(CKHkHero* hero);
  bool IsHeroUnderFall(const CKHkHero* hero) const;
  void MarkPusherCells(bool set);
  void SetGrabMarker(bool show, std::uint8_t slot);
  void ReleaseGrabMarker();
  // Sends the caught hero's sequence to the game manager.
  void CatchHero();

  // Pusher list.
  CKPusherEntry* AddPusher(CKHkHero* hero, std::uint8_t place);
  void FreePusher(CKPusherEntry* entry);
  void FreeAllPushers();
  std::uint32_t PusherCount() const;
  CKPusherEntry* FindPusher(const CKHkHero* hero) const;
  bool IsAttachedHere(const CKHkHero* hero) const;
  CKHkHero* FirstLeader() const;
  // The places of a side below both N and the team's hero count that have a hot spot.
  std::uint32_t PlacesWithHotSpot(std::uint8_t side) const;
  CSGHotSpot* HotSpot(std::uint8_t side, std::uint8_t place) const;
  GfxAnimation* HeroAnimation(const CKHkHero* hero, std::uint32_t index) const;
  // Plays an object-driven animation on a pusher, when the hero's set has it.
  static void PlayPusherAnimation(CKHkHero* hero, GfxAnimation* animation, float blend);
  bool PlaceFreeOfPusher(std::uint8_t place) const;
  // Place the hero at the place: entry, attach, steer, mark, move.
  bool SendHeroToPlace(CKHkHero* hero, std::uint8_t place);
  // The block's sizes along its local x and z.
  void LocalSizes(float* a, float* b) const;
  // The three points of the held side's face at height h, in the visible block's frame.
  void FacePoints(std::uint8_t side, float h, CKVector3 out[3]) const;

  // Conditions.
  std::int32_t CondOffsetX(std::uint32_t) { return m_i8OffsetX; }
  std::int32_t CondOffsetZ(std::uint32_t) { return m_i8OffsetZ; }
  bool CondIdle() { return GetState() == kIdle; }
  bool CondLeaderPushing() { return m_u8LeaderCount > 0; }
  bool CondResting() { return GetState() == kNone || GetState() == kFall; }
  bool CondHasPushers() { return m_pPushers != nullptr; }
  bool CondHero0() { return TeamHeroAttached(0); }
  bool CondHero1() { return TeamHeroAttached(1); }
  bool CondHero2() { return TeamHeroAttached(2); }
  bool TeamHeroAttached(std::uint8_t index) const;

  static CKGrpHero* Team();

  // ---- the level record ----
  CKEventList m_aLists[kListCount];
  CKCollisionObject* m_pFillCollision = nullptr;   // 12
  CKCollisionObject* m_pBlockCollision = nullptr;  // 13
  CKCollisionObject* m_pStepCollision = nullptr;   // 14
  CKBoundingVolume* m_pKillVolume = nullptr;       // 15
  CKBoundingVolume* m_pSideVolume = nullptr;       // 16
  float m_fSideVolumeHeight = 0.0f;                // 17
  std::uint8_t m_u8PlaceCount = 0;                 // 18: N
  std::vector<CAnimationDictionary*> m_HeroAnims;  // 19
  CAnimationDictionary* m_pBlockAnims = nullptr;   // 20
  CAnimationDictionary* m_pFillAnims = nullptr;    // 21
  CKSoundDictionaryID* m_pSounds = nullptr;        // 22
  CSGLeaf* m_pVisible = nullptr;                   // 23
  CSGLeaf* m_pFill = nullptr;                      // 24
  CKObject* m_pKept25 = nullptr;                   // 25
  CSGMovable* m_pFollower = nullptr;               // 26
  CSGMovable* m_pStepGround = nullptr;             // 27
  std::vector<CSGHotSpot*> m_aHotSpots[4];         // 28-31
  CSGLeaf* m_pDust = nullptr;                      // 32
  CSGLeaf* m_pBlockedFx = nullptr;                 // 33
  CSGLeaf* m_pHandFx = nullptr;                    // 34
  CKFxData* m_pImpactFx = nullptr;                 // 35
  CKQuakeCameraLauncher* m_pQuake = nullptr;       // 36
  float m_fEmitterHeight = 0.0f;                   // 37
  std::uint8_t m_u8SizeX = 1;                      // 38
  std::uint8_t m_u8SizeZ = 1;                      // 39
  float m_fKept40 = 0.0f;                          // 40
  float m_fGrabDistance = 1.0f;                    // 41
  float m_fBlockHeight = 1.0f;                     // 42
  float m_fProbeSize = 1.0f;                       // 43
  float m_fMoveTimeout = 2.0f;                     // 44
  CKVector3 m_vKillHalf{0.5f, 0.5f, 0.5f};         // 45
  std::uint8_t m_u8HoleX = 1;                      // 46
  std::uint8_t m_u8HoleZ = 1;                      // 47
  std::int8_t m_i8HoleOffsetX = 0;                 // 48
  std::int8_t m_i8HoleOffsetZ = 0;                 // 49
  std::uint8_t m_u8MinStick = 0;                   // 50
  float m_fBlockedTime = 0.5f;                     // 51
  float m_fImpactHeight = 0.0f;                    // 52
  float m_fAppearThreshold = 0.0f;                 // 53
  float m_fEnemyDistance = 0.0f;                   // 54
  float m_fImpactTime = 0.0f;                      // 55
  std::uint8_t m_u8ModeOff = 0;                    // 56
  std::uint8_t m_u8ModeOn = 0;                     // 57
  std::int8_t m_i8StartX = 0;                      // 58
  std::int8_t m_i8StartZ = 0;                      // 59
  std::uint8_t m_u8Options = 0;                    // 60
  CKSekensLauncherCpnt* m_pSekens = nullptr;       // 61
  CKVibrationData* m_pVibration = nullptr;         // 62
  CKFxData* m_pMarkerFx = nullptr;                 // 63
  CAnimationDictionary* m_pHintAnims = nullptr;    // 64

  // ---- run-time state ----
  CKFrameStateHandler m_apHandlers[5] = {};
  CKFrameStateSwitch m_Machine;
  std::int8_t m_i8OffsetX = 0, m_i8OffsetZ = 0;
  std::int8_t m_i8StepEndX = 0, m_i8StepEndZ = 0;
  CKVector3 m_vStart{0.0f, 0.0f, 0.0f};
  std::uint8_t m_u8Sides = 0;  // enable bits of sides 0-3
  std::uint8_t m_u8StartMode = 1;
  std::uint8_t m_u8HeldSide = kNone;
  std::uint8_t m_u8LastSide = kNone;
  std::uint8_t m_u8RequestedSide = kNone;
  std::uint8_t m_u8LeaderCount = 0;
  float m_fProgress = 0.0f;
  float m_fCoolDown = 0.0f;
  float m_fGraceStart = 0.0f;
  CKPusherEntry* m_pPushers = nullptr;
  CKPFPosition m_Position;
  CKGroundProbe m_Probe;
  CKGroundContact m_Contact;
  CKHkHero* m_pOffered = nullptr;
  CKHkHero* m_pLetGo = nullptr;
  CKNodeFx* m_pMarker = nullptr;
  std::uint16_t m_u16State = 0;
  std::uint32_t m_u32LogIndex = 0;
  // The emitter points given last (the dust's three, the blocked effect's three, two per hand).
  CKVector3 m_avDustPoints[3] = {};
  CKVector3 m_avBlockedPoints[3] = {};
  std::vector<CKVector3> m_HandPoints;
  float m_fLastAmount = 0.0f;  // the last step amount (the tests read it)
  bool m_bImpactDone = false;
};

// The size pool pusher entries come from: the first whose elements hold one.
constexpr std::uint32_t PusherEntryPoolFor(std::size_t size) {
  for (std::uint32_t pool = 0; pool < kSizePoolCount; ++pool)
    if (SizePoolElementSize(pool) >= size) return pool;
  return kSizePoolCount;
}
inline constexpr std::uint32_t kPusherEntryPool = PusherEntryPoolFor(sizeof(CKPusherEntry));
