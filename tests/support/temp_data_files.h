#pragma once
// A Windows file system, the default one, over a temporary data folder.
// Overlapped reads complete on the platform's worker; their completions run
// where the file system is synced, which Pump does on the calling thread, or
// on the toolkit's completion thread for files handed to it.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gfx/core/fs.h"
#include "platform/os/path.h"

namespace playcore_test {

struct TempDataFiles {
  // Makes `root` the data folder and mounts the file system on it; false when
  // the file system could not be made or registered.
  bool Mount(const std::filesystem::path& root) {
    m_Root = root;
    os::SetDataFolder(m_Root.c_str());
    GfxFsManagerInit(2, 0);
    m_pWindows = GfxWindowsFileSystemCreate(4, "", "");
    if (m_pWindows == nullptr || !GfxFsRegister(m_pWindows)) return false;
    GfxFsSetDefault(m_pWindows);
    return true;
  }
  // Closes the file systems and removes the folder.
  void Unmount() {
    GfxFsManagerClose();
    os::SetDataFolder(nullptr);
    std::filesystem::remove_all(m_Root);
  }
  void WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream out(m_Root / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Syncs the file system until `done` holds; false when it never did. Reads
  // finish on the platform's worker within microseconds; the bound only keeps
  // a broken test from spinning for ever.
  bool Pump(const std::function<bool()>& done) const { return Spin(done, true); }
  // Waits for `done` without syncing: only what completes by itself (files
  // handed to the toolkit's completion thread) moves on, as while the frame
  // loop stands still.
  bool WaitUnsynced(const std::function<bool()>& done) const { return Spin(done, false); }

  std::filesystem::path m_Root;
  GfxFileSystem* m_pWindows = nullptr;

 private:
  // `done` is asked under the toolkit lock: completions that run on the
  // toolkit's completion thread write what it reads under that lock.
  bool Spin(const std::function<bool()>& done, bool sync) const {
    const auto ask = [&] {
      GfxFsLock();
      const bool answer = done();
      GfxFsUnlock();
      return answer;
    };
    for (int i = 0; i < 2000000; ++i) {
      if (ask()) return true;
      if (sync) GfxFsSyncAll(m_pWindows);
      std::this_thread::yield();
    }
    return ask();
  }
};

}  // namespace playcore_test
