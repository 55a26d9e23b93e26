#pragma once
// Small math the 2D toolkit's files share.

#include "gfx/core/math_types.h"

// A fresh identity transform (every word written, the type word marked identity).
inline void Gfx2dSetIdentity(GfxMatrix* m) {
  *m = GfxMatrix{};
  GfxMatrixSetIdentityRows(m);
  m->type = kGfxMatrixIdentityType;
}

// out[i] = base[i] + diff[i] x t for n values.
inline void Gfx2dLerp(float* out, const float* base, const float* diff, float t, int n) {
  for (int i = 0; i < n; ++i) out[i] = base[i] + diff[i] * t;
}
