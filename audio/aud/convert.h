#pragma once
// Conversion between sample formats.
//
// A fixed table of 51 converters, each turning one format range into another,
// is searched depth first for a shortest chain of at most four steps between
// two formats; the last five chains found are cached. A conversion runs its
// chain through two temporary buffers and checks each step's output against
// the size the step predicted.
//
// Converter contract: (source format, source data, input offset, target
// format, target buffer or null, out output offset or null) -> output size of
// the whole source converted. With a buffer, the source from the input offset
// to its end is converted; a return of 0 fails the conversion.

#include <cstdint>

#include "audio/aud/format.h"

using AudConverter = std::uint32_t (*)(const AudFormat* source, const void* data, std::uint32_t inputOffset,
                                       AudFormat* target, void* buffer, std::uint32_t* outputOffset);

struct AudConverterDescriptor {
  const AudFormatRange* m_pSource;
  const AudFormatRange* m_pTarget;
  std::uint32_t m_u32Flags;  // kAudConverterRate
};
inline constexpr std::uint32_t kAudConverterRate = 0x1;

struct AudDecoder {
  const AudConverterDescriptor* m_pDescriptor;
  AudConverter m_pfnConvert;
};

inline constexpr std::uint32_t kAudDecoderCount = 51;
inline constexpr std::uint32_t kAudMaxConverterSteps = 4;
const AudDecoder* AudDecoderTable();

const AudFormatRange* AudFindConverterRange(const AudFormat* format, bool asSource);
std::int32_t AudFindConverterPath(const AudFormatRange* source, std::uint32_t sourceRate,
                                  const AudFormatRange* target, std::uint32_t targetRate, const AudDecoder** path,
                                  const AudDecoder** work, std::int32_t maxDepth, std::int32_t depth,
                                  std::int32_t best);
// Empties the chain cache (tests; the engine never needs it).
void AudResetConverterCache();
// How many lookups the cache answered since the last reset.
std::uint32_t AudConverterCacheHits();

std::uint32_t AudConvertSize(const AudFormat* source, const void* data, const AudFormat* target);
std::uint32_t AudConvertOffset(const AudFormat* source, const void* data, std::uint32_t inputOffset,
                               const AudFormat* target);
// Bytes written to `destination`, 0 on failure (the destination then untouched).
// Extra data a converter makes (the DSP header) is handed to `target`.
std::uint32_t AudConvert(const AudFormat* source, const void* data, std::uint32_t inputOffset, AudFormat* target,
                         void* destination);

std::uint32_t AudConvertedSize(const AudFormat* source, const AudFormat* target);
std::uint32_t AudConvertedOffset(const AudFormat* source, std::uint32_t inputOffset, const AudFormat* target);

std::uint32_t AudConvertChannels(const AudFormat* source, const void* data, std::uint32_t inputOffset,
                                 AudFormat* target, void* buffer, std::uint32_t* outputOffset);
std::uint32_t AudConvertRate(const AudFormat* source, const void* data, std::uint32_t inputOffset, AudFormat* target,
                             void* buffer, std::uint32_t* outputOffset);
std::uint32_t AudConvertFloat(const AudFormat* source, const void* data, std::uint32_t inputOffset,
                              AudFormat* target, void* buffer, std::uint32_t* outputOffset);
std::uint32_t AudConvertSampleFormat(const AudFormat* source, const void* data, std::uint32_t inputOffset,
                                     AudFormat* target, void* buffer, std::uint32_t* outputOffset);

// ADPCM converters.
std::uint32_t AudConvertPsToDsp(const AudFormat* source, const void* data, std::uint32_t inputOffset,
                                AudFormat* target, void* buffer, std::uint32_t* outputOffset);
std::uint32_t AudConvertPsAdpcm(const AudFormat* source, const void* data, std::uint32_t inputOffset,
                                AudFormat* target, void* buffer, std::uint32_t* outputOffset);
std::uint32_t AudConvertDspAdpcm(const AudFormat* source, const void* data, std::uint32_t inputOffset,
                                 AudFormat* target, void* buffer, std::uint32_t* outputOffset);
std::uint32_t AudConvertImaAdpcm(const AudFormat* source, const void* data, std::uint32_t inputOffset,
                                 AudFormat* target, void* buffer, std::uint32_t* outputOffset);

inline constexpr std::uint32_t kAudDspHeaderSize = 96;
