// The SDL output: a feeder thread renders whole periods into a ring; SDL's
// audio callback only copies out of the ring and moves atomics, so it never
// waits on a buffer's lock. The output opens on the platform thread, or on a
// thread given leave to (a plug-in's own copy of this layer has no platform
// thread: its host owns the window thread and calls the plug-in on it).

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/os/detail/backend.h"
#include "platform/os/log.h"
#include "platform/os/thread.h"
#include "platform/sound/detail/mixer.h"

namespace dsound::detail {
namespace {

struct RemovalTarget {
  void (*removed)(void* device);
  void* device;
};

// Plain storage: a thread-local with a destructor would pin a plug-in that links this layer.
thread_local bool t_outputAllowed = false;

std::mutex g_openLock;
std::map<SDL_AudioDeviceID, RemovalTarget> g_open;

// Platform thread (the SDL event pump): a removed card moves its device to null.
void OnAudioDeviceRemoved(std::uint32_t id) {
  RemovalTarget target{nullptr, nullptr};
  {
    std::lock_guard<std::mutex> guard(g_openLock);
    auto it = g_open.find(id);
    if (it == g_open.end()) return;
    target = it->second;
  }
  target.removed(target.device);
}

class SdlOutput final : public OutputBackend {
 public:
  SdlOutput(std::shared_ptr<Mixer> mixer, void (*removed)(void*), void* device)
      : m_mixer(std::move(mixer)), m_removed(removed), m_device(device) {}
  ~SdlOutput() override { Close(); }

  SoundBackend Kind() const override { return SoundBackend::Sdl; }

  bool Open(std::uint32_t rate) override {
    Close();
    if (os::detail::IsPlatformThread()) return OpenHere(rate);
    if (!t_outputAllowed) {
      PC_LOG(Warn, "sound", "SDL audio: opened off the platform thread; not used");
      return false;
    }
    // SDL keeps per-thread data for a thread it did not start until told to
    // let it go; the host's thread may end without SDL knowing.
    const bool opened = OpenHere(rate);
    SDL_TLSCleanup();
    return opened;
  }

  bool OpenHere(std::uint32_t rate) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      PC_LOG(Info, "sound", "SDL audio unavailable: %s", SDL_GetError());
      return false;
    }
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(rate);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = rate > 24000 ? 512 : 256;
    want.callback = &SdlOutput::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    m_id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (m_id == 0) {
      PC_LOG(Warn, "sound", "SDL audio device did not open: %s", SDL_GetError());
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return false;
    }
    m_rate = rate;
    m_period = std::clamp<std::uint32_t>(have.samples, 256, 512);
    m_ring.assign(std::size_t{m_period} * kRingPeriods * 2, 0);
    m_read.store(0);
    m_write.store(0);
    m_stop.store(false);
    m_mixer->SetRate(rate);
    m_mixer->SetPeriodFrames(m_period);
    m_thread = os::StartThread(&SdlOutput::Feeder, this, os::THREAD_PRIORITY_TIME_CRITICAL);
    if (!m_thread) {
      PC_LOG(Error, "sound", "SDL audio: the feeder thread did not start");
      SDL_CloseAudioDevice(m_id);
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      m_id = 0;
      return false;
    }
    {
      std::lock_guard<std::mutex> guard(g_openLock);
      g_open[m_id] = RemovalTarget{m_removed, m_device};
    }
    os::detail::SetAudioRemovedHandler(&OnAudioDeviceRemoved);
    SDL_PauseAudioDevice(m_id, 0);
    PC_LOG(Info, "sound", "SDL audio: %s, %d Hz, %u frames per period", SDL_GetCurrentAudioDriver(), have.freq,
           m_period);
    return true;
  }

  void Close() override {
    if (m_id == 0) return;
    {
      std::lock_guard<std::mutex> guard(g_openLock);
      g_open.erase(m_id);
    }
    m_stop.store(true);
    os::WaitThread(m_thread, os::INFINITE_WAIT);
    os::CloseThread(m_thread);
    m_thread = nullptr;
    SDL_CloseAudioDevice(m_id);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    m_id = 0;
  }

  std::uint32_t PeriodFrames() const override { return m_period; }

 private:
  static constexpr std::uint32_t kRingPeriods = 3;

  static std::uint32_t Feeder(void* arg) {
    auto* self = static_cast<SdlOutput*>(arg);
    const std::uint64_t capacity = std::uint64_t{self->m_period} * kRingPeriods;
    std::vector<std::int16_t> block(std::size_t{self->m_period} * 2);
    while (!self->m_stop.load(std::memory_order_acquire)) {
      const std::uint64_t write = self->m_write.load(std::memory_order_relaxed);
      if (write - self->m_read.load(std::memory_order_acquire) + self->m_period <= capacity) {
        self->m_mixer->Render(block.data(), self->m_period, self->m_rate);
        for (std::uint32_t i = 0; i < self->m_period; ++i) {
          const std::size_t at = static_cast<std::size_t>((write + i) % capacity) * 2;
          self->m_ring[at] = block[2 * std::size_t{i}];
          self->m_ring[at + 1] = block[2 * std::size_t{i} + 1];
        }
        self->m_write.store(write + self->m_period, std::memory_order_release);
        continue;
      }
      os::Sleep(2);
    }
    return 0;
  }

  // SDL's audio thread: the ring and atomics only.
  static void Callback(void* userdata, Uint8* stream, int length) {
    auto* self = static_cast<SdlOutput*>(userdata);
    auto* out = reinterpret_cast<std::int16_t*>(stream);
    const std::uint64_t frames = static_cast<std::uint64_t>(length) / (2 * sizeof(std::int16_t));
    const std::uint64_t capacity = std::uint64_t{self->m_period} * kRingPeriods;
    const std::uint64_t read = self->m_read.load(std::memory_order_relaxed);
    const std::uint64_t available = self->m_write.load(std::memory_order_acquire) - read;
    const std::uint64_t taken = std::min(frames, available);
    for (std::uint64_t i = 0; i < taken; ++i) {
      const std::size_t at = static_cast<std::size_t>((read + i) % capacity) * 2;
      out[2 * i] = self->m_ring[at];
      out[2 * i + 1] = self->m_ring[at + 1];
    }
    // An underrun plays silence.
    std::memset(out + 2 * taken, 0, static_cast<std::size_t>(frames - taken) * 2 * sizeof(std::int16_t));
    self->m_read.store(read + taken, std::memory_order_release);
  }

  const std::shared_ptr<Mixer> m_mixer;
  void (*const m_removed)(void*);
  void* const m_device;
  SDL_AudioDeviceID m_id = 0;
  std::uint32_t m_rate = 0;
  std::uint32_t m_period = 512;
  std::vector<std::int16_t> m_ring;
  std::atomic<std::uint64_t> m_read{0};
  std::atomic<std::uint64_t> m_write{0};
  std::atomic<bool> m_stop{false};
  os::ThreadHandle m_thread = nullptr;
};

}  // namespace

std::unique_ptr<OutputBackend> CreateSdlBackend(std::shared_ptr<Mixer> mixer, void (*removed)(void* device),
                                                void* device) {
  return std::make_unique<SdlOutput>(std::move(mixer), removed, device);
}

}  // namespace dsound::detail

namespace dsound {

void AllowOutputOnThisThread() { detail::t_outputAllowed = true; }

}  // namespace dsound
