#pragma once
// Driver test set-up: a scripted adapter (modes, multisampling, depth
// formats, identifier) whose devices are the recording device, a window,
// and the graphics engine opened on the Direct3D 9 driver.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/error.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/window.h"

namespace d3d9test {

// What the scripted adapter answers.
struct AdapterScript {
  d3d9::D3DDISPLAYMODE m_Desktop = {1024, 768, 60, d3d9::D3DFMT_X8R8G8B8};
  std::vector<d3d9::D3DDISPLAYMODE> m_Modes;  // every format mixed; enumerated per format in order
  std::set<std::uint32_t> m_MultiSamples;      // maskable sample counts accepted (2..16)
  std::uint32_t m_NonMaskableLevels = 0;       // 0: non-maskable refused
  std::set<std::uint32_t> m_DepthFormats = {d3d9::D3DFMT_D24S8, d3d9::D3DFMT_D16};
  bool m_AcceptA8R8G8B8 = true;
  std::set<std::uint32_t> m_RefusedTextures;  // formats refused as plain textures
  std::set<std::uint32_t> m_RefusedTargets;   // formats refused as render targets
  std::uint32_t m_VendorId = 0x10DE;
  std::uint32_t m_DeviceId = 0x0001;
  std::uint32_t m_AdapterCount = 1;
  bool m_CapsFail = false;
};

AdapterScript& Script();

// The factory function handed to GfxD3D9SetFactoryFunction.
d3d9::IDirect3D9* CreateScriptedFactory(std::uint32_t sdkVersion);

// What the scripted factory last passed to CreateDevice.
struct CreateRecord {
  std::uint32_t m_u32BehaviourFlags = 0;
  d3d9::D3DPRESENT_PARAMETERS m_Parameters{};
  int m_iCount = 0;
};
CreateRecord& LastCreate();

// Base fixture: scripted adapter with a 64x32 window; the engine on the
// Direct3D 9 driver. The devices are recording devices.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Init and open the engine on the window. Answers the engine's result.
  bool OpenEngine();
  bool StartEngine();  // OpenEngine, then start
  // Plugins that register between the engine's init and open.
  virtual bool AttachPlugins() { return true; }
  void ShutDownEngine();

  // Call log of the driver's device since the last take.
  std::vector<std::string> TakeLog();
  static bool Contains(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  static std::vector<std::string> Matching(const std::vector<std::string>& log, const std::string& prefix);

  // The engine's recorded error; reading it empties the record.
  static GfxError TakeError() {
    GfxError error{};
    GfxErrorGet(&error);
    return error;
  }
  static void ClearError() { TakeError(); }

  os::WindowHandle m_Window = nullptr;
  std::string m_ClassName;
};

// The engine started on the driver, with no error recorded.
class StartedDriverTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_TRUE(StartEngine());
    ClearError();
  }
};

}  // namespace d3d9test
