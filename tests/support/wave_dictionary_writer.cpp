/*
 * Builds wave dictionaries in memory from the inside out: each payload is finished before its
 * chunk header is put in front, because the header carries the payload's size. WriteWaveDictionary
 * writes its own header and the wave count, then appends the result of WriteWave for each entry.
 * The byte order chosen by the caller applies to payload fields and samples, while chunk headers
 * stay little-endian. The sample helpers feed these writers: Sine makes samples, PcmWave wraps
 * them as an entry, and EncodedWave starts from such an entry and replaces its source format and
 * data.
 */
#include "wave_dictionary_writer.h"

#include <cmath>
#include <cstring>

#include "audio/aud/convert.h"
#include "audio/aud/wave.h"
#include "gfx/core/chunk.h"

namespace wavedict {

namespace {

// The value 0x809 becomes 00 00 08 09 in big-endian order and 09 08 00 00 in little-endian order.
void Put32(Bytes& out, std::uint32_t value, bool bigEndian) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (bigEndian ? 24 - 8 * i : 8 * i)));
}

void PutGuid(Bytes& out, const AudGuid& id, bool bigEndian) {
  std::uint8_t bytes[16];
  AudSwapGuid(&id, bytes, bigEndian);
  out.insert(out.end(), bytes, bytes + 16);
}

void PutFormat(Bytes& out, const AudFormat& format, bool bigEndian) {
  AudFormat copy = format;
  // The buffer must have its full serialised size first, since AudFormatWrite gets a bare pointer
  // without a length.
  Bytes bytes(AudFormatSerialSize(&copy));
  AudFormatWrite(&copy, bytes.data(), bigEndian);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

Bytes Chunk(std::uint32_t type, const Bytes& payload, std::uint32_t version) {
  Bytes out;
  // The size counts the payload without the 12 header bytes, so a nested chunk counts with its own
  // header in its parent's size.
  AppendChunkHeader(out, type, static_cast<std::uint32_t>(payload.size()), version);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace

void AppendChunkHeader(Bytes& out, std::uint32_t type, std::uint32_t size, std::uint32_t version) {
  Put32(out, type, false);
  Put32(out, size, false);
  Put32(out, GfxChunkStampEncode(version, kGfxChunkLibraryBuild), false);
}

Bytes WriteWave(const WaveEntry& wave, bool bigEndian, std::uint32_t version) {
  Bytes header;
  // The bits tell which optional fields are present. They follow in the fixed order id, name,
  // codec, type, so an entry with only an id and a codec has flags 5.
  const std::uint32_t flags = (wave.m_Id ? 1u : 0u) | (wave.m_Name ? 2u : 0u) | (wave.m_Codec ? 4u : 0u) |
                              (wave.m_Type ? 8u : 0u);
  Put32(header, flags, bigEndian);
  AudFormat source = wave.m_Source;
  source.m_u32Size = static_cast<std::uint32_t>(wave.m_Data.size());
  // The extra data is borrowed from the entry just for the PutFormat call. Whatever size and extra
  // pointer m_Source held are replaced here.
  source.m_pExtra = wave.m_SourceExtra.empty() ? nullptr : const_cast<std::uint8_t*>(wave.m_SourceExtra.data());
  source.m_u32ExtraSize = static_cast<std::uint32_t>(wave.m_SourceExtra.size());
  PutFormat(header, source, bigEndian);
  AudFormat stored = wave.m_Stored;
  stored.m_pExtra = nullptr;
  stored.m_u32ExtraSize = 0;
  PutFormat(header, stored, bigEndian);
  Put32(header, wave.m_u32WaveFlags, bigEndian);
  if (wave.m_Id) PutGuid(header, *wave.m_Id, bigEndian);
  if (wave.m_Name) {
    // The name takes a multiple of 16 bytes with at least one terminating zero: 15 characters fill
    // 16 bytes, 16 characters need 32.
    const std::size_t padded = (wave.m_Name->size() + 1 + 15) / 16 * 16;
    header.insert(header.end(), wave.m_Name->begin(), wave.m_Name->end());
    header.resize(header.size() + padded - wave.m_Name->size(), 0);
  }
  if (wave.m_Codec) PutGuid(header, *wave.m_Codec, bigEndian);
  if (wave.m_Type) PutGuid(header, *wave.m_Type, bigEndian);
  Bytes data = wave.m_Data;
  const std::uint32_t sampleBytes = wave.m_Source.m_u8Bits / 8u;
  // Samples of 8 bits or fewer, such as the 4-bit encoded ones, are the same in both byte orders.
  if (bigEndian && wave.m_Source.m_u8Bits > 8) {
    AudSwapSamples(data.data(), static_cast<std::uint32_t>(data.size()), sampleBytes);
  }
  Bytes payload = Chunk(kAudChunkWaveHeader, header, version);
  const Bytes dataChunk = Chunk(kAudChunkWaveData, data, version);
  payload.insert(payload.end(), dataChunk.begin(), dataChunk.end());
  return Chunk(kAudChunkWave, payload, version);
}

Bytes WriteWaveDictionary(const DictionaryContents& contents) {
  // The flags are set as single bytes, so they sit at the same offsets in both byte orders. Byte
  // 27 is the top byte of the little-endian word at offset 24.
  Bytes header(36, 0);
  header[0] = contents.m_Id ? 1 : 0;
  header[4] = contents.m_Name ? 1 : 0;
  header[27] = contents.m_bBigEndian ? 0x08 : 0;
  if (contents.m_Id) PutGuid(header, *contents.m_Id, contents.m_bBigEndian);
  if (contents.m_Name) {
    // Unlike a wave's name, this one ends with a single zero and no padding.
    header.insert(header.end(), contents.m_Name->begin(), contents.m_Name->end());
    header.push_back(0);
  }
  Bytes payload = Chunk(kAudChunkWaveDictionaryHeader, header, contents.m_u32Version);
  Bytes list;
  Put32(list, static_cast<std::uint32_t>(contents.m_Waves.size()), contents.m_bBigEndian);
  const Bytes listChunk = Chunk(kAudChunkWaveList, list, contents.m_u32Version);
  payload.insert(payload.end(), listChunk.begin(), listChunk.end());
  for (const WaveEntry& wave : contents.m_Waves) {
    const Bytes bytes = WriteWave(wave, contents.m_bBigEndian, contents.m_u32Version);
    payload.insert(payload.end(), bytes.begin(), bytes.end());
  }
  return Chunk(kAudChunkWaveDictionary, payload, contents.m_u32Version);
}

std::vector<std::int16_t> Sine(double frequency, std::uint32_t rate, std::uint32_t frames, std::uint32_t channels,
                               double amplitude) {
  std::vector<std::int16_t> out;
  out.reserve(std::size_t{frames} * channels);
  for (std::uint32_t i = 0; i < frames; ++i) {
    // The amplitude must keep the rounded value within 16 bits. At 8000 frames a second, a 1000 Hz
    // sine peaks at frame 2.
    const auto value = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * frequency * i / rate)));
    for (std::uint32_t c = 0; c < channels; ++c) out.push_back(value);
  }
  return out;
}

Bytes ToBytes(const std::vector<std::int16_t>& samples) {
  Bytes out(samples.size() * 2);
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

AudFormat PcmFormat(std::uint32_t rate, std::uint32_t channels, std::uint32_t bytes) {
  AudFormat format{};
  format.m_u32Rate = rate;
  format.m_pId = &kAudFormatPcm;
  format.m_u32Size = bytes;
  format.m_u8Bits = 16;
  format.m_u8Channels = static_cast<std::uint8_t>(channels);
  return format;
}

WaveEntry PcmWave(const std::vector<std::int16_t>& samples, std::uint32_t rate, std::uint32_t channels) {
  WaveEntry wave;
  wave.m_Data = ToBytes(samples);
  wave.m_Source = PcmFormat(rate, channels, static_cast<std::uint32_t>(wave.m_Data.size()));
  wave.m_Stored = wave.m_Source;
  wave.m_Codec = kAudMemoryCodecId;
  return wave;
}

WaveEntry EncodedWave(const std::vector<std::int16_t>& samples, std::uint32_t rate, std::uint32_t channels,
                     const AudGuid* format) {
  WaveEntry wave = PcmWave(samples, rate, channels);
  AudFormat pcm = wave.m_Source;
  AudFormat target{};
  target.m_u32Rate = rate;
  target.m_pId = format;
  target.m_u8Bits = 4;
  target.m_u8Channels = static_cast<std::uint8_t>(channels);
  const std::uint32_t size = AudConvertSize(&pcm, wave.m_Data.data(), &target);
  Bytes encoded(size);
  // A failed conversion is reported as an empty entry.
  if (size == 0 || AudConvert(&pcm, wave.m_Data.data(), 0, &target, encoded.data()) != size) return WaveEntry{};
  // The extra data is copied into the entry before it is released; WriteWave later points the
  // format at that copy.
  if (target.m_pExtra != nullptr) {
    const auto* const extra = static_cast<const std::uint8_t*>(target.m_pExtra);
    wave.m_SourceExtra.assign(extra, extra + target.m_u32ExtraSize);
    AudFormatReleaseExtra(&target);
  }
  target.m_u32Size = size;
  // m_Stored keeps the PCM format and PCM size, which is what the data decodes to.
  wave.m_Source = target;
  wave.m_Data = std::move(encoded);
  return wave;
}

}  // namespace wavedict
