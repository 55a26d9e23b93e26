#pragma once
// Level 1's fountain, as the sample hook plays it (until the particle sequencer's own hook
// comes, which takes these calls over).
//
// The fountain's particle sequencer (the level's first) has two steps: 0 a looping spray and
// 1 a one-shot burst. At its first update the level's first sample hook holds the sequencer
// and plays step 0; each update it advances the sequencer, and when the burst has ended it
// plays the spray again. Walking into the detector box round the fountain makes a trigger send
// the hook kMsgSampleFountainBurst, which plays step 1 (the spray's particles live on).
//
// Main thread only.

#include <cstdint>

class CKClock;
class CKObject;
class CKParticlesSequencerCpnt;

// The detector box's message to the sample hook (the trigger's integer argument is 0).
inline constexpr std::uint16_t kMsgSampleFountainBurst = 0x7F19;
// The fountain's steps.
inline constexpr std::uint32_t kSampleFountainSpray = 0;
inline constexpr std::uint32_t kSampleFountainBurst = 1;
// The fountain's place on its ground (south of the floors, behind their wall).
inline constexpr float kSampleFountainAt[3] = {4.0f, 0.0f, -16.0f};

// The level's first particle sequencer, or null.
CKParticlesSequencerCpnt* SampleFountainSequencer();

class CKSampleFountain {
 public:
  // One update of the hook that plays it: the spray at the first, then the sequencer's frame.
  void Update(CKObject* owner, CKClock* frame);
  // The detector box's message: the burst.
  void Burst(CKObject* owner);
  std::uint32_t GetBursts() const { return m_u32Bursts; }

 private:
  bool m_bStarted = false;
  std::uint32_t m_u32Bursts = 0;
};
