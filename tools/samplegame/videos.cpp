/*
 * Paints the sample's test clips pixel by pixel and describes the same videos in the game file.
 * WriteSampleClips hands each painter to the clip writer as a callback, while AddSampleVideos
 * builds one record per video and a manager record that refers to them by index. Both walk
 * kVideoFiles in the same order, so a clip's position there ties its pixels, flags, aspect and
 * reference together.
 */
#include "tools/samplegame/videos.h"

#include <filesystem>

#include "core/objects/object.h"
#include "platform/video/writer/clip_writer.h"
#include "tools/samplegame/sample_dance.h"

namespace sample {

namespace {

// A dark-blue picture with a band across its middle; from frame 11 on a bar
// grows along the bottom, so the first frames look alike however late the
// first one is shown.
void PaintLoading(std::uint32_t frame, std::uint8_t* pixels, std::uint32_t pitch) {
  // These bounds repeat the clip's size in WriteSampleClips; change both together, or the loops
  // and the picture no longer match.
  constexpr std::uint32_t kWidth = 320, kHeight = 240;
  // The test comes first because the subtraction is unsigned and would wrap below 10. The bar
  // gains 8 pixels a frame: frame 11 gives 8, the last frame, 49, gives 312.
  const std::uint32_t bar = frame > 10 ? (frame - 10) * kWidth / 40 : 0;
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t* p = pixels + y * pitch + x * 4;
      const bool band = y >= 100 && y < 140 && x >= 40 && x < 280;
      const bool progress = y >= 200 && y < 212 && x < bar;
      // Blue is the first byte of a pixel. The gradient peaks at 0x50 + 59 = 139, so the cast
      // loses nothing.
      p[0] = progress ? 0x30 : band ? 0xE0 : static_cast<std::uint8_t>(0x50 + y / 4);
      p[1] = progress ? 0xC0 : band ? 0xA0 : 0x20;
      p[2] = progress ? 0xF0 : band ? 0x30 : 0x10;
      p[3] = 0xFF;
    }
}

// Still pictures: quarters of four colours (screen) and a stripe pattern with
// a frame (full screen); every frame is the same.
void PaintScreen(std::uint32_t, std::uint8_t* pixels, std::uint32_t pitch) {
  for (std::uint32_t y = 0; y < 128; ++y)
    for (std::uint32_t x = 0; x < 128; ++x) {
      std::uint8_t* p = pixels + y * pitch + x * 4;
      // Row half times two plus column half: x = 70, y = 10 gives 1, the top right. The index
      // stays within 0 to 3 only while the picture is 128 x 128.
      const std::uint32_t quarter = (y / 64) * 2 + x / 64;
      static const std::uint8_t kColours[4][3] = {{0x20, 0x20, 0xE0}, {0x20, 0xD0, 0x20}, {0xE0, 0x40, 0x20}, {0xE0, 0xE0, 0xE0}};
      p[0] = kColours[quarter][0];
      p[1] = kColours[quarter][1];
      p[2] = kColours[quarter][2];
      p[3] = 0xFF;
    }
}

void PaintFull(std::uint32_t, std::uint8_t* pixels, std::uint32_t pitch) {
  for (std::uint32_t y = 0; y < 180; ++y)
    for (std::uint32_t x = 0; x < 320; ++x) {
      std::uint8_t* p = pixels + y * pitch + x * 4;
      const bool edge = x < 8 || x >= 312 || y < 8 || y >= 172;
      const bool stripe = (x / 20) % 2 == 0;
      p[0] = edge ? 0xFF : stripe ? 0x40 : 0x90;
      p[1] = edge ? 0xFF : stripe ? 0x90 : 0x40;
      p[2] = edge ? 0xFF : 0x30;
      p[3] = 0xFF;
    }
}

kwn::Bytes VideoRecord(std::uint32_t index) {
  kwn::KwnBytes out;
  // The aspect is height over width, so 240 / 320 is stored as 0.75.
  out.U32(kVideoFlags[index]).ShortString(kVideoFiles[index]).U32(255).F32(kVideoAspects[index]);
  return out.Take();
}

}  // namespace

KwnObjectRef LoadingVideoRef() { return MakeKwnObjectRef(kFamilyGraphics, kVideoClass, kLoadingVideo); }

void AddSampleVideos(kwn::GameFile& game) {
  kwn::GameEntry videos;
  videos.m_Type = MakeTypeId(kFamilyGraphics, kVideoClass);
  videos.m_u32Count = kVideoCount;
  videos.m_bCreate = true;
  // Ids and records are pushed in step, so entry i of one list belongs to entry i of the other.
  for (std::uint32_t i = 0; i < kVideoCount; ++i) {
    videos.m_Ids.push_back(VideoId(i));
    videos.m_Data.push_back(VideoRecord(i));
  }
  kwn::GameEntry manager;  // the renderer's, fetched from the directory
  manager.m_Type = MakeTypeId(kFamilyGraphics, kVideoManagerClass);
  kwn::KwnBytes record;
  record.U32(kVideoCount);
  // Index i here means the i-th record pushed above, and the count written before must equal the
  // number of references.
  for (std::uint32_t i = 0; i < kVideoCount; ++i) record.Ref(MakeKwnObjectRef(kFamilyGraphics, kVideoClass, i));
  record.F32(0.5f).F32(0.5f);
  manager.m_Data = {record.Take()};
  game.m_Entries.push_back(videos);
  game.m_Entries.push_back(manager);
}

bool WriteSampleClips(const std::string& folder, std::string* error) {
  bink::ClipOptions loading;
  loading.width = 320;
  loading.height = 240;
  loading.frames = 50;
  loading.rate = 25;
  loading.paint = &PaintLoading;

  bink::ClipOptions screen;
  screen.width = screen.height = 128;
  screen.frames = 25;
  screen.trackTones = {220.0, 440.0, 660.0};  // music, then one track per language
  screen.paint = &PaintScreen;

  bink::ClipOptions full;
  full.width = 320;
  full.height = 180;
  full.frames = 250;
  full.paint = &PaintFull;

  bink::ClipOptions dance;
  dance.width = dance.height = kDanceClipSize;
  dance.frames = kDanceClipFrames;
  dance.paint = &PaintDanceClip;
  // Same order as kVideoFiles, since the loop pairs them by index.
  const bink::ClipOptions* clips[kVideoCount] = {&loading, &screen, &full, &dance};
  for (std::uint32_t i = 0; i < kVideoCount; ++i) {
    const std::filesystem::path path = std::filesystem::path(folder) / kVideoFiles[i];
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    // Stops at the first failure; clips already written stay in the folder.
    if (!bink::WriteClip(path.string(), *clips[i], error)) return false;
  }
  return true;
}

}  // namespace sample
