// libFuzzer target for the image chunk reader. Input byte 0 picks the stream
// kind (bit 0: callbacks instead of memory) and what is done with an image
// that reads; the rest is what the stream holds. Built and run by
// scripts/fuzz.sh gfx_image_fuzz.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/image.h"
#include "gfx/core/memory.h"
#include "gfx/core/quant.h"
#include "fuzz/fuzz_stream.h"
#include "gfx/core/stream.h"
#include "platform/os/log.h"

namespace {

bool StartFuzzEngine() {
  os::SetLogLevelForTest(os::LogLevel::Error);
  static int window = 1;
  return GfxEngineInit(nullptr, 0, 4096) != 0 && GfxEngineOpen(&window) != 0 && GfxEngineStart() != 0;
}

// The operations a reader's caller applies to what it read: they must hold
// for any image the reader accepts.
void Exercise(GfxImage* image, std::uint8_t op) {
  GfxImage* colours = GfxImageResampleNew(image, 1 + (op >> 4), 1 + ((op >> 1) & 7));
  if (colours != nullptr) {
    GfxImageGammaCorrect(colours);
    GfxQuantiser quantiser{};
    if (GfxQuantiserOpen(&quantiser)) {
      GfxQuantiserAddImage(&quantiser, colours, 1.0f);
      std::uint8_t palette[4 * 16];
      GfxQuantiserMakePalette(palette, 16, &quantiser);
      std::uint8_t indices[16 * 8];
      GfxQuantiserMapImage(indices, colours->m_i32Width, 8, 0, &quantiser, colours);
      GfxQuantiserClose(&quantiser);
    }
    GfxImageDestroy(colours);
  }
  GfxImageMakeMask(image);
  GfxImageGammaCorrect(image);
  GfxStream* out = GfxStreamOpen(kGfxStreamMemory, kGfxStreamWrite, nullptr);
  if (out == nullptr) std::abort();
  GfxImageStreamWrite(image, out);
  GfxStreamMemoryDescriptor written{};
  GfxStreamClose(out, &written);
  GfxFree(written.m_pStart);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = StartFuzzEngine();
  if (!started) std::abort();
  if (size < 1) return 0;
  const std::uint8_t op = data[0];
  FuzzSource source{};
  GfxStream* stream = OpenFuzzStream((op & 1) != 0, data + 1, size - 1, &source);
  if (stream == nullptr) std::abort();
  GfxImage* image = GfxImageStreamRead(stream);
  GfxStreamClose(stream, nullptr);
  if (image != nullptr) {
    Exercise(image, op);
    GfxImageDestroy(image);
  }
  GfxError error{};
  GfxErrorGet(&error);
  return 0;
}
