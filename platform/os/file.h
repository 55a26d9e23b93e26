#pragma once
// Files shaped like the Win32 file API the engine's file-system toolkit calls:
// open with access, sharing and creation rules, synchronous reads and writes,
// 64-bit sizes and positions, attributes, folders, free space, and overlapped
// (asynchronous, completion-based) reads and writes. Names go through the data
// path rules of platform/os/path.h. Values are the documented Win32 ones.
//
// Overlapped I/O is carried out by one worker thread with pread/pwrite at the
// offset of the Overlapped record. Completion signals the record's event (when
// given) and is collected with GetOverlappedResult. FILE_FLAG_NO_BUFFERING is
// accepted and ignored: the host has no sector-alignment rule to honour.
//
// Sharing is enforced between the handles of this process the way Win32 does
// (ERROR_SHARING_VIOLATION); other processes are not seen.
//
// Failures set a per-thread last error (GetLastError), as Win32 does.

#include <cstdint>

namespace os {

struct FileTag;
using FileHandle = FileTag*;
struct EventTag;
using EventHandle = EventTag*;

// Handles are pointers here; an invalid one is null.
constexpr FileHandle INVALID_HANDLE_VALUE = nullptr;

// Desired access.
constexpr std::uint32_t GENERIC_READ = 0x80000000u;
constexpr std::uint32_t GENERIC_WRITE = 0x40000000u;
// Share mode.
constexpr std::uint32_t FILE_SHARE_READ = 0x1;
constexpr std::uint32_t FILE_SHARE_WRITE = 0x2;
// Creation disposition.
constexpr std::uint32_t CREATE_NEW = 1;
constexpr std::uint32_t CREATE_ALWAYS = 2;
constexpr std::uint32_t OPEN_EXISTING = 3;
constexpr std::uint32_t OPEN_ALWAYS = 4;
constexpr std::uint32_t TRUNCATE_EXISTING = 5;
// Attributes and flags.
constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr std::uint32_t FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr std::uint32_t FILE_FLAG_OVERLAPPED = 0x40000000u;
constexpr std::uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
// Seek origins.
constexpr std::uint32_t FILE_BEGIN = 0;
constexpr std::uint32_t FILE_CURRENT = 1;
constexpr std::uint32_t FILE_END = 2;
constexpr std::uint32_t INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr std::uint32_t INVALID_FILE_SIZE = 0xFFFFFFFFu;
// Waits.
constexpr std::uint32_t WAIT_OBJECT_0 = 0;
constexpr std::uint32_t WAIT_TIMEOUT = 0x102;
// SetErrorMode.
constexpr std::uint32_t SEM_FAILCRITICALERRORS = 0x1;

// Error codes (GetLastError).
constexpr std::uint32_t ERROR_SUCCESS = 0;
constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr std::uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
constexpr std::uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr std::uint32_t ERROR_GEN_FAILURE = 31;
constexpr std::uint32_t ERROR_SHARING_VIOLATION = 32;
constexpr std::uint32_t ERROR_HANDLE_EOF = 38;
constexpr std::uint32_t ERROR_FILE_EXISTS = 80;
constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr std::uint32_t ERROR_DISK_FULL = 112;
constexpr std::uint32_t ERROR_INVALID_NAME = 123;
constexpr std::uint32_t ERROR_NEGATIVE_SEEK = 131;
constexpr std::uint32_t ERROR_ALREADY_EXISTS = 183;
constexpr std::uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
constexpr std::uint32_t ERROR_IO_INCOMPLETE = 996;
constexpr std::uint32_t ERROR_IO_PENDING = 997;

// The Win32 OVERLAPPED record. The caller owns it and keeps it, and the buffer,
// alive until the operation is collected. `internal` holds the status of the
// last collected operation (STATUS_PENDING while in flight, else the Win32
// error, 0 for success) and `internalHigh` its byte count.
constexpr std::uintptr_t STATUS_PENDING = 0x103;
struct Overlapped {
  std::uintptr_t internal = 0;
  std::uintptr_t internalHigh = 0;
  std::uint32_t offset = 0;
  std::uint32_t offsetHigh = 0;
  EventHandle event = nullptr;
};

std::uint32_t GetLastError();
void SetLastError(std::uint32_t error);
// Stored and answered only: the host shows no critical-error dialogs.
std::uint32_t SetErrorMode(std::uint32_t mode);

// Null (INVALID_HANDLE_VALUE) on failure. On success with CREATE_ALWAYS or
// OPEN_ALWAYS over an existing file the last error is ERROR_ALREADY_EXISTS, else 0.
FileHandle CreateFile(const char* name, std::uint32_t desiredAccess, std::uint32_t shareMode,
                      std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes);
// Waits for the handle's overlapped operations before closing it.
bool CloseHandle(FileHandle file);

// Without an Overlapped record: from and advancing the file pointer; reading at
// the end succeeds with 0 bytes. With one (handle opened with
// FILE_FLAG_OVERLAPPED): queued at the record's offset, answers false with
// ERROR_IO_PENDING, or false with ERROR_HANDLE_EOF when a read starts at or
// past the end. The file pointer does not move.
bool ReadFile(FileHandle file, void* buffer, std::uint32_t bytes, std::uint32_t* bytesRead,
              Overlapped* overlapped);
bool WriteFile(FileHandle file, const void* buffer, std::uint32_t bytes, std::uint32_t* bytesWritten,
               Overlapped* overlapped);
// Collects an overlapped operation. Not yet complete: false with
// ERROR_IO_INCOMPLETE, or with wait set, blocks until it is. A failed
// operation answers false with its error. Asking again after collection
// answers the same result.
bool GetOverlappedResult(FileHandle file, Overlapped* overlapped, std::uint32_t* bytesTransferred, bool wait);

// Win32 shape: without distanceHigh the distance is a signed 32-bit value and
// the answer the new position's low word; with it, the 64-bit distance is
// (high:low) and the new high word is written back. INVALID_SET_FILE_POINTER
// with a last error on failure (ERROR_NEGATIVE_SEEK before the start).
std::uint32_t SetFilePointer(FileHandle file, std::int32_t distance, std::int32_t* distanceHigh,
                             std::uint32_t method);
bool SetFilePointerEx(FileHandle file, std::int64_t distance, std::int64_t* newPosition, std::uint32_t method);
std::uint32_t GetFileSize(FileHandle file, std::uint32_t* sizeHigh);
bool GetFileSizeEx(FileHandle file, std::int64_t* size);

std::uint32_t GetFileAttributes(const char* name);
// ERROR_ALREADY_EXISTS when the name exists; parents must exist (ERROR_PATH_NOT_FOUND).
bool CreateDirectory(const char* name);
bool DeleteFile(const char* name);

// Free space of the volume holding the path (null: the data folder). The
// 32-bit form reports 512-byte sectors and clamps cluster counts to 32 bits;
// the 64-bit form answers bytes.
bool GetDiskFreeSpace(const char* rootPath, std::uint32_t* sectorsPerCluster, std::uint32_t* bytesPerSector,
                      std::uint32_t* freeClusters, std::uint32_t* totalClusters);
bool GetDiskFreeSpaceEx(const char* directory, std::uint64_t* freeBytesToCaller, std::uint64_t* totalBytes,
                        std::uint64_t* totalFreeBytes);

// Events for overlapped completion, shaped like Win32's. Reference counted: an
// operation in flight keeps its event alive past CloseHandle.
EventHandle CreateEvent(bool manualReset, bool initialState);
bool SetEvent(EventHandle event);
bool ResetEvent(EventHandle event);
std::uint32_t WaitForSingleObject(EventHandle event, std::uint32_t milliseconds);  // 0xFFFFFFFF waits forever
bool CloseHandle(EventHandle event);

// Test hook: the next overlapped operation started by the worker fails with
// this error (0 clears it).
void FailNextOverlappedForTest(std::uint32_t error);
// Test hook: makes a named pipe (FIFO) at `name`; false if it cannot.
bool MakeFifoForTest(const char* name);

}  // namespace os
