/*
 * Runs the option screens: the hub, sound, screen position, controls, key summary, key
 * configuration, graphics and a special in-game menu. They share the game manager's edited
 * settings, which the hub opens for editing on entry, commits on request and leaves behind when
 * the player goes back. Button presses arrive in OnWidgetEvent, while OnUpdate is called with mode
 * 1 on opening, 0 on a running frame and 2 on closing. Work that takes several frames, such as
 * waiting for a key, is kept in members by the event and carried on by OnUpdate. A new display
 * mode and a key conflict are put to the player through the message box, which blocks until it
 * ends.
 */
#include "menus/option_screens.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/game/display_modes.h"
#include "core/game/loc_text.h"
#include "core/game/loc_text_accessor.h"
#include "core/game/user_settings.h"
#include "core/io/stream.h"
#include "core/objects/class_registry.h"
#include "audio/sekens.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/hud_panels.h"
#include "game/flow/zq_game_manager.h"
#include "input_logic/input.h"
#include "menus/button_double.h"
#include "menus/detail/menu_read.h"
#include "menus/message_box.h"
#include "menus/widget.h"
#include "platform/os/log.h"
#include "render/graphic.h"
#include "render/video.h"
#include "ui2d/flash_elements.h"
#include "ui2d/flash_ui.h"
#include "ui2d/object_2d.h"
#include "ui2d/text_2d.h"

namespace {

bool Pressed(std::uint8_t state, std::uint32_t kind) { return kind == 1 && state == CKInterfaceWidget::kStatePressed; }

// Null for an index past the list, an empty slot or an element of another type, so callers simply
// skip the text.
CKFlashText* FlashText(CKMenu* menu, std::uint32_t index) {
  CKBase** elements = menu->GetFlashElements();
  if (elements == nullptr || index >= menu->GetFlashElementCount() || elements[index] == nullptr ||
      !elements[index]->IsKindOf(CKFlashText::kTypeId))
    return nullptr;
  return static_cast<CKFlashText*>(elements[index]);
}

}  // namespace

// The selectors keep their own shown value, so this has to run whenever the settings change other
// than through them.
void SyncSelectors(CKMenu* menu) {
  for (std::uint32_t i = 0; i < menu->m_Widgets.m_u32Count; ++i) {
    CKInterfaceWidget* widget = menu->GetWidget(i);
    if (widget != nullptr && widget->IsKindOf(CKInterfaceButtonDouble::kTypeId))
      static_cast<CKInterfaceButtonDouble*>(widget)->SyncFromSettings();
  }
}

// ---- the hub -----------------------------------------------------------------------------------

bool CKZqMenuOptionOutGame::IsSubScreen(std::uint8_t screen) {
  switch (screen) {
    case 27: case 29: case 31: case 37: case 38: case 39: case 40: return true;
    default: return false;
  }
}

std::uint32_t CKZqMenuOptionOutGame::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  CKZqGameManager* game = Game();
  // Coming back from one of the hub's own screens must not begin a new edit, or changes made there
  // and not yet committed would be lost.
  if (mode == 1 && game != nullptr && !IsSubScreen(game->m_u8PreviousScreen)) {
    game->BeginSettingsEdit();
    SyncSelectors(this);
  }
  return GetScreenId();
}

void CKZqMenuOptionOutGame::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  CKZqGameManager* game = Game();
  if (!Pressed(state, kind) || game == nullptr) return;
  switch (index) {
    case 5: game->RequestScreen(37); break;
    case 8:
      // The defaults are written behind the selectors' backs, so these must read their values
      // again.
      game->RestoreDefaultSettings();
      SyncSelectors(this);
      break;
    case 9:
      game->CommitAndApplySettings();
      // Committing ends one edit. A new one is opened at once because the player is still in the
      // hub and may go on changing values.
      game->BeginSettingsEdit();
      PC_LOG(Info, kMenuLog, "options: settings applied");
      break;
    case 10: {
      // Going back applies the committed settings, so edits not confirmed with button 9 have no
      // lasting effect.
      game->ApplyCommittedSettings();
      // In play the hub returns to the pause screen: the event pause (19) in an event game, else
      // the adventure pause (18).
      std::uint8_t back = game->IsEventGame() ? 19 : 18;
      // In the menus there is no pause screen to return to, so the choice above is replaced:
      // screen 8 when flag 0x40 is set, else the manager's back screen.
      if (game->GetFlowState() == kFlowMenus)
        back = (game->m_u32GameFlags & 0x40) != 0 ? 8 : game->GetBackScreenId();
      ScheduleScreen(back);
      break;
    }
    default: break;
  }
}

// ---- sound -------------------------------------------------------------------------------------

void CKZqMenuOptionSoundOutGame::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  CKZqGameManager* game = Game();
  // Leaves without committing or applying anything; the edit stays open for the hub.
  if (Pressed(state, kind) && index == 4 && game != nullptr) game->RequestScreen(game->GetPreviousScreenId());
}

// ---- screen position ---------------------------------------------------------------------------

void CKZqMenuOptionScreenOutGame::FormatOffsets(std::int32_t x, std::int32_t y, char* xText, char* yText,
                                                std::uint32_t size) {
  // The sign is written by hand so that zero and positive values show a plus: 4 gives "X : +4", -4
  // gives "X : -4", 0 gives "X : +0".
  if (x >= 0)
    std::snprintf(xText, size, "X : +%d", x);
  else
    std::snprintf(xText, size, "X : -%d", -x);
  // The vertical sign is turned round for display: a stored -4 reads "Y : +4" and a stored 4 reads
  // "Y : -4".
  if (y <= 0)
    std::snprintf(yText, size, "Y : +%d", -y);
  else
    std::snprintf(yText, size, "Y : -%d", y);
}

void CKZqMenuOptionScreenOutGame::ShowOffsets() {
  CKZqGameManager* game = Game();
  if (game == nullptr) return;
  // The edited settings are shown and not the committed ones, so the text follows each move at
  // once.
  const UserSettings& settings = game->GetEditedSettings();
  char x[32], y[32];
  FormatOffsets(settings.m_i32AdjustHorizontal, settings.m_i32AdjustVertical, x, y, sizeof(x));
  if (CKFlashText* text = FlashText(this, 1)) text->SetText(x);
  if (CKFlashText* text = FlashText(this, 2)) text->SetText(y);
}

std::uint32_t CKZqMenuOptionScreenOutGame::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  CKZqGameManager* game = Game();
  if (game == nullptr) return GetScreenId();
  // The texts are filled in once on opening; afterwards they change only when an offset does.
  if (mode == 1) ShowOffsets();
  if (mode != 0) return GetScreenId();
  UserSettings& settings = game->EditedSettings();
  struct Move {
    std::uint32_t action;
    std::int32_t* field;
    std::int32_t delta;
  };
  // Actions 2 and 3 move the vertical offset down and up by one step. As the display turns the
  // sign round, action 2 makes the shown Y grow.
  const Move moves[] = {{2, &settings.m_i32AdjustVertical, -kOffsetStep},
                        {3, &settings.m_i32AdjustVertical, kOffsetStep},
                        {0, &settings.m_i32AdjustHorizontal, -kOffsetStep},
                        {1, &settings.m_i32AdjustHorizontal, kOffsetStep}};
  for (const Move& move : moves) {
    // Each action is tested on its own, so a horizontal and a vertical one held together both
    // count in the same frame.
    if (!IsActionActive(move.action)) continue;
    *move.field += move.delta;
    // Applied straight away so that the player sees the picture move while adjusting it. The value
    // still has to be committed in the hub.
    game->ApplyEditedSettings();
    ShowOffsets();
  }
  return GetScreenId();
}

void CKZqMenuOptionScreenOutGame::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  CKZqGameManager* game = Game();
  if (Pressed(state, kind) && index == 0 && game != nullptr) game->RequestScreen(37);
}

// ---- controls ----------------------------------------------------------------------------------

std::int32_t CKZqMenuOptionControlsOutGamePC::Load(CKStream* stream, std::uint32_t mode) {
  // The base screen's record comes first in the stream and the reference to the no-pad text after
  // it, so the order of the two reads is fixed.
  if (CKMenu::Load(stream, mode) == 0) return 0;
  if (mode != kModeLevel) return 1;
  if (MenuReadTyped(stream, &m_pNoPadText)) return 1;
  PC_LOG(Warn, kMenuLog, "controls screen record ends before its no-pad text at offset %d", stream->Tell());
  return 0;
}

std::int32_t CKZqMenuOptionControlsOutGamePC::Reset(std::uint32_t mode) {
  if (m_pNoPadText != nullptr) m_pNoPadText->Reset(mode);
  return 1;
}

// Works on one player's block of bindings, which starts at player * kBindingsPerPlayer. A binding
// may drive several actions in different maps, and all of them are reset together so that they
// keep sharing one key.
void RestoreDefaultKeys(IKCommonGameManager* game, std::uint32_t player) {
  CKInput* input = g_pYellowPages != nullptr ? g_pYellowPages->m_pInput : nullptr;
  // There are two players' blocks; a higher number would index past the table.
  if (input == nullptr || game == nullptr || player > 1) return;
  // The keyboard's slot takes the action's default key again, and a current keyboard control follows it.
  constexpr std::uint32_t kDefaultKeySlot = 1, kKeyboardSlot = 3;
  for (std::uint32_t b = 0; b < IKCommonGameManager::kBindingsPerPlayer; ++b) {
    const IKCommonGameManager::BindingRecord& record = game->GetBindings()[b + player * IKCommonGameManager::kBindingsPerPlayer];
    for (std::uint32_t i = 0; record.m_pAction != nullptr && i < record.m_u32Count; ++i) {
      // The record's map index is scaled by the number of contexts: index 2 with 3 contexts gives
      // map 6.
      CKInputMap* map = input->GetMapAt(record.m_pAction[i].m_u32MapIndex * input->GetContextCount());
      CKInputAction* action = map != nullptr ? map->GetAction(record.m_pAction[i].m_u32Action) : nullptr;
      CKInputBinding* binding = action != nullptr ? action->m_pBinding : nullptr;
      // Records without a live binding are skipped, so one missing map or action does not stop the
      // rest.
      if (binding == nullptr) continue;
      binding->CopySlot(kKeyboardSlot, kDefaultKeySlot);
      // Tested so that an action currently driven by a pad keeps its pad control. The keyboard
      // slot must already hold the default, since the current slot is copied from it.
      if (binding->m_au32Type[CKInputBinding::kCurrentSlot] == kInputDeviceKeyboard)
        binding->CopySlot(CKInputBinding::kCurrentSlot, kKeyboardSlot);
    }
  }
  PC_LOG(Info, kMenuLog, "options: player %u's keys restored to their defaults", player);
}

void CKZqMenuOptionControlsOutGamePC::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  CKZqGameManager* game = Game();
  if (!Pressed(state, kind) || game == nullptr) return;
  CKInput* input = g_pYellowPages != nullptr ? g_pYellowPages->m_pInput : nullptr;
  switch (index) {
    case 3:
    case 6: RestoreDefaultKeys(game, index == 3 ? 0 : 1); break;
    case 5: game->RequestScreen(game->GetPreviousScreenId()); break;
    case 7:
      if (input == nullptr) break;
      // Looks for the pads again by the identifiers kept in the edited settings, so each player
      // gets back the pad chosen before.
      for (std::uint32_t p = 0; p < 2; ++p) {
        CKPadGuid guid;
        // The identifier is copied into a local first, because the settings hold it as plain bytes
        // and are read through a const reference.
        std::memcpy(guid.m_au8Bytes, game->GetEditedSettings().m_aau8PadGuids[p], sizeof(guid.m_au8Bytes));
        if (CKPadDevice* pad = input->GetPad(p)) input->AssignPadByGuid(pad, &guid);
      }
      // Done after both pads are assigned, so that no state read from the former devices carries
      // over.
      input->ClearStates();
      if (m_aPairs[0].m_pSecond != nullptr && m_aPairs[0].m_pSecond->IsKindOf(CText2d::kTypeId))
        static_cast<CText2d*>(m_aPairs[0].m_pSecond)->LayoutText();
      break;
    default: break;
  }
}

// ---- key summary -------------------------------------------------------------------------------

namespace {

// The glyph of a key binding's first control ("?" when it has none); 0 without the binding.
char16_t KeyBindingGlyph(const IKCommonGameManager* game, std::uint32_t binding) {
  CKInput* input = g_pYellowPages != nullptr ? g_pYellowPages->m_pInput : nullptr;
  if (input == nullptr || game == nullptr || binding >= IKCommonGameManager::kBindingCount) return 0;
  // The first action stands for the whole binding, since its actions are bound to the same
  // control.
  const IKCommonGameManager::BindingRecord& record = game->GetBindings()[binding];
  if (record.m_pAction == nullptr || record.m_u32Count == 0) return 0;
  // The map index is passed as it stands here, while GetMapAt and AssignControl are given it
  // multiplied by the context count.
  return static_cast<char16_t>(input->GetActionGlyph(static_cast<std::int32_t>(record.m_pAction[0].m_u32MapIndex), 0,
                                                     record.m_pAction[0].m_u32Action, 0, true));
}

}  // namespace

std::int32_t CKZqMenuOptionRecapitulationOutGamePC::Load(CKStream* stream, std::uint32_t mode) {
  if (CKMenu::Load(stream, mode) == 0) return 0;
  if (mode != kModeLevel) return 1;
  // The text bank is checked for its type while reading, so ShowPage needs no more than a null
  // test.
  if (MenuReadTyped(stream, &m_pNames)) return 1;
  PC_LOG(Warn, kMenuLog, "key summary record ends before its text bank at offset %d", stream->Tell());
  return 0;
}

std::int32_t CKZqMenuOptionRecapitulationOutGamePC::Reset(std::uint32_t mode) {
  if (m_pNames != nullptr) m_pNames->Reset(mode);
  return 1;
}

// Fills the table for one page from the bindings as they are now. Called again on each page
// change, so it must set every row either shown or hidden.
void CKZqMenuOptionRecapitulationOutGamePC::ShowPage(std::uint8_t page) {
  m_u8Page = page;
  // The second page holds what is left of the actions and may be shorter than the first.
  const std::uint32_t rows = page == 0 ? kRows : kShownActions - kRows;
  for (std::uint32_t row = 0; row < kRows; ++row)
    for (std::uint32_t column = 0; column < 3; ++column) {
      // The pairs are stored column after column: first the rows of player 0, then those of player
      // 1, then the names. Row 2 of player 1 is pair kRows + 2.
      CKBase* object = m_aPairs[column * kRows + row].m_pSecond;
      if (object == nullptr || !object->IsKindOf(CKObject2d::kTypeId)) continue;
      auto* shown = static_cast<CKObject2d*>(object);
      // Rows past the page's end are hidden in all three columns, otherwise they would keep the
      // other page's text.
      if (row >= rows) {
        shown->Hide();
        continue;
      }
      shown->Show();
      // The players' columns show the glyphs of their controls.
      if (column < 2 && object->IsKindOf(CText2d::kTypeId)) {
        // The binding number can differ from the row, because RowBinding leaves out number 8. The
        // names below are counted by row instead.
        const std::int32_t binding = CKZqMenuOptionKeyboardConfigOutGamePC::RowBinding(page, row);
        // A string of one character and its terminator. The second player's column adds
        // kSecondPlayer to reach that player's own binding.
        const char16_t glyph[2] = {
            binding < 0 ? char16_t{0}
                        : KeyBindingGlyph(GetOwner(), static_cast<std::uint32_t>(binding) +
                                                          column * CKZqMenuOptionKeyboardConfigOutGamePC::kSecondPlayer),
            0};
        // A zero glyph means there is no such binding, and the object keeps the text it had.
        if (glyph[0] != 0) static_cast<CText2d*>(object)->SetTextW(glyph);
      }
      // Names through the bank's bounds-checked accessor: an entry past its list shows nothing.
      if (column == 2 && object->IsKindOf(CText2d::kTypeId) && m_pNames != nullptr)
        if (CKLocText* name = m_pNames->GetText(page * kRows + row)) static_cast<CText2d*>(object)->SetLocText(name);
    }
}

std::uint32_t CKZqMenuOptionRecapitulationOutGamePC::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  if (mode == 1) {
    // The screen opens on page 0 whatever page was left last, with the button that leads to page 0
    // disabled.
    ShowPage(0);
    if (CKInterfaceWidget* widget = GetWidget(1)) widget->SetDisabled(true);
    if (CKInterfaceWidget* widget = GetWidget(0)) widget->SetDisabled(false);
  }
  return GetScreenId();
}

void CKZqMenuOptionRecapitulationOutGamePC::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  if (!Pressed(state, kind)) return;
  if (index == 0 || index == 1) {
    // Button 0 leads to page 1 and button 1 back to page 0. The pressed one is then disabled, so
    // the page on show cannot be chosen again.
    ShowPage(index == 0 ? 1 : 0);
    if (CKInterfaceWidget* widget = GetWidget(0)) widget->SetDisabled(index == 0);
    if (CKInterfaceWidget* widget = GetWidget(1)) widget->SetDisabled(index == 1);
  } else if (index == 2) {
    if (CKZqGameManager* game = Game()) game->RequestScreen(38);
  }
}

// ---- special in-game menu ----------------------------------------------------------------------

std::uint8_t CKZqMenuOptionInGame::s_u8Paused = 0;
// These are static, so their values outlive a closing of the menu; OnUpdate clears them in mode 1.
std::uint8_t CKZqMenuOptionInGame::s_u8Spoken = 0;
std::uint32_t CKZqMenuOptionInGame::s_u32Frames = 0;

std::int32_t CKZqMenuOptionInGame::Load(CKStream* stream, std::uint32_t mode) {
  if (CKMenu::Load(stream, mode) == 0) return 0;
  if (mode != kModeLevel) return 1;
  // The reference is read without a type check, so Reset and OnUpdate test the launcher's kind
  // before using it.
  if (MenuReadRef(stream, &m_pLauncher)) return 1;
  PC_LOG(Warn, kMenuLog, "special menu record ends before its launcher at offset %d", stream->Tell());
  return 0;
}

std::int32_t CKZqMenuOptionInGame::Reset(std::uint32_t mode) {
  if (m_pLauncher != nullptr && m_pLauncher->IsKindOf(CKObject::kTypeId)) static_cast<CKObject*>(m_pLauncher)->Reset(mode);
  return 1;
}

// Holds the background video once per opening while a line is spoken. s_u8Paused goes from 0
// (video running) to 1 (held) to 2 (resumed); 2 matches neither branch, so the video is not held a
// second time.
std::uint32_t CKZqMenuOptionInGame::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  CKVideo* video = BackgroundVideo();
  if (mode == 1) {
    s_u8Paused = s_u8Spoken = 0;
    s_u32Frames = 0;
  } else if (mode == 0) {
    // Tested with greater-than and not for one exact frame, because the video may advance by more
    // than one frame between two updates.
    if (s_u8Paused == 0 && video != nullptr && video->GetCurrentFrame() > kPauseFrame) {
      PauseBackgroundVideo();
      s_u8Paused = 1;
      s_u32Frames = 0;
    } else if (s_u8Paused == 1 && ++s_u32Frames >= kSpeechDelayFrames) {
      // Sequence 0 of the launcher speaks once while the video waits; its current line shows in
      // flash element 2 (when the screen has one). Without a launcher the video resumes at once.
      CKSekensLauncherCpnt* launcher = KindAs<CKSekensLauncherCpnt>(m_pLauncher);
      // The frame count keeps rising after the delay, so this part runs on each update until the
      // video resumes: first the launch, then the text for as long as the sequence is busy, then
      // the resume.
      if (s_u8Spoken == 0) {
        // Started once; whether it runs is seen from the next frame on.
        if (launcher != nullptr && !launcher->IsBusy(0)) launcher->Launch(0);
        // Set even when nothing was launched. The next update then finds no busy sequence and lets
        // the video go on.
        s_u8Spoken = 1;
      } else if (launcher != nullptr && launcher->IsBusy(0)) {
        CKSekens* sequence = launcher->Get(0);
        CKLocText* line = sequence != nullptr ? sequence->GetCurrentText() : nullptr;
        CKBase** elements = GetFlashElements();
        if (line != nullptr && GetFlashElementCount() > kSpeechTextElement && elements[kSpeechTextElement] != nullptr &&
            elements[kSpeechTextElement]->IsKindOf(CKFlashText::kTypeId))
          static_cast<CKFlashText*>(elements[kSpeechTextElement])->SetLocText(line);
      } else {
        s_u8Paused = 2;  // spoken: the video goes on
        ResumeBackgroundVideo();
      }
    }
  } else if (mode == 2) {
    // The menu may close while the video is held or the line is being spoken, so both are ended
    // here whatever the state.
    ResumeBackgroundVideo();
    if (CKSekensLauncherCpnt* launcher = KindAs<CKSekensLauncherCpnt>(m_pLauncher)) launcher->Stop(0, true);
  }
  return GetScreenId();
}

// ---- graphic options ---------------------------------------------------------------------------

std::uint32_t CKZqMenuOptionGraphicOutGame::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  // A step left over from the last visit must not trigger a search on opening.
  if (mode == 1) m_u8AspectChanged = 0;
  CKZqGameManager* game = Game();
  // The widget event merely raises the flag; the search runs on the next running update and reads
  // the edited aspect then.
  if (mode == 0 && m_u8AspectChanged != 0 && game != nullptr) {
    m_u8AspectChanged = 0;
    std::int32_t found = -1;
    // When no mode has the new aspect, the selected mode stays as it was.
    if (FindDisplayModeWithAspect(false, 0, game->GetEditedSettings().m_u32Aspect, &found)) {
      // This changes the selection and its label. The display itself does not switch until
      // ConfirmDisplayMode runs.
      game->m_i32CurrentDisplayMode = found;
      CKInterfaceWidget* widget = GetWidget(kModeWidget);
      if (widget != nullptr && widget->IsKindOf(CKInterfaceButtonDouble::kTypeId))
        static_cast<CKInterfaceButtonDouble*>(widget)->ShowValue();
    }
  }
  return GetScreenId();
}

void CKZqMenuOptionGraphicOutGame::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  if (kind != 1) return;
  CKZqGameManager* game = Game();
  // Noted before the test for a press, because stepping the selector reports a state of its own.
  if (index == kAspectWidget && state == CKInterfaceButtonDouble::kStateStep) m_u8AspectChanged = 1;
  if (state != CKInterfaceWidget::kStatePressed || game == nullptr) return;
  if (index == kBackWidget) game->RequestScreen(game->GetPreviousScreenId());
  if (index == kConfirmWidget) ConfirmDisplayMode();
}

// Switches to the selected mode first and asks afterwards, so the player judges the real picture.
// Unless the player agrees, the former size comes back. Blocks in the message box while it waits.
void CKZqMenuOptionGraphicOutGame::ConfirmDisplayMode() {
  CKZqGameManager* game = Game();
  CKGraphic* graphic = g_pYellowPages != nullptr ? g_pYellowPages->m_pGraphic : nullptr;
  if (game == nullptr || graphic == nullptr || game->m_i32CurrentDisplayMode < 0) return;
  std::int32_t w = 0, h = 0, d = 0;
  if (!graphic->GetVideoModeInfo(game->m_i32CurrentDisplayMode, &w, &h, &d)) return;
  UserSettings& settings = game->EditedSettings();
  // Nothing would change, so neither a switch nor a question is needed.
  if (settings.m_u32Width == static_cast<std::uint32_t>(w) && settings.m_u32Height == static_cast<std::uint32_t>(h) &&
      settings.m_u32Depth == static_cast<std::uint32_t>(d))
    return;
  // Must be read before the new mode is applied, since afterwards it would name the new mode.
  const std::int32_t previous = graphic->GetCurrentVideoMode();
  // A window has no adapter mode index: the size in force (a window's own, which the default
  // settings keep) comes back instead.
  const UserSettings before = settings;
  settings.m_u32Width = static_cast<std::uint32_t>(w);
  settings.m_u32Height = static_cast<std::uint32_t>(h);
  settings.m_u32Depth = static_cast<std::uint32_t>(d);
  // The settings are a reference to the edited ones, so the three values just written take effect
  // with this call.
  game->ApplyEditedSettings();
  PC_LOG(Info, kMenuLog, "options: display mode %dx%dx%d, waiting for the player", w, h, d);
  CManager2d* manager = g_pYellowPages->m_pManager2d;
  CKMessageBoxBase* box = manager != nullptr ? manager->GetMessageBox() : nullptr;
  // The default answer is no and the time is limited, so a mode in which the player sees nothing
  // goes away by itself after kKeepSeconds. With no message box the answer is no as well.
  const std::int32_t answer =
      box != nullptr ? box->ShowText(OptionText(kKeepQuestion), 3, kAnswerNo, nullptr, nullptr, kKeepSeconds, 1)
                     : kAnswerNo;
  if (answer != kAnswerNo) {
    PC_LOG(Info, kMenuLog, "options: display mode kept");
    return;
  }
  std::int32_t pw = 0, ph = 0, pd = 0;
  // An index below 0, or one whose size cannot be read, falls back to the copy taken before the
  // switch.
  if (previous >= 0 && graphic->GetVideoModeInfo(previous, &pw, &ph, &pd)) {
    settings.m_u32Width = static_cast<std::uint32_t>(pw);
    settings.m_u32Height = static_cast<std::uint32_t>(ph);
    settings.m_u32Depth = static_cast<std::uint32_t>(pd);
  } else {
    settings.m_u32Width = before.m_u32Width;
    settings.m_u32Height = before.m_u32Height;
    settings.m_u32Depth = before.m_u32Depth;
  }
  game->ApplyEditedSettings();
  // May be negative after a return to a window. Confirming then does nothing until a mode is
  // selected again.
  game->m_i32CurrentDisplayMode = previous;
  // The player may have stepped the aspect before choosing the mode, so it is worked out again
  // from the restored size.
  settings.m_u32Aspect = AspectIndexOf(settings.m_u32Width, settings.m_u32Height);
  // Both selectors still show the refused choice and have to read the restored settings.
  for (std::uint32_t index : {kAspectWidget, kModeWidget}) {
    CKInterfaceWidget* widget = GetWidget(index);
    if (widget != nullptr && widget->IsKindOf(CKInterfaceButtonDouble::kTypeId))
      static_cast<CKInterfaceButtonDouble*>(widget)->SyncFromSettings();
  }
  PC_LOG(Info, kMenuLog, "options: display mode restored to %ux%u", settings.m_u32Width, settings.m_u32Height);
}

// ---- key configuration -------------------------------------------------------------------------

namespace {

KeyCaptureHook g_pCaptureHook = nullptr;
void* g_pCaptureContext = nullptr;
// Both players' menu bits. They are cleared while a key is awaited and put back from
// m_u32SavedPlayers afterwards.
constexpr std::uint32_t kMenuPlayerBits = IKCommonGameManager::kStatePausePlayer0 | IKCommonGameManager::kStatePausePlayer1;

// Asks the input system once whether a control has been pressed for this binding, and assigns it
// to all the binding's actions together. Called again on each update for as long as the answer is
// kCaptureWaiting.
std::uint32_t CaptureWithInput(IKCommonGameManager* game, std::uint32_t binding) {
  CKInput* input = g_pYellowPages != nullptr ? g_pYellowPages->m_pInput : nullptr;
  if (input == nullptr || game == nullptr || binding >= IKCommonGameManager::kBindingCount) return 0;
  const IKCommonGameManager::BindingRecord& record = game->GetBindings()[binding];
  constexpr std::uint32_t kMaxActions = 8;
  std::uint32_t maps[kMaxActions] = {}, actions[kMaxActions] = {};
  // At most 8 actions fit the local arrays; a record without actions passes a count of 0.
  const std::uint32_t count = record.m_pAction != nullptr ? std::min(record.m_u32Count, kMaxActions) : 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    maps[i] = record.m_pAction[i].m_u32MapIndex * input->GetContextCount();
    actions[i] = record.m_pAction[i].m_u32Action;
  }
  // Bindings from kSecondPlayer on belong to player 1.
  const std::uint8_t player = binding >= CKZqMenuOptionKeyboardConfigOutGamePC::kSecondPlayer ? 1 : 0;
  const CKAssignResult result = input->AssignControl(player, maps, actions, count, true);
  if (result.m_u32Status == 1)
    PC_LOG(Info, kMenuLog, "options: bound action %u to key %d", count != 0 ? actions[0] : 0u, result.m_i32Value);
  return result.m_u32Status;
}

}  // namespace

void SetKeyCaptureHook(KeyCaptureHook hook, void* context) {
  g_pCaptureHook = hook;
  g_pCaptureContext = context;
}

std::int32_t CKZqMenuOptionKeyboardConfigOutGamePC::RowBinding(std::uint8_t page, std::uint32_t row) {
  // Number 8 is left out: on page 0, rows 0 to 7 give 0 to 7 and row 8 gives 9. Page 1 goes on
  // with 10 to 17, and its row 8 has no binding.
  if (page == 0) return row < 8 ? static_cast<std::int32_t>(row) : row == 8 ? 9 : -1;
  return row < 8 ? static_cast<std::int32_t>(10 + row) : -1;
}

std::int32_t CKZqMenuOptionKeyboardConfigOutGamePC::Load(CKStream* stream, std::uint32_t mode) {
  if (CKMenu::Load(stream, mode) == 0) return 0;
  if (mode != kModeLevel) return 1;
  if (MenuReadTyped(stream, &m_pNames)) return 1;
  PC_LOG(Warn, kMenuLog, "key configuration record ends before its text bank at offset %d", stream->Tell());
  return 0;
}

std::int32_t CKZqMenuOptionKeyboardConfigOutGamePC::Reset(std::uint32_t mode) {
  if (m_pNames != nullptr) m_pNames->Reset(mode);
  return 1;
}

// Redraws the current page from the live bindings. It also puts the real glyph back in a cell that
// Capture had set to a question mark.
void CKZqMenuOptionKeyboardConfigOutGamePC::Refresh() {
  const IKCommonGameManager* game = GetOwner();
  for (std::uint32_t row = 0; row < kRows; ++row) {
    const std::int32_t binding = RowBinding(m_u8Page, row);
    for (std::uint32_t player = 0; player < 2; ++player) {
      // Widgets are counted player by player: a row's cell for player 1 lies kRows after the one
      // for player 0.
      CKInterfaceWidget* cell = GetWidget(row + player * kRows);
      if (cell == nullptr) continue;
      if (binding < 0) {
        cell->Hide();
        continue;
      }
      cell->Show();
      if (!cell->IsKindOf(CKInterfaceButton::kTypeId)) continue;
      CText2d* label = static_cast<CKInterfaceButton*>(cell)->m_pText;
      const char16_t glyph[2] = {KeyBindingGlyph(game, static_cast<std::uint32_t>(binding) + player * kSecondPlayer), 0};
      // Without a glyph the label is left alone rather than emptied.
      if (label != nullptr && glyph[0] != 0) label->SetTextW(glyph);
    }
    CKBase* name = m_aPairs[row].m_pSecond;
    // A name object that is missing or of another kind does not affect the cells of its row, which
    // are already set.
    if (name == nullptr || !name->IsKindOf(CKObject2d::kTypeId)) continue;
    if (binding < 0) {
      static_cast<CKObject2d*>(name)->Hide();
      continue;
    }
    static_cast<CKObject2d*>(name)->Show();
    if (name->IsKindOf(CText2d::kTypeId) && m_pNames != nullptr)
      if (CKLocText* text = m_pNames->GetText(m_u8Page * kRows + row)) static_cast<CText2d*>(name)->SetLocText(text);
  }
}

std::uint32_t CKZqMenuOptionKeyboardConfigOutGamePC::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  IKCommonGameManager* game = GetOwner();
  if (mode == 1) {
    m_u8Page = 0;
    if (CKInterfaceWidget* widget = GetWidget(19)) widget->SetDisabled(true);
    Refresh();
    m_i32PendingBinding = m_i32PendingCell = -1;
    m_u8JustBound = 0;
    // Remembers which players drive the menus, because Capture clears these bits and they must
    // come back as they were.
    m_u32SavedPlayers = game != nullptr ? game->m_u32StateWord & kMenuPlayerBits : 0;
  } else if (mode == 2) {
    // Closing gives up a capture that is still waiting, so the next opening does not resume it.
    m_i32PendingBinding = m_i32PendingCell = -1;
    m_u8JustBound = 0;
  } else if (mode == 0) {
    if (m_i32PendingBinding >= 0) {
      // One attempt per update: the screen keeps running between attempts instead of blocking in a
      // loop.
      Capture();
    } else if (m_u8JustBound == 1) {
      // Reached on the update after a capture has ended. The modal byte and the players' bits are
      // held until then, so the key just bound does not work the menu in the same update.
      m_u8JustBound = 0;
      if (CKFlashManager* flash = GetFlashManager()) flash->m_u8ModalBox = 0;
      if (game != nullptr) game->m_u32StateWord = (game->m_u32StateWord & ~kMenuPlayerBits) | m_u32SavedPlayers;
    }
    if (IsActionActive(kActionBack)) {
      // The flag is 1 from the press on a cell until the update after the capture. During that
      // time the back action gives up the capture; once the flag has been cleared, it leaves the
      // screen.
      if (m_u8JustBound == 1) {
        m_i32PendingBinding = m_i32PendingCell = -1;
        Refresh();
      } else if (game != nullptr) {
        game->RequestScreen(38);
      }
    }
  }
  return GetScreenId();
}

void CKZqMenuOptionKeyboardConfigOutGamePC::OnWidgetEvent(std::uint32_t index, std::uint8_t state, std::uint32_t kind) {
  if (kind != 1) return;
  if (state == CKInterfaceWidget::kStateFocused) {
    Refresh();
    return;
  }
  if (state != CKInterfaceWidget::kStatePressed) return;
  if (index < 2 * kRows) {
    // The remainder gives the row for either player: widget kRows + 2 is row 2 of player 1, which
    // on page 0 is binding kSecondPlayer + 2.
    const std::int32_t binding = RowBinding(m_u8Page, index % kRows);
    if (binding < 0) return;
    m_i32PendingCell = static_cast<std::int32_t>(index);
    // Set already at the press and not after the binding, so that the back action can cancel while
    // the key is still awaited.
    m_u8JustBound = 1;
    m_i32PendingBinding = binding + (index >= kRows ? static_cast<std::int32_t>(kSecondPlayer) : 0);
  } else if (index == 18) {
    if (IKCommonGameManager* game = GetOwner()) game->RequestScreen(38);
  } else if (index == 19 || index == 20) {
    m_u8Page = index == 19 ? 0 : 1;
    if (CKInterfaceWidget* widget = GetWidget(19)) widget->SetDisabled(index == 19);
    if (CKInterfaceWidget* widget = GetWidget(20)) widget->SetDisabled(index == 20);
    Refresh();
  }
}

// Runs on each update while a binding is pending. It takes the menus away from the players, asks
// for a control, and on any answer but waiting ends the capture and leaves the clean-up to the
// next update.
void CKZqMenuOptionKeyboardConfigOutGamePC::Capture() {
  IKCommonGameManager* game = GetOwner();
  CKFlashManager* flash = GetFlashManager();
  if (flash != nullptr) flash->m_u8ModalBox = 1;
  if (game != nullptr) game->m_u32StateWord &= ~kMenuPlayerBits;
  CKInterfaceWidget* cell = m_i32PendingCell >= 0 ? GetWidget(static_cast<std::uint32_t>(m_i32PendingCell)) : nullptr;
  if (cell != nullptr && cell->IsKindOf(CKInterfaceButton::kTypeId))
    if (CText2d* label = static_cast<CKInterfaceButton*>(cell)->m_pText) label->SetTextW(u"?");
  const auto binding = static_cast<std::uint32_t>(m_i32PendingBinding);
  const std::uint32_t answer =
      g_pCaptureHook != nullptr ? g_pCaptureHook(g_pCaptureContext, binding) : CaptureWithInput(game, binding);
  // The pending numbers stay set, so OnUpdate calls again on the next update.
  if (answer == kCaptureWaiting) return;
  if (answer == kCaptureConflict) {
    // The message box needs a player who can press its button, but the capture has switched the
    // players off. Their state is kept here, player 0 alone is let in for the message, and the
    // state is put back afterwards.
    const std::uint8_t modal = flash != nullptr ? flash->m_u8ModalBox : 0;
    const std::uint32_t players = game != nullptr ? game->m_u32StateWord & kMenuPlayerBits : 0;
    if (flash != nullptr) flash->m_u8ModalBox = 0;
    if (game != nullptr)
      game->m_u32StateWord = (game->m_u32StateWord & ~kMenuPlayerBits) | IKCommonGameManager::kStatePausePlayer0;
    CManager2d* manager = g_pYellowPages != nullptr ? g_pYellowPages->m_pManager2d : nullptr;
    CKMessageBoxBase* box = manager != nullptr ? manager->GetMessageBox() : nullptr;
    CKLocText* message = m_pNames != nullptr ? m_pNames->GetText(kConflictText) : nullptr;
    const char16_t* text = message != nullptr ? message->GetText() : nullptr;
    PC_LOG(Info, kMenuLog, "options: binding %u refused, the control is taken", binding);
    // Layout 1 has a single button and -1 sets no time limit. The answer is not needed, so the
    // result is dropped.
    if (box != nullptr) box->ShowModal(text != nullptr ? text : u"", 1, 0, nullptr, nullptr, -1.0f, 0);
    // Closing the box sets the modal byte to 0, so the capture's value has to be written again for
    // the last update before the clean-up.
    if (flash != nullptr) flash->m_u8ModalBox = modal;
    if (game != nullptr) game->m_u32StateWord = (game->m_u32StateWord & ~kMenuPlayerBits) | players;
  }
  // A refused control ends the capture too. The player has to press the cell again for another
  // try.
  m_i32PendingBinding = m_i32PendingCell = -1;
  m_u8JustBound = 1;
  Refresh();
}

void RegisterOptionScreenClasses() {
  RegisterClass<CKZqMenuOptionKeyboardConfigOutGamePC>(1, "CKZqMenuOptionKeyboardConfigOutGamePC");
  RegisterClass<CKZqMenuOptionGraphicInGame>(1, "CKZqMenuOptionGraphicInGame");
  RegisterClass<CKZqMenuOptionScreenInGame>(1, "CKZqMenuOptionScreenInGame");
  RegisterClass<CKZqMenuOptionSoundInGame>(1, "CKZqMenuOptionSoundInGame");
  RegisterClass<CKZqMenuOptionInGame>(1, "CKZqMenuOptionInGame");
  RegisterClass<CKZqMenuOptionOutGame>(1, "CKZqMenuOptionOutGame");
  RegisterClass<CKZqMenuOptionOutGamePC>(1, "CKZqMenuOptionOutGamePC");
  RegisterClass<CKZqMenuOptionOutGamePS2>(1, "CKZqMenuOptionOutGamePS2");
  RegisterClass<CKZqMenuOptionSoundOutGame>(1, "CKZqMenuOptionSoundOutGame");
  RegisterClass<CKZqMenuOptionScreenOutGame>(1, "CKZqMenuOptionScreenOutGame");
  RegisterClass<CKZqMenuOptionControlsOutGamePC>(1, "CKZqMenuOptionControlsOutGamePC");
  RegisterClass<CKZqMenuOptionRecapitulationOutGamePC>(1, "CKZqMenuOptionRecapitulationOutGamePC");
  RegisterClass<CKZqMenuOptionGraphicOutGame>(1, "CKZqMenuOptionGraphicOutGame");
  RegisterClass<CKZqMenuOptionGraphicOutGamePC>(1, "CKZqMenuOptionGraphicOutGamePC");
}
