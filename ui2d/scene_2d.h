#pragma once
// CScene2d: a renderable holding an ordered, doubly linked list of 2D objects
// (through their previous and next links), drawn in list order with the 2D
// render states. The 2D manager's four layers are scenes.
//
// Load record: the renderable's base part, first child, last child, child
// count (u32), enabled (byte). The list comes from data: AfterLoad checks
// that it reaches the last child in exactly the stored count, every child a
// CKObject2d, and empties the scene (logged) otherwise. Walks never pass the
// count; a child whose reset comes back to the scene (a container holding it)
// leaves the list, logged.

#include <cstdint>

#include "render/renderable.h"

class CKObject2d;

class CScene2d : public CKRenderable {
  K_CLASS(CScene2d, CKRenderable, kFamilyGraphics, 20)
 public:
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void Draw(CKClock* clock) override { Render(clock); }

  // Moves the object here from its former scene; its index, -1 when it could
  // not leave the former scene.
  std::int32_t AddChild(CKObject2d* object);
  CKObject2d* RemoveChild(CKObject2d* object);
  CKObject2d* GetChild(std::uint32_t index) const;
  bool MoveForward(CKObject2d* child);
  bool MoveBackward(CKObject2d* child);
  bool HideAll();
  bool ShowAll();
  void Broadcast(std::uint32_t id, std::uint32_t argument);
  // States saved, 2D states set, children drawn when enabled, states restored.
  void Render(CKClock* clock);

  std::uint32_t GetCount() const { return m_u32Count; }
  CKObject2d* GetFirst() const { return m_pFirst; }
  CKObject2d* GetLast() const { return m_pLast; }
  bool Contains(const CKObject2d* object) const;

  CKObject2d* m_pFirst = nullptr;
  CKObject2d* m_pLast = nullptr;
  std::uint32_t m_u32Count = 0;
  std::uint8_t m_u8Enabled = 0;

 private:
  void SwapWithNext(CKObject2d* first);
  // Takes a child out of the list whatever its parent link says (a reference
  // the data closed into a cycle); `previous` is the child before it.
  void Unlink(CKObject2d* previous, CKObject2d* child);
};
