#pragma once
// The HUD panel pictures' shared set-up: a small back buffer on either device
// (the parameter: true for OpenGL), a camera and the 2D layer open over it,
// and a 2D manager whose aspect is the buffer's.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "gfx/core/camera.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/gfx/d3d9/im_test_fixture.h"
#include "tests/support/golden.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/manager_2d.h"
#include "ui2d/scene_2d.h"

namespace playcore_test {

class HudPictureTest : public d3d9test::ImmediateTest, public ::testing::WithParamInterface<bool> {
 protected:
  HudPictureTest(float width, float height) : m_fWidth(width), m_fHeight(height) {}
  bool AttachPlugins() override { return GfxWorldPluginAttach() != 0; }
  void SetUp() override {
    d3d9test::ImmediateTest::SetUp();
    const bool gl = GetParam();
    if (gl && UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
    if (gl && !d3d9::GlDeviceAvailable()) GTEST_SKIP() << "no OpenGL device here";
    d3d9::SetDeviceBackend(gl ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
    ASSERT_TRUE(StartOn(true, static_cast<int>(m_fWidth), static_cast<int>(m_fHeight)));
    ASSERT_NE(MakeCamera(), nullptr);
    const GfxV2d window{m_fWidth / m_fHeight / 2.0f, 0.5f};
    GfxCameraSetViewWindow(m_pCamera, &window);
    GfxCameraSetNearClip(m_pCamera, 0.1f);
    GfxCameraSetFarClip(m_pCamera, 10.0f);
    ASSERT_TRUE(Gfx2dOpen(m_pCamera));
    m_Pages.m_pManager2d = &m_Manager2d;
    m_Manager2d.m_fAspect = m_fWidth / m_fHeight;
    ASSERT_TRUE(Gfx2dDeviceSetExtent(0.0f, 0.0f, m_fWidth / m_fHeight, 1.0f));
  }
  void TearDown() override {
    Gfx2dClose();
    d3d9test::ImmediateTest::TearDown();
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  }

  // Clears to the panels' backdrop, draws `layer` over it and compares the
  // picture with the golden `name` on this test's device.
  ::testing::AssertionResult DrawnMatches(CScene2d& layer, const char* name) {
    if (GfxCameraBeginUpdate(m_pCamera) == nullptr) return ::testing::AssertionFailure() << "the camera does not begin";
    const std::uint8_t background[4] = {24, 32, 48, 255};
    GfxCameraClear(m_pCamera, background, kGfxCameraClearImage | kGfxCameraClearZ);
    Gfx2dSetOverlayStates();
    layer.Render(nullptr);
    GfxCameraEndUpdate(m_pCamera);
    int width = 0, height = 0;
    const std::vector<std::uint32_t> pixels = ReadBackBuffer(&width, &height);
    return MatchesDeviceGolden(name, pixels, width, height, GetParam());
  }

  const float m_fWidth, m_fHeight;
  CKYellowPages m_Pages;
  CManager2d m_Manager2d;
};

}  // namespace playcore_test
