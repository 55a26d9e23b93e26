/*
 * Turns a body's contact report into queued particle points each frame. Load fills in the body,
 * the two particle nodes and their thresholds, and Update decides whether the body is fast enough
 * and has a report to read. The two emit methods then walk that report, work out the relative
 * velocity at each contact, and write speed into the node's standard emitter record before queuing
 * the point. Both rely on Update's checks and do not test the body or its report again.
 */
#include "game/mechanisms/px_object.h"

#include <cmath>

#include "core/io/stream.h"
#include "gfx/world/particles/particle_standard.h"
#include "physics/bodies/px_body.h"
#include "physics/bodies/px_parts.h"
#include "platform/os/log.h"
#include "render/node_fx.h"

namespace {

constexpr const char* kPxObjectLog = "mechanism";

// Gives null as soon as a link from node to property table is missing, which makes the callers
// emit nothing. They write speed and count through the returned pointer.
PrtStdEmitter* PxObjectStandard(const CParticlesNodeFx* node) {
  PrtEmitter* emitter = node != nullptr ? node->GetEmitter() : nullptr;
  if (emitter == nullptr || emitter->m_pClass == nullptr || emitter->m_pClass->m_pTable == nullptr) return nullptr;
  return PrtRecord<PrtStdEmitter>(emitter, PrtPropertyOffset(emitter->m_pClass->m_pTable, kPrtEmitterPropStandard));
}

// Queues the world point, brought into the node's frame, with its direction
// (at most kParticlesMaxQueuedPoints a frame).
void PxObjectQueue(CParticlesNodeFx* node, const CKVector3& world, const CKVector3& direction) {
  if (node->GetQueuedPoints() >= kParticlesMaxQueuedPoints) return;
  CKVector3 local = world;
  // A node without a world matrix gets the point in world coordinates, unchanged.
  if (const CKMatrix* frame = node->GetWorldMatrix()) frame->InverseTransformPoints(&local, &world, 1);
  node->AddEmitPoint(&local, &direction);
}

}  // namespace

std::int32_t CKHkPxObject::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  // The reads follow the record's order, and && stops at the first failure, so later fields keep
  // their defaults.
  bool ok = stream->ReadValue(&m_u8EmitOptions) && stream->ReadObjectRef(&m_pBody) >= 4 &&
            stream->ReadObjectRef(&m_pBodyParticles) >= 4 && stream->ReadValue(&m_fBodyThreshold) &&
            stream->ReadValue(&m_fBodySpeedFactor) && stream->ReadObjectRef(&m_pGroundParticles) >= 4 &&
            stream->ReadValue(&m_fGroundThreshold) && stream->ReadValue(&m_fGroundSpeedFactor) &&
            stream->ReadObjectRef(&m_pFurther) >= 4;
  for (std::uint32_t& value : m_au32Further) ok = ok && stream->ReadValue(&value);
  if (ok) return 1;
  PC_LOG(Error, kPxObjectLog, "physics object: record ends early at %d", stream->Tell());
  return 0;
}

CKVector3 CKHkPxObject::PointVelocity(const CKPxBody* body, const CKVector3& r) {
  CKVector3 v(0.0f, 0.0f, 0.0f);
  // A null body counts as standing still, so a contact without another body still gets a relative
  // velocity.
  if (body == nullptr) return v;
  CrossVector3(&v, &body->m_vAngularVelocity, &r);
  AccumulateVector3(&v, &body->m_vLinearVelocity);
  return v;
}

void CKHkPxObject::Update(CKClock* frame) {
  (void)frame;
  const CKPxBody* body = m_pBody;
  if (body == nullptr) return;
  const CKVector3& v = body->m_vLinearVelocity;
  // This sum is not the vector's length: (1.2, 0, -0.9) gives 2.1 and passes, though its length is
  // 1.5. Spin is not counted, so a body turning on the spot emits nothing.
  if (std::fabs(v.x) + std::fabs(v.y) + std::fabs(v.z) < kMinSpeed) return;
  if ((body->m_u32Flags & kPxBodyConstraintReport) == 0 || body->m_pConstraintReport == nullptr) return;
  if ((m_u8EmitOptions & kEmitBodyContacts) != 0) EmitBodyContacts();
  if ((m_u8EmitOptions & kEmitGroundContacts) != 0) EmitGroundContacts();
}

void CKHkPxObject::EmitBodyContacts() {
  PrtStdEmitter* standard = PxObjectStandard(m_pBodyParticles);
  if (standard == nullptr || m_pBody->m_pWorldMatrix == nullptr) return;
  const CKPxConstraintReport* report = m_pBody->m_pConstraintReport;
  const std::uint32_t count = report->GetContactCount();
  for (std::uint32_t i = 0; i < count; ++i) {
    const CKPxContactRecord contact = report->GetContact(i);
    const CKVector3 a = PointVelocity(m_pBody, contact.m_vPoint);
    const CKVector3 b = PointVelocity(contact.m_pOther, contact.m_vOtherPoint);
    CKVector3 d;
    GetVector3Difference(&d, &b, &a);
    const float s = NormalizeVector3(&d);
    // Written as a negated test so that a NaN speed is skipped too; a speed equal to the threshold
    // does not emit.
    if (!(s > m_fBodyThreshold)) continue;
    standard->m_fSpeed = s * m_fBodySpeedFactor;
    CKVector3 world = contact.m_vPoint;
    AccumulateVector3(&world, &m_pBody->GetPosition());
    PxObjectQueue(m_pBodyParticles, world, d);
  }
}

void CKHkPxObject::EmitGroundContacts() {
  PrtStdEmitter* standard = PxObjectStandard(m_pGroundParticles);
  if (standard == nullptr || m_pBody->m_pWorldMatrix == nullptr) return;
  const CKPxConstraintReport* report = m_pBody->m_pConstraintReport;
  const std::uint32_t count = report->GetGroupCount();
  // Kept because the loop overwrites the emitter's count; each group's share is scaled from this
  // value, not from the previous group's result.
  const std::int32_t n = standard->m_i32PerEmission;
  // Counting from 1 gives the last group the full count: with n = 10 and four groups the shares
  // are 2, 5, 7 and 10.
  for (std::uint32_t g = 1; g <= count; ++g) {
    const CKPxArray<CKPxReportRecord>* group = report->GetGroup(g - 1);
    if (group == nullptr || group->m_pData == nullptr) continue;
    for (std::uint32_t e = 0; e < group->m_u32Count && e < group->m_u32Capacity; ++e) {
      const CKPxContactRecord entry = PxReadContact(group->m_pData[e]);
      // Entries that name another body are left out here; only those without one count as ground.
      if (entry.m_pOther != nullptr) continue;
      CKVector3 p;
      m_pBody->m_pWorldMatrix->TransformVectors(&p, &entry.m_vPoint, 1);
      CKVector3 world = p;
      AccumulateVector3(&world, &m_pBody->GetPosition());
      const CKVector3 velocity = PointVelocity(m_pBody, p);
      CKVector3 d;
      NegateVector3(&d, &velocity);
      const float s = NormalizeVector3(&d);
      if (!(s > m_fGroundThreshold)) continue;
      standard->m_i32PerEmission = GroupEmissionCount(g, n, count);
      standard->m_fSpeed = s * m_fGroundSpeedFactor;
      PxObjectQueue(m_pGroundParticles, world, d);
    }
  }
  // Without this, the next call would take a scaled share as its base count.
  standard->m_i32PerEmission = n;
}
