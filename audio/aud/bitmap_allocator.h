#pragma once
// Allocator of runs of entries over a small bitmap. Bit k of byte j stands for
// entry 8j + k (least significant bit first, the opposite of AudPool); 1 = in
// use. Every bit of the last byte is allocatable: a caller whose entry count is
// not a multiple of 8 marks the spare bits in use itself.

#include <cstddef>
#include <cstdint>

struct AudBitmapAllocator {
  std::uint8_t* m_pBitmap;
  std::uint32_t m_u32Bytes;       // (entries + 7) / 8
  std::uint32_t m_u32IndexWidth;  // bits of an entry index in an allocation answer
  std::uint32_t m_u32Flags;       // bit 0 record from the heap, bit 1 bitmap from the heap
};

// Bytes for a record followed by its bitmap.
std::size_t AudBitmapAllocatorSize(std::uint32_t entries);
AudBitmapAllocator* AudBitmapAllocatorInit(std::uint32_t entries, AudBitmapAllocator* record, std::uint8_t* bitmap);
// 1 and out = count << index width | first entry for the first free run of
// `count` entries, which is marked in use; 0 and out = 0 when there is none.
std::int32_t AudBitmapAllocatorAlloc(AudBitmapAllocator* allocator, std::uint32_t count, std::uint32_t* out);
// Bits beyond the bitmap are left alone.
void AudBitmapAllocatorMark(AudBitmapAllocator* allocator, std::uint32_t first, std::uint32_t count, bool inUse);
void AudBitmapAllocatorDestroy(AudBitmapAllocator* allocator);
