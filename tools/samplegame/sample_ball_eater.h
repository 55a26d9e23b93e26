#pragma once
// Level 1's ball-eating block (push_stack_variants.h) south-east of the ball spawner
// (hero_balls.h), on the east floor at (5.5, 5.5), off the ball run's and the door walk's ground:
// a CKHkPushStackType2 of size 1, a member of the push stacks' group after the rolling block (push
// stack 4), facing north towards the spawner. It opens after its timer (10 s, longer than the
// ball run, during which it stays shut); open, it would catch a hero ball in play within its catch
// radius and swallow it at its mouth (a hot spot at its north face's top). The sample has no open
// shape to show: its box stays as it is. Its collision is a dynamic ground of its own on its node,
// in sector 1's mesh cluster.

#include <cstdint>

#include "tests/support/kwn_writer.h"

namespace sample {

struct LevelDrawables;

constexpr std::uint32_t kBallEaterClass = 36;  // family 2: CKHkPushStackType2
inline constexpr float kBallEaterAt[3] = {5.5f, 0.0f, 5.5f};
constexpr float kBallEaterDelay = 10.0f;
constexpr float kBallEaterCatchRadius = 3.0f;

// The eater's part of push_stack_variants.script (sample_rolling_block.h): from this frame the test
// places hero 0 south of the spawner (kBallEaterHero), facing north, with the coins it starts with;
// the eater has opened by then, and hero 0 walks into the spawner, which lets a ball out east.
inline constexpr unsigned kBallEaterPlaceFrame = 700;
inline constexpr float kBallEaterHero[3] = {4.8f, 0.0f, 7.0f};

inline KwnObjectRef BallEaterRef() { return MakeKwnObjectRef(kFamilyHook, kBallEaterClass, 0); }

// Its box (before AddSampleGeometries). False (reported) when the graphics engine could not
// write it.
bool AddSampleBallEaterDrawables(LevelDrawables* drawables);
// Its node, mouth spot, sounds, ground and the block (after the rolling block, whose group it
// joins). False (reported) when something it needs is missing.
bool AddSampleBallEater(kwn::LevelFile& level);

}  // namespace sample
