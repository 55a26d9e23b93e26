#pragma once
// What the font chunk reader and the ".met" reader share.

#include <cstdint>

struct Gfx2dFont;
struct Gfx2dGlyph;

// The next character code, 0 at the end; the cursor moves past it.
std::uint32_t Gfx2dFontNextChar(const Gfx2dFont* font, const std::uint8_t** cursor);
std::int32_t Gfx2dFontCharSize(const Gfx2dFont* font);
// A cleared glyph at the end of the table (grown 32 at a time); null when
// out of memory.
Gfx2dGlyph* Gfx2dFontAddGlyph(Gfx2dFont* font);
