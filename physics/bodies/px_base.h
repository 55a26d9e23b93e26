#pragma once
// The physics objects' base: CKPxBase (every physics class of family 12),
// the intrusive list CKPxContainer, and the owned arrays they use.
//
// Physics objects are level data only: they load, keep and give back their
// state; nothing in the program steps them (docs/physics.md).
//
// Threading: main thread only; nothing is locked.

#include <cstdint>

#include "core/objects/object.h"
#include "core/runtime/containers.h"
#include "core/runtime/memory.h"

class CKPxContainer;
class CKPxBody;
struct CKVector3;
struct CKMatrix;

// An owned array {data, capacity, count} in one engine block.
template <class T>
struct CKPxArray {
  T* m_pData = nullptr;
  std::uint32_t m_u32Capacity = 0;
  std::uint32_t m_u32Count = 0;

  // Capacity := max(n, 1) by reallocation; the count is kept (cut to the capacity).
  bool Resize(std::uint32_t n);
  // Appends one element (growing by one slot when full); null when out of memory.
  T* Grow();
  void Release();
  T* begin() const { return m_pData; }
  T* end() const { return m_pData + m_u32Count; }
};

template <class T>
bool CKPxArray<T>::Resize(std::uint32_t n) {
  void* data = m_pData;
  if (!ResizeRecordArray(&data, &m_u32Capacity, n, sizeof(T))) return false;
  m_pData = static_cast<T*>(data);
  if (m_u32Count > m_u32Capacity) m_u32Count = m_u32Capacity;
  return true;
}

template <class T>
T* CKPxArray<T>::Grow() {
  if (m_u32Count == UINT32_MAX) return nullptr;
  if (m_u32Count >= m_u32Capacity && !Resize(m_u32Count + 1)) return nullptr;
  return &m_pData[m_u32Count++];
}

template <class T>
void CKPxArray<T>::Release() {
  FreeMemory(m_pData);
  m_pData = nullptr;
  m_u32Capacity = 0;
  m_u32Count = 0;
}

class CKPxBase : public CKObject {
  K_KIND(CKPxBase, CKObject, 18060)
 public:
  // Physics state never enters a save stream.
  std::int32_t Reset(std::uint32_t mode) override { (void)mode; return 1; }
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  // The three links (mode 0 only): owner, previous, next. False when the record is cut off.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  CKPxContainer* m_pOwner = nullptr;  // the container whose list holds this object
  CKPxBase* m_pPrevious = nullptr;
  CKPxBase* m_pNext = nullptr;

 protected:
  bool LoadLinks(CKStream* stream);
};

class CKPxContainer : public CKPxBase {
  K_CLASS(CKPxContainer, CKPxBase, kFamilyLogic, 283)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  void PushFront(CKPxBase* member);
  // Moves every member of `other` behind this list's tail; `other` is left empty.
  void AppendAll(CKPxContainer* other);
  void Remove(CKPxBase* member);
  // Calls fn(member) head first; the walk stops after m_u16Count members or
  // at a link that does not point back.
  template <class Fn>
  void ForEach(Fn fn) const;

  CKPxBody* m_pIslandRoot = nullptr;  // island containers only: the body that owns the island
  CKPxBase* m_pHead = nullptr;
  CKPxBase* m_pTail = nullptr;
  std::uint16_t m_u16Count = 0;
};

template <class Fn>
void CKPxContainer::ForEach(Fn fn) const {
  const CKPxBase* previous = nullptr;
  CKPxBase* member = m_pHead;
  for (std::uint32_t i = 0; member && i < m_u16Count; ++i) {
    if (member->m_pPrevious != previous) break;
    CKPxBase* next = member->m_pNext;
    fn(member);
    previous = member;
    member = next;
  }
}

// Bounds and counts read from level data, checked before anything is allocated.
namespace px_load {
// False (logged with the offset) when `count` elements of `size` bytes do not fit what the stream holds.
bool CountFits(CKStream* stream, std::uint64_t count, std::uint64_t size, const char* what);
// Logs a failed load of `what` at the stream's offset; answers 0.
std::int32_t Fail(CKStream* stream, const char* what);
// Three floats.
bool ReadVector(CKStream* stream, CKVector3* v);
// A 64-byte matrix into an owned pool matrix (created when null).
bool LoadMatrix(CKStream* stream, CKMatrix** matrix);
// Gives an owned matrix back to the pool and clears the field.
void DestroyMatrix(CKMatrix** matrix);
}  // namespace px_load

void RegisterPxBodyClasses();
