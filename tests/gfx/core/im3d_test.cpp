// The 3D immediate-mode module on the stand-in device, with a device side of
// recording nodes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/core/device.h"
#include "gfx/core/im2d.h"
#include "gfx/core/im3d.h"
#include "gfx/core/pipeline.h"
#include "tests/gfx/core/engine_fixture.h"

namespace gfxtest {
namespace {

// The recording functions write here and the tests read it back: events in call order and a copy
// of the last batch a node was given. Setting m_bRefuseOpen makes the device's open answer false.
struct Im3DCoreSeen {
  std::vector<std::string> m_Events;
  GfxIm3DBatch m_LastBatch{};
  bool m_bRefuseOpen = false;
};

// The nodes and the device's open and close are plain functions without a user pointer, so they
// reach the record through this static.
Im3DCoreSeen& Seen() {
  static Im3DCoreSeen seen;
  return seen;
}

std::int32_t Im3DCoreInstance(GfxPipelineNode*, const GfxPipelineNodeParam* params) {
  Seen().m_Events.push_back("instance");
  // The batch is copied because the test looks at it after the call has returned. Its matrix and
  // index pointers still point at the caller's data.
  Seen().m_LastBatch = *static_cast<const GfxIm3DBatch*>(params->m_pData);
  return 1;
}

std::int32_t Im3DCoreSubmit(GfxPipelineNode*, const GfxPipelineNodeParam* params) {
  const auto* batch = static_cast<const GfxIm3DBatch*>(params->m_pData);
  // The primitive type and index count go into the event text, so one string comparison checks
  // both.
  Seen().m_Events.push_back("submit " + std::to_string(batch->m_i32PrimitiveType) + " " +
                            std::to_string(batch->m_i32NumIndices));
  Seen().m_LastBatch = *batch;
  return 1;
}

GfxNodeDefinition g_Im3DCoreInstanceNode = {"ImmInstance", Im3DCoreInstance, nullptr, nullptr, nullptr, nullptr,
                                            nullptr,       nullptr,          0,       nullptr, nullptr, 0,
                                            nullptr,       0,                0,       0};
GfxNodeDefinition g_Im3DCoreSubmitNode = {"submit", Im3DCoreSubmit, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr,  0,              nullptr, nullptr, 0,       nullptr, 0,
                                          0,        0};

GfxNodeDefinition* Im3DCoreGetInstance() { return &g_Im3DCoreInstanceNode; }
GfxNodeDefinition* Im3DCoreGetSubmit() { return &g_Im3DCoreSubmitNode; }
bool Im3DCoreOpen() {
  Seen().m_Events.push_back("open");
  return !Seen().m_bRefuseOpen;
}
void Im3DCoreClose() { Seen().m_Events.push_back("close"); }

const GfxIm3DDevice kIm3DCoreDevice = {Im3DCoreGetInstance, Im3DCoreGetSubmit, Im3DCoreOpen, Im3DCoreClose};

// The stand-in device with the recording device side.
const GfxDeviceDriver* Im3DCoreDriver() {
  static GfxDeviceDriver driver = [] {
    GfxDeviceDriver d = *GfxStandInDeviceDriver();
    d.m_pIm3D = &kIm3DCoreDevice;
    return d;
  }();
  return &driver;
}

struct Im3DCoreTest : EngineFixture {
  void SetUp() override {
    EngineFixture::SetUp();
    // The record is emptied before a test starts the engine, so "open" can be expected as the
    // first event.
    Seen() = Im3DCoreSeen{};
    GfxEngineSetDeviceDriver(Im3DCoreDriver());
  }
  void TearDown() override {
    // The base tear-down runs while the recording driver is still set; the driver is taken away
    // afterwards.
    EngineFixture::TearDown();
    GfxEngineSetDeviceDriver(nullptr);
  }
  GfxIm3DVertex m_aVertices[8] = {};
};

TEST_F(Im3DCoreTest, BatchesRunTheTransformThenTheRenderPipelineOfTheirType) {
  StartEngine();
  EXPECT_EQ(Seen().m_Events, std::vector<std::string>{"open"});
  GfxMatrix world{};
  // The call returns the caller's own array, and the flags seen by the node gain
  // kGfxIm3DTransformSet.
  ASSERT_EQ(GfxIm3DTransform(m_aVertices, 8, &world, kGfxIm3DTextured), m_aVertices);
  EXPECT_EQ(Seen().m_LastBatch.m_u16NumVertices, 8);
  EXPECT_EQ(Seen().m_LastBatch.m_u32Flags, kGfxIm3DTextured | kGfxIm3DTransformSet);
  EXPECT_EQ(Seen().m_LastBatch.m_i32Stride, 36);
  EXPECT_EQ(Seen().m_LastBatch.m_pMatrix, &world);

  std::uint16_t indices[8] = {};
  struct Case {
    std::int32_t type;
    std::int32_t given;
    std::int32_t drawn;
  };
  // Lists are cut to whole primitives: 7 indices give 7 - 7 % 3 = 6 for triangles and 7 - 7 % 2 =
  // 6 for lines. A strip can use all 7.
  const Case cases[] = {{kGfxPrimitiveTriList, 7, 6}, {kGfxPrimitiveLineList, 7, 6}, {kGfxPrimitiveTriStrip, 7, 7}};
  for (const Case& c : cases) {
    EXPECT_EQ(GfxIm3DRenderIndexedPrimitive(c.type, indices, c.given), 1);
    EXPECT_EQ(Seen().m_Events.back(), "submit " + std::to_string(c.type) + " " + std::to_string(c.drawn));
    EXPECT_EQ(Seen().m_LastBatch.m_pIndices, indices);
  }
  // Without indices the count is that of the batch's 8 vertices, and the index pointer of the
  // earlier draws must be gone.
  EXPECT_EQ(GfxIm3DRenderPrimitive(kGfxPrimitiveTriFan), 1);
  EXPECT_EQ(Seen().m_Events.back(), "submit 5 8");
  EXPECT_EQ(Seen().m_LastBatch.m_pIndices, nullptr);
  // Type 6 has no pipeline to draw with.
  EXPECT_EQ(GfxIm3DRenderPrimitive(kGfxPrimitivePointList), 0);
  EXPECT_EQ(TakeError().m_i32Code, kGfxIm3DErrorBadPrimitive);
  EXPECT_EQ(GfxIm3DEnd(), 1);
  // The batch ended above, so even a valid type fails now.
  EXPECT_EQ(GfxIm3DRenderPrimitive(kGfxPrimitiveTriList), 0);
  EXPECT_EQ(TakeError().m_i32Code, kGfxIm3DErrorNoBatch);

  ShutDownEngine();
  EXPECT_EQ(Seen().m_Events.back(), "close");
}

TEST_F(Im3DCoreTest, ADeviceThatCannotOpenStopsTheEngineStart) {
  // This must follow SetUp, which resets the record, and precede the start, where the device is
  // opened.
  Seen().m_bRefuseOpen = true;
  const GfxMemoryFunctions functions = CountingFunctions();
  ASSERT_EQ(GfxEngineInit(&functions, 0, 4096), 1);
  ASSERT_EQ(GfxEngineOpen(&m_iWindow), 1);
  EXPECT_EQ(GfxEngineStart(), 0);
  // The failed start leaves the engine in the state it had before.
  EXPECT_EQ(GfxEngineGetState(), kGfxEngineStateOpened);
}

TEST_F(Im3DCoreTest, WithoutADeviceSideTheModuleHasNoPipelines) {
  // This replaces the driver SetUp installed, before the engine starts. The transform then gives
  // null instead of the vertices, so there is no batch to end.
  GfxEngineSetDeviceDriver(nullptr);
  StartEngine();
  EXPECT_EQ(GfxIm3DGetTransformPipeline(), nullptr);
  EXPECT_EQ(GfxIm3DTransform(m_aVertices, 8, nullptr, 0), nullptr);
  EXPECT_EQ(GfxIm3DEnd(), 0);
}

}  // namespace
}  // namespace gfxtest
