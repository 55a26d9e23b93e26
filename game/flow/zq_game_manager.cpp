/*
 * Runs the game's own rules on top of the common manager. Load reads the level's part of the
 * stream, ZqOnStart sets up the state for one level, Update steps it after the common flow, and
 * ReleaseData drops what belongs to the level. The flow handlers wrap the common ones and answer
 * the next state. Much of the control passes through m_u32GameFlags: one step sets a bit as a
 * request, and a later Update or handler acts on it and clears it. Such a bit must therefore be
 * cleared on the right side of the code that reads it.
 */
#include "game/flow/zq_game_manager.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/game/game_level.h"
#include "core/game/loc_manager.h"
#include "core/game/loc_text.h"
#include "core/game/loc_text_accessor.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/utils.h"
#include "game/flow/detail/record_read.h"
#include "game/flow/zq_player.h"
#include "game/hero/grp_hero.h"
#include "gfx/core/texture.h"
#include "input_logic/bind_request.h"
#include "input_logic/input.h"
#include "input_logic/input_block.h"
#include "input_logic/srv_input.h"
#include "menus/menu_classes.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"
#include "render/video.h"
#include "ui2d/flash_ui.h"
#include "ui2d/manager_2d.h"

namespace {

constexpr std::uint32_t kGameContext = 0;

}  // namespace

// Puts the manager into its state for a fresh run. Some fields are written both before and after
// ChangeLevel: the first write is what the level change sees, the second removes whatever was set
// during it.
void CKZqGameManager::Start() {
  m_i32LevelResult = 1;
  m_i32FailedLevel = -1;
  m_SampleRules.Reset();
  m_u32GameFlags |= kGameUnderWay;
  m_u32GameFlags &= ~(kGameCompetition | kGameFlag20);
  m_u8ZendraMode = 0;
  m_u8HeroPlayer1 = 0;
  m_u8HeroPlayer2 = 1;
  m_u8SavedTwoPlayers = m_u8TwoPlayers = m_u8RestoreTwoPlayers = 0;
  m_u8SecondPlayerPaused = 0;
  ChangeLevel();
  m_u32StateWord &= ~(kStateFireListA | kStateFireListB | kStateFireListC);
  m_u8SecondPlayerPaused = 0;
  // Cleared before the front-end test, so a flow left pending by the level change is dropped and
  // only the switch requested here can follow.
  m_i8PendingFlow = -1;
  if (IsFrontEndLevelCurrent()) SwitchFlow(kFlowWaitFrontEnd);
  m_u8ZendraMode = 0;
  m_u8SavedTwoPlayers = 0;
  // Every player record's tables take the game's default records. The records were reset when the
  // game file made them, and the game states' unlocks have been merged since: they stay.
  for (std::uint32_t p = kPlayerRecordCount; p-- > 0;) {
    CKPlayer* player = GetPlayer(p);
    // The cast below needs this class; a missing record or one of another class is passed over.
    if (player == nullptr || !player->IsKindOf(CKZqPlayer::kTypeId)) continue;
    CKZqRecordTables& tables = static_cast<CKZqPlayer*>(player)->GetRecords();
    for (std::uint32_t r = 0; r < kRanks; ++r) {
      for (std::uint32_t e = 0; e < kEventCount; ++e) {
        char16_t* slot = tables.m_aszNames[r][e];
        const char16_t* name = m_DefaultRecords.m_aszNames[r][e];
        // Copies at most kNameUnits - 1 units and fills the rest with zeros. The name therefore
        // has a terminator, and nothing of a longer earlier name stays behind it.
        std::uint32_t u = 0;
        for (; u + 1 < CKZqRecordTables::kNameUnits && name[u] != 0; ++u) slot[u] = name[u];
        for (; u < CKZqRecordTables::kNameUnits; ++u) slot[u] = 0;
        tables.m_au8Characters[r][e] = m_DefaultRecords.m_au8Characters[r][e];
      }
      // Bounded by both row totals, because the player's table and the default table declare their
      // sizes separately.
      for (std::uint32_t i = 0; i < CKZqRecordTables::kRowTotal && i < kEventRowTotal; ++i)
        tables.m_afValues[r][i] = m_DefaultRecords.m_afValues[r][i];
    }
  }
}

void CKZqGameManager::OnStart() {
  IKCommonGameManager::OnStart();
  ZqOnStart();
  // Forgets the cached map, so the next action query looks it up again for the level now starting.
  m_pGameMap = nullptr;
  if (CKSampleRules::IsSampleLevel(GetCurrentLevel())) m_SampleRules.OnStart(this);
}

bool CKZqGameManager::OnStop() {
  // The sample rules stop before the common part does, the reverse of the order in OnStart.
  if (CKSampleRules::IsSampleLevel(GetCurrentLevel())) m_SampleRules.OnStop(this);
  return IKCommonGameManager::OnStop();
}

std::int32_t CKZqGameManager::Load(CKStream* stream, std::uint32_t mode) {
  std::int32_t result = IKCommonGameManager::Load(stream, mode);
  if (mode != kModeLevel) return result;
  // The level part follows the common part in the same stream, so it can be read only after that
  // part succeeded; otherwise the reads would start at the wrong place.
  if (result == 1 && !LoadLevelParts(stream)) result = 0;
  // The hero of the previous level is forgotten even when the load failed. A new one is taken only
  // from a complete level.
  m_SampleRules.ForgetHero();
  if (result == 1) m_SampleRules.TakeHero(this);
  return result;
}

// Clears the references into the level before the common release runs, so that none is left
// pointing at an object that goes with it. A new field filled by LoadLevelParts that refers to a
// level object belongs here too.
void CKZqGameManager::ReleaseData() {
  m_SampleRules.ForgetHero();
  ReleaseTextures();
  m_pLevelPotions = nullptr;
  // The objective's beacon is an object of the level that goes: the display ends with it.
  m_pObjectiveBeacon = nullptr;
  m_u32GameFlags &= ~(kGameObjectiveShown | kGameObjectiveFirstFrame);
  m_pOptionTexts = nullptr;
  m_pTimerText = m_pCharacterTexts = m_pComboSparks = nullptr;
  // Each of these five arrays is walked over kEventCount entries, so an array added to the list
  // must be at least that long.
  for (CKBase** refs : {m_apEventTexts, m_apEventMenuTexts, m_apEventObjects, m_apEventScenes, m_apEventHooks})
    for (std::uint32_t e = 0; e < kEventCount; ++e) refs[e] = nullptr;
  for (CKEventList& list : m_aEventQuitLists) list.Clear();
  for (CKEventList& list : m_aExtraLists) list.Clear();
  IKCommonGameManager::ReleaseData();
}

CKObject* CKZqGameManager::GetCurrentHeroNode() {
  // The current hero's node, through the hero team; the sample's hero node without one.
  CKBase* team = m_apGroups[1];
  // Two cases reach the sample's node: there is no hero team, or the team has no current hero
  // node.
  if (team && team->IsKindOf(CKGrpHero::kTypeId))
    if (CKObject* node = static_cast<CKGrpHero*>(team)->GetCurrentHeroNode()) return node;
  return m_SampleRules.GetHeroNode();
}

CKInputMap* CKZqGameManager::GameMap() {
  // Looked up on first use and kept until OnStart clears it. A lookup that gives null is not
  // remembered, so the next call tries again once the input or its map exists.
  if (!m_pGameMap) {
    CKInput* input = g_pYellowPages ? g_pYellowPages->m_pInput : nullptr;
    if (input) m_pGameMap = input->GetMap(input->FindMap(GetInputMapName()), kGameContext);
  }
  return m_pGameMap;
}

std::uint8_t CKZqGameManager::GetActionState(std::uint32_t action, std::uint8_t player) {
  CKInputMap* map = GameMap();
  // Without a map the action reads as 0, so callers need no test of their own before the input is
  // ready.
  return map ? map->GetActionState(ActionEntry(action, player)) : 0;
}

float CKZqGameManager::GetActionValue(std::uint32_t action, std::uint8_t player) {
  CKInputMap* map = GameMap();
  return map ? map->GetActionValue(ActionEntry(action, player)) : 0.0f;
}

std::uint8_t CKZqGameManager::GetActionEntry(std::uint32_t action, std::uint8_t player) {
  CKInputMap* map = GameMap();
  return map ? map->GetActionThreshold(ActionEntry(action, player)) : 0;
}

void CKZqGameManager::OnInputActivity(std::uint32_t deviceClass, std::uint32_t control) {
  PC_LOG(Debug, "input", "activity: device class %u, control %u", deviceClass, control);
}

void CKZqGameManager::OnLevelSwitchFailed(std::int32_t level, std::int32_t result) {
  m_i32FailedLevel = level;
  m_i32LevelResult = result;
  PC_LOG(Error, "game", "level %d could not be loaded (0x%X); no level is played", level,
         static_cast<unsigned>(result));
  // Play goes back to the front end, which shows the refusal; a refused front end has
  // nowhere to go back to.
  const CKBase* frontEnd = m_pFrontEndLevel;
  // If the refused level is the front end itself, going back would only ask for the same level
  // again, so the function ends with no level played. A front end of another class gives no number
  // to compare and is handled the same way.
  if (frontEnd == nullptr || !frontEnd->IsKindOf(CKGameLevel::kTypeId) ||
      static_cast<const CKGameLevel*>(frontEnd)->GetLevelNumber() == level)
    return;
  // Only a request: Update shows the notice later, when the menus are running on the front-end
  // level.
  m_u8RefusalPending = 1;
  ReturnToFrontEnd();
}

void CKZqGameManager::ShowLevelRefusal() {
  // Cleared first, so the notice is tried once even if there is no message box to show it.
  m_u8RefusalPending = 0;
  char narrow[kMessageBoxUnits];
  std::snprintf(narrow, sizeof narrow, "Level %d could not be loaded: its data is damaged.", m_i32FailedLevel);
  char16_t text[kMessageBoxUnits];
  std::size_t n = 0;
  // The cast through unsigned char keeps a byte of 0x80 or more from being sign-extended into a
  // wrong unit. The loop stays inside `text` because both buffers have the same size and snprintf
  // ends the string within its own.
  for (; narrow[n] != 0; ++n) text[n] = static_cast<unsigned char>(narrow[n]);
  text[n] = 0;
  PC_LOG(Info, "game", "refusal shown: %s", narrow);
  CManager2d* manager = g_pYellowPages ? g_pYellowPages->m_pManager2d : nullptr;
  // A plain notice (one answer), closed by the player or after a while.
  constexpr float kNoticeSeconds = 10.0f;
  if (CKMessageBoxBase* box = manager ? manager->GetMessageBox() : nullptr)
    box->ShowModal(text, 1, 0, nullptr, nullptr, kNoticeSeconds, 0);
}

void CKZqGameManager::OnPadLost(std::uint8_t pad) {
  if (pad == 1) ConfirmSecondPadLoss();
  // Logged on the first frame of a loss and then once a second's worth of frames.
  if (m_u32PadLostReports++ % 60 == 0) PC_LOG(Warn, "input", "pad record %u reads no data", static_cast<unsigned>(pad));
}

// The common update may change the flow state, so each block below asks for it again instead of
// keeping the value from before. The sample rules run on both sides of the whole step.
void CKZqGameManager::Update(CKClock* frame) {
  m_SampleRules.BeforeFlow(this, frame);
  IKCommonGameManager::Update(frame);
  // The refusal waits here over as many frames as it takes: the return to the front end must be
  // finished and the clock must not be suspended before the box opens.
  if (m_u8RefusalPending && GetFlowState() == kFlowMenus && IsFrontEndLevelCurrent() && GetClockMode() != kClockSuspended)
    ShowLevelRefusal();
  if (GetFlowState() == kFlowPlay && GetClockMode() == kClockRunning) {
    UpdateObjectiveDisplay();
    UpdateHud(frame ? frame->GetStep(0) : 0.0f);
  }
  // The event sequence advances during a pause as well, unlike the HUD above, which also needs a
  // running clock.
  if (GetFlowState() == kFlowPlay || GetFlowState() == kFlowPause) StepEventSequence();
  if (GetFlowState() == kFlowPlay) {
    // The one-shot requests fire extra lists 0, 5, 2 and 3.
    static constexpr std::uint32_t kLists[4] = {0, 5, 2, 3};
    for (std::uint32_t i = 0; i < 4; ++i) {
      // Bits 24 to 27 stand for the four entries of kLists in order. Bit 25, for example, is i = 1
      // and fires list 5.
      const std::uint32_t bit = 1u << (24 + i);
      if (!(m_u32GameFlags & bit)) continue;
      // Cleared before the list fires, so if an event raises the same request again, the new one
      // is kept for the next frame instead of being wiped.
      m_u32GameFlags &= ~bit;
      // When the level gives this list no events, the chosen event is started directly; otherwise
      // the list's own events decide what happens.
      if (kLists[i] == kHeroChosenList && m_aExtraLists[kLists[i]].GetCount() == 0) {
        StartChosenEvent();
        continue;
      }
      m_aExtraLists[kLists[i]].Fire(this);
    }
  }
  m_SampleRules.AfterFlow(this);
}

std::uint32_t CKZqGameManager::RemapActionIndex(std::uint8_t player, std::uint32_t mapHash, std::uint32_t context,
                                                std::uint32_t index) {
  constexpr std::uint32_t kMenuContext = 1;
  constexpr std::uint32_t kMenuActionsPerPlayer = 20;
  std::uint32_t count = 0;
  if (context == kGameContext && mapHash == HashString(GetInputMapName()))
    count = kActionsPerPlayer;
  else if (context == kMenuContext && mapHash == HashString("Flash Manager"))
    count = kMenuActionsPerPlayer;
  if (count == 0) return index;
  // The second player's entries follow the first player's in one map. With 20 menu actions per
  // player, entry 5 becomes 25 for player 1, and entry 25 becomes 5 for player 0. An index already
  // in the player's own half is left alone, as is one from a map not recognised above.
  if (player == 1 && index < count) return index + count;
  if (player == 0 && index >= count) return index - count;
  return index;
}

bool CKZqGameManager::IsPointerMapEntry(std::uint32_t mapHash, std::uint32_t context) {
  const CKFlashManager* flash = GetFlashManager();
  return flash != nullptr && flash->m_pInputEntry != nullptr && context == kFlashMapContext &&
         mapHash == HashString("Flash Manager");
}

bool CKZqGameManager::IsPadAssigned(const CKPadDevice* pad) { return pad && !pad->m_Instance.IsNull(); }

bool CKZqGameManager::IsOwnActionEntry(std::uint8_t player, const CKInputMap* map, const CKInputAction* action) {
  // Only the game's own map is split between two players, so an entry of another map belongs to
  // neither.
  if (!map || !action || map != GameMap()) return false;
  for (std::uint32_t n = 0; n < map->GetActionCount(); ++n)
    if (map->GetAction(n) == action) return (n < kActionsPerPlayer ? 0 : 1) == player;
  return false;
}

const float* CKZqGameManager::GetPointerPosition(std::uint32_t player) {
  // A player number beyond the range is read as the last player, which keeps the index inside the
  // position array.
  const std::uint32_t p = player < kPlayers ? player : kPlayers - 1;
  CKSrvInput* service = CKSrvInput::Get();
  CKBlock* root = service ? service->GetBlock(p) : nullptr;
  // The stored position is refreshed only from a sequential block. With no service or a block of
  // another class, the player's last known position is answered. The pointer leads into the
  // manager's own array, so a later call for the same player can change the values behind it.
  if (root && root->IsKindOf(CKInputBlockSequential::kTypeId)) {
    const float* position = static_cast<CKInputBlockSequential*>(root)->GetPointerPosition();
    m_aafPointerPos[p][0] = position[0];
    m_aafPointerPos[p][1] = position[1];
  }
  return m_aafPointerPos[p];
}

// ---- the game's records and flow --------------------------------------------------------------------

namespace {

constexpr const char* kZqLog = "game";

CKZqGameManager* Zq(void* owner) { return static_cast<CKZqGameManager*>(owner); }

}  // namespace

CKZqGameManager::CKZqGameManager() { m_u8EventIndex = 0; }

CKZqGameManager::~CKZqGameManager() { ReleaseTextures(); }

// Gives back each texture reference once. The slots are set to null, so the calls from
// ReleaseData, LoadLevelParts and the destructor can follow one another without releasing a
// texture twice.
void CKZqGameManager::ReleaseTextures() {
  for (GfxTexture*& texture : m_apTextures) {
    if (texture) GfxTextureRelease(texture);
    texture = nullptr;
  }
}

// The order of the reads is the format of the stream: fields have no names in it, so moving one
// line shifts everything after it. Loop directions matter for the same reason. Many arrays are
// stored from the last entry to the first, others from the first on, and turning a loop round
// would load the right values into the wrong slots.
bool CKZqGameManager::LoadLevelParts(CKStream* stream) {
  GmRecordRead read{stream, "level"};
  // HUD part.
  for (float* value : {&m_f32MoneyBonusTime, &m_f32MoneyShowTime, &m_f32ComboTime, &m_f32ComboDrain})
    read.Value(value, "HUD times");
  read.Value(&m_u8StackMax, "stack maximum");
  for (float* value : {&m_f32StackShowTime, &m_f32HudShowTime, &m_f32MarkerHeight, &m_f32PanelElementSpeed,
                       &m_f32GaugeFastLimit, &m_f32GaugeBase, &m_f32GaugeStep})
    read.Value(value, "HUD values");
  read.Value(&m_u8MaxProgress, "progress maximum");
  for (float* value : {&m_f32GaugeFastRate, &m_f32GaugeRate, &m_f32GaugeHitGain, &m_f32GaugeLowMark,
                       &m_f32Gauge2Base, &m_f32Gauge2Step})
    read.Value(value, "gauge values");
  read.Value(&m_u8MaxProgress2, "second progress maximum");
  read.Value(&m_f32Gauge2LowMark, "second gauge low mark");
  read.AnyRef(&m_pComboSparks, "combo sparks");
  // Must come before the slots are filled again, or the references held from an earlier load would
  // be lost without a release.
  ReleaseTextures();
  for (std::uint32_t i = kTextureCount; i-- > 0 && read.m_bOk;)
    if (stream->ReadTextureRef(&m_apTextures[i], true) < 2) read.Fail("texture");

  // Level part.
  for (CKBase** ref : {&m_pTimerText, &m_pCharacterTexts, &m_pLevelPotions, &m_pOptionTexts}) read.AnyRef(ref, "texts");
  for (std::uint32_t e = kEventCount; e-- > 0;) read.List(&m_aEventQuitLists[e], "quit list");
  for (CKEventList& list : m_aExtraLists) read.List(&list, "extra list");
  for (std::uint32_t e = kEventCount; e-- > 0;) read.AnyRef(&m_apEventTexts[e], "event text");
  for (std::uint32_t e = kEventCount; e-- > 0;) read.AnyRef(&m_apEventMenuTexts[e], "event menu text");
  for (std::uint32_t& word : m_aReferenceRows) read.Value(&word, "value rows");
  for (std::uint32_t g = kExtraGroups; g-- > 0;)
    for (std::uint32_t& word : m_aExtraReferenceRows[g]) read.Value(&word, "extra value rows");
  // The ok flag is part of both loop conditions because the names are read straight from the
  // stream; after a failure no further name may be tried.
  for (std::uint32_t rank = kRanks; rank-- > 0 && read.m_bOk;) {
    for (std::uint32_t e = kEventCount; e-- > 0 && read.m_bOk;) {
      std::u16string name;
      bool isNull = true;
      if (stream->ReadWideString(&name, &isNull) < 0) {
        read.Fail("default-record name");
        break;
      }
      if (isNull) continue;  // -1 leaves the name as it was
      char16_t* slot = m_DefaultRecords.m_aszNames[rank][e];
      // A longer name is cut at kRecordNameUnits units, and the terminator is put right behind the
      // last unit copied.
      const std::size_t units = name.size() < kRecordNameUnits ? name.size() : kRecordNameUnits;
      for (std::size_t u = 0; u < units; ++u) slot[u] = name[u];
      slot[units] = 0;
    }
    for (std::uint8_t& character : m_DefaultRecords.m_au8Characters[rank]) read.Value(&character, "characters");
    for (float& value : m_DefaultRecords.m_afValues[rank]) read.Value(&value, "record values");
  }
  for (CKBase*& object : m_apEventObjects) read.AnyRef(&object, "event object");
  for (std::uint32_t e = kEventCount; e-- > 0;) read.AnyRef(&m_apEventScenes[e], "event scene");
  for (std::uint32_t e = kEventCount; e-- > 0;) read.AnyRef(&m_apEventHooks[e], "event hook");
  for (float& target : m_af32Targets) read.Value(&target, "targets");
  for (CKBase*& animation : m_apHeroAnimations) read.AnyRef(&animation, "hero animation");
  read.AnyRef(&m_pHeroMusic, "hero music");
  read.Value(&m_f32MinSkipTime, "skip time");
  read.Value(&m_f32RiseDuration, "rise duration");
  read.AnyRef(&m_pRiseCamera, "rise camera");
  for (float* value : {&m_f32RiseAcceleration, &m_f32RiseMaxSpeed, &m_f32RollRate}) read.Value(value, "rise values");
  for (CKBase*& effect : m_apRiseEffects) read.AnyRef(&effect, "rise effect");
  read.Value(&m_f32FallDuration, "fall duration");
  for (CKBase** ref : {&m_pFallCamera, &m_pFallTintFx, &m_pFallTint, &m_pSequenceTintFx, &m_pSequenceTint,
                       &m_pMenuSounds})
    read.AnyRef(ref, "sequence objects");
  return read.m_bOk;
}

// The rows of all events lie one after another with different widths, so an event starts at the
// sum of the widths before it. If the first two widths were 5 and 3, event 2 would start at 8. An
// event beyond the last one gives the total width.
std::uint32_t CKZqGameManager::GetEventRowOffset(std::uint32_t event) const {
  std::uint32_t offset = 0;
  for (std::uint32_t e = 0; e < event && e < kEventCount; ++e) offset += kEventRowWidths[e];
  return offset;
}

std::uint32_t CKZqGameManager::GetEventWeight(std::uint32_t event, std::uint32_t item) const {
  // The item must be checked against its own row's width: one past it would still be inside the
  // array, but it would read the next event's value.
  if (event >= kEventCount || item >= kEventRowWidths[event]) return 0;
  return m_aReferenceRows[GetEventRowOffset(event) + item];
}

float CKZqGameManager::GetOpponentReferenceItem(std::uint32_t mode, std::uint32_t event, std::uint32_t item) const {
  // Each difficulty's group holds event 0's five items, event 5's four, event 6's six.
  std::uint32_t offset = 0, count = 0;
  if (event == 0) {
    count = 5;
  } else if (event == 5) {
    offset = 5, count = 4;
  } else if (event == 6) {
    offset = 9, count = 6;
  }
  // Events other than 0, 5 and 6 keep a count of 0 and so answer 0 here. Event 5, item 2 is word 5
  // + 2 = 7, and event 6, item 5 is word 9 + 5 = 14, the last one used.
  if (mode >= kExtraGroups || item >= count) return 0.0f;
  float value = 0.0f;
  // The words hold the bits of a float. memcpy moves them unchanged, where an assignment would
  // convert the integer's value.
  std::memcpy(&value, &m_aExtraReferenceRows[mode][offset + item], sizeof value);
  return value;
}

void CKZqGameManager::LogStructureCounts() {
  if (!m_pGameStructure || !m_pGameStructure->IsKindOf(CKZqGameStructure::kTypeId)) return;
  const auto* structure = static_cast<const CKZqGameStructure*>(m_pGameStructure);
  std::uint32_t zones = 0, points = 0, pickups = 0;
  for (std::uint32_t i = 0; i < structure->GetLevelCount(); ++i) {
    const CKGameLevel* level = structure->GetLevel(i);
    points += level->GetCount(CKGameLevel::kSpawnPoints);
    if (level->IsKindOf(CKZqGameLevel::kTypeId)) zones += static_cast<const CKZqGameLevel*>(level)->GetZones().Count();
  }
  for (std::uint32_t l = 0; l < CKZqGameStructure::kPickupLists; ++l) pickups += structure->GetPickups(l).Count();
  PC_LOG(Debug, "flow", "structure %u clusters, %u zones, %u pickups, %u spawn points", structure->GetClusters().Count(),
         zones, pickups, points);
  // The walk over the spawn points serves the log alone, so it is skipped when those lines would
  // not be written.
  if (!os::LogEnabled(os::LogLevel::Debug, "flow")) return;
  CKGameLevel* level = m_pGameStructure->GetCurrentGameLevel();
  const std::uint32_t levelPoints = level ? level->GetCount(CKGameLevel::kSpawnPoints) : 0;
  for (std::uint32_t i = 0; i < levelPoints; ++i) {
    CKGameSpawnPoint* base = level->GetSpawnPoint(i);
    if (!base || !base->IsKindOf(CKZqGameSpawnPoint::kTypeId)) continue;
    auto* point = static_cast<CKZqGameSpawnPoint*>(base);
    for (std::uint32_t hero = 0; hero < point->GetPlacementCount(); ++hero) {
      const CKZqGameSpawnPoint::Placement* p = point->GetPlacement(hero);
      if (!p) continue;
      // Hundredths, without a negative zero.
      const auto tidy = [](float v) { return static_cast<double>(std::round(v * 100.0f) / 100.0f + 0.0f); };
      PC_LOG(Debug, "flow", "spawn point %u places hero %u at (%.1f, %.1f, %.1f) facing (%.2f, 0, %.2f)", i, hero,
             tidy(p->m_Position.x), tidy(p->m_Position.y), tidy(p->m_Position.z), tidy(p->m_Direction.x),
             tidy(p->m_Direction.z));
    }
  }
}

// Brings the beacons in line with the game's state, from the whole structure down to the current
// level. Unlocks are granted first, so the syncs after them already work with the result. Each
// stage needs the one before it: without this game's structure or level class, the function ends
// there.
void CKZqGameManager::RefreshStructure(bool grantUnlocks) {
  if (grantUnlocks) {
    CKPlayer* player = GetPlayer(kPlayerCurrent);
    CKObject* state = player ? player->m_pLevelObject : nullptr;
    if (state && state->IsKindOf(CKZqGameState::kTypeId)) static_cast<CKZqGameState*>(state)->GrantUnlocks();
  }
  if (!m_pGameStructure || !m_pGameStructure->IsKindOf(CKZqGameStructure::kTypeId)) return;
  static_cast<CKZqGameStructure*>(m_pGameStructure)->SyncBeacons();
  CKGameLevel* level = m_pGameStructure->GetCurrentGameLevel();
  if (!level || !level->IsKindOf(CKZqGameLevel::kTypeId)) return;
  static_cast<CKZqGameLevel*>(level)->SyncBeacons();
  static_cast<CKZqGameLevel*>(level)->NotifyZones();
}

void CKZqGameManager::OnRestart() {
  IKCommonGameManager::OnRestart();
  ResetHudValues();
  if (CKZqPlayer* player = GetCurrentPlayer()) player->RestoreHealth(0);
  // A restart brings the beacons up to date but grants no unlocks, unlike the start of a level.
  RefreshStructure(false);
}

void CKZqGameManager::RefreshCompetitorNames() {
  if (m_pCharacterTexts == nullptr || !m_pCharacterTexts->IsKindOf(CKLocTextAccessor::kTypeId)) return;
  auto* list = static_cast<CKLocTextAccessor*>(m_pCharacterTexts);
  for (std::uint32_t c = 0; c < kCompetitorNames; ++c) {
    // Each unit's low byte; an entry outside the list is an empty name.
    std::string& name = m_asCompetitorNames[c];
    name.clear();
    const CKLocText* text = list->GetText(c);
    const char16_t* units = text != nullptr ? text->GetText() : nullptr;
    for (std::size_t i = 0; units != nullptr && units[i] != 0 && i < 63; ++i)
      name.push_back(static_cast<char>(units[i] & 0xFF));
    // Taken only after the name is complete, because adding characters can move the string's
    // storage. The pointer stays good until the next refresh rebuilds the name, so the table is
    // valid between two calls.
    m_apCompetitorNameTable[c] = name.c_str();
  }
  m_ppCompetitorNames = m_apCompetitorNameTable;
  m_u32CompetitorNameCount = kCompetitorNames;
}

// Sets up one level's start. The order decides the event index: play outside a competition first
// sets it to 8, a pending event then replaces that, and only the final value is compared with 8 to
// choose the second hero.
void CKZqGameManager::ZqOnStart() {
  RefreshCompetitorNames();
  LogStructureCounts();
  RefreshStructure(true);
  ResetHudValues();
  // Two-player mode put aside for an event comes back with the adventure team.
  if (m_u8RestoreTwoPlayers == 1 && HasHeroTeam() && !IsCompetitionTeam()) {
    m_u8TwoPlayers = m_u8SavedTwoPlayers;
    m_u8SavedTwoPlayers = m_u8RestoreTwoPlayers = 0;
  }
  m_u32GameFlags &= ~(kGameObjectiveShown | kGameQuitListOnResume | kGameOneShots);
  m_u32GameFlags &= ~(0x7u << 16);
  if (m_u32GameFlags & kGameCompetition) {
    m_u8SequenceStep = 1;
  } else {
    if (GetFlowState() == kFlowPlay) m_u8EventIndex = 8;
    m_u8SequenceStep = 0;
  }
  m_u8EventGame = 0;
  // A pending event counts only outside a competition. It overrides the index set just above and
  // starts the sequence at step 1 as an event game.
  if (m_u8PendingEvent != 0xFF && !(m_u32GameFlags & kGameCompetition)) {
    m_u8EventIndex = m_u8PendingEvent;
    m_u8SequenceStep = 1;
    m_u8EventGame = 1;
  }
  // Dropped whether it was used or not, so it cannot carry over into a later level start.
  m_u8PendingEvent = 0xFF;
  m_u8SequencePhase = 0;
  // Reached with index 8 only if no pending event replaced it. Level 6 then gives the second
  // player hero 1 and level 11 hero 8; other levels keep the current choice.
  if (!(m_u32GameFlags & kGameCompetition) && m_u8EventIndex == 8) {
    CKGameLevel* level = m_pGameStructure ? m_pGameStructure->GetCurrentGameLevel() : nullptr;
    const std::int32_t number = level ? level->GetLevelNumber() : -1;
    if (number == 6) m_u8HeroPlayer2 = 1;
    if (number == 11) m_u8HeroPlayer2 = 8;
  }
}

void CKZqGameManager::GoToGameElement(CKBase* element) {
  IKCommonGameManager::GoToGameElement(element);
  // The event is remembered only if the common part really chose a level and the choice was made
  // on the difficulty screen. ZqOnStart takes it up when that level starts.
  if (m_i32NumNextLevel == -1 || GetScreen() != kScreenDifficulty) return;
  m_u8PendingEvent = m_u8EventIndex;
  PC_LOG(Info, kZqLog, "event %u starts level %d", m_u8EventIndex, m_i32NumNextLevel);
}

bool CKZqGameManager::MakeEventLevelCurrent(std::uint8_t event) {
  CKBase* element = event < kEventCount ? m_apEventObjects[event] : nullptr;
  if (element == nullptr) {
    PC_LOG(Info, kZqLog, "event %u names no level", event);
    return false;
  }
  GoToGameElement(element);
  return true;
}

void CKZqGameManager::NewGame() {
  IKCommonGameManager::NewGame();
  m_i32SaveScreenTarget = -1;
  RestartObject(0);
}

CKZqMenuLoadSave* CKZqGameManager::GetSaveScreen() {
  CKBase* screen = GetScreenObject(kSaveScreen);
  return screen != nullptr && screen->IsKindOf(CKZqMenuLoadSave::kTypeId) ? static_cast<CKZqMenuLoadSave*>(screen) : nullptr;
}

void CKZqGameManager::OpenSaveScreen(std::uint32_t mode) {
  CKZqMenuLoadSave* screen = GetSaveScreen();
  if (screen == nullptr) {
    PC_LOG(Warn, "flow", "no load/save screen to open");
    return;
  }
  // Set before the screen is entered, so its enter step already finds the right mode. Mode 0 sets
  // the flag to 1, and other values set it to 0.
  screen->m_u8SaveMode = mode == 0 ? 1 : 0;
  m_i32SaveScreenTarget = -1;
  // A closed screen is requested and applied at once, without waiting for the next frame. If it is
  // already open there is no change that would enter it, so the enter event is sent by hand.
  if (GetScreen() != kSaveScreen) {
    RequestScreen(kSaveScreen);
    ApplyRequestedScreen();
  } else {
    screen->Update(CKStateMachine::kEnter, kSaveScreen);
  }
}

// Holds the caller in a loop of its own until the load/save screen has closed. The normal update
// does not run meanwhile, so the loop must draw the frame, step the screen and step the fade
// itself.
void CKZqGameManager::OnSaveStep() {
  if (GetFlowState() != kFlowPlay || GetScreen() != kSaveScreen) return;
  if (CKZqMenuLoadSave* screen = GetSaveScreen()) screen->RequestExit();
  std::uint32_t frames = 0;
  while (GetScreen() == kSaveScreen) {
    // Limits the wait: after kSaveStepFrames full turns the loop gives up, so a screen that does
    // not close cannot hang the game.
    if (frames++ == kSaveStepFrames) {
      PC_LOG(Warn, "flow", "the load/save screen did not leave in %u frames; the save step ends", kSaveStepFrames);
      break;
    }
    RenderModalFrame();
    ApplyRequestedScreen();
    UpdateCurrentScreen();
    StepFadeVideo();
    // Applied a second time so that a change requested by the screen or the fade in this turn
    // takes effect before the loop condition is tested.
    ApplyRequestedScreen();
  }
  if (m_pFadeVideo != nullptr) m_pFadeVideo->Stop();
}

// Answers true only when the screen exists, none of its three flags is set and no target is chosen
// yet. results[0] takes the target, but results[1] is written only for back (2) and overwrite (1),
// so the caller must give it a value beforehand. Back is tested first and wins if both are set.
bool CKZqGameManager::OnSaveResult(std::int32_t* results) {
  RefreshInputBlocks();
  CKZqMenuLoadSave* screen = GetSaveScreen();
  if (screen == nullptr) return false;
  UpdateCurrentScreen();
  results[0] = m_i32SaveScreenTarget;
  if (screen->m_u8BackChosen != 0) {
    results[1] = 2;
    return false;
  }
  if (screen->m_u8OverwriteChosen != 0) {
    results[1] = 1;
    return false;
  }
  if (screen->m_u8ExitPending != 0) {
    // Leaving discards the target, so a slot chosen earlier is not reported as the result.
    m_i32SaveScreenTarget = -1;
    results[0] = -1;
    if (GetFlowState() == kFlowPlay) screen->m_u8ExitPending = 0;
    return false;
  }
  return m_i32SaveScreenTarget == -1;
}

bool CKZqGameManager::ConfirmSecondPadLoss() {
  // The box itself comes with the message box; until then the loss ends two-player mode. The guard
  // keeps per-frame calls from opening it again.
  static bool s_bOpen = false;
  if (!m_apGroups[1]) return true;
  if (s_bOpen) return false;
  s_bOpen = true;
  m_u8TwoPlayers = 0;
  m_u8SecondPlayerPaused = 0;
  PC_LOG(Info, kZqLog, "pad record 1 lost its controller: two-player mode ends");
  s_bOpen = false;
  return false;
}

// Replaces six entries and leaves the other states with the handlers already in the table. Each
// replacement calls its common handler itself, so none of the common work is lost.
void CKZqGameManager::InstallFlowHandlers(CKStateMachine::Handler* table) {
  table[kFlowLanguage] = ZqFlowLanguage;
  table[kFlowTitle] = ZqFlowTitle;
  table[kFlowMenus] = ZqFlowMenus;
  table[kFlowPlay] = ZqFlowPlay;
  table[kFlowPause] = ZqFlowPause;
  table[kFlowHeroSequence] = ZqFlowHeroSequence;
}

std::uint8_t CKZqGameManager::ZqFlowLanguage(void* owner, std::uint32_t event, std::uint8_t argument) {
  const std::uint8_t base = FlowLanguage(owner, event, argument);
  // A different answer from the common handler wins, and this game's part is skipped. The other
  // handlers below keep the same rule.
  if (base != kFlowLanguage) return base;
  CKZqGameManager* self = Zq(owner);
  if (event == CKStateMachine::kEnter) {
    // Cleared on entry, since a bit left by an earlier screen would end this state on its first
    // update.
    self->m_u32GameFlags &= ~kGameScreenFinished;
    self->RequestScreen(kScreenLanguage);
  } else if (event == CKStateMachine::kUpdate && (self->m_u32GameFlags & kGameScreenFinished)) {
    self->RequestScreen(self->GetNoScreenId());
    return kFlowIdle;
  }
  return base;
}

std::uint8_t CKZqGameManager::ZqFlowTitle(void* owner, std::uint32_t event, std::uint8_t argument) {
  const std::uint8_t base = FlowTitle(owner, event, argument);
  if (base != kFlowTitle) return base;
  CKZqGameManager* self = Zq(owner);
  if (event == CKStateMachine::kEnter) {
    self->StopFadeVideo();
    self->m_u32GameFlags &= ~kGameScreenFinished;
    self->RequestScreen(kScreenTitle);
    self->m_f32DemoElapsed = 0.0f;
  } else if (event == CKStateMachine::kUpdate && (self->m_u32GameFlags & kGameScreenFinished)) {
    return kFlowIdle;
  }
  return base;
}

std::uint8_t CKZqGameManager::ZqFlowMenus(void* owner, std::uint32_t event, std::uint8_t argument) {
  const std::uint8_t base = FlowMenus(owner, event, argument);
  if (base != kFlowMenus) return base;
  CKZqGameManager* self = Zq(owner);
  if (event == CKStateMachine::kEnter) {
    self->m_u8SecondPlayerPaused = 0;
    self->m_u32GameFlags &= ~kGameMenusOpened;
    // Picks the first screen by where the player comes from. After a level, a game under way is
    // tested before a competition, so it wins if both bits are set; with neither, the ordinary
    // back screen is used.
    if (self->m_u32ReturningFromLevel == 0)
      self->RequestScreen(self->GetBackScreenId());
    else if (self->m_u32GameFlags & kGameUnderWay)
      self->RequestScreen(kScreenAfterLevel);
    else if (self->m_u32GameFlags & kGameCompetition)
      self->RequestScreen(kScreenCompetition);
    else
      self->RequestScreen(self->GetBackScreenId());
  } else if (event == CKStateMachine::kLeave) {
    self->RequestScreen(self->GetNoScreenId());
  }
  return base;
}

std::uint8_t CKZqGameManager::ZqFlowPlay(void* owner, std::uint32_t event, std::uint8_t argument) {
  CKZqGameManager* self = Zq(owner);
  // While the clock does not run the play state holds without the common handler.
  if (self->GetClockMode() != kClockRunning) return kFlowPlay;
  const std::uint8_t base = FlowPlay(owner, event, argument);
  if (base != kFlowPlay) return base;
  if (event == CKStateMachine::kEnter) {
    self->m_u8SecondPlayerPaused = 0;
    // Old pause reasons are removed on entry; one left set would send the first update straight
    // into pause.
    self->m_u32GameFlags &= ~(kGamePauseReasons | kGamePlayStart9 | kGamePlayStart10);
    self->m_u32GameFlags |= kGamePlaying;
  } else if (event == CKStateMachine::kUpdate) {
    // Reasons raised by other code come before the second player's button, so in that case
    // m_u8SecondPlayerPaused stays 0 and the pause belongs to the first player.
    if (self->m_u32GameFlags & kGamePauseReasons) return kFlowPause;
    if (self->m_u8TwoPlayers == 1 && self->GetActionState(0, 1) == kActionActive &&
        self->IsLevelLoaded() && !(self->m_u32StateWord & kStateNoPause) && !self->IsFullScreenVideoPlaying()) {
      // Tells ZqFlowPause, when it is entered next, which player owns the pause.
      self->m_u8SecondPlayerPaused = 1;
      return kFlowPause;
    }
  }
  return base;
}

std::uint8_t CKZqGameManager::ZqFlowPause(void* owner, std::uint32_t event, std::uint8_t argument) {
  const std::uint8_t base = FlowPause(owner, event, argument);
  if (base != kFlowPause) return base;
  CKZqGameManager* self = Zq(owner);
  if (event == CKStateMachine::kEnter) {
    const bool second = self->m_u8SecondPlayerPaused != 0;
    self->m_u32StateWord = (self->m_u32StateWord & ~(kStatePausePlayer0 | kStatePausePlayer1)) |
                           (second ? kStatePausePlayer1 : kStatePausePlayer0);
    // Several reasons may be set together, and the chain below takes the first match: with the
    // bits for 12 and 4 both set, screen 12 opens. The event game's pause screen is used only when
    // none of the five is set.
    const std::uint32_t flags = self->m_u32GameFlags;
    std::uint8_t screen = kScreenPause;
    if (flags & kGamePause20)
      screen = 20;
    else if (flags & kGamePause12)
      screen = 12;
    else if (flags & kGamePause33)
      screen = 33;
    else if (flags & kGamePause17)
      screen = 17;
    else if (flags & kGamePause4)
      screen = 4;
    else if (self->IsEventGame())
      screen = kScreenCompetitionPause;
    self->RequestScreen(screen);
  } else if (event == CKStateMachine::kLeave) {
    self->m_u8RecordPlayer = 0;
    // Gives the pause back to the first player, whichever player opened it.
    self->m_u32StateWord = (self->m_u32StateWord | kStatePausePlayer0) & ~kStatePausePlayer1;
    // Reads a pause reason, so it must run before the reasons are cleared at the end of this
    // branch.
    if (self->IsCompetitionTeam() && (self->m_u32GameFlags & kGamePause20) && self->m_u8EventIndex != kEventCount)
      self->m_u8RestartRequested = 1;
    if (self->m_u32GameFlags & kGameQuitListOnResume) {
      // The index is tested because it can hold a value outside the lists, such as the 8 or
      // kEventCount used elsewhere for it.
      if (self->m_u8EventIndex < kEventCount) self->m_aEventQuitLists[self->m_u8EventIndex].Fire(self);
      self->m_u32GameFlags &= ~kGameQuitListOnResume;
    }
    self->RequestScreen(self->GetNoScreenId());
    // Comes last because the steps above still need to know why the game was paused.
    self->m_u32GameFlags &= ~kGamePauseReasons;
  }
  return base;
}

