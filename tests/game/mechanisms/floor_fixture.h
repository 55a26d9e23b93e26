#pragma once
// Floor mechanisms with a team of three heroes (hero 0 leads, 1 and 2 follow)
// in the game manager's hero slot, and a path graph of one 16 x 16 node of
// 1 m cells at the origin.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/hero_flags.h"
#include "physics/navigation/path_graph.h"
#include "core/runtime/memory.h"
#include "physics/navigation/cell_grid.h"
#include "physics/navigation/srv_path_finding.h"
#include "render/sg_hierarchy.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/game/hero/one_node_graph.h"
#include "tests/support/kwn_writer.h"

namespace floortest {

constexpr float kStep = 1.0f / 64.0f;

// Living players: heroes may attach to objects.
struct FloorGame : CKZqGameManager {
  std::int32_t GetPlayerHealth(std::uint8_t teamIndex) override {
    (void)teamIndex;
    return 100;
  }
};

struct FloorFixture : herotest::HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    m_pFormerGame = g_pYellowPages->m_pGameManager;
    g_pYellowPages->m_pGameManager = &m_Game;
    MakeTeam(0, 3, {true, false, false});
    StartAll();
    m_Game.m_apGroups[1] = m_pTeam;
    for (CKHkZqHero* hero : m_Heroes) {
      hero->m_u32W[0] &= ~heroflag::kW0Airborne;
      hero->m_ground.m_pGround = nullptr;
    }
  }
  void TearDown() override {
    for (CKHkZqHero* hero : m_Heroes)
      if (hero->GetAttachedObject() != nullptr) hero->DetachFromObject();
    m_Game.m_apGroups[1] = nullptr;
    g_pYellowPages->m_pGameManager = m_pFormerGame;
    m_pGraph.reset();
    HeroFixture::TearDown();
  }

  // One node of 16 x 16 cells of 1 m over (0..16, 0..2, 0..16), the service's graph.
  void MakeGraph() {
    m_pGraph = std::make_unique<herotest::OneNodeGraph>(CKVector3{0.0f, 0.0f, 0.0f}, CKVector3{16.0f, 2.0f, 16.0f}, 16,
                                                        16);
  }
  int MarkedCells() const {
    int count = 0;
    for (std::uint32_t z = 0; z < 16; ++z)
      for (std::uint32_t x = 0; x < 16; ++x)
        if (m_pGraph->m_pNode->m_Grid.GetCell(x, z) & CKCellGrid::kObstacleBit) ++count;
    return count;
  }

  // The hook's life and hook words: flags, owner, next; next hook, linked, node.
  void HookBase(kwn::KwnBytes& out, std::uint32_t flags, CKBase* node) {
    out.U32(flags).U32(0).NullRef().NullRef().NullRef();
    if (node)
      out.Ref(m_Refs.Name(node));
    else
      out.NullRef();
  }
  void Stand(std::uint8_t hero, CGround* ground) { m_Heroes[hero]->m_ground.m_pGround = ground; }
  void Frame(std::initializer_list<CKUpdatable*> objects) {
    m_fTime += kStep;
    m_Clock.At(m_fTime, kStep);
    for (CKUpdatable* object : objects) object->Update(&m_Clock);
  }

  FloorGame m_Game;
  CKObject* m_pFormerGame = nullptr;
  herotest::TestClock m_Clock;
  float m_fTime = 0.0f;
  std::unique_ptr<herotest::OneNodeGraph> m_pGraph;  // MakeGraph's
};

}  // namespace floortest
