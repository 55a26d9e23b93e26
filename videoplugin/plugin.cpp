#include "videoplugin/plugin.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/os/library.h"
#include "platform/os/log.h"
#include "platform/os/thread.h"
#include "platform/sound/dsound_test.h"
#include "platform/video/bink.h"

namespace videoplugin {
namespace {

using bink::HBINK;
using bink::HBINKBUFFER;

// One playback: what its thread uses. The thread opens the video itself, so a
// slow or hostile file never holds the host's window thread. Stop frees it
// after the thread ended; a thread Stop gave up on frees it itself when it
// finally leaves its loop.
struct Playback {
  char name[kStringBytes] = {};
  std::int32_t x = 0;
  std::int32_t y = 0;
  InstallerWindow* window = nullptr;  // the video's child, created by Play
  InstallerWindow* list = nullptr;    // the installer's file list, hidden once the video opens
  HBINK video = nullptr;
  HBINKBUFFER buffer = nullptr;
  std::atomic<HBINK> playing{nullptr};  // the video once it plays (tests)
  std::atomic<int> open{0};             // kOpening, kOpened or kRefused
  InstallerWindow* child = nullptr;     // set only when the thread was given up on
  std::atomic<bool> stop{false};
  std::atomic<bool> released{false};  // the thread waits for this before its loop
  // Who finishes last cleans up: the thread marks Finished, Stop marks Abandoned.
  std::atomic<int> fate{0};
};
constexpr int kOpening = 0;
constexpr int kOpened = 1;
constexpr int kRefused = 2;
constexpr int kRunning = 0;
constexpr int kFinished = 1;
constexpr int kAbandoned = 2;

// Module state: trivially destructible.
struct Module {
  InstallerWindow* parent;
  int stringSize;
  char* variables;
  InstallerStackNode** stackTop;
  InstallerWindow* child;
  Playback* playback;
  os::ThreadHandle thread;
};
Module g_module{};
std::atomic<std::uint32_t> g_stopLimit{kStopLimitMilliseconds};
std::atomic<int> g_abandoned{0};

// Pacing state (the playback thread's).
bool g_pacingReady = false;
std::int64_t g_frequency = 0;
std::int32_t g_pending = 0;
std::int32_t g_oversleep = 0;

thread_local Playback* t_playback = nullptr;

bool StopRequested() { return t_playback && t_playback->stop.load(); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

bool EqualsNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    const char ca = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    const char cb = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (ca != cb) return false;
  }
  return *a == *b;
}

void ClosePlayback(Playback* playback) {
  if (playback->video) bink::BinkClose(playback->video);
  if (playback->buffer) bink::BinkBufferClose(playback->buffer);
  if (playback->child) playback->child->destroy(playback->child);
  delete playback;
}

// Opens the video and its buffer on the playback thread, then hides the file
// list and places and shows the video's window (operations the convention
// lets a plug-in's playback thread call). False leaves the small window.
bool OpenVideo(Playback* playback) {
  // The video's own sound device opens on this thread: the plug-in's copy of
  // the platform layer has no platform thread of its own.
  dsound::AllowOutputOnThisThread();
  HBINK video = bink::BinkOpen(playback->name, 0x2000);
  if (!video && !playback->stop.load()) video = bink::BinkOpen(playback->name, 0);
  if (!video) return false;
  HBINKBUFFER buffer =
      playback->stop.load() ? nullptr : bink::BinkBufferOpen(playback->window, video->Width, video->Height, 0);
  if (!buffer) {
    bink::BinkClose(video);
    return false;
  }
  playback->video = video;
  playback->buffer = buffer;
  if (playback->stop.load()) return false;
  // The installer's file list is hidden for good.
  if (playback->list) playback->list->show(playback->list, 0);
  playback->window->move(playback->window, playback->x, playback->y, static_cast<int>(video->Width),
                         static_cast<int>(video->Height));
  playback->window->show(playback->window, 1);
  playback->playing.store(video);
  return true;
}

std::uint32_t PlaybackThread(void* parameter) {
  auto* playback = static_cast<Playback*>(parameter);
  while (!playback->released.load()) os::Sleep(0);
  t_playback = playback;
  const bool opened = OpenVideo(playback);
  playback->open.store(opened ? kOpened : kRefused);
  while (opened && !playback->stop.load()) {
    if (bink::BinkWait(playback->video))
      PreciseSleepMicroseconds(500);
    else
      PlayOneFrame(playback->video, playback->buffer);
  }
  t_playback = nullptr;
  if (playback->fate.exchange(kFinished) == kAbandoned) {
    PC_LOG(Warn, "videoplugin", "the playback thread Stop gave up on has ended: closing its video");
    ClosePlayback(playback);
    g_abandoned.fetch_sub(1);
  }
  return 0;
}

// Waits for the thread on the platform counter, up to the limit.
bool WaitForThread(os::ThreadHandle thread, std::uint32_t limitMilliseconds, std::uint32_t* waited) {
  const std::int64_t frequency = os::QueryPerformanceFrequency();
  const std::int64_t start = os::QueryPerformanceCounter();
  for (;;) {
    const std::int64_t elapsed = (os::QueryPerformanceCounter() - start) * 1000 / frequency;
    *waited = static_cast<std::uint32_t>(elapsed);
    if (os::WaitThread(thread, 0)) return true;
    if (elapsed >= limitMilliseconds) return false;
    os::Sleep(1);
  }
}

}  // namespace

int PopInstallerString(InstallerStackNode** stackTop, char* buffer, PopDetails* details) {
  if (details) *details = PopDetails{};
  if (!stackTop || !*stackTop) return 1;
  InstallerStackNode* node = *stackTop;
  *stackTop = node->next;
  const std::size_t length = std::strlen(node->text);
  if (length >= kStringBytes) {
    buffer[0] = '\0';
    if (details) {
      details->tooLong = true;
      details->optionShaped = node->text[0] == '/' && std::strchr(node->text, '=') != nullptr;
    }
  } else {
    std::memcpy(buffer, node->text, length + 1);
  }
  std::free(node);
  return 0;
}

std::int32_t ParseOptionValue(const char* text) {
  const char* p = text;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && Digit(p[2]) < 16) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (; Digit(*p) < base; ++p) {
    magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(Digit(*p));
    if (magnitude > 0xFFFFFFFFu) {
      overflow = true;
      magnitude = 0xFFFFFFFFu;  // keeps the accumulation bounded
    }
  }
  std::uint32_t value = overflow ? 0xFFFFFFFFu : static_cast<std::uint32_t>(magnitude);
  if (negative && !overflow) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

Arguments ScanArguments(InstallerStackNode** stackTop) {
  Arguments arguments;
  char text[kStringBytes];
  PopDetails details;
  while (PopInstallerString(stackTop, text, &details) == 0) {
    if (details.tooLong) {
      if (details.optionShaped) {
        PC_LOG(Warn, "videoplugin", "an option longer than %zu characters is ignored", kStringBytes - 1);
        continue;
      }
      PC_LOG(Warn, "videoplugin", "the file name is longer than %zu characters: nothing plays", kStringBytes - 1);
      return arguments;
    }
    char* equals = text[0] == '/' ? std::strchr(text, '=') : nullptr;
    if (!equals) {
      std::memcpy(arguments.name, text, sizeof(text));
      arguments.hasName = true;
      return arguments;
    }
    *equals = '\0';
    if (EqualsNoCase(text, "/x"))
      arguments.x = ParseOptionValue(equals + 1);
    else if (EqualsNoCase(text, "/y"))
      arguments.y = ParseOptionValue(equals + 1);
  }
  return arguments;
}

void PreciseSleepMicroseconds(std::uint32_t microseconds) {
  if (!g_pacingReady) {
    g_frequency = os::QueryPerformanceFrequency();
    g_pacingReady = true;
  }
  // 32-bit pending and oversleep, kept in range by the carry below.
  g_pending = static_cast<std::int32_t>(static_cast<std::uint32_t>(g_pending) + microseconds);
  if (std::int64_t{g_pending} - g_oversleep <= 1000) return;
  g_pending = static_cast<std::int32_t>(std::int64_t{g_pending} - g_oversleep);
  const std::int64_t before = os::QueryPerformanceCounter();
  os::Sleep(static_cast<std::uint32_t>(g_pending / 1000));
  const std::int64_t after = os::QueryPerformanceCounter();
  const auto elapsed = static_cast<std::int64_t>(static_cast<__int128>(after - before) * 1000000 / g_frequency);
  g_oversleep = static_cast<std::int32_t>(elapsed - g_pending);
  g_pending %= 1000;
}

void PlayOneFrame(bink::BINK* video, bink::BINKBUFFER* buffer) {
  if (StopRequested()) return;
  bink::BinkDoFrame(video);
  if (StopRequested()) return;
  if (bink::BinkBufferLock(buffer)) {
    if (!StopRequested())
      bink::BinkCopyToBuffer(video, buffer->Buffer, buffer->BufferPitch, buffer->Height, 0, 0, buffer->SurfaceType);
    bink::BinkBufferUnlock(buffer);
  }
  if (StopRequested()) return;
  const bink::BINKRECT whole{0, 0, static_cast<std::int32_t>(video->Width), static_cast<std::int32_t>(video->Height)};
  bink::BinkBufferBlit(buffer, &whole, 1);
  if (StopRequested()) return;
  bink::BinkNextFrame(video);
}

void Play(InstallerWindow* parent, int stringSize, char* variables, InstallerStackNode** stackTop, void*) {
  if (g_module.playback || g_module.child) {
    if (g_module.playback) PC_LOG(Warn, "videoplugin", "Play while a video plays: stopping it first");
    Stop(nullptr, 0, nullptr, nullptr, nullptr);
  }
  if (!parent || parent->size != sizeof(InstallerWindow)) {
    PC_LOG(Warn, "videoplugin", "Play without a usable installer window: nothing plays");
    return;
  }
  g_module.parent = parent;
  g_module.stringSize = stringSize;
  g_module.variables = variables;
  g_module.stackTop = stackTop;
  const Arguments arguments = ScanArguments(stackTop);
  if (!arguments.hasName) return;

  g_module.child = parent->createChild(parent, parent->className, "WyxPlayBink", 300, 300, 64, 64, 1);
  if (!g_module.child) {
    PC_LOG(Warn, "videoplugin", "no video window");
    return;
  }
  bink::BinkSetSoundSystem(&bink::BinkOpenDirectSound, nullptr);
  auto* playback = new Playback();
  std::memcpy(playback->name, arguments.name, sizeof(playback->name));
  playback->x = arguments.x;
  playback->y = arguments.y;
  playback->window = g_module.child;
  if (InstallerWindow* dialog = parent->findChild(parent, "#32770"))
    playback->list = dialog->findChild(dialog, "SysListView32");
  // The thread opens the video (reading a file may take long: never on the
  // host's window thread) and then plays it. Started held; let go once its
  // handle is stored. A video that does not open leaves the window until Stop.
  g_module.thread = os::StartThread(&PlaybackThread, playback, os::THREAD_PRIORITY_NORMAL);
  if (!g_module.thread) {
    PC_LOG(Warn, "videoplugin", "no playback thread");
    ClosePlayback(playback);
    return;
  }
  g_module.playback = playback;
  playback->released.store(true);
}

void Stop(InstallerWindow*, int, char*, InstallerStackNode**, void*) {
  if (Playback* playback = g_module.playback) {
    playback->stop.store(true);
    std::uint32_t waited = 0;
    const std::uint32_t limit = g_stopLimit.load();
    if (WaitForThread(g_module.thread, limit, &waited)) {
      PC_LOG(Info, "videoplugin", "playback thread ended after %u ms (limit %u ms)", waited, limit);
      os::CloseThread(g_module.thread);
      ClosePlayback(playback);
    } else {
      // Linux cannot kill a thread safely while it holds the decoder: it keeps
      // its video, buffer and window and closes them when it leaves its loop,
      // and the library stays mapped for the code it runs.
      PC_LOG(Error, "videoplugin", "playback thread did not end within %u ms: left to finish on its own", limit);
      playback->child = g_module.child;
      g_module.child = nullptr;
      g_abandoned.fetch_add(1);
      os::PinLibraryOf(reinterpret_cast<const void*>(&PlaybackThread));
      os::CloseThread(g_module.thread);
      if (playback->fate.exchange(kAbandoned) == kFinished) {
        // It ended just now after all.
        g_abandoned.fetch_sub(1);
        ClosePlayback(playback);
      }
    }
    g_module.thread = nullptr;
    g_module.playback = nullptr;
  }
  if (g_module.child) {
    g_module.child->destroy(g_module.child);
    g_module.child = nullptr;
  }
}

void SetStopLimitForTest(std::uint32_t milliseconds) {
  g_stopLimit.store(milliseconds ? milliseconds : kStopLimitMilliseconds);
}

void ResetPacingForTest() {
  g_pacingReady = false;
  g_pending = 0;
  g_oversleep = 0;
}

int AbandonedThreadsForTest() { return g_abandoned.load(); }

bink::BINK* PlayingVideoForTest() { return g_module.playback ? g_module.playback->playing.load() : nullptr; }

bool WaitForOpenForTest(std::uint32_t milliseconds) {
  for (std::uint32_t waited = 0; g_module.playback; ++waited) {
    if (g_module.playback->open.load() != kOpening) return true;
    if (waited >= milliseconds) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace videoplugin
