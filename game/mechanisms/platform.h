#pragma once
// CKHkPlatform (family 2, class 233, type 14914, "CKHkPlatform"): the moving
// platform. It carries its scene node and its collision grounds and walls along
// a straight segment or a path curve, waits at the ends, eases near them, and
// obeys messages 0x996 to 0x9A3. Heroes ride it on its dynamic grounds; it can
// tilt under their weight, face its direction of travel, take its height from
// the ground below, block its footprint in the path grid and tell the followers
// standing on it whether they may follow. Its update key is the largest, so it
// moves before the other hooks of its bundle (the heroes on it see the new
// position in the same frame). Main thread only.
//
// Travel modes (end handling): 0 stopped; 1 loop (the length jumps back to 0
// and waits); 2 back and forth; 3 one way (stops at the length); 4 back and
// stop (stops at 0); 5 there and back (back from the length, stops at 0); 6 and
// 7 have no end handling (a platform travelling forwards in them stays at the
// end, firing the end events every frame: level data uses them only so).

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "game/mechanisms/meca_hook.h"
#include "input_logic/event_list.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/query_records.h"

class CKCurve;
class CKSoundDictionaryID;
class CSGMovable;

class CKHkPlatform : public CKHkMeca {
  K_CLASS(CKHkPlatform, CKHkMeca, kFamilyHook, 233)
 public:
  static_assert(kTypeId == 14914);

  static constexpr std::uint32_t kGroundSnap = 1u << 3;
  static constexpr std::uint32_t kFaceTravel = 1u << 4;
  static constexpr std::uint32_t kTiltFirst = 1u << 5;
  static constexpr std::uint32_t kTiltSecond = 1u << 6;
  static constexpr std::uint32_t kTellFollowers = 1u << 7;
  static constexpr std::uint32_t kFollowCurve = 1u << 8;
  static constexpr std::uint32_t kMarking = 1u << 9;
  static constexpr std::uint32_t kInitialModeShift = 10;
  static constexpr std::uint32_t kInitialMarking = 1u << 13;
  static constexpr std::uint32_t kToggleModeShift = 14;
  static constexpr std::uint32_t kMarkEveryNode = 1u << 17;
  static constexpr std::uint32_t kToggleMarking = 1u << 18;
  static constexpr std::uint32_t kLeadersTilt = 1u << 19;
  static constexpr std::uint32_t kFace3D = 1u << 20;
  static constexpr std::uint32_t kOwnTiltAxes = 1u << 21;
  static constexpr std::uint32_t kModeShift = 22, kModeMask = 7u << kModeShift;
  static constexpr std::uint32_t kBackwards = 1u << 25;
  static constexpr std::uint32_t kMarked = 1u << 26;
  // Bit 1 of the first ground's ground flags (its slide bit): tilted beyond the walkable tilt.
  static constexpr std::uint16_t kGroundTooSteep = kGroundSlide;

  static constexpr std::uint16_t kMsgReset = 0x996, kMsgToStart = 0x997, kMsgToEnd = 0x998, kMsgToInitial = 0x999,
                                 kMsgStop = 0x99A, kMsgResume = 0x99B, kMsgLoop = 0x99C, kMsgBackAndForth = 0x99D,
                                 kMsgOneWay = 0x99E, kMsgBackAndStop = 0x99F, kMsgThereAndBack = 0x9A0,
                                 kMsgMarkOn = 0x9A1, kMsgMarkOff = 0x9A2, kMsgOtherEnd = 0x9A3;
  static constexpr std::uint16_t kHeroMsgMayFollow = 0xC3B, kHeroMsgStay = 0xC41;
  static constexpr std::uint32_t kCondAtStart = 350, kCondAtEnd = 351, kCondTravelling = 352, kCondForwards = 353,
                                 kCondBackwards = 354;
  enum Sound : std::uint32_t { kSoundStart = 0, kSoundTravel = 1, kSoundStop = 2, kSoundTilt = 3 };
  static constexpr float kMinEasing = 0.1f;
  static constexpr float kTiltSoundChange = 0.001f;

  CKHkPlatform() { m_u32UpdateKey = 0xFFFFFFFFu; }

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  void Clear() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  // With a non-zero argument (owner on) the footprint is unmarked; then reset and placed.
  void OnPlayStart(std::uint32_t flag) override;
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  // Sounds 1, 2, 0 and 3 follow the node.
  void SetUpNode(CKObject* node) override;
  void Toggle(bool on) override;

  void ResetPlatform();
  void PlaceAt(float distance, bool remark);
  // The travel point at distance d (without the offset) and its unit direction.
  CKVector3 TravelPoint(float d, CKVector3* direction);
  CKQuaternion FacingRotation(const CKVector3& v) const;
  void Mark(bool on);

  std::uint32_t GetMode() const { return (m_u32Flags & kModeMask) >> kModeShift; }
  void SetMode(std::uint32_t mode) { m_u32Flags = (m_u32Flags & ~kModeMask) | ((mode & 7u) << kModeShift); }
  bool IsBackwards() const { return (m_u32Flags & kBackwards) != 0; }
  bool AtStart() { return m_fDistance <= 0.0f; }
  bool AtEnd() { return m_fDistance >= m_fLength; }
  bool IsTravelling() { return m_fDistance > 0.0f && m_fDistance < m_fLength && GetMode() != 0; }
  bool IsTravellingForwards() { return IsTravelling() && !IsBackwards(); }
  bool IsTravellingBackwards() { return IsTravelling() && IsBackwards(); }
  CKCollisionObject* FirstGround() const { return m_Collision.empty() ? nullptr : m_Collision[0]; }

  // ---- record ----
  std::vector<CKCollisionObject*> m_Collision;
  CKCurve* m_pCurve = nullptr;
  float m_fMaxWalkableTilt = 0.0f;
  float m_fForwardSpeed = 0.0f;
  float m_fWaitTime = 0.0f;
  float m_fStartEasing = 0.0f;
  float m_fInitialPosition = 0.0f;
  float m_fTiltGain[2] = {0.0f, 0.0f};
  float m_fTiltResponse = 0.0f;
  float m_fTiltLimit[2] = {0.0f, 0.0f};
  float m_fFacingResponse = 0.0f;
  float m_fUnused = 0.0f;
  float m_fLength = 0.0f;
  float m_fHalfLength = 0.0f;
  float m_fHalfWidth = 0.0f;
  float m_fEndEasing = 0.0f;
  float m_fBackwardSpeed = 0.0f;
  float m_fAlternatePosition = 0.0f;
  std::uint32_t m_u32SoundId = 0;
  CKVector3 m_vOffset{0.0f, 0.0f, 0.0f};
  CKVector3 m_vStart{0.0f, 0.0f, 0.0f};
  CKVector3 m_vTravel{0.0f, 0.0f, 0.0f};
  CKQuaternion m_qInitial{};
  CKSoundDictionaryID* m_pSounds = nullptr;
  CKGroundProbe m_Probe;
  CKGroundContact m_Contact;
  CKEventList m_EndList;
  CKEventList m_StartList;

  // ---- run time ----
  float m_fDistance = 0.0f;
  float m_fWait = 0.0f;
  CKQuaternion m_qTilt{};
  CKQuaternion m_qOrientation{};
  CKVector3 m_vMarkedCentre{0.0f, 0.0f, 0.0f};
  std::uint16_t m_u16MarkedNode = 0xFFFF;
  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  float m_fTiltAngle[2] = {0.0f, 0.0f};
  // The box the footprint marked (so that the unmark clears what the mark set).
  CKVector3 m_vMarkedMin{0.0f, 0.0f, 0.0f}, m_vMarkedMax{0.0f, 0.0f, 0.0f};

 private:
  CSGMovable* Node() const;
  void StartMoving(bool backwards, std::uint32_t mode);
  void StartSounds(bool travelAlways);
  void StopSound();
  void PlaySound(std::uint32_t index, bool loop);
  void StopLoop(std::uint32_t index);
  void ReachStart();
  void ReachEnd();
  void SnapToGround();
  void Tilt(const CKVector3& first, const CKVector3& second, CKQuaternion* target);
  void TellFollowers();
  void SetNodeMatrix();
  void SetAllActive(bool on);
};
