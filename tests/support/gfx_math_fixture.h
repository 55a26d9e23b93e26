#pragma once
// The graphics engine initialised (memory and modules registered, no device)
// around each test, for tests of code that uses its table roots and, where
// asked, its matrix pool.

#include <gtest/gtest.h>

namespace playcore_test {

class GfxMathTest : public ::testing::Test {
 protected:
  // withMatrices: the matrix module is opened after the vector module.
  explicit GfxMathTest(bool withMatrices = true) : m_bWithMatrices(withMatrices) {}
  void SetUp() override;
  void TearDown() override;

 private:
  bool m_bWithMatrices;
};

}  // namespace playcore_test
