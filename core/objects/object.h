#pragma once
// The root classes of every engine object, full type ids and the class macros.
//
// Full type id (32 bits): bits 0..5 family, bits 6..16 class id.
// Every engine object derives from CKBase (almost always CKObject), answers
// IsKindOf for its own type id and its ancestors', and is created and
// destroyed through the class registry only.

#include <cstdint>
#include <new>

#include "core/runtime/memory.h"

class CKStream;
class CKUniqueId;
class CKBindRequest;

using TypeId = std::uint32_t;

constexpr TypeId MakeTypeId(std::uint32_t family, std::uint32_t classId) { return (classId << 6) | family; }
constexpr std::uint32_t TypeIdFamily(TypeId typeId) { return typeId & 0x3Fu; }
constexpr std::uint32_t TypeIdClass(TypeId typeId) { return (typeId >> 6) & 0x7FFu; }

// Families (class-registry rows).
enum : std::uint32_t {
  kFamilyManager = 0,
  kFamilyService = 1,
  kFamilyHook = 2,
  kFamilyGroup = 4,
  kFamilyComponent = 6,
  kFamilyCamera = 7,
  kFamilyCinematic = 8,
  kFamilyDictionary = 9,
  kFamilyGeometry = 10,
  kFamilySceneNode = 11,
  kFamilyLogic = 12,
  kFamilyGraphics = 13,
  kFamilyError = 14,
  kFamilyCount = 15,
  kFamilyCrossFamily = 62,  // abstract cross-family bases; no registry row
};

// Load, Save and Reset modes.
enum : std::uint32_t {
  kModeLevel = 0,
  kModeGameFile = 1,
  kModeLevelLoc = 2,
  kModeGlobalLoc = 3,
  kModeLevelSave = 4,
  kModeSaveProfile = 5,
  kModeSaveRecords = 6,
  kModeOwnBlock = 7,
};

// Deleting-destructor flags.
enum : std::uint32_t {
  kDeleteFree = 1,   // free the memory after destruction
  kDeleteArray = 2,  // the object is the first element of a registry-made array
};

class CKBase {
 public:
  CKBase() = default;
  CKBase(const CKBase&) = delete;
  CKBase& operator=(const CKBase&) = delete;
  virtual ~CKBase() = default;

  // Destroys the object (or, with kDeleteArray, the whole array it starts),
  // freeing its memory with kDeleteFree. Defined per concrete class by K_CLASS.
  virtual void DeletingDestructor(std::uint32_t flags) = 0;
  virtual bool IsKindOf(TypeId typeId) const { (void)typeId; return false; }
  virtual void OnUnload() {}
  virtual void ReleaseData() {}
  virtual std::uint32_t GetFamily() const = 0;
  virtual std::uint32_t GetClassId() const = 0;
  // 0 handled, 1 not (some receivers answer 2 or 3). High byte of id: category.
  virtual std::int32_t HandleMessage(std::uint16_t messageId, void* payload) {
    (void)messageId; (void)payload;
    return 1;
  }
  virtual bool Query(std::uint32_t family, std::uint32_t classId, std::uint32_t index, CKBase** out) {
    (void)family; (void)classId; (void)index; (void)out;
    return false;
  }

  TypeId GetTypeId() const { return MakeTypeId(GetFamily(), GetClassId()); }

  // Engine objects live in engine memory.
  static void* operator new(std::size_t size) noexcept { return AllocMemory(size); }
  static void* operator new(std::size_t, void* where) noexcept { return where; }
  static void operator delete(void* block) { FreeMemory(block); }
  static void operator delete(void*, void*) noexcept {}
};

class CKObject : public CKBase {
 public:
  static constexpr TypeId kTypeId = 12;
  bool IsKindOf(TypeId typeId) const override { return typeId == kTypeId; }

  virtual std::int32_t Reset(std::uint32_t mode) { (void)mode; return 1; }
  virtual std::int32_t Save(CKStream* stream, std::uint32_t mode) { (void)stream; (void)mode; return 1; }
  virtual std::int32_t Load(CKStream* stream, std::uint32_t mode) { (void)stream; (void)mode; return 1; }
  virtual std::int32_t AfterLoad(std::uint32_t mode) { (void)mode; return 1; }
  // True when the object belongs to the loader's object table.
  virtual bool IsTableOwned() const { return true; }
  // flag 0: play starts after a level change; 1: play restarts at a sector.
  virtual void OnPlayStart(std::uint32_t flag) { (void)flag; }
  virtual std::int32_t ExecuteCommand(void* command) { (void)command; return 1; }
  // 0 bound, 1 not mine, 2 pass.
  virtual std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) {
    (void)request; (void)flag;
    return 1;
  }
  virtual CKUniqueId* GetUniqueId() { return nullptr; }
  virtual std::int32_t SetUniqueId(const CKUniqueId* id);
  virtual const char* GetDebugName();
};

// Destroys an object made by the registry's factories (see CKBase::DeletingDestructor).
template <class T>
void DeleteRegisteredObject(T* object, std::uint32_t flags);

// Array blocks keep their element count in a 16-byte slot before the first element.
constexpr std::size_t kArrayCountSlot = 16;
inline std::uint32_t& ArrayCountOf(void* firstElement) {
  return *reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(firstElement) - kArrayCountSlot);
}

template <class T>
void DeleteRegisteredObject(T* object, std::uint32_t flags) {
  if (flags & kDeleteArray) {
    const std::uint32_t count = ArrayCountOf(object);
    for (std::uint32_t i = count; i > 0; --i) (object + (i - 1))->~T();
    if (flags & kDeleteFree) FreeMemory(reinterpret_cast<unsigned char*>(object) - kArrayCountSlot);
    return;
  }
  object->~T();
  if (flags & kDeleteFree) FreeMemory(object);
}

// Abstract base with a type id of its own (answered by IsKindOf, not registered).
#define K_KIND(Class, Base, typeIdValue)                                            \
 public:                                                                            \
  static constexpr TypeId kTypeId = (typeIdValue);                                  \
  bool IsKindOf(TypeId typeId) const override {                                     \
    return typeId == kTypeId || Base::IsKindOf(typeId);                             \
  }                                                                                 \
                                                                                    \
 private:

// Concrete class with a family and class id.
#define K_CLASS(Class, Base, familyValue, classIdValue)                             \
 public:                                                                            \
  static constexpr std::uint32_t kFamily = (familyValue);                           \
  static constexpr std::uint32_t kClassId = (classIdValue);                         \
  static constexpr TypeId kTypeId = MakeTypeId(familyValue, classIdValue);          \
  std::uint32_t GetFamily() const override { return kFamily; }                      \
  std::uint32_t GetClassId() const override { return kClassId; }                    \
  bool IsKindOf(TypeId typeId) const override {                                     \
    return typeId == kTypeId || Base::IsKindOf(typeId);                             \
  }                                                                                 \
  void DeletingDestructor(std::uint32_t flags) override {                           \
    DeleteRegisteredObject<Class>(this, flags);                                     \
  }                                                                                 \
                                                                                    \
 private:
