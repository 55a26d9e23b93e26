// The javelin hook on the real game manager and a hero team: its record, the protocol answers,
// whole attempts played by scripted blocks (sequences, the armed throw, a pause, the aim, the
// flight, the landing, a foul), the end of a free event, the turn of two players and the run camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "camera/camera_tracks.h"
#include "core/objects/yellow_pages.h"
#include "fx/fx_service.h"
#include "tests/support/fx_table.h"
#include "fx/fx_node.h"
#include "fx/lightning_object.h"
#include "game/events/javelin_event.h"
#include "game/flow/zq_game_manager.h"
#include "input_logic/input_block.h"
#include "render/sg_node.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/test_event.h"

namespace {

// An input block whose state the test sets.
class JavelinScriptedBlock : public CKInputBlock {
  K_CLASS(JavelinScriptedBlock, CKInputBlock, kFamilyLogic, 3013)

 public:
  // Both queries read one flag, so the hook gets the same answer whether it asks for a finished
  // sequence or a held button.
  bool HasSucceeded() override { return m_bDown; }
  bool IsActionHeld() override { return m_bDown; }
  // Start and Stop only count their calls and Update does nothing, so the flag keeps its value
  // until the test changes it.
  void Start() override { ++m_iStarts; }
  void Stop() override { ++m_iStops; }
  void Update(float) override {}
  bool m_bDown = false;
  int m_iStarts = 0, m_iStops = 0;
};

// The record after the hook's, `icons` icons a block; every reference null.
kwn::Bytes JavelinRecord(std::uint8_t icons) {
  // The fields must be written in exactly the order the loader reads them, since the record has no
  // tags: one missing byte shifts everything after it. The values mostly differ from their
  // neighbours, so that a swapped pair shows.
  kwn::KwnBytes b;
  b.U32(0).U32(0).NullRef().NullRef().NullRef().NullRef();  // the hook's record
  b.U8(3);
  for (int r = 0; r < 7; ++r) b.NullRef();
  for (float f : {1.0f, 0.0f, 2.0f, 0.0f, 0.0f, 3.0f}) b.F32(f);  // run start, direction
  b.F32(20.0f).F32(4.0f).F32(8.0f).F32(1.5f).U8(40).U8(10).U8(25);
  for (float f : {0.8f, 1.2f, 9.8f, 5.0f, 2.0f, 0.3f, 7.0f, 0.6f, 0.4f, 0.25f}) b.F32(f);  // dial .. lead time
  for (float f : {1.0f, 0.0f, 3.0f, 1.1f, 0.5f}) b.F32(f);                                 // marker
  b.NullRef();                                                                             // camera
  b.F32(1.6f).F32(2.5f).F32(6.0f).U8(90).U8(10);
  for (float f : {1.0f, 2.0f, -3.0f}) b.F32(f);
  b.U8(20);
  // 22 floats with rising values, so each position can be recognised: the last one, 0.5 x 21 =
  // 10.5, must end up in the foul offset's z.
  for (int f = 0; f < 3 + 3 + 3 + 2 + 3 + 3 + 2 + 3; ++f) b.F32(0.5f * f);  // margin .. foul-view offset
  // Each stage is packed into 22 bytes, with the 16-bit angle speed between floats and no padding.
  // The index is added to the first float and to the angle speed, so stage 2 must read back 7.0
  // and 62.
  for (int s = 0; s < 3; ++s)
    b.F32(5.0f + s).F32(0.5f).U16(static_cast<std::uint16_t>(60 + s)).F32(4.0f).F32(8.0f).F32(2.0f);
  b.U16(250);
  for (int r = 0; r < 12 + 2; ++r) b.NullRef();
  b.F32(3.5f);
  for (int r = 0; r < 9 + 1; ++r) b.NullRef();
  // An empty event list is just its count of 0, four bytes. Loading reads these counts, but saving
  // leaves them out, which the round trip below has to allow for.
  for (int list = 0; list < 11; ++list) b.U32(0);
  // The count comes before the references and applies to each of the five blocks, so this byte
  // decides how much the loader reads next.
  b.NullRef().U8(icons);
  for (int r = 0; r < 5 * icons; ++r) b.NullRef();
  for (float f : {0.0f, 0.8f, 0.0f, 0.5f, -0.6f, 0.0f}) b.F32(f);
  b.NullRef().F32(0.06f).F32(0.08f).NullRef();
  for (float f : {30.0f, 12.0f, 2.0f, 6.0f, 10.0f}) b.F32(f);
  return b.Take();
}

struct JavelinEvent : herotest::HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    g_pYellowPages->m_pGameManager = &m_Game;
    m_Game.m_apHudPanels[CKZqGameManager::kPanelEventCenter] = &m_Centre;
    // Weights of 1 let every score item count towards the points; a throw can then beat a small
    // target.
    for (std::uint32_t& weight : m_Game.m_aReferenceRows) weight = 1;
    // The hook's slot and the event index must agree, as the manager finds the running event
    // through them.
    m_Game.m_apEventHooks[6] = &m_Javelin;
    m_Game.m_u8EventIndex = 6;
    CKHkZendraGameJavelin& j = m_Javelin;
    // With a single attempt, one throw or foul finishes the event. Tests about turns raise this.
    j.m_u8Attempts = 1;
    j.m_vRunStart = CKVector3{0.0f, 0.0f, 0.0f};
    j.m_vRunDirection = CKVector3{0.0f, 0.0f, 1.0f};
    j.m_fFoulDistance = 30.0f;
    j.m_fMinRunSpeed = 4.0f;
    j.m_fBaseTopSpeed = 10.0f;
    j.m_fTopSpeedGain = 2.0f;
    j.m_u8BestAngle = 40;
    j.m_u8Tolerance = 10;
    j.m_u8SlowPercent = 50;
    j.m_fLaunchFactor = 2.0f;
    j.m_fGravity = 10.0f;
    j.m_fLaneWidth = 2.0f;
    j.m_fRingSpacing = 0.5f;
    j.m_fRingRadius = 0.5f;
    j.m_fFlashFadeTime = 0.5f;
    j.m_u16AnglePoints = 100;
    for (javelin::Stage& stage : j.m_aStages) {
      stage.m_fSequenceTime = 5.0f;
      stage.m_fRunAcceleration = 1.0f;
      stage.m_u16AngleSpeed = 40;
      stage.m_fRunSlowDown = 1.0f;
    }
    // The stage needs this camera: without it the prepare message ends the event at once as lost,
    // as the last test shows.
    j.m_pCamera = &m_Camera;
    j.m_apNodes[0] = &m_JavelinNode;
    j.m_Cam.m_vRunViewPoint = CKVector3{3.0f, 2.0f, -2.0f};
    // Together with the foul distance of 30 and the view point's z of -2, this margin gives the
    // camera a travel limit of 30 - 2 - 8 = 20.
    j.m_Cam.m_fStopMargin = 8.0f;
    j.m_Cam.m_u8RunViewTilt = 20;
    for (int i = 0; i < CKHkZendraGameJavelin::kIconBlocks; ++i) j.m_apBlocks[i] = &m_Blocks[i];
  }
  void TearDown() override {
    // The hook is deactivated first, while the game manager, the team and the nodes it may still
    // refer to exist.
    m_Javelin.Deactivate();
    // The heroes let go of their nodes before these are destroyed, so the fixture's own teardown
    // does not meet freed nodes.
    for (CKHkZqHero* hero : m_Heroes) hero->m_pNode = nullptr;
    for (CNode* node : m_Nodes) node->DeletingDestructor(kDeleteFree);
    m_Game.m_apGroups[1] = nullptr;
    m_Game.m_apEventHooks[6] = nullptr;
    m_Game.m_apHudPanels[CKZqGameManager::kPanelEventCenter] = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    // One test points this global at an effect service on its own stack, so it is cleared here for
    // the tests that follow.
    g_pYellowPages->m_pSrvFx = nullptr;
    HeroFixture::TearDown();
  }
  // Each flag tells whether that hero leads itself; a second true makes a second human player.
  // Nodes are added after StartAll, one a hero, because hiding a hero can only be observed on a
  // node.
  void Team(std::vector<bool> leaders) {
    MakeTeam(0, 3, leaders);
    StartAll();
    m_Game.m_apGroups[1] = m_pTeam;
    for (CKHkZqHero* hero : m_Heroes) {  // drawn nodes, so that hiding shows
      m_Nodes.push_back(new CNode());
      hero->m_pNode = m_Nodes.back();
    }
  }
  JavelinScriptedBlock& Sequence() { return m_Blocks[0]; }
  JavelinScriptedBlock& Run() { return m_Blocks[CKHkZendraGameJavelin::kRunBlock]; }
  JavelinScriptedBlock& Throw() { return m_Blocks[CKHkZendraGameJavelin::kThrowBlock]; }
  // Frames of 0.02 s until the state is reached (at most `frames`).
  bool StepUntil(CKHkZendraGameJavelin::State state, int frames = 2000) {
    // The state is checked before each step, so a hook already in the wanted state is not
    // advanced, and the call stops on the very frame the state is entered.
    for (int f = 0; f < frames && m_Javelin.m_eState != state; ++f) m_Javelin.Step(0.02f);
    return m_Javelin.m_eState == state;
  }
  // 0x955 and 0x952, the sequences ended by 0x953: the run-up begins.
  void ToRunUp(float* target) {
    // A failed ASSERT in this helper leaves only the helper, not the calling test, so the first
    // failure reported is the one to look at. A null target would mean a free event.
    ASSERT_EQ(m_Javelin.HandleMessage(CKHkZendraGame::kMsgPrepare, target), 0);
    ASSERT_TRUE(m_Javelin.m_u16Flags & CKHkZendraGameJavelin::kFlagRunning);
    ASSERT_EQ(m_Javelin.HandleMessage(CKHkZendraGame::kMsgGo, nullptr), 0);
    ASSERT_EQ(m_Javelin.m_eState, CKHkZendraGameJavelin::kSequence);
    m_Javelin.Step(0.02f);
    // The time-up message ends the sequences early, which saves stepping through the stage's 5
    // seconds.
    ASSERT_EQ(m_Javelin.HandleMessage(CKHkZendraGame::kMsgTimeUp, nullptr), 0);
    ASSERT_TRUE(StepUntil(CKHkZendraGameJavelin::kRunUp, 10));
  }
  // A run of `runFrames`, the throw held for `aimFrames`, then let go: the flight or a foul follows.
  void Throw(int runFrames, int aimFrames) {
    for (int f = 0; f < runFrames; ++f) {
      // The button is down on every other frame, so that each second frame brings a new press
      // instead of one long hold.
      Run().m_bDown = f % 2 == 0;
      m_Javelin.Step(0.02f);
    }
    Run().m_bDown = false;
    Throw().m_bDown = true;
    for (int f = 0; f < aimFrames; ++f) m_Javelin.Step(0.02f);
    // The release is only set here, not stepped: the hook is still aiming when this returns and
    // sees the button up on the caller's next Step. Tests use that gap to look at the aim.
    Throw().m_bDown = false;
  }

  CKZqGameManager m_Game;
  // Takes the address of m_Game and so is declared after it: built later and destroyed earlier.
  playcore_test::TestEventCentre m_Centre{&m_Game};
  CKHkZendraGameJavelin m_Javelin;
  CKCameraFixTrack m_Camera;
  CNode m_JavelinNode;
  JavelinScriptedBlock m_Blocks[CKHkZendraGameJavelin::kIconBlocks];
  std::vector<CNode*> m_Nodes;
};

TEST_F(JavelinEvent, AnswersItsTypeChainAndMessages) {
  for (const TypeId type : {8962u, 9474u, 3458u, 1022u, 766u, 12u, 2u}) EXPECT_TRUE(m_Javelin.IsKindOf(type)) << type;
  EXPECT_EQ(m_Javelin.GetClassId(), 140);
  int answer = 7;
  // The query returns 1, just as an unknown message does, yet it does write through the pointer:
  // the 7 becomes 0. The return value alone does not tell the two apart.
  EXPECT_EQ(m_Javelin.HandleMessage(CKHkZendraGameJavelin::kMsgClaimQuery, &answer), 1);
  EXPECT_EQ(answer, 0);
  // No team has been made in this test, so the hook has no hero to answer with.
  EXPECT_EQ(m_Javelin.HandleMessage(0x940, nullptr), CKHkZendraGame::kAnswerNoHero);
  EXPECT_EQ(m_Javelin.HandleMessage(0x1234, nullptr), 1);
}

TEST_F(JavelinEvent, ReadsItsRecordFieldByFieldWritesItBackAndRefusesCutRecords) {
  CKHkZendraGameJavelin javelin;
  const kwn::Bytes record = JavelinRecord(2);
  ASSERT_EQ(LoadFrom(javelin, record), 1);
  EXPECT_EQ(javelin.m_u8Attempts, 3);
  EXPECT_EQ(javelin.m_vRunStart.x, 1.0f);
  EXPECT_EQ(javelin.m_vRunDirection.z, 3.0f);
  EXPECT_EQ(javelin.m_fFoulDistance, 20.0f);
  EXPECT_EQ(javelin.m_u8BestAngle, 40);
  EXPECT_EQ(javelin.m_u8SlowPercent, 25);
  EXPECT_EQ(javelin.m_fFlightLeadTime, 0.25f);
  EXPECT_EQ(javelin.m_fMarkerArrival, 0.5f);
  EXPECT_EQ(javelin.m_Cam.m_u8EndYaw, 10);
  EXPECT_EQ(javelin.m_Cam.m_u8RunViewTilt, 20);
  EXPECT_EQ(javelin.m_Cam.m_vFoulOffset.z, 0.5f * 21);
  // The packed stages: float, float, u16, three floats.
  EXPECT_EQ(javelin.m_aStages[2].m_fSequenceTime, 7.0f);
  EXPECT_EQ(javelin.m_aStages[2].m_u16AngleSpeed, 62);
  EXPECT_EQ(javelin.m_aStages[2].m_fRunSlowDown, 2.0f);
  EXPECT_EQ(javelin.m_u16AnglePoints, 250);
  EXPECT_EQ(javelin.m_fFinalStride, 3.5f);
  EXPECT_EQ(javelin.m_u8IconsPerBlock, 2);
  EXPECT_EQ(javelin.m_apIconEffects[4].size(), 2u);
  EXPECT_EQ(javelin.m_vPromptPlace.y, -0.6f);
  EXPECT_EQ(javelin.m_fIconSpacing, 0.08f);
  EXPECT_EQ(javelin.m_Judging.m_fFreeDistance, 30.0f);
  EXPECT_EQ(javelin.m_Judging.m_fFastRun, 10.0f);
  // The icon nodes are not part of the record; they are made after loading, from the icon count.
  javelin.AfterLoad(kModeLevel);
  EXPECT_EQ(javelin.m_apIconNodes.size(), 2u) << "one icon node an icon of a row";

  // Saved: the same fields without the hook's part and the eleven event lists (4 bytes each when empty).
  const kwn::Bytes saved = SaveOf(javelin);
  ASSERT_EQ(saved.size(), record.size() - herotest::kHookBase - 11 * 4);
  // 443 is the size of everything written before the event lists, the hook's part included. The
  // icon count comes later, so the figure holds for any number of icons, but a new field before
  // the lists changes it.
  const std::size_t head = 443 - herotest::kHookBase;  // up to the event lists
  EXPECT_TRUE(std::equal(saved.begin(), saved.begin() + head, record.begin() + herotest::kHookBase));
  // The saved bytes go straight on where the record has 11 x 4 = 44 bytes of list counts, hence
  // the extra 44 on the record's side.
  EXPECT_TRUE(std::equal(saved.begin() + head, saved.end(), record.begin() + herotest::kHookBase + head + 44));

  kwn::Bytes cut = JavelinRecord(200);  // 200 icons a block, the record cut inside them
  // The icons take 5 x 200 x 4 = 4000 bytes and 60 more follow them. Removing 3984 leaves 76
  // bytes, 19 of the first block's 200 references, so the count promises more than the record
  // holds. The load must fail and leave that block's list empty, not partly filled.
  cut.resize(cut.size() - 5 * 200 * 4 + 16);
  CKHkZendraGameJavelin overrun;
  EXPECT_EQ(LoadFrom(overrun, cut), 0);
  EXPECT_TRUE(overrun.m_apIconEffects[0].empty());
  kwn::Bytes lastByteCut = JavelinRecord(0);
  // Only the last float is incomplete here; a record that is right up to its final byte is still
  // refused.
  lastByteCut.pop_back();
  CKHkZendraGameJavelin shorter;
  EXPECT_EQ(LoadFrom(shorter, lastByteCut), 0);
}

TEST_F(JavelinEvent, FiveSequencesFillTheTopSpeedGauge) {
  Team({true, false, false});
  float target = 100.0f;
  ASSERT_EQ(m_Javelin.HandleMessage(CKHkZendraGame::kMsgPrepare, &target), 0);
  m_Javelin.HandleMessage(CKHkZendraGame::kMsgGo, nullptr);
  EXPECT_EQ(Sequence().m_iStarts, 1);
  Sequence().m_bDown = true;
  // Eight frames are 0.16 s, far from the stage's 5 s, so it is the fifth sequence and not the
  // clock that ends the state.
  for (int f = 0; f < 8; ++f) m_Javelin.Step(0.02f);
  EXPECT_EQ(m_Javelin.GetScoreItem(0, 2), 5.0f) << "the fifth sequence ends the state";
  // The gauge shows the top speed as a share of the highest possible one, and five sequences reach
  // exactly that.
  EXPECT_FLOAT_EQ(m_Javelin.m_fTopSpeed / m_Javelin.m_fAbsoluteTop, 1.0f);
  EXPECT_NE(m_Javelin.m_eState, CKHkZendraGameJavelin::kSequence);
  EXPECT_GE(Sequence().m_iStops, 1);
}

TEST_F(JavelinEvent, AThrowHeldAtTheRunStartStartsTheAimAtOnce) {
  Team({true, false, false});
  float target = 100.0f;
  Throw().m_bDown = true;  // held since the sequences
  ToRunUp(&target);
  EXPECT_TRUE(m_Javelin.m_u16Flags & CKHkZendraGameJavelin::kFlagThrowArmed);
  m_Javelin.Step(0.02f);
  EXPECT_EQ(m_Javelin.m_eState, CKHkZendraGameJavelin::kAim) << "armed at the run start";
  // Nobody tapped the run button, so the speed is still the least run speed of 4.
  EXPECT_EQ(m_Javelin.GetScoreItem(0, 3), 4.0f) << "the run speed at the throw, whole";
}

// The dial stands 0.7 above the thrower, scaled and turned along the run, the needle in front of
// it; both show for the aim only.
TEST_F(JavelinEvent, TheDialAndNeedleStandAboveTheThrowerDuringTheAimOnly) {
  Team({true, false, false});
  // Declared before its children, the scene is destroyed after them.
  CNode scene, dial, needle;  // hung in a scene, as in a level
  scene.AddChild(&dial);
  scene.AddChild(&needle);
  m_Javelin.m_apNodes[4] = &dial;
  m_Javelin.m_apNodes[5] = &needle;
  m_Javelin.m_fDialScale = 2.0f;
  m_Javelin.m_Cam.m_vAimOffset = CKVector3{0.0f, 5.0f, -5.0f};  // the aim view: above and behind
  float target = 100.0f;
  ToRunUp(&target);
  EXPECT_TRUE(dial.IsFrozen());
  // Three frames of aiming and a release not yet stepped: the state is still the aim, with dial
  // and needle showing.
  Throw(5, 3);
  ASSERT_EQ(m_Javelin.m_eState, CKHkZendraGameJavelin::kAim);
  EXPECT_FALSE(dial.IsFrozen());
  EXPECT_FALSE(needle.IsFrozen());
  const CKVector3 thrower = m_Javelin.m_vThrower;
  // Nothing is drawn in a test, so the world matrices have to be brought up to date by hand before
  // they are read.
  dial.RefreshWorldMatrix(true);
  needle.RefreshWorldMatrix(true);
  const CKMatrix* at = dial.GetWorldMatrix();
  EXPECT_NEAR(at->pos.x, thrower.x, 1e-4f);
  EXPECT_NEAR(at->pos.y, thrower.y + 0.7f, 1e-4f);
  // At 0.02 s a frame the tolerance of 0.3 allows for a run of up to 15 a second.
  EXPECT_NEAR(at->pos.z, thrower.z, 0.3f) << "one frame of the run behind";
  EXPECT_NEAR(at->at.z, 2.0f, 1e-4f) << "along the run, scaled";
  EXPECT_NEAR(at->up.y, 2.0f, 1e-4f);
  const CKVector3* n = needle.GetWorldPosition();
  // The aim view lies above and behind the thrower, so a needle moved towards the eye has a
  // smaller z and a larger y than the dial.
  EXPECT_LT(n->z, at->pos.z) << "the needle before the dial, towards the eye";
  EXPECT_GT(n->y, at->pos.y);
  m_Javelin.Step(0.02f);  // let go
  EXPECT_TRUE(dial.IsFrozen());
  EXPECT_TRUE(needle.IsFrozen());
  scene.RemoveChild(&dial);
  scene.RemoveChild(&needle);
}

TEST_F(JavelinEvent, AThrowHeldOverAPauseWaitsUntilTheButtonIsSeenUp) {
  Team({true, false, false});
  float target = 100.0f;
  ToRunUp(&target);
  m_Javelin.Step(0.02f);
  // Pausing disarms the throw even though the button is up at that moment; only a frame of the
  // resumed run that sees it up arms it again.
  m_Javelin.Pause();  // the throw button is up
  EXPECT_FALSE(m_Javelin.m_u16Flags & CKHkZendraGameJavelin::kFlagThrowArmed);
  Throw().m_bDown = true;  // pressed during the pause, held over the resume
  for (int f = 0; f < 5; ++f) m_Javelin.Step(0.02f);
  EXPECT_EQ(m_Javelin.m_eState, CKHkZendraGameJavelin::kRunUp) << "a held button does not throw";
  Throw().m_bDown = false;
  // One frame with the button up is enough to arm the throw, and the next press then starts the
  // aim.
  m_Javelin.Step(0.02f);
  EXPECT_TRUE(m_Javelin.m_u16Flags & CKHkZendraGameJavelin::kFlagThrowArmed);
  Throw().m_bDown = true;
  m_Javelin.Step(0.02f);
  EXPECT_EQ(m_Javelin.m_eState, CKHkZendraGameJavelin::kAim);
}

TEST_F(JavelinEvent, AThrowFliesThroughRingsLandsAndIsScored) {
  Team({true, false, false});
  CNode flash;
  m_Javelin.m_apNodes[3] = &flash;
  CKSrvFx effects;
  g_pYellowPages->m_pSrvFx = &effects;
  CKLightningObjectFxData ringHit;
  playcore_test::FxRecordingNode<101> ringNode;
  playcore_test::FxTable table;
  // The table ties the effect's node type to the recording node, so a request for the effect ends
  // in a counter the test can read.
  table.Add(ringHit.GetNodeType(), 0, &ringNode);
  ASSERT_TRUE(table.LoadInto(&effects));
  m_Javelin.m_apParticles[CKHkZendraGameJavelin::kRingHitEffect] = &ringHit;
  // A near foul line and a strong launch let a run of ten frames give a throw that lands well
  // beyond the line.
  m_Javelin.m_fFoulDistance = 3.0f;
  m_Javelin.m_fLaunchFactor = 4.0f;
  float target = 1.0f;
  ToRunUp(&target);
  Throw(10, 12);
  m_Javelin.Step(0.02f);
  const float error = m_Javelin.m_fAngleError;
  // The expected score is computed from the hook's own angle error, because the exact angle
  // depends on the frames spent aiming.
  EXPECT_EQ(m_Javelin.GetScoreItem(0, 4), javelin::AnglePoints(error, 10, 100));
  ASSERT_TRUE(StepUntil(CKHkZendraGameJavelin::kFlight, 20));
  EXPECT_TRUE(m_Javelin.m_u16Flags & CKHkZendraGameJavelin::kFlagLaunched);
  EXPECT_GT(m_Javelin.m_fLandingTime, 0.0f);
  EXPECT_GT(m_Javelin.m_Course.m_u8Rings, 0);
  // Steer into the first ring's lane: place the javelin's next point on it.
  m_Javelin.m_Course.m_avRings[0] = javelin::PointAt(m_Javelin.m_vLaunch, m_Javelin.m_vVelocity,
                                                     m_Javelin.m_fGravity, 0.02f);
  // The ring was moved to where the javelin will be after exactly this frame, so the step length
  // must match the 0.02 used to place it.
  m_Javelin.Step(0.02f);
  EXPECT_EQ(m_Javelin.GetScoreItem(0, 5), 1.0f) << "the ring collected";
  EXPECT_EQ(ringNode.m_u32Starts, 1u) << "the ring-hit effect requested";
  EXPECT_EQ(ringNode.m_pData, &ringHit);
  EXPECT_EQ(ringNode.m_pOwner, &m_Javelin);
  // The flash node has nothing to draw, so the fade is followed through the hook's counter
  // instead.
  EXPECT_EQ(flash.GetRenderables(), nullptr);
  EXPECT_EQ(m_Javelin.m_s16Flash, 255 - 10) << "full, then one frame's fade: trunc(0.02 / 0.5 x 255)";
  ASSERT_TRUE(StepUntil(CKHkZendraGameJavelin::kLanded, 400));
  const float d = m_Javelin.GetScoreItem(0, 1);
  EXPECT_GT(d, 0.0f);
  EXPECT_FLOAT_EQ(d, std::round(d * 100.0f) / 100.0f) << "hundredths";
  // Kept for comparison: once the event is done the score items come from the best attempt, and
  // with one attempt they must equal those of the landing.
  const float rings = m_Javelin.GetScoreItem(0, 5);
  for (int f = 0; f < 400 && !(m_Javelin.m_u16Flags & CKHkZendraGameJavelin::kFlagDone); ++f) m_Javelin.Step(0.02f);
  EXPECT_TRUE(m_Javelin.m_u16Flags & CKHkZendraGameJavelin::kFlagDone);
  EXPECT_GT(m_Javelin.m_fPoints, target);
  EXPECT_EQ(m_Javelin.m_aLists[CKHkZendraGameJavelin::kListTarget].GetFireCount(), 1u);
  EXPECT_EQ(m_Game.m_u8EventFailed, 0);
  EXPECT_EQ(m_Javelin.GetScoreItem(0, 5), rings) << "the best items once done";
  EXPECT_EQ(m_Javelin.GetScoreItem(0, 1), d);
  // The effect data is a local of this test, so the hook's pointer to it is cleared before it
  // goes.
  m_Javelin.m_apParticles[CKHkZendraGameJavelin::kRingHitEffect] = nullptr;
}

// The flight camera places itself in the javelin's frame: from the launch on, the javelin's world
// matrix is the one the throw gave it, not the one last drawn.
TEST_F(JavelinEvent, TheLaunchedJavelinsWorldMatrixIsCurrentBeforeTheFirstFlightFrame) {
  Team({true, false, false});
  CNode scene, javelin;
  scene.AddChild(&javelin);
  m_Javelin.m_apNodes[0] = &javelin;
  m_Javelin.m_fFoulDistance = 3.0f;
  m_Javelin.m_fLaunchFactor = 4.0f;
  float target = 1.0f;
  ToRunUp(&target);
  Throw(10, 12);
  ASSERT_TRUE(StepUntil(CKHkZendraGameJavelin::kFlight, 20));
  // Read without a refresh on purpose, unlike in the dial test: refreshing here would hide a
  // launch that left the matrix out of date.
  const CKMatrix* world = javelin.GetWorldMatrix();
  EXPECT_NEAR(world->pos.x, m_Javelin.m_vLaunch.x, 1e-4f);
  EXPECT_NEAR(world->pos.y, m_Javelin.m_vLaunch.y, 1e-4f);
  EXPECT_NEAR(world->pos.z, m_Javelin.m_vLaunch.z, 1e-4f);
  EXPECT_GT(world->at.y, 0.0f) << "pointing up along the throw";
  scene.RemoveChild(&javelin);
  // Teardown deactivates the hook after this test's locals are gone, so it gets the fixture's node
  // back and forgets the local scene.
  m_Javelin.m_apNodes[0] = &m_JavelinNode;
  m_Javelin.m_pJavelinHome = nullptr;  // the scene goes with this test
}

TEST_F(JavelinEvent, AThrowShorterThanTheLeastRangeHasNoFlightButIsScoredWithItsDistance) {
  Team({true, false, false});
  m_Javelin.m_fFoulDistance = 3.0f;
  m_Javelin.m_fLaunchFactor = 4.0f;
  // No throw reaches 1000, so the hook goes straight to the landing: no landing time and no rings,
  // but still a score.
  m_Javelin.m_fMinThrowRange = 1000.0f;
  float target = 1.0f;
  ToRunUp(&target);
  Throw(10, 12);
  ASSERT_TRUE(StepUntil(CKHkZendraGameJavelin::kLanded, 20));
  EXPECT_EQ(m_Javelin.m_fLandingTime, 0.0f) << "no flight";
  EXPECT_EQ(m_Javelin.m_Course.m_u8Rings, 0);
  // The run starts at the origin, so the landing point's length on the ground is the distance
  // thrown; the 3 up to the foul line do not count.
  const float beyond = std::sqrt(m_Javelin.m_vLanding.x * m_Javelin.m_vLanding.x +
                                 m_Javelin.m_vLanding.z * m_Javelin.m_vLanding.z) - 3.0f;
  ASSERT_GT(beyond, 0.0f);
  EXPECT_FLOAT_EQ(m_Javelin.GetScoreItem(0, 1), beyond) << "the computed distance scores";
  EXPECT_GT(m_Javelin.m_fPoints, 0.0f);
}

TEST_F(JavelinEvent, AHandPastTheFoulLineScoresNothing) {
  Team({true, false, false});
  m_Javelin.m_fFoulDistance = 0.5f;
  m_Javelin.m_Cam.m_fStopMargin = 0.0f;
  float target = 1.0f;
  ToRunUp(&target);
  ASSERT_TRUE(StepUntil(CKHkZendraGameJavelin::kFoul, 100));
  EXPECT_EQ(m_Javelin.m_aLists[CKHkZendraGameJavelin::kListFoul].GetFireCount(), 1u);
  for (int f = 0; f < 50 && !(m_Javelin.m_u16Flags & CKHkZendraGameJavelin::kFlagDone); ++f) m_Javelin.Step(0.02f);
  EXPECT_TRUE(m_Javelin.m_u16Flags & CKHkZendraGameJavelin::kFlagDone) << "one attempt, missed";
  EXPECT_EQ(m_Game.m_u8EventFailed, 1);
  // Every item must be 0, including those gathered before the foul, such as the run's.
  for (std::uint8_t i = 0; i < javelin::kItems; ++i) EXPECT_EQ(m_Javelin.GetScoreItem(0, i), 0.0f) << int(i);
}

TEST_F(JavelinEvent, AFreeEventEndsAfterTheLastAttemptWithoutComparisons) {
  Team({true, false, false});
  m_Game.m_u32GameFlags |= CKZqGameManager::kGameCompetition;
  m_Javelin.m_u8Attempts = 2;
  m_Javelin.m_fFoulDistance = 0.5f;  // each attempt fouls at once
  std::vector<int> attempts;
  // A null target makes this a free event: there are no points to reach, and so no way to fail.
  ASSERT_EQ(m_Javelin.HandleMessage(CKHkZendraGame::kMsgPrepare, nullptr), 0);
  for (int f = 0; f < 2000 && !(m_Javelin.m_u16Flags & CKHkZendraGameJavelin::kFlagDone); ++f) {
    // The go message leaves the wait state at once, so each attempt is noted a single time. The
    // frame limit of the loop only stops a hook that does not finish.
    if (m_Javelin.m_eState == CKHkZendraGameJavelin::kWait) {
      attempts.push_back(m_Javelin.m_u8Attempt);
      m_Javelin.HandleMessage(CKHkZendraGame::kMsgGo, nullptr);
      m_Javelin.HandleMessage(CKHkZendraGame::kMsgTimeUp, nullptr);
    }
    m_Javelin.Step(0.02f);
  }
  EXPECT_EQ(attempts, (std::vector<int>{1, 2}));
  EXPECT_TRUE(m_Javelin.m_u16Flags & CKHkZendraGameJavelin::kFlagDone);
  EXPECT_EQ(m_Javelin.m_aLists[CKHkZendraGameJavelin::kListOver].GetFireCount(), 1u);
  // With one player there is nobody to compare with, so none of the three result lists may fire
  // although the competition flag is set.
  for (std::uint8_t list : {CKHkZendraGameJavelin::kListFirstBetter, CKHkZendraGameJavelin::kListSecondBetter,
                            CKHkZendraGameJavelin::kListEqual})
    EXPECT_EQ(m_Javelin.m_aLists[list].GetFireCount(), 0u) << int(list);
  EXPECT_EQ(m_Game.m_u8EventFailed, 0) << "shown as an end without failure";
}

TEST_F(JavelinEvent, TwoPlayersAlternateAndTheAttemptCountsPlayerOnesTurns) {
  Team({true, true, false});  // hero 1 leads itself: a second human
  m_Game.m_u32GameFlags |= CKZqGameManager::kGameCompetition;
  m_Javelin.m_u8Attempts = 2;
  m_Javelin.m_fFoulDistance = 0.5f;
  std::vector<int> players;
  ASSERT_EQ(m_Javelin.HandleMessage(CKHkZendraGame::kMsgPrepare, nullptr), 0);
  for (int f = 0; f < 4000 && !(m_Javelin.m_u16Flags & CKHkZendraGameJavelin::kFlagDone); ++f) {
    if (m_Javelin.m_eState == CKHkZendraGameJavelin::kWait) {
      players.push_back(m_Javelin.m_u8Player);
      m_Javelin.HandleMessage(CKHkZendraGame::kMsgGo, nullptr);
      m_Javelin.HandleMessage(CKHkZendraGame::kMsgTimeUp, nullptr);
    }
    m_Javelin.Step(0.02f);
  }
  EXPECT_EQ(players, (std::vector<int>{0, 1, 0, 1}));
  // The counter ends at 2 after four turns: it rises when the turn returns to the first player,
  // not with each throw.
  EXPECT_EQ(m_Javelin.m_u8Attempt, 2);
  EXPECT_EQ(m_Javelin.m_aLists[CKHkZendraGameJavelin::kListEqual].GetFireCount(), 1u) << "fouls each: equal";
  // The last turn was the second player's, so the first hero is still hidden when the event ends.
  EXPECT_TRUE(m_Nodes[0]->IsFrozen()) << "player 1's hero hidden during player 2's turn";
}

TEST_F(JavelinEvent, TheRunCameraStopsAtItsTravelLimitWhileItsTargetFollows) {
  Team({true, false, false});
  float target = 100.0f;
  ToRunUp(&target);
  // Travel limit: 30 - |(-2)| - 8 = 20 along the run from the run-view point.
  EXPECT_FLOAT_EQ(m_Javelin.m_fTravelLimit, 20.0f);
  // The travel limit was worked out when the run began, so moving the foul line now keeps the
  // limit at 20 and only gives the runner more room.
  m_Javelin.m_fFoulDistance = 1000.0f;  // a long run, never a foul
  m_Javelin.m_Cam.m_fLookAheadStart = 1.0f;
  m_Javelin.m_Cam.m_fLookAheadFoul = 3.0f;
  float lastEye = -100.0f;
  // 600 frames are 12 s; even at the least speed of 4 the runner covers 48, far beyond the point
  // where the camera has to stop.
  for (int f = 0; f < 600; ++f) {
    Run().m_bDown = f % 2 == 0;
    m_Javelin.Step(0.02f);
    EXPECT_GE(m_Camera.m_fRoll, -80.0f);
    EXPECT_LE(m_Camera.m_fRoll, 80.0f);
    lastEye = m_Camera.m_vEye.z;
  }
  // Measured from the view point, not from the origin: the eye must end between 19 and 20, near
  // the limit but short of it.
  EXPECT_LT(lastEye - m_Javelin.m_Cam.m_vRunViewPoint.z, 20.0f) << "stopped short of the limit";
  EXPECT_GT(lastEye - m_Javelin.m_Cam.m_vRunViewPoint.z, 19.0f);
  const CKVector3* hero = m_Heroes[0]->GetPosition();
  ASSERT_NE(hero, nullptr);
  EXPECT_GT(hero->z, 25.0f) << "the runner went on";
  EXPECT_GT(m_Camera.m_vLookAt.z, hero->z) << "the target keeps following him, ahead by the look-ahead";
}

TEST_F(JavelinEvent, AStageWithoutItsCameraEndsAtOnceAsLost) {
  Team({true, false, false});
  m_Javelin.m_pCamera = nullptr;
  float target = 5.0f;
  // The message is still answered with 0, as in a normal start; that nothing runs shows only in
  // the missing flag and the failed event.
  EXPECT_EQ(m_Javelin.HandleMessage(CKHkZendraGame::kMsgPrepare, &target), 0);
  EXPECT_FALSE(m_Javelin.m_u16Flags & CKHkZendraGameJavelin::kFlagRunning);
  EXPECT_EQ(m_Game.m_u8EventFailed, 1);
}

}  // namespace
