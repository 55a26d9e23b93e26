#pragma once
// CManager2d: the one renderable that draws everything two-dimensional of a
// level, made by the renderer at start (by type id, through the class
// registry) and driven by it once a frame (docs/ui2d.md, "The 2D manager's
// frame"): PreRender, then the update (pending messages, then the flash
// manager's), then the queue (back layer into pass 17, the manager into 18,
// the front layer into 22). It is never on the registered-renderable list.
//
// It opens the 2D toolkit on the viewport's 2D camera, keeps the screen
// aspect all 2D objects use, owns the level's 2D textures and up to ten
// fonts (from the level localisation, mode 2) and delivers the 2D messages:
// 0 fonts reloaded, 1 screen resized, 5 texts changed.
//
// Layers, numbered for GetLayer: 1 back, 2 over-flash, 3 under-flash,
// 4 front. Back to front a frame draws: back layer, under-flash layer, flash
// screens, menu scene, over-flash layer, front layer.
//
// CMenuManager holds one more scene, drawn between the flash screens and the
// over-flash layer, and an object prepared once per frame.
// CKMessageBoxBase is the abstract message box the game data names (mode 1).
// Main thread only.

#include <cstdint>

#include "core/objects/object.h"
#include "render/renderable.h"

class CKLocText;
class CScene2d;
struct Gfx2dBrush;
struct Gfx2dFont;
struct GfxCamera;
struct GfxTexDictionary;

class CKMessageBoxBase : public CKObject {
  K_KIND(CKMessageBoxBase, CKObject, MakeTypeId(kFamilyGraphics, 58))
 public:
  // Answers 1 to end the question (or the minimum wait) at once.
  using Callback = std::int32_t (*)(void* extra);
  virtual std::int32_t ShowById(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t e,
                                std::uint32_t f, std::uint32_t g) = 0;
  virtual std::int32_t ShowText(CKLocText* text, std::uint32_t layout, std::int32_t defaultChoice, Callback callback,
                                void* extra, float timeOut, std::uint32_t lock) = 0;
  virtual std::int32_t ShowModal(const char16_t* text, std::uint32_t layout, std::int32_t defaultChoice,
                                 Callback callback, void* extra, float timeOut, std::uint32_t lock) = 0;
  virtual void ShowNonModal(std::int32_t textId, bool wait, std::uint32_t extra) = 0;
  virtual void Activate() = 0;
  virtual void Deactivate() = 0;
  virtual bool IsActive() = 0;
  virtual void Draw(CKClock* frame) = 0;
  // True while the box's dim darkens the screen: the 2D manager then draws its front layer
  // before the box, under the dim.
  virtual bool DimsTheScreen() { return false; }
  virtual void WaitMinimumTime(Callback callback) = 0;
  virtual CKObject* GetClip() = 0;
};

class CMenuManager : public CKObject {
  K_CLASS(CMenuManager, CKObject, kFamilyGraphics, 17)
 public:
  void ReleaseData() override { m_u8Enabled = 0; }
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  virtual bool Render(CKClock* clock);

  CScene2d* m_pScene = nullptr;
  CKObject* m_pAttached = nullptr;
  std::uint8_t m_u8Enabled = 0;
};

inline constexpr std::uint32_t kManager2dFonts = 10;
inline constexpr std::uint32_t kManager2dNameSize = 260;
// 2D messages.
inline constexpr std::uint32_t kMessage2dFonts = 0;
inline constexpr std::uint32_t kMessage2dResized = 1;
inline constexpr std::uint32_t kMessage2dTexts = 5;
// Layer numbers of GetLayer.
inline constexpr std::uint32_t kLayerBack = 1;
inline constexpr std::uint32_t kLayerOverFlash = 2;
inline constexpr std::uint32_t kLayerUnderFlash = 3;
inline constexpr std::uint32_t kLayerFront = 4;

class CManager2d : public CKRenderable {
  K_CLASS(CManager2d, CKRenderable, kFamilyGraphics, 16)
 public:
  ~CManager2d() override;
  void ReleaseData() override;
  // Mode 0: menu manager, over-flash, under-flash, back and front layers;
  // mode 1: the game file's message box; mode 2: textures and fonts.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }

  // ---- renderable ----
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
              float distanceSq) override;
  void Draw(CKClock* clock) override;
  void GetBlendSettings(std::uint8_t* translucent, std::uint8_t* alpha, std::uint8_t* alphaTest,
                        std::uint32_t* blendMode) override;
  void SetPassDepth(std::uint32_t kind) override { m_fPassDepth = kind == 1 || kind == 2 ? 0.5f : 0.0f; }
  bool IsEnabled() override;

  // Dispatch(0, 0), then Dispatch(5, 0).
  virtual void RefreshAll();
  // The 2D texture dictionary and the fonts go.
  virtual void ReleaseResources();

  void Init();
  void Shutdown();
  // Argument 0 (ids 0-7): delivered once, at the next update, in ascending
  // id order. Other arguments, and ids above 7, are delivered at once.
  void PostMessage(std::uint32_t id, std::uint32_t argument);
  void Dispatch(std::uint32_t id, std::uint32_t argument);
  void DispatchPending();
  // The update of a frame: pending messages, then the flash manager's.
  void Update2d(CKClock* clock);
  Gfx2dFont* GetFont(std::uint32_t index) const { return index < kManager2dFonts ? m_apFonts[index] : nullptr; }
  bool Resize();
  bool OnCameraChanged(GfxCamera* camera);
  bool PreRender(CKClock* clock);
  static void SetRenderStates2d();
  void PixelFromNormalised(float* out, const float* point) const;
  float GetAspect() const { return m_fAspect; }
  void SetResizePending() { m_u8ResizePending = 1; }
  bool IsResizePending() const { return m_u8ResizePending != 0; }
  std::uint32_t GetPendingMessages() const { return m_u32Pending; }
  // 1 back, 2 over-flash, 3 under-flash, 4 front; null for another number.
  CScene2d* GetLayer(std::uint32_t number) const;
  void SetLayer(std::uint32_t number, CScene2d* scene);
  CMenuManager* GetMenuManager() const { return m_pMenuManager; }
  CKMessageBoxBase* GetMessageBox() const { return m_pMessageBox; }
  GfxTexDictionary* GetTexDictionary() const { return m_pTexDictionary; }

  // Speech subtitles: key = index of a child of the front layer.
  void SetKeyedText(std::uint32_t key, const char16_t* text);
  void ShowKeyedText(std::uint32_t key, bool show);

  // The game loop's modal display, through the message box.
  void ShowModal(std::int32_t requestId, std::int32_t flag, float alpha);
  void HideModal();
  bool IsModalShown() const { return m_bModalShown; }
  std::int32_t GetModalRequestId() const { return m_i32ModalId; }
  std::uint32_t GetModalShowCount() const { return m_u32ShowCount; }
  std::uint32_t GetPostedMessageCount() const { return m_u32PostedCount; }
  std::uint32_t GetLastPostedMessage() const { return m_u32LastPosted; }

  float m_fAspect = 4.0f / 3.0f;
  Gfx2dFont* m_apFonts[kManager2dFonts] = {};
  char m_aszFontNames[kManager2dFonts][kManager2dNameSize] = {};
  CKMessageBoxBase* m_pMessageBox = nullptr;  // the game value
  CScene2d* m_pBack = nullptr;
  CScene2d* m_pOverFlash = nullptr;
  CScene2d* m_pUnderFlash = nullptr;
  CScene2d* m_pFront = nullptr;
  CMenuManager* m_pMenuManager = nullptr;
  std::uint8_t m_u8ResizePending = 1;
  std::uint32_t m_u32Pending = 0;
  Gfx2dBrush* m_pBrush = nullptr;
  GfxTexDictionary* m_pTexDictionary = nullptr;

 private:
  std::int32_t LoadResources(CKStream* stream);
  void LoadFonts(CKStream* stream);
  CKObject* KeyedChild(std::uint32_t key);
  std::uint32_t m_u32MissingKey = 0xFFFFFFFFu;

  bool m_bOpen = false;
  bool m_bModalShown = false;
  // Set by the frame's queueing: the front layer is drawn with the manager, under the box's dim.
  bool m_bFrontUnderBox = false;
  std::int32_t m_i32ModalId = -1;
  std::uint32_t m_u32ShowCount = 0;
  std::uint32_t m_u32PostedCount = 0;
  std::uint32_t m_u32LastPosted = 0;
};
