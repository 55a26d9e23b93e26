#pragma once
// Graphics-engine streams over a fuzz input: a memory stream (which knows its
// length) or a callback stream (which does not), so readers are fuzzed through both.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gfx/core/stream.h"

struct FuzzSource {
  const std::uint8_t* m_pData;
  std::size_t m_Size;
  std::size_t m_Position;
};

inline GfxStream* OpenFuzzStream(bool custom, const std::uint8_t* data, std::size_t size, FuzzSource* source) {
  if (!custom) {
    GfxStreamMemoryDescriptor memory{const_cast<std::uint8_t*>(data), static_cast<std::uint32_t>(size)};
    return GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &memory);
  }
  *source = FuzzSource{data, size, 0};
  GfxStreamCallbacks callbacks{};
  callbacks.m_pfnRead = [](void* user, void* buffer, std::uint32_t bytes) -> std::uint32_t {
    auto& s = *static_cast<FuzzSource*>(user);
    const std::size_t n = bytes < s.m_Size - s.m_Position ? bytes : s.m_Size - s.m_Position;
    if (n > 0) std::memcpy(buffer, s.m_pData + s.m_Position, n);
    s.m_Position += n;
    return static_cast<std::uint32_t>(n);
  };
  callbacks.m_pfnSkip = [](void* user, std::uint32_t bytes) -> std::int32_t {
    auto& s = *static_cast<FuzzSource*>(user);
    if (bytes > s.m_Size - s.m_Position) return 0;
    s.m_Position += bytes;
    return 1;
  };
  callbacks.m_pUserData = source;
  return GfxStreamOpen(kGfxStreamCustom, kGfxStreamRead, &callbacks);
}
