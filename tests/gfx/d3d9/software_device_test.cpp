/*
 * Runs the engine on a software device instead of the recording one: it opens and starts the
 * engine, clears and presents a frame, reads the pixels back, and stops the engine again.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/engine.h"
#include "platform/d3d9/d3d9.h"
#include "tests/gfx/d3d9/driver_fixture.h"

using namespace d3d9;

namespace d3d9test {
namespace {

class SoftwareDevice : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    GfxD3D9SetFactoryFunction(nullptr);  // the real factory: software devices
  }
};

TEST_F(SoftwareDevice, EngineStartsOnTheWindowAndPresentsAClearedFrame) {
  ASSERT_TRUE(OpenEngine());
  // Set before the engine starts, so that the setting is in place for the start.
  GfxD3D9SetMultithreaded(1);
  ASSERT_TRUE(GfxEngineStart());
  IDirect3DDevice9* device = GfxD3D9GetDriver()->m_pDevice;
  ASSERT_NE(device, nullptr);

  GfxD3D9FlushRenderStates();
  ASSERT_TRUE(SUCCEEDED(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(10, 200, 30),
                                      1.0f, 0)));
  ASSERT_TRUE(SUCCEEDED(device->Present(nullptr, nullptr, nullptr, nullptr)));

  std::vector<std::uint32_t> frame(64 * 32);
  ASSERT_TRUE(os::CopyLastPresentedFrame(frame.data(), 64, 32));
  // XRGB(10, 200, 30) is 0x0A, 0xC8, 0x1E. The mask drops the unused top byte, and the first and
  // last pixels show that the clear reached both ends of the copy.
  EXPECT_EQ(frame[0] & 0xFFFFFF, 0x0AC81Eu);
  EXPECT_EQ(frame[64 * 32 - 1] & 0xFFFFFF, 0x0AC81Eu);
  ASSERT_TRUE(GfxEngineStop());
  EXPECT_EQ(GfxD3D9GetDriver()->m_pDevice, nullptr);
}

}  // namespace
}  // namespace d3d9test
