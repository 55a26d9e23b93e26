#pragma once
// Sample formats of the audio engine, their serialised form, format ranges and
// codec records.
//
// An AudFormat names its encoding by a pointer to one of the engine's own GUID
// records (compare formats with AudFormatEqual, never by pointer alone). In
// wave chunks a format is stored as 28 bytes, 44 with its GUID, followed by
// the extra data; the whole record is big-endian when the dictionary says so.

#include <cstddef>
#include <cstdint>

#include "audio/aud/link.h"
#include "audio/aud/object_model.h"

struct AudWave;

struct AudFormat {
  std::uint32_t m_u32Rate;
  const AudGuid* m_pId;
  std::uint32_t m_u32Size;  // data size in bytes
  std::uint8_t m_u8Bits;
  std::uint8_t m_u8Channels;
  std::uint8_t m_au8Pad0[2];
  void* m_pExtra;  // codec header (the 96-byte DSP header) or the u32 MP3 bit rate
  std::uint32_t m_u32ExtraSize;
  std::uint8_t m_u8Flags;        // kAudFormat*
  std::uint8_t m_u8StoredFlags;  // stored format: non-zero when no guard frame follows the data
  std::uint8_t m_au8Pad1[2];
};
inline constexpr std::uint8_t kAudFormatUnsigned = 0x1;
inline constexpr std::uint8_t kAudFormatExtraNotOwned = 0x2;
inline constexpr std::uint8_t kAudFormatBlockAllChannels = 0x4;

extern const AudGuid kAudFormatPcm;
extern const AudGuid kAudFormatFloat;
extern const AudGuid kAudFormatPsAdpcm;
extern const AudGuid kAudFormatDspAdpcm;
extern const AudGuid kAudFormatImaAdpcm;
extern const AudGuid kAudFormatImaAdpcm2;
extern const AudGuid kAudFormatMp3;
extern const AudGuid kAudFormatBlocks384;
extern const AudGuid kAudFormatBlocks1152;
extern const AudGuid kAudFormatBlocks1536;
extern const AudGuid kAudFormatUnblocked;
extern const AudGuid kAudFormatUnblocked2;

inline constexpr std::uint32_t kAudCanonicalFormatCount = 10;
// The ids a read accepts, in the order they are tried.
const AudGuid* const* AudCanonicalFormatIds();
// The engine's record with the same bytes, or null for an id outside the list.
const AudGuid* AudCanonicalFormatId(const void* guidBytes);

bool AudSameId(const AudGuid* a, const AudGuid* b);  // by bytes; two nulls are the same
bool AudFormatEqual(const AudFormat* a, const AudFormat* b);
std::uint32_t AudFormatBlockBytes(const AudFormat* format);
std::uint32_t AudFormatBlockSamples(const AudFormat* format);
std::uint32_t AudFormatFrames(const AudFormat* format, std::uint32_t bytes);  // 0 without a block geometry
void AudFormatReleaseExtra(AudFormat* format);

struct AudFormatRange {
  const AudGuid* m_pId;
  std::uint8_t m_u8Bits;
  std::uint8_t m_u8Channels;
  std::uint8_t m_au8Pad[2];
  std::uint32_t m_u32MinRate;
  std::uint32_t m_u32MaxRate;  // kAudRateUnlimited: no limit
  std::uint32_t m_u32Flags;    // kAudRange*
};
inline constexpr std::uint32_t kAudRateUnlimited = 0xFFFFFFFFu;
inline constexpr std::uint32_t kAudRangeUnsigned = 0x1;
inline constexpr std::uint32_t kAudRangeCompressed = 0x2;
inline constexpr std::uint32_t kAudRangeBlockAllChannels = 0x4;

bool AudRangeAccepts(const AudFormatRange* range, const AudFormat* format);
void AudFormatFromRange(const AudFormatRange* range, AudFormat* format, bool clear);

// Serialised form.
inline constexpr std::uint32_t kAudFormatSerialBase = 28;
std::uint32_t AudFormatSerialSize(const AudFormat* format);
// `available` bounds the source: the record, its GUID and its extra data must
// lie inside it, else null. The extra data points into the source (not owned).
AudFormat* AudFormatRead(AudFormat* destination, const std::uint8_t* source, std::size_t available,
                         bool bigEndian);
// Writes AudFormatSerialSize bytes and marks the source's extra data as not owned.
AudFormat* AudFormatWrite(AudFormat* source, std::uint8_t* destination, bool bigEndian);

void AudSwapBytes(void* bytes, std::uint32_t length);
void AudSwapSamples(void* buffer, std::uint32_t length, std::uint32_t sampleSize);
void AudReadSwapped(std::uint8_t** cursor, const void* source, std::uint32_t size);
void AudSwapGuid(const void* source, void* destination, bool bigEndian);

// ---- Codecs ---------------------------------------------------------------------

struct AudCodec {
  AudIdentity m_Identity;
  std::int32_t (*m_pfnWaveInit)(AudWave* wave, AudInstance* value);
  void (*m_pfnWaveDestroy)(AudWave* wave);
  std::int32_t (*m_pfnWrite)(AudWave* wave, std::uint32_t offset, const void* data, std::uint32_t bytes);
  std::int32_t (*m_pfnRead)(AudWave* wave, const AudFormat* request, std::uint32_t offset, void* destination);
  std::int32_t (*m_pfnService)(AudWave* wave);
  void (*m_pfnCodecDestroy)(AudCodec* codec);
  std::uint32_t m_u32RangeCount;
  AudFormatRange** m_ppRanges;
  std::uint32_t m_u32SelectedRange;
  AudType* m_pOwner;
  std::uint32_t m_u32WaveExtra;  // per-wave bytes after the wave record
  std::uint32_t m_u32Four;
  AudPool* m_pWavePool;  // made on first use when m_u32WaveExtra is set
  AudLink m_Link;        // in the owner type's codec list
  std::uint32_t m_u32Flags;  // kAudCodec*
};
inline constexpr std::uint32_t kAudCodecOwnsRanges = 0x1;
inline constexpr std::uint32_t kAudCodecPooled = 0x2;

// Engine module 9: the codec pool; close destroys every codec of every type.
std::int32_t AudCodecsOpen();
void AudCodecsClose();

AudCodec* AudCodecCreate(AudType* owner, AudCodec* callerStorage);
std::int32_t AudCodecDestroy(AudCodec* codec);  // 0 while a dictionary holds one of its waves
AudCodec* AudFindCodec(const AudGuid* id);
void AudCodecAssignRanges(AudCodec* codec, AudFormatRange** ranges, std::uint32_t count);
bool AudCodecAccepts(const AudCodec* codec, const AudFormat* format);
// The first codec on the type's own list (not its children's), or null.
AudCodec* AudTypeFirstCodec(AudType* type);

// ---- Media types -----------------------------------------------------------------
// What a decoding graph needs to pick its codec: the fields of a media type
// and the WAVEFORMATEX or MPEGLAYER3WAVEFORMAT bytes.

struct AudMediaType {
  AudGuid m_MajorType;
  AudGuid m_SubType;
  std::uint32_t m_u32FixedSizeSamples;
  std::uint32_t m_u32TemporalCompression;
  std::uint32_t m_u32SampleSize;
  AudGuid m_FormatType;
  std::uint16_t m_u16FormatTag;
  std::uint32_t m_u32FormatSize;
  std::uint8_t* m_pFormat;  // m_u32FormatSize bytes, little-endian
};

// The pool the format blocks of AudMediaTypeFromFormat come from (0 while closed).
std::int32_t AudWaveFormatPoolOpen();
void AudWaveFormatPoolClose();
std::int32_t AudMediaTypeFromFormat(AudMediaType* out, const AudFormat* format);
// The format block alone (little-endian, tag first), without the pool: its
// size, or 0 for a format id that has none.
inline constexpr std::uint32_t kAudWaveFormatMaxBytes = 30;
std::uint32_t AudWaveFormatBytes(const AudFormat* format, std::uint8_t (&block)[kAudWaveFormatMaxBytes]);
// A copy on the heap (record and format block); AudMediaTypeDelete frees both.
AudMediaType* AudMediaTypeCopy(const AudMediaType* type);
void AudMediaTypeDelete(AudMediaType* type);
// Gives the format block made by AudMediaTypeFromFormat back to its pool.
void AudMediaTypeFree(AudMediaType* type);
