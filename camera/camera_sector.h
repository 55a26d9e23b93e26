#pragma once
// CKCameraSector: a zone of a level that says which cameras apply while the
// camera target stands in it. The camera service keeps the sectors in one
// ordered list per sector mode and takes the first qualifying sector of the
// current mode that holds the target (camera/camera_service.h).
//
// Record (load and save mode 0): u8 flags; box (max x, y, z, min x, y, z);
// u32 camera count N and N camera references; u32 reserved word; u32 enter
// transition; u32 leave transition; linked object reference; u8 reserved,
// distance rule, angle code, switch flags; u32 level sector; end events;
// enter events; f32 lifetime. The count is checked against the bytes left.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "core/objects/object.h"
#include "input_logic/event_list.h"

class CKCameraBase;

class CKCameraSector : public CKObject {
  K_CLASS(CKCameraSector, CKObject, kFamilyLogic, 8)
 public:
  // Flags byte.
  static constexpr std::uint8_t kInitiallyActive = 0x01;
  static constexpr std::uint8_t kActive = 0x02;
  static constexpr std::uint8_t kIn3D = 0x04;
  static constexpr std::uint8_t kKeep = 0x08;
  static constexpr std::uint8_t kOneShot = 0x10;
  static constexpr std::uint8_t kShapeShift = 5;
  static constexpr std::uint8_t kShapeBox = 0, kShapeCylinder = 1, kShapeSphere = 2, kShapeNone = 3;
  // Switch flags byte.
  static constexpr std::uint8_t kLeaveTypeOverride = 0x01;
  static constexpr std::uint8_t kAngleCut = 0x02;
  static constexpr std::uint8_t kNoWallTest = 0x04;
  // Messages.
  static constexpr std::uint16_t kMsgActivate = 0x700;
  static constexpr std::uint16_t kMsgDeactivate = 0x701;
  static constexpr std::uint8_t kAngleCodeCount = 11;
  // The class id of the lens flare whose first value replaces the far distance.
  static constexpr std::uint32_t kLensFlareClass = 109;

  ~CKCameraSector() override;
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void OnPlayStart(std::uint32_t flag) override;
  // The command record's second word: 0 switches the sector on, 1 off.
  std::int32_t ExecuteCommand(void* command) override;

  // Active, and bound to no streamed sector or to the level's current one.
  bool IsActive() const;
  bool Contains(const CKVector3& p) const;
  // The candidate the sector gives now (see docs/camera.md), or null.
  CKCameraBase* ChooseCamera();
  bool PickByDistance(const CKCameraBase* camera, float* best) const;
  bool PickByAngle(const CKCameraBase* camera, float* best) const;
  void Enter() { m_EnterEvents.Fire(this); }
  // One-shot and lifetime sectors end: end events, switched off.
  void Leave();

  std::uint8_t GetShape() const { return static_cast<std::uint8_t>((m_u8Flags >> kShapeShift) & 3); }
  bool HasCameras() const { return !m_Cameras.empty(); }
  // The lens flare's far distance when the linked object is one; false otherwise.
  bool GetLinkedFarDistance(float* far) const;

  CKBox m_Box{};
  std::vector<CKCameraBase*> m_Cameras;  // not owned
  CKObject* m_pLinked = nullptr;         // not owned
  std::uint8_t m_u8Reserved = 0;
  std::uint8_t m_u8Flags = 0;
  std::uint8_t m_u8AngleCode = 0;
  std::uint8_t m_u8DistanceRule = 0;
  std::uint32_t m_u32ReservedWord = 0;
  std::uint32_t m_u32EnterTransition = 0;
  std::uint8_t m_u8SwitchFlags = 0;
  std::uint32_t m_u32LeaveTransition = 0;
  std::uint32_t m_u32LevelSector = 0;
  CKEventList m_EndEvents;
  CKEventList m_EnterEvents;
  float m_fLifetime = 0.0f;

 private:
  mutable bool m_bAngleCodeLogged = false;
};

// The pointer arrays and rows of the camera code.
struct CKRefArrayRow {
  CKObject* m_pKey = nullptr;
  void** m_ppData = nullptr;
  std::uint32_t m_u32Capacity = 0;
  std::uint32_t m_u32Count = 0;
};
// The row's array gets no data, capacity 1, count 0; null comes back unchanged.
CKRefArrayRow* InitRefArrayRow(CKRefArrayRow* row);
// Frees the row's data block: data null, count 0.
void FreeCountedArray(CKRefArrayRow* row);
// The data block reallocated to n entries (5 when n is 0), capacity n; the count stays.
// False (array unchanged) when out of memory.
bool ReservePtrArray(CKRefArrayRow* row, std::uint32_t n);
