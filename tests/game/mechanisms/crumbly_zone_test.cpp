// Crumbly zones: the hit dispatch and damage, shakes, linked zones, messages,
// commands, path boxes, the record, and the dust component's queues.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

#include "camera/camera_service.h"
#include "core/game/game_manager.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/mechanisms/crumbly_zone.h"
#include "game/mechanisms/meca_group.h"
#include "render/bounding_volume.h"
#include "render/node_fx.h"
#include "render/sg_node.h"
#include "tests/support/byte_stream.h"
#include "tests/support/crumbly_zone_writer.h"
#include "tests/support/gfx_engine_scope.h"

namespace {

using Zone = CKHkCrumblyZone;

// A clock that stands still. Total, previous and step hold the same value in each channel, so it
// doesn't matter which channel the updated object reads. Passing the same instance to Update again
// means one more frame of that length.
class ZoneClock : public CKClock {
 public:
  explicit ZoneClock(float step) {
    for (std::uint32_t i = 0; i < kClockChannelCount; ++i) m_afTotal[i] = m_afPrevious[i] = m_afStep[i] = step;
    m_fLastTime = -1.0f;
  }
  float GetTime() override { return 0.0f; }
};

// Just enough of a game manager to be instantiated. The deleting destructor does nothing because
// the tests keep the object on the stack.
class ZoneGame : public CKGameManager {
 public:
  std::uint32_t GetFamily() const override { return kFamilyManager; }
  std::uint32_t GetClassId() const override { return 2114; }
  void DeletingDestructor(std::uint32_t) override {}
};

// Reads the modelling matrix and returns a copy, so a position taken before an update can be
// compared with the one after it.
CKVector3 NodeAt(const CNode& node) {
  const CKMatrix* m = node.GetModellingMatrix();
  return CKVector3{m->pos.x, m->pos.y, m->pos.z};
}

// A zone with its two looks; 3 hit points, strong damage 2, weak damage 1, no camera test.
struct ZoneParts {
  // The looks are attached before AfterLoad, and the hit points, damages and shake values are
  // written after it, so loading can't overwrite them. Activate comes last, once the zone is
  // complete. Only the position of the intact node's matrix is replaced; its other parts stay as
  // the node had them.
  ZoneParts() {
    CKMatrix place = *intact.GetModellingMatrix();
    place.pos = GfxV3d{2.0f, 1.0f, 5.0f};
    intact.SetMatrix(&place);
    zone.m_pIntactNode = &intact;
    zone.m_pCrumbledNode = &crumbled;
    zone.AfterLoad(kModeLevel);
    zone.m_u32Flags &= ~kLifeOwnerOff;  // its sector is on
    zone.m_u16MaxHitPoints = zone.m_u16HitPoints = 3;
    zone.m_u16StrongDamage = 2;
    zone.m_u16WeakDamage = 1;
    zone.m_fShakeDuration = 0.5f;
    zone.m_fJitterAmplitude = 0.4f;
    zone.m_fJitterSpeed = 2.0f;
    zone.Activate();
  }
  // Declared first, so it is built before the nodes and destroyed after them.
  playcore_test::GfxEngineScope gfx;  // the nodes' frames
  CNode intact, crumbled;
  Zone zone;
};

// The caller's vector owns the sphere. It holds unique_ptrs, so the returned raw pointer stays
// valid when a second hitter makes the vector grow, and it dies with the vector.
CKBoundingSphere* Hitter(std::vector<std::unique_ptr<CKBoundingSphere>>* keep, std::uint8_t type, std::uint16_t bits) {
  keep->push_back(std::make_unique<CKBoundingSphere>());
  keep->back()->m_u8VolumeByte = type;
  keep->back()->m_u16VolumeWord = bits;
  return keep->back().get();
}

constexpr std::uint16_t kStrong = Zone::kVolumeStrongHit, kWeak = Zone::kVolumeWeakHit;

TEST(CrumblyZone, HitsByVolumeTypeAndBits) {
  // One hit on a fresh zone. `config` and `hook` are or-ed into the zone's two flag words,
  // `hitPoints` is the count before the hit, and `nearRadius` goes into the camera values.
  struct Case {
    const char* name;
    std::uint8_t type;
    std::uint16_t bits;
    std::uint32_t config, hook;
    std::uint16_t hitPoints;
    float nearRadius;  // below 0: no camera test; the tests have no camera, so a test never passes
    std::uint16_t expectHitPoints;
    bool expectShaking;
  };
  // The expected counts follow from the damages in ZoneParts: a weak hit takes 3 to 2 and a strong
  // one 3 to 1, while a strong hit on 1 leaves 0 and not a wrapped count. A hit that crumbles
  // doesn't also shake.
  const Case cases[] = {
      {"first strong hit on 1 hit point crumbles", 1, kStrong, Zone::kCfgType1Strong, 0, 1, -1.0f, 0, false},
      {"a crumbling hit out of view does nothing", 1, kStrong, Zone::kCfgType1Strong, 0, 1, 0.0f, 1, false},
      {"type 1 weak", 1, kWeak, Zone::kCfgType1Weak, 0, 3, -1.0f, 2, true},
      {"type 1 strong refused falls back to weak", 1, kStrong | kWeak, Zone::kCfgType1Weak, 0, 3, -1.0f, 2, true},
      {"type 2 strong", 2, kStrong, Zone::kCfgType2Strong, 0, 3, -1.0f, 1, true},
      {"type 2 without its bits", 2, kStrong | kWeak, Zone::kCfgType1Strong | Zone::kCfgType1Weak, 0, 3, -1.0f, 3,
       false},
      {"type 5 strong through hook bit 13", 5, kStrong, 0, Zone::kHookType5Strong, 3, -1.0f, 1, true},
      {"type 4 never", 4, kStrong | kWeak, ~0u, 0, 3, -1.0f, 3, false},
      {"no hit bit", 1, 0, Zone::kCfgType1Strong | Zone::kCfgType1Weak, 0, 3, -1.0f, 3, false},
      {"hook bit 30 shakes without damage", 1, kStrong, Zone::kCfgType1Strong, Zone::kHookNoDamage, 1, -1.0f, 1, true},
  };
  for (const Case& c : cases) {
    ZoneParts parts;
    Zone& zone = parts.zone;
    // The row with all config bits would otherwise start the zone with its shaking bit set, and
    // the check below couldn't tell that from a shake started by the hit.
    zone.m_u32Config |= c.config & ~Zone::kCfgShaking;
    zone.m_u32Flags |= c.hook;
    zone.m_u16HitPoints = c.hitPoints;
    zone.m_afCamera[2] = c.nearRadius;
    std::vector<std::unique_ptr<CKBoundingSphere>> keep;
    zone.OnHit(Hitter(&keep, c.type, c.bits));
    EXPECT_EQ(zone.m_u16HitPoints, c.expectHitPoints) << c.name;
    EXPECT_EQ((zone.m_u32Config & Zone::kCfgShaking) != 0, c.expectShaking) << c.name;
    // Exactly one look may be live: at 0 hit points the intact node is frozen and the crumbled one
    // is not, and with points left it is the other way round.
    EXPECT_EQ(parts.crumbled.IsFrozen(), c.expectHitPoints != 0) << c.name << ": the crumbled look";
    EXPECT_EQ(parts.intact.IsFrozen(), c.expectHitPoints == 0) << c.name << ": the intact look";
  }
}

// The camera test: a crumbling hit crumbles only a zone whose sphere (its radius interpolated
// between the near and far distances) lies wholly in view.
TEST(CrumblyZone, ACrumblingHitNeedsTheZoneInView) {
  CKSrvCamera camera;
  CKService* former = g_pYellowPages->m_pSrvCamera;
  // The camera lives on this stack frame, so the former service has to be put back at the end or
  // later tests would reach a dead object.
  g_pYellowPages->m_pSrvCamera = &camera;
  // The intact node stands at (2, 1, 5), so the eye is 15 units from it straight along z. Looking
  // along +z puts the zone in the middle of the view between the near and far limits; looking
  // along -z puts it behind.
  camera.m_vShownEye = CKVector3(2.0f, 1.0f, -10.0f);
  camera.m_vShownRight = CKVector3(1.0f, 0.0f, 0.0f);
  camera.m_Embedded.m_vUp = CKVector3(0.0f, 1.0f, 0.0f);
  camera.m_fShownFieldOfView = 60.0f;
  camera.m_fShownFar = 100.0f;
  camera.m_fRestrictedNear = 0.5f;
  camera.m_fRestrictedFar = 90.0f;
  for (const bool facing : {true, false}) {
    camera.m_vShownAt = CKVector3(0.0f, 0.0f, facing ? 1.0f : -1.0f);
    // The frustum is worked out from the shown vectors, so it has to be computed again after each
    // change of direction.
    camera.ComputeFrustum();
    ZoneParts parts;
    Zone& zone = parts.zone;
    // ZoneParts sets only the modelling matrix. The refresh carries the new position into the
    // world matrix before the camera test needs it.
    parts.intact.RefreshWorldMatrix(true);
    zone.m_u32Config |= Zone::kCfgType1Strong;
    zone.m_u16HitPoints = 1;
    // At 15 units, between the distances 5 and 20, a linear interpolation gives a radius of 0.5 +
    // 10/15 * 0.5, about 0.83, which fits easily into the view ahead.
    const float test[4] = {1.0f, 20.0f, 0.5f, 5.0f};  // far radius, far distance, near radius, near distance
    std::copy(std::begin(test), std::end(test), zone.m_afCamera);
    std::vector<std::unique_ptr<CKBoundingSphere>> keep;
    zone.OnHit(Hitter(&keep, 1, kStrong));
    EXPECT_EQ(zone.m_u16HitPoints, facing ? 0 : 1) << (facing ? "in view" : "behind the camera");
    EXPECT_FALSE(zone.m_u32Config & Zone::kCfgShaking) << "a refused crumble does not shake either";
  }
  g_pYellowPages->m_pSrvCamera = former;
}

// With frames of 0.1 s the hits fall at 0 s (a, then b), 0.1 s (a), 0.2 s (b) and 0.6 s (a). The
// first, fourth and fifth count, which takes 10 hit points to 7.
TEST(CrumblyZone, OneDamageAFrameAndOneAHitterEveryFifthOfASecond) {
  ZoneParts parts;
  Zone& zone = parts.zone;
  // Ten points keep the zone far from crumbling, so each change in the count comes from a single
  // weak hit of 1.
  zone.m_u16MaxHitPoints = zone.m_u16HitPoints = 10;
  zone.m_u32Config |= Zone::kCfgType1Weak;
  std::vector<std::unique_ptr<CKBoundingSphere>> keep;
  CKBoundingSphere* a = Hitter(&keep, 1, kWeak);
  CKBoundingSphere* b = Hitter(&keep, 1, kWeak);
  ZoneClock frame(0.1f);
  zone.OnHit(a);
  zone.OnHit(b);
  EXPECT_EQ(zone.m_u16HitPoints, 9) << "a second hit in the same frame does nothing";
  zone.Update(&frame);
  zone.OnHit(a);
  EXPECT_EQ(zone.m_u16HitPoints, 9) << "the same hitter within 0.2 s";
  zone.Update(&frame);
  zone.OnHit(b);
  EXPECT_EQ(zone.m_u16HitPoints, 8) << "another hitter in the next frame";
  // Four frames are 0.4 s, which takes hitter a well past the 0.2 s limit even when counted from
  // its refused hit.
  for (int i = 0; i < 4; ++i) zone.Update(&frame);
  zone.OnHit(a);
  EXPECT_EQ(zone.m_u16HitPoints, 7) << "the first hitter counts again once it has been away";
}

TEST(CrumblyZone, JitterModeSevenMovesNothingAndStillEnds) {
  ZoneParts parts;
  Zone& zone = parts.zone;
  // The jitter mode is a three-bit field, so 7 sets all its bits and no clearing is needed first.
  // The later change to mode 3 does have to clear the field.
  zone.m_u32Config |= 7u << Zone::kCfgJitterShift;
  const CKVector3 base = NodeAt(parts.intact);
  zone.StartShake(false, CKVector3{0.0f, 0.0f, 0.0f}, false);
  // An eighth of a second is exact in binary. Four frames add up to exactly the 0.5 s duration and
  // the zone still shakes; only the fifth, at 0.625 s, goes past it and ends the shake.
  ZoneClock frame(0.125f);
  for (int i = 0; i < 4; ++i) {
    zone.Update(&frame);
    EXPECT_TRUE(zone.m_u32Config & Zone::kCfgShaking) << i;
    const CKVector3 at = NodeAt(parts.intact);
    EXPECT_TRUE(at.x == base.x && at.y == base.y && at.z == base.z) << i;
  }
  zone.Update(&frame);
  EXPECT_FALSE(zone.m_u32Config & Zone::kCfgShaking) << "past the shake duration";

  // Mode 3 does move the node, within half the amplitude of the base.
  zone.m_u32Config = (zone.m_u32Config & ~(7u << Zone::kCfgJitterShift)) | (3u << Zone::kCfgJitterShift);
  zone.StartShake(false, CKVector3{0.0f, 0.0f, 0.0f}, false);
  zone.Update(&frame);
  const CKVector3 moved = NodeAt(parts.intact);
  EXPECT_FALSE(moved.x == base.x && moved.y == base.y && moved.z == base.z);
  // The amplitude is 0.4, so half of it is 0.2; the small extra allows for float rounding.
  EXPECT_LE(std::fabs(moved.x - base.x), 0.2f + 1e-5f);
}

TEST(CrumblyZone, LinkedZonesEchoShakesOnceAFrameAndRestoresStopAtALoop) {
  ZoneParts first, second;
  // The two zones link to each other. Without a stop rule, each echo below would run round this
  // loop without end.
  first.zone.m_LinkedZones = {&second.zone};
  second.zone.m_LinkedZones = {&first.zone};
  for (Zone* zone : {&first.zone, &second.zone}) zone->m_u32Config |= Zone::kCfgLinkedShake | Zone::kCfgLinkedRestore;
  first.zone.StartShake(false, CKVector3{0.0f, 0.0f, 0.0f}, false);
  EXPECT_EQ(first.zone.m_ShakenEvents.GetFireCount(), 1u);
  EXPECT_EQ(second.zone.m_ShakenEvents.GetFireCount(), 1u) << "the echo stops at the zone shaken this frame";
  // A short frame: 0.02 s starts a new frame but leaves the 0.5 s shakes running, so the next
  // StartShake also shows that a zone already shaking can be shaken again.
  ZoneClock frame(0.02f);
  first.zone.Update(&frame);
  second.zone.Update(&frame);
  second.zone.StartShake(false, CKVector3{0.0f, 0.0f, 0.0f}, false);
  EXPECT_EQ(first.zone.m_ShakenEvents.GetFireCount(), 2u) << "a new frame shakes both again";

  // Crumbling chains through the link; the loop back ends as the hit points are 0 already.
  first.zone.Crumble(CKVector3{0.0f, 0.0f, 0.0f}, false);
  EXPECT_EQ(first.zone.m_u16HitPoints, 0);
  EXPECT_EQ(second.zone.m_u16HitPoints, 0);
  EXPECT_EQ(first.zone.m_CrumbledEvents.GetFireCount(), 1u);
  EXPECT_EQ(second.zone.m_CrumbledEvents.GetFireCount(), 1u);
  // Zones linked both ways with bit 29 restore and reset each other once each.
  first.zone.Restore();
  EXPECT_EQ(first.zone.m_u16HitPoints, 3);
  EXPECT_EQ(second.zone.m_u16HitPoints, 3);
  EXPECT_FALSE(second.intact.IsFrozen());
  // Written directly instead of through Crumble, so the reset has to bring the points back without
  // a crumble before it. It is sent to the second zone this time, to go through the link the other
  // way.
  first.zone.m_u16HitPoints = second.zone.m_u16HitPoints = 0;
  second.zone.HandleMessage(Zone::kMsgReset, nullptr);
  EXPECT_EQ(first.zone.m_u16HitPoints, 3);
  EXPECT_EQ(second.zone.m_u16HitPoints, 3);
}

TEST(CrumblyZone, MessagesAndTheCommand) {
  ZoneParts parts;
  Zone& zone = parts.zone;
  zone.HandleMessage(Zone::kMsgCrumble, nullptr);
  ASSERT_EQ(zone.m_u16HitPoints, 0);
  // Both fields start at 7, a value the zone never has, so the checks prove that the handler wrote
  // them.
  Zone::HitPointsRecord record{7, 7};
  EXPECT_EQ(zone.HandleMessage(Zone::kMsgHitPoints, &record), 0);
  EXPECT_EQ(record.m_u32HitPoints, 0u);
  EXPECT_EQ(record.m_u32Maximum, 3u);
  std::uint8_t count = 9;
  // The targetable bit is set after the crumble, so the count of 0 can only come from the missing
  // hit points and not from a missing bit.
  zone.m_u32State |= Zone::kStateTargetable;
  zone.HandleMessage(Zone::kMsgTargetCount, &count);
  EXPECT_EQ(count, 0) << "a crumbled zone is no target";
  // HandleMessage returns 1 for a message it doesn't know and 0 for one it took. ExecuteCommand
  // below works the other way round: 1 for a known command, 0 for an unknown one.
  EXPECT_EQ(zone.HandleMessage(0x1234, nullptr), 1);

  // Command 1 with a value: no hit points, and no crumble until the restart shows it.
  ZoneParts other;
  // The first word is the command and the second its value. A value other than 0 empties the hit
  // points, and 0 fills them up to the maximum again.
  std::uint32_t command[2] = {1, 5};
  EXPECT_EQ(other.zone.ExecuteCommand(command), 1);
  EXPECT_EQ(other.zone.m_u16HitPoints, 0);
  EXPECT_FALSE(other.intact.IsFrozen()) << "nothing shown changes";
  EXPECT_EQ(other.zone.m_CrumbledEvents.GetFireCount(), 0u);
  other.zone.OnRestart();
  EXPECT_TRUE(other.intact.IsFrozen());
  EXPECT_FALSE(other.crumbled.IsFrozen()) << "the restart shows the crumbled node";
  command[1] = 0;
  other.zone.ExecuteCommand(command);
  EXPECT_EQ(other.zone.m_u16HitPoints, 3);
  command[0] = 2;
  EXPECT_EQ(other.zone.ExecuteCommand(command), 0);

  std::uint8_t hero = 33;
  zone.HandleMessage(Zone::kMsgStrongHeroOn, &hero);
  // 33 modulo 32 is 1, and bit 1 gives the mask value 2.
  EXPECT_EQ(zone.m_u32StrongMask, 2u) << "the hero index is taken modulo 32";
  Zone::AimRecord aim;
  // Index 4 finds nothing, as the zone was given no aim objects. The record must then come back
  // without an object.
  aim.m_u8Index = 4;
  zone.m_vDebrisCentre = CKVector3{0.0f, 1.0f, 0.0f};
  zone.HandleMessage(Zone::kMsgAim, &aim);
  EXPECT_EQ(aim.m_pObject, nullptr) << "no aim objects: the debris box centre";
}

TEST(CrumblyZone, PathBoxesAreCutToTheKeepFractions) {
  CKBox box;
  box.min = CKVector3{0.0f, 0.0f, 0.0f};
  box.max = CKVector3{4.0f, 1.0f, 2.0f};
  CKVector3 a{}, b{};
  // The box shrinks around its centre. In x the half width 2 times 0.5 leaves 1 on each side of 2,
  // so 1 to 3; in z the half width 1 times 0.25 leaves 0.75 to 1.25. The height is not cut.
  Zone::CutPathBox(box, 0.5f, 0.25f, &a, &b);
  EXPECT_FLOAT_EQ(a.x, 1.0f);
  EXPECT_FLOAT_EQ(b.x, 3.0f);
  EXPECT_FLOAT_EQ(a.z, 0.75f);
  EXPECT_FLOAT_EQ(b.z, 1.25f);
  EXPECT_FLOAT_EQ(b.y, 1.0f);
  // Fractions of 1 give the whole box back.
  Zone::CutPathBox(box, 1.0f, 1.0f, &a, &b);
  EXPECT_FLOAT_EQ(a.x, 0.0f);
  EXPECT_FLOAT_EQ(b.z, 2.0f);
}

TEST(CrumblyZone, TheRecordReadsBackAndCountsAreChecked) {
  kwn::KwnBytes hook;
  // The hook part that comes before the zone's own fields: two zero words and four null
  // references.
  hook.U32(0).U32(0).NullRef().NullRef().NullRef().NullRef();
  const kwn::Bytes hookBytes = hook.Take();
  kwn::CrumblyZoneSpec spec;
  spec.m_u16MaxHitPoints = 4;
  spec.m_u32State = Zone::kStateTargetableInit;
  spec.m_u32StrongMask = 5;
  spec.m_Pieces = {{kKwnNullRef, {1.0f, 2.0f, 3.0f}}};
  spec.m_Spouts = {{7, kKwnNullRef}};
  const kwn::Bytes record = kwn::CrumblyZoneRecord(hookBytes, spec);
  Zone zone;
  // A leftover value from before the load. The record holds 5, yet the mask must end at 0: in this
  // mode the old value goes and the stored one is not taken into use.
  zone.m_u32StrongMask = 9;
  playcore_test::ByteStream stream;
  ASSERT_TRUE(stream.Open(record, nullptr));
  ASSERT_EQ(zone.Load(&stream.m_Stream, kModeLevel), 1);
  EXPECT_EQ(zone.m_u16HitPoints, 4);
  EXPECT_EQ(zone.m_u32StrongMask, 0u) << "the mask in use is cleared before the mode test";
  EXPECT_TRUE(zone.m_u32State & Zone::kStateTargetable);
  ASSERT_EQ(zone.m_Pieces.size(), 1u);
  EXPECT_EQ(zone.m_Pieces[0].m_vOffset.z, 3.0f);
  // A spout whose launcher index lies past the launchers is skipped by a crumble.
  zone.Crumble(CKVector3{1.0f, 0.0f, 0.0f}, false);
  EXPECT_EQ(zone.m_u16HitPoints, 0);

  // A piece count the stream cannot hold fails the load instead of reading past it.
  kwn::CrumblyZoneSpec big = spec;
  // With no pieces the stored count is 0 and sits at a known distance from the end of the record.
  // Setting its highest byte to 0x40 turns the little-endian count into 0x40000000.
  big.m_Pieces.clear();
  kwn::Bytes bad = kwn::CrumblyZoneRecord(hookBytes, big);
  const std::size_t pieceCount = bad.size() - 4 - 4;  // before the effect reference and the count
  bad[pieceCount + 3] = 0x40;
  Zone broken;
  playcore_test::ByteStream badStream;
  ASSERT_TRUE(badStream.Open(bad, nullptr));
  EXPECT_EQ(broken.Load(&badStream.m_Stream, kModeLevel), 0);
  // A record cut in the middle.
  kwn::Bytes cut(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(record.size() / 2));
  // Half the record is valid up to the cut, so the load has to notice the end of the data partway
  // through its fields.
  Zone shortZone;
  playcore_test::ByteStream cutStream;
  ASSERT_TRUE(cutStream.Open(cut, nullptr));
  EXPECT_EQ(shortZone.Load(&cutStream.m_Stream, kModeLevel), 0);
}

TEST(CrumblyZoneCpnt, OneBurstPerEmitterAFrameAndTheStatePulse) {
  playcore_test::GfxEngineScope gfx;
  CKCrumblyZoneCpnt component;
  CParticlesNodeFx emitter;
  // Only emitter 0 gets a node. Emitter 1 exists without one, which covers a valid index that
  // still can't take a burst.
  component.m_Emitters.resize(2);
  component.m_Emitters[0].m_pNode = &emitter;
  const CKVector3 at{1.0f, 2.0f, 3.0f}, none{0.0f, 0.0f, 0.0f};
  component.QueueBurst(0, at, none, 0.0f, none);
  component.QueueBurst(0, at, none, 0.0f, none);
  component.QueueBurst(1, at, none, 0.0f, none);   // no node
  component.QueueBurst(-1, at, none, 0.0f, none);  // no index
  component.QueueBurst(5, at, none, 0.0f, none);   // past the emitters
  // Both valid bursts wait in the queue; the limit of one a frame applies when they are played,
  // not when they are queued.
  EXPECT_EQ(component.QueuedBursts(0), 2u);
  EXPECT_EQ(component.QueuedBursts(1), 0u);
  component.Pulse();
  // The states from here on: Pulse takes 0 to 1 and 2 to 3, while an update takes 1 and 3 to 2 and
  // 2 to 0. A pulse therefore lasts through one update and fades on the next, unless another pulse
  // comes in between.
  EXPECT_EQ(component.m_u8State, 1);
  ZoneClock frame(0.02f);
  component.UpdateFromGroup(&frame);
  EXPECT_EQ(component.QueuedBursts(0), 1u);
  // Playing a burst moves the emitter's node to the position it was queued with.
  EXPECT_EQ(NodeAt(emitter).z, 3.0f);
  EXPECT_EQ(component.m_u8State, 2);
  component.Pulse();
  EXPECT_EQ(component.m_u8State, 3);
  component.UpdateFromGroup(&frame);
  EXPECT_EQ(component.m_u8State, 2);
  component.UpdateFromGroup(&frame);
  EXPECT_EQ(component.m_u8State, 0);
  EXPECT_EQ(component.QueuedBursts(0), 0u);
  // Queued on purpose and never played, so that ReleaseData meets a queue that isn't empty.
  component.QueueBurst(0, at, none, 0.0f, none);
  component.ReleaseData();  // the queued record goes back to its pool
  EXPECT_TRUE(component.m_Emitters.empty());
}

TEST(CrumblyZoneCpnt, ResetMessageRestoresUnownedPlainZonesOfTheGroup) {
  ZoneGame game;
  CKObject* former = g_pYellowPages->m_pGameManager;
  g_pYellowPages->m_pGameManager = &game;
  CKGrpZqMeca group;
  group.AfterLoad(kModeLevel);
  // The component gets to the zones through this slot of the game manager and then along the
  // group's member chain.
  game.m_apGroups[CKGrpMeca::kGameManagerSlot] = &group;
  ZoneParts plain, owned;
  CKHkCrumblyZoneAnimated animated;
  // The maximum is set so that a wrong restore would show as 3; without it the count would be 0
  // either way.
  animated.m_u16MaxHitPoints = 3;
  CNode owner;
  owned.zone.m_pLinked = &owner;
  // The chain runs plain, owned, animated. The zone to restore comes first, so the walk has to go
  // on past a match and skip the other two for different reasons.
  group.m_pMembers = &plain.zone;
  plain.zone.m_pNextHook = &owned.zone;
  owned.zone.m_pNextHook = &animated;
  plain.zone.m_u16HitPoints = owned.zone.m_u16HitPoints = 0;
  CKCrumblyZoneCpnt component;
  EXPECT_EQ(component.HandleMessage(CKCrumblyZoneCpnt::kMsgResetZones, nullptr), 0);
  EXPECT_EQ(plain.zone.m_u16HitPoints, 3);
  EXPECT_EQ(owned.zone.m_u16HitPoints, 0) << "a zone with an owner";
  EXPECT_EQ(animated.m_u16HitPoints, 0) << "the type must be exactly the plain zone's";
  EXPECT_EQ(component.HandleMessage(0x903, nullptr), 1);
  // The group and the manager let go of the stack objects before these are destroyed, and the
  // former manager returns for the tests that follow.
  group.m_pMembers = nullptr;
  game.m_apGroups[CKGrpMeca::kGameManagerSlot] = nullptr;
  g_pYellowPages->m_pGameManager = former;
}

}  // namespace
