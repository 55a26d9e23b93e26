// The race hook on the real game manager and a hero team: its record, the protocol answers, a
// race against the computer, false starts and the disqualification, the computer's false starts,
// the dive window, the finish freeze, a shoving duel and the prompt rows.
#include <gtest/gtest.h>

#include <vector>

#include "camera/camera_tracks.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "fx/fx_service.h"
#include "game/events/race_event.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "gfx/world/anim.h"
#include "input_logic/input_block.h"
#include "render/anim_controller.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/test_event.h"

namespace {

// A prompt's block: a sequence worth 1 a press, succeeding while the test holds it down and the
// event has it started.
class RaceKey : public CKInputBlockSequential {
  K_CLASS(RaceKey, CKInputBlockSequential, kFamilyLogic, 3070)
 public:
  RaceKey() { m_fResultValue = 1.0f; }
  // Counts how often the event started this prompt. Stop leaves the count alone, so a test can
  // tell a row shown once from one shown again.
  void Start() override {
    m_u8Registered = 1;
    ++m_u32Starts;
  }
  void Stop() override { m_u8Registered = 0; }
  void Update(float) override {}
  // A held key counts as a press at each check, but only between Start and Stop, so a row that is
  // not started cannot be answered.
  bool HasSucceeded() override { return m_bDown && m_u8Registered; }
  bool m_bDown = false;
  std::uint32_t m_u32Starts = 0;
};

constexpr float kRaceStep = 1.0f / 60.0f;
// The hook's part is two 32-bit words and four references of 4 bytes: 2 x 4 + 4 x 4 = 24. Offsets
// into the body are added to it.
constexpr int kRaceHook = 24;

// The record after the hook's, with k controllers a hero and m icons a row; the event lists only
// when `lists` (Save writes none).
kwn::Bytes RaceBody(std::uint8_t k, std::uint8_t m, bool lists) {
  kwn::KwnBytes b;
  // Each x holds the vector's place in the record, so a swapped read shows up: competitor 2's lane
  // direction is the second vector and reads 1.0, competitor 1's lane start is the sixth and reads
  // 5.0.
  for (int v = 0; v < 6; ++v) b.F32(static_cast<float>(v)).F32(0.5f).F32(1.0f);
  // Thirteen consecutive values from 10 to 22, so a skipped float shifts each value after it.
  for (int f = 0; f < 13; ++f) b.F32(10.0f + f);  // lane distance ... overlay cap
  b.U16(990).F32(9.5f).F32(20.0f).U8(1).F32(1.5f).F32(2.5f);
  for (int level = 0; level < 3; ++level) {
    // Level and field are both in the value: field 7 of level 2 is 2 x 10 + 7 = 27, the shove
    // penalty checked later.
    for (int f = 0; f < 8; ++f) b.F32(static_cast<float>(level * 10 + f));
    b.U8(static_cast<std::uint8_t>(50 + level)).U16(static_cast<std::uint16_t>(100 * level));
  }
  b.F32(100.0f).U8(k);
  // Each of the 12 sets takes k + 1 references, k of them controllers; with k = 3 that is 4 x 4 =
  // 16 bytes a set.
  for (int h = 0; h < 12; ++h)
    for (int r = 0; r <= k; ++r) b.NullRef();
  for (int s = 0; s < 12; ++s) b.NullRef();
  // The x values run from 100 to 105 in reading order, which is not the order of the camera
  // constants.
  for (int p = 0; p < 6; ++p) b.F32(100.0f + p).F32(0.0f).F32(0.0f);
  b.NullRef().F32(3.0f);
  for (int p = 0; p < 3; ++p) b.NullRef();
  if (lists)
    for (int l = 0; l < 11; ++l) b.U32(0);
  b.NullRef().NullRef().NullRef().U8(m);
  // The icon references belong to 12 rows of m each, so the count m must come before them.
  for (int i = 0; i < 12 * m; ++i) b.NullRef();
  for (int r = 0; r < 12; ++r) b.F32(0.1f * r).F32(0.2f).F32(0.0f);
  b.NullRef().F32(0.05f).F32(0.07f).NullRef().NullRef().NullRef();
  return b.Take();
}

kwn::Bytes RaceRecord(std::uint8_t k, std::uint8_t m) {
  kwn::KwnBytes hook;
  hook.U32(0).U32(0).NullRef().NullRef().NullRef().NullRef();
  kwn::Bytes record = hook.Take();
  const kwn::Bytes body = RaceBody(k, m, true);
  record.insert(record.end(), body.begin(), body.end());
  return record;
}

struct RaceEvent : herotest::HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    SeedRandom(1);
    g_pYellowPages->m_pGameManager = &m_Game;
    g_pYellowPages->m_pSrvFx = &m_Fx;
    m_Game.m_apHudPanels[CKZqGameManager::kPanelEventCenter] = &m_Centre;
    for (std::uint32_t& weight : m_Game.m_aReferenceRows) weight = 1;
    m_Game.m_apEventHooks[1] = &m_Race;
    m_Game.m_u8EventIndex = 1;
    CKHkZendraGameRace& r = m_Race;
    // The track runs along +z from z = 0 with the lanes at x = 1 and -1, so a runner's z is its
    // distance covered. Place relies on this.
    r.m_vRunDirection = CKVector3{0.0f, 0.0f, 1.0f};
    r.m_avLaneStart[0] = CKVector3{1.0f, 0.0f, 0.0f};
    r.m_avLaneStart[1] = CKVector3{-1.0f, 0.0f, 0.0f};
    r.m_avLaneDirection[0] = CKVector3{1.0f, 0.0f, 0.0f};
    r.m_avLaneDirection[1] = CKVector3{-1.0f, 0.0f, 0.0f};
    r.m_fTrackLength = 100.0f;
    // Filled by position: eight floats, then the tap chance 80 and the dive chance 10000. A field
    // added in the middle of race::Level would shift these values.
    r.m_aLevels[0] = race::Level{10.0f, 40.0f, 1.0f, 0.1f, 0.2f, 0.1f, 2.0f, 2.0f, 80, 10000};
    r.m_afMinSpeed[0] = r.m_afMinSpeed[1] = 1.0f;
    r.m_fDiveMinimum = 5.0f;
    r.m_fDiveBoost = 3.0f;
    r.m_fWalkTime = 0.5f;
    r.m_fEndDelay = 0.5f;
    r.m_fAfterFreezeScale = 1.0f;
    r.m_fDuelDistance = 1.0f;
    r.m_fDuelTriggerTime = 1.0f;
    r.m_fWorstTime = 30.0f;
    r.m_u16FalseStartThreshold = 1000;  // the computer never false-starts unless a test says so
    r.m_fCycleT1 = 6.0f;
    r.m_fCycleT2 = 9.0f;
    // One key for each prompt row, so a test presses a prompt by its row number.
    for (std::uint8_t row = 0; row < CKHkZendraGameRace::kRows; ++row) r.m_apRowBlocks[row] = &m_Keys[row];
  }
  // The race is deactivated while the manager, the team and the keys still exist. The shared
  // yellow pages outlive the fixture, so their pointers to its members are cleared before those
  // members go.
  void TearDown() override {
    m_Race.Deactivate();
    m_Game.m_apGroups[1] = nullptr;
    m_Game.m_apEventHooks[1] = nullptr;
    m_Game.m_apHudPanels[CKZqGameManager::kPanelEventCenter] = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    g_pYellowPages->m_pSrvFx = nullptr;
    HeroFixture::TearDown();
  }
  // The team is built and started before the manager gets it. With one leader, competitor 2 falls
  // to the computer.
  void Team(bool twoHumans) {
    MakeTeam(0, 3, {true, twoHumans, false});
    StartAll();
    m_Game.m_apGroups[1] = m_pTeam;
    m_Game.m_u8TwoPlayers = twoHumans ? 1 : 0;
  }
  void Prepare() { ASSERT_EQ(m_Race.HandleMessage(CKHkZendraGame::kMsgPrepare, nullptr), 0); }
  // Reads the scale before stepping, because the step itself may change it. At scale 0 no game
  // time passes but Step still runs, which lets the race count its frozen frames.
  void Frame() {
    const float scale = m_Clock.GetTimeScale();
    m_fTime += kRaceStep * scale;
    m_Race.Step(m_fTime, kRaceStep * scale, scale > 0.0f);
    // These are competitor 2's rows. A sighting in any frame is remembered, since a row shown
    // briefly would be gone by the end of the race.
    for (std::uint8_t row : {1, 5, 6, 7, 10, 11})
      if (m_Race.m_bComputer && m_Race.m_abRowShown[row]) m_bComputerRowShown = true;
  }
  // The limit stops a race that never gets there from hanging the test, so callers check the
  // awaited state afterwards.
  void FramesUntil(bool (*done)(const CKHkZendraGameRace&), int limit) {
    for (int f = 0; f < limit && !done(m_Race); ++f) Frame();
  }
  RaceKey& Run(std::uint8_t runner) { return m_Keys[runner]; }
  // Puts a runner `distance` along its lane at `speed`.
  void Place(std::uint8_t runner, float distance, float speed) {
    CKHkZendraGameRace::Runner& r = m_Race.m_aRunners[runner];
    r.m_vPosition = CKVector3{m_Race.m_avLaneStart[runner].x, 0.0f, distance};
    // Both speeds are set, so a target left from earlier frames cannot pull the runner away from
    // the given speed.
    r.m_Speeds = race::Speeds{speed, speed};
  }

  CKGameClock m_Clock;
  CKZqGameManager m_Game;
  playcore_test::TestEventCentre m_Centre{&m_Game};
  CKSrvFx m_Fx;
  CKHkZendraGameRace m_Race;
  RaceKey m_Keys[CKHkZendraGameRace::kRows];
  float m_fTime = 0.0f;
  bool m_bComputerRowShown = false;
};

TEST_F(RaceEvent, AnswersItsTypeChainAndItsMessages) {
  for (const TypeId type : {9154u, 9474u, 3458u, 1022u, 766u, 12u, 2u}) EXPECT_TRUE(m_Race.IsKindOf(type)) << type;
  EXPECT_EQ(m_Race.GetClassId(), 143u);
  // No team has been made, so a protocol message finds no hero; the next message, one the race
  // does not handle, answers 1.
  EXPECT_EQ(m_Race.HandleMessage(0x940, nullptr), CKHkZendraGame::kAnswerNoHero);
  EXPECT_EQ(m_Race.HandleMessage(0x1234, nullptr), 1);
  // 0x2666: the answer object's value by the runners' state (competitor 1 fast, 2 slow: value 0).
  CKTeamValueObject answer;
  const std::uint32_t values[3] = {7, 8, 9};
  answer.m_pValues = values;
  m_Race.m_pClaimAnswer = &answer;
  Place(0, 50.0f, 8.0f);
  Place(1, 50.0f, 2.0f);
  // 99 is not among the answer's values, so it shows whether the query wrote to the word at all.
  std::uint32_t word = 99;
  EXPECT_EQ(m_Race.HandleMessage(CKHkZendraGameRace::kMsgClaimQuery, &word), 0);
  EXPECT_EQ(word, 7u);
  Place(1, 50.0f, 8.0f);
  m_Race.HandleMessage(CKHkZendraGameRace::kMsgClaimQuery, &word);
  EXPECT_EQ(word, 9u) << "both fast and short of the line";
  // The track is 100 long, so 101 puts both runners past the line.
  Place(0, 101.0f, 8.0f);
  Place(1, 101.0f, 8.0f);
  word = 99;
  m_Race.HandleMessage(CKHkZendraGameRace::kMsgClaimQuery, &word);
  EXPECT_EQ(word, 99u) << "both past the line: unchanged";
  m_Race.m_pClaimAnswer = nullptr;
}

TEST_F(RaceEvent, ReadsItsRecordFieldByFieldSavesItBackAndRefusesACutOrCorruptOne) {
  CKHkZendraGameRace race;
  const kwn::Bytes record = RaceRecord(3, 2);
  ASSERT_EQ(LoadFrom(race, record), 1);
  EXPECT_EQ(race.m_avLaneDirection[1].x, 1.0f) << "competitor 2's lane direction comes first";
  EXPECT_EQ(race.m_avLaneStart[0].x, 5.0f);
  EXPECT_EQ(race.m_fLaneDistance, 10.0f);
  EXPECT_EQ(race.m_fOverlayCap, 22.0f);
  EXPECT_EQ(race.m_u16FalseStartThreshold, 990);
  EXPECT_EQ(race.m_fWorstTime, 20.0f);
  EXPECT_EQ(race.m_afMinSpeed[1], 2.5f);
  EXPECT_EQ(race.m_aLevels[2].m_fShovePenalty, 27.0f);
  EXPECT_EQ(race.m_aLevels[1].m_u8TapChance, 51);
  EXPECT_EQ(race.m_aLevels[2].m_u16DiveChance, 200);
  EXPECT_EQ(race.m_fTrackLength, 100.0f);
  EXPECT_EQ(race.m_apControllers[11].size(), 3u);
  EXPECT_EQ(race.m_avCamera[CKHkZendraGameRace::kCamFollowOffset].x, 101.0f) << "the second point read";
  EXPECT_EQ(race.m_avCamera[CKHkZendraGameRace::kCamEnd].x, 105.0f);
  EXPECT_EQ(race.m_fCameraHeight, 3.0f);
  EXPECT_EQ(race.m_u8Icons, 2);
  EXPECT_EQ(race.m_apIconData[11].size(), 2u);
  EXPECT_FLOAT_EQ(race.m_avRowPosition[11].x, 1.1f);
  EXPECT_EQ(race.m_fIconSpacing, 0.07f);
  // The row icon slots are made after loading, from the icon count that was read.
  ASSERT_EQ(race.AfterLoad(kModeLevel), 1);
  EXPECT_EQ(race.m_apRowIcons[3].size(), 2u) << "m icon slots a row";
  // Saving writes neither the hook's part nor the event lists, so the result is compared with the
  // body alone, built without lists.
  EXPECT_EQ(SaveOf(race), RaceBody(3, 2, false));
  // The cuts fall at the last byte, near the end and halfway, so that reads of different kinds run
  // out of data.
  for (std::size_t cut : {std::size_t{1}, std::size_t{60}, record.size() / 2}) {
    kwn::Bytes shorter(record.begin(), record.end() - static_cast<std::ptrdiff_t>(cut));
    CKHkZendraGameRace partial;
    EXPECT_EQ(LoadFrom(partial, shorter), 0) << cut << " bytes short";
  }
  // A controller or icon count the record cannot hold fails before its references are read.
  kwn::Bytes corrupt = record;
  // Byte 252 of the body is the controller count: 72 for the vectors, 52 for the floats, 19 for
  // the mixed fields, 105 for the levels and 4 for the track length. A count of 250 would need 12
  // x 251 x 4 = 12048 bytes, more than the record has.
  corrupt[kRaceHook + 252] = 250;
  CKHkZendraGameRace badCount;
  EXPECT_EQ(LoadFrom(badCount, corrupt), 0);
  EXPECT_TRUE(badCount.m_apControllers[0].empty());
  // Adds up the parts up to the icon count: the body through k (253), the controller sets, 12
  // references, the camera points, a reference and a float, three references, 11 list counts and
  // three references. It holds for k = 3 only, and the check below catches a wrong sum.
  const std::size_t iconCount = kRaceHook + 253 + 12 * 16 + 12 * 4 + 72 + 8 + 12 + 44 + 12;
  ASSERT_EQ(record[iconCount], 2);
  corrupt = record;
  corrupt[iconCount] = 200;
  CKHkZendraGameRace badIcons;
  EXPECT_EQ(LoadFrom(badIcons, corrupt), 0);
}

TEST_F(RaceEvent, AHumanBeatsTheComputerAndTheRaceEndsWithItsScores) {
  Team(false);
  Prepare();
  EXPECT_TRUE(m_Race.m_bComputer);
  EXPECT_TRUE(m_Race.m_abRowShown[0]) << "competitor 1's run row";
  // The go message fires its list at once; the racing state is looked for after the next frame.
  m_Race.HandleMessage(CKHkZendraGame::kMsgGo, nullptr);
  EXPECT_EQ(m_Race.m_aLists[CKHkZendraGameRace::kListGo].GetFireCount(), 1u);
  Frame();
  EXPECT_EQ(m_Race.m_u32State, CKHkZendraGameRace::kRacing);
  Run(0).m_bDown = true;  // a tap every frame
  // 5000 frames are about 83 s of unscaled time, well beyond the 30 s worst time, so only a stuck
  // race reaches the limit.
  FramesUntil([](const CKHkZendraGameRace& r) { return r.m_bEnded; }, 5000);
  ASSERT_TRUE(m_Race.m_bEnded);
  EXPECT_TRUE(m_Race.m_aRunners[0].m_bFinished && m_Race.m_aRunners[1].m_bFinished);
  EXPECT_EQ(m_Race.m_aLists[CKHkZendraGameRace::kListFinalStretch].GetFireCount(), 1u);
  // This list fires once for each runner that crosses, while the lists around it fire once for the
  // race.
  EXPECT_EQ(m_Race.m_aLists[CKHkZendraGameRace::kListCrossed].GetFireCount(), 2u);
  EXPECT_EQ(m_Race.m_aLists[CKHkZendraGameRace::kListOver].GetFireCount(), 1u);
  EXPECT_EQ(m_Race.m_aLists[CKHkZendraGameRace::kListFirstAhead].GetFireCount(), 1u);
  EXPECT_EQ(m_Race.GetScoreItem(0, 1), 1.0f);
  EXPECT_EQ(m_Race.GetScoreItem(1, 1), 0.0f);
  // The score is the worst time minus the finish time, so a faster run scores higher: finishing in
  // 12 s would give 30 - 12 = 18.
  EXPECT_FLOAT_EQ(m_Race.GetScoreItem(0, 2), 30.0f - m_Race.m_aRunners[0].m_fFinishTime);
  EXPECT_EQ(m_Race.GetScoreItem(0, 3), 10.0f) << "the top speed";
  EXPECT_LT(m_Race.m_aRunners[0].m_fFinishTime, m_Race.m_aRunners[1].m_fFinishTime);
  EXPECT_EQ(m_Game.m_u8EventFailed, 0);
  // The finish stops the clock, so a race that ended without restoring the scale would leave the
  // whole game frozen.
  EXPECT_EQ(m_Clock.GetTimeScale(), 1.0f);
  EXPECT_FALSE(m_bComputerRowShown) << "a computer's rows are never shown";
}

TEST_F(RaceEvent, TappingBeforeGoIsAFalseStartAndTheThirdDisqualifiesItsAuthor) {
  Team(false);
  Prepare();
  for (int start = 1; start <= 3; ++start) {
    Run(0).m_bDown = true;
    Frame();
    ASSERT_EQ(m_Race.m_u32State, CKHkZendraGameRace::kFalseStart) << "false start " << start;
    EXPECT_EQ(m_Race.m_u8FalseStarts, start);
    EXPECT_FALSE(m_Race.m_abRowShown[0]) << "the run row hidden";
    // The key is let go before the walk back; still held, it would cause the next false start as
    // soon as the runners are on the blocks.
    Run(0).m_bDown = false;
    // The walk back takes 0.5 s, about 30 frames, so 100 are enough.
    FramesUntil([](const CKHkZendraGameRace& r) { return r.m_u32State != CKHkZendraGameRace::kFalseStart; }, 100);
  }
  EXPECT_EQ(m_Race.m_aLists[CKHkZendraGameRace::kListFalseStart].GetFireCount(), 3u);
  // The first two false starts lead back to the blocks, the third straight to the finished state.
  EXPECT_EQ(m_Race.m_u32State, CKHkZendraGameRace::kFinished);
  FramesUntil([](const CKHkZendraGameRace& r) { return r.m_bEnded; }, 100);
  ASSERT_TRUE(m_Race.m_bEnded);
  EXPECT_EQ(m_Race.GetScoreItem(1, 1), 1.0f) << "the opponent wins";
  // Each false start costs its author one point, so three give -3, while the opponent gets 1 for
  // the win.
  EXPECT_EQ(m_Race.GetScoreItem(0, 5), -3.0f);
  EXPECT_EQ(m_Race.m_aRunners[0].m_i32Points, -3);
  EXPECT_EQ(m_Race.m_aRunners[1].m_i32Points, 1);
  EXPECT_EQ(m_Game.m_u8EventFailed, 1);
  EXPECT_EQ(m_Race.m_aLists[CKHkZendraGameRace::kListSecondAhead].GetFireCount(), 1u);
}

TEST_F(RaceEvent, TheComputerNeverMakesAThirdFalseStart) {
  Team(false);
  m_Race.m_u16FalseStartThreshold = 0;  // every roll is a false start
  Prepare();
  // 600 frames are 10 s, and with 0.5 s for each walk back a third false start would have had
  // ample time to happen.
  for (int f = 0; f < 600; ++f) Frame();
  EXPECT_EQ(m_Race.m_u8FalseStarts, 2);
  EXPECT_EQ(m_Race.m_aRunners[1].m_u8FalseStarts, 2);
  EXPECT_EQ(m_Race.m_u32State, CKHkZendraGameRace::kBlocks) << "waiting for go";
  m_Race.HandleMessage(CKHkZendraGame::kMsgGo, nullptr);
  Frame();
  EXPECT_EQ(m_Race.m_u32State, CKHkZendraGameRace::kRacing);
}

TEST_F(RaceEvent, ADiveNeedsTheLastTenthAndTheDiveMinimumAndHappensOnce) {
  Team(false);
  Prepare();
  m_Race.HandleMessage(CKHkZendraGame::kMsgGo, nullptr);
  Frame();
  // The state is set by hand to save running the whole track; the dive is only offered in the
  // final stretch.
  m_Race.m_u32State = CKHkZendraGameRace::kFinalStretch;
  // Competitor 2 is kept far back and slow, so that neither a duel nor a finish disturbs the test.
  Place(1, 10.0f, 1.0f);
  RaceKey& dive = m_Keys[CKHkZendraGameRace::kRowDive];  // competitor 1, character set 0
  // The key stays down throughout, so whatever holds the dive back is the distance or the speed,
  // not a missing press.
  dive.m_bDown = true;
  // One frame at speed 8 covers about 0.13, so the runner ends near 89.13, short of the 90 where
  // the last tenth begins.
  Place(0, 89.0f, 8.0f);
  Frame();
  EXPECT_FALSE(m_Race.m_aRunners[0].m_bDived) << "before 90";
  EXPECT_FALSE(m_Race.m_abRowShown[CKHkZendraGameRace::kRowDive]);
  // The distance is now enough, but speed 4 is below the dive minimum of 5.
  Place(0, 91.0f, 4.0f);
  Frame();
  Frame();
  EXPECT_FALSE(m_Race.m_aRunners[0].m_bDived) << "below the dive minimum";
  EXPECT_FALSE(m_Race.m_abRowShown[CKHkZendraGameRace::kRowDive]);
  Place(0, 91.0f, 8.0f);
  // The dive takes two frames: the first shows the row and starts its key, and the key can only
  // succeed once started, in the second.
  Frame();
  EXPECT_TRUE(m_Race.m_abRowShown[CKHkZendraGameRace::kRowDive]) << "the row shows the dive";
  EXPECT_EQ(dive.m_u32Starts, 1u);
  Frame();
  ASSERT_TRUE(m_Race.m_aRunners[0].m_bDived);
  const float boosted = m_Race.m_aRunners[0].m_Speeds.m_fTarget;
  // The boost of 3 on a speed of 8 gives about 11; the looser bound of 9 leaves room for speed
  // lost in the same frames.
  EXPECT_GT(boosted, 9.0f);
  EXPECT_FALSE(m_Race.m_abRowShown[CKHkZendraGameRace::kRowDive]) << "hidden after the dive";
  Frame();
  EXPECT_LE(m_Race.m_aRunners[0].m_Speeds.m_fTarget, boosted) << "one dive";
  EXPECT_EQ(dive.m_u32Starts, 1u) << "shown once";
}

TEST_F(RaceEvent, TheGameFreezesAtTheFinishForAHundredFrames) {
  Team(false);
  m_Race.m_fAfterFreezeScale = 0.5f;
  Prepare();
  m_Race.HandleMessage(CKHkZendraGame::kMsgGo, nullptr);
  Frame();
  m_Race.m_u32State = CKHkZendraGameRace::kFinalStretch;
  // At speed 8 one frame adds about 0.13, so the runner goes from 99.95 to about 100.08 and
  // crosses in this single frame.
  Place(0, 99.95f, 8.0f);
  Place(1, 50.0f, 8.0f);
  Frame();
  ASSERT_TRUE(m_Race.m_aRunners[0].m_bFinished);
  EXPECT_EQ(m_Clock.GetTimeScale(), 0.0f);
  EXPECT_EQ(m_Race.m_aLists[CKHkZendraGameRace::kListCrossed].GetFireCount(), 1u);
  // Runs 99 frames, f from 1 to 99, and the separate Frame below is the hundredth. The freeze has
  // to be counted in frames because game time stands still at scale 0.
  for (int f = 1; f < 100; ++f) Frame();
  EXPECT_EQ(m_Clock.GetTimeScale(), 0.0f) << "still frozen after 99 frames";
  EXPECT_EQ(m_Race.m_aLists[CKHkZendraGameRace::kListCommentary].GetFireCount(), 0u);
  Frame();
  EXPECT_EQ(m_Race.m_aLists[CKHkZendraGameRace::kListCommentary].GetFireCount(), 1u);
  EXPECT_EQ(m_Race.m_aLists[CKHkZendraGameRace::kListScaleRestored].GetFireCount(), 1u);
  // The clock goes to the race's own after-freeze scale, here 0.5, and not straight back to 1.
  EXPECT_EQ(m_Clock.GetTimeScale(), 0.5f);
  const std::int32_t first = m_Race.m_i32Commentary;
  // The commentary is drawn at random, so the test accepts each line allowed for the first
  // finisher.
  EXPECT_TRUE(first == 0 || first == 1 || first == 4 || first == 5) << first;
}

TEST_F(RaceEvent, LevelRunnersOpenADuelAndThePromptedButtonShovesTheOther) {
  Team(true);
  Prepare();
  EXPECT_FALSE(m_Race.m_bComputer);
  m_Race.HandleMessage(CKHkZendraGame::kMsgGo, nullptr);
  Frame();
  Place(0, 20.0f, 6.0f);
  Place(1, 20.0f, 6.0f);
  // Equal places and speeds keep the runners within the duel distance of 1.0. They must stay so
  // for 1 s, about 60 frames, and 120 leaves a margin.
  FramesUntil([](const CKHkZendraGameRace& r) { return r.m_u32State == CKHkZendraGameRace::kDuel; }, 120);
  ASSERT_EQ(m_Race.m_u32State, CKHkZendraGameRace::kDuel);
  Frame();
  const std::uint8_t button = m_Race.m_u8DuelButton;
  // Rows 8 and 9 are competitor 1's two duel buttons, rows 10 and 11 competitor 2's, so adding the
  // drawn button, 0 or 1, gives each side's row.
  EXPECT_TRUE(m_Race.m_abRowShown[8 + button]);
  EXPECT_TRUE(m_Race.m_abRowShown[10 + button]) << "competitor 2 is human";
  EXPECT_FALSE(m_Race.m_abRowShown[8 + (1 - button)]);
  const float before = m_Race.m_aRunners[0].m_Speeds.m_fTarget;
  m_Keys[10 + button].m_bDown = true;  // competitor 2 presses the prompted button
  Frame();
  m_Keys[10 + button].m_bDown = false;
  // The level's shove penalty is 2.0; asking for a drop of just over 1.5 allows for other speed
  // changes in the same frame.
  EXPECT_LT(m_Race.m_aRunners[0].m_Speeds.m_fTarget, before - 1.5f) << "the shove penalty";
  EXPECT_EQ(m_Race.m_i32Commentary, 8) << "the impact's commentary";
  for (std::uint8_t row = 8; row < 12; ++row) EXPECT_FALSE(m_Race.m_abRowShown[row]) << int{row};
  // Without shove animations the shove has played at once and the race runs on.
  EXPECT_EQ(m_Race.m_u32State, CKHkZendraGameRace::kRacing) << "back to the race after the shove";
  EXPECT_TRUE(m_Race.m_aRunners[0].m_bDuelOpen && m_Race.m_aRunners[1].m_bDuelOpen);
}

// Competitor 1's body driver over a blender of two keyframe sides: on the blocks the standing
// animation fades in and plays on at the frame time; racing, the run cycles take their times from
// the runner's cycle alone.
TEST_F(RaceEvent, TheBodyDriverPlaysItsAnimationOnAndTheRunCyclesKeepTheirOwnTime) {
  Team(false);
  GfxAnimation animations[12] = {};
  GfxAnimation* entries[12] = {};
  for (int e = 0; e < 12; ++e) {
    animations[e].m_fDuration = 1.0f;
    entries[e] = &animations[e];
  }
  CAnimationDictionary set;
  set.SetRow(12, entries);
  CKAnmKeyFrameController sides[2];
  CKBlenderController blender;
  blender.SetSides(&sides[0], &sides[1]);
  m_Race.m_apAnimationSets[0] = &set;
  // The driver gets its blender before Prepare, so it is there when the runners take their places
  // and the standing animation begins.
  m_Race.m_aDrivers[0][0].Init(&blender);
  Prepare();
  // 30 frames are 0.5 s, half of the 1 s animation, so its time can be compared without wrapping
  // round.
  for (int f = 0; f < 30; ++f) Frame();
  const CKBlendDriver& body = m_Race.m_aDrivers[0][0];
  // The driver fades between two sides, and m_i32TargetSide names the one it is fading to, so that
  // side holds the current animation.
  const CKAnmKeyFrameController* playing = body.GetSideController(body.m_i32TargetSide);
  EXPECT_EQ(playing->GetAnimation(), &animations[CKHkZendraGameRace::kAnimStand]);
  EXPECT_NEAR(playing->GetTime(), 30 * kRaceStep, 1e-4f) << "the standing animation plays on";
  // The blender stores only side B's weight: a finished fade reads 1 when side 1 is the target and
  // 0 when side 0 is.
  EXPECT_EQ(blender.GetWeightB(), body.m_i32TargetSide == 1 ? 1.0f : 0.0f) << "its fade is over";
  m_Race.HandleMessage(CKHkZendraGame::kMsgGo, nullptr);
  Frame();
  // The first frame enters the race and the second gives the run cycles a frame in that state.
  Frame();
  ASSERT_EQ(m_Race.m_u32State, CKHkZendraGameRace::kRacing);
  EXPECT_FLOAT_EQ(sides[0].GetTime(), m_Race.m_aRunners[0].m_Cycle.m_fTime) << "set from the cycle, not advanced";
  // The race lives in the fixture and is deactivated in TearDown, after these local objects are
  // gone, so it must let go of the set and the blender here.
  m_Race.m_apAnimationSets[0] = nullptr;
  m_Race.m_aDrivers[0][0].Clear();
}

// Competitor 1's third driver over a blender of two keyframe sides: while racing it plays the
// overlay (animation 9) on, its weight rising by 2 x frame time / its length up to the record's cap
// whatever the driver's fade; the race's stop lets the body show through again.
TEST_F(RaceEvent, TheOverlayPlaysOnTheThirdDriverUpToItsWeightCapWhileRacing) {
  Team(false);
  GfxAnimation animations[12] = {};
  GfxAnimation* entries[12] = {};
  for (int e = 0; e < 12; ++e) {
    // The overlay lasts 0.5 s, so its weight rises by 2 x (1/60) / 0.5, about 0.067, a frame.
    animations[e].m_fDuration = e == CKHkZendraGameRace::kAnimOverlay ? 0.5f : 1.0f;
    entries[e] = &animations[e];
  }
  CAnimationDictionary set;
  set.SetRow(12, entries);
  CKAnmKeyFrameController body[2], arms[2];
  CKBlenderController bodyBlender, armBlender;
  bodyBlender.SetSides(&body[0], &body[1]);
  armBlender.SetSides(&arms[0], &arms[1]);
  m_Race.m_apAnimationSets[0] = &set;
  m_Race.m_aDrivers[0][0].Init(&bodyBlender);
  m_Race.m_aDrivers[0][2].Init(&armBlender);
  m_Race.m_fOverlayCap = 0.3f;
  Prepare();
  for (int f = 0; f < 10; ++f) Frame();
  EXPECT_EQ(m_Race.m_aRunners[0].m_as8Playing[2], -1) << "no overlay on the blocks";
  m_Race.HandleMessage(CKHkZendraGame::kMsgGo, nullptr);
  Frame();
  ASSERT_EQ(m_Race.m_u32State, CKHkZendraGameRace::kRacing);
  const CKBlendDriver& overlay = m_Race.m_aDrivers[0][2];
  // Gives the weight of the side the driver is fading to, whichever that is: side B's weight
  // directly, or the rest of 1 for side A.
  const auto shown = [&]() { return overlay.m_i32TargetSide == 1 ? armBlender.GetWeightB() : 1.0f - armBlender.GetWeightB(); };
  const CKAnmKeyFrameController* playing = overlay.GetSideController(overlay.m_i32TargetSide);
  ASSERT_NE(playing, nullptr);
  EXPECT_EQ(playing->GetAnimation(), &animations[CKHkZendraGameRace::kAnimOverlay]);
  EXPECT_FLOAT_EQ(shown(), 0.0f) << "it fades in from nothing";
  for (int f = 1; f <= 3; ++f) {
    Frame();
    EXPECT_NEAR(shown(), f * 2.0f * kRaceStep / 0.5f, 1e-5f) << "frame " << f;
  }
  // After three frames the weight is 0.2, and two more would take it past 0.3, so it has been held
  // at the cap for most of these 20.
  for (int f = 0; f < 20; ++f) Frame();
  ASSERT_EQ(m_Race.m_u32State, CKHkZendraGameRace::kRacing);
  EXPECT_FLOAT_EQ(shown(), 0.3f) << "held at the cap";
  // The frame that entered the race, the three checked ones and the last 20 make 24, or 0.4 s,
  // still inside the 0.5 s animation.
  EXPECT_NEAR(playing->GetTime(), 24 * kRaceStep, 1e-4f) << "the overlay plays on from its first frame";
  m_Race.OnStop();
  EXPECT_FLOAT_EQ(shown(), 0.0f) << "the hero's own arms show once the race stops";
  // As in the test before, the race drops the local set and both blenders before they are
  // destroyed.
  m_Race.m_apAnimationSets[0] = nullptr;
  m_Race.m_aDrivers[0][0].Clear();
  m_Race.m_aDrivers[0][2].Clear();
}

}  // namespace
