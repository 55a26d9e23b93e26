#pragma once
// Level 1's push stacks (push_stack.h), on the east floor x 24..34, z -8..12 (node B's grid,
// cells 1 wide at half-unit centres): a push-stack group of block size 1 with per-hero rigs
// (plain nodes) for the three sample heroes, our own marker (a small box) and grab icon, and
// three blocks of size 1: A alone, B standing on C (its record's block below). A's alternate
// placement is 3 cells north of its start. The blocks are bundle 0's awake hooks right after
// the courtyard door, members of the group, which has a bundle of its own (the group's
// update key, so it runs before the blocks). Each block's collision object is a dynamic
// ground of its own on its node, its outline facing out, in sector 1's mesh cluster (heroes
// walk against the blocks and stand on them).

#include <cstdint>

#include "tests/support/kwn_writer.h"

namespace sample {

struct LevelDrawables;

constexpr float kPushStacksX0 = 24.0f, kPushStacksX1 = 34.0f, kPushStacksZ0 = -8.0f, kPushStacksZ1 = 12.0f;
constexpr std::uint32_t kPushStackGroupClass = 9;  // family 4: CKGrpPushStack
constexpr std::uint32_t kPushStackClass = 12;      // family 2: CKHkPushStack
constexpr std::uint32_t kPushStackCount = 3;       // A, B, C
// Where each block starts (x, y, z: on the floor, on the cell centres); B stands on C.
inline constexpr float kPushStackStart[kPushStackCount][3] = {
    {27.5f, 0.0f, 2.5f}, {30.5f, 1.0f, 2.5f}, {30.5f, 0.0f, 2.5f}};
inline constexpr float kPushStackAlternateA[3] = {27.5f, 0.0f, 5.5f};

inline KwnObjectRef PushStackRef(std::uint32_t i) { return MakeKwnObjectRef(kFamilyHook, kPushStackClass, i); }
inline KwnObjectRef PushStackGroupRef() { return MakeKwnObjectRef(kFamilyGroup, kPushStackGroupClass, 0); }

// The push stacks played (push_stacks.script): the test places hero 0 south of A
// (kPushStackPlayHeroes); hero 0 grabs A with the action (Left Ctrl), pushes it one cell north
// (Up), pulls it back (Down) and lets go (Left Ctrl). Each tap of a direction is one frame
// long: the sample's rigs are plain nodes without animations, so a move takes one frame and a
// held direction goes on pushing cell after cell.
inline constexpr const char* kPushStacksScriptFile = "push_stacks.script";
inline constexpr unsigned kPushStacksScriptFrames = 600;
const char* PushStacksScript();
inline constexpr float kPushStackPlayHeroes[3][3] = {{27.5f, 0.0f, 1.0f}, {26.0f, 0.0f, -1.5f}, {29.0f, 0.0f, -1.5f}};

// A block's plain node: identity axes, position, parent, next sibling, first child, geometry.
kwn::Bytes PushStackNodeRecord(const float* at, KwnObjectRef parent, KwnObjectRef next, KwnObjectRef child,
                               KwnObjectRef geometry);
// A block's top, 1 x 1 at its height, in its node's frame (the node at `at`), its outline facing
// out: a hero beside the block walks against it, a hero on it steps off.
kwn::Bytes PushStackGround(KwnObjectRef node, const float* at);

// The blocks' and the marker's boxes (before AddSampleGeometries). False (reported) when the
// graphics engine could not write them.
bool AddSamplePushStackDrawables(LevelDrawables* drawables);
// The nodes, hot spots, hint, sounds, grounds, icon data, the group, its bundle and the
// blocks (after the courtyard door and the crumbling ledge, with the scene and the sounds in
// place). False (reported) when something they need is missing.
bool AddSamplePushStacks(kwn::LevelFile& level);

}  // namespace sample
