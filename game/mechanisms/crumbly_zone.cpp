#include "game/mechanisms/crumbly_zone.h"

#include "core/io/stream.h"
#include "physics/collision/collision_object.h"
#include "platform/os/log.h"
#include "render/sg_hierarchy.h"

namespace {

CSGLeaf* ZoneLeaf(CKBase* node) { return node && node->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(node) : nullptr; }

void ShowZoneNode(CKBase* node, bool shown) {
  if (CSGLeaf* leaf = ZoneLeaf(node)) leaf->SetFrozen(!shown);
}

void SwitchZoneCollision(CKCollisionObject* object, bool on) {
  if (object) object->SetActive(on);
}

}  // namespace

std::int32_t CKHkCrumblyZone::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkMeca::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  const bool ok = stream->ReadValue(&m_u16Kind) && stream->ReadObjectRef(&m_pNode) >= 4 &&
                  stream->ReadObjectRef(&m_pSecondNode) >= 4 && stream->ReadObjectRef(&m_pBrokenNode) >= 4 &&
                  stream->ReadObjectRef(&m_pIntactCollision) >= 4 && stream->ReadObjectRef(&m_pBrokenCollision) >= 4;
  if (!ok) {
    PC_LOG(Error, "mechanisms", "crumbly zone: record ends early at %d", stream->Tell());
    return 0;
  }
  m_vPlace = GetPosition();
  return 1;
}

std::int32_t CKHkCrumblyZone::Save(CKStream* stream, std::uint32_t mode) {
  if (CKHkMeca::Save(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  stream->WriteValue(m_u16Kind);
  for (const CKBase* ref : {static_cast<const CKBase*>(m_pNode), static_cast<const CKBase*>(m_pSecondNode),
                            static_cast<const CKBase*>(m_pBrokenNode), static_cast<const CKBase*>(m_pIntactCollision),
                            static_cast<const CKBase*>(m_pBrokenCollision)})
    stream->WriteObjectRef(ref);
  return 1;
}

void CKHkCrumblyZone::ShowLooks() {
  const bool intact = !m_bHidden && !m_bBroken;
  ShowZoneNode(m_pNode, intact);
  ShowZoneNode(m_pSecondNode, !m_bHidden && (!m_bBroken || m_pBrokenNode == nullptr));
  ShowZoneNode(m_pBrokenNode, !m_bHidden && m_bBroken);
  SwitchZoneCollision(m_pIntactCollision, intact);
  SwitchZoneCollision(m_pBrokenCollision, !m_bHidden && m_bBroken);
}

void CKHkCrumblyZone::Crumble(const CKVector3& point, bool chained) {
  (void)chained;
  m_vBreakPoint = point;
  m_bBroken = true;
  ++m_u32Crumbles;
  ShowLooks();
}

void CKHkCrumblyZone::Restore() {
  m_bBroken = false;
  m_bHidden = false;
  ShowLooks();
}

void CKHkCrumblyZone::SetHidden(bool hidden) {
  m_bHidden = hidden;
  ShowLooks();
}

void CKHkCrumblyZone::PlaceAt(const CKVector3& position) {
  m_vPlace = position;
  for (CKBase* node : {m_pNode, m_pSecondNode, m_pBrokenNode})
    if (node && node->IsKindOf(CSGMovable::kTypeId))
      if (const CKMatrix* modelling = static_cast<CSGMovable*>(node)->GetModellingMatrix()) {
        CKMatrix matrix = *modelling;
        SetMatrixPos(&matrix, &position);
        static_cast<CSGMovable*>(node)->SetMatrix(&matrix);
      }
}

CKVector3 CKHkCrumblyZone::GetPosition() const {
  if (m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId))
    if (const CKMatrix* m = static_cast<const CSGMovable*>(m_pNode)->GetModellingMatrix())
      return CKVector3{m->pos.x, m->pos.y, m->pos.z};
  return m_vPlace;
}
