#include "tests/support/fake_movable.h"

#include "core/class_registry.h"

void FakeMovable::MoveTo(float x, float y, float z) {
  CKMatrix matrix;
  MatrixSetIdentity(&matrix);
  const CKVector3 position(x, y, z);
  SetMatrixPos(&matrix, &position);
  SetMatrix(matrix);
}

namespace fake_movable {

void Register() { RegisterClass<FakeMovable>(1, "FakeMovable"); }

}  // namespace fake_movable
