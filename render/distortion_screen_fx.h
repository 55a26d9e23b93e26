#pragma once
// CDistortionScreenFx warps the captured frame about a point (heat haze,
// shock rings): the frame is drawn again through a grid whose texture
// coordinates are pulled toward the centre by an amplitude that follows a
// key curve over the effect's duration. It is drawn only as the overlay of
// the post-rendering chain, which captures the frame first; its time runs on
// unscaled game time. CDistortionScreenData holds the grid, its strip and
// the curve. Main thread only.

#include <cstdint>

#include "render/post_rendering_fx.h"

class CSGMovable;
struct GfxIm2DVertex;

// Load record (mode 0): grid size (u8), duration (f32), falloff (f32), alpha
// scale (f32), colour (4 bytes RGBA), key count (u32), keys (count x (f32
// time, f32 amplitude)), centre offset (3 x f32). A grid size below 2 is
// refused and the one before stays; the keys must fit in the stream.
class CDistortionScreenData : public CKObject {
  K_CLASS(CDistortionScreenData, CKObject, kFamilyGraphics, 50)
 public:
  static constexpr std::uint8_t kDefaultGridSize = 10;

  struct Key {
    float m_fTime;
    float m_fAmplitude;
  };

  CDistortionScreenData();
  ~CDistortionScreenData() override;
  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  // Grid 10, duration 2 s, no centre offset, alpha scale 0.02, falloff
  // 0.002, opaque white, the flat curve (0, 0), (1, 0); the strip built.
  virtual void SetDefaults();

  // Sets the grid size and rebuilds the vertices and the strip; false (and
  // nothing changed) below 2 or without memory.
  bool SetGridSize(std::uint8_t size);
  // Replaces the curve (count keys, copied); false without memory.
  bool SetKeys(const Key* keys, std::uint32_t count);
  // The curve at time t: linear between the keys enclosing it (previous key
  // time < t <= next key time), 0 outside every key interval.
  float AmplitudeAt(float time) const;
  // Index count of the strip for grid size f: 5f + 2 (f - 1)^2 - 6.
  static std::uint32_t StripLength(std::uint32_t f);

  std::uint32_t m_u32IndexCount = 0;
  std::uint8_t m_u8GridSize = 0;
  std::uint8_t m_Colour[4] = {255, 255, 255, 255};
  GfxIm2DVertex* m_pVertices = nullptr;  // grid size squared
  std::uint16_t* m_pIndices = nullptr;
  float m_fDuration = 2.0f;
  float m_afCentreOffset[3] = {};
  float m_fAlphaScale = 0.02f;
  float m_fFalloff = 0.002f;
  Key* m_pKeys = nullptr;
  std::uint32_t m_u32KeyCount = 0;
  float m_fCurrentAmplitude = 0.0f;

 private:
  void FreeArrays();
};

class CDistortionScreenFx : public CKScreenFx {
  K_CLASS(CDistortionScreenFx, CKScreenFx, kFamilyGraphics, 49)
 public:
  // Reads the renderable's record only.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Nothing: the post-rendering chain draws it as its overlay.
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
              float distanceSq) override {
    (void)passes; (void)clock; (void)camera; (void)distanceCull; (void)distanceSq;
  }
  // Advances the time (while the clock runs) and draws one distortion frame
  // over the current camera; stops the effect once its duration is over.
  void Draw(CKClock* clock) override;

  // Time 0; with data the effect becomes active on it, without it stops.
  void Start(CDistortionScreenData* data);
  void Stop();
  void Attach(CSGMovable* node) { m_pAttachedNode = node; }
  bool IsActive() const { return (m_u32RenderFlags & kScreenFxActive) != 0; }

  float m_fElapsed = 0.0f;
  CSGMovable* m_pAttachedNode = nullptr;
  CDistortionScreenData* m_pData = nullptr;

 private:
  // Fills the grid and draws it; answers whether the duration is over.
  bool DrawFrame();
};
