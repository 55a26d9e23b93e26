#pragma once
// Bounding volumes made for the collision tests: placed, shaped and owned by
// the collision world's builder.

#include <cstdint>

#include "render/bounding_volume.h"
#include "tests/physics/collision_fixture.h"

namespace collision_test {

using collision_world::Shape;
using collision_world::Sphere;
using collision_world::MovingSphere;
using collision_world::MovingBox;
using collision_world::Obb;
using collision_world::Cylinder;
// collision_world::Box names the axis box of the meshes' records; a box volume:
inline Shape Box(float x, float y, float z, float h, float r) { return collision_world::BoxVolume(x, y, z, h, r); }

// A volume of the shape's class (moving kinds with their moving bit set), owned by the builder.
inline CKBoundingVolume* MakeVolume(collision_world::Builder* world, const Shape& shape) { return world->Volume(shape); }

}  // namespace collision_test
