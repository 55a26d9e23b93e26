// Level 1's light room on the fixed 16 ms frame clock: the lamp's beam reaches the fixed mirror,
// which turns it onto the receptacle; the receptacle starts receiving after its light delay,
// holds the beam to the end of the run and shows its three stages.
#include <gtest/gtest.h>

#include <string>

#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/light_meca.h"
#include "game/mechanisms/mirror.h"
#include "game/mechanisms/receptacle.h"
#include "render/sg_hierarchy.h"
#include "tests/app/scripted_sample.h"
#include "tools/samplegame/light_room.h"

namespace {

constexpr std::uint32_t kLightFrames = 260;

struct LightSeen {
  std::uint32_t frame = 0;
  std::uint32_t receivingFrom = 0;  // the first frame the receptacle was receiving
  bool mirrorReceiving = false, outgoingOn = false, receivingAtEnd = false;
  bool dropped = false;
  std::size_t stages = 0, stagesShownAtEnd = 0;             // the receptacle went dark again during the run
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
    auto* receptacle = LightObject<CKHkLightReceptacle>(sample::kLightReceptacleClass);
    auto* mirror = LightObject<CKHkFixedMirror>(sample::kFixedMirrorClass);
    auto* outgoing = LightObject<CKHkLightRay>(sample::kLightRayClass, 1);
    if (receptacle == nullptr || mirror == nullptr || outgoing == nullptr) return;
    if (receptacle->IsReceiving() && g_light.receivingFrom == 0) g_light.receivingFrom = g_light.frame;
    if (!receptacle->IsReceiving() && g_light.receivingFrom != 0) g_light.dropped = true;
    g_light.mirrorReceiving = g_light.mirrorReceiving || mirror->IsReceiving();
    g_light.outgoingOn = g_light.outgoingOn || outgoing->IsOn();
    if (g_light.frame == kLightFrames - 1) {
      g_light.receivingAtEnd = receptacle->IsReceiving();
      g_light.stages = receptacle->m_Stages.size();
      for (const CKHkLightReceptacle::Stage& stage : receptacle->m_Stages) {
        const bool leaf = stage.m_pNode != nullptr && stage.m_pNode->IsKindOf(CSGLeaf::kTypeId);
        if (leaf && !static_cast<CSGLeaf*>(stage.m_pNode)->IsFrozen()) ++g_light.stagesShownAtEnd;
      }
    }
  }
};

struct SampleLightRoom : playcore_test::FixedClockSample {
  void SetUp() override {
    g_light = LightSeen{};
    FixedClockSample::SetUp();
  }
};

TEST_F(SampleLightRoom, TheBeamReachesTheReceptacleThroughTheMirrorAndStays) {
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
  // Dark only once the level closes and its mechanisms go.
  playcore_test::ExpectLinesInOrder(log, {"receptacle 0: receiving", "receptacle 0: dark"});
}

}  // namespace
