// The HUD forwarders of the game manager: play code calls the manager, which looks the panel up in
// its panel table and forwards the call (nothing when the level has no such panel); the timer
// text of the demo and the objective display of bird clusters.
#include <clocale>
#include <cstdio>

#include "core/game/game_structure.h"
#include "core/game/loc_manager.h"
#include "core/game/loc_text.h"
#include "core/game/loc_text_accessor.h"
#include "core/objects/yellow_pages.h"
#include "camera/camera_beacon.h"
#include "game/flow/sound_activator_panel.h"
#include "game/flow/zq_game_manager.h"
#include "platform/os/log.h"
#include "render/video.h"
#include "ui2d/flash_elements.h"
#include "ui2d/text_2d.h"

namespace {

// Gives play code one entry point to the HUD: a call finds its panel by a fixed index in
// m_apHudPanels, checks the panel's kind and passes the request on. Panels answer through Send and
// SetElementText, which address their flash elements by index in the same checked way. Part of the
// state stays in the manager, such as the counter value, the event hook and the objective flags,
// so it holds even without a panel. The objective display is a small sequence:
// StartObjectiveDisplay raises its flags, UpdateObjectiveDisplay shows the texts and waits for the
// cluster's scene, and EndObjectiveDisplay undoes the hold.
constexpr const char* kHudLog = "hud";

// Gives null for a null table, an empty entry or a panel of another kind, so callers test one
// pointer. The index is not checked against the table's size and must be one of the panel
// constants.
template <class Panel>
Panel* PanelAt(CKBase** panels, std::uint32_t index) {
  CKBase* panel = panels ? panels[index] : nullptr;
  return panel && panel->IsKindOf(Panel::kTypeId) ? static_cast<Panel*>(panel) : nullptr;
}

}  // namespace

void CKZqHudPanel::Note(const char* operation, float a, float b, float c) {
  PC_LOG(Debug, kHudLog, "panel: %s %g %g %g", operation, static_cast<double>(a), static_cast<double>(b),
         static_cast<double>(c));
}

// The message number is an index into the panel's flash elements. An index past the end or an
// element of another kind sends nothing, though the log line is still written.
void CKZqHudPanel::Send(std::uint32_t message) {
  Note("message", static_cast<float>(message));
  CKBase** elements = GetFlashElements();
  CKBase* element = elements != nullptr && message < GetFlashElementCount() ? elements[message] : nullptr;
  if (element != nullptr && element->IsKindOf(CKFlashMessageOut::kTypeId)) static_cast<CKFlashMessageOut*>(element)->Send();
}

// Follows the same rule as Send: an index out of range or an element that is no text is passed
// over.
void CKZqHudPanel::SetElementText(std::uint32_t element, const char* text) {
  CKBase** elements = GetFlashElements();
  CKBase* object = elements != nullptr && element < GetFlashElementCount() ? elements[element] : nullptr;
  if (object != nullptr && object->IsKindOf(CKFlashText::kTypeId)) static_cast<CKFlashText*>(object)->SetText(text);
}

// ---- the panel table -------------------------------------------------------------------------------

CKZqInGameInterfaceCenter* CKZqGameManager::CenterPanel() {
  return PanelAt<CKZqInGameInterfaceCenter>(m_apHudPanels, kPanelCenter);
}
CKZqInGameInterfaceLeft* CKZqGameManager::LeftPanel() { return PanelAt<CKZqInGameInterfaceLeft>(m_apHudPanels, kPanelLeft); }
CKZqInGameInterfaceRight* CKZqGameManager::RightPanel() {
  return PanelAt<CKZqInGameInterfaceRight>(m_apHudPanels, kPanelRight);
}
CKZqInGameZendraCenter* CKZqGameManager::EventCenterPanel() {
  return PanelAt<CKZqInGameZendraCenter>(m_apHudPanels, kPanelEventCenter);
}
// Player 0 has the left panel and player 1 the right one; other numbers give null. Each side is
// checked against its own class, which is what lets the gauge calls cast the result for player 0
// to the left class.
CKZqInGameZendraSide* CKZqGameManager::EventPanel(std::uint32_t player) {
  if (player == 0) return PanelAt<CKZqInGameZendraLeft>(m_apHudPanels, kPanelEventLeft);
  if (player == 1) return PanelAt<CKZqInGameZendraRight>(m_apHudPanels, kPanelEventRight);
  return nullptr;
}
CKZqInGameSoundActivator* CKZqGameManager::ActivatorPanel(std::uint32_t player) {
  // The player is checked before it is added to the first activator's index, since a larger number
  // would reach into other entries. The activators' entries must follow one another.
  return player < kPlayers ? PanelAt<CKZqInGameSoundActivator>(m_apHudPanels, kPanelActivator0 + player) : nullptr;
}
CKZqInGameInterfaceHola* CKZqGameManager::HolaPanel() { return PanelAt<CKZqInGameInterfaceHola>(m_apHudPanels, kPanelHola); }

void CKZqGameManager::OpenEventPanels() {
  for (std::uint32_t entry : {kPanelEventCenter, kPanelEventLeft, kPanelEventRight}) {
    CKMenu* panel = PanelAt<CKMenu>(m_apHudPanels, entry);
    // Panels already visible are left alone and those whose clip is not ready are passed over, so
    // the call can be repeated until all three are open.
    if (panel == nullptr || panel->IsVisible() || !panel->IsClipReady()) continue;
    // The enter update comes before Show, so the panel has handled its entry by the time it is
    // shown.
    panel->Update(1, 0);  // enter
    panel->Show();
  }
}

// ---- claim prompts ---------------------------------------------------------------------------------

void CKZqGameManager::ShowClaimPrompt(std::int32_t text, std::int32_t value, std::int32_t kind) {
  // Text 0 means no prompt; the text variable then keeps its value too.
  if (text == 0) return;
  // Kind 1 is passed on as 1, every other kind as 0.
  if (CKZqInGameInterfaceCenter* center = CenterPanel()) center->ShowPrompt(text, kind == 1 ? 1 : 0);
  // The value goes into a text variable whether or not there is a centre panel.
  if (CLocManager* loc = g_pYellowPages ? g_pYellowPages->m_pLocManager : nullptr)
    loc->SetVariable(m_au32TextVariables[4], value);
}

void CKZqGameManager::HideClaimPrompt() {
  if (CKZqInGameInterfaceCenter* center = CenterPanel()) center->HidePrompt();
}

// ---- the event HUD ---------------------------------------------------------------------------------

void CKZqGameManager::HudStartEvent(CKBase* hook) {
  // The hook is stored before the panel is looked up and replaces the previous one, even when no
  // panel can show the sequence.
  m_pHudTarget = hook;
  if (CKZqInGameZendraCenter* panel = EventCenterPanel()) panel->StartSequence();
}

void CKZqGameManager::HudShowCentreText5(CKBase* hook) {
  m_pHudTarget = hook;
  if (CKZqInGameZendraCenter* panel = EventCenterPanel()) panel->ShowText5();
}

void CKZqGameManager::HudShowCentreText6(CKBase* hook) {
  m_pHudTarget = hook;
  if (CKZqInGameZendraCenter* panel = EventCenterPanel()) panel->ShowText6();
}

void CKZqGameManager::HudShowAttempt(std::uint32_t attempt, std::uint32_t attempts, CKBase* hook) {
  m_pHudTarget = hook;
  if (CKZqInGameZendraCenter* panel = EventCenterPanel()) panel->ShowAttemptStage(attempt, attempts);
}

// Unlike the calls that take a hook, this one stores nothing without a panel: m_u8EventFailed then
// keeps its old value.
void CKZqGameManager::HudShowEventEnd(std::uint8_t failed) {
  CKZqInGameZendraCenter* panel = EventCenterPanel();
  if (!panel) return;
  panel->ShowEndStage();
  m_u8EventFailed = failed;
}

void CKZqGameManager::HudHideCentre() {
  CKZqInGameZendraCenter* panel = EventCenterPanel();
  if (!panel) return;
  panel->EndSequenceNow();
  panel->m_bVisible = false;
}

void CKZqGameManager::HudStartCountdown(float seconds) {
  if (CKZqInGameZendraCenter* panel = EventCenterPanel()) panel->StartCountdown(seconds);
}

void CKZqGameManager::HudStartChronometer() {
  if (CKZqInGameZendraCenter* panel = EventCenterPanel()) panel->StartChronometer();
}

// Without a panel the result is 0, which a caller cannot tell from a clock stopped at 0.
float CKZqGameManager::HudStopClock() {
  CKZqInGameZendraCenter* panel = EventCenterPanel();
  return panel ? panel->StopClock() : 0.0f;
}

void CKZqGameManager::HudFreezeClockText() {
  if (CKZqInGameZendraCenter* panel = EventCenterPanel()) panel->FreezeClockText();
}

float CKZqGameManager::HudGetClock() {
  CKZqInGameZendraCenter* panel = EventCenterPanel();
  return panel ? panel->m_fClock : 0.0f;
}

// Gauge kinds: 0 and 1 the left panel's player gauge for the first or the second player, 2 the left
// panel's gauge, 3 the right panel's gauge.
void CKZqGameManager::HudShowGauge(std::uint32_t kind, float a, float b) {
  if (kind <= 1) {
    // Kinds 0 and 1 share the one player gauge of the left panel; the last argument is 1 for kind
    // 0 and 0 for kind 1.
    if (auto* panel = static_cast<CKZqInGameZendraLeft*>(EventPanel(0))) panel->ShowPlayerGauge(a, b, kind == 0 ? 1 : 0);
  } else if (kind <= 3) {
    // Kind 2 becomes player 0, the left panel, and kind 3 player 1, the right one. Kinds above 3
    // do nothing.
    if (CKZqInGameZendraSide* panel = EventPanel(kind - 2)) panel->ShowGauge(a, b);
  }
  // The values are also sent through the setter, so a gauge just shown takes the same path as a
  // later change.
  HudSetGauge(kind, a, b);
}

void CKZqGameManager::HudSetGauge(std::uint32_t kind, float a, float b) {
  if (kind <= 1) {
    if (auto* panel = static_cast<CKZqInGameZendraLeft*>(EventPanel(0))) panel->SetPlayerGauge(a, b);
  } else if (kind <= 3) {
    if (CKZqInGameZendraSide* panel = EventPanel(kind - 2)) panel->SetGauge(a, b);
  }
}

// Since kinds 0 and 1 share one gauge, hiding either hides it for both.
void CKZqGameManager::HudHideGauge(std::uint32_t kind) {
  if (kind <= 1) {
    if (auto* panel = static_cast<CKZqInGameZendraLeft*>(EventPanel(0))) panel->HidePlayerGauge();
  } else if (kind <= 3) {
    if (CKZqInGameZendraSide* panel = EventPanel(kind - 2)) panel->HideGauge();
  }
}

void CKZqGameManager::HudShowPlayerScore(std::uint32_t player, std::uint32_t flag) {
  CKZqInGameZendraSide* panel = EventPanel(player);
  if (!panel) return;
  // The text is prepared before the show message: flag 1 starts from a score of 0, any other flag
  // from an empty text.
  if (flag == 1)
    panel->SetScore(0);
  else
    panel->ClearText();
  // The two sides number their elements separately, so the index is chosen by player.
  panel->Send(player == 0 ? CKZqInGameZendraLeft::kElementShowScore : CKZqInGameZendraRight::kElementShowScore);
}

void CKZqGameManager::HudSetPlayerScore(std::uint32_t player, std::int32_t score, std::uint32_t flag) {
  CKZqInGameZendraSide* panel = EventPanel(player);
  if (!panel) return;
  panel->SetScore(score);
  // The score is set in any case; flag 1 adds the change message, other values update it silently.
  if (flag == 1)
    panel->Send(player == 0 ? CKZqInGameZendraLeft::kElementScoreChanged : CKZqInGameZendraRight::kElementScoreChanged);
}

void CKZqGameManager::HudSetPlayerText(std::uint32_t player, const char* text, std::uint32_t flag) {
  CKZqInGameZendraSide* panel = EventPanel(player);
  if (!panel) return;
  panel->SetText(text);
  // As with the score, the change message depends on flag 1 while the text is always replaced.
  if (flag == 1)
    panel->Send(player == 0 ? CKZqInGameZendraLeft::kElementScoreChanged : CKZqInGameZendraRight::kElementScoreChanged);
}

void CKZqGameManager::HudShowHitCount(std::uint32_t player, std::int32_t count) {
  CKZqInGameZendraSide* panel = EventPanel(player);
  if (!panel) return;
  // The number is set first, so the message that shows it does not bring up the old one.
  panel->SetMultiplier(count);
  panel->Send(player == 0 ? CKZqInGameZendraLeft::kElementMultiplierShown
                          : CKZqInGameZendraRight::kElementMultiplierShown);
}

void CKZqGameManager::HudPlayPlayerPanelClip(std::uint32_t player) {
  if (CKZqInGameZendraSide* panel = EventPanel(player))
    panel->Send(player == 0 ? CKZqInGameZendraLeft::kElementHighlight : CKZqInGameZendraRight::kElementHighlight);
}

void CKZqGameManager::HudPlayPlayerPanelClip2(std::uint32_t player) {
  if (CKZqInGameZendraSide* panel = EventPanel(player))
    panel->Send(player == 0 ? CKZqInGameZendraLeft::kElementPanelClip : CKZqInGameZendraRight::kElementPanelClip);
}

// ---- other forwarders ------------------------------------------------------------------------------

void CKZqGameManager::SetHudCounter(std::int32_t value) {
  // An unchanged value returns early, so play code may call this repeatedly without setting off
  // the change message.
  if (value == m_i32HudCounter) return;
  // Must come before ShowCounter, which reads the value back from the manager. A value of 0 goes
  // the same way, and the panel's next Advance hides the counter.
  m_i32HudCounter = value;
  if (CKZqInGameInterfaceCenter* center = CenterPanel()) center->ShowCounter();
}

void CKZqGameManager::SetActivatorSequence(std::uint32_t player, const std::uint8_t* symbols, std::uint32_t count) {
  if (CKZqInGameSoundActivator* prompt = ActivatorPanel(player)) prompt->SetSequence(symbols, count);
}

void CKZqGameManager::SetActivatorStep(std::uint32_t player, std::uint32_t step) {
  if (CKZqInGameSoundActivator* prompt = ActivatorPanel(player)) prompt->SetSequenceStep(step);
}

void CKZqGameManager::ShowActivatorSequence(std::uint32_t player) {
  if (CKZqInGameSoundActivator* prompt = ActivatorPanel(player)) prompt->ShowSequence();
}

void CKZqGameManager::HideActivatorSequence(std::uint32_t player) {
  if (CKZqInGameSoundActivator* prompt = ActivatorPanel(player)) prompt->HideSequence();
}

// Shown here means that the panel is scrolling; without a panel the answer is false.
bool CKZqGameManager::IsActivatorShown(std::uint32_t player) {
  CKZqInGameSoundActivator* prompt = ActivatorPanel(player);
  return prompt && prompt->IsScrolling();
}

void CKZqGameManager::ShowRightValue(std::int32_t count, float x, float y) {
  if (CKZqInGameInterfaceRight* right = RightPanel()) right->LaunchCoinBurst(count, x, y);
}

void CKZqGameManager::FlashMoney() {
  // Set with or without a right panel; the panel decides just between the display and a log line.
  m_f32HudTimer = 0.5f;
  if (CKZqInGameInterfaceRight* right = RightPanel())
    right->ShowNotEnoughMoney();
  else
    PC_LOG(Debug, kHudLog, "money %d", GetMoney());
}

void CKZqGameManager::FlashHealth() {
  m_f32HudTimer = 0.5f;
  if (CKZqInGameInterfaceLeft* left = LeftPanel())
    left->ShowHealth(0, 0);
  else
    PC_LOG(Debug, kHudLog, "health %u/%u", GetHealth(), GetMaxHealth());
}

void CKZqGameManager::SetRecordPlayer(std::uint8_t player) {
  // Stored before the message is posted, so the new player is in place when it goes out.
  m_u8RecordPlayer = player;
  PostManager2dMessage(5);
}

void CKZqGameManager::PlayIntroVideo2() {
  if (m_pIntroVideo2) m_pIntroVideo2->Play(1, nullptr);
}

void CKZqGameManager::StopIntroVideo2() {
  if (m_pIntroVideo2) m_pIntroVideo2->Stop();
}

// ---- the demo's timer text -------------------------------------------------------------------------

void CKZqGameManager::FormatTimerText(float seconds, char* out, std::size_t size) {
  // Both conversions cut off the fraction. 125.7 seconds give 2 minutes and 125 - 120 = 5 seconds,
  // written as "02 : 05".
  const auto minutes = static_cast<std::int32_t>(seconds * (1.0f / 60.0f));
  const std::int32_t secs = static_cast<std::int32_t>(seconds) - 60 * minutes;
  // "%0.2d : %2.2d" as the timer's format gives it (the 0 flag gives way to the precision);
  // integers only, so the digits are the C locale's whatever the process locale is.
  std::snprintf(out, size, "%.2d : %2.2d", minutes, secs);
}

void CKZqGameManager::HideTimerText() {
  if (m_pTimerText && m_pTimerText->IsKindOf(CText2d::kTypeId)) static_cast<CText2d*>(m_pTimerText)->Hide();
}

void CKZqGameManager::ShowTimerText(float seconds) {
  if (!m_pTimerText || !m_pTimerText->IsKindOf(CText2d::kTypeId)) return;
  char text[32];
  FormatTimerText(seconds, text, sizeof text);
  auto* timer = static_cast<CText2d*>(m_pTimerText);
  // The text is replaced before Show, so the old time does not appear for a moment.
  timer->SetText(text);
  timer->Show();
}

// The level object doubles as the text bank when it is a text accessor. Null at any step means no
// text, and the centre panel's ShowMessage then does nothing.
const char16_t* CKZqGameManager::GetBankText(std::uint32_t entry) {
  const CKLocTextAccessor* bank = KindAs<CKLocTextAccessor>(m_pLevelObject);
  const CKLocText* text = bank != nullptr ? bank->GetEntry(entry) : nullptr;
  return text != nullptr ? text->GetText() : nullptr;
}

// ---- the objective display -------------------------------------------------------------------------

void CKZqGameManager::ShowCentreFraction(std::uint32_t entry, std::int32_t done, std::int32_t total) {
  // Two integers of at most 11 characters, the slash and the terminator need 24 bytes, so 32 hold
  // any pair.
  char line[32];
  std::snprintf(line, sizeof line, "%d/%d", done, total);
  if (CKZqInGameInterfaceCenter* center = CenterPanel())
    center->ShowMessage(entry, line);
  else
    PC_LOG(Debug, kHudLog, "centre message %u: %s", entry, line);
}

// Uses two neighbouring bank entries: the given one while progress lasts, the one after it at the
// end. With a maximum of 5, value 3 shows the entry with "3/5", and value 5 shows entry + 1 with
// an empty second line.
void CKZqGameManager::ShowCentreProgress(std::uint32_t entry, std::int32_t value, std::int32_t maximum) {
  if (value < maximum) {
    ShowCentreFraction(entry, value, maximum);
  } else if (CKZqInGameInterfaceCenter* center = CenterPanel()) {
    center->ShowMessage(entry + 1, "");
  }
}

void CKZqGameManager::ShowClusterCount(std::uint32_t done, std::uint32_t total) {
  ShowCentreFraction(9, static_cast<std::int32_t>(done), static_cast<std::int32_t>(total));
}

// The difference is what has been done and last is the total: first 2 and last 10 show "8/10". The
// numbers are unsigned, so first must not exceed last. At first 0 the objective display starts
// without a cluster, so the team is not put on hold.
void CKZqGameManager::OnBirdsFreed(std::uint32_t first, std::uint32_t last, CKBase* beacon) {
  ShowClusterCount(last - first, last);
  if (first == 0) StartObjectiveDisplay(beacon, nullptr);
}

// Null without a current level or when the level is of another class.
CKZqGameBirdZone* CKZqGameManager::FindLevelElement(const CKUniqueId& id) {
  CKGameLevel* level = m_pGameStructure ? m_pGameStructure->GetCurrentGameLevel() : nullptr;
  if (!level || !level->IsKindOf(CKZqGameLevel::kTypeId)) return nullptr;
  return static_cast<CKZqGameLevel*>(level)->FindElementById(id);
}

void CKZqGameManager::OnZoneCaptured(const CKUniqueId& zoneId, std::uint32_t remaining, CKBase* beacon) {
  CKZqGameBirdZone* zone = FindLevelElement(zoneId);
  if (!zone) {
    PC_LOG(Warn, kHudLog, "captured zone not in the current level");
    return;
  }
  // The zone gets its new count before its cluster is asked for totals below.
  zone->SetRemaining(remaining);
  CKZqGameBirdCluster* cluster =
      m_pGameStructure && m_pGameStructure->IsKindOf(CKZqGameStructure::kTypeId)
          ? static_cast<CKZqGameStructure*>(m_pGameStructure)->FindClusterOfZone(zone)
          : nullptr;
  CKZqPlayer* player = GetCurrentPlayer();
  CKObject* stateObject = player ? player->m_pLevelObject : nullptr;
  // The player's game state is told before the cluster test, so a zone that belongs to no cluster
  // is recorded as well.
  if (stateObject && stateObject->IsKindOf(CKZqGameState::kTypeId))
    static_cast<CKZqGameState*>(stateObject)->SetCapturedCount(zone, remaining);
  if (!cluster) return;
  cluster->CheckComplete();
  const std::uint32_t total = cluster->GetTotal();
  const std::uint32_t left = cluster->GetRemaining();
  // With a total of 12 and 3 left the centre shows "9/12".
  ShowClusterCount(total - left, total);
  if (left == 0) StartObjectiveDisplay(beacon, cluster);
}

void CKZqGameManager::StartObjectiveDisplay(CKBase* beacon, CKZqGameBirdCluster* cluster) {
  m_u32GameFlags |= kGameObjectiveShown;
  m_pObjectiveCluster = cluster;
  // The hold and the invulnerability belong to the cluster case, where UpdateObjectiveDisplay
  // later waits for a scene.
  if (cluster) {
    SetTeamOnHold(true);
    SetAllInvulnerable(true);
  }
  // The beacon must be stored first, because SetObjectiveBeaconActive works on the member.
  m_pObjectiveBeacon = beacon;
  SetObjectiveBeaconActive(true);
  m_u32GameFlags |= kGameObjectiveFirstFrame;
}

void CKZqGameManager::UpdateObjectiveDisplay() {
  if (!(m_u32GameFlags & kGameObjectiveShown)) return;
  // The first update after the start just shows message 10 and returns, so the cluster's scene is
  // looked at from the second update on.
  if (m_u32GameFlags & kGameObjectiveFirstFrame) {
    m_u32GameFlags &= ~kGameObjectiveFirstFrame;
    if (CKZqInGameInterfaceCenter* center = CenterPanel()) center->ShowMessage(10, "");
    return;
  }
  // Without a cluster this method goes no further, and the display lasts until EndObjectiveDisplay
  // is called from elsewhere. With one, it waits until the scene has stopped playing.
  if (!m_pObjectiveCluster || IsClusterScenePlaying(m_pObjectiveCluster)) return;
  ResumeGame();
  const std::uint32_t text = ClusterTextOf(m_pObjectiveCluster);
  // A text number of 0 means that the cluster has none; the display still ends.
  if (CKZqInGameInterfaceCenter* center = CenterPanel(); center && text != 0) center->ShowMessage(text, "");
  EndObjectiveDisplay();
}

void CKZqGameManager::EndObjectiveDisplay() {
  if (!(m_u32GameFlags & kGameObjectiveShown)) return;
  // Switched off while the member still points at the beacon; after the next line there would be
  // nothing to switch.
  SetObjectiveBeaconActive(false);
  m_pObjectiveBeacon = nullptr;
  // The completion events fire while the display still counts as shown and before the hold is
  // lifted, so their receivers run in that state.
  if (m_pObjectiveCluster) m_pObjectiveCluster->GetCompletionEvents().Fire(this);
  m_u32GameFlags &= ~kGameObjectiveShown;
  SetTeamOnHold(false);
  SetAllInvulnerable(false);
}

void CKZqGameManager::SetStructureValue(std::int32_t value) {
  if (m_pGameStructure && m_pGameStructure->IsKindOf(CKZqGameStructure::kTypeId))
    static_cast<CKZqGameStructure*>(m_pGameStructure)->SetResumeValue(value);
  else
    PC_LOG(Debug, kHudLog, "structure value %d: no game structure of the game's", static_cast<int>(value));
}

// A beacon of another class is left as it is with a warning, and a null beacon is passed over in
// silence, since a display may start without one.
void CKZqGameManager::SetObjectiveBeaconActive(bool on) {
  if (CKCameraBeacon* beacon = KindAs<CKCameraBeacon>(m_pObjectiveBeacon)) {
    beacon->SetActive(on);
    PC_LOG(Debug, kHudLog, "objective beacon %s", on ? "on" : "off");
  } else if (m_pObjectiveBeacon) {
    PC_LOG(Warn, kHudLog, "objective beacon (class %u) is no camera beacon: nothing switched",
           static_cast<unsigned>(m_pObjectiveBeacon->GetClassId()));
  }
}
