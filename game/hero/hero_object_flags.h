/*
 * Gives names to single bits of the hero's flag words, where the digit after kW is the index into
 * m_u32W that the bit belongs to. The masks are plain 32-bit integers, so the compiler cannot tell
 * a word 1 mask from a word 3 mask, and pairing one with the wrong word changes an unrelated flag.
 * Code sets them with SetBit or an or, and clears them with the complement.
 */
#pragma once
// Flag bits the contact, ground-damage and object operations read and write,
// beside the ones hero_flags.h names.

#include <cstdint>

#include "game/hero/hero_flags.h"

namespace heroobj {

using heroflag::Bit;

constexpr std::uint32_t kW0Waiting = Bit(6);
constexpr std::uint32_t kW0Protected = Bit(26);
constexpr std::uint32_t kW1MoveOptionA = Bit(4);
constexpr std::uint32_t kW1KeepWalkable = Bit(29);
constexpr std::uint32_t kW2Invulnerable = Bit(2);
constexpr std::uint32_t kW2ShadowHidden = Bit(3);
constexpr std::uint32_t kW2FollowerFreeMove = Bit(15);
constexpr std::uint32_t kW2ContactsOff = Bit(21);
// A second name for the heroflag bit, so both spellings test the same flag and a change there
// carries over here.
constexpr std::uint32_t kW3Latched = heroflag::kW3Control5Latched;
using heroflag::kW3ShadowFromHotSpot;
constexpr std::uint32_t kW3SequenceB = Bit(8);
constexpr std::uint32_t kW3DeadlyIgnored = Bit(14);
constexpr std::uint32_t kW3ReturnIgnored = Bit(15);
constexpr std::uint32_t kW3VolumesOff = Bit(16);
constexpr std::uint32_t kW3HoldThroughHits = Bit(20);
constexpr std::uint32_t kW3MoveOptionB = Bit(31);
constexpr std::uint32_t kW4FollowerBlocked = Bit(5);
constexpr std::uint32_t kW4NextDamageDeadly = Bit(7);
constexpr std::uint32_t kW4CutNext = Bit(8);
constexpr std::uint32_t kW4GameLayerBusy = Bit(12);
constexpr std::uint32_t kW4DeadlyFall = Bit(13);
constexpr std::uint32_t kW4AirAttackAllowed = Bit(18);
constexpr std::uint32_t kW4AttackTriggered = Bit(27);
constexpr std::uint32_t kW5ActionsBlocked = Bit(0);
constexpr std::uint32_t kW5ObjectActionMode = Bit(6);
constexpr std::uint32_t kW5AttachedState = Bit(7);
constexpr std::uint32_t kW5AttachedStateBit = Bit(8);
constexpr std::uint32_t kW5InTheWay = Bit(9);
constexpr std::uint32_t kW5Leaving = Bit(10);
constexpr std::uint32_t kW5Ejected = Bit(11);
constexpr std::uint32_t kW5ObjectJump = Bit(12);

}  // namespace heroobj
