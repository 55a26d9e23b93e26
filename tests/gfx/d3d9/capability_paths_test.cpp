// Capabilities the driver reads: each one, switched off through the override,
// sends the driver down its other path. The entries are taken from the
// device's capability table, so a case names a capability the device reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gfx/core/d3d9/detail/raster_internal.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/raster.h"
#include "tests/gfx/d3d9/driver_fixture.h"

using namespace d3d9;

namespace d3d9test {
namespace {

// The fit changes both sizes in place, so the text shows the result, such as "256x128" for 300 by
// 200 when powers of two are required.
std::string FittedSize(std::uint32_t width, std::uint32_t height, bool mipTexture) {
  gfx::d3d9detail::FitTextureSizeToCaps(&width, &height, mipTexture);
  return std::to_string(width) + "x" + std::to_string(height);
}

// Reads the flags of the last device creation, so it needs an engine that has started.
std::string VertexProcessing() {
  const std::uint32_t flags = LastCreate().m_u32BehaviourFlags;
  if (flags & D3DCREATE_HARDWARE_VERTEXPROCESSING) return "hardware";
  return (flags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) ? "software" : "none";
}

std::string PalettisedDefault() {
  // The request names no colour format beside the palette flag, so the driver picks one. The 0xF00
  // mask keeps only the colour format for the comparison and drops the palette bit.
  const std::int32_t word = GfxD3D9CheckRasterFormat(GfxRasterTypeTexture, GfxRasterTypeTexture | GfxRasterFormatPal8);
  return (word & 0xF00) == GfxRasterFormat8888 ? "8888" : (word & 0xF00) == GfxRasterFormat888 ? "888" : "other";
}

std::string FogSent() {
  // Empties the log first. Setting a state only records it and the flush sends it on, so without
  // the flush there would be no call to find.
  TakeCallLog(GfxD3D9GetDriver()->m_pDevice);
  GfxD3D9SetRenderState(kGfxRenderStateFogEnable, 1);
  GfxD3D9FlushRenderStates();
  const std::vector<std::string> log = TakeCallLog(GfxD3D9GetDriver()->m_pDevice);
  const std::string on = "SetRenderState(" + std::to_string(D3DRS_FOGENABLE) + ", 1)";
  for (const std::string& line : log)
    if (line == on) return "fog on";
  return "fog off";
}

// One capability and the path it decides. The path function runs while the engine is up and
// answers in words that are compared with the two expected texts.
struct PathCase {
  const char* field;
  const char* name;
  std::function<std::string()> path;  // the path the started driver takes, in words
  const char* with;                   // with the built capabilities
  const char* without;                // with the entry switched off
};

using CapabilityPaths = DriverTest;

TEST_F(CapabilityPaths, EachCapabilitySwitchedOffTakesTheOtherPath) {
  // POW2 rounds 300x200 down to 256x128 for a mipmapped texture. NONPOW2CONDITIONAL lifts that for
  // one without mipmaps, so removing it brings the rounding back, while removing POW2 ends the
  // rounding altogether. A size limit taken away no longer clamps, so 8192 stays 8192.
  const PathCase cases[] = {
      {"DevCaps", "D3DDEVCAPS_HWTRANSFORMANDLIGHT", VertexProcessing, "hardware", "software"},
      {"TextureCaps", "D3DPTEXTURECAPS_POW2", [] { return FittedSize(300, 200, true); }, "256x128", "300x200"},
      {"TextureCaps", "D3DPTEXTURECAPS_NONPOW2CONDITIONAL", [] { return FittedSize(300, 200, false); }, "300x200",
       "256x128"},
      {"MaxTextureWidth", "4096", [] { return FittedSize(8192, 16, false); }, "4096x16", "8192x16"},
      {"MaxTextureHeight", "4096", [] { return FittedSize(16, 8192, false); }, "16x4096", "16x8192"},
      {"TextureCaps", "D3DPTEXTURECAPS_ALPHAPALETTE", PalettisedDefault, "8888", "888"},
      {"RasterCaps", "D3DPRASTERCAPS_FOGVERTEX", FogSent, "fog on", "fog off"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.name);
    D3DCAPS9 off{};
    ASSERT_TRUE(CapabilitiesWithout(c.field, c.name, &off)) << "not in the capability table";

    // The first run uses the built capabilities. It shows that the entry really decides the path,
    // and that the second result is not simply what the driver always does.
    ASSERT_TRUE(StartEngine());
    EXPECT_EQ(c.path(), c.with);
    ShutDownEngine();

    // Lives to the end of the loop body, so the next case starts from the built capabilities
    // again. The engine is started anew after it, because the driver takes the capabilities in at
    // start-up.
    ScopedCapabilities scope(off);
    ASSERT_TRUE(StartEngine());
    EXPECT_EQ(c.path(), c.without);
    ShutDownEngine();
  }
}

}  // namespace
}  // namespace d3d9test
