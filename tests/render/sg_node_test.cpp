// Renderable nodes: the four culling modes and the stamp, distance culling,
// atomic linking, sector roots, background roots and zone nodes.
#include <gtest/gtest.h>

#include "game/enemies/multi_geometry_basic.h"
#include "gfx/core/frame.h"
#include "render/background_manager.h"
#include "tests/render/scene_fixture.h"

namespace sgtest {
namespace {

using RenderableNode = SceneTest;

// A node holding geometries named a, b, ... chained through their extra reference.
struct Holder {
  CNode* m_pNode;
  std::vector<TestGeometry*> m_Geometries;
};

// Tests here build nodes with MakeHolder, run one update through Frame and read what the scene
// recorded in Seen(). The names in m_Updates are those of the drawn geometries, in chain order.
class NodeTest : public SceneTest {
 protected:
  // Builds a node whose geometries sit at the given x positions with radius 1. The culling mode
  // goes into the flags shifted left by 4. An empty list gives a node with null renderables and no
  // geometries.
  Holder MakeHolder(std::uint32_t mode, const std::vector<float>& xs) {
    Holder h{Make<CNode>(), {}};
    h.m_pNode->SetFlags(mode << 4);
    CGeometry* next = nullptr;
    // Runs from the last position to the first, so that the geometry to link to already exists:
    // {0, 50, 10.5} makes c, then b, then a, chained a, b, c. Testing i before the decrement ends
    // the unsigned count at zero without an extra pass.
    for (std::size_t i = xs.size(); i-- > 0;) {
      auto* geometry = Make<TestGeometry>();
      geometry->SetName(std::string(1, static_cast<char>('a' + i)).c_str());
      geometry->SetLocalSphere(xs[i], 0, 0, 1);
      geometry->m_pExtraRef = next;
      next = geometry;
      h.m_Geometries.insert(h.m_Geometries.begin(), geometry);
    }
    h.m_pNode->SetRenderables(next);
    // Must follow SetRenderables: AfterLoad walks the chain to hang the atomics on the node's
    // frame.
    h.m_pNode->AfterLoad(kModeLevel);
    return h;
  }
  // Sets the render stamp by hand, so a test can compare it with the stamp the node takes. Just
  // m_Updates is cleared: the sphere refresh count and the distance records carry on from one call
  // to the next within a test.
  void Frame(CSGLeaf* root, std::uint16_t stamp) {
    SetRenderFrameStampForTest(stamp);
    Seen().m_Updates.clear();
    root->Update(nullptr, nullptr, SlabCamera(), 0, 0);
  }
};

std::vector<std::string> Names(std::initializer_list<const char*> names) { return {names.begin(), names.end()}; }

TEST_F(NodeTest, CullingModesDecideWhatIsDrawnAndTheStamp) {
  struct Case {
    std::uint32_t m_u32Mode;
    std::vector<float> m_Xs;  // local sphere centres; the camera holds |x| <= 10 (+ radius 1)
    std::vector<std::string> m_Drawn;
    std::uint16_t m_u16Stamp;
  };
  // A sphere at 10.5 with radius 1 starts at 9.5 and so reaches into the slab, while one at 50
  // starts at 49 and misses it. A node takes stamp 3 when something was drawn and otherwise keeps
  // 0, as with {50, -50}.
  const Case cases[] = {
      {CNode::kCullFrustum, {0, 50, 10.5f}, Names({"a", "c"}), 3},
      {CNode::kCullFrustum, {50, -50}, {}, 0},
      {CNode::kCullStatic, {0, 50}, Names({"a"}), 3},
      {CNode::kCullNone, {50, 0}, Names({"a", "b"}), 3},
      {CNode::kCullNever, {0}, {}, 0},
  };
  for (const Case& c : cases) {
    Holder h = MakeHolder(c.m_u32Mode, c.m_Xs);
    // Raised by hand so that its clearing can be seen. The update clears it even when frustum
    // culling rejects both spheres; under kCullNever it stays set.
    h.m_pNode->GetFrame()->m_Header.m_u8PrivateFlags |= kGfxFrameObjectsDirty;
    Frame(h.m_pNode, 3);
    EXPECT_EQ(Seen().m_Updates, c.m_Drawn) << "mode " << c.m_u32Mode;
    EXPECT_EQ(h.m_pNode->GetFrameStamp(), c.m_u16Stamp) << "mode " << c.m_u32Mode;
    const bool objectsClean = !(h.m_pNode->GetFrame()->m_Header.m_u8PrivateFlags & kGfxFrameObjectsDirty);
    EXPECT_EQ(objectsClean, c.m_u32Mode != CNode::kCullNever) << "mode " << c.m_u32Mode;
  }
}

TEST_F(NodeTest, StaticModeComputesItsSpheresOnce) {
  Holder h = MakeHolder(CNode::kCullStatic, {0});
  Frame(h.m_pNode, 2);
  // One geometry, so one refresh in the first frame. Frame does not reset this counter, so the
  // same value after the second frame means that no sphere was computed again.
  ASSERT_EQ(Seen().m_i32SphereRefreshes, 1);
  // Moved out of view afterwards: the stored sphere is still tested.
  CKMatrix far;
  MatrixSetIdentity(&far);
  far.pos.x = 500.0f;
  h.m_pNode->SetMatrix(&far);
  h.m_pNode->RefreshWorldMatrix(true);
  // The node now stands at x = 500, far outside the slab. It is drawn because the test uses the
  // sphere stored at x = 0 in the first frame; a recomputed sphere would be culled.
  Frame(h.m_pNode, 3);
  EXPECT_EQ(Seen().m_i32SphereRefreshes, 1);
  EXPECT_EQ(Seen().m_Updates, Names({"a"}));
}

TEST_F(NodeTest, NeverDrawnNodesStillUpdateTheirChildren) {
  Holder parent = MakeHolder(CNode::kCullNever, {0});
  Holder child = MakeHolder(CNode::kCullFrustum, {0});
  // MakeHolder names the first geometry "a" in both holders, so without a new name a draw of the
  // parent's geometry could not be told from the child's.
  child.m_Geometries[0]->SetName("child");
  parent.m_pNode->AddChild(child.m_pNode);
  Frame(parent.m_pNode, 8);
  EXPECT_EQ(Seen().m_Updates, Names({"child"}));
  EXPECT_EQ(parent.m_pNode->GetFrameStamp(), 0);
  EXPECT_EQ(child.m_pNode->GetFrameStamp(), 8);
}

TEST_F(NodeTest, GeometriesWithoutAnAtomicAreSkipped) {
  Holder h = MakeHolder(CNode::kCullNone, {0, 0});
  // The geometry itself stays in the chain. The update has to step over it and go on to b, not
  // stop there.
  h.m_Geometries[0]->DropAtomic();
  Frame(h.m_pNode, 2);
  EXPECT_EQ(Seen().m_Updates, Names({"b"}));
}

TEST_F(NodeTest, DistanceCullingIsPassedOnAndSwitchedOffWithCulling) {
  Holder h = MakeHolder(CNode::kCullFrustum, {0});
  h.m_pNode->SetFlags(kSGFlagDistanceConfigured | kSGFlagDistanceEnabled);
  ListRefs refs;
  // The squared distance comes from the record.
  kwn::KwnBytes record;
  MatrixAt(record, 0, 0, 0);
  // The record repeats the two distance flags, names the holder's geometry as its last reference
  // and ends with the squared distance: 400 stands for 20 units.
  ASSERT_EQ(LoadRecord(h.m_pNode,
                       record.Ref(kKwnNullRef).U32(kSGFlagDistanceConfigured | kSGFlagDistanceEnabled).U8(255)
                           .Ref(kKwnNullRef).Ref(kKwnNullRef).Ref(refs.Name(h.m_Geometries[0])).F32(400.0f).Take(),
                       &refs),
            1);
  Frame(h.m_pNode, 2);
  ASSERT_EQ(Seen().m_DistanceCull.size(), 1u);
  EXPECT_EQ(Seen().m_DistanceCull[0], 1u);
  EXPECT_FLOAT_EQ(Seen().m_DistanceSq[0], 400.0f);

  // Disabling culling does more than change the mode: it also clears both distance flags and puts
  // the squared distance back to 1.
  h.m_pNode->SetCullingDisabled(1);
  EXPECT_EQ(h.m_pNode->GetCullingMode(), static_cast<std::uint32_t>(CNode::kCullNone));
  EXPECT_EQ(h.m_pNode->IsDistanceCulled(), 0);
  EXPECT_EQ(h.m_pNode->GetFlags() & (kSGFlagDistanceConfigured | kSGFlagDistanceEnabled), 0u);
  EXPECT_FLOAT_EQ(h.m_pNode->GetCullDistanceSq(), 1.0f);
  h.m_pNode->EnableDistanceCull(1);
  // The distance flag was raised again just before. A second full pass through the switch would
  // clear it, so finding it set shows that the call returned early.
  h.m_pNode->SetCullingDisabled(1);  // already off: nothing changes
  EXPECT_TRUE(h.m_pNode->GetFlags() & kSGFlagDistanceEnabled);
}

TEST_F(NodeTest, AfterLoadHangsEachAtomicOnTheNodeFrame) {
  auto* elsewhere = Make<CSGLeaf>();
  // Without positions the holder has no geometries, so the test can build its own looping chain
  // and call AfterLoad again once it is in place.
  Holder h = MakeHolder(CNode::kCullNone, {});
  auto* a = Make<TestGeometry>();
  auto* b = Make<TestGeometry>();
  a->m_pExtraRef = b;
  b->m_pExtraRef = a;  // a chain that comes back: cut
  // Puts a on a foreign frame first, so that AfterLoad has to take it out of that frame's object
  // list before linking it to the node's own.
  GfxObjectSetFrame(&a->m_Atomic, elsewhere->GetFrame());
  h.m_pNode->SetRenderables(a);
  h.m_pNode->AfterLoad(kModeLevel);
  // The link from b back to a is gone, so later walks over the chain end at b.
  EXPECT_EQ(b->GetNextInNode(), nullptr);
  for (TestGeometry* g : {a, b}) {
    EXPECT_EQ(GfxObjectGetFrame(&g->m_Atomic.m_Object), h.m_pNode->GetFrame());
    EXPECT_TRUE(g->m_Atomic.m_Object.m_Header.m_u8PrivateFlags & kGfxAtomicPrivateWorldBoundDirty);
  }
  EXPECT_TRUE(GfxLinkIsEmpty(&elsewhere->GetFrame()->m_Objects)) << "the old frame's list lost the atomic";
}

TEST_F(NodeTest, SectorRootRecordAndBackgroundRootCamera) {
  ListRefs refs;
  auto* root = Make<CSGSectorRoot>();
  auto* data = Make<CSGLeaf>();
  kwn::KwnBytes record;
  MatrixAt(record, 0, 0, 0);
  record.Ref(kKwnNullRef).U32(0).U8(255).Ref(kKwnNullRef).Ref(kKwnNullRef).Ref(kKwnNullRef).F32(1.0f);
  // Taken before the sector index and reference are appended, so it holds just the part of the
  // record that ends with the distance value.
  const kwn::Bytes head = record.Data();
  ASSERT_EQ(LoadRecord(root, record.U32(3).Ref(refs.Name(data)).Take(), &refs), 1);
  EXPECT_EQ(root->GetSectorIndex(), 3);
  EXPECT_EQ(root->GetSectorData(), data);
  auto* other = Make<CSGSectorRoot>();
  // In this mode the shorter record is enough, and the index stays at -2 because nothing was read
  // into it. In kModeLevel the loader reads the index and the data reference as well.
  ASSERT_EQ(LoadRecord(other, head, &refs, kModeLevelSave), 1) << "other modes read no sector fields";
  EXPECT_EQ(other->GetSectorIndex(), -2);

  // The background root draws through the background camera.
  GfxCamera background{};  // every plane far off: every sphere is inside
  for (GfxFrustumPlane& plane : background.m_aFrustumPlanes) plane.m_fDistance = 1e9f;
  m_Viewport.m_pBackgroundCamera = &background;
  auto* bkg = Make<CSGBkgRootNode>();
  // A sphere at x = 500 is outside the slab, so it can be drawn only if the root replaces the
  // camera passed to Update.
  Holder h = MakeHolder(CNode::kCullFrustum, {500});
  bkg->AddChild(h.m_pNode);
  Frame(bkg, 4);
  EXPECT_EQ(Seen().m_Updates, Names({"a"})) << "seen through the background camera, not the slab";
}

class ZoneTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    // StandAt writes through this pointer, so it has to be set before a test body runs.
    m_Viewport.m_pCameraNode = new CSGMovable();
  }
  // Moves the viewport's camera node, which is where zones take the viewer's position from. The
  // camera passed to Update is SlabCamera() throughout and does not decide the result.
  void StandAt(float x, float y, float z) {
    CKMatrix m;
    MatrixSetIdentity(&m);
    m.pos = {x, y, z};
    m_Viewport.m_pCameraNode->SetMatrix(&m);
  }
  // The box spans minX to maxX in x and -1 to 1 in y and z. SetBox takes the maximum before the
  // minimum.
  CMultiGeometryBasic* Box(float minX, float maxX) {
    auto* shape = Make<CMultiGeometryBasic>();
    const float max[3] = {maxX, 1, 1}, min[3] = {minX, -1, -1};
    shape->SetBox(max, min);
    return shape;
  }
  // The count is passed apart from the references, so a test can claim more zones than the record
  // holds. The flags word has the background bit set whatever showBackground says, which lets a
  // test see that the byte decides.
  kwn::Bytes ZoneRecord(std::uint8_t showBackground, std::uint32_t count, const std::vector<KwnObjectRef>& zones) {
    kwn::KwnBytes out;
    MatrixAt(out, 0, 0, 0);
    out.Ref(kKwnNullRef).U32(kSGFlagZoneBackground).U8(255).Ref(kKwnNullRef).Ref(kKwnNullRef).Ref(kKwnNullRef);
    out.F32(1.0f).U8(showBackground).U32(count);
    for (const KwnObjectRef zone : zones) out.Ref(zone);
    return out.Take();
  }
};

TEST_F(ZoneTest, ShownWhileTheCameraStandsInAZone) {
  ListRefs refs;
  auto* sphere = Make<CMultiGeometryBasic>();
  const float centre[3] = {0, 0, 20};
  sphere->SetSphere(centre, 2, 4);
  auto* gate = Make<CMultiGeometryBasic>();
  const float gateCentre[3] = {0, 0, 40};
  gate->SetGate(gateCentre, 5, 5, 0);
  auto* zone = Make<CZoneNode>();
  ASSERT_EQ(LoadRecord(zone, ZoneRecord(0, 4, {refs.Name(Box(0, 2)), refs.Name(Box(5, 7)), refs.Name(sphere),
                                               refs.Name(gate)}),
                       &refs),
            1);
  EXPECT_EQ(zone->GetFlags() & kSGFlagZoneBackground, 0u) << "bit 12 comes from the byte";
  struct Case {
    CKVector3 m_At;
    bool m_bFrozen;
  };
  // The point at z = 21.9 is 1.9 from the sphere's centre at z = 20, inside its radius of 2. The
  // cases run in turn on one zone node, so they also show it thawing after it was frozen.
  const Case cases[] = {
      {{2, 1, -1}, false},   // on the first box's corner: bounds included
      {{6, 0, 0}, false},    // in the second box
      {{3.5f, 0, 0}, true},  // between the boxes
      {{0, 0, 21.9f}, false},  // in the sphere
      {{0, 0, 40}, true},    // a gate holds nothing
  };
  for (const Case& c : cases) {
    StandAt(c.m_At.x, c.m_At.y, c.m_At.z);
    zone->Update(nullptr, nullptr, SlabCamera(), 0, 0);
    EXPECT_EQ(zone->IsFrozen(), c.m_bFrozen) << c.m_At.x << ", " << c.m_At.y << ", " << c.m_At.z;
  }
}

TEST_F(ZoneTest, RecordCountsAndTheSectorBackground) {
  ListRefs refs;
  auto* empty = Make<CZoneNode>();
  ASSERT_EQ(LoadRecord(empty, ZoneRecord(1, 0, {}), &refs), 1);
  EXPECT_EQ(empty->GetZoneCount(), 0u);
  EXPECT_EQ(empty->GetZoneCapacity(), 2u);
  StandAt(0, 0, 0);
  empty->Update(nullptr, nullptr, SlabCamera(), 0, 0);
  EXPECT_TRUE(empty->IsFrozen()) << "no zone: frozen on the first update";

  auto* lying = Make<CZoneNode>();
  // The record claims 1000 zones but carries one reference, so the load has to fail.
  EXPECT_EQ(LoadRecord(lying, ZoneRecord(0, 1000, {refs.Name(Box(0, 1))}), &refs), 0) << "count beyond the stream";

  // A zone of sector 1 with bit 12 hides and shows that sector's background root.
  auto* sector = Make<CSGSectorRoot>();
  sector->SetSectorIndex(1);
  auto* zone = Make<CZoneNode>();
  ASSERT_EQ(LoadRecord(zone, ZoneRecord(1, 1, {refs.Name(Box(0, 2))}), &refs), 1);
  sector->AddChild(zone);
  auto* bkg0 = Make<CSGBkgRootNode>();
  auto* bkg1 = Make<CSGBkgRootNode>();
  kwn::KwnBytes backgrounds;
  backgrounds.Ref(kKwnNullRef).Ref(kKwnNullRef).U32(0).U8(2);
  // The position in the list ties a root to a sector: bkg0 belongs to sector 0 and bkg1 to sector
  // 1.
  for (CSGBkgRootNode* root : {bkg0, bkg1}) backgrounds.Ref(refs.Name(root)).U32(0).F32(0.33f).F32(0).F32(10000).U32(0);
  ASSERT_EQ(LoadRecord(m_pRenderer->m_pBackgroundManager, backgrounds.Take(), &refs), 1);
  // x = 50 is outside the box from 0 to 2, so the zone freezes and takes the background of its own
  // sector with it. The other background is left alone.
  StandAt(50, 0, 0);
  zone->Update(nullptr, nullptr, SlabCamera(), 0, 0);
  EXPECT_TRUE(bkg1->IsFrozen());
  EXPECT_FALSE(bkg0->IsFrozen());
  StandAt(1, 0, 0);
  zone->Update(nullptr, nullptr, SlabCamera(), 0, 0);
  EXPECT_FALSE(bkg1->IsFrozen());

  // A zone under a sector without a record touches no background.
  sector->SetSectorIndex(9);
  // The manager has two entries, so index 9 matches none. The zone is left again, which froze bkg1
  // while the index was 1; now it stays shown.
  StandAt(50, 0, 0);
  zone->Update(nullptr, nullptr, SlabCamera(), 0, 0);
  EXPECT_FALSE(bkg1->IsFrozen());
}

}  // namespace
}  // namespace sgtest
