// Bird cages over a real beacon service: three birds stacked and the middle
// one freed (the top one settling, the volumes off until it lands), the last
// bird of a cage (the empty cage neither shown again nor found), an untracked
// zone refilling on a recount, the emptied events and the delayed completion,
// and the animated models following the nearest drawn birds.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "camera/camera_service.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/memory.h"
#include "game/mechanisms/beacon_bits.h"
#include "game/mechanisms/bird_cage.h"
#include "game/mechanisms/srv_beacon.h"
#include "render/bounding_volume.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"
#include "tests/support/beacon_world.h"
#include "tests/support/collision_world.h"
#include "tests/support/gfx_engine_scope.h"

namespace {

// Time moves only when a test calls Step, and only on channel 0; the other channels and GetTime
// stay at zero, so a result depends on nothing but the steps given.
class CageClock : public CKClock {
 public:
  CageClock() {
    for (std::uint32_t i = 0; i < kClockChannelCount; ++i) m_afTotal[i] = m_afPrevious[i] = m_afStep[i] = 0.0f;
    m_fLastTime = -1.0f;
  }
  float GetTime() override { return 0.0f; }
  // Returns the clock itself so that a call can go straight into an Update argument. The step
  // holds until the next call replaces it, while the total keeps adding up.
  CageClock* Step(float step) {
    m_afTotal[0] += step;
    m_afStep[0] = step;
    return this;
  }
};

// A scene node whose draw stamp a test sets.
class CageNode : public CSGBranch {
 public:
  // A node counts as drawn this frame when its stamp equals GetRenderFrameStamp(). The animated
  // model test sets that value for drawn birds and 0 for undrawn ones.
  void Stamp(std::uint16_t stamp) { m_u16FrameStamp = stamp; }
};

// One cage to build: its place in world units, its zone index, the bird count it starts with or
// refills to, and the count still live in the beacon's state bits. Both counts must fit in three
// bits, so 7 is the highest.
struct CageBeacon {
  float x, z;
  std::uint32_t zone, initial, live;
};

// A bird cage group with small pools, wired by hand instead of loaded. There are only two cage
// hooks, so a third beacon has to wait until one of them is recycled, and only four animated
// models for ten birds, so they have to be shared out by distance.
struct BirdCageWorld : ::testing::Test {
  static constexpr std::uint32_t kModels = 10;
  static constexpr std::uint32_t kCages = 2;
  static constexpr std::uint32_t kBirds = 2;
  static constexpr float kStep = 0.4f, kVolumeHeight = 0.25f, kFall = 1.0f;

  void SetUp() override {
    m_pCamera = std::make_unique<CKSrvCamera>();  // a zero frustum: every sphere is seen
    m_pFormerCamera = g_pYellowPages->m_pSrvCamera;
    g_pYellowPages->m_pSrvCamera = m_pCamera.get();
    m_pFormerLife = g_pYellowPages->m_pServiceLife;
    g_pYellowPages->m_pServiceLife = nullptr;
    m_Zones[1].m_u32Flags |= CKHkZqBirdZone::kFlagUntracked;
    m_Group.m_u32ZoneCount = 2;
    m_Group.m_u8OtherZoneCount = 2;
    m_Group.m_ppZones = static_cast<CKHkZqBirdZone**>(AllocZeroedMemory(2, sizeof(CKHkZqBirdZone*)));
    m_Group.m_ppZones[0] = &m_Zones[0];
    m_Group.m_ppZones[1] = &m_Zones[1];
    m_Group.m_afStackStep[1] = kStep;
    m_Group.m_afVolumeHeight[1] = kVolumeHeight;
    m_Group.m_fFallSpeed = kFall;
    m_Group.m_fCruiseSpeed = 2.0f;
    m_Group.m_fSpeedRampRate = 10.0f;
    m_Group.m_u8DistanceMode = 1;
    m_Group.m_fRadius = 60.0f;
    std::vector<CKBase*> models, volumes, animated, birds, cages;
    for (std::uint32_t i = 0; i < kModels; ++i) {
      models.push_back(&m_Models[i]);
      volumes.push_back(&m_Volumes[i]);
    }
    for (std::uint32_t i = 0; i < 4; ++i) animated.push_back(&m_Animated[i]);
    for (std::uint32_t i = 0; i < kBirds; ++i) {
      m_Birds[i].m_pNode = &m_BirdNodes[i];
      m_Birds[i].m_pSpawner = &m_Group;
      // Birds and cages start asleep because they are free pool members. A recycled cage gets the
      // same flag back, which the emptied cage test checks.
      m_Birds[i].m_u32Flags |= kLifeAsleep;
      birds.push_back(&m_Birds[i]);
    }
    for (std::uint32_t i = 0; i < kCages; ++i) {
      m_Cages[i].m_pSpawner = &m_Group;
      m_Cages[i].m_u32Flags |= kLifeAsleep;
      cages.push_back(&m_Cages[i]);
    }
    // Each pool starts full, and its m_u32Top is the number of members still free: it drops by one
    // when a bird is woken and reaches 0 when all four animated models are out.
    m_Group.m_aModels[1].Assign(models.data(), kModels, &m_Group);
    m_Group.m_Volumes.Assign(volumes.data(), kModels, &m_Group);
    m_Group.m_AnimatedModels.Assign(animated.data(), 4, &m_Group);
    m_Group.m_Birds.Assign(birds.data(), kBirds, &m_Group);
    m_Group.m_Hooks.Assign(cages.data(), kCages, &m_Group);
  }
  void TearDown() override {
    // The camera is owned by this fixture and dies with it, so the former pointer must go back or
    // the yellow pages would keep a dangling one for the next test.
    g_pYellowPages->m_pSrvCamera = m_pFormerCamera;
    g_pYellowPages->m_pServiceLife = m_pFormerLife;
  }

  // One cluster of set 0 with the cage beacons (3 state bits each).
  bool Build(const std::vector<CageBeacon>& cages) {
    kwn::BeaconEntrySpec entry;
    entry.m_u32Count = static_cast<std::uint32_t>(cages.size());
    entry.m_u8BitsPerBeacon = 3;
    entry.m_Owner = m_World.AddObject(&m_Group);
    // Eight bytes hold the 64 state bits passed to BuildOneCluster, enough for 21 cages of three
    // bits.
    kwn::Bytes bits(8, 0);
    for (std::size_t i = 0; i < cages.size(); ++i) {
      const CageBeacon& c = cages[i];
      // Positions are stored in tenths, so x 3.0 is written as 30. The last byte packs the zone
      // above the three bits of the initial count: zone 1 with 2 birds gives 1 << 3 | 2 = 10.
      kwn::AppendBeacon8(entry.m_Beacons, static_cast<std::int16_t>(c.x * 10.0f), 0, static_cast<std::int16_t>(c.z * 10.0f),
                         0, static_cast<std::uint8_t>(c.zone << 3 | c.initial));
      // The live counts lie end to end, so cage 2 starts at bit 6.
      WriteBeaconBits(bits.data(), c.live, 3 * i, 3);
    }
    if (!m_World.BuildOneCluster(entry, CKGrpZqBirdCage::kCageTypeKey, 64, bits)) return false;
    m_Group.OnStart();
    // After this first update the hooks are bound to beacons, so the tests can call CageAt as soon
    // as Build returns.
    m_Group.Update(m_Clock.Step(0.02f));
    return true;
  }

  static CKBeaconRef Beacon(std::uint16_t i) { return CKBeaconRef{0, 0, 0, i}; }
  // Reads the count kept for the beacon, not the one in a hook, so it also works for a cage that
  // has no hook at the moment.
  static std::uint32_t Count(std::uint16_t i) {
    std::uint32_t count = 0;
    CKGrpZqBirdCage::ReadBirdCount(Beacon(i), &count);
    return count;
  }
  // Gives null when no hook is bound to the beacon. Hooks are reused, so a pointer kept across a
  // recycle may later stand for another cage; ask again after the group updates.
  CKHkZqBirdCage* CageAt(std::uint16_t i) {
    for (auto& cage : m_Cages)
      if (cage.m_BeaconRef == Beacon(i)) return &cage;
    return nullptr;
  }
  static float Y(const CSGLeaf* node) { return node->GetModellingMatrix()->pos.y; }
  static bool Active(const CKBoundingVolume* volume) { return (volume->m_u8VolumeFlags & kVolumeActive) != 0; }

  // Members are constructed in declaration order, so this one must stay first: it starts the
  // engine before the scopes, nodes and volumes below are built.
  struct EngineFirst {
    EngineFirst() { InitEngineOnce(); }
  } m_Engine;
  playcore_test::GfxEngineScope m_Gfx;
  collision_world::ServiceScope m_Collision;
  std::unique_ptr<CKSrvCamera> m_pCamera;
  CKService* m_pFormerCamera = nullptr;
  CKServiceLife* m_pFormerLife = nullptr;
  playcore_test::BeaconWorld m_World;
  CageNode m_Models[kModels];
  CKBoundingSphere m_Volumes[kModels];
  CageNode m_Animated[4];
  CageNode m_BirdNodes[kBirds];
  CKHkZqBird m_Birds[kBirds];
  CKHkZqBirdCage m_Cages[kCages];
  CKHkZqBirdZone m_Zones[2];
  // Declared after the models, volumes, birds, cages and zones it points to, so it is destroyed
  // before them.
  CKGrpZqBirdCage m_Group;
  CageClock m_Clock;
};

}  // namespace

TEST_F(BirdCageWorld, FreeingTheMiddleBirdSettlesTheTopOneWithTheVolumesOffUntilItLands) {
  ASSERT_TRUE(Build({{0.0f, 5.0f, 0, 3, 3}, {3.0f, 5.0f, 0, 1, 1}}));
  CKHkZqBirdCage* cage = CageAt(0);
  ASSERT_NE(cage, nullptr);
  ASSERT_EQ(cage->m_u8BirdCount, 3);
  // With a step of 0.4 the birds stand at 0, 0.4 and 0.8, and their volumes at 0.25, 0.65 and
  // 1.05.
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(Y(cage->m_apModels[i]), i * kStep);
    EXPECT_FLOAT_EQ(Y(cage->m_apVolumes[i]), i * kStep + kVolumeHeight);
    EXPECT_TRUE(Active(cage->m_apVolumes[i]));
    EXPECT_FALSE(cage->m_apModels[i]->IsFrozen());
  }
  CSGLeaf* top = cage->m_apModels[2];
  cage->ReleaseBird(1, CKVector3{0.0f, 0.0f, 0.0f});
  EXPECT_EQ(cage->m_u8BirdCount, 2);
  EXPECT_EQ(Count(0), 2u) << "the beacon keeps the count";
  EXPECT_EQ(cage->m_apModels[1], top) << "the birds above move down one slot";
  EXPECT_FALSE(Active(cage->m_apVolumes[0]));
  EXPECT_FALSE(Active(cage->m_apVolumes[1]));
  EXPECT_EQ(m_Group.m_Birds.m_u32Top, kBirds - 1) << "a flying bird was woken";
  EXPECT_EQ(m_Group.m_fEventTimer, CKGrpZqBirdCage::kCompletionDelay);
  // The top bird drops at the fall speed to its new place; the volumes follow and come back on landing.
  cage->Update(m_Clock.Step(0.1f));
  // The top bird keeps its model and its old height of 0.8 when it changes slot, then falls 1.0 x
  // 0.1 in this step, to 0.7.
  EXPECT_NEAR(Y(top), 2 * kStep - 0.1f, 1e-5f);
  EXPECT_NEAR(Y(cage->m_apVolumes[1]), Y(top) + kVolumeHeight, 1e-5f);
  EXPECT_FALSE(Active(cage->m_apVolumes[1]));
  // The remaining 0.3 takes about three more steps. The limit of six leaves room for rounding and
  // ends the loop if the bird never lands.
  for (int i = 0; i < 6 && (cage->m_u32Flags & CKHkZqBirdCage::kFlagSettling); ++i) cage->Update(m_Clock.Step(0.1f));
  EXPECT_FALSE(cage->m_u32Flags & CKHkZqBirdCage::kFlagSettling);
  EXPECT_FLOAT_EQ(Y(top), kStep);
  EXPECT_TRUE(Active(cage->m_apVolumes[0]));
  EXPECT_TRUE(Active(cage->m_apVolumes[1]));
  // The aim point is the slot nearest in height to the hero.
  EXPECT_FLOAT_EQ(cage->GetAimPoint(CKVector3{0.0f, 5.0f, 0.0f}).y, kStep + kVolumeHeight);
  // Two birds are left, with volumes at 0.25 and 0.65: a hero at height 5 aims at the upper one, a
  // hero at -5 at the lower.
  EXPECT_FLOAT_EQ(cage->GetAimPoint(CKVector3{0.0f, -5.0f, 0.0f}).y, kVolumeHeight);
}

TEST_F(BirdCageWorld, AnEmptiedCageIsNeitherShownAgainNorFound) {
  ASSERT_TRUE(Build({{0.0f, 5.0f, 0, 3, 3}, {3.0f, 5.0f, 0, 1, 1}, {40.0f, 0.0f, 1, 2, 2}}));
  CKHkZqBirdCage* cage = CageAt(1);
  ASSERT_NE(cage, nullptr);
  CKVector3 nearest;
  // From x 4, z 5 the cages lie 1, 4 and about 36 away, so cage 1 is nearest until it is emptied,
  // and then cage 0.
  ASSERT_TRUE(m_Group.FindNearestCage(CKVector3{4.0f, 0.0f, 5.0f}, &nearest));
  EXPECT_FLOAT_EQ(nearest.x, 3.0f);
  cage->ReleaseBird(0, CKVector3{1.0f, 0.0f, 0.0f});
  EXPECT_EQ(Count(1), 0u);
  EXPECT_FALSE(m_Group.CanSpawnAt(Beacon(1)));
  ASSERT_TRUE(m_Group.FindNearestCage(CKVector3{4.0f, 0.0f, 5.0f}, &nearest));
  EXPECT_FLOAT_EQ(nearest.x, 0.0f) << "the emptied cage is not found";
  // The order matters: the cage's own update gives its hook back, and only then can the group's
  // update hand that hook to cage 2, which had none.
  cage->Update(m_Clock.Step(0.02f));
  EXPECT_TRUE(cage->m_BeaconRef.IsNone()) << "an empty cage recycles itself";
  EXPECT_TRUE(cage->m_u32Flags & kLifeAsleep);
  m_Group.Update(m_Clock.Step(0.02f));
  ASSERT_NE(CageAt(2), nullptr) << "its hook went to the next cage";
  EXPECT_EQ(CageAt(1), nullptr);
  EXPECT_EQ(CageAt(2)->m_u8BirdCount, 2);
}

TEST_F(BirdCageWorld, AnUntrackedZoneRefillsOnARecount) {
  ASSERT_TRUE(Build({{40.0f, 0.0f, 1, 2, 2}, {3.0f, 5.0f, 0, 1, 1}}));
  CKHkZqBirdCage* cage = CageAt(0);
  ASSERT_NE(cage, nullptr);
  // The upper bird goes first, so slot 0 is still filled for the second release.
  cage->ReleaseBird(1, CKVector3{0.0f, 0.0f, 0.0f});
  cage->ReleaseBird(0, CKVector3{0.0f, 0.0f, 0.0f});
  EXPECT_EQ(Count(0), 0u);
  EXPECT_TRUE(m_Zones[1].IsEmptied());
  EXPECT_EQ(m_Zones[1].m_EmptiedEvents.GetFireCount(), 1u);
  // The refill count comes from the low three bits of the beacon's own byte, which releases do not
  // change; only the live state bits had dropped to 0.
  m_Group.Recount(0);
  EXPECT_EQ(Count(0), 2u) << "back to the initial count";
  EXPECT_EQ(Count(1), 1u) << "a tracked zone without a game structure keeps its count";
  EXPECT_FALSE(m_Zones[1].IsEmptied());
}

TEST_F(BirdCageWorld, TheEmptiedEventsFireOnceAndTheCompletionTwoSecondsAfterTheLastRelease) {
  ASSERT_TRUE(Build({{0.0f, 5.0f, 0, 2, 2}, {3.0f, 5.0f, 0, 1, 1}}));
  CKHkZqBirdCage* first = CageAt(0);
  CKHkZqBirdCage* second = CageAt(1);
  ASSERT_TRUE(first && second);
  first->ReleaseBird(0, CKVector3{0.0f, 0.0f, 0.0f});
  m_Group.Update(m_Clock.Step(1.5f));
  // Slot 0 again: the first release moved the other bird down into it.
  first->ReleaseBird(0, CKVector3{0.0f, 0.0f, 0.0f});
  // The first cage is empty, but the second still holds a bird of zone 0, so the zone is not
  // emptied yet.
  EXPECT_EQ(m_Zones[0].m_EmptiedEvents.GetFireCount(), 0u);
  // Three seconds have passed since the first release but only 1.5 since the second, so the
  // completion is still 0.5 s away.
  m_Group.Update(m_Clock.Step(1.5f));
  EXPECT_EQ(m_Group.m_CompletionEvents.GetFireCount(), 0u) << "a new release restarts the delay";
  second->ReleaseBird(0, CKVector3{0.0f, 0.0f, 0.0f});
  EXPECT_EQ(m_Zones[0].m_EmptiedEvents.GetFireCount(), 1u);
  EXPECT_TRUE(m_Zones[0].IsEmptied());
  // The last release set the delay to 2 s again: 1.9 s leaves 0.1, and the next step of 0.2 passes
  // it.
  m_Group.Update(m_Clock.Step(1.9f));
  EXPECT_EQ(m_Group.m_CompletionEvents.GetFireCount(), 0u);
  m_Group.Update(m_Clock.Step(0.2f));
  EXPECT_EQ(m_Group.m_CompletionEvents.GetFireCount(), 1u);
  m_Group.Update(m_Clock.Step(3.0f));
  EXPECT_EQ(m_Group.m_CompletionEvents.GetFireCount(), 1u);
  EXPECT_EQ(m_Zones[0].m_EmptiedEvents.GetFireCount(), 1u) << "once";
}

TEST_F(BirdCageWorld, FourAnimatedModelsGoToTheFourNearestOfTenDrawnBirds) {
  // No cages are built, so all ten models are still in the pool for the test to take.
  ASSERT_TRUE(Build({}));
  // Ten birds in use at x 1..10 from the camera, all drawn this frame.
  std::vector<CageNode*> birds;
  for (std::uint32_t i = 0; i < kModels; ++i) birds.push_back(static_cast<CageNode*>(m_Group.m_aModels[1].Pop()));
  // Puts bird i at xs[i], brings its world matrix up to date and marks it as drawn. It has to run
  // again after each change to xs.
  const auto place = [&](const std::vector<float>& xs) {
    for (std::uint32_t i = 0; i < kModels; ++i) {
      birds[i]->SetIdentity();
      birds[i]->GetModellingMatrix()->pos = GfxV3d{xs[i], 0.0f, 0.0f};
      birds[i]->RefreshWorldMatrix(true);
      birds[i]->Stamp(GetRenderFrameStamp());
    }
  };
  // Lists the birds that carry an animated model, sorted because it does not matter which model
  // went to which bird. A model without a bird as parent adds nothing.
  const auto animatedParents = [&] {
    std::vector<int> at;
    for (auto& model : m_Animated)
      for (std::uint32_t i = 0; i < kModels; ++i)
        if (model.GetParent() == birds[i]) at.push_back(static_cast<int>(i));
    std::sort(at.begin(), at.end());
    return at;
  };
  std::vector<float> xs = {5, 1, 9, 3, 7, 2, 10, 4, 8, 6};
  place(xs);
  m_Group.UpdateAnimatedModels(m_Clock.Step(0.02f));
  EXPECT_EQ(animatedParents(), (std::vector<int>{1, 3, 5, 7})) << "x 1, 3, 2 and 4";
  EXPECT_EQ(m_Group.m_AnimatedModels.m_u32Top, 0u);
  // Bird 3 (x 3) flies off and bird 9 (x 6) comes nearest: the model moves in the same frame.
  xs[3] = 30.0f;
  xs[9] = 0.5f;
  place(xs);
  m_Group.UpdateAnimatedModels(m_Clock.Step(0.02f));
  // The nearest are now x 0.5, 1, 2 and 4, at indexes 9, 1, 5 and 7. No model was free, so bird 9
  // can only get one that another bird gives up.
  EXPECT_EQ(animatedParents(), (std::vector<int>{1, 5, 7, 9}));
  // Birds not drawn this frame take no model.
  for (auto* bird : birds) bird->Stamp(0);
  m_Group.UpdateAnimatedModels(m_Clock.Step(0.02f));
  EXPECT_EQ(animatedParents(), (std::vector<int>{}));
  // All four models are back in the pool, not just detached from their birds.
  EXPECT_EQ(m_Group.m_AnimatedModels.m_u32Top, 4u);
}
