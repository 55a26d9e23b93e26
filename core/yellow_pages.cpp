/*
 * Makes the most recently constructed CKYellowPages reachable through one global pointer.
 */
#include "core/yellow_pages.h"

#include "core/memory.h"

CKYellowPages* g_pYellowPages = nullptr;

CKYellowPages::CKYellowPages() { g_pYellowPages = this; }

CKYellowPages::~CKYellowPages() {
  // Destroying an older instance must not unregister a newer one.
  if (g_pYellowPages == this) g_pYellowPages = nullptr;
}

void* CKYellowPages::operator new(std::size_t size) { return AllocMemory(size); }
void CKYellowPages::operator delete(void* block) { FreeMemory(block); }
