/*
 * Keeps a shared list of value types, looked up by GUID, where a type has a code, an optional base
 * type and room for a minimum and a maximum. AudValueTypesOpen must run first: it sets up the list
 * and the pools, then sends the built-in table through AudRegisterValueTypes. Registration finds
 * the base, has AudCreateValueType allocate and link the record, then fills in base and identity.
 * Destroying a type takes the types based on it along, and closing empties the list before the
 * pools go, because records and limits may live in those pools.
 */
#include <cfloat>
#include <cstring>
#include <limits>

#include "audio/aud/detail/engine_state.h"
#include "audio/aud/memory.h"
#include "audio/aud/object_model.h"

// Zero means equal. The same pointer, two nulls included, is settled without reading memory;
// otherwise both must point at a full GUID. The sign comes from comparing raw bytes in memory
// order.
std::int32_t AudCompareGuid(const AudGuid* a, const AudGuid* b) {
  if (a == b) return 0;
  return std::memcmp(a, b, sizeof(AudGuid));
}

// Replaces both pointers and frees the old ones that the identity owned. An old pointer passed in
// again is kept, since freeing it would leave the identity pointing at released memory. The new
// pointers are stored, not copied, and count as borrowed until a caller sets the ownership flags
// again.
void AudSetIdentity(AudIdentity* identity, const AudGuid* id, const char* name) {
  if ((identity->m_u32Flags & kAudIdentityOwnsId) != 0 && identity->m_pId != id) {
    AudPoolFree(AudGuidStore(), const_cast<AudGuid*>(identity->m_pId));
  }
  if ((identity->m_u32Flags & kAudIdentityOwnsName) != 0 && identity->m_pName != name) {
    AudFree(const_cast<char*>(identity->m_pName));
  }
  identity->m_u32Flags &= ~(kAudIdentityOwnsId | kAudIdentityOwnsName);
  identity->m_pId = id;
  identity->m_pName = name;
}

void AudClearIdentity(AudIdentity* identity) { AudSetIdentity(identity, nullptr, nullptr); }

// The built-in value types.
const AudGuid kAudValueFloat32{0x5195A8A5, 0x91DD, 0x4DB3, {0xBA, 0x75, 0x97, 0xA8, 0xFC, 0xEC, 0x73, 0x79}};
const AudGuid kAudValueInt8{0xFA38E91C, 0x41CD, 0x496A, {0xB3, 0xCB, 0xCF, 0x27, 0xF1, 0x37, 0x6C, 0xE7}};
const AudGuid kAudValueUInt8{0x6D23AD3F, 0x339E, 0x495E, {0x91, 0x8D, 0x33, 0x13, 0xA8, 0x2D, 0xE3, 0xF7}};
const AudGuid kAudValueInt16{0x1FA3D753, 0xD63C, 0x4CD9, {0xA5, 0x54, 0x06, 0xFE, 0x6C, 0x9A, 0xE9, 0x72}};
const AudGuid kAudValueUInt16{0x66ACDEEE, 0xD01E, 0x41CA, {0x8B, 0x68, 0x39, 0x98, 0xAB, 0x6C, 0x0E, 0x5C}};
const AudGuid kAudValueInt32{0xB587511A, 0x9B95, 0x46BF, {0xAD, 0x19, 0x5F, 0xFA, 0x22, 0x80, 0x6E, 0x05}};
const AudGuid kAudValueUInt32{0x2BB5DC2F, 0xBC08, 0x4CAF, {0xB9, 0xE6, 0x4D, 0x62, 0xEE, 0x2F, 0xB3, 0xBE}};
const AudGuid kAudValueInt64{0xA4BE9E52, 0x0CE2, 0x4C01, {0x83, 0x94, 0xFC, 0xB4, 0x97, 0x7A, 0x6E, 0x5D}};
const AudGuid kAudValueUInt64{0x519BECE7, 0x4982, 0x42D5, {0x96, 0x87, 0xE4, 0x8C, 0xC4, 0x5C, 0x51, 0x5F}};
const AudGuid kAudValueBytes8{0x8427D6BE, 0xF551, 0x4F5C, {0x9B, 0xCC, 0x2C, 0x3F, 0x99, 0x9F, 0xC2, 0x87}};
const AudGuid kAudValueBytes12{0x808B62EF, 0xE2B6, 0x496A, {0xBD, 0x7A, 0xA3, 0x83, 0x33, 0xF2, 0xF3, 0x06}};
const AudGuid kAudValueBoolean{0x0DD9C91A, 0x1A92, 0x45C9, {0xA6, 0xA6, 0x26, 0x94, 0xDE, 0xC7, 0xB3, 0x72}};
const AudGuid kAudValuePointer{0x2B2E61B9, 0xF455, 0x4D35, {0x96, 0xD2, 0x49, 0xF9, 0x5B, 0xB4, 0x55, 0xE9}};
const AudGuid kAudValuePointers64{0x0BE256AB, 0xBCBD, 0x4720, {0x88, 0x66, 0x7C, 0x70, 0x30, 0x29, 0x48, 0xF4}};
const AudGuid kAudValuePointers92{0xDF239C5A, 0x86D6, 0x4248, {0xAA, 0x7A, 0xCB, 0x95, 0xBC, 0x1F, 0xCA, 0x43}};

namespace {

constexpr std::uint32_t kValuesPerBlock = 8;
constexpr std::uint32_t kValueTypesPerBlock = 16;
constexpr std::uint32_t kValueHint = kAudHintObject | kAudModuleValueTypes;

// Maps a byte size to its place in m_apValuePools, which AudValueTypesOpen fills in the same
// order: 8 bytes gives index 3. Size 0, from a code without a known size, gives -1, and the type
// then gets no stored limits.
std::int32_t PoolIndex(std::uint32_t size) {
  switch (size) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    default: return -1;
  }
}

AudValueType* Find(const AudGuid* id) { return AudFindValueType(&AudState().m_ValueTypes, id); }

// Limits of the built-in table: minimum then maximum of the entry's size.
const float kFloatLimits[2] = {FLT_MIN, FLT_MAX};
const std::int8_t kInt8Limits[2] = {-128, 127};
const std::uint8_t kUInt8Limits[2] = {0, 255};
const std::int16_t kInt16Limits[2] = {-32768, 32767};
const std::uint16_t kUInt16Limits[2] = {0, 65535};
const std::int32_t kInt32Limits[2] = {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
const std::uint32_t kUInt32Limits[2] = {0, std::numeric_limits<std::uint32_t>::max()};
const std::int64_t kInt64Limits[2] = {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
const std::uint64_t kUInt64Limits[2] = {0, std::numeric_limits<std::uint64_t>::max()};
const std::uint32_t kCount8[2] = {0, 8};
const std::uint32_t kCount12[2] = {0, 12};
const std::int32_t kBooleanLimits[2] = {0, 1};
const std::uint32_t kCount64[2] = {0, 64};
const std::uint32_t kCount92[2] = {0, 92};

// Order matters: a base must already be in the list when an entry names it, so Int32 stands before
// Boolean, UInt8 before the byte arrays and the pointer before the pointer arrays.
const AudValueTypeDefinition kBuiltins[] = {
    {nullptr, 1024, 4, kFloatLimits, &kAudValueFloat32, nullptr, nullptr, nullptr},
    {nullptr, 2, 1, kInt8Limits, &kAudValueInt8, nullptr, nullptr, nullptr},
    {nullptr, 1, 1, kUInt8Limits, &kAudValueUInt8, nullptr, nullptr, nullptr},
    {nullptr, 8, 2, kInt16Limits, &kAudValueInt16, nullptr, nullptr, nullptr},
    {nullptr, 4, 2, kUInt16Limits, &kAudValueUInt16, nullptr, nullptr, nullptr},
    {nullptr, 32, 4, kInt32Limits, &kAudValueInt32, nullptr, nullptr, nullptr},
    {nullptr, 16, 4, kUInt32Limits, &kAudValueUInt32, nullptr, nullptr, nullptr},
    {nullptr, 128, 8, kInt64Limits, &kAudValueInt64, nullptr, nullptr, nullptr},
    {nullptr, 64, 8, kUInt64Limits, &kAudValueUInt64, nullptr, nullptr, nullptr},
    {nullptr, kAudValueArray, 4, kCount8, &kAudValueBytes8, &kAudValueUInt8, nullptr, nullptr},
    {nullptr, kAudValueArray, 4, kCount12, &kAudValueBytes12, &kAudValueUInt8, nullptr, nullptr},
    {nullptr, kAudValueDerived, 4, kBooleanLimits, &kAudValueBoolean, &kAudValueInt32, nullptr, nullptr},
    {nullptr, kAudValueReference, 4, nullptr, &kAudValuePointer, nullptr, nullptr, nullptr},
    {nullptr, kAudValueArray, 4, kCount64, &kAudValuePointers64, &kAudValuePointer, nullptr, nullptr},
    {nullptr, kAudValueArray, 4, kCount92, &kAudValuePointers92, &kAudValuePointer, nullptr, nullptr},
};

}  // namespace

std::uint32_t AudValueTypeSize(std::uint32_t code) {
  switch (code) {
    case 1: case 2: return 1;
    case 4: case 8: return 2;
    case 16: case 32: case 1024: case 2048: case 4096: case 8192: return 4;
    case 64: case 128: return 8;
    case 256: case 512: return 16;
    default: return 0;
  }
}

// Links a new record into the shared list and returns it without base or identity, which the
// caller fills in. Flag 0x1 marks a record and 0x2 limits that lie in the caller's memory, so
// destruction leaves them alone. Caller storage must hold two values, minimum first: for code 64
// the size is 8, so the maximum sits at byte 8.
AudValueType* AudCreateValueType(std::uint32_t code, const void* minimum, const void* maximum,
                                 AudValueType* callerRecord, void* callerValues) {
  AudEngineGlobals& state = AudState();
  AudValueType* type = callerRecord;
  if (type == nullptr) {
    type = static_cast<AudValueType*>(AudPoolAlloc(state.m_pValueTypePool, kValueHint));
    if (type == nullptr) return nullptr;
    type->m_u32Flags = 0;
  } else {
    type->m_u32Flags = 0x1;
  }
  type->m_pMinimum = nullptr;
  type->m_pMaximum = nullptr;
  const std::uint32_t size = AudValueTypeSize(code);
  const std::int32_t pool = PoolIndex(size);
  if (pool >= 0) {
    if (callerValues != nullptr) {
      type->m_pMinimum = callerValues;
      type->m_pMaximum = static_cast<char*>(callerValues) + size;
      type->m_u32Flags |= 0x2;
    } else {
      type->m_pMinimum = AudPoolAlloc(state.m_apValuePools[pool], kValueHint);
      type->m_pMaximum = AudPoolAlloc(state.m_apValuePools[pool], kValueHint);
      if (type->m_pMinimum == nullptr || type->m_pMaximum == nullptr) {
        // The record is not in the list yet, so a failure has only memory to give back.
        AudPoolFree(state.m_apValuePools[pool], type->m_pMinimum);
        AudPoolFree(state.m_apValuePools[pool], type->m_pMaximum);
        if (callerRecord == nullptr) AudPoolFree(state.m_pValueTypePool, type);
        return nullptr;
      }
    }
    // A missing limit is stored as zero, so a sized type made without limits has both at 0.
    if (minimum != nullptr) {
      std::memcpy(type->m_pMinimum, minimum, size);
    } else {
      std::memset(type->m_pMinimum, 0, size);
    }
    if (maximum != nullptr) {
      std::memcpy(type->m_pMaximum, maximum, size);
    } else {
      std::memset(type->m_pMaximum, 0, size);
    }
  }
  type->m_Identity = AudIdentity{nullptr, nullptr, 0};
  type->m_u32Code = code;
  type->m_pBase = nullptr;
  AudCountedListPush(&state.m_ValueTypes, &type->m_Link);
  return type;
}

// Null is accepted, which covers a lookup by id that found nothing. The record itself goes last,
// since the steps before it still read its flags, link and identity.
void AudDestroyValueType(AudValueType* type, bool recursive) {
  if (type == nullptr) return;
  AudEngineGlobals& state = AudState();
  // Derived types go first; they are destroyed with their own derived types
  // too, since a type left behind would keep a dangling base.
  (void)recursive;
  for (AudLink* link = state.m_ValueTypes.m_Head.m_pNext; link != &state.m_ValueTypes.m_Head;) {
    AudValueType* const other = AUD_CONTAINER(AudValueType, m_Link, link);
    if (other->m_pBase == type) {
      AudDestroyValueType(other, true);
      link = state.m_ValueTypes.m_Head.m_pNext;  // the list changed; start over
      continue;
    }
    link = link->m_pNext;
  }
  if ((type->m_u32Flags & 0x2) == 0 && type->m_pMinimum != nullptr) {
    // Derived codes keep the values of the code they were made with.
    for (AudPool* const pool : state.m_apValuePools) {
      // Boolean shows why the code cannot name the pool: it was created with code 32, four bytes,
      // and registration then changed m_u32Code.
      AudPoolFree(pool, type->m_pMinimum);
      AudPoolFree(pool, type->m_pMaximum);
    }
  }
  AudCountedListRemove(&state.m_ValueTypes, &type->m_Link);
  AudClearIdentity(&type->m_Identity);
  if ((type->m_u32Flags & 0x1) == 0) AudPoolFree(state.m_pValueTypePool, type);
}

// Registers the entries in order, all or none: the first failure destroys those already made and
// returns null, success returns the table. A base must be registered before the entry that names
// it. The ids are kept by pointer, so the table's GUIDs must outlive the types.
const AudValueTypeDefinition* AudRegisterValueTypes(const AudValueTypeDefinition* table, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const AudValueTypeDefinition& definition = table[i];
    AudValueType* base = nullptr;
    if (definition.m_pBaseId != nullptr) base = Find(definition.m_pBaseId);
    const char* const limits = static_cast<const char*>(definition.m_pLimits);
    const void* const minimum = limits;
    // The limits are two packed values, so the maximum starts one size in: for Int16, with size 2,
    // it is the value at byte 2, 32767.
    const void* const maximum = limits != nullptr ? limits + definition.m_u32Size : nullptr;
    AudValueType* type = nullptr;
    bool ok = definition.m_pBaseId == nullptr || base != nullptr;
    if (ok && definition.m_u32Code == kAudValueArray) {
      ok = base != nullptr;
      if (ok) type = AudCreateValueType(kAudValueArray, minimum, maximum, definition.m_pCallerRecord,
                                        definition.m_pCallerValues);
      // The combined code is written after creation, because the plain array code chose the
      // storage. With UInt8 as base, code 1, it becomes kAudValueArray plus 1 with
      // kAudValueDerived or-ed in.
      if (type != nullptr) type->m_u32Code = (kAudValueArray + base->m_u32Code) | kAudValueDerived;
    } else if (ok && definition.m_u32Code == kAudValueDerived) {
      // A derived type is stored like its base, so the sizes must agree: Boolean gives 4, and
      // Int32 with code 32 takes 4.
      ok = base != nullptr && definition.m_u32Size == AudValueTypeSize(base->m_u32Code);
      if (ok) type = AudCreateValueType(base->m_u32Code, minimum, maximum, definition.m_pCallerRecord,
                                        definition.m_pCallerValues);
      if (type != nullptr) type->m_u32Code = base->m_u32Code | kAudValueDerived;
    } else if (ok && definition.m_u32Code == kAudValueReference) {
      // A reference copies its base's values when their size matches its own.
      const bool copy = base != nullptr && AudValueTypeSize(base->m_u32Code) == AudValueTypeSize(kAudValueReference);
      type = AudCreateValueType(kAudValueReference, copy ? base->m_pMinimum : nullptr,
                                copy ? base->m_pMaximum : nullptr, definition.m_pCallerRecord,
                                definition.m_pCallerValues);
    } else if (ok) {
      // The size locates the maximum, so a wrong one would copy from the wrong bytes. An entry
      // without limits needs no such check.
      ok = limits == nullptr || definition.m_u32Size == AudValueTypeSize(definition.m_u32Code);
      if (ok) type = AudCreateValueType(definition.m_u32Code, minimum, maximum, definition.m_pCallerRecord,
                                        definition.m_pCallerValues);
    }
    // A null type covers rejected entries as well as failed allocation. Going backwards removes
    // derived types before their bases.
    if (type == nullptr) {
      for (std::uint32_t j = i; j-- > 0;) AudDestroyValueType(Find(table[j].m_pId), true);
      return nullptr;
    }
    // Set after creation, which clears both fields. The id lets later entries find this type, and
    // the base pointer lets AudDestroyValueType find it as a dependent.
    type->m_pBase = base;
    AudSetIdentity(&type->m_Identity, definition.m_pId, definition.m_pName);
  }
  return table;
}

// Turns a reference that holds a GUID, kind 1, into one that holds the type record, kind 0, in
// place. Other kinds come back as they are. An unknown id returns null and leaves the reference
// unchanged, so it can be resolved later, once the type is registered.
AudValueTypeRef* AudResolveValueTypeRef(AudValueTypeRef* reference) {
  if (reference->m_u32Kind != 1) return reference;
  AudValueType* const type = Find(static_cast<const AudGuid*>(reference->m_pPointer));
  if (type == nullptr) return nullptr;
  reference->m_pPointer = type;
  reference->m_u32Kind = 0;
  return reference;
}

AudValueType* AudFindValueType(const AudGuid* id) { return Find(id); }
std::uint32_t AudValueTypeCount() { return AudState().m_ValueTypes.m_u32Count; }

// Returns 1 on success and 0 after undoing a failed setup. The list is initialised before the
// pools because AudValueTypesClose walks it on the failure path.
std::int32_t AudValueTypesOpen() {
  AudEngineGlobals& state = AudState();
  AudCountedListInit(&state.m_ValueTypes);
  static constexpr std::uint32_t kSizes[5] = {1, 2, 4, 8, 16};
  for (int i = 0; i < 5; ++i) {
    state.m_apValuePools[i] =
        AudPoolCreate(kSizes[i], kValuesPerBlock, kSizes[i], 0, nullptr, kAudHintGlobal | kAudModuleValueTypes);
  }
  state.m_pValueTypePool = AudPoolCreate(sizeof(AudValueType), kValueTypesPerBlock, alignof(AudValueType), 0,
                                         nullptr, kAudHintGlobal | kAudModuleValueTypes);
  bool ok = state.m_pValueTypePool != nullptr;
  for (AudPool* const pool : state.m_apValuePools) ok = ok && pool != nullptr;
  if (ok) ok = AudRegisterValueTypes(kBuiltins, sizeof(kBuiltins) / sizeof(kBuiltins[0])) != nullptr;
  if (!ok) AudValueTypesClose();
  return ok ? 1 : 0;
}

// Types go before pools, since destroying a type returns its memory to them. The loop ends because
// a call unlinks at least the type it is given.
void AudValueTypesClose() {
  AudEngineGlobals& state = AudState();
  // The oldest first: bases take their derived types with them.
  while (!AudLinkEmpty(&state.m_ValueTypes.m_Head)) {
    AudDestroyValueType(AUD_CONTAINER(AudValueType, m_Link, state.m_ValueTypes.m_Head.m_pPrev), true);
  }
  for (AudPool*& pool : state.m_apValuePools) {
    AudPoolDestroy(pool);
    pool = nullptr;
  }
  AudPoolDestroy(state.m_pValueTypePool);
  state.m_pValueTypePool = nullptr;
}
