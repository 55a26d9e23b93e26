#pragma once
// Bridges: N segments that slide out one after another along their local z
// axis, each unfolding a piece once out; the last segment then rises.
// - CKHkBridge (family 2, class 39, type 2498, abstract): the segments, the
//   nine-state machine (switched with SetFrameState), the messages and the
//   heroes walked off the bridge while it closes.
// - CKHkButterflyBridge (class 45, type 2882, "CKHkButterflyBridge"): two wings
//   per segment (pieces 2i and 2i+1) swing down from upright to flat; P = 2N,
//   or P = 0 for a bridge without wings.
// - CKHkFoldawayBridge (class 257, type 16450, "CKHkFoldawayBridge"): one plate
//   per segment (P = N) rises on a damped spring.
// States: 0 retracted, 1 extending, 2 extended, 3 unfolding, 4 raising,
// 5 lowering, 6 folding, 7 retracting, 8 paused. A load whose counts do not
// fit the tables (N = 0, or P not as above) fails, logged. Main thread only.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "core/world/ramp.h"
#include "game/hero/hero_state_machine.h"
#include "game/mechanisms/meca_hook.h"
#include "input_logic/event_list.h"

class CKCollisionObject;
class CKHkHero;
class CKPFGraphTransition;
class CKSoundDictionaryID;
class CSGMovable;

class CKHkBridge : public CKHkMeca {
  K_KIND(CKHkBridge, CKHkMeca, MakeTypeId(kFamilyHook, 39))
 public:
  static_assert(kTypeId == 2498);

  enum State : std::uint8_t {
    kRetracted = 0,
    kExtending = 1,
    kExtended = 2,
    kUnfolding = 3,
    kRaising = 4,
    kLowering = 5,
    kFolding = 6,
    kRetracting = 7,
    kPaused = 8,
    kStateCount = 9,
  };
  enum Request : std::uint8_t { kOpen = 0, kClose = 1, kToggleRequest = 2 };
  static constexpr std::uint16_t kMsgUse = 0x93F, kMsgRelease = 0x940, kMsgOpen = 0x996, kMsgClose = 0x997,
                                 kMsgToggle = 0x998, kMsgOpenSteps = 0x999;
  static constexpr std::uint16_t kTeamMsgMoving = 0xC07, kTeamMsgStopped = 0xC08;
  static constexpr std::uint32_t kCondExtended = 156;
  static constexpr std::uint32_t kCarried = 3;
  static constexpr float kWalkTimeout = 5.0f;

  CKHkBridge();
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override { return CKLifeObject::AfterLoad(mode); }
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t ExecuteCommand(void* command) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void OnPlayStart(std::uint32_t flag) override { (void)ResetStartPose(flag); }
  void OnStart() override;
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  void SetUpNode(CKObject* node) override { AttachSounds(node); }

  // ---- the class's piece behaviour ----
  virtual void PosePiecesRetracted() = 0;
  virtual void PosePiecesExtended() = 0;
  virtual std::uint8_t UnfoldPiece(CKClock* frame, std::uint8_t event, std::uint8_t state) = 0;
  virtual std::uint8_t FoldPiece(CKClock* frame, std::uint8_t event, std::uint8_t state) = 0;
  virtual bool OwnsMesh(const CKCollisionObject* object) const = 0;

  bool ResetStartPose(std::uint32_t argument);
  void AttachSounds(CKObject* object);
  std::uint8_t NextState(std::uint8_t request);
  void SwitchTo(CKClock* frame, std::uint8_t state);
  std::uint8_t GetState() const { return m_Switch.m_u8Current; }
  bool IsExtended() { return m_Switch.m_u8Current == kExtended; }
  void PoseRetracted();
  void PoseExtended();
  bool AddHero(CKHkHero* hero);
  void TakeHero(CKHkHero* hero);
  void TryTakeHero(CKHkHero* hero);
  void TakeFollowers();
  void MoveHeroesOff(CKClock* frame);
  void ReleaseHero(std::uint32_t slot);
  void ReleaseAllHeroes();
  void NotifyMoving();
  void NotifyStopped();
  // The centre of transition 1's first area put on the ground; false without one.
  bool ExitPoint(CKVector3* out) const;

  // ---- record ----
  std::uint8_t m_u8SegmentCount = 0;
  std::vector<CKCollisionObject*> m_SegmentGrounds;
  std::vector<CSGMovable*> m_SegmentNodes;
  std::vector<CKCollisionObject*> m_SecondMeshes;
  float m_fSegmentLength = 0.0f;
  float m_fLoweredHeight = 0.0f;
  float m_fRaisedHeight = 0.0f;
  float m_fSlideSpeed = 0.0f;
  float m_fSlideAcceleration = 0.0f;
  std::uint32_t m_u32PieceCount = 0;
  std::vector<CKCollisionObject*> m_PieceMeshes;
  std::vector<CSGMovable*> m_PieceNodes;
  CKSoundDictionaryID* m_pSounds = nullptr;
  CKEventList m_aLists[3];
  std::uint8_t m_u8LockAfterExtending = 0;
  std::uint8_t m_u8Locked = 0;
  float m_fHeightRate = 0.0f;
  CKPFGraphTransition* m_apTransitions[4] = {};
  std::uint8_t m_u8NotifyTeam = 0;

  // ---- run time ----
  std::uint8_t m_u8Segment = 0;
  CKFrameStateSwitch m_Switch;
  CKFrameStateHandler m_apHandlers[kStateCount] = {};
  CKHkHero* m_apCarried[kCarried] = {};
  CKAccelRamp m_Ramp{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  float m_fHeight = 0.0f;
  std::uint8_t m_u8FullyOpen = 0;
  std::uint8_t m_u8StartExtended = 0;
  std::uint8_t m_u8StartApplied = 0;
  std::uint8_t m_u8Notified = 0;
  std::uint8_t m_u8StepMode = 0;
  std::uint32_t m_u32LogIndex = 0;

 protected:
  // The piece count the class accepts for N segments.
  virtual bool PieceCountFits(std::uint32_t pieces, std::uint32_t segments) const = 0;
  void PlaySound(std::uint32_t index, float pitch, float volume);
  void SetMeshActive(CKCollisionObject* object, bool on);
  bool OwnerOff() const { return (m_u32Flags & kLifeOwnerOff) != 0; }
  void PlaceSegment(std::uint32_t index, float slide);
  // The last segment's node; null without segments (a bridge whose load failed).
  CSGMovable* LastSegmentNode() const;

 private:
  std::uint8_t StateRetracted(CKClock* frame, std::uint8_t event, std::uint8_t state);
  std::uint8_t StateExtending(CKClock* frame, std::uint8_t event, std::uint8_t state);
  std::uint8_t StateExtended(CKClock* frame, std::uint8_t event, std::uint8_t state);
  std::uint8_t StateRaising(CKClock* frame, std::uint8_t event, std::uint8_t state);
  std::uint8_t StateLowering(CKClock* frame, std::uint8_t event, std::uint8_t state);
  std::uint8_t StateRetracting(CKClock* frame, std::uint8_t event, std::uint8_t state);
  std::uint8_t StatePaused(CKClock* frame, std::uint8_t event, std::uint8_t state);
  void ApplyStartPose();
  void FillHandlers();
  void RefreshMeshes();
  template <std::uint8_t (CKHkBridge::*Handler)(CKClock*, std::uint8_t, std::uint8_t)>
  static std::uint8_t Dispatch(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t state) {
    return (static_cast<CKHkBridge*>(owner)->*Handler)(frame, event, state);
  }
};

class CKHkButterflyBridge : public CKHkBridge {
  K_CLASS(CKHkButterflyBridge, CKHkBridge, kFamilyHook, 45)
 public:
  static_assert(kTypeId == 2882);
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void PosePiecesRetracted() override;
  void PosePiecesExtended() override;
  std::uint8_t UnfoldPiece(CKClock* frame, std::uint8_t event, std::uint8_t state) override;
  std::uint8_t FoldPiece(CKClock* frame, std::uint8_t event, std::uint8_t state) override;
  bool OwnsMesh(const CKCollisionObject* object) const override;
  bool HasWings() const { return m_u32PieceCount != 0; }
  void PoseWings(std::uint32_t segment, float angle);

  CKObject* m_pSpare = nullptr;
  float m_fWingSpeed = 0.0f;
  float m_fWingAngle = 0.0f;

 protected:
  bool PieceCountFits(std::uint32_t pieces, std::uint32_t segments) const override {
    return pieces == 0 || pieces == 2 * segments;
  }
};

class CKHkFoldawayBridge : public CKHkBridge {
  K_CLASS(CKHkFoldawayBridge, CKHkBridge, kFamilyHook, 257)
 public:
  static_assert(kTypeId == 16450);
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void PosePiecesRetracted() override;
  void PosePiecesExtended() override;
  std::uint8_t UnfoldPiece(CKClock* frame, std::uint8_t event, std::uint8_t state) override;
  std::uint8_t FoldPiece(CKClock* frame, std::uint8_t event, std::uint8_t state) override;
  bool OwnsMesh(const CKCollisionObject* object) const override;
  // One spring step towards the target; answers whether the position changed.
  bool StepSpring(float dt);

  float m_fUnfoldedHeight = 0.0f;
  float m_fStiffness = 0.0f;
  float m_fDamping = 0.0f;
  float m_fSnapTolerance = 0.0f;
  float m_fMaxDeviation = 0.0f;
  float m_fSpringTarget = 0.0f;
  float m_fSpringPosition = 0.0f;
  float m_fSpringSpeed = 0.0f;

 protected:
  bool PieceCountFits(std::uint32_t pieces, std::uint32_t segments) const override { return pieces == segments; }
};
