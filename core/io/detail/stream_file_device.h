#pragma once
// The byte source under CKFileStream: a plain seekable file. The default
// implementation sits on the platform's files (platform/os/file.h): names are
// data paths, only regular files open, and a failure leaves os::GetLastError set.

#include <cstdint>

class CKFileDevice {
 public:
  virtual ~CKFileDevice() = default;

  // `accessBits`: 1 read, 2 write, 4 create or truncate, 8 keep an existing file.
  virtual bool Open(const char* name, std::uint32_t accessBits) = 0;
  virtual std::int32_t Close() = 0;  // 0 ok
  virtual bool Seek(std::int64_t offset) = 0;  // from the start
  virtual std::int64_t Tell() = 0;
  virtual std::int64_t GetSize() = 0;  // -1 when unknown
  virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
  virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
};

// A new device over the platform's files, owned by the caller (delete).
CKFileDevice* CreatePlatformFileDevice();
