#pragma once
// CKSaveDevice: owns the path of the save file under the user's documents
// folder ("<documents>/<publisher>/<title>/<project>.sav"). The program
// prepares the path and never opens the file: save streams live in memory.

#include <cstddef>
#include <cstdint>

class CKStream;
class CKFileManager;

// The device interface: the reserved operations answer constants.
class CKDevice {
 public:
  virtual ~CKDevice() = default;
  virtual void SetFileName(const char* relativeName) = 0;
  virtual bool ReservedFalse() { return false; }
  virtual bool ReservedTrue() { return true; }
  virtual bool ReservedTrueWith(std::uint32_t argument) { (void)argument; return true; }
  virtual void ReservedNothing() {}
  virtual std::uint32_t GetFreeSpace() = 0;
  virtual bool InitSavePath() = 0;
  virtual bool SetUp() { return true; }
  virtual bool ShutDown() { return true; }
  virtual std::int32_t ReservedOne() { return 1; }
  virtual bool IsShortOfSpace(std::uint32_t bytes) = 0;
  virtual bool CreateFolders() = 0;
  virtual bool FoldersExist() = 0;
  virtual CKStream* Open(std::uint32_t openMode) = 0;
  virtual std::int32_t Close(CKStream* stream) = 0;
};

class CKSaveDevice : public CKDevice {
 public:
  static constexpr std::size_t kPathCapacity = 260;

  explicit CKSaveDevice(CKFileManager* files);

  // Path = save root followed by the name; a path that does not fit leaves it empty.
  void SetFileName(const char* relativeName) override;
  // Low 32 bits of the bytes free on the save root's volume; 0x0FFFFFFF when unknown.
  std::uint32_t GetFreeSpace() override;
  // Documents folder as the save root, then the relative name
  // "<publisher>\<title>\<project>.sav" from the application record. False
  // (path left empty) when no documents folder is known.
  bool InitSavePath() override;
  bool IsShortOfSpace(std::uint32_t bytes) override { return bytes >= GetFreeSpace(); }
  bool CreateFolders() override;
  bool FoldersExist() override;
  CKStream* Open(std::uint32_t openMode) override;
  std::int32_t Close(CKStream* stream) override;

  const char* GetPath() const { return m_szPath; }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block);

 private:
  bool FolderPath(char* buffer, std::size_t capacity, bool withTitle) const;

  CKFileManager* m_pFiles;  // the owner
  char m_szPath[kPathCapacity] = {};
};

// The user's documents folder with a trailing separator: $XDG_DOCUMENTS_DIR
// when it is an absolute path, else $HOME/Documents. False when neither is known
// or the text does not fit.
bool GetDocumentsFolder(char* buffer, std::size_t capacity);
