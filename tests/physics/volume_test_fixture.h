#pragma once
// Bounding volumes made for the collision tests: placed, shaped and owned by
// the collision world's builder.

#include <cstdint>

#include "render/bounding_volume.h"
#include "tests/physics/collision_fixture.h"

namespace collision_test {

struct Shape {
  std::int32_t kind = kShapeSphere;
  CKVector3 position{0.0f, 0.0f, 0.0f};
  float radius = 1.0f;                     // bounding radius
  CKVector3 half{1.0f, 1.0f, 1.0f};        // boxes
  CKVector3 motion{0.0f, 0.0f, 0.0f};      // moving boxes and spheres
  float cylRadius = 1.0f, halfHeight = 1.0f;
  float turnY = 0.0f;                      // oriented boxes: degrees about y
  bool tracked = false;                    // moving spheres: the sweep starts at `previous`
  CKVector3 previous{0.0f, 0.0f, 0.0f};
};

inline Shape Sphere(float x, float y, float z, float r) {
  Shape s;
  s.position = {x, y, z};
  s.radius = r;
  return s;
}
inline Shape MovingSphere(float x, float y, float z, float r, float mx, float my, float mz) {
  Shape s = Sphere(x, y, z, r);
  s.kind = kShapeMovingSphere;
  s.motion = {mx, my, mz};
  return s;
}
inline Shape Box(float x, float y, float z, float h, float r) {
  Shape s = Sphere(x, y, z, r);
  s.kind = kShapeAABB;
  s.half = {h, h, h};
  return s;
}
inline Shape MovingBox(float x, float y, float z, float h, float r, float mx, float my, float mz) {
  Shape s = Box(x, y, z, h, r);
  s.kind = kShapeMovingAABB;
  s.motion = {mx, my, mz};
  return s;
}
inline Shape Obb(float x, float y, float z, float hx, float hy, float hz, float r, float turnY) {
  Shape s = Sphere(x, y, z, r);
  s.kind = kShapeOBB;
  s.half = {hx, hy, hz};
  s.turnY = turnY;
  return s;
}
inline Shape Cylinder(float x, float y, float z, float c, float g, float r) {
  Shape s = Sphere(x, y, z, r);
  s.kind = kShapeCylinder;
  s.cylRadius = c;
  s.halfHeight = g;
  return s;
}

// A volume of the shape's class (moving kinds with their moving bit set), owned by the builder.
CKBoundingVolume* MakeVolume(collision_world::Builder* world, const Shape& shape);

}  // namespace collision_test
