// 3D immediate mode through its pipelines and the driver's nodes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/core/camera.h"
#include "gfx/core/d3d9/im3d.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/im2d.h"
#include "gfx/core/im3d.h"
#include "gfx/core/pipeline.h"
#include "tests/gfx/d3d9/im_test_fixture.h"

using namespace d3d9;

namespace d3d9test {
namespace {

// Runs the 3D immediate calls inside a camera update that SetUp opens and TearDown closes, on the
// recording device. A test hands vertices to GfxIm3DTransform to open a batch, draws from it any
// number of times, and closes it with GfxIm3DEnd. Results are read from return values, from the
// recorded error and from the call log.
class Im3DTest : public ImmediateTest {
 protected:
  void SetUp() override {
    ImmediateTest::SetUp();
    ASSERT_TRUE(StartOn(false, 64, 32));
    ASSERT_NE(MakeCamera(), nullptr);
    ASSERT_NE(GfxCameraBeginUpdate(m_pCamera), nullptr);
    m_Vertices.resize(16);
    // The vertices differ in their first value only, which is enough because the tests look at
    // calls and not at pixels.
    for (std::size_t i = 0; i < m_Vertices.size(); ++i)
      m_Vertices[i] = {{static_cast<float>(i), 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}, 0xFFFFFFFF, 0.0f, 0.0f};
    // Empties the error record, so that a test sees just the errors it causes.
    TakeError();
  }
  void TearDown() override {
    // The update must end before the base class destroys the camera and its rasters. If the start
    // failed there is no update to end.
    if (GfxEngineGetState() == kGfxEngineStateStarted) GfxCameraEndUpdate(m_pCamera);
    ImmediateTest::TearDown();
  }

  std::vector<GfxIm3DVertex> m_Vertices;
};

TEST_F(Im3DTest, DefaultPipelinesAreTheDriverNodes) {
  GfxPipeline* transform = GfxIm3DGetTransformPipeline();
  ASSERT_NE(transform, nullptr);
  EXPECT_NE(GfxPipelineFindNode(transform, "ImmInstance", nullptr, nullptr), nullptr);
  GfxPipeline* render = GfxIm3DGetRenderPipeline(kGfxPrimitiveTriList);
  ASSERT_NE(render, nullptr);
  EXPECT_NE(GfxPipelineFindNode(render, "nodeD3D9SubmitNoLight", nullptr, nullptr), nullptr);
  // Types 1 to 5 share one pipeline by default, and type 6 has none.
  for (std::int32_t type = 1; type <= 5; ++type) EXPECT_EQ(GfxIm3DGetRenderPipeline(type), render);
  EXPECT_EQ(GfxIm3DGetRenderPipeline(6), nullptr);
}

TEST_F(Im3DTest, ErrorsWithoutABatchWithTooManyVerticesAndBadTypes) {
  EXPECT_EQ(GfxIm3DRenderPrimitive(kGfxPrimitiveTriList), 0);
  // Reading the error empties the record, so it is taken after each failing call to keep one
  // failure from being mistaken for the next.
  GfxError error = TakeError();
  EXPECT_EQ(error.m_i32Module, kGfxModuleImmediate3D);
  EXPECT_EQ(error.m_i32Code, kGfxIm3DErrorNoBatch);
  EXPECT_EQ(GfxIm3DEnd(), 0);

  std::vector<GfxIm3DVertex> many(65536);
  EXPECT_EQ(GfxIm3DTransform(many.data(), 65536, nullptr, 0), nullptr);
  EXPECT_EQ(TakeError().m_i32Code, kGfxIm3DErrorTooManyVertices);

  // On success the call returns the caller's own vertex pointer.
  ASSERT_EQ(GfxIm3DTransform(m_Vertices.data(), 3, nullptr, 0), m_Vertices.data());
  EXPECT_EQ(GfxIm3DRenderPrimitive(7), 0);
  EXPECT_EQ(TakeError().m_i32Code, kGfxIm3DErrorBadPrimitive);
  EXPECT_EQ(GfxIm3DSetRenderPipeline(nullptr, 0), nullptr);
  EXPECT_EQ(TakeError().m_i32Code, kGfxIm3DErrorBadPrimitive);
  // The refused draw and the refused pipeline change left the batch open, so the first end
  // succeeds and the second finds nothing to close.
  EXPECT_EQ(GfxIm3DEnd(), 1);
  EXPECT_EQ(GfxIm3DEnd(), 0);
}

TEST_F(Im3DTest, SmallIndexedBatchesAreExpandedAndCutToWholeTriangles) {
  ASSERT_NE(GfxIm3DTransform(m_Vertices.data(), 9, nullptr, kGfxIm3DTextured), nullptr);
  std::uint16_t indices[] = {0, 1, 2, 3, 4, 5, 6};
  TakeLog();
  // Seven indices make 7 / 3 = 2 whole triangles, and the last index is dropped. With nine
  // vertices in the batch the draw is expanded and goes out unindexed.
  ASSERT_EQ(GfxIm3DRenderIndexedPrimitive(kGfxPrimitiveTriList, indices, 7), 1);
  const std::vector<std::string> log = TakeLog();
  EXPECT_TRUE(Matching(log, "DrawIndexedPrimitive").empty());
  const std::vector<std::string> draws = Matching(log, "DrawPrimitive(");
  ASSERT_EQ(draws.size(), 1u);
  // The primitive count is the last argument, hence the search for the closing bracket too.
  EXPECT_NE(draws[0].find(", 2)"), std::string::npos) << "7 indices draw 2 triangles: " << draws[0];
  GfxIm3DEnd();
}

TEST_F(Im3DTest, LargerIndexedBatchesGoThroughTheIndexBuffer) {
  ASSERT_NE(GfxIm3DTransform(m_Vertices.data(), 4, nullptr, kGfxIm3DAllOpaque), nullptr);
  std::vector<std::uint16_t> indices;
  // The same two triangles four times over: 24 indices on four vertices.
  for (int i = 0; i < 4; ++i) indices.insert(indices.end(), {0, 1, 2, 0, 2, 3});
  TakeLog();
  ASSERT_EQ(GfxIm3DRenderIndexedPrimitive(kGfxPrimitiveTriList, indices.data(), 24), 1);
  std::vector<std::string> log = TakeLog();
  ASSERT_EQ(Matching(log, "DrawIndexedPrimitive(").size(), 1u);
  EXPECT_EQ(GfxD3D9Im3DGetNextIndex(), 24u);
  // Unindexed, the same batch draws its four vertices as a strip.
  ASSERT_EQ(GfxIm3DRenderPrimitive(kGfxPrimitiveTriStrip), 1);
  log = TakeLog();
  ASSERT_EQ(Matching(log, "DrawPrimitive(").size(), 1u);
  // The first argument is the primitive type, and 5 is D3DPT_TRIANGLESTRIP.
  EXPECT_NE(Matching(log, "DrawPrimitive(")[0].find("(5, "), std::string::npos);
  // An index past the batch's vertices draws nothing.
  indices[5] = 4;
  EXPECT_EQ(GfxIm3DRenderIndexedPrimitive(kGfxPrimitiveTriList, indices.data(), 24), 0);
  EXPECT_TRUE(Matching(TakeLog(), "DrawIndexedPrimitive(").empty());
  GfxIm3DEnd();
}

TEST_F(Im3DTest, CallersMayInstallTheirOwnRenderPipeline) {
  GfxPipeline* own = GfxPipelineCreate();
  ASSERT_NE(own, nullptr);
  // Nodes are added between lock and unlock, and the pipeline is installed only after the unlock
  // has succeeded.
  GfxPipelineLock(own);
  ASSERT_NE(GfxPipelineAddNodes(own, nullptr, GfxD3D9Im3DGetSubmitNode(), nullptr), nullptr);
  ASSERT_NE(GfxPipelineUnlock(own), nullptr);
  // Fetched before the replacement goes in, to compare with what is restored at the end.
  GfxPipeline* standard = GfxIm3DGetRenderPipeline(kGfxPrimitiveLineList);
  EXPECT_EQ(GfxIm3DSetRenderPipeline(own, kGfxPrimitiveLineList), own);
  ASSERT_NE(GfxIm3DTransform(m_Vertices.data(), 4, nullptr, kGfxIm3DNoClip), nullptr);
  EXPECT_EQ(GfxIm3DRenderPrimitive(kGfxPrimitiveLineList), 1);
  GfxIm3DEnd();
  // Null puts the standard pipeline back. This comes before the destroy, so the line list slot
  // never refers to a destroyed pipeline.
  EXPECT_EQ(GfxIm3DSetRenderPipeline(nullptr, kGfxPrimitiveLineList), standard);
  GfxPipelineDestroy(own);
}

}  // namespace
}  // namespace d3d9test
