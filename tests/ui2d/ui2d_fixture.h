#pragma once
// The 2D toolkit opened on a camera of its own: the graphics engine without a
// device (for geometry, chunks and fonts), a camera on an identity frame whose
// frame buffer is a raster record of the given size.

#include <gtest/gtest.h>

#include <vector>

#include "core/runtime/clock.h"
#include "gfx/core/math_types.h"
#include "gfx/core/raster.h"
#include "tests/support/gfx_engine_scope.h"
#include "tests/support/ui2d_writer.h"

struct GfxCamera;
struct GfxFrame;
struct GfxStream;
struct GfxTexture;
struct Gfx2dFont;

namespace ui2dtest {

// A running clock whose frames last `step` seconds.
class StepClock : public CKClock {
 public:
  explicit StepClock(float step) {
    m_u32Mode = kClockRunning;
    m_afStep[0] = step;
  }
};

class Ui2dTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A camera of the projection over a raster of width x height whose view
  // window is (width / height / 2, 1 / 2); the toolkit opened on it.
  void Open(int width, int height, std::int32_t projection = 1);
  // The point through the device matrix, then back into camera space.
  GfxV3d ToCamera(float x, float y) const;

  // A memory stream over the bytes, positioned past a chunk header when
  // skipHeader is set (the body size in bodySize).
  GfxStream* ReadStream(const ui2dw::Bytes& bytes, bool skipHeader, std::uint32_t* bodySize = nullptr);
  void CloseStream(GfxStream* stream);
  // The picture as a 32-bit texture of that name in the font texture dictionary.
  static GfxTexture* AddFontPage(const ui2dw::Picture& picture, const char* name);
  // A font read from the builder's chunk (null when the read failed).
  Gfx2dFont* ReadFont(const ui2dw::Font& font);

  playcore_test::GfxEngineScope m_Engine;
  GfxRaster m_Raster{};
  GfxCamera* m_pCamera = nullptr;
  GfxFrame* m_pFrame = nullptr;
  std::vector<ui2dw::Bytes> m_Buffers;
};

}  // namespace ui2dtest
