// Backend table and start-up: PLAYCORE_PLATFORM names an entry; without it the first entry
// whose needs are met starts, falling through to headless, which always starts.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/os/detail/backend.h"
#include "platform/os/log.h"
#include "platform/os/system.h"

namespace os {
namespace detail {
namespace {

const BackendEntry kBackends[] = {
    {"sdl", CreateSdlBackend, true},
    {"headless", CreateHeadlessBackend, false},
};

std::mutex g_startLock;
std::atomic<PlatformBackend*> g_backend{nullptr};
std::atomic<std::thread::id> g_platformThread{};

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

int BackendCandidates(const char* choice, bool hasDisplay, const BackendEntry** out, int capacity) {
  int count = 0;
  auto add = [&](const BackendEntry& entry) {
    if (count < capacity) out[count++] = &entry;
  };
  if (choice && *choice) {
    for (const BackendEntry& entry : kBackends) {
      if (std::strcmp(entry.name, choice) != 0) continue;
      add(entry);
      // A named backend that cannot start still leaves a working program.
      if (entry.needsDisplay) add(kBackends[std::size(kBackends) - 1]);
      return count;
    }
    PC_LOG(Warn, "os", "PLAYCORE_PLATFORM=%s is unknown (sdl or headless); choosing automatically", choice);
  }
  for (const BackendEntry& entry : kBackends)
    if (!entry.needsDisplay || hasDisplay) add(entry);
  return count;
}

PlatformBackend& ActiveBackend() {
  if (PlatformBackend* backend = g_backend.load(std::memory_order_acquire)) return *backend;
  InitPlatform();
  return *g_backend.load(std::memory_order_acquire);
}

namespace {
std::atomic<AudioRemovedHandler> g_audioRemoved{nullptr};
}

void SetAudioRemovedHandler(AudioRemovedHandler handler) { g_audioRemoved.store(handler); }

void NotifyAudioRemoved(std::uint32_t deviceId) {
  if (AudioRemovedHandler handler = g_audioRemoved.load()) handler(deviceId);
}

bool IsPlatformThread() { return g_platformThread.load(std::memory_order_acquire) == std::this_thread::get_id(); }

}  // namespace detail

bool InitPlatform() {
  std::lock_guard<std::mutex> guard(detail::g_startLock);
  if (detail::g_backend.load()) return true;
  const char* choice = std::getenv("PLAYCORE_PLATFORM");
  const detail::BackendEntry* candidates[4];
  const int count = detail::BackendCandidates(choice, detail::HasDisplay(), candidates, 4);
  // The starting thread becomes the platform thread: the SDL backend makes its calls here.
  detail::g_platformThread.store(std::this_thread::get_id(), std::memory_order_release);
  for (int i = 0; i < count; ++i) {
    detail::PlatformBackend* backend = candidates[i]->create();
    if (backend && backend->Start()) {
      if (choice && *choice && std::strcmp(choice, candidates[i]->name) != 0)
        PC_LOG(Error, "os", "PLAYCORE_PLATFORM=%s could not start; using %s", choice, candidates[i]->name);
      PC_LOG(Info, "os", "platform backend: %s", candidates[i]->name);
      detail::g_backend.store(backend, std::memory_order_release);
      return true;
    }
    delete backend;
  }
  // Unreachable in practice: headless always starts.
  detail::g_backend.store(detail::CreateHeadlessBackend(), std::memory_order_release);
  return false;
}

// Ends the backend; the next platform call starts one again (tests switch backends this way).
// Call it on the platform thread once no other thread uses windows or the queue.
void ShutdownPlatform() {
  std::lock_guard<std::mutex> guard(detail::g_startLock);
  detail::PlatformBackend* backend = detail::g_backend.exchange(nullptr);
  if (!backend) return;
  backend->Stop();
  delete backend;
}

Backend GetBackend() { return detail::ActiveBackend().Kind(); }

}  // namespace os
