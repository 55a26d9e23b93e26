/*
 * Checks the render-state layer by comparing the Direct3D 9 calls a recording device logs with the
 * calls each engine setting should cause. Render and texture-stage states are written to a cache,
 * marked dirty and sent by a flush, while sampler states go out at once. A second layer maps
 * engine state ids onto device states and keeps a mirror of what the engine asked for. TakeLog
 * both returns and empties the log, so the order of setting, flushing and taking is part of every
 * expectation. The caches are shared by the whole process, and one test drives them from two
 * threads.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <thread>
#include <vector>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster_extension.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/raster.h"
#include "tests/gfx/d3d9/driver_fixture.h"

using namespace d3d9;

namespace d3d9test {
namespace {

// Builds the text the recording device logs for one call. States and values are printed in
// decimal, so enabling D3DRS_ZENABLE (7) reads "SetRenderState(7, 1)".
std::string Rs(std::uint32_t state, std::uint32_t value) {
  return "SetRenderState(" + std::to_string(state) + ", " + std::to_string(value) + ")";
}
std::string Tss(std::uint32_t stage, std::uint32_t state, std::uint32_t value) {
  return "SetTextureStageState(" + std::to_string(stage) + ", " + std::to_string(state) + ", " +
         std::to_string(value) + ")";
}
std::string Samp(std::uint32_t sampler, std::uint32_t state, std::uint32_t value) {
  return "SetSamplerState(" + std::to_string(sampler) + ", " + std::to_string(state) + ", " +
         std::to_string(value) + ")";
}

class RenderStateCache : public DriverTest {
 protected:
  // A failed start is fatal here, and GoogleTest then skips the test body, so the tests can use
  // the driver and its device without checking them again.
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_TRUE(StartEngine());
  }

  // The flush has to come first: render and stage states reach the log only when it sends them.
  // Calls that went out at once since the last TakeLog are in the result too, ahead of the flushed
  // ones.
  std::vector<std::string> FlushAndTake() {
    GfxD3D9FlushRenderStates();
    return TakeLog();
  }
};

// A raster block with its driver extension, without the raster module.
struct FakeRaster {
  // The block must reach past the extension, which lies at a run-time offset from the raster's
  // start. The vector zero-fills it, so fields not set below read as zero. The native pointer is
  // stored without AddRef, so the caller keeps ownership and must keep the object alive while the
  // raster is in use.
  explicit FakeRaster(bool alpha, IUnknown* native = nullptr)
      : m_Block(static_cast<std::size_t>(GfxD3D9RasterExtensionOffset()) + sizeof(GfxD3D9RasterExtension)) {
    // The raster is its own parent, so following the parent pointer ends at this same block and
    // its extension.
    Raster()->m_pParent = Raster();
    Raster()->m_u8Type = GfxRasterTypeTexture;
    GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(Raster());
    extension->m_u8HasAlpha = alpha ? 1 : 0;
    extension->m_pNative = native;
  }
  GfxRaster* Raster() { return reinterpret_cast<GfxRaster*>(m_Block.data()); }
  alignas(16) std::vector<std::uint64_t> m_Block;
};

// Covers three outcomes of the defaults: states that must be sent, one that must be left out
// because the device already holds the value, and the engine values the mirror reports afterwards.
TEST_F(RenderStateCache, DefaultsAtStartSendWhatTheDeviceLacks) {
  // The start's defaults were sent during StartEngine; replay them on a
  // fresh log to see exactly the calls they make.
  TakeLog();
  // No flush follows before the log is taken, so this call has to send its states itself.
  GfxD3D9SetRenderStateDefaults();
  const std::vector<std::string> log = TakeLog();
  // The software device has no table fog: the linear mode goes to vertex fog.
  const std::string present[] = {
      Rs(D3DRS_FOGENABLE, 0),        Rs(D3DRS_FOGTABLEMODE, 0), Rs(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR),
      Rs(D3DRS_SHADEMODE, 2),        Rs(D3DRS_ZFUNC, D3DCMP_LESSEQUAL),     Rs(D3DRS_ZWRITEENABLE, 1),
      Rs(D3DRS_ZENABLE, 1),          Rs(D3DRS_STENCILENABLE, 0),            Rs(D3DRS_STENCILFAIL, 1),
      Rs(D3DRS_STENCILFUNC, 8),      Rs(D3DRS_STENCILREF, 0),               Rs(D3DRS_STENCILMASK, 0xFFFFFFFFu),
      Rs(D3DRS_STENCILWRITEMASK, 0xFFFFFFFFu), Rs(D3DRS_SRCBLEND, 5),       Rs(D3DRS_DESTBLEND, 6),
      Rs(D3DRS_ALPHAFUNC, 5),        Rs(D3DRS_ALPHAREF, 0),                 Rs(D3DRS_ALPHABLENDENABLE, 0),
      Rs(D3DRS_ALPHATESTENABLE, 0),  Rs(D3DRS_LIGHTING, 0),                 Rs(D3DRS_CULLMODE, D3DCULL_CW),
      Rs(D3DRS_DITHERENABLE, 1),     Rs(D3DRS_AMBIENT, 0xFFFFFFFFu),        Rs(D3DRS_NORMALIZENORMALS, 0),
      Rs(D3DRS_AMBIENTMATERIALSOURCE, 0),
      Tss(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2), Tss(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE),
      Tss(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2), Tss(7, D3DTSS_COLOROP, D3DTOP_DISABLE),
      Tss(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE),
      Samp(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR), Samp(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR),
      Samp(7, D3DSAMP_MIPFILTER, D3DTEXF_NONE),   Samp(3, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP),
      Samp(0, D3DSAMP_BORDERCOLOR, 0xFF000000u),  Samp(0, D3DSAMP_MAXANISOTROPY, 1),
      "SetTexture(5, null)",
  };
  // Only presence is checked, not position, so the defaults may be sent in another order without
  // breaking the test.
  for (const std::string& line : present) EXPECT_TRUE(Contains(log, line)) << "missing " << line;
  EXPECT_FALSE(Contains(log, Rs(D3DRS_FOGCOLOR, 0))) << "the device starts with fog colour 0";
  // The comma in the searched text ends the state number, so state 7 does not also match states
  // such as 77. One call is expected although depth test and depth write both feed this state.
  EXPECT_EQ(Matching(log, "SetRenderState(" + std::to_string(D3DRS_ZENABLE) + ",").size(), 1u);
  // Eight samplers with seven states each make 56 calls, so a sampler or state dropped from the
  // defaults shows up even if it is not in the list above.
  EXPECT_EQ(Matching(log, "SetSamplerState(").size(), 8u * 7u);

  std::int32_t value = 0;
  EXPECT_TRUE(GfxD3D9GetRenderState(kGfxRenderStateZTestEnable, &value));
  EXPECT_EQ(value, 1);
  // Engine fog types are numbered differently from the device's modes: type 1 is linear, which the
  // device calls 3. The tests below show type 2 becoming 1 and type 3 becoming 2.
  EXPECT_TRUE(GfxD3D9GetRenderState(kGfxRenderStateFogType, &value));
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(GfxD3D9GetRenderState(kGfxRenderStateTextureFilter, &value));
  EXPECT_EQ(value, 2);
}

// The flush compares the final cached value with the value last sent, not with the value before
// each set. A state can therefore be marked dirty and still cost no call.
TEST_F(RenderStateCache, FlushSendsOnlyStatesThatEndDifferent) {
  TakeLog();
  GfxSetRenderStateCached(D3DRS_ALPHABLENDENABLE, 1);
  GfxSetRenderStateCached(D3DRS_ALPHABLENDENABLE, 0);
  // Select-argument-2 is the start value of this stage operation, so the pair of calls ends where
  // it began, like the blend state above.
  GfxSetTextureStageStateCached(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  GfxSetTextureStageStateCached(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  EXPECT_TRUE(FlushAndTake().empty()) << "changed and changed back costs no device call";

  GfxSetRenderStateCached(D3DRS_ZENABLE, 0);
  GfxSetRenderStateCached(D3DRS_FOGCOLOR, 7);
  // Setting the same state again must not queue it twice or move it behind the fog colour. It
  // keeps the place of its first change.
  GfxSetRenderStateCached(D3DRS_ZENABLE, 0);
  GfxSetTextureStageStateCached(2, D3DTSS_COLOROP, D3DTOP_MODULATE);
  std::uint32_t cached = 0;
  GfxGetRenderStateCached(D3DRS_FOGCOLOR, &cached);
  EXPECT_EQ(cached, 7u) << "the cache answers what the next flush will send";
  EXPECT_TRUE(TakeLog().empty()) << "nothing is sent before the flush";
  const std::vector<std::string> expected = {Rs(D3DRS_ZENABLE, 0), Rs(D3DRS_FOGCOLOR, 7),
                                             Tss(2, D3DTSS_COLOROP, D3DTOP_MODULATE)};
  EXPECT_EQ(FlushAndTake(), expected) << "in the order the states became dirty";
  EXPECT_TRUE(FlushAndTake().empty());

  // Sampler states skip the dirty list. The first call is logged without a flush and the second is
  // dropped because the value is unchanged.
  GfxD3D9SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  GfxD3D9SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  EXPECT_EQ(TakeLog(), std::vector<std::string>{Samp(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP)})
      << "sampler states go at once, and once";
}

// The device has one depth enable for two engine settings, and with it off Direct3D writes no
// depth either. It therefore stays on while test or write is on, and a disabled test is expressed
// as the ALWAYS comparison.
TEST_F(RenderStateCache, DepthTestAndWriteShareTheDepthEnable) {
  TakeLog();
  GfxD3D9SetRenderState(kGfxRenderStateZTestEnable, 0);
  EXPECT_EQ(FlushAndTake(), std::vector<std::string>{Rs(D3DRS_ZFUNC, D3DCMP_ALWAYS)})
      << "depth write still on: the depth buffer stays enabled";
  // Test is already off, so turning write off leaves no user of the depth buffer, and the enable
  // drops to 0 in the same flush.
  GfxD3D9SetRenderState(kGfxRenderStateZWriteEnable, 0);
  EXPECT_EQ(FlushAndTake(), (std::vector<std::string>{Rs(D3DRS_ZWRITEENABLE, 0), Rs(D3DRS_ZENABLE, 0)}));
  // Turning the test on restores the LESSEQUAL comparison and raises the enable again, although
  // write is still off.
  GfxD3D9SetRenderState(kGfxRenderStateZTestEnable, 1);
  EXPECT_EQ(FlushAndTake(), (std::vector<std::string>{Rs(D3DRS_ZFUNC, D3DCMP_LESSEQUAL), Rs(D3DRS_ZENABLE, 1)}));
  GfxD3D9SetRenderState(kGfxRenderStateZTestEnable, 1);
  EXPECT_TRUE(FlushAndTake().empty());
}

TEST_F(RenderStateCache, FogFollowsTheDeviceFogCapabilities) {
  // This is a reference into the live driver, so the edits below change what the state code sees
  // at once. The saved value is put back at the end.
  D3DCAPS9& caps = GfxD3D9GetDriver()->m_Caps;
  const DWORD saved = caps.RasterCaps;
  TakeLog();
  // With neither fog capability, a request to enable fog is remembered but not passed on, so
  // FOGENABLE is missing from the next flush.
  caps.RasterCaps = saved & ~(D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE);
  GfxD3D9SetRenderState(kGfxRenderStateFogEnable, 1);
  GfxD3D9SetRenderState(kGfxRenderStateFogType, 3);
  // The table mode is 0 since the start on a device without table fog.
  EXPECT_EQ(FlushAndTake(), (std::vector<std::string>{Rs(D3DRS_FOGVERTEXMODE, 2)}))
      << "fog stays off and the vertex mode carries the type";
  std::int32_t value = 0;
  GfxD3D9GetRenderState(kGfxRenderStateFogEnable, &value);
  EXPECT_EQ(value, 1) << "the mirror keeps what the engine asked for";

  // Once table fog is available, type 2 goes to the table mode as 1 and the vertex mode returns to
  // 0, so only one of the two carries the type. Setting the type does not revisit the enable: no
  // FOGENABLE call is expected even though the mirror holds 1.
  caps.RasterCaps = saved | D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_WFOG;
  GfxD3D9SetRenderState(kGfxRenderStateFogType, 2);
  EXPECT_EQ(FlushAndTake(), (std::vector<std::string>{Rs(D3DRS_FOGTABLEMODE, 1), Rs(D3DRS_FOGVERTEXMODE, 0)}));
  const float density = 0.25f;
  // Density is passed as the address of a float because the parameter is an integer of pointer
  // size. The device gets the bit pattern: 0.25f is 0x3E800000, logged as 1048576000.
  GfxD3D9SetRenderState(kGfxRenderStateFogDensity, reinterpret_cast<std::intptr_t>(&density));
  EXPECT_EQ(FlushAndTake(), std::vector<std::string>{Rs(D3DRS_FOGDENSITY, std::bit_cast<std::uint32_t>(density))});
  float read = 0;
  EXPECT_TRUE(GfxD3D9GetRenderState(kGfxRenderStateFogDensity, &read));
  EXPECT_EQ(read, 0.25f);
  EXPECT_FALSE(GfxD3D9SetRenderState(kGfxRenderStateFogType, 4)) << "not a fog type";
  // Zero is a null address here, not a density of 0, and is refused.
  EXPECT_FALSE(GfxD3D9SetRenderState(kGfxRenderStateFogDensity, 0));
  caps.RasterCaps = saved;
}

// Checks return values as well as calls: which ids can be read or set, and how one engine id can
// stand for several device states.
TEST_F(RenderStateCache, EngineIdsAnswerAsTheTableSays) {
  std::int32_t value = -1;
  // The return value follows the argument here: 1 when turned on, 0 when turned off.
  EXPECT_EQ(GfxD3D9SetRenderState(kGfxRenderStateTexturePerspective, 1), 1);
  EXPECT_EQ(GfxD3D9SetRenderState(kGfxRenderStateTexturePerspective, 0), 0);
  for (std::int32_t id : {0, 5, 18, 19, 31}) {
    EXPECT_EQ(GfxD3D9GetRenderState(id, &value), 0) << id;
    // Id 5 is checked only as unreadable; the result of setting it is not part of this test.
    if (id != 5) {
      EXPECT_EQ(GfxD3D9SetRenderState(id, 1), 0) << id;
    }
  }
  TakeLog();
  GfxD3D9SetRenderState(kGfxRenderStateTextureAddressU, 3);
  EXPECT_EQ(TakeLog(), std::vector<std::string>{Samp(0, D3DSAMP_ADDRESSU, 3)});
  // The combined address can be read only while both directions agree. With U at 3 and V still at
  // 1 the getter fails and writes 0 instead of leaving the old value.
  EXPECT_EQ(GfxD3D9GetRenderState(kGfxRenderStateTextureAddress, &value), 0) << "U and V differ";
  EXPECT_EQ(value, 0);
  // The combined id sets both directions, but U already holds 3, so only V is sent.
  GfxD3D9SetRenderState(kGfxRenderStateTextureAddress, 3);
  EXPECT_EQ(TakeLog(), std::vector<std::string>{Samp(0, D3DSAMP_ADDRESSV, 3)});
  EXPECT_EQ(GfxD3D9GetRenderState(kGfxRenderStateTextureAddress, &value), 1);
  EXPECT_EQ(value, 3);

  GfxD3D9SetRenderState(kGfxRenderStateStencilFunction, D3DCMP_EQUAL);
  GfxD3D9SetRenderState(kGfxRenderStateStencilFunctionRef, 9);
  GfxD3D9SetRenderState(kGfxRenderStateCullMode, D3DCULL_NONE);
  GfxD3D9SetRenderState(kGfxRenderStateAlphaTestFunctionRef, 128);
  EXPECT_EQ(FlushAndTake(), (std::vector<std::string>{Rs(D3DRS_STENCILFUNC, D3DCMP_EQUAL), Rs(D3DRS_STENCILREF, 9),
                                                      Rs(D3DRS_CULLMODE, D3DCULL_NONE), Rs(D3DRS_ALPHAREF, 128)}));
  EXPECT_TRUE(GfxD3D9GetRenderState(kGfxRenderStateAlphaTestFunctionRef, &value));
  EXPECT_EQ(value, 128);

  // One engine filter number covers three sampler states. The start value 2 is linear min and mag
  // without mipmaps, 6 adds linear mip filtering, and 3 uses point filtering for all three. From 2
  // to 6 only the mip filter changes; from 6 to 3 all three do.
  GfxD3D9SetRenderState(kGfxRenderStateTextureFilter, 6);
  EXPECT_EQ(TakeLog(), std::vector<std::string>{Samp(0, D3DSAMP_MIPFILTER, 2)}) << "min and mag already linear";
  GfxD3D9SetRenderState(kGfxRenderStateTextureFilter, 3);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{Samp(0, D3DSAMP_MINFILTER, 1), Samp(0, D3DSAMP_MAGFILTER, 1),
                                                 Samp(0, D3DSAMP_MIPFILTER, 1)}));
}

// Blending is on when the bound texture has alpha or vertex alpha is requested. The alpha test
// follows blending, but is left off while the alpha function is ALWAYS. The steps below switch
// each source separately to show that neither turns off what the other still needs.
TEST_F(RenderStateCache, AlphaBlendingFollowsTextureAndVertexAlpha) {
  IDirect3DTexture9* texture = nullptr;
  ASSERT_TRUE(SUCCEEDED(GfxD3D9GetDriver()->m_pDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                                                     &texture, nullptr)));
  FakeRaster alpha(true, texture);
  TakeLog();

  // The raster pointer travels through the integer parameter, as the fog density does. The bind
  // leads to both blend states because the raster's extension says it has alpha.
  GfxD3D9SetRenderState(kGfxRenderStateTextureRaster, reinterpret_cast<std::intptr_t>(alpha.Raster()));
  std::vector<std::string> log = FlushAndTake();
  ASSERT_EQ(log.size(), 3u);
  // rfind with position 0 is a starts-with test. The number after # is left open because it is
  // given by the recording device.
  EXPECT_EQ(log[0].rfind("SetTexture(0, Texture#", 0), 0u) << log[0];
  EXPECT_EQ(log[1], Rs(D3DRS_ALPHABLENDENABLE, 1));
  EXPECT_EQ(log[2], Rs(D3DRS_ALPHATESTENABLE, 1)) << "the default alpha function (greater) wants the test";
  EXPECT_EQ(GfxD3D9GetStageRaster(0), alpha.Raster());

  // ALWAYS lets every pixel pass, so the alpha test would do nothing and is switched off while
  // blending stays on.
  GfxD3D9SetRenderState(kGfxRenderStateAlphaTestFunction, D3DCMP_ALWAYS);
  EXPECT_EQ(FlushAndTake(), (std::vector<std::string>{Rs(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS),
                                                      Rs(D3DRS_ALPHATESTENABLE, 0)}));
  GfxD3D9SetAlphaBlendEnable(1);
  EXPECT_TRUE(FlushAndTake().empty()) << "texture alpha already blends";
  GfxD3D9SetTexture(nullptr, 0);
  EXPECT_EQ(FlushAndTake(), std::vector<std::string>{"SetTexture(0, null)"}) << "vertex alpha keeps blending";
  // With no texture and no vertex alpha, blending goes off. The alpha test is not sent because the
  // ALWAYS function had already turned it off.
  GfxD3D9SetAlphaBlendEnable(0);
  EXPECT_EQ(FlushAndTake(), (std::vector<std::string>{Rs(D3DRS_ALPHABLENDENABLE, 0)}));

  // GREATER must be back before the last check, so that binding the alpha raster changes the same
  // states as at the start of the test.
  GfxD3D9SetRenderState(kGfxRenderStateAlphaTestFunction, D3DCMP_GREATER);
  GfxD3D9SetTextureRaster(alpha.Raster(), 0);
  GfxD3D9SetTextureRaster(nullptr, 0);
  // State 27 is D3DRS_ALPHABLENDENABLE. Binding turns it on and unbinding turns it off before the
  // flush, so it ends at the value last sent.
  EXPECT_EQ(Matching(FlushAndTake(), "SetRenderState(27").size(), 0u) << "bound and unbound between two flushes";
  // Gives up the reference from CreateTexture. The fake raster holds none, and stage 0 was unbound
  // just above.
  texture->Release();
}

TEST_F(RenderStateCache, TextureBindingSendsAddressingAndFilterOnChange) {
  FakeRaster opaque(false);
  // The flags pack three values: the filter in the low byte, U addressing from bit 8 and V
  // addressing from bit 12. Here they make 0x230C, so U is 3 (clamp), V is 2 (mirror) and the
  // filter is 12.
  const GfxD3D9TextureBinding binding = {opaque.Raster(), 0x3 << 8 | 0x2 << 12 | 12};
  TakeLog();
  // The raster has no native texture, so the device is given null. The change of raster still
  // counts as a change, and the same binding a second time sends nothing.
  GfxD3D9SetTexture(&binding, 1);
  const std::vector<std::string> expected = {
      Samp(1, D3DSAMP_ADDRESSU, 3), Samp(1, D3DSAMP_ADDRESSV, 2), Samp(1, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC),
      // The device cannot magnify anisotropically: magnification stays linear.
      Samp(1, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR), "SetTexture(1, null)"};
  EXPECT_EQ(FlushAndTake(), expected);
  GfxD3D9SetTexture(&binding, 1);
  EXPECT_TRUE(FlushAndTake().empty());

  D3DCAPS9& caps = GfxD3D9GetDriver()->m_Caps;
  // With the capability present, filter 10 raises magnification to anisotropic as well. Its mip
  // filter is point where 12 has linear; raster and addressing match the previous binding and are
  // not sent.
  caps.TextureFilterCaps |= D3DPTFILTERCAPS_MAGFANISOTROPIC;
  const GfxD3D9TextureBinding pointMips = {opaque.Raster(), 0x3 << 8 | 0x2 << 12 | 10};
  GfxD3D9SetTexture(&pointMips, 1);
  EXPECT_EQ(FlushAndTake(), (std::vector<std::string>{Samp(1, D3DSAMP_MAGFILTER, D3DTEXF_ANISOTROPIC),
                                                      Samp(1, D3DSAMP_MIPFILTER, D3DTEXF_POINT)}));
  // The capability was added for this test only, so the bit is cleared again.
  caps.TextureFilterCaps &= ~D3DPTFILTERCAPS_MAGFANISOTROPIC;
}

// The material log lists diffuse, ambient, specular and emissive as four numbers each, then power.
// Diffuse is the colour as fractions of 255, so blue 51 gives 0.2. Emissive also takes the factor
// 0.5 and the ambient light: 0.2 * 0.5 * 1 = 0.1.
TEST_F(RenderStateCache, MaterialLightingBuildsColourSourcesAndSkipsRepeats) {
  const GfxSurfaceProperties surface = {0.5f, 0.0f, 1.0f};
  const std::uint8_t colour[4] = {255, 0, 51, 255};
  GfxD3D9AmbientLightColour[0] = 1.0f;
  GfxD3D9AmbientLightColour[1] = 1.0f;
  GfxD3D9AmbientLightColour[2] = 1.0f;
  TakeLog();
  EXPECT_TRUE(GfxD3D9SetMaterialLighting(&surface, colour, kGfxMaterialModulate | kGfxGeometryPrelit));
  std::vector<std::string> log = FlushAndTake();
  const std::vector<std::string> material = Matching(log, "SetMaterial(");
  ASSERT_EQ(material.size(), 1u);
  EXPECT_EQ(material[0], "SetMaterial([1 0 0.2 1 0 0 0 1 0 0 0 1 0.5 0 0.1 1 0])")
      << "diffuse from the colour, emissive from the colour and the ambient light";
  // The colour times full ambient light, packed as ARGB: alpha 0xFF, red 255 = 0xFF, green 0 and
  // blue 51 = 0x33.
  EXPECT_TRUE(Contains(log, Rs(D3DRS_AMBIENT, 0xFFFF0033u)));
  // Prelit geometry carries its light in the vertex colours, so these are enabled and made the
  // source of the ambient term.
  EXPECT_TRUE(Contains(log, Rs(D3DRS_COLORVERTEX, 1)));
  EXPECT_TRUE(Contains(log, Rs(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1)));

  EXPECT_TRUE(GfxD3D9SetMaterialLighting(&surface, colour, kGfxMaterialModulate | kGfxGeometryPrelit | 0x1));
  EXPECT_TRUE(FlushAndTake().empty()) << "unchanged inputs (other flag bits ignored)";
  // Green is 0 in the material colour, so halving green light leaves every computed value as it
  // was. The material is still sent, because the repeat check compares the inputs and not the
  // results.
  GfxD3D9AmbientLightColour[1] = 0.5f;
  EXPECT_TRUE(GfxD3D9SetMaterialLighting(&surface, colour, kGfxMaterialModulate | kGfxGeometryPrelit));
  EXPECT_EQ(Matching(FlushAndTake(), "SetMaterial(").size(), 1u) << "a new ambient light colour is a new input";
  // The ambient light colour is a global that outlives the test, so it is put back to black.
  for (int i = 0; i < 3; ++i) GfxD3D9AmbientLightColour[i] = 0.0f;
}

// A device reset loses all device states, so the restore must send everything again from the
// engine's settings, including values that still equal their defaults, such as depth enable 1 and
// V addressing 1.
TEST_F(RenderStateCache, RestoreAfterResetSendsTheLastSettingsNotTheDefaults) {
  GfxSetRenderStateCached(D3DRS_FOGSTART, std::bit_cast<std::uint32_t>(10.0f));
  GfxSetRenderStateCached(D3DRS_FOGEND, std::bit_cast<std::uint32_t>(90.0f));
  GfxD3D9SetRenderState(kGfxRenderStateAlphaTestFunctionRef, 77);
  GfxD3D9SetRenderState(kGfxRenderStateSrcBlend, D3DBLEND_ONE);
  GfxD3D9SetRenderState(kGfxRenderStateDestBlend, D3DBLEND_ONE);
  GfxD3D9SetRenderState(kGfxRenderStateStencilEnable, 1);
  GfxD3D9SetRenderState(kGfxRenderStateStencilPass, D3DSTENCILOP_REPLACE);
  GfxD3D9SetRenderState(kGfxRenderStateStencilFunctionMask, 0x0F);
  GfxD3D9SetRenderState(kGfxRenderStateFogColor, 0x00FF00);
  // Vertex alpha is the only alpha source here. It must come back as both blend enable and alpha
  // test, since the alpha function is still GREATER.
  GfxD3D9SetRenderState(kGfxRenderStateVertexAlphaEnable, 1);
  GfxD3D9SetRenderState(kGfxRenderStateTextureAddressU, 4);
  GfxD3D9SetRenderState(kGfxRenderStateCullMode, D3DCULL_CCW);
  // Sends and discards the pending changes, so the log taken below holds only what the restore
  // itself sends.
  GfxD3D9FlushRenderStates();
  TakeLog();

  GfxD3D9RestoreRenderStates();
  const std::vector<std::string> log = TakeLog();
  const std::string present[] = {
      Rs(D3DRS_FOGSTART, std::bit_cast<std::uint32_t>(10.0f)), Rs(D3DRS_FOGEND, std::bit_cast<std::uint32_t>(90.0f)),
      Rs(D3DRS_ALPHAREF, 77),        Rs(D3DRS_SRCBLEND, D3DBLEND_ONE),     Rs(D3DRS_DESTBLEND, D3DBLEND_ONE),
      Rs(D3DRS_STENCILENABLE, 1),    Rs(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE), Rs(D3DRS_STENCILMASK, 0x0F),
      Rs(D3DRS_FOGCOLOR, 0x00FF00),  Rs(D3DRS_ALPHABLENDENABLE, 1),        Rs(D3DRS_ALPHATESTENABLE, 1),
      Rs(D3DRS_CULLMODE, D3DCULL_CCW), Rs(D3DRS_ZENABLE, 1),               Samp(0, D3DSAMP_ADDRESSU, 4),
      Samp(0, D3DSAMP_ADDRESSV, 1),  "SetTexture(0, null)",                Tss(3, D3DTSS_COLOROP, D3DTOP_DISABLE),
  };
  for (const std::string& line : present) EXPECT_TRUE(Contains(log, line)) << "missing " << line;
  // SRCALPHA is the start value. Finding it would mean that defaults were sent before the engine's
  // own setting.
  EXPECT_FALSE(Contains(log, Rs(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA)));
  std::int32_t value = 0;
  GfxD3D9GetRenderState(kGfxRenderStateStencilFunctionMask, &value);
  EXPECT_EQ(value, 0x0F);
}

// Each thread changes its own state, but both share the cache and its dirty list, so either flush
// may send the other's change. The loader takes the lock around its set and flush together, while
// the main loop takes no guard of its own.
TEST_F(RenderStateCache, LoadingScreenThreadSharesTheCachesUnderTheLock) {
  std::thread loader([] {
    for (std::uint32_t i = 0; i < 2000; ++i) {
      // The guard is taken once per round, not around the loop, so the main thread gets turns in
      // between.
      GfxD3D9DeviceLockGuard lock;
      GfxSetRenderStateCached(D3DRS_TEXTUREFACTOR, i);
      GfxD3D9FlushRenderStates();
    }
  });
  for (std::uint32_t i = 0; i < 2000; ++i) {
    GfxD3D9SetRenderState(kGfxRenderStateFogColor, i);
    GfxD3D9FlushRenderStates();
  }
  // The join comes before the reads, so both loops have finished. Each last wrote i = 1999, and a
  // lost update would leave another value.
  loader.join();
  std::uint32_t value = 0;
  GfxGetRenderStateCached(D3DRS_TEXTUREFACTOR, &value);
  EXPECT_EQ(value, 1999u);
  GfxGetRenderStateCached(D3DRS_FOGCOLOR, &value);
  EXPECT_EQ(value, 1999u);
}

}  // namespace
}  // namespace d3d9test
