#pragma once
// CKFileManager: the one place where a file name becomes an open CKStream. It
// keeps three roots (program, data, save), opens file, save and memory streams,
// answers whether files exist, and lends the stream a data file is read from to
// the graphics engine as the device "WYX:", so that graphics chunks inside
// object data are read in place.
//
// Threading: streams are opened from the main thread and the streaming thread.
// The "Open Close" mutex guards file-stream opens, every close and the
// existence test. The stream lent to "WYX:" is handed to the device by the
// opening thread inside its own open call and never seen by another thread.

#include <cstddef>
#include <cstdint>

#include <mutex>

class CKStream;
class CKSaveDevice;

// Open modes (the open-mode argument of every open in the engine).
//   0 read, 1 write (truncate), 2 read and write (keep the file, start at its end),
//   4..6 the same without a "WYX:" stream, 8 read; 3 and 7 are refused.
// Kinds.
enum : std::uint32_t {
  kFileKindData = 0,
  kFileKindData1 = 1,
  kFileKindSave = 2,
  kFileKindMemory = 3,  // the name argument is a CKMemoryBlock
  kFileKindAny = 4,     // existence test of a plain name (the "WYX:" device asks with it)
};
// Roots of path resolution; any other value means none.
enum : std::uint32_t {
  kRootProgram = 0,
  kRootData = 1,
  kRootNone = 3,
};

class CKFileManager {
 public:
  static constexpr std::uint32_t kMaxPath = 260;

  CKFileManager();
  virtual ~CKFileManager();
  CKFileManager(const CKFileManager&) = delete;
  CKFileManager& operator=(const CKFileManager&) = delete;

  // Null on every failure: an empty name, a refused mode or kind, a path that
  // does not fit its buffer, a file that cannot be opened. With `asCurrent` the
  // stream also gets a graphics-engine stream on "WYX:" (when the graphics
  // engine runs and the mode has "WYX:" access). `zeroFill` bytes of zeros are
  // written to a save file opened for writing; `extra` goes to the memory stream.
  CKStream* Open(void* nameOrBlock, std::uint32_t openMode, std::uint32_t kind, std::uint32_t root,
                 bool asCurrent, std::uint32_t zeroFill = 0, std::uint32_t extra = 0);
  // Closes the graphics-engine stream first, then the stream, and deletes it.
  // Answers the stream's Close result (-1 for null).
  std::int32_t Close(CKStream* stream);
  bool FileExists(const char* name, std::uint32_t kind, std::uint32_t root);
  // Root text followed by the name, or the name unchanged (a name with ':', a
  // root other than 0 and 1, or a name that already holds the root text).
  // False when the result does not fit `capacity` bytes.
  bool ResolvePath(char* destination, std::size_t capacity, const char* name, std::uint32_t root) const;

  const char* GetProgramRoot() const { return m_szProgramRoot; }
  const char* GetDataRoot() const { return m_szDataRoot; }
  const char* GetSaveRoot() const { return m_szSaveRoot; }
  // A relative folder is taken from the current directory; a backslash is
  // appended unless the text ends in '\' or '/'. The data root is also the
  // platform's data folder (case-insensitive lookup). A text that does not fit
  // is refused (false) and the old root kept.
  bool SetDataRoot(const char* text);
  void SetSaveRoot(const char* text);

  // Seeks to 0, writes n zero bytes (8192-byte chunks, then the largest power
  // of two that fits), seeks back to 0. False on a short write.
  static bool FillWithZeros(CKStream* stream, std::uint32_t n);
  // The save device's set-up, then its save path under the documents folder.
  void InitSaveDevice();
  CKSaveDevice* GetSaveDevice() const { return m_pSaveDevice; }

  // Stream access of an open mode (0 when refused) and the "WYX:" access (0: none).
  static std::uint32_t StreamAccessForOpenMode(std::uint32_t openMode);
  static std::uint32_t DeviceAccessForOpenMode(std::uint32_t openMode);

  // Gives a stream its graphics stream over the "WYX:" device, so graphics chunks are
  // read in place (Open does it for the current stream; tools that read files from
  // memory do it for theirs), and takes it back (Close does it).
  void AttachDeviceStream(CKStream* stream, std::uint32_t openMode);
  static void DetachDeviceStream(CKStream* stream);

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block);

 private:

  char m_szProgramRoot[kMaxPath] = {};
  char m_szDataRoot[kMaxPath] = {};
  char m_szSaveRoot[kMaxPath] = {};
  CKSaveDevice* m_pSaveDevice = nullptr;  // owned
  // "Open Close": recursive like the Win32 mutex it stands for, since an
  // existence test of a "WYX:" name comes back through the device.
  std::recursive_mutex m_mutex;
  std::uint32_t m_u32SavedErrorMode = 0;
};

// The toolkit's file systems: the Windows file system (default) and "WYX:".
// Opened by the sound manager's Init, closed by the game loop's shutdown.
bool OpenFileSystems();
void CloseFileSystems();
// Completes the pending operations of the Windows file system's busy files;
// every frame (game loop) and from the audio streaming.
void SyncFileSystem();
// Status word of the Windows file system (2 when none is open).
std::int32_t GetFileSystemStatus();
bool IsFileSystemFaulted();      // status 3, 4 or 5
bool IsFileSystemUnavailable();  // status 3 to 7
// Completion callback of the modal file-system prompts (request ids 200..204):
// answers nonzero once the status no longer matches the request.
std::int32_t FileSystemMessageDone(void* userData, std::int32_t requestId, std::int32_t value);
// The request id that goes with a file-system status (-1 for none).
std::int32_t FileSystemRequestForStatus(std::int32_t status);
// Checks that the game file can be found, posting the prompt while it cannot.
void WaitForGameData(std::uint32_t flag);
// The flag of the last WaitForGameData (1: not on the screen that asks for the media itself).
std::uint32_t GetGameDataWaitFlag();
bool FindGameData();
