#pragma once
// Small helpers the hero's implementation files share.

#include <cstdint>

#include "core/runtime/clock.h"

class CKHkHero;
class CKObject;
class CSGMovable;

namespace heroimpl {

// The hero behind a state machine's owner pointer.
inline CKHkHero* HeroOf(void* owner) { return static_cast<CKHkHero*>(owner); }
// Whether the hero's main animation has reached its end this frame (hero_anim_states.cpp).
bool MainAnimationEnds(const CKHkHero* hero);
// The node as a movable, or null (hero_pose.cpp).
CSGMovable* MovableOf(CKObject* node);
// The frame's game time, 0 without a frame.
inline float GameTimeOf(CKClock* frame) { return frame ? frame->GetGameTime() : 0.0f; }
// The frame's length, 0 without a frame.
inline float FrameLengthOf(CKClock* frame) { return frame ? frame->GetFrameLength() : 0.0f; }

// The follow status (the path finder's status bits, kept in m_followStatus).
constexpr std::uint32_t kFollowFailed = 1u << 0;
constexpr std::uint32_t kFollowWaypoint = 1u << 1;
constexpr std::uint32_t kFollowStraight = 1u << 3;
constexpr std::uint32_t kFollowTransition = 1u << 6;
constexpr std::uint32_t kFollowTarget = 1u << 7;

}  // namespace heroimpl
