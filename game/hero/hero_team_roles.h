#pragma once
// The base team-role states (regroup, follower, wait at point, go to point)
// and action states (attack combo, air attack, special) of the hero tables
// (hero_states.cpp). The owner is the CKHkHero; each state writes its role
// or action code when it is entered.

#include <cstdint>

class CKClock;

namespace heroteam {

bool CanAttack(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t ActionAttack(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
bool CanAirAttack(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t ActionAirAttack(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
bool InSpecialState(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t ActionSpecial(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);

bool ShouldRegroup(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t RoleRegroup(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
bool FollowsAnother(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t RoleFollower(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
bool WaitsAtPoint(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t RoleWaitAtPoint(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
bool GoesToPoint(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t RoleGoToPoint(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);

}  // namespace heroteam
