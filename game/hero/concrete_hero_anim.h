#pragma once
// The game hero's twelve animation states: guard (40), knock-out slide (41),
// combination step (45), hop chain (56), air attack (60), grab and hold (65),
// air dash (70), air catch (75), carry and throw (80), slam (90), twister
// start (96) and knock-out (110). Each plays the animations of a group of
// action phases; grab, hold, carry and slam keep the held enemy in step.

#include <cstdint>

class CKClock;

namespace zqanim {

bool Guards(void* owner, CKClock* frame, std::uint8_t index);
bool KnockOutSlides(void* owner, CKClock* frame, std::uint8_t index);
bool CombinationStep(void* owner, CKClock* frame, std::uint8_t index);
bool Hops(void* owner, CKClock* frame, std::uint8_t index);
bool AirAttacks(void* owner, CKClock* frame, std::uint8_t index);
bool GrabsOrHolds(void* owner, CKClock* frame, std::uint8_t index);
bool AirDashes(void* owner, CKClock* frame, std::uint8_t index);
bool CatchesInAir(void* owner, CKClock* frame, std::uint8_t index);
bool CarriesOrThrows(void* owner, CKClock* frame, std::uint8_t index);
bool Slams(void* owner, CKClock* frame, std::uint8_t index);
bool StartsTwister(void* owner, CKClock* frame, std::uint8_t index);
bool IsKnockedOut(void* owner, CKClock* frame, std::uint8_t index);

// Plays the record's base animation on enter, then advances (41, 70, 96).
std::uint8_t AnimSingle(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
std::uint8_t AnimLooping(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
std::uint8_t AnimAirAttack(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
std::uint8_t AnimCombination(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
std::uint8_t AnimAirCatch(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
std::uint8_t AnimGuard(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
std::uint8_t AnimKnockOut(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
std::uint8_t AnimGrabHold(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
std::uint8_t AnimCarryThrow(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);
std::uint8_t AnimSlam(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);

}  // namespace zqanim
