#pragma once
// Level 1's pylons and the red corner's glow, as the sample hook plays them.
//
// Two pylons stand on sector 0's floor. Walking into the detector box between
// them makes a trigger send the level's first sample hook kMsgSamplePylonArc:
// the hook takes a free electric-arc node of the level's first arc data, sets
// its ends at the pylons' tops and gives it back, so that the arc flickers for
// its lifetime. Every kSamplePylonBoltPeriod seconds of game time the hook
// requests a lightning bolt (the lightning data of event key kSamplePylonBoltKey)
// that hangs along the camera's up axis from a point over the taller pylon down
// to its top. A glowing quad (the level's first quad data) spins over the red
// corner's light: the hook points the data at a position it keeps, the light's
// world position raised by kSampleGlowLift, and holds the node while it plays.
//
// Main thread only.

#include <cstdint>

#include "core/math/math.h"

class CKClock;
class CKNodeFx;
class CKObject;

// The detector box's message to the sample hook (no payload needed; the
// trigger's integer argument is 0).
inline constexpr std::uint16_t kMsgSamplePylonArc = 0x7F18;

// The pylons' feet on sector 0's floor and their heights: 0 the shorter, 1 the taller.
inline constexpr float kSamplePylonFeet[2][3] = {{3.4f, -2.8f, 8.2f}, {1.3f, -2.8f, 8.2f}};
inline constexpr float kSamplePylonHeights[2] = {2.2f, 3.0f};
inline constexpr float kSamplePylonHalfWidth = 0.14f;
// The event keys of the pylons' effect data and nodes, and the bolt's period.
inline constexpr std::uint8_t kSamplePylonArcKey = 11;
inline constexpr std::uint8_t kSamplePylonBoltKey = 11;
inline constexpr std::uint8_t kSampleGlowKey = 11;
inline constexpr float kSamplePylonBoltPeriod = 2.0f;
// The red corner's light (the level's light leaf 1) and the glow's height over it.
inline constexpr std::uint32_t kSampleCornerLightLeaf = 1;
inline constexpr float kSampleGlowLift = 1.3f;

// The top of pylon `index` (0 the shorter, 1 the taller).
inline CKVector3 SamplePylonTop(int index) {
  return CKVector3(kSamplePylonFeet[index][0], kSamplePylonFeet[index][1] + kSamplePylonHeights[index],
                   kSamplePylonFeet[index][2]);
}

class CKSamplePylons {
 public:
  // One update of the hook that plays them: the glow (taken once, and again
  // after a restart stopped it) and the bolt's timer.
  void Update(CKObject* owner, CKClock* frame);
  // The detector box's message: an arc between the pylons' tops.
  void StrikeArc(CKObject* owner);
  // The glow's position, which the quad data reads each update.
  const CKVector3& GetGlowPosition() const { return m_vGlow; }
  CKNodeFx* GetGlowNode() const { return m_pGlow; }
  std::uint32_t GetArcs() const { return m_u32Arcs; }
  std::uint32_t GetBolts() const { return m_u32Bolts; }

 private:
  void KeepGlow(CKObject* owner);
  void Bolt(CKObject* owner);

  CKVector3 m_vGlow{0.0f, 0.0f, 0.0f};
  CKNodeFx* m_pGlow = nullptr;  // the held quad node (a level object)
  float m_fBoltTimer = 0.0f;
  std::uint32_t m_u32Arcs = 0;
  std::uint32_t m_u32Bolts = 0;
};
