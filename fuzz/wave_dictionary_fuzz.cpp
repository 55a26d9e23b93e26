// libFuzzer target for the audio engine's wave dictionary reader, as the sound
// dictionary object calls it: input byte 0 picks the read's byte order (low bit
// set: big-endian), the rest is the payload of a wave dictionary chunk (0x809),
// header chunk, wave list and waves. Built and run by scripts/fuzz.sh wave_dictionary_fuzz.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "audio/aud/engine.h"
#include "audio/aud/wave.h"
#include "audio/aud/wave_dictionary.h"
#include "gfx/core/stream.h"

namespace {

bool StartAudioEngine() {
  return AudEngineStart(nullptr, 0) == 1 && AudRegisterBuiltinTypes() == 1 && AudMemoryCodec() != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = StartAudioEngine();
  if (!started) std::abort();
  if (size < 1) return 0;
  GfxStreamMemoryDescriptor memory{const_cast<std::uint8_t*>(data + 1), static_cast<std::uint32_t>(size - 1)};
  GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &memory);
  if (stream == nullptr) std::abort();
  AudChunkStream chunk{stream, static_cast<std::uint32_t>(size - 1)};
  const std::uint32_t flags = (data[0] & 1) != 0 ? kAudDictionaryReadBigEndian : 0;
  AudWaveDictionary* dictionary = AudWaveDictionaryRead(nullptr, &chunk, nullptr, flags);
  if (dictionary != nullptr) AudWaveDictionaryDestroy(dictionary);
  GfxStreamClose(stream, nullptr);
  return 0;
}
