/*
 * Brings the engine up before each test and takes it down in reverse order, the optional matrix
 * module first because it was opened last.
 */
#include "tests/support/gfx_math_fixture.h"

#include "gfx/core/engine.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/vector.h"

namespace playcore_test {

void GfxMathTest::SetUp() {
  ASSERT_EQ(GfxEngineInit(nullptr, 0, 4096), 1);
  ASSERT_NE(GfxVectorOpen(), nullptr);
  if (m_bWithMatrices) {
    ASSERT_NE(GfxMatrixOpen(), nullptr);
  }
}

void GfxMathTest::TearDown() {
  if (m_bWithMatrices) GfxMatrixClose();
  GfxVectorClose();
  GfxEngineTerm();
}

}  // namespace playcore_test
