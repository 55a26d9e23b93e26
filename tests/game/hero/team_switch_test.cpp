// The hero team's switches, formation slots and commands; the follower's stay
// rule; the base attack combo and the go-to-point role.
#include <cmath>
#include <cstring>

#include <vector>

#include <memory>

#include "game/hero/hero_team_roles.h"
#include "hero_fixture.h"
#include "one_node_graph.h"

using herotest::HeroFixture;
using herotest::TestClock;
using namespace heroflag;

namespace {

struct TeamSwitch : HeroFixture {
  // Hero 0 leads heroes 1 and 2 (or, with `twoLeaders`, hero 1 leads itself
  // for player 1); no switch delay unless the case sets one.
  void Build(bool twoLeaders = false) {
    m_HeroRefs.clear();
    m_HeroBytes.clear();
    m_Refs.m_Objects.clear();
    MakeTeam(0, 3, {true, twoLeaders, false});
    StartAll();
    m_pTeam->OnRestart();
    if (twoLeaders) m_Heroes[1]->m_playerSlot = 1;
    m_pTeam->SortLeaders();
    m_pTeam->MakeCurrentHero(nullptr, false);
    m_pTeam->m_fSwitchDelay = 0.0f;
  }
};

TEST_F(TeamSwitch, SwitchCases) {
  struct Case {
    const char* name;
    bool twoLeaders;
    std::uint32_t disabledMask;  // heroes with W3.12
    bool hold, lockMidway, delayed;
    std::uint8_t calls;
    // Expected after the calls.
    bool inProgress;
    std::int8_t current;
    std::uint8_t leaders[3];
  } cases[] = {
      {"hand-over to hero 1", false, 0, false, false, false, 1, false, 1, {1, 1, 1}},
      {"a disabled candidate is skipped to the next", false, 1u << 1, false, false, false, 2, false, 2, {2, 2, 2}},
      {"the skip waits for the next call", false, 1u << 1, false, false, false, 1, true, 0, {0, 0, 0}},
      {"gives up when the candidate comes back", false, (1u << 1) | (1u << 2), false, false, false, 3, false, 0, {0, 0, 0}},
      {"gives up on hold after the delay", false, 0, true, false, false, 1, false, 0, {0, 0, 0}},
      {"waits for the delay", false, 0, false, false, true, 1, true, 0, {0, 0, 0}},
      {"the lock ends a switch at once", false, 0, false, true, true, 1, false, 0, {0, 0, 0}},
      {"the other player's leader made current", true, 0, false, false, false, 1, false, 1, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(c.twoLeaders);
    for (std::uint8_t i = 0; i < 3; ++i)
      if (c.disabledMask & (1u << i)) m_Heroes[i]->W(3) |= kW3Disabled;
    m_pTeam->SetTeamOnHold(c.hold);
    if (c.delayed) m_pTeam->m_fSwitchDelay = 0.5f;
    // The first call starts the switch; the frame update then carries it on with its own pair.
    m_pTeam->SwitchHero(0, 1, false, false, false, false, false);
    for (std::uint8_t k = 1; k < c.calls; ++k)
      m_pTeam->SwitchHero(m_pTeam->m_u8From, m_pTeam->m_u8Candidate, false, false, false, false, false);
    if (c.lockMidway) m_pTeam->SetSwitchLock(true);
    EXPECT_EQ(m_pTeam->IsSwitchInProgress(), c.inProgress);
    EXPECT_EQ(m_pTeam->GetCurrentIndex(), c.current);
    for (std::uint8_t i = 0; i < 3; ++i) EXPECT_EQ(m_Heroes[i]->m_leaderIndex, c.leaders[i]) << "hero " << int(i);
    if (c.twoLeaders) EXPECT_NE(m_Heroes[1]->W(4) & (1u << 29), 0u) << "marked as made current";
    if (!c.inProgress) EXPECT_EQ(m_pTeam->m_u8Candidate, m_pTeam->m_u8From);
    TearDown();
    SetUp();
  }
}

TEST_F(TeamSwitch, HandOverUnslotsTheOldFollowersAndCarriesThePlayerSlot) {
  Build();
  m_pTeam->m_pHeroSlots[2] = 3;
  m_pTeam->SwitchHero(0, 1, false, false, false, false, false);
  EXPECT_EQ(m_pTeam->GetHeroSlot(2), CKGrpHero::kNone);
  EXPECT_EQ(m_Heroes[1]->m_playerSlot, 0);
  EXPECT_EQ(m_pTeam->GetLeaders()[0], m_Heroes[1]);
  EXPECT_EQ(m_pTeam->GetFollowerCount(), 2);
  // The current leader's control 8 starts the next switch from the frame update.
  m_pTeam->m_fSwitchCooldown = 0.0f;
  m_pTeam->m_fLastSwitch = -1000.0f;
  m_Heroes[1]->W(3) |= kW3Control8;
  m_pTeam->UpdateSwitchAndFraming(nullptr);
  EXPECT_EQ(m_pTeam->GetCurrentIndex(), 2);
  EXPECT_EQ(m_Heroes[1]->m_leaderIndex, 2);
  // One leader: no framing target.
  EXPECT_EQ(m_pTeam->GetFramingTarget(), nullptr);
}

TEST_F(TeamSwitch, CommandsAndTheValueQuery) {
  Build();
  // 0xC02 switches from the command leader; 0xC05 with a player slot of 2 is refused.
  EXPECT_EQ(m_pTeam->HandleMessage(0xC02, reinterpret_cast<void*>(std::intptr_t{2})), 0);
  EXPECT_EQ(m_pTeam->GetCurrentIndex(), 2);
  EXPECT_EQ(m_pTeam->m_u8CommandLeader, 2);
  EXPECT_EQ(m_pTeam->HandleMessage(0xC05, reinterpret_cast<void*>(std::intptr_t{2})), 2);
  EXPECT_EQ(m_pTeam->HandleMessage(0xC03, reinterpret_cast<void*>(std::intptr_t{3})), 2);
  // Without a value object the word stays as it is.
  std::uint32_t word = 0xABCD;
  EXPECT_EQ(m_pTeam->HandleMessage(0x2666, &word), 0);
  EXPECT_EQ(word, 0xABCDu);
  EXPECT_EQ(m_pTeam->HandleMessage(0x2666, nullptr), 0);
  // The separated bit is the team's own.
  m_pTeam->SetSeparated(true);
  EXPECT_TRUE(m_pTeam->IsSeparated());
  EXPECT_NE(m_pTeam->GetTeamFlags() & (1u << 17), 0u);
}

TEST_F(TeamSwitch, AHeroAsksForTheSwitchToOrFromItself) {
  const auto index = [](std::intptr_t i) { return reinterpret_cast<void*>(i); };
  struct Case {
    const char* name;
    std::uint8_t to;  // the hero the message goes to
    std::uint16_t id;
    void* payload;
    std::int32_t answer;
    std::int8_t current;
  } cases[] = {
      {"0xC33: from the named hero to this one", 1, 0xC33, index(0), 0, 1},
      {"0xC35: the same without a camera move", 2, 0xC35, index(0), 0, 2},
      {"0xC34: a named hero of -1 is refused", 1, 0xC34, index(-1), 2, 0},
      {"0xC33: a named hero beyond the count is refused", 1, 0xC33, index(3), 2, 0},
      {"0xC36: from the current hero", 2, 0xC36, nullptr, 0, 2},
      {"0xC45: immediate", 1, 0xC45, nullptr, 0, 1},
      {"0xC4E: without a blend", 1, 0xC4E, nullptr, 0, 1},
      {"0xC42: a leader hands over to the next candidate", 0, 0xC42, nullptr, 0, 1},
      {"0xC42: nothing from a follower", 2, 0xC42, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build();
    EXPECT_EQ(m_Heroes[c.to]->HandleMessage(c.id, c.payload), c.answer);
    EXPECT_EQ(m_pTeam->GetCurrentIndex(), c.current);
    TearDown();
    SetUp();
  }
}

TEST_F(TeamSwitch, CandidatesAndTakeableFollowers) {
  Build();
  EXPECT_EQ(m_pTeam->FindNextCandidate(0), 1);
  EXPECT_EQ(m_pTeam->FindTakeableFollower(), 1);
  m_Heroes[1]->W(3) |= kW3Disabled;
  EXPECT_EQ(m_pTeam->FindNextCandidate(0), 2);
  EXPECT_EQ(m_pTeam->FindNextCandidate(0, [](CKHkHero*) { return false; }), CKGrpHero::kNone);
  // A follower is not selectable while the switch is blocked; a leader always is.
  m_pTeam->SetSwitchLock(true);
  EXPECT_FALSE(m_pTeam->IsHeroSelectable(2));
  EXPECT_TRUE(m_pTeam->IsHeroSelectable(0));
}

TEST_F(TeamSwitch, FormationSlots) {
  Build();
  const std::uint8_t s = m_pTeam->m_u8SlotsPerLeader;
  CKFormationSlot* block = m_pTeam->GetSlotBlock(0);
  // A leader without eligible followers: S unavailable slots at its position, score 1.
  m_Heroes[1]->W(3) |= kW3Disabled;
  m_Heroes[2]->W(2) |= kW2GoToPoint;
  m_pTeam->ComputeFormationSlots();
  for (std::uint8_t k = 0; k < s; ++k) {
    EXPECT_EQ(block[k].m_u8Unavailable, 1);
    EXPECT_EQ(block[k].m_fScore, 1.0f);
    EXPECT_FLOAT_EQ(block[k].m_vPosition.x, m_Heroes[0]->m_position.x);
  }
  EXPECT_EQ(m_pTeam->AssignFormationSlot(m_Heroes[1]), nullptr);
  EXPECT_EQ(m_pTeam->GetHeroSlot(1), CKGrpHero::kNone);
  // Slot 3 is kept within the hysteresis (0.25), left beyond it.
  for (const float kept : {0.6f, 0.8f}) {
    for (std::uint8_t k = 0; k < s; ++k) block[k] = CKFormationSlot{};
    block[0].m_u8SlotIndex = 5, block[0].m_fScore = 0.5f;
    block[1].m_u8SlotIndex = 3, block[1].m_fScore = kept;
    for (std::uint8_t k = 2; k < s; ++k) block[k].m_u8Unavailable = 1;
    m_pTeam->m_pHeroSlots[1] = 3;
    m_pTeam->m_pHeroSlots[2] = CKGrpHero::kNone;
    const CKFormationSlot* slot = m_pTeam->AssignFormationSlot(m_Heroes[1]);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->m_u8SlotIndex, kept < 0.75f ? 3 : 5) << kept;
    EXPECT_EQ(slot->m_u8Unavailable, 1);
    // The second follower takes what is left.
    const CKFormationSlot* other = m_pTeam->AssignFormationSlot(m_Heroes[2]);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other->m_u8SlotIndex, slot->m_u8SlotIndex);
  }
}

TEST_F(TeamSwitch, FollowerStaysOrWalksByTheFrontCone) {
  Build();
  CKHkHero& leader = *m_Heroes[0];
  CKHkHero& follower = *m_Heroes[1];
  follower.m_afTuningValues[static_cast<int>(TuningValue::FollowerNear) - 1] = 3.0f;
  follower.m_afTuningValues[static_cast<int>(TuningValue::FollowerFar) - 1] = 2.0f;
  leader.m_position = CKVector3{0.0f, 0.0f, 0.0f};
  leader.m_heading = 1.5707964f;  // facing +z; the cone is 90 degrees wide
  struct Case {
    CKVector3 at;
    bool stays;
  } cases[] = {
      {{0.0f, 0.0f, -1.5f}, true},   // behind, near: outside the cone
      {{0.0f, 0.0f, 1.5f}, false},   // in front, near, not far: inside the cone
      {{0.0f, 0.0f, 2.5f}, true},    // in front, near and far
      {{0.0f, 0.0f, -3.5f}, false},  // not near
  };
  TestClock clock;
  clock.At(1.0f);
  CKFormationSlot* block = m_pTeam->GetSlotBlock(0);
  for (const Case& c : cases) {
    for (std::uint8_t k = 0; k < m_pTeam->m_u8SlotsPerLeader; ++k) block[k] = CKFormationSlot{};
    block[0].m_u8SlotIndex = 0;
    block[0].m_vPosition = CKVector3{5.0f, 0.0f, 5.0f};
    m_pTeam->m_pHeroSlots[1] = CKGrpHero::kNone;
    follower.m_position = c.at;
    follower.m_speed = 0.0f;
    follower.m_followStatus = 77;
    follower.FollowLeader(&clock);
    if (c.stays) {
      EXPECT_EQ(follower.m_followStatus, 0u) << c.at.z;
      EXPECT_FLOAT_EQ(follower.m_followTarget.z, c.at.z);
    } else {
      EXPECT_FLOAT_EQ(follower.m_followTarget.x, 5.0f) << c.at.z;
    }
  }
}

TEST_F(TeamSwitch, CanCrossTransitionRefusesMissingNodes) {
  Build();
  for (const auto& [a, b] : {std::pair<std::uint16_t, std::uint16_t>{0xFFFF, 1}, {1, 0xFFFF}, {2, 2}})
    EXPECT_FALSE(m_Heroes[1]->CanCrossTransition(a, b));
}

TEST_F(TeamSwitch, SteeringSurvivesAZeroFrameAndASpeedOfMinusOne) {
  Build();
  CKHkHero& hero = *m_Heroes[1];
  TestClock clock;
  clock.At(1.0f, 0.0f);
  hero.m_afTuningValues[static_cast<int>(TuningValue::FollowerStop) - 1] = 1.0f;
  hero.m_position = CKVector3{0.0f, 0.0f, 0.0f};
  hero.m_facing = CKVector3{0.0f, 0.0f, 1.0f};
  hero.m_speed = 2.0f;
  // The point behind the hero, within the stop distance, a zero frame: the target speed is kept.
  hero.SteerToPathPoint(&clock, CKVector3{0.0f, 0.0f, -0.8f}, CKVector3{0.0f, 0.0f, -0.8f}, hero.m_facing, 3.0f, false);
  EXPECT_FLOAT_EQ(hero.m_targetSpeed, 3.0f);
  hero.SteerToPathPoint(&clock, CKVector3{0.0f, 0.0f, 5.0f}, CKVector3{0.0f, 0.0f, 5.0f}, hero.m_facing, -1.0f, false);
  EXPECT_TRUE(std::isfinite(hero.m_targetSpeed));
  // Straight to the point: a zero distance skips the division.
  hero.W(2) |= kW2NoCollision;
  hero.m_followTarget = CKVector3{10.0f, 0.0f, 0.0f};
  EXPECT_FALSE(hero.MoveStraightTo(&clock, hero.m_position, 1.0f));
  EXPECT_TRUE(std::isfinite(hero.m_pushMoves[1].y));
}

TEST_F(TeamSwitch, AttackCombo) {
  Build();
  CKHkHero& hero = *m_Heroes[0];
  TestClock clock;
  clock.At(1.0f);
  hero.m_au8TuningBytes[static_cast<int>(TuningByte::AttackAllowed) - 1] = 1;
  // With the release trigger, holding does not attack; the release does.
  hero.m_au8TuningBytes[static_cast<int>(TuningByte::AttackOnRelease) - 1] = 1;
  hero.W(1) |= kW1Control5;
  EXPECT_FALSE(heroteam::CanAttack(&hero, &clock, 0));
  hero.W(3) |= kW3Control5Released;
  EXPECT_TRUE(heroteam::CanAttack(&hero, &clock, 0));
  // The combo wraps at its step count; a count of 0 counts as 1.
  for (const auto& [steps, expected] : {std::pair<std::uint8_t, std::int8_t>{3, 0}, {0, 0}, {5, 3}}) {
    hero.m_au8TuningBytes[static_cast<int>(TuningByte::ComboSteps) - 1] = steps;
    hero.m_comboStep = 2;
    hero.W(0) |= kW0MainAnimationEnds;
    heroteam::ActionAttack(&hero, &clock, kStateUpdate, 0);
    EXPECT_EQ(hero.m_comboStep, expected) << int(steps);
  }
  // Outside fights the propelled move is halved.
  hero.m_avTuningVectors[1] = CKVector3{4.0f, 2.0f, 1.0f};
  heroteam::ActionAttack(&hero, &clock, kStateUpdate, 0);
  EXPECT_FLOAT_EQ(hero.m_speed, 2.0f);
  EXPECT_FLOAT_EQ(hero.m_verticalSpeed, 1.0f);
  // Leaving marks the end of the attack.
  heroteam::ActionAttack(&hero, &clock, kStateLeave, 255);
  EXPECT_NE(hero.W(4) & (1u << 22), 0u);
  EXPECT_EQ(hero.m_comboStep, -1);
  // A follower has no combo window.
  CKHkHero& follower = *m_Heroes[1];
  follower.m_comboStep = 0;
  follower.W(0) &= ~kW0MainAnimationEnds;
  follower.W(1) |= kW1Control5;
  heroteam::ActionAttack(&follower, &clock, kStateUpdate, 0);
  EXPECT_EQ(follower.m_comboTime, CKHkHero::kNoTime);
}

}  // namespace

namespace {

// One graph node around the team.
struct TeamOnGraph : TeamSwitch {
  void SetUp() override {
    TeamSwitch::SetUp();
    m_pGraph = std::make_unique<herotest::OneNodeGraph>();
    m_pNode = m_pGraph->m_pNode;
  }
  void TearDown() override {
    TeamSwitch::TearDown();
    m_pGraph.reset();
  }
  std::unique_ptr<herotest::OneNodeGraph> m_pGraph;
  CKPFGraphNode* m_pNode = nullptr;
};

TEST_F(TeamOnGraph, TheFreeCellSearchRestoresItsCellsWhenItStopsEarly) {
  Build();
  // One obstacle the search must keep; the leader's own cell is marked and given back.
  m_pNode->m_Grid.SetCellObstacle(6, 5, true);
  m_Heroes[0]->m_pathFinder.StartFrom(m_Heroes[0]->m_position);
  std::vector<std::uint8_t> before;
  m_pNode->m_Grid.SetMask(false);
  for (std::uint32_t z = 0; z < 10; ++z)
    for (std::uint32_t x = 0; x < 10; ++x) before.push_back(m_pNode->m_Grid.GetCell(x, z));
  // No ground anywhere (no collision service): every slot and the first free cell are
  // refused, so the search stops at once.
  m_pTeam->ComputeFormationSlots();
  m_pNode->m_Grid.SetMask(false);
  std::size_t i = 0;
  for (std::uint32_t z = 0; z < 10; ++z)
    for (std::uint32_t x = 0; x < 10; ++x, ++i)
      EXPECT_EQ(m_pNode->m_Grid.GetCell(x, z), before[i]) << x << ", " << z;
  EXPECT_NE(m_pNode->m_Grid.GetCell(6, 5) & CKCellGrid::kObstacleBit, 0);
}

TEST_F(TeamSwitch, TwoFollowersAimingAtOneSpotTheSecondWaits) {
  Build();
  CKHkHero& first = *m_Heroes[1];
  CKHkHero& second = *m_Heroes[2];
  first.m_afTuningValues[36] = 0.5f;  // value 37: goal spacing
  first.m_pathGoal = CKVector3{3.0f, 0.0f, 3.0f};
  second.m_position = CKVector3{-4.0f, 0.0f, -4.0f};
  TestClock clock;
  clock.At(1.0f);
  CKVector3 point{3.2f, 0.0f, 2.9f}, goal = point;
  second.m_afTuningValues[36] = 0.5f;
  EXPECT_TRUE(second.PlanPathStep(&clock, point, &point, &goal));
  EXPECT_FLOAT_EQ(point.x, -4.0f);
  EXPECT_FLOAT_EQ(goal.z, -4.0f);
}

}  // namespace
