#include "stream_fixture.h"

#include <fstream>
#include <thread>

#include "../../support/temp_folder.h"
#include "gfx/core/fs.h"
#include "platform/os/path.h"

namespace audtest {

void StreamFileTest::SetUp() {
  AudioEngineTest::SetUp();
  m_Root = playcore_test::UniqueTempFolder("playcore_aud_stream");
  os::SetDataFolder(m_Root.c_str());
  GfxFsManagerInit(2, 0);
  m_pWindows = GfxWindowsFileSystemCreate(4, "", "");
  ASSERT_NE(m_pWindows, nullptr);
  ASSERT_TRUE(GfxFsRegister(m_pWindows));
  GfxFsSetDefault(m_pWindows);
}

void StreamFileTest::TearDown() {
  GfxFsManagerClose();
  os::SetDataFolder(nullptr);
  std::filesystem::remove_all(m_Root);
  AudioEngineTest::TearDown();
}

void StreamFileTest::WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(m_Root / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool StreamFileTest::Pump(const std::function<bool()>& done) {
  // Reads finish on the platform's worker within microseconds; the bound only
  // keeps a broken test from spinning for ever.
  for (int i = 0; i < 2000000; ++i) {
    if (done()) return true;
    GfxFsSyncAll(m_pWindows);
    std::this_thread::yield();
  }
  return done();
}

}  // namespace audtest
