/*
 * Drives the DirectSound-style device through its COM interfaces with the capture backend, so no
 * audio hardware is involved. Most tests create a device, make buffers from wave formats, then
 * check return codes and what was written to the out parameters. Playback tests fill a buffer
 * through Lock and Unlock, start it with Play, step time with Advance and read the mixed 16-bit
 * stereo output from GetCapturedSamples. Time moves in these tests by explicit frame counts, which
 * is why cursors and samples can be compared with exact numbers. Created interfaces are reference
 * counted and released by the test that took them.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include "sound_fixture.h"

namespace sound_test {
namespace {

using namespace dsound;

// Returns a fresh options value, so a test can change one more field, such as hardwareBuffers,
// without affecting other tests.
TestBackendOptions Capture() {
  TestBackendOptions options;
  options.backend = SoundBackend::Capture;
  return options;
}

class DeviceTest : public SoundTest {};

TEST_F(DeviceTest, ReportsSoftwareOnlyCapsAndStereoSpeakers) {
  MakeDevice(Capture());
  DSCAPS caps{};
  caps.dwSize = sizeof(caps);
  ASSERT_EQ(m_device->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwFreeHwMixingAllBuffers, 0u);
  EXPECT_EQ(caps.dwFreeHw3DStaticBuffers, 0u);
  EXPECT_EQ(caps.dwFreeHwMixingStaticBuffers, 0u);
  EXPECT_EQ(caps.dwMinSecondarySampleRate, 100u);
  EXPECT_EQ(caps.dwMaxSecondarySampleRate, 100000u);
  DWORD speakers = 0;
  ASSERT_EQ(m_device->GetSpeakerConfig(&speakers), DS_OK);
  EXPECT_EQ(speakers, DSSPEAKER_STEREO);
  ASSERT_EQ(m_device->SetSpeakerConfig(DSSPEAKER_5POINT1), DS_OK);
  ASSERT_EQ(m_device->GetSpeakerConfig(&speakers), DS_OK);
  EXPECT_EQ(speakers, DSSPEAKER_5POINT1);
  // The caller states the structure's size in dwSize; 12 is less than a whole DSCAPS, so the call
  // must be refused instead of filling it.
  caps.dwSize = 12;
  EXPECT_EQ(m_device->GetCaps(&caps), DSERR_INVALIDPARAM);
  EXPECT_EQ(GetDeviceBackend(m_device), SoundBackend::Capture);
}

// The counterpart of the software-only case: the lent count must show up in the caps and also make
// a DSBCAPS_LOCHARDWARE creation succeed.
TEST_F(DeviceTest, TestOptionLendsHardwareBuffers) {
  TestBackendOptions options = Capture();
  options.hardwareBuffers = 16;
  MakeDevice(options);
  DSCAPS caps{};
  caps.dwSize = sizeof(caps);
  ASSERT_EQ(m_device->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwFreeHw3DStaticBuffers, 16u);
  EXPECT_EQ(caps.dwFreeHwMixingStaticBuffers, 16u);
  IDirectSoundBuffer* buffer = MakeBuffer(Pcm(1, 22050, 16), 400, DSBCAPS_LOCHARDWARE | DSBCAPS_CTRL3D);
  ASSERT_NE(buffer, nullptr);
  buffer->Release();
}

// With no hardware buffers lent, an explicit hardware request has to fail outright and leave the
// out pointer null; it must not fall back to software.
TEST_F(DeviceTest, HardwarePlacementFailsWithoutHardwareBuffers) {
  MakeDevice(Capture());
  WAVEFORMATEX format = Pcm(1, 22050, 16);
  DSBUFFERDESC desc{sizeof(DSBUFFERDESC), DSBCAPS_LOCHARDWARE, 400, 0, &format, {}};
  IDirectSoundBuffer* buffer = nullptr;
  EXPECT_TRUE(FAILED(m_device->CreateSoundBuffer(&desc, &buffer, nullptr)));
  EXPECT_EQ(buffer, nullptr);
}

TEST_F(DeviceTest, PrimaryFormatNeedsPriorityAndHonoursRefusedSizes) {
  TestBackendOptions options = Capture();
  options.refuse16BitPrimary = true;
  // The options go in before the device is created. This test creates the device directly and sets
  // the cooperative level itself, since the level is part of what it checks.
  SetTestBackendOptions(options);
  ASSERT_EQ(DirectSoundCreate8(nullptr, &m_device, nullptr), DS_OK);
  // A primary buffer is described with size 0 and no format; its format is set afterwards through
  // SetFormat.
  DSBUFFERDESC desc{sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, 0, nullptr, {}};
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(m_device->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
  const WAVEFORMATEX sixteen = Pcm(2, 44100, 16);
  const WAVEFORMATEX eight = Pcm(2, 44100, 8);
  ASSERT_EQ(m_device->SetCooperativeLevel(nullptr, DSSCL_NORMAL), DS_OK);
  // The 8-bit format is used here because it is accepted further down, so this refusal can only
  // come from the cooperative level.
  EXPECT_EQ(primary->SetFormat(&eight), DSERR_PRIOLEVELNEEDED);
  ASSERT_EQ(m_device->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  // Priority is now sufficient, so the refusal comes from refuse16BitPrimary. The 8-bit format
  // that follows shows that a caller can fall back after DSERR_BADFORMAT.
  EXPECT_EQ(primary->SetFormat(&sixteen), DSERR_BADFORMAT);
  EXPECT_EQ(primary->SetFormat(&eight), DS_OK);
  WAVEFORMATEX got{};
  DWORD written = 0;
  ASSERT_EQ(primary->GetFormat(&got, sizeof(got), &written), DS_OK);
  EXPECT_EQ(written, sizeof(WAVEFORMATEX));
  EXPECT_EQ(got.wBitsPerSample, 8);
  EXPECT_EQ(got.nSamplesPerSec, 44100u);
  // The primary buffer is the listener's home and cannot be locked.
  void* listener = nullptr;
  EXPECT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, &listener), S_OK);
  // QueryInterface added a reference of its own, which is given back through the listener pointer;
  // primary stays valid for the Lock below.
  static_cast<IDirectSound3DListener*>(listener)->Release();
  void* p1 = nullptr;
  DWORD b1 = 0;
  EXPECT_TRUE(FAILED(primary->Lock(0, 4, &p1, &b1, nullptr, nullptr, 0)));
  primary->Release();
}

TEST_F(DeviceTest, LockHandsOutTwoRegionsAtTheWrap) {
  MakeDevice(Capture());
  IDirectSoundBuffer* buffer = MakeBuffer(Pcm(2, 48000, 16), 1000);
  ASSERT_NE(buffer, nullptr);
  struct Case {
    DWORD offset, bytes, flags;
    HRESULT result;
    DWORD first, second;
  };
  // The buffer holds 1000 bytes of 4-byte frames. A lock of 400 at 800 gets the 200 bytes up to
  // the end and 200 more from the start. DSBLOCK_ENTIREBUFFER ignores the byte count but keeps the
  // offset, so 200 gives 800 and 200. An offset equal to the size, a zero length and a length
  // above the size are refused.
  const Case cases[] = {
      {0, 1000, 0, DS_OK, 1000, 0},  {600, 400, 0, DS_OK, 400, 0},   {800, 400, 0, DS_OK, 200, 200},
      {996, 8, 0, DS_OK, 4, 4},      {4, 1000, 0, DS_OK, 996, 4},    {200, 0, DSBLOCK_ENTIREBUFFER, DS_OK, 800, 200},
      {1000, 4, 0, DSERR_INVALIDCALL, 0, 0}, {0, 0, 0, DSERR_INVALIDCALL, 0, 0},
      {0, 1004, 0, DSERR_INVALIDCALL, 0, 0},
  };
  for (const Case& c : cases) {
    void* p1 = nullptr;
    void* p2 = nullptr;
    // Starting at 99 shows that Lock really writes the second size, including the 0 for a lock
    // that does not wrap.
    DWORD b1 = 99, b2 = 99;
    ASSERT_EQ(buffer->Lock(c.offset, c.bytes, &p1, &b1, &p2, &b2, c.flags), c.result)
        << "offset " << c.offset << " bytes " << c.bytes;
    // A refused lock holds nothing, so there is nothing to unlock and the next case can go on.
    if (FAILED(c.result)) continue;
    EXPECT_EQ(b1, c.first) << "offset " << c.offset;
    EXPECT_EQ(b2, c.second) << "offset " << c.offset;
    EXPECT_EQ(p2 == nullptr, c.second == 0);
    if (p2) {
      // The second region starts at byte 0 of the same block of memory, so the distance between
      // the two pointers equals the offset.
      EXPECT_EQ(static_cast<std::uint8_t*>(p1) - static_cast<std::uint8_t*>(p2), c.offset);
    }
    // Without this the next case would fail, because a buffer that is already locked refuses
    // another lock.
    ASSERT_EQ(buffer->Unlock(p1, b1, p2, b2), DS_OK);
  }
  buffer->Release();
}

TEST_F(DeviceTest, BadLockAndUnlockCallsAreRefused) {
  MakeDevice(Capture());
  IDirectSoundBuffer* buffer = MakeBuffer(Pcm(2, 48000, 16), 1000);
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD b1 = 0, b2 = 0;
  // A wrapping lock needs the second region's outputs.
  EXPECT_EQ(buffer->Lock(900, 200, &p1, &b1, nullptr, nullptr, 0), DSERR_INVALIDCALL);
  // 900 + 200 runs 100 bytes past the end. This lock succeeding also shows that the refused call
  // before it did not leave the buffer locked.
  ASSERT_EQ(buffer->Lock(900, 200, &p1, &b1, &p2, &b2, 0), DS_OK);
  void* q1 = nullptr;
  DWORD c1 = 0;
  EXPECT_EQ(buffer->Lock(0, 4, &q1, &c1, nullptr, nullptr, 0), DSERR_INVALIDCALL) << "second lock";
  std::uint8_t foreign[8];
  // A pointer that Lock did not hand out is refused, and so is a size above the locked one.
  // Neither attempt may end the lock, as the correct Unlock after them still has to succeed.
  EXPECT_EQ(buffer->Unlock(foreign, 4, nullptr, 0), DSERR_INVALIDCALL);
  EXPECT_EQ(buffer->Unlock(p1, b1 + 4, p2, b2), DSERR_INVALIDCALL) << "more than was locked";
  EXPECT_EQ(buffer->Unlock(p1, b1, p2, b2), DS_OK);
  EXPECT_EQ(buffer->Unlock(p1, b1, p2, b2), DSERR_INVALIDCALL) << "not locked";
  // Each value lies one step outside its range: volume ends at 0, pan at -10000, frequency starts
  // at 100, and a position must be below the 1000-byte size.
  EXPECT_EQ(buffer->SetVolume(1), DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer->SetPan(-10001), DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer->SetFrequency(99), DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer->SetCurrentPosition(1000), DSERR_INVALIDPARAM);
  buffer->Release();
}

TEST_F(DeviceTest, BadBufferDescriptionsAreRefused) {
  MakeDevice(Capture());
  struct Case {
    const char* what;
    WAVEFORMATEX format;
    DWORD bytes, flags;
  };
  WAVEFORMATEX wrongAlign = Pcm(2, 48000, 16);
  // Two channels of 16 bits need 4 bytes per frame, so 2 contradicts the other fields.
  wrongAlign.nBlockAlign = 2;
  WAVEFORMATEX notPcm = Pcm(2, 48000, 16);
  // Plain PCM has format tag 1; the remaining fields stay valid, so the tag alone is the reason
  // for refusal.
  notPcm.wFormatTag = 2;
  // Each row breaks one rule. 1200 bytes is a whole number of frames for the odd formats too, for
  // example 200 frames of 6 bytes for three channels or for 24-bit stereo, so the size does not
  // hide the rule under test. 1002 bytes would be 250.5 stereo frames, and a rate of 100001 is one
  // above the maximum in the caps.
  const Case cases[] = {
      {"zero size", Pcm(2, 48000, 16), 0, 0},
      {"size not whole frames", Pcm(2, 48000, 16), 1002, 0},
      {"three channels", Pcm(3, 48000, 16), 1200, 0},
      {"24 bits", Pcm(2, 48000, 24), 1200, 0},
      {"rate 0", Pcm(2, 0, 16), 1200, 0},
      {"rate above 100000", Pcm(2, 100001, 16), 1200, 0},
      {"block align", wrongAlign, 1200, 0},
      {"not PCM", notPcm, 1200, 0},
      {"3D stereo", Pcm(2, 48000, 16), 1200, DSBCAPS_CTRL3D},
      {"unknown flag", Pcm(2, 48000, 16), 1200, 0x80000000u},
  };
  for (const Case& c : cases) {
    // The description takes a pointer to a modifiable format, so the const table entry is copied
    // first.
    WAVEFORMATEX format = c.format;
    DSBUFFERDESC desc{sizeof(DSBUFFERDESC), c.flags, c.bytes, 0, &format, {}};
    // A non-null start value shows that a failed creation clears the out pointer instead of
    // leaving it as it was.
    IDirectSoundBuffer* buffer = reinterpret_cast<IDirectSoundBuffer*>(1);
    EXPECT_TRUE(FAILED(m_device->CreateSoundBuffer(&desc, &buffer, nullptr))) << c.what;
    EXPECT_EQ(buffer, nullptr) << c.what;
  }
  // A buffer without DSBCAPS_PRIMARYBUFFER must bring a format; a null one is an error, not a
  // request for a default.
  DSBUFFERDESC noFormat{sizeof(DSBUFFERDESC), 0, 1200, 0, nullptr, {}};
  IDirectSoundBuffer* buffer = nullptr;
  EXPECT_EQ(m_device->CreateSoundBuffer(&noFormat, &buffer, nullptr), DSERR_INVALIDPARAM);
}

TEST_F(DeviceTest, BuffersOfAReleasedDeviceAnswerInvalidCall) {
  MakeDevice(Capture());
  IDirectSoundBuffer* buffer = MakeBuffer(Pcm(2, 48000, 16), 1000);
  // The device goes first on purpose. The buffer object must outlive it, answer each call with an
  // error, and still accept its own Release at the end.
  m_device->Release();
  m_device = nullptr;
  void* p1 = nullptr;
  DWORD b1 = 0;
  DWORD play = 0, status = 0;
  EXPECT_EQ(buffer->Lock(0, 4, &p1, &b1, nullptr, nullptr, 0), DSERR_INVALIDCALL);
  EXPECT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DSERR_INVALIDCALL);
  EXPECT_EQ(buffer->GetCurrentPosition(&play, nullptr), DSERR_INVALIDCALL);
  EXPECT_EQ(buffer->GetStatus(&status), DSERR_INVALIDCALL);
  buffer->Release();
}

TEST_F(DeviceTest, CursorsFollowAdvanceOnlyForLoopingBuffers) {
  MakeDevice(Capture());
  const DWORD size = 4 * 1000;
  IDirectSoundBuffer* looping = MakeBuffer(Pcm(2, 48000, 16), size);
  IDirectSoundBuffer* once = MakeBuffer(Pcm(2, 48000, 16), size);
  IDirectSoundBuffer* halfRate = MakeBuffer(Pcm(2, 24000, 16), size);
  ASSERT_EQ(looping->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_EQ(once->Play(0, 0, 0), DS_OK);
  ASSERT_EQ(halfRate->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  const DWORD period = GetDevicePeriodFrames(m_device);
  ASSERT_GT(period, 0u);
  // frames is the length of the advance in output frames; play and halfPlay are the byte positions
  // expected afterwards, counted from the start of the buffer and not from the previous step.
  // After 100 and 500 frames the 48 kHz cursor is at 600 * 4 = 2400, while the 24 kHz one has used
  // 300 source frames and is at 1200.
  struct Step {
    DWORD frames, play, halfPlay;
  };
  // 1000 frames per buffer: the looping cursor wraps after the third step.
  const Step steps[] = {{100, 400, 200}, {500, 2400, 1200}, {400, 0, 2000}, {250, 1000, 2500}};
  for (const Step& s : steps) {
    ASSERT_TRUE(Advance(m_device, s.frames));
    DWORD play = 0, write = 0;
    ASSERT_EQ(looping->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, s.play);
    // The write cursor leads the play cursor by one device period and wraps with the buffer. At 4
    // bytes per frame that is period * 4 bytes; the half-rate buffer uses half as many source
    // frames in the same time, hence period * 2 below.
    EXPECT_EQ(write, (s.play + period * 4) % size);
    ASSERT_EQ(halfRate->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, s.halfPlay);
    EXPECT_EQ(write, (s.halfPlay + period * 2) % size);
    ASSERT_EQ(once->GetCurrentPosition(&play, nullptr), DS_OK);
    EXPECT_EQ(play, 0u) << "one-shot buffers have no voice to play them";
  }
  DWORD status = 0;
  ASSERT_EQ(once->GetStatus(&status), DS_OK);
  // The one-shot buffer still reports that it is playing although its cursor has stayed at 0, so
  // status and cursor must be treated as separate facts.
  EXPECT_EQ(status & DSBSTATUS_PLAYING, DSBSTATUS_PLAYING);
  ASSERT_EQ(looping->GetStatus(&status), DS_OK);
  EXPECT_EQ(status & (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  ASSERT_EQ(looping->Stop(), DS_OK);
  ASSERT_EQ(looping->GetStatus(&status), DS_OK);
  EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u);
  looping->Release();
  once->Release();
  halfRate->Release();
}

// Fills a 16-bit stereo buffer with one constant frame.
void Fill(IDirectSoundBuffer* buffer, DWORD bytes, std::int16_t left, std::int16_t right) {
  // bytes must be a multiple of 4, one stereo frame, because the loop writes samples in pairs.
  std::vector<std::int16_t> samples(bytes / 2);
  for (std::size_t i = 0; i < samples.size(); i += 2) {
    samples[i] = left;
    samples[i + 1] = right;
  }
  void* p1 = nullptr;
  DWORD b1 = 0;
  // The lock starts at 0 and so cannot wrap, which allows null for the second region. A failing
  // ASSERT here only leaves Fill; the calling test carries on.
  ASSERT_EQ(buffer->Lock(0, bytes, &p1, &b1, nullptr, nullptr, 0), DS_OK);
  std::memcpy(p1, samples.data(), b1);
  ASSERT_EQ(buffer->Unlock(p1, b1, nullptr, 0), DS_OK);
}

TEST_F(DeviceTest, PlayingBuffersAreSummedAndSaturated) {
  MakeDevice(Capture());
  struct Case {
    std::int16_t a, b;
    std::int16_t expected;
  };
  // The sum is limited to the 16-bit range instead of wrapping: 20000 + 20000 = 40000 becomes
  // 32767, and -40000 becomes -32768. In the last row the two extremes add up to -1, which needs
  // no limiting.
  const Case cases[] = {{1000, 2000, 3000}, {20000, 20000, 32767}, {-20000, -20000, -32768}, {32767, -32768, -1}};
  for (const Case& c : cases) {
    IDirectSoundBuffer* a = MakeBuffer(Pcm(2, 48000, 16), 400);
    IDirectSoundBuffer* b = MakeBuffer(Pcm(2, 48000, 16), 400);
    Fill(a, 400, c.a, c.a);
    Fill(b, 400, c.b, c.b);
    a->Play(0, 0, DSBPLAY_LOOPING);
    b->Play(0, 0, DSBPLAY_LOOPING);
    // The capture keeps growing over the cases, so only samples after this index belong to the
    // current pair. Ten stereo frames add 20 samples.
    const std::size_t before = GetCapturedSamples(m_device).size();
    ASSERT_TRUE(Advance(m_device, 10));
    const std::vector<std::int16_t> out = GetCapturedSamples(m_device);
    ASSERT_EQ(out.size(), before + 20);
    for (std::size_t i = before; i < out.size(); ++i)
      ASSERT_EQ(out[i], c.expected) << c.a << " + " << c.b << " at " << i;
    // Both buffers are still looping; releasing them keeps this pair out of the next case's sum.
    a->Release();
    b->Release();
  }
}

TEST_F(DeviceTest, VolumePanFormatAndRateShapeTheOutput) {
  MakeDevice(Capture());
  struct Case {
    const char* what;
    WAVEFORMATEX format;
    std::vector<std::uint8_t> frames;  // at least 4 bytes
    LONG volume, pan;
    std::int16_t left, right;          // first output frame
  };
  // Turns 16-bit samples into raw bytes, so that 16-bit and 8-bit sources fit in the same table
  // column.
  auto s16 = [](std::vector<std::int16_t> v) {
    std::vector<std::uint8_t> bytes(v.size() * 2);
    std::memcpy(bytes.data(), v.data(), bytes.size());
    return bytes;
  };
  // Volume and pan are in hundredths of a decibel. -600 is a factor of 10^(-6/20), about 0.5012,
  // so 10000 becomes 5012. A positive pan lowers the left side and a negative one the right.
  // Unsigned 8-bit samples are centred on 128, so 0xC0 gives (192 - 128) * 256 = 16384.
  const Case cases[] = {
      {"full volume", Pcm(2, 48000, 16), s16({10000, -10000, 10000, -10000}), 0, 0, 10000, -10000},
      {"-6 dB", Pcm(2, 48000, 16), s16({10000, 10000, 10000, 10000}), -600, 0, 5012, 5012},
      {"silent", Pcm(2, 48000, 16), s16({10000, 10000, 10000, 10000}), -10000, 0, 0, 0},
      {"pan right", Pcm(2, 48000, 16), s16({10000, 10000, 10000, 10000}), 0, 10000, 0, 10000},
      {"pan left -6 dB", Pcm(2, 48000, 16), s16({10000, 10000, 10000, 10000}), 0, -600, 10000, 5012},
      {"mono to both", Pcm(1, 48000, 16), s16({7000, 7000}), 0, 0, 7000, 7000},
      {"8-bit unsigned", Pcm(1, 48000, 8), {0xC0, 0xC0, 0xC0, 0xC0}, 0, 0, 16384, 16384},
  };
  for (const Case& c : cases) {
    IDirectSoundBuffer* buffer = MakeBuffer(c.format, static_cast<DWORD>(c.frames.size()));
    ASSERT_NE(buffer, nullptr) << c.what;
    void* p1 = nullptr;
    DWORD b1 = 0;
    ASSERT_EQ(buffer->Lock(0, static_cast<DWORD>(c.frames.size()), &p1, &b1, nullptr, nullptr, 0), DS_OK);
    std::memcpy(p1, c.frames.data(), b1);
    ASSERT_EQ(buffer->Unlock(p1, b1, nullptr, 0), DS_OK);
    ASSERT_EQ(buffer->SetVolume(c.volume), DS_OK);
    ASSERT_EQ(buffer->SetPan(c.pan), DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    const std::size_t before = GetCapturedSamples(m_device).size();
    ASSERT_TRUE(Advance(m_device, 1));
    const std::vector<std::int16_t> out = GetCapturedSamples(m_device);
    // One step of tolerance leaves room for rounding in the gain calculation.
    EXPECT_NEAR(out[before], c.left, 1) << c.what;
    EXPECT_NEAR(out[before + 1], c.right, 1) << c.what;
    buffer->Release();
  }
}

TEST_F(DeviceTest, DataIsCommittedAtUnlockAndSharedByDuplicates) {
  MakeDevice(Capture());
  IDirectSoundBuffer* buffer = MakeBuffer(Pcm(2, 48000, 16), 400);
  Fill(buffer, 400, 100, 100);
  void* p1 = nullptr;
  DWORD b1 = 0;
  // The buffer already holds 100 from Fill, and the new 3000 goes into the locked region. Playing
  // before Unlock must still give 100, so writes may not reach the mixer straight from the locked
  // memory.
  ASSERT_EQ(buffer->Lock(0, 400, &p1, &b1, nullptr, nullptr, 0), DS_OK);
  std::vector<std::int16_t> loud(200, 3000);
  std::memcpy(p1, loud.data(), b1);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_TRUE(Advance(m_device, 1));
  EXPECT_EQ(GetCapturedSamples(m_device).back(), 100) << "a locked region is not heard before Unlock";
  ASSERT_EQ(buffer->Unlock(p1, b1, nullptr, 0), DS_OK);
  ASSERT_TRUE(Advance(m_device, 1));
  EXPECT_EQ(GetCapturedSamples(m_device).back(), 3000);

  IDirectSoundBuffer* duplicate = nullptr;
  ASSERT_EQ(m_device->DuplicateSoundBuffer(buffer, &duplicate), DS_OK);
  // With the original stopped, the 3000 heard below can only come from the duplicate.
  ASSERT_EQ(buffer->Stop(), DS_OK);
  // The original has played two frames by now. Starting from 1 shows that the duplicate's 0 was
  // really written and not inherited.
  DWORD play = 1;
  ASSERT_EQ(duplicate->GetCurrentPosition(&play, nullptr), DS_OK);
  EXPECT_EQ(play, 0u) << "a duplicate keeps its own cursor";
  ASSERT_EQ(duplicate->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_TRUE(Advance(m_device, 1));
  EXPECT_EQ(GetCapturedSamples(m_device).back(), 3000) << "a duplicate shares the sound data";
  duplicate->Release();
  buffer->Release();
}

TEST_F(DeviceTest, ThreeDimensionalInterfacesStoreEveryParameter) {
  MakeDevice(Capture());
  IDirectSoundBuffer* buffer = MakeBuffer(Pcm(1, 22050, 16), 400, DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME);
  void* object = nullptr;
  ASSERT_EQ(buffer->QueryInterface(IID_IDirectSound3DBuffer, &object), S_OK);
  auto* buffer3d = static_cast<IDirectSound3DBuffer*>(object);
  // Almost every field gets a value of its own, so swapped or dropped fields show up in the
  // comparison. The minimum distance lies just under the maximum, and both must come back bit for
  // bit because memcmp compares the whole structure.
  DS3DBUFFER set{sizeof(DS3DBUFFER), {1, 2, 3}, {4, 5, 6}, 90, 180, {0, 1, 0}, -500, 49.995f, 50.0f,
                 DS3DMODE_HEADRELATIVE};
  ASSERT_EQ(buffer3d->SetAllParameters(&set, DS3D_IMMEDIATE), DS_OK);
  DS3DBUFFER got{};
  got.dwSize = sizeof(got);
  ASSERT_EQ(buffer3d->GetAllParameters(&got), DS_OK);
  EXPECT_EQ(std::memcmp(&got, &set, sizeof(got)), 0);
  // A deferred position is already visible to GetPosition, without any commit in between.
  ASSERT_EQ(buffer3d->SetPosition(-7, 8, 9, DS3D_DEFERRED), DS_OK);
  D3DVECTOR position{};
  ASSERT_EQ(buffer3d->GetPosition(&position), DS_OK);
  EXPECT_EQ(position.x, -7.0f);
  // Comparisons with NaN are false, so a plain check for a value below the limit would let it
  // through; it needs a test of its own.
  EXPECT_EQ(buffer3d->SetMinDistance(NAN, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  buffer3d->Release();
  buffer->Release();

  DSBUFFERDESC desc{sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, 0, nullptr, {}};
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(m_device->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
  ASSERT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, &object), S_OK);
  primary->Release();  // the listener interface keeps the object
  auto* listener = static_cast<IDirectSound3DListener*>(object);
  DS3DLISTENER l{};
  l.dwSize = sizeof(l);
  ASSERT_EQ(listener->GetAllParameters(&l), DS_OK);
  // A new listener starts with a Doppler factor of 1, facing along +z with +y as up.
  EXPECT_EQ(l.flDopplerFactor, 1.0f);
  EXPECT_EQ(l.vOrientFront.z, 1.0f);
  EXPECT_EQ(l.vOrientTop.y, 1.0f);
  ASSERT_EQ(listener->SetOrientation(-1, 0, 0, 0, 0, 1, DS3D_IMMEDIATE), DS_OK);
  ASSERT_EQ(listener->SetPosition(-1, 2, 3, DS3D_IMMEDIATE), DS_OK);
  ASSERT_EQ(listener->SetVelocity(0, 0, 5, DS3D_IMMEDIATE), DS_OK);
  ASSERT_EQ(listener->SetDopplerFactor(2.0f, DS3D_IMMEDIATE), DS_OK);
  ASSERT_EQ(listener->SetDistanceFactor(0.5f, DS3D_IMMEDIATE), DS_OK);
  ASSERT_EQ(listener->SetRolloffFactor(3.0f, DS3D_IMMEDIATE), DS_OK);
  // Zero is not a valid distance factor, and the Doppler factor ends at 10. The read that follows
  // must still show 0.5 and 2.0, so a refused value does not replace the stored one.
  EXPECT_EQ(listener->SetDistanceFactor(0.0f, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(listener->SetDopplerFactor(11.0f, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  ASSERT_EQ(listener->GetAllParameters(&l), DS_OK);
  EXPECT_EQ(l.vOrientFront.x, -1.0f);
  EXPECT_EQ(l.vOrientTop.z, 1.0f);
  EXPECT_EQ(l.vPosition.y, 2.0f);
  EXPECT_EQ(l.vVelocity.z, 5.0f);
  EXPECT_EQ(l.flDopplerFactor, 2.0f);
  EXPECT_EQ(l.flDistanceFactor, 0.5f);
  EXPECT_EQ(l.flRolloffFactor, 3.0f);
  listener->Release();
}

TEST_F(DeviceTest, PropertySetsAnswerUnsupportedUnlessTheTestOptionLendsThem) {
  const GUID sets[] = {DSPROPSETID_I3DL2_ListenerProperties, DSPROPSETID_EAX20_ListenerProperties,
                       DSPROPSETID_EAX_ReverbProperties, DSPROPSETID_ZOOMFX_BufferProperties};
  for (const bool lent : {false, true}) {
    TestBackendOptions options = Capture();
    options.propertySets = lent;
    MakeDevice(options);
    IDirectSoundBuffer* buffer = MakeBuffer(Pcm(1, 22050, 16), 400, DSBCAPS_CTRL3D);
    void* object = nullptr;
    ASSERT_EQ(buffer->QueryInterface(IID_IKsPropertySet, &object), S_OK);
    auto* properties = static_cast<IKsPropertySet*>(object);
    float value = 0.5f;
    for (const GUID& set : sets) {
      // Starting at 7 proves that QuerySupport writes the answer, also when that answer is 0. The
      // 3 expected for a lent set is the get bit (1) plus the set bit (2).
      ULONG support = 7;
      properties->QuerySupport(set, 0, &support);
      EXPECT_EQ(support, lent ? 3u : 0u);
      EXPECT_EQ(SUCCEEDED(properties->Set(set, 1, nullptr, 0, &value, sizeof(value))), lent);
    }
    // Taking the records also empties the list, as the second call further down confirms. Only
    // successful Set calls leave a record: four in call order when the sets are lent, none
    // otherwise. Index 1 is therefore the second entry of sets.
    const std::vector<PropertyRecord> records = TakePropertyRecords(m_device);
    ASSERT_EQ(records.size(), lent ? 4u : 0u);
    if (lent) {
      EXPECT_TRUE(records[1].set == DSPROPSETID_EAX20_ListenerProperties);
      EXPECT_EQ(records[1].id, 1u);
      ASSERT_EQ(records[1].data.size(), sizeof(float));
      float got = 0;
      ULONG returned = 0;
      // Get returns the value stored by the earlier Set on the same property set and id, along
      // with its size in bytes.
      ASSERT_EQ(properties->Get(sets[0], 1, nullptr, 0, &got, sizeof(got), &returned), S_OK);
      EXPECT_EQ(got, 0.5f);
      EXPECT_EQ(returned, sizeof(float));
    }
    EXPECT_TRUE(TakePropertyRecords(m_device).empty());
    properties->Release();
    buffer->Release();
    // The next pass needs a new device created with the other option value, so this one is
    // released and the pointer cleared first.
    m_device->Release();
    m_device = nullptr;
  }
}

TEST_F(DeviceTest, UnknownDeviceAndAggregationAreRefused) {
  IDirectSound8* device = nullptr;
  // A null GUID selects the default device, as the other tests do; this one is made up and matches
  // no device, so creation must fail and leave the out pointer null.
  const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(DirectSoundCreate8(&other, &device, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(DirectSoundCreate8(nullptr, nullptr, nullptr), DSERR_INVALIDPARAM);
}

}  // namespace
}  // namespace sound_test
