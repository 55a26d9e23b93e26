#include "tests/input_logic/detect_fixture.h"

#include "game/enemies/enemy_classes.h"
#include "input_logic/input_classes.h"

namespace lgtest {

kwn::Bytes BoxRecord(Vec max, Vec min) {
  return kwn::KwnBytes().U8(0).F32(max.x).F32(max.y).F32(max.z).F32(min.x).F32(min.y).F32(min.z).Take();
}

kwn::Bytes SphereRecord(Vec centre, float radius, float radiusSquared) {
  return kwn::KwnBytes().U8(1).F32(centre.x).F32(centre.y).F32(centre.z).F32(radius).F32(radiusSquared).Take();
}

kwn::Bytes GateRecord(Vec centre, float extent1, float extent2, std::uint8_t facing, std::uint8_t kind) {
  return kwn::KwnBytes()
      .U8(kind)
      .F32(centre.x)
      .F32(centre.y)
      .F32(centre.z)
      .F32(extent1)
      .F32(extent2)
      .U8(facing)
      .Take();
}

kwn::Bytes NoShapeRecord() { return kwn::KwnBytes().U8(3).Take(); }

kwn::Bytes DetectorBaseRecord(std::uint32_t flags, KwnObjectRef geometry, KwnObjectRef movables,
                              std::uint32_t sector) {
  return kwn::KwnBytes().U32(flags).Ref(geometry).Ref(movables).U32(sector).Take();
}

kwn::Bytes EventDetectorRecord(std::uint32_t flags, KwnObjectRef geometry, KwnObjectRef movables,
                               std::uint32_t sector) {
  kwn::KwnBytes out;
  out.Append(DetectorBaseRecord(flags, geometry, movables, sector));
  out.U32(0).U32(0).U32(0);
  return out.Take();
}

kwn::Bytes MusicDetectorRecord(std::uint32_t flags, KwnObjectRef geometry, KwnObjectRef movables,
                               std::uint32_t mode, std::uint32_t playList, std::uint8_t flag) {
  kwn::KwnBytes out;
  out.Append(DetectorBaseRecord(flags, geometry, movables));
  out.U32(mode).U32(playList).U8(flag);
  return out.Take();
}

kwn::Bytes MovablesRecord(const std::vector<MovableEntry>& entries) {
  kwn::KwnBytes out;
  out.U32(static_cast<std::uint32_t>(entries.size()));
  for (const MovableEntry& entry : entries) out.Ref(entry.m_Node).U32(entry.m_u32Sector).U8(entry.m_u8Tracked);
  return out.Take();
}

kwn::LevelFile DetectFixture::WithNodes(const LogicLevel& data, const std::vector<Vec>& nodes,
                                        const std::vector<KwnObjectRef>& serviceLists) const {
  kwn::LevelFile file = data.Build();
  std::vector<kwn::Bytes> records;
  for (const Vec& node : nodes) records.push_back(kwn::MovableRecord(node.x, node.y, node.z));
  const auto n = static_cast<std::uint16_t>(records.size());
  if (n) file.Class(kFamilySceneNode, fake_movable::kClassId) = kwn::Created(n, n, records);
  if (!serviceLists.empty()) file.Class(kFamilyService, kDetectService) = kwn::Fetched(1, {ListRecord(serviceLists)});
  return file;
}

void DetectFixture::SetUp() {
  // Before the service manager is made, so that it makes the detect service.
  RegisterCounterAndDetectClasses();
  RegisterEnemyClasses();
  fake_movable::Register();
  LogicFixture::SetUp();
  // Again after the loader fixture's classes: its keeper shares the event detector's class id.
  RegisterCounterAndDetectClasses();
}

}  // namespace lgtest
