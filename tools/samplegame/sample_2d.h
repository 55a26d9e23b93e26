#pragma once
// Level 1's 2D layers and the 2D manager's resources:
// - the 2D manager's level record names a back layer and a front layer
//   (scenes, family 13 class 20);
// - the back layer holds the logo, a billboard (family 13 class 15) of the
//   level's picture "sample" in the screen's top-left corner;
// - the over-flash layer holds a smaller logo billboard, which the flash
//   banner (flash_banner.h) carries on a hot spot;
// - the front layer holds, as child 0, the subtitle text of the level's
//   speech (hidden until a line speaks) and then the title text
//   (texts, family 13 class 23), whose words come from the global text
//   kTitleTextIndex through a text accessor (family 6 class 57), so a
//   language change rebuilds it;
// - the level localisation files of both languages carry the 2D manager's
//   mode-2 resources: the title and body fonts' pages as 2D textures, then
//   font 0 (title, 40 pixels) and font 1 (body, 20 pixels).

#include <cstdint>
#include <string>

#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kManager2dClass = 16;   // family 13: CManager2d (fetched from the renderer)
constexpr std::uint32_t kScene2dClass = 20;     // family 13: CScene2d
constexpr std::uint32_t kBillboard2dClass = 15; // family 13: CBillboard2d
constexpr std::uint32_t kText2dClass = 23;      // family 13: CText2d
constexpr std::uint32_t kTextAccessorClass = 57;  // family 6: CKLocTextAccessor
constexpr std::uint32_t kMenuManagerClass = 17;   // family 13: CMenuManager

constexpr std::uint32_t kTitleFontIndex = 0;
constexpr std::uint32_t kBodyFontIndex = 1;

// Where the layers' objects sit on the screen (x 0 left .. 1 right, y 0 bottom .. 1 top).
inline constexpr float kLogoPosition[2] = {0.02f, 0.98f};
inline constexpr float kLogoSize = 0.16f;  // screen heights
inline constexpr float kTitlePosition[2] = {0.5f, 0.98f};
inline constexpr float kSubtitlePosition[2] = {0.5f, 0.04f};
inline constexpr float kBannerLogoSize = 0.08f;

// The over-flash layer's billboard of the logo, which the flash banner's hot spot carries.
inline KwnObjectRef BannerLogoRef() { return MakeKwnObjectRef(kFamilyGraphics, kBillboard2dClass, 1); }
// The text accessor of the flash banner's text (the global text kBannerTextIndex).
inline KwnObjectRef BannerTextAccessorRef() { return MakeKwnObjectRef(kFamilyComponent, kTextAccessorClass, 1); }

// A scene (a layer): renderable base (no parent, no light set, flags 0), its child list, enabled.
kwn::Bytes SceneRecord(KwnObjectRef first, KwnObjectRef last, std::uint32_t count);

// A picture of the 2D layer `layer`: hidden, aligned by `align` (0 top left, 1 centred), a square
// of `size` screen heights in `colour` (0xAABBGGRR) with the picture `picture` ("": none, until
// code gives one) at (x, y), between `previous` and `next` in the layer's list.
kwn::Bytes BillboardRecord(KwnObjectRef layer, KwnObjectRef previous, KwnObjectRef next, std::uint8_t align,
                           std::uint32_t colour, float size, const char* picture, float x, float y);
// A whole-screen billboard of a 2D effect node, appended to the level: in no layer until the
// node shows it, centred, shown, white, without a picture. Answers it.
KwnObjectRef AppendScreenBillboard(kwn::LevelFile& level);

struct TextLook {
  std::int32_t font;
  float height;       // F = height x 0.108 screen heights
  float box[2];       // screen heights
  std::uint32_t colour;
};
// A text of the layer `parent`: the object (state 2 shown, 0 hidden; alignments 0 left or top,
// 1 centred, 2 right or bottom), its block (variables, box, lines, no text of its own, font,
// brush, sizes, colours, layout codes, scrolling, accessor), no redirect. `own` is the text's
// own words, shown until something writes another (none: the accessor's, or the speech's).
kwn::Bytes Text2dRecord(KwnObjectRef parent, std::uint8_t hAlign, std::uint8_t state, std::uint8_t vAlign,
                        KwnObjectRef previous, KwnObjectRef next, const float* position, const TextLook& look,
                        KwnObjectRef accessor, const std::u16string& own = u"");
// The over-flash layer (scene 2), drawn after the flash screens.
inline KwnObjectRef OverFlashLayerRef() { return MakeKwnObjectRef(kFamilyGraphics, kScene2dClass, 2); }

// The menu manager level 1's 2D manager names: the message box's (AddLevelMessageBox, front_end.h).
inline KwnObjectRef LevelMenuManagerRef() { return MakeKwnObjectRef(kFamilyGraphics, kMenuManagerClass, 0); }

// Adds the 2D manager's record and the layers' objects to level 1.
void AddSample2dLayers(kwn::LevelFile& level);
// The 2D manager of a level that shows menus only: its back, front and over-flash layers empty
// (the menus' texts join the over-flash layer), no under-flash layer. The fonts come with the
// level's localisation (Sample2dLocEntry).
void AddMenuOnly2dLayers(kwn::LevelFile& level);
// The 2D manager's entry of a level localisation file (mode 2); false (the
// reason on stderr) when a font could not be made.
bool Sample2dLocEntry(kwn::LocEntry* entry);

}  // namespace sample
