#include "tools/samplegame/sample_2d.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "gfx/core/chunk.h"
#include "tests/support/ui2d_writer.h"
#include "tools/samplegame/fonts.h"
#include "tools/samplegame/sample_hud_clips.h"
#include "tools/samplegame/structure.h"
#include "tools/samplegame/textures.h"
#include "ui2d/gfx2d_font.h"

namespace sample {
namespace {

KwnObjectRef SceneRef(std::uint32_t i) { return MakeKwnObjectRef(kFamilyGraphics, kScene2dClass, i); }
KwnObjectRef TextRef(std::uint32_t i) { return MakeKwnObjectRef(kFamilyGraphics, kText2dClass, i); }
KwnObjectRef LogoRef() { return MakeKwnObjectRef(kFamilyGraphics, kBillboard2dClass, 0); }
KwnObjectRef TitleAccessorRef() { return MakeKwnObjectRef(kFamilyComponent, kTextAccessorClass, 0); }

constexpr std::uint32_t kBackLayer = 0, kFrontLayer = 1, kOverFlashLayer = 2;
constexpr std::uint32_t kSubtitleText = 0, kTitleText = 1;  // the front layer's children, in order

constexpr std::uint8_t kKindText = 1, kKindBillboard = 3;
constexpr std::uint8_t kShown = 2;
constexpr std::uint8_t kLeftEdge = 0, kCentre = 1, kTopEdge = 0, kBottomEdge = 2;

// The 2D object's part: kind, state, alignments, parent, previous, next, position, rotation.
kwn::KwnBytes& Object2d(kwn::KwnBytes& out, std::uint8_t kind, std::uint8_t state, std::uint8_t hAlign,
                        std::uint8_t vAlign, KwnObjectRef parent, KwnObjectRef previous, KwnObjectRef next,
                        const float* position) {
  out.U8(kind).U8(state).U8(hAlign).U8(vAlign).Ref(parent).Ref(previous).Ref(next);
  return out.F32(position[0]).F32(position[1]).F32(0.0f);
}

// The logo picture on a billboard of the layer, size x size screen heights.
kwn::Bytes LogoRecord(std::uint32_t layer, const float* position, float size) {
  kwn::KwnBytes out;
  Object2d(out, kKindBillboard, kShown, kLeftEdge, kTopEdge, SceneRef(layer), kKwnNullRef, kKwnNullRef, position);
  out.Append(ui2dw::BrushChunk(ui2dw::Brush{}));
  out.ShortString(kSampleTextureName);
  out.U32(0xFFFFFFFFu);                   // colour
  out.U8(255).U8(255).U8(255).U8(255);    // outline colour
  out.F32(size).F32(size);                // size in screen heights
  out.U8(0).U8(0);                        // width flag, outline
  for (const float uv : {0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f}) out.F32(uv);
  out.U8(1);                              // alpha blending
  out.NullRef();                          // no visibility master
  return out.Take();
}

kwn::Bytes TextRecord(std::uint8_t state, std::uint8_t vAlign, KwnObjectRef previous, KwnObjectRef next,
                      const float* position, const TextLook& look, KwnObjectRef accessor) {
  return Text2dRecord(SceneRef(kFrontLayer), kCentre, state, vAlign, previous, next, position, look, accessor);
}

// The chunks of a font file: per page its name (string chunk) and its image
// chunk, then the font chunk. Chunk headers are type, size, stamp.
struct FontFile {
  std::vector<std::pair<std::string, ui2dw::Bytes>> pages;
  ui2dw::Bytes font;
};

bool SplitFontFile(const ui2dw::Bytes& file, FontFile* out) {
  std::size_t at = 0;
  std::string pageName;
  while (at + 12 <= file.size()) {
    std::uint32_t type = 0, size = 0;
    std::memcpy(&type, file.data() + at, 4);
    std::memcpy(&size, file.data() + at + 4, 4);
    if (size > file.size() - at - 12) return false;
    const ui2dw::Bytes chunk(file.begin() + static_cast<std::ptrdiff_t>(at),
                             file.begin() + static_cast<std::ptrdiff_t>(at + 12 + size));
    if (type == kGfxChunkString) {
      pageName.assign(reinterpret_cast<const char*>(chunk.data() + 12), strnlen(reinterpret_cast<const char*>(chunk.data() + 12), size));
    } else if (type == kGfxChunkImage) {
      out->pages.emplace_back(pageName, chunk);
    } else if (type == kGfx2dChunkFont) {
      out->font = chunk;
    }
    at += 12 + size;
  }
  return at == file.size() && !out->font.empty() && !out->pages.empty();
}

}  // namespace

kwn::Bytes SceneRecord(KwnObjectRef first, KwnObjectRef last, std::uint32_t count) {
  return kwn::KwnBytes().NullRef().NullRef().U32(0).Ref(first).Ref(last).U32(count).U8(1).Take();
}

kwn::Bytes BillboardRecord(KwnObjectRef layer, KwnObjectRef previous, KwnObjectRef next, std::uint8_t align,
                           std::uint32_t colour, float size, const char* picture, float x, float y) {
  kwn::KwnBytes out;
  out.U8(3).U8(0).U8(align).U8(align).Ref(layer);
  out.Ref(previous).Ref(next);
  out.F32(x).F32(y).F32(0.0f);
  ui2dw::Brush brush;
  for (std::uint8_t* corner : {brush.m_au8BottomLeft, brush.m_au8BottomRight, brush.m_au8TopRight, brush.m_au8TopLeft})
    for (int c = 0; c < 4; ++c) corner[c] = static_cast<std::uint8_t>(colour >> (8 * c));
  out.Append(ui2dw::BrushChunk(brush));
  out.ShortString(picture);
  out.U32(colour);
  out.U8(255).U8(255).U8(255).U8(255);  // outline colour
  out.F32(size).F32(size);
  out.U8(0).U8(0);                      // width flag, outline
  for (const float uv : {0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f}) out.F32(uv);
  out.U8(1);                            // alpha blending
  out.NullRef();                        // no visibility master
  return out.Take();
}

KwnObjectRef AppendScreenBillboard(kwn::LevelFile& level) {
  kwn::Bytes record = BillboardRecord(kKwnNullRef, kKwnNullRef, kKwnNullRef, kCentre, 0xFFFFFFFFu, 1.0f, "", 0.5f, 0.5f);
  record[1] = kShown;
  return MakeKwnObjectRef(kFamilyGraphics, kBillboard2dClass,
                          level.AppendCreated(kFamilyGraphics, kBillboard2dClass, std::move(record)));
}

kwn::Bytes Text2dRecord(KwnObjectRef parent, std::uint8_t hAlign, std::uint8_t state, std::uint8_t vAlign,
                        KwnObjectRef previous, KwnObjectRef next, const float* position, const TextLook& look,
                        KwnObjectRef accessor, const std::u16string& own) {
  kwn::KwnBytes out;
  Object2d(out, kKindText, state, hAlign, vAlign, parent, previous, next, position);
  out.NullRef();  // the localisation manager's variables
  out.F32(look.box[0]).F32(look.box[1]).U32(0);
  out.I32(static_cast<std::int32_t>(own.size()));
  for (const char16_t unit : own) out.U16(static_cast<std::uint16_t>(unit));
  out.I32(look.font);
  // The brush carries the colour the text draws in; the colour field is the one a highlight goes back to.
  ui2dw::Brush brush;
  for (std::uint8_t* corner : {brush.m_au8BottomLeft, brush.m_au8BottomRight, brush.m_au8TopRight, brush.m_au8TopLeft}) {
    corner[0] = static_cast<std::uint8_t>(look.colour >> 16);
    corner[1] = static_cast<std::uint8_t>(look.colour >> 8);
    corner[2] = static_cast<std::uint8_t>(look.colour);
    corner[3] = static_cast<std::uint8_t>(look.colour >> 24);
  }
  out.Append(ui2dw::BrushChunk(brush));
  out.I32(look.font).F32(0.0f).F32(0.0f);  // font size and space width come with the font
  out.U32(look.colour).U32(look.colour);
  out.F32(look.height).F32(0.1f);          // text height, margin ratio
  out.U8(1).U8(1).U8(0);                   // lines centred, placed in the middle, no auto-fit
  out.F32(0.0f);                           // no scrolling
  out.Ref(accessor);
  out.NullRef().NullRef();                 // no redirect
  return out.Take();
}

namespace {

// The 2D manager's level record: the message box's texts (AddLevelMessageBox), the over-flash
// layer, the under-flash layer, the back and the front layer.
kwn::Bytes LevelManager2dRecord(KwnObjectRef underFlash) {
  return kwn::KwnBytes()
      .NullRef()
      .NullRef()
      .U32(0)  // renderable base
      .Ref(LevelMenuManagerRef())
      .Ref(SceneRef(kOverFlashLayer))
      .Ref(underFlash)
      .Ref(SceneRef(kBackLayer))
      .Ref(SceneRef(kFrontLayer))
      .Take();
}

}  // namespace

void AddSample2dLayers(kwn::LevelFile& level) {
  // The under-flash layer holds the adventure HUD's pictures (sample_hud_clips.h).
  level.Class(kFamilyGraphics, kManager2dClass) = kwn::Fetched(1, {LevelManager2dRecord(HudLayerRef())});
  level.Class(kFamilyGraphics, kScene2dClass) =
      kwn::Created(3, 3, {SceneRecord(LogoRef(), LogoRef(), 1), SceneRecord(TextRef(kSubtitleText), TextRef(kTitleText), 2),
                          SceneRecord(BannerLogoRef(), BannerLogoRef(), 1)});
  // The banner's logo starts where the back layer's is; the banner's hot spot places it from its first drawing on.
  level.Class(kFamilyGraphics, kBillboard2dClass) =
      kwn::Created(2, 2, {LogoRecord(kBackLayer, kLogoPosition, kLogoSize), LogoRecord(kOverFlashLayer, kLogoPosition, kBannerLogoSize)});
  const TextLook subtitle{static_cast<std::int32_t>(kBodyFontIndex), 0.045f / 0.108f, {1.2f, 0.09f}, 0xFFFFFFFFu};
  const TextLook title{static_cast<std::int32_t>(kTitleFontIndex), 0.08f / 0.108f, {1.2f, 0.12f}, 0xFFFFD860u};
  level.Class(kFamilyGraphics, kText2dClass) = kwn::Created(
      2, 2,
      {TextRecord(0, kBottomEdge, kKwnNullRef, TextRef(kTitleText), kSubtitlePosition, subtitle, kKwnNullRef),
       TextRecord(kShown, kTopEdge, TextRef(kSubtitleText), kKwnNullRef, kTitlePosition, title, TitleAccessorRef())});
  level.Class(kFamilyComponent, kTextAccessorClass) =
      kwn::Created(2, 2, {kwn::KwnBytes().U32(1).IdRef(SampleTextId(kTitleTextIndex)).Take(),
                          kwn::KwnBytes().U32(1).IdRef(SampleTextId(kBannerTextIndex)).Take()});
}

void AddMenuOnly2dLayers(kwn::LevelFile& level) {
  level.Class(kFamilyGraphics, kManager2dClass) = kwn::Fetched(1, {LevelManager2dRecord(kKwnNullRef)});
  const kwn::Bytes empty = SceneRecord(kKwnNullRef, kKwnNullRef, 0);
  level.Class(kFamilyGraphics, kScene2dClass) = kwn::Created(3, 3, {empty, empty, empty});
}

bool Sample2dLocEntry(kwn::LocEntry* entry) {
  FontFile fonts[2];
  const int pixels[2] = {40, 20};
  const char* prefixes[2] = {"title", "body"};
  const char* names[2] = {"TITLE", "BODY"};
  for (int i = 0; i < 2; ++i) {
    if (!SplitFontFile(BitmapFontFile(kDejaVuSans, pixels[i], prefixes[i]), &fonts[i])) {
      std::fprintf(stderr, "samplegame: the %d-pixel font for the 2D layers could not be made\n", pixels[i]);
      return false;
    }
  }
  kwn::KwnBytes out;
  out.U32(static_cast<std::uint32_t>(fonts[0].pages.size() + fonts[1].pages.size()));
  for (const FontFile& font : fonts) {
    for (const auto& [name, image] : font.pages) out.ShortString(name).ShortString("").Append(image);
  }
  out.U32(2);
  for (std::uint32_t i = 0; i < 2; ++i) out.U32(i).Append(fonts[i].font).ShortString(names[i]);
  *entry = {kFamilyGraphics, kManager2dClass, out.Take()};
  return true;
}

}  // namespace sample
