/*
 * Moves a point towards a target, looks for the ground below it each frame and places three
 * particle emitters there, sized by the distance from the start. SetRun has to come before Start,
 * which only clears the idle flag. While the wave runs, Update does the moving; Finish ends
 * emission and gives the hit sphere back. From then on Update only polls CheckDone, which calls
 * Stop when the last particles are gone.
 */
#include "fx/trail_shock_wave.h"

#include <cmath>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/runtime/shared_vectors.h"
#include "gfx/world/particles/particle_standard.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/bounding_volume.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr const char* kTrailWaveLog = "fx";

// Finds a property's record inside the emitter through the offset table of its class. A missing
// emitter, class or table gives null, which is why the callers test the result before writing.
template <class T>
T* TrailWaveRecord(PrtEmitter* emitter, std::int32_t id) {
  if (emitter == nullptr || emitter->m_pClass == nullptr || emitter->m_pClass->m_pTable == nullptr) return nullptr;
  return PrtRecord<T>(emitter, PrtPropertyOffset(emitter->m_pClass->m_pTable, id));
}

// The particle node's frame at the point; no longer the identity.
void TrailWaveMoveEmitter(CParticlesNodeFx* node, const CKVector3& point) {
  CKMatrix* matrix = node->GetModellingMatrix();
  if (matrix == nullptr) return;
  SetMatrixPos(matrix, &point);
  matrix->type &= ~kGfxMatrixIdentity;
  MarkFrameDirty(node->GetFrame());
}

// The eight size values, each followed by the radius update, then the two
// values of the standard block (the constant particle width and height).
void TrailWaveWriteValues(CParticlesNodeFx* node, const float* values) {
  PrtEmitter* emitter = node->GetEmitter();
  if (PrtSizeProperty* sizes = TrailWaveRecord<PrtSizeProperty>(emitter, kPrtEmitterPropSize)) {
    // This order is the layout of a data group: values 0 and 1 are the start size, 2 and 3 its
    // bias, 4 and 5 the end size, 6 and 7 its bias. Changing it would send loaded values to the
    // wrong fields.
    float* fields[8] = {&sizes->m_afStart[0],     &sizes->m_afStart[1],   &sizes->m_afStartBias[0],
                        &sizes->m_afStartBias[1], &sizes->m_afEnd[0],     &sizes->m_afEnd[1],
                        &sizes->m_afEndBias[0],   &sizes->m_afEndBias[1]};
    for (int i = 0; i < 8; ++i) {
      *fields[i] = values[i];
      node->ComputeEmitterRadius();
    }
  }
  if (PrtStdEmitter* standard = TrailWaveRecord<PrtStdEmitter>(emitter, kPrtEmitterPropStandard)) {
    standard->m_afSize[0] = values[8];
    standard->m_afSize[1] = values[9];
  }
}

// A missing node or emitter counts as having no particles, so an unset slot cannot keep a finished
// wave waiting.
bool TrailWaveHasParticles(const CParticlesNodeFx* node) {
  return node != nullptr && node->GetEmitter() != nullptr && node->GetEmitter()->m_i32NumParticles > 0;
}

}  // namespace

// ---------------------------------------------------------------- data

std::uint32_t CKTrailShockWaveFxData::GetNodeType() { return CKTrailShockWaveNodeFx::kTypeId; }

std::int32_t CKTrailShockWaveFxData::Load(CKStream* stream, std::uint32_t mode) {
  if (!LoadBase(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  // Once a read fails, the short circuit skips the remaining ones, but the values read before it
  // stay in the object. A whole record holds 6 * 10 + 1 + 3 = 64 floats after the head.
  bool ok = true;
  for (auto& group : m_aafGroups)
    for (float& value : group) ok = ok && stream->ReadValue(&value);
  ok = ok && stream->ReadValue(&m_fTrailLength);
  for (float& value : m_afFurther) ok = ok && stream->ReadValue(&value);
  if (!ok) {
    PC_LOG(Error, kTrailWaveLog, "trail shock wave data record cut off (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKTrailShockWaveFxData::Save(CKStream* stream, std::uint32_t mode) {
  SaveBase(stream, mode);
  if (mode != kModeLevel) return 1;
  for (const auto& group : m_aafGroups)
    for (float value : group) stream->WriteValue(value);
  stream->WriteValue(m_fTrailLength);
  for (float value : m_afFurther) stream->WriteValue(value);
  return 1;
}

void CKTrailShockWaveFxData::ValuesAt(std::uint32_t emitter, float covered, float* out) const {
  // An index out of range leaves `out` unwritten, so the caller must pass an index below
  // kTrailWaveEmitters or fill the array itself.
  if (emitter >= kTrailWaveEmitters) return;
  // Start and end groups alternate: emitter index 1 uses rows 2 and 3.
  const float* start = m_aafGroups[emitter * 2];
  const float* end = m_aafGroups[emitter * 2 + 1];
  // A trail of no length has arrived at its end group at once.
  const float f = m_fTrailLength > 0.0f ? covered / m_fTrailLength : 1.0f;
  // With start 2, end 6 and a trail length of 10, a covered distance of 5 gives 4, and 15 gives 8,
  // since f is not clamped.
  for (std::uint32_t i = 0; i < kTrailWaveGroupValues; ++i) out[i] = start[i] + f * (end[i] - start[i]);
}

// ---------------------------------------------------------------- node

CKTrailShockWaveNodeFx::CKTrailShockWaveNodeFx() { m_Probe.m_Filter = CKCollisionFilter{1, 8}; }

std::int32_t CKTrailShockWaveNodeFx::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKNode3dFx::Load(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  bool ok = true;
  for (CParticlesNodeFx*& emitter : m_apEmitters) ok = ok && stream->ReadObjectRef(&emitter) >= 4;
  if (!ok || !stream->ReadValue(&m_u32LevelValue)) {
    PC_LOG(Error, kTrailWaveLog, "trail shock wave node record cut off (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKTrailShockWaveNodeFx::Save(CKStream* stream, std::uint32_t mode) {
  CKNode3dFx::Save(stream, mode);
  if (mode == kModeLevel) {
    stream->WriteObjectRefs(m_apEmitters, static_cast<std::int32_t>(kTrailWaveEmitters));
    stream->WriteValue(m_u32LevelValue);
  }
  return 1;
}

std::int32_t CKTrailShockWaveNodeFx::AfterLoad(std::uint32_t mode) {
  (void)mode;
  // Only the pointer is forgotten here; Release is not called on it.
  m_pHitSphere = nullptr;
  return 1;
}

void CKTrailShockWaveNodeFx::SetData(CKFxData* data) {
  m_pData = data != nullptr && data->IsKindOf(CKTrailShockWaveFxData::kTypeId)
                ? static_cast<CKTrailShockWaveFxData*>(data)
                : nullptr;
}

// Takes over the caller's reference to the hit sphere, which Finish later releases. The old
// pointer is overwritten without a release, so an earlier run must have gone through Finish first.
// The covered distance is measured from m_vStart, so a head set ahead of it begins with part of
// the trail already covered.
void CKTrailShockWaveNodeFx::SetRun(const TrailWaveRun& run) {
  m_vStart = run.m_vStart;
  m_vHead = run.m_vHead;
  m_vTarget = run.m_vTarget;
  m_fSpeed = run.m_fSpeed;
  m_fAcceleration = run.m_fAcceleration;
  m_fSpeedLimit = run.m_fSpeedLimit;
  m_pHitSphere = run.m_pHitSphere;
  m_u8Finished = 0;
  m_Ground.Reset();
}

// May run twice for one wave, at its end and again from Stop; the cleared sphere pointer keeps the
// second call from releasing it again.
void CKTrailShockWaveNodeFx::Finish() {
  for (CParticlesNodeFx* emitter : m_apEmitters)
    if (emitter != nullptr) emitter->SetEmitting(false);
  if (m_pHitSphere != nullptr) {
    // Detached before Release, because giving up the reference may destroy the sphere while the
    // parent still lists it.
    if (CSGBranch* parent = m_pHitSphere->GetParent()) parent->RemoveChild(m_pHitSphere);
    m_pHitSphere->Release();
    m_pHitSphere = nullptr;
  }
  m_u8Finished = 1;
}

void CKTrailShockWaveNodeFx::CheckDone() {
  for (CParticlesNodeFx* emitter : m_apEmitters)
    if (TrailWaveHasParticles(emitter)) return;
  Stop();
}

void CKTrailShockWaveNodeFx::Stop() {
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kFlagIdle);
  Finish();
  // Comes after Finish so that this step runs with emission already off.
  for (CParticlesNodeFx* emitter : m_apEmitters)
    if (emitter != nullptr) emitter->Step();
}

void CKTrailShockWaveNodeFx::Update(CKClock* frame) {
  if (m_u8Finished != 0) {
    CheckDone();
    return;
  }
  const float dt = CKSceneNodeFx::ScaledStep(frame);
  // Exact comparison is enough, because arrival copies the target into the head instead of
  // approaching it by rounding.
  if (m_vHead.x != m_vTarget.x || m_vHead.y != m_vTarget.y || m_vHead.z != m_vTarget.z) {
    m_fSpeed += dt * m_fAcceleration;
    // The sign of the acceleration decides which way the limit works, and with no acceleration it
    // is ignored. Speed 10 with acceleration -4, a step of 0.5 s and limit 9 would fall to 8 and
    // is held at 9.
    if (m_fAcceleration > 0.0f && m_fSpeed > m_fSpeedLimit) m_fSpeed = m_fSpeedLimit;
    if (m_fAcceleration < 0.0f && m_fSpeed < m_fSpeedLimit) m_fSpeed = m_fSpeedLimit;
    const float step = dt * m_fSpeed;
    CKVector3 v;
    GetVector3Difference(&v, &m_vTarget, &m_vHead);
    const float length = GetVector3Length(&v);
    // A step longer than the way left lands on the target instead of overshooting. Otherwise the
    // head moves by a share of the difference: a step of 0.5 with 2 to go adds a quarter of it.
    if (length < step) {
      m_vHead = m_vTarget;
    } else if (length > 0.0f) {
      AddScaledVector3(&m_vHead, &v, step / length);
    }
  }
  const float covered = Vec3Distance(&m_vStart, &m_vHead);
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (collision != nullptr) collision->FindGround(&m_Probe, &m_Ground, &m_vHead, 1);
  // A missing collision service ends the wave just as missing ground does. The emitters then stay
  // where the previous update put them.
  if (collision == nullptr || (m_Ground.m_u32State != kGroundAtOrBelow && m_Ground.m_u32State != kGroundNear)) {
    PC_LOG(Debug, kTrailWaveLog, "trail wave ended (no ground)");
    Finish();
    return;
  }
  CKVector3 point;
  m_Ground.GetWorldPoint(&point);
  for (std::uint32_t k = 0; k < kTrailWaveEmitters; ++k) {
    CParticlesNodeFx* emitter = m_apEmitters[k];
    if (emitter == nullptr) continue;
    TrailWaveMoveEmitter(emitter, point);
    // Without data the emitters still follow the ground point but keep the sizes they have.
    if (m_pData == nullptr) continue;
    float values[kTrailWaveGroupValues];
    m_pData->ValuesAt(k, covered, values);
    TrailWaveWriteValues(emitter, values);
  }
  // Tested after the emitters are placed, so the last update still puts them at the ground point
  // found for the target.
  if (m_vHead.x == m_vTarget.x && m_vHead.y == m_vTarget.y && m_vHead.z == m_vTarget.z) {
    PC_LOG(Debug, kTrailWaveLog, "trail wave ended (target)");
    Finish();
  }
}
