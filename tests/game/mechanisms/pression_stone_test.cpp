// Pressure stones and their groups: the record, pressing and rising, the hero mask, heroes
// ignored after 0x99A, mechanism presses, the path square, plain and re-triggerable groups, and
// the assisting group sending its followers to the free stones.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "game/mechanisms/path_marks.h"
#include "game/mechanisms/pression_stone.h"
#include "physics/collision/collision_object.h"
#include "tests/game/mechanisms/floor_fixture.h"

namespace {

using floortest::FloorFixture;
using Stone = CKHkPressionStone;

// A mechanism that answers a sub-object the test gives it.
class SubObjectMeca : public CKHkMeca {
  K_CLASS(SubObjectMeca, CKHkMeca, kFamilyHook, 3995)
 public:
  CKObject* GetSubObject() override { return m_pSub; }
  CKObject* m_pSub = nullptr;
};

struct StoneTest : FloorFixture {
  static constexpr float kDown = -0.25f;

  // A stone record: down 0.25 at 1 m/s both ways, obstacle size 2, the given mask and radius.
  kwn::Bytes StoneRecord(std::uint32_t flags, CKBase* node, CKBase* ground, std::uint16_t mask = 0xFFFF,
                         float radius = 0.0f, std::uint8_t points = 0) {
    kwn::KwnBytes out;
    HookBase(out, flags, node);
    out.NullRef().NullRef().NullRef().NullRef();  // moving, animated, animation set, particles
    out.Ref(m_Refs.Name(ground)).NullRef().NullRef();
    out.NullRef();                                        // sounds
    for (int i = 0; i < 6; ++i) out.U32(0);               // six empty event lists
    out.U8(points);
    for (std::uint8_t i = 0; i < points; ++i) out.NullRef();
    out.F32(kDown).F32(1.0f).F32(1.0f).F32(2.0f).U16(mask).U8(255).F32(radius).F32(0.0f);
    return out.Take();
  }
  Stone* MakeStone(std::uint32_t flags, CGround* ground, std::uint16_t mask = 0xFFFF, float radius = 0.0f,
                   CSGBranch* node = nullptr) {
    m_Stones.push_back(std::make_unique<Stone>());
    Stone* stone = m_Stones.back().get();
    m_Records.push_back(StoneRecord(flags, node, ground, mask, radius));
    EXPECT_EQ(LoadFrom(*stone, m_Records.back()), 1);
    EXPECT_EQ(stone->AfterLoad(kModeLevel), 1);
    stone->m_u32Flags &= ~kLifeOwnerOff;
    stone->OnStart();
    stone->Activate();
    return stone;
  }
  // Frames until the stone is fully down (at most a second).
  void PressDown(Stone* stone, std::initializer_list<CKUpdatable*> others = {}) {
    for (int i = 0; i < 64 && !stone->IsPressed(); ++i) {
      Frame({stone});
      for (CKUpdatable* other : others) other->Update(&m_Clock);
    }
    ASSERT_TRUE(stone->IsPressed());
  }

  std::vector<std::unique_ptr<Stone>> m_Stones;
  std::vector<kwn::Bytes> m_Records;
  CGround m_aGrounds[4];
};

TEST_F(StoneTest, TheRecordReadsItsFieldsAndACutRecordFailsTheLoad) {
  Stone stone;
  const kwn::Bytes record = StoneRecord(Stone::kHeroesPress, nullptr, &m_aGrounds[0], 0x5, 1.5f, 2);
  ASSERT_EQ(LoadFrom(stone, record), 1);
  EXPECT_EQ(stone.GetGround(0), &m_aGrounds[0]);
  EXPECT_EQ(stone.GetGroundCount(), 1);
  EXPECT_EQ(stone.m_HotSpots.size(), 2u);
  EXPECT_EQ(stone.m_fDownDepth, kDown);
  EXPECT_EQ(stone.m_u16HeroMask, 0x5);
  EXPECT_EQ(stone.m_fMechanismRadius, 1.5f);
  for (std::size_t cut : {record.size() - 1, record.size() - 20, std::size_t{30}}) {
    Stone cutStone;
    EXPECT_EQ(LoadFrom(cutStone, kwn::Bytes(record.begin(), record.begin() + cut)), 0) << cut;
  }
}

// A stone without spring-back stays down after its hero leaves, until 0x997 unlocks it; one that
// springs back rises at its rise speed. Both fire their pressed and released lists once.
TEST_F(StoneTest, SpringBackRisesAndALockedStoneWaitsForTheUnlock) {
  for (const bool springs : {true, false}) {
    SCOPED_TRACE(springs ? "springs back" : "stays down");
    Stone* stone = MakeStone(Stone::kHeroesPress | (springs ? Stone::kSpringsBack : 0u), &m_aGrounds[0]);
    Stand(0, &m_aGrounds[0]);
    Frame({stone});  // the update after the activation is skipped
    EXPECT_EQ(stone->m_fDepth, 0.0f);
    PressDown(stone);
    EXPECT_EQ(stone->m_fDepth, kDown);
    EXPECT_EQ(stone->m_PressedList.GetFireCount(), 1u);
    EXPECT_EQ(stone->m_pHero, m_Heroes[0]);
    EXPECT_EQ(stone->GetOnState(), Stone::kOnHero);
    Stand(0, nullptr);
    for (int i = 0; i < 8; ++i) Frame({stone});
    if (springs) {
      EXPECT_FALSE(stone->IsPressed());
      EXPECT_FLOAT_EQ(stone->m_fDepth, kDown + 8 * floortest::kStep);
      EXPECT_EQ(stone->m_ReleasedList.GetFireCount(), 1u);
    } else {
      EXPECT_TRUE(stone->IsPressed());
      EXPECT_EQ(stone->m_fDepth, kDown);
      EXPECT_EQ(stone->m_ReleasedList.GetFireCount(), 0u);
      stone->HandleMessage(Stone::kMsgUnlock, nullptr);
      for (int i = 0; i < 8; ++i) Frame({stone});
      EXPECT_FALSE(stone->IsPressed());
      EXPECT_FLOAT_EQ(stone->m_fDepth, kDown + 8 * floortest::kStep);
      EXPECT_EQ(stone->m_ReleasedList.GetFireCount(), 1u);
    }
    for (int i = 0; i < 32; ++i) Frame({stone});
    EXPECT_EQ(stone->m_fDepth, 0.0f) << "never above its rest";
    EXPECT_EQ(stone->m_PressedList.GetFireCount(), 1u);
  }
}

TEST_F(StoneTest, AHeroOutsideTheMaskNeverPresses) {
  Stone* stone = MakeStone(Stone::kHeroesPress | Stone::kSpringsBack, &m_aGrounds[0], 0x1);
  Stand(1, &m_aGrounds[0]);
  for (int i = 0; i < 64; ++i) Frame({stone});
  EXPECT_FALSE(stone->IsPressed());
  EXPECT_EQ(stone->m_fDepth, 0.0f);
  EXPECT_EQ(stone->m_pHero, nullptr);
  Stand(0, &m_aGrounds[0]);
  PressDown(stone);
  EXPECT_EQ(stone->m_pHero, m_Heroes[0]);
}

// 0x99A lets the attached hero go and ignores heroes until none stands on the stone.
TEST_F(StoneTest, AfterTheIgnoreMessageHeroesCountOnlyOnceTheStoneIsFree) {
  Stone* stone = MakeStone(Stone::kHeroesPress | Stone::kSpringsBack, &m_aGrounds[0]);
  Stand(1, &m_aGrounds[0]);
  Frame({stone});
  PressDown(stone);
  stone->HandleMessage(Stone::kMsgAttachHero, m_Heroes[1]);
  ASSERT_EQ(m_Heroes[1]->GetAttachedObject(), stone) << "a follower on it is attached";
  EXPECT_TRUE(m_Heroes[1]->IsParked());
  stone->HandleMessage(Stone::kMsgIgnoreHeroes, nullptr);
  EXPECT_EQ(m_Heroes[1]->GetAttachedObject(), nullptr) << "detached";
  EXPECT_EQ(stone->m_pHero, nullptr) << "and forgotten";
  for (int i = 0; i < 32; ++i) Frame({stone});
  EXPECT_FALSE(stone->IsPressed()) << "the hero still on it is ignored";
  EXPECT_EQ(stone->m_fDepth, 0.0f);
  EXPECT_TRUE(stone->m_u32Flags & Stone::kIgnoreHeroes);
  Stand(1, nullptr);
  Frame({stone});
  EXPECT_FALSE(stone->m_u32Flags & Stone::kIgnoreHeroes) << "free: heroes count again";
  Stand(1, &m_aGrounds[0]);
  PressDown(stone);
}

// With bit 7 only the mechanism that answers the stone's ground presses, wherever it is (radius
// 0); once it stops, the left list fires at once, as no mechanism stands within a radius of 0.
TEST_F(StoneTest, AMechanismPressesThroughItsSubObjectAtAnyDistanceWithRadiusZero) {
  CSGBranch stoneNode, mecaNode;
  CKMatrix far;
  MatrixSetIdentity(&far);
  const CKVector3 farAway{40.0f, 0.0f, 40.0f};
  SetMatrixPos(&far, &farAway);
  mecaNode.SetMatrix(&far);
  SubObjectMeca meca;
  meca.m_pNode = &mecaNode;
  struct Case {
    std::uint32_t bits;
    CKObject* sub;
    float radius;
    bool presses;
  } cases[] = {
      {Stone::kMechanismBySubObject, &m_aGrounds[0], 0.0f, true},
      {Stone::kMechanismBySubObject, &m_aGrounds[1], 0.0f, false},
      {0, nullptr, 0.0f, true},
      {0, nullptr, 1.0f, false},  // 40 m away
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bits " << c.bits << " radius " << c.radius);
    Stone* stone = MakeStone(Stone::kMechanismsPress | Stone::kSpringsBack | c.bits, &m_aGrounds[0], 0xFFFF,
                             c.radius, &stoneNode);
    meca.m_pSub = c.sub;
    stone->m_pMechanism = &meca;  // the one on it: tested first
    Frame({stone});
    for (int i = 0; i < 32; ++i) Frame({stone});
    EXPECT_EQ(stone->IsPressed(), c.presses);
    EXPECT_EQ(stone->IsPressedByMechanism(), c.presses);
    if (!c.presses) continue;
    EXPECT_EQ(stone->GetOnState(), Stone::kOnMechanism);
    EXPECT_EQ(stone->m_MechanismOnList.GetFireCount(), 1u);
    meca.m_pSub = &m_aGrounds[2];
    stone->m_u32Flags |= Stone::kMechanismBySubObject;
    Frame({stone});
    EXPECT_EQ(stone->m_LeftList.GetFireCount(), 1u) << "left in the first free frame";
    EXPECT_EQ(stone->m_ReleasedList.GetFireCount(), 1u);
  }
}

TEST_F(StoneTest, TheObstacleSquareIsSetAtRestClearedWhileLockedDownAndWhenDeactivated) {
  MakeGraph();
  CSGBranch node;
  CKMatrix m;
  MatrixSetIdentity(&m);
  const CKVector3 at{5.5f, 0.5f, 5.5f};
  SetMatrixPos(&m, &at);
  node.SetMatrix(&m);
  Stone* stone = MakeStone(Stone::kHeroesPress | Stone::kObstacleSquare, &m_aGrounds[0], 0xFFFF, 0.0f, &node);
  EXPECT_EQ(MarkedCells(), 9) << "half-side 0.75 x 2 = 1.5 around the cell centre";
  EXPECT_TRUE(meca::MarkSquareAt(CKVector3{8.5f, 0.5f, 8.5f}, 0.2f, 1));
  EXPECT_FALSE(meca::MarkSquareAt(CKVector3{40.0f, 0.5f, 40.0f}, 0.2f, 1)) << "no node holds it";
  meca::MarkSquareAt(CKVector3{8.5f, 0.5f, 8.5f}, 0.2f, 0);
  Stand(0, &m_aGrounds[0]);
  Frame({stone});
  PressDown(stone);
  Frame({stone});
  EXPECT_EQ(MarkedCells(), 0) << "a stone locked down is walkable";
  stone->HandleMessage(Stone::kMsgUnlock, nullptr);
  Stand(0, nullptr);
  Frame({stone});
  EXPECT_EQ(MarkedCells(), 9);
  stone->Deactivate();
  EXPECT_EQ(MarkedCells(), 0);
}

// ---- groups ------------------------------------------------------------------------------------------------------

struct StoneGroupTest : StoneTest {
  kwn::Bytes GroupRecord(const std::vector<CKBase*>& stones, std::uint8_t kind, std::uint8_t retrigger,
                         std::uint8_t hold, float holdDelay) {
    kwn::KwnBytes out;
    HookBase(out, 0, nullptr);
    out.U8(static_cast<std::uint8_t>(stones.size()));
    for (CKBase* stone : stones) out.Ref(stone ? m_Refs.Name(stone) : kKwnNullRef);
    out.U32(0).U8(kind).U8(retrigger).U8(hold).U8(0).F32(holdDelay);
    out.U8(3);
    for (CKHkZqHero* hero : m_Heroes) out.Ref(m_Refs.Name(hero));
    out.U8(0).NullRef();
    return out.Take();
  }
  void MakeGroup(const std::vector<CKBase*>& stones, std::uint8_t kind, std::uint8_t retrigger = 0,
                 std::uint8_t hold = 0, float holdDelay = 0.0f) {
    m_pGroup = std::make_unique<CKHkPressionStoneGroup>();
    m_GroupRecord = GroupRecord(stones, kind, retrigger, hold, holdDelay);
    ASSERT_EQ(LoadFrom(*m_pGroup, m_GroupRecord), 1);
    ASSERT_EQ(m_pGroup->AfterLoad(kModeLevel), 1);
    m_pGroup->m_u32Flags &= ~kLifeOwnerOff;
    m_pGroup->OnStart();
    m_pGroup->Activate();
  }
  // One frame: the stones, then the group.
  void Run(int frames) {
    for (int f = 0; f < frames; ++f) {
      m_fTime += floortest::kStep;
      m_Clock.At(m_fTime, floortest::kStep);
      for (auto& stone : m_Stones) stone->Update(&m_Clock);
      m_pGroup->Update(&m_Clock);
    }
  }
  std::unique_ptr<CKHkPressionStoneGroup> m_pGroup;
  kwn::Bytes m_GroupRecord;
};

TEST_F(StoneGroupTest, TheLoadDropsNullAndForeignStones) {
  Stone* a = MakeStone(Stone::kHeroesPress, &m_aGrounds[0]);
  CSGBranch notAStone;
  MakeGroup({a, nullptr, &notAStone}, CKHkPressionStoneGroup::kPlain);
  EXPECT_EQ(m_pGroup->m_Stones, std::vector<Stone*>{a});
  const kwn::Bytes cut(m_GroupRecord.begin(), m_GroupRecord.end() - 2);
  CKHkPressionStoneGroup other;
  EXPECT_EQ(LoadFrom(other, cut), 0);
}

// The group succeeds only in a frame with no free stone; a re-triggerable group succeeds again
// after a stone was released and pressed again, a plain one holds its stones down and fires once.
TEST_F(StoneGroupTest, SuccessNeedsEveryStoneAndOnlyARetriggerableGroupFiresAgain) {
  for (const std::uint8_t retrigger : {1, 0}) {
    SCOPED_TRACE(retrigger ? "re-triggerable" : "plain");
    m_Stones.clear();
    Stone* a = MakeStone(Stone::kHeroesPress | Stone::kSpringsBack, &m_aGrounds[0]);
    Stone* b = MakeStone(Stone::kHeroesPress | Stone::kSpringsBack, &m_aGrounds[1]);
    MakeGroup({a, b}, CKHkPressionStoneGroup::kPlain, retrigger);
    Stand(0, &m_aGrounds[0]);
    Stand(1, nullptr);
    Run(40);
    EXPECT_TRUE(a->IsPressed());
    EXPECT_FALSE(m_pGroup->HasSucceeded());
    EXPECT_EQ(m_pGroup->GetFreeCount(), 1u);
    Stand(1, &m_aGrounds[1]);
    Run(40);
    EXPECT_TRUE(m_pGroup->HasSucceeded());
    EXPECT_EQ(m_pGroup->m_SuccessList.GetFireCount(), 1u);
    Stand(1, nullptr);
    Run(40);
    Stand(1, &m_aGrounds[1]);
    Run(40);
    if (retrigger) {
      EXPECT_EQ(m_pGroup->m_SuccessList.GetFireCount(), 2u);
    } else {
      EXPECT_EQ(m_pGroup->m_SuccessList.GetFireCount(), 1u);
      EXPECT_TRUE(b->IsPressed()) << "held down by the solved group";
      EXPECT_TRUE(b->m_u32Flags & Stone::kGroupHold);
    }
  }
}

// The leader steps on one of four stones: the two followers are attached to the group and sent
// to free stones; once all three stand on stones with one still free, sequence 3 is asked once.
TEST_F(StoneGroupTest, AnAssistingGroupSendsTheFollowersToTheFreeStones) {
  std::vector<CKBase*> stones;
  for (int i = 0; i < 4; ++i) stones.push_back(MakeStone(Stone::kHeroesPress | Stone::kSpringsBack, &m_aGrounds[i]));
  MakeGroup(stones, CKHkPressionStoneGroup::kAssisting);
  Stand(0, &m_aGrounds[0]);
  Run(40);
  EXPECT_EQ(m_pGroup->m_SlotStones[0], m_Stones[0].get());
  for (std::uint8_t h : {1, 2}) {
    SCOPED_TRACE(int(h));
    EXPECT_EQ(m_Heroes[h]->GetAttachedObject(), m_pGroup.get());
    EXPECT_TRUE(m_Heroes[h]->IsObjectSteeringHero());
    EXPECT_NE(m_pGroup->m_SlotStones[h], nullptr);
    EXPECT_NE(m_pGroup->m_SlotStones[h], m_Stones[0].get());
  }
  EXPECT_NE(m_pGroup->m_SlotStones[1], m_pGroup->m_SlotStones[2]);
  EXPECT_EQ(m_pGroup->m_u8Sequence3, 0);
  // The followers arrive on their stones.
  for (std::uint8_t h : {1, 2})
    for (int i = 0; i < 4; ++i)
      if (m_pGroup->m_SlotStones[h] == m_Stones[i].get()) Stand(h, &m_aGrounds[i]);
  int launches = 0;
  for (int f = 0; f < 40; ++f) {
    const std::uint8_t before = m_pGroup->m_u8Sequence3;
    Run(1);
    if (!before && m_pGroup->m_u8Sequence3) ++launches;
  }
  EXPECT_EQ(launches, 1);
  EXPECT_FALSE(m_pGroup->HasSucceeded()) << "one stone is still free";
  m_pGroup->HandleMessage(CKHkPressionStoneGroup::kMsgReleaseAll, nullptr);
  for (std::uint8_t h : {1, 2}) EXPECT_EQ(m_Heroes[h]->GetAttachedObject(), nullptr) << int(h);
}

}  // namespace
