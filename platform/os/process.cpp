// Process start with an argument vector, and its test hooks.
#include "platform/os/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/os/log.h"

extern char** environ;

namespace os {
namespace {

// Held while a start is appended as well as while the pointer is swapped, so once
// SetProcessRecorderForTest(nullptr) returns, no start is still writing to the old vector and the
// test may destroy it.
std::mutex g_recorderLock;
std::vector<StartedProcess>* g_recorder = nullptr;

// Doubles the buffer from 256 bytes while getcwd answers ERANGE and gives up once 2 MiB was too
// small. Any failure yields an empty string, which is recorded as an empty directory.
std::string WorkingDirectory() {
  std::string folder(256, '\0');
  while (!getcwd(folder.data(), folder.size())) {
    if (errno != ERANGE || folder.size() > (1u << 20)) return {};
    folder.resize(folder.size() * 2);
  }
  folder.resize(std::strlen(folder.c_str()));
  return folder;
}

bool WriteCapture(const char* file, const StartedProcess& started) {
  std::FILE* out = std::fopen(file, "ab");
  if (!out) {
    PC_LOG(Error, "os", "cannot open the process capture %s: %s", file, std::strerror(errno));
    return false;
  }
  std::fprintf(out, "program %s\n", started.program.c_str());
  for (const std::string& argument : started.arguments) std::fprintf(out, "argument %s\n", argument.c_str());
  std::fprintf(out, "directory %s\n\n", started.directory.c_str());
  // Buffered text may reach the disk only here, so a full disk can first show as a failed close.
  const bool written = std::fclose(out) == 0;
  if (!written) PC_LOG(Error, "os", "cannot write the process capture %s", file);
  return written;
}

}  // namespace

void SetProcessRecorderForTest(std::vector<StartedProcess>* recorder) {
  std::lock_guard<std::mutex> hold(g_recorderLock);
  g_recorder = recorder;
}

bool StartProcessWithArguments(const char* program, const std::vector<std::string>& arguments) {
  if (!program || !*program) return false;
  StartedProcess started;
  started.program = program;
  // Only the program is converted; backslashes in the arguments may be data and pass unchanged.
  for (char& c : started.program)
    if (c == '\\') c = '/';
  started.arguments = arguments;
  {
    std::lock_guard<std::mutex> hold(g_recorderLock);
    if (g_recorder) {
      started.directory = WorkingDirectory();
      g_recorder->push_back(started);
      return true;
    }
  }
  const char* capture = std::getenv("PLAYCORE_PROCESS_CAPTURE");
  if (capture && *capture) {
    started.directory = WorkingDirectory();
    return WriteCapture(capture, started);
  }

  std::vector<char*> argv;
  // The pointers lead into the strings of started.arguments, so that vector must stay unmodified
  // until the spawn call returns.
  for (std::string& argument : started.arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // A bare name is looked up on PATH as a shell would; a path is used as given.
  const std::string& path = started.program;
  const int result = path.find('/') == std::string::npos
                         ? posix_spawnp(&child, path.c_str(), nullptr, nullptr, argv.data(), environ)
                         : posix_spawn(&child, path.c_str(), nullptr, nullptr, argv.data(), environ);
  // The spawn functions return the error number themselves, so errno is not consulted.
  if (result != 0) {
    PC_LOG(Error, "os", "cannot start %s: %s", path.c_str(), std::strerror(result));
    return false;
  }
  // Nobody waits for the program; a detached reaper keeps it from lingering as a zombie.
  try {
    // The id is captured by value because this function returns long before the program ends.
    std::thread([child] {
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // The program already runs at this point, so a missing reaper does not turn the result into a
    // failure.
    PC_LOG(Warn, "os", "no reaper thread for process %d", static_cast<int>(child));
  }
  return true;
}

}  // namespace os
