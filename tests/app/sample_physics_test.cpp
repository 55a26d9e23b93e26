// Level 1's physics objects are loaded data only: over 300 frames the crate's
// body keeps its loaded matrix, velocities and flags, and level start logs
// what the level holds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "physics/bodies/px_body.h"
#include "physics/bodies/px_joint.h"
#include "platform/os/log.h"
#include "tests/app/scripted_sample.h"
#include "tools/samplegame/physics.h"

namespace {

// Samples one physics body after each game update and checks that the samples never change.
// CrateWatch::Update appends copies to the global g_crate while Play runs, and the test reads them
// once Play has returned. The first sample is held against the sample game's constants, and the
// whole list is then held against that first sample.
struct CrateFrame {
  CKMatrix world;
  CKVector3 velocity, spin;
  std::uint32_t flags;
  bool jointed;
};
std::vector<CrateFrame> g_crate;

class CrateWatch : public CKZqGameManager {
  K_CLASS(CrateWatch, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKBase* object = SampleLevelObject(kFamilyLogic, CKPxBody::kClassId, 0);
    // Updates that find no such body add no sample, so an index in g_crate can lag behind the
    // frame number.
    if (!object || !object->IsKindOf(CKPxBody::kTypeId)) return;
    const auto* body = static_cast<const CKPxBody*>(object);
    if (!body->m_pWorldMatrix) return;
    // The count is tested first, so element 0 is read only when the array holds exactly one joint.
    const bool jointed = body->m_Joints.m_u32Count == 1 && body->m_Joints.m_pData[0] &&
                         body->m_Joints.m_pData[0]->IsKindOf(CKPxFixedJoint::kTypeId);
    // The matrix is copied by value; a kept pointer would make every sample show the body's latest
    // state.
    g_crate.push_back({*body->m_pWorldMatrix, body->m_vLinearVelocity, body->m_vAngularVelocity, body->m_u32Flags,
                       jointed});
  }
};

using SamplePhysics = playcore_test::ScriptedSample;

TEST_F(SamplePhysics, TheCrateStaysAsLoadedAndLevelStartCountsTheObjects) {
  g_crate.clear();
  os::SetLogConfigForTest("warn,physics=debug");
  ::testing::internal::CaptureStderr();
  Play<CrateWatch>("", 300);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  EXPECT_NE(log.find("physics: 2 bodies, 1 joints, 2 shapes"), std::string::npos) << log;
  // Of 300 frames up to 10 may go unsampled; stopping here also keeps front() off an empty vector.
  ASSERT_GE(g_crate.size(), 290u);
  const CrateFrame& first = g_crate.front();
  EXPECT_EQ(first.world.pos.x, sample::kCrateX);
  EXPECT_EQ(first.world.pos.y, sample::kCrateY);
  EXPECT_EQ(first.world.pos.z, sample::kCrateZ);
  EXPECT_EQ(first.flags, 0x2u);
  EXPECT_TRUE(first.jointed) << "the fixed joint is in the crate's joint array";
  for (std::size_t i = 0; i < g_crate.size(); ++i) {
    const CrateFrame& f = g_crate[i];
    // Bytes are compared, so even a change from 0.0 to -0.0 fails.
    ASSERT_EQ(std::memcmp(&f.world, &first.world, sizeof(CKMatrix)), 0) << "frame " << i;
    ASSERT_EQ(std::memcmp(&f.velocity, &first.velocity, sizeof(CKVector3)), 0) << "frame " << i;
    ASSERT_EQ(std::memcmp(&f.spin, &first.spin, sizeof(CKVector3)), 0) << "frame " << i;
    ASSERT_EQ(f.flags, first.flags) << "frame " << i;
  }
}

}  // namespace
