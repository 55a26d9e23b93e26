// Push stacks: the group's record, claims, faced stacks and marker; the block's record, save,
// messages, conditions, driver, grab points, snapping, probes and links.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/game/mechanisms/push_stack_fixture.h"

namespace {

using namespace pushtest;

// ---- the group -------------------------------------------------------------------------------------------------

using PushStackGroupTest = PushStackWorld;

// The size is 2, so the group is even and has three hero entries, indices 0 to 2. The distances at
// the two ends differ (0.4 and 0.6), so a reader that fills the array in the opposite order fails
// here.
TEST_F(PushStackGroupTest, RecordDistancesLastFirstAndBoundedLookups) {
  MakeGroup(2);
  EXPECT_EQ(m_pGroup->m_u32UpdateKey, 2147483687u);
  EXPECT_EQ(m_pGroup->GetHeroEntryCount(), 3u);
  EXPECT_FLOAT_EQ(m_pGroup->GetGrabDistance(0), 0.4f);
  EXPECT_FLOAT_EQ(m_pGroup->GetGrabDistance(2), 0.6f);
  EXPECT_TRUE(m_pGroup->IsEvenSize());
  // Team index 3 or more: no rig, no distance, no claim.
  EXPECT_EQ(m_pGroup->GetRig(3), nullptr);
  EXPECT_EQ(m_pGroup->GetPlacementHotSpot(7), nullptr);
  EXPECT_EQ(m_pGroup->GetSupportHotSpot(3, 0), nullptr);
  EXPECT_FLOAT_EQ(m_pGroup->GetGrabDistance(3), 0.0f);
  // A default-constructed block is enough, because a claim needs just the address of its owner.
  // Index 3 is one past the last entry, the smallest index that must be refused.
  CKHkPushStack stack;
  EXPECT_FALSE(m_pGroup->ClaimHeroSlot(&stack, 3));
  // FindFacedStacks keeps its result per hero, so this array follows the team's hero count and not
  // the number of entries in the record.
  EXPECT_EQ(m_pGroup->m_FacedStacks.size(), m_pTeam->GetHeroCount());
  MakeGroup(1);
  EXPECT_FALSE(m_pGroup->IsEvenSize());
}

TEST_F(PushStackGroupTest, CountBeyondTheStreamAndCutRecordsFail) {
  CKGrpPushStack group;
  kwn::KwnBytes huge;
  // The count announces 0x10000000 entries and the stream ends right after it. The load has to
  // report failure instead of trusting the count.
  huge.Append(GroupBytes()).U32(0x10000000u);
  EXPECT_EQ(LoadFrom(group, huge.Take()), 0);
  kwn::PushGroupSpec spec;
  spec.m_u32Entries = 2;
  kwn::Bytes bytes = kwn::PushGroupRecord(GroupBytes(), spec);
  // Only three bytes are missing, so everything before the tail still reads normally. The
  // shortfall shows up at the very end, and the load must still return 0.
  bytes.resize(bytes.size() - 3);
  EXPECT_EQ(LoadFrom(group, bytes), 0);
}

TEST_F(PushStackGroupTest, ClaimsBelongToTheirBlock) {
  MakeGroup();
  CKHkPushStack a, b;
  EXPECT_TRUE(m_pGroup->ClaimHeroSlot(&a, 1));
  // A refused claim must leave the owner as it was. The same holds for the release by b on the
  // next line, which is why the claim is read back as a afterwards.
  EXPECT_FALSE(m_pGroup->ClaimHeroSlot(&b, 1));
  EXPECT_FALSE(m_pGroup->ReleaseHeroSlot(&b, 1)) << "released by the wrong block";
  EXPECT_EQ(m_pGroup->GetClaim(1), &a);
  EXPECT_TRUE(m_pGroup->ReleaseHeroSlot(&a, 1));
  EXPECT_EQ(m_pGroup->GetClaim(1), nullptr);
  // The slot is empty by now, so a second release by the former owner reports false just as one by
  // a stranger does.
  EXPECT_FALSE(m_pGroup->ReleaseHeroSlot(&a, 1));
}

// A hero gets at most one faced block: it must lie in the facing direction, not too far above him,
// and be the nearest. Each step below changes one of these conditions and searches again.
TEST_F(PushStackGroupTest, FacedStacksTieToTheLaterMemberAndNeedFacing) {
  MakeGroup();
  // Creation order matters here: second joins the group after first, and that alone decides the
  // tie when both are equally far away.
  CKHkPushStack* first = MakeStack();
  CKHkPushStack* second = MakeStack();
  // Both blocks at the same place ahead of hero 0 (facing +Z from (0, 0, 2)).
  for (CKHkPushStack* stack : {first, second}) stack->SetPosition(CKVector3{0.0f, 0.0f, 2.5f});
  m_Heroes[0]->m_position = CKVector3{0.0f, 0.0f, 2.0f};
  m_Heroes[0]->m_facing = CKVector3{0.0f, 0.0f, 1.0f};
  m_pGroup->FindFacedStacks();
  EXPECT_EQ(m_pGroup->GetFacedStack(0), second) << "a tie goes to the later member";
  // Facing away: none.
  m_Heroes[0]->m_facing = CKVector3{0.0f, 0.0f, -1.0f};
  m_pGroup->FindFacedStacks();
  EXPECT_EQ(m_pGroup->GetFacedStack(0), nullptr);
  // The nearer block wins over a farther one in the same direction.
  m_Heroes[0]->m_facing = CKVector3{0.0f, 0.0f, 1.0f};
  // The blocks are now 0.4 and 0.5 ahead of the hero. The winner is the earlier member, so
  // distance is weighed before the tie rule that favoured second.
  first->SetPosition(CKVector3{0.0f, 0.0f, 2.4f});
  m_pGroup->FindFacedStacks();
  EXPECT_EQ(m_pGroup->GetFacedStack(0), first);
  // Too high above the hero: skipped.
  first->SetPosition(CKVector3{0.0f, 0.9f, 2.4f});
  // Both blocks are raised by 0.9. If one stayed at the hero's height, it would be found and hide
  // the fact that the other was skipped.
  second->SetPosition(CKVector3{0.0f, 0.9f, 2.5f});
  m_pGroup->FindFacedStacks();
  EXPECT_EQ(m_pGroup->GetFacedStack(0), nullptr);
}

// With T = 0.125 and steps of 0.03125, four steps make one half period, and these binary fractions
// add up without rounding. The time is 0.03125 after the first frame, reaches 0.125 three frames
// later and wraps to -0.125, then gets back to exactly 0 after four more.
TEST_F(PushStackGroupTest, MarkerFlipsEveryHalfPeriodAndEmitsAtB) {
  MakeGroup(1, 0.125f);
  CSGBranch marker;
  m_pGroup->m_pMarkerNode = &marker;
  m_pGroup->Activate();
  const CKVector3 a{1.0f, 2.0f, 3.0f}, b{1.0f, 4.0f, 3.0f};
  CKHkPushStack requester;
  auto frame = [&]() {
    // The request has to be repeated for each frame, since a frame without one hides the marker.
    m_pGroup->RequestMarker(&requester, a, b);
    Frame(*m_pGroup, 1, 0.03125f);
  };
  frame();  // a new requester starts at time 0: upright at B
  EXPECT_FALSE(marker.GetFlags() & kSGFlagFrozen);
  EXPECT_GT(marker.GetModellingMatrix()->up.y, 0.0f);
  // Starting at time 0 does not count as passing 0, so a new requester sees the marker at B
  // without an emission.
  EXPECT_EQ(m_pGroup->m_u32MarkerEmissions, 0u);
  for (int i = 0; i < 3; ++i) frame();  // time reaches T: back to -T, upside down at A
  EXPECT_LT(m_pGroup->m_fMarkerTime, 0.0f);
  EXPECT_LT(marker.GetModellingMatrix()->up.y, 0.0f);
  for (int i = 0; i < 4; ++i) frame();  // past 0 again: one emission at B
  EXPECT_GE(m_pGroup->m_fMarkerTime, 0.0f);
  EXPECT_EQ(m_pGroup->m_u32MarkerEmissions, 1u);
  // A frame without a request hides it.
  Frame(*m_pGroup, 1, 0.03125f);
  EXPECT_TRUE(marker.GetFlags() & kSGFlagFrozen);
  // Hiding also puts the time back to -T, here -0.125, so no leftover phase from the last request
  // remains.
  EXPECT_FLOAT_EQ(m_pGroup->m_fMarkerTime, -0.125f);
  // The marker is a local of this test while the group belongs to the fixture and outlives it, so
  // the pointer is cleared before the marker is destroyed.
  m_pGroup->m_pMarkerNode = nullptr;
}

// With T = 0 there is no range for the time to run through. The marker must neither flip nor emit,
// and since a and b differ in x (1 and 2), the position shows in each of the five frames that it
// stays at B.
TEST_F(PushStackGroupTest, MarkerWithoutPeriodSitsUprightAtB) {
  MakeGroup(1, 0.0f);
  CSGBranch marker;
  m_pGroup->m_pMarkerNode = &marker;
  m_pGroup->Activate();
  CKHkPushStack requester;
  for (int i = 0; i < 5; ++i) {
    m_pGroup->RequestMarker(&requester, CKVector3{1.0f, 0.0f, 0.0f}, CKVector3{2.0f, 0.0f, 0.0f});
    Frame(*m_pGroup, 1, 0.05f);
    EXPECT_GT(marker.GetModellingMatrix()->up.y, 0.0f);
    EXPECT_FLOAT_EQ(marker.GetModellingMatrix()->pos.x, 2.0f);
  }
  EXPECT_EQ(m_pGroup->m_u32MarkerEmissions, 0u);
  m_pGroup->m_pMarkerNode = nullptr;
}

// Starting a sound turns its loop flag on and sets its position. The test uses both as traces: it
// changes the flag by hand and passes another position, so a restart or a move would show.
TEST_F(PushStackGroupTest, EffortSoundNeitherRestartsNorMovesAPlayingSound) {
  MakeGroup();
  CKSound sound;
  CKSound* table[1] = {&sound};
  CKSoundDictionaryID sounds;
  sounds.m_ppSounds = table;
  sounds.m_u32Count = 1;
  m_pGroup->m_pEffortSounds = &sounds;
  const CKVector3 first{1.0f, 2.0f, 3.0f}, second{4.0f, 5.0f, 6.0f};
  m_pGroup->PlayEffortSound(0, first);
  EXPECT_TRUE(sound.Loops());
  ExpectNear(sound.GetPosition(), first, "placed when it starts");
  // A voice in the playing state that points back to the sound is what makes the sound count as
  // playing; no audio device is involved.
  CKSoundVoice voice;
  voice.m_u8State = CKSoundVoice::kPlaying;
  voice.m_pSound = &sound;
  sound.m_pVoices = &voice;
  // The flag is switched off by hand because a second start would turn it on again. If it is still
  // off after the next call, the sound was not restarted.
  sound.SetLoop(false);
  m_pGroup->PlayEffortSound(0, second);
  EXPECT_FALSE(sound.Loops()) << "not started again";
  ExpectNear(sound.GetPosition(), first, "not moved");
  m_pGroup->PlayEffortSound(3, second);  // beyond the entries: nothing
  // The voice was declared after the sound, so it is destroyed first. Without this line the sound
  // would be left with a pointer to a dead voice. The dictionary likewise gives up the local table
  // before it goes.
  sound.m_pVoices = nullptr;
  sounds.m_ppSounds = nullptr;
  sounds.m_u32Count = 0;
  m_pGroup->m_pEffortSounds = nullptr;
}

// ---- the block -------------------------------------------------------------------------------------------------

using PushStackTest = PushStackWorld;

// The expected points follow one rule: the side point lies (size + 1) / 2 cells from the block's
// centre, and for size 2 the two points of a side sit half a cell to either way along the tangent.
// Index 5 of size 2 is side 5 / 2 = 2 (-Z), second point: x = 0.5 + 0.5 = 1, z = 0.5 - 1.5 = -1.
TEST_F(PushStackTest, GrabPointsBySideAndSize) {
  struct Case {
    std::uint8_t size;
    std::uint32_t index;
    CKVector3 point;
  };
  // The block at (0.5, 0, 0.5); sides 0 -X, 1 +X, 2 -Z, 3 +Z, tangents +Z, +Z, +X, +X.
  const Case cases[] = {
      {1, 0, {-0.5f, 0.0f, 0.5f}}, {1, 1, {1.5f, 0.0f, 0.5f}}, {1, 2, {0.5f, 0.0f, -0.5f}},
      {1, 3, {0.5f, 0.0f, 1.5f}},  {2, 0, {-1.0f, 0.0f, 0.0f}}, {2, 1, {-1.0f, 0.0f, 1.0f}},
      {2, 2, {2.0f, 0.0f, 0.0f}},  {2, 5, {1.0f, 0.0f, -1.0f}}, {2, 7, {1.0f, 0.0f, 2.0f}},
  };
  for (const Case& c : cases) {
    MakeGroup(c.size);
    CKHkPushStack* stack = MakeStack();
    // That is 6 points for size 1 and 10 for size 2: size points on each of the four sides, plus
    // two more.
    ASSERT_EQ(stack->GetGrabPointCount(), 4u * c.size + 2u) << "sized by the group's size";
    stack->SetPosition(CKVector3{0.5f, 0.0f, 0.5f});
    stack->ComputeGrabPoints();
    ExpectNear(stack->m_GrabPoints[c.index].m_vPoint, c.point, "grab point");
    EXPECT_EQ(CKHkPushStack::SideOfPoint(c.index, c.size), c.index / c.size);
    // The blocks of this case are dropped before the nodes, and both before the next MakeGroup
    // replaces the group they belong to.
    m_Stacks.clear();
    m_Nodes.clear();
  }
  // With a holder pushing toward +X (holder side 0) the -X side is one cell farther.
  MakeGroup(1);
  CKHkPushStack* stack = MakeStack();
  stack->SetPosition(CKVector3{0.5f, 0.0f, 0.5f});
  stack->m_pHolder = m_Heroes[0];
  // Holder side 0 means a push toward +X, so the hero stands on the block's -X side, which is grab
  // side 0. That point moves from one to two cells away: 0.5 - 2 = -1.5. The opposite side keeps
  // its 1.5.
  stack->m_u32HolderSide = 0;
  stack->ComputeGrabPoints();
  ExpectNear(stack->m_GrabPoints[0].m_vPoint, CKVector3{-1.5f, 0.0f, 0.5f}, "holder side");
  ExpectNear(stack->m_GrabPoints[1].m_vPoint, CKVector3{1.5f, 0.0f, 0.5f}, "other side");
  stack->m_pHolder = nullptr;
  // The holder-side code is another convention: 0 +X, 1 -X, 2 +Z, 3 -Z.
  ExpectNear(CKHkPushStack::GetSideDirection(1), CKVector3{-1.0f, 0.0f, 0.0f}, "holder side 1");
  ExpectNear(CKHkPushStack::GetSideDirection(3), CKVector3{0.0f, 0.0f, -1.0f}, "holder side 3");
}

TEST_F(PushStackTest, SnapPointOddAndEvenSizes) {
  struct Case {
    std::uint8_t size;
    // The direction becomes a unit vector along its larger axis with the sign kept, so (0.2, 0,
    // -0.9) gives -Z. When both are equal, as in (0.6, 0, 0.6), X wins.
    CKVector3 in, out, dirIn, dirOut;
  };
  const Case cases[] = {
      {1, {0.3f, 1.0f, 0.9f}, {0.5f, 1.0f, 0.5f}, {0.2f, 0.0f, -0.9f}, {0.0f, 0.0f, -1.0f}},
      {1, {-0.2f, 0.0f, 1.2f}, {-0.5f, 0.0f, 1.5f}, {-0.7f, 0.0f, 0.3f}, {-1.0f, 0.0f, 0.0f}},
      {2, {0.3f, 0.0f, 0.9f}, {0.0f, 0.0f, 1.0f}, {0.6f, 0.0f, 0.6f}, {1.0f, 0.0f, 0.0f}},
      {2, {-1.6f, 0.0f, 2.4f}, {-2.0f, 0.0f, 2.0f}, {0.0f, 0.0f, 0.5f}, {0.0f, 0.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    MakeGroup(c.size);
    CKHkPushStack stack;
    // Snapping depends on the group for the size, so the group pointer is set by hand and no other
    // setup is needed.
    stack.m_pGroup = m_pGroup.get();
    CKVector3 point = c.in, dir = c.dirIn;
    stack.SnapPoint(&point, &dir, false);
    ExpectNear(point, c.out, "snapped point");
    ExpectNear(dir, c.dirOut, "snapped direction");
    dir = c.dirIn;
    stack.SnapPoint(&point, &dir, true);
    ExpectNear(dir, c.dirIn, "direction kept");
  }
}

// This world has no ground grid, so the probe finds nothing. The caller's point must then stay as
// it was, because callers pass their position in and read it back.
TEST_F(PushStackTest, ProbeFindingNothingKeepsThePoint) {
  MakeGroup();
  CKHkPushStack* stack = MakeStack(CKHkPushStack::kOptJointLift);
  CKVector3 point{1.0f, 2.0f, 3.0f};
  EXPECT_EQ(stack->ProbeGround(&point, CKHkPushStack::kDefaultProbeHeight, 0.1f, true), kGroundNone);
  ExpectNear(point, CKVector3{1.0f, 2.0f, 3.0f}, "kept");
  EXPECT_EQ(stack->m_GroundContact.m_u32State, kGroundNone);
  // The probe switches the block's own collision off so that it does not find itself. It has to
  // switch it back on when nothing is found too, or the block would stop being solid.
  EXPECT_TRUE(m_Ground.IsActiveItem()) << "the block's collision is back on after the query";
}

TEST_F(PushStackTest, LevelSaveRecordRoundTrip) {
  MakeGroup();
  CKHkPushStack* lower = MakeStack();
  CKHkPushStack* upper = MakeStack(0, lower);
  Frame(*upper);  // the start placement puts it on the lower block
  EXPECT_EQ(upper->m_pBelow, lower);
  CKMemoryBlock block;
  block.Init(256, 64);
  CKMemoryStream out;
  out.SetAccessMode(kAccessWrite);
  ASSERT_TRUE(out.Open(&block, 0, 0));
  // The writer takes its reference hook as the second argument and the reader further down as the
  // first. Both use the same table, so the saved reference resolves on the way back in.
  out.SetReferenceHooks(nullptr, &m_Refs);
  ASSERT_EQ(upper->Save(&out, kModeLevelSave), 1);
  const std::int32_t size = out.Tell();
  kwn::Bytes bytes(block.GetData(), block.GetData() + size);
  out.Close();
  // Three floats make 12 bytes and the reference takes 4.
  ASSERT_EQ(size, 16) << "the position and one reference";
  float saved[3];
  std::memcpy(saved, bytes.data(), 12);
  ExpectNear(CKVector3{saved[0], saved[1], saved[2]}, upper->m_vPosition, "saved position");
  // Mode 4 reads them back and keeps neither.
  const CKVector3 before = upper->m_vPosition;
  CKMemoryBlock inBlock;
  inBlock.Borrow(bytes.data(), size);
  CKMemoryStream in;
  in.SetAccessMode(kAccessRead);
  ASSERT_TRUE(in.Open(&inBlock, 0, 0));
  in.SetReferenceHooks(&m_Refs, nullptr);
  // The qualified name calls this class's own Load without virtual dispatch.
  EXPECT_EQ(upper->CKHkPushStack::Load(&in, kModeLevelSave), 1);
  // The values are dropped, but the bytes still have to be consumed in full, or whatever follows
  // in the same stream would be read from the wrong place.
  EXPECT_EQ(in.Tell(), size);
  ExpectNear(upper->m_vPosition, before, "not kept");
  in.Close();
  // Other modes write nothing.
  CKMemoryBlock none;
  none.Init(64, 64);
  CKMemoryStream other;
  other.SetAccessMode(kAccessWrite);
  ASSERT_TRUE(other.Open(&none, 0, 0));
  // Writing nothing counts as success: the result is 1 and the stream stays at 0.
  EXPECT_EQ(upper->Save(&other, kModeLevel), 1);
  EXPECT_EQ(other.Tell(), 0);
  other.Close();
}

// Each reference is restored before the next one is cleared, so every failure has a single cause.
// The last call succeeds on the same block, which shows that a failed AfterLoad does not spoil a
// later one.
TEST_F(PushStackTest, MissingRequiredReferencesFailAfterLoad) {
  MakeGroup();
  CKHkPushStack* stack = MakeStack();
  stack->m_pTopHotSpot = nullptr;
  EXPECT_EQ(stack->AfterLoad(kModeLevel), 0);
  stack->m_pTopHotSpot = &m_TopSpot;
  stack->m_pGroup = nullptr;
  EXPECT_EQ(stack->AfterLoad(kModeLevel), 0);
  stack->m_pGroup = m_pGroup.get();
  EXPECT_EQ(stack->AfterLoad(kModeLevel), 1);
}

TEST_F(PushStackTest, ResetWhileHiddenComesBackShownUnlessOption8) {
  MakeGroup();
  for (std::uint32_t options : {0u, CKHkPushStack::kOptHiddenAtStart}) {
    CKHkPushStack* stack = MakeStack(options);
    Frame(*stack);  // start placement
    stack->Hide();
    stack->SetPosition(CKVector3{5.0f, 0.0f, 5.0f});
    // The block was moved to (5, 0, 5) while hidden, so finding it at (0.5, 0, 0.5) afterwards
    // proves that the reset moved it.
    stack->m_vResetPosition = stack->m_vStartPosition;
    // The message just records the request and the next frame carries it out. That frame must also
    // clear the request bit, which is checked last.
    EXPECT_EQ(stack->HandleMessage(CKHkPushStack::kMsgReset, nullptr), 0);
    Frame(*stack);
    EXPECT_EQ(stack->IsHidden(), options != 0);
    EXPECT_EQ(stack->GetState(), CKHkPushStack::kIdle);
    ExpectNear(stack->m_vPosition, CKVector3{0.5f, 0.0f, 0.5f}, "at the reset position");
    EXPECT_FALSE(stack->m_u32PushFlags & CKHkPushStack::kResetRequested);
  }
}

TEST_F(PushStackTest, ToggleThenRestartMovesToEitherPlacement) {
  MakeGroup();
  CKHkPushStack* lower = MakeStack();
  CKHkPushStack* stack = MakeStack(CKHkPushStack::kOptResetToStart, lower);
  // The lower block settles first, so that the upper one finds it in place when it takes its own
  // start placement.
  Frame(*lower);
  Frame(*stack);
  EXPECT_EQ(stack->m_pBelow, lower);
  // Toggle chooses between the two placements; the move itself comes with OnRestart and the frame
  // after it. Going to placement B must also drop the link to the lower block, and coming back
  // must restore it at both ends.
  stack->Toggle(true);
  stack->OnRestart();
  Frame(*stack);
  ExpectNear(stack->m_vPosition, CKVector3{2.5f, 0.0f, 0.5f}, "placement B");
  EXPECT_EQ(stack->m_pBelow, nullptr);
  stack->Toggle(false);
  stack->OnRestart();
  Frame(*stack);
  EXPECT_EQ(stack->m_pBelow, lower) << "back on the block of the record";
  EXPECT_EQ(lower->m_pCarried, stack);
}

TEST_F(PushStackTest, HideAndShowMakeTheHolderLetGo) {
  MakeGroup();
  CKHkPushStack* stack = MakeStack();
  Frame(*stack);
  for (std::uint16_t message : {CKHkPushStack::kMsgHide, CKHkPushStack::kMsgShow}) {
    // Holder and claim are set as a pair, as a grab would leave them. Without the claim the block
    // could not release its holder, as ReleasingAHolderClaimedByAnotherBlockDoesNothing shows.
    ASSERT_TRUE(m_pGroup->ClaimHeroSlot(stack, m_Heroes[0]->GetTeamIndex()));
    stack->m_pHolder = m_Heroes[0];
    stack->SwitchState(nullptr, CKHkPushStack::kHold, 0);
    EXPECT_EQ(stack->HandleMessage(message, nullptr), 0);
    EXPECT_EQ(stack->IsHidden(), message == CKHkPushStack::kMsgHide);
    EXPECT_EQ(stack->m_pHolder, nullptr);
    EXPECT_EQ(m_pGroup->GetClaim(m_Heroes[0]->GetTeamIndex()), nullptr);
    EXPECT_EQ(stack->GetState(), CKHkPushStack::kFall);
    // Back to Idle before the next round. Hide comes first in the list, so Show is then tried on a
    // block that is still hidden.
    stack->SwitchState(nullptr, CKHkPushStack::kIdle, 0);
  }
}

TEST_F(PushStackTest, ReleasingAHolderClaimedByAnotherBlockDoesNothing) {
  MakeGroup();
  CKHkPushStack* stack = MakeStack();
  CKHkPushStack* other = MakeStack();
  ASSERT_TRUE(m_pGroup->ClaimHeroSlot(other, m_Heroes[0]->GetTeamIndex()));
  stack->m_pHolder = m_Heroes[0];
  // The group's claim decides: it names another block, so the release reports false and changes
  // neither this block's holder nor the other block's claim.
  EXPECT_FALSE(stack->ReleaseHolder(true));
  EXPECT_EQ(stack->m_pHolder, m_Heroes[0]);
  EXPECT_EQ(m_pGroup->GetClaim(m_Heroes[0]->GetTeamIndex()), other);
  stack->m_pHolder = nullptr;
}

// The answer picks an entry of the hint list: 0 when idle or held by a follower, 1 when a leader
// holds, 2 when a leader holds and the high clearance bit is set.
TEST_F(PushStackTest, HintAnswersByStateAndClearance) {
  MakeGroup();
  CKHkPushStack* stack = MakeStack();
  CKLocTextAccessor list;
  CKLocText a, b, c;
  {
    kwn::KwnBytes out;
    out.U32(3).Ref(m_Refs.Name(&a)).Ref(m_Refs.Name(&b)).Ref(m_Refs.Name(&c));
    ASSERT_EQ(LoadFrom(list, out.Take()), 1);
  }
  stack->m_pHint = &list;
  auto ask = [&]() {
    IKCommonGameManager::ClaimPromptQuery query;
    EXPECT_EQ(stack->HandleMessage(CKHkPushStack::kMsgHint, &query), 0);
    return query.m_pText;
  };
  stack->SwitchState(nullptr, CKHkPushStack::kIdle, 0);
  EXPECT_EQ(ask(), &a);
  stack->m_pHolder = m_Heroes[0];
  stack->SwitchState(nullptr, CKHkPushStack::kHold, 0);
  EXPECT_EQ(ask(), &b);
  stack->m_u32PushFlags |= CKHkPushStack::kHighClearance;
  EXPECT_EQ(ask(), &c);
  // The high clearance bit is still set here, so entry 0 shows that a follower as holder outweighs
  // the clearance.
  stack->m_pHolder = m_Heroes[2];  // a follower
  EXPECT_EQ(ask(), &a);
  // A shorter array falls back to the single entry.
  CKLocTextAccessor single;
  CKLocText only;
  {
    kwn::KwnBytes out;
    out.U32(1).Ref(m_Refs.Name(&only));
    ASSERT_EQ(LoadFrom(single, out.Take()), 1);
  }
  stack->m_pHint = &single;
  stack->m_pHolder = m_Heroes[0];
  // State, leader and clearance still ask for entry 2, but this list has one text, so the expected
  // answer is the single text. Indexing without a count check would read past the end.
  EXPECT_EQ(ask(), single.GetTextCount() > 2 ? single.GetText(2) : single.GetSingleText());
  stack->m_pHolder = nullptr;
  // The lists are locals of this test, so the block gets the fixture's hint back before they are
  // destroyed.
  stack->m_pHint = &m_Hint;
}

TEST_F(PushStackTest, PushDirectionConditionsOnlyWhileMoving) {
  MakeGroup();
  CKHkPushStack* stack = MakeStack();
  CKBindRequest request;
  request.m_u32ConditionId = CKHkPushStack::kCondPushPlusX;
  EXPECT_EQ(stack->BindCondition(&request, 0), 0);
  // An id the block does not know returns 1, while an accepted one returns 0.
  request.m_u32ConditionId = 161;
  EXPECT_EQ(stack->BindCondition(&request, 0), 1);
  // The push direction stays set through all four states. The conditions must therefore look at
  // the state as well, or Hold and Strain would report a push.
  stack->m_vPushDir = CKVector3{1.0f, 0.0f, 0.0f};
  const std::uint8_t states[] = {CKHkPushStack::kHold, CKHkPushStack::kMove, CKHkPushStack::kTeamPush,
                                 CKHkPushStack::kStrain};
  for (std::uint8_t state : states) {
    stack->SwitchState(nullptr, state, 0);
    const bool moving = state == CKHkPushStack::kMove || state == CKHkPushStack::kTeamPush;
    EXPECT_EQ(stack->CondPushPlusX(), moving) << int(state);
    EXPECT_FALSE(stack->CondPushMinusX());
    EXPECT_FALSE(stack->CondPushPlusZ());
  }
  stack->m_pHolder = m_Heroes[0];
  EXPECT_TRUE(stack->CondHeld());
  EXPECT_TRUE(stack->CondLeaderHolds());
  stack->m_pHolder = m_Heroes[2];
  EXPECT_FALSE(stack->CondLeaderHolds());
  stack->m_pHolder = nullptr;
}

TEST_F(PushStackTest, HiddenIdleBlockDoesNoWork) {
  MakeGroup();
  CKHkPushStack* stack = MakeStack();
  Frame(*stack);
  stack->Hide();
  // The value (9, 9, 9) is a marker: a frame that did its work would overwrite it. The holder on
  // the next line serves the same purpose, since a working frame would add to the hold time.
  stack->m_vLastPosition = CKVector3{9.0f, 9.0f, 9.0f};
  stack->m_pHolder = m_Heroes[0];
  Frame(*stack, 3);
  EXPECT_FLOAT_EQ(stack->m_fHoldTime, 0.0f);
  ExpectNear(stack->m_vLastPosition, CKVector3{9.0f, 9.0f, 9.0f}, "untouched");
  stack->m_pHolder = nullptr;
}

// The limit is 0.25 s and the step 0.02 s: 12 steps give 0.24 s and must not release yet, the 13th
// gives 0.26 s and must.
TEST_F(PushStackTest, ReleaseAfterAQuarterSecondInBothModes) {
  MakeGroup();
  for (bool holdMode : {true, false}) {
    CKHkPushStack* stack = MakeStack(holdMode ? CKHkPushStack::kOptHoldMode : 0u);
    Frame(*stack);
    stack->m_pHolder = m_Heroes[0];  // its control strength is 0 here
    stack->SwitchState(nullptr, CKHkPushStack::kHold, 0);
    Frame(*stack, 25, 0.02f);  // held 0.5 s
    EXPECT_TRUE(stack->IsHeldByLeader());
    if (!holdMode) {
      EXPECT_FALSE(stack->ShouldLetGo()) << "toggle mode waits for the action";
      stack->m_u32PushFlags |= CKHkPushStack::kReleaseByAction;
    } else {
      // In hold mode a control strength of 0 already counts as letting go, so the timer has been
      // running during the first 0.5 s. It is set to 0 to measure from here. In toggle mode the
      // count begins with the action bit instead.
      stack->m_fReleaseTimer = 0.0f;
    }
    Frame(*stack, 12, 0.02f);
    EXPECT_FALSE(stack->ShouldLetGo()) << (holdMode ? "hold" : "toggle") << " at 0.24 s";
    Frame(*stack, 1, 0.02f);
    EXPECT_TRUE(stack->ShouldLetGo()) << (holdMode ? "hold" : "toggle") << " at 0.26 s";
    stack->m_pHolder = nullptr;
  }
}

TEST_F(PushStackTest, StackLinksRebuildAndCut) {
  MakeGroup();
  CKHkPushStack* lower = MakeStack();
  CKHkPushStack* upper = MakeStack(0, lower);
  Frame(*lower);
  Frame(*upper);
  EXPECT_EQ(upper->m_pBelow, lower);
  EXPECT_EQ(lower->m_pCarried, upper);
  ExpectNear(upper->GetWorldPosition(), CKVector3{0.5f, 1.0f, 0.5f}, "on top, one block height up");
  // A link has two ends, m_pBelow on the upper block and m_pCarried on the lower one. Cutting from
  // either block must clear both, or one of them would keep pointing at a block that has moved
  // away.
  upper->CutStackLinks(false);
  EXPECT_EQ(upper->m_pBelow, nullptr);
  EXPECT_EQ(lower->m_pCarried, nullptr);
  // Resting links turn into below/carried links.
  upper->m_pRestingOn = lower;
  lower->m_pRestingOnMe = upper;
  // The resting pair is moved over, not copied: the new links are set and the old ones cleared, so
  // two blocks are not joined twice.
  upper->RebuildStackLinks();
  EXPECT_EQ(upper->m_pBelow, lower);
  EXPECT_EQ(lower->m_pCarried, upper);
  EXPECT_EQ(upper->m_pRestingOn, nullptr);
  EXPECT_EQ(lower->m_pRestingOnMe, nullptr);
  // Cutting from below sends the carried block into Fall.
  lower->CutStackLinks(false);
  EXPECT_EQ(upper->GetState(), CKHkPushStack::kFall);
  EXPECT_EQ(upper->m_pBelow, nullptr);
}

TEST_F(PushStackTest, BlocksNamingEachOtherBelowDoNotMakeARing) {
  MakeGroup();
  CKHkPushStack* a = MakeStack();
  CKHkPushStack* b = MakeStack(0, a);
  a->m_pBelowAtLoad = b;  // a ring in the data
  Frame(*a);
  Frame(*b);
  // a settles first while b still names a: a would close the ring and stands on nothing.
  EXPECT_EQ(a->m_pBelow, nullptr);
  EXPECT_EQ(b->m_pBelow, a);
  EXPECT_EQ(a->m_pCarried, b);
  // This walks along the linked blocks. With a ring it would not return, so getting past this line
  // is part of the test.
  a->SetChainCollision(false);  // walks end
  EXPECT_FALSE(m_Ground.IsActiveItem());
}

TEST_F(PushStackTest, TakeOverAndGiveBack) {
  MakeGroup();
  CKHkPushStack* stack = MakeStack();
  Frame(*stack);
  // Both are bare blocks that serve as identities: the message carries the sender's address, and
  // the block compares it with its controller.
  CKHkPushStack controller, stranger;
  EXPECT_EQ(stack->HandleMessage(CKHkPushStack::kMsgTakeOver, &controller), 0);
  EXPECT_EQ(stack->GetState(), CKHkPushStack::kExternal);
  EXPECT_EQ(stack->m_pController, &controller);
  stack->HandleMessage(CKHkPushStack::kMsgTakeOver, &stranger);
  EXPECT_EQ(stack->m_pController, &controller) << "taken already";
  stack->HandleMessage(CKHkPushStack::kMsgGiveBack, &stranger);
  EXPECT_EQ(stack->m_pController, &controller) << "only the controller gives it back";
  stack->HandleMessage(CKHkPushStack::kMsgGiveBack, &controller);
  EXPECT_EQ(stack->m_pController, nullptr);
  // An unknown message returns 1, in contrast to the 0 of the handled ones.
  EXPECT_EQ(stack->HandleMessage(0x999, nullptr), 1);
}

TEST_F(PushStackTest, IdleAnimationFollowsTheNearestLeaderAndItsRider) {
  MakeGroup();
  CKHkPushStack* stack = MakeStack();
  CAnimationDictionary set;
  stack->m_pAnimationSet = &set;
  Frame(*stack);  // start placement, then Idle
  stack->SetPosition(CKVector3{0.5f, 0.0f, 0.5f});
  stack->RestartInIdle(nullptr);
  EXPECT_EQ(stack->m_i32OwnAnimation, 3) << "held on entering Idle";
  // The alert distance is 2 (squared 4): far leaders give the idle animation, a near one the alert.
  for (CKHkZqHero* hero : m_Heroes) hero->m_position = CKVector3{9.0f, 0.0f, 9.0f};
  Frame(*stack);
  EXPECT_EQ(stack->m_i32OwnAnimation, 0);
  // This leader is 1 away from the block, squared 1 and below 4. At (9, 0, 9) the squared distance
  // was 8.5 * 8.5 * 2 = 144.5.
  m_Heroes[1]->m_position = CKVector3{1.5f, 0.0f, 0.5f};
  Frame(*stack);
  EXPECT_EQ(stack->m_i32OwnAnimation, 1);
  // A leader standing on the block: the rider animation and bit; the last leader tested decides.
  m_Heroes[0]->m_position = CKVector3{0.5f, 1.0f, 0.5f};
  // Standing on the block is recognised by the leader's ground contact pointing to the block's
  // collision, not by his position alone.
  m_Heroes[0]->m_ground.m_pGround = &m_Ground;
  m_Heroes[1]->m_ground.m_pGround = nullptr;
  Frame(*stack);
  EXPECT_EQ(stack->m_i32OwnAnimation, 2);
  // The rider bit is written anew for each leader tested, so its final value depends on the order
  // of the leader list. The expectation is derived from that order instead of assuming one. The
  // rider animation does not depend on it.
  const bool lastIsRider = m_pTeam->GetLeaders()[m_pTeam->GetLeaderCount() - 1] == m_Heroes[0];
  EXPECT_EQ(stack->HasNoRider(), !lastIsRider);
  m_Heroes[0]->m_ground.m_pGround = nullptr;
  stack->m_pAnimationSet = nullptr;
}

TEST_F(PushStackGridTest, ProbeFindsTheGroundAndRaisesOnSlopes) {
  MakeGround();
  MakeGroup();
  CKHkPushStack* stack = MakeStack();
  CKVector3 point{0.5f, 0.4f, 0.5f};
  // Any result below kGroundNone means that ground was found.
  EXPECT_LT(stack->ProbeGround(&point, CKHkPushStack::kDefaultProbeHeight, 0.2f, true), kGroundNone);
  EXPECT_NEAR(point.y, 0.0f, 0.01f) << "flat: no raise";
  // The flat ground is destroyed before the slope is built, so that the two do not exist side by
  // side.
  m_pGround.reset();
  MakeGround(1.0f);  // 45 degrees
  CKVector3 plain{1.5f, 3.0f, 0.5f}, raised{1.5f, 3.0f, 0.5f};
  EXPECT_LT(stack->ProbeGround(&plain, 1.0f, 0.2f, false), kGroundNone);
  EXPECT_LT(stack->ProbeGround(&raised, 1.0f, 0.2f, true), kGroundNone);
  // Both probes start from the same point, so the difference is the raise alone, whatever the
  // height of the slope there.
  EXPECT_NEAR(raised.y - plain.y, 0.15f, 1e-4f);
}

TEST_F(PushStackGridTest, ReservationsOfLoneAndStackedBlocks) {
  MakeGround();
  MakeGroup();
  CKHkPushStack* lower = MakeStack();
  CKHkPushStack* upper = MakeStack();
  lower->SetPosition(CKVector3{0.5f, 0.0f, 0.5f});
  lower->ReserveCells(true, false, CKVector3{0.0f, 0.0f, 0.0f});
  EXPECT_TRUE(Obstacle(0.5f, 0.5f));
  // A block standing on another keeps no reservation of its own; the lower cell stays marked.
  upper->m_pBelow = lower;
  lower->m_pCarried = upper;
  upper->RebuildStackLinks();
  upper->ReserveCells(true, false, CKVector3{0.0f, 0.0f, 0.0f});
  EXPECT_FALSE(upper->m_bBlockCellReserved);
  EXPECT_TRUE(Obstacle(0.5f, 0.5f));
  // Moved on: the old cell is freed, the new one marked.
  upper->CutStackLinks(false);
  lower->m_u32PushFlags &= ~CKHkPushStack::kStacked;
  lower->SetPosition(CKVector3{2.5f, 0.0f, 0.5f});
  lower->ReserveCells(true, false, CKVector3{0.0f, 0.0f, 0.0f});
  // A new reservation must free the cell remembered from the last one. Otherwise a moving block
  // would leave a trail of blocked cells behind it.
  EXPECT_FALSE(Obstacle(0.5f, 0.5f));
  EXPECT_TRUE(Obstacle(2.5f, 0.5f));
}

TEST_F(PushStackGridTest, CellTestAtTheGridsEdges) {
  MakeGround();
  MakeGroup();
  CKHkPushStack* stack = MakeStack();
  EXPECT_TRUE(stack->IsCellFree(CKVector3{-3.9f, 0.0f, -3.9f}));
  EXPECT_TRUE(stack->IsCellFree(CKVector3{3.9f, 0.0f, 3.9f}));
  EXPECT_FALSE(stack->IsCellFree(CKVector3{-4.2f, 0.0f, 0.5f})) << "outside the node";
  EXPECT_FALSE(stack->IsCellFree(CKVector3{0.5f, 0.0f, 4.3f}));
  // Cells are one unit wide, so marking at 3.5 also covers 3.9, the point tested before and after.
  // The mark has to come off again completely.
  stack->MarkCell(CKVector3{3.5f, 0.0f, 3.5f}, true);
  EXPECT_FALSE(stack->IsCellFree(CKVector3{3.9f, 0.0f, 3.9f})) << "marked";
  stack->MarkCell(CKVector3{3.5f, 0.0f, 3.5f}, false);
  EXPECT_TRUE(stack->IsCellFree(CKVector3{3.9f, 0.0f, 3.9f}));
}

TEST_F(PushStackGridTest, DefaultProbeHeightByOptions) {
  MakeGround();
  MakeGroup();
  struct Case {
    std::uint32_t options;
    float y;
    bool found;
  };
  // h = 1: the default start is 1.5 above the point, 2.5 with option 6, 3.5 with option 7; grounds
  // up to 8 above the start are found.
  const Case cases[] = {
      {0, -9.8f, false}, {CKHkPushStack::kOptJointLift, -9.8f, true}, {CKHkPushStack::kOptTwoLevels, -9.8f, true},
      {0, -10.8f, false}, {CKHkPushStack::kOptJointLift, -10.8f, false}, {CKHkPushStack::kOptTwoLevels, -10.8f, true},
  };
  // The ground lies at 0. From -9.8 the start is -8.3 without options, 8.3 below the ground and
  // out of reach, but -7.3 with option 6. From -10.8 option 6 starts at -8.3 and misses, while
  // option 7 starts at -7.3 and finds it.
  for (const Case& c : cases) {
    CKHkPushStack* stack = MakeStack(c.options);
    CKVector3 point{0.5f, c.y, 0.5f};
    const std::uint32_t result = stack->ProbeGround(&point, CKHkPushStack::kDefaultProbeHeight, 0.2f, false);
    EXPECT_EQ(result < kGroundNone, c.found) << c.options << " at " << c.y;
    if (!c.found) EXPECT_FLOAT_EQ(point.y, c.y);
  }
}

TEST_F(PushStackGridTest, HeroInsideABlockIsPutOnAFreeGrabPointOrOnTop) {
  MakeGround();
  MakeGroup();
  CKHkPushStack* stack = MakeStack();
  stack->SetPosition(CKVector3{0.5f, 0.0f, 0.5f});
  m_Heroes[0]->m_position = CKVector3{0.5f, 0.0f, 0.5f};
  stack->EjectHeroes();
  const CKVector3 at = *m_Heroes[0]->GetPosition();
  // The two offsets together must be 1, which accepts any of the four sides but not a diagonal
  // cell, where they would add up to 2.
  EXPECT_NEAR(std::fabs(at.x - 0.5f) + std::fabs(at.z - 0.5f), 1.0f, 1e-3f) << "one cell away, on a side";
  EXPECT_EQ(m_Heroes[0]->GetAttachedObject(), nullptr);
  // Every side cell taken: on top of the block.
  for (const CKVector3& cell : {CKVector3{-0.5f, 0.0f, 0.5f}, CKVector3{1.5f, 0.0f, 0.5f}, CKVector3{0.5f, 0.0f, -0.5f},
                                CKVector3{0.5f, 0.0f, 1.5f}})
    stack->MarkCell(cell, true);
  // The first call moved the hero out, so he is put back inside for the second one.
  m_Heroes[0]->m_position = CKVector3{0.5f, 0.0f, 0.5f};
  stack->EjectHeroes();
  EXPECT_NEAR(m_Heroes[0]->GetPosition()->y, 1.0f, 1e-3f);
}

TEST_F(PushStackGridTest, ScanOffersTheNearestGrabPoint) {
  MakeGround();
  MakeGroup();
  CKHkPushStack* stack = MakeStack();
  CKHkPushStack* other = MakeStack();
  stack->SetPosition(CKVector3{0.5f, 0.0f, 0.5f});
  other->SetPosition(CKVector3{3.5f, 0.0f, 3.5f});
  m_pTeam->MakeCurrentHero(m_Heroes[0], true);
  // The grab point of side 0 is at (-0.5, 0, 0.5), about 0.14 from this hero, so index 0 is the
  // nearest.
  m_Heroes[0]->m_position = CKVector3{-0.6f, 0.0f, 0.6f};  // by side 0 (-X)
  m_Heroes[1]->m_position = CKVector3{2.5f, 0.0f, -2.5f};  // out of reach
  const std::uint8_t slot0 = m_Heroes[0]->GetLeaderPlayerSlot(), slot1 = m_Heroes[1]->GetLeaderPlayerSlot();
  // The results are stored by the leader's player slot, so both slots are checked against the
  // array before they are used as indices.
  ASSERT_LT(slot0, stack->m_HeroGrabPoint.size());
  ASSERT_LT(slot1, stack->m_HeroGrabPoint.size());
  stack->ScanForHeroes();
  EXPECT_EQ(stack->m_HeroGrabPoint[slot0], 0);
  EXPECT_EQ(stack->m_HeroGrabPoint[slot1], CKHkPushStack::kNoGrabPoint);
  EXPECT_EQ(stack->m_pIconHero, m_Heroes[0]);
  // A hero another block of the group has claimed is left alone.
  ASSERT_TRUE(m_pGroup->ClaimHeroSlot(other, m_Heroes[0]->GetTeamIndex()));
  // The first scan stored 0 here. The 9 is put in by hand to show whether the second scan writes
  // to the entry at all. The icon hero, in contrast, must be cleared.
  stack->m_HeroGrabPoint[slot0] = 9;
  stack->ScanForHeroes();
  EXPECT_EQ(stack->m_HeroGrabPoint[slot0], 9);
  EXPECT_EQ(stack->m_pIconHero, nullptr);
}

TEST_F(PushStackGridTest, LetGoDuringTheRunOnLandsOneCellAhead) {
  MakeGround();
  MakeGroup();
  CKHkPushStack* stack = MakeStack();
  // The start placement runs first, so that it cannot move the block away from the position set
  // next.
  Frame(*stack);
  stack->SetPosition(CKVector3{0.5f, 0.0f, 0.5f});
  ASSERT_TRUE(m_pGroup->ClaimHeroSlot(stack, m_Heroes[0]->GetTeamIndex()));
  stack->m_pHolder = m_Heroes[0];
  stack->SwitchState(nullptr, CKHkPushStack::kTeamPush, 0);
  stack->m_u32PushFlags |= CKHkPushStack::kGrabPointsValid;
  stack->SetMoveKind(CKHkPushStack::kLiftHigh);
  // The landing place follows from this direction: one cell along +X from 0.5 gives 1.5.
  stack->m_vPushDir = CKVector3{1.0f, 0.0f, 0.0f};
  // The block is let go in the middle of a team push. It must fire the list of the running move
  // kind and that of the holder's release once each, drop the holder, and still end on a whole
  // cell with ground under it, not between two cells.
  EXPECT_EQ(stack->HandleMessage(CKHkPushStack::kMsgLetGo, m_Heroes[0]), 0);
  EXPECT_EQ(stack->m_aEvents[4].GetFireCount(), 1u) << "LiftHigh's list";
  EXPECT_EQ(stack->m_aEvents[10].GetFireCount(), 1u) << "the holder let go";
  EXPECT_EQ(stack->m_pHolder, nullptr);
  EXPECT_EQ(stack->GetState(), CKHkPushStack::kFall);
  const CKVector3 at = stack->GetWorldPosition();
  EXPECT_NEAR(at.x, 1.5f, 1e-4f);
  EXPECT_NEAR(at.y, 0.0f, 0.01f) << "on the ground found there";
  EXPECT_NE(stack->m_pRestingGround, nullptr);
}

}  // namespace
