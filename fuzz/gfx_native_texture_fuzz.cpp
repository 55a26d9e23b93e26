// libFuzzer target for the Direct3D 9 native texture reader. The input is
// what the stream holds just past the native texture chunk's header (the
// struct chunk with its header first); the reader is called without a known
// native chunk size, so only the stream and the struct chunk bound it. A
// texture that reads is written back and released. Not part of CI.
//
// Built and run by scripts/fuzz.sh gfx_native_texture_fuzz.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/device.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "gfx/core/texture.h"
#include "platform/os/log.h"
#include "platform/os/window.h"

namespace {

os::LRESULT NativeFuzzWindowProc(os::WindowHandle window, std::uint32_t message, os::WPARAM wparam,
                                 os::LPARAM lparam) {
  return os::DefWindowProc(window, message, wparam, lparam);
}

bool StartNativeFuzzEngine() {
  setenv("PLAYCORE_PLATFORM", "headless", 1);
  os::SetLogLevelForTest(os::LogLevel::Error);
  os::RegisterWindowClass("NativeTextureFuzz", NativeFuzzWindowProc);
  void* window = os::CreateWindow("NativeTextureFuzz", "fuzz", 0, 0, 0, 64, 64);
  return window != nullptr && GfxEngineSetDeviceDriver(GfxD3D9DeviceDriver()) != 0 &&
         GfxEngineInit(nullptr, 0, 4096) != 0 && GfxEngineOpen(&window) != 0 && GfxEngineStart() != 0;
}

std::int32_t AppendBytes(void* userData, const void* buffer, std::uint32_t bytes) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(userData);
  const auto* from = static_cast<const std::uint8_t*>(buffer);
  out->insert(out->end(), from, from + bytes);
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = StartNativeFuzzEngine();
  if (!started) std::abort();
  if (size > 0x100000) return 0;
  GfxStreamMemoryDescriptor memory{const_cast<std::uint8_t*>(data), static_cast<std::uint32_t>(size)};
  GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &memory);
  if (stream == nullptr) std::abort();
  GfxTexture* texture = nullptr;
  const std::int32_t read = GfxEngineStandardCall(kGfxStdNativeTextureRead, stream, &texture, 0);
  GfxStreamClose(stream, nullptr);
  if (read != 0) {
    if (texture == nullptr) std::abort();
    // Written back into a buffer sized from the texture's own answer: a small
    // input may describe a raster of megabytes, written in 1 KB pieces.
    std::int32_t expected = 0;
    if (GfxEngineStandardCall(kGfxStdNativeTextureGetSize, &expected, texture, 0) == 0 || expected <= 0) std::abort();
    std::vector<std::uint8_t> written;
    written.reserve(static_cast<std::size_t>(expected));
    GfxStreamCallbacks sink{nullptr, nullptr, &AppendBytes, nullptr, &written};
    GfxStream* out = GfxStreamOpen(kGfxStreamCustom, kGfxStreamWrite, &sink);
    if (out == nullptr || GfxEngineStandardCall(kGfxStdNativeTextureWrite, out, texture, 0) == 0) std::abort();
    GfxStreamClose(out, nullptr);
    if (written.size() != static_cast<std::size_t>(expected)) std::abort();
    GfxTextureRelease(texture);
  }
  GfxError error{};
  GfxErrorGet(&error);
  return 0;
}
