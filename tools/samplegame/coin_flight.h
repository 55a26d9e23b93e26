#pragma once
// The right panel's coins in flight: a spline-lock projectile type (family 12
// class 117) in screen mode, pool 8, whose entries are sprite nodes under the
// 2D root, each a small gold diamond of its own. A coin curves from where it
// starts to the money box in 0.6 s; the projectile service steps it and the
// coins' accessor (sample_hud_clips) names it.

#include "tests/support/kwn_writer.h"

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kCoinFlightTypeClass = 117;  // family 12: CKProjectileTypeSplineLock
inline KwnObjectRef CoinFlightTypeRef() { return MakeKwnObjectRef(kFamilyLogic, kCoinFlightTypeClass, 0); }

// The sprites' geometries, added to `drawables` before AddSampleGeometries writes them; false
// (reported on stderr) when the sprite could not be written.
bool AddSampleCoinFlightDrawables(LevelDrawables* drawables);
// The sprite nodes (hidden, appended to the plain nodes, first under the 2D root) and the type's
// record; false (reported on stderr) without the drawables or a scene.
bool AddSampleCoinFlight(kwn::LevelFile& level);

}  // namespace sample
