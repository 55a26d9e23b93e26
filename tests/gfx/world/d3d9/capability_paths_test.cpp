// Capabilities the world layer reads when the engine starts (the vertex
// shaders' level and constants, the skin's path): each one, switched off
// through the override, sends it down its other path.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gfx/world/anim.h"
#include "gfx/world/d3d9/skin_d3d9.h"
#include "gfx/world/d3d9/vertex_shader.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/hanim.h"
#include "gfx/world/skin.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/gfx/d3d9/driver_fixture.h"

namespace {

// The paths taken, in words.
std::string WorldPaths() {
  // Both records are read after StartEngine, so the text describes the run in progress. The
  // "limit" comes from the shader target and the "bones" from the skin's own caps, two values that
  // need not fall together.
  const GfxVertexShaderTarget& target = GfxD3D9VertexShaderGetTarget();
  const GfxSkinDeviceCaps& skin = GfxSkinGetDeviceCaps();
  return "level " + std::to_string(target.m_i32Level) + ", limit " + std::to_string(target.m_u32Limit) + "; skin " +
         (skin.m_bVertexShaders ? "by shader" : "on the processor") + ", " +
         std::to_string(skin.m_u32MaxVertexShaderBones) + " bones";
}

// The attach calls run left to right and stop at the first that fails. The world plugin reports
// success as any nonzero value, the other three as exactly 1.
struct WorldCapabilityPaths : d3d9test::DriverTest {
  bool AttachPlugins() override {
    return GfxWorldPluginAttach() != 0 && GfxSkinPluginAttach() == 1 && GfxAnimHierarchyPluginAttach() == 1 &&
           GfxAnimationToolkitAttach() == 1;
  }
};

TEST_F(WorldCapabilityPaths, EachCapabilitySwitchedOffTakesTheOtherPath) {
  const std::string built = "level 20, limit 256; skin by shader, 81 bones";
  struct {
    const char* field;
    const char* name;
    const char* without;
  } const cases[] = {
      {"VertexShaderVersion", "D3DVS_VERSION(2, 0)", "level 0, limit 256; skin on the processor, 0 bones"},
      {"PixelShaderVersion", "D3DPS_VERSION(1, 1)", "level 20, limit 256; skin on the processor, 0 bones"},
      {"MaxVertexShaderConst", "256", "level 20, limit 0; skin by shader, 0 bones"},
  };
  // The rows show the parts falling separately: without pixel shaders the level stays at 20 yet
  // the skin moves to the processor, while without constants the skin stays "by shader" with 0
  // bones.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.name);
    d3d9::D3DCAPS9 off{};
    ASSERT_TRUE(d3d9::CapabilitiesWithout(c.field, c.name, &off)) << "not in the capability table";

    // This first run has no override, so a difference in the second comes from the one capability.
    ASSERT_TRUE(StartEngine());
    EXPECT_EQ(WorldPaths(), built);
    ShutDownEngine();

    // The override has to exist before StartEngine, which reads the capabilities. It ends with the
    // loop body, so the next row starts from the built ones again.
    d3d9::ScopedCapabilities scope(off);
    ASSERT_TRUE(StartEngine());
    EXPECT_EQ(WorldPaths(), c.without);
    ShutDownEngine();
  }
}

}  // namespace
