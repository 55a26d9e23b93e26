#pragma once
// What the game-structure classes share: the done bit and the
// {data, capacity, count} arrays.
//
// Flags bit 1 of every game-structure object is its done bit: a play core is
// active, a sequence or video has been seen, a level has shown its intro
// scene. Game states capture and restore it.
//
// The arrays take their storage from engine memory; growth to hold n rounds
// the capacity up to the next multiple of 8 above n, keeping the contents. An allocation failure
// leaves the array as it was and is answered false (logged by the caller).
//
// Element order matters to the callers (play-core commands, game-file entries
// before level-data entries), so removal moves the last element into the hole
// as the stored data expects.

#include <cstdint>

#include "core/runtime/memory.h"

constexpr std::uint32_t kGsFlagDone = 1u << 1;

template <class T>
class CKGsArray {
 public:
  CKGsArray() = default;
  CKGsArray(const CKGsArray&) = delete;
  CKGsArray& operator=(const CKGsArray&) = delete;
  ~CKGsArray() { Free(); }

  std::uint32_t Count() const { return m_u32Count; }
  std::uint32_t Capacity() const { return m_u32Capacity; }
  T* Data() { return m_pData; }
  const T* Data() const { return m_pData; }
  // Bounded access: an index outside the count answers null.
  T* At(std::uint32_t index) { return index < m_u32Count ? &m_pData[index] : nullptr; }
  const T* At(std::uint32_t index) const { return index < m_u32Count ? &m_pData[index] : nullptr; }
  T& operator[](std::uint32_t index) { return m_pData[index]; }
  const T& operator[](std::uint32_t index) const { return m_pData[index]; }

  // Fresh storage for exactly `capacity` elements (the old storage is freed); count 0.
  bool Renew(std::uint32_t capacity) {
    Free();
    if (capacity == 0) return true;
    T* data = static_cast<T*>(AllocMemory(sizeof(T) * capacity));
    if (!data) return false;
    for (std::uint32_t i = 0; i < capacity; ++i) data[i] = T{};
    m_pData = data;
    m_u32Capacity = capacity;
    return true;
  }

  // Makes room for n elements: when n exceeds the capacity, reallocates to
  // (n / 8) * 8 + 8 and keeps the contents.
  bool GrowToHold(std::uint32_t n) {
    if (n <= m_u32Capacity) return true;
    return Reallocate((n / 8) * 8 + 8);
  }

  // Reallocates to exactly `capacity` (at least the count), keeping the contents.
  bool Reallocate(std::uint32_t capacity) {
    if (capacity < m_u32Count) return false;
    T* data = capacity ? static_cast<T*>(AllocMemory(sizeof(T) * capacity)) : nullptr;
    if (capacity && !data) return false;
    for (std::uint32_t i = 0; i < capacity; ++i) data[i] = i < m_u32Count ? m_pData[i] : T{};
    if (m_pData) FreeMemory(m_pData);
    m_pData = data;
    m_u32Capacity = capacity;
    return true;
  }

  // Appends, growing by 8 when full. Answers the new index, or -1 when storage failed.
  std::int32_t Append(const T& value) {
    if (m_u32Count == m_u32Capacity && !Reallocate(m_u32Capacity + 8)) return -1;
    m_pData[m_u32Count] = value;
    return static_cast<std::int32_t>(m_u32Count++);
  }

  // The last element moves into `index` (when it is not the last); the count drops by one.
  bool RemoveAt(std::uint32_t index) {
    if (index >= m_u32Count) return false;
    --m_u32Count;
    if (index != m_u32Count) m_pData[index] = m_pData[m_u32Count];
    m_pData[m_u32Count] = T{};
    return true;
  }

  // Sets the count within the capacity (new elements are cleared).
  bool SetCount(std::uint32_t count) {
    if (count > m_u32Capacity) return false;
    for (std::uint32_t i = m_u32Count; i < count; ++i) m_pData[i] = T{};
    m_u32Count = count;
    return true;
  }

  void Free() {
    if (m_pData) FreeMemory(m_pData);
    m_pData = nullptr;
    m_u32Capacity = 0;
    m_u32Count = 0;
  }

 private:
  T* m_pData = nullptr;
  std::uint32_t m_u32Capacity = 0;
  std::uint32_t m_u32Count = 0;
};
