/*
 * Turns plain values into the bytes of single records, one function per kind. Each call fills its
 * own KwnBytes and hands the result over with Take, so no state is shared between calls. The order
 * of the chained writes is the record layout, and the values go in unchecked.
 */
#include "tests/support/logic_kwn_writer.h"

namespace kwn {

// The maximum corner goes first: max (1, 2, 3) and min (-1, -2, -3) give kind 0, then 1, 2, 3, -1,
// -2, -3.
Bytes BoxRecord(Vec3 max, Vec3 min) {
  return KwnBytes().U8(0).F32(max.x).F32(max.y).F32(max.z).F32(min.x).F32(min.y).F32(min.z).Take();
}

// The square is written as given, not worked out here: for radius 3 the caller passes 9.
Bytes SphereRecord(Vec3 centre, float radius, float radiusSquared) {
  return KwnBytes().U8(1).F32(centre.x).F32(centre.y).F32(centre.z).F32(radius).F32(radiusSquared).Take();
}

// The kind byte leads the record although it is the last parameter, and facing closes it.
Bytes GateRecord(Vec3 centre, float extent1, float extent2, std::uint8_t facing, std::uint8_t kind) {
  return KwnBytes().U8(kind).F32(centre.x).F32(centre.y).F32(centre.z).F32(extent1).F32(extent2).U8(facing).Take();
}

Bytes NoShapeRecord() { return KwnBytes().U8(3).Take(); }

Bytes DetectorBaseRecord(std::uint32_t flags, KwnObjectRef geometry, KwnObjectRef movables, std::uint32_t sector) {
  return KwnBytes().U32(flags).Ref(geometry).Ref(movables).U32(sector).Take();
}

Bytes EventDetectorRecord(std::uint32_t flags, KwnObjectRef geometry, KwnObjectRef movables, std::uint32_t sector,
                          const RefVector& left, const RefVector& inside, const RefVector& entered) {
  KwnBytes out;
  out.Append(DetectorBaseRecord(flags, geometry, movables, sector));
  out.RefList(left).RefList(inside).RefList(entered);
  return out.Take();
}

// Passes no sector, so the base part gets the default 0.
Bytes MusicDetectorRecord(std::uint32_t flags, KwnObjectRef geometry, KwnObjectRef movables, std::uint32_t mode,
                          std::uint32_t playList, std::uint8_t flag) {
  KwnBytes out;
  out.Append(DetectorBaseRecord(flags, geometry, movables));
  out.U32(mode).U32(playList).U8(flag);
  return out.Take();
}

// The count comes first, so an empty list is still written, as a single zero word.
Bytes MovablesRecord(const std::vector<MovableEntry>& entries) {
  KwnBytes out;
  out.U32(static_cast<std::uint32_t>(entries.size()));
  for (const MovableEntry& entry : entries) out.Ref(entry.m_Node).U32(entry.m_u32Sector).U8(entry.m_u8Tracked);
  return out.Take();
}

Bytes IntegerCounterRecord(std::int32_t start, std::int32_t minimum, std::int32_t maximum, std::uint32_t loopLimit,
                           const RefVector& wrap, const RefVector& underflow, const RefVector& limit) {
  KwnBytes out;
  out.I32(start).I32(minimum).I32(maximum).U32(loopLimit);
  out.RefList(wrap).RefList(underflow).RefList(limit);
  return out.Take();
}

Bytes TimeCounterRecord(float target, std::uint32_t loopLimit, const RefVector& reached, const RefVector& limit) {
  return KwnBytes().F32(target).U32(loopLimit).RefList(reached).RefList(limit).Take();
}

Bytes CounterServiceRecord(const RefVector& integers, const RefVector& times) {
  return KwnBytes().RefList(integers).RefList(times).Take();
}

}  // namespace kwn
