// The game input of IKCommonGameManager: map entries of the game actions, the cameras' action
// table, binding records and action groups, the pad and display settings, and the hero claims.
#include "game/flow/common_game_manager.h"

#include <cstring>
#include <new>

#include "camera/camera_tracks.h"
#include "core/objects/yellow_pages.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "input_logic/input.h"
#include "input_logic/input_actions.h"
#include "input_logic/input_devices.h"
#include "platform/os/log.h"
#include "render/graphic.h"
#include "render/viewport.h"

namespace {

// GetCameraActionState answers 0 for positions from 9 up, before it touches the table.
constexpr std::uint32_t kTablePositions = 9;
// Marks an empty place in the manager's action fields as well as in kFlashByControl, so it has to
// be tested before a value is used as an action index.
constexpr std::uint8_t kNoAction = 255;

// "Flash Manager" action k (before the 20 x player offset) for control i of the pad.
struct FlashControl {
  std::uint8_t m_u8First;
  std::uint8_t m_u8Second;  // 255: none
};
// Row i goes with a player's binding record i, for the ten button controls. Control 0 reaches
// flash actions 18 and 4 for player 0, and 38 and 24 for player 1.
constexpr FlashControl kFlashByControl[10] = {{18, 4},     {16, 255}, {19, 5},   {17, 255}, {10, 255},
                                              {12, 255},   {11, 255}, {13, 255}, {14, 255}, {15, 255}};
// Flash actions that change layout together with the first stick; the second stick has no such
// list.
constexpr std::uint8_t kFlashFirstStick[8] = {8, 9, 6, 7, 2, 3, 0, 1};

// The depth a window's size is kept with (the display modes the options offer are 32-bit).
constexpr std::uint32_t kWindowSizeDepth = 32;

// Gives null before the yellow pages exist, so the result is tested before use.
CKGraphic* InputGraphic() { return g_pYellowPages ? g_pYellowPages->m_pGraphic : nullptr; }
CKViewport* InputViewport() { return g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr; }

CKPadGuid GuidOf(const std::uint8_t* bytes) {
  CKPadGuid guid;
  if (bytes) std::memcpy(guid.m_au8Bytes, bytes, sizeof guid.m_au8Bytes);
  return guid;
}

void StoreGuid(std::uint8_t* out, const CKPadGuid& guid) { std::memcpy(out, guid.m_au8Bytes, sizeof guid.m_au8Bytes); }

}  // namespace

// Entry r is the action of a player's record r; BuildBindings adds the block offset for player 1.
// Records 0 to 9 are buttons, 10 to 13 the first stick and 14 to 17 the second, a division
// SelectBindingLayout relies on.
const std::uint8_t IKCommonGameManager::kBindingActions[kBindingsPerPlayer] = {2,  3,  5,  4,  6,  7,  8,  9,  1,
                                                                               0,  12, 13, 10, 11, 16, 17, 14, 15};
// Each of the 36 records appears once, and the second half is the first plus 18. Group 8 holds
// record 9, and groups 10 to 13 hold records 14 to 17, so the second stick comes before the first
// here.
const std::uint8_t IKCommonGameManager::kGroupOrder[kBindingCount] = {
    0,  1,  2,  3,  4,  5,  6,  7,  9,  8,  14, 15, 16, 17, 10, 11, 12, 13,
    18, 19, 20, 21, 22, 23, 24, 25, 27, 26, 32, 33, 34, 35, 28, 29, 30, 31};

// ---- entries and queries ---------------------------------------------------------------------------

std::uint32_t IKCommonGameManager::ActionEntry(std::uint32_t action, std::uint32_t player, std::uint32_t players) {
  // Ordinary actions lie in one block per player. Those numbered from kGameActionsPerPlayer up
  // come after all the blocks, with a step of 2 per player: with N per block and two players,
  // action N is entry 2N for player 0 and 2N + 2 for player 1.
  if (action < kGameActionsPerPlayer) return action + kGameActionsPerPlayer * player;
  return action + kGameActionsPerPlayer * (players - 1) + 2 * player;
}

std::uint8_t IKCommonGameManager::GetCameraActionState(std::uint32_t position) {
  if (position >= kTablePositions || m_au8ActionTable[position] == kNoAction) return 0;
  return GetActionState(m_au8ActionTable[position], m_u8ActionPlayer);
}

std::uint8_t IKCommonGameManager::GetActionB(std::uint32_t position) {
  (void)position;
  // One action answers for whatever position is asked, and an unset one reads as 0.
  return m_u8ActionB == kNoAction ? 0 : GetActionState(m_u8ActionB, m_u8ActionPlayer);
}

std::uint8_t IKCommonGameManager::GetActionC(std::uint32_t position) {
  (void)position;
  return m_u8ActionC == kNoAction ? 0 : GetActionState(m_u8ActionC, m_u8ActionPlayer);
}

CKInputMap* IKCommonGameManager::FlashMap() {
  CKInput* input = GameInput();
  return input ? input->GetMap(input->FindMap("Flash Manager"), kFlashContext) : nullptr;
}

bool IKCommonGameManager::IsSkipPressed() {
  CKInputMap* map = FlashMap();
  // Either action is enough. By kFlashByControl they belong to controls 8 and 2, and without a
  // player offset they are player 0's entries, so player 1's pad does not skip.
  return map && (map->GetActionState(14) == kActionActive || map->GetActionState(5) == kActionActive);
}

CKInput* IKCommonGameManager::GameInput() { return g_pYellowPages ? g_pYellowPages->m_pInput : nullptr; }

// The spy camera's actions: the positions of the game manager's action table.
std::uint8_t IKCommonGameManager::SpyCameraAction(std::uint32_t position) {
  // No instance is passed in, so the manager is looked up at each call and its kind checked before
  // the cast. Without one the answer is 0, the same as for an empty table position.
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (!manager || !manager->IsKindOf(IKCommonGameManager::kTypeId)) return 0;
  return static_cast<IKCommonGameManager*>(manager)->GetCameraActionState(position);
}

void IKCommonGameManager::ConnectCameraActions() { CKCameraSpyTrack::SetActionSource(&SpyCameraAction); }

// ---- binding records and action groups -------------------------------------------------------------

void IKCommonGameManager::BuildBindings(std::uint32_t mapIndex) {
  // Releases the previous records and groups first, so that building again for another map does
  // not leak them.
  FreeBindings();
  for (std::uint32_t r = 0; r < kBindingCount; ++r) {
    const std::uint32_t player = r / kBindingsPerPlayer;
    auto* ref = new (std::nothrow) ActionRef{};
    // After a failed allocation the remaining records stay empty, which is why readers of
    // m_aBindings test m_pAction.
    if (!ref) break;
    // Record 18 is player 1's first: 18 % 18 picks action 2 again, and the offset moves it into
    // the second block.
    ref->m_u32Action = kBindingActions[r % kBindingsPerPlayer] + (player == 1 ? kGameActionsPerPlayer : 0);
    ref->m_u32MapIndex = mapIndex;
    m_aBindings[r] = BindingRecord{ref, 1};
  }
  for (std::uint32_t g = 0; g < kBindingCount; ++g) {
    auto* entry = new (std::nothrow) std::uint32_t[1];
    if (!entry) break;
    entry[0] = kGroupOrder[g];
    m_aActionGroups[g] = ActionGroup{entry, 1};
    // Counted as each group is made, so after a failed allocation the count covers just the groups
    // that have their entry.
    m_u32ActionGroupCount = g + 1;
  }
}

void IKCommonGameManager::FreeBindings() {
  for (BindingRecord& record : m_aBindings) {
    // Deleting a null pointer does nothing, so records that were never built pass through here
    // unharmed, and the reset below allows a second call.
    delete record.m_pAction;
    record = BindingRecord{};
  }
  for (ActionGroup& group : m_aActionGroups) {
    // The entries come from new[], so they need the array form, unlike the single ActionRef above.
    delete[] group.m_pBindings;
    group = ActionGroup{};
  }
  m_u32ActionGroupCount = 0;
}

// ---- settings ---------------------------------------------------------------------------------------

void IKCommonGameManager::StorePadGuids(UserSettings* settings) {
  CKInput* input = GameInput();
  if (!settings || !input) return;
  for (std::uint32_t p = 0; p < kPlayers; ++p) StoreGuid(settings->m_aau8PadGuids[p], input->GetPadGuid(p));
}

void IKCommonGameManager::ResetPlayerBindings(std::uint32_t player) {
  CKInput* input = GameInput();
  if (!input || !m_pInputMap || player >= kPlayers) return;
  for (std::uint32_t i = 0; i < kBindingsPerPlayer; ++i) {
    const BindingRecord& record = m_aBindings[kBindingsPerPlayer * player + i];
    CKInputAction* action = record.m_pAction ? m_pInputMap->GetAction(record.m_pAction->m_u32Action) : nullptr;
    if (!action) continue;
    // The 3 appears in both copies, so their order counts. The second copy is made just for an
    // action whose binding is on the keyboard.
    action->CopySlot(3, 1);
    if (action->m_pBinding && action->m_pBinding->m_au8Device[4] == kInputDeviceKeyboard) action->CopySlot(4, 3);
  }
}

void IKCommonGameManager::ResetPadSettings() {
  ResetPlayerBindings(0);
  ResetPlayerBindings(1);
  CKInput* input = GameInput();
  if (!input) return;
  // The list is refreshed first, since the counts and assignments below depend on it.
  input->EnumeratePads();
  // The list's entry 0 is "_none": the first controller is entry 1.
  if (input->GetPadCount() > 1) input->AssignPad(input->GetPad(0), 1);
  // With one controller the count is 2, so this assignment is skipped and player 1 keeps the pad
  // record as it was.
  if (input->GetPadCount() > 2) input->AssignPad(input->GetPad(1), 2);
  // Comes after the assignments so that the ShowBindings calls below get the new GUIDs.
  StorePadGuids(&m_EditedSettings);
  input->SelectLayout(1);
  for (std::uint32_t p = 0; p < kPlayers; ++p) ShowBindings(p, m_EditedSettings.m_aau8PadGuids[p], false);
}

void IKCommonGameManager::ResetDisplaySettings() {
  UserSettings& s = m_EditedSettings;
  // ApplyDisplaySettings adds 0.5 before it calls SetGamma, so this default reaches the viewport
  // as 1.0.
  s.m_fGamma = 0.5f;
  s.m_u32Multisampling = 0;
  CKGraphic* graphic = InputGraphic();
  // 0xFFFF means that the desktop mode has not been asked for yet. It is recorded at the first
  // reset and then kept, so a later change of mode does not replace it; -1 stands for no mode.
  if (m_i32DesktopVideoMode == 0xFFFF) m_i32DesktopVideoMode = graphic ? graphic->GetCurrentVideoMode() : -1;
  if (m_i32DesktopVideoMode != -1 && graphic) {
    std::int32_t width = 0, height = 0, depth = 0;
    if (graphic->GetVideoModeInfo(m_i32DesktopVideoMode, &width, &height, &depth)) {
      s.m_u32Width = static_cast<std::uint32_t>(width);
      s.m_u32Height = static_cast<std::uint32_t>(height);
      s.m_u32Depth = static_cast<std::uint32_t>(depth);
    }
  } else if (m_i32DesktopVideoMode == -1 && graphic) {
    // A window has no video mode: the settings keep the window's size, so that a display mode
    // tried and not kept gives that size back.
    std::int32_t width = 0, height = 0;
    if (graphic->GetWindowClientSize(&width, &height)) {
      s.m_u32Width = static_cast<std::uint32_t>(width);
      s.m_u32Height = static_cast<std::uint32_t>(height);
      s.m_u32Depth = kWindowSizeDepth;
    }
  }
}

void IKCommonGameManager::ResetGameLayerSettings() {
  ResetPadSettings();
  ResetDisplaySettings();
}

void IKCommonGameManager::RestoreDefaultSettings() {
  SetDefaultSettings(false);
  ApplyEditedSettings();
}

void IKCommonGameManager::ApplyGameLayerSettings(UserSettings* block, bool committed) {
  (void)committed;
  ApplyDisplaySettings(block);
}

void IKCommonGameManager::ApplyDisplaySettings(UserSettings* s) {
  if (!s) return;
  CKInput* input = GameInput();
  // Held keys and buttons are forgotten only when the devices or the layout change under them: a
  // step of the gamma or of the screen offsets keeps a held arrow acting frame after frame.
  bool devicesChanged = false;
  if (GetFlowState() == kFlowWaitFrontEnd && m_i32LanguageIndex >= 0 && input) {
    // The layout is compared before SelectLayout(3), after which the two would no longer differ.
    devicesChanged = input->GetLayout() != 3;
    input->SelectLayout(3);
    for (std::uint32_t p = 0; p < kPlayers; ++p) ShowBindings(p, s->m_aau8PadGuids[p], true);
  }
  CKViewport* viewport = InputViewport();
  // Without a viewport, or when the value is refused, the setting goes back to 0.5 so that it does
  // not keep a gamma that is not in effect.
  if (!viewport || !viewport->SetGamma(s->m_fGamma + 0.5f)) s->m_fGamma = 0.5f;
  if (CKGraphic* graphic = InputGraphic()) {
    // A current mode of -1 is a window, whose size is left alone here.
    if (graphic->GetCurrentVideoMode() != -1) {
      std::int32_t chosen = -1;
      // The search runs from the last mode down and stops at the first match, so among equal modes
      // the highest index is taken.
      for (std::int32_t m = graphic->GetVideoModeCount(); m-- > 0 && chosen < 0;) {
        std::int32_t width = 0, height = 0, depth = 0;
        if (graphic->GetVideoModeInfo(m, &width, &height, &depth) && static_cast<std::uint32_t>(width) == s->m_u32Width &&
            static_cast<std::uint32_t>(height) == s->m_u32Height && static_cast<std::uint32_t>(depth) == s->m_u32Depth)
          chosen = m;
      }
      // When no mode has the wanted size and depth, the desktop mode is used and its values are
      // written back, so the settings describe the mode that is chosen.
      if (chosen < 0) {
        chosen = m_i32DesktopVideoMode;
        std::int32_t width = 0, height = 0, depth = 0;
        if (graphic->GetVideoModeInfo(chosen, &width, &height, &depth)) {
          s->m_u32Width = static_cast<std::uint32_t>(width);
          s->m_u32Height = static_cast<std::uint32_t>(height);
          s->m_u32Depth = static_cast<std::uint32_t>(depth);
        }
      }
      if (chosen >= 0) {
        // Has to be compared before SetVideoMode makes the chosen mode the current one.
        devicesChanged = devicesChanged || chosen != graphic->GetCurrentVideoMode();
        graphic->SetVideoMode(chosen);
      }
    }
    const std::uint32_t levels = graphic->GetMultisamplingLevelCount();
    // Valid levels run from 0 to levels - 1: with 4 levels a stored 6 becomes 3.
    if (levels > 0 && s->m_u32Multisampling >= levels) s->m_u32Multisampling = levels - 1;
    // The device is reset only when the level changes (a level of 0 at start asks for nothing).
    if (s->m_u32Multisampling != m_u32AppliedMultisampling) {
      // A refused level becomes 0 and is recorded as applied, so the next apply finds no
      // difference and does not try again.
      if (!graphic->SetMultisampling(s->m_u32Multisampling != 0 ? 1 : 0, s->m_u32Multisampling))
        s->m_u32Multisampling = 0;
      m_u32AppliedMultisampling = s->m_u32Multisampling;
      devicesChanged = true;
    }
  }
  if (!input) return;
  for (std::uint32_t p = 0; p < kPlayers; ++p) {
    const CKPadGuid wanted = GuidOf(s->m_aau8PadGuids[p]);
    // A pad that already holds the wanted controller is left alone, which keeps its held buttons.
    if (!(input->GetPadGuid(p) == wanted)) {
      devicesChanged = true;
      // A record that holds that controller already lets it go first.
      const std::uint32_t other = 1 - p;
      // Swapping works through this step: with A and B held and B and A wanted, player 0 takes B
      // after player 1 lets it go, and the second pass gives A to player 1. A null GUID is left
      // out because both players may be without a controller. The index `1 - p` holds for two
      // players only.
      if (!wanted.IsNull() && input->GetPadGuid(other) == wanted) input->AssignPad(input->GetPad(other), 0);
      input->AssignPadByGuid(input->GetPad(p), &wanted);
    }
    ShowBindings(p, s->m_aau8PadGuids[p], true);
  }
  // Reads back what the input holds after the assignments, so the settings name the controllers in
  // use.
  StorePadGuids(s);
  if (devicesChanged) input->ClearStates();
}

void IKCommonGameManager::ShowBindings(std::uint32_t player, const std::uint8_t* padGuid, bool force) {
  SelectBindingLayout(player, force ? 3 : 1);
  // Layout 0 reaches just the controls that the pad record reports, and the others keep the 3 or 1
  // selected above, so the two calls cannot change places.
  if (GuidOf(padGuid).IsNull()) SelectBindingLayout(player, 0);
}

void IKCommonGameManager::SelectBindingLayout(std::uint32_t player, std::uint32_t layout) {
  if (player >= kPlayers) return;
  CKInput* input = GameInput();
  if (!input) return;
  CKInputMap* flash = FlashMap();
  const CKPadDevice* pad = input->GetPad(player);
  // Without a pad the button count is 0 and both stick flags are false, so layout 0 changes
  // nothing, while any other layout is applied to all controls.
  const std::uint32_t buttons = pad ? pad->CountButtons() : 0;
  auto selectRecord = [&](std::uint32_t record) {
    // The record may be empty or the map absent; such a control is passed over and the others
    // still change.
    const ActionRef* ref = m_aBindings[record].m_pAction;
    CKInputAction* action = ref && m_pInputMap ? m_pInputMap->GetAction(ref->m_u32Action) : nullptr;
    if (action) action->SelectLayout(layout);
  };
  auto selectFlash = [&](std::uint32_t k) {
    CKInputAction* action = flash ? flash->GetAction(kFlashActionsPerPlayer * player + k) : nullptr;
    if (action) action->SelectLayout(layout);
  };
  for (std::uint32_t i = 0; i < 10; ++i) {
    // With 6 buttons, layout 0 goes to controls 0 to 5, and 6 to 9 keep the layout they had.
    if (layout == 0 && i >= buttons) continue;
    selectRecord(kBindingsPerPlayer * player + i);
    selectFlash(kFlashByControl[i].m_u8First);
    if (kFlashByControl[i].m_u8Second != kNoAction) selectFlash(kFlashByControl[i].m_u8Second);
  }
  const bool firstStick = pad && pad->m_au8AxisFlags[CKPadDevice::kFlagXY] != 0;
  const bool secondStick = pad && pad->m_au8AxisFlags[CKPadDevice::kFlagOtherStick] != 0;
  if (layout != 0 || firstStick) {
    // For player 1 these are records 28 to 31.
    for (std::uint32_t r = 10; r < 14; ++r) selectRecord(kBindingsPerPlayer * player + r);
    for (std::uint8_t k : kFlashFirstStick) selectFlash(k);
  }
  if (layout != 0 || secondStick)
    for (std::uint32_t r = 14; r < 18; ++r) selectRecord(kBindingsPerPlayer * player + r);
}

// ---- hero claims ------------------------------------------------------------------------------------

namespace {

// Position of a class id in the precedence list; the list's length when it is not listed.
std::uint32_t PrecedenceOf(const CKPtrArray& list, std::uint32_t classId) {
  // The array's pointers carry class ids as numbers, so they are converted and compared here, not
  // followed. An earlier position means a stronger claim.
  for (std::uint32_t i = 0; i < list.m_u32Count; ++i)
    if (static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(list.m_ppData[i])) == classId) return i;
  return list.m_u32Count;
}

}  // namespace

bool IKCommonGameManager::ClaimHero(CKBase* claimer, std::uint8_t value, std::uint8_t slot) {
  if (!claimer || slot >= GetMaxPlayerCount()) return false;
  HeroClaim& entry = m_aHeroClaims[slot];
  const std::int64_t classId = claimer->GetClassId();
  const std::int64_t currentId = entry.m_pObject ? static_cast<std::int64_t>(entry.m_pObject->GetClassId()) : -1;
  // Classes are compared, not objects: a second claimer of the class that already holds the slot
  // is turned away and the first stays. An empty slot counts as -1.
  if (classId == currentId) return false;
  if (entry.m_pObject) {
    const std::uint32_t mine = PrecedenceOf(m_ClaimPrecedence, static_cast<std::uint32_t>(classId));
    const std::uint32_t theirs = PrecedenceOf(m_ClaimPrecedence, static_cast<std::uint32_t>(currentId));
    // A holder at position 1 keeps the slot against a claimer at 3, and in the opposite case it is
    // replaced. Two unlisted classes both get the list's length, and on such a tie the later
    // claimer goes on to the next test.
    if (theirs < mine) return false;
  }
  CKBase* attached = nullptr;
  if (!GetSlotHeroAttachment(slot, &attached)) return false;
  // A hero that is already attached accepts a claim just from the object it is attached to; a free
  // hero is asked whether it could attach.
  if (attached ? attached != claimer : !CanSlotHeroAttach(slot, claimer, value)) return false;
  // The entry is written after all the tests, so a refused claim leaves the previous holder in
  // place.
  entry.m_pObject = claimer;
  entry.m_u8Kind = value;
  return true;
}

void IKCommonGameManager::ClearClaims() {
  for (HeroClaim& claim : m_aHeroClaims) claim = HeroClaim{};
}

// Claims last for one run, since each path ends by clearing them. An object has to claim again
// before the next run to keep its prompt.
void IKCommonGameManager::RunClaimPrompts() {
  if (!HasHeroTeam()) {
    ClearClaims();
    return;
  }
  bool shown = false;
  if (HeroTeamHasLeader()) {
    // Slots are handled from the last down, so player 0's claim is the last one passed to
    // ShowClaimPrompt.
    for (std::uint32_t p = GetMaxPlayerCount(); p-- > 0;) {
      CKBase* claimer = m_aHeroClaims[p].m_pObject;
      // Claims made before the gate time are dropped, not kept for later, because ClearClaims
      // still runs at the end.
      if (!claimer || GetUnscaledTime() < m_f32ClaimGate) continue;
      // The text starts at 0, so a claimer that leaves the query as it is counts as having nothing
      // to show.
      ClaimPromptQuery query{0, static_cast<std::int32_t>(p), 0, 0};
      claimer->HandleMessage(kMessageClaimPrompt, &query);
      if (query.m_i32Text != 0) shown = true;
      ShowClaimPrompt(query.m_i32Text, query.m_i32Value, query.m_i32Kind);
    }
  }
  if (!shown) HideClaimPrompt();
  ClearClaims();
}

bool IKCommonGameManager::HasHeroTeam() { return m_apGroups[1] && m_apGroups[1]->IsKindOf(CKGrpHero::kTypeId); }

bool IKCommonGameManager::HeroTeamHasLeader() {
  // The kind test on the left has to succeed before the cast on the right is evaluated.
  return HasHeroTeam() && static_cast<CKGrpHero*>(m_apGroups[1])->GetLeaderCount() > 0;
}

namespace {

CKHkHero* SlotHero(CKBase* group, std::uint8_t slot) {
  if (!group || !group->IsKindOf(CKGrpHero::kTypeId)) return nullptr;
  auto* team = static_cast<CKGrpHero*>(group);
  // A missing table, a slot past the record count and an empty entry all give null, so callers
  // test one result.
  return team->m_ppHeroes && slot < team->m_u8RecordCount ? team->m_ppHeroes[slot] : nullptr;
}

}  // namespace

bool IKCommonGameManager::GetSlotHeroAttachment(std::uint8_t slot, CKBase** attached) {
  CKHkHero* hero = SlotHero(m_apGroups[1], slot);
  // False means that the slot has no hero, and `attached` is then left untouched; true with a null
  // in it means that the hero is free.
  if (!hero) return false;
  *attached = hero->m_attachedObject;
  return true;
}

bool IKCommonGameManager::CanSlotHeroAttach(std::uint8_t slot, CKBase* claimer, std::uint8_t value) {
  CKHkHero* hero = SlotHero(m_apGroups[1], slot);
  // The claimer's kind is checked because the cast below is valid for a CKObject only.
  if (!hero || !claimer->IsKindOf(CKObject::kTypeId)) return false;
  return hero->CanAttachTo(static_cast<CKObject*>(claimer), value);
}

// ---- what the heroes read ---------------------------------------------------------------------------

std::int32_t IKCommonGameManager::GetPowerCounter(std::uint8_t teamIndex) {
  return teamIndex < kTeamIndices ? m_ai32PowerCounters[teamIndex] : 0;
}

void IKCommonGameManager::OnHeroShot() {
  // The counter is unsigned, so a decrement at 0 would wrap round to a large count. The display is
  // refreshed even when nothing was left to take off.
  if (m_u8ShotsLeft > 0) --m_u8ShotsLeft;
  ShowShotsLeft(m_u8ShotsLeft);
}
