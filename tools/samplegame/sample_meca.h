#pragma once
// Level 1's mechanism group: a CKGrpZqMeca with one CKMecaCpnt, in a bundle of its
// own, named by the game manager (group slot 2).

#include <cstdint>

#include "tests/support/kwn_writer.h"
#include "tests/support/manager_record_writer.h"

namespace sample {

constexpr std::uint32_t kMecaGroupClass = 33;      // family 4: CKGrpZqMeca
constexpr std::uint32_t kMecaComponentClass = 43;  // family 6: CKMecaCpnt
constexpr std::uint32_t kMecaGroupUpdateKey = 0x80000027u;

inline KwnObjectRef MecaGroupRef() { return MakeKwnObjectRef(kFamilyGroup, kMecaGroupClass, 0); }

// The group and its component; the group belongs to `bundle`, whose record this writes too
// .
void AddSampleMechanisms(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager, KwnObjectRef bundle);
// The bundle record of the mechanism group, followed by `next`.
kwn::Bytes MecaBundleRecord(KwnObjectRef next = kKwnNullRef);

}  // namespace sample
