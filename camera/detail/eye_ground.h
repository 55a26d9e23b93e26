#pragma once
// What the eye's ground clearance of the cameras and of the camera service share.

#include "core/math/math.h"

class CGround;
class CKCollisionObject;
struct CKCollisionFilter;
struct CKGroundContact;
struct CKRayHit;

namespace camera {

// A ground the camera passes through (an underside): the eye stays below it.
bool IsUnderside(const CKCollisionObject* mesh);
// The mesh's own height (water) under which the eye never goes; false when it has none.
bool MinimumHeight(const CGround* ground, float* height);
bool IsDynamic(const CGround* ground);
// The up row of the ground's matrix (the vertical without one).
CKVector3 UpRow(const CGround* ground);
// The unit world normal of a ray hit's triangle (the vertical without one).
CKVector3 HitNormal(const CKRayHit& hit);
// A ray (mask 1, filter {1, 0x80} unless given); true with the hit point when it hits.
bool CastRay(const CKVector3& from, const CKVector3& to, CKRayHit* hit, CKVector3* point,
             const CKCollisionFilter* filter = nullptr);
// Under a ground found above the eye at `contact`, an underside just below it
// (searched from the contact point lowered by w + 0.01 along the ground's up
// axis, reaches 0.1 w and w): true with that contact and the eye point under
// it when the eye may stay there, i.e. the underside is found, the point is
// not below `from` while the underside lies at or below the search point, and
// the line from `from` to the point is free.
bool FindEyeUnderUnderside(const CKGroundContact& contact, const CKVector3& eye, float w,
                           const CKCollisionFilter& filter, const CKVector3& from, CKGroundContact* under,
                           CKVector3* point);

}  // namespace camera
