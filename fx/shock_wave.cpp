#include "fx/shock_wave.h"

float ShockWaveCurveValue(const std::vector<ShockWaveKey>& keys, float f) {
  (void)f;
  return keys.empty() ? 0.0f : keys.back().m_fValue;
}

std::uint32_t CKShockWaveFxData::GetNodeType() { return CKShockWaveNodeFx::kTypeId; }
std::int32_t CKShockWaveFxData::Load(CKStream* stream, std::uint32_t mode) { return LoadBase(stream, mode) ? 1 : 0; }
std::int32_t CKShockWaveFxData::Save(CKStream* stream, std::uint32_t mode) {
  SaveBase(stream, mode);
  return 1;
}
std::int32_t CKShockWaveFxData::AfterLoad(std::uint32_t mode) {
  (void)mode;
  return 1;
}
void CKShockWaveFxData::ReleaseData() { CKFxData::ReleaseData(); }
std::int32_t CKShockWaveFxData::HandleMessage(std::uint16_t messageId, void* payload) {
  return CKFxData::HandleMessage(messageId, payload);
}
CKShockWaveNodeFx* CKShockWaveFxData::Place(const CKMatrix& placement) {
  (void)placement;
  return nullptr;
}
float CKShockWaveFxData::WidthAt(float elapsed) const { return elapsed; }
float CKShockWaveFxData::HeightAt(float elapsed) const { return elapsed; }
float CKShockWaveFxData::AlphaAt(float elapsed) const { return elapsed; }

CKShockWaveNodeFx::~CKShockWaveNodeFx() = default;
std::int32_t CKShockWaveNodeFx::Reset(std::uint32_t mode) { return CKNode3dFx::Reset(mode); }
std::int32_t CKShockWaveNodeFx::AfterLoad(std::uint32_t mode) { return CKNode3dFx::AfterLoad(mode); }
void CKShockWaveNodeFx::Start() { CKNode3dFx::Start(); }
void CKShockWaveNodeFx::Stop() { CKNode3dFx::Stop(); }
void CKShockWaveNodeFx::Update(CKClock* frame) { (void)frame; }
void CKShockWaveNodeFx::SetData(CKFxData* data) { (void)data; }
void CKShockWaveNodeFx::SetPosition(const CKVector3& position, const CKObject* owner) { (void)position; (void)owner; }
void CKShockWaveNodeFx::SetDirection(const CKVector3& direction, const CKObject* owner) { (void)direction; (void)owner; }
void CKShockWaveNodeFx::SetDamageSource(CKObject* source, const CKObject* owner) { (void)source; (void)owner; }
void CKShockWaveNodeFx::SetDamageKind(std::uint8_t kind, const CKObject* owner) { (void)kind; (void)owner; }
void CKShockWaveNodeFx::SetDamageMask(std::uint16_t mask, const CKObject* owner) { (void)mask; (void)owner; }
void CKShockWaveNodeFx::Launch(const CKObject* owner) { (void)owner; }
void CKShockWaveNodeFx::DrawRoll() {}
void CKShockWaveNodeFx::TakeHitSphere() {}
void CKShockWaveNodeFx::ReleaseHitSphere() {}
