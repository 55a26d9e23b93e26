#pragma once
// The shader cache ("Shader\Win32\shfct.bin" beside the program): a count of vertex
// entries, the entries, then a count of pixel entries and the entries; each entry a
// kind, 11 key bytes, a token count and the tokens. The sample carries one made of
// the game's own shaders (generated vertex shaders, the material effects' pixel
// shaders) as SHADER/WIN32/SHFCT.BIN: the seed of the cache reader's fuzz target.

#include "tools/samplegame/structure.h"

namespace sample {

inline constexpr const char* kSampleShaderCacheFile = "SHADER/WIN32/SHFCT.BIN";

// Empty (the reason on stderr) when a shader did not assemble.
SampleFile ShaderCacheFile();

}  // namespace sample
