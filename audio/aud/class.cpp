/*
 * Keeps the interface classes in one list in the engine state, each with an identity and a set and
 * a get table of parameter descriptors. AudClassesOpen has to run first, as it prepares the list
 * and the record pool. A class is then initialised, given its tables, found by id and finally
 * released. Two flags record whether the caller owns the record and the tables, and release gives
 * back only what was allocated here.
 */
#include <cstring>

#include "audio/aud/detail/engine_state.h"
#include "audio/aud/memory.h"
#include "audio/aud/object_model.h"

namespace {

constexpr std::uint32_t kClassesPerBlock = 16;
constexpr std::uint32_t kClassHint = kAudHintObject | kAudModuleClasses;

// Clears pointers and counts whoever owns the tables, so a second call does nothing. The
// caller-tables flag must still describe the old tables here, which is why callers change it
// afterwards.
void FreeOwnedTables(AudInterfaceClass* interfaceClass) {
  // Owned tables are one allocation, the set table first.
  if ((interfaceClass->m_u32Flags & kAudClassCallerTables) == 0 && interfaceClass->m_pSetTable != nullptr) {
    AudFree(interfaceClass->m_pSetTable);
  }
  interfaceClass->m_pSetTable = nullptr;
  interfaceClass->m_pGetTable = nullptr;
  interfaceClass->m_u16SetCount = 0;
  interfaceClass->m_u16GetCount = 0;
}

// Resolves the value types in place and stops at the first failure, leaving the entries before it
// resolved.
bool Resolve(AudParameterDescriptor* table, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (AudResolveValueTypeRef(&table[i].m_ValueType) == nullptr) return false;
  }
  return true;
}

}  // namespace

AudInterfaceClass* AudInitClass(AudInterfaceClass* callerStorage) {
  AudEngineGlobals& state = AudState();
  AudInterfaceClass* interfaceClass = callerStorage;
  if (interfaceClass == nullptr) {
    interfaceClass = static_cast<AudInterfaceClass*>(AudPoolAlloc(state.m_pClassPool, kClassHint));
    if (interfaceClass == nullptr) return nullptr;
  }
  // Caller storage is wiped as well, links included, so a class still in the list must be released
  // before it is initialised again.
  std::memset(static_cast<void*>(interfaceClass), 0, sizeof(*interfaceClass));
  interfaceClass->m_u32Flags = callerStorage != nullptr ? kAudClassCallerStorage : 0;
  AudLinkInsertAfter(&state.m_Classes, &interfaceClass->m_Link);
  return interfaceClass;
}

AudInterfaceClass* AudSetClassParameters(AudInterfaceClass* interfaceClass, AudParameterDescriptor* setTable,
                                         std::uint32_t setCount, AudParameterDescriptor* getTable,
                                         std::uint32_t getCount) {
  // The counts are stored in 16 bits, so larger ones are refused instead of being cut.
  if (interfaceClass == nullptr || setCount > 0xFFFF || getCount > 0xFFFF) return nullptr;
  if (setTable == nullptr && getTable == nullptr) {
    // With no table given, one zeroed allocation holds both: for 6 set and 5 get entries it has 11
    // descriptors and the get table starts at index 6. A total of 0 is valid and may leave both
    // pointers null.
    AudParameterDescriptor* const tables = static_cast<AudParameterDescriptor*>(
        AudAllocZeroed(setCount + getCount, sizeof(AudParameterDescriptor), kClassHint));
    if (tables == nullptr && setCount + getCount != 0) return nullptr;
    FreeOwnedTables(interfaceClass);
    interfaceClass->m_pSetTable = tables;
    interfaceClass->m_pGetTable = tables != nullptr ? tables + setCount : nullptr;
    interfaceClass->m_u32Flags &= ~kAudClassCallerTables;
  } else {
    // Both tables are resolved before the old ones are dropped, so on failure the class keeps its
    // previous tables. A null table counts as empty whatever its count says.
    if (!Resolve(setTable, setTable != nullptr ? setCount : 0) || !Resolve(getTable, getTable != nullptr ? getCount : 0)) {
      return nullptr;
    }
    FreeOwnedTables(interfaceClass);
    interfaceClass->m_pSetTable = setTable;
    interfaceClass->m_pGetTable = getTable;
    if (setTable == nullptr) setCount = 0;
    if (getTable == nullptr) getCount = 0;
    interfaceClass->m_u32Flags |= kAudClassCallerTables;
  }
  interfaceClass->m_u16SetCount = static_cast<std::uint16_t>(setCount);
  interfaceClass->m_u16GetCount = static_cast<std::uint16_t>(getCount);
  return interfaceClass;
}

AudInterfaceClass* AudFindClass(const AudGuid* id) {
  AudEngineGlobals& state = AudState();
  for (AudLink* link = state.m_Classes.m_pNext; link != &state.m_Classes; link = link->m_pNext) {
    AudInterfaceClass* const interfaceClass = AUD_CONTAINER(AudInterfaceClass, m_Link, link);
    // Classes that have not been given an id are passed over.
    if (interfaceClass->m_Identity.m_pId != nullptr && AudCompareGuid(interfaceClass->m_Identity.m_pId, id) == 0) {
      return interfaceClass;
    }
  }
  return nullptr;
}

std::int32_t AudReleaseClass(AudInterfaceClass* interfaceClass) {
  if (interfaceClass == nullptr) return 1;
  // The hook runs while tables, identity and link are still intact. Unlinking must come before the
  // pool takes the record, because the link lies inside it.
  if (interfaceClass->m_pfnDestroy != nullptr) interfaceClass->m_pfnDestroy(interfaceClass);
  FreeOwnedTables(interfaceClass);
  AudLinkRemove(&interfaceClass->m_Link);
  AudClearIdentity(&interfaceClass->m_Identity);
  if ((interfaceClass->m_u32Flags & kAudClassCallerStorage) == 0) AudPoolFree(AudState().m_pClassPool, interfaceClass);
  return 1;
}

std::int32_t AudClassesOpen() {
  AudEngineGlobals& state = AudState();
  AudLinkInit(&state.m_Classes);
  state.m_pClassPool = AudPoolCreate(sizeof(AudInterfaceClass), kClassesPerBlock, alignof(AudInterfaceClass), 0,
                                     nullptr, kAudHintGlobal | kAudModuleClasses);
  return state.m_pClassPool != nullptr ? 1 : 0;
}

// Each release unlinks the head of the list, which ends the loop; the pool goes only after its
// records.
void AudClassesClose() {
  AudEngineGlobals& state = AudState();
  while (!AudLinkEmpty(&state.m_Classes)) AudReleaseClass(AUD_CONTAINER(AudInterfaceClass, m_Link, state.m_Classes.m_pNext));
  AudPoolDestroy(state.m_pClassPool);
  state.m_pClassPool = nullptr;
}
