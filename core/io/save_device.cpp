/*
 * Builds the save file's path and creates or checks the publisher and title folders above it,
 * leaving the opening and closing of streams to the file manager. InitSavePath gives the file
 * manager its save root, and the other methods ask the manager for that root each time instead of
 * keeping a copy. The finished path is stored, though, so a later change of root does not reach it
 * until SetFileName runs again. Without a file manager the root counts as empty, and folder and
 * open requests fail.
 */
#include "core/io/save_device.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/objects/app_shell.h"
#include "core/io/file_manager.h"
#include "core/runtime/memory.h"
#include "platform/os/file.h"
#include "platform/os/log.h"

namespace {

// Null and empty text both fall back, so an unset application field does not leave an empty
// component in the path.
const char* TextOrBuildRecord(const char* text, const char* fallback) { return text && *text ? text : fallback; }

bool IsSaveFolder(const char* path) {
  const std::uint32_t attributes = os::GetFileAttributes(path);
  // The invalid value is ruled out first because, by the Win32 convention, it has every bit set,
  // the directory bit included.
  return attributes != os::INVALID_FILE_ATTRIBUTES && (attributes & os::FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool GetDocumentsFolder(char* buffer, std::size_t capacity) {
  if (!buffer || capacity == 0) return false;
  buffer[0] = '\0';
  const char* documents = std::getenv("XDG_DOCUMENTS_DIR");
  int written = -1;
  if (documents && documents[0] == '/') {
    written = std::snprintf(buffer, capacity, "%s", documents);
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    written = std::snprintf(buffer, capacity, "%s/Documents", home);
  }
  // Two bytes are kept for the separator and the terminator: with a capacity of 260, a text of 258
  // characters still fits. The initial -1 also ends here when neither variable holds an absolute
  // path.
  if (written <= 0 || static_cast<std::size_t>(written) + 2 > capacity) {
    buffer[0] = '\0';
    return false;
  }
  if (buffer[written - 1] != '/') {
    buffer[written] = '/';
    buffer[written + 1] = '\0';
  }
  return true;
}

CKSaveDevice::CKSaveDevice(CKFileManager* files) : m_pFiles(files) {}

void* CKSaveDevice::operator new(std::size_t size) noexcept { return AllocMemory(size); }
void CKSaveDevice::operator delete(void* block) { FreeMemory(block); }

void CKSaveDevice::SetFileName(const char* relativeName) {
  const char* root = m_pFiles ? m_pFiles->GetSaveRoot() : "";
  const int written = std::snprintf(m_szPath, sizeof m_szPath, "%s%s", root, relativeName ? relativeName : "");
  // snprintf returns the length the whole text needed, so a cut path is detected and dropped
  // rather than left naming another file; Open refuses an empty path.
  if (written < 0 || static_cast<std::size_t>(written) >= sizeof m_szPath) {
    PC_LOG(Warn, "files", "save path does not fit %zu characters; left empty", sizeof m_szPath - 1);
    m_szPath[0] = '\0';
  }
}

std::uint32_t CKSaveDevice::GetFreeSpace() {
  std::uint64_t freeToCaller = 0;
  const char* root = m_pFiles ? m_pFiles->GetSaveRoot() : "";
  // The fallback is 268,435,455 bytes, so with an unknown volume IsShortOfSpace turns down only
  // requests of at least that size.
  if (!*root || !os::GetDiskFreeSpaceEx(root, &freeToCaller, nullptr, nullptr)) return 0x0FFFFFFFu;
  return static_cast<std::uint32_t>(freeToCaller);
}

bool CKSaveDevice::InitSavePath() {
  char documents[kPathCapacity];
  if (!GetDocumentsFolder(documents, sizeof documents)) return false;
  char relative[kPathCapacity];
  const int written = std::snprintf(relative, sizeof relative, "%s\\%s\\%s.%s",
                                    TextOrBuildRecord(g_AppParams.m_szPublisher, g_BuildInfo.publisher),
                                    TextOrBuildRecord(g_AppParams.m_szClassName, g_BuildInfo.title),
                                    TextOrBuildRecord(g_AppParams.m_szProjectName, g_BuildInfo.projectName), "sav");
  if (written < 0 || static_cast<std::size_t>(written) >= sizeof relative) return false;
  // The root must be set before SetFileName, which puts it in front of the relative name.
  if (m_pFiles) m_pFiles->SetSaveRoot(documents);
  SetFileName(relative);
  // SetFileName returns nothing; an emptied path is its only sign of failure.
  return m_szPath[0] != '\0';
}

bool CKSaveDevice::FolderPath(char* buffer, std::size_t capacity, bool withTitle) const {
  const char* root = m_pFiles ? m_pFiles->GetSaveRoot() : "";
  const char* publisher = TextOrBuildRecord(g_AppParams.m_szPublisher, g_BuildInfo.publisher);
  const int written = withTitle ? std::snprintf(buffer, capacity, "%s%s\\%s", root, publisher,
                                                TextOrBuildRecord(g_AppParams.m_szClassName, g_BuildInfo.title))
                                : std::snprintf(buffer, capacity, "%s%s", root, publisher);
  // An empty root fails, so the folders are never made relative to the current directory.
  return written > 0 && static_cast<std::size_t>(written) < capacity && *root;
}

bool CKSaveDevice::CreateFolders() {
  char folder[kPathCapacity];
  // The publisher folder comes first because it is the parent of the title folder. A folder that
  // already exists counts as success, so the call can be repeated.
  for (const bool withTitle : {false, true}) {
    if (!FolderPath(folder, sizeof folder, withTitle)) return false;
    if (!os::CreateDirectory(folder) && os::GetLastError() != os::ERROR_ALREADY_EXISTS) return false;
  }
  return true;
}

bool CKSaveDevice::FoldersExist() {
  char publisher[kPathCapacity];
  char title[kPathCapacity];
  return FolderPath(publisher, sizeof publisher, false) && FolderPath(title, sizeof title, true) &&
         IsSaveFolder(publisher) && IsSaveFolder(title);
}

CKStream* CKSaveDevice::Open(std::uint32_t openMode) {
  if (!m_pFiles || !m_szPath[0]) return nullptr;
  return m_pFiles->Open(m_szPath, openMode, kFileKindData1, kRootNone, false);
}

std::int32_t CKSaveDevice::Close(CKStream* stream) { return m_pFiles ? m_pFiles->Close(stream) : -1; }
