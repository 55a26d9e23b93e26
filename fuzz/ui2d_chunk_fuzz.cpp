// libFuzzer target for the 2D toolkit's readers: the input is a file of 2D chunks
// (as the sample's flash clips and fonts are written), each chunk read by its reader
// (font, path, brush, scene, clip; pages' images through the image reader) until the
// file ends or a chunk is refused. Clips that read are played one second, then each of
// their actions (the first 64) is posted as the root animation's and handled, as a
// screen's buttons and messages would run them. Built and run by scripts/fuzz.sh
// ui2d_chunk_fuzz.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_device.h"
#include "gfx/core/camera.h"
#include "gfx/core/chunk.h"
#include "gfx/core/image.h"
#include "gfx/core/raster.h"
#include "gfx/core/stream.h"
#include "ui2d/gfx2d_anim_player.h"
#include "ui2d/gfx2d_brush.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/gfx2d_font.h"
#include "ui2d/gfx2d_path.h"
#include "ui2d/gfx2d_scene.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// Actions of one clip posted at most (a clip may list hundreds of thousands).
constexpr std::size_t kMostActions = 64;

bool Start2d() {
  if (!StartFuzzDevice("ui2d_chunk_fuzz", kWidth, kHeight)) return false;
  GfxCamera* camera = GfxCameraCreate();
  if (camera == nullptr) return false;
  camera->m_pFrameBuffer = GfxRasterCreate(kWidth, kHeight, 0, GfxRasterTypeCamera);
  camera->m_pZBuffer = GfxRasterCreate(kWidth, kHeight, 0, GfxRasterTypeZBuffer);
  return camera->m_pFrameBuffer != nullptr && camera->m_pZBuffer != nullptr && Gfx2dOpen(camera) &&
         Gfx2dDeviceSetExtent(0.0f, 0.0f, kWidth, kHeight);
}

// One chunk, read and let go; false when it was refused or the file ended.
bool ReadChunk(GfxStream* stream) {
  std::uint32_t type = 0, size = 0;
  if (!GfxStreamHolds(stream, 1) || GfxStreamReadChunkHeader(stream, &type, &size, nullptr, nullptr) == 0)
    return false;
  switch (type) {
    case kGfxChunkImage: {
      GfxImage* image = GfxImageStreamRead(stream);
      if (image != nullptr) GfxImageDestroy(image);
      return image != nullptr;
    }
    case kGfx2dChunkFont: {
      Gfx2dFont* font = Gfx2dFontStreamRead(stream);
      if (font != nullptr) Gfx2dFontDestroy(font);
      return font != nullptr;
    }
    case kGfx2dChunkPath: {
      Gfx2dPath* path = Gfx2dPathStreamRead(stream, size);
      if (path != nullptr) Gfx2dPathDestroy(path);
      return path != nullptr;
    }
    case kGfx2dChunkBrush: {
      Gfx2dBrush* brush = Gfx2dBrushStreamRead(stream);
      if (brush != nullptr) Gfx2dBrushDestroy(brush);
      return brush != nullptr;
    }
    case kGfx2dChunkScene: {
      Gfx2dObject* scene = Gfx2dSceneStreamRead(stream);
      if (scene != nullptr) Gfx2dSceneDestroy(scene);
      return scene != nullptr;
    }
    case kGfx2dChunkClip: {
      Gfx2dAnimPlayer* clip = Gfx2dAnimPlayerStreamRead(nullptr, stream);
      if (clip == nullptr) return false;
      Gfx2dAnimPlayerUpdateActors(clip);
      Gfx2dAnimPlayerAddTime(clip, 1.0f);
      Gfx2dAnimPlayerProcessMessages(clip);
      Gfx2dAnimPlayerUpdateActors(clip);
      const std::size_t actions = std::min(clip->m_ActionStarts.size(), kMostActions);
      for (std::size_t a = 0; a < actions; ++a) {
        clip->m_i32Current = clip->m_Animations.empty() ? -1 : 0;
        Gfx2dAnimPlayerRunAction(clip, static_cast<std::int32_t>(a));
        clip->m_i32Current = -1;
        Gfx2dAnimPlayerProcessMessages(clip);
      }
      Gfx2dAnimPlayerUpdateActors(clip);
      Gfx2dAnimPlayerDestroy(clip);
      return true;
    }
    default:
      return GfxStreamSkip(stream, size) != nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = Start2d();
  if (!started) std::abort();
  GfxStreamMemoryDescriptor memory{const_cast<std::uint8_t*>(data), static_cast<std::uint32_t>(size)};
  GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &memory);
  if (stream == nullptr) return 0;
  while (ReadChunk(stream)) {
  }
  GfxStreamClose(stream, nullptr);
  return 0;
}
