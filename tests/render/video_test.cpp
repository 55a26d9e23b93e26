// Videos on the synthetic backend of the video layer (each pixel encodes its
// frame number): records, start and stop with their messages and sounds,
// the tile grid and its copies, placement on screen, end of play, segments,
// seeks, pauses, reopening after failed opens, and a loading video stepped on
// a thread of its own while the main thread works.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/clock.h"
#include "core/io/file_manager.h"
#include "core/runtime/request_queue.h"
#include "core/runtime/threads.h"
#include "core/io/stream_memory.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/camera.h"
#include "gfx/core/engine.h"
#include "gfx/core/raster.h"
#include "platform/os/thread.h"
#include "platform/video/bink.h"
#include "platform/video/bink_test.h"
#include "render/graphic.h"
#include "render/renderer.h"
#include "render/video.h"
#include "render/video_manager.h"
#include "render/viewport.h"
#include "tests/support/kwn_writer.h"

namespace {

// One tick is a microsecond, so 1000 ticks are a millisecond and one frame at 25 a second is
// 40000.
constexpr std::int64_t kTicksPerSecond = 1000000;
// Atomic because the last test moves the time from its loading thread while the main thread reads
// it.
std::atomic<std::int64_t> g_ticks{1000};
// Takes the place of the system's counter, so time passes only where a test adds ticks.
std::int64_t InjectedCounter() { return g_ticks.load(); }

// Records the messages the videos send to the game manager.
class MessageSink : public CKObject {
  K_CLASS(MessageSink, CKObject, kFamilyLogic, 1950)
 public:
  std::int32_t HandleMessage(std::uint16_t id, void* payload) override {
    // The payload is kept as a bare pointer and never followed, so a test can compare it with the
    // video that sent the message.
    m_Messages.push_back({id, payload});
    return 0;
  }
  struct Message {
    std::uint16_t m_u16Id;
    void* m_pPayload;
    bool operator==(const Message& other) const { return m_u16Id == other.m_u16Id && m_pPayload == other.m_pPayload; }
  };
  std::vector<Message> m_Messages;
};

// The level object whose video render bit the end of a level clears.
class LevelObject : public CKRenderable {
  // Adds nothing to its base but a class of its own, which is enough for the manager's record to
  // refer to it and for its render flags to be checked.
  K_CLASS(LevelObject, CKRenderable, kFamilyGraphics, 1951)
};

// Holds a manager, a request queue, a clock and a message sink that the videos reach through the
// yellow pages. Make registers a synthetic clip and a video under one name, and Frame plays one
// step of the game loop.
class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GfxEngineSetDeviceDriver(nullptr);
    void* window = nullptr;
    ASSERT_EQ(GfxEngineInit(nullptr, 0, 0), 1);
    ASSERT_EQ(GfxEngineOpen(&window), 1);
    ASSERT_EQ(GfxEngineStart(), 1);
    // The tick count is a global, so each test starts again from the same time.
    g_ticks.store(1000);
    os::SetCounterForTest(&InjectedCounter, kTicksPerSecond);
    m_Pages.m_pVideoManager = &m_Videos;
    m_Pages.m_pGameManager = &m_Sink;
    // Reopen requests run on this thread, the main one.
    ASSERT_EQ(InitThreadSupport(), 1);
    // The queue is open by default. A test that wants to see a request waiting sets this to 0 and
    // later opens it and calls Run.
    m_Queue.m_bEnabled.store(1);
    m_Queue.m_bAllowFilePrompts.store(1);
    m_Pages.m_pRequestQueue = &m_Queue;
    m_Videos.Init();
    m_Clock.Start();
  }
  void TearDown() override {
    // The videos are stopped, released and deleted while the engine, the queue and the injected
    // clock are still there, since their rasters, requests and timing depend on them.
    for (WIN32_CKVideo* video : m_Made) {
      video->Stop();
      video->ReleaseData();
      delete video;
    }
    ShutdownThreadSupport();
    os::SetCounterForTest(nullptr, 0);
    // Clips are registered globally by name and would otherwise be found by the next test.
    bink::ClearSyntheticClips();
    GfxEngineStop();
    GfxEngineClose();
    GfxEngineTerm();
  }

  WIN32_CKVideo* Make(const char* name, const bink::SyntheticClip& clip, std::uint32_t flags) {
    // The clip is registered under the name the video will open, so the first Play already finds
    // it.
    bink::SetSyntheticClip(name, clip);
    auto* video = new WIN32_CKVideo();
    std::snprintf(video->m_szName, sizeof video->m_szName, "%s", name);
    video->m_u32Flags = flags;
    // The list owns the video: TearDown deletes it, so a test must not.
    m_Made.push_back(video);
    return video;
  }
  static bink::SyntheticClip Clip(std::uint32_t width, std::uint32_t height, std::uint32_t frames) {
    bink::SyntheticClip clip;
    clip.width = width;
    clip.height = height;
    clip.frames = frames;
    return clip;
  }
  // One frame of the manager, then the time of one frame at 25 a second.
  void Frame() {
    // The order is that of a game frame: Tick may stop a finished video, Update steps the
    // pictures, Draw shows them. The time moves on only afterwards, so the first Frame after a
    // Play still runs at the start time.
    m_Videos.Tick(&m_Clock);
    m_Videos.Update(nullptr, &m_Clock, nullptr, 0, 0);
    m_Videos.Draw(&m_Clock);
    g_ticks.fetch_add(kTicksPerSecond / 25);
  }
  // Leaves out the payloads, for tests where only the kind and order of the messages count.
  std::vector<std::uint16_t> MessageIds() const {
    std::vector<std::uint16_t> ids;
    for (const auto& m : m_Sink.m_Messages) ids.push_back(m.m_u16Id);
    return ids;
  }

  CKYellowPages m_Pages;
  CKRequestQueue m_Queue;
  CVideoManager m_Videos;
  MessageSink m_Sink;
  CKClock m_Clock;
  std::vector<WIN32_CKVideo*> m_Made;
};

// The raster's pixel at (x, y) as a 32-bit word.
std::uint32_t PixelAt(GfxRaster* raster, std::uint32_t x, std::uint32_t y) {
  std::uint8_t* pixels = GfxRasterLock(raster, 0, kGfxRasterLockRead);
  EXPECT_NE(pixels, nullptr);
  if (!pixels) return 0;
  // A raster without a stride of its own is taken as tightly packed, four bytes a pixel.
  const std::int32_t pitch = raster->m_i32Stride > 0 ? raster->m_i32Stride : raster->m_i32Width * 4;
  std::uint32_t value = 0;
  // The bytes are copied rather than read through a wider pointer, so their alignment does not
  // matter.
  std::memcpy(&value, pixels + y * pitch + x * 4, 4);
  GfxRasterUnlock(raster);
  return value;
}

TEST_F(VideoTest, TheGameFileRecordClearsTheRunTimeBitsAndRefusesLongNames) {
  auto load = [](CKVideo* video, const std::string& name) {
    kwn::KwnBytes record;
    // All flag bits are set in the record, so each bit the load clears shows up as a zero.
    record.U32(0xFFFFFFFFu).ShortString(name).U32(128).F32(0.5625f);
    kwn::Bytes bytes = record.Take();
    CKMemoryBlock block;
    block.Borrow(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    CKMemoryStream stream;
    EXPECT_TRUE(stream.Open(&block, 0, 0));
    const std::int32_t result = video->Load(&stream, kModeGameFile);
    stream.Close();
    return result;
  };
  WIN32_CKVideo video;
  // Two state bits are set before the load. Only the pending reopen may go; the other shows that
  // the load does not wipe the whole state.
  video.m_u32State = kVideoStateReopenRequested | kVideoStateSettling;
  ASSERT_EQ(load(&video, "VIDEOS/INTRO.BIK"), 1);
  // The five cleared bits add up to 0x104007, so the expected flags are 0xFFEFBFF8.
  EXPECT_EQ(video.m_u32Flags, ~(0x1u | 0x2u | 0x4u | 0x4000u | 0x100000u)) << "bits 0, 1, 2, 14 and 20 cleared";
  EXPECT_STREQ(video.GetName(), "VIDEOS/INTRO.BIK");
  EXPECT_EQ(video.m_u32Alpha, 128u);
  EXPECT_FLOAT_EQ(video.m_fDisplayAspect, 0.5625f);
  EXPECT_EQ(video.m_u32State, kVideoStateSettling) << "a pending reopen is dropped";

  // 259 characters and the terminator make 260 bytes; one more character fails the load instead of
  // being cut off.
  EXPECT_EQ(load(&video, std::string(259, 'a')), 1) << "259 characters fit";
  EXPECT_EQ(load(&video, std::string(260, 'a')), 0) << "a longer name fails the load";
}

// Resolves reference k to object k of a table.
struct TableReader : CKReferenceReader {
  std::vector<CKBase*> m_Objects;
  CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId*) override {
    // A reference beyond the table resolves to null, just as a missing object would.
    return ref < m_Objects.size() ? m_Objects[ref] : nullptr;
  }
  GfxTexture* ResolveTextureRef(const char*, bool) override { return nullptr; }
};

// The manager's game-file record: each reference resolved on its own (one of
// another kind stays null), a count beyond the record or a cut-off record
// fails the load; GetVideo answers null past the list.
TEST_F(VideoTest, TheManagersRecordResolvesEachVideoAndRefusesBadCounts) {
  WIN32_CKVideo video;
  LevelObject level;
  TableReader reader;
  // References 0, 1 and 2 are a video, an object that is no video, and the level object.
  reader.m_Objects = {&video, &m_Sink, &level};
  auto load = [&](kwn::KwnBytes& record, std::uint32_t mode) {
    kwn::Bytes bytes = record.Take();
    CKMemoryBlock block;
    block.Borrow(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    CKMemoryStream stream;
    EXPECT_TRUE(stream.Open(&block, 0, 0));
    // The hooks must be on the stream before the load, which resolves its references through them.
    stream.SetReferenceHooks(&reader, nullptr);
    const std::int32_t result = m_Videos.Load(&stream, mode);
    stream.Close();
    return result;
  };

  kwn::KwnBytes good;
  // The count is followed by one reference for each video and by two floats. A refused reference
  // keeps its place as null, so the videos behind it do not move up.
  good.U32(3).Ref(0).Ref(1).NullRef().F32(0.25f).F32(0.75f);
  ASSERT_EQ(load(good, kModeGameFile), 1);
  ASSERT_EQ(m_Videos.GetVideoCount(), 3u);
  EXPECT_EQ(m_Videos.GetVideo(0), &video);
  EXPECT_EQ(m_Videos.GetVideo(1), nullptr) << "not a video";
  EXPECT_EQ(m_Videos.GetVideo(2), nullptr);
  EXPECT_EQ(m_Videos.GetVideo(3), nullptr) << "past the list";
  EXPECT_FLOAT_EQ(m_Videos.m_afValues[0], 0.25f);
  EXPECT_FLOAT_EQ(m_Videos.m_afValues[1], 0.75f);

  kwn::KwnBytes level0;
  level0.NullRef().NullRef().U32(0x100).Ref(2);
  ASSERT_EQ(load(level0, kModeLevel), 1);
  EXPECT_EQ(m_Videos.m_pLevelObject, &level);

  kwn::KwnBytes tooMany;
  // A million videos are announced and one is there: the count has to be checked against the bytes
  // left before room is made for it.
  tooMany.U32(1000000).Ref(0).F32(0.5f).F32(0.5f);
  EXPECT_EQ(load(tooMany, kModeGameFile), 0);
  kwn::KwnBytes cut;
  // The second float is missing.
  cut.U32(1).Ref(0).F32(0.5f);
  EXPECT_EQ(load(cut, kModeGameFile), 0);
  m_Videos.OnUnload();
  EXPECT_EQ(m_Videos.GetVideo(0), nullptr);
}

// The file is the data root followed by the name: a path beyond the limit
// fails the open before any file is asked for; one that fits opens.
TEST_F(VideoTest, APathBeyondTheLimitFailsTheOpen) {
  CKFileManager files;
  // The root is 152 characters long, so the two names give paths of 252 and 272 characters.
  const std::string root = "/" + std::string(150, 'r') + "/";
  ASSERT_TRUE(files.SetDataRoot(root.c_str()));
  m_Pages.m_pFileManager = &files;
  // With the queue held, the retry after the failed open stays waiting and cannot add to the open
  // count.
  m_Queue.m_bEnabled.store(0);
  for (const std::size_t length : {std::size_t{100}, std::size_t{120}}) {
    const std::string name(length, 'n');
    const std::string path = root + name;
    // The clip is registered under the full path for both lengths, so the long one cannot fail
    // merely because its file is missing.
    bink::SetSyntheticClip(path, Clip(64, 64, 10));
    WIN32_CKVideo* video = Make(name.c_str(), Clip(64, 64, 10), kVideoToTexture);
    const bool fits = path.size() < CKFileManager::kMaxPath;
    EXPECT_EQ(video->Play(1, nullptr), fits ? 1 : 0) << path.size() << " characters";
    // A count of 0 shows that the length was checked before the backend was asked at all.
    EXPECT_EQ(bink::SyntheticOpenCount(path), fits ? 1u : 0u) << path.size() << " characters";
    video->Stop();
  }
  m_Pages.m_pFileManager = nullptr;
}

TEST_F(VideoTest, StartAndStopSendTheMessagesAndNestTheGameSoundPauses) {
  WIN32_CKVideo* first = Make("first", Clip(64, 64, 10), kVideoToTexture);
  WIN32_CKVideo* second = Make("second", Clip(64, 64, 10), kVideoToTexture);
  // This video neither pauses the game's sounds nor cuts the music, so both counts must ignore its
  // start and its stop.
  WIN32_CKVideo* quiet = Make("quiet", Clip(64, 64, 10), kVideoToTexture | kVideoKeepSounds);
  EXPECT_EQ(first->Play(1, nullptr), 1);
  // A start at frame 3 counts for the sounds but sends no message, which is why three starts give
  // two messages.
  EXPECT_EQ(second->Play(3, nullptr), 1);
  EXPECT_EQ(quiet->Play(1, nullptr), 1);
  EXPECT_EQ(m_Videos.GetGameSoundPauses(), 2u) << "one count for every video that pauses the game's sounds";
  EXPECT_EQ(m_Videos.GetMusicCuts(), 2u) << "a video that keeps the game's sounds keeps the music too";
  EXPECT_EQ(m_Videos.GetPlaying().Count(), 3u);
  EXPECT_EQ(MessageIds(), (std::vector<std::uint16_t>{kMsgVideoPlay, kMsgVideoPlay}))
      << "only a start at frame 1 tells the game manager";

  m_Sink.m_Messages.clear();
  first->Stop();
  // A second stop must neither send another message nor lower the counts again, or the second
  // video would lose its hold on the sounds.
  first->Stop();  // stopped already: nothing
  EXPECT_EQ(m_Videos.GetGameSoundPauses(), 1u);
  // The payload of the stop message is the video itself.
  EXPECT_EQ(m_Sink.m_Messages, (std::vector<MessageSink::Message>{{kMsgVideoStop, first}}));
  EXPECT_EQ(first->GetHandle(), nullptr) << "the file is closed";
  EXPECT_EQ(m_Videos.GetMusicCuts(), 1u) << "the second video still holds the music";
  second->Stop();
  EXPECT_EQ(m_Videos.GetMusicCuts(), 0u) << "the quiet video holds no cut";
  quiet->Stop();
  EXPECT_EQ(m_Videos.GetGameSoundPauses(), 0u);
  EXPECT_EQ(m_Videos.GetMusicCuts(), 0u);
  EXPECT_TRUE(m_Videos.GetPlaying().IsEmpty());
}

TEST_F(VideoTest, ASecondFullScreenVideoStopsTheFirstButATextureVideoDoesNot) {
  WIN32_CKVideo* a = Make("a", Clip(64, 64, 10), 0);
  WIN32_CKVideo* b = Make("b", Clip(64, 64, 10), 0);
  WIN32_CKVideo* texture = Make("t", Clip(64, 64, 10), kVideoToTexture);
  a->Play(1, nullptr);
  texture->Play(1, nullptr);
  // There is one full screen, so this start stops the video that holds it. The texture video plays
  // into a raster and is left alone.
  b->Play(1, nullptr);
  EXPECT_FALSE(a->IsPlaying());
  EXPECT_TRUE(b->IsPlaying());
  EXPECT_TRUE(texture->IsPlaying());
  EXPECT_TRUE(m_Videos.IsFullScreenVideoPlaying());
}

TEST_F(VideoTest, AnOddSizedVideoIsCutIntoTilesThatCopyTheirPartOfTheFrame) {
  // 600 = 2 * 256 + 88 and 300 = 256 + 44: two whole columns and one whole row, each with a
  // partial one behind it. The partial rasters are rounded up to the next power of two, 128 and
  // 64.
  WIN32_CKVideo* video = Make("wide", Clip(600, 300, 10), 0);
  ASSERT_EQ(video->Play(1, nullptr), 1);
  EXPECT_EQ(video->m_u32TilesAcross, 2u);
  EXPECT_EQ(video->m_u32TilesDown, 1u);
  EXPECT_EQ(video->m_u32PartialColumnWidth, 88u);
  EXPECT_EQ(video->m_u32PartialColumnRasterWidth, 128u);
  EXPECT_EQ(video->m_u32PartialRowHeight, 44u);
  EXPECT_EQ(video->m_u32PartialRowRasterHeight, 64u);
  ASSERT_EQ(video->m_u32RasterCount, 6u);
  // The rasters are stored row by row, three to a row, the partial column last.
  const std::int32_t sizes[6][2] = {{256, 256}, {256, 256}, {128, 256}, {256, 64}, {256, 64}, {128, 64}};
  for (int i = 0; i < 6; ++i) {
    ASSERT_NE(video->m_ppRasters[i], nullptr);
    EXPECT_EQ(video->m_ppRasters[i]->m_i32Width, sizes[i][0]) << "raster " << i;
    EXPECT_EQ(video->m_ppRasters[i]->m_i32Height, sizes[i][1]) << "raster " << i;
  }

  Frame();
  // Tile (column, row) holds the frame's pixels from (256 column, 256 row).
  const struct {
    int m_iRaster;
    std::uint32_t m_u32X, m_u32Y;
  } probes[] = {{0, 0, 0}, {1, 10, 20}, {2, 87, 255}, {3, 5, 43}, {5, 87, 43}};
  for (const auto& p : probes) {
    const std::uint32_t column = static_cast<std::uint32_t>(p.m_iRaster % 3), row = static_cast<std::uint32_t>(p.m_iRaster / 3);
    EXPECT_EQ(PixelAt(video->m_ppRasters[p.m_iRaster], p.m_u32X, p.m_u32Y),
              bink::SyntheticPixel(1, column * 256 + p.m_u32X, row * 256 + p.m_u32Y))
        << "raster " << p.m_iRaster << " at " << p.m_u32X << "," << p.m_u32Y;
  }
  // Column 88 is the first beyond the picture's 88 columns, where a copy of the full raster width
  // would have written.
  EXPECT_EQ(PixelAt(video->m_ppRasters[2], 88, 0), 0u) << "the partial raster's padding stays clear";

  video->Stop();
  EXPECT_EQ(video->m_ppRasters, nullptr);
  EXPECT_EQ(video->m_u32RasterCount, 0u);
}

// A 16-bit screen: the rasters take the screen's 16-bit texture format
// (R5G6B5, or A4R4G4B4 for a video with alpha) and every tile is copied in
// that format, two bytes a pixel, each channel's top bits kept.
TEST_F(VideoTest, OnASixteenBitScreenRastersAndCopiesUseTheScreensFormat) {
  GfxRaster frameBuffer{};
  frameBuffer.m_i32Width = 800;
  frameBuffer.m_i32Height = 600;
  frameBuffer.m_i32Depth = 16;
  GfxCamera camera{};
  camera.m_pFrameBuffer = &frameBuffer;
  CKViewport viewport;
  // The screen depth of 16 comes in through the viewport's frame raster, with no real screen
  // behind it.
  viewport.m_pMainCamera = &camera;
  viewport.m_pFrameRaster = &frameBuffer;

  // The 16-bit counterpart of PixelAt: two bytes a pixel, and a row of width * 2 bytes when the
  // raster has no stride.
  auto pixel16 = [](GfxRaster* raster, std::uint32_t x, std::uint32_t y) {
    std::uint8_t* pixels = GfxRasterLock(raster, 0, kGfxRasterLockRead);
    EXPECT_NE(pixels, nullptr);
    if (!pixels) return std::uint16_t{0};
    const std::int32_t pitch = raster->m_i32Stride > 0 ? raster->m_i32Stride : raster->m_i32Width * 2;
    std::uint16_t value = 0;
    std::memcpy(&value, pixels + y * pitch + x * 2, 2);
    GfxRasterUnlock(raster);
    return value;
  };
  // The synthetic pixel (B, G, R, A bytes) packed as each layout packs it.
  auto to565 = [](std::uint32_t bgra) {
    // Red keeps 5 bits, green 6 and blue 5. Red 255, green 128 and blue 8 become 31, 32 and 1,
    // packed as 0xFC01.
    const std::uint32_t b = bgra & 0xFF, g = (bgra >> 8) & 0xFF, r = (bgra >> 16) & 0xFF;
    return static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
  };
  auto to4444 = [](std::uint32_t bgra) {
    // Each channel keeps its top four bits. Alpha 128, red 255, green 64 and blue 16 become 8, 15,
    // 4 and 1, packed as 0x8F41.
    const std::uint32_t b = bgra & 0xFF, g = (bgra >> 8) & 0xFF, r = (bgra >> 16) & 0xFF, a = bgra >> 24;
    return static_cast<std::uint16_t>(((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4));
  };

  // Full screen, cut into tiles: R5G6B5, and each tile holds its part of the frame.
  WIN32_CKVideo* wide = Make("wide16", Clip(600, 300, 10), 0);
  ASSERT_EQ(wide->Play(1, nullptr), 1);
  ASSERT_EQ(wide->m_u32RasterCount, 6u);
  for (std::uint32_t i = 0; i < 6; ++i) {
    ASSERT_NE(wide->m_ppRasters[i], nullptr);
    EXPECT_EQ(wide->m_ppRasters[i]->m_i32Depth, 16) << "raster " << i;
    // The raster keeps its format in one byte, without the low eight bits. Shifted back and masked
    // it gives 0x200 for R5G6B5; the video with alpha below gives 0x300.
    EXPECT_EQ((static_cast<std::uint32_t>(wide->m_ppRasters[i]->m_u8Format) << 8) & 0xF00, 0x200u) << "raster " << i;
  }
  Frame();
  const struct {
    std::uint32_t m_u32Raster, m_u32X, m_u32Y;
  } probes[] = {{0, 3, 200}, {1, 255, 0}, {2, 87, 255}, {4, 40, 43}, {5, 87, 43}};
  for (const auto& p : probes) {
    const std::uint32_t column = p.m_u32Raster % 3, row = p.m_u32Raster / 3;
    EXPECT_EQ(pixel16(wide->m_ppRasters[p.m_u32Raster], p.m_u32X, p.m_u32Y),
              to565(bink::SyntheticPixel(1, column * 256 + p.m_u32X, row * 256 + p.m_u32Y)))
        << "raster " << p.m_u32Raster << " at " << p.m_u32X << "," << p.m_u32Y;
  }
  EXPECT_EQ(pixel16(wide->m_ppRasters[2], 88, 0), 0u) << "the copy stops at the partial column's width";
  wide->Stop();

  // With alpha, into a texture (one raster): A4R4G4B4, the frame's alpha kept.
  WIN32_CKVideo* alpha = Make("alpha16", Clip(64, 32, 10), kVideoToTexture | kVideoAlpha);
  // A video that plays into a texture is not cut into tiles; its 64 x 32 picture takes a single
  // raster.
  ASSERT_EQ(alpha->Play(1, nullptr), 1);
  ASSERT_EQ(alpha->m_u32RasterCount, 1u);
  GfxRaster* raster = alpha->m_ppRasters[0];
  ASSERT_NE(raster, nullptr);
  EXPECT_EQ(raster->m_i32Depth, 16);
  EXPECT_EQ((static_cast<std::uint32_t>(raster->m_u8Format) << 8) & 0xF00, 0x300u);
  Frame();
  // The far corner pixel checks the row pitch, the first pixel the start of the copy.
  EXPECT_EQ(pixel16(raster, 63, 31), to4444(bink::SyntheticPixel(1, 63, 31)));
  EXPECT_EQ(pixel16(raster, 0, 0), to4444(bink::SyntheticPixel(1, 0, 0)));
  alpha->Stop();

  viewport.m_pMainCamera = nullptr;
  viewport.m_pFrameRaster = nullptr;  // the test's own raster: the viewport must not destroy it
}

TEST_F(VideoTest, ASoundOnlyVideoHasNoRastersAndDrawsNothing) {
  // A clip of 1 x 1 pixel is what marks a video as sound only.
  WIN32_CKVideo* video = Make("sound", Clip(1, 1, 10), 0);
  ASSERT_EQ(video->Play(1, nullptr), 1);
  EXPECT_NE(video->m_u32Flags & kVideoSoundOnly, 0u);
  EXPECT_EQ(video->m_ppRasters, nullptr);
  Frame();
  // Without pictures the video still has to keep its place in the list and play on.
  EXPECT_TRUE(video->IsPlaying());
  EXPECT_EQ(video->CopyFrame(0), 0u);
}

TEST_F(VideoTest, PlacementLetterboxesPillarboxesStretchesOrKeepsTheTexture) {
  WIN32_CKVideo* video = Make("place", Clip(400, 300, 10), 0);
  // Prepare is enough here: the placement needs the picture size from the file, not a running
  // video.
  ASSERT_EQ(video->Prepare(), 1);
  // The picture is 400 x 300. In the first row it becomes 800 * 0.5625 = 450 high, a scale of 450
  // / 300 = 1.5, and (600 - 450) / 2 puts it at y 75. Fitted to the height it is about 1066.7 wide
  // and starts at about -133.3, so both sides run off the screen.
  const struct {
    std::uint32_t m_u32Flags;
    float m_fAspect, m_fScreenW, m_fScreenH;
    float m_fSx, m_fSy, m_fX, m_fY;
  } cases[] = {
      // 0.5625 on 800 x 600: the picture is 800 x 450 at y 75.
      {kVideoKeepAspect, 0.5625f, 800, 600, 2.0f, 1.5f, 0, 75},
      // Wider screen than the picture: pillarbox, 600 / 0.75 = 800 wide at x 100.
      {kVideoKeepAspect, 0.75f, 1000, 600, 2.0f, 2.0f, 100, 0},
      // Always fit the height.
      {kVideoKeepAspect | kVideoFitHeight, 0.5625f, 800, 600, 600.0f / 0.5625f / 400.0f, 2.0f,
       (800.0f - 600.0f / 0.5625f) * 0.5f, 0},
      {kVideoToTexture, 0.75f, 800, 600, 1.0f, 1.0f, 0, 0},
      {0, 0.75f, 800, 600, 2.0f, 2.0f, 0, 0},
  };
  for (const auto& c : cases) {
    // The prepared bit has to survive the change of flags, or the video would no longer count as
    // prepared.
    video->m_u32Flags = (video->m_u32Flags & kVideoPrepared) | c.m_u32Flags;
    video->m_fDisplayAspect = c.m_fAspect;
    video->ComputePlacementFor(c.m_fScreenW, c.m_fScreenH);
    EXPECT_FLOAT_EQ(video->m_fScaleX, c.m_fSx) << "flags " << std::hex << c.m_u32Flags;
    EXPECT_FLOAT_EQ(video->m_fScaleY, c.m_fSy) << "flags " << std::hex << c.m_u32Flags;
    EXPECT_FLOAT_EQ(video->m_fOffsetX, c.m_fX) << "flags " << std::hex << c.m_u32Flags;
    EXPECT_FLOAT_EQ(video->m_fOffsetY, c.m_fY) << "flags " << std::hex << c.m_u32Flags;
  }
}

TEST_F(VideoTest, TheLastFrameFinishesAVideoThatIsStoppedByRenderOrByPreUpdate) {
  // Both kinds run the same three frames. They differ in who stops them: Render in the same frame,
  // or the Tick of the next one.
  for (const std::uint32_t pausesGame : {0u, kVideoPausesGame}) {
    SCOPED_TRACE(pausesGame ? "pauses the game" : "plain");
    WIN32_CKVideo* video = Make(pausesGame ? "cut" : "short", Clip(64, 64, 3), pausesGame);
    ASSERT_EQ(video->Play(1, nullptr), 1);
    Frame();
    Frame();
    // The current frame is the one to be shown next, so after two shown frames it is 3 and the
    // video is not finished yet.
    EXPECT_EQ(video->GetCurrentFrame(), 3) << "frames 1 and 2 shown";
    EXPECT_EQ(video->m_u32Flags & kVideoFinished, 0u);
    Frame();  // the last frame finishes it
    if (!pausesGame) {
      EXPECT_FALSE(video->IsPlaying()) << "stopped by the same frame's Render";
      continue;
    }
    EXPECT_TRUE(video->IsPlaying()) << "Render leaves a game-pausing video alone";
    EXPECT_NE(video->m_u32Flags & kVideoFinished, 0u);
    m_Videos.Tick(&m_Clock);
    EXPECT_FALSE(video->IsPlaying()) << "the next PreUpdate stops it";
    // The stop also takes back the flag that pauses the game.
    EXPECT_EQ(video->m_u32Flags & kVideoPausesGame, 0u);
  }
}

TEST_F(VideoTest, ALoopingVideoGoesBackToItsFirstFrame) {
  WIN32_CKVideo* video = Make("loop", Clip(64, 64, 3), kVideoLoops);
  ASSERT_EQ(video->Play(1, nullptr), 1);
  std::vector<std::int32_t> frames;
  for (int i = 0; i < 5; ++i) {
    Frame();
    frames.push_back(video->GetCurrentFrame());
  }
  // Each Frame shows one picture and moves on, so the numbers read after it run one ahead and wrap
  // from 3 to 1.
  EXPECT_EQ(frames, (std::vector<std::int32_t>{2, 3, 1, 2, 3}));
  EXPECT_TRUE(video->IsPlaying());
  // A minute late: every frame lags, yet one update skips at most once round the video.
  g_ticks.fetch_add(60 * kTicksPerSecond);
  Frame();
  EXPECT_TRUE(video->IsPlaying());
  EXPECT_GE(video->GetCurrentFrame(), 1);
  EXPECT_LE(video->GetCurrentFrame(), 3);
}

TEST_F(VideoTest, SeekMessageStartsAStoppedVideoOrSeeksToTheKeyFrame) {
  bink::SyntheticClip clip = Clip(64, 64, 30);
  // Seeks can land only on frames 1, 10 and 20.
  clip.keyFrames = {1, 10, 20};
  WIN32_CKVideo* video = Make("keys", clip, kVideoToTexture);
  // The message carries a pointer to the frame number, not the number itself.
  std::uint32_t frame = 12;
  EXPECT_EQ(video->HandleMessage(kMsgVideoSeek, &frame), 0);
  ASSERT_TRUE(video->IsPlaying()) << "a stopped video starts";
  EXPECT_EQ(video->m_i32StartFrame, 12);
  frame = 18;
  EXPECT_EQ(video->HandleMessage(kMsgVideoSeek, &frame), 0);
  // 18 is 2 away from 20 and 8 away from 10, so the seek goes forward, past the wanted frame.
  EXPECT_EQ(video->GetCurrentFrame(), 20) << "the key frame nearest 18";
  // The wanted frame is remembered as asked for, apart from the key frame the seek landed on.
  EXPECT_EQ(video->m_i32RememberedFrame, 18);
  EXPECT_EQ(video->HandleMessage(kMsgVideoSeek, nullptr), 1) << "no payload: not handled";
  // An unknown message answers 1 as well, so 0 means that the video has dealt with it.
  EXPECT_EQ(video->HandleMessage(0x2503, nullptr), 1);
  EXPECT_EQ(video->HandleMessage(kMsgVideoStop, nullptr), 0);
  EXPECT_FALSE(video->IsPlaying());
}

TEST_F(VideoTest, SegmentsJumpLoopAndStop) {
  WIN32_CKVideo* video = Make("menu", Clip(64, 64, 30), kVideoToTexture);
  CKVideoSegment noJump;
  noJump.m_pVideo = video;
  noJump.m_u32FirstFrame = 2;
  // A jump frame equal to the loop frame switches the jump off; otherwise frame 4 would lead back
  // to itself.
  noJump.m_u32JumpFrame = noJump.m_u32LoopFrame = 4;
  noJump.m_u32EndFrame = 6;
  ASSERT_EQ(noJump.Play(CKVideoSegment::kEndStop), 1);
  EXPECT_EQ(noJump.Play(CKVideoSegment::kEndStop), 0) << "a running segment does not start again";
  std::vector<std::int32_t> frames;
  // The limit of ten keeps the test from hanging should the end frame not stop the video.
  for (int i = 0; i < 10 && video->IsPlaying(); ++i) {
    Frame();
    frames.push_back(video->GetCurrentFrame());
  }
  // The segment starts at 2, so the first reading is 3. The last reading is 0 because a stopped
  // video has no current frame.
  EXPECT_EQ(frames, (std::vector<std::int32_t>{3, 4, 5, 6, 0})) << "no jump at 4; the end frame stops the video";
  EXPECT_EQ(noJump.m_u32Idle, 1u);

  CKVideoSegment loop;
  loop.m_pVideo = video;
  loop.m_u32FirstFrame = 1;
  loop.m_u32JumpFrame = 5;
  loop.m_u32LoopFrame = 2;
  loop.m_u32EndFrame = 8;
  // This mode is used only when Play is called with kEndDefault, as below; the first segment named
  // its mode itself.
  loop.m_u32DefaultEndMode = CKVideoSegment::kEndLoop;
  ASSERT_EQ(loop.Play(CKVideoSegment::kEndDefault), 1);
  EXPECT_EQ(loop.m_u32EndMode, CKVideoSegment::kEndLoop);
  frames.clear();
  for (int i = 0; i < 8; ++i) {
    Frame();
    frames.push_back(video->GetCurrentFrame());
  }
  // The jump at 5 always comes before the end frame 8, so the end mode never gets to act.
  EXPECT_EQ(frames, (std::vector<std::int32_t>{2, 3, 4, 5, 2, 3, 4, 5})) << "frame 5 jumps back to 2";
  video->Stop();
}

// Leaving a level reaches the graphics manager as the stop of play: every
// playing video stops (sounds back, end of play told) and the level object
// loses its video render bit, while the loading video behind the next
// level's load plays on.
TEST_F(VideoTest, LeavingTheLevelStopsThePlayingVideosButNotTheLoadingVideo) {
  LevelObject levelObject;
  // 0x100 is the video bit that has to go; 0x3 stands for other render bits that have to stay.
  levelObject.m_u32RenderFlags = 0x100 | 0x3;
  m_Videos.m_pLevelObject = &levelObject;
  CRenderer renderer;
  // The stop travels from the graphics manager through its renderer to the video manager, so both
  // links are needed.
  renderer.m_pVideoManager = &m_Videos;
  CKGraphic graphic;
  graphic.m_pRenderer = &renderer;

  WIN32_CKVideo* screen = Make("screen", Clip(64, 64, 30), kVideoKeepAspect);
  WIN32_CKVideo* texture = Make("texture", Clip(64, 64, 30), kVideoToTexture | kVideoLoops);
  WIN32_CKVideo* loading = Make("loading", Clip(64, 64, 30), kVideoLoops);
  // Set as the loading video and started by the manager, it never enters the list of playing
  // videos.
  m_Videos.SetLoadingVideo(loading);
  m_Videos.RestartCurrentVideo();
  EXPECT_TRUE(loading->IsPlaying());
  EXPECT_EQ(screen->Play(1, nullptr), 1);
  EXPECT_EQ(texture->Play(1, nullptr), 1);
  Frame();
  // The start messages are dropped so that only those of the stop are compared.
  m_Sink.m_Messages.clear();

  EXPECT_TRUE(graphic.OnStop());
  EXPECT_FALSE(screen->IsPlaying());
  EXPECT_FALSE(texture->IsPlaying());
  EXPECT_TRUE(m_Videos.GetPlaying().IsEmpty());
  EXPECT_EQ(m_Videos.GetGameSoundPauses(), 0u) << "the game's sounds come back";
  // Two stop messages for three running videos: the loading video sends none.
  EXPECT_EQ(MessageIds(), (std::vector<std::uint16_t>{kMsgVideoStop, kMsgVideoStop}));
  EXPECT_EQ(levelObject.m_u32RenderFlags, 0x3u) << "only the video bit is cleared";
  EXPECT_TRUE(loading->IsPlaying()) << "the loading video is no playing video";
  m_Videos.StopLoadingVideo();

  EXPECT_TRUE(graphic.OnStop()) << "nothing playing: nothing to do";
  m_Videos.m_pLevelObject = nullptr;
  // With nothing playing and no level object, StopAll has to cope with both and answer null.
  EXPECT_EQ(m_Videos.StopAll(), nullptr);
  // The renderer and the graphics manager are locals and must not hold on to the fixture's video
  // manager, or to each other, when they go.
  renderer.m_pVideoManager = nullptr;
  graphic.m_pRenderer = nullptr;
}

TEST_F(VideoTest, APausedGameClockPausesAPlayingVideoOnceAndItResumesAfter) {
  WIN32_CKVideo* video = Make("clocked", Clip(64, 64, 30), kVideoToTexture);
  ASSERT_EQ(video->Play(1, nullptr), 1);
  Frame();
  m_Clock.Suspend();
  ASSERT_EQ(m_Clock.GetMode(), kClockSuspended);
  // Update is called directly to see the frame in which the pause begins: it reports no new
  // picture.
  EXPECT_FALSE(video->Update(&m_Clock));
  EXPECT_NE(video->m_u32Flags & kVideoPaused, 0u);
  EXPECT_NE(video->m_u32State & kVideoStateSuspended, 0u);
  // The two frames below add 80 ms, enough for two pictures, and yet the frame must not move.
  const std::int32_t held = video->GetCurrentFrame();
  Frame();
  Frame();
  EXPECT_EQ(video->GetCurrentFrame(), held);
  m_Clock.Unsuspend();
  // The first frame after the pause only lifts it. The next one is needed before the current frame
  // is sure to have moved on.
  Frame();
  EXPECT_EQ(video->m_u32Flags & kVideoPaused, 0u);
  Frame();
  EXPECT_GT(video->GetCurrentFrame(), held);
}

TEST_F(VideoTest, FocusLossPausesOnlyRunningVideosAndTheListGrowsPastAHundred) {
  std::vector<WIN32_CKVideo*> videos;
  for (int i = 0; i < 120; ++i) {
    // Clips of 1 x 1 need no rasters and keep the game's sounds, so 120 of them cost little and
    // leave the pause counts alone.
    videos.push_back(Make(("v" + std::to_string(i)).c_str(), Clip(1, 1, 5), kVideoToTexture | kVideoKeepSounds));
    ASSERT_EQ(videos.back()->Play(1, nullptr), 1);
  }
  // Paused before the focus is lost, so it must not be counted among the suspended ones: 120 - 1 =
  // 119. Otherwise the resume would start a video the game wanted to stand still.
  videos[7]->Pause();
  m_Videos.SuspendForDeactivation();
  EXPECT_EQ(m_Videos.GetSuspendedCount(), 119u);
  m_Videos.ResumeAfterActivation();
  EXPECT_EQ(m_Videos.GetSuspendedCount(), 0u);
  EXPECT_EQ(videos[0]->m_u32Flags & kVideoPaused, 0u);
  EXPECT_NE(videos[7]->m_u32Flags & kVideoPaused, 0u) << "paused by the game: stays paused";
}

TEST_F(VideoTest, AFailedOpenIsRetriedByAMainThreadRequest) {
  bink::SyntheticClip clip = Clip(64, 64, 10);
  // Play uses up the first failing open and the request the second, so the third one succeeds.
  clip.failingOpens = 2;
  WIN32_CKVideo* video = Make("late", clip, kVideoToTexture);
  m_Queue.m_bEnabled.store(0);  // the request waits for the end of the frame
  EXPECT_EQ(video->Play(1, nullptr), 0);
  EXPECT_FALSE(video->IsPlaying());
  // The play message goes out before the file is opened, so the stop message has to follow or the
  // game manager would believe the video is running.
  EXPECT_EQ(MessageIds(), (std::vector<std::uint16_t>{kMsgVideoPlay, kMsgVideoStop}))
      << "a failed start runs the end of play";
  EXPECT_EQ(m_Videos.GetGameSoundPauses(), 0u) << "the sounds come back";
  EXPECT_EQ(m_Queue.GetPendingCount(), 1u);
  m_Queue.m_bEnabled.store(1);
  m_Queue.Run();
  ASSERT_NE(video->GetHandle(), nullptr) << "the request tried until the file opened";
  EXPECT_EQ(bink::SyntheticOpenCount("late"), 3u);
  EXPECT_EQ(m_Queue.GetPendingCount(), 0u);
  // The request only opens the file; playing it takes another start.
  EXPECT_EQ(video->Play(1, nullptr), 1);
}

// Two videos whose files fail while the queue is held (another request's
// modal frames): one reopen request (id 200) is queued, the other's post is
// refused as a duplicate. That video asks again on its next frame instead of
// staying closed for good.
TEST_F(VideoTest, AReopenRefusedAsADuplicateIsAskedForAgain) {
  bink::SyntheticClip clip = Clip(64, 64, 20);
  // Both clips break at the same frame, so both files close while the queue is held.
  clip.damagedFrame = 4;
  WIN32_CKVideo* first = Make("first", clip, kVideoToTexture | kVideoLoops);
  WIN32_CKVideo* second = Make("second", clip, kVideoToTexture | kVideoLoops);
  ASSERT_EQ(first->Play(1, nullptr), 1);
  ASSERT_EQ(second->Play(1, nullptr), 1);
  m_Queue.m_bEnabled.store(0);
  // The loop ends as soon as both files are closed, and after eight frames at the latest.
  for (int i = 0; i < 8 && (first->GetHandle() || second->GetHandle()); ++i) Frame();
  ASSERT_EQ(first->GetHandle(), nullptr);
  ASSERT_EQ(second->GetHandle(), nullptr);
  EXPECT_EQ(m_Queue.GetPendingCount(), 1u);
  m_Queue.m_bEnabled.store(1);
  m_Queue.Run();
  // Run has served the request that was queued. This frame lets the refused video ask again, and
  // with the queue open it is served as well.
  Frame();
  EXPECT_NE(first->GetHandle(), nullptr);
  EXPECT_NE(second->GetHandle(), nullptr) << "asked again and reopened";
  EXPECT_EQ(m_Queue.GetPendingCount(), 0u);
  const std::int32_t held = second->GetCurrentFrame();
  ASSERT_GT(held, 0) << "a playing video with its file open";
  Frame();
  Frame();
  ASSERT_NE(second->GetHandle(), nullptr) << "the file stays open";
  EXPECT_TRUE(second->IsPlaying());
  EXPECT_GT(second->GetCurrentFrame(), held) << "and it plays on";
}

// A video whose reopen is still queued when its data is released, or when
// it is destroyed, takes its request along: the queue never calls into it.
TEST_F(VideoTest, AQueuedReopenIsCancelledWithItsVideo) {
  bink::SyntheticClip clip = Clip(64, 64, 10);
  // With this many failures no try can succeed, so each failed start leaves a request behind.
  clip.failingOpens = 1000;
  bink::SetSyntheticClip("gone", clip);
  m_Queue.m_bEnabled.store(0);
  for (const bool released : {true, false}) {
    SCOPED_TRACE(released ? "released" : "destroyed");
    // Made without the fixture's helper, because the test deletes the video itself and TearDown
    // must not do so again.
    auto* video = new WIN32_CKVideo();
    std::snprintf(video->m_szName, sizeof video->m_szName, "gone");
    video->m_u32Flags = kVideoToTexture;
    EXPECT_EQ(video->Play(1, nullptr), 0);
    ASSERT_EQ(m_Queue.GetPendingCount(), 1u);
    // The first round cancels the request through ReleaseData, the second through the destructor
    // alone.
    if (released) {
      video->ReleaseData();
      EXPECT_EQ(m_Queue.GetPendingCount(), 0u);
    }
    delete video;
    EXPECT_EQ(m_Queue.GetPendingCount(), 0u);
    // The open count is taken before the queue runs. A request left behind would call into the
    // deleted video and raise it.
    const std::uint32_t opens = bink::SyntheticOpenCount("gone");
    m_Queue.m_bEnabled.store(1);
    m_Queue.Run();
    // The queue is held again so that the second round's request waits too.
    m_Queue.m_bEnabled.store(0);
    EXPECT_EQ(bink::SyntheticOpenCount("gone"), opens) << "no try after the video went";
  }
}

TEST_F(VideoTest, ADamagedFrameReopensTheFileAtTheSameFrame) {
  bink::SyntheticClip clip = Clip(64, 64, 20);
  clip.damagedFrame = 4;
  WIN32_CKVideo* video = Make("damaged", clip, kVideoToTexture | kVideoLoops);
  ASSERT_EQ(video->Play(1, nullptr), 1);
  // The start has opened the file already, so only opens beyond this count are reopens.
  const std::uint32_t opensBefore = bink::SyntheticOpenCount("damaged");
  // Eight frames lead well past the damaged frame 4, with the queue open so that the reopen can be
  // served on the way.
  for (int i = 0; i < 8; ++i) Frame();
  EXPECT_GT(bink::SyntheticOpenCount("damaged"), opensBefore) << "the error word asked for a reopen";
  EXPECT_TRUE(video->IsPlaying());
}

// A loading video whose file does not open: the start returns at once (the
// level change shows its loading frames without waiting), and the loading
// steps try the file again 200 ms apart, ten times at most.
TEST_F(VideoTest, ALoadingVideoRetriesItsOpenBetweenLoadingStepsWithoutWaiting) {
  bink::SyntheticClip clip = Clip(64, 64, 10);
  // The start and the next two tries fail; the fourth one opens the file.
  clip.failingOpens = 3;
  WIN32_CKVideo* video = Make("loading", clip, 0);
  m_Videos.SetLoadingVideo(video);
  const std::int64_t startTicks = g_ticks.load();
  m_Videos.RestartCurrentVideo();
  EXPECT_FALSE(video->IsPlaying());
  EXPECT_EQ(bink::SyntheticOpenCount("loading"), 1u) << "the starting thread tries once";
  // The clock stands only if nothing waited, so unchanged ticks show that the start returned at
  // once.
  EXPECT_EQ(g_ticks.load(), startTicks);
  // Adds the time first and then steps, so the step sees the full wait.
  auto step = [&](std::int64_t ms) {
    g_ticks.fetch_add(kTicksPerSecond * ms / 1000);
    m_Videos.StepLoadingVideo(nullptr);
  };
  // The first step tries again without any wait; the 200 ms count from this try on.
  step(0);
  EXPECT_EQ(bink::SyntheticOpenCount("loading"), 2u);
  step(100);
  EXPECT_EQ(bink::SyntheticOpenCount("loading"), 2u) << "tries are 200 ms apart";
  // 100 + 100 = 200 ms since the last try, so this step may open the file again.
  step(100);
  EXPECT_EQ(bink::SyntheticOpenCount("loading"), 3u);
  EXPECT_FALSE(video->IsPlaying());
  step(200);
  EXPECT_TRUE(video->IsPlaying()) << "opened on the fourth try, and started";
  EXPECT_EQ(bink::SyntheticOpenCount("loading"), 4u);
  EXPECT_TRUE(m_Sink.m_Messages.empty()) << "a loading video tells the game manager nothing";
  EXPECT_TRUE(m_Videos.GetPlaying().IsEmpty());
  EXPECT_EQ(m_Videos.GetGameSoundPauses(), 0u);
  m_Videos.StopLoadingVideo();
  EXPECT_FALSE(video->IsPlaying());
  EXPECT_EQ(video->m_u32Flags & kVideoLoadingScreen, 0u);

  clip.failingOpens = 1000;
  WIN32_CKVideo* missing = Make("missing", clip, 0);
  m_Videos.SetLoadingVideo(missing);
  m_Videos.RestartCurrentVideo();
  // 40 steps of 200 ms are 8 seconds, four times as long as ten tries take, so tries without a
  // limit would show in the count.
  for (int i = 0; i < 40; ++i) step(200);
  EXPECT_FALSE(missing->IsPlaying());
  // The extra 1 is the try made by the start itself.
  EXPECT_EQ(bink::SyntheticOpenCount("missing"), 1u + kVideoLoadingReopenTries) << "the tries end after two seconds";
  m_Videos.StopLoadingVideo();
  EXPECT_FALSE(m_Videos.HasLoadingVideo()) << "a loading video that never started is let go too";
}

// The loading thread steps the loading video while the main thread plays,
// stops and lists other videos: they share no state (checked under the
// thread sanitizer).
TEST_F(VideoTest, ALoadingVideoIsSteppedOnTheLoadingThreadWhileTheMainThreadWorks) {
  bink::SyntheticClip clip = Clip(64, 64, 50);
  // At 1000 frames a second a picture lasts one millisecond, which is what the thread adds after
  // each step, so every step has a new frame due.
  clip.rate = 1000;
  WIN32_CKVideo* loading = Make("behind", clip, kVideoLoops);
  WIN32_CKVideo* other = Make("other", Clip(64, 64, 10), kVideoToTexture);
  m_Videos.SetLoadingVideo(loading);
  m_Videos.RestartCurrentVideo();
  ASSERT_TRUE(loading->IsPlaying());
  std::atomic<bool> running{true};
  std::atomic<std::uint32_t> steps{0};
  std::thread thread([&] {
    while (running.load()) {
      m_Videos.StepLoadingVideo(nullptr);
      steps.fetch_add(1);
      g_ticks.fetch_add(kTicksPerSecond / 1000);
    }
    // The loading video is stopped on the thread that stepped it, so no other thread touches it
    // while it may still be playing.
    m_Videos.StopLoadingVideo();
  });
  // Each round changes the list of playing videos and walks it, which is where a step that shared
  // this list would collide.
  for (int i = 0; i < 200; ++i) {
    other->Play(1, nullptr);
    m_Videos.IsLetterboxVideoPlaying();
    other->Stop();
  }
  while (steps.load() < 50) std::this_thread::yield();
  // The flag is cleared before the join; the thread leaves its loop only when it sees that.
  running.store(false);
  thread.join();
  // The loading video is looked at again only after the join, when no other thread can be using
  // it.
  EXPECT_FALSE(loading->IsPlaying());
  EXPECT_FALSE(m_Videos.HasLoadingVideo());
}

}  // namespace
