#pragma once
// Starting another program with a given argument vector (argv[0] included), the
// way CreateProcess starts one: the caller's environment and current directory,
// no shell, no wait.
//
// Test hooks: a recorder set in-process takes every start instead of the system;
// PLAYCORE_PROCESS_CAPTURE=<file> appends each start to that file and starts
// nothing (one record: "program <path>", one "argument <text>" line per argument,
// "directory <cwd>", then an empty line).

#include <string>
#include <vector>

namespace os {

struct StartedProcess {
  std::string program;
  std::vector<std::string> arguments;  // argv, argv[0] included
  std::string directory;               // the working directory it would start in
};

// program: either separator; a name without one is looked up on PATH. False (logged)
// when the program cannot be started.
bool StartProcessWithArguments(const char* program, const std::vector<std::string>& arguments);

// Null stops recording. While set, starts are appended to it and nothing runs.
void SetProcessRecorderForTest(std::vector<StartedProcess>* recorder);

}  // namespace os
