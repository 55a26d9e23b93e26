/*
 * Builds camera records in memory, loads them into live objects, and stands up the engine and
 * services that the camera tests run on. A record goes from a KwnBytes writer through LoadRecord
 * into its object. SetUp points the static collision query hook at m_Queries, which logs each
 * request and answers it from the front of a deque. TearDown unhooks it first, before the services
 * and the engine core go down.
 */
#include <gtest/gtest.h>

#include "tests/camera/camera_fixture.h"

#include <cmath>

#include "camera/curve.h"

namespace camera_test {

std::int32_t LoadRecord(CKObject* object, const kwn::Bytes& bytes, const std::vector<CKBase*>& refs) {
  collision_world::Builder reader;
  // Registration order sets the index a record uses, so dropping or reordering an entry shifts
  // those after it.
  for (CKBase* ref : refs) reader.RefOf(ref);
  return reader.LoadInto(object, bytes);
}

kwn::Bytes SampledSplineRecord(float length, const std::vector<CKVector3>& samples) {
  kwn::KwnBytes out;
  out.U8(1).F32(length).F32(0.0f).U8(0).U32(0).U32(static_cast<std::uint32_t>(samples.size()));
  for (const CKVector3& p : samples) out.F32(p.x).F32(p.y).F32(p.z);
  return out.Take();
}

std::unique_ptr<CKSpline4L> StraightSpline(std::uint32_t length) {
  std::vector<CKVector3> samples;
  // The bound is inclusive: length 3 gives four samples at x = 0, 1, 2 and 3, so the last lies at
  // the recorded length.
  for (std::uint32_t i = 0; i <= length; ++i) samples.emplace_back(static_cast<float>(i), 0.0f, 0.0f);
  auto curve = std::make_unique<CKSpline4L>();
  EXPECT_EQ(LoadRecord(curve.get(), SampledSplineRecord(static_cast<float>(length), samples)), 1);
  return curve;
}

::testing::AssertionResult Near(const CKVector3& got, const CKVector3& want, float tol) {
  // A NaN coordinate fails every <= test, so it is reported as a mismatch.
  if (std::fabs(got.x - want.x) <= tol && std::fabs(got.y - want.y) <= tol && std::fabs(got.z - want.z) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << got.x << ", " << got.y << ", " << got.z << "), expected ("
                                       << want.x << ", " << want.y << ", " << want.z << ")";
}

}  // namespace camera_test

#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/objects/yellow_pages.h"
#include "physics/collision/srv_collision.h"
#include "render/bounding_volume.h"

namespace camera_test {

std::int32_t ScriptedQueries::SweepCylinder(const CKCollisionRay& ray, float radius, float height,
                                            CKCameraSweepHit* hit, const CKCollisionFilter& filter) {
  (void)radius, (void)height;
  // Logged before the script is consulted, so requests that find it empty count too.
  ++m_u32SweepsAsked;
  m_SweepRays.push_back(ray);
  m_SweepFilters.push_back(filter);
  *hit = CKCameraSweepHit{};
  if (m_Sweeps.empty()) return 0;
  const Sweep s = m_Sweeps.front();
  m_Sweeps.pop_front();
  hit->m_vCorrection = s.correction;
  hit->m_fEdgeHeight = s.edgeHeight;
  return s.result;
}

bool ScriptedQueries::FindEdgeCrossing(const CKCollisionRay& ray, float height, CKCameraEdgeHit* hit,
                                       const CKCollisionFilter& filter) {
  (void)height;
  m_EdgeRays.push_back(ray);
  m_EdgeFilters.push_back(filter);
  *hit = CKCameraEdgeHit{};
  if (m_Edges.empty()) return false;
  *hit = m_Edges.front();
  m_Edges.pop_front();
  // A scripted fraction of 2.0 or more is used up and still copied to hit, but answers no
  // crossing.
  return hit->m_fFraction < 2.0f;
}

void CameraWorld::SetUp() {
  InitEngineOnce();
  m_pGfx = std::make_unique<playcore_test::GfxEngineScope>();
  m_pCollisionScope = std::make_unique<collision_world::ServiceScope>();
  ASSERT_TRUE(m_pCollisionScope->Started());
  m_pCollision = m_pCollisionScope->Get();
  m_pWorld = std::make_unique<collision_world::Builder>();
  m_pService = new CKSrvCamera();
  g_pYellowPages->m_pSrvCamera = m_pService;
  m_pService->ResetContacts();  // as a level start leaves it
  CKCameraCollisionQueries::Set(&m_Queries);
}

void CameraWorld::TearDown() {
  CKCameraCollisionQueries::Set(nullptr);
  // The directory entry is cleared while the service still exists, so it never names a deleted
  // one.
  g_pYellowPages->m_pSrvCamera = nullptr;
  m_pService->DeletingDestructor(kDeleteFree);
  m_pWorld.reset();
  m_pCollisionScope.reset();
  m_pCollision = nullptr;
  m_pGfx.reset();
  ShutdownEngineCore();
}

}  // namespace camera_test
