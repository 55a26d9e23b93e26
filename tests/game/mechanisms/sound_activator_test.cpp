// The sound activator on its own (no musical fight): its record, right and wrong notes, the
// rounds over two melodies, the solved object's reward, giving up, and the level commands that
// run on into each other.
#include <gtest/gtest.h>

#include <memory>

#include "game/mechanisms/sound_activator.h"
#include "tests/game/mechanisms/floor_fixture.h"

namespace {

using floortest::FloorFixture;
using Activator = CKHkZqSoundActivator;

// Takes a sound activator from a handmade record through start, demonstration, listening,
// play-back and ending, without a musical fight. These settings are the parts of the record that
// tests vary; Make writes, loads and activates it. StartAndListen then brings the object to the
// listening phase, Hit stands in for a hero's strike, and PlayBack steps frames until the round is
// over. When rounds remain, ListenAgain has to run before the next melody can be struck. Phases
// are followed through the flag word, sounds and rewards through counters.
struct ActivatorSetup {
  std::uint8_t rounds = 1;
  float listenLimit = 30.0f;
  std::uint8_t startSpeechFirst = 0;
};

struct SoundActivatorTest : FloorFixture {
  // Writes the fields in the order the loader reads them. Another field in front of the melodies
  // would shift the byte that the long-melody test overwrites.
  kwn::Bytes Record(const ActivatorSetup& s) {
    kwn::KwnBytes b;
    HookBase(b, 0, nullptr);
    for (int r = 0; r < 7; ++r) b.NullRef();
    b.U8(2).U8(s.rounds);
    // A melody is its length, that many note bytes, then one float per note. Notes four apart fall
    // into neighbouring groups: (9 - 1) / 4 = 2 for the third.
    b.U8(3).U8(1).U8(5).U8(9).F32(0.1f).F32(0.1f).F32(0.1f);  // note groups 0, 1, 2
    b.U8(2).U8(13).U8(17).F32(0.1f).F32(0.1f);               // note groups 3, 4
    b.NullRef().F32(s.listenLimit).F32(3.0f);
    for (int list = 0; list < 5; ++list) b.U32(0);
    b.NullRef().NullRef().NullRef().U8(s.startSpeechFirst).F32(0.5f);
    return b.Take();
  }
  // May be called again within a test: the old activator is replaced, so no flags or counters
  // carry over.
  void Make(const ActivatorSetup& setup = ActivatorSetup{}) {
    m_pActivator = std::make_unique<Activator>();
    ASSERT_EQ(LoadFrom(*m_pActivator, Record(setup)), 1);
    m_pActivator->m_u32Flags &= ~kLifeOwnerOff;
    m_pActivator->OnStart();
    m_pActivator->Activate();
  }
  void Run(int frames) {
    for (int i = 0; i < frames; ++i) Frame({m_pActivator.get()});
  }
  // Started by the level (0x996): the start animation and the demonstration take a frame each.
  void StartAndListen() {
    ASSERT_EQ(m_pActivator->HandleMessage(Activator::kMsgStart, nullptr), 0);
    ListenAgain();
  }
  void ListenAgain() {
    // Stops after ten frames at most, so an object stuck in one of these phases fails the
    // assertion below and does not hang the test.
    for (int i = 0; i < 10 && (m_pActivator->m_u32Flags & (Activator::kStartAnimation | Activator::kDemonstration));
         ++i)
      Run(1);
    ASSERT_EQ(m_pActivator->m_u32Flags & (Activator::kStartAnimation | Activator::kDemonstration), 0u);
  }
  // Hero 0, the leader, strikes an enemy carrying `group`.
  void Hit(std::uint32_t group) { m_pActivator->OnNoteHit(group, false, CKVector3{0.0f, 0.0f, 0.0f}, m_Heroes[0]); }
  // The strike has played out.
  void Unlock() { m_pActivator->m_pHitter = nullptr; }
  // Strikes the current melody's own groups in order. No Unlock is needed between the notes,
  // because right notes are heard under the lock.
  void Reproduce() {
    const std::uint8_t length = m_pActivator->GetLength();
    for (std::uint8_t i = 0; i < length; ++i) Hit(m_pActivator->GetNoteGroup(i));
  }
  // Through the play-back (its clock runs from -1) and the round's end.
  void PlayBack() {
    // The same bounded wait as in ListenAgain, with room for the whole play-back.
    for (int i = 0; i < 400 && (m_pActivator->m_u32Flags & (Activator::kPlayback | Activator::kSuccessEnding)); ++i)
      Run(1);
    ASSERT_EQ(m_pActivator->m_u32Flags & (Activator::kPlayback | Activator::kSuccessEnding), 0u);
  }

  std::unique_ptr<Activator> m_pActivator;
};

TEST_F(SoundActivatorTest, TheRecordRefusesLongMelodiesAndANoMelodyObjectNeverStarts) {
  Make();
  EXPECT_EQ(m_pActivator->m_u8MelodyCount, 2);
  EXPECT_EQ(m_pActivator->GetNoteGroup(2), 2);
  EXPECT_EQ(m_pActivator->m_fActivationRadius, 3.0f);
  EXPECT_EQ(m_pActivator->m_fSolvedDelay, 0.5f);

  kwn::Bytes bytes = Record(ActivatorSetup{});
  // Behind the hook base come seven 4-byte references, the melody count and the rounds, so offset
  // 30 is the length of melody 0. A length of 33 is refused, and no melody may be left behind.
  bytes[herotest::kHookBase + 7 * 4 + 2] = 33;
  Activator tooLong;
  EXPECT_EQ(LoadFrom(tooLong, bytes), 0);
  EXPECT_TRUE(tooLong.m_Melodies.empty());
  Activator cut;
  // Two bytes less cuts the final float in half.
  EXPECT_EQ(LoadFrom(cut, kwn::Bytes(bytes.begin(), bytes.end() - 2)), 0);

  m_pActivator->m_Melodies.clear();
  m_pActivator->m_u8MelodyCount = 0;
  m_pActivator->HandleMessage(Activator::kMsgStart, nullptr);
  EXPECT_FALSE(m_pActivator->IsRunning()) << "no melody to divide the rounds by";
}

TEST_F(SoundActivatorTest, TwoWrongNotesInARowPlayOneWrongSound) {
  Make();
  StartAndListen();
  Hit(0);
  EXPECT_EQ(m_pActivator->m_u8Hits, 1);
  // The counters are indexed by sound number less 32.
  EXPECT_EQ(m_pActivator->m_au32Sounds[Activator::kSoundRight - 32], 1u);
  Unlock();
  Run(1);
  // After one right note the melody expects group 1, so 4 and 3 are both wrong.
  Hit(4);
  Hit(3);
  EXPECT_EQ(m_pActivator->m_u32WrongSounds, 1u) << "the lock holds the second wrong note";
  EXPECT_EQ(m_pActivator->m_u8Hits, 1) << "the recovery waits for the strike to play out";
  Unlock();
  // The recovery happens in an update, and that update must find the hitter already cleared.
  Run(1);
  EXPECT_EQ(m_pActivator->m_u8Hits, 0) << "without a musical fight the phrase starts over";
  Hit(3);
  EXPECT_EQ(m_pActivator->m_u32WrongSounds, 2u) << "the lock is gone";
  Hit(0);
  EXPECT_EQ(m_pActivator->m_u8Hits, 1) << "a right note is heard under the lock";
}

// Two melodies and three rounds: 0, 1, 0, then the object is solved and vanishes.
TEST_F(SoundActivatorTest, TwoMelodiesAndThreeRoundsRunZeroOneZero) {
  ActivatorSetup setup;
  setup.rounds = 3;
  Make(setup);
  StartAndListen();
  // The melody index wraps at the melody count, so round 2 is back at melody 0.
  const std::uint8_t expected[] = {0, 1, 0};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    EXPECT_EQ(m_pActivator->m_u8Melody, expected[round]);
    EXPECT_FALSE(m_pActivator->m_u32Flags & Activator::kSolved);
    Reproduce();
    EXPECT_TRUE(m_pActivator->IsPlayingBack());
    PlayBack();
    // The third round solves the object, so there is no further demonstration to wait for.
    if (round < 2) ListenAgain();
  }
  EXPECT_TRUE(m_pActivator->m_u32Flags & Activator::kSolved);
  EXPECT_EQ(m_pActivator->m_au32Sounds[Activator::kSoundSolved - 32], 1u);
  // The timer starts at the record's last value. The 40 frames that follow run it out, and the
  // reward must have fired exactly once by then.
  EXPECT_EQ(m_pActivator->m_fSolvedTimer, 0.5f);
  Run(40);
  EXPECT_EQ(m_pActivator->m_aEvents[Activator::kEventReward].GetFireCount(), 1u) << "after the solved delay";
}

TEST_F(SoundActivatorTest, ASolvedObjectPlayedAgainGivesTheRewardAndRests) {
  Make();
  // Marks the object as solved before it is played, so this run takes the path of a repeated
  // success.
  m_pActivator->Toggle(true);
  StartAndListen();
  Reproduce();
  EXPECT_EQ(m_pActivator->m_u8RoundsLeft, 1) << "a solved object always has a round left";
  PlayBack();
  // Here the reward has already fired when the play-back ends, with no solved delay in between.
  EXPECT_EQ(m_pActivator->m_aEvents[Activator::kEventReward].GetFireCount(), 1u);
  EXPECT_EQ(m_pActivator->m_au32Sounds[Activator::kSoundSolved - 32], 0u) << "no second explosion";
  EXPECT_TRUE(m_pActivator->m_u32Flags & Activator::kEnding);
  // The ending flag needs one more update before the object stops running and fires its rest
  // event.
  Run(1);
  EXPECT_FALSE(m_pActivator->IsRunning());
  EXPECT_EQ(m_pActivator->m_aEvents[Activator::kEventRest].GetFireCount(), 1u);
}

TEST_F(SoundActivatorTest, AListenLimitOfZeroGivesUpOnTheFirstListeningUpdate) {
  ActivatorSetup setup;
  // Zero means giving up at once; the default of 30 is not counted down, as the second half shows.
  setup.listenLimit = 0.0f;
  Make(setup);
  StartAndListen();
  Run(1);  // the listening animation (3) turns into its loop first
  EXPECT_EQ(m_pActivator->m_au32Sounds[Activator::kSoundFailure - 32], 0u);
  Run(1);
  EXPECT_EQ(m_pActivator->m_au32Sounds[Activator::kSoundFailure - 32], 1u);
  EXPECT_TRUE(m_pActivator->m_u32Flags & Activator::kEnding);

  Make();  // a positive limit is never counted down
  StartAndListen();
  Run(600);
  EXPECT_TRUE(m_pActivator->IsRunning());
  EXPECT_EQ(m_pActivator->m_au32Sounds[Activator::kSoundFailure - 32], 0u);
}

// The level's commands run on into each other: 0x997, then 0x998, 0x999, 0x99B, 0x99A.
TEST_F(SoundActivatorTest, TheCommandsFallThroughInTheTablesOrder) {
  // Each row has one effect fewer than the row above, because a command enters the chain at its
  // own place and runs through everything below it.
  struct Case {
    std::uint16_t id;
    bool successEnding, solved, restart, listenCut;
  } cases[] = {
      {Activator::kMsgStop, true, true, true, true},
      {Activator::kMsgSolve, false, true, true, true},
      {Activator::kMsgRestart, false, false, true, true},
      {Activator::kMsgGiveUp, false, false, false, true},
      {Activator::kMsgSpeech, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id);
    // A fresh object for each command, since the flags of an earlier case would hide a missing
    // effect.
    Make();
    StartAndListen();
    // Set by hand, so that finding it cleared afterwards proves the chain reached its end.
    m_pActivator->m_u32Flags |= Activator::kStartSpeechPending;
    m_pActivator->m_u8Player = 0;
    const std::int32_t remarkBefore = m_pActivator->m_i32LastRemark;
    EXPECT_EQ(m_pActivator->HandleMessage(c.id, nullptr), 0);
    const std::uint32_t f = m_pActivator->m_u32Flags;
    EXPECT_EQ((f & Activator::kSuccessEnding) != 0, c.successEnding);
    EXPECT_EQ((f & Activator::kSolved) != 0, c.solved);
    EXPECT_EQ((f & Activator::kRestartRequested) != 0, c.restart);
    EXPECT_EQ(m_pActivator->m_fListenTime == 0.0f, c.listenCut);
    EXPECT_EQ(f & Activator::kStartSpeechPending, 0u) << "every entry ends with the start speech";
    EXPECT_NE(m_pActivator->m_i32LastRemark, remarkBefore);
    EXPECT_EQ(m_pActivator->m_i32LastRemark, 2 * 2 + 0) << "2 x melodyCount + player";
  }
  // An unknown message returns 1, while the handled ones return 0.
  EXPECT_EQ(m_pActivator->HandleMessage(0x9A5, nullptr), 1);
}

TEST_F(SoundActivatorTest, OnlyItsUsersOrALeadersHitsCount) {
  Make();
  StartAndListen();
  m_pActivator->OnNoteHit(0, false, CKVector3{0.0f, 0.0f, 0.0f}, m_Heroes[1]);
  EXPECT_EQ(m_pActivator->m_u8Hits, 0) << "a follower's hit without a user";
  // The leader's hit counts without a user. The second argument marks the variant, and for the
  // first note that sets bit 0.
  m_pActivator->OnNoteHit(0, true, CKVector3{0.0f, 0.0f, 0.0f}, m_Heroes[0]);
  EXPECT_EQ(m_pActivator->m_u8Hits, 1);
  EXPECT_EQ(m_pActivator->m_u32VariantBits, 1u) << "hit with the variant";
  EXPECT_EQ(m_pActivator->m_i32LastSound, 16) << "note 1 with the variant: sound note + 15";
}

}  // namespace
