#pragma once
// The light puzzle: rays cast visible beams, mirrors send them on, receptacles
// fill when a beam reaches them (mirror.h, receptacle.h).
// - CKHkLightMeca (family 2, class 2, type 130, abstract): the shared record
//   (flags byte, beam width, target radius, ray length, light delay, component,
//   target and pivot hot spots, linked mechanism, on and off lists) and the
//   beam's free length against the ground meshes and ground edges.
// - CKHkLightRay (class 3, type 194, "CKHkLightRay"): while on, traces its beam
//   along its node's up axis, lights the nearest target in clear view and,
//   after that target's delay, offers it the beam (0x996 ops 0, 1, 2).
//   A target that lets a beam go answers with a leave (op 1) naming the ray
//   itself, and the ray forgets it.
// - CKLightMecaCpnt (family 6, class 7, type 454, "CKLightMecaCpnt"): the
//   puzzle's target list, the ten fog-box beam slots and the shared marker.
// Beam protocol: 0x996 carries a CKLightRayEvent; 0x997 a world point (or
// nothing) from a ray to its linked mechanism; 0x998 / 0x999 switch on / off.
// Main thread only.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "game/mechanisms/meca_component.h"
#include "game/mechanisms/meca_hook.h"
#include "input_logic/event_list.h"
#include "physics/collision/query_records.h"

class CFogBoxNodeFx;
class CKClock;
class CKHkLightRay;
class CKLightMecaCpnt;
class CSGHotSpot;
class CSGMovable;

struct CKLightRayEvent {
  enum : std::uint8_t { kArrive = 0, kLeave = 1, kForceArrive = 2 };
  std::uint8_t m_u8Op = kArrive;
  CKHkLightRay* m_pRay = nullptr;
};

class CKHkLightMeca : public CKHkMeca {
  K_KIND(CKHkLightMeca, CKHkMeca, MakeTypeId(kFamilyHook, 2))
 public:
  static_assert(kTypeId == 130);
  static constexpr std::uint8_t kFlagTarget = 0x02, kFlagOn = 0x08, kFlagReceiving = 0x10, kFlagLatching = 0x20,
                                kFlagBeamHidden = 0x40;
  static constexpr std::uint16_t kMsgRayEvent = 0x996, kMsgHitReport = 0x997, kMsgSwitchOn = 0x998,
                                 kMsgSwitchOff = 0x999;
  static constexpr std::uint32_t kConditionOn = 156, kConditionReceiving = 157;

  // The hook's record, then in mode 0 the light record. 0, logged, when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override { return CKLifeObject::AfterLoad(mode); }
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void OnStart() override { OnRestart(); }
  void OnRestart() override { ResetLight(); }
  void Update(CKClock* frame) override { (void)frame; }
  // The mechanism's activation, the light reset, then a target joins the component's list.
  void Activate() override;
  void Deactivate() override;
  void ReleaseData() override;

  // Lit since `time`.
  virtual void Illuminate(float time);

  // The free length of the beam along the node's up axis: the nearer of the ground hit and
  // the ground-edge crossing; also sets the beam end point.
  float CastLightRay();
  void ResetLight();

  bool IsOn() { return (m_u8LightFlags & kFlagOn) != 0; }
  bool IsReceiving() { return (m_u8LightFlags & kFlagReceiving) != 0; }
  void SetFlag(std::uint8_t flag, bool on) {
    m_u8LightFlags = on ? static_cast<std::uint8_t>(m_u8LightFlags | flag)
                        : static_cast<std::uint8_t>(m_u8LightFlags & ~flag);
  }

  CSGMovable* Node() const;
  // Where beams aim: false without a target hot spot (never a target then).
  bool GetTargetPoint(CKVector3* out) const;
  // The beam's origin and unit direction (node's world position and up axis); false without a node.
  bool GetBeam(CKVector3* origin, CKVector3* unitUp) const;
  // Whether `point` lies within the target radius of the target hot spot, per axis and in distance.
  bool IsWithinTargetRadius(const CKVector3& point) const;

  // ---- record ----
  std::uint8_t m_u8LightFlags = 0;
  float m_fBeamWidth = 0.0f;
  float m_fTargetRadius = 0.0f;
  float m_fRayLength = 0.0f;
  float m_fLightDelay = 0.0f;
  CKLightMecaCpnt* m_pComponent = nullptr;
  CSGHotSpot* m_pTargetHotSpot = nullptr;
  CSGHotSpot* m_pPivotHotSpot = nullptr;
  CKHkLightMeca* m_pLinked = nullptr;
  CKEventList m_OnEvents;
  CKEventList m_OffEvents;

  // ---- run time ----
  CKVector3 m_vBeamEnd{0.0f, 0.0f, 0.0f};
  float m_fLitSince = 0.0f;
  std::uint8_t m_u8Lit = 0;
  CKRayHit m_RayHit;
  CKEdgeHit m_EdgeHit;
  std::uint8_t m_u8RayHitFlag = 0;
  std::uint8_t m_u8EdgeHitFlag = 0;
};

class CKHkLightRay : public CKHkLightMeca {
  K_CLASS(CKHkLightRay, CKHkLightMeca, kFamilyHook, 3)
 public:
  static_assert(kTypeId == 194);
  static constexpr float kBeamBoxScale = 0.006666667f;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  void OnPlayStart(std::uint32_t flag) override {
    (void)flag;
    Toggle(false);
  }
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  // With a linked mechanism the ray goes off; else its on bit comes from the toggle setting.
  void Toggle(bool on) override;

  // One frame of the beam protocol at `time`.
  void TraceBeam(float time);
  void SwitchOn();
  void SwitchOff();

  // ---- record ----
  CKObject* m_pFreeBeamAnim = nullptr;
  CKObject* m_pTargetBeamAnim = nullptr;
  CSGMovable* m_pTargetBeamNode = nullptr;
  std::uint8_t m_u8ToggleSetting = 0;
  std::uint8_t m_u8BeamAlpha = 254;

  // ---- run time ----
  CKHkLightMeca* m_pCurrentTarget = nullptr;
  CKHkLightMeca* m_pCandidate = nullptr;
  float m_fFreeFade = 0.0f;
  float m_fTargetFade = 0.0f;

 private:
  void ForgetTarget(CKHkLightMeca* target, bool sendLeave);
  std::int32_t SendEvent(CKHkLightMeca* target, std::uint8_t op);
  std::int32_t ReportHit(const CKVector3* point);
  void UpdateBeamBox();
  void UpdateFades(float dt, bool on);
};

class CKLightMecaCpnt : public CKMecaBaseCpnt {
  K_CLASS(CKLightMecaCpnt, CKMecaBaseCpnt, kFamilyComponent, 7)
 public:
  static_assert(kTypeId == 454);
  static constexpr std::uint32_t kBeamSlots = 10;
  static constexpr std::uint32_t kTargetStep = 5;

  struct BeamSlot {
    CFogBoxNodeFx* m_pEffect = nullptr;
    CKHkLightMeca* m_pUser = nullptr;
  };

  // Slot 9 first, slot 0 last, then the marker node, the u32, the two flags. 0, logged, when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Target list back to 5 free entries, marker owner and slot users cleared.
  void OnAfterLoad() override;
  void Clear() override;

  // The nearest target near the ray's beam and in clear view; `best` in: the free length, out: its distance.
  CKHkLightMeca* FindTarget(CKHkLightMeca* ray, float* best);
  void AddTarget(CKHkLightMeca* meca);
  void RemoveTarget(CKHkLightMeca* meca);
  std::uint32_t GetTargetCount() const { return m_u32TargetCount; }
  std::uint32_t GetTargetCapacity() const { return static_cast<std::uint32_t>(m_Targets.size()); }
  CKHkLightMeca* GetTarget(std::uint32_t i) const { return i < m_u32TargetCount ? m_Targets[i] : nullptr; }

  void SetBeamBox(CKHkLightMeca* user, const CKMatrix& matrix, float size);
  void RemoveBeamBox(CKHkLightMeca* user);
  void ShowMarker(CKHkLightMeca* owner, const CKMatrix& matrix);
  void HideMarker(CKHkLightMeca* owner);

  BeamSlot m_aSlots[kBeamSlots];
  CKObject* m_pMarkerNode = nullptr;
  CKHkLightMeca* m_pMarkerOwner = nullptr;
  std::uint32_t m_u32Value = 0;
  std::uint8_t m_u8SpeedRamp = 0;
  std::uint8_t m_u8StickSteering = 0;

 private:
  // Storage grows and shrinks by 5; the count is the used part.
  std::vector<CKHkLightMeca*> m_Targets;
  std::uint32_t m_u32TargetCount = 0;
};

namespace light_detail {
// Whether the segment from `origin` along `motion` is clear of ground edges and meshes.
bool IsSegmentClear(const CKVector3& origin, const CKVector3& motion);
float Distance(const CKVector3& a, const CKVector3& b);
// The node's world matrix brought up to date (null without a node).
const CKMatrix* WorldOf(const CSGMovable* node);
// The hot spot's world matrix, its node's brought up to date first; false without a node.
bool HotSpotMatrix(const CSGHotSpot* spot, CKMatrix* out);
// A collision volume hangs under `node` (taken from its current parent) or under nothing; both
// do nothing for a volume that is no scene node.
void ParentVolume(CKObject* volume, CSGMovable* node);
void UnparentVolume(CKObject* volume);
// Switches a collision volume on or off in the collision service.
void SetVolumeActive(CKObject* volume, bool on);
}  // namespace light_detail
