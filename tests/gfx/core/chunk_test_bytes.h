#pragma once
// Hand-made chunk bytes and the streams the chunk tests read them through.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/core/chunk.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"

namespace chunktest {

inline constexpr std::uint32_t kStamp = GfxChunkStampEncode(kGfxChunkLibraryVersion, kGfxChunkLibraryBuild);

using Bytes = std::vector<std::uint8_t>;

inline Bytes& PutU32(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

inline Bytes& PutRaw(Bytes& out, const std::string& raw) {
  out.insert(out.end(), raw.begin(), raw.end());
  return out;
}

inline Bytes& PutHeader(Bytes& out, std::uint32_t type, std::uint32_t size, std::uint32_t stamp = kStamp) {
  PutU32(out, type);
  PutU32(out, size);
  return PutU32(out, stamp);
}

// A whole chunk whose size is its payload's.
inline Bytes& PutChunk(Bytes& out, std::uint32_t type, const Bytes& payload, std::uint32_t stamp = kStamp) {
  PutHeader(out, type, static_cast<std::uint32_t>(payload.size()), stamp);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline Bytes Text(const std::string& raw) { return Bytes(raw.begin(), raw.end()); }

// A memory stream over bytes that outlive it.
inline GfxStream* OpenRead(Bytes& bytes) {
  GfxStreamMemoryDescriptor source{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
  return GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &source);
}

inline GfxStream* OpenWrite() { return GfxStreamOpen(kGfxStreamMemory, kGfxStreamWrite, nullptr); }

// Closes a write stream and hands back what was written.
inline Bytes CloseWritten(GfxStream* stream) {
  GfxStreamMemoryDescriptor out{};
  GfxStreamClose(stream, &out);
  const auto* start = static_cast<const std::uint8_t*>(out.m_pStart);
  Bytes written(start, start + out.m_u32Length);
  GfxFree(out.m_pStart);
  return written;
}

inline std::uint32_t Position(const GfxStream* stream) { return stream->m_Memory.m_u32Position; }

// A stream that cannot tell its length and records nothing itself, as a
// device-backed file stream: short reads and failed skips are only answers.
struct Source {
  Bytes m_Data;
  std::size_t m_Position = 0;
};

inline GfxStream* OpenSource(Source* source) {
  GfxStreamCallbacks callbacks{};
  callbacks.m_pfnRead = [](void* data, void* buffer, std::uint32_t bytes) -> std::uint32_t {
    Source& s = *static_cast<Source*>(data);
    const std::size_t n = std::min<std::size_t>(bytes, s.m_Data.size() - s.m_Position);
    if (n > 0) std::memcpy(buffer, s.m_Data.data() + s.m_Position, n);
    s.m_Position += n;
    return static_cast<std::uint32_t>(n);
  };
  callbacks.m_pfnSkip = [](void* data, std::uint32_t bytes) -> std::int32_t {
    Source& s = *static_cast<Source*>(data);
    if (bytes > s.m_Data.size() - s.m_Position) return 0;
    s.m_Position += bytes;
    return 1;
  };
  callbacks.m_pUserData = source;
  return GfxStreamOpen(kGfxStreamCustom, kGfxStreamRead, &callbacks);
}

}  // namespace chunktest
