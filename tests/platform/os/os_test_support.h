#pragma once
// Shared helpers for the platform OS tests: a recording window procedure and queue draining.

#include <string>
#include <vector>

#include "platform/os/window.h"

namespace os_test {

struct Recorded {
  os::WindowHandle window;
  std::uint32_t message;
  os::WPARAM wParam;
  os::LPARAM lParam;
};

// Messages that reached RecordingProc, in order.
std::vector<Recorded>& RecordedMessages();
os::LRESULT RecordingProc(os::WindowHandle window, std::uint32_t message, os::WPARAM wparam, os::LPARAM lparam);

// Takes every queued message (including a pending WM_QUIT) without dispatching.
void DrainQueue();

// A class registered with RecordingProc for the test's lifetime, named uniquely per process
// so parallel test processes do not share instance locks.
class ScopedClass {
 public:
  explicit ScopedClass(const char* base);
  ~ScopedClass();
  const char* Name() const { return m_name.c_str(); }

 private:
  std::string m_name;
};

}  // namespace os_test
