#pragma once
// The audio engine's object model.
//
// Every piece of the engine is an AudType: a GUID-named record in a tree under
// the root type that declares the parameters its instances accept (set) and
// report (get) and carries the callbacks that create, update and destroy its
// instances. Clients create an AudHandle on a new AudInstance, bound to an
// AudInterfaceClass (a GUID-keyed parameter list), and set and get parameters
// through the handle by their index in the class. Setters only store values;
// frame pre- and post-updates turn them into work.
//
// Main thread only: the object model takes no lock. Results are pointers (null
// on failure) or 1/0. Record sizes come from sizeof; nothing here depends on
// the 32-bit layout.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audio/aud/link.h"

struct AudPool;
struct AudInstance;
struct AudType;

struct AudGuid {
  std::uint32_t m_u32Data1;
  std::uint16_t m_u16Data2;
  std::uint16_t m_u16Data3;
  std::uint8_t m_au8Data4[8];
};
static_assert(sizeof(AudGuid) == 16);

// 0 when equal byte for byte, else the sign of the first differing byte.
std::int32_t AudCompareGuid(const AudGuid* a, const AudGuid* b);

// Begins every engine record.
struct AudIdentity {
  const AudGuid* m_pId;
  const char* m_pName;  // may be null
  std::uint32_t m_u32Flags;
};
inline constexpr std::uint32_t kAudIdentityOwnsId = 0x1;    // the id returns to the GUID store
inline constexpr std::uint32_t kAudIdentityOwnsName = 0x2;  // the name is freed to the heap

// Releases an owned previous id or name and stores the new pointers (not owned).
void AudSetIdentity(AudIdentity* identity, const AudGuid* id, const char* name);
void AudClearIdentity(AudIdentity* identity);

// ---- Value types ------------------------------------------------------------

struct AudValueType {
  AudIdentity m_Identity;
  void* m_pMinimum;
  void* m_pMaximum;
  std::uint32_t m_u32Code;
  AudValueType* m_pBase;  // for derived types
  std::uint32_t m_u32Flags;  // bit 0 caller's record, bit 1 caller's value storage
  AudLink m_Link;            // in the engine's value-type list
};

inline constexpr std::uint32_t kAudValueDerived = 0x4000;
inline constexpr std::uint32_t kAudValueReference = 4096;
inline constexpr std::uint32_t kAudValueArray = 8192;

std::uint32_t AudValueTypeSize(std::uint32_t code);  // 0 for codes without values

// A value-type reference as parameter tables hold it.
struct AudValueTypeRef {
  const void* m_pPointer;  // kind 1: the GUID still to resolve; kind 0: the AudValueType
  std::uint32_t m_u32Kind;
};

// An entry of a value-type definition table.
struct AudValueTypeDefinition {
  const char* m_pName;
  std::uint32_t m_u32Code;
  std::uint32_t m_u32Size;
  const void* m_pLimits;  // minimum then maximum, each m_u32Size bytes; may be null
  const AudGuid* m_pId;
  const AudGuid* m_pBaseId;  // may be null
  AudValueType* m_pCallerRecord;
  void* m_pCallerValues;
};

AudValueType* AudCreateValueType(std::uint32_t code, const void* minimum, const void* maximum,
                                 AudValueType* callerRecord, void* callerValues);
void AudDestroyValueType(AudValueType* type, bool recursive);
const AudValueTypeDefinition* AudRegisterValueTypes(const AudValueTypeDefinition* table, std::uint32_t count);
AudValueTypeRef* AudResolveValueTypeRef(AudValueTypeRef* reference);
AudValueType* AudFindValueType(const AudGuid* id);
std::uint32_t AudValueTypeCount();

// The 15 built-in value types.
extern const AudGuid kAudValueFloat32;
extern const AudGuid kAudValueInt8;
extern const AudGuid kAudValueUInt8;
extern const AudGuid kAudValueInt16;
extern const AudGuid kAudValueUInt16;
extern const AudGuid kAudValueInt32;
extern const AudGuid kAudValueUInt32;
extern const AudGuid kAudValueInt64;
extern const AudGuid kAudValueUInt64;
extern const AudGuid kAudValueBytes8;
extern const AudGuid kAudValueBytes12;
extern const AudGuid kAudValueBoolean;
extern const AudGuid kAudValuePointer;
extern const AudGuid kAudValuePointers64;
extern const AudGuid kAudValuePointers92;

// ---- Parameters and classes ------------------------------------------------

struct AudParameterDescriptor {
  AudIdentity m_Identity;  // the parameter GUID
  AudValueTypeRef m_ValueType;
};

// Handlers receive the instance, their index in the type's table and a pointer
// to the value (or to the out value of a get), and answer the instance or null.
using AudParameterHandler = AudInstance* (*)(AudInstance* instance, std::uint32_t index, void* value);

struct AudParameterEntry {
  AudParameterDescriptor m_Descriptor;
  AudParameterHandler m_pfnHandler;  // null is replaced by a pass-through at registration
};

// A handler's value as a T, and a get handler's out value from one: the bytes
// carry no alignment.
template <class T>
T AudParameterRead(const void* value) {
  T t;
  std::memcpy(&t, value, sizeof(T));
  return t;
}
template <class T>
void AudParameterWrite(void* value, const T& t) {
  std::memcpy(value, &t, sizeof(T));
}

struct AudInterfaceClass {
  AudIdentity m_Identity;
  AudParameterDescriptor* m_pGetTable;
  AudParameterDescriptor* m_pSetTable;
  std::uint16_t m_u16SetCount;
  std::uint16_t m_u16GetCount;
  std::uint32_t m_u32Flags;  // bit 0 the tables are the caller's; bit 1 the record is the caller's
  void (*m_pfnDestroy)(AudInterfaceClass* interfaceClass);
  AudLink m_Link;  // in the engine's class list
};
inline constexpr std::uint32_t kAudClassCallerTables = 0x1;
inline constexpr std::uint32_t kAudClassCallerStorage = 0x2;

AudInterfaceClass* AudInitClass(AudInterfaceClass* callerStorage);
AudInterfaceClass* AudSetClassParameters(AudInterfaceClass* interfaceClass, AudParameterDescriptor* setTable,
                                         std::uint32_t setCount, AudParameterDescriptor* getTable,
                                         std::uint32_t getCount);
AudInterfaceClass* AudFindClass(const AudGuid* id);
std::int32_t AudReleaseClass(AudInterfaceClass* interfaceClass);

// ---- Types -----------------------------------------------------------------

struct AudInterfaceRecord {
  AudInterfaceClass* m_pClass;  // null until AudBindInterface
  AudLink m_Bindings;
  std::uint16_t m_u16SetCount;
  std::uint16_t m_u16GetCount;
  AudParameterEntry* m_pSetTable;
  AudParameterEntry* m_pGetTable;
};

// Memory supplied by a caller: called with null to allocate `size` bytes and
// with a block to free it (the answer is then ignored).
using AudAllocator = void* (*)(void* memory, std::size_t size, void* data);

struct AudType {
  AudIdentity m_Identity;
  std::uint32_t m_u32Flags;  // kAudType*
  AudLink m_Children;        // types created under this one, newest first
  AudLink m_Sibling;         // in the parent's child list
  AudLink m_Codecs;
  AudInstance* (*m_pfnInstanceInit)(AudInstance* instance, AudInstance* parent, void* settings,
                                    AudAllocator allocator, void* allocatorData);
  AudInstance* (*m_pfnPreUpdate)(AudInstance* instance);
  AudInstance* (*m_pfnPostUpdate)(AudInstance* instance);
  void (*m_pfnInstanceDestroy)(AudInstance* instance, AudAllocator allocator, void* allocatorData);
  void (*m_pfnTypeDestroy)(AudType* type);
  void (*m_pfnDefaultSettings)(void* unused, void* settings);
  std::uint32_t m_u32Layout;  // bits 0..27 body size, bits 28..31 alignment exponent of the body
  std::uint16_t m_u16SettingsSize;
  std::uint16_t m_u16InstancesPerBlock;  // below 2: instances come from the heap one by one
  void* m_pInstancePool;  // null until the first instance; kAudHeapInstances without a pool
  AudInterfaceRecord* m_pInterface;
  AudLink* m_pAttached;  // attached records (each begins with an AudAttachedRecord)
  void* m_pTypeData;     // free for the type's own use
  std::uint32_t m_u32MemoryHint;
};

inline constexpr std::uint32_t kAudTypeCallerTables = 0x1;
inline constexpr std::uint32_t kAudTypePooled = 0x2;
inline constexpr std::uint32_t kAudTypeHasInterface = 0x4;
inline constexpr std::uint32_t kAudTypeHasAttached = 0x8;
inline constexpr std::uint32_t kAudTypeCallerInterface = 0x10;
inline constexpr std::uint32_t kAudTypeCallerAttached = 0x20;
inline constexpr std::uint32_t kAudTypeBitmapPool = 0x40;
inline constexpr std::uint32_t kAudTypeBlockHeap = 0x80;

inline constexpr std::uint32_t kAudLayoutSizeMask = 0x0FFFFFFF;
inline void* const kAudHeapInstances = reinterpret_cast<void*>(1);

// A record hung on a type's attached-record list; freed with the type.
struct AudAttachedRecord {
  AudIdentity m_Identity;
  AudLink m_Link;
};

// Creation flags: 4 the type has an interface record, 8 an attached-record list.
AudType* AudCreateType(AudType* parent, std::uint32_t flags, AudType* callerStorage,
                       AudInterfaceRecord* callerInterface, AudLink* callerListHead, std::uint32_t memoryHint);
// Stores the layout word and the settings size; null when either does not fit
// its field (the type keeps its previous layout).
AudType* AudSetTypeLayout(AudType* type, std::size_t bodySize, std::size_t bodyAlignment, std::size_t settingsSize);
template <class Body>
AudType* AudSetTypeBody(AudType* type, std::size_t settingsSize) {
  return AudSetTypeLayout(type, sizeof(Body), alignof(Body), settingsSize);
}
AudType* AudSetTypeParameters(AudType* type, AudParameterEntry* setTable, std::uint32_t setCount,
                              AudParameterEntry* getTable, std::uint32_t getCount);
bool AudTypeImplements(const AudInterfaceClass* interfaceClass, const AudType* type);
AudType* AudBindInterface(AudType* type, AudInterfaceClass* interfaceClass);
std::int32_t AudDestroyType(AudType* type);
bool AudTypeHasChild(const AudType* parent, const AudType* type);

using AudTypeTest = bool (*)(AudType* type, void* data);
AudType* AudWalkTypes(AudType* start, AudType** outParent, AudTypeTest test, void* data, bool testStart);
AudType* AudFindTypeById(AudType* start, const AudGuid* id, AudType** outParent);
std::int32_t AudCollectTypesImplementing(AudType* start, const AudInterfaceClass* interfaceClass, AudLink* list);

void AudFreeAttachedRecord(AudType* type, AudAttachedRecord* record);

AudType* AudRootType();

// ---- Bindings ---------------------------------------------------------------

struct AudBindingSlot {
  AudParameterHandler m_pfnHandler;
  std::uint16_t m_u16Index;  // index of the matching entry in the type's table
};

struct AudBinding {
  AudInterfaceClass* m_pClass;
  AudBindingSlot* m_pSetSlots;
  AudBindingSlot* m_pGetSlots;
  std::uint32_t m_u32RefCount;  // 0 means one holder
  std::uint32_t m_u32Flags;     // bit 0 memory from the caller's allocator
  AudLink m_Link;               // in the type's binding list
};

AudBinding* AudGetBinding(AudInterfaceClass* interfaceClass, AudType* type, AudAllocator allocator, void* data);
std::int32_t AudReleaseBinding(AudBinding* binding);  // 1 when freed, 0 when only the count dropped

// ---- Instances ----------------------------------------------------------------

struct AudInstance {
  AudType* m_pType;
  AudLink m_Global;    // in the engine's instance list, newest first
  AudLink m_Children;  // child instances
  AudLink m_Sibling;   // in the parent's child list
  std::uint32_t m_u32Flags;  // kAudInstance*
  void* m_pBody;
  AudInstance* m_pParent;
};
inline constexpr std::uint32_t kAudInstanceLinks = 0x1;
inline constexpr std::uint32_t kAudInstanceCounted = 0x2;
inline constexpr std::uint32_t kAudInstanceBitmapPool = 0x4;
inline constexpr std::uint32_t kAudInstanceCallerMemory = 0x20;

// A record on an instance's per-parameter link lists (module 7's pool).
struct AudParameterLink {
  AudLink m_Link;
  AudInstance* m_pSource;
  AudInstance* m_pTarget;
  std::uint32_t m_u32SourceIndex;
  std::uint32_t m_u32TargetIndex;
  std::uint32_t m_u32Flags;
};

struct AudInstanceRequest {
  AudType* m_pType;
  AudInstance* m_pParent;  // null: the root instance
  std::uint32_t m_u32Flags;
  void* m_pSettings;  // null: defaults from the type
  AudAllocator m_pfnAllocator;
  void* m_pAllocatorData;
};

std::size_t AudInstanceSize(const AudType* type, std::uint32_t instanceFlags);
AudInstance* AudCreateInstance(const AudInstanceRequest* request);
void AudDestroyInstance(AudInstance* instance, AudAllocator allocator, void* allocatorData);
void AudForEachInstance(void (*callback)(AudInstance* instance, void* data), void* data);
AudInstance* AudInstancePreUpdate(AudInstance* instance, bool skipOwn);
AudInstance* AudInstancePostUpdate(AudInstance* instance, bool skipOwn);
std::uint32_t* AudInstanceRefCount(AudInstance* instance);  // null unless counted
AudInstance* AudRootInstance();

// ---- Handles and parameters -----------------------------------------------------

struct AudHandle {
  AudInstance* m_pInstance;
  AudBinding* m_pBinding;
  AudLink m_Link;  // in the engine's handle list
  std::uint32_t m_u32Flags;     // bit 0 caller's storage
  std::uint32_t m_u32RefCount;  // 0 means one holder
};

struct AudHandleOptions {
  std::uint32_t m_u32InstanceFlags;
  AudAllocator m_pfnInstanceAllocator;
  void* m_pInstanceAllocatorData;
  AudAllocator m_pfnBindingAllocator;
  void* m_pBindingAllocatorData;
  AudHandle* m_pCallerHandle;
};

// Filled by AudReleaseHandle: the two values go to the instance-destroy
// callback (and free caller-made instance memory); the handle and, when it was
// freed, the binding are reported back.
struct AudReleaseRecord {
  AudAllocator m_pfnAllocator;
  void* m_pAllocatorData;
  AudHandle* m_pHandle;
  AudBinding* m_pBinding;
};

AudHandle* AudCreateHandle(AudType* type, AudHandle* parent, void* settings, AudInterfaceClass* interfaceClass,
                           const AudHandleOptions* options);
void AudReleaseHandle(AudHandle* handle, AudReleaseRecord* out);

// A parameter value as the typed setters and getters pass it: handlers read or
// write the member of their kind at the value pointer.
union AudValue {
  std::uint64_t m_u64;
  std::int64_t m_i64;
  std::uint32_t m_u32;
  std::int32_t m_i32;
  float m_f32;
  void* m_p;
};

// An index beyond the class's counts answers null and calls nothing.
AudHandle* AudSetParameter(AudHandle* handle, std::uint32_t index, std::uint32_t count, void* value);
AudHandle* AudGetParameter(AudHandle* handle, std::uint32_t index, std::uint32_t count, void* value);
void AudSetParameterValue(AudHandle* handle, std::uint32_t index, std::uint32_t count, AudValue value);
void AudSetParameterPointer(AudHandle* handle, std::uint32_t index, std::uint32_t count, void* value);
AudValue AudGetParameterValue(AudHandle* handle, std::uint32_t index, std::uint32_t count, std::int32_t* success);
