#include "game/enemies/move_cpnt.h"

std::int32_t CKHkMoveCpnt::Load(CKStream* stream, std::uint32_t mode) { (void)stream; (void)mode; return 1; }
std::int32_t CKHkMoveCpnt::Save(CKStream* stream, std::uint32_t mode) { (void)stream; (void)mode; return 1; }
void CKHkMoveCpnt::Move(CKVector3*, float*, CKVector3*, const CKVector3&, const CKVector3&, float, const CKGroundProbe&,
                        const CKAvoidanceRecord&, CKPathFindingCpnt*, std::uint8_t, CKMoveState*, std::uint8_t) {}
void CKHkMoveCpnt::ObstacleRepulsion(const CKVector3&, CKVector3* out, CKPathFindingCpnt*) const { *out = CKVector3{0.0f, 0.0f, 0.0f}; }
void CKHkMoveCpnt::StepJump(CKVector3*, float*, const CKVector3&, float, CKPathFindingCpnt*, CKMoveState*) {}
void CKHkMoveCpnt::UpdateAnimationRate(float, float) {}
float CKHkMoveCpnt::HeadingOf(const CKVector3&) { return 0.0f; }
std::uint32_t CKHkMoveCpnt::LocomotionDirection(float, float) { return kForward; }
float CKHkMoveCpnt::TurnTowards(float heading, float, float, bool* reached) { *reached = false; return heading; }
bool CKHkMoveCpnt::CellWindowRepulsion(std::uint32_t, float, float, float, CKVector3* out) { *out = CKVector3{0.0f, 0.0f, 0.0f}; return true; }
bool CKHkMoveCpnt::IsInOpenTransition(const CKVector3&, const CKPFGraphNode*, const CKPFMover&) { return false; }
