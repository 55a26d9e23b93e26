/*
 * Loads the textures and fonts that the 2D layers draw with, passes messages to the scenes and the
 * flash manager, and draws the layers in a fixed order. A frame's Update puts the back layer, the
 * manager itself and the front layer into separate render passes, and the manager's Draw renders
 * the scenes in between together with the flash screens and the message box. Small messages
 * without an argument wait as bits until Update2d sends them; the rest go out at once. A change of
 * size is likewise a pending flag, which stays set until PreRender or Draw finds a viewport with
 * usable rasters.
 */
#include "ui2d/manager_2d.h"

#include <cstring>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "platform/os/log.h"
#include "gfx/core/chunk.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/image.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "render/render_pass.h"
#include "render/renderer.h"
#include "render/texture_registry.h"
#include "render/video.h"
#include "render/viewport.h"
#include "ui2d/detail/draw.h"
#include "ui2d/gfx2d_batch.h"
#include "ui2d/gfx2d_brush.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/flash_ui.h"
#include "ui2d/gfx2d_font.h"
#include "ui2d/object_2d.h"
#include "ui2d/scene_2d.h"
#include "ui2d/text_2d.h"

namespace {

constexpr const char* kManager2dLog = "manager2d";
constexpr std::uint32_t kPassBack2d = 17;
constexpr std::uint32_t kPassManager2d = 18;
constexpr std::uint32_t kPassFront2d = 22;
constexpr std::uint32_t kTextureNameSize = 32;

CKViewport* Viewport() {
  CRenderer* renderer = GetRenderer();
  return renderer != nullptr ? renderer->GetViewport() : nullptr;
}

// An i16-length name: up to capacity - 1 characters kept, the rest skipped.
bool ReadName(CKStream* stream, char* out, std::int32_t capacity) {
  std::int16_t length = 0;
  out[0] = '\0';
  if (!stream->ReadValue(&length)) return false;
  // A zero or negative length counts as success and leaves an empty name.
  if (length <= 0) return true;
  if (length > stream->GetRemaining()) return false;
  // With capacity 8, a length of 10 keeps 7 characters, puts the terminator at out[7] and skips 3,
  // so the stream stands after the whole name either way.
  const std::int32_t kept = length < capacity ? length : capacity - 1;
  if (stream->Read(out, kept) != kept) return false;
  out[kept] = '\0';
  if (length > kept) stream->Skip(length - kept);
  return true;
}

GfxTexture* SetFilterTwo(GfxTexture* texture, void*) {
  GfxTextureSetFilterMode(texture, 2);
  return texture;
}

}  // namespace

// ---- CMenuManager ----

std::int32_t CMenuManager::Reset(std::uint32_t mode) {
  // Modes 4 to 6 return before the save list and both children are touched.
  if (mode >= 4 && mode <= 6) return 1;
  AddToSaveList(this);
  if (m_pScene != nullptr) m_pScene->Reset(mode);
  if (m_pAttached != nullptr) m_pAttached->Reset(mode);
  return 1;
}

// Reads the fields in the order Save writes them: scene, attached object, enabled byte. Modes
// other than 0 consume nothing from the stream.
std::int32_t CMenuManager::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != 0) return 1;
  stream->ReadObjectRef(&m_pScene);
  stream->ReadObjectRef(&m_pAttached);
  return stream->ReadValue(&m_u8Enabled) ? 1 : 0;
}

std::int32_t CMenuManager::Save(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  stream->WriteObjectRef(m_pScene);
  stream->WriteObjectRef(m_pAttached);
  stream->WriteValue(m_u8Enabled);
  return 1;
}

// False means disabled; an enabled manager without a scene still answers true.
bool CMenuManager::Render(CKClock* clock) {
  if (m_u8Enabled == 0) return false;
  if (m_pScene != nullptr) m_pScene->Render(clock);
  return true;
}

// ---- CManager2d ----

CManager2d::~CManager2d() { Shutdown(); }

// Expects no fonts to be loaded, since the slots are cleared without destroying anything. The
// result of Gfx2dOpen is kept so that Shutdown closes only what was opened.
void CManager2d::Init() {
  m_pMenuManager = nullptr;
  m_pBack = m_pOverFlash = m_pUnderFlash = m_pFront = nullptr;
  m_bFrontUnderBox = false;
  for (Gfx2dFont*& font : m_apFonts) font = nullptr;
  m_pMessageBox = nullptr;
  m_u8ResizePending = 1;
  m_u32Pending = 0;
  CKViewport* viewport = Viewport();
  m_bOpen = Gfx2dOpen(viewport != nullptr ? viewport->Get2DCamera() : nullptr);
}

// The destructor calls this too, so each step clears its pointer or flag and a second call finds
// nothing to release. Fonts, textures and brush go before the 2D library is closed. The layers are
// still set here, so scenes must be alive if fonts remain: ReleaseResources may send them a
// message.
void CManager2d::Shutdown() {
  ReleaseResources();
  if (m_pBrush != nullptr) Gfx2dBrushDestroy(m_pBrush);
  m_pBrush = nullptr;
  if (m_bOpen) Gfx2dClose();
  m_bOpen = false;
}

// The layer pointers are cleared before ReleaseResources, so the fonts message it may send reaches
// only the flash manager and no scene that is going away.
void CManager2d::ReleaseData() {
  CKRenderable::ReleaseData();
  m_pMenuManager = nullptr;
  m_pBack = m_pOverFlash = m_pUnderFlash = m_pFront = nullptr;
  m_bFrontUnderBox = false;
  m_u8ResizePending = 0;
  ReleaseResources();
}

// Each mode brings a different part: scene references for a level, the message box for 1, textures
// and fonts for 2. Once the base part has loaded, a resize is made pending whatever the mode, so
// newly loaded objects hear of the current extent.
std::int32_t CManager2d::Load(CKStream* stream, std::uint32_t mode) {
  if (LoadBase(stream, mode) != 1) return 0;
  std::int32_t result = 1;
  // This is the order in the stream, not the order of drawing, and must stay as it is.
  if (mode == kModeLevel) {
    stream->ReadObjectRef(&m_pMenuManager);
    stream->ReadObjectRef(&m_pOverFlash);
    stream->ReadObjectRef(&m_pUnderFlash);
    stream->ReadObjectRef(&m_pBack);
    stream->ReadObjectRef(&m_pFront);
  } else if (mode == 1) {
    stream->ReadObjectRef(&m_pMessageBox);
  } else if (mode == 2) {
    result = LoadResources(stream);
  }
  m_u8ResizePending = 1;
  return result;
}

// Old resources survive only if there is no graphics stream; after that check they are gone even
// when the new ones fail. The texture list comes first in the stream and the font list right after
// it. The dictionary that was current before is put back once the textures are read.
std::int32_t CManager2d::LoadResources(CKStream* stream) {
  GfxStream* gfx = stream->GetGfxStream();
  if (gfx == nullptr) return 0;
  ReleaseResources();
  GfxTexDictionary* kept = GfxTexDictionaryGetCurrent();
  m_pTexDictionary = GfxTexDictionaryCreate();
  if (m_pTexDictionary == nullptr) return 0;
  GfxTexDictionarySetCurrent(m_pTexDictionary);
  std::uint32_t count = 0;
  bool ok = stream->ReadCount(&count, 4);
  for (std::uint32_t i = 0; ok && i < count; ++i) {
    char name[kManager2dNameSize], mask[kManager2dNameSize];
    if (!ReadName(stream, name, kManager2dNameSize) || !ReadName(stream, mask, kManager2dNameSize)) {
      ok = false;
      break;
    }
    std::uint32_t bytes = 0;
    if (!GfxStreamFindChunk(gfx, kGfxChunkImage, &bytes, nullptr)) {
      ok = false;
      break;
    }
    // The end is worked out before the image is read, so the next entry is found however much the
    // reader consumed. At offset 1000 with 200 bytes the end is 1200; a reader stopping at 1150 is
    // moved on by 50. That is why a bad image skips one entry, while a missing chunk ends the
    // list.
    const std::int32_t end = stream->Tell() + static_cast<std::int32_t>(bytes);
    GfxImage* image = GfxImageStreamRead(gfx);
    if (stream->Tell() != end) stream->Seek(end, kSeekStart);
    if (image == nullptr) {
      PC_LOG(Warn, kManager2dLog, "2D texture '%s': unreadable image", name);
      continue;
    }
    GfxRaster* raster = CTextureRegistry::CreateRasterFromImage(image, false);
    GfxImageDestroy(image);
    GfxTexture* texture = raster != nullptr ? GfxTextureCreate(raster) : nullptr;
    if (texture == nullptr) {
      // No texture took over the raster, so it is destroyed here.
      if (raster != nullptr) GfxRasterDestroy(raster);
      continue;
    }
    // Cuts both names to 31 characters plus the terminator before the texture gets them.
    name[kTextureNameSize - 1] = '\0';
    mask[kTextureNameSize - 1] = '\0';
    GfxTextureSetName(texture, name);
    GfxTextureSetMaskName(texture, mask);
    GfxTexDictionaryAddTexture(m_pTexDictionary, texture);
  }
  GfxTexDictionarySetCurrent(kept);
  GfxTexDictionaryForAllTextures(m_pTexDictionary, &SetFilterTwo, nullptr);
  Gfx2dFontSetTexDictionary(m_pTexDictionary);
  // The textures read so far stay in use, but the fonts are not tried: their list starts where the
  // texture list ends, and that place is now unknown.
  if (!ok) {
    PC_LOG(Warn, kManager2dLog, "2D resources: texture list cut off at offset %d", stream->Tell());
    return 0;
  }
  LoadFonts(stream);
  return 1;
}

// An entry is a slot index, a font chunk and a name. Any failure ends the list but keeps the fonts
// already loaded, and LoadResources still answers 1.
void CManager2d::LoadFonts(CKStream* stream) {
  GfxStream* gfx = stream->GetGfxStream();
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, 4)) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t index = 0;
    // The index is checked first because it subscripts both the font and the name arrays.
    if (!stream->ReadValue(&index) || index >= kManager2dFonts) {
      PC_LOG(Warn, kManager2dLog, "font list ends at entry %u: bad index", i);
      return;
    }
    std::uint32_t bytes = 0;
    if (!GfxStreamFindChunk(gfx, kGfx2dChunkFont, &bytes, nullptr)) {
      PC_LOG(Warn, kManager2dLog, "font list ends at entry %u: no font chunk", i);
      return;
    }
    Gfx2dFont* font = Gfx2dFontStreamRead(gfx);
    if (font == nullptr) {
      PC_LOG(Warn, kManager2dLog, "font list ends at entry %u: unreadable font", i);
      return;
    }
    // A slot named twice keeps the later font; the earlier one leaves the font dictionary before
    // it is destroyed.
    if (m_apFonts[index] != nullptr) {
      Gfx2dFontDictionaryRemove(m_apFonts[index]);
      Gfx2dFontDestroy(m_apFonts[index]);
    }
    // Stored before the name is read, so that a font with a cut-off name still belongs to its slot
    // and ReleaseResources destroys it.
    m_apFonts[index] = font;
    if (!ReadName(stream, m_aszFontNames[index], kManager2dNameSize)) {
      PC_LOG(Warn, kManager2dLog, "font list ends at entry %u: cut-off name", i);
      return;
    }
    Gfx2dFontDictionaryAdd(font, m_aszFontNames[index]);
  }
}

void CManager2d::ReleaseResources() {
  if (m_pTexDictionary != nullptr) {
    // Detaches the font code only from this manager's dictionary; one set by somebody else stays.
    if (Gfx2dFontGetTexDictionary() == m_pTexDictionary) Gfx2dFontSetTexDictionary(nullptr);
  }
  bool released = false;
  for (std::uint32_t i = 0; i < kManager2dFonts; ++i) {
    if (m_apFonts[i] == nullptr) continue;
    Gfx2dFontDictionaryRemove(m_apFonts[i]);
    Gfx2dFontDestroy(m_apFonts[i]);
    m_apFonts[i] = nullptr;
    m_aszFontNames[i][0] = '\0';
    released = true;
  }
  // Texts let go of the fonts that went (they bind again at the next message 0).
  if (released) Dispatch(kMessage2dFonts, 0);
  // The fonts' pages hold references of their own; the dictionary goes last.
  if (m_pTexDictionary != nullptr) GfxTexDictionaryDestroy(m_pTexDictionary);
  m_pTexDictionary = nullptr;
}

// Sends both at once instead of leaving them as pending bits, fonts before texts.
void CManager2d::RefreshAll() {
  Dispatch(kMessage2dFonts, 0);
  Dispatch(kMessage2dTexts, 0);
}

void CManager2d::PostMessage(std::uint32_t id, std::uint32_t argument) {
  ++m_u32PostedCount;
  m_u32LastPosted = id;
  // A bit can carry neither an argument nor an id above 7, so such messages go out immediately. Id
  // 3 with argument 0 sets bit value 8, and posting it twice before the next Update2d sends it
  // once.
  if (argument != 0 || id > 7) {
    Dispatch(id, argument);
    return;
  }
  m_u32Pending |= 1u << id;
}

// The menu scene gets the message even while its manager is disabled. The flash manager comes last
// and reacts to three ids only, without seeing the argument.
void CManager2d::Dispatch(std::uint32_t id, std::uint32_t argument) {
  CScene2d* scenes[] = {m_pOverFlash, m_pFront, m_pMenuManager != nullptr ? m_pMenuManager->m_pScene : nullptr,
                        m_pUnderFlash, m_pBack};
  for (CScene2d* scene : scenes)
    if (scene != nullptr) scene->Broadcast(id, argument);
  CKFlashManager* flash = GetFlashManager();
  if (flash == nullptr) return;
  if (id == kMessage2dFonts) flash->ReapplyFonts();
  if (id == kMessage2dResized) flash->RelayoutAll();
  if (id == kMessage2dTexts) flash->RefreshTexts();
}

void CManager2d::DispatchPending() {
  const std::uint32_t pending = m_u32Pending;
  // Cleared before sending, so a message posted by a handler waits for the next Update2d instead
  // of being wiped. Waiting messages go out by rising id, not in posting order: pending 10 sends
  // 1, then 3.
  m_u32Pending = 0;
  for (std::uint32_t i = 0; i < 8; ++i)
    if ((pending & (1u << i)) != 0) Dispatch(i, 0);
}

void CManager2d::Update2d(CKClock* clock) {
  DispatchPending();
  if (CKFlashManager* flash = GetFlashManager(); flash != nullptr) flash->UpdateAll(clock);
}

void CManager2d::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
                        float distanceSq) {
  (void)clock; (void)camera; (void)distanceCull; (void)distanceSq;
  if (passes == nullptr) return;
  if (m_pBack != nullptr && passes[kPassBack2d] != nullptr) passes[kPassBack2d]->Add(m_pBack);
  if (passes[kPassManager2d] != nullptr) passes[kPassManager2d]->Add(this);
  // While the message box dims the screen the front layer's texts go under its dim too.
  m_bFrontUnderBox = m_pMessageBox != nullptr && m_pFront != nullptr && m_pMessageBox->DimsTheScreen();
  // Draw tests the same flag, so the front layer is drawn either in its own pass or under the
  // message box, not twice.
  if (m_pFront != nullptr && !m_bFrontUnderBox && passes[kPassFront2d] != nullptr) passes[kPassFront2d]->Add(m_pFront);
}

// The order here decides what covers what: under-flash scene, flash screens, menu, over-flash
// scene, the front layer when it belongs under the box, and the box on top.
void CManager2d::Draw(CKClock* clock) {
  if (m_u8ResizePending != 0) Resize();
  // One gathering over the layers, the flash screens and the box: a run goes on from one to the next while the
  // device state stays the same, and goes out before anything changes it.
  Gfx2dBatchScope gather;
  if (m_pUnderFlash != nullptr) m_pUnderFlash->Render(clock);
  CRenderer* renderer = GetRenderer();
  // The push and pop enclose the flash screens and the states set for them. Without a renderer
  // nothing is saved, but the states are still set.
  if (renderer != nullptr) renderer->PushRenderStates();
  SetRenderStates2d();
  if (CKFlashManager* flash = GetFlashManager(); flash != nullptr) flash->RenderAll(clock);
  if (renderer != nullptr) renderer->PopRenderStates();
  if (m_pMenuManager != nullptr) m_pMenuManager->Render(clock);
  if (m_pOverFlash != nullptr) m_pOverFlash->Render(clock);
  if (m_bFrontUnderBox && m_pFront != nullptr) m_pFront->Render(clock);
  if (m_pMessageBox != nullptr) m_pMessageBox->Draw(clock);
}

void CManager2d::GetBlendSettings(std::uint8_t* translucent, std::uint8_t* alpha, std::uint8_t* alphaTest,
                                  std::uint32_t* blendMode) {
  *translucent = 0;
  *alpha = 255;
  *alphaTest = 0;
  *blendMode = 1;
}

// Without a renderer the answer is true; only the renderer's skip flag turns 2D off.
bool CManager2d::IsEnabled() {
  const CRenderer* renderer = GetRenderer();
  return renderer == nullptr || (renderer->m_u32Flags & CRenderer::kSkip2D) == 0;
}

// Every early exit leaves the flag pending, so the next PreRender or Draw tries again. The size
// check also keeps the division from meeting a zero height.
bool CManager2d::Resize() {
  CKViewport* viewport = Viewport();
  if (m_u8ResizePending == 0 || viewport == nullptr || !viewport->HasRasters()) return false;
  const GfxRaster* raster = viewport->GetFrameRaster();
  if (raster->m_i32Width <= 0 || raster->m_i32Height <= 0) return false;
  Gfx2dDeviceSetCamera(viewport->Get2DCamera());
  Gfx2dTransformPush();
  Gfx2dTransformIdentity();
  // The extent is one unit high and as wide as the aspect: 1920 by 1080 gives about 1.78 by 1. It
  // is set under an identity transform, whatever the caller had on the stack.
  m_fAspect = static_cast<float>(raster->m_i32Width) / static_cast<float>(raster->m_i32Height);
  Gfx2dDeviceSetExtent(0.0f, 0.0f, m_fAspect, 1.0f);
  Gfx2dTransformPop();
  m_u8ResizePending = 0;
  PostMessage(kMessage2dResized, 0);
  return true;
}

// The argument is only tested for null; the camera handed to the device is the viewport's own 2D
// camera.
bool CManager2d::OnCameraChanged(GfxCamera* camera) {
  if (camera == nullptr) return false;
  m_u8ResizePending = 1;
  CKViewport* viewport = Viewport();
  if (viewport != nullptr) Gfx2dDeviceSetCamera(viewport->Get2DCamera());
  return true;
}

bool CManager2d::PreRender(CKClock* clock) {
  FinishPictureSwap();
  if (m_u8ResizePending != 0) Resize();
  // The menu manager's attached object prepares its frame: a video renders its current frames.
  // No other class of this program has a preparation of its own.
  CKObject* attached = m_pMenuManager ? m_pMenuManager->m_pAttached : nullptr;
  // The attached object may be of another class, so the kind test must come before the cast.
  if (attached && attached->IsKindOf(CKVideo::kTypeId)) static_cast<CKVideo*>(attached)->PrepareFrame(clock);
  return true;
}

// With depth testing and depth writing off, drawing order alone decides what is on top. Draw calls
// this between its push and pop of the render states.
void CManager2d::SetRenderStates2d() {
  Gfx2dSetRenderState(kGfxRenderStateAlphaTestFunction, 8);
  Gfx2dSetRenderState(kGfxRenderStateZTestEnable, 0);
  Gfx2dSetRenderState(kGfxRenderStateZWriteEnable, 0);
  Gfx2dSetRenderState(kGfxRenderStateShadeMode, 2);
  Gfx2dSetRenderState(kGfxRenderStateCullMode, 1);
  Gfx2dSetRenderState(kGfxRenderStateSrcBlend, 5);
  Gfx2dSetRenderState(kGfxRenderStateDestBlend, 6);
  Gfx2dSetRenderState(kGfxRenderStateFogEnable, 0);
  GfxSetRenderStateCached(d3d9::D3DRS_ALPHABLENDENABLE, 1);
}

// Normalised y runs upwards and pixel y downwards, hence the flip: in an 800 by 600 frame, (0.25,
// 0.75) becomes (200, 150).
void CManager2d::PixelFromNormalised(float* out, const float* point) const {
  float w = 0.0f, h = 0.0f;
  Screen2dFrameSize(&w, &h);
  out[0] = point[0] * w;
  out[1] = (1.0f - point[1]) * h;
}

CScene2d* CManager2d::GetLayer(std::uint32_t number) const {
  switch (number) {
    case kLayerBack: return m_pBack;
    case kLayerOverFlash: return m_pOverFlash;
    case kLayerUnderFlash: return m_pUnderFlash;
    case kLayerFront: return m_pFront;
    default: return nullptr;
  }
}

// Only the pointer changes: the scene it replaces is neither released nor sent a message, and an
// unknown number does nothing.
void CManager2d::SetLayer(std::uint32_t number, CScene2d* scene) {
  switch (number) {
    case kLayerBack: m_pBack = scene; break;
    case kLayerOverFlash: m_pOverFlash = scene; break;
    case kLayerUnderFlash: m_pUnderFlash = scene; break;
    case kLayerFront: m_pFront = scene; break;
    default: break;
  }
}

// The key selects a child of the front layer; with no front layer each key counts as missing.
CKObject* CManager2d::KeyedChild(std::uint32_t key) {
  CKObject2d* child = m_pFront != nullptr ? m_pFront->GetChild(key) : nullptr;
  // One log a key, not one a frame.
  if (child == nullptr && key != m_u32MissingKey) {
    PC_LOG(Info, kManager2dLog, "no front-layer child %u for a keyed text", key);
    // Only the latest missing key is remembered, so a different missing key in between makes an
    // earlier one log again.
    m_u32MissingKey = key;
  }
  return child;
}

// A child that is not a text is left alone, whereas ShowKeyedText works on any 2D child.
void CManager2d::SetKeyedText(std::uint32_t key, const char16_t* text) {
  CKObject* child = KeyedChild(key);
  if (child != nullptr && child->IsKindOf(CText2d::kTypeId)) static_cast<CText2d*>(child)->SetTextW(text);
}

void CManager2d::ShowKeyedText(std::uint32_t key, bool show) {
  CKObject* child = KeyedChild(key);
  if (child == nullptr) return;
  auto* object = static_cast<CKObject2d*>(child);
  if (show) object->Show();
  else object->Hide();
}

// The flag, id and count are recorded even without a message box.
void CManager2d::ShowModal(std::int32_t requestId, std::int32_t flag, float alpha) {
  (void)alpha;
  m_bModalShown = true;
  m_i32ModalId = requestId;
  ++m_u32ShowCount;
  if (m_pMessageBox != nullptr) m_pMessageBox->ShowNonModal(requestId, flag != 0, 0);
}

// The last request id and the show count stay as they were.
void CManager2d::HideModal() {
  m_bModalShown = false;
  if (m_pMessageBox != nullptr) m_pMessageBox->Deactivate();
}
