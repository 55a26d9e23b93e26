#pragma once
// Level records of the mechanism framework (game/mechanisms/meca_*.h), for the
// tests and the sample game.

#include <vector>

#include "tests/support/kwn_writer.h"

namespace kwn {

// A mechanism group (CKGrpZqMeca): the group record (GroupRecord), the u16 component count and
// the component references.
Bytes MecaGroupRecord(const Bytes& group, const std::vector<KwnObjectRef>& components);
// A mechanism component (CKMecaCpnt): its target reference.
Bytes MecaComponentRecord(KwnObjectRef target);
// A linked mechanism: the hook record (HookRecord), then the linked object's reference.
Bytes LinkedMecaRecord(const Bytes& hook, KwnObjectRef linked);

}  // namespace kwn
