/*
 * Clears the directory's level pointer on destruction, but only if it still names this level, so a
 * successor already registered there stays.
 */
#include "core/level.h"

#include "core/yellow_pages.h"

CKLevel::CKLevel() = default;

CKLevel::~CKLevel() {
  if (g_pYellowPages && g_pYellowPages->m_pLevel == this) g_pYellowPages->m_pLevel = nullptr;
}
