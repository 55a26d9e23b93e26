/*
 * Plays two water effects from loaded data. The splash is a single shot: PlayAt places and shows
 * two meshes and fires two bursts, then Update scales and fades the meshes along the curves until
 * the duration is over and the node stops itself. The wave is fed from outside: SetPosition
 * supplies positions, and Update turns the last move into a speed, the speed into an interval, and
 * fires a burst when its timer passes that interval. Both keep their state in the flag byte that
 * level records also store, and both ignore position calls from anyone but the current holder.
 */
#include "fx/water.h"

#include <cmath>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/math/math_convert.h"
#include "fx/fx_service.h"
#include "fx/particles_cpnt.h"
#include "platform/os/log.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/node_fx.h"
#include "render/sg_node.h"

namespace {

constexpr const char* kWaterLog = "fx";
constexpr std::uint32_t kWaterHiddenBit = 0x4;
constexpr float kWaterStillSpeed = 0.01f;

// A curve: its u32 key count (at least one, all in the stream), then the keys.
bool WaterReadCurve(CKStream* stream, std::vector<WaterCurveKey>* keys, const char* which) {
  if (!ReadFxCurve(stream, keys)) {
    PC_LOG(Error, kWaterLog, "water splash %s curve: key count beyond the record (offset %d)", which, stream->Tell());
    return false;
  }
  // An empty curve fails the load, so a splash that loaded in level mode has at least one key in
  // each of its four curves.
  if (keys->empty()) {
    PC_LOG(Error, kWaterLog, "water splash %s curve has no key (offset %d)", which, stream->Tell());
    return false;
  }
  return true;
}

// The counterpart of WaterReadCurve: the count has to go first, as a u32, because the reader
// learns from it how many time and value pairs follow.
void WaterWriteCurve(CKStream* stream, const std::vector<WaterCurveKey>& keys) {
  stream->WriteValue(static_cast<std::uint32_t>(keys.size()));
  for (const WaterCurveKey& key : keys) {
    stream->WriteValue(key.t);
    stream->WriteValue(key.value);
  }
}

// Gives null for a null pointer and for an object of another kind, so the helpers below can be
// handed a reference that was never set.
CNode* WaterNode(CKObject* object) {
  return object != nullptr && object->IsKindOf(CNode::kTypeId) ? static_cast<CNode*>(object) : nullptr;
}

void WaterShowNode(CKObject* object, bool shown) {
  CNode* node = WaterNode(object);
  if (node == nullptr) return;
  // Only the hidden bit changes; the node's other flags are carried over.
  node->SetFlags(shown ? (node->GetFlags() & ~kWaterHiddenBit) : (node->GetFlags() | kWaterHiddenBit));
}

void WaterPlaceNode(CKObject* object, const CKVector3& position) {
  CNode* node = WaterNode(object);
  if (node == nullptr || node->GetModellingMatrix() == nullptr) return;
  // Works on a copy and hands it back through SetMatrix, since writing to the node's own matrix
  // would leave its frame unmarked.
  CKMatrix moved = *node->GetModellingMatrix();
  SetMatrixPos(&moved, &position);
  // The matrix now holds a translation; with the identity flag left on, code that trusts the flag
  // could skip it.
  moved.type &= ~kGfxMatrixIdentity;
  node->SetMatrix(&moved);  // marks the frame dirty
}

// One burst of the accessor's emitter component at `position`, when it holds one.
bool WaterBurst(CKObject* accessor, const CKVector3& position) {
  if (accessor == nullptr || !accessor->IsKindOf(CKSrvFxParticlesAccessor::kTypeId)) return false;
  CKObject* object = static_cast<CKSrvFxParticlesAccessor*>(accessor)->GetObject();
  // The accessor may hold nothing or an object of another kind. Returning false lets the wave node
  // count only the ripples that were really emitted.
  if (object == nullptr || !object->IsKindOf(CKParticlesCpnt::kTypeId)) return false;
  static_cast<CKParticlesCpnt*>(object)->Emit(position, nullptr, nullptr);
  return true;
}

void WaterSetNodeAlpha(CKObject* object, std::uint8_t alpha) {
  CNode* node = WaterNode(object);
  SetFxNodeAlpha(node, alpha);
}

}  // namespace

// ---------------------------------------------------------------- splash data

std::uint32_t CKWaterSplashFxData::GetNodeType() { return CKWaterSplashNodeFx::kTypeId; }

std::int32_t CKWaterSplashFxData::Load(CKStream* stream, std::uint32_t mode) {
  if (!LoadBase(stream, mode)) return 0;
  if (mode != 0) return 1;
  if (!stream->ReadValue(&m_fDuration)) {
    PC_LOG(Error, kWaterLog, "water splash record cut off (offset %d)", stream->Tell());
    return 0;
  }
  // The second height comes before the first, as in Save. All four curves have the same layout, so
  // swapping two reads would still load without an error and only exchange the shapes.
  if (!WaterReadCurve(stream, &m_Width, "width") || !WaterReadCurve(stream, &m_Height2, "second height") ||
      !WaterReadCurve(stream, &m_Height1, "first height") || !WaterReadCurve(stream, &m_Alpha, "alpha")) {
    // Drops the curves read before the failing one, so that a failed load leaves no partial set
    // behind.
    ReleaseData();
    return 0;
  }
  return 1;
}

std::int32_t CKWaterSplashFxData::Save(CKStream* stream, std::uint32_t mode) {
  SaveBase(stream, mode);
  if (mode != 0) return 1;
  stream->WriteValue(m_fDuration);
  WaterWriteCurve(stream, m_Width);
  WaterWriteCurve(stream, m_Height2);
  WaterWriteCurve(stream, m_Height1);
  WaterWriteCurve(stream, m_Alpha);
  return 1;
}

void CKWaterSplashFxData::ReleaseData() {
  for (std::vector<WaterCurveKey>* curve : {&m_Width, &m_Height1, &m_Height2, &m_Alpha}) {
    curve->clear();
    curve->shrink_to_fit();
  }
  CKFxData::ReleaseData();
}

// ---------------------------------------------------------------- wave data

std::uint32_t CKWaterWaveFxData::GetNodeType() { return CKWaterWaveNodeFx::kTypeId; }

std::int32_t CKWaterWaveFxData::Load(CKStream* stream, std::uint32_t mode) {
  std::int32_t result = 1;
  if (!LoadBase(stream, mode)) {
    result = 0;
  } else if (mode == 0 && (!stream->ReadValue(&m_fSlowInterval) || !stream->ReadValue(&m_fLimitSpeed))) {
    PC_LOG(Error, kWaterLog, "water wave record cut off (offset %d)", stream->Tell());
    result = 0;
  }
  // Reached after a failed read too, so the slope matches whatever the two fields hold.
  // EvaluateInterval uses this stored slope, so code that changes either field directly has to
  // call UpdateSlope afterwards.
  UpdateSlope();
  return result;
}

std::int32_t CKWaterWaveFxData::Save(CKStream* stream, std::uint32_t mode) {
  SaveBase(stream, mode);
  return 1;
}

void CKWaterWaveFxData::UpdateSlope() {
  // A slow interval of 0.5 s and a limit speed of 4 give -0.125; the test also keeps a limit of 0
  // from being divided by.
  m_fSlope = m_fLimitSpeed > 0.0f ? -m_fSlowInterval / m_fLimitSpeed : 0.0f;
}

float CKWaterWaveFxData::EvaluateInterval(float speed) const {
  // No speed to scale by: a ripple on every update.
  if (!(m_fLimitSpeed > 0.0f)) return 0.0f;
  if (speed < kWaterStillSpeed) return m_fSlowInterval;
  if (speed > m_fLimitSpeed) return 0.0f;
  // With an interval of 0.5 and a limit of 4, speed 2 gives 0.5 - 2 * 0.125 = 0.25 s, and the line
  // reaches 0 exactly at the limit.
  return m_fSlowInterval + speed * m_fSlope;
}

// ---------------------------------------------------------------- splash node

std::int32_t CKWaterSplashNodeFx::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKNode3dFx::Load(stream, mode)) return 0;
  if (mode != 0) return 1;
  // The references are read into locals and stored only once the whole record is in, so a cut-off
  // record leaves the three object pointers as they were. The flag byte is read straight into the
  // member and may already have changed.
  CKBase* second = nullptr;
  CKBase* first = nullptr;
  CKBase* other = nullptr;
  if (stream->ReadObjectRef(&second, CNode::kTypeId) < 4 || !stream->ReadValue(&m_u8Flags) ||
      stream->ReadObjectRef(&first, CKSrvFxParticlesAccessor::kTypeId) < 4 ||
      stream->ReadObjectRef(&other, CKSrvFxParticlesAccessor::kTypeId) < 4) {
    PC_LOG(Error, kWaterLog, "water splash node record cut off (offset %d)", stream->Tell());
    return 0;
  }
  m_pSecondMesh = static_cast<CKObject*>(second);
  m_pFirstParticles = static_cast<CKObject*>(first);
  m_pSecondParticles = static_cast<CKObject*>(other);
  return 1;
}

std::int32_t CKWaterSplashNodeFx::Save(CKStream* stream, std::uint32_t mode) {
  CKNode3dFx::Save(stream, mode);
  if (mode == 0) {
    stream->WriteObjectRef(m_pSecondMesh);
    stream->WriteValue(m_u8Flags);
    stream->WriteObjectRef(m_pFirstParticles);
    stream->WriteObjectRef(m_pSecondParticles);
  }
  return 1;
}

std::int32_t CKWaterSplashNodeFx::Reset(std::uint32_t mode) {
  AddToSaveList(this);
  if (mode == 0) {
    if (m_pSecondParticles != nullptr) m_pSecondParticles->Reset(0);
    if (m_pFirstParticles != nullptr) m_pFirstParticles->Reset(0);
  }
  return 1;
}

std::int32_t CKWaterSplashNodeFx::AfterLoad(std::uint32_t mode) {
  (void)mode;
  Hide();
  // The second mesh is a reference of this class, separate from the base node's scene object, so
  // it needs a call of its own.
  WaterShowNode(m_pSecondMesh, false);
  return 1;
}

void CKWaterSplashNodeFx::ReleaseData() {
  m_pData = nullptr;
  // The references are only forgotten, not released.
  m_pSecondMesh = m_pFirstParticles = m_pSecondParticles = nullptr;
  CKNode3dFx::ReleaseData();
}

void CKWaterSplashNodeFx::SetData(CKFxData* data) {
  // Data of another kind becomes null, and a playing splash then stops at its next update.
  m_pData = data != nullptr && data->IsKindOf(CKWaterSplashFxData::kTypeId) ? static_cast<CKWaterSplashFxData*>(data)
                                                                             : nullptr;
}

CNode* CKWaterSplashNodeFx::GetFirstMesh() const { return WaterNode(m_pSceneObject); }
CNode* CKWaterSplashNodeFx::GetSecondMesh() const { return WaterNode(m_pSecondMesh); }

void CKWaterSplashNodeFx::Start() {
  // Start alone shows nothing: with the playing bit clear, Update returns at once. PlayAt sets
  // that bit as its last state change.
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~(kFlagIdle | kFlagPlaying));
  m_fTimer = 0.0f;
}

void CKWaterSplashNodeFx::Stop() {
  m_u8Flags = static_cast<std::uint8_t>((m_u8Flags | kFlagIdle) & ~kFlagPlaying);
  WaterShowNode(m_pSecondMesh, false);
  WaterShowNode(m_pSceneObject, false);
  Hide();
  m_fTimer = 0.0f;
}

void CKWaterSplashNodeFx::PlayAt(const CKVector3& position, const CKObject* holder) {
  // A caller that has given the node back can no longer restart or move a splash that now belongs
  // to someone else.
  if (!IsHeldBy(holder)) return;
  // Comes first because it clears the playing bit and the timer. Calling PlayAt during a splash
  // therefore begins it again from zero at the new position.
  Start();
  Show();
  WaterShowNode(m_pSecondMesh, true);
  WaterPlaceNode(m_pSceneObject, position);
  WaterPlaceNode(m_pSecondMesh, position);
  WaterBurst(m_pFirstParticles, position);
  WaterBurst(m_pSecondParticles, position);
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kFlagPlaying);
  PC_LOG(Debug, kWaterLog, "fx: splash at (%.2f, %.2f, %.2f)", static_cast<double>(position.x),
         static_cast<double>(position.y), static_cast<double>(position.z));
}

void CKWaterSplashNodeFx::ApplyAlpha(std::uint8_t alpha) {
  WaterSetNodeAlpha(m_pSceneObject, alpha);
  WaterSetNodeAlpha(m_pSecondMesh, alpha);
}

void CKWaterSplashNodeFx::Update(CKClock* frame) {
  if (!IsPlaying()) return;
  m_fTimer += CKSceneNodeFx::ScaledStep(frame);
  // The timer is advanced before the test, so a duration of 0 ends the splash on its first update.
  // The negated comparison also ends it for a duration that is not a number.
  if (m_pData == nullptr || !(m_fTimer < m_pData->m_fDuration)) {
    Stop();
    return;
  }
  const float w = m_pData->EvaluateWidth(m_fTimer);
  // The width scales both horizontal axes, so the mesh keeps its proportions seen from above while
  // the height follows a curve of its own.
  if (CNode* first = GetFirstMesh()) first->SetScale(w, m_pData->EvaluateHeight1(m_fTimer), w);
  if (CNode* second = GetSecondMesh()) second->SetScale(w, m_pData->EvaluateHeight2(m_fTimer), w);
  const float alpha = m_pData->EvaluateAlpha(m_fTimer);
  // Clamped before the narrowing to one byte, which keeps only the low eight bits: an alpha of 260
  // would otherwise come out as 4, nearly invisible instead of opaque.
  const float clamped = alpha < 0.0f ? 0.0f : (alpha > 255.0f ? 255.0f : alpha);
  ApplyAlpha(static_cast<std::uint8_t>(FloatToInt32(clamped)));
}

// ---------------------------------------------------------------- wave node

std::int32_t CKWaterWaveNodeFx::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKNode3dFx::Load(stream, mode)) return 0;
  if (mode != 0) return 1;
  CKBase* particles = nullptr;
  if (stream->ReadObjectRef(&particles, CKSrvFxParticlesAccessor::kTypeId) < 4 || !stream->ReadValue(&m_u8Flags)) {
    PC_LOG(Error, kWaterLog, "water wave node record cut off (offset %d)", stream->Tell());
    return 0;
  }
  // Stored only after both reads succeeded, so a cut-off record keeps the previous accessor.
  m_pParticles = static_cast<CKObject*>(particles);
  return 1;
}

std::int32_t CKWaterWaveNodeFx::Save(CKStream* stream, std::uint32_t mode) {
  CKNode3dFx::Save(stream, mode);
  if (mode == 0) {
    stream->WriteObjectRef(m_pParticles);
    stream->WriteValue(m_u8Flags);
  }
  return 1;
}

std::int32_t CKWaterWaveNodeFx::Reset(std::uint32_t mode) {
  AddToSaveList(this);
  if (mode == 0 && m_pParticles != nullptr) m_pParticles->Reset(0);
  return 1;
}

void CKWaterWaveNodeFx::ReleaseData() {
  m_pData = nullptr;
  m_pParticles = nullptr;
  CKNode3dFx::ReleaseData();
}

void CKWaterWaveNodeFx::SetData(CKFxData* data) {
  m_pData = data != nullptr && data->IsKindOf(CKWaterWaveFxData::kTypeId) ? static_cast<CKWaterWaveFxData*>(data)
                                                                           : nullptr;
}

void CKWaterWaveNodeFx::Start() {
  // Unlike the splash, Start is enough to make the wave run, because it sets the emitting bit
  // itself.
  m_u8Flags = static_cast<std::uint8_t>((m_u8Flags & ~kFlagIdle) | kFlagEmitting);
  m_vPosition = m_vPrevious = CKVector3(0.0f, 0.0f, 0.0f);
  m_fTimer = 0.0f;
}

void CKWaterWaveNodeFx::Stop() { m_u8Flags = static_cast<std::uint8_t>((m_u8Flags | kFlagIdle) & ~kFlagEmitting); }

// Expects one call per update. After two calls, only the second move is measured; without a call,
// both positions stay and the last move is measured again.
void CKWaterWaveNodeFx::SetPosition(const CKVector3& position, const CKObject* holder) {
  if (!IsHeldBy(holder)) return;
  m_vPrevious = m_vPosition;
  m_vPosition = position;
}

void CKWaterWaveNodeFx::StopEmitting(const CKObject* holder) {
  // The node does not become idle here: Update sees the cleared bit and calls Stop, which sets the
  // idle flag.
  if (IsHeldBy(holder)) m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagEmitting);
}

void CKWaterWaveNodeFx::Update(CKClock* frame) {
  if (!IsEmitting()) {
    Stop();
    return;
  }
  const float dx = m_vPosition.x - m_vPrevious.x, dy = m_vPosition.y - m_vPrevious.y,
              dz = m_vPosition.z - m_vPrevious.z;
  const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
  const float step = CKSceneNodeFx::ScaledStep(frame);
  // Advances even without data, so a wave that receives its data late may fire at once.
  m_fTimer += step;
  if (m_pData == nullptr) return;
  // A frame without time (paused) has no speed to measure.
  const float speed = step > 0.0f ? distance / step : 0.0f;
  // The comparison is strict, so an interval of 0 fires on each update in which time has passed,
  // but not on a paused one straight after a ripple. With an interval of 0.25 s and steps of 0.1
  // s, the timer reads 0.1, 0.2, 0.3 and the third update fires.
  if (m_pData->EvaluateInterval(speed) < m_fTimer) {
    if (WaterBurst(m_pParticles, m_vPosition)) ++m_u32Ripples;
    // Restarts from zero whether or not a burst came out, and drops the time beyond the interval,
    // so ripples are spaced by whole updates: 0.3 s in that case, not 0.25.
    m_fTimer = 0.0f;
  }
}
