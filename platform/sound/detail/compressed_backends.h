#pragma once
// The backends behind OpenCompressedDecoder. The input and output have been
// checked for nonzero rates and channel counts.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/sound/compressed.h"

namespace sound::detail {

// Decoded frames waiting for Pull, interleaved. What Pull takes leaves the
// front at once, so the store holds only what waits (a few decoded frames)
// however long a stream plays; its allocation never shrinks, so its capacity
// is its peak.
class PendingPcm {
 public:
  explicit PendingPcm(std::uint32_t channels) : m_channels(channels ? channels : 1) {}
  // The decoder appends here.
  std::vector<std::int16_t>& Samples() { return m_samples; }
  std::uint32_t Frames() const { return static_cast<std::uint32_t>(m_samples.size() / m_channels); }
  std::uint32_t Take(std::int16_t* out, std::uint32_t frames) {
    const std::uint32_t count = std::min(frames, Frames());
    const std::size_t samples = std::size_t{count} * m_channels;
    if (count != 0) std::memcpy(out, m_samples.data(), samples * sizeof(std::int16_t));
    m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(samples));
    return count;
  }
  void Clear() { m_samples.clear(); }
  std::size_t AllocatedBytes() const { return m_samples.capacity() * sizeof(std::int16_t); }

 private:
  std::uint32_t m_channels;
  std::vector<std::int16_t> m_samples;
};

std::unique_ptr<CompressedDecoder> OpenFfmpegDecoder(const CompressedInput& input, const PcmOutput& output,
                                                     std::string* error);
std::unique_ptr<CompressedDecoder> OpenTestDecoder(const CompressedInput& input, const PcmOutput& output,
                                                   std::string* error);

}  // namespace sound::detail
