/*
 * Runs the sample level's game side from its hooks. A hook linked to a path-finding component only
 * drives the follower; any other goes through the full update, which starts the sounds and banner
 * and then ticks the path, pylons, hero switch, HUD and contact helpers. Messages come back
 * through HandleMessage. Several hooks may run the same update, so one-time steps carry their own
 * guards. The totem and the banner activator are level objects of their own, loaded from the
 * stream.
 */
#include "game/flow/sample_hook.h"
#include "game/flow/tracked_ground.h"

#include <cmath>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "audio/sound_listener.h"
#include "audio/sound_manager.h"
#include "camera/cinematic/cinematic_service.h"
#include "core/io/loading_manager.h"
#include "core/objects/object_life.h"
#include "core/objects/yellow_pages.h"
#include "core/world/level.h"
#include "game/events/arena_event.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/hk_hero.h"
#include "physics/collision/contact_report.h"
#include "render/bounding_volume.h"
#include "core/io/stream.h"
#include "core/runtime/clock.h"
#include "fx/fire_ball.h"
#include "fx/fx_service.h"
#include "render/sg_movable.h"
#include "platform/os/log.h"
#include "game/flow/sample_chains.h"
#include "game/flow/sample_hud.h"
#include "game/flow/sample_path.h"
#include "game/flow/sample_spawn.h"
#include "game/flow/sample_switch.h"
#include "input_logic/detail/logic_log.h"
#include "physics/collision/srv_collision.h"
#include "physics/navigation/path_finding.h"
#include "render/sg_node.h"

namespace {

// A plain node a hook names turns this fast about its own y axis.
constexpr float kSampleSpinDegreesPerSecond = 180.0f;

}  // namespace

// Null when there is no loading manager. The result's class is not checked here, so callers test
// it with IsKindOf or GetTypeId before casting.
CKBase* SampleLevelObject(std::uint32_t family, std::uint32_t classId, std::uint32_t index) {
  CKLoadingManager* loader = g_pYellowPages != nullptr ? g_pYellowPages->m_pLoadingManager : nullptr;
  return loader != nullptr ? loader->GetObject(family, classId, index) : nullptr;
}

std::int32_t CKSampleBannerActivator::Load(CKStream* stream, std::uint32_t mode) {
  // Only mode 0 reads the record; other modes succeed without touching the stream.
  if (mode != 0) return 1;
  CKBase* screen = nullptr;
  if (stream->ReadObjectRef(&screen) <= 0) return 0;
  // A null reference is accepted quietly. An object of another class is dropped with a warning,
  // and the load still succeeds.
  m_pScreen = screen != nullptr && screen->IsKindOf(CKFlashUI::kTypeId) ? static_cast<CKFlashUI*>(screen) : nullptr;
  if (screen != nullptr && m_pScreen == nullptr) PC_LOG(Warn, "sample", "banner activator: its screen is no flash screen");
  SetActivatorOn(false);
  return 1;
}

void CKSampleBannerActivator::ReleaseData() {
  m_pScreen = nullptr;
  SetActivatorOn(false);
}

void CKSampleBannerActivator::StartOnce() {
  // The activator's on state is the once-only guard, since the hook's Update calls this every
  // time. It goes on even without a screen; Load and ReleaseData turn it off again.
  if (IsActivatorOn()) return;
  SetActivatorOn(true);
  if (m_pScreen != nullptr) m_pScreen->Start(true);
}

// ---- the arena's totem -----------------------------------------------------------------------------------------------

std::int32_t CKSampleTotem::Load(CKStream* stream, std::uint32_t mode) {
  // The base hook's part comes first in the record, so it has to be read before the volume
  // reference.
  if (CKHook::Load(stream, mode) != 1) return 0;
  if (mode != 0) return 1;
  m_pVolume = nullptr;
  if (stream->ReadObjectRef(&m_pVolume) <= 0) {
    PC_LOG(Error, "sample", "totem: the record ends before its volume");
    return 0;
  }
  return 1;
}

void CKSampleTotem::ReleaseData() {
  CKHook::ReleaseData();
  m_pVolume = nullptr;
}

namespace {

// The arena among the game manager's event hooks that names `totem` as its totem, or null.
CKHkZendraGameArena* SampleTotemArena(const CKSampleTotem* totem) {
  CKObject* object = g_pYellowPages != nullptr ? g_pYellowPages->m_pGameManager : nullptr;
  if (object == nullptr || !object->IsKindOf(CKZqGameManager::kTypeId)) return nullptr;
  // The link runs from arena to totem only, so the arena is found by searching the event hooks;
  // the first match is taken.
  for (CKBase* hook : static_cast<CKZqGameManager*>(object)->m_apEventHooks)
    if (hook != nullptr && hook->IsKindOf(CKHkZendraGameArena::kTypeId) &&
        static_cast<CKHkZendraGameArena*>(hook)->m_pTotem == totem)
      return static_cast<CKHkZendraGameArena*>(hook);
  return nullptr;
}

}  // namespace

// Looks for a hero's attack volume among the contacts of the totem's volume and credits that hero
// with a combo hit. Returns the hero, or null when there is no volume, no arena, a lowered totem
// or no such contact.
CKObject* CKSampleTotem::StrikeByContacts() {
  if (m_pVolume == nullptr) return nullptr;
  CKHkZendraGameArena* arena = SampleTotemArena(this);
  if (arena == nullptr || !arena->IsTotemUp()) return nullptr;
  // The reports are the collision service's of this frame; at most 100 are walked.
  std::uint32_t walked = 0;
  for (CKContactReport* contact = m_pVolume->m_pCollisionLink; contact != nullptr && walked < 100;
       contact = contact->m_pNext, ++walked) {
    CKBoundingVolume* first = contact->GetFirstVolume();
    // The totem's volume can stand on either side of a report; the partner is the other side.
    CKBoundingVolume* partner = first == m_pVolume ? contact->GetSecondVolume() : first;
    if (partner == nullptr || (partner->m_u16VolumeWord & kAttackVolumeBit) == 0) continue;
    CKBase* owner = partner->m_pOwner;
    if (owner == nullptr || !owner->IsKindOf(CKHkHero::kTypeId)) continue;
    auto* hero = static_cast<CKHkHero*>(owner);
    arena->AddComboHit(hero);  // the totem goes down: no second strike from this rise
    return hero;
  }
  return nullptr;
}

void CKSampleTotem::Update(CKClock* frame) {
  (void)frame;
  StrikeByContacts();
}

namespace {

// The first time a level's current sector is sector 1, the game manager celebrates with wave rung
// 2 (once per loaded level, whichever sample hook sees it first).
void SampleWaveOnSectorOne() {
  // Shared by all the hooks and set before the message goes out, so the next hook to update finds
  // this level already celebrated.
  static const CKLevel* s_pCelebrated = nullptr;
  CKLevel* level = g_pYellowPages != nullptr ? g_pYellowPages->m_pLevel : nullptr;
  CKObject* manager = g_pYellowPages != nullptr ? g_pYellowPages->m_pGameManager : nullptr;
  if (level == nullptr || manager == nullptr || level == s_pCelebrated || level->GetCurrentSector() != 1) return;
  s_pCelebrated = level;
  std::int32_t rung = 2;
  // The rung is passed by the address of a local, so it is valid only during this call.
  manager->HandleMessage(CKZqGameManager::kMessageComboLevel, &rung);
}

}  // namespace

void CKHkZqSample::RideFireBall() {
  if (m_bFireBallAsked) return;
  // Set before the lookups, so each hook tries once and a missing service, data object or marker
  // is not asked for again.
  m_bFireBallAsked = true;
  CKBase* data = SampleLevelObject(kFamilyLogic, CKFireBallFxData::kClassId, 0);
  CKBase* marker = SampleLevelObject(kFamilySceneNode, CSGMovable::kClassId, kSamplePathMarker);
  CKSrvFx* fx = CKSrvFx::Get();
  if (fx == nullptr || data == nullptr || !data->IsKindOf(CKFireBallFxData::kTypeId) || marker == nullptr ||
      marker->GetTypeId() != CSGMovable::kTypeId)
    return;
  CKNodeFx* node = fx->TakeFree(static_cast<CKFxData*>(data), this);
  if (node == nullptr) return;
  if (!node->IsKindOf(CKFireBallNodeFx::kTypeId)) {
    // The service handed out a node of another class, so it is given back and not kept.
    node->StopAndRelease(this);
    return;
  }
  static_cast<CKFireBallNodeFx*>(node)->AttachToNode(static_cast<CSGMovable*>(marker), this);
  m_pFireBall = node;
}

void CKHkZqSample::Update(CKClock* frame) {
  // The follower's hook ends here, so it neither starts the level's sounds nor ticks the shared
  // helpers.
  if (m_pLinked && m_pLinked->IsKindOf(CKPathFindingCpnt::kTypeId)) {
    ++m_u32Updates;
    m_Follower.Update(static_cast<CKPathFindingCpnt*>(m_pLinked), m_pNode, frame);
    return;
  }
  // The count is tested before it is raised, so this runs at the hook's first update only.
  if (m_u32Updates++ == 0) StartLevelSounds();
  if (CKBase* banner = SampleLevelObject(kFamilyLogic, CKSampleBannerActivator::kClassId, 0);
      banner != nullptr && banner->IsKindOf(CKSampleBannerActivator::kTypeId))
    static_cast<CKSampleBannerActivator*>(banner)->StartOnce();
  SampleLookAtCamera();
  SampleSpawnUpdate();
  SamplePathUpdate(frame);
  RideFireBall();
  // Each hook has its own m_Pylons, but only the level's first sample hook updates its set.
  if (this == SampleLevelObject(kFamilyHook, CKHkZqSample::kClassId, 0)) m_Pylons.Update(this, frame);
  SampleHeroSwitch().Update(frame);
  SampleWaveOnSectorOne();
  SampleOpenHud();
  m_Contact.Update(m_pNode);
  // Only a plain node turns: the hero's animated node moves by its animation.
  if (frame != nullptr && m_pNode != nullptr && m_pNode->GetTypeId() == CNode::kTypeId) {
    const CKVector3 yAxis(0.0f, 1.0f, 0.0f);
    // The angle comes from the total game time, not from added steps. At 3 s that is 1.5 turns;
    // the whole turn is dropped and the node stands at 180 degrees.
    const float turns = frame->GetGameTime() * kSampleSpinDegreesPerSecond / 360.0f;
    static_cast<CNode*>(m_pNode)->SetRotation(&yAxis, 360.0f * (turns - std::floor(turns)));
  }
}

// Handled messages return 0. Where a test asks for a payload, the same message with a null one
// falls through to the base hook at the end.
std::int32_t CKHkZqSample::HandleMessage(std::uint16_t messageId, void* payload) {
  if (messageId == kMsgVolumeContacts) {
    m_Contact.OnContacts(static_cast<const CKContactReport*>(payload));
    return 0;
  }
  if (messageId == kMsgSamplePylonArc) {
    m_Pylons.StrikeArc(this);
    return 0;
  }
  if (messageId == kMsgSampleBannerPressed) {
    PC_LOG(Info, "sample", "banner pressed");
    return 0;
  }
  if (messageId == kMsgSampleIntroEvent) {
    PC_LOG(Info, kLogicLog, "intro event");
    return 0;
  }
  if (messageId == kMsgSampleIntroFlag && payload) {
    PC_LOG(Info, kLogicLog, "intro flag %d", *static_cast<const std::int32_t*>(payload));
    return 0;
  }
  if (messageId == kMsgSampleBeaconAim && payload) {
    PC_LOG(Info, kLogicLog, "beacon %s", *static_cast<const std::int32_t*>(payload) == 0 ? "aimed" : "left");
    return 0;
  }
  if (messageId == kMsgSampleCourtyardDoor && payload) {
    PC_LOG(Info, kLogicLog, "courtyard door %s", *static_cast<const std::int32_t*>(payload) == 0 ? "opened" : "closed");
    return 0;
  }
  if (messageId == kMsgSampleCourtyardFight && payload) {
    PC_LOG(Info, kLogicLog, "courtyard fight %s", *static_cast<const std::int32_t*>(payload) == 0 ? "started" : "cleared");
    return 0;
  }
  if (messageId == kMsgSampleAnnounceSector && payload) {
    const auto sector = static_cast<std::uint32_t>(*static_cast<const std::int32_t*>(payload));
    // A repeat of the last announced sector is dropped, so the life service hears of changes only.
    if (sector == m_u32AnnouncedSector) return 0;
    m_u32AnnouncedSector = sector;
    if (CKServiceLife* life = g_pYellowPages ? g_pYellowPages->m_pServiceLife : nullptr) life->OnOwnerActivated(sector);
    PC_LOG(Info, kLogicLog, "sector %u announced", sector);
    return 0;
  }
  // The cinematic service's listener: a scene started, released its actors, ended.
  if (messageId >= 0x500 && messageId <= 0x502) {
    static constexpr const char* kStates[] = {"started", "released", "ended"};
    std::uint32_t index = 0;
    if (const CKSrvCinematic* cinematic = CKSrvCinematic::Get())
      for (const CKCinematicScene* scene : cinematic->GetScenes()) {
        // The scene is identified by address. One that is not in the list gets the number of
        // scenes as its index, and without a service the index stays 0.
        if (scene == payload) break;
        ++index;
      }
    // The id selects the word: 0x501 gives index 1, "released".
    PC_LOG(Info, "cinematic", "scene %u %s", index, kStates[messageId - 0x500]);
    return 0;
  }
  if (messageId != kMsgSamplePathFlag || payload == nullptr) return CKHook::HandleMessage(messageId, payload);
  SamplePathFlag(*static_cast<const std::int32_t*>(payload));
  return 0;
}

// Called from the first update; each part is skipped if the manager, effect, voices or sound it
// needs is absent.
void CKHkZqSample::StartLevelSounds() {
  CKSoundManager* sound = GetSoundManager();
  if (!sound) return;
  CKSoundOutput* output = sound->GetOutput();
  if (output->m_Effects.m_u32Count > 0 && output->m_Effects.m_ppData[0])
    output->m_Effects.m_ppData[0]->HandleMessage(CKSoundOutputEffect::kMessageApply, nullptr);
  CKSoundVoiceManager* voices = sound->GetVoiceManager();
  CKSound* blip = voices && voices->m_pAmbient ? voices->m_pAmbient->GetSound(2) : nullptr;
  // Both sample hooks start with the level: the blip plays once.
  if (blip && !blip->IsPlaying()) blip->Play(0.0f);
}
