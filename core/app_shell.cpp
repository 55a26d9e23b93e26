/*
 * Sets up the memory arena before the core objects and takes them down in the opposite order; a
 * flag makes repeated calls of InitEngineOnce do nothing until ShutdownEngineCore has run.
 */
#include "core/app_shell.h"

#include "core/class_registry.h"
#include "core/yellow_pages.h"

CKAppGlobals g_App;

namespace {
bool g_bNeedsInit = true;
}

CKClassRegistry* GetClassRegistry() { return g_App.pClassRegistry; }

void CreateCoreObjects() {
  auto* pages = new CKYellowPages();
  if (!pages) return;
  g_App.pClassRegistry = new CKClassRegistry();
  pages->m_pClassRegistry = g_App.pClassRegistry;
}

void DestroyCoreObjects() {
  if (!g_pYellowPages) return;
  delete g_App.pClassRegistry;
  // From here on GetClassRegistry answers null instead of a deleted object.
  g_App.pClassRegistry = nullptr;
  delete g_pYellowPages;
}

void InitEngineOnce() {
  if (!g_bNeedsInit) return;
  g_bNeedsInit = false;
  CreateMemoryArena();
  CreateCoreObjects();
}

void ShutdownEngineCore() {
  DestroyCoreObjects();
  DestroyMemoryArena();
  g_bNeedsInit = true;
}

int WinMain(void*, void*, const char*, int) {
  InitEngineOnce();
  ShutdownEngineCore();
  return 0;
}
