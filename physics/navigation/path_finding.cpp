#include "physics/navigation/path_finding.h"

#include "core/io/stream.h"
#include "platform/os/log.h"

namespace {

bool ReadMover(CKStream* stream, CKPFMover* mover) {
  return stream->ReadValue(&mover->m_u32Flags) && stream->ReadValue(&mover->m_fRadius) &&
         stream->ReadValue(&mover->m_fStepTolerance) && stream->ReadValue(&mover->m_fClimbLimit);
}

bool WriteMover(CKStream* stream, const CKPFMover& mover) {
  return stream->WriteValue(mover.m_u32Flags) && stream->WriteValue(mover.m_fRadius) &&
         stream->WriteValue(mover.m_fStepTolerance) && stream->WriteValue(mover.m_fClimbLimit);
}

}  // namespace

std::int32_t CKPathFindingCpnt::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!stream->ReadValue(&m_fReachThreshold) || !ReadMover(stream, &m_PlanningMover) ||
      !stream->ReadValue(&m_u32Flags)) {
    PC_LOG(Error, "navigation", "path finder: record ends early");
    return 0;
  }
  return 1;
}

std::int32_t CKPathFindingCpnt::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  return stream->WriteValue(m_fReachThreshold) && WriteMover(stream, m_PlanningMover) &&
                 stream->WriteValue(m_u32Flags)
             ? 1
             : 0;
}

std::int32_t CKPathFindingCpnt::AfterLoad(std::uint32_t mode) {
  (void)mode;
  m_CurrentMover.m_u32Flags = m_PlanningMover.m_u32Flags;
  m_CurrentMover.m_fRadius = m_PlanningMover.m_fRadius;
  m_u8RequestSlot = kNoSlot;
  m_u16NextNode = kNoNode;
  m_u8CrossingClass = 64;
  m_u32Status = 0;
  m_u32Flags &= ~((1u << 1) | (1u << 2) | (1u << 3) | (1u << 5) | (1u << 6) | (1u << 8) | (1u << 9));
  m_u32Flags |= (1u << 4) | (1u << 7);
  m_u16PositionNode = m_u16PlannedNode = m_u16TargetNode = kNoNode;
  return 1;
}

bool CKPathFindingCpnt::StartFrom(const CKVector3& point) {
  m_u8RequestSlot = kNoSlot;
  SetTargetState(1);
  m_CurrentMover.m_u32Flags = m_PlanningMover.m_u32Flags;
  m_CurrentMover.m_fRadius = m_PlanningMover.m_fRadius;
  m_vPosition = point;
  SetPathState(2);
  m_u32Status = 0;
  return true;
}

void CKPathFindingCpnt::Stop() {
  m_u8RequestSlot = kNoSlot;
  m_u32Flags &= ~(0x3Fu << 4);
  SetTargetState(1);
  SetPathState(2);
  m_u32Status = 0;
}
