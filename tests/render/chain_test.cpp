// IK chains and animated chains on a straight skeleton: node 0 at the
// origin, each further node one unit up the y axis from its parent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/io/stream_memory.h"
#include "gfx/world/anim.h"
#include "gfx/world/hanim.h"
#include "render/chain.h"
#include "tests/render/anim_fixture.h"

namespace animtest {
namespace {

// Checks the two chain classes by loading them from byte records onto a generated skeleton,
// setting their run-time fields and advancing them with the fixture's clock. Results are read from
// the keyframe rotations in the hierarchy, from the end point and from the step counter. Update
// does its own preparation, but a test that calls a solver directly must first call Bind, then
// RebuildMatrices, then RebuildPositions. The aim tests reuse the skeleton and add pose grids
// whose angles reveal which cell was blended.
struct LimitSpec {
  std::uint8_t m_u8First, m_u8Last;
  float m_fMin = -180.0f, m_fMax = 180.0f;  // every axis
  std::uint8_t m_u8Enable = 0;               // every axis
  float m_fLength = 0.0f;
};

class ChainTest : public AnimTest {
 protected:
  // A straight skeleton of n nodes on a node of its own.
  CAnimatedNode* MakeSkeleton(std::int32_t nodes) {
    std::vector<std::int32_t> flags(static_cast<std::size_t>(nodes), 0);
    // The hierarchy is created for keyframes of this size, which is why they can be cast to
    // GfxInterpKeyframe below.
    GfxAnimHierarchy* hierarchy = GfxAnimHierarchyCreate(nodes, flags.data(), nullptr, kGfxAnimHierarchyLocalSpace,
                                                         static_cast<std::int32_t>(sizeof(GfxInterpKeyframe)));
    EXPECT_NE(hierarchy, nullptr);
    m_Hierarchies.push_back(hierarchy);
    GfxAnimInterpolatorSetKeyframeType(hierarchy->m_pInterpolator, kGfxKeyframeTypeStandard);
    for (std::int32_t i = 0; i < nodes; ++i) {
      auto* keyframe = static_cast<GfxInterpKeyframe*>(GfxAnimInterpolatorGetKeyframe(hierarchy->m_pInterpolator, i));
      const float q[4] = {0, 0, 0, 1};
      std::memcpy(keyframe->m_afQuat, q, sizeof(q));
      keyframe->m_afTranslation[0] = 0.0f;
      // Translations are relative to the parent, so node i stands at height i.
      keyframe->m_afTranslation[1] = i == 0 ? 0.0f : 1.0f;
      keyframe->m_afTranslation[2] = 0.0f;
    }
    // The matrices are computed from the keyframes, so this has to follow the loop that fills
    // them.
    GfxAnimHierarchyUpdateMatrices(hierarchy);
    CAnimatedNode* node = Make<CAnimatedNode>();
    node->SetHierarchyAndController(hierarchy, nullptr, 1, 0);
    return node;
  }

  // An IK record: links on bones 1..links, base bone 0.
  kwn::Bytes IKRecord(KwnObjectRef node, std::uint8_t links, const std::vector<LimitSpec>& sets,
                      std::uint8_t iterations = 20, std::uint32_t firstBone = 1) {
    kwn::KwnBytes r;
    // The base bone is the one before the first link, so firstBone must be at least 1.
    r.NullRef().Ref(node).U8(links).U32(firstBone - 1).U8(static_cast<std::uint8_t>(sets.size()));
    for (const LimitSpec& s : sets) {
      // Each set holds limits for every link: three enable bytes, then a minimum and maximum for
      // each axis. The link range, the length and three zero floats close the set.
      for (std::uint8_t i = 0; i < links; ++i) {
        r.U8(s.m_u8Enable).U8(s.m_u8Enable).U8(s.m_u8Enable);
        for (int axis = 0; axis < 3; ++axis) r.F32(s.m_fMin).F32(s.m_fMax);
      }
      r.U8(s.m_u8First).U8(s.m_u8Last).F32(s.m_fLength).F32(0).F32(0).F32(0);
    }
    // The bone numbers come once, after all the sets, and the iteration count is the last byte.
    // The test of a record cut short depends on this ending.
    for (std::uint32_t i = 0; i < links; ++i) r.U32(firstBone + i);
    r.U8(iterations);
    return r.Take();
  }

  // Links start at bone 1, so a skeleton needs one node more than the chain has links.
  CKIKChain* LoadIK(std::int32_t nodes, std::uint8_t links, const std::vector<LimitSpec>& sets,
                    std::uint8_t iterations = 20) {
    m_pNode = MakeSkeleton(nodes);
    CKIKChain* chain = Make<CKIKChain>();
    EXPECT_EQ(LoadRecord(chain, IKRecord(m_Refs.Name(m_pNode), links, sets, iterations), &m_Refs), 1);
    return chain;
  }

  // Squared, so the limits compared with it are squared too: 0.05 means about 0.22 units.
  static float DistanceSq(const CKVector3& a, const CKVector3& b) {
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z);
  }

  ListRefs m_Refs;
  CAnimatedNode* m_pNode = nullptr;
};

TEST_F(ChainTest, SweepsTakeWholeSweepsOfFiftySteps) {
  // Joints locked at the identity never reach a target off to the side.
  struct Case {
    std::uint8_t m_u8Joints;
    std::uint32_t m_u32Steps;
  } cases[] = {{3, 48}, {7, 49}, {1, 50}, {50, 50}, {51, 0}};
  // Only whole sweeps over the joints fit in the 50 steps: 3 joints give 16 x 3 = 48, 7 give 7 x 7
  // = 49, and 51 joints do not fit even once.
  for (const Case& c : cases) {
    // Minimum and maximum are both 0 and the limits are enabled, which locks every joint.
    CKIKChain* chain = LoadIK(c.m_u8Joints + 1, c.m_u8Joints, {{0, static_cast<std::uint8_t>(c.m_u8Joints - 1), 0, 0, 1}});
    ASSERT_TRUE(chain->Bind());
    chain->RebuildMatrices(0);
    chain->RebuildPositions(0);
    chain->m_vTarget = {50.0f, 0.5f, 0.0f};
    EXPECT_EQ(chain->SolveSweeps(), 0) << int{c.m_u8Joints};
    EXPECT_EQ(chain->GetLastJointSteps(), c.m_u32Steps) << int{c.m_u8Joints};
  }
}

TEST_F(ChainTest, SolversReachATargetWithinReach) {
  CKIKChain* chain = LoadIK(4, 3, {{0, 2, 0, 0, 0, 0.5f}}, 60);
  chain->m_u8Enabled = 1;
  chain->m_u32Mode = 1;
  chain->m_u32Type = 0;
  // Bone 3 can swing 2 units around bone 1 at (0, 1, 0), and this target is only about 1.58 away.
  chain->m_vTarget = {1.5f, 1.5f, 0.0f};
  m_Clock.Set(1.0f / 30.0f);
  chain->Update(&m_Clock);
  EXPECT_EQ(chain->m_fResult, 1.0f);
  // 48 steps would be all sixteen sweeps of three joints, so a smaller count shows that the solver
  // stopped once it arrived.
  EXPECT_LT(chain->GetLastJointSteps(), 48u);  // solved early
  EXPECT_LT(DistanceSq(chain->m_vEffector, chain->m_vTarget), 0.05f);

  CKIKChain* distance = LoadIK(4, 3, {{0, 2, 0, 0, 0, 0.5f}}, 60);
  distance->m_u8Enabled = 1;
  distance->m_u32Type = 2;
  distance->m_fThreshold = 0.01f;
  distance->m_vTarget = {-1.0f, 2.0f, 0.5f};
  distance->Update(&m_Clock);
  EXPECT_EQ(distance->m_fResult, 1.0f);
  // The squared distance is held to the same 0.01 as the threshold, that is 0.1 units.
  EXPECT_LE(DistanceSq(distance->m_vEffector, distance->m_vTarget), 0.01f);
}

TEST_F(ChainTest, DistanceSolverWithNoIterationsMovesNothing) {
  CKIKChain* chain = LoadIK(4, 3, {{0, 2}}, 0);
  chain->m_u8Enabled = 1;
  chain->m_u32Type = 3;
  chain->m_vTarget = {2.0f, 0.0f, 0.0f};
  // Starts at 1 so that the 0 checked below must have been written by this Update.
  chain->m_fResult = 1.0f;
  m_Clock.Set(1.0f / 30.0f);
  chain->Update(&m_Clock);
  EXPECT_EQ(chain->m_fResult, 0.0f);
  EXPECT_EQ(chain->GetLastJointSteps(), 0u);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(chain->KeyframeRotation(i)->w, 1.0f);
}

TEST_F(ChainTest, JointLimitClampsEnabledAxesOnly) {
  CKIKJointLimit limit;
  limit.m_fMinX = -10.0f, limit.m_fMaxX = 10.0f;
  limit.m_fMinY = -5.0f, limit.m_fMaxY = 5.0f;
  limit.m_fMinZ = 0.0f, limit.m_fMaxZ = 20.0f;
  // Only y is switched off, so its 40 degrees pass although the maximum is 5. The other axes are
  // clamped: x from 30 to 10 and z from -15 to 0.
  limit.m_u8EnableY = 0;
  CKQuaternion q;
  const CKVector3 degrees{30.0f, 40.0f, -15.0f};
  q.SetFromEulerDegrees(&degrees);
  limit.Clamp(&q);
  CKVector3 out;
  q.ToEulerDegrees(&out);
  EXPECT_NEAR(out.x, 10.0f, 0.01f);
  EXPECT_NEAR(out.y, 40.0f, 0.01f);
  EXPECT_NEAR(out.z, 0.0f, 0.01f);
}

TEST_F(ChainTest, LimitStepKeepsTheEndPointsMoveWithinTheAllowedStep) {
  CKIKChain* chain = LoadIK(4, 3, {{0, 2, 0, 0, 0, 0.5f}}, 60);
  chain->m_u8Enabled = 1;
  chain->m_u32Type = 1;  // incremental sweeps
  chain->m_fSpeed = 3.0f;
  chain->m_vTarget = {2.0f, 1.0f, 0.0f};
  m_Clock.Set(0.1f);  // at most 0.3 a frame
  // The end point is a stored value, so the matrices and positions are rebuilt before it is first
  // read.
  ASSERT_TRUE(chain->Bind());
  chain->RebuildMatrices(0);
  chain->RebuildPositions(0);
  CKVector3 before = chain->m_vEffector;
  float previous = DistanceSq(before, chain->m_vTarget);
  for (int frame = 0; frame < 4; ++frame) {
    chain->Update(&m_Clock);
    // Rebuilt again after Update, so the end point measured is that of the pose left in the
    // keyframes.
    chain->RebuildMatrices(0);
    chain->RebuildPositions(0);
    // The slerped pose moves the end point along an arc about a third of the way.
    EXPECT_LT(std::sqrt(DistanceSq(before, chain->m_vEffector)), 0.45f) << frame;
    const float now = DistanceSq(chain->m_vEffector, chain->m_vTarget);
    // Limiting the step must not stall the chain: each frame has to end closer to the target than
    // the one before.
    EXPECT_LT(now, previous) << frame;
    previous = now;
    before = chain->m_vEffector;
  }
}

TEST_F(ChainTest, LookAtTurnsTheFirstLinkAtALimitedRate) {
  CKIKChain* chain = LoadIK(3, 2, {{0, 1}});
  chain->m_u8Enabled = 1;
  chain->m_u32Type = 4;
  chain->m_fSpeed = 0.1f;  // 10 degrees a second
  chain->m_vTarget = {10.0f, 1.0f, 10.0f};  // 45 degrees off bone 1's at axis (+z), level
  // Half a second at 10 degrees a second allows 5 of the 45 degrees.
  m_Clock.Set(0.5f);
  chain->Update(&m_Clock);
  CKVector3 angles;
  chain->KeyframeRotation(0)->ToEulerDegrees(&angles);
  EXPECT_NEAR(angles.x, 0.0f, 0.01f);
  EXPECT_NEAR(angles.y, 5.0f, 0.01f);
  EXPECT_NEAR(angles.z, 0.0f, 1e-4f);

  // A thousand times the earlier speed, so the rate no longer holds the turn back and it settles
  // on the full 45 degrees.
  chain->m_fSpeed = 100.0f;
  for (int frame = 0; frame < 3; ++frame) {
    // The animation brings the pose back each frame; the saved rotation carries the turn.
    *chain->KeyframeRotation(0) = CKQuaternion{};
    // Setting w makes the cleared quaternion the identity.
    chain->KeyframeRotation(0)->w = 1.0f;
    // The matrices must follow the keyframe just reset, or Update would start from the turned pose
    // of the last frame.
    GfxAnimHierarchyUpdateMatrices(chain->GetHierarchy());
    chain->Update(&m_Clock);
  }
  chain->KeyframeRotation(0)->ToEulerDegrees(&angles);
  EXPECT_NEAR(angles.y, 45.0f, 0.05f);

  // Type 4 in mode 1 does nothing.
  chain->m_u32Mode = 1;
  const CKQuaternion turned = *chain->KeyframeRotation(0);
  chain->m_vTarget = {-10.0f, 1.0f, 0.0f};
  chain->Update(&m_Clock);
  EXPECT_EQ(chain->KeyframeRotation(0)->y, turned.y);
}

TEST_F(ChainTest, BadRecordsAndBonesAreRefused) {
  CAnimatedNode* node = MakeSkeleton(4);
  const KwnObjectRef ref = m_Refs.Name(node);
  // Link ranges are inclusive and count from 0, so with 3 links the last valid index is 2.
  struct Case {
    const char* m_szWhat;
    kwn::Bytes m_Record;
  } refused[] = {
      {"last link before the first", IKRecord(ref, 3, {{2, 1}})},
      {"last link outside the links", IKRecord(ref, 3, {{0, 3}})},
      {"record cut off", [&] {
         kwn::Bytes bytes = IKRecord(ref, 3, {{0, 2}});
         // Five bytes are the iteration count and the whole last bone number, so the record ends
         // just after the second bone.
         bytes.resize(bytes.size() - 5);
         return bytes;
       }()},
  };
  for (const Case& c : refused) {
    CKIKChain* chain = Make<CKIKChain>();
    EXPECT_EQ(LoadRecord(chain, c.m_Record, &m_Refs), 0) << c.m_szWhat;
    // A refused record leaves the chain without links, not with part of what was read.
    EXPECT_EQ(chain->GetLinkCount(), 0) << c.m_szWhat;
  }

  // Bones beyond the hierarchy: the chain loads and stays idle.
  CKIKChain* beyond = Make<CKIKChain>();
  // Starting at bone 2, three links need bones 2, 3 and 4, but the skeleton ends at node 3.
  ASSERT_EQ(LoadRecord(beyond, IKRecord(ref, 3, {{0, 2}}, 20, 2), &m_Refs), 1);
  beyond->m_u8Enabled = 1;
  beyond->m_u32Mode = 1;
  beyond->m_vTarget = {2.0f, 0.0f, 0.0f};
  m_Clock.Set(0.1f);
  beyond->Update(&m_Clock);
  EXPECT_FALSE(beyond->Bind());
  EXPECT_EQ(beyond->KeyframeRotation(0), nullptr);

  // A current limit set beyond the sets does nothing.
  CKIKChain* chain = Make<CKIKChain>();
  ASSERT_EQ(LoadRecord(chain, IKRecord(ref, 3, {{0, 2}}), &m_Refs), 1);
  chain->m_u8Enabled = 1;
  chain->m_u32Mode = 1;
  // The record has one set, so 0 is the only valid index.
  chain->m_u8CurrentLimitSet = 1;
  chain->m_vTarget = {2.0f, 0.0f, 0.0f};
  chain->Update(&m_Clock);
  EXPECT_EQ(chain->GetLastJointSteps(), 0u);

  // The node must be an animated node.
  CKIKChain* plain = Make<CKIKChain>();
  ASSERT_EQ(LoadRecord(plain, IKRecord(m_Refs.Name(Make<CNode>()), 3, {{0, 2}}), &m_Refs), 1);
  EXPECT_EQ(plain->GetNode(), nullptr);

  // A paused frame answers its mode.
  m_Clock.Set(0.1f, 2);
  // The clock's second argument is the mode, and Update hands it back as its result.
  EXPECT_EQ(chain->Update(&m_Clock), 2);
}

TEST_F(ChainTest, HierarchyMissingAtLoadIsTakenAtTheFirstUpdate) {
  // The node has no hierarchy yet, so the chain loads without one and has to look again later.
  CAnimatedNode* node = Make<CAnimatedNode>();
  CKIKChain* chain = Make<CKIKChain>();
  ASSERT_EQ(LoadRecord(chain, IKRecord(m_Refs.Name(node), 2, {{0, 1}}), &m_Refs), 1);
  EXPECT_EQ(chain->GetHierarchy(), nullptr);
  EXPECT_EQ(chain->m_u8Enabled, 0);
  CAnimatedNode* skeleton = MakeSkeleton(3);
  // Lends the hierarchy of a second node to the node the chain already refers to.
  node->SetHierarchyAndController(skeleton->GetAnimHierarchy(), nullptr, 1, 0);
  chain->m_u8Enabled = 1;
  chain->m_u32Type = 4;
  chain->m_fSpeed = 1.0f;
  chain->m_vTarget = {10.0f, 1.0f, 10.0f};
  m_Clock.Set(0.1f);
  chain->Update(&m_Clock);
  EXPECT_EQ(chain->GetHierarchy(), skeleton->GetAnimHierarchy());
  // A rotation that is no longer the identity shows that the same Update that took the hierarchy
  // also turned the link.
  EXPECT_NE(chain->KeyframeRotation(0)->w, 1.0f);

  // Save writes the record back (the references as the stream can name them).
  CKMemoryBlock block;
  block.Init(256, 256);
  CKMemoryStream stream;
  stream.SetAccessMode(kAccessReadWrite);
  ASSERT_TRUE(stream.Open(&block, 0, 0));
  ASSERT_EQ(chain->Save(&stream, 0), 1);
  // Equal only because the chain was loaded with the same limits and the default iteration count,
  // and the run-time fields set since then are not part of the record.
  const kwn::Bytes expected = IKRecord(kKwnNullRef, 2, {{0, 1}});
  ASSERT_EQ(stream.Tell(), static_cast<std::int32_t>(expected.size()));
  // The first eight bytes are the two references, so the comparison starts after them.
  EXPECT_EQ(std::memcmp(block.GetData() + 8,
                        expected.data() + 8, expected.size() - 8),
            0);
  stream.Close();
}

// --- animated chains ---

class AimTest : public ChainTest {
 protected:
  // Two bones (1 and 2) aimed through a grid of m breakpoints per angle:
  // pose (row j, column i) of bone k turns about z by 10 i + 100 j degrees.
  CKAnimatedChain* LoadAim(std::vector<float> yaw, std::vector<float> pitch) {
    m_pNode = MakeSkeleton(3);
    CKAnimatedChain* chain = Make<CKAnimatedChain>();
    kwn::KwnBytes r;
    // Only the yaw count is written, so both lists must have the same length.
    r.NullRef().U8(2).Ref(m_Refs.Name(m_pNode)).U32(1).U32(2).U8(static_cast<std::uint8_t>(yaw.size()));
    for (float v : yaw) r.F32(v);
    for (float v : pitch) r.F32(v);
    EXPECT_EQ(LoadRecord(chain, r.Take(), &m_Refs), 1);
    const std::size_t m = yaw.size();
    // One pose per bone, pitch row and yaw column, indexed (k x m + j) x m + i. With m = 3, bone
    // 1, row 2, column 0 is entry 15 and turns by 200 degrees.
    m_Grid.resize(2 * m * m);
    m_Second.resize(2 * m * m);
    for (std::size_t k = 0; k < 2; ++k)
      for (std::size_t j = 0; j < m; ++j)
        for (std::size_t i = 0; i < m; ++i) {
          const CKVector3 turn{0.0f, 0.0f, 10.0f * static_cast<float>(i) + 100.0f * static_cast<float>(j)};
          m_Grid[(k * m + j) * m + i].SetFromEulerDegrees(&turn);
          // The second grid turns about x instead of z, so a blended pose shows which grid it came
          // from.
          const CKVector3 second{10.0f * static_cast<float>(i), 0.0f, 0.0f};
          m_Second[(k * m + j) * m + i].SetFromEulerDegrees(&second);
        }
    return chain;
  }
  void GiveArrays(CKAnimatedChain* chain) {
    // The grids stay owned by the fixture's vectors, which LoadAim fills and resizes, so LoadAim
    // has to run first. The two pose arrays are allocated with one quaternion for each of the two
    // bones.
    chain->m_pPoseGrid = m_Grid.data();
    chain->m_pSecondPoseGrid = m_Second.data();
    chain->m_pBlended = static_cast<CKQuaternion*>(AllocMemory(2 * sizeof(CKQuaternion)));
    chain->m_pPrevious = static_cast<CKQuaternion*>(AllocMemory(2 * sizeof(CKQuaternion)));
    for (int k = 0; k < 2; ++k) {
      chain->m_pPrevious[k] = CKQuaternion{};
      chain->m_pPrevious[k].w = 1.0f;
    }
  }
  // The angle comes back between -180 and 180, so a turn of 220 degrees reads as -140.
  static float TurnZ(const CKQuaternion& q) {
    CKVector3 angles;
    q.ToEulerDegrees(&angles);
    return angles.z;
  }

  std::vector<CKQuaternion> m_Grid, m_Second;
};

TEST_F(AimTest, LoadsWithItsDefaults) {
  CKAnimatedChain* chain = LoadAim({-10, 0, 10}, {-5, 0, 5});
  EXPECT_EQ(chain->GetBoneCount(), 2);
  EXPECT_EQ(chain->GetChainNode(1), 2u);
  EXPECT_EQ(chain->GetPitchBreakpoints()[2], 5.0f);
  EXPECT_EQ(chain->m_i8AimBone, -1);
  EXPECT_EQ(chain->m_fInitialSpeed, 2.0f);
  EXPECT_EQ(chain->m_fMaxSpeed, 2.0f);
  EXPECT_EQ(chain->m_fSpeed, 2.0f);
  EXPECT_EQ(chain->m_u8FlagsA, 0);
  EXPECT_EQ(chain->GetTypeId(), 397u);
  EXPECT_TRUE(chain->IsKindOf(269) && chain->IsKindOf(12));
  EXPECT_EQ(CKIKChain::kTypeId, 333u);
}

TEST_F(AimTest, AimAlongTheReferenceAxisGivesZeroAngles) {
  CKAnimatedChain* chain = LoadAim({-10, 0, 10}, {-5, 0, 5});
  ASSERT_TRUE(chain->Bind());
  chain->m_u8ReferenceBone = 1;
  chain->m_u8FlagsA = kAimFlagDirection;
  // Angles are measured from +z: a direction towards +x gives negative yaw and one towards +y
  // positive pitch. The aims need not have unit length, and the results may lie beyond the grid's
  // 10 degrees because nothing is clamped at this stage.
  struct Case {
    CKVector3 m_vAim;
    float m_fYaw, m_fPitch;
  } cases[] = {
      {{0, 0, 1}, 0.0f, 0.0f},
      {{1, 0, 0}, -90.0f, 0.0f},
      {{-1, 0, 1}, 45.0f, 0.0f},
      {{0, 1, 1}, 0.0f, 45.0f},
      {{0, -1, 1}, 0.0f, -45.0f},
  };
  for (const Case& c : cases) {
    chain->m_vAim = c.m_vAim;
    chain->ComputeAimAngles();
    EXPECT_NEAR(chain->m_fTargetYaw, c.m_fYaw, 0.05f) << c.m_vAim.x << " " << c.m_vAim.y << " " << c.m_vAim.z;
    EXPECT_NEAR(chain->m_fTargetPitch, c.m_fPitch, 0.05f) << c.m_vAim.x << " " << c.m_vAim.y << " " << c.m_vAim.z;
  }
}

TEST_F(AimTest, FindCellClampsToTheGridEdges) {
  CKAnimatedChain* chain = LoadAim({-10, 0, 10, 30}, {0, 1, 2, 3});
  // Four breakpoints make cells 0 to 2, and the fraction is the position within the cell: 20 lies
  // between 10 and 30, so it is cell 2 at 0.5. An angle on an inner breakpoint belongs to the cell
  // below it, as 0 gives cell 0 at 1.0. Angles outside are pulled to the edge and flagged.
  struct Case {
    float m_fAngle;
    std::uint32_t m_u32Cell;
    float m_fFraction, m_fAngleAfter;
    bool m_bClamped;
  } cases[] = {
      {-20, 0, 0.0f, -10, true}, {-10, 0, 0.0f, -10, false}, {-5, 0, 0.5f, -5, false},
      {0, 0, 1.0f, 0, false},    {20, 2, 0.5f, 20, false},   {30, 2, 1.0f, 30, false},
      {45, 2, 1.0f, 30, true},
  };
  for (const Case& c : cases) {
    // Cleared each time so that the flag from a clamped case cannot carry over to the next.
    chain->m_u8FlagsB = 0;
    // The outputs start at values no case expects, so one that is not written shows up.
    float angle = c.m_fAngle, fraction = -1.0f;
    std::uint32_t cell = 99;
    chain->FindCell(&angle, chain->GetYawBreakpoints(), &cell, &fraction);
    EXPECT_EQ(cell, c.m_u32Cell) << c.m_fAngle;
    EXPECT_FLOAT_EQ(fraction, c.m_fFraction) << c.m_fAngle;
    EXPECT_EQ(angle, c.m_fAngleAfter) << c.m_fAngle;
    EXPECT_EQ((chain->m_u8FlagsB & kAimFlagClamped) != 0, c.m_bClamped) << c.m_fAngle;
  }
}

TEST_F(AimTest, AnglesBeyondTheGridGiveTheLastCell) {
  CKAnimatedChain* chain = LoadAim({-10, 0, 10}, {-5, 0, 5});
  GiveArrays(chain);
  // With the owner's angles flag, the two targets set below are used as they are instead of being
  // computed from an aim direction.
  chain->m_u8FlagsA = kAimFlagAiming | kAimFlagOwnerAngles;
  chain->m_fTargetYaw = 50.0f;
  chain->m_fTargetPitch = 50.0f;
  m_Clock.Set(0.1f);
  chain->Update(&m_Clock);
  // The stored target itself is lowered to the last breakpoint, and a clamped target does not
  // count as reached.
  EXPECT_EQ(chain->m_fTargetYaw, 10.0f);
  EXPECT_EQ(chain->m_fCurrentPitch, 5.0f);
  EXPECT_NE(chain->m_u8FlagsB & kAimFlagClamped, 0);
  EXPECT_EQ(chain->m_u8FlagsA & kAimFlagReached, 0);
  // The last column and row: 10 x 2 + 100 x 2 degrees.
  EXPECT_NEAR(TurnZ(*chain->KeyframeRotation(0)), 220.0f - 360.0f, 0.05f);
  EXPECT_NEAR(TurnZ(chain->m_pPrevious[1]), 220.0f - 360.0f, 0.05f);

  // Inside the grid the target is reached and flagged.
  chain->m_fTargetYaw = 5.0f;
  chain->m_fTargetPitch = 0.0f;
  chain->Update(&m_Clock);
  EXPECT_NE(chain->m_u8FlagsA & kAimFlagReached, 0);
  // Yaw 5 is halfway between columns 1 and 2 and pitch 0 is row 1: 10 x 1.5 + 100 = 115.
  EXPECT_NEAR(TurnZ(*chain->KeyframeRotation(1)), 115.0f, 0.05f);
}

TEST_F(AimTest, TheTwoGridsBlendInTheirOrders) {
  CKAnimatedChain* chain = LoadAim({0, 10}, {0, 10});
  GiveArrays(chain);
  // EvaluateBlend is called here without Update, so the chain has to be bound by hand.
  ASSERT_TRUE(chain->Bind());
  chain->m_fTargetYaw = 5.0f;
  chain->m_fTargetPitch = 5.0f;
  chain->m_u8FlagsA = kAimFlagSecondGrid;
  chain->m_fSecondWeight = 1.0f;
  chain->EvaluateBlend();
  // The second grid alone: halfway between 0 and 10 degrees about x.
  CKVector3 angles;
  chain->m_pBlended[0].ToEulerDegrees(&angles);
  EXPECT_NEAR(angles.x, 5.0f, 0.05f);
  EXPECT_NEAR(angles.z, 0.0f, 0.05f);
  // Weight 0 leaves the first grid alone: halfway on both angles gives 10 x 0.5 + 100 x 0.5 = 55
  // degrees about z.
  chain->m_fSecondWeight = 0.0f;
  chain->EvaluateBlend();
  EXPECT_NEAR(TurnZ(chain->m_pBlended[0]), 55.0f, 0.05f);
}

TEST_F(AimTest, SmoothAimApproachesAtTheGrowingSpeed) {
  CKAnimatedChain* chain = LoadAim({-180, 180}, {-180, 180});
  GiveArrays(chain);
  chain->m_u8FlagsA = kAimFlagAiming | kAimFlagOwnerAngles | kAimFlagSmooth;
  chain->m_u8FlagsB = kAimFlagCapturePose;
  chain->m_fAcceleration = 10.0f;
  chain->m_fMaxSpeed = 4.0f;
  chain->m_fInitialSpeed = 1.0f;
  m_Clock.Set(0.1f);
  float previous = 0.0f, previousSpeed = 0.0f;
  for (int frame = 0; frame < 4; ++frame) {
    chain->m_fTargetYaw = 160.0f;
    chain->m_fTargetPitch = 0.0f;
    chain->Update(&m_Clock);
    // Speeds are in radians a second while the stored angles are in degrees, hence the conversion.
    const float moved = (chain->m_fCurrentYaw - previous) * 0.01745329f;
    EXPECT_NEAR(moved, 0.1f * chain->m_fSpeed, 1e-4f) << frame;
    EXPECT_GE(chain->m_fSpeed, previousSpeed) << frame;
    // The speed grows from 1 to 2 and then 4, where the maximum holds it. The four frames turn 0.2
    // + 3 x 0.4 = 1.4 radians, about 80 of the 160 degrees, so the target is not yet reached.
    EXPECT_EQ(chain->m_fSpeed, frame == 0 ? 2.0f : 4.0f) << frame;
    EXPECT_LE(chain->m_fSpeed, 4.0f);
    EXPECT_EQ(chain->m_u8FlagsA & kAimFlagReached, 0);
    previous = chain->m_fCurrentYaw;
    previousSpeed = chain->m_fSpeed;
  }
  EXPECT_EQ(chain->m_u8FlagsB & kAimFlagCapturePose, 0);
  for (int frame = 0; frame < 20; ++frame) chain->Update(&m_Clock);
  // An exact match: the last step ends on the target instead of overshooting it. Arriving also
  // sets the speed back to its initial value.
  EXPECT_EQ(chain->m_fCurrentYaw, 160.0f);
  EXPECT_NE(chain->m_u8FlagsA & kAimFlagReached, 0);
  EXPECT_EQ(chain->m_fSpeed, 1.0f);

  // Returning to the animation clears its flag when the angles arrive.
  chain->m_u8FlagsA = kAimFlagReturning;
  chain->m_fTargetYaw = 0.0f;
  for (int frame = 0; frame < 30; ++frame) chain->Update(&m_Clock);
  EXPECT_EQ(chain->m_u8FlagsA & kAimFlagReturning, 0);
  EXPECT_EQ(chain->m_fCurrentYaw, 0.0f);
}

TEST_F(AimTest, NothingHappensWithoutGridsOrBreakpoints) {
  CKAnimatedChain* chain = LoadAim({0, 10}, {0, 10});
  chain->m_u8FlagsA = kAimFlagAiming | kAimFlagOwnerAngles;
  chain->m_fTargetYaw = 10.0f;
  m_Clock.Set(0.1f);
  // Update still answers 1 when it has no grids to blend.
  EXPECT_EQ(chain->Update(&m_Clock), 1);  // no grids yet
  ASSERT_TRUE(chain->Bind());
  EXPECT_EQ(chain->KeyframeRotation(0)->w, 1.0f);

  // A cell needs two breakpoints, so with a single one there is nothing to blend and the pose
  // stays as it was.
  CKAnimatedChain* single = LoadAim({0}, {0});
  GiveArrays(single);
  single->m_u8FlagsA = kAimFlagAiming | kAimFlagOwnerAngles;
  single->Update(&m_Clock);
  ASSERT_TRUE(single->Bind());
  EXPECT_EQ(single->KeyframeRotation(0)->w, 1.0f);
  EXPECT_EQ(single->m_u8FlagsA & kAimFlagReached, 0);

  // Hold eases the previous pose towards the animation by the hold factor.
  GiveArrays(chain);
  chain->m_u8FlagsA = kAimFlagAiming | kAimFlagHold;
  chain->m_fHoldFactor = 0.5f;
  const CKVector3 turn{0.0f, 0.0f, 40.0f};
  // The animation's pose is the identity, so a factor of 0.5 takes the previous 40 degrees halfway
  // back, to 20.
  chain->m_pPrevious[0].SetFromEulerDegrees(&turn);
  chain->Update(&m_Clock);
  EXPECT_NEAR(TurnZ(*chain->KeyframeRotation(0)), 20.0f, 0.05f);
}

}  // namespace
}  // namespace animtest
