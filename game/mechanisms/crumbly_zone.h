#pragma once
// CKHkCrumblyZone (family 2, class 102, type 6530, "CKHkCrumblyZone"), a stand-in
// until the zone mechanisms: a piece of scenery with a 16-bit kind (0 scenery, 1
// obstacle, 2 bonus), an intact node with an optional second node, a broken node
// and the collision objects of each look. Crumble swaps the intact look for the
// broken one and switches the collision objects over; Restore swaps them back.
// No hit points, shakes, debris, dust or path marks yet. The chariot race drives
// its obstacles through these. Main thread only.
//
// Record (mode 0, after the hook's): u16 kind, then references: intact node,
// second node, broken node, intact collision object, broken collision object
// (each may be null). Save writes the same.

#include <cstdint>

#include "core/math/math.h"
#include "game/mechanisms/meca_hook.h"

class CKCollisionObject;

class CKHkCrumblyZone : public CKHkMeca {
  K_CLASS(CKHkCrumblyZone, CKHkMeca, kFamilyHook, 102)
 public:
  static_assert(kTypeId == 6530);
  enum Kind : std::uint16_t { kKindScenery = 0, kKindObstacle = 1, kKindBonus = 2 };

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;

  // The broken look replaces the intact one at `point` (kept as the break point); `chained` is
  // for zones that crumble together (none in the stand-in).
  void Crumble(const CKVector3& point, bool chained);
  // The intact look back, its collision on.
  void Restore();
  // Hidden: every node frozen and both collision objects off (flag bit 2 of the zone).
  void SetHidden(bool hidden);
  bool IsHidden() const { return m_bHidden; }
  bool IsBroken() const { return m_bBroken; }
  // The intact node and the second node (null when the record has none).
  CKBase* GetNode() const { return m_pNode; }
  CKBase* GetSecondNode() const { return m_pSecondNode; }
  // Moves both looks to `position` (rotation kept).
  void PlaceAt(const CKVector3& position);
  // The intact node's position, else the last place given.
  CKVector3 GetPosition() const;

  std::uint16_t m_u16Kind = kKindScenery;
  CKBase* m_pNode = nullptr;
  CKBase* m_pSecondNode = nullptr;
  CKBase* m_pBrokenNode = nullptr;
  CKCollisionObject* m_pIntactCollision = nullptr;
  CKCollisionObject* m_pBrokenCollision = nullptr;

  bool m_bBroken = false;
  bool m_bHidden = false;
  CKVector3 m_vPlace{0.0f, 0.0f, 0.0f};
  CKVector3 m_vBreakPoint{0.0f, 0.0f, 0.0f};
  std::uint32_t m_u32Crumbles = 0;

 private:
  void ShowLooks();
};
