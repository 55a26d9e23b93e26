#pragma once
// The movement machine's states beside walk: propelled (10), dash (11),
// teeter (20), slide (30), bounce (40), curve (50) and swim (60). Each is a
// condition and a handler for the hero's movement table (hero_states.cpp);
// the owner is the CKHkHero. A handler builds a move request or a
// displacement and adds it to one of the frame's move accumulators; the
// movement step (UpdateMovement) sweeps and grounds the sum.

#include <cstdint>

#include "core/math/math.h"

class CKClock;
class CKHkHero;

namespace heromove {

// The displacement's x and z into the own move; its y into the extra move
// while airborne, the own move otherwise.
void AddAsOwnMove(CKHkHero* hero, const CKVector3& move);

bool CanBePropelled(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t MovePropelled(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
bool CanDash(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t MoveDash(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
bool CanTeeter(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t MoveTeeter(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
bool CanSlide(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t MoveSlide(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
bool CanBounce(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t MoveBounce(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
bool CanFollowCurve(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t MoveCurve(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
bool CanSwim(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t MoveSwim(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);

}  // namespace heromove
