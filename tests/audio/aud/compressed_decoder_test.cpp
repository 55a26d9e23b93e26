// The compressed-stream decoder node on the platform's test scheme (frames of
// {0xA5, n, n sample bytes}, each byte b one frame of (b - 128) x 256): what
// its trial creation accepts, its commands and states, the ring of output
// buffers, positions, the last-buffer flag, flush and damaged input.
#include "audio/aud/compressed_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "audio/aud/memory.h"
#include "engine_fixture.h"
#include "platform/sound/compressed_test.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Test-scheme frames carrying the sample bytes first, first + 1, ... (mod 256).
Bytes Frames(std::uint32_t frames, std::uint32_t samplesPerFrame, std::uint32_t first) {
  // The byte value runs on from one frame to the next: Frames(2, 50, 100) gives two 52-byte frames
  // holding 100 to 149 and 150 to 199. The sample count is stored in one byte, so samplesPerFrame
  // must stay below 256.
  Bytes bytes;
  for (std::uint32_t f = 0; f < frames; ++f) {
    bytes.push_back(sound::kTestFrameMark);
    bytes.push_back(static_cast<std::uint8_t>(samplesPerFrame));
    for (std::uint32_t i = 0; i < samplesPerFrame; ++i) bytes.push_back(static_cast<std::uint8_t>(first++));
  }
  return bytes;
}

// Byte 0 gives -32768, 128 gives 0 and 255 gives 32512. The remainder lets a caller pass a running
// frame number: 299 becomes 43 and gives -21760.
std::int16_t Sample(std::uint32_t byte) { return static_cast<std::int16_t>((static_cast<int>(byte % 256) - 128) * 256); }

// An upstream node: hands out its blocks in order, each with its position and
// flags, and counts the releases.
struct Upstream {
  struct Block {
    Bytes m_Data;
    std::uint32_t m_u32Position;
    std::uint32_t m_u32Flags;
  };
  std::deque<Block> m_Waiting;
  // Nothing removes an entry, so a block's bytes stay in place for the life of the Upstream;
  // appending to a deque does not move the elements already in it.
  std::deque<Block> m_Out;  // handed out, not yet released
  // Descriptors are reused in turn, so a 65th pull would overwrite the first one; no test here
  // hands out more than three.
  AudStreamBuffer m_aBuffers[64]{};
  AudStreamPosition m_aPositions[64]{};
  std::uint32_t m_u32Next = 0;
  std::uint32_t m_u32Released = 0;
  // The record holds this object's address, so an Upstream must not be copied or moved once it has
  // handed out a buffer.
  AudStreamRelease m_Release{[](AudStreamBuffer*, void* data) { ++static_cast<Upstream*>(data)->m_u32Released; }, this};

  void Add(Bytes data, std::uint32_t position, bool last = false) {
    m_Waiting.push_back({std::move(data), position, last ? kAudBufferLast : 0u});
  }
  // Static, because a port holds a plain function pointer and a word, here the Upstream itself. An
  // empty queue gives null, whether more input is still to come or not.
  static AudStreamBuffer* Pull(AudInstance*, void* word) {
    auto* const self = static_cast<Upstream*>(word);
    if (self->m_Waiting.empty()) return nullptr;
    // The block reaches its final place first; only then is the address of its data taken for the
    // descriptor.
    self->m_Out.push_back(std::move(self->m_Waiting.front()));
    self->m_Waiting.pop_front();
    Block& block = self->m_Out.back();
    const std::uint32_t slot = self->m_u32Next++ % 64;
    self->m_aPositions[slot] = AudStreamPosition{nullptr, kAudSelectIndex, block.m_u32Position, kAudUnitSamples};
    self->m_aBuffers[slot] = AudStreamBuffer{block.m_u32Flags, block.m_Data.data(),
                                             static_cast<std::uint32_t>(block.m_Data.size()), &self->m_aPositions[slot],
                                             &self->m_Release};
    return &self->m_aBuffers[slot];
  }
};

// The format points at the caller's bit rate without owning it, so that variable must outlive
// every use of the format. A null pointer gives a format without extra data.
AudFormat Mp3(std::uint32_t rate, std::uint32_t channels, std::uint32_t* bitRate) {
  AudFormat format{};
  format.m_pId = &kAudFormatMp3;
  format.m_u32Rate = rate;
  format.m_u8Channels = static_cast<std::uint8_t>(channels);
  format.m_u8Bits = 16;
  format.m_u8Flags = kAudFormatBlockAllChannels | kAudFormatExtraNotOwned;
  format.m_pExtra = bitRate;
  format.m_u32ExtraSize = bitRate != nullptr ? 4 : 0;
  return format;
}

AudFormat Pcm(std::uint32_t rate, std::uint32_t channels, std::uint8_t bits = 16) {
  AudFormat format{};
  format.m_pId = &kAudFormatPcm;
  format.m_u32Rate = rate;
  format.m_u8Channels = static_cast<std::uint8_t>(channels);
  format.m_u8Bits = bits;
  return format;
}

class CompressedDecoderTest : public audtest::AudioEngineTest {
 protected:
  // The types are registered on an engine that is already started. The backend choice is global
  // state; the test backend makes the decoder read what Frames builds instead of real MP3 data.
  void SetUp() override {
    audtest::AudioEngineTest::SetUp();
    ASSERT_EQ(AudStreamChainRegister(), 1);
    ASSERT_EQ(AudCompressedDecoderRegister(), 1);
    sound::SetCompressedBackendForTest(sound::CompressedBackend::Test);
  }
  // Undoes SetUp in reverse order. The instances go first, while their type is still registered,
  // and the base class comes last because it expects every engine block to have been freed by
  // then.
  void TearDown() override {
    for (AudInstance* instance : m_Made) AudDestroyInstance(instance, nullptr, nullptr);
    sound::SetCompressedBackendForTest(sound::CompressedBackend::Ffmpeg);
    AudCompressedDecoderUnregister();
    AudStreamChainUnregister();
    audtest::AudioEngineTest::TearDown();
  }
  // A decoder node as the chain builder makes one (the type's defaults, then
  // the formats, buffer size and count); null when its creation is refused.
  AudInstance* Make(const AudFormat& input, const AudFormat& output, std::uint32_t bufferSize = 0,
                    std::uint32_t count = 0) {
    // A missing type is reported with EXPECT because the ASSERT macros cannot be used in a
    // function that returns a value.
    AudType* const type = AudFindTypeById(AudRootType(), &kAudCompressedDecoderTypeId, nullptr);
    EXPECT_NE(type, nullptr);
    AudCompressedDecoderSettings settings{};
    type->m_pfnDefaultSettings(nullptr, &settings);
    // The settings only point at the formats, and the callers pass temporaries that end with the
    // call, so the node has to work from its own copies afterwards.
    settings.m_Decoder.m_pInput = &input;
    settings.m_Decoder.m_pOutput = &output;
    // Zero leaves the type's default in place, which is how the rounding test reaches the default
    // size and count.
    if (bufferSize != 0) settings.m_Decoder.m_u32BufferSize = bufferSize;
    if (count != 0) settings.m_Decoder.m_u32BufferCount = count;
    const AudInstanceRequest request{type, nullptr, 4, &settings, nullptr, nullptr};
    AudInstance* const instance = AudCreateInstance(&request);
    if (instance != nullptr) m_Made.push_back(instance);
    return instance;
  }
  // Connects `upstream` to the node's input port and the node's output to `port`.
  void Wire(AudInstance* node, Upstream* upstream, AudStreamPort* port) {
    // The input port is written straight into the node, while the output port is filled in by a
    // connect request through the node binding. Both are set before the first command, since later
    // updates and pulls run through them.
    AudCompressedDecoderOf(node)->m_Node.m_Input = AudStreamPort{nullptr, Upstream::Pull, upstream};
    AudStreamConnection connection{0, port};
    ASSERT_NE(AudBindingSet(node, AudStreamNodeOf(node)->m_pNodeBinding, kAudNodeSetConnect, &connection), nullptr);
  }
  // Only requests the change: the state reads Preparing or Stopping right afterwards, and
  // AudCompressedDecoderUpdate is what completes it.
  void Command(AudInstance* node, std::uint32_t command) {
    AudBindingSetValue(node, AudStreamNodeOf(node)->m_pNodeBinding, kAudNodeSetCommand, AudValue{.m_u32 = command});
  }
  static std::uint32_t State(AudInstance* node) { return AudStreamNodeOf(node)->m_u32State; }
  // Hands a buffer back as a consumer would, through the release record it carries, which frees
  // its place in the node's ring.
  static void Give(AudStreamBuffer* buffer) { buffer->m_pRelease->m_pfnRelease(buffer, buffer->m_pRelease->m_pData); }

  std::vector<AudInstance*> m_Made;
  // A member rather than a local, because the formats built by Mp3 keep its address.
  std::uint32_t m_u32BitRate = 8000;  // 144-byte frames at 8000 Hz
};

TEST_F(CompressedDecoderTest, TrialCreationOpensOnlyWhatThePlatformDecodes) {
  std::uint32_t bitRate = 48000;
  struct Case {
    const char* m_pWhat;
    AudFormat m_Input;
    AudFormat m_Output;
    bool m_bMade;
  };
  // Equal to the accepted first row except for the id, so nothing but the id can cause the
  // refusal.
  AudFormat unnamed = Mp3(48000, 1, &bitRate);
  unnamed.m_pId = &kAudFormatUnblocked;
  const Case kCases[] = {
      {"MP3 mono to PCM mono", Mp3(48000, 1, &bitRate), Pcm(48000, 1), true},
      {"MP3 stereo to PCM stereo", Mp3(48000, 2, &bitRate), Pcm(48000, 2), true},
      {"MP3 mono to PCM stereo", Mp3(48000, 1, &bitRate), Pcm(48000, 2), true},
      {"a format id no codec is named for", unnamed, Pcm(48000, 1), false},
      {"PCM input", Pcm(48000, 1), Pcm(48000, 1), false},
      {"rate 0", Mp3(0, 1, &bitRate), Pcm(48000, 1), false},
      {"no channels", Mp3(48000, 0, &bitRate), Pcm(48000, 1), false},
      {"8-bit output", Mp3(48000, 1, &bitRate), Pcm(48000, 1, 8), false},
      {"a rate the test scheme cannot give", Mp3(48000, 1, &bitRate), Pcm(44100, 1), false},
  };
  for (const Case& c : kCases) {
    testing::internal::CaptureStderr();
    AudInstance* const node = Make(c.m_Input, c.m_Output);
    const std::string log = testing::internal::GetCapturedStderr();
    // EXPECT keeps the loop going, so one wrong row does not hide the results of the rows after
    // it.
    EXPECT_EQ(node != nullptr, c.m_bMade) << c.m_pWhat;
    if (node == nullptr) continue;
    // Made nodes have committed their stop: stopped, out of the updates.
    EXPECT_EQ(State(node), kAudNodeStopped) << c.m_pWhat;
    AudFormat* format = nullptr;
    AudBindingGet(node, AudCompressedDecoderOf(node)->m_pDecoderBinding, kAudDecoderGetOutputFormat, &format);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->m_u8Channels, c.m_Output.m_u8Channels);
    EXPECT_EQ(format->m_pExtra, nullptr) << "the copies keep no extra data";
  }
  testing::internal::CaptureStderr();
  // Created once more under a capture of its own, so the text searched belongs to this refusal
  // alone.
  EXPECT_EQ(Make(unnamed, Pcm(48000, 1)), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("{3F1D8147-B7C4-41E6-A69B-3CC0025B33C7}"), std::string::npos)
      << "the refusal names the format id";
}

TEST_F(CompressedDecoderTest, TheBufferSizeIsRoundedUpToWholeInputFramesAndOutputBuffersKeepTheSizeAsked) {
  std::uint32_t bitRate = 48000;  // 144-byte frames at 48 kHz
  // Output buffers keep the size asked for (the voice's block) in whole stereo frames.
  struct Case {
    std::uint32_t m_u32Asked, m_u32Rounded, m_u32Output;
  };
  // 1000 bytes need 7 input frames of 144, so 1008, while the output keeps 1000, which is 250
  // stereo frames of 4 bytes. 1002 also rounds up to 1008, but its output drops to 1000. The row
  // asking 0 takes the default, which comes out as 8 input frames and 1024 output bytes.
  for (const Case& c : {Case{1000, 1008, 1000}, Case{144, 144, 144}, Case{0, 1152, 1024}, Case{1002, 1008, 1000}}) {
    AudInstance* const node = Make(Mp3(48000, 2, &bitRate), Pcm(48000, 2), c.m_u32Asked);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(AudCompressedDecoderOf(node)->m_u32BufferSize, c.m_u32Rounded) << "asked " << c.m_u32Asked;
    EXPECT_EQ(AudCompressedDecoderOf(node)->m_u32OutputBytes, c.m_u32Output) << "asked " << c.m_u32Asked;
    // Make was given no count, so this is the default ring size.
    EXPECT_EQ(AudCompressedDecoderOf(node)->m_u32BufferCount, 4u);
  }
}

TEST_F(CompressedDecoderTest, CommandsFinishOnceDecodedOutputExists) {
  AudInstance* const node = Make(Mp3(8000, 1, &m_u32BitRate), Pcm(8000, 1), 144);
  ASSERT_NE(node, nullptr);
  Upstream upstream;
  AudStreamPort port{};
  Wire(node, &upstream, &port);
  Command(node, kAudCommandPrepare);
  EXPECT_EQ(State(node), kAudNodePreparing);
  AudCompressedDecoderUpdate(node);
  EXPECT_EQ(State(node), kAudNodePreparing) << "nothing decoded yet";
  // Ten samples make 20 bytes of output, far from filling a 144-byte buffer, yet enough to finish
  // the prepare command.
  upstream.Add(Frames(1, 10, 0), 0);
  AudCompressedDecoderUpdate(node);
  EXPECT_EQ(State(node), kAudNodePrepared);
  Command(node, kAudCommandPlay);
  // No input was added since the prepare, so the output decoded then is enough to finish the play
  // command too.
  AudCompressedDecoderUpdate(node);
  EXPECT_EQ(State(node), kAudNodePlaying);
  Command(node, kAudCommandStop);
  EXPECT_EQ(State(node), kAudNodeStopping);
  AudCompressedDecoderUpdate(node);
  EXPECT_EQ(State(node), kAudNodeStopped);
  // The prepare, play and stop above were finished by updates, and none of them raised this count.
  EXPECT_EQ(AudStreamNodeOf(node)->m_u32Transitions, 1u) << "only the creation committed";
}

TEST_F(CompressedDecoderTest, OutputBuffersCarryTheDecodedFramesInOrderWithTheirPositionsAndTheLastFlag) {
  // 72 output frames per buffer (144 bytes), input buffers of two 50-sample
  // frames: decoded output overruns each output buffer and waits for the next.
  AudInstance* const node = Make(Mp3(8000, 1, &m_u32BitRate), Pcm(8000, 1), 144, 4);
  ASSERT_NE(node, nullptr);
  Upstream upstream;
  AudStreamPort port{};
  Wire(node, &upstream, &port);
  // 300 samples in all, with bytes running from 0 to 299 modulo 256. Only the third block has the
  // last flag, so the node must carry it over to the output buffer that holds the end of that
  // block.
  for (std::uint32_t b = 0; b < 3; ++b) upstream.Add(Frames(2, 50, 100 * b), 100 * b, b == 2);
  Command(node, kAudCommandPlay);
  AudCompressedDecoderUpdate(node);
  ASSERT_EQ(State(node), kAudNodePlaying);

  std::vector<AudStreamBuffer*> held;
  std::uint32_t frame = 0;
  for (std::uint32_t n = 0; n < 5; ++n) {
    // Four buffers are held by now, so the fifth pull can succeed only after one has gone back.
    if (n == 4) {
      EXPECT_EQ(AudStreamPull(&port), nullptr) << "the ring of four is out";
      Give(held.front());
      held.erase(held.begin());
    }
    AudStreamBuffer* const buffer = AudStreamPull(&port);
    ASSERT_NE(buffer, nullptr) << "buffer " << n;
    // The fifth buffer is full size too: 4 x 72 = 288 frames went before it, so it holds the last
    // 12 decoded frames and 60 of silence.
    ASSERT_EQ(buffer->m_u32Size, 144u);
    EXPECT_EQ(buffer->m_pPosition->m_u32Position, 72 * n) << "buffer " << n;
    EXPECT_EQ((buffer->m_u32Flags & kAudBufferLast) != 0, n == 4) << "buffer " << n;
    const auto* const samples = reinterpret_cast<const std::int16_t*>(buffer->m_pData);
    // The frame number is not reset between buffers, so a sample lost or repeated at a buffer
    // boundary would shift all later ones and fail here.
    for (std::uint32_t i = 0; i < 72; ++i, ++frame)
      ASSERT_EQ(samples[i], frame < 300 ? Sample(frame) : 0) << "output frame " << frame;
    held.push_back(buffer);
  }
  EXPECT_EQ(AudStreamPull(&port), nullptr) << "nothing after the last buffer";
  EXPECT_EQ(upstream.m_u32Released, 3u) << "every input buffer went back";
  for (AudStreamBuffer* buffer : held) Give(buffer);
  // With the four held buffers given back, no place in the ring may stay in use.
  EXPECT_EQ(AudCompressedDecoderOf(node)->m_Ring.m_u8Count, 0u);
}

TEST_F(CompressedDecoderTest, FlushDropsWhatIsHeldAndPositionsFollowTheNextInput) {
  AudInstance* const node = Make(Mp3(8000, 1, &m_u32BitRate), Pcm(8000, 1), 144, 4);
  ASSERT_NE(node, nullptr);
  Upstream upstream;
  AudStreamPort port{};
  Wire(node, &upstream, &port);
  upstream.Add(Frames(2, 100, 0), 0);
  Command(node, kAudCommandPlay);
  AudCompressedDecoderUpdate(node);
  AudStreamBuffer* const first = AudStreamPull(&port);
  ASSERT_NE(first, nullptr);
  Give(first);
  // A part-filled buffer: 200 decoded, 72 taken, 72 more in the second, 56 in the third.
  ASSERT_NE(AudStreamPull(&port), nullptr);
  EXPECT_EQ(AudStreamPull(&port), nullptr) << "the third buffer waits for more input";
  // The second buffer is still with the consumer and the third is part-filled, so both count; the
  // first was given back.
  EXPECT_EQ(AudCompressedDecoderOf(node)->m_Ring.m_u8Count, 2u);
  // The flush may take back only what the node itself holds. The second buffer stays out, which
  // leaves a count of 1.
  AudBindingSetValue(node, AudStreamNodeOf(node)->m_pNodeBinding, kAudNodeSetFlush, AudValue{.m_u32 = 1});
  EXPECT_EQ(AudCompressedDecoderOf(node)->m_Ring.m_u8Count, 1u) << "the part-filled buffer is given back";
  // A seek: the next input starts at 5000, and so does the next output.
  upstream.Add(Frames(1, 80, 200), 5000);
  AudStreamBuffer* const after = AudStreamPull(&port);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->m_pPosition->m_u32Position, 5000u);
  EXPECT_EQ(reinterpret_cast<const std::int16_t*>(after->m_pData)[0], Sample(200)) << "nothing of the old data";
}

TEST_F(CompressedDecoderTest, DamagedInputGivesSilenceACountAndOneLogLine) {
  AudInstance* const node = Make(Mp3(8000, 2, &m_u32BitRate), Pcm(8000, 2), 144, 4);
  ASSERT_NE(node, nullptr);
  Upstream upstream;
  AudStreamPort port{};
  Wire(node, &upstream, &port);
  Bytes damaged = Frames(1, 10, 0);
  damaged.insert(damaged.end(), {1, 2, 3});  // garbage: one frame's silence
  // A good frame behind the garbage shows that decoding picks up again at the next frame mark.
  const Bytes more = Frames(1, 10, 10);
  damaged.insert(damaged.end(), more.begin(), more.end());
  upstream.Add(damaged, 0);
  // The last frame announces 40 samples but the data ends there, so this block adds two errors to
  // the one from the first block.
  upstream.Add(Bytes{9, 9, 9, sound::kTestFrameMark, 40}, 20, true);  // garbage, then a truncated frame
  // Capturing starts before the play command because both the update and the pull may decode and
  // log.
  testing::internal::CaptureStderr();
  Command(node, kAudCommandPlay);
  AudCompressedDecoderUpdate(node);
  AudStreamBuffer* const buffer = AudStreamPull(&port);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_NE(buffer, nullptr) << "the stream ends instead of stalling";
  EXPECT_NE(buffer->m_u32Flags & kAudBufferLast, 0u);
  EXPECT_EQ(AudCompressedDecoderOf(node)->m_u32Errors, 3u);
  std::size_t lines = 0;
  // Counts the occurrences by searching on from one character past each match. Three errors must
  // still give a single line.
  for (std::size_t at = log.find("did not decode"); at != std::string::npos; at = log.find("did not decode", at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << log;
  // Stereo frames: 10 decoded, 4 silent, 10 decoded, then silence to the end.
  const auto* const samples = reinterpret_cast<const std::int16_t*>(buffer->m_pData);
  // 144 bytes hold 36 stereo frames. Frame 14 is the first after the gap and carries byte 10,
  // hence the shift by 4; both channels repeat the same sample.
  for (std::uint32_t f = 0; f < 36; ++f) {
    const std::int16_t expected = f < 10 ? Sample(f) : f < 14 ? 0 : f < 24 ? Sample(f - 4) : 0;
    ASSERT_EQ(samples[2 * f], expected) << "frame " << f;
    ASSERT_EQ(samples[2 * f + 1], expected) << "frame " << f;
  }
}

}  // namespace
