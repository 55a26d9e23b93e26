#pragma once
// CKFileManager: opens data files by kind and root under the data root. Until the
// file systems are in, it keeps the data root and answers whether files exist.

#include <cstddef>
#include <cstdint>

class CKFileManager {
 public:
  static constexpr std::uint32_t kMaxPath = 260;

  CKFileManager();
  ~CKFileManager();
  static void* operator new(std::size_t size);
  static void operator delete(void* block);

  // Appends a backslash when missing; an over-long root is refused (the old one stays).
  void SetDataRoot(const char* root);
  const char* GetDataRoot() const { return m_szDataRoot; }
  // Kind and root select the folder; the stand-in resolves names against the data root.
  bool FileExists(const char* name, std::uint32_t kind, std::uint32_t root) const;
  // Resolves a data name to a host path ("\" becomes "/"); false when it does not fit.
  bool ResolvePath(const char* name, char* out, std::size_t capacity) const;
  void InitSaveDevice() {}
  void PerFrameWork() {}

 private:
  char m_szDataRoot[kMaxPath] = {};
};

void OpenFileSystems();
void CloseFileSystems();
