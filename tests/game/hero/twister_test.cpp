// The twister component: its level record, the strength levels, steering,
// catching, the spiral lift, the lightning and what Start and Stop leave,
// against test enemies, a test enemy group and test effect nodes.
#include <cmath>
#include <cstring>
#include <memory>

#include "camera/camera_service.h"
#include "camera/quake_camera_launcher.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/random.h"
#include "fx/fx_service.h"
#include "tests/support/fx_table.h"
#include "fx/electric_arc.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/zq_enemy.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/twister.h"
#include "game/mechanisms/weather_center.h"
#include "hero_fixture.h"
#include "input_logic/vibration.h"
#include "render/node_fx.h"
#include "render/screen_fx.h"
#include "render/sg_node.h"

using herotest::HeroFixture;

namespace {

// Records the held animation the twister sets and the time it adds (the enemy has no model here).
class TestEnemy : public CKHkZqEnemy {
  K_CLASS(TestEnemy, CKHkZqEnemy, kFamilyHook, 25)
 public:
  // Setting an animation restarts the recorded time at its start value, and later AddHeldTime
  // calls add to it. Both overrides still call the base, so the enemy's own handling runs as well.
  void SetHeldAnimationById(std::uint32_t id, float start, std::uint32_t part, std::uint32_t channel) override {
    m_u32HeldAnimation = id;
    m_fHeldTime = start;
    CKHkZqEnemy::SetHeldAnimationById(id, start, part, channel);
  }
  void AddHeldTime(float seconds, std::uint32_t part, std::uint32_t channel) override {
    m_fHeldTime += seconds;
    CKHkZqEnemy::AddHeldTime(seconds, part, channel);
  }
  // The starting value differs from the id 2 the catch test expects, so an enemy that was never
  // given an animation cannot pass by chance.
  std::uint32_t m_u32HeldAnimation = 0xFFFFFFFF;
  float m_fHeldTime = 0.0f;
};
// Keeps each amount given to CountKills in call order and still lets the real group count it, so a
// test can compare the whole sequence at once.
class TestEnemyGroup : public CKGrpZqEnemy {
  K_CLASS(TestEnemyGroup, CKGrpZqEnemy, kFamilyGroup, 94)
 public:
  bool CountKills(std::uint32_t n) override {
    m_Amounts.push_back(n);
    return CKGrpZqEnemy::CountKills(n);
  }
  std::vector<std::uint32_t> m_Amounts;
};
// Keeps the last request of each kind the twister makes.
class TestWeather : public CKHkWeatherCenter {
  K_CLASS(TestWeather, CKHkWeatherCenter, kFamilyHook, 234)
 public:
  struct Seen {
    std::uint8_t m_u8Preset = 0;
    float m_fBlend = 0.0f;
    const CKObject* m_pOwner = nullptr;
  };
  // Neither override calls the base, so the requests are recorded and no weather is blended. The
  // counters reveal a repeated push or pop that the last record alone would hide.
  void PushPreset(std::uint8_t preset, float blendSeconds, const CKObject* owner) override {
    m_LastPush = Seen{preset, blendSeconds, owner};
    ++m_u32Pushes;
  }
  void PopPreset(std::uint8_t preset, float blendSeconds, const CKObject* owner) override {
    m_LastPop = Seen{preset, blendSeconds, owner};
    ++m_u32Pops;
  }
  Seen m_LastPush;
  Seen m_LastPop;
  std::uint32_t m_u32Pushes = 0;
  std::uint32_t m_u32Pops = 0;
};
// A group with fixed answers whose one job here is to carry the test weather in its member list,
// where the twister finds it.
class TestLevelGroup : public CKHookGroup {
  K_CLASS(TestLevelGroup, CKHookGroup, kFamilyGroup, 60)
 public:
  bool IsRoot() override { return false; }
  std::int32_t GroupQueryState() override { return -1; }
};
// The real arc still starts, so its end points and flags can be checked. The counter shows starts
// that leave no other trace, such as those of the unowned burst.
class TestArc : public CKElectricArcNodeFx {
  K_CLASS(TestArc, CKElectricArcNodeFx, kFamilyLogic, 89)
 public:
  void Start() override {
    CKElectricArcNodeFx::Start();
    ++m_u32Starts;
  }
  std::uint32_t m_u32Starts = 0;
};
using TestFxData = playcore_test::FxTestData;
using TestScreenNode = playcore_test::FxRecordingNode<70>;
// Counts the launch before passing it on, so it is counted whatever the base returns.
class TestShake : public CKQuakeCameraLauncher {
  K_CLASS(TestShake, CKQuakeCameraLauncher, kFamilyComponent, 42)
 public:
  bool Launch() override {
    ++m_u32Launches;
    return CKQuakeCameraLauncher::Launch();
  }
  std::uint32_t m_u32Launches = 0;
};

// Puts a twister into a small world: a game manager with enemy, team and level groups, an effects
// service with test nodes, a camera with a sky plane and two spin nodes. Tests adjust m_Spec, then
// call Load and Run.
struct TwisterTest : HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    m_pGame = new CKZqGameManager();
    g_pYellowPages->m_pGameManager = m_pGame;
    g_pYellowPages->m_pSrvFx = &m_Fx;
    g_pYellowPages->m_pSrvCamera = &m_Camera;
    MakeTeam(0, 3, {true, true, false});
    // The twister is handed no groups directly. It reaches the enemies, the heroes and the weather
    // through these manager entries, so the indices must match the ones it looks up.
    m_pGame->m_apGroups[0] = &m_Enemies;
    m_pGame->m_apGroups[1] = m_pTeam;
    m_pGame->m_apGroups[4] = &m_LevelGroup;
    m_LevelGroup.m_pMembers = &m_Weather;
    // The sky: the plane y = 20, its normal pointing up (out of the view).
    m_Camera.m_aFrustumNormals[4] = CKVector3{0.0f, 1.0f, 0.0f};
    // A point p lies on the plane when normal · p + distance is 0; for y = 20 that is 20 - 20 = 0,
    // hence the negative sign.
    m_Camera.m_afFrustumDistances[4] = -20.0f;  // the plane y = 20
    // Arc and burst share one node type and differ by event key, 1 and 2. The same pairs go into
    // the table below, so each request finds its own test node.
    m_ArcData.m_u32NodeType = TestArc::kTypeId;
    m_ArcData.m_u8EventKey = 1;
    m_BurstData.m_u32NodeType = TestArc::kTypeId;
    m_BurstData.m_u8EventKey = 2;
    m_ScreenData.m_bStandalone = true;
    m_ScreenData.m_u32NodeType = TestScreenNode::kTypeId;
    playcore_test::FxTable table;
    table.Add(TestArc::kTypeId, 1, &m_Arc).Add(TestArc::kTypeId, 2, &m_Burst).AddStandalone(&m_ScreenNode);
    ASSERT_TRUE(table.LoadInto(&m_Fx));
    // Made after the graphics engine is up: the nodes need their frames.
    m_pSpinA = std::make_unique<CNode>();
    m_pSpinB = std::make_unique<CNode>();
    // Name gives the reference that is written into the record, and loading turns it back into
    // this same object. The nodes must therefore exist before the record is written.
    m_Spec.m_SpinA = m_Refs.Name(m_pSpinA.get());
    m_Spec.m_SpinB = m_Refs.Name(m_pSpinB.get());
  }
  void TearDown() override {
    // The twister lets go of its data first, while the services and spin nodes still exist. Some
    // tests have released it already, so a second release must do no harm.
    m_Twister.ReleaseData();
    m_LevelGroup.m_pMembers = nullptr;
    // Enemies are locals of the tests and are gone by the time TearDown runs, so the list is
    // emptied before anything could walk it.
    m_Enemies.m_u32ActiveCount = 0;
    g_pYellowPages->m_pGameManager = nullptr;
    g_pYellowPages->m_pSrvFx = nullptr;
    g_pYellowPages->m_pSrvCamera = nullptr;
    // The groups belong to the fixture and not to the manager, so its table is cleared before the
    // manager is deleted.
    for (CKBase*& group : m_pGame->m_apGroups) group = nullptr;
    m_pSpinA.reset();
    m_pSpinB.reset();
    HeroFixture::TearDown();
    delete m_pGame;
  }

  // LoadFrom answers 1 for an accepted record and 0 for a refused one.
  void Load() { ASSERT_EQ(LoadFrom(m_Twister, herow::WriteTwister(m_Spec)), 1); }
  // Start comes first, then Begin with the centre and the travel direction, here +z. Tests that
  // only exercise levels, catching or steering call Begin alone.
  void Run(const CKVector3& centre = CKVector3{0.0f, 0.0f, 0.0f}) {
    m_Twister.Start();
    m_Twister.Begin(centre, CKVector3{0.0f, 0.0f, 1.0f});
  }
  // Enemies joined to the enemy group in list order.
  void AddEnemies(std::initializer_list<TestEnemy*> enemies) {
    // Resetting the count makes each call replace the earlier enemies instead of adding to them.
    m_Enemies.m_u32ActiveCount = 0;
    for (TestEnemy* enemy : enemies) m_Enemies.AddActiveEnemy(enemy);
  }

  CKZqGameManager* m_pGame = nullptr;
  CKSrvFx m_Fx;
  CKSrvCamera m_Camera;
  TestEnemyGroup m_Enemies;
  TestLevelGroup m_LevelGroup;
  TestWeather m_Weather;
  TestArc m_Arc, m_Burst;
  TestFxData m_ArcData, m_BurstData, m_ScreenData;
  TestScreenNode m_ScreenNode;
  std::unique_ptr<CNode> m_pSpinA, m_pSpinB;
  herow::TwisterSpec m_Spec;
  CKZqHeroTwisterCpnt m_Twister;
};

TEST_F(TwisterTest, LoadsItsRecordAndCreatesTheTextureMatrix) {
  TestShake shake;
  m_Spec.m_CameraShake = m_Refs.Name(&shake);
  // The low five bits hold the maximum level, 3. The bits above them, here set to 7, must leak
  // neither into the maximum nor into the current level, which is 1 after loading.
  m_Spec.m_u32LevelWord = 3 | (7u << 5);
  Load();
  EXPECT_EQ(m_Twister.m_pSpinA, m_pSpinA.get());
  EXPECT_EQ(m_Twister.m_pSpinB, m_pSpinB.get());
  EXPECT_EQ(m_Twister.m_pCameraShake, &shake);
  EXPECT_EQ(m_Twister.GetMaxLevel(), 3u);
  EXPECT_EQ(m_Twister.GetLevel(), 1u) << "the current level starts at 1";
  EXPECT_EQ(m_Twister.m_u32WindowCount, 3u);
  EXPECT_FLOAT_EQ(m_Twister.m_pfWindows[2], 0.3f);
  EXPECT_EQ(m_Twister.GetSlotCount(), 4);
  EXPECT_FLOAT_EQ(m_Twister.m_fSpiralH1, 4.0f);
  EXPECT_EQ(m_Twister.m_u32GroupAmount, 10u);
  EXPECT_EQ(m_Twister.m_u32TintColour, 0x80FF4020u);
  EXPECT_FLOAT_EQ(m_Twister.GetDuration(), 5.0f);
  ASSERT_NE(m_Twister.GetTextureMatrix(), nullptr);
  m_Twister.ReleaseData();
  EXPECT_EQ(m_Twister.GetTextureMatrix(), nullptr);
  EXPECT_EQ(m_Twister.m_pfWindows, nullptr);
  EXPECT_EQ(m_Twister.GetSlotCount(), 0);
}

TEST_F(TwisterTest, RefusesBadRecords) {
  // A non-zero keep cuts the record to that many bytes and drop is then ignored; with both at 0
  // the record stays whole and only its contents are bad.
  struct Case {
    const char* what;
    std::uint32_t levelWord;
    std::vector<float> windows;
    std::size_t keep;  // bytes kept (0: all)
    std::size_t drop;  // bytes dropped from the end
  } cases[] = {
      {"maximum level 0", 0, {0.5f}, 0, 0},
      {"fewer windows than levels", 3, {0.5f, 0.4f}, 0, 0},
      {"more windows than the record holds", 3, {0.5f, 0.4f, 0.3f}, 0, 0},
      {"cut inside the references", 3, {0.5f, 0.4f, 0.3f}, 10, 0},
      {"cut after the windows", 3, {0.5f, 0.4f, 0.3f}, 0, 30},
      {"cut in the last reference", 3, {0.5f, 0.4f, 0.3f}, 0, 1},
  };
  for (const Case& c : cases) {
    herow::TwisterSpec spec = m_Spec;
    spec.m_u32LevelWord = c.levelWord;
    spec.m_Windows = c.windows;
    kwn::Bytes bytes = herow::WriteTwister(spec);
    // This case is picked by name because the writer takes the count from the windows it is given,
    // so a false count has to be patched in afterwards.
    if (std::strcmp(c.what, "more windows than the record holds") == 0) {
      // The window count word follows the orbit speeds: claim a million windows.
      const std::size_t at = 4 * 34 + 1 + 8;
      const std::uint32_t huge = 1000000;
      // The offset is 136 + 1 + 8 = 145, which is not a multiple of four, so the count is copied
      // in as bytes. A million four-byte windows would need 4,000,000 bytes, far more than the
      // record has left.
      std::memcpy(&bytes[at], &huge, 4);
    }
    bytes.resize(c.keep ? c.keep : bytes.size() - c.drop);
    CKZqHeroTwisterCpnt twister;
    EXPECT_EQ(LoadFrom(twister, bytes), 0) << c.what;
    // A refused load must leave nothing behind, even when the cut comes after the windows and they
    // had already been read.
    EXPECT_EQ(twister.m_pfWindows, nullptr) << c.what;
    EXPECT_EQ(twister.GetTextureMatrix(), nullptr) << c.what;
  }
}

// Presses at a fixed frame length: 'p' a frame with a press, '.' one without.
struct LevelCase {
  const char* what;
  std::uint32_t levels;
  // The first climb takes one press more than this number, and the climbing press counts towards
  // the next level. With 2, levels rise on presses 3 and 5; with 1, on presses 2 and 3; with 0, on
  // every press.
  std::uint8_t presses;
  std::vector<float> windows;
  const char* frames;
  // Indexed together with frames, so it needs one entry for each character.
  std::vector<std::uint32_t> levelsAfter;  // the level after each frame
  // Whether spin node B is still unfrozen after the last frame.
  bool bShown;
};

TEST_F(TwisterTest, LevelsFollowPressesAndWindows) {
  const LevelCase cases[] = {
      {"one level never changes", 1, 0, {0.5f}, "pppp....", {1, 1, 1, 1, 1, 1, 1, 1}, true},
      {"N = 2 climbs on the third press", 3, 2, {1.0f, 1.0f, 1.0f}, "pppppp", {1, 1, 2, 2, 3, 3}, true},
      // Windows of 0.25 s at 0.1 s frames: a window passes on the third frame without a press.
      {"one level lost per expired window, B hidden at the first loss from L",
       3,
       1,
       {0.25f, 0.25f, 0.25f},
       "pppp.........",
       {1, 2, 3, 3, 3, 3, 2, 2, 2, 1, 1, 1, 1},
       false},
      {"losses stop at level 1", 2, 0, {0.25f, 0.25f}, "p......", {2, 2, 2, 1, 1, 1, 1}, false},
  };
  // In the third case the press on frame 3 finds the level already at its maximum but still
  // restarts the window. Frames 4, 5 and 6 then add up to 0.3 s, past 0.25 s, so the first loss is
  // on frame 6 and the next on frame 9. Without that restart the first loss would come on frame 5.
  for (const LevelCase& c : cases) {
    m_Spec.m_u32LevelWord = c.levels;
    m_Spec.m_u8PressesPerLevel = c.presses;
    m_Spec.m_Windows = c.windows;
    // A new twister for each case starts again at level 1 with no presses or window time carried
    // over.
    CKZqHeroTwisterCpnt twister;
    ASSERT_EQ(LoadFrom(twister, herow::WriteTwister(m_Spec)), 1) << c.what;
    twister.Begin(CKVector3{0.0f, 0.0f, 0.0f}, CKVector3{0.0f, 0.0f, 1.0f});
    for (std::size_t i = 0; c.frames[i]; ++i) {
      twister.StepLevel(0.1f, c.frames[i] == 'p');
      EXPECT_EQ(twister.GetLevel(), c.levelsAfter[i]) << c.what << ", frame " << i;
    }
    EXPECT_EQ(!m_pSpinB->IsFrozen(), c.bShown) << c.what;
    twister.ReleaseData();
  }
}

TEST_F(TwisterTest, PerLevelValuesStepByAnLPlusOneth) {
  m_Spec.m_u32LevelWord = 3;
  m_Spec.m_u8PressesPerLevel = 0;
  m_Spec.m_Windows = {1.0f, 1.0f, 1.0f};
  Load();
  Run();
  EXPECT_FLOAT_EQ(m_Twister.GetValue(CKZqHeroTwisterCpnt::kMoveSpeed), 2.0f);
  // With 0 presses per level each press climbs, so two reach level 3. The 0.1 s frames stay far
  // inside the 1 s windows, so no level is lost.
  m_Twister.StepLevel(0.1f, true);
  m_Twister.StepLevel(0.1f, true);
  ASSERT_EQ(m_Twister.GetLevel(), 3u);
  // Minimum + (L - 1) / (L + 1) of the range: half-way at L = 3, never the maximum.
  EXPECT_FLOAT_EQ(m_Twister.GetValue(CKZqHeroTwisterCpnt::kMoveSpeed), 4.0f);
  EXPECT_FLOAT_EQ(m_Twister.GetValue(CKZqHeroTwisterCpnt::kCatchRadius), 3.0f);
  EXPECT_FLOAT_EQ(m_Twister.GetValue(CKZqHeroTwisterCpnt::kScrollV), 2.0f);
  // The width ramp heads for the level's width at its rate.
  CKVector3 out;
  // One frame of 0.25 s gives all the numbers below: an orbit angle of 0.25 x 4.5 = 1.125 radians,
  // and a V scroll of 0.25 x 2.0 = 0.5.
  m_Twister.Move(0.25f, CKVector3{0.0f, 0.0f, 1.0f}, CKVector3{0.0f, 0.0f, 0.0f}, &out);
  EXPECT_FLOAT_EQ(m_Twister.GetWidthScale(), 1.25f);
  // Both nodes circle the centre at the orbit radius: orbit speed 4.5 at level 3.
  for (CNode* node : {m_pSpinA.get(), m_pSpinB.get()}) {
    const CKMatrix* m = node->GetModellingMatrix();
    // Orbit angle 0 points along +z, so x takes the sine and z the cosine; the radius is 1 here.
    EXPECT_NEAR(m->pos.x, std::sin(0.25f * 4.5f), 1e-5f);
    EXPECT_NEAR(m->pos.z, std::cos(0.25f * 4.5f), 1e-5f);
    EXPECT_NEAR(game::Length(CKVector3{m->right.x, m->right.y, m->right.z}), 1.25f, 1e-5f) << "width-scaled";
    // The up axis keeps length 1 while the right axis is scaled, so the whirlwind widens without
    // growing taller.
    EXPECT_NEAR(game::Length(CKVector3{m->up.x, m->up.y, m->up.z}), 1.0f, 1e-5f);
  }
  // Texture scroll: the created matrix moves by frame x speed and is no longer the identity.
  EXPECT_FLOAT_EQ(m_Twister.GetTextureMatrix()->pos.x, 0.25f);
  EXPECT_FLOAT_EQ(m_Twister.GetTextureMatrix()->pos.y, 0.5f);
  // The flag has to go once an offset is written, because it would still declare the matrix to be
  // the identity.
  EXPECT_EQ(m_Twister.GetTextureMatrix()->type & kGfxMatrixIdentity, 0u);
}

TEST_F(TwisterTest, GroupAmountIsDividedByTheLevelsBeforeTheLevel) {
  m_Spec.m_u32LevelWord = 3;
  m_Spec.m_u8PressesPerLevel = 0;
  m_Spec.m_Windows = {1.0f, 1.0f, 1.0f};
  m_Spec.m_fGroupInterval = 0.5f;
  Load();
  Run();
  for (int level = 1; level <= 3; ++level) {
    // One call of 0.3 s stays below the 0.5 s interval and the second brings it to 0.6 s, so each
    // level produces exactly one count.
    m_Twister.Catch(0.3f, CKVector3{0.0f, 0.0f, 0.0f});
    m_Twister.Catch(0.3f, CKVector3{0.0f, 0.0f, 0.0f});  // the interval passes
    m_Twister.StepLevel(0.1f, true);
  }
  // The amount 10 is divided by 3 levels first, giving 3 in whole numbers, and then multiplied by
  // the level: 3, 6, 9. Multiplying first would give 10 instead of 9 at level 3.
  EXPECT_EQ(m_Enemies.m_Amounts, (std::vector<std::uint32_t>{3, 6, 9}));
}

TEST_F(TwisterTest, CatchesIntoTheLowestFreeSlotsForHeroZero) {
  struct Case {
    const char* what;
    std::uint8_t slots;
    std::uint8_t expectCaught;
  } cases[] = {{"no slots catch nothing", 0, 0}, {"two slots hold two of three", 2, 2}, {"four slots", 4, 3}};
  m_pTeam->MakeCurrentHero(m_Heroes[1], true);  // hero 1 runs the twister
  for (const Case& c : cases) {
    m_Spec.m_u8Slots = c.slots;
    CKZqHeroTwisterCpnt twister;
    ASSERT_EQ(LoadFrom(twister, herow::WriteTwister(m_Spec)), 1);
    TestEnemy near, mid, far, out;
    near.m_Position = CKVector3{0.5f, 0.0f, 0.0f};
    mid.m_Position = CKVector3{0.0f, 1.0f, 1.0f};
    far.m_Position = CKVector3{-1.5f, 0.0f, 0.0f};
    out.m_Position = CKVector3{2.5f, 0.0f, 0.0f};  // beyond the catch radius of 2
    // The enemy out of reach stands first in the list, so the test also shows that skipping it
    // uses up no slot. The distances of the others are 0.5, about 1.41 and 1.5.
    AddEnemies({&out, &near, &mid, &far});
    twister.Begin(CKVector3{0.0f, 0.0f, 0.0f}, CKVector3{0.0f, 0.0f, 1.0f});
    // A frame of zero length catches without letting any time pass, so positions and timers do not
    // disturb the check.
    twister.Catch(0.0f, CKVector3{0.0f, 0.0f, 0.0f});
    EXPECT_EQ(twister.GetUsedSlots(), c.expectCaught) << c.what;
    const TestEnemy* order[] = {&near, &mid, &far};
    for (std::uint8_t i = 0; i < c.expectCaught; ++i) {
      EXPECT_EQ(twister.GetSlot(i)->m_pEnemy, order[i]) << c.what << ", slot " << int(i);
      // The holder is the team's hero 0, whichever hero runs the twister.
      EXPECT_EQ(order[i]->m_pHolder, m_Heroes[0]) << c.what;
      EXPECT_NE(order[i]->m_u32LifeFlags & CKHkZqEnemy::kLifeStruck, 0u) << c.what;
      EXPECT_NE(order[i]->m_u32LifeFlags & CKHkZqEnemy::kLifeHolderAnim, 0u) << "the holder drives its animation";
      EXPECT_EQ(order[i]->m_u32HeldAnimation, 2u);
    }
    EXPECT_EQ(out.m_u8GrabPending, 0) << c.what;
    // The enemies go out of scope at the end of this pass, so the group must forget them first.
    m_Enemies.m_u32ActiveCount = 0;
    twister.ReleaseData();
  }
}

TEST_F(TwisterTest, LiftsInASpiralAndKillsAboveTheTop) {
  // The default radius of 2 would miss the high enemy, which is about 4.03 from the centre.
  m_Spec.m_afCatchRadius[0] = 5.0f;
  Load();
  Run();
  TestEnemy low, high;
  low.m_Position = CKVector3{0.5f, 0.0f, 0.0f};   // radius 0.5, below the spiral's 1
  high.m_Position = CKVector3{0.0f, 3.9f, 1.0f};  // just under the top at 4
  AddEnemies({&low, &high});
  // Spin node A's world position is the spiral's base.
  m_pSpinA->SetIdentity();
  // No scene update runs in this test, so the world matrix is brought up to date by hand before
  // the lift reads the position from it.
  m_pSpinA->RefreshWorldMatrix(true);
  m_Twister.Catch(0.0f, CKVector3{0.0f, 0.0f, 0.0f});
  ASSERT_EQ(m_Twister.GetUsedSlots(), 2);
  // In 0.2 s both rise by 0.2. The high enemy reaches 4.1, above the top at 4, and is killed; the
  // low one goes from 0 to 0.2.
  m_Twister.Lift(0.2f, CKVector3{0.0f, 0.0f, 0.0f});  // rise speed 1
  EXPECT_EQ(m_Twister.GetUsedSlots(), 1);
  EXPECT_NE(high.m_u32LifeFlags & CKHkZqEnemy::kLifeKilled, 0u);
  // The high enemy's slot is cleared in place, and the low enemy stays in slot 0.
  EXPECT_EQ(m_Twister.GetSlot(1)->m_pEnemy, nullptr);
  const CKZqHeroTwisterCpnt::Slot* slot = m_Twister.GetSlot(0);
  EXPECT_FLOAT_EQ(slot->m_fHeight, 0.2f);
  EXPECT_FLOAT_EQ(slot->m_fRadius, 0.7f) << "the radius grows towards the spiral's";
  EXPECT_FLOAT_EQ(low.m_Position.y, 0.2f);
  EXPECT_NEAR(low.m_Position.z, 0.7f, 1e-6f) << "on the whirlwind's bearing (orbit angle 0: +z)";
  EXPECT_FLOAT_EQ(low.m_fHeldTime, 0.2f);
  // Equal spiral heights: the wanted radius stays the bottom radius (1).
  m_Twister.m_fSpiralH1 = 10.0f;
  // The two heights now differ by 0, so a height fraction divided by that difference would not be
  // finite. The radius takes its full step of 0.5, from 0.7 to 1.2, passing the wanted 1. The
  // raised top also keeps the enemy from being killed.
  m_Twister.m_fSpiralH0 = 10.0f;
  m_Twister.Lift(0.5f, CKVector3{0.0f, 0.0f, 0.0f});
  EXPECT_FLOAT_EQ(slot->m_fRadius, 1.2f);
  EXPECT_TRUE(std::isfinite(low.m_Position.x));
  // An enemy gone from the group (its sector unloaded) leaves its slot unused.
  m_Enemies.m_u32ActiveCount = 0;
  // Stop kills the enemies it still holds, but it must first find them in the group. An enemy that
  // has left may no longer exist, so its slot is just dropped.
  m_Twister.Stop();
  EXPECT_EQ(m_Twister.GetUsedSlots(), 0);
  EXPECT_EQ(low.m_u32LifeFlags & CKHkZqEnemy::kLifeKilled, 0u) << "a lost enemy is never touched";
}

TEST_F(TwisterTest, SteersTowardsTheNearestEnemyAtTheTurnRate) {
  Load();
  Run();
  TestEnemy far, near;
  far.m_Position = CKVector3{0.0f, 0.0f, 9.0f};
  near.m_Position = CKVector3{2.0f, 0.0f, 0.0f};
  AddEnemies({&far, &near});
  CKVector3 out;
  // Input along +z; attraction (d / r) x (1 / r) = (0.5, 0, 0): wanted = normalise(0.5, 0, 1).
  m_Twister.Steer(0.1f, CKVector3{0.0f, 0.0f, 1.0f}, CKVector3{0.0f, 0.0f, 0.0f}, &out);
  EXPECT_EQ(m_Twister.GetAttractionTarget(), &near);
  // Turn rate 2 at level 1: the direction moves 0.2 towards the wanted one, not made unit again.
  const CKVector3 wanted = game::Normalized(CKVector3{0.5f, 0.0f, 1.0f});
  const CKVector3 e = game::Sub(wanted, CKVector3{0.0f, 0.0f, 1.0f});
  const float le = game::Length(e);
  // The wanted direction is about (0.447, 0, 0.894), and 0.46 away from +z. A step of 0.1 s x 2 =
  // 0.2 leads to about (0.195, 0, 0.954), whose length is about 0.97, so the speed dips slightly
  // during a turn.
  const CKVector3 expect = game::Add(CKVector3{0.0f, 0.0f, 1.0f}, game::Scale(e, 0.2f / le));
  EXPECT_NEAR(m_Twister.GetDirection().x, expect.x, 1e-6f);
  EXPECT_NEAR(m_Twister.GetDirection().z, expect.z, 1e-6f);
  EXPECT_NEAR(out.x, 0.1f * 2.0f * expect.x, 1e-6f) << "frame x move speed x direction";
  // Close enough: the wanted direction is taken as it is.
  for (int i = 0; i < 5; ++i) m_Twister.Steer(0.1f, CKVector3{0.0f, 0.0f, 1.0f}, CKVector3{0.0f, 0.0f, 0.0f}, &out);
  EXPECT_FLOAT_EQ(m_Twister.GetDirection().x, wanted.x);
  // Without enemies nothing attracts.
  m_Enemies.m_u32ActiveCount = 0;
  // A new twister has no earlier target or half-finished turn that could hide a wrong answer.
  CKZqHeroTwisterCpnt fresh;
  ASSERT_EQ(LoadFrom(fresh, herow::WriteTwister(m_Spec)), 1);
  fresh.Begin(CKVector3{0.0f, 0.0f, 0.0f}, CKVector3{1.0f, 0.0f, 0.0f});
  fresh.Steer(0.1f, CKVector3{1.0f, 0.0f, 0.0f}, CKVector3{0.0f, 0.0f, 0.0f}, &out);
  EXPECT_EQ(fresh.GetAttractionTarget(), nullptr);
  // With no attraction the input alone steers: 0.1 s x speed 2 = 0.2 along +x.
  EXPECT_FLOAT_EQ(out.x, 0.2f);
  fresh.ReleaseData();
}

TEST_F(TwisterTest, ArcRunsToTheSkyPlaneInASeededDirection) {
  m_Spec.m_ArcData = m_Refs.Name(&m_ArcData);
  m_Spec.m_BurstData = m_Refs.Name(&m_BurstData);
  m_Spec.m_fBurstInterval = 0.45f;
  Load();
  Run();
  m_pSpinA->SetIdentity();
  m_pSpinA->RefreshWorldMatrix(true);
  // The test draws the two numbers itself and then seeds again, so the twister draws the same
  // pair. The order matters: the first number is for x, the second for z.
  SeedRandom(1234);
  const float r1 = static_cast<float>(RandomInt()), r2 = static_cast<float>(RandomInt());
  // Each number from 0 to 32767 maps to a value from 1 down to -1, while y is 1 before
  // normalising. The direction therefore always points upwards and always meets the sky plane.
  const CKVector3 u = game::Normalized(CKVector3{1.0f - 2.0f * r1 / 32767.0f, 1.0f, 1.0f - 2.0f * r2 / 32767.0f});
  SeedRandom(1234);
  m_Twister.UpdateLightning(0.1f);
  ASSERT_EQ(m_Twister.GetRunningArc(), &m_Arc);
  EXPECT_NE(m_Arc.m_u8Flags & CKNodeFx::kFlagTaken, 0);
  EXPECT_EQ(m_Arc.m_pOwner, &m_Twister);
  // The plane y = 20 from the origin: t = 20 / u.y, and one more unit along u.
  const float t = 20.0f / u.y + 1.0f;
  EXPECT_NEAR(m_Arc.GetEndPoint().x, t * u.x, 1e-4f);
  EXPECT_NEAR(m_Arc.GetEndPoint().y, t * u.y, 1e-4f);
  EXPECT_NEAR(m_Arc.GetEndPoint().z, t * u.z, 1e-4f);
  // A running arc keeps its bearing and swaps its ends; a finished one is released.
  m_Twister.UpdateLightning(0.1f);
  // The start point is now up at the sky, where the end point was a frame earlier.
  EXPECT_NEAR(m_Arc.GetStartPoint().y, t * u.y, 1e-4f);
  // Setting the idle flag by hand stands for an arc that has finished playing. The next update
  // gives it back and does not start a new one in the same call.
  m_Arc.m_u8Flags |= CKNodeFx::kFlagIdle;
  m_Twister.UpdateLightning(0.1f);
  EXPECT_EQ(m_Twister.GetRunningArc(), nullptr);
  EXPECT_EQ(m_Arc.m_u8Flags & CKNodeFx::kFlagTaken, 0);
  // Bursts wait until the timer exceeds the interval (0.45 s), then play unowned.
  m_Twister.UpdateLightning(0.1f);
  m_Twister.UpdateLightning(0.1f);
  // Five updates have run by now, 0.5 s in all, and the burst is still expected to wait; the sixth
  // update starts it.
  EXPECT_EQ(m_Burst.m_u32Starts, 0u);
  m_Twister.UpdateLightning(0.1f);
  EXPECT_EQ(m_Burst.m_u32Starts, 1u);
  // Without an owner the burst ends by itself, and the twister has nothing to release for it.
  EXPECT_EQ(m_Burst.m_pOwner, nullptr);
  EXPECT_FLOAT_EQ(m_Burst.GetStartPoint().y, 2.0f) << "from spin node A plus the burst offset";
}

TEST_F(TwisterTest, StartAndStopUndoTheirEffects) {
  CParticlesNodeFx particles[3], end;
  CColorizedScreenFx tint;
  CKVibrationData vibration;
  TestShake shake;
  for (int i = 0; i < 3; ++i) m_Spec.m_Particles[i] = m_Refs.Name(&particles[i]);
  m_Spec.m_EndNode = m_Refs.Name(&end);
  m_Spec.m_ScreenTint = m_Refs.Name(&tint);
  m_Spec.m_Vibration = m_Refs.Name(&vibration);
  m_Spec.m_ScreenFxData = m_Refs.Name(&m_ScreenData);
  m_Spec.m_CameraShake = m_Refs.Name(&shake);
  m_Spec.m_ArcData = m_Refs.Name(&m_ArcData);
  Load();
  Run(CKVector3{3.0f, 0.0f, 0.0f});
  EXPECT_EQ(m_Weather.m_u32Pushes, 1u);
  EXPECT_EQ(m_Weather.m_LastPush.m_u8Preset, 2);
  EXPECT_FLOAT_EQ(m_Weather.m_LastPush.m_fBlend, 1.05f);
  EXPECT_EQ(vibration.m_pOwner, &m_Twister);
  EXPECT_TRUE(tint.IsActive());
  EXPECT_EQ(tint.m_u32BlendIndex, 1u);
  EXPECT_EQ(m_ScreenNode.m_pData, &m_ScreenData);
  EXPECT_EQ(m_ScreenNode.m_u32Starts, 1u);
  EXPECT_EQ(shake.m_u32Launches, 1u);
  for (CParticlesNodeFx* node : {&particles[0], &particles[1], &particles[2], &end}) {
    // As children of spin node A the particles travel with the whirlwind without being moved one
    // by one.
    EXPECT_EQ(node->GetParent(), m_pSpinA.get());
    EXPECT_NE(node->GetFlags() & kParticlesEmitting, 0u);
    EXPECT_FALSE(node->IsFrozen());
  }
  EXPECT_FLOAT_EQ(particles[1].GetModellingMatrix()->pos.y, 1.0f) << "node 2 at its offset";
  TestEnemy held;
  // This is 0.5 from the centre given to Run, well inside the catch radius of 2.
  held.m_Position = CKVector3{3.0f, 0.5f, 0.0f};
  AddEnemies({&held});
  CKVector3 out;
  // A single Move steers, catches and updates the lightning, so afterwards there is both a held
  // enemy and a running arc for Stop to clean up.
  m_Twister.Move(0.1f, CKVector3{0.0f, 0.0f, 1.0f}, CKVector3{3.0f, 0.0f, 0.0f}, &out);
  ASSERT_EQ(m_Twister.GetUsedSlots(), 1);
  ASSERT_NE(m_Twister.GetRunningArc(), nullptr);

  m_Twister.Stop();
  EXPECT_TRUE(m_pSpinA->IsFrozen());
  EXPECT_TRUE(m_pSpinB->IsFrozen());
  for (CParticlesNodeFx* node : {&particles[0], &particles[1], &particles[2]}) {
    EXPECT_EQ(node->GetFlags() & kParticlesEmitting, 0u);
    EXPECT_TRUE(node->IsFrozen());
  }
  EXPECT_NE(end.GetFlags() & kParticlesEmitting, 0u) << "the end node plays on";
  EXPECT_EQ(m_Twister.GetRunningArc(), nullptr);
  EXPECT_EQ(m_Arc.m_u8Flags & CKNodeFx::kFlagTaken, 0);
  // Stopping does not set a held enemy free: it is killed and its slot emptied.
  EXPECT_NE(held.m_u32LifeFlags & CKHkZqEnemy::kLifeKilled, 0u);
  EXPECT_EQ(m_Twister.GetUsedSlots(), 0);
  EXPECT_FALSE(tint.IsActive());
  EXPECT_EQ(m_ScreenNode.m_pData, nullptr) << "the screen effect's request removed";
  EXPECT_EQ(m_Weather.m_u32Pops, 1u);
  EXPECT_FLOAT_EQ(m_Weather.m_LastPop.m_fBlend, 0.5f);
  EXPECT_EQ(m_Weather.m_LastPop.m_pOwner, &m_Twister);
  // The particle nodes are locals and die before TearDown destroys the spin node, so they are
  // unlinked here; otherwise it would keep pointers to dead children.
  m_pSpinA->RemoveChild(&particles[0]);
  for (CParticlesNodeFx* node : {&particles[1], &particles[2], &end}) m_pSpinA->RemoveChild(node);
}

TEST_F(TwisterTest, NullSpinNodeDoesNothing) {
  // Spin node A is still valid, so the test shows that one missing node is enough to keep the
  // whole twister idle.
  m_Spec.m_SpinB = kKwnNullRef;
  m_Spec.m_ArcData = m_Refs.Name(&m_ArcData);
  Load();
  Run();
  TestEnemy enemy;
  AddEnemies({&enemy});
  // The value 7 is a marker: Move must leave the output untouched rather than write a zero
  // movement.
  CKVector3 out{7.0f, 7.0f, 7.0f};
  m_Twister.StepLevel(0.1f, true);
  m_Twister.Move(0.1f, CKVector3{0.0f, 0.0f, 1.0f}, CKVector3{0.0f, 0.0f, 0.0f}, &out);
  EXPECT_FLOAT_EQ(out.x, 7.0f);
  EXPECT_EQ(m_Twister.GetUsedSlots(), 0);
  EXPECT_EQ(m_Arc.m_u32Starts, 0u);
  // Stop must also cope with a run that never caught, pushed or started anything.
  m_Twister.Stop();
}

}  // namespace
