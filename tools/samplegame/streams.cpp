/*
 * Synthesises the sample's audio as sine tones and packs them into stream files held in memory.
 * PCM tones are computed here and the MP3 one comes from the encoder; both end up as segment data
 * in a one-sub-stream file. Music segments take name and id from tables indexed by track, so those
 * tables must stay in step.
 */
#include "tools/samplegame/streams.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/sound/encoder/mp3_encoder.h"
#include "tests/support/rws_writer.h"

namespace sample {

namespace {

rws::Segment TrackSegment(std::uint32_t track, rws::Bytes data) {
  rws::Segment segment;
  segment.m_Name = kMusicTracks[track];
  AudGuid id{};
  std::memcpy(&id, kMusicTrackIds[track], sizeof id);
  segment.m_Id = id;
  segment.m_Data.push_back(std::move(data));
  return segment;
}

// Truncates to whole frames and emits two bytes a frame, low byte first: 0.8 s at 22050 Hz gives
// 17640 frames, 35280 bytes. The 12000 peak stays inside the 16-bit range.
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
// the data chunk's payload on a sector boundary: every track but the MP3 one.
kwn::Bytes MusicFile() {
  rws::Stream stream;
  stream.m_Name = "Music";
  stream.m_SubStreams.push_back(rws::PcmSubStream(kStreamRate, 1, 16, 64));
  stream.m_u32DataAlignment = 2048;
  for (std::uint32_t i = 0; i < kMusicTrackCount; ++i) {
    // Skipping keeps i the track number, so tracks 0 and 2 become segments 0 and 1 here.
    if (i == kMusicMp3Track) continue;
    stream.m_Segments.push_back(TrackSegment(i, Tone(kMusicTones[i], kMusicSeconds[i])));
  }
  return rws::WriteStreamFile({stream});
}

kwn::Bytes Mp3TrackFile() {
  rws::Bytes mp3;
  std::string error;
  const sound::Mp3Options options{kMusicMp3Rate, 1, kMusicMp3BitRate};
  if (!sound::EncodeMp3Tone(kMusicTones[kMusicMp3Track], kMusicSeconds[kMusicMp3Track], 12000.0, options, &mp3,
                            &error)) {
    std::fprintf(stderr, "samplegame: the music's MP3 track was not encoded: %s\n", error.c_str());
    return {};
  }
  rws::Stream stream;
  stream.m_Name = "Music2";
  // Rate and bit rate must match the encoder options above. A frame is 144 * 128000 / 48000 = 384
  // bytes, so 16 fill 6144 bytes, three 2048-byte sectors.
  stream.m_SubStreams.push_back(rws::Mp3SubStream(kMusicMp3Rate, 1, kMusicMp3BitRate, 16));
  stream.m_u32DataAlignment = 2048;
  stream.m_Segments.push_back(TrackSegment(kMusicMp3Track, mp3));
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
    // No gap is added, so the lines start at bytes 0, 35280 and 70560.
    lines.insert(lines.end(), line.begin(), line.end());
  }
  segment.m_Data.push_back(lines);
  stream.m_Segments.push_back(segment);
  return rws::WriteStreamFile({stream});
}

}  // namespace

// A failed MP3 encode still leaves its entry in the list, with empty data.
std::vector<SampleFile> StreamFiles() {
  return {{kMusicFile, MusicFile()},
          {kMusicMp3File, Mp3TrackFile()},
          {kSpeechFile, SpeechFile()},
          {kSpeechFileFrench, SpeechFile()}};
}

}  // namespace sample
