#pragma once
// A scene node for detector tests: a movable whose world position the test
// sets directly. Record: the movable's (kwn::MovableRecord).

#include <cstdint>

#include "render/sg_movable.h"
#include "tests/support/kwn_writer.h"

class FakeMovable : public CSGMovable {
  K_CLASS(FakeMovable, CSGMovable, kFamilySceneNode, 190)
 public:
  void MoveTo(float x, float y, float z);
  // The world position follows the record at once.
  std::int32_t AfterLoad(std::uint32_t mode) override;
};

namespace fake_movable {

constexpr std::uint32_t kClassId = 190;
inline KwnObjectRef Ref(std::uint32_t index) { return MakeKwnObjectRef(kFamilySceneNode, kClassId, index); }
// Registers FakeMovable with the class registry.
void Register();

}  // namespace fake_movable
