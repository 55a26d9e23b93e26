#pragma once
// Float-to-integer conversion with a defined result for every input; the
// project's one such conversion (the engine core includes it from here).
//
// Truncates towards zero like the x86 conversion instructions; a value out of
// the int32 range, an infinity or a NaN gives 0x80000000 (the x86 "integer
// indefinite" value). Narrower results keep the low bits of the int32, so
// static_cast<uint8_t>(FloatToInt32(f)) is what the original byte store gave.

#include <cstdint>

inline std::int32_t FloatToInt32(float f) {
  if (f >= -2147483648.0f && f < 2147483648.0f) return static_cast<std::int32_t>(f);
  return INT32_MIN;
}

inline std::int32_t FloatToInt32(double d) {
  if (d > -2147483649.0 && d < 2147483648.0) return static_cast<std::int32_t>(d);
  return INT32_MIN;
}
