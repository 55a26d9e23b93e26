#pragma once

namespace os::detail {

// From the first main window on, SIGTERM, SIGINT and SIGHUP post WM_CLOSE to
// the main window (once installed, for the life of the process).
void WatchTerminationSignals();

}  // namespace os::detail
