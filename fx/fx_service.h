#pragma once
// The effect service: the level's effect table of pooled effect nodes, the
// standalone nodes and the particle emitter components. It hands a free node
// to whoever asks with an effect data, runs the running nodes each frame and
// passes the game loop's phases on to them.

#include <cstdint>

#include "core/objects/manager.h"
#include "fx/fx_node.h"

class CKParticlesCpnt;

class CKSrvFx : public CKService {
  K_CLASS(CKSrvFx, CKService, kFamilyService, 14)
 public:
  static constexpr std::uint32_t kUpdateKey = 100;

  // One node list of a record: the nodes that serve one event key.
  struct Entry {
    std::uint8_t m_u8EventKey = 0;
    std::uint8_t m_u8Count = 0;
    CKNodeFx** m_pNodes = nullptr;  // owned array; null when the count is 0
  };
  // The lists of one node class.
  struct Record {
    std::uint32_t m_u32NodeType = 0;
    Entry* m_pEntries = nullptr;  // owned array; null when the count is 0
    std::uint8_t m_u8EntryCount = 0;
  };

  // Stores itself in the manager directory (when the slot is free); the destructor clears the entry.
  CKSrvFx();
  ~CKSrvFx() override;

  // The effect service of the directory, or null.
  static CKSrvFx* Get();

  // Level record (mode 0 only): u8 record count; per record a u8 entry
  // count, the entries (u8 node count, u8 event key, the node references)
  // and the u32 node type; u32 particle component count and the components;
  // u8 standalone count and the standalone nodes. A cut record fails
  // (logged); a reference of the wrong kind is kept as null (logged).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Builds the list of all table nodes and frees every node.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;

  void OnStart() override;
  void OnRestart() override;
  bool OnStop() override;
  void Pause() override;
  void Resume() override;
  void Update(CKClock* frame) override;
  void OnOwnerDeactivated(std::uint32_t owner) override;

  // The node list of the first record of that node type that has an entry
  // with that event key; its count goes to *count (0 and null when none, or
  // when the entry holds no node).
  CKNodeFx** FindFx(std::uint32_t nodeType, std::uint8_t* count, std::uint8_t eventKey);
  // The standalone nodes; their count goes to *count (null when 0).
  CKNodeFx** GetNodes(std::uint8_t* count);
  // Plays `data` for `owner` on the first free node serving it (a
  // standalone data: on the standalone node of its class). Nothing when none
  // is free.
  void RequestFx(CKFxData* data, CKObject* owner);
  // For a requester that keeps its node: the first free node serving `data`
  // takes the data, is marked taken, gets `owner` and starts. Null when none
  // is free. The holder gives it back with Release or StopAndRelease.
  CKNodeFx* TakeFree(CKFxData* data, CKObject* owner);

  std::uint8_t GetRecordCount() const { return m_u8RecordCount; }
  std::uint32_t GetTableNodeCount() const { return m_u32AllCount; }
  CKNodeFx* GetTableNode(std::uint32_t index) const { return index < m_u32AllCount ? m_pAll[index] : nullptr; }
  std::uint8_t GetStandaloneCount() const { return m_u8StandaloneCount; }
  std::uint32_t GetParticleCount() const { return m_u32ParticleCount; }
  CKParticlesCpnt* GetParticles(std::uint32_t index) const {
    return index < m_u32ParticleCount ? m_pParticles[index] : nullptr;
  }

 private:
  // Every table node, then every standalone node.
  template <class F>
  void ForEachNode(F&& visit);

  Record* m_pRecords = nullptr;
  std::uint8_t m_u8RecordCount = 0;
  CKNodeFx** m_pAll = nullptr;  // every table node reference, in table order
  std::uint32_t m_u32AllCount = 0;
  CKNodeFx** m_pStandalone = nullptr;
  std::uint8_t m_u8StandaloneCount = 0;
  CKParticlesCpnt** m_pParticles = nullptr;
  std::uint32_t m_u32ParticleCount = 0;
};

// Holds one object reference for the effect code (the explosion's particle
// parts reach their emitter component through it).
class CKSrvFxParticlesAccessor : public CKAccessor {
  K_CLASS(CKSrvFxParticlesAccessor, CKAccessor, kFamilyLogic, 176)
 public:
  CKObject* OperationA() const override { return m_pObject; }
  void OperationB(CKObject* object) override { m_pObject = object; }
  CKObject* GetObject() const { return m_pObject; }
  void SetObject(CKObject* object) { m_pObject = object; }
  // Mode 0: one object reference.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  std::int32_t Reset(std::uint32_t mode) override;
  void ReleaseData() override { m_pObject = nullptr; }

 private:
  CKObject* m_pObject = nullptr;
};
