#pragma once
// CKGameState: a snapshot of the game's progress: the spawn point to start at
// and the done bits of four tracked lists of objects. List B holds play
// cores; lists A, C and D hold other game-structure objects. Each list is an
// object array and a byte array of the same length (one state byte, 0 or 1,
// per object).
//
// Own block (mode 7): structure ref, spawn point ref, then for A, B, C, D:
// u32 k and k entries {ref, u8 state}; then the extra ref. Level data (mode 0):
// for A, B, C, D: u32 k and k entries {ref, u32 end offset, u8 state}; an
// object already tracked keeps its stored state (the stream seeks to the end
// offset). Profile (mode 5): spawn point ref, then the state bytes of B, C, D
// and A for the lists' current lengths (the lengths are not stored).
//
// Flags bit 2: the state saves its spawn point with the profile.

#include <cstdint>

#include "core/game/game_structure_common.h"
#include "core/objects/identified_object.h"

class CKGameSpawnPoint;
class CKGameStructure;
class CKPlaycore;

class CKGameState : public CKIdentifiedObject {
  K_CLASS(CKGameState, CKIdentifiedObject, kFamilyLogic, 203)
 public:
  static constexpr std::uint32_t kFlagSavesSpawnPoint = 1u << 2;
  enum List : std::uint32_t { kListA = 0, kListB = 1, kListC = 2, kListD = 3, kListCount = 4 };

  CKGameState();
  ~CKGameState() override;

  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override {
    (void)messageId; (void)payload;
    return 1;
  }
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Answers 1, or 0 (logged) when the stream is cut, an end offset lies
  // outside the stream, or storage cannot be had.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override { (void)mode; return 1; }
  bool IsReady() override;
  void ClearLoaded() override;
  void OnLoaded() override {}
  void ReleaseOwnData() override;
  void ResetLoaded() override;
  void ApplyState() override {}
  void ClassOperation() override { ClearStates(); }

  // Spawn point null and every state byte 0.
  virtual void ClearStates();
  // Makes the spawn point current and writes every state byte into its object's done bit.
  virtual void Restore();
  virtual void ReservedC() {}
  // Takes the structure's current spawn point and every object's done bit
  // (for play cores their IsActive answer).
  virtual void Capture();
  // Copies the spawn point and, index by index, object and state byte from
  // `other`, for the indices both states hold.
  virtual void CopyFrom(const CKGameState* other);
  // Append with state byte 0; answer the new index, or -1 when storage failed.
  virtual std::int32_t AddA(CKIdentifiedObject* object) { return Add(kListA, object); }
  virtual std::int32_t AddB(CKPlaycore* object);
  virtual std::int32_t AddC(CKIdentifiedObject* object) { return Add(kListC, object); }
  virtual std::int32_t AddD(CKIdentifiedObject* object) { return Add(kListD, object); }
  // The last entry moves into `index`; answers the index, or -1 when out of range.
  virtual std::int32_t RemoveA(std::int32_t index) { return Remove(kListA, index); }
  virtual std::int32_t RemoveB(std::int32_t index) { return Remove(kListB, index); }
  virtual std::int32_t RemoveC(std::int32_t index) { return Remove(kListC, index); }
  virtual std::int32_t RemoveD(std::int32_t index) { return Remove(kListD, index); }
  // One state byte at `index`; an index out of range moves nothing and answers false.
  virtual bool WriteStateA(CKStream* s, void* ignored, std::int32_t i) { (void)ignored; return WriteState(kListA, s, i); }
  virtual bool WriteStateB(CKStream* s, void* ignored, std::int32_t i) { (void)ignored; return WriteState(kListB, s, i); }
  virtual bool WriteStateC(CKStream* s, void* ignored, std::int32_t i) { (void)ignored; return WriteState(kListC, s, i); }
  virtual bool WriteStateD(CKStream* s, void* ignored, std::int32_t i) { (void)ignored; return WriteState(kListD, s, i); }
  virtual bool ReadStateA(CKStream* s, void* ignored, std::int32_t i) { (void)ignored; return ReadState(kListA, s, i); }
  virtual bool ReadStateB(CKStream* s, void* ignored, std::int32_t i) { (void)ignored; return ReadState(kListB, s, i); }
  virtual bool ReadStateC(CKStream* s, void* ignored, std::int32_t i) { (void)ignored; return ReadState(kListC, s, i); }
  virtual bool ReadStateD(CKStream* s, void* ignored, std::int32_t i) { (void)ignored; return ReadState(kListD, s, i); }

  // Entries of list B whose play core is loaded and counted and whose state byte is 1.
  std::int32_t CountActiveB();

  std::uint32_t GetCount(List list) const { return m_Objects[list].Count(); }
  CKIdentifiedObject* GetObject(List list, std::uint32_t index) const;
  // The state byte at index; 0 out of range.
  std::uint8_t GetStateByte(List list, std::uint32_t index) const;
  void SetStateByte(List list, std::uint32_t index, std::uint8_t value);
  std::int32_t Find(List list, const CKIdentifiedObject* object) const;

  CKGameStructure* GetStructure() const { return m_pStructure; }
  void SetStructure(CKGameStructure* structure) { m_pStructure = structure; }
  CKGameSpawnPoint* GetSpawnPoint() const { return m_pSpawnPoint; }
  void SetSpawnPoint(CKGameSpawnPoint* point) { m_pSpawnPoint = point; }
  CKObject* GetExtra() const { return m_pExtra; }
  void SetExtra(CKObject* extra) { m_pExtra = extra; }

 private:
  std::int32_t Add(List list, CKIdentifiedObject* object);
  std::int32_t Remove(List list, std::int32_t index);
  bool WriteState(List list, CKStream* stream, std::int32_t index);
  bool ReadState(List list, CKStream* stream, std::int32_t index);
  bool AddFromStream(List list, CKIdentifiedObject* object, CKStream* stream);
  std::int32_t LoadOwnBlock(CKStream* stream);
  std::int32_t LoadLevelData(CKStream* stream);
  std::int32_t LoadProfile(CKStream* stream);
  bool RenewLists();
  void FreeLists();

  CKGameStructure* m_pStructure = nullptr;
  CKGameSpawnPoint* m_pSpawnPoint = nullptr;
  // List B's objects are play cores; the arrays hold them as identified objects.
  CKGsArray<CKIdentifiedObject*> m_Objects[kListCount];
  CKGsArray<std::uint8_t> m_States[kListCount];
  CKObject* m_pExtra = nullptr;
};
