/*
 * Loads the two boxes of an airlock and answers which sector a position inside one of them asks
 * for.
 */
#include "core/world/sas.h"

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"

bool CKSas::Box::Contains(const float* xyz) const {
  // The comparison is negated as a whole, so a NaN coordinate counts as outside.
  for (int axis = 0; axis < 3; ++axis)
    if (!(m_fMin[axis] <= xyz[axis] && xyz[axis] <= m_fMax[axis])) return false;
  return true;
}

std::int32_t CKSas::Reset(std::uint32_t mode) {
  if (mode == kModeLevel && g_pYellowPages && g_pYellowPages->m_pSavingManager)
    g_pYellowPages->m_pSavingManager->RegisterForSave(this, 0);
  return 1;
}

std::int32_t CKSas::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  bool ok = stream->ReadValue(&m_u32SectorA) && stream->ReadValue(&m_u32SectorB);
  for (Box* box : {&m_BoxA, &m_BoxB}) {
    // After the first failed read, ok stops the remaining ones.
    for (float& value : box->m_fMax) ok = ok && stream->ReadValue(&value);
    for (float& value : box->m_fMin) ok = ok && stream->ReadValue(&value);
  }
  return ok ? 1 : 0;
}

std::int32_t CKSas::Test(const float* xyz) const {
  // Box A is tested first and wins where the boxes overlap.
  if (m_BoxA.Contains(xyz)) return static_cast<std::int32_t>(m_u32SectorA);
  if (m_BoxB.Contains(xyz)) return static_cast<std::int32_t>(m_u32SectorB);
  return -2;
}
