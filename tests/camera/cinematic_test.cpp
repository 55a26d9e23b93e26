// Cinematic scenes, their doors and blocs, and the cinematic service, on
// small graphs made in memory (one scene record read through the loader).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "camera/camera_service.h"
#include "camera/cinematic/cinematic_bloc.h"
#include "camera/cinematic/cinematic_node.h"
#include "camera/cinematic/cinematic_scene.h"
#include "camera/cinematic/cinematic_service.h"
#include "core/game/game_manager.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "tests/camera/camera_fixture.h"
#include "tests/support/kwn_writer.h"

namespace {

class StepClock : public CKClock {
 public:
  explicit StepClock(float step) {
    m_u32Mode = kClockRunning;
    m_afStep[0] = step;
  }
  void SetMode(std::uint32_t mode) { m_u32Mode = mode; }
};

// Records the messages it is sent: (id, payload).
class Recorder : public CKObject {
  K_CLASS(Recorder, CKObject, kFamilyLogic, 2001)
 public:
  std::int32_t HandleMessage(std::uint16_t id, void* payload) override {
    m_Messages.push_back({id, payload});
    return 0;
  }
  std::vector<std::pair<std::uint16_t, void*>> m_Messages;
  std::vector<std::uint16_t> Ids(const void* payload) const {
    std::vector<std::uint16_t> ids;
    for (const auto& m : m_Messages)
      if (m.second == payload) ids.push_back(m.first);
    return ids;
  }
};

// A bloc that counts its starts and finishes; exclusive on demand.
class TestBloc : public CKCinematicBloc {
  K_CLASS(TestBloc, CKCinematicBloc, kFamilyCinematic, 60)
 public:
  void Activate() override {
    ++m_u32Activations;
    if (BeginActivation()) ++m_u32Starts;
  }
  void Update(CKClock* frame) override {
    (void)frame;
    WatchSpeech();
  }
  bool IsExclusive() const override { return m_bExclusive; }
  std::uint32_t m_u32Activations = 0;
  std::uint32_t m_u32Starts = 0;
  bool m_bExclusive = false;
};

class TestHook : public CKHook {
  K_CLASS(TestHook, CKHook, kFamilyHook, 2002)
};

// A scene over nodes; each node's links are one run of the link table.
struct Graph {
  CKCinematicScene scene;
  // Appends the node's lists to the link table and sets its indexes (empty lists: 0xFFFF).
  void Link(CKCinematicNode* node, const std::vector<CKCinematicNode*>& finish,
            const std::vector<CKCinematicNode*>& stop = {}) {
    node->m_pScene = &scene;
    const auto base = static_cast<std::uint16_t>(scene.m_Links.size());
    node->m_u16List1 = finish.empty() ? CKCinematicNode::kNoList : base;
    node->m_u16List2 = stop.empty() ? CKCinematicNode::kNoList : static_cast<std::uint16_t>(base + finish.size());
    node->m_u16LinkCount = static_cast<std::uint16_t>(finish.size() + stop.size());
    for (CKCinematicNode* n : finish) scene.m_Links.push_back(n);
    for (CKCinematicNode* n : stop) scene.m_Links.push_back(n);
    node->m_u32Flags |= CKCinematicNode::kFollowLinks;
  }
};

class CinematicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngineOnce();
    m_pService = new CKSrvCinematic;
    m_pService->Init();
    m_pService->m_Listeners.push_back(&m_Listener);
  }
  void TearDown() override { delete m_pService; }
  void Frames(int n, float step = 1.0f / 30.0f) {
    StepClock clock(step);
    for (int i = 0; i < n; ++i) m_pService->Update(&clock);
  }

  CKSrvCinematic* m_pService = nullptr;
  Recorder m_Listener;
};

TEST_F(CinematicTest, GetLinksReadsBothListsAndKeepsInsideTheTable) {
  CKCinematicScene scene;
  TestBloc a, b, c, node;
  scene.m_Links = {&a, &b, &c};
  struct Case {
    std::uint16_t i1, i2, total;
    std::uint32_t count1, count2;
  };
  const Case cases[] = {
      {0, 2, 3, 2, 1},                          // list 1 then list 2
      {0, 0xFFFF, 3, 3, 0},                     // no list 2: all in list 1
      {0xFFFF, 1, 2, 0, 2},                     // no list 1: all in list 2
      {0xFFFF, 0xFFFF, 3, 0, 0},                // no links
      {1, 0xFFFF, 9, 2, 0},                     // past the table: cut to what is there
      {7, 0xFFFF, 1, 0, 0},                     // outside the table
      {2, 1, 1, 0, 2},                          // list 2 before list 1: list 1 has none
  };
  for (const Case& k : cases) {
    node.m_u16List1 = k.i1;
    node.m_u16List2 = k.i2;
    node.m_u16LinkCount = k.total;
    CKCinematicNode* const* first = nullptr;
    EXPECT_EQ(scene.GetLinks(&node, 1, &first), k.count1) << k.i1 << "," << k.i2 << "," << k.total;
    if (k.count1) {
      EXPECT_EQ(first, scene.m_Links.data() + k.i1);
    }
    const std::uint32_t count2 = scene.GetLinks(&node, 2, &first);
    EXPECT_EQ(count2, k.count2) << k.i1 << "," << k.i2 << "," << k.total;
  }
}

TEST_F(CinematicTest, SceneRecordLoadsWithTimesRaisedAndRunBitsCleared) {
  CKCinematicScene scene;
  CKStartDoor door;
  kwn::KwnBytes out;
  out.U16(CKCinematicScene::kRunning | CKCinematicScene::kPlayOnce | CKCinematicScene::kPlayed |
          CKCinematicScene::kStartRequested)
      .U16(CKCinematicScene::kHoldTeam)
      .U32(0)          // actors
      .U32(1).Ref(0)   // link table: the door
      .Ref(0)          // start door
      .U8(0x01 | (2 << 1) | (1 << 3) | 0x60)
      .U8(10).U8(20).U8(30).U8(200)
      .F32(0.1f)
      .F32(0.0f).F32(1.0f).F32(0.5f).F32(0.001f).F32(-2.0f)
      .U32(0)
      .U32(0).U32(0)   // start and end events
      .U32(0)          // frozen objects
      .NullRef()       // sound list
      .U8(1).F32(0.75f);
  ASSERT_EQ(camera_test::LoadRecord(&scene, out.Take(), {&door}), 1);
  scene.AfterLoad(0);
  EXPECT_EQ(scene.m_u16Flags, CKCinematicScene::kPlayOnce);
  EXPECT_EQ(scene.m_u8Transition, 0x01 | (2 << 1) | (1 << 3));
  EXPECT_EQ(scene.m_pStartDoor, &door);
  EXPECT_EQ(scene.m_au8Colour[3], 200);
  EXPECT_FLOAT_EQ(scene.m_fStartFade, 0.01f);
  EXPECT_FLOAT_EQ(scene.m_fEndSlide, 0.01f);
  EXPECT_FLOAT_EQ(scene.m_fPictureFade, 0.01f);
  EXPECT_FLOAT_EQ(scene.m_fStartSlide, 0.5f);
  EXPECT_EQ(scene.m_u8HoldsCamera, 1);
  scene.m_Links.clear();  // the door is a local

  // A count beyond the record is refused, not read.
  CKCinematicScene cut;
  kwn::KwnBytes bad;
  bad.U16(0).U16(0).U32(1000000);
  EXPECT_EQ(camera_test::LoadRecord(&cut, bad.Take()), 0);
}

TEST_F(CinematicTest, PlayOnceAndCommandFour) {
  Graph g;
  m_pService->m_Scenes.push_back(&g.scene);
  g.scene.m_u16Flags = CKCinematicScene::kPlayOnce;
  const auto start = [&] { return g.scene.HandleMessage(0x500, nullptr); };
  EXPECT_EQ(start(), 0);
  EXPECT_TRUE(g.scene.IsRunning());
  Frames(1);  // no start door: the graph is empty and the scene ends
  EXPECT_FALSE(g.scene.IsRunning());
  start();
  EXPECT_FALSE(g.scene.IsRunning());  // played
  g.scene.OnPlayStart(1);             // a restart at a sector
  start();
  EXPECT_FALSE(g.scene.IsRunning());
  g.scene.OnPlayStart(0);             // a new level start
  std::uint8_t command[8] = {4, 0, 0, 0, 0};
  EXPECT_EQ(g.scene.ExecuteCommand(command), 1);
  start();
  EXPECT_FALSE(g.scene.IsRunning());  // disabled
  command[4] = 1;
  EXPECT_EQ(g.scene.ExecuteCommand(command), 1);
  start();
  EXPECT_TRUE(g.scene.IsRunning());
  command[4] = 2;
  EXPECT_EQ(g.scene.ExecuteCommand(command), 0);
  command[0] = 5;
  command[4] = 0;
  EXPECT_EQ(g.scene.ExecuteCommand(command), 0);
}

TEST_F(CinematicTest, AndOfTwoFinishesOnceAndZeroActsAsOr) {
  Graph g;
  CKStartDoor start;
  TestBloc first, second, after;
  CKLogicalAnd gate;
  gate.m_u32Required = 2;
  g.Link(&start, {&first, &second});
  g.Link(&first, {&gate});
  g.Link(&second, {&gate});
  g.Link(&gate, {&after});
  g.Link(&after, {});
  g.scene.m_pStartDoor = &start;
  g.scene.Start();
  EXPECT_EQ(first.m_u32Starts, 1u);
  EXPECT_EQ(second.m_u32Starts, 1u);
  first.Finish();
  EXPECT_EQ(after.m_u32Activations, 0u);
  EXPECT_TRUE(gate.IsListed());
  second.Finish();  // the second input: the AND finishes, once
  EXPECT_EQ(after.m_u32Activations, 1u);
  EXPECT_FALSE(gate.IsListed());
  EXPECT_EQ(gate.m_u32Counter, 0u);

  gate.m_u32Required = 0;  // as an OR: every activation finishes it
  after.Finish();
  gate.Activate();
  EXPECT_EQ(after.m_u32Starts, 2u);
  gate.Activate();  // the bloc is listed now: the activation is ignored
  EXPECT_EQ(after.m_u32Activations, 2u);
  after.Finish();
  gate.Activate();
  EXPECT_EQ(after.m_u32Starts, 3u);
}

TEST_F(CinematicTest, DoorWithoutFollowBitAndMessagesToListedOrStoppedNodes) {
  Graph g;
  CKStartDoor start;
  CKLogicalOr quiet;
  TestBloc bloc, next;
  g.Link(&start, {&bloc, &bloc});  // the start door names the bloc twice: two activations
  g.Link(&bloc, {&quiet});
  g.Link(&quiet, {&next});
  quiet.m_u32Flags &= ~CKCinematicNode::kFollowLinks;
  g.scene.m_pStartDoor = &start;

  bloc.HandleMessage(0x500, nullptr);  // scene not running: nothing
  EXPECT_EQ(bloc.m_u32Activations, 0u);
  g.scene.Start();
  EXPECT_EQ(bloc.m_u32Activations, 2u);
  EXPECT_EQ(bloc.HandleMessage(0x500, nullptr), 0);  // listed: nothing
  EXPECT_EQ(bloc.m_u32Activations, 2u);
  EXPECT_EQ(bloc.HandleMessage(0x501, nullptr), 0);  // stop: follows its links
  EXPECT_FALSE(bloc.IsListed());
  EXPECT_NE(quiet.m_u32Flags & CKCinematicNode::kFinished, 0u);
  EXPECT_EQ(next.m_u32Activations, 0u);  // the OR without bit 4 follows nothing
  EXPECT_EQ(bloc.HandleMessage(0x777, nullptr), 1);
}

// An OR that names itself (once, or twice: the activations double at every level) in a
// table of two entries and in one of 100,000: the nesting stops at the link count and at a
// fixed figure every build's stack holds, and one activation sets off a bounded number.
TEST_F(CinematicTest, SelfActivatingOrEndsAtTheBound) {
  struct Case {
    std::size_t table;
    std::size_t selfLinks;
  };
  for (const Case c : {Case{2, 1}, Case{100000, 1}, Case{2, 2}, Case{100000, 2}}) {
    SCOPED_TRACE(testing::Message() << c.table << " entries, the OR named " << c.selfLinks << " times");
    Graph g;
    CKStartDoor start;
    CKLogicalOr loop;
    g.Link(&start, {&loop});
    g.Link(&loop, std::vector<CKCinematicNode*>(c.selfLinks, &loop));
    g.scene.m_Links.resize(std::max(c.table, g.scene.m_Links.size()), nullptr);
    g.scene.m_pStartDoor = &start;
    ::testing::internal::CaptureStderr();
    g.scene.Start();  // returns
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(g.scene.IsRunning());
    EXPECT_FALSE(loop.IsListed());
    EXPECT_NE(log.find("are dropped"), std::string::npos) << log;
    EXPECT_EQ(log.find("are dropped"), log.rfind("are dropped")) << "logged once: " << log;
  }
}

// Blocs that stop one another in a chain longer than any stack holds calls for: the stops
// nest up to the fixed figure and the rest stay listed.
TEST_F(CinematicTest, AChainOfStopsEndsAtTheBound) {
  Graph g;
  std::vector<TestBloc> blocs(60000);
  for (std::size_t i = 0; i < blocs.size(); ++i) {
    if (i + 1 < blocs.size()) g.Link(&blocs[i], {}, {&blocs[i + 1]});
    blocs[i].m_pScene = &g.scene;
    blocs[i].m_u32Flags |= CKCinematicNode::kListed;
  }
  ::testing::internal::CaptureStderr();
  blocs[0].Stop();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(blocs[1].IsListed());
  EXPECT_TRUE(blocs.back().IsListed());
  EXPECT_NE(log.find("are not stopped"), std::string::npos) << log;
}

TEST_F(CinematicTest, ListenersHearStartReleaseAndEnd) {
  Graph g;
  CKStartDoor start;
  CKEndDoor end;
  g.Link(&start, {&end});
  end.m_u32Flags |= CKCinematicNode::kEndsScene;
  g.scene.m_pStartDoor = &start;
  m_pService->m_Scenes.push_back(&g.scene);
  g.scene.Start();
  EXPECT_EQ(m_Listener.Ids(&g.scene), (std::vector<std::uint16_t>{0x500}));
  Frames(1);  // the listed end door with bit 3 stops the scene in this frame
  EXPECT_FALSE(g.scene.IsRunning());
  EXPECT_EQ(m_Listener.Ids(&g.scene), (std::vector<std::uint16_t>{0x500, 0x501, 0x502}));
  EXPECT_NE(g.scene.m_u16Flags & CKCinematicScene::kPlayed, 0u);
}

TEST_F(CinematicTest, FadeOutEndsAfterItsTimeAndPictureFadeFiresAtTheEnd) {
  for (const std::uint8_t mode : {CKCinematicScene::kTransitionFade, CKCinematicScene::kTransitionPicture}) {
    Graph g;
    g.scene.m_u8Transition = static_cast<std::uint8_t>(CKCinematicScene::kBars | (mode << CKCinematicScene::kEndShift));
    g.scene.m_fEndFade = 1.0f;
    g.scene.m_fPictureFade = 2.0f;  // half of it each way: 1 s
    m_pService->m_Scenes = {&g.scene};
    m_Listener.m_Messages.clear();
    g.scene.Start();
    Frames(1);  // empty graph: the stop begins the end transition
    EXPECT_TRUE(g.scene.IsRunning());
    EXPECT_NE(g.scene.m_u8Transition & CKCinematicScene::kEndRunning, 0);
    int frames = 1;
    while (g.scene.IsRunning() && frames < 200) {
      Frames(1, 0.01f);
      ++frames;
    }
    EXPECT_NEAR(frames * 0.01f, 1.0f, 0.03f) << int(mode);
    EXPECT_EQ(m_Listener.Ids(&g.scene).back(), 0x502);
    EXPECT_FALSE(m_pService->BarsShown());
  }
}

TEST_F(CinematicTest, SlideInCutsAnEndingScene) {
  Graph one, two;
  const std::uint8_t slide = CKCinematicScene::kBars | (2 << CKCinematicScene::kStartShift) |
                             (1 << CKCinematicScene::kEndShift);
  one.scene.m_u8Transition = slide;
  two.scene.m_u8Transition = slide;
  for (Graph* g : {&one, &two}) {
    g->scene.m_fStartSlide = 0.5f;
    g->scene.m_fEndFade = 1.0f;
    g->scene.m_fBarHeight = 0.1f;
  }
  CKStartDoor start;
  TestBloc hold;
  one.Link(&start, {&hold});
  one.Link(&hold, {});
  one.scene.m_pStartDoor = &start;
  m_pService->m_Scenes = {&one.scene, &two.scene};
  one.scene.Start();
  Frames(1, 0.25f);  // half the slide
  EXPECT_NEAR(one.scene.m_fOffset, 0.05f, 1e-5f);
  m_pService->ShowBars();
  one.scene.Stop(false);  // fading out
  EXPECT_TRUE(one.scene.IsRunning());
  two.scene.Start();  // slides in: the first ends at once
  EXPECT_FALSE(one.scene.IsRunning());
  EXPECT_EQ(m_Listener.Ids(&one.scene).back(), 0x502);
}

TEST_F(CinematicTest, ServiceUpdateOrderPauseAndBars) {
  Graph a, b;
  CKStartDoor startA;
  TestBloc holdA;
  a.Link(&startA, {&holdA});
  a.Link(&holdA, {});
  a.scene.m_pStartDoor = &startA;
  a.scene.m_u8Transition = CKCinematicScene::kBars;
  b.scene.m_u16Flags = CKCinematicScene::kStartRequested;
  m_pService->m_Scenes = {&a.scene, &b.scene};
  StepClock paused(0.1f);
  paused.SetMode(kClockPaused);
  m_pService->Update(&paused);
  EXPECT_FALSE(b.scene.IsRunning());  // paused: nothing runs
  a.scene.Start();
  Frames(1);
  EXPECT_EQ(m_Listener.Ids(&b.scene).front(), 0x500);  // started after a's update in the frame
  EXPECT_TRUE(m_pService->BarsShown());
  a.scene.Stop(true);
  Frames(1);
  EXPECT_FALSE(m_pService->BarsShown());
  b.scene.m_u16Flags |= CKCinematicScene::kKeepBars;  // not running: no bars
  Frames(1);
  EXPECT_FALSE(m_pService->BarsShown());
}

TEST_F(CinematicTest, ExclusiveBlocsOnOneActor) {
  Graph g;
  TestHook hook;
  CKCinematicSceneData actor;
  actor.m_pHook = &hook;
  TestBloc first, second, third;
  for (TestBloc* b : {&first, &second, &third}) {
    b->m_bExclusive = true;
    b->m_pActor = &actor;
  }
  TestBloc after;
  g.Link(&first, {&after});
  g.Link(&second, {});
  g.Link(&third, {});
  g.Link(&after, {});
  g.scene.m_u16Flags |= CKCinematicScene::kRunning;
  first.Activate();
  second.Activate();  // stops the first, which follows its links
  EXPECT_FALSE(first.IsListed());
  EXPECT_EQ(after.m_u32Starts, 1u);
  EXPECT_TRUE(second.IsListed());
  // Inside a running exclusivity test another exclusive bloc is refused.
  m_pService->SetGuard(true);
  third.Activate();
  m_pService->SetGuard(false);
  EXPECT_EQ(third.m_u32Starts, 0u);
  EXPECT_TRUE(second.IsListed());
}

TEST_F(CinematicTest, OncePerRunEndsTheBranch) {
  Graph g;
  CKStartDoor start;
  TestBloc bloc, next;
  g.Link(&start, {&bloc});  // the bloc is in the link table
  g.Link(&bloc, {&next});
  bloc.m_u32Flags |= CKCinematicNode::kOncePerRun;
  g.scene.m_u16Flags |= CKCinematicScene::kRunning;
  bloc.Activate();
  bloc.Finish();
  EXPECT_EQ(next.m_u32Activations, 1u);
  next.m_pScene = &g.scene;
  bloc.Activate();  // reached again in the run: not started, nothing followed
  EXPECT_EQ(bloc.m_u32Starts, 1u);
  EXPECT_EQ(next.m_u32Activations, 1u);
  g.scene.ClearFinishedMarks();
  bloc.Activate();
  EXPECT_EQ(bloc.m_u32Starts, 2u);
}

// The game manager's hero-team answers, as plain fields.
class TeamGame : public CKGameManager {
  K_CLASS(TeamGame, CKGameManager, kFamilyLogic, 2004)
 public:
  void SetTeamOnHold(bool hold) override { m_bHeld = hold; }
  bool IsTeamOnHold() override { return m_bHeld; }
  std::uint32_t GetInvulnerableMask() override { return m_u32Mask; }
  void SetInvulnerableMask(std::uint32_t mask) override { m_u32Mask = mask; }
  void SetAllInvulnerable(bool on) override { m_u32Mask = on ? 0x7u : 0u; }
  bool m_bHeld = false;
  std::uint32_t m_u32Mask = 0x5u;
};

TEST_F(CinematicTest, TwoInvulnerabilityScenesSaveTheMaskOnceAndTheTeamHoldIsGivenBack) {
  TeamGame game;
  CKObject* const before = g_pYellowPages->m_pGameManager;
  g_pYellowPages->m_pGameManager = &game;
  CKCinematicScene a, b;
  for (CKCinematicScene* scene : {&a, &b})
    scene->m_u16Options = CKCinematicScene::kInvulnerable | CKCinematicScene::kHoldTeam;
  a.Start();
  EXPECT_EQ(game.m_u32Mask, 0x7u);
  EXPECT_TRUE(game.m_bHeld);
  b.Start();  // the team was held already: b leaves it held at its end
  a.Stop(true);
  EXPECT_EQ(game.m_u32Mask, 0x7u);  // b still runs
  EXPECT_FALSE(game.m_bHeld);       // a held it: a gives it back
  game.m_bHeld = true;
  b.Stop(true);
  EXPECT_EQ(game.m_u32Mask, 0x5u);  // the mask saved by the first
  EXPECT_TRUE(game.m_bHeld);
  g_pYellowPages->m_pGameManager = before;
}

TEST_F(CinematicTest, AFifthCameraOwnerIsRefusedAndTheSceneRunsWithout) {
  CKSrvCamera* camera = new CKSrvCamera;
  Recorder owners[4];
  for (Recorder& owner : owners) ASSERT_TRUE(camera->AddRequester(&owner));
  Graph g;
  g.scene.m_u8HoldsCamera = 1;
  g.scene.Start();
  EXPECT_TRUE(g.scene.IsRunning());
  EXPECT_EQ(camera->GetOwnerCount(), 4u);
  g.scene.Stop(true);  // its release leaves the other owners
  EXPECT_EQ(camera->GetOwnerCount(), 4u);
  camera->RemoveRequester(&owners[0]);
  g.scene.Start();
  EXPECT_EQ(camera->GetOwnerCount(), 4u);  // the scene holds the freed place
  g.scene.Stop(true);
  EXPECT_EQ(camera->GetOwnerCount(), 3u);
  delete camera;
}

TEST_F(CinematicTest, InvulnerableSceneListCountsEachSceneOnce) {
  CKCinematicScene one, two;
  // Without a game manager no flags are touched; the list still counts each scene once.
  m_pService->AddInvulnerableScene(&one);
  m_pService->AddInvulnerableScene(&two);
  m_pService->AddInvulnerableScene(&two);
  EXPECT_EQ(m_pService->m_InvulnerableScenes.size(), 2u);
  m_pService->RemoveInvulnerableScene(&one);
  m_pService->RemoveInvulnerableScene(nullptr);
  EXPECT_EQ(m_pService->m_InvulnerableScenes.size(), 1u);
  m_pService->RemoveInvulnerableScene(&two);
  EXPECT_TRUE(m_pService->m_InvulnerableScenes.empty());
}

TEST_F(CinematicTest, ColourStepIsEuclidean) {
  const std::uint8_t from[4] = {0, 0, 0, 0}, to[4] = {0, 0, 0, 255};
  m_pService->SetColours(from, to, 1.0f);  // 255 per second
  m_pService->StepColour(0.5f);
  EXPECT_EQ(m_pService->GetCurrentColour()[3], 127);
  m_pService->StepColour(0.6f);
  EXPECT_TRUE(m_pService->ColourReached());
}

}  // namespace
