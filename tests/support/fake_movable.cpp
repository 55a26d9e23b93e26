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

kwn::Bytes Record(float x, float y, float z) {
  kwn::KwnBytes out;
  const float rows[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {x, y, z}};
  for (const auto& row : rows) out.F32(row[0]).F32(row[1]).F32(row[2]).U32(0);
  return out.Take();
}

void Register() { RegisterClass<FakeMovable>(1, "FakeMovable"); }

}  // namespace fake_movable
