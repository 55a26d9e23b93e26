#pragma once
// CKCameraBeacon: a point of interest the camera turns towards while the
// camera service's target stays in the beacon's zone. Each frame an active
// beacon moves its zone with its node (when asked), tests the target point,
// counts the time inside and joins the service's active list (ordered by
// decreasing priority); the service chooses one beacon the view can show
// (CKSrvCamera::UpdateBeaconAim) and fires its aim start and end events.
//
// Record (mode 0, after the hook's): u8 flags (bit 0 initially active, bit 1
// the zone follows the node, bit 2 keep pitch when aiming), u8 priority, zone
// reference (a CMultiGeometryBasic: box or sphere), zone offset (3 f32, in
// the frame of the node's parent), f32 facing limit (cosine), u8 look height
// index, f32 delay, then the aim start and aim end event lists.

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/updatable.h"
#include "input_logic/event_list.h"

class CMultiGeometry;

// What a beacon is asked at the aim choice: the view's matrix, its depth
// range and window factors, the camera and the beacon chosen before.
struct CKBeaconQuery {
  CKVector3 m_vPoint{0.0f, 0.0f, 0.0f};
  CKMatrix m_Matrix{};
  float m_fNear = 0.0f;
  float m_fFar = 0.0f;
  float m_fWidthFactor = 0.0f;
  float m_fHeightFactor = 0.0f;
  const CKObject* m_pCamera = nullptr;
  const CKObject* m_pPrevious = nullptr;
  CKVector3 m_vCameraEye{0.0f, 0.0f, 0.0f};
  CKVector3 m_vCameraTarget{0.0f, 0.0f, 0.0f};
};

class CKHkBeaconBase : public CKHook {
  K_KIND(CKHkBeaconBase, CKHook, 1218)
 public:
  // The zone test of a frame (mode and frame length of the clock).
  virtual void UpdateZone(const CKClock* frame) = 0;
  virtual bool AcceptsView(const CKBeaconQuery& query) = 0;
};

class CKCameraBeacon : public CKHkBeaconBase {
  K_CLASS(CKCameraBeacon, CKHkBeaconBase, kFamilyHook, 22)
 public:
  static constexpr std::uint8_t kStateActive = 0x1;
  static constexpr std::uint8_t kStateWasInside = 0x2;
  static constexpr std::uint8_t kStateInside = 0x4;
  static constexpr std::uint8_t kFlagInitiallyActive = 0x1;
  static constexpr std::uint8_t kFlagZoneFollowsNode = 0x2;
  static constexpr std::uint8_t kFlagKeepPitch = 0x4;
  static constexpr std::uint16_t kMsgActivate = 0x700;
  static constexpr std::uint16_t kMsgDeactivate = 0x701;
  static constexpr std::uint32_t kConditionAimed = 1;

  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void OnPlayStart(std::uint32_t flag) override;
  std::int32_t ExecuteCommand(void* command) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  // The beacon's own frame runs its zone test: the object-life service, whose
  // hooks it belongs to, comes before the camera service in the level's order.
  void Update(CKClock* frame) override;
  void UpdateZone(const CKClock* frame) override;
  bool AcceptsView(const CKBeaconQuery& query) override;

  // Switching off also forgets the inside bits.
  void SetActive(bool active);
  void FireEvents(bool start);
  // Condition 1: the camera service aims at this beacon (a null argument holds while it aims at none).
  bool IsAimedAt(std::uint32_t argument);
  // The node's world position (the zone offset without a node).
  CKVector3 GetPosition() const;
  bool IsInside() const { return (m_u8State & kStateInside) != 0; }

  std::uint8_t m_u8State = 0;
  std::uint8_t m_u8Flags = 0;
  std::uint8_t m_u8Priority = 0;
  std::uint8_t m_u8LookHeightIndex = 0;
  CMultiGeometry* m_pZone = nullptr;  // level data
  CKVector3 m_vZoneOffset{0.0f, 0.0f, 0.0f};
  float m_fFacingLimit = 0.0f;
  float m_fDelay = 0.0f;
  float m_fTimeInside = 0.0f;
  CKEventList m_AimStartEvents;
  CKEventList m_AimEndEvents;

 private:
  bool ZoneHolds(const CKVector3& point) const;
};
