#pragma once
// The ledge-hang movement state (priority 70): its condition and handler for
// the hero's movement table (hero_states.cpp); the owner is the CKHkHero.

#include <cstdint>

class CKClock;

namespace heroledge {

bool CanHangOnLedge(void* owner, CKClock* frame, std::uint8_t index);
std::uint8_t MoveLedgeHang(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter);

}  // namespace heroledge
