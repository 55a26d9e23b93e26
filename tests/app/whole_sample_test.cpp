// The whole sample as the README's run command plays it (the data the sample
// writer writes), on both devices (the software device on 1 and 4 drawing
// threads) at a frame clock of 16 ms a frame, so the run repeats exactly: level 1 at three frames of one run, and level 2 after
// N was pressed; and on a device reporting vertex shader 1.1 (fixed-function
// world nodes, skinning by vs_1_1 shaders), whose pictures have goldens of
// their own. Each picture has one golden image: the software device must
// draw it exactly, the OpenGL device within 4 levels a channel on 99.9% of
// the pixels. These goldens change whenever the sample does: renew them with
// PLAYCORE_UPDATE_GOLDEN=1 (and look at them).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/core/d3d9/driver.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/d3d9/png_image.h"
#include "platform/os/system.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"

namespace {

constexpr std::uint32_t kFrameClockMs = 16;

// Frames of level 1 read back during the run (the last one is the run's screenshot).
constexpr std::uint32_t kCaptureFrames[] = {30, 120};
constexpr std::uint32_t kLevelOneFrames = 300;

struct Capture {
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
};
Capture g_captures[std::size(kCaptureFrames)];

// Reads the back buffer once the frame numbered in kCaptureFrames has been
// presented (the game manager updates before the frame after it draws).
class CapturingGame : public CKZqGameManager {
  K_CLASS(CapturingGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    // Hero 0 stands in the hole before the content: the chase view looks over it.
    playcore_test::HoldHeroAtContentView(this);
    for (std::size_t i = 0; i < std::size(kCaptureFrames); ++i) {
      if (os::FramesPresented() != kCaptureFrames[i] || !g_captures[i].pixels.empty()) continue;
      g_captures[i].pixels =
          playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_captures[i].width, &g_captures[i].height);
    }
  }
};

// The device, and the software device's drawing threads (the picture is the
// same for any count).
struct Run {
  d3d9::DeviceBackend backend;
  int threads;
  bool shaderOneOne = false;  // the device reports vertex shader 1.1: fixed-function world nodes
};

struct WholeSample : playcore_test::ScriptedSample, ::testing::WithParamInterface<Run> {
  void SetUp() override {
    if (Gl()) PLAYCORE_REQUIRE_GL();
    ScriptedSample::SetUp();
    for (Capture& c : g_captures) c = Capture{};
    os::SetFrameClockForTest(kFrameClockMs);
    d3d9::SetDeviceBackend(GetParam().backend);
    d3d9::SetRenderThreads(GetParam().threads);
    if (GetParam().shaderOneOne) {
      d3d9::D3DCAPS9 caps = d3d9::BuiltCapabilities();
      caps.VertexShaderVersion = d3d9::D3DVS_VERSION(1, 1);
      m_Capabilities.emplace(caps);
    }
    m_Screenshot = (m_Data.parent_path() / (m_Data.filename().string() + "_last.png")).string();
    setenv("PLAYCORE_SCREENSHOT", m_Screenshot.c_str(), 1);
  }
  void TearDown() override {
    ScriptedSample::TearDown();
    m_Capabilities.reset();
    unsetenv("PLAYCORE_SCREENSHOT");
    std::remove(m_Screenshot.c_str());
    os::SetFrameClockForTest(0);
    d3d9::SetRenderThreads(0);
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  }

  bool Gl() const { return GetParam().backend == d3d9::DeviceBackend::Gl; }

  // Compares with the golden `name`, or with `name`_vs11 on a vertex shader 1.1 run.
  ::testing::AssertionResult Matches(const char* name, const Capture& capture) const {
    const std::string file = GetParam().shaderOneOne ? std::string(name) + "_vs11" : std::string(name);
    const char* golden = file.c_str();
    if (capture.pixels.empty()) return ::testing::AssertionFailure() << golden << ": no picture was read";
    // The software device is the reference: exact. OpenGL: 4 levels on 99.9%.
    return Gl() ? playcore_test::MatchesGolden(golden, capture.pixels, capture.width, capture.height, 4, 0.001)
                : playcore_test::MatchesGolden(golden, capture.pixels, capture.width, capture.height, 0, 0.0);
  }

  Capture Screenshot() const {
    Capture c;
    if (!d3d9::LoadPng(m_Screenshot.c_str(), &c.pixels, &c.width, &c.height)) c.pixels.clear();
    return c;
  }

  std::string m_Screenshot;
  std::optional<d3d9::ScopedCapabilities> m_Capabilities;
};

// Level 1 fading in, then with its figures, plants, glass, particles and
// crowd at 4.8 s of game time.
TEST_P(WholeSample, LevelOneAtThreeFrames) {
  Play<CapturingGame>("", kLevelOneFrames);
  EXPECT_TRUE(Matches("whole_sample_level1_frame30", g_captures[0]));
  EXPECT_TRUE(Matches("whole_sample_level1_frame120", g_captures[1]));
  EXPECT_TRUE(Matches("whole_sample_level1_frame300", Screenshot()));
}

// N switches to level 2.
TEST_P(WholeSample, LevelTwoAfterN) {
  Play<CapturingGame>("20 key down N\n21 key up N\n", 120);
  EXPECT_TRUE(Matches("whole_sample_level2", Screenshot()));
}

INSTANTIATE_TEST_SUITE_P(BothDevices, WholeSample,
                         ::testing::Values(Run{d3d9::DeviceBackend::Software, 1},
                                           Run{d3d9::DeviceBackend::Software, 4}, Run{d3d9::DeviceBackend::Gl, 0},
                                           Run{d3d9::DeviceBackend::Software, 4, true},
                                           Run{d3d9::DeviceBackend::Gl, 0, true}),
                         [](const ::testing::TestParamInfo<Run>& info) {
                           const std::string device = info.param.backend == d3d9::DeviceBackend::Gl
                                                          ? std::string("Gl")
                                                          : "Software" + std::to_string(info.param.threads) + "Threads";
                           return info.param.shaderOneOne ? device + "VertexShader11" : device;
                         });

}  // namespace
