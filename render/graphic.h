#pragma once
// CKGraphic: the graphics manager. It starts the graphics engine in the
// chosen video mode inside the application window, attaches the engine's
// plugins, reads the device's capabilities into the options word, and makes
// the texture registry, the animation manager, the shader manager and (through
// CreateRenderer) the renderer. Once running it renders one frame per Update
// and passes the engine's phases, level data and family-13 queries on to the
// rendering objects. Main thread only.
//
// Video-mode indexes are selectable indexes: selectable mode i is the
// engine's mode i + 1 (engine mode 0 is the desktop).

#include <cstdint>

#include "core/objects/manager.h"

// Bits of the options word (CKGraphic::GetOptions).
inline constexpr std::uint32_t kGraphicOptionBilinear = 0x1;
inline constexpr std::uint32_t kGraphicOptionMipmaps = 0x2;       // mip-mapped textures are used
inline constexpr std::uint32_t kGraphicOptionTrilinear = 0x4;
inline constexpr std::uint32_t kGraphicOptionAnySize = 0x10;      // textures of any size
inline constexpr std::uint32_t kGraphicOptionMultiTexture = 0x20;
inline constexpr std::uint32_t kGraphicOptionThreeStages = 0x40;
inline constexpr std::uint32_t kGraphicOptionThreeStagesB = 0x80;
inline constexpr std::uint32_t kGraphicOptionFourStages = 0x100;
inline constexpr std::uint32_t kGraphicOptionStretchFilter = 0x200;

class CAnimationManager;
class CRenderer;
class CTextureRegistry;
struct GfxTexture;
namespace d3d9 {
struct D3DCAPS9;
}

// The steps of the graphics start that can fail, in their order: the engine
// set up, the plugins and toolkits attached, the device opened on the window,
// the video mode taken, the device started, the renderer made.
enum class GraphicStartStep : std::uint8_t { kNone, kEngine, kPlugins, kOpen, kVideoMode, kStart, kRenderer };
// Tests name a step that then fails (after doing its work), to check that
// each failure is logged and unwinds what the start made; kNone for none.
void FailGraphicStartStepForTest(GraphicStartStep step);

// 1 when the display adapter is vendor 0x1002 (set from the device's
// identifier when the capabilities are read; the skinned-geometry loader reads it).
extern std::uint8_t g_u8AdapterVendorFlag;

class CKGraphic : public CKManager {
  K_CLASS(CKGraphic, CKManager, kFamilyManager, 2)
 public:
  ~CKGraphic() override;

  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  bool Query(std::uint32_t family, std::uint32_t classId, std::uint32_t index, CKBase** out) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // The level is left: every playing video stops, the flash screens end and
  // every spawn shake comes to rest. Answers true.
  bool OnStop() override;
  void Pause() override;
  void Resume() override;
  void Update(CKClock* frame) override;
  // A loaded sector became active: the spawn manager restarts its looping shakes.
  void OnSectorLoaded(std::uint32_t sector) override;
  // The 14 start steps; 1, or 0x10002 (reported where the engine failed to open or start).
  // Every failure logs its step and unwinds the engine to where it was before.
  std::int32_t Init(CKAppParams* params) override;
  void Shutdown() override;
  void OnTextsLoaded(void* argument, std::uint32_t flag) override;
  void OnTextsReleased() override;

  CRenderer* CreateRenderer(CKAppParams* params);
  void ResyncRenderer();
  // The window's client size changed: the viewport rebuilds its rasters when
  // they no longer match. 0 without a renderer.
  std::int32_t CheckViewportSize();
  // 1 or 0x10000 (reported): the plugins in their attach order. Also what the
  // fuzz targets attach, so they read the game's chunks with the game's plugins.
  static std::int32_t AttachPlugins();
  // False when the engine refuses the mode chosen.
  bool SelectVideoMode(CKAppParams* params);
  // Three passes over the engine's modes (exact; same ratio as w / h, wider
  // than 600 and narrower than w, widest first; the same without the ratio).
  static bool FindVideoMode(std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t flags,
                            std::int32_t* outMode);
  // The options word and the vertex-shader constant count from the device's
  // capabilities, and the adapter vendor flag.
  void ReadDeviceCapabilities();
  // The options word for a capability record and the engine's texture memory.
  static std::uint32_t OptionsFromCapabilities(const d3d9::D3DCAPS9& caps, std::uint32_t textureMemory);

  CRenderer* GetRenderer() const { return m_pRenderer; }
  CTextureRegistry* GetTextureRegistry() const { return m_pTextureRegistry; }
  CAnimationManager* GetAnimationManager() const { return m_pAnimationManager; }
  std::uint32_t GetOptions() const { return m_u32Options; }
  std::uint32_t GetMaxVertexShaderConstants() const { return m_u32MaxVertexShaderConstants; }
  std::uint32_t GetPresentedFrames() const { return m_u32Presented; }
  // Texture lookup by name for the streams' texture references (none yet).
  GfxTexture* FindTexture(const char* name) { (void)name; return nullptr; }
  void ReleaseTexture(GfxTexture* texture) { (void)texture; }
  // Empties the engine's free lists and its resources arena (a level was unloaded).
  void PurgeMemory();

  std::int32_t GetVideoModeCount() const;
  // -1 when windowed.
  std::int32_t GetCurrentVideoMode() const;
  // False for an index outside the selectable modes.
  bool GetVideoModeInfo(std::int32_t index, std::int32_t* width, std::int32_t* height, std::int32_t* depth) const;
  // Only in full screen.
  void SetVideoMode(std::int32_t index);
  // The size of the window's client area; false without a window (or an empty one).
  bool GetWindowClientSize(std::int32_t* width, std::int32_t* height) const;
  bool IsFullScreen() const;
  bool SetMultisampling(std::uint8_t enable, std::uint32_t level);
  std::uint32_t GetMultisamplingLevelCount() const;
  std::uint16_t GetFrameStamp() const;
  // The display adjustment moves the picture in its window by (horizontal, vertical) pixels
  // (right and down), each kept within kMaxDisplayAdjustment; the getter reads back the
  // adjustment in force. The setter answers 0.
  static constexpr std::int32_t kMaxDisplayAdjustment = 64;
  std::int32_t SetDisplayAdjustment(std::int32_t horizontal, std::int32_t vertical);
  void GetDisplayAdjustment(std::int32_t* horizontal, std::int32_t* vertical) const {
    if (horizontal) *horizontal = m_i32AdjustHorizontal;
    if (vertical) *vertical = m_i32AdjustVertical;
  }

  CRenderer* m_pRenderer = nullptr;
  CTextureRegistry* m_pTextureRegistry = nullptr;
  CAnimationManager* m_pAnimationManager = nullptr;
  std::uint32_t m_u32Options = 0;
  std::uint32_t m_u32MaxVertexShaderConstants = 0;
  std::int32_t m_i32AdjustHorizontal = 0;
  std::int32_t m_i32AdjustVertical = 0;
  std::uint8_t m_u8Reserved = 0;
  void* m_hWnd = nullptr;

 private:
  CKAppParams* m_pParams = nullptr;
  std::uint32_t m_u32Presented = 0;
};

// Registry "SOFTWARE\Microsoft\DirectX" value "Version": false only when it reads
// below 9.0c. With a buffer it also writes "DirectX %d.%d %d".
bool CheckDirectXVersion(char* buffer, std::uint32_t bufferSize);
