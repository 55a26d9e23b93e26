#pragma once
// The bonus service: drops (CKBonusData) become spawn requests with due
// times; each frame the due ones launch a bonus from the level's pool of
// their key. CKSrvTimedQueue is the queue; CKSrvBonus, the registered
// service, fires the requests. Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/manager.h"

class CKBonusConfigType;
class CKBonusData;
class CKObject;

class CKSrvTimedQueue : public CKService {
  K_KIND(CKSrvTimedQueue, CKService, 513)
 public:
  static constexpr std::uint32_t kFirstCapacity = 10;
  static constexpr std::uint32_t kInitCapacity = 150;
  static constexpr std::uint32_t kGrowth = 10;
  static constexpr float kNoDueTime = -1.0f;  // due at once

  struct Request {
    std::uint32_t m_u32Key = 0;
    float m_fDueTime = kNoDueTime;
    CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};  // the drop point
    CKVector3 m_vVector{0.0f, 0.0f, 0.0f};    // x, z: to the landing point; y: vertical launch speed
  };

  // Update order 60; takes the directory's bonus slot, which the destructor gives back.
  CKSrvTimedQueue();
  ~CKSrvTimedQueue() override;
  // The directory's bonus service, or null.
  static CKSrvTimedQueue* Get();

  // u8 M and M references to placement rules (read in every mode). A null or
  // wrong-kind reference keeps its place empty: entries naming it drop nothing.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override { (void)mode; return 1; }
  void ReleaseData() override;  // frees the rule list
  void OnStart() override { m_fNow = 0.0f; }
  bool OnStop() override;  // drops every pending request
  void Update(CKClock* frame) override;
  std::int32_t Init() override;  // 150 records
  void Shutdown() override;

  // Turns a drop into requests around `target`: `origin` is the drop point,
  // `direction` the horizontal reference (only its x-z angle, save for a cone of 0 degrees).
  void QueueBonusData(const CKBonusData* data, const CKVector3& origin, const CKVector3& direction,
                      const CKVector3& target);
  void QueueBonusDataAt(const CKBonusData* data, const CKVector3& origin, const CKVector3& direction) {
    QueueBonusData(data, origin, direction, origin);
  }
  // Appends a request that is due at once, unless QueueBonusData gives it a time.
  void AddRequest(std::uint32_t key, const CKVector3& position, const CKVector3& vector);

  // The bonus flies straight to the collector instead of its landing point.
  virtual void OnRequestDueToCollector(std::uint32_t key, const CKVector3& position, const CKVector3& vector,
                                       CKObject* collector, bool last) = 0;
  virtual void OnRequestDue(std::uint32_t key, const CKVector3& position, const CKVector3& vector, bool last) = 0;

  std::uint32_t GetRequestCount() const { return m_u32Count; }
  std::uint32_t GetCapacity() const { return m_u32Capacity; }
  const Request* GetRequest(std::uint32_t index) const { return index < m_u32Count ? &m_pRequests[index] : nullptr; }
  float GetNow() const { return m_fNow; }
  std::uint8_t GetConfigTypeCount() const { return m_u8ConfigTypeCount; }
  CKBonusConfigType* GetConfigType(std::uint8_t index) const {
    return index < m_u8ConfigTypeCount ? m_ppConfigTypes[index] : nullptr;
  }
  // Installs a rule list in engine memory (tests, tools); false without memory.
  bool SetConfigTypes(CKBonusConfigType* const* types, std::uint8_t count);

 private:
  bool Reserve(std::uint32_t capacity);

  float m_fNow = 0.0f;
  Request* m_pRequests = nullptr;
  std::uint32_t m_u32Capacity = kFirstCapacity;
  std::uint32_t m_u32Count = 0;
  std::uint8_t m_u8ConfigTypeCount = 0;
  CKBonusConfigType** m_ppConfigTypes = nullptr;
};

class CKSrvBonus : public CKSrvTimedQueue {
  K_CLASS(CKSrvBonus, CKSrvTimedQueue, kFamilyService, 7)
 public:
  static_assert(kTypeId == 449);
  // A bonus from the pool of the key, launched along the vector; nothing
  // without a bonus group or a free bonus.
  void OnRequestDue(std::uint32_t key, const CKVector3& position, const CKVector3& vector, bool last) override;
  void OnRequestDueToCollector(std::uint32_t key, const CKVector3& position, const CKVector3& vector,
                               CKObject* collector, bool last) override;
};
