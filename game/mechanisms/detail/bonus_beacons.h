#pragma once
// The bonuses' use of the beacon service: a level bonus's collected bit (the
// first state bit of its beacon), its position, and the walks over the beacons
// of one type. Main thread only.

#include <cstdint>

#include "core/math/math.h"

struct CKBeaconRef;

namespace bonus_beacons {

// Sets or clears the first state bit of the beacon; false when it does not resolve.
bool WriteCollectedBit(const CKBeaconRef& ref, bool collected);
// The beacon's three i16 coordinates x 0.1; false when it does not resolve.
bool ReadPosition(const CKBeaconRef& ref, CKVector3* out);

// Called for each beacon of a walk with its key, position (x 0.1) and state value;
// answers false to stop the walk.
using BeaconVisit = bool (*)(void* context, const CKBeaconRef& ref, const CKVector3& position,
                             std::uint32_t state);
// The beacons of `typeKey` in the visible clusters of the loaded sectors, nearest clusters first.
void ForEachVisible(std::uint32_t typeKey, BeaconVisit visit, void* context);
// The beacons of `typeKey` in the clusters of one sector.
void ForEachInSector(std::uint32_t typeKey, std::uint32_t sector, BeaconVisit visit, void* context);

// A pool's beacon data messages (0x1000 write, 0x1001 read) with core's read
// record: 8-byte beacons. 0 when handled; 1 (logged) for another beacon size or
// a data block too short.
std::int32_t HandleDataMessage(std::uint16_t messageId, void* payload);

}  // namespace bonus_beacons
