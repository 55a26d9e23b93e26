#pragma once
// CKEventList: how a level object tells the trigger logic that something
// happened. The owner embeds one list per kind of happening, loads it from its
// record and fires it; firing marks the listening triggers, which the trigger
// service evaluates at its next update.
//
// The entries are a slice of the trigger service's reference pool: the list
// does not own them, and they live until the level's logic data is released.

#include <cstdint>

class CKBase;
class CKComparedData;
class CKStream;

class CKEventList {
 public:
  CKEventList() = default;
  CKEventList(const CKEventList&) = delete;
  CKEventList& operator=(const CKEventList&) = delete;

  // Mode 0 (level and sector data) only; other modes read nothing. Reads u32 N
  // and N references into the next N slots of the service's pool. Null and
  // wrong-kind entries are dropped (logged). Answers 1, or 0 (logged) when the
  // stream cannot hold the list or no pool slice is left for it.
  std::int32_t Load(CKStream* stream, std::uint32_t mode);
  // Marks every entry's trigger, last entry first; the sender is not used. A
  // list whose slice belongs to a pool that has since been freed fires nothing.
  void Fire(CKBase* sender);
  // Owners call these with their own; a list keeps nothing to save, reset or bind.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) const {
    (void)stream;
    (void)mode;
    return 1;
  }
  std::int32_t Reset(std::uint32_t mode) const {
    (void)mode;
    return 1;
  }
  std::int32_t AfterLoad(std::uint32_t mode) const {
    (void)mode;
    return 1;
  }
  // Forgets the slice (the pool keeps it until the service's data goes).
  void Clear() {
    m_ppEntries = nullptr;
    m_u32Count = 0;
    m_u32PoolGeneration = 0;
  }

  std::uint32_t GetCount() const { return m_u32Count; }
  CKComparedData* GetEntry(std::uint32_t index) const { return index < m_u32Count ? m_ppEntries[index] : nullptr; }
  // Times the list was fired since construction (for the log and the tests).
  std::uint32_t GetFireCount() const { return m_u32Fired; }

 private:
  CKComparedData** m_ppEntries = nullptr;  // slice of the trigger service's reference pool
  std::uint32_t m_u32Count = 0;
  std::uint32_t m_u32Fired = 0;
  std::uint32_t m_u32PoolGeneration = 0;  // of the pool the slice came from
};
