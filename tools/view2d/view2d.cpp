/*
 * Turns a file of chunks into one picture. RenderFile loads the bytes, brings up the engine on the
 * software device, lets ReadChunks sort the objects into a Contents, advances the clips, draws
 * everything within one camera update and saves the pixels that ReadFrame copies out. The order of
 * teardown matters: the objects go first, then the 2D layer, then the rasters and camera, and the
 * engine last.
 */
#include "tools/view2d/view2d.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "gfx/core/camera.h"
#include "gfx/core/chunk.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/engine.h"
#include "gfx/core/image.h"
#include "gfx/core/raster.h"
#include "gfx/core/stream.h"
#include "gfx/core/texture.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/png_image.h"
#include "platform/os/window.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "ui2d/gfx2d_anim_player.h"
#include "ui2d/gfx2d_brush.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/gfx2d_font.h"
#include "ui2d/gfx2d_path.h"
#include "ui2d/gfx2d_scene.h"

namespace view2d {
namespace {

os::LRESULT QuietProc(os::WindowHandle window, std::uint32_t message, os::WPARAM wparam, os::LPARAM lparam) {
  return os::DefWindowProc(window, message, wparam, lparam);
}

// What the file held.
struct Contents {
  // Contents owns each object put in its lists. It is declared inside the block that opened the 2D
  // layer, so its destructor runs before Gfx2dClose.
  std::vector<Gfx2dFont*> m_Fonts;
  std::vector<Gfx2dPath*> m_Paths;
  // Runs parallel to m_Paths: reading a path adds one null slot here, so both lists share an
  // index.
  std::vector<Gfx2dBrush*> m_Brushes;  // the brush after each path, or null
  std::vector<Gfx2dObject*> m_Scenes;
  std::vector<Gfx2dAnimPlayer*> m_Clips;
  ~Contents() {
    for (Gfx2dAnimPlayer* clip : m_Clips) Gfx2dAnimPlayerDestroy(clip);
    for (Gfx2dObject* scene : m_Scenes) Gfx2dSceneDestroy(scene);
    for (Gfx2dFont* font : m_Fonts) Gfx2dFontDestroy(font);
    for (Gfx2dPath* path : m_Paths) Gfx2dPathDestroy(path);
    for (Gfx2dBrush* brush : m_Brushes)
      if (brush != nullptr) Gfx2dBrushDestroy(brush);
  }
};

// A texture of the image in the font texture dictionary, named.
bool AddPage(GfxImage* image, const char* name) {
  GfxRaster* raster = GfxRasterCreate(image->m_i32Width, image->m_i32Height, 32, GfxRasterTypeTexture | GfxRasterFormat8888);
  if (raster == nullptr || GfxRasterSetFromImage(raster, image) == nullptr) {
    // Either the creation or the copy may have failed, so there is a raster to destroy only in the
    // second case.
    if (raster != nullptr) GfxRasterDestroy(raster);
    return false;
  }
  GfxTexture* texture = GfxTextureCreate(raster);
  if (texture == nullptr) return false;
  GfxTextureSetName(texture, name);
  GfxTextureSetFilterMode(texture, 2);
  GfxTextureSetAddressing(texture, 3);
  GfxTexDictionaryAddTexture(Gfx2dFontGetTexDictionary(), texture);
  return true;
}

// Chunks are taken in file order, and two things carry over from one to the next: the last string
// names the following images, and the last path waits for its brush. Each failure stores its
// message and answers false through the comma operator; what was read before stays in contents,
// which frees it.
bool ReadChunks(GfxStream* stream, Contents* contents, std::string* error) {
  char pageName[64] = {};
  for (;;) {
    std::uint32_t type = 0, size = 0;
    if (!GfxStreamHolds(stream, 1)) return true;  // the end
    if (GfxStreamReadChunkHeader(stream, &type, &size, nullptr, nullptr) == 0) return *error = "short chunk header", false;
    if (type == kGfxChunkString) {
      // The extra byte ends the text with a zero whatever the chunk holds.
      std::vector<char> text(size + 1, '\0');
      if (GfxStreamRead(stream, text.data(), size) != size) return *error = "short string chunk", false;
      // At most 63 characters are kept, and the last byte of pageName stays zero. strncpy fills
      // the rest with zeros, so a short name leaves nothing of a longer one before it.
      std::strncpy(pageName, text.data(), sizeof pageName - 1);
    } else if (type == kGfxChunkImage) {
      GfxImage* image = GfxImageStreamRead(stream);
      const bool added = image != nullptr && AddPage(image, pageName);
      // The image is needed only until AddPage has filled the raster, so it goes whether or not
      // that worked.
      if (image != nullptr) GfxImageDestroy(image);
      if (!added) return *error = std::string("page ") + pageName + " not read", false;
    } else if (type == kGfx2dChunkFont) {
      Gfx2dFont* font = Gfx2dFontStreamRead(stream);
      if (font == nullptr) return *error = "font chunk not read", false;
      contents->m_Fonts.push_back(font);
    } else if (type == kGfx2dChunkPath) {
      Gfx2dPath* path = Gfx2dPathStreamRead(stream, size);
      if (path == nullptr) return *error = "path chunk not read", false;
      contents->m_Paths.push_back(path);
      contents->m_Brushes.push_back(nullptr);
    } else if (type == kGfx2dChunkBrush) {
      Gfx2dBrush* brush = Gfx2dBrushStreamRead(stream);
      if (brush == nullptr) return *error = "brush chunk not read", false;
      // Only the latest path can take a brush, and only once. For path, brush A, brush B, the path
      // keeps A and B is destroyed; a brush ahead of the first path is destroyed too.
      if (contents->m_Brushes.empty() || contents->m_Brushes.back() != nullptr) {
        Gfx2dBrushDestroy(brush);
      } else {
        contents->m_Brushes.back() = brush;
      }
    } else if (type == kGfx2dChunkScene) {
      Gfx2dObject* scene = Gfx2dSceneStreamRead(stream);
      if (scene == nullptr) return *error = "scene chunk not read", false;
      contents->m_Scenes.push_back(scene);
    } else if (type == kGfx2dChunkClip) {
      Gfx2dAnimPlayer* clip = Gfx2dAnimPlayerStreamRead(nullptr, stream);
      if (clip == nullptr) return *error = "clip chunk not read", false;
      // Types not handled above are stepped over by their size.
      contents->m_Clips.push_back(clip);
    } else if (GfxStreamSkip(stream, size) == nullptr) {
      return *error = "chunk past the end of the file", false;
    }
  }
}

// The font sample: a title line, accented letters, and control glyphs.
void DrawFont(Gfx2dFont* font, float top) {
  const std::u16string lines[] = {
      u"Playcore 2D: The quick brown fox",
      u"jumps over the lazy dog. \u00c9t\u00e9 \u00e0 No\u00ebl!",
      u"Press \uee60 or \ue800 \ue802 \uec00 to start",
  };
  Gfx2dBrush* brush = Gfx2dBrushCreate();
  const std::uint8_t gold[4] = {255, 210, 90, 255}, white[4] = {255, 255, 255, 255}, blue[4] = {120, 170, 255, 255};
  Gfx2dBrushSetColours(brush, gold, blue, white, white);
  brush->m_fHalfWidth = 0.03f;
  const float height = 40.0f;
  // With top at 160, the three lines start at y = 120, 76 and 32: each is 44 units below the one
  // before, and the text is 32 units high.
  float y = top - height;
  for (const std::u16string& line : lines) {
    std::vector<std::uint8_t> text;
    const bool wide = (font->m_u32Flags & kGfx2dFontWide) != 0;
    for (const char16_t c : line) {
      // Wide fonts take two bytes per character, low byte first. Others take one, so U+00C9 stays
      // a single byte 0xC9 while U+EE60 becomes a question mark.
      if (wide) {
        text.push_back(static_cast<std::uint8_t>(c));
        text.push_back(static_cast<std::uint8_t>(c >> 8));
      } else {
        text.push_back(c < 256 ? static_cast<std::uint8_t>(c) : '?');
      }
    }
    // Two zero bytes end the text in both forms, as a wide terminator needs both.
    text.insert(text.end(), {0, 0});
    float position[2] = {8.0f, y};
    Gfx2dFontDraw(font, text.data(), height * 0.8f, position, brush);
    y -= height * 1.1f;
  }
  Gfx2dBrushDestroy(brush);
}

bool Draw(const Contents& contents) {
  // The order goes by kind, not by place in the file: a path is drawn after a font even when its
  // chunk came first.
  for (Gfx2dObject* scene : contents.m_Scenes) Gfx2dSceneRender(scene);
  for (Gfx2dAnimPlayer* clip : contents.m_Clips) Gfx2dAnimPlayerRender(clip);
  for (Gfx2dFont* font : contents.m_Fonts) DrawFont(font, static_cast<float>(kHeight));
  for (std::size_t i = 0; i < contents.m_Paths.size(); ++i) {
    // own is set only when the path has no brush in the file. Only that temporary brush is
    // destroyed here, since the others belong to contents.
    Gfx2dBrush* own = contents.m_Brushes[i] == nullptr ? Gfx2dBrushCreate() : nullptr;
    Gfx2dBrush* brush = own != nullptr ? own : contents.m_Brushes[i];
    Gfx2dPathFill(contents.m_Paths[i], brush);
    Gfx2dPathStroke(contents.m_Paths[i], brush);
    if (own != nullptr) Gfx2dBrushDestroy(own);
  }
  return true;
}

std::vector<std::uint32_t> ReadFrame(GfxRaster* raster) {
  GfxD3D9Driver* driver = GfxD3D9GetDriver();
  // A scene still open on the device is ended before the lock, and the flag is cleared so that the
  // driver's record agrees with the device.
  if (driver->m_i32InScene) driver->m_pDevice->EndScene();
  driver->m_i32InScene = 0;
  std::vector<std::uint32_t> pixels;
  const std::uint8_t* bits = GfxRasterLock(raster, 0, kGfxRasterLockRead);
  // An empty result tells the caller that the lock failed.
  if (bits == nullptr) return pixels;
  pixels.resize(static_cast<std::size_t>(kWidth) * kHeight);
  // Rows are copied one by one because the raster's stride may be larger than the 2048 bytes of a
  // picture row.
  for (int y = 0; y < kHeight; ++y)
    std::memcpy(&pixels[static_cast<std::size_t>(y) * kWidth], bits + y * raster->m_i32Stride, kWidth * 4);
  GfxRasterUnlock(raster);
  return pixels;
}

}  // namespace

bool RenderFile(const std::string& input, const std::string& output, std::string* error, float seconds) {
  std::ifstream file(input, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A file that did not open has its fail bit set without the end bit. The buffer iterators above
  // leave the stream's flags alone, so a file that was read is still good here.
  if (!file.good() && !file.eof()) return *error = "cannot read " + input, false;
  // The last argument keeps a platform the caller has already set, but replaces any device
  // setting.
  setenv("PLAYCORE_PLATFORM", "headless", 0);
  setenv("PLAYCORE_DEVICE", "software", 1);
  os::RegisterWindowClass("view2d", QuietProc);
  void* window = os::CreateWindow("view2d", "view2d", 0, 0, 0, kWidth, kHeight);
  // The steps depend on this order: the driver is chosen before init, the plugin attaches between
  // init and open, and open takes the window.
  if (window == nullptr || GfxEngineSetDeviceDriver(GfxD3D9DeviceDriver()) == 0 || GfxEngineInit(nullptr, 0, 4096) == 0 ||
      GfxWorldPluginAttach() == 0 || GfxEngineOpen(&window) == 0 || GfxEngineStart() == 0)
    return *error = "the graphics engine did not start", false;
  bool ok = false;
  GfxCamera* camera = GfxCameraCreate();
  GfxRaster* frame = GfxRasterCreate(kWidth, kHeight, 0, GfxRasterTypeCamera);
  GfxRaster* depth = GfxRasterCreate(kWidth, kHeight, 0, GfxRasterTypeZBuffer);
  if (camera != nullptr && frame != nullptr && depth != nullptr) {
    camera->m_pFrameBuffer = frame;
    camera->m_pZBuffer = depth;
    // This gives 1.6 by 0.5, the same 3.2 to 1 shape as the 512 by 160 frame.
    const GfxV2d view{static_cast<float>(kWidth) / kHeight / 2.0f, 0.5f};
    GfxCameraSetViewWindow(camera, &view);
    GfxCameraSetNearClip(camera, 0.1f);
    GfxCameraSetFarClip(camera, 10.0f);
    if (Gfx2dOpen(camera) && Gfx2dDeviceSetExtent(0.0f, 0.0f, kWidth, kHeight)) {
      Contents contents;
      // The descriptor points into bytes, which therefore has to stay unchanged until the stream
      // is closed.
      GfxStreamMemoryDescriptor memory{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
      GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &memory);
      ok = stream != nullptr && ReadChunks(stream, &contents, error);
      if (stream != nullptr) GfxStreamClose(stream, nullptr);
      // Clips play up to the time asked in one advance (the player steps
      // through every frame boundary on the way).
      for (Gfx2dAnimPlayer* clip : contents.m_Clips) {
        // The actors are updated once before time moves and again after the messages, so that what
        // the messages changed is in the picture.
        Gfx2dAnimPlayerUpdateActors(clip);
        if (seconds > 0.0f) Gfx2dAnimPlayerAddTime(clip, seconds);
        Gfx2dAnimPlayerProcessMessages(clip);
        Gfx2dAnimPlayerUpdateActors(clip);
      }
      if (ok && GfxCameraBeginUpdate(camera) != nullptr) {
        const std::uint8_t background[4] = {20, 28, 44, 255};
        GfxCameraClear(camera, background, kGfxCameraClearImage | kGfxCameraClearZ);
        Gfx2dSetOverlayStates();
        Draw(contents);
        GfxCameraEndUpdate(camera);
        // The pixels are read only after the camera update has ended. An empty frame counts as a
        // failed write.
        const std::vector<std::uint32_t> pixels = ReadFrame(frame);
        ok = !pixels.empty() && d3d9::SavePng(output.c_str(), pixels.data(), kWidth, kHeight, kWidth * 4, false);
        if (!ok) *error = "cannot write " + output;
      }
    }
    Gfx2dClose();
  }
  if (frame != nullptr) GfxRasterDestroy(frame);
  if (depth != nullptr) GfxRasterDestroy(depth);
  if (camera != nullptr) GfxCameraDestroy(camera);
  GfxEngineStop();
  GfxEngineClose();
  GfxEngineTerm();
  os::DestroyWindow(static_cast<os::WindowHandle>(window));
  return ok;
}

}  // namespace view2d
