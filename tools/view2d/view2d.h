#pragma once
// tools/view2d: renders a file of 2D chunks into a PNG through the headless
// software device. A font file (page names as string chunks, each before its
// page's image chunk, then the font chunk) shows a sample of its glyphs; a
// path chunk is filled (when closed) and stroked with the brush chunk that
// follows it, or a white brush. Scene chunks are drawn as they were read;
// clip chunks are played for the given seconds (one advance) first.
// Everything is in pixel units, (0, 0) the bottom-left corner.

#include <string>

namespace view2d {

inline constexpr int kWidth = 512;
inline constexpr int kHeight = 160;

// False with the reason in error.
bool RenderFile(const std::string& input, const std::string& output, std::string* error, float seconds = 0.0f);

}  // namespace view2d
