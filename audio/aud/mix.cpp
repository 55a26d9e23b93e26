/*
 * Mixes a list of software voices into 32-bit stereo main and send buffers, one output period at a
 * time, and converts a finished mix to 16-bit samples. For a playing voice, source samples are
 * resampled into its scratch, then scaled and added; the add step reads what the resample step
 * just wrote, so that order is fixed. A voice's state carries control between them: reaching the
 * end sets it to stopping, and the add step still mixes those last frames before setting it to
 * stopped. Position is 32.32 fixed point, with the source frame in the high half and the fraction
 * in the low half.
 */
#include "audio/aud/mix.h"

#include <algorithm>
#include <cstring>

#include "audio/aud/buffer_streamer.h"
#include "audio/aud/software_voice.h"
#include "platform/os/log.h"

namespace {

// Sums and products wrap at 32 bits instead of overflowing.
inline std::int32_t MixWrap(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }
inline void MixAccumulate(std::int32_t& mix, std::int64_t v) {
  mix = static_cast<std::int32_t>(static_cast<std::uint32_t>(mix) + static_cast<std::uint32_t>(v));
}

// Linear interpolation between two neighbouring frames. Position is passed by reference, so the
// next chunk resumes at the exact fraction. With a = 100, b = 200 and a fraction of one half, f is
// 16384 and the result is 100 + ((100 * 16384) >> 15) = 150.
void MixResampleMono(const std::int16_t* source, std::int16_t* out, std::uint32_t count, std::uint64_t& position,
                  std::uint64_t step) {
  for (std::uint32_t j = 0; j < count; ++j) {
    const std::uint64_t i = position >> 32;
    // Only 15 bits of the fraction are kept: the widest difference, 65535, times 32767 is
    // 2147385345, which still fits a signed 32-bit product.
    const std::int32_t f = static_cast<std::int32_t>(static_cast<std::uint32_t>(position) >> 17);
    const std::int32_t a = source[i];
    // Reads one frame beyond the current one, so at the last frame this touches the guard frame
    // behind the end.
    const std::int32_t b = source[i + 1];
    out[j] = static_cast<std::int16_t>(a + (((b - a) * f) >> 15));
    position += step;
  }
}

void MixResampleStereo(const std::int16_t* source, std::int16_t* out, std::uint32_t count, std::uint64_t& position,
                    std::uint64_t step) {
  for (std::uint32_t j = 0; j < count; ++j) {
    // Frame index times two, because left and right samples are interleaved; the same channel of
    // the next frame is two samples on.
    const std::uint64_t i = (position >> 32) * 2;
    const std::int32_t f = static_cast<std::int32_t>(static_cast<std::uint32_t>(position) >> 17);
    for (std::uint32_t c = 0; c < 2; ++c) {
      const std::int32_t a = source[i + c];
      const std::int32_t b = source[i + 2 + c];
      out[2 * j + c] = static_cast<std::int16_t>(a + (((b - a) * f) >> 15));
    }
    position += step;
  }
}

void Resample(AudSoftwareVoice* voice, std::uint32_t frames);
std::uint32_t AddRamp(AudSoftwareVoice* voice, std::uint32_t frames, std::int32_t* mainMix, std::int32_t* sendMix);

// A voice stopped from outside while it sounded fades to silence over one gain
// ramp from where its gains stand, instead of ending on the sample it stood at
// (a step of up to full scale: a click). A voice whose wave changed since the
// last pre-update is not read: its sample pointer may be stale.
void FadeOut(AudSoftwareVoice* voice, std::uint32_t frames, std::int32_t* mainMix, std::int32_t* sendMix) {
  const std::uint32_t flags = voice->m_Flags.load(std::memory_order_relaxed);
  if (!(flags & kAudSoftSounding) || (flags & kAudSoftNewWave) || voice->m_pWave == nullptr) return;
  AudGainRamp& ramp = voice->m_Ramp;
  AudGainRamp& send = voice->m_SendRamp;
  // With no ramp running, the fade begins at the settled gains, converted to the ramp's 256 times
  // finer scale: 128 becomes 32768. A ramp still underway already holds the right starting point.
  if (ramp.m_u32Frames == 0) {
    ramp.m_i32Left = voice->m_i32Left * 256;
    ramp.m_i32Right = voice->m_i32Right * 256;
  }
  if (send.m_u32Frames == 0) send.m_i32Left = send.m_i32Right = voice->m_i32Send * 256;
  AudGainRampSet(&ramp, 0, 0);
  AudGainRampSet(&send, 0, 0);
  const std::uint32_t count = std::min(frames, ramp.m_u32Frames);
  if (count == 0) return;
  // Goes to Resample directly, since AudMixResample does nothing outside the playing state. The
  // ramp must be set up first: its frame count keeps Resample from treating the voice as silent.
  Resample(voice, count);
  AddRamp(voice, count, mainMix, sendMix);
  // Drops what remains of a ramp longer than the period, so that it does not carry over once the
  // voice is at rest.
  ramp.m_u32Frames = 0;
  send.m_u32Frames = 0;
}

}  // namespace

void AudMixResample(AudSoftwareVoice* voice, std::uint32_t frames) {
  if (voice->m_State.load(std::memory_order_relaxed) != kAudVoicePlaying) return;
  Resample(voice, frames);
}

namespace {

// Works in chunks that stop at the source's end, where the voice either wraps to its loop start or
// moves to stopping. Position is advanced locally and stored once at the bottom.
void Resample(AudSoftwareVoice* voice, std::uint32_t frames) {
  std::uint64_t position = voice->m_Position64.load(std::memory_order_relaxed);
  const std::uint64_t step = voice->m_u64Step;
  const std::uint32_t end = voice->m_u32End;
  const std::uint64_t endPosition = std::uint64_t{end} << 32;
  const std::uint32_t channels = voice->m_u8Channels == 2 ? 2 : 1;
  const std::int16_t* const source = voice->m_pSource;
  std::int16_t* out = voice->m_pScratch;
  // Silent voices only advance; one still fading keeps its samples for the ramp.
  const bool silent = voice->m_i32Left == 0 && voice->m_i32Right == 0 && voice->m_Ramp.m_u32Frames == 0;
  std::uint32_t remaining = frames;
  while (remaining > 0) {
    std::uint32_t count = remaining;
    bool reachesEnd = false;
    if (position >= endPosition || source == nullptr) {
      // At or past the end (a position set beyond it, or no samples): nothing to read.
      count = 0;
      reachesEnd = true;
    } else if (step != 0) {
      // Frames until the end, exactly: a chunk never reads past the end's guard frame.
      const std::uint64_t left = endPosition - position;
      // Steps needed to reach the end, rounded up. From frame 8 with end 10 and step 0.75, 2 /
      // 0.75 gives 3: reads at 8, 8.75 and 9.5, leaving position at 10.25. The comparison with
      // count is made in 64 bits, before narrowing.
      const std::uint64_t k = left / step + (left % step != 0 ? 1 : 0);
      if (k <= count) {
        count = static_cast<std::uint32_t>(k);
        reachesEnd = true;
      }
    }
    // The scratch is left unwritten here; zero gains cancel whatever it holds when it is added.
    if (silent) {
      position += std::uint64_t{count} * step;
    } else if (step == kAudStepOne) {
      // At a step of exactly one frame, samples are copied without interpolation; the position's
      // fraction is kept but not applied.
      std::memcpy(out, source + (position >> 32) * channels, std::size_t{count} * channels * sizeof(std::int16_t));
      position += std::uint64_t{count} << 32;
    } else if (channels == 1) {
      MixResampleMono(source, out, count, position, step);
    } else {
      MixResampleStereo(source, out, count, position, step);
    }
    out += std::size_t{count} * channels;
    remaining -= count;
    if (!reachesEnd) continue;
    const std::int32_t loopStart = voice->m_LoopStart.load(std::memory_order_relaxed);
    const bool looping = (voice->m_Flags.load(std::memory_order_relaxed) & kAudSoftLooping) != 0;
    if (looping && loopStart >= 0 && static_cast<std::uint32_t>(loopStart) < end) {
      const std::uint32_t integer = static_cast<std::uint32_t>(position >> 32);
      if (integer >= end) {
        const std::uint32_t loop = end - static_cast<std::uint32_t>(loopStart);
        // The overshoot carries into the loop, and the modulo covers steps longer than the loop.
        // With loop start 4 and end 10, position 10.25 becomes 4.25, so the pitch stays even
        // across the seam.
        const std::uint32_t wrapped = static_cast<std::uint32_t>(loopStart) + (integer - end) % loop;
        position = (std::uint64_t{wrapped} << 32) | (position & 0xFFFFFFFFu);
      }
      continue;
    }
    if (looping) {
      // A loop that starts at or past its end would never leave this chunk loop.
      PC_LOG(Warn, "audio", "software voice: a loop from %d to %u ends the voice", loopStart, end);
    }
    // AudMixAdd sees this state in the same period, mixes the scratch and brings the voice to
    // rest.
    voice->m_State.store(kAudVoiceStopping, std::memory_order_relaxed);
    // Past the end the period is silent, not what the scratch held before.
    if (!silent) std::memset(out, 0, std::size_t{remaining} * channels * sizeof(std::int16_t));
    remaining = 0;
  }
  voice->m_Position64.store(position, std::memory_order_relaxed);
}

// The ramped frames at the period's start; answers how many there were.
std::uint32_t AddRamp(AudSoftwareVoice* voice, std::uint32_t frames, std::int32_t* mainMix, std::int32_t* sendMix) {
  const std::uint32_t channels = voice->m_u8Channels == 2 ? 2 : 1;
  const std::uint32_t right = channels - 1;  // mono uses its one sample on both sides
  const std::int16_t* const s = voice->m_pScratch;
  AudGainRamp& ramp = voice->m_Ramp;
  AudGainRamp& send = voice->m_SendRamp;
  std::uint32_t n = 0;
  for (; n < frames && ramp.m_u32Frames > 0; ++n) {
    // Ramp gains are 256 times finer than settled ones, so the shift returns to mix scale: sample
    // 1000 at ramp gain 32768 gives 128000, the same as settled gain 128. Wrapping to 32 bits
    // keeps the send product below within 64 bits.
    const std::int64_t l = MixWrap((std::int64_t{s[n * channels]} * ramp.m_i32Left) >> 8);
    const std::int64_t r = MixWrap((std::int64_t{s[n * channels + right]} * ramp.m_i32Right) >> 8);
    MixAccumulate(mainMix[2 * n], l);
    MixAccumulate(mainMix[2 * n + 1], r);
    MixAccumulate(sendMix[2 * n], (send.m_i32Left * l) >> 16);
    MixAccumulate(sendMix[2 * n + 1], (send.m_i32Right * r) >> 16);
    ramp.m_i32Left += ramp.m_i32LeftStep;
    ramp.m_i32Right += ramp.m_i32RightStep;
    send.m_i32Left += send.m_i32LeftStep;
    send.m_i32Right += send.m_i32RightStep;
    --ramp.m_u32Frames;
    // The main ramp's length drives this loop, so the send counter needs its own guard against
    // wrapping below zero.
    if (send.m_u32Frames > 0) --send.m_u32Frames;
  }
  return n;
}

}  // namespace

void AudMixAdd(AudSoftwareVoice* voice, std::uint32_t frames, std::int32_t* mainMix, std::int32_t* sendMix) {
  const std::uint32_t state = voice->m_State.load(std::memory_order_relaxed);
  if (state != kAudVoicePlaying && state != kAudVoiceStopping) return;
  const std::uint32_t channels = voice->m_u8Channels == 2 ? 2 : 1;
  const std::int16_t* const s = voice->m_pScratch;
  // Ramped frames come first; the loops below continue from frame n with the settled gains.
  std::uint32_t n = AddRamp(voice, frames, mainMix, sendMix);
  voice->m_Flags.fetch_or(kAudSoftSounding, std::memory_order_relaxed);
  const std::int64_t gl = voice->m_i32Left;
  const std::int64_t gr = voice->m_i32Right;
  const std::int64_t gs = voice->m_i32Send;
  if (channels == 1) {
    for (; n < frames; ++n) {
      const std::int64_t x = s[n];
      MixAccumulate(mainMix[2 * n], gl * x);
      MixAccumulate(mainMix[2 * n + 1], gr * x);
      // Send gain applies on top of the voice gain, and the shift removes its factor of 256, so a
      // send gain of 256 reproduces the main contribution.
      MixAccumulate(sendMix[2 * n], (gs * gl * x) >> 8);
      MixAccumulate(sendMix[2 * n + 1], (gs * gr * x) >> 8);
    }
  } else {
    for (; n < frames; ++n) {
      const std::int64_t xl = s[2 * n];
      const std::int64_t xr = s[2 * n + 1];
      MixAccumulate(mainMix[2 * n], gl * xl);
      MixAccumulate(mainMix[2 * n + 1], gr * xr);
      MixAccumulate(sendMix[2 * n], (gs * gl * xl) >> 8);
      MixAccumulate(sendMix[2 * n + 1], (gs * gr * xr) >> 8);
    }
  }
  if (state == kAudVoiceStopping) {
    voice->m_State.store(kAudVoiceStopped, std::memory_order_relaxed);
    voice->m_Position64.store(0, std::memory_order_relaxed);
    voice->m_Flags.fetch_and(~kAudSoftSounding, std::memory_order_relaxed);
  }
}

// Handles two values per frame. A mix value of 256000 becomes 1000, while 9000000 lies above the
// limit and becomes 32767.
void AudMixSaturate(const std::int32_t* mix, std::int16_t* out, std::uint32_t frames) {
  for (std::uint32_t i = 0; i < 2 * frames; ++i) out[i] = AudMixSaturateOne(mix[i]);
}

// Adds to whatever the two mixes already hold; they are not cleared here. The list is circular and
// ends back at its head.
void AudMixVoices(AudBufferStreamer* streamer) {
  const std::uint32_t frames = streamer->m_u32FramesPerPeriod;
  for (AudLink* link = streamer->m_Voices.m_pNext; link != &streamer->m_Voices; link = link->m_pNext) {
    AudSoftwareVoice* const voice = AUD_CONTAINER(AudSoftwareVoice, m_Link, link);
    // A voice that runs out by itself is stopped by AudMixAdd within the same period, so stopping
    // seen at this point was set elsewhere.
    if (voice->m_State.load(std::memory_order_relaxed) == kAudVoiceStopping) {
      // Stopped from outside since the last period: it fades out over one ramp
      // and comes to rest.
      FadeOut(voice, frames, streamer->m_pMainMix, streamer->m_pSendMix);
      voice->m_State.store(kAudVoiceStopped, std::memory_order_relaxed);
      voice->m_Position64.store(0, std::memory_order_relaxed);
      voice->m_Flags.fetch_and(~kAudSoftSounding, std::memory_order_relaxed);
      continue;
    }
    AudMixResample(voice, frames);
    AudMixAdd(voice, frames, streamer->m_pMainMix, streamer->m_pSendMix);
  }
}
