// Level 1's light room on the fixed 16 ms frame clock: the lamp's beam reaches the fixed mirror,
// which turns it onto the receptacle; the receptacle starts receiving after its light delay,
// holds the beam to the end of the run and shows its three stages; its on events open the gate.
// The test's camera looks into the room from over its south wall; the last frame's picture is a
// golden on both devices.
#include <gtest/gtest.h>

#include <string>

#include "camera/camera_service.h"
#include "camera/camera_tracks.h"
#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/door.h"
#include "game/mechanisms/light_meca.h"
#include "game/mechanisms/mirror.h"
#include "game/mechanisms/receptacle.h"
#include "platform/d3d9/d3d9_test.h"
#include "render/sg_hierarchy.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tools/samplegame/light_room.h"

namespace {

constexpr std::uint32_t kLightFrames = 400;
// The view: from high over the courtyard's west wall, looking west into the room (the gate on
// the left, the puzzle on the right, clear of the title banner).
constexpr float kRoomEye[3] = {-2.0f, 9.0f, 17.0f};
constexpr float kRoomLook[3] = {-10.0f, 0.0f, 18.0f};

struct LightSeen {
  std::uint32_t frame = 0;
  std::uint32_t receivingFrom = 0;  // the first frame the receptacle was receiving
  bool mirrorReceiving = false, outgoingOn = false, receivingAtEnd = false;
  bool dropped = false;  // the receptacle went dark again during the run
  std::size_t stages = 0, stagesShownAtEnd = 0;
  bool gateClosedBefore = false;   // the gate was shut while the receptacle waited
  std::uint32_t gateWantedFrom = 0, gateOpenFrom = 0;  // asked to open; fully open
  bool gateOpenAtEnd = false;
  playcore_test::DevicePicture picture;
} g_light;

template <class T>
T* LightObject(std::uint32_t classId, std::uint32_t index = 0) {
  CKBase* object = SampleLevelObject(kFamilyHook, classId, index);
  return object != nullptr && object->IsKindOf(T::kTypeId) ? static_cast<T*>(object) : nullptr;
}

class LightGame : public CKZqGameManager {
  K_CLASS(LightGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1) return;
    playcore_test::HoldHeroAtContentView(this);
    ++g_light.frame;
    LookIntoTheRoom();
    auto* receptacle = LightObject<CKHkLightReceptacle>(sample::kLightReceptacleClass);
    auto* mirror = LightObject<CKHkFixedMirror>(sample::kFixedMirrorClass);
    auto* outgoing = LightObject<CKHkLightRay>(sample::kLightRayClass, 1);
    auto* gate = LightObject<CKHkDoor>(sample::kDoorClass, 1);
    if (receptacle == nullptr || mirror == nullptr || outgoing == nullptr || gate == nullptr) return;
    if (receptacle->IsReceiving() && g_light.receivingFrom == 0) g_light.receivingFrom = g_light.frame;
    if (!receptacle->IsReceiving() && g_light.receivingFrom != 0) g_light.dropped = true;
    g_light.mirrorReceiving = g_light.mirrorReceiving || mirror->IsReceiving();
    g_light.outgoingOn = g_light.outgoingOn || outgoing->IsOn();
    if (g_light.receivingFrom == 0 && gate->IsClosed()) g_light.gateClosedBefore = true;
    if (gate->IsOpenWanted() && g_light.gateWantedFrom == 0) g_light.gateWantedFrom = g_light.frame;
    const bool gateOpen = gate->m_fMaxOpening > 0.0f && gate->m_fOpening >= gate->m_fMaxOpening;
    if (gateOpen && g_light.gateOpenFrom == 0) g_light.gateOpenFrom = g_light.frame;
    if (g_light.frame == kLightFrames - 1) {
      g_light.receivingAtEnd = receptacle->IsReceiving();
      g_light.gateOpenAtEnd = gateOpen;
      g_light.stages = receptacle->m_Stages.size();
      for (const CKHkLightReceptacle::Stage& stage : receptacle->m_Stages) {
        const bool leaf = stage.m_pNode != nullptr && stage.m_pNode->IsKindOf(CSGLeaf::kTypeId);
        if (leaf && !static_cast<CSGLeaf*>(stage.m_pNode)->IsFrozen()) ++g_light.stagesShownAtEnd;
      }
      g_light.picture.Read();
    }
  }

 private:
  void LookIntoTheRoom() {
    CKSrvCamera* service = CKSrvCamera::Get();
    if (service == nullptr) return;
    s_Camera.m_vEye = CKVector3(kRoomEye[0], kRoomEye[1], kRoomEye[2]);
    s_Camera.m_vLookAt = CKVector3(kRoomLook[0], kRoomLook[1], kRoomLook[2]);
    if (service->m_pCurrentCamera != &s_Camera) service->RequestCameraSwitch(this, &s_Camera, 0.0f);
  }
  // Outlives the run: the service may still name it while the program ends.
  static inline CKCamera s_Camera;
};

struct SampleLightRoom : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    g_light = LightSeen{};
    FixedClockSample::SetUp();
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleLightRoom, TheBeamFillsTheReceptacleThroughTheMirrorAndOpensTheGate) {
  const std::string log = PlayLogged<LightGame>("", kLightFrames, "warn,meca=info");
  EXPECT_TRUE(g_light.mirrorReceiving) << "the lamp's beam never rested on the mirror";
  EXPECT_TRUE(g_light.outgoingOn) << "the mirror never switched its outgoing ray on";
  ASSERT_NE(g_light.receivingFrom, 0u) << log;
  // The receptacle waits out its light delay (1.5 s, about 94 frames of 16 ms) once lit.
  EXPECT_GE(g_light.receivingFrom, 90u);
  EXPECT_FALSE(g_light.dropped);
  EXPECT_TRUE(g_light.receivingAtEnd);
  EXPECT_EQ(g_light.stages, 3u);
  EXPECT_EQ(g_light.stagesShownAtEnd, 3u) << "the full receptacle shows every stage";
  // The receptacle's on events ask the gate to open; it slides 2 at 1.5 a second (about 84 frames).
  EXPECT_TRUE(g_light.gateClosedBefore);
  EXPECT_GE(g_light.gateWantedFrom, g_light.receivingFrom) << log;
  EXPECT_LE(g_light.gateWantedFrom, g_light.receivingFrom + 2u);
  EXPECT_GT(g_light.gateOpenFrom, g_light.gateWantedFrom + 80u);
  EXPECT_TRUE(g_light.gateOpenAtEnd);
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_light_room", g_light.picture, GetParam()));
  // Dark only once the level closes and its mechanisms go.
  playcore_test::ExpectLinesInOrder(log, {"receptacle 0: receiving", "receptacle 0: dark"});
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleLightRoom, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
