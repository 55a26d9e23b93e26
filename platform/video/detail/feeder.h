#pragma once
// The sound of one video: each chosen track plays through a looping streaming
// buffer on the device, kept filled by one feeder thread. All state is under
// one lock; a call from the video's thread waits at most one refill.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/thread.h"
#include "platform/video/detail/source.h"

namespace dsound {
class IDirectSound8;
class IDirectSoundBuffer;
}  // namespace dsound

namespace bink::detail {

class SoundFeeder {
 public:
  // Null when no chosen track exists in the file (the video then plays silent).
  static std::unique_ptr<SoundFeeder> Start(dsound::IDirectSound8* device, VideoSource& source,
                                            const std::vector<std::uint32_t>& tracks, bool paused);
  // Joins the thread, then releases the buffers.
  ~SoundFeeder();
  SoundFeeder(const SoundFeeder&) = delete;
  SoundFeeder& operator=(const SoundFeeder&) = delete;

  void SetPaused(bool paused);
  void SetVolume(std::uint32_t trackNumber, std::int32_t volume);
  // The sound continues from this time; what was buffered ahead is replaced.
  void Seek(double seconds);
  void RefillNow();
  std::vector<std::uint32_t> PlayingTracks() const;
  dsound::IDirectSound8* Device() const { return m_device; }

 private:
  struct Track {
    std::uint32_t number = 0;
    std::unique_ptr<AudioStream> stream;
    dsound::IDirectSoundBuffer* buffer = nullptr;
    std::uint32_t writePosition = 0;  // bytes; the next byte the feeder writes
    bool primed = false;              // filled once and playing (unless paused)
  };

  SoundFeeder() = default;
  static std::uint32_t Run(void* self);
  void RefillLocked();
  void Fill(Track& track, std::uint32_t bytes);

  dsound::IDirectSound8* m_device = nullptr;
  std::uint32_t m_rate = 0;
  std::uint32_t m_channels = 2;
  std::uint32_t m_bufferBytes = 0;
  mutable os::Mutex m_mutex;  // guards everything below, and the buffers' use
  std::vector<Track> m_tracks;
  bool m_paused = false;
  double m_seek = -1.0;  // a seek the next refill carries out
  std::vector<std::int16_t> m_scratch;
  os::Semaphore m_wake{0, 1};
  std::atomic<bool> m_quit{false};
  os::ThreadHandle m_thread = nullptr;
};

}  // namespace bink::detail
