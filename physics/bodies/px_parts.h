#pragma once
// The small physics data classes: the vehicle parts (motor, axle shaft,
// brake), the joint frame record CKPxFilter, and the two per-body reports.
// The vehicle parts' tables are carried as raw 4-byte values; nothing reads them.
//
// Threading: main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "physics/bodies/px_base.h"

class CSGMovable;

class CKPxAxleShaft : public CKPxBase {
  K_CLASS(CKPxAxleShaft, CKPxBase, kFamilyLogic, 292)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  CKObject* m_pObject = nullptr;
  CKVector3 m_vVector{0.0f, 0.0f, 0.0f};
  float m_fValue = 0.0f;
};

class CKPxBrake : public CKPxBase {
  K_CLASS(CKPxBrake, CKPxBase, kFamilyLogic, 293)
 public:
  ~CKPxBrake() override { ReleaseData(); }
  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  std::uint8_t m_u8Byte = 0;
  CKObject* m_pObject = nullptr;
  std::uint8_t m_u8State = 0;
  CKPxArray<std::uint32_t> m_Table;
  std::uint32_t m_u32State = 0;
  float m_fFirst = 0.0f;
  CKPxArray<CKObject*> m_Objects;
  float m_fLast = 0.0f;
};

class CKPxMotor : public CKPxBase {
  K_CLASS(CKPxMotor, CKPxBase, kFamilyLogic, 291)
 public:
  ~CKPxMotor() override { ReleaseData(); }
  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  std::uint8_t m_u8First = 0;
  CKObject* m_pObject = nullptr;
  std::uint8_t m_u8Second = 0;
  CKPxArray<std::uint32_t> m_Curve;  // K values
  std::uint8_t m_u8State = 2;
  float m_fCurveValue = 0.0f;
  CKPxArray<std::uint32_t> m_aCurves[3];  // K values each, present only when K > 0
  std::uint8_t m_u8State2 = 0;
  CKPxArray<std::uint32_t> m_TableL;
  std::uint32_t m_au32State[2] = {};
  float m_afValues[2] = {};
  CKPxArray<std::uint32_t> m_TableP;
  std::uint16_t m_u16Value = 0;
  float m_afFloats[4] = {};
  CKPxArray<CKObject*> m_Objects;
  float m_fLast = 0.0f;
};

// The filter's description: its leading fields and its first two matrices by value.
struct CKPxFilterDesc {
  std::uint8_t m_u8Byte = 0;
  CKVector3 m_vFirst{0.0f, 0.0f, 0.0f};
  float m_afFirst[2] = {};
  CKVector3 m_vSecond{0.0f, 0.0f, 0.0f};
  float m_afSecond[2] = {};
  CKMatrix m_First{};
  CKMatrix m_Second{};
};

class CKPxFilter : public CKObject {
  K_CLASS(CKPxFilter, CKObject, kFamilyLogic, 313)
 public:
  ~CKPxFilter() override { ReleaseData(); }
  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  void GetDesc(CKPxFilterDesc* out) const;
  // With a scene node, its modelling matrix becomes the fourth matrix x the second.
  void SetDesc(const CKPxFilterDesc* in);

  std::uint8_t m_u8Byte = 0;
  CKVector3 m_vFirst{0.0f, 0.0f, 0.0f};
  float m_afFirst[2] = {};
  CKVector3 m_vSecond{0.0f, 0.0f, 0.0f};
  float m_afSecond[2] = {};
  CKMatrix* m_apMatrices[4] = {};  // owned
  CSGMovable* m_pNode = nullptr;
};

// One 64-byte record of a constraint report list; its content belongs to the reader.
struct CKPxReportRecord {
  std::uint8_t m_au8Bytes[64];
};

// A contact as a constraint report keeps it in one record: the contact point
// relative to the body, the other body (null: the static world) and the
// contact point relative to that body.
struct CKPxContactRecord {
  CKVector3 m_vPoint{0.0f, 0.0f, 0.0f};
  class CKPxBody* m_pOther = nullptr;
  CKVector3 m_vOtherPoint{0.0f, 0.0f, 0.0f};
};
CKPxContactRecord PxReadContact(const CKPxReportRecord& record);
void PxWriteContact(CKPxReportRecord* record, const CKPxContactRecord& contact);

class CKPxConstraintReport : public CKObject {
  K_CLASS(CKPxConstraintReport, CKObject, kFamilyLogic, 345)
 public:
  static constexpr std::uint32_t kSlotLists = 20;

  ~CKPxConstraintReport() override { ReleaseData(); }
  void ReleaseData() override;
  // Record: three u16 settings; each list gets room for one record.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // What a body falling asleep does: no records, the slot lists empty.
  void Clear();
  // The contacts with other bodies: the records counted by both the record
  // count and the list, never past either.
  std::uint32_t GetContactCount() const;
  CKPxContactRecord GetContact(std::uint32_t index) const;
  // The ring of contact groups: the slots from the first slot up to (not
  // including) the ring's end, in ring order; the ring is at most kSlotLists
  // long and a size of 0 holds no group.
  std::uint32_t GetGroupCount() const;
  // Group `index` (0 the oldest); null past the count.
  const CKPxArray<CKPxReportRecord>* GetGroup(std::uint32_t index) const;

  std::uint16_t m_u16Setting = 0;
  CKPxArray<CKPxReportRecord> m_Constraints;
  std::uint16_t m_u16RecordCount = 0;
  CKPxArray<CKPxReportRecord> m_aSlots[kSlotLists];
  std::uint16_t m_au16Settings[2] = {};  // the first is the slot ring's size
  std::uint16_t m_au16Runtime[3] = {};   // [1] the ring's end, [2] its first slot
};

struct CKPxParameterSample {
  // Linear acceleration, linear velocity (world, body axes), world position,
  // angular acceleration, angular velocity (world, body axes).
  CKVector3 m_avQuantities[7];
  float m_fTimeStep = 0.0f;
};

class CKPxParameterReport : public CKObject {
  K_CLASS(CKPxParameterReport, CKObject, kFamilyLogic, 346)
 public:
  ~CKPxParameterReport() override { ReleaseData(); }
  void ReleaseData() override;
  // Record: the u16 ring size.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  // Writes the sample at the newest index (appended when the index reaches
  // the sample count) and takes it into the averages. A ring size of 0 stops sampling.
  void TakeSample(const CKPxParameterSample& sample);
  // The averages over the window after the newest sample; `next` becomes the newest index.
  void AddSample(std::uint16_t next);
  // The seven averages, the total and both indices to zero.
  void ClearSampling();

  CKPxArray<CKPxParameterSample> m_Samples;
  std::uint16_t m_u16RingSize = 0;
  CKVector3 m_avAverages[7] = {};
  float m_fTotalTime = 0.0f;
  std::uint16_t m_u16Newest = 0;
  std::uint16_t m_u16Oldest = 0;
};
