/*
 * Works out block sizes and frame counts from a sample format, writes and reads that format as
 * bytes in either byte order, and builds wave-format media types from it. Formats name their kind
 * by a GUID pointer, and reading maps the stored bytes back to a constant defined here. Codecs
 * hang in a list on each object-model type and hold the format ranges they accept; unless the
 * caller supplies the storage, they come from a pool that has to be open first. The blocks of
 * media types come from a separate heap with its own open and close.
 */
#include "audio/aud/format.h"

#include <cstring>

#include "audio/aud/block_heap.h"
#include "audio/aud/memory.h"
#include "audio/aud/wave_dictionary.h"

const AudGuid kAudFormatPcm = {0xD01BD217, 0x3587, 0x4EED, {0xB9, 0xD9, 0xB8, 0xE8, 0x6E, 0xA9, 0xB9, 0x95}};
const AudGuid kAudFormatFloat = {0xDA1E4382, 0x2C99, 0x4C61, {0xAD, 0x99, 0x7F, 0x36, 0x4B, 0x21, 0x15, 0x37}};
const AudGuid kAudFormatPsAdpcm = {0xD9EA9798, 0xBBBC, 0x447B, {0x96, 0xB2, 0x65, 0x47, 0x59, 0x10, 0x2E, 0x16}};
const AudGuid kAudFormatDspAdpcm = {0xF86215B0, 0x31D5, 0x4C29, {0xBD, 0x37, 0xCD, 0xBF, 0x9B, 0xD1, 0x0C, 0x53}};
const AudGuid kAudFormatImaAdpcm = {0x632FA22B, 0x11DD, 0x458F, {0xAA, 0x27, 0xA5, 0xC3, 0x46, 0xE9, 0x79, 0x0E}};
const AudGuid kAudFormatImaAdpcm2 = {0xEF386593, 0xB611, 0x432D, {0x95, 0x7F, 0xA7, 0x1A, 0xDE, 0x44, 0x22, 0x7A}};
const AudGuid kAudFormatMp3 = {0xBACFB36E, 0x529D, 0x4692, {0xBF, 0x53, 0x32, 0x42, 0x56, 0xB0, 0x73, 0x4F}};
const AudGuid kAudFormatBlocks384 = {0x04C15BA7, 0xF907, 0x40AB, {0xA4, 0x9F, 0xEE, 0xFE, 0xF8, 0xC4, 0xD2, 0x96}};
const AudGuid kAudFormatBlocks1152 = {0x34D09A54, 0x57D3, 0x409E, {0xA6, 0xAD, 0x2B, 0xC8, 0x45, 0xAE, 0xC3, 0x39}};
const AudGuid kAudFormatBlocks1536 = {0xA30DB390, 0x58A9, 0x43C4, {0xB9, 0xD9, 0x55, 0xD8, 0x4D, 0x3A, 0xE7, 0x54}};
const AudGuid kAudFormatUnblocked = {0x3F1D8147, 0xB7C4, 0x41E6, {0xA6, 0x9B, 0x3C, 0xC0, 0x02, 0x5B, 0x33, 0xC7}};
const AudGuid kAudFormatUnblocked2 = {0x2F1D8147, 0xA7C4, 0x31E6, {0xDE, 0x44, 0x22, 0x7A, 0x95, 0x7F, 0xA7, 0x1A}};

namespace {

// AudFormatRead looks ids up here, so a serialized format whose id is absent from this table is
// refused.
const AudGuid* const kCanonical[kAudCanonicalFormatCount] = {
    &kAudFormatPsAdpcm,   &kAudFormatPcm,       &kAudFormatFloat, &kAudFormatDspAdpcm,  &kAudFormatImaAdpcm,
    &kAudFormatBlocks1536, &kAudFormatUnblocked, &kAudFormatMp3,   &kAudFormatImaAdpcm2, &kAudFormatUnblocked2};

bool IsIma(const AudFormat* format) {
  return AudSameId(format->m_pId, &kAudFormatImaAdpcm) || AudSameId(format->m_pId, &kAudFormatImaAdpcm2);
}

// Reading byte by byte works at any alignment and on a host of either byte order.
std::uint32_t Load32(const std::uint8_t* p, bool bigEndian) {
  if (bigEndian) return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

void Store32(std::uint8_t* p, std::uint32_t value, bool bigEndian) {
  for (int i = 0; i < 4; ++i) {
    // Big-endian shifts run 24, 16, 8, 0 and little-endian ones 0, 8, 16, 24.
    const int shift = bigEndian ? 24 - 8 * i : 8 * i;
    p[i] = static_cast<std::uint8_t>(value >> shift);
  }
}

AudPool* g_CodecPool = nullptr;
constexpr std::uint32_t kCodecsPerBlock = 8;

}  // namespace

const AudGuid* const* AudCanonicalFormatIds() { return kCanonical; }

// Compares raw bytes, so the input needs no alignment, and answers the table's own pointer, which
// outlives the input. Null means the id is unknown.
const AudGuid* AudCanonicalFormatId(const void* guidBytes) {
  for (const AudGuid* id : kCanonical) {
    if (std::memcmp(id, guidBytes, sizeof(AudGuid)) == 0) return id;
  }
  return nullptr;
}

// Two null ids count as the same; a null and a real id do not.
bool AudSameId(const AudGuid* a, const AudGuid* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  return std::memcmp(a, b, sizeof(AudGuid)) == 0;
}

// The not-owned bit is masked out because it only says who frees the extra data. Neither the extra
// data nor m_u32Size is compared, so equal formats may still differ in those.
bool AudFormatEqual(const AudFormat* a, const AudFormat* b) {
  return AudSameId(a->m_pId, b->m_pId) && a->m_u32Rate == b->m_u32Rate && a->m_u8Bits == b->m_u8Bits &&
         a->m_u8Channels == b->m_u8Channels &&
         (a->m_u8Flags & ~kAudFormatExtraNotOwned) == (b->m_u8Flags & ~kAudFormatExtraNotOwned);
}

// Bytes of the smallest unit the format is counted in. For PCM that is one sample of one channel,
// so 16 bits give 2 whatever the channel count. Kinds without a known unit give 0, which
// AudFormatFrames takes as "cannot count".
std::uint32_t AudFormatBlockBytes(const AudFormat* format) {
  const AudGuid* const id = format->m_pId;
  if (AudSameId(id, &kAudFormatPcm)) return format->m_u8Bits / 8u;
  if (AudSameId(id, &kAudFormatFloat)) return 4;
  if (AudSameId(id, &kAudFormatPsAdpcm)) return 16;
  if (AudSameId(id, &kAudFormatDspAdpcm)) return 8;
  if (IsIma(format)) return format->m_u8Channels == 1 ? 36 : 4;
  if (AudSameId(id, &kAudFormatMp3)) {
    std::uint32_t bitRate = 128000;
    if (format->m_pExtra != nullptr && format->m_u32ExtraSize >= 4) std::memcpy(&bitRate, format->m_pExtra, 4);
    const std::uint32_t rate = format->m_u32Rate == 0 ? 48000 : format->m_u32Rate;
    // At 128000 bits per second and 48000 Hz this is 384 bytes; at 44100 Hz it is 417 after
    // truncation. The 64-bit product keeps high bit rates from wrapping.
    return static_cast<std::uint32_t>(144ull * bitRate / rate);
  }
  return 0;
}

std::uint32_t AudFormatBlockSamples(const AudFormat* format) {
  const AudGuid* const id = format->m_pId;
  if (AudSameId(id, &kAudFormatPcm) || AudSameId(id, &kAudFormatFloat)) return 1;
  if (AudSameId(id, &kAudFormatPsAdpcm)) return 28;
  if (AudSameId(id, &kAudFormatDspAdpcm)) return 14;
  // The division is in integers, so a unit that isn't mono gives 7 rather than 7.11.
  // AudFormatFrames therefore handles stereo on its own instead of multiplying by this.
  if (IsIma(format)) return format->m_u8Channels == 1 ? 64 : 64 / (36 / 4);
  if (AudSameId(id, &kAudFormatMp3) || AudSameId(id, &kAudFormatBlocks1152)) return 1152;
  if (AudSameId(id, &kAudFormatBlocks384)) return 384;
  if (AudSameId(id, &kAudFormatBlocks1536)) return 1536;
  return 0;
}

// Counts whole blocks only; a partial block at the end adds nothing. Stereo PS ADPCM of 64 bytes
// has 4 blocks of 28 samples, 112 in all, which makes 56 frames when the all-channels flag is
// clear.
std::uint32_t AudFormatFrames(const AudFormat* format, std::uint32_t bytes) {
  const std::uint32_t blockBytes = AudFormatBlockBytes(format);
  if (blockBytes == 0 || format->m_u8Channels == 0) return 0;
  std::uint32_t samples;
  // For 72 bytes there are 18 words, which come to 128 samples here; the rounded unit of 7 would
  // give only 126.
  if (IsIma(format) && format->m_u8Channels == 2) {
    // The stereo unit is one 4-byte word: 64 / 9 samples in single precision.
    const float product = static_cast<float>(bytes / blockBytes) * 7.111111f;
    samples = static_cast<std::uint32_t>(static_cast<std::int64_t>(product));
  } else {
    samples = AudFormatBlockSamples(format) * (bytes / blockBytes);
  }
  // Without this flag a block holds samples of a single channel, so the total is shared out among
  // the channels.
  if ((format->m_u8Flags & kAudFormatBlockAllChannels) == 0) samples /= format->m_u8Channels;
  return samples;
}

// Clearing the pointer and size makes a second call harmless. The not-owned bit is left as it was,
// so code that attaches new extra data has to set or clear it to match.
void AudFormatReleaseExtra(AudFormat* format) {
  if (format->m_pExtra != nullptr && (format->m_u8Flags & kAudFormatExtraNotOwned) == 0) AudFree(format->m_pExtra);
  format->m_pExtra = nullptr;
  format->m_u32ExtraSize = 0;
}

// Both rate limits are inclusive. The unsigned bits are compared without translation, so
// kAudRangeUnsigned and kAudFormatUnsigned have to be the same bit.
bool AudRangeAccepts(const AudFormatRange* range, const AudFormat* format) {
  return range->m_u8Channels == format->m_u8Channels && range->m_u8Bits == format->m_u8Bits &&
         range->m_u32MinRate <= format->m_u32Rate && format->m_u32Rate <= range->m_u32MaxRate &&
         AudSameId(range->m_pId, format->m_pId) &&
         (range->m_u32Flags & kAudRangeUnsigned) == (format->m_u8Flags & kAudFormatUnsigned);
}

// The rate is not taken from the range, which only gives limits; the caller fills it in. The flags
// are replaced as a whole, and range bits are stored directly as format bits.
void AudFormatFromRange(const AudFormatRange* range, AudFormat* format, bool clear) {
  if (clear) *format = AudFormat{};
  format->m_u8Bits = range->m_u8Bits;
  format->m_pId = range->m_pId;
  format->m_u8Channels = range->m_u8Channels;
  format->m_u8Flags = static_cast<std::uint8_t>(range->m_u32Flags & (kAudRangeUnsigned | kAudRangeBlockAllChannels));
}

// Has to agree with what AudFormatWrite emits, since this is the room its destination needs: the
// fixed part, 16 bytes if there is an id, then the extra data.
std::uint32_t AudFormatSerialSize(const AudFormat* format) {
  return kAudFormatSerialBase + (format->m_pId != nullptr ? 16u : 0u) +
         (format->m_pExtra != nullptr ? format->m_u32ExtraSize : 0u);
}

// The words at offsets 4 and 16 are only tested for non-zero, as marks that an id or extra data
// follows the fixed part. Everything is gathered in a local, so a null return leaves the
// destination untouched.
AudFormat* AudFormatRead(AudFormat* destination, const std::uint8_t* source, std::size_t available,
                         bool bigEndian) {
  if (available < kAudFormatSerialBase) return nullptr;
  AudFormat format{};
  format.m_u32Rate = Load32(source, bigEndian);
  const bool hasId = Load32(source + 4, bigEndian) != 0;
  format.m_u32Size = Load32(source + 8, bigEndian);
  format.m_u8Bits = source[12];
  format.m_u8Channels = source[13];
  const bool hasExtra = Load32(source + 16, bigEndian) != 0;
  format.m_u32ExtraSize = Load32(source + 20, bigEndian);
  format.m_u8Flags = source[24];
  format.m_u8StoredFlags = source[25];
  std::size_t at = kAudFormatSerialBase;
  if (hasId) {
    // The offset never exceeds the available size at this point, so the subtraction can't wrap.
    if (available - at < 16) return nullptr;
    AudGuid id;
    AudSwapGuid(source + at, &id, bigEndian);
    // The local GUID ends with this block, so the format has to point at the lasting constant
    // instead.
    format.m_pId = AudCanonicalFormatId(&id);
    if (format.m_pId == nullptr) return nullptr;
    at += 16;
  }
  if (hasExtra) {
    if (available - at < format.m_u32ExtraSize) return nullptr;
    // The extra data is not copied: the source bytes have to outlive the format. The not-owned
    // flag keeps AudFormatReleaseExtra from freeing a pointer into the middle of that buffer.
    format.m_pExtra = const_cast<std::uint8_t*>(source + at);
    format.m_u8Flags |= kAudFormatExtraNotOwned;
  } else {
    format.m_u32ExtraSize = 0;
  }
  *destination = format;
  return destination;
}

// The destination needs AudFormatSerialSize bytes, as no size is checked here. Clearing the fixed
// part first gives its unused bytes a defined value.
AudFormat* AudFormatWrite(AudFormat* source, std::uint8_t* destination, bool bigEndian) {
  std::memset(destination, 0, kAudFormatSerialBase);
  const bool hasExtra = source->m_pExtra != nullptr;
  Store32(destination, source->m_u32Rate, bigEndian);
  Store32(destination + 4, source->m_pId != nullptr ? 1u : 0u, bigEndian);
  Store32(destination + 8, source->m_u32Size, bigEndian);
  destination[12] = source->m_u8Bits;
  destination[13] = source->m_u8Channels;
  Store32(destination + 16, hasExtra ? 1u : 0u, bigEndian);
  Store32(destination + 20, hasExtra ? source->m_u32ExtraSize : 0u, bigEndian);
  destination[24] = source->m_u8Flags;
  destination[25] = source->m_u8StoredFlags;
  std::uint8_t* at = destination + kAudFormatSerialBase;
  if (source->m_pId != nullptr) {
    AudSwapGuid(source->m_pId, at, bigEndian);
    at += 16;
  }
  if (hasExtra) {
    std::memcpy(at, source->m_pExtra, source->m_u32ExtraSize);
    // This changes the source after its flags were written, so the bit appears in the output only
    // if it was set before. From here on AudFormatReleaseExtra leaves the source's block alone.
    source->m_u8Flags |= kAudFormatExtraNotOwned;
  }
  return source;
}

// Reverses in place by swapping from both ends; with an odd length the middle byte stays, and
// lengths 0 and 1 do nothing.
void AudSwapBytes(void* bytes, std::uint32_t length) {
  auto* const p = static_cast<std::uint8_t*>(bytes);
  for (std::uint32_t i = 0; i < length / 2; ++i) {
    const std::uint8_t t = p[i];
    p[i] = p[length - 1 - i];
    p[length - 1 - i] = t;
  }
}

// Sample sizes other than 2 and 4 leave the buffer as it is. An incomplete last sample is left
// too: 7 bytes of 2-byte samples swap at 0, 2 and 4, and byte 6 stays.
void AudSwapSamples(void* buffer, std::uint32_t length, std::uint32_t sampleSize) {
  if (sampleSize != 2 && sampleSize != 4) return;
  auto* const p = static_cast<std::uint8_t*>(buffer);
  for (std::uint32_t i = 0; i + sampleSize <= length; i += sampleSize) AudSwapBytes(p + i, sampleSize);
}

// Moves the cursor on by the size, so successive calls fill consecutive fields. The source itself
// is not altered.
void AudReadSwapped(std::uint8_t** cursor, const void* source, std::uint32_t size) {
  std::memcpy(*cursor, source, size);
  AudSwapBytes(*cursor, size);
  *cursor += size;
}

// Only the three leading number fields depend on byte order; the last eight bytes are a plain
// array. The swap is its own inverse, so reading and writing share it, and source and destination
// may be the same memory.
void AudSwapGuid(const void* source, void* destination, bool bigEndian) {
  std::memmove(destination, source, sizeof(AudGuid));
  if (!bigEndian) return;
  auto* const p = static_cast<std::uint8_t*>(destination);
  AudSwapBytes(p, 4);
  AudSwapBytes(p + 4, 2);
  AudSwapBytes(p + 6, 2);
}

// ---- Codecs ---------------------------------------------------------------------

std::int32_t AudCodecsOpen() {
  g_CodecPool = AudPoolCreate(sizeof(AudCodec), kCodecsPerBlock, alignof(AudCodec), 0, nullptr,
                              kAudHintGlobal | kAudModuleCodecs);
  return g_CodecPool != nullptr ? 1 : 0;
}

// In the engine's module table codecs open after types and so close before them, which leaves the
// type tree available for this walk.
void AudCodecsClose() {
  if (AudRootType() != nullptr) {
    AudWalkTypes(
        AudRootType(), nullptr,
        [](AudType* type, void*) {
          while (!AudLinkEmpty(&type->m_Codecs)) {
            AudCodec* const codec = AudContainerOf<AudCodec>(type->m_Codecs.m_pNext, offsetof(AudCodec, m_Link));
            // Each pass has to take a link off the list, or the loop would meet the same codec
            // forever.
            if (AudCodecDestroy(codec) == 0) AudLinkRemove(&codec->m_Link);  // still held: let go of it anyway
          }
          return false;
        },
        nullptr, true);
  }
  // The pool goes last because destroying a pooled codec hands its memory back to it.
  if (g_CodecPool != nullptr) AudPoolDestroy(g_CodecPool);
  g_CodecPool = nullptr;
}

// A null owner means the root type. The new codec goes to the front of the owner's list, so
// AudTypeFirstCodec answers the one added last. Null comes back when there is no root type, or
// when pool storage is needed and can't be had.
AudCodec* AudCodecCreate(AudType* owner, AudCodec* callerStorage) {
  if (owner == nullptr) owner = AudRootType();
  if (owner == nullptr) return nullptr;
  AudCodec* codec = callerStorage;
  std::uint32_t flags = 0;
  if (codec == nullptr) {
    if (g_CodecPool == nullptr) return nullptr;
    codec = static_cast<AudCodec*>(AudPoolAlloc(g_CodecPool, kAudHintObject | kAudModuleCodecs));
    if (codec == nullptr) return nullptr;
    flags = kAudCodecPooled;
  }
  *codec = AudCodec{};
  codec->m_u32Four = 4;
  codec->m_pOwner = owner;
  // The pooled mark is kept in a local until now because the reset above clears the whole codec.
  // Caller storage keeps 0 here, so AudCodecDestroy never hands it to the pool.
  codec->m_u32Flags = flags;
  AudLinkInsertAfter(&owner->m_Codecs, &codec->m_Link);
  return codec;
}

// Answers 0 and changes nothing while a wave dictionary still uses the codec.
std::int32_t AudCodecDestroy(AudCodec* codec) {
  if (AudWaveDictionaryIsCodecUsed(codec)) return 0;
  // The codec's own callback runs first, while its wave pool, ranges and owner link are still in
  // place.
  if (codec->m_pfnCodecDestroy != nullptr) codec->m_pfnCodecDestroy(codec);
  if (codec->m_pWavePool != nullptr) AudPoolDestroy(codec->m_pWavePool);
  codec->m_pWavePool = nullptr;
  if ((codec->m_u32Flags & kAudCodecOwnsRanges) != 0) AudFree(codec->m_ppRanges);
  codec->m_ppRanges = nullptr;
  codec->m_u32RangeCount = 0;
  AudLinkRemove(&codec->m_Link);
  AudClearIdentity(&codec->m_Identity);
  // Has to stay the last use of the codec, since its memory returns to the pool here.
  if ((codec->m_u32Flags & kAudCodecPooled) != 0 && g_CodecPool != nullptr) AudPoolFree(g_CodecPool, codec);
  return 1;
}

AudCodec* AudTypeFirstCodec(AudType* type) {
  if (type == nullptr || AudLinkEmpty(&type->m_Codecs)) return nullptr;
  return AudContainerOf<AudCodec>(type->m_Codecs.m_pNext, offsetof(AudCodec, m_Link));
}

// The lambda captures nothing; the id and the result travel through the data pointer. A null id
// finds nothing, as codecs without an id are skipped.
AudCodec* AudFindCodec(const AudGuid* id) {
  struct Search {
    const AudGuid* m_pId;
    AudCodec* m_pFound;
  } search{id, nullptr};
  AudWalkTypes(
      AudRootType(), nullptr,
      [](AudType* type, void* data) {
        auto* const s = static_cast<Search*>(data);
        for (AudLink* link = type->m_Codecs.m_pNext; link != &type->m_Codecs; link = link->m_pNext) {
          AudCodec* const codec = AudContainerOf<AudCodec>(link, offsetof(AudCodec, m_Link));
          if (codec->m_Identity.m_pId != nullptr && AudSameId(codec->m_Identity.m_pId, s->m_pId)) {
            s->m_pFound = codec;
            return true;
          }
        }
        return false;
      },
      &search, true);
  return search.m_pFound;
}

// Passing the current table again does not free it. The owns bit is cleared in every case, so a
// caller that wants the codec to free the new table sets kAudCodecOwnsRanges after this call;
// otherwise the table has to outlive its use by the codec.
void AudCodecAssignRanges(AudCodec* codec, AudFormatRange** ranges, std::uint32_t count) {
  if ((codec->m_u32Flags & kAudCodecOwnsRanges) != 0 && codec->m_ppRanges != ranges) AudFree(codec->m_ppRanges);
  codec->m_u32Flags &= ~kAudCodecOwnsRanges;
  codec->m_ppRanges = ranges;
  codec->m_u32RangeCount = count;
  // An index into the old table could lie past the end of the new one.
  codec->m_u32SelectedRange = 0;
}

// A codec without ranges accepts every format; otherwise one matching range is enough.
bool AudCodecAccepts(const AudCodec* codec, const AudFormat* format) {
  if (codec->m_u32RangeCount == 0) return true;
  for (std::uint32_t i = 0; i < codec->m_u32RangeCount; ++i) {
    if (AudRangeAccepts(codec->m_ppRanges[i], format)) return true;
  }
  return false;
}

// ---- Media types -----------------------------------------------------------------

namespace {

const AudGuid kMajorAudio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const AudGuid kFormatWaveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

// Keeps the low 16 bits only, and stores them low byte first on any host.
void Put16(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t value) { Store32(p, value, false); }

// Format blocks of the media types made here: 18-byte grains, 8 per block.
AudBlockHeap* g_FormatPool = nullptr;

}  // namespace

// A repeated open keeps the existing heap and answers 1.
std::int32_t AudWaveFormatPoolOpen() {
  if (g_FormatPool == nullptr) g_FormatPool = AudBlockHeapCreate(18, 8, 8, 0, nullptr);
  return g_FormatPool != nullptr ? 1 : 0;
}

void AudWaveFormatPoolClose() {
  if (g_FormatPool != nullptr) AudBlockHeapDestroy(g_FormatPool);
  g_FormatPool = nullptr;
}

// Builds a little-endian wave-format header and answers the bytes used: 18, or 30 for MP3. An
// answer of 0 means the format has no such header. The array reference makes the compiler insist
// on a buffer of the full size.
std::uint32_t AudWaveFormatBytes(const AudFormat* format, std::uint8_t (&block)[kAudWaveFormatMaxBytes]) {
  std::uint16_t tag = 0;
  std::uint32_t size = 18;
  std::uint32_t blockAlign = 0;
  std::memset(block, 0, sizeof block);
  if (AudSameId(format->m_pId, &kAudFormatPcm)) {
    tag = 1;
    // Stereo 16-bit PCM has a block of 4 bytes, which at 48000 Hz makes 192000 bytes per second.
    blockAlign = format->m_u8Bits / 8u * format->m_u8Channels;
    Put32(block + 8, blockAlign * format->m_u32Rate);
  } else if (AudSameId(format->m_pId, &kAudFormatMp3)) {
    tag = 0x55;
    size = 30;
    std::uint32_t bitRate = 0;
    if (format->m_pExtra != nullptr && format->m_u32ExtraSize >= 4) std::memcpy(&bitRate, format->m_pExtra, 4);
    blockAlign = AudFormatBlockBytes(format);
    Put32(block + 8, bitRate / 8);
    // The count of bytes after the 18-byte base: 30 - 18 = 12. The other kinds keep the 0 from the
    // clearing above.
    Put16(block + 16, 12);
    Put16(block + 18, 1);            // id: MPEG
    Put32(block + 20, 0);            // flags
    Put16(block + 24, blockAlign);   // block size
    Put16(block + 26, 1);            // frames per block
    Put16(block + 28, 0);            // codec delay
  } else if (AudSameId(format->m_pId, &kAudFormatUnblocked)) {
    // No codec is named for this kind: the tag stays 0 and a decoder refuses it.
  } else {
    return 0;
  }
  Put16(block, tag);
  Put16(block + 2, format->m_u8Channels);
  Put32(block + 4, format->m_u32Rate);
  Put16(block + 12, blockAlign);
  Put16(block + 14, format->m_u8Bits);
  return size;
}

// All the checks come before the first write to `out`, so a failure leaves it as it was. It needs
// AudWaveFormatPoolOpen first, and the block is given back with AudMediaTypeFree.
std::int32_t AudMediaTypeFromFormat(AudMediaType* out, const AudFormat* format) {
  std::uint8_t block[kAudWaveFormatMaxBytes];
  const std::uint32_t size = AudWaveFormatBytes(format, block);
  if (size == 0) return 0;
  // Reads the tag and block size back from the finished header, so the media type can't disagree
  // with it.
  const std::uint16_t tag = static_cast<std::uint16_t>(block[0] | block[1] << 8);
  const std::uint32_t blockAlign = static_cast<std::uint32_t>(block[12] | block[13] << 8);
  if (g_FormatPool == nullptr) return 0;
  auto* const memory = static_cast<std::uint8_t*>(AudBlockHeapAlloc(g_FormatPool, size));
  if (memory == nullptr) return 0;
  std::memcpy(memory, block, size);
  *out = AudMediaType{};
  out->m_MajorType = kMajorAudio;
  out->m_SubType = kMajorAudio;
  // The subtype is the audio GUID with its first field replaced by the tag, so PCM has 1 there and
  // MP3 0x55.
  out->m_SubType.m_u32Data1 = tag;
  out->m_u32FixedSizeSamples = 1;
  out->m_u32TemporalCompression = 0;
  out->m_u32SampleSize = blockAlign;
  out->m_FormatType = kFormatWaveFormatEx;
  out->m_u16FormatTag = tag;
  out->m_u32FormatSize = size;
  out->m_pFormat = memory;
  return 1;
}

// Makes a deep copy with both parts from AudAlloc, so it belongs to AudMediaTypeDelete and not to
// AudMediaTypeFree, which returns the block to the format heap. A type without a format block
// can't be copied and gives null.
AudMediaType* AudMediaTypeCopy(const AudMediaType* type) {
  auto* const copy = static_cast<AudMediaType*>(AudAlloc(sizeof(AudMediaType), kAudHintObject | kAudModuleGraph));
  if (copy == nullptr) return nullptr;
  *copy = *type;
  copy->m_pFormat = nullptr;
  if (type->m_pFormat == nullptr) {
    AudFree(copy);
    return nullptr;
  }
  copy->m_pFormat = static_cast<std::uint8_t*>(AudAlloc(type->m_u32FormatSize, kAudHintObject | kAudModuleGraph));
  if (copy->m_pFormat == nullptr) {
    AudFree(copy);
    return nullptr;
  }
  std::memcpy(copy->m_pFormat, type->m_pFormat, type->m_u32FormatSize);
  return copy;
}

// For results of AudMediaTypeCopy only: it frees the structure as well as its format block.
void AudMediaTypeDelete(AudMediaType* type) {
  if (type == nullptr) return;
  AudFree(type->m_pFormat);
  AudFree(type);
}

// Releases only the block that AudMediaTypeFromFormat took from the heap; the structure stays with
// the caller. The cleared pointer makes a second call harmless.
void AudMediaTypeFree(AudMediaType* type) {
  if (g_FormatPool != nullptr && type->m_pFormat != nullptr) AudBlockHeapFree(g_FormatPool, type->m_pFormat);
  type->m_pFormat = nullptr;
  type->m_u32FormatSize = 0;
}
