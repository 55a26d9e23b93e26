/*
 * Converts blocks of audio data between sample formats, channel counts, rates and compressed
 * encodings by chaining single-step converters. A format is first matched to a format range; a
 * depth-first search over the converter table then finds the shortest list of steps between two
 * ranges, and a small global cache remembers found chains. AudConvert runs the chain over two
 * swapped work buffers, calling each step once without a buffer to learn its size and once to
 * convert. AudConvertSize and AudConvertOffset walk the same chain on sizes alone. A result of 0
 * stands for failure throughout, so empty input cannot be told from an unsupported conversion.
 */
#include "audio/aud/convert.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "audio/aud/helpers.h"
#include "audio/aud/memory.h"
#include "core/math/math_convert.h"

namespace {

constexpr std::uint32_t kAny = kAudRateUnlimited;
constexpr std::uint32_t kC = kAudRangeCompressed;
constexpr std::uint32_t kU = kAudRangeUnsigned;

// One record per range: the path search compares ranges by address.
const AudFormatRange kPsMono = {&kAudFormatPsAdpcm, 4, 1, {}, 1, 192000, kC};
// kPsStereo, kDspStereo, kIma4 and kIma6 occur below only as targets. No step starts from them, so
// data in these ranges can be produced but not converted back by a chain.
const AudFormatRange kPsStereo = {&kAudFormatPsAdpcm, 4, 2, {}, 1, 192000, kC};
const AudFormatRange kDspMono = {&kAudFormatDspAdpcm, 4, 1, {}, 0, kAny, kC};
const AudFormatRange kDspStereo = {&kAudFormatDspAdpcm, 4, 2, {}, 0, kAny, kC};
const AudFormatRange k8uMono = {&kAudFormatPcm, 8, 1, {}, 0, kAny, kU};
const AudFormatRange k8uStereo = {&kAudFormatPcm, 8, 2, {}, 0, kAny, kU};
const AudFormatRange k8sMono = {&kAudFormatPcm, 8, 1, {}, 0, kAny, 0};
const AudFormatRange k8sStereo = {&kAudFormatPcm, 8, 2, {}, 0, kAny, 0};
const AudFormatRange k16uMono = {&kAudFormatPcm, 16, 1, {}, 0, kAny, kU};
const AudFormatRange k16uStereo = {&kAudFormatPcm, 16, 2, {}, 0, kAny, kU};
const AudFormatRange k16sMono = {&kAudFormatPcm, 16, 1, {}, 0, kAny, 0};
const AudFormatRange k16sStereo = {&kAudFormatPcm, 16, 2, {}, 0, kAny, 0};
// The four- and six-channel PCM ranges connect only to themselves, for a rate change, and to their
// IMA counterpart; there is no step that mixes them down to stereo or mono.
const AudFormatRange k16s4 = {&kAudFormatPcm, 16, 4, {}, 0, kAny, 0};
const AudFormatRange k16s6 = {&kAudFormatPcm, 16, 6, {}, 0, kAny, 0};
const AudFormatRange kFloatMono = {&kAudFormatFloat, 32, 1, {}, 0, kAny, kC};
const AudFormatRange kImaMono = {&kAudFormatImaAdpcm, 4, 1, {}, 0, kAny, kC};
const AudFormatRange kImaStereo = {&kAudFormatImaAdpcm, 4, 2, {}, 0, kAny, kC};
const AudFormatRange kIma4 = {&kAudFormatImaAdpcm, 4, 4, {}, 0, kAny, kC};
const AudFormatRange kIma6 = {&kAudFormatImaAdpcm, 4, 6, {}, 0, kAny, kC};
const AudFormatRange kIma2Mono = {&kAudFormatImaAdpcm2, 4, 1, {}, 0, kAny, kC};
const AudFormatRange kIma2Stereo = {&kAudFormatImaAdpcm2, 4, 2, {}, 0, kAny, kC};

constexpr std::uint32_t kR = kAudConverterRate;
// The order carries meaning. The index ties an entry to its function in kFunctions,
// AudFindConverterRange returns the first range that accepts a format, and the path search keeps
// the earliest of equally short chains. Entries marked kR are the steps a chain may use to change
// the rate.
const AudConverterDescriptor kDescriptors[kAudDecoderCount] = {
    {&kPsMono, &kDspMono, 0},           // 0
    {&k8uMono, &k8uMono, kR},           // 1
    {&k8uMono, &k8sMono, 0},            // 2
    {&k8uMono, &k16uMono, 0},           // 3
    {&k8uMono, &k16sMono, 0},           // 4
    {&k8uMono, &k8uStereo, 0},          // 5
    {&k8uStereo, &k8uMono, 0},          // 6
    {&k8uStereo, &k8uStereo, kR},       // 7
    {&k8sMono, &k8sMono, kR},           // 8
    {&k8sMono, &k8uMono, 0},            // 9
    {&k8sMono, &k16sMono, 0},           // 10
    {&k8sMono, &k16uMono, 0},           // 11
    {&k8sMono, &k8sStereo, 0},          // 12
    {&k8sStereo, &k8sMono, 0},          // 13
    {&k8sStereo, &k8sStereo, kR},       // 14
    {&k16uMono, &k16uMono, kR},         // 15
    {&k16uMono, &k16sMono, 0},          // 16
    {&k16uMono, &k8uMono, 0},           // 17
    {&k16uMono, &k8sMono, 0},           // 18
    {&k16uMono, &k16uStereo, 0},        // 19
    {&k16uStereo, &k16uMono, 0},        // 20
    {&k16uStereo, &k16uStereo, kR},     // 21
    {&k16sMono, &k16sMono, kR},         // 22
    {&k16sMono, &k16uMono, 0},          // 23
    {&k16sMono, &k8sMono, 0},           // 24
    {&k16sMono, &k8uMono, 0},           // 25
    {&k16sMono, &kFloatMono, 0},        // 26
    {&kFloatMono, &k16sMono, 0},        // 27
    {&k16sMono, &kPsMono, 0},           // 28
    {&kPsMono, &k16sMono, 0},           // 29
    {&kPsMono, &kPsMono, 0},            // 30
    {&k16sMono, &k16sStereo, 0},        // 31
    {&k16sStereo, &k16sMono, 0},        // 32
    {&k16sStereo, &k16sStereo, kR},     // 33
    {&k16sStereo, &kPsStereo, 0},       // 34
    {&k16sMono, &kDspMono, 0},          // 35
    {&kDspMono, &k16sMono, 0},          // 36
    {&k16sStereo, &kDspStereo, 0},      // 37
    {&k16s4, &k16s4, kR},               // 38
    {&k16s6, &k16s6, kR},               // 39
    {&k16sMono, &kImaMono, 0},          // 40
    {&k16sStereo, &kImaStereo, 0},      // 41
    {&kImaMono, &k16sMono, 0},          // 42
    {&kImaStereo, &k16sStereo, 0},      // 43
    {&kImaMono, &kImaMono, 0},          // 44
    {&k16s4, &kIma4, 0},                // 45
    {&k16s6, &kIma6, 0},                // 46
    {&k16sMono, &kIma2Mono, 0},         // 47
    {&k16sStereo, &kIma2Stereo, 0},     // 48
    {&kIma2Mono, &k16sMono, 0},         // 49
    {&kIma2Stereo, &k16sStereo, 0},     // 50
};

// Runs parallel to kDescriptors: entry i converts what descriptor i describes. An entry inserted
// in one table must be inserted at the same index in the other, or formats are handed to the wrong
// converter.
constexpr AudConverter kFunctions[kAudDecoderCount] = {
    AudConvertPsToDsp,      AudConvertRate,         AudConvertSampleFormat, AudConvertSampleFormat,
    AudConvertSampleFormat, AudConvertChannels,     AudConvertChannels,     AudConvertRate,
    AudConvertRate,         AudConvertSampleFormat, AudConvertSampleFormat, AudConvertSampleFormat,
    AudConvertChannels,     AudConvertChannels,     AudConvertRate,         AudConvertRate,
    AudConvertSampleFormat, AudConvertSampleFormat, AudConvertSampleFormat, AudConvertChannels,
    AudConvertChannels,     AudConvertRate,         AudConvertRate,         AudConvertSampleFormat,
    AudConvertSampleFormat, AudConvertSampleFormat, AudConvertFloat,        AudConvertFloat,
    AudConvertPsAdpcm,      AudConvertPsAdpcm,      AudConvertPsAdpcm,      AudConvertChannels,
    AudConvertChannels,     AudConvertRate,         AudConvertPsAdpcm,      AudConvertDspAdpcm,
    AudConvertDspAdpcm,     AudConvertDspAdpcm,     AudConvertRate,         AudConvertRate,
    AudConvertImaAdpcm,     AudConvertImaAdpcm,     AudConvertImaAdpcm,     AudConvertImaAdpcm,
    AudConvertImaAdpcm,     AudConvertImaAdpcm,     AudConvertImaAdpcm,     AudConvertImaAdpcm,
    AudConvertImaAdpcm,     AudConvertImaAdpcm,     AudConvertImaAdpcm,
};

// Joins the two tables into the entries the search works on. The constructor is constexpr and uses
// only addresses, so the table is filled at compile time and can be used during static
// initialization.
struct Table {
  AudDecoder m_aEntries[kAudDecoderCount];
  constexpr Table() : m_aEntries{} {
    for (std::uint32_t i = 0; i < kAudDecoderCount; ++i) m_aEntries[i] = {&kDescriptors[i], kFunctions[i]};
  }
};
const Table g_Table;

// One remembered search result. A count of 0 marks a free slot, and the path pointers refer to
// g_Table, which lives as long as the program, so an entry never goes stale.
struct CacheEntry {
  AudFormat m_Source;
  AudFormat m_Target;
  std::int32_t m_i32Count;
  const AudDecoder* m_apPath[kAudMaxConverterSteps];
};
constexpr std::uint32_t kCacheSize = 5;
CacheEntry g_Cache[kCacheSize];
// The slot the next found chain overwrites. It moves round the array, so the oldest entry goes
// first whether or not it was used recently.
std::uint32_t g_u32CacheNext = 0;
std::uint32_t g_u32CacheHits = 0;

// Builds the cache key from a range and a rate rather than from the caller's format, so formats
// that differ only in size or extra data share one cache entry.
AudFormat Key(const AudFormatRange* range, std::uint32_t rate) {
  AudFormat key{};
  AudFormatFromRange(range, &key, true);
  key.m_u32Rate = rate;
  return key;
}

// Keeps a converter from appearing twice in one chain. Without it, steps such as mono to stereo
// and back to mono would repeat until the depth limit. Ranges may be revisited, entries may not.
bool OnPath(const AudDecoder* entry, const AudDecoder* const* work, std::int32_t depth) {
  for (std::int32_t i = 0; i < depth; ++i) {
    if (work[i] == entry) return true;
  }
  return false;
}

// Tells whether a chain may end with this entry: either an earlier step has already reached the
// target rate, or the entry changes the rate itself.
bool RatesMatch(const AudDecoder* entry, std::uint32_t rate, std::uint32_t targetRate) {
  return rate == targetRate || (entry->m_pDescriptor->m_u32Flags & kAudConverterRate) != 0;
}

// The chain from `source` to `target`, or 0 steps.
std::int32_t FindChain(const AudFormat* source, const AudFormat* target, const AudDecoder** path) {
  // The source is looked up among ranges that some step starts from and the target among ranges
  // that some step produces. Either lookup can fail, and then there is no chain.
  const AudFormatRange* const from = AudFindConverterRange(source, true);
  const AudFormatRange* const to = AudFindConverterRange(target, false);
  if (from == nullptr || to == nullptr) return 0;
  const AudDecoder* work[kAudMaxConverterSteps] = {};
  return AudFindConverterPath(from, source->m_u32Rate, to, target->m_u32Rate, path, work, kAudMaxConverterSteps, 0,
                              -1);
}

// A format made from a step's target range.
AudFormat StepFormat(const AudDecoder* step, std::uint32_t rate, const AudFormat* finalTarget) {
  // Describes the output of one step. A rate step goes straight to the final rate, other steps
  // keep the incoming one, which matches how the path search tracks the rate. The size is filled
  // in by the caller once the converter has reported it.
  AudFormat format{};
  AudFormatFromRange(step->m_pDescriptor->m_pTarget, &format, true);
  format.m_u32Rate = (step->m_pDescriptor->m_u32Flags & kAudConverterRate) != 0 ? finalTarget->m_u32Rate : rate;
  return format;
}

// These three fields are divisors in AudConvertedSize, so a zero in any of them must be refused
// before the division.
bool Usable(const AudFormat* format) {
  return format->m_u8Channels != 0 && format->m_u8Bits != 0 && format->m_u32Rate != 0;
}

// Whole bytes per sample, so 4-bit formats give 0. Callers use that zero to skip rounding or to
// reject data they cannot address sample by sample.
std::uint32_t SampleBytes(const AudFormat* format) { return format->m_u8Bits / 8u; }

}  // namespace

const AudDecoder* AudDecoderTable() { return g_Table.m_aEntries; }

// Returns the table's own range object, not merely an equal one, because the path search compares
// addresses. Null means that no step can read, or produce, the format.
const AudFormatRange* AudFindConverterRange(const AudFormat* format, bool asSource) {
  for (const AudConverterDescriptor& descriptor : kDescriptors) {
    const AudFormatRange* const range = asSource ? descriptor.m_pSource : descriptor.m_pTarget;
    if (AudRangeAccepts(range, format)) return range;
  }
  return nullptr;
}

void AudResetConverterCache() {
  for (CacheEntry& entry : g_Cache) entry = CacheEntry{};
  g_u32CacheNext = 0;
  g_u32CacheHits = 0;
}

std::uint32_t AudConverterCacheHits() { return g_u32CacheHits; }

// Searches for the shortest chain and returns its number of steps, 0 if there is none. `work` is
// the chain being tried, `path` the best one so far, and `best` the index of its last step, -1
// while nothing is found. Example: k8uMono at 22050 to k16sStereo at 44100, with a depth limit of
// at least 3, gives entries 1, 4 and 31: resample, widen, then duplicate the channel.
std::int32_t AudFindConverterPath(const AudFormatRange* source, std::uint32_t sourceRate,
                                  const AudFormatRange* target, std::uint32_t targetRate, const AudDecoder** path,
                                  const AudDecoder** work, std::int32_t maxDepth, std::int32_t depth,
                                  std::int32_t best) {
  const AudDecoder* const table = g_Table.m_aEntries;
  if (source == nullptr || target == nullptr) return 0;
  AudFormat sourceKey{};
  AudFormat targetKey{};
  // The cache and the one-step shortcut belong to the outermost call. Nested calls start from a
  // range in mid-chain and must neither read nor write cache entries.
  if (depth == 0) {
    sourceKey = Key(source, sourceRate);
    targetKey = Key(target, targetRate);
    for (const CacheEntry& entry : g_Cache) {
      if (entry.m_i32Count != 0 && AudFormatEqual(&entry.m_Source, &sourceKey) &&
          AudFormatEqual(&entry.m_Target, &targetKey)) {
        for (std::int32_t i = 0; i < entry.m_i32Count; ++i) path[i] = entry.m_apPath[i];
        ++g_u32CacheHits;
        return entry.m_i32Count;
      }
    }
    // A single step cannot be beaten, so it is returned before the recursive search. It is not
    // cached either, which leaves the slots to the chains that are costly to find.
    for (std::uint32_t i = 0; i < kAudDecoderCount; ++i) {
      if (table[i].m_pDescriptor->m_pSource == source && table[i].m_pDescriptor->m_pTarget == target &&
          RatesMatch(&table[i], sourceRate, targetRate)) {
        path[0] = &table[i];
        return 1;
      }
    }
  }
  for (std::uint32_t i = 0; i < kAudDecoderCount; ++i) {
    const AudDecoder* const entry = &table[i];
    if (entry->m_pDescriptor->m_pSource != source || OnPath(entry, work, depth)) continue;
    if (entry->m_pDescriptor->m_pTarget == target && RatesMatch(entry, sourceRate, targetRate)) {
      // `path` is overwritten only by a strictly shorter chain, so the first of several equal ones
      // stays. `best` holds an index, not a count: a match at depth 0 is a chain of one step.
      if (best < 0 || depth < best) {
        work[depth] = entry;
        for (std::int32_t k = 0; k <= depth; ++k) path[k] = work[k];
        best = depth;
      }
      break;  // nothing shorter is found at this level
    }
    // A chain that continues from here would have at least depth + 2 steps, more than the best + 1
    // already found, so the rest of this level can be skipped.
    if (depth == best) break;
    // Entries at the last permitted depth are still tested as a direct match above, but are not
    // extended. This keeps `work` and `path` within maxDepth elements.
    if (depth + 1 >= maxDepth) continue;
    work[depth] = entry;
    const std::uint32_t nextRate = (entry->m_pDescriptor->m_u32Flags & kAudConverterRate) != 0 ? targetRate : sourceRate;
    const std::int32_t found =
        AudFindConverterPath(entry->m_pDescriptor->m_pTarget, nextRate, target, targetRate, path, work, maxDepth,
                             depth + 1, best);
    // A nested call returns best + 1 even when it improved nothing, so the result counts only if
    // it is shorter than what this level already knows.
    if (found > 0 && (best < 0 || found - 1 < best)) best = found - 1;
  }
  if (depth != 0) return best + 1;
  // A failed search is not stored, so asking again for an impossible conversion repeats the whole
  // search.
  if (best < 0) return 0;
  CacheEntry& slot = g_Cache[g_u32CacheNext];
  slot.m_Source = sourceKey;
  slot.m_Target = targetKey;
  slot.m_i32Count = best + 1;
  for (std::int32_t k = 0; k <= best; ++k) slot.m_apPath[k] = path[k];
  g_u32CacheNext = (g_u32CacheNext + 1) % kCacheSize;
  return best + 1;
}

// Size of the whole source after conversion, scaled by channels, bits and rate. For 1000 bytes of
// 16-bit mono at 22050 going to 16-bit stereo at 44100 the factors 2, 1 and 2 give 4000. The
// result is rounded up to whole samples, not whole frames; 4-bit targets are not rounded.
std::uint32_t AudConvertedSize(const AudFormat* source, const AudFormat* target) {
  if (!Usable(source) || source->m_u32Size == 0 || target->m_u32Rate == 0) return 0;
  float value = static_cast<float>(target->m_u8Channels) / static_cast<float>(source->m_u8Channels);
  value *= static_cast<float>(target->m_u8Bits) / static_cast<float>(source->m_u8Bits);
  value *= static_cast<float>(target->m_u32Rate) / static_cast<float>(source->m_u32Rate);
  value *= static_cast<float>(source->m_u32Size);
  std::uint32_t size = static_cast<std::uint32_t>(FloatToInt32(value));
  const std::uint32_t sample = SampleBytes(target);
  if (sample > 1) size = static_cast<std::uint32_t>(AudRoundUp(size, sample));
  return static_cast<std::uint32_t>(FloatToInt32(static_cast<float>(size)));
}

// Scales an input offset by the ratio of the two total sizes, so offset 250 of 1000 bytes that
// become 4000 maps to 1000. It is rounded down to a sample boundary so that the output never
// starts inside a sample.
std::uint32_t AudConvertedOffset(const AudFormat* source, std::uint32_t inputOffset, const AudFormat* target) {
  if (source->m_u32Size == 0) return 0;
  const std::uint32_t size = AudConvertedSize(source, target);
  const float ratio = static_cast<float>(size) / static_cast<float>(source->m_u32Size);
  std::uint32_t offset = static_cast<std::uint32_t>(FloatToInt32(ratio * static_cast<float>(inputOffset)));
  const std::uint32_t sample = SampleBytes(target);
  if (sample > 1) offset -= offset % sample;
  return offset;
}

// Works by the contract the chain expects of its steps: with a null buffer it reports only size
// and output offset, otherwise it converts from inputOffset onwards. The return value is the size
// of the whole converted block, even though the bytes before the output offset are left untouched.
std::uint32_t AudConvertChannels(const AudFormat* source, const void* data, std::uint32_t inputOffset,
                                 AudFormat* target, void* buffer, std::uint32_t* outputOffset) {
  const std::uint32_t size = AudConvertedSize(source, target);
  const std::uint32_t outOffset = AudConvertedOffset(source, inputOffset, target);
  if (outputOffset != nullptr) *outputOffset = outOffset;
  if (buffer == nullptr || size == 0) return size;
  const std::uint32_t sample = SampleBytes(source);
  // Formats this routine cannot handle are refused only when a buffer is given. The sizing call
  // may already have returned a size, which is why AudConvert compares the results of both calls.
  if (sample == 0 || sample > 2 || inputOffset > source->m_u32Size) return 0;
  const auto* const in = static_cast<const std::uint8_t*>(data) + inputOffset;
  auto* const out = static_cast<std::uint8_t*>(buffer) + outOffset;
  const std::uint32_t remaining = source->m_u32Size - inputOffset;
  const std::uint32_t room = size - outOffset;
  const bool isUnsigned = (source->m_u8Flags & kAudFormatUnsigned) != 0;
  auto load = [&](std::uint32_t index) -> std::int32_t {
    if (sample == 1) return isUnsigned ? in[index] : static_cast<std::int8_t>(in[index]);
    // Copied through memcpy because an arbitrary byte offset may leave the 16-bit samples
    // unaligned.
    std::uint16_t v;
    std::memcpy(&v, in + 2 * index, 2);
    return isUnsigned ? std::int32_t{v} : static_cast<std::int16_t>(v);
  };
  auto store = [&](std::uint32_t index, std::int32_t v) {
    if (sample == 1) {
      out[index] = static_cast<std::uint8_t>(v);
    } else {
      const auto bits = static_cast<std::uint16_t>(v);
      std::memcpy(out + 2 * index, &bits, 2);
    }
  };
  if (source->m_u8Channels == 1 && target->m_u8Channels == 2) {
    // Bounded by input and output alike. With 100 bytes of 16-bit mono and inputOffset 20, the
    // size is 200 and the output offset 40; 80 bytes remain and 160 have room, so both limits give
    // 40 frames.
    const std::uint32_t frames = std::min(remaining / sample, room / (2 * sample));
    for (std::uint32_t i = 0; i < frames; ++i) {
      store(2 * i, load(i));
      store(2 * i + 1, load(i));
    }
  } else if (source->m_u8Channels == 2 && target->m_u8Channels == 1) {
    const std::uint32_t frames = std::min(remaining / (2 * sample), room / sample);
    for (std::uint32_t i = 0; i < frames; ++i) {
      const std::int32_t a = load(2 * i);
      const std::int32_t b = load(2 * i + 1);
      // The sum is formed in 32 bits, so it cannot overflow. The signed division rounds toward
      // zero: -3 and 0 give -1.
      store(i, isUnsigned ? static_cast<std::int32_t>(static_cast<std::uint32_t>(a + b) >> 1) : (a + b) / 2);
    }
  } else {
    std::memcpy(out, in, std::min(remaining, room));
  }
  return size;
}

// Resamples by linear interpolation between the frame used for the previous output and the current
// one. Sample size, channels and signedness are read from the target alone, so the source must
// already have the same layout; only the rate may differ.
std::uint32_t AudConvertRate(const AudFormat* source, const void* data, std::uint32_t inputOffset, AudFormat* target,
                             void* buffer, std::uint32_t* outputOffset) {
  const std::uint32_t size = AudConvertedSize(source, target);
  const std::uint32_t outOffset = AudConvertedOffset(source, inputOffset, target);
  if (outputOffset != nullptr) *outputOffset = outOffset;
  if (buffer == nullptr || size == 0) return size;
  const std::uint32_t sample = SampleBytes(target);
  const std::uint32_t channels = target->m_u8Channels;
  if (sample == 0 || sample > 2 || channels == 0 || inputOffset > source->m_u32Size) return 0;
  const std::uint32_t frameBytes = sample * channels;
  const std::uint32_t outFrames = (size - std::min(size, outOffset)) / sample / channels;
  // Unlike the other converters this pointer is not advanced by inputOffset, because the offset is
  // already contained in the starting frame index.
  const auto* const in = static_cast<const std::uint8_t*>(data);
  auto* const out = static_cast<std::uint8_t*>(buffer) + outOffset;
  if (source->m_u32Rate == target->m_u32Rate) {
    std::memcpy(out, in + inputOffset, std::min(source->m_u32Size - inputOffset, outFrames * frameBytes));
    return size;
  }
  const std::uint32_t sourceFrames = source->m_u32Size / frameBytes;
  if (sourceFrames == 0) return 0;
  const bool isUnsigned = (target->m_u8Flags & kAudFormatUnsigned) != 0;
  auto load = [&](std::uint32_t frame, std::uint32_t channel) -> std::int32_t {
    const std::uint8_t* const p = in + frame * frameBytes + channel * sample;
    if (sample == 1) return isUnsigned ? *p : static_cast<std::int8_t>(*p);
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return isUnsigned ? std::int32_t{v} : static_cast<std::int16_t>(v);
  };
  // Source frames to advance per output frame: 48000 to 24000 gives 2, 24000 to 48000 gives 0.5.
  const float step = static_cast<float>(source->m_u32Rate) / static_cast<float>(target->m_u32Rate);
  // An offset equal to the source size would index one frame past the end, so the start is held at
  // the last frame.
  std::uint32_t frame = std::min(inputOffset / frameBytes, sourceFrames - 1);
  std::int32_t previous[8] = {};
  // History is kept for eight channels. Further ones take the current sample as their previous one
  // and so pass through without blending.
  const std::uint32_t kept = std::min(channels, 8u);
  for (std::uint32_t c = 0; c < kept; ++c) previous[c] = load(frame, c);
  float p = 0.0f;
  for (std::uint32_t o = 0; o < outFrames; ++o) {
    const float w = p - static_cast<float>(FloatToInt32(p));
    for (std::uint32_t c = 0; c < channels; ++c) {
      const std::int32_t current = load(frame, c);
      const std::int32_t before = c < kept ? previous[c] : current;
      const std::int32_t value =
          FloatToInt32((1.0f - w) * static_cast<float>(before) + w * static_cast<float>(current));
      if (c < kept) previous[c] = current;
      std::uint8_t* const at = out + o * frameBytes + c * sample;
      if (sample == 1) {
        *at = static_cast<std::uint8_t>(value);
      } else {
        const auto bits = static_cast<std::uint16_t>(value);
        std::memcpy(at, &bits, 2);
      }
    }
    p += step;
    // Carries whole steps of the position into the source index. The test is strict, so a position
    // of exactly 1.0 stays until the next output has been made. Once the last frame is reached it
    // is repeated for the remaining output.
    while (p > 1.0f) {
      p -= 1.0f;
      if (frame + 1 < sourceFrames) ++frame;  // the source index stops at the last frame
    }
  }
  return size;
}

// Converts between 16-bit integers and 32-bit floats, with the direction taken from the target's
// format id. Rate and channel count are not consulted, so sizes and offsets simply double or
// halve. A trailing partial sample is ignored.
std::uint32_t AudConvertFloat(const AudFormat* source, const void* data, std::uint32_t inputOffset,
                              AudFormat* target, void* buffer, std::uint32_t* outputOffset) {
  const bool toFloat = AudSameId(target->m_pId, &kAudFormatFloat);
  const std::uint32_t size = toFloat ? 2 * source->m_u32Size : source->m_u32Size / 2;
  const std::uint32_t outOffset = toFloat ? 2 * inputOffset : inputOffset / 2;
  if (outputOffset != nullptr) *outputOffset = outOffset;
  if (buffer == nullptr || size == 0) return size;
  if (inputOffset > source->m_u32Size) return 0;
  const auto* const in = static_cast<const std::uint8_t*>(data) + inputOffset;
  auto* const out = static_cast<std::uint8_t*>(buffer) + outOffset;
  const std::uint32_t remaining = source->m_u32Size - inputOffset;
  if (toFloat) {
    for (std::uint32_t i = 0; i + 2 <= remaining; i += 2) {
      std::int16_t v;
      std::memcpy(&v, in + i, 2);
      // Scales to the range from -1.0 up to just under 1.0: -32768 becomes exactly -1.0 and 32767
      // about 0.99997.
      const float f = static_cast<float>(v) * (1.0f / 32768.0f);
      std::memcpy(out + 2 * i, &f, 4);
    }
  } else {
    for (std::uint32_t i = 0; i + 4 <= remaining; i += 4) {
      float f;
      std::memcpy(&f, in + i, 4);
      // Only the low 16 bits of the product are kept: 1.0 becomes -32768.
      const auto bits = static_cast<std::uint16_t>(FloatToInt32(f * 32768.0f));
      std::memcpy(out + i / 2, &bits, 2);
    }
  }
  return size;
}

namespace {

// Changes the depth and sign of one sample. The 8-to-16-bit factors are 65535/256 for unsigned and
// 32767/128 for signed results, so signed -128 becomes -32767 and -32768 is never produced. In the
// other direction signed -32768 becomes signed -127.
std::int32_t ConvertDepth(std::int32_t v, bool fromUnsigned, std::uint32_t fromBits, bool toUnsigned,
                          std::uint32_t toBits) {
  if (fromBits == 8 && toBits == 16) {
    if (fromUnsigned) return FloatToInt32(toUnsigned ? v * 255.99609375f : (v - 128) * 255.9921875f);
    return FloatToInt32(toUnsigned ? (v + 128) * 255.99609375f : v * 255.9921875f);
  }
  if (fromBits == 16 && toBits == 8) {
    if (fromUnsigned) return FloatToInt32(toUnsigned ? v * (255.0f / 65536.0f) : (v - 32768) * (127.0f / 32768.0f));
    return FloatToInt32(toUnsigned ? (v + 32768) * (127.0f / 32768.0f) : v * (127.0f / 32768.0f));
  }
  // At equal depth only the zero point moves, by half the range: unsigned 8-bit 128 becomes signed
  // 0.
  if (fromUnsigned == toUnsigned) return v;
  const std::int32_t half = fromBits == 8 ? 128 : 32768;
  return toUnsigned ? v + half : v - half;
}

}  // namespace

std::uint32_t AudConvertSampleFormat(const AudFormat* source, const void* data, std::uint32_t inputOffset,
                                     AudFormat* target, void* buffer, std::uint32_t* outputOffset) {
  const std::uint32_t size = AudConvertedSize(source, target);
  const std::uint32_t outOffset = AudConvertedOffset(source, inputOffset, target);
  if (outputOffset != nullptr) *outputOffset = outOffset;
  if (buffer == nullptr || size == 0) return size;
  const std::uint32_t fromBytes = SampleBytes(source);
  const std::uint32_t toBytes = SampleBytes(target);
  if (fromBytes == 0 || fromBytes > 2 || toBytes == 0 || toBytes > 2 || inputOffset > source->m_u32Size) return 0;
  // Depth and sign at the source rate, then the rate when it differs.
  AudFormat middle = *source;
  middle.m_u8Bits = target->m_u8Bits;
  middle.m_u8Flags = target->m_u8Flags;
  // `middle` starts as a plain copy of the source format, so the pointer to the source's extra
  // data is dropped here; it does not describe the PCM being made.
  middle.m_pExtra = nullptr;
  middle.m_u32ExtraSize = 0;
  // Steps inside a chain do not get here with differing rates, because none of this function's
  // table entries carries kR and StepFormat then keeps the rate. Only a direct call can ask for
  // both changes at once.
  const bool resample = source->m_u32Rate != target->m_u32Rate;
  const std::uint32_t samples = (source->m_u32Size - inputOffset) / fromBytes;
  middle.m_u32Size = source->m_u32Size / fromBytes * toBytes;
  std::uint8_t* out = static_cast<std::uint8_t*>(buffer) + outOffset;
  std::uint8_t* temporary = nullptr;
  if (resample) {
    temporary = static_cast<std::uint8_t*>(AudAlloc(middle.m_u32Size, kAudHintTemporary | kAudModuleWaves));
    if (temporary == nullptr) return 0;
    out = temporary;
  }
  const std::uint32_t limit = resample ? samples : std::min(samples, (size - outOffset) / toBytes);
  const auto* const in = static_cast<const std::uint8_t*>(data) + inputOffset;
  const bool fromUnsigned = (source->m_u8Flags & kAudFormatUnsigned) != 0;
  const bool toUnsigned = (target->m_u8Flags & kAudFormatUnsigned) != 0;
  for (std::uint32_t i = 0; i < limit; ++i) {
    std::int32_t v;
    if (fromBytes == 1) {
      v = fromUnsigned ? in[i] : static_cast<std::int8_t>(in[i]);
    } else {
      std::uint16_t raw;
      std::memcpy(&raw, in + 2 * i, 2);
      v = fromUnsigned ? std::int32_t{raw} : static_cast<std::int16_t>(raw);
    }
    const std::int32_t converted = ConvertDepth(v, fromUnsigned, source->m_u8Bits, toUnsigned, target->m_u8Bits);
    if (toBytes == 1) {
      out[i] = static_cast<std::uint8_t>(converted);
    } else {
      const auto bits = static_cast<std::uint16_t>(converted);
      std::memcpy(out + 2 * i, &bits, 2);
    }
  }
  if (!resample) return size;
  const std::uint32_t result =
      AudConvertRate(&middle, temporary, inputOffset / fromBytes * toBytes, target, buffer, nullptr);
  AudFree(temporary);
  return result;
}

// ---- Chains ---------------------------------------------------------------------

namespace {

// Size-only pass over the chain; the output offset of each step feeds the next.
std::uint32_t Measure(const AudFormat* source, const void* data, std::uint32_t inputOffset, const AudFormat* target,
                      std::uint32_t* offset) {
  const AudDecoder* path[kAudMaxConverterSteps] = {};
  const std::int32_t steps = FindChain(source, target, path);
  if (steps == 0) return 0;
  AudFormat current = *source;
  std::uint32_t carried = inputOffset;
  std::uint32_t size = 0;
  for (std::int32_t i = 0; i < steps; ++i) {
    AudFormat next = StepFormat(path[i], current.m_u32Rate, target);
    // The target's extra data is only lent for this one call. It is marked as not owned and
    // removed again before `next` becomes the source of the following step.
    next.m_pExtra = target->m_pExtra;
    next.m_u32ExtraSize = target->m_u32ExtraSize;
    next.m_u8Flags |= kAudFormatExtraNotOwned;
    std::uint32_t out = 0;
    size = path[i]->m_pfnConvert(&current, data, carried, &next, nullptr, &out);
    // A step that reports no size ends the measurement, and `offset` is left unwritten.
    if (size == 0) return 0;
    next.m_u32Size = size;
    next.m_pExtra = nullptr;
    next.m_u32ExtraSize = 0;
    current = next;
    data = nullptr;  // later steps see only sizes
    carried = out;
  }
  if (offset != nullptr) *offset = carried;
  return size;
}

}  // namespace

std::uint32_t AudConvertSize(const AudFormat* source, const void* data, const AudFormat* target) {
  if (AudFormatEqual(source, target)) return source->m_u32Size;
  return Measure(source, data, 0, target, nullptr);
}

// Also returns 0 when no chain exists, so 0 alone does not show that the conversion is possible;
// AudConvertSize can tell.
std::uint32_t AudConvertOffset(const AudFormat* source, const void* data, std::uint32_t inputOffset,
                               const AudFormat* target) {
  if (AudFormatEqual(source, target)) return inputOffset;
  std::uint32_t offset = 0;
  return Measure(source, data, inputOffset, target, &offset) != 0 ? offset : 0;
}

// Converts the source from inputOffset to its end and returns the bytes written, which is the
// converted size less the converted offset. The destination must have room for that many. Of the
// target only the extra data and its ownership flag are updated here; the size field is not set.
std::uint32_t AudConvert(const AudFormat* source, const void* data, std::uint32_t inputOffset, AudFormat* target,
                         void* destination) {
  // Must precede the subtraction below, which would wrap to a huge byte count for an offset past
  // the end.
  if (inputOffset > source->m_u32Size) return 0;
  if (AudFormatEqual(source, target)) {
    const std::uint32_t bytes = source->m_u32Size - inputOffset;
    std::memcpy(destination, static_cast<const std::uint8_t*>(data) + inputOffset, bytes);
    return bytes;
  }
  if (!Usable(source) || source->m_u32Size == 0 || target->m_u32Rate == 0) return 0;
  const AudDecoder* path[kAudMaxConverterSteps] = {};
  const std::int32_t steps = FindChain(source, target, path);
  if (steps == 0) return 0;
  auto* a = static_cast<std::uint8_t*>(AudAlloc(source->m_u32Size, kAudHintTemporary | kAudModuleWaves));
  if (a == nullptr) return 0;
  // The whole source is copied, including the part before inputOffset, since each step takes a
  // complete block plus an offset. The copy also lets the loop swap and free both buffers without
  // touching the caller's data.
  std::memcpy(a, data, source->m_u32Size);
  std::uint8_t* b = nullptr;
  std::uint32_t bSize = 0;
  AudFormat current = *source;
  current.m_u8Flags |= kAudFormatExtraNotOwned;  // the caller keeps its extra data
  std::uint32_t carried = inputOffset;
  std::uint32_t c = 0;
  auto fail = [&]() {
    AudFormatReleaseExtra(&current);
    AudFree(a);
    AudFree(b);
    return 0u;
  };
  for (std::int32_t i = 0; i < steps; ++i) {
    const bool last = i == steps - 1;
    AudFormat next = StepFormat(path[i], current.m_u32Rate, target);
    if (last) {
      // The final target's extra data is lent; a converter may replace it.
      next.m_pExtra = target->m_pExtra;
      next.m_u32ExtraSize = target->m_u32ExtraSize;
      next.m_u8Flags |= kAudFormatExtraNotOwned;
    }
    std::uint32_t out = 0;
    // Sizing call: it supplies both the size of the output buffer and the offset at which the next
    // step continues. The converting call below therefore passes null for the offset.
    c = path[i]->m_pfnConvert(&current, a, carried, &next, nullptr, &out);
    if (c == 0) return fail();
    next.m_u32Size = c;
    if (bSize < c) {
      AudFree(b);
      b = static_cast<std::uint8_t*>(AudAlloc(c, kAudHintTemporary | kAudModuleWaves));
      bSize = b != nullptr ? c : 0;
      if (b == nullptr) return fail();
    }
    // Converters write only whole samples or frames from the output offset onwards, so anything
    // they leave out reads as zero instead of stale memory.
    std::memset(b, 0, c);
    if (path[i]->m_pfnConvert(&current, a, carried, &next, b, nullptr) != c) {
      // Extra data made by the failed step is released, but never the target's own, which was only
      // lent.
      if (next.m_pExtra != target->m_pExtra) AudFormatReleaseExtra(&next);
      return fail();
    }
    AudFormatReleaseExtra(&current);  // an intermediate format's own extra data
    // The converter made new extra data for the target. The old is released, and the pointer, its
    // size and the ownership flag move over together, so that exactly one format is responsible
    // for freeing it.
    if (last && next.m_pExtra != target->m_pExtra) {
      AudFormatReleaseExtra(target);
      target->m_pExtra = next.m_pExtra;
      target->m_u32ExtraSize = next.m_u32ExtraSize;
      target->m_u8Flags = static_cast<std::uint8_t>((target->m_u8Flags & ~kAudFormatExtraNotOwned) |
                                                    (next.m_u8Flags & kAudFormatExtraNotOwned));
      next.m_pExtra = nullptr;
      next.m_u32ExtraSize = 0;
    } else if (last) {
      // Here the lent pointer comes back unchanged. It is cleared so that the copy in `current`
      // does not keep a second reference to the target's data.
      next.m_pExtra = nullptr;
      next.m_u32ExtraSize = 0;
    }
    // The output just made becomes the input of the next step; after the last step `a` holds the
    // final result.
    std::swap(a, b);
    bSize = 0;  // b now holds the previous source; the next step sizes it anew
    current = next;
    carried = out;
  }
  // Only the converted tail is delivered: with c at 4000 and a carried offset of 1000, the 3000
  // bytes from a + 1000 are copied. The min keeps the unsigned subtraction from wrapping should
  // the offset exceed the size, in which case nothing is copied.
  const std::uint32_t bytes = c - std::min(c, carried);
  std::memcpy(destination, a + (c - bytes), bytes);
  AudFree(a);
  AudFree(b);
  return bytes;
}
