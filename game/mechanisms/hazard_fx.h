#pragma once
// Placing effect data that a hazard drives itself. The particles effect is
// the kind that takes a placement, a target and the attach bit; other kinds
// are only run where they are.
// Main thread only.

#include "core/math/math.h"

class CKFxData;
class CKObject;

namespace hazard_fx {
// The data's placement matrix.
void SetFxPlacement(CKFxData* data, const CKMatrix& placement);
// The placement's position only.
void SetFxPosition(CKFxData* data, const CKVector3& position);
// The attach bit and `target` as the node the effect hangs on (particles effect only).
void AttachFxTo(CKFxData* data, CKObject* target);
}  // namespace hazard_fx
