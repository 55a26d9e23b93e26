#pragma once
// Loading camera-layer records written in memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "tests/support/collision_world.h"
#include "tests/support/kwn_writer.h"

namespace camera_test {

// Loads `bytes` into `object` (level mode) with reference word i resolving to refs[i].
std::int32_t LoadRecord(CKObject* object, const kwn::Bytes& bytes, const std::vector<CKBase*>& refs = {});

// A sampled spline record over `samples`.
kwn::Bytes SampledSplineRecord(float length, const std::vector<CKVector3>& samples);

// Vectors within `tol` on each axis.
::testing::AssertionResult Near(const CKVector3& got, const CKVector3& want, float tol = 1e-4f);

}  // namespace camera_test
