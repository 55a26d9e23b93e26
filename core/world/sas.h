#pragma once
// CKSas: a sector airlock. Two boxes, each naming the sector the player is
// entering while inside it; CKLevel asks the airlocks of its current and
// loading sectors which sector is wanted.

#include <cstdint>

#include "core/objects/object.h"

class CKSas : public CKObject {
  K_CLASS(CKSas, CKObject, kFamilyLogic, 17)
 public:
  // Box layout: maximum x, y, z, then minimum x, y, z.
  struct Box {
    float m_fMax[3] = {0, 0, 0};
    float m_fMin[3] = {0, 0, 0};
    bool Contains(const float* xyz) const;
  };

  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  // Sector A when the position (x, y, z) lies in box A (bounds included),
  // else sector B when it lies in box B, else -2.
  std::int32_t Test(const float* xyz) const;

  std::uint32_t m_u32SectorA = 0;
  std::uint32_t m_u32SectorB = 0;
  Box m_BoxA;
  Box m_BoxB;
};
