/*
 * Checks the shadow copies the driver keeps of transforms, lights, shaders, streams, indices and
 * render targets. A setter compares its argument with the shadow and calls the device only when
 * they differ, so the tests repeat calls and count the log. Resetting the cache makes the shadow
 * forget, after which equal values are sent again. An entry that was never set is different from
 * one set to null.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/math_types.h"
#include "platform/d3d9/d3d9.h"
#include "tests/gfx/d3d9/driver_fixture.h"

using namespace d3d9;

namespace d3d9test {
namespace {

class StateShadow : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_TRUE(StartEngine());
    // Drops the calls made by the engine start, so the counts below cover only the test's own
    // calls.
    TakeLog();
  }
  IDirect3DDevice9* Device() { return GfxD3D9GetDriver()->m_pDevice; }
};

// Unit axes with the position (x, 2, 3). The type is orthonormal and not identity, so the matrix
// is sent with its values.
GfxMatrix Translation(float x) {
  GfxMatrix m{};
  m.right = {1, 0, 0};
  m.up = {0, 1, 0};
  m.at = {0, 0, 1};
  m.pos = {x, 2, 3};
  m.type = kGfxMatrixOrthonormal;
  return m;
}

D3DLIGHT9 PointLight() {
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_POINT;
  light.Diffuse = {1, 0.5f, 0.25f, 1};
  light.Position = {1, 2, 3};
  light.Range = 10;
  light.Attenuation0 = 1;
  return light;
}

TEST_F(StateShadow, WorldMatrixIsSentOnlyWhenItChanges) {
  const GfxMatrix moved = Translation(5);
  EXPECT_TRUE(GfxD3D9SetWorldMatrix(&moved));
  EXPECT_TRUE(GfxD3D9SetWorldMatrix(&moved));
  std::vector<std::string> log = TakeLog();
  ASSERT_EQ(log.size(), 1u);
  // 256 is D3DTS_WORLD. Direct3D uses row vectors, which puts the translation in the fourth row.
  EXPECT_EQ(log[0].rfind("SetTransform(256, ", 0), 0u);
  EXPECT_NE(log[0].find("5 2 3 1"), std::string::npos) << "position in the fourth row: " << log[0];

  GfxMatrix identity = Translation(0);
  // The type decides, not the numbers: the position still holds (0, 2, 3), yet the matrix counts
  // as the identity. A null matrix means the same, so the second call sends nothing.
  identity.type = kGfxMatrixIdentityType;
  EXPECT_TRUE(GfxD3D9SetWorldMatrix(&identity));
  EXPECT_TRUE(GfxD3D9SetWorldMatrix(nullptr));
  EXPECT_EQ(Matching(TakeLog(), "SetTransform(256").size(), 1u) << "identity sent once";

  D3DMATRIX read{};
  GfxD3D9GetTransform(D3DTS_WORLD, &read);
  EXPECT_EQ(read.m[3][0], 0.0f);
  EXPECT_EQ(read.m[0][0], 1.0f);
  GfxD3D9GetTransform(D3DTS_TEXTURE3, &read);
  EXPECT_EQ(read.m[2][2], 1.0f) << "an empty slot reads as the identity";
}

TEST_F(StateShadow, ResetSendsTheFirstIdentityWorldAgain) {
  EXPECT_TRUE(GfxD3D9SetWorldMatrix(nullptr));
  EXPECT_EQ(TakeLog().size(), 1u) << "after start the identity flag is clear";
  // Clears the identity flag, so the next null world matrix is sent although the device was last
  // given the same one.
  GfxD3D9ResetStateCache();
  EXPECT_TRUE(GfxD3D9SetWorldMatrix(nullptr));
  EXPECT_EQ(TakeLog().size(), 1u);

  D3DMATRIX view{};
  view.m[0][0] = view.m[1][1] = view.m[2][2] = view.m[3][3] = 2.0f;
  EXPECT_TRUE(GfxD3D9SetTransform(D3DTS_VIEW, &view));
  EXPECT_TRUE(GfxD3D9SetTransform(D3DTS_VIEW, &view));
  EXPECT_TRUE(GfxD3D9SetTransform(D3DTS_PROJECTION, nullptr));
  EXPECT_TRUE(GfxD3D9SetTransform(D3DTS_PROJECTION, nullptr));
  // One call for the view and one for the projection. The repeats are dropped, and a null
  // projection is sent the first time.
  EXPECT_EQ(TakeLog().size(), 2u);
  // 260 lies just past D3DTS_WORLD3 (259), has no shadow slot and is refused.
  EXPECT_FALSE(GfxD3D9SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(260), &view));
}

TEST_F(StateShadow, LightsGrowAndCompareOnlyWhatTheirTypeUses) {
  D3DLIGHT9 light = PointLight();
  EXPECT_TRUE(GfxD3D9EnableLight(2, true)) << "a light never set is ignored";
  EXPECT_TRUE(TakeLog().empty());

  // Setting light 5 grows the shadow to cover indices 0 to 5. Light 2 gets a disabled record on
  // the way, which is why enabling it now reaches the device once.
  EXPECT_TRUE(GfxD3D9SetLight(5, &light));
  EXPECT_TRUE(GfxD3D9EnableLight(2, true)) << "light 2 now has a disabled shadow record";
  EXPECT_TRUE(GfxD3D9EnableLight(2, true));
  std::vector<std::string> log = TakeLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].rfind("SetLight(5, ", 0), 0u);
  EXPECT_EQ(log[1], "LightEnable(2, 1)");

  light.Attenuation1 = 4;
  light.Specular = {1, 1, 1, 1};
  EXPECT_TRUE(GfxD3D9SetLight(5, &light));
  EXPECT_TRUE(TakeLog().empty()) << "attenuation and specular are not compared";
  // Range is part of the comparison for a point light, so this change is sent. The call also
  // carries the attenuation and specular values that were held back before.
  light.Range = 20;
  EXPECT_TRUE(GfxD3D9SetLight(5, &light));
  EXPECT_EQ(TakeLog().size(), 1u);

  D3DLIGHT9 directional{};
  directional.Type = D3DLIGHT_DIRECTIONAL;
  directional.Direction = {0, -1, 0};
  D3DLIGHT9 moved = directional;
  // A directional light has no position, so a different one still compares equal, while a change
  // of direction does not.
  moved.Position = {9, 9, 9};
  EXPECT_TRUE(GfxD3D9LightEquals(&directional, &moved));
  moved.Direction.x = 0.5f;
  EXPECT_FALSE(GfxD3D9LightEquals(&directional, &moved));
  D3DLIGHT9 spot = PointLight();
  spot.Type = D3DLIGHT_SPOT;
  D3DLIGHT9 wider = spot;
  // The cone angle matters only to spot lights, and there a difference makes the lights unequal.
  wider.Phi = 1.0f;
  EXPECT_FALSE(GfxD3D9LightEquals(&spot, &wider));
}

TEST_F(StateShadow, ShadersStreamsAndIndicesSkipRepeats) {
  IDirect3DIndexBuffer9* indices = nullptr;
  ASSERT_TRUE(GfxD3D9CreateIndexBuffer(6, &indices));
  IDirect3DVertexBuffer9* vertices = nullptr;
  ASSERT_TRUE(SUCCEEDED(Device()->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vertices, nullptr)));
  TakeLog();

  GfxD3D9SetIndices(indices);
  GfxD3D9SetIndices(indices);
  GfxD3D9SetStreamSource(0, vertices, 0, 16);
  GfxD3D9SetStreamSource(0, vertices, 0, 16);
  // Same buffer and stride but a new offset, which makes this the second of the two stream calls
  // expected below.
  GfxD3D9SetStreamSource(0, vertices, 16, 16);
  GfxD3D9SetVertexShader(nullptr);
  GfxD3D9SetVertexShader(nullptr);
  EXPECT_TRUE(SUCCEEDED(GfxD3D9SetPixelShader(nullptr)));
  GfxD3D9SetPixelShader(nullptr);
  std::vector<std::string> log = TakeLog();
  EXPECT_EQ(Matching(log, "SetIndices").size(), 1u);
  EXPECT_EQ(Matching(log, "SetStreamSource").size(), 2u);
  EXPECT_EQ(Matching(log, "SetVertexShader").size(), 1u) << "the first null still reaches the device";
  EXPECT_EQ(Matching(log, "SetPixelShader").size(), 1u);

  // Stream 0 has offset 32 and stride 16. With the flag false the offset is replaced by 0; the
  // shadow holds 16 from above, so the stream is sent.
  const GfxD3D9VertexStream streams[2] = {{vertices, 32, 16, 0}, {nullptr, 0, 0, 0}};
  GfxD3D9SetStreams(streams, false);
  log = TakeLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find(", 0, 16)"), std::string::npos) << "without offsets stream 0 goes at offset 0: " << log[0];
  EXPECT_EQ(log[1], "SetStreamSource(1, null, 0, 0)") << "an unset shadow is cleared";
  GfxD3D9SetStreams(streams, false);
  EXPECT_TRUE(TakeLog().empty());
  // With the flag true, stream 0 moves from offset 0 to 32 and is sent. Stream 1 is still null and
  // costs no call.
  GfxD3D9SetStreams(streams, true);
  EXPECT_EQ(TakeLog().size(), 1u);

  GfxD3D9ResetStateCache();
  GfxD3D9SetIndices(indices);
  // The same buffer, offset and stride as the last set. It is sent only because the cache was
  // reset.
  GfxD3D9SetStreamSource(0, vertices, 32, 16);
  EXPECT_EQ(TakeLog().size(), 2u) << "after a reset every set reaches the device";
  // Both buffers are unbound before they are released, so neither the shadow nor the device keeps
  // pointing at them.
  GfxD3D9SetIndices(nullptr);
  GfxD3D9SetStreamSource(0, nullptr, 0, 0);
  indices->Release();
  vertices->Release();
}

// One call each is expected for two sets of the driver's own surfaces: the first is still sent
// after the start, and the second matches the shadow.
TEST_F(StateShadow, RenderTargetsCompareWithTheShadow) {
  IDirect3DSurface9* back = GfxD3D9GetDriver()->m_pBackBuffer;
  EXPECT_TRUE(GfxD3D9SetRenderTarget(0, back));
  EXPECT_TRUE(GfxD3D9SetRenderTarget(0, back));
  GfxD3D9SetDepthStencilSurface(GfxD3D9GetDriver()->m_pDepthStencil);
  GfxD3D9SetDepthStencilSurface(GfxD3D9GetDriver()->m_pDepthStencil);
  const std::vector<std::string> log = TakeLog();
  EXPECT_EQ(Matching(log, "SetRenderTarget").size(), 1u);
  EXPECT_EQ(Matching(log, "SetDepthStencilSurface").size(), 1u);
}

}  // namespace
}  // namespace d3d9test
