/*
 * Streams decoded sound tracks into looping device buffers used as rings. Start matches the
 * device's sample rate, opens a decoder stream and a buffer per usable track, then launches a
 * thread that refills them until the destructor stops it. Pause and volume calls act on the
 * buffers directly, while a seek is only recorded and carried out by the next refill. Calls and
 * thread share one mutex, which the Locked helper expects to be held already.
 */
#include "platform/video/detail/feeder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/os/log.h"
#include "platform/sound/dsound.h"

namespace bink::detail {
namespace {

// Half a second of sound ahead; the feeder wakes well within it.
constexpr std::uint32_t kBufferMilliseconds = 500;
// The longest sleep between refills; releasing m_wake ends it early.
constexpr std::uint32_t kRefillMilliseconds = 10;

class ScopedLock {
 public:
  explicit ScopedLock(os::Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
  ~ScopedLock() { m_mutex.Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  os::Mutex& m_mutex;
};

// 0..65536 to hundredths of a decibel.
dsound::LONG VolumeToAttenuation(std::int32_t volume) {
  // Zero must be caught here because its logarithm is minus infinity.
  if (volume <= 0) return dsound::DSBVOLUME_MIN;
  if (volume >= 65536) return dsound::DSBVOLUME_MAX;
  // Half volume, 32768, gives 2000 * log10(0.5), about -602, which is -6.02 dB.
  const double db100 = 2000.0 * std::log10(volume / 65536.0);
  return static_cast<dsound::LONG>(std::max<double>(db100, dsound::DSBVOLUME_MIN));
}

}  // namespace

std::unique_ptr<SoundFeeder> SoundFeeder::Start(dsound::IDirectSound8* device, VideoSource& source,
                                                const std::vector<std::uint32_t>& tracks, bool paused) {
  if (!device || tracks.empty()) return nullptr;
  std::unique_ptr<SoundFeeder> feeder(new SoundFeeder());
  // The feeder's own reference, given back by its destructor on every path.
  device->AddRef();
  feeder->m_device = device;
  feeder->m_paused = paused;
  // The device's output format: its primary buffer's.
  dsound::WAVEFORMATEX primary{};
  // DirectSound wants a primary buffer described with zero bytes and no format.
  dsound::DSBUFFERDESC primaryDesc{sizeof(dsound::DSBUFFERDESC), dsound::DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr, {}};
  dsound::IDirectSoundBuffer* primaryBuffer = nullptr;
  if (dsound::SUCCEEDED(device->CreateSoundBuffer(&primaryDesc, &primaryBuffer, nullptr))) {
    primaryBuffer->GetFormat(&primary, sizeof(primary), nullptr);
    primaryBuffer->Release();
  }
  // The rate is still zero if the primary buffer could not be created or gave no format.
  feeder->m_rate = primary.nSamplesPerSec ? primary.nSamplesPerSec : 44100;
  feeder->m_channels = 2;
  const std::uint32_t block = feeder->m_channels * 2;
  // Dividing before multiplying by the block keeps the size a whole number of stereo frames: at
  // 44100 Hz, 22050 frames of 4 bytes make 88200 bytes.
  feeder->m_bufferBytes = feeder->m_rate * kBufferMilliseconds / 1000 * block;

  std::vector<std::unique_ptr<AudioStream>> streams = source.OpenAudio(tracks, feeder->m_rate, feeder->m_channels);
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (!streams[i]) {
      PC_LOG(Debug, "video", "sound track %u: not in the file, or no decoder reads it", tracks[i]);
      continue;
    }
    dsound::WAVEFORMATEX format{dsound::WAVE_FORMAT_PCM,
                                static_cast<dsound::WORD>(feeder->m_channels),
                                feeder->m_rate,
                                feeder->m_rate * block,
                                static_cast<dsound::WORD>(block),
                                16,
                                0};
    dsound::DSBUFFERDESC desc{sizeof(dsound::DSBUFFERDESC),
                              dsound::DSBCAPS_CTRLVOLUME | dsound::DSBCAPS_GETCURRENTPOSITION2 |
                                  dsound::DSBCAPS_GLOBALFOCUS,
                              feeder->m_bufferBytes, 0, &format, {}};
    Track track;
    track.number = tracks[i];
    track.stream = std::move(streams[i]);
    // One failed buffer drops just this track; its stream is freed with the local record.
    if (dsound::FAILED(device->CreateSoundBuffer(&desc, &track.buffer, nullptr))) {
      PC_LOG(Warn, "video", "no sound buffer for track %u", tracks[i]);
      continue;
    }
    feeder->m_tracks.push_back(std::move(track));
  }
  if (feeder->m_tracks.empty()) {
    PC_LOG(Warn, "video", "no playable sound track (none in the file, or no decoder for it): the video plays silent");
    return nullptr;
  }
  // The thread starts last because it uses the tracks and sizes set above at once.
  feeder->m_thread = os::StartThread(&SoundFeeder::Run, feeder.get(), os::THREAD_PRIORITY_ABOVE_NORMAL);
  if (!feeder->m_thread) PC_LOG(Warn, "video", "no feeder thread: the sound is filled by the video's own calls");
  return feeder;
}

SoundFeeder::~SoundFeeder() {
  // The flag is set before the wake so that the woken thread sees it, and the join comes before
  // any buffer the thread might still use is released.
  m_quit.store(true);
  m_wake.Release();
  if (m_thread) {
    os::WaitThread(m_thread, os::INFINITE_WAIT);
    os::CloseThread(m_thread);
  }
  for (Track& track : m_tracks) {
    track.buffer->Stop();
    track.buffer->Release();
  }
  if (m_device) m_device->Release();
}

std::uint32_t SoundFeeder::Run(void* self) {
  auto* feeder = static_cast<SoundFeeder*>(self);
  while (!feeder->m_quit.load()) {
    {
      // The lock ends with this inner block, so other calls can get in while the thread sleeps.
      ScopedLock lock(feeder->m_mutex);
      feeder->RefillLocked();
    }
    feeder->m_wake.WaitTimeout(kRefillMilliseconds);
  }
  return 0;
}

void SoundFeeder::RefillNow() {
  ScopedLock lock(m_mutex);
  RefillLocked();
}

void SoundFeeder::SetPaused(bool paused) {
  ScopedLock lock(m_mutex);
  if (paused == m_paused) return;
  m_paused = paused;
  for (Track& track : m_tracks) {
    // A track not yet filled has nothing to stop or start; its first refill looks at m_paused
    // itself.
    if (!track.primed) continue;
    if (paused)
      track.buffer->Stop();
    else
      track.buffer->Play(0, 0, dsound::DSBPLAY_LOOPING);
  }
}

void SoundFeeder::SetVolume(std::uint32_t trackNumber, std::int32_t volume) {
  ScopedLock lock(m_mutex);
  for (Track& track : m_tracks)
    if (track.number == trackNumber) track.buffer->SetVolume(VolumeToAttenuation(volume));
}

void SoundFeeder::Seek(double seconds) {
  ScopedLock lock(m_mutex);
  // Clamped because a negative value means no seek is pending. A second seek before the next
  // refill replaces the first.
  m_seek = std::max(seconds, 0.0);
  m_wake.Release();
}

std::vector<std::uint32_t> SoundFeeder::PlayingTracks() const {
  ScopedLock lock(m_mutex);
  std::vector<std::uint32_t> numbers;
  for (const Track& track : m_tracks) numbers.push_back(track.number);
  return numbers;
}

void SoundFeeder::RefillLocked() {
  const std::uint32_t block = m_channels * 2;
  if (m_seek >= 0.0) {
    // Replace what lies ahead of the play cursor with sound from the new time.
    for (Track& track : m_tracks) {
      // Done before the primed check, so a track still waiting for its first fill also starts at
      // the new time.
      track.stream->Seek(m_seek);
      if (!track.primed) continue;
      dsound::DWORD play = 0;
      dsound::DWORD write = 0;
      if (dsound::FAILED(track.buffer->GetCurrentPosition(&play, &write))) continue;
      // Writing resumes at the write cursor, since the device may already be taking what lies
      // before it. Rounding down to a block keeps left and right samples in place.
      track.writePosition = write / block * block;
    }
    m_seek = -1.0;
  }
  for (Track& track : m_tracks) {
    if (!track.primed) {
      // The first fill: all but one block, then the buffer starts.
      track.writePosition = 0;
      // With 88200 bytes this writes 88196, leaving the gap that marks a full ring.
      Fill(track, m_bufferBytes - block);
      track.primed = true;
      if (!m_paused) track.buffer->Play(0, 0, dsound::DSBPLAY_LOOPING);
      continue;
    }
    dsound::DWORD play = 0;
    if (dsound::FAILED(track.buffer->GetCurrentPosition(&play, nullptr))) continue;
    // Everything between the last write and the play cursor has been heard;
    // the byte just before the cursor stays free so a full buffer is told from an empty one.
    const std::uint32_t free = (play + m_bufferBytes - track.writePosition) % m_bufferBytes;
    // With the play cursor at 4000 and the write position at 88196, free is 4004, so 4000 bytes
    // are written and one block stays empty.
    if (free > block) Fill(track, (free - block) / block * block);
  }
}

// Expects the lock held and a whole number of blocks smaller than the ring. A span crossing the
// end comes back from Lock as two pieces: 400 bytes at 88000 of 88200 split into 200 and 200, and
// the next write is at 200.
void SoundFeeder::Fill(Track& track, std::uint32_t bytes) {
  if (bytes == 0) return;
  const std::uint32_t block = m_channels * 2;
  const std::uint32_t frames = bytes / block;
  // Zeroing first turns a short read into silence instead of a repeat of older samples.
  m_scratch.assign(std::size_t{frames} * m_channels, 0);
  const std::uint32_t got = track.stream->Read(m_scratch.data(), frames);
  (void)got;  // past the end of the track the rest stays silent
  void* first = nullptr;
  void* second = nullptr;
  dsound::DWORD firstBytes = 0;
  dsound::DWORD secondBytes = 0;
  if (dsound::FAILED(track.buffer->Lock(track.writePosition, bytes, &first, &firstBytes, &second, &secondBytes, 0))) return;
  std::memcpy(first, m_scratch.data(), firstBytes);
  if (second) std::memcpy(second, reinterpret_cast<const std::uint8_t*>(m_scratch.data()) + firstBytes, secondBytes);
  track.buffer->Unlock(first, firstBytes, second, secondBytes);
  track.writePosition = (track.writePosition + bytes) % m_bufferBytes;
}

}  // namespace bink::detail
