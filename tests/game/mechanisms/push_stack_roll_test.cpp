// The rolling block: fleeing from leaders (three tries in order), rolling cell after cell until
// a cell refuses it, dropping into a fall, resting, a pull toward a step, and a top speed of 0.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/common/game_utils.h"
#include "game/hero/hero_flags.h"
#include "game/mechanisms/push_stack_variants.h"
#include "gfx/world/anim.h"
#include "physics/navigation/srv_path_finding.h"
#include "tests/game/mechanisms/push_stack_fixture.h"
#include "tests/support/collision_writer.h"

namespace {

using namespace pushtest;
using PS = CKHkPushStack;
using Roll = CKHkPushStackType1;

// Eight grounds a cell wide along x over z in [-4, 4] (strip i covers x from i - 4 to i - 3),
// at the given heights; an optional wall (both faces) across the strips at x = `wallX`.
class RollStrips {
 public:
  RollStrips(const std::array<float, 8>& heights, std::optional<float> wallX) {
    std::vector<CKBase*> grounds;
    for (int i = 0; i < 8; ++i) {
      const float x0 = static_cast<float>(i) - 4.0f;
      kwn::MeshRecord strip = collision_world::Flat(x0, -4.0f, x0 + 1.0f, 4.0f, heights[static_cast<std::size_t>(i)]);
      if (wallX && *wallX > x0 && *wallX <= x0 + 1.0f) {
        const auto a = static_cast<std::uint16_t>(strip.vertices.size());
        strip.vertices.push_back({*wallX, 0.0f, -4.0f});
        strip.vertices.push_back({*wallX, 0.0f, 4.0f});
        strip.heights.push_back({a, static_cast<std::uint16_t>(a + 1), 3.0f, 3.0f});
        strip.heights.push_back({static_cast<std::uint16_t>(a + 1), a, 3.0f, 3.0f});
      }
      grounds.push_back(m_World.Mesh<CGround>(strip, kwn::MeshKind::Ground));
    }
    const float big = 1000.0f;
    CKMeshKluster* cluster = m_World.Cluster(collision_world::Box(-big, -big, -big, big, big, big), grounds);
    m_World.Level({m_World.Sector(0, collision_world::Box(-big, -big, -big, big, big, big), cluster)});
    m_World.Refresh();
  }

 private:
  collision_world::Builder m_World;
};

// The block stands on the cell (x, z) at the ground height y (a ground contact lies a
// millimetre above its ground).
void ExpectCell(CKHkPushStack* stack, float x, float y, float z, const char* what) {
  const CKVector3 at = stack->GetWorldPosition();
  EXPECT_NEAR(at.x, x, 1e-4f) << what;
  EXPECT_NEAR(at.y, y, 2e-3f) << what;
  EXPECT_NEAR(at.z, z, 1e-4f) << what;
}

struct RollManager : CKZqGameManager {
  std::int32_t GetPlayerHealth(std::uint8_t teamIndex) override {
    (void)teamIndex;
    return 3;
  }
};

// A rolling block at (0.5, 0, 0.5) on the strips; heroes 0 and 1 are leaders, all heroes start
// far away. Hero 0 plays from a table of 37 one-second animations on its own blend layer.
struct RollTest : PushStackGridTest {
  void SetUp() override {
    PushStackGridTest::SetUp();
    for (std::size_t i = 0; i < m_aHeroAnims.size(); ++i) {
      m_aHeroAnims[i].m_fDuration = 1.0f;
      m_apHeroAnims[i] = &m_aHeroAnims[i];
    }
    m_HeroTable.SetRow(static_cast<std::uint32_t>(m_aHeroAnims.size()), m_apHeroAnims.data());
    m_Blender.SetSides(&m_aSides[0], &m_aSides[1]);
    m_Heroes[0]->m_animLayers[0].Init(&m_Blender);
    for (std::size_t i = 0; i < m_aOwnAnims.size(); ++i) {
      m_aOwnAnims[i].m_fDuration = 1.0f;
      m_apOwnAnims[i] = &m_aOwnAnims[i];
    }
    m_OwnTable.SetRow(static_cast<std::uint32_t>(m_aOwnAnims.size()), m_apOwnAnims.data());
    m_OwnBlender.SetSides(&m_aOwnSides[0], &m_aOwnSides[1]);
    m_Manager.m_apGroups[1] = m_pTeam;
    g_pYellowPages->m_pGameManager = &m_Manager;
    Away();
  }
  void TearDown() override {
    for (auto& stack : m_Stacks)
      if (stack) stack->m_pHolder = nullptr;
    for (CKHkZqHero* hero : m_Heroes)
      if (hero->IsAttached()) hero->DetachFromObject();
    m_Manager.ClearClaims();
    m_Stacks.clear();
    m_pStrips.reset();
    g_pYellowPages->m_pGameManager = &m_Game;
    m_Manager.m_apGroups[1] = nullptr;
    PushStackGridTest::TearDown();
  }
  void Away() {
    m_Heroes[0]->m_position = CKVector3{-3.5f, 0.0f, -3.5f};
    m_Heroes[1]->m_position = CKVector3{-3.5f, 0.0f, 3.5f};
    m_Heroes[2]->m_position = CKVector3{3.5f, 0.0f, 3.5f};
  }
  void Strips(const std::array<float, 8>& heights = {}, std::optional<float> wallX = std::nullopt) {
    m_pStrips.reset();
    m_pStrips = std::make_unique<RollStrips>(heights, wallX);
  }
  // A fresh group and one rolling block, idle at (0.5, 0, 0.5) with its grab points computed.
  Roll* Block(const kwn::RollingStackSpec& spec = {}, std::uint32_t options = 0) {
    m_Manager.ClearClaims();
    m_Stacks.clear();
    m_Nodes.clear();
    for (int x = -4; x < 4; ++x)
      for (int z = -4; z < 4; ++z) MarkCellAt(CKVector3{x + 0.5f, 0.0f, z + 0.5f}, false);
    MakeGroup();
    m_pGroup->m_HeroAnimations[0] = &m_HeroTable;
    auto* stack = static_cast<Roll*>(AddStack(std::make_unique<Roll>(), options, nullptr, kwn::RollingStackTail(spec)));
    Frame(*stack);  // the start placement
    stack->SetPosition(CKVector3{0.5f, 0.0f, 0.5f});
    stack->SwitchState(&m_Clock, PS::kIdle, PS::kIdle);
    Frame(*stack);  // the grab points
    return stack;
  }
  void Hold(Roll* stack, const CKVector3& control) {
    CKHkZqHero* hero = m_Heroes[0];
    hero->m_position = CKVector3{-0.5f, 0.0f, 0.5f};
    hero->m_facing = CKVector3{1.0f, 0.0f, 0.0f};
    ASSERT_TRUE(hero->AttachToObject(stack, 1));
    ASSERT_TRUE(m_pGroup->ClaimHeroSlot(stack, hero->GetTeamIndex()));
    hero->SetObjectDrivesAnimation(true);
    stack->m_pHolder = hero;
    stack->m_u32HolderSide = 0;
    stack->m_fHoldTime = PS::kHoldTime;
    stack->m_u8HolderGrabPoint = 0;
    stack->m_vControlDir = control;
    stack->m_u8ControlMagnitude = 255;
    hero->m_controlDirection = control;
    hero->m_controlMagnitude = 255;
    hero->m_controlValueB = 1.0f;
    hero->m_u32W[3] |= heroflag::kW3ControlsRefreshed;
  }
  std::string RunUntil(PS* stack, std::uint8_t until, int limit = 400) {
    std::string met = PS::StateName(stack->GetState());
    for (int i = 0; i < limit && stack->GetState() != until; ++i) {
      const std::uint8_t before = stack->GetState();
      Frame(*stack);
      if (stack->GetState() != before) met += std::string(" ") + PS::StateName(stack->GetState());
    }
    return met;
  }

  // The block plays its own animations (twelve of 1 s) through a blender of its own.
  void Animate(Roll* stack) {
    stack->m_pAnimationSet = &m_OwnTable;
    stack->m_OwnDriver.Init(&m_OwnBlender);
  }
  int OwnPlaying(Roll* stack) const { return stack->m_i32OwnAnimation; }

  std::unique_ptr<RollStrips> m_pStrips;
  std::array<GfxAnimation, 12> m_aOwnAnims{};
  std::array<GfxAnimation*, 12> m_apOwnAnims{};
  CAnimationDictionary m_OwnTable;
  CKAnmKeyFrameController m_aOwnSides[2];
  CKBlenderController m_OwnBlender;
  std::array<GfxAnimation, 37> m_aHeroAnims{};
  std::array<GfxAnimation*, 37> m_apHeroAnims{};
  CAnimationDictionary m_HeroTable;
  CKAnmKeyFrameController m_aSides[2];
  CKBlenderController m_Blender;
  RollManager m_Manager;
};

TEST_F(RollTest, RecordAndIdentity) {
  Strips();
  kwn::RollingStackSpec spec;
  spec.m_fFleeDistance = 2.25f;
  spec.m_fRestDuration = 0.75f;
  Roll* stack = Block(spec);
  EXPECT_FLOAT_EQ(stack->m_f32FleeDistance, 2.25f);
  EXPECT_FLOAT_EQ(stack->m_f32RollSpeedMax, 5.0f);
  EXPECT_FLOAT_EQ(stack->m_f32RollAcceleration, 50.0f);
  EXPECT_FLOAT_EQ(stack->m_f32RestDuration, 0.75f);
  for (std::uint32_t type : {2242u, 770u, 3458u, 1022u, 766u, 2u, 12u}) EXPECT_TRUE(stack->IsKindOf(type)) << type;
  EXPECT_EQ(Roll::kClassId, 35u);
  EXPECT_FALSE(stack->CanBePulled());
  EXPECT_EQ(stack->GetHoldAnimationIndex(), 1);
  EXPECT_EQ(stack->GetKindNumber(), 12);
  // The record ends before the rest dust: the load fails.
  auto truncated = std::make_unique<Roll>();
  kwn::Bytes tail = kwn::RollingStackTail(spec);
  tail.resize(tail.size() - 4);
  kwn::PushStackSpec base;
  base.m_Group = m_Refs.Name(m_pGroup.get());
  kwn::Bytes record = kwn::PushStackRecord(kwn::HookRecord(kwn::LifeFields{}, kKwnNullRef, kKwnNullRef, kKwnNullRef), base);
  record.insert(record.end(), tail.begin(), tail.end());
  EXPECT_EQ(LoadFrom(*truncated, record), 0);
}

// Hero 0 comes near from `hero`; the cells in `blocked` are taken; hero 1 stands at `other`.
TEST_F(RollTest, FleeTriesTheMajorAxisAwayThenTheOtherAxisAwayThenToward) {
  struct Case {
    const char* what;
    CKVector3 hero;
    std::vector<CKVector3> blocked;
    std::optional<CKVector3> other;
    std::optional<CKVector3> direction;  // none: it only rests
  };
  const CKVector3 east{1.5f, 0.0f, 0.5f}, north{0.5f, 0.0f, 1.5f}, south{0.5f, 0.0f, -0.5f};
  const std::vector<Case> cases = {
      {"from the west: east", {-0.3f, 0.0f, 0.5f}, {}, std::nullopt, CKVector3{1.0f, 0.0f, 0.0f}},
      {"from the north: south", {0.6f, 0.0f, 1.5f}, {}, std::nullopt, CKVector3{0.0f, 0.0f, -1.0f}},
      {"from the south-west, x larger: east", {-0.4f, 0.0f, 0.0f}, {}, std::nullopt, CKVector3{1.0f, 0.0f, 0.0f}},
      {"level on the minor axis counts as positive", {-0.3f, 0.0f, 0.5f}, {east}, std::nullopt,
       CKVector3{0.0f, 0.0f, 1.0f}},
      {"a hero on the second cell does not stop it", {-0.3f, 0.0f, 0.5f}, {east}, north,
       CKVector3{0.0f, 0.0f, 1.0f}},
      {"third: toward the hero's side", {-0.3f, 0.0f, 0.5f}, {east, north}, std::nullopt,
       CKVector3{0.0f, 0.0f, -1.0f}},
      {"a hero on the third cell stops it", {-0.3f, 0.0f, 0.5f}, {east, north}, south, std::nullopt},
      {"all three taken", {-0.3f, 0.0f, 0.5f}, {east, north, south}, std::nullopt, std::nullopt},
      {"a hero on the first cell stops it", {-0.3f, 0.0f, 0.5f}, {north, south}, east, std::nullopt},
  };
  Strips();
  for (const Case& c : cases) {
    Away();
    Roll* stack = Block();
    for (const CKVector3& cell : c.blocked) MarkCellAt(cell, true);
    if (c.other) m_Heroes[1]->m_position = *c.other;
    m_Heroes[0]->m_position = c.hero;
    Frame(*stack);
    if (c.direction) {
      EXPECT_EQ(stack->GetState(), PS::kMove) << c.what;
      ExpectNear(stack->m_vPushDir, *c.direction, c.what);
      EXPECT_FALSE(stack->IsResting()) << c.what;
    } else {
      EXPECT_EQ(stack->GetState(), PS::kIdle) << c.what;
      EXPECT_TRUE(stack->IsResting()) << c.what;
      ExpectNear(stack->GetWorldPosition(), CKVector3{0.5f, 0.0f, 0.5f}, c.what);
    }
  }
}

TEST_F(RollTest, ResolvesRestsAndFleesAgainOnlyAfterItsRest) {
  Strips();
  kwn::RollingStackSpec spec;
  spec.m_fRestDuration = 0.3f;
  Roll* stack = Block(spec);
  MarkCellAt(CKVector3{1.5f, 0.0f, 0.5f}, true);
  MarkCellAt(CKVector3{0.5f, 0.0f, 1.5f}, true);
  MarkCellAt(CKVector3{0.5f, 0.0f, -0.5f}, true);
  m_Heroes[0]->m_position = CKVector3{-0.3f, 0.0f, 0.5f};
  Frame(*stack);
  ASSERT_TRUE(stack->IsResting());
  MarkCellAt(CKVector3{1.5f, 0.0f, 0.5f}, false);
  // Resting, the block ignores the hero until its rest time has passed.
  Frame(*stack, 10);
  EXPECT_EQ(stack->GetState(), PS::kIdle);
  EXPECT_TRUE(stack->IsResting());
  const std::string met = RunUntil(stack, PS::kMove, 30);
  EXPECT_EQ(met, "Idle Move");
  EXPECT_FALSE(stack->IsResting());
}

// A roll started by a flee from the west goes east cell after cell until a cell refuses it.
TEST_F(RollTest, RollGoesOnUntilACellRefusesIt) {
  struct Case {
    const char* what;
    std::array<float, 8> heights;
    std::optional<float> wall;
    std::optional<CKVector3> taken;
    std::optional<CKVector3> heroOnTheWay;
    float endX;
  };
  const std::vector<Case> cases = {
      {"level to the end of the ground", {}, std::nullopt, std::nullopt, std::nullopt, 3.5f},
      {"a step up of 0.15 h", {0, 0, 0, 0, 0, 0, 0.15f, 0}, std::nullopt, std::nullopt, std::nullopt, 1.5f},
      {"a step below 0.15 h rolls on", {0, 0, 0, 0, 0, 0.1f, 0.1f, 0.1f}, std::nullopt, std::nullopt, std::nullopt, 3.5f},
      {"a wall across the way", {}, 3.0f, std::nullopt, std::nullopt, 2.5f},
      {"a taken cell", {}, std::nullopt, CKVector3{2.5f, 0.0f, 0.5f}, std::nullopt, 1.5f},
      {"heroes on later cells do not stop it", {}, std::nullopt, std::nullopt, CKVector3{2.5f, 0.0f, 0.5f}, 3.5f},
  };
  for (const Case& c : cases) {
    Strips(c.heights, c.wall);
    Away();
    Roll* stack = Block();
    if (c.taken) MarkCellAt(*c.taken, true);
    m_Heroes[0]->m_position = CKVector3{-0.3f, 0.0f, 0.5f};
    if (c.heroOnTheWay) m_Heroes[1]->m_position = *c.heroOnTheWay;
    Frame(*stack);
    const std::string met = RunUntil(stack, PS::kIdle, 400);
    EXPECT_EQ(stack->GetState(), PS::kIdle) << c.what << ": " << met;
    EXPECT_NEAR(stack->GetWorldPosition().x, c.endX, 1e-4f) << c.what;
    EXPECT_NEAR(stack->GetWorldPosition().z, 0.5f, 1e-4f) << c.what;
    EXPECT_TRUE(stack->IsResting()) << c.what;
  }
}

TEST_F(RollTest, SpeedRampsToTheTopSpeed) {
  Strips();
  kwn::RollingStackSpec spec;
  spec.m_fSpeedMax = 2.0f;
  spec.m_fAcceleration = 10.0f;
  Roll* stack = Block(spec);
  m_Heroes[0]->m_position = CKVector3{-0.3f, 0.0f, 0.5f};
  Frame(*stack);
  ASSERT_EQ(stack->GetState(), PS::kMove);
  float x = stack->GetWorldPosition().x;
  Frame(*stack);
  EXPECT_NEAR(stack->GetWorldPosition().x - x, 0.2f * 0.02f, 1e-5f) << "0.2 after the first step";
  Frame(*stack, 20);
  x = stack->GetWorldPosition().x;
  Frame(*stack);
  EXPECT_NEAR(stack->GetWorldPosition().x - x, 2.0f * 0.02f, 1e-5f) << "held at the top speed";
}

TEST_F(RollTest, ADropOfMoreThanAStepEndsInAFall) {
  // Strip 6 (x 2..3) lies a block height lower.
  Strips({0, 0, 0, 0, 0, 0, -1.0f, -1.0f});
  Roll* stack = Block();
  Animate(stack);
  m_Heroes[0]->m_position = CKVector3{-0.3f, 0.0f, 0.5f};
  const std::string met = RunUntil(stack, PS::kFall);
  ASSERT_EQ(stack->GetState(), PS::kFall) << met;
  EXPECT_EQ(met, "Idle Move Fall");
  EXPECT_EQ(OwnPlaying(stack), 6) << "no landing: the roll-end animation does not play";
  // It rolled level onto the lower cell and falls there.
  ExpectCell(stack, 2.5f, 0.0f, 0.5f, "over the drop");
  EXPECT_LT(stack->m_f32RestOrDrop, -0.15f);
  // The landing is the base block's (with an own animation set it waits for the landing
  // animation, which nothing plays on here).
  stack->m_pAnimationSet = nullptr;
  const std::string after = RunUntil(stack, PS::kIdle);
  EXPECT_EQ(stack->GetState(), PS::kIdle) << after;
  EXPECT_NEAR(stack->GetWorldPosition().y, -1.0f, 1e-3f);
  EXPECT_TRUE(stack->IsResting()) << "leaving Fall rests";
}

// The roll's start and end animations by the push's angle from the block's facing (+z).
TEST_F(RollTest, RollStartAndEndAnimationsByThePushAngle) {
  struct Case {
    const char* what;
    CKVector3 hero;
    int start, end;
  };
  const Case cases[] = {
      {"along the facing", {0.5f, 0.0f, -0.3f}, 3, 7},
      {"a quarter turn toward +x", {-0.3f, 0.0f, 0.5f}, 6, 10},
      {"against the facing", {0.5f, 0.0f, 1.3f}, 4, 8},
      {"a quarter turn toward -x", {1.3f, 0.0f, 0.5f}, 5, 9},
  };
  Strips();
  for (const Case& c : cases) {
    Away();
    Roll* stack = Block();
    Animate(stack);
    m_Heroes[0]->m_position = c.hero;
    Frame(*stack);
    ASSERT_EQ(stack->GetState(), PS::kMove) << c.what;
    EXPECT_EQ(OwnPlaying(stack), c.start) << c.what;
    for (int i = 0; i < 400 && stack->GetState() == PS::kMove; ++i) Frame(*stack);
    EXPECT_EQ(OwnPlaying(stack), c.end) << c.what;
    EXPECT_TRUE(stack->IsResting()) << c.what;
  }
}

TEST_F(RollTest, ATopSpeedOfZeroEndsTheRollOnItsFirstCell) {
  Strips();
  kwn::RollingStackSpec spec;
  spec.m_fSpeedMax = 0.0f;
  Roll* stack = Block(spec);
  m_Heroes[0]->m_position = CKVector3{-0.3f, 0.0f, 0.5f};
  Frame(*stack);
  ASSERT_EQ(stack->GetState(), PS::kMove);
  Frame(*stack);
  EXPECT_EQ(stack->GetState(), PS::kIdle);
  ExpectCell(stack, 1.5f, 0.0f, 0.5f, "on its target");
}

// Pushed by hero 0 from the west: the roll runs to the end of the ground; the holder pushes
// (animation 32) and, when the block rests, plays its roll end (35), then its hold animation.
TEST_F(RollTest, APushRollsOnAndTheHolderEndsInHold) {
  Strips();
  Roll* stack = Block();
  Hold(stack, CKVector3{1.0f, 0.0f, 0.0f});
  stack->SwitchState(&m_Clock, PS::kHold, 0);
  std::string met = RunUntil(stack, PS::kMove, 5);
  ASSERT_EQ(stack->GetState(), PS::kMove) << met;
  EXPECT_EQ(m_Heroes[0]->GetAppliedAnimation(), &m_aHeroAnims[Roll::kHeroPushed]);
  for (int i = 0; i < 400 && !stack->IsResting(); ++i) Frame(*stack);
  ASSERT_TRUE(stack->IsResting());
  EXPECT_EQ(stack->GetState(), PS::kMove) << "the holder is not back in its hold animation";
  EXPECT_NEAR(stack->m_f32RestOrDrop, 0.15f, 1e-6f) << "the rest timer starts at 0.15 h";
  ExpectCell(stack, 3.5f, 0.0f, 0.5f, "at the end of the ground");
  Frame(*stack);
  EXPECT_EQ(m_Heroes[0]->GetAppliedAnimation(), &m_aHeroAnims[Roll::kHeroRollEnd]);
  m_Heroes[0]->m_controlDirection = CKVector3{0.0f, 0.0f, 0.0f};
  m_Heroes[0]->m_controlMagnitude = 0;
  met = RunUntil(stack, PS::kHold, 200);
  EXPECT_EQ(stack->GetState(), PS::kHold) << met;
  EXPECT_EQ(stack->m_pHolder, m_Heroes[0]);
}

// Held, the block's node hangs under its holder's rig (standing on the block, turned a quarter):
// the roll still moves it cell by cell in the world and puts it on the last cell.
TEST_F(RollTest, AHeldBlockUnderARigRollsInWorldCells) {
  Strips();
  Roll* stack = Block();
  CSGBranch rig;
  const CKVector3 up{0.0f, 1.0f, 0.0f}, east{1.0f, 0.0f, 0.0f};
  rig.OrientUpAt(&up, &east);
  game::PlaceNode(&rig, CKVector3{0.5f, 0.0f, 0.5f});
  auto* node = static_cast<CSGBranch*>(stack->m_pNode);
  rig.AddChild(node);
  game::PlaceNode(node, CKVector3{0.0f, 0.0f, 0.0f});
  ExpectCell(stack, 0.5f, 0.0f, 0.5f, "on the rig");
  Hold(stack, CKVector3{1.0f, 0.0f, 0.0f});
  stack->SwitchState(&m_Clock, PS::kHold, 0);
  RunUntil(stack, PS::kMove, 5);
  ASSERT_EQ(stack->GetState(), PS::kMove);
  Frame(*stack, 10);
  const CKVector3 rolling = stack->GetWorldPosition();
  EXPECT_GT(rolling.x, 0.5f);
  EXPECT_LT(rolling.x, 3.5f);
  EXPECT_NEAR(rolling.z, 0.5f, 1e-4f) << "along the push only";
  for (int i = 0; i < 400 && !stack->IsResting(); ++i) Frame(*stack);
  ExpectCell(stack, 3.5f, 0.0f, 0.5f, "at the end of the ground");
  rig.RemoveChild(node);
}

// A pull toward a step up: a leader strains, with the flat tolerance it stays in Hold; the block
// never moves.
TEST_F(RollTest, APullTowardAStepUpNeverMovesIt) {
  for (std::uint32_t options : {0u, PS::kOptFlatTolerance}) {
    // The holder stands west of the block; the strip west of the holder is level, the block's
    // pull target two cells west lies 0.5 h up.
    Strips({0, 0, 0.5f, 0, 0, 0, 0, 0});
    Roll* stack = Block({}, options);
    Hold(stack, CKVector3{-1.0f, 0.0f, 0.0f});
    stack->SwitchState(&m_Clock, PS::kHold, 0);
    Frame(*stack, 3);
    EXPECT_EQ(stack->GetState(), options ? PS::kHold : PS::kStrain) << options;
    ExpectNear(stack->GetWorldPosition(), CKVector3{0.5f, 0.0f, 0.5f}, "not moved");
    stack->m_pHolder = nullptr;
    if (m_Heroes[0]->IsAttached()) m_Heroes[0]->DetachFromObject();
  }
}

}  // namespace
