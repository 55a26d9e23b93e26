/*
 * Counts registrations without keeping the objects; null is skipped, and an object registered
 * twice counts twice.
 */
#include "core/saving_manager.h"

#include "core/yellow_pages.h"

void CKSavingManager::RegisterObject(CKObject* object) {
  if (object) ++m_u32Registered;
}

void RegisterObjectForSave(CKObject* object) {
  if (g_pYellowPages && g_pYellowPages->m_pSavingManager) g_pYellowPages->m_pSavingManager->RegisterObject(object);
}
