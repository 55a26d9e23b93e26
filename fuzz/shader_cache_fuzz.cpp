// libFuzzer target for the shader manager's cache reader (the shader cache file the
// game reads at the end of its start): the input is the cache file, read by a new
// manager with shaders enabled on the Direct3D 9 device, whose programs are then let
// go. Built and run by scripts/fuzz.sh shader_cache_fuzz.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/io/stream_memory.h"
#include "fuzz/fuzz_device.h"
#include "render/shader_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = StartFuzzDevice("shader_cache_fuzz", 64, 32);
  if (!started) std::abort();
  if (size > 0x100000) return 0;
  CKMemoryBlock block;
  block.Borrow(const_cast<std::uint8_t*>(data), static_cast<std::int32_t>(size));
  CKMemoryStream stream;
  if (!stream.Open(&block, 0, 0)) return 0;
  auto* manager = new CShaderManager();
  manager->SetEnabledForTest(true);
  manager->ReadCache(&stream);
  manager->ReleaseData();
  delete manager;
  stream.Close();
  return 0;
}
