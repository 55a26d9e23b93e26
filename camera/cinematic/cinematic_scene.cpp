/*
 * Carries a cinematic from its start to the end of its closing transition. Start tests the sector,
 * running and play-once conditions, freezes the actors, opens the bars and activates the start
 * door. Update then steps the transition and the active nodes, and Stop releases the actors,
 * empties the active list and either ends at once or begins the end transition. The running flag
 * stays set during that transition, so code that must tell the two apart also tests kEndRunning.
 * RunActivation and RunStop share a nesting count per thread, which bounds how far nodes can set
 * one another off.
 */
#include "camera/cinematic/cinematic_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/sound.h"
#include "audio/sound_listener.h"
#include "audio/sound_manager.h"
#include "camera/camera_service.h"
#include "camera/cinematic/cinematic_node.h"
#include "camera/cinematic/cinematic_service.h"
#include "camera/cinematic/detail/cinematic_support.h"
#include "core/game/game_manager.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/core_manager.h"
#include "core/objects/forward_pass.h"
#include "core/objects/updatable.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/world/level.h"
#include "input_logic/bind_request.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/sg_movable.h"

using cinematic::GameManager;
using cinematic::ReadRefs;
using cinematic::WriteRefs;

namespace {

// Every link of the chain may be missing, in which case the scene runs without touching the
// listener.
CKSoundListener* Listener() {
  CKSoundManager* sound = g_pYellowPages ? g_pYellowPages->m_pSoundManager : nullptr;
  CKSoundVoiceManager* voices = sound ? sound->GetVoiceManager() : nullptr;
  return voices ? voices->m_pListener : nullptr;
}

CSGMovable* NodeOf(CKHook* hook) {
  CKObject* node = hook ? hook->m_pNode : nullptr;
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

// The object a hook or group is frozen through: its loaded link when set.
CKLifeObject* ControllingObject(CKObject* object) {
  if (!object) return nullptr;
  CKObject* linked = nullptr;
  // Hooks and groups each have their own m_pLinked, so the type is settled before the cast. An
  // object of neither kind stands for itself.
  if (object->IsKindOf(CKHook::kTypeId)) linked = static_cast<CKHook*>(object)->m_pLinked;
  else if (object->IsKindOf(CKGroup::kTypeId)) linked = static_cast<CKGroup*>(object)->m_pLinked;
  CKObject* target = linked ? linked : object;
  return target->IsKindOf(CKLifeObject::kTypeId) ? static_cast<CKLifeObject*>(target) : nullptr;
}

// Freezes or unfreezes when its state differs; true when it was frozen now.
bool SetFrozen(CKLifeObject* object, bool on) {
  if (!object) return false;
  const bool frozen = (object->m_u32Flags & kLifeFrozen) != 0;
  // An object already in the wanted state answers false as well, so true means that this very call
  // froze it.
  if (frozen == on) return false;
  // The core manager does the change when there is one; otherwise the flag bit is written
  // directly.
  if (g_pYellowPages && g_pYellowPages->m_pCoreManager)
    g_pYellowPages->m_pCoreManager->SetHookFrozen(object, on);
  else if (on)
    object->m_u32Flags |= kLifeFrozen;
  else
    object->m_u32Flags &= ~kLifeFrozen;
  return on;
}

// Nodes set one another off: a finish activates its list 1 and stops its list
// 2, and those nodes may finish at once in turn, so the calls nest on the
// stack. The nesting on this thread (all scenes counted: a link may name
// another scene's node) stays below a figure no real graph comes near and every
// build's stack holds, whatever a scene's link table holds. One outermost
// activation sets off at most kCascadeFloor activations, or 4 per link entry of
// a larger scene (a node named twice in its own list doubles them at each level).
constexpr std::uint32_t kMaxChainNesting = 256;
constexpr std::uint64_t kCascadeFloor = 65536;

// Shared by all scenes on the thread, because a chain can cross from one scene into another; a
// count kept per scene would miss that.
struct ChainState {
  std::uint32_t nesting = 0;
  std::uint64_t started = 0;  // activations since the outermost began
  bool reported = false;      // a drop in this cascade was logged
};
thread_local ChainState t_Chain;

// Called first by every step: the outermost one begins a new cascade.
void OpenCascade() {
  // A nested step must keep the running totals, so they are cleared just when no step is open.
  if (t_Chain.nesting != 0) return;
  t_Chain.started = 0;
  t_Chain.reported = false;
}

// Ties the nesting count to a scope, so each way out of a step lowers it again. Copying is deleted
// because a copy would lower it twice for one rise.
class ChainStep {
 public:
  ChainStep() { ++t_Chain.nesting; }
  ~ChainStep() { --t_Chain.nesting; }
  ChainStep(const ChainStep&) = delete;
  ChainStep& operator=(const ChainStep&) = delete;
};

const char* NameOf(CKObject* object) {
  const char* name = object->GetDebugName();
  return name ? name : "?";
}

// Logs and answers 0, so that a loader can return the call itself as its failure.
std::int32_t Cut(CKStream* stream, const char* what) {
  PC_LOG(Warn, kCinematicLog, "cinematic %s record cut off at offset %d", what, stream->Tell());
  return 0;
}

}  // namespace

// ---- scene data ----

CKCinematicSceneData::~CKCinematicSceneData() {
  if (m_pRememberedMatrix) CKMatrix::Destroy(m_pRememberedMatrix);
}

std::int32_t CKCinematicSceneData::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The shadow is not in the record; SetCinematicMode looks it up when it freezes the actor.
  m_pShadow = nullptr;
  if (stream->ReadObjectRef(&m_pHook) < 4 || stream->ReadObjectRef(&m_pAnimations) < 4 ||
      !stream->ReadValue(&m_u8Flags) || stream->Read(m_au8EndBeacon, sizeof(m_au8EndBeacon)) != sizeof(m_au8EndBeacon))
    return Cut(stream, "actor");
  return 1;
}

std::int32_t CKCinematicSceneData::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->WriteObjectRef(m_pHook);
  stream->WriteObjectRef(m_pAnimations);
  stream->WriteValue(m_u8Flags);
  stream->Write(m_au8EndBeacon, sizeof(m_au8EndBeacon));
  return 1;
}

std::int32_t CKCinematicSceneData::Reset(std::uint32_t mode) {
  cinematic::JoinSaveList(this, mode);
  if (m_pAnimations) m_pAnimations->Reset(mode);
  return 1;
}

std::int32_t CKCinematicSceneData::AfterLoad(std::uint32_t mode) {
  // A matrix remembered in an earlier run must not be put back on the actor after a level load.
  if (mode == kModeLevel && m_pRememberedMatrix) {
    CKMatrix::Destroy(m_pRememberedMatrix);
    m_pRememberedMatrix = nullptr;
  }
  return 1;
}

// ---- scene: records and notifications ----

// The nodes may be gone already when the scene goes: their links are not touched.
CKCinematicScene::~CKCinematicScene() = default;

// Unhooks each active node before the tables are cleared. It writes to the nodes, so it has to run
// while they still exist, unlike the destructor.
void CKCinematicScene::ReleaseData() {
  while (m_pActive) RemoveActiveNode(m_pActive);
  m_Links.clear();
  m_Actors.clear();
  m_FrozenObjects.clear();
}

std::int32_t CKCinematicScene::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  if (messageId == CKCinematicNode::kMsgStart) {
    Start();
    return 0;
  }
  if (messageId == CKCinematicNode::kMsgStop) {
    Stop(false);
    return 0;
  }
  return 1;
}

std::int32_t CKCinematicScene::ExecuteCommand(void* command) {
  if (!command) return 0;
  std::uint32_t id = 0;
  std::uint8_t value = 0;
  // The command is a 4-byte id followed directly by one value byte; copying byte by byte makes no
  // demand on its alignment. Value 0 sets the disabled flag, 1 clears it, and a larger value or
  // another id is answered with 0.
  std::memcpy(&id, command, sizeof(id));
  std::memcpy(&value, static_cast<const unsigned char*>(command) + sizeof(id), sizeof(value));
  if (id != kCommandDisable || value > 1) return 0;
  if (value == 0)
    m_u16Flags |= kDisabled;
  else
    m_u16Flags &= static_cast<std::uint16_t>(~kDisabled);
  return 1;
}

void CKCinematicScene::OnPlayStart(std::uint32_t flag) {
  m_u16Flags &= static_cast<std::uint16_t>(~kDisabled);
  // A zero flag also forgets that the scene was played, so a play-once scene can run again; any
  // other value keeps that memory.
  if (flag == 0) m_u16Flags &= static_cast<std::uint16_t>(~kPlayed);
}

std::int32_t CKCinematicScene::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  // Answers 0 when the getter was bound and 1 when the request is not one for this scene.
  if (!request || flag != 0 || request->m_u32ConditionId != kConditionRunning) return 1;
  request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKCinematicScene::IsRunningCondition));
  return 0;
}

std::int32_t CKCinematicScene::Reset(std::uint32_t mode) {
  // Outside level mode the reset reaches the event lists alone. In level mode the scene registers
  // for saving and passes the reset on with mode 0 to its nodes, actors, start door and sound
  // list.
  if (mode != kModeLevel) {
    m_StartEvents.Reset(mode);
    m_EndEvents.Reset(mode);
    return 1;
  }
  if (g_pYellowPages && g_pYellowPages->m_pSavingManager) g_pYellowPages->m_pSavingManager->RegisterForSave(this, 0);
  for (CKCinematicNode* node : m_Links)
    if (node) node->Reset(0);
  for (CKCinematicSceneData* actor : m_Actors)
    if (actor) actor->Reset(0);
  if (m_pStartDoor) m_pStartDoor->Reset(0);
  // A scene without a sound list resets without it.
  if (m_pSoundList) m_pSoundList->Reset(0);
  return 1;
}

std::int32_t CKCinematicScene::Save(CKStream* stream, std::uint32_t mode) {
  // A save in progress holds just the flag word; the rest of the scene comes from the level
  // record.
  if (mode == kModeLevelSave) {
    stream->WriteValue(m_u16Flags);
    return 1;
  }
  if (mode != kModeLevel) return 1;
  // Cleared in the scene itself, not just in what is written, so a level record does not start out
  // as played.
  m_u16Flags &= static_cast<std::uint16_t>(~kPlayed);
  stream->WriteValue(m_u16Flags);
  stream->WriteValue(m_u16Options);
  WriteRefs(stream, m_Actors);
  WriteRefs(stream, m_Links);
  stream->WriteObjectRef(m_pStartDoor);
  stream->WriteValue(m_u8Transition);
  stream->Write(m_au8Colour, sizeof(m_au8Colour));
  // The order has to match Load: bar height, start fade, end fade, start slide, end slide, picture
  // fade. All six are floats, so a swap would load without an error.
  for (const float f : {m_fBarHeight, m_fStartFade, m_fEndFade, m_fStartSlide, m_fEndSlide, m_fPictureFade})
    stream->WriteValue(f);
  stream->WriteValue(m_u32Sector);
  m_StartEvents.Save(stream, mode);
  m_EndEvents.Save(stream, mode);
  WriteRefs(stream, m_FrozenObjects);
  stream->WriteObjectRef(m_pSoundList);
  stream->WriteValue(m_u8HoldsCamera);
  stream->WriteValue(m_fCameraReturnTime);
  return 1;
}

std::int32_t CKCinematicScene::Load(CKStream* stream, std::uint32_t mode) {
  if (mode == kModeLevelSave) {
    if (!stream->ReadValue(&m_u16Flags)) return Cut(stream, "scene save");
    // The masked bits are dropped even though the save may hold them, since the nodes' active list
    // is not saved with them.
    m_u16Flags &= static_cast<std::uint16_t>(~kSaveClearMask);
    return 1;
  }
  if (mode != kModeLevel) return 1;
  if (!stream->ReadValue(&m_u16Flags) || !stream->ReadValue(&m_u16Options) || !ReadRefs(stream, &m_Actors) ||
      !ReadRefs(stream, &m_Links) || stream->ReadObjectRef(&m_pStartDoor) < 4 ||
      !stream->ReadValue(&m_u8Transition) || stream->Read(m_au8Colour, sizeof(m_au8Colour)) != sizeof(m_au8Colour) || !stream->ReadValue(&m_fBarHeight) ||
      !stream->ReadValue(&m_fStartFade) || !stream->ReadValue(&m_fEndFade) || !stream->ReadValue(&m_fStartSlide) ||
      !stream->ReadValue(&m_fEndSlide) || !stream->ReadValue(&m_fPictureFade) || !stream->ReadValue(&m_u32Sector))
    return Cut(stream, "scene");
  // The two event lists sit in the middle of the record and vary in length, so nothing after them
  // can be read once one has failed.
  if (m_StartEvents.Load(stream, mode) != 1 || m_EndEvents.Load(stream, mode) != 1) return Cut(stream, "scene");
  if (!ReadRefs(stream, &m_FrozenObjects) || stream->ReadObjectRef(&m_pSoundList) < 4 ||
      !stream->ReadValue(&m_u8HoldsCamera) || !stream->ReadValue(&m_fCameraReturnTime))
    return Cut(stream, "scene");
  // From here on, run state is put to its resting values: masked flags off, full alpha, no
  // movement, no transition bits and the listener not switched.
  m_u16Flags &= static_cast<std::uint16_t>(~kLoadClearMask);
  m_u8Alpha = 255;
  m_fRate = 0.0f;
  m_fOffset = 0.0f;
  m_u8Transition &= static_cast<std::uint8_t>(~kRunBits);
  m_u8ListenerSwitched = 0;
  return 1;
}

std::int32_t CKCinematicScene::AfterLoad(std::uint32_t mode) {
  (void)mode;
  // These times are divisors in the transition rates, so zero must not get through. The negated
  // comparison also catches a NaN, which fails every ordered test.
  for (float* time : {&m_fStartFade, &m_fEndFade, &m_fEndSlide, &m_fStartSlide, &m_fPictureFade})
    if (!(*time >= kMinTime)) *time = kMinTime;
  return 1;
}

// ---- the node graph ----

std::uint32_t CKCinematicScene::GetLinks(const CKCinematicNode* node, std::uint32_t list,
                                         CKCinematicNode* const** first) const {
  *first = nullptr;
  if (!node) return 0;
  // Both lists share one run of the link table, list 1 first, and the link count covers the two
  // together. With list 1 at 10, list 2 at 13 and 5 links, list 1 is 3 entries from 10 and list 2
  // is 5 - 13 + 10 = 2 entries from 13. If one list is absent, the other takes all 5.
  const std::uint32_t i1 = node->m_u16List1, i2 = node->m_u16List2, total = node->m_u16LinkCount;
  // Signed and wide, so that indices in the wrong order give a negative count to test for instead
  // of a huge one.
  std::int64_t start = 0, count = 0;
  if (list == 1) {
    if (i1 == CKCinematicNode::kNoList) return 0;
    start = i1;
    count = i2 == CKCinematicNode::kNoList ? total : static_cast<std::int64_t>(i2) - i1;
  } else {
    if (i2 == CKCinematicNode::kNoList) return 0;
    start = i2;
    count = i1 == CKCinematicNode::kNoList ? total : static_cast<std::int64_t>(total) - i2 + i1;
  }
  const std::int64_t size = static_cast<std::int64_t>(m_Links.size());
  if (count < 0 || start + count > size) {
    // A list that runs off the table is cut to what fits: 3 entries from 10 in a table of 12
    // become 2. A negative count or a start past the end keeps none.
    const std::int64_t kept = count < 0 || start >= size ? 0 : size - start;
    PC_LOG(Warn, kCinematicLog, "cinematic node list %u (%lld entries from %lld) leaves the link table of %lld: %lld kept",
           list, static_cast<long long>(count), static_cast<long long>(start), static_cast<long long>(size),
           static_cast<long long>(kept));
    count = kept;
  }
  // An empty result leaves the out pointer null, so callers must go by the returned count.
  if (count == 0) return 0;
  *first = m_Links.data() + start;
  return static_cast<std::uint32_t>(count);
}

bool CKCinematicScene::IsActive(const CKCinematicNode* node) const {
  for (const CKCinematicNode* n = m_pActive; n; n = n->m_pNextActive)
    if (n == node) return true;
  return false;
}

void CKCinematicScene::AddActiveNode(CKCinematicNode* node) {
  // Listing a node twice would overwrite its single next link and could close the list into a
  // ring.
  if (!node || IsActive(node)) return;
  // Nodes go in at the head, so the list runs from the newest to the oldest.
  node->m_pNextActive = m_pActive;
  m_pActive = node;
}

void CKCinematicScene::RemoveActiveNode(CKCinematicNode* node) {
  // Walks the links rather than the nodes, so removing the head needs no case of its own.
  for (CKCinematicNode** link = &m_pActive; *link; link = &(*link)->m_pNextActive) {
    if (*link != node) continue;
    *link = node->m_pNextActive;
    break;
  }
  if (node) node->m_pNextActive = nullptr;
}

// Runs one activation within three limits: the scene's own depth, the nesting on this thread and
// the number started in the whole cascade. Beyond any of them the activation is dropped, and the
// first drop of a cascade is logged.
void CKCinematicScene::RunActivation(CKCinematicNode* node, bool prepare) {
  if (!node) return;
  OpenCascade();
  // A chain of immediate finishes nests once per link, below the start door's own activation.
  const std::uint32_t bound = static_cast<std::uint32_t>(m_Links.size()) + 1;
  // A scene of 100 links would get 404, so the floor of 65536 holds; one of 20000 links gets
  // 80004.
  const std::uint64_t budget = std::max<std::uint64_t>(kCascadeFloor, 4ull * (m_Links.size() + 1));
  if (m_u32ActivationDepth >= bound || t_Chain.nesting >= kMaxChainNesting || t_Chain.started >= budget) {
    if (!t_Chain.reported) {
      char name[128];
      DescribeObject(node, name, sizeof(name));
      if (t_Chain.started >= budget)
        PC_LOG(Warn, kCinematicLog, "cinematic scene %s: one activation set off %llu more; %s and the rest are dropped",
               NameOf(this), static_cast<unsigned long long>(t_Chain.started), name);
      else
        PC_LOG(Warn, kCinematicLog, "cinematic scene %s: activations nested %u deep; %s and the deeper ones are dropped",
               NameOf(this), std::max(m_u32ActivationDepth, t_Chain.nesting), name);
    }
    // Keeps one cascade from filling the log; the next outermost step clears it.
    t_Chain.reported = true;
    return;
  }
  const ChainStep step;
  ++t_Chain.started;
  ++m_u32ActivationDepth;
  // Start messages and the start door ask for Prepare; the start door itself was prepared earlier
  // in Start and so is activated without it.
  if (prepare) node->Prepare();
  node->Activate();
  --m_u32ActivationDepth;
}

// Needs no scene of its own, since the node may belong to another one. A stop follows links like a
// finish does, so it counts towards the same nesting, but it is not held to the activation budget.
void CKCinematicScene::RunStop(CKCinematicNode* node) {
  if (!node) return;
  OpenCascade();
  if (t_Chain.nesting >= kMaxChainNesting) {
    if (!t_Chain.reported) {
      char name[128];
      DescribeObject(node, name, sizeof(name));
      PC_LOG(Warn, kCinematicLog, "cinematic stops nested %u deep; %s and the deeper ones are not stopped",
             t_Chain.nesting, name);
    }
    t_Chain.reported = true;
    return;
  }
  const ChainStep step;
  node->Stop();
}

void CKCinematicScene::ClearFinishedMarks() {
  // Walks the link table and not the active list, because finished nodes have already left the
  // latter.
  for (CKCinematicNode* node : m_Links)
    if (node) node->m_u32Flags &= ~CKCinematicNode::kFinished;
}

void CKCinematicScene::PauseNodes() {
  // Nodes without the updated flag are passed over, as in Update, since no frame time reaches them
  // anyway.
  for (CKCinematicNode* node = m_pActive; node; node = node->m_pNextActive)
    if (node->m_u32Flags & CKCinematicNode::kUpdated) node->Pause();
}

void CKCinematicScene::ResumeNodes() {
  for (CKCinematicNode* node = m_pActive; node; node = node->m_pNextActive)
    if (node->m_u32Flags & CKCinematicNode::kUpdated) node->Resume();
}

// ---- start, stop, update ----

void CKCinematicScene::Start() {
  // Sector 0 ties the scene to no sector. Otherwise the level must be in exactly that sector, and
  // with no level the scene does not start.
  if (m_u32Sector != 0) {
    const CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
    if (!level || level->GetCurrentSector() != static_cast<std::int32_t>(m_u32Sector)) return;
  }
  // A scene still playing its end transition counts as running but may be started again.
  if (IsRunning() && (m_u8Transition & kEndRunning) == 0) return;
  // The played and disabled flags are consulted for play-once scenes; other scenes start
  // regardless of them.
  if ((m_u16Flags & kPlayOnce) && (m_u16Flags & (kPlayed | kDisabled))) return;
  CKSrvCinematic* service = CKSrvCinematic::Get();
  if (service) service->NotifyListeners(this, CKSrvCinematic::kSceneStarted);
  if (m_pStartDoor) m_pStartDoor->Prepare();
  SetCinematicMode(true);
  // Set before the start door is activated, because a node's start message is ignored while its
  // scene is not running.
  m_u16Flags = static_cast<std::uint16_t>((m_u16Flags | kRunning) & ~kStopIssued);
  if (HasBars()) {
    // A restart during the end transition leaves old bits behind; both directions are cleared
    // before the opening one begins.
    m_u8Transition &= static_cast<std::uint8_t>(~kRunBits);
    BeginStartTransition();
  }
  if (m_u8HoldsCamera == 1 && service && !service->SetCameraHolder(this, false))
    PC_LOG(Warn, kCinematicLog, "cinematic scene %s runs without holding the camera (no owner place left)",
           NameOf(this));
  CKSoundListener* listener = Listener();
  if (listener && (listener->m_u32PositionSource == 1 || listener->m_u32OrientationSource == 1)) {
    // Remembered so that Stop hands the listener back only if this scene switched it.
    m_u8ListenerSwitched = 1;
    listener->UseCameraPosition(true);
  } else {
    m_u8ListenerSwitched = 0;
  }
  // The door comes after the freezing, the bars and the camera, so its nodes act on a scene
  // already set up. The start events fire once that first cascade has returned.
  if (m_pStartDoor) RunActivation(m_pStartDoor, false);
  m_StartEvents.Fire(this);
}

void CKCinematicScene::SetCinematicMode(bool on) {
  for (CKCinematicSceneData* actor : m_Actors) {
    if (!actor) continue;
    // Freezing depends on the actor's flag, while release applies to every actor, so one whose
    // flag was cleared during the run is still let go.
    if (!on || (actor->m_u8Flags & CKCinematicSceneData::kFrozen)) {
      // SetFrozen answers true just for a new freeze, so the shadow is looked up then and not on
      // release.
      if (SetFrozen(ControllingObject(actor->m_pHook), on) && actor->m_pHook)
        actor->m_pShadow = actor->m_pHook->GetComponent(CKCinematicSceneData::kShadowType);
    }
    if (actor->m_u8Flags & CKCinematicSceneData::kKeepMatrix) {
      CSGMovable* node = NodeOf(actor->m_pHook);
      if (on) {
        // A matrix already held is the one from before the cinematic; taking it again on a restart
        // would remember a place the scene itself had moved the actor to.
        if (node && !actor->m_pRememberedMatrix) {
          actor->m_pRememberedMatrix = CKMatrix::Create();
          if (actor->m_pRememberedMatrix) *actor->m_pRememberedMatrix = *node->GetModellingMatrix();
        }
      } else if (actor->m_pRememberedMatrix) {
        // The copy is destroyed even when the node has gone, so nothing is left over for the next
        // run.
        if (node) node->SetMatrix(actor->m_pRememberedMatrix);
        CKMatrix::Destroy(actor->m_pRememberedMatrix);
        actor->m_pRememberedMatrix = nullptr;
      }
    }
  }
  for (CKObject* object : m_FrozenObjects) SetFrozen(ControllingObject(object), on);
  CKGameManager* game = GameManager();
  if ((m_u16Options & kHoldTeam) && game) {
    if (on) {
      // Notes whether the team was on hold beforehand. If it was, the end of the scene leaves it
      // so; otherwise the hold set here is lifted.
      if (game->IsTeamOnHold())
        m_u16Options |= kTeamWasHeld;
      else
        m_u16Options &= static_cast<std::uint16_t>(~kTeamWasHeld);
      game->SetTeamOnHold(true);
    } else if ((m_u16Options & kTeamWasHeld) == 0) {
      game->SetTeamOnHold(false);
    }
  }
  CKSrvCinematic* service = CKSrvCinematic::Get();
  if (m_u16Options & kInvulnerable) {
    if (on) {
      if (service) service->AddInvulnerableScene(this);
      return;
    }
    if (service) service->RemoveInvulnerableScene(this);
  }
  // Comes last, when actors, team and invulnerability have already been given back.
  if (!on && service) service->NotifyListeners(this, CKSrvCinematic::kSceneReleased);
}

void CKCinematicScene::Stop(bool immediate) {
  // A second stop during the end transition does nothing, so the actors are not released twice.
  if (!IsRunning() || (m_u8Transition & kEndRunning)) return;
  // Each node is told while the list is still whole. The base versions clear the listed bit
  // without calling Finish, so stopping the scene does not set off the nodes' links.
  for (CKCinematicNode* node = m_pActive; node; node = node->m_pNextActive) node->OnSceneStop();
  SetCinematicMode(false);
  m_u16Flags |= kPlayed;
  while (m_pActive) RemoveActiveNode(m_pActive);
  // With bars, the scene goes on running until EndTransitionDone. Without them, or when asked to
  // be immediate, the flags, end events and listeners are all settled here.
  if (HasBars() && !immediate) {
    BeginEndTransition();
  } else {
    m_u8Transition &= static_cast<std::uint8_t>(~(kStartRunning | kEndRunning));
    ClearFinishedMarks();
    m_u16Flags &= static_cast<std::uint16_t>(~(kRunning | kStartRequested | kStopIssued));
    m_EndEvents.Fire(this);
    if (CKSrvCinematic* service = CKSrvCinematic::Get()) service->NotifyListeners(this, CKSrvCinematic::kSceneEnded);
  }
  // The camera is released as the end transition begins, not when it is over.
  ReleaseCamera();
  if (m_u8ListenerSwitched == 1) {
    m_u8ListenerSwitched = 0;
    if (CKSoundListener* listener = Listener()) listener->UseCameraPosition(false);
  }
  m_u16Flags &= static_cast<std::uint16_t>(~((1u << 5) | (1u << 11)));
}

void CKCinematicScene::ReleaseCamera() {
  if (CKGameManager* game = GameManager()) game->EnsureCameraOnHero();
  CKSrvCinematic* service = CKSrvCinematic::Get();
  // This scene's claim goes first, so that the owner count tested below no longer includes it; if
  // other owners remain, the camera is theirs.
  if (service) service->SetCameraHolder(this, true);
  CKSrvCamera* camera = CKSrvCamera::Get();
  if (!camera || camera->GetOwnerCount() != 0) return;
  CKCameraBase* sectorCamera = camera->FindSectorCamera(false);
  if (sectorCamera && sectorCamera != camera->m_pCurrentCamera) {
    camera->m_pPendingCamera = sectorCamera;
    // If a new choice is already due, its blend settings are left alone; otherwise a blend of zero
    // duration is requested.
    if ((camera->m_u32Flags & CKSrvCamera::kFlagRechoose) == 0) {
      camera->m_fRequestedDuration = 0.0f;
      camera->m_u8RequestedType = 0;
      camera->m_u32Flags |= CKSrvCamera::kFlagBlendRequested;
    }
  }
  camera->ApplyTarget(camera->m_pTargetNode, m_fCameraReturnTime, true);
}

// Stop does the release work and may open an end transition, which is then wiped by clearing its
// bits and hiding bars and picture. For a scene already in its end transition Stop returns at
// once, and the lines after it finish the job.
void CKCinematicScene::EndAtOnce() {
  Stop(false);
  m_u8Transition &= static_cast<std::uint8_t>(~(kStartRunning | kEndRunning));
  m_u16Flags &= static_cast<std::uint16_t>(~kStopIssued);
  if (CKSrvCinematic* service = CKSrvCinematic::Get()) {
    service->HideBars();
    service->HidePicture();
  }
  ClearFinishedMarks();
  m_u16Flags &= static_cast<std::uint16_t>(~(kRunning | kStartRequested));
}

void CKCinematicScene::Update(CKClock* frame) {
  // With no node left to wait for, the scene stops itself. The stop-issued flag keeps this from
  // being repeated each frame while the end transition plays.
  if (!m_pActive && (m_u16Flags & kStopIssued) == 0) {
    Stop(false);
    m_u16Flags |= kStopIssued;
  }
  const float step = frame ? frame->GetFrameLength() : 0.0f;
  if (HasBars()) StepTransition(step);
  // Every step either moves on or empties the list; a node re-listed during
  // the walk can bring the walk back, so it is bounded.
  std::size_t left = 4 * (m_Links.size() + 1);
  // With 10 entries in the link table the walk takes at most 44 steps.
  for (CKCinematicNode* node = m_pActive; node && left > 0; --left) {
    // Read beforehand, because an update may finish the node, and delisting sets its next link to
    // null.
    CKCinematicNode* next = node->m_pNextActive;
    // An end node stops the scene when the walk meets it, not when it is activated. Stop empties
    // the active list, so the walk ends there.
    if (node->m_u32Flags & CKCinematicNode::kEndsScene) {
      Stop(false);
      m_u16Flags |= kStopIssued;
    } else if (node->m_u32Flags & CKCinematicNode::kUpdated) {
      node->Update(frame);
    }
    // If the saved successor was delisted during the update, the node's own link is used. When the
    // node was delisted as well, that link is null and the remaining nodes wait for the next
    // frame.
    node = next && IsActive(next) ? next : node->m_pNextActive;
  }
}

// ---- transitions ----

float CKCinematicScene::BarHeight() const {
  // The viewport keeps no vertical factor of its own yet: 1.
  constexpr float kVerticalFactor = 1.0f;
  return kVerticalFactor * m_fBarHeight;
}

namespace {
void WithAlpha(const std::uint8_t* colour, std::uint8_t alpha, std::uint8_t* out) {
  std::memcpy(out, colour, 3);
  out[3] = alpha;
}
}  // namespace

void CKCinematicScene::BeginStartTransition() {
  CKSrvCinematic* service = CKSrvCinematic::Get();
  const float h = BarHeight();
  std::uint8_t clear[4], opaque[4];
  WithAlpha(m_au8Colour, 0, clear);
  WithAlpha(m_au8Colour, 255, opaque);
  // Picks the first look and the rate; StepTransition does the moving. Fade and picture work on
  // the colour, slide works on the offset, and the default case is the picture.
  switch (StartMode()) {
    case kTransitionNone:
      m_u8Alpha = 255;
      m_au8Colour[3] = 255;
      if (service) {
        service->PlaceBars(h, 0.0f, opaque);
        service->SetColours(opaque, opaque, 0.0f);
        service->ShowBars();
      }
      break;
    case kTransitionFade:
      m_u8Alpha = 0;
      // Alpha units per unit of time: a fade of 0.5 gives 510. The service receives it as a
      // fraction of full alpha, here 2.0.
      m_fRate = 255.0f / m_fStartFade;
      if (service) {
        service->PlaceBars(h, 0.0f, clear);
        service->SetColours(clear, opaque, m_fRate / 255.0f);
        service->ShowBars();
      }
      break;
    case kTransitionSlide:
      m_u8Alpha = 255;
      // The offset starts at one bar height and shrinks to 0, where the bars are at rest.
      m_fOffset = h;
      m_fRate = h / m_fStartSlide;
      if (service) {
        if (service->BarsShown()) {
          // Bars already on screen continue from where they stand. With h at 0.2 the first bar
          // rests at 0.9, so one found at 0.95 gives an offset of 0.05. It is read before the
          // other end transitions are cut.
          m_fOffset = service->GetFirstBarY() - (1.0f - h * 0.5f);
          service->CutEndTransitions();
        }
        service->PlaceBars(h, m_fOffset, opaque);
        service->SetColours(opaque, opaque, 0.0f);
      }
      break;
    default:
      m_u8Alpha = 255;
      // Twice the fade rate, so the full alpha range takes half of the picture time: 2.0 gives
      // 255, which is 1.0 per unit of time. The picture starts opaque and clears.
      m_fRate = 510.0f / m_fPictureFade;
      if (service) {
        service->PlaceBars(h, 0.0f, opaque);
        service->ColourPicture(opaque);
        service->SetColours(opaque, clear, m_fRate / 255.0f);
        service->ShowPicture();
        service->ShowBars();
      }
      break;
  }
  m_u8Transition |= kStartRunning;
}

void CKCinematicScene::BeginEndTransition() {
  CKSrvCinematic* service = CKSrvCinematic::Get();
  const float h = BarHeight();
  std::uint8_t clear[4], opaque[4];
  WithAlpha(m_au8Colour, 0, clear);
  WithAlpha(m_au8Colour, 255, opaque);
  // The opposite of the opening: the fade runs from opaque to clear, the slide from 0 outwards,
  // and the picture from clear to opaque.
  const std::uint8_t mode = EndMode();
  switch (mode) {
    case kTransitionNone:
      if (service) service->PlaceBars(h, 0.0f, m_au8Colour);
      break;
    case kTransitionFade:
      m_u8Alpha = 255;
      m_fRate = 255.0f / m_fEndFade;
      if (service) {
        service->PlaceBars(h, 0.0f, opaque);
        service->SetColours(opaque, clear, m_fRate / 255.0f);
      }
      break;
    case kTransitionSlide:
      m_u8Alpha = 255;
      m_fOffset = 0.0f;
      m_fRate = h / m_fEndSlide;
      if (service) service->PlaceBars(h, 0.0f, opaque);
      break;
    default:
      m_u8Alpha = 0;
      m_fRate = 510.0f / m_fPictureFade;
      if (service) {
        service->ColourPicture(clear);
        service->SetColours(clear, opaque, m_fRate / 255.0f);
        service->ShowPicture();
      }
      break;
  }
  m_u8Transition |= kEndRunning;
  // The picture mode holds its end events back until the picture covers the screen; the other
  // modes fire them as the transition begins.
  if (mode != kTransitionPicture) m_EndEvents.Fire(this);
}

void CKCinematicScene::EndTransitionDone() {
  // The flags are cleared before the listeners hear of it, so a listener that asks finds the scene
  // no longer running.
  m_u8Transition &= static_cast<std::uint8_t>(~kEndRunning);
  m_u16Flags &= static_cast<std::uint16_t>(~(kRunning | kStopIssued));
  if (CKSrvCinematic* service = CKSrvCinematic::Get()) service->NotifyListeners(this, CKSrvCinematic::kSceneEnded);
}

void CKCinematicScene::CutEndTransition() {
  if (!IsRunning() || (m_u8Transition & kEndRunning) == 0) return;
  // A cut picture transition still owes its end events; in the other modes they have already
  // fired.
  if (EndMode() == kTransitionPicture) m_EndEvents.Fire(this);
  EndTransitionDone();
}

void CKCinematicScene::StepTransition(float frameLength) {
  CKSrvCinematic* service = CKSrvCinematic::Get();
  if (!service) return;
  // The service's colour is stepped once per call, and the fade and picture cases below take their
  // end from it.
  service->StepColour(frameLength);
  const bool reached = service->ColourReached();
  const bool keep = (m_u16Flags & kKeepBars) != 0;
  const float h = BarHeight();
  if (m_u8Transition & kStartRunning) {
    switch (StartMode()) {
      case kTransitionFade:
        if (reached) m_u8Transition &= static_cast<std::uint8_t>(~kStartRunning);
        service->ColourBars(service->GetCurrentColour());
        break;
      case kTransitionSlide:
        // With h at 0.2 and a slide time of 0.5 the rate is 0.4, so a frame of 0.1 moves the bars
        // by 0.04.
        m_fOffset -= frameLength * m_fRate;
        // An overshoot is pulled back to 0 so the bars stop exactly at rest; the negated test also
        // ends the slide on a NaN.
        if (!(m_fOffset > 0.0f)) {
          m_fOffset = 0.0f;
          m_u8Transition &= static_cast<std::uint8_t>(~kStartRunning);
        }
        service->PlaceBars(h, m_fOffset, service->GetCurrentColour());
        break;
      case kTransitionPicture:
        if (reached) m_u8Transition &= static_cast<std::uint8_t>(~kStartRunning);
        service->ColourPicture(service->GetCurrentColour());
        break;
      default:
        // With no transition to show, the first step ends the opening.
        m_u8Transition &= static_cast<std::uint8_t>(~kStartRunning);
        break;
    }
    // The opening and closing are not both stepped in one call.
    return;
  }
  if ((m_u8Transition & kEndRunning) == 0) return;
  switch (EndMode()) {
    case kTransitionFade:
      if (reached) {
        m_u8Alpha = 255;
        EndTransitionDone();
        if (!keep) service->HideBars();
      }
      service->ColourBars(service->GetCurrentColour());
      break;
    case kTransitionSlide:
      m_fOffset += frameLength * m_fRate;
      // The closing slide is over once the bars have moved by their full height.
      if (!(m_fOffset < h)) {
        m_fOffset = 0.0f;
        EndTransitionDone();
        if (!keep) service->HideBars();
      }
      service->PlaceBars(h, m_fOffset, service->GetCurrentColour());
      break;
    case kTransitionPicture:
      if (reached) {
        // Fired while the picture is opaque and before it is hidden, so whatever the events change
        // on screen stays covered.
        m_EndEvents.Fire(this);
        m_au8Colour[3] = m_u8Alpha;
        EndTransitionDone();
        // A scene that keeps its bars leaves both bars and picture up, although it no longer
        // counts as running.
        if (!keep) {
          service->HideBars();
          service->HidePicture();
        }
      }
      service->ColourPicture(service->GetCurrentColour());
      break;
    default:
      // Nothing to animate, so the scene ends one step after Stop.
      EndTransitionDone();
      if (!keep) service->HideBars();
      break;
  }
}
