// Dynamic and static vertex buffers on the recording device.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/core/d3d9/buffer.h"
#include "gfx/core/d3d9/camera_frame.h"
#include "tests/gfx/d3d9/im_test_fixture.h"

using namespace d3d9;

namespace d3d9test {
namespace {

class BufferTest : public ImmediateTest {
 protected:
  // Locks and unlocks; answers the base vertex index.
  std::uint32_t LockDynamic(std::uint32_t stride, std::uint32_t count) {
    IDirect3DVertexBuffer9* buffer = nullptr;
    void* pointer = nullptr;
    // The start value is one no test expects, so a lock that succeeds without writing the base
    // can't pass for base 0.
    std::uint32_t base = 0xFFFFFFFFu;
    EXPECT_TRUE(GfxD3D9DynamicVertexBufferLock(stride, count, &buffer, &pointer, &base));
    EXPECT_NE(pointer, nullptr);
    EXPECT_TRUE(GfxD3D9VertexBufferUnlock(buffer));
    return base;
  }
};

TEST_F(BufferTest, DynamicLocksAppendRoundToTheStrideAndDiscardOncePerFrame) {
  ASSERT_TRUE(StartOn(false, 64, 32));
  GfxD3D9DynamicVertexBuffersNewFrame();
  // Read after the new frame, because starting a frame moves on to the next slot.
  const std::uint32_t slot = GfxD3D9GetCurrentDynamicSlot();
  // Drops the calls made while starting, so the four entries counted below come from the two locks
  // alone.
  TakeLog();
  EXPECT_EQ(LockDynamic(28, 1), 0u);
  // 28 bytes used: a 12-byte stride starts at 36, vertex 3.
  EXPECT_EQ(LockDynamic(12, 2), 3u);
  // The second lock starts at 36 and takes 2 * 12 = 24 bytes, which leaves 60 used. The 8 bytes
  // skipped between 28 and 36 count as used too.
  EXPECT_EQ(GfxD3D9GetDynamicSlot(slot).m_u32Used, 60u);
  const std::vector<std::string> locks = Matching(TakeLog(), "VertexBuffer#");
  ASSERT_EQ(locks.size(), 4u);  // two locks, two unlocks
  // 10240 is 0x2800, D3DLOCK_DISCARD with D3DLOCK_NOSYSLOCK. The second lock's 6144 is 0x1800,
  // with D3DLOCK_NOOVERWRITE in place of the discard, since a second discard would throw away the
  // 28 bytes already written.
  EXPECT_NE(locks[0].find(".Lock(0, 28, 10240)"), std::string::npos) << locks[0];
  EXPECT_NE(locks[2].find(".Lock(36, 24, 6144)"), std::string::npos) << locks[2];

  GfxD3D9DynamicVertexBuffersNewFrame();
  EXPECT_EQ(GfxD3D9GetCurrentDynamicSlot(), (slot + 1) % kGfxD3D9DynamicSlots);
  EXPECT_EQ(GfxD3D9GetDynamicSlot(slot).m_u32Used, 0u);
  EXPECT_EQ(LockDynamic(16, 4), 0u);
}

TEST_F(BufferTest, ALockLargerThanASlotGrowsTheNextSlotFromThePool) {
  ASSERT_TRUE(StartOn(false, 64, 32));
  ASSERT_EQ(GfxD3D9CountDynamicPoolRecords(), 4);
  const std::uint32_t slot = GfxD3D9GetCurrentDynamicSlot();
  // Puts 1600 bytes into the current slot first, so the large lock that follows meets a slot
  // already in use.
  EXPECT_EQ(LockDynamic(16, 100), 0u);
  const std::uint32_t bytes = 300 * 1024;
  // 300 vertices of 1024 bytes are 307200 bytes. They go to the start of the next slot, hence base
  // 0 again.
  EXPECT_EQ(LockDynamic(1024, 300), 0u);
  const std::uint32_t next = (slot + 1) % kGfxD3D9DynamicSlots;
  EXPECT_EQ(GfxD3D9GetCurrentDynamicSlot(), next);
  EXPECT_EQ(GfxD3D9GetDynamicSlot(next).m_u32Size, bytes);
  EXPECT_EQ(GfxD3D9CountDynamicPoolRecords(), 4) << "the slot's own record took the larger buffer";
  // The slot keeps its size from frame to frame.
  for (int frame = 0; frame < 4; ++frame) GfxD3D9DynamicVertexBuffersNewFrame();
  EXPECT_EQ(GfxD3D9GetDynamicSlot(next).m_u32Size, bytes);
  // A device reset brings every slot back with its buffer.
  GfxD3D9CameraFrameReleaseResources();
  EXPECT_EQ(GfxD3D9GetDynamicSlot(0).m_pBuffer, nullptr);
  // Direct3D 9 refuses a reset while default-pool resources are alive, so the release has to come
  // first and the restore after it.
  ASSERT_TRUE(GfxD3D9GetDriver()->m_pDevice->Reset(&GfxD3D9GetDriver()->m_PresentParameters) == D3D_OK);
  ASSERT_TRUE(GfxD3D9CameraFrameRestoreResources());
  for (std::uint32_t i = 0; i < kGfxD3D9DynamicSlots; ++i) {
    EXPECT_NE(GfxD3D9GetDynamicSlot(i).m_pBuffer, nullptr);
    // The grown 300 KB size does not survive the reset; that slot too is back at the standard
    // size.
    EXPECT_EQ(GfxD3D9GetDynamicSlot(i).m_u32Size, kGfxD3D9DynamicSlotBytes);
  }
  EXPECT_EQ(GfxD3D9CountDynamicPoolRecords(), 4);
}

TEST_F(BufferTest, StaticRegionsShareOneBufferAndMergeWhenFreed) {
  ASSERT_TRUE(StartOn(false, 64, 32));
  constexpr std::uint32_t kStride = 24;
  IDirect3DVertexBuffer9* buffers[3] = {};
  std::uint32_t offsets[3] = {};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(GfxD3D9CreateVertexBuffer(kStride, 240, &buffers[i], &offsets[i]));
  EXPECT_EQ(buffers[0], buffers[1]);
  EXPECT_EQ(buffers[1], buffers[2]);
  EXPECT_EQ(offsets[1], 240u);
  EXPECT_EQ(offsets[2], 480u);
  std::uint32_t total = 0;
  EXPECT_EQ(GfxD3D9CountStaticFreeRegions(kStride, &total), 1);
  // The three regions take 3 * 240 = 720 bytes, so the free total plus 720 is the size of the
  // whole buffer.
  const std::uint32_t regionBytes = total + 720;
  EXPECT_EQ(regionBytes % kStride, 0u);
  EXPECT_GE(regionBytes, kGfxD3D9StaticRegionBytes);

  // The outer two go first. The first has a used neighbour and stays alone, while the third joins
  // the free tail behind it, which makes two free regions. Freeing the middle one then closes the
  // gap and leaves one.
  GfxD3D9DestroyVertexBuffer(kStride, 240, buffers[0], offsets[0]);
  GfxD3D9DestroyVertexBuffer(kStride, 240, buffers[2], offsets[2]);
  EXPECT_EQ(GfxD3D9CountStaticFreeRegions(kStride, nullptr), 2);
  GfxD3D9DestroyVertexBuffer(kStride, 240, buffers[1], offsets[1]);
  EXPECT_EQ(GfxD3D9CountStaticFreeRegions(kStride, &total), 1);
  EXPECT_EQ(total, regionBytes);

  // A request larger than a region gets a buffer of its own size.
  IDirect3DVertexBuffer9* big = nullptr;
  std::uint32_t offset = 0;
  // 204800 bytes is not a multiple of the 24-byte stride, and the request still succeeds.
  ASSERT_TRUE(GfxD3D9CreateVertexBuffer(kStride, 200 * 1024, &big, &offset));
  EXPECT_NE(big, buffers[0]);
  EXPECT_EQ(offset, 0u);
}

}  // namespace
}  // namespace d3d9test
