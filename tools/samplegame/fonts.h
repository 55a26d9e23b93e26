#pragma once
// The sample game's fonts, made at build time from DejaVu Sans through
// FreeType: a bitmap font at a title size and at a body size (pages of white
// texels whose alpha is the coverage; a brush colours them) and an outline
// font from the same glyphs' outlines. Each carries printable ASCII, the
// Latin-1 letters, and the control glyphs the input prompts answer (pads
// 0xE800 + 2c, mouse 0xEC00 + 2c, keys 0xEE00 + 2k, each with its pressed
// variant one code above), drawn as key caps and pad buttons around a label,
// and the pull glyph kPullGlyph (a key cap "<>": Left and Right in turn).
//
// A font file ("*.2D") holds, for each page, a string chunk naming it and an
// image chunk (0x18) of its texels, then the font chunk (0x199).

#include <cstdint>
#include <string>

#include "tests/support/ui2d_writer.h"

namespace sample {

inline constexpr const char* kSampleFontFolder = "FONTS";
inline constexpr const char* kTitleFontFile = "TITLE.2D";
inline constexpr const char* kBodyFontFile = "BODY.2D";
inline constexpr const char* kOutlineFontFile = "OUTLINE.2D";
// The pull glyph and the glyph id an input block names it by (a block's own
// glyph is 2 x (24 + id - 0xC00)).
inline constexpr std::uint32_t kPullGlyph = 0xF000;
inline constexpr std::int32_t kPullGlyphId = static_cast<std::int32_t>(kPullGlyph / 2) - 24 + 0xC00;
inline constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The file's bytes, or empty (with the reason on stderr) when the font file
// could not be read or an engine writer failed.
ui2dw::Bytes BitmapFontFile(const char* fontPath, int pixelHeight, const std::string& pagePrefix);
ui2dw::Bytes OutlineFontFile(const char* fontPath);
// Writes the three font files into folder/FONTS; false when one failed.
bool WriteSampleFonts(const std::string& folder);

inline constexpr const char* kSampleFlashFolder = "FLASH";
inline constexpr const char* kTitleClipFile = "TITLE.2D";
// Writes the title clip chunk (the builder's title clip) into folder/FLASH.
bool WriteSampleClips2d(const std::string& folder);

}  // namespace sample
