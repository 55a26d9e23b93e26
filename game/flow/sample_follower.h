#pragma once
// The sample's follower: the third sample hook names a path-finding component
// (its linked object). At its first update it marks level 1's obstacle box in
// node A and places the component at its node; then, each update, it takes
// the game manager's tracked position as target, follows it and walks its
// node towards the waypoint at 6 units a second, kept on the ground. At
// "navigation=debug" each status change is logged ("follower status <s>").
// The path-finding service shows the component on the debug map.

#include <cstdint>

#include "core/math/math.h"

class CKClock;
class CKObject;
class CKPathFindingCpnt;

// The obstacle box the follower marks at play start (node A of level 1).
inline constexpr float kFollowerObstacleMin[3] = {-33.0f, -0.5f, -2.5f};
inline constexpr float kFollowerObstacleMax[3] = {-30.0f, 4.0f, 2.5f};
inline constexpr float kFollowerSpeed = 6.0f;  // units a second

class CKSampleFollower {
 public:
  // Once per hook update; `node` is the hook's scene node (a plain movable).
  void Update(CKPathFindingCpnt* finder, CKObject* node, CKClock* frame);

  bool IsStarted() const { return m_bStarted; }
  const CKVector3& GetPosition() const { return m_vPosition; }

 private:
  bool m_bStarted = false;
  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  std::uint32_t m_u32LastStatus = 0xFFFFFFFFu;
};
