// Music play lists and the music service, on scripted engine streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio/srv_music.h"
#include "core/runtime/random.h"
#include "stream_fixture.h"

namespace streamtest {
namespace {

class MusicTest : public StreamTest {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    m_pService = new CKSrvMusic();
  }
  void TearDown() override {
    for (auto& list : m_Lists) list->ReleaseData();
    delete m_pService;
    StreamTest::TearDown();
  }
  struct ListSpec {
    std::uint8_t m_u8Tracks = 1;
    std::uint8_t m_u8Priority = 0;
    std::uint8_t m_u8LoopStart = 0;
    std::uint8_t m_u8Flags = 0;
    std::uint8_t m_u8Resumable = 1;
    float m_fDuration = 10.0f;
    float m_fFadeOut = 1.0f;
  };
  // A list read from its record, its tracks new stream objects.
  CKMusicPlayList* MakeList(const ListSpec& spec) {
    ListRefs refs;
    std::string bytes = ByteStream::Bytes(spec.m_u8Tracks);
    for (std::uint8_t i = 0; i < spec.m_u8Tracks; ++i) {
      const std::string name = "MUSIC\\T" + std::to_string(m_Objects.size()) + ".rws";
      CKStreamObject* track = MakeObject(MakeWave(name.c_str(), spec.m_fDuration), 0.5f, spec.m_fFadeOut);
      bytes += ByteStream::Bytes(refs.Add(track)) + ByteStream::Bytes(std::uint32_t{0});
    }
    bytes += ByteStream::Bytes(std::uint32_t{0}) + ByteStream::Bytes(std::uint32_t{7});
    bytes += ByteStream::Bytes(spec.m_u8Priority) + ByteStream::Bytes(spec.m_u8LoopStart) +
             ByteStream::Bytes(spec.m_u8Flags) + ByteStream::Bytes(spec.m_u8Resumable);
    ByteStream stream;
    EXPECT_TRUE(stream.Open(bytes, &refs));
    m_Lists.push_back(std::make_unique<CKMusicPlayList>());
    EXPECT_EQ(m_Lists.back()->Load(&stream.m_Stream, kModeLevel), 1);
    return m_Lists.back().get();
  }
  void Ready(std::uint8_t levels = 3) {
    std::vector<CKMusicPlayList*> lists;
    for (auto& list : m_Lists) lists.push_back(list.get());
    ASSERT_TRUE(m_pService->Setup(lists.data(), static_cast<std::uint32_t>(lists.size()), levels));
    m_pService->AfterLoad(kModeLevel);
  }
  // One game frame at time t: the service, then the streams.
  void At(float t) {
    m_Frame.Set(t, 0.02f);
    m_pService->Update(&m_Frame);
    Streams()->Update(&m_Frame);
  }
  CKStreamObject* Track(CKMusicPlayList* list, std::uint32_t i) { return list->GetTrack(i)->m_pStream; }
  // The track that plays, seen through the list and the group: -1 none.
  int Playing(CKMusicPlayList* list) {
    const std::uint8_t track = list->GetCurrentTrack();
    return track == CKMusicPlayList::kNone ? -1 : track;
  }

  CKSrvMusic* m_pService = nullptr;
  std::vector<std::unique_ptr<CKMusicPlayList>> m_Lists;
};

TEST_F(MusicTest, AHigherPriorityPushesAsideAndStoppingItResumes) {
  CKMusicPlayList* a = MakeList({.m_u8Tracks = 2, .m_u8Priority = 1});
  CKMusicPlayList* b = MakeList({.m_u8Priority = 2});
  Ready();
  m_pService->PlayPlayList(a, 0);
  At(0.0f);
  At(9.5f);  // a moves on to its second track
  EXPECT_EQ(a->GetPosition(), 1);
  m_pService->PlayPlayList(b, 0);
  EXPECT_EQ(m_pService->GetCurrent(), b);
  EXPECT_EQ(m_pService->GetRemembered(1), a);
  EXPECT_FLOAT_EQ(Track(a, 1)->m_Ramp.m_fTarget, 0.0f) << "a fades out";
  EXPECT_EQ(Track(a, 1)->m_u32StopValue, 7u) << "a faded stop hands over the list's stop value";
  EXPECT_EQ(Playing(b), 0);
  m_pService->StopPlayList(b);
  EXPECT_EQ(m_pService->GetCurrent(), a);
  EXPECT_EQ(m_pService->GetRemembered(1), nullptr);
  EXPECT_EQ(a->GetPosition(), 0) << "a starts again from its first position";
  EXPECT_EQ(Playing(a), 0);
}

TEST_F(MusicTest, RequestsByPriority) {
  CKMusicPlayList* low = MakeList({.m_u8Priority = 1});
  CKMusicPlayList* high = MakeList({.m_u8Priority = 2});
  CKMusicPlayList* equal = MakeList({.m_u8Priority = 2});
  CKMusicPlayList* zero = MakeList({.m_u8Priority = 0});
  CKMusicPlayList* refused = MakeList({.m_u8Priority = 3});
  CKMusicPlayList* empty = MakeList({.m_u8Tracks = 0, .m_u8Priority = 0});
  Ready();
  m_pService->PlayPlayList(high, 0);
  m_pService->PlayPlayList(low, 0);
  EXPECT_EQ(m_pService->GetCurrent(), high);
  EXPECT_EQ(m_pService->GetRemembered(1), low) << "a lower request is only remembered";
  m_pService->PlayPlayList(equal, 0);
  EXPECT_EQ(m_pService->GetCurrent(), equal) << "an equal priority replaces";
  EXPECT_EQ(m_pService->GetRemembered(2), nullptr) << "without remembering the old one";
  m_pService->PlayPlayList(refused, 0);
  EXPECT_EQ(m_pService->GetCurrent(), equal) << "priority 3 is past the three levels";
  m_pService->StopPlayList(equal);
  EXPECT_EQ(m_pService->GetCurrent(), low) << "the remembered list plays once the one above stops";

  m_pService->PlayPlayList(zero, 0);
  EXPECT_EQ(m_pService->GetRemembered(0), zero);
  m_pService->PlayPlayList(high, 1);
  EXPECT_EQ(m_pService->GetCurrent(), high);
  for (std::uint32_t level = 0; level < 3; ++level)
    EXPECT_EQ(m_pService->GetRemembered(level), nullptr) << "the clear flag forgets 0 to 2, " << level;

  m_pService->PlayPlayList(low, 0);
  EXPECT_EQ(m_pService->HandleMessage(CKSrvMusic::kMsgForget, nullptr), 0);
  EXPECT_EQ(m_pService->GetRemembered(1), nullptr);
  EXPECT_EQ(m_pService->GetCurrent(), high) << "forgetting stops nothing";

  m_pService->StopPriority(2, 0);
  EXPECT_EQ(m_pService->GetCurrent(), nullptr);
  const std::size_t made = m_Made.size();
  m_pService->PlayPlayList(empty, 0);
  EXPECT_EQ(m_pService->GetCurrent(), empty);
  At(1.0f);
  for (std::uint32_t p = 0; p < 2; ++p) EXPECT_EQ(m_pMusics->GetPlayer(p)->GetObject(), nullptr);
  EXPECT_EQ(m_Made.size(), made) << "a list without tracks never starts a stream";
}

TEST_F(MusicTest, RequestsWhileMusicIsCutWaitForTheEndOfTheCut) {
  CKMusicPlayList* low = MakeList({.m_u8Priority = 1});
  CKMusicPlayList* first = MakeList({.m_u8Priority = 2});
  CKMusicPlayList* second = MakeList({.m_u8Priority = 2});
  Ready();
  Streams()->CutMusic();
  m_pService->PlayPlayList(first, 0);
  m_pService->PlayPlayList(low, 0);
  m_pService->PlayPlayList(second, 0);
  EXPECT_EQ(m_pService->GetCurrent(), nullptr);
  EXPECT_EQ(m_pService->GetPending(), second) << "the best request; the later one on equal priority";
  m_pService->StopPriority(2, 1);
  At(1.0f);
  EXPECT_EQ(m_pService->GetCurrent(), nullptr) << "still cut";
  Streams()->ClearMusicCut();
  At(1.02f);
  EXPECT_EQ(m_pService->GetCurrent(), second);
  EXPECT_EQ(m_pService->GetPending(), nullptr);
}

TEST_F(MusicTest, LoopStartPositions) {
  struct Case {
    std::uint8_t m_u8LoopStart;
    std::vector<int> m_Tracks;
    bool m_bLastLoopsItself;
  };
  const Case cases[] = {{0, {0, 1, 2, 0, 1}, false}, {2, {0, 1, 2, 2, 2}, true}};
  float t = 0.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.m_u8LoopStart));
    CKMusicPlayList* list =
        MakeList({.m_u8Tracks = 3, .m_u8Priority = 1, .m_u8LoopStart = c.m_u8LoopStart, .m_u8Flags = 1});
    Ready();
    m_pService->PlayPlayList(list, 0);
    std::vector<int> played;
    for (int step = 0; step < 5; ++step) {
      played.push_back(Playing(list));
      t += 9.0f;  // duration 10 minus the fade-out of 1
      At(t);
    }
    EXPECT_EQ(played, c.m_Tracks);
    EXPECT_EQ(Track(list, 2)->m_u8Loop != 0, c.m_bLastLoopsItself) << "the stream's own loop";
    m_pService->StopPlayList(list);
  }
}

TEST_F(MusicTest, AShuffledListPlaysEachTrackOncePerPassInTheDrawnOrder) {
  SeedRandom(12345);
  CKMusicPlayList* list = MakeList({.m_u8Tracks = 4, .m_u8Priority = 1, .m_u8Flags = 3});
  std::vector<int> order;
  for (std::uint32_t p = 0; p < 4; ++p) order.push_back(list->GetOrder(p));
  EXPECT_EQ(std::set<int>(order.begin(), order.end()).size(), 4u) << "a permutation";
  EXPECT_NE(order, (std::vector<int>{0, 1, 2, 3})) << "this seed draws another order";
  Ready();
  m_pService->PlayPlayList(list, 0);
  std::vector<int> played;
  float t = 0.0f;
  for (int step = 0; step < 8; ++step) {
    played.push_back(Playing(list));
    t += 9.0f;
    At(t);
  }
  std::vector<int> twice = order;
  twice.insert(twice.end(), order.begin(), order.end());
  EXPECT_EQ(played, twice);
}

// The next track is opened ahead and held paused when under 3 s of the current
// one remain, with or without a fade-out (opened at its turn it would leave a
// gap at a low frame rate), and resumed at its turn. A track still fading out
// is prepared at once on a second stream object, and stays paused.
TEST_F(MusicTest, TheNextTrackIsPreparedAheadAndResumedAtItsTurn) {
  for (const float fadeOut : {0.0f, 1.0f}) {
    SCOPED_TRACE(testing::Message() << "fade-out " << fadeOut);
    CKMusicPlayList* list = MakeList({.m_u8Tracks = 2, .m_u8Priority = 1, .m_u8Flags = 1, .m_fFadeOut = fadeOut});
    Ready();
    for (std::uint32_t p = 0; p < 2; ++p) StreamOf(m_pMusics, p)->m_fTime = 0.0f;
    m_pService->PlayPlayList(list, 0);
    float t = 0.0f;
    const auto frame = [&] {
      t += 0.02f;
      At(t);
      for (std::uint32_t p = 0; p < 2; ++p) StreamOf(m_pMusics, p)->Settle();
    };
    for (int i = 0; i < 4; ++i) frame();
    CKStreamPlayer* first = m_pMusics->FindPlayer(Track(list, 0));
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->GetState(), CKStreamPlayer::kPlaying);
    ScriptedStream* firstStream = static_cast<ScriptedStream*>(first->GetStream());
    firstStream->m_fTime = 6.5f;
    frame();
    EXPECT_EQ(list->GetPrepared(), nullptr) << "3.5 s left";
    firstStream->m_fTime = 7.5f;
    frame();
    ASSERT_EQ(list->GetPrepared(), Track(list, 1)) << "2.5 s left";
    CKStreamPlayer* ahead = m_pMusics->FindPlayer(Track(list, 1));
    ASSERT_NE(ahead, nullptr);
    EXPECT_EQ(ahead->TopCommand(), CKStreamPlayer::kStackPause);
    frame();
    EXPECT_EQ(ahead->GetState(), CKStreamPlayer::kPaused) << "opened and held";
    ScriptedStream* aheadStream = static_cast<ScriptedStream*>(ahead->GetStream());
    const std::uint32_t opens = aheadStream->m_u32Opens;
    firstStream->m_fTime = 10.0f - fadeOut;  // the fade-out starts
    frame();
    EXPECT_EQ(Playing(list), 1);
    EXPECT_EQ(ahead->GetState(), CKStreamPlayer::kPlaying) << "resumed, not played again";
    EXPECT_EQ(aheadStream->m_u32Opens, opens);
    // Under 3 s of track 1 left while track 0 may still fade out: it is
    // prepared at once, on a second stream object while the first fades out.
    CKStreamObject* const fading = Track(list, 0);
    const bool held = m_pMusics->FindPlayer(fading) != nullptr;
    if (fadeOut > 0.0f) {
      EXPECT_TRUE(held) << "track 0 fades out";
    }
    aheadStream->m_fTime = 7.5f;
    frame();
    ASSERT_NE(list->GetPrepared(), nullptr) << "prepared without waiting for the fade-out";
    EXPECT_EQ(list->GetPrepared(), Track(list, 0));
    EXPECT_EQ(Track(list, 0) != fading, held) << "a second object only while the first is held";
    // The group's two players: the prepared one gets its player once the fade-out has let one go.
    for (int i = 0; i < 100 && !m_pMusics->FindPlayer(Track(list, 0)); ++i) frame();
    frame();
    CKStreamPlayer* again = m_pMusics->FindPlayer(Track(list, 0));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetState(), CKStreamPlayer::kPaused) << "held, not heard over track 1";
    EXPECT_EQ(m_pMusics->FindPlayer(fading) == nullptr, held) << "the faded-out object is let go";
    // Its turn: the prepared object is resumed, not opened again.
    ScriptedStream* againStream = static_cast<ScriptedStream*>(again->GetStream());
    const std::uint32_t againOpens = againStream->m_u32Opens;
    aheadStream->m_fTime = 10.0f - fadeOut;
    frame();
    EXPECT_EQ(Playing(list), 0);
    EXPECT_EQ(again->GetState(), CKStreamPlayer::kPlaying);
    EXPECT_EQ(againStream->m_u32Opens, againOpens);
    m_pService->StopPlayList(list);
    for (int i = 0; i < 80; ++i) frame();
  }
}

// A track is timed by what its stream has played, not by the game clock, which
// runs slow when frames are long (its step is bounded): the next track follows
// when the stream's playing position reaches the end, or when a stream that
// reported a position reports none (it ended). Before its stream runs, the
// game clock times it.
TEST_F(MusicTest, ATrackIsTimedByItsStreamsPlayingPosition) {
  CKMusicPlayList* list = MakeList({.m_u8Tracks = 2, .m_u8Priority = 1, .m_u8Flags = 1, .m_fFadeOut = 0.0f});
  Ready();
  m_pService->PlayPlayList(list, 0);
  for (int i = 0; i < 4; ++i) {
    At(0.02f * static_cast<float>(i));
    for (std::uint32_t p = 0; p < 2; ++p) StreamOf(m_pMusics, p)->Settle();
  }
  ASSERT_EQ(Playing(list), 0);
  StreamOf(m_pMusics, 0)->m_fTime = 9.9f;
  At(2.0f);
  EXPECT_EQ(Playing(list), 0) << "0.1 s still to play";
  StreamOf(m_pMusics, 0)->m_fTime = 10.0f;
  At(2.1f);
  EXPECT_EQ(Playing(list), 1) << "the stream played the track whole, 2.1 s into the game clock";
  for (int i = 0; i < 3; ++i) {
    At(2.12f + 0.02f * static_cast<float>(i));
    StreamOf(m_pMusics, 1)->Settle();
  }
  ASSERT_EQ(Playing(list), 1);
  StreamOf(m_pMusics, 1)->m_fTime = 4.0f;
  At(2.3f);
  EXPECT_EQ(Playing(list), 1);
  StreamOf(m_pMusics, 1)->Close();  // ended: no position any more
  At(2.4f);
  EXPECT_EQ(Playing(list), 0) << "the list loops back once the second track's stream has ended";
}

// When frames are long the stream runs far between two looks: a track that
// would reach its fade-out before the next look hands over at this one.
TEST_F(MusicTest, ATrackHandsOverAFrameEarlyWhenItWouldEndBeforeTheNextLook) {
  CKMusicPlayList* list = MakeList({.m_u8Tracks = 2, .m_u8Priority = 1, .m_u8Flags = 1, .m_fDuration = 2.0f, .m_fFadeOut = 0.3f});
  Ready();
  m_pService->PlayPlayList(list, 0);
  for (int i = 0; i < 4; ++i) {
    At(0.02f * static_cast<float>(i));
    for (std::uint32_t p = 0; p < 2; ++p) StreamOf(m_pMusics, p)->Settle();
  }
  ASSERT_EQ(Playing(list), 0);
  struct Look {
    float m_fTime;
    int m_iPlaying;
  };
  // Half a second of stream a frame: at 1.5 s the next look would come at 2.0 s, past the fade-out's start (1.7 s).
  for (const Look look : {Look{0.5f, 0}, Look{1.0f, 0}, Look{1.5f, 1}}) {
    StreamOf(m_pMusics, 0)->m_fTime = look.m_fTime;
    At(0.1f + look.m_fTime);
    EXPECT_EQ(Playing(list), look.m_iPlaying) << "at " << look.m_fTime << " s";
  }
}

TEST_F(MusicTest, AOneTrackListThatDoesNotLoopStopsAndLetsTheListBelowPlay) {
  CKMusicPlayList* below = MakeList({.m_u8Tracks = 2, .m_u8Priority = 0, .m_u8Flags = 1});
  CKMusicPlayList* once = MakeList({.m_u8Priority = 1});
  Ready(2);
  m_pService->PlayPlayList(below, 0);
  m_pService->PlayPlayList(once, 0);
  EXPECT_EQ(m_pService->GetRemembered(0), below);
  At(8.0f);
  EXPECT_EQ(m_pService->GetCurrent(), once);
  At(9.0f);
  EXPECT_EQ(m_pService->GetCurrent(), below);
  EXPECT_EQ(Playing(below), 0);
  EXPECT_EQ(below->HandleMessage(CKMusicPlayList::kMsgStop, nullptr), 0);
  EXPECT_EQ(m_pService->GetCurrent(), nullptr);
  EXPECT_EQ(once->HandleMessage(CKMusicPlayList::kMsgPlay, nullptr), 0);
  EXPECT_EQ(m_pService->GetCurrent(), once);
  EXPECT_EQ(once->HandleMessage(0x103, nullptr), 1);
}

TEST_F(MusicTest, BeforeTheServiceIsReadyRequestsAreOnlyRemembered) {
  CKMusicPlayList* list = MakeList({.m_u8Priority = 1});
  std::vector<CKMusicPlayList*> lists{list};
  ASSERT_TRUE(m_pService->Setup(lists.data(), 1, 2));
  m_pService->PlayPlayList(list, 0);
  EXPECT_EQ(m_pService->GetCurrent(), nullptr);
  EXPECT_EQ(m_pService->GetRemembered(1), list);
}

}  // namespace
}  // namespace streamtest
