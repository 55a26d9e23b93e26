#include "tools/samplegame/streams.h"

#include <cmath>
#include <cstring>

#include "tests/support/rws_writer.h"

namespace sample {

namespace {

rws::Bytes Tone(double frequency, double seconds) {
  const auto frames = static_cast<std::uint32_t>(seconds * kStreamRate);
  rws::Bytes bytes;
  bytes.reserve(frames * 2);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double phase = 2.0 * 3.14159265358979323846 * frequency * i / kStreamRate;
    const auto sample = static_cast<std::int16_t>(std::lround(12000.0 * std::sin(phase)));
    bytes.push_back(static_cast<std::uint8_t>(sample));
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8));
  }
  return bytes;
}

// One mono PCM sub-stream, blocks of 2048 bytes (64 clusters of 16 frames),
// the data chunk's payload on a sector boundary.
kwn::Bytes ToneFile(const char* name, const double* tones, const char* const* segments, std::size_t count,
                    const double* seconds, const std::uint32_t (*ids)[4] = nullptr) {
  rws::Stream stream;
  stream.m_Name = name;
  stream.m_SubStreams.push_back(rws::PcmSubStream(kStreamRate, 1, 16, 64));
  stream.m_u32DataAlignment = 2048;
  for (std::size_t i = 0; i < count; ++i) {
    rws::Segment segment;
    segment.m_Name = segments[i];
    if (ids) {
      AudGuid id{};
      std::memcpy(&id, ids[i], sizeof id);
      segment.m_Id = id;
    }
    segment.m_Data.push_back(Tone(tones[i], seconds[i]));
    stream.m_Segments.push_back(segment);
  }
  return rws::WriteStreamFile({stream});
}

// The level's lines one after the other in one segment: a sequence's stream
// runs on from line to line.
kwn::Bytes SpeechFile() {
  rws::Stream stream;
  stream.m_Name = "Speech";
  stream.m_SubStreams.push_back(rws::PcmSubStream(kStreamRate, 1, 16, 64));
  stream.m_u32DataAlignment = 2048;
  rws::Segment segment;
  segment.m_Name = kSpeechSegment;
  rws::Bytes lines;
  for (const double tone : kSpeechTones) {
    const rws::Bytes line = Tone(tone, kSpeechSeconds);
    lines.insert(lines.end(), line.begin(), line.end());
  }
  segment.m_Data.push_back(lines);
  stream.m_Segments.push_back(segment);
  return rws::WriteStreamFile({stream});
}

}  // namespace

std::vector<SampleFile> StreamFiles() {
  return {{kMusicFile, ToneFile("Music", kMusicTones, kMusicTracks, kMusicTrackCount, kMusicSeconds, kMusicTrackIds)},
          {kSpeechFile, SpeechFile()}};
}

}  // namespace sample
