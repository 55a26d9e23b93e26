#pragma once
// CKEventList: a list of trigger events that an owner fires.
// Stand-in until the logic circuits are built: Load reads the list as stored
// (u32 count, then that many object references) into storage of its own, and
// Fire counts the firings; the trigger service's reference pool and queue come
// with the logic circuits.

#include <cstdint>

class CKBase;
class CKStream;

class CKEventList {
 public:
  CKEventList() = default;
  CKEventList(const CKEventList&) = delete;
  CKEventList& operator=(const CKEventList&) = delete;
  ~CKEventList();

  // With `owner` not null reads nothing and answers 1. Otherwise replaces the
  // list with the stored one; answers 1, or 0 (logged, list empty) when the
  // stream cannot hold the count.
  std::int32_t Load(CKStream* stream, void* owner);
  // Marks every entry fired, last to first. The sender is not used.
  void Fire(CKBase* sender);

  std::uint32_t GetCount() const { return m_u32Count; }
  std::uint32_t GetFireCount() const { return m_u32Fired; }

 private:
  void Free();

  CKBase** m_ppEntries = nullptr;  // owned storage
  std::uint32_t m_u32Count = 0;
  std::uint32_t m_u32Fired = 0;
};
