#pragma once
// The backend interface of the video layer: a source decodes frames by number
// into 32-bit B, G, R, A pictures, and opens its sound tracks as streams of
// interleaved 16-bit samples in a format the caller names.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bink::detail {

struct SourceInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frames = 0;
  std::uint32_t rate = 0;
  std::uint32_t rateDiv = 1;
  std::uint32_t audioTracks = 0;
  bool hasAlpha = false;
  std::vector<std::uint32_t> keyFrames;  // ascending, frame numbers 1..frames; frame 1 always
};

// Interleaved 16-bit PCM at a fixed rate and channel count.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  // Up to `frames` sample frames; fewer only at the end of the track.
  virtual std::uint32_t Read(std::int16_t* out, std::uint32_t frames) = 0;
  // Continues from this time (seconds from the start).
  virtual void Seek(double seconds) = 0;
};

class VideoSource {
 public:
  virtual ~VideoSource() = default;
  virtual const SourceInfo& Info() const = 0;
  // Decodes `frame` (1..frames) into the source's current picture. False on a
  // damaged or unreadable frame.
  virtual bool Decode(std::uint32_t frame) = 0;
  // Converts the current picture into 32-bit B, G, R, A rows (width x height);
  // without `keepAlpha` every alpha byte is 0xFF.
  virtual bool Convert(std::uint8_t* pixels, std::uint32_t pitch, bool keepAlpha) = 0;
  // The tracks by index among the file's audio streams, in the given format;
  // an entry is null where the track is missing or cannot be decoded. Opened
  // for the feeder thread, which alone uses them afterwards.
  virtual std::vector<std::unique_ptr<AudioStream>> OpenAudio(const std::vector<std::uint32_t>& tracks,
                                                              std::uint32_t rate, std::uint32_t channels) = 0;
};

enum class OpenResult { NotMine, Opened, Failed };

// One entry of the backend table.
struct Backend {
  const char* name;
  OpenResult (*open)(const char* path, std::uint32_t flags, std::unique_ptr<VideoSource>* source,
                     std::string* error);
};

OpenResult OpenSynthetic(const char* path, std::uint32_t flags, std::unique_ptr<VideoSource>* source,
                         std::string* error);
OpenResult OpenFfmpeg(const char* path, std::uint32_t flags, std::unique_ptr<VideoSource>* source,
                      std::string* error);

}  // namespace bink::detail
