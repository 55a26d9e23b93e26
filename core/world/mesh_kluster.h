#pragma once
// CKMeshKluster: scene objects of a level switched and sorted together. A
// toggle flips the switch byte and hands it to the objects of arrays A and B;
// the visible list holds the active objects of A, largest sort key first.
// A sector's clusters form a chain (m_pNext) from the sector's first cluster.
//
// CKMeshKlusterItem: what the cluster's objects answer. Their classes decide
// what the switch byte does, which bit is their active bit and their sort key.

#include <cstdint>

#include <atomic>

#include "core/math/math.h"
#include "core/objects/object.h"

class CKMeshKlusterItem : public CKObject {
  K_KIND(CKMeshKlusterItem, CKObject, MakeTypeId(kFamilyCrossFamily, 2))
 public:
  virtual void SetSwitch(std::uint8_t value) { (void)value; }
  virtual bool IsActiveItem() const { return false; }
  virtual float GetSortKey() const { return 0.0f; }
};

class CKMeshKluster : public CKObject {
  K_CLASS(CKMeshKluster, CKObject, kFamilyLogic, 66)
 public:
  CKMeshKluster() { s_liveCount.fetch_add(1, std::memory_order_relaxed); }
  ~CKMeshKluster() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;

  // Sets bit 0 of the level's change flags, then toggles.
  virtual void Refresh(void* ignored);
  virtual void ClearVisible(void* ignored);
  virtual void Toggle(void* ignored);

  std::uint16_t GetVisibleCount() const { return m_u16VisibleCount; }
  CKMeshKlusterItem* GetVisible(std::uint32_t i) const { return i < m_u16VisibleCount ? m_ppVisible[i] : nullptr; }
  std::uint8_t GetSwitch() const { return m_u8Switch; }
  // Clusters that exist: no chain of distinct clusters is longer, so every chain walk stops there.
  static std::uint32_t GetLiveCount() { return s_liveCount.load(std::memory_order_relaxed); }

  CKMeshKluster* m_pNext = nullptr;  // the next cluster of the sector's chain
  CKBox m_Box{};
  // Null and wrong-kind entries of the stored arrays stay null and are passed over.
  CKMeshKlusterItem** m_ppA = nullptr;
  std::uint16_t m_u16CountA = 0;
  CKMeshKlusterItem** m_ppVisible = nullptr;  // room for m_u16CountA entries
  std::uint16_t m_u16VisibleCount = 0;
  CKMeshKlusterItem** m_ppB = nullptr;
  std::uint16_t m_u16CountB = 0;
  CKMeshKlusterItem** m_ppC = nullptr;
  std::uint16_t m_u16CountC = 0;
  std::uint8_t m_u8Switch = 0;

 private:
  // Clusters are created on the streaming thread too.
  static inline std::atomic<std::uint32_t> s_liveCount{0};
  // Only while bit 0 of the level's change flags is set.
  void RebuildVisible();
};
