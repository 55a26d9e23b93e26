// The musical fight on the real game manager and a hero team with two sound activators: its
// record, the song binding, correct and wrong notes with their commentary, a completed sequence,
// time up, falls, and the computer taking competitor 2.
#include <gtest/gtest.h>

#include "core/objects/yellow_pages.h"
#include "core/runtime/random.h"
#include "game/enemies/fight_zone_cpnt.h"
#include "game/events/musical_event.h"
#include "game/flow/zq_game_manager.h"
#include "input_logic/bind_request.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/test_event.h"

namespace {

class MusicalEnemy : public CKHkZqEnemy {
 public:
  std::uint32_t GetFamily() const override { return kFamilyHook; }
  std::uint32_t GetClassId() const override { return 25; }
  void DeletingDestructor(std::uint32_t) override {}
};

class MusicalEnemyGroup : public CKGrpZqEnemy {
 public:
  std::uint32_t GetFamily() const override { return kFamilyGroup; }
  std::uint32_t GetClassId() const override { return 94; }
  void DeletingDestructor(std::uint32_t) override {}
};

kwn::Bytes MusicalRecord() {
  kwn::KwnBytes b;
  b.U32(0).U32(0).NullRef().NullRef().NullRef().NullRef();  // the hook's record
  b.F32(0.0f).F32(-3.0f).F32(0.0f).F32(75.0f).F32(9.0f);
  for (int p = 0; p < 8; ++p) b.F32(static_cast<float>(p)).F32(0.0f).F32(-1.0f);
  for (int l = 0; l < 3; ++l)
    b.U8(static_cast<std::uint8_t>(l + 1)).U8(10).U8(20).F32(15.0f + l).F32(0.5f).U8(30).F32(1.25f);
  b.NullRef().NullRef().U16(400);
  for (int list = 0; list < 6; ++list) b.U32(0);
  b.NullRef();
  return b.Take();
}

kwn::Bytes ActivatorRecord() {
  kwn::KwnBytes b;
  b.U32(0).U32(0).NullRef().NullRef().NullRef().NullRef();
  for (int r = 0; r < 7; ++r) b.NullRef();  // nodes, animations, collision, sounds, explosion, bonus
  b.U8(2).U8(1);                            // two melodies, one round
  b.U8(3).U8(1).U8(5).U8(9).F32(0.1f).F32(0.1f).F32(0.1f);  // groups 0, 1, 2
  b.U8(2).U8(13).U8(17).F32(0.1f).F32(0.1f);               // groups 3, 4
  b.NullRef().F32(0.0f).F32(0.0f);          // remarks, listen limit, activation radius
  for (int list = 0; list < 5; ++list) b.U32(0);
  b.NullRef().NullRef().NullRef().U8(0).F32(0.0f);
  return b.Take();
}

struct MusicalFight : herotest::HeroFixture {
  static constexpr std::uint32_t kIndex = 7;
  void SetUp() override {
    HeroFixture::SetUp();
    SeedRandom(4);
    g_pYellowPages->m_pGameManager = &m_Game;
    m_Game.m_apHudPanels[CKZqGameManager::kPanelEventCenter] = &m_Centre;
    const std::uint32_t row = m_Game.GetEventRowOffset(kIndex);
    for (std::uint32_t i = 0; i < 6; ++i) m_Game.m_aReferenceRows[row + i] = 1;
    m_Game.m_apEventHooks[kIndex] = &m_Fight;
    m_Game.m_u8EventIndex = kIndex;
    for (CKHkZqSoundActivator& a : m_Activators) {
      ASSERT_EQ(LoadFrom(a, ActivatorRecord()), 1);
    }
    m_Activators[1].m_Melodies.resize(1);  // competitor 2's song: one melody
    m_Activators[1].m_u8MelodyCount = 1;
    m_Fight.m_apActivators[0] = &m_Activators[0];
    m_Fight.m_apActivators[1] = &m_Activators[1];
    m_Fight.m_fDuration = 60.0f;
    m_Fight.m_vReference = CKVector3{0.0f, -5.0f, 0.0f};
    m_Fight.m_u16FullBonus = 300;
    for (musical::Level& level : m_Fight.m_aLevels) {
      level.m_u8Setback = 3;
      level.m_fFullBonusTime = 20.0f;
    }
    for (int n = 0; n < 3; ++n) m_Enemies[n].m_u32ColourIndex = static_cast<std::uint32_t>(n);
    // The level's enemy group: the event hands their notes to the activators.
    m_Group.m_pMembers = &m_Enemies[0];
    m_Enemies[0].m_pNextHook = &m_Enemies[1];
    m_Enemies[1].m_pNextHook = &m_Enemies[2];
    for (MusicalEnemy& e : m_Enemies) m_Group.AddActiveEnemy(&e);  // in play
    m_Game.m_apGroups[0] = &m_Group;
    for (CKHkZqSoundActivator& a : m_Activators) a.OnStart();
  }
  void TearDown() override {
    m_Fight.Deactivate();
    m_Game.m_apGroups[1] = nullptr;
    m_Game.m_apGroups[0] = nullptr;
    m_Group.m_pMembers = nullptr;
    m_Group.m_u32ActiveCount = 0;
    for (MusicalEnemy& e : m_Enemies) e.m_pNextHook = nullptr;
    m_Game.m_apEventHooks[kIndex] = nullptr;
    m_Game.m_apHudPanels[CKZqGameManager::kPanelEventCenter] = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    SeedRandom(1);
    HeroFixture::TearDown();
  }
  void Play(std::vector<bool> leaders) {
    MakeTeam(0, 3, leaders);
    StartAll();
    m_Game.m_apGroups[1] = m_pTeam;
    m_Fight.Activate();
    m_Fight.m_u8Song = 0;  // the tests play song 0 (three notes)
    for (CKHkZqSoundActivator& a : m_Activators) a.m_u8Melody = 0;
    ASSERT_EQ(m_Fight.HandleMessage(CKHkZendraGame::kMsgPrepare, nullptr), 0);
    ASSERT_EQ(m_Fight.HandleMessage(CKHkZendraGame::kMsgGo, nullptr), 0);
    ASSERT_TRUE(m_Fight.m_u16Flags & CKHkZendraGameMusicalFight::kFlagStarted);
    Listen();
  }
  // One activator frame of 0.02 s each.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      m_fTime += 0.02f;
      m_Clock.At(m_fTime, 0.02f);
      for (CKHkZqSoundActivator& a : m_Activators) a.Update(&m_Clock);
    }
  }
  // The demonstration (no speech here) ends at the first frame: the activators listen.
  void Listen() {
    Frames(1);
    for (CKHkZqSoundActivator& a : m_Activators) ASSERT_FALSE(a.m_u32Flags & CKHkZqSoundActivator::kDemonstration);
  }
  // The hitter's strike has played out: a wrong note's recovery runs at the next frame.
  void Recover(int c) {
    m_Activators[c].m_pHitter = nullptr;
    Frames(1);
  }
  // The hero of competitor c strikes enemy n.
  void Strike(int c, int n) { m_Enemies[n].TakeBlow(m_Fight.m_apHeroes[c]); }
  void Drop(int c) { m_Fight.m_apHeroes[c]->m_position.y = m_Fight.m_vReference.y; }

  CKZqGameManager m_Game;
  playcore_test::TestEventCentre m_Centre{&m_Game};
  CKHkZendraGameMusicalFight m_Fight;
  CKHkZqSoundActivator m_Activators[2];
  herotest::TestClock m_Clock;
  float m_fTime = 0.0f;
  MusicalEnemy m_Enemies[3];
  MusicalEnemyGroup m_Group;
};

TEST_F(MusicalFight, ReadsItsRecordAndBindsTheSongIndex) {
  for (const TypeId type : {9218u, 9474u, 3458u, 1022u, 766u, 12u, 2u}) EXPECT_TRUE(m_Fight.IsKindOf(type)) << type;
  EXPECT_EQ(m_Fight.GetClassId(), 144);
  CKHkZendraGameMusicalFight fight;
  const kwn::Bytes record = MusicalRecord();
  ASSERT_EQ(LoadFrom(fight, record), 1);
  EXPECT_EQ(fight.m_vReference.y, -3.0f);
  EXPECT_EQ(fight.m_fDuration, 75.0f);
  EXPECT_EQ(fight.m_avWander[7].x, 7.0f);
  EXPECT_EQ(fight.m_aLevels[2].m_u8Setback, 3);
  EXPECT_EQ(fight.m_aLevels[2].m_fFullBonusTime, 17.0f);
  EXPECT_EQ(fight.m_aLevels[1].m_u8LongAttack, 30);
  EXPECT_EQ(fight.m_aLevels[0].m_fDecisionDelay, 1.25f);
  EXPECT_EQ(fight.m_u16FullBonus, 400);
  const kwn::Bytes saved = SaveOf(fight);
  EXPECT_EQ(saved.size(), record.size() - herotest::kHookBase - 6 * 4);
  kwn::Bytes cut(record.begin(), record.end() - 1);
  CKHkZendraGameMusicalFight shorter;
  EXPECT_EQ(LoadFrom(shorter, cut), 0);

  CKHkZqSoundActivator activator;
  ASSERT_EQ(LoadFrom(activator, ActivatorRecord()), 1);
  EXPECT_EQ(activator.m_Melodies.size(), 2u);
  EXPECT_EQ(activator.GetNoteGroup(2), 2) << "(9 - 1) / 4";
  EXPECT_EQ(activator.GetNoteGroup(3), CKHkZqSoundActivator::kNoGroup);
  EXPECT_EQ(activator.m_Melodies[1].times[1], 0.1f);
  kwn::Bytes tooLong = ActivatorRecord();
  tooLong[herotest::kHookBase + 7 * 4 + 2] = 33;  // a melody of 33 notes
  CKHkZqSoundActivator refused;
  EXPECT_EQ(LoadFrom(refused, tooLong), 0);

  m_Fight.m_u8Song = 1;
  CKBindRequest request(176);
  EXPECT_EQ(m_Fight.BindCondition(&request, 0), 0);
  EXPECT_EQ(request.m_Getter.ReadInt(0), 1) << "the song index";
}

TEST_F(MusicalFight, NotesAdvanceAndAWrongNoteToZeroPlaysASetbackCommentary) {
  Play({true, false, false});
  EXPECT_TRUE(m_Fight.m_u16Flags & CKHkZendraGameMusicalFight::kFlagComputer);
  Strike(0, 0);
  EXPECT_EQ(m_Activators[0].m_u8Hits, 1);
  EXPECT_EQ(m_Fight.GetScoreItem(0, 2), 1.0f);
  EXPECT_STREQ(m_Fight.m_szText, "1/3");
  Recover(0);    // the right note's lock goes with its strike
  Strike(0, 2);  // needs group 1: a wrong note with penalty 3, taken once the strike plays out
  EXPECT_EQ(m_Activators[0].m_u8Hits, 1);
  Recover(0);
  EXPECT_EQ(m_Activators[0].m_u8Hits, 0);
  EXPECT_EQ(m_Fight.GetScoreItem(0, 3), 1.0f) << "the best combo kept";
  EXPECT_GE(m_Fight.m_u8Commentary, 3);
  EXPECT_LE(m_Fight.m_u8Commentary, 5);
  EXPECT_STREQ(m_Fight.m_szText, "0/3");
}

TEST_F(MusicalFight, ACompletedSequenceWinsWithTheFinishingBonus) {
  Play({true, true, false});
  m_Centre.m_fClock = 50.0f;
  for (int n = 0; n < 3; ++n) Strike(0, n);
  EXPECT_TRUE(m_Fight.m_u16Flags & CKHkZendraGameMusicalFight::kFlagCompleted);
  EXPECT_EQ(m_Fight.GetScoreItem(0, 1), 1.0f);
  EXPECT_EQ(m_Fight.GetScoreItem(0, 5), 1.0f);
  EXPECT_EQ(m_Fight.GetScoreItem(0, 4), 300.0f) << "10 s: the whole bonus";
  EXPECT_EQ(m_Fight.m_aLists[CKHkZendraGameMusicalFight::kListPlayOver].GetFireCount(), 1u);
  Strike(1, 0);
  EXPECT_EQ(m_Activators[1].m_u8Hits, 0) << "no notes once completed";
  m_Fight.Step(0.02f);
  EXPECT_FALSE(m_Fight.m_u16Flags & CKHkZendraGameMusicalFight::kFlagEnded) << "the melody is played back first";
  Frames(80);  // the play-back's clock runs from -1, then the three notes' delays
  EXPECT_FALSE(m_Activators[0].IsPlayingBack());
  m_Fight.Step(0.02f);
  EXPECT_TRUE(m_Fight.m_u16Flags & CKHkZendraGameMusicalFight::kFlagEnded) << "the next frame ends it";
  EXPECT_EQ(m_Fight.m_aLists[CKHkZendraGameMusicalFight::kListPlayer1Ahead].GetFireCount(), 1u);
  EXPECT_EQ(m_Fight.m_aLists[CKHkZendraGameMusicalFight::kListPlayOver].GetFireCount(), 1u) << "fired once";
}

TEST_F(MusicalFight, APreparedFightRunsInASectorNeverAnnounced) {
  m_Fight.m_u32Flags |= kLifeOwnerOff;  // as a level load leaves it
  Play({true, true, false});
  EXPECT_EQ(m_Fight.m_u32Flags & kLifeStateMask, 0u);
}

// The enemy group's benched enemies come into play at the go, carrying their notes: their blows
// are heard, never scored nor killing. At the end they go back to the bench without a listener.
// The heroes, who reach the level's start after activation, keep the places of the first stage.
TEST_F(MusicalFight, TheBenchedEnemiesCarryNotesFromTheGoToTheEndAndTheFirstStageKeepsThePlaces) {
  m_Group.m_pMembers = nullptr;
  m_Group.m_u32ActiveCount = 0;
  m_Group.m_pBench = &m_Enemies[0];
  MakeTeam(0, 3, {true, true, false});
  StartAll();
  m_Game.m_apGroups[1] = m_pTeam;
  m_Fight.Activate();
  m_Fight.m_u8Song = 0;
  for (CKHkZqSoundActivator& a : m_Activators) a.m_u8Melody = 0;
  m_Fight.m_apHeroes[0]->m_position = CKVector3{4.0f, 0.0f, 2.0f};  // at the level's start now
  ASSERT_EQ(m_Fight.HandleMessage(CKHkZendraGame::kMsgPrepare, nullptr), 0);
  EXPECT_EQ(m_Fight.m_aStarts[0].m_vPosition.x, 4.0f);
  EXPECT_EQ(m_Group.m_pMembers, nullptr) << "benched until the go";
  ASSERT_EQ(m_Fight.HandleMessage(CKHkZendraGame::kMsgGo, nullptr), 0);
  Listen();
  EXPECT_EQ(m_Group.m_pMembers, &m_Enemies[0]);
  EXPECT_EQ(m_Group.GetActiveCount(), 3u) << "in play, where every search sees them";
  EXPECT_EQ(m_Fight.m_Enemies.size(), 3u);
  for (int blow = 0; blow < 4; ++blow) Strike(0, 1);  // wrong notes, more than an arena enemy survives
  EXPECT_TRUE(m_Enemies[1].CanBeHit());
  Strike(0, 0);
  EXPECT_EQ(m_Activators[0].m_u8Hits, 1);
  EXPECT_EQ(m_Fight.HandleMessage(CKHkZendraGame::kMsgTimeUp, nullptr), 0);
  EXPECT_EQ(m_Group.m_pMembers, nullptr);
  EXPECT_EQ(m_Group.m_pBench, &m_Enemies[0]);
  EXPECT_EQ(m_Group.GetActiveCount(), 0u);
  for (const MusicalEnemy& e : m_Enemies) EXPECT_EQ(e.m_pNoteListener, nullptr);
  // A later stage puts the heroes back on the kept places.
  m_Fight.m_apHeroes[0]->m_position = CKVector3{9.0f, 0.0f, 9.0f};
  ASSERT_EQ(m_Fight.HandleMessage(CKHkZendraGame::kMsgPrepare, nullptr), 0);
  EXPECT_EQ(m_Fight.m_apHeroes[0]->GetPosition()->x, 4.0f);
  m_Group.m_pBench = nullptr;
}

// At the go each activator takes its player's slot in the enemy group, which tells both of every
// hit on a coloured enemy in a rhythm-colour zone: only the striker's activator counts the colour
// as its note. At the end the slots are empty again.
TEST_F(MusicalFight, TheActivatorsTakeTheirSlotsAndHearTheGroupsNoteHits) {
  struct RhythmZone : CKZqFightZoneCpnt {
    void DeletingDestructor(std::uint32_t) override {}
  } zone;
  zone.m_u32ZoneType = CKZqFightZoneCpnt::kZoneRhythmColours;
  m_Group.m_pComponent = &zone;
  Play({true, true, false});
  EXPECT_EQ(m_Group.m_apActivators[0], &m_Activators[0]);
  EXPECT_EQ(m_Group.m_apActivators[1], &m_Activators[1]);
  MusicalEnemy& enemy = m_Enemies[0];
  enemy.m_pLastAttacker = m_Fight.m_apHeroes[0];
  enemy.m_u32ColourIndex = 4;
  m_Group.OnEnemyHit(&enemy);
  EXPECT_EQ(m_Activators[0].m_u8Hits, 0) << "colour 4 carries no note";
  enemy.m_u32ColourIndex = 0;
  m_Group.OnEnemyHit(&enemy);
  EXPECT_EQ(m_Activators[0].m_u8Hits, 1) << "the striker's activator: note group 0";
  EXPECT_EQ(m_Activators[1].m_u8Hits, 0) << "the other competitor did not strike";
  EXPECT_STREQ(m_Fight.m_szText, "1/3");
  EXPECT_EQ(m_Fight.HandleMessage(CKHkZendraGame::kMsgTimeUp, nullptr), 0);
  EXPECT_EQ(m_Group.m_apActivators[0], nullptr);
  EXPECT_EQ(m_Group.m_apActivators[1], nullptr);
  m_Group.m_pComponent = nullptr;
}

TEST_F(MusicalFight, TimeUpWithEqualProgressGivesNobodyTheWin) {
  Play({true, true, false});
  Strike(0, 0);
  Strike(1, 0);
  EXPECT_EQ(m_Fight.HandleMessage(CKHkZendraGame::kMsgTimeUp, nullptr), 0);
  EXPECT_EQ(m_Fight.GetScoreItem(0, 1), 0.0f);
  EXPECT_EQ(m_Fight.GetScoreItem(1, 1), 0.0f);
  EXPECT_EQ(m_Fight.m_aLists[CKHkZendraGameMusicalFight::kListDraw].GetFireCount(), 1u);
  EXPECT_EQ(m_Fight.m_aLists[CKHkZendraGameMusicalFight::kListPlayOver].GetFireCount(), 1u);
}

TEST_F(MusicalFight, CompetitorOneFallingWhileTheComputerHoldsTwoEndsAtOnce) {
  Play({true, false, false});
  ASSERT_TRUE(m_Fight.m_u16Flags & CKHkZendraGameMusicalFight::kFlagComputer);
  Strike(0, 0);
  Drop(0);
  m_Fight.Step(0.02f);
  EXPECT_TRUE(m_Fight.m_u16Flags & CKHkZendraGameMusicalFight::kFlagEnded);
  EXPECT_EQ(m_Fight.GetScoreItem(0, 2), 0.0f) << "competitor 1's items cleared";
  EXPECT_EQ(m_Fight.GetScoreItem(1, 4), 60.0f) << "competitor 2 credited the whole duration";
  EXPECT_EQ(m_Fight.GetScoreItem(1, 1), 1.0f);
  EXPECT_EQ(m_Game.m_u8EventFailed, 1);
  EXPECT_NE(m_Fight.m_apHeroes[1]->GetAttachedObject(), &m_Fight) << "released";
}

TEST_F(MusicalFight, BothFallingFiresListFiveAndEnds) {
  Play({true, true, false});
  m_Centre.m_fClock = 30.5f;
  Drop(0);
  m_Fight.Step(0.02f);
  EXPECT_EQ(m_Fight.GetScoreItem(0, 4), 29.0f) << "the time survived, whole";
  EXPECT_FALSE(m_Fight.m_u16Flags & CKHkZendraGameMusicalFight::kFlagEnded);
  Drop(1);
  m_Fight.Step(0.02f);
  EXPECT_EQ(m_Fight.m_aLists[CKHkZendraGameMusicalFight::kListBothFell].GetFireCount(), 1u);
  EXPECT_TRUE(m_Fight.m_u16Flags & CKHkZendraGameMusicalFight::kFlagEnded);
  EXPECT_EQ(m_Fight.m_aLists[CKHkZendraGameMusicalFight::kListDraw].GetFireCount(), 1u);
}

TEST_F(MusicalFight, NoSequenceMeansNoStart) {
  m_Activators[0].m_Melodies.clear();
  m_Activators[0].m_u8MelodyCount = 0;
  MakeTeam(0, 3, {true, true, false});
  StartAll();
  m_Game.m_apGroups[1] = m_pTeam;
  m_Fight.Activate();
  EXPECT_EQ(m_Fight.m_u8Song, musical::kNoSong);
  m_Fight.HandleMessage(CKHkZendraGame::kMsgPrepare, nullptr);
  EXPECT_EQ(m_Game.m_u8EventFailed, 1) << "the stage ends as lost";
}

}  // namespace
