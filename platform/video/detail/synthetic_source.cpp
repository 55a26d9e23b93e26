// The synthetic backend: clips registered by name, pictures computed from the
// frame number, sound tracks as tones.

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>

#include "platform/video/bink_test.h"
#include "platform/video/detail/source.h"

namespace bink {
namespace {

// One mutex guards both maps. They are filled and cleared together, so a name with a clip also has
// a count.
struct Registry {
  std::mutex mutex;
  std::map<std::string, SyntheticClip> clips;
  std::map<std::string, std::uint32_t> opens;
};

// The function-local static is built on first use, and the language makes that construction
// thread-safe.
Registry& GetRegistry() {
  static Registry registry;
  return registry;
}

// A sine tone whose position counts sample frames, whatever the number of channels. The length is
// truncated: 1.25 seconds at 22050 Hz gives 27562 sample frames.
class ToneStream final : public detail::AudioStream {
 public:
  ToneStream(double tone, std::uint32_t rate, std::uint32_t channels, double seconds)
      : m_tone(tone), m_rate(rate), m_channels(channels), m_total(static_cast<std::uint64_t>(seconds * rate)) {}

  std::uint32_t Read(std::int16_t* out, std::uint32_t frames) override {
    std::uint32_t made = 0;
    for (; made < frames && m_position < m_total; ++made, ++m_position) {
      // The phase comes from the absolute position, not a running sum, so chunk sizes and seeks do
      // not alter a sample's value.
      const double phase = 2.0 * std::numbers::pi * m_tone * static_cast<double>(m_position) / m_rate;
      const auto value = static_cast<std::int16_t>(std::lround(8000.0 * std::sin(phase)));
      for (std::uint32_t c = 0; c < m_channels; ++c) out[made * m_channels + c] = value;
    }
    return made;
  }
  void Seek(double seconds) override {
    // Negative times become 0 before the unsigned cast. Times past the end stop at m_total, where
    // Read returns 0.
    m_position = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(seconds, 0.0) * m_rate), m_total);
  }

 private:
  double m_tone;
  std::uint32_t m_rate;
  std::uint32_t m_channels;
  std::uint64_t m_total;
  std::uint64_t m_position = 0;
};

class SyntheticSource final : public detail::VideoSource {
 public:
  explicit SyntheticSource(const SyntheticClip& clip) : m_clip(clip) {
    m_info.width = clip.width;
    m_info.height = clip.height;
    m_info.frames = clip.frames;
    m_info.rate = clip.rate;
    m_info.rateDiv = clip.rateDiv;
    m_info.audioTracks = static_cast<std::uint32_t>(clip.trackTones.size());
    // An empty list makes every frame a key frame. Otherwise frame 1 is put in front when the list
    // starts later, so {5, 9} becomes {1, 5, 9}.
    if (clip.keyFrames.empty()) {
      for (std::uint32_t f = 1; f <= clip.frames; ++f) m_info.keyFrames.push_back(f);
    } else {
      m_info.keyFrames = clip.keyFrames;
      if (m_info.keyFrames.front() != 1) m_info.keyFrames.insert(m_info.keyFrames.begin(), 1);
    }
  }

  const detail::SourceInfo& Info() const override { return m_info; }

  bool Decode(std::uint32_t frame) override {
    // The hook runs before the checks, so it also sees damaged and out-of-range numbers.
    if (m_clip.onDecode) m_clip.onDecode(frame);
    // Failure drops the current picture: with m_current at 0, Convert refuses until a later Decode
    // succeeds.
    if (frame < 1 || frame > m_info.frames || frame == m_clip.damagedFrame) {
      m_current = 0;
      return false;
    }
    m_current = frame;
    return true;
  }

  bool Convert(std::uint8_t* pixels, std::uint32_t pitch, bool) override {
    if (m_current == 0) return false;
    for (std::uint32_t y = 0; y < m_info.height; ++y) {
      std::uint8_t* row = pixels + std::size_t{y} * pitch;
      for (std::uint32_t x = 0; x < m_info.width; ++x) {
        const std::uint32_t pixel = SyntheticPixel(m_current, x, y);
        std::memcpy(row + std::size_t{x} * 4, &pixel, 4);
      }
    }
    return true;
  }

  std::vector<std::unique_ptr<detail::AudioStream>> OpenAudio(const std::vector<std::uint32_t>& tracks,
                                                              std::uint32_t rate, std::uint32_t channels) override {
    std::vector<std::unique_ptr<detail::AudioStream>> streams(tracks.size());
    // For example, 50 frames at rate 25 and rateDiv 1 last 2 seconds.
    const double seconds = m_info.rate ? double(m_info.frames) * m_info.rateDiv / m_info.rate : 0.0;
    // An unknown track index leaves its entry null, so results stay aligned with the request.
    for (std::size_t i = 0; i < tracks.size(); ++i)
      if (tracks[i] < m_clip.trackTones.size())
        streams[i] = std::make_unique<ToneStream>(m_clip.trackTones[tracks[i]], rate, channels, seconds);
    return streams;
  }

 private:
  SyntheticClip m_clip;
  detail::SourceInfo m_info;
  std::uint32_t m_current = 0;
};

}  // namespace

void SetSyntheticClip(const std::string& name, const SyntheticClip& clip) {
  Registry& registry = GetRegistry();
  const std::lock_guard lock(registry.mutex);
  registry.clips[name] = clip;
  // Registering a name again restarts its count, so failingOpens applies afresh.
  registry.opens[name] = 0;
}

void ClearSyntheticClips() {
  Registry& registry = GetRegistry();
  const std::lock_guard lock(registry.mutex);
  registry.clips.clear();
  registry.opens.clear();
}

std::uint32_t SyntheticOpenCount(const std::string& name) {
  Registry& registry = GetRegistry();
  const std::lock_guard lock(registry.mutex);
  const auto it = registry.opens.find(name);
  return it == registry.opens.end() ? 0 : it->second;
}

// Frame 300 at x 5, y 3 gives 0xFF06012C: 0x2C and 0x01 are the low and high bytes of 300, and 6
// is 5 ^ 3. On a little-endian host the bytes lie in memory as B, G, R, A.
std::uint32_t SyntheticPixel(std::uint32_t frame, std::uint32_t x, std::uint32_t y) {
  return (frame & 0xFF) | ((frame >> 8) & 0xFF) << 8 | ((x ^ y) & 0xFF) << 16 | 0xFF000000u;
}

namespace detail {

OpenResult OpenSynthetic(const char* path, std::uint32_t, std::unique_ptr<VideoSource>* source, std::string* error) {
  SyntheticClip clip;
  std::uint32_t opens = 0;
  {
    Registry& registry = GetRegistry();
    const std::lock_guard lock(registry.mutex);
    const auto it = registry.clips.find(path);
    if (it == registry.clips.end()) return OpenResult::NotMine;
    // Counted before any check can fail, so failed opens count too. The clip is copied because the
    // registry may change once the lock is released.
    opens = ++registry.opens[path];
    clip = it->second;
  }
  // Outside the lock: the hook may hold this open while the test looks on.
  if (clip.onOpen) clip.onOpen();
  // With failingOpens at 2, the first two opens fail and the third goes on.
  if (opens <= clip.failingOpens) {
    *error = std::string(path) + ": not readable yet";
    return OpenResult::Failed;
  }
  if (clip.width == 0 || clip.height == 0 || clip.frames == 0 || clip.rate == 0 || clip.rateDiv == 0) {
    *error = std::string(path) + ": empty clip";
    return OpenResult::Failed;
  }
  *source = std::make_unique<SyntheticSource>(clip);
  return OpenResult::Opened;
}

}  // namespace detail
}  // namespace bink
