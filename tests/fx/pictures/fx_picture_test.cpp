// Effect pictures on either device (the parameter: true for OpenGL), against
// the software device's goldens: a burst of sparks drawn from the particle
// tank's matrix and colour arrays, a shock-wave ring whose texture the wave
// scrolled through its material's UV transform on stage 0, and an input icon's
// glyph, cut from its font page by the same transform, in its three
// placements (facing a turned camera in the world, at a world point projected
// to the screen, at a screen position); an electric arc with its branch and a glowing quad.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/camera_service.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "core/io/stream_memory.h"
#include "fx/electric_arc.h"
#include "fx/input_icon.h"
#include "fx/quad.h"
#include "fx/shock_wave.h"
#include "fx/spark.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/geometry.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/world.h"
#include "input_logic/input_block.h"
#include "render/material.h"
#include "tests/support/kwn_writer.h"
#include "gfx/core/camera.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/particles/particle_tank.h"
#include "platform/d3d9/d3d9_test.h"
#include "render/detail/node_fx_tank.h"
#include "render/geometry.h"
#include "render/sg_hierarchy.h"
#include "render/sg_node.h"
#include "render/viewport.h"
#include "tests/gfx/d3d9/im_test_fixture.h"
#include "tests/support/golden.h"
#include "ui2d/gfx2d_font.h"
#include "ui2d/manager_2d.h"

namespace {

constexpr int kFxPictureWidth = 160;
constexpr int kFxPictureHeight = 120;

class FxPictureClock : public CKClock {
 public:
  void Set(float step) {
    m_afStep[0] = step;
    m_u32Mode = kClockRunning;
  }
};

class FxPictureTest : public d3d9test::ImmediateTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool AttachPlugins() override {
    return GfxWorldPluginAttach() != 0 && GfxMaterialEffectsPluginAttach() != 0 && GfxParticleTankPluginAttach() != 0 &&
           CMaterial::AttachPlugin();
  }
  void SetUp() override {
    d3d9test::ImmediateTest::SetUp();
    const bool gl = GetParam();
    if (gl && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
    if (gl && !d3d9::GlDeviceAvailable()) GTEST_SKIP() << "no OpenGL device here";
    d3d9::SetDeviceBackend(gl ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
    ASSERT_TRUE(StartOn(true, kFxPictureWidth, kFxPictureHeight));
    ASSERT_NE(MakeCamera(), nullptr);
    m_pFrame = GfxFrameCreate();
    ASSERT_NE(m_pFrame, nullptr);
    GfxCameraSetFrame(m_pCamera, m_pFrame);
    const GfxV2d window{0.5f * kFxPictureWidth / kFxPictureHeight, 0.5f};
    GfxCameraSetViewWindow(m_pCamera, &window);
    GfxCameraSetNearClip(m_pCamera, 0.1f);
    GfxCameraSetFarClip(m_pCamera, 50.0f);
    const GfxBBox box = {{100.0f, 100.0f, 100.0f}, {-100.0f, -100.0f, -100.0f}};
    m_pWorld = GfxWorldCreate(&box);
    ASSERT_NE(m_pWorld, nullptr);
    g_pGfxEngineGlobals->m_pCurrentWorld = m_pWorld;
  }
  void TearDown() override {
    if (m_pCamera != nullptr) GfxCameraSetFrame(m_pCamera, nullptr);
    if (m_pFrame != nullptr) GfxFrameDestroy(m_pFrame);
    if (g_pGfxEngineGlobals != nullptr) g_pGfxEngineGlobals->m_pCurrentWorld = nullptr;
    if (m_pWorld != nullptr) GfxWorldDestroy(m_pWorld);
    d3d9test::ImmediateTest::TearDown();
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  }
  // Clears, lets `draw` draw inside the camera's update and compares with the golden `name`.
  template <class Draw>
  ::testing::AssertionResult DrawnMatches(const char* name, Draw draw) {
    return DrawnMatches(name, draw, nullptr, [] {});
  }
  // The same, then `overlay` drawn through `overlayCamera` (the depth cleared first) over it.
  template <class Draw, class Overlay>
  ::testing::AssertionResult DrawnMatches(const char* name, Draw draw, GfxCamera* overlayCamera, Overlay overlay) {
    const std::uint8_t background[4] = {16, 20, 32, 255};
    if (!DrawThrough(m_pCamera, background, kGfxCameraClearImage | kGfxCameraClearZ, draw))
      return ::testing::AssertionFailure() << "the camera does not begin";
    if (overlayCamera != nullptr && !DrawThrough(overlayCamera, background, kGfxCameraClearZ, overlay))
      return ::testing::AssertionFailure() << "the overlay camera does not begin";
    int width = 0, height = 0;
    const std::vector<std::uint32_t> pixels = ReadBackBuffer(&width, &height);
    return playcore_test::MatchesDeviceGolden(name, pixels, width, height, GetParam());
  }
  template <class Draw>
  static bool DrawThrough(GfxCamera* camera, const std::uint8_t* background, std::int32_t clear, Draw draw) {
    if (GfxCameraBeginUpdate(camera) == nullptr) return false;
    GfxCameraClear(camera, background, clear);
    // As the world's effect passes draw: unlit, both faces.
    GfxSetRenderStateCached(d3d9::D3DRS_LIGHTING, 0);
    GfxSetRenderStateCached(d3d9::D3DRS_CULLMODE, d3d9::D3DCULL_NONE);
    draw();
    GfxCameraEndUpdate(camera);
    return true;
  }
  GfxFrame* m_pFrame = nullptr;
  GfxWorld* m_pWorld = nullptr;
};

// Reads a record with references through a list (the word is the index).
class RingPictureRefs : public CKReferenceReader {
 public:
  CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId*) override {
    return ref < m_Objects.size() ? m_Objects[ref] : nullptr;
  }
  GfxTexture* ResolveTextureRef(const char*, bool) override { return nullptr; }
  std::vector<CKBase*> m_Objects;
};

// A flat ring about the y axis (inner radius 0.6, outer 1), u around it four times, v across,
// in one material of the UV-transform effect with a texture of coloured bands along u.
GfxAtomic* RingPictureAtomic(GfxMaterial** outMaterial) {
  constexpr int kSegments = 32;
  GfxGeometry* g = GfxGeometryCreate(2 * (kSegments + 1), 2 * kSegments,
                                     kGfxGeometryPositions | kGfxGeometryTextured | kGfxGeometryPrelit);
  if (g == nullptr) return nullptr;
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
  for (int i = 0; i <= kSegments; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / kSegments;
    const float c = std::cos(a), s = std::sin(a);
    target->m_pVerts[2 * i] = GfxV3d{0.6f * c, 0.0f, 0.6f * s};
    target->m_pVerts[2 * i + 1] = GfxV3d{c, 0.0f, s};
    const float u = 4.0f * static_cast<float>(i) / kSegments;
    g->m_pTexCoords[0][2 * i] = GfxTexCoords{u, 0.0f};
    g->m_pTexCoords[0][2 * i + 1] = GfxTexCoords{u, 1.0f};
    g->m_pPreLitColours[2 * i] = g->m_pPreLitColours[2 * i + 1] = GfxRGBA{255, 255, 255, 255};
  }
  GfxMorphTargetCalcBoundingSphere(target);
  GfxMaterial* material = GfxMaterialCreate();
  GfxRaster* raster = GfxRasterCreate(16, 4, 32, GfxRasterTypeTexture | GfxRasterFormat8888);
  if (std::uint8_t* pixels = GfxRasterLock(raster, 0, kGfxRasterLockWrite)) {
    const std::uint32_t bands[4] = {0xFFFF6020u, 0xFFFFE080u, 0xFF4080FFu, 0xFF203040u};
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 16; ++x) std::memcpy(pixels + y * raster->m_i32Stride + 4 * x, &bands[x / 4], 4);
    GfxRasterUnlock(raster);
  }
  GfxTexture* texture = GfxTextureCreate(raster);
  GfxMaterialSetTexture(material, texture);
  GfxTextureRelease(texture);
  GfxMaterialEffectsSetType(material, kGfxMaterialEffectUvTransform);
  for (int i = 0; i < kSegments; ++i) {
    GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[2 * i], 2 * i, 2 * i + 1, 2 * i + 3);
    GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[2 * i + 1], 2 * i, 2 * i + 3, 2 * i + 2);
    GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[2 * i], material);
    GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[2 * i + 1], material);
  }
  GfxGeometryUnlock(g);
  GfxMaterialDestroy(material);  // the geometry holds it
  GfxAtomic* atomic = GfxAtomicCreate();
  GfxAtomicSetGeometry(atomic, g, 0);
  GfxGeometryDestroy(g);
  GfxMaterialEffectsAtomicEnable(atomic, 1);
  *outMaterial = material;
  return atomic;
}

TEST_P(FxPictureTest, ABurstOfSparksMatchesTheGolden) {
  CParticleGeometry geometry;
  geometry.m_pAtomic = GfxParticleTankCreate(64, kGfxPTankMatrix | kGfxPTankColour, 0);
  ASSERT_NE(geometry.m_pAtomic, nullptr);
  CNode scene;
  scene.SetRenderables(&geometry);
  std::vector<CKSpark> sparks(48);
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
  SeedRandom(7);
  node.Start();
  FxPictureClock clock;
  for (int i = 0; i < 12; ++i) {
    clock.Set(1.0f / 30.0f);
    node.Update(&clock);
  }
  ASSERT_EQ(GfxParticleTankGetData(geometry.m_pAtomic)->m_i32PCount, 48);

  EXPECT_TRUE(DrawnMatches("fx_spark_burst", [&] { geometry.m_pAtomic->m_pfnRender(geometry.m_pAtomic); }));

  node.SetSceneObject(nullptr);
  node.ReleaseData();
  data.ReleaseData();
  scene.SetRenderables(nullptr);
}

// A wave facing the camera half way through its life: the ring grown to 1.5 and the bands
// scrolled by 0.225 along u (nine tenths of a band) through the UV transform.
TEST_P(FxPictureTest, AScrolledRingMatchesTheGolden) {
  GfxMaterial* gfxMaterial = nullptr;
  GfxAtomic* atomic = RingPictureAtomic(&gfxMaterial);
  ASSERT_NE(atomic, nullptr);
  CGeometry geometry;
  geometry.m_pAtomic = atomic;
  CMaterial material;
  RingPictureRefs refs;
  refs.m_Objects.push_back(&geometry);
  kwn::KwnBytes record;
  record.Ref(0).U32(kMaterialMatricesNotOwned).F32(50.0f);
  kwn::Bytes bytes = record.Take();
  CKMemoryBlock block;
  block.Borrow(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  CKMemoryStream stream;
  ASSERT_TRUE(stream.Open(&block, 0, 0));
  stream.SetReferenceHooks(&refs, nullptr);
  ASSERT_EQ(material.Load(&stream, 0), 1);
  CKMatrix uv{};
  MatrixSetIdentity(&uv);
  material.SetUVTransforms(&uv, nullptr);
  geometry.m_pMaterial = &material;

  CNode ring;
  ring.SetRenderables(&geometry);
  GfxAtomicSetFrame(atomic, ring.GetFrame());
  CKShockWaveFxData data;
  kwn::KwnBytes wave;
  wave.U32(0).U8(1).F32(1.0f).F32(0.45f);
  wave.U32(2).F32(0.0f).F32(1.0f).F32(1.0f).F32(2.0f);
  wave.U32(1).F32(0.0f).F32(1.0f);
  wave.U32(1).F32(0.0f).F32(255.0f);
  wave.U8(0).F32(0.0f).F32(0.0f);
  kwn::Bytes waveBytes = wave.Take();
  CKMemoryBlock waveBlock;
  waveBlock.Borrow(waveBytes.data(), static_cast<std::int32_t>(waveBytes.size()));
  CKMemoryStream waveStream;
  ASSERT_TRUE(waveStream.Open(&waveBlock, 0, 0));
  ASSERT_EQ(data.Load(&waveStream, 0), 1);
  data.AfterLoad(0);
  CKShockWaveNodeFx node;
  CKShockWaveFxData* owner = &data;
  node.SetSceneObject(&ring);
  node.AfterLoad(0);
  node.SetData(&data);
  node.SetTaken();
  node.SetOwner(owner);
  node.Start();
  SeedRandom(3);  // the roll turns the ring about its axis
  node.SetPosition(CKVector3(0.0f, 0.0f, 5.0f), owner);
  node.SetDirection(CKVector3(0.0f, 0.0f, -1.0f), owner);
  node.Launch(owner);
  FxPictureClock clock;
  clock.Set(0.5f);
  node.Update(&clock);
  EXPECT_FLOAT_EQ(uv.pos.x, 0.225f);
  GfxFrameGetWorldMatrix(ring.GetFrame());
  EXPECT_TRUE(DrawnMatches("fx_shock_wave_ring", [&] { atomic->m_pfnRender(atomic); }));

  node.Stop();
  GfxAtomicSetFrame(atomic, nullptr);
  material.SetUVTransforms(nullptr, nullptr);
  geometry.m_pMaterial = nullptr;
  material.ReleaseData();
  ring.SetRenderables(nullptr);
  geometry.m_pAtomic = nullptr;
  GfxAtomicDestroy(atomic);
  data.ReleaseData();
}

// ---- electric arcs and glowing quads

// A texture strip of two frames along v (8 x 16): frame 1 a white core fading to blue at both
// edges across u, frame 2 plain red (never drawn when frame 1 is chosen).
GfxTexture* ArcPictureStrip() {
  GfxRaster* raster = GfxRasterCreate(8, 16, 32, GfxRasterTypeTexture | GfxRasterFormat8888);
  if (raster == nullptr) return nullptr;
  if (std::uint8_t* pixels = GfxRasterLock(raster, 0, kGfxRasterLockWrite)) {
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 8; ++x) {
        const float d = std::fabs((static_cast<float>(x) + 0.5f) / 8.0f - 0.5f) * 2.0f;  // 0 centre, 1 edge
        const std::uint8_t core = static_cast<std::uint8_t>(255.0f * (1.0f - d));
        const std::uint8_t bgra[4] = {255, core, core, 255};
        const std::uint8_t red[4] = {0, 0, 255, 255};
        std::memcpy(pixels + y * raster->m_i32Stride + 4 * x, y < 8 ? bgra : red, 4);
      }
    GfxRasterUnlock(raster);
  }
  return GfxTextureCreate(raster);
}

// The arc's mesh: a ribbon of n segments and a branch of m, a vertex pair per point, two
// triangles between neighbouring pairs, prelit white, in one textured material.
GfxAtomic* ArcPictureAtomic(int n, int m) {
  const int pairs = (n + 1) + (m + 1);
  GfxGeometry* g =
      GfxGeometryCreate(2 * pairs, 2 * (n + m), kGfxGeometryPositions | kGfxGeometryTextured | kGfxGeometryPrelit);
  if (g == nullptr) return nullptr;
  for (int v = 0; v < 2 * pairs; ++v) {
    GfxGeometryGetMorphTarget(g, 0)->m_pVerts[v] = GfxV3d{0.0f, 0.0f, 0.0f};
    g->m_pTexCoords[0][v] = GfxTexCoords{0.0f, 0.0f};
    g->m_pPreLitColours[v] = GfxRGBA{255, 255, 255, 255};
  }
  GfxMaterial* material = GfxMaterialCreate();
  GfxTexture* texture = ArcPictureStrip();
  GfxMaterialSetTexture(material, texture);
  GfxTextureRelease(texture);
  int t = 0;
  const auto strip = [&](int first, int segments) {
    for (int p = first; p < first + segments; ++p) {
      GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[t], 2 * p, 2 * p + 1, 2 * p + 3);
      GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[t++], material);
      GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[t], 2 * p, 2 * p + 3, 2 * p + 2);
      GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[t++], material);
    }
  };
  strip(0, n);
  strip(n + 1, m);
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
  target->m_BoundingCenter = GfxV3d{0.0f, 0.0f, 0.0f};
  target->m_fBoundingRadius = 2.0f;
  GfxGeometryUnlock(g);
  GfxMaterialDestroy(material);  // the geometry holds it
  GfxAtomic* atomic = GfxAtomicCreate();
  GfxAtomicSetGeometry(atomic, g, 0);
  GfxGeometryDestroy(g);
  return atomic;
}

// An arc of 8 segments with a 3-segment branch between two points 6 units in front of the camera,
// its offsets from a bowed curve and a seeded jitter, after a few rebuilds.
TEST_P(FxPictureTest, AnElectricArcWithItsBranchMatchesTheGolden) {
  GfxAtomic* atomic = ArcPictureAtomic(8, 3);
  ASSERT_NE(atomic, nullptr);
  CGeometry geometry;
  geometry.m_pAtomic = atomic;
  CNode scene;
  scene.SetRenderables(&geometry);
  GfxAtomicSetFrame(atomic, scene.GetFrame());
  CKElectricArcFxData data;
  data.m_fLife = 10.0f;
  data.m_fRebuildInterval = 0.05f;
  data.m_fHalfWidth = 0.08f;
  data.m_fJitter = 0.1f;
  data.m_fBranchLength = 1.2f;
  data.m_fBranchWidth = 0.6f;
  data.m_fBranchJitter = 0.3f;
  data.m_fFadeIn = 2000.0f;
  data.m_fFadeOut = 100.0f;
  data.m_u8TextureFrame = 1;
  data.m_u8Flags = CKElectricArcFxData::kFlagCurve | CKElectricArcFxData::kFlagBothSides;
  data.m_Curve = {{0.0f, 0.0f}, {0.5f, 0.12f}, {1.0f, 0.0f}};
  CKElectricArcNodeFx node;
  node.SetSceneObject(&scene);
  node.m_u8Segments = 8;
  node.m_u8BranchSegments = 3;
  node.m_u8TextureFrames = 2;
  node.AfterLoad(0);
  ASSERT_TRUE(node.CanDraw());
  SeedRandom(11);
  node.SetData(&data);
  node.SetTaken();
  node.SetOwner(&data);
  node.Start();
  node.SetEndPoints(CKVector3(-1.6f, -0.6f, 6.0f), CKVector3(1.5f, 0.7f, 6.5f), &data);
  FxPictureClock clock;
  for (int i = 0; i < 4; ++i) {
    clock.Set(0.06f);
    node.Update(&clock);
  }
  ASSERT_EQ(node.GetAlpha(), 255);
  GfxFrameGetWorldMatrix(scene.GetFrame());
  EXPECT_TRUE(DrawnMatches("fx_electric_arc", [&] { atomic->m_pfnRender(atomic); }));

  node.SetSceneObject(nullptr);
  GfxAtomicSetFrame(atomic, nullptr);
  scene.SetRenderables(nullptr);
  geometry.m_pAtomic = nullptr;
  GfxAtomicDestroy(atomic);
}

// A soft round glow (16 x 16): white at the centre, its alpha falling off to the rim, with one
// darker bar so that the spin shows.
GfxTexture* QuadPictureGlow() {
  GfxRaster* raster = GfxRasterCreate(16, 16, 32, GfxRasterTypeTexture | GfxRasterFormat8888);
  if (raster == nullptr) return nullptr;
  if (std::uint8_t* pixels = GfxRasterLock(raster, 0, kGfxRasterLockWrite)) {
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const float dx = (static_cast<float>(x) - 7.5f) / 8.0f, dy = (static_cast<float>(y) - 7.5f) / 8.0f;
        const float r = std::sqrt(dx * dx + dy * dy);
        const float a = r >= 1.0f ? 0.0f : 1.0f - r;
        const std::uint8_t level = (y >= 6 && y <= 9 && x < 8) ? 80 : 255;
        const std::uint8_t bgra[4] = {level, level, 255, static_cast<std::uint8_t>(255.0f * a)};
        std::memcpy(pixels + y * raster->m_i32Stride + 4 * x, bgra, 4);
      }
    GfxRasterUnlock(raster);
  }
  return GfxTextureCreate(raster);
}

// A glowing quad 5 units in front of the camera, turned a third of a turn by its spin, orange.
TEST_P(FxPictureTest, AGlowingQuadMatchesTheGolden) {
  CParticleGeometry geometry;
  geometry.m_pAtomic = GfxParticleTankCreate(
      1, kGfxPTankPosition | kGfxPTankSize | kGfxPTank2DRotate | kGfxPTankColour | kGfxPTankConstVtx2TexCoords, 0);
  ASSERT_NE(geometry.m_pAtomic, nullptr);
  GfxTexture* glow = QuadPictureGlow();
  FxTankSetTexture(geometry.m_pAtomic, glow);
  GfxTextureRelease(glow);
  GfxParticleTankInfo* tank = GfxParticleTankGetData(geometry.m_pAtomic);
  CNode scene;
  scene.SetRenderables(&geometry);
  CKQuadNodeFx node;
  node.SetSceneObject(&scene);
  node.AfterLoad(0);
  // As the geometry's additive blend mode sets the tank.
  tank->m_i32VertexAlpha = 1;
  tank->m_i32SrcBlend = kGeometryBlendFactors[2][0];
  tank->m_i32DstBlend = kGeometryBlendFactors[2][1];
  CKQuadFxData data;
  data.m_fWidth = 2.0f;
  data.m_fHeight = 2.0f;
  data.m_fSpinSpeed = 1.0471976f;  // a sixth of a turn a second
  data.m_i8SpinDirection = 1;
  data.m_u32Colour = 0xFF40A0FFu;  // red 255, green 160, blue 64, alpha 255
  const CKVector3 lamp(0.3f, -0.2f, 5.0f);
  data.SetPositionSource(&lamp);
  node.SetData(&data);
  node.Start();
  FxPictureClock clock;
  for (int i = 0; i < 2; ++i) {
    clock.Set(1.0f);
    node.Update(&clock);
  }
  ASSERT_EQ(tank->m_i32PCount, 1);
  EXPECT_TRUE(DrawnMatches("fx_glowing_quad", [&] { geometry.m_pAtomic->m_pfnRender(geometry.m_pAtomic); }));

  node.SetSceneObject(nullptr);
  scene.SetRenderables(nullptr);
}

// ---- input icons

// A font page of four 32 x 32 cells, each an "F" in white inside a frame of its own colour (red,
// green, blue, orange from the top left, row by row) on a clear ground. A glyph's rectangle keeps
// two texels inside its cell (kIconGlyphInset), as font pages pad their glyphs, so that filtering
// at its edges reads its own frame and never the next cell.
constexpr float kIconGlyphInset = 2.0f / 64.0f;
GfxTexture* IconFontPage() {
  GfxRaster* raster = GfxRasterCreate(64, 64, 32, GfxRasterTypeTexture | GfxRasterFormat8888);
  if (raster == nullptr) return nullptr;
  if (std::uint8_t* pixels = GfxRasterLock(raster, 0, kGfxRasterLockWrite)) {
    const std::uint32_t frames[4] = {0xFFE03030u, 0xFF30C040u, 0xFF3050E0u, 0xFFF0A020u};
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const int cx = x % 32, cy = y % 32;
        const bool frame = cx < 5 || cx >= 27 || cy < 5 || cy >= 27;
        const bool letter = (cx >= 8 && cx < 12 && cy >= 7 && cy < 25) || (cy >= 7 && cy < 11 && cx >= 8 && cx < 24) ||
                            (cy >= 14 && cy < 18 && cx >= 8 && cx < 20);
        const std::uint32_t colour = frame ? frames[(y / 32) * 2 + x / 32] : letter ? 0xFFFFFFFFu : 0x00000000u;
        std::memcpy(pixels + y * raster->m_i32Stride + 4 * x, &colour, 4);
      }
    GfxRasterUnlock(raster);
  }
  return GfxTextureCreate(raster);
}

// A unit quad as the level's icon quads are made: centred on the origin in the xy plane, white,
// texture coordinates (0, 0) at (-0.5, 0.5), in one material of the UV-transform effect. `colour`
// other than white and no effect: a plain marker square of that colour.
GfxAtomic* IconQuadAtomic(GfxRGBA colour, bool uvEffect) {
  GfxGeometry* g = GfxGeometryCreate(4, 2, kGfxGeometryPositions | kGfxGeometryPrelit | kGfxGeometryTextured |
                                               kGfxGeometryModulateMaterialColour);
  if (g == nullptr) return nullptr;
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
  const GfxV3d corners[4] = {{-0.5f, -0.5f, 0.0f}, {0.5f, -0.5f, 0.0f}, {0.5f, 0.5f, 0.0f}, {-0.5f, 0.5f, 0.0f}};
  for (int v = 0; v < 4; ++v) {
    target->m_pVerts[v] = corners[v];
    g->m_pPreLitColours[v] = colour;
    g->m_pTexCoords[0][v] = GfxTexCoords{v == 1 || v == 2 ? 1.0f : 0.0f, v >= 2 ? 0.0f : 1.0f};
  }
  GfxMaterial* material = GfxMaterialCreate();
  if (uvEffect) GfxMaterialEffectsSetType(material, kGfxMaterialEffectUvTransform);
  GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[0], 0, 1, 2);
  GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[1], 0, 2, 3);
  GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[0], material);
  GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[1], material);
  GfxMorphTargetCalcBoundingSphere(target);
  GfxGeometryUnlock(g);
  GfxMaterialDestroy(material);  // the geometry holds it
  GfxAtomic* atomic = GfxAtomicCreate();
  GfxAtomicSetGeometry(atomic, g, 0);
  GfxGeometryDestroy(g);
  if (uvEffect) GfxMaterialEffectsAtomicEnable(atomic, 1);
  return atomic;
}

// Pages clear the global when they go: this puts back what was there once they have gone.
struct IconPagesRestorer {
  CKYellowPages* m_pFound = g_pYellowPages;
  ~IconPagesRestorer() { g_pYellowPages = m_pFound; }
};

// What an input icon needs around it: the directory with sector 0's root and the screen root (as
// the level's 2D root, it turns x round, x' = 1 - x, since the 2D camera sees x growing to the
// screen's left), a viewport on the test camera's rasters, the camera service, and a 2D manager whose font slot 1
// holds a four-glyph font ('A' to 'D', one page cell each). The icon's node is a unit quad with a
// material as the level's icon quads have; it shows the glyph of a single-action block (code 'B',
// the green cell), found through the font slot as the prompts find theirs.
class IconScene {
 public:
  explicit IconScene(GfxCamera* camera) {
    m_Viewport.m_pMainCamera = camera;
    m_Viewport.m_pFrameRaster = camera->m_pFrameBuffer;
    m_Viewport.m_pDepthRaster = camera->m_pZBuffer;
    CKMatrix turn;
    MatrixSetIdentity(&turn);
    turn.right = {-1.0f, 0.0f, 0.0f};
    turn.pos = {1.0f, 0.0f, 0.0f};
    turn.type = 0;
    m_ScreenRoot.SetMatrix(&turn);
    m_Pages.m_pSector0Root = &m_Sector0;
    m_Pages.m_pSceneRoot2 = &m_ScreenRoot;
    m_Pages.m_pManager2d = &m_Manager;

    m_pPage = IconFontPage();
    for (std::int16_t& entry : m_Font.m_ai16LowMap) entry = -1;
    for (int i = 0; i < 4; ++i) {
      m_Font.m_ai16LowMap['A' + i] = static_cast<std::int16_t>(i);
      const float u = 0.5f * static_cast<float>(i % 2), v = 0.5f * static_cast<float>(i / 2);
      const float d = kIconGlyphInset;
      m_aGlyphs[i] = Gfx2dGlyph{1.0f, m_pPage, {u + d, v + d, u + 0.5f - d, v + 0.5f - d}, nullptr, 0};
    }
    m_Font.m_i32NumGlyphs = 4;
    m_Font.m_pGlyphs = m_aGlyphs;
    m_Manager.m_apFonts[1] = &m_Font;
    m_Block.m_i32GlyphId = 0xC00 + 9;  // glyph 2 x (24 + 9) = 'B'
    m_Block.SetStateMin(1);            // the neutral input is no press

    m_pAtomic = IconQuadAtomic(GfxRGBA{255, 255, 255, 255}, true);
    m_Geometry.m_pAtomic = m_pAtomic;
    RingPictureRefs refs;
    refs.m_Objects.push_back(&m_Geometry);
    kwn::KwnBytes record;
    record.Ref(0).U32(0).F32(50.0f);  // the level's icon materials: no kind, no flags
    kwn::Bytes bytes = record.Take();
    CKMemoryBlock block;
    block.Borrow(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    CKMemoryStream stream;
    m_bLoaded = stream.Open(&block, 0, 0);
    stream.SetReferenceHooks(&refs, nullptr);
    m_bLoaded = m_bLoaded && m_Material.Load(&stream, 0) == 1;
    m_Geometry.m_pMaterial = &m_Material;
    m_Quad.SetRenderables(&m_Geometry);
    GfxAtomicSetFrame(m_pAtomic, m_Quad.GetFrame());

    m_Data.m_u32FontSlot = 1;
    m_Icon.SetSceneObject(&m_Quad);
    m_Icon.AfterLoad(0);
  }
  ~IconScene() {
    if (m_Icon.GetData() != nullptr) m_Icon.StopAndRelease(nullptr);
    if (CSGBranch* parent = m_Quad.GetParent()) parent->RemoveChild(&m_Quad);
    m_Icon.SetSceneObject(nullptr);
    m_Material.SetTexture(nullptr);
    m_Material.SetUVTransforms(nullptr, nullptr);
    GfxAtomicSetFrame(m_pAtomic, nullptr);
    m_Geometry.m_pMaterial = nullptr;
    m_Material.ReleaseData();
    m_Quad.SetRenderables(nullptr);
    m_Geometry.m_pAtomic = nullptr;
    GfxAtomicDestroy(m_pAtomic);
    m_Manager.m_apFonts[1] = nullptr;
    if (m_pPage != nullptr) GfxTextureRelease(m_pPage);
    m_Viewport.m_pMainCamera = nullptr;
    m_Viewport.m_pFrameRaster = m_Viewport.m_pDepthRaster = nullptr;
  }
  bool Ready() const { return m_bLoaded && m_pPage != nullptr && m_pAtomic != nullptr; }
  // Takes the icon for `data`'s placement, binds the block and runs one update (placing first).
  template <class PlaceFn>
  void Show(PlaceFn place) {
    m_Icon.SetData(&m_Data);
    m_Icon.SetTaken();
    m_Icon.Start();
    m_Icon.m_pBoundBlock = &m_Block;
    place(m_Icon);
    FxPictureClock clock;
    clock.Set(1.0f / 30.0f);
    m_Icon.Update(&clock);
    GfxFrameGetWorldMatrix(m_Quad.GetFrame());
  }
  void Draw() { m_Geometry.Draw(nullptr); }

  IconPagesRestorer m_Restorer;  // first, so it is destroyed last
  CKYellowPages m_Pages;
  CKViewport m_Viewport;  // after the pages: it publishes itself there
  CKSrvCamera m_Cameras;  // the same
  CSGBranch m_Sector0;
  CSGBranch m_ScreenRoot;
  CManager2d m_Manager;
  Gfx2dFont m_Font{};
  Gfx2dGlyph m_aGlyphs[4]{};
  GfxTexture* m_pPage = nullptr;
  CKInputBlockSingleAction m_Block;
  GfxAtomic* m_pAtomic = nullptr;
  CGeometry m_Geometry;
  CMaterial m_Material;
  CNode m_Quad;
  CKInputIconFxData m_Data;
  CKInputIconNodeFx m_Icon;
  bool m_bLoaded = false;
};

// The camera frame at `eye` looking along the unit `at` with the world up (0, 1, 0).
void PlaceCamera(GfxFrame* frame, const GfxV3d& eye, const GfxV3d& at) {
  GfxMatrix m{};
  m.at = at;
  m.up = GfxV3d{0.0f, 1.0f, 0.0f};
  m.right = GfxV3dCross(m.up, m.at);
  const float length = std::sqrt(m.right.x * m.right.x + m.right.y * m.right.y + m.right.z * m.right.z);
  m.right = GfxV3d{m.right.x / length, m.right.y / length, m.right.z / length};
  m.up = GfxV3dCross(m.at, m.right);
  m.pos = eye;
  m.type = kGfxMatrixOrthonormal;
  GfxFrameTransform(frame, &m, 0);
}

// The 2D camera as the viewport makes it, drawing into `main`'s rasters.
struct OverlayCamera {
  explicit OverlayCamera(GfxCamera* main) {
    m_pFrame = GfxFrameCreate();
    m_pCamera = GfxCameraCreate();
    if (m_pFrame == nullptr || m_pCamera == nullptr) return;
    SetUp2DCamera(m_pCamera, m_pFrame);
    m_pCamera->m_pFrameBuffer = main->m_pFrameBuffer;
    m_pCamera->m_pZBuffer = main->m_pZBuffer;
  }
  ~OverlayCamera() {
    if (m_pCamera != nullptr) {
      GfxCameraSetFrame(m_pCamera, nullptr);
      GfxCameraDestroy(m_pCamera);
    }
    if (m_pFrame != nullptr) GfxFrameDestroy(m_pFrame);
  }
  GfxFrame* m_pFrame = nullptr;
  GfxCamera* m_pCamera = nullptr;
};

// A magenta marker square of side `side` at `at` in the world, in the xy plane (square to a camera
// looking along z), drawn through the main camera under a projected icon.
struct MarkerSquare {
  MarkerSquare(const GfxV3d& at, float side) {
    m_pAtomic = IconQuadAtomic(GfxRGBA{200, 60, 200, 255}, false);
    m_pFrame = GfxFrameCreate();
    if (m_pAtomic == nullptr || m_pFrame == nullptr) return;
    GfxMatrix m{};
    m.right = GfxV3d{side, 0.0f, 0.0f};
    m.up = GfxV3d{0.0f, side, 0.0f};
    m.at = GfxV3d{0.0f, 0.0f, 1.0f};
    m.pos = at;
    m.type = 0;
    GfxFrameTransform(m_pFrame, &m, 0);
    GfxAtomicSetFrame(m_pAtomic, m_pFrame);
    GfxFrameGetWorldMatrix(m_pFrame);
  }
  ~MarkerSquare() {
    if (m_pAtomic != nullptr) {
      GfxAtomicSetFrame(m_pAtomic, nullptr);
      GfxAtomicDestroy(m_pAtomic);
    }
    if (m_pFrame != nullptr) GfxFrameDestroy(m_pFrame);
  }
  void Draw() { m_pAtomic->m_pfnRender(m_pAtomic); }
  GfxAtomic* m_pAtomic = nullptr;
  GfxFrame* m_pFrame = nullptr;
};

// In the world: the camera at (-3, 1, 0) looks 30 degrees right of z and down a little; the icon
// 6 units ahead turns its quad to face it (square on the screen, not foreshortened), pulled one
// unit toward it, sized 1.5 from its distance once pulled (size 2 up to 4 units, 1 from 6: 5
// units is half way).
TEST_P(FxPictureTest, AnInputIconInTheWorldFacesTheCamera) {
  const float yaw = 0.5235988f;
  const GfxV3d eye{-3.0f, 1.0f, 0.0f};
  GfxV3d at{std::sin(yaw), -0.15f, std::cos(yaw)};
  const float length = std::sqrt(at.x * at.x + at.y * at.y + at.z * at.z);
  at = GfxV3d{at.x / length, at.y / length, at.z / length};
  PlaceCamera(m_pFrame, eye, at);
  IconScene scene(m_pCamera);
  ASSERT_TRUE(scene.Ready());
  scene.m_Cameras.m_vShownEye = CKVector3(eye.x, eye.y, eye.z);
  scene.m_Cameras.m_vShownAt = CKVector3(at.x, at.y, at.z);
  scene.m_Data.m_afSize[0] = scene.m_Data.m_afSize[1] = 2.0f;
  scene.m_Data.m_afAltSize[0] = scene.m_Data.m_afAltSize[1] = 1.0f;
  scene.m_Data.m_fNear = 4.0f;
  scene.m_Data.m_fFar = 6.0f;
  scene.m_Data.m_fCameraPull = 1.0f;
  scene.Show([&](CKInputIconNodeFx& icon) { icon.PlaceAt(eye.x + 6.0f * at.x, eye.y + 6.0f * at.y, eye.z + 6.0f * at.z); });
  ASSERT_TRUE(scene.m_Icon.IsShown());
  EXPECT_EQ(scene.m_Icon.GetShownGlyph(), &scene.m_aGlyphs[1]);
  EXPECT_EQ(scene.m_Quad.GetParent(), &scene.m_Sector0);
  EXPECT_NEAR(scene.m_Icon.GetPlacedSize()[0], 1.5f, 1e-4f);
  const CKMatrix* world = scene.m_Quad.GetWorldMatrix();
  ASSERT_NE(world, nullptr);
  EXPECT_NEAR(world->pos.x - eye.x, 5.0f * at.x, 1e-4f) << "pulled one unit toward the camera";
  EXPECT_NEAR(world->at.x * at.x + world->at.y * at.y + world->at.z * at.z, -1.0f, 1e-4f)
      << "the quad's axis points back at the camera";
  EXPECT_TRUE(DrawnMatches("fx_input_icon_world", [&] { scene.Draw(); }));
}

// Projected: the world point (1, 0.5, 6) through the straight-ahead camera (view window 2/3 by
// 1/2) lands at pixel fractions (0.375, 0.4167 down), so at (0.375, 0.5833) with y up; the icon
// (0.3 of the screen's height, across by the screen's 0.75) is drawn there by the 2D camera, over
// a marker square drawn at the same point in the world.
TEST_P(FxPictureTest, AProjectedInputIconStandsOverItsWorldPoint) {
  PlaceCamera(m_pFrame, GfxV3d{0.0f, 0.0f, 0.0f}, GfxV3d{0.0f, 0.0f, 1.0f});
  GfxFrameSyncDirtyList();  // the camera's view matrix follows its frame
  OverlayCamera overlay(m_pCamera);
  ASSERT_NE(overlay.m_pCamera, nullptr);
  IconScene scene(m_pCamera);
  ASSERT_TRUE(scene.Ready());
  const GfxV3d point{1.0f, 0.5f, 6.0f};
  MarkerSquare marker(point, 2.4f);
  ASSERT_NE(marker.m_pAtomic, nullptr);
  scene.m_Data.m_u8Projected = 1;
  scene.m_Data.m_afSize[0] = scene.m_Data.m_afSize[1] = 0.3f;
  scene.m_Data.m_afAltSize[0] = scene.m_Data.m_afAltSize[1] = 0.3f;
  scene.Show([&](CKInputIconNodeFx& icon) { icon.PlaceAt(point.x, point.y, point.z); });
  ASSERT_TRUE(scene.m_Icon.IsShown());
  EXPECT_EQ(scene.m_Quad.GetParent(), &scene.m_ScreenRoot);
  const CKMatrix* placed = scene.m_Quad.GetModellingMatrix();
  EXPECT_NEAR(placed->pos.x, 0.375f, 1e-4f);
  EXPECT_NEAR(placed->pos.y, 1.0f - 0.5f / 1.2f, 1e-4f) << "y flipped: up on the screen";
  EXPECT_FLOAT_EQ(placed->right.x, 0.3f * 0.75f);
  EXPECT_FLOAT_EQ(placed->up.y, 0.3f);
  EXPECT_TRUE(DrawnMatches("fx_input_icon_projected", [&] { marker.Draw(); }, overlay.m_pCamera,
                           [&] { scene.Draw(); }));
}

// On the screen: the icon at the screen position (0.75, 0.3) (x across, y up), 0.4 of the
// screen's height and across by the screen's 0.75, a square on the 4:3 picture.
TEST_P(FxPictureTest, AnInputIconOnTheScreenStandsAtItsScreenPosition) {
  OverlayCamera overlay(m_pCamera);
  ASSERT_NE(overlay.m_pCamera, nullptr);
  IconScene scene(m_pCamera);
  ASSERT_TRUE(scene.Ready());
  scene.m_Data.m_u8Screen = 1;
  scene.m_Data.m_afSize[0] = scene.m_Data.m_afSize[1] = 0.4f;
  scene.m_Data.m_afAltSize[0] = scene.m_Data.m_afAltSize[1] = 0.1f;  // screen mode never measures
  scene.Show([](CKInputIconNodeFx& icon) { icon.PlaceAt(0.75f, 0.3f, 0.0f); });
  ASSERT_TRUE(scene.m_Icon.IsShown());
  EXPECT_EQ(scene.m_Quad.GetParent(), &scene.m_ScreenRoot);
  EXPECT_FLOAT_EQ(scene.m_Icon.GetPlacedSize()[1], 0.4f);
  EXPECT_TRUE(DrawnMatches("fx_input_icon_screen", [] {}, overlay.m_pCamera, [&] { scene.Draw(); }));
}

INSTANTIATE_TEST_SUITE_P(Devices, FxPictureTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gl" : "Software"; });

}  // namespace
