/*
 * Hands out vertex memory in two ways. Transient vertices go through a lock that picks one of the
 * rotating slots, whose buffers come from a pool of records; static meshes get byte ranges cut
 * from larger managed buffers, kept in one group per stride. Slots, pool, groups and the free
 * lists their entries come from share one global state under the device lock. Open has to run
 * before anything can be handed out. Around a device reset, release must come before it and
 * restore after it, so that owners see null and then the new buffer.
 */
#include "gfx/core/d3d9/buffer.h"

#include <cstring>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/free_list.h"
#include "gfx/core/pending_draw.h"
#include "platform/d3d9/d3d9.h"

using namespace d3d9;

namespace {

constexpr std::uint32_t kBufferHint = 0x40411;
// Write-only memory may be slow or impossible to read back, so code filling a lock must only
// write. The dynamic flag is what permits the discard and no-overwrite locks below.
constexpr DWORD kBufferDynamicUsage = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC;  // 0x208

// One rotating write target. Bytes below m_u32Used have been handed out since the last discard or
// frame change. m_u32Size can stay set while the pointer is null after a failed create, so the
// next lock asks for that size again.
struct BufferSlot {
  IDirect3DVertexBuffer9* m_pBuffer;
  std::uint32_t m_u32Used;
  std::uint32_t m_u32Size;
};

// A pooled dynamic buffer. The owner is where the buffer pointer lives (a
// slot's m_pBuffer); the pool writes through it when it releases or recreates
// the buffer around a reset.
struct BufferPoolRecord {
  // Zero after a failed create, but kept while a reset has taken the buffer away; restore uses the
  // difference to decide which records to rebuild.
  std::uint32_t m_u32Size;
  std::uint32_t m_u32InUse;
  IDirect3DVertexBuffer9* m_pBuffer;
  // Set only while the buffer is in use. The address must stay valid until the buffer is given
  // back, because a reset or a close writes to it.
  IDirect3DVertexBuffer9** m_ppOwner;
  BufferPoolRecord* m_pNext;
};

// A free byte range of one static buffer. Ranges in use have no record: the caller keeps stride,
// size, buffer and offset and passes them back to free the range.
struct BufferRegion {
  std::uint32_t m_u32Offset;
  std::uint32_t m_u32Size;
  IDirect3DVertexBuffer9* m_pBuffer;
  BufferRegion* m_pPrevious;
  BufferRegion* m_pNext;
};

// Keeps a static buffer reachable for its whole life. A fully used buffer has no free region left,
// so close finds it through this list.
struct BufferNode {
  IDirect3DVertexBuffer9* m_pBuffer;
  BufferNode* m_pNext;
};

// Buffers are not shared between strides, so as long as sizes are multiples of the stride, each
// offset falls on a whole vertex.
struct BufferStrideGroup {
  std::uint32_t m_u32Stride;
  BufferRegion* m_pFreeRegions;
  BufferNode* m_pBuffers;
  BufferStrideGroup* m_pNext;
};

struct BufferManagers {
  BufferSlot m_aSlots[kGfxD3D9DynamicSlots];
  std::uint32_t m_u32CurrentSlot;
  BufferPoolRecord* m_pPool;
  BufferStrideGroup* m_pGroups;
  GfxFreeList* m_pGroupList;
  GfxFreeList* m_pRegionList;
  GfxFreeList* m_pNodeList;
  GfxFreeList* m_pPoolList;
};

// The helpers below read and change this without locking; the public functions that call them hold
// the device lock. Those functions also call one another while holding it, so the lock has to be
// re-entrant.
BufferManagers g_buffers;

IDirect3DDevice9* BufferDevice() { return g_GfxD3D9Driver.m_pDevice; }

bool BufferHardwareTnl() { return (g_GfxD3D9Driver.m_Caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0; }

// Default-pool buffers must be released before a device reset, while system-memory ones survive
// it. That is why release and restore touch the pool records only with hardware transform.
D3DPOOL DynamicPool() { return BufferHardwareTnl() ? D3DPOOL_DEFAULT : D3DPOOL_SYSTEMMEM; }

// The entry comes back zeroed, so callers set only the fields that differ from zero or null. Null
// when the list does not exist, as before open, or gives no entry.
template <class T>
T* BufferTake(GfxFreeList* list) {
  if (list == nullptr) return nullptr;
  void* entry = GfxEngineFreeListAlloc(list, kBufferHint);
  if (entry) std::memset(entry, 0, sizeof(T));
  return static_cast<T*>(entry);
}

void BufferGive(GfxFreeList* list, void* entry) {
  if (list && entry) GfxEngineFreeListFree(list, entry);
}

// Works for strides that are no power of two: 100 with stride 24 gives 123 / 24 * 24 = 120. The
// sum is taken in 64 bits and capped at 0xFFFFFFFF, so a large value cannot wrap to a small
// offset. The stride must not be zero.
std::uint32_t RoundUp(std::uint32_t value, std::uint32_t stride) {
  const std::uint64_t rounded = (static_cast<std::uint64_t>(value) + stride - 1) / stride * stride;
  return rounded > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(rounded);
}

// With 100 bytes used and stride 32, start becomes 128, and a request of 64 bytes needs a slot of
// at least 192. Start is written even when the answer is false.
bool Fits(const BufferSlot& slot, std::uint32_t stride, std::uint32_t bytes, std::uint32_t* start) {
  *start = RoundUp(slot.m_u32Used, stride);
  return slot.m_pBuffer != nullptr && static_cast<std::uint64_t>(*start) + bytes <= slot.m_u32Size;
}

// Sets the slots up as at open; false at the first failed create.
bool SetUpSlots() {
  // Without hardware transform the lock uses slot 0 alone, so the others stay empty.
  const std::uint32_t count = BufferHardwareTnl() ? kGfxD3D9DynamicSlots : 1;
  for (std::uint32_t i = 0; i < count; ++i) {
    BufferSlot& slot = g_buffers.m_aSlots[i];
    slot.m_u32Used = 0;
    // The pool prefers an idle buffer of exactly this size, so after a reset the slots can take
    // back recreated buffers. A slot that had grown starts again at the standard size.
    if (!GfxD3D9DynamicVertexBufferCreate(kGfxD3D9DynamicSlotBytes, &slot.m_pBuffer)) return false;
    slot.m_u32Size = kGfxD3D9DynamicSlotBytes;
  }
  return true;
}

// The buffers go back to the pool and stay alive there. The pool forgets the owner without writing
// null to it, so the slot is cleared here.
void EmptySlots() {
  for (BufferSlot& slot : g_buffers.m_aSlots) {
    if (slot.m_pBuffer) GfxD3D9DynamicVertexBufferDestroy(slot.m_pBuffer);
    slot = BufferSlot{};
  }
  g_buffers.m_u32CurrentSlot = 0;
}

BufferStrideGroup* FindGroup(std::uint32_t stride) {
  for (BufferStrideGroup* group = g_buffers.m_pGroups; group; group = group->m_pNext)
    if (group->m_u32Stride == stride) return group;
  return nullptr;
}

// The record returns to its free list, so the region must not be read afterwards, not even for its
// next pointer.
void UnlinkRegion(BufferStrideGroup* group, BufferRegion* region) {
  if (region->m_pPrevious)
    region->m_pPrevious->m_pNext = region->m_pNext;
  else
    group->m_pFreeRegions = region->m_pNext;
  if (region->m_pNext) region->m_pNext->m_pPrevious = region->m_pPrevious;
  BufferGive(g_buffers.m_pRegionList, region);
}

// New regions go to the front, so the first-fit search meets the most recently added one first.
void PushRegion(BufferStrideGroup* group, BufferRegion* region) {
  region->m_pPrevious = nullptr;
  region->m_pNext = group->m_pFreeRegions;
  if (group->m_pFreeRegions) group->m_pFreeRegions->m_pPrevious = region;
  group->m_pFreeRegions = region;
}

// Merges the region with any adjacent free region of the same buffer until
// none touches it.
void MergeRegion(BufferStrideGroup* group, BufferRegion* grown) {
  bool merged = true;
  while (merged) {
    merged = false;
    // Each merge gives the other record back, so the walk cannot go on from it and starts again.
    // With 64 to 128 grown and 0 to 64 and 128 to 192 free, one pass takes the first neighbour and
    // the next pass the second, leaving 0 to 192.
    for (BufferRegion* other = group->m_pFreeRegions; other; other = other->m_pNext) {
      if (other == grown || other->m_pBuffer != grown->m_pBuffer) continue;
      if (other->m_u32Offset + other->m_u32Size == grown->m_u32Offset) {
        grown->m_u32Offset = other->m_u32Offset;
      } else if (grown->m_u32Offset + grown->m_u32Size != other->m_u32Offset) {
        continue;
      }
      grown->m_u32Size += other->m_u32Size;
      UnlinkRegion(group, other);
      merged = true;
      break;
    }
  }
}

void DestroyFreeLists() {
  GfxFreeList** lists[] = {&g_buffers.m_pGroupList, &g_buffers.m_pRegionList, &g_buffers.m_pNodeList,
                           &g_buffers.m_pPoolList};
  for (GfxFreeList** list : lists) {
    if (*list) GfxFreeListDestroy(*list);
    *list = nullptr;
  }
}

}  // namespace

// Looks for an idle buffer of exactly the wanted size first. Failing that, the largest idle record
// gives up its buffer and is refilled, and a new record is added only when none is idle.
bool GfxD3D9DynamicVertexBufferCreate(std::uint32_t size, IDirect3DVertexBuffer9** owner) {
  GfxD3D9DeviceLockGuard lock;
  IDirect3DDevice9* device = BufferDevice();
  if (device == nullptr || owner == nullptr || size == 0) return false;
  BufferPoolRecord* largest = nullptr;
  for (BufferPoolRecord* record = g_buffers.m_pPool; record; record = record->m_pNext) {
    if (record->m_u32InUse) continue;
    if (record->m_u32Size == size && record->m_pBuffer) {
      record->m_u32InUse = 1;
      record->m_ppOwner = owner;
      *owner = record->m_pBuffer;
      return true;
    }
    if (largest == nullptr || record->m_u32Size > largest->m_u32Size) largest = record;
  }
  BufferPoolRecord* record = largest;
  if (record) {
    if (record->m_pBuffer) record->m_pBuffer->Release();
    // Cleared before the create, so that a failure leaves an idle record that restore skips and a
    // later request can fill.
    record->m_pBuffer = nullptr;
    record->m_u32Size = 0;
  } else {
    record = BufferTake<BufferPoolRecord>(g_buffers.m_pPoolList);
    if (record == nullptr) return false;
    record->m_pNext = g_buffers.m_pPool;
    g_buffers.m_pPool = record;
  }
  *owner = nullptr;
  IDirect3DVertexBuffer9* buffer = nullptr;
  if (FAILED(device->CreateVertexBuffer(size, kBufferDynamicUsage, 0, DynamicPool(), &buffer, nullptr)) ||
      buffer == nullptr)
    return false;
  record->m_u32Size = size;
  record->m_u32InUse = 1;
  record->m_ppOwner = owner;
  record->m_pBuffer = buffer;
  *owner = buffer;
  return true;
}

// The record keeps its buffer and size for the next request of that size. A buffer the pool does
// not know is ignored.
void GfxD3D9DynamicVertexBufferDestroy(IDirect3DVertexBuffer9* buffer) {
  GfxD3D9DeviceLockGuard lock;
  if (buffer == nullptr) return;
  for (BufferPoolRecord* record = g_buffers.m_pPool; record; record = record->m_pNext) {
    if (record->m_pBuffer != buffer) continue;
    record->m_u32InUse = 0;
    record->m_ppOwner = nullptr;
    return;
  }
}

// Chooses a slot, replaces its buffer if that is missing or too small, then locks. With hardware
// transform the current slot is tried first, then the others; if none has room, the next slot is
// discarded and written from its start. Without it, start stays 0 and each lock discards slot 0.
bool GfxD3D9DynamicVertexBufferLock(std::uint32_t stride, std::uint32_t count, IDirect3DVertexBuffer9** buffer,
                                    void** pointer, std::uint32_t* base) {
  GfxD3D9DeviceLockGuard lock;
  // A gathered draw writes the shared buffers too: it goes before this one.
  GfxSendPendingDraw();
  if (buffer == nullptr || pointer == nullptr || base == nullptr || stride == 0 || count == 0) return false;
  // Multiplied in 64 bits: 65536 vertices of 65536 bytes would wrap to 0 in 32 bits and pass as a
  // tiny request.
  const std::uint64_t wanted = static_cast<std::uint64_t>(stride) * count;
  if (wanted > 0x7FFFFFFFu) return false;
  const std::uint32_t bytes = static_cast<std::uint32_t>(wanted);

  std::uint32_t start = 0;
  if (BufferHardwareTnl()) {
    if (!Fits(g_buffers.m_aSlots[g_buffers.m_u32CurrentSlot], stride, bytes, &start)) {
      bool found = false;
      for (std::uint32_t i = 0; i < kGfxD3D9DynamicSlots && !found; ++i) {
        if (i == g_buffers.m_u32CurrentSlot) continue;
        if (Fits(g_buffers.m_aSlots[i], stride, bytes, &start)) {
          g_buffers.m_u32CurrentSlot = i;
          found = true;
        }
      }
      if (!found) {
        g_buffers.m_u32CurrentSlot = (g_buffers.m_u32CurrentSlot + 1) % kGfxD3D9DynamicSlots;
        // A failed fit leaves the offset of the last slot tried here; zero selects the discard
        // below.
        start = 0;
      }
    }
  } else {
    g_buffers.m_u32CurrentSlot = 0;
  }

  BufferSlot& slot = g_buffers.m_aSlots[g_buffers.m_u32CurrentSlot];
  if (slot.m_u32Size < bytes || slot.m_pBuffer == nullptr) {
    // Giving the old buffer back first lets the pool refill an idle record instead of adding one.
    if (slot.m_pBuffer) GfxD3D9DynamicVertexBufferDestroy(slot.m_pBuffer);
    slot.m_pBuffer = nullptr;
    slot.m_u32Used = 0;
    slot.m_u32Size = slot.m_u32Size < bytes ? bytes : slot.m_u32Size;
    start = 0;
    if (!GfxD3D9DynamicVertexBufferCreate(slot.m_u32Size, &slot.m_pBuffer)) return false;
  }

  *buffer = slot.m_pBuffer;
  HRESULT hr;
  if (start > 0) {
    // Promises the device that bytes already handed out stay untouched, which holds because start
    // is at or beyond the used mark. With stride 32 and 100 bytes used, writing starts at 128 and
    // base is 4.
    hr = slot.m_pBuffer->Lock(start, bytes, pointer, D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK);
    slot.m_u32Used = start + bytes;
    *base = start / stride;
  } else {
    // The driver can supply fresh memory here while the device still reads the old contents.
    hr = slot.m_pBuffer->Lock(0, bytes, pointer, D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK);
    slot.m_u32Used = bytes;
    *base = 0;
  }
  return SUCCEEDED(hr);
}

bool GfxD3D9VertexBufferUnlock(IDirect3DVertexBuffer9* buffer) { return buffer && SUCCEEDED(buffer->Unlock()); }

// Zeroing the marks makes the next lock of a slot start at 0 and therefore discard. The index runs
// over all slots even without hardware transform; the lock sets it back to 0 there.
void GfxD3D9DynamicVertexBuffersNewFrame() {
  GfxD3D9DeviceLockGuard lock;
  for (BufferSlot& slot : g_buffers.m_aSlots) slot.m_u32Used = 0;
  g_buffers.m_u32CurrentSlot = (g_buffers.m_u32CurrentSlot + 1) % kGfxD3D9DynamicSlots;
}

// Takes the first free region large enough and cuts the range from its front. The offset is
// wherever the previous cut ended, so sizes should be multiples of the stride.
bool GfxD3D9CreateVertexBuffer(std::uint32_t stride, std::uint32_t size, IDirect3DVertexBuffer9** buffer,
                               std::uint32_t* offset) {
  GfxD3D9DeviceLockGuard lock;
  IDirect3DDevice9* device = BufferDevice();
  if (device == nullptr || buffer == nullptr || offset == nullptr || stride == 0 || size == 0) return false;
  BufferStrideGroup* group = FindGroup(stride);
  if (group == nullptr) {
    group = BufferTake<BufferStrideGroup>(g_buffers.m_pGroupList);
    if (group == nullptr) return false;
    group->m_u32Stride = stride;
    group->m_pNext = g_buffers.m_pGroups;
    g_buffers.m_pGroups = group;
  }
  BufferRegion* region = group->m_pFreeRegions;
  while (region && region->m_u32Size < size) region = region->m_pNext;
  if (region == nullptr) {
    // Rounded so that the buffer holds whole vertices: stride 24 gives 131088 bytes, or 5462
    // vertices. A larger request gets a buffer of its own size, which it uses up at once.
    const std::uint32_t standard = RoundUp(kGfxD3D9StaticRegionBytes, stride);
    const std::uint32_t regionSize = size > standard ? size : standard;
    BufferRegion* fresh = BufferTake<BufferRegion>(g_buffers.m_pRegionList);
    BufferNode* node = BufferTake<BufferNode>(g_buffers.m_pNodeList);
    IDirect3DVertexBuffer9* created = nullptr;
    // Records and buffer are all obtained before anything is linked, so a failure only has to give
    // the entries back.
    if (fresh == nullptr || node == nullptr ||
        FAILED(device->CreateVertexBuffer(regionSize, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &created, nullptr)) ||
        created == nullptr) {
      BufferGive(g_buffers.m_pRegionList, fresh);
      BufferGive(g_buffers.m_pNodeList, node);
      return false;
    }
    fresh->m_u32Offset = 0;
    fresh->m_u32Size = regionSize;
    fresh->m_pBuffer = created;
    PushRegion(group, fresh);
    node->m_pBuffer = created;
    node->m_pNext = group->m_pBuffers;
    group->m_pBuffers = node;
    region = fresh;
  }
  *buffer = region->m_pBuffer;
  *offset = region->m_u32Offset;
  region->m_u32Offset += size;
  region->m_u32Size -= size;
  if (region->m_u32Size == 0) UnlinkRegion(group, region);
  return true;
}

// Extends a free region that touches the range at either end, then merges it with its neighbours;
// otherwise the range becomes a new region. Freeing 64 bytes at 256 next to a free region at 320
// moves that region's start to 256. The arguments must be those of the create, or free ranges
// would overlap ranges in use.
void GfxD3D9DestroyVertexBuffer(std::uint32_t stride, std::uint32_t size, IDirect3DVertexBuffer9* buffer,
                                std::uint32_t offset) {
  GfxD3D9DeviceLockGuard lock;
  BufferStrideGroup* group = FindGroup(stride);
  if (group == nullptr || buffer == nullptr || size == 0) return;
  for (BufferRegion* region = group->m_pFreeRegions; region; region = region->m_pNext) {
    if (region->m_pBuffer != buffer) continue;
    if (region->m_u32Offset + region->m_u32Size == offset) {
      region->m_u32Size += size;
    } else if (region->m_u32Offset == offset + size) {
      region->m_u32Offset = offset;
      region->m_u32Size += size;
    } else {
      continue;
    }
    MergeRegion(group, region);
    return;
  }
  BufferRegion* region = BufferTake<BufferRegion>(g_buffers.m_pRegionList);
  if (region == nullptr) return;
  region->m_u32Offset = offset;
  region->m_u32Size = size;
  region->m_pBuffer = buffer;
  PushRegion(group, region);
}

// Closing first makes a repeated open start from nothing. The lists must exist before the slots
// are set up, since pool records come from them. A slot left without a buffer gets one at its
// first lock.
std::int32_t GfxD3D9BufferManagersOpen() {
  GfxD3D9DeviceLockGuard lock;
  GfxD3D9BufferManagersClose();
  g_buffers.m_pGroupList =
      GfxFreeListCreate(static_cast<std::int32_t>(sizeof(BufferStrideGroup)), 16, 0, kBufferHint);
  g_buffers.m_pRegionList = GfxFreeListCreate(static_cast<std::int32_t>(sizeof(BufferRegion)), 100, 0, kBufferHint);
  g_buffers.m_pNodeList = GfxFreeListCreate(static_cast<std::int32_t>(sizeof(BufferNode)), 100, 0, kBufferHint);
  g_buffers.m_pPoolList = GfxFreeListCreate(static_cast<std::int32_t>(sizeof(BufferPoolRecord)), 42, 0, kBufferHint);
  SetUpSlots();
  return 1;
}

// The order matters: the slots return their buffers, the pool releases them, the static buffers
// follow, and the free lists go last because the records are given back to them.
void GfxD3D9BufferManagersClose() {
  GfxD3D9DeviceLockGuard lock;
  EmptySlots();
  while (BufferPoolRecord* record = g_buffers.m_pPool) {
    g_buffers.m_pPool = record->m_pNext;
    if (record->m_pBuffer) record->m_pBuffer->Release();
    if (record->m_ppOwner) *record->m_ppOwner = nullptr;
    BufferGive(g_buffers.m_pPoolList, record);
  }
  while (BufferStrideGroup* group = g_buffers.m_pGroups) {
    g_buffers.m_pGroups = group->m_pNext;
    while (BufferRegion* region = group->m_pFreeRegions) {
      group->m_pFreeRegions = region->m_pNext;
      BufferGive(g_buffers.m_pRegionList, region);
    }
    while (BufferNode* node = group->m_pBuffers) {
      group->m_pBuffers = node->m_pNext;
      if (node->m_pBuffer) node->m_pBuffer->Release();
      BufferGive(g_buffers.m_pNodeList, node);
    }
    BufferGive(g_buffers.m_pGroupList, group);
  }
  DestroyFreeLists();
}

// Emptying the slots first detaches them from the pool, so the owners set to null below are those
// outside the slots. Size and owner stay in each record for restore.
std::int32_t GfxD3D9DynamicVertexBuffersRelease() {
  GfxD3D9DeviceLockGuard lock;
  EmptySlots();
  if (BufferHardwareTnl()) {
    for (BufferPoolRecord* record = g_buffers.m_pPool; record; record = record->m_pNext) {
      if (record->m_pBuffer) record->m_pBuffer->Release();
      record->m_pBuffer = nullptr;
      if (record->m_ppOwner) *record->m_ppOwner = nullptr;
    }
  }
  return 1;
}

// Rebuilds the pool before the slots, so that the slots can find buffers of their size in it.
bool GfxD3D9DynamicVertexBuffersRestore() {
  GfxD3D9DeviceLockGuard lock;
  IDirect3DDevice9* device = BufferDevice();
  if (device == nullptr) return false;
  if (BufferHardwareTnl()) {
    for (BufferPoolRecord* record = g_buffers.m_pPool; record; record = record->m_pNext) {
      // Records that already have a buffer are skipped, so a call after a partial failure goes on
      // with the ones still missing.
      if (record->m_pBuffer || record->m_u32Size == 0) continue;
      if (FAILED(device->CreateVertexBuffer(record->m_u32Size, kBufferDynamicUsage, 0, D3DPOOL_DEFAULT,
                                            &record->m_pBuffer, nullptr))) {
        record->m_pBuffer = nullptr;
        return false;
      }
      if (record->m_ppOwner) *record->m_ppOwner = record->m_pBuffer;
    }
  }
  return SetUpSlots();
}

// The values are a snapshot; a slot number out of range gives an all-zero record.
GfxD3D9DynamicSlotInfo GfxD3D9GetDynamicSlot(std::uint32_t slot) {
  GfxD3D9DeviceLockGuard lock;
  if (slot >= kGfxD3D9DynamicSlots) return {};
  const BufferSlot& s = g_buffers.m_aSlots[slot];
  return {s.m_pBuffer, s.m_u32Used, s.m_u32Size};
}

std::uint32_t GfxD3D9GetCurrentDynamicSlot() {
  GfxD3D9DeviceLockGuard lock;
  return g_buffers.m_u32CurrentSlot;
}

std::int32_t GfxD3D9CountDynamicPoolRecords() {
  GfxD3D9DeviceLockGuard lock;
  std::int32_t count = 0;
  for (BufferPoolRecord* record = g_buffers.m_pPool; record; record = record->m_pNext) ++count;
  return count;
}

// An unknown stride gives zero for both results. Buffers without free space do not appear in the
// count.
std::int32_t GfxD3D9CountStaticFreeRegions(std::uint32_t stride, std::uint32_t* totalBytes) {
  GfxD3D9DeviceLockGuard lock;
  std::int32_t count = 0;
  std::uint32_t total = 0;
  if (const BufferStrideGroup* group = FindGroup(stride)) {
    for (const BufferRegion* region = group->m_pFreeRegions; region; region = region->m_pNext) {
      ++count;
      total += region->m_u32Size;
    }
  }
  if (totalBytes) *totalBytes = total;
  return count;
}
