/*
 * Keeps the engine's tree of run-time types and matches types to interface classes by parameter
 * GUID. AudTypesOpen makes the pools and the root; a type is then created under a parent, given
 * its layout and parameter tables, and looked up by walking the tree. A binding caches, for one
 * class and one type, the handler behind each class parameter, so that the GUID search runs once.
 * Binding lists and counts change under one lock. AudTypesClose destroys the tree from the root
 * before the pools it came from.
 */
#include <bit>
#include <cstring>

#include <mutex>

#include "audio/aud/block_heap.h"
#include "audio/aud/detail/engine_state.h"
#include "audio/aud/memory.h"
#include "audio/aud/object_model.h"

namespace {

constexpr std::uint32_t kTypesPerBlock = 8;
constexpr std::uint32_t kTypeHint = kAudHintObject | kAudModuleTypes;

const AudGuid kRootTypeId{0x55AD338C, 0x145E, 0x457E, {0xA7, 0x5B, 0x1F, 0x55, 0xDD, 0x97, 0xB7, 0xEF}};
AudType g_RootType;

// Stands in for a missing handler by answering the instance unchanged, so table entries need not
// hold null.
AudInstance* PassThrough(AudInstance* instance, std::uint32_t, void*) { return instance; }

AudType* TypeOfSibling(AudLink* link) { return AUD_CONTAINER(AudType, m_Sibling, link); }

// Owned set and get tables are one allocation that starts at the set table, so a single free
// covers both. Caller tables are only forgotten. The caller-tables flag must still describe the
// old tables when this runs.
void FreeOwnedTables(AudType* type) {
  AudInterfaceRecord* const record = type->m_pInterface;
  if (record == nullptr) return;
  if ((type->m_u32Flags & kAudTypeCallerTables) == 0 && record->m_pSetTable != nullptr) AudFree(record->m_pSetTable);
  record->m_pSetTable = nullptr;
  record->m_pGetTable = nullptr;
  record->m_u16SetCount = 0;
  record->m_u16GetCount = 0;
}

// Value types are resolved for the whole table before a handler is filled in, so a failure leaves
// the handlers as they were. A null table is fine when the count is 0.
bool Prepare(AudParameterEntry* table, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (AudResolveValueTypeRef(&table[i].m_Descriptor.m_ValueType) == nullptr) return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if (table[i].m_pfnHandler == nullptr) table[i].m_pfnHandler = PassThrough;
  }
  return true;
}

// An identity without a GUID matches nothing, not even another one without a GUID.
bool SameId(const AudIdentity& a, const AudIdentity& b) {
  return a.m_pId != nullptr && b.m_pId != nullptr && AudCompareGuid(a.m_pId, b.m_pId) == 0;
}

bool Lists(const AudParameterEntry* entries, std::uint32_t count, const AudParameterDescriptor& wanted) {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (SameId(entries[i].m_Descriptor.m_Identity, wanted.m_Identity)) return true;
  }
  return false;
}

// Depth first, each type tested before its children. The parent is written only at the level where
// the match is found. The next link is read after the test and the descent, so a test must not
// unlink or destroy the type it is given.
AudType* Walk(AudType* type, AudType** outParent, AudTypeTest test, void* data) {
  for (AudLink* link = type->m_Children.m_pNext; link != &type->m_Children; link = link->m_pNext) {
    AudType* const child = TypeOfSibling(link);
    if (test(child, data)) {
      if (outParent != nullptr) *outParent = type;
      return child;
    }
    if (AudType* const found = Walk(child, outParent, test, data)) return found;
  }
  return nullptr;
}

void ReleaseInstancePool(AudType* type) {
  // kAudHeapInstances is a marker and not a real pool, so it must not reach a destroy call. For a
  // real pool the flag picks the matching destroy function, which is why the flags are cleared
  // last.
  if (type->m_pInstancePool != nullptr && type->m_pInstancePool != kAudHeapInstances) {
    if ((type->m_u32Flags & kAudTypeBitmapPool) != 0) {
      AudPoolDestroy(static_cast<AudPool*>(type->m_pInstancePool));
    } else {
      AudBlockHeapDestroy(static_cast<AudBlockHeap*>(type->m_pInstancePool));
    }
  }
  type->m_pInstancePool = nullptr;
  type->m_u32Flags &= ~(kAudTypeBitmapPool | kAudTypeBlockHeap);
}

}  // namespace

AudType* AudRootType() { return AudState().m_bRootMade ? &g_RootType : nullptr; }

AudType* AudCreateType(AudType* parent, std::uint32_t flags, AudType* callerStorage,
                       AudInterfaceRecord* callerInterface, AudLink* callerListHead, std::uint32_t memoryHint) {
  AudEngineGlobals& state = AudState();
  // While the root itself is being made, m_bRootMade is false, so its parent stays null and it is
  // linked under nothing.
  if (parent == nullptr && state.m_bRootMade) parent = &g_RootType;
  AudType* type = callerStorage;
  // Flags are gathered in a local because the type's storage is zeroed further down.
  std::uint32_t typeFlags = 0;
  if (type == nullptr) {
    type = static_cast<AudType*>(AudPoolAlloc(state.m_pTypePool, kTypeHint));
    if (type == nullptr) return nullptr;
    typeFlags |= kAudTypePooled;
  }
  AudInterfaceRecord* record = nullptr;
  if ((flags & kAudTypeHasInterface) != 0) {
    record = callerInterface;
    if (record != nullptr) {
      typeFlags |= kAudTypeCallerInterface;
    } else {
      record = static_cast<AudInterfaceRecord*>(AudPoolAlloc(state.m_pInterfacePool, kTypeHint));
    }
    typeFlags |= kAudTypeHasInterface;
  }
  AudLink* head = nullptr;
  if ((flags & kAudTypeHasAttached) != 0) {
    head = callerListHead;
    if (head != nullptr) {
      typeFlags |= kAudTypeCallerAttached;
    } else {
      head = static_cast<AudLink*>(AudPoolAlloc(state.m_pListHeadPool, kTypeHint));
    }
    typeFlags |= kAudTypeHasAttached;
  }
  // Both optional parts are checked together, before the type is linked or written. Only what came
  // from the pools goes back: if the list head allocation fails, a pooled record and a pooled type
  // are returned, while caller storage is left alone.
  if (((flags & kAudTypeHasInterface) != 0 && record == nullptr) || ((flags & kAudTypeHasAttached) != 0 && head == nullptr)) {
    if (record != nullptr && callerInterface == nullptr) AudPoolFree(state.m_pInterfacePool, record);
    if (head != nullptr && callerListHead == nullptr) AudPoolFree(state.m_pListHeadPool, head);
    if (callerStorage == nullptr) AudPoolFree(state.m_pTypePool, type);
    return nullptr;
  }
  std::memset(static_cast<void*>(type), 0, sizeof(*type));
  type->m_u32Flags = typeFlags;
  type->m_u32MemoryHint = memoryHint;
  if (record != nullptr) {
    std::memset(static_cast<void*>(record), 0, sizeof(*record));
    AudLinkInit(&record->m_Bindings);
  }
  type->m_pInterface = record;
  if (head != nullptr) AudLinkInit(head);
  type->m_pAttached = head;
  type->m_u16InstancesPerBlock = 8;
  AudLinkInit(&type->m_Children);
  AudLinkInit(&type->m_Sibling);
  AudLinkInit(&type->m_Codecs);
  if (parent != nullptr) AudLinkInsertAfter(&parent->m_Children, &type->m_Sibling);
  return type;
}

AudType* AudSetTypeLayout(AudType* type, std::size_t bodySize, std::size_t bodyAlignment, std::size_t settingsSize) {
  if (type == nullptr || bodySize > kAudLayoutSizeMask || settingsSize > 0xFFFF) return nullptr;
  // The alignment must be a power of two up to 32768, so that its exponent (0 to 15) fits the four
  // bits above bit 27.
  if (bodyAlignment == 0 || !std::has_single_bit(bodyAlignment) || bodyAlignment > (std::size_t{1} << 15)) return nullptr;
  const std::uint32_t exponent = static_cast<std::uint32_t>(std::countr_zero(bodyAlignment));
  // Size in the low bits, alignment exponent from bit 28: a body of 288 bytes aligned to 16 gives
  // 0x120 | (4 << 28) = 0x40000120.
  type->m_u32Layout = static_cast<std::uint32_t>(bodySize) | (exponent << 28);
  type->m_u16SettingsSize = static_cast<std::uint16_t>(settingsSize);
  return type;
}

// With both tables null, one zeroed array is allocated for the type, its entries set to
// PassThrough. Otherwise the caller's tables are used in place and must outlive their use by the
// type. Null is answered on failure, with the previous tables still installed.
AudType* AudSetTypeParameters(AudType* type, AudParameterEntry* setTable, std::uint32_t setCount,
                              AudParameterEntry* getTable, std::uint32_t getCount) {
  if (type == nullptr || type->m_pInterface == nullptr || setCount > 0xFFFF || getCount > 0xFFFF) return nullptr;
  AudInterfaceRecord* const record = type->m_pInterface;
  if (setTable == nullptr && getTable == nullptr) {
    AudParameterEntry* const tables =
        static_cast<AudParameterEntry*>(AudAllocZeroed(setCount + getCount, sizeof(AudParameterEntry), kTypeHint));
    // A null result is accepted only when no entries were asked for. The check comes before the
    // old tables are freed, so running out of memory loses nothing.
    if (tables == nullptr && setCount + getCount != 0) return nullptr;
    FreeOwnedTables(type);
    for (std::uint32_t i = 0; i < setCount + getCount; ++i) tables[i].m_pfnHandler = PassThrough;
    record->m_pSetTable = tables;
    // Get entries follow the set entries: with 3 set and 2 get parameters, the get table starts at
    // index 3 of five.
    record->m_pGetTable = tables != nullptr ? tables + setCount : nullptr;
    type->m_u32Flags &= ~kAudTypeCallerTables;
  } else {
    // A missing table must count 0 entries, or later searches would read through null.
    if (setTable == nullptr) setCount = 0;
    if (getTable == nullptr) getCount = 0;
    // Both tables are prepared before the old ones are freed, so a refused table leaves the type
    // usable.
    if (!Prepare(setTable, setCount) || !Prepare(getTable, getCount)) return nullptr;
    FreeOwnedTables(type);
    record->m_pSetTable = setTable;
    record->m_pGetTable = getTable;
    type->m_u32Flags |= kAudTypeCallerTables;
  }
  record->m_u16SetCount = static_cast<std::uint16_t>(setCount);
  record->m_u16GetCount = static_cast<std::uint16_t>(getCount);
  return type;
}

// The type must list each set and get parameter of the class; order does not matter and extra
// parameters are allowed. A class without parameters is met by any type that has an interface
// record.
bool AudTypeImplements(const AudInterfaceClass* interfaceClass, const AudType* type) {
  const AudInterfaceRecord* const record = type->m_pInterface;
  if (interfaceClass == nullptr || record == nullptr) return false;
  for (std::uint32_t i = 0; i < interfaceClass->m_u16SetCount; ++i) {
    if (!Lists(record->m_pSetTable, record->m_u16SetCount, interfaceClass->m_pSetTable[i])) return false;
  }
  for (std::uint32_t i = 0; i < interfaceClass->m_u16GetCount; ++i) {
    if (!Lists(record->m_pGetTable, record->m_u16GetCount, interfaceClass->m_pGetTable[i])) return false;
  }
  return true;
}

AudType* AudBindInterface(AudType* type, AudInterfaceClass* interfaceClass) {
  if (type == nullptr || !AudTypeImplements(interfaceClass, type)) return nullptr;
  type->m_pInterface->m_pClass = interfaceClass;
  return type;
}

namespace {

// A type's binding list and its bindings' counts are taken and given back by
// the main thread and by the stream update thread (a stream's voices, nodes
// and decoders bind the same shared types): they change under this lock.
std::mutex& BindingLock() {
  static std::mutex lock;
  return lock;
}

// For callers that already hold BindingLock, which is not recursive. The count holds the users
// beyond the first: after two AudGetBinding calls it is 1, the first release lowers it to 0 and
// answers 0, and the second unlinks the binding and answers 1.
std::int32_t ReleaseBindingLocked(AudBinding* binding) {
  if (binding->m_u32RefCount > 0) {
    --binding->m_u32RefCount;
    return 0;
  }
  AudLinkRemove(&binding->m_Link);
  // Bit 0 marks memory from the caller's allocator, which is not freed here.
  if ((binding->m_u32Flags & 1) == 0) AudFree(binding);
  return 1;
}

}  // namespace

AudBinding* AudGetBinding(AudInterfaceClass* interfaceClass, AudType* type, AudAllocator allocator, void* data) {
  if (interfaceClass == nullptr || type == nullptr || type->m_pInterface == nullptr) return nullptr;
  // Held from the search to the insertion, so two threads asking for the same class cannot both
  // create a binding.
  const std::lock_guard<std::mutex> guard(BindingLock());
  AudInterfaceRecord* const record = type->m_pInterface;
  for (AudLink* link = record->m_Bindings.m_pNext; link != &record->m_Bindings; link = link->m_pNext) {
    AudBinding* const binding = AUD_CONTAINER(AudBinding, m_Link, link);
    if (binding->m_pClass == interfaceClass) {
      ++binding->m_u32RefCount;
      return binding;
    }
  }
  // Besides refusing unsuitable types, this guarantees that the loops below write each slot; the
  // memory is not cleared beforehand.
  if (!AudTypeImplements(interfaceClass, type)) return nullptr;
  const std::uint32_t setCount = interfaceClass->m_u16SetCount;
  const std::uint32_t getCount = interfaceClass->m_u16GetCount;
  // One block holds the header, then the set slots, then the get slots. For 2 set and 1 get
  // parameters that is three slots, with the get slots starting at index 2.
  const std::size_t bytes = sizeof(AudBinding) + (setCount + getCount) * sizeof(AudBindingSlot);
  AudBinding* binding;
  std::uint32_t flags = 0;
  if (allocator != nullptr) {
    binding = static_cast<AudBinding*>(allocator(nullptr, bytes, data));
    flags = 1;
  } else {
    binding = static_cast<AudBinding*>(AudAlloc(bytes, kAudHintObject | kAudModuleClasses));
  }
  if (binding == nullptr) return nullptr;
  static_assert(sizeof(AudBinding) % alignof(AudBindingSlot) == 0);
  binding->m_pClass = interfaceClass;
  binding->m_pSetSlots = reinterpret_cast<AudBindingSlot*>(binding + 1);
  binding->m_pGetSlots = binding->m_pSetSlots + setCount;
  binding->m_u32RefCount = 0;
  binding->m_u32Flags = flags;
  // Every type entry with the class parameter's GUID writes the slot: the last match wins.
  for (std::uint32_t i = 0; i < setCount; ++i) {
    for (std::uint32_t j = 0; j < record->m_u16SetCount; ++j) {
      if (SameId(record->m_pSetTable[j].m_Descriptor.m_Identity, interfaceClass->m_pSetTable[i].m_Identity)) {
        // The type's own table index is kept with the handler, since the class may list the same
        // parameter at another position.
        binding->m_pSetSlots[i] = AudBindingSlot{record->m_pSetTable[j].m_pfnHandler, static_cast<std::uint16_t>(j)};
      }
    }
  }
  for (std::uint32_t i = 0; i < getCount; ++i) {
    for (std::uint32_t j = 0; j < record->m_u16GetCount; ++j) {
      if (SameId(record->m_pGetTable[j].m_Descriptor.m_Identity, interfaceClass->m_pGetTable[i].m_Identity)) {
        binding->m_pGetSlots[i] = AudBindingSlot{record->m_pGetTable[j].m_pfnHandler, static_cast<std::uint16_t>(j)};
      }
    }
  }
  // Linked only once complete, so a search finds filled bindings only.
  AudLinkInsertAfter(&record->m_Bindings, &binding->m_Link);
  return binding;
}

// Answers 1 when the binding is gone and 0 while other users remain; after a 1 the pointer must
// not be used.
std::int32_t AudReleaseBinding(AudBinding* binding) {
  const std::lock_guard<std::mutex> guard(BindingLock());
  return ReleaseBindingLocked(binding);
}

void AudFreeAttachedRecord(AudType* type, AudAttachedRecord* record) {
  (void)type;
  AudLinkRemove(&record->m_Link);
  AudClearIdentity(&record->m_Identity);
  AudFree(record);
}

// Destroys the subtree from the leaves up. Each child unlinks itself from its parent's list, which
// is what ends the loop over the children. A null type counts as success.
std::int32_t AudDestroyType(AudType* type) {
  if (type == nullptr) return 1;
  AudEngineGlobals& state = AudState();
  while (!AudLinkEmpty(&type->m_Children)) AudDestroyType(TypeOfSibling(type->m_Children.m_pNext));
  // The type's own hook runs while its bindings, attached records, instance pool and tables still
  // exist, but after its children are gone.
  if (type->m_pfnTypeDestroy != nullptr) type->m_pfnTypeDestroy(type);
  if (AudInterfaceRecord* const record = type->m_pInterface) {
    const std::lock_guard<std::mutex> guard(BindingLock());
    while (!AudLinkEmpty(&record->m_Bindings)) {
      AudBinding* const binding = AUD_CONTAINER(AudBinding, m_Link, record->m_Bindings.m_pNext);
      // Releases until the binding is really removed, whatever its count, so binding pointers
      // still held elsewhere end here.
      while (ReleaseBindingLocked(binding) == 0) {
      }
    }
  }
  if (type->m_pAttached != nullptr) {
    while (!AudLinkEmpty(type->m_pAttached)) {
      AudFreeAttachedRecord(type, AUD_CONTAINER(AudAttachedRecord, m_Link, type->m_pAttached->m_pNext));
    }
  }
  ReleaseInstancePool(type);
  // The root is in no parent's list.
  if (type != &g_RootType) AudLinkRemove(&type->m_Sibling);
  // Needs the interface record, so it comes before that record returns to its pool.
  FreeOwnedTables(type);
  AudClearIdentity(&type->m_Identity);
  if (type->m_pAttached != nullptr && (type->m_u32Flags & kAudTypeCallerAttached) == 0) {
    AudPoolFree(state.m_pListHeadPool, type->m_pAttached);
  }
  if (type->m_pInterface != nullptr && (type->m_u32Flags & kAudTypeCallerInterface) == 0) {
    AudPoolFree(state.m_pInterfacePool, type->m_pInterface);
  }
  type->m_pAttached = nullptr;
  type->m_pInterface = nullptr;
  if (type == &g_RootType) state.m_bRootMade = false;
  // Comes last because the flags are read from the type's own storage; caller storage and the
  // static root are not returned to the pool.
  if ((type->m_u32Flags & kAudTypePooled) != 0) AudPoolFree(state.m_pTypePool, type);
  return 1;
}

// Looks at direct children only, not at deeper descendants.
bool AudTypeHasChild(const AudType* parent, const AudType* type) {
  for (const AudLink* link = parent->m_Children.m_pNext; link != &parent->m_Children; link = link->m_pNext) {
    if (link == &type->m_Sibling) return true;
  }
  return false;
}

// A null start means the root. When the start itself matches, outParent stays null, as it does
// when nothing matches.
AudType* AudWalkTypes(AudType* start, AudType** outParent, AudTypeTest test, void* data, bool testStart) {
  if (outParent != nullptr) *outParent = nullptr;
  if (start == nullptr) start = AudRootType();
  if (start == nullptr) return nullptr;
  if (testStart && test(start, data)) return start;
  return Walk(start, outParent, test, data);
}

AudType* AudFindTypeById(AudType* start, const AudGuid* id, AudType** outParent) {
  // The walk passes its data as a non-const pointer, so the test gets a local copy of the id.
  AudGuid copy = *id;
  return AudWalkTypes(
      start, outParent,
      [](AudType* type, void* data) {
        return type->m_Identity.m_pId != nullptr &&
               std::memcmp(type->m_Identity.m_pId, data, sizeof(AudGuid)) == 0;
      },
      &copy, true);
}

// Uses the walk for its side effect: the test answers true, which stops the walk, only after a
// failed push, so otherwise the whole subtree is visited.
std::int32_t AudCollectTypesImplementing(AudType* start, const AudInterfaceClass* interfaceClass, AudLink* list) {
  struct Collect {
    const AudInterfaceClass* m_pClass;
    AudLink* m_pList;
    bool m_bFailed;
  } collect{interfaceClass, list, false};
  AudWalkTypes(
      start, nullptr,
      [](AudType* type, void* data) {
        Collect* const c = static_cast<Collect*>(data);
        const AudInterfaceRecord* const record = type->m_pInterface;
        // Types without parameters are passed over, even for an empty class that AudTypeImplements
        // would accept.
        if (c->m_bFailed || record == nullptr || record->m_u16SetCount + record->m_u16GetCount == 0) return c->m_bFailed;
        if (AudTypeImplements(c->m_pClass, type) && AudListPush(c->m_pList, type) == nullptr) c->m_bFailed = true;
        return c->m_bFailed;
      },
      &collect, true);
  // On failure the list passed in is cleared instead of being left partly filled.
  if (collect.m_bFailed) {
    AudListClear(list);
    return 0;
  }
  return 1;
}

std::int32_t AudTypesOpen() {
  AudEngineGlobals& state = AudState();
  const std::uint32_t hint = kAudHintGlobal | kAudModuleTypes;
  state.m_pTypePool = AudPoolCreate(sizeof(AudType), kTypesPerBlock, alignof(AudType), 0, nullptr, hint);
  state.m_pInterfacePool =
      AudPoolCreate(sizeof(AudInterfaceRecord), kTypesPerBlock, alignof(AudInterfaceRecord), 0, nullptr, hint);
  state.m_pListHeadPool = AudPoolCreate(sizeof(AudLink), kTypesPerBlock, alignof(AudLink), 0, nullptr, hint);
  AudType* root = nullptr;
  if (state.m_pTypePool != nullptr && state.m_pInterfacePool != nullptr && state.m_pListHeadPool != nullptr) {
    // Must be false here, or a stale value would make AudCreateType link the root under itself.
    state.m_bRootMade = false;
    root = AudCreateType(nullptr, 0, &g_RootType, nullptr, nullptr, kAudHintObject | kAudModuleTypes);
  }
  if (root == nullptr) {
    AudTypesClose();
    return 0;
  }
  AudSetIdentity(&root->m_Identity, &kRootTypeId, nullptr);
  root->m_u16InstancesPerBlock = 1;
  // Set only once the root is complete; from here on a null parent means the root.
  state.m_bRootMade = true;
  return 1;
}

void AudTypesClose() {
  AudEngineGlobals& state = AudState();
  // Destroying the types gives their records and list heads back to the pools, so the pools must
  // still exist. This also clears m_bRootMade.
  if (state.m_bRootMade) AudDestroyType(&g_RootType);
  AudPoolDestroy(state.m_pListHeadPool);
  AudPoolDestroy(state.m_pInterfacePool);
  AudPoolDestroy(state.m_pTypePool);
  state.m_pListHeadPool = nullptr;
  state.m_pInterfacePool = nullptr;
  state.m_pTypePool = nullptr;
}
