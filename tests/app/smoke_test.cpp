/*
 * Registering the classes creates the class registry, and shutting down the engine core clears it
 * again.
 */
#include <gtest/gtest.h>

#include "core/app_shell.h"

TEST(App, RegistersAndShutsDown) {
  RegisterAllClasses();
  EXPECT_NE(GetClassRegistry(), nullptr);
  ShutdownEngineCore();
  EXPECT_EQ(GetClassRegistry(), nullptr);
}
