#pragma once
// The option screens (docs/menus.md, "Option screens"): the out-game hub that starts, commits,
// resets or drops an edit of the user settings, the sound, screen-position, controls and
// key-summary screens, the graphic options with their display-mode confirmation, the in-game
// option screens and the special in-game menu. Their value selectors (button_double.h) edit the
// game manager's edited settings.

#include <cstdint>

#include "menus/menu_classes.h"

class CKLocText;
class CKLocTextAccessor;

// Every value selector of a screen re-reads its value from the edited settings.
void SyncSelectors(CKMenu* menu);

PC_ZQ_PLAIN_MENU(CKZqMenuOptionGraphicInGame, 473, "...", 28, 0, 1, 0)
PC_ZQ_PLAIN_MENU(CKZqMenuOptionScreenInGame, 472, "...", 26, 0, 1, 0)
PC_ZQ_PLAIN_MENU(CKZqMenuOptionSoundInGame, 471, "...", 30, 0, 1, 0)

// The out-game hub: widget 5 graphic options, 8 defaults, 9 apply, 10 back.
class CKZqMenuOptionOutGame : public CKZqMenuLists<0, 1, 6> {
  K_CLASS(CKZqMenuOptionOutGame, CKMenu, kFamilyLogic, 434)
  PC_ZQ_MENU_IDS("Menu Option OutGame", 7, 1)
 public:
  // The hub's own sub-screens: entering from them keeps the edit.
  static bool IsSubScreen(std::uint8_t screen);
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
};

class CKZqMenuOptionOutGamePC : public CKZqMenuOptionOutGame {
  K_CLASS(CKZqMenuOptionOutGamePC, CKMenu, kFamilyLogic, 501)
  PC_ZQ_MENU_IDS("Menu Option OutGame PC", 36, 1)
};

class CKZqMenuOptionOutGamePS2 : public CKZqMenuOptionOutGame {
  K_CLASS(CKZqMenuOptionOutGamePS2, CKMenu, kFamilyLogic, 502)
  PC_ZQ_MENU_IDS("Menu Option OutGame PS2", 35, 1)
};

// Sound options: widget 4 goes back.
class CKZqMenuOptionSoundOutGame : public CKZqMenuLists<0, 1, 6> {
  K_CLASS(CKZqMenuOptionSoundOutGame, CKMenu, kFamilyLogic, 468)
  PC_ZQ_MENU_IDS("Menu Option Sonore OutGame", 31, 0)
 public:
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
};

// Screen position: the first player's directions move the edited offset 2 units a frame;
// flash elements 1 and 2 show it. Widget 0 goes to the graphic options.
class CKZqMenuOptionScreenOutGame : public CKZqMenuLists<0, 3, 6> {
  K_CLASS(CKZqMenuOptionScreenOutGame, CKMenu, kFamilyLogic, 469)
  PC_ZQ_MENU_IDS("Menu Option Ecran OutGame", 27, 0)
 public:
  static constexpr std::int32_t kOffsetStep = 2;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
  // "X : +%d" / "X : -%d"; Y shown inverted.
  static void FormatOffsets(std::int32_t x, std::int32_t y, char* xText, char* yText, std::uint32_t size);
  void ShowOffsets();
};

// A player's 18 key bindings back to their default keys.
void RestoreDefaultKeys(IKCommonGameManager* game, std::uint32_t player);

// Controls: pad selectors (kinds 14 and 15); widget 3 restores the first player's default keys,
// 6 the second player's, 5 back, 7 assigns the chosen pads.
class CKZqMenuOptionControlsOutGamePC : public CKZqMenuLists<1, 1, 6> {
  K_CLASS(CKZqMenuOptionControlsOutGamePC, CKMenu, kFamilyLogic, 512)
  PC_ZQ_MENU_IDS("Menu Option Contr\xf4les OutGame PC", 38, 0)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
  CKLocText* m_pNoPadText = nullptr;
};

// Key summary: two pages of the shown actions' names (rows past a page's end hidden).
class CKZqMenuOptionRecapitulationOutGamePC : public CKZqMenuLists<27, 1, 6> {
  K_CLASS(CKZqMenuOptionRecapitulationOutGamePC, CKMenu, kFamilyLogic, 515)
  PC_ZQ_MENU_IDS("Menu Option R\xe9" "capitulation OutGame PC", 40, 0)
 public:
  static constexpr std::uint32_t kRows = 9;
  static constexpr std::uint32_t kShownActions = 17;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
  void ShowPage(std::uint8_t page);
  CKLocTextAccessor* m_pNames = nullptr;
  std::uint8_t m_u8Page = 0;
};

// The special in-game menu: pauses the background video past frame 1601 for a while. Its
// counters are shared by every instance of the class.
class CKZqMenuOptionInGame : public CKZqMenuLists<1, 1, 6> {
  K_CLASS(CKZqMenuOptionInGame, CKMenu, kFamilyLogic, 433)
  PC_ZQ_MENU_IDS("Menu Sp\xe9" "cial Zendra", 6, 0)
 public:
  static constexpr std::int32_t kPauseFrame = 1601;
  static constexpr std::uint32_t kSpeechDelayFrames = 11;
  static constexpr std::uint32_t kSpeechTextElement = 2;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  CKBase* m_pLauncher = nullptr;
  static std::uint8_t s_u8Paused;
  static std::uint8_t s_u8Spoken;
  static std::uint32_t s_u32Frames;
};

// Graphic options: widget 1 the aspect, 4 the display mode, 5 back, 6 confirm.
class CKZqMenuOptionGraphicOutGame : public CKZqMenuLists<0, 1, 6> {
  K_CLASS(CKZqMenuOptionGraphicOutGame, CKMenu, kFamilyLogic, 470)
  PC_ZQ_MENU_IDS("Menu Option Graphique OutGame", 29, 2)
 public:
  static constexpr std::uint32_t kAspectWidget = 1;
  static constexpr std::uint32_t kModeWidget = 4;
  static constexpr std::uint32_t kBackWidget = 5;
  static constexpr std::uint32_t kConfirmWidget = 6;
  static constexpr std::uint32_t kKeepQuestion = 36;
  static constexpr float kKeepSeconds = 10.0f;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
  // Switches to the chosen mode and keeps it only when the player confirms.
  void ConfirmDisplayMode();
  std::uint8_t m_u8AspectChanged = 0;
};

class CKZqMenuOptionGraphicOutGamePC : public CKZqMenuOptionGraphicOutGame {
  K_CLASS(CKZqMenuOptionGraphicOutGamePC, CKMenu, kFamilyLogic, 503)
  PC_ZQ_MENU_IDS("Menu Option Graphique OutGame PC", 37, 2)
};

void RegisterOptionScreenClasses();

// Key configuration: widgets 0-8 the first player's cells of the page's rows, 9-17 the second
// player's, 18 back, 19 page 0, 20 page 1. Row r of page p edits binding p x 10 + r (binding 8,
// and the second player's 26, are never shown); the second player's is + 18.
class CKZqMenuOptionKeyboardConfigOutGamePC : public CKZqMenuLists<9, 1, 6> {
  K_CLASS(CKZqMenuOptionKeyboardConfigOutGamePC, CKMenu, kFamilyLogic, 513)
  PC_ZQ_MENU_IDS("Menu Option Config Clavier OutGame PC", 39, 0)
 public:
  static constexpr std::uint32_t kRows = 9;
  static constexpr std::uint32_t kSecondPlayer = 18;
  static constexpr std::uint32_t kConflictText = 18;
  enum : std::uint32_t { kCaptureWaiting = 0, kCaptureBound = 1, kCaptureConflict = 2 };
  // The binding row r of page p shows (-1 past the page's end).
  static std::int32_t RowBinding(std::uint8_t page, std::uint32_t row);
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::uint32_t OnUpdate(std::uint32_t mode, std::uint32_t argument) override;
  void OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) override;
  void Refresh();
  void Capture();
  CKLocTextAccessor* m_pNames = nullptr;
  std::uint8_t m_u8Page = 0;
  std::int32_t m_i32PendingBinding = -1;
  std::int32_t m_i32PendingCell = -1;
  std::uint8_t m_u8JustBound = 0;
  std::uint32_t m_u32SavedPlayers = 0;  // the menu-player bits of the state word on entering
};

// One capture for a binding (0 waiting, 1 bound, 2 conflict); tests install their own (null:
// the input manager's AssignControl over the binding's actions).
using KeyCaptureHook = std::uint32_t (*)(void* context, std::uint32_t binding);
void SetKeyCaptureHook(KeyCaptureHook hook, void* context);
