// Level 1's light room on the fixed 16 ms frame clock, played with the sample writer's
// light.script: the lamp's beam reaches the fixed mirror, which turns it onto the receptacle; the
// receptacle starts receiving after its light delay, fills and holds the beam to the end of the
// run; its on events open the gate. Hero 0, placed south of the gate, walks in once it is open,
// grabs the orientable mirror with the use action, turns it with the stick until its beam rests
// on the second receptacle (aligned), and lets go; the second receptacle fills. The mirror shows
// its grab prompt, plays the hero's hold and turn animations and switches the room's camera sector
// on while the hero turns it. The log lines come
// in order; a line a frame (the mirror's yaw and tilt and aim bits, each receptacle's shown stages)
// matches tests/golden/light.trace; the last frame's picture, seen from over the courtyard's west
// wall, is a golden on both devices.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "camera/camera_service.h"
#include "camera/camera_tracks.h"
#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/door.h"
#include "game/mechanisms/light_meca.h"
#include "game/mechanisms/mirror.h"
#include "game/mechanisms/mirror_orientable.h"
#include "game/mechanisms/receptacle.h"
#include "platform/d3d9/d3d9_test.h"
#include "render/sg_hierarchy.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tests/support/golden_trace.h"
#include "tools/samplegame/light_room.h"

namespace {

constexpr std::uint32_t kLightFrames = sample::kLightScriptFrames;
// The picture's view, for the last frames: from high over the courtyard's west wall, looking
// west into the room (the gate on the right, the first puzzle on the left).
constexpr std::uint32_t kViewFrom = kLightFrames - 8;
constexpr float kRoomEye[3] = {-2.0f, 9.0f, 17.0f};
constexpr float kRoomLook[3] = {-10.0f, 0.0f, 18.0f};

struct LightSeen {
  std::uint32_t frame = 0;
  bool placed = false;
  std::uint32_t receivingFrom = 0;  // the first frame the first receptacle was receiving
  bool mirrorReceiving = false, outgoingOn = false;
  bool dropped = false;  // the first receptacle went dark again during the run
  std::size_t shownAtEnd[2] = {};
  bool receivingAtEnd[2] = {};
  bool gateClosedBefore = false;                       // the gate was shut while the receptacle waited
  std::uint32_t gateWantedFrom = 0, gateOpenFrom = 0;  // asked to open; fully open
  bool gateOpenAtEnd = false;
  bool orientReceiving = false;
  std::uint8_t orientStateAtEnd = 255;
  bool held = false, letGo = false;
  bool promptShown = false;      // the grab prompt showed before the hero grabbed
  bool roomCamera = false;       // the room's camera sector was the current one while the hero turned
  bool turnAnimations = false;   // the held hero played its hold or turn animation
  CKVector3 heroLetGo{0.0f, 0.0f, 0.0f};
  std::string trace;
  playcore_test::DevicePicture picture;
} g_light;

std::size_t ShownStages(const CKHkLightReceptacle& receptacle) {
  std::size_t shown = 0;
  for (const CKHkLightReceptacle::Stage& stage : receptacle.m_Stages) {
    const bool leaf = stage.m_pNode != nullptr && stage.m_pNode->IsKindOf(CSGLeaf::kTypeId);
    if (leaf && !static_cast<CSGLeaf*>(stage.m_pNode)->IsFrozen()) ++shown;
  }
  return shown;
}

class LightGame : public CKZqGameManager {
  K_CLASS(LightGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKGrpHero* team = playcore_test::LevelOneHeroTeam(this);
    if (team == nullptr) return;
    if (!g_light.placed) {
      for (std::uint8_t i = 0; i < 3; ++i)
        if (CKHkHero* hero = team->GetHero(i)) {
          const float* at = sample::kLightHeroStart[i];
          playcore_test::PlaceHero(hero, CKVector3(at[0], at[1], at[2]));
        }
      g_light.placed = true;
      return;
    }
    ++g_light.frame;
    if (g_light.frame >= kViewFrom) LookIntoTheRoom();
    CKHkLightReceptacle* receptacles[2] = {playcore_test::SampleHookAs<CKHkLightReceptacle>(sample::kLightReceptacleClass, 0),
                                           playcore_test::SampleHookAs<CKHkLightReceptacle>(sample::kLightReceptacleClass, 1)};
    auto* mirror = playcore_test::SampleHookAs<CKHkFixedMirror>(sample::kFixedMirrorClass);
    auto* orient = playcore_test::SampleHookAs<CKHkOrientableMirror>(sample::kOrientableMirrorClass);
    auto* outgoing = playcore_test::SampleHookAs<CKHkLightRay>(sample::kLightRayClass, 1);
    auto* gate = playcore_test::SampleHookAs<CKHkDoor>(sample::kDoorClass, 1);
    if (receptacles[0] == nullptr || receptacles[1] == nullptr || mirror == nullptr || orient == nullptr ||
        outgoing == nullptr || gate == nullptr)
      return;
    CKHkLightReceptacle& first = *receptacles[0];
    if (first.IsReceiving() && g_light.receivingFrom == 0) g_light.receivingFrom = g_light.frame;
    if (!first.IsReceiving() && g_light.receivingFrom != 0) g_light.dropped = true;
    g_light.mirrorReceiving = g_light.mirrorReceiving || mirror->IsReceiving();
    g_light.outgoingOn = g_light.outgoingOn || outgoing->IsOn();
    g_light.orientReceiving = g_light.orientReceiving || orient->IsReceiving();
    if (g_light.receivingFrom == 0 && gate->IsClosed()) g_light.gateClosedBefore = true;
    if (gate->IsOpenWanted() && g_light.gateWantedFrom == 0) g_light.gateWantedFrom = g_light.frame;
    const bool gateOpen = gate->m_fMaxOpening > 0.0f && gate->m_fOpening >= gate->m_fMaxOpening;
    if (gateOpen && g_light.gateOpenFrom == 0) g_light.gateOpenFrom = g_light.frame;
    char line[160];
    std::snprintf(line, sizeof line, "frame=%u yaw=%.4f tilt=%.4f aim=%u stages0=%zu stages1=%zu\n", g_light.frame,
                  static_cast<double>(orient->m_YawRamp.m_fValue), static_cast<double>(orient->m_TiltRamp.m_fValue),
                  orient->m_u8Aim, ShownStages(first), ShownStages(*receptacles[1]));
    g_light.trace += line;
    if (!g_light.held && orient->m_pPromptNode != nullptr) g_light.promptShown = true;
    if (orient->GetState() == CKHkOrientableMirror::kTurn && orient->m_pHero != nullptr) {
      const CKSrvCamera* camera = CKSrvCamera::Get();
      if (camera && orient->m_pCameraSector != nullptr && camera->m_pCurrentSector == orient->m_pCameraSector)
        g_light.roomCamera = true;
      const GfxAnimation* applied = orient->m_pHero->GetAppliedAnimation();
      for (std::uint32_t entry : {CKHkOrientableMirror::kAnimHold, CKHkOrientableMirror::kAnimTurnFirst,
                                  CKHkOrientableMirror::kAnimTurnSecond})
        if (applied != nullptr && applied == orient->HeroAnimation(entry)) g_light.turnAnimations = true;
    }
    // The first frame idle again after the hero held the mirror: where the hero was let go.
    if (orient->GetState() != CKHkOrientableMirror::kIdle) {
      g_light.held = true;
    } else if (g_light.held && !g_light.letGo) {
      g_light.letGo = true;
      if (CKHkHero* hero = team->GetHero(0)) g_light.heroLetGo = hero->m_position;
    }
    if (g_light.frame == kLightFrames - 1) {
      for (int i = 0; i < 2; ++i) {
        g_light.receivingAtEnd[i] = receptacles[i]->IsReceiving();
        g_light.shownAtEnd[i] = ShownStages(*receptacles[i]);
      }
      g_light.gateOpenAtEnd = gateOpen;
      g_light.orientStateAtEnd = orient->GetState();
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
    WalkHero();
    FixedClockSample::SetUp();
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleLightRoom, TheBeamOpensTheGateAndTheHeroTurnsTheMirrorOntoTheSecondReceptacle) {
  const std::string log = PlayLogged<LightGame>(sample::LightScript(), kLightFrames, "warn,meca=info");
  EXPECT_TRUE(g_light.mirrorReceiving) << "the lamp's beam never rested on the mirror";
  EXPECT_TRUE(g_light.outgoingOn) << "the mirror never switched its outgoing ray on";
  ASSERT_NE(g_light.receivingFrom, 0u) << log;
  // The receptacle waits out its light delay (1.5 s, about 94 frames of 16 ms) once lit.
  EXPECT_GE(g_light.receivingFrom, 90u);
  EXPECT_FALSE(g_light.dropped);
  // The receptacle's on events ask the gate to open; it slides 2 at 1.5 a second (about 84 frames).
  EXPECT_TRUE(g_light.gateClosedBefore);
  EXPECT_GE(g_light.gateWantedFrom, g_light.receivingFrom) << log;
  EXPECT_LE(g_light.gateWantedFrom, g_light.receivingFrom + 2u);
  EXPECT_GT(g_light.gateOpenFrom, g_light.gateWantedFrom + 80u);
  EXPECT_TRUE(g_light.gateOpenAtEnd);
  // The second lamp lights the orientable mirror; once turned, its beam fills the second receptacle.
  EXPECT_TRUE(g_light.orientReceiving);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(g_light.receivingAtEnd[i]) << "receptacle " << i;
    EXPECT_EQ(g_light.shownAtEnd[i], 3u) << "receptacle " << i << ": a full receptacle shows every stage";
  }
  EXPECT_EQ(g_light.orientStateAtEnd, CKHkOrientableMirror::kIdle) << "let go";
  // Walking up, the hero sees the use action's prompt; held, it plays the mirror's animations and
  // the room's camera sector is the current one.
  EXPECT_TRUE(g_light.promptShown);
  EXPECT_TRUE(g_light.turnAnimations);
  EXPECT_TRUE(g_light.roomCamera);
  // Let go, hero 0 stands on the floor at the grab spot, 1.5 south of the mirror's base.
  ASSERT_TRUE(g_light.letGo);
  EXPECT_NEAR(g_light.heroLetGo.x, sample::kOrientMirror[0], 0.05f);
  EXPECT_NEAR(g_light.heroLetGo.y, 0.0f, 0.05f);
  EXPECT_NEAR(g_light.heroLetGo.z, sample::kOrientMirror[2] - 1.5f, 0.05f);
  playcore_test::ExpectLinesInOrder(log, {"receptacle 0: receiving", "mirror 0: grabbed", "mirror 0: aligned",
                                          "receptacle 1: receiving", "mirror 0: released", "receptacle 0: dark"});
  EXPECT_TRUE(playcore_test::MatchesGoldenTrace("light", g_light.trace));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_light_room", g_light.picture, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleLightRoom, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
