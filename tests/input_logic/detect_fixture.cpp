#include "tests/input_logic/detect_fixture.h"

#include "game/enemies/enemy_classes.h"
#include "input_logic/input_classes.h"

namespace lgtest {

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
  m_pGfxEngine = std::make_unique<playcore_test::GfxEngineScope>();
  // Before the service manager is made, so that it makes the detect service.
  RegisterCounterAndDetectClasses();
  RegisterEnemyClasses();
  fake_movable::Register();
  LogicFixture::SetUp();
  // Again after the loader fixture's classes: its keeper shares the event detector's class id.
  RegisterCounterAndDetectClasses();
}

}  // namespace lgtest
