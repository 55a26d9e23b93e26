/*
 * Creates, links and destroys the instances of the engine's types, and the reference-counted
 * handles through which callers reach them. An instance is one memory block whose parts are
 * placed, and later found again, from its type and flags. AudCreateHandle pairs a new instance
 * with a binding, and parameter calls go through the binding's slots to a handler that receives
 * the instance. AudInstancesOpen must run before instances are made, as it prepares their list,
 * link pool and root. Close handles before instances: a final release may destroy an instance and
 * return parameter links to that pool.
 */
#include <algorithm>
#include <cstring>

#include "audio/aud/block_heap.h"
#include "audio/aud/detail/engine_state.h"
#include "audio/aud/helpers.h"
#include "audio/aud/memory.h"
#include "audio/aud/object_model.h"

namespace {

constexpr std::uint32_t kParameterLinksPerBlock = 16;
constexpr std::uint32_t kHandlesPerBlock = 64;
constexpr std::size_t kStackSettingsBytes = 512;

// The root's memory is static: its header plus 64 bytes for body, count and link lists.
// RootInstanceAllocator refuses a larger layout, and AudInstancesOpen then fails.
alignas(16) unsigned char g_RootInstanceStorage[sizeof(AudInstance) + 64];
// Null until the root is complete and again while it is being destroyed; AudCreateInstance skips
// the parent rules during that time.
AudInstance* g_pRootInstance = nullptr;

// Where the parts of an instance lie, from its type and flags:
//   header | pad to the body alignment | body | u32 count | pad | 2 pointers + link heads
struct Layout {
  std::size_t m_uBody;
  std::size_t m_uCount;  // 0 when not counted
  std::size_t m_uLinks;  // 0 without link lists
  std::size_t m_uTotal;
};

std::uint32_t SetCount(const AudType* type) { return type->m_pInterface != nullptr ? type->m_pInterface->m_u16SetCount : 0; }
std::uint32_t GetCount(const AudType* type) { return type->m_pInterface != nullptr ? type->m_pInterface->m_u16GetCount : 0; }

Layout LayoutOf(const AudType* type, std::uint32_t flags) {
  // Zeroed offsets mark absent parts. This is unambiguous because offset 0 belongs to the header.
  Layout layout{};
  const std::size_t bodySize = type->m_u32Layout & kAudLayoutSizeMask;
  // The top four bits of m_u32Layout hold the alignment as a power of two. If the header ended at
  // byte 72, a 10-byte body with code 2 would fill 72 to 81, the count 84 to 87, and the link part
  // would start at 88.
  const std::size_t alignment = std::size_t{1} << (type->m_u32Layout >> 28);
  std::size_t end = sizeof(AudInstance);
  if (bodySize != 0) {
    layout.m_uBody = AudRoundUp(end, alignment);
    end = layout.m_uBody + bodySize;
  }
  if ((flags & kAudInstanceCounted) != 0) {
    layout.m_uCount = AudRoundUp(end, alignof(std::uint32_t));
    end = layout.m_uCount + sizeof(std::uint32_t);
  }
  if ((flags & kAudInstanceLinks) != 0) {
    layout.m_uLinks = AudRoundUp(end, alignof(AudLink));
    end = layout.m_uLinks + 2 * sizeof(AudLink*) + (SetCount(type) + GetCount(type)) * sizeof(AudLink);
  }
  // Rounding the end up keeps the next header aligned when instances of this size lie back to
  // back.
  layout.m_uTotal = AudRoundUp(end, alignof(AudInstance));
  return layout;
}

AudLink** LinkPointers(AudInstance* instance) {
  // The offset is computed anew on each call, so the type's layout word and the instance's counted
  // and link flags must stay as they were at creation.
  const Layout layout = LayoutOf(instance->m_pType, instance->m_u32Flags);
  return reinterpret_cast<AudLink**>(reinterpret_cast<char*>(instance) + layout.m_uLinks);
}

// Bitmap pools hold entries of one size, so they are sized for the largest
// layout the type's instances can have (counted, with link lists); block heaps
// take every size as it comes.
bool EnsureInstancePool(AudType* type, std::uint32_t flags) {
  // The first pooled instance settles the kind of pool for its type; the flags of later requests
  // no longer matter.
  if (type->m_pInstancePool != nullptr) return true;
  // A block of fewer than two instances gains nothing, so the marker kAudHeapInstances sends each
  // one to AudAlloc. It is not a real pool and must not be passed to the pool functions.
  if (type->m_u16InstancesPerBlock < 2) {
    type->m_pInstancePool = kAudHeapInstances;
    return true;
  }
  // Entries start with the instance record, which holds pointers: never less aligned than it.
  const std::uint32_t alignment =
      std::max<std::uint32_t>(1u << (type->m_u32Layout >> 28), static_cast<std::uint32_t>(alignof(AudInstance)));
  const std::size_t largest = LayoutOf(type, kAudInstanceCounted | kAudInstanceLinks).m_uTotal;
  // The pool functions take a 32-bit entry size; without this check the cast below could cut the
  // size down to a small one.
  if (largest > UINT32_MAX) return false;
  if ((flags & kAudInstanceBitmapPool) != 0) {
    type->m_pInstancePool = AudPoolCreate(static_cast<std::uint32_t>(largest), type->m_u16InstancesPerBlock, alignment,
                                          0, nullptr, type->m_u32MemoryHint);
    if (type->m_pInstancePool != nullptr) type->m_u32Flags |= kAudTypeBitmapPool;
  } else {
    type->m_pInstancePool =
        AudBlockHeapCreate(static_cast<std::uint32_t>(largest), type->m_u16InstancesPerBlock, alignment, 0, nullptr);
    if (type->m_pInstancePool != nullptr) type->m_u32Flags |= kAudTypeBlockHeap;
  }
  return type->m_pInstancePool != nullptr;
}

void* AllocInstanceMemory(AudType* type, std::size_t size) {
  if (type->m_pInstancePool == kAudHeapInstances) return AudAlloc(size, type->m_u32MemoryHint);
  if ((type->m_u32Flags & kAudTypeBitmapPool) != 0) {
    // The size is not needed here, since the pool's entries already fit the largest layout of the
    // type.
    return AudPoolAlloc(static_cast<AudPool*>(type->m_pInstancePool), type->m_u32MemoryHint);
  }
  return AudBlockHeapAlloc(static_cast<AudBlockHeap*>(type->m_pInstancePool), size);
}

void FreeInstanceMemory(AudInstance* instance, AudAllocator allocator, void* data) {
  AudType* const type = instance->m_pType;
  // Mirrors the choices of AudCreateInstance and AllocInstanceMemory. Memory from a caller's
  // allocator goes back by calling it with the instance and size 0; without an allocator it is
  // left to the caller.
  if ((instance->m_u32Flags & kAudInstanceCallerMemory) != 0) {
    if (allocator != nullptr) allocator(instance, 0, data);
  } else if (type->m_pInstancePool == kAudHeapInstances) {
    AudFree(instance);
  } else if ((type->m_u32Flags & kAudTypeBitmapPool) != 0) {
    AudPoolFree(static_cast<AudPool*>(type->m_pInstancePool), instance);
  } else {
    AudBlockHeapFree(static_cast<AudBlockHeap*>(type->m_pInstancePool), instance);
  }
}

void* RootInstanceAllocator(void* memory, std::size_t size, void*) {
  // Only a request (null memory) that fits gets the storage. The release call passes the instance
  // as memory, so it falls through to null and nothing is freed.
  return memory == nullptr && size <= sizeof(g_RootInstanceStorage) ? g_RootInstanceStorage : nullptr;
}

AudInstance* InstanceOfSibling(AudLink* link) { return AUD_CONTAINER(AudInstance, m_Sibling, link); }

}  // namespace

std::size_t AudInstanceSize(const AudType* type, std::uint32_t instanceFlags) {
  return LayoutOf(type, instanceFlags).m_uTotal;
}

std::uint32_t* AudInstanceRefCount(AudInstance* instance) {
  if ((instance->m_u32Flags & kAudInstanceCounted) == 0) return nullptr;
  const Layout layout = LayoutOf(instance->m_pType, instance->m_u32Flags);
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(instance) + layout.m_uCount);
}

AudInstance* AudRootInstance() { return g_pRootInstance; }

AudInstance* AudCreateInstance(const AudInstanceRequest* request) {
  AudType* const type = request->m_pType;
  if (type == nullptr) return nullptr;
  // Other bits are dropped, so a request cannot claim kAudInstanceCallerMemory; that flag is set
  // below only when an allocator supplied the block.
  std::uint32_t flags = request->m_u32Flags & (kAudInstanceLinks | kAudInstanceCounted | kAudInstanceBitmapPool);
  AudInstance* parent = request->m_pParent;
  // While the root itself is being made there is no parent to fall back on or to check. Afterwards
  // a null parent means the root, and AudTypeHasChild must accept the pair of types.
  if (g_pRootInstance != nullptr) {
    if (parent == nullptr) parent = g_pRootInstance;
    if (!AudTypeHasChild(parent->m_pType, type)) return nullptr;
  }

  void* settings = request->m_pSettings;
  void* heapSettings = nullptr;
  alignas(16) unsigned char stackSettings[kStackSettingsBytes];
  // Defaults live only until m_pfnInstanceInit returns, so that callback must copy what it keeps.
  // Up to 512 bytes sit on the stack; a 600-byte record takes the heap path and is freed on each
  // way out.
  if (settings == nullptr && type->m_pfnDefaultSettings != nullptr) {
    if (type->m_u16SettingsSize <= kStackSettingsBytes) {
      settings = stackSettings;
    } else {
      heapSettings = AudAlloc(type->m_u16SettingsSize, kAudHintTemporary | kAudModuleHandles);
      if (heapSettings == nullptr) return nullptr;
      settings = heapSettings;
    }
    std::memset(settings, 0, type->m_u16SettingsSize);
    type->m_pfnDefaultSettings(nullptr, settings);
  }

  // A body without a stated alignment is taken as 4-byte aligned.
  if ((type->m_u32Layout >> 28) == 0) type->m_u32Layout |= 2u << 28;
  const Layout layout = LayoutOf(type, flags);
  AudInstance* instance = nullptr;
  if (request->m_pfnAllocator != nullptr) {
    instance = static_cast<AudInstance*>(request->m_pfnAllocator(nullptr, layout.m_uTotal, request->m_pAllocatorData));
    flags |= kAudInstanceCallerMemory;
  } else if (EnsureInstancePool(type, flags)) {
    instance = static_cast<AudInstance*>(AllocInstanceMemory(type, layout.m_uTotal));
    // The pool's kind decides where the memory returns, whatever was asked.
    flags &= ~kAudInstanceBitmapPool;
    // Example: if the first request made a block heap, a later one asking for
    // kAudInstanceBitmapPool ends up without the flag.
    if ((type->m_u32Flags & kAudTypeBitmapPool) != 0) flags |= kAudInstanceBitmapPool;
  }
  if (instance == nullptr) {
    AudFree(heapSettings);
    return nullptr;
  }
  // Clearing the whole block also starts the reference count at 0; AudCreateHandle raises it to 1.
  std::memset(static_cast<void*>(instance), 0, layout.m_uTotal);
  instance->m_pType = type;
  instance->m_u32Flags = flags;
  instance->m_pBody = layout.m_uBody != 0 ? reinterpret_cast<char*>(instance) + layout.m_uBody : nullptr;
  instance->m_pParent = parent;
  AudLinkInit(&instance->m_Global);
  AudLinkInit(&instance->m_Children);
  AudLinkInit(&instance->m_Sibling);
  if ((flags & kAudInstanceLinks) != 0) {
    AudLink** const pointers = LinkPointers(instance);
    // The heads follow the two pointers directly. With 3 set and 2 get parameters, heads 0 to 2
    // are for set, 3 and 4 for get.
    AudLink* const heads = reinterpret_cast<AudLink*>(pointers + 2);
    pointers[0] = heads;                    // one head per set parameter
    pointers[1] = heads + SetCount(type);   // then one per get parameter
    for (std::uint32_t i = 0; i < SetCount(type) + GetCount(type); ++i) AudLinkInit(&heads[i]);
  }
  // Linked before the init callback runs, so that callback already finds the instance among its
  // parent's children.
  if (parent != nullptr && g_pRootInstance != nullptr) AudLinkInsertAfter(&parent->m_Children, &instance->m_Sibling);
  // A null result refuses the instance. It is then unlinked and freed without
  // m_pfnInstanceDestroy, so the init callback has to undo its own partial work.
  if (type->m_pfnInstanceInit != nullptr &&
      type->m_pfnInstanceInit(instance, parent, settings, request->m_pfnAllocator, request->m_pAllocatorData) == nullptr) {
    AudLinkRemove(&instance->m_Sibling);
    FreeInstanceMemory(instance, request->m_pfnAllocator, request->m_pAllocatorData);
    AudFree(heapSettings);
    return nullptr;
  }
  AudFree(heapSettings);
  // Joined last, so AudForEachInstance does not meet an instance whose init is unfinished or
  // failed. Insertion at the head makes the walk run from newest to oldest.
  AudLinkInsertAfter(&AudState().m_Instances, &instance->m_Global);
  return instance;
}

void AudDestroyInstance(AudInstance* instance, AudAllocator allocator, void* allocatorData) {
  if (instance == nullptr) return;
  AudType* const type = instance->m_pType;
  // Runs first, while parent, children and parameter links are still in place for the callback to
  // use.
  if (type->m_pfnInstanceDestroy != nullptr) type->m_pfnInstanceDestroy(instance, allocator, allocatorData);
  AudLinkRemove(&instance->m_Sibling);
  // The children live on, detached from this instance.
  while (!AudLinkEmpty(&instance->m_Children)) {
    AudInstance* const child = InstanceOfSibling(instance->m_Children.m_pNext);
    AudLinkRemove(&child->m_Sibling);
    child->m_pParent = nullptr;
  }
  if ((instance->m_u32Flags & kAudInstanceLinks) != 0) {
    AudLink* const heads = reinterpret_cast<AudLink*>(LinkPointers(instance) + 2);
    for (std::uint32_t i = 0; i < SetCount(type) + GetCount(type); ++i) {
      // Each link leaves its list before its memory returns to the pool, so the head never points
      // at a freed record.
      while (!AudLinkEmpty(&heads[i])) {
        AudLink* const link = heads[i].m_pNext;
        AudLinkRemove(link);
        AudPoolFree(AudState().m_pParameterLinkPool, AUD_CONTAINER(AudParameterLink, m_Link, link));
      }
    }
  }
  AudLinkRemove(&instance->m_Global);
  FreeInstanceMemory(instance, allocator, allocatorData);
}

void AudForEachInstance(void (*callback)(AudInstance* instance, void* data), void* data) {
  AudLink* const head = &AudState().m_Instances;
  for (AudLink* link = head->m_pNext; link != head;) {
    // Taken before the call so that the callback may destroy the instance it was given. It must
    // not destroy the following one, which this pointer already names.
    AudLink* const next = link->m_pNext;
    callback(AUD_CONTAINER(AudInstance, m_Global, link), data);
    link = next;
  }
}

namespace {

using UpdateCallback = AudInstance* (*)(AudInstance*);

// Calls the chosen callback on the instance, unless skipOwn is set, and then on its direct
// children; it goes no deeper. A failure does not stop the round but turns the final result into
// null.
AudInstance* RunUpdate(AudInstance* instance, bool skipOwn, UpdateCallback AudType::*callback) {
  bool ok = true;
  if (!skipOwn && instance->m_pType->*callback != nullptr) ok = (instance->m_pType->*callback)(instance) != nullptr;
  for (AudLink* link = instance->m_Children.m_pNext; link != &instance->m_Children;) {
    AudLink* const next = link->m_pNext;
    AudInstance* const child = InstanceOfSibling(link);
    if (child->m_pType->*callback != nullptr && (child->m_pType->*callback)(child) == nullptr) ok = false;
    link = next;
  }
  return ok ? instance : nullptr;
}

}  // namespace

AudInstance* AudInstancePreUpdate(AudInstance* instance, bool skipOwn) {
  return RunUpdate(instance, skipOwn, &AudType::m_pfnPreUpdate);
}
// Here too the instance's own callback comes before those of its children.
AudInstance* AudInstancePostUpdate(AudInstance* instance, bool skipOwn) {
  return RunUpdate(instance, skipOwn, &AudType::m_pfnPostUpdate);
}

std::int32_t AudInstancesOpen() {
  AudEngineGlobals& state = AudState();
  AudLinkInit(&state.m_Instances);
  // Must be null for the creation below, which otherwise would look for a parent for the root.
  g_pRootInstance = nullptr;
  state.m_pParameterLinkPool = AudPoolCreate(sizeof(AudParameterLink), kParameterLinksPerBlock, alignof(AudParameterLink),
                                             0, nullptr, kAudHintGlobal | kAudModuleTypes);
  if (state.m_pParameterLinkPool == nullptr || AudRootType() == nullptr) {
    AudInstancesClose();
    return 0;
  }
  const AudInstanceRequest request{AudRootType(), nullptr, 0, nullptr, RootInstanceAllocator, nullptr};
  g_pRootInstance = AudCreateInstance(&request);
  if (g_pRootInstance == nullptr) {
    AudInstancesClose();
    return 0;
  }
  return 1;
}

void AudInstancesClose() {
  AudEngineGlobals& state = AudState();
  if (g_pRootInstance != nullptr) {
    AudInstance* const root = g_pRootInstance;
    // Cleared first, so AudRootInstance already returns null to callbacks run by the destruction.
    // The pool goes after the root, whose parameter links return to it.
    g_pRootInstance = nullptr;
    AudDestroyInstance(root, RootInstanceAllocator, nullptr);
  }
  AudPoolDestroy(state.m_pParameterLinkPool);
  state.m_pParameterLinkPool = nullptr;
}

// ---- Handles ---------------------------------------------------------------

AudHandle* AudCreateHandle(AudType* type, AudHandle* parent, void* settings, AudInterfaceClass* interfaceClass,
                           const AudHandleOptions* options) {
  static constexpr AudHandleOptions kDefaults{kAudInstanceCounted, nullptr, nullptr, nullptr, nullptr, nullptr};
  if (type == nullptr) return nullptr;
  if (options == nullptr) options = &kDefaults;
  AudEngineGlobals& state = AudState();
  AudHandle* handle = options->m_pCallerHandle;
  // Bit 0 records that the handle's memory is the caller's, which keeps AudReleaseHandle from
  // giving it to the pool.
  const std::uint32_t handleFlags = handle != nullptr ? 1u : 0u;
  if (handle == nullptr) {
    handle = static_cast<AudHandle*>(AudPoolAlloc(state.m_pHandlePool, kAudHintObject | kAudModuleHandles));
    if (handle == nullptr) return nullptr;
  }
  const AudInstanceRequest request{type,
                                   parent != nullptr ? parent->m_pInstance : nullptr,
                                   options->m_u32InstanceFlags | kAudInstanceCounted,
                                   settings,
                                   options->m_pfnInstanceAllocator,
                                   options->m_pInstanceAllocatorData};
  AudInstance* const instance = AudCreateInstance(&request);
  if (interfaceClass == nullptr && type->m_pInterface != nullptr) interfaceClass = type->m_pInterface->m_pClass;
  AudBinding* const binding =
      instance != nullptr
          ? AudGetBinding(interfaceClass, type, options->m_pfnBindingAllocator, options->m_pBindingAllocatorData)
          : nullptr;
  // Covers both failures: AudDestroyInstance ignores a null instance, and a created one is
  // destroyed when no binding was found.
  if (binding == nullptr) {
    AudDestroyInstance(instance, options->m_pfnInstanceAllocator, options->m_pInstanceAllocatorData);
    if (handleFlags == 0) AudPoolFree(state.m_pHandlePool, handle);
    return nullptr;
  }
  ++*AudInstanceRefCount(instance);
  handle->m_pInstance = instance;
  handle->m_pBinding = binding;
  handle->m_u32Flags = handleFlags;
  // Counts extra references only: 0 means one owner. With a count of 2, the third release is the
  // one that tears the handle down.
  handle->m_u32RefCount = 0;
  AudLinkInsertAfter(&state.m_Handles, &handle->m_Link);
  return handle;
}

void AudReleaseHandle(AudHandle* handle, AudReleaseRecord* out) {
  if (handle == nullptr) return;
  // Early releases only lower the count and leave the out record untouched.
  if (handle->m_u32RefCount > 0) {
    --handle->m_u32RefCount;
    return;
  }
  // An instance built in an allocator's memory needs that allocator here again; without it the
  // block is not handed back.
  const AudAllocator allocator = out != nullptr ? out->m_pfnAllocator : nullptr;
  void* const allocatorData = out != nullptr ? out->m_pAllocatorData : nullptr;
  if (AudReleaseBinding(handle->m_pBinding) != 0 && out != nullptr) out->m_pBinding = handle->m_pBinding;
  AudInstance* const instance = handle->m_pInstance;
  std::uint32_t* const count = AudInstanceRefCount(instance);
  // The old value is compared: 1 or less destroys the instance, while 2 becomes 1 and leaves it
  // alive for its other holder.
  if (count == nullptr || (*count)-- <= 1) AudDestroyInstance(instance, allocator, allocatorData);
  AudLinkRemove(&handle->m_Link);
  if ((handle->m_u32Flags & 1) == 0) AudPoolFree(AudState().m_pHandlePool, handle);
  if (out != nullptr) out->m_pHandle = handle;
}

std::int32_t AudHandlesOpen() {
  AudEngineGlobals& state = AudState();
  AudLinkInit(&state.m_Handles);
  state.m_pHandlePool = AudPoolCreate(sizeof(AudHandle), kHandlesPerBlock, alignof(AudHandle), 0, nullptr,
                                      kAudHintGlobal | kAudModuleHandles);
  return state.m_pHandlePool != nullptr ? 1 : 0;
}

void AudHandlesClose() {
  AudEngineGlobals& state = AudState();
  while (!AudLinkEmpty(&state.m_Handles)) {
    AudHandle* const handle = AUD_CONTAINER(AudHandle, m_Link, state.m_Handles.m_pNext);
    // Dropping the extra references makes the next call final. It unlinks the handle, which is
    // what lets this loop end.
    handle->m_u32RefCount = 0;
    AudReleaseHandle(handle, nullptr);
  }
  AudPoolDestroy(state.m_pHandlePool);
  state.m_pHandlePool = nullptr;
}

// ---- Parameters --------------------------------------------------------------

AudHandle* AudSetParameter(AudHandle* handle, std::uint32_t index, std::uint32_t, void* value) {
  // The index is the class's numbering; the slot translates it to the handler and the index that
  // handler expects. With m_u16SetCount 4, index 3 is the last accepted. A null from the handler
  // means failure.
  if (handle == nullptr || index >= handle->m_pBinding->m_pClass->m_u16SetCount) return nullptr;
  const AudBindingSlot& slot = handle->m_pBinding->m_pSetSlots[index];
  return slot.m_pfnHandler(handle->m_pInstance, slot.m_u16Index, value) != nullptr ? handle : nullptr;
}

AudHandle* AudGetParameter(AudHandle* handle, std::uint32_t index, std::uint32_t, void* value) {
  if (handle == nullptr || index >= handle->m_pBinding->m_pClass->m_u16GetCount) return nullptr;
  const AudBindingSlot& slot = handle->m_pBinding->m_pGetSlots[index];
  return slot.m_pfnHandler(handle->m_pInstance, slot.m_u16Index, value) != nullptr ? handle : nullptr;
}

void AudSetParameterValue(AudHandle* handle, std::uint32_t index, std::uint32_t count, AudValue value) {
  // The handler gets the address of this function's own copy, valid only during the call, so it
  // must not keep the pointer.
  if (handle != nullptr) AudSetParameter(handle, index, count, &value);
}

void AudSetParameterPointer(AudHandle* handle, std::uint32_t index, std::uint32_t count, void* value) {
  if (handle != nullptr) AudSetParameter(handle, index, count, value);
}

AudValue AudGetParameterValue(AudHandle* handle, std::uint32_t index, std::uint32_t count, std::int32_t* success) {
  // Zeroed first, so a null handle or an index out of range yields a zero value; only the success
  // flag tells that from a stored zero.
  AudValue value{};
  const bool ok = AudGetParameter(handle, index, count, &value) != nullptr;
  if (success != nullptr) *success = ok ? 1 : 0;
  return value;
}
