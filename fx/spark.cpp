#include "fx/spark.h"

std::int32_t CKSpark::Load(CKStream* stream, std::uint32_t mode) { (void)stream; (void)mode; return 1; }
std::int32_t CKSpark::Save(CKStream* stream, std::uint32_t mode) { (void)stream; (void)mode; return 1; }

CKSparkFxData::~CKSparkFxData() = default;
std::uint32_t CKSparkFxData::GetNodeType() { return CKSparkNodeFx::kTypeId; }
std::int32_t CKSparkFxData::Load(CKStream* stream, std::uint32_t mode) { return LoadBase(stream, mode) ? 1 : 0; }
std::int32_t CKSparkFxData::Save(CKStream* stream, std::uint32_t mode) {
  SaveBase(stream, mode);
  return 1;
}
std::int32_t CKSparkFxData::AfterLoad(std::uint32_t mode) { (void)mode; return 1; }
void CKSparkFxData::ReleaseData() { CKFxData::ReleaseData(); }
std::int32_t CKSparkFxData::HandleMessage(std::uint16_t messageId, void* payload) {
  return CKFxData::HandleMessage(messageId, payload);
}
void CKSparkFxData::SetPlacement(const CKMatrix& matrix) { (void)matrix; }
CKSparkNodeFx* CKSparkFxData::Place(const CKMatrix& placement) { (void)placement; return nullptr; }

CKSparkNodeFx::~CKSparkNodeFx() = default;
std::int32_t CKSparkNodeFx::Load(CKStream* stream, std::uint32_t mode) { return CKNode3dFx::Load(stream, mode); }
std::int32_t CKSparkNodeFx::Save(CKStream* stream, std::uint32_t mode) { return CKNode3dFx::Save(stream, mode); }
std::int32_t CKSparkNodeFx::Reset(std::uint32_t mode) { return CKNode3dFx::Reset(mode); }
std::int32_t CKSparkNodeFx::AfterLoad(std::uint32_t mode) { return CKNode3dFx::AfterLoad(mode); }
void CKSparkNodeFx::ReleaseData() { CKNode3dFx::ReleaseData(); }
void CKSparkNodeFx::Start() { CKNode3dFx::Start(); }
void CKSparkNodeFx::Stop() { CKNode3dFx::Stop(); }
void CKSparkNodeFx::Update(CKClock* frame) { (void)frame; }
void CKSparkNodeFx::SetData(CKFxData* data) { (void)data; }
void CKSparkNodeFx::SetSparks(CKSpark* first) { (void)first; }
void CKSparkNodeFx::Burst(std::uint32_t count) { (void)count; }
void CKSparkNodeFx::Birth(CKSpark* spark) { (void)spark; }
void CKSparkNodeFx::FreeAll() {}
