/*
 * Finds the installed DirectX version and packs it into one comparable word. GetDirectXVersion
 * asks the diagnostic provider first and, unless that yields all three parts, derives the version
 * from the file versions of system modules. That second way walks a table of module versions
 * ordered from oldest to newest and keeps the last row that holds. Tests can replace the system
 * directory and the file version reader through one shared pointer.
 */
#include "launcher/dx_version.h"

#include <new>
#include <vector>

#include "platform/os/dxdiag.h"
#include "platform/os/version.h"

namespace {

// Only the pointer is stored, so the object must outlive its use here.
const DirectXFileSystem* g_testSystem = nullptr;

// Packs four 16-bit parts, the most significant first, so that plain integer comparison orders
// versions. Version(4, 9, 0, 134) is 0x0004000900000086.
constexpr std::uint64_t Version(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
  return (a << 48) | (b << 32) | (c << 16) | d;
}

enum class Rule { AtLeast, ByMajor, Readable };

struct FileRow {
  const char16_t* file;
  Rule rule;
  std::uint64_t atLeast;   // AtLeast; ByMajor: the major-4 bound
  std::uint64_t atLeast5;  // ByMajor: the major-5 bound
  std::uint32_t major, minor;
  char16_t letter;
};

// The order matters: a later row that holds overrides the earlier ones, so rows must stay sorted
// by the DirectX version they stand for.
const FileRow kFileRows[] = {
    {u"ddraw.dll", Rule::AtLeast, Version(4, 2, 0, 95), 0, 1, 0, u' '},
    {u"ddraw.dll", Rule::AtLeast, Version(4, 3, 0, 1096), 0, 2, 0, u' '},
    {u"ddraw.dll", Rule::AtLeast, Version(4, 4, 0, 68), 0, 3, 0, u' '},
    {u"d3drg8x.dll", Rule::AtLeast, Version(4, 4, 0, 70), 0, 3, 0, u'a'},
    {u"ddraw.dll", Rule::AtLeast, Version(4, 5, 0, 155), 0, 5, 0, u' '},
    {u"ddraw.dll", Rule::AtLeast, Version(4, 6, 0, 318), 0, 6, 0, u' '},
    {u"ddraw.dll", Rule::AtLeast, Version(4, 6, 0, 436), 0, 6, 1, u' '},
    {u"dplayx.dll", Rule::AtLeast, Version(4, 6, 3, 518), 0, 6, 1, u'a'},
    {u"ddraw.dll", Rule::AtLeast, Version(4, 7, 0, 700), 0, 7, 0, u' '},
    {u"dinput.dll", Rule::AtLeast, Version(4, 7, 0, 716), 0, 7, 0, u'a'},
    {u"ddraw.dll", Rule::ByMajor, Version(4, 8, 0, 400), Version(5, 1, 2258, 400), 8, 0, u' '},
    {u"d3d8.dll", Rule::ByMajor, Version(4, 8, 1, 881), Version(5, 1, 2600, 881), 8, 1, u' '},
    {u"d3d8.dll", Rule::ByMajor, Version(4, 8, 1, 901), Version(5, 1, 2600, 901), 8, 1, u'a'},
    {u"mpg2splt.ax", Rule::AtLeast, Version(6, 3, 1, 885), 0, 8, 1, u'b'},
    {u"dpnet.dll", Rule::ByMajor, Version(4, 9, 0, 134), Version(5, 2, 3677, 134), 8, 2, u' '},
    {u"d3d9.dll", Rule::Readable, 0, 0, 9, 0, u' '},
};

bool Holds(const FileRow& row, std::uint64_t version) {
  switch (row.rule) {
    case Rule::AtLeast: return version >= row.atLeast;
    case Rule::ByMajor: {
      const std::uint64_t major = version >> 48;
      return (major == 4 && version >= row.atLeast) || (major == 5 && version >= row.atLeast5);
    }
    case Rule::Readable: return true;
  }
  return false;
}

bool SystemDirectory(std::u16string* folder) {
  // Each hook is optional on its own; an empty one falls through to the system call.
  if (g_testSystem && g_testSystem->systemDirectory) return g_testSystem->systemDirectory(folder);
  // Asked once for the size, then for the text: nothing is cut short.
  char16_t probe[1];
  const std::uint32_t needed = os::GetSystemDirectory(probe, 1);
  if (needed == 0) return false;
  folder->assign(needed, u'\0');
  // The string keeps room for a terminator behind its needed characters, hence needed + 1. A
  // second answer above needed would not fit in the string and counts as a failure.
  const std::uint32_t written = os::GetSystemDirectory(folder->data(), needed + 1);
  if (written == 0 || written > needed) return false;
  folder->resize(written);
  return true;
}

HRESULT ReadFileVersion(const std::u16string& path, std::uint32_t* ms, std::uint32_t* ls) {
  if (g_testSystem && g_testSystem->fileVersion) return g_testSystem->fileVersion(path, ms, ls);
  return GetFileVersion(path.c_str(), ms, ls);
}

}  // namespace

void SetDirectXFileSystemForTest(const DirectXFileSystem* system) { g_testSystem = system; }

std::uint32_t DirectXVersionWord(std::uint32_t major, std::uint32_t minor, char16_t letter) {
  // Folds capitals to small letters, so 'C' and 'c' both give 3. For 9, 0 and 'c' the word is (9 *
  // 256 + 0) * 256 + 3 = 0x90003.
  if (letter >= u'A' && letter <= u'Z') letter = static_cast<char16_t>(letter - u'A' + u'a');
  const std::uint32_t index = letter >= u'a' && letter <= u'z' ? static_cast<std::uint32_t>(letter - 0x60) : 0;
  return (major * 256 + minor) * 256 + index;
}

HRESULT GetDirectXVersion(std::uint32_t* version) {
  if (version) *version = 0;
  std::uint32_t major = 0, minor = 0;
  char16_t letter = u' ';
  // The first reader may have filled some of the three values before failing. That does no harm,
  // because the file reader resets them all before it starts.
  if (GetDirectXVersionFromDxDiag(&major, &minor, &letter) != S_OK &&
      GetDirectXVersionFromFiles(&major, &minor, &letter) != S_OK)
    return E_FAIL;
  if (version) *version = DirectXVersionWord(major, minor, letter);
  return S_OK;
}

HRESULT GetDirectXVersionFromDxDiag(std::uint32_t* major, std::uint32_t* minor, char16_t* letter) {
  constexpr const char* kContainer = "DxDiag_SystemInfo";
  bool gotMajor = false, gotMinor = false, gotLetter = false;
  os::DxDiagValue value;
  // A value counts only if it is present and has the expected type. Each output is written as soon
  // as it is read, so after E_FAIL some may be set and others untouched.
  if (os::DxDiagGetProp(kContainer, "dwDirectXVersionMajor", &value) && value.type == os::VT_UI4) {
    *major = value.ulVal;
    gotMajor = true;
  }
  if (os::DxDiagGetProp(kContainer, "dwDirectXVersionMinor", &value) && value.type == os::VT_UI4) {
    *minor = value.ulVal;
    gotMinor = true;
  }
  if (os::DxDiagGetProp(kContainer, "szDirectXVersionLetter", &value) && value.type == os::VT_BSTR &&
      !value.bstrVal.empty()) {
    *letter = value.bstrVal[0];
    gotLetter = true;
  }
  return gotMajor && gotMinor && gotLetter ? S_OK : E_FAIL;
}

HRESULT GetDirectXVersionFromFiles(std::uint32_t* major, std::uint32_t* minor, char16_t* letter) {
  *major = 0;
  *minor = 0;
  *letter = u' ';
  std::u16string folder;
  // With no system directory the answer stays 0, 0 and a blank, which GetDirectXVersion turns into
  // the word 0.
  if (!SystemDirectory(&folder)) return S_OK;
  for (const FileRow& row : kFileRows) {
    std::uint32_t ms = 0, ls = 0;
    // A missing or unreadable module skips only its own row; the later rows are still tried.
    if (ReadFileVersion(folder + u"/" + row.file, &ms, &ls) != S_OK) continue;
    const std::uint64_t version = (static_cast<std::uint64_t>(ms) << 32) | ls;
    if (!Holds(row, version)) continue;
    *major = row.major;
    *minor = row.minor;
    *letter = row.letter;
    if (row.rule == Rule::Readable) break;
  }
  return S_OK;
}

HRESULT GetFileVersion(const char16_t* path, std::uint32_t* versionMS, std::uint32_t* versionLS) {
  if (!path || !versionMS || !versionLS) return E_INVALIDARG;
  const std::uint32_t size = os::GetFileVersionInfoSize(path);
  if (size == 0) return E_FAIL;
  std::vector<std::uint8_t> block;
  try {
    // The size comes from the file, so a failed allocation is turned into a result code instead of
    // leaving as an exception.
    block.resize(size);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (!os::GetFileVersionInfo(path, size, block.data())) return E_FAIL;
  if (!os::VerQueryFileVersion(block.data(), size, versionMS, versionLS)) return E_FAIL;
  return S_OK;
}
