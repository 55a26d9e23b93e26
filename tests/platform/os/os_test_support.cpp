/*
 * Holds the message list shared by the platform OS tests: RecordingProc appends each message it
 * receives and returns 0, and ScopedClass empties the list when it is made and when it is
 * destroyed. The headless backend is selected during static initialisation, before any test runs.
 */
#include "os_test_support.h"

#include <unistd.h>

#include <cstdlib>

namespace os_test {
namespace {
// Tests use the headless backend unless a test switches on purpose.
const bool kHeadless = [] { return setenv("PLAYCORE_PLATFORM", "headless", 1) == 0; }();
}  // namespace

std::vector<Recorded>& RecordedMessages() {
  static std::vector<Recorded> messages;
  return messages;
}

os::LRESULT RecordingProc(os::WindowHandle window, std::uint32_t message, os::WPARAM wparam, os::LPARAM lparam) {
  RecordedMessages().push_back(Recorded{window, message, wparam, lparam});
  return 0;
}

void DrainQueue() {
  os::Msg msg;
  while (os::PeekMessage(&msg, true)) {
  }
}

ScopedClass::ScopedClass(const char* base) : m_name(std::string(base) + "-" + std::to_string(getpid())) {
  (void)kHeadless;
  os::RegisterWindowClass(m_name.c_str(), RecordingProc);
  RecordedMessages().clear();
}

ScopedClass::~ScopedClass() {
  // Unregistering comes before the drain, so messages still queued at that point are removed as
  // well and do not reach the next test.
  os::UnregisterWindowClass(m_name.c_str());
  DrainQueue();
  RecordedMessages().clear();
}

}  // namespace os_test
