/*
 * Gives every bloc its record, its start and finish rules and its access to the actor's animation.
 * A derived Activate calls BeginActivation, which measures the actor, applies the once-per-run and
 * exclusivity rules and lists the bloc in its scene; a derived Update calls WatchSpeech before its
 * own work. Finish and Stop both end in Conclude, which delists the bloc and then follows its
 * links. The animation calls use the hook's first blend driver, or its animated node when it has
 * no driver.
 */
#include "camera/cinematic/cinematic_bloc.h"

#include <cmath>

#include "audio/sekens.h"
#include "camera/cinematic/cinematic_scene.h"
#include "camera/cinematic/cinematic_service.h"
#include "camera/cinematic/detail/cinematic_support.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/updatable.h"
#include "core/objects/yellow_pages.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/sg_movable.h"

namespace {

CKHook* HookOf(const CKCinematicSceneData* actor) { return actor ? actor->m_pHook : nullptr; }

// Takes the first element of the hook's driver array. Null means no hook or an empty array, and
// sends the callers on to the animated node.
CKBlendDriver* FirstDriver(CKHook* hook) {
  if (!hook) return nullptr;
  void* drivers = nullptr;
  std::uint32_t count = 0;
  hook->GetBlendDrivers(&drivers, &count);
  return drivers && count > 0 ? static_cast<CKBlendDriver*>(drivers) : nullptr;
}

CAnimatedNode* AnimatedNodeOf(CKHook* hook) {
  CKObject* node = hook ? hook->m_pNode : nullptr;
  return node && node->IsKindOf(CAnimatedNode::kTypeId) ? static_cast<CAnimatedNode*>(node) : nullptr;
}

// The first driver made ready for a cinematic animation: its weight on the active side.
CKAnmKeyFrameController* ReadyDriver(CKBlendDriver* driver) {
  // The blender's B weight is 1 when side 1 is the target and 0 otherwise, so the side about to be
  // driven is the one that shows.
  if (driver->m_pBlender) driver->m_pBlender->SetWeightB(driver->m_i32TargetSide == 1 ? 1.0f : 0.0f);
  return driver->GetSideController(driver->m_i32TargetSide);
}

// The length of a matrix row is the scale along that axis: a row of (0, 3, 4) gives 5.
float RowLength(const GfxV3d& row) { return std::sqrt(row.x * row.x + row.y * row.y + row.z * row.z); }

}  // namespace

std::int32_t CKCinematicBloc::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!stream->ReadValue(&m_u16List1) || !stream->ReadValue(&m_u16List2) || !stream->ReadValue(&m_u16LinkCount) ||
      stream->ReadObjectRef(&m_pActor) < 4 || stream->ReadObjectRef(&m_pLinked) < 4 ||
      !stream->ReadValue(&m_u32Flags) || stream->ReadObjectRef(&m_pSpeech) < 4 || !stream->ReadValue(&m_fBlendTime) ||
      stream->ReadObjectRef(&m_pScene) < 4) {
    PC_LOG(Warn, kCinematicLog, "cinematic bloc record cut off at offset %d", stream->Tell());
    return 0;
  }
  // A freshly loaded bloc is in no active list, so a listed or finished bit left in the record
  // must not survive.
  m_u32Flags &= ~(kListed | kFinished);
  return 1;
}

std::int32_t CKCinematicBloc::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->WriteValue(m_u16List1);
  stream->WriteValue(m_u16List2);
  stream->WriteValue(m_u16LinkCount);
  stream->WriteObjectRef(m_pActor);
  stream->WriteObjectRef(m_pLinked);
  stream->WriteValue(m_u32Flags);
  stream->WriteObjectRef(m_pSpeech);
  stream->WriteValue(m_fBlendTime);
  stream->WriteObjectRef(m_pScene);
  return 1;
}

std::int32_t CKCinematicBloc::Reset(std::uint32_t mode) {
  cinematic::JoinSaveList(this, mode);
  return 1;
}

// Sets the scale to 1 first, so an actor without a movable node still has a usable one. The node
// is enlisted after the refusals, and the speech mark is cleared so that a speech seen in an
// earlier activation cannot stop this one.
bool CKCinematicBloc::BeginActivation() {
  CKHook* hook = HookOf(m_pActor);
  m_vActorScale = CKVector3(1.0f, 1.0f, 1.0f);
  CKObject* node = hook ? hook->m_pNode : nullptr;
  if (node && node->IsKindOf(CSGMovable::kTypeId)) {
    const CKMatrix* m = static_cast<CSGMovable*>(node)->GetModellingMatrix();
    if (m) m_vActorScale = CKVector3(RowLength(m->at), RowLength(m->right), RowLength(m->up));
  }
  if (NeedsFrozenActor() && hook) {
    CKObject* controlling = hook->m_pLinked ? hook->m_pLinked : hook;
    const bool frozen = controlling->IsKindOf(CKLifeObject::kTypeId) &&
                        (static_cast<CKLifeObject*>(controlling)->m_u32Flags & kLifeFrozen) != 0;
    if (!frozen) Finish();
  }
  // Delist sets the finished mark and the scene clears it when it ends, so this refuses a second
  // activation within one run.
  if ((m_u32Flags & kOncePerRun) && (m_u32Flags & kFinished)) {
    Finish();
    return false;
  }
  if (!PassesExclusivity()) {
    Finish();
    return false;
  }
  Enlist();
  m_u32SpeechSeen = 0;
  return true;
}

bool CKCinematicBloc::PassesExclusivity() {
  if (!IsExclusive()) return true;
  CKSrvCinematic* service = CKSrvCinematic::Get();
  // The guard is up while another exclusive bloc stops its rivals. Stopping a rival follows its
  // links, and an exclusive bloc activated that way is refused here. Returning before SetGuard
  // leaves the guard to the call that raised it.
  if (service && service->IsGuardSet()) return false;
  if (service) service->SetGuard(true);
  CKHook* hook = HookOf(m_pActor);
  CKCinematicNode* node = m_pScene ? m_pScene->GetActiveHead() : nullptr;
  while (node) {
    if (node != this && node->IsKindOf(CKCinematicBloc::kTypeId)) {
      CKCinematicBloc* other = static_cast<CKCinematicBloc*>(node);
      bool listsMe = false;
      CKCinematicNode* const* links = nullptr;
      const std::uint32_t count = m_pScene->GetLinks(other, 1, &links);
      // A bloc whose list 1 names this one is its predecessor in the graph, so it is spared even
      // when it uses the same actor.
      for (std::uint32_t i = 0; i < count && !listsMe; ++i) listsMe = links[i] == this;
      if (other->IsExclusive() && hook && HookOf(other->m_pActor) == hook && !listsMe) other->Stop();
    }
    node = node->m_pNextActive;
  }
  if (service) service->SetGuard(false);
  return true;
}

// Delisting comes before the links, so a link leading back here meets an unlisted node, and a
// nested Finish ends at its IsListed test.
void CKCinematicBloc::Conclude() {
  Delist();
  m_u32SpeechSeen = 0;
  FollowLinks();
}

void CKCinematicBloc::Finish() {
  if (!IsListed()) return;
  Conclude();
}

// The virtual Finish gives a derived bloc the chance to clear its own state, such as the animation
// bloc's start time; the base part returns at once when the bloc is no longer listed.
void CKCinematicBloc::Stop() {
  if (IsListed()) Conclude();
  Finish();
}

// Three states matter. Before the speech has been current the bloc runs on; while it is current
// the bloc stops as soon as the element is marked visited; once it was seen and nothing is current
// any more, the bloc stops too. Another element being current changes nothing.
bool CKCinematicBloc::WatchSpeech() {
  if (!m_pSpeech) return true;
  CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvSekensor : nullptr;
  const CKSekens* current = service && service->IsKindOf(CKSrvSekensor::kTypeId)
                                ? static_cast<CKSrvSekensor*>(service)->GetCurrent()
                                : nullptr;
  if (current) {
    if (current != static_cast<const CKObject*>(m_pSpeech->m_pObject)) return true;
    m_u32SpeechSeen = 1;
    if (m_pSpeech->m_u8Visited) {
      Stop();
      return false;
    }
    return true;
  }
  if (m_u32SpeechSeen) {
    Stop();
    return false;
  }
  return true;
}

GfxAnimation* CKCinematicBloc::GetActorAnimation(std::int32_t index) const {
  const CAnimationDictionary* table = m_pActor ? m_pActor->m_pAnimations : nullptr;
  // The table is addressed by row and column: with 4 columns, index 9 is row 2, column 1. The
  // zero-column test also keeps the division below valid.
  if (!table || index < 0 || table->GetColumns() == 0) return nullptr;
  const std::uint32_t i = static_cast<std::uint32_t>(index);
  return table->GetAnimation(i / table->GetColumns(), i % table->GetColumns());
}

bool CKCinematicBloc::PlayActorAnimation(std::int32_t index) {
  GfxAnimation* animation = GetActorAnimation(index);
  if (!animation) return false;
  CKHook* hook = HookOf(m_pActor);
  if (CKBlendDriver* driver = FirstDriver(hook)) {
    CKAnmKeyFrameController* controller = ReadyDriver(driver);
    if (!controller) return false;
    controller->SetAnimation(animation, 0.0f);
    return true;
  }
  CAnimatedNode* node = AnimatedNodeOf(hook);
  if (!node) return false;
  node->PlayAnimation(animation, 0.0f);
  return true;
}

bool CKCinematicBloc::BlendActorAnimation(std::int32_t index, std::uint32_t mode, float blendTime, float startTime) {
  // No blend is wanted, so the animation is set directly through PlayActorAnimation.
  if (blendTime == 0.0f) return PlayActorAnimation(index);
  GfxAnimation* animation = GetActorAnimation(index);
  if (!animation) return false;
  CKHook* hook = HookOf(m_pActor);
  if (CKBlendDriver* driver = FirstDriver(hook)) {
    ReadyDriver(driver);
    driver->BlendTo(animation, mode, blendTime, startTime);
    return true;
  }
  CAnimatedNode* node = AnimatedNodeOf(hook);
  if (!node) return false;
  node->BlendToAnimation(animation, mode, blendTime, startTime);
  return true;
}

float CKCinematicBloc::GetActorAnimationTime() const {
  CKHook* hook = HookOf(m_pActor);
  if (CKBlendDriver* driver = FirstDriver(hook)) {
    // The target side is the one the play and blend calls drive, so time is read, advanced and
    // tested for its end on that same side. Without a controller the time is 0.
    const CKAnmKeyFrameController* controller = driver->GetSideController(driver->m_i32TargetSide);
    return controller ? controller->GetTime() : 0.0f;
  }
  const CAnimatedNode* node = AnimatedNodeOf(hook);
  return node ? node->GetAnimationTime() : 0.0f;
}

void CKCinematicBloc::AdvanceActorAnimation(float step) {
  CKHook* hook = HookOf(m_pActor);
  if (CKBlendDriver* driver = FirstDriver(hook)) {
    if (CKAnmKeyFrameController* controller = driver->GetSideController(driver->m_i32TargetSide))
      controller->AddTime(step);
    return;
  }
  if (CAnimatedNode* node = AnimatedNodeOf(hook)) node->AdvanceAnimationTime(step);
}

bool CKCinematicBloc::IsActorAnimationEnding(float step) const {
  CKHook* hook = HookOf(m_pActor);
  if (CKBlendDriver* driver = FirstDriver(hook)) return driver->AnimationEndsWithin(driver->m_i32TargetSide, step);
  const CAnimatedNode* node = AnimatedNodeOf(hook);
  return node && node->IsAnimationEnding(step);
}
