/*
 * Withdraws the manager from the directory on destruction, unless another has taken its place.
 */
#include "core/loc_manager.h"

#include "core/yellow_pages.h"

CLocManager::CLocManager() = default;

CLocManager::~CLocManager() {
  if (g_pYellowPages && g_pYellowPages->m_pLocManager == this) g_pYellowPages->m_pLocManager = nullptr;
}
