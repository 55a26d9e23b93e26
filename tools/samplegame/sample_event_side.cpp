#include "tools/samplegame/sample_event_side.h"

#include <cstdio>
#include <string>
#include <vector>

#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "tests/support/ui2d_writer.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/flash_banner.h"
#include "tools/samplegame/front_end.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/sample_2d.h"
#include "tools/samplegame/sample_hud_clips.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kSideHotSpotClass = 48;  // family 13: CFlashHotSpot
// Bars are drawn in the overlay's opaque pass (layer 1), unfogged.
constexpr std::uint32_t kSideBarFlags = (1u << 17) | 19u;
constexpr std::uint32_t kSideNodeHidden = 0x4;  // frozen until the hot spot places it
constexpr std::uint32_t kSideScreenAnchor[2] = {0, 2};  // the screen's left edge, its right edge
// The name text rides the hot spot as it is: hidden with the box, its own scale and alpha.
constexpr std::uint32_t kSideNameFlags = 0x1 | 0x1000 | 0x10000;
constexpr std::uint32_t kSideGaugeFlags = 0x1;
constexpr float kSideBoxWidth = 140.0f;  // on the 400-wide stage: the bar and its margins
// Where the bar hangs from the anchor (under the name), screen heights.
constexpr float kSideGaugeOffset[2] = {0.0f, -0.05f};

// What each side's clip and panel record name.
struct SideLayout {
  const char* show;
  const char* hide;
  const char* anchor;  // the empty flash text the hot spot follows
  const char* score;   // the flash text of the player's score, empty until an event writes one
  const char* multiplier;  // the flash text of the player's combo ("x 2"), empty until an event writes one
  std::uint32_t showElement, hideElement, scoreElement, multiplierElement, gaugePair, namePair;
  std::uint32_t pairs, incoming, elements, gauges, textures;
  float boxX;     // the box's left edge on the 400-wide stage
  float anchorX;  // the anchor's place: the bar's fixed end (the left end on the left, the right end on the right)
  float scoreX;   // the score's place, above the box at its outer end
  float multiplierX;  // the combo's place, above the box at its inner end
  const char16_t* name;
};
const SideLayout kSides[2] = {
    {"show_player_gauge", "hide_player_gauge", "event_left_gauge_anchor", "event_left_score", "event_left_multiplier", 3,
     4, 10, 13, 3, 4, 5, 10, 14, 4, 4, 12.5f, 22.5f, 22.5f, 112.5f, u"Player 1"},
    {"show_gauge", "hide_gauge", "event_right_gauge_anchor", "event_right_score", "event_right_multiplier", 1, 2, 7, 10,
     0, 1, 3, 8, 11, 2, 2, 247.5f, 377.5f, 337.5f, 252.5f, u"Player 2"},
};

std::uint32_t g_sideGaugeNodes[2] = {};
kwn::Bytes g_sideBars[2][2];  // per side: the fill, the back

// A bar of `side` at full length: from the node's origin to the right (left panel) or to the left
// (right panel), seen from both sides; the fill stands a little in front of the back.
GfxGeometry* SideBar(GfxMaterial* material, std::uint32_t side, bool fill) {
  const float w = kEventGaugeWidth, h = kEventGaugeHeight, z = fill ? -0.002f : 0.0f;
  const float left = side == 0 ? 0.0f : -w;
  const GfxV3d corners[4] = {{left, 0.0f, z}, {left + w, 0.0f, z}, {left + w, h, z}, {left, h, z}};
  const GfxRGBA colour = fill ? GfxRGBA{240, 192, 64, 255} : GfxRGBA{24, 32, 64, 255};
  return TwoSidedQuadGeometry(material, corners, colour, 0.0f);
}

kwn::Bytes WriteSideBars() {
  for (std::uint32_t side = 0; side < 2; ++side)
    for (std::uint32_t bar = 0; bar < 2; ++bar) {
      g_sideBars[side][bar] = AtomicStream([side, bar](GfxMaterial* m) { return SideBar(m, side, bar == 0); });
      if (g_sideBars[side][bar].empty()) return {};
    }
  return g_sideBars[0][0];
}

// A 400 x 300 stage (y from -300 at the bottom to 0 at the top) with one box at the bottom: the
// group of its backdrop and its anchor text waits 600 below the stage (frame 0) until the show
// message brings it in (frame 1); the hide message takes it out again.
ui2dw::Clip SideClip(const SideLayout& side) {
  ui2dw::Clip clip;
  clip.m_afStage[2] = 400.0f;
  clip.m_afStage[3] = 300.0f;
  clip.m_Shapes = {ui2dw::ShapeRecord(
      {{true, ui2dw::RectPathChunk(side.boxX, -293.5f, kSideBoxWidth, 46.0f), ui2dw::GradientBrushChunk(0x10182CE0u, 0x2C4478E0u)},
       {false, ui2dw::RectPathChunk(side.boxX, -293.5f, kSideBoxWidth, 46.0f), ui2dw::GradientBrushChunk(0xF0C040FFu, 0xF0C040FFu, 2.0f)}})};
  ui2dw::SceneObject group, backdrop, anchor, score, multiplier;
  backdrop.m_u32Type = 2;
  anchor.m_u32Type = 4;
  anchor.m_i32Depth = 1;
  anchor.m_Text = ui2dw::PackedName(side.anchor);
  anchor.m_afPlace[0] = side.anchorX;
  anchor.m_afPlace[1] = -270.0f;
  anchor.m_Brush = ui2dw::GradientBrushChunk(0xFFFFFFFFu, 0xFFFFFFFFu);
  group.m_Children = {backdrop, anchor};
  constexpr float kAway = -600.0f;
  group.m_afPlace[1] = kAway;
  // The score stands on the stage above the box; it shows nothing until an event writes it.
  score.m_u32Type = 4;
  score.m_i32Depth = 2;
  score.m_Text = ui2dw::PackedName(side.score);
  score.m_afPlace[0] = side.scoreX;
  score.m_afPlace[1] = -218.0f;
  score.m_Brush = ui2dw::GradientBrushChunk(0xF0C040FFu, 0xF0C040FFu);
  // The combo beside it, in orange.
  multiplier.m_u32Type = 4;
  multiplier.m_i32Depth = 3;
  multiplier.m_Text = ui2dw::PackedName(side.multiplier);
  multiplier.m_afPlace[0] = side.multiplierX;
  multiplier.m_afPlace[1] = -218.0f;
  multiplier.m_Brush = ui2dw::GradientBrushChunk(0xF08030FFu, 0xF08030FFu);
  clip.m_Scene.m_Children = {group, score, multiplier};

  clip.m_Animations.resize(1);
  ui2dw::ClipAnimation& a = clip.m_Animations[0];
  std::int32_t labels[2];
  for (std::uint32_t f = 0; f < 2; ++f) {
    ui2dw::Change place;
    place.m_u32Flags = 1;
    place.m_afPlace[1] = f == 1 ? 0.0f : kAway;
    a.m_Sets.push_back({0.05f * static_cast<float>(f), 0, {place}});
    labels[f] = ui2dw::AddFrameLabel(&clip, "state_" + std::to_string(f), static_cast<std::int32_t>(f));
  }
  a.m_Frames.resize(2);
  for (ui2dw::ClipFrame& frame : a.m_Frames) frame.m_i32Action = ui2dw::AddAction(&clip, {{2, -1, 0, 0}});
  clip.m_Labels.push_back({side.show, 3, 0});
  const auto show = static_cast<std::int32_t>(clip.m_Labels.size() - 1);
  clip.m_Labels.push_back({side.hide, 3, 0});
  const auto hide = static_cast<std::int32_t>(clip.m_Labels.size() - 1);
  for (std::uint32_t f = 0; f < 2; ++f)
    for (const auto& [id, to] : {std::pair{show, 1}, std::pair{hide, 0}}) {
      const std::int32_t go = ui2dw::AddAction(&clip, {{6, -1, labels[to], 0}});
      clip.m_Buttons.push_back({id, 0, 1u | 2u | 128u, {go}});
      a.m_Frames[f].m_Buttons.push_back(static_cast<std::int32_t>(clip.m_Buttons.size() - 1));
    }
  return clip;
}

kwn::Bytes LeftSideClipChunk() { return ui2dw::Chunk(0x1B1, ui2dw::ClipBody(SideClip(kSides[0]))); }
kwn::Bytes RightSideClipChunk() { return ui2dw::Chunk(0x1B1, ui2dw::ClipBody(SideClip(kSides[1]))); }

std::uint32_t SideNextInstance(kwn::LevelFile& level, std::uint32_t family, std::uint32_t classId) {
  const kwn::ClassEntry& entry = level.Class(family, classId);
  return entry.m_u16Instances == 0 ? 0 : static_cast<std::uint32_t>(entry.m_InstanceData.size());
}

}  // namespace

bool AddSampleEventGaugeNodes(kwn::LevelFile& level, LevelDrawables* drawables) {
  const bool written = !WriteWithGraphicsEngine("event gauges", AttachSkinnedWriterPlugins, WriteSideBars).empty();
  if (!written || drawables == nullptr || !LevelHasScene(level)) {
    std::fprintf(stderr, "samplegame: the event gauges' bars could not be written\n");
    return false;
  }
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  std::vector<kwn::Bytes> records = nodes.m_InstanceData;
  const auto first = static_cast<std::uint32_t>(records.size());
  for (std::uint32_t side = 0; side < 2; ++side) {
    g_sideGaugeNodes[side] = first + side;
    const auto geometry = static_cast<std::uint32_t>(drawables->m_Geometries.size());
    for (std::uint32_t bar = 0; bar < 2; ++bar) {
      const auto material = static_cast<std::uint32_t>(drawables->m_Materials.size());
      kwn::KwnBytes record;
      record.NullRef().NullRef().U32(kSideBarFlags);  // no parent, unlit
      // The fill names the back as the node's next renderable.
      record.Ref(bar == 0 ? SampleExtraGeometryRef(geometry + 1) : kKwnNullRef).Ref(SampleExtraMaterialRef(material));
      record.NullRef().U32(0xFFFFFFFFu).U8(1).Append(g_sideBars[side][bar]).U8(0);
      drawables->m_Geometries.push_back(record.Take());
      drawables->m_Materials.push_back(
          kwn::KwnBytes().Ref(SampleExtraGeometryRef(geometry + bar)).U32(0).F32(50.0f).Take());
    }
    // Matrix, parent (the 2D root), hidden, no bone, the next gauge node, no children, the fill,
    // culling distance.
    kwn::KwnBytes node;
    node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    node.F32(0).F32(0).F32(0).U32(0);
    node.Ref(Root2DRef()).U32(kSideNodeHidden).U8(255);
    node.Ref(side == 0 ? MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first + 1) : kKwnNullRef).NullRef();
    node.Ref(SampleExtraGeometryRef(geometry)).F32(1.0f);
    records.push_back(node.Take());
  }
  const auto count = static_cast<std::uint16_t>(records.size());
  nodes = kwn::Created(count, count, records);
  SetRoot2DFirstChild(level, MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first));
  return true;
}

bool AddSampleEventSidePanels(kwn::LevelFile& level) {
  kwn::Bytes (*const writers[2])() = {&LeftSideClipChunk, &RightSideClipChunk};
  const std::uint32_t screen0 = SideNextInstance(level, kFamilyGraphics, kFlashScreenClass);
  const std::uint32_t text0 = SideNextInstance(level, kFamilyGraphics, kFlashTextClass);
  const std::uint32_t out0 = SideNextInstance(level, kFamilyGraphics, kFlashMessageOutClass);
  const std::uint32_t spot0 = SideNextInstance(level, kFamilyGraphics, kSideHotSpotClass);
  const std::uint32_t name0 = SideNextInstance(level, kFamilyGraphics, kText2dClass);
  const KwnObjectRef panels[2] = {EventLeftRef(), EventRightRef()};
  for (std::uint32_t side = 0; side < 2; ++side) {
    const SideLayout& s = kSides[side];
    const kwn::Bytes clip = WriteWithGraphicsEngine("event side clip", nullptr, writers[side]);
    if (clip.empty()) return false;
    const KwnObjectRef screen = Graphics(kFlashScreenClass, screen0 + side);
    const KwnObjectRef anchor = Graphics(kFlashTextClass, text0 + 3 * side);
    const KwnObjectRef score = Graphics(kFlashTextClass, text0 + 3 * side + 1);
    const KwnObjectRef multiplier = Graphics(kFlashTextClass, text0 + 3 * side + 2);
    const KwnObjectRef show = Graphics(kFlashMessageOutClass, out0 + 2 * side);
    const KwnObjectRef hide = Graphics(kFlashMessageOutClass, out0 + 2 * side + 1);
    const KwnObjectRef spot = Graphics(kSideHotSpotClass, spot0 + side);
    const KwnObjectRef name = Graphics(kText2dClass, name0 + side);
    const KwnObjectRef gauge = MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, g_sideGaugeNodes[side]);

    FlashScreenSpec spec;
    spec.texts = {anchor, score, multiplier};
    spec.outgoing = {show, hide};
    spec.listeners = {panels[side]};
    spec.hotSpots = {spot};
    spec.activator = Logic(kMenuActivatorClass);
    kwn::Bytes record = FlashScreenRecord(spec, clip);
    // The record ends with the anchor: this panel's edge of the screen.
    for (int k = 0; k < 4; ++k) record[record.size() - 4 + k] = static_cast<std::uint8_t>(kSideScreenAnchor[side] >> (8 * k));
    level.AppendCreated(kFamilyGraphics, kFlashScreenClass, record);
    level.AppendCreated(kFamilyGraphics, kFlashTextClass,
                        FlashTextRecord(s.anchor, screen, kKwnNullRef, 1, 0.05f));
    level.AppendCreated(kFamilyGraphics, kFlashTextClass,
                        FlashTextRecord(s.score, screen, kKwnNullRef, 1, 0.07f));
    level.AppendCreated(kFamilyGraphics, kFlashTextClass,
                        FlashTextRecord(s.multiplier, screen, kKwnNullRef, 1, 0.06f));
    level.AppendCreated(kFamilyGraphics, kFlashMessageOutClass, FlashElement(s.show, screen).Take());
    level.AppendCreated(kFamilyGraphics, kFlashMessageOutClass, FlashElement(s.hide, screen).Take());
    // The hot spot: the name text, then the gauge node, hidden while the box is away.
    kwn::KwnBytes hotSpot;
    hotSpot.U32(1).Ref(name).F32(0.0f).F32(0.0f).U32(kSideNameFlags);
    hotSpot.U32(1).Ref(gauge).F32(kSideGaugeOffset[0]).F32(kSideGaugeOffset[1]).F32(0.0f).U32(kSideGaugeFlags);
    hotSpot.Ref(anchor).NullRef();
    level.AppendCreated(kFamilyGraphics, kSideHotSpotClass, hotSpot.Take());

    // The panel: its screen record (the two display pairs, no anchor groups, the show and hide
    // elements), the gauge records (width, two values, no slant) with a text scale after each
    // pair, and no textures.
    HudScreenParts parts;
    parts.clip = screen;
    parts.pairs.assign(s.pairs, {kKwnNullRef, kKwnNullRef});
    parts.pairs[s.gaugePair] = {spot, gauge};
    parts.pairs[s.namePair] = {spot, name};
    parts.elements.assign(s.elements, kKwnNullRef);
    parts.elements[s.showElement] = show;
    parts.elements[s.hideElement] = hide;
    parts.elements[s.scoreElement] = score;
    parts.elements[s.multiplierElement] = multiplier;
    kwn::KwnBytes panel;
    HudPanelScreenRecord(panel, parts, s.pairs, {}, s.incoming, s.elements);
    for (std::uint32_t g = 0; g < s.gauges; ++g) {
      panel.F32(kEventGaugeWidth).F32(0.0f).F32(0.0f).F32(0.0f);
      if (g % 2 == 1) panel.F32(1.0f);
    }
    for (std::uint32_t t = 0; t < s.textures; ++t) panel.ShortString("");
    level.AppendCreated(kFamilyLogic, side == 0 ? kEventLeftClass : kEventRightClass, panel.Take());
  }

  // The name texts lead the over-flash layer's children, hidden until their hot spot shows and
  // places them with their box.
  const TextLook look{static_cast<std::int32_t>(kBodyFontIndex), 0.035f / 0.108f, {0.4f, 0.05f}, 0xFFFFFFFFu};
  kwn::ClassEntry& layers = level.Class(kFamilyGraphics, kScene2dClass);
  if (layers.m_InstanceData.size() < 3) {
    std::fprintf(stderr, "samplegame: the event side panels' names need the over-flash layer\n");
    return false;
  }
  const KwnObjectRef logo = BannerLogoRef();
  if (layers.m_InstanceData[2] != SceneRecord(logo, logo, 1)) {
    std::fprintf(stderr, "samplegame: the over-flash layer is to hold the banner's logo alone\n");
    return false;
  }
  const float origin[2] = {0.0f, 0.0f};
  for (std::uint32_t side = 0; side < 2; ++side) {
    const KwnObjectRef previous = side == 0 ? kKwnNullRef : Graphics(kText2dClass, name0);
    const KwnObjectRef next = side == 0 ? Graphics(kText2dClass, name0 + 1) : logo;
    level.AppendCreated(kFamilyGraphics, kText2dClass,
                        Text2dRecord(OverFlashLayerRef(), side == 0 ? 0 : 2, 0, 2, previous, next, origin, look,
                                     kKwnNullRef, kSides[side].name));
  }
  layers.m_InstanceData[2] = SceneRecord(Graphics(kText2dClass, name0), logo, 3);

  // The flash manager lists every clip of the level.
  std::vector<KwnObjectRef> list;
  for (std::uint32_t c = 0; c < SideNextInstance(level, kFamilyGraphics, kFlashScreenClass); ++c)
    list.push_back(Graphics(kFlashScreenClass, c));
  level.Class(kFamilyGraphics, kFlashManagerClass) = kwn::Fetched(1, {kwn::KwnBytes().RefList(list).Take()});
  return true;
}

}  // namespace sample
