// The three ADPCM codings as converters: DSP ADPCM (8-byte frames of 14
// samples, 96-byte big-endian header), PS ADPCM (16-byte blocks of 28 samples)
// and IMA ADPCM in 36-byte mono blocks of 64 samples.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/aud/convert.h"
#include "audio/aud/helpers.h"
#include "audio/aud/memory.h"
#include "core/math/math_convert.h"

namespace {

// For the sample and block buffers that a converter frees again before it returns.
constexpr std::uint32_t kAdpcmTemporary = kAudHintTemporary | kAudModuleWaves;
// For headers, which stay attached to the target format after the conversion ends.
constexpr std::uint32_t kAdpcmHint = kAudHintObject | kAudModuleWaves;

// The engine's DSP coefficient pairs; the first five are the PS filters.
constexpr float kDspPairs[8][2] = {{0.0f, 0.0f},         {0.9375f, 0.0f},      {1.796875f, -0.8125f},
                                   {1.53125f, -0.859375f}, {1.90625f, -0.9375f}, {1.285156f, -0.828125f},
                                   {1.941406f, -0.960938f}, {1.738281f, -0.757812f}};
// The first five pairs of kDspPairs in 16.16 fixed point: 0.9375 * 65536 = 61440 and -0.8125 *
// 65536 = -53248. The two tables must stay in step, because EncodePsBlock picks a filter with the
// float table and codes with this one.
constexpr std::int32_t kPsFilters[5][2] = {
    {0, 0}, {61440, 0}, {117760, -53248}, {100352, -56320}, {124928, -61440}};

// Quantiser steps, addressed by an index that encoder and decoder both clamp to 0..88.
constexpr std::int32_t kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Index change after each code. Bit 3 is the sign and has no influence, hence two equal halves:
// magnitudes 0 to 3 lower the index by one, 4 to 7 raise it by 2, 4, 6 or 8.
constexpr std::int32_t kImaIndex[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

std::int32_t Clamp16(std::int32_t v) { return std::clamp(v, -32768, 32767); }

// Goes through memcpy because the byte pointer need not be aligned for a 16-bit read.
std::int16_t Load16(const std::uint8_t* p) {
  std::int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
// Keeps the low 16 bits only, so a value out of range wraps: 40000 is stored as -25536. Callers
// that need saturation apply Clamp16 first.
void Store16(std::uint8_t* p, std::int32_t v) {
  const auto bits = static_cast<std::uint16_t>(v);
  std::memcpy(p, &bits, 2);
}
std::uint32_t LoadBe32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
// The cast to 16 bits restores the sign: bytes F9 80 give 63872, which becomes -1664.
std::int32_t LoadBe16(const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] << 8 | p[1]); }
void StoreBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}
void StoreBe16(std::uint8_t* p, std::int32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
// Sign-extends the low four bits, so 0xF gives -1 and 0x8 gives -8. The left shift discards
// everything above them, so callers may pass a whole byte when they want its low nibble.
std::int32_t Nibble(std::uint32_t n) { return static_cast<std::int32_t>(n << 28) >> 28; }

// The header the engine writes; everything not named here is 0.
void WriteDspHeader(std::uint8_t* header, std::uint32_t samples, std::int32_t history1, std::int32_t history2) {
  std::memset(header, 0, kAudDspHeaderSize);
  StoreBe32(header, samples);
  // A nibble count: 16 for each full frame, whose first byte is no sample data, plus one per
  // leftover sample, made even by rounding up. 100 samples give 7 * 16 + 2 = 114.
  StoreBe32(header + 4, ((samples / 14) * 16 + samples % 14 + 1) & ~1u);
  for (int i = 0; i < 8; ++i) {
    // Coefficients carry 11 fractional bits, so 0.9375 becomes 1920. This is why the coder and
    // decoder shift their products right by 11.
    StoreBe16(header + 28 + 4 * i, FloatToInt32(kDspPairs[i][0] * 2048.0f));
    StoreBe16(header + 30 + 4 * i, FloatToInt32(kDspPairs[i][1] * 2048.0f));
  }
  // The two samples that precede the first frame, older one first. DecodeDsp emits them as samples
  // 0 and 1 and also predicts from them.
  StoreBe16(header + 64, history1);
  StoreBe16(header + 66, history2);
}

// Gives the target format a 96-byte header of its own unless it has one.
std::uint8_t* TargetHeader(AudFormat* target) {
  // A block that is already big enough is reused, and the caller overwrites its contents.
  if (target->m_pExtra != nullptr && target->m_u32ExtraSize >= kAudDspHeaderSize) {
    return static_cast<std::uint8_t*>(target->m_pExtra);
  }
  // Allocated before the old block is released, so a failure leaves the target as it was.
  auto* const header = static_cast<std::uint8_t*>(AudAlloc(kAudDspHeaderSize, kAdpcmHint));
  if (header == nullptr) return nullptr;
  AudFormatReleaseExtra(target);
  target->m_pExtra = header;
  target->m_u32ExtraSize = kAudDspHeaderSize;
  // Cleared only after the release, which must still see the flag that describes the old block.
  // From here on the format owns its header.
  target->m_u8Flags &= static_cast<std::uint8_t>(~kAudFormatExtraNotOwned);
  return header;
}

// The scale whose 4-bit codes cover a peak residual of m.
std::int32_t ScaleFor(std::int32_t m) {
  // Bit equals 4 << s, and the added eighth moves the switch to the next scale down to 7 << s,
  // where the largest positive code stops reaching. A peak of 895 gets scale 7 (7 * 128 = 896),
  // while 896 gets scale 8. Peaks below 4 fall through to 0.
  for (std::int32_t s = 12; s >= 0; --s) {
    const std::int32_t bit = 0x4000 >> (12 - s);
    if (((m + bit / 8) & bit) != 0) return s;
  }
  return 0;
}

// Rounds and clamps a residual scaled to the code's position; answers the code.
std::int32_t Quantise(std::int32_t residual, std::int32_t scale) {
  // Moves the residual so that one code unit is worth 4096. With scale 8, a residual of 1000
  // becomes 16000, rounds to 16384 and yields code 4, which rebuilds as 4 << 8 = 1024. The scale
  // must lie in 0..12, and 64 bits keep the product from overflowing.
  std::int64_t v = static_cast<std::int64_t>(residual) * (std::int64_t{1} << (12 - scale));
  v = (v + 2048) & ~std::int64_t{0xFFF};
  // 28672 is 7 * 4096. Anything above it is cut to a value whose top bits still read 7, and the
  // lower limit gives -8, so the code fits in four signed bits.
  if (v > 28672) v = 32767;
  if (v < -32768) v = -32768;
  return static_cast<std::int32_t>(v >> 12);
}

// Splits interleaved 16-bit samples into one buffer per channel.
std::int16_t* SplitChannels(const std::uint8_t* data, std::uint32_t frames, std::uint32_t channels) {
  // The extra two bytes keep the request above zero when there are no frames. Channel c starts at
  // c * frames, and the caller frees the buffer.
  auto* const split = static_cast<std::int16_t*>(AudAlloc(std::size_t{frames} * channels * 2 + 2, kAdpcmTemporary));
  if (split == nullptr) return nullptr;
  for (std::uint32_t c = 0; c < channels; ++c) {
    for (std::uint32_t i = 0; i < frames; ++i) split[c * frames + i] = Load16(data + 2 * (i * channels + c));
  }
  return split;
}

// ---- DSP ADPCM ------------------------------------------------------------------

void EncodeDspFrame(const std::int16_t* x, std::uint32_t count, std::uint32_t start, const std::int32_t coefs[8][2],
                    std::int32_t& h1, std::int32_t& h2, std::uint8_t* out) {
  // The pair is chosen by predicting from the original samples, not the rebuilt ones, so all eight
  // pairs can be compared without quantising. Samples past the end count as 0, which pads the last
  // frame.
  float xs[14];
  for (std::uint32_t k = 0; k < 14; ++k) xs[k] = start + k < count ? x[start + k] / 32768.0f : 0.0f;
  // The upper check matters for very short sounds: with one sample, the first frame starts at 2
  // and sample 1 does not exist.
  const float first1 = start >= 1 && start - 1 < count ? x[start - 1] / 32768.0f : 0.0f;
  const float first2 = start >= 2 && start - 2 < count ? x[start - 2] / 32768.0f : 0.0f;
  std::int32_t pair = 0;
  float bestPeak = INFINITY;
  for (std::int32_t k = 0; k < 8; ++k) {
    float p1 = first1;
    float p2 = first2;
    float peak = 0.0f;
    for (float sample : xs) {
      peak = std::max(peak, std::fabs(sample - (kDspPairs[k][0] * p1 + kDspPairs[k][1] * p2)));
      p2 = p1;
      p1 = sample;
    }
    if (peak <= bestPeak) {  // a later pair wins a tie
      bestPeak = peak;
      pair = k;
    }
  }
  // A residual can exceed full scale when prediction and sample have opposite signs, so the peak
  // is limited before a scale is picked.
  const std::int32_t m = std::clamp(FloatToInt32(bestPeak * 32767.0f), 0, 32767);
  const std::int32_t scale = ScaleFor(m);
  out[0] = static_cast<std::uint8_t>(pair << 4 | scale);
  // The codes are ORed in two per byte, so the bytes must start at zero.
  std::memset(out + 1, 0, 7);
  for (std::uint32_t k = 0; k < 14; ++k) {
    const std::int32_t sample = start + k < count ? x[start + k] : 0;
    // Predicts from rebuilt samples and shifts each product separately, just as DecodeDsp does.
    // The two must round alike, or the encoder's history would drift from what the decoder
    // reproduces.
    const std::int32_t prediction = ((coefs[pair][0] * h1) >> 11) + ((coefs[pair][1] * h2) >> 11);
    const std::int32_t code = Quantise(sample - prediction, scale);
    const std::int32_t rebuilt = Clamp16((code << scale) + prediction);
    // The history belongs to the caller and carries on into the next frame.
    h2 = h1;
    h1 = rebuilt;
    out[1 + k / 2] |= static_cast<std::uint8_t>((code & 0xF) << (k % 2 == 0 ? 4 : 0));
  }
}

// Decodes a single stream whose coefficients and starting history come from the 96-byte header;
// the caller has already checked that it is there. Returns size, or 0 on a bad frame, in which
// case part of the output may have been written.
std::uint32_t DecodeDsp(const AudFormat* source, const std::uint8_t* data, std::uint8_t* out, std::uint32_t size) {
  const auto* const header = static_cast<const std::uint8_t*>(source->m_pExtra);
  const std::uint32_t samples = size / 2;
  std::int32_t coefs[8][2];
  for (int i = 0; i < 8; ++i) {
    coefs[i][0] = LoadBe16(header + 28 + 4 * i);
    coefs[i][1] = LoadBe16(header + 30 + 4 * i);
  }
  const std::int32_t history1 = LoadBe16(header + 64);
  const std::int32_t history2 = LoadBe16(header + 66);
  // The first two samples come straight from the header, so the frames begin with sample 2. 16
  // samples therefore need just one frame.
  if (samples > 0) Store16(out, history1);
  if (samples > 1) Store16(out + 2, history2);
  // The second header sample is the newer one, so it takes the place of the latest history.
  std::int32_t h1 = history2;
  std::int32_t h2 = history1;
  std::uint32_t written = 2;
  // The loop is bounded by the sample count alone. AudConvertDspAdpcm has limited that count to
  // what the frames hold, which keeps p inside the data.
  for (std::uint32_t frame = 0; written < samples; ++frame) {
    const std::uint8_t* const p = data + 8 * frame;
    const std::uint32_t predictor = p[0] >> 4;
    const std::int32_t scale = p[0] & 0xF;
    // The field has four bits but there are only eight pairs, so larger values would index past
    // coefs.
    if (predictor > 7) return 0;
    for (std::uint32_t k = 0; k < 14 && written < samples; ++k) {
      const std::int32_t nibble = Nibble(k % 2 == 0 ? p[1 + k / 2] >> 4 : p[1 + k / 2]);
      const std::int32_t value =
          Clamp16((nibble << scale) + ((coefs[predictor][0] * h1) >> 11) + ((coefs[predictor][1] * h2) >> 11));
      Store16(out + 2 * written++, value);
      h2 = h1;
      h1 = value;
    }
  }
  return size;
}

}  // namespace

// Decodes when the source is DSP and otherwise encodes 16-bit PCM. With a null buffer it only
// answers the output size, so a caller can ask first and convert in a second call. A result of 0
// means either empty input or failure. The offset answer is optional.
std::uint32_t AudConvertDspAdpcm(const AudFormat* source, const void* data, std::uint32_t inputOffset,
                                 AudFormat* target, void* buffer, std::uint32_t* outputOffset) {
  const auto* const in = static_cast<const std::uint8_t*>(data);
  if (AudSameId(source->m_pId, &kAudFormatDspAdpcm)) {
    const bool hasHeader = source->m_pExtra != nullptr && source->m_u32ExtraSize >= kAudDspHeaderSize;
    // Rounds down to a whole frame: 8 input bytes stand for 14 samples, or 28 bytes.
    if (outputOffset != nullptr) *outputOffset = inputOffset / 8 * 28;
    std::uint32_t size = 2 * (source->m_u32Size / 8 * 14);
    if (hasHeader) {
      // A header asking for more samples than the frames hold decodes what they hold.
      const std::uint64_t held = 2 + std::uint64_t{source->m_u32Size / 8} * 14;
      size = static_cast<std::uint32_t>(2 * std::min<std::uint64_t>(
                                                LoadBe32(static_cast<const std::uint8_t*>(source->m_pExtra)), held));
    }
    if (buffer == nullptr || size == 0) return size;
    // The size can be estimated without a header, but decoding cannot go on, since the
    // coefficients are stored there.
    if (!hasHeader) return 0;
    return DecodeDsp(source, in, static_cast<std::uint8_t*>(buffer), size);
  }
  // PCM 16s, mono or stereo, to DSP.
  const std::uint32_t channels = source->m_u8Channels;
  if (channels == 0 || channels > 2) return 0;
  const std::uint32_t perChannel = source->m_u32Size / channels;
  // Rounds up to whole frames: 100 samples take 8 frames, and EncodeDspFrame fills the missing
  // samples with 0.
  const std::uint32_t frames = (perChannel / 2 + 13) / 14;
  if (outputOffset != nullptr) *outputOffset = ((inputOffset / 2 + 13) / 14) * 8;
  const std::uint32_t size = channels * frames * 8;
  if (buffer == nullptr || size == 0) return size;
  const std::uint32_t samples = perChannel / 2;
  std::int16_t* const split = SplitChannels(in, samples, channels);
  if (split == nullptr) return 0;
  // Obtained before anything is encoded, so a failure here leaves the output buffer untouched.
  std::uint8_t* const header = TargetHeader(target);
  if (header == nullptr) {
    AudFree(split);
    return 0;
  }
  std::int32_t coefs[8][2];
  // The same rounding as in WriteDspHeader, so the encoder works with exactly the coefficients a
  // decoder will read.
  for (int i = 0; i < 8; ++i) {
    coefs[i][0] = FloatToInt32(kDspPairs[i][0] * 2048.0f);
    coefs[i][1] = FloatToInt32(kDspPairs[i][1] * 2048.0f);
  }
  auto* const out = static_cast<std::uint8_t*>(buffer);
  for (std::uint32_t c = 0; c < channels; ++c) {
    const std::int16_t* const x = split + c * samples;
    // Seeds the history with the channel's real first two samples, newest in h1. The frames start
    // at sample 2 to match.
    std::int32_t h1 = samples > 1 ? x[1] : 0;
    std::int32_t h2 = samples > 0 ? x[0] : 0;
    WriteDspHeader(header, samples, h2, h1);
    for (std::uint32_t f = 0; f < frames; ++f) {
      // Channels alternate frame by frame: in stereo, frame 3 of channel 1 lands at 8 * (3 * 2 +
      // 1) = 56.
      EncodeDspFrame(x, samples, 2 + 14 * f, coefs, h1, h2, out + 8 * (f * channels + c));
    }
  }
  AudFree(split);
  return size;
}

// Repacks PS blocks as DSP frames without decoding them. This works because the PS filters are
// also the first five DSP pairs, so filter numbers carry over and one block of 28 samples becomes
// two frames of 14.
std::uint32_t AudConvertPsToDsp(const AudFormat* source, const void* data, std::uint32_t inputOffset,
                                AudFormat* target, void* buffer, std::uint32_t* outputOffset) {
  const std::uint32_t size = source->m_u32Size * source->m_u8Channels;
  if (outputOffset != nullptr) *outputOffset = inputOffset;
  if (buffer == nullptr || size == 0) return size;
  const auto* const in = static_cast<const std::uint8_t*>(data);
  auto* const out = static_cast<std::uint8_t*>(buffer);
  for (std::uint32_t block = 0; block + 16 <= source->m_u32Size; block += 16) {
    const std::uint32_t filter = in[block] >> 4;
    const std::uint32_t shift = in[block] & 0xF;
    if (filter > 4) return 0;
    for (std::uint32_t half = 0; half < 2; ++half) {
      std::uint8_t* const frame = out + block + 8 * half;
      // PS stores how far a code is shifted down, DSP how far up: shift 4 becomes scale 8. Both
      // halves repeat the block's filter and scale.
      frame[0] = static_cast<std::uint8_t>(filter << 4 | ((12 - shift) & 0xF));
      for (std::uint32_t k = 0; k < 7; ++k) {
        const std::uint8_t b = in[block + 2 + 7 * half + k];
        // PS keeps the earlier sample in the low nibble and DSP in the high one, so the nibbles
        // swap.
        frame[1 + k] = static_cast<std::uint8_t>(b << 4 | b >> 4);
      }
    }
  }
  // The header comes last, so a block with a bad filter fails before the target format is changed.
  std::uint8_t* const header = TargetHeader(target);
  if (header == nullptr) return 0;
  // Every 16 bytes hold 28 samples, hence 7 / 4. The history is zero because PS prediction also
  // starts from zero.
  WriteDspHeader(header, source->m_u32Size * 7 / 4, 0, 0);
  return size;
}

// ---- PS ADPCM -------------------------------------------------------------------

namespace {

// Decodes one stream, with the history carried from block to block. A trailing piece shorter than
// 16 bytes is ignored, and a filter above 4 ends the decoding with false.
bool DecodePs(const std::uint8_t* in, std::uint32_t bytes, std::uint8_t* out) {
  std::int64_t a = 0;  // newest
  std::int64_t b = 0;
  for (std::uint32_t block = 0; block + 16 <= bytes; block += 16) {
    const std::uint32_t filter = in[block] >> 4;
    if (filter > 4) return false;
    const std::uint32_t shift = in[block] & 0xF;
    const std::int64_t f1 = kPsFilters[filter][0];
    const std::int64_t f2 = kPsFilters[filter][1];
    for (std::uint32_t k = 0; k < 28; ++k) {
      const std::uint8_t byte = in[block + 2 + k / 2];
      const std::int64_t nibble = Nibble(k % 2 == 0 ? byte & 0xF : byte >> 4);
      // Puts the nibble into the filters' 16.16 format before adding the prediction. Nibble 3 with
      // shift 4 is 3 << 24, which contributes 768 after the final shift.
      const std::int64_t y = (nibble * (std::int64_t{1} << (28 - shift)) + f1 * a + f2 * b) >> 16;
      // Only the stored sample is cut to 16 bits. The history keeps the full value, and
      // EncodePsBlock tracks it in the same way.
      Store16(out + 2 * (block / 16 * 28 + k), static_cast<std::int32_t>(y));  // no clamping
      b = a;
      a = y;
    }
  }
  return true;
}

// Two histories run side by side across blocks: p1 and p2 hold input samples for choosing the
// filter, a and b hold rebuilt values for the actual coding.
void EncodePsBlock(const std::int16_t* x, std::uint32_t count, std::uint32_t start, std::int64_t& a, std::int64_t& b,
                   std::int32_t& p1, std::int32_t& p2, std::uint8_t* out) {
  std::int32_t xs[28];
  // The limits leave 2048 below full scale, half of the largest code step of 4096. DecodePs does
  // not clamp, so a rebuilt peak needs this room to avoid wrapping to the other sign.
  for (std::uint32_t k = 0; k < 28; ++k) xs[k] = std::clamp<std::int32_t>(start + k < count ? x[start + k] : 0, -30720, 30719);
  std::int32_t filter = 0;
  float best = INFINITY;
  for (std::int32_t f = 0; f < 5; ++f) {
    float q1 = static_cast<float>(p1);
    float q2 = static_cast<float>(p2);
    float peak = 0.0f;
    for (std::int32_t sample : xs) {
      const float s = static_cast<float>(sample);
      peak = std::max(peak, std::fabs(s - (kDspPairs[f][0] * q1 + kDspPairs[f][1] * q2)));
      q2 = q1;
      q1 = s;
    }
    // A nearly silent block takes filter 0 at once, without trying the others.
    if (f == 0 && peak <= 7.0f) {
      best = peak;
      break;
    }
    // Strictly less, so the lower filter number wins a tie, unlike in EncodeDspFrame.
    if (peak < best) {
      best = peak;
      filter = f;
    }
  }
  // Saved only after the search, because every filter trial starts from the previous block's
  // samples.
  p1 = xs[27];
  p2 = xs[26];
  const std::int32_t scale = ScaleFor(std::clamp(FloatToInt32(best), 0, 32767));
  const std::int32_t shift = 12 - scale;
  out[0] = static_cast<std::uint8_t>(filter << 4 | shift);
  // DecodePs does not read this byte; it takes filter and shift from byte 0 and codes from byte 2
  // on.
  out[1] = 2;
  std::memset(out + 2, 0, 14);
  const std::int64_t f1 = kPsFilters[filter][0];
  const std::int64_t f2 = kPsFilters[filter][1];
  for (std::uint32_t k = 0; k < 28; ++k) {
    // The prediction keeps its 16 fractional bits. Only the residual uses the shortened value,
    // while y is rebuilt with the full one, the same sum as in DecodePs, so both sides hold the
    // same history.
    const std::int64_t prediction = f1 * a + f2 * b;
    const std::int32_t code = Quantise(xs[k] - static_cast<std::int32_t>(prediction >> 16), scale);
    const std::int64_t y = (std::int64_t{code} * (std::int64_t{1} << (28 - shift)) + prediction) >> 16;
    b = a;
    a = y;
    out[2 + k / 2] |= static_cast<std::uint8_t>((code & 0xF) << (k % 2 == 0 ? 0 : 4));
  }
}

}  // namespace

// Copies PS to PS, decodes PS to PCM, or encodes one or two channels of PCM to PS. As in the DSP
// converter, a null buffer asks for the size only and 0 stands for empty input or failure.
std::uint32_t AudConvertPsAdpcm(const AudFormat* source, const void* data, std::uint32_t inputOffset,
                                AudFormat* target, void* buffer, std::uint32_t* outputOffset) {
  const auto* const in = static_cast<const std::uint8_t*>(data);
  const bool fromPs = AudSameId(source->m_pId, &kAudFormatPsAdpcm);
  if (fromPs && AudSameId(target->m_pId, &kAudFormatPsAdpcm)) {
    // Two PS formats apart only outside the range test: the data stays as it is.
    if (outputOffset != nullptr) *outputOffset = inputOffset;
    if (buffer != nullptr) std::memcpy(buffer, in, source->m_u32Size);
    return source->m_u32Size;
  }
  if (fromPs) {
    if (outputOffset != nullptr) *outputOffset = inputOffset * 7 / 2;
    // One block of 16 bytes becomes 28 samples of two bytes, 56 bytes in all.
    const std::uint32_t size = source->m_u32Size * 7 / 2;
    if (buffer == nullptr || size == 0) return size;
    return DecodePs(in, source->m_u32Size, static_cast<std::uint8_t*>(buffer)) ? size : 0;
  }
  const std::uint32_t channels = source->m_u8Channels;
  if (channels == 0 || channels > 2) return 0;
  // The reverse ratio, rounded up to whole blocks: 100 bytes give 28, so 32 bytes or two blocks.
  // The 64-bit factor keeps the doubling from overflowing.
  const std::uint32_t perChannel = static_cast<std::uint32_t>(AudRoundUp(2ull * (source->m_u32Size / channels) / 7, 16));
  if (outputOffset != nullptr) *outputOffset = static_cast<std::uint32_t>(AudRoundUp(2ull * inputOffset / 7, 16));
  const std::uint32_t size = channels * perChannel;
  if (buffer == nullptr || size == 0) return size;
  const std::uint32_t samples = source->m_u32Size / channels / 2;
  std::int16_t* const split = SplitChannels(in, samples, channels);
  if (split == nullptr) return 0;
  auto* const out = static_cast<std::uint8_t*>(buffer);
  for (std::uint32_t c = 0; c < channels; ++c) {
    // Declared inside the loop so that each channel starts from a zero history, as DecodePs does.
    std::int64_t a = 0;
    std::int64_t b = 0;
    std::int32_t p1 = 0;
    std::int32_t p2 = 0;
    for (std::uint32_t block = 0; block < perChannel / 16; ++block) {
      EncodePsBlock(split + c * samples, samples, 28 * block, a, b, p1, p2, out + 16 * (block * channels + c));
    }
  }
  AudFree(split);
  return size;
}

// ---- IMA ADPCM ------------------------------------------------------------------

namespace {

// Decodes 64 samples of one channel from a block that starts with a 4-byte header per channel,
// followed by code words that alternate between the channels. Output is interleaved PCM.
bool DecodeImaBlock(const std::uint8_t* block, std::uint32_t channel, std::uint32_t channels, std::uint8_t* out) {
  std::uint32_t header;
  std::memcpy(&header, block + 4 * channel, 4);
  std::int32_t predictor = static_cast<std::int16_t>(header & 0xFFFF);
  std::int32_t index = static_cast<std::int32_t>((header >> 16) & 0x7F);
  // The 7-bit field reaches 127 but the step table ends at 88.
  if (index > 88) return false;
  Store16(out + 2 * channel, predictor);
  // The header already supplied sample 0, so 63 codes follow and the last of the 64 nibbles is
  // unused.
  for (std::uint32_t k = 0; k < 63; ++k) {
    std::uint32_t word;
    // Eight codes per word, lowest nibble first. In stereo, code 10 of channel 1 is in the word at
    // 8 + 4 * (1 * 2 + 1) = 20, as nibble 2.
    std::memcpy(&word, block + 4 * channels + 4 * ((k / 8) * channels + channel), 4);
    const std::uint32_t n = (word >> (4 * (k % 8))) & 0xF;
    const std::int32_t step = kImaSteps[index];
    // The magnitude plus one half, in quarters of a step: magnitude 3 with step 16 gives 7 * 16 /
    // 8 = 14.
    const std::int32_t diff = (step * static_cast<std::int32_t>(2 * (n & 7) + 1)) >> 3;
    predictor = Clamp16((n & 8) != 0 ? predictor - diff : predictor + diff);
    index = std::clamp(index + kImaIndex[n], 0, 88);
    Store16(out + 2 * ((k + 1) * channels + channel), predictor);
  }
  return true;
}

void EncodeImaChannel(const std::int16_t* x, std::uint32_t count, std::uint32_t blocks, std::uint8_t* out) {
  // Carries over from block to block so the step stays adapted to the signal, while the predictor
  // restarts from a true sample in every block.
  std::int32_t index = 0;
  for (std::uint32_t block = 0; block < blocks; ++block) {
    const std::uint32_t start = 64 * block;
    auto sampleAt = [&](std::uint32_t i) -> std::int32_t { return i < count ? x[i] : 0; };
    std::int32_t predictor = sampleAt(start);
    std::uint8_t* const at = out + 36 * block;
    // The cast to 16 bits stops a negative predictor from spreading ones over the index field.
    const std::uint32_t header = static_cast<std::uint16_t>(predictor) | static_cast<std::uint32_t>(index) << 16;
    std::memcpy(at, &header, 4);
    std::uint32_t words[8] = {};
    for (std::uint32_t k = 0; k < 63; ++k) {
      const std::int32_t sample = sampleAt(start + 1 + k);
      std::int32_t diff = sample - predictor;
      std::uint32_t n = 0;
      if (diff < 0) {
        n = 8;
        diff = -diff;
      }
      std::int32_t step = kImaSteps[index];
      // Compares the difference with the step, its half and its quarter in turn, setting one code
      // bit each time and leaving the remainder in diff.
      if (diff >= step) {
        n |= 4;
        diff -= step;
      }
      step >>= 1;
      if (diff >= step) {
        n |= 2;
        diff -= step;
      }
      step >>= 1;
      if (diff >= step) {
        n |= 1;
        diff -= step;
      }
      step >>= 1;
      // Derives the rebuilt value from the remainder. From predictor 0 with step 16, sample 20
      // gives code 5, remainder 0 and 20 + 2 = 22, which is also 11 * 16 / 8 in DecodeImaBlock.
      predictor = Clamp16((n & 8) != 0 ? sample - step + diff : sample + step - diff);
      index = std::clamp(index + kImaIndex[n], 0, 88);
      words[k / 8] |= n << (4 * (k % 8));
    }
    std::memcpy(at + 4, words, sizeof(words));
  }
}

}  // namespace

// Treats the two IMA ids as one coding: between them the data is copied, otherwise the call
// decodes or encodes. Decoding accepts one or two channels, encoding also four or six. The size
// query and the meaning of 0 are as in the other converters.
std::uint32_t AudConvertImaAdpcm(const AudFormat* source, const void* data, std::uint32_t inputOffset,
                                 AudFormat* target, void* buffer, std::uint32_t* outputOffset) {
  const auto* const in = static_cast<const std::uint8_t*>(data);
  const bool fromIma =
      AudSameId(source->m_pId, &kAudFormatImaAdpcm) || AudSameId(source->m_pId, &kAudFormatImaAdpcm2);
  const bool toIma = AudSameId(target->m_pId, &kAudFormatImaAdpcm) || AudSameId(target->m_pId, &kAudFormatImaAdpcm2);
  const std::uint32_t channels = source->m_u8Channels;
  if (fromIma && toIma) {
    if (outputOffset != nullptr) *outputOffset = inputOffset;
    if (buffer != nullptr) std::memcpy(buffer, in, source->m_u32Size);
    return source->m_u32Size;
  }
  if (fromIma) {
    if (channels != 1 && channels != 2) return 0;
    const std::uint32_t blockBytes = 36 * channels;
    // Whole blocks only: each channel's 36 bytes stand for 64 samples, or 128 bytes.
    if (outputOffset != nullptr) *outputOffset = inputOffset / blockBytes * 128 * channels;
    const std::uint32_t blocks = source->m_u32Size / blockBytes;
    const std::uint32_t size = blocks * 128 * channels;
    if (buffer == nullptr || size == 0) return size;
    auto* const out = static_cast<std::uint8_t*>(buffer);
    for (std::uint32_t block = 0; block < blocks; ++block) {
      for (std::uint32_t c = 0; c < channels; ++c) {
        if (!DecodeImaBlock(in + block * blockBytes, c, channels, out + block * 128 * channels)) return 0;
      }
    }
    return size;
  }
  if (channels != 1 && channels != 2 && channels != 4 && channels != 6) return 0;
  const std::uint32_t samples = source->m_u32Size / 2 / channels;
  // Rounds up so that a partial block is coded too, padded with zero samples.
  const std::uint32_t blocks = (samples + 63) / 64;
  if (outputOffset != nullptr) *outputOffset = inputOffset / 2 / channels / 64 * 36 * channels;
  const std::uint32_t size = channels * blocks * 36;
  if (buffer == nullptr || size == 0) return size;
  std::int16_t* const split = SplitChannels(in, samples, channels);
  if (split == nullptr) return 0;
  auto* const out = static_cast<std::uint8_t*>(buffer);
  // Mono blocks need no interleaving, so they go straight to the output.
  if (channels == 1) {
    EncodeImaChannel(split, samples, blocks, out);
    AudFree(split);
    return size;
  }
  // Room for one channel, reused for each in turn.
  auto* const encoded = static_cast<std::uint8_t*>(AudAlloc(std::size_t{blocks} * 36, kAdpcmTemporary));
  if (encoded == nullptr) {
    AudFree(split);
    return 0;
  }
  // Several channels: each channel's mono blocks, interleaved word by word.
  for (std::uint32_t c = 0; c < channels; ++c) {
    EncodeImaChannel(split + c * samples, samples, blocks, encoded);
    // A mono block is nine words, one header and eight of codes. Spreading them with a stride of
    // one word per channel puts all headers first, the layout DecodeImaBlock reads.
    for (std::uint32_t w = 0; w < blocks * 9; ++w) std::memcpy(out + 4 * (w * channels + c), encoded + 4 * w, 4);
  }
  AudFree(encoded);
  AudFree(split);
  return size;
}
