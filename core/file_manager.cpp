/*
 * Turns data names into host paths by putting the data root in front, and tests for files through
 * those paths. The constructor sets the root to the current folder, so names resolve before
 * SetDataRoot is called.
 */
#include "core/file_manager.h"

#include <cstdio>
#include <cstring>

#include "core/memory.h"

CKFileManager::CKFileManager() { SetDataRoot("./"); }
CKFileManager::~CKFileManager() = default;

void* CKFileManager::operator new(std::size_t size) { return AllocMemory(size); }
void CKFileManager::operator delete(void* block) { FreeMemory(block); }

void CKFileManager::SetDataRoot(const char* root) {
  if (!root) return;
  std::size_t length = std::strlen(root);
  const bool needsSeparator = length == 0 || (root[length - 1] != '\\' && root[length - 1] != '/');
  // Counts the separator and the terminator: a root of 258 characters without a separator just
  // fits, 258 + 1 + 1 = 260.
  if (length + (needsSeparator ? 1 : 0) + 1 > sizeof m_szDataRoot) return;
  std::memcpy(m_szDataRoot, root, length);
  if (needsSeparator) m_szDataRoot[length++] = '\\';
  m_szDataRoot[length] = '\0';
}

bool CKFileManager::ResolvePath(const char* name, char* out, std::size_t capacity) const {
  if (!name || !out) return false;
  const int written = std::snprintf(out, capacity, "%s%s", m_szDataRoot, name);
  // snprintf answers the length it needed, so a result equal to capacity already means the text
  // was cut.
  if (written < 0 || static_cast<std::size_t>(written) >= capacity) return false;
  for (char* c = out; *c; ++c)
    if (*c == '\\') *c = '/';
  return true;
}

bool CKFileManager::FileExists(const char* name, std::uint32_t kind, std::uint32_t root) const {
  (void)kind;
  (void)root;
  char path[kMaxPath * 2];
  if (!ResolvePath(name, path, sizeof path)) return false;
  // Existence is judged by opening for reading, so a file that cannot be opened counts as missing.
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  std::fclose(file);
  return true;
}

void OpenFileSystems() {}
void CloseFileSystems() {}
