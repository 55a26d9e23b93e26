#pragma once
// The animation machine's fourteen base states: default (0), fidget (5),
// combat stance (10), attack recovery (15), turn on the spot (20),
// locomotion (25), brake (30), jump and fall (35), landing (50), attack (55),
// air attack (85), slide (95), special (100) and the ledge (105). Each is a
// condition and a handler for the hero's animation table (hero_states.cpp);
// the owner is the CKHkHero, and each state finds its base animation number
// in its own record.

#include <cstdint>

class CKClock;
class CKHkHero;

namespace heroanim {

bool CanFidget(void* owner, CKClock* frame, std::uint8_t index);
bool InCombat(void* owner, CKClock* frame, std::uint8_t index);
bool RecoversFromAttack(void* owner, CKClock* frame, std::uint8_t index);
bool TurnsOnTheSpot(void* owner, CKClock* frame, std::uint8_t index);
bool Moves(void* owner, CKClock* frame, std::uint8_t index);
bool Brakes(void* owner, CKClock* frame, std::uint8_t index);
bool JumpsOrFalls(void* owner, CKClock* frame, std::uint8_t index);
bool Lands(void* owner, CKClock* frame, std::uint8_t index);
bool Attacks(void* owner, CKClock* frame, std::uint8_t index);
bool AirAttacks(void* owner, CKClock* frame, std::uint8_t index);
bool Slides(void* owner, CKClock* frame, std::uint8_t index);
bool InSpecial(void* owner, CKClock* frame, std::uint8_t index);
bool HangsOnLedge(void* owner, CKClock* frame, std::uint8_t index);

std::uint8_t AnimDefault(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
std::uint8_t AnimFidget(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
// Combat stance, attack recovery, turn: play the base on enter, then advance.
std::uint8_t AnimPlain(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
std::uint8_t AnimQuick(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
std::uint8_t AnimLocomotion(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
std::uint8_t AnimBrake(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
std::uint8_t AnimJump(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
std::uint8_t AnimLanding(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
std::uint8_t AnimAttack(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
std::uint8_t AnimAirAttack(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
std::uint8_t AnimSlide(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
std::uint8_t AnimSpecial(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
std::uint8_t AnimLedge(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);

// The ledge step's target offset for sub-state L, offset d = current - base,
// whether the animation ends this frame and the travel flag s; -1 for none.
std::int32_t LedgeTargetOffset(std::int32_t ledgeState, std::int32_t d, bool ends, bool travel, bool endBlocked);

}  // namespace heroanim
