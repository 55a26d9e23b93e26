/*
 * Gives detector tests a scene node whose world matrix is refreshed as soon as it is moved or
 * loaded, without waiting for a scene update.
 */
#include "tests/support/fake_movable.h"

#include "core/objects/class_registry.h"
#include "core/runtime/shared_vectors.h"
#include "gfx/core/frame.h"

void FakeMovable::MoveTo(float x, float y, float z) {
  CKMatrix matrix;
  MatrixSetIdentity(&matrix);
  const CKVector3 position(x, y, z);
  SetMatrixPos(&matrix, &position);
  SetMatrix(&matrix);
  if (GetFrame()) GfxFrameGetWorldMatrix(GetFrame());
}

std::int32_t FakeMovable::AfterLoad(std::uint32_t mode) {
  (void)mode;
  if (!GetFrame()) return 1;
  // Marked first, so that the world matrix request recomputes it.
  MarkFrameDirty(GetFrame());
  GfxFrameGetWorldMatrix(GetFrame());
  return 1;
}

namespace fake_movable {

void Register() { RegisterClass<FakeMovable>(1, "FakeMovable"); }

}  // namespace fake_movable
