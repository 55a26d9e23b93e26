/*
 * Produces a sample record for a class identified by family and class id. ClassRecord compares the
 * pair with the physics classes it knows; joints pass a class-specific tail through Joint, which
 * puts it in a common record, while the mesh has a writer of its own. An unmatched pair still
 * yields bytes, not an error.
 */
#include "tools/fuzzseeds/class_records.h"

#include "physics/bodies/px_joint.h"
#include "physics/bodies/px_shape.h"
#include "tests/support/physics_writer.h"

namespace fuzzseeds {
namespace {

// Long enough for the counts, references and values at the start of any record.
constexpr std::size_t kZeroRecordBytes = 128;

// Both ids must match; a class id under another family is not accepted.
template <class T>
bool Is(std::uint32_t family, std::uint32_t classId) {
  return family == T::kFamily && classId == T::kClassId;
}

kwn::Bytes Joint(kwn::Bytes tail) {
  kwn::PxJointRecord record;
  record.planes = {{0.0f, 1.0f, 0.0f, -1.0f}};
  record.planeAnchor = {1.0f, 2.0f, 3.0f};
  record.tail = std::move(tail);
  return kwn::WritePxJoint(record);
}

}  // namespace

kwn::Bytes ClassRecord(std::uint32_t family, std::uint32_t classId) {
  const CKMatrix frame = kwn::TranslationMatrix(0.0f, 1.0f, 0.0f);
  const std::array<kwn::PxVec3, 6> vectors{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}}};
  if (Is<CKPxFixedJoint>(family, classId)) return Joint(kwn::FixedJointTail(frame, frame, 0.5f));
  if (Is<CKPxSphericalJoint>(family, classId)) return Joint(kwn::SphericalJointTail({1, 0, 0}, {0, 1, 0}, 0.5f, 0.1f));
  if (Is<CKPxSpringJoint>(family, classId))
    return Joint(kwn::SpringJointTail(1, {1, 0, 0}, {0, 1, 0}, 0.5f, 0.1f, 10.0f, 1.0f, 2.0f));
  // These two classes share one tail layout, so a single branch serves both.
  if (Is<CKPxPrismaticJoint>(family, classId) || Is<CKPxWheelJoint>(family, classId))
    return Joint(kwn::SixVectorJointTail(vectors, 7.0f));
  if (Is<CKPxD6Joint>(family, classId)) return Joint(kwn::D6JointTail(frame, frame, 0x3F, 0.5f));
  if (Is<CKPxMesh>(family, classId))
    return kwn::WritePxMesh({}, 4, {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 0, 1, 0, 2, 0, 0, 0}});
  // Zero-filled fallback: a count read from it is 0, so no list elements need to follow.
  return kwn::Bytes(kZeroRecordBytes, 0);
}

}  // namespace fuzzseeds
