// The render-target pool: the copy chain sized from the screen, the target
// slots, the user and reader counts, and the capture into copy level 0.
#include <gtest/gtest.h>

#include "gfx/core/raster.h"
#include "render/pbuffer.h"
#include "tests/render/post/post_fixture.h"

namespace posttest {
namespace {

using PoolTest = PostTest;

// Each side is rounded down to a power of two and halved: 800 and 600 both give 512, then 256,
// while 1024 x 768 gives 1024 and 512, then 512 x 256. Each further level halves both sides again.
TEST_F(PoolTest, ChainIsHalfTheLargestPowersOfTwoAndHalvesPerLevel) {
  struct Case {
    int width, height;
    int sizes[4][2];
  } const cases[] = {
      {800, 600, {{256, 256}, {128, 128}, {64, 64}, {32, 32}}},
      {1024, 768, {{512, 256}, {256, 128}, {128, 64}, {64, 32}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    ASSERT_TRUE(Start(c.width, c.height));
    // This is the pool's single user, so the one ReleasePool at the end of the round is the last
    // release and empties it.
    CKPBuffer::AddPoolUser();
    std::int32_t w = 0, h = 0;
    CKPBuffer::GetCachedScreenSize(&w, &h);
    EXPECT_EQ(w, -1) << "no size is cached before the first capture";
    EXPECT_EQ(CKPBuffer::GetScreenCopy(), nullptr);
    // The null result is not a failure: the same call builds the four copy levels checked below.
    EXPECT_EQ(CKPBuffer::UpdateTargets(), nullptr) << "the extra copy is never made";
    for (int k = 0; k < 4; ++k) {
      const GfxRaster* level = CKPBuffer::GetCopyLevel(k);
      ASSERT_NE(level, nullptr) << "level " << k;
      EXPECT_EQ(level->m_i32Width, c.sizes[k][0]) << "level " << k;
      EXPECT_EQ(level->m_i32Height, c.sizes[k][1]) << "level " << k;
      EXPECT_EQ(level->m_u8Type, GfxRasterTypeCameraTexture) << "level " << k;
    }
    EXPECT_EQ(CKPBuffer::GetScreenCopy(), CKPBuffer::GetCopyLevel(0));
    CKPBuffer::ReleasePool();
    EXPECT_EQ(CKPBuffer::GetScreenCopy(), nullptr) << "the last user's release empties the pool";
    // Each size needs an engine and window of its own, so the fixture is taken down and set up by
    // hand. The closing SetUp also leaves a state that the framework's own TearDown can undo after
    // the last round.
    TearDown();
    SetUp();
  }
}

TEST_F(PoolTest, SlotsAreBuiltOnlyWhenMarkedAndAFifthRequestIsRefused) {
  ASSERT_TRUE(Start(800, 600));
  CKPBuffer::AddPoolUser();
  // The first argument is a copy level and the result a slot number, handed out in order of
  // request. With the 800 x 600 chain, level 1 gives 128 x 128, level 3 gives 32 x 32 and level -1
  // gives 8 x 8, below the smallest copy.
  EXPECT_EQ(CKPBuffer::RequestRenderTarget(1, 0), 0);
  EXPECT_EQ(CKPBuffer::RequestRenderTarget(3, 0), 1);
  EXPECT_EQ(CKPBuffer::RequestRenderTarget(-1, 0), 2);
  EXPECT_EQ(CKPBuffer::RequestRenderTarget(2, 1), 3);
  // Level 0 is a valid request, as the counting test shows, so this refusal comes from the slot
  // count alone.
  EXPECT_EQ(CKPBuffer::RequestRenderTarget(0, 0), -1) << "four slots at most";
  EXPECT_EQ(CKPBuffer::GetTargetCount(), 4u);
  EXPECT_EQ(CKPBuffer::GetTargetRaster(0), nullptr) << "slots are built by the next capture";
  CKPBuffer::UpdateTargets();
  const struct {
    int slot, width, height, depth;
  } built[] = {{0, 128, 128, 24}, {1, 32, 32, 24}, {2, 8, 8, 24}, {3, 64, 64, 8}};
  for (const auto& b : built) {
    const GfxRaster* raster = CKPBuffer::GetTargetRaster(b.slot);
    ASSERT_NE(raster, nullptr) << "slot " << b.slot;
    EXPECT_EQ(raster->m_i32Width, b.width) << "slot " << b.slot;
    EXPECT_EQ(raster->m_i32Height, b.height) << "slot " << b.slot;
  }
  EXPECT_EQ(CKPBuffer::GetTargetRaster(3)->m_u8Type, GfxRasterTypeTexture) << "the alpha format is an 8-bit texture";
  // An unchanged screen size rebuilds nothing.
  GfxRaster* const copy = CKPBuffer::GetScreenCopy();
  // The pointers are compared after the second call, so a raster that was rebuilt at the same size
  // would be noticed.
  GfxRaster* const target = CKPBuffer::GetTargetRaster(0);
  CKPBuffer::UpdateTargets();
  EXPECT_EQ(CKPBuffer::GetScreenCopy(), copy);
  EXPECT_EQ(CKPBuffer::GetTargetRaster(0), target);
  // Levels outside the chain are refused.
  CKPBuffer::ReleasePool();
  // The release emptied the slots, so the refusals below come from the level and not from a full
  // table; -1 to 3 is the accepted range.
  CKPBuffer::AddPoolUser();
  EXPECT_EQ(CKPBuffer::RequestRenderTarget(4, 0), -1);
  EXPECT_EQ(CKPBuffer::RequestRenderTarget(-2, 0), -1);
  EXPECT_EQ(CKPBuffer::GetTargetCount(), 0u);
}

TEST_F(PoolTest, CountsNeverDropBelowZero) {
  ASSERT_TRUE(Start(64, 32));
  // A release without a user must leave the count at zero, since an unsigned count would wrap
  // round and the pool would never look empty again.
  CKPBuffer::ReleasePool();
  EXPECT_EQ(CKPBuffer::GetPoolUsers(), 0u);
  CKPBuffer::AddPoolUser();
  CKPBuffer::AddPoolUser();
  CKPBuffer::ReleasePool();
  EXPECT_EQ(CKPBuffer::GetPoolUsers(), 1u);
  // No reader has joined, so using the capture has nothing to take away.
  CKPBuffer::UseCapture();
  EXPECT_EQ(CKPBuffer::GetCaptureReaders(), 0u);
  const std::int32_t slot = CKPBuffer::RequestRenderTarget(0, 0);
  // A new slot starts without users, so this release is one too many and is ignored; the next
  // AddTargetUser then counts to 1, not 0.
  CKPBuffer::ReleaseTargetUser(slot);
  EXPECT_EQ(CKPBuffer::GetTargetUsers(slot), 0u);
  CKPBuffer::AddTargetUser(slot);
  EXPECT_EQ(CKPBuffer::GetTargetUsers(slot), 1u);
  CKPBuffer::ReleasePool();
  // One user was left, so the first release empties the pool and this second one is surplus.
  CKPBuffer::ReleasePool();
  EXPECT_EQ(CKPBuffer::GetPoolUsers(), 0u);
  EXPECT_EQ(CKPBuffer::GetTargetCount(), 0u);
}

TEST_F(PoolTest, SubRasterRectangleIsAFractionOfItsParent) {
  ASSERT_TRUE(Start(64, 32));
  float l, r, t, b;
  // Without a raster the answer is the whole texture. The outputs come as left, right, top,
  // bottom.
  CKPBuffer::GetSubRasterUV(nullptr, &l, &r, &t, &b);
  EXPECT_EQ((std::vector<float>{l, r, t, b}), (std::vector<float>{0, 1, 0, 1}));
  GfxRaster* whole = GfxRasterCreate(64, 32, 0, GfxRasterTypeTexture | GfxRasterFormat8888);
  m_Rasters.push_back(whole);
  CKPBuffer::GetSubRasterUV(whole, &l, &r, &t, &b);
  EXPECT_EQ((std::vector<float>{l, r, t, b}), (std::vector<float>{0, 1, 0, 1}));
  // A stack copy turned into a sub-raster by hand. It stays out of m_Rasters, because only the
  // parent was created by the engine and may be destroyed through it.
  GfxRaster sub = *whole;
  sub.m_pParent = whole;
  sub.m_i16OffsetX = 16;
  sub.m_i16OffsetY = 8;
  sub.m_i32Width = 32;
  sub.m_i32Height = 16;
  CKPBuffer::GetSubRasterUV(&sub, &l, &r, &t, &b);
  // Horizontally 16 / 64 = 0.25 and (16 + 32) / 64 = 0.75; vertically 8 / 32 = 0.25 and (8 + 16) /
  // 32 = 0.75.
  EXPECT_EQ((std::vector<float>{l, r, t, b}), (std::vector<float>{0.25f, 0.75f, 0.25f, 0.75f}));
}

}  // namespace
}  // namespace posttest
