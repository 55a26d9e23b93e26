#pragma once
// Runs the scripted sample as a machine that draws only a few frames a second
// does, without depending on the machine's own speed. Time is the counter, at
// 48000 ticks a second, and it moves only while a frame waits out its rest:
// each frame takes `frameMs` of it. The time passes in 1 ms steps, and each step
// waits until every thread that sleeps through the platform (the audio
// engine's output and stream threads) and whose sleep has run out has done its
// pass and gone back to sleep, and until the stream files' reads in flight
// have landed, so the sound threads see the same time line in every run.
// Nothing of the frame loop runs while the time passes.
#include <cstdint>

namespace playcore_test {

class SlowFrames {
 public:
  explicit SlowFrames(std::uint32_t frameMs);
  ~SlowFrames();
  SlowFrames(const SlowFrames&) = delete;
  SlowFrames& operator=(const SlowFrames&) = delete;

  static constexpr std::int64_t kTicksPerSecond = 48000;
};

}  // namespace playcore_test
