#pragma once
// The start of every OpenGL device test. Without an OpenGL 4.5 context the
// test fails with the reason where PLAYCORE_REQUIRE_GL=1 (scripts/test.sh,
// which installs Mesa's EGL and DRI drivers), and elsewhere skips with it in
// one line (ctest counts the skip in its summary).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/d3d9/d3d9_test.h"

namespace playcore_test {

inline bool GlRequired() {
  const char* value = std::getenv("PLAYCORE_REQUIRE_GL");
  return value && std::strcmp(value, "1") == 0;
}

// For tests that draw on both devices: whether the OpenGL part can run; when
// it cannot, a failure with the reason where OpenGL is required, else one line.
inline bool GlAvailableOrReported() {
  std::string reason;
  if (d3d9::GlDeviceAvailable(&reason)) return true;
  if (GlRequired()) ADD_FAILURE() << "no OpenGL 4.5 context: " << reason;
  else std::fprintf(stderr, "OpenGL part not run: no OpenGL 4.5 context: %s\n", reason.c_str());
  return false;
}

}  // namespace playcore_test

// Returns from the calling test (or SetUp) when no context can be made.
#define PLAYCORE_REQUIRE_GL()                                                              \
  do {                                                                                     \
    std::string glReason_;                                                                 \
    if (!d3d9::GlDeviceAvailable(&glReason_)) {                                            \
      if (playcore_test::GlRequired()) FAIL() << "no OpenGL 4.5 context: " << glReason_;   \
      GTEST_SKIP() << "no OpenGL 4.5 context: " << glReason_;                              \
    }                                                                                      \
  } while (0)
