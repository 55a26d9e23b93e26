#include "tools/samplegame/sample_musical.h"

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/ui2d_writer.h"
#include "tools/samplegame/flash_banner.h"
#include "tools/samplegame/front_end.h"
#include "tools/samplegame/sample_2d.h"
#include "tools/samplegame/sample_hud_clips.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/structure.h"
#include "tools/samplegame/textures.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {

namespace {
constexpr std::uint32_t kMusicalHotSpotClass = 48;  // family 13: CFlashHotSpot
// The carousel's pictures keep the panel's visibility, scale and alpha and hide with it.
constexpr std::uint32_t kMusicalPictureFlags = 0x1 | 0x100 | 0x1000 | 0x10000;
constexpr std::uint32_t kMusicalAnchorCentred = 1;
constexpr std::int32_t kNotePicture = 16;
// Where each carousel's centre stands on the 400 x 300 stage (y from -300 at the bottom).
constexpr float kMusicalCarouselAt[2][2] = {{100.0f, -240.0f}, {300.0f, -240.0f}};
constexpr const char* kMusicalAnchors[2] = {"activator_left", "activator_right"};
constexpr const char* kMusicalCaptions[2] = {"activator_left_caption", "activator_right_caption"};

// A note head (a tilted oval) with its stem, in the symbol's colour, a white rim, clear round it.
PicturePainter NotePainter(std::uint32_t symbol) {
  static constexpr std::uint8_t kColours[5][3] = {
      {230, 60, 50}, {60, 200, 80}, {60, 120, 240}, {240, 210, 40}, {190, 80, 220}};
  return [symbol](std::uint8_t* rgba, std::int32_t x, std::int32_t y) {
    const float fx = static_cast<float>(x) + 0.5f - 6.5f, fy = static_cast<float>(y) + 0.5f - 11.0f;
    const float u = 0.8f * fx + 0.6f * fy, v = -0.6f * fx + 0.8f * fy;
    const float head = (u * u) / 20.0f + (v * v) / 9.0f;
    const bool stem = x >= 10 && x <= 11 && y >= 1 && y <= 11;
    const bool inside = head < 1.0f || stem, rim = !inside && head < 1.6f;
    rgba[0] = inside ? kColours[symbol][0] : 255;
    rgba[1] = inside ? kColours[symbol][1] : 255;
    rgba[2] = inside ? kColours[symbol][2] : 255;
    rgba[3] = inside || rim ? 255 : 0;
  };
}

// A gold frame round the carousel (its pictures are drawn under the clips), its anchor at the centre.
ui2dw::Clip MusicalClip(std::uint32_t player) {
  ui2dw::Clip clip;
  clip.m_afStage[2] = 400.0f;
  clip.m_afStage[3] = 300.0f;
  const float x = kMusicalCarouselAt[player][0], y = kMusicalCarouselAt[player][1];
  clip.m_Shapes = {ui2dw::ShapeRecord(
      {{false, ui2dw::RectPathChunk(x - 85.5f, y - 14.5f, 171.0f, 29.0f), ui2dw::GradientBrushChunk(0xF0C040FFu, 0xF0C040FFu, 1.5f)}})};
  ui2dw::SceneObject frame, anchor;
  frame.m_u32Type = 2;
  anchor.m_u32Type = 4;
  anchor.m_i32Depth = 1;
  anchor.m_Text = ui2dw::PackedName(kMusicalAnchors[player]);
  anchor.m_afPlace[0] = x;
  anchor.m_afPlace[1] = y;
  anchor.m_Brush = ui2dw::GradientBrushChunk(0xFFFFFFFFu, 0xFFFFFFFFu);
  // The caption under the frame's left end.
  ui2dw::SceneObject caption;
  caption.m_u32Type = 4;
  caption.m_i32Depth = 2;
  caption.m_Text = ui2dw::PackedName(kMusicalCaptions[player]);
  caption.m_afPlace[0] = x - 81.0f;
  caption.m_afPlace[1] = y - 31.0f;
  caption.m_Brush = ui2dw::GradientBrushChunk(0xF0C040FFu, 0xF0C040FFu);
  clip.m_Scene.m_Children = {frame, anchor, caption};
  clip.m_Animations.resize(1);
  ui2dw::ClipAnimation& a = clip.m_Animations[0];
  a.m_Sets.push_back({0.0f, 0, {}});
  a.m_Frames.resize(1);
  a.m_Frames[0].m_i32Action = ui2dw::AddAction(&clip, {{2, -1, 0, 0}});
  return clip;
}
kwn::Bytes LeftMusicalClipChunk() { return ui2dw::Chunk(0x1B1, ui2dw::ClipBody(MusicalClip(0))); }
kwn::Bytes RightMusicalClipChunk() { return ui2dw::Chunk(0x1B1, ui2dw::ClipBody(MusicalClip(1))); }

std::uint32_t MusicalNextInstance(kwn::LevelFile& level, std::uint32_t family, std::uint32_t classId) {
  const kwn::ClassEntry& entry = level.Class(family, classId);
  return entry.m_u16Instances == 0 ? 0 : static_cast<std::uint32_t>(entry.m_InstanceData.size());
}
}  // namespace

bool AddSampleMusicalPanels(kwn::LevelFile& level) {
  for (std::uint32_t s = 0; s < 5; ++s) {
    const std::string name = "hud_note" + std::to_string(s);
    if (!AppendDictionaryPicture(level, name.c_str(), kNotePicture, NotePainter(s))) {
      std::fprintf(stderr, "samplegame: the note picture %s could not be written\n", name.c_str());
      return false;
    }
  }
  kwn::Bytes (*const writers[2])() = {&LeftMusicalClipChunk, &RightMusicalClipChunk};
  const std::uint32_t screen0 = MusicalNextInstance(level, kFamilyGraphics, kFlashScreenClass);
  const std::uint32_t text0 = MusicalNextInstance(level, kFamilyGraphics, kFlashTextClass);
  const std::uint32_t spot0 = MusicalNextInstance(level, kFamilyGraphics, kMusicalHotSpotClass);
  // The caption's text, for both panels.
  const KwnObjectRef captionText = MakeKwnObjectRef(
      kFamilyComponent, kTextAccessorClass,
      level.AppendCreated(kFamilyComponent, kTextAccessorClass,
                          kwn::KwnBytes().U32(1).IdRef(SampleTextId(MusicalTextIndex())).Take()));
  for (std::uint32_t p = 0; p < 2; ++p) {
    const kwn::Bytes clip = WriteWithGraphicsEngine("activator clip", nullptr, writers[p]);
    if (clip.empty()) return false;
    const KwnObjectRef screen = Graphics(kFlashScreenClass, screen0 + p);
    const KwnObjectRef anchor = Graphics(kFlashTextClass, text0 + 2 * p);
    const KwnObjectRef caption = Graphics(kFlashTextClass, text0 + 2 * p + 1);
    const KwnObjectRef spot = Graphics(kMusicalHotSpotClass, spot0 + p);
    FlashScreenSpec spec;
    spec.texts = {anchor, caption};
    spec.listeners = {ActivatorPanelRef(p)};
    spec.hotSpots = {spot};
    spec.activator = Logic(kMenuActivatorClass);
    kwn::Bytes record = FlashScreenRecord(spec, clip);
    for (int k = 0; k < 4; ++k) record[record.size() - 4 + k] = static_cast<std::uint8_t>(kMusicalAnchorCentred >> (8 * k));
    level.AppendCreated(kFamilyGraphics, kFlashScreenClass, record);
    level.AppendCreated(kFamilyGraphics, kFlashTextClass, FlashTextRecord(kMusicalAnchors[p], screen, kKwnNullRef, 1, 0.05f));
    level.AppendCreated(kFamilyGraphics, kFlashTextClass, FlashTextRecord(kMusicalCaptions[p], screen, captionText, 0, 0.035f));
    kwn::KwnBytes hotSpot;
    hotSpot.U32(kHudActivatorPictures);
    for (std::uint32_t e = kHudActivatorPictures; e-- > 0;)
      hotSpot.Ref(HudActivatorImageRef(p, e)).F32(0.0f).F32(0.0f).U32(kMusicalPictureFlags);
    hotSpot.U32(0).Ref(anchor).NullRef();
    level.AppendCreated(kFamilyGraphics, kMusicalHotSpotClass, hotSpot.Take());

    // The panel: pairs 0-10 the carousel's pictures on the hot spot, no anchor groups, eight
    // incoming messages, four elements (none in the clip); then the carousel's tuning and the
    // symbols' pictures, symbol 4's first.
    HudScreenParts parts;
    parts.clip = screen;
    for (std::uint32_t e = 0; e < kHudActivatorPictures; ++e) parts.pairs.push_back({spot, HudActivatorImageRef(p, e)});
    kwn::KwnBytes panel;
    HudPanelScreenRecord(panel, parts, 12, {}, 8, 4);
    panel.F32(0.6f).F32(0.8f).F32(1.3f).F32(0.045f).F32(0.006f).F32(0.012f).U8(110);  // scales, spacing, gaps, done alpha
    panel.F32(0.3f).F32(0.12f).F32(0.3f).U8(0);  // reset, step and show speeds; the ignored byte
    for (std::uint32_t s = 5; s-- > 0;) panel.ShortString(("hud_note" + std::to_string(s)).c_str());
    level.Class(kFamilyLogic, kActivatorPanelClass[p]) = kwn::Created(1, 1, {panel.Take()});
  }
  // The flash manager lists every clip of the level.
  std::vector<KwnObjectRef> list;
  for (std::uint32_t c = 0; c < MusicalNextInstance(level, kFamilyGraphics, kFlashScreenClass); ++c)
    list.push_back(Graphics(kFlashScreenClass, c));
  level.Class(kFamilyGraphics, kFlashManagerClass) = kwn::Fetched(1, {kwn::KwnBytes().RefList(list).Take()});
  return true;
}

}  // namespace sample
