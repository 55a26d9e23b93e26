// The two exports of libWyxPlayBink.so and its unload function. Everything
// else in the library is hidden, so its own copy of the platform layer binds
// to itself, never to a host's.

#include "platform/installer/installer_plugin.h"
#include "videoplugin/plugin.h"

extern "C" {

__attribute__((visibility("default"))) void Play(InstallerWindow* parent, int stringSize, char* variables,
                                                 InstallerStackNode** stackTop, void* extra) {
  videoplugin::Play(parent, stringSize, variables, stackTop, extra);
}

__attribute__((visibility("default"))) void Stop(InstallerWindow* parent, int stringSize, char* variables,
                                                 InstallerStackNode** stackTop, void* extra) {
  videoplugin::Stop(parent, stringSize, variables, stackTop, extra);
}

}  // extern "C"

namespace {

// Unloading the library stops a playing video. At process exit this runs
// after the static destructors, so the module state it reads is plain data.
__attribute__((destructor)) void StopAtUnload() { videoplugin::Stop(nullptr, 0, nullptr, nullptr, nullptr); }

}  // namespace
