/*
 * Implements the file device interface on a C stdio stream, always in binary mode. Open picks the
 * stdio mode from the access bits, and the other calls work on the one FILE pointer, answering a
 * failure value or 0 while it is null. The last transfer's direction is remembered so that reads
 * and writes can be mixed freely.
 */
#include "core/detail/stream_file_device.h"

#include <cstdio>

namespace {

class StdFileDevice final : public CKFileDevice {
 public:
  ~StdFileDevice() override { Close(); }

  bool Open(const char* name, std::uint32_t accessBits) override {
    // Reopening gives up the previous file first, so its handle is not lost.
    Close();
    m_eLast = kLastNone;
    const char* mode = nullptr;
    // Bit 2 is tested before bit 1, so 3 opens for both through w+b. With 10 (2 + 8) an existing
    // file keeps its contents; 2 alone empties it.
    if (accessBits & 2) {
      // Keep an existing file when asked to (created when missing), else start empty.
      if (accessBits & 8) {
        m_pFile = std::fopen(name, "r+b");
        if (m_pFile) return true;
      }
      mode = "w+b";
    } else if (accessBits & 1) {
      mode = "rb";
    } else {
      return false;  // neither read nor write access
    }
    m_pFile = std::fopen(name, mode);
    return m_pFile != nullptr;
  }

  std::int32_t Close() override {
    if (!m_pFile) return 0;
    const int result = std::fclose(m_pFile);
    // Cleared even when fclose fails, since the stream may not be used again; a second Close then
    // answers 0.
    m_pFile = nullptr;
    return result == 0 ? 0 : -1;
  }

  bool Seek(std::int64_t offset) override {
    m_eLast = kLastNone;
    return m_pFile && std::fseek(m_pFile, static_cast<long>(offset), SEEK_SET) == 0;
  }

  std::int64_t Tell() override { return m_pFile ? std::ftell(m_pFile) : -1; }

  std::int64_t GetSize() override {
    if (!m_pFile) return -1;
    const long position = std::ftell(m_pFile);
    if (position < 0 || std::fseek(m_pFile, 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(m_pFile);
    // Puts the caller's position back after the trip to the end. These seeks also count as the
    // repositioning C asks for, hence the reset of m_eLast.
    std::fseek(m_pFile, position, SEEK_SET);
    m_eLast = kLastNone;
    return size;
  }

  std::int32_t Read(void* buffer, std::int32_t count) override {
    if (!m_pFile || count <= 0) return 0;
    Switch(kLastRead);
    // May be less than count at the end of the file or on an error.
    return static_cast<std::int32_t>(std::fread(buffer, 1, static_cast<std::size_t>(count), m_pFile));
  }

  std::int32_t Write(const void* buffer, std::int32_t count) override {
    if (!m_pFile || count <= 0) return 0;
    Switch(kLastWrite);
    return static_cast<std::int32_t>(std::fwrite(buffer, 1, static_cast<std::size_t>(count), m_pFile));
  }

 private:
  enum LastOperation { kLastNone, kLastRead, kLastWrite };

  // A C file must be repositioned between a read and a write.
  void Switch(LastOperation next) {
    // A seek of zero bytes satisfies that rule without moving the position.
    if (m_eLast != kLastNone && m_eLast != next) std::fseek(m_pFile, 0, SEEK_CUR);
    m_eLast = next;
  }

  std::FILE* m_pFile = nullptr;
  LastOperation m_eLast = kLastNone;
};

}  // namespace

// The caller owns the device; deleting it closes the file through the destructor.
CKFileDevice* CreateStdFileDevice() { return new StdFileDevice(); }
