#pragma once
// CLensFlareFx draws a lens flare: textured sprites placed along the line
// from the screen centre through the projected position of a bright source,
// added over the picture. What it draws comes from a CLensFlareData record;
// the flare's effect node switches it on and hands it the record. Main
// thread only.

#include <cstdint>

#include "render/post_rendering_fx.h"

struct GfxTexture;

// Load record (mode 0): texture reference, two bytes, tile width and height
// (f32), sprite count (u8), the sprites (u8, position f32, size f32, u f32,
// v f32, colour 4 bytes RGBA, mode u8), source position (3 x f32). The
// sprites are kept in reverse file order: the first read becomes the last.
class CLensFlareData : public CKObject {
  K_CLASS(CLensFlareData, CKObject, kFamilyGraphics, 150)
 public:
  struct Sprite {
    std::uint8_t m_u8First;  // carried with the record
    float m_fPosition;       // 0 at the centre, 1 at the source, negative beyond the centre
    float m_fSize;           // half size in units of 64 pixels
    float m_fU;
    float m_fV;
    std::uint8_t m_Colour[4];
    // Bits 0-2: red, green, blue follow the tint; bits 3-4 size mode (1 grows
    // with the distance from the centre, 2 shrinks with it).
    std::uint8_t m_u8Mode;
  };

  ~CLensFlareData() override;
  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }

  Sprite* m_pSprites = nullptr;
  GfxTexture* m_pTexture = nullptr;  // a reference of its own
  std::uint8_t m_au8Bytes[2] = {};   // carried with the record
  float m_fTileWidth = 0.0f;
  float m_fTileHeight = 0.0f;
  std::uint8_t m_u8SpriteCount = 0;
  float m_afSource[3] = {};
};

class CLensFlareFx : public CKScreenFx {
  K_CLASS(CLensFlareFx, CKScreenFx, kFamilyGraphics, 109)
 public:
  // Reads the renderable's record only.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // While active: projects the source and queues itself in pass 16 unless a
  // small sphere there is outside the main camera's view.
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
              float distanceSq) override;
  void Draw(CKClock* clock) override;

  void SetActive(bool on);
  bool IsActive() const { return (m_u32RenderFlags & kScreenFxActive) != 0; }

  CLensFlareData* m_pData = nullptr;
  float m_afScreen[2] = {};  // projected source, pixels
  float m_afSource[3] = {};
};
