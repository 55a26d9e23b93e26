// The post-rendering chain: its record and the data records, the bad-input
// rules, the camera-motion blur, the chain depth, the frames the renderer
// skips, and the pictures of the zoom blur and the HDR composition on both
// drawing devices.
#include <gtest/gtest.h>

#include <cstring>

#include "gfx/core/camera.h"
#include "gfx/core/frame.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "render/pbuffer.h"
#include "render/post_rendering_fx.h"
#include "render/render_pass.h"
#include "tests/render/post/post_fixture.h"
#include "tests/support/golden.h"
#include "tools/samplegame/screen_fx_writers.h"

namespace posttest {
namespace {

using BlurFields = sample::BlurDataFields;

// The name has to equal the one Refs answers to, or the buffer's texture reference resolves to
// null.
kwn::Bytes BufferRecord(const char* texture = "screen") { return sample::PBufferRecord(texture); }

// The writer's record with the HDR level the test chooses in place of 3.
kwn::Bytes PostRecord(KwnObjectRef capture, KwnObjectRef overlay, std::uint32_t blurLevel, std::uint32_t hdrLevel) {
  kwn::Bytes out = sample::PostRenderingRecord(capture, overlay, blurLevel);
  // The HDR level is the last four bytes of the record, so it is overwritten in place and the
  // length stays the same.
  std::memcpy(out.data() + out.size() - 4, &hdrLevel, 4);
  return out;
}

kwn::Bytes BlurRecord(const BlurFields& f) { return sample::BlurDataRecord(f); }

kwn::Bytes HdrRecord(float alpha, std::uint32_t blend, std::uint8_t mode, const std::uint8_t* colour) {
  sample::HdrDataFields f;
  f.m_fAlpha = alpha;
  f.m_u32BlendIndex = blend;
  f.m_u8Mode = mode;
  // The caller has to pass at least four bytes of colour.
  std::memcpy(f.m_au8Colour, colour, 4);
  return sample::HdrDataRecord(f);
}

class PostRenderingTest : public PostTest {
 protected:
  void TearDown() override {
    // All objects release their data before the first is deleted, because they refer to one
    // another: the effect holds the buffer, for example. This runs before the base TearDown, while
    // the renderer still exists.
    for (CKObject* object : m_Objects) object->ReleaseData();
    for (CKObject* object : m_Objects) DeleteRegisteredObject(object, kDeleteFree);
    m_Objects.clear();
    if (m_pScreenTexture != nullptr) GfxTextureRelease(m_pScreenTexture);
    m_pScreenTexture = nullptr;
    if (m_pCameraFrame != nullptr) {
      // The camera is destroyed later, in the base TearDown, so it must let go of the frame before
      // the frame is destroyed here.
      GfxCameraSetFrame(Main(), nullptr);
      GfxFrameDestroy(m_pCameraFrame);
    }
    m_pCameraFrame = nullptr;
    PostTest::TearDown();
  }

  template <class T>
  T* Make() {
    auto* object = new T();
    // Ownership passes to the list; TearDown deletes the object.
    m_Objects.push_back(object);
    return object;
  }

  // A capture buffer and a post-rendering effect loaded with the levels,
  // the effect's AfterLoad run.
  CPostRenderingFx* LoadChain(std::uint32_t blurLevel, CKBase* overlay = nullptr) {
    // The raster's size hardly matters, because the first capture puts copy level 0 in its place.
    m_pScreenTexture = GfxTextureCreate(GfxRasterCreate(4, 4, 0, GfxRasterTypeTexture | GfxRasterFormat8888));
    m_Refs.m_pTexture = m_pScreenTexture;
    m_pBuffer = Make<CKPBuffer>();
    // The buffer is loaded before the effect, whose record refers to it by the name given out
    // below.
    EXPECT_EQ(LoadRecord(m_pBuffer, BufferRecord()), 1);
    auto* fx = Make<CPostRenderingFx>();
    const KwnObjectRef capture = m_Refs.Name(m_pBuffer);
    const KwnObjectRef over = overlay != nullptr ? m_Refs.Name(overlay) : kKwnNullRef;
    // The record carries an HDR level of 0, so a level of 3 read back from the effect cannot have
    // come from the file.
    EXPECT_EQ(LoadRecord(fx, PostRecord(capture, over, blurLevel, 0)), 1);
    EXPECT_EQ(fx->AfterLoad(kModeLevel), 1);
    return fx;
  }

  // The main camera on a frame of its own.
  GfxMatrix* CameraMatrix() {
    // The frame is made on first use, and later calls return the same matrix, so a test can hold
    // the pointer and change the camera between frames.
    if (m_pCameraFrame == nullptr) {
      m_pCameraFrame = GfxFrameCreate();
      GfxCameraSetFrame(Main(), m_pCameraFrame);
    }
    return GfxFrameGetMatrix(m_pCameraFrame);
  }

  // One frame as the renderer runs it: the effect's update, then the late
  // pass drawn with the main camera.
  void Frame(CPostRenderingFx* fx, float step) {
    // The total time stays at 0; the step is what the tests vary.
    m_Clock.Set(0.0f, step);
    // Each call has to count as a new frame, as the capture is stamped with the frame it ran in.
    AdvanceRenderFrameStamp();
    CRenderPass** passes = m_pRenderer->GetPasses();
    fx->Update(passes, &m_Clock, Main(), 0, 0.0f);
    // Nothing was queued, so the camera is not opened and no draw takes place. Tests tell this
    // case by the chain depth or the readers left over.
    if (passes[kLateRenderPass]->IsEmpty()) return;
    // A failed assertion here leaves Frame only; the calling test goes on to its own checks.
    ASSERT_NE(GfxCameraBeginUpdate(Main()), nullptr);
    passes[kLateRenderPass]->Draw(&m_Clock);
    GfxCameraEndUpdate(Main());
  }

  std::vector<CKObject*> m_Objects;
  CKPBuffer* m_pBuffer = nullptr;
  GfxTexture* m_pScreenTexture = nullptr;
  GfxFrame* m_pCameraFrame = nullptr;
};

TEST_F(PostRenderingTest, LoadKeepsTheHdrLevelAtThreeAndRequestsBothTargets) {
  ASSERT_TRUE(Start(64, 32));
  CPostRenderingFx* fx = LoadChain(2);
  EXPECT_EQ(fx->GetHdrLevel(), 3u) << "the level data's HDR level is replaced";
  EXPECT_EQ(fx->GetBlurLevel(), 2u);
  // Slots are handed out in order of request, so 0 and 1 show that the blur target is asked for
  // first.
  EXPECT_EQ(fx->GetBlurTarget(), 0);
  EXPECT_EQ(fx->GetHdrTarget(), 1);
  EXPECT_EQ(fx->GetCapture(), m_pBuffer);
  // Loading the buffer joined the pool; loading the effect added no second user.
  EXPECT_EQ(CKPBuffer::GetPoolUsers(), 1u);
  EXPECT_EQ(CKPBuffer::GetScreenTexture(), m_pScreenTexture);
  // One reference belongs to the fixture from creating the texture, the other to the pool.
  EXPECT_EQ(m_pScreenTexture->m_i32RefCount, 2) << "the pool holds one reference";
  bool registered = false;
  for (CKPtrListNode* node = m_pRenderer->GetRenderables().m_pHead; node != nullptr; node = node->m_pNext)
    registered = registered || node->m_pValue == m_pBuffer;
  EXPECT_TRUE(registered) << "the capture object is a per-frame renderable";
  EXPECT_FALSE(m_pBuffer->IsEnabled());
  EXPECT_TRUE(fx->IsKindOf(2765) && fx->IsKindOf(2701) && fx->IsKindOf(909));
  // The first capture gives the screen texture copy level 0; the last
  // release gives it its own raster back and drops the pool's reference.
  GfxRaster* const own = GfxTextureGetRaster(m_pScreenTexture);
  ASSERT_NE(own, nullptr);
  // Neither blur nor HDR is set, so without this flag the frame would have no reason to capture
  // the screen.
  fx->m_u32RenderFlags |= kPostRenderingKeepUpdating;
  Frame(fx, 0.02f);
  EXPECT_NE(CKPBuffer::GetScreenCopy(), nullptr);
  EXPECT_EQ(GfxTextureGetRaster(m_pScreenTexture), CKPBuffer::GetScreenCopy());
  // Released early to see the pool empty. TearDown calls ReleaseData on the same object again, so
  // a second call has to do no harm.
  m_pBuffer->ReleaseData();
  EXPECT_EQ(CKPBuffer::GetPoolUsers(), 0u);
  EXPECT_EQ(GfxTextureGetRaster(m_pScreenTexture), own);
  EXPECT_EQ(m_pScreenTexture->m_i32RefCount, 1);
}

TEST_F(PostRenderingTest, BadReferencesAndLevelsAreRefused) {
  ASSERT_TRUE(Start(64, 32));
  // This object resolves as a reference, but it is neither a capture buffer nor a renderable, so
  // it serves for both wrong kinds.
  auto* notABuffer = Make<CBlurData>();
  auto* fx = Make<CPostRenderingFx>();
  const KwnObjectRef other = m_Refs.Name(notABuffer);
  // A blur level above 3: no blur target, the HDR target still comes.
  EXPECT_EQ(LoadRecord(fx, PostRecord(other, other, 4, 3)), 1);
  EXPECT_EQ(fx->GetCapture(), nullptr) << "the capture must be a CKPBuffer";
  EXPECT_EQ(fx->GetOverlay(), nullptr) << "the overlay must be a renderable";
  fx->AfterLoad(kModeLevel);
  EXPECT_EQ(fx->GetBlurTarget(), -1);
  // The HDR target gets slot 0 here, since the refused blur level took none.
  EXPECT_EQ(fx->GetHdrTarget(), 0);
  // Update and Draw run without the references.
  fx->m_u32RenderFlags |= kPostRenderingKeepUpdating;
  Frame(fx, 0.02f);
  // A record cut off.
  kwn::Bytes cut = PostRecord(other, other, 1, 3);
  // Two of the four bytes of the last field are missing, so the load has to fail at the very end
  // of the record.
  cut.resize(cut.size() - 2);
  EXPECT_EQ(LoadRecord(Make<CPostRenderingFx>(), cut), 0);
  kwn::Bytes cutBuffer = BufferRecord();
  cutBuffer.resize(12);
  EXPECT_EQ(LoadRecord(Make<CKPBuffer>(), cutBuffer), 0);
  EXPECT_EQ(CKPBuffer::GetPoolUsers(), 0u) << "a buffer that failed to load does not join the pool";
}

TEST_F(PostRenderingTest, DataRecordsReadInOrderAndRefuseBlendIndicesAboveThree) {
  ASSERT_TRUE(Start(64, 32));
  BlurFields fields;
  // Each field gets a value of its own, so that two fields read in the wrong order would show.
  fields.m_u32BlendIndex = 2, fields.m_u8Mode = 1, fields.m_fCentreShift = 0.25f, fields.m_u8LayerCount = 5;
  const std::uint8_t colour[4] = {10, 20, 30, 40};
  std::memcpy(fields.m_au8Colour, colour, 4);
  auto* blur = Make<CBlurData>();
  ASSERT_EQ(LoadRecord(blur, BlurRecord(fields)), 1);
  EXPECT_EQ(blur->m_u32BlendIndex, 2u);
  EXPECT_EQ(blur->m_u8Mode, 1);
  EXPECT_EQ(blur->m_fCentreShift, 0.25f);
  // Not set above: 0.2 is the default of the writer's fields, which shows that fields left alone
  // also arrive in their place.
  EXPECT_EQ(blur->m_fCentreAlpha, 0.2f);
  EXPECT_EQ(blur->m_u8LayerCount, 5);
  EXPECT_EQ(std::memcmp(blur->GetColour(), colour, 4), 0);
  EXPECT_TRUE(blur->IsUsable());
  auto* hdr = Make<CHDRData>();
  ASSERT_EQ(LoadRecord(hdr, HdrRecord(0.5f, 3, 1, colour)), 1);
  EXPECT_EQ(hdr->m_fAlpha, 0.5f);
  EXPECT_EQ(hdr->m_u32BlendIndex, 3u);
  EXPECT_EQ(hdr->m_u8Mode, 1);
  EXPECT_EQ(std::memcmp(hdr->GetColour(), colour, 4), 0);

  // 4 is the first index outside 0 to 3. The load still returns 1, and IsUsable is what reports
  // the refusal.
  fields.m_u32BlendIndex = 4;
  auto* badBlur = Make<CBlurData>();
  EXPECT_EQ(LoadRecord(badBlur, BlurRecord(fields)), 1);
  EXPECT_FALSE(badBlur->IsUsable());
  auto* badHdr = Make<CHDRData>();
  EXPECT_EQ(LoadRecord(badHdr, HdrRecord(0.5f, 9, 1, colour)), 1);
  EXPECT_FALSE(badHdr->IsUsable());
  kwn::Bytes cut = HdrRecord(0.5f, 1, 1, colour);
  // A single missing byte is enough to fail the load.
  cut.pop_back();
  EXPECT_EQ(LoadRecord(Make<CHDRData>(), cut), 0);

  // Refused data is not composed: the chain is not even built for it.
  CPostRenderingFx* fx = LoadChain(1);
  fx->SetBlur(badBlur);
  fx->SetHdr(badHdr);
  // The keep-updating flag is not set, so only usable data could have started the chain.
  Frame(fx, 0.02f);
  EXPECT_EQ(fx->GetLastChainDepth(), 0u);
}

TEST_F(PostRenderingTest, MotionBlurFollowsTheCameraWithAStepOfAtLeastOneHundredth) {
  ASSERT_TRUE(Start(128, 96));
  CPostRenderingFx* fx = LoadChain(1);
  BlurFields fields;
  // The factors are picked for easy sums: the turn counts double, forward motion once and divided
  // by 10 for the strength, the centre moves by 0.1 per unit of turn, and the inset step is 2 per
  // unit of motion.
  fields.m_u8Mode = 1, fields.m_fCentreShift = 0.1f, fields.m_fTurnFactor = 2.0f, fields.m_fForwardFactor = 1.0f;
  fields.m_fForwardDivisor = 10.0f, fields.m_fInsetStep = 2.0f;
  auto* blur = Make<CBlurData>();
  ASSERT_EQ(LoadRecord(blur, BlurRecord(fields)), 1);
  GfxMatrix* m = CameraMatrix();
  // Idle frames keep the previous camera fresh.
  m->right = {1, 0, 0}, m->up = {0, 1, 0}, m->at = {0, 0, 1}, m->pos = {5, 0, 0};
  // This frame runs without a blur and only records the camera, so the first case below compares
  // against the same pose and finds no motion.
  Frame(fx, 0.02f);
  fx->SetBlur(blur);

  struct Case {
    const char* what;
    float step;
    GfxV3d at;
    GfxV3d pos;
    // Short step: the turn is 0.001 / 0.01 = 0.1, so the centre is 0.5 - 0.1 * 0.1 = 0.49, the
    // strength 0.1 * 2 = 0.2 and the inset step 0.2 * 2 = 0.4. Fast turn: 0.5 / 0.01 = 50, so the
    // centre is 0.5 - 50 * 0.1 = -4.5 and the strength 100 is cut to 1, but the inset step is 100
    // * 2 = 200, taken before the cut.
    float centreX, centreY, strength, insetStep;
  } const cases[] = {
      // A still camera: no turn, no forward motion, nothing composed.
      {"still", 0.02f, {0, 0, 1}, {5, 0, 0}, 0.5f, 0.5f, 0.0f, 0.0f},
      // at moves 0.001 along right in 0.001 s, counted as 0.01 s: turn-x 0.1.
      {"short step", 0.001f, {0.001f, 0, 1}, {5, 0, 0}, 0.49f, 0.5f, 0.2f, 0.4f},
      // Forward 0.5 in 0.1 s: forward term 5, over the divisor 0.5 > 0.
      {"forward", 0.1f, {0.001f, 0, 1}, {5, 0, 0.5f}, 0.5f, 0.5f, 0.5f, 10.0f},
      // A fast turn is clamped to full strength.
      {"fast turn", 0.01f, {0.001f, 0.5f, 1}, {5, 0, 0.5f}, 0.5f, -4.5f, 1.0f, 200.0f},
  };
  // The order of the cases matters: each frame is measured against the camera of the one before.
  // The forward case repeats the earlier at vector so that its turn is zero, and the fast turn
  // repeats the position so that its forward motion is zero.
  for (const Case& c : cases) {
    m->at = c.at;
    m->pos = c.pos;
    Frame(fx, c.step);
    EXPECT_NEAR(fx->GetBlurCentreX(), c.centreX, 1e-4f) << c.what;
    EXPECT_NEAR(fx->GetBlurCentreY(), c.centreY, 1e-4f) << c.what;
    EXPECT_NEAR(fx->GetBlurStrength(), c.strength, 1e-4f) << c.what;
    // In the forward case the term 5 gives an inset step of 5 * 2 = 10 although the strength is 5
    // / 10 = 0.5; the divisor acts on the strength alone.
    EXPECT_NEAR(fx->GetLastInsetStep(), c.insetStep, 1e-3f) << c.what;
  }
  EXPECT_EQ(CKPBuffer::GetTargetUsers(fx->GetBlurTarget()), 0u) << "the blur target's user is given back";
}

TEST_F(PostRenderingTest, ChainDepthFollowsWhatIsSwitchedOn) {
  ASSERT_TRUE(Start(128, 96));
  CPostRenderingFx* fx = LoadChain(1);
  auto* blur = Make<CBlurData>();
  ASSERT_EQ(LoadRecord(blur, BlurRecord(BlurFields{})), 1);
  const std::uint8_t white[4] = {255, 255, 255, 255};
  auto* hdr = Make<CHDRData>();
  ASSERT_EQ(LoadRecord(hdr, HdrRecord(0.5f, 2, 1, white)), 1);
  struct Case {
    bool blur, hdr;
    // The blur alone gives 1, equal to the loaded blur level, and HDR gives 3, equal to its fixed
    // level. With both on the deeper chain wins; the depths are not added.
    std::uint32_t depth;
  } const cases[] = {{true, false, 1}, {false, true, 3}, {true, true, 3}, {false, false, 0}};
  for (const Case& c : cases) {
    // The same effect serves all cases, so both slots are set each time, to null where the case
    // leaves one off.
    fx->SetBlur(c.blur ? blur : nullptr);
    fx->SetHdr(c.hdr ? hdr : nullptr);
    // Needed for the last case, where nothing is composed but the capture is still expected to
    // run.
    fx->m_u32RenderFlags |= kPostRenderingKeepUpdating;
    // Taken before the frame and compared after it: the update adds a reader and the draw uses it
    // up, so the count must come back to where it was.
    const std::uint16_t readers = CKPBuffer::GetCaptureReaders();
    Frame(fx, 0.02f);
    EXPECT_EQ(fx->GetLastChainDepth(), c.depth) << "blur " << c.blur << " hdr " << c.hdr;
    EXPECT_EQ(CKPBuffer::GetCaptureReaders(), readers) << "one reader joined and one used the capture";
    EXPECT_EQ(CKPBuffer::GetCaptureStamp(), GetRenderFrameStamp()) << "the capture ran this frame";
  }
}

TEST_F(PostRenderingTest, NothingIsDrawnWithoutTheTargetOptionOrWhenTheSceneWasSkipped) {
  ASSERT_TRUE(Start(64, 32));
  CPostRenderingFx* fx = LoadChain(1);
  const std::uint8_t white[4] = {255, 255, 255, 255};
  auto* hdr = Make<CHDRData>();
  ASSERT_EQ(LoadRecord(hdr, HdrRecord(1.0f, 2, 0, white)), 1);
  fx->SetHdr(hdr);
  // Clears the options word that Start filled in, while the HDR data stays usable, so the missing
  // option is the only thing that stops the capture.
  m_pGraphic->m_u32Options = 0;
  Frame(fx, 0.02f);
  EXPECT_EQ(CKPBuffer::GetScreenCopy(), nullptr) << "no capture without the option";
  EXPECT_EQ(CKPBuffer::GetCaptureReaders(), 1u) << "the draw did not run, so the reader stays";
  EXPECT_TRUE(fx->IsEnabled());
  // The effect was enabled just before with the same data, so the change comes from this flag
  // alone.
  m_pRenderer->m_u32Flags |= CRenderer::kSkip3D;
  EXPECT_FALSE(fx->IsEnabled()) << "a frame without the main scene has no post-rendering";
}

// A picture with hard edges for the blur and the bright pass to act on.
std::uint32_t Shapes(int x, int y, int w, int h) {
  // At 256 x 192 the radius is 48 and the comparison is strict: (128, 49) lies in the disc, but
  // (128, 48) does not. There 128 / 16 + 48 / 16 = 11 is odd, so it takes the dark colour.
  const int cx = x - w / 2, cy = y - h / 2;
  if (cx * cx + cy * cy < (h / 4) * (h / 4)) return 0xFFF0E040u;
  if ((x / 16 + y / 16) % 2 == 0) return 0xFF2050A0u;
  return 0xFF102030u;
}

struct PictureCase {
  const char* golden;
  bool blur;
  bool hdr;
};

// The parameter is the device, true for OpenGL. Both devices are held to the same golden with the
// same tolerance.
class PostPictures : public PostRenderingTest, public testing::WithParamInterface<bool> {
 protected:
  void Draw(const PictureCase& c) {
    // A skip returns from Draw, not from the test itself, so the tests below must do nothing after
    // calling it.
    if (!Start(256, 192, GetParam())) GTEST_SKIP() << "no OpenGL 4.5 context";
    GfxRaster* picture = Picture(256, 192, Shapes);
    ASSERT_NE(picture, nullptr);
    CPostRenderingFx* fx = LoadChain(1);
    BlurFields fields;
    fields.m_fInset = 1.0f, fields.m_fInsetStep = 1.5f, fields.m_u8LayerCount = 8, fields.m_fLayerAlpha = 0.9f;
    // The alpha is set to 1 here because no node animates it in this test, so the blur shows at
    // its full amount.
    fields.m_fCentreAlpha = 0.0f, fields.m_fAlpha = 1.0f;
    auto* blur = Make<CBlurData>();
    ASSERT_EQ(LoadRecord(blur, BlurRecord(fields)), 1);
    const std::uint8_t warm[4] = {255, 220, 160, 255};
    auto* hdr = Make<CHDRData>();
    ASSERT_EQ(LoadRecord(hdr, HdrRecord(0.75f, 2, 1, warm)), 1);
    // Both data objects are loaded in each case, and only the ones the case asks for reach the
    // effect, so the two pictures differ in nothing else.
    fx->SetBlur(c.blur ? blur : nullptr);
    fx->SetHdr(c.hdr ? hdr : nullptr);
    // The scene has to be drawn first, as the chain captures what is already in the frame buffer.
    // The read comes after Frame, once the camera's update has ended.
    DrawScene(picture);
    Frame(fx, 0.02f);
    EXPECT_TRUE(playcore_test::MatchesGolden(c.golden, ReadRaster(Main()->m_pFrameBuffer), 256, 192, 4, 0.002))
        << (GetParam() ? "OpenGL device" : "software device");
  }
};

TEST_P(PostPictures, ZoomBlur) { Draw({"post_zoom_blur", true, false}); }
TEST_P(PostPictures, HdrComposition) { Draw({"post_hdr_composition", false, true}); }

// The suffix in each test's name tells the device, so a failing picture can be run again on its
// own.
INSTANTIATE_TEST_SUITE_P(Devices, PostPictures, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Gl" : "Software"; });

}  // namespace
}  // namespace posttest
