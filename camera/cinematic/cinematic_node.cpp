/*
 * Moves control through a scene's graph. A node enlists itself when activated, and on finishing it
 * leaves the active list and follows its links, activating list 1 and then stopping list 2. Doors
 * add a counter of activations: the first one enlists the door, and the logic nodes compare the
 * count to decide when to finish.
 */
#include "camera/cinematic/cinematic_node.h"

#include "camera/cinematic/cinematic_scene.h"
#include "camera/cinematic/cinematic_service.h"
#include "camera/cinematic/detail/cinematic_support.h"
#include "core/game/saving_manager.h"
#include "core/objects/yellow_pages.h"
#include "core/io/stream.h"
#include "platform/os/log.h"

std::int32_t CKCinematicNode::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  if (messageId == kMsgStart) {
    // A start message for a listed node, or for a scene that is not running, is ignored but still
    // answered with 0.
    if (!IsListed() && m_pScene && m_pScene->IsRunning()) m_pScene->RunActivation(this, true);
    return 0;
  }
  if (messageId == kMsgStop) {
    if (IsListed()) Stop();
    return 0;
  }
  return 1;
}

void CKCinematicNode::Enlist() {
  if (m_pScene) m_pScene->AddActiveNode(this);
  m_u32Flags = (m_u32Flags | kListed) & ~kFinished;
}

void CKCinematicNode::Delist() {
  if (m_pScene) m_pScene->RemoveActiveNode(this);
  m_u32Flags = (m_u32Flags & ~kListed) | kFinished;
}

void CKCinematicNode::FollowLinks() {
  if ((m_u32Flags & kFollowLinks) == 0 || !m_pScene) return;
  CKSrvCinematic* service = CKSrvCinematic::Get();
  CKCinematicNode* const* links = nullptr;
  // The lists are read again after each call: a scene that stopped has no say in them.
  const std::uint32_t finishCount = m_pScene->GetLinks(this, 1, &links);
  for (std::uint32_t i = 0; i < finishCount; ++i) {
    CKCinematicNode* node = links[i];
    if (!node) continue;
    // Without the service a listed bloc is left alone, while a listed door is activated again
    // because it has to count every arrival.
    if (service)
      service->ActivateLink(node);
    else if (!node->IsListed() || node->IsKindOf(CKCinematicDoor::kTypeId))
      m_pScene->RunActivation(node, false);
  }
  const std::uint32_t stopCount = m_pScene->GetLinks(this, 2, &links);
  for (std::uint32_t i = 0; i < stopCount; ++i) CKCinematicScene::RunStop(links[i]);
}

std::int32_t CKCinematicDoor::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!stream->ReadValue(&m_u32Required) || !stream->ReadValue(&m_u16List1) || !stream->ReadValue(&m_u16List2) ||
      !stream->ReadValue(&m_u16LinkCount) || !stream->ReadValue(&m_u32Flags) ||
      stream->ReadObjectRef(&m_pLinked) < 4 || stream->ReadObjectRef(&m_pScene) < 4) {
    PC_LOG(Warn, kCinematicLog, "cinematic door record cut off at offset %d", stream->Tell());
    return 0;
  }
  // The counter and actor are not in the door record, so they are set by hand, and a saved listed
  // bit is dropped.
  m_u32Counter = 0;
  m_pActor = nullptr;
  m_u32Flags &= ~kListed;
  return 1;
}

std::int32_t CKCinematicDoor::Reset(std::uint32_t mode) {
  cinematic::JoinSaveList(this, mode);
  return 1;
}

void CKCinematicDoor::Finish() {
  // Zeroed before the links are followed, so a link that loops back to this door begins a new
  // count.
  m_u32Counter = 0;
  Delist();
  FollowLinks();
}

void CKStartDoor::Activate() {
  if (!m_pScene) return;
  CKCinematicNode* const* links = nullptr;
  const std::uint32_t count = m_pScene->GetLinks(this, 1, &links);
  for (std::uint32_t i = 0; i < count; ++i)
    if (links[i]) m_pScene->RunActivation(links[i], true);
}

void CKLogicalAnd::Activate() {
  Count();
  // With 3 required, the first two activations leave the door listed and the third finishes it;
  // with 0 required, the first finishes it.
  if (Complete()) Finish();
}

void CKLogicalAnd::Update(CKClock* frame) {
  (void)frame;
  if (Complete()) Finish();
}

void CKLogicalOr::Activate() {
  Count();
  // The first arrival finishes the door, and Finish sets the counter back to 0, so a later arrival
  // fires it again.
  if (m_u32Counter == 1) Finish();
}

void CKLogicalOr::Update(CKClock* frame) {
  (void)frame;
  if (m_u32Counter == 1) Finish();
}
