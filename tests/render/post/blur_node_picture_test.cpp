// The blur effect's node switching the post-rendering zoom blur on, half-way along its amount
// curve, on either device against the software device's golden.
#include <gtest/gtest.h>

#include <vector>

#include "core/objects/core_manager.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/camera.h"
#include "gfx/core/raster.h"
#include "fx/screen_passes.h"
#include "gfx/core/texture.h"
#include "render/pbuffer.h"
#include "render/post_rendering_fx.h"
#include "render/render_pass.h"
#include "tests/render/post/post_fixture.h"
#include "tests/support/golden.h"
#include "tools/samplegame/screen_fx_writers.h"

namespace {

// The level's post-rendering effect, as the core manager's first object of its type.
class BlurPictureCore : public CKCoreManager {
  K_CLASS(BlurPictureCore, CKCoreManager, kFamilyLogic, 733)
 public:
  // Answers for the effect's type id with m_pPost, which stays null until the test sets it; a
  // lookup for another type gets null.
  CKObject* FindFirstObjectOfType(TypeId typeId) override {
    return typeId == CPostRenderingFx::kTypeId ? m_pPost : nullptr;
  }
  CKObject* m_pPost = nullptr;
};

// Hard edges for the blur to act on.
std::uint32_t BlurPictureShapes(int x, int y, int w, int h) {
  // On the 256 x 192 picture the disc has a radius of 192 / 4 = 48 around (128, 96), and the rest
  // is a checkerboard of 16-pixel squares: (0, 0) is blue and (16, 0) is dark.
  const int cx = x - w / 2, cy = y - h / 2;
  if (cx * cx + cy * cy < (h / 4) * (h / 4)) return 0xFFF0E040u;
  if ((x / 16 + y / 16) % 2 == 0) return 0xFF2050A0u;
  return 0xFF102030u;
}

// The parameter picks the device: true for OpenGL, false for software.
class BlurPicture : public posttest::PostTest, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    // The global must stop pointing at m_Core, which lives in this fixture and dies with it.
    if (g_pYellowPages != nullptr) g_pYellowPages->m_pCoreManager = m_pFormerCore;
    // Two passes, so that each object lets go of its data while the others still exist, and only
    // then are they deleted.
    for (CKObject* object : m_Objects) object->ReleaseData();
    for (CKObject* object : m_Objects) DeleteRegisteredObject(object, kDeleteFree);
    m_Objects.clear();
    if (m_pScreenTexture != nullptr) GfxTextureRelease(m_pScreenTexture);
    posttest::PostTest::TearDown();
  }

  template <class T>
  T* Make() {
    auto* object = new T();
    // The fixture owns the object from here on; TearDown deletes it, so a test must not.
    m_Objects.push_back(object);
    return object;
  }

  BlurPictureCore m_Core;
  CKCoreManager* m_pFormerCore = nullptr;
  std::vector<CKObject*> m_Objects;
  GfxTexture* m_pScreenTexture = nullptr;
};

TEST_P(BlurPicture, AnAnimatedBlurHalfWayAlongItsCurve) {
  if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  if (!Start(256, 192, GetParam())) GTEST_SKIP() << "no OpenGL 4.5 context";
  GfxRaster* picture = Picture(256, 192, BlurPictureShapes);
  ASSERT_NE(picture, nullptr);
  m_pScreenTexture = GfxTextureCreate(GfxRasterCreate(4, 4, 0, GfxRasterTypeTexture | GfxRasterFormat8888));
  // The buffer's record below names its texture "screen", and the references resolve that name to
  // this texture.
  m_Refs.m_pTexture = m_pScreenTexture;
  auto* buffer = Make<CKPBuffer>();
  ASSERT_EQ(LoadRecord(buffer, sample::PBufferRecord("screen")), 1);
  CPostRenderingFx& post = *Make<CPostRenderingFx>();
  ASSERT_EQ(LoadRecord(&post, sample::PostRenderingRecord(m_Refs.Name(buffer), kKwnNullRef, 1)), 1);
  ASSERT_EQ(post.AfterLoad(kModeLevel), 1);
  // Saved before the swap so that TearDown can put it back.
  m_pFormerCore = g_pYellowPages->m_pCoreManager;
  g_pYellowPages->m_pCoreManager = &m_Core;
  m_Core.m_pPost = &post;

  sample::BlurDataFields fields;
  fields.m_fInset = 1.0f, fields.m_fInsetStep = 1.5f, fields.m_u8LayerCount = 8, fields.m_fLayerAlpha = 0.9f;
  fields.m_fCentreAlpha = 0.0f;
  CBlurData& parameters = *Make<CBlurData>();
  ASSERT_EQ(LoadRecord(&parameters, sample::BlurDataRecord(fields)), 1);
  CKBlurFxData data;
  data.m_pParameters = &parameters;
  data.m_u8Flags = CKBlurFxData::kAnimated;
  data.m_fDuration = 2.0f;
  // The curve runs from (0, 0) to (1, 1), so half-way along it the amount is 0.5.
  data.m_Keys = {{0.0f, 0.0f}, {1.0f, 1.0f}};
  CKBlurNodeFx node;
  node.SetData(&data);
  node.Start();
  posttest::TestClock half;
  // The total time is 0 and the step 0.5: a single update carries the node to the middle of the
  // curve.
  half.Set(0.0f, 0.5f);
  node.Update(&half);
  EXPECT_FLOAT_EQ(parameters.m_fAlpha, 0.5f);
  // The amount was written into the parameters object itself, and the effect holds that same
  // object, so the draw below uses an alpha of 0.5.
  ASSERT_EQ(post.m_pActiveBlur, &parameters);

  // The scene has to be in the frame buffer before the late pass draws, since the blur works on a
  // capture of it.
  DrawScene(picture);
  m_Clock.Set(0.0f, 0.02f);
  AdvanceRenderFrameStamp();
  CRenderPass** passes = m_pRenderer->GetPasses();
  post.Update(passes, &m_Clock, Main(), 0, 0.0f);
  ASSERT_FALSE(passes[kLateRenderPass]->IsEmpty()) << "the blur pass is on";
  ASSERT_NE(GfxCameraBeginUpdate(Main()), nullptr);
  passes[kLateRenderPass]->Draw(&m_Clock);
  GfxCameraEndUpdate(Main());
  // The software device exactly; the OpenGL device within the post-rendering pictures' figure.
  const std::vector<std::uint32_t> pixels = ReadRaster(Main()->m_pFrameBuffer);
  if (GetParam())
    EXPECT_TRUE(playcore_test::MatchesGolden("fx_blur_half", pixels, 256, 192, 4, 0.002)) << "OpenGL device";
  else
    EXPECT_TRUE(playcore_test::MatchesGolden("fx_blur_half", pixels, 256, 192, 0, 0.0)) << "software device";
  node.Stop();
  EXPECT_EQ(post.m_u32RenderFlags & kScreenFxActive, 0u);
  // The parameters and the effect are both deleted in TearDown, so the effect must not keep a
  // pointer to the parameters until then.
  post.m_pActiveBlur = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Devices, BlurPicture, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gl" : "Software"; });

}  // namespace
