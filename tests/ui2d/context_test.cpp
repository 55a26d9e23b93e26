// The toolkit's context: the unit space on the camera, the extent, the
// transform stack and the cached tolerance.

#include <gtest/gtest.h>

#include "gfx/core/camera.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_matrix.h"
#include "tests/ui2d/ui2d_fixture.h"
#include "ui2d/gfx2d_context.h"

namespace ui2dtest {
namespace {

// Checks where a 2D point lands in camera space once the transform stack, the extent and the
// camera's view have acted on it, and what the toolkit keeps when it refuses a call. Each test
// first calls Open for a view size, then changes the extent, stack or flatness, and reads the
// result back through ToCamera or the toolkit's getters. The toolkit's functions take no context
// argument, so steps within a test build on one shared state and their order matters.
constexpr float kEps = 1e-5f;

struct MappingCase {
  const char* name;
  int width, height;
  std::int32_t projection;
  float extent[4];  // width 0: the extent is not set
  float x, y;       // 2D point
  // For the 100 by 200 portrait row the view spans camera x 0.25 to -0.25 and the unit is the
  // view's width, 0.5. So (1, 2) lands at x 0.25 - 0.5 = -0.25 and y -0.5 + 1 = 0.5.
  float cx, cy;     // expected camera-space point (x grows to the left)
};

// A 2:1 view spans camera x 1..-1 (left to right) and y -0.5..0.5.
const MappingCase kMappings[] = {
    {"OriginIsTheBottomLeftCorner", 200, 100, 1, {}, 0.0f, 0.0f, 1.0f, -0.5f},
    {"UnitSquareIsOneViewHeight", 200, 100, 1, {}, 1.0f, 1.0f, 0.0f, 0.5f},
    {"ExtentOfTheAspectReachesTheTopRight", 200, 100, 1, {0, 0, 2, 1}, 2.0f, 1.0f, -1.0f, 0.5f},
    {"LargerExtentScalesDown", 200, 100, 1, {0, 0, 4, 2}, 4.0f, 2.0f, -1.0f, 0.5f},
    {"ExtentOriginMovesToTheCorner", 200, 100, 1, {10, 5, 2, 1}, 10.0f, 5.0f, 1.0f, -0.5f},
    {"ParallelCameraHasDepthFactorOne", 200, 100, 2, {0, 0, 2, 1}, 2.0f, 1.0f, -1.0f, 0.5f},
    {"PortraitViewIsOneUnitWide", 100, 200, 1, {}, 1.0f, 2.0f, -0.25f, 0.5f},
};

class ContextMapping : public Ui2dTest, public ::testing::WithParamInterface<MappingCase> {};

TEST_P(ContextMapping, MapsThePointOntoTheView) {
  const MappingCase& c = GetParam();
  Open(c.width, c.height, c.projection);
  // A camera away from the origin: the device matrix carries its frame.
  const GfxV3d away{5.0f, -2.0f, 3.0f};
  GfxMatrix moved{};
  GfxMatrixTranslate(&moved, &away, kGfxCombineReplace);
  // The expected points leave this shift out: ToCamera's result is relative to the camera, so
  // moving the frame must not change it.
  GfxFrameTransform(m_pFrame, &moved, kGfxCombineReplace);
  if (c.extent[2] > 0.0f) {
    ASSERT_TRUE(Gfx2dDeviceSetExtent(c.extent[0], c.extent[1], c.extent[2], c.extent[3]));
  }
  const GfxV3d camera = ToCamera(c.x, c.y);
  EXPECT_NEAR(camera.x, c.cx, kEps);
  EXPECT_NEAR(camera.y, c.cy, kEps);
  EXPECT_NEAR(camera.z, 1.0f, kEps) << "the 2D plane lies at the layer depth";
}

// The row names become test name suffixes, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ContextMapping, ::testing::ValuesIn(kMappings),
                         [](const ::testing::TestParamInfo<MappingCase>& info) { return info.param.name; });

TEST_F(Ui2dTest, DeviceMatrixOfAPerspectiveAndAParallelCamera) {
  for (const std::int32_t projection : {kGfxCameraPerspective, kGfxCameraParallel}) {
    SCOPED_TRACE(projection);
    Open(200, 100, projection);
    const GfxMatrix* m = Gfx2dDeviceGetMatrix();
    // Mirrored in x (camera x grows to the left), one view height per unit.
    EXPECT_NEAR(m->right.x, -1.0f, kEps);
    EXPECT_NEAR(m->up.y, 1.0f, kEps);
    EXPECT_NEAR(m->at.z, 1.0f, kEps);
    EXPECT_NEAR(m->pos.x, 1.0f, kEps);
    EXPECT_NEAR(m->pos.y, -0.5f, kEps);
    GfxV3d xPixel{}, yPixel{}, origin{};
    ASSERT_TRUE(Gfx2dDeviceGetPixelVectors(&xPixel, &yPixel, &origin));
    // One unit spans the 100 pixels of the view's height, so a pixel is 1 / 100 = 0.01 units.
    EXPECT_NEAR(xPixel.x, 0.01f, kEps);
    EXPECT_NEAR(yPixel.y, 0.01f, kEps);
    EXPECT_NEAR(origin.x, 0.0f, kEps);
    EXPECT_NEAR(origin.y, 0.0f, kEps);
    // Closes this pass by hand so the next Open starts afresh. GoogleTest calls TearDown again
    // after the body, by then with both pointers null.
    TearDown();
    m_pCamera = nullptr;
    m_pFrame = nullptr;
  }
}

TEST_F(Ui2dTest, StackHoldsThirtyOneLevelsAboveTheBase) {
  Open(200, 100);
  for (int i = 1; i <= 31; ++i) ASSERT_TRUE(Gfx2dTransformPush()) << "push " << i;
  Gfx2dTransformTranslate(3.0f, 4.0f);
  // Copied by value, so the later comparison is with the state before the refused calls.
  const GfxMatrix top = *Gfx2dTransformGet();
  const GfxV3d before = ToCamera(0.0f, 0.0f);
  EXPECT_FALSE(Gfx2dTransformPush());
  EXPECT_FALSE(Gfx2dTransformPushSet(&top));
  // A shift of 1 would show in the camera point if the refused concatenation still reached the top
  // level.
  const GfxV3d shift{1.0f, 0.0f, 0.0f};
  GfxMatrix concat{};
  GfxMatrixTranslate(&concat, &shift, kGfxCombineReplace);
  EXPECT_FALSE(Gfx2dTransformPushConcat(&concat));
  EXPECT_FALSE(Gfx2dDeviceSetExtent(0, 0, 4, 2)) << "the extent needs a level of its own";
  EXPECT_EQ(Gfx2dTransformGetDepth(), 31);
  EXPECT_EQ(Gfx2dTransformGet()->pos.x, top.pos.x);
  const GfxV3d after = ToCamera(0.0f, 0.0f);
  EXPECT_EQ(after.x, before.x);
  EXPECT_TRUE(Gfx2dTransformPop());
  EXPECT_EQ(Gfx2dTransformGetDepth(), 30);
  while (Gfx2dTransformPop()) {
  }
  EXPECT_EQ(Gfx2dTransformGetDepth(), 0);
  EXPECT_FALSE(Gfx2dTransformPop());
}

TEST_F(Ui2dTest, TransformsApplyTheNewestFirst) {
  Open(200, 100);
  Gfx2dTransformTranslate(0.5f, 0.0f);
  Gfx2dTransformRotate(90.0f);  // (0.25, 0) turns to (0, 0.25), then moves right by 0.5
  Gfx2dTransformScale(0.5f, 0.5f);
  GfxV3d c = ToCamera(0.5f, 0.0f);
  // With no extent set, camera x is 1 minus the 2D x and camera y is the 2D y minus 0.5; the point
  // here is (0.5, 0.25).
  EXPECT_NEAR(c.x, 1.0f - 0.5f, kEps);
  EXPECT_NEAR(c.y, 0.25f - 0.5f, kEps);
  // A concatenated matrix applies before the previous top.
  const GfxV3d shift{0.0f, 1.0f, 0.0f};
  GfxMatrix up{};
  GfxMatrixTranslate(&up, &shift, kGfxCombineReplace);
  ASSERT_TRUE(Gfx2dTransformPushConcat(&up));
  c = ToCamera(0.0f, 0.0f);  // (0, 1) scaled to (0, 0.5), turned to (-0.5, 0), moved to (0, 0)
  EXPECT_NEAR(c.x, 1.0f, kEps);
  EXPECT_NEAR(c.y, -0.5f, kEps);
  // The pushed level goes first, so that the identity replaces the level holding the move, turn
  // and scale.
  ASSERT_TRUE(Gfx2dTransformPop());
  ASSERT_TRUE(Gfx2dTransformIdentity());
  c = ToCamera(0.0f, 0.0f);
  EXPECT_NEAR(c.x, 1.0f, kEps);
}

TEST_F(Ui2dTest, ToleranceIsTheFlatnessInCurrentUnits) {
  Open(200, 100);
  // The tolerance is a squared length: half a pixel is 0.5 / 100 = 0.005 units, then squared.
  ASSERT_TRUE(Gfx2dDeviceSetExtent(0, 0, 2, 1));
  // Half a pixel of a 100-pixel-high unit.
  EXPECT_NEAR(Gfx2dDeviceGetTolerance(), 0.005f * 0.005f, 1e-9f);
  EXPECT_FALSE(Gfx2dDeviceSetFlatness(0.0f));
  EXPECT_FALSE(Gfx2dDeviceSetFlatness(-1.0f));
  ASSERT_TRUE(Gfx2dDeviceSetFlatness(2.0f));
  EXPECT_NEAR(Gfx2dDeviceGetTolerance(), 0.02f * 0.02f, 1e-8f);
  Gfx2dTransformScale(2.0f, 2.0f);
  // Doubling the scale halves a pixel to 0.005 units, so two pixels are 0.01. No setter runs in
  // between: the stack change alone must renew the cached value.
  EXPECT_NEAR(Gfx2dDeviceGetTolerance(), 0.01f * 0.01f, 1e-8f) << "a larger scale means fewer units a pixel";
}

TEST_F(Ui2dTest, CameraAndExtentWithoutSizeAreRefused) {
  Open(200, 100);
  GfxCamera* camera = m_pCamera;
  const GfxMatrix before = *Gfx2dDeviceGetMatrix();
  GfxRaster empty{};
  // The height is valid, so only the zero width can cause the refusal.
  empty.m_i32Height = 100;
  camera->m_pFrameBuffer = &empty;
  EXPECT_FALSE(Gfx2dDeviceSetCamera(camera)) << "a raster of no width";
  // The good raster returns first, leaving the view window as the only reason to refuse.
  camera->m_pFrameBuffer = &m_Raster;
  const GfxV2d flat{1.0f, 0.0f};
  GfxCameraSetViewWindow(camera, &flat);
  EXPECT_FALSE(Gfx2dDeviceSetCamera(camera)) << "a view window of no height";
  EXPECT_FALSE(Gfx2dDeviceSetExtent(0, 0, 0, 1));
  EXPECT_FALSE(Gfx2dDeviceSetExtent(0, 0, 1, -1));
  EXPECT_EQ(Gfx2dDeviceGetMatrix()->pos.x, before.pos.x) << "nothing changed";
  // Element 2 is the extent's width, 2 for this 2:1 view when none has been set.
  EXPECT_EQ(Gfx2dDeviceGetExtent()[2], 2.0f);
  camera->m_pFrameBuffer = nullptr;
  EXPECT_FALSE(Gfx2dDeviceSetCamera(camera));
  EXPECT_EQ(Gfx2dDeviceGetCamera(), camera) << "a camera without raster is still stored";
  EXPECT_FALSE(Gfx2dDeviceSetCamera(nullptr));
  camera->m_pFrameBuffer = &m_Raster;
}

}  // namespace
}  // namespace ui2dtest
