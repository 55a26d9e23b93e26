// The shock wave: its curves, its record, its launch and its run, and the hit sphere it grows.
#include <cmath>
#include <memory>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "fx/shock_wave.h"
#include "gfx/world/mateffect.h"
#include "physics/collision/srv_collision.h"
#include "render/bounding_volume.h"
#include "render/sg_node.h"
#include "tests/support/collision_world.h"
#include "tests/render/effects/effects_fixture.h"

namespace fxtest {
namespace {

// Any object holding a node or named as a damage source.
class WaveOwner : public CKObject {
  K_CLASS(WaveOwner, CKObject, kFamilyLogic, 710)
};

// Builds waves from a byte record and runs them by hand. The owner member stands for the holder of
// the node, whose pointer the node's setters and Launch compare before they act.
class ShockWaveTest : public EffectTest {
 protected:
  void SetUp() override {
    EffectTest::SetUp();
    m_pSector0 = Make<CSGRootNode>();
    // A launched wave with a damage source hangs its hit sphere under this root, so the root must
    // be in place before any launch.
    g_pYellowPages->m_pSector0Root = m_pSector0;
  }
  void TearDown() override {
    // The globals are cleared first, so nothing finds the root or the collision service through
    // them while objects go. Data is released for every object before the first is deleted, so a
    // release can still reach its neighbours. Clearing the list keeps the base teardown from
    // handling them again.
    g_pYellowPages->m_pSector0Root = nullptr;
    g_pYellowPages->m_pSrvCollision = nullptr;
    for (CKObject* object : m_Objects) object->ReleaseData();
    for (CKObject* object : m_Objects) DeleteRegisteredObject(object, kDeleteFree);
    m_Objects.clear();
    EffectTest::TearDown();
  }

  // Duration 1 s; width 1 -> 3, height 2 constant, alpha 200 -> 0; the flags; hit radius 2, growth 1.
  CKShockWaveFxData* Data(std::uint8_t flags, float scroll = 0.0f, float growth = 1.0f) {
    auto* data = Make<CKShockWaveFxData>();
    kwn::KwnBytes out;
    // The order of the writes is the record's layout: a header with event key 4, the duration and
    // the scroll speed, then three curves, then the flags and hit values. A curve is a key count
    // followed by pairs of life fraction and value, so the single height key makes a constant.
    out.U32(0).U8(4).F32(1.0f).F32(scroll);
    out.U32(2).F32(0.0f).F32(1.0f).F32(1.0f).F32(3.0f);
    out.U32(1).F32(0.0f).F32(2.0f);
    out.U32(2).F32(0.0f).F32(200.0f).F32(1.0f).F32(0.0f);
    out.U8(flags).F32(2.0f).F32(growth);
    // This is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(LoadAndAfterLoad(data, out.Take()), 1);
    return data;
  }
  // A node over a ring (a geometry whose material has a UV transform), started and held by `this` test's owner.
  CKShockWaveNodeFx* Node(CKShockWaveFxData* data) {
    CGeometry* geometry = GeometryWithAtomic(kGfxMaterialEffectUvTransform);
    auto* material = Make<CMaterial>();
    kwn::KwnBytes record;
    record.Ref(m_Refs.Name(geometry)).U32(kMaterialMatricesNotOwned).F32(50.0f);
    EXPECT_EQ(LoadRecord(material, record.Take()), 1);
    // The record marks the material's matrices as not owned, so the fixture keeps this one. It is
    // held by pointer, so its address stays the same when the vector grows with another node.
    m_UVs.push_back(std::make_unique<CKMatrix>());
    MatrixSetIdentity(m_UVs.back().get());
    material->SetUVTransforms(m_UVs.back().get(), nullptr);
    geometry->m_pMaterial = material;
    auto* ring = Make<CNode>();
    ring->SetRenderables(geometry);
    // Ring() and the tests see only the ring made last, so a test with two nodes must finish with
    // the first ring before it asks for the second.
    m_pRing = ring;
    auto* node = Make<CKShockWaveNodeFx>();
    // The scene node is set before AfterLoad, which prepares the ring's render flags. Data and
    // owner follow before Start, and Launch later accepts only that owner.
    node->SetSceneObject(ring);
    node->AfterLoad(0);
    node->SetData(data);
    node->SetTaken();
    node->SetOwner(&m_Owner);
    node->Start();
    return node;
  }
  void Step(CKNodeFx* node, float seconds) {
    m_Clock.Set(0.0f, seconds);
    node->Update(&m_Clock);
  }
  CGeometry* Ring() const { return m_pRing->GetRenderables(); }

  CSGRootNode* m_pSector0 = nullptr;
  CNode* m_pRing = nullptr;
  std::vector<std::unique_ptr<CKMatrix>> m_UVs;
  WaveOwner m_Owner;
};

TEST(ShockWaveCurve, ValuesAlongTheLife) {
  const std::vector<ShockWaveKey> one = {{0.5f, 7.0f}};
  const std::vector<ShockWaveKey> three = {{0.2f, 1.0f}, {0.6f, 5.0f}, {0.8f, 3.0f}};
  // Values between keys are interpolated linearly. At 0.4, halfway from 0.2 to 0.6, the value is 1
  // + 0.5 x 4 = 3; at 0.7, halfway from 0.6 to 0.8, it is 5 - 0.5 x 2 = 4.
  struct Case {
    const std::vector<ShockWaveKey>* keys;
    float f;
    float value;
  } cases[] = {
      {&one, -1.0f, 7.0f},   {&one, 0.5f, 7.0f},   {&one, 2.0f, 7.0f},    // one key: a constant
      {&three, 0.2f, 1.0f},  {&three, 0.4f, 3.0f}, {&three, 0.7f, 4.0f},  // between keys
      {&three, 0.1f, 3.0f},                                                // before the first key: the last value
      {&three, 0.8f, 3.0f},  {&three, 5.0f, 3.0f},                         // at and past the last key
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(ShockWaveCurveValue(*c.keys, c.f), c.value) << "f = " << c.f;
}

TEST_F(ShockWaveTest, RecordAndItsScales) {
  CKShockWaveFxData* data = Data(kShockWaveScaleHeight | kShockWaveScaleWidth);
  EXPECT_EQ(data->GetNodeType(), 12492u);
  EXPECT_EQ(data->GetEventKey(), 4);
  EXPECT_EQ(data->m_WidthCurve.size(), 2u);
  EXPECT_EQ(data->m_fWidthScale, 1.0f) << "after load";
  EXPECT_EQ(data->m_fHeightScale, 1.0f) << "no operation sets it";
  EXPECT_EQ(data->GetHitValue(), 0u);
  // The width runs from 1 to 3, so half the life gives 2. A scale of 2 makes it 4, and the
  // constant height of 2 becomes 6 under a scale of 3.
  EXPECT_FLOAT_EQ(data->WidthAt(0.5f), 2.0f);
  data->m_fWidthScale = 2.0f;
  data->m_fHeightScale = 3.0f;
  EXPECT_FLOAT_EQ(data->WidthAt(0.5f), 4.0f);
  EXPECT_FLOAT_EQ(data->HeightAt(0.5f), 6.0f);
  // The scales keep their values 2 and 3 here, so the unscaled results come from the flags alone.
  data->m_u8Flags = 0;
  EXPECT_FLOAT_EQ(data->WidthAt(0.5f), 2.0f) << "scales only with their flags";
  EXPECT_FLOAT_EQ(data->HeightAt(0.5f), 2.0f);
  data->ReleaseData();
  EXPECT_TRUE(data->m_WidthCurve.empty() && data->m_AlphaCurve.empty());
}

TEST_F(ShockWaveTest, ACurveWithoutKeysOrBeyondTheRecordFailsTheLoad) {
  struct Case {
    const char* what;
    std::uint32_t widthKeys;
    int keysWritten;
  } cases[] = {{"no key", 0, 0}, {"count beyond the stream", 1000000, 1}, {"keys cut off", 3, 1}};
  for (const Case& c : cases) {
    kwn::KwnBytes out;
    out.U32(0).U8(1).F32(1.0f).F32(0.0f).U32(c.widthKeys);
    for (int i = 0; i < c.keysWritten; ++i) out.F32(0.0f).F32(1.0f);
    // The rest of the record is written in full. With three keys claimed and one written, the two
    // missing keys take up the next 16 bytes, and the height count is then read from a 0.0f: no
    // keys, which is refused as in the first case.
    out.U32(1).F32(0.0f).F32(1.0f).U32(1).F32(0.0f).F32(1.0f).U8(0).F32(1.0f).F32(1.0f);
    auto* data = Make<CKShockWaveFxData>();
    EXPECT_EQ(LoadRecord(data, out.Take()), 0) << c.what;
    // A failed load leaves no half-filled curve behind, even when the width keys themselves could
    // be read.
    EXPECT_TRUE(data->m_WidthCurve.empty()) << c.what;
  }
}

TEST_F(ShockWaveTest, LaunchGrowsFadesAndStopsWhenTheElapsedTimeReachesTheDuration) {
  CKShockWaveFxData* data = Data(0, 0.75f);
  CKShockWaveNodeFx* node = Node(data);
  EXPECT_NE(Ring()->m_u32RenderFlags & 0x2F, 0u);
  EXPECT_EQ(Ring()->m_u32RenderFlags & 0x3F, 0x2Fu) << "0x10 cleared, 0x0F and 0x20 set";
  EXPECT_EQ(node->GetHitRadiusNow(), 0.01f);
  node->SetPosition(CKVector3(1, 2, 3), &m_Owner);
  WaveOwner stranger;
  // The stranger's position must have no effect: the matrix checked further down still stands at x
  // = 1 and z = 3.
  node->SetPosition(CKVector3(9, 9, 9), &stranger);
  node->Launch(&stranger);
  EXPECT_FALSE(node->IsLaunched()) << "only the holder";
  node->Launch(&m_Owner);
  // The holder may let go of a wave once it is launched; it runs on to the end of its duration by
  // itself.
  node->Release(&m_Owner);
  EXPECT_TRUE(node->IsLaunched());
  EXPECT_EQ(node->GetHitSphere(), nullptr) << "no damage source";
  EXPECT_GE(node->GetRollFactor(), -1.0f);
  EXPECT_LE(node->GetRollFactor(), 1.0f);

  Step(node, 0.5f);
  const CKMatrix* m = m_pRing->GetModellingMatrix();
  // At half the life the width is 2, the height 2 and the alpha 200 x 0.5 = 100. An alpha below
  // 255 also needs the translucent bit on the geometry.
  EXPECT_FLOAT_EQ(m->right.x, 2.0f) << "width across";
  EXPECT_FLOAT_EQ(m->up.y, 2.0f) << "height along the axis";
  EXPECT_FLOAT_EQ(m->at.z, 2.0f);
  EXPECT_EQ(m->pos.x, 1.0f);
  EXPECT_EQ(m->pos.z, 3.0f);
  EXPECT_EQ(Ring()->GetColour() >> 24, 100u);
  EXPECT_NE(Ring()->m_u32RenderFlags & kGeometryTranslucent, 0u);
  const GfxMatrix* uv = Ring()->GetMaterial()->GetUVTransformMatrix();
  ASSERT_NE(uv, nullptr);
  // The scroll is speed times elapsed time: 0.75 x 0.5 = 0.375 here, and 0.75 x 0.99 = 0.7425
  // after the next two steps. The pointer stays good across them, because the matrix belongs to
  // the fixture.
  EXPECT_FLOAT_EQ(uv->pos.x, 0.375f);
  Step(node, 0.25f);
  Step(node, 0.24f);
  EXPECT_FLOAT_EQ(uv->pos.x, 0.7425f);
  EXPECT_FALSE(node->IsIdle());
  Step(node, 0.01f);
  EXPECT_TRUE(node->IsIdle()) << "elapsed equal to the duration stops the wave";
  EXPECT_NE(m_pRing->GetFlags() & 0x4, 0u) << "hidden";
}

TEST_F(ShockWaveTest, TheUScrollFoldsIntoMinusOneToOne) {
  CKShockWaveNodeFx* node = Node(Data(0, 3.0f));
  node->Launch(&m_Owner);
  Step(node, 0.5f);
  const GfxMatrix* uv = Ring()->GetMaterial()->GetUVTransformMatrix();
  EXPECT_FLOAT_EQ(uv->pos.x, 0.5f) << "1.5 less 1";
  // The identity mark must be gone once the matrix holds a scroll, or the transform could be
  // skipped as having no effect.
  EXPECT_EQ(uv->type & kGfxMatrixIdentity, 0u);
}

TEST_F(ShockWaveTest, DirectionUpIsStoredAsNoDirection) {
  CKShockWaveNodeFx* node = Node(Data(0));
  // Up is already the ring's own axis, so it is stored as zero, the value that stands for no
  // direction, and the matrix is built without a rotation.
  node->SetDirection(CKVector3(0, 1, 0), &m_Owner);
  EXPECT_EQ(node->GetDirection().x, 0.0f);
  EXPECT_EQ(node->GetDirection().y, 0.0f);
  EXPECT_EQ(node->GetDirection().z, 0.0f);
  node->Launch(&m_Owner);
  Step(node, 0.5f);
  const CKMatrix* m = m_pRing->GetModellingMatrix();
  EXPECT_FLOAT_EQ(m->up.y, 2.0f) << "axis-aligned, as without a direction";
  EXPECT_FLOAT_EQ(m->right.x, 2.0f);

  CKShockWaveNodeFx* tilted = Node(Data(0));
  tilted->SetDirection(CKVector3(1, 0, 0), &m_Owner);
  EXPECT_EQ(tilted->GetDirection().x, 1.0f);
  // The reference is a second vector at right angles to the direction, so for a direction along x
  // its x part is 0. The matrix then has its up row, scaled by the height of 2, along x.
  EXPECT_NEAR(std::fabs(tilted->GetReference().x), 0.0f, 1e-5f) << "across the axis";
  tilted->Launch(&m_Owner);
  Step(tilted, 0.5f);
  EXPECT_NEAR(m_pRing->GetModellingMatrix()->up.x, 2.0f, 1e-4f) << "the ring's axis along the direction";
}

TEST_F(ShockWaveTest, TheHitSphereGrowsToTheHitRadiusAndNeverBelowAThousandth) {
  collision_world::ServiceScope scope;
  ASSERT_TRUE(scope.Started());
  g_pYellowPages->m_pSrvCollision = scope.Get();
  WaveOwner source;
  // The radius starts at 0.1 and moves by (2 - 0.1) x growth x time. Growth 50 over 0.5 s would
  // reach 47.6 and is held at 2; growth -50 would reach -47.4 and is raised to 0.001.
  struct Case {
    const char* what;
    float growth;
    float step;
    float radius;
  } cases[] = {
      {"half the remaining radius a second", 0.5f, 1.0f, 0.1f + 1.9f * 0.5f},
      {"never beyond the hit radius", 50.0f, 0.5f, 2.0f},
      {"a radius now below 0 becomes 0.001", -50.0f, 0.5f, 0.001f},
  };
  for (const Case& c : cases) {
    CKShockWaveFxData* data = Data(0, 0.0f, c.growth);
    // The record's duration of 1 s would end the wave within the first case's step of 1 s, before
    // its radius could be read.
    data->m_fDuration = 10.0f;
    data->SetHitValue(77);
    CKShockWaveNodeFx* node = Node(data);
    node->SetPosition(CKVector3(4, 0, 0), &m_Owner);
    // A damage source is what makes Launch create a sphere. Source, kind and mask are all set
    // before the launch, because the sphere is filled from them there.
    node->SetDamageSource(&source, &m_Owner);
    node->SetDamageKind(3, &m_Owner);
    node->SetDamageMask(0x244, &m_Owner);
    node->Launch(&m_Owner);
    CKDynBSphereProjectile* sphere = node->GetHitSphere();
    ASSERT_NE(sphere, nullptr) << c.what;
    EXPECT_EQ(sphere->m_fRadius, 0.1f);
    EXPECT_EQ(sphere->m_pOwner, &source);
    EXPECT_EQ(sphere->m_u8VolumeByte, 3);
    EXPECT_EQ(sphere->m_u16VolumeWord, 0x244);
    EXPECT_EQ(sphere->m_u32VolumeRuntime, 77u) << "the data's hit value";
    EXPECT_EQ(sphere->m_u8VolumeFlags & 0x2C, 0x2C);
    EXPECT_EQ(sphere->GetParent(), m_pSector0);
    Step(node, c.step);
    EXPECT_FLOAT_EQ(sphere->m_fRadius, c.radius) << c.what;
    EXPECT_EQ(sphere->GetModellingMatrix()->pos.x, 4.0f);
    node->Stop();
    EXPECT_EQ(node->GetHitSphere(), nullptr);
    // The sphere can still be read after the stop because it is given back to the service and not
    // deleted. The node has dropped its pointer by then.
    EXPECT_EQ(sphere->m_u8VolumeFlags & kVolumeInUse, 0) << "given back";
    EXPECT_EQ(sphere->GetParent(), nullptr);
  }
}

TEST_F(ShockWaveTest, AWaveWithoutSceneNodeRunsItsTimeUnseen) {
  CKShockWaveFxData* data = Data(0);
  // No scene node is set, so there is no ring to move or fade. The clock still counts, and two
  // steps of 0.5 s reach the duration of 1 s.
  auto* node = Make<CKShockWaveNodeFx>();
  node->SetData(data);
  node->SetTaken();
  node->SetOwner(&m_Owner);
  node->Start();
  node->Launch(&m_Owner);
  EXPECT_TRUE(node->IsLaunched());
  Step(node, 0.5f);
  EXPECT_FALSE(node->IsIdle());
  Step(node, 0.5f);
  EXPECT_TRUE(node->IsIdle()) << "back to the pool";
}

TEST_F(ShockWaveTest, AWavePlacedByItsMessageHasNoHitSphere) {
  CKShockWaveFxData* data = Data(0);
  CKShockWaveNodeFx* node = Node(data);
  node->Release(&m_Owner);
  node->Stop();
  EXPECT_EQ(data->HandleMessage(0x1B01, nullptr), 1);
  // A null argument carries no placement, so the message is refused and the stopped node is not
  // started again.
  EXPECT_EQ(data->HandleMessage(CKShockWaveFxData::kMsgPlace, nullptr), 0) << "no placement: nothing";
  EXPECT_TRUE(node->IsIdle());
}

}  // namespace
}  // namespace fxtest
