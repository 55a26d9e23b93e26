#pragma once
// Level records of the beacon service and of beacon clusters: the types with
// their owners, one set per sector (pool sizes, live bits, clusters) and the
// clusters' entries with their beacons. Used by the tests and the sample game.

#include <cstdint>
#include <vector>

#include "tests/support/kwn_writer.h"

namespace kwn {

// One entry of a cluster: `count` beacons of `beaconSize` bytes (`beacons`
// holds them, count x beaconSize bytes), read by `owner` (the service for
// kinds 5 and 39). The set, cluster and slot name the entry in beacon keys;
// the beacons' state bits start at `bitOffset` in the set's live bits.
struct BeaconEntrySpec {
  std::uint16_t m_u16Slot = 0;
  std::uint32_t m_u32Count = 0;
  std::uint8_t m_u8BeaconSize = 8;
  std::uint8_t m_u8BitsPerBeacon = 0;
  std::uint8_t m_u8Kind = 5;
  std::uint16_t m_u16Set = 0;
  std::uint16_t m_u16Cluster = 0;
  std::uint16_t m_u16BitOffset = 0;
  KwnObjectRef m_Owner = kKwnNullRef;
  Bytes m_Beacons;
};

// A cluster: its bounding sphere (centre, radius), its slot count and its
// entries (each in the slot it names; the other slots empty).
struct BeaconClusterSpec {
  float m_afCentre[3] = {0.0f, 0.0f, 0.0f};
  float m_fRadius = 1.0f;
  std::uint16_t m_u16SlotCount = 0;
  std::vector<BeaconEntrySpec> m_Entries;
};

struct BeaconTypeSpec {
  std::uint8_t m_u8Slot = 255;
  std::uint8_t m_u8Key = 0;
  std::uint8_t m_u8SaveFlag = 0;
  KwnObjectRef m_Owner = kKwnNullRef;
};

// One sector's set. The pool sizes are those the clusters need
// (BeaconPoolSizes) unless given.
struct BeaconSetSpec {
  std::uint32_t m_u32EntryCount = 0;
  std::uint32_t m_u32TableSize = 0;
  std::uint32_t m_u32DataSize = 0;
  std::uint32_t m_u32LiveBitCount = 0;
  Bytes m_LiveBits;  // ceil(bits / 8) bytes; zeros when shorter
  std::vector<KwnObjectRef> m_Clusters;
};

// One beacon of 8 bytes: x, y, z in tenths of a unit, a facing byte and a spare byte.
void AppendBeacon8(Bytes& out, std::int16_t x, std::int16_t y, std::int16_t z, std::uint8_t facing,
                   std::uint8_t spare = 0);

// The cluster's record (mode 0).
Bytes BeaconClusterRecord(KwnObjectRef owner, const BeaconClusterSpec& cluster);
// The pools a set's clusters take: entries, slot-table bytes and data bytes.
void BeaconPoolSizes(const std::vector<BeaconClusterSpec>& clusters, BeaconSetSpec* set);
// The service's record (mode 0); `sets` in sector order (written last first).
Bytes BeaconServiceRecord(std::uint8_t cycleLength, const std::vector<BeaconTypeSpec>& types,
                          const std::vector<BeaconSetSpec>& sets);

}  // namespace kwn
