// The FFmpeg backend: files through the platform file layer behind a custom
// AVIOContext, the container probed by content (our clips, or the original
// video format through FFmpeg's own demuxer and decoders), one demuxing pass
// at open for the frame index, frames decoded forward from the key frame at or
// before the one asked for, converted with libswscale, sound tracks decoded
// and resampled with libswresample.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/os/file.h"
#include "platform/os/log.h"
#include "platform/video/bink_test.h"
#include "platform/video/detail/source.h"

namespace bink::detail {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

// What a bad file may cost before it is refused. The container probe reads at
// most kProbeBytes and kAnalyseMicroseconds of stream; the custom I/O counts
// every byte and refuses to read on once kReadBudgetBytes (plus two raw
// pictures, for a legitimately huge frame) went by without the demuxer handing
// out a packet: a demuxer hunting for its next element through gigabytes of
// zeros or noise gives up within a fraction of a second.
constexpr std::int64_t kProbeBytes = 2 << 20;
constexpr std::int64_t kAnalyseMicroseconds = AV_TIME_BASE;
constexpr std::uint64_t kReadBudgetBytes = 16u << 20;
constexpr std::uint64_t kMaxPictureBonusBytes = 256u << 20;

// Bytes read by the last open, whichever thread ran it (tests).
std::atomic<std::uint64_t> g_lastOpenBytes{0};

// The platform file behind the I/O context and its read budget.
struct FileInput {
  os::FileHandle file = nullptr;
  std::uint64_t read = 0;           // every byte read so far
  std::uint64_t sinceProgress = 0;  // bytes read since the last packet (or seek)
  std::uint64_t budget = kReadBudgetBytes;
  bool overBudget = false;
};

int ReadPacket(void* opaque, std::uint8_t* buffer, int size) {
  auto* input = static_cast<FileInput*>(opaque);
  if (input->sinceProgress >= input->budget) {
    input->overBudget = true;
    return AVERROR_INVALIDDATA;
  }
  std::uint32_t read = 0;
  if (!os::ReadFile(input->file, buffer, static_cast<std::uint32_t>(size), &read, nullptr)) return AVERROR(EIO);
  input->read += read;
  input->sinceProgress += read;
  return read == 0 ? AVERROR_EOF : static_cast<int>(read);
}

std::int64_t SeekFile(void* opaque, std::int64_t offset, int whence) {
  os::FileHandle file = static_cast<FileInput*>(opaque)->file;
  std::int64_t position = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return os::GetFileSizeEx(file, &position) ? position : -1;
    case SEEK_SET:
      return os::SetFilePointerEx(file, offset, &position, os::FILE_BEGIN) ? position : -1;
    case SEEK_CUR:
      return os::SetFilePointerEx(file, offset, &position, os::FILE_CURRENT) ? position : -1;
    case SEEK_END:
      return os::SetFilePointerEx(file, offset, &position, os::FILE_END) ? position : -1;
    default:
      return -1;
  }
}

// Demuxers that name further files or addresses (playlists, references) may
// not reach past the one file handed in.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// One opened file: the platform file, its I/O context and the demuxer.
class Demuxer {
 public:
  ~Demuxer() {
    if (m_format) avformat_close_input(&m_format);
    if (m_io) {
      av_freep(&m_io->buffer);
      avio_context_free(&m_io);
    }
    if (m_input.file) os::CloseHandle(m_input.file);
  }

  bool Open(const char* path, std::string* error) {
    const bool opened = OpenStreams(path, error);
    g_lastOpenBytes.store(m_input.read);
    return opened;
  }

  AVFormatContext* Format() const { return m_format; }

  // The next packet; the read budget starts again after each one.
  int ReadFrame(AVPacket* packet) {
    const int result = av_read_frame(m_format, packet);
    if (result >= 0) m_input.sinceProgress = 0;
    return result;
  }
  // Seeking may read ahead to find its place: a fresh budget for it.
  void BeforeSeek() { m_input.sinceProgress = 0; }
  // The demuxer read its whole budget without handing out a packet.
  bool OverBudget() const { return m_input.overBudget; }
  std::string OverBudgetText() const {
    return std::to_string(m_input.sinceProgress >> 20) + " MB read without a frame";
  }

 private:
  bool OpenStreams(const char* path, std::string* error) {
    m_input.file =
        os::CreateFile(path, os::GENERIC_READ, os::FILE_SHARE_READ, os::OPEN_EXISTING, os::FILE_ATTRIBUTE_NORMAL);
    if (!m_input.file) {
      *error = std::string("cannot open ") + path + " (error " + std::to_string(os::GetLastError()) + ")";
      return false;
    }
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
    m_io = buffer ? avio_alloc_context(buffer, kIoBufferBytes, 0, &m_input, &ReadPacket, nullptr, &SeekFile) : nullptr;
    m_format = avformat_alloc_context();
    if (!m_io || !m_format) {
      if (!m_io) av_free(buffer);
      *error = "out of memory";
      return false;
    }
    m_format->pb = m_io;
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_format->io_open = &RefuseNestedOpen;
    m_format->probesize = kProbeBytes;
    m_format->format_probesize = static_cast<int>(kProbeBytes);
    m_format->max_analyze_duration = kAnalyseMicroseconds;
    int result = avformat_open_input(&m_format, nullptr, nullptr, nullptr);
    if (result < 0) {
      *error =
          std::string(path) + ": not a readable video (" + (OverBudget() ? OverBudgetText() : AvError(result)) + ")";
      return false;  // avformat_open_input freed the context
    }
    // The header's picture size allows for frames as large as two raw pictures.
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
      const AVCodecParameters* codec = m_format->streams[i]->codecpar;
      if (codec->codec_type != AVMEDIA_TYPE_VIDEO || codec->width <= 0 || codec->height <= 0) continue;
      const std::uint64_t picture = std::uint64_t{static_cast<std::uint32_t>(codec->width)} *
                                    static_cast<std::uint32_t>(codec->height) * 4 * 2;
      m_input.budget = std::max(m_input.budget, kReadBudgetBytes + std::min(picture, kMaxPictureBonusBytes));
    }
    m_input.sinceProgress = 0;
    result = avformat_find_stream_info(m_format, nullptr);
    if (result < 0 || OverBudget()) {
      *error = std::string(path) + ": damaged header (" + (OverBudget() ? OverBudgetText() : AvError(result)) + ")";
      return false;
    }
    return true;
  }

  FileInput m_input;
  AVIOContext* m_io = nullptr;
  AVFormatContext* m_format = nullptr;
};

struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;

CodecPtr OpenDecoder(const AVStream* stream, std::string* error) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) {
    *error = std::string("no decoder for ") + avcodec_get_name(stream->codecpar->codec_id);
    return nullptr;
  }
  CodecPtr context(avcodec_alloc_context3(codec));
  if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) {
    *error = "cannot set up the decoder";
    return nullptr;
  }
  context->thread_count = 1;
  const int result = avcodec_open2(context.get(), codec, nullptr);
  if (result < 0) {
    *error = std::string("cannot open the decoder (") + AvError(result) + ")";
    return nullptr;
  }
  return context;
}

std::vector<int> AudioStreamIndexes(const AVFormatContext* format) {
  std::vector<int> indexes;
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) indexes.push_back(static_cast<int>(i));
  return indexes;
}

// --- Sound ----------------------------------------------------------------

// The feeder's own demuxer over the file, shared by the tracks it decodes:
// reading for one track queues the others' samples.
class AudioDemux {
 public:
  struct Track {
    int stream = -1;
    CodecPtr decoder;
    SwrContext* resampler = nullptr;
    std::deque<std::int16_t> samples;
  };

  AudioDemux(std::uint32_t rate, std::uint32_t channels) : m_rate(rate), m_channels(channels) {}
  ~AudioDemux() {
    for (Track& track : m_tracks) swr_free(&track.resampler);
  }

  bool Open(const char* path, std::string* error) { return m_demuxer.Open(path, error); }

  // The slot of the track, or -1 when it is missing or cannot play.
  int AddTrack(std::uint32_t number) {
    const std::vector<int> audio = AudioStreamIndexes(m_demuxer.Format());
    if (number >= audio.size()) return -1;
    Track track;
    track.stream = audio[number];
    std::string error;
    track.decoder = OpenDecoder(m_demuxer.Format()->streams[track.stream], &error);
    if (!track.decoder) return -1;
    AVChannelLayout out;
    av_channel_layout_default(&out, static_cast<int>(m_channels));
    AVChannelLayout in;
    if (track.decoder->ch_layout.nb_channels > 0)
      av_channel_layout_copy(&in, &track.decoder->ch_layout);
    else
      av_channel_layout_default(&in, 1);
    const int made = swr_alloc_set_opts2(&track.resampler, &out, AV_SAMPLE_FMT_S16, static_cast<int>(m_rate), &in,
                                         track.decoder->sample_fmt, track.decoder->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (made < 0 || swr_init(track.resampler) < 0) {
      swr_free(&track.resampler);
      return -1;
    }
    m_tracks.push_back(std::move(track));
    return static_cast<int>(m_tracks.size()) - 1;
  }

  std::uint32_t Read(int slot, std::int16_t* out, std::uint32_t frames) {
    Track& track = m_tracks[static_cast<std::size_t>(slot)];
    const std::size_t wanted = std::size_t{frames} * m_channels;
    while (track.samples.size() < wanted && !m_ended) Pump();
    const std::size_t taken = std::min(wanted, track.samples.size() / m_channels * m_channels);
    std::copy_n(track.samples.begin(), taken, out);
    track.samples.erase(track.samples.begin(), track.samples.begin() + static_cast<std::ptrdiff_t>(taken));
    return static_cast<std::uint32_t>(taken / m_channels);
  }

  void Seek(double seconds) {
    if (seconds == m_lastSeek) return;  // every track asks for the same seek
    m_lastSeek = seconds;
    const auto target = static_cast<std::int64_t>(seconds * AV_TIME_BASE);
    m_demuxer.BeforeSeek();
    av_seek_frame(m_demuxer.Format(), -1, target, AVSEEK_FLAG_BACKWARD);
    m_ended = false;
    m_skipBefore = seconds;
    for (Track& track : m_tracks) {
      avcodec_flush_buffers(track.decoder.get());
      swr_init(track.resampler);
      track.samples.clear();
    }
  }

 private:
  // Reads one packet and queues the samples it decodes to.
  void Pump() {
    PacketPtr packet(av_packet_alloc());
    const int result = m_demuxer.ReadFrame(packet.get());
    if (result < 0) {
      m_ended = true;
      return;
    }
    m_lastSeek = -1.0;
    for (Track& track : m_tracks) {
      if (track.stream != packet->stream_index) continue;
      if (avcodec_send_packet(track.decoder.get(), packet.get()) < 0) return;  // a damaged packet is skipped
      FramePtr frame(av_frame_alloc());
      while (avcodec_receive_frame(track.decoder.get(), frame.get()) == 0) {
        const AVStream* stream = m_demuxer.Format()->streams[track.stream];
        const double start = frame->pts == AV_NOPTS_VALUE ? 0.0 : frame->pts * av_q2d(stream->time_base);
        const int capacity = swr_get_out_samples(track.resampler, frame->nb_samples);
        std::vector<std::int16_t> out(static_cast<std::size_t>(std::max(capacity, 0)) * m_channels);
        auto* target = reinterpret_cast<std::uint8_t*>(out.data());
        const int converted = swr_convert(track.resampler, &target, capacity,
                                          const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
        if (converted > 0) {
          // After a seek the demuxer starts at the packet before the target: drop the lead.
          std::size_t skip = 0;
          if (m_skipBefore > start) {
            skip = std::min<std::size_t>(static_cast<std::size_t>((m_skipBefore - start) * m_rate),
                                         static_cast<std::size_t>(converted));
          }
          // Tracks nobody reads should not grow without end: keep ten seconds.
          if (track.samples.size() < std::size_t{m_rate} * m_channels * 10)
            track.samples.insert(track.samples.end(), out.begin() + static_cast<std::ptrdiff_t>(skip * m_channels),
                                 out.begin() + static_cast<std::ptrdiff_t>(converted) * m_channels);
        }
        av_frame_unref(frame.get());
      }
    }
    if (m_skipBefore > 0.0) {
      const AVStream* stream = m_demuxer.Format()->streams[packet->stream_index];
      if (packet->pts != AV_NOPTS_VALUE && packet->pts * av_q2d(stream->time_base) >= m_skipBefore) m_skipBefore = 0.0;
    }
  }

  Demuxer m_demuxer;
  std::uint32_t m_rate;
  std::uint32_t m_channels;
  std::vector<Track> m_tracks;
  bool m_ended = false;
  double m_lastSeek = -1.0;
  double m_skipBefore = 0.0;
};

class FfmpegAudioStream final : public AudioStream {
 public:
  FfmpegAudioStream(std::shared_ptr<AudioDemux> demux, int slot) : m_demux(std::move(demux)), m_slot(slot) {}
  std::uint32_t Read(std::int16_t* out, std::uint32_t frames) override { return m_demux->Read(m_slot, out, frames); }
  void Seek(double seconds) override { m_demux->Seek(seconds); }

 private:
  std::shared_ptr<AudioDemux> m_demux;
  int m_slot;
};

// --- Pictures ---------------------------------------------------------------

class FfmpegSource final : public VideoSource {
 public:
  ~FfmpegSource() override { sws_freeContext(m_scaler); }

  bool Open(const char* path, std::string* error) {
    m_path = path;
    if (!m_demuxer.Open(path, error)) return false;
    AVFormatContext* format = m_demuxer.Format();
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) {
      *error = m_path + ": no video stream";
      return false;
    }
    m_stream = stream;
    const AVStream* video = format->streams[stream];
    m_decoder = OpenDecoder(video, error);
    if (!m_decoder) {
      *error = m_path + ": " + *error;
      return false;
    }
    if (video->codecpar->width <= 0 || video->codecpar->height <= 0 || video->codecpar->width > 16384 ||
        video->codecpar->height > 16384) {
      *error = m_path + ": bad picture size";
      return false;
    }
    if (!BuildIndex(error)) return false;
    m_info.width = static_cast<std::uint32_t>(video->codecpar->width);
    m_info.height = static_cast<std::uint32_t>(video->codecpar->height);
    AVRational rate = video->avg_frame_rate.num > 0 ? video->avg_frame_rate : video->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
    av_reduce(&rate.num, &rate.den, rate.num, rate.den, 1 << 30);
    m_info.rate = static_cast<std::uint32_t>(rate.num);
    m_info.rateDiv = static_cast<std::uint32_t>(rate.den);
    m_info.audioTracks = static_cast<std::uint32_t>(AudioStreamIndexes(format).size());
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(video->codecpar->format));
    m_info.hasAlpha = descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA);
    m_frame.reset(av_frame_alloc());
    m_packet.reset(av_packet_alloc());
    return true;
  }

  const SourceInfo& Info() const override { return m_info; }

  bool Decode(std::uint32_t frame) override {
    if (frame < 1 || frame > m_info.frames) return false;
    if (frame == m_current) return true;
    if (frame != m_current + 1 || !m_sequential) {
      if (!SeekToKeyFrameBefore(frame)) return false;
    }
    // Decode forward; a bound on the packets read keeps a damaged file from looping.
    for (std::uint32_t guard = 0; guard < m_info.frames + 64; ++guard) {
      const int result = ReceiveNext();
      if (result < 0) {
        m_sequential = false;
        m_current = 0;
        return false;
      }
      if (m_current == frame) return true;
      if (m_current > frame) break;  // the stream skipped the frame asked for
    }
    m_sequential = false;
    m_current = 0;
    return false;
  }

  bool Convert(std::uint8_t* pixels, std::uint32_t pitch, bool keepAlpha) override {
    if (m_current == 0 || m_frame->width <= 0) return false;
    m_scaler = sws_getCachedContext(m_scaler, m_frame->width, m_frame->height,
                                    static_cast<AVPixelFormat>(m_frame->format), static_cast<int>(m_info.width),
                                    static_cast<int>(m_info.height), AV_PIX_FMT_BGRA,
                                    SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (!m_scaler) return false;
    std::uint8_t* planes[4] = {pixels, nullptr, nullptr, nullptr};
    int pitches[4] = {static_cast<int>(pitch), 0, 0, 0};
    if (sws_scale(m_scaler, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, pitches) <= 0)
      return false;
    if (!keepAlpha || !m_info.hasAlpha) {
      for (std::uint32_t y = 0; y < m_info.height; ++y) {
        std::uint8_t* row = pixels + std::size_t{y} * pitch;
        for (std::uint32_t x = 0; x < m_info.width; ++x) row[x * 4 + 3] = 0xFF;
      }
    }
    return true;
  }

  std::vector<std::unique_ptr<AudioStream>> OpenAudio(const std::vector<std::uint32_t>& tracks, std::uint32_t rate,
                                                      std::uint32_t channels) override {
    std::vector<std::unique_ptr<AudioStream>> streams(tracks.size());
    auto demux = std::make_shared<AudioDemux>(rate, channels);
    std::string error;
    if (!demux->Open(m_path.c_str(), &error)) return streams;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      const int slot = demux->AddTrack(tracks[i]);
      if (slot >= 0) streams[i] = std::make_unique<FfmpegAudioStream>(demux, slot);
    }
    return streams;
  }

 private:
  // One pass over the packets: every video packet is a frame; frames are
  // numbered in presentation order.
  bool BuildIndex(std::string* error) {
    PacketPtr packet(av_packet_alloc());
    struct Entry {
      std::int64_t pts;
      bool key;
    };
    std::vector<Entry> entries;
    int result = 0;
    while ((result = m_demuxer.ReadFrame(packet.get())) >= 0) {
      if (packet->stream_index == m_stream) {
        const std::int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (pts == AV_NOPTS_VALUE) {
          *error = m_path + ": a video packet without a time";
          return false;
        }
        entries.push_back({pts, (packet->flags & AV_PKT_FLAG_KEY) != 0});
      }
      av_packet_unref(packet.get());
    }
    if (m_demuxer.OverBudget()) {
      *error = m_path + ": damaged file (" + m_demuxer.OverBudgetText() + ")";
      return false;
    }
    if (result != AVERROR_EOF) {
      *error = m_path + ": damaged file (" + AvError(result) + ")";
      return false;
    }
    if (entries.empty()) {
      *error = m_path + ": no frames";
      return false;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.pts < b.pts; });
    m_pts.clear();
    m_info.keyFrames.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0 && entries[i].pts == entries[i - 1].pts) {
        *error = m_path + ": two frames at one time";
        return false;
      }
      m_pts.push_back(entries[i].pts);
      if (entries[i].key || i == 0) m_info.keyFrames.push_back(static_cast<std::uint32_t>(i + 1));
    }
    m_info.frames = static_cast<std::uint32_t>(entries.size());
    NoteCutShort(entries.front().pts, entries.back().pts);
    if (!SeekToKeyFrameBefore(1)) {
      *error = m_path + ": cannot seek back to the start";
      return false;
    }
    return true;
  }

  // A file cut short (a copy that stopped, a damaged disc) keeps the length
  // its header declares: it plays the frames it holds, and says so once.
  void NoteCutShort(std::int64_t firstPts, std::int64_t lastPts) const {
    const AVFormatContext* format = m_demuxer.Format();
    if (format->duration == AV_NOPTS_VALUE || format->duration <= 0 || m_info.frames < 2) return;
    const AVRational base = format->streams[m_stream]->time_base;
    const double frame = (lastPts - firstPts) * av_q2d(base) / (m_info.frames - 1);
    const double held = (lastPts - firstPts) * av_q2d(base) + frame;
    const double declared = static_cast<double>(format->duration) / AV_TIME_BASE;
    if (declared - held > 2.0 * frame)
      PC_LOG(Warn, "video", "%s is cut short: it plays its %u frames, %.2f s of the %.2f s it declares", m_path.c_str(),
             m_info.frames, held, declared);
  }

  bool SeekToKeyFrameBefore(std::uint32_t frame) {
    const auto key = std::upper_bound(m_info.keyFrames.begin(), m_info.keyFrames.end(), frame);
    const std::uint32_t target = key == m_info.keyFrames.begin() ? 1 : *(key - 1);
    m_demuxer.BeforeSeek();
    const int result = avformat_seek_file(m_demuxer.Format(), m_stream, INT64_MIN, m_pts[target - 1],
                                          m_pts[target - 1], 0);
    if (result < 0 && av_seek_frame(m_demuxer.Format(), m_stream, m_pts[target - 1], AVSEEK_FLAG_BACKWARD) < 0)
      return false;
    avcodec_flush_buffers(m_decoder.get());
    m_current = 0;
    m_draining = false;
    m_sequential = true;
    return true;
  }

  // The frame number of a decoded picture's time (0 when it is not in the index).
  std::uint32_t FrameOfTime(std::int64_t pts) const {
    const auto at = std::lower_bound(m_pts.begin(), m_pts.end(), pts);
    if (at == m_pts.end() || *at != pts) return 0;
    return static_cast<std::uint32_t>(at - m_pts.begin()) + 1;
  }

  // Decodes the next picture; m_current is its frame number. Negative on
  // failure or at the end.
  int ReceiveNext() {
    for (std::uint32_t guard = 0; guard < m_info.frames * 4 + 256; ++guard) {
      int result = avcodec_receive_frame(m_decoder.get(), m_frame.get());
      if (result == 0) {
        const std::int64_t pts =
            m_frame->best_effort_timestamp != AV_NOPTS_VALUE ? m_frame->best_effort_timestamp : m_frame->pts;
        const std::uint32_t number = FrameOfTime(pts);
        if (number == 0) return AVERROR_INVALIDDATA;
        if (m_frame->width != static_cast<int>(m_info.width) || m_frame->height != static_cast<int>(m_info.height))
          return AVERROR_INVALIDDATA;
        m_current = number;
        return 0;
      }
      if (result == AVERROR_EOF) return result;
      if (result != AVERROR(EAGAIN)) return result;
      if (m_draining) return AVERROR_EOF;
      result = m_demuxer.ReadFrame(m_packet.get());
      if (result == AVERROR_EOF) {
        m_draining = true;
        avcodec_send_packet(m_decoder.get(), nullptr);
        continue;
      }
      if (result < 0) return result;
      if (m_packet->stream_index == m_stream) {
        result = avcodec_send_packet(m_decoder.get(), m_packet.get());
        av_packet_unref(m_packet.get());
        if (result < 0 && result != AVERROR(EAGAIN)) return result;
      } else {
        av_packet_unref(m_packet.get());
      }
    }
    return AVERROR_INVALIDDATA;
  }

  std::string m_path;
  Demuxer m_demuxer;
  CodecPtr m_decoder;
  FramePtr m_frame;
  PacketPtr m_packet;
  SwsContext* m_scaler = nullptr;
  int m_stream = -1;
  SourceInfo m_info;
  std::vector<std::int64_t> m_pts;  // presentation time of each frame, ascending
  std::uint32_t m_current = 0;      // frame of the decoded picture, 0 when none
  bool m_sequential = false;        // the decoder's next picture follows m_current
  bool m_draining = false;
};

}  // namespace

OpenResult OpenFfmpeg(const char* path, std::uint32_t, std::unique_ptr<VideoSource>* source, std::string* error) {
  // FFmpeg's own messages: errors only, unless our log asks for the details.
  // (A log callback of ours is not an option: a plug-in that links this layer
  // could be unloaded while FFmpeg, shared with its host, still held it.)
  static std::once_flag levelOnce;
  std::call_once(levelOnce, [] {
    av_log_set_level(os::LogEnabled(os::LogLevel::Debug, "video") ? AV_LOG_WARNING : AV_LOG_ERROR);
  });
  auto opened = std::make_unique<FfmpegSource>();
  if (!opened->Open(path, error)) return OpenResult::Failed;
  *source = std::move(opened);
  return OpenResult::Opened;
}

}  // namespace bink::detail

namespace bink {

std::uint64_t LastFileOpenBytesForTest() { return detail::g_lastOpenBytes.load(); }

}  // namespace bink
