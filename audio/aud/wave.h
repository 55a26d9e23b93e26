#pragma once
// Waves: one sound's sample data held by a codec. A wave keeps the format its
// data arrives in (source) and the one its codec keeps (stored) and converts
// between them on every write and read. Waves are read from the 0x802 chunks
// of a wave dictionary: a 0x803 header and 0x804 sample data.

#include <cstdint>

#include "audio/aud/format.h"

struct AudWaveDictionary;
struct GfxStream;

struct AudWave {
  AudIdentity m_Identity;
  AudCodec* m_pCodec;
  AudFormat m_Source;
  AudFormat m_Stored;
  void* m_apCodecWords[2];  // the memory codec keeps its buffer in the second
  void* m_pCodecExtra;      // the codec's per-wave area after the record, or null
  std::uint32_t m_u32Flags;  // kAudWave*
  AudInstance* m_pValue;     // an instance of the codec's owner type
};
inline constexpr std::uint32_t kAudWavePooled = 0x1;
inline constexpr std::uint32_t kAudWavePositional = 0x2;
inline constexpr std::uint32_t kAudWaveCallerStorage = 0x4;
inline constexpr std::uint32_t kAudWaveFlag3 = 0x8;

// Engine module 11: the wave pool.
std::int32_t AudWavesOpen();
void AudWavesClose();

AudWave* AudWaveCreate(AudCodec* codec, AudInstance* value, const AudFormat* source, const AudFormat* wanted,
                       std::uint32_t flags, AudWave* callerStorage, AudWaveDictionary* dictionary);
void AudWaveDestroy(AudWave* wave);
std::int32_t AudWaveWrite(AudWave* wave, std::uint32_t offset, const void* data, std::uint32_t bytes);
AudWave* AudWaveRead(AudWave* wave, AudFormat* wanted, std::uint32_t offset, void* destination);
std::int32_t AudWaveService(AudWave* wave);
AudWave* AudWaveSetIdentity(AudWave* wave, const AudGuid* id, const char* name);
bool AudWaveHasFlag3(const AudWave* wave);

// Reader flags.
inline constexpr std::uint32_t kAudReadFlagsFromReader = 0x1;
inline constexpr std::uint32_t kAudReadFlagPositional = 0x2;
inline constexpr std::uint32_t kAudReadIgnoreName = 0x4;
inline constexpr std::uint32_t kAudReadIgnoreGuid = 0x8;
inline constexpr std::uint32_t kAudReadBigEndian = 0x10;
inline constexpr std::uint32_t kAudReadChunkRate = 0x20;

// A stream with the bytes left in the enclosing chunk: reads never pass it.
struct AudChunkStream {
  GfxStream* m_pStream;
  std::uint32_t m_u32Remaining;
};
struct AudChunkHeader {
  std::uint32_t m_u32Type;
  std::uint32_t m_u32Size;
  std::uint32_t m_u32Version;
  std::uint32_t m_u32Build;
};
AudChunkStream* AudChunkHeaderRead(AudChunkStream* stream, AudChunkHeader* out);
// Skips other chunks up to one of `type`; its version must be 0x35000..0x37002.
std::int32_t AudFindChunk(AudChunkStream* stream, std::uint32_t type, std::uint32_t* size, std::uint32_t* version);
std::uint32_t AudChunkStreamRead(AudChunkStream* stream, void* buffer, std::uint32_t bytes);
bool AudChunkStreamSkip(AudChunkStream* stream, std::uint32_t bytes);

struct AudWaveHeaderRequest {
  const std::uint8_t* m_pPayload;
  std::uint32_t m_u32PayloadSize;
  AudCodec* m_pCodec;
  AudInstance* m_pInstance;
  const AudFormat* m_pWanted;
  std::uint32_t m_u32ReaderFlags;
  AudWaveDictionary* m_pDictionary;
  // The most bytes the wave's data can have (what its container holds after the header).
  std::uint32_t m_u32DataLimit = 0xFFFFFFFFu;
};
AudWave* AudWaveHeaderRead(const AudWaveHeaderRequest* request);
// Reads one 0x803 + 0x804 pair (the caller has entered the 0x802 chunk).
AudWave* AudWaveStreamRead(AudChunkStream* stream, AudCodec* codec, AudInstance* instance, const AudFormat* wanted,
                           std::uint32_t readerFlags, AudWaveDictionary* dictionary, void* scratch,
                           std::uint32_t scratchSize);

inline constexpr std::uint32_t kAudChunkWave = 0x802;
inline constexpr std::uint32_t kAudChunkWaveHeader = 0x803;
inline constexpr std::uint32_t kAudChunkWaveData = 0x804;
inline constexpr std::uint32_t kAudChunkWaveDictionary = 0x809;
inline constexpr std::uint32_t kAudChunkWaveDictionaryHeader = 0x80A;
inline constexpr std::uint32_t kAudChunkWaveList = 0x80C;

// The memory PCM codec: waves kept in RAM for the software voices.
extern const AudGuid kAudMemoryCodecId;      // {5033FD43-...}
extern const AudGuid kAudMemoryBufferCodecId;  // {CA5E5BE6-...}, read as {63BE71E2-...}
extern const AudGuid kAudReplacementCodecId;   // {63BE71E2-...}
AudCodec* AudMemoryCodec();
std::int32_t AudRegisterMemoryCodec();
std::int32_t AudUnregisterMemoryCodec();
AudWave* AudMemoryWaveCreate(AudInstance* value, const AudFormat* source, const AudFormat* stored,
                             std::uint32_t flags, AudWave* callerStorage, AudWaveDictionary* dictionary);
void AudMemoryWaveDestroy(AudWave* wave);
// The 16-bit samples a memory wave keeps (null without its buffer). Whoever
// writes them while a mixer may read them holds the mixer's voice lock.
std::int16_t* AudMemoryWaveSamples(AudWave* wave);
AudCodec* AudMemoryBufferCodec();
