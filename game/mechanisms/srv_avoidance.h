#pragma once
// CKSrvAvoidance: keeps moving characters from walking into each other. The
// owners (enemies) register a CKAvoidanceRecord; every running frame the
// service compares every pair of taking-part records and adds to each record
// a push that separates the pair, weighted by their weights. The owners read
// the push in their own update. Directory entry 29. Main thread only.
//
// The service keeps borrowed pointers to records that live in level objects:
// every level load (Load, mode 0) and ReleaseData empty the list, and an
// owner unregisters before its record goes.

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/manager.h"

class CKObject;

// Owned by the registering object.
struct CKAvoidanceRecord {
  float m_fRadius = 0.0f;              // metres
  float m_fWeight = 1.0f;
  CKObject* m_pNode = nullptr;         // scene node; its world position is the record's position
  CKVector3 m_vPush{0.0f, 0.0f, 0.0f};  // written by the service every running frame
  std::uint32_t m_u32PushCount = 0;    // pairs that pushed the record this frame
};

class CKSrvAvoidance : public CKService {
  K_CLASS(CKSrvAvoidance, CKService, kFamilyService, 9)
 public:
  static_assert(kTypeId == 577);
  static constexpr std::uint32_t kUpdateKey = 170;
  static constexpr std::uint32_t kCapacity = 50;
  // The push fades from the touching distance to this many times it.
  static constexpr float kReachFactor = 1.5f;

  // Update order 170; takes the directory's avoidance slot, which the destructor gives back.
  CKSrvAvoidance();
  ~CKSrvAvoidance() override;
  // The directory's avoidance service, or null.
  static CKSrvAvoidance* Get();

  // Takes the directory slot (again); answers 1.
  std::int32_t Init() override;
  // Mode 0 registers the service in the saving manager's save list.
  std::int32_t Reset(std::uint32_t mode) override;
  // Mode 0 empties the record list; nothing is read. Answers 1.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Empties the record list.
  void ReleaseData() override;
  // Only in running mode (frame mode 0): clears every push, then pushes every pair.
  void Update(CKClock* frame) override;

  // Stores the record after the last one and clears its push. False (logged,
  // nothing stored) for a null record, one already registered, or a full list.
  bool Register(CKAvoidanceRecord* record);
  // The last record takes its place; a record not registered changes nothing.
  void Unregister(CKAvoidanceRecord* record);

  // One pass over the records as Update runs it, with `stamp` as the current
  // frame stamp (the renderer's in Update).
  void ComputePushes(std::uint16_t stamp);

  std::uint32_t GetCount() const { return m_u32Count; }
  CKAvoidanceRecord* GetRecord(std::uint32_t index) const { return index < m_u32Count ? m_apRecords[index] : nullptr; }

  CKAvoidanceRecord* m_apRecords[kCapacity] = {};  // borrowed
  std::uint32_t m_u32Count = 0;

 private:
  void Clear();
  bool m_bWarnedFull = false;
};

// The push pair rule for two records i and j with the offset d = j - i:
// adds the push of j to *pushJ and subtracts that of i from *pushI; false
// (nothing added) when they are too far apart. Exposed for the benchmark.
bool AvoidancePairPush(const CKVector3& d, float radiusI, float weightI, float radiusJ, float weightJ,
                       CKVector3* pushI, CKVector3* pushJ);
