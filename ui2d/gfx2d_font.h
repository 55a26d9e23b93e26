#pragma once
// Fonts: bitmap fonts draw textured quads cut from up to four pages, outline
// fonts stroke a path per glyph. Fonts come from font chunks (0x199) of the
// level data and are found by name in the font dictionary; a reader of
// ".met" metrics text files is installed as the module's file hook.
//
// Strings are 8-bit, or 16-bit little-endian units when flag bit 1 is set; a
// zero character ends them. A character without a glyph draws nothing and
// adds no advance.

#include <cstdint>

struct Gfx2dBrush;
struct Gfx2dPath;
struct GfxStream;
struct GfxTexDictionary;
struct GfxTexture;

inline constexpr std::uint32_t kGfx2dChunkFont = 0x199;
inline constexpr std::uint32_t kGfx2dFontBitmap = 0;
inline constexpr std::uint32_t kGfx2dFontOutline = 1;
inline constexpr std::uint32_t kGfx2dFontWide = 0x2;  // flag: 16-bit strings
inline constexpr std::int32_t kGfx2dFontPages = 4;
inline constexpr std::int32_t kGfx2dFontPageNameSize = 32;
// Path kind of an outline glyph whose path chunk follows.
inline constexpr std::uint32_t kGfx2dGlyphPathKind = 5;

struct Gfx2dGlyph {
  float m_fAdvance;      // in height units
  GfxTexture* m_pPage;   // bitmap fonts; the font holds the reference
  float m_afRect[4];     // left u, top v, right u, bottom v
  Gfx2dPath* m_pPath;    // outline fonts
  std::uint8_t m_u8Page;
};

struct Gfx2dFont;
using Gfx2dFontRenderFunction = void (*)(Gfx2dFont* font, const void* text, float height, float* position,
                                         Gfx2dBrush* brush);

struct Gfx2dFont {
  std::uint32_t m_u32Kind;
  float m_fHeight;         // glyph cell height in source pixels
  float m_fBaseline;       // fraction of the height
  float m_fLetterSpacing;  // height units, after every glyph
  std::uint32_t m_u32Flags;
  GfxTexture* m_apPages[kGfx2dFontPages];
  std::int16_t m_ai16LowMap[128];  // -1: no glyph
  std::int32_t m_i32FirstHigh;
  std::int32_t m_i32HighMapSize;
  std::int16_t* m_pHighMap;
  std::int32_t m_i32NumGlyphs;
  std::int32_t m_i32GlyphCapacity;
  Gfx2dGlyph* m_pGlyphs;
  Gfx2dFontRenderFunction m_pfnRender;
};

struct Gfx2dFontDictionaryEntry {
  char* m_pszName;
  Gfx2dFont* m_pFont;
  Gfx2dFontDictionaryEntry* m_pNext;
};

Gfx2dFont* Gfx2dFontCreate();
bool Gfx2dFontDestroy(Gfx2dFont* font);
// The body of a font chunk (after its header).
Gfx2dFont* Gfx2dFontStreamRead(GfxStream* stream);
// name + ".met" along the font path.
Gfx2dFont* Gfx2dFontRead(const char* name);
float Gfx2dFontMeasure(const Gfx2dFont* font, const void* text, float height);
// position: the baseline-left corner of the first character (x, y).
Gfx2dFont* Gfx2dFontDraw(Gfx2dFont* font, const void* text, float height, float* position, Gfx2dBrush* brush);
// box: x, y, width, height; justification 0 left, 1 centred, 2 right. Null
// when the box filled up before the text ended (or for a box height of 0 or
// less). The text is changed during the call and put back.
Gfx2dFont* Gfx2dFontWrap(Gfx2dFont* font, void* text, float height, const float* box, std::int32_t justification,
                         Gfx2dBrush* brush);
// The glyph of a character code, or null.
const Gfx2dGlyph* Gfx2dFontFindGlyph(const Gfx2dFont* font, std::uint32_t code);

void Gfx2dFontBitmapRender(Gfx2dFont* font, const void* text, float height, float* position, Gfx2dBrush* brush);
void Gfx2dFontOutlineRender(Gfx2dFont* font, const void* text, float height, float* position, Gfx2dBrush* brush);

Gfx2dFont* Gfx2dFontDictionaryAdd(Gfx2dFont* font, const char* name);
Gfx2dFont* Gfx2dFontDictionaryRemove(Gfx2dFont* font);
Gfx2dFontDictionaryEntry* Gfx2dFontDictionaryFind(const char* name);
void Gfx2dFontSetTexDictionary(GfxTexDictionary* dictionary);
GfxTexDictionary* Gfx2dFontGetTexDictionary();

// Font path: ';'-separated directory prefixes ("fonts\\" after open).
void Gfx2dFontSetPath(const char* path);
const char* Gfx2dFontGetPath();
using Gfx2dFontFileHook = Gfx2dFont* (*)(const char* name);
Gfx2dFontFileHook Gfx2dFontGetFileHook();
