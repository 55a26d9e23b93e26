/*
 * Writes three bounding volumes as sibling leaves under one parent: sphere, then box, then
 * cylinder, which ends the chain. VolumeHead writes the part they share, and the box and cylinder
 * append their own sizes.
 */
#include "tools/samplegame/volumes.h"

namespace sample {
namespace {

constexpr std::uint8_t kTrackMotion = 0x10;
constexpr std::uint8_t kMovingShape = 0x20;

// The leaf record at a position, then the volume fields up to the owner (none).
kwn::KwnBytes VolumeHead(KwnObjectRef parent, KwnObjectRef sibling, float x, float y, float z, std::uint8_t flags,
                         float radius) {
  kwn::KwnBytes out;
  // Identity rotation, each row padded to four words; the position follows as the fourth row.
  out.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  out.F32(x).F32(y).F32(z).U32(0);
  out.Ref(parent).U32(0).U8(255).Ref(sibling);
  out.U8(flags).U8(0).U16(0).F32(radius).NullRef();
  return out;
}

}  // namespace

void AddSampleVolumes(kwn::LevelFile& level, KwnObjectRef parent) {
  const KwnObjectRef box = MakeKwnObjectRef(kFamilySceneNode, kAABBClass, 0);
  const KwnObjectRef cylinder = MakeKwnObjectRef(kFamilySceneNode, kCylinderClass, 0);
  // Assigning replaces the whole class entry, which keeps index 0 valid for the references.
  level.Class(kFamilySceneNode, kMovingSphereClass) =
      kwn::Created(1, 1, {VolumeHead(parent, box, 0.0f, 1.7f, 4.0f, kTrackMotion | kMovingShape, 0.5f).Take()});
  kwn::KwnBytes aabb = VolumeHead(parent, cylinder, -3.4f, 0.1f, 6.0f, 0, 0.87f);
  // The radius encloses the box: sqrt(3 x 0.25) = 0.866, rounded up to 0.87.
  level.Class(kFamilySceneNode, kAABBClass) = kwn::Created(1, 1, {aabb.F32(0.5f).F32(0.5f).F32(0.5f).Take()});
  level.Class(kFamilySceneNode, kCylinderClass) =
      kwn::Created(1, 1, {VolumeHead(parent, kKwnNullRef, -2.6f, 1.3f, 5.5f, 0, 0.57f).F32(0.4f).F32(0.4f).Take()});
}

}  // namespace sample
