#pragma once
// Writer of the audio engine's wave dictionaries: the 0x809 chunk with its
// header (0x80A), wave list (0x80C) and one 0x802 chunk per wave (a 0x803
// header and 0x804 sample data), in either byte order. Formats are serialised
// through AudFormatWrite. Used by the tests (well-formed dictionaries; the
// malformed ones are patched from these) and by the sample game.
//
// The synthetic-content helpers encode through the engine's converters, so
// they need a started audio engine.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/aud/format.h"

namespace wavedict {

using Bytes = std::vector<std::uint8_t>;

struct WaveEntry {
  AudFormat m_Source{};  // m_u32Size is taken from m_Data
  AudFormat m_Stored{};  // size 0: the writer leaves it as given
  Bytes m_Data;          // little-endian samples in the source format
  std::optional<AudGuid> m_Id;
  std::optional<std::string> m_Name;
  std::optional<AudGuid> m_Codec;
  std::optional<AudGuid> m_Type;
  std::uint32_t m_u32WaveFlags = 0;
  Bytes m_SourceExtra;  // the source format's extra data (the DSP header)
};

struct DictionaryContents {
  std::optional<AudGuid> m_Id;
  std::optional<std::string> m_Name;
  bool m_bBigEndian = false;
  std::uint32_t m_u32Version = 0x37002;  // the version stamped on every chunk
  std::vector<WaveEntry> m_Waves;
};

// The whole 0x809 chunk, header included.
Bytes WriteWaveDictionary(const DictionaryContents& contents);
// One 0x802 chunk.
Bytes WriteWave(const WaveEntry& wave, bool bigEndian, std::uint32_t version);
void AppendChunkHeader(Bytes& out, std::uint32_t type, std::uint32_t size, std::uint32_t version);

// A sine of `frequency` Hz in 16-bit signed PCM, `channels` interleaved copies.
std::vector<std::int16_t> Sine(double frequency, std::uint32_t rate, std::uint32_t frames, std::uint32_t channels,
                               double amplitude);
Bytes ToBytes(const std::vector<std::int16_t>& samples);
AudFormat PcmFormat(std::uint32_t rate, std::uint32_t channels, std::uint32_t bytes);

// A PCM 16s wave contents, and the same sound encoded by the engine as IMA ADPCM
// or DSP ADPCM (mono) with the memory codec storing it as PCM 16s.
WaveEntry PcmWave(const std::vector<std::int16_t>& samples, std::uint32_t rate, std::uint32_t channels);
WaveEntry EncodedWave(const std::vector<std::int16_t>& samples, std::uint32_t rate, std::uint32_t channels,
                     const AudGuid* format);

}  // namespace wavedict
