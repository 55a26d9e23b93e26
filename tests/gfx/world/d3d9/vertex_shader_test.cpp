/*
 * Checks generated vertex shaders in three stages: the assembly text written for a descriptor, the
 * cache that turns descriptors into device shaders, and the float constants those shaders read.
 * The text tests need no device: they compare lines and register numbers, and one passes a wide
 * table of descriptors through the D3DX assembler. The cache and constant tests run on a started
 * engine, where the call log shows whether a shader was created and reading registers back shows
 * what was uploaded. The stages share one register layout: matrix rows in c0 to c3, ambient in c4,
 * lights from c5, then the optional blocks. A change to that layout therefore has to be made in
 * the text and in the constants together.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "gfx/core/camera.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/world/atomic.h"
#include "gfx/world/clump.h"
#include "gfx/world/d3d9/vertex_shader.h"
#include "gfx/world/geometry.h"
#include "gfx/world/light.h"
#include "gfx/world/sector.h"
#include "gfx/world/world.h"
#include "platform/d3dx9/d3dx9.h"
#include "tests/gfx/world/d3d9/world_d3d9_fixture.h"

namespace {

// The generator fills both the text and r, so a caller can check the lines against the registers
// handed out. The expectation is not fatal: if writing fails, the test goes on with whatever lines
// the text holds.
std::vector<std::string> Lines(GfxVertexShaderDescriptor d, GfxVertexShaderTarget target, GfxVertexShaderRegisters* r) {
  std::string text;
  EXPECT_TRUE(GfxD3D9VertexShaderWriteText(d, target, r, &text));
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Level 2.0, no w fog and 256 constant registers. The last number matters for skinned shaders,
// whose texture generation block is placed down from the top of the register file.
constexpr GfxVertexShaderTarget kVs20 = {kGfxVsLevel20, false, 256};

// Matches whole lines, so a different write mask or register number counts as absent. Position is
// ignored; tests that care about order look at the end of the list instead.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

TEST(VertexShaderText, NothingButAPositionGivesFourLines) {
  GfxVertexShaderRegisters r{};
  const std::vector<std::string> lines = Lines(0, kVs20, &r);
  // With no lights and no material colour, ambient c4 needs no accumulator and is moved straight
  // to the output colour. The matrix takes c0 to c3, which makes c5 the first register free for
  // anything optional.
  EXPECT_EQ(lines, (std::vector<std::string>{"vs_2_0", "dcl_position0 v0", "m4x4 oPos.xyzw, v0, c[0]", "mov oD0, c[4]"}));
  EXPECT_EQ(r.m_u8MaterialColour, kGfxVsRegisterUnused);
  EXPECT_EQ(r.m_u8Fog, kGfxVsRegisterUnused);
  GfxVertexShaderRegisters none{};
  std::string text;
  // Level none means there is no shader model to write for, so even the simplest descriptor is
  // refused.
  EXPECT_FALSE(GfxD3D9VertexShaderWriteText(0, {kGfxVsLevelNone, false, 256}, &none, &text));
  EXPECT_FALSE(GfxD3D9VertexShaderWriteText(GfxVsWeights(5), kVs20, &none, &text)) << "above four weights";
}

// One directional light takes two registers, direction in c5 and colour in c6. The dot product
// with the normal v3 is negated before the max, so a surface facing against the light's direction
// is lit, and c5.w is the lower bound.
TEST(VertexShaderText, ADirectionalLightWritesTheDiffuseTermWithOrWithoutMaterialColour) {
  GfxVertexShaderRegisters r{};
  std::vector<std::string> lines = Lines(GfxVsMake(1, 0, 0, 0) | kGfxVsNormals, kVs20, &r);
  const std::vector<std::string> plain = {"mov r11, c[4]", "dp3 r6.x, c[5], v3", "max r6.x, c[5].w, -r6.x",
                                          "mad oD0, c[6], r6.x, r11"};
  // Fatal on purpose: end() - 4 below would be out of range on a shorter list.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()), plain);

  lines = Lines(GfxVsMake(1, 0, 0, 0) | kGfxVsNormals | kGfxVsMaterialColour, kVs20, &r);
  // With a material colour the light sum has to stay in r11 for one more step, so the last mad no
  // longer writes oD0. The final mul by c7 does, c7 being the next register after the light's c5
  // and c6.
  EXPECT_TRUE(Has(lines, "mad r11.xyz, c[6].xyz, r6.xxx, r11.xyz"));
  EXPECT_EQ(lines.back(), "mul oD0, r11, c[7]");
  EXPECT_EQ(r.m_u8MaterialColour, 7);
}

// Point lights are handled four at a time, with one register of radii per group followed by a
// position and a colour per light. The first group fills c5 to c13, so the fifth light opens a
// second group at c14.
TEST(VertexShaderText, FivePointLightsFormTwoGroups) {
  GfxVertexShaderRegisters r{};
  const std::vector<std::string> lines = Lines(GfxVsMake(0, 5, 0, 0) | kGfxVsNormals, kVs20, &r);
  // Radii at 5 and 5 + 2 x 4 + 1 = 14.
  EXPECT_TRUE(Has(lines, "max r8.xyzw, c[5].xyzw, r1.xyzw"));
  // The second group holds a single light, so its instructions are masked to x, while the full
  // group above works on xyzw at once.
  EXPECT_TRUE(Has(lines, "max r8.x, c[14].x, r1.x"));
  EXPECT_TRUE(Has(lines, "add r7.xyz, -c[15].xyz, v0.xyz")) << "the fifth light's position";
  EXPECT_EQ(lines.back(), "mad oD0, c[16], r6.x, r11");
  // Five fixed registers, two of radii and ten for positions and colours make 17, that is c0 to
  // c16, which agrees with c16 as the last colour used.
  EXPECT_EQ(GfxVertexShaderDescriptorRegisterCount(GfxVsMake(0, 5, 0, 0)), 5u + 2u + 10u);
}

TEST(VertexShaderText, FogTakesARegisterOnlyWithoutWFog) {
  GfxVertexShaderRegisters r{};
  std::vector<std::string> lines = Lines(GfxVsFog(1), kVs20, &r);
  // The fourth matrix row gives the clip space w of the position, which is the distance the fog is
  // worked out from.
  EXPECT_TRUE(Has(lines, "dp4 r0.w, v0, c[3]"));
  // Kind 1 is linear: the distance is scaled by c5.x and offset by c5.y. With no lights or
  // material colour, fog gets the first free register, 5.
  EXPECT_TRUE(Has(lines, "mad oFog, r0.w, c[5].x, c[5].y"));
  EXPECT_EQ(r.m_u8Fog, 5);
  lines = Lines(GfxVsFog(3), kVs20, &r);
  // Kind 3 squares a value in r0.w and ends in a reciprocal, so the fog output falls as that value
  // grows.
  EXPECT_TRUE(Has(lines, "mul r0.w, r0.w, r0.w"));
  EXPECT_TRUE(Has(lines, "rcp oFog, r0.w"));
  lines = Lines(GfxVsFog(2), {kGfxVsLevel20, true, 256}, &r);
  // With w fog the distance goes to oFog unchanged and no fog constants are read, so the register
  // stays unused. The count below takes only a descriptor and cannot know the target, so it still
  // includes one: 5 + 1 = 6.
  EXPECT_TRUE(Has(lines, "dp4 oFog, v0, c[3]"));
  EXPECT_EQ(r.m_u8Fog, kGfxVsRegisterUnused);
  EXPECT_EQ(GfxVertexShaderDescriptorRegisterCount(GfxVsFog(2)), 6u) << "counted whatever the device";
}

// Optional blocks follow the lights in a fixed order: material colour, fog, morph, then texture
// generation. Code that uploads constants relies on these numbers, so moving one block shifts
// those behind it.
TEST(VertexShaderText, RegistersFollowTheLayout) {
  const GfxVertexShaderDescriptor d = GfxVsMake(2, 1, 1, 1) | kGfxVsNormals | kGfxVsMaterialColour | GfxVsFog(1) |
                                      kGfxVsMorph | GfxVsTexGen(3);
  GfxVertexShaderRegisters r{};
  Lines(d, kVs20, &r);
  // 5 + 4 directional; points 9..11 (radii + 2); spots 12..16 (radii + 4).
  EXPECT_EQ(r.m_u8MaterialColour, 17);
  EXPECT_EQ(r.m_u8Fog, 18);
  EXPECT_EQ(r.m_u8Morph, 19);
  EXPECT_EQ(r.m_u8TexGen, 20);
  EXPECT_EQ(r.m_u8FirstBone, kGfxVsRegisterUnused);
  // Texture generation starts at 20 and is counted as four registers, which gives 24.
  EXPECT_EQ(GfxVertexShaderDescriptorRegisterCount(d), 24u);
  // Bones take over register 20, the first one after morph, and texture generation moves to 252 to
  // 255 so the bones can run upwards from there.
  Lines(d | GfxVsWeights(2), kVs20, &r);
  EXPECT_EQ(r.m_u8FirstBone, 20);
  EXPECT_EQ(r.m_u8TexGen, 256 - 4) << "skinned: texture generation at the top";
}

// Every text the generator makes assembles, at every level.
TEST(VertexShaderText, EveryDescriptorOfTheTableAssembles) {
  // The table varies one feature at a time, then mixes those that compete for registers or
  // temporaries. Add a descriptor here when the generator gains a branch, since this is where new
  // text meets a real assembler.
  std::vector<GfxVertexShaderDescriptor> table;
  // Light counts run from 0 to 15, the range of a four bit field, and so cover empty, partly
  // filled and full groups of four.
  for (std::uint32_t n = 0; n <= 15; ++n) {
    table.push_back(GfxVsMake(n, 0, 0, 1) | kGfxVsNormals);
    table.push_back(GfxVsMake(0, n, 0, 1) | kGfxVsNormals);
    table.push_back(GfxVsMake(0, 0, n, 1) | kGfxVsNormals);
    table.push_back(GfxVsMake(n, n, n, 2) | kGfxVsNormals | kGfxVsNormalise | kGfxVsMaterialColour | kGfxVsPrelit);
  }
  for (std::uint32_t t = 0; t <= 8; ++t) table.push_back(GfxVsMake(1, 1, 1, t) | kGfxVsNormals);
  for (std::uint32_t fog = 1; fog <= 3; ++fog) table.push_back(GfxVsMake(1, 0, 0, 1) | kGfxVsNormals | GfxVsFog(fog));
  for (std::uint32_t w = 1; w <= 4; ++w) {
    table.push_back(GfxVsWeights(w) | GfxVsMake(2, 1, 1, 1) | kGfxVsNormals | kGfxVsNormalise);
    table.push_back(GfxVsWeights(w) | GfxVsMake(0, 0, 0, 1));
    table.push_back(GfxVsWeights(w) | kGfxVsMorph | GfxVsMake(1, 0, 0, 1) | kGfxVsNormals);
    table.push_back(GfxVsWeights(w) | GfxVsTexGen(8) | GfxVsMake(1, 0, 0, 2) | kGfxVsNormals | kGfxVsNormalise);
  }
  table.push_back(kGfxVsMorph | GfxVsMake(1, 2, 1, 1) | kGfxVsNormals);
  table.push_back(kGfxVsMorph | GfxVsMake(0, 0, 0, 1));
  // Each texture generation kind is tried with zero, one and two texture coordinate sets, and next
  // to each light type, morphing and a single bone weight, because these change what the generator
  // has to write around it.
  for (std::uint32_t kind = 1; kind <= 12; ++kind) {
    for (std::uint32_t t = 0; t <= 2; ++t) {
      table.push_back(GfxVsTexGen(kind) | GfxVsMake(0, 0, 0, t) | kGfxVsNormals);
      table.push_back(GfxVsTexGen(kind) | GfxVsMake(1, 0, 0, t) | kGfxVsNormals | kGfxVsPrelit);
      table.push_back(GfxVsTexGen(kind) | GfxVsMake(0, 1, 0, t) | kGfxVsNormals | kGfxVsMorph);
      table.push_back(GfxVsTexGen(kind) | GfxVsMake(0, 0, 1, t) | kGfxVsNormals | GfxVsWeights(1));
    }
  }
  // The heaviest mix: the highest light counts together with every optional block, where running
  // out of temporaries would show first.
  table.push_back(GfxVsMake(15, 15, 15, 8) | kGfxVsNormals | kGfxVsNormalise | kGfxVsMaterialColour | kGfxVsPrelit |
                  GfxVsFog(3) | kGfxVsMorph | GfxVsWeights(4) | GfxVsTexGen(11));
  for (const std::int32_t level : {kGfxVsLevel11, kGfxVsLevel20, kGfxVsLevel2x}) {
    for (const bool wfog : {false, true}) {
      for (const GfxVertexShaderDescriptor d : table) {
        GfxVertexShaderRegisters r{};
        std::string text;
        // Fatal, because without text there is nothing to assemble.
        ASSERT_TRUE(GfxD3D9VertexShaderWriteText(d, {level, wfog, 256}, &r, &text));
        d3d9::ID3DXBuffer* tokens = nullptr;
        d3d9::ID3DXBuffer* errors = nullptr;
        const d3d9::HRESULT result = d3d9::D3DXAssembleShader(text.data(), static_cast<d3d9::UINT>(text.size()),
                                                              nullptr, nullptr, 2, &tokens, &errors);
        // A failure prints the level, the descriptor in hex, the assembler's messages and the full
        // text, enough to repeat the case by hand.
        EXPECT_EQ(result, d3d9::D3D_OK) << "level " << level << " descriptor 0x" << std::hex << d << "\n"
                                        << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "")
                                        << "\n"
                                        << text;
        // Either buffer may be null depending on the outcome, and both are released before the
        // early return below.
        if (tokens) tokens->Release();
        if (errors) errors->Release();
        // Stops at the first text that fails, since one generator mistake would otherwise print
        // hundreds of listings.
        if (result != d3d9::D3D_OK) return;
      }
    }
  }
}

// The cache is set up after the engine has started, because it reads the device's caps, and
// emptied before the base class takes down the device its shaders belong to.
struct VertexShaderCacheTest : worldd3d9test::WorldD3D9Test {
  void SetUp() override {
    WorldD3D9Test::SetUp();
    GfxD3D9VertexShaderCacheInit();
  }
  void TearDown() override {
    GfxD3D9VertexShaderCacheEmpty();
    WorldD3D9Test::TearDown();
  }
};

// The engine's render frame number serves as the time stamp for eviction, so the test sets it by
// hand to give entries a known age.
TEST_F(VertexShaderCacheTest, ShadersAreMadeOnceAndAFullCacheEvictsTheLeastRecentlyUsed) {
  EXPECT_EQ(GfxD3D9VertexShaderGetTarget().m_i32Level, kGfxVsLevel20);
  GfxVertexShaderRegisters r{};
  g_pGfxEngineGlobals->m_u16RenderFrame = 0;
  d3d9::IDirect3DVertexShader9* fog = GfxD3D9VertexShaderCacheGet(GfxVsFog(1), &r);
  ASSERT_NE(fog, nullptr);
  // Taking the log also empties it, so each later check sees only the calls made since.
  EXPECT_EQ(Matching(TakeLog(), "CreateVertexShader(").size(), 1u);
  GfxVertexShaderRegisters again{};
  EXPECT_EQ(GfxD3D9VertexShaderCacheGet(GfxVsFog(1), &again), fog);
  // A hit has to return the register layout as well as the shader, because the caller needs it to
  // upload constants.
  EXPECT_EQ(again.m_u8Fog, r.m_u8Fog);
  EXPECT_TRUE(Matching(TakeLog(), "CreateVertexShader(").empty());

  // Fill the cache over frames 1..256; the fog shader (frame 0) is oldest.
  std::vector<GfxVertexShaderDescriptor> made;
  // These 255 descriptors and the fog shader fill the cache to exactly 256.
  for (std::uint32_t i = 1; i < 256; ++i) {
    g_pGfxEngineGlobals->m_u16RenderFrame = static_cast<std::uint16_t>(i);
    // The low four bits of i give the directional lights and the next four the point lights, so no
    // two descriptors are equal: i = 37 is 0x25, five directional and two point lights.
    const GfxVertexShaderDescriptor d = GfxVsMake(i & 15, (i >> 4) & 15, 0, 0) | kGfxVsNormals;
    made.push_back(d);
    EXPECT_NE(GfxD3D9VertexShaderCacheGet(d, &r), nullptr);
  }
  EXPECT_EQ(GfxD3D9VertexShaderCacheCount(), 256u);
  TakeLog();
  g_pGfxEngineGlobals->m_u16RenderFrame = 300;
  // A new descriptor in a full cache must replace an entry, so the count stays at 256 and the
  // shader from frame 0 goes.
  EXPECT_NE(GfxD3D9VertexShaderCacheGet(GfxVsFog(2), &r), nullptr);
  EXPECT_EQ(GfxD3D9VertexShaderCacheCount(), 256u);
  TakeLog();
  // This has to come before the evicted shader is asked for again, since making that one needs
  // room and pushes out another entry.
  for (const GfxVertexShaderDescriptor d : made) GfxD3D9VertexShaderCacheGet(d, &r);
  EXPECT_EQ(Matching(TakeLog(), "CreateVertexShader(").size(), 0u) << "every other descriptor still cached";
  GfxD3D9VertexShaderCacheGet(GfxVsFog(1), &r);
  EXPECT_EQ(Matching(TakeLog(), "CreateVertexShader(").size(), 1u) << "the evicted one is made again";
}

TEST_F(VertexShaderCacheTest, AVs11DeviceLosesTheNormalisedShortDeclarationTypes) {
  // A reference into the driver's own caps, so the changes below are what the next cache init
  // reads.
  d3d9::D3DCAPS9& caps = GfxD3D9GetDriver()->m_Caps;
  caps.VertexShaderVersion = d3d9::D3DVS_VERSION(1, 1);
  const std::uint32_t before = caps.DeclTypes;
  GfxD3D9VertexShaderCacheInit();
  EXPECT_EQ(GfxD3D9VertexShaderGetTarget().m_i32Level, kGfxVsLevel11);
  // The mask 0x3E covers bits 1 to 5. Init clears them in the shared caps and leaves bit 0 and the
  // higher bits as they were.
  EXPECT_EQ(caps.DeclTypes, before & ~0x3Eu);
  GfxVertexShaderRegisters r{};
  EXPECT_NE(GfxD3D9VertexShaderCacheGet(GfxVsMake(1, 1, 1, 1) | kGfxVsNormals, &r), nullptr);
  // A device without vertex shaders gives no target level, so even descriptor 0 yields null and
  // callers must be ready for that.
  caps.VertexShaderVersion = 0;
  GfxD3D9VertexShaderCacheInit();
  EXPECT_EQ(GfxD3D9VertexShaderCacheGet(0, &r), nullptr);
}

// The callback writes the constants from c4 on and adds the lights it used to the descriptor, so
// data and shader agree on the counts. A light it skips must be missing from both.
TEST_F(VertexShaderCacheTest, LightingConstantsFollowTheLayoutAndSkipLightsWithoutReach) {
  GfxGeometry* g = GfxGeometryCreate(3, 1, kGfxGeometryPositions | kGfxGeometryNormals | kGfxGeometryLight);
  GfxMorphTargetCalcBoundingSphere(GfxGeometryGetMorphTarget(g, 0));
  GfxAtomic* atomic = GfxAtomicCreate();
  GfxAtomicSetGeometry(atomic, g, 0);
  GfxGeometryDestroy(g);
  GfxFrame* frame = GfxFrameCreate();
  GfxAtomicSetFrame(atomic, frame);
  // In the world, the atomic takes the local lights of the sectors it lies in.
  GfxClump* clump = GfxClumpCreate();
  GfxClumpSetFrame(clump, frame);
  GfxClumpAddAtomic(clump, atomic);
  GfxWorldAddClump(m_pWorld, clump);
  GfxLight* ambient = GfxLightCreate(kGfxLightAmbient);
  GfxLightSetColour(ambient, 0.25f, 0.5f, 0.75f);
  GfxLight* reaching = GfxLightCreate(kGfxLightPoint);
  GfxLight* flat = GfxLightCreate(kGfxLightPoint);
  GfxFrame* lightFrame = GfxFrameCreate();
  const GfxV3d at = {0.5f, 0.0f, 0.0f};
  GfxFrameTranslate(lightFrame, &at, 0);
  // Both point lights share one frame, so position cannot explain why one is used and the other is
  // not; the radius decides.
  for (GfxLight* light : {reaching, flat}) GfxLightSetFrame(light, lightFrame);
  GfxLightSetRadius(reaching, 2.0f);
  GfxLightSetColour(reaching, 1.0f, 0.0f, 0.0f);
  GfxLightSetRadius(flat, 0.0f);
  for (GfxLight* light : {ambient, reaching, flat}) GfxWorldAddLight(m_pWorld, light);
  // Frames have been moved and attached since the start, so pending changes are worked through
  // before the callback reads positions.
  GfxFrameSyncDirtyList();

  float constants[64 * 4] = {};
  GfxVertexShaderDescriptor d = 0;
  // The returned pointer is one past the last float written, and the next block of constants
  // continues there. Index 0 of the array is c4, not c0.
  const float* end = GfxD3D9VertexShaderLightingCallback(atomic, 1, constants, &d);
  EXPECT_EQ(d, GfxVsMake(0, 1, 0, 0)) << "the radius-0 light lights nothing";
  EXPECT_EQ(end, constants + 4 * 4) << "c4, one radii register, a position and a colour";
  // The radius is stored as its reciprocal, 1 / 2.0 = 0.5, in the first lane of the group; the
  // three lanes without a light stay 0.
  const float expected[] = {0.25f, 0.5f, 0.75f, 1.0f,  // c4 ambient
                            0.5f,  0.0f, 0.0f,  0.0f,  // c5 reciprocal radius
                            0.5f,  0.0f, 0.0f,  0.0f,  // c6 position (object space = world space)
                            1.0f,  0.0f, 0.0f,  0.0f};  // c7 colour
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(constants[i], expected[i]) << "float " << i;

  // Without sector links the atomic reaches no local light.
  GfxAtomicFreeSectorLinks(atomic);
  // Reset so that the descriptor shows this call alone.
  d = 0;
  GfxD3D9VertexShaderLightingCallback(atomic, 1, constants, &d);
  EXPECT_EQ(d, GfxVsMake(0, 0, 0, 0));

  // Lights leave the world before they are destroyed, and their shared frame goes after both of
  // its users.
  for (GfxLight* light : {ambient, reaching, flat}) {
    GfxWorldRemoveLight(m_pWorld, light);
    GfxLightDestroy(light);
  }
  GfxFrameDestroy(lightFrame);
  GfxClumpDestroy(clump);  // with its atomic and frame
}

// Texture-generation constants: an object scaled by 2 at (1, 2, 3), a frame
// turned a quarter about z (its x axis is the world's y axis).
struct TexGenConstantsTest : worldd3d9test::WorldD3D9Test {
  void SetUp() override {
    WorldD3D9Test::SetUp();
    m_World = GfxMatrix{{2, 0, 0}, 0, {0, 2, 0}, 0, {0, 0, 2}, 0, {1, 2, 3}, 0};
    GfxD3D9SetShaderWorldMatrix(&m_World);
    m_pFrame = GfxFrameCreate();
    const GfxMatrix turned = {{0, 1, 0}, kGfxMatrixOrthonormal, {-1, 0, 0}, 0, {0, 0, 1}, 0, {0, 0, 0}, 0};
    GfxFrameTransform(m_pFrame, &turned, kGfxCombineReplace);
    GfxFrameGetWorldMatrix(m_pFrame);
    // The third field is the texture generation register; the constants under test start at c20.
    m_Registers = {kGfxVsRegisterUnused, kGfxVsRegisterUnused, 20, kGfxVsRegisterUnused, kGfxVsRegisterUnused};
    // Clears c16 to c23, so a register the code leaves alone reads back as 0 and a stray write
    // shows up.
    const float zeros[8 * 4] = {};
    Device()->SetVertexShaderConstantF(16, zeros, 8);
  }
  void TearDown() override {
    GfxD3D9SetShaderWorldMatrix(nullptr);
    // The engine's current camera is cleared before the camera is destroyed, so no dangling
    // pointer is left for the next test.
    g_pGfxEngineGlobals->m_pCurrentCamera = nullptr;
    if (m_pCamera != nullptr) {
      GfxCameraSetFrame(m_pCamera, nullptr);
      GfxCameraDestroy(m_pCamera);
    }
    GfxFrameDestroy(m_pFrame);
    WorldD3D9Test::TearDown();
  }
  static d3d9::IDirect3DDevice9* Device() { return GfxD3D9GetDriver()->m_pDevice; }
  // Registers 16 to 27 as they are on the device.
  std::vector<float> Registers() {
    // Four floats per register from c16, so c20 starts at float (20 - 16) * 4 = 16, written as 4 *
    // 4 in the tests.
    std::vector<float> out(12 * 4);
    Device()->GetVertexShaderConstantF(16, out.data(), 12);
    return out;
  }
  // The camera belongs to the fixture and is destroyed in TearDown, but the frame stays the
  // caller's. A caller that destroys its frame earlier has to detach it from the camera first.
  void UseCamera(GfxFrame* frame) {
    m_pCamera = GfxCameraCreate();
    GfxCameraSetFrame(m_pCamera, frame);
    g_pGfxEngineGlobals->m_pCurrentCamera = m_pCamera;
  }
  GfxMatrix m_World{};
  GfxFrame* m_pFrame = nullptr;
  GfxCamera* m_pCamera = nullptr;
  GfxVertexShaderRegisters m_Registers{};
};

// The expected list sets how many floats are compared, so got must hold at least that many.
void ExpectFloats(const float* got, const std::vector<float>& expected, const std::string& what) {
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-5f) << what << " float " << i;
}

// The inputs keep the translation in the last row; the outputs are transposed, so each register
// holds what one dp4 needs for one component. For x that is scale 2 and 1 + 10 = 11. The view adds
// 5 to z, giving 3 + 5 + 30 = 38.
TEST_F(TexGenConstantsTest, WorldTimesMatrixWritersGiveTheTransposedProduct) {
  // A translation by (10, 20, 30); the view moves everything 5 along z.
  const float move[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
  const d3d9::D3DMATRIX view = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 5, 1}}};
  GfxD3D9SetTransform(d3d9::D3DTS_VIEW, &view);
  struct Case {
    const char* what;
    // A common signature for the writers; the one that takes no matrix is wrapped in a lambda that
    // ignores the argument.
    void (*write)(float*, const float*);
    std::vector<float> expected;
  } cases[] = {
      {"world", GfxD3D9WorldTimesMatrixConstants, {2, 0, 0, 11, 0, 2, 0, 22, 0, 0, 2, 33, 0, 0, 0, 1}},
      {"orthonormal world (scale gone, position kept)", GfxD3D9OrthoWorldTimesMatrixConstants,
       {1, 0, 0, 11, 0, 1, 0, 22, 0, 0, 1, 33, 0, 0, 0, 1}},
      {"world and view", GfxD3D9WorldViewTimesMatrixConstants, {2, 0, 0, 11, 0, 2, 0, 22, 0, 0, 2, 38, 0, 0, 0, 1}},
      {"world alone", [](float* out, const float*) { GfxD3D9WorldConstants(out); },
       {2, 0, 0, 1, 0, 2, 0, 2, 0, 0, 2, 3, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    float out[16];
    c.write(out, move);
    ExpectFloats(out, c.expected, c.what);
  }
  // Without a world matrix the object is in world space.
  GfxD3D9SetShaderWorldMatrix(nullptr);
  float out[16];
  GfxD3D9WorldTimesMatrixConstants(out, move);
  ExpectFloats(out, {1, 0, 0, 10, 0, 1, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1}, "no world");
}

TEST_F(TexGenConstantsTest, TextureMatrixUploadsTheXAndYRows) {
  const GfxMatrix m = {{1, 2, 3}, 0, {4, 5, 6}, 0, {7, 8, 9}, 0, {10, 11, 12}, 0};
  GfxD3D9VertexShaderSetTextureMatrix(&m, &m_Registers);
  // The vector returned by Registers() lives until the end of the full statement, so the pointer
  // into it stays valid during the call. The first register collects the x parts of the four
  // matrix rows, 1, 4, 7, 10, the second the y parts, and z is dropped.
  ExpectFloats(&Registers()[4 * 4], {1, 4, 7, 10, 2, 5, 8, 11, 0, 0, 0, 0}, "c20-c22");
  // Without a texture-generation register nothing is written.
  const GfxMatrix other = {{9, 9, 9}, 0, {9, 9, 9}, 0, {9, 9, 9}, 0, {9, 9, 9}, 0};
  // The second matrix is all nines, so a write despite the unused register could not be mistaken
  // for the earlier values.
  m_Registers.m_u8TexGen = kGfxVsRegisterUnused;
  GfxD3D9VertexShaderSetTextureMatrix(&other, &m_Registers);
  ExpectFloats(&Registers()[4 * 4], {1, 4, 7, 10, 2, 5, 8, 11}, "c20-c21 kept");
}

TEST_F(TexGenConstantsTest, EnvMapConstantsFollowTheKind) {
  // A camera at (5, 6, 7): (2, 2, 2) in the object's space.
  GfxFrame* cameraFrame = GfxFrameCreate();
  // The object's space is reached by taking off the position and then the scale: (5 - 1) / 2, (6 -
  // 2) / 2 and (7 - 3) / 2 all give 2.
  const GfxV3d eye = {5, 6, 7};
  GfxFrameTranslate(cameraFrame, &eye, kGfxCombineReplace);
  GfxFrameGetWorldMatrix(cameraFrame);
  UseCamera(cameraFrame);
  const d3d9::D3DMATRIX view = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 5, 1}}};
  GfxD3D9SetTransform(d3d9::D3DTS_VIEW, &view);
  // Normals into the turned frame's space (world x is its -y), then
  // x 0.5, y -0.5, both + 0.5 through w; the world's scale is taken out.
  const std::vector<float> inFrame = {0, 0.5f, 0, 0.5f, 0.5f, 0, 0, 0.5f};
  // Without a frame: world (scaled) and view.
  const std::vector<float> inView = {1, 0, 0, 0.5f, 0, -1, 0, 0.5f};
  // The reflection kinds take four registers: the eye in object space with w 1, then the three
  // world rows with the position in w. The same values are expected with a frame and without one.
  const std::vector<float> reflection = {2, 2, 2, 1, 2, 0, 0, 1, 0, 2, 0, 2, 0, 0, 2, 3};
  struct Case {
    std::uint32_t kind;
    bool frame;
    // Kinds 3 and 11 start two registers higher than 2 and 10, so their data begins at c22.
    std::uint32_t offset;  // registers after the texture-generation register
    const std::vector<float>* expected;
  } cases[] = {
      {2, true, 0, &inFrame}, {2, false, 0, &inView}, {3, true, 2, &inFrame}, {3, false, 2, &inView},
      {10, true, 0, &reflection}, {11, false, 2, &reflection},
  };
  for (const Case& c : cases) {
    const float zeros[8 * 4] = {};
    // Cleared for each case, so values from the one before cannot satisfy the checks.
    Device()->SetVertexShaderConstantF(16, zeros, 8);
    GfxD3D9VertexShaderSetEnvMapConstants(c.frame ? m_pFrame : nullptr, GfxVsTexGen(c.kind), &m_Registers);
    const std::vector<float> got = Registers();
    const std::string what = "kind " + std::to_string(c.kind) + (c.frame ? " with frame" : " without frame");
    ExpectFloats(&got[(4 + c.offset) * 4], *c.expected, what);
    // The two registers skipped by the offset must stay untouched, as they are not this function's
    // to write.
    if (c.offset != 0) ExpectFloats(&got[4 * 4], {0, 0, 0, 0, 0, 0, 0, 0}, what + ": below the offset");
  }
  // The camera outlives this test body, so it has to let go of the local frame before that frame
  // is destroyed.
  GfxCameraSetFrame(m_pCamera, nullptr);
  GfxFrameDestroy(cameraFrame);
}

TEST_F(TexGenConstantsTest, ScaledViewTakesTheFrameOrTheCameraFrame) {
  // Object into the turned frame's space with the world's scale of 2,
  // x and y rows halved, w 0.
  const std::vector<float> expected = {0, 1, 0, 0, -1, 0, 0, 0};
  // Has to run before UseCamera, while there is no current camera to fall back on.
  GfxD3D9VertexShaderSetScaledViewConstants(nullptr, 0.5f, &m_Registers);
  ExpectFloats(&Registers()[4 * 4], {0, 0, 0, 0, 0, 0, 0, 0}, "no frame and no camera: nothing");
  GfxD3D9VertexShaderSetScaledViewConstants(m_pFrame, 0.5f, &m_Registers);
  ExpectFloats(&Registers()[4 * 4], expected, "given frame");
  const float zeros[8 * 4] = {};
  // Cleared again, because the camera case expects the same numbers as the case before and would
  // otherwise pass without writing anything.
  Device()->SetVertexShaderConstantF(16, zeros, 8);
  UseCamera(m_pFrame);
  GfxD3D9VertexShaderSetScaledViewConstants(nullptr, 0.5f, &m_Registers);
  ExpectFloats(&Registers()[4 * 4], expected, "camera frame");
  GfxCameraSetFrame(m_pCamera, nullptr);
}

}  // namespace
