/*
 * Makes waves, fills and reads their sample data, and loads them from chunk streams. A wave pairs
 * a source format with a stored one, and its codec's callbacks keep the data. Creation settles the
 * stored format and lets the codec set up storage; writes and reads then convert between formats
 * around those callbacks. Stream loading reads a header chunk, creates the wave from it, then
 * writes the data chunk piece by piece at rising offsets. Two codecs that hold samples in memory
 * come last, and they must be registered before memory waves can be created. AudWavesOpen must run
 * before a codec without extra bytes can get pooled records.
 */
#include "audio/aud/wave.h"

#include <algorithm>
#include <cstring>

#include "audio/aud/buffer_streamer.h"
#include "audio/aud/convert.h"
#include "audio/aud/engine.h"
#include "audio/aud/helpers.h"
#include "audio/aud/memory.h"
#include "audio/aud/wave_dictionary.h"
#include "gfx/core/chunk.h"
#include "gfx/core/stream.h"
#include "platform/os/log.h"

const AudGuid kAudMemoryCodecId = {0x5033FD43, 0xC38D, 0x4330, {0xB5, 0xE9, 0x89, 0x35, 0x79, 0xE9, 0x14, 0x49}};
const AudGuid kAudMemoryBufferCodecId = {0xCA5E5BE6, 0xB366, 0x4739, {0x8F, 0xA5, 0xF3, 0xC8, 0xBB, 0xD5, 0xE5, 0x29}};
// Looked up in place of kAudMemoryBufferCodecId when a wave header names that codec and neither
// the caller nor an instance supplies one.
const AudGuid kAudReplacementCodecId = {0x63BE71E2, 0x3FD1, 0x41C7, {0xA4, 0xB5, 0xAB, 0xBE, 0xD3, 0xB2, 0x4B, 0x45}};

namespace {

constexpr std::uint32_t kObject = kAudHintObject | kAudModuleWaves;
// Tags buffers that the allocating function itself frees; kObject tags what stays with a wave or a
// codec.
constexpr std::uint32_t kTemporary = kAudHintTemporary | kAudModuleWaves;
constexpr std::uint32_t kWavesPerBlock = 16;
constexpr const char* kLog = "audio";

AudPool* g_WavePool = nullptr;

// Replaces a borrowed extra-data pointer with a copy the format owns, and clears the not-owned
// flag to say so. On failure the format still points at the borrowed data, so the caller must not
// release it.
bool DuplicateExtra(AudFormat* format) {
  // A pointer without a size, or a size without a pointer, is normalised to no extra data and
  // counts as success.
  if (format->m_pExtra == nullptr || format->m_u32ExtraSize == 0) {
    format->m_pExtra = nullptr;
    format->m_u32ExtraSize = 0;
    format->m_u8Flags &= static_cast<std::uint8_t>(~kAudFormatExtraNotOwned);
    return true;
  }
  void* const copy = AudAlloc(format->m_u32ExtraSize, kObject);
  if (copy == nullptr) return false;
  std::memcpy(copy, format->m_pExtra, format->m_u32ExtraSize);
  format->m_pExtra = copy;
  format->m_u8Flags &= static_cast<std::uint8_t>(~kAudFormatExtraNotOwned);
  return true;
}

// Returns the record to where it came from. The flags are a parameter because AudWaveCreate can
// fail before it has stored them in the wave. The pool choice mirrors the one made at creation:
// the codec's own pool if it has one, else the shared pool. Caller storage is left alone.
void FreeRecord(AudWave* wave, std::uint32_t flags) {
  AudCodec* const codec = wave->m_pCodec;
  if ((flags & kAudWavePooled) != 0) {
    AudPoolFree(codec != nullptr && codec->m_pWavePool != nullptr ? codec->m_pWavePool : g_WavePool, wave);
  } else if ((flags & kAudWaveCallerStorage) == 0) {
    AudFreeAligned4(wave);  // the block of a wave read from a chunk
  }
}

}  // namespace

std::int32_t AudWavesOpen() {
  g_WavePool = AudPoolCreate(sizeof(AudWave), kWavesPerBlock, alignof(AudWave), 0, nullptr,
                             kAudHintGlobal | kAudModuleWaves);
  return g_WavePool != nullptr ? 1 : 0;
}

// Waves from the shared pool have to be destroyed first, since FreeRecord hands their records back
// to g_WavePool, which is null after this.
void AudWavesClose() {
  if (g_WavePool != nullptr) AudPoolDestroy(g_WavePool);
  g_WavePool = nullptr;
}

AudWave* AudWaveCreate(AudCodec* codec, AudInstance* value, const AudFormat* source, const AudFormat* wanted,
                       std::uint32_t flags, AudWave* callerStorage, AudWaveDictionary* dictionary) {
  if (codec == nullptr || source == nullptr) return nullptr;
  AudFormat stored{};
  // The stored format is chosen in this order: a wanted format with an id, which a codec with
  // ranges must accept; else the codec's selected range, with the rate and extra data of the
  // source; else the source format itself. A wanted format without an id counts as none.
  if (wanted != nullptr && wanted->m_pId != nullptr && codec->m_u32RangeCount != 0) {
    if (!AudCodecAccepts(codec, wanted)) return nullptr;
    stored = *wanted;
  } else if (wanted != nullptr && wanted->m_pId != nullptr) {
    stored = *wanted;
  } else if (codec->m_u32RangeCount != 0) {
    AudFormatFromRange(codec->m_ppRanges[codec->m_u32SelectedRange], &stored, true);
    stored.m_u32Rate = source->m_u32Rate;
    stored.m_pExtra = source->m_pExtra;
    stored.m_u32ExtraSize = source->m_u32ExtraSize;
  } else {
    stored = *source;
  }
  // With equal formats no conversion will produce extra data, so the stored side takes the
  // source's. Both sides get their own copy further down.
  if (AudFormatEqual(source, &stored)) {
    stored.m_pExtra = source->m_pExtra;
    stored.m_u32ExtraSize = source->m_u32ExtraSize;
  }
  // Replaces whatever size the wanted format carried: the stored size follows from the source's
  // size and the conversion.
  stored.m_u32Size = AudConvertSize(source, nullptr, &stored);
  AudWave* wave = callerStorage;
  std::uint32_t recordFlags = 0;
  if (wave != nullptr) {
    recordFlags = kAudWaveCallerStorage;
  } else if (codec->m_u32WaveExtra != 0) {
    // The codec's pool is made when the first wave needs it. Each element holds the record with
    // the codec's extra bytes right behind it.
    if (codec->m_pWavePool == nullptr) {
      // Aligned for the record's pointers, not byte-packed.
      codec->m_pWavePool = AudPoolCreate(static_cast<std::uint32_t>(sizeof(AudWave)) + codec->m_u32WaveExtra, 8,
                                         alignof(AudWave), 1, nullptr, kObject);
      if (codec->m_pWavePool == nullptr) return nullptr;
    }
    wave = static_cast<AudWave*>(AudPoolAlloc(codec->m_pWavePool, kObject));
    recordFlags = kAudWavePooled;
  } else if (g_WavePool != nullptr) {
    wave = static_cast<AudWave*>(AudPoolAlloc(g_WavePool, kObject));
    recordFlags = kAudWavePooled;
  }
  if (wave == nullptr) return nullptr;
  *wave = AudWave{};
  wave->m_pCodec = codec;
  wave->m_pValue = value;
  wave->m_Source = *source;
  wave->m_Stored = stored;
  wave->m_Stored.m_u8Flags &= static_cast<std::uint8_t>(~kAudFormatExtraNotOwned);
  const bool sourceCopied = DuplicateExtra(&wave->m_Source);
  if (!sourceCopied || !DuplicateExtra(&wave->m_Stored)) {
    // Here the stored format still points at borrowed extra data, so just the source's copy is
    // released. If the source's own copy failed, there is nothing to release.
    if (sourceCopied) AudFormatReleaseExtra(&wave->m_Source);
    FreeRecord(wave, recordFlags);
    return nullptr;
  }
  wave->m_u32Flags = recordFlags;
  // Either bit in the caller's flags asks for a positional wave, and it is granted to mono data
  // alone. The caller's pooled bit is not taken over as such: recordFlags decides how the record
  // is freed.
  if (stored.m_u8Channels == 1 && (flags & (kAudWavePooled | kAudWavePositional)) != 0) {
    wave->m_u32Flags |= kAudWavePositional;
  }
  wave->m_u32Flags |= flags & kAudWaveFlag3;
  // The codec's area starts directly after the record, so caller storage must provide
  // sizeof(AudWave) plus m_u32WaveExtra bytes. AudWaveHeaderRead sizes its block that way.
  wave->m_pCodecExtra = codec->m_u32WaveExtra != 0 ? reinterpret_cast<std::uint8_t*>(wave) + sizeof(AudWave) : nullptr;
  // The codec sees final formats and flags here. When it returns 0 its destroy callback is not
  // run, so an init callback that fails must free its own allocations.
  if (codec->m_pfnWaveInit != nullptr && codec->m_pfnWaveInit(wave, value) == 0) {
    AudFormatReleaseExtra(&wave->m_Source);
    AudFormatReleaseExtra(&wave->m_Stored);
    FreeRecord(wave, recordFlags);
    return nullptr;
  }
  AudWaveDictionary* const home = dictionary != nullptr ? dictionary : AudWaveDictionaryGetCurrent();
  // By now the codec has set up its storage, so a failure goes through the full destroy. A record
  // in caller storage survives that and remains the caller's to free.
  if (home != nullptr && AudWaveDictionaryAddWave(home, wave) == nullptr) {
    AudWaveDestroy(wave);
    return nullptr;
  }
  return wave;
}

// The codec's callback goes first, while the formats and codec words are still intact. The record
// goes last, because its flags and codec pointer decide how it is freed. Null is accepted.
void AudWaveDestroy(AudWave* wave) {
  if (wave == nullptr) return;
  if (wave->m_pCodec != nullptr && wave->m_pCodec->m_pfnWaveDestroy != nullptr) wave->m_pCodec->m_pfnWaveDestroy(wave);
  AudFormatReleaseExtra(&wave->m_Source);
  AudFormatReleaseExtra(&wave->m_Stored);
  AudWaveDictionaryRemoveWaveEverywhere(wave);
  AudClearIdentity(&wave->m_Identity);
  FreeRecord(wave, wave->m_u32Flags);
}

// Nonzero means the codec has more work pending. A codec without a service callback yields 0,
// which ends the loops that call this until it is done.
std::int32_t AudWaveService(AudWave* wave) {
  if (wave->m_pCodec->m_pfnService == nullptr) return 0;
  return wave->m_pCodec->m_pfnService(wave);
}

// The offset and byte count are in the source format. Equal formats go straight to the codec;
// otherwise the piece is converted into a temporary buffer and written at the matching stored
// offset. Returns 0 when nothing could be converted or the codec refuses.
std::int32_t AudWaveWrite(AudWave* wave, std::uint32_t offset, const void* data, std::uint32_t bytes) {
  AudCodec* const codec = wave->m_pCodec;
  if (codec->m_pfnWrite == nullptr) return 0;
  if (AudFormatEqual(&wave->m_Source, &wave->m_Stored)) return codec->m_pfnWrite(wave, offset, data, bytes);
  const std::uint32_t mapped = AudConvertOffset(&wave->m_Source, data, offset, &wave->m_Stored);
  // The local copies share the wave's extra data, so both are marked as not owning it. The piece
  // differs from the source in its size, which covers just this write.
  AudFormat piece = wave->m_Source;
  piece.m_u32Size = bytes;
  piece.m_u8Flags |= kAudFormatExtraNotOwned;
  AudFormat stored = wave->m_Stored;
  stored.m_u8Flags |= kAudFormatExtraNotOwned;
  const std::uint32_t size = AudConvertSize(&piece, data, &stored);
  if (size == 0) return 0;
  void* const temporary = AudAlloc(size, kTemporary);
  if (temporary == nullptr) return 0;
  const std::uint32_t converted = AudConvert(&piece, data, 0, &stored, temporary);
  if (stored.m_pExtra != wave->m_Stored.m_pExtra) {
    // The converter made a header of its own (the DSP encoder): the wave keeps it.
    AudFormatReleaseExtra(&wave->m_Stored);
    wave->m_Stored.m_pExtra = stored.m_pExtra;
    wave->m_Stored.m_u32ExtraSize = stored.m_u32ExtraSize;
    // Ownership moves from the local copy to the wave, so AudWaveDestroy releases the new header.
    wave->m_Stored.m_u8Flags &= static_cast<std::uint8_t>(~kAudFormatExtraNotOwned);
  }
  std::int32_t result = 0;
  if (converted != 0) {
    result = codec->m_pfnWrite(wave, mapped, temporary, converted);
    // The temporary buffer is freed next, so the codec's pending work is finished first. The
    // equal-format path above does no servicing and leaves that to the caller.
    while (AudWaveService(wave) != 0) {
    }
  }
  AudFree(temporary);
  return result;
}

// Reads from the offset, given in the wanted format, to the end of the wave, so the destination
// must hold all of that. A null wanted format means the stored one. Success is reported by
// returning the wave itself, failure by null.
AudWave* AudWaveRead(AudWave* wave, AudFormat* wanted, std::uint32_t offset, void* destination) {
  AudCodec* const codec = wave->m_pCodec;
  if (codec->m_pfnRead == nullptr) return nullptr;
  AudFormat target = wanted != nullptr ? *wanted : wave->m_Stored;
  if (target.m_pId == nullptr) target.m_pId = wave->m_Stored.m_pId;
  // Remembered so that extra data the converter attaches to the local target is released
  // afterwards, while data the caller passed in is left alone.
  const bool callerExtra = target.m_pExtra != nullptr;
  const std::uint32_t mapped =
      AudFormatEqual(&target, &wave->m_Stored) ? offset : AudConvertOffset(&target, nullptr, offset, &wave->m_Stored);
  if (mapped > wave->m_Stored.m_u32Size) return nullptr;
  AudFormat request = wave->m_Stored;
  // The request covers what is left: with 1000 stored bytes and a mapped offset of 400 it asks for
  // 600. An offset equal to the size passes the check above and asks for 0.
  request.m_u32Size = wave->m_Stored.m_u32Size - mapped;
  request.m_u8Flags |= kAudFormatExtraNotOwned;
  if (AudFormatEqual(&target, &wave->m_Stored)) {
    return codec->m_pfnRead(wave, &request, mapped, destination) != 0 ? wave : nullptr;
  }
  void* const temporary = AudAlloc(request.m_u32Size == 0 ? 1 : request.m_u32Size, kTemporary);
  if (temporary == nullptr) return nullptr;
  AudWave* result = nullptr;
  if (codec->m_pfnRead(wave, &request, mapped, temporary) != 0 &&
      AudConvert(&request, temporary, 0, &target, destination) != 0) {
    result = wave;
  }
  if (!callerExtra) AudFormatReleaseExtra(&target);
  AudFree(temporary);
  return result;
}

AudWave* AudWaveSetIdentity(AudWave* wave, const AudGuid* id, const char* name) {
  AudSetIdentity(&wave->m_Identity, id, name);
  return wave;
}

bool AudWaveHasFlag3(const AudWave* wave) { return (wave->m_u32Flags & kAudWaveFlag3) != 0; }

// ---- Chunks ---------------------------------------------------------------------

std::uint32_t AudChunkStreamRead(AudChunkStream* stream, void* buffer, std::uint32_t bytes) {
  // Reads stop at the container's end. With 8 bytes remaining, a 12-byte request reads 8 and
  // returns 8, which AudChunkHeaderRead takes as the end of the chunks. The count then drops by
  // what arrived, not by what was asked for.
  const std::uint32_t wanted = std::min(bytes, stream->m_u32Remaining);
  const std::uint32_t got = wanted == 0 ? 0 : GfxStreamRead(stream->m_pStream, buffer, wanted);
  stream->m_u32Remaining -= got;
  return got;
}

// Skips all the bytes or reports failure; a skip past the container's end is refused before the
// stream moves.
bool AudChunkStreamSkip(AudChunkStream* stream, std::uint32_t bytes) {
  if (bytes > stream->m_u32Remaining) return false;
  if (bytes != 0 && GfxStreamSkip(stream->m_pStream, bytes) == nullptr) return false;
  stream->m_u32Remaining -= bytes;
  return true;
}

AudChunkStream* AudChunkHeaderRead(AudChunkStream* stream, AudChunkHeader* out) {
  std::uint32_t words[3];
  // A chunk header is three words: type, size and a stamp that yields both version and build. They
  // are used as read, without the byte swap that big-endian wave payloads get.
  if (AudChunkStreamRead(stream, words, sizeof(words)) != sizeof(words)) return nullptr;
  out->m_u32Type = words[0];
  out->m_u32Size = words[1];
  out->m_u32Version = GfxChunkStampVersion(words[2]);
  out->m_u32Build = GfxChunkStampBuild(words[2]);
  return stream;
}

// On success the stream stands at the start of the matching chunk's payload. Other chunks are
// skipped whole. A match with an unaccepted version ends the search instead of trying later
// chunks. The outputs may be null and are set on success alone.
std::int32_t AudFindChunk(AudChunkStream* stream, std::uint32_t type, std::uint32_t* size, std::uint32_t* version) {
  AudChunkHeader header{};
  while (AudChunkHeaderRead(stream, &header) != nullptr) {
    if (header.m_u32Type == type) {
      if (!GfxChunkVersionAccepted(header.m_u32Version)) return 0;
      if (size != nullptr) *size = header.m_u32Size;
      if (version != nullptr) *version = header.m_u32Version;
      return 1;
    }
    if (!AudChunkStreamSkip(stream, header.m_u32Size)) return 0;
  }
  return 0;
}

namespace {

// Bounds-checked walk over a header payload. A step that does not fit fails without moving, so the
// caller can simply give up.
struct PayloadCursor {
  const std::uint8_t* m_pAt;
  std::uint32_t m_u32Left;
  // A null output skips the bytes instead of copying them.
  bool Take(void* out, std::uint32_t bytes) {
    if (bytes > m_u32Left) return false;
    if (out != nullptr) std::memcpy(out, m_pAt, bytes);
    m_pAt += bytes;
    m_u32Left -= bytes;
    return true;
  }
  bool Format(AudFormat* format, bool bigEndian) {
    if (AudFormatRead(format, m_pAt, m_u32Left, bigEndian) == nullptr) return false;
    // Parsing does not move the cursor; the serialized size of the format just read does, and it
    // too must fit in what is left.
    return Take(nullptr, AudFormatSerialSize(format));
  }
};

// The callback cannot stop the walk, so it ignores instances after the first match. Null if none
// matches. The search state travels through the data pointer because the lambda captures nothing.
AudInstance* FirstInstanceOf(AudType* type) {
  struct Search {
    AudType* m_pType;
    AudInstance* m_pFound;
  } search{type, nullptr};
  AudForEachInstance(
      [](AudInstance* instance, void* data) {
        auto* const s = static_cast<Search*>(data);
        if (s->m_pFound == nullptr && instance->m_pType == s->m_pType) s->m_pFound = instance;
      },
      &search);
  return search.m_pFound;
}

// True when the ids differ and at least one side is PS or DSP ADPCM. PCM to DSP gives true; DSP to
// DSP gives false, as its data needs no recoding.
bool IsAdpcmPair(const AudFormat* a, const AudFormat* b) {
  if (AudSameId(a->m_pId, b->m_pId)) return false;
  auto adpcm = [](const AudFormat* f) {
    return AudSameId(f->m_pId, &kAudFormatPsAdpcm) || AudSameId(f->m_pId, &kAudFormatDspAdpcm);
  };
  return adpcm(a) || adpcm(b);
}

}  // namespace

// The payload holds the header flags, the source format, the stored format and the wave flags,
// then optional fields in fixed order: wave GUID, name, codec id and type id, announced by header
// bits 1, 2, 4 and 8. Each announced field must be consumed even if the reader ignores it, or the
// next would be read from the wrong place. The wave returned has storage but no samples yet.
AudWave* AudWaveHeaderRead(const AudWaveHeaderRequest* request) {
  const bool bigEndian = (request->m_u32ReaderFlags & kAudReadBigEndian) != 0;
  PayloadCursor cursor{request->m_pPayload, request->m_u32PayloadSize};
  std::uint32_t headerFlags = 0;
  if (!cursor.Take(&headerFlags, 4)) return nullptr;
  if (bigEndian) AudSwapBytes(&headerFlags, 4);
  AudFormat source{};
  AudFormat chunkStored{};
  if (!cursor.Format(&source, bigEndian) || !cursor.Format(&chunkStored, bigEndian)) {
    PC_LOG(Warn, kLog, "wave header: a format is malformed or names an unknown id");
    return nullptr;
  }
  // The data is allocated at the header's word: a size its container cannot hold is refused first.
  if (source.m_u32Size > request->m_u32DataLimit) {
    PC_LOG(Warn, kLog, "wave header: %u bytes of data claimed, at most %u can follow", source.m_u32Size,
           request->m_u32DataLimit);
    return nullptr;
  }
  std::uint32_t waveFlags = 0;
  if (!cursor.Take(&waveFlags, 4)) return nullptr;
  if (bigEndian) AudSwapBytes(&waveFlags, 4);
  AudGuid waveId{};
  bool hasId = false;
  if ((headerFlags & 0x1) != 0) {
    if (cursor.m_u32Left < 16) return nullptr;
    AudSwapGuid(cursor.m_pAt, &waveId, bigEndian);
    cursor.Take(nullptr, 16);
    hasId = (request->m_u32ReaderFlags & kAudReadIgnoreGuid) == 0;
  }
  const char* name = nullptr;
  std::uint32_t nameLength = 0;
  if ((headerFlags & 0x2) != 0) {
    const void* const end = std::memchr(cursor.m_pAt, 0, cursor.m_u32Left);
    if (end == nullptr) {
      PC_LOG(Warn, kLog, "wave header: the name does not end inside the chunk");
      return nullptr;
    }
    name = reinterpret_cast<const char*>(cursor.m_pAt);
    nameLength = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(end) - cursor.m_pAt);
    // The name is padded in the payload: with an alignment of 4, five characters and the
    // terminator take 8 bytes. The step is clamped to what is left, so a last name without its
    // full padding still passes.
    const auto padded = static_cast<std::uint32_t>(AudRoundUp(nameLength + 1, AudGetAlignment()));
    if (!cursor.Take(nullptr, std::min(padded, cursor.m_u32Left))) return nullptr;
    if ((request->m_u32ReaderFlags & kAudReadIgnoreName) != 0) name = nullptr;
  }
  AudGuid codecId{};
  const bool hasCodecId = (headerFlags & 0x4) != 0;
  if (hasCodecId) {
    if (cursor.m_u32Left < 16) return nullptr;
    AudSwapGuid(cursor.m_pAt, &codecId, bigEndian);
    cursor.Take(nullptr, 16);
  }
  AudGuid typeId{};
  const bool hasTypeId = (headerFlags & 0x8) != 0;
  if (hasTypeId) {
    if (cursor.m_u32Left < 16) return nullptr;
    AudSwapGuid(cursor.m_pAt, &typeId, bigEndian);
    cursor.Take(nullptr, 16);
  }

  // A caller's format outranks the chunk's, but its rate gives way to the chunk's when it is 0 or
  // the reader flags ask for that.
  AudFormat stored = request->m_pWanted != nullptr ? *request->m_pWanted : chunkStored;
  if (request->m_pWanted != nullptr && (stored.m_u32Rate == 0 || (request->m_u32ReaderFlags & kAudReadChunkRate) != 0)) {
    stored.m_u32Rate = chunkStored.m_u32Rate;
  }
  // The codec comes from the request, else from the instance's type, else from the chunk's codec
  // id. An instance whose type has no codec fails here instead of falling back to the chunk.
  AudCodec* codec = request->m_pCodec;
  if (codec == nullptr && request->m_pInstance != nullptr) {
    codec = AudTypeFirstCodec(request->m_pInstance->m_pType);
    if (codec == nullptr) return nullptr;
  }
  if (codec == nullptr && hasCodecId) {
    const bool replaced = AudSameId(&codecId, &kAudMemoryBufferCodecId);
    codec = AudFindCodec(replaced ? &kAudReplacementCodecId : &codecId);
    // The substituted codec may not take the format meant for the named one. The sample layout
    // then comes from its selected range, while rate and extra data stay as they were.
    if (codec != nullptr && replaced && !AudCodecAccepts(codec, &stored)) {
      const AudFormatRange* const range = codec->m_ppRanges[codec->m_u32SelectedRange];
      stored.m_u8Bits = range->m_u8Bits;
      stored.m_pId = range->m_pId;
      stored.m_u8Channels = range->m_u8Channels;
      stored.m_u8Flags = static_cast<std::uint8_t>(range->m_u32Flags & (kAudRangeUnsigned | kAudRangeBlockAllChannels));
    }
  }
  if (codec == nullptr) {
    PC_LOG(Warn, kLog, "wave header: no codec for the wave");
    return nullptr;
  }
  AudInstance* instance = request->m_pInstance;
  if (instance == nullptr) {
    // Without an instance from the caller, the first one of the codec's owning type is used. A
    // codec without an owner relies on the type id in the chunk.
    AudType* type = codec->m_pOwner;
    if (type == nullptr && hasTypeId) {
      type = AudFindTypeById(nullptr, &typeId, nullptr);
      if (type == nullptr) return nullptr;
    }
    instance = FirstInstanceOf(type);
  }
  // The reader's choice replaces the chunk's wave flags entirely, so bits set in the chunk are
  // dropped too.
  if ((request->m_u32ReaderFlags & kAudReadFlagsFromReader) != 0) {
    waveFlags = (request->m_u32ReaderFlags & kAudReadFlagPositional) != 0 ? kAudWavePositional : 0;
  }
  // One block: the record, the codec's area, the GUID copy and the name copy.
  const std::size_t recordBytes = AudRoundUp(sizeof(AudWave) + codec->m_u32WaveExtra, 16);
  const std::size_t guidBytes = hasId ? sizeof(AudGuid) : 0;
  // With a GUID and a five-character name this is recordBytes + 16 + 6. Rounding the record to 16
  // keeps the GUID copy aligned, and the name, which needs no alignment, comes last.
  const std::size_t total = recordBytes + guidBytes + (name != nullptr ? nameLength + 1 : 0);
  auto* const block = static_cast<std::uint8_t*>(AudAllocAligned4(total, kObject));
  if (block == nullptr) return nullptr;
  auto* const record = reinterpret_cast<AudWave*>(block);
  AudWave* const wave = AudWaveCreate(codec, instance, &source, &stored, waveFlags, record, request->m_pDictionary);
  if (wave == nullptr) {
    // The record was passed as caller storage, so AudWaveCreate has not freed it on any of its
    // failure paths.
    AudFreeAligned4(block);
    PC_LOG(Warn, kLog, "wave header: the codec refuses the wave");
    return nullptr;
  }
  wave->m_u32Flags &= ~kAudWaveCallerStorage;  // destroying the wave frees the block
  AudGuid* idCopy = nullptr;
  if (hasId) {
    idCopy = reinterpret_cast<AudGuid*>(block + recordBytes);
    *idCopy = waveId;
  }
  char* nameCopy = nullptr;
  if (name != nullptr) {
    nameCopy = reinterpret_cast<char*>(block + recordBytes + guidBytes);
    std::memcpy(nameCopy, name, nameLength + 1);
  }
  AudWaveSetIdentity(wave, idCopy, nameCopy);
  return wave;
}

// Scratch serves first for the header payload and then for the data pieces; without it both use
// the heap. A missing or malformed header or data chunk gives null, but a data loop that stops
// early still returns the wave with what was written so far.
AudWave* AudWaveStreamRead(AudChunkStream* stream, AudCodec* codec, AudInstance* instance, const AudFormat* wanted,
                           std::uint32_t readerFlags, AudWaveDictionary* dictionary, void* scratch,
                           std::uint32_t scratchSize) {
  AudChunkHeader header{};
  if (AudChunkHeaderRead(stream, &header) == nullptr || header.m_u32Type != kAudChunkWaveHeader ||
      header.m_u32Version == 0) {
    PC_LOG(Warn, kLog, "wave: no header chunk");
    return nullptr;
  }
  if (header.m_u32Size > stream->m_u32Remaining) {
    PC_LOG(Warn, kLog, "wave: header chunk larger than its container");
    return nullptr;
  }
  void* payload = scratch;
  void* own = nullptr;
  // Scratch too small for the header is bypassed for this chunk alone; the data loop may still use
  // it.
  if (payload == nullptr || header.m_u32Size > scratchSize) {
    own = AudAlloc(header.m_u32Size == 0 ? 1 : header.m_u32Size, kTemporary);
    if (own == nullptr) return nullptr;
    payload = own;
  }
  AudWave* wave = nullptr;
  if (AudChunkStreamRead(stream, payload, header.m_u32Size) == header.m_u32Size) {
    // The bytes still left in the container after the header payload cap the data size that the
    // header may claim.
    const AudWaveHeaderRequest request{static_cast<const std::uint8_t*>(payload), header.m_u32Size, codec, instance,
                                       wanted, readerFlags, dictionary, stream->m_u32Remaining};
    wave = AudWaveHeaderRead(&request);
  }
  AudFree(own);
  if (wave == nullptr) return nullptr;
  if (AudChunkHeaderRead(stream, &header) == nullptr || header.m_u32Type != kAudChunkWaveData ||
      header.m_u32Version == 0 || header.m_u32Size > stream->m_u32Remaining) {
    PC_LOG(Warn, kLog, "wave: no data chunk");
    AudWaveDestroy(wave);
    return nullptr;
  }
  // Samples of 8 bits or fewer have no byte order to change.
  const bool swap = (readerFlags & kAudReadBigEndian) != 0 && wave->m_Source.m_u8Bits > 8;
  const std::uint32_t sampleBytes = wave->m_Source.m_u8Bits / 8u;
  // Conversions to or from PS or DSP ADPCM get all their data in one write: an encoder that makes
  // a header per call would otherwise have each piece's header replace the last one in the wave.
  const bool whole = IsAdpcmPair(&wave->m_Source, &wave->m_Stored) || scratch == nullptr;
  std::uint32_t pieceSize = whole ? header.m_u32Size : scratchSize;
  if (!whole) {
    // Pieces hold whole samples, and whole blocks of a block-coded source.
    const bool ima = AudSameId(wave->m_Source.m_pId, &kAudFormatImaAdpcm) ||
                     AudSameId(wave->m_Source.m_pId, &kAudFormatImaAdpcm2);
    // For stereo IMA the unit is 72 bytes, so a 4096-byte scratch is used in pieces of 4032. The
    // scratch must hold at least one unit, or the piece size becomes 0 and no data is loaded.
    std::uint32_t unit = ima ? 36u * wave->m_Source.m_u8Channels : AudFormatBlockBytes(&wave->m_Source);
    if (unit == 0) unit = 1;
    pieceSize -= pieceSize % unit;
  }
  void* buffer = scratch;
  void* heap = nullptr;
  if (whole) {
    heap = AudAlloc(header.m_u32Size == 0 ? 1 : header.m_u32Size, kTemporary);
    if (heap == nullptr) {
      AudWaveDestroy(wave);
      return nullptr;
    }
    buffer = heap;
  }
  std::uint32_t offset = 0;
  // The test for a zero piece size keeps the loop from running forever without advancing.
  while (offset < header.m_u32Size && pieceSize != 0) {
    const std::uint32_t bytes = std::min(pieceSize, header.m_u32Size - offset);
    if (AudChunkStreamRead(stream, buffer, bytes) != bytes) {
      PC_LOG(Warn, kLog, "wave: sample data ends early");
      break;
    }
    if (swap) AudSwapSamples(buffer, bytes, sampleBytes);
    if (AudWaveWrite(wave, offset, buffer, bytes) == 0) break;
    // The next piece overwrites the buffer, so the codec has to be done with this one first.
    while (AudWaveService(wave) != 0) {
    }
    offset += bytes;
  }
  AudFree(heap);
  return wave;
}

// ---- Memory codecs ---------------------------------------------------------------

namespace {

// Sits at the front of a single allocation with the samples right behind it, so one free releases
// both.
struct MemoryBuffer {
  std::uint8_t* m_pData;
  std::uint32_t m_u32Size;
};

// One sample of all channels: 16-bit stereo gives 2 * 2 = 4. Formats below 8 bits give 0 through
// the integer division.
std::uint32_t FrameBytes(const AudFormat* format) { return format->m_u8Bits / 8u * format->m_u8Channels; }

// Both memory codecs keep their buffer in codec word 1 and the value in word 0. The cast is
// unchecked, so the wave must belong to one of them.
MemoryBuffer* BufferOf(AudWave* wave) { return static_cast<MemoryBuffer*>(wave->m_apCodecWords[1]); }

// A conversion grows a wave by a bounded factor (sample width, channels, rate,
// decoding): a damaged format whose stored size runs far past its source's is
// refused before anything is allocated for it.
constexpr std::uint64_t kMostConversionGrowth = 256;

std::int32_t MemoryInit(AudWave* wave, AudInstance* value) {
  // Room for the data plus one guard frame, summed in 64 bits so that it cannot wrap: 0xFFFFFFFE +
  // 4 exceeds 32 bits and is refused.
  const std::uint64_t bytes = std::uint64_t{wave->m_Stored.m_u32Size} + FrameBytes(&wave->m_Stored);
  if (bytes > 0xFFFFFFFFu) return 0;
  // The added 64 gives tiny sources some slack: an empty source may still be stored in up to 16384
  // bytes, and one of 1000 bytes in up to 272384.
  if (wave->m_Stored.m_u32Size > (std::uint64_t{wave->m_Source.m_u32Size} + 64) * kMostConversionGrowth) {
    PC_LOG(Warn, kLog, "wave: %u bytes of data would be stored for %u in the file; refused", wave->m_Stored.m_u32Size,
           wave->m_Source.m_u32Size);
    return 0;
  }
  auto* const buffer = static_cast<MemoryBuffer*>(AudAllocAligned4(sizeof(MemoryBuffer) + bytes, kObject));
  if (buffer == nullptr) return 0;
  // Zeroing makes 16-bit PCM that has not been written yet play as silence.
  std::memset(buffer, 0, sizeof(MemoryBuffer) + bytes);
  buffer->m_pData = reinterpret_cast<std::uint8_t*>(buffer + 1);
  buffer->m_u32Size = static_cast<std::uint32_t>(bytes);
  wave->m_apCodecWords[0] = value;
  wave->m_apCodecWords[1] = buffer;
  return 1;
}

void MemoryDestroy(AudWave* wave) {
  AudFreeAligned4(wave->m_apCodecWords[1]);
  wave->m_apCodecWords[1] = nullptr;
}

// Keeps the part that fits and drops the rest, but returns 0 if anything was dropped, which stops
// a loader's loop. The offset must lie within the stored size.
std::int32_t MemoryWrite(AudWave* wave, std::uint32_t offset, const void* data, std::uint32_t bytes) {
  MemoryBuffer* const buffer = BufferOf(wave);
  if (buffer == nullptr || offset > wave->m_Stored.m_u32Size) return 0;
  const std::uint32_t room = wave->m_Stored.m_u32Size - offset;
  const std::uint32_t kept = std::min(bytes, room);
  if (kept < bytes) PC_LOG(Warn, kLog, "memory wave: %u bytes beyond its buffer dropped", bytes - kept);
  std::memcpy(buffer->m_pData + offset, data, kept);
  // The guard frame is renewed on each write, since any piece may change the first or last frame.
  // With 1000 stored bytes of 16-bit stereo, bytes 1000 to 1003 repeat bytes 0 to 3, or 996 to 999
  // without looping. The clamp keeps a wave shorter than a frame from being copied from before its
  // start.
  const std::uint32_t frame = std::min(FrameBytes(&wave->m_Stored), wave->m_Stored.m_u32Size);
  if (wave->m_Stored.m_u8StoredFlags == 0) {
    // The first frame again after the last, for interpolation at a loop's end.
    std::memcpy(buffer->m_pData + wave->m_Stored.m_u32Size, buffer->m_pData, frame);
  } else {
    // No guard frame: interpolation at the last frame repeats it rather than reading silence.
    std::memcpy(buffer->m_pData + wave->m_Stored.m_u32Size, buffer->m_pData + wave->m_Stored.m_u32Size - frame, frame);
  }
  return kept == bytes ? 1 : 0;
}

std::int32_t MemoryRead(AudWave* wave, const AudFormat* request, std::uint32_t offset, void* destination) {
  MemoryBuffer* const buffer = BufferOf(wave);
  // Comparing against the space left avoids a sum of offset and size that could wrap. For the
  // memory codec the buffer size includes the guard frame.
  if (buffer == nullptr || offset > buffer->m_u32Size || request->m_u32Size > buffer->m_u32Size - offset) return 0;
  std::memcpy(destination, buffer->m_pData + offset, request->m_u32Size);
  return 1;
}

// The plain memory codec: the wave's data as it is, no guard frame.
std::int32_t PlainInit(AudWave* wave, AudInstance* value) {
  if (wave->m_Stored.m_pId == nullptr) wave->m_Stored = wave->m_Source;  // extra data already duplicated once
  const std::size_t bytes = sizeof(MemoryBuffer) + wave->m_Stored.m_u32Size;
  auto* const buffer = static_cast<MemoryBuffer*>(AudAllocAligned4(bytes, kObject));
  if (buffer == nullptr) return 0;
  std::memset(buffer, 0, bytes);
  buffer->m_pData = reinterpret_cast<std::uint8_t*>(buffer + 1);
  buffer->m_u32Size = wave->m_Stored.m_u32Size;
  wave->m_apCodecWords[0] = value;
  wave->m_apCodecWords[1] = buffer;
  return 1;
}

// Unlike MemoryWrite, a piece that does not fit entirely is refused without copying anything.
std::int32_t PlainWrite(AudWave* wave, std::uint32_t offset, const void* data, std::uint32_t bytes) {
  MemoryBuffer* const buffer = BufferOf(wave);
  if (buffer == nullptr || offset > buffer->m_u32Size || bytes > buffer->m_u32Size - offset) return 0;
  std::memcpy(buffer->m_pData + offset, data, bytes);
  return 1;
}

// The memory codec stores 16-bit PCM, mono or stereo, which is what lets AudMemoryWaveSamples hand
// out 16-bit samples.
AudFormatRange g_Mono16 = {&kAudFormatPcm, 16, 1, {}, 0, kAudRateUnlimited, 0};
AudFormatRange g_Stereo16 = {&kAudFormatPcm, 16, 2, {}, 0, kAudRateUnlimited, 0};
AudFormatRange* g_MemoryRanges[2] = {&g_Mono16, &g_Stereo16};
AudCodec g_MemoryCodec{};
AudCodec g_PlainCodec{};
// True while both codecs exist. The memory codec's destroy callback clears it, so unregistering
// does not do so itself.
bool g_bMemoryRegistered = false;

}  // namespace

// The pointer refers to the wave's own buffer and becomes invalid when the wave is destroyed.
std::int16_t* AudMemoryWaveSamples(AudWave* wave) {
  MemoryBuffer* const buffer = BufferOf(wave);
  return buffer != nullptr ? reinterpret_cast<std::int16_t*>(buffer->m_pData) : nullptr;
}

AudCodec* AudMemoryCodec() { return g_bMemoryRegistered ? &g_MemoryCodec : nullptr; }

// Registers both codecs or neither, and returns 1 at once if they already exist. The buffer
// streamer type must be registered beforehand.
std::int32_t AudRegisterMemoryCodec() {
  if (g_bMemoryRegistered) return 1;
  // The memory codec belongs to the software mixer's type, whose voices play its waves.
  AudType* const owner = AudFindTypeById(AudRootType(), &kAudBufferStreamerTypeId, nullptr);
  if (owner == nullptr) {
    PC_LOG(Warn, kLog, "memory codec: the buffer streamer type is not registered");
    return 0;
  }
  AudCodec* const codec = AudCodecCreate(owner, &g_MemoryCodec);
  if (codec == nullptr) return 0;
  AudSetIdentity(&codec->m_Identity, &kAudMemoryCodecId, "memory");
  codec->m_pfnWaveInit = MemoryInit;
  codec->m_pfnWaveDestroy = MemoryDestroy;
  codec->m_pfnWrite = MemoryWrite;
  codec->m_pfnRead = MemoryRead;
  AudCodecAssignRanges(codec, g_MemoryRanges, 2);
  // The engine's stop destroys every codec; registration starts over after it.
  codec->m_pfnCodecDestroy = [](AudCodec*) { g_bMemoryRegistered = false; };
  // Created without an owner and given no ranges, so AudWaveCreate takes a wanted or source format
  // for it unchanged.
  AudCodec* const plain = AudCodecCreate(nullptr, &g_PlainCodec);
  if (plain == nullptr) {
    AudCodecDestroy(codec);
    return 0;
  }
  AudSetIdentity(&plain->m_Identity, &kAudMemoryBufferCodecId, "memory buffer");
  plain->m_pfnWaveInit = PlainInit;
  plain->m_pfnWaveDestroy = MemoryDestroy;
  plain->m_pfnWrite = PlainWrite;
  plain->m_pfnRead = MemoryRead;
  g_bMemoryRegistered = true;
  return 1;
}

// Refuses with 0 while a wave in a dictionary still uses either codec, since its destroy and read
// callbacks go through the codec. Returns 1 if nothing is registered.
std::int32_t AudUnregisterMemoryCodec() {
  if (!g_bMemoryRegistered) return 1;
  if (AudWaveDictionaryIsCodecUsed(&g_MemoryCodec) || AudWaveDictionaryIsCodecUsed(&g_PlainCodec)) return 0;
  AudCodecDestroy(&g_PlainCodec);
  // Destroyed last, because its callback marks the pair as unregistered.
  AudCodecDestroy(&g_MemoryCodec);
  return 1;
}

AudCodec* AudMemoryBufferCodec() { return g_bMemoryRegistered ? &g_PlainCodec : nullptr; }

// With a null stored format the samples go into the codec's selected 16-bit range at the source's
// rate. Null if the codecs are not registered.
AudWave* AudMemoryWaveCreate(AudInstance* value, const AudFormat* source, const AudFormat* stored,
                             std::uint32_t flags, AudWave* callerStorage, AudWaveDictionary* dictionary) {
  if (!g_bMemoryRegistered) return nullptr;
  return AudWaveCreate(&g_MemoryCodec, value, source, stored, flags, callerStorage, dictionary);
}

void AudMemoryWaveDestroy(AudWave* wave) { AudWaveDestroy(wave); }
