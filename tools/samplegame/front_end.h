#pragma once
// The front end, level 0 (LVL000/LVL00.KWN): the game's screens the flow opens before play.
// - the language screen (25, CKZqMenuLanguage): the language selector (widget 0, "English" or
//   "Français": a step switches the texts at once) over its OK button (widget 1, the first focus);
// - the title (23, CKZqMenuPressStart): the sample's title and "Press Enter";
// - the PC main menu (41, CKZqMenuMain_PC): widget 0 "Adventure" (its pressed state names
//   game level 1), 8 "Events" (its pressed state schedules screen 15), 9 "Records" (screen 3), then the disabled
//   widgets 1, 3 ("Two-player series": its pressed state schedules screen 15), 4 and 5, 2 "Options", 6 "Video" (plays the full-screen clip), 7 "Quit";
// - the events screen (15, CKZqMenuZendraTest): nine event buttons in a 3 x 3 grid (each chooses its
//   event index and goes on to the competitors), the
//   series button and widget 10 "Back" (screen 41; also on the back action);
// - the options hub (36, CKZqMenuOptionOutGamePC): widget 1 "Sound" (screen 31), 3 "Controls",
//   5 "Graphics" (screen 37), 8 "Defaults", 9 "Apply", 10 "Back";
// - the graphic options (37, CKZqMenuOptionGraphicOutGamePC, from the hub's widget 5): widget 0 "Screen position"
//   (screen 27), the selectors 1 (the aspect), 2 (the brightness, the first focus) and 4 (the
//   display mode: "%dx%d" once one is chosen), 6 "Confirm" (the 10-second question) and 5 "Back";
// - the screen position (27, CKZqMenuOptionScreenOutGame): the offsets "X : +0" and "Y : +0"
//   (flash elements 1 and 2), which the arrows move, and widget 0 "Back" (screen 37);
// - the sound options (31, CKZqMenuOptionSoundOutGame): value selectors for the volume (widget 0,
//   the master volume), the music (1) and the voices (2), ten levels each, and 4 "Back";
// - the controls (38, CKZqMenuOptionControlsOutGamePC), reached from the hub's widget 3
//   "Controls": widget 0 "Keys" (screen 39), 1 "Key summary" (screen 40), 3 "Default keys" (the
//   first player's keys back to their defaults) and 5 "Back";
// - the key configuration (39, CKZqMenuOptionKeyboardConfigOutGamePC): nine rows, each a name
//   (display pair r) and the first player's key (widget r, its glyph), 19 and 20 the pages,
//   18 "Back". Its text bank: the rows' names of both pages (page x 9 + row) and entry 18, the
//   refusal of a taken key;
// - the key summary (40, CKZqMenuOptionRecapitulationOutGamePC): the shown actions' names
//   (display pairs 18-26, from the same bank), widget 0 the next page, 1 the first, 2 "Back";
// - the competitors (13, CKZqMenuZendraChar), reached from the events screen's first button:
//   twelve competitor buttons in three columns (the player record unlocks them) and 12 "Back";
//   under them the players' portraits (billboards 0 and 1, the level dictionary's pictures,
//   portraits.h) and names (display pairs 0-3);
// - the difficulty (14, CKZqMenuZendraMode): the mode selector (widget 0: easy, normal, hard),
//   2 "Start" (the first focus; its pressed state names game level 1, the jump's) and 1 "Back";
// - the record tables (3, CKZqMenuRecord), from the main menu's widget 9 "Records": the event
//   selector (widget 0), the five ranks (widgets 1-5, each showing its holder's name; the hero
//   and the score in display pairs 0-4 and 5-9) and 6 "Back";
// - the game menu after a level (8, CKZqMenuStory): widget 0 "Start" (its pressed state names
//   game level 1), 3 "Options", 5 "Main menu" (asks menu text 30, then the main menu).
// Each screen draws a flash clip (a panel, its heading as a flash text, a bar that slides
// out when the screen leaves: its outgoing message "exit" plays the "leave" frames, whose
// end sends back the incoming message "exit_done", the screen's incoming entry 3). The
// buttons' labels are texts of the 2D manager's over-flash layer, drawn over the clips;
// their words are global texts, in English and French. One sample activator (family 12
// class 2005) runs the clips. The message box (the game file's CFlashMessageBox2d) asks its
// questions on the front end's box screen: the main menu's "Quit" asks one.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/kwn_writer.h"
#include "tests/support/manager_record_writer.h"
#include "tools/samplegame/structure.h"

namespace sample {

constexpr std::uint32_t kMenuActivatorClass = 2005;  // family 12: CKSampleMenuActivator
constexpr std::uint32_t kButtonClass = 396;           // family 12: CKInterfaceButton

// The front end's texts, appended to the global texts after kFrontEndTextIndex.
inline constexpr std::uint32_t kFrontEndTextIndex = kBannerTextIndex + 1;
enum FrontEndText : std::uint32_t {
  kTextLanguage, kTextOk, kTextMainMenu, kTextAdventure, kTextLoad, kTextTwoPlayerSeries, kTextEventsOne,
  kTextEventsTwo, kTextVideo, kTextQuit, kTextEvents, kTextSeries, kTextBack, kTextPlaycore, kTextEvent1,
  kTextSound = kTextEvent1 + 9, kTextVolume, kTextMusic, kTextVoices, kTextDefaults, kTextApply, kTextLevel0,
  kTextControls = kTextLevel0 + 10, kTextKeys, kTextPage1, kTextPage2, kTextKeyTaken, kTextSummary,
  // The key configuration's row names: page 0's nine rows, then page 1's eight.
  kTextBindingName, kTextEnglish = kTextBindingName + 17, kTextFrench, kTextDefaultKeys,
  // The event selection: the screens' headings, the start button, the three modes, the competitors.
  kTextCompetitors, kTextDifficulty, kTextStart, kTextEasy, kTextNormal, kTextHard, kTextCompetitor1,
  // The questions: the main menu's "Quit" (menu text 37) and the display mode's (option text 36).
  kTextQuitQuestion = kTextCompetitor1 + 12, kTextKeepModeQuestion,
  // The graphic options and the screen position; the aspects 4:3, 16:9, 16:10 and any.
  kTextGraphics, kTextScreenPosition, kTextAspect, kTextDisplayMode, kTextBrightness, kTextDesktop, kTextAspect43,
  kTextAspectAny = kTextAspect43 + 3,
  // The game menu after a level: its heading and its question (menu text 30).
  kTextGameMenu, kTextLeaveQuestion,
  // The competitors' question (menu text 38) and the record tables' heading.
  kTextJoinQuestion, kTextRecords,
  // The pause menus in play: their headings, "Resume", the quit question (menu text 31) and the
  // series question (menu text 34).
  kTextPause, kTextEventPause, kTextResume, kTextPauseQuitQuestion, kTextSeriesQuestion,
  // The adventure pause's further screens: their headings (and buttons).
  kTextShop, kTextSkills, kTextPostCards, kTextSave, kTextStatistics,
  // The shop's text list: bought, not available, not enough money, for sale, needs article 2,
  // needs article 6, the question and the price ("%price%"); then the money line ("%money%").
  kTextShopList, kTextMoneyLine = kTextShopList + 8,
  // The 23 moves of the skill list (the shop sells entries 2, 3, 11, 12, 13, 19, 21 and 22).
  kTextMove1, kTextCard1 = kTextMove1 + 23, kTextCardQuestion = kTextCard1 + 4,
  // The save slots' buttons and their two headers (loading, the others).
  kTextSlot1, kTextLoadHeader = kTextSlot1 + 5, kTextSlotHeader,
  // The record screens in play: the details' heading, the total (menu text 17) and the points'
  // unit; the name entry's heading and its letter steps; the jump's five score items' labels and
  // the hammer's four.
  kTextResult, kTextTotal, kTextPoints, kTextNewRecord, kTextLetterDown, kTextLetterUp, kTextJumpItem,
  kTextHammerItem = kTextJumpItem + 5,
  // The game menu's bonus and video screens: their headings, the three bonus films, the bonus
  // screen's note and the birds each film needs, the video list's two films and its note.
  kTextBonus = kTextHammerItem + 4, kTextVideos, kTextBonusFilm1, kTextBonusNote = kTextBonusFilm1 + 3, kTextBonusNeed1,
  kTextVideoFilm1 = kTextBonusNeed1 + 3, kTextVideoNote = kTextVideoFilm1 + 2,
  // The series screens in play: the character screen's heading and the series screen's mark of a
  // completed series.
  kTextCharacter, kTextSeriesDone,
  // The series progress: its heading, "Continue", and the outcomes (menu texts 25 ahead, 26
  // behind, 27 level).
  kTextProgress, kTextContinue, kTextAhead, kTextBehind, kTextLevel,
  // The explanation before an event: its heading, each event's explanation (by event index, entry 1
  // of the event's text list) and the chariot race's three variant texts (its list's entries 4-6).
  kTextExplanation, kTextExplain1, kTextChariotVariant1 = kTextExplain1 + 9,
  // The texts of a lost first, second and third stage (entries 21-23 of the play level's table).
  kTextLostStage1 = kTextChariotVariant1 + 3,
  // The notice after a purchase (menu text 28) and the question before a video is skipped (menu
  // text 29).
  kTextSaveNotice = kTextLostStage1 + 3, kTextSkipQuestion,
  kFrontEndTextCount
};
// The front end's texts of a language (0 English, 1 French), in FrontEndText order.
std::vector<std::u16string> FrontEndTexts(std::uint32_t language);

// Where the main menu's rows and the events screen's buttons stand (x 0 left .. 1 right,
// y 0 bottom .. 1 top).
inline constexpr float kMenuFirstRow = 0.76f;
inline constexpr float kMenuRowStep = 0.072f;

// The front end's files: the level and its localisation files in both languages (the 2D
// manager's fonts). Empty bytes (the reason on stderr) when a clip or a font could not be made.
std::vector<SampleFile> FrontEndFiles();
// The game's message box: the game file makes it and names it in the 2D manager's record; the
// front end gives it its screen (CKMenuMessageBox: a panel, a text and three buttons).
void AddMessageBoxGameEntries(kwn::GameFile& game);
// A play level's own box screen (the same panel, text and buttons), so that a question asked in
// play shows: appended after the level's buttons, 2D texts and scenes, clips (its flash manager
// lists them all again) and the menu manager its 2D manager's record names
// (kLevelMenuManagerRef). False (the reason on stderr) when the clip cannot be made or the level
// has no menu activator, or has a box screen or menu manager already.
bool AddLevelMessageBox(kwn::LevelFile& level);

// Level 1's pause menus, the game manager's screens 18 and 19:
// - the adventure pause (18, CKZqMenuPauseStory), which the pause key opens: widget 0 "Resume",
//   1 "Shop", 6 "Skills", 7 "Post cards", 8 "Save", 9 "Statistics" (each opens its screen), then
//   3 "Quit" (asks menu text 31, then back to the front end);
// - the event pause (19, CKZqMenuPauseZendra): widget 0 "Resume" over 5 "Quit" (menu text 31 in a
//   two-player series, else 34: on to the series).
// Each draws the menus' clip with its heading; the buttons' texts lead the over-flash layer's
// children. Appended after the level's buttons, 2D texts, flash texts, messages, clips and text
// accessors (the flash manager lists every clip again). False (the reason on stderr) when the clip
// cannot be made or the level has no menu activator or over-flash layer, or has a pause menu.
bool AddLevelPauseMenus(kwn::LevelFile& level);
// The pause menus of a level in play that shows no 2D of its own: its layers for the menus alone
// (AddMenuOnly2dLayers), its menu activator, its message box and pause menus (AddLevelMessageBox,
// AddLevelPauseMenus), and a text bank with the pause menus' questions (the HUD's bank of level 1);
// the screens (NameLevelPauseScreens, logic.h) and the bank are named in `manager`. False (the reason on stderr) when a part could
// not be written.
bool AddPlayLevelPauseMenus(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager);
// The screens the adventure pause leads to, written with the pause menus (screen, family-12 class):
// - the shop (33, CKZqMenuShop): the eight articles (the skill list's moves 2, 3, 11, 12, 13, 19,
//   21 and 22) over "Back" (to play); the money, the price and the status on the right;
// - the skill list (9, CKZqMenuSkill): a scrolling list of the 23 moves, five at a time, over "Back";
// - the post cards (32, CKZqMenuPostCard): four cards (the full-screen clip once bought) over "Back";
// - the save slots (2, CKZqMenuLoadSave): five slots and "Back", the chosen record's eleven facts;
// - the statistics (10, CKZqMenuStatistic): the facts of the record in play over "Back".
inline constexpr std::pair<std::uint8_t, std::uint32_t> kLevelStoryScreens[] = {
    {33, 477}, {9, 444}, {32, 474}, {2, 428}, {10, 445}};
constexpr std::uint32_t kPauseStoryClass = 436;  // family 12: CKZqMenuPauseStory
constexpr std::uint32_t kPauseEventClass = 435;  // family 12: CKZqMenuPauseZendra
// The series screens, written with the pause menus (screen, family-12 class):
// - the series (20, CKZqMenuSeries), which the event pause's series question leads to: the nine
//   series (widgets 0-8, each enabled once the series is open, a mark beside it once completed)
//   over "Back" (9, back to play);
// - the character choice (12, CKZqMenuCharacter) it leads to: the two heroes (widgets 0 and 1);
// - the series progress (16, CKZqMenuZendraProgress), after player 2's record details in a
//   two-player series: each player's hero (pairs 0-3), outcome (flash elements 1-2), events won
//   (3-4) and points (5-6, with their unit, pairs 4-5), over "Quit" (widget 0, asks menu text 31)
//   and "Continue" (1, the first focus: the next open event, or the series' end);
// - the explanation (17, CKZqMenuExplanation), which the event sequence opens before an event: the
//   event's name (pair 0), its explanation (1) and, for the chariot race outside a two-player
//   series, its variant's text (2), over "Continue" (widget 0: on to the event); no explanation
//   videos (the sample's films are full screen).
inline constexpr std::pair<std::uint8_t, std::uint32_t> kLevelSeriesScreens[] = {
    {20, 442}, {12, 425}, {16, 431}, {17, 426}};

// The game manager's text lists, in the level's text accessors: the heroes' names (twelve), each
// event's (entry 0 its name, 1 its explanation; the chariot race's entries 4-6 its variants'
// texts), the jump's and the hammer's item labels; their references in
// `manager`, with the game's default records ("AAA" to "EEE", each item of rank r worth
// kDefaultRecordItems[r]: with the sample's weight of 10 the jump's ranks score 400, 350, 250, 200
// and 100).
inline constexpr float kDefaultRecordItems[5] = {8.0f, 7.0f, 5.0f, 4.0f, 2.0f};
void AddGameManagerTextLists(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager);

// Level 1's record screens, the game manager's screens 3, 4 and 5, which follow a stage:
// - the record details (4, CKZqMenuRecordInfo): the hero and the event's name, a row per score
//   item (label, value, "x", weight, unit), the total; widget 0 "OK" goes on (to the name entry
//   for a new record);
// - the name entry (5, CKZqMenuRecordName): three letters, each between its "+" (widgets 2, 4,
//   6) and "-" (1, 3, 5) buttons, the hero's name, widget 0 "OK" (the first focus) enters the
//   record;
// - the record tables (3, CKZqMenuRecord), laid out as the front end's: the event selector, the
//   five ranks and 6 "Back" (back to the details, which end the stage).
// Each draws the menus' clip with its heading (the details' clip carries its rows' strings); the
// texts lead the over-flash layer's children. Appended after the pause menus (AddLevelPauseMenus,
// whose conditions hold here too). False (the reason on stderr) when a clip cannot be made.
bool AddLevelRecordScreens(kwn::LevelFile& level);
constexpr std::uint32_t kRecordTablesClass = 438;   // family 12: CKZqMenuRecord
constexpr std::uint32_t kRecordDetailsClass = 439;  // family 12: CKZqMenuRecordInfo
constexpr std::uint32_t kRecordNameClass = 440;     // family 12: CKZqMenuRecordName

}  // namespace sample
