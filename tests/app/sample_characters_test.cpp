// Level 1's movable characters: the animal wanders in its fenced zone, pauses,
// flees hero 0 and turns to face it; the villager walks its path and stands at
// its stops until the detector box releases it. The run is seeded at its first
// level-1 frame, so the trace repeats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/runtime/random.h"
#include "gfx/core/d3d9/driver.h"
#include "game/character/hk_movable_character.h"
#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/hk_hero.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "render/anim_node.h"
#include "render/renderer.h"
#include "render/sg_node.h"
#include "render/shadow.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tests/support/golden_trace.h"
#include "tools/samplegame/characters.h"

namespace {

struct Seen {
  std::string trace;
  std::uint32_t frame = 0;
  bool statesSeen[2][CKHkMovableCharacter::kStateCount] = {};
  bool leftZone = false;
  float villagerFarthest = 0.0f;
  bool villagerStoodAtFirstStop = false;  // standing there, in the pause, just before the first release
  bool drawn[2] = {false, false};         // each figure was drawn in some frame
  std::uint8_t animModesSeen[2] = {0, 0};  // bit m: animation mode m played (its animation on the node)
  bool shadowDrawn[2] = {false, false};    // each shadow had a renderer in some frame
  std::uint32_t captureFrame = 0;          // 0: no picture
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
} g_seen;

bool ShadowDrawn(const CKShadowCaster* caster) {
  const CKSrvShadow* service = CKSrvShadow::Get();
  for (std::uint32_t kind = 0; service && kind < 2; ++kind)
    for (const ShadowRendererSlot* slot = service->GetActiveList(kind); slot; slot = slot->m_pNext)
      if (slot->m_pCaster == caster && slot->m_pRenderer->m_u8WasDrawn) return true;
  return false;
}

CKHkMovableCharacter* Character(std::uint32_t i) {
  CKBase* hook = SampleLevelObject(kFamilyHook, CKHkMovableCharacter::kClassId, i);
  return hook && hook->IsKindOf(CKHkMovableCharacter::kTypeId) ? static_cast<CKHkMovableCharacter*>(hook) : nullptr;
}

class CharacterGame : public CKZqGameManager {
  K_CLASS(CharacterGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    if (GetCurrentLevel() == 1 && g_seen.frame == 0) SeedRandom(104);
    CKZqGameManager::Update(frame);
    CKHkMovableCharacter* animal = Character(0);
    CKHkMovableCharacter* villager = Character(1);
    CKHkHero* hero = playcore_test::HeroZero(this);
    if (GetCurrentLevel() != 1 || !animal || !villager || !hero) return;
    const std::uint32_t n = g_seen.frame++;
    for (std::uint32_t i = 0; i < 2; ++i) {
      const CKHkMovableCharacter* c = i == 0 ? animal : villager;
      const std::uint8_t s = c->GetState();
      if (s < CKHkMovableCharacter::kStateCount) g_seen.statesSeen[i][s] = true;
      if (c->m_pNode && c->m_pNode->IsKindOf(CNode::kTypeId) &&
          static_cast<const CNode*>(c->m_pNode)->GetFrameStamp() == GetRenderFrameStamp())
        g_seen.drawn[i] = true;
      const CAnimatedNode* node = c->AnimNode();
      if (node && node->GetAnimation() && node->GetAnimation() == c->AnimationFor(c->m_u8AnimMode))
        g_seen.animModesSeen[i] |= static_cast<std::uint8_t>(1u << c->m_u8AnimMode);
      if (ShadowDrawn(&c->m_Shadow.m_Data)) g_seen.shadowDrawn[i] = true;
    }
    if (g_seen.captureFrame != 0 && n == g_seen.captureFrame)
      g_seen.pixels = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_seen.width, &g_seen.height);
    const CKVector3 a = animal->Position();
    const CKVector3 v = villager->Position();
    if (a.x < sample::kAnimalZoneMin[0] || a.x > sample::kAnimalZoneMax[0] || a.z < sample::kAnimalZoneMin[2] ||
        a.z > sample::kAnimalZoneMax[2])
      g_seen.leftZone = true;
    g_seen.villagerFarthest = std::max(g_seen.villagerFarthest, v.x - sample::kVillagerStart[0]);
    if (n == 300)
      g_seen.villagerStoodAtFirstStop = villager->GetState() == CKHkMovableCharacter::kPause &&
                                        std::fabs(v.x - sample::kVillagerStart[0] - sample::kVillagerStops[0]) < 0.01f;
    if (n % 10 != 0) return;
    char line[256];
    std::snprintf(line, sizeof line,
                  "frame=%u hero_x=%.4f hero_z=%.4f | animal x=%.4f z=%.4f state=%u | villager x=%.4f state=%u "
                  "passed=%u allowed=%u\n",
                  n, static_cast<double>(hero->m_position.x), static_cast<double>(hero->m_position.z),
                  static_cast<double>(a.x), static_cast<double>(a.z), static_cast<unsigned>(animal->GetState()),
                  static_cast<double>(v.x), static_cast<unsigned>(villager->GetState()),
                  static_cast<unsigned>(villager->m_u8StepsPassed), static_cast<unsigned>(villager->m_u8StepsAllowed));
    g_seen.trace += line;
  }
};

// The runs go on the fixed frame clock: on the counter alone the sound output
// mixes on its own thread in real time, so which speech line's subtitle shows
// at a given frame followed the machine's timing. The step is the counter
// clock's two reads a frame (a thirtieth of a second, to the millisecond) that
// the script's timings were made at.
constexpr std::uint32_t kFrameClockMs = 33;

struct SampleCharacters : playcore_test::ScriptedSample {
  void SetUp() override {
    WalkHero();
    os::SetFrameClockForTest(kFrameClockMs);
    ScriptedSample::SetUp();
    g_seen = Seen{};
  }
  void TearDown() override {
    ScriptedSample::TearDown();
    os::SetFrameClockForTest(0);
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  }
  void CharactersPicture(const char* golden, std::uint32_t frame, bool standStill, bool gl);
};

// Hero 0 walks south-west to the animal's fence and stands there, then north
// into the detector box (releasing the villager's first stop) and out again.
constexpr const char* kScript = "1 key down Down\n"
                                "30 key up Down\n"
                                "31 key down Right\n"
                                "55 key up Right\n"
                                "120 key down Right\n"
                                "128 key up Right\n"
                                "129 key down Up\n"
                                "133 key up Up\n"
                                "250 key down Left\n"
                                "262 key up Left\n"
                                "263 key down Up\n"
                                "322 key up Up\n"
                                "323 key down Down\n"
                                "350 key up Down\n"
                                "600 key down Up\n"
                                "630 key up Up\n"
                                "631 key down Down\n"
                                "660 key up Down\n";

TEST_F(SampleCharacters, BothCharactersLiveTheirLivesAlongTheGoldenTrace) {
  os::SetLogConfigForTest("warn,logic=debug");
  ::testing::internal::CaptureStderr();
  Play<CharacterGame>(kScript, 900);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  ASSERT_GT(g_seen.frame, 0u) << "both characters are in level 1\n" << log;
  using C = CKHkMovableCharacter;
  EXPECT_TRUE(g_seen.statesSeen[0][C::kWalk] && g_seen.statesSeen[0][C::kPause] && g_seen.statesSeen[0][C::kFlee] &&
              g_seen.statesSeen[0][C::kHero])
      << "the animal wanders, pauses, flees and approaches";
  EXPECT_FALSE(g_seen.leftZone) << "the fence holds the animal";
  EXPECT_TRUE(g_seen.statesSeen[1][C::kPath] && g_seen.statesSeen[1][C::kPause]);
  EXPECT_TRUE(g_seen.villagerStoodAtFirstStop) << "the villager waits at its first stop until released";
  EXPECT_GT(g_seen.villagerFarthest, sample::kVillagerStops[1]) << "two releases take it past its second stop";
  EXPECT_NE(log.find(" -> hero"), std::string::npos) << "state changes are logged";
  EXPECT_TRUE(g_seen.drawn[0] && g_seen.drawn[1]) << "both figures are drawn";
  // Through the animation routine the animal plays its idle, walk, run and
  // greeting; the villager its idle (at the stops) and walk.
  EXPECT_EQ(g_seen.animModesSeen[0] & 0x17, 0x17) << static_cast<int>(g_seen.animModesSeen[0]);
  EXPECT_EQ(g_seen.animModesSeen[1] & 0x3, 0x3) << static_cast<int>(g_seen.animModesSeen[1]);
  EXPECT_TRUE(g_seen.shadowDrawn[0] && g_seen.shadowDrawn[1]) << "both cast a shadow";
  // Entering a pause plays one of the two pause tones of the sound bank.
  EXPECT_TRUE(log.find("): sound 0") != std::string::npos || log.find("): sound 4") != std::string::npos) << log;
  EXPECT_TRUE(playcore_test::MatchesGoldenTrace("characters", g_seen.trace));
}

// A picture of the run at one frame, on one device: hero 0 walks the trace's
// script, or with standStill stays at its start.
void SampleCharacters::CharactersPicture(const char* golden, std::uint32_t frame, bool standStill, bool gl) {
  d3d9::SetDeviceBackend(gl ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  g_seen.captureFrame = frame;
  Play<CharacterGame>(standStill ? "" : kScript, frame + 2);
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  ASSERT_FALSE(g_seen.pixels.empty()) << "no picture at frame " << frame;
  EXPECT_TRUE(playcore_test::MatchesDeviceGolden(golden, g_seen.pixels, g_seen.width, g_seen.height, gl));
}

// Hero 0 at the fence, the animal greeting it (its shadow under it).
constexpr std::uint32_t kAnimalPictureFrame = 150;
// The villager walking to its first stop, seen past the heroes at their start.
constexpr std::uint32_t kVillagerPictureFrame = 46;

TEST_F(SampleCharacters, TheAnimalGreetsHeroZeroInThePicture) {
  CharactersPicture("sample_characters", kAnimalPictureFrame, false, false);
}

TEST_F(SampleCharacters, TheVillagerWalksInThePicture) {
  CharactersPicture("sample_villager", kVillagerPictureFrame, true, false);
}

// The goldens are the software device's pictures: a rewrite leaves the GL runs out.
TEST_F(SampleCharacters, TheGlDeviceDrawsTheAnimalPicture) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the golden is rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  CharactersPicture("sample_characters", kAnimalPictureFrame, false, true);
}

TEST_F(SampleCharacters, TheGlDeviceDrawsTheVillagerPicture) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the golden is rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  CharactersPicture("sample_villager", kVillagerPictureFrame, true, true);
}

}  // namespace
