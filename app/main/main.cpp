// Playcore: the game program.
#include <string>

#include "core/objects/app_shell.h"

int main(int argc, char** argv) {
  RegisterAllClasses();  // every class is registered before the entry point runs
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  return WinMain(nullptr, nullptr, commandLine.c_str(), 1);
}
