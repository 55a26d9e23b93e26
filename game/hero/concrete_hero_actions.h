#pragma once
// The game hero's action states (concrete_hero_actions.cpp), by priority:
// guard 5, enemy ride 6, hop chain 11, ground combination 15, air attack 20,
// grab and hold 30, air dash 35, air catch 40, carry and throw 45, slam 55,
// aim 60, twister 65, knock-out 70. The owner is the CKHkZqHero; each state's
// enter writes its action phase.

#include <cstdint>

class CKClock;

namespace zqfight {

bool CanGuard(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t ActionGuard(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
bool CanRide(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t ActionRide(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
bool CanHop(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t ActionHop(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
bool CanCombine(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t ActionCombination(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
bool CanAirAttackZq(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t ActionAirAttackZq(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
bool CanGrab(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t ActionGrab(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
bool CanAirDash(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t ActionAirDash(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
bool CanCatch(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t ActionCatch(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
bool CanCarry(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t ActionCarry(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
bool CanSlam(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t ActionSlam(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
bool CanAim(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t ActionAim(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
bool CanSpin(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t ActionTwister(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
bool IsOut(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t ActionKnockOut(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);

// The fighting follower: a team-role state of priority 20.
bool FightsAsFollower(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t RoleFightingFollower(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);

}  // namespace zqfight
