/*
 * Hands out runs of consecutive entries by first fit over a bitmap in which a set bit means in
 * use. Init clears the bitmap and notes which parts it took from the heap, the search marks the
 * run it finds, and Destroy frees just the noted parts. There is no separate release call: a run
 * is given back by marking it as not in use.
 */
#include "audio/aud/bitmap_allocator.h"

#include <bit>
#include <cstring>

#include "audio/aud/memory.h"

std::size_t AudBitmapAllocatorSize(std::uint32_t entries) {
  // The bitmap holds (entries + 7) / 8 bytes, at least one.
  const std::size_t bytes = (static_cast<std::size_t>(entries) + 7) / 8;
  return (bytes < 1 ? 1 : bytes) + sizeof(AudBitmapAllocator);
}

AudBitmapAllocator* AudBitmapAllocatorInit(std::uint32_t entries, AudBitmapAllocator* record, std::uint8_t* bitmap) {
  const std::uint64_t m = static_cast<std::uint64_t>(entries) + 7;
  const std::uint32_t bytes = static_cast<std::uint32_t>(m / 8);
  std::uint32_t flags = 0;
  if (record == nullptr) {
    record = static_cast<AudBitmapAllocator*>(AudAlloc(sizeof(AudBitmapAllocator), kAudHintObject | kAudModuleMemory));
    if (record == nullptr) return nullptr;
    flags |= 0x1;
  }
  if (bitmap == nullptr && bytes != 0) {
    bitmap = static_cast<std::uint8_t*>(AudAlloc(bytes, kAudHintObject));
    if (bitmap == nullptr) {
      // Only a record allocated by this call is freed; a caller's record stays the caller's.
      if ((flags & 0x1) != 0) AudFree(record);
      return nullptr;
    }
    flags |= 0x2;
  }
  if (bytes != 0) std::memset(bitmap, 0, bytes);
  record->m_pBitmap = bitmap;
  record->m_u32Bytes = bytes;
  // Wide enough for any entry index. 100 entries give 107, so 7 bits, and a run of 5 starting at
  // entry 10 is answered as 5 << 7 | 10 = 650.
  record->m_u32IndexWidth = static_cast<std::uint32_t>(std::bit_width(m));
  record->m_u32Flags = flags;
  return record;
}

std::int32_t AudBitmapAllocatorAlloc(AudBitmapAllocator* allocator, std::uint32_t count, std::uint32_t* out) {
  *out = 0;
  const std::uint64_t entries = static_cast<std::uint64_t>(allocator->m_u32Bytes) * 8;
  if (count == 0 || count > entries) return 0;
  std::uint32_t runStart = 0;
  std::uint32_t run = 0;
  for (std::uint32_t byte = 0; byte < allocator->m_u32Bytes; ++byte) {
    const std::uint8_t bits = allocator->m_pBitmap[byte];
    if (bits == 0xFF) {
      run = 0;
      continue;
    }
    // A free byte is taken whole only while at least 8 entries are still needed. Otherwise the bit
    // loop runs, so that it can stop exactly at count.
    if (bits == 0 && count - run >= 8) {
      if (run == 0) runStart = byte * 8;
      run += 8;
    } else {
      for (std::uint32_t bit = 0; bit < 8 && run < count; ++bit) {
        if ((bits & (1u << bit)) != 0) {
          run = 0;
        } else {
          if (run == 0) runStart = byte * 8 + bit;
          ++run;
        }
      }
    }
    if (run >= count) {
      AudBitmapAllocatorMark(allocator, runStart, count, true);
      *out = (count << allocator->m_u32IndexWidth) | runStart;
      return 1;
    }
  }
  return 0;
}

void AudBitmapAllocatorMark(AudBitmapAllocator* allocator, std::uint32_t first, std::uint32_t count, bool inUse) {
  const std::uint64_t entries = static_cast<std::uint64_t>(allocator->m_u32Bytes) * 8;
  // Computed in 64 bits so that first + count cannot wrap.
  for (std::uint64_t entry = first; entry < static_cast<std::uint64_t>(first) + count && entry < entries; ++entry) {
    const std::uint8_t mask = static_cast<std::uint8_t>(1u << (entry % 8));
    if (inUse) {
      allocator->m_pBitmap[entry / 8] |= mask;
    } else {
      allocator->m_pBitmap[entry / 8] &= static_cast<std::uint8_t>(~mask);
    }
  }
}

void AudBitmapAllocatorDestroy(AudBitmapAllocator* allocator) {
  if (allocator == nullptr) return;
  // The bitmap goes first because its pointer is inside the record.
  if ((allocator->m_u32Flags & 0x2) != 0) AudFree(allocator->m_pBitmap);
  if ((allocator->m_u32Flags & 0x1) != 0) AudFree(allocator);
}
