/*
 * Turns interleaved 16-bit samples into a run of MP3 packets through libavcodec. The tone function
 * synthesises samples and hands them to the general encoder, which opens a codec, feeds it one
 * frame at a time and collects finished packets after each. A final flush fetches what the codec
 * still holds. The FFmpeg objects belong to one local holder, so each early return releases them.
 */
#include "platform/sound/encoder/mp3_encoder.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace sound {

namespace {

// Owns the three FFmpeg objects; keep it a single local object, since a copy would free the same
// pointers again.
struct Encoder {
  AVCodecContext* m_pContext = nullptr;
  AVFrame* m_pFrame = nullptr;
  AVPacket* m_pPacket = nullptr;
  // FFmpeg's free functions accept null pointers, so this also works when only some allocations
  // succeeded.
  ~Encoder() {
    av_packet_free(&m_pPacket);
    av_frame_free(&m_pFrame);
    avcodec_free_context(&m_pContext);
  }
  // Appends every packet that is ready to out, without clearing it first.
  bool Collect(std::vector<std::uint8_t>* out) {
    for (;;) {
      const int received = avcodec_receive_packet(m_pContext, m_pPacket);
      // Neither is an error: EAGAIN means the codec wants more input, EOF that the flush is
      // complete.
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
      if (received < 0) return false;
      out->insert(out->end(), m_pPacket->data, m_pPacket->data + m_pPacket->size);
      av_packet_unref(m_pPacket);
    }
  }
};

// Returns false so that a caller can report and leave in one statement; error may be null.
bool Fail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return false;
}

}  // namespace

// Packets are appended as they come, so after a failure out may already hold part of the stream.
bool EncodeMp3(const std::int16_t* samples, std::uint32_t frames, const Mp3Options& options,
               std::vector<std::uint8_t>* out, std::string* error) {
  const AVCodec* const codec = avcodec_find_encoder_by_name("libmp3lame");
  if (codec == nullptr) return Fail(error, "FFmpeg was built without the libmp3lame encoder");
  if (options.channels == 0 || options.channels > 2 || options.rate == 0)
    return Fail(error, "MPEG layer 3 takes one or two channels at a nonzero rate");
  Encoder encoder;
  encoder.m_pContext = avcodec_alloc_context3(codec);
  encoder.m_pFrame = av_frame_alloc();
  encoder.m_pPacket = av_packet_alloc();
  if (encoder.m_pContext == nullptr || encoder.m_pFrame == nullptr || encoder.m_pPacket == nullptr)
    return Fail(error, "no memory for the encoder");
  AVCodecContext* const context = encoder.m_pContext;
  context->sample_rate = static_cast<int>(options.rate);
  context->bit_rate = options.bitRate;
  // Planar samples: each channel has its own plane, hence the de-interleaving below.
  context->sample_fmt = AV_SAMPLE_FMT_S16P;
  av_channel_layout_default(&context->ch_layout, static_cast<int>(options.channels));
  if (avcodec_open2(context, codec, nullptr) < 0) return Fail(error, "libmp3lame did not open for these settings");
  const std::uint32_t perFrame = context->frame_size > 0 ? static_cast<std::uint32_t>(context->frame_size) : 1152;
  AVFrame* const frame = encoder.m_pFrame;
  // With 1152 per frame, 2500 input frames go out as 1152, 1152 and 196. Zero frames skip the loop
  // and only flush.
  for (std::uint32_t at = 0; at < frames; at += perFrame) {
    const std::uint32_t count = std::min(perFrame, frames - at);
    // Count, format and layout must be set before av_frame_get_buffer, which sizes the planes from
    // them, and again each round because av_frame_unref resets them.
    frame->nb_samples = static_cast<int>(count);
    frame->format = context->sample_fmt;
    if (av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0)
      return Fail(error, "no memory for a frame of samples");
    for (std::uint32_t c = 0; c < options.channels; ++c) {
      auto* const plane = reinterpret_cast<std::int16_t*>(frame->data[c]);
      // For stereo, at 1152, i 3 and c 1 read sample (1152 + 3) * 2 + 1 = 2311.
      for (std::uint32_t i = 0; i < count; ++i) plane[i] = samples[(std::size_t{at} + i) * options.channels + c];
    }
    frame->pts = at;
    const int sent = avcodec_send_frame(context, frame);
    // The codec keeps its own reference to what it needs, so ours goes before the result is
    // checked.
    av_frame_unref(frame);
    if (sent < 0 || !encoder.Collect(out)) return Fail(error, "libmp3lame refused a frame");
  }
  // A null frame starts the flush; without it the packets still delayed in the codec would be
  // lost.
  if (avcodec_send_frame(context, nullptr) < 0 || !encoder.Collect(out))
    return Fail(error, "libmp3lame did not finish");
  return true;
}

bool EncodeMp3Tone(double frequency, double seconds, double amplitude, const Mp3Options& options,
                   std::vector<std::uint8_t>* out, std::string* error) {
  // A fraction of a frame is dropped. A zero rate gives zero frames, so the division below is not
  // reached and EncodeMp3 reports the error.
  const auto frames = static_cast<std::uint32_t>(seconds * options.rate);
  std::vector<std::int16_t> samples(std::size_t{frames} * options.channels);
  for (std::uint32_t i = 0; i < frames; ++i) {
    // 1000 Hz at 48000 reaches its peak at i = 12, a quarter of a cycle. The amplitude is not
    // clamped and must stay within 16 bits.
    const auto value = static_cast<std::int16_t>(
        std::lround(amplitude * std::sin(2.0 * 3.14159265358979323846 * frequency * i / options.rate)));
    for (std::uint32_t c = 0; c < options.channels; ++c) samples[std::size_t{i} * options.channels + c] = value;
  }
  return EncodeMp3(samples.data(), frames, options, out, error);
}

}  // namespace sound
