#pragma once
// Bit fields of beacon state arrays: n-bit numbers stored in byte arrays,
// least significant bit first. Bit b of an array is bit (b mod 8) of byte b / 8;
// bit i of a number is the array's bit first + i. The caller keeps the range
// inside the array; n is at most 32.

#include <cstdint>

inline std::uint32_t ReadBeaconBits(const std::uint8_t* bits, std::uint64_t first, std::uint32_t n) {
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < n && i < 32; ++i, ++first)
    if (bits[first / 8] & (1u << (first % 8))) value |= 1u << i;
  return value;
}

inline void WriteBeaconBits(std::uint8_t* bits, std::uint32_t value, std::uint64_t first, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n && i < 32; ++i, ++first) {
    const auto mask = static_cast<std::uint8_t>(1u << (first % 8));
    if (value & (1u << i))
      bits[first / 8] = static_cast<std::uint8_t>(bits[first / 8] | mask);
    else
      bits[first / 8] = static_cast<std::uint8_t>(bits[first / 8] & ~mask);
  }
}

inline bool BitArrayTest(const std::uint8_t* bits, std::uint64_t bit) { return (bits[bit / 8] >> (bit % 8)) & 1u; }
