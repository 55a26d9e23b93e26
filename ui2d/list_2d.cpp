/*
 * Implements two composite 2D objects. The container keeps its children in two scenes, one for
 * buttons and one for everything else, and passes resets, messages, drawing, scaling and selection
 * on to them; either scene may be absent, so calls test for it first. The billboard list draws a
 * row or column of equal cells held in parallel arrays, with cells naming textures by their index
 * in a separate table. A cell needs both a brush and a built path before it is drawn, and removing
 * a texture renumbers the cells that refer to later ones.
 */
#include "ui2d/list_2d.h"

#include <algorithm>
#include <cstring>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/forward_pass.h"
#include "core/runtime/memory.h"
#include "gfx/core/chunk.h"
#include "gfx/core/texture.h"
#include "platform/os/log.h"
#include "ui2d/gfx2d_brush.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/gfx2d_path.h"
#include "ui2d/scene_2d.h"

namespace {

constexpr const char* kList2dLog = "list2d";
// Arrays grow in steps of this many entries.
constexpr std::uint32_t kArrayStep = 5;
constexpr CellUVs kDefaultUVs = {{{0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, 0.0f}}};

// Calls fn(child) for every child of the scene, within its count.
template <class Fn>
void ForChildren(CScene2d* scene, Fn fn) {
  if (scene == nullptr) return;
  CKObject2d* child = scene->GetFirst();
  for (std::uint32_t i = 0; child != nullptr && i < scene->GetCount(); ++i) {
    // Read before the call, so fn may unlink the child it is given.
    CKObject2d* next = child->m_pNext;
    fn(child);
    child = next;
  }
}

// Rounds the count up to a whole step: 6 entries ask for 10, while 5 ask for just 5. Pointer and
// capacity change only on success. New entries are not initialised and existing ones are moved as
// raw bytes, so T must be a plain type and callers fill the new slots.
template <class T>
bool Grow(T** array, std::uint32_t* capacity, std::uint32_t count) {
  if (count <= *capacity) return true;
  const std::uint32_t wanted = (count + kArrayStep - 1) / kArrayStep * kArrayStep;
  void* block = ReallocMemory(*array, static_cast<std::size_t>(wanted) * sizeof(T));
  if (block == nullptr) return false;
  *array = static_cast<T*>(block);
  *capacity = wanted;
  return true;
}

}  // namespace

// ---- CContainer2d ----

CContainer2d::~CContainer2d() {
  if (m_pszName != nullptr) FreeMemory(m_pszName);
}

void CContainer2d::ReleaseData() {
  CKObject2d::Clear();
  if (m_pszName != nullptr) FreeMemory(m_pszName);
  // Must become null, because the destructor and SetName free whatever this points to.
  m_pszName = nullptr;
  m_u8Wrap = 0;
}

// Modes 4 to 6 do nothing here, yet still answer 1, as does a pass that refuses entry. A scene
// that cannot be followed is forgotten, so later calls skip it.
std::int32_t CContainer2d::Reset(std::uint32_t mode) {
  if (mode >= 4 && mode <= 6) return 1;
  CKForwardPass pass(ResetPass(), this);
  if (!pass.Entered()) return 1;
  AddToSaveList(this);
  if (!pass.Follow(m_pButtons, "buttons scene", [&] { m_pButtons->Reset(mode); })) m_pButtons = nullptr;
  if (!pass.Follow(m_pOthers, "others scene", [&] { m_pOthers->Reset(mode); })) m_pOthers = nullptr;
  return 1;
}

// Reads the base part, the name, the two scenes and the wrap byte, in the order that Save writes
// its fields. A negative length means no name and leaves the pointer null; zero gives an allocated
// empty string.
std::int32_t CContainer2d::Load(CKStream* stream, std::uint32_t mode) {
  if (CKObject2d::Load(stream, mode) != 1) return 0;
  std::int16_t length = 0;
  if (!stream->ReadValue(&length)) return 0;
  if (m_pszName != nullptr) FreeMemory(m_pszName);
  m_pszName = nullptr;
  if (length >= 0) {
    // Checked before allocating, so a damaged length cannot ask for more than the stream has left.
    if (length > stream->GetRemaining()) return 0;
    // The terminator is not in the stream, so a name of 3 bytes takes a block of 4.
    m_pszName = static_cast<char*>(AllocMemory(static_cast<std::size_t>(length) + 1));
    if (m_pszName == nullptr || stream->Read(m_pszName, length) != length) return 0;
    m_pszName[length] = '\0';
  }
  stream->ReadObjectRef(&m_pButtons);
  stream->ReadObjectRef(&m_pOthers);
  return stream->ReadValue(&m_u8Wrap) ? 1 : 0;
}

std::int32_t CContainer2d::Save(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  // A null name is written as length 0, so it loads back as an empty string and not as null.
  const std::int16_t length = m_pszName != nullptr ? static_cast<std::int16_t>(std::strlen(m_pszName)) : 0;
  stream->WriteValue(length);
  if (length > 0) stream->Write(m_pszName, length);
  stream->WriteObjectRef(m_pButtons);
  stream->WriteObjectRef(m_pOthers);
  stream->WriteValue(m_u8Wrap);
  return 1;
}

void CContainer2d::SetName(const char* text) {
  if (text == nullptr) return;
  const std::size_t length = std::strlen(text);
  // The copy is made before the old name is freed. That lets text point into the current name, and
  // a failed allocation leaves that name in place.
  char* copy = static_cast<char*>(AllocMemory(length + 1));
  if (copy == nullptr) return;
  std::memcpy(copy, text, length + 1);
  if (m_pszName != nullptr) FreeMemory(m_pszName);
  m_pszName = copy;
}

void CContainer2d::OnMessage2d(std::uint32_t id, std::uint32_t argument) {
  if (m_pButtons != nullptr) m_pButtons->Broadcast(id, argument);
  if (m_pOthers != nullptr) m_pOthers->Broadcast(id, argument);
}

// Joins the rectangles of the direct children in both scenes, hidden ones included. The start
// value is the unit rectangle turned inside out, so for children within 0..1 the first one
// replaces it. With no children it stays reversed, x0 = 1 and x1 = 0, which callers can test for.
void CContainer2d::GetRect(Rect2d* out) {
  *out = {1.0f, 1.0f, 0.0f, 0.0f};
  for (CScene2d* scene : {m_pButtons, m_pOthers}) {
    ForChildren(scene, [&](CKObject2d* child) {
      Rect2d r{};
      child->GetRect(&r);
      out->x0 = std::min(out->x0, r.x0);
      out->y0 = std::min(out->y0, r.y0);
      out->x1 = std::max(out->x1, r.x1);
      out->y1 = std::max(out->y1, r.y1);
    });
  }
}

void CContainer2d::Scale(float fx, float fy) {
  for (CScene2d* scene : {m_pButtons, m_pOthers}) ForChildren(scene, [&](CKObject2d* child) { child->Scale(fx, fy); });
}

bool CContainer2d::Draw(CKClock* clock) {
  if (!IsShown()) return false;
  CKForwardPass pass(DrawPass(), this);
  if (!pass.Entered()) return false;
  // The push and pop enclose both scenes with no return between them, which keeps the transform
  // stack balanced. Buttons are rendered last, after the other children.
  Gfx2dTransformPush();
  if (!pass.Follow(m_pOthers, "others scene", [&] { m_pOthers->Render(clock); })) m_pOthers = nullptr;
  if (!pass.Follow(m_pButtons, "buttons scene", [&] { m_pButtons->Render(clock); })) m_pButtons = nullptr;
  Gfx2dTransformPop();
  return true;
}

bool CContainer2d::SelectButton(std::uint32_t index) {
  CKObject2d* child = m_pButtons != nullptr ? m_pButtons->GetChild(index) : nullptr;
  if (child == nullptr || !child->IsKindOf(CKButton2d::kTypeId)) return false;
  static_cast<CKButton2d*>(child)->Select();
  return true;
}

// Files the object by its kind mark, and a button added to the buttons scene becomes the selected
// one at once. Without a buttons scene a button goes in with the others; -1 means there was no
// scene to take the object.
std::int32_t CContainer2d::AddChild(CKObject2d* object) {
  if (object != nullptr && object->m_u8Kind == kObject2dButton && m_pButtons != nullptr) {
    const std::int32_t index = m_pButtons->AddChild(object);
    if (object->IsKindOf(CKButton2d::kTypeId)) static_cast<CKButton2d*>(object)->Select();
    return index;
  }
  return m_pOthers != nullptr ? m_pOthers->AddChild(object) : -1;
}

CKObject2d* CContainer2d::RemoveChild(CKObject2d* object) {
  CScene2d* scene = object != nullptr && object->m_u8Kind == kObject2dButton ? m_pButtons : m_pOthers;
  return scene != nullptr ? scene->RemoveChild(object) : nullptr;
}

// Answers the first selected button in list order. The index is written in every case and is -1
// when nothing is selected, so it must not be null.
CKButton2d* CContainer2d::GetSelected(std::int32_t* index) const {
  *index = -1;
  if (m_pButtons == nullptr) return nullptr;
  CKObject2d* child = m_pButtons->GetFirst();
  for (std::uint32_t i = 0; child != nullptr && i < m_pButtons->GetCount(); ++i, child = child->m_pNext) {
    if (child->IsSelected() && child->IsKindOf(CKButton2d::kTypeId)) {
      *index = static_cast<std::int32_t>(i);
      return static_cast<CKButton2d*>(child);
    }
  }
  return nullptr;
}

// Moves the selection to the nearest shown neighbour. With A selected, B and C hidden and D shown,
// a forward step passes over B and C and selects D. At the end of the list it goes round only if
// the wrap byte is set. False means the selection did not move.
bool CContainer2d::Step(bool forward) {
  std::int32_t index = -1;
  CKButton2d* selected = GetSelected(&index);
  if (selected == nullptr) return false;
  const std::uint32_t count = m_pButtons->GetCount();
  auto neighbour = [&](CKObject2d* from) -> CKObject2d* {
    CKObject2d* next = forward ? from->m_pNext : from->m_pPrevious;
    if (next != nullptr) return next;
    return m_u8Wrap != 0 ? (forward ? m_pButtons->GetFirst() : m_pButtons->GetLast()) : nullptr;
  };
  CKObject2d* candidate = neighbour(selected);
  // Never more steps than there are buttons.
  for (std::uint32_t steps = 0; candidate != nullptr && !candidate->IsShown(); ++steps) {
    if (steps >= count) return false;
    candidate = neighbour(candidate);
    // Back at the start: no other button is shown.
    if (candidate == selected) return false;
  }
  // The kind test guards the cast below; a shown child that is no button ends the step instead of
  // being passed over.
  if (candidate == nullptr || candidate == selected || !candidate->IsKindOf(CKButton2d::kTypeId)) return false;
  static_cast<CKButton2d*>(candidate)->Select();
  return true;
}

CKObject2d* CContainer2d::RemoveButtonAt(std::uint32_t index) {
  return m_pButtons != nullptr ? m_pButtons->RemoveChild(m_pButtons->GetChild(index)) : nullptr;
}

CKObject2d* CContainer2d::RemoveOtherAt(std::uint32_t index) {
  return m_pOthers != nullptr ? m_pOthers->RemoveChild(m_pOthers->GetChild(index)) : nullptr;
}

bool CContainer2d::MoveButtonForward(CKObject2d* child) {
  return m_pButtons != nullptr && m_pButtons->MoveForward(child);
}

bool CContainer2d::MoveButtonBackward(CKObject2d* child) {
  return m_pButtons != nullptr && m_pButtons->MoveBackward(child);
}

bool CContainer2d::MoveOtherToEnd(CKObject2d* child, bool front) {
  if (m_pOthers == nullptr || child == nullptr) return false;
  // Every step moves the child one place towards the end it started away
  // from, so it arrives within the count; the bound only guards the walk.
  for (std::uint32_t steps = 0; child != m_pOthers->GetFirst() && child != m_pOthers->GetLast(); ++steps) {
    if (steps > m_pOthers->GetCount()) return false;
    // A refused move ends the walk; places already gained are kept.
    if (!(front ? m_pOthers->MoveForward(child) : m_pOthers->MoveBackward(child))) return false;
  }
  return true;
}

bool CContainer2d::MoveOtherToFront(CKObject2d* child) { return MoveOtherToEnd(child, true); }

bool CContainer2d::MoveOtherToBack(CKObject2d* child) { return MoveOtherToEnd(child, false); }

bool CContainer2d::MoveOtherForward(CKObject2d* child) { return m_pOthers != nullptr && m_pOthers->MoveForward(child); }

bool CContainer2d::MoveOtherBackward(CKObject2d* child) {
  return m_pOthers != nullptr && m_pOthers->MoveBackward(child);
}

bool CContainer2d::HideButtons() { return m_pButtons != nullptr && m_pButtons->HideAll(); }

bool CContainer2d::HideOthers() { return m_pOthers != nullptr && m_pOthers->HideAll(); }

bool CContainer2d::HideAllChildren() {
  // Both results are taken before they are combined, so a failure in the buttons scene does not
  // stop the others from being hidden. A missing scene counts as a failure.
  const bool buttons = m_pButtons != nullptr && m_pButtons->HideAll();
  const bool others = m_pOthers != nullptr && m_pOthers->HideAll();
  return buttons && others;
}

bool CContainer2d::ShowButtons() { return m_pButtons != nullptr && m_pButtons->ShowAll(); }

bool CContainer2d::ShowOthers() { return m_pOthers != nullptr && m_pOthers->ShowAll(); }

bool CContainer2d::ShowAllChildren() {
  // As in HideAllChildren, both scenes are handled before the answers are joined.
  const bool buttons = m_pButtons != nullptr && m_pButtons->ShowAll();
  const bool others = m_pOthers != nullptr && m_pOthers->ShowAll();
  return buttons && others;
}

// ---- CBillboardList2d ----

CBillboardList2d::~CBillboardList2d() {
  // Cells and textures are released first, since that walks the arrays freed below.
  ReleaseCells();
  ReleaseTextures();
  FreeMemory(m_ppCellPaths);
  FreeMemory(m_pCellTextures);
  FreeMemory(m_ppCellBrushes);
  FreeMemory(m_pCellShown);
  FreeMemory(m_pCellUVs);
  FreeMemory(m_ppTextures);
}

std::int32_t CBillboardList2d::Reset(std::uint32_t mode) {
  if (mode == 0) AddToSaveList(this);
  return 1;
}

// Destroys what the cells own but keeps the arrays and their capacity, so a refill of the same
// size needs no allocation.
void CBillboardList2d::ReleaseCells() {
  for (std::uint32_t i = 0; i < m_u32Cells; ++i) {
    if (m_ppCellPaths[i] != nullptr) Gfx2dPathDestroy(m_ppCellPaths[i]);
    if (m_ppCellBrushes[i] != nullptr) Gfx2dBrushDestroy(m_ppCellBrushes[i]);
  }
  m_u32Cells = 0;
}

void CBillboardList2d::ReleaseTextures() {
  for (std::uint32_t i = 0; i < m_u32Textures; ++i)
    if (m_ppTextures[i] != nullptr) GfxTextureRelease(m_ppTextures[i]);
  m_u32Textures = 0;
}

// The five cell arrays share one capacity. Grow raises the value it is given, so each call gets a
// fresh copy; otherwise the first would go from 5 to 10 and the rest would think they were already
// large enough. The shared value is stored only when all five succeeded, so after a partial
// failure the next call grows them all again.
bool CBillboardList2d::GrowCells(std::uint32_t count) {
  // Each array grows to the same capacity.
  const std::uint32_t capacity = m_u32CellCapacity;
  std::uint32_t c = capacity;
  bool ok = Grow(&m_ppCellPaths, &c, count);
  c = capacity;
  ok = ok && Grow(&m_pCellTextures, &c, count);
  c = capacity;
  ok = ok && Grow(&m_ppCellBrushes, &c, count);
  c = capacity;
  ok = ok && Grow(&m_pCellShown, &c, count);
  c = capacity;
  ok = ok && Grow(&m_pCellUVs, &c, count);
  if (ok) m_u32CellCapacity = c;
  return ok;
}

bool CBillboardList2d::GrowTextures(std::uint32_t count) { return Grow(&m_ppTextures, &m_u32TextureCapacity, count); }

// Splits the colour into its four bytes as they lie in memory and gives all four corners the same
// one, which makes the cell flat.
void CBillboardList2d::PaintCell(std::uint32_t cell, std::uint32_t colour) {
  if (m_ppCellBrushes[cell] == nullptr) return;
  std::uint8_t c[4];
  std::memcpy(c, &colour, 4);
  Gfx2dBrushSetColours(m_ppCellBrushes[cell], c, c, c, c);
}

// Replaces all cells with blank ones: a brush, default UVs, no texture, hidden and without a path.
// They have to be built and shown before Draw paints them. If the arrays cannot grow, the list is
// left empty.
void CBillboardList2d::SetCellCount(std::uint32_t count) {
  ReleaseCells();
  if (!GrowCells(count)) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    m_ppCellPaths[i] = nullptr;
    m_pCellTextures[i] = -1;
    m_ppCellBrushes[i] = Gfx2dBrushCreate();
    m_pCellShown[i] = 0;
    m_pCellUVs[i] = kDefaultUVs;
  }
  m_u32Cells = count;
}

void CBillboardList2d::SetTextureCount(std::uint32_t count) {
  ReleaseTextures();
  if (!GrowTextures(count)) return;
  for (std::uint32_t i = 0; i < count; ++i) m_ppTextures[i] = nullptr;
  m_u32Textures = count;
}

// Answers the new number of cells, not the index; an unchanged number means there was no memory.
// The new cell is complete and shown.
std::uint32_t CBillboardList2d::AddCell() {
  if (!GrowCells(m_u32Cells + 1)) return m_u32Cells;
  // The count goes up first because BuildCell rejects an index outside it.
  const std::uint32_t i = m_u32Cells++;
  m_ppCellPaths[i] = nullptr;
  m_pCellTextures[i] = -1;
  m_ppCellBrushes[i] = Gfx2dBrushCreate();
  m_pCellUVs[i] = kDefaultUVs;
  PaintCell(i, m_u32DefaultColour);
  BuildCell(i);
  m_pCellShown[i] = 1;
  return m_u32Cells;
}

void CBillboardList2d::RemoveCell(std::uint32_t index) {
  if (index >= m_u32Cells) return;
  if (m_ppCellPaths[index] != nullptr) Gfx2dPathDestroy(m_ppCellPaths[index]);
  if (m_ppCellBrushes[index] != nullptr) Gfx2dBrushDestroy(m_ppCellBrushes[index]);
  // Cells behind the removed one. All five arrays must close the gap together or the cells would
  // mix up their data: removing 1 of 5 moves 3 entries in each.
  const std::uint32_t tail = m_u32Cells - index - 1;
  std::memmove(m_ppCellPaths + index, m_ppCellPaths + index + 1, tail * sizeof *m_ppCellPaths);
  std::memmove(m_pCellTextures + index, m_pCellTextures + index + 1, tail * sizeof *m_pCellTextures);
  std::memmove(m_ppCellBrushes + index, m_ppCellBrushes + index + 1, tail * sizeof *m_ppCellBrushes);
  std::memmove(m_pCellShown + index, m_pCellShown + index + 1, tail * sizeof *m_pCellShown);
  std::memmove(m_pCellUVs + index, m_pCellUVs + index + 1, tail * sizeof *m_pCellUVs);
  --m_u32Cells;
}

std::uint32_t CBillboardList2d::AddTexture() {
  if (!GrowTextures(m_u32Textures + 1)) return m_u32Textures;
  m_ppTextures[m_u32Textures++] = nullptr;
  return m_u32Textures;
}

// Cells refer to textures by index, so those above the removed one move down by one and those
// using it lose their texture. Removing texture 1 turns cell indices 0, 1, 2 into 0, -1, 1. This
// happens before the list drops its own reference.
void CBillboardList2d::RemoveTexture(std::uint32_t index) {
  if (index >= m_u32Textures) return;
  for (std::uint32_t cell = 0; cell < m_u32Cells; ++cell) {
    if (m_pCellTextures[cell] > static_cast<std::int32_t>(index)) --m_pCellTextures[cell];
    else if (m_pCellTextures[cell] == static_cast<std::int32_t>(index)) ClearCellTexture(cell);
  }
  if (m_ppTextures[index] != nullptr) GfxTextureRelease(m_ppTextures[index]);
  std::memmove(m_ppTextures + index, m_ppTextures + index + 1, (m_u32Textures - index - 1) * sizeof *m_ppTextures);
  --m_u32Textures;
}

// Gives the brush its UVs and replaces the path with a unit square centred on the origin, so that
// Draw can scale it straight to the cell size and turn it about its middle.
bool CBillboardList2d::BuildCell(std::uint32_t index) {
  if (index >= m_u32Cells || m_ppCellBrushes[index] == nullptr) return false;
  ApplyCellUVs(index);
  if (m_ppCellPaths[index] != nullptr) Gfx2dPathDestroy(m_ppCellPaths[index]);
  m_ppCellPaths[index] = Gfx2dPathCreate();
  if (m_ppCellPaths[index] == nullptr) return false;
  Gfx2dPathEmpty(m_ppCellPaths[index]);
  Gfx2dPathRect(m_ppCellPaths[index], -0.5f, -0.5f, 1.0f, 1.0f);
  return true;
}

bool CBillboardList2d::BuildAll() {
  bool all = true;
  // BuildCell stands first in the condition so that it still runs after an earlier cell has
  // failed.
  for (std::uint32_t i = 0; i < m_u32Cells; ++i) all = BuildCell(i) && all;
  return all;
}

// Repaints the existing cells and is also remembered for cells added later.
void CBillboardList2d::SetColour(std::uint32_t colour) {
  m_u32DefaultColour = colour;
  for (std::uint32_t i = 0; i < m_u32Cells; ++i) PaintCell(i, colour);
}

void CBillboardList2d::ApplyCellUVs(std::uint32_t index) {
  if (index >= m_u32Cells || m_ppCellBrushes[index] == nullptr) return;
  const CellUVs& uvs = m_pCellUVs[index];
  Gfx2dBrushSetTexCoords(m_ppCellBrushes[index], uvs.uv[0], uvs.uv[1], uvs.uv[2], uvs.uv[3]);
}

void CBillboardList2d::SetCellUVs(std::uint32_t index, const CellUVs& uvs) {
  if (index >= m_u32Cells) return;
  // Stored as well as applied, because a replaced brush gets its UVs back from here.
  m_pCellUVs[index] = uvs;
  ApplyCellUVs(index);
}

// Mind the order of the arguments: texture first, then cell. Success also shows the cell.
bool CBillboardList2d::SetCellTexture(std::int32_t texture, std::uint32_t cell) {
  if (texture < 0 || static_cast<std::uint32_t>(texture) >= m_u32Textures || cell >= m_u32Cells ||
      m_ppCellBrushes[cell] == nullptr)
    return false;
  Gfx2dBrushSetTexture(m_ppCellBrushes[cell], m_ppTextures[texture]);
  m_pCellTextures[cell] = texture;
  m_pCellShown[cell] = 1;
  return true;
}

// Starts over with a fresh brush, which then needs its colour and UVs again. SetColour supplies
// the first, repainting all cells, and BuildCell the second along with a new path. Whether the
// cell is shown does not change.
bool CBillboardList2d::ClearCellTexture(std::uint32_t cell) {
  if (cell >= m_u32Cells) return false;
  if (m_ppCellBrushes[cell] != nullptr) Gfx2dBrushDestroy(m_ppCellBrushes[cell]);
  m_ppCellBrushes[cell] = Gfx2dBrushCreate();
  m_pCellTextures[cell] = -1;
  SetColour(m_u32DefaultColour);
  BuildCell(cell);
  return true;
}

bool CBillboardList2d::SetTexture(GfxTexture* texture, std::uint32_t index) {
  if (index >= m_u32Textures) return false;
  // Leaving early matters: releasing and then taking the same texture could free it in between.
  if (m_ppTextures[index] == texture) return true;
  if (m_ppTextures[index] != nullptr) GfxTextureRelease(m_ppTextures[index]);
  m_ppTextures[index] = texture != nullptr ? GfxTextureAddRef(texture) : nullptr;
  // Brushes are given the texture itself and not its index, so cells using this slot must be set
  // again. SetCellTexture shows them as well.
  for (std::uint32_t cell = 0; cell < m_u32Cells; ++cell)
    if (m_pCellTextures[cell] == static_cast<std::int32_t>(index)) SetCellTexture(static_cast<std::int32_t>(index), cell);
  return true;
}

bool CBillboardList2d::ShowCell(std::uint32_t index) {
  if (index >= m_u32Cells) return false;
  m_pCellShown[index] = 1;
  return true;
}

bool CBillboardList2d::HideCell(std::uint32_t index) {
  if (index >= m_u32Cells) return false;
  m_pCellShown[index] = 0;
  return true;
}

void CBillboardList2d::Clear() {
  CKObject2d::Clear();
  ReleaseCells();
  ReleaseTextures();
  m_afCellSize[0] = m_afCellSize[1] = 0.0f;
  m_u32DefaultColour = 0;
  m_u8Direction = 0;
  m_fSpacing = 0.0f;
}

// The stream holds the cells, then the default colour, the textures, and last the size, direction
// and spacing. A failure part way leaves only entries that were counted, which the release
// functions can free.
std::int32_t CBillboardList2d::Load(CKStream* stream, std::uint32_t mode) {
  if (CKObject2d::Load(stream, mode) != 1) return 0;
  ReleaseCells();
  ReleaseTextures();
  GfxStream* gfx = stream->GetGfxStream();
  std::uint32_t cells = 0;
  if (gfx == nullptr || !stream->ReadCount(&cells, 4 + 1 + sizeof(CellUVs)) || !GrowCells(std::max(cells, kArrayStep)))
    return 0;
  for (std::uint32_t i = 0; i < cells; ++i) {
    // Both pointers are cleared before the cell is counted, so a cut-off cell can be released
    // without touching leftover values.
    m_ppCellPaths[i] = nullptr;
    m_ppCellBrushes[i] = nullptr;
    m_u32Cells = i + 1;
    bool ok = stream->ReadValue(&m_pCellTextures[i]) && GfxStreamFindChunk(gfx, kGfx2dChunkBrush, nullptr, nullptr);
    if (ok) m_ppCellBrushes[i] = Gfx2dBrushStreamRead(gfx);
    ok = ok && m_ppCellBrushes[i] != nullptr && stream->ReadValue(&m_pCellShown[i]);
    for (auto& corner : m_pCellUVs[i].uv) ok = ok && stream->ReadValue(&corner[0]) && stream->ReadValue(&corner[1]);
    if (!ok) {
      PC_LOG(Warn, kList2dLog, "billboard list: cell %u of %u cut off", i, cells);
      return 0;
    }
  }
  std::uint32_t textures = 0;
  if (!stream->ReadValue(&m_u32DefaultColour) || !stream->ReadCount(&textures, 2) ||
      !GrowTextures(std::max(textures, kArrayStep)))
    return 0;
  for (std::uint32_t i = 0; i < textures; ++i) {
    m_ppTextures[i] = nullptr;
    stream->ReadTextureRef(&m_ppTextures[i], true);
    m_u32Textures = i + 1;
  }
  if (!stream->ReadValue(&m_afCellSize[0]) || !stream->ReadValue(&m_afCellSize[1]) ||
      !stream->ReadValue(&m_u8Direction) || !stream->ReadValue(&m_fSpacing))
    return 0;
  BuildAll();
  // Cells come before textures in the stream, so they can be joined only now that the table is
  // filled. An index past its end is refused by SetCellTexture.
  for (std::uint32_t i = 0; i < m_u32Cells; ++i)
    if (m_pCellTextures[i] >= 0) SetCellTexture(m_pCellTextures[i], i);
  return 1;
}

void CBillboardList2d::GetRect(Rect2d* out) {
  const float a = Screen2dAspect();
  const bool relative = (m_u8State & kObject2dWidthRelative) != 0;
  const float b = relative ? m_afCellSize[0] / 2.0f : m_afCellSize[0] / 2.0f / a;
  const float s = relative ? m_fSpacing : m_fSpacing / a;
  const float e = m_afCellSize[1] / 2.0f;
  // The test keeps the unsigned count from wrapping below zero; an empty list reports the area of
  // one cell.
  const float n1 = m_u32Cells > 0 ? static_cast<float>(m_u32Cells - 1) : 0.0f;
  const float x = m_afPosition[0], y = m_afPosition[1];
  switch (m_u8Direction) {
    case 1: *out = {x - b - n1 * (2 * b + s), y - e, x + b, y + e}; break;
    case 2: *out = {x - b, y - e - n1 * (2 * e + m_fSpacing), x + b, y + e}; break;
    case 3: *out = {x - b, y - e, x + b, y + e + n1 * (2 * e + m_fSpacing)}; break;
    default: *out = {x - b, y - e, x + b + n1 * (2 * b + s), y + e}; break;
  }
}

bool CBillboardList2d::Draw(CKClock* clock) {
  (void)clock;
  if (!IsShown()) return false;
  const float a = Screen2dAspect();
  // Drawing uses a space whose x is stretched by the aspect, so a relative width has to be
  // multiplied by it, as the position is below.
  const float d = (m_u8State & kObject2dWidthRelative) != 0 ? m_afCellSize[0] * a : m_afCellSize[0];
  const float h = m_afCellSize[1];
  Gfx2dTransformPush();
  Gfx2dTransformTranslate(a * m_afPosition[0], m_afPosition[1]);
  for (std::uint32_t i = 0; i < m_u32Cells; ++i) {
    if (m_ppCellPaths[i] == nullptr || m_ppCellBrushes[i] == nullptr || m_pCellShown[i] != 1) continue;
    // The offset follows the index, so a hidden cell leaves a gap and the others keep their
    // places. With d = 0.2 and spacing 0.05, cell 2 lies 0.5 from the first.
    const float step = static_cast<float>(i);
    Gfx2dTransformPush();
    switch (m_u8Direction) {
      case 1: Gfx2dTransformTranslate(-step * (m_fSpacing + d), 0.0f); break;
      case 2: Gfx2dTransformTranslate(0.0f, -step * (m_fSpacing + h)); break;
      case 3: Gfx2dTransformTranslate(0.0f, step * (m_fSpacing + h)); break;
      default: Gfx2dTransformTranslate(step * (m_fSpacing + d), 0.0f); break;
    }
    // Done inside the cell's own push, so each cell turns about its own centre and the row itself
    // does not swing round.
    Gfx2dTransformRotate(m_fRotation);
    Gfx2dTransformScale(d, h);
    Gfx2dPathFill(m_ppCellPaths[i], m_ppCellBrushes[i]);
    Gfx2dTransformPop();
  }
  Gfx2dTransformPop();
  return true;
}
