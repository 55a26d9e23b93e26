// Level 1's weather played headless on the fixed frame clock: the game manager's
// level group holds the weather centre; the clear sky is in force from the start
// and leaves the hidden cloud layer untouched; a storm pushed by the test rolls
// the clouds in over 1.05 s and its pop blends back to the clear sky.
#include <gtest/gtest.h>

#include <string>

#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/level_manager.h"
#include "game/mechanisms/weather_center.h"
#include "render/clouds_node_fx.h"
#include "tests/app/scripted_sample.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/sample_weather.h"

namespace {

constexpr int kWeatherPushFrame = 40;
constexpr int kWeatherPopFrame = 140;

struct WeatherSeen {
  int frames = 0;
  bool groupIsLevelManager = false;
  bool foundCentre = false;
  bool clearBefore = true;   // preset 0, one base request, clouds hidden and never placed
  bool blendingAfterPush = false;
  int stormFrame = -1;       // the frame the storm took full effect
  bool cloudsShownInStorm = false;
  bool blendingAfterPop = false;
  int clearFrame = -1;       // the frame the clear sky was back
  bool cloudsHiddenAtEnd = false;
};
WeatherSeen g_weatherSeen;

class WeatherGame : public CKZqGameManager {
  K_CLASS(WeatherGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKBase* group = m_apGroups[4];
    CKHkWeatherCenter* centre = FindWeatherCenter(group);
    auto* clouds = SampleLevelObject(kFamilySceneNode, sample::kCloudsNodeClass, 0);
    if (centre == nullptr || clouds == nullptr || !clouds->IsKindOf(CCloudsNodeFx::kTypeId)) return;
    auto* layer = static_cast<CCloudsNodeFx*>(clouds);
    g_weatherSeen.groupIsLevelManager = group->IsKindOf(CKGrpLevelManager::kTypeId);
    g_weatherSeen.foundCentre = centre == playcore_test::SampleHookAs<CKHkWeatherCenter>(sample::kWeatherCentreClass);
    const int at = ++g_weatherSeen.frames;
    if (at < kWeatherPushFrame) {
      g_weatherSeen.clearBefore &= centre->GetRequests().size() == 1 && centre->GetTo() == 0 &&
                                   centre->GetProgress() == 1.0f && !layer->IsShown() &&
                                   layer->GetCreatedBanks() == 0;
    } else if (at == kWeatherPushFrame) {
      centre->PushPreset(sample::kWeatherStormPreset, 1.05f, this);
      g_weatherSeen.blendingAfterPush = centre->GetProgress() == 0.0f && layer->IsShown();
    } else if (at < kWeatherPopFrame) {
      if (g_weatherSeen.stormFrame < 0 && centre->GetProgress() >= 1.0f && centre->GetTo() == 1) {
        g_weatherSeen.stormFrame = at;
        g_weatherSeen.cloudsShownInStorm = layer->IsShown() && layer->GetActiveBanks() > 0;
      }
    } else if (at == kWeatherPopFrame) {
      centre->PopPreset(sample::kWeatherStormPreset, 0.5f, this);
      g_weatherSeen.blendingAfterPop = centre->GetProgress() == 0.0f && centre->GetTo() == 0;
    } else if (g_weatherSeen.clearFrame < 0 && centre->GetProgress() >= 1.0f) {
      g_weatherSeen.clearFrame = at;
      g_weatherSeen.cloudsHiddenAtEnd = !layer->IsShown() && centre->GetRequests().size() == 1;
    }
  }
};

struct SampleWeather : playcore_test::ScriptedSample {
  void SetUp() override {
    g_weatherSeen = WeatherSeen{};
    ScriptedSample::SetUp();
  }
};

TEST_F(SampleWeather, TheLevelGroupsCentreKeepsTheClearSkyAndBlendsAStormInAndOut) {
  const std::string log = PlayLogged<WeatherGame>("", 220, "info,meca=info");
  ASSERT_GT(g_weatherSeen.frames, kWeatherPopFrame + 40) << "level 1 has a weather centre in its level group";
  EXPECT_TRUE(g_weatherSeen.groupIsLevelManager);
  EXPECT_TRUE(g_weatherSeen.foundCentre);
  EXPECT_TRUE(g_weatherSeen.clearBefore) << "the clear sky leaves the hidden cloud layer as it loaded";
  EXPECT_TRUE(g_weatherSeen.blendingAfterPush) << "the storm's clouds are shown and its blend starts";
  // 1.05 s at 16 ms a frame: the blend ends on its 66th frame.
  EXPECT_EQ(g_weatherSeen.stormFrame, kWeatherPushFrame + 66);
  EXPECT_TRUE(g_weatherSeen.cloudsShownInStorm);
  EXPECT_TRUE(g_weatherSeen.blendingAfterPop);
  EXPECT_EQ(g_weatherSeen.clearFrame, kWeatherPopFrame + 32);
  EXPECT_TRUE(g_weatherSeen.cloudsHiddenAtEnd);
  playcore_test::ExpectLinesInOrder(log, {"weather: preset 1 pushed", "weather: preset 1 popped"});
}

}  // namespace
