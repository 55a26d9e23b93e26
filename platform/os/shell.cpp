// User folders, disk space and starting other programs.
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/detail/command_line.h"
#include "platform/os/log.h"
#include "platform/os/process.h"
#include "platform/os/system.h"

namespace os {
namespace {

// Null gives an empty string.
std::string ToSlashes(const char* path) {
  std::string out = path ? path : "";
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  struct passwd entry;
  struct passwd* result = nullptr;
  char scratch[4096];
  // The passwd strings point into scratch, so the folder is copied into the returned string before
  // scratch goes out of scope.
  if (getpwuid_r(getuid(), &entry, scratch, sizeof scratch, &result) == 0 && result && result->pw_dir &&
      result->pw_dir[0] == '/')
    return result->pw_dir;
  return {};
}

}  // namespace

namespace detail {

// One pass with two flags: quoted keeps blanks inside an argument, inArgument records that one has
// begun even if it is still empty. So -a "b c"d "" gives three arguments: -a, b cd and an empty
// one. An unclosed quote runs to the end of the text.
std::vector<std::string> SplitCommandLine(const char* arguments) {
  std::vector<std::string> out;
  if (!arguments) return out;
  std::string current;
  bool inArgument = false, quoted = false;
  for (const char* c = arguments; *c; ++c) {
    if (*c == '"') {
      quoted = !quoted;
      inArgument = true;
    } else if (!quoted && (*c == ' ' || *c == '\t')) {
      if (inArgument) out.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next argument.
      current.clear();
      inArgument = false;
    } else {
      current += *c;
      inArgument = true;
    }
  }
  if (inArgument) out.push_back(std::move(current));
  return out;
}

}  // namespace detail

bool GetDocumentsFolder(char* buffer, std::size_t capacity) {
  if (!buffer || capacity == 0) return false;
  buffer[0] = '\0';
  std::string folder;
  const char* documents = std::getenv("XDG_DOCUMENTS_DIR");
  if (documents && documents[0] == '/') {
    folder = documents;
  } else {
    folder = HomeFolder();
    if (folder.empty()) return false;
    if (folder.back() != '/') folder += '/';
    folder += "Documents";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // The terminator needs a byte too: 20 characters require a capacity of 21. On refusal the buffer
  // stays an empty string.
  if (folder.size() >= capacity) return false;
  for (std::size_t i = 0; i < folder.size(); ++i) buffer[i] = folder[i] == '/' ? '\\' : folder[i];
  buffer[folder.size()] = '\0';
  return true;
}

std::uint64_t GetFreeDiskSpace(const char* path) {
  if (!path || !*path) return 0;
  struct statvfs info;
  if (statvfs(ToSlashes(path).c_str(), &info) != 0) return 0;
  // Both factors are widened first so that the product is computed in 64 bits.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

bool StartProcess(const char* program, const char* arguments) {
  if (!program || !*program) return false;
  std::vector<std::string> argv = detail::SplitCommandLine(arguments);
  // By convention argv[0] is the program itself, so it goes ahead of the split arguments.
  argv.insert(argv.begin(), ToSlashes(program));
  return StartProcessWithArguments(program, argv);
}

bool IsMediaCenterAvailable() { return false; }

}  // namespace os
