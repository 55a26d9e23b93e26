#pragma once
// The device's renderer and the output backends it feeds.
//
// Threads: Render runs on whichever thread the backend advances on (the SDL
// backend's feeder thread, or the caller of Advance / a cursor query for
// capture and null). It takes the mixer lock for the whole period and each
// rendered buffer's data lock while it reads that buffer; buffers join and
// leave under the mixer lock, so none goes away mid-period.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sound/dsound_test.h"

namespace dsound::detail {

class SecondaryBuffer;

class Mixer {
 public:
  void Add(SecondaryBuffer* buffer);
  void Remove(SecondaryBuffer* buffer);
  // Interleaved 16-bit stereo at `rate`.
  void Render(std::int16_t* out, std::uint32_t frames, std::uint32_t rate);

  // False once the device is gone: its buffers answer invalid-call from then on.
  bool Alive() const { return m_alive.load(std::memory_order_acquire); }
  void Kill() { m_alive.store(false, std::memory_order_release); }
  // Frames of one device period (the write cursor's lead).
  std::uint32_t PeriodFrames() const { return m_periodFrames.load(std::memory_order_acquire); }
  void SetPeriodFrames(std::uint32_t frames) { m_periodFrames.store(frames, std::memory_order_release); }
  std::uint32_t Rate() const { return m_rate.load(std::memory_order_acquire); }
  void SetRate(std::uint32_t rate) { m_rate.store(rate, std::memory_order_release); }

 private:
  std::mutex m_lock;
  std::vector<SecondaryBuffer*> m_buffers;
  std::vector<std::int32_t> m_sum;
  std::atomic<bool> m_alive{true};
  std::atomic<std::uint32_t> m_periodFrames{512};
  std::atomic<std::uint32_t> m_rate{22050};
};

// Where the rendered output goes. Open and Close run on the thread that
// creates, reformats or releases the device (the platform thread for SDL).
class OutputBackend {
 public:
  virtual ~OutputBackend() = default;
  virtual SoundBackend Kind() const = 0;
  virtual bool Open(std::uint32_t rate) = 0;
  virtual void Close() = 0;
  virtual std::uint32_t PeriodFrames() const = 0;
  // Capture and null: render frames now (false for SDL).
  virtual bool Advance(std::uint32_t frames) { (void)frames; return false; }
  // Capture and null following the counter: catch up with it. Any thread.
  virtual void Poll() {}
  // Capture and null: stop following the counter (only Advance moves them on). False for SDL.
  virtual bool StepByHand() { return false; }
  virtual std::vector<std::int16_t> Captured() const { return {}; }
};

std::unique_ptr<OutputBackend> CreateCaptureBackend(std::shared_ptr<Mixer> mixer, std::string path,
                                                    bool followCounter);
std::unique_ptr<OutputBackend> CreateNullBackend(std::shared_ptr<Mixer> mixer, bool followCounter);
// Its Open fails (the reason logged) when SDL audio is unavailable or no device opens.
std::unique_ptr<OutputBackend> CreateSdlBackend(std::shared_ptr<Mixer> mixer, void (*removed)(void* device),
                                                void* device);

// What a device's buffers share with it and outlive it with.
struct DeviceCore {
  std::shared_ptr<Mixer> mixer = std::make_shared<Mixer>();
  TestBackendOptions options;
  // Lock order: backendLock, then the mixer's lock, then a buffer's data lock.
  std::mutex backendLock;
  std::unique_ptr<OutputBackend> backend;
  // Device state the primary buffer and listener share, under stateLock.
  std::mutex stateLock;
  DWORD cooperativeLevel = 0;
  WAVEFORMATEX primaryFormat{WAVE_FORMAT_PCM, 2, 22050, 22050 * 2, 2, 8, 0};
  DS3DLISTENER listener{};
  std::mutex recordLock;
  std::vector<PropertyRecord> records;

  // Lets a counter-following backend catch up before a cursor is read.
  void Poll();
  void Record(const GUID& set, unsigned long id, const void* data, unsigned long bytes);
};

// Saturating 32 -> 16 bit.
inline std::int16_t Saturate16(std::int32_t value) {
  return static_cast<std::int16_t>(value > 32767 ? 32767 : (value < -32768 ? -32768 : value));
}

// Millibels to a linear factor; DSBVOLUME_MIN and below are silence.
float MillibelsToGain(std::int32_t millibels);

}  // namespace dsound::detail
