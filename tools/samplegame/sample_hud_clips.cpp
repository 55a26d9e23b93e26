#include "tools/samplegame/sample_hud_clips.h"
#include "tests/support/fx_writer.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>

#include "tests/support/ui2d_writer.h"
#include "tools/samplegame/coin_flight.h"
#include "tools/samplegame/flash_banner.h"
#include "tools/samplegame/front_end.h"
#include "tools/samplegame/sample_2d.h"
#include "tools/samplegame/sample_hud_left.h"
#include "tools/samplegame/sample_hud_panels.h"
#include "tools/samplegame/sample_jump.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/textures.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kHudHotSpotClass = 48;  // family 13: CFlashHotSpot
constexpr std::uint32_t kHealthImages = 12;  // fills 0-5, frames 6-11
// After the health images: the wave overlay's pictures (each edge's in turn).
// Last, the centre panel's leader indicators: arrow 1, pointer 1, arrow 0, pointer 0.
constexpr std::uint32_t kFirstWaveImage = kHealthImages,
                        kFirstIndicatorImage = kFirstWaveImage + 4 * kHudWavePicturesPerEdge,
                        kTargetImage = kFirstIndicatorImage + 4, kRightTargetImage = kTargetImage + 1,
                        kFirstNoteImage = kRightTargetImage + 1, kHudImages = kFirstNoteImage + 2 * kHudActivatorPictures;
std::uint32_t g_hudFirstImage = 0;  // the HUD layer's first picture among the level's billboards
// The rhythm panels' notes: input icons (family 12 class 90) of the effect service's table
// under event key 0.
// The rhythm panels' texts stand at their notes' targets: each is its panel's counter and the
// anchor of its marker hot spot.
enum HudText : std::uint32_t {
  kTextHealth,
  kTextMoney,
  kTextCounter,
  kTextMessage1,
  kTextMessage2,
  kTextRhythm,
  kTextRhythmRight,
  kTextEnd
};
// Each box has a show and a hide message.
enum HudBox : std::uint32_t { kBoxHealth, kBoxMoney, kBoxCounter, kBoxMessage, kBoxes };
constexpr const char* kBoxNames[kBoxes] = {"health", "money", "counter", "message"};
constexpr const char* kTextNames[kTextEnd] = {"hud_health", "hud_money", "hud_counter", "hud_message_1",
                                              "hud_message_2", "hud_rhythm", "hud_rhythm_right"};
constexpr std::uint32_t kHudAnchorLeft = 0, kHudAnchorCentred = 1, kHudAnchorRight = 2;
// Hot spot targets keep the panel's visibility, scale and alpha and hide with the row.
constexpr std::uint32_t kHealthTargetFlags = 0x1 | 0x100 | 0x1000 | 0x10000;

constexpr std::uint32_t kProjectileAccessorClass = 120;  // family 12: the coins' accessor

HudClipPanel PanelOf(HudBox box) {
  return box == kBoxHealth ? kHudClipLeft : box == kBoxMoney ? kHudClipRight : kHudClipCenter;
}
HudClipPanel PanelOf(HudText text) {
  switch (text) {
    case kTextHealth: return kHudClipLeft;
    case kTextMoney: return kHudClipRight;
    case kTextRhythm: return kHudClipRhythm;
    case kTextRhythmRight: return kHudClipRhythmRight;
    default: return kHudClipCenter;
  }
}
// The hot spots: 0 the health row's, then each rhythm panel's marker.
std::uint32_t SpotOf(HudClipPanel panel) {
  return panel == kHudClipRhythm ? 1 : panel == kHudClipRhythmRight ? 2 : 0;
}

// Where the clips' objects land in their classes: after what the level holds.
struct HudNumbers {
  std::uint32_t clip, text, message, spot, image;
  KwnObjectRef Clip(HudClipPanel panel) const { return Graphics(kFlashScreenClass, clip + panel); }
  KwnObjectRef Text(HudText t) const { return Graphics(kFlashTextClass, text + t); }
  KwnObjectRef Show(HudBox box) const { return Graphics(kFlashMessageOutClass, message + 2 * box); }
  KwnObjectRef Hide(HudBox box) const { return Graphics(kFlashMessageOutClass, message + 2 * box + 1); }
  KwnObjectRef Spot(std::uint32_t k = 0) const { return Graphics(kHudHotSpotClass, spot + k); }
  KwnObjectRef Image(std::uint32_t k) const { return Graphics(kBillboard2dClass, image + k); }
};

std::uint32_t NextInstance(kwn::LevelFile& level, std::uint32_t classId) {
  const kwn::ClassEntry& entry = level.Class(kFamilyGraphics, classId);
  return entry.m_u16Instances == 0 ? 0 : static_cast<std::uint32_t>(entry.m_InstanceData.size());
}

// The screen parts each panel's record names.
HudScreenParts PartsOf(HudClipPanel panel, const HudNumbers& n) {
  HudScreenParts parts;
  parts.clip = n.Clip(panel);
  switch (panel) {
    case kHudClipLeft:
      for (std::uint32_t k = 0; k < kHealthImages; ++k) parts.pairs.push_back({n.Spot(), n.Image(k)});
      parts.elements.assign(26, kKwnNullRef);
      parts.textures.assign(14, "");
      for (std::uint32_t q = 0; q < 4; ++q) {
        parts.textures[q] = "hud_frame" + std::to_string(q);
        parts.textures[10 + q] = "hud_fill" + std::to_string(q);
      }
      parts.elements[9] = n.Show(kBoxHealth);
      parts.elements[10] = n.Hide(kBoxHealth);
      break;
    case kHudClipRight:
      parts.elements.assign(16, kKwnNullRef);
      parts.elements[5] = n.Show(kBoxMoney);
      parts.elements[6] = n.Hide(kBoxMoney);
      parts.elements[7] = n.Text(kTextMoney);
      break;
    case kHudClipHola:
      parts.elements.assign(1, kKwnNullRef);
      break;
    case kHudClipRhythm:  // pair 0's picture is the notes' target
    case kHudClipRhythmRight:
      parts.pairs.push_back({kKwnNullRef, n.Image(panel == kHudClipRhythm ? kTargetImage : kRightTargetImage)});
      parts.elements.assign(10, kKwnNullRef);
      // The target hot spot (its position is the panel's marker) and the combo counter.
      parts.elements[7] = n.Spot(SpotOf(panel));
      parts.elements[9] = n.Text(panel == kHudClipRhythm ? kTextRhythm : kTextRhythmRight);
      break;
    default:
      parts.elements.assign(11, kKwnNullRef);
      parts.elements[0] = n.Hide(kBoxCounter);
      parts.elements[1] = n.Show(kBoxCounter);
      parts.elements[4] = n.Text(kTextCounter);
      parts.elements[7] = n.Show(kBoxMessage);
      parts.elements[8] = n.Hide(kBoxMessage);
      parts.elements[9] = n.Text(kTextMessage1);
      parts.elements[10] = n.Text(kTextMessage2);
      break;
  }
  return parts;
}

// One box of a clip: a group of a backdrop (shape `shape`) and its texts, placed at `at` while
// shown and `away` (off the stage) while hidden.
struct ClipBox {
  HudBox box;
  std::uint32_t shape;
  std::vector<HudText> texts;
  std::vector<std::pair<float, float>> textPlaces;  // in the group
  float at[2], away[2];
};

// A 400 x 300 stage (y from -300 at the bottom to 0 at the top). Frame f shows the boxes whose
// bit is set in f; each frame stops the clip, and each box's show and hide buttons go from every
// frame to the frame with its bit set or cleared.
ui2dw::Clip HudClip(const std::vector<ClipBox>& boxes, std::vector<ui2dw::Bytes> shapes) {
  ui2dw::Clip clip;
  clip.m_afStage[2] = 400.0f;
  clip.m_afStage[3] = 300.0f;
  clip.m_Shapes = std::move(shapes);
  for (const ClipBox& b : boxes) {
    ui2dw::SceneObject group, backdrop;
    backdrop.m_u32Type = 2;
    backdrop.m_u32Shape = b.shape;
    group.m_Children = {backdrop};
    for (std::size_t t = 0; t < b.texts.size(); ++t) {
      ui2dw::SceneObject text;
      text.m_u32Type = 4;
      text.m_i32Depth = 1;
      text.m_Text = ui2dw::PackedName(kTextNames[b.texts[t]]);
      text.m_afPlace[0] = b.textPlaces[t].first;
      text.m_afPlace[1] = b.textPlaces[t].second;
      text.m_Brush = ui2dw::GradientBrushChunk(0xFFFFFFFFu, 0xFFFFFFFFu);
      group.m_Children.push_back(text);
    }
    group.m_afPlace[0] = b.away[0];
    group.m_afPlace[1] = b.away[1];
    clip.m_Scene.m_Children.push_back(group);
  }
  const auto count = static_cast<std::uint32_t>(boxes.size());
  const std::uint32_t frames = 1u << count;
  clip.m_Animations.resize(1);
  ui2dw::ClipAnimation& a = clip.m_Animations[0];
  std::vector<std::int32_t> labels;
  for (std::uint32_t f = 0; f < frames; ++f) {
    std::vector<ui2dw::Change> changes;
    for (std::uint32_t b = 0; b < count; ++b) {
      ui2dw::Change place;
      place.m_u32Flags = 1;
      place.m_u32Actor = b;
      const float* xy = (f & (1u << b)) != 0 ? boxes[b].at : boxes[b].away;
      place.m_afPlace[0] = xy[0];
      place.m_afPlace[1] = xy[1];
      changes.push_back(place);
    }
    a.m_Sets.push_back({0.05f * static_cast<float>(f), 0, changes});
    labels.push_back(ui2dw::AddFrameLabel(&clip, "state_" + std::to_string(f), static_cast<std::int32_t>(f)));
  }
  a.m_Frames.resize(frames);
  for (std::uint32_t f = 0; f < frames; ++f) a.m_Frames[f].m_i32Action = ui2dw::AddAction(&clip, {{2, -1, 0, 0}});
  for (std::uint32_t b = 0; b < count; ++b) {
    const std::string name = kBoxNames[boxes[b].box];
    clip.m_Labels.push_back({"show_" + name, 3, 0});
    const auto show = static_cast<std::int32_t>(clip.m_Labels.size() - 1);
    clip.m_Labels.push_back({"hide_" + name, 3, 0});
    const auto hide = static_cast<std::int32_t>(clip.m_Labels.size() - 1);
    for (std::uint32_t f = 0; f < frames; ++f)
      for (const auto& [id, to] : {std::pair{show, f | (1u << b)}, std::pair{hide, f & ~(1u << b)}}) {
        const std::int32_t go = ui2dw::AddAction(&clip, {{6, -1, labels[to], 0}});
        clip.m_Buttons.push_back({id, static_cast<std::int32_t>(b), 1u | 2u | 128u, {go}});
        a.m_Frames[f].m_Buttons.push_back(static_cast<std::int32_t>(clip.m_Buttons.size() - 1));
      }
  }
  return clip;
}

// A box with a gold edge, filled dark unless it only frames pictures drawn under the clips.
ui2dw::Bytes Box(float x, float y, float w, float h, bool filled = true) {
  std::vector<ui2dw::ShapeNode> nodes;
  if (filled) nodes.push_back({true, ui2dw::RectPathChunk(x, y, w, h), ui2dw::GradientBrushChunk(0x101828C0u, 0x283C60C0u)});
  nodes.push_back({false, ui2dw::RectPathChunk(x, y, w, h), ui2dw::GradientBrushChunk(0xF0C040FFu, 0xF0C040FFu, 1.5f)});
  return ui2dw::ShapeRecord(nodes);
}

// The boxes keep clear of the banner over the top of the screen and of the subtitles at the
// bottom's middle: health bottom left, money bottom right, the counter and the message in the middle.
ui2dw::Clip PanelClip(HudClipPanel panel) {
  switch (panel) {
    case kHudClipLeft:  // the health row's anchor at the left end of a frame round the row
      return HudClip({{kBoxHealth, 0, {kTextHealth}, {{24.0f, -270.0f}}, {0.0f, 0.0f}, {-600.0f, 0.0f}}},
                     {Box(8.5f, -290.5f, 150.0f, 40.0f, false)});
    case kHudClipRight:
      return HudClip({{kBoxMoney, 0, {kTextMoney}, {{300.0f, -282.0f}}, {0.0f, 0.0f}, {600.0f, 0.0f}}},
                     {Box(280.5f, -290.5f, 110.0f, 40.0f)});
    case kHudClipHola:  // the pictures are the HUD layer's
      return HudClip({}, {});
    case kHudClipRhythm:
    case kHudClipRhythmRight: {
      // The counter at the notes' target (the target's picture is the HUD layer's): the
      // panel's marker is where the clip shows it.
      ui2dw::Clip clip = HudClip({}, {});
      const float* target = panel == kHudClipRhythm ? kHudRhythmTarget : kHudRhythmRightTarget;
      ui2dw::SceneObject text;
      text.m_u32Type = 4;
      text.m_i32Depth = 1;
      text.m_Text = ui2dw::PackedName(kTextNames[panel == kHudClipRhythm ? kTextRhythm : kTextRhythmRight]);
      text.m_afPlace[0] = target[0] * clip.m_afStage[2];
      text.m_afPlace[1] = (target[1] - 1.0f) * clip.m_afStage[3];
      text.m_Brush = ui2dw::GradientBrushChunk(0xFFFFFFFFu, 0xFFFFFFFFu);
      clip.m_Scene.m_Children.push_back(text);
      return clip;
    }
    default:
      return HudClip({{kBoxCounter, 0, {kTextCounter}, {{180.0f, -154.0f}}, {0.0f, 0.0f}, {0.0f, 600.0f}},
                      {kBoxMessage, 1, {kTextMessage1, kTextMessage2}, {{56.0f, -200.0f}, {56.0f, -230.0f}},
                       {0.0f, 0.0f}, {0.0f, -600.0f}}},
                     {Box(160.5f, -162.5f, 80.0f, 36.0f), Box(40.5f, -240.5f, 320.0f, 70.0f)});
  }
}

kwn::Bytes ClipChunk(HudClipPanel panel) { return ui2dw::Chunk(0x1B1, ui2dw::ClipBody(PanelClip(panel))); }
kwn::Bytes LeftClipChunk() { return ClipChunk(kHudClipLeft); }
kwn::Bytes RightClipChunk() { return ClipChunk(kHudClipRight); }
kwn::Bytes CenterClipChunk() { return ClipChunk(kHudClipCenter); }
kwn::Bytes HolaClipChunk() { return ClipChunk(kHudClipHola); }
kwn::Bytes RhythmClipChunk() { return ClipChunk(kHudClipRhythm); }
kwn::Bytes RhythmRightClipChunk() { return ClipChunk(kHudClipRhythmRight); }

// A flash element's part: name, screen, value, element flags.
// A picture of the HUD layer (see BillboardRecord).
kwn::Bytes HudImageRecord(KwnObjectRef previous, KwnObjectRef next, std::uint8_t align, std::uint32_t colour,
                          float size, const char* picture, float x = 0.0f, float y = 0.0f) {
  return BillboardRecord(HudLayerRef(), previous, next, align, colour, size, picture, x, y);
}

// The HUD layer draws the health frames first, so each fill covers its frame, then the fills, the
// coins, the wave's pictures, the leader indicators and the notes' targets: image k's place in
// that list.
std::uint32_t LayerPlace(std::uint32_t k) {
  constexpr std::uint32_t half = kHealthImages / 2;
  return k >= kHealthImages ? k : k < half ? k + half : k - half;
}
std::uint32_t ImageAt(std::uint32_t place) { return place >= kHealthImages ? place : LayerPlace(place); }

kwn::Bytes LayerImageRecord(std::uint32_t k, const HudNumbers& n) {
  const std::uint32_t at = LayerPlace(k);
  const KwnObjectRef previous = at > 0 ? n.Image(ImageAt(at - 1)) : kKwnNullRef;
  const KwnObjectRef next = at + 1 < kHudImages ? n.Image(ImageAt(at + 1)) : kKwnNullRef;
  if (k >= kFirstNoteImage) return HudImageRecord(previous, next, 1, 0xFFFFFFFFu, kHudNoteSize, "");
  if (k >= kTargetImage) {
    const float* at = k == kTargetImage ? kHudRhythmTarget : kHudRhythmRightTarget;
    return HudImageRecord(previous, next, 1, 0xFFFFFFFFu, kHudArrowSize, "hud_target", at[0], at[1]);
  }
  if (k >= kFirstIndicatorImage) {
    const bool pointer = (k - kFirstIndicatorImage) % 2 == 1;
    return HudImageRecord(previous, next, 1, 0xFFFFFFFFu, pointer ? kHudPointerSize : kHudArrowSize,
                          pointer ? "hud_pointer" : "");
  }
  if (k >= kFirstWaveImage) return HudImageRecord(previous, next, 0, 0xFFFFFFFFu, kHudWaveSize, "");
  const bool frame = k >= kHealthImages / 2;
  return HudImageRecord(previous, next, 1, frame ? 0xFFA0A0A0u : 0xFF40D040u, frame ? kHudFrameSize : kHudFillSize, "");
}

}  // namespace

// The health pictures: 16 x 16 white squares whose quarters go in the order top right, bottom
// right, bottom left, top left; `missing` of them are clear. A fill has a clear cross between its
// quarters, so each quarter shows.
constexpr std::int32_t kHealthPicture = 16;
PicturePainter HealthPainter(std::uint32_t missing, bool fill) {
  return [missing, fill](std::uint8_t* rgba, std::int32_t x, std::int32_t y) {
    const std::int32_t half = kHealthPicture / 2;
    const bool right = x >= half, bottom = y >= half;
    // The quarter's place in the order of loss, 0 lost first.
    const std::uint32_t order = right ? (bottom ? 1u : 0u) : (bottom ? 2u : 3u);
    const bool lost = order < missing;
    const bool cross = fill && (x == half - 1 || x == half || y == half - 1 || y == half);
    rgba[0] = rgba[1] = rgba[2] = 255;
    rgba[3] = lost || cross ? 0 : 255;
  };
}

namespace {

// A gold coin: a disc with a darker rim and a lighter spot, clear round it.
constexpr std::int32_t kCoinPicture = 16, kWavePicture = 32;
void PaintCoin(std::uint8_t* rgba, std::int32_t x, std::int32_t y) {
  const float dx = static_cast<float>(x) + 0.5f - kCoinPicture / 2.0f, dy = static_cast<float>(y) + 0.5f - kCoinPicture / 2.0f;
  const float r = std::sqrt(dx * dx + dy * dy);
  const bool rim = r > 5.5f, spot = (dx + 2.0f) * (dx + 2.0f) + (dy + 2.0f) * (dy + 2.0f) < 4.0f;
  rgba[0] = spot ? 255 : rim ? 200 : 240;
  rgba[1] = spot ? 240 : rim ? 140 : 190;
  rgba[2] = spot ? 180 : rim ? 20 : 40;
  rgba[3] = r < 7.5f ? 255 : 0;
}

// A cheering fan: a round head over a body with both arms up, in the colour given, clear round it.
PicturePainter WavePainter(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return [red, green, blue](std::uint8_t* rgba, std::int32_t x, std::int32_t y) {
    const float fx = static_cast<float>(x) + 0.5f, fy = static_cast<float>(y) + 0.5f;
    const float hx = fx - 16.0f, hy = fy - 11.0f;
    const bool head = hx * hx + hy * hy < 20.0f;
    const bool body = fy > 16.0f && fy < 31.0f && std::fabs(fx - 16.0f) < 3.0f + (fy - 16.0f) * 0.35f;
    const bool arms = fy > 3.0f && fy < 19.0f && (std::fabs(fx - (22.0f + (19.0f - fy) * 0.45f)) < 1.6f ||
                                                  std::fabs(fx - (10.0f - (19.0f - fy) * 0.45f)) < 1.6f);
    rgba[0] = head ? 250 : red;
    rgba[1] = head ? 210 : green;
    rgba[2] = head ? 170 : blue;
    rgba[3] = head || body || arms ? 255 : 0;
  };
}

// A leader's arrow picture: a disc in the team's colour with a white ring, clear round it.
PicturePainter TeamPainter(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return [red, green, blue](std::uint8_t* rgba, std::int32_t x, std::int32_t y) {
    const float dx = static_cast<float>(x) + 0.5f - kCoinPicture / 2.0f, dy = static_cast<float>(y) + 0.5f - kCoinPicture / 2.0f;
    const float r = std::sqrt(dx * dx + dy * dy);
    const bool ring = r > 5.5f;
    rgba[0] = ring ? 255 : red;
    rgba[1] = ring ? 255 : green;
    rgba[2] = ring ? 255 : blue;
    rgba[3] = r < 7.5f ? 255 : 0;
  };
}

// The notes' target: a white ring, clear inside and round it.
void PaintTarget(std::uint8_t* rgba, std::int32_t x, std::int32_t y) {
  const float dx = static_cast<float>(x) + 0.5f - kCoinPicture / 2.0f, dy = static_cast<float>(y) + 0.5f - kCoinPicture / 2.0f;
  const float r = std::sqrt(dx * dx + dy * dy);
  rgba[0] = rgba[1] = rgba[2] = 255;
  rgba[3] = r > 5.5f && r < 7.5f ? 255 : 0;
}

// The arrow's pointer: a white triangle pointing right (angle 0), clear round it.
void PaintPointer(std::uint8_t* rgba, std::int32_t x, std::int32_t y) {
  const float fx = static_cast<float>(x) + 0.5f, fy = std::fabs(static_cast<float>(y) + 0.5f - kCoinPicture / 2.0f);
  rgba[0] = rgba[1] = rgba[2] = 255;
  rgba[3] = fx > 2.0f && fx < 14.0f && fy < (14.0f - fx) * 0.5f ? 255 : 0;
}

}  // namespace

KwnObjectRef HudActivatorImageRef(std::uint32_t player, std::uint32_t e) {
  return Graphics(kBillboard2dClass, g_hudFirstImage + kFirstNoteImage + player * kHudActivatorPictures + e);
}

bool AddSampleHudClips(kwn::LevelFile& level) {
  const struct {
    const char* name;
    std::int32_t size;
    PicturePainter painter;
  } pictures[] = {{"hud_coin", kCoinPicture, PaintCoin},
                  {"hud_wave0", kWavePicture, WavePainter(240, 120, 40)},
                  {"hud_wave1", kWavePicture, WavePainter(60, 170, 230)},
                  {"hud_team0", kCoinPicture, TeamPainter(230, 70, 40)},
                  {"hud_team1", kCoinPicture, TeamPainter(50, 110, 230)},
                  {"hud_pointer", kCoinPicture, PaintPointer},
                  {"hud_target", kCoinPicture, PaintTarget}};
  for (const auto& [name, size, painter] : pictures)
    if (!AppendDictionaryPicture(level, name, size, painter)) {
      std::fprintf(stderr, "samplegame: the HUD's picture %s could not be written\n", name);
      return false;
    }
  for (std::uint32_t q = 0; q < 4; ++q)
    for (const bool fill : {false, true}) {
      const std::string name = (fill ? "hud_fill" : "hud_frame") + std::to_string(q);
      if (!AppendDictionaryPicture(level, name.c_str(), kHealthPicture, HealthPainter(q, fill))) {
        std::fprintf(stderr, "samplegame: the HUD's picture %s could not be written\n", name.c_str());
        return false;
      }
    }
  if (level.Class(kFamilyGraphics, kScene2dClass).m_InstanceData.size() != 3) {
    std::fprintf(stderr, "samplegame: the HUD's layer must follow the three 2D layers\n");
    return false;
  }
  const HudNumbers n{NextInstance(level, kFlashScreenClass), NextInstance(level, kFlashTextClass),
                     NextInstance(level, kFlashMessageOutClass), NextInstance(level, kHudHotSpotClass),
                     NextInstance(level, kBillboard2dClass)};
  g_hudFirstImage = n.image;
  kwn::Bytes (*const writers[kHudClipPanels])() = {&LeftClipChunk, &RightClipChunk, &CenterClipChunk, &HolaClipChunk,
                                                    &RhythmClipChunk, &RhythmRightClipChunk};
  const std::uint32_t anchors[kHudClipPanels] = {kHudAnchorLeft, kHudAnchorRight, kHudAnchorCentred,
                                                 kHudAnchorCentred, kHudAnchorCentred, kHudAnchorCentred};
  const std::uint32_t panelClasses[kHudClipPanels] = {358, 359, 357, kHudHolaClass, kHudRhythmLeftClass,
                                                      kHudRhythmRightClass};
  for (std::uint32_t p = 0; p < kHudClipPanels; ++p) {
    const auto panel = static_cast<HudClipPanel>(p);
    const kwn::Bytes clip = WriteWithGraphicsEngine("HUD clip", nullptr, writers[p]);
    if (clip.empty()) return false;
    FlashScreenSpec spec;
    for (std::uint32_t t = 0; t < kTextEnd; ++t)
      if (PanelOf(static_cast<HudText>(t)) == panel) spec.texts.push_back(n.Text(static_cast<HudText>(t)));
    for (std::uint32_t b = 0; b < kBoxes; ++b)
      if (PanelOf(static_cast<HudBox>(b)) == panel) {
        spec.outgoing.push_back(n.Show(static_cast<HudBox>(b)));
        spec.outgoing.push_back(n.Hide(static_cast<HudBox>(b)));
      }
    spec.listeners = {Logic(panelClasses[p])};
    if (panel == kHudClipLeft || panel == kHudClipRhythm || panel == kHudClipRhythmRight)
      spec.hotSpots = {n.Spot(SpotOf(panel))};
    spec.activator = Logic(kMenuActivatorClass);
    kwn::Bytes screen = FlashScreenRecord(spec, clip);
    // The record ends with the anchor: this panel's edge of the screen.
    for (int k = 0; k < 4; ++k) screen[screen.size() - 4 + k] = static_cast<std::uint8_t>(anchors[p] >> (8 * k));
    level.AppendCreated(kFamilyGraphics, kFlashScreenClass, screen);
  }
  const float sizes[kTextEnd] = {0.06f, 0.07f, 0.07f, 0.05f, 0.05f, 0.07f, 0.07f};
  for (std::uint32_t t = 0; t < kTextEnd; ++t) {
    // Literal: the panel writes it.
    level.AppendCreated(kFamilyGraphics, kFlashTextClass,
                        FlashTextRecord(kTextNames[t], n.Clip(PanelOf(static_cast<HudText>(t))), kKwnNullRef, 1, sizes[t]));
  }
  for (std::uint32_t b = 0; b < kBoxes; ++b)
    for (const char* verb : {"show_", "hide_"}) {
      const std::string name = std::string(verb) + kBoxNames[b];
      level.AppendCreated(kFamilyGraphics, kFlashMessageOutClass,
                          FlashElement(name.c_str(), n.Clip(PanelOf(static_cast<HudBox>(b)))).Take());
    }

  // The health row: every image on the hot spot anchored on "hud_health" (the panel sets their
  // offsets along the row).
  kwn::KwnBytes spot;
  spot.U32(kHealthImages);
  for (std::uint32_t k = kHealthImages; k-- > 0;) spot.Ref(n.Image(k)).F32(0.0f).F32(0.0f).U32(kHealthTargetFlags);
  spot.U32(0).Ref(n.Text(kTextHealth)).NullRef();
  level.AppendCreated(kFamilyGraphics, kHudHotSpotClass, spot.Take());
  // Each rhythm panel's marker: no targets, anchored on its counter.
  for (const HudText text : {kTextRhythm, kTextRhythmRight})
    level.AppendCreated(kFamilyGraphics, kHudHotSpotClass, kwn::KwnBytes().U32(0).U32(0).Ref(n.Text(text)).NullRef().Take());
  for (std::uint32_t k = 0; k < kHudImages; ++k)
    level.AppendCreated(kFamilyGraphics, kBillboard2dClass, LayerImageRecord(k, n));
  level.AppendCreated(kFamilyGraphics, kScene2dClass,
                      SceneRecord(n.Image(ImageAt(0)), n.Image(ImageAt(kHudImages - 1)), kHudImages));
  // The coins' accessor names their spline-lock type (AddSampleCoinFlight).
  level.Class(kFamilyLogic, kProjectileAccessorClass) = kwn::Created(1, 1, {kwn::KwnBytes().Ref(CoinFlightTypeRef()).Take()});
  if (level.AppendCreated(kFamilyComponent, kTextAccessorClass, HudTextBankRecord()) != kHudTextBankInstance) {
    std::fprintf(stderr, "samplegame: the game manager's text bank is not accessor %u\n", kHudTextBankInstance);
    return false;
  }
  if (level.Class(kFamilyLogic, kMenuActivatorClass).m_u16Instances == 0)
    level.Class(kFamilyLogic, kMenuActivatorClass) = kwn::Created(1, 1, {kwn::Bytes{}});

  // The flash manager lists every clip of the level.
  std::vector<KwnObjectRef> list;
  for (std::uint32_t c = 0; c < NextInstance(level, kFlashScreenClass); ++c) list.push_back(Graphics(kFlashScreenClass, c));
  level.Class(kFamilyGraphics, kFlashManagerClass) = kwn::Fetched(1, {kwn::KwnBytes().RefList(list).Take()});

  // The panels' records name their clips now.
  level.Class(kFamilyLogic, kHudLeftClass).m_InstanceData[0] = SampleHudLeftRecord(PartsOf(kHudClipLeft, n));
  level.Class(kFamilyLogic, kHudRightClass).m_InstanceData[0] = SampleHudRightRecord(PartsOf(kHudClipRight, n), Logic(kProjectileAccessorClass));
  level.Class(kFamilyLogic, kHudCenterClass).m_InstanceData[0] = SampleHudCenterRecord(
      PartsOf(kHudClipCenter, n), {n.Image(kFirstIndicatorImage), n.Image(kFirstIndicatorImage + 1),
                                   n.Image(kFirstIndicatorImage + 2), n.Image(kFirstIndicatorImage + 3)});
  std::vector<KwnObjectRef> wave[4];
  for (std::uint32_t e = 0; e < 4; ++e)
    for (std::uint32_t i = 0; i < kHudWavePicturesPerEdge; ++i)
      wave[e].push_back(n.Image(kFirstWaveImage + e * kHudWavePicturesPerEdge + i));
  level.Class(kFamilyLogic, kHudHolaClass).m_InstanceData[0] = SampleHudHolaRecord(PartsOf(kHudClipHola, n), wave);
  // The rhythm panels: the left one has eight incoming messages, the right one seven.
  for (const auto& [panel, classId, incoming] : {std::tuple{kHudClipRhythm, kHudRhythmLeftClass, 8u},
                                                 std::tuple{kHudClipRhythmRight, kHudRhythmRightClass, 7u}}) {
    kwn::KwnBytes rhythm;
    HudPanelScreenRecord(rhythm, PartsOf(panel, n), 5, {1, 1}, incoming, 10);
    level.Class(kFamilyLogic, classId).m_InstanceData[0] = rhythm.Take();
  }

  // The notes' icons (the dance mechanism brings the icons' data; the effect service lists them).
  for (std::uint32_t i = 0; i < kHudNoteIcons; ++i) level.AppendCreated(kFamilyLogic, kInputIconNodeClass, kwn::KwnBytes().NullRef().Take());
  return true;
}

}  // namespace sample
