#pragma once
// CKHkDoor (family 2, class 101, type 6466, "CKHkDoor"): a sliding door of one or
// two leaves. The hook's scene node is the first leaf; the optional second leaf
// slides the opposite way along the same axis. While fully open the collision
// mesh is off and both path-graph transitions are open; from the first frame of
// a close the mesh is on and the transitions are shut. The door moves on
// messages, on the mechanism toggle, and in its automatic mode on its detector
// pairs, whose pattern picks an action from the record's table. Main thread only.
//
// Flag word (CKLifeObject::m_u32Flags) above the life bits:
//   bits 3-5   open axis of the door node's modelling matrix: 0 +right, 1 -right,
//              2 +up, 3 -up, 4 +at, 5 -at; 6 and 7 keep the direction as it was
//   bit 6/7    open / automatic when switched off
//   bit 8/9    open / automatic when switched on
//   bit 10     open wanted (moves towards open while set, towards closed while clear)
//   bit 11     automatic: the detector pairs are evaluated each frame
//   bit 12     first sensor pass pending
//   bit 13     close pending (waits until the current hero is far enough)
//   bits 14-16 last combination of pair states (6: none)
//   bit 17     at rest: the end events of the last movement have been sent
// Bits 3-9 come with the level's hook data, the others are run-time state.
//
// Sensor states: 3 bits per pair (pair i in bits 3i..3i+2): 0 entered A,
// 1 entered B, 2 left A without entering B, 3 left B without entering A, 4 went
// from A into B, 5 went from B into A, 6 none. The action table holds 2 bits per
// combination d = 0..5: 0 open, 1 close once the hero is far enough, 2-3 nothing.
//
// Record (level mode, after the hook's): f32 maximum opening, f32 speed, f32
// effect height, u16 actions, u8 pair count N (at most 10), N detector
// references A, N detector references B, then references: sounds (0 movement
// loop, 1 stop), collision mesh, second leaf, transition 1, transition 2; the
// opened and closed event lists; the effect reference. The door keeps no state
// to save, so Save writes nothing and other modes read nothing.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "game/mechanisms/meca_hook.h"
#include "input_logic/event_list.h"

class CKCollisionObject;
class CKDetectorBase;
class CKFxData;
class CKPFGraphTransition;
class CKSoundDictionaryID;
class CSGLeaf;
class CSGMovable;

class CKHkDoor : public CKHkMeca {
  K_CLASS(CKHkDoor, CKHkMeca, kFamilyHook, 101)
 public:
  static_assert(kTypeId == 6466);

  static constexpr std::uint32_t kAxisShift = 3, kAxisMask = 7u << kAxisShift;
  static constexpr std::uint32_t kFlagOpenWhenOff = 1u << 6;
  static constexpr std::uint32_t kFlagAutoWhenOff = 1u << 7;
  static constexpr std::uint32_t kFlagOpenWhenOn = 1u << 8;
  static constexpr std::uint32_t kFlagAutoWhenOn = 1u << 9;
  static constexpr std::uint32_t kFlagOpenWanted = 1u << 10;
  static constexpr std::uint32_t kFlagAutomatic = 1u << 11;
  static constexpr std::uint32_t kFlagFirstPass = 1u << 12;
  static constexpr std::uint32_t kFlagClosePending = 1u << 13;
  static constexpr std::uint32_t kCombinationShift = 14, kCombinationMask = 7u << kCombinationShift;
  static constexpr std::uint32_t kFlagAtRest = 1u << 17;

  static constexpr std::uint8_t kMaxPairs = 10;  // 3 bits a pair in a 32-bit word
  enum PairState : std::uint32_t {
    kEnteredA = 0,
    kEnteredB = 1,
    kLeftA = 2,
    kLeftB = 3,
    kAIntoB = 4,
    kBIntoA = 5,
    kNoState = 6,
  };
  static constexpr std::uint32_t kNoCombination = 6;
  enum Action : std::uint32_t { kActionOpen = 0, kActionClose = 1 };

  static constexpr std::uint16_t kMsgOpen = 0x996, kMsgClose = 0x997, kMsgAutoOn = 0x998, kMsgAutoOff = 0x999;
  static constexpr std::uint16_t kMsgOpenAtOnce = 0x99A, kMsgClosedAtOnce = 0x99B;
  static constexpr std::uint32_t kConditionOpenWanted = 156, kConditionClosed = 157;
  static constexpr std::uint32_t kSoundLoop = 0, kSoundStop = 1;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override {
    (void)stream;
    (void)mode;
    return 1;
  }
  std::int32_t AfterLoad(std::uint32_t mode) override { return CKLifeObject::AfterLoad(mode); }
  // The mechanism's clear, then the detector arrays are freed.
  void ReleaseData() override;
  // 0 for the six door messages below, 1 for any other.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  // 156 binds IsOpenWanted, 157 IsClosed (answers 0); 1 otherwise.
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  // The object notification switches the door off.
  void OnPlayStart(std::uint32_t flag) override;
  // Every pair without a state: 0 would read "entered A" in every pair, a combination that
  // can open the door with no hero near.
  void OnStart() override;
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  // Sounds 0 and 1 follow the door node; the argument is not used.
  void AttachSounds(CKObject* object);
  // The hook's set-up slot (the loader, once the door's file is in): AttachSounds.
  void SetUpNode(CKObject* node) override { AttachSounds(node); }
  // On: open wanted := bit 8, automatic := bit 9; off: bits 6 and 7. Into automatic resets the sensors.
  void Toggle(bool on) override;

  bool IsOpenWanted() { return (m_u32Flags & kFlagOpenWanted) != 0; }
  bool IsClosed() { return m_fOpening == 0.0f; }

  // One frame of the automatic mode (public for the tests).
  void UpdateSensors();
  void ResetSensors();
  std::uint32_t GetPairState(std::uint32_t pair) const { return (m_u32SensorStates >> (3 * pair)) & 7u; }
  std::uint32_t GetCombination() const { return (m_u32Flags & kCombinationMask) >> kCombinationShift; }
  // The first-match combination of the pair states of the first `count` pairs.
  static std::uint32_t Combine(std::uint32_t states, std::uint32_t count);

  // ---- record ----
  float m_fMaxOpening = 0.0f;
  float m_fSpeed = 0.0f;
  float m_fEffectHeight = 0.0f;
  std::uint16_t m_u16Actions = 0;
  std::uint8_t m_u8PairCount = 0;
  std::vector<CKDetectorBase*> m_DetectorsA;
  std::vector<CKDetectorBase*> m_DetectorsB;
  CKSoundDictionaryID* m_pSounds = nullptr;
  CKCollisionObject* m_pMesh = nullptr;
  CSGLeaf* m_pSecondLeaf = nullptr;
  CKPFGraphTransition* m_apTransitions[2] = {};
  CKEventList m_OpenedList;
  CKEventList m_ClosedList;
  CKFxData* m_pEffect = nullptr;

  // ---- run time ----
  std::uint32_t m_u32SensorStates = 0;
  float m_fOpening = 0.0f;
  CKVector3 m_vClosedPosition{0.0f, 0.0f, 0.0f};
  // No axis before the first activation: a door whose axis keeps the direction does not move.
  CKVector3 m_vOpenDirection{0.0f, 0.0f, 0.0f};
  // An activation has taken the closed position: the leaves may be placed.
  bool m_bPlaced = false;

 private:
  CSGMovable* DoorNode() const;
  void SetPairState(std::uint32_t pair, std::uint32_t state);
  void ComputeOpenDirection();
  void SetPose(bool open);
  void EnterOpenState();
  void EnterClosedState();
  void PlaceLeaves();
  // A particles effect: attached to the door node at the effect height, one particle life.
  void SetUpEffect();
  void StartEffect();
  void PlayLoop();
  void PlaySound(std::uint32_t index, bool stop);
  // The pending close comes due once the door stands farther than the camera's distance
  // to the current hero, plus 0.5, from that hero (horizontally).
  bool IsHeroFarEnough() const;
};
