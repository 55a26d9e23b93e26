// The sample's path walk: the marker goes round level 1's flagged path at 4
// units a second, its drawn figure with it, and each lap its two flags fire
// forward, in order, through the level's triggers to the sample hook, which
// logs them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "camera/flagged_path.h"
#include "game/flow/sample_hook.h"
#include "game/flow/sample_path.h"
#include "game/flow/zq_game_manager.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"
#include "render/sg_node.h"
#include "tests/app/scripted_sample.h"

namespace {

// Filled by ObservedGame::Update during the run and read by the test once Play returns. The marker
// and figure fields hold the last frame's values, while the fire counts are frozen at the first
// wrap.
struct Seen {
  // Starts at -1 so that a first reading of 0 or more is not taken for a wrap.
  float lastParameter = -1.0f;
  bool wrapped = false;
  std::vector<std::uint32_t> firedAtFirstWrap;
  CKVector3 marker{0.0f, 0.0f, 0.0f};
  CKVector3 figure{0.0f, 0.0f, 0.0f};
  bool figureDrawn = false;
};
Seen g_seen;

class ObservedGame : public CKZqGameManager {
  K_CLASS(ObservedGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    // Until the lookup yields a flagged path, the frame is skipped and g_seen stays as it was.
    CKBase* object = SampleLevelObject(kFamilyLogic, CKFlaggedPath::kClassId, 0);
    if (!object || !object->IsKindOf(CKFlaggedPath::kTypeId)) return;
    auto* path = static_cast<CKFlaggedPath*>(object);
    const float q = path->GetParameter();
    // The parameter grows along the lap and drops back at its end, so a value below the last
    // frame's marks a completed lap. Only the first one is sampled, since later laps would raise
    // the counts.
    if (!g_seen.wrapped && q < g_seen.lastParameter) {
      g_seen.wrapped = true;
      for (std::uint32_t i = 0; i < path->GetFlagCount(); ++i)
        g_seen.firedAtFirstWrap.push_back(path->GetFlagEvents(i).GetFireCount());
    }
    // Stored after the comparison; stored before it, q would be compared with itself and no wrap
    // would be seen.
    g_seen.lastParameter = q;
    CKBase* marker = SampleLevelObject(kFamilySceneNode, CSGMovable::kClassId, kSamplePathMarker);
    if (marker) g_seen.marker = *static_cast<CSGMovable*>(marker)->GetWorldPosition();
    CKBase* figure = SampleLevelObject(kFamilySceneNode, CNode::kClassId, kSamplePathFigure);
    if (figure && figure->GetTypeId() == CNode::kTypeId) {
      auto* node = static_cast<CNode*>(figure);
      g_seen.figure = *node->GetWorldPosition();
      g_seen.figureDrawn = node->GetRenderables() != nullptr;
    }
  }
};

struct SamplePath : playcore_test::ScriptedSample {
  void SetUp() override {
    // g_seen is global, so an earlier run's wrap and counts must be cleared before this one.
    g_seen = Seen{};
    ScriptedSample::SetUp();
  }
};

TEST_F(SamplePath, TheMarkersFlagsFireForwardOnceALap) {
  os::SetLogConfigForTest("warn,logic=debug");
  ::testing::internal::CaptureStderr();
  Play<ObservedGame>("", 200);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);

  ASSERT_TRUE(g_seen.wrapped) << "a lap of 6.28 units takes about 95 frames";
  EXPECT_EQ(g_seen.firedAtFirstWrap, (std::vector<std::uint32_t>{1, 1})) << "each flag once in the first lap";
  // The marker stays on the circle of radius 1 round the quad's centre.
  const float r2 = g_seen.marker.x * g_seen.marker.x + g_seen.marker.y * g_seen.marker.y;
  // A marker that was never read stays at the origin, giving 0 here, and fails.
  EXPECT_NEAR(r2, 1.0f, 0.01f);
  EXPECT_FLOAT_EQ(g_seen.marker.z, 1.9f);
  // Its drawn figure stands where it is.
  EXPECT_TRUE(g_seen.figureDrawn);
  EXPECT_NEAR(g_seen.figure.x, g_seen.marker.x, 1e-5f);
  EXPECT_NEAR(g_seen.figure.y, g_seen.marker.y, 1e-5f);
  EXPECT_NEAR(g_seen.figure.z, g_seen.marker.z, 1e-5f);

  std::vector<int> flags;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("logic: path flag ");
    // 17 is the length of "logic: path flag ", so stoi starts at the flag's number.
    if (at != std::string::npos) flags.push_back(std::stoi(line.substr(at + 17)));
  }
  // Without this the loop below would pass on an empty log.
  ASSERT_GE(flags.size(), 2u);
  for (std::size_t i = 0; i < flags.size(); ++i)
    EXPECT_EQ(flags[i], static_cast<int>(i % 2)) << "line " << i << ": flags 0 and 1 in turn, forward";
}

}  // namespace
