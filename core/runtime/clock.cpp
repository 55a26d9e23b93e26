/*
 * Measures frame time and turns it into the steps and totals that updates read. Each frame
 * CKGameClock::Advance calls CKClock::Advance, which moves the frame clock when it is on and then
 * runs the base Advance; that reads the time, sleeps through the rest of a short frame and fills
 * the channels. The mode picks the step, while the channel flags pick scaling and accumulation.
 * Time scale and game-wide suspension come from the global CKGameClock; without one the scale is
 * 1.
 */
#include "core/runtime/clock.h"

#include "core/runtime/memory.h"
#include "platform/os/system.h"
#include "platform/os/thread.h"

namespace {

CKGameClock* g_pGameClock = nullptr;

void DefaultSleep(std::uint32_t milliseconds) { os::Sleep(milliseconds); }
ClockSleepFn g_pClockSleep = &DefaultSleep;

constexpr float kMinRunningStep = 0.01f;
constexpr float kMaxRunningStep = 0.1f;
constexpr float kPausedStep = 0.016f;
constexpr std::uint32_t kFrameRateWindow = 100;

// Pacing sleep of (target - whole milliseconds of dt). A counter that ran
// backwards gives a negative dt; the sleep is then held to the target rather
// than growing with the jump.
void SleepRestOfFrame(int targetMs, float dt) {
  // With a 10 ms target and a dt of 0.0045 s, 4 whole milliseconds have passed and 6 are slept.
  int elapsedMs = static_cast<int>(dt * 1000.0f);  // truncated toward zero
  if (elapsedMs < 0) elapsedMs = 0;
  if (elapsedMs < targetMs) g_pClockSleep(static_cast<std::uint32_t>(targetMs - elapsedMs));
}

}  // namespace

CKGameClock* GetGameClock() { return g_pGameClock; }

void SetClockSleepForTest(ClockSleepFn sleep) { g_pClockSleep = sleep ? sleep : &DefaultSleep; }

CKClockBase::CKClockBase()
    : m_afTotal{}, m_afPrevious{}, m_afStep{}, m_fLastTime(-1.0f), m_u32Mode(kClockStopped), m_u32SavedMode(4) {}

void* CKClockBase::operator new(std::size_t size) noexcept { return AllocMemory(size); }
void CKClockBase::operator delete(void* block) { FreeMemory(block); }

void CKClockBase::Advance() {
  if (m_fLastTime < 0.0f) m_fLastTime = GetTime();
  float now = GetTime();
  float dt = now - m_fLastTime;

  float step = 0.0f;
  switch (m_u32Mode) {
    case kClockRunning:
      if (dt < kMinRunningStep) {
        SleepRestOfFrame(10, dt);
        // Reading the time again counts the sleep in this frame; with the old value it would fall
        // into the next one.
        now = GetTime();
        dt = now - m_fLastTime;
      }
      if (dt > kMaxRunningStep) step = kMaxRunningStep;
      else step = dt == 0.0f ? kMinRunningStep : dt;
      break;
    case kClockPaused:
      // Unlike the running case, now is not read again after the sleep, so the slept time shows up
      // in the next frame's dt while this step is a flat 0.016 s.
      if (dt < kPausedStep) {
        SleepRestOfFrame(16, dt);
        step = kPausedStep;
      } else {
        step = dt;
      }
      break;
    default:
      step = 0.0f;
      break;
  }

  const CKGameClock* gameClock = g_pGameClock;
  const float scale = gameClock ? gameClock->GetTimeScale() : 1.0f;
  const bool suspended = m_u32Mode == kClockSuspended ||
                         (gameClock && gameClock->GetClock() && gameClock->GetClock()->GetMode() == kClockSuspended);
  // Running with dt 0.25 and scale 0.5, the step is capped at 0.1: channel 0 gains 0.05, channel 1
  // gains 0.1 and channel 2 the raw 0.25. Paused, only channel 2 gains.
  for (std::uint32_t i = 0; i < kClockChannelCount; ++i) {
    const std::uint32_t flags = kClockChannelFlags[i];
    m_afPrevious[i] = m_afTotal[i];
    m_afStep[i] = (flags & 8u) ? step : dt;
    if (suspended) continue;
    if (flags & 1u) m_afStep[i] *= scale;
    if (m_u32Mode == kClockRunning || !(flags & 2u)) m_afTotal[i] += m_afStep[i];
  }
  m_fLastTime = now;
  for (std::uint32_t i = 0; i < kClockChannelCount; ++i) {
    // A time source that stepped backwards leaves negative steps; each becomes 0.01 s and its
    // total is rebuilt from the previous one, so the total still moves forward.
    if (m_afStep[i] < 0.0f) {
      m_afStep[i] = kMinRunningStep;
      m_afTotal[i] = m_afPrevious[i] + kMinRunningStep;
    }
  }
}

void CKClockBase::Stop() { m_u32Mode = kClockStopped; }

void CKClockBase::Restart() {
  m_u32Mode = kClockRunning;
  for (std::uint32_t i = 0; i < kClockChannelCount; ++i)
    if (kClockChannelFlags[i] & 4u) m_afTotal[i] = 0.0f;
  m_fLastTime = GetTime();
}

void CKClockBase::ResetChannels() {
  m_u32Mode = kClockRunning;
  for (std::uint32_t i = 0; i < kClockChannelCount; ++i) {
    if (kClockChannelFlags[i] & 4u) {
      m_afTotal[i] = 0.0f;
      m_afStep[i] = 0.0f;
    }
  }
  // A negative value makes the next Advance take its own baseline, so the time until then is not
  // counted; Restart takes the baseline at once.
  m_fLastTime = -1.0f;
}

void CKClockBase::Pause() { m_u32Mode = kClockPaused; }
void CKClockBase::Run() { m_u32Mode = kClockRunning; }

void CKClockBase::Suspend() {
  // A repeated call must not save kClockSuspended as the mode to return to, or Unsuspend could no
  // longer leave the suspension.
  if (m_u32Mode != kClockSuspended) {
    m_u32SavedMode = m_u32Mode;
    m_u32Mode = kClockSuspended;
  }
}

void CKClockBase::Unsuspend() {
  if (m_u32Mode == kClockSuspended) m_u32Mode = m_u32SavedMode;
}

float CKClock::GetTime() {
  if (m_u32FrameStepMs != 0) return static_cast<float>(static_cast<double>(m_i64FrameClockMs) / 1000.0);
  const std::int64_t ticks = os::QueryPerformanceCounter() - m_i64StartCount;
  return static_cast<float>(static_cast<double>(ticks) / m_dFrequency);
}

std::int32_t CKClock::Start() {
  m_u32FrameStepMs = os::FrameClockMilliseconds();
  m_i64FrameClockMs = 0;
  if (m_u32FrameStepMs != 0) {
    m_dFrequency = 1000.0;
    return 1;
  }
  const std::int64_t frequency = os::QueryPerformanceFrequency();
  if (frequency <= 0) return 0;
  m_dFrequency = static_cast<double>(frequency);
  m_i64StartCount = os::QueryPerformanceCounter();
  return 1;
}

void CKClock::Restart() {
  // The start count must move before the base restarts, because the base stores GetTime() as the
  // last time; measured from the old start, it would make the next dt negative.
  if (m_u32FrameStepMs == 0) m_i64StartCount = os::QueryPerformanceCounter();
  CKClockBase::Restart();
}

void CKClock::Advance() {
  m_i64FrameClockMs += m_u32FrameStepMs;
  CKClockBase::Advance();
}

CKGameClock::CKGameClock() { g_pGameClock = this; }

CKGameClock::~CKGameClock() {
  Stop();
  if (g_pGameClock == this) g_pGameClock = nullptr;
}

void* CKGameClock::operator new(std::size_t size) noexcept { return AllocMemory(size); }
void CKGameClock::operator delete(void* block) { FreeMemory(block); }

std::int32_t CKGameClock::Start() {
  if (m_pClock) return 1;
  m_pClock = new CKClock();
  if (!m_pClock) return 0;
  if (!m_pClock->Start()) {
    delete m_pClock;
    m_pClock = nullptr;
    return 0;
  }
  return 1;
}

void CKGameClock::Stop() {
  if (!m_pClock) return;
  m_pClock->OnShutdown();
  delete m_pClock;
  m_pClock = nullptr;
}

void CKGameClock::Advance() {
  if (!m_pClock) return;
  m_pClock->Advance();
  // The first 100 frames are summed and the following call turns them into a rate: 100 frames
  // totalling 2 s give 50.
  if (m_u32AverageFrames < kFrameRateWindow) {
    ++m_u32AverageFrames;
    m_fAverageSum += m_pClock->GetStep(2);
    return;
  }
  // A sum of zero (or one so small the rate overflows) gives the highest rate.
  const float rate = m_fAverageSum > 0.0f ? static_cast<float>(kFrameRateWindow) / m_fAverageSum : 65535.0f;
  // The cap comes before the cast because converting a float beyond the 16-bit range is undefined.
  m_u16FrameRate = rate >= 65535.0f ? 65535 : static_cast<std::uint16_t>(rate);
  m_fAverageSum = 0.0f;
  m_u32AverageFrames = 0;
}

void CKGameClock::Restart() {
  if (m_pClock) m_pClock->Restart();
}
void CKGameClock::ResetChannels() {
  if (m_pClock) m_pClock->ResetChannels();
}
void CKGameClock::Pause() {
  if (m_pClock) m_pClock->Pause();
}
void CKGameClock::Run() {
  if (m_pClock) m_pClock->Run();
}
void CKGameClock::Suspend() {
  if (m_pClock) m_pClock->Suspend();
}
void CKGameClock::Unsuspend() {
  if (m_pClock) m_pClock->Unsuspend();
}
