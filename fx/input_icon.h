#pragma once
// The input icon: the picture of the key, pad button or mouse control a
// player has to use next. The data (shared by every icon of one kind) holds
// the sizes, the font slot of the control glyphs, the prompt shown without a
// bound block and an optional fixed texture; the pooled node draws one icon
// as a one-quad scene node, in the world (facing the camera, sized by the
// camera distance), at a world point projected to the screen, or at a screen
// position.
//
// Owners take a node from the effect service (CKSrvFx::TakeFree: SetData,
// taken, SetOwner, Start), then write the bound block, the control index and
// the player override; each frame PlaceAtMatrix or PlaceAt (and SetHidden);
// at the end StopAndRelease.

#include <cstdint>
#include <functional>

#include "core/math/math.h"
#include "fx/fx_node.h"

class CKInputBlock;
class CNode;
struct Gfx2dFont;
struct Gfx2dGlyph;
struct GfxTexture;

class CKInputIconFxData : public CKFxData {
  K_CLASS(CKInputIconFxData, CKFxData, kFamilyLogic, 279)
 public:
  static constexpr std::uint32_t kNodeType = MakeTypeId(kFamilyLogic, 278);
  // Font slot meaning "no font".
  static constexpr std::uint32_t kNoFont = 0xFFFFFFFFu;
  // Font slots of the 2D manager an icon may name.
  static constexpr std::uint32_t kFontSlots = 10;

  std::uint32_t GetNodeType() override { return kNodeType; }
  // Level record (mode 0; other modes only the head): the data head, u32 font slot, u32 prompt
  // number, f32 width and height, f32 alternative width and height, f32 near and far distances,
  // f32 camera pull, f32 x 3 offset, the texture by name, u8 projected flag. 0 (logged) when cut
  // short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The head only.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Drops the data's reference on its texture.
  void ReleaseData() override;

  const float* GetSize() const { return m_afSize; }
  const float* GetAltSize() const { return m_afAltSize; }
  bool IsScreenSpace() const { return m_u8Screen != 0 || m_u8Projected != 0; }

  // The size of an icon: the size, or (unless `screen`, and only when the two sizes differ) the
  // size for the camera distance `distance()` answers: the size up to the near distance, the
  // alternative size from the far distance, in between a straight blend.
  void SizeAt(bool screen, const std::function<float()>& distance, float out[2]) const;

  std::uint32_t m_u32FontSlot = kNoFont;
  std::uint32_t m_u32Prompt = 0xFFFFFFFFu;
  std::uint32_t m_u32Player = 0;  // not in the record
  float m_afSize[2] = {1.0f, 1.0f};
  float m_afAltSize[2] = {1.0f, 1.0f};
  float m_fNear = 10.0f;
  float m_fFar = 40.0f;
  float m_fCameraPull = 0.0f;
  // Code sets these three; the record does not hold them.
  std::uint8_t m_u8Screen = 0;    // the icon's position is a screen position (fractions)
  std::uint8_t m_u8OverlayA = 0;  // screen-space render styles (B wins)
  std::uint8_t m_u8OverlayB = 0;
  std::uint8_t m_u8Projected = 0;  // the position is a world point projected to the screen
  CKVector3 m_vOffset{0.0f, 0.0f, 0.0f};
  GfxTexture* m_pTexture = nullptr;  // one reference held
};

// The glyph of `code` in `font`: the low byte, plus the second byte for a font of two-byte codes;
// codes below 128 read the direct table, larger ones the extended table. Null when the font has
// no glyph for it (or no font).
const Gfx2dGlyph* InputIconFindGlyph(const Gfx2dFont* font, std::uint32_t code);
// The 2D manager's font in `slot` (0 to 9); null outside, for kNoFont, or without a manager.
Gfx2dFont* InputIconFont(std::uint32_t slot);

class CKInputIconNodeFx : public CKNode3dFx {
  K_CLASS(CKInputIconNodeFx, CKNode3dFx, kFamilyLogic, 278)
 public:
  static constexpr std::uint8_t kFlagHidden = 0x4;  // hidden by the owner
  // Seconds of real time between two blink flips.
  static constexpr float kBlinkPeriod = 0.25f;

  ~CKInputIconNodeFx() override;

  CKFxData* GetData() override { return m_pData; }
  void SetData(CKFxData* data) override;
  void Start() override;
  void Stop() override;
  void Update(CKClock* frame) override;
  void Pause() override { Hide(); }
  void Show() override;
  void Hide() override;
  void OnOwnerDeactivated(std::uint32_t owner) override;
  void ReleaseData() override;

  // position = the matrix's position + the offset along its right, up and at rows.
  virtual void PlaceAtMatrix(const CKMatrix& matrix);
  // position = (x, y, z) + the offset.
  virtual void PlaceAt(float x, float y, float z);
  virtual void SetHidden(bool hidden);

  // The update with the frame's real-time step.
  void Advance(float realStep);
  // The glyph code of the bound block (the blink phase or the pressed variant added); 63 when
  // none. Keeps the block that gave it as the current control.
  std::uint16_t BoundCode();

  CKInputIconFxData* Data() const { return m_pData; }
  const CKVector3& GetPosition() const { return m_vPosition; }
  bool IsShown() const { return m_bShown; }
  bool IsHiddenByOwner() const { return (m_u8Flags & kFlagHidden) != 0; }
  // The glyph code the last update looked up (63 before one, or with a fixed texture).
  std::uint16_t GetCode() const { return m_u16Code; }
  // The size the last Place used.
  const float* GetPlacedSize() const { return m_afPlacedSize; }
  // The glyph the last update chose (null: none or a fixed texture).
  const Gfx2dGlyph* GetShownGlyph() const { return m_pShownGlyph; }
  CNode* SceneNode() const;

  // Written by the owner after taking the node; Start resets them.
  CKInputBlock* m_pBoundBlock = nullptr;
  std::int32_t m_i32ControlIndex = -1;
  std::int32_t m_i32PlayerOverride = -1;

  CKInputBlock* m_pCurrentControl = nullptr;
  float m_fBlinkTimer = 0.0f;
  std::int32_t m_i32BlinkPhase = 0;

 private:
  void Attach();
  // False when the icon could not be placed this frame (hidden).
  bool Place();
  void ApplyGlyph(const Gfx2dGlyph* glyph);
  // The camera distance of the node (world mode) or of the position (projected mode).
  float CameraDistance(bool world) const;

  CKInputIconFxData* m_pData = nullptr;
  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  float m_afPlacedSize[2] = {1.0f, 1.0f};
  const Gfx2dGlyph* m_pShownGlyph = nullptr;
  CKMatrix* m_pUV = nullptr;  // the material's texture-coordinate transform when it has none
  std::uint16_t m_u16Code = 63;
  bool m_bShown = false;
};
