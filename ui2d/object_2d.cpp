/*
 * Places, draws, loads and saves the 2D objects that lie over the 3D view, and swaps a quad's
 * picture while the game runs. A billboard or billboard button keeps position, rotation, alignment
 * and state itself and hands size, colour, texture and blending to its CKQuad2d, which needs both
 * a brush and a path before it can fill anything. Positions are screen fractions with y upwards;
 * they are turned into toolkit units or pixels only on the way out. Picture swaps share one job,
 * g_Swap: SwapPicture fills it and starts the worker, and FinishPictureSwap must then run on the
 * main thread to apply the result and free the job.
 */
#include "ui2d/object_2d.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/game/saving_manager.h"
#include "core/io/file_manager.h"
#include "core/objects/game_loop.h"
#include "core/runtime/threads.h"
#include "gfx/core/image.h"
#include "render/texture_dictionary.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/chunk.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/im2d.h"
#include "gfx/core/im3d.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "platform/os/log.h"
#include "render/renderer.h"
#include "render/viewport.h"
#include "ui2d/detail/draw.h"
#include "ui2d/gfx2d_batch.h"
#include "ui2d/gfx2d_brush.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/gfx2d_path.h"
#include "ui2d/manager_2d.h"
#include "ui2d/scene_2d.h"

float Screen2dAspect() {
  const CManager2d* manager = g_pYellowPages != nullptr ? g_pYellowPages->m_pManager2d : nullptr;
  return manager != nullptr ? manager->GetAspect() : 4.0f / 3.0f;
}

// Both outputs are zeroed before any test, so a caller that ignores the result computes with 0
// instead of stale values.
bool Screen2dFrameSize(float* width, float* height) {
  *width = 0.0f;
  *height = 0.0f;
  const CRenderer* renderer = GetRenderer();
  const CKViewport* viewport = renderer != nullptr ? renderer->GetViewport() : nullptr;
  const GfxRaster* raster = viewport != nullptr ? viewport->GetFrameRaster() : nullptr;
  if (raster == nullptr || raster->m_i32Width <= 0 || raster->m_i32Height <= 0) return false;
  *width = static_cast<float>(raster->m_i32Width);
  *height = static_cast<float>(raster->m_i32Height);
  return true;
}

// Modes 4, 5 and 6 report success without touching the save list; in other modes the result is
// that of AddToSaveList.
std::int32_t Reset2dSaved(CKObject* object, std::uint32_t mode) {
  if (mode >= 4 && mode <= 6) return 1;
  return AddToSaveList(object);
}

// ---- CKObject2d ----

std::int32_t CKObject2d::Reset(std::uint32_t mode) {
  if (mode == 0) AddToSaveList(this);
  return 1;
}

// The read order is the record layout: four bytes, three references, three floats. A short read
// returns 0 with the earlier fields already overwritten, so a failed object is only partly loaded.
// The scale is not in the record and keeps its value.
std::int32_t CKObject2d::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  std::uint8_t head[4] = {};
  if (stream->Read(head, 4) != 4) return 0;
  m_u8Kind = head[0];
  m_u8State = head[1];
  m_u8HAlign = head[2];
  m_u8VAlign = head[3];
  stream->ReadObjectRef(&m_pParent);
  stream->ReadObjectRef(&m_pPrevious);
  stream->ReadObjectRef(&m_pNext);
  if (!stream->ReadValue(&m_afPosition[0]) || !stream->ReadValue(&m_afPosition[1]) || !stream->ReadValue(&m_fRotation))
    return 0;
  return 1;
}

// Parent, sibling links and scale are left as they are; only the placement and state fields go
// back to zero.
void CKObject2d::Clear() {
  m_u8Kind = 0;
  m_u8State = 0;
  m_u8HAlign = 0;
  m_u8VAlign = 0;
  m_afPosition[0] = m_afPosition[1] = 0.0f;
  m_fRotation = 0.0f;
}

// The y axis flips here, so y0, the lower edge, becomes the larger pixel value. On a 720 pixel
// high frame, y0 = 0.45 gives 396 and y1 = 0.55 gives 324.
void CKObject2d::GetPixelRect(Rect2d* out) {
  GetRect(out);
  float w = 0.0f, h = 0.0f;
  if (!Screen2dFrameSize(&w, &h)) return;
  *out = {out->x0 * w, (1.0f - out->y0) * h, out->x1 * w, (1.0f - out->y1) * h};
}

// Inverse of the pixel conversion in GetPixelRect: on a 1280 x 720 frame, pixel (320, 180) is
// stored as (0.25, 0.75).
void CKObject2d::SetPixelPosition(float px, float py) {
  float w = 0.0f, h = 0.0f;
  if (!Screen2dFrameSize(&w, &h)) return;
  m_afPosition[0] = px / w;
  m_afPosition[1] = 1.0f - py / h;
}

// ---- CKButton2d ----

void CKButton2d::Hide() {
  // A hidden button cannot stay selected. Deselect is virtual, so a billboard button also gets its
  // normal colour back here.
  CKObject2d::Hide();
  Deselect();
}

void CKButton2d::Select() {
  if (!IsShown()) return;
  m_u8State |= kObject2dSelected;
  DeselectSiblings();
}

// The walk stops at a null link or after GetCount children, whichever comes first, so it stays
// bounded even if the links form a ring. The kind byte and the type are both tested before the
// cast.
void CKButton2d::DeselectSiblings() {
  if (m_pParent == nullptr) return;
  CKObject2d* child = m_pParent->GetFirst();
  for (std::uint32_t i = 0; child != nullptr && i < m_pParent->GetCount(); ++i, child = child->m_pNext)
    if (child != this && child->m_u8Kind == kObject2dButton && child->IsKindOf(CKButton2d::kTypeId))
      static_cast<CKButton2d*>(child)->Deselect();
}

// ---- CKQuad2d ----

namespace {

// Copies the colour in memory order: on a little-endian machine the lowest byte comes out first,
// as the red that PaintBrush passes on.
void ColourBytes(std::uint32_t colour, std::uint8_t* out) { std::memcpy(out, &colour, 4); }

// Source and destination factors of the four blend modes.
constexpr std::uint32_t kQuadBlend[4][2] = {{2, 1}, {5, 6}, {5, 2}, {1, 4}};

}  // namespace

// The pointers are nulled after the destroy calls because the destructor calls Clear again, often
// after a ReleaseData has already done so.
void CKQuad2d::Clear() {
  if (m_pPath != nullptr) Gfx2dPathDestroy(m_pPath);
  if (m_pBrush != nullptr) Gfx2dBrushDestroy(m_pBrush);
  m_pPath = nullptr;
  m_pBrush = nullptr;
  m_u32Colour = 0;
  m_afSize[0] = m_afSize[1] = 0.0f;
  m_u8WidthFlag = 0;
}

// Needs a brush chunk next in the stream, then the fields in the order Save writes them. Once one
// read fails, ok stops all later ones and the result is 0, with the fields read so far kept. The
// stored colour is not painted onto the brush here; only the UVs are applied, through Build.
std::int32_t CKQuad2d::Load(CKStream* stream) {
  GfxStream* gfx = stream->GetGfxStream();
  if (gfx == nullptr || !GfxStreamFindChunk(gfx, kGfx2dChunkBrush, nullptr, nullptr)) return 0;
  if (m_pBrush != nullptr) Gfx2dBrushDestroy(m_pBrush);
  m_pBrush = Gfx2dBrushStreamRead(gfx);
  if (m_pBrush == nullptr) return 0;
  GfxTexture* texture = nullptr;
  stream->ReadTextureRef(&texture, true);
  if (texture != nullptr) {
    Gfx2dBrushSetTexture(m_pBrush, texture);
    GfxTextureRelease(texture);  // the brush holds its own reference
  }
  bool ok = stream->ReadValue(&m_u32Colour) && stream->Read(m_au8Outline, 4) == 4 &&
            stream->ReadValue(&m_afSize[0]) && stream->ReadValue(&m_afSize[1]) &&
            stream->ReadValue(&m_u8WidthFlag) && stream->ReadValue(&m_u8Outline);
  for (auto& corner : m_UVs.uv) ok = ok && stream->ReadValue(&corner[0]) && stream->ReadValue(&corner[1]);
  ok = ok && stream->ReadValue(&m_u8BlendMode);
  if (!ok) return 0;
  return Build() ? 1 : 0;
}

std::int32_t CKQuad2d::Save(CKStream* stream) {
  GfxStream* gfx = stream->GetGfxStream();
  GfxTexture* texture = m_pBrush != nullptr ? m_pBrush->m_pTexture : nullptr;
  if (m_pBrush != nullptr && gfx != nullptr) {
    // The field is swapped directly, not through Gfx2dBrushSetTexture, so the reference the brush
    // holds is untouched and is valid again once the pointer is put back.
    m_pBrush->m_pTexture = nullptr;  // written as a reference below
    Gfx2dBrushStreamWrite(m_pBrush, gfx);
    m_pBrush->m_pTexture = texture;
  }
  stream->WriteTextureRef(texture);
  stream->WriteValue(m_u32Colour);
  stream->Write(m_au8Outline, 4);
  stream->WriteValue(m_afSize[0]);
  stream->WriteValue(m_afSize[1]);
  stream->WriteValue(m_u8WidthFlag);
  stream->WriteValue(m_u8Outline);
  for (const auto& corner : m_UVs.uv) {
    stream->WriteValue(corner[0]);
    stream->WriteValue(corner[1]);
  }
  stream->WriteValue(m_u8BlendMode);
  return 1;
}

// The path is a unit square centred on the origin. Draw scales it to the current size, so a change
// of size needs no new path.
bool CKQuad2d::Build() {
  ApplyUVs();
  if (m_pPath != nullptr) Gfx2dPathDestroy(m_pPath);
  m_pPath = Gfx2dPathCreate();
  if (m_pPath == nullptr) return false;
  Gfx2dPathRect(m_pPath, -0.5f, -0.5f, 1.0f, 1.0f);
  return true;
}

void CKQuad2d::PaintBrush(std::uint32_t colour) {
  if (m_pBrush == nullptr) return;
  std::uint8_t c[4];
  ColourBytes(colour, c);
  Gfx2dBrushSetColours(m_pBrush, c, c, c, c);
}

// The colour is kept even without a brush, so that RebuildBrush can paint it on the new one.
void CKQuad2d::SetColour(std::uint32_t colour) {
  m_u32Colour = colour;
  PaintBrush(colour);
}

// Without a brush the UVs just stay in m_UVs; the next Build applies them.
void CKQuad2d::ApplyUVs() {
  if (m_pBrush == nullptr) return;
  Gfx2dBrushSetTexCoords(m_pBrush, m_UVs.uv[0], m_UVs.uv[1], m_UVs.uv[2], m_UVs.uv[3]);
}

void CKQuad2d::SetUVs(const QuadUVs& uvs) {
  m_UVs = uvs;
  ApplyUVs();
}

bool CKQuad2d::SetTexture(GfxTexture* texture) {
  if (m_pBrush == nullptr) return false;
  if (m_pBrush->m_pTexture != texture) Gfx2dBrushSetTexture(m_pBrush, texture);
  return true;
}

GfxTexture* CKQuad2d::GetTexture() const { return m_pBrush != nullptr ? m_pBrush->m_pTexture : nullptr; }

// The new brush gets the stored colour and UVs, but the old brush's texture is not carried over.
// If creation fails, m_pBrush is null and the drawing and painting methods skip it.
bool CKQuad2d::RebuildBrush() {
  if (m_pBrush != nullptr) Gfx2dBrushDestroy(m_pBrush);
  m_pBrush = Gfx2dBrushCreate();
  if (m_pBrush == nullptr) return false;
  SetColour(m_u32Colour);
  return Build();
}

// The extents e and h are screen fractions, so the caller has already divided out the aspect where
// needed. y0 is the bottom and y1 the top: top alignment makes the box hang below the position.
// Centred at (0.5, 0.5) with e = 0.2 and h = 0.1, the result is x 0.4 to 0.6 and y 0.45 to 0.55.
// An alignment above 2 leaves that axis with no extent.
void AlignedRect(Rect2d* out, const float* position, float e, float h, std::uint8_t hAlign, std::uint8_t vAlign) {
  const float x = position[0], y = position[1];
  *out = {x, y, x, y};
  if (hAlign == 0) out->x1 += e;
  else if (hAlign == 1) { out->x0 -= e / 2.0f; out->x1 += e / 2.0f; }
  else if (hAlign == 2) out->x0 -= e;
  if (vAlign == 0) out->y0 -= h;
  else if (vAlign == 1) { out->y0 -= h / 2.0f; out->y1 += h / 2.0f; }
  else if (vAlign == 2) out->y1 += h;
}

void CKQuad2d::GetRect(Rect2d* out, const float* position, std::uint8_t hAlign, std::uint8_t vAlign) const {
  // With the width flag at 1 the width is already a fraction of the screen width; otherwise it is
  // measured in screen heights. At an aspect of 16:9, a width of 0.5 covers 0.5 of the screen in
  // the first case and 0.28125 in the second.
  const float e = m_u8WidthFlag == 1 ? m_afSize[0] : m_afSize[0] / Screen2dAspect();
  AlignedRect(out, position, e, m_afSize[1], hAlign, vAlign);
}

bool CKQuad2d::Draw(const float* position, float rotation, std::uint8_t hAlign, std::uint8_t vAlign,
                    const float* scale) {
  const float a = Screen2dAspect();
  // Here the width goes the other way from GetRect, into toolkit units, where the screen is 1 high
  // and the aspect wide. Dividing by a below turns it back into a screen fraction for the
  // alignment shift.
  float w = m_u8WidthFlag == 1 ? m_afSize[0] * a : m_afSize[0];
  float h = m_afSize[1];
  w *= scale[0];
  h *= scale[1];
  float x = position[0], y = position[1];
  // The path is centred on the origin, so x and y must become the box's centre: left alignment
  // moves it right by half a width, top alignment moves it down by half a height. Centre alignment
  // needs no shift.
  if (hAlign == 0) x += (w / a) / 2.0f;
  else if (hAlign == 2) x -= (w / a) / 2.0f;
  if (vAlign == 0) y -= h / 2.0f;
  else if (vAlign == 2) y += h / 2.0f;
  // A mode of 4 or more would index past the table, so it falls back to mode 1.
  const std::uint32_t mode = m_u8BlendMode < 4 ? m_u8BlendMode : 1;
  Gfx2dBatchSetBlend(kQuadBlend[mode][0], kQuadBlend[mode][1]);
  Gfx2dTransformPush();
  Gfx2dTransformTranslate(x * a, y);
  Gfx2dTransformScale(w, h);
  Gfx2dTransformRotate(rotation);
  if (m_pPath != nullptr && m_pBrush != nullptr) Gfx2dPathFill(m_pPath, m_pBrush);
  if (m_u8Outline == 1) {
    // The outline bytes are reordered for the vertex colour, with the fourth byte on top: {0x10,
    // 0x20, 0x30, 0xFF} becomes 0xFF102030.
    const std::uint32_t colour = std::uint32_t(m_au8Outline[3]) << 24 | std::uint32_t(m_au8Outline[0]) << 16 |
                                 std::uint32_t(m_au8Outline[1]) << 8 | m_au8Outline[2];
    // Five points for four corners: the last repeats the first, so the polyline closes.
    constexpr float kCorners[5][2] = {{-0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}, {-0.5f, -0.5f}};
    GfxIm3DVertex line[5] = {};
    for (int i = 0; i < 5; ++i) {
      line[i].m_Position = {kCorners[i][0], kCorners[i][1], 1.0f};
      line[i].m_u32Colour = colour;
    }
    Gfx2dSetTextureStates(nullptr);
    if (GfxIm3DTransform(line, 5, Gfx2dDeviceGetMatrix(), kGfxIm3DNoClip) != nullptr) {
      GfxIm3DRenderPrimitive(kGfxPrimitivePolyLine);
      GfxIm3DEnd();
    }
  }
  // Undoes the push and the blend change, so the next object drawn does not inherit this quad's
  // transform or blending.
  Gfx2dTransformPop();
  Gfx2dBatchRestoreAlphaBlend();
  return true;
}

// ---- the picture swap ----
//
// One job for the whole program. The worker only reads and decodes the file
// (at most three tries); the texture's raster is replaced on the main thread
// between frames (FinishPictureSwap, called by the 2D manager before it draws
// and by a waiting caller), so no draw ever sees it change.

namespace {

constexpr std::size_t kSwapPathSize = 260;
constexpr int kSwapTries = 3;

// Ownership passes by flags. The main thread fills the job while m_u8Busy is 0, the worker owns
// m_pImage until m_u8Read is 1, and the main thread then takes it back.
struct PictureSwapJob {
  os::ThreadHandle m_hThread{};
  CKThreadStart m_Start;
  char m_szPath[kSwapPathSize] = {};
  char m_szName[kSwapPathSize] = {};
  GfxTexture* m_pTexture = nullptr;  // one reference held while the job runs
  GfxImage* m_pImage = nullptr;      // written by the worker before m_u8Read
  std::atomic<std::uint8_t> m_u8Busy{0};
  std::atomic<std::uint8_t> m_u8Read{0};  // the worker is done (image or not)
};
PictureSwapJob g_Swap;

void SwapWork(void*) {
  // Stops at the first success. It relies on SwapPicture having set m_pImage to null, or no read
  // would take place.
  for (int attempt = 0; attempt < kSwapTries && g_Swap.m_pImage == nullptr; ++attempt)
    g_Swap.m_pImage = GfxImageRead(g_Swap.m_szPath);
}

// The release store pairs with the acquire load in FinishPictureSwap, so a main thread that sees 1
// also sees the image pointer.
void SwapRead(void*) { g_Swap.m_u8Read.store(1, std::memory_order_release); }

}  // namespace

// Returns true for a failed read too: it reports that the job ended, not that the picture changed.
// The texture is renamed only after a successful replacement, so after a failure SwapPicture still
// sees the old name and the same picture can be requested again.
bool FinishPictureSwap() {
  if (g_Swap.m_u8Busy.load(std::memory_order_acquire) == 0 || g_Swap.m_u8Read.load(std::memory_order_acquire) == 0)
    return false;
  if (g_Swap.m_pImage != nullptr) {
    // A picture that cannot become a raster keeps the old one.
    if (CTextureDictionary::ReplaceTextureImage(g_Swap.m_pTexture, g_Swap.m_pImage))
      GfxTextureSetName(g_Swap.m_pTexture, g_Swap.m_szName);
    GfxImageDestroy(g_Swap.m_pImage);
  } else {
    PC_LOG(Warn, "ui2d", "picture swap: '%s' could not be read; the old picture stays", g_Swap.m_szPath);
  }
  g_Swap.m_pImage = nullptr;
  GfxTextureRelease(g_Swap.m_pTexture);
  g_Swap.m_pTexture = nullptr;
  FinishWorkerThread(g_Swap.m_hThread, 1000);
  g_Swap.m_u8Read.store(0, std::memory_order_relaxed);
  // Busy is cleared last, because from then on SwapPicture may overwrite the whole job.
  g_Swap.m_u8Busy.store(0, std::memory_order_release);
  return true;
}

bool CKQuad2d::IsPictureReady() { return g_Swap.m_u8Busy.load(std::memory_order_acquire) == 0; }

// True means that the swap was started or that the texture already bears this name, compared
// without regard to case. It does not promise that the file could be read, even with wait. A
// request made while another swap runs is refused, not queued.
bool CKQuad2d::SwapPicture(const char* name, bool wait) {
  if (!IsPictureReady()) return false;
  GfxTexture* texture = GetTexture();
  if (texture == nullptr || name == nullptr) return false;
  if (strcasecmp(name, texture->m_szName) == 0) return true;
  const CKFileManager* files = g_pYellowPages != nullptr ? g_pYellowPages->m_pFileManager : nullptr;
  const char* root = files != nullptr ? files->GetDataRoot() : "";
  const int length = std::snprintf(g_Swap.m_szPath, kSwapPathSize, "%s%s.PNG", root, name);
  if (length < 0 || static_cast<std::size_t>(length) >= kSwapPathSize) {
    PC_LOG(Warn, "ui2d", "picture swap: the path of '%s' is too long", name);
    return false;
  }
  // The name cannot be cut short here, since the longer path containing it has just fitted a
  // buffer of the same size.
  std::snprintf(g_Swap.m_szName, kSwapPathSize, "%s", name);
  // The extra reference keeps the texture alive if the quad is cleared or given another texture
  // before the swap ends.
  g_Swap.m_pTexture = GfxTextureAddRef(texture);
  g_Swap.m_pImage = nullptr;
  g_Swap.m_u8Read.store(0, std::memory_order_relaxed);
  g_Swap.m_u8Busy.store(1, std::memory_order_release);
  g_Swap.m_Start = {&SwapWork, &SwapRead, nullptr};
  if (!StartWorkerThread(&g_Swap.m_hThread, &g_Swap.m_Start, "picture swap", -1)) {
    // Undoes the setup. If busy stayed at 1 with no worker to set m_u8Read, every later swap would
    // be refused.
    GfxTextureRelease(g_Swap.m_pTexture);
    g_Swap.m_pTexture = nullptr;
    g_Swap.m_u8Busy.store(0, std::memory_order_release);
    return false;
  }
  if (wait) {
    CKGameLoop* loop = g_pYellowPages != nullptr ? g_pYellowPages->m_pGameLoop : nullptr;
    // The worker never clears busy; FinishPictureSwap does, on this thread. Without the call in
    // the loop, a wait with no game loop would not end.
    while (!IsPictureReady()) {
      if (loop != nullptr) loop->ModalFrame();
      else os::Sleep(1);
      FinishPictureSwap();
    }
  }
  return true;
}

// ---- CBillboard2d ----

void CBillboard2d::ReleaseData() {
  m_Quad.Clear();
  CKObject2d::Clear();
}

std::int32_t CBillboard2d::Reset(std::uint32_t mode) { return Reset2dSaved(this, mode); }

std::int32_t CBillboard2d::Load(CKStream* stream, std::uint32_t mode) {
  if (CKObject2d::Load(stream, mode) != 1 || m_Quad.Load(stream) != 1) return 0;
  // The visibility master is in the record only in mode 0, and Save writes it under the same
  // condition; the two must stay matched.
  if (mode == 0) stream->ReadObjectRef(&m_pVisibilityMaster);
  return 1;
}

std::int32_t CBillboard2d::Save(CKStream* stream, std::uint32_t mode) {
  m_Quad.Save(stream);
  if (mode == 0) stream->WriteObjectRef(m_pVisibilityMaster);
  return 1;
}

bool CBillboard2d::Draw(CKClock* clock) {
  (void)clock;
  // A master overrides the billboard's own state at each draw, so a Show or Hide called directly
  // on this object lasts only until the next one.
  if (m_pVisibilityMaster != nullptr) {
    if (m_pVisibilityMaster->IsShown()) Show();
    else Hide();
  }
  if (!IsShown()) return false;
  return m_Quad.Draw(m_afPosition, m_fRotation, m_u8HAlign, m_u8VAlign, m_afScale);
}

// This overload hides the Rect2d version of the base for calls made through CBillboard2d. On a
// 1280 x 720 frame, position (0.5, 0.25) with size (0.25, 0.1) gives (480, 144) to (800, 216).
// Without a frame buffer all four values are 0.
void CBillboard2d::GetPixelRect(float* min, float* max) const {
  float w = 0.0f, h = 0.0f;
  Screen2dFrameSize(&w, &h);
  const float cx = m_afPosition[0] * w, cy = m_afPosition[1] * h;
  const float hw = w * m_Quad.m_afSize[0] / 2.0f, hh = h * m_Quad.m_afSize[1] / 2.0f;
  min[0] = cx - hw;
  min[1] = cy - hh;
  max[0] = cx + hw;
  max[1] = cy + hh;
}

// ---- CBillboardButton2d ----

void CBillboardButton2d::ReleaseData() {
  m_Quad.Clear();
  CKObject2d::Clear();
}

std::int32_t CBillboardButton2d::Reset(std::uint32_t mode) { return Reset2dSaved(this, mode); }

std::int32_t CBillboardButton2d::Load(CKStream* stream, std::uint32_t mode) {
  if (CKObject2d::Load(stream, mode) != 1 || m_Quad.Load(stream) != 1) return 0;
  return stream->ReadValue(&m_u32SelectedColour) ? 1 : 0;
}

std::int32_t CBillboardButton2d::Save(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  m_Quad.Save(stream);
  stream->WriteValue(m_u32SelectedColour);
  return 1;
}

// Leaves the quad alone; ReleaseData is what frees its brush and path.
void CBillboardButton2d::Clear() {
  CKObject2d::Clear();
  m_u32SelectedColour = 0;
}

bool CBillboardButton2d::Draw(CKClock* clock) {
  (void)clock;
  if (!IsShown()) return false;
  return m_Quad.Draw(m_afPosition, m_fRotation, m_u8HAlign, m_u8VAlign, m_afScale);
}

void CBillboardButton2d::Select() {
  if (!IsShown()) return;
  // Tested before the bit is set, so the brush is painted only on the change to selected.
  if (!IsSelected()) m_Quad.PaintBrush(m_u32SelectedColour);
  m_u8State |= kObject2dSelected;
  DeselectSiblings();
}

void CBillboardButton2d::Deselect() {
  // Must come before the base call, which clears the bit this test reads; the other way round, the
  // selected colour would stay on the brush.
  if (IsSelected()) m_Quad.PaintBrush(m_Quad.m_u32Colour);
  CKButton2d::Deselect();
}

void CBillboardButton2d::SetSelectedColour(std::uint32_t colour) {
  m_u32SelectedColour = colour;
  if (IsSelected()) m_Quad.PaintBrush(colour);
}

// Writes the field directly instead of calling the quad's SetColour, which would paint over the
// selected colour. Deselect paints the stored value later.
void CBillboardButton2d::SetColour(std::uint32_t colour) {
  m_Quad.m_u32Colour = colour;
  if (!IsSelected()) m_Quad.PaintBrush(colour);
}
