// The sample's dangerous grounds and switch: the contacts walk (the sample
// writer's hero_contacts.script) takes hero 0 of level 1 north over the
// damaging patch (knocked back, one health less), the repelling patch
// (bounced), onto the sample switch (held two seconds, let go) and down the
// 6-unit ledge (a deadly fall that takes the last health: the hero is knocked
// out, and gets up at its start two seconds later). A golden trace of hero 0 per frame: position, the propelled, bouncing
// and held bits, health, the animation, the action phase and the flag words D0
// and D1.
#include <cstdio>
#include <string>

#include "core/runtime/clock.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/hero/hk_zq_hero.h"
#include "platform/os/log.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/golden_trace.h"
#include "tools/samplegame/hero_contacts.h"

namespace {

struct Seen {
  std::string trace;
  std::uint32_t frame = 0;
  std::uint32_t propelled = 0, bouncing = 0, held = 0, knockedOut = 0;
  std::string knockOutAnimations;  // the animations played while knocked out, each once in order
  float heldFrom = -1.0f, heldTo = -1.0f, step = 0.0f;  // game times of the first and last held frames
} g_seen;

class ContactsGame : public CKZqGameManager {
  K_CLASS(ContactsGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKBase* group = m_apGroups[1];
    if (GetCurrentLevel() != 1 || !group || !group->IsKindOf(CKGrpHero::kTypeId)) return;
    const CKHkHero* hero = static_cast<CKGrpHero*>(group)->GetHero(0);
    if (hero == nullptr || !hero->IsKindOf(CKHkZqHero::kTypeId)) return;
    const auto* fighter = static_cast<const CKHkZqHero*>(hero);
    if (fighter->m_statusFlags & CKHkZqHero::kKnockedOut) {
      ++g_seen.knockedOut;
      const std::string anim = std::to_string(hero->GetCurrentAnimation()) + " ";
      const std::string& seen = g_seen.knockOutAnimations;
      if (seen.size() < anim.size() || seen.compare(seen.size() - anim.size(), anim.size(), anim) != 0)
        g_seen.knockOutAnimations += anim;
    }
    const bool propelled = hero->W(0) & heroflag::kW0Special;
    const bool bouncing = hero->W(1) & heroflag::kW1Bouncing;
    const bool held = hero->W(1) & heroflag::kW1Held;
    g_seen.propelled += propelled;
    g_seen.bouncing += bouncing;
    g_seen.held += held;
    if (held && frame) {
      if (g_seen.heldFrom < 0.0f) g_seen.heldFrom = frame->GetGameTime();
      g_seen.heldTo = frame->GetGameTime();
      g_seen.step = frame->GetFrameLength();
    }
    char line[260];
    std::snprintf(line, sizeof line,
                  "frame=%u x=%.4f y=%.4f z=%.4f propelled=%d bouncing=%d held=%d health=%u anim=%u phase=%u d0=%08x "
                  "d1=%08x\n",
                  g_seen.frame++, static_cast<double>(hero->m_position.x), static_cast<double>(hero->m_position.y),
                  static_cast<double>(hero->m_position.z), propelled, bouncing, held, GetHealth(),
                  static_cast<unsigned>(hero->GetCurrentAnimation()), static_cast<unsigned>(hero->m_actionCode),
                  fighter->m_actionFlags, fighter->m_statusFlags);
    g_seen.trace += line;
  }
};

struct SampleHeroContacts : playcore_test::ScriptedSample {
  void SetUp() override {
    WalkHero();
    ScriptedSample::SetUp();
    g_seen = Seen{};
  }
};

TEST_F(SampleHeroContacts, PatchesKnockBackAndBounceTheSwitchHoldsAndTheFallKills) {
  os::SetLogConfigForTest("warn,hero=info,sample=info,game=info");
  ::testing::internal::CaptureStderr();
  Play<ContactsGame>(sample::HeroContactsScript(), sample::kHeroContactsFrames);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  // In order: the knock-back's damage, the hold and its end, the deadly fall and the knock-out.
  std::size_t at = 0;
  for (const char* line : {"hero 0: damaged 1, health 11", "switch holds hero 0", "switch lets hero 0 go",
                           "hero 0: deadly fall of 6.00", "hero 0: damaged 12, health 0", "game: hero 0 knocked out",
                           "sample: hero 0 gets up"}) {
    const std::size_t next = log.find(line, at);
    ASSERT_NE(next, std::string::npos) << line << "\n" << log;
    at = next;
  }
  EXPECT_EQ(log.find("deadly fall", log.find("deadly fall") + 1), std::string::npos) << "one fall only";
  EXPECT_GT(g_seen.propelled, 20u) << "knocked back over several frames";
  EXPECT_GT(g_seen.bouncing, 5u);
  EXPECT_GT(g_seen.knockedOut, 0u);
  // Thrown down (31) unless already slow, then settling (93) and lying (94).
  EXPECT_TRUE(g_seen.knockOutAnimations.ends_with("93 94 ")) << g_seen.knockOutAnimations;
  EXPECT_EQ(log.find("sample: health refilled"), std::string::npos) << "the knock-out, not the refill";
  EXPECT_NEAR(g_seen.heldTo + g_seen.step - g_seen.heldFrom, 2.0f, g_seen.step) << "held two seconds";
  EXPECT_TRUE(playcore_test::MatchesGoldenTrace("hero_contacts", g_seen.trace));
}

}  // namespace
