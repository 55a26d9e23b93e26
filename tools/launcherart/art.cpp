/*
 * Paints the launcher's pictures pixel by pixel into a Picture, encodes a Picture as BMP bytes,
 * and builds the language folders' two pages as strings. The drawing functions start from Blank
 * and layer shapes through FillRect, FrameRect and DrawText, which all end in Put, so later shapes
 * cover earlier ones. Both encoders share Headers and then append their own palette and rows.
 * Nothing here touches the disk or keeps changing state between calls, so the same arguments give
 * the same bytes.
 */
#include "tools/launcherart/art.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace launcher_art {
namespace {

Picture Blank(int width, int height, std::uint32_t colour) {
  Picture p;
  p.width = width;
  p.height = height;
  // The cast comes first so that the product is computed in size_t rather than int.
  p.pixels.assign(static_cast<std::size_t>(width) * height, colour);
  return p;
}

// Clips to the picture: a pixel outside is dropped, so the shapes built on Put may run over an
// edge.
void Put(Picture& p, int x, int y, std::uint32_t colour) {
  if (x >= 0 && y >= 0 && x < p.width && y < p.height) p.pixels[static_cast<std::size_t>(y) * p.width + x] = colour;
}

// Covers x0 to x1 - 1 and y0 to y1 - 1; an empty or reversed range draws nothing.
void FillRect(Picture& p, int x0, int y0, int x1, int y1, std::uint32_t colour) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) Put(p, x, y, colour);
}

// Takes the same exclusive corners as FillRect, hence the - 1 on the far sides; the line is one
// pixel thick and lies inside the rectangle.
void FrameRect(Picture& p, int x0, int y0, int x1, int y1, std::uint32_t colour) {
  for (int x = x0; x < x1; ++x) {
    Put(p, x, y0, colour);
    Put(p, x, y1 - 1, colour);
  }
  for (int y = y0; y < y1; ++y) {
    Put(p, x0, y, colour);
    Put(p, x1 - 1, y, colour);
  }
}

// Blends each colour byte separately, so no carry crosses channels; t must stay within 0 to 1. For
// red 0x1B (27) and 0x5A (90) at t = 0.5, 58.5 rounds to 59. The top byte comes out zero.
std::uint32_t Mix(std::uint32_t a, std::uint32_t b, double t) {
  auto channel = [&](int shift) {
    const double va = (a >> shift) & 0xFF, vb = (b >> shift) & 0xFF;
    return static_cast<std::uint32_t>(std::lround(va + (vb - va) * t)) << shift;
  };
  return channel(16) | channel(8) | channel(0);
}

// A 5 x 7 capital letter font for the few words the pictures carry.
struct Glyph {
  char letter;
  // Each row needs at least five characters, since DrawText reads columns 0 to 4 without checking
  // the length.
  const char* rows[7];
};
// Holds just the letters of the words drawn below. A new word in PlayWord or LanguageCode may need
// new glyphs, or its letters show as gaps.
const Glyph kGlyphs[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'I', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"}},
    {'J', {"..###", "...#.", "...#.", "...#.", "#..#.", "#..#.", ".##.."}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
};

const Glyph* FindGlyph(char letter) {
  for (const Glyph& glyph : kGlyphs)
    if (glyph.letter == letter) return &glyph;
  return nullptr;
}

// A letter takes five columns plus one of spacing, and the last letter's spacing is taken off:
// "SPIELEN" at scale 3 is 7 * 18 - 3 = 123 pixels.
int TextWidth(const std::string& text, int scale) { return static_cast<int>(text.size()) * 6 * scale - scale; }

void DrawText(Picture& p, const std::string& text, int x, int y, int scale, std::uint32_t colour) {
  for (char letter : text) {
    if (const Glyph* glyph = FindGlyph(letter)) {
      for (int row = 0; row < 7; ++row)
        for (int column = 0; column < 5; ++column)
          if (glyph->rows[row][column] == '#')
            FillRect(p, x + column * scale, y + row * scale, x + (column + 1) * scale, y + (row + 1) * scale, colour);
    }
    // Advances for a letter without a glyph too, which keeps the drawn text in step with
    // TextWidth.
    x += 6 * scale;
  }
}

// 9 and any unknown number fall to English. PlayWord and TextsFor make the same choice, so a new
// language must be added to all three.
const char* LanguageCode(unsigned language) {
  switch (language) {
    case 7: return "DE";
    case 12: return "FR";
    default: return "EN";
  }
}

const char* PlayWord(unsigned language) {
  switch (language) {
    case 7: return "SPIELEN";
    case 12: return "JOUER";
    default: return "PLAY";
  }
}

// Low byte first, as BMP requires, whatever the byte order of the machine running the tool.
void PutU16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

// Writes the 14-byte file header and the 40-byte info header; the caller must then append exactly
// paletteEntries * 4 palette bytes and height rows of rowBytes, or the sizes stated here are
// wrong. For the 32 x 32 icon the pixels start at 14 + 40 + 1024 = 1078 and the file is 2102 bytes
// long.
std::vector<std::uint8_t> Headers(const Picture& picture, int bits, std::uint32_t paletteEntries,
                                  std::uint32_t rowBytes) {
  const std::uint32_t offset = 14 + 40 + paletteEntries * 4;
  const std::uint32_t imageBytes = rowBytes * static_cast<std::uint32_t>(picture.height);
  std::vector<std::uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  PutU32(out, offset + imageBytes);
  // Two reserved 16-bit fields, written as one zero.
  PutU32(out, 0);
  PutU32(out, offset);
  PutU32(out, 40);
  PutU32(out, static_cast<std::uint32_t>(picture.width));
  // A positive height tells readers that the bottom row comes first, so both encoders walk y
  // downwards.
  PutU32(out, static_cast<std::uint32_t>(picture.height));
  PutU16(out, 1);
  PutU16(out, static_cast<std::uint32_t>(bits));
  PutU32(out, 0);  // BI_RGB
  PutU32(out, imageBytes);
  // Horizontal, then vertical resolution in pixels per metre, about 72 per inch.
  PutU32(out, 2835);
  PutU32(out, 2835);
  PutU32(out, paletteEntries);
  PutU32(out, 0);
  return out;
}

}  // namespace

Picture Background() {
  Picture p = Blank(372, 428, 0);
  for (int y = 0; y < p.height; ++y) {
    // Dividing by height - 1 makes the last row reach the second colour exactly.
    const std::uint32_t colour = Mix(0x1B2A4A, 0x5A2E6E, static_cast<double>(y) / (p.height - 1));
    FillRect(p, 0, y, p.width, y + 1, colour);
  }
  // Stars over the title band, hills under the command area.
  unsigned seed = 12345;
  // The fixed seed and unsigned wraparound put the stars in the same places on every run. The
  // shift by 8 skips the generator's low bits, which repeat quickly. Rows stay within 0 to 84,
  // above the frame at 89.
  for (int i = 0; i < 60; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int x = static_cast<int>((seed >> 8) % 372);
    seed = seed * 1103515245u + 12345u;
    const int y = static_cast<int>((seed >> 8) % 85);
    Put(p, x, y, 0xE8E8FF);
  }
  for (int x = 0; x < p.width; ++x) {
    // The cast cuts towards zero, so the hilltops lie between rows 384 and 406, just clear of the
    // frame, whose last row is 383.
    const int top = 395 + static_cast<int>(12 * std::sin(x / 40.0));
    FillRect(p, x, top, x + 1, p.height, 0x2E5A3A);
  }
  FrameRect(p, 2, 89, 370, 384, 0xC8A04A);
  // Starts two pixels inside the frame's corner, leaving a one-pixel ring of the gradient between
  // line and panel.
  FillRect(p, 4, 91, 368, 382, 0x14203A);
  return p;
}

Picture CloseButton(ButtonState state) {
  const std::uint32_t face = state == ButtonState::Out ? 0x6A2A2A : state == ButtonState::Over ? 0xC83A3A : 0x8A1A1A;
  Picture p = Blank(32, 32, face);
  FrameRect(p, 0, 0, 32, 32, state == ButtonState::Pressed ? 0x300808 : 0xF0D0A0);
  // A pressed button's cross moves one pixel right and down; the border stays in place.
  const int shift = state == ButtonState::Pressed ? 1 : 0;
  for (int i = 8; i < 24; ++i)
    for (int w = 0; w < 3; ++w) {
      // Three pixels per row thicken each stroke. Row i = 8 fills columns 7 to 9 here and,
      // mirrored by 31 - i, 22 to 24 below.
      Put(p, i + w - 1 + shift, i + shift, 0xFFFFFF);
      Put(p, 31 - i + w - 1 + shift, i + shift, 0xFFFFFF);
    }
  return p;
}

// Uses three colours, well within the palette limit of EncodeBmp8.
Picture Icon() {
  Picture p = Blank(32, 32, 0x1B2A4A);
  FrameRect(p, 0, 0, 32, 32, 0xC8A04A);
  DrawText(p, "V", 6, 6, 3, 0xF0D060);
  return p;
}

Picture Title(unsigned language) {
  Picture p = Blank(220, 64, 0x1B2A4A);
  FillRect(p, 0, 60, 220, 64, 0xC8A04A);
  // Seven letters at scale 4 are 164 pixels wide and end at column 171, before the language code
  // at 176.
  DrawText(p, "VELMORA", 8, 8, 4, 0xF0D060);
  DrawText(p, LanguageCode(language), 176, 40, 2, 0xE8E8FF);
  return p;
}

Picture PlayButton(ButtonState state, unsigned language) {
  const std::uint32_t face = state == ButtonState::Out ? 0x2E6A3A : state == ButtonState::Over ? 0x3EA04E : 0x1E4A2A;
  Picture p = Blank(160, 36, face);
  FrameRect(p, 0, 0, 160, 36, state == ButtonState::Pressed ? 0x0A200E : 0xF0D0A0);
  const std::string word = PlayWord(language);
  const int shift = state == ButtonState::Pressed ? 1 : 0;
  // Centres the word by its measured width: "SPIELEN" starts at (160 - 123) / 2 = 18, or 19 when
  // pressed.
  DrawText(p, word, (160 - TextWidth(word, 3)) / 2 + shift, 8 + shift, 3, 0xFFFFFF);
  return p;
}

std::vector<std::uint8_t> EncodeBmp24(const Picture& picture) {
  // BMP rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes, rounded up to
  // 16.
  const std::uint32_t rowBytes = (static_cast<std::uint32_t>(picture.width) * 3 + 3) & ~3u;
  std::vector<std::uint8_t> out = Headers(picture, 24, 0, rowBytes);
  for (int y = picture.height - 1; y >= 0; --y) {
    const std::size_t start = out.size();
    for (int x = 0; x < picture.width; ++x) {
      const std::uint32_t c = picture.pixels[static_cast<std::size_t>(y) * picture.width + x];
      // Blue, green, red is the order BMP stores.
      out.push_back(static_cast<std::uint8_t>(c));
      out.push_back(static_cast<std::uint8_t>(c >> 8));
      out.push_back(static_cast<std::uint8_t>(c >> 16));
    }
    // Fills the row's padding with zeros.
    out.resize(start + rowBytes, 0);
  }
  return out;
}

// Builds the palette in order of first appearance, so pixel order decides the indices. Throws
// std::runtime_error when a colour index would no longer fit a byte.
std::vector<std::uint8_t> EncodeBmp8(const Picture& picture) {
  std::vector<std::uint32_t> palette;
  for (std::uint32_t c : picture.pixels)
    if (std::find(palette.begin(), palette.end(), c) == palette.end()) palette.push_back(c);
  if (palette.size() > 256) throw std::runtime_error("more than 256 colours");
  const std::uint32_t rowBytes = (static_cast<std::uint32_t>(picture.width) + 3) & ~3u;
  std::vector<std::uint8_t> out = Headers(picture, 8, 256, rowBytes);
  // Writes all 256 entries, black after the used ones, because Headers was told 256 and placed the
  // pixels after them.
  for (std::size_t i = 0; i < 256; ++i) {
    const std::uint32_t c = i < palette.size() ? palette[i] : 0;
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
    out.push_back(static_cast<std::uint8_t>(c >> 16));
    out.push_back(0);
  }
  for (int y = picture.height - 1; y >= 0; --y) {
    const std::size_t start = out.size();
    for (int x = 0; x < picture.width; ++x) {
      const std::uint32_t c = picture.pixels[static_cast<std::size_t>(y) * picture.width + x];
      // The search always succeeds, since the palette was collected from these same pixels.
      out.push_back(static_cast<std::uint8_t>(std::find(palette.begin(), palette.end(), c) - palette.begin()));
    }
    out.resize(start + rowBytes, 0);
  }
  return out;
}

namespace {

// Filled by position, so the order of the fields must match the initialisers in TextsFor. The
// strings go into the pages unescaped: markup such as <b> works, and a literal & or < must be
// written as an entity.
struct PageTexts {
  const char* lang;
  const char* commandsTitle;
  const char* welcome;
  const char* play;
  const char* close;
  const char* aboutLink;
  const char* aboutTitle;
  const char* about;
  const char* back;
};

// The tables are static, so the returned reference stays valid after the call.
const PageTexts& TextsFor(unsigned language) {
  static const PageTexts kGerman{"de", "Befehle", "Willkommen bei Velmora!",
                                 "Klicken Sie auf <b>Spielen</b>, um das Spiel zu starten.",
                                 "Das Kreuz oben rechts schließt dieses Fenster.", "Über dieses Spiel",
                                 "Über Velmora", "Velmora ist eine kleine Demo mit Bildern, Klängen und Abenteuern.",
                                 "Zurück zu den Befehlen"};
  static const PageTexts kFrench{"fr", "Commandes", "Bienvenue dans Velmora !",
                                 "Cliquez sur <b>Jouer</b> pour lancer le jeu.",
                                 "La croix en haut à droite ferme cette fenêtre.", "À propos du jeu",
                                 "À propos de Velmora", "Velmora est une petite démo pleine d’images et d’aventures.",
                                 "Retour aux commandes"};
  static const PageTexts kEnglish{"en", "Commands", "Welcome to Velmora!",
                                  "Click <b>Play</b> to start the game.",
                                  "The cross at the top right closes this window.", "About this game",
                                  "About Velmora", "Velmora is a small demo full of pictures, sounds and adventure.",
                                  "Back to the commands"};
  switch (language) {
    case 7: return kGerman;
    case 12: return kFrench;
    default: return kEnglish;
  }
}

const char* kPageStyle =
    "<style>\n"
    "body { margin: 6px 10px; font-size: 14px; color: #202838; background-color: #F4F0E6; }\n"
    "h1 { font-size: 20px; color: #603010; margin: 4px 0 8px 0; }\n"
    "p { margin: 6px 0; }\n"
    "p.note { color: #505050; font-style: italic; }\n"
    "a { color: #1040A0; }\n"
    "a:hover { color: #C04000; }\n"
    "</style>\n";

}  // namespace

// The leading std::string makes each + a string concatenation. Title.bmp and About.html are
// relative names that must match the files main.cpp writes into the same folder.
std::string CommandsPage(unsigned language) {
  const PageTexts& t = TextsFor(language);
  return std::string("<!DOCTYPE html>\n<html lang=\"") + t.lang + "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
         t.commandsTitle + "</title>\n" + kPageStyle + "</head>\n<body>\n<p><img src=\"Title.bmp\" alt=\"\"></p>\n<h1>" +
         t.welcome + "</h1>\n<p>" + t.play + "</p>\n<p class=\"note\">" + t.close + "</p>\n<p><a href=\"About.html\">" +
         t.aboutLink + "</a></p>\n</body>\n</html>\n";
}

// Uses aboutTitle for both the window title and the heading; the link back relies on the name
// Commands.html.
std::string AboutPage(unsigned language) {
  const PageTexts& t = TextsFor(language);
  return std::string("<!DOCTYPE html>\n<html lang=\"") + t.lang + "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
         t.aboutTitle + "</title>\n" + kPageStyle + "</head>\n<body>\n<h1>" + t.aboutTitle + "</h1>\n<p>" + t.about +
         "</p>\n<p><a href=\"Commands.html\">" + t.back + "</a></p>\n</body>\n</html>\n";
}

}  // namespace launcher_art
