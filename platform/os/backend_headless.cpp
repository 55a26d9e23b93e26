// Headless backend: windows are records only, nothing is drawn and no native event exists.
// The last presented frame stays available for screenshots.
#include "platform/os/detail/backend.h"
#include "platform/os/detail/input_script.h"
#include "platform/os/thread.h"

namespace os::detail {
namespace {

const DisplayMode kModes[] = {
    {640, 480, 32, 60}, {800, 600, 32, 60}, {1024, 768, 32, 60}, {1280, 720, 32, 60}, {1280, 1024, 32, 60}, {1920, 1080, 32, 60},
};

class HeadlessBackend final : public PlatformBackend {
 public:
  Backend Kind() const override { return Backend::Headless; }
  bool Start() override { return true; }
  void Stop() override {}
  bool CreateNativeWindow(WindowTag*) override { return true; }
  void DestroyNativeWindow(WindowTag*) override {}
  void ShowNativeWindow(WindowTag*, int) override {}
  void ApplyTitle(WindowTag*) override {}
  void ApplyStyle(WindowTag*) override {}
  void Pump() override {}
  std::uint32_t PumpIntervalMs() const override { return INFINITE_WAIT; }
  // No frame is shown while the game waits for a message (its window inactive), yet a
  // scripted run must go on: each empty wait counts as a frame, so the script plays its
  // next events (its focus gained among them) and the frame limit is reached.
  bool IdleStep() override { return AdvanceIdleFrame(); }
  void SetCursorVisible(bool) override {}
  void SetCursorClip(WindowTag*, bool) override {}
  void ShowMessageBox(const char*, const char*, std::uint32_t) override {}
  bool DesktopMode(DisplayMode* mode) const override {
    *mode = DisplayMode{800, 600, 32, 60};
    return true;
  }
  int DisplayModes(DisplayMode* out, int capacity) const override {
    const int count = static_cast<int>(sizeof kModes / sizeof kModes[0]);
    for (int i = 0; out && i < count && i < capacity; ++i) out[i] = kModes[i];
    return count;
  }
};

}  // namespace

PlatformBackend* CreateHeadlessBackend() { return new HeadlessBackend(); }

}  // namespace os::detail
