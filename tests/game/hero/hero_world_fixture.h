#pragma once
// One leading hero on a small collision world the test builds: the
// collision service and the world builder live for the test, the hero is
// started once the world is in place, and the tuning accessors write the
// hero's own tables.

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "hero_fixture.h"
#include "tests/support/collision_world.h"

namespace herotest {

struct HeroWorldFixture : HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    m_pCollision = std::make_unique<collision_world::ServiceScope>();
    ASSERT_TRUE(m_pCollision->Started());
    m_pWorld = std::make_unique<collision_world::Builder>();
  }
  // After the test's level is built: the world refreshed, then a team (one
  // leader unless told otherwise) loaded, started and restarted on it.
  void StartHero(std::uint8_t count = 1, std::vector<bool> leaders = {true, false, false}) {
    m_pWorld->Refresh();
    MakeTeam(0, count, std::move(leaders));
    StartAll();
    for (CKHkZqHero* hero : m_Heroes) hero->OnRestart();
  }
  // The heroes hold grounds of the world: they go first.
  void TearDown() override {
    for (CKHkZqHero* hero : m_Heroes) delete hero;
    m_Heroes.clear();
    m_pWorld.reset();
    m_pCollision.reset();
    HeroFixture::TearDown();
  }
  CKHkZqHero& Hero() { return *m_Heroes[0]; }
  void Byte(TuningByte b, std::uint8_t v) { Hero().m_au8TuningBytes[static_cast<int>(b) - 1] = v; }
  void Value(TuningValue v, float f) { Hero().m_afTuningValues[static_cast<int>(v) - 1] = f; }

  std::unique_ptr<collision_world::ServiceScope> m_pCollision;
  std::unique_ptr<collision_world::Builder> m_pWorld;
  TestClock m_Clock;
};

}  // namespace herotest
