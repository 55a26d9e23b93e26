#pragma once
// Minimal byte source and sink for the math types' stream formats: a read or
// write function over an opaque context, plus the bytes left to read so that
// counts from a file are checked before they are used. All values are
// little-endian on disk.

#include <cstdint>
#include <cstring>

struct CKByteReader {
  void* context;
  std::int32_t (*read)(void* context, void* buffer, std::int32_t count);  // answers bytes read
  std::int32_t (*remaining)(void* context);                               // bytes left to read

  bool ReadExact(void* buffer, std::int32_t count) const { return read(context, buffer, count) == count; }
  bool ReadU32(std::uint32_t* value) const {
    unsigned char b[4];
    if (!ReadExact(b, 4)) return false;
    *value = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
    return true;
  }
  bool ReadF32(float* value) const {
    std::uint32_t u;
    if (!ReadU32(&u)) return false;
    std::memcpy(value, &u, 4);
    return true;
  }
};

struct CKByteWriter {
  void* context;
  std::int32_t (*write)(void* context, const void* buffer, std::int32_t count);  // answers bytes written

  bool WriteU32(std::uint32_t value) const {
    const unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    return write(context, b, 4) == 4;
  }
  bool WriteF32(float value) const {
    std::uint32_t u;
    std::memcpy(&u, &value, 4);
    return WriteU32(u);
  }
};
