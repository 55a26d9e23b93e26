#include "core/io/detail/stream_file_device.h"

#include <limits>

#include "platform/os/file.h"

namespace {

// Sits on the platform's Win32-shaped files (the ones under the graphics
// toolkit's Windows file system), so that failures leave the platform's last
// error set and only regular files open, never blocking.
class OsFileDevice final : public CKFileDevice {
 public:
  ~OsFileDevice() override { Close(); }

  bool Open(const char* name, std::uint32_t accessBits) override {
    Close();
    if (!(accessBits & 3)) {
      os::SetLastError(os::ERROR_INVALID_PARAMETER);
      return false;  // neither read nor write access
    }
    std::uint32_t access = os::GENERIC_READ;
    std::uint32_t creation = os::OPEN_EXISTING;
    if (accessBits & 2) {
      access |= os::GENERIC_WRITE;
      // Keep an existing file when asked to (created when missing), else start empty.
      creation = (accessBits & 8) ? os::OPEN_ALWAYS : os::CREATE_ALWAYS;
    }
    m_hFile = os::CreateFile(name, access, os::FILE_SHARE_READ | os::FILE_SHARE_WRITE, creation,
                             os::FILE_ATTRIBUTE_NORMAL);
    return m_hFile != os::INVALID_HANDLE_VALUE;
  }

  std::int32_t Close() override {
    if (m_hFile == os::INVALID_HANDLE_VALUE) return 0;
    const bool closed = os::CloseHandle(m_hFile);
    m_hFile = os::INVALID_HANDLE_VALUE;
    return closed ? 0 : -1;
  }

  bool Seek(std::int64_t offset) override {
    return m_hFile != os::INVALID_HANDLE_VALUE && os::SetFilePointerEx(m_hFile, offset, nullptr, os::FILE_BEGIN);
  }

  std::int64_t Tell() override {
    std::int64_t position = -1;
    if (m_hFile == os::INVALID_HANDLE_VALUE || !os::SetFilePointerEx(m_hFile, 0, &position, os::FILE_CURRENT))
      return -1;
    return position;
  }

  std::int64_t GetSize() override {
    std::int64_t size = -1;
    if (m_hFile == os::INVALID_HANDLE_VALUE || !os::GetFileSizeEx(m_hFile, &size)) return -1;
    return size;
  }

  std::int32_t Read(void* buffer, std::int32_t count) override {
    if (m_hFile == os::INVALID_HANDLE_VALUE || count <= 0) return 0;
    std::uint32_t moved = 0;
    if (!os::ReadFile(m_hFile, buffer, static_cast<std::uint32_t>(count), &moved, nullptr)) return 0;
    return static_cast<std::int32_t>(moved);
  }

  std::int32_t Write(const void* buffer, std::int32_t count) override {
    if (m_hFile == os::INVALID_HANDLE_VALUE || count <= 0) return 0;
    std::uint32_t moved = 0;
    if (!os::WriteFile(m_hFile, buffer, static_cast<std::uint32_t>(count), &moved, nullptr)) return 0;
    return static_cast<std::int32_t>(moved);
  }

 private:
  os::FileHandle m_hFile = os::INVALID_HANDLE_VALUE;
};

}  // namespace

CKFileDevice* CreatePlatformFileDevice() { return new OsFileDevice(); }
