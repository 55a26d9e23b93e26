// The explosion: its data record and what bad records do, the timed parts,
// the hit sphere, the debris launches and the placement messages.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "fx/explosion.h"
#include "fx/fx_service.h"
#include "fx/shock_wave.h"
#include "fx/spark.h"
#include "game/enemies/projectile.h"
#include "input_logic/vibration.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/bounding_volume.h"
#include "tests/support/byte_stream.h"
#include "tests/support/collision_world.h"
#include "tests/support/fx_table.h"
#include "tests/render/effects/effects_fixture.h"
#include "tests/support/recording_projectile_type.h"

namespace {

using playcore_test::FxRecordingNode;
using playcore_test::FxTable;
using playcore_test::FxTestData;
using EffectNode = FxRecordingNode<710>;

// A bare object that stands in as holder, damage source and shooter. The tests compare only its
// address, so it needs no behaviour of its own; its type number 711 differs from the 710 of
// EffectNode.
class ExplosionHolder : public CKObject {
  K_CLASS(ExplosionHolder, CKObject, kFamilyLogic, 711)
};

// A clock frozen at one step size. All three step entries get the same value, so the node advances
// equally whichever of them it reads.
struct StepClock : CKClock {
  explicit StepClock(float step) {
    Run();
    m_afStep[0] = m_afStep[1] = m_afStep[2] = step;
  }
};

// Runs the callable with the given log configuration and returns what it wrote to stderr. The
// capture must end before the text can be read, and the configuration is reset last so that later
// tests do not inherit it.
template <class F>
std::string ExplosionCaptureLog(const char* config, F&& run) {
  os::SetLogConfigForTest(config);
  ::testing::internal::CaptureStderr();
  run();
  std::string text = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  return text;
}

// A node with one slot per kind given, taken from a table of its own and held by `holder`.
class Explosion : public fxtest::EffectTest {
 protected:
  // The service registers itself as the current one when it is made. The assertion stops the test
  // at once if another instance answers, because the later takes would then go to the wrong
  // service.
  void SetUp() override {
    EffectTest::SetUp();
    m_pFx = Make<CKSrvFx>();
    ASSERT_EQ(CKSrvFx::Get(), m_pFx);
  }
  // Builds the slots, loads the table into the service and takes the node for the holder. The
  // table offers one explosion node and one effect node, so a second effect that starts while the
  // first runs finds none free.
  void Take(const std::vector<std::uint32_t>& slotKinds) {
    std::vector<ExplosionPartSlot> slots;
    for (std::uint32_t kind : slotKinds) {
      ExplosionPartSlot slot;
      slot.m_u32Kind = kind;
      // A debris slot names the accessor, not the projectile type behind it. That is why the
      // accessor may receive its object after the slots are filled.
      slot.m_pResource = kind == kExplosionPartDebris ? &m_DebrisAccessor : nullptr;
      slots.push_back(slot);
    }
    m_Node.SetSlots(slots);
    m_DebrisAccessor.SetObject(&m_Type);
    m_Table.Add(CKExplosionNodeFx::kTypeId, 0, &m_Node).Add(EffectNode::kTypeId, 0, &m_Effect);
    ASSERT_TRUE(m_Table.LoadInto(m_pFx));
    ASSERT_EQ(m_pFx->TakeFree(&m_Data, &m_Holder), &m_Node);
  }
  // Adds a part to the data and sets its start time in seconds. Kinds from the shock wave upwards
  // get the shared effect data; the lower kinds keep their values in the part itself.
  ExplosionPart* Part(std::uint32_t kind, float start) {
    ExplosionPart* part = m_Data.CreatePart(kind);
    part->m_fStartTime = start;
    if (kind >= kExplosionPartShockWave) part->m_pEffect = &m_EffectData;
    return part;
  }
  // Steps the node directly, without the service, so a test knows exactly how many updates it
  // received. Ten frames at the default step are one second.
  void Run(std::uint32_t frames, float step = 0.1f) {
    StepClock clock(step);
    for (std::uint32_t i = 0; i < frames; ++i) m_Node.Update(&clock);
  }
  // Adds up the slots' fired marks. A slot is marked even when its part could start nothing, so
  // this can exceed the number of effects that really started.
  std::uint32_t FiredCount() const {
    std::uint32_t fired = 0;
    for (const ExplosionPartSlot& slot : m_Node.GetSlots()) fired += slot.m_u8Fired;
    return fired;
  }

  CKSrvFx* m_pFx = nullptr;
  FxTable m_Table;
  CKExplosionFxData m_Data;
  CKExplosionNodeFx m_Node;
  EffectNode m_Effect;
  FxTestData m_EffectData;
  ExplosionHolder m_Holder;
  playcore_test::RecordingProjectileType m_Type;
  CKSrvFxParticlesAccessor m_DebrisAccessor;  // an accessor whose object is the projectile type
};

TEST_F(Explosion, PartsAtZeroFireAtDetonationAndTheNodeStopsOnceTheDurationHasPassed) {
  m_Data.m_fDuration = 0.25f;
  m_EffectData.m_u32NodeType = EffectNode::kTypeId;
  Part(kExplosionPartEffect, 0.0f);
  Part(kExplosionPartEffect2, 0.0f);
  Take({kExplosionPartEffect, kExplosionPartEffect2});
  // Parts with start time zero fire inside this call, before any update. The checks below
  // therefore need no frame to pass.
  m_Node.Detonate(&m_Holder, 0, nullptr);
  EXPECT_EQ(FiredCount(), 2u) << "both at once";
  EXPECT_EQ(m_Effect.m_u32Starts, 1u) << "the second finds no free node";
  EXPECT_EQ(m_Effect.GetState(), FxNodeState::kRunning) << "started for the explosion and given back";
  m_Node.Release(&m_Holder);
  EXPECT_EQ(m_Node.GetState(), FxNodeState::kRunning) << "runs on unowned";
  // The three updates test the elapsed times 0, 0.1 and 0.2 against 0.25 and only then add their
  // step. The fourth finds 0.3 and stops, and since the holder has released the node, it becomes
  // free and not merely idle.
  Run(3);
  EXPECT_FALSE(m_Node.IsIdle()) << "0.3 s passed, but the check comes before the step";
  Run(1);
  EXPECT_EQ(m_Node.GetState(), FxNodeState::kFree);
}

TEST_F(Explosion, APartAfterTheDurationStillFiresAndKeepsTheNodeRunning) {
  m_Data.m_fDuration = 0.1f;
  m_EffectData.m_u32NodeType = EffectNode::kTypeId;
  // The start time lies between two frames, 0.5 and 0.6, so rounding in the summed steps cannot
  // decide when the part fires.
  Part(kExplosionPartEffect, 0.55f);
  Take({kExplosionPartEffect});
  m_Node.Detonate(&m_Holder, 0, nullptr);
  Run(5);
  EXPECT_FALSE(m_Node.IsIdle());
  EXPECT_EQ(FiredCount(), 0u);
  Run(1);
  EXPECT_EQ(FiredCount(), 1u) << "at 0.6 s";
  // The duration of 0.1 s is long over, but the node could not stop while a part was waiting. With
  // the part fired at 0.6 s, the next update finds both conditions met.
  Run(1);
  EXPECT_TRUE(m_Node.IsIdle());
}

TEST_F(Explosion, ASecondDetonateRestartsTheTimeAndFiresEveryPartAgain) {
  m_Data.m_fDuration = 1.0f;
  m_EffectData.m_u32NodeType = EffectNode::kTypeId;
  Part(kExplosionPartEffect, 0.0f);
  Take({kExplosionPartEffect});
  m_Node.Detonate(&m_Holder, 7, &m_Holder);
  Run(3);
  // The effect node is made free by hand: it is stopped, and the assignment replaces its flags so
  // that only the idle one remains. Otherwise the second detonation would find no free node and
  // the start count would stay at 1.
  m_Effect.Stop();
  m_Effect.m_u8Flags = CKNodeFx::kFlagIdle;
  m_Node.Detonate(&m_Holder, 0, nullptr);
  EXPECT_EQ(m_Node.GetElapsed(), 0.0f);
  EXPECT_EQ(m_Effect.m_u32Starts, 2u);
  EXPECT_EQ(m_Node.GetDetonationCount(), 2u);
  // The first detonation passed a target and the second passed null, so the old target must not
  // survive the restart.
  EXPECT_EQ(m_Node.GetDebrisTarget(), nullptr);
  // After the release the same object is no longer the holder, and its detonation is ignored: the
  // count stays at 2.
  m_Node.Release(&m_Holder);
  m_Node.Detonate(&m_Holder, 0, nullptr);
  EXPECT_EQ(m_Node.GetDetonationCount(), 2u) << "only the holder of the taken node";
}

TEST_F(Explosion, TenDebrisStartATenthHigherEachAtTheSpeedAndBiasWithinRange) {
  m_Data.m_fDuration = 0.0f;
  ExplosionPart* debris = Part(kExplosionPartDebris, 0.0f);
  debris->m_u32DebrisCount = 10;
  debris->m_DebrisDirection = CKVector3(0.0f, 2.0f, 0.0f);
  // With no spread the launch direction is exact, so the vector of length 2 must come out as (0,
  // 1, 0). The test sets no speed, so the range of 4 to 6 checked below comes from the part's
  // defaults.
  debris->m_DebrisSpread = CKVector3(0.0f, 0.0f, 0.0f);
  Take({kExplosionPartDebris});
  // The position must be set before the detonation because the debris is launched inside that
  // call. From y = 2 the launch heights run from 2.1 for the first piece to 3.0 for the tenth.
  m_Node.SetPosition(CKVector3(1.0f, 2.0f, 3.0f), &m_Holder);
  m_Node.Detonate(&m_Holder, 0, nullptr);
  ASSERT_EQ(m_Type.GetLaunchCount(), 10u);
  for (std::uint32_t i = 0; i < 10; ++i) {
    const playcore_test::RecordingProjectileType::Shot* shot = m_Type.GetLaunch(i);
    ASSERT_NE(shot, nullptr);
    EXPECT_NEAR(shot->m_vPoint.y, 2.0f + 0.1f * static_cast<float>(i + 1), 1e-5f) << i;
    EXPECT_EQ(shot->m_vPoint.x, 1.0f);
    EXPECT_NEAR(shot->m_vDirection.y, 1.0f, 1e-6f) << "normalised";
    EXPECT_GE(shot->m_fSpeed, 4.0f);
    EXPECT_LE(shot->m_fSpeed, 6.0f);
    EXPECT_EQ(shot->m_pShooter, &m_Holder);
    EXPECT_FALSE(shot->m_bOriented) << "no orientation";
  }
}

TEST_F(Explosion, WithoutADamageSourceNoSphereIsTakenAndWithAllFiftyInUseItRunsWithoutOne) {
  collision_world::ServiceScope collision;
  ASSERT_TRUE(collision.Started());
  m_Data.m_fDuration = 1.0f;
  m_Data.m_fMaxRadius = 5.0f;
  m_Data.m_fGrowthRate = 1.0f;
  // No slots are needed: the hit sphere depends on the damage source and the data's radius values,
  // not on a part.
  Take({});
  m_Node.Detonate(&m_Holder, 0, nullptr);
  EXPECT_EQ(m_Node.GetHitSphere(), nullptr) << "no source";
  EXPECT_EQ(m_Node.GetHitRadius(), 0.1f);

  // With a source: the sphere carries the source, kind and mask from the start radius.
  m_Node.SetDamageSource(&m_Holder, &m_Holder);
  m_Node.SetDamageKind(3, &m_Holder);
  m_Node.SetDamageMask(0x240, &m_Holder);
  m_Node.SetPosition(CKVector3(4.0f, 0.0f, 0.0f), &m_Holder);
  // Detonating again while the node runs is enough to take a sphere, now that a source is set.
  // Position, kind and mask are set beforehand because the sphere is checked before any update.
  m_Node.Detonate(&m_Holder, 0, nullptr);
  CKDynBSphereProjectile* sphere = m_Node.GetHitSphere();
  ASSERT_NE(sphere, nullptr);
  EXPECT_EQ(sphere->m_fRadius, 0.1f);
  EXPECT_EQ(sphere->m_u8VolumeFlags & 0x2C, 0x2C) << "colliding, transient, moving";
  EXPECT_EQ(sphere->m_pOwner, &m_Holder);
  EXPECT_EQ(sphere->m_u8VolumeByte, 3);
  EXPECT_EQ(sphere->m_u16VolumeWord, 0x240);
  EXPECT_EQ(sphere->m_vCurrentCentre.x, 4.0f);
  Run(1);
  EXPECT_NEAR(m_Node.GetHitRadius(), 0.1f + 4.9f * 0.1f, 1e-5f) << "a tenth of the way in 0.1 s";
  // Stopping returns the sphere to the service, which still owns its memory. The saved pointer can
  // therefore be used to see that the in-use flag is gone.
  m_Node.Stop();
  EXPECT_EQ(m_Node.GetHitSphere(), nullptr) << "given back at the stop";
  EXPECT_EQ(sphere->m_u8VolumeFlags & kVolumeInUse, 0);

  // Every sphere of the service in use.
  std::vector<CKDynBSphereProjectile*> taken;
  while (CKDynBSphereProjectile* s = collision.Get()->TakeProjectileSphere()) taken.push_back(s);
  m_Node.Release(&m_Holder);
  ASSERT_EQ(m_pFx->TakeFree(&m_Data, &m_Holder), &m_Node);
  // The source is set again so that a missing sphere can only come from the empty pool and not
  // from a missing source.
  m_Node.SetDamageSource(&m_Holder, &m_Holder);
  m_Node.Detonate(&m_Holder, 0, nullptr);
  EXPECT_EQ(m_Node.GetHitSphere(), nullptr);
  EXPECT_TRUE(m_Node.IsDetonated());
  Run(1);
  EXPECT_EQ(m_Node.GetHitRadius(), 0.1f) << "the radius only grows with a sphere";
  // The spheres go back while the collision service still exists; it ends with the scope at the
  // close of the test.
  for (CKDynBSphereProjectile* s : taken) s->Release();
}

TEST_F(Explosion, GrowthRateZeroKeepsTheStartRadiusAndATightMarginSwitchesTheSphereOff) {
  collision_world::ServiceScope collision;
  ASSERT_TRUE(collision.Started());
  struct Case {
    const char* name;
    float growth, margin;
    float radius;
    bool colliding;
  };
  // In the second case the limit is 2.0 - 1.95 = 0.05, below the start radius of 0.1. The sphere
  // has no room to grow, so it stays at 0.1 and stops colliding, but the node keeps it.
  const Case cases[] = {
      {"growth rate 0", 0.0f, 0.0f, 0.1f, true},
      {"margin at maximum - 0.1", 1.0f, 1.95f, 0.1f, false},
  };
  // Five seconds outlast the 0.3 s that each case runs, so the node is still running when its
  // sphere is checked.
  m_Data.m_fDuration = 5.0f;
  m_Data.m_fMaxRadius = 2.0f;
  Take({});
  for (const Case& c : cases) {
    m_Data.m_fGrowthRate = c.growth;
    m_Data.m_fRadiusMargin = c.margin;
    m_Node.SetDamageSource(&m_Holder, &m_Holder);
    m_Node.Detonate(&m_Holder, 0, nullptr);
    Run(3);
    ASSERT_NE(m_Node.GetHitSphere(), nullptr) << c.name;
    EXPECT_NEAR(m_Node.GetHitRadius(), c.radius, 1e-6f) << c.name;
    EXPECT_EQ((m_Node.GetHitSphere()->m_u8VolumeFlags & kVolumeColliding) != 0, c.colliding) << c.name;
  }
  m_Node.Stop();
}

TEST_F(Explosion, ASlotThatDoesNotMatchItsPartIsSkippedLoggedOnceAndStillCountsAsFired) {
  m_Data.m_fDuration = 0.0f;
  m_EffectData.m_u32NodeType = EffectNode::kTypeId;
  Part(kExplosionPartEffect, 0.0f);
  // Slots and parts are paired by index. The only part is an effect and meets the debris slot at
  // index 0; the matching slots at 1 and 2 have no part, so nothing starts.
  Take({kExplosionPartDebris, kExplosionPartEffect, kExplosionPartEffect});
  const std::string log = ExplosionCaptureLog("warn", [&] {
    m_Node.Detonate(&m_Holder, 0, nullptr);
    // The updates run inside the capture, so a message repeated on later frames would show up in
    // the log.
    Run(2);
  });
  EXPECT_EQ(m_Effect.m_u32Starts, 0u);
  EXPECT_EQ(m_Type.GetLaunchCount(), 0u);
  // Equal first and last positions mean at most one message. They are also equal when there is
  // none, which is why the next check is needed.
  EXPECT_EQ(log.find("does not match"), log.rfind("does not match")) << log;
  EXPECT_NE(log.find("does not match"), std::string::npos);
  EXPECT_TRUE(m_Node.IsIdle()) << "three slots fired or skipped, one part: stopped";
}

TEST_F(Explosion, SetDirectionWritesCrossProductsAndDropsTheTypeBits) {
  Take({});
  m_Node.SetDirection(CKVector3(0.0f, 0.0f, 2.0f), &m_Holder);
  // A reference to the node's own matrix, so the checks after the later calls see the new values
  // without fetching it again.
  const CKMatrix& m = m_Node.GetMatrix();
  EXPECT_EQ(m.at.z, 1.0f);
  EXPECT_EQ(m.right.x, 1.0f) << "(0, 1, 0) x at";
  EXPECT_EQ(m.up.y, 1.0f);
  EXPECT_EQ(m.type & kGfxMatrixIdentityType, 0u);
  // Straight up, the cross product of (0, 1, 0) with the direction would be zero. The node then
  // starts from (1, 0, 0): up becomes (0, 0, -1), and right comes out as (1, 0, 0).
  m_Node.SetDirection(CKVector3(0.0f, 1.0f, 0.0f), &m_Holder);
  EXPECT_EQ(m.up.z, -1.0f) << "at x (1, 0, 0) along the up axis";
  EXPECT_EQ(m.right.x, 1.0f);
  m_Node.SetDirection(CKVector3(3.0f, 0.0f, 0.0f), nullptr);
  EXPECT_EQ(m.at.y, 1.0f) << "not the holder";
}

TEST_F(Explosion, TheShockWaveHitValueGoesToTheFirstShockWavePartWithData) {
  CKShockWaveFxData wave;
  EXPECT_FALSE(m_Data.SetShockWaveHitValue(5)) << "no part";
  // The first shock-wave part has no data and must be passed over, not end the search. The value
  // 31 lands in the second part's data.
  m_Data.CreatePart(kExplosionPartShockWave);
  m_Data.CreatePart(kExplosionPartShockWave)->m_pEffect = &wave;
  EXPECT_TRUE(m_Data.SetShockWaveHitValue(31));
  EXPECT_EQ(wave.GetHitValue(), 31u);
}

TEST_F(Explosion, PlacementMessagesWithoutAPlacementOrAFreeNodeAnswerZeroAndDoNothing) {
  Take({});
  // The message parameter is the address of an object pointer. Here that address is valid and the
  // pointer in it is null.
  CKBase* none = nullptr;
  EXPECT_EQ(m_Data.HandleMessage(CKExplosionFxData::kMsgPlace, &none), 0);
  EXPECT_EQ(m_Data.HandleMessage(CKExplosionFxData::kMsgPlaceOnObject, &none), 0);
  EXPECT_EQ(m_Node.GetDetonationCount(), 0u);
  CKBase* object = &m_Holder;
  EXPECT_EQ(m_Data.HandleMessage(CKExplosionFxData::kMsgPlaceOnObject, &object), 0) << "the node is held";
  EXPECT_EQ(m_Node.GetDetonationCount(), 0u);
  // Released and stopped, the node is free for the data to take. The answer is 0 whether or not an
  // explosion was placed, so only the detonation count tells the cases apart.
  m_Node.Release(&m_Holder);
  m_Node.Stop();
  EXPECT_EQ(m_Data.HandleMessage(CKExplosionFxData::kMsgPlaceOnObject, &object), 0);
  EXPECT_EQ(m_Node.GetDetonationCount(), 1u) << "an object without a scene node: at the identity";
  EXPECT_EQ(m_Node.GetState(), FxNodeState::kRunning) << "given back by the data";
  EXPECT_EQ(m_Data.HandleMessage(0x1B01, nullptr), 1);
}

// The level record: every kind's payload in its order, then the start time.
kwn::KwnBytes ExplosionRecord(playcore_test::ListRefs* refs, CKBase* effect, CKBase* sounds, std::uint32_t count) {
  // The part count is written as given, but three parts always follow. A larger count thus makes a
  // record that promises more than it holds.
  kwn::KwnBytes bytes;
  kwn::FxDataHead(bytes, 3).F32(2.0f).F32(0.5f).F32(0.25f).F32(4.0f);
  if (sounds != nullptr)
    bytes.Ref(refs->Name(sounds));
  else
    bytes.NullRef();
  bytes.NullRef().U8(2).U32(count);
  // Kind 0: speed, bias, sizes, counts, emitter size, direction, bias, force, size biases.
  bytes.U32(0).F32(7.0f).F32(1.0f).F32(1.0f).F32(2.0f).F32(3.0f).F32(4.0f).U32(12).U32(3);
  // Twelve rising values fill four vectors, so a shifted read shows at once: emitter size starts
  // at 0, direction at 3, its bias at 6 and force at 9, which puts force z at 11.
  for (int i = 0; i < 12; ++i) bytes.F32(static_cast<float>(i));
  bytes.F32(0.1f).F32(0.2f).F32(0.3f).F32(0.4f).F32(0.0f);
  bytes.U32(1).U32(4).F32(6.0f).F32(0.5f).F32(0.0f).F32(1.0f).F32(0.0f).F32(0.1f).F32(0.0f).F32(0.1f).F32(0.2f);
  bytes.U32(2).Ref(refs->Name(effect)).F32(0.3f);
  return bytes;
}

TEST_F(Explosion, TheRecordLoadsEveryKindAndBadCountsKindsOrReferencesAreRefused) {
  playcore_test::ListRefs refs;
  CKShockWaveFxData wave;
  FxTestData other;
  CKExplosionFxData self;  // not a sound list: refused, kept null
  {
    playcore_test::ByteStream stream;
    ASSERT_TRUE(stream.Open(ExplosionRecord(&refs, &wave, nullptr, 3).Take(), &refs));
    CKExplosionFxData data;
    ASSERT_EQ(data.Load(&stream.m_Stream, kModeLevel), 1);
    // Nothing may be left over: a kind read too short would shift whatever follows it in the
    // stream.
    EXPECT_EQ(stream.m_Stream.GetRemaining(), 0);
    EXPECT_EQ(data.GetEventKey(), 3);
    EXPECT_EQ(data.m_fDuration, 2.0f);
    EXPECT_EQ(data.m_fMaxRadius, 4.0f);
    EXPECT_EQ(data.m_u8Flags, 2);
    ASSERT_EQ(data.GetPartCount(), 3u);
    const ParticleOverrides& burst = data.GetPart(0)->m_Overrides;
    EXPECT_EQ(burst.m_fSpeed, 7.0f);
    EXPECT_EQ(burst.m_fEndHeight, 4.0f);
    EXPECT_EQ(burst.m_u32EmissionCount, 12u);
    EXPECT_EQ(burst.m_EmitterSize.x, 0.0f);
    EXPECT_EQ(burst.m_Direction.x, 3.0f);
    EXPECT_EQ(burst.m_Force.z, 11.0f);
    EXPECT_EQ(burst.m_fEndHeightBias, 0.4f);
    // The record holds no such value; loading sets these flags itself.
    EXPECT_EQ(burst.m_u32Flags, 0x1FFu) << "every override applies";
    EXPECT_EQ(data.GetPart(1)->m_u32DebrisCount, 4u);
    EXPECT_EQ(data.GetPart(1)->m_DebrisSpread.z, 0.1f);
    EXPECT_EQ(data.GetPart(1)->m_fStartTime, 0.2f);
    EXPECT_EQ(data.GetPart(2)->m_pEffect, &wave);
    EXPECT_EQ(data.GetPart(2)->m_fStartTime, 0.3f);
  }
  struct Case {
    const char* name;
    kwn::Bytes record;
    bool loads;
    bool waveKept;
  };
  kwn::KwnBytes badKind;
  kwn::FxDataHead(badKind, 3).F32(1).F32(0).F32(0).F32(1).NullRef().NullRef().U8(0).U32(1).U32(6).U32(0).F32(0);
  const Case cases[] = {
      {"a count the stream cannot hold", ExplosionRecord(&refs, &wave, nullptr, 40).Take(), false, false},
      {"a fourth part cut off", ExplosionRecord(&refs, &wave, nullptr, 4).U32(1).Take(), false, false},
      {"kind 6", badKind.Take(), false, false},
      {"a shock-wave part naming other data: the part is disabled",
       ExplosionRecord(&refs, &other, nullptr, 3).Take(), true, false},
      {"a sound list of the wrong kind", ExplosionRecord(&refs, &wave, &self, 3).Take(), true, true},
  };
  for (const Case& c : cases) {
    playcore_test::ByteStream stream;
    ASSERT_TRUE(stream.Open(c.record, &refs));
    CKExplosionFxData data;
    // Starts at a value the test never accepts, so a load that did not run cannot pass for a
    // refusal.
    std::int32_t result = -1;
    const std::string log =
        ExplosionCaptureLog("warn", [&] { result = data.Load(&stream.m_Stream, kModeLevel); });
    EXPECT_EQ(result, c.loads ? 1 : 0) << c.name;
    EXPECT_FALSE(log.empty()) << c.name;
    if (c.loads) {
      EXPECT_EQ(data.GetPart(2)->m_pEffect, c.waveKept ? &wave : nullptr) << c.name;
      EXPECT_EQ(data.m_pSounds, nullptr) << c.name;
    } else {
      // A refused record leaves no parts behind, not even those read before the fault was met.
      EXPECT_EQ(data.GetPartCount(), 0u) << c.name;
    }
  }
}

TEST_F(Explosion, ADebrisCountBeyondTheCeilingIsTakenAsTheCeilingAndLogged) {
  playcore_test::ListRefs refs;
  kwn::KwnBytes record;
  kwn::FxDataHead(record, 3).F32(1).F32(0).F32(0).F32(1).NullRef().NullRef().U8(0).U32(1);
  // The largest 32-bit count, then speed, bias, direction, spread and start time. The count is cut
  // to 256 and the record still loads, unlike a part count that is too large.
  record.U32(kExplosionPartDebris).U32(0xFFFFFFFFu).F32(1).F32(0).F32(0).F32(1).F32(0).F32(0).F32(0).F32(0).F32(0);
  playcore_test::ByteStream stream;
  ASSERT_TRUE(stream.Open(record.Take(), &refs));
  CKExplosionFxData data;
  std::int32_t result = -1;
  const std::string log = ExplosionCaptureLog("warn", [&] { result = data.Load(&stream.m_Stream, kModeLevel); });
  ASSERT_EQ(result, 1);
  ASSERT_EQ(data.GetPartCount(), 1u);
  EXPECT_EQ(data.GetPart(0)->m_u32DebrisCount, 256u) << "a data count bounds a loop per detonation";
  EXPECT_NE(log.find("debris"), std::string::npos);
}

}  // namespace
