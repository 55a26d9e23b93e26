#pragma once
// Quaternion functions of the graphics engine: from a rotation matrix, rotate
// by an axis and an angle with a combine mode, and back to axis and angle.
// Angles are in degrees.

#include <cstdint>

#include "gfx/core/math_types.h"

// Answers 1, or 0 when either argument is null.
std::int32_t GfxQuatFromMatrix(GfxQuat* out, const GfxMatrix* m);
// Mode 0: q = R; 1: q = q (x) R; 2: q = R (x) q, with R the rotation about the
// normalised axis. Null for a null argument or an invalid mode (recorded).
GfxQuat* GfxQuatRotate(GfxQuat* q, const GfxV3d* axis, float degrees, std::int32_t combine);
// Axis of unit length and an angle in [0, 180]. Null for a null argument.
GfxQuat* GfxQuatGetRotation(GfxQuat* q, GfxV3d* axis, float* degrees);

// Hamilton product a (x) b; out may be a or b.
GfxQuat* GfxQuatMultiply(GfxQuat* out, const GfxQuat* a, const GfxQuat* b);
