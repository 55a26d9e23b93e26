// The material effects on the Direct3D 9 driver: device facts, the combined
// bump texture, the passes' states per effect and device variant (read from
// the recording device's call log at each draw), the bump vertices, the
// vertex-shader variants' generation kinds, and the six pixel shaders
// against their formulas on a one-pixel software target.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/detail/mateffect_internal.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/d3d9/world_pipelines.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/geometry.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/material.h"
#include "gfx/world/world.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/gfx/d3d9/driver_fixture.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"

// Generated from the shader texts (gfx/world/d3d9/shaders).
extern const std::uint32_t kGfxMatFxBumpShader[];
// A namespace-scope const is local to its file unless declared extern. The arrays need no length
// here, because a shader's token stream carries its own end mark and CreatePixelShader takes no
// size.
extern const std::uint32_t kGfxMatFxEnvMapShader[];
extern const std::uint32_t kGfxMatFxEnvMapNoBaseShader[];
extern const std::uint32_t kGfxMatFxBumpEnvMapShader[];
extern const std::uint32_t kGfxMatFxBumpEnvMapFbAlphaShader[];
extern const std::uint32_t kGfxMatFxBumpEnvMapFbAlphaNoAlphaShader[];

namespace {

using namespace d3d9;

// The device state at one draw, as the call log set it.
struct DrawState {
  // The maps hold the latest value of each state, not a history. A copy of the whole record is
  // kept for each draw.
  std::map<std::pair<int, int>, std::uint32_t> stage;  // (stage, state) -> value
  std::map<int, std::uint32_t> render;
  std::map<int, std::string> texture;  // stage -> object name or "null"
  // "null" is the log's own word for nothing set, so the text from a log line can be stored and
  // compared as it is.
  std::string pixelShader = "null";
  std::uint32_t fvf = 0;
  // A state that was neither read from the device nor seen in the log counts as 0. The lookup uses
  // find, so asking does not add an entry.
  std::uint32_t Stage(int s, int state) const {
    auto it = stage.find({s, state});
    return it == stage.end() ? 0u : it->second;
  }
  std::uint32_t Render(int state) const {
    auto it = render.find(state);
    return it == render.end() ? 0u : it->second;
  }
  std::string Texture(int s) const {
    auto it = texture.find(s);
    return it == texture.end() ? "null" : it->second;
  }
};

// Start and Stop are apart from SetUp and TearDown so that a test can shut the engine down, change
// the capabilities and start again. Start must follow the capability change, since the device
// facts are read when the plugin opens.
struct MatFxPassTest : d3d9test::DriverTest {
  bool AttachPlugins() override { return GfxWorldPluginAttach() != 0 && GfxMaterialEffectsPluginAttach() != 0; }
  void SetUp() override {
    DriverTest::SetUp();
    Start();
  }
  void Start() {
    ASSERT_TRUE(StartEngine());
    // The box is given with its greater corner first.
    const GfxBBox box = {{100.0f, 100.0f, 100.0f}, {-100.0f, -100.0f, -100.0f}};
    m_pWorld = GfxWorldCreate(&box);
    ASSERT_NE(m_pWorld, nullptr);
    g_pGfxEngineGlobals->m_pCurrentWorld = m_pWorld;
    m_pDictionary = GfxTexDictionaryCreate();
    GfxTexDictionarySetCurrent(m_pDictionary);
    // The device's state before any draw: every stage and render state it has.
    IDirect3DDevice9* device = GfxD3D9GetDriver()->m_pDevice;
    ASSERT_NE(device, nullptr);
    // The log shows changes only, and a state that already has its value is not sent again. The
    // record therefore starts from what the device holds now, and Render applies the later calls
    // to it.
    m_State = DrawState{};
    for (int s = 0; s < 4; ++s)
      for (int t = 1; t <= 32; ++t) {
        // Not every number from 1 to 32 is a texture stage state. Those the device refuses are
        // left out of the record.
        DWORD value = 0;
        if (SUCCEEDED(device->GetTextureStageState(s, static_cast<D3DTEXTURESTAGESTATETYPE>(t), &value)))
          m_State.stage[{s, t}] = value;
      }
    // Just the render states these tests look at are read.
    for (int r : {D3DRS_TEXTUREFACTOR, D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_ALPHABLENDENABLE, D3DRS_ALPHATESTENABLE,
                  D3DRS_FOGCOLOR, D3DRS_ZWRITEENABLE, D3DRS_LIGHTING}) {
      DWORD value = 0;
      if (SUCCEEDED(device->GetRenderState(static_cast<D3DRENDERSTATETYPE>(r), &value))) m_State.render[r] = value;
    }
    ClearError();
    TakeLog();
  }
  // Users go before what they use: atomics, then materials, the shared frame, the dictionary with
  // its textures, the world, and the engine last. Pointers are nulled and lists cleared, so a
  // later Start begins empty and TearDown frees nothing twice.
  void Stop() {
    for (GfxAtomic* atomic : m_Atomics) GfxAtomicDestroy(atomic);
    m_Atomics.clear();
    for (GfxMaterial* material : m_Materials) GfxMaterialDestroy(material);
    m_Materials.clear();
    if (m_pFrame != nullptr) GfxFrameDestroy(m_pFrame);
    m_pFrame = nullptr;
    if (m_pDictionary != nullptr) GfxTexDictionaryDestroy(m_pDictionary);
    m_pDictionary = nullptr;
    // The engine's current world is cleared before the world is destroyed, so it never points at
    // freed memory. The globals themselves may be null if the engine did not start.
    if (g_pGfxEngineGlobals != nullptr) g_pGfxEngineGlobals->m_pCurrentWorld = nullptr;
    if (m_pWorld != nullptr) GfxWorldDestroy(m_pWorld);
    m_pWorld = nullptr;
    ShutDownEngine();
  }
  void TearDown() override {
    Stop();
    DriverTest::TearDown();
  }

  // A texture of w x h pixels (A8R8G8B8 or X8R8G8B8), in the test's dictionary.
  GfxTexture* Texture(const char* name, std::int32_t w, std::int32_t h, std::uint32_t argb, bool alpha = true) {
    // Both formats use 32 bits a pixel, so the fill below can write 4 bytes per pixel whether or
    // not there is alpha.
    GfxRaster* raster = GfxRasterCreate(w, h, 32, GfxRasterTypeTexture | (alpha ? GfxRasterFormat8888 : GfxRasterFormat888));
    EXPECT_NE(raster, nullptr);
    if (raster == nullptr) return nullptr;
    if (std::uint8_t* pixels = GfxRasterLock(raster, 0, kGfxRasterLockWrite)) {
      // Rows are reached through the stride, which may be wider than 4 * w.
      for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
          std::memcpy(pixels + static_cast<std::size_t>(y) * raster->m_i32Stride + 4 * x, &argb, 4);
      GfxRasterUnlock(raster);
    }
    GfxTexture* texture = GfxTextureCreate(raster);
    GfxTextureSetName(texture, name);
    // The dictionary owns the texture from here and destroys it in Stop, so tests do not release
    // what this helper returns. Textures they create by other means they release themselves.
    GfxTexDictionaryAddTexture(m_pDictionary, texture);
    return texture;
  }
  GfxMaterial* Material(std::uint32_t type, GfxTexture* texture = nullptr) {
    GfxMaterial* material = GfxMaterialCreate();
    if (texture != nullptr) GfxMaterialSetTexture(material, texture);
    // The effect type has to be set before the test gives the material its effect textures,
    // coefficients or blend modes, which are stored per effect.
    if (type != kGfxMaterialEffectNone) {
      EXPECT_NE(GfxMaterialEffectsSetType(material, type), nullptr);
    }
    m_Materials.push_back(material);
    return material;
  }
  // A lit, textured quad in front of the camera with effects enabled.
  GfxAtomic* Quad(GfxMaterial* material, std::uint32_t flags = kGfxGeometryNormals | kGfxGeometryTextured |
                                                                   kGfxGeometryLight) {
    GfxGeometry* g = GfxGeometryCreate(4, 2, flags | kGfxGeometryPositions);
    GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
    const GfxV3d corners[4] = {{-1, -1, 5}, {1, -1, 5}, {1, 1, 5}, {-1, 1, 5}};
    for (int v = 0; v < 4; ++v) {
      target->m_pVerts[v] = corners[v];
      // The normals array exists only when the flags ask for normals.
      if (target->m_pNormals != nullptr) target->m_pNormals[v] = GfxV3d{0, 0, -1};
      // u along x, v along y.
      if (g->m_i32NumTexCoordSets > 0)
        g->m_pTexCoords[0][v] = GfxTexCoords{(corners[v].x + 1.0f) * 0.5f, (corners[v].y + 1.0f) * 0.5f};
    }
    GfxMorphTargetCalcBoundingSphere(target);
    GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[0], 0, 1, 2);
    GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[1], 0, 2, 3);
    GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[0], material);
    GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[1], material);
    // The unlock follows the last triangle and material change, and the geometry can be drawn
    // after it.
    EXPECT_NE(GfxGeometryUnlock(g), nullptr);
    GfxAtomic* atomic = GfxAtomicCreate();
    GfxAtomicSetGeometry(atomic, g, 0);
    // The atomic keeps the geometry alive with its own reference.
    GfxGeometryDestroy(g);
    // The first quad creates the frame and later quads share it, so it is destroyed after the
    // atomics.
    if (m_pFrame == nullptr) m_pFrame = GfxFrameCreate();
    GfxAtomicSetFrame(atomic, m_pFrame);
    GfxMaterialEffectsAtomicEnable(atomic, 1);
    m_Atomics.push_back(atomic);
    return atomic;
  }
  // Renders the atomic; the device state at each of its draws.
  std::vector<DrawState> Render(GfxAtomic* atomic) {
    // Calls made before the render are dropped, then the render's calls are replayed in order onto
    // m_State, with a copy taken at each draw. m_State carries over between renders as the
    // device's state does, and ends with what was set after the last draw.
    TakeLog();
    EXPECT_NE(atomic->m_pfnRender(atomic), nullptr);
    std::vector<DrawState> draws;
    for (const std::string& line : TakeLog()) {
      int a = 0, b = 0;
      unsigned v = 0;
      char name[64] = {};
      // sscanf returns how many values it converted, so a line counts as matched when all of them
      // were read. "SetTexture(" cannot match a SetTextureStageState line, because the bracket
      // differs from the S. Names stop at the closing bracket and at 63 characters, which leaves
      // room for the terminator.
      if (std::sscanf(line.c_str(), "SetTextureStageState(%d, %d, %u)", &a, &b, &v) == 3) {
        m_State.stage[{a, b}] = v;
      } else if (std::sscanf(line.c_str(), "SetRenderState(%d, %u)", &a, &v) == 2) {
        m_State.render[a] = v;
      } else if (std::sscanf(line.c_str(), "SetTexture(%d, %63[^)])", &a, name) == 2) {
        m_State.texture[a] = name;
      } else if (std::sscanf(line.c_str(), "SetPixelShader(%63[^)])", name) == 1) {
        m_State.pixelShader = name;
      } else if (std::sscanf(line.c_str(), "SetFVF(%u)", &v) == 1) {
        m_State.fvf = v;
      } else if (line.rfind("DrawIndexedPrimitive(", 0) == 0 || line.rfind("DrawPrimitive(", 0) == 0) {
        draws.push_back(m_State);
      }
    }
    return draws;
  }
  // A writable view of the facts the passes consult. Changing one imitates another device without
  // restarting the engine, until the next open reads them afresh.
  GfxMaterialEffectsDeviceFacts& Facts() { return GfxMaterialEffectsDeviceFactsForPasses(); }
  // What the passes leave behind (in the state cache; the device gets it
  // with the next draw).
  static std::uint32_t CachedStage(std::uint32_t stage, D3DTEXTURESTAGESTATETYPE state) {
    std::uint32_t value = 0;
    GfxGetTextureStageStateCached(stage, state, &value);
    return value;
  }
  static std::uint32_t CachedRender(D3DRENDERSTATETYPE state) {
    std::uint32_t value = 0;
    GfxGetRenderStateCached(state, &value);
    return value;
  }

  GfxWorld* m_pWorld = nullptr;
  GfxTexDictionary* m_pDictionary = nullptr;
  GfxFrame* m_pFrame = nullptr;
  std::vector<GfxAtomic*> m_Atomics;
  std::vector<GfxMaterial*> m_Materials;
  DrawState m_State;
};

TEST_F(MatFxPassTest, DeviceFactsFollowTheCapabilitiesUntilTheNextOpen) {
  // The reference stays good across Stop and Start, so the second half of the test sees the new
  // values through it.
  const GfxMaterialEffectsDeviceFacts& facts = GfxMaterialEffectsGetDeviceFacts();
  EXPECT_TRUE(facts.m_bMultitexture && facts.m_bMultiplyAdd && facts.m_bModulate2x && facts.m_bPixelShaders);
  EXPECT_EQ(facts.m_u32Stages, 8u);
  EXPECT_TRUE(facts.m_bEnvMapValidateOnce && facts.m_bDualValidateOnce);
  for (IDirect3DPixelShader9* shader : facts.m_pShaders) EXPECT_NE(shader, nullptr);
  EXPECT_NE(GfxMaterialEffectsGetPipeline(1), nullptr);
  EXPECT_NE(GfxMaterialEffectsGetPipeline(2), nullptr);

  // Bump materials ask for tangents while pixel shaders are usable.
  GfxTexture* base = Texture("base", 4, 4, 0xFF808080u);
  GfxMaterial* bump = Material(kGfxMaterialEffectBumpMap, base);
  GfxAtomic* atomic = Quad(bump);
  // The tangent flag is looked at after a render, because it is while being instanced for drawing
  // that the geometry gets it.
  Render(atomic);
  EXPECT_NE(GfxGeometryGetUsageFlags(atomic->m_pGeometry) & kGfxD3D9UsageTangents, 0u);

  // One blend stage and no pixel shaders: everything off.
  Stop();
  // Starts from the built capabilities and lowers two, so the rest of the device stays the same.
  D3DCAPS9 caps = BuiltCapabilities();
  caps.MaxTextureBlendStages = 1;
  caps.PixelShaderVersion = 0;
  ScopedCapabilities scope(caps);
  Start();
  EXPECT_FALSE(facts.m_bMultitexture || facts.m_bMultiplyAdd || facts.m_bModulate2x || facts.m_bPixelShaders ||
               facts.m_bSinglePassEnvMap || facts.m_bEnvMapValidateOnce || facts.m_bDualValidateOnce);
  for (IDirect3DPixelShader9* shader : facts.m_pShaders) EXPECT_EQ(shader, nullptr);
  // Stop destroyed the first dictionary, its textures and the atomic, so everything is made again.
  GfxAtomic* again = Quad(Material(kGfxMaterialEffectBumpMap, Texture("base", 4, 4, 0xFF808080u)));
  Render(again);
  EXPECT_EQ(GfxGeometryGetUsageFlags(again->m_pGeometry) & kGfxD3D9UsageTangents, 0u);
}

TEST_F(MatFxPassTest, CombinedBumpTexture) {
  // Base 4x4 of one colour, bump 2x2 of grey levels: resampled to 4x4, alpha
  // the largest channel, copied into the base's pixels.
  GfxTexture* base = Texture("ab", 4, 4, 0xFF204060u);
  GfxTextureSetFilterMode(base, 2);
  GfxTextureSetAddressingU(base, 3);
  GfxTextureSetAddressingV(base, 3);
  GfxTexture* bump = Texture("XYZ", 2, 2, 0xFF102030u);
  GfxTexture* combined = GfxMaterialEffectsCreateBumpTexture(base, bump);
  ASSERT_NE(combined, nullptr);
  // The name takes letters in turn from base and bump, then what is left of the longer: a, X, b,
  // Y, Z.
  EXPECT_STREQ(combined->m_szName, "aXbYZ");
  // The size is the base's 4, not the bump's 2.
  EXPECT_EQ(combined->m_pRaster->m_i32Width, 4);
  EXPECT_EQ(GfxTextureGetFilterMode(combined), 2u);
  EXPECT_EQ(GfxTextureGetAddressingU(combined), 3u);
  const std::uint8_t* pixels = GfxRasterLock(combined->m_pRaster, 0, kGfxRasterLockRead);
  ASSERT_NE(pixels, nullptr);
  std::uint32_t texel = 0;
  // Stride plus 4 bytes is the texel at column 1, row 1. Both images are of one colour, so
  // resampling changes no value: the colour stays 204060 and alpha is the largest of 10, 20 and
  // 30.
  std::memcpy(&texel, pixels + combined->m_pRaster->m_i32Stride + 4, 4);
  GfxRasterUnlock(combined->m_pRaster);
  EXPECT_EQ(texel, 0x30204060u) << "base colour, alpha the bump's largest channel";
  GfxTextureRelease(combined);

  // Different addressing on the two axes gives none; without a base the
  // image is white with the bump's alpha.
  GfxTextureSetAddressingV(base, 1);
  combined = GfxMaterialEffectsCreateBumpTexture(base, bump);
  ASSERT_NE(combined, nullptr);
  // With U at 3 and V at 1 there is no single mode to carry over, and the result is 0.
  EXPECT_EQ(GfxTextureGetAddressingU(combined), 0u);
  GfxTextureRelease(combined);
  combined = GfxMaterialEffectsCreateBumpTexture(nullptr, bump);
  ASSERT_NE(combined, nullptr);
  // Without a base the bump's name stands in for both, so each letter comes twice.
  EXPECT_STREQ(combined->m_szName, "XXYYZZ");
  GfxTextureRelease(combined);

  // Set on a material: built once and added to the current dictionary, then
  // found there by name.
  GfxMaterial* material = Material(kGfxMaterialEffectBumpMap, base);
  ASSERT_EQ(GfxMaterialEffectsSetBumpTexture(material, bump), material);
  GfxTexture* built = GfxMaterialEffectsGetBumpCombinedTexture(material);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(GfxTexDictionaryFindTexture(m_pDictionary, "aXbYZ"), built);
  // 1 / 4, from the combined texture's width. The bump's own width of 2 would give 0.5.
  EXPECT_FLOAT_EQ(GfxMaterialEffectsGetData(material)->m_Effects[0].m_Bump.m_fInvBumpWidth, 0.25f);
  GfxMaterial* second = Material(kGfxMaterialEffectBumpMap, base);
  ASSERT_EQ(GfxMaterialEffectsSetBumpTexture(second, bump), second);
  // The second material has the same two textures and so the same combined name. It gets the same
  // texture, not another build.
  EXPECT_EQ(GfxMaterialEffectsGetBumpCombinedTexture(second), built);

  // A block-compressed raster fails the set, which leaves no combined texture.
  GfxRaster* dxt = GfxD3D9RasterCreateWithFormat(4, 4, D3DFMT_DXT1, GfxRasterTypeTexture);
  ASSERT_NE(dxt, nullptr);
  GfxTexture* compressed = GfxTextureCreate(dxt);
  GfxTextureSetName(compressed, "dxt");
  // Here the compressed texture is the bump, and below it is the material's base: it is refused in
  // either place.
  EXPECT_EQ(GfxMaterialEffectsCreateBumpTexture(base, compressed), nullptr);
  GfxMaterial* third = Material(kGfxMaterialEffectBumpMap, compressed);
  EXPECT_EQ(GfxMaterialEffectsSetBumpTexture(third, bump), nullptr);
  EXPECT_EQ(GfxMaterialEffectsGetBumpCombinedTexture(third), nullptr);
  EXPECT_EQ(GfxMaterialEffectsGetData(third)->m_Effects[0].m_Bump.m_fInvBumpWidth, 0.0f);
  ClearError();
  GfxTextureRelease(compressed);
}

TEST_F(MatFxPassTest, EnvironmentLevels) {
  // The level is the coefficient times 255, rounded and cut to 8 bits. 0.002 gives 0.51, so 1.
  // 0.001 gives 0.255, so 0. 1.5 gives 382.5, rounded to 383, and 383 - 256 = 127.
  EXPECT_EQ(GfxMaterialEffectsEnvMapLevel(0.002f), 1u);
  EXPECT_EQ(GfxMaterialEffectsEnvMapLevel(0.001f), 0u);
  EXPECT_EQ(GfxMaterialEffectsEnvMapLevel(1.0f), 255u);
  EXPECT_EQ(GfxMaterialEffectsEnvMapLevel(1.5f), 127u) << "kept to 8 bits";

  // Without alpha in the environment the passes stay on the fixed texture stages, whose states the
  // table lists. The case with alpha comes at the end.
  GfxTexture* env = Texture("env", 4, 4, 0xFF3060A0u, false);  // no alpha
  struct Case {
    float coefficient;
    bool multiplyAdd;
    std::size_t draws;
    std::uint32_t stage0Op, stage1Op, factor;
  };
  const Case cases[] = {
      {0.001f, true, 1, D3DTOP_MODULATE, D3DTOP_DISABLE, 0},              // level 0: drawn plainly
      {0.002f, true, 1, D3DTOP_SELECTARG2, D3DTOP_MULTIPLYADD, 0x01010101u},  // level 1: one pass
      {1.0f, true, 1, D3DTOP_ADD, D3DTOP_DISABLE, 0},                     // level 255 alone on stage 0
      {0.5f, false, 2, D3DTOP_MODULATE, D3DTOP_DISABLE, 0x80808080u},       // two passes, TFACTOR in the second
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.coefficient);
    Facts().m_bMultiplyAdd = k.multiplyAdd;
    GfxMaterial* material = Material(kGfxMaterialEffectEnvMap);
    GfxMaterialEffectsSetEnvMapTexture(material, env);
    GfxMaterialEffectsSetEnvMapCoefficient(material, k.coefficient);
    const std::vector<DrawState> draws = Render(Quad(material));
    ASSERT_EQ(draws.size(), k.draws);
    // In a single pass this is the one draw. In two passes it is the second, which adds the
    // environment.
    const DrawState& last = draws.back();
    EXPECT_EQ(last.Stage(0, D3DTSS_COLOROP), k.stage0Op);
    EXPECT_EQ(last.Stage(1, D3DTSS_COLOROP), k.stage1Op);
    // A factor of 0 in the table means the texture factor is not checked. For 0.5 the level is
    // 127.5 rounded to 128, or 0x80, repeated in all four bytes.
    if (k.factor != 0) {
      EXPECT_EQ(last.Render(D3DRS_TEXTUREFACTOR), k.factor);
    }
    // From level 1 up the environment is drawn. It sits on stage 1 when MULTIPLYADD combines it
    // with stage 0, otherwise on stage 0, and that stage takes its coordinates from the
    // camera-space normal.
    if (k.coefficient >= 0.002f) {
      const int envStage = k.stage1Op == D3DTOP_MULTIPLYADD ? 1 : 0;
      EXPECT_EQ(last.Stage(envStage, D3DTSS_TEXCOORDINDEX), D3DTSS_TCI_CAMERASPACENORMAL);
      EXPECT_EQ(last.Stage(envStage, D3DTSS_TEXTURETRANSFORMFLAGS), D3DTTFF_COUNT2);
    }
    // The second pass adds light to what the first drew. Depth is already written, and vertex
    // lighting would tint the reflection, so both are off.
    if (k.draws == 2) {
      EXPECT_EQ(last.Render(D3DRS_SRCBLEND), D3DBLEND_SRCALPHA);
      EXPECT_EQ(last.Render(D3DRS_DESTBLEND), D3DBLEND_ONE);
      EXPECT_EQ(last.Render(D3DRS_LIGHTING), 0u);
      EXPECT_EQ(last.Render(D3DRS_ZWRITEENABLE), 0u);
    }
  }
  // After the passes stage 0 takes no generated coordinates.
  EXPECT_EQ(CachedStage(0, D3DTSS_TEXCOORDINDEX), 0u);
  EXPECT_EQ(CachedStage(1, D3DTSS_COLOROP), static_cast<std::uint32_t>(D3DTOP_DISABLE));

  // With alpha in the environment texture and pixel shaders: shader 3 (no base).
  Facts().m_bMultiplyAdd = true;
  GfxMaterial* shaded = Material(kGfxMaterialEffectEnvMap);
  GfxMaterialEffectsSetEnvMapTexture(shaded, Texture("envalpha", 4, 4, 0x803060A0u));
  GfxMaterialEffectsSetEnvMapCoefficient(shaded, 0.6f);
  const std::vector<DrawState> draws = Render(Quad(shaded));
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_NE(draws[0].pixelShader, "null");
  // m_State now includes the calls made after the draw, unlike draws[0].
  EXPECT_EQ(m_State.pixelShader, "null") << "cleared after the draw";
}

TEST_F(MatFxPassTest, DualFactorPairsPerDeviceVariant) {
  enum Variant { kFull, kNoMultiplyAdd, kTwoStages, kThreeStages, kNoModulate2x };
  struct Case {
    const char* what;
    std::uint32_t src, dst;
    bool base;
    Variant variant;
    std::size_t draws;
    int stage;  // a stage to check at the first draw (-1: none)
    std::uint32_t colorOp, arg1, arg2;
  };
  const Case cases[] = {
      {"DESTCOLOR, ZERO with base", D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, true, kFull, 1, 1, D3DTOP_MODULATE,
       D3DTA_TEXTURE, D3DTA_CURRENT},
      {"ZERO, SRCCOLOR, three stages", D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, true, kThreeStages, 1, 2, D3DTOP_MODULATE,
       D3DTA_CURRENT, D3DTA_DIFFUSE},
      {"ZERO, SRCALPHA replicates alpha", D3DBLEND_ZERO, D3DBLEND_SRCALPHA, true, kFull, 1, 1, D3DTOP_MODULATE,
       D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTA_CURRENT},
      {"SRCALPHA, INVSRCALPHA with base", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, true, kFull, 1, 1,
       D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_CURRENT},
      {"SRCALPHA, INVSRCALPHA on two stages", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, true, kTwoStages, 2, -1, 0, 0,
       0},
      {"SRCALPHA, INVSRCALPHA without base", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, false, kFull, 1, 0,
       D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_TFACTOR},
      {"DESTCOLOR, SRCCOLOR", D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR, true, kFull, 1, 1, D3DTOP_MODULATE2X,
       D3DTA_TEXTURE, D3DTA_CURRENT},
      {"DESTCOLOR, SRCCOLOR without MODULATE2X", D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR, true, kNoModulate2x, 2, -1, 0,
       0, 0},
      {"ONE, ONE with base", D3DBLEND_ONE, D3DBLEND_ONE, true, kFull, 1, 1, D3DTOP_MULTIPLYADD, D3DTA_TEXTURE,
       D3DTA_DIFFUSE},
      {"ONE, ONE without MULTIPLYADD", D3DBLEND_ONE, D3DBLEND_ONE, true, kNoMultiplyAdd, 2, -1, 0, 0, 0},
      {"ONE, ONE without base", D3DBLEND_ONE, D3DBLEND_ONE, false, kNoMultiplyAdd, 1, 1, D3DTOP_ADD, D3DTA_DIFFUSE,
       D3DTA_CURRENT},
      {"INVSRCALPHA, ONE: no single pass", D3DBLEND_INVSRCALPHA, D3DBLEND_ONE, true, kFull, 2, -1, 0, 0, 0},
  };
  GfxTexture* base = Texture("base", 4, 4, 0xFF808080u);
  GfxTexture* dual = Texture("dual", 4, 4, 0x80FF0000u);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    GfxMaterialEffectsDeviceFacts& facts = Facts();
    facts.m_bMultitexture = true;
    facts.m_bMultiplyAdd = k.variant != kNoMultiplyAdd;
    facts.m_bModulate2x = k.variant != kNoModulate2x;
    // Two and three stages are the small devices. The other variants keep the 8 stages of the
    // built one.
    facts.m_u32Stages = k.variant == kTwoStages ? 2 : (k.variant == kThreeStages ? 3 : 8);
    // Validation is switched off so that the device's answer cannot lower a fact in the middle of
    // the table. The variant alone decides the path.
    facts.m_bDualValidateOnce = false;
    GfxMaterial* material = Material(kGfxMaterialEffectDual, k.base ? base : nullptr);
    GfxMaterialEffectsSetDualTexture(material, dual);
    GfxMaterialEffectsSetDualBlendModes(material, k.src, k.dst);
    // Fog is on with a colour of its own, so a colour swapped in for the second pass can be told
    // from the original.
    GfxD3D9SetRenderState(kGfxRenderStateFogEnable, 1);
    GfxD3D9SetRenderState(kGfxRenderStateFogColor, 0x00123456u);
    const std::vector<DrawState> draws = Render(Quad(material));
    GfxD3D9SetRenderState(kGfxRenderStateFogEnable, 0);
    ASSERT_EQ(draws.size(), k.draws);
    if (k.stage >= 0) {
      EXPECT_EQ(draws[0].Stage(k.stage, D3DTSS_COLOROP), k.colorOp);
      EXPECT_EQ(draws[0].Stage(k.stage, D3DTSS_COLORARG1), k.arg1);
      EXPECT_EQ(draws[0].Stage(k.stage, D3DTSS_COLORARG2), k.arg2);
    }
    if (k.draws == 2) {
      const DrawState& second = draws[1];
      EXPECT_EQ(second.Render(D3DRS_SRCBLEND), k.src);
      EXPECT_EQ(second.Render(D3DRS_DESTBLEND), k.dst);
      EXPECT_EQ(second.Render(D3DRS_ZWRITEENABLE), 0u);
      EXPECT_EQ(second.Stage(1, D3DTSS_COLOROP), static_cast<std::uint32_t>(D3DTOP_DISABLE));
      // The fog colour of the second pass depends on how it meets the frame. With destination ONE
      // it is black, which adds nothing to fog already there. Pairs that multiply with the frame
      // get white. Others, such as SRCALPHA with INVSRCALPHA, keep the set colour 0x00123456.
      const std::uint32_t fog = k.dst == D3DBLEND_ONE ? 0u
                                : (k.src == D3DBLEND_DESTCOLOR || k.dst == D3DBLEND_SRCCOLOR) ? 0xFFFFFFFFu
                                                                                               : 0x00123456u;
      EXPECT_EQ(second.Render(D3DRS_FOGCOLOR), fog);
    }
    // Afterwards: blending off, stages 1 and 2 off, the fog colour back.
    EXPECT_EQ(CachedStage(1, D3DTSS_COLOROP), static_cast<std::uint32_t>(D3DTOP_DISABLE));
    EXPECT_EQ(CachedStage(2, D3DTSS_COLOROP), static_cast<std::uint32_t>(D3DTOP_DISABLE));
    // Read from the cache, because these states are put back after the last draw and the device
    // would get them with the next one.
    EXPECT_EQ(CachedRender(D3DRS_FOGCOLOR), 0x00123456u);
    EXPECT_EQ(GfxD3D9GetAlphaBlendEnable(), 0);
  }
}

// A set-up the device refuses is found once by ValidateDevice: that draw and
// the later ones take two passes, and the lowered fact stays until the
// plugin opens again.
TEST_F(MatFxPassTest, AFailedValidationFallsBackToTwoPassesUntilReopened) {
  Stop();
  D3DCAPS9 caps = BuiltCapabilities();
  // The two operations go missing from the device, MODULATE2X for the dual pass and ADD for the
  // environment pass further down.
  caps.TextureOpCaps &= ~(D3DTEXOPCAPS_MODULATE2X | D3DTEXOPCAPS_ADD);
  ScopedCapabilities scope(caps);
  Start();
  GfxMaterialEffectsDeviceFacts& facts = Facts();
  EXPECT_FALSE(facts.m_bModulate2x);
  facts.m_bModulate2x = true;  // as a device whose caps promise more than it validates
  GfxTexture* base = Texture("base", 4, 4, 0xFF808080u);
  GfxMaterial* dual = Material(kGfxMaterialEffectDual, base);
  GfxMaterialEffectsSetDualTexture(dual, Texture("dual", 4, 4, 0xFF00FF00u));
  GfxMaterialEffectsSetDualBlendModes(dual, D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR);
  GfxAtomic* atomic = Quad(dual);
  // The first render tries the single pass, is refused and draws twice. Both facts are then down,
  // so the second render takes two passes without asking again.
  EXPECT_EQ(Render(atomic).size(), 2u);
  EXPECT_FALSE(facts.m_bModulate2x);
  EXPECT_FALSE(facts.m_bDualValidateOnce);
  EXPECT_EQ(Render(atomic).size(), 2u);

  // The environment's additive single pass (level 255 over a base).
  facts.m_bMultiplyAdd = false;
  GfxMaterial* env = Material(kGfxMaterialEffectEnvMap, Texture("opaque", 4, 4, 0xFF808080u, false));
  GfxMaterialEffectsSetEnvMapTexture(env, Texture("env", 4, 4, 0xFF3060A0u, false));
  GfxMaterialEffectsSetEnvMapCoefficient(env, 1.0f);
  // The environment has a validation of its own, which the dual pass's failure did not use up.
  ASSERT_TRUE(facts.m_bEnvMapValidateOnce);
  EXPECT_EQ(Render(Quad(env)).size(), 2u);
  EXPECT_FALSE(facts.m_bSinglePassEnvMap);
  EXPECT_FALSE(facts.m_bEnvMapValidateOnce);

  // Reopened on a device that validates: the facts are read afresh.
  Stop();
  // The new capabilities must be in place before Start. This scope is nested in the first and ends
  // before it, so they are undone in reverse order.
  ScopedCapabilities full(BuiltCapabilities());
  Start();
  EXPECT_TRUE(Facts().m_bModulate2x && Facts().m_bDualValidateOnce && Facts().m_bEnvMapValidateOnce);
}

TEST_F(MatFxPassTest, LightingOffWithoutPrelitColoursDrawsBlack) {
  GfxMaterial* material = Material(kGfxMaterialEffectDual, Texture("base", 4, 4, 0xFF808080u));
  GfxMaterialEffectsSetDualTexture(material, Texture("dual", 4, 4, 0xFF00FF00u));
  GfxAtomic* atomic = Quad(material, kGfxGeometryNormals | kGfxGeometryTextured);  // not lit
  // The quad has neither the lighting flag nor colours of its own, and with lighting off there is
  // no source for a vertex colour.
  GfxSetRenderStateCached(D3DRS_LIGHTING, 0);
  const std::vector<DrawState> draws = Render(atomic);
  ASSERT_EQ(draws.size(), 1u);
  // Opaque black goes into the texture factor, and stage 0 selects it for colour and alpha in
  // place of the texture. The dual texture adds no second draw.
  EXPECT_EQ(draws[0].Render(D3DRS_TEXTUREFACTOR), 0xFF000000u);
  EXPECT_EQ(draws[0].Stage(0, D3DTSS_COLOROP), static_cast<std::uint32_t>(D3DTOP_SELECTARG2));
  EXPECT_EQ(draws[0].Stage(0, D3DTSS_COLORARG2), D3DTA_TFACTOR);
  EXPECT_EQ(draws[0].Stage(0, D3DTSS_ALPHAARG2), D3DTA_TFACTOR);
  EXPECT_EQ(draws[0].Texture(0), "null");
}

TEST_F(MatFxPassTest, BumpPassesWithAndWithoutPixelShaders) {
  // A base without alpha and no combined texture: drawn plainly.
  GfxMaterial* plain = Material(kGfxMaterialEffectBumpMap, Texture("opaque", 4, 4, 0xFF808080u, false));
  std::vector<DrawState> draws = Render(Quad(plain));
  ASSERT_EQ(draws.size(), 1u);
  // The bump passes use their own vertex format, so a different one shows that the plain path was
  // taken.
  EXPECT_NE(draws[0].fvf, kGfxMatFxBumpFvf);

  GfxTexture* base = Texture("stone", 4, 4, 0xFF808080u);
  GfxMaterial* bumped = Material(kGfxMaterialEffectBumpMap, base);
  ASSERT_EQ(GfxMaterialEffectsSetBumpTexture(bumped, Texture("bricks", 4, 4, 0xFFC0C0C0u)), bumped);
  GfxAtomic* atomic = Quad(bumped);
  draws = Render(atomic);
  ASSERT_EQ(draws.size(), 1u) << "one pass through shader 1";
  EXPECT_EQ(draws[0].fvf, kGfxMatFxBumpFvf);
  EXPECT_NE(draws[0].pixelShader, "null");
  EXPECT_EQ(draws[0].Texture(0), draws[0].Texture(1)) << "both stages sample the combined texture";
  // The combined texture's alpha holds the bump's level, not opacity, so it must not switch
  // blending on.
  EXPECT_EQ(draws[0].Render(D3DRS_ALPHABLENDENABLE), 0u);
  EXPECT_EQ(draws[0].Stage(1, D3DTSS_TEXCOORDINDEX), 1u);

  // Without shaders two blended draws give the sum the shader works out. The first writes colour *
  // (1 - alpha) through INVSRCALPHA and ZERO, and the second adds shifted colour * alpha through
  // SRCALPHA and ONE.
  Facts().m_bPixelShaders = false;
  draws = Render(atomic);
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].Render(D3DRS_SRCBLEND), D3DBLEND_INVSRCALPHA);
  EXPECT_EQ(draws[0].Render(D3DRS_DESTBLEND), D3DBLEND_ZERO);
  EXPECT_EQ(draws[1].Render(D3DRS_SRCBLEND), D3DBLEND_SRCALPHA);
  EXPECT_EQ(draws[1].Render(D3DRS_DESTBLEND), D3DBLEND_ONE);
  EXPECT_EQ(draws[1].Render(D3DRS_ZWRITEENABLE), 0u);
  // The second draw has one stage and feeds it the second coordinate set, the one moved towards
  // the light. Left that way, the next ordinary draw would sample with the wrong set, hence the
  // reset checked last.
  EXPECT_EQ(draws[1].Stage(0, D3DTSS_TEXCOORDINDEX), 1u);
  EXPECT_EQ(draws[1].pixelShader, "null");
  EXPECT_EQ(CachedStage(0, D3DTSS_TEXCOORDINDEX), 0u);
}

TEST_F(MatFxPassTest, BumpVerticesMoveTheSecondCoordinatesTowardsTheLight) {
  GfxTexture* base = Texture("stone", 8, 8, 0xFF808080u);
  GfxMaterial* material = Material(kGfxMaterialEffectBumpMap, base);
  ASSERT_EQ(GfxMaterialEffectsSetBumpTexture(material, Texture("bricks", 8, 8, 0xFFC0C0C0u)), material);
  GfxMaterialEffectsSetBumpiness(material, 2.0f);
  // The light: a point light on a frame at (5, 0, 5), beside the quad.
  GfxFrame* lightFrame = GfxFrameCreate();
  const GfxV3d at = {5.0f, 0.0f, 5.0f};
  GfxFrameTranslate(lightFrame, &at, 0);
  // The passes take the light's position from this frame, so no light object is needed.
  GfxMaterialEffectsSetBumpFrame(material, lightFrame);
  // Mirrors the vertex the passes write: 6 floats, a colour and 4 floats, 24 + 4 + 16 = 44 bytes.
  // The assertion guards the size, but the order of the fields must be kept by hand.
  struct BumpVertex {
    float position[3], normal[3];
    std::uint32_t diffuse;
    float uv0[2], uv1[2];
  };
  static_assert(sizeof(BumpVertex) == kGfxMatFxBumpVertexSize);
  GfxD3D9InstancedHeader* header = nullptr;
  GfxD3D9InstancedMesh* mesh = nullptr;
  // Tangents from the instance (pixel shaders ask for them) and derived
  // from the triangles (without pixel shaders the instance has none).
  for (const bool shaders : {true, false}) {
    SCOPED_TRACE(shaders);
    Facts().m_bPixelShaders = shaders;
    // Each round needs a new quad, as the first one's geometry was already instanced with
    // tangents.
    GfxAtomic* atomic = Quad(material);
    Render(atomic);
    ASSERT_NE(atomic->m_pGeometry->m_pInstancedData, nullptr);
    header = GfxD3D9InstancedDataHeader(atomic->m_pGeometry->m_pInstancedData);
    mesh = GfxD3D9InstancedMeshes(header);
    ASSERT_EQ(mesh->m_u32NumVertices, 4u);
    std::vector<BumpVertex> vertices(4);
    // The expected values compare the light with the vertices' own positions, so no world matrix
    // may be in force.
    GfxD3D9SetWorldMatrix(nullptr);
    ASSERT_TRUE(GfxMaterialEffectsBuildBumpVertices(header, mesh, vertices.data()));
    // Bumpiness divided by the combined texture's width, 2 / 8 = 0.25.
    const float scale = 2.0f / 8.0f;
    for (const BumpVertex& v : vertices) {
      // Tangent +x (u grows with x), binormal T x N = (1,0,0) x (0,0,-1) = (0,1,0).
      const float lx = 5.0f - v.position[0], ly = -v.position[1], lz = 5.0f - v.position[2];
      // For the corner (1, -1, 5) the way to the light is (4, 1, 0), of length 4.123. The shift is
      // 0.25 * 4 / 4.123 = 0.2425 in u and 0.25 * 1 / 4.123 = 0.0606 in v, which takes (1, 0) to
      // (1.2425, 0.0606).
      const float length = std::sqrt(lx * lx + ly * ly + lz * lz);
      EXPECT_NEAR(v.uv1[0], v.uv0[0] + scale * lx / length, 1e-4f);
      EXPECT_NEAR(v.uv1[1], v.uv0[1] + scale * ly / length, 1e-4f);
      EXPECT_EQ(v.diffuse, 0xFFFFFFFFu);
    }
  }
  // Derived tangents: a triangle naming a vertex past the mesh gives none,
  // and nothing is written past the mesh's vertices.
  mesh->m_u32NumVertices = 2;
  // header and mesh still belong to the last round, the one without tangents in the instance. The
  // third entry is a marker beyond the two vertices the mesh now claims, and both triangles use
  // vertex 2, which is out of range.
  std::vector<BumpVertex> two(3);
  two[2].uv1[0] = 42.0f;
  ASSERT_TRUE(GfxMaterialEffectsBuildBumpVertices(header, mesh, two.data()));
  EXPECT_EQ(two[2].uv1[0], 42.0f);
  EXPECT_EQ(two[0].uv1[0], two[0].uv0[0]) << "no triangle within range: no offset";
  // The count is put back because the atomic still owns this mesh and is destroyed later.
  mesh->m_u32NumVertices = 4;
  GfxFrameDestroy(lightFrame);
}

TEST_F(MatFxPassTest, VertexShaderVariantsChooseTheirGenerationKind) {
  GfxRaster* cubeRaster = GfxD3D9RasterCreateCube(4, GfxRasterTypeTexture | GfxRasterFormat8888);
  ASSERT_NE(cubeRaster, nullptr);
  GfxTexture* cube = GfxTextureCreate(cubeRaster);
  GfxTexture* flat = Texture("flat", 4, 4, 0xFF808080u);
  struct Case {
    std::uint32_t type;
    GfxTexture* env;
    std::uint32_t sets;
    std::uint32_t kind;
  };
  // The rows follow a pattern: a cube texture gives 10, a flat one 2 and none 0. A bump effect
  // with at least one coordinate set adds 1, making 11, 3 and 1. Both transform effects give 6,
  // and the dual effect 0.
  const Case cases[] = {
      {kGfxMaterialEffectEnvMap, cube, 1, 10},    {kGfxMaterialEffectEnvMap, flat, 1, 2},
      {kGfxMaterialEffectBumpEnvMap, cube, 0, 10}, {kGfxMaterialEffectBumpEnvMap, cube, 1, 11},
      {kGfxMaterialEffectBumpEnvMap, flat, 0, 2},  {kGfxMaterialEffectBumpEnvMap, flat, 1, 3},
      {kGfxMaterialEffectBumpEnvMap, nullptr, 1, 1}, {kGfxMaterialEffectBumpMap, nullptr, 1, 1},
      {kGfxMaterialEffectBumpMap, nullptr, 0, 0},  {kGfxMaterialEffectUvTransform, nullptr, 1, 6},
      {kGfxMaterialEffectDualUvTransform, nullptr, 2, 6}, {kGfxMaterialEffectDual, nullptr, 2, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "type " << k.type << " sets " << k.sets);
    GfxMaterial* material = Material(k.type);
    if (k.env != nullptr) GfxMaterialEffectsSetEnvMapTexture(material, k.env);
    // The descriptor comes in with kind 9, which no row expects, so a variant that left it alone
    // would fail.
    const GfxVertexShaderDescriptor descriptor = GfxVsMake(1, 0, 0, k.sets) | GfxVsFog(1) | GfxVsTexGen(9) | kGfxVsNormals;
    GfxVertexShaderRegisters fromVariant{}, expected{};
    IDirect3DVertexShader9* shader = GfxSkinMatFxVSGetShader(material, descriptor, &fromVariant);
    // The mask keeps the low 26 bits and clears the kind above them, and the row's kind goes in.
    // The cache returns one shader per descriptor, so equal pointers mean equal descriptors.
    IDirect3DVertexShader9* want =
        GfxD3D9VertexShaderCacheGet((descriptor & 0x03FFFFFFu) | GfxVsTexGen(k.kind), &expected);
    EXPECT_EQ(shader, want);
    EXPECT_NE(shader, nullptr);
    EXPECT_EQ(fromVariant.m_u8TexGen, expected.m_u8TexGen);
  }
  // This texture was not made through the fixture's helper, so the dictionary does not hold it.
  GfxTextureRelease(cube);
}

// Per mesh of a skinned atomic: the transform material uploads its matrix at
// the generation register and draws once; an environment material without
// texture, or a bump material without texture sets, draws plainly.
TEST_F(MatFxPassTest, VertexShaderMeshPassesByEffectType) {
  // An identity with a shift of 0.25 along u.
  GfxMatrix scroll{};
  scroll.right = {1, 0, 0};
  scroll.up = {0, 1, 0};
  scroll.at = {0, 0, 1};
  scroll.pos = {0.25f, 0, 0};
  GfxMaterial* transform = Material(kGfxMaterialEffectUvTransform, Texture("base", 4, 4, 0xFF808080u));
  GfxMaterialEffectsSetTransforms(transform, &scroll, nullptr);
  GfxMaterial* bare = Material(kGfxMaterialEffectEnvMap);
  GfxMaterial* bump = Material(kGfxMaterialEffectBumpMap, Texture("stone", 4, 4, 0xFF808080u));
  ASSERT_EQ(GfxMaterialEffectsSetBumpTexture(bump, Texture("bricks", 4, 4, 0xFFC0C0C0u)), bump);
  struct Case {
    GfxMaterial* material;
    std::size_t constants;  // uploads at the generation register
  };
  const Case cases[] = {{transform, 1}, {bare, 0}, {bump, 0}};
  GfxVertexShaderRegisters registers{};
  // Any register number would do, as long as the log line below looks for the same one. The other
  // registers stay 0.
  registers.m_u8TexGen = 20;
  for (const Case& k : cases) {
    GfxAtomic* atomic = Quad(k.material);
    // Rendering first creates the instanced data that the mesh call needs. Its own calls are then
    // dropped from the log.
    Render(atomic);
    GfxD3D9InstancedHeader* header = GfxD3D9InstancedDataHeader(atomic->m_pGeometry->m_pInstancedData);
    TakeLog();
    GfxSkinMatFxVSRenderMesh(header, GfxD3D9InstancedMeshes(header), &registers);
    const std::vector<std::string> log = TakeLog();
    EXPECT_EQ(Matching(log, "DrawIndexedPrimitive(").size(), 1u);
    // The matrix takes two constant registers starting at 20. The other two materials have no
    // transform and upload nothing there.
    EXPECT_EQ(Matching(log, "SetVertexShaderConstantF(20, ptr, 2)").size(), k.constants);
    // The text matches a named shader, so a call that sets null does not count.
    EXPECT_TRUE(Matching(log, "SetPixelShader(PixelShader").empty());
  }
}

// The six shaders on a one-pixel target of each device: textures of one
// texel on stages 0-2, v0 the vertex colour, c0 the coefficient.
class MatFxPixelShaders : public ::testing::TestWithParam<DeviceBackend> {
 protected:
  void SetUp() override {
    // The GL requirement is checked before the backend is chosen, so a run without GL leaves the
    // choice as it was.
    if (GetParam() == DeviceBackend::Gl) PLAYCORE_REQUIRE_GL();
    SetDeviceBackend(GetParam());
  }
  // The choice is global and would otherwise carry over into the tests that follow.
  void TearDown() override { SetDeviceBackend(DeviceBackend::Software); }
};

TEST_P(MatFxPixelShaders, EachShaderMatchesItsFormula) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS parameters{};
  parameters.BackBufferWidth = parameters.BackBufferHeight = 1;
  parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
  parameters.BackBufferCount = 1;
  parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  parameters.Windowed = 1;
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                              &parameters, &device),
            D3D_OK);
  // Without this check the GL run could pass while drawing in software.
  ASSERT_EQ(DrawsWithGl(device), GetParam() == DeviceBackend::Gl);
  struct Colour {
    float r, g, b, a;
  };
  // The caller owns the texture and releases it after the draw. The checks are EXPECTs because the
  // lambda returns a value.
  auto texel = [&](std::uint32_t argb) {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    if (texture != nullptr && SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0))) {
      std::memcpy(locked.pBits, &argb, 4);
      texture->UnlockRect(0);
    }
    return texture;
  };
  // Splits ARGB bytes into 0 to 1: 0x40FF8000 becomes red 1, green 0.502, blue 0 and alpha 0.251.
  auto unpack = [](std::uint32_t c) {
    return Colour{((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f, (c >> 24) / 255.0f};
  };
  using Formula = Colour (*)(const Colour& t0, const Colour& t1, const Colour& t2, const Colour& v0, float c0);
  auto bumpOf = [](const Colour& t0, const Colour& t1, const Colour& v0) {
    return Colour{(t0.r * (1 - t0.a) + t1.r * t1.a) * v0.r, (t0.g * (1 - t0.a) + t1.g * t1.a) * v0.g,
                  (t0.b * (1 - t0.a) + t1.b * t1.a) * v0.b, (t0.a * (1 - t0.a) + t1.a * t1.a) * v0.a};
  };
  // Formula is a plain function pointer, so the lambdas in the table can capture nothing. A static
  // local can be used without capture, which is how they reach this one and fbR.
  static Colour (*bump)(const Colour&, const Colour&, const Colour&) = bumpOf;
  // r of shaders 5 and 6: (t0.rgb (1 - t0.a), t0.a) v0 + (t1.rgb t1.a, t1.a) v0.
  static Colour (*fbR)(const Colour&, const Colour&, const Colour&) = [](const Colour& t0, const Colour& t1,
                                                                        const Colour& v0) {
    // Colour is the same as in bump, but alpha is the plain sum of the two alphas. With 0.251 and
    // 0.753 that is 1.004, where bump gives 0.188 + 0.567 = 0.755. Shaders 5 and 6 scale the
    // reflection by this alpha, so the difference shows in the colour.
    return Colour{(t0.r * (1 - t0.a) + t1.r * t1.a) * v0.r, (t0.g * (1 - t0.a) + t1.g * t1.a) * v0.g,
                  (t0.b * (1 - t0.a) + t1.b * t1.a) * v0.b, (t0.a + t1.a) * v0.a};
  };
  struct Shader {
    const std::uint32_t* tokens;
    Formula formula;
  };
  const Shader shaders[] = {
      {kGfxMatFxBumpShader, [](const Colour& t0, const Colour& t1, const Colour&, const Colour& v0, float) {
         return bump(t0, t1, v0);
       }},
      {kGfxMatFxEnvMapShader, [](const Colour& t0, const Colour& t1, const Colour&, const Colour& v0, float c) {
         return Colour{t0.r * v0.r + t1.r * t1.a * c, t0.g * v0.g + t1.g * t1.a * c, t0.b * v0.b + t1.b * t1.a * c,
                       t0.a * v0.a};
       }},
      {kGfxMatFxEnvMapNoBaseShader, [](const Colour& t0, const Colour&, const Colour&, const Colour& v0, float c) {
         // With no base the environment is on stage 0, so t0 is the reflection here and the vertex
         // colour takes the base's place.
         return Colour{t0.r * t0.a * c + v0.r, t0.g * t0.a * c + v0.g, t0.b * t0.a * c + v0.b, v0.a};
       }},
      {kGfxMatFxBumpEnvMapShader, [](const Colour& t0, const Colour& t1, const Colour& t2, const Colour& v0, float c) {
         const Colour r = bump(t0, t1, v0);
         return Colour{r.r + t2.r * t2.a * c, r.g + t2.g * t2.a * c, r.b + t2.b * t2.a * c, r.a + t2.a * t2.a * c};
       }},
      {kGfxMatFxBumpEnvMapFbAlphaShader,
       [](const Colour& t0, const Colour& t1, const Colour& t2, const Colour& v0, float c) {
         const Colour r = fbR(t0, t1, v0);
         // The bumped surface's alpha scales the coefficient, so a transparent spot reflects less.
         const float k = r.a * c;
         return Colour{r.r + t2.r * t2.a * k, r.g + t2.g * t2.a * k, r.b + t2.b * t2.a * k, r.a + t2.a * t2.a * k};
       }},
      {kGfxMatFxBumpEnvMapFbAlphaNoAlphaShader,
       [](const Colour& t0, const Colour& t1, const Colour& t2, const Colour& v0, float c) {
         const Colour r = fbR(t0, t1, v0);
         const float k = r.a * c;
         // The environment's colour is not weighted by its own alpha, which is the difference from
         // the shader before.
         return Colour{r.r + t2.r * k, r.g + t2.g * k, r.b + t2.b * k, r.a + t2.a * k};
       }},
  };
  struct Inputs {
    std::uint32_t t0, t1, t2, v0;
    float c0;
  };
  // The rows reach the ends of the weights. In the second t0's alpha is 1, so t0 drops out of the
  // bump sum. In the third it is 0 and t1's is 1, so both count in full and bright channels reach
  // the clamp.
  const Inputs inputs[] = {{0x40FF8000u, 0xC00080FFu, 0x80404040u, 0xFFFFFFFFu, 0.6f},
                           {0xFF204060u, 0x10FFFFFFu, 0xFF806040u, 0x80C08040u, 0.25f},
                           {0x00FFFFFFu, 0xFF102030u, 0x20FF00FFu, 0xFF808080u, 1.0f}};
  // Depth, lighting and culling are off, so the vertex colour reaches the shader as given and the
  // strip's winding does not matter.
  device->SetRenderState(D3DRS_ZENABLE, 0);
  device->SetRenderState(D3DRS_LIGHTING, 0);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  int index = 0;
  for (const Shader& shader : shaders) {
    ++index;
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(device->CreatePixelShader(reinterpret_cast<const DWORD*>(shader.tokens), &ps), D3D_OK) << index;
    device->SetPixelShader(ps);
    for (const Inputs& in : inputs) {
      SCOPED_TRACE(testing::Message() << "shader " << index << " t0 " << std::hex << in.t0);
      IDirect3DTexture9* textures[3] = {texel(in.t0), texel(in.t1), texel(in.t2)};
      for (DWORD s = 0; s < 3; ++s) device->SetTexture(s, textures[s]);
      // The coefficient fills all four components, so it does not matter which one a shader reads.
      const float c0[4] = {in.c0, in.c0, in.c0, in.c0};
      device->SetPixelShaderConstantF(0, c0, 1);
      struct Vertex {
        float x, y, z, rhw;
        D3DCOLOR colour;
      };
      // Direct3D 9 puts pixel centres at whole numbers, so the square from -0.5 to 0.5 covers
      // exactly the one pixel. The vertices are already in screen space.
      const Vertex quad[4] = {{-0.5f, -0.5f, 0.5f, 1, in.v0}, {0.5f, -0.5f, 0.5f, 1, in.v0},
                              {-0.5f, 0.5f, 0.5f, 1, in.v0}, {0.5f, 0.5f, 0.5f, 1, in.v0}};
      device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
      device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
      device->BeginScene();
      EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
      device->EndScene();
      const std::uint32_t pixel = playcore_test::ReadDeviceBackBuffer(device)[0];
      const Colour want = shader.formula(unpack(in.t0), unpack(in.t1), unpack(in.t2), unpack(in.v0), in.c0);
      // Clamps as the render target does and rounds to a byte. For shader 1 and the first row, red
      // is 1 * (1 - 0.251) = 0.749, which gives 191. The tolerance of 2 leaves room for the
      // devices' rounding.
      auto channel = [](float v) { return static_cast<int>(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f + 0.5f); };
      // Red, green and blue are compared. The X8R8G8B8 back buffer keeps no alpha, so a formula's
      // alpha matters here just where it feeds into the colour.
      EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xFF), channel(want.r), 2);
      EXPECT_NEAR(static_cast<int>((pixel >> 8) & 0xFF), channel(want.g), 2);
      EXPECT_NEAR(static_cast<int>(pixel & 0xFF), channel(want.b), 2);
      for (IDirect3DTexture9* texture : textures) texture->Release();
    }
    // The shader is taken off the device before the test drops its reference, and the stages are
    // cleared after the loop for the same reason.
    device->SetPixelShader(nullptr);
    ps->Release();
  }
  for (DWORD s = 0; s < 3; ++s) device->SetTexture(s, nullptr);
  device->Release();
  d3d->Release();
}

INSTANTIATE_TEST_SUITE_P(Devices, MatFxPixelShaders, ::testing::Values(DeviceBackend::Software, DeviceBackend::Gl),
                         [](const ::testing::TestParamInfo<DeviceBackend>& info) {
                           // The names replace the default index in the test's full name, so a
                           // failure tells which device it came from.
                           return info.param == DeviceBackend::Gl ? std::string("Gl") : std::string("Software");
                         });

}  // namespace
