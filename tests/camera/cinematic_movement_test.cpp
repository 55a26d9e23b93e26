// The blocs that move scene nodes: teleport, path-finding walk, flagged-path
// walk and attach, on a small world with beacons, grounds and scene branches.

#include <gtest/gtest.h>

#include <cmath>

#include "camera/cinematic/movement_blocs.h"
#include "camera/curve.h"
#include "camera/flagged_path.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/memory.h"
#include "physics/navigation/cell_grid.h"
#include "physics/navigation/srv_path_finding.h"
#include "render/sg_hierarchy.h"
#include "render/shadow.h"
#include "tests/camera/camera_fixture.h"
#include "tests/camera/cinematic_blocs_fixture.h"

namespace {

using bloc_test::Beacons;
using camera_test::Near;

// The pointer to member lets one helper read any row of the matrix, such as pos, at or up. The row
// is returned by value, so a result kept from before a move does not change with the node.
CKVector3 Row(const CSGMovable* node, GfxV3d GfxMatrix::*row) { return *CKVector3::From(&(node->GetModellingMatrix()->*row)); }

class MovementBlocs : public bloc_test::BlocWorld {};

// A shadow service in the directory holding one caster for the actor's shadow component, as the
// hero's blob is held: the walks write their placement into it.
struct ActorShadowCaster {
  // The hook's node is read here, so the actor must be cast before this is built. Failures are
  // reported with EXPECT because the fatal ASSERT macros return from the function and cannot be
  // used in a constructor.
  explicit ActorShadowCaster(bloc_test::ActorHook* hook, CKCinematicSceneData* actor) : m_pHook(hook) {
    EXPECT_TRUE(m_Service.BuildPools(1, 1));
    m_pFormer = g_pYellowPages->m_pSrvShadow;
    g_pYellowPages->m_pSrvShadow = &m_Service;
    m_Service.RegisterCaster(&hook->m_Shadow, static_cast<CSGLeaf*>(hook->m_pNode), &m_Caster, 0, nullptr, 0);
    actor->m_pShadow = hook->GetComponent(CKShadowCpnt::kTypeId);
  }
  // The caster is unregistered while the service still exists, since the service and the caster
  // are members and are destroyed only after this body. The former service then returns to the
  // directory for whatever runs next.
  ~ActorShadowCaster() {
    m_Service.UnregisterCaster(&m_Caster, &m_pHook->m_Shadow);
    g_pYellowPages->m_pSrvShadow = m_pFormer;
  }
  bloc_test::ActorHook* m_pHook;
  CKService* m_pFormer = nullptr;
  CKSrvShadow m_Service;
  CKShadowCaster m_Caster;
};


TEST_F(MovementBlocs, TeleportPlacesOnTheBeaconAtItsFirstUpdateAndSnapsOnlyToFixedGround) {
  struct Case {
    std::int16_t x, y, z;
    std::int8_t facing;
    bool snap;
    CKVector3 want, at;
  };
  // Facing 64 is a quarter turn: (sin, 0, cos) = (1, 0, 0); -64 the other way.
  const Case cases[] = {
      {30, 5, -20, 64, false, {3.0f, 0.5f, -2.0f}, {1, 0, 0}},     // no snap: the beacon's height
      {30, 5, -20, -64, true, {3.0f, 0.001f, -2.0f}, {-1, 0, 0}},  // snapped onto the floor
      {210, 5, 0, 0, true, {21.0f, 0.5f, 0.0f}, {0, 0, 1}},       // above the moving platform: kept
  };
  for (const Case& c : cases) {
    m_pBeacons->Set(1, c.x, c.y, c.z, c.facing);
    // A fresh node at the origin for each case, so no placement is inherited from the case before.
    CSGBranch* node = Branch(0, 0, 0);
    CKTeleportCinematicBloc bloc;
    Cast(&bloc, node);
    bloc.m_Target = Beacons::Ref(1);
    // Bit 7 asks for the snap to the ground.
    bloc.m_u32Flags = CKCinematicNode::kUpdated | (c.snap ? 1u << 7 : 0u);
    bloc.Activate();
    ASSERT_TRUE(bloc.IsListed());
    Frames(&bloc, 1);
    EXPECT_FALSE(bloc.IsListed()) << "delay 0: placed and finished in the first update";
    // The tolerance of 0.002 is wider than the 0.001 lift above the floor, so the lift itself is
    // not proved here. It still tells a snapped height from the beacon's 0.5, which is the point
    // of the cases.
    EXPECT_TRUE(Near(Row(node, &GfxMatrix::pos), c.want, 2e-3f)) << c.x;
    EXPECT_TRUE(Near(Row(node, &GfxMatrix::at), c.at, 1e-4f)) << c.x;
    EXPECT_TRUE(Near(Row(node, &GfxMatrix::up), {0, 1, 0}, 1e-4f));
  }

  // A delay waits that long.
  m_pBeacons->Set(1, 10, 0, 10, 0);
  CSGBranch* node = Branch(0, 0, 0);
  CKTeleportCinematicBloc bloc;
  Cast(&bloc, node);
  bloc.m_Target = Beacons::Ref(1);
  bloc.m_fDelay = 0.25f;
  bloc.Activate();
  // Three updates make 0.3 s, yet the node has not moved: a delay of 0.25 is spent after the third
  // update and acted on in the fourth, the same count as a pause of that length.
  Frames(&bloc, 3);
  EXPECT_TRUE(bloc.IsListed());
  EXPECT_TRUE(Near(Row(node, &GfxMatrix::pos), {0, 0, 0}));
  Frames(&bloc, 1);
  EXPECT_FALSE(bloc.IsListed());
  EXPECT_TRUE(Near(Row(node, &GfxMatrix::pos), {1, 0, 1}));
}

TEST_F(MovementBlocs, UnresolvedBeaconsFinishAtOnceWithOneLogLine) {
  CSGBranch* node = Branch(0, 0, 0);
  CKTeleportCinematicBloc teleport;
  CKPathFindingCinematicBloc walk;
  Cast(&teleport, node);
  Cast(&walk, node);
  teleport.m_Target = CKBeaconRef{0, 0, 0, 9};  // beyond the entry's four beacons
  walk.m_Destination = CKBeaconRef{3, 0, 0, 0};  // no such set
  // Each bloc is activated three times and must log once. Since the walk still logs after the
  // teleport has done so, the limit holds per bloc and not for the message as a whole.
  for (CKCinematicBloc* bloc : {static_cast<CKCinematicBloc*>(&teleport), static_cast<CKCinematicBloc*>(&walk)}) {
    EXPECT_EQ(LinesWith("does not resolve", [&] {
                for (int i = 0; i < 3; ++i) {
                  bloc->Activate();
                  EXPECT_FALSE(bloc->IsListed());
                }
              }),
              1);
    // The bloc was refused before it was ever listed, but it must still count as finished.
    EXPECT_NE(bloc->m_u32Flags & CKCinematicNode::kFinished, 0u);
  }
}

// The path-finding graph: one open node over [-8, 8] on x and z.
class PathFindingBloc : public MovementBlocs {
 protected:
  void SetUp() override {
    MovementBlocs::SetUp();
    // With cells of one unit, the box from -8 to 8 gives exactly the 16 by 16 cells created below.
    SetCellSize(1.0f);
    m_pNav = new CKSrvPathFinding();
    ASSERT_EQ(m_pNav->Init(), 1);
    g_pYellowPages->m_pSrvPathFinding = m_pNav;
    m_pNode = new CKPFGraphNode();
    CKBox box;
    box.min = CKVector3{-8, -1, -8};
    box.max = CKVector3{8, 2, 8};
    m_pNode->m_Grid.Create(box, 16, 16);
    m_pNode->m_u16Index = 0;
    // TearDown does not free this array itself; it deletes only the node that the array points to.
    m_pNav->m_ppNodes = static_cast<CKPFGraphNode**>(AllocMemory(sizeof(CKPFGraphNode*)));
    m_pNav->m_ppNodes[0] = m_pNode;
    m_pNav->m_u32NodeCount = 1;
    m_pLeaf = new CKQuadTreeLeaf();
    m_pLeaf->m_Indices.PushFront(nullptr);
    // All child slots share the one leaf, so a lookup ends in the same leaf whichever side of the
    // split at 0 a position lies on.
    for (CKQuadTreeNode*& child : m_pNav->m_Root.m_apChildren) child = m_pLeaf;
    m_pNav->m_Root.m_i32SplitX = m_pNav->m_Root.m_i32SplitZ = 0;
    m_pNav->m_Root.m_i32HalfX = m_pNav->m_Root.m_i32HalfZ = 64;
  }
  // The directory lets go of the service first. The leaf sits in several child slots but is one
  // object, so it is deleted once, after the service whose tree points to it.
  void TearDown() override {
    g_pYellowPages->m_pSrvPathFinding = nullptr;
    m_pNav->m_Root.ReleaseData();
    delete m_pNav;
    delete m_pLeaf;
    delete m_pNode;
    MovementBlocs::TearDown();
  }
  // A walk to beacon 2 at (4, 0, 0) facing -z (-128), the actor at the origin facing `facing`.
  void Prepare(CKPathFindingCinematicBloc& bloc, CSGBranch* node, std::uint8_t options) {
    m_pBeacons->Set(2, 40, 0, 0, -128);
    Cast(&bloc, node);
    bloc.m_Destination = Beacons::Ref(2);
    bloc.m_fSpeed = 2.0f;
    bloc.m_fTurnRate = 3.1415927f;  // half a turn a second
    // The walk may stop up to this far from the beacon, which is why the tests allow 0.1 around x
    // = 4.
    bloc.m_fArrival = 0.1f;
    bloc.m_u8Options = options;
    bloc.m_Component.m_fReachThreshold = 0.01f;
    bloc.m_Component.m_PlanningMover.m_u32Flags = CKPFMover::kDefaultWord;
    bloc.m_Component.m_PlanningMover.m_fRadius = 0.3f;
    // Called last, once the component's threshold and mover settings are in place.
    bloc.m_Component.AfterLoad(0);
  }
  CKSrvPathFinding* m_pNav = nullptr;
  CKPFGraphNode* m_pNode = nullptr;
  CKQuadTreeLeaf* m_pLeaf = nullptr;
};

TEST_F(PathFindingBloc, WalksTheFacingWayThenTurnsToTheBeaconsFacing) {
  CSGBranch* node = Branch(0, 0, 0);
  // Facing away from the beacon (-x): the actor turns on the spot first.
  CKMatrix m = *node->GetModellingMatrix();
  // The right row must match the new facing, or the matrix would no longer be a rotation. It is up
  // cross at: (0, 1, 0) x (-1, 0, 0) = (0, 0, 1).
  const CKVector3 away(-1, 0, 0), right(0, 0, 1);
  MatrixSetAt(&m, &away);
  SetMatrixRight(&m, &right);
  node->SetMatrix(&m);
  CKPathFindingCinematicBloc bloc;
  Prepare(bloc, node, CKPathFindingCinematicBloc::kFinalTurn);
  bloc.Activate();
  ASSERT_TRUE(bloc.IsListed());
  // Headings run from 0 at +x to pi at -x, so the bloc has taken its start value from the node's
  // matrix.
  EXPECT_FLOAT_EQ(bloc.m_Heading.m_fValue, 3.1415927f);
  Frames(&bloc, 1);
  // An exact comparison, so any other status bit set beside the target one fails the test.
  EXPECT_EQ(bloc.m_u32PathFlags, CKPathFindingCpnt::kStatusTarget) << "the point, and the last one";
  EXPECT_TRUE(Near(Row(node, &GfxMatrix::pos), {0, 0.001f, 0}, 2e-3f)) << "facing away: no step";
  // Half a turn takes about 10 updates and 4 units at 0.2 per update about 20, so 60 leaves ample
  // room. The cap keeps a walk that does not arrive from looping for ever.
  for (int i = 0; i < 60 && !(bloc.m_u8Options & CKPathFindingCinematicBloc::kArrived); ++i) Frames(&bloc, 1);
  ASSERT_NE(bloc.m_u8Options & CKPathFindingCinematicBloc::kArrived, 0);
  EXPECT_TRUE(bloc.IsListed()) << "arrived: the final turn follows";
  const CKVector3 arrival = Row(node, &GfxMatrix::pos);
  // From facing +x to the beacon's -z is a quarter turn. At half a turn a second that takes 0.5 s,
  // about five updates, so twenty are enough to finish.
  Frames(&bloc, 20);
  EXPECT_FALSE(bloc.IsListed());
  EXPECT_TRUE(Near(Row(node, &GfxMatrix::pos), arrival)) << "the turn is made on the spot";
  EXPECT_NEAR(Row(node, &GfxMatrix::pos).x, 4.0f, 0.1f);
  EXPECT_TRUE(Near(Row(node, &GfxMatrix::at), {0, 0, -1}, 1e-3f)) << "turned to the beacon's facing";
}

TEST_F(PathFindingBloc, WithoutFinalTurnItFinishesOnArrival) {
  CSGBranch* node = Branch(0, 0, 0);
  CKMatrix m = *node->GetModellingMatrix();
  const CKVector3 east(1, 0, 0), right(0, 0, -1);
  // The actor already faces the beacon here, so it can step in its first update without turning on
  // the spot.
  MatrixSetAt(&m, &east);
  SetMatrixRight(&m, &right);
  node->SetMatrix(&m);
  CKPathFindingCinematicBloc bloc;
  Prepare(bloc, node, 0);
  bloc.Activate();
  Frames(&bloc, 1);
  EXPECT_NEAR(Row(node, &GfxMatrix::pos).x, 0.2f, 1e-3f) << "speed 2 x 0.1 s, facing the point";
  // After the first step 3.8 units remain, 19 updates at 0.2 each, so the walk has ended within
  // these thirty.
  Frames(&bloc, 30);
  EXPECT_FALSE(bloc.IsListed());
  EXPECT_NEAR(Row(node, &GfxMatrix::pos).x, 4.0f, 0.1f);
  // Still facing along the walk: without kFinalTurn the beacon's own -z facing is ignored.
  EXPECT_TRUE(Near(Row(node, &GfxMatrix::at), {1, 0, 0}, 1e-3f));
}

// The walk places the actor's shadow in its caster: on the ground contact under way with option bit 5,
// else at the actor's position, straight up, 0.2 off.
TEST_F(PathFindingBloc, TheWalkPlacesTheActorsShadowInItsCaster) {
  for (const std::uint8_t options : {std::uint8_t{0}, CKPathFindingCinematicBloc::kShadowOnGround}) {
    CSGBranch* node = Branch(0, 0.5f, 0);
    CKMatrix m = *node->GetModellingMatrix();
    const CKVector3 east(1, 0, 0), right(0, 0, -1);
    MatrixSetAt(&m, &east);
    SetMatrixRight(&m, &right);
    node->SetMatrix(&m);
    CKPathFindingCinematicBloc bloc;
    Prepare(bloc, node, options);
    // Built after Prepare, which casts the actor and so gives the hook its node. It is declared
    // after the bloc and therefore goes first at the end of each pass, leaving the directory as it
    // was for the next.
    ActorShadowCaster shadow(&m_Hook, &m_Actor);
    bloc.Activate();
    // Three updates cover at most 0.6 of the 4 units, so the shadow is checked while the actor is
    // still walking.
    Frames(&bloc, 3);
    const CKShadowCaster& caster = shadow.m_Caster;
    EXPECT_NEAR(caster.m_vPosition.x, Row(node, &GfxMatrix::pos).x, 1e-4f) << int{options};
    EXPECT_TRUE(Near(caster.m_vNormal, {0, 1, 0})) << int{options};
    if (options) {
      EXPECT_NEAR(caster.m_vPosition.y, 0.0f, 2e-3f) << "on the floor";
      EXPECT_FLOAT_EQ(caster.m_fHeight, bloc.m_Contact.m_fDistance);
    } else {
      EXPECT_FLOAT_EQ(caster.m_vPosition.y, Row(node, &GfxMatrix::pos).y);
      EXPECT_FLOAT_EQ(caster.m_fHeight, 0.2f);
    }
  }
}

class FlaggedPathBloc : public MovementBlocs {
 protected:
  void SetUp() override {
    MovementBlocs::SetUp();
    kwn::KwnBytes line;  // a line of length 10 along +x
    line.U8(1).F32(10.0f).F32(0).F32(0).F32(0).F32(10).F32(0).F32(0).F32(10.0f);
    ASSERT_EQ(camera_test::LoadRecord(&m_Line, line.Take()), 1);
    kwn::KwnBytes path;
    // Reference 0 is the first object in the list handed to LoadRecord, here the line loaded
    // above.
    path.Ref(0).U32(0).F32(0.0f).U32(0);
    ASSERT_EQ(camera_test::LoadRecord(&m_Path, path.Take(), {&m_Line}), 1);
    m_Bloc.m_pPath = &m_Path;
    m_Bloc.m_fMoveSpeed = 1.0f;
    m_Bloc.m_fEndSpeed = 0.5f;
    // Only the entries that the messages will select are filled: speed 2 and ramp rate 1. The
    // indices differ, so mixing up the two tables would give another result.
    m_Bloc.m_afTargetSpeeds[2] = 3.0f;
    m_Bloc.m_afRampRates[1] = 10.0f;
    m_Bloc.m_u32Flags = CKCinematicNode::kUpdated | CKFlaggedPathCinematicBloc::kTurnWithPath;
    Cast(&m_Bloc, Branch(0, 0, 0));
  }
  CKLine m_Line;
  CKFlaggedPath m_Path;
  CKFlaggedPathCinematicBloc m_Bloc;
};

TEST_F(FlaggedPathBloc, MovesAlongThePathAndMessagesSteerStateSpeedAndRate) {
  m_Bloc.Activate();
  ASSERT_TRUE(m_Bloc.IsListed());
  EXPECT_EQ(m_Bloc.GetState(), CKFlaggedPathCinematicBloc::kStateMove);
  // Ten updates of 0.1 s at speed 1 move the actor one unit along the line.
  Frames(&m_Bloc, 10);
  CSGMovable* node = static_cast<CSGMovable*>(m_Hook.m_pNode);
  EXPECT_TRUE(Near(Row(node, &GfxMatrix::pos), {1, 0, 0}, 1e-3f));
  EXPECT_TRUE(Near(Row(node, &GfxMatrix::at), {1, 0, 0}, 1e-3f)) << "turned with the path";

  std::uint32_t value = 2;
  // The payload selects the state, and 2 is the end state. The speed jumps to the end speed at
  // once, without a ramp, so the next ten updates add exactly 0.5.
  EXPECT_EQ(m_Bloc.HandleMessage(0x502, &value), 0);
  EXPECT_EQ(m_Bloc.GetState(), CKFlaggedPathCinematicBloc::kStateEnd);
  EXPECT_FLOAT_EQ(m_Bloc.m_Speed.m_fValue, 0.5f) << "the end state moves at the end speed";
  Frames(&m_Bloc, 10);
  EXPECT_NEAR(Row(node, &GfxMatrix::pos).x, 1.5f, 1e-3f);
  // The value is still 2 from the state message. No update runs before the rate is set too, so the
  // whole ramp uses the new rate.
  EXPECT_EQ(m_Bloc.HandleMessage(0x503, &value), 0);  // target speed 2: 3 units a second
  value = 1;
  EXPECT_EQ(m_Bloc.HandleMessage(0x504, &value), 0);  // ramp rate 1: 10 units a second squared
  // The ramp adds 1.0 per update and stops at its target: 0.5, 1.5, 2.5, then 3.0 and not 3.5.
  Frames(&m_Bloc, 3);
  EXPECT_FLOAT_EQ(m_Bloc.m_Speed.m_fValue, 3.0f);

  // Refused payloads: 3 and beyond, or none; the state table is never read past its end.
  for (const std::uint16_t id : {0x502, 0x503, 0x504}) {
    value = 3;
    // Accepted messages answer 0 and refused ones 1. A refusal must also leave the state as it
    // was, which is checked after the loop.
    EXPECT_EQ(m_Bloc.HandleMessage(id, &value), 1);
    EXPECT_EQ(m_Bloc.HandleMessage(id, nullptr), 1);
  }
  EXPECT_EQ(m_Bloc.GetState(), CKFlaggedPathCinematicBloc::kStateEnd);
  EXPECT_EQ(m_Bloc.HandleMessage(0x777, nullptr), 1);

  // Fewer than 8.5 units are left, and at 0.3 per update they take at most 29 updates, so forty
  // reach the end of the line.
  Frames(&m_Bloc, 40);
  EXPECT_FALSE(m_Bloc.IsListed()) << "the path's end finishes the bloc";
}

TEST_F(FlaggedPathBloc, TheWalkPlacesTheActorsShadowInItsCaster) {
  ActorShadowCaster shadow(&m_Hook, &m_Actor);
  m_Bloc.m_u8GroundSnap = 1;
  m_Bloc.Activate();
  Frames(&m_Bloc, 10);
  const CKShadowCaster& caster = shadow.m_Caster;
  EXPECT_TRUE(Near(caster.m_vPosition, {1, 0, 0}, 1e-3f)) << "the snapped point on the floor";
  EXPECT_TRUE(Near(caster.m_vNormal, {0, 1, 0}));
  EXPECT_FLOAT_EQ(caster.m_fHeight, m_Bloc.m_Contact.m_fDistance);
  // Without the snap: the actor's position, straight up, 0.2 off.
  m_Bloc.m_u8GroundSnap = 0;
  Frames(&m_Bloc, 1);
  EXPECT_NEAR(caster.m_vPosition.x, 1.1f, 1e-3f);
  EXPECT_FLOAT_EQ(caster.m_fHeight, 0.2f);
}

TEST_F(FlaggedPathBloc, OnlyTheFirstStartStateAfterLoadWaitsItsDuration) {
  m_Bloc.m_fStartDuration = 0.5f;
  m_Bloc.Activate();
  std::uint32_t start = 0;
  // Payload 0 selects the start state, which stands still: the speed drops to 0 and the path
  // parameter must not grow.
  m_Bloc.HandleMessage(0x502, &start);
  EXPECT_FLOAT_EQ(m_Bloc.m_Speed.m_fValue, 0.0f);
  Frames(&m_Bloc, 5);
  EXPECT_EQ(m_Bloc.GetState(), CKFlaggedPathCinematicBloc::kStateStart);
  EXPECT_NEAR(m_Bloc.m_fParameter, 0.0f, 1e-6f) << "the start state does not advance";
  // The first five updates add up to just the 0.5 s of the duration; two more take the bloc
  // clearly past it, so rounding cannot decide the result.
  Frames(&m_Bloc, 2);
  EXPECT_EQ(m_Bloc.GetState(), CKFlaggedPathCinematicBloc::kStateMove);
  // Back to the start state: its start time stays, so it moves on at once.
  m_Bloc.HandleMessage(0x502, &start);
  // More than 0.5 s has passed since the first entry. A start time taken afresh would hold the
  // bloc here for another 0.5 s, and this single update would not move it on.
  Frames(&m_Bloc, 1);
  EXPECT_EQ(m_Bloc.GetState(), CKFlaggedPathCinematicBloc::kStateMove);
}

TEST_F(MovementBlocs, AttachRunsUntilStoppedAndGivesAParentlessNodeToItsSectorRoot) {
  CSGBranch* holder = Branch(5, 0, 0);
  CSGBranch* loose = m_pWorld->Own(new CSGBranch());  // no parent, outside any sector
  CKAttachObjectsCinematicBloc bloc;
  Cast(&bloc, holder);
  bloc.m_pNode = loose;
  // The position is relative to the holder. The node's own matrix therefore reads (0, 2, 0) below,
  // although the holder stands at x = 5.
  bloc.m_vLocalPosition = CKVector3{0, 2, 0};
  bloc.m_u32Flags = CKCinematicNode::kUpdated;
  bloc.Activate();
  ASSERT_TRUE(bloc.IsListed());
  EXPECT_EQ(loose->GetParent(), holder);
  EXPECT_TRUE(Near(Row(loose, &GfxMatrix::pos), {0, 2, 0}));
  // Two seconds of updates show that no duration ends this bloc; it takes the stop message, which
  // also detaches the node.
  Frames(&bloc, 20);
  EXPECT_TRUE(bloc.IsListed()) << "runs until it is stopped";
  EXPECT_EQ(bloc.HandleMessage(0x501, nullptr), 0);
  EXPECT_FALSE(bloc.IsListed());
  EXPECT_EQ(loose->GetParent(), m_pRoot) << "sector 0's root";

  // A node that had a parent goes back to it; a bone the holder lacks attaches plainly (logged).
  CSGBranch* home = Branch(0, 0, 0);
  CSGBranch* child = m_pWorld->Own(new CSGBranch());
  home->AddChild(child);
  CKAttachObjectsCinematicBloc bone;
  Cast(&bone, holder);
  bone.m_pNode = child;
  bone.m_u8BoneMode = 1;
  bone.m_u32Bone = 3;
  EXPECT_EQ(LinesWith("attached plainly", [&] { bone.Activate(); }), 1);
  EXPECT_EQ(child->GetParent(), holder);
  // Stopping the scene is a second way out and must undo the attachment just as the stop message
  // does, here by returning the node to the parent it had before.
  bone.OnSceneStop();
  EXPECT_EQ(child->GetParent(), home);

  // Hot-spot mode without a node finishes at once, logged once.
  CKAttachObjectsCinematicBloc spot;
  Cast(&spot, holder);
  spot.m_u8HotSpotMode = 1;
  // Both activations fail for want of a node, but only the first is logged.
  EXPECT_EQ(LinesWith("without a node", [&] {
              spot.Activate();
              spot.Activate();
            }),
            1);
  EXPECT_FALSE(spot.IsListed());
}

TEST_F(MovementBlocs, ClassFactsAndAnimations) {
  CKTeleportCinematicBloc teleport;
  CKPathFindingCinematicBloc walk;
  CKFlaggedPathCinematicBloc path;
  CKAttachObjectsCinematicBloc attach;
  EXPECT_TRUE(teleport.NeedsFrozenActor() && !teleport.IsExclusive());
  EXPECT_TRUE(walk.NeedsFrozenActor() && walk.IsExclusive());
  EXPECT_TRUE(path.NeedsFrozenActor() && path.IsExclusive());
  EXPECT_TRUE(!attach.NeedsFrozenActor() && !attach.IsExclusive());
  walk.m_u32WalkAnimation = 7;
  // Only the last entry is set, yet the count below is 3: it is the size of the table, not the
  // number of animations chosen. Index 3 is past its end and gives -1.
  path.m_au32Animations[2] = 9;
  EXPECT_EQ(walk.GetAnimationCount(), 1u);
  EXPECT_EQ(walk.GetAnimationIndex(0), 7);
  EXPECT_EQ(path.GetAnimationCount(), 3u);
  EXPECT_EQ(path.GetAnimationIndex(2), 9);
  EXPECT_EQ(path.GetAnimationIndex(3), -1);
  EXPECT_EQ(teleport.GetAnimationCount(), 0u);
  EXPECT_EQ(CKTeleportCinematicBloc::kTypeId, 1928u);
  EXPECT_EQ(CKPathFindingCinematicBloc::kTypeId, 264u);
  EXPECT_EQ(CKFlaggedPathCinematicBloc::kTypeId, 328u);
  EXPECT_EQ(CKAttachObjectsCinematicBloc::kTypeId, 584u);
  // The heading is 0 at +x and three quarters of a turn at +z, so it grows from +x towards -z.
  // That agrees with the value pi for -x in the walk test.
  EXPECT_NEAR(cinematic::HeadingOf(CKVector3{0, 0, 1}), 4.712389f, 1e-5f);
  EXPECT_NEAR(cinematic::HeadingOf(CKVector3{1, 0, 0}), 0.0f, 1e-6f);
}

}  // namespace
