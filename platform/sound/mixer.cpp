/*
 * Mixes the registered buffers into 16-bit stereo and provides the output that runs without a
 * thread. A render starts in the stepped backend, by an explicit Advance or by a Poll that catches
 * up with the counter, and goes through Mixer::Render to each buffer's MixInto. DeviceCore passes
 * polls on to its backend and keeps the recorded property calls. Locks nest in one direction, from
 * the device's backend lock to the backend's own lock to the mixer's, and new code has to keep
 * that order.
 */
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/os/log.h"
#include "platform/os/thread.h"
#include "platform/sound/detail/buffer.h"
#include "platform/sound/detail/mixer.h"

namespace dsound::detail {

// Amplitude gain, 20 dB per factor of ten: -2000 gives 0.1 and -600 about 0.5.
float MillibelsToGain(std::int32_t millibels) {
  // The formula would leave 0.00001 here; the minimum has to be true silence.
  if (millibels <= DSBVOLUME_MIN) return 0.0f;
  if (millibels >= 0) return 1.0f;
  return std::pow(10.0f, static_cast<float>(millibels) / 2000.0f);
}

// Stores a bare pointer without owning it, so a buffer must be removed before it is destroyed.
// Adding it twice would mix it twice.
void Mixer::Add(SecondaryBuffer* buffer) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_buffers.push_back(buffer);
}

// Waits for a running Render, so once this returns the mixer no longer touches the buffer. An
// unknown buffer changes nothing.
void Mixer::Remove(SecondaryBuffer* buffer) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_buffers.erase(std::remove(m_buffers.begin(), m_buffers.end(), buffer), m_buffers.end());
}

// out must have room for frames * 2 samples.
void Mixer::Render(std::int16_t* out, std::uint32_t frames, std::uint32_t rate) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_sum.assign(std::size_t{frames} * 2, 0);
  for (SecondaryBuffer* buffer : m_buffers) buffer->MixInto(m_sum.data(), frames, rate);
  // Clamps only the finished sum: 30000 + 10000 - 20000 stays 20000, while clamping along the way
  // would give 12767.
  for (std::size_t i = 0; i < m_sum.size(); ++i) out[i] = Saturate16(m_sum[i]);
}

// The lock keeps the backend from being exchanged during the poll; without a backend nothing
// happens.
void DeviceCore::Poll() {
  std::lock_guard<std::mutex> guard(backendLock);
  if (backend) backend->Poll();
}

// Copies the bytes, so the caller may reuse its memory afterwards.
void DeviceCore::Record(const GUID& set, unsigned long id, const void* data, unsigned long bytes) {
  const auto* begin = static_cast<const std::uint8_t*>(data);
  std::lock_guard<std::mutex> guard(recordLock);
  records.push_back(PropertyRecord{set, static_cast<ULONG>(id), std::vector<std::uint8_t>(begin, begin + bytes)});
}

namespace {

// Capture and null: no thread. They render when told (Advance) and, when
// following the counter, catch up with the time the counter says has passed
// whenever a cursor is read.
class SteppedBackend final : public OutputBackend {
 public:
  SteppedBackend(std::shared_ptr<Mixer> mixer, bool capture, std::string path, bool followCounter)
      : m_mixer(std::move(mixer)), m_capture(capture), m_path(std::move(path)), m_follow(followCounter) {}
  // Close does nothing the second time, so an earlier explicit Close is fine.
  ~SteppedBackend() override { Close(); }

  SoundBackend Kind() const override { return m_capture ? SoundBackend::Capture : SoundBackend::Null; }

  // Reopening restarts the clock but keeps the captured samples, so one capture can span several
  // openings.
  bool Open(std::uint32_t rate) override {
    std::lock_guard<std::mutex> guard(m_lock);
    // A WAV header has room for one rate, so once samples exist the old rate stays in force for
    // rendering too.
    if (m_capture && !m_samples.empty() && rate != m_rate)
      PC_LOG(Warn, "sound", "capture: output rate changed from %u to %u Hz; the file keeps %u Hz", m_rate, rate,
             m_rate);
    else
      m_rate = rate;
    m_mixer->SetRate(m_rate);
    // Must follow the choice of m_rate, from which PeriodFrames is derived.
    m_mixer->SetPeriodFrames(PeriodFrames());
    m_start = os::QueryPerformanceCounter();
    m_rendered = 0;
    m_open = true;
    return true;
  }

  void Close() override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_open) return;
    m_open = false;
    // Only a device that played writes the file: a device made just to check
    // for a sound card, or released before it played, leaves another's capture be.
    if (m_capture && !m_path.empty() && !m_samples.empty()) WriteWav();
  }

  // Keeps a period near 11.6 ms: 512 frames at 44100 Hz, 256 at 22050 Hz.
  std::uint32_t PeriodFrames() const override { return m_rate > 24000 ? 512 : 256; }

  // Takes any frame count, not just whole periods; the frames count towards what Poll considers
  // rendered.
  bool Advance(std::uint32_t frames) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_open) return false;
    RenderLocked(frames);
    return true;
  }

  void Poll() override {
    if (!m_follow.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_open) return;
    const std::int64_t frequency = std::max<std::int64_t>(os::QueryPerformanceFrequency(), 1);
    // A counter that reads earlier than the start counts as no time passed.
    const std::int64_t elapsed = std::max<std::int64_t>(os::QueryPerformanceCounter() - m_start, 0);
    const std::uint64_t due = static_cast<std::uint64_t>(
        static_cast<long double>(elapsed) * m_rate / static_cast<long double>(frequency));
    // Whole periods only, as a sound card would take them.
    const std::uint32_t period = PeriodFrames();
    while (due >= m_rendered + period) RenderLocked(period);
  }

  bool StepByHand() override {
    m_follow.store(false, std::memory_order_release);
    return true;
  }

  std::vector<std::int16_t> Captured() const override {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_samples;
  }

 private:
  // The caller holds m_lock. The null backend mixes as well and merely keeps nothing.
  void RenderLocked(std::uint32_t frames) {
    m_scratch.resize(std::size_t{frames} * 2);
    m_mixer->Render(m_scratch.data(), frames, m_rate);
    if (m_capture) m_samples.insert(m_samples.end(), m_scratch.begin(), m_scratch.end());
    m_rendered += frames;
  }

  void WriteWav() const {
    std::FILE* file = std::fopen(m_path.c_str(), "wb");
    if (!file) {
      PC_LOG(Error, "sound", "capture: cannot write %s", m_path.c_str());
      return;
    }
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(m_samples.size() * sizeof(std::int16_t));
    bool written = true;
    // After the first failed write the flag stays false and later calls write nothing.
    auto bytes = [&](const void* data, std::size_t count) {
      written = written && std::fwrite(data, 1, count, file) == count;
    };
    // Splitting by shifts gives the little-endian order WAV needs on any host.
    auto u32 = [&](std::uint32_t v) {
      const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                 static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
      bytes(b, sizeof(b));
    };
    auto u16 = [&](std::uint16_t v) {
      const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
      bytes(b, sizeof(b));
    };
    bytes("RIFF", 4);
    // 36 is the header after this field: 4 for WAVE, 24 for the format chunk, 8 for the data
    // chunk's head. 100 frames are 400 bytes, so 436.
    u32(36 + dataBytes);
    bytes("WAVEfmt ", 8);
    u32(16);
    u16(WAVE_FORMAT_PCM);
    u16(2);
    u32(m_rate);
    u32(m_rate * 4);
    u16(4);
    u16(16);
    bytes("data", 4);
    u32(dataBytes);
    for (std::size_t at = 0; at < m_samples.size() && written; ++at) u16(static_cast<std::uint16_t>(m_samples[at]));
    // fclose comes first in the condition so that the file is closed even after a failed write; it
    // also reports errors from flushing buffered data.
    written = std::fclose(file) == 0 && written;
    if (written) {
      PC_LOG(Info, "sound", "capture: %zu frames written to %s", m_samples.size() / 2, m_path.c_str());
      return;
    }
    // A header claiming more than the file holds would pass for a whole
    // capture: the cut file goes (a special file such as /dev/full stays).
    struct stat info {};
    const bool regular = stat(m_path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    if (regular && std::remove(m_path.c_str()) == 0)
      PC_LOG(Error, "sound", "capture: writing %s failed (a full disk?): the cut file is removed", m_path.c_str());
    else
      PC_LOG(Error, "sound", "capture: writing %s failed (a full disk?)", m_path.c_str());
  }

  const std::shared_ptr<Mixer> m_mixer;
  const bool m_capture;
  const std::string m_path;
  std::atomic<bool> m_follow;
  mutable std::mutex m_lock;
  bool m_open = false;
  std::uint32_t m_rate = 22050;
  std::int64_t m_start = 0;
  // Frames since the last Open, compared with the time since m_start; the two are reset together.
  std::uint64_t m_rendered = 0;
  std::vector<std::int16_t> m_scratch;
  std::vector<std::int16_t> m_samples;
};

}  // namespace

std::unique_ptr<OutputBackend> CreateCaptureBackend(std::shared_ptr<Mixer> mixer, std::string path,
                                                    bool followCounter) {
  return std::make_unique<SteppedBackend>(std::move(mixer), true, std::move(path), followCounter);
}

// Shares the stepped backend with capture, with keeping switched off and thus no use for a path.
std::unique_ptr<OutputBackend> CreateNullBackend(std::shared_ptr<Mixer> mixer, bool followCounter) {
  return std::make_unique<SteppedBackend>(std::move(mixer), false, std::string(), followCounter);
}

}  // namespace dsound::detail
