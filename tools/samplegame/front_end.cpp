#include "tools/samplegame/front_end.h"
#include "tools/samplegame/sample_ids.h"

#include <array>
#include <cstdio>
#include <optional>

#include "tests/support/manager_record_writer.h"
#include "tests/support/ui2d_writer.h"
#include "tools/samplegame/flash_banner.h"
#include "tools/samplegame/logic.h"
#include "tools/samplegame/music.h"
#include "tools/samplegame/portraits.h"
#include "tools/samplegame/sample_2d.h"
#include "tools/samplegame/sample_event.h"
#include "tools/samplegame/sample_hud_panels.h"
#include "tools/samplegame/textures.h"
#include "tools/samplegame/videos.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kGameManagerFetched = 335;  // CKZqGameManager, family 12
constexpr std::uint32_t kLevelObjectClass = 5;       // CKLevel, family 12

// The screens, in the order of their flash screens, elements and clips.
enum Screen : std::uint32_t {
  kLanguage, kTitle, kMain, kEvents, kOptions, kSound, kControls, kKeys, kSummary, kCompetitors, kDifficulty,
  kGraphics, kPosition, kStory, kRecords, kScreens
};
// The screens from kCompetitors on came after the title's prompt text and the key bank: their
// flash texts and text accessors follow those.
constexpr std::uint32_t kLaterScreens = kCompetitors;
struct ScreenClass {
  std::uint32_t classId;
  std::uint8_t screenId;
  std::uint32_t pairs, flash, incoming;
  std::uint32_t heading;  // a global text
};
constexpr ScreenClass kScreenClasses[kScreens] = {
    {427, 25, 0, 1, 6, kFrontEndTextIndex + kTextLanguage},  // CKZqMenuLanguage
    {437, 23, 1, 3, 9, kFrontEndTextIndex + kTextPlaycore},                      // CKZqMenuPressStart
    {516, 41, 0, 1, 6, kFrontEndTextIndex + kTextMainMenu},   // CKZqMenuMain_PC
    {432, 15, 0, 1, 6, kFrontEndTextIndex + kTextEvents},     // CKZqMenuZendraTest
    {501, kOptionsScreenId, 0, 1, 6, kOptionsTextIndex},      // CKZqMenuOptionOutGamePC ("Options")
    {468, 31, 0, 1, 6, kFrontEndTextIndex + kTextSound},      // CKZqMenuOptionSoundOutGame
    {512, 38, 1, 1, 6, kFrontEndTextIndex + kTextControls},   // CKZqMenuOptionControlsOutGamePC
    {513, 39, 9, 1, 6, kFrontEndTextIndex + kTextKeys},       // CKZqMenuOptionKeyboardConfigOutGamePC
    {515, 40, 27, 1, 6, kFrontEndTextIndex + kTextSummary},   // CKZqMenuOptionRecapitulationOutGamePC
    {429, 13, 5, 3, 6, kFrontEndTextIndex + kTextCompetitors},  // CKZqMenuZendraChar
    {430, 14, 0, 1, 6, kFrontEndTextIndex + kTextDifficulty},   // CKZqMenuZendraMode
    {503, 37, 0, 1, 6, kFrontEndTextIndex + kTextGraphics},   // CKZqMenuOptionGraphicOutGamePC
    {469, 27, 0, 3, 6, kFrontEndTextIndex + kTextScreenPosition},  // CKZqMenuOptionScreenOutGame
    {446, 8, 0, 1, 6, kFrontEndTextIndex + kTextGameMenu},          // CKZqMenuStory
    {438, 3, 10, 1, 6, kFrontEndTextIndex + kTextRecords},          // CKZqMenuRecord
};
// The message box's screen: its flash screen and clip follow the menus'.
constexpr std::uint32_t kBox = kScreens;
constexpr std::uint32_t kBoxScreenClass = 461;      // family 12: CKMenuMessageBox
constexpr std::uint32_t kBoxControllerClass = 52;   // family 13: CFlashMessageBox2d, made by the game file
constexpr float kBoxLockSeconds = 0.3f;
constexpr std::uint32_t kExitDoneIncoming = 3;
// The clip strings the flash texts take: a text is laid out in its string's box, which the
// name's own length sets.
constexpr const char* kHeadingName = "menu_screen_heading_text";

// Level 1's pause menus (their screens, clips and buttons are level 1's own).
constexpr std::uint32_t kPauseStory = kBox + 1, kPauseEvent = kBox + 2;
// The screens the adventure pause leads to, level 1's own too.
constexpr std::uint32_t kShop = kBox + 3, kSkills = kBox + 4, kCards = kBox + 5, kSlots = kBox + 6, kStatistics = kBox + 7;
constexpr std::uint32_t kShopClass = 477, kSkillClass = 444, kCardClass = 474, kSlotsClass = 428, kStatisticsClass = 445;
constexpr std::uint8_t kShopScreenId = 33, kSkillScreenId = 9, kCardScreenId = 32, kSlotsScreenId = 2, kStatisticsScreenId = 10;
constexpr std::uint32_t kScrollingMenuClass = 398;  // family 12: CKInterfaceScrollingMenu
// Level 1's record details and name entry (its record tables are kRecords, as on the front end).
constexpr std::uint32_t kRecordDetails = kBox + 8, kRecordName = kBox + 9;
// The front end's bonus and video screens, which the game menu opens (with the save slots and the
// statistics, the front end's own as level 1 has its own).
constexpr std::uint32_t kBonus = kBox + 10, kVideos = kBox + 11;
constexpr std::uint32_t kBonusClass = 423, kVideoClass = 447;
constexpr std::uint8_t kBonusScreenId = 11, kVideoScreenId = 24;
// The series screens in play, written with the pause menus (kLevelSeriesScreens).
constexpr std::uint32_t kSeries = kBox + 12, kCharacter = kBox + 13, kSeriesProgress = kBox + 14;
constexpr std::uint32_t kSeriesClass = kLevelSeriesScreens[0].second, kCharacterClass = kLevelSeriesScreens[1].second,
                        kSeriesProgressClass = kLevelSeriesScreens[2].second;
// The explanation before an event, written with them.
constexpr std::uint32_t kExplanation = kBox + 15;
constexpr std::uint32_t kExplanationClass = kLevelSeriesScreens[3].second;

KwnObjectRef ClipRef(std::uint32_t s) { return Graphics(kFlashScreenClass, s); }
KwnObjectRef ScreenRef(std::uint32_t s) {
  if (s == kBox) return Logic(kBoxScreenClass);
  if (s == kPauseStory) return Logic(kPauseStoryClass);
  if (s == kPauseEvent) return Logic(kPauseEventClass);
  if (s == kShop) return Logic(kShopClass);
  if (s == kSkills) return Logic(kSkillClass);
  if (s == kCards) return Logic(kCardClass);
  if (s == kSlots) return Logic(kSlotsClass);
  if (s == kStatistics) return Logic(kStatisticsClass);
  if (s == kRecordDetails) return Logic(kRecordDetailsClass);
  if (s == kRecordName) return Logic(kRecordNameClass);
  if (s == kBonus) return Logic(kBonusClass);
  if (s == kVideos) return Logic(kVideoClass);
  if (s == kSeries) return Logic(kSeriesClass);
  if (s == kCharacter) return Logic(kCharacterClass);
  if (s == kSeriesProgress) return Logic(kSeriesProgressClass);
  if (s == kExplanation) return Logic(kExplanationClass);
  return Logic(kScreenClasses[s].classId);
}
KwnObjectRef TextAccessorRef(std::uint32_t s) { return MakeKwnObjectRef(kFamilyComponent, kTextAccessorClass, s); }
// A screen's heading: its flash text and that text's accessor.
std::uint32_t HeadingTextSlot(std::uint32_t s) { return s < kLaterScreens ? s : s + 1; }
std::uint32_t HeadingAccessorSlot(std::uint32_t s) { return s < kLaterScreens ? s : s + 2; }

// ---- the clips ---------------------------------------------------------------------------------

// A further string of a clip (a flash text's place) and where it stands on the stage.
struct ClipLine {
  const char* name;
  float x, y;
};
// The screen position's offsets (the names' lengths size the texts' boxes).
constexpr const char* kOffsetXName = "screen_offset_x_text";
constexpr const char* kOffsetYName = "screen_offset_y_text";

// A 400 x 300 stage drawn from y -300 to 0: a framed panel, the string kHeadingName for the
// screen's flash text and a gold bar under it (the button of the outgoing label "exit"), then
// the `lines` (the title's "prompt", the screen position's offsets).
// Frames 0-1 idle (looping), 2-3 the bar sliding out ("leave"); frame 3 emits "exit_done" and stops.
constexpr std::int32_t kMenuClipClose = 4;  // the menus' clip's label "close"
ui2dw::Clip MenuClip(const std::vector<ClipLine>& lines) {
  ui2dw::Clip clip;
  clip.m_afStage[2] = 400.0f;
  clip.m_afStage[3] = 300.0f;
  clip.m_Shapes = {
      ui2dw::ShapeRecord({{true, ui2dw::RectPathChunk(10.5f, -290.5f, 380.0f, 280.0f), ui2dw::GradientBrushChunk(0x10182CFFu, 0x2C4478FFu)},
                          {false, ui2dw::RectPathChunk(10.5f, -290.5f, 380.0f, 280.0f), ui2dw::GradientBrushChunk(0xF0C040FFu, 0xF0C040FFu, 2.0f)}}),
      ui2dw::ShapeRecord({{true, ui2dw::RectPathChunk(0.5f, 0.5f, 220.0f, 6.0f), ui2dw::GradientBrushChunk(0xC08020FFu, 0xFFE070FFu)}}),
  };
  ui2dw::SceneObject panel, heading, bar, barShape;
  panel.m_u32Type = barShape.m_u32Type = 2;
  barShape.m_u32Shape = 1;
  heading.m_u32Type = 4;
  heading.m_i32Depth = 1;
  heading.m_Text = ui2dw::PackedName(kHeadingName);
  heading.m_afPlace[0] = 40.0f;
  heading.m_afPlace[1] = -30.0f;
  heading.m_Brush = ui2dw::GradientBrushChunk(0xFFFFFFFFu, 0xFFFFFFFFu);
  bar.m_Children = {barShape};
  bar.m_i32Depth = 2;
  bar.m_afPlace[0] = 90.0f;
  bar.m_afPlace[1] = -62.0f;
  clip.m_Scene.m_Children = {panel, heading, bar};
  std::int32_t depth = 3;
  for (const ClipLine& l : lines) {
    ui2dw::SceneObject line = heading;
    line.m_i32Depth = depth++;
    line.m_Text = ui2dw::PackedName(l.name);
    line.m_afPlace[0] = l.x;
    line.m_afPlace[1] = l.y;
    clip.m_Scene.m_Children.push_back(line);
  }

  ui2dw::Change in, out;
  in.m_u32Flags = out.m_u32Flags = 1;
  in.m_u32Actor = out.m_u32Actor = 2;
  in.m_afPlace[0] = 90.0f;
  out.m_afPlace[0] = 420.0f;
  in.m_afPlace[1] = out.m_afPlace[1] = -62.0f;
  clip.m_Animations.resize(1);
  ui2dw::ClipAnimation& a = clip.m_Animations[0];
  a.m_Sets = {{0.0f, 0, {in}}, {1.0f, 0, {in}}, {1.02f, 0, {in}}, {1.3f, 0, {out}}};
  a.m_Frames.resize(a.m_Sets.size());
  const std::int32_t idle = ui2dw::AddFrameLabel(&clip, "idle", 0);
  const std::int32_t leave = ui2dw::AddFrameLabel(&clip, "leave", 2);
  clip.m_Labels.push_back({"exit", 3, 0});
  const auto exit = static_cast<std::int32_t>(clip.m_Labels.size() - 1);
  clip.m_Labels.push_back({"exit_done", 6, 0});
  const auto done = static_cast<std::int32_t>(clip.m_Labels.size() - 1);
  a.m_Frames[1].m_i32Action = ui2dw::AddAction(&clip, {{6, -1, idle, 0}});
  ui2dw::AddLabelButton(&clip, exit, 2, leave);
  a.m_Frames[3].m_i32Action = ui2dw::AddAction(&clip, {{7, -1, done, 0}, {2, -1, 0, 0}});
  // "close", the message the screen sends as it stops: back to the idle frames, playing (the leave
  // stopped the clip), so that the screen opened again leaves again.
  clip.m_Labels.push_back({"close", 3, 0});
  const std::int32_t reopen = ui2dw::AddAction(&clip, {{6, -1, idle, 0}, {1, -1, 0, 0}});
  clip.m_Buttons.push_back({kMenuClipClose, 2, 1u | 2u | 128u, {reopen}});
  for (ui2dw::ClipFrame& frame : a.m_Frames) frame.m_Buttons.push_back(static_cast<std::int32_t>(clip.m_Buttons.size() - 1));
  return clip;
}

// The title's second flash text, after the earlier screens' headings.
constexpr std::uint32_t kPromptText = kLaterScreens;
// The key configuration's text bank, the text accessor after the prompt's.
constexpr std::uint32_t kKeyNamesText = kLaterScreens + 1;
// The message box's clip: a framed panel in the middle of the stage (x 0.22-0.78, y 0.28-0.72
// of the screen), its frames 0-1 looping.
ui2dw::Clip BoxClip() {
  ui2dw::Clip clip;
  clip.m_afStage[2] = 400.0f;
  clip.m_afStage[3] = 300.0f;
  clip.m_Shapes = {
      ui2dw::ShapeRecord({{true, ui2dw::RectPathChunk(88.5f, -216.5f, 224.0f, 132.0f), ui2dw::GradientBrushChunk(0x202030FFu, 0x404868FFu)},
                          {false, ui2dw::RectPathChunk(88.5f, -216.5f, 224.0f, 132.0f), ui2dw::GradientBrushChunk(0xF0C040FFu, 0xF0C040FFu, 2.0f)}}),
  };
  ui2dw::SceneObject panel;
  panel.m_u32Type = 2;
  clip.m_Scene.m_Children = {panel};
  ui2dw::Change still;
  still.m_u32Flags = 1;
  clip.m_Animations.resize(1);
  ui2dw::ClipAnimation& a = clip.m_Animations[0];
  a.m_Sets = {{0.0f, 0, {still}}, {1.0f, 0, {still}}};
  a.m_Frames.resize(a.m_Sets.size());
  const std::int32_t idle = ui2dw::AddFrameLabel(&clip, "idle", 0);
  a.m_Frames[1].m_i32Action = ui2dw::AddAction(&clip, {{6, -1, idle, 0}});
  return clip;
}

kwn::Bytes BoxClipChunk() { return ui2dw::Chunk(0x1B1, ui2dw::ClipBody(BoxClip())); }

kwn::Bytes MenuClipChunk() { return ui2dw::Chunk(0x1B1, ui2dw::ClipBody(MenuClip({}))); }
// The menus' clip with the heading and the bar lowered, clear of level 1's title.
constexpr float kPauseHeadingDrop = 25.0f;
kwn::Bytes LoweredClipChunk(const std::vector<ClipLine>& lines) {
  ui2dw::Clip clip = MenuClip(lines);
  for (ui2dw::SceneObject& child : clip.m_Scene.m_Children)
    if (child.m_u32Type != 2) child.m_afPlace[1] -= kPauseHeadingDrop;  // all but the panel
  for (ui2dw::KeyframeSet& set : clip.m_Animations[0].m_Sets)
    for (ui2dw::Change& change : set.m_Changes) change.m_afPlace[1] -= kPauseHeadingDrop;
  return ui2dw::Chunk(0x1B1, ui2dw::ClipBody(clip));
}
kwn::Bytes PauseClipChunk() { return LoweredClipChunk({}); }
// The series progress's clip: per player (player 1 on the left) the outcome, the events won and
// the points (flash elements 1-6, in the screen's order); the names' lengths size their boxes.
constexpr ClipLine kProgressLines[6] = {
    {"series_outcome_player_1", 70.0f, -120.0f}, {"series_outcome_player_2", 240.0f, -120.0f},
    {"series_wins_1_", 70.0f, -150.0f},          {"series_wins_2_", 240.0f, -150.0f},
    {"series_points_1_", 70.0f, -180.0f},        {"series_points_2_", 240.0f, -180.0f}};
kwn::Bytes SeriesProgressClipChunk() { return LoweredClipChunk({std::begin(kProgressLines), std::end(kProgressLines)}); }
kwn::Bytes TitleClipChunk() { return ui2dw::Chunk(0x1B1, ui2dw::ClipBody(MenuClip({{"prompt", 120.0f, -160.0f}}))); }
kwn::Bytes PositionClipChunk() {
  return ui2dw::Chunk(0x1B1, ui2dw::ClipBody(MenuClip({{kOffsetXName, 150.0f, -120.0f}, {kOffsetYName, 150.0f, -160.0f}})));
}
// After the screens' headings and the prompt, the screen position's offsets (its flash elements
// 1 and 2); after the screens' and the prompt's and key bank's accessors, the game manager's menu
// text table and option text bank.
constexpr std::uint32_t kOffsetText = kScreens + 1;
constexpr std::uint32_t kMenuTextsBank = kScreens + 2;
constexpr std::uint32_t kOptionTextsBank = kScreens + 3;
constexpr std::uint32_t kLeaveMenuText = 30;    // the game menu's question
constexpr std::uint32_t kQuitMenuText = 37;     // the main menu's question
constexpr std::uint32_t kJoinMenuText = 38;     // the competitors' question
constexpr std::uint32_t kSkipMenuText = 29;     // the question before a video is skipped
constexpr std::uint32_t kKeepModeOptionText = 36;  // the graphic options' question

// A text bank whose entry `entry` is the front end's text `text` (the entries before it none).
kwn::Bytes OneEntryBank(std::uint32_t entry, std::uint32_t text) {
  kwn::KwnBytes out;
  out.U32(entry + 1);
  for (std::uint32_t e = 0; e < entry; ++e) out.NullRef();
  out.IdRef(SampleTextId(kFrontEndTextIndex + text));
  return out.Take();
}

// The menu text table: menu texts 29, 30, 37 and 38 (the others none).
kwn::Bytes MenuTextsRecord() {
  kwn::KwnBytes out;
  out.U32(kJoinMenuText + 1);
  for (std::uint32_t e = 0; e <= kJoinMenuText; ++e) {
    const std::uint32_t text = e == kLeaveMenuText ? kTextLeaveQuestion
                               : e == kQuitMenuText ? kTextQuitQuestion
                               : e == kJoinMenuText ? kTextJoinQuestion
                               : e == kSkipMenuText ? kTextSkipQuestion
                                                    : kFrontEndTextCount;
    if (text != kFrontEndTextCount)
      out.IdRef(SampleTextId(kFrontEndTextIndex + text));
    else
      out.NullRef();
  }
  return out.Take();
}

// The bank: entry page x 9 + row names the row (page 1 has eight), entry 18 refuses a taken key.
kwn::Bytes KeyNamesRecord() {
  constexpr std::uint32_t kNames = 17, kEntries = 19;
  kwn::KwnBytes out;
  out.U32(kEntries);
  for (std::uint32_t e = 0; e < kEntries; ++e)
    out.IdRef(SampleTextId(kFrontEndTextIndex + (e < kNames ? kTextBindingName + e : kTextKeyTaken)));
  return out.Take();
}

// A flash element's part: i16 name length and name, screen, value, element flags.
kwn::KwnBytes Element(std::uint32_t s, const char* name) {
  kwn::KwnBytes out;
  out.ShortString(name).Ref(ClipRef(s)).U32(0).U8(0);
  return out;
}

kwn::Bytes MenuFlashScreenRecord(std::uint32_t s, const kwn::Bytes& clip) {
  FlashScreenSpec spec;
  spec.texts = {Graphics(kFlashTextClass, HeadingTextSlot(s))};  // the heading
  if (s == kTitle) spec.texts.push_back(Graphics(kFlashTextClass, kPromptText));
  if (s == kPosition) spec.texts.insert(spec.texts.end(), {Graphics(kFlashTextClass, kOffsetText), Graphics(kFlashTextClass, kOffsetText + 1)});
  spec.incoming = {Graphics(kFlashMessageInClass, s)};
  spec.outgoing = {Graphics(kFlashMessageOutClass, s)};
  spec.listeners = {ScreenRef(s)};  // the screen hears its clip's messages; it reads input itself
  spec.activator = Logic(kMenuActivatorClass);
  spec.closeMessage = kMenuClipClose;
  return FlashScreenRecord(spec, clip);
}

// ---- the buttons -------------------------------------------------------------------------------

constexpr std::uint8_t kNone = 255;
constexpr std::uint8_t kBackAction = 5;  // "Flash Manager" back: Escape, pad B
constexpr std::uint8_t kSoundBackWidget = 4;
constexpr std::uint8_t kGraphicsBackWidget = 5, kGraphicsConfirmWidget = 6;
constexpr std::uint32_t kTextConfirmMode = kTextBindingName + 15;  // "Confirm", a key name too
constexpr std::uint8_t kControlsKeysWidget = 0, kControlsSummaryWidget = 1, kControlsDefaultsWidget = 3, kControlsBackWidget = 5;
// The key summary: 0 the next page, 1 the first, 2 back; its names are display pairs 18-26.
constexpr std::uint8_t kSummaryNextWidget = 0, kSummaryFirstWidget = 1, kSummaryBackWidget = 2;
// The key configuration: the first player's key cells 0-8, then back and the two pages.
constexpr std::uint8_t kKeyRows = 9, kKeysBackWidget = 18, kKeysPage1Widget = 19, kKeysPage2Widget = 20;
// The rows' names, then the first and the second player's keys.
constexpr float kKeyNameColumn = 0.28f, kKeyCellColumn = 0.6f, kKeySecondColumn = 0.82f;
float KeyRow(std::uint32_t r) { return kMenuFirstRow - 0.062f * static_cast<float>(r); }
// The competitors: widgets 0-11, 12 "Back"; 25 portrait names in the screen's record. The
// difficulty: the selector 0, "Back" 1, "Start" 2.
constexpr std::uint8_t kCompetitorCount = 12, kCompetitorBackWidget = 12, kDifficultyStartWidget = 2;
// Under "Back": each player's portrait (display pairs 0 and 1, billboards 0 and 1 of the menus'
// layer) with the competitor's name to its right (pairs 2 and 3).
constexpr float kPortraitRow = 0.19f, kPortraitHeight = 0.16f;
constexpr float kPortraitColumns[2] = {0.2f, 0.6f}, kPortraitNameColumns[2] = {0.38f, 0.78f};
// A box wide enough for the longest competitor's name on one line.
constexpr float kNameBox[2] = {0.45f, 0.066f};
// The record tables: the ranks' rows (widgets 1-5 the names; pairs 0-4 the heroes, 5-9 the scores).
constexpr std::uint8_t kRecordRanks = 5, kRecordsBackWidget = 6;
constexpr float kRecordNameColumn = 0.3f, kRecordHeroColumn = 0.58f, kRecordScoreColumn = 0.82f;
float RecordRow(std::uint32_t r) { return kMenuFirstRow - kMenuRowStep * static_cast<float>(r + 1); }

struct ButtonSpec {
  std::uint32_t screen;
  std::uint32_t widget;
  std::uint32_t text;                      // FrontEndText, or a global text index with kGlobal
  std::array<std::uint8_t, 4> neighbours;  // up, down, left, right
  float position[2];
  std::uint8_t shortcut = kNone;
  std::vector<CKUniqueId> elements = {};    // the pressed state's game elements (game-file objects)
  std::vector<std::uint8_t> screens = {};   // the pressed state's screens
  std::optional<CKUniqueId> video = {};     // the pressed state's video (a game-file object)
  KwnObjectRef container = kKwnNullRef;     // the scrolling menu the button is an entry of
  float width = 0.0f;                       // its box's width (0: kButtonBox's)
};
constexpr std::uint32_t kGlobal = 0x100;

// Text colours of the five states: idle, idle disabled, focused, focused disabled, pressed.
// (0xAABBGGRR, as the 2D objects take them).
constexpr std::uint32_t kStateColours[5] = {0xFFE8D8D0u, 0xFF70625Au, 0xFF60D8FFu, 0xFFA89890u, 0xFFFFFFFFu};
constexpr float kButtonBox[2] = {0.8f, 0.066f};
constexpr float kButtonSpeed = 4.0f;
constexpr float kPressSeconds = 0.25f;

std::uint32_t GlobalText(std::uint32_t text) { return (text & kGlobal) != 0 ? text & ~kGlobal : kFrontEndTextIndex + text; }

// The widgets' common part: flags, press time, neighbours (direction 3 first), owner, no container.
void WidgetBase(kwn::KwnBytes& out, const ButtonSpec& b) {
  out.U8(0).F32(kPressSeconds);
  for (std::uint32_t d = 4; d-- > 0;) out.U8(b.neighbours[d]);
  out.Ref(ScreenRef(b.screen)).Ref(b.container);
}

kwn::Bytes ButtonRecord(const ButtonSpec& b, std::uint32_t textObject) {
  kwn::KwnBytes out;
  WidgetBase(out, b);
  out.F32(kButtonSpeed).U8(b.shortcut);
  for (std::uint32_t s = 5; s-- > 0;) {
    out.U32(kStateColours[s]).IdRef(SampleTextId(GlobalText(b.text)));
    for (int p = 0; p < 3; ++p) out.F32(b.width > 0.0f ? b.width : kButtonBox[0]).F32(kButtonBox[1]);
    out.U8(0).U8(0).U8(0).U32(0).U32(0).U32(0);
    for (int t = 0; t < 3; ++t) out.ShortString("");
    const bool pressed = s == 4;
    out.U32(pressed ? static_cast<std::uint32_t>(b.elements.size()) : 0);
    if (pressed)
      for (std::size_t i = b.elements.size(); i-- > 0;) out.IdRef(b.elements[i]);
    out.U32(pressed ? static_cast<std::uint32_t>(b.screens.size()) : 0);
    if (pressed)
      for (std::size_t i = b.screens.size(); i-- > 0;) out.U8(b.screens[i]);
    const bool video = pressed && b.video.has_value();
    out.U32(video ? 1 : 0);
    if (video) out.IdRef(*b.video).NullRef();
    out.U32(0).U32(0).NullRef();  // texts, textures, no burst
  }
  out.F32(0.0f).Ref(Graphics(kText2dClass, textObject));
  out.NullRef().NullRef().NullRef().NullRef();  // no parts, no sounds
  return out.Take();
}

std::vector<ButtonSpec> Buttons() {
  std::vector<ButtonSpec> buttons;
  // The language screen: the language selector (widget 0) over its OK button.
  buttons.push_back({kLanguage, 1, kTextOk, {0, kNone, kNone, kNone}, {0.5f, 0.45f}});
  // The main menu, one column: 0, 8, 1, 3, 4, 5, 2, 6, 7, 9 from the top.
  const std::uint8_t column[] = {0, 8, 1, 3, 4, 5, 2, 6, 7, 9};
  const std::uint32_t texts[] = {kTextAdventure, kTextEvents, kTextLoad, kTextTwoPlayerSeries, kTextEventsOne,
                                 kTextEventsTwo, kGlobal | kOptionsTextIndex, kTextVideo, kTextQuit, kTextRecords};
  const std::uint32_t rows = sizeof column;
  for (std::uint32_t r = 0; r < rows; ++r) {
    ButtonSpec b{kMain, column[r], texts[r],
                 {r > 0 ? column[r - 1] : kNone, r + 1 < rows ? column[r + 1] : kNone, kNone, kNone},
                 {0.5f, kMenuFirstRow - kMenuRowStep * static_cast<float>(r)}};
    if (column[r] == 0) b.elements = {kGameLevelIds[0]};
    if (column[r] == 8 || column[r] == 3) b.screens = {kScreenClasses[kEvents].screenId};
    if (column[r] == 9) b.screens = {kScreenClasses[kRecords].screenId};
    if (column[r] == 6) b.video = VideoId(kFullScreenVideo);
    buttons.push_back(b);
  }
  // The events screen: events 0-8 in a 3 x 3 grid, then the series (9) and back (10) buttons.
  for (std::uint8_t j = 0; j < 9; ++j) {
    const std::uint8_t row = j / 3, col = j % 3;
    const std::uint8_t down = row < 2 ? static_cast<std::uint8_t>(j + 3) : (col < 2 ? 9 : 10);
    ButtonSpec event{kEvents, j, kTextEvent1 + j,
                     {row > 0 ? static_cast<std::uint8_t>(j - 3) : kNone, down,
                      col > 0 ? static_cast<std::uint8_t>(j - 1) : kNone, col < 2 ? static_cast<std::uint8_t>(j + 1) : kNone},
                     {0.2f + 0.3f * col, kMenuFirstRow - 0.12f * row}};
    event.screens = {kScreenClasses[kCompetitors].screenId};  // every event: the competitors come first
    buttons.push_back(event);
  }
  buttons.push_back({kEvents, 9, kTextSeries, {6, kNone, kNone, 10}, {0.35f, kMenuFirstRow - 0.48f}});
  ButtonSpec back{kEvents, 10, kTextBack, {8, kNone, 9, kNone}, {0.65f, kMenuFirstRow - 0.48f}, kBackAction};
  back.screens = {kScreenClasses[kMain].screenId};
  buttons.push_back(back);
  // The options hub, one column: 1 "Sound" (the hub's first focus), 3 "Controls", 5 "Graphics"
  // (the screen goes to 37 itself), 8 "Defaults", 9 "Apply", 10 "Back".
  const std::uint8_t hub[] = {1, 3, 5, 8, 9, 10};
  const std::uint32_t hubTexts[] = {kTextSound, kTextControls, kTextGraphics, kTextDefaults, kTextApply, kTextBack};
  constexpr std::uint32_t kHubRows = sizeof hub;
  for (std::uint32_t r = 0; r < kHubRows; ++r) {
    ButtonSpec b{kOptions, hub[r], hubTexts[r],
                 {r > 0 ? hub[r - 1] : kNone, r + 1 < kHubRows ? hub[r + 1] : kNone, kNone, kNone},
                 {0.5f, kMenuFirstRow - kMenuRowStep * static_cast<float>(r)}};
    if (hub[r] == 1) b.screens = {kScreenClasses[kSound].screenId};
    if (hub[r] == 3) b.screens = {kScreenClasses[kControls].screenId};
    if (hub[r] == 10) b.shortcut = kBackAction;
    buttons.push_back(b);
  }
  // The sound options' back button, under the three selectors.
  buttons.push_back({kSound, kSoundBackWidget, kTextBack, {2, kNone, kNone, kNone},
                     {0.5f, kMenuFirstRow - kMenuRowStep * 4.0f}, kBackAction});
  // The controls: "Keys" over "Back" (the screen's own back goes to the hub).
  ButtonSpec keys{kControls, kControlsKeysWidget, kTextKeys, {kNone, kControlsSummaryWidget, kNone, kNone}, {0.5f, kMenuFirstRow}};
  keys.screens = {kScreenClasses[kKeys].screenId};
  buttons.push_back(keys);
  ButtonSpec summary{kControls, kControlsSummaryWidget, kTextSummary, {kControlsKeysWidget, kControlsDefaultsWidget, kNone, kNone},
                     {0.5f, kMenuFirstRow - kMenuRowStep}};
  summary.screens = {kScreenClasses[kSummary].screenId};
  buttons.push_back(summary);
  buttons.push_back({kControls, kControlsDefaultsWidget, kTextDefaultKeys, {kControlsSummaryWidget, kControlsBackWidget, kNone, kNone},
                     {0.5f, kMenuFirstRow - 2.0f * kMenuRowStep}});
  buttons.push_back({kControls, kControlsBackWidget, kTextBack, {kControlsDefaultsWidget, kNone, kNone, kNone},
                     {0.5f, kMenuFirstRow - 3.0f * kMenuRowStep}, kBackAction});
  // The key configuration: two columns of key cells, the first player's (widgets 0-8) and the
  // second's (9-17; the screen writes their glyphs), then the pages and "Back" in a row under
  // them. The screen reads the back action itself.
  for (std::uint8_t player = 0; player < 2; ++player)
    for (std::uint8_t r = 0; r < kKeyRows; ++r) {
      const auto cell = [player](std::uint32_t row) { return static_cast<std::uint8_t>(row + player * kKeyRows); };
      buttons.push_back({kKeys, cell(r), kTextLevel0,
                         {r > 0 ? cell(r - 1) : kNone, r + 1 < kKeyRows ? cell(r + 1) : kKeysBackWidget,
                          player == 1 ? r : kNone, player == 0 ? static_cast<std::uint8_t>(r + kKeyRows) : kNone},
                         {player == 0 ? kKeyCellColumn : kKeySecondColumn, KeyRow(r)}});
    }
  const std::uint8_t last = kKeyRows - 1;
  const float bottom = KeyRow(kKeyRows) - 0.02f;
  buttons.push_back({kKeys, kKeysPage1Widget, kTextPage1, {last, kNone, kNone, kKeysPage2Widget}, {0.2f, bottom}});
  buttons.push_back({kKeys, kKeysPage2Widget, kTextPage2, {last, kNone, kKeysPage1Widget, kKeysBackWidget}, {0.5f, bottom}});
  buttons.push_back({kKeys, kKeysBackWidget, kTextBack, {last, kNone, kKeysPage2Widget, kNone}, {0.8f, bottom}});
  // The key summary: its rows' names, then the pages and "Back" in the key configuration's bottom row.
  buttons.push_back({kSummary, kSummaryFirstWidget, kTextPage1, {kNone, kNone, kNone, kSummaryNextWidget}, {0.2f, bottom}});
  buttons.push_back({kSummary, kSummaryNextWidget, kTextPage2, {kNone, kNone, kSummaryFirstWidget, kSummaryBackWidget}, {0.5f, bottom}});
  buttons.push_back({kSummary, kSummaryBackWidget, kTextBack, {kNone, kNone, kSummaryNextWidget, kNone}, {0.8f, bottom}, kBackAction});
  // The competitors: twelve in three columns of four, then "Back" (the events screen) under them.
  for (std::uint8_t c = 0; c < kCompetitorCount; ++c) {
    const std::uint8_t row = c / 3, col = c % 3;
    ButtonSpec competitor{kCompetitors, c, kTextCompetitor1 + c,
                          {row > 0 ? static_cast<std::uint8_t>(c - 3) : kNone,
                           row < 3 ? static_cast<std::uint8_t>(c + 3) : kCompetitorBackWidget,
                           col > 0 ? static_cast<std::uint8_t>(c - 1) : kNone, col < 2 ? static_cast<std::uint8_t>(c + 1) : kNone},
                          {0.22f + 0.28f * col, kMenuFirstRow - 0.08f * row}};
    buttons.push_back(competitor);
  }
  ButtonSpec competitorsBack{kCompetitors, kCompetitorBackWidget, kTextBack, {10, kNone, kNone, kNone},
                             {0.5f, kMenuFirstRow - 0.4f}, kBackAction};
  competitorsBack.screens = {kScreenClasses[kEvents].screenId};
  buttons.push_back(competitorsBack);
  // The difficulty: the selector (widget 0) over "Start" (2, the first focus: its pressed state
  // names the jump's level) over "Back" (1, the competitors).
  ButtonSpec start{kDifficulty, kDifficultyStartWidget, kTextStart, {0, 1, kNone, kNone}, {0.5f, kMenuFirstRow - kMenuRowStep}};
  start.elements = {kGameLevelIds[0]};
  buttons.push_back(start);
  ButtonSpec difficultyBack{kDifficulty, 1, kTextBack, {kDifficultyStartWidget, kNone, kNone, kNone},
                            {0.5f, kMenuFirstRow - 2.0f * kMenuRowStep}, kBackAction};
  difficultyBack.screens = {kScreenClasses[kCompetitors].screenId};
  buttons.push_back(difficultyBack);
  // The graphic options: "Screen position" over the three selectors (rows 1-3), then "Confirm"
  // and "Back" (the screen goes back to the hub itself).
  ButtonSpec position{kGraphics, 0, kTextScreenPosition, {kNone, 1, kNone, kNone}, {0.5f, kMenuFirstRow}};
  position.screens = {kScreenClasses[kPosition].screenId};
  buttons.push_back(position);
  buttons.push_back({kGraphics, kGraphicsConfirmWidget, kTextConfirmMode, {4, kGraphicsBackWidget, kNone, kNone},
                     {0.5f, kMenuFirstRow - 4.0f * kMenuRowStep}});
  buttons.push_back({kGraphics, kGraphicsBackWidget, kTextBack, {kGraphicsConfirmWidget, kNone, kNone, kNone},
                     {0.5f, kMenuFirstRow - 5.0f * kMenuRowStep}, kBackAction});
  // The game menu after a level, two columns clear of the pointer (which starts at the middle):
  // "Start" (level 1), "Save" (the save slots), "Statistics" and "Bonus" on the left, "Videos",
  // "Options" and "Main menu" on the right.
  const std::vector<std::uint8_t> storyColumns[2] = {{0, 1, 2, 4}, {8, 3, 5}};
  const std::vector<std::uint32_t> storyTexts[2] = {{kTextStart, kTextSave, kTextStatistics, kTextBonus},
                                                    {kTextVideos, kGlobal | kOptionsTextIndex, kTextMainMenu}};
  const std::vector<std::vector<std::uint8_t>> storyScreens[2] = {{{}, {2}, {10}, {kBonusScreenId}}, {{kVideoScreenId}, {}, {}}};
  for (std::size_t c = 0; c < 2; ++c) {
    const std::vector<std::uint8_t>& rows = storyColumns[c];
    const std::vector<std::uint8_t>& other = storyColumns[1 - c];
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::uint8_t across = r < other.size() ? other[r] : other.back();
      ButtonSpec row{kStory, rows[r], storyTexts[c][r],
                     {r > 0 ? rows[r - 1] : kNone, r + 1 < rows.size() ? rows[r + 1] : kNone, c == 1 ? across : kNone,
                      c == 0 ? across : kNone},
                     {c == 0 ? 0.3f : 0.7f, kMenuFirstRow - kMenuRowStep * static_cast<float>(r)}};
      row.screens = storyScreens[c][r];
      row.width = 0.36f;
      if (c == 0 && r == 0) row.elements = {kGameLevelIds[0]};
      buttons.push_back(row);
    }
  }
  // The record tables: the five ranks under the event selector (widget 0), then "Back".
  for (std::uint8_t r = 0; r < kRecordRanks; ++r)
    buttons.push_back({kRecords, static_cast<std::uint8_t>(r + 1), kTextLevel0,
                       {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(r + 2), kNone, kNone},
                       {kRecordNameColumn, RecordRow(r)}});
  buttons.push_back({kRecords, kRecordsBackWidget, kTextBack, {kRecordRanks, kNone, kNone, kNone},
                     {0.5f, RecordRow(kRecordRanks)}, kBackAction});
  // The screen position: "Back" under the offsets (the screen goes back to 37 itself).
  buttons.push_back({kPosition, 0, kTextBack, {kNone, kNone, kNone, kNone}, {0.5f, kMenuFirstRow - 4.0f * kMenuRowStep}, kBackAction});
  return buttons;
}

// ---- the value selectors -----------------------------------------------------------------------

// The value selectors: a label on the left, the value on the right. The sound options' three
// (one of ten levels each), then the language screen's (its two languages, each named in its own).
struct SelectorSpec {
  std::uint32_t screen;
  std::uint8_t widget;
  std::uint8_t kind;  // the setting the selector edits
  std::uint32_t label;
  std::uint8_t up, down;
  float row;
  std::uint32_t firstEntry, entries;  // FrontEndText
  bool repeat = false;                 // every entry is the first entry's text
};
constexpr float SelectorRow(std::uint32_t i) { return kMenuFirstRow - kMenuRowStep * static_cast<float>(i); }
constexpr std::uint32_t kLevels = 10;
constexpr SelectorSpec kSelectors[] = {
    {kSound, 0, 7, kTextVolume, kNone, 1, SelectorRow(0), kTextLevel0, kLevels},            // the master volume
    {kSound, 1, 9, kTextMusic, 0, 2, SelectorRow(1), kTextLevel0, kLevels},                 // the music's
    {kSound, 2, 8, kTextVoices, 1, kSoundBackWidget, SelectorRow(2), kTextLevel0, kLevels},  // the speech's
    {kLanguage, 0, 1, kTextLanguage, kNone, 1, 0.6f, kTextEnglish, 2},                       // the language
    {kDifficulty, 0, 0, kTextDifficulty, kNone, kDifficultyStartWidget, SelectorRow(0), kTextEasy, 3},  // the mode
    {kGraphics, 1, 13, kTextAspect, 0, 2, SelectorRow(1), kTextAspect43, 4},                   // the aspect
    {kGraphics, 2, 2, kTextBrightness, 1, 4, SelectorRow(2), kTextLevel0, kLevels},            // the gamma
    // The display mode: "Desktop" until a mode is chosen (the screen then shows "%dx%d").
    {kGraphics, 4, 12, kTextDisplayMode, 2, kGraphicsConfirmWidget, SelectorRow(3), kTextDesktop, 8, true},
    {kRecords, 0, 0, kTextEvents, kNone, 1, SelectorRow(0), kTextEvent1, 9},  // the event shown
};
constexpr std::uint32_t kSelectorCount = sizeof kSelectors / sizeof kSelectors[0];
constexpr std::uint32_t kSelectorClass = 397;  // family 12: CKInterfaceButtonDouble
constexpr float kLabelBox[2] = {0.5f, 0.066f};
constexpr float kValueBox[2] = {0.3f, 0.066f};

// Label text object `label`, value text object label + 1. Steps wrap, so validate alone cycles.
kwn::Bytes SelectorRecordOf(const SelectorSpec& s, std::uint32_t label) {
  const ButtonSpec base{s.screen, s.widget, s.label, {s.up, s.down, kNone, kNone}, {0.0f, 0.0f}};
  kwn::KwnBytes out;
  WidgetBase(out, base);
  // Frame states (3 first): the label and value take the buttons' colours of the same state.
  for (std::uint32_t f = 4; f-- > 0;) {
    out.U32(kStateColours[f]).U32(kStateColours[f]).U32(0xFFFFFFFFu).U8(0).F32(0.0f).F32(0.0f);
    for (int p = 0; p < 2; ++p) out.F32(0.0f).F32(0.0f);
    out.U8(0).U8(0).U32(0).U32(0).ShortString("").ShortString("");
  }
  for (std::uint32_t a = 6; a-- > 0;) {  // arrow states (5 first): no arrow parts
    for (int p = 0; p < 2; ++p) out.F32(0.0f).F32(0.0f);
    out.U8(0).U8(0).U32(0).U32(0).NullRef().ShortString("").ShortString("");
  }
  out.F32(kButtonSpeed).F32(kValueBox[0]).F32(kValueBox[1]);
  out.F32(0.0f).F32(0.0f).F32(0.0f);  // part offsets
  out.U8(1).U8(s.kind);               // wrap, setting kind
  out.IdRef(SampleTextId(GlobalText(s.label))).F32(0.0f);
  out.Ref(Graphics(kText2dClass, label)).Ref(Graphics(kText2dClass, label + 1)).NullRef();
  out.NullRef().NullRef().NullRef().NullRef().NullRef();  // no arrow or frame parts, no sounds
  out.U8(static_cast<std::uint8_t>(s.entries));
  for (std::uint32_t e = s.entries; e-- > 0;)
    out.IdRef(SampleTextId(GlobalText(s.firstEntry + (s.repeat ? 0 : e)))).ShortString("").U32(0).U32(0).U32(0);
  return out.Take();
}
kwn::Bytes SelectorRecord(std::uint32_t i, std::uint32_t label) { return SelectorRecordOf(kSelectors[i], label); }

// ---- the level ---------------------------------------------------------------------------------

// `shown`: the display pairs' second objects (the rest null).
kwn::Bytes MenuRecord(std::uint32_t s, const std::vector<KwnObjectRef>& widgets, const std::vector<KwnObjectRef>& shown) {
  const ScreenClass& c = kScreenClasses[s];
  kwn::KwnBytes out;
  out.NullRef().Ref(ClipRef(s)).U32(0);                // owner (the game manager), clip, value pairs
  for (std::uint32_t i = c.pairs; i-- > 0;) out.NullRef().Ref(i < shown.size() ? shown[i] : kKwnNullRef);
  out.U32(0).U32(0).U32(0);                            // 3D and 2D elements, timed effects
  for (std::uint32_t i = 0; i < c.incoming; ++i) out.Ref(i == kExitDoneIncoming ? Graphics(kFlashMessageInClass, s) : kKwnNullRef);
  for (std::uint32_t i = 0; i < c.flash; ++i)
    out.Ref(i == 0                        ? Graphics(kFlashMessageOutClass, s)
            : s == kPosition && i <= 2    ? Graphics(kFlashTextClass, kOffsetText + i - 1)
                                          : kKwnNullRef);
  out.U32(0).U32(0);                                   // video cues, flags
  out.U32(static_cast<std::uint32_t>(widgets.size()));
  for (std::size_t i = widgets.size(); i-- > 0;) out.Ref(widgets[i]);
  return out.Take();
}

// The message box's buttons: 0 and 1 side by side under the text, 2 under them (layouts 5 and 6).
// Their captions are global texts 0-6, which the box sets for each layout.
std::vector<ButtonSpec> BoxButtons() {
  constexpr float kRow = 0.46f;
  return {{kBox, 0, kGlobal | 0, {kNone, 2, kNone, 1}, {0.38f, kRow}},
          {kBox, 1, kGlobal | 1, {kNone, 2, 0, kNone}, {0.62f, kRow}},
          {kBox, 2, kGlobal | 3, {0, kNone, kNone, kNone}, {0.5f, kRow - 0.1f}}};
}
constexpr float kBoxTextPlace[2] = {0.5f, 0.6f};
constexpr float kBoxTextBox[2] = {0.7f, 0.066f};
constexpr float kBoxButtonBox[2] = {0.3f, 0.066f};

// The box screen: its clip, display pair 0 the message text, no incoming or outgoing messages,
// the three buttons, then the lock time.
kwn::Bytes BoxScreenRecord(KwnObjectRef clip, KwnObjectRef message, const std::vector<KwnObjectRef>& buttons) {
  kwn::KwnBytes out;
  out.NullRef().Ref(clip).U32(0);
  out.NullRef().Ref(message);
  out.U32(0).U32(0).U32(0);
  for (int i = 0; i < 12; ++i) out.NullRef();  // six incoming messages, six flash elements
  out.U32(0).U32(0);
  out.U32(static_cast<std::uint32_t>(buttons.size()));
  for (std::size_t i = buttons.size(); i-- > 0;) out.Ref(buttons[i]);
  out.F32(kBoxLockSeconds);
  return out.Take();
}

// A portrait's billboard in the menus' layer: hidden, centred at (x, y), kPortraitHeight square,
// white (the picture as drawn), no picture until the screen gives one.
kwn::Bytes PortraitBillboardRecord(KwnObjectRef previous, KwnObjectRef next, float x, float y) {
  return BillboardRecord(Graphics(kScene2dClass, 0), previous, next, 1, 0xFFFFFFFFu, kPortraitHeight, "", x, y);
}

kwn::LevelFile FrontEndLevel(const kwn::Bytes& clip, const kwn::Bytes& titleClip, const kwn::Bytes& positionClip,
                             const kwn::Bytes& boxClipBytes) {
  kwn::LevelFile level = PlainLevel({SpeechServiceRef()});  // the bonus film's commentary
  level.Class(kFamilyLogic, kLevelObjectClass) = kwn::Fetched(1, {LevelObjectRecord(kFrontEndLevelObjectId)});
  // The renderer's record: its loading lists the video manager, which steps the films.
  AddMenuOnlyGraphicRecord(level);

  // The buttons, their texts in the over-flash layer (hidden until their screen opens).
  const std::vector<ButtonSpec> buttons = Buttons();
  const auto count = static_cast<std::uint32_t>(buttons.size());
  std::vector<kwn::Bytes> buttonRecords, texts;
  std::vector<std::vector<KwnObjectRef>> widgets(kScreens + 1);
  widgets[kLanguage].resize(2, kKwnNullRef);
  widgets[kMain].resize(10, kKwnNullRef);
  widgets[kEvents].resize(11, kKwnNullRef);
  widgets[kOptions].resize(11, kKwnNullRef);
  widgets[kSound].resize(kSoundBackWidget + 1, kKwnNullRef);
  widgets[kControls].resize(kControlsBackWidget + 1, kKwnNullRef);
  widgets[kKeys].resize(kKeysPage2Widget + 1, kKwnNullRef);
  widgets[kSummary].resize(kSummaryBackWidget + 1, kKwnNullRef);
  widgets[kCompetitors].resize(kCompetitorBackWidget + 1, kKwnNullRef);
  widgets[kDifficulty].resize(kDifficultyStartWidget + 1, kKwnNullRef);
  widgets[kGraphics].resize(kGraphicsConfirmWidget + 1, kKwnNullRef);
  widgets[kPosition].resize(1, kKwnNullRef);
  widgets[kStory].resize(9, kKwnNullRef);
  widgets[kRecords].resize(kRecordsBackWidget + 1, kKwnNullRef);
  // The text objects: one per button, then a label and a value per selector.
  struct TextPlace {
    float position[2];
    float box[2];
  };
  std::vector<TextPlace> places;
  for (std::uint32_t i = 0; i < count; ++i) {
    const ButtonSpec& b = buttons[i];
    buttonRecords.push_back(ButtonRecord(b, i));
    widgets[b.screen][b.widget] = Logic(kButtonClass, i);
    places.push_back({{b.position[0], b.position[1]}, {b.width > 0.0f ? b.width : kButtonBox[0], kButtonBox[1]}});
  }
  std::vector<kwn::Bytes> selectorRecords;
  for (std::uint32_t i = 0; i < kSelectorCount; ++i) {
    selectorRecords.push_back(SelectorRecord(i, static_cast<std::uint32_t>(places.size())));
    widgets[kSelectors[i].screen][kSelectors[i].widget] = Logic(kSelectorClass, i);
    places.push_back({{0.4f, kSelectors[i].row}, {kLabelBox[0], kLabelBox[1]}});
    places.push_back({{0.75f, kSelectors[i].row}, {kValueBox[0], kValueBox[1]}});
  }
  // The key configuration's and the key summary's row names.
  std::vector<std::vector<KwnObjectRef>> shown(kScreens);
  // The key summary's pairs: the first player's keys (0-8), the second's (9-17), the names (18-26).
  for (std::uint32_t r = 0; r < kKeyRows; ++r) {
    shown[kKeys].push_back(Graphics(kText2dClass, static_cast<std::uint32_t>(places.size())));
    places.push_back({{kKeyNameColumn, KeyRow(r)}, {kLabelBox[0], kLabelBox[1]}});
  }
  for (const float column : {kKeyCellColumn, kKeySecondColumn, kKeyNameColumn})
    for (std::uint32_t r = 0; r < kKeyRows; ++r) {
      shown[kSummary].push_back(Graphics(kText2dClass, static_cast<std::uint32_t>(places.size())));
      places.push_back({{column, KeyRow(r)}, {kLabelBox[0], kLabelBox[1]}});
    }
  // The record tables' pairs: the ranks' heroes (0-4), then their scores (5-9).
  for (const float column : {kRecordHeroColumn, kRecordScoreColumn})
    for (std::uint32_t r = 0; r < kRecordRanks; ++r) {
      shown[kRecords].push_back(Graphics(kText2dClass, static_cast<std::uint32_t>(places.size())));
      places.push_back({{column, RecordRow(r)}, {column == kRecordHeroColumn ? kNameBox[0] : kValueBox[0], kValueBox[1]}});
    }
  // The competitor screen's pairs: the two portraits (the billboards after the texts), then the
  // two players' names.
  for (std::uint32_t p = 0; p < 2; ++p) shown[kCompetitors].push_back(Graphics(kBillboard2dClass, p));
  for (std::uint32_t p = 0; p < 2; ++p) {
    shown[kCompetitors].push_back(Graphics(kText2dClass, static_cast<std::uint32_t>(places.size())));
    places.push_back({{kPortraitNameColumns[p], kPortraitRow}, {kNameBox[0], kNameBox[1]}});
  }
  const auto textCount = static_cast<std::uint32_t>(places.size());
  // The message box's texts, after the others: the message, then the buttons' captions. They
  // are the children of a scene of their own that no layer draws: the box draws them over its dim.
  const std::uint32_t boxText = textCount;
  places.push_back({{kBoxTextPlace[0], kBoxTextPlace[1]}, {kBoxTextBox[0], kBoxTextBox[1]}});
  const std::vector<ButtonSpec> boxButtons = BoxButtons();
  std::vector<KwnObjectRef> boxWidgets;
  for (const ButtonSpec& b : boxButtons) {
    const auto index = static_cast<std::uint32_t>(buttonRecords.size());
    buttonRecords.push_back(ButtonRecord(b, static_cast<std::uint32_t>(places.size())));
    boxWidgets.push_back(Logic(kButtonClass, index));
    places.push_back({{b.position[0], b.position[1]}, {kBoxButtonBox[0], kBoxButtonBox[1]}});
  }
  const auto allTexts = static_cast<std::uint32_t>(places.size());
  for (std::uint32_t i = 0; i < allTexts; ++i) {
    const TextLook look{static_cast<std::int32_t>(kTitleFontIndex), 0.05f / 0.108f, {places[i].box[0], places[i].box[1]},
                        0xFFFFFFFFu};
    const std::uint32_t first = i < boxText ? 0 : boxText, end = i < boxText ? boxText : allTexts;
    // The menus' layer goes on from its last text to the portraits.
    const KwnObjectRef next = i + 1 < end ? Graphics(kText2dClass, i + 1)
                              : i + 1 == boxText ? Graphics(kBillboard2dClass, 0)
                                                 : kKwnNullRef;
    texts.push_back(Text2dRecord(Graphics(kScene2dClass, i < boxText ? 0 : 1), 1, i == boxText ? 2 : 0, 1,
                                 i > first ? Graphics(kText2dClass, i - 1) : kKwnNullRef, next, places[i].position,
                                 look, kKwnNullRef));
  }
  std::vector<kwn::Bytes> portraits;
  for (std::uint32_t p = 0; p < 2; ++p)
    portraits.push_back(PortraitBillboardRecord(p == 0 ? Graphics(kText2dClass, textCount - 1) : Graphics(kBillboard2dClass, 0),
                                                p == 0 ? Graphics(kBillboard2dClass, 1) : kKwnNullRef,
                                                kPortraitColumns[p], kPortraitRow));
  level.Class(kFamilyGraphics, kBillboard2dClass) = kwn::Created(2, 2, portraits);
  const auto buttonCount = static_cast<std::uint16_t>(buttonRecords.size());
  level.Class(kFamilyLogic, kButtonClass) = kwn::Created(buttonCount, buttonCount, buttonRecords);
  level.Class(kFamilyLogic, kSelectorClass) = kwn::Created(kSelectorCount, kSelectorCount, selectorRecords);
  level.Class(kFamilyGraphics, kText2dClass) =
      kwn::Created(static_cast<std::uint16_t>(allTexts), static_cast<std::uint16_t>(allTexts), texts);
  level.Class(kFamilyGraphics, kScene2dClass) =
      kwn::Created(2, 2, {SceneRecord(Graphics(kText2dClass, 0), Graphics(kBillboard2dClass, 1), textCount + 2),
                          SceneRecord(Graphics(kText2dClass, boxText), Graphics(kText2dClass, allTexts - 1), allTexts - boxText)});
  // The 2D manager's menu manager holds the box's scene without drawing it (disabled): the
  // manager's font, layout and text messages reach the box's texts through it.
  level.Class(kFamilyGraphics, kManager2dClass) = kwn::Fetched(
      1, {kwn::KwnBytes().NullRef().NullRef().U32(0).Ref(Graphics(kMenuManagerClass)).Ref(Graphics(kScene2dClass)).NullRef().NullRef().NullRef().Take()});
  level.Class(kFamilyGraphics, kMenuManagerClass) =
      kwn::Created(1, 1, {kwn::KwnBytes().Ref(Graphics(kScene2dClass, 1)).NullRef().U8(0).Take()});

  // The screens, their clips and the clips' elements.
  std::vector<kwn::Bytes> flashScreens, in, out;
  std::vector<kwn::Bytes> headings(kScreens + 3), accessors(kScreens + 4);
  std::vector<KwnObjectRef> clips;
  for (std::uint32_t s = 0; s < kScreens; ++s) {
    const ScreenClass& c = kScreenClasses[s];
    kwn::Bytes record = MenuRecord(s, widgets[s], shown[s]);
    if (s == kControls) {
      const kwn::Bytes tail = kwn::KwnBytes().NullRef().Take();  // no text for a missing pad
      record.insert(record.end(), tail.begin(), tail.end());
    } else if (s == kKeys || s == kSummary) {  // one bank serves both
      const kwn::Bytes tail = kwn::KwnBytes().Ref(TextAccessorRef(kKeyNamesText)).Take();
      record.insert(record.end(), tail.begin(), tail.end());
    }
    if (s == kCompetitors) {  // the portraits' names in the level's dictionary
      kwn::KwnBytes names;
      for (std::uint32_t t = 0; t < kPortraitCount; ++t) names.ShortString(PortraitName(t).c_str());
      const kwn::Bytes tail = names.Take();
      record.insert(record.end(), tail.begin(), tail.end());
    }
    if (s == kTitle) {
      // No title video, transition or fades; no text list.
      kwn::KwnBytes extra;
      extra.NullRef().NullRef().NullRef().NullRef().U32(0).NullRef();
      const kwn::Bytes tail = extra.Take();
      record.insert(record.end(), tail.begin(), tail.end());
    }
    level.Class(kFamilyLogic, c.classId) = kwn::Created(1, 1, {record});
    flashScreens.push_back(MenuFlashScreenRecord(s, s == kTitle ? titleClip : s == kPosition ? positionClip : clip));
    clips.push_back(ClipRef(s));
    headings[HeadingTextSlot(s)] = Element(s, kHeadingName).Ref(TextAccessorRef(HeadingAccessorSlot(s))).U8(0).F32(0.06f).U32(0).I32(static_cast<std::int32_t>(kTitleFontIndex)).Take();
    in.push_back(Element(s, "exit_done").RefList({}).Take());
    out.push_back(Element(s, "exit").Take());
    accessors[HeadingAccessorSlot(s)] = kwn::KwnBytes().U32(1).IdRef(SampleTextId(c.heading)).Take();
  }
  // The message box: its screen drives its clip, which the flash manager neither updates nor draws.
  FlashScreenSpec boxClip;
  boxClip.activator = Logic(kMenuActivatorClass);
  boxClip.flags = 0x8;  // owner-driven
  flashScreens.push_back(FlashScreenRecord(boxClip, boxClipBytes));
  clips.push_back(ClipRef(kBox));
  level.Class(kFamilyLogic, kBoxScreenClass) = kwn::Created(1, 1, {BoxScreenRecord(ClipRef(kBox), Graphics(kText2dClass, boxText), boxWidgets)});
  level.Class(kFamilyGraphics, kBoxControllerClass) = kwn::Fetched(1, {kwn::KwnBytes().Ref(ScreenRef(kBox)).Take()});
  level.Class(kFamilyGraphics, kFlashManagerClass) = kwn::Fetched(1, {kwn::KwnBytes().RefList(clips).Take()});
  level.Class(kFamilyGraphics, kFlashScreenClass) = kwn::Created(kScreens + 1, kScreens + 1, flashScreens);
  headings[kPromptText] = Element(kTitle, "prompt").Ref(TextAccessorRef(kPromptText)).U8(0).F32(0.08f).U32(0).I32(static_cast<std::int32_t>(kTitleFontIndex)).Take();
  // The offsets start with the heading's text; the screen writes them on entering.
  for (std::uint32_t i = 0; i < 2; ++i)
    headings[kOffsetText + i] = Element(kPosition, i == 0 ? kOffsetXName : kOffsetYName).Ref(TextAccessorRef(HeadingAccessorSlot(kPosition))).U8(0).F32(0.06f).U32(0).I32(static_cast<std::int32_t>(kTitleFontIndex)).Take();
  accessors[kPromptText] = kwn::KwnBytes().U32(1).IdRef(SampleTextId(kBannerTextIndex)).Take();  // "Press Enter"
  accessors[kKeyNamesText] = KeyNamesRecord();
  accessors[kMenuTextsBank] = MenuTextsRecord();
  accessors[kOptionTextsBank] = OneEntryBank(kKeepModeOptionText, kTextKeepModeQuestion);
  level.Class(kFamilyGraphics, kFlashTextClass) = kwn::Created(kScreens + 3, kScreens + 3, headings);
  level.Class(kFamilyGraphics, kFlashMessageInClass) = kwn::Created(kScreens, kScreens, in);
  level.Class(kFamilyGraphics, kFlashMessageOutClass) = kwn::Created(kScreens, kScreens, out);
  level.Class(kFamilyComponent, kTextAccessorClass) = kwn::Created(kScreens + 4, kScreens + 4, accessors);
  level.Class(kFamilyLogic, kMenuActivatorClass) = kwn::Created(1, 1, {kwn::Bytes{}});

  kwn::GameManagerLevelRecord manager;
  for (std::uint32_t s = 0; s < kScreens; ++s) manager.m_Screens[kScreenClasses[s].screenId] = ScreenRef(s);
  // The game menu's further screens (AddFrontEndStoryScreens appends them).
  for (const auto& [screen, id] : {std::pair{kSlots, kSlotsScreenId}, std::pair{kStatistics, kStatisticsScreenId},
                                    std::pair{kBonus, kBonusScreenId}, std::pair{kVideos, kVideoScreenId}})
    manager.m_Screens[id] = ScreenRef(screen);
  manager.m_TextBank = TextAccessorRef(kMenuTextsBank);
  // The score weights level 1 plays with, so that the record tables score as they do there.
  manager.m_ValueRows.fill(kSampleEventWeight);
  manager.m_Texts[3] = TextAccessorRef(kOptionTextsBank);
  AddGameManagerTextLists(level, manager);
  level.Class(kFamilyLogic, kGameManagerFetched) = kwn::Fetched(1, {kwn::WriteGameManagerLevelRecord(manager)});
  return level;
}

}  // namespace

bool AddLevelMessageBox(kwn::LevelFile& level) {
  const kwn::Bytes clipBytes = WriteWithGraphicsEngine("message box clip", nullptr, &BoxClipChunk);
  if (clipBytes.empty()) return false;
  const auto next = [&level](std::uint32_t family, std::uint32_t classId) {
    const kwn::ClassEntry& entry = level.Class(family, classId);
    return entry.m_u16Instances == 0 ? 0u : static_cast<std::uint32_t>(entry.m_InstanceData.size());
  };
  if (level.Class(kFamilyLogic, kBoxScreenClass).m_u16Instances != 0 ||
      level.Class(kFamilyGraphics, kMenuManagerClass).m_u16Instances != 0 ||
      level.Class(kFamilyLogic, kMenuActivatorClass).m_u16Instances == 0) {
    std::fprintf(stderr, "samplegame: the level's message box needs the level's menu activator and no box or menu manager yet\n");
    return false;
  }
  // The texts: the message, then the buttons' captions, the children of a scene no layer draws.
  const std::uint32_t firstText = next(kFamilyGraphics, kText2dClass);
  const std::uint32_t scene = next(kFamilyGraphics, kScene2dClass);
  const std::vector<ButtonSpec> buttons = BoxButtons();
  const auto texts = static_cast<std::uint32_t>(buttons.size() + 1);
  std::vector<KwnObjectRef> widgets;
  for (std::uint32_t i = 0; i < buttons.size(); ++i)
    widgets.push_back(Logic(kButtonClass, level.AppendCreated(kFamilyLogic, kButtonClass, ButtonRecord(buttons[i], firstText + 1 + i))));
  for (std::uint32_t i = 0; i < texts; ++i) {
    const float* position = i == 0 ? kBoxTextPlace : buttons[i - 1].position;
    const float* box = i == 0 ? kBoxTextBox : kBoxButtonBox;
    const TextLook look{static_cast<std::int32_t>(kTitleFontIndex), 0.05f / 0.108f, {box[0], box[1]}, 0xFFFFFFFFu};
    level.AppendCreated(kFamilyGraphics, kText2dClass,
                        Text2dRecord(Graphics(kScene2dClass, scene), 1, i == 0 ? 2 : 0, 1,
                                     i > 0 ? Graphics(kText2dClass, firstText + i - 1) : kKwnNullRef,
                                     i + 1 < texts ? Graphics(kText2dClass, firstText + i + 1) : kKwnNullRef, position, look,
                                     kKwnNullRef));
  }
  level.AppendCreated(kFamilyGraphics, kScene2dClass,
                      SceneRecord(Graphics(kText2dClass, firstText), Graphics(kText2dClass, firstText + texts - 1), texts));
  level.Class(kFamilyGraphics, kMenuManagerClass) =
      kwn::Created(1, 1, {kwn::KwnBytes().Ref(Graphics(kScene2dClass, scene)).NullRef().U8(0).Take()});
  // The clip, owner-driven, after the level's others; the flash manager lists them all.
  FlashScreenSpec spec;
  spec.activator = Logic(kMenuActivatorClass);
  spec.flags = 0x8;
  const std::uint32_t clip = level.AppendCreated(kFamilyGraphics, kFlashScreenClass, FlashScreenRecord(spec, clipBytes));
  std::vector<KwnObjectRef> clips;
  for (std::uint32_t c = 0; c <= clip; ++c) clips.push_back(Graphics(kFlashScreenClass, c));
  level.Class(kFamilyGraphics, kFlashManagerClass) = kwn::Fetched(1, {kwn::KwnBytes().RefList(clips).Take()});
  level.Class(kFamilyLogic, kBoxScreenClass) =
      kwn::Created(1, 1, {BoxScreenRecord(Graphics(kFlashScreenClass, clip), Graphics(kText2dClass, firstText), widgets)});
  level.Class(kFamilyGraphics, kBoxControllerClass) = kwn::Fetched(1, {kwn::KwnBytes().Ref(Logic(kBoxScreenClass)).Take()});
  return true;
}

namespace {

// Level 1's menus: the two pause menus, then the screens the adventure pause leads to. Each has
// the menus' clip with its heading; the buttons' and the display pairs' texts lead the over-flash
// layer's children, hidden until their screen opens.
constexpr float kPauseFirstRow = 0.66f;  // the rows stay clear of the pointer, which starts at the middle
constexpr float kStoryFirstRow = 0.68f, kStoryRowStep = 0.056f;
constexpr float kStoryTextHeight = 0.042f / 0.108f;
constexpr std::uint32_t kNoText = ~0u;

// A text a display pair shows: where, its box, and its fixed text (a FrontEndText; kNoText: the
// screen writes it).
struct PairText {
  std::uint32_t pair;
  float position[2];
  float width;
  std::uint32_t text = kNoText;
};

struct LevelScreenSpec {
  std::uint32_t screen;
  std::uint32_t classId;
  std::uint32_t heading;  // FrontEndText
  std::uint32_t widgets;  // the screen's widget slots
  std::uint32_t pairs;    // its display pairs
  std::vector<ButtonSpec> buttons;
  std::vector<PairText> texts;
  // A clip of its own with further strings, its flash elements from 1 on (literal texts the
  // screen writes); else the clip the screens share.
  kwn::Bytes (*clipChunk)() = nullptr;
  std::vector<ClipLine> flash = {};
};

float StoryRow(std::uint32_t r) { return kStoryFirstRow - kStoryRowStep * static_cast<float>(r); }

// A column of buttons, top to bottom, each the next's up and the previous's down. Off the middle
// column (x 0.5) their boxes are narrow, clear of the pointer, which starts at the middle.
constexpr float kSideColumnWidth = 0.36f;
void Column(std::vector<ButtonSpec>* out, std::uint32_t screen, const std::vector<std::uint8_t>& widgets,
            const std::vector<std::uint32_t>& texts, float x, float firstRow, float step) {
  for (std::size_t r = 0; r < widgets.size(); ++r) {
    out->push_back({screen, widgets[r], texts[r],
                    {r > 0 ? widgets[r - 1] : kNone, r + 1 < widgets.size() ? widgets[r + 1] : kNone, kNone, kNone},
                    {x, firstRow - step * static_cast<float>(r)}});
    if (x != 0.5f) out->back().width = kSideColumnWidth;
  }
}

// The shop's eight articles are these entries of the skill list.
constexpr std::uint32_t kSoldMoves[8] = {2, 3, 11, 12, 13, 19, 21, 22};
// The articles' prices: with the record's 1500, articles 0, 1 and 5 bought (the level's fight
// moves), 2 too dear, 3 waiting for 2, 4 not available, 6 for sale and 7 waiting for 6.
constexpr std::uint32_t kArticlePrices[8] = {500, 500, 2000, 500, 700, 400, 300, 800};
constexpr std::uint32_t kCardCount = 4;
constexpr std::uint32_t kCardPrices[kCardCount] = {200, 400, 5000, 300};
constexpr std::uint8_t kSkillEntries = 23, kSkillWindow = 5;
constexpr float kSkillSpacing = 0.056f;
constexpr float kSkillListRow = 0.5f;  // the window's middle
constexpr float kValueColumn = 0.76f;

std::vector<LevelScreenSpec> LevelScreens() {
  std::vector<LevelScreenSpec> screens;
  // The adventure pause, two columns: "Resume", "Shop", "Skills" and "Post cards" on the left,
  // "Save", "Statistics" and "Quit" on the right.
  LevelScreenSpec story{kPauseStory, kPauseStoryClass, kTextPause, 10, 0, {}, {}};
  Column(&story.buttons, kPauseStory, {0, 1, 6, 7}, {kTextResume, kTextShop, kTextSkills, kTextPostCards}, 0.3f, kPauseFirstRow,
         kMenuRowStep);
  Column(&story.buttons, kPauseStory, {8, 9, 3}, {kTextSave, kTextStatistics, kTextQuit}, 0.7f, kPauseFirstRow, kMenuRowStep);
  for (std::size_t r = 0; r < 3; ++r) {
    story.buttons[r].neighbours[3] = story.buttons[4 + r].widget;
    story.buttons[4 + r].neighbours[2] = story.buttons[r].widget;
  }
  story.buttons[0].shortcut = kBackAction;
  const std::uint8_t storyScreens[] = {0, kShopScreenId, kSkillScreenId, kCardScreenId, kSlotsScreenId, kStatisticsScreenId, 0};
  for (std::size_t r = 1; r + 1 < story.buttons.size(); ++r) story.buttons[r].screens = {storyScreens[r]};
  screens.push_back(story);
  // The event pause: "Resume" over "Quit" (widget 5).
  LevelScreenSpec event{kPauseEvent, kPauseEventClass, kTextEventPause, 7, 0, {}, {}};
  Column(&event.buttons, kPauseEvent, {0, 5}, {kTextResume, kTextQuit}, 0.5f, kPauseFirstRow, kMenuRowStep);
  event.buttons[0].shortcut = kBackAction;
  screens.push_back(event);

  // The shop: the eight articles over "Back" (widget 8, back to play); the money line (pair 0),
  // the price (1) and the status (2) on the right, the bought marks (3-10) beside the articles.
  LevelScreenSpec shop{kShop, kShopClass, kTextShop, 9, 11, {}, {}};
  std::vector<std::uint8_t> articles;
  std::vector<std::uint32_t> names;
  for (std::uint8_t a = 0; a < 8; ++a) {
    articles.push_back(a);
    names.push_back(kTextMove1 + kSoldMoves[a]);
  }
  articles.push_back(8);
  names.push_back(kTextBack);
  Column(&shop.buttons, kShop, articles, names, 0.24f, kStoryFirstRow, 0.05f);
  shop.buttons.back().shortcut = kBackAction;
  shop.texts = {{0, {kValueColumn, StoryRow(0)}, 0.4f, kTextMoneyLine}, {1, {kValueColumn, StoryRow(1)}, 0.4f},
                {2, {kValueColumn, StoryRow(2)}, 0.44f}};
  for (std::uint32_t a = 0; a < 8; ++a)
    shop.texts.push_back({3 + a, {0.5f, kStoryFirstRow - 0.05f * static_cast<float>(a)}, 0.16f, kTextShopList});
  screens.push_back(shop);

  // The skill list: the scrolling list of the 23 moves (widget 0) over "Back" (2); the money (pair
  // 0), the price (1) and the status (2) on the right.
  LevelScreenSpec skills{kSkills, kSkillClass, kTextSkills, 3, 4, {}, {}};
  for (std::uint8_t i = 0; i < kSkillEntries; ++i) {
    ButtonSpec entry{kSkills, i, kTextMove1 + i, {kNone, kNone, kNone, kNone}, {0.26f, kSkillListRow}};
    entry.container = Logic(kScrollingMenuClass);
    entry.width = kSideColumnWidth;
    skills.buttons.push_back(entry);
  }
  ButtonSpec skillsBack{kSkills, 2, kTextBack, {0, kNone, kNone, kNone}, {0.26f, kSkillListRow - 0.2f}, kBackAction};
  skillsBack.width = kSideColumnWidth;
  skills.buttons.push_back(skillsBack);
  skills.texts = {{0, {kValueColumn, StoryRow(0)}, 0.4f}, {1, {kValueColumn, StoryRow(1)}, 0.4f}, {2, {kValueColumn, StoryRow(2)}, 0.44f}};
  screens.push_back(skills);

  // The post cards: four cards (widgets 0-3, each the full-screen clip once bought) over "Back"
  // (16, to the pause); the money (pair 0), the price (1), the status (2) and the card's name (7).
  LevelScreenSpec cards{kCards, kCardClass, kTextPostCards, 17, 8, {}, {}};
  Column(&cards.buttons, kCards, {0, 1, 2, 3, 16}, {kTextCard1, kTextCard1 + 1, kTextCard1 + 2, kTextCard1 + 3, kTextBack}, 0.3f,
         kStoryFirstRow, kStoryRowStep);
  for (std::uint32_t c = 0; c < kCardCount; ++c) cards.buttons[c].video = VideoId(kFullScreenVideo);
  cards.buttons.back().shortcut = kBackAction;
  cards.buttons.back().screens = {kPauseScreenId};
  cards.texts = {{0, {kValueColumn, StoryRow(0)}, 0.4f}, {1, {kValueColumn, StoryRow(1)}, 0.4f},
                 {2, {kValueColumn, StoryRow(2)}, 0.44f}, {7, {kValueColumn, StoryRow(3)}, 0.44f}};
  screens.push_back(cards);

  // The save slots: five slots over "Back" (widget 5, to the pause) on the left, the chosen
  // record's eleven facts (pairs 0-10) on the right, the headers (12 loading, 13 the others) on top.
  LevelScreenSpec slots{kSlots, kSlotsClass, kTextSave, 6, 14, {}, {}};
  Column(&slots.buttons, kSlots, {0, 1, 2, 3, 4, 5},
         {kTextSlot1, kTextSlot1 + 1, kTextSlot1 + 2, kTextSlot1 + 3, kTextSlot1 + 4, kTextBack}, 0.28f, StoryRow(1), kStoryRowStep);
  slots.buttons.back().shortcut = kBackAction;
  slots.buttons.back().screens = {kPauseScreenId};
  for (std::uint32_t f = 0; f < 11; ++f) slots.texts.push_back({f, {0.72f, StoryRow(1) - 0.04f * static_cast<float>(f)}, 0.44f});
  slots.texts.push_back({12, {0.5f, StoryRow(0)}, 0.6f, kTextLoadHeader});
  slots.texts.push_back({13, {0.5f, StoryRow(0)}, 0.6f, kTextSlotHeader});
  screens.push_back(slots);

  // The statistics: the record in play's facts 1-10 (pairs 1-10) over "Back" (widget 0).
  LevelScreenSpec statistics{kStatistics, kStatisticsClass, kTextStatistics, 1, 11, {}, {}};
  statistics.buttons.push_back({kStatistics, 0, kTextBack, {kNone, kNone, kNone, kNone}, {0.5f, 0.2f}, kBackAction});
  for (std::uint32_t f = 1; f < 11; ++f) statistics.texts.push_back({f, {0.5f, StoryRow(0) - 0.045f * static_cast<float>(f - 1)}, 0.6f});
  screens.push_back(statistics);

  // The series, which the event pause's series question leads to: the nine series (widgets 0-8,
  // the events' names) over "Back" (9, back to play) on the left; beside each, the mark of a
  // completed series (pairs 0-8).
  LevelScreenSpec series{kSeries, kSeriesClass, kTextSeries, 10, 9, {}, {}};
  std::vector<std::uint8_t> seriesWidgets;
  std::vector<std::uint32_t> seriesNames;
  for (std::uint8_t i = 0; i < 10; ++i) {
    seriesWidgets.push_back(i);
    seriesNames.push_back(i < 9 ? kTextEvent1 + i : kTextBack);
  }
  Column(&series.buttons, kSeries, seriesWidgets, seriesNames, 0.3f, kStoryFirstRow, 0.05f);
  series.buttons.back().shortcut = kBackAction;
  for (std::uint32_t i = 0; i < 9; ++i)
    series.texts.push_back({i, {0.72f, kStoryFirstRow - 0.05f * static_cast<float>(i)}, 0.3f, kTextSeriesDone});
  screens.push_back(series);

  // The character choice the series leads to: the two heroes, one over the other.
  LevelScreenSpec character{kCharacter, kCharacterClass, kTextCharacter, 2, 0, {}, {}};
  Column(&character.buttons, kCharacter, {0, 1}, {kTextCompetitor1, kTextCompetitor1 + 11}, 0.5f, kPauseFirstRow, kMenuRowStep);
  screens.push_back(character);

  // The series progress after a two-player series' event: the players side by side, each its
  // hero's narrow and localised names (pairs 0-1, 2-3) over the clip's outcome, wins and points
  // (the points' unit, pairs 4-5); "Quit" (0) and "Continue" (1) under them.
  LevelScreenSpec progress{kSeriesProgress, kSeriesProgressClass, kTextProgress, 2, 6, {}, {}};
  progress.buttons = {{kSeriesProgress, 0, kTextQuit, {kNone, kNone, kNone, 1}, {0.3f, 0.2f}},
                      {kSeriesProgress, 1, kTextContinue, {kNone, kNone, 0, kNone}, {0.7f, 0.2f}}};
  for (std::uint32_t p = 0; p < 2; ++p) {
    const float x = p == 0 ? 0.3f : 0.72f;
    progress.texts.push_back({p, {x, 0.66f}, 0.3f});
    progress.texts.push_back({2 + p, {x, 0.61f}, 0.3f});
    progress.texts.push_back({4 + p, {x + 0.12f, 0.33f}, 0.1f, kTextPoints});
  }
  progress.clipChunk = &SeriesProgressClipChunk;
  progress.flash = {std::begin(kProgressLines), std::end(kProgressLines)};
  screens.push_back(progress);

  // The explanation before an event: the event's name (pair 0) over its explanation (1) and the
  // variant's text (2); "Continue" (widget 0, the first focus) under them.
  LevelScreenSpec explanation{kExplanation, kExplanationClass, kTextExplanation, 1, 3, {}, {}};
  explanation.buttons = {{kExplanation, 0, kTextContinue, {kNone, kNone, kNone, kNone}, {0.5f, 0.2f}}};
  explanation.texts = {{0, {0.5f, 0.6f}, 0.6f}, {1, {0.5f, 0.5f}, 0.8f}, {2, {0.5f, 0.42f}, 0.8f}};
  screens.push_back(explanation);
  return screens;
}

std::uint32_t SceneWord(const kwn::Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// A text list of front-end texts.
kwn::Bytes TextList(const std::vector<std::uint32_t>& texts) {
  kwn::KwnBytes out;
  out.U32(static_cast<std::uint32_t>(texts.size()));
  for (const std::uint32_t t : texts) out.IdRef(SampleTextId(kFrontEndTextIndex + t));
  return out.Take();
}

// A vertical scrolling menu of `screen` (its widget 0, `down` below it): its window of `window`
// entries around `row`, an arrow text at each end.
struct ScrollList {
  std::uint32_t screen;
  std::uint8_t down;
  float row;
  std::uint32_t window;
};
kwn::Bytes ScrollListRecord(const ScrollList& list, const std::vector<KwnObjectRef>& entries, KwnObjectRef up, KwnObjectRef down) {
  kwn::KwnBytes out;
  WidgetBase(out, {list.screen, 0, kTextBack, {kNone, list.down, kNone, kNone}, {0.0f, 0.0f}});
  out.Ref(up).NullRef().Ref(down).NullRef();  // the arrows' parts
  // Axis, base offset, the arrows' offsets (above and below the window), speed.
  const float reach = (static_cast<float>(list.window) + 1.0f) * 0.5f * kSkillSpacing;
  out.U32(1).F32(0.0f).F32(list.row + reach).F32(list.row - reach).F32(kButtonSpeed);
  for (std::uint32_t look = 0; look < 5; ++look) {
    for (int p = 0; p < 2; ++p) out.F32(0.05f).F32(0.05f);
    out.U8(0).U8(0).U32(0xFFFFFFFFu).U32(0xFFFFFFFFu).ShortString("").ShortString("").NullRef();
  }
  out.NullRef().F32(0.0f);  // no sounds, no transition delay
  out.U32(static_cast<std::uint32_t>(entries.size()));
  for (const KwnObjectRef entry : entries) out.Ref(entry);
  out.F32(8.0f).F32(4.0f).F32(kSkillSpacing).U32(list.window);  // fade rate, scroll rate, spacing, window
  return out.Take();
}

kwn::Bytes Prices(const std::uint32_t* prices, std::uint32_t count, std::uint32_t total) {
  kwn::KwnBytes out;
  for (std::uint32_t i = 0; i < total; ++i) out.U32(i < count ? prices[i] : 0);
  return out.Take();
}


// Where the screens' scrolling lists stand: the skill list's five moves at a time, the video
// list's films (a window of three).
constexpr float kVideoListRow = 0.6f;
ScrollList ScrollListOf(std::uint32_t screen) {
  return screen == kVideos ? ScrollList{kVideos, 1, kVideoListRow, 3} : ScrollList{kSkills, 2, kSkillListRow, kSkillWindow};
}

// The bonus films' thresholds (birds freed): with none freed, the first is open and the others locked.
constexpr std::uint32_t kBonusThresholds[3] = {0, 2, 5};

// A level screen's record: owner, clip, the display pairs' second objects (`pairs` of them), no
// 3D or 2D elements or effects, six incoming messages (3 "exit_done"), the flash elements, no
// video cues or flags, the widgets.
kwn::Bytes LevelMenuRecord(KwnObjectRef clip, const std::vector<KwnObjectRef>& pairs, KwnObjectRef in,
                           const std::vector<KwnObjectRef>& flash, const std::vector<KwnObjectRef>& widgets) {
  kwn::KwnBytes out;
  out.NullRef().Ref(clip).U32(0);
  for (std::size_t i = pairs.size(); i-- > 0;) out.NullRef().Ref(pairs[i]);
  out.U32(0).U32(0).U32(0);
  for (std::uint32_t i = 0; i < 6; ++i) out.Ref(i == kExitDoneIncoming ? in : kKwnNullRef);
  for (const KwnObjectRef element : flash) out.Ref(element);
  out.U32(0).U32(0);
  out.U32(static_cast<std::uint32_t>(widgets.size()));
  for (std::size_t i = widgets.size(); i-- > 0;) out.Ref(widgets[i]);
  return out.Take();
}

// Appends `screens` to `level`: each screen's buttons (with their texts), its scrolling list, its
// display pairs' texts, its clip (`clipBytes`, with its heading) and its record. The texts lead
// the children of scene `layer` (the over-flash layer of a play level, the front end's text
// layer). False (the reason on stderr) when the level has no menu activator or no such layer, or
// has one of the screens or a scrolling menu already.
bool AppendMenuScreens(kwn::LevelFile& level, const std::vector<LevelScreenSpec>& screens, std::size_t layer,
                       const kwn::Bytes& clipBytes, const char* what, KwnObjectRef commentary = kKwnNullRef) {
  kwn::ClassEntry& layers = level.Class(kFamilyGraphics, kScene2dClass);
  constexpr std::size_t kFirstAt = 12, kCountAt = 20, kSceneBytes = 25;
  bool taken = false;
  for (const LevelScreenSpec& m : screens) taken = taken || level.Class(kFamilyLogic, m.classId).m_u16Instances != 0;
  if (level.Class(kFamilyLogic, kMenuActivatorClass).m_u16Instances == 0 || layers.m_InstanceData.size() <= layer ||
      layers.m_InstanceData[layer].size() != kSceneBytes || taken ||
      level.Class(kFamilyLogic, kScrollingMenuClass).m_u16Instances != 0) {
    std::fprintf(stderr, "samplegame: %s need the level's menu activator and text layer, and none of them yet\n", what);
    return false;
  }
  const KwnObjectRef layerRef = Graphics(kScene2dClass, static_cast<std::uint32_t>(layer));
  const kwn::Bytes layerRecord = layers.m_InstanceData[layer];
  const KwnObjectRef oldFirst = SceneWord(layerRecord, kFirstAt);
  const KwnObjectRef oldLast = SceneWord(layerRecord, kFirstAt + 4);
  const std::uint32_t oldCount = SceneWord(layerRecord, kCountAt);
  const auto next = [&level](std::uint32_t family, std::uint32_t classId) {
    const kwn::ClassEntry& entry = level.Class(family, classId);
    return entry.m_u16Instances == 0 ? 0u : static_cast<std::uint32_t>(entry.m_InstanceData.size());
  };
  // The texts, in order: each screen's buttons', its list's arrows, then its pairs'.
  std::uint32_t textCount = 0;
  for (const LevelScreenSpec& m : screens) {
    textCount += static_cast<std::uint32_t>(m.buttons.size() + m.texts.size());
    for (const ButtonSpec& b : m.buttons)
      if (b.container != kKwnNullRef) {
        textCount += 2;  // the list's arrows
        break;
      }
  }
  const std::uint32_t firstText = next(kFamilyGraphics, kText2dClass);
  std::uint32_t text = firstText;
  const auto appendText = [&](const float* position, float width, float height, KwnObjectRef accessor,
                              const std::u16string& own = u"") {
    const TextLook look{static_cast<std::int32_t>(kTitleFontIndex), height, {width, kButtonBox[1]}, 0xFFFFFFFFu};
    const std::uint32_t i = text - firstText;
    level.AppendCreated(kFamilyGraphics, kText2dClass,
                        Text2dRecord(layerRef, 1, 0, 1, i > 0 ? Graphics(kText2dClass, text - 1) : kKwnNullRef,
                                     i + 1 < textCount ? Graphics(kText2dClass, text + 1) : oldFirst, position, look,
                                     accessor, own));
    return Graphics(kText2dClass, text++);
  };
  const auto accessorOf = [&level](const kwn::Bytes& record) {
    return MakeKwnObjectRef(kFamilyComponent, kTextAccessorClass, level.AppendCreated(kFamilyComponent, kTextAccessorClass, record));
  };
  for (const LevelScreenSpec& m : screens) {
    std::vector<KwnObjectRef> widgets(m.widgets, kKwnNullRef), entries;
    for (const ButtonSpec& b : m.buttons) {
      const KwnObjectRef button = Logic(kButtonClass, level.AppendCreated(kFamilyLogic, kButtonClass, ButtonRecord(b, text)));
      appendText(b.position, b.width > 0.0f ? b.width : kButtonBox[0], 0.05f / 0.108f, kKwnNullRef);
      if (b.container != kKwnNullRef)
        entries.push_back(button);
      else
        widgets[b.widget] = button;
    }
    if (!entries.empty()) {
      // The arrows: "more" marks the menu places at its offset moved along the axis.
      const float nowhere[2] = {0.0f, 0.0f};
      const KwnObjectRef up = appendText(nowhere, 0.1f, kStoryTextHeight, kKwnNullRef, u"^");
      const KwnObjectRef down = appendText(nowhere, 0.1f, kStoryTextHeight, kKwnNullRef, u"v");
      widgets[0] = Logic(kScrollingMenuClass, level.AppendCreated(kFamilyLogic, kScrollingMenuClass,
                                                                  ScrollListRecord(ScrollListOf(m.screen), entries, up, down)));
    }
    std::vector<KwnObjectRef> pairs(m.pairs, kKwnNullRef);
    for (const PairText& t : m.texts) {
      const KwnObjectRef accessor =
          t.text == kNoText ? kKwnNullRef : accessorOf(kwn::KwnBytes().U32(1).IdRef(SampleTextId(kFrontEndTextIndex + t.text)).Take());
      pairs[t.pair] = appendText(t.position, t.width, kStoryTextHeight, accessor);
    }
    // The clip: the menus' panel with the heading; its incoming "exit_done" and outgoing "exit".
    const kwn::Bytes ownClip = m.clipChunk != nullptr ? WriteWithGraphicsEngine("a menu's own clip", nullptr, m.clipChunk) : kwn::Bytes{};
    if (m.clipChunk != nullptr && ownClip.empty()) return false;
    const std::uint32_t clip = next(kFamilyGraphics, kFlashScreenClass);
    const KwnObjectRef clipRef = Graphics(kFlashScreenClass, clip);
    const KwnObjectRef heading = accessorOf(kwn::KwnBytes().U32(1).IdRef(SampleTextId(kFrontEndTextIndex + m.heading)).Take());
    kwn::KwnBytes headingText;
    headingText.ShortString(kHeadingName).Ref(clipRef).U32(0).U8(0);
    headingText.Ref(heading).U8(0).F32(0.06f).U32(0).I32(static_cast<std::int32_t>(kTitleFontIndex));
    const std::uint32_t headingObject = level.AppendCreated(kFamilyGraphics, kFlashTextClass, headingText.Take());
    kwn::KwnBytes in, out;
    in.ShortString("exit_done").Ref(clipRef).U32(0).U8(0).RefList({});
    out.ShortString("exit").Ref(clipRef).U32(0).U8(0);
    const KwnObjectRef inRef = Graphics(kFlashMessageInClass, level.AppendCreated(kFamilyGraphics, kFlashMessageInClass, in.Take()));
    const KwnObjectRef outRef = Graphics(kFlashMessageOutClass, level.AppendCreated(kFamilyGraphics, kFlashMessageOutClass, out.Take()));
    FlashScreenSpec spec;
    spec.texts = {Graphics(kFlashTextClass, headingObject)};
    std::vector<KwnObjectRef> flash = {outRef};
    for (const ClipLine& line : m.flash) {
      kwn::KwnBytes t;
      t.ShortString(line.name).Ref(clipRef).U32(0).U8(0);
      t.NullRef().U8(1).F32(0.045f).U32(0).I32(static_cast<std::int32_t>(kTitleFontIndex));
      flash.push_back(Graphics(kFlashTextClass, level.AppendCreated(kFamilyGraphics, kFlashTextClass, t.Take())));
      spec.texts.push_back(flash.back());
    }
    spec.incoming = {inRef};
    spec.outgoing = {outRef};
    spec.listeners = {ScreenRef(m.screen)};
    spec.activator = Logic(kMenuActivatorClass);
    spec.closeMessage = kMenuClipClose;
    level.AppendCreated(kFamilyGraphics, kFlashScreenClass, FlashScreenRecord(spec, ownClip.empty() ? clipBytes : ownClip));
    // The screen: its clip, its display pairs, incoming message 3 "exit_done", its flash
    // elements (0 "exit"), its widgets, then its class's own part.
    kwn::KwnBytes record;
    record.Append(LevelMenuRecord(clipRef, pairs, inRef, flash, widgets));
    std::vector<std::uint32_t> shopTexts;
    for (std::uint32_t t = 0; t < 8; ++t) shopTexts.push_back(kTextShopList + t);
    if (m.screen == kShop) {
      record.Ref(accessorOf(TextList(shopTexts))).Append(Prices(kArticlePrices, 8, 8)).NullRef();
    } else if (m.screen == kSkills) {
      std::uint32_t prices[kSkillEntries] = {};
      for (std::uint32_t a = 0; a < 8; ++a) prices[kSoldMoves[a]] = kArticlePrices[a];
      record.Append(Prices(prices, kSkillEntries, kSkillEntries)).Ref(accessorOf(TextList(shopTexts)));
    } else if (m.screen == kCards) {
      const std::vector<std::uint32_t> cardTexts = {kTextShopList, kTextShopList + 3, kTextShopList + 2, kTextCardQuestion};
      record.Append(Prices(kCardPrices, kCardCount, 16)).Ref(accessorOf(TextList(cardTexts))).NullRef().NullRef();
    } else if (m.screen == kBonus) {
      record.Append(Prices(kBonusThresholds, 3, 3)).Ref(commentary);  // the first film's commentary
    } else if (m.screen == kVideos) {
      record.NullRef();  // no commentary launcher
    } else if (m.screen == kSeries) {
      for (std::uint32_t i = 0; i < 9; ++i) record.NullRef();  // no objects kept with the screen
    } else if (m.screen == kExplanation) {
      for (std::uint32_t i = 0; i < 9; ++i) record.NullRef();  // no explanation videos
    }
    level.Class(kFamilyLogic, m.classId) = kwn::Created(1, 1, {record.Take()});
  }
  layers.m_InstanceData[layer] =
      SceneRecord(Graphics(kText2dClass, firstText), oldCount == 0 ? Graphics(kText2dClass, text - 1) : oldLast, oldCount + textCount);
  // The flash manager lists every clip of the level.
  std::vector<KwnObjectRef> clips;
  for (std::uint32_t c = 0; c < next(kFamilyGraphics, kFlashScreenClass); ++c) clips.push_back(Graphics(kFlashScreenClass, c));
  level.Class(kFamilyGraphics, kFlashManagerClass) = kwn::Fetched(1, {kwn::KwnBytes().RefList(clips).Take()});
  return true;
}

// The game menu's further screens on the front end:
// - the save slots (2): as level 1's, "Back" to the main menu (where the screen itself goes);
// - the statistics (10): as level 1's (its "Back" goes to the game menu);
// - the bonus (11): the three bonus films (widgets 2-4, the full-screen clip each, open from 0, 2
//   and 5 freed birds) over "Back" (5, the first focus, to the game menu); the note (pair 0) and
//   the birds each film needs (pairs 1-3); the first film's commentary is the front end's speech
//   sequence, timed on the film (AddFrontEndSpeech);
// - the videos (24): a scrolling list of the two films (the full-screen clip, which no level
//   lists, and the loading film, which the levels list) over "Back" (1); the note (pair 0).
std::vector<LevelScreenSpec> FrontEndStoryScreens() {
  std::vector<LevelScreenSpec> screens;
  for (LevelScreenSpec& m : LevelScreens())
    if (m.screen == kSlots || m.screen == kStatistics) screens.push_back(m);
  screens[0].buttons.back().screens = {kScreenClasses[kMain].screenId};

  LevelScreenSpec bonus{kBonus, kBonusClass, kTextBonus, 6, 4, {}, {}};
  Column(&bonus.buttons, kBonus, {2, 3, 4, 5}, {kTextBonusFilm1, kTextBonusFilm1 + 1, kTextBonusFilm1 + 2, kTextBack}, 0.3f,
         StoryRow(2), kMenuRowStep);
  for (std::size_t k = 0; k < 3; ++k) bonus.buttons[k].video = VideoId(kFullScreenVideo);
  bonus.buttons.back().shortcut = kBackAction;
  bonus.buttons.back().screens = {kScreenClasses[kStory].screenId};
  bonus.texts = {{0, {0.5f, StoryRow(0)}, 0.8f, kTextBonusNote}};
  for (std::uint32_t k = 0; k < 3; ++k)
    bonus.texts.push_back({1 + k, {0.72f, StoryRow(2) - kMenuRowStep * static_cast<float>(k)}, 0.3f, kTextBonusNeed1 + k});
  screens.push_back(bonus);

  LevelScreenSpec videos{kVideos, kVideoClass, kTextVideos, 2, 2, {}, {}};
  const CKUniqueId films[2] = {VideoId(kFullScreenVideo), VideoId(kLoadingVideo)};
  for (std::uint8_t i = 0; i < 2; ++i) {
    ButtonSpec entry{kVideos, i, kTextVideoFilm1 + i, {kNone, kNone, kNone, kNone}, {0.5f, kVideoListRow}};
    entry.container = Logic(kScrollingMenuClass);
    entry.video = films[i];
    videos.buttons.push_back(entry);
  }
  ButtonSpec videosBack{kVideos, 1, kTextBack, {0, kNone, kNone, kNone}, {0.5f, kVideoListRow - 0.2f}, kBackAction};
  videosBack.screens = {kScreenClasses[kStory].screenId};
  videos.buttons.push_back(videosBack);
  videos.texts = {{0, {0.5f, StoryRow(0)}, 0.8f, kTextVideoNote}};
  screens.push_back(videos);
  return screens;
}

}  // namespace

std::vector<SampleFile> FrontEndFiles() {
  const kwn::Bytes clip = WriteWithGraphicsEngine("menu clip", nullptr, &MenuClipChunk);
  const kwn::Bytes title = WriteWithGraphicsEngine("title clip", nullptr, &TitleClipChunk);
  const kwn::Bytes position = WriteWithGraphicsEngine("screen position clip", nullptr, &PositionClipChunk);
  const kwn::Bytes box = WriteWithGraphicsEngine("message box clip", nullptr, &BoxClipChunk);
  kwn::LocEntry fonts;
  if (clip.empty() || title.empty() || position.empty() || box.empty() || !Sample2dLocEntry(&fonts))
    return {{"LVL000/LVL00.KWN", {}}};
  kwn::LevelFile level = FrontEndLevel(clip, title, position, box);
  if (!AddCompetitorPortraits(level)) return {{"LVL000/LVL00.KWN", {}}};
  const KwnObjectRef commentary = AddFrontEndSpeech(level);
  if (!AppendMenuScreens(level, FrontEndStoryScreens(), 0, clip, "the game menu's screens", commentary))
    return {{"LVL000/LVL00.KWN", {}}};
  std::vector<SampleFile> files = {{"LVL000/LVL00.KWN", level.Build()}};
  for (std::uint32_t language = 0; language < kLanguageCount; ++language) {
    char name[32];
    std::snprintf(name, sizeof name, "LVL000/%02uLLOC00.KWN", language);
    files.push_back({name, kwn::BuildLocalisation({{kFamilyLogic, kLocManagerClass, {}}, fonts, SpeechLocalisationEntry(false)})});
  }
  return files;
}

bool AddLevelPauseMenus(kwn::LevelFile& level) {
  const kwn::Bytes clipBytes = WriteWithGraphicsEngine("pause menu clip", nullptr, &PauseClipChunk);
  if (clipBytes.empty()) return false;
  constexpr std::size_t kOverFlash = 2;
  return AppendMenuScreens(level, LevelScreens(), kOverFlash, clipBytes, "the level's pause menus");
}

bool AddPlayLevelPauseMenus(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager) {
  if (level.Class(kFamilyGraphics, kManager2dClass).m_u16Instances != 0 ||
      level.Class(kFamilyLogic, kMenuActivatorClass).m_u16Instances != 0) {
    std::fprintf(stderr, "samplegame: the level's pause menus need a level without 2D layers or menus\n");
    return false;
  }
  AddMenuOnly2dLayers(level);
  level.Class(kFamilyLogic, kMenuActivatorClass) = kwn::Created(1, 1, {kwn::Bytes{}});
  if (!AddLevelMessageBox(level) || !AddLevelPauseMenus(level)) return false;
  manager.m_TextBank =
      MakeKwnObjectRef(kFamilyComponent, kTextAccessorClass, level.AppendCreated(kFamilyComponent, kTextAccessorClass, HudTextBankRecord()));
  NameLevelPauseScreens(manager);
  return true;
}

namespace {

// ---- level 1's record screens ------------------------------------------------------------------

// The details' clip strings: the hero and the event, then per row (8) the label, the value, "x",
// the weight and the unit, then the total's label, the total and the unit (flash elements 1-45).
// Their names' lengths size their boxes.
constexpr std::uint32_t kDetailRows = 8, kDetailElements = 46;
constexpr float kDetailColumns[5] = {30.0f, 170.0f, 240.0f, 256.0f, 300.0f};
constexpr const char* kDetailColumnNames[5] = {"record_item_label_%u_text", "record_value_%u_", "rx%u", "rw%u_", "ru%u_"};
std::vector<std::string> DetailElementNames() {
  std::vector<std::string> names = {"exit", "record_hero_name_text", "record_event_name_text"};
  for (std::uint32_t r = 0; r < kDetailRows; ++r)
    for (const char* column : kDetailColumnNames) {
      char name[40];
      std::snprintf(name, sizeof name, column, r);
      names.push_back(name);
    }
  names.insert(names.end(), {"record_total_label_", "record_total_", "record_unit_"});
  return names;
}
kwn::Bytes RecordDetailsClipChunk() {
  static std::vector<std::string> names;  // the clip keeps the lines' names while it is written
  names = DetailElementNames();
  std::vector<ClipLine> lines;
  lines.push_back({names[1].c_str(), 30.0f, -78.0f});
  lines.push_back({names[2].c_str(), 150.0f, -78.0f});
  for (std::uint32_t r = 0; r < kDetailRows; ++r)
    for (std::uint32_t c = 0; c < 5; ++c)
      lines.push_back({names[3 + 5 * r + c].c_str(), kDetailColumns[c], -98.0f - 17.0f * static_cast<float>(r)});
  for (std::uint32_t c = 0; c < 3; ++c) lines.push_back({names[43 + c].c_str(), kDetailColumns[c == 2 ? 2 : c], -240.0f});
  return LoweredClipChunk(lines);
}

// A text of the over-flash layer the record screens write: where it stands, its box and height.
struct LevelText {
  float position[2];
  float box[2];
  float height;
};

// The record tables in play sit lower than the front end's, clear of the level's title.
constexpr float kLevelRecordDrop = 0.08f;
// The name entry: the letters' row, their "+" above and "-" below, "OK" under them.
constexpr float kLetterRow = 0.5f, kLetterStep = 0.1f, kLetterColumns[3] = {0.4f, 0.5f, 0.6f};
constexpr float kSmallestLetter = 0.06f / 0.108f, kLargestLetter = 0.09f / 0.108f, kLetterPulse = 0.6f;

}  // namespace

void AddGameManagerTextLists(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager) {
  const auto list = [&level](std::uint32_t first, std::uint32_t entries) {
    kwn::KwnBytes out;
    out.U32(entries);
    for (std::uint32_t e = 0; e < entries; ++e) out.IdRef(SampleTextId(kFrontEndTextIndex + first + e));
    return MakeKwnObjectRef(kFamilyComponent, kTextAccessorClass, level.AppendCreated(kFamilyComponent, kTextAccessorClass, out.Take()));
  };
  manager.m_Texts[1] = list(kTextCompetitor1, kCompetitorCount);
  // An event's list: entry 0 its name, entry 1 its explanation (the explanation screen shows both).
  // The chariot race's (event 8) goes on to entries 4-6, its three variants' texts, which that
  // screen shows outside a two-player series; the others end at entry 1, so that their attempts'
  // target texts (entries 4-6 of the other events) stay empty.
  constexpr std::uint32_t kVariantEvent = 8;
  for (std::uint32_t e = 0; e < manager.m_EventTexts.size(); ++e) {
    kwn::KwnBytes named;
    named.U32(e == kVariantEvent ? 7 : 2);
    named.IdRef(SampleTextId(kFrontEndTextIndex + kTextEvent1 + e)).IdRef(SampleTextId(kFrontEndTextIndex + kTextExplain1 + e));
    if (e == kVariantEvent) {
      named.NullRef().NullRef();
      for (std::uint32_t v = 0; v < 3; ++v) named.IdRef(SampleTextId(kFrontEndTextIndex + kTextChariotVariant1 + v));
    }
    manager.m_EventTexts[e] =
        MakeKwnObjectRef(kFamilyComponent, kTextAccessorClass, level.AppendCreated(kFamilyComponent, kTextAccessorClass, named.Take()));
  }
  manager.m_EventMenuTexts[0] = list(kTextJumpItem, 5);
  manager.m_EventMenuTexts[5] = list(kTextHammerItem, 4);  // the hammer's
  // The default records: "AAA" to "EEE", every item of rank r worth kDefaultRecordItems[r].
  constexpr std::uint8_t kHeroes[5] = {4, 0, 8, 3, 11};
  for (std::uint32_t r = 0; r < 5; ++r) {
    const std::u16string name(3, static_cast<char16_t>(u'A' + r));
    for (std::uint32_t e = 0; e < 9; ++e) {
      manager.m_Names[r][e] = name;
      manager.m_Characters[r][e] = kHeroes[r];
    }
    manager.m_Values[r].fill(kDefaultRecordItems[r]);
  }
}

bool AddLevelRecordScreens(kwn::LevelFile& level) {
  const kwn::Bytes clipBytes = WriteWithGraphicsEngine("record screens' clip", nullptr, &PauseClipChunk);
  const kwn::Bytes detailsBytes = WriteWithGraphicsEngine("record details clip", nullptr, &RecordDetailsClipChunk);
  if (clipBytes.empty() || detailsBytes.empty()) return false;
  kwn::ClassEntry& layers = level.Class(kFamilyGraphics, kScene2dClass);
  constexpr std::size_t kOverFlash = 2, kFirstAt = 12, kCountAt = 20, kSceneBytes = 25;
  if (level.Class(kFamilyLogic, kMenuActivatorClass).m_u16Instances == 0 || layers.m_InstanceData.size() <= kOverFlash ||
      layers.m_InstanceData[kOverFlash].size() != kSceneBytes || level.Class(kFamilyLogic, kRecordTablesClass).m_u16Instances != 0) {
    std::fprintf(stderr, "samplegame: the level's record screens need its menu activator and over-flash layer, and no record screen yet\n");
    return false;
  }
  const auto next = [&level](std::uint32_t family, std::uint32_t classId) {
    const kwn::ClassEntry& entry = level.Class(family, classId);
    return entry.m_u16Instances == 0 ? 0u : static_cast<std::uint32_t>(entry.m_InstanceData.size());
  };
  // The texts are collected first (their objects' indices follow the level's texts), then
  // written as one run that leads the over-flash layer's children.
  const std::uint32_t firstText = next(kFamilyGraphics, kText2dClass);
  std::vector<LevelText> texts;
  const auto text = [&](LevelText t) {
    texts.push_back(t);
    return firstText + static_cast<std::uint32_t>(texts.size() - 1);
  };
  const auto button = [&](const ButtonSpec& b) {
    const std::uint32_t t = text({{b.position[0], b.position[1]}, {kButtonBox[0], kButtonBox[1]}, 0.05f / 0.108f});
    return Logic(kButtonClass, level.AppendCreated(kFamilyLogic, kButtonClass, ButtonRecord(b, t)));
  };
  const float row0 = kMenuFirstRow - kLevelRecordDrop;
  const auto rankRow = [row0](std::uint32_t r) { return row0 - kMenuRowStep * static_cast<float>(r + 1); };

  // The record tables: the event selector, the ranks' names (widgets 1-5), "Back" (6); the ranks'
  // heroes (pairs 0-4) and scores (5-9).
  std::vector<KwnObjectRef> tableWidgets(kRecordsBackWidget + 1, kKwnNullRef);
  {
    const SelectorSpec selector{kRecords, 0, 0, kTextEvents, kNone, 1, row0, kTextEvent1, 9};
    const std::uint32_t label = text({{0.4f, row0}, {kLabelBox[0], kLabelBox[1]}, 0.05f / 0.108f});
    text({{0.75f, row0}, {kValueBox[0], kValueBox[1]}, 0.05f / 0.108f});
    tableWidgets[0] = Logic(kSelectorClass, level.AppendCreated(kFamilyLogic, kSelectorClass, SelectorRecordOf(selector, label)));
  }
  for (std::uint8_t r = 0; r < kRecordRanks; ++r)
    tableWidgets[r + 1] = button({kRecords, static_cast<std::uint8_t>(r + 1), kTextLevel0,
                                  {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(r + 2), kNone, kNone},
                                  {kRecordNameColumn, rankRow(r)}});
  tableWidgets[kRecordsBackWidget] = button({kRecords, kRecordsBackWidget, kTextBack, {kRecordRanks, kNone, kNone, kNone},
                                             {0.5f, rankRow(kRecordRanks)}, kBackAction});
  std::vector<KwnObjectRef> tablePairs;
  for (const float column : {kRecordHeroColumn, kRecordScoreColumn})
    for (std::uint32_t r = 0; r < kRecordRanks; ++r)
      tablePairs.push_back(Graphics(kText2dClass, text({{column, rankRow(r)},
                                                        {column == kRecordHeroColumn ? kNameBox[0] : kValueBox[0], kValueBox[1]},
                                                        0.05f / 0.108f})));

  // The record details: "OK" (widget 0, the back action too); pair 0 the hero's narrow name.
  std::vector<KwnObjectRef> detailWidgets = {button({kRecordDetails, 0, kTextOk, {kNone, kNone, kNone, kNone}, {0.82f, 0.1f}, kBackAction})};
  const std::vector<KwnObjectRef> detailPairs = {
      Graphics(kText2dClass, text({{0.8f, 0.657f}, {kValueBox[0], kValueBox[1]}, 0.035f / 0.108f})), kKwnNullRef, kKwnNullRef};

  // The name entry: "OK" (0) under the letters; 1, 3, 5 step a letter down, 2, 4, 6 up.
  std::vector<KwnObjectRef> nameWidgets(7, kKwnNullRef);
  const float okRow = kLetterRow - 2.2f * kLetterStep;
  nameWidgets[0] = button({kRecordName, 0, kTextOk, {3, kNone, kNone, kNone}, {0.5f, okRow}});
  for (std::uint8_t k = 0; k < 3; ++k) {
    const auto down = static_cast<std::uint8_t>(1 + 2 * k), up = static_cast<std::uint8_t>(2 + 2 * k);
    const std::uint8_t left = k > 0 ? static_cast<std::uint8_t>(down - 2) : kNone, right = k < 2 ? static_cast<std::uint8_t>(down + 2) : kNone;
    nameWidgets[down] = button({kRecordName, down, kTextLetterDown, {up, 0, left, right}, {kLetterColumns[k], kLetterRow - kLetterStep}});
    nameWidgets[up] = button({kRecordName, up, kTextLetterUp,
                              {kNone, down, k > 0 ? static_cast<std::uint8_t>(up - 2) : kNone, k < 2 ? static_cast<std::uint8_t>(up + 2) : kNone},
                              {kLetterColumns[k], kLetterRow + kLetterStep}});
  }
  std::vector<KwnObjectRef> namePairs;
  for (std::uint32_t k = 0; k < 3; ++k)
    namePairs.push_back(Graphics(kText2dClass, text({{kLetterColumns[k], kLetterRow}, {0.1f, 0.12f}, kLargestLetter})));
  namePairs.push_back(Graphics(kText2dClass, text({{0.5f, kLetterRow + 2.0f * kLetterStep}, {kButtonBox[0], kButtonBox[1]}, 0.05f / 0.108f})));
  namePairs.insert(namePairs.end(), {kKwnNullRef, kKwnNullRef});  // no players' marks in the sample

  // The texts, hidden until their screen opens, ahead of the layer's others.
  const kwn::Bytes layer = layers.m_InstanceData[kOverFlash];
  const KwnObjectRef oldFirst = SceneWord(layer, kFirstAt);
  const KwnObjectRef oldLast = SceneWord(layer, kFirstAt + 4);
  const std::uint32_t oldCount = SceneWord(layer, kCountAt);
  const auto count = static_cast<std::uint32_t>(texts.size());
  for (std::uint32_t i = 0; i < count; ++i) {
    const TextLook look{static_cast<std::int32_t>(kTitleFontIndex), texts[i].height, {texts[i].box[0], texts[i].box[1]}, 0xFFFFFFFFu};
    level.AppendCreated(kFamilyGraphics, kText2dClass,
                        Text2dRecord(OverFlashLayerRef(), 1, 0, 1, i > 0 ? Graphics(kText2dClass, firstText + i - 1) : kKwnNullRef,
                                     i + 1 < count ? Graphics(kText2dClass, firstText + i + 1) : oldFirst, texts[i].position, look,
                                     kKwnNullRef));
  }
  level.Class(kFamilyGraphics, kScene2dClass).m_InstanceData[kOverFlash] =
      SceneRecord(Graphics(kText2dClass, firstText), oldCount == 0 ? Graphics(kText2dClass, firstText + count - 1) : oldLast,
                  oldCount + count);

  // The clips: each the menus' panel with its heading, its incoming "exit_done" and outgoing "exit".
  const auto accessor = [&level](std::uint32_t frontEndText) {
    return MakeKwnObjectRef(kFamilyComponent, kTextAccessorClass,
                            level.AppendCreated(kFamilyComponent, kTextAccessorClass,
                                                kwn::KwnBytes().U32(1).IdRef(SampleTextId(kFrontEndTextIndex + frontEndText)).Take()));
  };
  const auto flashText = [&level](const char* name, KwnObjectRef clip, KwnObjectRef source, bool literal, float size) {
    kwn::KwnBytes t;
    t.ShortString(name).Ref(clip).U32(0).U8(0);
    t.Ref(source).U8(literal ? 1 : 0).F32(size).U32(0).I32(static_cast<std::int32_t>(kTitleFontIndex));
    return Graphics(kFlashTextClass, level.AppendCreated(kFamilyGraphics, kFlashTextClass, t.Take()));
  };
  struct Screen {
    std::uint32_t classId, heading;
    const kwn::Bytes* clip;
  };
  const Screen screens[3] = {{kRecordTablesClass, kTextRecords, &clipBytes},
                             {kRecordDetailsClass, kTextResult, &detailsBytes},
                             {kRecordNameClass, kTextNewRecord, &clipBytes}};
  const std::vector<std::string> detailNames = DetailElementNames();
  for (const Screen& screen : screens) {
    const KwnObjectRef clipRef = Graphics(kFlashScreenClass, next(kFamilyGraphics, kFlashScreenClass));
    FlashScreenSpec spec;
    spec.texts = {flashText(kHeadingName, clipRef, accessor(screen.heading), false, 0.06f)};
    kwn::KwnBytes in, out;
    in.ShortString("exit_done").Ref(clipRef).U32(0).U8(0).RefList({});
    out.ShortString("exit").Ref(clipRef).U32(0).U8(0);
    const KwnObjectRef inRef = Graphics(kFlashMessageInClass, level.AppendCreated(kFamilyGraphics, kFlashMessageInClass, in.Take()));
    const KwnObjectRef outRef = Graphics(kFlashMessageOutClass, level.AppendCreated(kFamilyGraphics, kFlashMessageOutClass, out.Take()));
    std::vector<KwnObjectRef> flash = {outRef};
    if (screen.classId == kRecordDetailsClass) {
      // Elements 1-45: literal texts the screen writes; the unit (45) reads "pts".
      const KwnObjectRef unit = accessor(kTextPoints);
      for (std::uint32_t e = 1; e < kDetailElements; ++e) {
        const bool isUnit = e == kDetailElements - 1;
        flash.push_back(flashText(detailNames[e].c_str(), clipRef, isUnit ? unit : kKwnNullRef, !isUnit, e <= 2 ? 0.045f : 0.035f));
      }
      spec.texts.insert(spec.texts.end(), flash.begin() + 1, flash.end());
    }
    spec.incoming = {inRef};
    spec.outgoing = {outRef};
    spec.listeners = {Logic(screen.classId)};
    spec.activator = Logic(kMenuActivatorClass);
    spec.closeMessage = kMenuClipClose;
    level.AppendCreated(kFamilyGraphics, kFlashScreenClass, FlashScreenRecord(spec, *screen.clip));
    kwn::Bytes record;
    if (screen.classId == kRecordTablesClass) {
      record = LevelMenuRecord(clipRef, tablePairs, inRef, flash, tableWidgets);
    } else if (screen.classId == kRecordDetailsClass) {
      record = LevelMenuRecord(clipRef, detailPairs, inRef, flash, detailWidgets);
    } else {
      record = LevelMenuRecord(clipRef, namePairs, inRef, flash, nameWidgets);
      // Two triples of words and a word kept with the screen; the letters' heights and pulse.
      kwn::KwnBytes tail;
      for (int w = 0; w < 6; ++w) tail.U32(0);
      tail.F32(kSmallestLetter).F32(kLargestLetter).U32(0).F32(kLetterPulse);
      const kwn::Bytes more = tail.Take();
      record.insert(record.end(), more.begin(), more.end());
    }
    level.Class(kFamilyLogic, screen.classId) = kwn::Created(1, 1, {record});
  }
  // The flash manager lists every clip of the level.
  std::vector<KwnObjectRef> clips;
  for (std::uint32_t c = 0; c < next(kFamilyGraphics, kFlashScreenClass); ++c) clips.push_back(Graphics(kFlashScreenClass, c));
  level.Class(kFamilyGraphics, kFlashManagerClass) = kwn::Fetched(1, {kwn::KwnBytes().RefList(clips).Take()});
  // The lists the screens read, in the game manager's record.
  AddGameManagerTextLists(level, SampleLevelManager());
  WriteSampleLevelManager(level);
  return true;
}

void AddMessageBoxGameEntries(kwn::GameFile& game) {
  kwn::GameEntry box;
  box.m_Type = MakeTypeId(kFamilyGraphics, kBoxControllerClass);
  box.m_bCreate = true;
  box.m_Ids = {kwn::MakeId(0x5B000010)};
  box.m_Data = {kwn::Bytes{}};
  kwn::GameEntry manager;
  manager.m_Type = MakeTypeId(kFamilyGraphics, kManager2dClass);
  manager.m_Data = {kwn::KwnBytes().Ref(Graphics(kBoxControllerClass)).Take()};
  game.m_Entries.push_back(box);
  game.m_Entries.push_back(manager);
}

}  // namespace sample
