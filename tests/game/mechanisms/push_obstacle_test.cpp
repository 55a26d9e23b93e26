// The push obstacle: its messages and switching, one step event per step, the
// fall into the hole, the nearest place, the step's speed, the push and fall
// decisions, caught heroes and the references its record must give.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "physics/navigation/srv_path_finding.h"
#include "core/runtime/size_pool.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_flags.h"
#include "game/hero/hk_zq_hero.h"
#include "game/mechanisms/push_obstacle.h"
#include "render/anim_controller.h"
#include "render/bounding_volume.h"
#include "render/hot_spot.h"
#include "render/sg_hierarchy.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/game/hero/one_node_graph.h"
#include "tests/support/kwn_writer.h"

namespace {

// A branch the renderer has drawn once (the nearest-place search waits for that).
struct DrawnBranch : CSGBranch {
  // The stamp is whatever the caller passes; the tests here use 1. SetUp does not call this, so a
  // test that needs FindNearestHotSpot, Grab or OfferToHeroes to find a place must mark the
  // block's node first.
  void MarkDrawn(std::uint16_t stamp) { m_u16FrameStamp = stamp; }
};

// A hero whose game rules would refuse an attachment without a player's health: free heroes attach here.
struct FreeHero : CKHkZqHero {
  // The kind is ignored and any object will do, but a hero that is already attached still refuses.
  // One hero can therefore not be placed twice without being released in between.
  bool CanAttachTo(CKObject* object, std::uint32_t kind) override {
    (void)kind;
    return object != nullptr && !IsAttached();
  }
};

// Builds a transform that stands at pos and looks along at. The up axis stays (0, 1, 0) from the
// identity, so at must be horizontal and of length one for the axes to be orthonormal. For at =
// (-1, 0, 0) the right axis becomes (0, 0, 1).
CKMatrix Facing(const CKVector3& pos, const CKVector3& at) {
  CKMatrix m;
  MatrixSetIdentity(&m);
  m.at = {at.x, at.y, at.z};
  // right = up x at
  m.right = {at.z, 0.0f, -at.x};
  m.type = kGfxMatrixOrthonormal;  // a turn now, no longer the identity
  SetMatrixPos(&m, &pos);
  return m;
}

// Puts a block with four enabled sides and two places a side at (0.5, 0, 0.5), on a ten by ten
// grid of open cells, with a team of three heroes parked away from it. Tests set the block's
// fields directly, and HoldSide skips the grab, so each decision can be checked on its own. A test
// that hooks a local object into m_Block must unhook it before it returns, because the block lives
// on in the fixture.
struct PushObstacleTest : herotest::HeroFixture {
  static constexpr float kDt = 0.1f;
  // Side s faces the block from outside: the hot spot's at axis points in the push's direction.
  static constexpr float kAt[4][2] = {{-1.0f, 0.0f}, {0.0f, -1.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}};

  // HeroFixture's set-up runs first, and the hero factory has to be in place before MakeTeam so
  // that the team is built from FreeHero. The world matrices are refreshed last, once every node
  // has its local matrix and its parent.
  void SetUp() override {
    HeroFixture::SetUp();
    m_Nodes.emplace();
    m_Graph.emplace();
    // Open ground for walkers of kind 1 (the block's test mover) everywhere.
    for (std::uint32_t x = 0; x < 10; ++x)
      for (std::uint32_t z = 0; z < 10; ++z) m_Graph->m_pNode->m_Grid.SetCell(x, z, 4);
    // The yellow pages hold a plain pointer to a member of this fixture, so TearDown has to take
    // it out again.
    g_pYellowPages->m_pGameManager = &m_Game;
    m_MakeHero = []() -> CKHkZqHero* { return new FreeHero(); };
    MakeTeam(0, 3, {true, false, false});
    StartAll();
    m_Game.m_apGroups[1] = m_pTeam;
    // Parked several cells from the block, so that a hero takes part in a near, ahead or under
    // check when a test moves it there and not by accident.
    for (CKHkZqHero* hero : m_Heroes) hero->m_position = {4.0f, 0.0f, 6.0f};

    m_Block.m_pNode = &m_Nodes->m_Block;
    m_Nodes->m_Root.AddChild(&m_Nodes->m_Block);
    m_Block.m_u8PlaceCount = 2;
    m_Block.m_vStart = {0.5f, 0.0f, 0.5f};
    // Bit s enables side s: 0xF opens all four, 0xE closes side 0 and 0xD closes side 1.
    m_Block.m_u8Sides = 0xF;
    for (std::uint8_t s = 0; s < 4; ++s) {
      m_Block.m_aHotSpots[s].assign(2, nullptr);
      for (std::uint8_t i = 0; i < 2; ++i) {
        const float dx = kAt[s][0], dz = kAt[s][1];
        // Place 0 gets the negative offset and place 1 the positive one. Side 0, with at (-1, 0),
        // has its places at (1.5, 0, 0.25) and (1.5, 0, 0.75); side 1 has them at (0.25, 0, 1.5)
        // and (0.75, 0, 1.5). The coordinates are exact in binary, which the tie cases of the
        // nearest-place test rely on.
        const float side = i == 0 ? -0.25f : 0.25f;
        // One cell out from the centre against the at axis, spread across the face.
        const CKVector3 pos{0.5f - dx + (dz != 0.0f ? side : 0.0f), 0.0f, 0.5f - dz + (dx != 0.0f ? side : 0.0f)};
        const CKMatrix m = Facing(pos, {dx, 0.0f, dz});
        CSGBranch& node = m_Nodes->m_Spots[s][i];
        node.SetMatrix(&m);
        m_Nodes->m_Root.AddChild(&node);
        m_aSpots[s][i].m_pNode = &node;
        m_Block.m_aHotSpots[s][i] = &m_aSpots[s][i];
      }
    }
    // Has to follow the loop: the matrices set above are local ones, and the world matrices are
    // derived from them and the root here.
    m_Nodes->m_Root.RefreshWorldMatrix(true);
  }
  // Undoes SetUp from the inside out. The pushers go first, while their heroes still exist; then
  // the global pointers to the fixture's members are cleared, the graph and nodes are destroyed,
  // and HeroFixture cleans up last.
  void TearDown() override {
    m_Block.FreeAllPushers();
    m_Game.m_apGroups[1] = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    m_Graph.reset();
    m_Nodes.reset();
    HeroFixture::TearDown();
  }
  // Pushers on every place of side `side`, arrived (heroes 0 and 1).
  void HoldSide(std::uint8_t side, bool arrived = true) {
    m_Block.m_u8HeldSide = m_Block.m_u8LastSide = side;
    for (std::uint8_t i = 0; i < 2; ++i)
      if (CKPusherEntry* e = m_Block.AddPusher(m_Heroes[i], i)) e->m_u8Arrived = arrived ? 1 : 0;
  }
  // A snapshot with one count per event list, in list order. Counts only accumulate, so callers
  // take one before and one after and compare the differences.
  std::vector<std::uint32_t> FireCounts() const {
    std::vector<std::uint32_t> out;
    for (const CKEventList& list : m_Block.m_aLists) out.push_back(list.GetFireCount());
    return out;
  }

  CKZqGameManager m_Game;
  struct Nodes {
    CSGBranch m_Root, m_Fill, m_Visible;
    DrawnBranch m_Block;
    CSGBranch m_Spots[4][2];
  };
  // Optional so that TearDown can destroy the nodes and the graph at a chosen moment, before
  // HeroFixture's own tear-down, rather than when the fixture object dies.
  std::optional<Nodes> m_Nodes;
  std::optional<herotest::OneNodeGraph> m_Graph;
  // Indexed by side, then place, like m_Nodes->m_Spots and m_Block.m_aHotSpots; the three must
  // agree for the expected places in the tests to hold.
  CSGHotSpot m_aSpots[4][2];
  CKHkPushObstacle m_Block;
  herotest::TestClock m_Clock;
};

TEST(PushObstacle, RegistersAsItsTypeAndTakesPushersFromAPoolThatHoldsThem) {
  CKHkPushObstacle block;
  EXPECT_EQ(CKHkPushObstacle::kTypeId, 2114u);
  EXPECT_EQ(block.GetClassId(), 33u);
  for (TypeId kind : {2114u, 3458u, 2u, 766u, 1022u, 12u}) EXPECT_TRUE(block.IsKindOf(kind)) << kind;
  ASSERT_LT(kPusherEntryPool, kSizePoolCount);
  EXPECT_GE(SizePoolElementSize(kPusherEntryPool), sizeof(CKPusherEntry));
  // Together with the check above this demands the tightest fit: the chosen pool holds an entry
  // and the next smaller one does not. Index 0 has no smaller pool to compare with. If
  // CKPusherEntry grows past its pool's element size, kPusherEntryPool has to move with it.
  if (kPusherEntryPool > 0) {
    EXPECT_LT(SizePoolElementSize(kPusherEntryPool - 1), sizeof(CKPusherEntry));
  }
}

TEST(PushObstacle, SideMessagesActYetAnswerNotHandledAndToggleChoosesTheStartMode) {
  CKHkPushObstacle block;
  // The message numbers do not follow the bit order: 0x998 drives bit 2 and 0x999 drives bit 1.
  // The argument is a pointer to a byte, 1 to enable and 0 to disable.
  const struct {
    std::uint16_t message;
    std::uint8_t bit;
  } sides[] = {{0x997, 0}, {0x998, 2}, {0x999, 1}, {0x99A, 3}};
  for (const auto& s : sides) {
    std::uint8_t on = 1, off = 0;
    // Starting from an empty mask and then from a full one shows that a message touches its own
    // bit alone. For 0x998 the mask goes from 0 to 4 when enabled, and from 0xF to 0xB when
    // disabled.
    block.m_u8Sides = 0;
    EXPECT_EQ(block.HandleMessage(s.message, &on), 1);
    EXPECT_EQ(block.m_u8Sides, 1u << s.bit) << std::hex << s.message;
    block.m_u8Sides = 0xF;
    EXPECT_EQ(block.HandleMessage(s.message, &off), 1);
    EXPECT_EQ(block.m_u8Sides, 0xFu & ~(1u << s.bit));
  }
  CSGBranch fill;
  // The low two bits choose the start mode and the next four are the side mask. Bit 0 gives 0 and
  // wins over bit 1; bit 1 gives 255, but falls back to 1 without a fill; neither bit gives 1. For
  // 0x16 the low bits are 2 and the rest, shifted down by two, is 5, so sides 0 and 2 are enabled.
  const struct {
    std::uint8_t mode;
    bool fill;
    std::uint8_t start;
    std::uint8_t sides;
  } toggles[] = {{0x01, false, 0, 0}, {0x02, false, 1, 0}, {0x02, true, 255, 0}, {0x03, true, 0, 0},
                 {0x00, true, 1, 0}, {0x3C, false, 1, 0xF}, {0x14 | 0x02, true, 255, 0x5}};
  for (const auto& t : toggles) {
    block.m_u8ModeOn = t.mode;
    block.m_pFill = t.fill ? &fill : nullptr;
    // Two different values, one of them negative, so that swapped axes or a lost sign would show
    // up in the offsets.
    block.m_i8StartX = 3;
    block.m_i8StartZ = -2;
    block.Toggle(true);
    EXPECT_EQ(block.m_u8StartMode, t.start) << int(t.mode) << " fill " << t.fill;
    EXPECT_EQ(block.m_u8Sides, t.sides);
    EXPECT_EQ(block.m_i8OffsetX, 3);
    EXPECT_EQ(block.m_i8StepEndZ, -2);
  }
  // The start cell is still (3, -2) here, so the zero below shows that switching off does not take
  // the recorded start.
  block.m_pFill = nullptr;
  block.Toggle(false);
  EXPECT_EQ(block.m_i8OffsetX, 0) << "off: the offsets are cleared";
}

// The block begins in kNone, the one state from which 0x996 may start the appearance. The message
// answers 0 in both cases, so the caller cannot tell from the answer whether anything started.
TEST_F(PushObstacleTest, AppearOnlyStartsWhenNoStateRuns) {
  EXPECT_EQ(m_Block.HandleMessage(0x996, nullptr), 0);
  EXPECT_EQ(m_Block.GetState(), CKHkPushObstacle::kAppear);
  m_Block.SwitchState(nullptr, CKHkPushObstacle::kIdle);
  EXPECT_EQ(m_Block.HandleMessage(0x996, nullptr), 0);
  EXPECT_EQ(m_Block.GetState(), CKHkPushObstacle::kIdle) << "a running state is left alone";
}

TEST_F(PushObstacleTest, EachStepFiresTheOneListOfItsWorldDirection) {
  const struct {
    std::uint8_t side;
    std::int8_t dx, dz;
    std::uint32_t list;
  } cases[] = {{0, -1, 0, CKHkPushObstacle::kOnStepMinusX},
               {1, 0, -1, CKHkPushObstacle::kOnStepMinusZ},
               {2, 1, 0, CKHkPushObstacle::kOnStepPlusX},
               {3, 0, 1, CKHkPushObstacle::kOnStepPlusZ}};
  for (const auto& c : cases) {
    // Back to cell (0, 0), so that the offset after CommitStep is exactly the one step of this
    // side.
    m_Block.m_i8OffsetX = m_Block.m_i8OffsetZ = 0;
    m_Block.m_u8HeldSide = c.side;
    const std::vector<std::uint32_t> before = FireCounts();
    m_Block.CommitStep();
    const std::vector<std::uint32_t> after = FireCounts();
    EXPECT_EQ(m_Block.m_i8OffsetX, c.dx) << "side " << int(c.side);
    EXPECT_EQ(m_Block.m_i8OffsetZ, c.dz);
    // Every list is compared, not just the expected one, so a step that also fired a neighbouring
    // direction or an unrelated event would fail.
    for (std::uint32_t l = 0; l < CKHkPushObstacle::kListCount; ++l)
      EXPECT_EQ(after[l] - before[l], l == c.list ? 1u : 0u) << "side " << int(c.side) << " list " << l;
    EXPECT_TRUE(m_Block.Has(CKHkPushObstacle::kGridMoved));
  }
}

TEST_F(PushObstacleTest, TheFallEndsFilledWithNoStateAndAnAppearReplaysIt) {
  m_Block.m_pFill = &m_Nodes->m_Fill;
  m_Block.m_pVisible = &m_Nodes->m_Visible;
  // Start mode 1 is an unfilled block, which makes the change to 255 at the end of the fall
  // visible.
  m_Block.m_u8StartMode = 1;
  m_Block.SwitchState(&m_Clock, CKHkPushObstacle::kFall);
  ASSERT_EQ(m_Block.GetState(), CKHkPushObstacle::kFall);
  EXPECT_EQ(m_Block.m_aLists[CKHkPushObstacle::kOnFallStart].GetFireCount(), 1u);
  float t = 0.0f;
  // At most five frames of 0.1 seconds; the bound keeps the test from hanging if the fall does not
  // end, and the check after the loop then reports it.
  for (int f = 0; f < 5 && m_Block.GetState() != CKHkPushObstacle::kNone; ++f) {
    m_Clock.At(t += kDt, kDt);
    m_Block.Update(&m_Clock);
  }
  EXPECT_EQ(m_Block.GetState(), CKHkPushObstacle::kNone);
  EXPECT_EQ(m_Block.m_u8StartMode, 255);
  EXPECT_EQ(m_Block.m_aLists[CKHkPushObstacle::kOnFilled].GetFireCount(), 1u);
  EXPECT_TRUE(m_Nodes->m_Visible.IsFrozen()) << "the block is hidden";
  EXPECT_FALSE(m_Nodes->m_Fill.IsFrozen()) << "the fill is shown";
  // A filled block is in kNone, so 0x996 is accepted. It has to swap the two nodes back, or the
  // block would appear while still frozen.
  EXPECT_EQ(m_Block.HandleMessage(0x996, nullptr), 0);
  EXPECT_EQ(m_Block.GetState(), CKHkPushObstacle::kAppear);
  EXPECT_FALSE(m_Nodes->m_Visible.IsFrozen());
  EXPECT_TRUE(m_Nodes->m_Fill.IsFrozen());
}

TEST_F(PushObstacleTest, TheNearestPlaceBreaksTiesUpwardsAndKeepsWithinOneVertically) {
  // Passed in as 0, a valid side and place, so that the 255 expected in the last case must have
  // been written by the search.
  std::uint8_t side = 0, place = 0;
  EXPECT_EQ(m_Block.FindNearestHotSpot({1.5f, 0.0f, 0.5f}, &side, &place), CKHkPushObstacle::kNoDistance)
      << "nothing before the block's node was drawn";
  m_Nodes->m_Block.MarkDrawn(1);
  // At (1.5, 0, 0.5) both places of side 0 are 0.25 away. At (1.5, 0, 1.5) place 1 of side 0 and
  // place 1 of side 1 are both 0.75 away, and the later candidate wins. The height limit includes
  // 1.0 itself. When no place qualifies, side and place both come back as 255.
  const struct {
    CKVector3 point;
    std::uint8_t sides;
    std::uint8_t side, place;
  } cases[] = {
      {{1.5f, 0.0f, 0.5f}, 0xF, 0, 1},     // places 0 and 1 of side 0 tie: the higher place
      {{1.5f, 0.0f, 1.5f}, 0xF, 1, 1},     // side 0 place 1 and side 1 place 1 tie: the higher side
      {{1.5f, 0.0f, 1.5f}, 0xD, 0, 1},     // side 1 disabled
      {{1.5f, 1.0f, 0.5f}, 0xF, 0, 1},     // exactly 1.0 above
      {{1.5f, -1.01f, 0.5f}, 0xF, 255, 255},  // more than 1.0 below
  };
  for (const auto& c : cases) {
    m_Block.m_u8Sides = c.sides;
    const float d = m_Block.FindNearestHotSpot(c.point, &side, &place);
    EXPECT_EQ(side, c.side) << c.point.x << " " << c.point.y << " " << c.point.z;
    EXPECT_EQ(place, c.place);
    if (c.side == 255) {
      EXPECT_EQ(d, CKHkPushObstacle::kNoDistance);
    }
  }
}

TEST_F(PushObstacleTest, TheStepAcceleratesBrakesAndAContinuingPushKeepsItsSpeed) {
  // The speed factor is held between 0.1 and 1. Accelerating, 0.2 x 2.5 gives 0.5, and 0.5 x 2.5 =
  // 1.25 is cut to 1. Braking, (1 - 0.9) x 5 gives 0.5, and (1 - 0.99) x 5 = 0.05 is raised to
  // 0.1. The lower bound matters at both ends, as a factor of 0 at progress 0 would leave the
  // block standing for good.
  const struct {
    float progress;
    bool continuing;
    float amount;  // in frame lengths
  } cases[] = {
      {0.0f, false, 0.1f},   // at least a tenth
      {0.2f, false, 0.5f},   // dt x progress x 2.5
      {0.5f, false, 1.0f},   // full speed past 0.4
      {0.0f, true, 1.0f},    // a continuing push does not accelerate again
      {0.9f, true, 0.5f},    // the push will not go on: dt x (1 - progress) x 5
      {0.99f, false, 0.1f},  // braking never goes below a tenth
  };
  // A side is held but there are no pushers, so the push cannot go on into another cell. That is
  // why the case at 0.9 brakes although its continuing flag is set.
  m_Block.m_u8HeldSide = m_Block.m_u8LastSide = 0;
  for (const auto& c : cases) {
    m_Block.m_fProgress = c.progress;
    m_Block.SetFlag(CKHkPushObstacle::kContinuing, c.continuing);
    m_Clock.At(1.0f, kDt);
    m_Block.StepFrame(&m_Clock);
    // The table gives fractions of a frame, so 0.5 stands for 0.05 seconds at this frame length.
    EXPECT_NEAR(m_Block.m_fLastAmount, c.amount * kDt, 1e-5f) << c.progress << " " << c.continuing;
  }
}

TEST_F(PushObstacleTest, AStepPastTheCellGoesOnIntoTheNextCarryingItsExcess) {
  // Two arrived pushers together with the forced and blocked-in-place flags are what makes the
  // push decision say go on. Without any one of them the step would brake and end at the cell's
  // edge.
  HoldSide(0);
  m_Block.SetFlag(CKHkPushObstacle::kForced, true);
  m_Block.SetFlag(CKHkPushObstacle::kBlockedInPlace, true);
  m_Block.SetFlag(CKHkPushObstacle::kContinuing, true);
  // At full speed the frame adds 0.1, giving 1.05: one finished cell and 0.05 of the next.
  // Dropping the excess would make a long push stutter at each cell border.
  m_Block.m_fProgress = 0.95f;
  m_Clock.At(1.0f, kDt);
  // The pushers' animations have no length: the step counts one second, as without pushers.
  EXPECT_EQ(m_Block.StepFrame(&m_Clock), CKHkPushObstacle::kMove);
  EXPECT_NEAR(m_Block.m_fProgress, 0.05f, 1e-5f);
  EXPECT_TRUE(m_Block.Has(CKHkPushObstacle::kContinuing));
  // The offset runs ahead to the cell being entered, -1, while the step end stays at 0, the cell
  // just completed. Code that needs the block's settled place must not read the offset during a
  // step.
  EXPECT_EQ(m_Block.m_i8OffsetX, -1) << "the next cell is committed";
  EXPECT_EQ(m_Block.m_i8StepEndX, 0);
}

TEST_F(PushObstacleTest, ThePushDecisionFollowsPushersLeadersSidesAndTheWay) {
  // Team: hero 0 leads, heroes 1 and 2 follow; two places a side.
  enum Setup { kNoPushers, kAllForced, kAllForcedSideOff, kOneNotArrived, kNotBlockedYet, kHeroAhead, kHeroAheadCrushing };
  // 255 means no change of state. A push that may start answers 2, and one that is refused, by a
  // disabled side or a hero in the way, answers 3. A pusher still on its way or a missing
  // blocked-in-place flag gives 255, even when the push is forced.
  const struct {
    Setup setup;
    std::uint8_t expected;
  } cases[] = {{kNoPushers, 255}, {kAllForced, 2},     {kAllForcedSideOff, 3}, {kOneNotArrived, 255},
               {kNotBlockedYet, 255}, {kHeroAhead, 3}, {kHeroAheadCrushing, 2}};
  for (const auto& c : cases) {
    // The block is shared by all the cases, so pushers, flags, options, sides and the third hero's
    // position are put back before each one.
    m_Block.FreeAllPushers();
    m_Block.m_u16State = 0;
    m_Block.m_u8Options = 0;
    m_Block.m_u8Sides = 0xF;
    m_Block.m_u8HeldSide = 0;
    m_Heroes[2]->m_position = {4.0f, 0.0f, 6.0f};
    if (c.setup != kNoPushers) {
      HoldSide(0, c.setup != kOneNotArrived);
      m_Block.SetFlag(CKHkPushObstacle::kForced, true);
      if (c.setup != kNotBlockedYet) m_Block.SetFlag(CKHkPushObstacle::kBlockedInPlace, true);
    }
    // 0xE clears bit 0, the side being held.
    if (c.setup == kAllForcedSideOff) m_Block.m_u8Sides = 0xE;
    // Side 0 pushes towards -X, so the next cell is centred at x = -0.5, and the hero at (-0.4,
    // 0.3, 0.6) stands in it. A crushing block ignores him and goes on.
    if (c.setup == kHeroAhead || c.setup == kHeroAheadCrushing) m_Heroes[2]->m_position = {-0.4f, 0.3f, 0.6f};
    if (c.setup == kHeroAheadCrushing) m_Block.m_u8Options = CKHkPushObstacle::kOptCrushing;
    EXPECT_EQ(m_Block.DecidePush(), c.expected) << "case " << int(c.setup);
  }
}

TEST_F(PushObstacleTest, TheFallDecisionNeedsAFillAHoleAllInPlaceAndNobodyUnder) {
  // Option 8 makes the hole count as found: the ground is not probed here.
  const struct {
    bool fill;
    bool allInPlace;
    std::uint8_t options;
    bool heroUnder;
    std::uint8_t expected;
  } cases[] = {
      {false, true, 8, false, 255},  // no fill: never falls
      {true, true, 8, false, 4},
      {true, false, 8, false, 255},  // nobody pushing and not all in place
      {true, true, 8, true, 3},      // a hero under the hole
      {true, true, 8 | 2, true, 4},  // a crushing block falls on it
  };
  // A hole of one cell, centred two cells from the block at (0.5, -1.5). The hero at (0.6, 0,
  // -1.4) is inside it; the parking place at (4, 0, 6) is far outside.
  m_Block.m_u8HoleX = m_Block.m_u8HoleZ = 1;
  m_Block.m_i8HoleOffsetX = 0;
  m_Block.m_i8HoleOffsetZ = -2;  // the node's at axis is +Z: the hole is two cells toward -Z
  for (const auto& c : cases) {
    m_Block.FreeAllPushers();
    m_Block.m_u16State = 0;
    m_Block.m_u8Options = c.options;
    m_Block.m_pFill = c.fill ? &m_Nodes->m_Fill : nullptr;
    // Both pushers are present in every case; the flag decides only whether they have arrived. It
    // is not forced, and no control is set for the leader here, so a fall has to come from
    // everyone being in place.
    HoldSide(3, c.allInPlace);
    m_Heroes[2]->m_position = c.heroUnder ? CKVector3{0.6f, 0.0f, -1.4f} : CKVector3{4.0f, 0.0f, 6.0f};
    EXPECT_EQ(m_Block.DecideFall(), c.expected) << c.fill << c.allInPlace << int(c.options) << c.heroUnder;
  }
}

TEST_F(PushObstacleTest, AHeroIsCaughtAheadOfTheStepOnlyAgainstAWallAndUnderTheFall) {
  m_Block.m_u8HeldSide = 0;  // pushing toward -X
  CKHkHero* hero = m_Heroes[2];
  // A hero is caught when he is in the cell ahead and the one after it gives him no room. From 0.5
  // he is in the cell at -0.5, with open ground at -1.5. From -3.5 he is in the cell at -4.5, and
  // the next, at -5.5, is off the graph. At x = -2.6 he is on the pushers' side, where the block
  // moves away from him.
  const struct {
    float startX;
    float heroX;
    bool caught;
  } cases[] = {
      {0.5f, -0.4f, false},  // the cell beyond is open ground of the graph
      {-3.5f, -4.4f, true},  // the cell beyond lies outside every graph node
      {-3.5f, -2.6f, false}, // behind the block
  };
  for (const auto& c : cases) {
    m_Block.m_vStart = {c.startX, 0.0f, 0.5f};
    hero->m_position = {c.heroX, 0.0f, 0.45f};
    EXPECT_EQ(m_Block.OnContactWhilePushing(hero), c.caught) << c.startX << " " << c.heroX;
  }
  m_Block.m_vStart = {0.5f, 0.0f, 0.5f};
  m_Block.m_u8HoleX = 1;
  m_Block.m_u8HoleZ = 1;
  m_Block.m_i8HoleOffsetZ = -2;
  // The hole covers z from -2 to -1, so -1.3 is under the fall. The second position, z = -0.3,
  // lies in the cell between the block and the hole and must not count.
  hero->m_position = {0.7f, 0.0f, -1.3f};
  EXPECT_TRUE(m_Block.IsHeroUnderFall(hero));
  hero->m_position = {0.7f, 0.0f, -0.3f};
  EXPECT_FALSE(m_Block.IsHeroUnderFall(hero));
}

TEST_F(PushObstacleTest, TheSideVolumeIsPlacedOnlyWithExactlyTwoPushers) {
  CKBoundingSphere volume;
  // The volume is a local object that m_Block outlives, so the pointer is cleared again at the end
  // of the test.
  m_Block.m_pSideVolume = &volume;
  m_Block.m_fSideVolumeHeight = 2.0f;
  m_Block.m_u8SizeX = 2;
  for (std::uint32_t pushers : {1u, 2u, 3u}) {
    m_Block.FreeAllPushers();
    // Clears kHolding from the previous round, so the check after SettleSide proves that this call
    // set it. The identity given to the volume does the same for its position: an untouched volume
    // reads 0.
    m_Block.m_u16State = 0;
    CKMatrix m;
    MatrixSetIdentity(&m);
    volume.SetMatrix(&m);
    m_Block.m_u8HeldSide = 0;
    for (std::uint32_t i = 0; i < pushers; ++i)
      m_Block.AddPusher(m_Heroes[i], static_cast<std::uint8_t>(i % 2))->m_u8Arrived = 1;
    const std::uint32_t before = m_Block.m_aLists[CKHkPushObstacle::kOnAllInPlace].GetFireCount();
    m_Block.SettleSide();
    // The all-in-place event fires once whatever the number of pushers; it is the volume alone
    // that depends on there being exactly two.
    EXPECT_EQ(m_Block.m_aLists[CKHkPushObstacle::kOnAllInPlace].GetFireCount(), before + 1);
    EXPECT_TRUE(m_Block.Has(CKHkPushObstacle::kHolding));
    const GfxV3d& at = volume.GetModellingMatrix()->pos;
    if (pushers == 2) {
      // Side 0: half the block's size along its local x, at half the volume's height.
      EXPECT_FLOAT_EQ(at.x, 1.0f);
      EXPECT_FLOAT_EQ(at.y, 1.0f);
      EXPECT_FLOAT_EQ(at.z, 0.0f);
    } else {
      EXPECT_FLOAT_EQ(at.x, 0.0f) << pushers << " pushers";
      EXPECT_FLOAT_EQ(at.y, 0.0f);
    }
  }
  m_Block.FreeAllPushers();
  m_Block.m_pSideVolume = nullptr;
}

TEST_F(PushObstacleTest, AHeroBeyondThePlacesOfASideIsNeverOfferedNorPlaced) {
  m_Nodes->m_Block.MarkDrawn(1);
  m_Block.m_u8PlaceCount = 2;
  // Hero 2 has team index 2, and two places serve indices 0 and 1. He stands right at side 0, so
  // distance cannot be the reason for the refusal.
  CKHkZqHero* third = m_Heroes[2];
  third->m_position = {1.5f, 0.0f, 0.5f};
  EXPECT_EQ(m_Block.Grab(third), 1);
  EXPECT_EQ(m_Block.m_pPushers, nullptr);
  EXPECT_EQ(m_Block.m_u8HeldSide, CKHkPushObstacle::kNone);
  // A side whose places outnumber the team: placing walks only the team's heroes.
  m_Block.m_u8PlaceCount = 3;
  // The place count is the bound for indexing both the hot spots of a side and the hero
  // animations, so all of them grow to three along with it. The added spot is a second pointer to
  // place 0.
  for (std::vector<CSGHotSpot*>& side : m_Block.m_aHotSpots) side.push_back(side[0]);
  m_Block.m_HeroAnims.assign(3, nullptr);
  m_Heroes[0]->m_position = {1.5f, 0.0f, 0.5f};
  EXPECT_EQ(m_Block.Grab(m_Heroes[0]), 0);
  EXPECT_LE(m_Block.PusherCount(), 3u);
  for (const CKPusherEntry* e = m_Block.m_pPushers; e; e = e->m_pNext) EXPECT_LT(e->m_pHero->GetTeamIndex(), 3);
  // Releasing has to detach the heroes as well as drop the entries; a hero left attached could not
  // be placed again, as the loop below checks.
  m_Block.ReleasePushers(true);
  EXPECT_EQ(m_Block.m_pPushers, nullptr);
  for (CKHkZqHero* hero : m_Heroes) EXPECT_FALSE(hero->IsAttached());
}

TEST_F(PushObstacleTest, SwitchingPlacesTheBlockByItsStartModeAndFreezingHidesIt) {
  m_Block.m_pFill = &m_Nodes->m_Fill;
  m_Block.m_pVisible = &m_Nodes->m_Visible;
  // The block and its fill are shown in turn: exactly one of the two nodes is unfrozen after each
  // message. 0x99C reads the on mode and 0x99B the off mode.
  const struct {
    std::uint16_t message;
    std::uint8_t modeOn, modeOff;
    std::uint8_t state;
    bool visible;
  } cases[] = {
      {0x99C, 0x00, 0x00, CKHkPushObstacle::kIdle, true},  // on, idle
      {0x99C, 0x01, 0x00, CKHkPushObstacle::kNone, true},  // on, placed: waits for 0x996
      {0x99C, 0x02, 0x00, CKHkPushObstacle::kNone, false}, // on, filled: the fill stands in the hole
      {0x99B, 0x00, 0x02, CKHkPushObstacle::kNone, false}, // off, filled
  };
  for (const auto& c : cases) {
    // Every case begins in a running state, so a kNone or kIdle afterwards is the work of the
    // message and not left over from the start.
    m_Block.SwitchState(nullptr, CKHkPushObstacle::kMove);
    m_Block.m_u8ModeOn = c.modeOn;
    m_Block.m_u8ModeOff = c.modeOff;
    EXPECT_EQ(m_Block.HandleMessage(c.message, nullptr), 0);
    EXPECT_EQ(m_Block.GetState(), c.state) << std::hex << c.message << " " << int(c.modeOn);
    EXPECT_EQ(!m_Nodes->m_Visible.IsFrozen(), c.visible);
    EXPECT_EQ(!m_Nodes->m_Fill.IsFrozen(), !c.visible);
  }
  // 0x99D forces a push only while pushers move the block.
  m_Block.SwitchState(nullptr, CKHkPushObstacle::kMove);
  m_Block.HandleMessage(0x99D, nullptr);
  EXPECT_FALSE(m_Block.Has(CKHkPushObstacle::kForced));
  HoldSide(0);
  m_Block.HandleMessage(0x99D, nullptr);
  EXPECT_TRUE(m_Block.Has(CKHkPushObstacle::kForced));
  m_Block.HandleMessage(0x99E, nullptr);
  EXPECT_FALSE(m_Block.Has(CKHkPushObstacle::kForced));
  // 0x99F freezes: the update does nothing until 0x9A0.
  m_Block.HandleMessage(0x99F, nullptr);
  EXPECT_TRUE(m_Nodes->m_Visible.IsFrozen());
  // An exact comparison is right here, as a frozen block must not touch its progress at all. The
  // same clock frame is used again after 0x9A0, so the freeze is the one thing that differs
  // between the two updates.
  m_Block.m_fProgress = 0.5f;
  m_Clock.At(1.0f, kDt);
  m_Block.Update(&m_Clock);
  EXPECT_EQ(m_Block.m_fProgress, 0.5f);
  m_Block.HandleMessage(0x9A0, nullptr);
  EXPECT_FALSE(m_Nodes->m_Visible.IsFrozen());
  m_Block.Update(&m_Clock);
  EXPECT_GT(m_Block.m_fProgress, 0.5f);
}

TEST_F(PushObstacleTest, TheRecordReadsItsPlacesAnimationsAndHotSpotsInOrder) {
  CAnimationDictionary anims[2], block, fill, hint;
  CSGHotSpot spots[4][2];
  herotest::Refs& refs = m_Refs;
  // The record is written field by field in the order the loader reads it. Field widths matter as
  // much as order: a new field has to be added here at the same position and size as in the
  // loader, and countAt below shifts if it comes before the place count.
  kwn::KwnBytes b;
  b.Append(kwn::HookRecord({0, 0, kKwnNullRef}, kKwnNullRef, kKwnNullRef, kKwnNullRef));
  for (int l = 0; l < 11; ++l) b.U32(0);  // the event lists, empty
  for (int r = 0; r < 5; ++r) b.NullRef();  // collisions and volumes
  // The byte 2 is the place count. It governs two later stretches of the record: this many
  // animation references follow at once, and this many hot spots are read for each of the four
  // sides.
  b.F32(1.5f).U8(2).Ref(refs.Name(&anims[0])).Ref(refs.Name(&anims[1]));
  b.Ref(refs.Name(&block)).Ref(refs.Name(&fill));
  for (int r = 0; r < 6; ++r) b.NullRef();  // sounds, visible, fill, kept, follower, step ground
  for (auto& side : spots)
    for (CSGHotSpot& spot : side) b.Ref(refs.Name(&spot));
  for (int r = 0; r < 5; ++r) b.NullRef();  // dust, blocked, hands, impact, quake
  b.F32(0.8f).U8(2).U8(3).F32(0.0f).F32(1.25f).F32(1.0f).F32(0.5f).F32(2.0f);
  b.F32(0.5f).F32(0.5f).F32(0.5f);
  // The offsets are signed bytes: -3 is written as 253 and must come back as -3. The start cell
  // further down is stored the same way.
  b.U8(1).U8(2).U8(static_cast<std::uint8_t>(-3)).U8(4).U8(40);
  b.F32(0.6f).F32(0.2f).F32(0.3f).F32(0.0f).F32(0.7f);
  b.U8(0x01).U8(0x16).U8(static_cast<std::uint8_t>(-1)).U8(5).U8(0x21);
  b.NullRef().NullRef().NullRef().Ref(refs.Name(&hint));
  const kwn::Bytes bytes = b.Take();
  ASSERT_EQ(LoadFrom(m_Block, bytes), 1);
  EXPECT_FLOAT_EQ(m_Block.m_fSideVolumeHeight, 1.5f);
  ASSERT_EQ(m_Block.m_u8PlaceCount, 2);
  EXPECT_EQ(m_Block.m_HeroAnims, (std::vector<CAnimationDictionary*>{&anims[0], &anims[1]}));
  EXPECT_EQ(m_Block.m_pBlockAnims, &block);
  EXPECT_EQ(m_Block.m_pFillAnims, &fill);
  for (int s2 = 0; s2 < 4; ++s2)
    for (int i = 0; i < 2; ++i) EXPECT_EQ(m_Block.m_aHotSpots[s2][i], &spots[s2][i]) << s2 << " " << i;
  EXPECT_EQ(m_Block.m_u8SizeX, 2);
  EXPECT_EQ(m_Block.m_u8SizeZ, 3);
  EXPECT_FLOAT_EQ(m_Block.m_fGrabDistance, 1.25f);
  EXPECT_EQ(m_Block.m_i8HoleOffsetX, -3);
  EXPECT_EQ(m_Block.m_u8MinStick, 40);
  EXPECT_FLOAT_EQ(m_Block.m_fImpactTime, 0.7f);
  EXPECT_EQ(m_Block.m_u8ModeOn, 0x16);
  EXPECT_EQ(m_Block.m_i8StartX, -1);
  EXPECT_EQ(m_Block.m_i8StartZ, 5);
  EXPECT_EQ(m_Block.m_u8Options, 0x21);
  EXPECT_EQ(m_Block.m_pHintAnims, &hint);
  // Seeded with a non-null address that is not dereferenced here, so the null expected below must
  // have been written by the handler and cannot be the initial value.
  GfxAnimation* answer = reinterpret_cast<GfxAnimation*>(&hint);
  EXPECT_EQ(m_Block.HandleMessage(0x2666, &answer), 0);
  EXPECT_EQ(answer, nullptr) << "an empty list answers no animation";

  kwn::Bytes cut = bytes;
  // Three bytes less cuts into the last reference, after everything else has been read. The load
  // still has to fail and leave no hero animations behind, so a half-read record does not pass for
  // a complete one.
  cut.resize(cut.size() - 3);
  CKHkPushObstacle shortened;
  EXPECT_EQ(LoadFrom(shortened, cut), 0);
  EXPECT_TRUE(shortened.m_HeroAnims.empty());
  // A place count the record cannot hold reads nothing more.
  kwn::Bytes huge = bytes;
  // The header, eleven event lists, five references and one float come first: 24 + 44 + 20 + 4 =
  // 92. The assertion below confirms that this offset holds the place count before it is
  // overwritten.
  const std::size_t countAt = 24 + 11 * 4 + 5 * 4 + 4;
  ASSERT_EQ(huge[countAt], 2);
  // 255 places would need 1020 bytes for the animation references alone, more than the whole
  // record holds. The count has to be checked against what is left before anything is sized or
  // read by it.
  huge[countAt] = 255;
  CKHkPushObstacle big;
  EXPECT_EQ(LoadFrom(big, huge), 0);
  EXPECT_TRUE(big.m_HeroAnims.empty());
}

TEST_F(PushObstacleTest, ALeaderPushesWithTheStickTowardsItsFacingOrLetsGo) {
  CKHkZqHero* leader = m_Heroes[0];
  m_Block.m_u8MinStick = 40;
  // Hero 0 is the one leader on the side, so the count is 1 or 0. A weak or backward stick stops
  // the push but keeps the hold; having no control at all ends the hold for both pushers. The
  // grace flag and the fall-at-once option each suspend that rule, and the leader then counts as
  // pushing.
  const struct {
    float amount;
    std::uint8_t magnitude;
    float dirZ;
    std::uint16_t flags;
    std::uint8_t options;
    std::int32_t pushing;
    std::uint32_t pushersLeft;
  } cases[] = {
      {1.0f, 100, 1.0f, 0, 0, 1, 2},
      {1.0f, 30, 1.0f, 0, 0, 0, 2},    // the stick under the record's minimum
      {1.0f, 100, -1.0f, 0, 0, 0, 2},  // pulling away
      {0.0f, 100, 1.0f, 0, 0, 0, 0},   // no control: the leader lets go, and the follower with it
      {0.0f, 100, 1.0f, CKHkPushObstacle::kGrace, 0, 1, 2},
      {0.0f, 100, 1.0f, 0, CKHkPushObstacle::kOptFallAtOnce, 1, 2},
  };
  for (const auto& c : cases) {
    m_Block.FreeAllPushers();
    // Assigns the whole state word, so the flags of the previous case are gone and the grace flag
    // is set just where the table asks for it.
    m_Block.m_u16State = c.flags;
    m_Block.m_u8Options = c.options;
    m_Block.m_u8LeaderCount = 0;
    HoldSide(0);
    leader->m_facing = {0.0f, 0.0f, 1.0f};
    leader->m_controlValueB = c.amount;
    leader->m_controlMagnitude = c.magnitude;
    leader->m_controlDirection = {0.0f, 0.0f, c.dirZ};
    EXPECT_EQ(m_Block.CountPushingLeaders(false), c.pushing) << c.amount << " " << int(c.magnitude) << " " << c.dirZ;
    EXPECT_EQ(m_Block.PusherCount(), c.pushersLeft);
    if (c.pushersLeft == 0) {
      EXPECT_EQ(m_Block.m_u8HeldSide, CKHkPushObstacle::kNone);
    }
  }
  leader->m_controlValueB = 0.0f;
  leader->m_controlMagnitude = 0;
}

TEST_F(PushObstacleTest, ALeaderNearAnEnabledPlaceIsClaimedUnlessAirborneOrBeyondTheSides) {
  m_Nodes->m_Block.MarkDrawn(1);
  m_Block.m_fGrabDistance = 1.0f;
  CKHkZqHero* leader = m_Heroes[0];
  // From (1.5, 0, 0.5) the nearest place is 0.25 away, within the grab distance of 1. With side 0
  // closed the next ones, such as (0.75, 0, 1.5), are 1.25 away. From x = 3.5 the nearest is just
  // over 2 away. With no places, even team index 0 is beyond the count.
  const struct {
    CKVector3 at;
    std::uint8_t sides;
    bool airborne;
    std::uint8_t places;
    bool claimed;
  } cases[] = {
      {{1.5f, 0.0f, 0.5f}, 0xF, false, 2, true},
      {{1.5f, 0.0f, 0.5f}, 0xE, false, 2, false},  // its side is disabled (the others are too far)
      {{1.5f, 0.0f, 0.5f}, 0xF, true, 2, false},   // in the air
      {{1.5f, 0.0f, 0.5f}, 0xF, false, 0, false},  // no place for team index 0
      {{3.5f, 0.0f, 0.5f}, 0xF, false, 2, false},  // too far
  };
  for (const auto& c : cases) {
    // A claim stays in the game manager until something replaces it, so without this the first
    // case would make the later ones look claimed.
    m_Game.m_aHeroClaims[0] = {};
    m_Block.m_u8Sides = c.sides;
    m_Block.m_u8PlaceCount = c.places;
    leader->m_position = c.at;
    // Changes the airborne bit alone; the hero's other bits in this word stay as the fixture left
    // them.
    leader->W(0) = c.airborne ? (leader->W(0) | heroflag::kW0Airborne) : (leader->W(0) & ~heroflag::kW0Airborne);
    m_Block.OfferToHeroes();
    EXPECT_EQ(m_Game.m_aHeroClaims[0].m_pObject == &m_Block, c.claimed) << c.at.x << " " << int(c.sides) << " "
                                                                         << c.airborne << " " << int(c.places);
    if (c.claimed) {
      EXPECT_EQ(m_Game.m_aHeroClaims[0].m_u8Kind, 1);
    }
  }
  leader->W(0) &= ~heroflag::kW0Airborne;
  m_Block.m_u8PlaceCount = 2;
}

TEST_F(PushObstacleTest, AGrabPlacesTheGrabberAtItsNearestPlaceAndTheTeamAtTheOthers) {
  m_Nodes->m_Block.MarkDrawn(1);
  CKHkZqHero* leader = m_Heroes[0];
  // About 0.11 from place 1 at (1.5, 0.75), while the follower below is about 0.18 from place 0 at
  // (1.5, 0.25). The grabber gets his place first and the team fills what is left, so hero 2 goes
  // without.
  leader->m_position = {1.6f, 0.0f, 0.8f};      // nearest to place 1 of side 0
  m_Heroes[1]->m_position = {1.6f, 0.0f, 0.1f};  // the follower near place 0
  m_Heroes[2]->m_position = {4.5f, 0.0f, 6.5f};
  EXPECT_EQ(m_Block.Grab(leader), 0);
  EXPECT_EQ(m_Block.m_u8HeldSide, 0);
  ASSERT_EQ(m_Block.PusherCount(), 2u);
  const CKPusherEntry* grabber = m_Block.FindPusher(leader);
  ASSERT_NE(grabber, nullptr);
  EXPECT_EQ(grabber->m_u8Place, 1);
  const CKPusherEntry* follower = m_Block.FindPusher(m_Heroes[1]);
  ASSERT_NE(follower, nullptr);
  EXPECT_EQ(follower->m_u8Place, 0);
  EXPECT_TRUE(m_Block.IsAttachedHere(leader));
  EXPECT_TRUE(m_pTeam->IsSwitchBlocked()) << "switching is locked while heroes are placed";
  EXPECT_EQ(m_Block.FindPusher(m_Heroes[2]), nullptr);
  // Another side asked for while one is held is remembered, not taken (three places a side now,
  // so that hero 2 has one).
  m_Block.m_u8PlaceCount = 3;
  // Next to place 0 of side 2, at (-0.5, 0, 0.25), across the block from the held side. Grab
  // answers 1, as it does for a refusal, so the pending flag and the requested side are what tell
  // the two apart.
  m_Heroes[2]->m_position = {-0.6f, 0.0f, 0.3f};
  EXPECT_EQ(m_Block.Grab(m_Heroes[2]), 1);
  EXPECT_TRUE(m_Block.Has(CKHkPushObstacle::kSideChangePending));
  EXPECT_EQ(m_Block.m_u8RequestedSide, 2);
  // Releasing also unlocks hero switching and gives up the held side. Any path that ends a hold
  // has to do both, or the player stays locked to one hero.
  m_Block.ReleasePushers(true);
  EXPECT_FALSE(m_pTeam->IsSwitchBlocked());
  EXPECT_EQ(m_Block.m_u8HeldSide, CKHkPushObstacle::kNone);
}

TEST_F(PushObstacleTest, TheHoleTurnsWithTheBlocksAtAxis) {
  m_Block.m_u8HoleX = 1;
  m_Block.m_u8HoleZ = 3;
  m_Block.m_i8HoleOffsetX = 1;
  m_Block.m_i8HoleOffsetZ = -2;
  m_Block.m_fBlockHeight = 2.0f;
  m_Block.m_fImpactHeight = 0.25f;
  // With at along +Z the hole centre is (0.5 + 1, 0.5 - 2) = (1.5, -1.5). With at along +X the
  // right axis is -Z, so the centre is (0.5 - 2, 0.5 - 1) = (-1.5, -0.5), and the hole's length of
  // 3 now runs along world X, from -3 to 0. The height is 2 / 2 + 0.25 = 1.25.
  const struct {
    CKVector3 at;
    float x, z;           // the impact point (no ground service: half height + 0.25)
    float minX, maxX;     // the hole's box along world X
  } cases[] = {
      {{0.0f, 0.0f, 1.0f}, 1.5f, -1.5f, 1.0f, 2.0f},   // unturned: local x is world x
      {{1.0f, 0.0f, 0.0f}, -1.5f, -0.5f, -3.0f, 0.0f}, // a quarter turn: at is world +X
  };
  for (const auto& c : cases) {
    const CKMatrix m = Facing({0.5f, 0.0f, 0.5f}, c.at);
    m_Nodes->m_Block.SetMatrix(&m);
    // The hole is computed from the node's world matrix, so the new local matrix has no effect
    // until the root is refreshed.
    m_Nodes->m_Root.RefreshWorldMatrix(true);
    const CKVector3 p = m_Block.FallImpactPoint();
    EXPECT_NEAR(p.x, c.x, 1e-5f) << c.at.x;
    EXPECT_NEAR(p.y, 1.25f, 1e-5f);
    EXPECT_NEAR(p.z, c.z, 1e-5f);
    CKVector3 lo{}, hi{};
    m_Block.GetHoleBox(&lo, &hi);
    EXPECT_NEAR(lo.x, c.minX, 1e-5f);
    EXPECT_NEAR(hi.x, c.maxX, 1e-5f);
  }
}

TEST(PushObstacle, AfterLoadRefusesAMissingRequiredReferenceButNotTheOptionalOnes) {
  // AfterLoad only tests the references for presence: any address stands for an object.
  static int s_Object = 0;
  // Takes any pointer field by reference and casts the address to that field's own type, so one
  // helper serves all the reference types. The result must not be dereferenced.
  const auto give = [](auto*& field) { field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(&s_Object); };
  // Sets what a valid block needs with no options. The fill and the quake reference are left out
  // on purpose: the first case shows that a missing fill is accepted, and the last that option 4
  // makes the quake required.
  const auto complete = [&give](CKHkPushObstacle& b) {
    give(b.m_pFillCollision), give(b.m_pBlockCollision), give(b.m_pStepCollision), give(b.m_pKillVolume);
    give(b.m_pSideVolume), give(b.m_pBlockAnims), give(b.m_pSounds), give(b.m_pVisible), give(b.m_pFollower);
    give(b.m_pStepGround), give(b.m_pDust), give(b.m_pBlockedFx), give(b.m_pHandFx), give(b.m_pImpactFx);
    give(b.m_pSekens), give(b.m_pVibration), give(b.m_pMarkerFx), give(b.m_pHintAnims);
    b.m_HeroAnims.assign(2, nullptr);
    for (CAnimationDictionary*& list : b.m_HeroAnims) give(list);
  };
  // Has to run before each block goes out of scope, so that it is destroyed with no field still
  // holding the made-up address. A field added to the helper above must be added here too.
  const auto clear = [](CKHkPushObstacle& b) {
    b.m_pFillCollision = nullptr, b.m_pBlockCollision = nullptr, b.m_pStepCollision = nullptr;
    b.m_pKillVolume = b.m_pSideVolume = nullptr;
    b.m_pBlockAnims = b.m_pHintAnims = nullptr;
    b.m_pSounds = nullptr;
    b.m_pVisible = b.m_pDust = b.m_pBlockedFx = b.m_pHandFx = nullptr;
    b.m_pFollower = b.m_pStepGround = nullptr;
    b.m_pImpactFx = b.m_pMarkerFx = nullptr;
    b.m_pSekens = nullptr;
    b.m_pVibration = nullptr;
    b.m_HeroAnims.clear();
  };
  // Options change what is required: 32 waives the dust, 16 waives the hand and blocked effects,
  // and 4 adds the quake. Each drop is a lambda without captures, which is what lets it convert to
  // a plain function pointer.
  const struct {
    const char* what;
    std::uint8_t options;
    void (*drop)(CKHkPushObstacle&);
    std::int32_t result;
  } cases[] = {
      {"complete, no fill", 0, [](CKHkPushObstacle&) {}, 1},
      {"block collision", 0, [](CKHkPushObstacle& b) { b.m_pBlockCollision = nullptr; }, 0},
      {"hero animations", 0, [](CKHkPushObstacle& b) { b.m_HeroAnims[1] = nullptr; }, 0},
      {"dust", 0, [](CKHkPushObstacle& b) { b.m_pDust = nullptr; }, 0},
      {"dust with option 32", 32, [](CKHkPushObstacle& b) { b.m_pDust = nullptr; }, 1},
      {"hand particles", 0, [](CKHkPushObstacle& b) { b.m_pHandFx = nullptr; }, 0},
      {"blocked effects with option 16", 16,
       [](CKHkPushObstacle& b) { b.m_pHandFx = nullptr, b.m_pBlockedFx = nullptr; }, 1},
      {"quake with option 4", 4, [](CKHkPushObstacle&) {}, 0},
  };
  for (const auto& c : cases) {
    CKHkPushObstacle block;
    complete(block);
    block.m_u8Options = c.options;
    c.drop(block);
    EXPECT_EQ(block.AfterLoad(kModeLevel), c.result) << c.what;
    // Checked for refused blocks as well: loading must not start a state, whatever it answers.
    EXPECT_EQ(block.GetState(), CKHkPushObstacle::kNone);
    clear(block);
  }
}

}  // namespace
