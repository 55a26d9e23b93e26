/*
 * Surrounds each scene-graph test with a started graphics engine, a renderer and a viewport, and
 * takes them down again from whatever state the test left. Test geometries report what reaches
 * them to the one Calls object behind Seen(), which SetUp resets. Records travel from a byte
 * buffer through a memory stream into an object's Load.
 */
#include "tests/render/scene_fixture.h"

#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "render/background_manager.h"

namespace sgtest {

Calls& Seen() {
  static Calls calls;
  return calls;
}

TestGeometry::TestGeometry() {
  // The atomic is a plain member, zeroed and not made by the engine, so its type and its frame
  // link are filled in by hand.
  m_Atomic.m_Object.m_Header.m_u8Type = kGfxObjectTypeAtomic;
  GfxLinkInitHead(&m_Atomic.m_Object.m_InFrame);
  m_pAtomic = &m_Atomic;
}

void TestGeometry::SetLocalSphere(float x, float y, float z, float radius) {
  m_Atomic.m_BoundingSphere = {{x, y, z}, radius};
}

// Recomputes on each call and counts it, so a test can tell how often the sphere was asked for.
const GfxSphere* TestGeometry::GetWorldBoundingSphere(CSGMovable* node) {
  ++Seen().m_i32SphereRefreshes;
  CKVector3 centre;
  CSGMovable::TransformSphereToWorld(node, &centre, &m_Atomic.m_WorldBoundingSphere.m_fRadius,
                                     CKVector3::From(&m_Atomic.m_BoundingSphere.m_Center),
                                     m_Atomic.m_BoundingSphere.m_fRadius);
  m_Atomic.m_WorldBoundingSphere.m_Center = centre;
  return &m_Atomic.m_WorldBoundingSphere;
}

// Queues nothing in the passes. The three lists grow together, so one index describes one call.
void TestGeometry::Update(CRenderPass**, CKClock*, GfxCamera*, std::uint32_t distanceCull, float distanceSq) {
  Seen().m_Updates.push_back(m_Name);
  Seen().m_DistanceCull.push_back(distanceCull);
  Seen().m_DistanceSq.push_back(distanceSq);
}

BoneBranch::BoneBranch() {
  for (int b = 0; b < 4; ++b) {
    MatrixSetIdentity(&m_aBones[b]);
    const CKVector3 offset(100.0f * static_cast<float>(b), 0.0f, 0.0f);
    SetMatrixPos(&m_aBones[b], &offset);
  }
}

std::int32_t LoadRecord(CKObject* object, const kwn::Bytes& record, ListRefs* refs, std::uint32_t mode) {
  CKMemoryBlock block;
  block.Init(static_cast<std::int32_t>(record.size()) + 16, 0);
  CKMemoryStream stream;
  stream.SetAccessMode(kAccessReadWrite);
  stream.SetReferenceHooks(refs, nullptr);
  stream.Open(&block, 0, 0);
  if (!record.empty()) stream.Write(record.data(), static_cast<std::int32_t>(record.size()));
  // Writing leaves the position at the end; without the seek Load would start behind the record.
  stream.Seek(0, kSeekStart);
  const std::int32_t answer = object->Load(&stream, mode);
  stream.Close();
  return answer;
}

// Four rows of three floats and a zero word, 16 values of 4 bytes each, with the position in the
// last row.
kwn::KwnBytes& MatrixAt(kwn::KwnBytes& out, float x, float y, float z) {
  return out.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0).F32(x).F32(y).F32(
      z).U32(0);
}

void SceneTest::SetUp() {
  InitEngineOnce();
  GfxEngineSetDeviceDriver(nullptr);
  void* window = nullptr;
  ASSERT_EQ(GfxEngineInit(nullptr, 0, 0), 1);
  ASSERT_EQ(GfxEngineOpen(&window), 1);
  ASSERT_EQ(GfxEngineStart(), 1);
  GfxFrameDirtyListEnabled = 0;
  Seen() = Calls();
  SetRenderFrameStampForTest(1);
  m_pRenderer = new CRenderer();
  m_pRenderer->m_pBackgroundManager = new CBackgroundManager();
  g_pYellowPages->m_pViewport = &m_Viewport;
}

void SceneTest::TearDown() {
  g_pYellowPages->m_pViewport = nullptr;
  // All objects release their data before the first is deleted, so a release can still reach the
  // others.
  for (CKObject* object : m_Objects) object->ReleaseData();
  for (CKObject* object : m_Objects) DeleteRegisteredObject(object, kDeleteFree);
  m_Objects.clear();
  if (m_Viewport.m_pCameraNode) {
    DeleteRegisteredObject(m_Viewport.m_pCameraNode, kDeleteFree);
    m_Viewport.m_pCameraNode = nullptr;
  }
  delete m_pRenderer;
  GfxFrameDirtyListEnabled = 1;
  // Each step depends on the state found, so a SetUp that failed half-way is also undone
  // correctly.
  if (GfxEngineGetState() == kGfxEngineStateStarted) GfxEngineStop();
  if (GfxEngineGetState() == kGfxEngineStateOpened) GfxEngineClose();
  if (GfxEngineGetState() == kGfxEngineStateInitialised) GfxEngineTerm();
}

GfxCamera* SceneTest::SlabCamera() {
  // Planes: distance = n . c - d; outside when distance > radius.
  for (int i = 0; i < 6; ++i) {
    m_Camera.m_aFrustumPlanes[i] = GfxFrustumPlane{};
    // Even planes cut at x = 10, odd ones at x = -10. A sphere at x = 12 has distance 2: outside
    // with radius 1, kept with radius 3.
    m_Camera.m_aFrustumPlanes[i].m_Normal = {i % 2 == 0 ? 1.0f : -1.0f, 0.0f, 0.0f};
    m_Camera.m_aFrustumPlanes[i].m_fDistance = 10.0f;
  }
  return &m_Camera;
}

}  // namespace sgtest
