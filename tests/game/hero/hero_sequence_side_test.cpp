// The game manager's hero sequence on a team of three: the other members' nodes hidden, the hero
// taken by the manager with its hold and switches, the rise camera placed behind and above it;
// the fall lowering the hero's node and the camera's look-at; the competitors handed to the team.
#include <vector>

#include "camera/camera_tracks.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "hero_fixture.h"
#include "render/sg_hierarchy.h"
#include "render/sg_node.h"

using herotest::HeroFixture;

namespace {

class SequenceGame : public CKZqGameManager {
 public:
  using CKZqGameManager::LowerSequenceHero;
  using CKZqGameManager::SetTeamCompetitors;
  using CKZqGameManager::TakeSequenceHero;
};

struct HeroSequenceSide : HeroFixture {
  void Build(std::uint8_t mode, std::uint8_t count) {
    MakeTeam(mode, count);
    StartAll();
    m_Game.m_apGroups[1] = m_pTeam;
    for (CKHkZqHero* hero : m_Heroes) {
      m_Nodes.push_back(new CNode());
      hero->m_pNode = m_Nodes.back();
    }
  }
  void TearDown() override {
    for (CKHkZqHero* hero : m_Heroes) {
      hero->DetachFromObject();
      hero->m_pNode = nullptr;
    }
    for (CNode* node : m_Nodes) node->DeletingDestructor(kDeleteFree);
    m_Game.m_apGroups[1] = nullptr;
    HeroFixture::TearDown();
  }
  bool Hidden(std::size_t i) const { return m_Nodes[i]->IsFrozen(); }

  SequenceGame m_Game;
  std::vector<CNode*> m_Nodes;
};

TEST_F(HeroSequenceSide, TheRiseTakesTheHeroAndHidesTheOthers) {
  Build(0, 3);
  CKCamera rise;
  m_Game.m_pRiseCamera = &rise;
  CKMatrix place{};
  MatrixSetIdentity(&place);
  place.pos = {4.0f, 1.0f, -2.0f};
  m_Nodes[1]->SetMatrix(&place);
  m_Heroes[1]->m_position = CKVector3{4.0f, 1.0f, -2.0f};
  m_Game.StartHeroSequence(0, 1);
  EXPECT_TRUE(Hidden(0));
  EXPECT_FALSE(Hidden(1)) << "the hero itself stays";
  EXPECT_TRUE(Hidden(2));

  ASSERT_TRUE(m_Game.TakeSequenceHero());
  CKHkZqHero* hero = m_Heroes[1];
  EXPECT_EQ(hero->GetAttachedObject(), &m_Game);
  EXPECT_TRUE(hero->IsInvulnerable());
  EXPECT_TRUE(hero->IsObjectSteeringHero());
  EXPECT_FALSE(hero->IsObjectDrivingAnimation()) << "only the fall drives the animation";
  for (CKHkZqHero* other : {m_Heroes[0], m_Heroes[2]}) EXPECT_EQ(other->GetAttachedObject(), nullptr);
  // Behind the hero along its forward axis (+z) and 2 above, looking at it; no roll.
  EXPECT_FLOAT_EQ(rise.m_vEye.x, 4.0f);
  EXPECT_FLOAT_EQ(rise.m_vEye.y, 3.0f);
  EXPECT_FLOAT_EQ(rise.m_vEye.z, -3.0f);
  EXPECT_FLOAT_EQ(rise.m_vLookAt.z, -2.0f);
  EXPECT_EQ(rise.GetRoll(), 0.0f);
  // The game manager has the highest attach rank, so a second take holds the hero again.
  EXPECT_TRUE(m_Game.TakeSequenceHero());
  EXPECT_EQ(hero->GetAttachedObject(), &m_Game);
}

TEST_F(HeroSequenceSide, AHeroOutsideTheTeamIsNotTaken) {
  Build(0, 3);
  m_Game.StartHeroSequence(0, 7);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(Hidden(i)) << i;
  EXPECT_FALSE(m_Game.TakeSequenceHero());
}

TEST_F(HeroSequenceSide, TheFallLowersTheHerosNodeAndTheCamerasLookAt) {
  Build(0, 3);
  CKCamera fall;
  m_Game.m_pFallCamera = &fall;
  m_Game.m_u8HeroSequenceMode = 1;
  m_Game.m_u8HeroSequenceHero = 0;
  ASSERT_TRUE(m_Game.TakeSequenceHero());
  EXPECT_TRUE(m_Heroes[0]->IsObjectDrivingAnimation());
  EXPECT_FLOAT_EQ(fall.m_vEye.y - fall.m_vLookAt.y, 1.0f);
  const float before = m_Nodes[0]->GetModellingMatrix()->pos.y;
  m_Game.LowerSequenceHero(0.25f, 0.1f);
  const CKMatrix* matrix = m_Nodes[0]->GetModellingMatrix();
  EXPECT_FLOAT_EQ(matrix->pos.y, before - 0.25f);
  EXPECT_EQ(matrix->type & kGfxMatrixIdentity, 0u) << "no longer marked identity";
  EXPECT_FLOAT_EQ(fall.m_vLookAt.y, before - 0.25f);
}

TEST_F(HeroSequenceSide, TheCompetitorsGoToTheCompetitionTeam) {
  Build(1, 12);
  m_Game.SetTeamCompetitors(3, 7, 1);
  EXPECT_EQ(m_pTeam->m_u8CompetitionLeader, 3);
  EXPECT_EQ(m_pTeam->m_u8CompetitionPartner, 7);
  EXPECT_EQ(m_Heroes[7]->m_playerSlot, 1) << "two players: the partner leads itself";
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(Hidden(i), i != 3 && i != 7) << i;
}

}  // namespace
