// libFuzzer target for the platform video layer over Matroska clips, as the game's
// videos use it: the input is the clip file. It is opened with the sound tracks on a
// sound device that plays nowhere, a short run of frames (at most 8) is decoded and copied out,
// and it is closed. Built and run by scripts/fuzz.sh video_clip_fuzz.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/sound/dsound.h"
#include "platform/sound/dsound_test.h"
#include "platform/video/bink.h"

namespace {

constexpr std::uint32_t kFrames = 8;
constexpr std::uint64_t kMostPixels = 2048ull * 2048ull;  // larger frames are decoded, not copied

std::string g_Path;

void RemoveClip() { std::remove(g_Path.c_str()); }

bool StartVideo() {
  g_Path = (std::filesystem::temp_directory_path() /
            ("playcore_video_clip_fuzz_" + std::to_string(std::random_device{}()) + ".mkv"))
               .string();
  std::atexit(RemoveClip);
  dsound::TestBackendOptions options;
  options.backend = dsound::SoundBackend::Null;
  dsound::SetTestBackendOptions(options);
  dsound::IDirectSound8* device = nullptr;
  if (dsound::DirectSoundCreate8(nullptr, &device, nullptr) != dsound::DS_OK ||
      device->SetCooperativeLevel(nullptr, dsound::DSSCL_PRIORITY) != dsound::DS_OK)
    return false;
  bink::BinkSetSoundSystem(&bink::BinkOpenDirectSound, device);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = StartVideo();
  if (!started) std::abort();
  std::FILE* file = std::fopen(g_Path.c_str(), "wb");
  if (file == nullptr) std::abort();
  const bool written = std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0 || !written) std::abort();

  bink::HBINK clip = bink::BinkOpen(g_Path.c_str(), 0);
  if (clip == nullptr) return 0;
  std::vector<std::uint8_t> pixels;
  const std::uint64_t count = static_cast<std::uint64_t>(clip->Width) * clip->Height;
  if (count <= kMostPixels) pixels.resize(count * 4);
  for (std::uint32_t i = 0; i < kFrames && clip->ReadError == 0; ++i) {
    if (bink::BinkDoFrame(clip) != 0) break;
    if (!pixels.empty())
      bink::BinkCopyToBuffer(clip, pixels.data(), static_cast<std::int32_t>(clip->Width * 4), clip->Height, 0, 0,
                             bink::BINK_SURFACE_32);
    bink::BinkNextFrame(clip);
  }
  bink::BinkClose(clip);
  return 0;
}
