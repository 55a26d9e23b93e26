/*
 * Checks how playing virtual voices compete for a limited number of real ones, and how they keep
 * time without one. Tests set parameters through handles and then run a frame, which reads the
 * clock, ranks the voices by audibility and lends or withdraws real voices. Time comes from a
 * counter the tests move by hand, so positions can be predicted exactly. The voice list head, the
 * active handle list and the counter are global, which is why the fixture restores them after each
 * test.
 */
#include <atomic>
#include <vector>

#include "audio/aud/class_makers.h"
#include "audio/aud/clock.h"
#include "audio/aud/engine.h"
#include "audio/aud/software_voice.h"
#include "audio/aud/virtual_voice.h"
#include "audio/aud/voice.h"
#include "platform/os/thread.h"
#include "voice_fixture.h"

namespace audtest {
namespace {

// Virtual voice parameters.
enum : std::uint32_t { kPriority, kWeight, kPosition, kVelocity, kMin, kMax, kFrequency, kVolume, kPlay,
                       kPlayPosition, kLoop, kWave, kPan, kReverb };

// The unit follows the rate given to SetCounterForTest: milliseconds at the fixture's 1000,
// nanoseconds in the test that installs 1000000000.
std::atomic<std::int64_t> g_Ticks{0};  // milliseconds
std::int64_t Counter() { return g_Ticks.load(); }

class VirtualVoiceTest : public VoiceTest {
 protected:
  // The counter is zeroed and installed before the engine starts, so the start already runs on
  // test time.
  void SetUp() override {
    g_Ticks.store(0);
    os::SetCounterForTest(&Counter, 1000);
    VoiceTest::SetUp();
  }
  // The global head and active list are cleared first because they point at this fixture's handles
  // and at m_List. Virtual voices are released before the real voices they may have borrowed, and
  // those before the output they were made on. The real counter returns last, after the engine has
  // stopped.
  void TearDown() override {
    AudSetActiveHandles(nullptr);
    AudVirtualVoiceHead()->m_pOutput = nullptr;
    AudVirtualVoiceHead()->m_u32RealVoices = 0;
    // The handles go before the types they were made of.
    for (AudHandle* h : m_Virtual) AudReleaseHandle(h, nullptr);
    for (AudHandle* h : m_Real) AudReleaseHandle(h, nullptr);
    if (m_pOutputHandle != nullptr) AudReleaseHandle(m_pOutputHandle, nullptr);
    VoiceTest::TearDown();
    os::SetCounterForTest(nullptr, 0);
  }
  // A created handle is recorded for TearDown to release; a failed creation returns null and
  // records nothing.
  AudHandle* MakeVirtual(std::uint32_t settings = 0) {
    AudHandle* const h = AudCreateHandle(AudVirtualVoiceType(), nullptr, &settings, AudMakeVirtualVoiceClass(), nullptr);
    if (h != nullptr) m_Virtual.push_back(h);
    return h;
  }
  // An output handle lending `count` real voices through the engine's active list.
  void Lend(std::uint32_t count) {
    // Call this once per test: a second call would overwrite m_pOutputHandle and lose the first
    // output. A count of 0 is useful too, giving an output that has nothing to lend.
    m_pOutputHandle = AudCreateHandle(AudDirectSoundOutputType(), nullptr, nullptr, AudMakeOutputClass(), nullptr);
    ASSERT_NE(m_pOutputHandle, nullptr);
    for (std::uint32_t i = 0; i < count; ++i) {
      m_Real.push_back(AudCreateHandle(AudVoiceType(), m_pOutputHandle, nullptr, AudMakeVoiceClass(), nullptr));
      ASSERT_NE(m_Real.back(), nullptr);
    }
    // The list points into m_Real's storage, so it is built after the last push_back and m_Real
    // must not grow afterwards.
    m_List = AudHandleList{m_Real.data(), count};
    AudSetActiveHandles(&m_List);
    AudVirtualVoiceHead()->m_pOutput = m_pOutputHandle;
    AudVirtualVoiceHead()->m_u32RealVoices = count;
  }
  static void SetF(AudHandle* h, std::uint32_t i, float f) {
    AudValue v{};
    v.m_f32 = f;
    AudSetParameterValue(h, i, 14, v);
  }
  static void SetU(AudHandle* h, std::uint32_t i, std::uint32_t u) {
    AudValue v{};
    v.m_u32 = u;
    AudSetParameterValue(h, i, 14, v);
  }
  static std::uint32_t GetU(AudHandle* h, std::uint32_t i) { return AudGetParameterValue(h, i, 15, nullptr).m_u32; }
  static AudVirtualVoice* Body(AudHandle* h) { return AudVirtualVoiceBody(h->m_pInstance); }
  void Frame() {
    AudFrameBegin();
    AudFrameEnd();
  }
  // Stays null in tests that never call Lend, which TearDown allows for.
  AudHandle* m_pOutputHandle = nullptr;
  std::vector<AudHandle*> m_Virtual;
  std::vector<AudHandle*> m_Real;
  AudHandleList m_List{};
};

TEST_F(VirtualVoiceTest, AFrameWithoutOutputTicksUpdatesAndLendsNothing) {
  AudHandle* const voice = MakeVirtual();
  ASSERT_NE(voice, nullptr);
  AudSetParameterPointer(voice, kWave, 14, MakeWave(std::vector<std::int16_t>(100, 1), 22050, 1));
  SetU(voice, kPlay, 1);
  g_Ticks.store(40);
  AudFrameBegin();
  EXPECT_TRUE(AudFrameIsOpen());
  EXPECT_EQ(AudVirtualVoiceHead()->m_u32Clock, 40u);
  EXPECT_EQ(Body(voice)->m_pReal, nullptr);
  EXPECT_EQ(AudVirtualVoiceRolloff(), 10.0f);
  // AudFrameEnd answers how many frames have ended: 1 here, 2 inside Frame(), then 3 at the end of
  // the test.
  EXPECT_EQ(AudFrameEnd(), 1u);
  EXPECT_FALSE(AudFrameIsOpen());
  Frame();
  AudFrameBegin();
  EXPECT_EQ(AudFrameEnd(), 3u);
}

TEST_F(VirtualVoiceTest, TheLeastAudibleVoicesGiveUpTheRealVoices) {
  Lend(2);
  AudWave* const wave = MakeWave(std::vector<std::int16_t>(20000, 100), 22050, 1);
  AudHandle* voices[3];
  // Neither distance nor volume separates these voices, so priority alone ranks them, and the two
  // higher ones get the two real voices.
  const float priorities[3] = {0.1f, 0.5f, 0.9f};
  for (int i = 0; i < 3; ++i) {
    voices[i] = MakeVirtual();
    AudSetParameterPointer(voices[i], kWave, 14, wave);
    SetF(voices[i], kPriority, priorities[i]);
    SetU(voices[i], kPlay, 1);
  }
  Frame();
  EXPECT_EQ(Body(voices[0])->m_pReal, nullptr) << "the least audible never gets one";
  EXPECT_NE(Body(voices[1])->m_pReal, nullptr);
  EXPECT_NE(Body(voices[2])->m_pReal, nullptr);
  AudHandle* const given = Body(voices[1])->m_pReal;
  // The order becomes 0.5, 0.9, 1.0, so voices[1] drops to the bottom. Comparing with the saved
  // handle shows that its own real voice moved over to voices[0].
  SetF(voices[0], kPriority, 1.0f);
  Frame();
  EXPECT_EQ(Body(voices[1])->m_pReal, nullptr) << "now the least audible: it gives its real voice up";
  EXPECT_EQ(Body(voices[0])->m_pReal, given) << "and the most audible takes it in the same walk";
  EXPECT_NE(Body(voices[2])->m_pReal, nullptr);
  EXPECT_EQ(GetU(voices[1], kPlay), 1u) << "kept playing without a real voice";
}

TEST_F(VirtualVoiceTest, StopOnLossAndTheClockWithoutARealVoice) {
  Lend(0);
  // At 1000 Hz one frame lasts one millisecond, so clock ticks and frame positions can be compared
  // directly.
  AudWave* const wave = MakeWave(std::vector<std::int16_t>(1000, 1), 1000, 1);
  AudHandle* const stopping = MakeVirtual(kAudVirtualStopOnLoss);
  AudHandle* const looping = MakeVirtual();
  AudHandle* const once = MakeVirtual();
  for (AudHandle* h : {stopping, looping, once}) {
    AudSetParameterPointer(h, kWave, 14, wave);
    SetU(h, kPlay, 1);
  }
  SetU(looping, kLoop, 1);
  // 2500 ms pass in a single frame. The loop leaves 2500 % 1000 = 500, while the voice that plays
  // once has passed its 1000 frames.
  g_Ticks.store(2500);
  Frame();
  EXPECT_EQ(GetU(stopping, kPlay), 0u) << "stopped rather than kept silent";
  EXPECT_EQ(GetU(looping, kPlayPosition), 500u) << "2.5 s at 1000 Hz round a 1000-frame loop";
  EXPECT_EQ(GetU(looping, kPlay), 1u);
  EXPECT_EQ(GetU(once, kPlay), 0u) << "a non-looping voice past its end stops";
  EXPECT_EQ(GetU(once, kPlayPosition), 0u) << "back at its start position";
}

TEST_F(VirtualVoiceTest, AnIntervalPastTheCountersLowWordIsKept) {
  // The host's 1 GHz counter, just below a wrap of its low word (every 4.29 s).
  g_Ticks.store(0xFFFFFF00);
  os::SetCounterForTest(&Counter, 1000000000);
  // The clock is opened again because the engine started on the 1000 Hz counter and has to pick up
  // the new rate.
  ASSERT_EQ(AudClockOpen(), 1);
  Lend(0);
  AudWave* const wave = MakeWave(std::vector<std::int16_t>(1000, 1), 1000, 1);
  AudHandle* const looping = MakeVirtual();
  AudSetParameterPointer(looping, kWave, 14, wave);
  SetU(looping, kLoop, 1);
  SetU(looping, kPlay, 1);
  Frame();
  const std::uint32_t before = GetU(looping, kPlayPosition);
  // Counting 5250 ms moves a 1000-frame loop on by 250 frames. An interval cut to its low 32 bits
  // would be about 955 ms and move it by 955.
  g_Ticks.fetch_add(5250000000);  // one 5.25 s interval across the wrap
  Frame();
  EXPECT_EQ(GetU(looping, kPlayPosition), (before + 5250) % 1000) << "5.25 s at 1000 Hz, not 5.25 s less 2^32 ns";
}

TEST_F(VirtualVoiceTest, ARealVoiceStartsAtTheStoredPositionUnlessUntracked) {
  Lend(2);
  AudWave* const wave = MakeWave(std::vector<std::int16_t>(5000, 1), 22050, 1);
  AudHandle* const tracked = MakeVirtual();
  AudHandle* const untracked = MakeVirtual(kAudVirtualUntracked);
  for (AudHandle* h : {tracked, untracked}) {
    AudSetParameterPointer(h, kWave, 14, wave);
    SetU(h, kPlayPosition, 300);
    SetU(h, kPlay, 1);
  }
  Frame();
  // Follows the virtual voice to its lent handle, then to the engine voice and its software voice.
  // It dereferences m_pReal, so the null checks have to come before the calls.
  auto realPosition = [](AudHandle* v) {
    AudInstance* const software = AudVoiceBody(Body(v)->m_pReal->m_pInstance)->m_pSoftware;
    return AudSoftwareVoiceGetPosition(software);
  };
  ASSERT_NE(Body(tracked)->m_pReal, nullptr);
  ASSERT_NE(Body(untracked)->m_pReal, nullptr);
  EXPECT_EQ(realPosition(tracked), 300u);
  EXPECT_EQ(realPosition(untracked), 0u) << "wherever the real voice stands";
}

TEST_F(VirtualVoiceTest, AudibilityAndItsOrder) {
  AudWave* const positional = MakeWave(std::vector<std::int16_t>(100, 1), 22050, 1, true);
  AudHandle* const voice = MakeVirtual();
  AudSetParameterPointer(voice, kWave, 14, positional);
  SetF(voice, kMin, 1.0f);
  SetF(voice, kMax, 101.0f);
  // Weight 0 leaves audibility to distance alone; weight 1, set further down, leaves it to
  // priority alone.
  SetF(voice, kWeight, 0.0f);
  const AudVector at{51.0f, 0.0f, 0.0f};
  AudSetParameter(voice, kPosition, 14, const_cast<AudVector*>(&at));
  SetU(voice, kPlay, 1);
  // The distance is the table root of d^2: 51 reads as 50.75.
  const float d = AudTableSqrt(51.0f * 51.0f);
  EXPECT_EQ(d, 50.75f);
  // With a range of 100 and 49.75 beyond the minimum this is 50.25 / 597.5, about 0.084. The 10 is
  // the rolloff. Starting the voice has already computed it, without a frame.
  EXPECT_FLOAT_EQ(Body(voice)->m_fAudibility, (100.0f - (d - 1.0f)) / (100.0f + 10.0f * (d - 1.0f)));
  EXPECT_NEAR(Body(voice)->m_fAudibility, 50.0f / 600.0f, 0.001f);
  const AudVector far{500.0f, 0.0f, 0.0f};
  AudSetParameter(voice, kPosition, 14, const_cast<AudVector*>(&far));
  // Dispatching 2 brings the audibility and the place in the list up to date without running a
  // frame.
  AudVirtualVoiceDispatch(Body(voice), 2);
  EXPECT_EQ(Body(voice)->m_fAudibility, 0.0f) << "beyond the maximum distance";
  SetF(voice, kWeight, 1.0f);
  SetF(voice, kPriority, 0.25f);
  AudVirtualVoiceDispatch(Body(voice), 2);
  EXPECT_EQ(Body(voice)->m_fAudibility, 0.25f) << "weight 1: the priority whatever the distance";
  SetF(voice, kVolume, 0.0f);
  AudVirtualVoiceDispatch(Body(voice), 2);
  EXPECT_EQ(Body(voice)->m_fAudibility, 0.0f) << "volume 0 gives 0";

  // Equal audibility: a new voice goes after every equal member; a rising one moves past two.
  AudHandle* const a = MakeVirtual();
  AudHandle* const b = MakeVirtual();
  AudHandle* const c = MakeVirtual();
  for (AudHandle* h : {a, b, c}) SetU(h, kPlay, 1);  // no wave: not positional, all equal
  AudLink* const head = &AudVirtualVoiceHead()->m_Audible;
  // The list is circular with the head as its sentinel, so the walk ends on returning to it. It
  // runs from the least audible to the most audible.
  auto order = [&] {
    std::vector<AudVirtualVoice*> out;
    for (AudLink* l = head->m_pNext; l != head; l = l->m_pNext) out.push_back(AUD_CONTAINER(AudVirtualVoice, m_Link, l));
    return out;
  };
  // voice comes first because its volume is still 0.
  EXPECT_EQ(order(), (std::vector<AudVirtualVoice*>{Body(voice), Body(a), Body(b), Body(c)}));
  SetF(a, kPriority, 0.9f);
  AudVirtualVoiceDispatch(Body(a), 2);
  EXPECT_EQ(order(), (std::vector<AudVirtualVoice*>{Body(voice), Body(b), Body(c), Body(a)}));
  SetF(a, kPriority, 0.0f);
  SetF(a, kVolume, 0.0f);
  AudVirtualVoiceDispatch(Body(a), 2);
  EXPECT_EQ(order(), (std::vector<AudVirtualVoice*>{Body(voice), Body(a), Body(b), Body(c)}))
      << "back past every higher member, behind the equal one";
  // The first stop takes the playing count from 4 to 3; the second must not lower it again.
  AudVirtualVoiceStop(Body(a));
  AudVirtualVoiceStop(Body(a));
  EXPECT_EQ(AudVirtualVoiceHead()->m_u32Playing, 3u) << "stopping an idle voice changes nothing";
}

}  // namespace
}  // namespace audtest
