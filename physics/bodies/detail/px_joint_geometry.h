#pragma once
// The joints' shared geometry: each side's point, its offset from the body
// and its velocity, and the row writers.

#include "core/math/math.h"
#include "physics/bodies/detail/px_math.h"

class CKPxBody;
class CKPxJoint;
struct CKPxConstraintRow;

namespace px_joint {

// Rows and springs below this length or error are degenerate.
inline constexpr float kTiny = 1e-6f;

// One side of a joint: r relative to the body's position (the point itself
// without a body), the world point and its velocity (zero without a body).
struct Side {
  CKVector3 r{0.0f, 0.0f, 0.0f};
  CKVector3 p{0.0f, 0.0f, 0.0f};
  CKVector3 v{0.0f, 0.0f, 0.0f};
};

// An anchor in the body's frame (world space without a body).
Side PointOf(CKPxBody* body, const CKVector3& anchor);
// A world point as seen from the body.
Side AtWorldPoint(CKPxBody* body, const CKVector3& point);
CKVector3 WorldAxis(const CKPxBody* body, const CKVector3& axis);
// Takes a row at the root's used count and fills it; the caller commits it.
CKPxConstraintRow* WriteRow(CKPxBody* root, const CKPxJoint& joint, std::uint32_t kind, const Side& a,
                            const Side& b, const CKVector3& direction, float velocity, float error);
// A row keeping two points together: committed when they are more than 1e-6 apart.
void PointRow(CKPxBody* root, const CKPxJoint& joint, std::uint32_t kind, const Side& a, const Side& b);
// The anchor row across the slide axis s; `free` receives the part of the
// separation along s. Answers the free velocity.
CKVector3 SlideRow(CKPxBody* root, const CKPxJoint& joint, std::uint32_t kind, const Side& a, const Side& b,
                   const CKVector3& s, CKVector3* free);
// A tip row: direction (tipB - tipA) - free, committed above 1e-6 with the
// velocity vector along it.
void TipRow(CKPxBody* root, const CKPxJoint& joint, std::uint32_t kind, const Side& tipA, const Side& tipB,
            const CKVector3& free, const CKVector3& velocityVector);
// Tips on each body's own axis times the lever, the relative tip velocity less the free velocity.
void SlideTipRow(CKPxBody* root, const CKPxJoint& joint, std::uint32_t kind, const CKVector3& anchorA,
                 const CKVector3& anchorB, const CKVector3& axisA, const CKVector3& axisB, float lever,
                 const CKVector3& free, const CKVector3& freeVelocity);

}  // namespace px_joint
