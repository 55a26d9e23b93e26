// libFuzzer target for the chunk readers. The first input byte picks the
// stream kind and the reader; the rest is what the stream holds. Built and run
// by scripts/fuzz.sh gfx_chunk_fuzz.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gfx/core/chunk.h"
#include "gfx/core/chunk_extension.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/memory.h"
#include "fuzz/fuzz_stream.h"
#include "gfx/core/stream.h"
#include "platform/os/log.h"

namespace {

struct FuzzThing {
  std::uint32_t m_u32Own;
};

GfxPluginRegistry g_FuzzRegistry = GfxPluginRegistryMake(sizeof(FuzzThing));
constexpr std::int32_t kFuzzRecordPlugin = 0x120;
constexpr std::int32_t kFuzzAlwaysPlugin = 0x132;

// Reads its chunk into its data, at most the data's size.
GfxStream* FuzzPluginRead(GfxStream* stream, std::int32_t length, void* object, std::int32_t offset,
                          std::int32_t size) {
  return GfxStreamReadChunkPayload(stream, static_cast<std::uint32_t>(length), static_cast<char*>(object) + offset,
                                   static_cast<std::uint32_t>(size));
}

std::int32_t FuzzAlways(void*, std::int32_t, std::int32_t) { return 1; }

bool StartFuzzEngine() {
  os::SetLogLevelForTest(os::LogLevel::Error);
  if (GfxEngineInit(nullptr, 0, 4096) == 0) return false;
  GfxRegistryAddPlugin(&g_FuzzRegistry, 24, kFuzzRecordPlugin, nullptr, nullptr, nullptr);
  GfxRegistryAddPlugin(&g_FuzzRegistry, 0, kFuzzAlwaysPlugin, nullptr, nullptr, nullptr);
  GfxRegistryAddStreamCallbacks(&g_FuzzRegistry, kFuzzRecordPlugin, FuzzPluginRead, nullptr, nullptr);
  GfxRegistrySetAlwaysCallback(&g_FuzzRegistry, kFuzzAlwaysPlugin, FuzzAlways);
  static int window = 1;
  return GfxEngineOpen(&window) != 0 && GfxEngineStart() != 0;
}

// One read of the chosen kind; false once the stream refuses.
bool FuzzReadOnce(std::uint8_t op, GfxStream* stream, void* object) {
  switch (op % 8) {
    case 0: {
      GfxChunkHeaderInfo info{};
      return GfxStreamReadChunkHeaderInfo(stream, &info) != nullptr;
    }
    case 1:
      return GfxStreamFindChunk(stream, (op >> 3) & 0x1F, nullptr, nullptr) != 0;
    case 2:
      return GfxRegistryReadExtensions(&g_FuzzRegistry, stream, object) != nullptr;
    case 3:
      return GfxRegistrySkipExtensions(object, stream) != nullptr;
    case 4: {
      char* text = GfxStringStreamRead(nullptr, 0, stream);
      GfxFree(text);
      return text != nullptr;
    }
    case 5: {
      char buffer[7];
      return GfxStringStreamRead(buffer, sizeof buffer, stream) != nullptr;
    }
    case 6: {
      std::uint8_t record[28];
      return GfxStreamReadStructChunk(stream, record, sizeof record, nullptr) != nullptr;
    }
    default: {
      std::uint8_t array[64];
      return GfxStreamReadArray(stream, array, (op >> 3) * 2u) != nullptr;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = StartFuzzEngine();
  if (!started) std::abort();
  if (size < 2) return 0;
  const std::uint8_t op = data[0];
  const bool custom = (data[1] & 1) != 0;
  FuzzSource source{};
  GfxStream* stream = OpenFuzzStream(custom, data + 2, size - 2, &source);
  if (stream == nullptr) std::abort();
  alignas(16) std::uint8_t object[256] = {};
  if (g_FuzzRegistry.m_i32SizeOfStruct > static_cast<std::int32_t>(sizeof object)) std::abort();
  // Reads of the chosen kind, then of the kinds after it, until the stream
  // refuses; each read is bounded by what the stream holds.
  for (std::uint8_t step = 0; step < 32 && FuzzReadOnce(static_cast<std::uint8_t>(op + step * (data[1] >> 1)), stream, object);
       ++step) {
  }
  GfxStreamClose(stream, nullptr);
  GfxError error{};
  GfxErrorGet(&error);
  return 0;
}
