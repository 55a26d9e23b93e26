// Blob shadows: the renderer's size, fade and orientation; the service's
// queues (registration, priority, promotion, hand-over, level end) and its
// writing into the shadow tank; the records.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "core/objects/yellow_pages.h"
#include "gfx/core/frame.h"
#include "gfx/world/particles/particle_tank.h"
#include "render/renderer.h"
#include "render/sg_node.h"
#include "render/shadow.h"
#include "tests/support/collision_world.h"
#include "tests/render/geometry/geometry_fixture.h"

namespace {

// A caster's node whose drawn stamp the test sets.
class CasterNode : public CNode {
 public:
  // A node counts as drawn while its stamp equals the current frame's. AdvanceRenderFrameStamp
  // therefore makes all casters undrawn at once, until they are marked again.
  void MarkDrawn() { m_u16FrameStamp = GetRenderFrameStamp(); }
  // Moves the node without turning it: the rotation is the identity, so the caster stands upright
  // with its facing level.
  void PlaceAt(float x, float y, float z) {
    CKMatrix m;
    MatrixSetIdentity(&m);
    m.pos = {x, y, z};
    SetMatrix(&m);
    GfxFrameGetWorldMatrix(GetFrame());
  }
};

// What the service needs to know about one caster. The record is held by value and registered by
// address, so a Caster must not move in memory while it is registered.
struct Caster {
  CKShadowCpnt* m_pCpnt = nullptr;
  CasterNode* m_pNode = nullptr;
  CKShadowCaster m_Record;
};

// The size of a shadow is carried by its matrix: the length of the right axis is the width and
// that of the up axis is the length.
float AxisLength(const GfxV3d& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

class ShadowTest : public geomtest::GeometryTest {
 protected:
  void SetUp() override {
    GeometryTest::SetUp();
    // Created after the base fixture is up, and removed before it goes down.
    m_pGround = std::make_unique<collision_world::FlatCollisionGround>();
    m_pService = Make<CKSrvShadow>();
    // Two rectangles of four floats each, so indexes 0 and 1 are valid and 2 is the first one
    // beyond the table.
    const float rectangles[8] = {0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 1.0f};
    ASSERT_TRUE(m_pService->SetRectangles(rectangles, 2));
    // Each update advances by 0.1 s, which the fade-in test counts on.
    m_Clock.Set(0.0f, 0.1f);
  }

  // Makes a caster that has a visible shadow by default: drawn this frame and, at a small height
  // and distance, within its limits. Tests then spoil one condition at a time. The numbers are
  // chosen for easy sums, such as a fade height of 2 and a fade band from 20 to 30.
  Caster* NewCaster(std::uint8_t kind, float x, float y, float z) {
    m_Casters.push_back(std::make_unique<Caster>());
    Caster* c = m_Casters.back().get();
    c->m_pCpnt = Make<CKShadowCpnt>();
    c->m_pCpnt->m_fWidth = 2.0f;
    c->m_pCpnt->m_fLength = 4.0f;
    c->m_pCpnt->m_fFadeHeight = 2.0f;
    c->m_pCpnt->m_fMinFactor = 0.25f;
    c->m_pCpnt->m_fMaxDistance = 30.0f;
    c->m_pCpnt->m_fFadeDistance = 20.0f;
    // The fourth colour byte is the alpha, the full strength that the fades scale down.
    c->m_pCpnt->m_au8Colour[3] = 200;
    c->m_pCpnt->m_u8Kind = kind;
    c->m_pNode = Make<CasterNode>();
    c->m_pNode->PlaceAt(x, y, z);
    c->m_pNode->MarkDrawn();
    return c;
  }
  // Which list the caster joins follows from the kind in its component, so the same call serves
  // both kinds.
  void Register(Caster* c) { m_pService->RegisterCaster(c->m_pCpnt, c->m_pNode, &c->m_Record, 0, nullptr, 0); }
  // A shadow geometry whose tank holds the given arrays.
  CParticleGeometry* ShadowGeometry(std::int32_t capacity, std::uint32_t arrays) {
    auto* geometry = Make<CParticleGeometry>();
    // The tank takes the place of the geometry's atomic; its capacity and its set of arrays are
    // what the writing test varies.
    geometry->m_pAtomic = GfxParticleTankCreate(capacity, arrays, 0);
    EXPECT_NE(geometry->m_pAtomic, nullptr);
    return geometry;
  }
  // Walks the chain to its end; a null head is an empty list and gives 0.
  static std::uint32_t Count(const ShadowRendererSlot* slot) {
    std::uint32_t n = 0;
    for (; slot; slot = slot->m_pNext) ++n;
    return n;
  }
  static std::uint32_t Count(const ShadowWaitingEntry* entry) {
    std::uint32_t n = 0;
    for (; entry; entry = entry->m_pNext) ++n;
    return n;
  }

  void TearDown() override {
    // The ground goes first: left to the member's destructor, it would outlive the base fixture's
    // TearDown.
    m_pGround.reset();
    GeometryTest::TearDown();
  }

  // The ground the casters' shadows fall on: height 0 under every caster.
  std::unique_ptr<collision_world::FlatCollisionGround> m_pGround;
  CKSrvShadow* m_pService = nullptr;
  // Held through pointers, so that growing the vector leaves the casters, and the record addresses
  // given to the service, where they are.
  std::vector<std::unique_ptr<Caster>> m_Casters;
};

// The arrays the service needs in a tank before it writes shadows into it: matrix, colour and
// texture coordinates.
constexpr std::uint32_t kShadowArrays = kGfxPTankMatrix | kGfxPTankColour | kGfxPTankVtx2TexCoords;

// Height scales size and alpha alike by 1 - height / 2: at 1.0 this gives 0.5, so width 1, length
// 2 and alpha 100. At 1.9 it would give 0.05 and is held at 0.25. Distance scales the alpha alone:
// at z 25 it is 200 x (30 - 25) / (30 - 20) = 100.
TEST_F(ShadowTest, ShadowsShrinkAndFadeWithHeightAndDistance) {
  struct Case {
    float height;
    float z;
    // Update answers 0 when there is a shadow to draw and 1 when there is none.
    std::int32_t answer;
    float factor;          // of width and length
    std::uint32_t target;  // alpha
  };
  const Case cases[] = {
      {0.05f, 5.0f, 0, 1.0f, 200},   // on the ground: full size
      {1.0f, 5.0f, 0, 0.5f, 100},    // half the fade height: half size, half alpha
      {1.9f, 5.0f, 0, 0.25f, 50},    // not below the minimum factor
      {0.0f, 25.0f, 0, 1.0f, 100},   // fade distance 20, maximum 30: alpha x 5 / 10
      {0.0f, 35.0f, 1, 0.0f, 0},     // beyond the maximum distance
  };
  for (const Case& c : cases) {
    Caster* caster = NewCaster(0, 0.0f, c.height, c.z);
    CKShadowRenderer renderer(m_pService);
    renderer.Init(caster->m_pCpnt, caster->m_pNode, &caster->m_Record);
    CKMatrix matrix;
    float rectangle[4];
    std::uint8_t colour[4];
    ASSERT_EQ(renderer.Update(&m_Clock, &matrix, rectangle, colour), c.answer) << "height " << c.height << " z " << c.z;
    if (c.answer != 0) continue;
    // The first case also shows that a small height does not shrink the shadow: 1 - 0.05 / 2 would
    // give a width of 1.95, outside this tolerance.
    EXPECT_NEAR(AxisLength(matrix.right), 2.0f * c.factor, 1e-3f) << "height " << c.height;
    EXPECT_NEAR(AxisLength(matrix.up), 4.0f * c.factor, 1e-3f) << "height " << c.height;
    // The at axis follows the ground normal, which points straight up on flat ground.
    EXPECT_NEAR(matrix.at.y, 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(matrix.pos.y, 0.001f) << "laid on the contact point, 0.001 above the ground under the caster";
    // The target is checked because the drawn colour may still be on its way to it.
    EXPECT_EQ(renderer.m_au8TargetColour[3], c.target) << "height " << c.height << " z " << c.z;
    EXPECT_FLOAT_EQ(rectangle[2], 0.5f);
  }
}

TEST_F(ShadowTest, AlwaysShownCastersIgnoreDistanceAndDrawnStampOthersDoNot) {
  // At z 35 this caster is beyond its maximum distance of 30 as well as undrawn, so the flag has
  // to overrule both tests.
  Caster* far = NewCaster(0, 0.0f, 0.0f, 35.0f);
  // Close enough to be shown, so the stale stamp alone must hide it.
  Caster* hidden = NewCaster(0, 0.0f, 0.0f, 5.0f);
  AdvanceRenderFrameStamp();  // neither node drawn this frame
  far->m_pCpnt->m_u8AlwaysShown = 1;
  CKMatrix matrix;
  float rectangle[4];
  std::uint8_t colour[4];
  CKShadowRenderer a(m_pService);
  a.Init(far->m_pCpnt, far->m_pNode, &far->m_Record);
  EXPECT_EQ(a.Update(&m_Clock, &matrix, rectangle, colour), 0);
  CKShadowRenderer b(m_pService);
  b.Init(hidden->m_pCpnt, hidden->m_pNode, &hidden->m_Record);
  EXPECT_EQ(b.Update(&m_Clock, &matrix, rectangle, colour), 1);

  struct Off {
    const char* what;
    std::uint8_t flags;
    float y;
    std::uint8_t rectangle;
  };
  const Off offs[] = {{"marked off", kShadowQueryGround | kShadowOff, 0.0f, 0},
                      {"no ground below", kShadowQueryGround | kShadowPositionFromNode, -1.0f, 0},
                      {"rectangle beyond the table", kShadowQueryGround | kShadowPositionFromNode, 0.0f, 2}};
  for (const Off& off : offs) {
    // NewCaster marks the node with the advanced stamp, so these casters count as drawn and each
    // is hidden for the one reason its case names.
    Caster* c = NewCaster(0, 0.0f, off.y, 5.0f);
    c->m_Record.m_u8Flags = off.flags;
    c->m_pCpnt->m_u8RectangleIndex = off.rectangle;
    CKShadowRenderer r(m_pService);
    r.Init(c->m_pCpnt, c->m_pNode, &c->m_Record);
    EXPECT_EQ(r.Update(&m_Clock, &matrix, rectangle, colour), 1) << off.what;
  }
}

TEST_F(ShadowTest, ANewShadowFadesInAtTheColourSpeed) {
  Caster* c = NewCaster(0, 0.0f, 0.0f, 5.0f);
  CKShadowRenderer renderer(m_pService);
  renderer.Init(c->m_pCpnt, c->m_pNode, &c->m_Record);
  // Starts the shadow from alpha 0, where the other tests use the renderer as Init leaves it.
  renderer.Reset(0);
  CKMatrix matrix;
  float rectangle[4];
  std::uint8_t colour[4];
  // The first update after the reset still shows the starting alpha; the steps begin with the
  // second.
  ASSERT_EQ(renderer.Update(&m_Clock, &matrix, rectangle, colour), 0);
  EXPECT_EQ(colour[3], 0);
  ASSERT_EQ(renderer.Update(&m_Clock, &matrix, rectangle, colour), 0);
  EXPECT_EQ(colour[3], 25) << "0.1 s at speed 1: a tenth of 255";
  // At 25.5 per update the alpha needs about eight updates to reach 200. Twenty would carry it far
  // beyond, so this also proves that it stops at the target.
  for (int i = 0; i < 20; ++i) renderer.Update(&m_Clock, &matrix, rectangle, colour);
  EXPECT_EQ(colour[3], 200);
}

// The shadow's direction comes from the facing laid onto the ground. A facing along the normal
// leaves nothing to lay down, so the up axis has to supply the direction.
TEST_F(ShadowTest, AFacingParallelToTheGroundNormalUsesTheUpAxis) {
  Caster* c = NewCaster(0, 0.0f, 0.0f, 5.0f);
  CKMatrix facingUp;
  MatrixSetIdentity(&facingUp);
  // Up points along -z and at along +y, which together with the unchanged right axis still forms a
  // proper rotation.
  facingUp.up = {0.0f, 0.0f, -1.0f};
  facingUp.at = {0.0f, 1.0f, 0.0f};
  facingUp.pos = {0.0f, 0.0f, 5.0f};
  c->m_pNode->SetMatrix(&facingUp);
  GfxFrameGetWorldMatrix(c->m_pNode->GetFrame());
  CKShadowRenderer renderer(m_pService);
  renderer.Init(c->m_pCpnt, c->m_pNode, &c->m_Record);
  CKMatrix matrix;
  float rectangle[4];
  std::uint8_t colour[4];
  ASSERT_EQ(renderer.Update(&m_Clock, &matrix, rectangle, colour), 0);
  EXPECT_NEAR(AxisLength(matrix.right), 2.0f, 1e-3f);
  EXPECT_NEAR(AxisLength(matrix.up), 4.0f, 1e-3f);
  // A dot product of 0 shows that the two axes are perpendicular, so the shadow is not skewed.
  EXPECT_NEAR(matrix.right.x * matrix.up.x + matrix.right.y * matrix.up.y + matrix.right.z * matrix.up.z, 0.0f, 1e-4f);
}

TEST_F(ShadowTest, AKindZeroCasterPushesOutAKindOneCasterWhenNoRendererIsFree) {
  // One renderer and two waiting places: both casters can be queued, but only one can have a
  // shadow.
  ASSERT_TRUE(m_pService->BuildPools(1, 2));
  Caster* second = NewCaster(1, 0.0f, 0.0f, 5.0f);
  Caster* first = NewCaster(0, 1.0f, 0.0f, 5.0f);
  // The kind 1 caster comes first and takes the only renderer. Registering the other one does not
  // push it out; that happens in the next Update.
  Register(second);
  Register(first);
  EXPECT_EQ(Count(m_pService->GetActiveList(1)), 1u);
  EXPECT_EQ(Count(m_pService->GetWaitingList(0)), 1u);
  EXPECT_EQ(first->m_Record.m_u8Registered, 1);

  m_pService->Update(&m_Clock);
  // The head of the list is read next and would be null if the list were empty, so the count is
  // asserted first.
  ASSERT_EQ(Count(m_pService->GetActiveList(0)), 1u);
  EXPECT_EQ(m_pService->GetActiveList(0)->m_pCaster, &first->m_Record);
  ASSERT_EQ(Count(m_pService->GetWaitingList(1)), 1u);
  EXPECT_EQ(m_pService->GetWaitingList(1)->m_pCaster, &second->m_Record);

  // Unregistering hands the renderer to the first eligible waiting caster.
  m_pService->UnregisterCaster(&first->m_Record, first->m_pCpnt);
  EXPECT_EQ(first->m_Record.m_u8Registered, 0);
  ASSERT_EQ(Count(m_pService->GetActiveList(1)), 1u);
  EXPECT_EQ(m_pService->GetActiveList(1)->m_pCaster, &second->m_Record);
  EXPECT_EQ(Count(m_pService->GetWaitingList(1)), 0u);

  // Stopping clears the registered mark of a caster nobody unregistered and returns its renderer
  // to the pool.
  m_pService->OnStop();
  EXPECT_EQ(second->m_Record.m_u8Registered, 0);
  EXPECT_EQ(Count(m_pService->GetActiveList(1)), 0u);
  EXPECT_TRUE(m_pService->HasFreeRenderer());
}

TEST_F(ShadowTest, RegistrationQueuesMovesPassesAndNeverListsACasterTwice) {
  ASSERT_TRUE(m_pService->BuildPools(1, 1));
  Caster* a = NewCaster(0, 0.0f, 0.0f, 5.0f);
  Caster* b = NewCaster(0, 1.0f, 0.0f, 5.0f);
  Caster* c = NewCaster(0, 2.0f, 0.0f, 5.0f);
  CGeometry* body = GeometryWithAtomic();
  a->m_pNode->SetRenderables(body);
  Register(a);
  // Registering also alters the caster's own geometry: it is moved to the shadow caster pass and
  // that pass is marked as fixed.
  EXPECT_EQ(body->m_u32RenderFlags & (kRenderPassIndexMask | kGeometryPassFixed), kShadowCasterPass | kGeometryPassFixed);
  Register(b);
  Register(c);  // neither a renderer nor a waiting place: not queued
  // The record is marked even though the caster is in no list, so unregistering has to cope with
  // one that it cannot find there.
  EXPECT_EQ(c->m_Record.m_u8Registered, 1);
  m_pService->UnregisterCaster(&c->m_Record, c->m_pCpnt);
  EXPECT_EQ(c->m_Record.m_u8Registered, 0);

  // Both are already listed, one as active and one as waiting. Registering them again must leave
  // the total at 2.
  m_pService->RegisterCaster(a->m_pCpnt, a->m_pNode, &a->m_Record, 1, nullptr, 0);
  m_pService->RegisterCaster(b->m_pCpnt, b->m_pNode, &b->m_Record, 1, nullptr, 0);
  EXPECT_EQ(Count(m_pService->GetActiveList(0)) + Count(m_pService->GetWaitingList(0)), 2u);

  // A waiting caster takes the renderer once it is free and its node is drawn.
  AdvanceRenderFrameStamp();
  // Frees the renderer while b's stamp is out of date, so b stays in the queue until its node is
  // marked and Update runs again.
  m_pService->UnregisterCaster(&a->m_Record, a->m_pCpnt);
  ASSERT_EQ(Count(m_pService->GetActiveList(0)), 0u) << "b was not drawn this frame";
  b->m_pNode->MarkDrawn();
  m_pService->Update(&m_Clock);
  ASSERT_EQ(Count(m_pService->GetActiveList(0)), 1u);
  EXPECT_EQ(m_pService->GetActiveList(0)->m_pCaster, &b->m_Record);
}

TEST_F(ShadowTest, TheUpdateWritesOneParticlePerShadowWithinTheTank) {
  ASSERT_TRUE(m_pService->BuildPools(3, 2));
  // Three renderers but room for two particles, so the tank is the limit and the third shadow is
  // left out.
  CParticleGeometry* geometry = ShadowGeometry(2, kShadowArrays);
  auto* node = Make<CNode>();
  m_pService->SetShadowObjects(node, geometry);
  for (int i = 0; i < 3; ++i) Register(NewCaster(0, static_cast<float>(i), 0.0f, 5.0f));
  m_pService->Update(&m_Clock);
  EXPECT_EQ(GfxParticleTankGetData(geometry->m_pAtomic)->m_i32PCount, 2) << "never beyond the tank's capacity";
  EXPECT_FALSE(node->IsFrozen());

  AdvanceRenderFrameStamp();  // no caster drawn: every shadow goes
  m_pService->Update(&m_Clock);
  EXPECT_EQ(GfxParticleTankGetData(geometry->m_pAtomic)->m_i32PCount, 0);
  EXPECT_TRUE(node->IsFrozen()) << "the shadow node is frozen while nothing is drawn";

  CParticleGeometry* bare = ShadowGeometry(4, kGfxPTankColour);
  m_pService->SetShadowObjects(node, bare);
  // The stamp was advanced above. Without new marks the count would be 0 because the casters were
  // undrawn, and would say nothing about the arrays.
  for (auto& c : m_Casters) c->m_pNode->MarkDrawn();
  m_pService->Update(&m_Clock);
  EXPECT_EQ(GfxParticleTankGetData(bare->m_pAtomic)->m_i32PCount, 0) << "a tank without the arrays gets nothing";
}

TEST_F(ShadowTest, RecordsFailOnLargePoolsAndUnknownKinds) {
  const KwnObjectRef nodeRef = m_Refs.Name(Make<CNode>());
  // A service record with one rectangle covering 0 to 1 both ways. The two pool sizes vary: 255 is
  // accepted for both, while 256 renderers or 300 waiting places make the load answer 0.
  auto record = [&](std::uint32_t renderers, std::uint32_t waiting) {
    kwn::KwnBytes out;
    out.U32(renderers).U32(waiting).Ref(nodeRef).NullRef().ShortString("").U8(1);
    out.F32(0.0f).F32(0.0f).F32(1.0f).F32(1.0f).U8(0).U8(0).F32(0.05f);
    return out.Take();
  };
  auto* service = Make<CKSrvShadow>();
  EXPECT_EQ(LoadRecord(service, record(255, 255)), 1);
  EXPECT_EQ(service->GetRendererCount(), 255u);
  EXPECT_NE(service->GetRectangle(0), nullptr);
  EXPECT_EQ(service->GetRectangle(1), nullptr);
  EXPECT_FLOAT_EQ(service->GetCameraLift(), 0.05f);
  EXPECT_EQ(LoadRecord(Make<CKSrvShadow>(), record(256, 1)), 0);
  EXPECT_EQ(LoadRecord(Make<CKSrvShadow>(), record(1, 300)), 0);

  // Six floats, four bytes, two floats and four bytes make 24 + 4 + 8 + 4 = 40 bytes, the end
  // position expected below. The kind is the first of the last four bytes and the smooth normal
  // flag is the last.
  auto component = [](std::uint8_t kind) {
    kwn::KwnBytes out;
    for (int i = 0; i < 6; ++i) out.F32(1.0f);
    out.U8(0).U8(0).U8(0).U8(255).F32(1.0f).F32(1.0f).U8(kind).U8(0).U8(0).U8(1);
    return out.Take();
  };
  std::int32_t end = 0;
  auto* good = Make<CKShadowCpnt>();
  EXPECT_EQ(LoadRecord(good, component(1), &end), 1);
  EXPECT_EQ(end, 40);
  EXPECT_EQ(good->m_u8SmoothNormal, 1);
  // Kind 2 has no list in the service, which keeps one for kind 0 and one for kind 1, so the
  // record is refused.
  EXPECT_EQ(LoadRecord(Make<CKShadowCpnt>(), component(2)), 0);
}

}  // namespace
