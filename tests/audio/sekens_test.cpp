// Speech sequences and the speech service, on scripted engine streams.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/sekens.h"
#include "core/game/loc_speaker.h"
#include "input_logic/bind_request.h"
#include "stream_fixture.h"

namespace streamtest {
namespace {

// One entry of a sequence under construction. With m_bBlock set, Make creates a CKSekensBlock,
// otherwise a CKSekensMarker; m_bCutPoint is read for blocks alone. Durations are in seconds, so a
// default entry is a half-second block that is no cut point.
struct ElementSpec {
  bool m_bBlock = true;
  float m_fDuration = 0.5f;
  bool m_bCutPoint = false;
};

// What Make writes into a sequence's load record. The defaults give two half-second blocks, one
// second in all. Tests fill it with designated initializers, which must follow the declaration
// order of the fields.
struct SekensSpec {
  std::vector<ElementSpec> m_Elements = {{}, {}};
  std::uint8_t m_u8Skippable = 0;
  std::uint8_t m_u8Cuttable = 0;
  std::uint8_t m_u8PlayOnce = 0;
  std::uint8_t m_u8Interrupt = 0;
  // The repeat and silence delays are indices into the service's time table, not seconds. SetUp
  // installs {0, 5}, so 1 means 5 s.
  std::uint32_t m_u32Repeat = 0;
  std::uint32_t m_u32Silence = 0;
  std::uint32_t m_u32Choice = 0;
  std::uint32_t m_u32Speaker = 0;
  // The localisation record: with speech, per element offset, volume and marker offset.
  bool m_bSpeech = false;
  // The record's element count is taken from the size of m_Offsets, so m_Volumes and m_Markers
  // need the same length or the fields behind them are read from the wrong bytes.
  std::vector<float> m_Offsets;
  std::vector<float> m_Volumes;
  std::vector<std::uint8_t> m_Markers;
  // Added to each block's marker offset to give its marker in the stream: base 4 with offsets 0,
  // 1, 2 gives markers 4, 5 and 6.
  std::uint32_t m_u32MarkerBase = 0;
};

// A video as the outside time source.
class TestVideo : public CKSekensTimeSource {
 public:
  bool IsPlaying() override { return m_bPlaying; }
  float GetCurrentTime() override { return m_fTime; }
  bool m_bPlaying = true;
  // Film time in seconds. It moves only when a test sets it, so a test can hold it still or let it
  // jump while the frame clock runs on.
  float m_fTime = 0.0f;
};

// Runs a real speech service on the scripted streams of StreamTest. A test builds its sequences
// with Make, which also registers them, launches them through m_pService and moves time forward
// with Tick or TickFor. Nothing advances between ticks, so checks made right after a Launch see
// the immediate effect of the call.
class SpeechTest : public StreamTest {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    m_pService = new CKSrvSekensor();
    ASSERT_EQ(m_pService->Init(), 1);
    // Index 0 stands for no delay and index 1 for 5 s; the repeat and silence fields of SekensSpec
    // select from these two entries.
    const float table[2] = {0.0f, 5.0f};
    m_pService->SetTimeTable(table, 2, 2.0f, 4.0f);
    m_pService->SetSubtitles(1);
    m_pService->OnStart();
    // With both fade times at zero the music volume jumps between 1.0 and 0.5, so tests can
    // compare it exactly without waiting for a fade.
    m_pMusics->m_fDuckLevel = 0.5f;
    m_pMusics->m_fDuckTime = 0.0f;
    m_pMusics->m_fUnduckTime = 0.0f;
  }
  void TearDown() override {
    // The sequences refer to the elements, so they are destroyed first. The base fixture is torn
    // down last, the reverse of SetUp.
    m_Sekens.clear();
    m_Elements.clear();
    delete m_pService;
    StreamTest::TearDown();
  }
  // Builds a sequence the way a level does: it writes the record bytes, loads them, loads the
  // localisation record if the spec has speech, calls AfterLoad and registers the result with the
  // service. The order and width of the bytes must match what CKSekens::Load reads. The fixture
  // keeps ownership; the returned pointer stays valid until TearDown, even when later calls grow
  // m_Sekens, because the vector holds pointers.
  CKSekens* Make(const SekensSpec& spec) {
    ListRefs refs;
    std::string bytes = ByteStream::Bytes(static_cast<std::uint32_t>(spec.m_Elements.size()));
    for (const ElementSpec& e : spec.m_Elements) {
      if (e.m_bBlock) {
        auto block = std::make_unique<CKSekensBlock>();
        block->m_fDuration = e.m_fDuration;
        block->m_u8CutPoint = e.m_bCutPoint ? 1 : 0;
        block->m_u8Line = 1;
        m_Elements.push_back(std::move(block));
      } else {
        m_Elements.push_back(std::make_unique<CKSekensMarker>());
        m_Elements.back()->m_fDuration = e.m_fDuration;
      }
      // The record holds a reference instead of a pointer. The same refs table is handed to Open
      // below, so that Load can turn it back into the element.
      bytes += ByteStream::Bytes(refs.Add(m_Elements.back().get()));
    }
    // The number of sequences made so far, which makes the key unique within a test: 0, 1, 2 and
    // so on.
    const std::uint32_t key = static_cast<std::uint32_t>(m_Sekens.size());
    bytes += ByteStream::Bytes(key);
    for (std::uint8_t bit : {spec.m_u8Skippable, spec.m_u8Cuttable, spec.m_u8PlayOnce, spec.m_u8Interrupt})
      bytes += ByteStream::Bytes(bit);
    bytes += ByteStream::Bytes(spec.m_u32Repeat) + ByteStream::Bytes(spec.m_u32Silence);
    bytes += ByteStream::Bytes(std::uint32_t{0}) + ByteStream::Bytes(std::uint32_t{0});  // no events
    bytes += ByteStream::Bytes(spec.m_u32Choice);
    CKUniqueId speaker;
    // Only the first word of the id is set. A test gives its CKLocSpeaker the same word to make
    // the two match.
    speaker.m_u32Words[0] = spec.m_u32Speaker;
    bytes += ByteStream::Bytes(speaker.m_u32Words);
    m_Sekens.push_back(std::make_unique<CKSekens>());
    CKSekens* sekens = m_Sekens.back().get();
    ByteStream record;
    // EXPECT instead of ASSERT, because the fatal gtest macros return without a value and cannot
    // be used in a function that returns a pointer.
    EXPECT_TRUE(record.Open(bytes, &refs));
    EXPECT_EQ(sekens->Load(&record.m_Stream, kModeLevel), 1);
    if (spec.m_bSpeech) {
      // Layout of the localisation record: a count byte, a byte of 1, all offsets, all volumes,
      // all marker offsets and then the marker base. The values are grouped by kind, not by
      // element.
      const auto count = static_cast<std::uint8_t>(spec.m_Offsets.size());
      std::string loc = ByteStream::Bytes(count) + ByteStream::Bytes(std::uint8_t{1});
      for (float f : spec.m_Offsets) loc += ByteStream::Bytes(f);
      for (float f : spec.m_Volumes) loc += ByteStream::Bytes(f);
      for (std::uint8_t m : spec.m_Markers) loc += ByteStream::Bytes(m);
      loc += ByteStream::Bytes(spec.m_u32MarkerBase);
      ByteStream locRecord;
      EXPECT_TRUE(locRecord.Open(loc));
      EXPECT_EQ(sekens->Load(&locRecord.m_Stream, kModeLevelLoc), 1);
    }
    EXPECT_EQ(sekens->AfterLoad(kModeLevel), 1);
    m_pService->AddSekens(sekens);
    return sekens;
  }
  // One frame of `step` seconds: the service, then the streams.
  void Tick(float step = 0.1f) {
    // Both the game time and the frame's step are set, since the service and the streams get their
    // time from this frame. With the service first, a change it makes to a stream is there when
    // the streams update in the same frame.
    m_Frame.Set(m_Frame.GetGameTime() + step, step);
    m_pService->Update(&m_Frame);
    Streams()->Update(&m_Frame);
  }
  void TickFor(float seconds, float step = 0.1f) {
    // The small tolerance absorbs the rounding error of adding up the steps. For 0.5 s in steps of
    // 0.1 s, t passes 0 to 0.4 and the loop ends near 0.5 after five ticks, where an exact
    // comparison might run a sixth.
    for (float t = 0.0f; t < seconds - 1e-4f; t += step) Tick(step);
  }

  CKSrvSekensor* m_pService = nullptr;
  // Owns blocks and markers alike, in the order in which they were made across all sequences of
  // the test.
  std::vector<std::unique_ptr<CKSekensElement>> m_Elements;
  std::vector<std::unique_ptr<CKSekens>> m_Sekens;
};

// The sequence is a 0.5 s block, a marker of no length and another 0.5 s block. After 0.6 s the
// second block must be current and after 1.2 s the sequence must be over. The extra 0.1 s per
// block leaves room for the frame in which an element changes.
TEST_F(SpeechTest, ASequenceSpeaksItsBlocksInOrderAndEnds) {
  CKSekens* sekens = Make({.m_Elements = {{}, {false, 0.0f}, {}}, .m_u32Speaker = 9});
  CKLocSpeaker speaker;
  speaker.GetUniqueId()->m_u32Words[0] = 9;
  EXPECT_FALSE(speaker.IsSpeaking());
  ASSERT_TRUE(m_pService->Launch(sekens));
  EXPECT_EQ(sekens->GetCurrentIndex(), 0);
  EXPECT_TRUE(speaker.IsSpeaking()) << "the service compares the speaker ids";
  EXPECT_NE(sekens->m_u32Flags & CKSekens::kFlagSeen, 0u);
  // Checked before any tick: the launch itself lowers the volume, at once because the duck time is
  // zero.
  EXPECT_FLOAT_EQ(m_pMusics->GetVolume(), 0.5f) << "the music ducks";
  Tick();
  EXPECT_TRUE(m_Subtitle.IsShown()) << "subtitles on, no stream";
  TickFor(0.5f);
  EXPECT_EQ(sekens->GetCurrentIndex(), 2) << "the marker is passed over";
  EXPECT_EQ(sekens->GetElement(1)->m_u8Visited, 1);
  TickFor(0.6f);
  EXPECT_EQ(m_pService->GetCurrent(), nullptr);
  EXPECT_TRUE(sekens->IsIdle());
  EXPECT_FALSE(speaker.IsSpeaking());
  EXPECT_FALSE(m_Subtitle.IsShown());
  EXPECT_FLOAT_EQ(m_pMusics->GetVolume(), 1.0f) << "the music comes back";
  m_pService->SetSubtitles(0);
  EXPECT_FALSE(m_pService->AreSubtitlesOn());
}

// Both blocks last 0 s, yet each holds for two updates: ticks 1 and 2 belong to the first, 3 and 4
// to the second. Tests that expect a change of element therefore have to allow two ticks, however
// short the element is.
TEST_F(SpeechTest, NoElementIsDoneBeforeItsSecondUpdate) {
  CKSekens* sekens = Make({.m_Elements = {{true, 0.0f}, {true, 0.0f}}});
  ASSERT_TRUE(m_pService->Launch(sekens));
  Tick();
  EXPECT_EQ(sekens->GetCurrentIndex(), 0);
  Tick();
  EXPECT_EQ(sekens->GetCurrentIndex(), 1);
  Tick();
  EXPECT_EQ(m_pService->GetCurrent(), sekens);
  Tick();
  EXPECT_EQ(m_pService->GetCurrent(), nullptr);
}

// Covers the single queue slot: who may enter it, when it is served and when it is given up. The
// default sequences are not cuttable, so a second launch succeeds by waiting instead of replacing
// the first.
TEST_F(SpeechTest, ALaunchDuringANonCuttableSequenceIsQueued) {
  CKSekens* first = Make({});
  CKSekens* second = Make({});
  ASSERT_TRUE(m_pService->Launch(first));
  ASSERT_TRUE(m_pService->Launch(second));
  EXPECT_EQ(m_pService->GetQueued(), second);
  EXPECT_FALSE(second->IsIdle());
  CKSekens* cuttable = Make({.m_u8Cuttable = 1});
  EXPECT_FALSE(m_pService->Launch(cuttable)) << "a queued non-cuttable one is not replaced by a cuttable one";
  // The first sequence needs 1.0 s; the remaining 0.2 s cover the frames of the element changes
  // and the handover.
  TickFor(1.2f);
  EXPECT_EQ(m_pService->GetCurrent(), second) << "it speaks once the first ends";

  CKSekens* late = Make({});
  ASSERT_TRUE(m_pService->Launch(late));
  // Stretching the last block keeps the second sequence speaking through the 4.2 s below.
  // Otherwise it would end after about a second and the late one would be started instead of
  // dropped.
  second->GetElement(1)->m_fDuration = 10.0f;
  TickFor(4.2f);
  EXPECT_EQ(m_pService->GetQueued(), nullptr) << "dropped after the queue lifetime";
  EXPECT_TRUE(late->IsIdle());
}

// The 5 s block is itself a cut point, so after one tick the sequence can be cut in the middle of
// the block. The new launch then takes over immediately and the old sequence is reset to index -1,
// without passing through the queue.
TEST_F(SpeechTest, ALaunchAtACutPointEndsTheCuttableOne) {
  CKSekens* first = Make({.m_Elements = {{true, 5.0f, true}}, .m_u8Cuttable = 1});
  CKSekens* second = Make({});
  ASSERT_TRUE(m_pService->Launch(first));
  Tick();
  ASSERT_TRUE(first->CanBeCutNow());
  ASSERT_TRUE(m_pService->Launch(second));
  EXPECT_EQ(m_pService->GetCurrent(), second);
  EXPECT_TRUE(first->IsIdle());
  EXPECT_EQ(first->GetCurrentIndex(), -1);
}

TEST_F(SpeechTest, PlayOnceAndRepeatDelayRefuseRelaunches) {
  CKSekens* once = Make({.m_u8PlayOnce = 1});
  ASSERT_TRUE(m_pService->Launch(once));
  // Stopping it before the first tick still uses up the single play; the sequence does not have to
  // reach its end.
  ASSERT_TRUE(m_pService->Stop(once));
  EXPECT_FALSE(m_pService->Launch(once)) << "play once";

  // Index 1 selects 5 s. The launch at 4.0 s is refused and the one at 5.1 s is accepted.
  CKSekens* delayed = Make({.m_u32Repeat = 1});
  ASSERT_TRUE(m_pService->Launch(delayed));
  ASSERT_TRUE(m_pService->Stop(delayed));
  TickFor(4.0f);
  EXPECT_FALSE(m_pService->Launch(delayed)) << "before the 5 s repeat delay";
  TickFor(1.1f);
  EXPECT_TRUE(m_pService->Launch(delayed));
  Tick();

  m_pService->Stop(delayed);
  // The repeat delay concerns one sequence, while the silence delay looks at speech in general:
  // another sequence stopped just before is enough to refuse this one.
  CKSekens* quiet = Make({.m_u32Silence = 1});
  EXPECT_FALSE(m_pService->Launch(quiet)) << "5 s of silence needed";
  TickFor(5.2f);
  EXPECT_TRUE(m_pService->Launch(quiet));
  m_pService->Stop(quiet);
  // The table has two entries, so index 7 is out of range and means no delay. It launches directly
  // after another sequence was stopped, which a 5 s silence would have refused.
  CKSekens* past = Make({.m_u32Silence = 7});
  EXPECT_TRUE(m_pService->Launch(past)) << "an index past the table counts as 0";
}

// An interrupt sequence goes to the pending slot, apart from the queue, and leaves the current one
// speaking. The first sequence is over after 1.2 s, and one further tick is allowed for the
// pending one to be under way.
TEST_F(SpeechTest, AnInterruptSequenceWaitsAsPendingAndSpeaksWhenNoneIsCurrent) {
  CKSekens* first = Make({});
  CKSekens* interrupt = Make({.m_Elements = {{true, 0.3f}}, .m_u8Interrupt = 1});
  ASSERT_TRUE(m_pService->Launch(first));
  ASSERT_TRUE(m_pService->Launch(interrupt));
  EXPECT_EQ(m_pService->GetPending(), interrupt);
  EXPECT_EQ(m_pService->GetCurrent(), first);
  TickFor(1.2f);
  EXPECT_EQ(m_pService->GetCurrent(), nullptr);
  EXPECT_EQ(m_pService->GetPending(), interrupt);
  Tick();
  EXPECT_EQ(interrupt->GetCurrentIndex(), 0) << "started once no current sequence is left";
  TickFor(0.5f);
  EXPECT_EQ(m_pService->GetPending(), nullptr);
}

TEST_F(SpeechTest, StopAtTheNextCutPointLetsTheBlockFinish) {
  // The first block is no cut point, so a stop request made during it cannot act at once.
  CKSekens* sekens = Make({.m_Elements = {{true, 0.5f, false}, {true, 0.5f, true}}, .m_u8Cuttable = 1});
  ASSERT_TRUE(m_pService->Launch(sekens));
  Tick();
  EXPECT_EQ(m_pService->HandleMessage(CKSrvSekensor::kMsgStopAtCut, nullptr), 0);
  EXPECT_EQ(m_pService->GetCurrent(), sekens) << "the block is no cut point";
  EXPECT_NE(m_pService->GetFlags() & CKSrvSekensor::kFlagStopAtCut, 0u);
  // 0.4 s have passed in total, still inside the first block; the next 0.3 s carry the time over
  // its end at 0.5 s.
  TickFor(0.3f);
  EXPECT_EQ(sekens->GetCurrentIndex(), 0);
  TickFor(0.3f);
  EXPECT_EQ(m_pService->GetCurrent(), nullptr) << "ended at the element boundary";
  EXPECT_EQ(sekens->GetElement(1)->m_u8Visited, 0);

  // The same sequence can be launched again since it has neither play-once nor a repeat delay.
  // This time the immediate stop ends it inside the block that is no cut point.
  ASSERT_TRUE(m_pService->Launch(sekens));
  EXPECT_EQ(m_pService->HandleMessage(CKSrvSekensor::kMsgStopNow, nullptr), 0);
  EXPECT_EQ(m_pService->GetCurrent(), nullptr);
}

TEST_F(SpeechTest, RefusedLaunches) {
  CKSekens* markers = Make({.m_Elements = {{false, 0.0f}, {false, 0.0f}}});
  EXPECT_FALSE(m_pService->Launch(markers)) << "a sequence of markers only";
  EXPECT_EQ(m_pService->GetCurrent(), nullptr);
  CKSekens* empty = Make({.m_Elements = {}});
  EXPECT_FALSE(m_pService->Launch(empty));
  EXPECT_FALSE(m_pService->Launch(nullptr));
  // Only a sequence with a localisation record has speech to stream, which is what the music cut
  // refuses here.
  CKSekens* speech = Make({.m_bSpeech = true, .m_Offsets = {0.1f, 0.1f}, .m_Volumes = {1.0f, 1.0f}, .m_Markers = {0, 1}});
  Streams()->CutMusic();
  EXPECT_FALSE(m_pService->Launch(speech)) << "no speech while music is cut";
  Streams()->ClearMusicCut();
  EXPECT_TRUE(m_pService->Launch(speech));
  EXPECT_FALSE(m_pService->Launch(speech)) << "already current";
}

// Walks a sequence through its stream with hand-set engine positions. A block ends at its start
// offset plus its duration, 0.1 + 1.0 = 1.1 s, measured within its own marker, and the service
// looks four frame steps ahead. At 0.02 s a frame that is 0.08 s, so the change comes from 1.02 s
// on.
TEST_F(SpeechTest, SpeechPlaysTheLevelFileFromEachBlocksMarker) {
  m_pService->GetWave()->SetName("LVL001\\SPEECH\\0_WIN0.rws");
  CKSekens* sekens = Make({.m_Elements = {{true, 1.0f}, {true, 1.0f}, {true, 1.0f}},
                           .m_bSpeech = true,
                           .m_Offsets = {0.1f, 0.1f, 0.1f},
                           .m_Volumes = {0.9f, 0.6f, 0.6f},
                           .m_Markers = {0, 1, 2},
                           .m_u32MarkerBase = 4});
  ASSERT_TRUE(m_pService->Launch(sekens));
  CKStreamObject* stream = sekens->GetStream();
  EXPECT_EQ(stream->m_pGroup, m_pSpeech);
  EXPECT_FLOAT_EQ(stream->m_Ramp.m_fValue, 0.9f);
  Tick(0.02f);
  ScriptedStream* engine = StreamOf(m_pSpeech, 0);
  EXPECT_EQ(engine->m_Path, "LVL001\\SPEECH\\0_WIN0.rws");
  engine->Settle();
  Tick(0.02f);
  ASSERT_EQ(m_pSpeech->GetPlayer(0)->GetState(), CKStreamPlayer::kPlaying);
  ASSERT_FALSE(engine->m_Seeks.empty());
  EXPECT_EQ(engine->m_Seeks.front(), std::make_pair(4, 0.0f)) << "marker base + the block's marker offset";
  Tick(0.02f);
  EXPECT_NE(sekens->m_u32Flags & CKSekens::kFlagStreamRunning, 0u);

  // Element 0 ends 1.1 s into marker 4: four frame steps ahead of the end.
  engine->m_i32Marker = 4;
  // 0.9 + 0.08 = 0.98 s, short of 1.1 s. Two ticks are run so that the two-update minimum cannot
  // be what holds the element back.
  engine->m_fTime = 0.9f;
  Tick(0.02f);
  Tick(0.02f);
  EXPECT_EQ(sekens->GetCurrentIndex(), 0);
  // 1.03 + 0.08 = 1.11 s, just past the end at 1.1 s.
  engine->m_fTime = 1.03f;
  Tick(0.02f);
  EXPECT_EQ(sekens->GetCurrentIndex(), 1) << "play time + 4 steps reached the end";
  EXPECT_FLOAT_EQ(stream->m_Ramp.m_fValue, 0.6f) << "the next block's volume";
  EXPECT_FLOAT_EQ(m_pSound->GetSpeechVolume(), 0.6f);
  EXPECT_EQ(m_pSpeech->GetPlayer(0)->TopCommand(), CKStreamPlayer::kStackPlay) << "paused, then resumed";

  // The engine still reports marker 4 while block 1 belongs to marker 5. Its time of 1.5 s lies
  // past 1.1 s but must not count, or the second line would be skipped as soon as it began.
  engine->m_i32Marker = 4;
  engine->m_fTime = 1.5f;
  TickFor(0.2f, 0.02f);
  EXPECT_EQ(sekens->GetCurrentIndex(), 1) << "still on the previous marker";
  engine->m_i32Marker = 5;
  // Now in the block's own marker: 1.05 + 0.08 = 1.13 s passes the end, and the second tick meets
  // the two-update minimum.
  engine->m_fTime = 1.05f;
  Tick(0.02f);
  Tick(0.02f);
  EXPECT_EQ(sekens->GetCurrentIndex(), 2);
  engine->m_fTime = 5.0f;
  TickFor(0.5f, 0.02f);
  EXPECT_EQ(m_pService->GetCurrent(), sekens) << "the last line waits for the stream to stop";
  // The engine stopping is what releases the last line: the player drops its media, the stream
  // object counts as stopped and the service lets go of the sequence.
  engine->m_u32State = kEngineStopped;
  TickFor(0.2f, 0.02f);
  EXPECT_EQ(m_pSpeech->GetPlayer(0)->GetState(), CKStreamPlayer::kNoMedia);
  EXPECT_TRUE(stream->IsStopped());
  EXPECT_EQ(m_pService->GetCurrent(), nullptr);
}

// With outside time the elements lie on the video's time line: block 0 from 0 to 1 s, the marker
// at 1 s, block 2 from 1 to 2 s. A jump from 0.5 to 1.2 s therefore passes the marker and lands in
// block 2 within one tick.
TEST_F(SpeechTest, AVideoTimesTheSequence) {
  CKSekens* sekens = Make({.m_Elements = {{true, 1.0f}, {false, 0.0f}, {true, 1.0f}}});
  TestVideo video;
  sekens->SetExternalTime(true);
  // Set by hand in place of a cinematic bloc. The service's IsPlaying answers true on account of
  // it, and the stop at the end of the test clears it.
  sekens->m_u32Flags |= CKSekens::kFlagBlocLaunched;
  ASSERT_TRUE(m_pService->Launch(sekens));
  EXPECT_TRUE(m_pService->IsPlaying()) << "launched by a cinematic bloc";
  sekens->SyncToVideo(&video);
  video.m_fTime = 0.5f;
  Tick();
  EXPECT_EQ(sekens->GetCurrentIndex(), 0);
  EXPECT_TRUE(m_Subtitle.IsShown());
  video.m_fTime = 1.2f;
  Tick();
  EXPECT_EQ(sekens->GetCurrentIndex(), 2);
  video.m_bPlaying = false;
  Tick();
  EXPECT_FALSE(m_Subtitle.IsShown()) << "hidden while the video does not play";
  // Detaches the video so that the explicit AdvanceTo sets the time. 2.5 s lies past the 2 s of
  // elements, so none is current, yet the sequence stays with the service until it is stopped.
  sekens->SyncToVideo(nullptr);
  sekens->AdvanceTo(2.5f, true);
  EXPECT_EQ(sekens->GetCurrentIndex(), -1);
  EXPECT_EQ(m_pService->GetCurrent(), sekens) << "a timed sequence does not end by itself";
  m_pService->HandleMessage(CKSrvSekensor::kMsgStopNow, nullptr);
  EXPECT_EQ(sekens->m_u32Flags & CKSekens::kFlagBlocLaunched, 0u);
  EXPECT_FALSE(m_pService->IsPlaying());
}

// A menu times its film's commentary on the film before launching it, long after the game's
// clock started: the lines follow the film's time.
TEST_F(SpeechTest, ASequenceTimedOnAVideoBeforeItsLaunchFollowsTheVideosTime) {
  CKSekens* sekens = Make({.m_Elements = {{true, 1.0f}, {true, 1.0f}}});
  // Moves the game clock well away from the video's time, so a mix-up of the two clocks would show
  // as a wrong element.
  TickFor(5.0f);
  TestVideo video;
  video.m_fTime = 0.1f;
  sekens->SyncToVideo(&video);
  ASSERT_TRUE(m_pService->Launch(sekens));
  video.m_fTime = 0.9f;
  Tick();
  EXPECT_EQ(sekens->GetCurrentIndex(), 0);
  // Only two frames, 0.2 s of game time, have run since the launch, so the end of the 1 s block
  // can come from the video's time alone.
  video.m_fTime = 1.2f;
  Tick();
  EXPECT_EQ(sekens->GetCurrentIndex(), 1) << "the first line's second ran on the video's clock";
}

TEST_F(SpeechTest, TheServiceRunsInTheRunModeOnly) {
  CKSekens* sekens = Make({});
  ASSERT_TRUE(m_pService->Launch(sekens));
  m_Frame.SetMode(kClockPaused);
  // Two seconds would be enough to finish the one-second sequence if the service counted time in
  // this mode.
  TickFor(2.0f);
  EXPECT_EQ(sekens->GetCurrentIndex(), 0);
  m_Frame.SetMode(kClockRunning);
  TickFor(1.2f);
  EXPECT_EQ(m_pService->GetCurrent(), nullptr);
}

TEST_F(SpeechTest, SpeechFileNames) {
  struct Case {
    std::int32_t m_i32Level;
    std::int32_t m_i32Language;
    std::uint32_t m_u32Platform;
    std::size_t m_Capacity;
    const char* m_pName;
  };
  // A null name marks a case that must fail: platform 8 has no file name, and 12 characters cannot
  // hold the 24 of the full name and its terminator. The level is padded to three digits and the
  // language comes before the underscore.
  const Case cases[] = {{12, 0, 1, 260, "LVL012\\SPEECH\\0_WIN0.rws"},
                        {3, 2, 1, 260, "LVL003\\SPEECH\\2_WIN0.rws"},
                        {3, 2, 8, 260, nullptr},
                        {3, 2, 1, 12, nullptr}};
  for (const Case& c : cases) {
    char name[260] = {};
    const bool built = CKSrvSekensor::BuildSpeechName(name, c.m_Capacity, c.m_i32Level, c.m_i32Language, c.m_u32Platform);
    EXPECT_EQ(built, c.m_pName != nullptr) << c.m_i32Level << " " << c.m_u32Platform << " " << c.m_Capacity;
    if (c.m_pName) EXPECT_STREQ(name, c.m_pName);
  }
  EXPECT_STREQ(CKSrvSekensor::PlatformName(1), "WIN");
  ASSERT_TRUE(m_pService->PrepareLevelStream());
  EXPECT_STREQ(m_pService->GetWave()->GetName(), "LVL000\\SPEECH\\0_WIN0.rws") << "no level, no localisation";
}

TEST_F(SpeechTest, ValuesOutsideTheirRangeReadSafely) {
  // The localisation record covers one element although the sequence has two, so index 1 exists in
  // the sequence but not in the record and reads the defaults: offset 0, volume 1, marker offset
  // 0.
  CKSekens* sekens =
      Make({.m_u32Choice = 5, .m_bSpeech = true, .m_Offsets = {0.3f}, .m_Volumes = {0.5f}, .m_Markers = {3}});
  EXPECT_EQ(sekens->m_u32ChoiceMode, 0u) << "a choice mode above 2 is mode 0";
  EXPECT_EQ(sekens->GetStartOffset(0), 0.3f);
  EXPECT_EQ(sekens->GetStartOffset(1), 0.0f) << "past the localisation record";
  EXPECT_EQ(sekens->GetVolume(1), 1.0f);
  EXPECT_EQ(sekens->GetMarkerOffset(1), 0u);
  // The count announces four elements but the bytes end after the first offset. The volume of
  // element 0 was 0.5 and reads 1.0 afterwards, so the failed load also drops the record that was
  // loaded before.
  std::string cut = ByteStream::Bytes(std::uint8_t{4}) + ByteStream::Bytes(std::uint8_t{1}) + ByteStream::Bytes(1.0f);
  ByteStream record;
  ASSERT_TRUE(record.Open(cut));
  EXPECT_EQ(sekens->Load(&record.m_Stream, kModeLevelLoc), 0) << "a record cut off fails";
  EXPECT_EQ(sekens->GetVolume(0), 1.0f) << "and keeps nothing of it";
}

}  // namespace
}  // namespace streamtest

namespace streamtest {
namespace {

// The launcher holds two slots, the sequence and a null reference. The bound condition is
// evaluated afresh at each call, so the one request turns true with the launch and false with the
// stop.
TEST_F(SpeechTest, ALauncherAndABoundConditionFollowTheService) {
  CKSekens* sekens = Make({});
  ListRefs refs;
  std::string bytes = ByteStream::Bytes(std::uint32_t{2}) + ByteStream::Bytes(refs.Add(sekens)) +
                      ByteStream::Bytes(kKwnNullRef);
  ByteStream record;
  ASSERT_TRUE(record.Open(bytes, &refs));
  CKSekensLauncherCpnt launcher;
  ASSERT_EQ(launcher.Load(&record.m_Stream, kModeLevel), 1);
  CKBindRequest current(CKSekens::kConditionCurrent);
  ASSERT_EQ(sekens->BindCondition(&current, 0), 0);
  CKBindRequest other(3);
  EXPECT_EQ(sekens->BindCondition(&other, 0), 1);

  EXPECT_TRUE(launcher.Launch(0));
  EXPECT_TRUE(current.Evaluate());
  EXPECT_TRUE(launcher.IsCurrent(0));
  EXPECT_TRUE(launcher.IsBusy(0));
  EXPECT_EQ(launcher.GetPosition(0), 0);
  EXPECT_FALSE(launcher.CanBeCutNow(0)) << "not cuttable";
  // Index 1 is the null slot and index 5 lies past the list. Both behave like a sequence that has
  // already finished: launching and stopping report success and it is idle, so a caller waiting
  // for its end is not held up.
  for (std::uint32_t empty : {1u, 5u}) {
    SCOPED_TRACE(empty);
    EXPECT_FALSE(launcher.HasSekens(empty));
    EXPECT_TRUE(launcher.Launch(empty));
    EXPECT_TRUE(launcher.IsIdle(empty));
    EXPECT_FALSE(launcher.IsBusy(empty));
    EXPECT_FALSE(launcher.IsCurrent(empty));
    EXPECT_TRUE(launcher.Stop(empty, true));
    EXPECT_TRUE(launcher.CanBeCutNow(empty));
    EXPECT_EQ(launcher.GetPosition(empty), -1);
  }
  // A stop at the next cut point returns true as soon as the request is taken. The sequence goes
  // on speaking, as the condition shows, until the immediate stop below ends it.
  EXPECT_TRUE(launcher.Stop(0, false)) << "asked to stop at the next cut point";
  EXPECT_TRUE(current.Evaluate());
  EXPECT_TRUE(launcher.Stop(0, true));
  EXPECT_FALSE(current.Evaluate());
  EXPECT_TRUE(launcher.IsIdle(0));
}

}  // namespace
}  // namespace streamtest
