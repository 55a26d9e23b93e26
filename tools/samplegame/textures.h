#pragma once
// The sample level's texture dictionary: one CTextureDictionary (family 9,
// class 2) whose own list holds the picture "sample", a 64x64 32-bit
// checkerboard drawn over a colour gradient.

#include <cstdint>

#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kTextureDictionaryClass = 2;  // family 9: CTextureDictionary
constexpr std::int32_t kSampleTextureSize = 64;
inline constexpr const char* kSampleTextureName = "sample";

// The dictionary's record (kind 0, one entry with its image chunk); empty
// when the graphics engine could not write the image chunk. Starts the
// graphics engine on its stand-in device for the write unless it runs.
kwn::Bytes SampleTextureDictionaryRecord();
// Adds the dictionary to the level; false (reported on stderr) when its
// record could not be made.
bool AddSampleTextures(kwn::LevelFile& level);

}  // namespace sample
