/*
 * Keeps a table of factory functions, one row per family indexed directly by class id, and
 * creates, destroys and names objects through it. Entries come in through CKClassRegistrar, whose
 * constructor passes its functions on to Register. Later calls find their entry with FindEntry,
 * and destruction reads family and class id from the object itself. The free functions near the
 * end fetch the registry anew on each call, and return null or do nothing while there is none.
 */
#include "core/objects/class_registry.h"

#include <cstdio>
#include <cstring>

#include "core/objects/app_shell.h"
#include "core/runtime/error.h"
#include "core/objects/yellow_pages.h"

CKClassRegistry::CKClassRegistry() {
  for (Row& row : m_rows) {
    row.entries = static_cast<CKClassEntry*>(AllocZeroedMemory(kRowGrowth, sizeof(CKClassEntry)));
    // A failed allocation leaves capacity 0, so the first Register for this family tries to
    // allocate again.
    row.capacity = row.entries ? kRowGrowth : 0;
  }
}

CKClassRegistry::~CKClassRegistry() {
  for (Row& row : m_rows) FreeMemory(row.entries);
}

void CKClassRegistry::Register(std::uint32_t family, std::uint32_t classId, CreateFn create, DestroyFn destroy,
                               CreateArrayFn createArray, DestroyArrayFn destroyArray) {
  // Ids are cut to the 16 bits the entry can hold, so 0x10003 is filed as 3. FindEntry does not
  // cut, so lookups must pass the short form.
  family &= 0xFFFFu;
  classId &= 0xFFFFu;
  if (family >= kFamilyCount) return;
  Row& row = m_rows[family];
  if (classId >= row.count) {
    const std::uint32_t count = classId + 1;
    if (count > row.capacity) {
      // Next multiple of the growth step above the new count.
      const std::uint32_t capacity = (count / kRowGrowth + 1) * kRowGrowth;
      // Example: class id 20 makes count 21, which exceeds the initial 20 and gives capacity 40.
      auto* entries = static_cast<CKClassEntry*>(AllocZeroedMemory(capacity, sizeof(CKClassEntry)));
      // The row is still unchanged here: on failure its old classes stay usable and the new one is
      // not registered.
      if (!entries) return;
      if (row.entries && row.count) std::memcpy(entries, row.entries, row.count * sizeof(CKClassEntry));
      // Growth moves the row, so a pointer obtained earlier from FindEntry must not be used after
      // a Register that grows it.
      FreeMemory(row.entries);
      row.entries = entries;
      row.capacity = capacity;
    }
    // Ids skipped over become free entries. With count 2, registering id 5 clears 2 to 5 and then
    // fills only 5.
    for (std::uint32_t i = row.count; i < count; ++i) row.entries[i] = CKClassEntry{};
    row.count = count;
  }
  // Registering an id a second time replaces its functions; the last registration wins.
  CKClassEntry& entry = row.entries[classId];
  entry.create = create;
  entry.destroy = destroy;
  entry.createArray = createArray;
  entry.destroyArray = destroyArray;
  entry.classId = static_cast<std::uint16_t>(classId);
  entry.family = static_cast<std::uint16_t>(family);
}

const CKClassEntry* CKClassRegistry::FindEntry(std::uint32_t family, std::uint32_t classId) const {
  if (family >= kFamilyCount) return nullptr;
  const Row& row = m_rows[family];
  // An id inside the row may still be a gap, which the null create function reveals.
  if (classId >= row.count || !row.entries[classId].create) return nullptr;
  return &row.entries[classId];
}

CKBase* CKClassRegistry::Create(std::uint32_t family, std::uint32_t classId) const {
  const CKClassEntry* entry = FindEntry(family, classId);
  return entry ? entry->create() : nullptr;
}

void CKClassRegistry::Destroy(CKBase* object) const {
  if (!object) return;
  const CKClassEntry* entry = FindEntry(object->GetFamily(), object->GetClassId());
  // An object whose class has no entry is still destroyed, through its own virtual destructor
  // call.
  if (entry)
    entry->destroy(object);
  else
    object->DeletingDestructor(kDeleteFree);
}

CKBase* CKClassRegistry::CreateArray(std::uint32_t family, std::uint32_t classId, std::uint32_t count,
                                     std::uint16_t* outElementSize) const {
  const CKClassEntry* entry = FindEntry(family, classId);
  return entry ? entry->createArray(count, outElementSize) : nullptr;
}

void CKClassRegistry::DestroyArray(CKBase* firstElement) const {
  // The pointer must be the one CreateArray returned, because the element count is stored just in
  // front of the first element.
  if (!firstElement) return;
  const CKClassEntry* entry = FindEntry(firstElement->GetFamily(), firstElement->GetClassId());
  if (entry)
    entry->destroyArray(firstElement);
  else
    firstElement->DeletingDestructor(kDeleteFree | kDeleteArray);
}

const char* CKClassRegistry::GetTypeName(std::uint32_t family, std::uint32_t classId) const {
  // The text lasts until the next call of this method. GetObjectTypeName has a buffer of its own,
  // so one result of each can be held together.
  static char buffer[64];
  if (!FindEntry(family, classId)) return nullptr;
  std::snprintf(buffer, sizeof buffer, "Type '%u', Id '%u'", family, classId);
  return buffer;
}

const char* CKClassRegistry::GetObjectTypeName(const CKBase* object) const {
  static char buffer[64];
  if (!object || !FindEntry(object->GetFamily(), object->GetClassId())) return nullptr;
  std::snprintf(buffer, sizeof buffer, "Type '%u', Id '%u'", object->GetFamily(), object->GetClassId());
  return buffer;
}

std::uint32_t CKClassRegistry::GetMaxClassId(std::uint32_t family) const {
  // 0 means either an empty row or a row holding just class id 0; GetRowCount tells them apart.
  if (family >= kFamilyCount || m_rows[family].count == 0) return 0;
  return m_rows[family].count - 1;
}

std::uint32_t CKClassRegistry::GetRowCount(std::uint32_t family) const {
  // Gaps are counted too, so this is the highest id plus one, not the number of registered
  // classes.
  return family < kFamilyCount ? m_rows[family].count : 0;
}

std::uint32_t CKClassRegistry::GetRowCapacity(std::uint32_t family) const {
  return family < kFamilyCount ? m_rows[family].capacity : 0;
}

CKClassRegistrar::CKClassRegistrar(std::uint32_t family, std::uint32_t classId, std::uint32_t number,
                                   CreateFn create, DestroyFn destroy, CreateArrayFn createArray,
                                   DestroyArrayFn destroyArray, const char* className) {
  (void)number;
  (void)className;
  // Must come before the registry is fetched: with a null registry the class would be dropped
  // silently.
  InitEngineOnce();
  if (CKClassRegistry* registry = GetClassRegistry())
    registry->Register(family, classId, create, destroy, createArray, destroyArray);
}

CKBase* CreateObjectByType(TypeId typeId) { return CreateObjectByClass(TypeIdFamily(typeId), TypeIdClass(typeId)); }

CKBase* CreateObjectByClass(std::uint32_t family, std::uint32_t classId) {
  const CKClassRegistry* registry = GetClassRegistry();
  return registry ? registry->Create(family, classId) : nullptr;
}

void DestroyObject(CKBase* object) {
  // Without a registry the object is left as it is; the fallback for unknown classes lies inside
  // Destroy.
  if (const CKClassRegistry* registry = GetClassRegistry()) registry->Destroy(object);
}

const char* GetTypeNameByClass(std::uint32_t family, std::uint32_t classId) {
  const CKClassRegistry* registry = GetClassRegistry();
  return registry ? registry->GetTypeName(family, classId) : nullptr;
}

const char* GetObjectTypeName(const CKBase* object) {
  const CKClassRegistry* registry = GetClassRegistry();
  return registry ? registry->GetObjectTypeName(object) : nullptr;
}

std::int32_t CKObject::SetUniqueId(const CKUniqueId* id) {
  (void)id;
  return ReportErrorCode(0, "K_Err: K_ERROR");
}

const char* CKObject::GetDebugName() { return GetObjectTypeName(this); }
