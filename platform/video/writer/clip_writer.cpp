/*
 * Builds a Matroska file from painted or generated pictures and sine tones, using the FFmpeg
 * libraries to encode and mux. WriteClip adds and opens the video stream first, then one PCM
 * stream per tone, and writes the header before any packet. Each turn of its frame loop sends one
 * picture, then the sound up to that picture's end, through Encode, which hands finished packets
 * to the muxer. The encoders are drained before the trailer is written. A single Output holds the
 * shared FFmpeg state and frees it on every return path.
 */
#include "platform/video/writer/clip_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

namespace bink {
namespace {

std::string AvText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

// encoders and streams run in parallel, so track t sits at index t + 1 in both. The streams belong
// to format and are not freed separately.
struct Output {
  AVFormatContext* format = nullptr;
  std::vector<AVCodecContext*> encoders;  // [0] video, then one per track
  std::vector<AVStream*> streams;
  SwsContext* scaler = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  ~Output() {
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    for (AVCodecContext*& encoder : encoders) avcodec_free_context(&encoder);
    if (format) {
      // The file handle hangs on the format context, so it is closed before the context is freed.
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }
};

// Sends a frame (null drains) and writes what comes out.
bool Encode(Output& out, std::size_t index, AVFrame* frame, std::string* error) {
  AVCodecContext* encoder = out.encoders[index];
  int result = avcodec_send_frame(encoder, frame);
  if (result < 0) {
    *error = "encoding failed: " + AvText(result);
    return false;
  }
  // One frame may yield no packet or several, so this reads until the encoder has nothing ready.
  while ((result = avcodec_receive_packet(encoder, out.packet)) == 0) {
    // The muxer may choose another time base when the header is written, so encoder ticks are
    // converted to the one the stream has now.
    av_packet_rescale_ts(out.packet, encoder->time_base, out.streams[index]->time_base);
    out.packet->stream_index = out.streams[index]->index;
    // The call takes over the packet's reference and leaves the packet blank, ready for the next
    // receive.
    result = av_interleaved_write_frame(out.format, out.packet);
    if (result < 0) {
      *error = "writing failed: " + AvText(result);
      return false;
    }
  }
  // EAGAIN asks for another frame and EOF marks a drained encoder; both are normal ends of the
  // loop.
  return result == AVERROR(EAGAIN) || result == AVERROR_EOF;
}

// Returns an encoder that is not yet open, so the caller can still set its parameters. Output owns
// it from here on.
AVCodecContext* AddStream(Output& out, const AVCodec* codec, std::string* error) {
  AVStream* stream = avformat_new_stream(out.format, nullptr);
  AVCodecContext* encoder = avcodec_alloc_context3(codec);
  if (!stream || !encoder) {
    *error = "out of memory";
    avcodec_free_context(&encoder);
    return nullptr;
  }
  out.streams.push_back(stream);
  out.encoders.push_back(encoder);
  // This flag has to be set before avcodec_open2, which produces the global header data.
  if (out.format->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  return encoder;
}

}  // namespace

// Blue steps by 7 per frame modulo 256, so frame 40 gives 24 and neighbouring frames differ in
// every pixel. Green and red carry x and y modulo 256.
void SolidPattern(std::uint32_t frame, std::uint8_t* pixels, std::uint32_t pitch, std::uint32_t width,
                  std::uint32_t height) {
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = pixels + std::size_t{y} * pitch + std::size_t{x} * 4;
      p[0] = static_cast<std::uint8_t>(frame * 7);
      p[1] = static_cast<std::uint8_t>(x);
      p[2] = static_cast<std::uint8_t>(y);
      p[3] = 0xFF;
    }
}

bool WriteClip(const std::string& path, const ClipOptions& clip, std::string* error) {
  if (clip.width == 0 || clip.height == 0 || clip.frames == 0 || clip.rate == 0 || clip.rateDiv == 0) {
    *error = "empty clip";
    return false;
  }
  Output out;
  int result = avformat_alloc_output_context2(&out.format, nullptr, "matroska", path.c_str());
  if (result < 0) {
    *error = "no Matroska muxer: " + AvText(result);
    return false;
  }
  const bool ffv1 = clip.codec == ClipCodec::Ffv1;
  const AVCodec* videoCodec = avcodec_find_encoder(ffv1 ? AV_CODEC_ID_FFV1 : AV_CODEC_ID_MPEG4);
  if (!videoCodec) {
    *error = "no video encoder";
    return false;
  }
  AVCodecContext* video = AddStream(out, videoCodec, error);
  if (!video) return false;
  video->width = static_cast<int>(clip.width);
  video->height = static_cast<int>(clip.height);
  // One tick lasts one frame, rateDiv / rate seconds, so picture timestamps are plain frame
  // indexes.
  video->time_base = AVRational{static_cast<int>(clip.rateDiv), static_cast<int>(clip.rate)};
  video->framerate = AVRational{static_cast<int>(clip.rate), static_cast<int>(clip.rateDiv)};
  out.streams[0]->avg_frame_rate = video->framerate;
  out.streams[0]->time_base = video->time_base;
  if (ffv1) {
    // B, G, R, A bytes in memory, stored losslessly.
    video->pix_fmt = clip.alpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR0;
    // Every FFV1 picture is a key frame; keyInterval applies to the MPEG-4 branch alone.
    video->gop_size = 1;
  } else {
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->gop_size = static_cast<int>(clip.keyInterval);
    video->max_b_frames = 0;
    // With this flag the encoder keeps a fixed quantizer, here 3, instead of aiming at a bit rate.
    // global_quality is in lambda units, hence the factor.
    video->flags |= AV_CODEC_FLAG_QSCALE;
    video->global_quality = FF_QP2LAMBDA * 3;
  }
  video->thread_count = 1;
  // Parameters are copied only after opening, because opening can add data that the muxer needs
  // for its header.
  if ((result = avcodec_open2(video, videoCodec, nullptr)) < 0 ||
      (result = avcodec_parameters_from_context(out.streams[0]->codecpar, video)) < 0) {
    *error = "cannot open the video encoder: " + AvText(result);
    return false;
  }

  const AVCodec* pcm = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
  for (std::size_t t = 0; t < clip.trackTones.size(); ++t) {
    AVCodecContext* audio = pcm ? AddStream(out, pcm, error) : nullptr;
    if (!audio) return false;
    audio->sample_fmt = AV_SAMPLE_FMT_S16;
    audio->sample_rate = static_cast<int>(clip.sampleRate);
    av_channel_layout_default(&audio->ch_layout, 1);
    audio->time_base = AVRational{1, static_cast<int>(clip.sampleRate)};
    out.streams.back()->time_base = audio->time_base;
    if ((result = avcodec_open2(audio, pcm, nullptr)) < 0 ||
        (result = avcodec_parameters_from_context(out.streams.back()->codecpar, audio)) < 0) {
      *error = "cannot open the PCM encoder: " + AvText(result);
      return false;
    }
  }

  // All streams and their parameters must be in place before the header is written.
  if ((result = avio_open(&out.format->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0 ||
      (result = avformat_write_header(out.format, nullptr)) < 0) {
    *error = "cannot write " + path + ": " + AvText(result);
    return false;
  }
  out.frame = av_frame_alloc();
  out.packet = av_packet_alloc();
  // One buffer serves all frames and is not cleared, so pixels that paint leaves untouched keep
  // their values from the frame before.
  std::vector<std::uint8_t> picture(std::size_t{clip.width} * clip.height * 4);
  const std::uint32_t pitch = clip.width * 4;
  const auto seconds = double(clip.frames) * clip.rateDiv / clip.rate;
  const auto samplesTotal = static_cast<std::int64_t>(std::llround(seconds * clip.sampleRate));
  std::vector<std::int64_t> samplesWritten(clip.trackTones.size(), 0);

  for (std::uint32_t f = 1; f <= clip.frames; ++f) {
    if (clip.paint)
      clip.paint(f, picture.data(), pitch);
    else
      SolidPattern(f, picture.data(), pitch, clip.width, clip.height);
    // The encoder may still hold a reference to the previous buffer, so each picture gets a new
    // one.
    av_frame_unref(out.frame);
    out.frame->format = video->pix_fmt;
    out.frame->width = video->width;
    out.frame->height = video->height;
    if (av_frame_get_buffer(out.frame, 0) < 0) {
      *error = "out of memory";
      return false;
    }
    if (ffv1) {
      // linesize may include padding beyond pitch, so the rows are copied one by one.
      for (std::uint32_t y = 0; y < clip.height; ++y)
        std::memcpy(out.frame->data[0] + std::size_t{y} * out.frame->linesize[0], picture.data() + std::size_t{y} * pitch,
                    pitch);
    } else {
      // Hands back the same scaler while the parameters stay unchanged, so it is built once per
      // clip.
      out.scaler = sws_getCachedContext(out.scaler, video->width, video->height, AV_PIX_FMT_BGRA, video->width,
                                        video->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr,
                                        nullptr, nullptr);
      const std::uint8_t* planes[1] = {picture.data()};
      const int pitches[1] = {static_cast<int>(pitch)};
      sws_scale(out.scaler, planes, pitches, 0, video->height, out.frame->data, out.frame->linesize);
    }
    out.frame->pts = f - 1;
    if (!Encode(out, 0, out.frame, error)) return false;

    // Sound up to the end of this frame, interleaved with the pictures.
    const auto until = static_cast<std::int64_t>(std::llround(double(f) * clip.rateDiv / clip.rate * clip.sampleRate));
    // The target is computed from f, not by adding up rounded lengths, so rounding errors do not
    // pile up. At rate 30000, rateDiv 1001 and 48000 Hz, frame 1 ends at sample 1602 and frame 2
    // at 3203, giving chunks of 1602 and 1601 samples.
    for (std::size_t t = 0; t < clip.trackTones.size(); ++t) {
      const std::int64_t count = std::min(until, samplesTotal) - samplesWritten[t];
      if (count <= 0) continue;
      AVCodecContext* audio = out.encoders[t + 1];
      // The same AVFrame carried the picture, so its fields are reset before it describes sound.
      av_frame_unref(out.frame);
      out.frame->format = AV_SAMPLE_FMT_S16;
      out.frame->sample_rate = audio->sample_rate;
      av_channel_layout_copy(&out.frame->ch_layout, &audio->ch_layout);
      out.frame->nb_samples = static_cast<int>(count);
      if (av_frame_get_buffer(out.frame, 0) < 0) {
        *error = "out of memory";
        return false;
      }
      auto* samples = reinterpret_cast<std::int16_t*>(out.frame->data[0]);
      for (std::int64_t i = 0; i < count; ++i) {
        // Time runs on from the samples already written, which keeps the tone continuous across
        // chunks.
        const double time = double(samplesWritten[t] + i) / clip.sampleRate;
        samples[i] = static_cast<std::int16_t>(std::lround(8000.0 * std::sin(2.0 * std::numbers::pi * clip.trackTones[t] * time)));
      }
      out.frame->pts = samplesWritten[t];
      samplesWritten[t] += count;
      if (!Encode(out, t + 1, out.frame, error)) return false;
    }
  }
  // A null frame makes each encoder release the packets it still holds.
  for (std::size_t i = 0; i < out.encoders.size(); ++i)
    if (!Encode(out, i, nullptr, error)) return false;
  if ((result = av_write_trailer(out.format)) < 0) {
    *error = "cannot finish " + path + ": " + AvText(result);
    return false;
  }
  return true;
}

}  // namespace bink
