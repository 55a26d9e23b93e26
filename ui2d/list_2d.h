#pragma once
// CContainer2d groups two 2D scenes, one of buttons and one of other objects,
// and moves a selection among the buttons (from the other end with wrap).
// CBillboardList2d draws a row or column of equally sized cells, each a
// picture from the list's own textures; the first cell is centred on the
// position. State bit 2 makes the cell width a fraction of the screen width.
// Cell arrays grow in steps of 5. Main thread only.

#include <cstdint>

#include "ui2d/object_2d.h"

class CContainer2d : public CKObject2d {
  K_CLASS(CContainer2d, CKObject2d, kFamilyGraphics, 19)
 public:
  ~CContainer2d() override;
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  // The object part; name (i16 length, bytes); buttons and others scenes; wrap.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  void OnMessage2d(std::uint32_t id, std::uint32_t argument) override;
  void GetRect(Rect2d* out) override;
  void Scale(float fx, float fy) override;
  bool Draw(CKClock* clock) override;

  virtual void SetName(const char* text);
  virtual bool SelectButton(std::uint32_t index);
  // A button (kind 2) joins the buttons and is selected; anything else the others.
  virtual std::int32_t AddChild(CKObject2d* object);
  virtual CKObject2d* RemoveChild(CKObject2d* object);
  // The index-th child of that scene, taken out of it; null when none.
  virtual CKObject2d* RemoveButtonAt(std::uint32_t index);
  virtual CKObject2d* RemoveOtherAt(std::uint32_t index);
  // One step towards the first (forward) or the last (backward) of the buttons.
  virtual bool MoveButtonForward(CKObject2d* child);
  virtual bool MoveButtonBackward(CKObject2d* child);
  // Steps towards that end of the others while the child is at neither end:
  // a child already first or last stays (true); a failing step answers false.
  virtual bool MoveOtherToFront(CKObject2d* child);
  virtual bool MoveOtherToBack(CKObject2d* child);
  virtual bool MoveOtherForward(CKObject2d* child);
  virtual bool MoveOtherBackward(CKObject2d* child);
  virtual void SetWrap() { m_u8Wrap = 1; }
  virtual void ClearWrap() { m_u8Wrap = 0; }
  virtual bool SelectPrevious() { return Step(false); }
  virtual bool SelectNext() { return Step(true); }
  // Hide (show) every unmarked child of the buttons, the others or both; false
  // for a missing scene, and for both unless both answer true.
  virtual bool HideButtons();
  virtual bool HideOthers();
  virtual bool HideAllChildren();
  virtual bool ShowButtons();
  virtual bool ShowOthers();
  virtual bool ShowAllChildren();
  // The first selected button and its index; null and -1 when none.
  CKButton2d* GetSelected(std::int32_t* index) const;

  char* m_pszName = nullptr;  // engine heap
  CScene2d* m_pButtons = nullptr;
  CScene2d* m_pOthers = nullptr;
  std::uint8_t m_u8Wrap = 0;

 private:
  bool Step(bool forward);
  bool MoveOtherToEnd(CKObject2d* child, bool front);
};

struct CellUVs {
  float uv[4][2];
};

class CBillboardList2d : public CKObject2d {
  K_CLASS(CBillboardList2d, CKObject2d, kFamilyGraphics, 22)
 public:
  ~CBillboardList2d() override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void Clear() override;
  void GetRect(Rect2d* out) override;
  void Scale(float fx, float fy) override { SetCellSize(m_afCellSize[0] * fx, m_afCellSize[1] * fy); }
  bool Draw(CKClock* clock) override;

  virtual void SetCellCount(std::uint32_t count);
  virtual void SetTextureCount(std::uint32_t count);
  virtual std::uint32_t AddCell();
  // Out of range: nothing changes.
  virtual void RemoveCell(std::uint32_t index);
  virtual std::uint32_t AddTexture();
  // Out of range: nothing changes.
  virtual void RemoveTexture(std::uint32_t index);
  virtual bool BuildCell(std::uint32_t index);
  virtual bool BuildAll();
  virtual void SetColour(std::uint32_t colour);
  virtual void SetCellSize(float w, float h) {
    m_afCellSize[0] = w;
    m_afCellSize[1] = h;
  }
  virtual void ApplyCellUVs(std::uint32_t index);
  virtual void SetCellUVs(std::uint32_t index, const CellUVs& uvs);
  virtual bool SetCellTexture(std::int32_t texture, std::uint32_t cell);
  virtual bool ClearCellTexture(std::uint32_t cell);
  virtual bool SetTexture(GfxTexture* texture, std::uint32_t index);
  virtual void SetWidthRelative() { m_u8State |= kObject2dWidthRelative; }
  virtual void ClearWidthRelative() { m_u8State &= static_cast<std::uint8_t>(~kObject2dWidthRelative); }
  virtual void SetDirection(std::uint8_t direction) { m_u8Direction = direction; }
  virtual void SetSpacing(float spacing) { m_fSpacing = spacing; }
  virtual bool ShowCell(std::uint32_t index);
  virtual bool HideCell(std::uint32_t index);

  std::uint32_t GetCellCount() const { return m_u32Cells; }
  std::uint32_t GetTextureCount() const { return m_u32Textures; }
  GfxTexture* GetTexture(std::uint32_t index) const { return index < m_u32Textures ? m_ppTextures[index] : nullptr; }
  std::int32_t GetCellTexture(std::uint32_t cell) const { return cell < m_u32Cells ? m_pCellTextures[cell] : -1; }
  bool IsCellShown(std::uint32_t cell) const { return cell < m_u32Cells && m_pCellShown[cell] != 0; }
  std::uint32_t GetCellCapacity() const { return m_u32CellCapacity; }

  Gfx2dPath** m_ppCellPaths = nullptr;
  std::int32_t* m_pCellTextures = nullptr;
  Gfx2dBrush** m_ppCellBrushes = nullptr;
  std::uint8_t* m_pCellShown = nullptr;
  CellUVs* m_pCellUVs = nullptr;
  std::uint32_t m_u32Cells = 0;
  std::uint32_t m_u32CellCapacity = 0;
  std::uint32_t m_u32DefaultColour = 0;
  GfxTexture** m_ppTextures = nullptr;
  std::uint32_t m_u32Textures = 0;
  std::uint32_t m_u32TextureCapacity = 0;
  float m_afCellSize[2] = {};
  std::uint8_t m_u8Direction = 0;  // 0 right, 1 left, 2 down, 3 up
  float m_fSpacing = 0.0f;

 private:
  void ReleaseCells();
  void ReleaseTextures();
  bool GrowCells(std::uint32_t count);
  bool GrowTextures(std::uint32_t count);
  void PaintCell(std::uint32_t cell, std::uint32_t colour);
};
