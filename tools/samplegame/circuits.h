#pragma once
// The sample level's input circuits: the input-block service with roots 0-2.
// Roots 0 and 1, one per player, each hold a Win32 position block of their
// player: root 0's follows the arrows (stick, directional pad), root 1's the
// mouse; the game manager starts both with play. Root 2 is the
// button combination: its started anchor starts a single action (hold Enter
// for half a second, then let go; step 0), whose success starts a double
// action (Left and Right together; step 1) that reaches the sequence's success
// input; both failures reach its failure input through an Or gate.

#include <cstdint>

#include "core/io/stream.h"
#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kInputServiceClass = 27;  // family 1 (CKSrvInput)
constexpr std::uint32_t kCombinationRoot = 2;
// Pixels a second at a full directional action.
constexpr float kPointerSpeed = 1.0f;

inline KwnObjectRef InputServiceRef() { return MakeKwnObjectRef(kFamilyService, kInputServiceClass, 0); }

// Adds the service record and the blocks, gates and anchors of the circuits
// (the level's service list names the service: see LevelOne).
void AddSampleCircuits(kwn::LevelFile& level);

}  // namespace sample
