// A burst of sparks drawn from the particle tank's matrix and colour arrays,
// on either device (the parameter: true for OpenGL), against the software
// device's golden.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "fx/spark.h"
#include "gfx/core/camera.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/frame.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/particles/particle_tank.h"
#include "platform/d3d9/d3d9_test.h"
#include "render/geometry.h"
#include "render/sg_node.h"
#include "tests/gfx/d3d9/im_test_fixture.h"
#include "tests/support/golden.h"

namespace {

// Simulates one burst of 48 sparks on the CPU, draws it once into a 160 by 120 back buffer and
// compares the pixels with a stored picture. The fixture picks the device backend from the test
// parameter before it starts the device, then builds a camera on its own frame. The test links
// node, data, spark list and particle tank by raw pointers, steps the node with a fixed time step,
// and calls the tank's render function itself. A fixed seed and fixed steps give both backends the
// same sparks to draw.
constexpr int kSparkPictureWidth = 160;
constexpr int kSparkPictureHeight = 120;

class SparkPictureClock : public CKClock {
 public:
  // Writes channel 0 and the mode directly, so the step is exactly the value given and does not
  // depend on real time.
  void Set(float step) {
    m_afStep[0] = step;
    m_u32Mode = kClockRunning;
  }
};

class SparkPictureTest : public d3d9test::ImmediateTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool AttachPlugins() override { return GfxWorldPluginAttach() != 0 && GfxParticleTankPluginAttach() != 0; }
  void SetUp() override {
    d3d9test::ImmediateTest::SetUp();
    const bool gl = GetParam();
    if (gl && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
    if (gl && !d3d9::GlDeviceAvailable()) GTEST_SKIP() << "no OpenGL device here";
    // The backend has to be chosen before StartOn, which brings up the device that the rest of the
    // fixture uses.
    d3d9::SetDeviceBackend(gl ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
    ASSERT_TRUE(StartOn(true, kSparkPictureWidth, kSparkPictureHeight));
    ASSERT_NE(MakeCamera(), nullptr);
    m_pFrame = GfxFrameCreate();
    ASSERT_NE(m_pFrame, nullptr);
    GfxCameraSetFrame(m_pCamera, m_pFrame);
    // The window has the proportions of the picture, 0.667 by 0.5 for 160 by 120, so shapes are
    // not stretched.
    const GfxV2d window{0.5f * kSparkPictureWidth / kSparkPictureHeight, 0.5f};
    GfxCameraSetViewWindow(m_pCamera, &window);
    GfxCameraSetNearClip(m_pCamera, 0.1f);
    GfxCameraSetFarClip(m_pCamera, 50.0f);
  }
  void TearDown() override {
    // TearDown also runs after a skip or a failed assertion in SetUp, so both pointers may still
    // be null. The camera lets go of the frame before the frame is destroyed.
    if (m_pCamera != nullptr) GfxCameraSetFrame(m_pCamera, nullptr);
    if (m_pFrame != nullptr) GfxFrameDestroy(m_pFrame);
    d3d9test::ImmediateTest::TearDown();
    // The backend choice outlives the fixture, so it is put back for the tests that follow an
    // OpenGL run.
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  }
  GfxFrame* m_pFrame = nullptr;
};

TEST_P(SparkPictureTest, ABurstOfSparksMatchesTheGolden) {
  CParticleGeometry geometry;
  geometry.m_pAtomic = GfxParticleTankCreate(64, kGfxPTankMatrix | kGfxPTankColour, 0);
  ASSERT_NE(geometry.m_pAtomic, nullptr);
  CNode scene;
  scene.SetRenderables(&geometry);
  std::vector<CKSpark> sparks(48);
  // Chains the sparks into a list through raw pointers into the vector, which must not grow from
  // here on. The last spark keeps the next pointer it was built with.
  for (std::size_t i = 0; i + 1 < sparks.size(); ++i) sparks[i].m_pNext = &sparks[i + 1];

  // A fountain 6 units in front of the camera: up and out, falling back, long and thin,
  // yellow-white to red, fading.
  CKSparkFxData data;
  data.AfterLoad(0);
  CKMatrix placement{};
  MatrixSetIdentity(&placement);
  placement.pos = GfxV3d{0.0f, -1.0f, 6.0f};
  data.SetPlacement(placement);
  data.m_afSpeed[0] = 3.0f;
  data.m_afSpeed[1] = 1.0f;
  data.m_vAccelBase = CKVector3(0.0f, -4.0f, 0.0f);
  data.m_afDrag[0] = 0.05f;
  data.m_afLife[0] = 1.2f;
  data.m_afLife[1] = 0.3f;
  data.m_afInterval[0] = 10.0f;
  data.m_u8PerBurst = 48;
  data.m_afStartSizeBase[0] = 0.05f;
  data.m_afStartSizeBase[1] = 0.5f;
  data.m_afStartSizeRange[1] = 0.2f;
  data.m_afEndSizeBase[0] = 0.02f;
  data.m_afEndSizeBase[1] = 0.1f;
  data.m_vDirBase = CKVector3(0.0f, 1.0f, 0.0f);
  data.m_vDirRange = CKVector3(1.0f, 0.3f, 0.3f);
  data.m_vBox = CKVector3(0.4f, 0.1f, 0.1f);
  const std::uint8_t startA[4] = {255, 255, 200, 255}, startB[4] = {255, 200, 64, 255};
  const std::uint8_t endA[4] = {200, 32, 0, 64}, endB[4] = {255, 96, 0, 32};
  std::memcpy(data.m_au8StartA, startA, 4);
  std::memcpy(data.m_au8StartB, startB, 4);
  std::memcpy(data.m_au8EndA, endA, 4);
  std::memcpy(data.m_au8EndB, endB, 4);
  data.m_u16Flags = kSparkRandomColour | kSparkOneBurst;

  CKSparkNodeFx node;
  node.SetSceneObject(&scene);
  node.SetSparks(&sparks[0]);
  node.SetCapacity(64);
  node.AfterLoad(0);
  node.SetData(&data);
  // Seeded before the node starts, so the random draws of the burst repeat from run to run; the
  // golden depends on it.
  SeedRandom(7);
  node.Start();
  SparkPictureClock clock;
  // Twelve steps of 1/30 s make 0.4 s, far below the 10 s interval set above.
  for (int i = 0; i < 12; ++i) {
    clock.Set(1.0f / 30.0f);
    node.Update(&clock);
  }
  // All 48 sparks of the burst must still be in the tank, otherwise the picture would be compared
  // for the wrong scene.
  ASSERT_EQ(GfxParticleTankGetData(geometry.m_pAtomic)->m_i32PCount, 48);

  ASSERT_NE(GfxCameraBeginUpdate(m_pCamera), nullptr);
  const std::uint8_t background[4] = {16, 20, 32, 255};
  GfxCameraClear(m_pCamera, background, kGfxCameraClearImage | kGfxCameraClearZ);
  // As the world's particle pass draws: unlit, both faces.
  GfxSetRenderStateCached(d3d9::D3DRS_LIGHTING, 0);
  GfxSetRenderStateCached(d3d9::D3DRS_CULLMODE, d3d9::D3DCULL_NONE);
  // The atomic's render function is called directly, without a world pass around it, which is why
  // the two states above are set by hand.
  geometry.m_pAtomic->m_pfnRender(geometry.m_pAtomic);
  GfxCameraEndUpdate(m_pCamera);
  int width = 0, height = 0;
  const std::vector<std::uint32_t> pixels = ReadBackBuffer(&width, &height);
  EXPECT_TRUE(playcore_test::MatchesDeviceGolden("fx_spark_burst", pixels, width, height, GetParam()));

  // The node, data and scene point at each other and at locals of this test, so the links are
  // undone before the destructors run.
  node.SetSceneObject(nullptr);
  node.ReleaseData();
  data.ReleaseData();
  scene.SetRenderables(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Devices, SparkPictureTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gl" : "Software"; });

}  // namespace
