#pragma once
// CKGraphic: the graphics manager. It starts the graphics engine, creates the
// renderer, and renders and presents one frame per Update.
//
// Current state: a thin stand-in. Init and Shutdown bracket the engine's life,
// Update renders one frame through the engine's camera, cleared to the
// application's background colour, with the picture "sample" of the most
// recent texture dictionary on a quad in the middle, and presents it. The
// engine's world (one sector) holds the camera, an ambient, a directional and
// a point light on a moving frame; the sample clump written beside level 1
// is read when a level's textures appear and drawn after the quad with
// linear vertex fog.

#include <cstdint>

#include "core/manager.h"

class CRenderer;
struct GfxCamera;
struct GfxClump;
struct GfxFrame;
struct GfxLight;
struct GfxTexture;
struct GfxWorld;

// 1 when the display adapter is vendor 0x1002 (set from the device's
// identifier when the capabilities are read; the skinned-geometry loader reads it).
extern std::uint8_t g_u8AdapterVendorFlag;

class CKGraphic : public CKManager {
  K_CLASS(CKGraphic, CKManager, kFamilyManager, 2)
 public:
  ~CKGraphic() override;

  std::int32_t Init(CKAppParams* params) override;
  void Shutdown() override;
  void Update(CKClock* frame) override;
  void OnTextsLoaded(void* argument, std::uint32_t flag) override;
  void OnTextsReleased() override;
  // Family 13: the renderer (class 1) and its background manager (class 26).
  bool Query(std::uint32_t family, std::uint32_t classId, std::uint32_t index, CKBase** out) override;

  CRenderer* CreateRenderer(CKAppParams* params);
  void ResyncRenderer();
  // The window's client size changed (WM_SIZE with a non-zero size).
  void OnViewSizeChanged();
  CRenderer* GetRenderer() const { return m_pRenderer; }
  // Gives the graphics engine's spare memory back after a level is unloaded (stand-in: nothing).
  void PurgeEngineMemory() {}
  std::uint32_t GetPresentedFrames() const { return m_u32Presented; }

  // Selectable video modes: the graphics engine's modes without mode 0. Index i
  // of these is the engine's mode i + 1. False for an index outside them.
  std::int32_t GetVideoModeCount() const;
  bool GetVideoModeInfo(std::int32_t index, std::int32_t* width, std::int32_t* height, std::int32_t* depth) const;
  // Display adjustments: the setter does nothing in this program and answers 0;
  // the getter writes the manager's own two words.
  std::int32_t SetDisplayAdjustment(std::int32_t horizontal, std::int32_t vertical) {
    (void)horizontal; (void)vertical;
    return 0;
  }
  void GetDisplayAdjustment(std::int32_t* horizontal, std::int32_t* vertical) const {
    if (horizontal) *horizontal = m_i32AdjustHorizontal;
    if (vertical) *vertical = m_i32AdjustVertical;
  }

 private:
  CKAppParams* m_pParams = nullptr;
  CRenderer* m_pRenderer = nullptr;
  // Bring the camera's rasters to the window's client size; false when the
  // device cannot make them.
  bool PrepareCamera();
  void DestroyCamera();
  // The stand-in scene (render/graphic_scene.cpp).
  void CreateSampleWorld();
  void DestroySampleWorld();
  void UpdateSampleClump();
  void DrawSampleClump();

  GfxCamera* m_pCamera = nullptr;  // frame-buffer and z-buffer rasters owned here
  bool m_bCameraUnavailable = false;
  bool m_bCameraResized = false;
  std::uint32_t* m_pFrame = nullptr;  // back buffer of the stand-in presentation
  std::int32_t m_i32FrameWidth = 0;
  std::int32_t m_i32FrameHeight = 0;
  std::uint32_t m_u32Presented = 0;
  std::int32_t m_i32AdjustHorizontal = 0;
  std::int32_t m_i32AdjustVertical = 0;

  GfxWorld* m_pWorld = nullptr;
  GfxLight* m_pAmbient = nullptr;
  GfxLight* m_pSun = nullptr;
  GfxFrame* m_pSunFrame = nullptr;
  GfxFrame* m_pPointFrame = nullptr;  // the sample clump's lamp frame (the clump owns it)
  GfxClump* m_pSampleClump = nullptr;
  const void* m_pClumpDictionary = nullptr;  // the texture dictionary the clump was read with
};

// Registry "SOFTWARE\Microsoft\DirectX" value "Version": false only when it reads
// below 9.0c. With a buffer it also writes "DirectX %d.%d %d".
bool CheckDirectXVersion(char* buffer, std::uint32_t bufferSize);
