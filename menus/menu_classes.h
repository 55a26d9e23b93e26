#pragma once
// The game's 28 menu classes (family 12): each fixes its label, screen id, the sizes of its
// fixed lists and its initial focus (docs/menus.md). The front-end screens with logic of their
// own: the press-start (title) screen 23, the language screen 25, the main menus 0 and 41 and
// the events screen 15. The others keep the framework's behaviour.

#include <cstdint>
#include <string>

#include "audio/sekens.h"
#include "menus/menu.h"

class CKLocText;
class CKVideo;
class CColorizedScreenFx;
class CColorizedScreenData;
class CKInterfaceButton;
class CKZqGameManager;
struct GfxTexture;

// A menu's owner as the game's manager (null otherwise).
CKZqGameManager* ZqGameOf(const CKMenu* menu);
class CKGameLevel;
class CKInterfaceWidget;
// The level of the game structure named by the first game element of a button's pressed state
// (null when the widget is no button or names no level).
CKGameLevel* PressedButtonLevel(CKZqGameManager* game, CKInterfaceWidget* widget);
// The level a menu's pressed button names, started (false, logged when it names an element that
// is no level, without one).
bool StartPressedButtonLevel(CKMenu* menu, std::uint32_t widget);

// The fixed lists of a menu, stored in the order display pairs, incoming messages, their
// received flags, flash elements.
template <std::uint32_t Pairs, std::uint32_t Flash, std::uint32_t In>
class CKZqMenuLists : public CKMenu {
 public:
  static constexpr std::uint32_t kPairs = Pairs;
  static constexpr std::uint32_t kFlash = Flash;
  static constexpr std::uint32_t kIncoming = In;
  std::uint32_t GetPairCount() override { return Pairs; }
  CKMenuRefPair* GetPairs() override { return Pairs != 0 ? m_aPairs : nullptr; }
  std::uint8_t GetIncomingCount() override { return In; }
  CKBase** GetIncomingMessages() override { return m_apIncoming; }
  std::uint8_t* GetIncomingFlags() override { return m_au8Incoming; }
  std::uint8_t GetFlashElementCount() override { return Flash; }
  CKBase** GetFlashElements() override { return m_apFlash; }

  CKMenuRefPair m_aPairs[Pairs != 0 ? Pairs : 1] = {};
  CKBase* m_apIncoming[In] = {};
  std::uint8_t m_au8Incoming[In] = {};
  CKBase* m_apFlash[Flash] = {};

  // The game manager as the game's (null otherwise).
  CKZqGameManager* Game() const { return ZqGameOf(this); }
};

// Menu text n: entry n of the game manager's menu text table (its text bank, read with the
// level), or the table's single text when the entry is absent; null without a table.
CKLocText* MenuText(std::uint32_t n);
// Option text n: entry n of the game manager's option text bank, the same way.
CKLocText* OptionText(std::uint32_t n);

// The question convention: a menu text asked in the message box with two buttons (5 yes, 6 no,
// default 6). Without a message box every question answers 10 (logged) and nothing follows.
inline constexpr std::uint32_t kAnswerYes = 5;
inline constexpr std::int32_t kAnswerNo = 6;
inline constexpr std::uint32_t kAnswerNoBox = 10;
std::uint32_t AskMenuQuestion(std::uint32_t menuText);
// A question of any localised text (a screen's own text list), the same way.
std::uint32_t AskTextQuestion(CKLocText* text);
// An information box: the menu text in the message box with one button (layout 1), the same way.
void ShowMenuNotice(std::uint32_t menuText);

#define PC_ZQ_MENU_IDS(Label, Screen, Focus)                                        \
 public:                                                                           \
  const char* GetName() override { return Label; }                                 \
  std::uint8_t GetScreenId() override { return Screen; }                           \
  std::uint8_t GetInitialFocus(std::uint32_t player) override {                    \
    (void)player;                                                                  \
    return Focus;                                                                  \
  }                                                                                \
                                                                                   \
 private:

// A menu with the framework's behaviour only.
#define PC_ZQ_PLAIN_MENU(Class, ClassId, Label, Screen, Pairs, Flash, Focus) \
  class Class : public CKZqMenuLists<Pairs, Flash, 6> {                     \
    K_CLASS(Class, CKMenu, kFamilyLogic, ClassId)                           \
    PC_ZQ_MENU_IDS(Label, Screen, Focus)                                    \
  };

PC_ZQ_PLAIN_MENU(CKZqMenuSeriesProgress, 443, "Menu Series Avancement", 21, 0, 1, 0)
PC_ZQ_PLAIN_MENU(CKZqMenuResult, 441, "Menu Resultats", 22, 0, 1, 0)

class CKZqPlayer;

// The eleven facts of a player record, pairs 0 to 10 of the save slots and statistics screens.
inline constexpr std::uint32_t kRecordFacts = 11;
// The fact texts of a record: 0 its level's name, 1 the completion ("%.0f/100" of `completion`),
// 2 the play time ("%d h %d min %d s"), 3 money, 4 score, 5 collected and total ("%d / %d "), 6 the
// counter, 7 and 8 the progress values, 9 the maximum health, 10 the money collected.
void FormatRecordFacts(const CKZqPlayer& record, float completion, char (&texts)[kRecordFacts][64]);
// The record's level name: the localised text its level object holds (its extra reference), else
// the first game level's of the game's structure; null when neither holds one.
const char16_t* RecordLevelName(const CKZqPlayer& record, CKZqGameManager* game);
// 100 x completed / elements, 0 without elements.
float CompletionPercent(std::int32_t completed, std::int32_t elements);
// The screen the statistics and skill screens go back to: 8 after a level (flow state 5), else
// the pause menu of the hero team (19 in a competition, else 18).
std::uint8_t RecordScreensBack(CKZqGameManager* game);

// Save slots: widgets 0-4 the five slots (the game manager's slot records); other widgets leave.
// Pairs 0-10 the facts of the selected slot, 11 the title, 12 the header shown while loading,
// 13 the other header.
class CKZqMenuLoadSave : public CKZqMenuLists<14, 1, 6> {
  K_CLASS(CKZqMenuLoadSave, CKMenu, kFamilyLogic, 428)
  PC_ZQ_MENU_IDS("Menu Chargement/Sauvergarde", 2, 0)
 public:
  static constexpr std::uint32_t kSlots = 5;
  static constexpr std::uint32_t kTitlePair = 11, kLoadingHeader = 12, kOtherHeader = 13;
  static constexpr std::uint32_t kFlagSlotsFree = 0x200, kFlagLoading = 0x400, kFlagInGame = 0x800;
  static constexpr std::uint32_t kActionOverwrite = 17;
  static constexpr std::uint8_t kNoScreen = 42;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
  // A slot was chosen while loading or in a game: the exit message goes (in play, once the clip
  // leaves its pause).
  void RequestExit();
  void ShowFacts();
  // Slot record i (null outside 0-4 or when it is no game record).
  CKZqPlayer* SlotRecord(std::uint32_t slot) const;

  std::uint8_t m_u8Selected = kNone;
  std::uint8_t m_u8BackChosen = 0;
  std::uint8_t m_u8OverwriteChosen = 0;
  std::uint8_t m_u8ExitPending = 0;
  CKLocText* m_pTitleText = nullptr;  // the title's text, kept at the first entry
  std::uint8_t m_u8TitleKept = 0;
  std::uint8_t m_u8SaveMode = 0;  // 1: opened to save (the game manager's OpenSaveScreen with mode 0)
};

// Statistics: facts 1-10 of the record in play (pair 0 empty); widget 0 goes back.
class CKZqMenuStatistic : public CKZqMenuLists<11, 1, 6> {
  K_CLASS(CKZqMenuStatistic, CKMenu, kFamilyLogic, 445)
  PC_ZQ_MENU_IDS("Menu Statistiques", 10, 0)
 public:
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
};

// A button's video played full screen from a menu, with its commentary sequence timed on it:
// the widgets and decorations go while it plays, the menu music, the background video and the
// first player's navigation stop; the skip request ends it and the menu comes back on the next
// frame. The bonus, video and post card screens play their videos this way.
class CKMenuVideoShow {
 public:
  // Starts accompanying `video` with sequence `sequence` of the launcher (the button's own video
  // action plays the video itself).
  void Start(CKMenu* menu, CKVideo* video, std::uint32_t sequence);
  // One frame: true on the frame the menu comes back after a video.
  bool Frame(CKMenu* menu);
  // The screen leaves: the sequence no longer follows this show's clock.
  void Leave() { Unsync(); }
  bool IsRunning() const;
  CKSekensLauncherCpnt* Launcher() const;
  void ShowMenu(CKMenu* menu, bool shown);

  CKBase* m_pLauncher = nullptr;  // loaded reference, a CKSekensLauncherCpnt
  CKMenuRefPair* m_pDecorations = nullptr;
  std::uint32_t m_u32DecorationCount = 0;
  CKVideo* m_pVideo = nullptr;
  std::uint32_t m_u32Sequence = 0;
  std::uint8_t m_u8Hidden = 0;  // the menu is hidden for a video

 private:
  // The clock the sequence follows: the current video's.
  class VideoClock : public CKSekensTimeSource {
   public:
    bool IsPlaying() override;
    float GetCurrentTime() override;
    CKVideo* m_pVideo = nullptr;
  };
  void Unsync();
  VideoClock m_Clock;
  CKSekens* m_pSynced = nullptr;
};

// Bonus: widgets 2-4 play the three bonus videos (their pressed state's first video), each from
// a number of collected items; widget 5 is the initial focus. Pairs 0-3 the decorations.
// Record (mode 0, after the screen's): three thresholds, the commentary launcher.
class CKZqMenuBonus : public CKZqMenuLists<4, 1, 6> {
  K_CLASS(CKZqMenuBonus, CKMenu, kFamilyLogic, 423)
  PC_ZQ_MENU_IDS("Menu Bonus", 11, 5)
 public:
  static constexpr std::uint32_t kBonuses = 3;
  static constexpr std::uint8_t kFirstBonusWidget = 2;
  CKZqMenuBonus();
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;

  std::uint32_t m_au32Thresholds[kBonuses] = {};
  CKMenuVideoShow m_Show;
};

// Videos: widget 0 a scrolling menu of up to 18 entries, each a button whose pressed state plays
// a video unlocked by the game's progress. Pairs 0-1 the decorations.
// Record (mode 0, after the screen's): the commentary launcher.
class CKZqMenuVideo : public CKZqMenuLists<2, 1, 6> {
  K_CLASS(CKZqMenuVideo, CKMenu, kFamilyLogic, 447)
  PC_ZQ_MENU_IDS("Menu Video", 24, 0)
 public:
  static constexpr std::uint32_t kEntries = 18;
  CKZqMenuVideo();
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;

  CKMenuVideoShow m_Show;
};

// The first video of a button's pressed state (null for no button or no video).
CKVideo* PressedButtonVideo(CKInterfaceWidget* widget);

// The shop: widgets 0-7 the eight articles (moves), 8 leaves. Pair 1 the price, 2 the focused
// article's status, the objects of 3-10 the bought marks. Record (mode 0, after the screen's):
// the text list, eight prices, the sound dictionary (sound 0 on a purchase).
class CKZqMenuShop : public CKZqMenuLists<11, 1, 6> {
  K_CLASS(CKZqMenuShop, CKMenu, kFamilyLogic, 477)
  PC_ZQ_MENU_IDS("Menu Marchand", 33, 0)
 public:
  static constexpr std::uint32_t kArticles = 8;
  static constexpr std::uint32_t kStatusChars = 100;
  static constexpr std::uint8_t kLeaveWidget = 8;
  static constexpr std::uint32_t kPricePair = 1, kStatusPair = 2, kFirstMarkPair = 3;
  // Status texts of the text list.
  enum : std::uint32_t {
    kTextBought = 0, kTextNotAvailable = 1, kTextNoMoney = 2, kTextForSale = 3, kTextNeedsArticle2 = 4,
    kTextNeedsArticle6 = 5, kTextQuestion = 6, kTextPrice = 7
  };
  // The text variables of the game manager's record the shop sets.
  static constexpr std::uint32_t kMoneyVariable = 5, kPriceVariable = 6;
  static constexpr std::uint8_t kFlowLeave = 6;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void Open() override;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
  // Each article's price, disabled byte and status text for the money of the record in play.
  void ComputeStates();
  void ApplyStates();
  // Buys article a (the question answered yes).
  void Buy(std::uint32_t article);

  CKBase* m_pTexts = nullptr;
  std::uint32_t m_au32Prices[kArticles] = {};
  CKBase* m_pSounds = nullptr;
  std::uint32_t m_au32CurrentPrices[kArticles] = {};
  std::uint8_t m_au8Disabled[kArticles] = {};
  char m_aszStatus[kArticles][kStatusChars + 1] = {};
};

// The skill list: widget 0 a scrolling menu of the 23 moves, 2 leaves. Pair 0 the money, 1 the
// price, 2 the status of the current entry, the object of 3 shown with an entry. Record (mode 0,
// after the screen's): 23 prices, the text list.
class CKZqMenuSkill : public CKZqMenuLists<4, 1, 6> {
  K_CLASS(CKZqMenuSkill, CKMenu, kFamilyLogic, 444)
  PC_ZQ_MENU_IDS("Menu Coups", 9, 0)
 public:
  static constexpr std::uint32_t kEntries = 23;
  static constexpr std::uint32_t kStatusChars = 50;
  static constexpr std::uint8_t kLeaveWidget = 2;
  // The list entries the shop sells, its articles 0 to 7 in that order.
  static constexpr std::uint8_t kSoldEntries[CKZqMenuShop::kArticles] = {2, 3, 11, 12, 13, 19, 21, 22};
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void Open() override;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
  void ComputeStates();
  // Pairs 2 and 1 from the list's current entry ("---" without one).
  void ShowCurrentEntry();

  std::uint32_t m_au32Prices[kEntries] = {};
  CKBase* m_pTexts = nullptr;
  char m_aszStatus[kEntries][kStatusChars + 1] = {};
  std::uint8_t m_au8Disabled[kEntries] = {};
  std::uint32_t m_au32CurrentPrices[kEntries] = {};
};

// Post cards: widgets 0-15 the cards, bought and then watched as videos with their commentary;
// 16 leaves. Pair 0 the money, 1 the price, 2 the status, 7 a description. Record (mode 0, after
// the screen's): sixteen prices, the text list, the commentary launcher, the sound dictionary.
class CKZqMenuPostCard : public CKZqMenuLists<8, 1, 6> {
  K_CLASS(CKZqMenuPostCard, CKMenu, kFamilyLogic, 474)
  PC_ZQ_MENU_IDS("Menu Carte Postale", 32, 16)
 public:
  static constexpr std::uint32_t kCards = 16;
  static constexpr std::uint8_t kLeaveWidget = 16;
  enum : std::uint32_t { kTextBought = 0, kTextForSale = 1, kTextNoMoney = 2, kTextQuestion = 3 };
  CKZqMenuPostCard();
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
  bool IsBought(std::uint32_t card) const;
  void Buy(std::uint32_t card);

  std::uint32_t m_au32Prices[kCards] = {};
  CKBase* m_pTexts = nullptr;
  CKBase* m_pSounds = nullptr;
  std::uint32_t m_au32CurrentPrices[kCards] = {};
  std::uint8_t m_u8PurchaseMade = 0;
  CKMenuVideoShow m_Show;
};

// Series progress: the outcome of the events so far; widget 1 goes on to the next open event (or
// ends the series), widget 0 quits (asked). Pairs 0-1 the heroes' names, 2-3 their localised
// names, 4-5 shown with the points; flash 1-2 the outcomes, 3-4 the wins, 5-6 the points.
class CKZqMenuZendraProgress : public CKZqMenuLists<6, 7, 6> {
  K_CLASS(CKZqMenuZendraProgress, CKMenu, kFamilyLogic, 431)
  PC_ZQ_MENU_IDS("Menu Zendra Avancement", 16, 1)
 public:
  static constexpr std::uint32_t kLeaderText = 25, kTrailerText = 26, kEvenText = 27, kQuitQuestion = 31;
  static constexpr std::uint32_t kFlagSeries = 0x100000, kFlagPlayer1Won = 0x4000000, kFlagPlayer2Won = 0x8000000;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
  // The outcome texts (menu text numbers) of player 1 and player 2, chosen on entering.
  void ChooseOutcomes();
  std::uint8_t m_u8NextEvent = 0;
  std::uint8_t m_u8Finished = 0;
  std::uint32_t m_au32Outcome[2] = {};
};

// Series: widgets 0-8 the series (event indices), 9 leaves; pairs 0-8 mark completed series.
// Record (mode 0, after the screen's): nine object references.
class CKZqMenuSeries : public CKZqMenuLists<9, 1, 6> {
  K_CLASS(CKZqMenuSeries, CKMenu, kFamilyLogic, 442)
  PC_ZQ_MENU_IDS("Menu Series", 20, 0)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
  CKBase* m_apKept[9] = {};
};

// Character: widgets 0 and 1 choose the adventure hero.
class CKZqMenuCharacter : public CKZqMenuLists<0, 1, 6> {
  K_CLASS(CKZqMenuCharacter, CKMenu, kFamilyLogic, 425)
  PC_ZQ_MENU_IDS("Menu Personnage", 12, 0)
 public:
  static constexpr std::uint32_t kNoticeText = 0;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
};

// Explanation: the event's name and text (pairs 0-2) and its explanation video; widget 0 goes on.
// Record (mode 0, after the screen's): nine videos, one per event index.
class CKZqMenuExplanation : public CKZqMenuLists<3, 1, 6> {
  K_CLASS(CKZqMenuExplanation, CKMenu, kFamilyLogic, 426)
  PC_ZQ_MENU_IDS("Menu Explication", 17, 0)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
  CKVideo* EventVideo() const;
  CKVideo* m_apVideos[9] = {};
  std::uint8_t m_u8FirstFrame = 0;
};

// Record tables (docs/menus.md, "Records"): widget 0 a value selector of the nine events, 1-5 the
// ranks (their name texts show the holders' names), 6 leaves. Pairs 0-4 the ranks' hero texts,
// 5-9 their scores.
class CKZqMenuRecord : public CKZqMenuLists<10, 1, 6> {
  K_CLASS(CKZqMenuRecord, CKMenu, kFamilyLogic, 438)
  PC_ZQ_MENU_IDS("Menu Record", 3, 0)
 public:
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
  void OnWidgetReset(CKInterfaceWidget* widget) override;
  void Refresh();
  std::uint8_t m_u8FirstOpen = 1;
};

// Record details: a result item by item and its total; leads to the name entry for a new record.
// One more operation, the flash element at an index.
class CKZqMenuRecordInfo : public CKZqMenuLists<3, 46, 6> {
  K_CLASS(CKZqMenuRecordInfo, CKMenu, kFamilyLogic, 439)
  PC_ZQ_MENU_IDS("Menu Record Detail", 4, 0)
 public:
  static constexpr std::uint32_t kTotalLabelText = 17;
  static constexpr std::uint32_t kRows = 8;
  static constexpr std::uint32_t kFirstRowElement = 3;
  static constexpr std::uint32_t kTotalLabelElement = 43, kTotalElement = 44, kUnitElement = 45;
  virtual CKBase* GetFlashElement(std::uint32_t index) { return index < kFlash ? m_apFlash[index] : nullptr; }
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
  void Refresh();
  void Continue();
  // The text shown by flash element `index` (empty when it is none or shows nothing set here).
  const std::string& ElementText(std::uint32_t index) const { return m_asTexts[index < kFlash ? index : 0]; }

  std::uint8_t m_u8Refresh = 0;
  std::uint8_t m_u8FirstPlayerShown = 1;
  std::uint8_t m_u8NewRecord = 0;
  std::uint8_t m_u8LeavePending = 0;
  std::int32_t m_ai32Totals[2] = {};

 private:
  void SetElement(std::uint32_t index, const char* text);
  std::string m_asTexts[kFlash];
};

// Record name entry: three letters of "A".."Z", "0".."9"; widget 0 confirms, 1 and 2 step letter 1
// down and up, 3 and 4 letter 2, 5 and 6 letter 3. Pairs 0-2 the letters' texts, 3 the hero's
// name, 4 and 5 the players' marks. Record (mode 0, after the screen's): two triples of words,
// smallest and largest letter height, a word, the pulse speed.
class CKZqMenuRecordName : public CKZqMenuLists<6, 1, 6> {
  K_CLASS(CKZqMenuRecordName, CKMenu, kFamilyLogic, 440)
  PC_ZQ_MENU_IDS("Menu Record Nom", 5, 0)
 public:
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static constexpr std::uint8_t kLetters = sizeof kAlphabet - 1;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
  void Frame(float step);
  void InsertRecord();

  std::uint32_t m_au32WordsA[3] = {};
  std::uint32_t m_au32WordsB[3] = {};
  float m_fSmallestHeight = 0.0f;
  float m_fLargestHeight = 0.0f;
  std::uint32_t m_u32Word = 0;
  float m_fPulseSpeed = 0.0f;
  std::uint8_t m_u8ResetPending = 1;
  std::uint8_t m_au8Letters[3] = {};
  char m_szName[4] = {};
  std::uint8_t m_u8Cursor = 0;
  float m_fPulseHeight = 0.0f;
  float m_fPulseDirection = 1.0f;
};

// Competitor selection (docs/menus.md, "Event selection"): widgets 0-11 the twelve competitors,
// 12 leaves. Record (mode 0, after the screen's): 25 texture names (the portraits 0-11, the same
// marked as taken or locked 12-23, 24 shown while player 2 has not joined). Pairs: 0 and 1 the
// players' portrait billboards, 2 and 3 their name texts, 4 an object kept hidden.
class CKZqMenuZendraChar : public CKZqMenuLists<5, 3, 6> {
  K_CLASS(CKZqMenuZendraChar, CKMenu, kFamilyLogic, 429)
 public:
  static constexpr std::uint32_t kCompetitors = 12;
  static constexpr std::uint32_t kPortraits = 25;
  static constexpr std::uint32_t kTakenPortrait = 12;
  static constexpr std::uint32_t kWaitingPortrait = 24;
  static constexpr std::uint32_t kJoinQuestion = 38;
  static constexpr std::uint8_t kDifficultyScreen = 14;
  static constexpr std::uint8_t kBackWidget = 12;
  ~CKZqMenuZendraChar() override;
  const char* GetName() override { return "Menu Zendra Perso"; }
  std::uint8_t GetScreenId() override { return 13; }
  std::uint8_t GetInitialFocus(std::uint32_t player) override;
  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
  // The current player record's unlocked competitors (competitor 0 alone without a record).
  std::uint16_t UnlockedCompetitors() const;
  void JoinSecondPlayer();

  GfxTexture* m_apPortraits[kPortraits] = {};
  std::uint8_t m_au8Cursor[2] = {};
  std::uint8_t m_au8Shown[2] = {};
  std::uint8_t m_au8Confirmed[2] = {};
  std::uint8_t m_u8TwoPlayers = 0;
  std::uint8_t m_u8JoinWanted = 0;
  std::uint8_t m_u8Done = 0;

 private:
  void ShowCompetitor(std::uint32_t player);
  // The player's selection marker at its focused competitor (hidden on "Back" or without one).
  void PlaceMarker(std::uint32_t player);
  void HideMarkers();
  void Finish();
};

// Difficulty: widget 0 a value selector of the three modes; the mode is taken when the screen
// leaves. The buttons' own game elements lead on (the event's level).
class CKZqMenuZendraMode : public CKZqMenuLists<0, 1, 6> {
  K_CLASS(CKZqMenuZendraMode, CKMenu, kFamilyLogic, 430)
  PC_ZQ_MENU_IDS("Menu Zendra Mode", 14, 2)
 public:
  static constexpr std::uint8_t kHardest = 2;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  // The selector's value, at most 2 (0 without a selector).
  std::uint8_t SelectedMode() const;
};

// The notice: stays at least 1 s, leaves for the main menu on validate or after 5 s.
class CKZqMenuNunchuk : public CKZqMenuLists<0, 1, 6> {
  K_CLASS(CKZqMenuNunchuk, CKMenu, kFamilyLogic, 479)
  PC_ZQ_MENU_IDS("Menu Nunchuk", 34, 0)
 public:
  static constexpr float kMinSeconds = 1.0f;
  static constexpr float kMaxSeconds = 5.0f;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  float m_fShownTime = 0.0f;
};

// The game menu after a level: 0 one player, 3 options, 5 and 6 the main menu (asked), 7 two
// players on the current level.
class CKZqMenuStory : public CKZqMenuLists<0, 1, 6> {
  K_CLASS(CKZqMenuStory, CKMenu, kFamilyLogic, 446)
  PC_ZQ_MENU_IDS("Menu Partie", 8, 0)
 public:
  static constexpr std::uint32_t kQuitQuestion = 30;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
};

// Chapter selection: every widget but 9 starts the level its pressed state names.
class CKZqMenuChapter : public CKZqMenuLists<0, 1, 6> {
  K_CLASS(CKZqMenuChapter, CKMenu, kFamilyLogic, 424)
  PC_ZQ_MENU_IDS("Menu Chapitre", 1, 0)
 public:
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
};

// Adventure pause: on release 0 resumes alone, 4 resumes, 5 resumes with two players, 3 quits
// (asked); 2 options. Widget 5 first when two players play.
class CKZqMenuPauseStory : public CKZqMenuLists<0, 1, 6> {
  K_CLASS(CKZqMenuPauseStory, CKMenu, kFamilyLogic, 436)
 public:
  static constexpr std::uint32_t kQuitQuestion = 31;
  const char* GetName() override { return "Menu Pause Aventure"; }
  std::uint8_t GetScreenId() override { return 18; }
  std::uint8_t GetInitialFocus(std::uint32_t player) override;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
};

// Event pause: on release 0 and 6 resume, 3 options, 5 quits (asked: the menu level in a
// two-player series or the adventure's event, else the series screen), locking the screen 0.5 s.
class CKZqMenuPauseZendra : public CKZqMenuLists<0, 1, 6> {
  K_CLASS(CKZqMenuPauseZendra, CKMenu, kFamilyLogic, 435)
  PC_ZQ_MENU_IDS("Menu Pause Zendra", 19, 0)
 public:
  static constexpr float kLockSeconds = 0.5f;
  static constexpr std::uint32_t kQuitQuestion = 31;
  static constexpr std::uint32_t kSeriesQuestion = 34;
  static constexpr std::uint8_t kSeriesScreen = 20;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
  float m_fLockTime = 0.0f;
};

// The title screen: the title video, its fades, the menu music; start leads on.
// Record (mode 0, after the screen's): title video, colour transition, fade-in data, fade-out
// data, a word, text list.
class CKZqMenuPressStart : public CKZqMenuLists<1, 3, 9> {
  K_CLASS(CKZqMenuPressStart, CKMenu, kFamilyLogic, 437)
  PC_ZQ_MENU_IDS("Menu PressStart", 23, 0)
 public:
  // The transition counts as running while its fade has not passed this alpha.
  static constexpr std::uint8_t kFadeDoneAlpha = 245;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  bool IsTransitionRunning() const;

  CKVideo* m_pTitleVideo = nullptr;
  CColorizedScreenFx* m_pTransition = nullptr;
  CColorizedScreenData* m_pFadeIn = nullptr;
  CColorizedScreenData* m_pFadeOut = nullptr;
  std::uint32_t m_u32Word = 0;
  CKBase* m_pTextList = nullptr;
  std::uint8_t m_u8StartPressed = 0;
};

// The language screen: leaves after 30 s without input or on its OK button (widget 1).
class CKZqMenuLanguage : public CKZqMenuLists<0, 1, 6> {
  K_CLASS(CKZqMenuLanguage, CKMenu, kFamilyLogic, 427)
  PC_ZQ_MENU_IDS("Menu Langue", 25, 1)
 public:
  static constexpr float kIdleSeconds = 30.0f;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
  float m_fIdleTime = 0.0f;
};

// The main menu (console): widgets 0 adventure, 1 load, 2 options, 3 two-player series, 4 and 5
// events, 6 a video, 7 quit; 1, 3, 4 and 5 disabled on entering.
class CKZqMenuMain : public CKZqMenuLists<0, 1, 6> {
  K_CLASS(CKZqMenuMain, CKMenu, kFamilyLogic, 374)
  PC_ZQ_MENU_IDS("Menu Principal", 0, 0)
 public:
  static constexpr std::uint32_t kQuitQuestion = 37;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
  // The button of widget 6's first pressed-state video (null without one).
  CKVideo* WidgetVideo() const;
  // The chapter of the pressed button's first pressed-state game element, started.
  bool StartPressedLevel(std::uint32_t widget);
  // Heroes 0 and 1, one player, and the event game flags cleared.
  void ResetEventSelection();
};

// The PC main menu: the main menu's behaviour under its own type (not a CKZqMenuMain).
class CKZqMenuMain_PC : public CKZqMenuMain {
  K_CLASS(CKZqMenuMain_PC, CKMenu, kFamilyLogic, 516)
  PC_ZQ_MENU_IDS("Menu Principal PC", 41, 0)
};

// The events screen: widgets 0-8 the nine events, 9 a series of the open events, 10 back.
class CKZqMenuZendraTest : public CKZqMenuLists<0, 1, 6> {
  K_CLASS(CKZqMenuZendraTest, CKMenu, kFamilyLogic, 432)
  PC_ZQ_MENU_IDS("Menu Zendra Epreuves", 15, 0)
 public:
  static constexpr std::uint32_t kEvents = 9;
  static constexpr std::uint32_t kSeriesWidget = 9;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
  // The current player's open-event bits (none without a player record).
  std::uint16_t OpenEvents() const;
};

void RegisterMenuClasses();
