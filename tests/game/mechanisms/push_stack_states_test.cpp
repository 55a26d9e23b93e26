// Push stacks played: the Hold decision, the Move animations, the states' transitions, falling,
// landing, the deadly ground, the outside control, and the joint lift's move kinds, gathering
// and pressing.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/common/game_utils.h"
#include "game/hero/hero_flags.h"
#include "gfx/world/anim.h"
#include "input_logic/input_block.h"
#include "render/anim_node.h"
#include "render/node_fx.h"
#include "render/sg_movable.h"
#include "tests/game/mechanisms/push_stack_fixture.h"
#include "tests/support/collision_writer.h"

namespace {

using namespace pushtest;
using PS = CKHkPushStack;

// Three grounds side by side along x over z in [-4, 4]: A (x below -1), B (-1 to 1, height 0)
// and C (x above 1). Block and holder stand on B.
class PushStepGround {
 public:
  // Lays the three meshes edge to edge at heights a, 0 and c, then wraps them in one cluster, one
  // sector and the level. Refresh comes last, once the whole level is in place.
  PushStepGround(float a, float c) {
    CGround* grounds[3] = {
        m_World.Mesh<CGround>(collision_world::Flat(-4.0f, -4.0f, -1.0f, 4.0f, a), kwn::MeshKind::Ground),
        m_World.Mesh<CGround>(collision_world::Flat(-1.0f, -4.0f, 1.0f, 4.0f, 0.0f), kwn::MeshKind::Ground),
        m_World.Mesh<CGround>(collision_world::Flat(1.0f, -4.0f, 4.0f, 4.0f, c), kwn::MeshKind::Ground)};
    // Index 0 is A, 1 is B and 2 is C. Tests flag or compare a ground through these pointers,
    // which are good only while this object lives.
    for (int i = 0; i < 3; ++i) m_apGrounds[i] = grounds[i];
    // Box bounds of 1000 reach far past the 8 by 8 floor, so a block that falls or stands beside
    // the ground is still inside the sector.
    const float big = 1000.0f;
    CKMeshKluster* cluster = m_World.Cluster(collision_world::Box(-big, -big, -big, big, big, big),
                                             {grounds[0], grounds[1], grounds[2]});
    m_World.Level({m_World.Sector(0, collision_world::Box(-big, -big, -big, big, big, big), cluster)});
    m_World.Refresh();
  }
  CGround* m_apGrounds[3] = {};

 private:
  collision_world::Builder m_World;
};

// The game manager of these tests: the heroes are alive (they may take objects) and the action
// (game action 3 of player 0) is down when told.
struct PushPressManager : CKZqGameManager {
  // Every team gets the same health, so the answer never depends on which hero asks.
  std::int32_t GetPlayerHealth(std::uint8_t teamIndex) override {
    (void)teamIndex;
    return 3;
  }
  // Gives 1 for the single pair of action 3 and player 0 while m_bDown is set. Any other action or
  // player reads as released.
  float GetActionValue(std::uint32_t action, std::uint8_t player) override {
    return action == 3 && player == 0 && m_bDown ? 1.0f : 0.0f;
  }
  bool m_bDown = false;
};

// A block at (0.5, 0, 0.5) held by hero 0 standing at (-0.5, 0, 0.5) and pushing toward +X.
// Hero 0 plays from an animation table of 37 entries of 1 s on a blend layer of its own; its
// rig is an animated node whose 25 animations last 0.5 s.
struct PushStatesTest : PushStackGridTest {
  // The base SetUp goes first, because the heroes, the team and the graphics engine used below
  // come from it. The tables point into this fixture's arrays, so an animation's index in its
  // array is also its number in the table, and tests can check a choice by address.
  void SetUp() override {
    PushStackGridTest::SetUp();
    // The holder's animations last twice as long as the rig's 0.5 s. With unequal lengths a test
    // can tell whether the rig is slowed to the holder's pace.
    for (std::size_t i = 0; i < m_aHeroAnims.size(); ++i) {
      m_aHeroAnims[i].m_fDuration = 1.0f;
      m_apHeroAnims[i] = &m_aHeroAnims[i];
    }
    m_HeroTable.SetRow(static_cast<std::uint32_t>(m_aHeroAnims.size()), m_apHeroAnims.data());
    for (std::size_t i = 0; i < m_aRigAnims.size(); ++i) {
      m_aRigAnims[i].m_fDuration = 0.5f;
      m_apRigAnims[i] = &m_aRigAnims[i];
    }
    m_RigTable.SetRow(static_cast<std::uint32_t>(m_aRigAnims.size()), m_apRigAnims.data());
    m_Blender.SetSides(&m_aSides[0], &m_aSides[1]);
    m_Heroes[0]->m_animLayers[0].Init(&m_Blender);
    m_RigNode.emplace();
    m_RigNode->SetController(&m_RigController);
    m_Manager.m_apGroups[1] = m_pTeam;
    // The global manager pointer now leads to a member of this fixture, so TearDown has to put the
    // base's m_Game back before this object goes.
    g_pYellowPages->m_pGameManager = &m_Manager;
    // All heroes are parked in a far corner. A leader standing on a target cell blocks the move,
    // so a hero left near x 1.5 would change the decisions under test.
    for (CKHkZqHero* hero : m_Heroes) hero->m_position = CKVector3{3.5f, 0.0f, 3.5f};
  }
  // Undoes links before it destroys what they join: first the stacks' hero pointers, then the
  // heroes' attachments, then the nodes' parents, and only then the stacks, the ground and the
  // rig. The base TearDown runs last, as the rig node needs the graphics engine it opened.
  void TearDown() override {
    for (auto& stack : m_Stacks)
      if (stack) stack->m_pHolder = stack->m_pPartner = stack->m_pSupporterA = stack->m_pSupporterB = nullptr;
    for (CKHkZqHero* hero : m_Heroes)
      if (hero->IsAttached()) hero->DetachFromObject();
    // A block's node may hang under the rig after a grab. It is taken out of its parent so that
    // neither node is destroyed while still linked to the other.
    for (auto& node : m_Nodes)
      if (CSGBranch* parent = node->GetParent()) parent->RemoveChild(node.get());
    m_Manager.ClearClaims();
    m_Stacks.clear();
    m_pSteps.reset();
    m_RigNode.reset();
    g_pYellowPages->m_pGameManager = &m_Game;
    m_Manager.m_apGroups[1] = nullptr;
    PushStackGridTest::TearDown();
  }
  void Steps(float a, float c) {
    // The old ground goes before the new one is built. Assigning alone would construct the new
    // level while the old one still stood. Ground pointers taken before this call are dead after
    // it.
    m_pSteps.reset();
    m_pSteps = std::make_unique<PushStepGround>(a, c);
  }
  // A fresh group (with the tables, and the rig when asked) and one block of it.
  CKHkPushStack* Block(std::uint32_t options = 0, bool withRig = false) {
    // A test may call this once per case, so everything the last block was tied to is released
    // first, in the same order as in TearDown. Any stack pointer from an earlier call is invalid
    // afterwards.
    m_Manager.ClearClaims();
    for (CKHkZqHero* hero : m_Heroes)
      if (hero->IsAttached()) hero->DetachFromObject();
    for (auto& node : m_Nodes)
      if (CSGBranch* parent = node->GetParent()) parent->RemoveChild(node.get());
    m_Stacks.clear();
    m_Nodes.clear();
    MakeGroup();
    // Only hero 0's entry is filled, so asking for an animation of another hero finds no table.
    m_pGroup->m_HeroAnimations[0] = &m_HeroTable;
    m_pGroup->m_pRigAnimations = &m_RigTable;
    if (withRig) m_pGroup->m_Rigs[0] = &*m_RigNode;
    CKHkPushStack* stack = MakeStack(options);
    Frame(*stack);  // the start placement
    // Cells are 1 wide with their centres on the halves, so x 0.5 is the last cell on B. One push
    // leads to x 1.5 on C, one pull to x -0.5, still on B.
    stack->SetPosition(CKVector3{0.5f, 0.0f, 0.5f});
    return stack;
  }
  // Hero 0 holds the block, held for the full half second, pushing toward +X.
  void Hold(CKHkPushStack* stack, const CKVector3& control = CKVector3{1.0f, 0.0f, 0.0f}) {
    // Writes the state that a finished grab would leave, without playing the Grab state. The
    // ASSERT lines need a void function and leave only this helper when they fail, so the calling
    // test runs on.
    CKHkZqHero* hero = m_Heroes[0];
    hero->m_position = CKVector3{-0.5f, 0.0f, 0.5f};
    hero->m_facing = CKVector3{1.0f, 0.0f, 0.0f};
    ASSERT_TRUE(hero->AttachToObject(stack, 1));
    ASSERT_TRUE(m_pGroup->ClaimHeroSlot(stack, hero->GetTeamIndex()));
    hero->SetObjectDrivesAnimation(true);
    stack->m_pHolder = hero;
    stack->m_u32HolderSide = 0;
    // The hold time starts at its full value, so a control given now counts at once instead of
    // after half a second of frames.
    stack->m_fHoldTime = PS::kHoldTime;
    stack->m_u8HolderGrabPoint = 0;
    // Only blocks made with a rig take this path; the others are moved without one.
    if (CSGMovable* rig = m_pGroup->GetRig(0)) {
      // As the grab leaves it: the rig at the block facing the push, the block under it.
      game::PlaceNode(rig, stack->GetWorldPosition());
      const CKVector3 up = game::kAxisY, at{1.0f, 0.0f, 0.0f};
      rig->OrientUpAt(&up, &at);
      rig->UpdateWorldMatrix();
      stack->AttachToRig(nullptr);
    }
    Control(stack, control);
  }
  // Fills both copies of the control. A test that calls a decision directly reads the stack's
  // copy, while a driver frame takes the hero's again, so both must agree. Magnitude 255 is a full
  // push and 0 is a released control.
  void Control(CKHkPushStack* stack, const CKVector3& direction, std::uint8_t magnitude = 255) {
    stack->m_vControlDir = direction;
    stack->m_u8ControlMagnitude = magnitude;
    // What the driver reads from the hero each frame: the hero's own controls, kept as they are.
    CKHkZqHero* hero = m_Heroes[0];
    hero->m_controlDirection = direction;
    hero->m_controlMagnitude = magnitude;
    // A value of 1 keeps the hero holding on; the partner test further down sets 0 to make a hero
    // let go.
    hero->m_controlValueB = 1.0f;
    hero->m_u32W[3] |= heroflag::kW3ControlsRefreshed;
  }
  // Finds the animation by address and gives its table index, or -1 when the hero plays nothing
  // from this table.
  int HeroPlaying(CKHkHero* hero) const {
    const GfxAnimation* applied = hero->GetAppliedAnimation();
    for (std::size_t e = 0; e < m_aHeroAnims.size(); ++e)
      if (applied == &m_aHeroAnims[e]) return static_cast<int>(e);
    return -1;
  }
  // Driver frames until the state is `until` (or `limit` frames); the states met, in order.
  std::vector<std::uint8_t> RunUntil(CKHkPushStack* stack, std::uint8_t until, int limit = 400) {
    // The list opens with the current state and grows by one name per change, looked at once per
    // frame. A state entered and left within one frame is not seen. Reaching the limit is no
    // failure here, so callers check the state themselves; 400 frames of 0.02 s are 8 s.
    std::vector<std::uint8_t> met{stack->GetState()};
    for (int i = 0; i < limit && stack->GetState() != until; ++i) {
      Frame(*stack);
      if (stack->GetState() != met.back()) met.push_back(stack->GetState());
    }
    return met;
  }

  std::unique_ptr<PushStepGround> m_pSteps;
  std::array<GfxAnimation, 37> m_aHeroAnims{};
  std::array<GfxAnimation*, 37> m_apHeroAnims{};
  std::array<GfxAnimation, 25> m_aRigAnims{};
  std::array<GfxAnimation*, 25> m_apRigAnims{};
  CAnimationDictionary m_HeroTable, m_RigTable;
  CKAnmKeyFrameController m_aSides[2];
  CKBlenderController m_Blender;
  // Scene nodes need the graphics engine the fixture opens.
  std::optional<CAnimatedNode> m_RigNode;
  CKAnmKeyFrameController m_RigController;
  PushPressManager m_Manager;
};

// Joins the state names with spaces, as in "Hold Move Idle", so a whole sequence is compared as
// one string and reads well when it fails.
std::string Names(const std::vector<std::uint8_t>& states) {
  std::string out;
  for (std::uint8_t s : states) out += std::string(out.empty() ? "" : " ") + PS::StateName(s);
  return out;
}

// ---- the Hold decision -----------------------------------------------------------------------------------------

TEST_F(PushStatesTest, HoldDecisionByHeightAndDirection) {
  // Two heights are needed because a push and a pull test different ground. A push takes the block
  // to x 1.5 on C. A pull keeps the block on B at x -0.5 but sends the holder back to x -1.5 on A.
  struct Case {
    const char* what;
    float a, c;  // heights behind the holder and ahead of the block (h = 1, tolerance 0.15)
    CKVector3 control;
    std::uint32_t options;
    std::uint8_t expected;
    std::uint32_t bits;  // of 3 (quarter turn), 4 (over the edge), 24 (let go after the move)
  };
  const CKVector3 push{1.0f, 0.0f, 0.0f}, pull{-1.0f, 0.0f, 0.0f}, side{0.0f, 0.0f, 1.0f};
  const std::uint32_t edge = PS::kOverEdge, letGo = PS::kLetGoAtMoveEnd, turn = PS::kQuarterTurn;
  // For a push, 0.1 lies within the 0.15 tolerance and moves, 0.5 strains, and 0.9 is past 0.85
  // and blocks. Downward, a full block of 1 goes over the edge, but 0.3 is neither level nor a
  // full drop and blocks. A pull onto the same 0.3 drop or a 0.5 step still moves.
  const Case cases[] = {
      {"level", 0.0f, 0.0f, push, 0, PS::kMove, 0},
      {"a drop: over the edge", 0.0f, -1.0f, push, 0, PS::kMove, edge},
      {"half a block down", 0.0f, -0.3f, push, 0, PS::kBlocked, 0},
      {"within the tolerance", 0.0f, 0.1f, push, 0, PS::kMove, 0},
      {"beyond the flat tolerance", 0.0f, 0.1f, push, PS::kOptFlatTolerance, PS::kHold, 0},
      {"a step up strains", 0.0f, 0.5f, push, 0, PS::kStrain, 0},
      {"a step up with the flat tolerance", 0.0f, 0.5f, push, PS::kOptFlatTolerance, PS::kHold, 0},
      {"0.85 h and above", 0.0f, 0.9f, push, 0, PS::kBlocked, 0},
      {"a level pull", 0.0f, 0.0f, pull, 0, PS::kMove, 0},
      {"a pull over a drop lets go after", -1.0f, 0.0f, pull, 0, PS::kMove, letGo},
      {"a pull half a block down", -0.3f, 0.0f, pull, 0, PS::kMove, 0},
      {"a pull onto a step", 0.5f, 0.0f, pull, 0, PS::kMove, 0},
      {"sideways turns a quarter", 0.0f, 0.0f, side, 0, PS::kMove, turn},
  };
  for (const Case& c : cases) {
    Steps(c.a, c.c);
    CKHkPushStack* stack = Block(c.options);
    Hold(stack, c.control);
    // The cast to int makes a failure print numbers; an 8-bit value would be printed as a
    // character.
    EXPECT_EQ(int(stack->DecideMove(&m_Clock)), int(c.expected)) << c.what;
    EXPECT_EQ(stack->m_u32PushFlags & (edge | letGo | turn), c.bits) << c.what;
    // Only a push that moves is checked for its target: 0.5 plus one cell gives 1.5. The decision
    // has already marked that cell on the grid, before the move starts.
    if (c.expected == PS::kMove && c.control.x > 0.0f) {
      EXPECT_NEAR(stack->m_vReservedCell.x, 1.5f, 1e-4f) << c.what << ": the target cell is kept";
      EXPECT_TRUE(Obstacle(1.5f, 0.5f)) << c.what;
    }
    // The grid outlives the case: its marks go.
    stack->FreeReservedCells(false);
    stack->ClearCellReservations();
    stack->m_pHolder = nullptr;
    m_Heroes[0]->DetachFromObject();
  }
}

TEST_F(PushStatesTest, HoldDecisionStopsAtTakenCellsLeadersCarriedBlocksAndNoGround) {
  // One block serves the whole test. Each obstacle is removed again before the next is set up, so
  // every Blocked has a single cause.
  Steps(0.0f, 0.0f);
  // A taken cell ahead.
  CKHkPushStack* stack = Block();
  Hold(stack);
  stack->MarkCell(CKVector3{1.5f, 0.0f, 0.5f}, true);
  EXPECT_EQ(stack->DecideMove(&m_Clock), PS::kBlocked) << "taken cell";
  stack->MarkCell(CKVector3{1.5f, 0.0f, 0.5f}, false);
  // A leader standing on the target.
  m_Heroes[1]->m_position = CKVector3{1.6f, 0.0f, 0.4f};
  EXPECT_EQ(stack->DecideMove(&m_Clock), PS::kBlocked) << "a leader at the target";
  m_Heroes[1]->m_position = CKVector3{3.5f, 0.0f, 3.5f};
  // A carried block only moves: a step up stays Blocked instead of straining.
  Steps(0.0f, 0.5f);
  // An empty stack is enough, as the decision depends on something being carried. The pointer is
  // cleared below because this local dies before the block does.
  CKHkPushStack other;
  stack->m_pCarried = &other;
  EXPECT_EQ(stack->DecideMove(&m_Clock), PS::kBlocked) << "carrying";
  stack->m_pCarried = nullptr;
  // No ground ahead at all.
  m_pSteps.reset();
  EXPECT_EQ(stack->DecideMove(&m_Clock), PS::kBlocked) << "no ground";
  m_Heroes[0]->DetachFromObject();
}

// ---- Move ------------------------------------------------------------------------------------------------------

TEST_F(PushStatesTest, MoveAnimationsByRelativeDirection) {
  // rel is the move as the holder sees it, with +z ahead and +x to the right. r is the rig's
  // animation and n is the holder's.
  struct Case {
    CKVector3 rel;
    std::uint32_t flags;
    bool carrying;
    std::uint32_t r, n;
  };
  const CKVector3 fwd{0.0f, 0.0f, 1.0f}, back{0.0f, 0.0f, -1.0f}, right{1.0f, 0.0f, 0.0f}, left{-1.0f, 0.0f, 0.0f};
  // Special moves share the holder's animation but not always the rig's: going ahead, the holder
  // plays 16 over an edge, when carrying and when letting go, while the rig plays 17, 7 and 7. A
  // plain move ahead gives 1 and 2, the pair that the next test sees playing.
  const Case cases[] = {
      {fwd, PS::kOverEdge, false, 17, 16},  {fwd, 0, true, 7, 16},         {fwd, PS::kLetGoAtMoveEnd, false, 7, 16},
      {fwd, 0, false, 1, 2},                {back, 0, true, 8, 17},        {back, 0, false, 2, 3},
      {right, PS::kOverEdge, false, 23, 18}, {right, 0, true, 9, 18},      {right, PS::kQuarterTurn, false, 5, 6},
      {right, 0, false, 3, 4},              {left, PS::kOverEdge, false, 24, 19}, {left, 0, true, 10, 19},
      {left, PS::kQuarterTurn, false, 6, 7}, {left, 0, false, 4, 5},
  };
  // Bare stacks without group, ground or hero will do, because the choice is made from the three
  // fields set in the loop.
  CKHkPushStack stack, carried;
  for (const Case& c : cases) {
    stack.m_vHolderRelDir = c.rel;
    stack.m_u32PushFlags = c.flags;
    stack.m_pCarried = c.carrying ? &carried : nullptr;
    // 99 is past the end of both tables, so an output that was never written cannot pass for a
    // real choice.
    std::uint32_t r = 99, n = 99;
    stack.ChooseMoveAnimations(&r, &n);
    EXPECT_EQ(r, c.r) << c.rel.x << "," << c.rel.z << " flags " << c.flags << " carrying " << c.carrying;
    EXPECT_EQ(n, c.n) << c.rel.x << "," << c.rel.z << " flags " << c.flags << " carrying " << c.carrying;
  }
  stack.m_pCarried = nullptr;
}

TEST_F(PushStatesTest, PushOneCellPlaysTheRigAtTheHoldersPaceThenHoldsAgain) {
  Steps(0.0f, 0.0f);
  CKHkPushStack* stack = Block(0, true);
  Hold(stack);
  stack->SwitchState(&m_Clock, PS::kHold, 0);
  // The next frame chooses the move; the rig plays animation 1 and the holder animation 2.
  Frame(*stack);
  Frame(*stack);
  ASSERT_EQ(stack->GetState(), PS::kMove);
  EXPECT_EQ(m_RigNode->GetAnimation(), &m_aRigAnims[1]);
  EXPECT_EQ(HeroPlaying(m_Heroes[0]), 2);
  EXPECT_EQ(stack->m_aEvents[0].GetFireCount(), 1u) << "a move starts";
  // The rig (0.5 s) follows the holder's 1 s animation at half its pace, times the ramp.
  const float before = m_RigNode->GetAnimationTime();
  Frame(*stack);
  const float ramp = stack->m_Ramp.m_fValue;
  EXPECT_NEAR(m_RigNode->GetAnimationTime() - before, 0.02f * ramp * 1.0f * 0.5f, 1e-5f);
  // Let go of the control: the move runs to its end, the block stands one cell on.
  Control(stack, CKVector3{0.0f, 0.0f, 0.0f}, 0);
  const auto met = RunUntil(stack, PS::kHold);
  EXPECT_EQ(stack->GetState(), PS::kHold) << Names(met);
  EXPECT_NEAR(stack->GetWorldPosition().x, 1.5f, 1e-3f);
  EXPECT_NEAR(stack->GetWorldPosition().z, 0.5f, 1e-3f);
  EXPECT_EQ(stack->m_aEvents[1].GetFireCount(), 1u) << "the move ended";
}

TEST_F(PushStatesTest, PullOverADropLetsGoAfterTheMove) {
  // Only the ground behind is low. The block itself ends on B at height 0, so the sequence has no
  // Fall: just the holder would step off, and that is why it lets go.
  Steps(-1.0f, 0.0f);
  CKHkPushStack* stack = Block();
  Hold(stack, CKVector3{-1.0f, 0.0f, 0.0f});
  stack->SwitchState(&m_Clock, PS::kHold, 0);
  const auto met = RunUntil(stack, PS::kIdle);
  EXPECT_EQ(Names(met), "Hold Move Idle");
  EXPECT_EQ(stack->m_pHolder, nullptr) << "bit 24: the holder lets go after the move";
  EXPECT_NEAR(stack->GetWorldPosition().x, -0.5f, 1e-3f);
}

// ---- the transitions -------------------------------------------------------------------------------------------

TEST_F(PushStatesTest, TransitionTable) {
  // setUp may be null, for rows where entering the state is all the preparation needed.
  struct Case {
    const char* what;
    std::uint8_t from;
    std::function<void(CKHkPushStack*)> setUp;
    std::uint8_t to;
  };
  CKHkPushStack controller;
  const auto held = [&](CKHkPushStack* s) { Hold(s, CKVector3{0.0f, 0.0f, 0.0f}); };
  // Some rows sit just inside a limit. Land's ramp is down to 0.005, which counts as died out, and
  // Slide's reserved cell at x 0.55 is 0.05 from the block at 0.5, which counts as reached.
  const Case cases[] = {
      {"Idle: a holder grabs", PS::kIdle, held, PS::kGrab},
      {"Idle: a refused holder", PS::kIdle, [&](CKHkPushStack* s) { held(s); s->m_u32PushFlags |= PS::kRefused; },
       PS::kRefuse},
      {"Idle: a controller", PS::kIdle, [&](CKHkPushStack* s) { s->m_pController = &controller; }, PS::kExternal},
      {"Hold: a controller", PS::kHold, [&](CKHkPushStack* s) { held(s); s->m_pController = &controller; },
       PS::kExternal},
      {"Hold: no control", PS::kHold, held, PS::kHold},
      {"Hold: the action on a joint-lift block", PS::kHold,
       [&](CKHkPushStack* s) {
         held(s);
         // The option goes straight into the block's flags, because the loop makes every block
         // without options.
         s->m_u32Flags |= PS::kOptJointLift;
         s->m_u8ActionPressed = 1;
       },
       PS::kTeamGather},
      {"Blocked: the control leaves the push axis", PS::kBlocked, held, PS::kHold},
      {"Blocked over an edge lets go", PS::kBlocked,
       [&](CKHkPushStack* s) {
         held(s);
         s->m_u32PushFlags |= PS::kOverEdge;
       },
       PS::kIdle},
      {"Strain: the control on the push axis", PS::kStrain,
       [&](CKHkPushStack* s) {
         held(s);
         Control(s, CKVector3{1.0f, 0.0f, 0.0f});
       },
       PS::kStrain},
      {"Strain: the control turned to another axis", PS::kStrain,
       [&](CKHkPushStack* s) {
         held(s);
         Control(s, CKVector3{0.0f, 0.0f, 1.0f});
       },
       PS::kHold},
      {"External: the controller gave it back", PS::kExternal, nullptr, PS::kIdle},
      {"External: still controlled", PS::kExternal, [&](CKHkPushStack* s) { s->m_pController = &controller; },
       PS::kExternal},
      {"Land: the wobble died out", PS::kLand, [&](CKHkPushStack* s) { s->m_Ramp = CKRamp{0.005f, 1.0f, 0.0f}; },
       PS::kIdle},
      {"Slide: on the reserved cell", PS::kSlide,
       [&](CKHkPushStack* s) { s->m_vReservedCell = CKVector3{0.55f, 0.0f, 0.5f}; }, PS::kIdle},
      {"Fall: on the ground", PS::kFall, nullptr, PS::kLand},
      {"Fall: on the ground after a step up", PS::kFall, [&](CKHkPushStack* s) { s->SetMoveKind(PS::kStepUp); },
       PS::kSlide},
  };
  Steps(0.0f, 0.0f);
  for (const Case& c : cases) {
    CKHkPushStack* stack = Block();
    // The state is entered before setUp runs, so that its entry cannot overwrite what the row
    // prepares.
    stack->SwitchState(&m_Clock, c.from, 0);
    stack->m_u32PushFlags |= PS::kGrabPointsValid;
    if (c.setUp) c.setUp(stack);
    // No driver frame runs here, so the clock is moved on by hand, together with m_fTime, by one
    // frame of 0.02 s.
    m_Clock.At(m_fTime += 0.02f, 0.02f);
    // A single update is called and only the state it returns is compared, by name so that a
    // failure is readable.
    EXPECT_STREQ(PS::StateName(stack->CallHandler(c.from, &m_Clock, PS::kPhaseUpdate, c.from)), PS::StateName(c.to))
        << c.what;
    stack->m_pController = nullptr;
    stack->m_pHolder = nullptr;
    if (m_Heroes[0]->IsAttached()) m_Heroes[0]->DetachFromObject();
    // Some transitions give up the holder and may have released the claim already, so it is
    // released only while this stack still has it.
    if (m_pGroup->GetClaim(0) == stack) m_pGroup->ReleaseHeroSlot(stack, 0);
  }
}

TEST_F(PushStatesTest, AnimationIndexPastItsTableGivesTheFirstEntry) {
  Steps(0.0f, 0.0f);
  CKHkPushStack* stack = Block();
  CAnimationDictionary shortTable;
  // Entries 3 and 4 are used so that the results cannot be mistaken for entries 0 and 1 of the
  // full table.
  GfxAnimation* two[2] = {&m_aHeroAnims[3], &m_aHeroAnims[4]};
  shortTable.SetRow(2, two);
  m_pGroup->m_HeroAnimations[0] = &shortTable;
  EXPECT_EQ(stack->GetHeroAnimation(m_Heroes[0], 1), &m_aHeroAnims[4]);
  // The refuse index lies past this table's two entries, so entry 0 comes back, which is animation
  // 3. The fallback also sets the logged flag checked next.
  EXPECT_EQ(stack->GetHeroAnimation(m_Heroes[0], PS::kHeroAnimRefuse), &m_aHeroAnims[3]);
  EXPECT_TRUE(stack->m_bAnimationIndexLogged);
  EXPECT_EQ(stack->GetHeroAnimation(m_Heroes[2], 1), nullptr) << "no table for that hero";
}

// ---- falling, landing and the deadly ground --------------------------------------------------------------------

TEST_F(PushStatesTest, FallOffTheEdgeLandsWobblesAndEndsUprightOnTheGrid) {
  Steps(0.0f, -1.0f);
  CKHkPushStack* stack = Block();
  stack->m_vPushDir = CKVector3{1.0f, 0.0f, 0.0f};
  // Where the push over the edge left it: tilted, off the grid, over the lower ground.
  stack->SetPosition(CKVector3{1.45f, 0.0f, 0.55f});
  auto* node = static_cast<CSGMovable*>(stack->m_pNode);
  const CKVector3 axisZ{0.0f, 0.0f, 1.0f};
  node->Rotate(&axisZ, -30.0f);
  stack->SwitchState(&m_Clock, PS::kFall, 8);
  // The event has fired on entering the fall, before the first frame.
  EXPECT_EQ(stack->m_aEvents[8].GetFireCount(), 1u);
  float wobbleMax = 0.0f;
  std::vector<std::uint8_t> met{stack->GetState()};
  // This repeats RunUntil's loop because the ramp has to be sampled in each frame of Land, where
  // it carries the wobble.
  for (int i = 0; i < 400 && stack->GetState() != PS::kIdle; ++i) {
    Frame(*stack);
    if (stack->GetState() != met.back()) met.push_back(stack->GetState());
    if (stack->GetState() == PS::kLand) wobbleMax = std::fmax(wobbleMax, std::fabs(stack->m_Ramp.m_fValue));
  }
  EXPECT_EQ(Names(met), "Fall Land Idle");
  EXPECT_GT(wobbleMax, 0.05f) << "it wobbled";
  EXPECT_LT(std::fabs(stack->m_Ramp.m_fTarget), 0.01f);
  const CKVector3 at = stack->GetWorldPosition();
  EXPECT_NEAR(at.x, 1.5f, 1e-4f);
  EXPECT_NEAR(at.z, 0.5f, 1e-4f);
  EXPECT_NEAR(at.y, -1.0f, 0.01f);
  // The up axis has y 1 only when the tilt is gone; at 30 degrees it would be about 0.87.
  EXPECT_NEAR(node->GetModellingMatrix()->up.y, 1.0f, 1e-4f) << "upright";
  EXPECT_EQ(stack->m_pRestingGround, m_pSteps->m_apGrounds[2]);
}

TEST_F(PushStatesTest, DeadlyGroundSendsItBackToItsStartWithAPuff) {
  Steps(0.0f, -1.0f);
  // Only C is deadly, so the block is harmed by where it lands and not by the ground at its start.
  m_pSteps->m_apGrounds[2]->m_u16Flags2 |= kGroundDeadly;
  CKHkPushStack* stack = Block();
  CParticlesNodeFx puff;
  stack->m_pReturnParticles = &puff;
  // Half a block above C at -1, so the fall is short and ends well within the 100 frames allowed
  // below.
  stack->SetPosition(CKVector3{1.5f, -0.5f, 0.5f});
  stack->SwitchState(&m_Clock, PS::kFall, 8);
  RunUntil(stack, PS::kIdle, 100);
  ASSERT_EQ(stack->GetState(), PS::kIdle);
  EXPECT_EQ(stack->m_aEvents[2].GetFireCount(), 1u);
  // The block is already Idle and back in place here, yet hidden and without collision. The return
  // is governed by the timer and not by a state of its own.
  EXPECT_TRUE(stack->IsHidden());
  EXPECT_FALSE(m_Ground.IsActiveItem()) << "collision off while away";
  EXPECT_NEAR(stack->GetWorldPosition().x, 0.5f, 1e-4f) << "back at the start";
  EXPECT_FLOAT_EQ(stack->m_fReturnTimer, 2.0f);
  Frame(*stack, 90);  // 1.8 s: still away
  EXPECT_TRUE(stack->IsHidden());
  EXPECT_FALSE(m_Ground.IsActiveItem());
  EXPECT_FALSE(puff.GetFlags() & kParticlesEmitting);
  // 15 more frames bring the time to 105 x 0.02 = 2.1 s, just past the 2 s timer.
  Frame(*stack, 15);
  EXPECT_FALSE(stack->IsHidden());
  EXPECT_TRUE(m_Ground.IsActiveItem());
  EXPECT_TRUE(puff.GetFlags() & kParticlesEmitting) << "a puff as it comes back";
  // The particles are a local of this test and the block outlives it until TearDown, so the
  // pointer is cleared here.
  stack->m_pReturnParticles = nullptr;
}

// ---- outside control -------------------------------------------------------------------------------------------

TEST_F(PushStatesTest, ExternalIgnoresTheControlsUntilGivenBack) {
  Steps(0.0f, 0.0f);
  CKHkPushStack* stack = Block();
  Hold(stack);
  stack->SwitchState(&m_Clock, PS::kHold, 0);
  CKHkPushStack controller;
  EXPECT_EQ(stack->HandleMessage(PS::kMsgTakeOver, &controller), 0);
  EXPECT_EQ(stack->GetState(), PS::kExternal);
  EXPECT_EQ(stack->m_pHolder, nullptr) << "the holder let go";
  const CKVector3 before = stack->GetWorldPosition();
  // A full push is given again after the takeover. It would move the block out of Hold, but 20
  // frames later it has not shifted.
  Control(stack, CKVector3{1.0f, 0.0f, 0.0f});
  Frame(*stack, 20);
  EXPECT_EQ(stack->GetState(), PS::kExternal);
  ExpectNear(stack->GetWorldPosition(), before, "not pushed");
  stack->HandleMessage(PS::kMsgGiveBack, &controller);
  // Giving back only clears the way; the state changes in the next update, so one frame is needed
  // before Idle.
  Frame(*stack);
  EXPECT_EQ(stack->GetState(), PS::kIdle);
}

// ---- the joint lift --------------------------------------------------------------------------------------------

TEST_F(PushStatesTest, LiftMoveKindByHeight) {
  struct Case {
    float c;
    std::uint32_t options;
    std::uint32_t kind;
    bool high;
  };
  // With a block height of 1, level ground or a drop is a plain level move, 0.5 a step up and 1.0
  // a one-level lift. 2.0 needs the two-level option, and 2.2 is too high even with it. The
  // clearance bit goes with the high lift alone.
  const Case cases[] = {
      {0.0f, 0, PS::kLevel, false},       {-1.0f, 0, PS::kLevel, false},      {0.5f, 0, PS::kStepUp, false},
      {1.0f, 0, PS::kLiftOne, false},     {1.5f, 0, PS::kBlockedMove, false}, {2.0f, 0, PS::kBlockedMove, false},
      {2.0f, PS::kOptTwoLevels, PS::kLiftHigh, true}, {2.2f, PS::kOptTwoLevels, PS::kBlockedMove, false},
  };
  for (const Case& c : cases) {
    Steps(0.0f, c.c);
    CKHkPushStack* stack = Block(PS::kOptJointLift | c.options);
    const CKVector3 target{1.5f, c.c, 0.5f};
    EXPECT_EQ(stack->ChooseMoveKind(target, c.c, nullptr), c.kind) << "height " << c.c;
    EXPECT_EQ((stack->m_u32PushFlags & PS::kHighClearance) != 0, c.high) << "height " << c.c;
  }
  // A block in motion at the target: Blocked, and the kind is looked at again.
  Steps(0.0f, 1.0f);
  CKHkPushStack* stack = Block(PS::kOptJointLift);
  CKHkPushStack moving;
  // Only the state matters, so it is written directly. At height 1.0 an empty target would give a
  // one-level lift, as in the table, so the Blocked below comes from the falling block alone.
  moving.m_u8State = PS::kFall;
  EXPECT_EQ(stack->ChooseMoveKind(CKVector3{1.5f, 1.0f, 0.5f}, 1.0f, &moving), PS::kBlockedMove);
  EXPECT_TRUE(stack->m_u32PushFlags & PS::kReevaluate);
}

TEST_F(PushStatesTest, GatheringWaitsForItsSupporters) {
  Steps(0.0f, 1.0f);
  struct Case {
    std::uint32_t kind;
    bool placedB, placedA;
    std::uint8_t expected;
    bool keepsA;
  };
  const Case cases[] = {
      {PS::kLiftOne, true, false, PS::kTeamPush, false},    // one supporter is enough; A goes
      {PS::kLiftHigh, true, false, PS::kTeamGather, true},  // two are needed
      {PS::kLiftHigh, true, true, PS::kTeamPush, true},
  };
  for (const Case& c : cases) {
    CKHkPushStack* stack = Block(PS::kOptJointLift);
    Hold(stack, CKVector3{0.0f, 0.0f, 0.0f});
    // The state is set directly, without SwitchState, so that gathering's entry does not run and
    // the supporters below are the only ones.
    stack->m_u8State = PS::kTeamGather;
    stack->SetMoveKind(c.kind);
    // The followers (heroes 1 and 2 follow hero 0 here) stand at their spots: B and maybe A.
    CKHkZqHero* b = m_Heroes[2];
    CKHkZqHero* a = m_Heroes[1];
    ASSERT_TRUE(b->AttachToObject(stack, 1));
    stack->m_pSupporterB = b;
    // The object driving a supporter's animation is what marks it as standing at its spot; an
    // attached hero without it is still on its way.
    b->SetObjectDrivesAnimation(c.placedB);
    // In the second row A is attached but not in place, which is what keeps the high lift waiting.
    if (c.placedA || c.keepsA) {
      ASSERT_TRUE(a->AttachToObject(stack, 1));
      stack->m_pSupporterA = a;
      a->SetObjectDrivesAnimation(c.placedA);
    }
    m_Clock.At(m_fTime += 0.02f, 0.02f);
    EXPECT_EQ(int(stack->StateTeamGather(&m_Clock, PS::kPhaseUpdate, PS::kTeamGather)), int(c.expected)) << c.kind;
    if (c.kind == PS::kLiftOne) {
      EXPECT_EQ(stack->m_pSupporterA, nullptr);
    }
    // The stack forgets its heroes before they are detached, as in TearDown, so that the next
    // Block starts from free heroes.
    stack->m_pSupporterA = stack->m_pSupporterB = nullptr;
    stack->m_pHolder = nullptr;
    for (CKHkZqHero* hero : m_Heroes)
      if (hero->IsAttached()) hero->DetachFromObject();
  }
}

// The lift's press blocks: a block that reports success when told.
struct PushPressBlock : CKInputBlockSingleAction {
  // Replaces the real press detection, so a test decides step by step whether the press counts.
  bool HasSucceeded() override { return m_bPressed; }
  bool m_bPressed = false;
};

// Adds the lift to the states fixture. Lifting builds a block in the middle of TeamPush, and Press
// moves it on by one 0.02 s step by calling the state's update itself, so nothing else of the
// driver acts between steps.
struct PushLiftTest : PushStatesTest {
  // A lift of one level under way: TeamPush, the rig playing its 0.5 s lift animation.
  CKHkPushStack* Lifting(std::uint32_t kind = PS::kLevel) {
    // Always lays level ground, replacing what the test had. A test that wants other heights has
    // to call Steps again afterwards.
    Steps(0.0f, 0.0f);
    CKHkPushStack* stack = Block(PS::kOptJointLift, true);
    Hold(stack, CKVector3{0.0f, 0.0f, 0.0f});
    stack->m_apMashInput[0] = &m_Press;
    stack->SetMoveKind(kind);
    stack->m_u32PushFlags |= 1u << PS::kSideRelationShift;
    stack->SwitchState(&m_Clock, PS::kTeamPush, 0);
    // Comes after SwitchState so that the lift is known to start from time 0 of a 0.5 s animation,
    // whatever entering the state chose.
    m_RigNode->PlayAnimation(&m_aRigAnims[11], 0.0f);
    return stack;
  }
  void Press(CKHkPushStack* stack, bool on) {
    // The press block and the action button change together: a step without a press is also one
    // with the action released.
    m_Press.m_bPressed = on;
    m_Manager.m_bDown = on;
    m_Clock.At(m_fTime += 0.02f, 0.02f);
    const std::uint8_t next = stack->StateTeamPush(&m_Clock, PS::kPhaseUpdate, PS::kTeamPush);
    // Done by hand because the update only returns the next state. Without a change nothing is
    // re-entered, so the lift's progress is kept.
    if (next != stack->GetState()) stack->SwitchState(&m_Clock, next, next);
  }
  PushPressBlock m_Press;
};

TEST_F(PushLiftTest, PressesRaiseTheBlockAndItSinksBackWithout) {
  CKHkPushStack* stack = Lifting();
  // Three presses for a full lift: each adds d x 0.9 / 3 = 0.15 s of the 0.5 s animation.
  Press(stack, true);
  EXPECT_NEAR(stack->m_fLiftProgress, 0.15f, 1e-5f);
  EXPECT_NEAR(m_RigNode->GetAnimationTime(), 0.04f, 1e-5f) << "the animation follows at rate 2";
  // Five steps of 0.04 s would take the animation to 0.24 s, but it stops at the progress of 0.15
  // s.
  for (int i = 0; i < 5; ++i) Press(stack, false);
  EXPECT_NEAR(m_RigNode->GetAnimationTime(), 0.15f, 1e-4f) << "up to the progress";
  // Without presses the progress decays through the ramp (target 0: it does not sink).
  const float held = stack->m_fLiftProgress;
  EXPECT_LE(held, 0.15f);
  stack->m_Ramp = CKRamp{1.0f, 100.0f, 0.0f};
  // 30 steps are 0.6 s. As the progress shrinks the animation runs backwards with it, down to 0,
  // and the state stays TeamPush: sinking to the bottom does not end the lift.
  for (int i = 0; i < 30; ++i) Press(stack, false);
  EXPECT_FLOAT_EQ(stack->m_fLiftProgress, 0.0f) << "decayed to nothing";
  EXPECT_FLOAT_EQ(m_RigNode->GetAnimationTime(), 0.0f) << "the block sank back";
  EXPECT_EQ(stack->GetState(), PS::kTeamPush);
}

TEST_F(PushLiftTest, PastTheRunOnTheLiftCompletesByItself) {
  CKHkPushStack* stack = Lifting(PS::kLiftOne);
  // One press then gives 0.5 x 0.9 / 1 = 0.45 s, the whole way to the run-on.
  stack->m_u8LiftPresses = 0;  // counts as one press
  Press(stack, true);
  EXPECT_NEAR(stack->m_fLiftProgress, 0.45f, 1e-5f);
  // With the first press this makes 12 steps of 0.04 s, or 0.48 s, enough to reach 0.45 s, where
  // the progress holds the animation.
  for (int i = 0; i < 11; ++i) Press(stack, false);
  ASSERT_GE(m_RigNode->GetAnimationTime(), 0.45f);
  Press(stack, false);
  // During the lift this bit marks the run-on, although its name speaks of grab points.
  EXPECT_TRUE(stack->m_u32PushFlags & PS::kGrabPointsValid) << "the run-on";
  std::vector<std::uint8_t> met{stack->GetState()};
  // No more presses are given: the last 0.05 s of the animation play by themselves, and 20 steps
  // leave ample room for them.
  for (int i = 0; i < 20 && stack->GetState() == PS::kTeamPush; ++i) Press(stack, false);
  EXPECT_EQ(stack->GetState(), PS::kIdle);
  EXPECT_EQ(stack->m_aEvents[5].GetFireCount(), 1u) << "a one-level lift completed";
  EXPECT_EQ(stack->m_pHolder, nullptr);
}

TEST_F(PushLiftTest, LettingGoBeforeTheRunOnDropsTheBlock) {
  CKHkPushStack* stack = Lifting();
  stack->m_u32PushFlags |= PS::kReleaseByAction;
  // The release starts with its whole delay already counted, so the very next step lets go.
  // Nothing has been lifted yet, so the block falls instead of completing.
  stack->m_fReleaseTimer = PS::kReleaseDelay;
  Press(stack, false);
  EXPECT_EQ(stack->GetState(), PS::kFall);
  EXPECT_EQ(stack->m_pHolder, nullptr);
}

TEST_F(PushLiftTest, ARigWithoutDurationCompletesAtOnce) {
  CKHkPushStack* stack = Lifting(PS::kLevel);
  // Without an animation the rig's duration is 0, so there is no progress to measure and the first
  // step completes the lift. A level lift fires event 6, where the one-level lift fired event 5.
  m_RigNode->PlayAnimation(nullptr, 0.0f);
  Press(stack, true);
  EXPECT_EQ(stack->GetState(), PS::kIdle);
  EXPECT_EQ(stack->m_aEvents[6].GetFireCount(), 1u);
}

TEST_F(PushLiftTest, ACompletedLiftMoreThanAStepDownFalls) {
  Steps(0.0f, -1.0f);
  CKHkPushStack* stack = Lifting(PS::kLevel);
  // Lifting laid level ground, so the drop on C is set again.
  Steps(0.0f, -1.0f);
  // The lift left the block over the lower ground.
  stack->SetPosition(CKVector3{1.5f, 0.0f, 0.5f});
  // This completes the lift at once, as in the test before. There the block ended Idle on level
  // ground; here it hangs a full block above C, so Fall follows.
  m_RigNode->PlayAnimation(nullptr, 0.0f);
  Press(stack, false);
  EXPECT_EQ(stack->GetState(), PS::kFall);
}

TEST_F(PushLiftTest, APartnerLettingGoBeforeTheLiftSendsItBackToGathering) {
  CKHkPushStack* stack = Lifting();
  CKHkZqHero* partner = m_Heroes[1];
  ASSERT_TRUE(partner->AttachToObject(stack, 1));
  stack->m_pPartner = partner;
  // Value 0 means the partner no longer holds on. The refreshed bit below marks these controls as
  // current, as Control does for hero 0.
  partner->m_controlValueB = 0.0f;
  partner->m_controlMagnitude = 200;
  partner->m_u32W[3] |= heroflag::kW3ControlsRefreshed;
  Press(stack, false);
  // Only the partner has left, so the holder keeps the block and gathering starts over, whereas
  // the holder letting go led to Fall.
  EXPECT_EQ(stack->GetState(), PS::kTeamGather);
  EXPECT_EQ(stack->m_pPartner, nullptr);
}

}  // namespace
