#pragma once
// Detector test support: record builders for shapes, detectors, detected
// movables and sector detectors, and a fixture that registers the counter and
// detect classes (before the service manager makes its services) and the fake
// movable.

#include <cstdint>
#include <vector>

#include "input_logic/detected_movable.h"
#include "input_logic/detector.h"
#include "input_logic/srv_detect.h"
#include "tests/input_logic/logic_fixture.h"
#include "tests/support/fake_movable.h"

namespace lgtest {

constexpr std::uint32_t kGeometry = 158, kDetectorBase = 156, kDetectorEvent = 160, kDetectorMusic = 189,
                        kMovables = 161, kSectorDetector = 157, kDetectService = 19;

struct Vec {
  float x, y, z;
};

kwn::Bytes BoxRecord(Vec max, Vec min);
kwn::Bytes SphereRecord(Vec centre, float radius, float radiusSquared);
kwn::Bytes GateRecord(Vec centre, float extent1, float extent2, std::uint8_t facing, std::uint8_t kind = 2);
kwn::Bytes NoShapeRecord();
// The base part of a detector record.
kwn::Bytes DetectorBaseRecord(std::uint32_t flags, KwnObjectRef geometry, KwnObjectRef movables,
                              std::uint32_t sector = 0);
// An event detector with three empty lists.
kwn::Bytes EventDetectorRecord(std::uint32_t flags, KwnObjectRef geometry, KwnObjectRef movables,
                               std::uint32_t sector = 0);
kwn::Bytes MusicDetectorRecord(std::uint32_t flags, KwnObjectRef geometry, KwnObjectRef movables,
                               std::uint32_t mode, std::uint32_t playList, std::uint8_t flag);
struct MovableEntry {
  KwnObjectRef m_Node;
  std::uint32_t m_u32Sector;
  std::uint8_t m_u8Tracked;
};
kwn::Bytes MovablesRecord(const std::vector<MovableEntry>& entries);

// Flags of a detector enabled at load.
constexpr std::uint32_t kOn = CKDetectorBase::kEnabledAtStart;

struct DetectFixture : LogicFixture {
  void SetUp() override;
  // The level with fake movables at the positions and, when given, the detect service's record.
  kwn::LevelFile WithNodes(const LogicLevel& data, const std::vector<Vec>& nodes,
                           const std::vector<KwnObjectRef>& serviceLists = {}) const;
  FakeMovable* Node(std::uint32_t i) {
    return static_cast<FakeMovable*>(At(kFamilySceneNode, fake_movable::kClassId, i));
  }
};

}  // namespace lgtest
