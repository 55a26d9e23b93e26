#pragma once
// The class registry: per family and class id, four factory functions.
// Registration runs before the entry point (RegisterAllClasses, called from
// main before WinMain); the registry lives until ShutdownEngineCore.

#include <cstdint>
#include <new>

#include "core/objects/object.h"

using CreateFn = CKBase* (*)();
using DestroyFn = void (*)(CKBase* object);
using CreateArrayFn = CKBase* (*)(std::uint32_t count, std::uint16_t* outElementSize);
using DestroyArrayFn = void (*)(CKBase* firstElement);

struct CKClassEntry {
  CreateFn create = nullptr;  // null marks a free class id
  DestroyFn destroy = nullptr;
  CreateArrayFn createArray = nullptr;
  DestroyArrayFn destroyArray = nullptr;
  std::uint16_t classId = 0;
  std::uint16_t family = 0;
};

class CKClassRegistry {
 public:
  static constexpr std::uint32_t kRowGrowth = 20;

  CKClassRegistry();
  virtual ~CKClassRegistry();
  CKClassRegistry(const CKClassRegistry&) = delete;
  CKClassRegistry& operator=(const CKClassRegistry&) = delete;

  virtual void Register(std::uint32_t family, std::uint32_t classId, CreateFn create, DestroyFn destroy,
                        CreateArrayFn createArray, DestroyArrayFn destroyArray);

  CKBase* Create(std::uint32_t family, std::uint32_t classId) const;
  void Destroy(CKBase* object) const;
  CKBase* CreateArray(std::uint32_t family, std::uint32_t classId, std::uint32_t count,
                      std::uint16_t* outElementSize) const;
  void DestroyArray(CKBase* firstElement) const;

  // "Type '%d', Id '%d'" in a shared buffer, or null when the class is not registered.
  const char* GetTypeName(std::uint32_t family, std::uint32_t classId) const;
  const char* GetObjectTypeName(const CKBase* object) const;
  std::uint32_t GetMaxClassId(std::uint32_t family) const;

  // Row inspection (tests, tools).
  std::uint32_t GetRowCount(std::uint32_t family) const;
  std::uint32_t GetRowCapacity(std::uint32_t family) const;
  const CKClassEntry* FindEntry(std::uint32_t family, std::uint32_t classId) const;

  static void* operator new(std::size_t size) noexcept { return AllocMemory(size); }
  static void operator delete(void* block) { FreeMemory(block); }

 private:
  struct Row {
    CKClassEntry* entries = nullptr;
    std::uint32_t capacity = 0;
    std::uint32_t count = 0;
  };
  Row m_rows[kFamilyCount];
};

// Registers one class; keeps nothing. The per-class number and name are not stored.
class CKClassRegistrar {
 public:
  CKClassRegistrar(std::uint32_t family, std::uint32_t classId, std::uint32_t number, CreateFn create,
                   DestroyFn destroy, CreateArrayFn createArray, DestroyArrayFn destroyArray,
                   const char* className);
};

// Generated factory functions of a class.
template <class T>
CKBase* CreateObjectOf() {
  void* block = AllocMemory(sizeof(T));
  if (!block) return nullptr;
  return new (block) T();
}

inline void DestroyObjectOf(CKBase* object) {
  if (object) object->DeletingDestructor(kDeleteFree);
}

template <class T>
CKBase* CreateObjectArrayOf(std::uint32_t count, std::uint16_t* outElementSize) {
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(T) + kArrayCountSlot;
  if (count > (0xFFFFFFFFu - kArrayCountSlot) / sizeof(T)) return nullptr;
  unsigned char* block = static_cast<unsigned char*>(AllocMemory(bytes));
  if (!block) return nullptr;
  T* first = reinterpret_cast<T*>(block + kArrayCountSlot);
  ArrayCountOf(first) = count;
  for (std::uint32_t i = 0; i < count; ++i) new (first + i) T();
  if (outElementSize) *outElementSize = static_cast<std::uint16_t>(sizeof(T));
  return first;
}

inline void DestroyObjectArrayOf(CKBase* firstElement) {
  if (firstElement) firstElement->DeletingDestructor(kDeleteFree | kDeleteArray);
}

// Registers T (which declares K_CLASS) with the registry.
template <class T>
void RegisterClass(std::uint32_t number, const char* className) {
  CKClassRegistrar registrar(T::kFamily, T::kClassId, number, &CreateObjectOf<T>, &DestroyObjectOf,
                             &CreateObjectArrayOf<T>, &DestroyObjectArrayOf, className);
  (void)registrar;
}

// Through the directory.
CKBase* CreateObjectByType(TypeId typeId);
CKBase* CreateObjectByClass(std::uint32_t family, std::uint32_t classId);
void DestroyObject(CKBase* object);
const char* GetTypeNameByClass(std::uint32_t family, std::uint32_t classId);
const char* GetObjectTypeName(const CKBase* object);

template <class T>
T* CreateObjectAs() {
  return static_cast<T*>(CreateObjectByClass(T::kFamily, T::kClassId));
}
