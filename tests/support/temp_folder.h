#pragma once
// A fresh temporary folder per test and process: test programs of several builds
// (or worktrees) may run at the same time without sharing data folders.

#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace playcore_test {

inline std::filesystem::path UniqueTempFolder(const std::string& stem) {
  static const unsigned processTag = std::random_device{}();
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = stem;
  if (test) name += std::string("_") + test->test_suite_name() + "_" + test->name();
  name += "_" + std::to_string(processTag);
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace playcore_test
