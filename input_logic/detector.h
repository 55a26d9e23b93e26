#pragma once
// Detectors: a volume of a sector (box, sphere or one-way gate) watched for
// tracked scene nodes entering, staying, leaving or crossing. An event
// detector fires event lists on these changes; a music detector starts or
// stops music play lists while a node is inside. Main thread only: world
// positions are read on the main thread.

#include <cstdint>

#include "core/objects/object.h"
#include "game/enemies/multi_geometry_basic.h"
#include "input_logic/event_list.h"

struct CKVector3;
class CKDetectedMovable;

// The shape a detector watches, with the inside test detectors use.
class CMultiGeometry : public CMultiGeometryBasic {
  K_CLASS(CMultiGeometry, CMultiGeometryBasic, kFamilyLogic, 158)
 public:
  // Box: within the bounds on all three axes, bounds included. Sphere: within
  // the radius on each axis and within the stored squared radius. Gate and
  // none: never.
  bool IsInside(const CKVector3& point) const;
};

class CKDetectorBase : public CKObject {
  K_CLASS(CKDetectorBase, CKObject, kFamilyLogic, 156)
 public:
  // Flag bits. 1-3 are the detection state (computed); 4 is run-time; the rest
  // come from the level data and keep their loaded values.
  static constexpr std::uint32_t kEntered = 1u << 1;
  static constexpr std::uint32_t kInside = 1u << 2;
  static constexpr std::uint32_t kLeft = 1u << 3;
  static constexpr std::uint32_t kStateBits = kEntered | kInside | kLeft;
  static constexpr std::uint32_t kEnabled = 1u << 4;
  static constexpr std::uint32_t kEnabledAtStart = 1u << 5;
  static constexpr std::uint32_t kNotRunByService = 1u << 8;
  static constexpr std::uint32_t kAllInside = 1u << 10;
  // States for IsInState.
  enum : std::uint32_t { kStateEntered = 0, kStateInside = 1, kStateLeft = 2 };
  static constexpr std::uint16_t kMsgEnable = 0x1100;
  static constexpr std::uint16_t kMsgDisable = 0x1101;
  // Command record: u32 id, then a byte (0 enable, 1 disable).
  static constexpr std::uint32_t kCommandEnable = 50000;
  static constexpr std::uint32_t kConditionEnabled = 2;

  // Record (mode 0): flags, geometry reference, detected-movable list
  // reference, sector number; then enabled := flags bit 5. References that are
  // null or of another kind are left null (logged by the stream).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t ExecuteCommand(void* command) override;
  // 0: back to the enabling of the level data.
  void OnPlayStart(std::uint32_t flag) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;

  // One detection pass; false when the detector took no part (disabled, or
  // outside the current streamed sector while the game runs).
  virtual bool Detect();
  // True when the state bit is set and the detector is enabled.
  virtual bool IsInState(std::uint32_t state);
  // Enabled := value; disabling clears the detection state.
  virtual void Enable(std::uint8_t value);
  virtual bool ReservedQuery() { return false; }

  // Whether the move from a to b crosses the gate in its facing direction.
  static bool CrossesGate(const CMultiGeometryBasic::Gate& gate, const CKVector3& a, const CKVector3& b);
  // Bits 1-3 cleared (also offered to mechanisms that reset a linked detector).
  void ClearDetectionState();

  bool IsEnabled() const { return (m_u32Flags & kEnabled) != 0; }
  bool EnabledGetter() { return IsEnabled(); }
  std::uint32_t GetFlags() const { return m_u32Flags; }
  std::uint32_t GetSector() const { return m_u32Sector; }
  CMultiGeometry* GetGeometry() const { return m_pGeometry; }
  CKDetectedMovable* GetMovables() const { return m_pMovables; }

 protected:
  std::uint32_t m_u32Flags = 0;
  CMultiGeometry* m_pGeometry = nullptr;
  CKDetectedMovable* m_pMovables = nullptr;
  std::uint32_t m_u32Sector = 0;  // 0: any sector
};

class CKDetectorEvent : public CKDetectorBase {
  K_CLASS(CKDetectorEvent, CKDetectorBase, kFamilyLogic, 160)
 public:
  static constexpr std::uint32_t kConditionInside = 100;

  // Record: the base part, then the left, inside and entered events.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  // After a pass: entered, inside (every pass while inside), left, in that
  // order. With a gate, entered is a forward and left a backward crossing.
  bool Detect() override;

  bool InsideGetter() { return IsInState(kStateInside); }
  CKEventList& GetEnteredEvents() { return m_EnteredEvents; }
  CKEventList& GetInsideEvents() { return m_InsideEvents; }
  CKEventList& GetLeftEvents() { return m_LeftEvents; }

 private:
  CKEventList m_EnteredEvents;
  CKEventList m_InsideEvents;
  CKEventList m_LeftEvents;
};

class CKDetectorMusic : public CKDetectorBase {
  K_CLASS(CKDetectorMusic, CKDetectorBase, kFamilyLogic, 189)
 public:
  enum : std::uint32_t { kPlay = 0, kStop = 1 };

  // Record: the base part, then mode (u32), play list (u32), flag (byte).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // While inside: mode 0 plays play list n, mode 1 stops priority n; in every
  // mode the music service's acted flag is set.
  bool Detect() override;

  std::uint32_t GetMode() const { return m_u32Mode; }
  std::uint32_t GetPlayList() const { return m_u32PlayList; }

 private:
  std::uint32_t m_u32Mode = kPlay;
  std::uint32_t m_u32PlayList = 0;  // play-list number (mode 0) or priority level (mode 1)
  std::uint8_t m_u8Flag = 0;
};
