/*
 * Lets the graphics toolkit use an engine CKStream as one of its own files. CreateStreamDevice
 * fills a toolkit file system with the callbacks below; a stream lent through BeginStreamHandOff
 * is bound to a file record by the next DeviceOpen on that thread. Reads, writes, seeks and
 * end-of-file tests then go to that stream until DeviceClose forgets it. The device does not close
 * or delete the stream, so its owner must keep it alive while the record is open.
 */
#include "core/io/detail/stream_device.h"

#include <cstring>

#include "core/io/file_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/fs.h"

namespace {

// The head must stay the first member: the toolkit passes GfxFsFile pointers, and
// StreamDeviceFileOf casts them back to this type.
struct StreamDeviceFile {
  GfxFsFile m_Head;
  CKStream* m_pStream;  // bound by the open, forgotten by the close
};

struct StreamDevice {
  GfxFileSystem m_Head;
  StreamDeviceFile* m_pRecords;
};

// The stream the current thread lends to its next device open. Kept per thread
// so that an open on another thread can never take it.
thread_local CKStream* t_pHandOff = nullptr;

StreamDevice* StreamDeviceOf(GfxFileSystem* fs) { return reinterpret_cast<StreamDevice*>(fs); }
StreamDeviceFile* StreamDeviceFileOf(GfxFsFile* file) { return reinterpret_cast<StreamDeviceFile*>(file); }

// Steps by whole StreamDeviceFile records, which are larger than the GfxFsFile the toolkit sees;
// an index outside 0 to count - 1 gives null.
GfxFsFile* DeviceRecord(GfxFileSystem* fs, std::int32_t index) {
  StreamDevice* device = StreamDeviceOf(fs);
  if (index < 0 || index >= fs->m_i32RecordCount || !device->m_pRecords) return nullptr;
  return &device->m_pRecords[index].m_Head;
}

// Frees the record array only; the prefix and the device block stay with the caller. The zero
// count makes later DeviceRecord calls return null.
void DeviceDestroyRecords(GfxFileSystem* fs) {
  StreamDevice* device = StreamDeviceOf(fs);
  GfxFsRelease(device->m_pRecords);
  device->m_pRecords = nullptr;
  fs->m_i32RecordCount = 0;
}

std::int32_t DeviceOpen(GfxFsFile* file, const char* name, std::uint32_t access) {
  (void)name;
  (void)access;
  CKStream* stream = t_pHandOff;
  // Cleared before the test, so one hand-off serves one open.
  t_pHandOff = nullptr;
  if (!stream) return kGfxFsOpenFailed;
  StreamDeviceFileOf(file)->m_pStream = stream;
  file->m_i32State = kGfxFsFileIdle;
  return kGfxFsOpenDone;
}

std::int32_t DeviceClose(GfxFsFile* file) {
  StreamDeviceFileOf(file)->m_pStream = nullptr;
  return 0;
}

std::uint32_t DeviceRead(GfxFsFile* file, void* buffer, std::uint32_t bytes) {
  CKStream* stream = StreamDeviceFileOf(file)->m_pStream;
  // The stream takes a signed count, so a larger request is refused instead of turning negative.
  if (!stream || bytes > 0x7FFFFFFFu) return 0;
  const std::int32_t got = stream->Read(buffer, static_cast<std::int32_t>(bytes));
  // A negative result becomes 0, since -1 would reach the toolkit as 4294967295 bytes.
  return got > 0 ? static_cast<std::uint32_t>(got) : 0;
}

std::uint32_t DeviceWrite(GfxFsFile* file, const void* buffer, std::uint32_t bytes) {
  CKStream* stream = StreamDeviceFileOf(file)->m_pStream;
  if (!stream || bytes > 0x7FFFFFFFu) return 0;
  const std::int32_t put = stream->Write(buffer, static_cast<std::int32_t>(bytes));
  return put > 0 ? static_cast<std::uint32_t>(put) : 0;
}

std::uint32_t DeviceSeek(GfxFsFile* file, std::int32_t offset, std::int32_t origin) {
  CKStream* stream = StreamDeviceFileOf(file)->m_pStream;
  if (!stream) return 0;
  // Toolkit origins are one higher than the stream's, so origin 1 is passed as 0. The answer is
  // the position reached, whatever Seek returned.
  stream->Seek(offset, origin - 1);
  return static_cast<std::uint32_t>(stream->Tell());
}

std::int32_t DeviceSync(GfxFsFile* file, std::int32_t wait) {
  (void)file;
  (void)wait;
  return 1;
}
std::int32_t DeviceStatus(GfxFsFile* file) {
  (void)file;
  return 1;
}
std::int32_t DeviceAbort(GfxFsFile* file) {
  (void)file;
  return 0;
}

std::int32_t DeviceEof(GfxFsFile* file) {
  CKStream* stream = StreamDeviceFileOf(file)->m_pStream;
  return !stream || stream->IsEOF() ? 1 : 0;
}

// A name under the device's own prefix is asked without it, so the question
// reaches the disk instead of coming back to this device.
std::int32_t DeviceExists(GfxFileSystem* fs, const char* name) {
  if (!name) return 0;
  const char* prefix = fs->m_pszPrefix ? fs->m_pszPrefix : "";
  // Repeated prefixes are all removed: with "WYX:", the name "WYX:WYX:a" becomes "a". The length
  // test stops an empty prefix, which matches everywhere, from looping forever.
  const std::size_t length = std::strlen(prefix);
  while (length && !std::strncmp(name, prefix, length)) name += length;
  CKFileManager* files = g_pYellowPages ? g_pYellowPages->m_pFileManager : nullptr;
  return files && *name && files->FileExists(name, kFileKindAny, kRootNone) ? 1 : 0;
}

}  // namespace

// The arguments and the name are checked before anything is allocated. The result is not
// registered here; that is the caller's step.
GfxFileSystem* CreateStreamDevice(std::int32_t recordCount, const char* prefix, const char* name) {
  if (!name || !prefix || recordCount <= 0 || std::strlen(name) >= kGfxFsSystemNameCapacity) return nullptr;
  if (GfxFsNameTaken(name)) return nullptr;
  auto* device = static_cast<StreamDevice*>(GfxFsAllocate(sizeof(StreamDevice)));
  if (!device) return nullptr;
  device->m_pRecords =
      static_cast<StreamDeviceFile*>(GfxFsAllocate(sizeof(StreamDeviceFile) * static_cast<std::size_t>(recordCount)));
  const std::size_t prefixLength = std::strlen(prefix);
  GfxFileSystem& head = device->m_Head;
  head.m_pszPrefix = static_cast<char*>(GfxFsAllocate(prefixLength + 1));
  if (!device->m_pRecords || !head.m_pszPrefix) {
    GfxFsRelease(head.m_pszPrefix);
    GfxFsRelease(device->m_pRecords);
    GfxFsRelease(device);
    return nullptr;
  }
  std::memcpy(head.m_pszPrefix, prefix, prefixLength + 1);
  std::memcpy(head.m_szName, name, std::strlen(name) + 1);
  head.m_i32RecordCount = recordCount;
  head.m_i32Status = kGfxFsStatusNormal;
  GfxFileSystemMethods& methods = head.m_Methods;
  methods.m_pfnRecord = DeviceRecord;
  methods.m_pfnDestroyRecords = DeviceDestroyRecords;
  methods.m_pfnOpen = DeviceOpen;
  methods.m_pfnClose = DeviceClose;
  methods.m_pfnRead = DeviceRead;
  methods.m_pfnWrite = DeviceWrite;
  methods.m_pfnSeek = DeviceSeek;
  methods.m_pfnSync = DeviceSync;
  methods.m_pfnAbort = DeviceAbort;
  methods.m_pfnEof = DeviceEof;
  methods.m_pfnStatus = DeviceStatus;
  methods.m_pfnExists = DeviceExists;
  for (std::int32_t i = 0; i < recordCount; ++i) {
    GfxFsFile& file = device->m_pRecords[i].m_Head;
    file.m_i32State = kGfxFsFileFree;
    file.m_i32PendingOp = kGfxFsOpNone;
    file.m_pFileSystem = &head;
  }
  return &head;
}

void BeginStreamHandOff(CKStream* stream) { t_pHandOff = stream; }
void EndStreamHandOff() { t_pHandOff = nullptr; }

CKStream* GetDeviceRecordStream(GfxFileSystem* device, std::int32_t index) {
  // The open callback identifies a device made here; the records of another file system are not
  // StreamDeviceFile and must not be cast to it.
  if (!device || device->m_Methods.m_pfnOpen != DeviceOpen) return nullptr;
  GfxFsFile* file = DeviceRecord(device, index);
  return file && file->m_i32State != kGfxFsFileFree ? StreamDeviceFileOf(file)->m_pStream : nullptr;
}
