/*
 * Runs everything as one main thread: starting a worker answers false, and the live count is 0.
 */
#include "core/threads.h"

int InitThreadSupport() { return 1; }
void ShutdownThreadSupport() {}
bool IsMainThread() { return true; }
bool StartWorkerThread(os::ThreadHandle*, CKThreadStart*, const char*, int) { return false; }
std::uint32_t GetLiveWorkerCount() { return 0; }
void PumpWindowMessages(int) {}
