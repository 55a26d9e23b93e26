// The sample's detector box played headless: walking hero 0 into the box
// north of its start three times, or staying in it two seconds, makes level 2
// current; two short visits do not, and a hero standing at its start never
// enters it.
#include <gtest/gtest.h>

#include <string>

#include "core/runtime/clock.h"
#include "core/objects/class_registry.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "input_logic/counter.h"
#include "input_logic/srv_counter.h"
#include "render/sg_movable.h"
#include "tests/app/scripted_sample.h"

namespace {

struct Seen {
  std::int32_t level = -1;
  std::int32_t entries = -1;  // the entry counter's value while level 1 plays
  float seconds = -1.0f;      // the time counter's elapsed time
  float nodeZ = -1.0f;
  bool nodeFollows = false;
};
Seen g_seen;

class ObservedGame : public CKZqGameManager {
  K_CLASS(ObservedGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    g_seen.level = GetCurrentLevel();
    if (CKSrvCounter* counters = CKSrvCounter::Get(); counters && counters->GetIntegerCount() == 1) {
      g_seen.entries = counters->GetInteger(0)->GetValue();
      g_seen.seconds = counters->GetTime(0)->GetElapsed();
    }
    if (const CKObject* node = GetCurrentHeroNode(); node && node->IsKindOf(CSGMovable::kTypeId)) {
      const CKVector3* at = static_cast<const CSGMovable*>(node)->GetWorldPosition();
      g_seen.nodeZ = at->z;
      g_seen.nodeFollows = at->x == GetCurrentHeroNodePosition()->x && at->z == GetCurrentHeroNodePosition()->z;
    }
  }
};

struct SampleDetect : playcore_test::ScriptedSample {
  void SetUp() override {
    g_seen = Seen{};
    WalkHero();
    ScriptedSample::SetUp();
  }
  void Play(const char* script, std::uint32_t frames) { ScriptedSample::Play<ObservedGame>(script, frames); }
};

// Up walks the hero north (6 a second once it runs; a frame is a thirtieth of
// a second): a second from its start at z = 0 is inside the box (z from 5), a
// second of Down (a turn, then the walk) leaves it again.
constexpr char kVisit1[] = "20 key down Up\n50 key up Up\n51 key down Down\n81 key up Down\n";
constexpr char kVisit2[] = "90 key down Up\n120 key up Up\n121 key down Down\n151 key up Down\n";
constexpr char kVisit3[] = "160 key down Up\n190 key up Up\n191 key down Down\n221 key up Down\n";

TEST_F(SampleDetect, WalkingIntoTheBoxThreeTimesSwitchesTheLevel) {
  const std::string script = std::string(kVisit1) + kVisit2 + kVisit3;
  Play(script.c_str(), 300);
  EXPECT_EQ(g_seen.level, 2);
}

TEST_F(SampleDetect, StayingInTheBoxTwoSecondsSwitchesTheLevel) {
  Play("20 key down Up\n50 key up Up\n", 240);
  EXPECT_EQ(g_seen.level, 2);
}

TEST_F(SampleDetect, TwoShortVisitsCountTwiceAndKeepTheLevel) {
  const std::string script = std::string(kVisit1) + kVisit2;
  Play(script.c_str(), 300);
  EXPECT_EQ(g_seen.level, 1);
  EXPECT_EQ(g_seen.entries, 2);
  EXPECT_EQ(g_seen.seconds, 0.0f) << "leaving stops and clears the time counter";
  EXPECT_TRUE(g_seen.nodeFollows) << "the hero's node is at the tracked position";
  EXPECT_LT(g_seen.nodeZ, 5.0f);
}

TEST_F(SampleDetect, AHeroStandingAtItsStartNeverEntersTheBox) {
  Play("", 300);
  EXPECT_EQ(g_seen.level, 1);
  EXPECT_EQ(g_seen.entries, 0);
}

}  // namespace
