#pragma once
// A collision world built in memory: meshes, clusters, sectors and a level
// loaded from the collision writer's records, resolved through a reader that
// answers reference word i with the i-th object given. The builder owns what
// it makes; the level it makes becomes the directory's level until the
// builder goes. FlatCollisionGround is the smallest such world: one ground.

#include <array>
#include <cstdint>
#include <vector>

#include "core/io/stream.h"
#include "core/math/math.h"
#include "tests/support/collision_writer.h"

class CKBoundingVolume;
class CKLevel;
class CKMeshKluster;
class CKSector;
class CKSrvCollision;
class CSGMovable;

namespace collision_world {

class IndexRefs final : public CKReferenceReader {
 public:
  CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId*) override {
    return ref < m_Objects.size() ? m_Objects[ref] : nullptr;
  }
  GfxTexture* ResolveTextureRef(const char*, bool) override { return nullptr; }
  std::vector<CKBase*> m_Objects;
};

// An axis box {max, min}.
std::array<float, 6> Box(float minX, float minY, float minZ, float maxX, float maxY, float maxZ);
// A flat rectangle at height y over [x0, x1] x [z0, z1]: two upward triangles
// sharing the diagonal from (x0, z1) to (x1, z0).
kwn::MeshRecord Flat(float x0, float z0, float x1, float z1, float y);

// What the object's Save writes (level mode), without a reference writer.
kwn::Bytes SaveOf(CKObject* object);

// A collision service started as the game starts it, for tests that run no
// game loop: the projectile sphere class registered and the loop's scratch
// block (the service's edge buffer) made here when absent. Needs the engine
// core started.
class ServiceScope {
 public:
  ServiceScope();
  ~ServiceScope();
  ServiceScope(const ServiceScope&) = delete;
  ServiceScope& operator=(const ServiceScope&) = delete;
  CKSrvCollision* Get() const { return m_pService; }
  bool Started() const { return m_bStarted; }

 private:
  CKSrvCollision* m_pService = nullptr;
  bool m_bStarted = false;
  bool m_bOwnsScratch = false;
};

// A bounding volume's shape and placement; kinds as GetShapeType answers them.
struct Shape {
  std::int32_t kind = 0;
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
  s.kind = 2;
  s.motion = {mx, my, mz};
  return s;
}
inline Shape BoxVolume(float x, float y, float z, float h, float r) {
  Shape s = Sphere(x, y, z, r);
  s.kind = 3;
  s.half = {h, h, h};
  return s;
}
inline Shape MovingBox(float x, float y, float z, float h, float r, float mx, float my, float mz) {
  Shape s = BoxVolume(x, y, z, h, r);
  s.kind = 4;
  s.motion = {mx, my, mz};
  return s;
}
inline Shape Obb(float x, float y, float z, float hx, float hy, float hz, float r, float turnY) {
  Shape s = Sphere(x, y, z, r);
  s.kind = 1;
  s.half = {hx, hy, hz};
  s.turnY = turnY;
  return s;
}
inline Shape Cylinder(float x, float y, float z, float c, float g, float r) {
  Shape s = Sphere(x, y, z, r);
  s.kind = 5;
  s.cylRadius = c;
  s.halfHeight = g;
  return s;
}

class Builder {
 public:
  Builder() = default;
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;
  ~Builder();

  KwnObjectRef RefOf(CKBase* object);
  // Loads `bytes` into `object` (level mode); answers the Load result.
  std::int32_t LoadInto(CKObject* object, const kwn::Bytes& bytes, std::int32_t* consumed = nullptr);
  template <class T>
  T* Own(T* object) {
    m_Owned.push_back(object);
    return object;
  }
  // Null (logged by the load) when the record does not load.
  template <class T>
  T* Mesh(const kwn::MeshRecord& record, kwn::MeshKind kind) {
    T* mesh = Own(new T());
    return LoadInto(mesh, kwn::WriteMeshRecord(record, kind)) == 1 ? mesh : nullptr;
  }
  CKMeshKluster* Cluster(const std::array<float, 6>& box, const std::vector<CKBase*>& grounds,
                         const std::vector<CKBase*>& walls = {}, const std::vector<CKBase*>& others = {},
                         CKMeshKluster* next = nullptr);
  CKSector* Sector(std::uint16_t number, const std::array<float, 6>& box, CKMeshKluster* first);
  // The level of these sectors (index = number) becomes the directory's; sector 0 is present.
  CKLevel* Level(const std::vector<CKSector*>& sectors);
  // A scene node at `at` (identity rotation), world matrix up to date.
  CSGMovable* Node(float x, float y, float z);
  // A volume of the shape's class (moving kinds with their moving bit set).
  CKBoundingVolume* Volume(const Shape& shape);
  static void MoveNode(CSGMovable* node, float x, float y, float z);
  // The refresh pass of every present sector, with the level's collision data marked changed.
  void Refresh();

  CKLevel* GetLevel() const { return m_pLevel; }

 private:
  IndexRefs m_Refs;
  std::vector<CKBase*> m_Owned;
  CKLevel* m_pLevel = nullptr;
  CKLevel* m_pFormerLevel = nullptr;
};

// A collision service (the directory's, or one made for the scope) over one
// level whose sector 0 is a ground at height `y` over [-half, half] on x and z,
// rising by `slope` per unit of x (0: flat). Needs the engine core and the
// graphics engine running.
class FlatCollisionGround {
 public:
  // The default half size makes the triangles' cross products powers of two, so their normals are exactly unit.
  explicit FlatCollisionGround(float y = 0.0f, float half = 128.0f, float slope = 0.0f);
  ~FlatCollisionGround();
  FlatCollisionGround(const FlatCollisionGround&) = delete;
  FlatCollisionGround& operator=(const FlatCollisionGround&) = delete;

  CKSrvCollision* GetService() const { return m_pService; }

 private:
  Builder m_World;
  CKSrvCollision* m_pService = nullptr;
  bool m_bOwnsService = false;
};

}  // namespace collision_world
