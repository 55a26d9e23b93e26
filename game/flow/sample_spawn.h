#pragma once
// The sample level's blob shadow and spawn dressing, as the sample hook
// sees them. At level start figure 0 (the first animated figure) is
// registered with the shadow service as a caster, as the hero hooks will
// register theirs; each update keeps its caster record on the figure's feet
// and tallies the animation instances the level's animated spawn nodes use.
//
// The caster asks the collision service for the ground under the figure's
// node each frame: the blob lies on the found ground (its contact point,
// lifted 0.001 off the surface), with that ground's normal and the figure's
// height above it.

#include <cstdint>

struct SampleSpawnTally {
  std::uint32_t m_u32Plants = 0;     // animated spawn nodes holding an animation instance
  std::uint32_t m_u32Instances = 0;  // distinct instances among them
  std::uint8_t m_u8CasterRegistered = 0;
  std::uint32_t m_u32ShadowsDrawn = 0;  // by the service's last update
};

// Called by the sample hook at each of its updates.
void SampleSpawnUpdate();
// What the last update saw (kept after the level ends, for headless checks).
const SampleSpawnTally& GetSampleSpawnTally();
