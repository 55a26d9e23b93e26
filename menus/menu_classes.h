#pragma once
// The game's 28 menu classes (family 12): each fixes its label, screen id, the sizes of its
// fixed lists and its initial focus (docs/menus.md). The front-end screens with logic of their
// own: the press-start (title) screen 23, the language screen 25, the main menus 0 and 41 and
// the events screen 15. The others keep the framework's behaviour.

#include <cstdint>

#include "menus/menu.h"

class CKLocText;
class CKVideo;
class CColorizedScreenFx;
class CColorizedScreenData;
class CKInterfaceButton;
class CKZqGameManager;

// A menu's owner as the game's manager (null otherwise).
CKZqGameManager* ZqGameOf(const CKMenu* menu);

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

PC_ZQ_PLAIN_MENU(CKZqMenuChapter, 424, "Menu Chapitre", 1, 0, 1, 0)
PC_ZQ_PLAIN_MENU(CKZqMenuLoadSave, 428, "Menu Chargement/Sauvergarde", 2, 14, 1, 0)
PC_ZQ_PLAIN_MENU(CKZqMenuRecord, 438, "Menu Record", 3, 10, 1, 0)
PC_ZQ_PLAIN_MENU(CKZqMenuRecordName, 440, "Menu Record Nom", 5, 6, 1, 0)
PC_ZQ_PLAIN_MENU(CKZqMenuStory, 446, "Menu Partie", 8, 0, 1, 0)
PC_ZQ_PLAIN_MENU(CKZqMenuSkill, 444, "Menu Coups", 9, 4, 1, 0)
PC_ZQ_PLAIN_MENU(CKZqMenuStatistic, 445, "Menu Statistiques", 10, 11, 1, 0)
PC_ZQ_PLAIN_MENU(CKZqMenuBonus, 423, "Menu Bonus", 11, 4, 1, 5)
PC_ZQ_PLAIN_MENU(CKZqMenuCharacter, 425, "Menu Personnage", 12, 0, 1, 0)
PC_ZQ_PLAIN_MENU(CKZqMenuZendraMode, 430, "Menu Zendra Mode", 14, 0, 1, 2)
PC_ZQ_PLAIN_MENU(CKZqMenuZendraProgress, 431, "Menu Zendra Avancement", 16, 6, 7, 1)
PC_ZQ_PLAIN_MENU(CKZqMenuExplanation, 426, "Menu Explication", 17, 3, 1, 0)
PC_ZQ_PLAIN_MENU(CKZqMenuPauseZendra, 435, "Menu Pause Zendra", 19, 0, 1, 0)
PC_ZQ_PLAIN_MENU(CKZqMenuSeries, 442, "Menu Series", 20, 9, 1, 0)
PC_ZQ_PLAIN_MENU(CKZqMenuSeriesProgress, 443, "Menu Series Avancement", 21, 0, 1, 0)
PC_ZQ_PLAIN_MENU(CKZqMenuResult, 441, "Menu Resultats", 22, 0, 1, 0)
PC_ZQ_PLAIN_MENU(CKZqMenuVideo, 447, "Menu Video", 24, 2, 1, 0)
PC_ZQ_PLAIN_MENU(CKZqMenuPostCard, 474, "Menu Carte Postale", 32, 8, 1, 16)
PC_ZQ_PLAIN_MENU(CKZqMenuShop, 477, "Menu Marchand", 33, 11, 1, 0)
PC_ZQ_PLAIN_MENU(CKZqMenuNunchuk, 479, "Menu Nunchuk", 34, 0, 1, 0)

// Record details: one more operation, the flash element at an index.
class CKZqMenuRecordInfo : public CKZqMenuLists<3, 46, 6> {
  K_CLASS(CKZqMenuRecordInfo, CKMenu, kFamilyLogic, 439)
  PC_ZQ_MENU_IDS("Menu Record Detail", 4, 0)
 public:
  virtual CKBase* GetFlashElement(std::uint32_t index) { return index < kFlash ? m_apFlash[index] : nullptr; }
};

// Competitor selection: player p's initial focus is the hero chosen for p.
class CKZqMenuZendraChar : public CKZqMenuLists<5, 3, 6> {
  K_CLASS(CKZqMenuZendraChar, CKMenu, kFamilyLogic, 429)
 public:
  const char* GetName() override { return "Menu Zendra Perso"; }
  std::uint8_t GetScreenId() override { return 13; }
  std::uint8_t GetInitialFocus(std::uint32_t player) override;
};

// Adventure pause: widget 5 first when two players play.
class CKZqMenuPauseStory : public CKZqMenuLists<0, 1, 6> {
  K_CLASS(CKZqMenuPauseStory, CKMenu, kFamilyLogic, 436)
 public:
  const char* GetName() override { return "Menu Pause Aventure"; }
  std::uint8_t GetScreenId() override { return 18; }
  std::uint8_t GetInitialFocus(std::uint32_t player) override;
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

 private:
  static constexpr std::uint8_t kCompetitorScreen = 13;
  // While the game has no competitor screen to lead on, an event button whose pressed state names
  // a level starts that level, and the event's sequence begins when it starts.
  void StartEventWithoutCompetitorScreen(CKZqGameManager* game, std::uint32_t index);
};

void RegisterMenuClasses();
