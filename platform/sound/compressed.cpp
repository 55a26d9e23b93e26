/*
 * Validates a request for a compressed-audio decoder and hands it to whichever backend is selected
 * at that moment, FFmpeg's or the test decoder defined below. The test decoder collects fed bytes
 * in m_Input, turns each complete frame into PCM during Feed itself, and keeps the result in
 * m_Pending until Pull takes it. An incomplete last frame waits for more bytes, or becomes an
 * error with silence on Drain.
 */
#include "platform/sound/compressed.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/sound/compressed_test.h"
#include "platform/sound/detail/compressed_backends.h"

namespace sound {

namespace {

std::atomic<CompressedBackend> g_Backend{CompressedBackend::Ffmpeg};

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

}  // namespace

void SetCompressedBackendForTest(CompressedBackend backend) { g_Backend.store(backend); }

std::unique_ptr<CompressedDecoder> OpenCompressedDecoder(const CompressedInput& input, const PcmOutput& output,
                                                         std::string* error) {
  // Zero must stop here: the FFmpeg backend divides by the input rate when it sizes the silence
  // for a bad frame.
  if (input.rate == 0 || input.channels == 0) {
    SetError(error, "the input has a rate of " + std::to_string(input.rate) + " Hz and " +
                        std::to_string(input.channels) + " channels");
    return nullptr;
  }
  if (output.rate == 0 || output.channels == 0 || output.channels > 8) {
    SetError(error, "the output has a rate of " + std::to_string(output.rate) + " Hz and " +
                        std::to_string(output.channels) + " channels");
    return nullptr;
  }
  if (input.formatTag != kFormatTagMpegLayer3) {
    SetError(error, "no decoder for format tag " + std::to_string(input.formatTag));
    return nullptr;
  }
  return g_Backend.load() == CompressedBackend::Test ? detail::OpenTestDecoder(input, output, error)
                                                     : detail::OpenFfmpegDecoder(input, output, error);
}

namespace detail {

namespace {

class TestDecoder final : public CompressedDecoder {
 public:
  explicit TestDecoder(std::uint32_t outputChannels)
      : m_u32OutputChannels(outputChannels), m_Pending(outputChannels) {}

  void Feed(const std::uint8_t* data, std::size_t bytes) override {
    m_Input.insert(m_Input.end(), data, data + bytes);
    Decode(false);
  }
  void Drain() override { Decode(true); }
  std::uint32_t Pull(std::int16_t* out, std::uint32_t frames) override { return m_Pending.Take(out, frames); }
  // The error count survives, because Errors counts from creation and not from the last flush.
  void Flush() override {
    m_Input.clear();
    m_Pending.Clear();
  }
  std::uint32_t Errors() const override { return m_u32Errors; }
  std::uint32_t Pending() const override { return m_Pending.Frames(); }
  std::size_t PendingAllocatedBytes() const override { return m_Pending.AllocatedBytes(); }

 private:
  void Silence() {
    ++m_u32Errors;
    // The store counts samples, not frames, so the length is multiplied by the channels to keep it
    // on a frame boundary.
    m_Pending.Samples().insert(m_Pending.Samples().end(), std::size_t{kTestFrameSilence} * m_u32OutputChannels, 0);
  }
  void Decode(bool end) {
    std::size_t at = 0;
    while (at < m_Input.size()) {
      // A run of unmarked bytes is one error within a pass, whatever its length: 01 02 A5 moves on
      // to the A5 and adds one silence.
      if (m_Input[at] != kTestFrameMark) {
        while (at < m_Input.size() && m_Input[at] != kTestFrameMark) ++at;
        Silence();
        continue;
      }
      // The first test guards the read of the count byte. A5 03 80 holds 3 bytes of the 5 it
      // needs, so it waits.
      if (m_Input.size() - at < 2 || m_Input.size() - at < 2u + m_Input[at + 1]) {
        if (end) {  // a truncated last frame
          at = m_Input.size();
          Silence();
        }
        break;
      }
      const std::uint32_t count = m_Input[at + 1];
      for (std::uint32_t i = 0; i < count; ++i) {
        // Byte 0 gives -32768, 128 gives 0 and 255 gives 32512, so the result always fits 16 bits.
        const auto sample = static_cast<std::int16_t>((static_cast<int>(m_Input[at + 2 + i]) - 128) * 256);
        m_Pending.Samples().insert(m_Pending.Samples().end(), m_u32OutputChannels, sample);
      }
      // A count of 0 yields no samples but still advances past its two header bytes, so the loop
      // ends.
      at += 2u + count;
    }
    // Whatever remains starts with a frame mark, so the next pass can begin at index 0.
    m_Input.erase(m_Input.begin(), m_Input.begin() + static_cast<std::ptrdiff_t>(at));
  }

  std::uint32_t m_u32OutputChannels;
  std::vector<std::uint8_t> m_Input;
  PendingPcm m_Pending;
  std::uint32_t m_u32Errors = 0;
};

}  // namespace

std::unique_ptr<CompressedDecoder> OpenTestDecoder(const CompressedInput& input, const PcmOutput& output,
                                                   std::string* error) {
  // Each sample byte becomes exactly one output frame, which only fits equal rates.
  if (output.rate != input.rate) {
    SetError(error, "the test scheme does not resample");
    return nullptr;
  }
  return std::make_unique<TestDecoder>(output.channels);
}

}  // namespace detail

}  // namespace sound
