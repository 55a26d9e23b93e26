#include "audio/aud/stream_voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "audio/aud/mix.h"
#include "audio/aud/software_voice.h"
#include "audio/aud/voice.h"
#include "voice_fixture.h"

namespace {

TEST(StreamVoiceGains, EntriesBecomeVolumeAndPan) {
  struct Case {
    const char* m_pWhat;
    std::uint32_t m_u32Channels;
    float m_fVolume, m_fPan;
    AudStreamGain m_Entry;
    bool m_bApplies;
    float m_fNewVolume, m_fNewPan;
  };
  const Case cases[] = {
      {"mono left 0.5 beside right 1.0", 1, 1.0f, 0.0f, {0, 0, 0.5f}, true, 1.0f, 0.5f},
      {"mono right 0.5 beside left 1.0", 1, 1.0f, 0.0f, {0, 1, 0.5f}, true, 1.0f, -0.5f},
      {"both sides 0", 1, 1.0f, 1.0f, {0, 1, 0.0f}, true, 0.0f, 0.0f},  // left was already 0
      {"under the threshold", 1, 0.000005f, 0.0f, {0, 0, 0.000001f}, true, 0.0f, 0.0f},
      {"stereo left channel", 2, 1.0f, 0.0f, {0, 0, 0.5f}, true, 1.0f, 0.5f},
      {"stereo right channel", 2, 1.0f, 0.0f, {1, 1, 0.25f}, true, 1.0f, -0.75f},
      {"stereo cross entry ignored", 2, 1.0f, 0.0f, {0, 1, 0.5f}, false, 1.0f, 0.0f},
      {"rear speakers ignored", 1, 1.0f, 0.0f, {0, 2, 0.5f}, false, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    float volume = c.m_fVolume, pan = c.m_fPan;
    EXPECT_EQ(AudStreamVoiceApplyGain(&volume, &pan, c.m_u32Channels, c.m_Entry), c.m_bApplies) << c.m_pWhat;
    EXPECT_FLOAT_EQ(volume, c.m_fNewVolume) << c.m_pWhat;
    EXPECT_FLOAT_EQ(pan, c.m_fNewPan) << c.m_pWhat;
  }
}

// ---- A stream voice on the software-mixing output, fed by a scripted port ----------------------

constexpr std::uint32_t kFrames = 2048;  // a block: more than one 960-frame period
constexpr std::uint32_t kRate = 48000;   // the output's rate: one source frame per output frame

// Blocks the test queues; the voice pulls them in order and releases them.
struct Script {
  std::deque<AudStreamBuffer*> m_Queue;
  std::uint32_t m_u32Released = 0;
};

AudStreamBuffer* ScriptPull(AudInstance*, void* word) {
  auto* const script = static_cast<Script*>(word);
  if (script->m_Queue.empty()) return nullptr;
  AudStreamBuffer* const buffer = script->m_Queue.front();
  script->m_Queue.pop_front();
  return buffer;
}
void ScriptRelease(AudStreamBuffer*, void* data) { ++static_cast<Script*>(data)->m_u32Released; }

class StreamVoiceTest : public audtest::VoiceTest {
 protected:
  void SetUp() override {
    audtest::VoiceTest::SetUp();
    ASSERT_EQ(AudStreamChainRegister(), 1);
    ASSERT_EQ(AudStreamVoiceRegister(), 1);
    m_Format.m_pId = &kAudFormatPcm;
    m_Format.m_u32Rate = kRate;
    m_Format.m_u8Bits = 16;
    m_Format.m_u8Channels = 1;
    m_Sub.m_pFormat = &m_Format;
    m_Sub.m_u32BytesPerBlock = 2 * kFrames;
    m_Sub.m_u16FrameSize = 2;
    m_Sub.m_u32SamplesPerFrame = 1;
    AudStreamVoiceSettings settings{};
    settings.m_Node = AudStreamNodeSettings{1, 1, nullptr, nullptr, nullptr};
    settings.m_u32SegmentCount = 2;
    settings.m_pSubStream = &m_Sub;
    const AudInstanceRequest request{AudStreamVoiceType(), m_pOutput, 0, &settings, nullptr, nullptr};
    m_pVoice = AudCreateInstance(&request);
    ASSERT_NE(m_pVoice, nullptr);
    Body()->m_Node.m_Input = AudStreamPort{nullptr, ScriptPull, &m_Script};
  }
  void TearDown() override {
    if (m_pVoice != nullptr) AudDestroyInstance(m_pVoice, nullptr, nullptr);
    AudStreamVoiceUnregister();
    AudStreamChainUnregister();
    audtest::VoiceTest::TearDown();
  }
  AudStreamVoiceBody* Body() { return AudStreamVoiceOf(m_pVoice); }
  std::uint32_t State() { return Body()->m_Node.m_u32State; }
  bool Playing() { return AudVoiceIsPlaying(Body()->m_pVoice); }
  void Update() { m_pVoice->m_pType->m_pfnPostUpdate(m_pVoice); }
  // The engine frame's pre-updates, then one mixed period.
  std::vector<std::int16_t> Mix() {
    AudInstancePreUpdate(AudRootInstance(), true);
    return Period();
  }
  // Queues a block of samples first, first + 1, ...
  void Queue(std::int16_t first, std::uint32_t flags = 0) {
    Block& block = m_Blocks.emplace_back();
    for (std::uint32_t i = 0; i < kFrames; ++i) block.m_aSamples[i] = static_cast<std::int16_t>(first + i);
    block.m_Position = AudStreamPosition{nullptr, kAudSelectIndex, static_cast<std::uint32_t>(first), kAudUnitSamples};
    block.m_Release = AudStreamRelease{ScriptRelease, &m_Script};
    block.m_Buffer = AudStreamBuffer{flags, reinterpret_cast<std::uint8_t*>(block.m_aSamples), 2 * kFrames,
                                     &block.m_Position, &block.m_Release};
    m_Script.m_Queue.push_back(&block.m_Buffer);
  }
  // Left channel of a period (the voice is mono at pan 0: both sides alike).
  static std::vector<std::int16_t> Left(const std::vector<std::int16_t>& period) {
    std::vector<std::int16_t> left(period.size() / 2);
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = period[2 * i];
    return left;
  }

  struct Block {
    std::int16_t m_aSamples[kFrames];
    AudStreamPosition m_Position;
    AudStreamRelease m_Release;
    AudStreamBuffer m_Buffer;
  };
  AudFormat m_Format{};
  AudSubStream m_Sub{};
  Script m_Script;
  std::deque<Block> m_Blocks;
  AudInstance* m_pVoice = nullptr;
};

TEST_F(StreamVoiceTest, TwoSegmentsStartOnlyWhenBothAreFilled) {
  EXPECT_EQ(State(), kAudNodeStopped);
  EXPECT_EQ(AudVoiceBody(Body()->m_pVoice)->m_u32Flags & kAudVoiceLoop, kAudVoiceLoop) << "the ring loops";
  Queue(100);
  Queue(5000);
  AudStreamNodeSetCommand(m_pVoice, kAudCommandPlay);
  for (int update = 0; update < 3; ++update) {
    Update();
    EXPECT_FALSE(Playing()) << "update " << update;
    EXPECT_EQ(State(), kAudNodePreparing);
  }
  EXPECT_EQ(Body()->m_u32Filled, 2u);
  EXPECT_EQ(m_Script.m_u32Released, 2u) << "each written block went back";
  Update();
  EXPECT_TRUE(Playing());
  EXPECT_EQ(State(), kAudNodePlaying);
  // The ring's samples come out from segment 0, past the gain ramp's 64 frames.
  const std::vector<std::int16_t> left = Left(Mix());
  const float gain = static_cast<float>(AudSoftwareVoiceBody(AudVoiceBody(Body()->m_pVoice)->m_pSoftware)->m_i32Left);
  for (std::uint32_t i = 64; i < left.size(); ++i)
    ASSERT_EQ(left[i], AudMixSaturateOne(static_cast<std::int32_t>(100 + i) * static_cast<std::int32_t>(gain))) << i;
  // The position record: the block's position plus the frames played.
  Update();
  AudStreamPosition* position = nullptr;
  AudBinding* const binding = AudGetBinding(AudStreamVoiceClass(), m_pVoice->m_pType, nullptr, nullptr);
  AudBindingGet(m_pVoice, binding, 1, &position);
  AudReleaseBinding(binding);
  ASSERT_EQ(position, &Body()->m_Position);
  EXPECT_EQ(position->m_u32Position, 100u + Frames());
}

// Plays from the first update until `done` holds, a period and an update at a time.
#define PLAY_UNTIL(done)                                  \
  for (int step = 0; step < 64 && !(done); ++step) {      \
    Mix();                                                \
    Update();                                             \
  }                                                       \
  ASSERT_TRUE(done)

TEST_F(StreamVoiceTest, AStarvedVoicePausesAndRestartsWhenTheRingIsFullAgain) {
  Queue(100);
  Queue(5000);
  AudStreamNodeSetCommand(m_pVoice, kAudCommandPlay);
  for (int update = 0; update < 4; ++update) Update();
  ASSERT_TRUE(Playing());
  // Nothing more comes: silence fills the ring, and playing it starves the voice.
  PLAY_UNTIL(State() == kAudNodeStarved);
  EXPECT_FALSE(Playing());
  EXPECT_EQ(m_Script.m_u32Released, 2u);
  Queue(9000);
  for (int update = 0; update < 4; ++update) Update();
  EXPECT_EQ(State(), kAudNodeStarved) << "one segment of two is not a full ring";
  EXPECT_FALSE(Playing());
  Queue(13000);
  Update();  // written
  Update();  // the write completes: the ring is full
  EXPECT_EQ(State(), kAudNodeStarved);
  Update();
  EXPECT_EQ(State(), kAudNodePlaying);
  ASSERT_TRUE(Playing());
  // It goes on with the new blocks, in order, where the ring was refilled.
  const std::vector<std::int16_t> left = Left(Mix());
  const std::int32_t gain = AudSoftwareVoiceBody(AudVoiceBody(Body()->m_pVoice)->m_pSoftware)->m_i32Left;
  for (std::uint32_t i = 64; i < left.size(); ++i)
    ASSERT_EQ(left[i], AudMixSaturateOne(static_cast<std::int32_t>(9000 + i) * gain)) << i;
}

// A stream that starves runs from its last block into silence: the output
// fades out over one gain ramp rather than stepping from the block's level to
// zero (about 7000 x the gain here, a click), and then rests.
TEST_F(StreamVoiceTest, AStarvingStreamFadesOutOverOneRampAndRests) {
  Queue(5000);
  Queue(7000);
  AudStreamNodeSetCommand(m_pVoice, kAudCommandPlay);
  for (int update = 0; update < 4; ++update) Update();
  ASSERT_TRUE(Playing());
  std::vector<std::int16_t> left;
  for (int step = 0; step < 64 && State() != kAudNodeStarved; ++step) {
    const std::vector<std::int16_t> period = Left(Mix());
    left.insert(left.end(), period.begin(), period.end());
    Update();
  }
  ASSERT_EQ(State(), kAudNodeStarved);
  for (int step = 0; step < 2; ++step) {  // at rest after the stop
    const std::vector<std::int16_t> period = Left(Mix());
    left.insert(left.end(), period.begin(), period.end());
    Update();
  }
  ASSERT_GT(left.size(), 2 * kFrames + kAudGainRampFrames) << "both blocks played and the silence after them";
  const std::int32_t gain = AudSoftwareVoiceBody(AudVoiceBody(Body()->m_pVoice)->m_pSoftware)->m_i32Left;
  const std::int32_t level = AudMixSaturateOne((7000 + static_cast<std::int32_t>(kFrames) - 1) * gain);
  // Past the start's fade-in, no step is larger than one ramp's share of the
  // level (give or take the fade's and the mix's truncations).
  std::int32_t largest = 0;
  for (std::size_t i = kAudGainRampFrames; i + 1 < left.size(); ++i)
    largest = std::max(largest, std::abs(static_cast<std::int32_t>(left[i + 1]) - left[i]));
  EXPECT_LE(largest, level / static_cast<std::int32_t>(kAudGainRampFrames) + 2) << "the level was " << level;
  EXPECT_EQ(left.back(), 0) << "silent at the end";
}

TEST_F(StreamVoiceTest, TheLastBufferEndsTheStreamAtItsSegmentsLastFrame) {
  Queue(100);
  Queue(5000, kAudBufferLast);
  AudStreamNodeSetCommand(m_pVoice, kAudCommandPlay);
  for (int update = 0; update < 4; ++update) Update();
  ASSERT_TRUE(Playing());
  EXPECT_EQ(Body()->m_u32EndSegment, 1u);
  std::uint32_t played = 0;
  for (int step = 0; step < 64 && State() == kAudNodePlaying; ++step) {
    Mix();
    played += Frames();
    Update();
    EXPECT_NE(State(), kAudNodeStarved) << "the silence after the end is no starvation";
  }
  EXPECT_EQ(State(), kAudNodeStopped);
  EXPECT_EQ(Body()->m_Node.m_u32Command, kAudCommandStop);
  EXPECT_FALSE(Playing());
  EXPECT_GE(played, 2 * kFrames) << "not before segment 1 was played through";
  EXPECT_LT(played, 2 * kFrames + Frames());
  EXPECT_EQ(Body()->m_u32EndSegment, 4u) << "the ring was reset";
  EXPECT_EQ(m_Script.m_u32Released, 2u);
}

TEST_F(StreamVoiceTest, FlushWithReleaseGivesBackTheBlockBeingWritten) {
  Queue(100);
  AudStreamNodeSetCommand(m_pVoice, kAudCommandPlay);
  Update();
  ASSERT_NE(Body()->m_pWriting, nullptr);
  AudBinding* const binding = AudGetBinding(AudStreamVoiceClass(), m_pVoice->m_pType, nullptr, nullptr);
  AudValue flush{.m_u32 = 1};
  AudBindingSet(m_pVoice, binding, 4, &flush);
  AudValue frequency{.m_u32 = 22050};
  AudBindingSet(m_pVoice, binding, 0, &frequency);
  EXPECT_EQ(AudBindingGetValue(m_pVoice, binding, 0).m_u32, 22050u);
  AudReleaseBinding(binding);
  EXPECT_EQ(Body()->m_pWriting, nullptr);
  EXPECT_EQ(m_Script.m_u32Released, 1u);
  EXPECT_EQ(Body()->m_u32Filled, 0u);
}

}  // namespace
