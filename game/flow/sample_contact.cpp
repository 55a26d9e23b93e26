/*
 * Turns the collision service's contact messages into entries. Update shifts the current
 * interval's flag into the previous one, and OnContacts logs and counts an entry only if contact
 * was not already open. The same update keeps the level's sphere hung under the hero's node.
 */
#include "game/flow/sample_contact.h"

#include "game/flow/sample_hook.h"
#include "gfx/core/frame.h"
#include "physics/collision/contact_report.h"
#include "platform/os/log.h"
#include "render/anim_node.h"
#include "render/bounding_volume.h"

namespace {

constexpr std::uint32_t kContactSphereClass = 14;  // the level's first CKBoundingSphere

}  // namespace

void CKSampleContact::Update(CKBase* heroNode) {
  m_bTouching = m_bTouchedNow;
  // One interval without a message leaves m_bTouching false at the following update, so the next
  // message opens a new entry.
  m_bTouchedNow = false;
  // Only hero 0's node (a plain node, or its drawn figure), not another hook's node.
  if (!heroNode || (heroNode->GetTypeId() != CSGMovable::kTypeId && heroNode->GetTypeId() != CAnimatedNode::kTypeId))
    return;
  CKBase* object = SampleLevelObject(CKBoundingSphere::kFamily, kContactSphereClass, 0);
  if (!object || !object->IsKindOf(CKBoundingSphere::kTypeId)) return;
  GfxFrame* parent = static_cast<CSGMovable*>(heroNode)->GetFrame();
  GfxFrame* frame = static_cast<CKBoundingSphere*>(object)->GetFrame();
  // The parent test keeps later updates from attaching the sphere again.
  if (parent && frame && GfxFrameGetParent(frame) != parent) GfxFrameAddChild(parent, frame);
}

void CKSampleContact::OnContacts(const CKContactReport* reports) {
  ++m_u32Messages;
  m_bTouchedNow = true;
  if (m_bTouching || !reports) return;
  // Set here too, so a second message before the next update adds no entry.
  m_bTouching = true;
  ++m_u32Entries;
  if (reports->HasContactFlags(0x2))
    PC_LOG(Debug, "collision", "0x300 to the sample hook, depth %.3f", reports->GetDepth());
  else
    PC_LOG(Debug, "collision", "0x300 to the sample hook, depth unknown");
}
