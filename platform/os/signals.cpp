// SIGTERM, SIGINT and SIGHUP close the main window, as a person closing it
// would: the game then stops along its normal path (the sound capture written,
// the files closed). The handler only writes the signal's number to a pipe; a
// watcher thread reads it and posts the close, since nothing else a handler
// may call is safe. A signal the parent process set to be ignored stays so.
#include "platform/os/detail/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "platform/os/log.h"
#include "platform/os/window.h"

namespace os::detail {
namespace {

int g_aPipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  [[maybe_unused]] const ssize_t written = write(g_aPipe[1], &byte, 1);
  errno = saved;
}

void Watch() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t got = read(g_aPipe[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1) return;
    PC_LOG(Warn, "os", "signal %d: the main window is closed", static_cast<int>(byte));
    PostMessageToMainWindow(WM_CLOSE);
  }
}

}  // namespace

void WatchTerminationSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (pipe2(g_aPipe, O_CLOEXEC) != 0) {
      PC_LOG(Warn, "os", "no pipe for the termination signals: they end the program at once");
      return;
    }
    std::thread(Watch).detach();
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
      struct sigaction current {};
      if (sigaction(number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = OnTerminationSignal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      sigaction(number, &action, nullptr);
    }
  });
}

}  // namespace os::detail
