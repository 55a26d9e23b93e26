// The sample's videos in the running program: level 1 loads behind the
// loading video (a frame the loading thread drew is compared), the screen
// clip plays into the texture of the sample's quad, and the full-screen clip
// is letterboxed on the 4:3 screen until the end of play stops it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/objects/app_shell.h"
#include "tests/app/scripted_sample.h"
#include "core/objects/class_registry.h"
#include "core/objects/object_life.h"
#include "core/runtime/clock.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/texture.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/d3d9/png_image.h"
#include "platform/os/system.h"
#include "render/graphic.h"
#include "render/texture_registry.h"
#include "render/video.h"
#include "render/video_manager.h"
#include "tests/support/golden.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/temp_folder.h"
#include "tools/samplegame/structure.h"
#include "tools/samplegame/textures.h"
#include "tools/samplegame/videos.h"

namespace {

// The first loading-screen frame with a video picture, read back on the loading thread.
std::vector<std::uint32_t> g_loadingFrame;
int g_loadingWidth = 0, g_loadingHeight = 0;

// Set (under the mutex) once g_loadingFrame is taken; the level's load waits for it.
std::mutex g_loadingFrameMutex;
std::condition_variable g_loadingFrameTaken;
bool g_loadingFrameReady = false;

// Playing videos stopped once the game clock had stopped (the end of play).
int g_stopsAtEndOfPlay = 0;

class ObservedVideo : public WIN32_CKVideo {
  K_CLASS(ObservedVideo, WIN32_CKVideo, kFamilyGraphics, 41)
 public:
  void Stop() override {
    CKGameClock* clock = GetGameClock();
    if (IsPlaying() && !(m_u32Flags & kVideoLoadingScreen) && clock && clock->GetClock() &&
        clock->GetClock()->GetMode() == kClockStopped)
      ++g_stopsAtEndOfPlay;
    WIN32_CKVideo::Stop();
  }
  void Render(void* unused) override {
    const bool drawn = (m_u32Flags & kVideoLoadingScreen) && !(m_u32State & kVideoStateNoFrameYet);
    WIN32_CKVideo::Render(unused);
    if (drawn && g_loadingFrame.empty()) {
      g_loadingFrame = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_loadingWidth,
                                                            &g_loadingHeight);
      const std::lock_guard<std::mutex> lock(g_loadingFrameMutex);
      g_loadingFrameReady = true;
      g_loadingFrameTaken.notify_all();
    }
  }
};

// On a busy machine the plain level can finish loading before the loading
// thread has begun its first step, and the loading screen ends with no frame
// drawn. The level's record of the life service holds the load (main thread,
// loading screen up) until the loading thread has taken its frame; after 10 s
// the load goes on, so a loading screen that never draws fails the test rather than hangs it.
class LoadAfterTheLoadingFrame : public CKServiceLife {
  K_CLASS(LoadAfterTheLoadingFrame, CKServiceLife, kFamilyService, 1)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override {
    CVideoManager* videos = g_pYellowPages ? g_pYellowPages->m_pVideoManager : nullptr;
    if (mode == kModeLevel && videos && videos->HasLoadingVideo()) {
      std::unique_lock<std::mutex> lock(g_loadingFrameMutex);
      g_loadingFrameTaken.wait_for(lock, std::chrono::seconds(10), [] { return g_loadingFrameReady; });
    }
    return CKServiceLife::Load(stream, mode);
  }
};

// Which of the sample's videos the game starts on its second frame.
std::int32_t g_playVideo = -1;

class VideoGame : public CKZqGameManager {
  K_CLASS(VideoGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (++m_u32Frames != 2 || g_playVideo < 0) return;
    CVideoManager* videos = g_pYellowPages ? g_pYellowPages->m_pVideoManager : nullptr;
    CKVideo* video = videos ? videos->GetVideo(static_cast<std::uint32_t>(g_playVideo)) : nullptr;
    ASSERT_NE(video, nullptr);
    if (g_playVideo == static_cast<std::int32_t>(sample::kScreenVideo)) {
      // As a level's record would: the video plays into the quad's texture.
      CTextureRegistry* registry = g_pYellowPages->m_pGraphic->GetTextureRegistry();
      for (std::uint32_t i = 0; registry && i < registry->GetCount(); ++i)
        if (std::string(registry->GetEntry(i)->m_szName) == sample::kLocalisedPictureName)
          video->m_pTargetTexture = GfxTextureAddRef(registry->GetEntry(i)->m_pTexture);
      ASSERT_NE(video->m_pTargetTexture, nullptr);
      video->AfterLoad(kModeLevel);
    }
    EXPECT_EQ(video->Play(1, nullptr), 1);
  }
  std::uint32_t m_u32Frames = 0;
};

struct SampleVideo : ::testing::Test {
  std::filesystem::path m_Data;

  void SetUp() override {
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
    g_AppParams = CKAppParams();
    g_App = CKAppGlobals();
    g_loadingFrame.clear();
    g_loadingFrameReady = false;
    g_playVideo = -1;
    g_stopsAtEndOfPlay = 0;
    m_Data = playcore_test::UniqueTempFolder("playcore_sample_video");
    setenv("XDG_RUNTIME_DIR", m_Data.c_str(), 1);
    ASSERT_TRUE(WriteSample());
  }
  void TearDown() override {
    if (GetClassRegistry()) ShutdownEngineCore();
    os::SetExitAfterFramesForTest(0);
    unsetenv("PLAYCORE_SCREENSHOT");
    unsetenv("PLAYCORE_EXIT_AFTER_FRAMES");
    std::filesystem::remove_all(m_Data);
  }

  bool Write(const std::string& relative, const kwn::Bytes& bytes) {
    const std::filesystem::path path = m_Data / relative;
    std::filesystem::create_directories(path.parent_path());
    return kwn::WriteFile(path.string(), bytes);
  }
  // The structure with its loading videos, level 1 with its textured quad, and the clips.
  bool WriteSample() {
    kwn::GameFile game;
    game.m_u32GameManagerClass = sample::kGameManagerClass;
    sample::AddGameStructure(game, sample::LoadingVideoRef());
    sample::AddSampleVideos(game);
    if (!Write("GAME.KWN", game.Build())) return false;
    for (const sample::SampleFile& file : sample::StructureFiles())
      if (!Write(file.m_Path, file.m_Bytes)) return false;
    kwn::LevelFile level = sample::PlainLevel();
    std::string error;
    return sample::AddSampleTextures(level) && Write("LVL001/LVL01.KWN", level.Build()) &&
           sample::WriteSampleClips(m_Data.string(), &error);
  }

  // Runs `frames` frames; answers the last one's picture (empty when the run failed).
  std::vector<std::uint32_t> Run(std::uint32_t frames, int* width, int* height) {
    const std::string screenshot = (m_Data / "last.png").string();
    setenv("PLAYCORE_SCREENSHOT", screenshot.c_str(), 1);
    setenv("PLAYCORE_EXIT_AFTER_FRAMES", std::to_string(frames).c_str(), 1);
    os::SetExitAfterFramesForTest(frames);
    RegisterAllClasses();
    RegisterClass<ObservedVideo>(1, "WIN32_CKVideo");
    RegisterClass<LoadAfterTheLoadingFrame>(1, "CKServiceLife");
    RegisterClass<VideoGame>(1, "VideoGame");
    const std::string line = playcore_test::SampleCommandLine(m_Data);
    std::vector<std::uint32_t> pixels;
    if (WinMain(nullptr, nullptr, line.c_str(), 1) != 0) return pixels;
    if (GetClassRegistry()) ShutdownEngineCore();
    d3d9::LoadPng(screenshot.c_str(), &pixels, width, height);
    return pixels;
  }
};

TEST_F(SampleVideo, LevelOneLoadsBehindTheLoadingVideo) {
  int width = 0, height = 0;
  ASSERT_FALSE(Run(2, &width, &height).empty()) << "the game ran";
  ASSERT_FALSE(g_loadingFrame.empty()) << "the loading thread drew a frame of the loading video";
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_loading_video", g_loadingFrame, g_loadingWidth, g_loadingHeight));
}

TEST_F(SampleVideo, TheScreenClipPlaysIntoTheQuadsTexture) {
  g_playVideo = static_cast<std::int32_t>(sample::kScreenVideo);
  int width = 0, height = 0;
  const std::vector<std::uint32_t> pixels = Run(6, &width, &height);
  ASSERT_FALSE(pixels.empty());
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_video_texture", pixels, width, height));
}

TEST_F(SampleVideo, TheFullScreenClipIsLetterboxed) {
  g_playVideo = static_cast<std::int32_t>(sample::kFullScreenVideo);
  int width = 0, height = 0;
  const std::vector<std::uint32_t> pixels = Run(6, &width, &height);
  ASSERT_FALSE(pixels.empty());
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_video_letterbox", pixels, width, height));
  EXPECT_EQ(g_stopsAtEndOfPlay, 1) << "the end of play stops the playing video";
}

}  // namespace
