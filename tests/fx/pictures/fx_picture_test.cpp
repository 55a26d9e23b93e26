// Effect pictures on either device (the parameter: true for OpenGL), against
// the software device's goldens: a burst of sparks drawn from the particle
// tank's matrix and colour arrays, and a shock-wave ring whose texture the
// wave scrolled through its material's UV transform on stage 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "core/io/stream_memory.h"
#include "fx/shock_wave.h"
#include "fx/spark.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/geometry.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/world.h"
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
#include "render/geometry.h"
#include "render/sg_node.h"
#include "tests/gfx/d3d9/im_test_fixture.h"
#include "tests/support/golden.h"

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
    if (GfxCameraBeginUpdate(m_pCamera) == nullptr) return ::testing::AssertionFailure() << "the camera does not begin";
    const std::uint8_t background[4] = {16, 20, 32, 255};
    GfxCameraClear(m_pCamera, background, kGfxCameraClearImage | kGfxCameraClearZ);
    // As the world's effect passes draw: unlit, both faces.
    GfxSetRenderStateCached(d3d9::D3DRS_LIGHTING, 0);
    GfxSetRenderStateCached(d3d9::D3DRS_CULLMODE, d3d9::D3DCULL_NONE);
    draw();
    GfxCameraEndUpdate(m_pCamera);
    int width = 0, height = 0;
    const std::vector<std::uint32_t> pixels = ReadBackBuffer(&width, &height);
    return playcore_test::MatchesDeviceGolden(name, pixels, width, height, GetParam());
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

INSTANTIATE_TEST_SUITE_P(Devices, FxPictureTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gl" : "Software"; });

}  // namespace
