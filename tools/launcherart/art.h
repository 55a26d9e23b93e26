#pragma once
// The launcher's pictures, drawn by code: the dialog's background, the close button's
// three states, the program icon, and each language folder's title and play button;
// and the language folders' HTML pages.

#include <cstdint>
#include <string>
#include <vector>

namespace launcher_art {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, top row first
};

enum class ButtonState { Out, Over, Pressed };

Picture Background();                    // 372 x 428
Picture CloseButton(ButtonState state);  // 32 x 32
Picture Icon();                          // 32 x 32, at most 256 colours
Picture Title(unsigned language);        // the game's name and the language's code
Picture PlayButton(ButtonState state, unsigned language);

// The language folder's pages (UTF-8 HTML): the command page shown in the dialog and the
// page it links to, each linking back; the command page shows the folder's Title.bmp.
std::string CommandsPage(unsigned language);
std::string AboutPage(unsigned language);

// Bottom-up BMP files: 24 bits, or 8 bits with a palette (the picture has at most 256 colours).
std::vector<std::uint8_t> EncodeBmp24(const Picture& picture);
std::vector<std::uint8_t> EncodeBmp8(const Picture& picture);

}  // namespace launcher_art
