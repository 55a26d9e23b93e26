#pragma once
// Records of the detection and counter classes, shared by the tests and the
// sample game: shapes, detectors, detected-movable lists, counters and the
// counter service. Event lists and reference lists are written counted
// (KwnBytes::RefList).

#include <cstdint>
#include <vector>

#include "tests/support/kwn_writer.h"

namespace kwn {

struct Vec3 {
  float x, y, z;
};
using RefVector = std::vector<KwnObjectRef>;

// Shapes: the kind byte, then the form's data.
Bytes BoxRecord(Vec3 max, Vec3 min);
Bytes SphereRecord(Vec3 centre, float radius, float radiusSquared);
Bytes GateRecord(Vec3 centre, float extent1, float extent2, std::uint8_t facing, std::uint8_t kind = 2);
Bytes NoShapeRecord();

// The base part of a detector record: flags, geometry, movables list, sector.
Bytes DetectorBaseRecord(std::uint32_t flags, KwnObjectRef geometry, KwnObjectRef movables, std::uint32_t sector = 0);
// An event detector: the base part, then the left, inside and entered lists.
Bytes EventDetectorRecord(std::uint32_t flags, KwnObjectRef geometry, KwnObjectRef movables, std::uint32_t sector = 0,
                          const RefVector& left = {}, const RefVector& inside = {}, const RefVector& entered = {});
Bytes MusicDetectorRecord(std::uint32_t flags, KwnObjectRef geometry, KwnObjectRef movables, std::uint32_t mode,
                          std::uint32_t playList, std::uint8_t flag);

struct MovableEntry {
  KwnObjectRef m_Node;
  std::uint32_t m_u32Sector;
  std::uint8_t m_u8Tracked;
};
Bytes MovablesRecord(const std::vector<MovableEntry>& entries);

// Counters: the values, then the wrap, underflow and limit lists (integer) or
// the target and limit lists (time).
Bytes IntegerCounterRecord(std::int32_t start, std::int32_t minimum, std::int32_t maximum, std::uint32_t loopLimit,
                           const RefVector& wrap = {}, const RefVector& underflow = {}, const RefVector& limit = {});
Bytes TimeCounterRecord(float target, std::uint32_t loopLimit, const RefVector& reached = {},
                        const RefVector& limit = {});
// The counter service: the integer counters, then the time counters.
Bytes CounterServiceRecord(const RefVector& integers, const RefVector& times);

}  // namespace kwn
