#pragma once
// CKFileStream: a buffered stream over a file.

#include <cstdint>

#include "core/io/stream_buffered.h"

class CKFileDevice;

// 128 KB blocks, 16-byte alignment. The final block of a file is read as a
// whole 128 KB transfer (the buffer always has room for one).
class CKFileStream : public CKBufferedStream {
 public:
  static constexpr std::int32_t kBlockSize = 0x20000;
  static constexpr std::int32_t kAlignment = 16;

  // `device` (optional, not owned) replaces the default file access for tests.
  explicit CKFileStream(CKFileDevice* device = nullptr);
  ~CKFileStream() override;

  // `target` is the file name; `openMode` the file manager's open mode.
  bool Open(void* target, std::uint32_t openMode, std::uint32_t extra) override;
  std::int32_t Close() override;
  std::int32_t TransferBlock(const void* source, void* destination, std::int32_t offset,
                             std::int32_t count) override;

  // The file manager's open mode as file access bits: 1 read, 2 write,
  // 4 create or truncate, 8 keep an existing file.
  static std::uint32_t AccessBitsForOpenMode(std::uint32_t openMode);

 private:
  CKFileDevice* m_pDevice = nullptr;
  CKFileDevice* m_pInjectedDevice = nullptr;
  bool m_bOwnsDevice = false;
  std::uint8_t m_u8Reserved2 = 0;  // cleared on open
};
