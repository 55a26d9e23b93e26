#pragma once
// An appendable list of game-structure objects: the game file gives its first
// entries, the current level file appends after them, and the level's entries
// are purged again when they unload (loaded bit clear).

#include <algorithm>
#include <cstdint>

#include "core/game/detail/game_structure_read.h"

template <class T>
class CKZqAppendList {
 public:
  std::uint32_t Count() const { return m_List.Count(); }
  std::uint32_t Capacity() const { return m_List.Capacity(); }
  T* operator[](std::uint32_t index) const { return m_List[index]; }
  T* At(std::uint32_t index) const { return index < m_List.Count() ? m_List[index] : nullptr; }
  std::int32_t GetGameFileCount() const { return m_i32GameFile; }
  std::int32_t GetLevelFileCount() const { return m_i32LevelFile; }

  bool Renew(std::uint32_t capacity) {
    m_i32GameFile = m_i32LevelFile = 0;
    return m_List.Renew(capacity);
  }
  void Free() {
    m_List.Free();
    m_i32GameFile = m_i32LevelFile = 0;
  }

  // u32 n and n references: the game file's entries (replacing the list).
  bool LoadGameFile(CKStream* stream, const char* what) {
    std::uint32_t n = 0;
    if (!ReadGsRefCount(stream, &n, what)) return false;
    m_List.SetCount(0);
    m_i32GameFile = m_i32LevelFile = 0;
    if (!AppendGsRefs(stream, m_List, n, what)) return false;
    m_i32GameFile = static_cast<std::int32_t>(m_List.Count());
    return true;
  }
  // u32 m and m references appended after the game file's entries (any
  // earlier level's entries are cut off first); the capacity becomes the next
  // multiple of 8 above n + m.
  bool LoadLevelFile(CKStream* stream, const char* what) {
    std::uint32_t m = 0;
    if (!ReadGsRefCount(stream, &m, what)) return false;
    const std::uint32_t base = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(m_i32GameFile, 0)), m_List.Count());
    m_List.SetCount(base);
    m_i32LevelFile = 0;
    if (!AppendGsRefs(stream, m_List, m, what)) return false;
    m_i32LevelFile = static_cast<std::int32_t>(m_List.Count() - base);
    return true;
  }
  bool Append(T* object, bool fromLevelFile) {
    if (!object || m_List.Append(object) < 0) return false;
    ++(fromLevelFile ? m_i32LevelFile : m_i32GameFile);
    return true;
  }
  // Entries not loaded are replaced by the last; each lowers the level-file count.
  void Purge() {
    std::uint32_t i = 0;
    while (i < m_List.Count()) {
      if (m_List[i]->IsLoaded()) {
        ++i;
        continue;
      }
      m_List.RemoveAt(i);
      if (m_i32LevelFile > 0) --m_i32LevelFile;
      else if (m_i32GameFile > 0) --m_i32GameFile;
    }
  }
  template <class F>
  void ForEach(F&& f) const {
    for (std::uint32_t i = 0; i < m_List.Count(); ++i) f(m_List[i]);
  }
  // Searching from the end: the last entry for which `match` holds; null when none.
  template <class F>
  T* FindLast(F&& match) const {
    for (std::uint32_t i = m_List.Count(); i-- > 0;)
      if (match(m_List[i])) return m_List[i];
    return nullptr;
  }

 private:
  CKGsArray<T*> m_List;
  std::int32_t m_i32GameFile = 0;
  std::int32_t m_i32LevelFile = 0;
};
