#pragma once
// Detector test support: the shared records of shapes, detectors and detected
// movables under their test names, and a fixture that registers the counter and
// detect classes (before the service manager makes its services) and the fake
// movable.

#include <cstdint>
#include <memory>
#include <vector>

#include "input_logic/detected_movable.h"
#include "input_logic/detector.h"
#include "input_logic/srv_detect.h"
#include "tests/input_logic/logic_fixture.h"
#include "tests/support/fake_movable.h"
#include "tests/support/gfx_engine_scope.h"
#include "tests/support/logic_kwn_writer.h"

namespace lgtest {

constexpr std::uint32_t kGeometry = 158, kDetectorBase = 156, kDetectorEvent = 160, kDetectorMusic = 189,
                        kMovables = 161, kSectorDetector = 157, kDetectService = 19;

using Vec = kwn::Vec3;
using kwn::BoxRecord;
using kwn::DetectorBaseRecord;
using kwn::EventDetectorRecord;
using kwn::GateRecord;
using kwn::MovableEntry;
using kwn::MovablesRecord;
using kwn::MusicDetectorRecord;
using kwn::NoShapeRecord;
using kwn::SphereRecord;

// Flags of a detector enabled at load.
constexpr std::uint32_t kOn = CKDetectorBase::kEnabledAtStart;

struct DetectFixture : LogicFixture {
  void SetUp() override;
  // The fake movables own graphics-engine frames.
  std::unique_ptr<playcore_test::GfxEngineScope> m_pGfxEngine;
  // The level with fake movables at the positions and, when given, the detect service's record.
  kwn::LevelFile WithNodes(const LogicLevel& data, const std::vector<Vec>& nodes,
                           const std::vector<KwnObjectRef>& serviceLists = {}) const;
  FakeMovable* Node(std::uint32_t i) {
    return static_cast<FakeMovable*>(At(kFamilySceneNode, fake_movable::kClassId, i));
  }
};

}  // namespace lgtest
