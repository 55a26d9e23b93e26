#pragma once
// The sample level's input circuits: the input-block service with roots 0-2.
// Roots 0 and 1 are empty sequential blocks, one per player. Root 2 is the
// button combination: its started anchor starts a single action (hold Enter
// for half a second, then let go; step 0), whose success starts a double
// action (Left and Right together; step 1) that reaches the sequence's success
// input; both failures reach its failure input through an Or gate.

#include <cstdint>

#include "core/stream.h"
#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kInputServiceClass = 27;  // family 1 (CKSrvInput)
constexpr std::uint32_t kCombinationRoot = 2;

inline KwnObjectRef InputServiceRef() { return MakeKwnObjectRef(kFamilyService, kInputServiceClass, 0); }

// Adds the service record and the blocks, gates and anchors of the circuits
// (the level's service list names the service: see LevelOne).
void AddSampleCircuits(kwn::LevelFile& level);

}  // namespace sample
