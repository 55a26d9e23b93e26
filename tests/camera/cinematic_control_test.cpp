// The blocs that steer a scene's graph or start effects: pause, group, start
// event, lock / unlock, lightning and particles.

#include <gtest/gtest.h>

#include "camera/cinematic/control_blocs.h"
#include "core/objects/yellow_pages.h"
#include "tests/support/fx_table.h"
#include "fx/fx_service.h"
#include "fx/fx_node.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"
#include "tests/camera/cinematic_blocs_fixture.h"
#include "tests/support/kwn_writer.h"

namespace {

using bloc_test::Beacons;
using bloc_test::Link;

// A bloc that counts its starts and stays listed until finished; exclusive on demand.
class HoldBloc : public CKCinematicBloc {
  K_CLASS(HoldBloc, CKCinematicBloc, kFamilyCinematic, 61)
 public:
  // Counts only the activations that BeginActivation accepts, so m_u32Starts tells whether a link
  // or a group really started this bloc.
  void Activate() override {
    if (BeginActivation()) ++m_u32Starts;
  }
  void Update(CKClock* frame) override {
    (void)frame;
    WatchSpeech();
  }
  bool IsExclusive() const override { return m_bExclusive; }
  std::uint32_t m_u32Starts = 0;
  bool m_bExclusive = false;
};

// An effect node of the lightning's pool.
using BoltNode = playcore_test::FxRecordingNode<101>;

class ControlBlocs : public bloc_test::BlocWorld {};

TEST_F(ControlBlocs, PauseLastsItsDurationAndZeroEndsOnTheFirstUpdate) {
  struct Case {
    float duration;
    int updates;  // updates until it finishes (0.1 s frames)
  };
  // The expected counts fit a countdown that is tested before it is reduced: 0.25 falls to 0.15,
  // 0.05 and -0.05 in three updates, and the fourth finds it spent. By the same rule 1.0 needs ten
  // updates and one more, and 0 ends in the first.
  for (const Case c : {Case{0.0f, 1}, Case{0.25f, 4}, Case{1.0f, 11}}) {
    CKPauseCinematicBloc pause;
    pause.m_pScene = &m_Scene;
    pause.m_fDuration = c.duration;
    pause.Activate();
    int n = 0;
    // The cap of 50 lies well above the largest expected count, 11, so a pause that fails to end
    // shows up as a wrong count and not as a hang.
    while (pause.IsListed() && n < 50) {
      Frames(&pause, 1);
      ++n;
    }
    EXPECT_EQ(n, c.updates) << c.duration;
    EXPECT_FLOAT_EQ(pause.m_fCountdown, c.duration) << "ready for the next activation";
  }
}

TEST_F(ControlBlocs, GroupEndsWhenItsEndDoorFinishesAndEndsItsMembersQuietly) {
  HoldBloc first, other, afterGroup, afterOther;
  CKEndDoor end;
  CKGroupBlocCinematicBloc group;
  // afterGroup and afterOther are link targets only and stay out of m_Members. Their start counts
  // therefore show whose links were followed when the group ended.
  Link(m_Scene, &group, {&afterGroup});
  Link(m_Scene, &first, {&end});
  Link(m_Scene, &other, {&afterOther});
  Link(m_Scene, &end, {});
  Link(m_Scene, &afterGroup, {});
  Link(m_Scene, &afterOther, {});
  end.m_u32Flags |= CKCinematicNode::kUpdated;
  group.m_Members = {&first, &other, &end};
  group.m_pFirst = &first;
  group.m_pEnd = &end;
  group.Activate();
  ASSERT_TRUE(group.IsListed());
  EXPECT_EQ(first.m_u32Starts, 1u);
  // No link leads to this member, so it is started by hand. It has to be running when the end door
  // finishes, or the group would have nothing left to end quietly.
  other.Activate();  // a second member running
  first.Finish();    // its link lists the end door
  ASSERT_TRUE(end.IsListed());
  // Finishing the end door does not yet end the group in this test. The group gets an update of
  // its own next, and its state is checked only after that.
  end.Update(nullptr);  // the end door finishes; it has no links
  Frames(&group, 1);
  EXPECT_FALSE(group.IsListed());
  EXPECT_EQ(afterGroup.m_u32Starts, 1u) << "the group follows its own links";
  EXPECT_FALSE(other.IsListed());
  EXPECT_FALSE(m_Scene.IsActive(&other));
  EXPECT_EQ(afterOther.m_u32Starts, 0u) << "a member ended by the group's finish follows no link";
  // Ending a member without its links must leave kFollowLinks set, otherwise the member's next
  // normal finish would be silent too.
  EXPECT_NE(other.m_u32Flags & CKCinematicNode::kFollowLinks, 0u);
}

TEST_F(ControlBlocs, StoppingAGroupStopsItsMembersWithoutTheirLinks) {
  HoldBloc first, next, afterGroup;
  CKEndDoor end;
  CKGroupBlocCinematicBloc group;
  Link(m_Scene, &group, {&afterGroup});
  Link(m_Scene, &first, {&next});
  Link(m_Scene, &next, {});
  Link(m_Scene, &afterGroup, {});
  group.m_Members = {&first, &next};
  group.m_pFirst = &first;
  // The end door is neither a member nor linked here, so the stop message is what ends the group
  // in this test.
  group.m_pEnd = &end;
  group.Activate();
  ASSERT_TRUE(first.IsListed());
  // Stopping treats the two levels differently: the running member ends without starting next,
  // while the group itself still goes on to afterGroup. In the test above, first.Finish() does
  // follow the member's link, so the difference comes from the group's stop.
  EXPECT_EQ(group.HandleMessage(0x501, nullptr), 0);
  EXPECT_FALSE(group.IsListed());
  EXPECT_FALSE(first.IsListed());
  EXPECT_EQ(next.m_u32Starts, 0u) << "the member's links are not followed";
  EXPECT_EQ(afterGroup.m_u32Starts, 1u) << "the stopped group follows its own";
  EXPECT_NE(first.m_u32Flags & CKCinematicNode::kFollowLinks, 0u) << "bit 4 is back for the next run";
  // 0x501 to a group that is not listed stops it all the same (and answers 0).
  EXPECT_EQ(group.HandleMessage(0x501, nullptr), 0);
}

TEST_F(ControlBlocs, StartEventFiresItsListInItsFirstUpdate) {
  CKStartEventCinematicBloc bloc;
  bloc.m_pScene = &m_Scene;
  bloc.m_u32Flags = CKCinematicNode::kUpdated;
  bloc.Activate();
  // Activation alone must not fire the list. The first update fires it once and finishes the bloc
  // in the same step.
  EXPECT_EQ(bloc.m_Events.GetFireCount(), 0u);
  Frames(&bloc, 1);
  EXPECT_EQ(bloc.m_Events.GetFireCount(), 1u);
  EXPECT_FALSE(bloc.IsListed());
}

TEST_F(ControlBlocs, LockThenUnlockReleasesTheActorsExclusiveBlocs) {
  CSGBranch* node = Branch(0, 0, 0);
  HoldBloc walk, other;
  walk.m_bExclusive = true;
  CKLockUnlockCinematicBloc lock;
  // Walk and lock are cast on the same node, which ties both to the one actor. The other bloc gets
  // only a scene, so it must survive the unlock although it is exclusive as well.
  Cast(&walk, node);
  Cast(&lock, node);
  other.m_pScene = &m_Scene;
  other.m_bExclusive = true;  // exclusive, but on no actor
  walk.Activate();
  other.Activate();
  ASSERT_TRUE(walk.IsListed());

  // One bloc serves for both directions: its first run freezes the actor's hook, and its second
  // run, below, clears the flag again. The running exclusive bloc is left alone by the lock and
  // stopped only by the unlock.
  lock.Activate();
  Frames(&lock, 1);
  EXPECT_NE(m_Hook.m_u32Flags & kLifeFrozen, 0u);
  EXPECT_EQ(m_Actor.m_pShadow, &m_Hook.m_Shadow) << "the shadow is taken again";
  EXPECT_TRUE(walk.IsListed());

  lock.Activate();
  Frames(&lock, 1);
  EXPECT_EQ(m_Hook.m_u32Flags & kLifeFrozen, 0u);
  EXPECT_FALSE(walk.IsListed()) << "released: the actor's exclusive bloc stops";
  EXPECT_TRUE(other.IsListed());
}

// Sets up a lightning bloc between two resolvable beacons with an effect service that has no nodes
// yet. Each test adds as many nodes as it needs, so the empty pool can be tested too.
class LightningBloc : public ControlBlocs {
 protected:
  void SetUp() override {
    ControlBlocs::SetUp();
    m_pFx = new CKSrvFx();
    g_pYellowPages->m_pSrvFx = m_pFx;
    // Beacon coordinates are in tenths of a unit: 100 becomes a start height of 10.0 and 50 an end
    // x of 5.0, as the strike test checks.
    m_pBeacons->Set(0, 0, 100, 0, 0);
    m_pBeacons->Set(1, 50, 0, 0, 0);
    m_Bloc.m_pScene = &m_Scene;
    m_Bloc.m_Start = Beacons::Ref(0);
    m_Bloc.m_End = Beacons::Ref(1);
    m_Bloc.m_Data.m_u8EventKey = 2;
    m_Bloc.m_u32Flags = CKCinematicNode::kUpdated;
  }
  void TearDown() override {
    // The directory entry is cleared before the service is deleted, so that nothing can reach a
    // dead service through it during the rest of the teardown.
    g_pYellowPages->m_pSrvFx = nullptr;
    delete m_pFx;
    ControlBlocs::TearDown();
  }
  void AddNodes(int n) {
    playcore_test::FxTable table;
    // The second bound keeps i inside m_aNodes, which has two elements; a larger n adds no more
    // than those two.
    for (int i = 0; i < n && i < 2; ++i) table.Add(CKLightningObjectNodeFx::kTypeId, 2, &m_aNodes[i]);
    ASSERT_TRUE(table.LoadInto(m_pFx));
  }
  CKSrvFx* m_pFx = nullptr;
  // The nodes are members of the fixture, so they are still alive when TearDown deletes the
  // service they were loaded into.
  BoltNode m_aNodes[2];
  CKLightningCinematicBloc m_Bloc;
};

TEST_F(LightningBloc, WithoutAFreeNodeItFinishesAtOnce) {
  m_Bloc.Activate();
  EXPECT_FALSE(m_Bloc.IsListed()) << "no node at all";
  AddNodes(1);
  // Marks the node as taken without starting it, so the pool has an entry but none that is free.
  m_aNodes[0].m_u8Flags |= CKNodeFx::kFlagTaken;
  m_Bloc.Activate();
  EXPECT_FALSE(m_Bloc.IsListed()) << "the only node is taken";
}

TEST_F(LightningBloc, StrikesBetweenTheBeaconsAndRepeatsUntilTheDuration) {
  AddNodes(2);
  m_Bloc.m_fDuration = 0.35f;
  m_Bloc.m_u32Flags |= CKLightningCinematicBloc::kRepeat;
  m_Bloc.Activate();
  ASSERT_TRUE(m_Bloc.IsListed());
  ASSERT_EQ(m_Bloc.m_pNode, &m_aNodes[0]);
  EXPECT_EQ(m_aNodes[0].m_pData, &m_Bloc.m_Data);
  EXPECT_EQ(m_aNodes[0].m_pOwner, &m_Bloc);
  EXPECT_FLOAT_EQ(m_Bloc.m_Data.m_vStart.y, 10.0f);
  EXPECT_FLOAT_EQ(m_Bloc.m_Data.m_vEnd.x, 5.0f);
  // Only the three lowest option bits are compared: bits 0 and 1 must be set and bit 2 clear,
  // whatever the higher bits hold.
  EXPECT_EQ(m_Bloc.m_Data.m_u8Options & 0x7, 0x3);
  Frames(&m_Bloc, 1);
  EXPECT_EQ(m_Bloc.m_pNode, &m_aNodes[0]) << "still striking";
  m_aNodes[0].Stop();  // the bolt is over
  Frames(&m_Bloc, 1);
  // Getting node 0 again shows the order: the finished node is released before a new one is
  // sought. A search made first would have found node 1. The start count of 2 then proves a new
  // strike.
  EXPECT_EQ(m_Bloc.m_pNode, &m_aNodes[0]) << "given back, then the first free node strikes again";
  EXPECT_EQ(m_aNodes[0].m_u32Starts, 2u);
  // Two updates have already run, so these make four, or 0.4 s, and the bloc is still listed. As
  // with the pause, the spent time is noticed one update later: 0.35 falls to -0.05 in four
  // updates and the fifth ends the bloc.
  Frames(&m_Bloc, 2);
  EXPECT_TRUE(m_Bloc.IsListed());
  Frames(&m_Bloc, 1);
  EXPECT_FALSE(m_Bloc.IsListed()) << "the duration has run out";
  EXPECT_TRUE((m_aNodes[0].GetState() == FxNodeState::kFree));
  EXPECT_EQ(m_aNodes[0].m_pOwner, nullptr);

  // Without repeat: it waits for the strike, then gives the node back.
  m_Bloc.m_u32Flags &= ~CKLightningCinematicBloc::kRepeat;
  m_Bloc.Activate();
  Frames(&m_Bloc, 3);
  EXPECT_TRUE(m_Bloc.IsListed());
  // The bolt is reached through m_pNode because this part does not assume which node was picked;
  // for the same reason both nodes are checked for being free below.
  m_Bloc.m_pNode->Stop();
  Frames(&m_Bloc, 1);
  EXPECT_FALSE(m_Bloc.IsListed());
  EXPECT_TRUE((m_aNodes[0].GetState() == FxNodeState::kFree) && (m_aNodes[1].GetState() == FxNodeState::kFree));
}

TEST_F(LightningBloc, UnresolvedBeaconsFinishAtOnceWithOneLogLine) {
  AddNodes(1);
  m_Bloc.m_End = CKBeaconRef{0, 5, 0, 0};
  // Only the end beacon is bad, which is enough to refuse the strike. The second activation fails
  // as well but must not log again, and no node may stay taken.
  EXPECT_EQ(LinesWith("does not resolve", [&] {
              m_Bloc.Activate();
              m_Bloc.Activate();
            }),
            1);
  EXPECT_FALSE(m_Bloc.IsListed());
  EXPECT_TRUE((m_aNodes[0].GetState() == FxNodeState::kFree));
}

TEST_F(ControlBlocs, ParticlesBurstTimedAndLeftRunning) {
  CParticlesNodeFx a, b;
  struct Case {
    std::uint32_t flags;
    bool listedAfterActivate, oneShot;
    bool onAtEnd;
  };
  const Case cases[] = {
      {CKParticleCinematicBloc::kLeaveRunning, false, false, true},  // on, finished at once, left on
      {CKParticleCinematicBloc::kBurst, false, true, true},          // a burst: one shot
      {CKParticleCinematicBloc::kTimed, true, false, false},         // stops itself, switched off
  };
  for (const Case& c : cases) {
    // Both emitters are shared by all cases, so their flags are cleared to keep one case's
    // emitting or one-shot bits out of the next.
    a.SetFlags(0);
    b.SetFlags(0);
    CKParticleCinematicBloc bloc;
    bloc.m_pScene = &m_Scene;
    bloc.m_Emitters = {&a, &b};
    bloc.m_fDuration = 0.25f;
    bloc.m_u32Flags = CKCinematicNode::kUpdated | c.flags;
    // Runs after m_Emitters is filled, because the hook marks the listed emitters as always
    // advancing, and that is checked before any activation.
    bloc.AfterLoad(0);
    EXPECT_NE(a.GetFlags() & kParticlesAlwaysAdvance, 0u);
    bloc.Activate();
    EXPECT_EQ(bloc.IsListed(), c.listedAfterActivate) << c.flags;
    EXPECT_NE(b.GetFlags() & kParticlesEmitting, 0u) << c.flags;
    EXPECT_EQ((a.GetFlags() & kParticlesOneShot) != 0, c.oneShot) << c.flags;
    // Five updates make 0.5 s, well past the 0.25 s duration, so the timed case has switched its
    // emitters off by now.
    Frames(&bloc, 5);
    EXPECT_FALSE(bloc.IsListed()) << c.flags;
    EXPECT_EQ((a.GetFlags() & kParticlesEmitting) != 0, c.onAtEnd) << c.flags;
    EXPECT_FLOAT_EQ(bloc.m_fStartTime, -1.0f);
  }
}

TEST_F(ControlBlocs, CountsBeyondTheRecordAreRefused) {
  CKGroupBlocCinematicBloc group;
  CKParticleCinematicBloc particles;
  for (CKCinematicBloc* bloc : {static_cast<CKCinematicBloc*>(&group), static_cast<CKCinematicBloc*>(&particles)}) {
    kwn::KwnBytes out;
    out.U16(0xFFFF).U16(0xFFFF).U16(0).NullRef().NullRef().U32(0).NullRef().F32(0).NullRef();
    // The record claims a million entries but carries a single null reference. The load must
    // answer 0 and leave both lists empty, not sized by the claimed count.
    out.U32(1000000).NullRef();
    EXPECT_EQ(m_pWorld->LoadInto(bloc, out.Take()), 0);
  }
  EXPECT_TRUE(group.m_Members.empty());
  EXPECT_TRUE(particles.m_Emitters.empty());
}

TEST_F(ControlBlocs, ClassFacts) {
  CKPauseCinematicBloc pause;
  CKGroupBlocCinematicBloc group;
  CKStartEventCinematicBloc event;
  CKLockUnlockCinematicBloc lock;
  CKLightningCinematicBloc lightning;
  CKParticleCinematicBloc particles;
  const CKCinematicBloc* blocs[] = {&pause, &group, &event, &lock, &lightning, &particles};
  const TypeId types[] = {1864, 456, 1608, 2312, 1736, 776};
  // The two arrays are matched by index, so a new bloc needs its type id at the same place and a
  // higher loop limit.
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(blocs[i]->IsKindOf(types[i]));
    EXPECT_TRUE(blocs[i]->IsKindOf(CKCinematicBloc::kTypeId));
    EXPECT_FALSE(blocs[i]->NeedsFrozenActor() || blocs[i]->IsExclusive());
    EXPECT_EQ(blocs[i]->GetAnimationCount(), 0u);
  }
  EXPECT_TRUE(lightning.m_Data.IsKindOf(6540));
}

}  // namespace
