// The bonus distributor: its record, the grid and the two timed phases of a
// dispensed item, payment and refusal, the prompt walk over the leaders and
// the display query.
#include <gtest/gtest.h>

#include <vector>

#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "game/flow/zq_player.h"
#include "game/hero/grp_hero.h"
#include "game/mechanisms/bonus_distributor.h"
#include "physics/collision/contact_report.h"
#include "render/bounding_volume.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/kwn_writer.h"

namespace {

// A touch of the zone volume with the flags and point the test gives.
class DistributorTouch final : public CKContactReport {
 public:
  CKBoundingVolume* GetFirstVolume() const override { return m_pFirst; }
  CKBoundingVolume* GetSecondVolume() const override { return m_pSecond; }
  // True only if all bits of the mask are set, so with flags 0x2 a mask of 0x3 fails, while a mask
  // of 0 passes.
  bool HasContactFlags(std::uint32_t mask) const override { return (m_u32Flags & mask) == mask; }
  const CKVector3* GetContactPoint() const override { return &m_vPoint; }
  std::int32_t IsProjectileContact() const override { return 0; }
  CKBoundingVolume* m_pFirst = nullptr;
  CKBoundingVolume* m_pSecond = nullptr;
  std::uint32_t m_u32Flags = 0x2;
  CKVector3 m_vPoint{0.0f, 0.0f, 2.0f};

 protected:
  std::uint8_t GetContactIndex() const override { return 0; }
};

struct DistributorTest : herotest::HeroFixture {
  // A power of two, so adding and subtracting frames is exact in float: 16 frames make kRowTime
  // and 32 make kMoveTime. The frame counts and the exact timer checks below depend on this.
  static constexpr float kDt = 1.0f / 64.0f;
  static constexpr float kRowTime = 0.25f, kMoveTime = 0.5f;

  // The order matters: the game manager and player are in place before the team is made and
  // started, and the loop over m_Heroes needs the team. That loop indexes arrays of two, so the
  // team can't grow without them.
  void SetUp() override {
    HeroFixture::SetUp();
    g_pYellowPages->m_pGameManager = &m_Game;
    m_Game.m_apPlayers[CKZqGameManager::kPlayerCurrent] = &m_Player;
    MakeTeam(0, 2, {true, true});
    StartAll();
    m_Game.m_apGroups[1] = m_pTeam;
    for (CSGBranch& item : m_Items) m_Node.AddChild(&item);
    for (std::size_t i = 0; i < m_Heroes.size(); ++i) {
      m_Heroes[i]->m_pNode = &m_HeroNodes[i];
      m_HeroVolumes[i].m_pOwner = m_Heroes[i];
      // Far from the distributor at first, so no hero counts as near until a test moves one.
      m_Heroes[i]->m_position = CKVector3{10.0f, 0.0f, 10.0f};
    }
  }
  void TearDown() override {
    // The nodes, items, game and player are members of this fixture, so the pointers to them are
    // cleared before the members are destroyed.
    for (std::size_t i = 0; i < m_Heroes.size(); ++i) m_Heroes[i]->m_pNode = nullptr;
    for (CSGBranch& item : m_Items) m_Node.RemoveChild(&item);
    m_Game.m_apGroups[1] = nullptr;
    m_Game.m_apPlayers[CKZqGameManager::kPlayerCurrent] = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    // The stamp outlives the test that sets it, so it goes back to 0 for the next one.
    SetRenderFrameStampForTest(0);
    HeroFixture::TearDown();
  }

  // Builds a record field by field in load order. At most six items, the size of m_Items. A
  // nonzero countWritten replaces only the count byte, not the number of references written, which
  // gives a record that claims more than it holds.
  kwn::Bytes Record(std::uint8_t items, std::uint8_t price, std::uint8_t columns, std::uint8_t countWritten = 0) {
    kwn::KwnBytes out;
    out.U32(0).U32(0).NullRef();                         // life: flags, owner, next
    out.NullRef().NullRef().Ref(m_Refs.Name(&m_Node));   // hook: next hook, linked, node
    out.U8(countWritten != 0 ? countWritten : items);
    for (std::uint8_t i = 0; i < items; ++i) out.Ref(m_Refs.Name(&m_Items[i]));
    out.NullRef().NullRef().NullRef().NullRef().NullRef().NullRef().NullRef();  // spare .. shake
    out.Ref(m_Refs.Name(&m_Display)).NullRef().Ref(m_Refs.Name(&m_Zone));      // display, prompt, zone
    out.U8(price);
    out.F32(-1.0f).F32(0.5f).F32(0.0f);                  // origin
    out.F32(1.0f).F32(0.75f).F32(0.5f).F32(2.0f);        // column and row spacing, front offset, exit height
    out.F32(0.25f).F32(1.5f).F32(kRowTime).F32(kMoveTime);
    out.U8(columns);
    return out.Take();
  }

  void Make(CKHkBonusDistributor& d, std::uint8_t items, std::uint8_t price, std::uint8_t columns) {
    ASSERT_EQ(LoadFrom(d, Record(items, price, columns)), 1);
    ASSERT_EQ(d.AfterLoad(kModeLevel), 1);
    d.OnStart();
    d.Activate();
  }

  // Time runs on across calls, and across the distributors of one test, so the clock never steps
  // back.
  void Run(CKHkBonusDistributor& d, int frames) {
    for (int i = 0; i < frames; ++i) {
      m_fTime += kDt;
      m_Clock.At(m_fTime, kDt);
      d.Update(&m_Clock);
    }
  }

  // The touch is a link on the zone, not an event: each frame run before Touch(false) sees it
  // again. Hero 0 is reached through the owner of the second volume.
  void Touch(bool on) {
    m_Touch.m_pFirst = &m_Zone;
    m_Touch.m_pSecond = &m_HeroVolumes[0];
    m_Zone.m_pCollisionLink = on ? &m_Touch : nullptr;
  }

  CKVector3 ItemAt(std::uint32_t i) const { return CKVector3::From(&m_Items[i].GetModellingMatrix()->pos)[0]; }

  struct Engine {
    // Members are constructed in declaration order, so this one must stay above the graphics scope
    // and the nodes.
    Engine() { InitEngineOnce(); }
  } m_Engine;
  playcore_test::GfxEngineScope m_Gfx;
  CKZqGameManager m_Game;
  CKZqPlayer m_Player;
  CSGBranch m_Node;
  CSGBranch m_Items[6];
  CSGBranch m_HeroNodes[2];
  CKBoundingSphere m_Zone;
  CKBoundingSphere m_HeroVolumes[2];
  CKTeamValueObject m_Display;
  DistributorTouch m_Touch;
  herotest::TestClock m_Clock;
  float m_fTime = 0.0f;
};

TEST_F(DistributorTest, TheRecordReadsBackAndACountPastTheStreamFails) {
  CKHkBonusDistributor d;
  ASSERT_EQ(LoadFrom(d, Record(5, 7, 3)), 1);
  EXPECT_EQ(d.m_u8ItemCount, 5);
  EXPECT_EQ(d.m_Items[4], &m_Items[4]);
  EXPECT_EQ(d.m_pZone, &m_Zone);
  EXPECT_EQ(d.m_pDisplay, &m_Display);
  EXPECT_EQ(d.m_u8Price, 7);
  EXPECT_FLOAT_EQ(d.m_vOrigin.x, -1.0f);
  EXPECT_FLOAT_EQ(d.m_fExitHeight, 2.0f);
  EXPECT_FLOAT_EQ(d.m_fDropTarget, 1.5f);
  EXPECT_FLOAT_EQ(d.m_fMoveTime, kMoveTime);
  EXPECT_EQ(d.m_u8Columns, 3);

  kwn::Bytes cut = Record(5, 7, 3);
  cut.resize(cut.size() - 1);
  CKHkBonusDistributor shortened;
  EXPECT_EQ(LoadFrom(shortened, cut), 0);
  const kwn::Bytes whole = Record(5, 7, 3);
  // Each shorter prefix from 25 bytes up must fail, whichever field it cuts. The loop stops below
  // the full size, as the whole record loads.
  for (std::size_t size = 25; size < whole.size(); ++size) {
    CKHkBonusDistributor partial;
    EXPECT_EQ(LoadFrom(partial, kwn::Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size))), 0)
        << size;
  }
  CKHkBonusDistributor huge;
  // The count byte says 200 but one item reference follows. The load must fail and leave no partly
  // filled list.
  EXPECT_EQ(LoadFrom(huge, Record(1, 0, 1, 200)), 0);
  EXPECT_TRUE(huge.m_Items.empty());
}

// Items leave from the end of the stock, so the first is items - 1. Its exit rows are item /
// columns + 1: item 4 in 3 columns gives 1 + 1 = 2, and item 2 with 0 columns, taken as 1, gives
// 3.
TEST_F(DistributorTest, AnItemSlidesToTheFrontInTheMoveTimeThenOutOneRowTimeARow) {
  struct Case {
    const char* name;
    std::uint8_t items, columns;
    std::uint32_t item;  // the item dispensed first
    std::uint32_t rows;  // rows of its exit phase
  } cases[] = {
      {"5 items in 3 columns", 5, 3, 4, 2},
      {"item 2 of 3 columns", 3, 3, 2, 1},
      {"0 columns count as 1", 3, 0, 2, 3},
  };
  for (const Case& c : cases) {
    CKHkBonusDistributor d;
    Make(d, c.items, 0, c.columns);
    const CKVector3 slot = d.SlotPosition(c.item);
    EXPECT_FLOAT_EQ(ItemAt(c.item).y, slot.y) << c.name << ": laid out";
    if (c.columns == 0) {
      EXPECT_FLOAT_EQ(slot.x, -1.0f) << c.name << ": one column";
    }
    Touch(true);
    Run(d, 1);
    // Taken away after one frame, so that no second item is dispensed when the timer runs out.
    Touch(false);
    EXPECT_EQ(d.m_u8Remaining, c.items - 1) << c.name;
    // The touching frame sets the timer; the update runs on from the next frame.
    EXPECT_FLOAT_EQ(d.m_fTimer, c.rows * kRowTime + kMoveTime) << c.name;
    // The timer counts down through both phases. For 2 rows it starts at 2 * 0.25 + 0.5 = 1.0, and
    // these 32 frames leave 0.5 for the exit.
    Run(d, 32);  // the move time
    const CKVector3 front = d.FrontPosition(c.item);
    EXPECT_NEAR(ItemAt(c.item).z, front.z, 1e-4f) << c.name << ": at the front";
    EXPECT_NEAR(ItemAt(c.item).y, front.y, 1e-4f) << c.name;
    const int exitFrames = static_cast<int>(c.rows * 16);
    // Stops one frame short, with 1/64 s left on the timer; the next frame brings it to exactly 0
    // and freezes the item's node.
    Run(d, exitFrames - 1);
    EXPECT_GT(d.m_fTimer, 0.0f) << c.name << ": still leaving";
    EXPECT_NEAR(ItemAt(c.item).y, 2.0f, 0.1f) << c.name << ": near the exit height";
    Run(d, 1);
    EXPECT_FLOAT_EQ(d.m_fTimer, 0.0f) << c.name << ": dropped";
    EXPECT_TRUE(m_Items[c.item].IsFrozen()) << c.name << ": hidden";
    d.Deactivate();
  }
}

TEST_F(DistributorTest, APriceIsPaidOrRefusedAndAFreeItemAsksNoMoney) {
  struct Case {
    const char* name;
    std::uint8_t price;
    std::int32_t money;
    bool sold;
    std::int32_t moneyAfter;
  } cases[] = {
      {"free", 0, 0, true, 0},
      {"paid", 5, 12, true, 7},
      {"refused", 5, 3, false, 3},
  };
  for (const Case& c : cases) {
    CKHkBonusDistributor d;
    Make(d, 3, c.price, 3);
    // A sale needs money of at least the price: 12 - 5 leaves 7, while 3 is below 5 and stays
    // untouched.
    m_Player.m_i32Money = c.money;
    Touch(true);
    Run(d, 1);
    EXPECT_EQ(d.m_u8Remaining, c.sold ? 2 : 3) << c.name;
    EXPECT_EQ(m_Player.m_i32Money, c.moneyAfter) << c.name;
    if (!c.sold) {
      // A negative timer is the cooldown after a refusal and climbs towards 0; a positive one is
      // an item on its way.
      EXPECT_FLOAT_EQ(d.m_fTimer, -CKHkBonusDistributor::kCooldown) << c.name;
      // The touch is still on. 31 frames, about 0.48 s, end just inside the cooldown; the two
      // after them reach the next request.
      Run(d, 31);
      EXPECT_LT(d.m_fTimer, 0.0f) << c.name << ": cooling down";
      Run(d, 2);
      EXPECT_EQ(d.m_u8Remaining, 3) << c.name << ": asked again, refused again";
      EXPECT_LT(d.m_fTimer, 0.0f) << c.name;
    }
    Touch(false);
    d.Deactivate();
  }
  // An empty stock refuses too.
  CKHkBonusDistributor empty;
  Make(empty, 1, 0, 1);
  // The price is 0 here, so the refusal can come only from the stock.
  empty.m_u8Remaining = 0;
  Touch(true);
  Run(empty, 1);
  EXPECT_FLOAT_EQ(empty.m_fTimer, -CKHkBonusDistributor::kCooldown);
  Touch(false);
  empty.Deactivate();
}

// Two choices are made separately: the claim goes to the near hero with the lowest index, while
// m_u8PromptHero changes only when its own hero is no longer near.
TEST_F(DistributorTest, TheLowestNearHeroIsClaimedAndTheDescriptorKeepsItsHeroWhileNear) {
  CKHkBonusDistributor d;
  Make(d, 3, 5, 3);
  d.m_u8PromptHero = 1;
  m_Heroes[0]->m_position = CKVector3{1.0f, 0.0f, 0.0f};
  m_Heroes[1]->m_position = CKVector3{0.0f, 0.0f, 2.0f};
  // Only heroes drawn this frame count: hero 0's node is stale at first.
  SetRenderFrameStampForTest(9);
  // Updating the node marks it as drawn under the current stamp. Hero 0 is near as well, but is
  // passed over until its node is updated too.
  m_HeroNodes[1].Update(nullptr, nullptr, nullptr, 0, 0);
  m_Game.ClearClaims();
  Run(d, 1);
  EXPECT_EQ(m_Game.m_aHeroClaims[0].m_pObject, nullptr) << "hero 0 was not drawn";
  EXPECT_EQ(d.m_u8PromptHero, 1);
  m_HeroNodes[0].Update(nullptr, nullptr, nullptr, 0, 0);
  for (int frame = 0; frame < 3; ++frame) {
    // Cleared before each frame, so a claim found afterwards was made in that frame and isn't left
    // from the one before.
    m_Game.ClearClaims();
    Run(d, 1);
    EXPECT_EQ(m_Game.m_aHeroClaims[0].m_pObject, &d) << "hero 0 is claimed every frame";
    EXPECT_EQ(d.m_u8PromptHero, 1) << "hero 1 is kept while near";
  }
  // Hero 1 counted as near at distance 2 but doesn't at 3.5, so the prompt passes to hero 0 at
  // distance 1.
  m_Heroes[1]->m_position = CKVector3{0.0f, 0.0f, 3.5f};
  Run(d, 1);
  EXPECT_EQ(d.m_u8PromptHero, 0) << "hero 1 left";
  // Both away: nothing changes.
  m_Heroes[0]->m_position = CKVector3{5.0f, 0.0f, 0.0f};
  Run(d, 1);
  // This 0 is hero 0's index, kept from the step before, not a mark for no hero.
  EXPECT_EQ(d.m_u8PromptHero, 0);
}

TEST_F(DistributorTest, TheDisplayQueryAnswersThePairsFirstWordOrTheFallback) {
  CKHkBonusDistributor d;
  Make(d, 1, 0, 1);
  const std::uint32_t pair[2] = {41, 42};
  m_Display.m_pValues = pair;
  // Set while the pair is present, to show that the pair wins: the answer is 41, and 7 appears
  // only once m_pValues is null.
  m_Display.m_u32Value = 7;
  std::uint32_t out = 0;
  EXPECT_EQ(d.HandleMessage(CKHkBonusDistributor::kMsgDisplayQuery, &out), 0);
  EXPECT_EQ(out, 41u);
  m_Display.m_pValues = nullptr;
  EXPECT_EQ(d.HandleMessage(CKHkBonusDistributor::kMsgDisplayQuery, &out), 0);
  EXPECT_EQ(out, 7u);
  // An answered query returns 0; a message not handled here returns 1.
  EXPECT_EQ(d.HandleMessage(0x2667, &out), 1);
}

}  // namespace
