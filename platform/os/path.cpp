/*
 * Turns engine file names into host paths on a case-sensitive file system. A name is brought to
 * slash form, made absolute and normalised; if the exact spelling exists it is used. Otherwise
 * names inside the data folder go through an in-memory index, and names outside it are matched by
 * listing folders one by one. The index compares folder times to notice changes, and
 * NotePathCreated tells it about new files. One mutex guards the index and its folder, and the
 * entry points take it before calling the helpers.
 */
#include "platform/os/path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/detail/path_index.h"
#include "platform/os/file.h"
#include "platform/os/log.h"

namespace os {
namespace {

// Host paths longer than this are refused (PATH_MAX).
constexpr std::size_t kHostPathLimit = 4095;

// Folds ASCII letters only and ignores the locale, so the bytes of UTF-8 names pass through
// unchanged.
char FoldChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Fold(const std::string& text) {
  std::string folded(text);
  for (char& c : folded) c = FoldChar(c);
  return folded;
}

bool SameFolded(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  return true;
}

// Empty parts are dropped: "/a//b/" gives a and b, and both "/" and "" give an empty list. Whether
// the path was absolute is lost, so callers must test that themselves.
std::vector<std::string> SplitComponents(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.emplace_back(path, start, end - start);
    start = end + 1;
  }
  return parts;
}

// Joins only the first count parts; a count of 0 gives the empty string, which is the index key of
// the data folder itself.
std::string Join(const std::vector<std::string>& parts, std::size_t count) {
  std::string joined;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) joined += '/';
    joined += parts[i];
  }
  return joined;
}

// Avoids "//name" below the root and a trailing slash when there is nothing to add.
std::string HostJoin(const std::string& base, const std::string& rest) {
  if (rest.empty()) return base;
  if (base == "/") return "/" + rest;
  return base + "/" + rest;
}

bool Exists(const std::string& hostPath) {
  struct stat info;
  // lstat does not follow links, so a link whose target is gone still counts as existing.
  return lstat(hostPath.c_str(), &info) == 0;
}

// Modification time in nanoseconds, with links followed. If the path is no folder, *time is left
// as it was.
bool DirectoryTime(const std::string& hostPath, std::int64_t* time) {
  struct stat info;
  if (stat(hostPath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  *time = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return true;
}

struct DirEntry {
  std::string name;
  bool directory;
};

// A folder that cannot be opened gives an empty list, the same as an empty folder.
std::vector<DirEntry> ListDirectory(const std::string& hostPath) {
  std::vector<DirEntry> entries;
  DIR* dir = opendir(hostPath.c_str());
  if (!dir) return entries;
  while (const dirent* entry = readdir(dir)) {
    if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
    bool directory = entry->d_type == DT_DIR;
    // Some file systems do not report the type, so it is asked for separately. Links count as
    // non-folders either way, which keeps the index from descending into them and running in
    // circles.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info;
      const std::string child = HostJoin(hostPath, entry->d_name);
      directory = lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    entries.push_back({entry->d_name, directory});
  }
  closedir(dir);
  // Sorted so that the choice between names differing only in case does not depend on the directory order.
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

// Case-insensitive match of one component in a folder outside the index.
bool ScanForComponent(const std::string& folder, const std::string& component, std::string* actual) {
  bool found = false;
  // The list is sorted by bytes, so of "Data" and "data" the first is kept, as capitals sort
  // first.
  for (const DirEntry& entry : ListDirectory(folder)) {
    if (!SameFolded(entry.name, component)) continue;
    if (found) {
      PC_LOG(Warn, "path", "'%s' and '%s' in '%s' differ only in case; '%s' is used", actual->c_str(),
             entry.name.c_str(), folder.c_str(), actual->c_str());
      continue;
    }
    *actual = entry.name;
    found = true;
  }
  return found;
}

// Resolves an absolute, normalised host path component by component, keeping
// the given case for the components that do not exist.
std::string ResolveByScanning(const std::vector<std::string>& parts) {
  std::string current = "/";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string exact = HostJoin(current, parts[i]);
    std::string actual;
    // The exact spelling wins, and the folder is listed only when it does not exist.
    if (Exists(exact)) {
      current = exact;
    } else if (ScanForComponent(current, parts[i], &actual)) {
      current = HostJoin(current, actual);
    } else {
      // Nothing can exist below a missing component, so the rest is added as given. If only
      // /home/User exists, /home/user/New/a.txt becomes /home/User/New/a.txt.
      std::vector<std::string> rest(parts.begin() + static_cast<std::ptrdiff_t>(i), parts.end());
      return HostJoin(current, Join(rest, rest.size()));
    }
  }
  return current;
}

// Index of the data folder: folded relative path -> path as on disk, plus the
// modification time each folder had when it was scanned.
struct IndexEntry {
  std::string actual;
  bool directory = false;
  std::int64_t time = 0;
};

// Has no lock of its own: callers hold PathLock. Keys are folded relative paths, with "" for the
// data folder itself, and a folder's key plus '/' starts the keys of everything below it. Rescans
// and erasing rely on this.
class DataIndex {
 public:
  // Forgets the old entries; the new folder is scanned at the next Resolve or Build.
  void SetFolder(const std::string& folder) {
    m_folder = folder;
    m_entries.clear();
    m_built = false;
  }
  const std::string& Folder() const { return m_folder; }

  void Build() {
    m_entries.clear();
    m_built = true;
    ScanFolder("", m_folder);
  }

  // Data-folder-relative components -> relative path as on disk. When the
  // answer is not on the disk, the folders along the name that changed since
  // they were indexed are scanned again and the name looked up once more.
  std::string Resolve(const std::vector<std::string>& parts) {
    if (!m_built) Build();
    std::string actual = Walk(parts);
    if (Exists(HostJoin(m_folder, actual))) return actual;
    bool rescanned = false;
    // Goes from the data folder down to the name's parent. Rescanning one folder also adds its new
    // subfolders, so the next step can already find them. It stops at the first part that is not
    // an indexed folder.
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const auto folder = m_entries.find(Fold(Join(parts, i)));
      if (folder == m_entries.end() || !folder->second.directory) break;
      const std::string folderActual = folder->second.actual;  // the entry may be replaced by the rescan
      rescanned |= RescanIfChanged(Fold(Join(parts, i)), folderActual);
    }
    return rescanned ? Walk(parts) : actual;
  }

  // Adds one new path without a rescan. Before the index is built there is nothing to do, as the
  // build will find the path on disk.
  void NoteCreated(const std::string& relative) {
    if (!m_built) return;
    const std::size_t slash = relative.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    const auto folder = m_entries.find(Fold(parent));
    // An unknown parent is left to the rescan in Resolve, which will see the changed time of a
    // folder further up.
    if (folder == m_entries.end()) return;
    const std::string hostPath = HostJoin(m_folder, relative);
    struct stat info;
    if (lstat(hostPath.c_str(), &info) != 0) return;
    const std::string key = Fold(relative);
    // A name already indexed keeps its entry and spelling. Inserting into a std::map leaves the
    // iterator to the parent valid for the update below.
    if (m_entries.find(key) == m_entries.end()) {
      IndexEntry& entry = m_entries[key];
      entry.actual = relative;
      entry.directory = S_ISDIR(info.st_mode);
      if (entry.directory) DirectoryTime(hostPath, &entry.time);
    }
    // Our own creation changed the parent; the new entry is already known.
    DirectoryTime(HostJoin(m_folder, parent), &folder->second.time);
  }

 private:
  // Takes the spelling of the longest indexed prefix and adds the remaining parts as given. With
  // "data" indexed as "Data", the name DATA/New.txt gives "Data/New.txt".
  std::string Walk(const std::vector<std::string>& parts) const {
    std::string actual;
    std::size_t matched = 0;
    for (; matched < parts.size(); ++matched) {
      const auto found = m_entries.find(Fold(Join(parts, matched + 1)));
      if (found == m_entries.end()) break;
      actual = found->second.actual;
    }
    for (std::size_t i = matched; i < parts.size(); ++i) {
      if (!actual.empty()) actual += '/';
      actual += parts[i];
    }
    return actual;
  }

  static std::string ChildOf(const std::string& relative, const std::string& name) {
    return relative.empty() ? name : relative + "/" + name;
  }

  void WarnCaseTwins(const std::string& kept, const std::string& other) {
    PC_LOG(Warn, "path", "'%s' and '%s' in the data folder differ only in case; '%s' is used", kept.c_str(),
           other.c_str(), kept.c_str());
  }

  void AddEntry(const std::string& relative, bool directory, const std::string& hostPath) {
    // ScanFolder makes the entry for a folder itself, together with everything below it.
    if (directory) {
      ScanFolder(relative, hostPath);
      return;
    }
    IndexEntry& entry = m_entries[Fold(relative)];
    entry.actual = relative;
    entry.directory = false;
  }

  void ScanFolder(const std::string& relative, const std::string& hostPath) {
    IndexEntry& self = m_entries[Fold(relative)];
    self.actual = relative;
    self.directory = true;
    // The time is read before the listing, so a change made during the scan leaves a newer time on
    // disk and is noticed later.
    DirectoryTime(hostPath, &self.time);
    for (const DirEntry& child : ListDirectory(hostPath)) {
      const std::string childRelative = ChildOf(relative, child.name);
      const auto existing = m_entries.find(Fold(childRelative));
      // The children come in sorted order, so the first of two names differing only in case stays
      // and the other is left out with its subtree.
      if (existing != m_entries.end()) {
        WarnCaseTwins(existing->second.actual, childRelative);
        continue;
      }
      AddEntry(childRelative, child.directory, HostJoin(hostPath, child.name));
    }
  }

  void EraseTree(const std::string& key) {
    m_entries.erase(key);
    // The slash keeps "data2" from going with "data". The map is sorted, so the keys below the
    // folder lie next to each other from lower_bound on.
    const std::string prefix = key + "/";
    auto it = m_entries.lower_bound(prefix);
    while (it != m_entries.end() && it->first.starts_with(prefix)) it = m_entries.erase(it);
  }

  // Rescans one folder's entries when its modification time moved: entries gone
  // from the disk (or now spelled differently) leave the index with their
  // subtree, new ones are added with theirs. True when it was rescanned.
  bool RescanIfChanged(const std::string& key, const std::string& actual) {
    const auto folder = m_entries.find(key);
    if (folder == m_entries.end() || !folder->second.directory) return false;
    const std::string hostPath = HostJoin(m_folder, actual);
    std::int64_t time = 0;
    // An unchanged time means that no entry was added, removed or renamed directly in this folder;
    // changes deeper down show in the subfolders' own times. A folder that has vanished is not
    // rescanned here, but by way of its parent.
    if (!DirectoryTime(hostPath, &time) || time == folder->second.time) return false;
    folder->second.time = time;

    std::map<std::string, DirEntry> onDisk;  // folded relative path -> entry
    for (const DirEntry& child : ListDirectory(hostPath)) {
      const std::string childRelative = ChildOf(actual, child.name);
      // emplace keeps the first of two names with the same folded key, the same choice that
      // ScanFolder makes.
      const auto [slot, added] = onDisk.emplace(Fold(childRelative), child);
      if (!added) WarnCaseTwins(ChildOf(actual, slot->second.name), childRelative);
    }
    const std::string prefix = key.empty() ? std::string() : key + "/";
    // Collected first and erased afterwards, because erasing a subtree inside the loop could
    // remove the entry the iterator stands on.
    std::vector<std::string> stale;
    for (auto it = m_entries.lower_bound(prefix); it != m_entries.end() && it->first.starts_with(prefix); ++it) {
      // Leaves only direct children: for the prefix "a/", "a/b" is checked and "a/b/c" is passed
      // over. The empty key is the data folder itself, which must not be erased.
      if (it->first.empty() || it->first.find('/', prefix.size()) != std::string::npos) continue;
      const auto disk = onDisk.find(it->first);
      if (disk == onDisk.end() || ChildOf(actual, disk->second.name) != it->second.actual ||
          disk->second.directory != it->second.directory)
        stale.push_back(it->first);
    }
    for (const std::string& gone : stale) EraseTree(gone);
    // Adds what is new, and also what was just erased because its spelling or type changed.
    // Unchanged subfolders keep their entries and their old times.
    for (const auto& [childKey, child] : onDisk)
      if (m_entries.find(childKey) == m_entries.end())
        AddEntry(ChildOf(actual, child.name), child.directory, HostJoin(hostPath, child.name));
    return true;
  }

  std::string m_folder;  // absolute host path, no trailing slash ("/" for the root)
  std::map<std::string, IndexEntry> m_entries;
  bool m_built = false;
};

std::mutex& PathLock() {
  static std::mutex lock;
  return lock;
}

DataIndex& Index() {
  static DataIndex index;
  return index;
}

// Engine name -> host form: slashes, drive dropped. False for a ':' left over.
bool ToHostForm(const char* name, std::string* form) {
  std::string text(name);
  for (char& c : text)
    if (c == '\\') c = '/';
  // "C:\Data\A.TXT" has become "C:/Data/A.TXT" by now and ends as "/Data/A.TXT", while "C:A.TXT"
  // ends as the relative "A.TXT".
  if (text.size() >= 2 && text[1] == ':' &&
      ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')))
    text.erase(0, 2);
  if (text.find(':') != std::string::npos) return false;
  // Disc images name files with a version suffix ("SPEECH.RWS;1"); the host
  // file has none.
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, ";1") == 0) text.erase(text.size() - 2);
  *form = std::move(text);
  return true;
}

std::string CurrentDirectory() {
  std::vector<char> buffer(kHostPathLimit + 1);
  if (!getcwd(buffer.data(), buffer.size())) return "/";
  return buffer.data();
}

// Lexical normalisation: drops "." and empty components, applies "..".
// At the top, ".." stays at the root (clampAtTop) or refuses the name.
bool Normalise(const std::vector<std::string>& parts, bool clampAtTop, std::vector<std::string>* out) {
  // Works on names alone, without asking the disk: a, "..", b gives b even if a is a link. The
  // result is appended to *out, which callers pass in empty.
  for (const std::string& part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (out->empty()) {
        if (!clampAtTop) return false;
        continue;
      }
      out->pop_back();
      continue;
    }
    out->push_back(part);
  }
  return true;
}

// Compares whole components, so /data2/x does not count as lying in /data. An empty prefix, the
// root, matches everything.
bool StartsWithFolded(const std::vector<std::string>& parts, const std::vector<std::string>& prefix) {
  if (parts.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (!SameFolded(parts[i], prefix[i])) return false;
  return true;
}

// An empty folder means that none was set; the current directory then becomes the data folder and
// stays so if the process changes directory later.
void EnsureFolder() {
  DataIndex& index = Index();
  if (index.Folder().empty()) index.SetFolder(CurrentDirectory());
}

}  // namespace

void SetDataFolder(const char* folder) {
  std::lock_guard<std::mutex> guard(PathLock());
  std::string form;
  // Null, empty or unusable names clear the setting, and the next lookup falls back to the current
  // directory through EnsureFolder.
  if (!folder || !*folder || !ToHostForm(folder, &form)) {
    Index().SetFolder(std::string());
    return;
  }
  if (form.empty() || form[0] != '/') form = HostJoin(CurrentDirectory(), form);
  std::vector<std::string> parts;
  Normalise(SplitComponents(form), true, &parts);
  // Stored with the spelling found on disk, since host paths are built directly from this string.
  Index().SetFolder(ResolveByScanning(parts));
}

void IndexDataFolder() {
  std::lock_guard<std::mutex> guard(PathLock());
  EnsureFolder();
  Index().Build();
}

namespace detail {

// Fills *hostPath with the best match even if the file does not exist, so the result can also be
// used to create it. *error is written only on failure.
bool ResolveHostPath(const char* name, std::string* hostPath, std::uint32_t* error) {
  if (!name || !*name) {
    *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  // The limit applies to the name as given and counts the terminator, as MAX_PATH does in Win32.
  if (std::strlen(name) >= MAX_PATH) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  std::string form;
  if (!ToHostForm(name, &form)) {
    *error = ERROR_INVALID_NAME;
    return false;
  }
  std::lock_guard<std::mutex> guard(PathLock());
  EnsureFolder();
  DataIndex& index = Index();
  const std::vector<std::string> folderParts = SplitComponents(index.Folder());
  const std::vector<std::string> given = SplitComponents(form);

  // Where the name enters the data folder (relative names always do), ".."
  // must not take it out again.
  std::vector<std::string> absolute;
  bool insideData;
  if (form.empty() || form[0] != '/') {
    absolute = folderParts;
    absolute.insert(absolute.end(), given.begin(), given.end());
    insideData = true;
  } else {
    for (const std::string& part : given)
      if (part != ".") absolute.push_back(part);
    // Only the parts before the first ".." decide where the name enters. With the folder /data,
    // "/data/../x" starts inside it and is refused below instead of being read as /x.
    std::vector<std::string> lead;
    for (const std::string& part : absolute) {
      if (part == "..") break;
      lead.push_back(part);
    }
    insideData = StartsWithFolded(lead, folderParts);
  }
  std::vector<std::string> normal;
  if (insideData) {
    // The name has at least as many parts as the folder here, either by construction or because
    // StartsWithFolded checked it. Cutting them off lets Normalise refuse a ".." that climbs above
    // the data folder.
    const std::vector<std::string> tail(absolute.begin() + static_cast<std::ptrdiff_t>(folderParts.size()),
                                        absolute.end());
    if (!Normalise(tail, false, &normal)) {
      PC_LOG(Warn, "path", "'%s' leaves the data folder; refused", name);
      *error = ERROR_ACCESS_DENIED;
      return false;
    }
    // Trying the exact spelling first avoids the index, and finds files created since the last
    // scan.
    const std::string exact = HostJoin(index.Folder(), Join(normal, normal.size()));
    *hostPath = Exists(exact) ? exact : HostJoin(index.Folder(), index.Resolve(normal));
  } else {
    // Outside the data folder ".." at the top stays at the root, as on the host, so "/../x" means
    // /x.
    Normalise(absolute, true, &normal);
    const std::string exact = HostJoin("/", Join(normal, normal.size()));
    *hostPath = Exists(exact) ? exact : ResolveByScanning(normal);
  }
  if (hostPath->size() > kHostPathLimit) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  return true;
}

void NotePathCreated(const std::string& hostPath) {
  std::lock_guard<std::mutex> guard(PathLock());
  DataIndex& index = Index();
  const std::string& folder = index.Folder();
  if (folder.empty()) return;
  // Ends in a slash, so a path in a neighbouring folder such as /data2 does not match /data. Paths
  // outside the data folder are not indexed and are ignored.
  const std::string prefix = folder == "/" ? folder : folder + "/";
  if (!hostPath.starts_with(prefix)) return;
  index.NoteCreated(hostPath.substr(prefix.size()));
}

}  // namespace detail

std::size_t ResolvePath(const char* name, char* buffer, std::size_t capacity) {
  std::string hostPath;
  std::uint32_t error = ERROR_SUCCESS;
  if (!detail::ResolveHostPath(name, &hostPath, &error)) {
    SetLastError(error);
    return 0;
  }
  // The terminator needs a place too: a path of 10 characters needs a capacity of 11. On failure
  // the buffer is left untouched and 0 is returned.
  if (!buffer || hostPath.size() >= capacity) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  std::memcpy(buffer, hostPath.c_str(), hostPath.size() + 1);
  return hostPath.size();
}

}  // namespace os
