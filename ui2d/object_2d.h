#pragma once
// 2D interface objects drawn over the 3D view without a flash clip.
//
// CKObject2d is their abstract base: a position normalised to the screen
// (x 0 left .. 1 right, y 0 bottom .. 1 top), rotation, scale, alignments,
// visibility and the links of a 2D scene's child list. On drawing, x is
// multiplied by the screen aspect (CManager2d::GetAspect) to reach the 2D
// toolkit's unit space, whose height is 1. CKButton2d adds select and
// deselect. CKQuad2d is the textured rectangle every billboard draws; it can
// swap its picture for a PNG file read on a worker thread.
//
// Main thread only, except the picture swap's read (see CKQuad2d::SwapPicture).

#include <cstdint>

#include "core/objects/object.h"

class CKClock;
class CScene2d;
struct Gfx2dBrush;
struct Gfx2dPath;
struct GfxTexture;

// Kinds of 2D object (the kind byte).
inline constexpr std::uint8_t kObject2dText = 1;
inline constexpr std::uint8_t kObject2dButton = 2;
inline constexpr std::uint8_t kObject2dBillboard = 3;
// State bits.
inline constexpr std::uint8_t kObject2dMark = 0x1;
inline constexpr std::uint8_t kObject2dShown = 0x2;
inline constexpr std::uint8_t kObject2dSelected = 0x4;
inline constexpr std::uint8_t kObject2dWidthRelative = 0x4;  // billboard lists

struct Rect2d {
  float x0, y0, x1, y1;
};

// The rectangle of a box of width w and height h placed at the position by
// the alignments (0 left/top edge, 1 centre, 2 right/bottom edge).
void AlignedRect(Rect2d* out, const float* position, float w, float h, std::uint8_t hAlign, std::uint8_t vAlign);

// The screen aspect and frame-buffer size 2D objects use: the 2D manager's
// when there is one, else 4:3 and no frame buffer.
float Screen2dAspect();
// False without a frame buffer (width and height stay 0).
bool Screen2dFrameSize(float* width, float* height);

class CKObject2d : public CKObject {
  K_KIND(CKObject2d, CKObject, 589)
 public:
  void ReleaseData() override { Clear(); }
  std::int32_t Reset(std::uint32_t mode) override;
  // Kind, state, alignments, three references, position, rotation.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }

  virtual void SetParent(CScene2d* scene) { m_pParent = scene; }
  virtual void Clear();
  // 2D messages: 0 fonts reloaded, 1 screen resized, 5 texts changed.
  virtual void OnMessage2d(std::uint32_t id, std::uint32_t argument) { (void)id; (void)argument; }
  virtual void SetMark() { m_u8State |= kObject2dMark; }
  virtual void ClearMark() { m_u8State &= static_cast<std::uint8_t>(~kObject2dMark); }
  virtual void Show() { m_u8State |= kObject2dShown; }
  virtual void Hide() { m_u8State &= static_cast<std::uint8_t>(~kObject2dShown); }
  virtual void SetPrevious(CKObject2d* object) { m_pPrevious = object; }
  virtual void SetNext(CKObject2d* object) { m_pNext = object; }
  virtual void SetPosition(float x, float y) {
    m_afPosition[0] = x;
    m_afPosition[1] = y;
  }
  virtual void GetRect(Rect2d* out) { (void)out; }
  // GetRect with both corners in pixels from the top-left corner; the rect
  // stays normalised without a frame buffer.
  virtual void GetPixelRect(Rect2d* out);
  virtual void Scale(float fx, float fy) = 0;
  virtual bool Draw(CKClock* clock) = 0;

  // Pixels from the top-left corner; kept as it is without a frame buffer.
  void SetPixelPosition(float px, float py);
  bool IsShown() const { return (m_u8State & kObject2dShown) != 0; }
  bool IsSelected() const { return (m_u8State & kObject2dSelected) != 0; }

  std::uint8_t m_u8Kind = 0;
  std::uint8_t m_u8State = 0;
  std::uint8_t m_u8HAlign = 0;  // 0 left edge, 1 centre, 2 right edge
  std::uint8_t m_u8VAlign = 0;  // 0 top edge, 1 centre, 2 bottom edge
  CScene2d* m_pParent = nullptr;
  CKObject2d* m_pPrevious = nullptr;
  CKObject2d* m_pNext = nullptr;
  float m_afPosition[2] = {};
  float m_fRotation = 0.0f;  // degrees
  float m_afScale[2] = {1.0f, 1.0f};
};

class CKButton2d : public CKObject2d {
  K_KIND(CKButton2d, CKObject2d, 717)
 public:
  void Hide() override;
  // Only when shown: selected, and every other kind-2 object of the parent's
  // list deselected.
  virtual void Select();
  virtual void Deselect() { m_u8State &= static_cast<std::uint8_t>(~kObject2dSelected); }

 protected:
  void DeselectSiblings();
};

// The four corners' UVs, in the brush's corner order.
struct QuadUVs {
  float uv[4][2];
};

class CKQuad2d {
 public:
  CKQuad2d() = default;
  ~CKQuad2d() { Clear(); }
  CKQuad2d(const CKQuad2d&) = delete;
  CKQuad2d& operator=(const CKQuad2d&) = delete;

  void Clear();
  // The brush (from a chunk 0x1A2), its texture by name, colour, outline
  // colour, size, width flag, outline, UVs, blend mode; then Build.
  std::int32_t Load(CKStream* stream);
  std::int32_t Save(CKStream* stream);
  bool Build();
  void SetColour(std::uint32_t colour);
  std::uint32_t GetColour() const { return m_u32Colour; }
  void SetSize(float w, float h) {
    m_afSize[0] = w;
    m_afSize[1] = h;
  }
  void ApplyUVs();
  void SetUVs(const QuadUVs& uvs);
  bool SetTexture(GfxTexture* texture);
  GfxTexture* GetTexture() const;
  // Replaces the texture's picture with the PNG file "<data root><name>.PNG",
  // read on a worker thread; with wait, modal frames run until it is done.
  // One swap runs at a time in the program.
  bool SwapPicture(const char* name, bool wait);
  static bool IsPictureReady();
  bool RebuildBrush();
  void GetRect(Rect2d* out, const float* position, std::uint8_t hAlign, std::uint8_t vAlign) const;
  void Scale(float fx, float fy) {
    m_afSize[0] *= fx;
    m_afSize[1] *= fy;
  }
  bool Draw(const float* position, float rotation, std::uint8_t hAlign, std::uint8_t vAlign, const float* scale);

  // The brush's four corners := colour (bytes R, G, B, A).
  void PaintBrush(std::uint32_t colour);

  Gfx2dPath* m_pPath = nullptr;
  Gfx2dBrush* m_pBrush = nullptr;
  std::uint32_t m_u32Colour = 0;
  std::uint8_t m_au8Outline[4] = {};
  float m_afSize[2] = {};
  std::uint8_t m_u8WidthFlag = 0;
  std::uint8_t m_u8Outline = 0;
  QuadUVs m_UVs = {};
  std::uint8_t m_u8BlendMode = 0;
};

class CBillboard2d : public CKObject2d {
  K_CLASS(CBillboard2d, CKObject2d, kFamilyGraphics, 15)
 public:
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  void GetRect(Rect2d* out) override { m_Quad.GetRect(out, m_afPosition, m_u8HAlign, m_u8VAlign); }
  void Scale(float fx, float fy) override { m_Quad.Scale(fx, fy); }
  bool Draw(CKClock* clock) override;
  // Centre from the position and the quad's size in pixels, y from the
  // bottom; alignments and the width flag play no part.
  void GetPixelRect(float* min, float* max) const;

  CKQuad2d m_Quad;
  CKObject2d* m_pVisibilityMaster = nullptr;
};

class CBillboardButton2d : public CKButton2d {
  K_CLASS(CBillboardButton2d, CKButton2d, kFamilyGraphics, 25)
 public:
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  void Clear() override;
  void GetRect(Rect2d* out) override { m_Quad.GetRect(out, m_afPosition, m_u8HAlign, m_u8VAlign); }
  void Scale(float fx, float fy) override { m_Quad.Scale(fx, fy); }
  bool Draw(CKClock* clock) override;
  void Select() override;
  void Deselect() override;
  virtual void SetSelectedColour(std::uint32_t colour);
  // The quad's colour; the brush shows it only while not selected.
  void SetColour(std::uint32_t colour);

  CKQuad2d m_Quad;
  std::uint32_t m_u32SelectedColour = 0;
};

// Main thread, between frames: ends a picture swap whose file the worker has
// read (the texture takes the new picture, or keeps its own when the file
// could not be read). True when a swap ended.
bool FinishPictureSwap();

// Reset of objects that stay out of the save list in modes 4, 5 and 6.
std::int32_t Reset2dSaved(CKObject* object, std::uint32_t mode);
