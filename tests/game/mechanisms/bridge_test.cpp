// Bridges: the load refusals, the opening sequence of a two-segment butterfly bridge, step mode,
// closing in the middle, toggles, the lock after extending, heroes walked off or placed at the
// exit, and the foldaway plate's spring.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/runtime/memory.h"
#include "game/mechanisms/bridge.h"
#include "physics/collision/collision_object.h"
#include "tests/game/mechanisms/floor_fixture.h"

namespace {

using floortest::FloorFixture;

// Builds a bridge from a record written in memory, starts it and runs it frame by frame. The
// record names the fixture's own nodes, grounds, meshes and transitions, so the tests can inspect
// what the bridge moves, activates and opens.
struct BridgeTest : FloorFixture {
  static constexpr float kLength = 2.0f, kRaised = 0.5f;

  void SetUp() override {
    FloorFixture::SetUp();
    // The nodes are created after the base set-up and freed before the base tear-down; as plain
    // members they would outlive the latter.
    for (auto& node : m_Nodes) node = std::make_unique<CSGBranch>();
    for (auto& node : m_Pieces) node = std::make_unique<CSGBranch>();
  }
  void TearDown() override {
    // The bridge goes first, while everything its record refers to still exists.
    m_pBridge.reset();
    for (auto& node : m_Nodes) node.reset();
    for (auto& node : m_Pieces) node.reset();
    for (CKPFGraphTransition& t : m_Transitions) {
      // Passages come from AllocMemory and so go back through FreeMemory. A test that frees its
      // own must also clear the pointer, or they would be freed twice.
      if (t.m_pPassages) FreeMemory(t.m_pPassages);
      t.m_pPassages = nullptr;
      t.m_u32PassageCount = 0;
    }
    FloorFixture::TearDown();
  }

  // N segments, P piece entries, then the class's own values.
  kwn::Bytes Record(std::uint8_t segments, std::uint32_t pieces, bool butterfly, std::uint8_t lockAfter = 0) {
    kwn::KwnBytes out;
    HookBase(out, 0, nullptr);
    out.U8(segments);
    // The indices wrap around the fixture's two grounds and four pieces, so larger counts would
    // still write valid references.
    for (std::uint8_t i = 0; i < segments; ++i)
      out.Ref(m_Refs.Name(&m_Grounds[i % 2])).Ref(m_Refs.Name(m_Nodes[i % 2].get())).Ref(m_Refs.Name(&m_Second[i % 2]));
    out.F32(kLength).F32(0.0f).F32(kRaised).F32(4.0f).F32(8.0f);
    out.U32(pieces);
    for (std::uint32_t i = 0; i < pieces; ++i)
      out.Ref(m_Refs.Name(&m_PieceMeshes[i % 4])).Ref(m_Refs.Name(m_Pieces[i % 4].get()));
    out.NullRef();                          // sounds
    out.U32(0).U32(0).U32(0);               // lists 0, 2, 1
    out.U8(lockAfter).U8(0).F32(1.0f);      // lock after extending, locked, height rate
    for (CKPFGraphTransition& t : m_Transitions) out.Ref(m_Refs.Name(&t));
    out.U8(1);  // notify the hero team
    // The tail depends on the class, so the flag must match the bridge that loads the record; Make
    // passes the same flag to both.
    if (butterfly)
      out.NullRef().F32(180.0f);  // spare reference, wing speed
    else
      out.F32(40.0f).F32(6.0f).F32(0.01f).F32(1.0f).F32(0.3f);  // stiffness, damping, snap, deviation, height
    return out.Take();
  }
  // Takes the bridge through load, after-load, start and activation, in that order, and leaves it
  // retracted. A second call in one test replaces the bridge but reuses the nodes, grounds and
  // transitions.
  void Make(bool butterfly, std::uint8_t segments, std::uint32_t pieces, std::uint8_t lockAfter = 0) {
    if (butterfly)
      m_pBridge = std::make_unique<CKHkButterflyBridge>();
    else
      m_pBridge = std::make_unique<CKHkFoldawayBridge>();
    m_Bytes = Record(segments, pieces, butterfly, lockAfter);
    ASSERT_EQ(LoadFrom(*m_pBridge, m_Bytes), 1);
    ASSERT_EQ(m_pBridge->AfterLoad(kModeLevel), 1);
    m_pBridge->m_u32Flags &= ~kLifeOwnerOff;
    m_pBridge->OnStart();
    m_pBridge->Activate();
  }
  // Frames until the state is `state` (at most 10 s), the states passed through recorded.
  std::vector<std::uint8_t> RunUntil(std::uint8_t state) {
    // The list begins with the current state and grows only on a change seen after a frame. If the
    // time runs out, its last entry is not the wanted state, so the comparison in the test fails.
    std::vector<std::uint8_t> seen{m_pBridge->GetState()};
    for (int i = 0; i < 640 && m_pBridge->GetState() != state; ++i) {
      Frame({m_pBridge.get()});
      if (m_pBridge->GetState() != seen.back()) seen.push_back(m_pBridge->GetState());
    }
    return seen;
  }

  // Members are destroyed in reverse order, so the objects declared below would go before the
  // bridge that refers to them; TearDown therefore resets it explicitly.
  std::unique_ptr<CKHkBridge> m_pBridge;
  kwn::Bytes m_Bytes;
  std::unique_ptr<CSGBranch> m_Nodes[2], m_Pieces[4];
  CGround m_Grounds[2];
  CCollisionMesh m_Second[2], m_PieceMeshes[4];
  CKPFGraphTransition m_Transitions[4];
};

using B = CKHkBridge;

TEST_F(BridgeTest, CountsThatDoNotFitTheTablesFailTheLoad) {
  // A butterfly bridge takes two pieces per segment or none at all, a foldaway bridge exactly one
  // per segment. With 2 segments that accepts 4 or 0 for the first and 2 for the second. Zero
  // segments are refused.
  struct Case {
    bool butterfly;
    std::uint8_t segments;
    std::uint32_t pieces;
    std::int32_t result;
  } cases[] = {
      {true, 2, 4, 1}, {true, 2, 0, 1}, {true, 2, 3, 0}, {true, 2, 2, 0}, {true, 0, 0, 0},
      {false, 2, 2, 1}, {false, 2, 4, 0}, {false, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.butterfly ? "butterfly" : "foldaway") << " N " << int(c.segments) << " P "
                                    << c.pieces);
    std::unique_ptr<CKHkBridge> bridge;
    if (c.butterfly)
      bridge = std::make_unique<CKHkButterflyBridge>();
    else
      bridge = std::make_unique<CKHkFoldawayBridge>();
    EXPECT_EQ(LoadFrom(*bridge, Record(c.segments, c.pieces, c.butterfly)), c.result);
  }
  CKHkButterflyBridge cut;
  const kwn::Bytes record = Record(2, 4, true);
  // Six bytes less removes the whole 4-byte wing speed and reaches into the spare reference before
  // it, so the load runs out of data.
  EXPECT_EQ(LoadFrom(cut, kwn::Bytes(record.begin(), record.end() - 6)), 0);
  kwn::Bytes huge = Record(2, 4, true);
  // The segment count is the first byte after the hook's base data.
  huge[herotest::kHookBase] = 200;  // 200 segments: more than the record holds
  EXPECT_EQ(LoadFrom(cut, huge), 0);
}

// The handler table is there from the start: an activation before the play start takes its
// pose, and an open then extends. Without a pose an open does nothing.
TEST_F(BridgeTest, AnActivationBeforeThePlayStartTakesItsPose) {
  // Only loaded, without AfterLoad or OnStart, unlike the bridges that come from Make.
  CKHkButterflyBridge bridge;
  ASSERT_EQ(LoadFrom(bridge, Record(1, 2, true)), 1);
  bridge.HandleMessage(B::kMsgOpen, nullptr);
  EXPECT_EQ(bridge.GetState(), kNoState);
  bridge.Activate();
  EXPECT_EQ(bridge.GetState(), B::kRetracted);
  bridge.HandleMessage(B::kMsgOpen, nullptr);
  EXPECT_EQ(bridge.GetState(), B::kExtending);
  // One frame is too short to finish the slide, so the state must hold.
  bridge.Update(&m_Clock);
  EXPECT_EQ(bridge.GetState(), B::kExtending);
}

TEST_F(BridgeTest, OpeningRunsSegmentByPieceThenRaisesAndFiresTheOpenedListOnce) {
  Make(true, 2, 4);
  EXPECT_EQ(m_pBridge->GetState(), B::kRetracted);
  EXPECT_FALSE(m_Grounds[0].IsActiveItem());
  EXPECT_FALSE(m_Transitions[2].IsOpen());
  m_pBridge->HandleMessage(B::kMsgOpen, nullptr);
  const std::vector<std::uint8_t> seen = RunUntil(B::kExtended);
  // Each segment slides out and then unfolds its pair of wings before the next one starts; the
  // raising comes once, after the last segment.
  EXPECT_EQ(seen, (std::vector<std::uint8_t>{B::kExtending, B::kUnfolding, B::kExtending, B::kUnfolding, B::kRaising,
                                             B::kExtended}));
  EXPECT_EQ(m_pBridge->m_aLists[0].GetFireCount(), 1u);
  // Further frames at rest must not fire the list again.
  for (int i = 0; i < 20; ++i) Frame({m_pBridge.get()});
  EXPECT_EQ(m_pBridge->m_aLists[0].GetFireCount(), 1u);
  // The counts cannot be negative, so a sum of zero means that neither of the other lists fired.
  EXPECT_EQ(m_pBridge->m_aLists[1].GetFireCount() + m_pBridge->m_aLists[2].GetFireCount(), 0u);
  EXPECT_TRUE(m_pBridge->IsExtended());
  EXPECT_TRUE(m_Grounds[0].IsActiveItem() && m_Grounds[1].IsActiveItem());
  EXPECT_TRUE(m_PieceMeshes[3].IsActiveItem());
  for (CKPFGraphTransition& t : m_Transitions) EXPECT_TRUE(t.IsOpen());
  // The second segment ends one length along z and at the raised height. The comparisons are
  // exact: the end pose must be hit without a rounding remainder.
  const CKMatrix* last = m_Nodes[1]->GetModellingMatrix();
  EXPECT_EQ(last->pos.y, kRaised);
  EXPECT_EQ(last->pos.z, kLength);
  EXPECT_EQ(m_pBridge->m_u8FullyOpen, 1);
}

TEST_F(BridgeTest, StepModePausesAfterTheFirstPieceAndAnOpenContinues) {
  Make(true, 2, 4);
  m_pBridge->HandleMessage(B::kMsgOpenSteps, nullptr);
  EXPECT_EQ(RunUntil(B::kPaused),
            (std::vector<std::uint8_t>{B::kExtending, B::kUnfolding, B::kPaused}));
  EXPECT_EQ(m_pBridge->m_u8StepMode, 0) << "the pause clears step mode";
  for (int i = 0; i < 20; ++i) Frame({m_pBridge.get()});
  EXPECT_EQ(m_pBridge->GetState(), B::kPaused);
  // Since step mode is cleared, this open runs through the second segment and the raising without
  // another pause.
  m_pBridge->HandleMessage(B::kMsgOpen, nullptr);
  EXPECT_EQ(RunUntil(B::kExtended), (std::vector<std::uint8_t>{B::kExtending, B::kUnfolding, B::kRaising,
                                                              B::kExtended}));
}

// A trigger's message carries its action's argument, not an object: the bridge reads a hero only
// from the hero messages.
TEST_F(BridgeTest, ATriggersOpenWithItsArgumentOpensTheBridge) {
  // The argument is a lone integer, so treating it as a hero would read beyond it. Both messages
  // must still be accepted with 0 and move the bridge fully.
  Make(true, 2, 4);
  std::uint32_t argument = 0;
  EXPECT_EQ(m_pBridge->HandleMessage(B::kMsgOpen, &argument), 0);
  EXPECT_EQ(RunUntil(B::kExtended).back(), B::kExtended);
  EXPECT_EQ(m_pBridge->HandleMessage(B::kMsgClose, &argument), 0);
  EXPECT_EQ(RunUntil(B::kRetracted).back(), B::kRetracted);
}

// A close during raising lowers from the height reached; during extending the sliding segment
// goes back. Closing shuts transitions 0, 2 and 3 but not 1.
TEST_F(BridgeTest, CloseInTheMiddleReversesFromThePartThatMoves) {
  Make(true, 2, 4);
  m_pBridge->HandleMessage(B::kMsgOpen, nullptr);
  RunUntil(B::kRaising);
  // One more frame gives the raising a height above zero, from which the lowering has to start.
  Frame({m_pBridge.get()});
  const float height = m_pBridge->m_fHeight;
  EXPECT_GT(height, 0.0f);
  // Both are opened by hand so that the close has one to shut and one to leave alone.
  m_Transitions[1].m_u32Flags |= CKPFGraphTransition::kOpen;
  m_Transitions[2].m_u32Flags |= CKPFGraphTransition::kOpen;
  m_pBridge->HandleMessage(B::kMsgClose, nullptr);
  EXPECT_EQ(m_pBridge->GetState(), B::kLowering);
  // The message changes the state but not the height, so the bridge does not jump.
  EXPECT_EQ(m_pBridge->m_fHeight, height);
  EXPECT_TRUE(m_Transitions[1].IsOpen());
  EXPECT_FALSE(m_Transitions[2].IsOpen());
  // The opening in reverse: lower once, then fold and retract each segment, the last one first.
  EXPECT_EQ(RunUntil(B::kRetracted), (std::vector<std::uint8_t>{B::kLowering, B::kFolding, B::kRetracting, B::kFolding,
                                                               B::kRetracting, B::kRetracted}));
  EXPECT_FALSE(m_Grounds[0].IsActiveItem());

  // Here the close comes during the first slide, before any wing has unfolded, so no folding state
  // appears.
  m_pBridge->HandleMessage(B::kMsgOpen, nullptr);
  Frame({m_pBridge.get()});
  m_pBridge->HandleMessage(B::kMsgClose, nullptr);
  EXPECT_EQ(RunUntil(B::kRetracted), (std::vector<std::uint8_t>{B::kRetracting, B::kRetracted}));
}

TEST_F(BridgeTest, ToggleOpensAndClosesAndTheLockAfterExtendingHoldsIt) {
  Make(true, 1, 2);
  m_pBridge->HandleMessage(B::kMsgToggle, nullptr);
  EXPECT_EQ(m_pBridge->GetState(), B::kExtending);
  // The flag stays set while the bridge moves, which pairs each start notice with one end notice.
  EXPECT_EQ(m_pBridge->m_u8Notified, 1) << "0xC07 sent";
  RunUntil(B::kExtended);
  EXPECT_EQ(m_pBridge->m_u8Notified, 0) << "0xC08 sent at the end of the raising";
  m_pBridge->HandleMessage(B::kMsgToggle, nullptr);
  EXPECT_EQ(m_pBridge->GetState(), B::kLowering);
  RunUntil(B::kRetracted);

  // The same bridge with the lock-after-extending byte set: reaching the extended state locks it,
  // and then neither a close nor a toggle has an effect.
  Make(true, 1, 2, 1);
  m_pBridge->HandleMessage(B::kMsgOpen, nullptr);
  RunUntil(B::kExtended);
  EXPECT_EQ(m_pBridge->m_u8Locked, 1);
  m_pBridge->HandleMessage(B::kMsgClose, nullptr);
  m_pBridge->HandleMessage(B::kMsgToggle, nullptr);
  EXPECT_EQ(m_pBridge->GetState(), B::kExtended) << "locked";
}

// A hero carried while the bridge closes walks to the exit area and is released; one in the air
// off the bridge is placed there at once; without transition 1 nobody is carried.
TEST_F(BridgeTest, CarriedHeroesWalkOffOrArePlacedAtTheExit) {
  CKPFGraphTransition& exit = m_Transitions[1];
  exit.m_pPassages = static_cast<CKPFPassage*>(AllocMemory(sizeof(CKPFPassage)));
  // AllocMemory returns raw memory, so the passage is constructed in place before its box is
  // filled in.
  new (exit.m_pPassages) CKPFPassage();
  exit.m_pPassages[0].m_ExitBox.min = CKVector3{6.0f, 0.0f, 6.0f};
  exit.m_pPassages[0].m_ExitBox.max = CKVector3{8.0f, 0.0f, 8.0f};
  exit.m_u32PassageCount = 1;
  Make(true, 1, 2);
  CKHkHero* hero = m_Heroes[1];
  EXPECT_EQ(m_pBridge->HandleMessage(B::kMsgUse, hero), 0);
  EXPECT_EQ(m_pBridge->HandleMessage(B::kMsgUse, hero), 1) << "already carried";
  EXPECT_EQ(hero->GetAttachedObject(), m_pBridge.get());
  EXPECT_TRUE(hero->IsInvulnerable());
  // Heroes 0 and 2 take the remaining two of the three places, which is why the next hero is
  // refused.
  EXPECT_EQ(m_pBridge->HandleMessage(B::kMsgUse, m_Heroes[0]), 0);
  EXPECT_EQ(m_pBridge->HandleMessage(B::kMsgUse, m_Heroes[2]), 0);
  CKHkZqHero other;
  EXPECT_EQ(m_pBridge->HandleMessage(B::kMsgUse, &other), 1) << "a fourth hero";

  // Hero 1 is in the air off the bridge: placed at the exit and released when the bridge moves
  // its heroes off.
  hero->m_u32W[0] |= heroflag::kW0Airborne;
  m_pBridge->MoveHeroesOff(&m_Clock);
  EXPECT_EQ(hero->GetAttachedObject(), nullptr);
  EXPECT_FALSE(hero->IsInvulnerable());
  // The centre of the exit box: (6 + 8) / 2 = 7 on both axes.
  EXPECT_FLOAT_EQ(hero->GetPosition()->x, 7.0f);
  EXPECT_FLOAT_EQ(hero->GetPosition()->z, 7.0f);
  EXPECT_EQ(m_pBridge->HandleMessage(B::kMsgRelease, hero), 1) << "no longer carried";
  // Hero 2 was not in the air, so he is still carried after MoveHeroesOff and his release is
  // accepted. That leaves hero 0 for ReleaseAllHeroes.
  EXPECT_EQ(m_pBridge->HandleMessage(B::kMsgRelease, m_Heroes[2]), 0);
  m_pBridge->ReleaseAllHeroes();
  EXPECT_EQ(m_Heroes[0]->GetAttachedObject(), nullptr);

  // Pointer and count are cleared with the memory, so TearDown finds nothing left to free.
  FreeMemory(exit.m_pPassages);
  exit.m_pPassages = nullptr;
  exit.m_u32PassageCount = 0;
  // The hero is put back on the ground, so that the release below comes from the missing
  // transition and not from his being in the air.
  hero->m_u32W[0] &= ~heroflag::kW0Airborne;
  m_pBridge->m_apTransitions[1] = nullptr;
  // The message still counts as handled with 0, yet the hero is not kept and the first place stays
  // empty.
  EXPECT_EQ(m_pBridge->HandleMessage(B::kMsgUse, hero), 0);
  EXPECT_EQ(hero->GetAttachedObject(), nullptr) << "no exit area: let go at once";
  EXPECT_EQ(m_pBridge->m_apCarried[0], nullptr);
}

TEST_F(BridgeTest, TheFoldawayPlateSettlesExactlyOnItsTargetWithinTheSnapTolerance) {
  Make(false, 2, 2);
  auto* bridge = static_cast<CKHkFoldawayBridge*>(m_pBridge.get());
  // Drives the spring directly, before any opening, from rest at 0 towards 0.3.
  bridge->m_fSpringTarget = 0.3f;
  bridge->m_fSpringPosition = 0.0f;
  bridge->m_fSpringSpeed = 0.0f;
  int steps = 0;
  // StepSpring returns true while the plate still moves; the limit of 1000 steps turns a spring
  // that never settles into a failure.
  while (bridge->StepSpring(floortest::kStep) && steps < 1000) {
    EXPECT_LE(std::fabs(bridge->m_fSpringPosition - 0.3f), 1.0f) << "within the maximum deviation";
    ++steps;
  }
  EXPECT_LT(steps, 1000);
  // Exact equality holds because the spring is set onto its target once it is within the record's
  // snap tolerance of 0.01, instead of creeping towards it.
  EXPECT_EQ(bridge->m_fSpringPosition, 0.3f);
  EXPECT_EQ(bridge->m_fSpringSpeed, 0.0f);
  EXPECT_FALSE(bridge->StepSpring(floortest::kStep)) << "at rest on the target";
  m_pBridge->HandleMessage(B::kMsgOpen, nullptr);
  EXPECT_EQ(RunUntil(B::kExtended), (std::vector<std::uint8_t>{B::kExtending, B::kUnfolding, B::kExtending,
                                                              B::kUnfolding, B::kRaising, B::kExtended}));
  // 0.3 is the height at the end of the foldaway record, reached here through the normal opening.
  EXPECT_FLOAT_EQ(m_Pieces[1]->GetModellingMatrix()->pos.y, 0.3f);
}

}  // namespace
