#pragma once
// Window-system backends behind one small interface, chosen from a table at start-up.
// Every method runs on the platform thread (the thread that started the platform and
// pumps messages) unless it says otherwise.

#include <cstdint>

#include "platform/os/system.h"

namespace os {
struct WindowTag;
}

namespace os::detail {

class PlatformBackend {
 public:
  virtual ~PlatformBackend() = default;

  virtual Backend Kind() const = 0;
  // False when the backend cannot run here (no display); the next table entry is tried.
  virtual bool Start() = 0;
  virtual void Stop() = 0;

  // The record is filled (class, title, style, size) before the call; the backend keeps its
  // native state in WindowTag::native.
  virtual bool CreateNativeWindow(WindowTag* window) = 0;
  virtual void DestroyNativeWindow(WindowTag* window) = 0;
  virtual void ShowNativeWindow(WindowTag* window, int showCommand) = 0;
  virtual void ApplyTitle(WindowTag* window) = 0;
  virtual void ApplyStyle(WindowTag* window) = 0;

  // Turns waiting native events into queued messages and puts a pending frame on screen.
  virtual void Pump() = 0;
  // Longest wait of a blocking GetMessage between two pumps (INFINITE_WAIT: nothing to pump).
  virtual std::uint32_t PumpIntervalMs() const = 0;
  // A blocking GetMessage found the queue empty: true when the backend moved something on
  // (the caller looks at the queue again), false to wait for a post.
  virtual bool IdleStep() { return false; }

  virtual void SetCursorVisible(bool visible) = 0;
  virtual void SetCursorClip(WindowTag* window, bool clip) = 0;
  // The native box in addition to the stderr line (which the caller prints).
  virtual void ShowMessageBox(const char* text, const char* caption, std::uint32_t flags) = 0;

  // Any thread: answers from what Start cached.
  virtual bool DesktopMode(DisplayMode* mode) const = 0;
  virtual int DisplayModes(DisplayMode* out, int capacity) const = 0;
};

struct BackendEntry {
  const char* name;  // the PLAYCORE_PLATFORM value
  PlatformBackend* (*create)();
  bool needsDisplay;
};

PlatformBackend* CreateSdlBackend();
PlatformBackend* CreateHeadlessBackend();

// The running backend, starting the platform on first use; never null.
PlatformBackend& ActiveBackend();
bool IsPlatformThread();

// The sound layer's hook for SDL's audio-device-removed event; called on the platform
// thread by the SDL backend's pump with SDL's output device id.
using AudioRemovedHandler = void (*)(std::uint32_t deviceId);
void SetAudioRemovedHandler(AudioRemovedHandler handler);
void NotifyAudioRemoved(std::uint32_t deviceId);

// Picks the table entry for a PLAYCORE_PLATFORM value (null or empty: automatic); an
// automatic choice takes the first entry whose needs are met. Answers the entries to try in
// order, at most capacity, and how many were written.
int BackendCandidates(const char* choice, bool hasDisplay, const BackendEntry** out, int capacity);

}  // namespace os::detail
