#pragma once
// Small arithmetic and text helpers of the audio engine.

#include <cstddef>
#include <cstdint>

// 0 when the first n characters match ignoring the case of A-Z/a-z, else the
// difference of the first differing upper-cased characters as signed bytes.
// Stops at a terminator both strings share.
std::int32_t AudCompareNoCase(const char* a, const char* b, std::uint32_t n);

// The 64-bit product of two 32-bit values as two words; bit 63 is not kept, so
// the result is exact for products below 2^63.
void AudMultiply64(std::uint32_t a, std::uint32_t b, std::uint32_t* high, std::uint32_t* low);

// Index of the lowest set bit, 32 for 0.
std::uint32_t AudLowestSetBit(std::uint32_t value);

// The first multiple of `alignment` (any non-zero value) not below `value`.
constexpr std::uint64_t AudRoundUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}
