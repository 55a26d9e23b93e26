#pragma once
// Frame clocks. A CKClock is the frame record every update receives: game
// time T0, frame length S0 and the play mode. Main thread only; no lock.
//
// Three channels: 0 game time (scaled, frozen unless running, reset on
// restart, clamped step), 1 unscaled game time, 2 real time (raw, never reset).

#include <cstddef>
#include <cstdint>

enum : std::uint32_t {
  kClockRunning = 0,
  kClockPaused = 1,
  kClockStopped = 2,
  kClockSuspended = 3,
};

// Channel flags: bit 0 scaled by the time scale; bit 1 accumulates only while
// running; bit 2 cleared by a restart or a channel reset; bit 3 takes the
// mode's step (else the raw measured time).
constexpr std::uint32_t kClockChannelCount = 3;
constexpr std::uint32_t kClockChannelFlags[kClockChannelCount] = {15, 14, 0};

class CKClockBase {
 public:
  CKClockBase();
  virtual ~CKClockBase() = default;
  CKClockBase(const CKClockBase&) = delete;
  CKClockBase& operator=(const CKClockBase&) = delete;

  virtual float GetTime() = 0;       // seconds
  virtual std::int32_t Start() = 0;  // 1 ok
  virtual void OnShutdown() {}
  virtual void Advance();
  virtual void Stop();
  virtual void Restart();
  virtual void ResetChannels();
  virtual void Pause();
  virtual void Run();
  virtual void Suspend();
  virtual void Unsuspend();

  float GetGameTime() const { return m_afTotal[0]; }
  float GetFrameLength() const { return m_afStep[0]; }
  std::uint32_t GetMode() const { return m_u32Mode; }
  std::uint32_t GetSavedMode() const { return m_u32SavedMode; }
  float GetTotal(std::uint32_t channel) const { return m_afTotal[channel]; }
  float GetPrevious(std::uint32_t channel) const { return m_afPrevious[channel]; }
  float GetStep(std::uint32_t channel) const { return m_afStep[channel]; }
  float GetLastTime() const { return m_fLastTime; }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block);

 protected:
  float m_afTotal[kClockChannelCount];
  float m_afPrevious[kClockChannelCount];
  float m_afStep[kClockChannelCount];
  float m_fLastTime;  // negative: not read yet
  std::uint32_t m_u32Mode;
  std::uint32_t m_u32SavedMode;  // the mode to return to after a suspension
};

// The counter-driven clock. With the platform's frame clock on
// (os::FrameClockMilliseconds at Start) its time moves by exactly that step
// at each Advance and never reads the counter, so a whole run repeats.
class CKClock : public CKClockBase {
 public:
  CKClock() = default;
  float GetTime() override;
  // Reads the counter frequency and start count; 0 without a counter. The
  // calling thread is not pinned to a processor: the counter is monotonic
  // across processors here.
  std::int32_t Start() override;
  void Restart() override;
  void Advance() override;

  double GetFrequency() const { return m_dFrequency; }

 private:
  double m_dFrequency = 0.0;
  std::int64_t m_i64StartCount = 0;
  std::uint32_t m_u32FrameStepMs = 0;  // 0: the counter drives the clock
  std::int64_t m_i64FrameClockMs = 0;  // time of the frame clock, advanced by the step
};

// Owns the clock, applies the time scale and keeps a frame-rate average.
// Constructing one makes it the global game clock.
class CKGameClock {
 public:
  CKGameClock();
  ~CKGameClock();
  CKGameClock(const CKGameClock&) = delete;
  CKGameClock& operator=(const CKGameClock&) = delete;

  // 1 when the clock was made and started; 0 (and no clock) otherwise.
  std::int32_t Start();
  // Shuts the clock down and deletes it.
  void Stop();
  // Advances the clock and the frame-rate average.
  void Advance();
  void Restart();
  void ResetChannels();
  void Pause();
  void Run();
  void Suspend();
  void Unsuspend();

  CKClock* GetClock() const { return m_pClock; }
  std::uint16_t GetFrameRate() const { return m_u16FrameRate; }
  float GetTimeScale() const { return m_fTimeScale; }
  void SetTimeScale(float scale) { m_fTimeScale = scale; }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block);

 private:
  CKClock* m_pClock = nullptr;
  std::uint16_t m_u16FrameRate = 0;
  std::uint8_t m_u8Options = 0;  // fixed-step options: unused, nothing sets them
  std::uint8_t m_u8MinRandomRate = 50;
  std::uint8_t m_u8RandomRange = 0;
  float m_fTimeScale = 1.0f;
  float m_fFixedStep = 0.02f;
  // Frame-rate average: frames counted and their summed real length.
  std::uint32_t m_u32AverageFrames = 0;
  float m_fAverageSum = 0.0f;
};

// The global game clock (the last one constructed; null once it is deleted).
CKGameClock* GetGameClock();

// Tests: the pacing sleep (os::Sleep by default); null restores it.
using ClockSleepFn = void (*)(std::uint32_t milliseconds);
void SetClockSleepForTest(ClockSleepFn sleep);
