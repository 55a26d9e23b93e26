#pragma once
// An effect service table built from objects the test holds: the level
// record is written with the effect service writer and read back by the
// service (Load, then AfterLoad, which frees every node).

#include "fx/fx_service.h"
#include "tests/support/byte_stream.h"
#include "tests/support/fx_writer.h"
#include "tests/support/list_refs.h"

namespace playcore_test {

// A world node that counts what the service and its holders call on it and
// keeps the data it plays.
template <std::uint32_t ClassId>
class FxRecordingNode : public CKNode3dFx {
  K_CLASS(FxRecordingNode, CKNode3dFx, kFamilyLogic, ClassId)
 public:
  void Start() override {
    CKNode3dFx::Start();
    ++m_u32Starts;
  }
  void Stop() override {
    CKNode3dFx::Stop();
    ++m_u32Stops;
  }
  void Pause() override { ++m_u32Pauses; }
  void Resume() override { ++m_u32Resumes; }
  void Update(CKClock* frame) override {
    (void)frame;
    ++m_u32Updates;
  }
  void OnOwnerDeactivated(std::uint32_t owner) override { m_i64Deactivated = owner; }
  CKFxData* GetData() override { return m_pData; }
  void SetData(CKFxData* data) override { m_pData = data; }

  CKFxData* m_pData = nullptr;
  std::uint32_t m_u32Starts = 0;
  std::uint32_t m_u32Stops = 0;
  std::uint32_t m_u32Pauses = 0;
  std::uint32_t m_u32Resumes = 0;
  std::uint32_t m_u32Updates = 0;
  std::int64_t m_i64Deactivated = -1;
};

// Effect data answering the node type and standalone flag the test gives it.
class FxTestData : public CKFxData {
  K_CLASS(FxTestData, CKFxData, kFamilyLogic, 423)
 public:
  std::uint32_t GetNodeType() override { return m_u32NodeType; }
  bool IsStandalone() override { return m_bStandalone; }

  std::uint32_t m_u32NodeType = 0;
  bool m_bStandalone = false;
};

struct FxTable {
  FxTable& Add(std::uint32_t nodeType, std::uint8_t key, CKBase* node) {
    m_Record.Add(nodeType, key, m_Refs.Name(node));
    return *this;
  }
  FxTable& AddStandalone(CKBase* node) {
    m_Record.m_Standalone.push_back(m_Refs.Name(node));
    return *this;
  }
  FxTable& AddParticles(CKBase* component) {
    m_Record.m_Particles.push_back(m_Refs.Name(component));
    return *this;
  }
  // True when the service read the record and set its nodes up.
  bool LoadInto(CKSrvFx* service) {
    ByteStream stream;
    if (!stream.Open(m_Record.Build(), &m_Refs)) return false;
    return service->Load(&stream.m_Stream, kModeLevel) == 1 && service->AfterLoad(kModeLevel) == 1;
  }

  kwn::FxServiceRecord m_Record;
  ListRefs m_Refs;
};

}  // namespace playcore_test
