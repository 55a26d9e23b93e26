// The game input of the game manager: map entries, the cameras' action table, binding records and
// their layouts, and the hero claims with their prompts.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "input_logic/input.h"
#include "input_logic/input_actions.h"
#include "platform/input/keyboard.h"
#include "platform/input/mouse.h"
#include "platform/os/window.h"
#include "tests/support/input_fixture.h"

namespace {

// A claimer of class `Id` that answers the prompt query with its text, value and kind.
template <std::uint32_t Id>
class Claimer : public CKObject {
 public:
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return Id; }
  void DeletingDestructor(std::uint32_t flags) override { (void)flags; }
  // Answers nothing but the claim prompt query: it copies the asked slot into m_i32Slot, fills the
  // three answer fields and returns 0. Another message returns 1 before the payload is cast,
  // because the payload's type is known for this one id.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override {
    if (messageId != IKCommonGameManager::kMessageClaimPrompt) return 1;
    auto* query = static_cast<IKCommonGameManager::ClaimPromptQuery*>(payload);
    m_i32Slot = query->m_i32Slot;
    query->m_i32Text = m_i32Text;
    query->m_i32Value = m_i32Value;
    query->m_i32Kind = m_i32Kind;
    return 0;
  }
  // The slot starts at -1, so a claimer that was not asked can be told apart from one asked for
  // slot 0.
  std::int32_t m_i32Text = 0, m_i32Value = 0, m_i32Kind = 0, m_i32Slot = -1;
};
using ClaimerA = Claimer<501>;
using ClaimerB = Claimer<502>;
using ClaimerC = Claimer<503>;
using ClaimerD = Claimer<504>;

struct Prompt {
  std::int32_t text, value, kind;
};

// Replaces the engine's answers with plain fields, so the binding, camera table and claim code of
// the base class runs without a hero team, an input device or a HUD. Prompts shown and hidden are
// recorded instead of drawn.
class InputTestManager : public CKZqGameManager {
 public:
  CKInput* m_pTestInput = nullptr;
  // Indexed by map entry, not by action. Two players need entries 0 to 91 (2 x 44 own actions,
  // then 2 x 2 shared ones), so 100 covers them.
  std::uint8_t m_au8States[100] = {};
  bool m_bLeader = true, m_bWilling = true, m_bHero = true;
  CKBase* m_pAttached = nullptr;
  std::vector<Prompt> m_Shown;
  std::uint32_t m_u32Hidden = 0;

  CKInput* GameInput() override { return m_pTestInput; }
  bool HasHeroTeam() override { return true; }
  bool HeroTeamHasLeader() override { return m_bLeader; }
  // Ignores the slot: m_bHero says whether a hero is there and m_pAttached what it is attached to,
  // the same for both slots.
  bool GetSlotHeroAttachment(std::uint8_t, CKBase** attached) override {
    *attached = m_pAttached;
    return m_bHero;
  }
  bool CanSlotHeroAttach(std::uint8_t, CKBase*, std::uint8_t) override { return m_bWilling; }
  float GetUnscaledTime() override { return 0.0f; }
  void ShowClaimPrompt(std::int32_t text, std::int32_t value, std::int32_t kind) override {
    m_Shown.push_back({text, value, kind});
  }
  void HideClaimPrompt() override { ++m_u32Hidden; }
  // Rewrites the precedence list from its start; an earlier id wins over a later one. The ids are
  // class numbers stored in pointer-sized cells, so an entry must be compared as a number and not
  // dereferenced.
  void SetPrecedence(std::initializer_list<std::uint32_t> ids) {
    m_ClaimPrecedence.m_u32Count = 0;
    for (std::uint32_t id : ids)
      m_ClaimPrecedence.m_ppData[m_ClaimPrecedence.m_u32Count++] = reinterpret_cast<void*>(std::uintptr_t{id});
  }
};

// The cameras' table reads states through the manager's action query.
class TableManager : public InputTestManager {
 public:
  // Turns the action and player into a map entry before reading the state, so action 5 of player 1
  // reads m_au8States[49]. Entries from 100 up answer 0, which keeps a large action number from
  // reading past the array.
  std::uint8_t GetActionState(std::uint32_t action, std::uint8_t player) override {
    const std::uint32_t entry = ActionEntry(action, player);
    return entry < 100 ? m_au8States[entry] : 0;
  }
};

TEST(GameInput, EntriesOfPerPlayerAndSharedActions) {
  struct Case {
    std::uint32_t action, player, entry;
  };
  // Own actions (0 to 43) lie in one block of 44 per player: 43 of player 1 is 43 + 44 = 87.
  // Shared actions follow both blocks in pairs per player: 44 of player 1 is 44 + 44 + 2 = 90, and
  // 45 is 91.
  const Case cases[] = {{0, 0, 0}, {43, 0, 43}, {0, 1, 44}, {43, 1, 87}, {44, 0, 88}, {44, 1, 90}, {45, 1, 91}};
  for (const Case& c : cases)
    EXPECT_EQ(IKCommonGameManager::ActionEntry(c.action, c.player), c.entry) << c.action << "/" << c.player;
  // The general form for more players.
  EXPECT_EQ(IKCommonGameManager::ActionEntry(44, 2, 4), 44u + 132u + 4u);
}

TEST(GameInput, MenuActionsAndQueriesWithoutAMap) {
  InputTestManager manager;
  // Menu actions 0 to 7 map to 10 to 17; from 8 on the answer is 255, which stands for no action.
  EXPECT_EQ(manager.MapMenuAction(0), 10);
  EXPECT_EQ(manager.MapMenuAction(7), 17);
  EXPECT_EQ(manager.MapMenuAction(8), 255);
  // This manager has no input map, so the state, value and skip queries must answer zero or false
  // instead of following a null pointer.
  EXPECT_EQ(manager.GetActionState(3, 0), 0);
  EXPECT_EQ(manager.GetActionState(44, 1), 0);
  EXPECT_EQ(manager.GetActionValue(3, 1), 0.0f);
  EXPECT_FALSE(manager.IsSkipPressed());
}

TEST(GameInput, CameraTableReadsThePlayersActions) {
  TableManager manager;
  // Every table cell starts as "no action", so a state read back below can come only from the
  // cells the test fills.
  for (std::uint8_t& action : manager.m_au8ActionTable) action = 255;
  manager.m_au8ActionTable[0] = 5;
  manager.m_au8ActionTable[8] = 44;
  manager.m_u8ActionB = 6;
  manager.m_u8ActionC = 255;
  manager.m_au8States[5] = 255;
  manager.m_au8States[49] = 128;  // action 5 of player 1
  manager.m_au8States[88] = 255;  // shared action 44 of player 0
  manager.m_au8States[6] = 255;
  EXPECT_EQ(manager.GetCameraActionState(0), 255);
  EXPECT_EQ(manager.GetCameraActionState(8), 255);
  EXPECT_EQ(manager.GetCameraActionState(1), 0) << "an entry of 255 is no action";
  EXPECT_EQ(manager.GetCameraActionState(9), 0) << "beyond the table";
  EXPECT_EQ(manager.GetActionB(0), 255);
  EXPECT_EQ(manager.GetActionC(0), 0);
  // The same table cell now reads for the other player: action 5 becomes entry 5 + 44 = 49, whose
  // state is 128 instead of 255.
  manager.m_u8ActionPlayer = 1;
  EXPECT_EQ(manager.GetCameraActionState(0), 128);
}

TEST(GameInput, TheSpyCameraReadsTheTableOfTheGameManager) {
  EXPECT_EQ(IKCommonGameManager::SpyCameraAction(0), 0) << "no game manager";
  // SpyCameraAction takes no manager, so it has to find one through the yellow pages. Creating
  // them here and setting m_pGameManager below is all the link it needs.
  CKYellowPages pages;
  TableManager manager;
  for (std::uint8_t& action : manager.m_au8ActionTable) action = 255;
  manager.m_au8ActionTable[4] = 7;
  manager.m_au8States[7] = 255;
  pages.m_pGameManager = &manager;
  EXPECT_EQ(IKCommonGameManager::SpyCameraAction(4), 255);
  EXPECT_EQ(IKCommonGameManager::SpyCameraAction(3), 0);
  // Locals are destroyed in reverse order, the manager before the pages, so the pointer is cleared
  // while both still exist.
  pages.m_pGameManager = nullptr;
}

TEST(GameInput, BindingRecordsAndGroups) {
  InputTestManager manager;
  // The argument is the map index that each record's action reference must carry, checked as 3
  // below.
  manager.BuildBindings(3);
  const auto* records = manager.GetBindings();
  // The action behind each of player 0's 18 records. Player 1's records follow from index 18 in
  // the same order with 44 added: record 27 is 18 + 9, so its action is 0 + 44.
  const std::uint32_t player0[18] = {2, 3, 5, 4, 6, 7, 8, 9, 1, 0, 12, 13, 10, 11, 16, 17, 14, 15};
  for (std::uint32_t i = 0; i < 18; ++i) {
    ASSERT_NE(records[i].m_pAction, nullptr);
    EXPECT_EQ(records[i].m_pAction->m_u32Action, player0[i]);
    EXPECT_EQ(records[18 + i].m_pAction->m_u32Action, player0[i] + 44);
    EXPECT_EQ(records[i].m_u32Count, 1u);
    EXPECT_EQ(records[i].m_pAction->m_u32MapIndex, 3u);
    EXPECT_EQ(records[i].m_pAction->m_u32Zero, 0u);
  }
  static_assert(sizeof(IKCommonGameManager::ActionRef) == 12);
  ASSERT_EQ(manager.GetActionGroupCount(), 36u);
  // Groups 7 to 12 do not follow the record order: group 8 holds record 9 and group 9 record 8.
  // Code that walks the groups must go through m_pBindings and not assume equal indices.
  const std::uint32_t order[6] = {7, 9, 8, 14, 15, 16};
  for (std::uint32_t g = 0; g < 6; ++g) EXPECT_EQ(manager.GetActionGroups()[7 + g].m_pBindings[0], order[g]);
  // Player 1's groups repeat the pattern 18 further on: group 26 is 18 + 8, and group 8 holds
  // record 9, so it holds 18 + 9 = 27.
  EXPECT_EQ(manager.GetActionGroups()[26].m_pBindings[0], 27u);
  EXPECT_EQ(manager.GetActionGroups()[35].m_pBindings[0], 31u);
  // Freeing must reset the group count and the action pointers too, so that a later reader finds
  // an empty table and not freed memory.
  manager.FreeBindings();
  EXPECT_EQ(manager.GetActionGroupCount(), 0u);
  EXPECT_EQ(manager.GetBindings()[0].m_pAction, nullptr);
}

// A loaded input manager: the game map (92 actions, context 0) and the "Flash Manager" map (40,
// context 1); action n has key n in layout 0 and key n + 50 in layout 1.
class BindingLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input::ResetMouseForTest();
    input::ResetKeyState();
    // An arbitrary non-null handle, the same one given to the input manager through m_Params, so
    // the focus window and the application's window match.
    input::SetFocusWindow(reinterpret_cast<os::WindowHandle>(std::uintptr_t{0x5000}));
    m_Params.m_hWnd = reinterpret_cast<os::WindowHandle>(std::uintptr_t{0x5000});
    m_pPages = std::make_unique<CKYellowPages>();
    m_pInput = std::make_unique<CKInput>();
    m_pInput->Init(&m_Params);
    kwn::InputConfig config;
    config.m_u8Keyboards = 1;
    config.m_Names = {"IKCommonGameManager", "Flash Manager"};
    config.m_u8Contexts = 2;
    // Two contexts with two maps each. Only [0][0] and [1][1] get actions, which is why the
    // helpers below ask for GetMap(0, 0) and GetMap(1, 1).
    config.m_Maps.assign(2, std::vector<kwn::InputMapSpec>(2));
    // The filter level 100 + n differs for each entry, so a level read back identifies its entry.
    // The largest values, key 141 and level 191, still fit a byte.
    for (std::uint8_t n = 0; n < 92; ++n)
      config.m_Maps[0][0].m_Actions.push_back(kwn::ThresholdAction(
          {kwn::Key(n), kwn::Key(static_cast<std::uint8_t>(n + 50)), {}, {}}, static_cast<std::uint8_t>(100 + n)));
    for (std::uint8_t n = 0; n < 40; ++n)
      config.m_Maps[1][1].m_Actions.push_back(
          kwn::ThresholdAction({kwn::Key(n), kwn::Key(static_cast<std::uint8_t>(n + 50)), {}, {}}));
    ASSERT_EQ(playcore_test::LoadInputConfig(m_pInput.get(), config.Build()), 1);
    // Puts key n in the current slot of each action, the starting point from which the tests
    // measure a layout change.
    m_pInput->SelectLayout(0);
    m_Manager.m_pTestInput = m_pInput.get();
    m_Manager.m_pInputMap = m_pInput->GetMap(0, 0);
    // Comes after the map and the test input are set on the manager, so the records are built
    // against the loaded configuration.
    m_Manager.BuildBindings(0);
  }
  void TearDown() override {
    m_pInput->Shutdown();
    m_pInput.reset();
    m_pPages.reset();
  }
  // The control the action's current slot points at.
  std::uint8_t GameControl(std::uint32_t entry) {
    // A binding keeps a control for each layout plus a current slot. Selecting a layout shows up
    // in the current slot, so the tests read that one.
    return m_pInput->GetMap(0, 0)->GetAction(entry)->m_pBinding->m_au8Control[CKInputBinding::kCurrentSlot];
  }
  std::uint8_t FlashControl(std::uint32_t entry) {
    return m_pInput->GetMap(1, 1)->GetAction(entry)->m_pBinding->m_au8Control[CKInputBinding::kCurrentSlot];
  }

  CKAppParams m_Params;
  std::unique_ptr<CKYellowPages> m_pPages;
  std::unique_ptr<CKInput> m_pInput;
  InputTestManager m_Manager;
};

TEST_F(BindingLayoutTest, EachPlayerSelectsItsOwnRecordsAndFlashActions) {
  // The first argument is the player and the second the layout. Action 2 of player 1 is entry 46,
  // so its current key goes from 46 to 96 while entry 2 keeps key 2.
  m_Manager.SelectBindingLayout(1, 1);
  for (std::uint32_t a : IKCommonGameManager::kBindingActions) {
    EXPECT_EQ(GameControl(a + 44), a + 44 + 50) << "player 1's action " << a;
    EXPECT_EQ(GameControl(a), a) << "player 0's action " << a << " keeps its layout";
  }
  // The 40 flash actions are split in halves of 20, player 0's first, so flash action k of player
  // 1 is entry 20 + k.
  for (std::uint32_t k = 0; k < 20; ++k) {
    EXPECT_EQ(FlashControl(20 + k), 20 + k + 50) << "flash action " << k;
    EXPECT_EQ(FlashControl(k), k);
  }
  EXPECT_EQ(GameControl(18 + 44), 18 + 44) << "an unbound action is not touched";

  m_Manager.SelectBindingLayout(0, 1);
  for (std::uint32_t a : IKCommonGameManager::kBindingActions) EXPECT_EQ(GameControl(a), a + 50);

  // Layout 0 without a pad: no control below the pad's button count, no stick.
  m_Manager.SelectBindingLayout(0, 0);
  // Entry 2 has key 2 in layout 0, and that control is refused without a pad, so the key 52 from
  // the layout 1 selection stays.
  EXPECT_EQ(GameControl(2), 52);
  m_Manager.SelectBindingLayout(2, 1);  // no third player: nothing
  m_Manager.ShowBindings(0, nullptr, false);  // the null GUID: layout 1, then layout 0
  EXPECT_EQ(GameControl(2), 52);
}

TEST_F(BindingLayoutTest, TheActionEntryIsTheRestLevelOfThePlayersEntry) {
  // Entry e's filter level is 100 + e here.
  struct Case {
    std::uint32_t action;
    std::uint8_t player, level;
  };
  // GetActionEntry looks the input up through the pages and not through the manager's GameInput,
  // so the pages must know it.
  m_pPages->m_pInput = m_pInput.get();
  // Action 44 of player 1 is entry 90 and so level 190. Action 46 of player 1 would be entry 92,
  // one past the last of the 92 entries, and answers 0.
  const Case cases[] = {{10, 0, 110}, {10, 1, 154}, {44, 0, 188}, {44, 1, 190}, {46, 1, 0}};
  for (const Case& c : cases) EXPECT_EQ(m_Manager.GetActionEntry(c.action, c.player), c.level) << c.action;
  // TearDown destroys the input before the pages, so the pages must let go of it first.
  m_pPages->m_pInput = nullptr;
}

TEST_F(BindingLayoutTest, ResettingAPlayersBindingsCopiesLayoutOneIntoThree) {
  // Entry 46 is player 1's action 2, the counterpart of the entry checked below. Its layout 3
  // control is noted first to prove that resetting player 0 leaves it alone.
  const std::uint8_t before = m_pInput->GetMap(0, 0)->GetAction(46)->m_pBinding->m_au8Control[3];
  m_Manager.ResetPlayerBindings(0);
  EXPECT_EQ(m_pInput->GetMap(0, 0)->GetAction(2)->m_pBinding->m_au8Control[3], 52);
  EXPECT_EQ(m_pInput->GetMap(0, 0)->GetAction(46)->m_pBinding->m_au8Control[3], before) << "player 1's stay";
}

TEST(HeroClaims, RefusalRulesAndPrecedence) {
  ClaimerA a1, a2;
  ClaimerB b;
  ClaimerC c;
  ClaimerD d;
  struct Case {
    const char* name;
    CKBase* holder;
    CKBase* claimer;
    bool expected;
  };
  // With the list {502, 501}, ClaimerB comes before ClaimerA, while ClaimerC and ClaimerD are
  // unlisted. Equal classes keep the holder, but two different unlisted classes let the newer
  // claim win.
  const Case cases[] = {
      {"first claim", nullptr, &a1, true},
      {"the same object again", &a1, &a1, false},
      {"another object of the same class", &a1, &a2, false},
      {"earlier in the list takes over", &a1, &b, true},
      {"later in the list is refused", &b, &a1, false},
      {"listed beats unlisted", &c, &a1, true},
      {"unlisted against listed", &a1, &c, false},
      {"two unlisted classes: the newer", &c, &d, true},
  };
  for (const Case& test : cases) {
    InputTestManager manager;
    manager.SetPrecedence({502, 501});
    // The holder is planted directly and not through ClaimHero, so each case tests one decision
    // against a known holder.
    manager.m_aHeroClaims[0].m_pObject = test.holder;
    EXPECT_EQ(manager.ClaimHero(test.claimer, 7, 0), test.expected) << test.name;
    if (test.expected) {
      EXPECT_EQ(manager.m_aHeroClaims[0].m_pObject, test.claimer);
      EXPECT_EQ(manager.m_aHeroClaims[0].m_u8Kind, 7);
    }
  }
}

TEST(HeroClaims, TheHeroMustBeFreeOrAlreadyTheClaimers) {
  ClaimerA a;
  ClaimerB other;
  InputTestManager manager;
  manager.m_pAttached = &other;
  EXPECT_FALSE(manager.ClaimHero(&a, 1, 0)) << "attached to another object";
  manager.m_pAttached = &a;
  manager.m_bWilling = false;
  // An existing attachment to the claimer is accepted before CanSlotHeroAttach is consulted, so
  // the claim succeeds although m_bWilling is false.
  EXPECT_TRUE(manager.ClaimHero(&a, 1, 1)) << "attached to the claimer: the hero is not asked";
  manager.m_pAttached = nullptr;
  // Drops the claim just made for slot 1, so the refusal below comes from the unwilling hero and
  // not from an earlier claim.
  manager.ClearClaims();
  EXPECT_FALSE(manager.ClaimHero(&a, 1, 0)) << "the hero refuses to attach";
  manager.m_bWilling = true;
  EXPECT_FALSE(manager.ClaimHero(&a, 1, 2)) << "no slot 2";
  manager.m_bHero = false;
  EXPECT_FALSE(manager.ClaimHero(&a, 1, 0)) << "no hero at the slot";
}

TEST(HeroClaims, PromptsAreAskedEachFrameAndTheTableEmptied) {
  ClaimerA a;
  ClaimerB b;
  a.m_i32Text = 900;
  a.m_i32Value = 2;
  a.m_i32Kind = 1;
  InputTestManager manager;
  ASSERT_TRUE(manager.ClaimHero(&a, 0, 0));
  ASSERT_TRUE(manager.ClaimHero(&b, 0, 1));
  // Asks slot 1 before slot 0 and then empties the claims, so a claimer has to claim again in each
  // frame. That order makes m_Shown[1] the prompt of claimer a, who holds slot 0.
  manager.RunClaimPrompts();
  ASSERT_EQ(manager.m_Shown.size(), 2u) << "both players, the last first";
  EXPECT_EQ(b.m_i32Slot, 1);
  EXPECT_EQ(a.m_i32Slot, 0);
  EXPECT_EQ(manager.m_Shown[1].text, 900);
  EXPECT_EQ(manager.m_Shown[1].value, 2);
  EXPECT_EQ(manager.m_Shown[1].kind, 1);
  EXPECT_EQ(manager.m_u32Hidden, 0u);
  EXPECT_EQ(manager.m_aHeroClaims[0].m_pObject, nullptr);
  EXPECT_EQ(manager.m_aHeroClaims[1].m_pObject, nullptr);

  // A frame without a claim hides the prompt; so does a team without a leader.
  manager.RunClaimPrompts();
  EXPECT_EQ(manager.m_u32Hidden, 1u);
  // The claim itself succeeds, so the hidden prompt that follows is due to the missing leader
  // alone. m_Shown stays at 2 because no new prompt is shown.
  ASSERT_TRUE(manager.ClaimHero(&a, 0, 0));
  manager.m_bLeader = false;
  manager.RunClaimPrompts();
  EXPECT_EQ(manager.m_u32Hidden, 2u);
  EXPECT_EQ(manager.m_Shown.size(), 2u);
}

}  // namespace
