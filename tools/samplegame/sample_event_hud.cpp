/*
 * Writes the level's stage text panel: a flash clip that shows and hides a framed text on request,
 * and the level records that connect it to the game. EventCentreClip builds the clip in memory,
 * EventCentreClipChunk turns it into bytes, and AddSampleEventHud embeds those bytes in a screen
 * record. The two halves meet by name: the message and text names in the clip are repeated in the
 * flash element records. References are worked out from instance counts before the records exist,
 * so the order of the appends matters.
 */
#include "tools/samplegame/sample_event_hud.h"

#include "tests/support/ui2d_writer.h"
#include "tools/samplegame/flash_banner.h"
#include "tools/samplegame/front_end.h"
#include "tools/samplegame/sample_2d.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/structure.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr const char* kStageTextName = "event_centre_stage_text__";  // its length sets the text's box
// The first two are the lengths of the panel record's reference tables, the others are positions
// in them.
constexpr std::uint32_t kCentreIncoming = 9, kCentreElements = 7, kStageShownIncoming = 6;
constexpr std::uint32_t kStageShowElement = 1, kStageHideElement = 2, kStageTextElement = 5;

// A 400 x 300 stage drawn from y -300 to 0: a framed panel across the upper middle holding the
// string of the stage text, hidden until "stage_show". Frames: 0-1 hidden (looping), 2 shown,
// 3 emits "stage_shown" and goes on to 4-5, shown (looping); "stage_hide" goes back to 0.
ui2dw::Clip EventCentreClip() {
  ui2dw::Clip clip;
  clip.m_afStage[2] = 400.0f;
  clip.m_afStage[3] = 300.0f;
  clip.m_Shapes = {
      ui2dw::ShapeRecord({{true, ui2dw::RectPathChunk(100.5f, -170.5f, 200.0f, 44.0f), ui2dw::GradientBrushChunk(0x10182CE0u, 0x2C4478E0u)},
                          {false, ui2dw::RectPathChunk(100.5f, -170.5f, 200.0f, 44.0f),
                           ui2dw::GradientBrushChunk(0xF0C040FFu, 0xF0C040FFu, 2.0f)}}),
      ui2dw::ShapeRecord({{true, ui2dw::RectPathChunk(0.5f, 0.5f, 4.0f, 4.0f), ui2dw::GradientBrushChunk(0x00000000u, 0x00000000u)}}),
  };
  // The panel and the buttons' shared state are shape objects (type 2), the state using the
  // second, fully transparent shape; the text is type 4.
  ui2dw::SceneObject panel, text, show, hide, state;
  panel.m_u32Type = state.m_u32Type = 2;
  state.m_u32Shape = 1;
  text.m_u32Type = 4;
  text.m_i32Depth = 1;
  text.m_Text = ui2dw::PackedName(kStageTextName);
  text.m_afPlace[0] = 118.0f;
  text.m_afPlace[1] = -158.0f;
  text.m_Brush = ui2dw::GradientBrushChunk(0xFFFFFFFFu, 0xFFFFFFFFu);
  // The two message buttons stand off the stage.
  show.m_Children = hide.m_Children = {state};
  show.m_i32Depth = 2;
  hide.m_i32Depth = 3;
  show.m_afPlace[0] = hide.m_afPlace[0] = -100.0f;
  show.m_afPlace[1] = hide.m_afPlace[1] = 100.0f;
  clip.m_Scene.m_Children = {panel, text, show, hide};

  // Actors 0 and 1 are the panel and the text, by their place in the scene's child list.
  // Reordering that list would hide the wrong objects and also upset the 2 and 3 given to the
  // buttons below.
  const auto shown = [](bool visible) {
    std::vector<ui2dw::Change> changes(2);
    for (std::uint32_t actor = 0; actor < 2; ++actor) {
      changes[actor].m_u32Flags = 8;
      changes[actor].m_u32Actor = actor;
      changes[actor].m_u32Visible = visible ? 1 : 0;
    }
    return changes;
  };
  clip.m_Animations.resize(1);
  ui2dw::ClipAnimation& a = clip.m_Animations[0];
  // One entry a frame, with its time on the clip's timeline. A show request enters at 1.02 and
  // reaches the announcing frame at 1.3, so the panel is already visible for 0.28 before the game
  // hears of it.
  a.m_Sets = {{0.0f, 0, shown(false)}, {1.0f, 0, {}}, {1.02f, 0, shown(true)}, {1.3f, 0, {}}, {1.32f, 0, {}}, {2.3f, 0, {}}};
  a.m_Frames.resize(a.m_Sets.size());
  const std::int32_t hidden = ui2dw::AddFrameLabel(&clip, "hidden", 0);
  const std::int32_t showing = ui2dw::AddFrameLabel(&clip, "showing", 2);
  // The idle loop returns to frame 4, past frame 3, so that "stage_shown" is not sent again on
  // each round.
  const std::int32_t idle = ui2dw::AddFrameLabel(&clip, "shown", 4);
  clip.m_Labels.push_back({"stage_show", 3, 0});
  const auto showMessage = static_cast<std::int32_t>(clip.m_Labels.size() - 1);
  clip.m_Labels.push_back({"stage_hide", 3, 0});
  const auto hideMessage = static_cast<std::int32_t>(clip.m_Labels.size() - 1);
  clip.m_Labels.push_back({"stage_shown", 6, 0});
  const auto done = static_cast<std::int32_t>(clip.m_Labels.size() - 1);
  // Without this jump the clip would run on from frame 1 into frame 2 and show the panel unasked.
  a.m_Frames[1].m_i32Action = ui2dw::AddAction(&clip, {{6, -1, hidden, 0}});
  a.m_Frames[3].m_i32Action = ui2dw::AddAction(&clip, {{7, -1, done, 0}, {6, -1, idle, 0}});
  a.m_Frames[5].m_i32Action = ui2dw::AddAction(&clip, {{6, -1, idle, 0}});
  // Showing jumps to frame 2, which turns both objects visible and then runs through the
  // announcement; hiding jumps to frame 0, whose changes turn them off.
  ui2dw::AddLabelButton(&clip, showMessage, 2, showing);
  ui2dw::AddLabelButton(&clip, hideMessage, 3, hidden);
  return clip;
}

kwn::Bytes EventCentreClipChunk() { return ui2dw::Chunk(0x1B1, ui2dw::ClipBody(EventCentreClip())); }

}  // namespace

// The clip is written first, so a failure returns false before a record is added to the level.
bool AddSampleEventHud(kwn::LevelFile& level) {
  const kwn::Bytes clip = WriteWithGraphicsEngine("event centre clip", nullptr, &EventCentreClipChunk);
  if (clip.empty()) return false;
  // The number of instances a class has now is the index its next appended record gets; with one
  // screen present, the new one is instance 1.
  const auto count = [&](std::uint32_t family, std::uint32_t classId) {
    return static_cast<std::uint32_t>(level.Class(family, classId).m_InstanceData.size());
  };
  const std::uint32_t screenIndex = count(kFamilyGraphics, kFlashScreenClass);
  const KwnObjectRef screen = Graphics(kFlashScreenClass, screenIndex);
  const KwnObjectRef text = Graphics(kFlashTextClass, count(kFamilyGraphics, kFlashTextClass));
  const KwnObjectRef shownIn = Graphics(kFlashMessageInClass, count(kFamilyGraphics, kFlashMessageInClass));
  const std::uint32_t out0 = count(kFamilyGraphics, kFlashMessageOutClass);
  // The show message takes the first free index and the hide message the one after, so their
  // records must be appended in that order below.
  const KwnObjectRef showOut = Graphics(kFlashMessageOutClass, out0), hideOut = Graphics(kFlashMessageOutClass, out0 + 1);
  const KwnObjectRef bank = MakeKwnObjectRef(kFamilyComponent, kTextAccessorClass, count(kFamilyComponent, kTextAccessorClass));
  const KwnObjectRef activator = Logic(kMenuActivatorClass, count(kFamilyLogic, kMenuActivatorClass));

  FlashScreenSpec spec;
  spec.texts = {text};
  spec.incoming = {shownIn};
  spec.outgoing = {showOut, hideOut};
  spec.listeners = {EventCentreRef()};
  spec.activator = activator;
  // The screen names a text, messages and an activator that are appended further down; nothing of
  // those classes may be added in between, or the references would point at other records.
  level.AppendCreated(kFamilyGraphics, kFlashScreenClass, FlashScreenRecord(spec, clip));
  // The flash manager lists every screen of the level.
  std::vector<KwnObjectRef> screens;
  // The bound includes screenIndex, the screen just appended. The manager's record is replaced
  // whole, so the earlier screens have to be listed again.
  for (std::uint32_t s = 0; s <= screenIndex; ++s) screens.push_back(Graphics(kFlashScreenClass, s));
  level.Class(kFamilyGraphics, kFlashManagerClass) = kwn::Fetched(1, {kwn::KwnBytes().RefList(screens).Take()});

  const auto element = [&](const char* name) { return FlashElement(name, screen); };
  level.AppendCreated(kFamilyGraphics, kFlashTextClass,
                      FlashTextRecord(kStageTextName, screen, kKwnNullRef, 1, 0.09f));
  level.AppendCreated(kFamilyGraphics, kFlashMessageInClass, element("stage_shown").RefList({}).Take());
  level.AppendCreated(kFamilyGraphics, kFlashMessageOutClass, element("stage_show").Take());
  level.AppendCreated(kFamilyGraphics, kFlashMessageOutClass, element("stage_hide").Take());
  kwn::KwnBytes texts;
  texts.U32(kEventStageTexts);
  // The bank's entry t is global text first + t, in the order of EventHudTexts: entry 0 is
  // "Ready", entry 6 "Foul". A new stage text needs kEventStageTexts raised and a string in both
  // languages.
  const std::uint32_t first = kFrontEndTextIndex + kFrontEndTextCount;
  for (std::uint32_t t = 0; t < kEventStageTexts; ++t) texts.IdRef(SampleTextId(first + t));
  level.AppendCreated(kFamilyComponent, kTextAccessorClass, texts.Take());
  level.AppendCreated(kFamilyLogic, kMenuActivatorClass, kwn::Bytes{});

  // The panel: the screen record (owner, clip, no value pairs, one display pair without a clock
  // text, no 3D or 2D elements nor timed effects, incoming entry 6, elements 1, 2 and 5, no video
  // cues, flags or widgets), then a stage delay of 0.6 s (1.5 s for the end), the warning
  // threshold, the clock's colours, the text bank, no speech or stage sounds.
  kwn::KwnBytes panel;
  panel.NullRef().Ref(screen).U32(0).NullRef().NullRef().U32(0).U32(0).U32(0);
  // Unused entries are written as null references, because the table has a fixed length and a
  // skipped one would shift the fields after it.
  for (std::uint32_t i = 0; i < kCentreIncoming; ++i) panel.Ref(i == kStageShownIncoming ? shownIn : kKwnNullRef);
  for (std::uint32_t i = 0; i < kCentreElements; ++i)
    panel.Ref(i == kStageShowElement ? showOut : i == kStageHideElement ? hideOut : i == kStageTextElement ? text : kKwnNullRef);
  panel.U32(0).U32(0).U32(0);
  panel.F32(0.6f).F32(1.5f).F32(3.0f).U32(0xFFFFFFFFu).U32(0xFF3030FFu).Ref(bank).NullRef().NullRef();
  // The screen's listener is EventCentreRef, fixed at instance 0, so this must be the first panel
  // of its class in the level.
  level.AppendCreated(kFamilyLogic, kEventCentreClass, panel.Take());
  return true;
}

}  // namespace sample
