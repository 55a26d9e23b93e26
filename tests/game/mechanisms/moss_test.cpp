// The moss patches: their record, the threshold kind, switching on and off
// (node, particles, hit volume, path obstacle), the touch effect, the hum and
// the hit query.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "core/runtime/memory.h"
#include "gfx/core/frame.h"
#include "game/common/hit_request.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "game/flow/zq_player.h"
#include "core/objects/class_registry.h"
#include "game/mechanisms/mechanism_classes.h"
#include "game/mechanisms/moss.h"
#include "physics/collision/collision_object.h"
#include "physics/navigation/cell_grid.h"
#include "physics/navigation/path_graph.h"
#include "physics/navigation/srv_path_finding.h"
#include "render/bounding_volume.h"
#include "render/fog_box_node_fx.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/game/hero/one_node_graph.h"
#include "tests/support/kwn_writer.h"

namespace {

// A static fog box (mode 4) with room for three boxes and none in use, its record as the
// level gives it (no renderable: the moss only keeps its boxes).
kwn::Bytes FogBoxRecord() {
  // The record begins with an identity matrix of four rows. The fourth word of each row is written
  // as an integer zero, the same layout as the placement matrices below.
  kwn::KwnBytes out;
  out.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0).F32(0).F32(0).F32(0).U32(0);
  out.NullRef().U32(kFogBoxStartHidden).U8(255).NullRef().NullRef().NullRef().F32(1.0f).U8(1);
  constexpr std::uint32_t kPlacements = 3, kWords = 72, kKeys = 8;
  // The placement count goes into the record twice, here before the matrices and again after the
  // short string. The matrix loop and the closing byte loop run to the same constant, so change
  // the number there or the reader loses its place.
  out.U32(0).U32(kPlacements);
  for (std::uint32_t i = 0; i < kPlacements; ++i)
    out.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0).F32(0).F32(0).F32(0).U32(0);
  out.ShortString("").U8(4).U8(1).U8(1).U8(1).U8(1);
  out.U32(1).U32(kPlacements).U32(0).F32(5).F32(5).F32(5).F32(0.5f).U32(kWords);
  // 36 rows of four floats make 144 floats, two for each of the 72 words announced above, and 36
  // single bytes follow them.
  for (std::uint32_t r = 0; r < kWords / 2; ++r)
    out.F32(0.1f * static_cast<float>(r)).F32(0).F32(0.1f * static_cast<float>(r) + 0.1f).F32(1);
  for (std::uint32_t r = 0; r < kWords / 2; ++r) out.U8(0);
  out.U8(1).U8(1).U32(1).U32(kKeys);
  for (std::uint32_t k = 0; k < kKeys; ++k) out.F32(1.0f).F32(0.0f).U8(0).U8(0).U8(0).U8(255).U8(0).U8(0).U8(0).U8(255);
  out.F32(1).F32(2).F32(3).F32(1).F32(2).F32(3).F32(0);
  out.F32(1.0f).F32(0.0f).F32(0).F32(0).F32(0).F32(0);
  out.F32(0.0f).U32(0).F32(0.0f).F32(1.0f).F32(0).F32(0).F32(0);
  out.F32(0).F32(0).F32(0).F32(0).F32(1).F32(1).F32(0).F32(0).F32(0).U8(1);
  for (std::uint32_t i = 0; i < kPlacements; ++i) out.U8(200);
  return out.Take();
}

// Holds one node and the parts a moss refers to, so that each test can load its own moss from
// Record and look at the effects on these shared parts. The moss is a local of the test, which
// means it is destroyed before anything it points to.
struct MossTest : herotest::HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    g_pYellowPages->m_pGameManager = &m_Game;
    m_Game.m_apPlayers[CKGameManager::kPlayerCurrent] = &m_Player;
    // Hero 0 is the one marked true; the hit query test relies on it being the hero who takes
    // damage.
    MakeTeam(0, 2, {true, false});
    StartAll();
    m_Game.m_apGroups[1] = m_pTeam;
    CKMatrix m;
    MatrixSetIdentity(&m);
    // 5.5 is the middle of cell 5 in the 1 m grid that the derived fixture adds, so the obstacle
    // tests can work out their edges from it.
    const CKVector3 p{5.5f, 0.0f, 5.5f};
    SetMatrixPos(&m, &p);
    m_Node.SetMatrix(&m);
    // The returned matrix is dropped, so the call is made for its effect on the frame. The tests
    // expect the node's world matrix to hold the position set just before.
    GfxFrameGetWorldMatrix(m_Node.GetFrame());
    // Both heroes start about 134 m from the node, well past the 40 m at which the hum stops, so a
    // hero has no effect until a test moves him.
    for (CKHkZqHero* hero : m_Heroes) hero->m_position = CKVector3{100.0f, 0.0f, 100.0f};
  }
  void TearDown() override {
    // The volume is declared after the node and so is destroyed first. A test that ends with the
    // moss still on would otherwise leave the node with a dead child.
    if (CSGBranch* parent = m_Volume.GetParent()) parent->RemoveChild(&m_Volume);
    // The global yellow pages and the game manager hold plain pointers to fixture members, so
    // these are cleared before the base fixture is torn down.
    m_Game.m_apGroups[1] = nullptr;
    m_Game.m_apPlayers[CKGameManager::kPlayerCurrent] = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    HeroFixture::TearDown();
  }

  // Builds a moss record field by field in the order the loader reads it. The threshold value is
  // written only when threshold is true, and a null touch stands for the fixture's own touch
  // effect.
  kwn::Bytes Record(float touchDuration = 0.5f, float halfWidth = 1.0f, std::uint32_t particleCount = 1,
                    bool threshold = false, std::uint8_t thresholdValue = 0, CKBase* touch = nullptr) {
    kwn::KwnBytes out;
    out.U32(0).U32(0).NullRef();                          // life: flags, owner, next
    out.NullRef().NullRef().Ref(m_Refs.Name(&m_Node));    // hook: next hook, linked, node
    out.Ref(m_Refs.Name(&m_Floor)).Ref(m_Refs.Name(&m_Volume)).Ref(m_Refs.Name(touch ? touch : &m_Touch));
    out.NullRef().Ref(m_Refs.Name(&m_Main)).NullRef();    // fog box, main particles, sounds
    out.U32(particleCount);
    // At most one reference is written whatever the count says, so a large particleCount gives a
    // record that promises more than it holds.
    for (std::uint32_t i = 0; i < particleCount && i < 1; ++i) out.Ref(m_Refs.Name(&m_Particles));
    // After the touch duration come the volume's position (0, 0.25, 0), its size (1, 2, 2) and the
    // damage byte 3.
    out.F32(touchDuration).F32(0.0f).F32(0.25f).F32(0.0f).F32(1.0f).F32(2.0f).F32(2.0f).U8(3);
    // The push vector (4, 2, 0.5) is followed by the near distance 2 and the far distance 10.
    out.F32(4.0f).F32(2.0f).F32(0.5f).F32(2.0f).F32(10.0f);
    out.F32(1.0f).F32(3.0f).F32(5.0f).F32(7.0f);
    out.F32(halfWidth).F32(0.5f);
    // CKHkZqMoss reads this one byte more than CKHkMoss; without it the load of a threshold moss
    // fails.
    if (threshold) out.U8(thresholdValue);
    return out.Take();
  }

  // Advances the shared clock and updates the object once per frame. Time carries on from one call
  // to the next within a test, and a step of 1/64 is exact in binary, so frame counts turn into
  // seconds without rounding.
  void Run(CKUpdatable& object, int frames, float step = 1.0f / 64.0f) {
    for (int i = 0; i < frames; ++i) {
      m_fTime += step;
      m_Clock.At(m_fTime, step);
      object.Update(&m_Clock);
    }
  }

  bool Emitting(const CParticlesNodeFx& node) const { return (node.GetFlags() & kParticlesEmitting) != 0; }

  // The engine and the graphics engine's frames before the nodes, which take frames.
  struct Engine {
    Engine() { InitEngineOnce(); }
  } m_Engine;
  playcore_test::GfxEngineScope m_Gfx;
  CKZqGameManager m_Game;
  CKZqPlayer m_Player;
  CSGBranch m_Node;
  CGround m_Floor;
  CKOBB m_Volume;
  CParticlesNodeFx m_Touch, m_Main, m_Particles;
  herotest::TestClock m_Clock;
  float m_fTime = 0.0f;
};

TEST_F(MossTest, TheRecordReadsBackAndBadCountsOrCutRecordsFail) {
  CKHkZqMoss moss;
  ASSERT_EQ(LoadFrom(moss, Record(0.5f, 1.0f, 1, true, 3)), 1);
  EXPECT_EQ(moss.m_pNode, &m_Node);
  EXPECT_EQ(moss.m_pFloor, &m_Floor);
  EXPECT_EQ(moss.m_pHitVolume, &m_Volume);
  EXPECT_EQ(moss.m_pTouchEffect, &m_Touch);
  EXPECT_EQ(moss.m_pMainParticles, &m_Main);
  ASSERT_EQ(moss.m_ParticleNodes.size(), 1u);
  EXPECT_EQ(moss.m_ParticleNodes[0], &m_Particles);
  EXPECT_FLOAT_EQ(moss.m_fTouchDuration, 0.5f);
  EXPECT_FLOAT_EQ(moss.m_vVolumePosition.y, 0.25f);
  EXPECT_FLOAT_EQ(moss.m_vVolumeSize.z, 2.0f);
  EXPECT_EQ(moss.m_u8Damage, 3);
  EXPECT_FLOAT_EQ(moss.m_vPush.x, 4.0f);
  EXPECT_FLOAT_EQ(moss.m_fNearDistance, 2.0f);
  EXPECT_FLOAT_EQ(moss.m_fFarDistance, 10.0f);
  EXPECT_FLOAT_EQ(moss.m_afEmitterSize[3], 7.0f);
  EXPECT_FLOAT_EQ(moss.m_fObstacleHalfWidth, 1.0f);
  EXPECT_FLOAT_EQ(moss.m_fObstacleHalfDepth, 0.5f);
  EXPECT_EQ(moss.m_u8Threshold, 3);

  CKHkMoss overlong;
  // The count says 100000 but a single reference follows, so the load has to fail before the list
  // is sized.
  EXPECT_EQ(LoadFrom(overlong, Record(0.5f, 1.0f, 100000)), 0);
  EXPECT_TRUE(overlong.m_ParticleNodes.empty()) << "nothing allocated for a count the stream cannot hold";
  kwn::Bytes cut = Record();
  // Taking off one byte leaves the last float, the obstacle's half depth, incomplete.
  cut.resize(cut.size() - 1);
  CKHkMoss shortened;
  EXPECT_EQ(LoadFrom(shortened, cut), 0);
  CKHkZqMoss noThreshold;
  EXPECT_EQ(LoadFrom(noThreshold, Record()), 0);
  // A reference of the wrong class reads as none.
  CKHkMoss wrong;
  // The ground is a valid object but no particle node. The load still succeeds, and the touch
  // effect is left null.
  EXPECT_EQ(LoadFrom(wrong, Record(0.5f, 1.0f, 1, false, 0, &m_Floor)), 1);
  EXPECT_EQ(wrong.m_pTouchEffect, nullptr);
}

TEST(MossRegistration, TheMossesAndTheLedgeAreRegisteredMechanisms) {
  RegisterMechanismClasses();
  CKClassRegistry* registry = GetClassRegistry();
  ASSERT_NE(registry, nullptr);
  struct Row {
    std::uint32_t m_u32ClassId;
    // In each row the type id is the class id times 64 plus 2, for example 138 * 64 + 2 = 8834.
    TypeId m_TypeId;
  } rows[] = {{138, 8834}, {139, 8898}, {86, 5506}};
  for (const Row& r : rows) {
    CKBase* object = registry->Create(kFamilyHook, r.m_u32ClassId);
    ASSERT_NE(object, nullptr) << "class " << r.m_u32ClassId;
    for (TypeId kind : {r.m_TypeId, TypeId{3458}, TypeId{2}, TypeId{766}, TypeId{1022}, TypeId{12}})
      EXPECT_TRUE(object->IsKindOf(kind)) << "class " << r.m_u32ClassId << " kind " << kind;
    // Kind 8834 is class 138's own type. Class 139 answers to it as well, so it counts as a kind
    // of 138, while 86 does not.
    EXPECT_EQ(object->IsKindOf(8834), r.m_u32ClassId != 86);
    EXPECT_EQ(object->GetClassId(), r.m_u32ClassId);
    // The object goes back through the registry that created it.
    registry->Destroy(object);
  }
}

TEST_F(MossTest, TheThresholdMossShowsUpInTheFirstUpdateOnceTheProgressReachesIt) {
  CKHkZqMoss moss;
  ASSERT_EQ(LoadFrom(moss, Record(0.5f, 1.0f, 1, true, 3)), 1);
  // The player's value is the progress that the moss compares with its threshold: 2 is below 3, so
  // activation leaves it off, and 3 is enough to switch it on.
  m_Player.m_u8Value = 2;
  moss.Activate();
  EXPECT_FALSE(moss.IsOn());
  EXPECT_TRUE(m_Node.IsFrozen()) << "hidden";
  EXPECT_FALSE(Emitting(m_Main));
  // Updates alone change nothing while the value stays below the threshold.
  Run(moss, 3);
  EXPECT_FALSE(moss.IsOn());
  m_Player.m_u8Value = 3;
  Run(moss, 1);
  EXPECT_TRUE(moss.IsOn());
  EXPECT_FALSE(m_Node.IsFrozen());
  EXPECT_TRUE(Emitting(m_Main));
  EXPECT_TRUE(Emitting(m_Particles));
  m_Player.m_u8Value = 2;
  Run(moss, 1);
  EXPECT_FALSE(moss.IsOn()) << "gone again when the progress drops";
  moss.Deactivate();
}

TEST_F(MossTest, SwitchingOnTwiceKeepsOneFogBoxAtTheNodeAndOffGivesItBack) {
  CFogBoxNodeFx fog;
  ASSERT_EQ(LoadFrom(fog, FogBoxRecord()), 1);
  ASSERT_EQ(fog.GetActivePlacements(), 0u);
  CKHkMoss moss;
  ASSERT_EQ(LoadFrom(moss, Record()), 1);
  // Record writes a null fog box reference, so the box is set by hand, and this has to happen
  // before Activate switches the moss on.
  moss.m_pFogBox = &fog;
  moss.Activate();
  // Activate has already switched the moss on, so this is the second time. The moss itself is the
  // owner key of its box, which lets the second call find box 0 again instead of taking another of
  // the three.
  moss.SwitchOn(true);
  ASSERT_EQ(fog.GetActivePlacements(), 1u) << "one box, refreshed";
  EXPECT_EQ(fog.FindOwnedBox(&moss), 0);
  EXPECT_FLOAT_EQ(fog.GetPlacement(0)->m_pMatrix->pos.x, 5.5f) << "the node's world matrix";
  EXPECT_FLOAT_EQ(fog.GetPlacement(0)->m_fScale, 1.0f);
  moss.Deactivate();
  EXPECT_EQ(fog.GetActivePlacements(), 0u);
}

TEST_F(MossTest, TheHitVolumeHangsUnderTheNodeWhileOn) {
  CKHkMoss moss;
  ASSERT_EQ(LoadFrom(moss, Record()), 1);
  moss.Activate();
  ASSERT_TRUE(moss.IsOn()) << "the plain moss is on once active";
  EXPECT_EQ(m_Volume.GetParent(), &m_Node);
  EXPECT_FLOAT_EQ(m_Volume.GetModellingMatrix()->pos.y, 0.25f);
  // The size in the record is used directly as half extents, so y stays 2. The radius is the
  // length of that vector, sqrt(1 + 4 + 4) = 3.
  EXPECT_FLOAT_EQ(m_Volume.m_vHalfExtents.y, 2.0f);
  EXPECT_FLOAT_EQ(m_Volume.m_fRadius, std::sqrt(1.0f + 4.0f + 4.0f));
  moss.Deactivate();
  EXPECT_FALSE(moss.IsOn());
  EXPECT_EQ(m_Volume.GetParent(), nullptr) << "no sector root here: it only leaves the node";
  EXPECT_TRUE(m_Node.IsFrozen());
}

TEST_F(MossTest, ATouchBurstsForItsDurationOrEmitsContinuouslyWithDurationZero) {
  // Both rounds use the same touch effect, first with a timed burst and then with duration 0,
  // which means no time limit.
  for (const float duration : {0.5f, 0.0f}) {
    CKHkMoss moss;
    ASSERT_EQ(LoadFrom(moss, Record(duration)), 1);
    moss.Activate();
    // The hero stands 0.5 along x and -0.5 along z from the node at (5.5, 0, 5.5). Having the
    // moss's floor as his ground is what makes this a touch.
    m_Heroes[1]->m_position = CKVector3{6.0f, 0.0f, 5.0f};
    m_Heroes[1]->m_ground.m_pGround = &m_Floor;
    Run(moss, 1);
    EXPECT_TRUE(Emitting(m_Touch)) << duration;
    EXPECT_FLOAT_EQ(m_Touch.GetModellingMatrix()->pos.x, 0.5f) << "placed where the hero stands, from the node";
    EXPECT_FLOAT_EQ(m_Touch.GetModellingMatrix()->pos.z, -0.5f);
    EXPECT_EQ((m_Touch.GetFlags() & kParticlesOneShot) != 0, duration > 0.0f) << "burst or continuous";
    // The timer still holds the full duration after the frame of the touch.
    EXPECT_FLOAT_EQ(moss.m_fTouchTimer, duration);
    // The hero leaves the floor so that the touch is not renewed. The 40 frames that follow last
    // 0.625 s, longer than the 0.5 s burst.
    m_Heroes[1]->m_ground.m_pGround = nullptr;
    Run(moss, 40);
    EXPECT_EQ(Emitting(m_Touch), duration == 0.0f) << "a burst stops once its time is out";
    moss.Deactivate();
    // The flags are cleared so that the emitting and one-shot bits of this round cannot satisfy or
    // spoil the checks of the next.
    m_Touch.SetFlags(0);
  }
}

TEST_F(MossTest, AHeroHearsTheHumBelowFortyAndTheEmitterFollowsTheCurrentHero) {
  CKHkMoss moss;
  ASSERT_EQ(LoadFrom(moss, Record()), 1);
  moss.Activate();
  struct Case {
    float distance;
    bool hums;
  };
  // The limit itself is silent: 39.9 hums and 40 does not. The third case shows that the hum comes
  // back after it has stopped.
  for (const Case c : {Case{39.9f, true}, Case{40.0f, false}, Case{3.0f, true}}) {
    m_Heroes[1]->m_position = CKVector3{5.5f + c.distance, 0.0f, 5.5f};
    Run(moss, 1);
    EXPECT_EQ(moss.m_bHumming, c.hums) << c.distance;
  }
  struct Fraction {
    float near, far, d, f;
  };
  // Between near and far the fraction is linear, so 6 in 2..10 gives (6 - 2) / (10 - 2) = 0.5, and
  // outside it is held at 0 or 1. With near equal to far it becomes a step, 0 at the distance and
  // 1 just past it, with no division by zero.
  for (const Fraction c : {Fraction{2, 10, 1, 0}, Fraction{2, 10, 6, 0.5f}, Fraction{2, 10, 12, 1},
                           Fraction{4, 4, 4, 0}, Fraction{4, 4, 4.01f, 1}}) {
    moss.m_fNearDistance = c.near;
    moss.m_fFarDistance = c.far;
    EXPECT_FLOAT_EQ(moss.DistanceFraction(c.d), c.f) << c.near << ".." << c.far << " at " << c.d;
  }
  moss.Deactivate();
}

// The moss is never activated here, so the query is answered from the loaded record and the node's
// position. A return of 0 means handled and 1 means not handled.
TEST_F(MossTest, TheHitQueryPushesEveryHeroAndHurtsOnlyALeader) {
  CKHkMoss moss;
  ASSERT_EQ(LoadFrom(moss, Record()), 1);
  for (std::uint8_t i = 0; i < 2; ++i) {
    CKHitRequest request;
    request.m_pHero = m_Heroes[i];
    EXPECT_EQ(moss.HandleMessage(CKHitRequest::kMessage, &request), 0);
    EXPECT_FLOAT_EQ(request.m_vImpulse.x, 4.0f);
    EXPECT_FLOAT_EQ(request.m_vImpulse.z, 0.5f);
    EXPECT_FLOAT_EQ(request.m_vSourcePosition.x, 5.5f);
    // Hero 0 gets the record's damage of 3; hero 1 is pushed just the same but takes 0.
    EXPECT_EQ(request.m_u8Damage, i == 0 ? 3 : 0) << "hero " << int(i);
  }
  EXPECT_EQ(moss.HandleMessage(0x996, nullptr), 1);
}

// One 16 x 16 cell node of the path graph at the origin, cells 1 m.
struct MossGridTest : MossTest {
  void SetUp() override {
    MossTest::SetUp();
    // The graph is built after the base set-up and released before the base tear-down. 16 cells
    // over 16 m make cell n cover n to n + 1 on both axes.
    m_pGraph = std::make_unique<herotest::OneNodeGraph>(CKVector3{0.0f, 0.0f, 0.0f}, CKVector3{16.0f, 2.0f, 16.0f}, 16,
                                                        16);
  }
  void TearDown() override {
    m_pGraph.reset();
    MossTest::TearDown();
  }
  // Counts the obstacle cells of the whole grid. The masked value is turned into 0 or 1 first,
  // since the bit's own value would distort the sum.
  int Marked() const {
    int n = 0;
    for (std::uint32_t z = 0; z < 16; ++z)
      for (std::uint32_t x = 0; x < 16; ++x)
        n += (m_pGraph->m_pNode->m_Grid.GetCell(x, z) & CKCellGrid::kObstacleBit) ? 1 : 0;
    return n;
  }

  std::unique_ptr<herotest::OneNodeGraph> m_pGraph;
};

TEST_F(MossGridTest, TheObstacleFollowsTheNodesAxesAndSwitchingOnTwiceMarksItOnce) {
  CKHkMoss moss;
  ASSERT_EQ(LoadFrom(moss, Record(0.5f, 2.0f)), 1);  // half width 2 along right (x), half depth 0.5 along z
  moss.Activate();
  const int marked = Marked();
  EXPECT_GT(marked, 0);
  // 5.5 - 2 = 3.5 lies in column 3, so the cell is covered. Along z the obstacle ends at 5.5 - 0.5
  // = 5, which leaves row 3 free.
  EXPECT_TRUE(m_pGraph->m_pNode->m_Grid.GetCell(3, 5) & CKCellGrid::kObstacleBit) << "x reaches 5.5 - 2";
  EXPECT_FALSE(m_pGraph->m_pNode->m_Grid.GetCell(5, 3) & CKCellGrid::kObstacleBit) << "z only 5.5 - 0.5";
  moss.SwitchOn(true);
  // An equal count shows that the second call adds no cells, and the zero after Deactivate shows
  // that one switch-off undoes both calls.
  EXPECT_EQ(Marked(), marked);
  moss.Deactivate();
  EXPECT_EQ(Marked(), 0) << "off clears the obstacle";

  // Turned a quarter about y: the half width now runs along z.
  CKMatrix m;
  MatrixSetIdentity(&m);
  // The moss is off while the node turns, so the old cells are already cleared. The next
  // activation marks cells from the new axes, and the two probed cells swap their results: z now
  // reaches 3.5 and x stops at 5.
  m.right = GfxV3d{0.0f, 0.0f, -1.0f};
  m.at = GfxV3d{1.0f, 0.0f, 0.0f};
  m.pos = GfxV3d{5.5f, 0.0f, 5.5f};
  m_Node.SetMatrix(&m);
  GfxFrameGetWorldMatrix(m_Node.GetFrame());
  moss.Activate();
  EXPECT_TRUE(m_pGraph->m_pNode->m_Grid.GetCell(5, 3) & CKCellGrid::kObstacleBit);
  EXPECT_FALSE(m_pGraph->m_pNode->m_Grid.GetCell(3, 5) & CKCellGrid::kObstacleBit);
  moss.Deactivate();
}

}  // namespace
