/*
 * Runs stream hosts from a play request to the end of the stream, with a scripted voice in place
 * of a real one so that each buffer it is given can be checked. A test writes a stream file, Play
 * creates the host and updates it until its chain of nodes is built or has failed, and a command
 * then starts it. In each update pass the voices pull buffers from the source, by way of a
 * splitter or decoder where there is one, and release them. SetUp suspends the update thread, so
 * the test thread makes the passes itself until a test resumes the thread.
 */
#include "audio/aud/stream_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "../../support/rws_writer.h"
#include "audio/aud/compressed_decoder.h"
#include "audio/aud/engine.h"
#include "audio/aud/memory.h"
#include "platform/os/thread.h"
#include "platform/sound/compressed_test.h"
#include "stream_fixture.h"

namespace {

using rws::Bytes;

// ---- A scripted voice: plays nothing, records what it is given --------------------------------

const AudGuid kScriptedVoiceId{0x51A7E001, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
// Shows which decoder type a stream was given, and lets TearDown find the type again to destroy
// it.
const AudGuid kPassDecoderId{0x51A7E002, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};

// The scripted voice's instance body, which the tests read and change directly. VoiceInit sets
// only the node and m_u32SubStream, so the counts depend on the body arriving zeroed.
struct ScriptedVoice {
  AudStreamNode m_Node;
  std::uint32_t m_u32SubStream;
  std::uint32_t m_u32Frequency;
  // Goes on counting past 64, although first samples and sizes are kept for the first 64 buffers
  // only.
  std::uint32_t m_u32Buffers;
  std::uint32_t m_u32Bytes;
  std::uint32_t m_u32LastSeen;  // 1 once a buffer flagged last arrived
  std::int16_t m_aFirstSamples[64];
  std::uint32_t m_au32Sizes[64];
  AudStreamGain m_aGains[16];
  std::uint32_t m_u32GainCount;
  std::uint32_t m_u32Hold;  // keep pulled buffers instead of releasing them
  // Each buffer here still has to be released, by the test or by VoiceDestroy.
  AudStreamBuffer* m_apHeld[16];
  std::uint32_t m_u32HeldCount;
  AudSemaphore* m_pLastSignal;  // given once the last buffer arrived
};

// Valid only for instances of the scripted voice type, whose body is a ScriptedVoice.
ScriptedVoice* Voice(AudInstance* instance) { return static_cast<ScriptedVoice*>(instance->m_pBody); }

// Returns null without touching the body when the node cannot be set up. The commit comes last,
// once the body is filled in.
AudInstance* VoiceInit(AudInstance* instance, AudInstance*, void* settings, AudAllocator, void*) {
  const auto* const voice = static_cast<const AudStreamVoiceSettings*>(settings);
  if (AudStreamNodeInit(instance, &voice->m_Node, instance->m_pType) == nullptr) return nullptr;
  ScriptedVoice* const body = Voice(instance);
  body->m_u32SubStream = voice->m_pSubStream->m_u32BlockOffset;
  AudStreamNodeCommit(instance);
  return instance;
}
void VoiceDestroy(AudInstance* instance, AudAllocator, void*) {
  ScriptedVoice* const body = Voice(instance);
  // A block stays handed out until its buffers are released, so the held ones go back before the
  // node itself is released.
  for (std::uint32_t i = 0; i < body->m_u32HeldCount; ++i)
    body->m_apHeld[i]->m_pRelease->m_pfnRelease(body->m_apHeld[i], body->m_apHeld[i]->m_pRelease->m_pData);
  AudStreamNodeRelease(instance);
}
// A stop command finishes a node that has not stopped yet and takes no more buffers. Under another
// command, a node that is neither playing nor starved is finished first. Only play goes on to
// pull, so a prepared voice has taken nothing.
AudInstance* VoicePostUpdate(AudInstance* instance) {
  ScriptedVoice* const body = Voice(instance);
  AudStreamNode& node = body->m_Node;
  if (node.m_u32Command == kAudCommandStop) {
    if (node.m_u32State != kAudNodeStopped) AudStreamNodeFinish(instance);
    return instance;
  }
  if (node.m_u32State != kAudNodePlaying && node.m_u32State != kAudNodeStarved) AudStreamNodeFinish(instance);
  if (node.m_u32Command != kAudCommandPlay) return instance;
  // Takes what is ready in one pass: the loop ends when the input has nothing more, when a buffer
  // is held, or after the last one.
  while (AudStreamBuffer* const buffer = AudStreamPull(&node.m_Input)) {
    if (body->m_u32Buffers < 64) {
      // Two bytes are the first 16-bit sample, enough to tell which block and sub-stream the
      // buffer came from.
      std::memcpy(&body->m_aFirstSamples[body->m_u32Buffers], buffer->m_pData, 2);
      body->m_au32Sizes[body->m_u32Buffers] = buffer->m_u32Size;
    }
    ++body->m_u32Buffers;
    body->m_u32Bytes += buffer->m_u32Size;
    // Read before the release, after which the buffer is no longer the voice's to look at.
    const bool last = (buffer->m_u32Flags & kAudBufferLast) != 0;
    // Holding ends the loop, so at most one buffer is held in a pass, and its last flag is not
    // recorded. Once 16 are held, further buffers are released as usual.
    if (body->m_u32Hold != 0 && body->m_u32HeldCount < 16) {
      body->m_apHeld[body->m_u32HeldCount++] = buffer;
      break;
    }
    buffer->m_pRelease->m_pfnRelease(buffer, buffer->m_pRelease->m_pData);
    if (last) {
      // Set before the semaphore is given, so that a thread woken by it finds the flag in place.
      body->m_u32LastSeen = 1;
      if (body->m_pLastSignal != nullptr) AudSemaphoreGive(body->m_pLastSignal);
      break;
    }
  }
  // Reached under play even when the pull gave nothing, so a voice without data still counts as
  // playing.
  node.m_u32State = kAudNodePlaying;
  return instance;
}
AudInstance* VoiceSetFrequency(AudInstance* instance, std::uint32_t, void* value) {
  std::memcpy(&Voice(instance)->m_u32Frequency, value, 4);
  return instance;
}
AudInstance* VoiceSetGains(AudInstance* instance, std::uint32_t, void* value) {
  ScriptedVoice* const body = Voice(instance);
  // Requests past the sixteenth are accepted but not recorded.
  if (body->m_u32GainCount < 16) body->m_aGains[body->m_u32GainCount++] = *static_cast<AudStreamGain*>(value);
  return instance;
}
AudInstance* NodeSetCommand(AudInstance* instance, std::uint32_t, void* value) {
  std::uint32_t command;
  std::memcpy(&command, value, 4);
  AudStreamNodeSetCommand(instance, command);
  return instance;
}
// Fills the slots these tests have no use for: the call succeeds, and a getter leaves the caller's
// value as it was.
AudInstance* Nothing(AudInstance* instance, std::uint32_t, void*) { return instance; }
AudInstance* NodeGetState(AudInstance* instance, std::uint32_t, void* out) {
  std::memcpy(out, &AudStreamNodeOf(instance)->m_u32State, 4);
  return instance;
}
// Copies out the port's address, not the port: the caller passes a place for a pointer and then
// works on this node's own input.
AudInstance* NodeGetPort(AudInstance* instance, std::uint32_t, void* out) {
  AudStreamPort* const port = &AudStreamNodeOf(instance)->m_Input;
  std::memcpy(out, &port, sizeof port);
  return instance;
}
AudInstance* VoiceConnect(AudInstance*, std::uint32_t, void*) { return nullptr; }  // nothing downstream

// What the voice takes: 16-bit PCM, mono or stereo, and mono DSP ADPCM. 8-bit PCM matches none of
// them, which is why such a stream needs a decoder in between.
const AudFormatRange kVoiceRanges[3] = {{&kAudFormatPcm, 16, 1, {}, 1, kAudRateUnlimited, 0},
                                        {&kAudFormatPcm, 16, 2, {}, 1, kAudRateUnlimited, 0},
                                        {&kAudFormatDspAdpcm, 4, 1, {}, 1, kAudRateUnlimited, kAudRangeCompressed}};
// The 3 is the length of kVoiceRanges and has to change with it.
const AudStreamCapabilities kVoiceCapabilities{kAudCapabilityVoice, kVoiceRanges, 3, 32, 0, nullptr, 0};

// ---- A pass-through decoder from unsigned 8-bit PCM, which no voice takes ---------------------------

struct PassDecoder {
  AudStreamNode m_Node;
};
// Hands on the buffer from the decoder's own input unchanged, so its release goes straight to
// whoever provided it. Nothing is converted; the type exists to be chosen and connected.
AudStreamBuffer* DecoderPull(AudInstance* provider, void*) { return AudStreamPull(&AudStreamNodeOf(provider)->m_Input); }
AudInstance* DecoderInit(AudInstance* instance, AudInstance*, void* settings, AudAllocator, void*) {
  const auto* const decoder = static_cast<const AudStreamDecoderSettings*>(settings);
  if (AudStreamNodeInit(instance, &decoder->m_Node, instance->m_pType) == nullptr) return nullptr;
  AudStreamNodeCommit(instance);
  return instance;
}
void DecoderDestroy(AudInstance* instance, AudAllocator, void*) { AudStreamNodeRelease(instance); }
AudInstance* DecoderConnect(AudInstance* instance, std::uint32_t, void* value) {
  const auto* const connection = static_cast<const AudStreamConnection*>(value);
  AudStreamNodeConnect(instance, connection->m_u32Output, connection->m_pPort);
  // Set after the node is connected, so that a pull by the downstream node arrives at DecoderPull
  // whatever the connect left in the port.
  connection->m_pPort->m_pfnPull = DecoderPull;
  connection->m_pPort->m_pWord = nullptr;
  return instance;
}
// The two entries form one pair, input format first and output format second: 8-bit unsigned mono
// in, 16-bit mono out.
const AudFormatRange kDecoderPairs[2] = {{&kAudFormatPcm, 8, 1, {}, 1, kAudRateUnlimited, kAudRangeUnsigned},
                                         {&kAudFormatPcm, 16, 1, {}, 1, kAudRateUnlimited, 0}};
// The count is 1 although the array has two entries, since it counts pairs.
const AudStreamCapabilities kDecoderCapabilities{kAudCapabilityDecoder, kDecoderPairs, 1, 0, 0, nullptr, 0};

AudParameterEntry g_VoiceSet[5], g_VoiceGet[4], g_DecoderSet[3], g_DecoderGet[4];

// Builds both types and joins their handlers to the parameters of the voice and decoder classes.
// The voice type is returned; TearDown finds both by id.
AudType* RegisterScriptedTypes() {
  AudInterfaceClass* const voiceClass = AudStreamVoiceClass();
  // Position decides the meaning: handler i answers entry i of the class's set table, so this list
  // and the ones below must keep the order of their tables.
  const AudParameterHandler voiceSets[5] = {VoiceSetFrequency, VoiceSetGains, NodeSetCommand, VoiceConnect, Nothing};
  const AudParameterHandler voiceGets[4] = {Nothing, Nothing, NodeGetState, NodeGetPort};
  for (int i = 0; i < 5; ++i) g_VoiceSet[i] = AudParameterEntry{voiceClass->m_pSetTable[i], voiceSets[i]};
  for (int i = 0; i < 4; ++i) g_VoiceGet[i] = AudParameterEntry{voiceClass->m_pGetTable[i], voiceGets[i]};
  AudType* const voice = AudCreateType(AudRootType(), 4, nullptr, nullptr, nullptr, kAudHintObject | kAudModuleStreams);
  AudSetIdentity(&voice->m_Identity, &kScriptedVoiceId, nullptr);
  voice->m_pfnInstanceInit = VoiceInit;
  voice->m_pfnInstanceDestroy = VoiceDestroy;
  voice->m_pfnPostUpdate = VoicePostUpdate;
  voice->m_pTypeData = const_cast<AudStreamCapabilities*>(&kVoiceCapabilities);
  // The settings size belongs to the structure that VoiceInit casts its settings to; the two must
  // change together.
  AudSetTypeBody<ScriptedVoice>(voice, sizeof(AudStreamVoiceSettings));
  AudSetTypeParameters(voice, g_VoiceSet, 5, g_VoiceGet, 4);

  AudInterfaceClass* const decoderClass = AudStreamDecoderClass();
  const AudParameterHandler decoderSets[3] = {NodeSetCommand, DecoderConnect, Nothing};
  const AudParameterHandler decoderGets[4] = {Nothing, Nothing, NodeGetState, NodeGetPort};
  for (int i = 0; i < 3; ++i) g_DecoderSet[i] = AudParameterEntry{decoderClass->m_pSetTable[i], decoderSets[i]};
  for (int i = 0; i < 4; ++i) g_DecoderGet[i] = AudParameterEntry{decoderClass->m_pGetTable[i], decoderGets[i]};
  AudType* const decoder = AudCreateType(AudRootType(), 4, nullptr, nullptr, nullptr, kAudHintObject | kAudModuleStreams);
  AudSetIdentity(&decoder->m_Identity, &kPassDecoderId, nullptr);
  // The decoder has no post-update of its own: it works only when the node after it pulls.
  decoder->m_pfnInstanceInit = DecoderInit;
  decoder->m_pfnInstanceDestroy = DecoderDestroy;
  decoder->m_pTypeData = const_cast<AudStreamCapabilities*>(&kDecoderCapabilities);
  AudSetTypeBody<PassDecoder>(decoder, sizeof(AudStreamDecoderSettings));
  AudSetTypeParameters(decoder, g_DecoderSet, 3, g_DecoderGet, 4);
  return voice;
}

// ---- Stream files -------------------------------------------------------------------------------------

Bytes Ramp(std::uint32_t samples, std::int16_t first) {
  Bytes bytes;
  for (std::uint32_t k = 0; k < samples; ++k) {
    // Done in 16 bits, so a long ramp wraps round instead of overflowing: 400 blocks of 64 samples
    // from 1000 end at 26599.
    const auto value = static_cast<std::uint16_t>(first + static_cast<std::int16_t>(k));
    // Low byte first: sample 1000, 0x03E8, is stored as E8 03.
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  return bytes;
}

// `subs` mono PCM sub-streams of 64 samples a block; sub-stream s counts from 1000 x s.
rws::Stream File(std::uint32_t subs, std::uint32_t blocks, std::uint32_t rate = 22050) {
  rws::Stream stream;
  rws::Segment segment;
  for (std::uint32_t s = 0; s < subs; ++s) {
    // The rates differ by 1000 so that a voice shows which sub-stream it plays: 22050 for the
    // first, 23050 for the second.
    stream.m_SubStreams.push_back(rws::PcmSubStream(rate + 1000 * s, 1, 4, 16));
    segment.m_Data.push_back(Ramp(64 * blocks, static_cast<std::int16_t>(1000 * s)));
  }
  stream.m_Segments.push_back(segment);
  return stream;
}

// An MP3 sub-stream in the platform's test scheme: 144-byte frames of 142
// samples (bytes 0, 1, 2, ...) fill its 288-byte blocks exactly, six frames.
rws::Stream CodedFile() {
  rws::Stream stream;
  stream.m_SubStreams.push_back(rws::Mp3SubStream(8000, 1, 8000, 2));
  Bytes data;
  for (std::uint32_t f = 0; f < 6; ++f) {
    data.push_back(sound::kTestFrameMark);
    data.push_back(142);
    // The count runs on across frames and wraps at 256: frame 1 starts with 142 and frame 2 with
    // 284 - 256 = 28.
    for (std::uint32_t i = 0; i < 142; ++i) data.push_back(static_cast<std::uint8_t>(f * 142 + i));
  }
  rws::Segment segment;
  segment.m_Data.push_back(data);
  stream.m_Segments.push_back(segment);
  return stream;
}

class StreamHostTest : public audtest::StreamFileTest {
 protected:
  void SetUp() override {
    audtest::StreamFileTest::SetUp();
    ASSERT_NE(AudStreamHostRegister(), nullptr);
    // The test thread runs the passes; the one test of the thread resumes it.
    AudStreamUpdateThreadSuspend(true);
    // Registered while the thread is suspended and before any host exists, so that a host's chain
    // can be built from these types.
    RegisterScriptedTypes();
  }
  // Takes things down in the reverse of their making: the host's nodes are instances of the
  // scripted types, so the host goes before the types, and the types before the stream host's own
  // registration.
  void TearDown() override {
    if (m_pHost != nullptr) AudDestroyInstance(m_pHost, nullptr, nullptr);
    for (const AudGuid* id : {&kScriptedVoiceId, &kPassDecoderId})
      if (AudType* const type = AudFindTypeById(AudRootType(), id, nullptr)) AudDestroyType(type);
    AudStreamHostUnregister();
    audtest::StreamFileTest::TearDown();
  }
  // The caller owns the binding and must pair each call with AudReleaseBinding.
  AudBinding* HostBinding() {
    return AudGetBinding(AudFindClass(&m_HostClassId), m_pHost->m_pType, nullptr, nullptr);
  }
  void Set(std::uint32_t index, void* value) {
    AudBinding* const binding = HostBinding();
    AudBindingSet(m_pHost, binding, index, value);
    AudReleaseBinding(binding);
  }
  std::uint32_t Get(std::uint32_t index) {
    AudBinding* const binding = HostBinding();
    // Room for 32 bits only: queries that fill a structure go through the binding directly
    // instead. The zero is what the caller sees if the getter writes nothing.
    std::uint32_t value = 0;
    AudBindingGet(m_pHost, binding, index, &value);
    AudReleaseBinding(binding);
    return value;
  }
  // Creates a host and plays `name`; the frame updates it until its stream runs.
  void Play(const char* name, std::uint32_t buffers = 2) {
    m_pHost = AudStreamHostCreate(nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(m_pHost, nullptr);
    AudStreamPlayRequest request{name, 1, nullptr, nullptr, nullptr, 0, 2, buffers, 0, nullptr};
    Set(kAudHostSetPlay, &request);
    EXPECT_FALSE(AudStreamHostInList(m_pHost)) << "a play moves the host into the main tree";
    ASSERT_TRUE(Pump([&] {
      AudStreamHostUpdate(m_pHost);
      // An ended stream passes this test too, so a failing play does not hang here; the caller
      // checks which of the two states it got.
      return Stream()->m_u32State >= kAudStreamRunning;
    }));
  }
  AudStreamHost* Stream() { return &AudStreamHostOf(m_pHost)->m_Stream; }
  AudInstance* VoiceNode(std::uint32_t k) { return AudStreamHostNode(Stream(), k); }
  // Makes one update pass in each pump round and only then asks `done`, so the condition sees what
  // that pass did.
  void Run(const std::function<bool()>& done) {
    ASSERT_TRUE(Pump([&] {
      AudStreamUpdatePass();
      return done();
    }));
  }
  void Command(std::uint32_t command) { Set(kAudHostSetCommand, &command); }

  const AudGuid m_HostClassId{0x8C852CAD, 0x64A1, 0x479A, {0xB4, 0x45, 0x5E, 0xBB, 0x6D, 0x57, 0xCB, 0x27}};
  // Destroyed by TearDown unless null, so a test that destroys its host itself clears this
  // afterwards.
  AudInstance* m_pHost = nullptr;
};

TEST_F(StreamHostTest, OneSubStreamPlaysStraightFromTheSourceToItsEnd) {
  WriteFile("one.rws", rws::WriteStreamFile({File(1, 5)}));
  Play("one.rws");
  ASSERT_EQ(Stream()->m_u32State, kAudStreamRunning);
  EXPECT_TRUE(AudStreamHostInList(m_pHost)) << "back in the thread's list within the update that started it";
  AudInstance* const voice = VoiceNode(0);
  ASSERT_NE(voice, nullptr);
  EXPECT_EQ(AudStreamNodeOf(voice)->m_Input.m_pProvider, Stream()->m_pSource) << "no splitter";
  EXPECT_EQ(Voice(voice)->m_u32Frequency, 22050u);

  Command(kAudCommandPlay);
  // The voice sets the flag on the fifth and last block, whose first sample is 4 * 64 = 256.
  Run([&] { return Voice(voice)->m_u32LastSeen != 0; });
  EXPECT_EQ(Voice(voice)->m_u32Buffers, 5u);
  for (std::uint32_t b = 0; b < 5; ++b) EXPECT_EQ(Voice(voice)->m_aFirstSamples[b], static_cast<std::int16_t>(64 * b));
  // Waited for separately: the voice has its last buffer before the source is known to have
  // stopped.
  Run([&] { return AudStreamNodeOf(Stream()->m_pSource)->m_u32State == kAudNodeStopped; });
  EXPECT_EQ(Get(kAudHostGetSourceState), kAudNodeStopped) << "releasing the last buffer stopped the source";
}

TEST_F(StreamHostTest, ThreeSubStreamsShareEachBlockUntilAllReleasedIt) {
  WriteFile("three.rws", rws::WriteStreamFile({File(3, 4)}));
  Play("three.rws");
  ASSERT_EQ(Stream()->m_u32State, kAudStreamRunning);
  // Any non-zero value makes a voice keep the buffers it pulls, so that the test decides when each
  // one is released.
  for (std::uint32_t s = 0; s < 3; ++s) Voice(VoiceNode(s))->m_u32Hold = 1;
  Voice(VoiceNode(2))->m_u32Hold = 2;  // the last voice holds longer
  Command(kAudCommandPlay);
  Run([&] { return Voice(VoiceNode(2))->m_u32Buffers >= 1; });
  for (std::uint32_t s = 0; s < 3; ++s) {
    ScriptedVoice* const body = Voice(VoiceNode(s));
    EXPECT_EQ(body->m_aFirstSamples[0], static_cast<std::int16_t>(1000 * s)) << "each voice sees its own part";
    // 64 samples of two bytes: each voice gets its own third of the block's 384 bytes of samples.
    EXPECT_EQ(body->m_au32Sizes[0], 128u);
  }
  const AudStreamReader& reader = static_cast<AudStreamSourceBody*>(Stream()->m_pSource->m_pBody)->m_Reader;
  auto releaseFirst = [&](std::uint32_t s) {
    ScriptedVoice* const body = Voice(VoiceNode(s));
    AudStreamBuffer* const buffer = body->m_apHeld[0];
    buffer->m_pRelease->m_pfnRelease(buffer, buffer->m_pRelease->m_pData);
    // Closes the gap in the held list, with the count lowered first: of two held buffers, one
    // pointer moves down. A pointer left behind would be released a second time by VoiceDestroy.
    std::memmove(body->m_apHeld, body->m_apHeld + 1, --body->m_u32HeldCount * sizeof(AudStreamBuffer*));
  };
  releaseFirst(0);
  releaseFirst(1);
  EXPECT_EQ(reader.m_pDescriptors[0].m_u32State, kAudBlockHandedOut) << "one output still holds the block";
  releaseFirst(2);
  EXPECT_EQ(reader.m_pDescriptors[0].m_u32State, kAudBlockFree);
}

TEST_F(StreamHostTest, ASplitterOnPlayShowsPreparingUntilStarvedAndFedAgain) {
  WriteFile("two.rws", rws::WriteStreamFile({File(2, 4)}));
  Play("two.rws");
  AudInstance* splitter = nullptr;
  // The nodes form a ring through m_Nodes, so the walk ends on coming back to the head. The node
  // kept is the last one that is not the source.
  for (AudLink* link = Stream()->m_Nodes.m_pNext; link != &Stream()->m_Nodes; link = link->m_pNext) {
    AudInstance* const node = AUD_CONTAINER(AudStreamNode, m_HostLink, link)->m_pInstance;
    if (node != Stream()->m_pSource) splitter = node;
  }
  ASSERT_NE(splitter, nullptr);
  AudStreamSplitterBody* const body = static_cast<AudStreamSplitterBody*>(splitter->m_pBody);
  EXPECT_EQ(body->m_Node.m_u32State, kAudNodeStopped);
  AudStreamNodeSetCommand(splitter, kAudCommandPlay);
  // The pre-update is called by hand, with no pass in between, so that only the command and
  // m_u32Starved drive the state: stopped, preparing, starved, then playing.
  splitter->m_pType->m_pfnPreUpdate(splitter);
  EXPECT_EQ(body->m_Node.m_u32State, kAudNodePreparing);
  splitter->m_pType->m_pfnPreUpdate(splitter);
  EXPECT_EQ(body->m_Node.m_u32State, kAudNodePreparing) << "not playing before it was starved once";
  // Set by hand in place of an output that found nothing to pull.
  body->m_u32Starved = 1;
  splitter->m_pType->m_pfnPreUpdate(splitter);
  EXPECT_EQ(body->m_Node.m_u32State, kAudNodeStarved);
  body->m_u32Starved = 0;
  splitter->m_pType->m_pfnPreUpdate(splitter);
  EXPECT_EQ(body->m_Node.m_u32State, kAudNodePlaying);
}

TEST_F(StreamHostTest, RateFactorGainsAndPreparedStates) {
  WriteFile("two.rws", rws::WriteStreamFile({File(2, 8)}));
  Play("two.rws", 4);
  float half = 0.5f;
  Set(kAudHostSetRate, &half);
  // Sub-stream 1, channel 0, speaker 1. The request goes to the voice of sub-stream 1 alone, and
  // the entry that voice receives names the channel where the request named the sub-stream.
  AudStreamGainRequest gain{1, 0, 1, 0.25f};
  Set(kAudHostSetGains, &gain);
  Command(kAudCommandPrepare);
  Run([&] { return Get(kAudHostGetState) == 5; });
  EXPECT_EQ(Get(kAudHostGetNodeState), 5u);
  EXPECT_EQ(Voice(VoiceNode(0))->m_u32Frequency, 22050u / 2);
  // 11525, against 11025 for the first voice: the factor applies to each sub-stream's own rate.
  EXPECT_EQ(Voice(VoiceNode(1))->m_u32Frequency, 23050u / 2);
  ScriptedVoice* const second = Voice(VoiceNode(1));
  ASSERT_EQ(second->m_u32GainCount, 1u);
  EXPECT_EQ(second->m_aGains[0].m_u32SubStream, 0u) << "the entry's channel";
  EXPECT_EQ(second->m_aGains[0].m_u32Channel, 1u) << "the entry's speaker";
  EXPECT_EQ(second->m_aGains[0].m_fGain, 0.25f);
  EXPECT_EQ(Voice(VoiceNode(0))->m_u32GainCount, 0u);
  // One node still preparing: the host reports 4.
  AudStreamNodeOf(VoiceNode(0))->m_u32State = kAudNodePreparing;
  AudStreamUpdatePass();
  EXPECT_EQ(Get(kAudHostGetState), 4u);
}

TEST_F(StreamHostTest, AFormatNoVoiceTakesGoesThroughADecoder) {
  rws::Stream stream = File(1, 2);
  // Turns the sub-stream into unsigned 8-bit PCM with blocks of 16 clusters of 4 bytes, 64 bytes
  // in all. The payload is still the 16-bit ramp, which does no harm as only the connections are
  // checked.
  stream.m_SubStreams[0].m_Format.m_u8Bits = 8;
  stream.m_SubStreams[0].m_Format.m_u8Flags = kAudFormatUnsigned;
  stream.m_SubStreams[0].m_u16FrameSize = 1;
  stream.m_SubStreams[0].m_u16ClusterSize = 4;
  stream.m_SubStreams[0].m_u16ClustersPerBlock = 16;
  WriteFile("bytes.rws", rws::WriteStreamFile({stream}));
  Play("bytes.rws");
  ASSERT_EQ(Stream()->m_u32State, kAudStreamRunning);
  AudInstance* const voice = VoiceNode(0);
  // The chain is followed backwards from the voice: its input's provider is the decoder, and the
  // decoder's is the source.
  AudInstance* const decoder = AudStreamNodeOf(voice)->m_Input.m_pProvider;
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(AudCompareGuid(decoder->m_pType->m_Identity.m_pId, &kPassDecoderId), 0);
  EXPECT_EQ(AudStreamNodeOf(decoder)->m_Input.m_pProvider, Stream()->m_pSource);
}

TEST_F(StreamHostTest, AnMp3SubStreamIsDecodedOnItsWayToTheVoice) {
  // Chosen before Play, because the decoder is made while the chain is built.
  sound::SetCompressedBackendForTest(sound::CompressedBackend::Test);
  WriteFile("coded.rws", rws::WriteStreamFile({CodedFile()}));
  Play("coded.rws");
  // Put back before anything is played: the samples below still follow the test scheme, so the
  // decoder keeps the backend it was made with.
  sound::SetCompressedBackendForTest(sound::CompressedBackend::Ffmpeg);
  ASSERT_EQ(Stream()->m_u32State, kAudStreamRunning);
  AudInstance* const voice = VoiceNode(0);
  AudInstance* const decoder = AudStreamNodeOf(voice)->m_Input.m_pProvider;
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(AudCompareGuid(decoder->m_pType->m_Identity.m_pId, &kAudCompressedDecoderTypeId), 0);
  EXPECT_EQ(AudStreamNodeOf(decoder)->m_Input.m_pProvider, Stream()->m_pSource);
  Command(kAudCommandPlay);
  Run([&] { return Voice(voice)->m_u32LastSeen != 0; });
  // 852 decoded samples in 288-byte (144-sample) buffers: six buffers, the last one part silence.
  ASSERT_EQ(Voice(voice)->m_u32Buffers, 6u);
  for (std::uint32_t b = 0; b < 6; ++b) {
    EXPECT_EQ(Voice(voice)->m_au32Sizes[b], 288u);
    // A coded byte v becomes the sample (v - 128) * 256. Buffer 1 starts at sample 144, so 16 *
    // 256 = 4096; buffer 2 starts at 288, which wraps to 32 and gives -24576.
    EXPECT_EQ(Voice(voice)->m_aFirstSamples[b], static_cast<std::int16_t>((static_cast<int>(b * 144 % 256) - 128) * 256))
        << "buffer " << b;
  }
}

TEST_F(StreamHostTest, FailuresEndTheStream) {
  const struct {
    const char* m_pName;
    rws::Stream m_Stream;
  } cases[] = {
      {"missing.rws", File(1, 1)},
      {"stereo8.rws", [] {
         rws::Stream s = File(1, 1);  // 8-bit stereo: neither a voice nor the decoder takes it
         s.m_SubStreams[0].m_Format.m_u8Bits = 8;
         s.m_SubStreams[0].m_Format.m_u8Channels = 2;
         s.m_SubStreams[0].m_u16FrameSize = 1;
         return s;
       }()},
      {"unnamed.rws", [] {
         rws::Stream s = File(1, 1);  // a coded kind no decoder is named for
         s.m_SubStreams[0] = rws::Mp3SubStream(48000, 1, 128000, 1);
         s.m_SubStreams[0].m_Format.m_pId = &kAudFormatUnblocked;
         // 384 bytes is one MP3 frame at these settings: 144 * 128000 / 48000.
         s.m_Segments[0].m_Data[0].resize(384);
         return s;
       }()},
      {"many.rws", [] {
         rws::Stream s = File(1, 1);  // 49 channels need 196 gain entries
         s.m_SubStreams[0].m_Format.m_u8Channels = 49;
         s.m_SubStreams[0].m_u16ClustersPerBlock = 1;
         return s;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m_pName);
    // The first file is never written, so its case fails at the open; the others fail once their
    // headers have been read.
    if (std::strcmp(c.m_pName, "missing.rws") != 0) WriteFile(c.m_pName, rws::WriteStreamFile({c.m_Stream}));
    Play(c.m_pName);
    // Play returns for running and ended streams alike, so this check is what tells the failure.
    EXPECT_EQ(Stream()->m_u32State, kAudStreamEnded);
    EXPECT_EQ(Get(kAudHostGetState), kAudHostEnded);
    EXPECT_EQ(Stream()->m_pSource, nullptr) << "the chain is gone";
    AudDestroyInstance(m_pHost, nullptr, nullptr);
    // The next round's Play stores a new host here, and TearDown must not see the destroyed one.
    m_pHost = nullptr;
  }
}

TEST_F(StreamHostTest, DestroyingARunningHostDestroysItsChain) {
  WriteFile("three.rws", rws::WriteStreamFile({File(3, 4)}));
  auto count = [] {
    int instances = 0;
    AudForEachInstance([](AudInstance*, void* data) { ++*static_cast<int*>(data); }, &instances);
    return instances;
  };
  // Instances that exist before the stream does are counted first, so only differences matter.
  const int before = count();
  Play("three.rws");
  // Sets the chain going before the host is destroyed, so the teardown meets nodes in use and not
  // just freshly built ones.
  Command(kAudCommandPlay);
  AudStreamUpdatePass();
  EXPECT_EQ(count(), before + 1 + 1 + 1 + 3) << "host, source, splitter, three voices";
  AudDestroyInstance(m_pHost, nullptr, nullptr);
  m_pHost = nullptr;
  EXPECT_EQ(count(), before);
}

TEST_F(StreamHostTest, PositionsLandOnWholeFramesAndSegmentsAreLookedUp) {
  // DSP ADPCM: 14 samples in an 8-byte frame, 16 frames (224 samples) a block.
  rws::Stream stream;
  stream.m_SubStreams.push_back(rws::DspMonoSubStream(22050, Bytes(96, 0), 16));
  for (const char* name : {"Intro", "Loop"}) {
    rws::Segment segment;
    segment.m_Name = name;
    // Ten blocks of 16 frames of 8 bytes: 1280 bytes in each segment.
    segment.m_Data.push_back(Bytes(128 * 10, 0x11));
    stream.m_Segments.push_back(segment);
  }
  WriteFile("dsp.rws", rws::WriteStreamFile({stream}));
  Play("dsp.rws");
  ASSERT_EQ(Stream()->m_u32State, kAudStreamRunning);
  const AudStreamReader& reader = static_cast<AudStreamSourceBody*>(Stream()->m_pSource->m_pBody)->m_Reader;

  // 0.0205 s is 452.025 samples: 452, rounded up to 462 (33 frames), bytes 264:
  // block 2, 8 bytes (one frame) into it.
  const float seconds = 0.0205f;
  AudStreamPosition position{"Loop", kAudSelectName, 0, kAudUnitSeconds};
  // The position field holds the float's raw bits; the unit beside it says how they are to be
  // read.
  std::memcpy(&position.m_u32Position, &seconds, sizeof seconds);
  AudStreamPositionRequest request{&position, 0};
  Set(kAudHostSetPosition, &request);
  // The reader is looked at only after a pass has run with the new position.
  AudStreamUpdatePass();
  EXPECT_EQ(reader.m_pCurrentSegment, &reader.m_pHeader->m_pSegments[1]);
  // 264 bytes are two whole blocks of 128 and 8 over, so the blocks from index 2 on remain: eight.
  EXPECT_EQ(reader.m_u32BlocksToRead, 10u - 2);
  // The start within the block as a fraction of 2 to the 32nd: one frame of sixteen is 268435455 +
  // 1 = 268435456. Adding 1 makes up for dividing 0xFFFFFFFF, which is one short.
  EXPECT_EQ(reader.m_u32StartFraction, 1u * (0xFFFFFFFFu / 16) + 1);

  AudBinding* const binding = HostBinding();
  // The answer overwrites the question: a name goes in, and on return the kind says index and the
  // selector holds the number 1 in place of a pointer.
  AudStreamSegmentLookup lookup{"Loop", kAudSelectName, 0.0f, kAudUnitSeconds, nullptr};
  AudBindingGet(m_pHost, binding, kAudHostGetSegment, &lookup);
  EXPECT_EQ(lookup.m_u32Kind, kAudSelectIndex);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(lookup.m_pSelector), 1u);
  // 2240 samples at 22050 a second, about 0.1016 s.
  EXPECT_FLOAT_EQ(lookup.m_fLength, 10.0f * 224 / 22050);
  AudStreamSegmentLookup missing{"Nobody", kAudSelectName, 0.0f, kAudUnitSamples, nullptr};
  AudBindingGet(m_pHost, binding, kAudHostGetSegment, &missing);
  // A name that no segment has is reported by a kind of 0.
  EXPECT_EQ(missing.m_u32Kind, 0u);
  AudStreamChannelQuery channels{0, 0, 0};
  AudBindingGet(m_pHost, binding, kAudHostGetChannels, &channels);
  EXPECT_EQ(channels.m_u32Channels, 1u);
  // One binding serves all the queries above and is released once, after the last of them.
  AudReleaseBinding(binding);
  EXPECT_EQ(Get(kAudHostGetSegmentCount), 2u);
}

TEST_F(StreamHostTest, TheUpdateThreadPlaysAStreamToItsEnd) {
  // PCM straight from the source, and an MP3 sub-stream decoded on the update thread.
  WriteFile("one.rws", rws::WriteStreamFile({File(1, 6)}));
  WriteFile("coded.rws", rws::WriteStreamFile({CodedFile()}));
  sound::SetCompressedBackendForTest(sound::CompressedBackend::Test);
  for (const char* name : {"one.rws", "coded.rws"}) {
    SCOPED_TRACE(name);
    Play(name);
    AudSemaphore last = nullptr;
    ASSERT_TRUE(AudSemaphoreCreate(&last, 0, 1));
    // Set while the update thread is still suspended, so the voice has its semaphore before a pass
    // can reach the last buffer.
    Voice(VoiceNode(0))->m_pLastSignal = &last;
    Command(kAudCommandPlay);
    AudStreamUpdateThreadSuspend(false);
    // The thread updates the host; this thread serves the file system's completions.
    ASSERT_TRUE(Pump([&] { return AudSemaphoreTryTake(&last) != 0; }));
    // The thread is stopped before the voice's counts are read and before the semaphore it signals
    // is closed.
    AudStreamUpdateThreadSuspend(true);
    // Six for both files: six blocks of PCM, or the 852 decoded samples in buffers of 144.
    EXPECT_EQ(Voice(VoiceNode(0))->m_u32Buffers, 6u);
    AudSemaphoreClose(&last);
    AudDestroyInstance(m_pHost, nullptr, nullptr);
    m_pHost = nullptr;
  }
  sound::SetCompressedBackendForTest(sound::CompressedBackend::Ffmpeg);
}

// Ownership between the threads: a host the update thread plays belongs to
// its pass (under the host list's lock); a host asked to play belongs to the
// frame until its stream runs, and then moves into the list under that lock;
// bindings, which both sides take on shared types, are counted under a lock of
// their own. Here one host plays on the update thread, its gains changed all
// along (the thread takes and gives back voice bindings), while the frame
// builds, starts and destroys second hosts (ThreadSanitizer checks the
// sharing).
TEST_F(StreamHostTest, TheFrameBuildsHostsWhileTheUpdateThreadPlaysAnother) {
  // Long enough to keep the update thread busy with one host while short ones are built and
  // destroyed beside it.
  WriteFile("long.rws", rws::WriteStreamFile({File(2, 400)}));
  WriteFile("short.rws", rws::WriteStreamFile({File(2, 4)}));
  Play("long.rws", 4);
  AudInstance* const running = m_pHost;
  Command(kAudCommandPlay);
  AudStreamUpdateThreadSuspend(false);
  for (int round = 0; round < 6; ++round) {
    m_pHost = AudStreamHostCreate(nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(m_pHost, nullptr);
    AudStreamPlayRequest request{"short.rws", 1, nullptr, nullptr, nullptr, 0, 2, 2, 0, nullptr};
    Set(kAudHostSetPlay, &request);
    // The frame's work runs outside the toolkit lock, as the game's frame does:
    // the update pass takes the host list's lock before the toolkit's.
    bool listed = false;
    // Bounded, so that a host which never reaches the list fails the test instead of hanging it.
    for (int i = 0; i < 200000 && !listed; ++i) {
      AudInstance* const building = m_pHost;
      // Set works on m_pHost, so the running host takes that place for one call and the host being
      // built is put back afterwards.
      m_pHost = running;
      // Steps through 0, 0.125, 0.25 and 0.375 from round to round.
      AudStreamGainRequest gain{1, 0, 1, 0.125f * static_cast<float>(round % 4)};
      Set(kAudHostSetGains, &gain);
      m_pHost = building;
      // A frame updates the host being built, which is in the main tree until its stream runs.
      AudFrameBegin();
      AudFrameEnd();
      listed = AudStreamHostInList(m_pHost);
      // Serves file completions, without which the new stream could not get past its open.
      if (!listed) GfxFsSyncAll(m_pWindows);
    }
    ASSERT_TRUE(listed) << "round " << round;
    Command(kAudCommandPlay);
    AudDestroyInstance(m_pHost, nullptr, nullptr);
  }
  // Suspended before the running host goes back into m_pHost, where TearDown will destroy it.
  AudStreamUpdateThreadSuspend(true);
  m_pHost = running;
}

// The source's open completes on the file toolkit's completion thread, which
// commits the source node's state, while the frame builds the host and asks its
// status each time round, holding no lock that thread takes (the toolkit's lock
// is not taken here, unlike Pump's). The frame reads that state only after the
// open has handed it over; ThreadSanitizer checks the hand-over.
TEST_F(StreamHostTest, TheFrameAsksAnOpeningStreamsStatusWhileItsOpenCompletesOnAnotherThread) {
  WriteFile("short.rws", rws::WriteStreamFile({File(2, 4)}));
  WriteFile("missing.rws", Bytes(16, 0));  // too short for a header: the open fails
  GfxFsSetOffFrameDelayForTest(1);  // the frame asks many times before each open lands
  // A destructor resets the delay also when an ASSERT leaves the test early, so it cannot slow
  // down later tests.
  struct DelayOff {
    ~DelayOff() { GfxFsSetOffFrameDelayForTest(0); }
  } delayOff;
  for (int round = 0; round < 8; ++round) {
    // Rounds 3 and 7 play the file that is too short; the other six succeed.
    const bool fails = round % 4 == 3;
    m_pHost = AudStreamHostCreate(nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(m_pHost, nullptr);
    AudStreamPlayRequest request{fails ? "missing.rws" : "short.rws", 1, nullptr, nullptr, nullptr, 0, 2, 2, 0, nullptr};
    Set(kAudHostSetPlay, &request);
    std::uint32_t source = 0;
    bool settled = false;
    for (int i = 0; i < 2000000 && !settled; ++i) {
      AudFrameBegin();
      AudFrameEnd();
      // Asked in every round of the loop, so the value checked at the end was read in the same
      // round that found the stream settled.
      source = Get(kAudHostGetSourceState);
      // A failing stream settles by ending, a working one by moving into the update thread's list.
      settled = fails ? Stream()->m_u32State == kAudStreamEnded : AudStreamHostInList(m_pHost);
      // Gives the completion thread a chance to run between frames.
      std::this_thread::yield();
    }
    ASSERT_TRUE(settled) << "round " << round;
    if (!fails) EXPECT_NE(source, static_cast<std::uint32_t>(kAudNodeOpening)) << "the open's state is seen once it landed";
    AudDestroyInstance(m_pHost, nullptr, nullptr);
    m_pHost = nullptr;
  }
}

}  // namespace
