/*
 * Drives the DirectSound output and its buffer streamer against a test sound device that records
 * what it plays. A period callback, from the streamer or a test client, supplies a dry and a wet
 * block; a refill puts them into the looping buffer behind the play cursor, and advancing the
 * device turns that buffer into captured samples. Changes to preset, speakers and listener are
 * marked first and take effect at the next post-update. Device options and clocks must be set
 * before the output is made. Tests that check exact refills stop the output thread first and then
 * step the device themselves.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/aud/buffer_streamer.h"
#include "audio/aud/engine.h"
#include "audio/aud/listener.h"
#include "audio/aud/object_model.h"
#include "audio/aud/output.h"
#include "audio/aud/stream_host.h"
#include "audio/aud/sound_services.h"
#include "engine_fixture.h"
#include "platform/os/system.h"
#include "platform/os/thread.h"
#include "platform/sound/dsound.h"
#include "platform/sound/dsound_test.h"

namespace audtest {
namespace {

using namespace dsound;

// Set and get indices of the output class.
enum : std::uint32_t { kSetVolume, kSetListener, kSetPreset, kSetSpeakers, kSetClient, kSetHandles };

class OutputTest : public AudioEngineTest {
 protected:
  void SetUp() override {
    AudioEngineTest::SetUp();
    TestBackendOptions options;
    options.backend = SoundBackend::Capture;
    // An output picks these options up when it makes its device, so a test that needs others sets
    // them again before MakeOutput.
    SetTestBackendOptions(options);
    ASSERT_EQ(AudRegisterCoreClasses(), 1);
    ASSERT_EQ(AudDirectSoundOutputRegister(), 1);
    ASSERT_NE(AudBufferStreamerRegister(), nullptr);
  }
  void TearDown() override {
    // Instances go before the classes they were made from are unregistered, and the streamer class
    // goes before the output class.
    for (AudInstance* instance : m_Made) AudDestroyInstance(instance, nullptr, nullptr);
    AudBufferStreamerUnregister();
    AudDirectSoundOutputUnregister();
    SetTestBackendOptions(TestBackendOptions{});
    // Takes the injected counter out again, so the next test does not run on a clock that nobody
    // advances.
    os::SetCounterForTest(nullptr, 0);
    AudioEngineTest::TearDown();
  }
  // Starts from zero, so software mixing, software 3D and normal cooperation are off unless a test
  // turns them on. The stream is 48000 Hz, 16 bits.
  static AudOutputSettings Settings() {
    AudOutputSettings s{};
    s.m_u32HardwareCapable = 1;
    s.m_u32SampleRate = 48000;
    s.m_u8Bits = 16;
    s.m_u32StreamLatency = 160;
    s.m_u32FixedStereo = 1;
    return s;
  }
  // Null settings give the type's defaults. A successful output is noted for TearDown; a test that
  // destroys its outputs itself must empty m_Made first.
  AudInstance* MakeOutput(AudOutputSettings* settings) {
    const AudInstanceRequest request{AudDirectSoundOutputType(), nullptr, 0, settings, nullptr, nullptr};
    AudInstance* const output = AudCreateInstance(&request);
    if (output) m_Made.push_back(output);
    return output;
  }
  static AudOutputBody* Body(AudInstance* output) { return static_cast<AudOutputBody*>(output->m_pBody); }
  // Walks all live instances and counts those of the output type, so it also sees outputs that a
  // streamer made for itself.
  static std::uint32_t CountOutputs() {
    std::uint32_t count = 0;
    AudForEachInstance(
        [](AudInstance* instance, void* data) {
          if (instance->m_pType == AudDirectSoundOutputType()) ++*static_cast<std::uint32_t*>(data);
        },
        &count);
    return count;
  }
  std::vector<AudInstance*> m_Made;
};

TEST(StreamerSizes, APeriodIsRaisedToWholeStereoFramesAndZeroIsRefused) {
  // A stereo frame of 16-bit samples is 4 bytes: 20 ms at 22050 Hz is 441 frames or 1764 bytes,
  // and 1 ms at 11025 Hz is 11 whole frames or 44 bytes. A zero period or rate gives 0, which
  // callers treat as failure.
  struct Case {
    std::uint32_t ms, rate, bytes;
  } const cases[] = {{20, 48000, 3840}, {20, 44100, 3528}, {20, 22050, 1764}, {1, 11025, 44}, {0, 48000, 0}, {20, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(AudStreamerPeriodBytes(c.ms, c.rate), c.bytes) << c.ms << " ms at " << c.rate;
}

TEST(DryWet, SumsClampToPlusMinus32767) {
  EXPECT_EQ(AudMixDryWet(30000, 10000), 32767);
  EXPECT_EQ(AudMixDryWet(-30000, -10000), -32767);
  // The range is symmetric, so even a lone -32768 with nothing added to it moves up to -32767.
  EXPECT_EQ(AudMixDryWet(-32768, 0), -32767);
  EXPECT_EQ(AudMixDryWet(1000, -250), 750);
}

TEST(SpeakerModes, ConfigurationsMapBothWaysAndUnknownModesWriteStereo) {
  EXPECT_EQ(AudSpeakerConfigFromMode(7), DSSPEAKER_STEREO);
  EXPECT_EQ(AudSpeakerConfigFromMode(0), DSSPEAKER_STEREO);
  // These modes survive the round trip. The mapping is not one to one outside them: quad and
  // stereo both read back as mode 1.
  for (std::int32_t mode = 2; mode <= 6; ++mode) EXPECT_EQ(AudSpeakerModeFromConfig(AudSpeakerConfigFromMode(mode)), mode);
  EXPECT_EQ(AudSpeakerModeFromConfig(DSSPEAKER_QUAD), 1);
  EXPECT_EQ(AudSpeakerModeFromConfig(DSSPEAKER_STEREO), 1);
}

TEST(EaxEnvironment, RulesAtTheirBoundaries) {
  // The cases change five of these fields; the others keep the same values throughout, so the
  // chosen environment depends on those five alone.
  AudI3DL2Reverb base{-1000, -100, 0.0f, 1.0f, 0.83f, -2602, 0.007f, 200, 0.011f, 100.0f, 100.0f, 5000.0f};
  // Many rows sit on the two sides of a limit. Reflections of -2560 give environment 15 and -2559
  // give 22; likewise -2466 gives 19 and -2465 gives 12. Shifting a comparison by one, or from
  // less to less-or-equal, shows up here.
  struct Case {
    std::int32_t room, roomHF;
    float decay, ratio;
    std::int32_t reflections;
    std::uint32_t environment;
  } const cases[] = {
      {-1000, -100, 1.5f, 0.83f, -2602, 0},   {-1000, -100, 1.6f, 0.83f, -2602, 20},  {-1000, -100, 1.66f, 0.83f, -2602, 8},
      {-1000, -3300, 0.17f, 0.83f, -2602, 1}, {-1000, -3300, 0.3f, 0.83f, -2602, 11}, {-1000, -3300, 0.5f, 0.83f, -2602, 4},
      {-1000, -3300, 0.6f, 0.83f, -2560, 15}, {-1000, -3300, 0.6f, 0.83f, -2559, 22}, {-1000, -101, 1.0f, 0.83f, 1, 21},
      {-1000, -101, 1.0f, 0.83f, -699, 3},    {-1000, -101, 1.5f, 0.83f, -699, 10},   {-1000, -3299, 0.4f, 0.83f, -700, 2},
      {-1000, -200, 0.5f, 0.83f, -700, 4},    {-1000, -200, 1.0f, 0.2f, -700, 17},    {-1000, -200, 1.0f, 0.5f, -2466, 19},
      {-1000, -200, 1.0f, 0.5f, -2465, 12},   {-1000, -200, 1.0f, 0.65f, -700, 16},   {-1000, -200, 1.0f, 0.7f, -10000, 18},
      {-1000, -200, 1.0f, 0.7f, -700, 14},    {-1000, -200, 2.0f, 0.7f, -700, 5},     {-1000, -200, 2.5f, 0.7f, -700, 13},
      {-1000, -200, 3.0f, 0.7f, -700, 7},     {-1000, -200, 4.0f, 0.7f, -700, 6},     {-1000, -200, 4.4f, 0.7f, -700, 9},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row, so that no value carries over from the one before.
    AudI3DL2Reverb r = base;
    r.lRoom = c.room;
    r.lRoomHF = c.roomHF;
    r.flDecayTime = c.decay;
    r.flDecayHFRatio = c.ratio;
    r.lReflections = c.reflections;
    AudEaxReverb eax{};
    AudChooseEaxEnvironment(&r, &eax);
    EXPECT_EQ(eax.m_u32Environment, c.environment) << "room HF " << c.roomHF << " decay " << c.decay << " ratio "
                                                   << c.ratio << " reflections " << c.reflections;
    EXPECT_FLOAT_EQ(eax.m_fDecayTime, c.decay);
    // The room level is in hundredths of a decibel: -1000 is -10 dB, an amplitude of 10 to the
    // power -0.5, about 0.316.
    EXPECT_NEAR(eax.m_fVolume, std::pow(10.0f, -0.5f), 1e-6);
    // The preset's high-frequency reference of 5000 Hz gives 4980 x 0.00005 = 0.249.
    EXPECT_NEAR(eax.m_fDamping, (5000.0f - 20.0f) * 0.00005f, 1e-6);
  }
  AudI3DL2Reverb silent = base;
  // This room level is treated as silence, not put through the volume formula, which would give
  // 0.00001. The decay becomes 0.1 although the preset says 1.0.
  silent.lRoom = -10000;
  silent.lRoomHF = -5000;
  AudEaxReverb eax{};
  AudChooseEaxEnvironment(&silent, &eax);
  EXPECT_EQ(eax.m_u32Environment, 0u);
  EXPECT_EQ(eax.m_fVolume, 0.0f);
  EXPECT_FLOAT_EQ(eax.m_fDecayTime, 0.1f);
  EXPECT_EQ(eax.m_fDamping, 0.0f);
}

TEST(PrimaryFormat, FallsBackFrom16To8BitsAndFailsWhenBothAreRefused) {
  for (const bool refuse8 : {false, true}) {
    TestBackendOptions options;
    options.backend = SoundBackend::Null;
    // 16 bits are refused in both passes, so the second pass leaves no format to fall back to.
    options.refuse16BitPrimary = true;
    options.refuse8BitPrimary = refuse8;
    SetTestBackendOptions(options);
    IDirectSound8* device = nullptr;
    ASSERT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DS_OK);
    // DirectSound lets a program change the primary buffer's format only from the priority level
    // upwards.
    device->SetCooperativeLevel(nullptr, DSSCL_PRIORITY);
    // Passed by address: the call writes back the format it ended with, so bits goes from 16 to 8
    // while rate and channels stay.
    std::uint32_t channels = 2, rate = 44100, bits = 16;
    IDirectSoundBuffer* primary = nullptr;
    const std::int32_t ok = AudSetPrimaryFormat(device, &channels, &rate, &bits, 0, &primary);
    if (refuse8) {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(primary, nullptr);
    } else {
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(bits, 8u);
      EXPECT_EQ(rate, 44100u);
      EXPECT_EQ(channels, 2u);
      ASSERT_NE(primary, nullptr);
      // A successful call hands over a reference to the primary buffer, which the caller must
      // release before the device.
      primary->Release();
    }
    device->Release();
  }
  // A plain test has no fixture to restore the backend options.
  SetTestBackendOptions(TestBackendOptions{});
}

TEST(BufferCopy, WritesAndReadsAcrossTheWrap) {
  TestBackendOptions options;
  options.backend = SoundBackend::Null;
  SetTestBackendOptions(options);
  IDirectSound8* device = nullptr;
  ASSERT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DS_OK);
  // A mono 16-bit buffer of 64 bytes, small enough for a short write to run over its end.
  const AudFormat format = AudPcmFormatOf(22050, 16, 1, 64);
  AudBufferInterfaces buffer{};
  ASSERT_EQ(AudCreateSecondaryBuffer(device, &format, 1, 1, DSBCAPS_CTRLVOLUME, &buffer), 1);
  EXPECT_NE(buffer.m_p3DBuffer, nullptr);
  EXPECT_NE(buffer.m_pPropertySet, nullptr);
  EXPECT_EQ(AudSupportsZoomFx(&buffer), 0) << "the device answers property sets unsupported";
  std::uint8_t data[24];
  // Values start at 1, so a byte that was not copied, still 0, cannot pass for data.
  for (std::uint8_t i = 0; i < 24; ++i) data[i] = static_cast<std::uint8_t>(i + 1);
  // Writing 24 bytes at offset 52 puts 12 up to the end at 64 and the other 12 at offset 0.
  ASSERT_EQ(AudBufferWrite(&buffer, 52, 24, data), 1);
  std::uint8_t back[24] = {};
  ASSERT_EQ(AudBufferRead(&buffer, 52, 24, back), 1);
  EXPECT_EQ(std::memcmp(data, back, 24), 0);
  std::uint8_t head[12] = {};
  // The read above wraps in the same way as the write, so the two could agree on a wrong split.
  // Reading from the start checks where the second part really landed.
  ASSERT_EQ(AudBufferRead(&buffer, 0, 12, head), 1);
  EXPECT_EQ(head[0], 13) << "the 13th byte wrapped to the start";
  std::uint8_t large[80] = {};
  // 65 bytes would overlap themselves in a 64-byte ring. The source array is larger, so the size
  // check is what is being tested.
  EXPECT_EQ(AudBufferWrite(&buffer, 60, 65, large), 0) << "more than the buffer";
  EXPECT_EQ(AudBufferIsPlaying(&buffer), 0);
  AudReleaseBufferInterfaces(&buffer);
  EXPECT_EQ(buffer.m_pBuffer, nullptr);
  device->Release();
  SetTestBackendOptions(TestBackendOptions{});
}

TEST_F(OutputTest, OnADeviceWithoutHardwareEverythingIsSoftwareWithTheStreamer) {
  AudOutputSettings defaults{};
  AudDirectSoundOutputType()->m_pfnDefaultSettings(nullptr, &defaults);
  EXPECT_EQ(defaults.m_u16VoiceCount, 32);
  EXPECT_EQ(defaults.m_u32SoftwareMixing, 1u);
  EXPECT_EQ(defaults.m_u32Software3D, 1u);
  AudInstance* const output = MakeOutput(nullptr);
  ASSERT_NE(output, nullptr);
  const std::uint32_t flags = Body(output)->m_Flags.load();
  // The mask keeps the low byte, so flags above it, such as pending changes, do not disturb the
  // comparison.
  EXPECT_EQ(flags & 0xFF, kAudOutputSoftwareMixing | kAudOutputSoftware3D | kAudOutputSoftwareEffects);
  ASSERT_NE(Body(output)->m_pStreamer, nullptr);
  EXPECT_NE(Body(output)->m_Stream.m_pBuffer, nullptr) << "the streamer runs the streaming buffer";
  // 80 ms at 48000 Hz is 3840 frames, or 15360 bytes.
  EXPECT_EQ(Body(output)->m_Client.m_u32BlockBytes, AudStreamerPeriodBytes(80, 48000));
  EXPECT_EQ(Body(output)->m_Listener3D.m_pListener, nullptr) << "software 3D takes no listener";
  EXPECT_EQ(Body(output)->m_i32SpeakerMode, 1);
  EXPECT_EQ(Body(output)->m_fVolume, 1.0f);
}

TEST_F(OutputTest, TheMediaFormatPoolIsOpenWhileAnyOutputLives) {
  AudFormat pcm = AudPcmFormatOf(48000, 16, 2, 0);
  AudMediaType type{};
  EXPECT_EQ(AudMediaTypeFromFormat(&type, &pcm), 0) << "no output yet";
  AudOutputSettings s = Settings();
  AudInstance* const first = MakeOutput(&s);
  AudInstance* const second = MakeOutput(&s);
  ASSERT_TRUE(first && second);
  // This test destroys both outputs itself; left in the list, they would be destroyed again in
  // TearDown.
  m_Made.clear();
  ASSERT_EQ(AudMediaTypeFromFormat(&type, &pcm), 1);
  AudMediaTypeFree(&type);
  AudDestroyInstance(first, nullptr, nullptr);
  // The pool is counted by output: destroying one of two leaves conversion working, and the last
  // one ends it.
  ASSERT_EQ(AudMediaTypeFromFormat(&type, &pcm), 1) << "the second output still holds the pool";
  AudMediaTypeFree(&type);
  AudDestroyInstance(second, nullptr, nullptr);
  EXPECT_EQ(AudMediaTypeFromFormat(&type, &pcm), 0) << "the last output closed it";
}

TEST_F(OutputTest, NormalCooperationForcesSoftwarePathsAndNeverReassertsTheLevel) {
  AudOutputSettings settings = Settings();
  settings.m_u32HardwareCapable = 0;
  settings.m_u32NormalCooperation = 1;
  AudInstance* const output = MakeOutput(&settings);
  ASSERT_NE(output, nullptr);
  // The whole flag word is compared, so no reverb kind, effect or pending change may be set
  // either.
  EXPECT_EQ(Body(output)->m_Flags.load(), kAudOutputSoftwareMixing | kAudOutputSoftware3D | kAudOutputNormalCooperation);
  for (int i = 0; i < 3; ++i) AudInstancePostUpdate(output, false);
  // The counter moves by one for each post-update of an output at priority level, as the second
  // half shows with three; under normal cooperation it stays at 0.
  EXPECT_EQ(Body(output)->m_u32CooperativeCounter, 0u);

  AudOutputSettings priority = Settings();
  priority.m_u32HardwareCapable = 0;
  AudInstance* const other = MakeOutput(&priority);
  ASSERT_NE(other, nullptr);
  for (int i = 0; i < 3; ++i) AudInstancePostUpdate(other, false);
  EXPECT_EQ(Body(other)->m_u32CooperativeCounter, 3u) << "no window: the level follows the foreground window";
}

TEST_F(OutputTest, HardwareWithoutReverbEndsWithSoftwareMixing) {
  TestBackendOptions options;
  options.backend = SoundBackend::Capture;
  // Hardware buffers without property sets: the device can place sounds in 3D but has no way to
  // receive a reverb, so mixing falls back to software while 3D does not.
  options.hardwareBuffers = 8;
  SetTestBackendOptions(options);
  AudOutputSettings settings = Settings();
  AudInstance* const output = MakeOutput(&settings);
  ASSERT_NE(output, nullptr);
  const std::uint32_t flags = Body(output)->m_Flags.load();
  EXPECT_EQ(flags & kAudOutputReverbKinds, 0u);
  EXPECT_NE(flags & kAudOutputSoftwareMixing, 0u);
  EXPECT_EQ(flags & kAudOutputSoftware3D, 0u) << "hardware 3D stays";
  EXPECT_NE(Body(output)->m_Listener3D.m_pListener, nullptr);
}

TEST_F(OutputTest, EachReverbKindSendsItsRecord) {
  TestBackendOptions options;
  options.backend = SoundBackend::Capture;
  options.hardwareBuffers = 8;
  // Property sets let the probe succeed, and I3DL2 is the kind chosen when the device takes it.
  options.propertySets = true;
  SetTestBackendOptions(options);
  AudOutputSettings settings = Settings();
  AudInstance* const output = MakeOutput(&settings);
  ASSERT_NE(output, nullptr);
  AudOutputBody* const body = Body(output);
  const std::uint32_t flags = body->m_Flags.load();
  EXPECT_EQ(flags & (kAudOutputReverbKinds | kAudOutputSoftwareMixing | kAudOutputSoftware3D), kAudOutputI3DL2);
  EXPECT_NE(flags & kAudOutputZoomFx, 0u);
  EXPECT_NE(flags & kAudOutputPresetChanged, 0u) << "hardware reverb starts with the default preset pending";
  // Taking the records also empties the device's list, so each later check sees just what its own
  // update sent.
  std::vector<PropertyRecord> records = TakePropertyRecords(body->m_pDevice);
  ASSERT_EQ(records.size(), 1u) << "the probe's I3DL2 preset";
  EXPECT_TRUE(records[0].set == DSPROPSETID_I3DL2_ListenerProperties);
  ASSERT_EQ(records[0].data.size(), sizeof(AudI3DL2Reverb));
  EXPECT_EQ(std::memcmp(records[0].data.data(), &kAudDefaultReverbPreset, sizeof(AudI3DL2Reverb)), 0);

  AudI3DL2Reverb preset = kAudDefaultReverbPreset;
  preset.lRoom = -1000;
  preset.lRoomHF = -100;
  preset.flDecayTime = 1.6f;
  std::memcpy(&body->m_Preset, &preset, sizeof(preset));
  struct Kind {
    std::uint32_t flag;
    GUID set;
    ULONG id;
    std::size_t bytes;
  } const kinds[] = {{kAudOutputI3DL2, DSPROPSETID_I3DL2_ListenerProperties, 0, 48},
                     {kAudOutputEax1, DSPROPSETID_EAX_ReverbProperties, 0, 16},
                     {kAudOutputEax2, DSPROPSETID_EAX20_ListenerProperties, 1, 56}};
  for (const Kind& kind : kinds) {
    // Swaps the reverb kind by hand and marks the preset as changed; the update sends the preset
    // in that kind's format and clears the mark.
    body->m_Flags.store((flags & ~kAudOutputReverbKinds) | kind.flag | kAudOutputPresetChanged);
    AudInstancePostUpdate(output, false);
    EXPECT_EQ(body->m_Flags.load() & kAudOutputPresetChanged, 0u);
    records = TakePropertyRecords(body->m_pDevice);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].set == kind.set);
    EXPECT_EQ(records[0].id, kind.id);
    ASSERT_EQ(records[0].data.size(), kind.bytes);
    // 14 words hold the largest record, the 56 bytes of EAX 2; the others are 4 and 12 words.
    std::uint32_t words[14];
    std::memcpy(words, records[0].data.data(), kind.bytes);
    float f;
    if (kind.flag == kAudOutputEax1) {
      // The same choice as in the environment table: room HF -100 with a decay of 1.6 gives 20.
      EXPECT_EQ(words[0], 20u) << "parking lot";
      std::memcpy(&f, &words[2], 4);
      EXPECT_FLOAT_EQ(f, 1.6f);
    } else if (kind.flag == kAudOutputEax2) {
      EXPECT_EQ(static_cast<std::int32_t>(words[0]), -1000);
      EXPECT_EQ(words[9], 20u) << "environment";
      std::memcpy(&f, &words[10], 4);
      EXPECT_FLOAT_EQ(f, 1.0f) << "size = density x 0.01";
      std::memcpy(&f, &words[12], 4);
      EXPECT_FLOAT_EQ(f, -5.0f) << "air absorption";
      EXPECT_EQ(words[13], 0u);
    } else {
      // I3DL2 is the preset's own format, so it goes out byte for byte, without a chosen
      // environment.
      EXPECT_EQ(std::memcmp(words, &preset, 48), 0);
    }
  }
}

TEST_F(OutputTest, SpeakerModeIsWrittenAtTheNextUpdateAndSevenAsStereo) {
  AudOutputSettings settings = Settings();
  AudInstance* const output = MakeOutput(&settings);
  ASSERT_NE(output, nullptr);
  for (const std::int32_t mode : {5, 7}) {
    // The call just marks the change; the device keeps its old configuration until the
    // post-update.
    AudOutputSetSpeakerMode(output, mode);
    EXPECT_NE(Body(output)->m_Flags.load() & kAudOutputSpeakersChanged, 0u);
    AudInstancePostUpdate(output, false);
    EXPECT_EQ(Body(output)->m_Flags.load() & kAudOutputSpeakersChanged, 0u);
    DWORD config = 0;
    ASSERT_EQ(Body(output)->m_pDevice->GetSpeakerConfig(&config), DS_OK);
    // The macro strips the speaker geometry, which DirectSound packs into the same word.
    EXPECT_EQ(DSSPEAKER_CONFIG(config), mode == 5 ? DSSPEAKER_5POINT1 : DSSPEAKER_STEREO);
  }
  EXPECT_EQ(AudOutputGetSpeakerMode(output), 1);
}

TEST_F(OutputTest, ListenerChangesAreSentNegatedOrClearedUnderSoftware3D) {
  TestBackendOptions options;
  options.backend = SoundBackend::Capture;
  options.hardwareBuffers = 8;
  SetTestBackendOptions(options);
  AudOutputSettings settings = Settings();
  settings.m_u32HardwareCapable = 0;
  AudInstance* const output = MakeOutput(&settings);
  // A new listener starts with its changes marked, so the first update sends its values without
  // further help.
  AudInstance* const listener = AudListenerCreate(0, 0, 0);
  ASSERT_NE(output, nullptr);
  ASSERT_NE(listener, nullptr);
  auto* ear = static_cast<AudListenerBody*>(listener->m_pBody);
  ear->m_Position = AudVector{3.0f, 4.0f, 5.0f};
  ear->m_At = AudVector{1.0f, 0.0f, 0.0f};
  AudOutputSetListener(output, listener);
  AudInstancePostUpdate(output, false);
  EXPECT_EQ(ear->m_u32Changes, 0u);
  DS3DLISTENER sent{};
  // DirectSound requires the size to be filled in before the structure is passed.
  sent.dwSize = sizeof(sent);
  ASSERT_EQ(Body(output)->m_Listener3D.m_pListener->GetAllParameters(&sent), DS_OK);
  // The x axis is mirrored on the way to DirectSound, for position and orientation alike, while y
  // passes unchanged.
  EXPECT_EQ(sent.vPosition.x, -3.0f);
  EXPECT_EQ(sent.vPosition.y, 4.0f);
  EXPECT_EQ(sent.vOrientFront.x, -1.0f);
  EXPECT_EQ(sent.flRolloffFactor, 10.0f);

  AudOutputSettings software = Settings();
  software.m_u32Software3D = 1;
  AudInstance* const other = MakeOutput(&software);
  ASSERT_NE(other, nullptr);
  // The first output's update cleared the marks, so they are set again to see what the second does
  // with them. Under software 3D there is no device listener to send to, but the marks are cleared
  // all the same.
  ear->m_u32Changes = kAudListenerInitialChanges;
  AudOutputSetListener(other, listener);
  AudInstancePostUpdate(other, false);
  EXPECT_EQ(ear->m_u32Changes, 0u);
  // Both outputs live until TearDown, so they must let go of the listener before it is destroyed
  // here.
  AudOutputSetListener(output, nullptr);
  AudOutputSetListener(other, nullptr);
  AudDestroyInstance(listener, nullptr, nullptr);
}

TEST_F(OutputTest, AStreamerWithoutAnOutputMakesOneAndTakesItAlong) {
  EXPECT_EQ(CountOutputs(), 0u);
  // The null output makes the streamer create its own. The requested 22050 Hz gives way to that
  // output's 48000, so a 20 ms period is 960 frames.
  const AudBufferStreamerSettings settings{nullptr, 48, 22050, 20};
  AudInstance* const streamer = AudBufferStreamerCreate(&settings, 0, nullptr, nullptr);
  ASSERT_NE(streamer, nullptr);
  auto* body = static_cast<AudBufferStreamer*>(streamer->m_pBody);
  EXPECT_EQ(CountOutputs(), 1u);
  EXPECT_EQ(body->m_u32SampleRate, 48000u) << "the output's rate";
  EXPECT_EQ(body->m_u32FramesPerPeriod, 960u);
  EXPECT_EQ(Body(body->m_pOutput)->m_Client.m_pUser, body) << "registered as the output's client";
  // An output made by the streamer belongs to it and is destroyed along with it.
  AudDestroyInstance(streamer, nullptr, nullptr);
  EXPECT_EQ(CountOutputs(), 0u);

  const AudBufferStreamerSettings zero{nullptr, 48, 48000, 0};
  EXPECT_EQ(AudBufferStreamerCreate(&zero, 0, nullptr, nullptr), nullptr) << "a period of 0 fails the create";
  EXPECT_EQ(CountOutputs(), 0u) << "and leaves nothing behind";
}

TEST_F(OutputTest, TheStreamerPeriodSaturatesAnEmptyMixToSilence) {
  AudInstance* const output = MakeOutput(nullptr);
  ASSERT_NE(output, nullptr);
  AudInstance* const streamer = Body(output)->m_pStreamer;
  ASSERT_NE(streamer, nullptr);
  auto* body = static_cast<AudBufferStreamer*>(streamer->m_pBody);
  // Leftovers of this fill would show up as samples of 0x5555, so silence cannot come from old
  // memory that merely happened to be zero.
  std::memset(body->m_pBlock, 0x55, 2 * AudStreamerPeriodBytes(80, 48000));
  const AudStreamBuffers* record = AudBufferStreamerPeriod(body);
  ASSERT_EQ(record->m_u32Count, 2u);
  EXPECT_EQ(record->m_ppBuffers[0], body->m_pMainOut);
  EXPECT_EQ(record->m_ppBuffers[1], body->m_pBlock);
  const auto* main = static_cast<const std::int16_t*>(record->m_ppBuffers[0]);
  // Two samples for each frame, as the output is interleaved stereo.
  EXPECT_TRUE(std::all_of(main, main + body->m_u32FramesPerPeriod * 2, [](std::int16_t s) { return s == 0; }));
}

// A stream client for the refill tests: a dry ramp and, once, an impulse on the send.
struct TestClient {
  std::vector<std::int16_t> m_Dry;
  std::vector<std::int16_t> m_Wet;
  // Buffer 0 is the dry block and buffer 1 the wet send. m_Record points at this array inside the
  // same object, so a client must not be copied or moved.
  void* m_apBuffers[2];
  AudStreamBuffers m_Record{2, m_apBuffers};
  // Atomic because the output thread may run the callback while the test reads the count.
  std::atomic<std::uint32_t> m_Calls{0};
  std::int16_t m_i16DryValue = 0;
  bool m_bImpulse = false;

  // The size is in bytes of 16-bit samples: 3840 bytes are 1920 samples, or 960 stereo frames.
  explicit TestClient(std::uint32_t bytes) : m_Dry(bytes / 2), m_Wet(bytes / 2) {
    m_apBuffers[0] = m_Dry.data();
    m_apBuffers[1] = m_Wet.data();
  }
  static const AudStreamBuffers* Period(void* user) {
    auto* self = static_cast<TestClient*>(user);
    // The count before the increment, so the first call sees 0 and is the one that may carry the
    // impulse.
    const std::uint32_t call = self->m_Calls.fetch_add(1);
    std::fill(self->m_Dry.begin(), self->m_Dry.end(), self->m_i16DryValue);
    std::fill(self->m_Wet.begin(), self->m_Wet.end(), 0);
    // One frame, on both channels; the wet block is cleared at each call, so the impulse does not
    // repeat.
    if (self->m_bImpulse && call == 0) self->m_Wet[0] = self->m_Wet[1] = 30000;
    return &self->m_Record;
  }
};

TEST_F(OutputTest, RefillWritesTheClientsBlocksBehindThePlayCursor) {
  AudOutputSettings settings = Settings();
  settings.m_u32HardwareCapable = 0;  // no software effects: the dry data goes out as it is
  AudInstance* const output = MakeOutput(&settings);
  ASSERT_NE(output, nullptr);
  TestClient client(3840);
  client.m_i16DryValue = 1234;
  const AudStreamClient record{TestClient::Period, &client, 3840};
  // The output keeps a pointer to the client, which dies before TearDown destroys the output. A
  // test must therefore detach it or stop the output thread before it returns.
  ASSERT_EQ(AudOutputSetStreamClient(output, &record), 1);
  AudOutputBody* const body = Body(output);
  // Stop the thread's own refills so that the steps below are the only ones.
  AudOutputStopThread(body);
  // The thread may have asked for blocks before it stopped, so later counts are compared with this
  // one rather than with 0.
  const std::uint32_t before = client.m_Calls.load();
  AudOutputRefill(body);
  EXPECT_EQ(client.m_Calls.load(), before) << "nothing to write while block 0 plays";
  // 960 frames are one block of 3840 bytes. The play cursor enters the second block and frees the
  // first for writing.
  ASSERT_TRUE(Advance(body->m_pDevice, 960));
  AudOutputRefill(body);
  EXPECT_EQ(client.m_Calls.load(), before + 1);
  EXPECT_EQ(body->m_u32WriteCursor, 3840u);
  ASSERT_TRUE(Advance(body->m_pDevice, 960 * 2));
  AudOutputRefill(body);
  // Two more blocks bring the play cursor round the ring to the block where the write cursor
  // already stands, so this refill moves nothing.
  EXPECT_EQ(body->m_u32WriteCursor, 3840u);
  const std::vector<std::int16_t> captured = GetCapturedSamples(body->m_pDevice);
  ASSERT_EQ(captured.size(), 960u * 3 * 2);
  EXPECT_EQ(captured[0], 0) << "the first block played the silence of the start";
  // Index 3840 counts samples: 1920 stereo frames, the start of the third block. By then the ring
  // has come back to its first block, which the client has filled.
  EXPECT_EQ(captured[960 * 4], 1234) << "the third block plays the client's first";
  EXPECT_EQ(AudOutputSetStreamClient(output, nullptr), 1);
  EXPECT_EQ(body->m_Stream.m_pBuffer, nullptr);
  const AudStreamClient empty{TestClient::Period, &client, 0};
  EXPECT_EQ(AudOutputSetStreamClient(output, &empty), 0) << "a block of 0 bytes";
}

TEST_F(OutputTest, AnImpulseOnTheSendPathLeavesAReverbTailInTheCapture) {
  AudInstance* const output = MakeOutput(nullptr);
  ASSERT_NE(output, nullptr);
  AudOutputBody* const body = Body(output);
  TestClient client(3840);
  client.m_bImpulse = true;
  const AudStreamClient record{TestClient::Period, &client, 3840};
  // Replaces the streamer's client with the test's own, so the dry path stays silent and sound can
  // only come from the reverb.
  ASSERT_EQ(AudOutputSetStreamClient(output, &record), 1);
  EXPECT_EQ(body->m_u32RingBytes, 3840u * 5) << "20 ms blocks gather 100 ms for the reverb";
  AudOutputStopThread(body);
  AudI3DL2Reverb hall = kAudDefaultReverbPreset;
  // Levels of 0 mean no attenuation, which keeps a single impulse loud enough to survive as 16-bit
  // samples.
  hall.lRoom = 0;
  hall.lRoomHF = 0;
  hall.lReverb = 0;
  hall.flDecayTime = 1.0f;
  std::memcpy(&body->m_Preset, &hall, sizeof(hall));
  // Setting just this bit leaves the flags that describe the mixing path intact; the post-update
  // then hands the new preset over.
  body->m_Flags.fetch_or(kAudOutputPresetChanged);
  AudInstancePostUpdate(output, false);
  // 50 blocks of 20 ms make one second. Refilling after each block keeps the ring supplied without
  // the thread.
  for (int step = 0; step < 50; ++step) {
    ASSERT_TRUE(Advance(body->m_pDevice, 960));
    AudOutputRefill(body);
  }
  const std::vector<std::int16_t> captured = GetCapturedSamples(body->m_pDevice);
  // Energy well after the impulse went in: the wet signal trails by one ring.
  double early = 0, late = 0;
  // The first 6 blocks, 120 ms, count as early: the wet signal has to gather 100 ms before any of
  // it can be played.
  for (std::size_t i = 0; i < captured.size(); ++i) {
    const double s = captured[i];
    (i < 960 * 2 * 6 ? early : late) += s * s;
  }
  EXPECT_EQ(early, 0.0) << "dry silence; the wet waits for the ring";
  EXPECT_GT(late, 0.0);
  // The tail lasts: energy in the last quarter of the reverb's second.
  double tail = 0;
  // Adds up blocks 20 to 29, from 400 to 600 ms, far behind the impulse, so a mere delayed copy of
  // it would not be enough.
  for (std::size_t i = 960 * 2 * 20; i < 960 * 2 * 30 && i < captured.size(); ++i) tail += double(captured[i]) * captured[i];
  EXPECT_GT(tail, 0.0);
}

// Atomic because the output thread reads the counter while the test moves it.
std::atomic<std::int64_t> g_Counter{0};
std::int64_t InjectedCounter() { return g_Counter.load(); }

TEST_F(OutputTest, TheOutputThreadFeedsTheCaptureAsTheCounterAdvances) {
  os::SetCounterForTest(&InjectedCounter, 48000);  // one tick per output frame
  g_Counter.store(0);
  TestBackendOptions options;
  options.backend = SoundBackend::Capture;
  // The device derives its play position from the counter, so the test moves time simply by
  // storing a value.
  options.followCounter = true;
  SetTestBackendOptions(options);
  AudOutputSettings settings = Settings();
  settings.m_u32HardwareCapable = 0;
  AudInstance* const output = MakeOutput(&settings);
  ASSERT_NE(output, nullptr);
  TestClient client(3840);
  client.m_i16DryValue = 77;
  const AudStreamClient record{TestClient::Period, &client, 3840};
  ASSERT_EQ(AudOutputSetStreamClient(output, &record), 1);
  // In the first step the counter reaches 1472, which completes two device periods, 1024 frames,
  // and so passes the block boundary at 960. Stopping at 960 would complete just one, 512 frames,
  // and no refill would be due.
  for (std::uint32_t step = 1; step <= 6; ++step) {
    // The capture takes whole device periods of 512 frames: half a period more
    // makes sure the play cursor has crossed into the next block.
    g_Counter.store(static_cast<std::int64_t>(step) * 960 + 512);
    // The thread looks every 10 ms; wait for the block it owes.
    for (int tries = 0; tries < 2000 && client.m_Calls.load() < step; ++tries) os::Sleep(1);
    // An exact count: besides a missing block, it catches a thread that asks for more than one
    // block for each step.
    ASSERT_EQ(client.m_Calls.load(), step);
  }
  // Detaches the client while it still exists and before the samples are examined.
  ASSERT_EQ(AudOutputSetStreamClient(output, nullptr), 1);
  const std::vector<std::int16_t> captured = GetCapturedSamples(Body(output)->m_pDevice);
  ASSERT_GE(captured.size(), 960u * 2 * 6);
  // The start of the sixth block, long after the silence the ring began with.
  EXPECT_EQ(captured[960 * 2 * 5], 77);
}

// On the frame clock a capture device is stepped by the frames: no output
// thread runs, the counter (real time) moves nothing, and each step renders
// the periods its time makes due and refills every 10 ms of it.
TEST_F(OutputTest, OnTheFrameClockTheOutputFollowsItsStepsNotTheCounter) {
  os::SetCounterForTest(&InjectedCounter, 48000);
  g_Counter.store(0);
  // Set before the output is made and taken away once the client is in place. The checks that
  // follow show that the output stays stepped, so the choice is made at setup and not at each
  // step.
  os::SetFrameClockForTest(16);
  TestBackendOptions options;
  options.backend = SoundBackend::Capture;
  options.followCounter = true;
  SetTestBackendOptions(options);
  AudOutputSettings settings = Settings();
  settings.m_u32HardwareCapable = 0;
  AudInstance* const output = MakeOutput(&settings);
  ASSERT_NE(output, nullptr);
  TestClient client(3840);
  client.m_i16DryValue = 77;
  const AudStreamClient record{TestClient::Period, &client, 3840};
  ASSERT_EQ(AudOutputSetStreamClient(output, &record), 1);
  os::SetFrameClockForTest(0);
  AudOutputBody* const body = Body(output);
  EXPECT_TRUE(AudOutputIsStepped(output));
  EXPECT_TRUE(AudAnyOutputStepped());
  EXPECT_EQ(body->m_Thread.m_pHandle, nullptr) << "no output thread";
  ASSERT_EQ(GetDeviceRate(body->m_pDevice), 48000u);
  g_Counter.store(48000);  // a second of real time: nothing follows it
  DWORD play = 0, write = 0;
  ASSERT_EQ(body->m_Stream.m_pBuffer->GetCurrentPosition(&play, &write), DS_OK);
  // With followCounter on, a device running on the counter would have moved by 48000 frames here.
  EXPECT_EQ(play, 0u);
  EXPECT_TRUE(GetCapturedSamples(body->m_pDevice).empty());
  // 100 ms in steps of 16 ms and a last one of 4: 4800 frames due, 9 whole periods of 512.
  for (int frame = 0; frame < 6; ++frame) AudStreamStep(output, 16);
  // This completes 100 ms: 4800 frames are due, of which nine periods make 4608, and the remaining
  // 192 wait for a later step.
  AudStreamStep(output, 4);
  const std::vector<std::int16_t> captured = GetCapturedSamples(body->m_pDevice);
  ASSERT_EQ(captured.size(), 512u * 9 * 2);
  // At 20 ms one whole period, 512 frames, has played, which is short of the block's 960. At 30 ms
  // it is 1024, and the first refill happens. The later ones follow at 2048, 3072 and 4096 frames,
  // past the boundaries at 1920, 2880 and 3840.
  EXPECT_EQ(client.m_Calls.load(), 4u) << "refills at 30, 50, 70 and 90 ms, as the cursor crosses into each next block";
  EXPECT_EQ(captured[0], 0);
  EXPECT_EQ(captured[960 * 2 * 2], 77) << "the third block plays the client's first";
  ASSERT_EQ(AudOutputSetStreamClient(output, nullptr), 1);
  // An output without a client no longer counts as stepped, even though it still exists.
  EXPECT_FALSE(AudAnyOutputStepped());
}

}  // namespace
}  // namespace audtest
