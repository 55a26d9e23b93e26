/*
 * Gives the collision tests short calls for building a world in memory and one service to run on
 * it. SetUp fills the pointers below before each test; the helpers then pass their work on to the
 * builder, so they can be used only between SetUp and TearDown.
 */
#pragma once
// The collision tests' world: a collision service made for the test over the
// shared in-memory world builder.

#include <gtest/gtest.h>

#include <memory>

#include "core/world/level.h"
#include "core/world/mesh_kluster.h"
#include "core/world/sector.h"
#include "physics/collision/srv_collision.h"
#include "tests/support/collision_world.h"
#include "tests/support/gfx_engine_scope.h"

namespace collision_test {

using collision_world::Box;
using collision_world::Flat;

class CollisionWorld : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  KwnObjectRef RefOf(CKBase* object) { return m_pWorld->RefOf(object); }
  std::int32_t LoadInto(CKObject* object, const kwn::Bytes& bytes, std::int32_t* consumed = nullptr) {
    return m_pWorld->LoadInto(object, bytes, consumed);
  }
  template <class T>
  T* Mesh(const kwn::MeshRecord& record, kwn::MeshKind kind) {
    T* mesh = m_pWorld->Mesh<T>(record, kind);
    // A mesh that fails to load fails the test without stopping it, and the caller gets the null
    // pointer.
    EXPECT_NE(mesh, nullptr) << "the fixture's mesh loads";
    return mesh;
  }
  template <class T>
  T* Own(T* object) {
    return m_pWorld->Own(object);
  }
  CKMeshKluster* Cluster(const std::array<float, 6>& box, const std::vector<CKBase*>& grounds,
                         const std::vector<CKBase*>& walls = {}, const std::vector<CKBase*>& others = {},
                         CKMeshKluster* next = nullptr) {
    return m_pWorld->Cluster(box, grounds, walls, others, next);
  }
  CKSector* Sector(std::uint16_t number, const std::array<float, 6>& box, CKMeshKluster* first) {
    return m_pWorld->Sector(number, box, first);
  }
  // Also keeps the level in m_pLevel, where a later call replaces it.
  CKLevel* Level(const std::vector<CKSector*>& sectors) { return m_pLevel = m_pWorld->Level(sectors); }
  CSGMovable* Node(float x, float y, float z) { return m_pWorld->Node(x, y, z); }
  static void MoveNode(CSGMovable* node, float x, float y, float z) {
    collision_world::Builder::MoveNode(node, x, y, z);
  }
  void Refresh() { m_pWorld->Refresh(); }

  // TearDown resets these by hand: left to their declaration order, the service scope would be
  // destroyed before the builder.
  std::unique_ptr<playcore_test::GfxEngineScope> m_pGfx;
  std::unique_ptr<collision_world::Builder> m_pWorld;
  CKLevel* m_pLevel = nullptr;
  // Owned through m_pCollision, and cleared once that is gone.
  CKSrvCollision* m_pService = nullptr;
  std::unique_ptr<collision_world::ServiceScope> m_pCollision;
};

}  // namespace collision_test
