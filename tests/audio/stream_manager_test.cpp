// Stream groups, players and objects against scripted engine streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/objects/app_shell.h"
#include "core/runtime/request_queue.h"
#include "core/runtime/threads.h"
#include "core/io/file_manager.h"
#include "platform/os/path.h"
#include "stream_fixture.h"

namespace streamtest {
namespace {

using Player = CKStreamPlayer;

// Steps through one play by hand instead of calling SettleAll, so the states between the request,
// the open and the first playing frame can be checked. The scripted stream stays in its opening
// state until Settle, however many frames pass.
TEST_F(StreamTest, PlayOpensPlaysAndSendsTheVolumeOnlyWhenItChanges) {
  CKStreamWave* wave = MakeWave("MUSIC\\A.rws", 10.0f);
  // A recognisable id, so the segment seek the stream records can be matched to this wave.
  wave->m_UniqueId.m_u32Words[0] = 0x77;
  CKStreamObject* track = MakeObject(wave);
  track->m_u8Loop = 1;
  track->Play(m_pMusics, true);
  Player* player = m_pMusics->GetPlayer(0);
  EXPECT_EQ(player->GetObject(), track) << "the first free player takes it at once";
  EXPECT_EQ(track->m_pPlayer, nullptr) << "the object learns its player once the file is open";
  Frame();
  ASSERT_EQ(player->GetState(), Player::kOpening);
  ScriptedStream* stream = StreamOf(m_pMusics, 0);
  EXPECT_EQ(stream->m_Path, "MUSIC\\A.rws");
  Frame();
  EXPECT_EQ(player->GetState(), Player::kOpening) << "waits for the engine";
  // Settle changes just the scripted stream's state. The player learns of it at its next update,
  // hence the Frame that follows.
  stream->Settle();
  Frame();
  ASSERT_EQ(player->GetState(), Player::kPlaying);
  EXPECT_EQ(track->m_pPlayer, player);
  ASSERT_EQ(stream->m_SegmentSeeks.size(), 1u) << "the wave's id names its segment of the file";
  EXPECT_EQ(stream->m_SegmentSeeks[0], wave->m_UniqueId);
  EXPECT_TRUE(stream->m_bLoop);
  EXPECT_EQ(stream->m_Commands.back(), 2u);
  // A size of exactly 1 also shows that no volume went out during the frames spent opening.
  ASSERT_EQ(stream->m_Volumes.size(), 1u);
  EXPECT_FLOAT_EQ(stream->m_Volumes[0], 1.0f);
  Frame();
  Frame();
  EXPECT_EQ(stream->m_Volumes.size(), 1u) << "the same volume is not sent again";
  m_pMusics->SetVolume(0.5f);
  Frame();
  ASSERT_EQ(stream->m_Volumes.size(), 2u);
  EXPECT_FLOAT_EQ(stream->m_Volumes[1], 0.5f) << "group volume x object ramp";
  EXPECT_FALSE(track->IsStopped());
}

TEST_F(StreamTest, FadesInAndOutAndStopsThroughMediaStopped) {
  // Fading out takes 0.8 to 0 in 0.2 s, which is 4 per second, so the two steps of 0.1 s below
  // pass through 0.4 and end on 0.
  CKStreamObject* track = MakeObject(MakeWave("A.rws", 10.0f), 0.5f, 0.2f, 0.8f);
  track->Play(m_pMusics, true);
  EXPECT_FLOAT_EQ(track->m_Ramp.m_fValue, 0.8f) << "a freshly loaded object starts at its volume even with fade";
  SettleAll();
  Player* player = m_pMusics->GetPlayer(0);
  ASSERT_EQ(player->GetState(), Player::kPlaying);

  track->Stop(true);
  Frame(0.1f);
  EXPECT_EQ(player->GetState(), Player::kPlaying) << "playing until the ramp reaches 0";
  EXPECT_NEAR(track->m_Ramp.m_fValue, 0.4f, 1e-5f);
  Frame(0.1f);
  // EXPECT_FLOAT_EQ leaves practically no tolerance around 0, so the ramp has to land on its
  // target and not on a rounding remainder.
  EXPECT_FLOAT_EQ(track->m_Ramp.m_fValue, 0.0f);
  EXPECT_EQ(player->GetState(), Player::kMediaStopped) << "the ramp reached 0 in this frame";
  EXPECT_TRUE(track->IsStopped());
  // The release takes one more update: the media-stopped state shows for a frame, then player,
  // object and group let go of each other and the stream is closed.
  Frame();
  EXPECT_EQ(player->GetState(), Player::kNoMedia);
  EXPECT_EQ(player->GetObject(), nullptr);
  EXPECT_EQ(track->m_pGroup, nullptr) << "released";
  EXPECT_FALSE(StreamOf(m_pMusics, 0)->m_bOpen);

  track->Play(m_pMusics, true);
  EXPECT_FLOAT_EQ(track->m_Ramp.m_fValue, 0.0f) << "after a faded stop the next play fades in from 0";
  // 0.8 over 0.5 s gives 1.6 per second.
  EXPECT_FLOAT_EQ(track->m_Ramp.m_fRate, 0.8f / 0.5f);

  CKStreamObject* instant = MakeObject(MakeWave("B.rws", 10.0f), 0.0f, 0.0f, 0.7f);
  // Puts the ramp at 0, where a faded stop would leave it, so the 0.7 seen after Play has to come
  // from Play itself and not from MakeObject.
  instant->SetVolumeNow(0.0f);
  instant->Play(m_pMusics, true);
  EXPECT_FLOAT_EQ(instant->m_Ramp.m_fValue, 0.7f) << "a fade-in time of 0 starts at full volume";
}

TEST_F(StreamTest, TheEndOfTheStreamReleasesTheObjectAfterFourStoppedReports) {
  CKStreamObject* line = MakeObject(MakeWave("A.rws", 1.0f));
  line->Play(m_pSpeech, false);
  SettleAll();
  Player* player = m_pSpeech->GetPlayer(0);
  ASSERT_EQ(player->GetState(), Player::kPlaying);
  // Written straight into the stream, without a command, as the engine would report the end of an
  // unlooped file. The player still takes itself to be playing and has to find out from the
  // reports.
  StreamOf(m_pSpeech, 0)->m_u32State = kEngineStopped;
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(player->GetState(), Player::kPlaying) << "three reports may come before the play takes";
  Frame();
  EXPECT_EQ(player->GetState(), Player::kNoMedia);
  EXPECT_EQ(line->m_pGroup, nullptr);
  EXPECT_TRUE(line->IsStopped());
  EXPECT_TRUE(m_pSpeech->Test(0));
}

TEST_F(StreamTest, StarvedStreamErrsAndPlaysAgainWhenTheEngineDoes) {
  CKStreamObject* track = MakeObject(MakeWave("A.rws", 10.0f));
  track->Play(m_pMusics, false);
  SettleAll();
  Player* player = m_pMusics->GetPlayer(0);
  StreamOf(m_pMusics, 0)->m_u32State = kEngineStarved;
  // The state is checked after the fourth starved report, so the exact frame of the change is not
  // fixed here. The way back is quicker: one playing report is enough.
  for (int i = 0; i < 4; ++i) Frame();
  EXPECT_EQ(player->GetState(), Player::kError);
  StreamOf(m_pMusics, 0)->m_u32State = kEnginePlaying;
  Frame();
  EXPECT_EQ(player->GetState(), Player::kPlaying);
}

TEST_F(StreamTest, MusicCutSuspendsAndResumesWhereItWas) {
  CKStreamObject* track = MakeObject(MakeWave("A.rws", 10.0f));
  track->Play(m_pMusics, false);
  SettleAll();
  ScriptedStream* stream = StreamOf(m_pMusics, 0);
  // The position must be set before the cut, because a closed scripted stream answers marker -1
  // and time 0.
  stream->m_i32Marker = 1;
  stream->m_fTime = 2.5f;
  Streams()->CutMusic();
  EXPECT_TRUE(Streams()->TestGroups(2, &m_Frame)) << "the wait of a cut: every engine stream without media";
  Player* player = m_pMusics->GetPlayer(0);
  EXPECT_EQ(player->GetState(), Player::kSuspended);
  EXPECT_EQ(player->GetCommand(), Player::kObjSuspended);
  // A further frame while the cut lasts must not open the file again.
  Frame();
  EXPECT_EQ(player->GetState(), Player::kSuspended);

  // The video that cut the music ends.
  Streams()->ClearMusicCut();
  Frame();
  ASSERT_EQ(player->GetState(), Player::kOpening);
  EXPECT_EQ(stream->m_u32Opens, 2u) << "the file is opened again";
  stream->Settle();
  Frame();
  ASSERT_EQ(player->GetState(), Player::kPlaying);
  // Asserted first because back() on an empty vector is undefined.
  ASSERT_FALSE(stream->m_Seeks.empty());
  EXPECT_EQ(stream->m_Seeks.back(), std::make_pair(1, 2.5f)) << "the position kept across the suspension";
}

// A wait long enough to post its request, while the queue cannot run it (as when
// the game is quitting): the request points into the wait, so it must not stay
// queued once the wait is over, and a queue run afterwards (shutdown) calls nothing.
TEST_F(StreamTest, AStreamWaitLeavesNoRequestBehindIt) {
  CKRequestQueue queue;
  m_pPages->m_pRequestQueue = &queue;
  CKStreamObject* track = MakeObject(MakeWave("A.rws", 10.0f));
  track->Play(m_pMusics, false);
  SettleAll();
  // Reports playing for as long as nothing is queued, so the wait cannot end before it has posted
  // its request. Once one is pending, the stream's real state shows again and lets the wait
  // finish.
  StreamOf(m_pMusics, 0)->m_HoldPlaying = [&] { return queue.GetPendingCount() == 0; };

  NoteApplicationActive(true);  // each pass of the wait pumps no inactive-window pause
  m_pSound->CutMusic();
  NoteApplicationActive(false);
  EXPECT_FALSE(m_pSound->IsRequestPosted());
  EXPECT_EQ(queue.GetPendingCount(), 0u) << "the request went with the wait";
  // The queue is enabled after the wait is over, so a request left behind would be called by Run
  // with a pointer into a wait that no longer exists.
  queue.m_bEnabled = 1;
  queue.m_bAllowFilePrompts = 1;
  queue.Run();
  // The hook refers to the local queue while the stream lives on until TearDown, so it is removed
  // before the queue goes. The same holds for the pointer in the directory.
  StreamOf(m_pMusics, 0)->m_HoldPlaying = nullptr;
  m_pPages->m_pRequestQueue = nullptr;
}

TEST_F(StreamTest, PauseAndResumeGoThroughTheCommandStack) {
  CKStreamObject* track = MakeObject(MakeWave("A.rws", 10.0f));
  track->Play(m_pMusics, false);
  SettleAll();
  Player* player = m_pMusics->GetPlayer(0);
  Streams()->PauseAll();
  Frame();
  EXPECT_EQ(player->GetState(), Player::kPaused);
  EXPECT_TRUE(player->IsSettled());
  EXPECT_TRUE(Streams()->TestGroups(1, &m_Frame));
  // A paused player still holds its object, so the test with 0 fails although the one with 1
  // passes.
  EXPECT_FALSE(Streams()->TestGroups(0, &m_Frame));
  Streams()->ResumeAll();
  Frame();
  EXPECT_EQ(player->GetState(), Player::kPlaying);
  EXPECT_EQ(player->TopCommand(), Player::kStackPlay);
}

// One paused while it waits (a track prepared ahead) stays paused when it gets the player.
TEST_F(StreamTest, AnObjectWaitsForAFreePlayer) {
  // Both rounds share one fixture and the single speech player, so each has to end with that
  // player empty. The assertion at the end of the loop stops the test otherwise.
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused while waiting" : "playing");
    CKStreamObject* first = MakeObject(MakeWave("A.rws", 10.0f));
    CKStreamObject* second = MakeObject(MakeWave("B.rws", 10.0f));
    first->Play(m_pSpeech, false);
    second->Play(m_pSpeech, false);
    // No frame has run yet, so the pause reaches the object while it is still waiting and has no
    // player.
    if (paused) second->Pause();
    EXPECT_TRUE(m_pSpeech->IsAttached(second));
    SettleAll();
    EXPECT_EQ(m_pSpeech->GetPlayer(0)->GetObject(), first);
    first->Stop(false);
    // Two rounds, eight frames in all, leave room for the first object's release and then for the
    // second one's open, which needs a Settle of its own.
    SettleAll();
    SettleAll();
    EXPECT_EQ(m_pSpeech->GetPlayer(0)->GetObject(), second) << "given the player once it is free";
    EXPECT_EQ(m_pSpeech->GetPlayer(0)->GetState(), paused ? Player::kPaused : Player::kPlaying);
    second->Stop(false);
    SettleAll();
    SettleAll();
    ASSERT_EQ(m_pSpeech->GetPlayer(0)->GetObject(), nullptr);
  }
}

TEST_F(StreamTest, APathThatDoesNotFitFailsTheOpen) {
  std::string name(300, 'A');
  CKStreamWave* wave = MakeWave("A.rws", 1.0f);
  EXPECT_FALSE(wave->SetName(name.c_str())) << "a name that does not fit is refused";
  name.resize(CKStreamWave::kPathSize - 1);
  ASSERT_TRUE(wave->SetName(name.c_str())) << "259 characters fit";
  CKFileManager files;
  // The root has 15 characters, and 15 + 259 = 274 is past kPathSize, which is 260. The name alone
  // fits, so it is the joined path that fails.
  ASSERT_TRUE(files.SetDataRoot("/playcore/data/"));
  g_App.pFileManager = &files;
  CKStreamObject* track = MakeObject(wave);
  track->Play(m_pMusics, false);
  Frame();
  EXPECT_EQ(StreamOf(m_pMusics, 0)->m_u32Opens, 0u) << "no open is asked for";
  Frame();
  EXPECT_EQ(m_pMusics->GetPlayer(0)->GetState(), Player::kNoMedia) << "the root and the name do not fit";
  // The global outlives this test but `files` does not, so the pointer is cleared before later
  // tests can follow it.
  g_App.pFileManager = nullptr;
  os::SetDataFolder(nullptr);
}

TEST_F(StreamTest, DuckAndUnduckRampTheGroupVolume) {
  CKStreamGroup* group = m_pMusics;
  group->m_fDuckLevel = 0.4f;
  group->m_fDuckTime = 0.5f;
  group->m_fUnduckTime = 0.5f;
  group->Duck(false);
  EXPECT_FLOAT_EQ(group->m_Ramp.m_fTarget, 0.4f);
  // From 1.0 to 0.4 in 0.5 s is 1.2 per second, so 0.25 s takes off 0.3 and leaves 0.7.
  Frame(0.25f);
  EXPECT_NEAR(group->GetVolume(), 0.7f, 1e-5f);
  group->SetVolume(0.6f);
  EXPECT_NEAR(group->GetVolume(), 0.7f, 1e-5f) << "during a duck only the base volume changes";
  EXPECT_FLOAT_EQ(group->GetBaseVolume(), 0.6f);
  // Twice as long as the whole duck, to show that the ramp stops at its target and does not run
  // past it.
  Frame(1.0f);
  EXPECT_FLOAT_EQ(group->GetVolume(), 0.4f);
  group->Unduck();
  Frame(1.0f);
  EXPECT_FLOAT_EQ(group->GetVolume(), 0.6f) << "unducked to the new base volume";
  group->m_fUnduckTime = 0.0f;
  group->Duck(true);
  Frame(1.0f);
  // No frame follows before the check, so the volume has to be restored inside Unduck.
  group->Unduck();
  EXPECT_FLOAT_EQ(group->GetVolume(), 0.6f) << "an unduck time of 0 restores at once";
  group->SetVolume(0.3f);
  EXPECT_FLOAT_EQ(group->GetVolume(), 0.3f) << "not ducked: at once";
}

TEST_F(StreamTest, PlayerCountChangesOnlyOutsideTheRunningMode) {
  // The mode that counts is this game clock's. The fixture's m_Frame stays in the running mode
  // throughout and does not block the second change.
  auto* clock = new CKGameClock();
  ASSERT_EQ(clock->Start(), 1);
  clock->GetClock()->Run();
  const std::size_t made = m_Made.size();
  m_pSpeech->SetPlayerCount(3);
  EXPECT_EQ(m_pSpeech->GetPlayerCount(), 1u) << "not while the game runs";
  clock->GetClock()->Pause();
  m_pSpeech->SetPlayerCount(3);
  EXPECT_EQ(m_pSpeech->GetPlayerCount(), 3u);
  // Going from 1 to 3 makes three new streams, not two, because the existing player is replaced as
  // well. With the two of "Musics" the manager then has 5.
  EXPECT_EQ(m_Made.size(), made + 3) << "every player made again";
  EXPECT_EQ(Streams()->GetPlayerCount(), 5u);
  delete clock;
}

// Group records: name (i16 length + characters), base volume, duck level, unduck and duck times.
TEST_F(StreamTest, GroupRecordsRead) {
  // The stated length and the number of characters written are separate, so a record can promise
  // more than it holds.
  struct Case {
    std::int16_t m_i16Length;
    std::size_t m_Characters;
    std::int32_t m_i32Answer;
    std::size_t m_NameLength;
  };
  // In order: a plain name; one of 300 characters, cut to 259; a negative length; and a record
  // that ends 4 characters into a name of 10. The last two must be refused.
  const Case cases[] = {{6, 6, 1, 6}, {300, 300, 1, 259}, {-1, 0, 0, 0}, {10, 4, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_i16Length);
    std::string bytes(reinterpret_cast<const char*>(&c.m_i16Length), 2);
    bytes += std::string(c.m_Characters, 'g');
    // The values follow just where the name is complete. A length of -1 becomes a huge size_t here
    // and does not match its 0 characters.
    if (c.m_Characters == static_cast<std::size_t>(c.m_i16Length)) {
      const float values[4] = {0.9f, 0.5f, 0.0f, 1.5f};
      bytes.append(reinterpret_cast<const char*>(values), sizeof values);
    }
    ByteStream stream;
    ASSERT_TRUE(stream.Open(bytes));
    CKStreamGroup group(Streams(), "", 1);
    EXPECT_EQ(group.Load(&stream.m_Stream), c.m_i32Answer);
    if (c.m_i32Answer != 1) continue;
    EXPECT_EQ(std::strlen(group.GetName()), c.m_NameLength);
    // For the 300-character name this also proves that the characters cut off were read past;
    // otherwise the values would be taken from the middle of the name.
    EXPECT_FLOAT_EQ(group.GetVolume(), 0.9f);
    EXPECT_FLOAT_EQ(group.m_fDuckLevel, 0.5f);
    EXPECT_FLOAT_EQ(group.m_fUnduckTime, 0.0f);
    EXPECT_FLOAT_EQ(group.m_fDuckTime, 1.5f);
  }
}

}  // namespace
}  // namespace streamtest
