// Level 1's crate carries a physics-object hook with spark and dust emitters. Nothing moves the
// crate, so the hook stays quiet; driven here with a velocity and contacts of the test's, it
// queues its points on the crate's emitters.
#include <gtest/gtest.h>

#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/px_object.h"
#include "gfx/world/particles/particle_advanced.h"
#include "physics/bodies/px_body.h"
#include "physics/bodies/px_parts.h"
#include "render/node_fx.h"
#include "tests/app/scripted_sample.h"
#include "tools/samplegame/physics.h"

namespace {

constexpr std::uint32_t kPxDriveFrame = 120;

struct PxObjectSeen {
  std::uint32_t frames = 0;
  std::uint32_t quietPoints = 0;
  bool wired = false;  // the hook names the crate body and two particle nodes
  std::uint32_t sparks = 0, dust = 0;
  CKVector3 spark{0, 0, 0};
};
PxObjectSeen g_pxSeen;

std::uint32_t PxQueued(const CParticlesNodeFx* node) { return node != nullptr ? node->GetQueuedPoints() : 0; }

// Sets the crate moving along x at 3 with one contact against the world under it and two ground
// groups, runs the hook once, and puts the crate back as it was.
void PxDrive(CKHkPxObject* hook) {
  CKPxBody* body = hook->m_pBody;
  auto* report = new CKPxConstraintReport();
  CKPxReportRecord* record = report->m_Constraints.Grow();
  PxWriteContact(record, CKPxContactRecord{CKVector3(0.0f, -0.5f, 0.0f), nullptr, CKVector3(0, 0, 0)});
  report->m_u16RecordCount = 1;
  report->m_au16Settings[0] = 3;
  report->m_au16Runtime[2] = 0;
  report->m_au16Runtime[1] = 2;
  for (std::uint32_t slot = 0; slot < 2; ++slot)
    PxWriteContact(report->m_aSlots[slot].Grow(), CKPxContactRecord{CKVector3(0.5f, -0.5f, 0.0f), nullptr, {}});
  const CKVector3 velocity = body->m_vLinearVelocity;
  const std::uint32_t flags = body->m_u32Flags;
  CKPxConstraintReport* kept = body->m_pConstraintReport;
  body->m_vLinearVelocity = CKVector3(3.0f, 0.0f, 0.0f);
  body->m_u32Flags |= kPxBodyConstraintReport;
  body->m_pConstraintReport = report;
  hook->Update(nullptr);
  g_pxSeen.sparks = PxQueued(hook->m_pBodyParticles);
  g_pxSeen.dust = PxQueued(hook->m_pGroundParticles);
  if (g_pxSeen.sparks > 0) {
    const float* p = hook->m_pBodyParticles->GetPointList()->m_pfPositions;
    g_pxSeen.spark = CKVector3(p[0], p[1], p[2]);
  }
  body->m_vLinearVelocity = velocity;
  body->m_u32Flags = flags;
  body->m_pConstraintReport = kept;
  delete report;
}

class PxObjectWatch : public CKZqGameManager {
  K_CLASS(PxObjectWatch, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKBase* object = SampleLevelObject(kFamilyHook, CKHkPxObject::kClassId, 0);
    if (object == nullptr || !object->IsKindOf(CKHkPxObject::kTypeId)) return;
    auto* hook = static_cast<CKHkPxObject*>(object);
    g_pxSeen.wired = hook->m_pBody != nullptr && hook->m_pBodyParticles != nullptr &&
                     hook->m_pGroundParticles != nullptr && hook->m_pBody->m_pWorldMatrix != nullptr;
    if (!g_pxSeen.wired) return;
    ++g_pxSeen.frames;
    if (g_pxSeen.frames == kPxDriveFrame) {
      PxDrive(hook);
      return;
    }
    if (g_pxSeen.frames > kPxDriveFrame) return;
    hook->Update(frame);
    g_pxSeen.quietPoints += PxQueued(hook->m_pBodyParticles) + PxQueued(hook->m_pGroundParticles);
  }
};

using SamplePxObject = playcore_test::ScriptedSample;

TEST_F(SamplePxObject, TheCrateStaysQuietUntilItsBodyMoves) {
  g_pxSeen = PxObjectSeen{};
  Play<PxObjectWatch>("", kPxDriveFrame + 5);
  ASSERT_TRUE(g_pxSeen.wired) << "the hook names the crate body and its two emitters";
  EXPECT_GE(g_pxSeen.frames, kPxDriveFrame);
  EXPECT_EQ(g_pxSeen.quietPoints, 0u) << "a still crate emits nothing";
  EXPECT_EQ(g_pxSeen.sparks, 1u) << "its contact against the world, at 3 above the threshold";
  EXPECT_EQ(g_pxSeen.dust, 2u) << "one ground entry in each of two groups";
  // The point the crate's centre plus the contact point, in the emitter's frame (standing at the crate).
  EXPECT_NEAR(g_pxSeen.spark.y, -0.5f, 1e-4f);
  EXPECT_NEAR(g_pxSeen.spark.x, 0.0f, 1e-4f);
}

}  // namespace
