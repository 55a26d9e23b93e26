#include "tools/samplegame/textures.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/objects/object.h"
#include "gfx/core/device.h"
#include "gfx/core/engine.h"
#include "gfx/core/image.h"
#include "gfx/core/stream.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/lights.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kSampleAddressWrap = 1;
constexpr std::int32_t kSampleCheckerCell = 8;  // pixels per checkerboard square

// Light squares are a fixed warm colour; dark ones run from blue at the top
// left to green at the bottom right, so orientation shows in a picture.
void FillSamplePicture(GfxImage* image, std::uint32_t variant = 0) {
  for (std::int32_t y = 0; y < image->m_i32Height; ++y) {
    std::uint8_t* row = image->m_pPixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(image->m_i32Stride);
    for (std::int32_t x = 0; x < image->m_i32Width; ++x) {
      std::uint8_t* pixel = row + static_cast<std::size_t>(x) * 4;
      const bool light = ((x / kSampleCheckerCell) + (y / kSampleCheckerCell)) % 2 == 0;
      if (light && variant == 1) {
        pixel[0] = 40;
        pixel[1] = 90;
        pixel[2] = 240;
      } else if (light) {
        pixel[0] = 250;
        pixel[1] = 200;
        pixel[2] = 60;
      } else {
        pixel[0] = static_cast<std::uint8_t>(x * 2);
        pixel[1] = static_cast<std::uint8_t>(40 + y * 3);
        pixel[2] = static_cast<std::uint8_t>(220 - x * 2);
      }
      pixel[3] = 255;
    }
  }
}

std::int32_t AppendToBytes(void* userData, const void* buffer, std::uint32_t bytes) {
  auto* out = static_cast<kwn::Bytes*>(userData);
  const auto* from = static_cast<const std::uint8_t*>(buffer);
  out->insert(out->end(), from, from + bytes);
  return 1;
}

// The image chunk (0x18) of the sample picture, written by the graphics
// engine's own image writer; empty on failure.
kwn::Bytes SampleImageChunk(std::uint32_t variant = 0) {
  kwn::Bytes chunk;
  GfxImage* image = GfxImageCreate(kSampleTextureSize, kSampleTextureSize, 32);
  if (image == nullptr) return chunk;
  if (GfxImageAllocatePixels(image) != nullptr) {
    FillSamplePicture(image, variant);
    GfxStreamCallbacks callbacks{};
    callbacks.m_pfnWrite = &AppendToBytes;
    callbacks.m_pUserData = &chunk;
    if (GfxStream* stream = GfxStreamOpen(kGfxStreamCustom, kGfxStreamWrite, &callbacks)) {
      if (GfxImageStreamWrite(image, stream) == nullptr) chunk.clear();
      GfxStreamClose(stream, nullptr);
    }
  }
  GfxImageDestroy(image);
  return chunk;
}

// The image chunk (0x18) of a size x size picture painted pixel by pixel (r, g, b, a).
kwn::Bytes PaintedImageChunk(std::int32_t size, const PicturePainter& paint) {
  kwn::Bytes chunk;
  GfxImage* image = GfxImageCreate(size, size, 32);
  if (image == nullptr) return chunk;
  if (GfxImageAllocatePixels(image) != nullptr) {
    for (std::int32_t y = 0; y < size; ++y)
      for (std::int32_t x = 0; x < size; ++x)
        paint(image->m_pPixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(image->m_i32Stride) +
                  static_cast<std::size_t>(x) * 4,
              x, y);
    GfxStreamCallbacks callbacks{};
    callbacks.m_pfnWrite = &AppendToBytes;
    callbacks.m_pUserData = &chunk;
    if (GfxStream* stream = GfxStreamOpen(kGfxStreamCustom, kGfxStreamWrite, &callbacks)) {
      if (GfxImageStreamWrite(image, stream) == nullptr) chunk.clear();
      GfxStreamClose(stream, nullptr);
    }
  }
  GfxImageDestroy(image);
  return chunk;
}

// What `write` writes on a started engine (the stand-in device's when none runs).
template <class Write>
kwn::Bytes OnAnyEngine(const Write& write) {
  kwn::Bytes chunk;
  if (GfxEngineGetState() == kGfxEngineStateStarted) {
    chunk = write();
  } else if (GfxEngineGetState() == kGfxEngineStateNone) {
    // The image writer needs a started engine; the stand-in device has no display.
    const GfxDeviceDriver* previous = GfxEngineGetActiveDeviceDriver();
    GfxEngineSetDeviceDriver(nullptr);
    void* window = nullptr;
    if (GfxEngineInit(nullptr, 0, 0) && GfxEngineOpen(&window) && GfxEngineStart()) chunk = write();
    UnwindWriterEngine();
    GfxEngineSetDeviceDriver(previous);
  }
  return chunk;
}

kwn::Bytes ImageChunkOnAnyEngine(std::uint32_t variant) {
  return OnAnyEngine([variant] { return SampleImageChunk(variant); });
}

}  // namespace

// The renderer's record (the sample renderable and the pointer markers
// listed; in a level with a scene, its two roots and the horizon colour; the
// background manager when the level has its record; with lights, the light manager)
// and the texture registry's (one texture without a raster, wrapped and linearly
// filtered, in the level's dictionary).
kwn::Bytes GraphicLevelRecord(const kwn::LevelFile& level, const std::vector<KwnObjectRef>& extraRenderables) {
  const bool scene = LevelHasScene(level);
  const bool lights = LevelHasLights(level);
  const std::vector<kwn::ClassEntry>& graphics = level.m_Families[kFamilyGraphics];
  const bool background = graphics.size() > kBackgroundClass && graphics[kBackgroundClass].m_u16Instances > 0;
  kwn::KwnBytes out;
  if (scene) {
    out.Ref(SceneRootRef()).Ref(Root2DRef()).Raw(kHorizonColour, 4);
  } else {
    out.NullRef().NullRef();
    out.U8(0x20).U8(0x30).U8(0x40).U8(0xFF);  // horizon colour
  }
  out.F32(0.8f).U32(0x20);
  out.U32(static_cast<std::uint32_t>((background ? 3 : 2) + (lights ? 1 : 0) + extraRenderables.size()));
  out.Ref(MakeKwnObjectRef(kFamilyGraphics, kSampleRenderableClass, 0));
  out.Ref(MakeKwnObjectRef(kFamilyGraphics, kSampleMarkersClass, 0));
  if (background) out.Ref(BackgroundManagerRef());
  // The light manager resolves its sets before the clone manager's team draws with them.
  if (lights) out.Ref(LightManagerRef());
  for (const KwnObjectRef ref : extraRenderables) out.Ref(ref);
  const std::string name = kLocalisedPictureName;
  out.U32(1).U16(static_cast<std::uint16_t>(name.size())).Raw(name.data(), name.size());
  out.U8(0).U32(0).U32(0).U32(0).U32(0).U32(kSampleAddressWrap).U32(2);
  out.Ref(MakeKwnObjectRef(kFamilyDictionary, kTextureDictionaryClass, 0));
  return out.Take();
}

// The renderer's list in GraphicLevelRecord: scene roots (8), horizon colour
// (4), the level value and the flags, then the count.
constexpr std::size_t kGraphicRenderableCountAt = 20;

bool AppendGraphicRenderables(kwn::LevelFile& level, const std::vector<KwnObjectRef>& refs) {
  kwn::ClassEntry& graphic = level.Class(kFamilyManager, kGraphicManagerClass);
  if (graphic.m_InstanceData.empty() || graphic.m_InstanceData[0].size() < kGraphicRenderableCountAt + 4) return false;
  kwn::Bytes& record = graphic.m_InstanceData[0];
  std::uint32_t count = 0;
  std::memcpy(&count, record.data() + kGraphicRenderableCountAt, 4);
  const std::size_t end = kGraphicRenderableCountAt + 4 + static_cast<std::size_t>(count) * 4;
  if (record.size() < end) return false;
  kwn::Bytes added;
  for (const KwnObjectRef ref : refs) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&ref);
    added.insert(added.end(), bytes, bytes + 4);
  }
  record.insert(record.begin() + static_cast<std::ptrdiff_t>(end), added.begin(), added.end());
  count += static_cast<std::uint32_t>(refs.size());
  std::memcpy(record.data() + kGraphicRenderableCountAt, &count, 4);
  return true;
}

namespace {

// The sample renderable: parent and light set none, render pass 5.
kwn::Bytes SampleRenderableRecord() { return kwn::KwnBytes().NullRef().NullRef().U32(5).Take(); }

// The pointer markers: parent and light set none, render pass 22 (overlay).
kwn::Bytes SampleMarkersRecord() { return kwn::KwnBytes().NullRef().NullRef().U32(22).Take(); }

// The renderer's record listing the pointer markers alone, and an empty texture registry.
kwn::Bytes MarkersOnlyGraphicRecord() {
  kwn::KwnBytes out;
  out.NullRef().NullRef();
  out.U8(0x20).U8(0x30).U8(0x40).U8(0xFF);  // horizon colour
  out.F32(0.8f).U32(0x20);
  out.U32(1).Ref(MakeKwnObjectRef(kFamilyGraphics, kSampleMarkersClass, 0));
  out.U32(0).NullRef();
  return out.Take();
}

// The renderer's record without roots or renderables (the horizon colour black), and an empty
// texture registry.
kwn::Bytes MenuOnlyGraphicRecord() {
  kwn::KwnBytes out;
  out.NullRef().NullRef();
  out.U8(0).U8(0).U8(0).U8(0xFF);  // horizon colour
  out.F32(0.8f).U32(0x20);
  out.U32(0);
  out.U32(0).NullRef();
  return out.Take();
}

}  // namespace

kwn::Bytes LocalisedPictureRecord(std::uint32_t language) {
  const kwn::Bytes chunk = ImageChunkOnAnyEngine(language == 1 ? 1 : 0);
  if (chunk.empty()) return {};
  return kwn::KwnBytes().U32(1).ShortString(kLocalisedPictureName).Append(chunk).Take();
}

kwn::Bytes SampleTextureDictionaryRecord() {
  const kwn::Bytes chunk = ImageChunkOnAnyEngine(0);
  if (chunk.empty()) return {};
  char name[32] = {};
  std::strncpy(name, kSampleTextureName, sizeof name - 1);
  kwn::KwnBytes out;
  out.U8(0);  // own list
  out.U32(1);
  out.Raw(name, sizeof name);
  out.U32(0).U32(kSampleAddressWrap).U32(kSampleAddressWrap);
  out.Append(chunk);
  return out.Take();
}

bool AppendDictionaryPicture(kwn::LevelFile& level, const char* name, std::int32_t size, const PicturePainter& paint) {
  kwn::ClassEntry& dictionary = level.Class(kFamilyDictionary, kTextureDictionaryClass);
  if (dictionary.m_InstanceData.empty() || dictionary.m_InstanceData[0].size() < 5) return false;
  const kwn::Bytes chunk = OnAnyEngine([&] { return PaintedImageChunk(size, paint); });
  if (chunk.empty()) return false;
  kwn::Bytes& record = dictionary.m_InstanceData[0];
  std::uint32_t count = 0;
  std::memcpy(&count, record.data() + 1, 4);  // after the own-list byte
  ++count;
  std::memcpy(record.data() + 1, &count, 4);
  char padded[32] = {};
  std::strncpy(padded, name, sizeof padded - 1);
  kwn::KwnBytes entry;
  entry.Raw(padded, sizeof padded);
  entry.U32(0).U32(kSampleAddressWrap).U32(kSampleAddressWrap);
  entry.Append(chunk);
  const kwn::Bytes bytes = entry.Take();
  record.insert(record.end(), bytes.begin(), bytes.end());
  return true;
}

void AddSamplePointerMarkers(kwn::LevelFile& level) {
  level.Class(kFamilyManager, kGraphicManagerClass) = kwn::Fetched(1, {MarkersOnlyGraphicRecord()});
  level.Class(kFamilyGraphics, kSampleMarkersClass) = kwn::Created(1, 1, {SampleMarkersRecord()});
}

void AddMenuOnlyGraphicRecord(kwn::LevelFile& level) {
  level.Class(kFamilyManager, kGraphicManagerClass) = kwn::Fetched(1, {MenuOnlyGraphicRecord()});
}

bool AddSampleTextures(kwn::LevelFile& level) {
  kwn::Bytes record = SampleTextureDictionaryRecord();
  if (record.empty()) {
    std::fprintf(stderr, "samplegame: the graphics engine could not write the sample picture\n");
    return false;
  }
  level.Class(kFamilyDictionary, kTextureDictionaryClass) = kwn::Created(1, 1, {std::move(record)});
  if (!AddSampleQuad(level)) return false;
  level.Class(kFamilyManager, kGraphicManagerClass) = kwn::Fetched(1, {GraphicLevelRecord(level)});
  level.Class(kFamilyGraphics, kSampleRenderableClass) = kwn::Created(1, 1, {SampleRenderableRecord()});
  level.Class(kFamilyGraphics, kSampleMarkersClass) = kwn::Created(1, 1, {SampleMarkersRecord()});
  return true;
}

}  // namespace sample
