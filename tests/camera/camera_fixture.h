#pragma once
// Loading camera-layer records written in memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/math/math.h"
#include "tests/support/collision_world.h"
#include "tests/support/kwn_writer.h"

class CKSpline4L;

namespace camera_test {

// Loads `bytes` into `object` (level mode) with reference word i resolving to refs[i].
std::int32_t LoadRecord(CKObject* object, const kwn::Bytes& bytes, const std::vector<CKBase*>& refs = {});

// A sampled spline record over `samples`.
kwn::Bytes SampledSplineRecord(float length, const std::vector<CKVector3>& samples);

// A sampled spline along +x from the origin, one sample per unit.
std::unique_ptr<CKSpline4L> StraightSpline(std::uint32_t length);

// Vectors within `tol` on each axis.
::testing::AssertionResult Near(const CKVector3& got, const CKVector3& want, float tol = 1e-4f);

}  // namespace camera_test

#include <deque>
#include <memory>

#include "camera/camera_base.h"
#include "camera/camera_service.h"
#include "tests/support/gfx_engine_scope.h"

class CKSrvCollision;

namespace camera_test {

// The sweeps and edge crossings the eye adjustment asks, answered from a script
// in the order asked; an empty script answers free / no crossing.
class ScriptedQueries : public CKCameraCollisionQueries {
 public:
  struct Sweep {
    std::int32_t result;
    CKVector3 correction;
    float edgeHeight = 0.0f;
  };
  std::int32_t SweepCylinder(const CKCollisionRay& ray, float radius, float height, CKCameraSweepHit* hit,
                             const CKCollisionFilter& filter) override;
  bool FindEdgeCrossing(const CKCollisionRay& ray, float height, CKCameraEdgeHit* hit,
                        const CKCollisionFilter& filter) override;
  std::deque<Sweep> m_Sweeps;
  std::deque<CKCameraEdgeHit> m_Edges;
  std::uint32_t m_u32SweepsAsked = 0;
  std::vector<CKCollisionRay> m_SweepRays;
  std::vector<CKCollisionFilter> m_SweepFilters;
  std::vector<CKCollisionRay> m_EdgeRays;
  std::vector<CKCollisionFilter> m_EdgeFilters;
};

// The engine core and the graphics engine, a collision service over a world
// built in memory, and a camera service in the directory.
class CameraWorld : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<playcore_test::GfxEngineScope> m_pGfx;
  std::unique_ptr<collision_world::Builder> m_pWorld;
  std::unique_ptr<collision_world::ServiceScope> m_pCollisionScope;
  CKSrvCollision* m_pCollision = nullptr;
  CKSrvCamera* m_pService = nullptr;
  ScriptedQueries m_Queries;
};

}  // namespace camera_test
