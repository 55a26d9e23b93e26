// The FFmpeg backend of the compressed-audio decoders: the codec's parser cuts
// whole frames out of the bytes fed, the decoder turns them into frames of
// samples and libswresample brings those to the output's rate, channels and
// 16-bit interleaved samples.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/sound/detail/compressed_backends.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace sound::detail {

namespace {

constexpr std::uint32_t kFallbackFrameSamples = 1152;

class FfmpegDecoder final : public CompressedDecoder {
 public:
  ~FfmpegDecoder() override { Close(); }

  bool Open(const CompressedInput& input, const PcmOutput& output, std::string* error) {
    m_Input = input;
    m_Output = output;
    m_Pending = PendingPcm(output.channels);
    const AVCodec* const codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
    if (codec == nullptr) return Fail(error, "FFmpeg has no MPEG layer 3 decoder");
    m_pCodec = codec;
    if (!OpenContext(error)) return false;
    m_pPacket = av_packet_alloc();
    m_pFrame = av_frame_alloc();
    if (m_pPacket == nullptr || m_pFrame == nullptr) return Fail(error, "no memory for FFmpeg's packet and frame");
    return true;
  }

  void Feed(const std::uint8_t* data, std::size_t bytes) override {
    if (m_pContext == nullptr) return;
    // The parser may read up to AV_INPUT_BUFFER_PADDING_SIZE bytes past what it is
    // given: it parses a copy followed by zeroed padding, never the caller's buffer.
    m_Padded.assign(data, data + bytes);
    m_Padded.resize(bytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    data = m_Padded.data();
    while (bytes > 0) {
      std::uint8_t* frame = nullptr;
      int frameBytes = 0;
      const int chunk = static_cast<int>(std::min<std::size_t>(bytes, 1 << 20));
      const int used = av_parser_parse2(m_pParser, m_pContext, &frame, &frameBytes, data, chunk, AV_NOPTS_VALUE,
                                        AV_NOPTS_VALUE, 0);
      if (used < 0) break;
      data += used;
      bytes -= static_cast<std::size_t>(used);
      if (frameBytes > 0) DecodePacket(frame, frameBytes);
      if (used == 0 && frameBytes == 0) break;
    }
  }

  void Drain() override {
    if (m_pContext == nullptr || m_bDrained) return;
    m_bDrained = true;
    // The parser holds the last frame until it sees the end.
    std::uint8_t* frame = nullptr;
    int frameBytes = 0;
    av_parser_parse2(m_pParser, m_pContext, &frame, &frameBytes, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (frameBytes > 0) DecodePacket(frame, frameBytes);
    if (avcodec_send_packet(m_pContext, nullptr) == 0) ReceiveFrames();
    // What the resampler still holds.
    if (m_pResampler != nullptr) Convert(nullptr, 0);
  }

  std::uint32_t Pull(std::int16_t* out, std::uint32_t frames) override { return m_Pending.Take(out, frames); }

  void Flush() override {
    m_Pending.Clear();
    // A new parser, decoder state and resampler: nothing of the old position
    // leaks into the new one (after a drain the decoder takes no packets until
    // it is flushed).
    std::string ignored;
    CloseContext();
    OpenContext(&ignored);
    m_bDrained = false;
  }

  std::uint32_t Errors() const override { return m_u32Errors; }
  std::uint32_t Pending() const override { return m_Pending.Frames(); }
  std::size_t PendingAllocatedBytes() const override { return m_Pending.AllocatedBytes(); }

 private:
  bool Fail(std::string* error, const char* text) {
    if (error != nullptr) *error = text;
    Close();
    return false;
  }

  bool OpenContext(std::string* error) {
    m_pParser = av_parser_init(AV_CODEC_ID_MP3);
    if (m_pParser == nullptr) return Fail(error, "FFmpeg has no MPEG layer 3 parser");
    m_pContext = avcodec_alloc_context3(m_pCodec);
    if (m_pContext == nullptr) return Fail(error, "no memory for an FFmpeg decoder");
    m_pContext->sample_rate = static_cast<int>(m_Input.rate);
    av_channel_layout_default(&m_pContext->ch_layout, static_cast<int>(m_Input.channels));
    if (m_Input.bitRate != 0) m_pContext->bit_rate = m_Input.bitRate;
    if (avcodec_open2(m_pContext, m_pCodec, nullptr) < 0) return Fail(error, "FFmpeg's MPEG layer 3 decoder did not open");
    return true;
  }

  void CloseContext() {
    if (m_pResampler != nullptr) swr_free(&m_pResampler);
    if (m_pContext != nullptr) avcodec_free_context(&m_pContext);
    if (m_pParser != nullptr) av_parser_close(m_pParser);
    m_pParser = nullptr;
    m_ResamplerRate = 0;
    m_ResamplerChannels = 0;
    m_ResamplerFormat = -1;
  }

  void Close() {
    CloseContext();
    if (m_pFrame != nullptr) av_frame_free(&m_pFrame);
    if (m_pPacket != nullptr) av_packet_free(&m_pPacket);
  }

  // One frame of silence in place of one that did not decode, so the output
  // keeps its length.
  void Silence() {
    ++m_u32Errors;
    const int samples = m_pContext->frame_size > 0 ? m_pContext->frame_size : static_cast<int>(kFallbackFrameSamples);
    const auto frames = static_cast<std::uint64_t>(samples) * m_Output.rate / m_Input.rate;
    m_Pending.Samples().insert(m_Pending.Samples().end(), frames * m_Output.channels, 0);
  }

  void DecodePacket(std::uint8_t* data, int bytes) {
    // Zeros are the padding of a stream file's last block, not a damaged frame.
    if (std::all_of(data, data + bytes, [](std::uint8_t b) { return b == 0; })) return;
    m_pPacket->data = data;
    m_pPacket->size = bytes;
    const int sent = avcodec_send_packet(m_pContext, m_pPacket);
    av_packet_unref(m_pPacket);
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
      Silence();
      return;
    }
    ReceiveFrames();
  }

  void ReceiveFrames() {
    for (;;) {
      const int received = avcodec_receive_frame(m_pContext, m_pFrame);
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
      if (received < 0) {
        Silence();
        return;
      }
      if (EnsureResampler(m_pFrame)) Convert(const_cast<const std::uint8_t**>(m_pFrame->extended_data), m_pFrame->nb_samples);
      av_frame_unref(m_pFrame);
    }
  }

  // The resampler follows the decoded frames' own rate, layout and sample
  // format (a stream may differ from what its header said).
  bool EnsureResampler(const AVFrame* frame) {
    if (m_pResampler != nullptr && frame->sample_rate == m_ResamplerRate &&
        frame->ch_layout.nb_channels == m_ResamplerChannels && frame->format == m_ResamplerFormat)
      return true;
    if (m_pResampler != nullptr) {
      Convert(nullptr, 0);
      swr_free(&m_pResampler);
    }
    AVChannelLayout out{};
    AVChannelLayout in{};
    av_channel_layout_default(&out, static_cast<int>(m_Output.channels));
    int made = av_channel_layout_copy(&in, &frame->ch_layout);
    if (made >= 0)
      made = swr_alloc_set_opts2(&m_pResampler, &out, AV_SAMPLE_FMT_S16, static_cast<int>(m_Output.rate), &in,
                                 static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&out);
    av_channel_layout_uninit(&in);
    // Mono goes to every output channel at full level, as the engine's own
    // voices copy it (not the -3 dB of a centre speaker).
    if (made >= 0 && m_pResampler != nullptr && frame->ch_layout.nb_channels == 1) {
      const std::vector<double> ones(m_Output.channels, 1.0);
      made = swr_set_matrix(m_pResampler, ones.data(), 1);
    }
    if (made < 0 || m_pResampler == nullptr || swr_init(m_pResampler) < 0) {
      if (m_pResampler != nullptr) swr_free(&m_pResampler);
      Silence();
      return false;
    }
    m_ResamplerRate = frame->sample_rate;
    m_ResamplerChannels = frame->ch_layout.nb_channels;
    m_ResamplerFormat = frame->format;
    return true;
  }

  void Convert(const std::uint8_t** in, int samples) {
    if (m_pResampler == nullptr) return;
    const int room = swr_get_out_samples(m_pResampler, samples);
    if (room <= 0) return;
    std::vector<std::int16_t>& pending = m_Pending.Samples();
    const std::size_t at = pending.size();
    pending.resize(at + static_cast<std::size_t>(room) * m_Output.channels);
    auto* out = reinterpret_cast<std::uint8_t*>(pending.data() + at);
    const int made = swr_convert(m_pResampler, &out, room, in, samples);
    pending.resize(at + static_cast<std::size_t>(std::max(made, 0)) * m_Output.channels);
  }

  CompressedInput m_Input;
  PcmOutput m_Output;
  const AVCodec* m_pCodec = nullptr;
  AVCodecParserContext* m_pParser = nullptr;
  AVCodecContext* m_pContext = nullptr;
  AVPacket* m_pPacket = nullptr;
  AVFrame* m_pFrame = nullptr;
  SwrContext* m_pResampler = nullptr;
  int m_ResamplerRate = 0;
  int m_ResamplerChannels = 0;
  int m_ResamplerFormat = -1;
  PendingPcm m_Pending{1};  // output channels once opened
  std::vector<std::uint8_t> m_Padded;  // the bytes being parsed, then the parser's padding
  std::uint32_t m_u32Errors = 0;
  bool m_bDrained = false;
};

}  // namespace

std::unique_ptr<CompressedDecoder> OpenFfmpegDecoder(const CompressedInput& input, const PcmOutput& output,
                                                     std::string* error) {
  auto decoder = std::make_unique<FfmpegDecoder>();
  if (!decoder->Open(input, output, error)) return nullptr;
  return decoder;
}

}  // namespace sound::detail
