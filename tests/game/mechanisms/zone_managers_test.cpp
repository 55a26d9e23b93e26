// The small level managers of the two-player game and the level: the zone shape test, the
// separation and pass managers, the hero activator and the potion spawner, over a loaded hero
// team registered with a game manager.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/game/loc_text.h"
#include "core/objects/class_registry.h"
#include "core/game/loc_text_accessor.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/bonus_hook.h"
#include "game/mechanisms/bonus_pool.h"
#include "game/mechanisms/dance.h"
#include "game/mechanisms/hero_activator.h"
#include "game/mechanisms/level_potion.h"
#include "game/mechanisms/mechanism_classes.h"
#include "game/mechanisms/potion_spawner.h"
#include "game/mechanisms/zone_managers.h"
#include "input_logic/detector.h"
#include "render/sg_hierarchy.h"
#include "tests/game/hero/hero_fixture.h"

namespace {

using herotest::HeroFixture;
using herotest::TestClock;

// A detector over a shape the test gives; its pass sets "inside" as the test says and counts.
class ShapeZone : public CKDetectorBase {
  K_CLASS(ShapeZone, CKDetectorBase, kFamilyLogic, 3995)
 public:
  ShapeZone() {
    // Detect() later rewrites just the state bits, so the kEnabled set here survives each pass.
    m_u32Flags = kEnabled;
    m_pGeometry = &m_Shape;
  }
  void Box(float minX, float minY, float minZ, float maxX, float maxY, float maxZ) {
    // SetBox is handed the maximum corner first, while Box() takes the minimum first so that calls
    // read from low to high. Swapping the two arrays would turn the box inside out.
    const float max[3] = {maxX, maxY, maxZ}, min[3] = {minX, minY, minZ};
    m_Shape.SetBox(max, min);
  }
  // Copies m_bInside into the kInside state bit and keeps the other flag bits. The count lets a
  // test tell which zones a manager refreshed and which it skipped.
  bool Detect() override {
    m_u32Flags = (m_u32Flags & ~kStateBits) | (m_bInside ? kInside : 0u);
    ++m_u32Passes;
    return true;
  }
  CMultiGeometry m_Shape;
  bool m_bInside = false;
  std::uint32_t m_u32Passes = 0;
};

TEST(ZoneShape, BoxFacesInclusiveSphereEdgeAndOtherKindsNever) {
  ShapeZone box;
  box.Box(-1.0f, 0.0f, -2.0f, 1.0f, 3.0f, 2.0f);
  ShapeZone sphere;
  const float centre[3] = {0.0f, 0.0f, 0.0f};
  // Radius 2 with squared radius 4. The point (2, 0, 0) has squared distance 4 and counts as
  // inside, while (1.5, 1.5, 0) has 4.5 and is out, although each of its coordinates is below the
  // radius.
  sphere.m_Shape.SetSphere(centre, 2.0f, 4.0f);
  ShapeZone lean;  // the stored squared radius, not the radius, decides the distance
  // The two arguments disagree on purpose. At x = 1.5 the squared distance is 2.25, within radius
  // 2 but above the stored 1, so the row expects outside.
  lean.m_Shape.SetSphere(centre, 2.0f, 1.0f);
  ShapeZone gate;
  // The gate is tested at its own centre and the unset shape at the origin. Both rows expect
  // outside, because the point test answers for boxes and spheres alone.
  gate.m_Shape.SetGate(centre, 5.0f, 5.0f, 0);
  ShapeZone none;
  struct Row {
    const ShapeZone* m_pZone;
    CKVector3 m_Point;
    bool m_bInside;
  } rows[] = {
      {&box, {1.0f, 3.0f, 2.0f}, true},      {&box, {-1.0f, 0.0f, -2.0f}, true},
      {&box, {1.001f, 1.0f, 0.0f}, false},   {&box, {0.0f, 3.01f, 0.0f}, false},
      {&box, {0.0f, 1.0f, -2.01f}, false},   {&sphere, {2.0f, 0.0f, 0.0f}, true},
      {&sphere, {1.5f, 1.5f, 0.0f}, false},  {&sphere, {0.0f, -2.01f, 0.0f}, false},
      {&lean, {1.5f, 0.0f, 0.0f}, false},    {&lean, {1.0f, 0.0f, 0.0f}, true},
      {&gate, {0.0f, 0.0f, 0.0f}, false},    {&none, {0.0f, 0.0f, 0.0f}, false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(IsInZoneShape(r.m_pZone, r.m_Point), r.m_bInside)
        << "kind " << int(r.m_pZone->m_Shape.GetForm()) << " at " << r.m_Point.x << "," << r.m_Point.y << ","
        << r.m_Point.z;
  EXPECT_FALSE(IsInZoneShape(nullptr, CKVector3{0.0f, 0.0f, 0.0f}));
}

// A bonus pool of the potion key whose one bonus is free while its leaf is frozen.
class PotionPool : public CKGrpBonusPool {
 public:
  CKHkBonus* Spawn(const CKVector3& position, std::uint32_t last) override {
    (void)last;
    // Counted before the refusal below, so failed attempts show up too and the retry test can
    // compare tries with spawns.
    ++m_u32Tries;
    if (!m_bHasFree || !m_Leaf.IsFrozen()) return nullptr;
    // Thawing the leaf marks the bonus as out. The next Spawn() returns null until something
    // freezes the leaf again.
    m_Leaf.SetFrozen(false);
    m_vAt = position;
    return &m_Bonus;
  }
  CSGLeaf m_Leaf;
  CKHkBasicBonus m_Bonus;
  bool m_bHasFree = true;
  std::uint32_t m_u32Tries = 0;
  CKVector3 m_vAt{0.0f, 0.0f, 0.0f};
};

struct ZoneWorld : HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    g_pYellowPages->m_pGameManager = &m_Game;
    // Three heroes: 0 and 1 are leaders, 2 is a follower. The separation tests need the two
    // leaders, and the activator tests use hero 2 as the one that cannot claim.
    MakeTeam(0, 3, {true, true, false});
    StartAll();
    // Slot 1 is where the managers look up the hero team; a test that wants another team swaps
    // this entry.
    m_Game.m_apGroups[1] = m_pTeam;
    m_Game.m_pDanceMechanism = &m_Dance;
    m_Game.m_pLevelPotions = &m_LevelPotion;
    m_First.Box(-10.0f, -1.0f, -10.0f, -5.0f, 5.0f, 10.0f);
    m_Second.Box(5.0f, -1.0f, -10.0f, 10.0f, 5.0f, 10.0f);
    m_pPool = std::make_unique<PotionPool>();  // its leaf after the graphics engine
    m_pPool->m_u32BonusKey = CKHkZqPotionSpawner::kPotionBonusKey;
    // A frozen leaf means a free bonus to PotionPool::Spawn, so the pool starts with its potion
    // available.
    m_pPool->m_Leaf.SetFrozen(true);
    m_pPool->m_Bonus.m_pNode = &m_pPool->m_Leaf;
    // The spawner is never given the pool directly. It gets there through the game manager's bonus
    // group, whose child carries the potion key, so the key, this link and the slot below must all
    // be in place before the first spawn.
    m_Bonuses.m_pFirstChild = m_pPool.get();
    m_Game.m_apGroups[CKGrpBonus::kGameManagerSlot] = &m_Bonuses;
  }
  // Undoes SetUp() in reverse. The pool is unlinked before it is freed, and it goes before the
  // base fixture shuts down because its leaf was made after the graphics engine. The slots and the
  // global yellow pages hold plain pointers to fixture members, so they are cleared while those
  // members still exist.
  void TearDown() override {
    m_Bonuses.m_pFirstChild = nullptr;
    m_pPool.reset();
    for (CKBase*& group : m_Game.m_apGroups) group = nullptr;
    m_Game.m_pDanceMechanism = nullptr;
    m_Game.m_pLevelPotions = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    HeroFixture::TearDown();
  }
  void Place(std::uint8_t hero, float x) { m_Heroes[hero]->m_position = CKVector3{x, 0.0f, 0.0f}; }
  // Runs the object's Update() once per frame, moving the clock first. m_fTime carries on between
  // calls, so time never jumps back within a test; three frames at the default step advance it by
  // 0.06.
  void Frame(CKUpdatable& object, int frames = 1, float step = 0.02f) {
    for (int i = 0; i < frames; ++i) {
      m_fTime += step;
      m_Clock.At(m_fTime, step);
      object.Update(&m_Clock);
    }
  }

  CKZqGameManager m_Game;
  CKHkZqDDR m_Dance;
  CKGrpZqLevelPotion m_LevelPotion;
  CKGrpBonus m_Bonuses;
  std::unique_ptr<PotionPool> m_pPool;
  ShapeZone m_First, m_Second;
  TestClock m_Clock;
  float m_fTime = 0.0f;
};

// ---- separation and pass managers --------------------------------------------------------------------------------

struct SeparationTest : ZoneWorld {
  // The manager is switched on through Toggle(true), which starts it because running-when-on is 1.
  // Running-when-off keeps its default, and a later test relies on that being 0.
  void SetUp() override {
    ZoneWorld::SetUp();
    m_Manager.m_FirstZones = {&m_First};
    m_Manager.m_SecondZones = {&m_Second};
    m_Manager.m_u8NotifyDance = 1;
    m_Manager.m_u8RunningWhenOn = 1;
    m_Manager.OnStart();
    m_Manager.Toggle(true);
  }
  // Hero 0 at x0, hero 1 at x1; the zones are inside when one of the heroes stands there.
  void Stand(float x0, float x1) {
    Place(0, x0);
    Place(1, x1);
    // Detect() only copies this flag, so it has to be right before the frame below. With heroes at
    // -7 and 7, hero 0 lies in the first box (x from -10 to -5) and hero 1 in the second (5 to
    // 10), so both flags are set.
    m_First.m_bInside = IsInZoneShape(&m_First, m_Heroes[0]->m_position) || IsInZoneShape(&m_First, m_Heroes[1]->m_position);
    m_Second.m_bInside = IsInZoneShape(&m_Second, m_Heroes[0]->m_position) || IsInZoneShape(&m_Second, m_Heroes[1]->m_position);
    Frame(m_Manager);
  }
  CKHkZqSeparationManager m_Manager;
};

TEST_F(SeparationTest, ApartSetsTheTeamAndTheDanceTogetherClears) {
  Stand(-7.0f, 7.0f);
  EXPECT_TRUE(m_Manager.IsSeparated());
  EXPECT_TRUE(m_pTeam->IsSeparated());
  EXPECT_TRUE(m_Dance.IsEnabled());
  // Both heroes now stand in the first box. The second zone reports empty, which ends the
  // separation on the very next update.
  Stand(-7.0f, -6.0f);
  EXPECT_FALSE(m_Manager.IsSeparated());
  EXPECT_FALSE(m_pTeam->IsSeparated());
  EXPECT_FALSE(m_Dance.IsEnabled());
  // Without notify dance the dance keeps its flag.
  m_Manager.m_u8NotifyDance = 0;
  Stand(-7.0f, 7.0f);
  EXPECT_TRUE(m_pTeam->IsSeparated());
  EXPECT_FALSE(m_Dance.IsEnabled());
}

TEST_F(SeparationTest, HeroCheckCountsOnlyOneArrangement) {
  m_Manager.m_u8HeroCheck = 1;
  // Hero 1 in the first zone and hero 0 in the second: no separation.
  Stand(7.0f, -7.0f);
  // Both zones are occupied here just as in the opposite arrangement, so it is the hero check that
  // refuses the split.
  EXPECT_FALSE(m_pTeam->IsSeparated());
  // The opposite arrangement is one.
  Stand(-7.0f, 7.0f);
  EXPECT_TRUE(m_pTeam->IsSeparated());
}

TEST_F(SeparationTest, TheScanStopsAtTheFirstInsideZoneFromTheLast) {
  // These zones have no box, so their inside flags are set by hand. The test calls Frame()
  // directly because Stand() would recompute m_Second's flag from the positions.
  ShapeZone lower, upper;
  lower.m_bInside = true;
  upper.m_bInside = true;
  // The list is walked from its end: upper is refreshed first and is inside, which settles the
  // first side without a pass over lower.
  m_Manager.m_FirstZones = {&lower, &upper};
  m_Second.m_bInside = true;
  Place(0, -7.0f);
  Place(1, 7.0f);
  Frame(m_Manager);
  EXPECT_EQ(upper.m_u32Passes, 1u);
  EXPECT_EQ(lower.m_u32Passes, 0u) << "a zone below the first inside one is not refreshed";
  EXPECT_TRUE(m_pTeam->IsSeparated());
}

TEST_F(SeparationTest, OnePlayerNotRunningAndStopMessage) {
  // One leader: nothing happens, whatever the zones say.
  m_Heroes[1]->m_leaderIndex = 0;
  Stand(-7.0f, 7.0f);
  EXPECT_FALSE(m_pTeam->IsSeparated());
  m_Heroes[1]->m_leaderIndex = 1;
  // Toggled off with running-when-off 0: nothing either.
  m_Manager.Toggle(false);
  Stand(-7.0f, 7.0f);
  EXPECT_FALSE(m_pTeam->IsSeparated());
  // A message can start the manager even after a toggle stopped it. The result 0 means the message
  // was handled; an unknown one such as 0x998 below returns 1.
  EXPECT_EQ(m_Manager.HandleMessage(CKHkZqSeparationManager::kMsgRun, nullptr), 0);
  Stand(-7.0f, 7.0f);
  ASSERT_TRUE(m_pTeam->IsSeparated());
  EXPECT_EQ(m_Manager.HandleMessage(CKHkZqSeparationManager::kMsgStop, nullptr), 0);
  // No frame runs between the message and these checks, so the stop itself clears the team and the
  // manager rather than leaving it to the next update.
  EXPECT_FALSE(m_pTeam->IsSeparated());
  EXPECT_FALSE(m_Manager.IsSeparated());
  // 0x997 clears the dance flag even when the manager was not separated.
  m_Dance.SetEnabled(true);
  EXPECT_EQ(m_Manager.HandleMessage(CKHkZqSeparationManager::kMsgStop, nullptr), 0);
  EXPECT_FALSE(m_Dance.IsEnabled());
  EXPECT_EQ(m_Manager.HandleMessage(0x998, nullptr), 1);
  // A restart forgets the manager's state but leaves the team's alone.
  m_pTeam->SetSeparated(true);
  m_Manager.OnRestart();
  EXPECT_TRUE(m_pTeam->IsSeparated());
}

TEST_F(SeparationTest, AFewerHeroTeamDoesNothing) {
  // An empty team takes the slot while Stand() still moves the fixture's own heroes. Both zones
  // therefore report inside, and the manager has to give up on the team's size before it reads
  // hero 0 or 1.
  CKGrpZqHero small;
  m_Game.m_apGroups[1] = &small;  // no heroes at all
  Stand(-7.0f, 7.0f);
  EXPECT_FALSE(m_Manager.IsSeparated());
}

TEST_F(ZoneWorld, PassManagerRegistersAndTheTeamAsksIt) {
  EXPECT_FALSE(m_pTeam->IsInExclusionZone(CKVector3{7.0f, 0.0f, 0.0f})) << "no pass manager: never";
  CKHkZqPassManager first, last;
  first.m_Zones = {&m_First};
  last.m_Zones = {&m_First, &m_Second};
  // OnStart() registers the manager with the team, which keeps a single pointer, so a second start
  // replaces the first instead of adding to it.
  first.OnStart();
  EXPECT_EQ(m_pTeam->GetPassManager(), &first);
  last.OnStart();
  EXPECT_EQ(m_pTeam->GetPassManager(), &last) << "the last to start wins";
  // No zone's m_bInside is ever set in this test, so the answers come from the shapes and the
  // position, not from a detection pass.
  EXPECT_TRUE(m_pTeam->IsInExclusionZone(CKVector3{7.0f, 0.0f, 0.0f}));
  // This point is the corner of the first box with the largest x, y and z, and the faces count as
  // inside.
  EXPECT_TRUE(m_pTeam->IsInExclusionZone(CKVector3{-5.0f, 5.0f, 10.0f}));
  EXPECT_FALSE(m_pTeam->IsInExclusionZone(CKVector3{0.0f, 0.0f, 0.0f}));
  Place(1, 8.0f);
  EXPECT_TRUE(last.IsInZone(m_Heroes[1]));
  EXPECT_FALSE(first.IsInZone(m_Heroes[1]));
  EXPECT_FALSE(last.IsInZone(nullptr));
  // Both managers are locals that die here, while the team lives until TearDown(). The pointer
  // must be dropped first or the team would keep a dangling one.
  m_pTeam->SetPassManager(nullptr);
}

TEST_F(ZoneWorld, ManagerRecordsReadAndCutRecordsFail) {
  kwn::KwnBytes out;
  // The two words and four null references are the head every hook record in this test begins
  // with; the manager's own fields follow.
  out.U32(0).U32(0).NullRef().NullRef().NullRef().NullRef();
  // Each zone list is a count byte followed by that many references: one for the first list, two
  // for the second. Four option bytes close the record.
  out.U8(1).U8(2).Ref(m_Refs.Name(&m_First)).Ref(m_Refs.Name(&m_Second)).Ref(m_Refs.Name(&m_First));
  out.U8(0).U8(1).U8(1).U8(1);
  kwn::Bytes bytes = out.Take();
  CKHkZqSeparationManager manager;
  ASSERT_EQ(LoadFrom(manager, bytes), 1);
  EXPECT_EQ(manager.m_FirstZones, (std::vector<CKDetectorBase*>{&m_First}));
  EXPECT_EQ(manager.m_SecondZones, (std::vector<CKDetectorBase*>{&m_Second, &m_First}));
  EXPECT_EQ(manager.m_u8RunningWhenOn, 1);
  EXPECT_EQ(manager.m_u8HeroCheck, 1);
  // Drops the last option byte. Everything before it still reads correctly, so the load has to
  // notice a record that ends a single byte early.
  bytes.pop_back();
  CKHkZqSeparationManager cut;
  EXPECT_EQ(LoadFrom(cut, bytes), 0);
  // A count the stream cannot hold fails before anything is allocated.
  kwn::KwnBytes big;
  big.U32(0).U32(0).NullRef().NullRef().NullRef().NullRef();
  // The count promises 200 references but only one follows.
  big.U8(200).Ref(m_Refs.Name(&m_First));
  CKHkZqPassManager pass;
  EXPECT_EQ(LoadFrom(pass, big.Take()), 0);
  EXPECT_TRUE(pass.m_Zones.empty());
  CKBindRequest* none = nullptr;
  EXPECT_EQ(pass.BindCondition(none, 0), 1);
  EXPECT_EQ(manager.BindCondition(none, 0), 1);
}

// ---- hero activator ----------------------------------------------------------------------------------------------

struct ActivatorTest : ZoneWorld {
  void SetUp() override {
    ZoneWorld::SetUp();
    // The box reaches from -1 to 1 in x, so heroes placed at 0 are in and the later move to x = 20
    // is clearly out.
    m_First.Box(-1.0f, -1.0f, -1.0f, 1.0f, 2.0f, 1.0f);  // the plate round the origin
    m_Activator.m_pZone = &m_First;
    // Bit n of the mask admits hero n, so 0x7 lets all three count. With a threshold of 1 and no
    // hero condition, the activator holds from its first frame unless a test changes something.
    m_Activator.m_u32HeroMask = 0x7;
    m_Activator.m_u8Threshold = 1;
    m_Activator.m_u8HeroCondition = CKHkHeroActivator::kAlways;
    m_Activator.m_u8CountTest = CKHkHeroActivator::kAtLeast;
    // A start with 0 followed by OnStart() leaves the activator running, which the tests count on.
    // A start with 1 does so only with kRunOnRestart, as the last checks of the action list test
    // show.
    m_Activator.OnPlayStart(0);
    m_Activator.OnStart();
    Place(0, 0.0f);
    Place(1, 0.0f);
    Place(2, 0.0f);
  }
  // Fire counts only grow, so tests that run several phases compare differences instead of
  // resetting them.
  std::uint32_t Trues() const { return m_Activator.m_TrueList.GetFireCount(); }
  std::uint32_t Falses() const { return m_Activator.m_FalseList.GetFireCount(); }
  std::uint32_t Actions() const { return m_Activator.m_ActionList.GetFireCount(); }
  CKHkHeroActivator m_Activator;
};

TEST_F(ActivatorTest, CountTestsAndHeroConditions) {
  struct Row {
    // With three heroes in the zone and no condition, test 0 holds at threshold 3 and fails at 4,
    // while tests 1 and 2 hold at 3 and fail at 2. Tests 3 and 7 hold for neither row.
    std::uint8_t m_u8Test, m_u8Threshold, m_u8Condition;
    // The rows separate the conditions by mask: 0 counts leaders (0x4 fails), 1 followers (0x3
    // fails), 2 anyone, 3 the current hero (0x1 holds, 0x2 fails), and 4 nobody. An empty mask
    // still gives a valid count of 0, which satisfies test 1 at threshold 0.
    std::uint32_t m_u32Mask;
    bool m_bHolds;
  } rows[] = {
      // Heroes 0 and 1 (leaders, hero 0 current) and hero 2 (follower) in the zone.
      {0, 3, 2, 0x7, true},  {0, 4, 2, 0x7, false}, {1, 3, 2, 0x7, true},  {1, 2, 2, 0x7, false},
      {2, 3, 2, 0x7, true},  {2, 2, 2, 0x7, false}, {3, 0, 2, 0x7, false}, {7, 3, 2, 0x7, false},
      {0, 1, 0, 0x7, true},  {0, 1, 0, 0x4, false}, {0, 1, 1, 0x4, true},  {0, 1, 1, 0x3, false},
      {0, 1, 3, 0x1, true},  {0, 1, 3, 0x2, false}, {0, 1, 4, 0x7, false}, {1, 0, 2, 0x0, true},
      {0, 1, 2, 0x8, false},  // a hero outside the mask never counts
  };
  m_pTeam->MakeCurrentHero(m_Heroes[0], true);
  ASSERT_EQ(m_pTeam->GetCurrentHero(), m_Heroes[0]);
  for (const Row& r : rows) {
    m_Activator.m_u8CountTest = r.m_u8Test;
    m_Activator.m_u8Threshold = r.m_u8Threshold;
    m_Activator.m_u8HeroCondition = r.m_u8Condition;
    m_Activator.m_u32HeroMask = r.m_u32Mask;
    // Forgets the result of the previous row. Without it, two holding rows in a line would show no
    // change and the true list would not fire for the second.
    m_Activator.OnRestart();
    const std::uint32_t trues = Trues();
    Frame(m_Activator);
    EXPECT_EQ(m_Activator.Holds(), r.m_bHolds) << "test " << int(r.m_u8Test) << " threshold " << int(r.m_u8Threshold)
                                               << " condition " << int(r.m_u8Condition) << " mask " << r.m_u32Mask;
    EXPECT_EQ(Trues() - trues, r.m_bHolds ? 1u : 0u);
  }
  // Outside the zone hero 0 no longer counts.
  m_Activator.m_u8CountTest = 0;
  m_Activator.m_u8Threshold = 1;
  m_Activator.m_u8HeroCondition = 2;
  m_Activator.m_u32HeroMask = 0x1;
  Frame(m_Activator);
  ASSERT_TRUE(m_Activator.Holds());
  Place(0, 20.0f);
  const std::uint32_t falses = Falses();
  Frame(m_Activator);
  EXPECT_FALSE(m_Activator.Holds());
  // The false list fires on the change from holding to not holding, which is why the frame before
  // the move has to hold first.
  EXPECT_EQ(Falses(), falses + 1);
}

TEST_F(ActivatorTest, ActionListEveryFrameOrOnceWithOptionSeven) {
  // The true list fires on the change alone, hence once in three frames, while the action list
  // fires on each frame that holds.
  Frame(m_Activator, 3);
  EXPECT_EQ(Trues(), 1u);
  EXPECT_EQ(Actions(), 3u);
  m_Activator.m_u32Flags |= CKHkHeroActivator::kStopAfterAction;
  // Three more frames add just one action, taking the count from 3 to 4, because the first of them
  // stops the activator.
  Frame(m_Activator, 3);
  EXPECT_EQ(Actions(), 4u) << "option bit 7 stops after the first action";
  EXPECT_FALSE(m_Activator.IsRunning());
  // 0x996 starts it again (the condition forgotten, so the true list fires again).
  EXPECT_EQ(m_Activator.HandleMessage(CKHkHeroActivator::kMsgRun, nullptr), 0);
  // The stop option is still set, so two frames give one action again: 4 becomes 5.
  Frame(m_Activator, 2);
  EXPECT_EQ(Actions(), 5u);
  EXPECT_EQ(Trues(), 2u);
  // A toggle runs it only by its option bits.
  m_Activator.Toggle(true);
  EXPECT_FALSE(m_Activator.IsRunning());
  m_Activator.m_u32Flags |= CKHkHeroActivator::kRunOnToggleOn;
  m_Activator.Toggle(true);
  EXPECT_TRUE(m_Activator.IsRunning());
  EXPECT_EQ(m_Activator.HandleMessage(CKHkHeroActivator::kMsgStop, nullptr), 0);
  EXPECT_FALSE(m_Activator.IsRunning());
  // A restart from a sector runs it again only with option bit 5.
  m_Activator.OnPlayStart(1);
  EXPECT_FALSE(m_Activator.IsRunning());
  m_Activator.m_u32Flags |= CKHkHeroActivator::kRunOnRestart;
  m_Activator.OnPlayStart(1);
  EXPECT_TRUE(m_Activator.IsRunning());
}

TEST_F(ActivatorTest, NoClaimOnTheFirstUpdateAfterAStartRestartResumeOrAction) {
  m_Activator.m_u32Flags |= CKHkHeroActivator::kClaimHero;
  m_Game.m_u8TwoPlayers = 1;
  Frame(m_Activator);
  EXPECT_EQ(m_Activator.m_u32Claims, 0u);
  EXPECT_EQ(Actions(), 0u) << "claiming replaces the action list";
  Frame(m_Activator);
  EXPECT_EQ(m_Activator.m_u32Claims, 1u);
  // Each of the three events must use up one update. The claim count stays put on the first frame
  // after it and rises by one on the second.
  for (int step = 0; step < 3; ++step) {
    if (step == 0) m_Activator.OnRestart();
    if (step == 1) m_Activator.Resume();
    if (step == 2) EXPECT_EQ(m_Activator.HandleMessage(CKHkHeroActivator::kMsgAction, nullptr), 0);
    const std::uint32_t claims = m_Activator.m_u32Claims;
    Frame(m_Activator);
    EXPECT_EQ(m_Activator.m_u32Claims, claims) << "step " << step;
    Frame(m_Activator);
    EXPECT_EQ(m_Activator.m_u32Claims, claims + 1) << "step " << step;
  }
  // Only followers in the zone: the condition may hold but there is nobody to claim.
  m_Activator.m_u32HeroMask = 0x4;
  const std::uint32_t claims = m_Activator.m_u32Claims;
  Frame(m_Activator, 3);
  EXPECT_TRUE(m_Activator.Holds());
  EXPECT_EQ(m_Activator.m_u32Claims, claims);
}

TEST_F(ActivatorTest, HintTextByTheQuerysSecondWord) {
  IKCommonGameManager::ClaimPromptQuery query;
  EXPECT_EQ(m_Activator.HandleMessage(CKHkHeroActivator::kMsgHint, &query), 0);
  EXPECT_EQ(query.m_i32Text, 0) << "no accessor, no text";
  CKLocTextAccessor single;
  CKLocText text;
  {
    kwn::KwnBytes out;
    // An accessor record is a count followed by that many text references.
    out.U32(1).Ref(m_Refs.Name(&text));
    ASSERT_EQ(LoadFrom(single, out.Take()), 1);
  }
  m_Activator.m_pHintText = &single;
  // With one text, both slots get the same answer.
  for (std::int32_t slot : {0, 1}) {
    query = {};
    query.m_i32Slot = slot;
    m_Activator.HandleMessage(CKHkHeroActivator::kMsgHint, &query);
    EXPECT_EQ(query.m_pText, &text);
    EXPECT_NE(query.m_i32Text, 0);
  }
  CKLocTextAccessor list;
  CKLocText a, b;
  {
    kwn::KwnBytes out;
    out.U32(2).Ref(m_Refs.Name(&a)).Ref(m_Refs.Name(&b));
    ASSERT_EQ(LoadFrom(list, out.Take()), 1);
  }
  m_Activator.m_pHintText = &list;
  query = {};
  query.m_i32Slot = 0;
  m_Activator.HandleMessage(CKHkHeroActivator::kMsgHint, &query);
  EXPECT_EQ(query.m_pText, &a);
  // Slot 5 lies beyond the two entries and still yields the second, last text instead of none.
  query.m_i32Slot = 5;
  m_Activator.HandleMessage(CKHkHeroActivator::kMsgHint, &query);
  EXPECT_EQ(query.m_pText, &b);
  // The accessors are locals, and the activator belongs to the fixture and outlives them.
  m_Activator.m_pHintText = nullptr;
}

// ---- potion spawner ----------------------------------------------------------------------------------------------

struct SpawnerTest : ZoneWorld {
  void SetUp() override {
    ZoneWorld::SetUp();
    m_Spawner.m_vPosition = CKVector3{1.0f, 2.0f, 3.0f};
    m_Spawner.m_fRespawnDelay = 0.5f;
    // kCleared is set beforehand so that the first test can see the restart remove it. OnRestart()
    // comes last because it also puts the respawn timer at -1, which counts as already expired.
    m_Spawner.m_u32Flags = CKHkZqPotionSpawner::kRespawn | CKHkZqPotionSpawner::kCleared;
    m_Spawner.OnPlayStart(0);
    m_Spawner.OnStart();
    m_Spawner.OnRestart();
  }
  // Taking a potion is played by freezing its leaf. The spawner sees from it that its potion is
  // gone, and the pool sees a free bonus.
  void Take() { m_pPool->m_Leaf.SetFrozen(true); }
  std::uint32_t Spawned() const { return m_Spawner.m_SpawnedList.GetFireCount(); }
  CKHkZqPotionSpawner m_Spawner;
};

TEST_F(SpawnerTest, RestartTimerSpawnsAtOnceAndTheTakenPotionComesBackAfterItsDelay) {
  EXPECT_TRUE(m_Spawner.IsRunning());
  EXPECT_FALSE(m_Spawner.m_u32Flags & CKHkZqPotionSpawner::kCleared);
  EXPECT_FLOAT_EQ(m_Spawner.m_fRespawnTimer, -1.0f);
  Frame(m_Spawner);
  ASSERT_EQ(m_Spawner.m_pPotion, &m_pPool->m_Bonus);
  EXPECT_EQ(Spawned(), 1u);
  EXPECT_FLOAT_EQ(m_pPool->m_vAt.y, 2.0f);
  Frame(m_Spawner, 10);
  EXPECT_EQ(m_pPool->m_u32Tries, 1u) << "one potion out at a time";
  Take();
  Frame(m_Spawner, 1, 0.125f);  // the delay set, and its first step counted in the same frame
  EXPECT_EQ(m_Spawner.m_pPotion, nullptr);
  EXPECT_FLOAT_EQ(m_Spawner.m_fRespawnTimer, 0.375f);
  // The timer goes from 0.375 to 0.125 in these two frames, so nothing spawns yet; the next step
  // brings it to 0 and the potion returns. Steps of 0.125 are exact in binary, so no rounding
  // moves the frame.
  Frame(m_Spawner, 2, 0.125f);
  EXPECT_EQ(Spawned(), 1u);
  Frame(m_Spawner, 1, 0.125f);
  EXPECT_EQ(Spawned(), 2u);
  EXPECT_EQ(m_Spawner.m_pPotion, &m_pPool->m_Bonus);
}

TEST_F(SpawnerTest, WithoutRespawnOnlyAMessageSpawnsAgainAndAFailedSpawnIsRetried) {
  m_Spawner.m_u32Flags &= ~CKHkZqPotionSpawner::kRespawn;
  Frame(m_Spawner, 3);
  // Even the expired timer left by the restart does nothing without the respawn option.
  EXPECT_EQ(Spawned(), 0u);
  EXPECT_EQ(m_Spawner.HandleMessage(CKHkZqPotionSpawner::kMsgSpawn, nullptr), 0);
  // The message spawns within the call itself, with no frame in between.
  EXPECT_EQ(Spawned(), 1u);
  Take();
  // Fifty frames of 0.02 make one second, twice the respawn delay.
  Frame(m_Spawner, 50);
  EXPECT_EQ(Spawned(), 1u);
  // With the respawn option and no free potion, every frame tries once more.
  m_Spawner.m_u32Flags |= CKHkZqPotionSpawner::kRespawn;
  m_pPool->m_bHasFree = false;
  const std::uint32_t tries = m_pPool->m_u32Tries;
  Frame(m_Spawner, 4);
  // A failed try leaves the timer expired. Had the 0.5 delay been started again, four frames of
  // 0.02 could not give four tries.
  EXPECT_EQ(m_pPool->m_u32Tries, tries + 4);
  m_pPool->m_bHasFree = true;
  Frame(m_Spawner);
  EXPECT_EQ(Spawned(), 2u);
}

TEST_F(SpawnerTest, StopMessageRemovesAndTheLevelPotionBlocksEverySpawn) {
  Frame(m_Spawner);
  ASSERT_NE(m_Spawner.m_pPotion, nullptr);
  const std::uint8_t zero = 0;
  // The message reads its argument as a pointer to a byte, 0 for stop and 1 for run. The cast is
  // needed because the parameter is not const.
  EXPECT_EQ(m_Spawner.HandleMessage(CKHkZqPotionSpawner::kMsgSetRunning, const_cast<std::uint8_t*>(&zero)), 0);
  EXPECT_FALSE(m_Spawner.IsRunning());
  EXPECT_EQ(m_Spawner.m_pPotion, nullptr);
  EXPECT_TRUE(m_pPool->m_Bonus.IsGone()) << "the potion vanished";
  Frame(m_Spawner, 5);
  EXPECT_EQ(Spawned(), 1u);
  std::uint8_t one = 1;
  m_Spawner.HandleMessage(CKHkZqPotionSpawner::kMsgSetRunning, &one);
  m_LevelPotion.SetActive(true);
  Frame(m_Spawner, 5);
  // The message still counts as handled although nothing spawns.
  EXPECT_EQ(m_Spawner.HandleMessage(CKHkZqPotionSpawner::kMsgSpawn, nullptr), 0);
  EXPECT_EQ(Spawned(), 1u) << "no potion while the level potion is active, even on 0x997";
  m_LevelPotion.SetActive(false);
  // No Take() was called since the removal, so this spawn also shows that vanishing froze the leaf
  // again; the pool would refuse otherwise.
  Frame(m_Spawner);
  EXPECT_EQ(Spawned(), 2u);
  EXPECT_EQ(m_Spawner.HandleMessage(0x998, nullptr), 1);
}

// ---- registration ------------------------------------------------------------------------------------------------

// The numbers in the activators' and spawners' log lines count the live ones, so a level that
// goes gives its numbers back and the next level (or the next game in the same process) counts
// from where it stood again.
TEST_F(ZoneWorld, LogNumbersComeBackWhenTheirObjectsGo) {
  kwn::KwnBytes head;
  head.U32(0).U32(0).NullRef().NullRef().NullRef().NullRef();  // the hook's head, then nothing
  const kwn::Bytes bytes = head.Take();
  std::uint32_t first = 0;
  {
    auto a = std::make_unique<CKHkZqPotionSpawner>();
    auto b = std::make_unique<CKHkZqPotionSpawner>();
    // The record ends after the head, so the load fails, yet the object already has its log number
    // by then. That spares the test a complete record for each class.
    EXPECT_EQ(LoadFrom(*a, bytes), 0);
    EXPECT_EQ(LoadFrom(*b, bytes), 0);
    EXPECT_EQ(LoadFrom(*b, bytes), 0);  // loaded again: keeps its number
    first = a->m_LogNumber.Get();
    EXPECT_EQ(b->m_LogNumber.Get(), first + 1);
    auto h1 = std::make_unique<CKHkHeroActivator>();
    auto h2 = std::make_unique<CKHkHeroActivator>();
    EXPECT_EQ(LoadFrom(*h1, bytes), 0);
    EXPECT_EQ(LoadFrom(*h2, bytes), 0);
    EXPECT_EQ(h2->m_LogNumber.Get(), h1->m_LogNumber.Get() + 1);
  }
  // The block above has destroyed all earlier spawners, so this one gets the first number again
  // instead of the third.
  CKHkZqPotionSpawner next;
  EXPECT_EQ(LoadFrom(next, bytes), 0);
  EXPECT_EQ(next.m_LogNumber.Get(), first);
}

TEST(ZoneRegistration, TheLevelManagersAreRegisteredMechanisms) {
  RegisterMechanismClasses();
  CKClassRegistry* registry = GetClassRegistry();
  ASSERT_NE(registry, nullptr);
  struct Row {
    std::uint32_t m_u32ClassId;
    // In each row the type id is the class id times 64 plus 2, for example 145 * 64 + 2 = 9282.
    TypeId m_TypeId;
  } rows[] = {{145, 9282}, {149, 9538}, {126, 8066}, {104, 6658}, {127, 8130}};
  for (const Row& r : rows) {
    ASSERT_NE(registry->FindEntry(kFamilyHook, r.m_u32ClassId), nullptr) << "class " << r.m_u32ClassId;
    CKBase* object = registry->Create(kFamilyHook, r.m_u32ClassId);
    ASSERT_NE(object, nullptr);
    // Besides its own type, each object must answer to the same five shared kinds, so a class
    // registered with the wrong base fails here even when its own id is right.
    for (TypeId kind : {r.m_TypeId, TypeId{3458}, TypeId{2}, TypeId{766}, TypeId{1022}, TypeId{12}})
      EXPECT_TRUE(object->IsKindOf(kind)) << "class " << r.m_u32ClassId << " kind " << kind;
    EXPECT_EQ(object->GetClassId(), r.m_u32ClassId);
    // The shared condition answer: 1 for every request.
    EXPECT_EQ(static_cast<CKObject*>(object)->BindCondition(nullptr, 0), 1);
    // Objects made by the registry are handed back to it rather than deleted.
    registry->Destroy(object);
  }
}

}  // namespace
