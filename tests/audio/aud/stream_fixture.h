#pragma once
// The audio engine plus a Windows file system on a temporary data folder.
// Overlapped reads complete on the platform's worker; their completions run
// where the file system is synced, which Pump does on the test thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine_fixture.h"

struct GfxFileSystem;

namespace audtest {

class StreamFileTest : public AudioEngineTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  void WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes);
  // Syncs the file system until `done` holds; false when it never did.
  bool Pump(const std::function<bool()>& done);
  std::filesystem::path m_Root;
  GfxFileSystem* m_pWindows = nullptr;
};

}  // namespace audtest
