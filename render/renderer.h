#pragma once
// CRenderer: draws the scene roots through the graphics engine. Stand-in: holds
// the redraw flags and owns the 2D manager.

#include <cstdint>

#include "core/object.h"

struct CKAppParams;
class CManager2d;

class CRenderer : public CKObject {
  K_CLASS(CRenderer, CKObject, kFamilyGraphics, 1)
 public:
  enum : std::uint32_t { kRedraw2 = 2, kRedraw4 = 4, kRedraw8 = 8 };

  ~CRenderer() override;
  bool IsTableOwned() const override { return false; }
  std::int32_t Initialise(CKAppParams* params);
  void Resync() { ++m_u32Resyncs; }

  std::uint32_t m_u32Flags = 0;
  std::uint32_t m_u32Resyncs = 0;
  CManager2d* m_pManager2d = nullptr;
};
