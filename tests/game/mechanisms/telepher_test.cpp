// Cable cars: the locked gate, the condition kinds, the stop at the end of the cable, the sway
// limit, the record; the towed car's roll back, stretch and time let-go, the pull-action delay,
// the hint entries, the pull animation's steps and a refused grab.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "camera/camera_sector.h"
#include "camera/curve.h"
#include "camera/flagged_path.h"
#include "core/game/loc_text.h"
#include "core/objects/class_registry.h"
#include "game/mechanisms/mechanism_classes.h"
#include "core/game/loc_text_accessor.h"
#include "core/objects/yellow_pages.h"
#include "game/common/game_utils.h"
#include "game/common/hit_request.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_zq_hero.h"
#include "game/mechanisms/telepher.h"
#include "input_logic/bind_request.h"
#include "render/anim_controller.h"
#include "render/hot_spot.h"
#include "render/sg_hierarchy.h"
#include "gfx/world/anim.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/byte_stream.h"
#include "tests/support/collision_world.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/list_refs.h"
#include "tests/support/meca_kwn_writer.h"

namespace {

// Drives plain and towed cable cars through one fixture that supplies a node, a straight cable and
// tuning values, and advances them on a hand-stepped clock. Many tests write the car's state
// directly (distance along the cable, gate angles, speed ramp, rider or puller) to start in
// mid-ride, then step updates and read the same fields back. Where heroes are involved, a local
// game manager is published through the global yellow pages and has to be unhooked again before
// the next test. The step below is 0.02 s, so 50 updates make one second.
constexpr float kStep = 1.0f / 50.0f;

// A game manager whose players have health (a hero without health attaches to nothing).
struct TelepherGame : CKZqGameManager {
  std::int32_t GetPlayerHealth(std::uint8_t teamIndex) override {
    (void)teamIndex;
    return 3;
  }
  std::uint8_t GetActionState(std::uint32_t action, std::uint8_t player) override {
    (void)player;
    return action == m_u32Pressed ? 1 : 0;
  }
  // Starts at a value that matches neither action number the tests press (1 and 7), so nothing
  // counts as pressed until a test picks one.
  std::uint32_t m_u32Pressed = 0xFFFFFFFFu;
};

// Holds one car node, one puller node and one cable, so a test works with one prepared car at a
// time; the clock keeps running across all updates of a test.
struct TelepherTest : herotest::HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    m_pCarNode = std::make_unique<CSGBranch>();
    m_pPullerNode = std::make_unique<CSGBranch>();
  }
  void TearDown() override {
    // The game manager is a local of the test body and is already destroyed when this runs, so the
    // global pointer is cleared before any other object goes away.
    g_pYellowPages->m_pGameManager = nullptr;
    m_pCarNode.reset();
    m_pPullerNode.reset();
    // The path was loaded with a reference to the line, so it is released first.
    m_pPath.reset();
    m_pLine.reset();
    HeroFixture::TearDown();
  }

  // A straight cable of `length` along +x, rising by `rise`, with flags at `flags`.
  CKFlaggedPath* Cable(float length, std::vector<float> flags, float rise = 0.0f) {
    // Both curve objects are filled by loading a written record, not by setting fields. A second
    // call replaces line and path, so a car prepared earlier in the same test must not be used
    // after it.
    m_pLine = std::make_unique<CKLine>();
    kwn::KwnBytes line;
    // The last value is the length along the slope, not the extent in x: length 20 with rise 5
    // gives sqrt(425), about 20.62, while a flat cable gives 20.
    line.U8(1).F32(length).F32(0).F32(0).F32(0).F32(length).F32(rise).F32(0).F32(std::sqrt(length * length + rise * rise));
    playcore_test::ListRefs none;
    playcore_test::ByteStream in;
    EXPECT_TRUE(in.Open(line.Take(), &none));
    EXPECT_EQ(m_pLine->Load(&in.m_Stream, kModeLevel), 1);
    m_pPath = std::make_unique<CKFlaggedPath>();
    kwn::KwnBytes path;
    // Reference 0 is the line, the only object in the list given to this stream. The flag count
    // comes before the values, and the loops must write exactly that many values and as many zero
    // words, or the reader loses its place.
    path.Ref(0).U32(static_cast<std::uint32_t>(flags.size())).F32(0.0f);
    for (float f : flags) path.F32(f);
    for (std::size_t i = 0; i < flags.size(); ++i) path.U32(0);
    path.U32(0);
    playcore_test::ListRefs curve;
    curve.m_Objects.push_back(m_pLine.get());
    playcore_test::ByteStream pin;
    EXPECT_TRUE(pin.Open(path.Take(), &curve));
    EXPECT_EQ(m_pPath->Load(&pin.m_Stream, kModeLevel), 1);
    return m_pPath.get();
  }

  // Node, path and tuning are set before AfterLoad and OnStart, so both see a complete car.
  // Several expected numbers rest on these values: on a cable of 20, a braking distance of 3 puts
  // the braking point at 17, and the sway limit is half a unit.
  void Prepare(CKHkTelepher& car, float length = 20.0f, std::vector<float> flags = {2.0f}, float rise = 0.0f) {
    car.m_pNode = m_pCarNode.get();
    car.m_pPath = Cable(length, flags, rise);
    car.m_fCruiseSpeed = 5.0f;
    car.m_fAcceleration = 2.0f;
    car.m_fBrakingDistance = 3.0f;
    car.m_fEndSpeed = 2.0f;
    car.m_fSwayLimit = 0.5f;
    car.m_fUpFollowRate = 1.0f;
    car.m_fDirectionFollowRate = 1.0f;
    car.AfterLoad(kModeLevel);
    car.OnStart();
    car.m_u32Flags &= ~kLifeOwnerOff;
    car.Activate();
  }

  // Time adds up in the fixture, so consecutive calls continue one clock: 600 frames are 12 s and
  // 2000 frames are 40 s.
  void Run(CKUpdatable& object, int frames) {
    for (int f = 0; f < frames; ++f) {
      m_fTime += kStep;
      m_Clock.At(m_fTime, kStep);
      object.Update(&m_Clock);
    }
  }

  // Lets the rider go (as its own 0x940 does).
  static void HeroLeave(CKHkTelepher& car, CKHkZqHero& hero) { car.HandleMessage(CKHkTelepher::kMsgLeave, &hero); }

  // Every puller shares the fixture's one puller node, so placing a second hero would move the
  // first as well.
  void PlacePuller(CKHkZqHero& hero, const CKVector3& at) {
    hero.m_pNode = m_pPullerNode.get();
    game::PlaceNode(m_pPullerNode.get(), at);
  }

  herotest::TestClock m_Clock;
  float m_fTime = 0.0f;
  std::unique_ptr<CSGBranch> m_pCarNode;
  std::unique_ptr<CSGBranch> m_pPullerNode;
  std::unique_ptr<CKLine> m_pLine;
  std::unique_ptr<CKFlaggedPath> m_pPath;
};

TEST(TelepherRegistration, BothCarsAndTheRopeParticlesAreRegistered) {
  RegisterMechanismClasses();
  CKClassRegistry* registry = GetClassRegistry();
  ASSERT_NE(registry, nullptr);
  // The towed car's row holds all the kinds of the plain car's row plus 10178, because it must
  // also answer as a plain cable car.
  struct Row {
    std::uint32_t family, classId;
    std::vector<TypeId> kinds;
  } rows[] = {
      {kFamilyHook, 158, {10114, 15554, 3458, 2, 766, 1022, 12}},
      {kFamilyHook, 159, {10178, 10114, 15554, 3458, 2, 766, 1022, 12}},
      {kFamilyComponent, 65, {4166, 2566, 6, 12}},
  };
  for (const Row& r : rows) {
    CKBase* object = registry->Create(r.family, r.classId);
    ASSERT_NE(object, nullptr) << "class " << r.classId;
    for (TypeId kind : r.kinds) EXPECT_TRUE(object->IsKindOf(kind)) << "class " << r.classId << " kind " << kind;
    EXPECT_EQ(object->GetClassId(), r.classId);
    registry->Destroy(object);
  }
}

TEST_F(TelepherTest, ALockedCarClosesGateOneToExactlyMinus180AndThenRests) {
  CKHkTelepher car;
  Prepare(car);
  EXPECT_TRUE(car.IsEnabled());
  EXPECT_EQ(car.GetState(), CKHkTelepher::kIdle);
  // The enable message takes a pointer to one byte: 0 disables the car, 1 enables it.
  const std::uint8_t off = 0;
  EXPECT_EQ(car.HandleMessage(CKHkTelepher::kMsgEnable, const_cast<std::uint8_t*>(&off)), 0);
  EXPECT_FALSE(car.IsEnabled());
  EXPECT_EQ(car.GetState(), CKHkTelepher::kIdle) << "disabled at rest: no return";
  int frames = 0;
  // The gate must fall in every frame yet never pass -180, so the last step has to be clamped. The
  // exact comparison matters because the locked condition tests for exactly -180. The limit of 200
  // frames (4 s) keeps a stuck gate from hanging the test.
  while (car.m_fGate1Angle != -180.0f && frames < 200) {
    const float before = car.m_fGate1Angle;
    Run(car, 1);
    ++frames;
    EXPECT_LT(car.m_fGate1Angle, before);
    EXPECT_GE(car.m_fGate1Angle, -180.0f);
  }
  EXPECT_EQ(car.m_fGate1Angle, -180.0f);
  EXPECT_EQ(car.m_SpeedRamp.m_fValue, 0.0f);
  EXPECT_TRUE(car.TestCondition(0));
  // Locked: nothing moves any more, whatever the ramp says.
  car.m_SpeedRamp.m_fValue = 7.0f;
  Run(car, 10);
  EXPECT_EQ(car.m_fGate1Angle, -180.0f);
  EXPECT_EQ(car.m_SpeedRamp.m_fValue, 7.0f);
  EXPECT_EQ(car.m_fParameter, 0.0f);

  // Toggle(true) stops just short of closed; the next update finishes the close.
  car.Toggle(true);
  // The missing 0.01 degrees leaves the car unlocked for now, so the locking itself still takes
  // place in an update.
  EXPECT_EQ(car.m_fGate1Angle, -179.99f);
  EXPECT_EQ(car.m_fGate2Angle, 0.0f);
  EXPECT_FALSE(car.TestCondition(0)) << "locked only at exactly -180";
  Run(car, 1);
  EXPECT_EQ(car.m_fGate1Angle, -180.0f);
  EXPECT_TRUE(car.TestCondition(0));
}

TEST_F(TelepherTest, TheConditionKindsAnswerLockedFreeAndOccupied) {
  CKHkTelepher car;
  Prepare(car);
  CKHkZqHero rider;
  struct Case {
    const char* name;
    bool enabled;
    float gate;
    bool withRider;
    // Answers for kinds 0 to 3: locked, free, occupied, and kind 3, which is false in every row.
    // Locked needs both a disabled car and gate 1 at exactly -180, so a disabled car at -90 and an
    // enabled car at -180 both count as free.
    bool kinds[4];
  } cases[] = {
      {"free", true, 0.0f, false, {false, true, false, false}},
      {"occupied", true, 0.0f, true, {false, false, true, false}},
      {"locked", false, -180.0f, false, {true, false, false, false}},
      {"closing, not yet locked", false, -90.0f, false, {false, true, false, false}},
      {"enabled with the gate shut", true, -180.0f, false, {false, true, false, false}},
  };
  for (const Case& c : cases) {
    // The flag is written directly, since an enable message could also change the car's state
    // between two cases.
    car.m_u32Flags = c.enabled ? (car.m_u32Flags | CKHkTelepher::kFlagEnabled) : (car.m_u32Flags & ~CKHkTelepher::kFlagEnabled);
    car.m_fGate1Angle = c.gate;
    car.m_pRider = c.withRider ? &rider : nullptr;
    for (std::uint32_t kind = 0; kind < 4; ++kind) EXPECT_EQ(car.TestCondition(kind), c.kinds[kind]) << c.name << " kind " << kind;
  }
  // The rider is declared after the car and so is destroyed first; the car must not be left
  // pointing at it.
  car.m_pRider = nullptr;
  // Bound through condition 150; the towed car gives other answers than 0 and 2 as 1.
  CKBindRequest request(CKHkTelepher::kConditionState);
  EXPECT_EQ(car.BindCondition(&request, 0), 0);
  EXPECT_TRUE(request.m_Getter.IsBound());
  CKHkTelepherTowed towed;
  CKBindRequest other(151);
  EXPECT_EQ(towed.BindCondition(&other, 0), 1);
}

TEST_F(TelepherTest, TheCarBrakesToEndSpeedAndStopsExactlyAtTheCurveLengthWithOneArrivalSound) {
  CKHkTelepher car;
  Prepare(car);
  car.SwitchState(&m_Clock, CKHkTelepher::kTravel);
  // Starting at 12 leaves 5 units at cruise speed before the braking point at 20 - 3 = 17. At the
  // end speed of 2 a frame covers 0.04, so the last 3 units take about 75 frames, well within the
  // limit of 1000.
  car.m_fParameter = 12.0f;
  car.m_SpeedRamp = CKRamp{5.0f, 2.0f, 5.0f};
  bool sawEndSpeed = false;
  int frames = 0;
  while (car.GetState() == CKHkTelepher::kTravel && frames < 1000) {
    Run(car, 1);
    ++frames;
    // Both ends are excluded: at exactly 20 the car has arrived and the end speed no longer has to
    // hold.
    if (car.m_fParameter > 17.0f && car.m_fParameter < 20.0f) {
      EXPECT_EQ(car.m_SpeedRamp.m_fValue, 2.0f) << "held at the end speed inside the braking distance";
      sawEndSpeed = true;
    }
  }
  EXPECT_TRUE(sawEndSpeed);
  EXPECT_EQ(car.GetState(), CKHkTelepher::kArrival);
  EXPECT_EQ(car.m_u32ArrivalSounds, 1u);
  // Empty, it runs back to the start and opens; sound 3 is not played again.
  Run(car, 2000);
  EXPECT_EQ(car.m_fParameter, 0.0f);
  EXPECT_EQ(car.GetState(), CKHkTelepher::kIdle);
  EXPECT_EQ(car.m_u32ArrivalSounds, 1u);
}

TEST_F(TelepherTest, DisabledWhileTravellingTheCarReturnsToTheStart) {
  CKHkTelepher car;
  Prepare(car);
  car.SwitchState(&m_Clock, CKHkTelepher::kTravel);
  // The gates stand as they do during a ride, gate 1 at -180 and gate 2 at 180. On the way back
  // only gate 2 has to return to 0; gate 1 stays shut because the car is disabled, and that makes
  // the final locked condition true.
  car.m_fGate1Angle = -180.0f;
  car.m_fGate2Angle = 180.0f;
  car.m_fParameter = 8.0f;
  const std::uint8_t off = 0;
  car.HandleMessage(CKHkTelepher::kMsgEnable, const_cast<std::uint8_t*>(&off));
  // Unlike a car disabled at rest, which stays idle, one disabled in mid-ride switches to the
  // return at once, within the message.
  EXPECT_EQ(car.GetState(), CKHkTelepher::kReturn);
  Run(car, 2000);
  EXPECT_EQ(car.m_fParameter, 0.0f);
  EXPECT_EQ(car.m_fGate2Angle, 0.0f);
  EXPECT_EQ(car.GetState(), CKHkTelepher::kIdle);
  EXPECT_TRUE(car.TestCondition(0)) << "back at the start and locked";
}

TEST_F(TelepherTest, LimitSwayClampsEachAxisAndReflectsOnlyWhenMovingAway) {
  struct Case {
    const char* name;
    // Index 0 is x and index 1 is z. In the second row x = -2 is clamped to -0.5 and its velocity
    // -1 turns into 1, while the z velocity 0.5 is kept, as each axis is handled alone. In the
    // last row the velocity also points away, but the push of -3 points the same way, so it is not
    // reflected.
    float point[2], velocity[2], push[2];
    float wantPoint[2], wantVelocity[2];
  } cases[] = {
      {"inside: nothing", {0.2f, -0.3f}, {1.0f, 1.0f}, {0.0f, 0.0f}, {0.2f, -0.3f}, {1.0f, 1.0f}},
      {"clamp on x, moving away: reflected", {-2.0f, 0.0f}, {-1.0f, 0.5f}, {0.0f, 0.0f}, {-0.5f, 0.0f}, {1.0f, 0.5f}},
      {"clamp on z, moving away: reflected", {0.0f, 3.0f}, {0.0f, 2.0f}, {0.0f, 0.0f}, {0.0f, 0.5f}, {0.0f, -2.0f}},
      {"clamp on x, coming back: kept", {-2.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 0.0f}, {-0.5f, 0.0f}, {1.0f, 0.0f}},
      {"clamp, away but along the push: kept", {-2.0f, 0.0f}, {-1.0f, 0.0f}, {-3.0f, 0.0f}, {-0.5f, 0.0f}, {-1.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    // A new car for each case keeps sway from carrying over. It is not prepared, because LimitSway
    // needs only the limit, the point and the velocity set here.
    CKHkTelepher car;
    car.m_fSwayLimit = 0.5f;
    car.m_afSwayPoint[0] = c.point[0];
    car.m_afSwayPoint[1] = c.point[1];
    car.m_afSwayVelocity[0] = c.velocity[0];
    car.m_afSwayVelocity[1] = c.velocity[1];
    car.LimitSway(0.0f, 0.0f, c.push[0], c.push[1]);
    EXPECT_FLOAT_EQ(car.m_afSwayPoint[0], c.wantPoint[0]) << c.name;
    EXPECT_FLOAT_EQ(car.m_afSwayPoint[1], c.wantPoint[1]) << c.name;
    EXPECT_NEAR(car.m_afSwayVelocity[0], c.wantVelocity[0], 1e-5f) << c.name;
    EXPECT_NEAR(car.m_afSwayVelocity[1], c.wantVelocity[1], 1e-5f) << c.name;
  }
}

// The cable car's record after the linked mechanism's: `declared` travel sectors, of which
// `sectors` are written; the landing point (1, 2, 3); every other reference null.
kwn::Bytes CarRecord(playcore_test::ListRefs& refs, CKBase* sector, std::uint32_t declared, std::uint32_t sectors) {
  kwn::KwnBytes out;
  out.Append(kwn::LinkedMecaRecord(kwn::HookRecord({0x8, 0, kKwnNullRef}, kKwnNullRef, kKwnNullRef, kKwnNullRef),
                                   kKwnNullRef));
  out.U8(0);  // rider index
  // The numbers 1 to 17 make each float show its own position in the record: the braking distance
  // must read 3, the beacon height 12 and the sound volume 17. A field read out of order shows up
  // as a wrong number.
  for (int i = 0; i < 17; ++i) out.F32(static_cast<float>(i + 1));  // cruise speed .. sound volume
  out.F32(1.0f).F32(2.0f).F32(3.0f);                                 // landing point
  for (int i = 0; i < 5 + 3; ++i) out.NullRef();                     // collision objects, camera sectors
  out.U32(declared);
  for (std::uint32_t i = 0; i < sectors; ++i) out.Ref(refs.Name(sector));
  // Fifteen null references, written as a sum so that each group of the record can be counted
  // separately.
  for (int i = 0; i < 4 + 1 + 1 + 7 + 1 + 1; ++i) out.NullRef();  // nodes, path, seat, hot spots, animations, shadow
  out.U32(0).U32(0).U32(0);                                       // three empty event lists
  out.NullRef().NullRef().NullRef();                              // sounds, beacon, volume
  return out.Take();
}

TEST_F(TelepherTest, TheRecordGrowsItsTravelSectorsAndRefusesACountPastTheStream) {
  CKCameraSector sector;
  const auto load = [](CKHkTelepher& car, const kwn::Bytes& bytes, playcore_test::ListRefs& refs, std::uint32_t mode) {
    playcore_test::ByteStream in;
    EXPECT_TRUE(in.Open(bytes, &refs));
    return car.Load(&in.m_Stream, mode);
  };
  {
    playcore_test::ListRefs refs;
    CKHkTelepher car;
    ASSERT_EQ(load(car, CarRecord(refs, &sector, 3, 3), refs, 0), 1);
    EXPECT_EQ(car.m_TravelSectors.m_u32Count, 3u);
    // The capacity may exceed the count: three sectors end up in a block of four, while a single
    // sector stays in the first block of one.
    EXPECT_EQ(car.m_TravelSectors.m_u32Capacity, 4u);
    EXPECT_EQ(car.m_TravelSectors.m_ppData[2], &sector);
    EXPECT_EQ(car.m_fCruiseSpeed, 1.0f);
    EXPECT_EQ(car.m_fBrakingDistance, 3.0f);
    EXPECT_EQ(car.m_fEndSpeed, 4.0f);
    EXPECT_EQ(car.m_fBeaconHeight, 12.0f);
    EXPECT_EQ(car.m_fSoundVolume, 17.0f);
    EXPECT_EQ(car.GetLandingPoint().z, 3.0f);
    EXPECT_TRUE(car.m_u32Flags & CKHkTelepher::kFlagKeepSwitchFree);
  }
  {
    playcore_test::ListRefs refs;
    CKHkTelepher car;
    ASSERT_EQ(load(car, CarRecord(refs, &sector, 1, 1), refs, 0), 1);
    EXPECT_EQ(car.m_TravelSectors.m_u32Capacity, 1u) << "one sector fits the first block";
  }
  {
    playcore_test::ListRefs refs;
    CKHkTelepher car;
    // The record declares about a billion sectors and writes none. The load has to fail on the
    // count itself; capacity 1 and count 0 show that it stopped before reserving memory or storing
    // an entry.
    EXPECT_EQ(load(car, CarRecord(refs, &sector, 0x40000000u, 0), refs, 0), 0);
    EXPECT_EQ(car.m_TravelSectors.m_u32Capacity, 1u) << "refused before the array grows";
    EXPECT_EQ(car.m_TravelSectors.m_u32Count, 0u);
  }
  {
    playcore_test::ListRefs refs;
    CKHkTelepher car;
    kwn::Bytes cut = CarRecord(refs, &sector, 2, 2);
    // Only the tail is cut, so both sectors are complete and the failure has to come from the end
    // of the record.
    cut.resize(cut.size() - 2);
    EXPECT_EQ(load(car, cut, refs, 0), 0);
  }
}

TEST_F(TelepherTest, APathWithoutFlagsDepartsAtZero) {
  CKHkTelepher car;
  Prepare(car, 20.0f, {});
  EXPECT_EQ(car.GetDepartureMark(), 0.0f);
  // Asked a second time to show that the first call does not change the answer.
  EXPECT_EQ(car.GetDepartureMark(), 0.0f);
}

TEST_F(TelepherTest, DisabledWhileCarryingTheHeroTheCarPutsItDownAtTheBoardingSpotAndItWalksOut) {
  collision_world::FlatCollisionGround ground;
  MakeTeam(0, 1, {true});
  StartAll();
  TelepherGame game;
  game.m_apGroups[1] = m_pTeam;
  g_pYellowPages->m_pGameManager = &game;
  CSGBranch root, spots, heroNode;
  g_pYellowPages->m_pSector0Root = &root;
  CKHkZqHero& hero = *m_Heroes[0];
  hero.m_pNode = &heroNode;
  root.AddChild(&heroNode);
  CSGHotSpot boarding, exit;
  // Both spots hang on one node that is never moved, so their local points can be read as world
  // positions: x = 1 for boarding and x = 4 for the exit.
  boarding.m_pNode = exit.m_pNode = &spots;
  boarding.m_vLocalPoint = CKVector3{1.0f, 0.0f, 0.0f};
  exit.m_vLocalPoint = CKVector3{4.0f, 0.0f, 0.0f};
  CKHkTelepher car;
  car.m_apHotSpots[CKHkTelepher::kSpotBoarding] = &boarding;
  car.m_apHotSpots[CKHkTelepher::kSpotExit] = &exit;
  Prepare(car);
  car.m_u8RiderIndex = 0;
  ASSERT_EQ(car.HandleMessage(CKHkTelepher::kMsgBoard, &hero), 0);
  // From here the walk to the seat is skipped by hand: the hero's node goes under the car's node,
  // the gates are set as for a ride and the walk is marked done.
  ASSERT_EQ(car.m_pRider, &hero);
  // Seated and travelling.
  m_pCarNode->AddChild(&heroNode);
  car.m_fGate1Angle = -180.0f;
  car.m_fGate2Angle = 180.0f;
  car.m_u32Flags |= CKHkTelepher::kFlagWalkDone;
  car.SwitchState(&m_Clock, CKHkTelepher::kTravel);
  car.m_fParameter = 8.0f;
  const std::uint8_t off = 0, on = 1;
  car.HandleMessage(CKHkTelepher::kMsgEnable, const_cast<std::uint8_t*>(&off));
  EXPECT_EQ(car.GetState(), CKHkTelepher::kReturn);
  // The hero's node coming back under the root is the sign that it was put down; the frame limit
  // ends the loop if that never happens.
  for (int f = 0; f < 2000 && heroNode.GetParent() != &root; ++f) Run(car, 1);
  EXPECT_EQ(car.m_fParameter, 0.0f);
  EXPECT_EQ(car.m_fGate2Angle, 0.0f);
  ASSERT_EQ(heroNode.GetParent(), &root) << "put down off the car";
  EXPECT_NEAR(heroNode.GetModellingMatrix()->pos.x, 1.0f, 1e-4f) << "at the boarding spot";
  // Being put down does not free the car. The hero stays its rider and the car stays in the return
  // state, even once gate 1 has opened, until the leave message.
  EXPECT_EQ(car.m_pRider, &hero);
  EXPECT_EQ(car.GetState(), CKHkTelepher::kReturn);
  // Enabled again, gate 1 opens and the hero is steered towards the exit spot.
  car.HandleMessage(CKHkTelepher::kMsgEnable, const_cast<std::uint8_t*>(&on));
  for (int f = 0; f < 2000 && car.m_fGate1Angle != 0.0f; ++f) Run(car, 1);
  EXPECT_EQ(car.m_fGate1Angle, 0.0f);
  EXPECT_EQ(car.GetState(), CKHkTelepher::kReturn);
  EXPECT_EQ(car.m_pRider, &hero);
  EXPECT_FALSE(car.m_u32Flags & CKHkTelepher::kFlagWalkDone) << "walking out";
  EXPECT_TRUE(hero.IsObjectSteeringHero());
  EXPECT_EQ(hero.GetAttachedObject(), &car);
  HeroLeave(car, hero);
  // The nodes and the game manager are locals, while the hero belongs to the fixture and outlives
  // them, so every link between them is undone before the test body ends.
  g_pYellowPages->m_pSector0Root = nullptr;
  root.RemoveChild(&heroNode);
  hero.m_pNode = nullptr;
  game.m_apGroups[1] = nullptr;
}

// ---------------------------------------------------------------- towed

struct TowedTest : TelepherTest {
  void PrepareTowed(CKHkTelepherTowed& car, float rise) {
    car.m_fFriction = 0.0f;
    car.m_fSlopeGain = 10.0f;
    // Stretch limits are squared distances: the rope is taut beyond 2 units (4) and lets go at
    // once beyond 4 units (16). Between the two, the stretch time of 1 s decides.
    car.m_fMaxStretchSq = 16.0f;
    car.m_fSlackSq = 4.0f;
    car.m_fMaxStretchTime = 1.0f;
    car.m_fLetGoDelay = 0.5f;
    car.m_fGrabDistance = 1.0f;
    Prepare(car, 20.0f, {2.0f}, rise);
  }
};

TEST_F(TowedTest, WithoutAPullerTheCarRollsBackToTheDepartureMark) {
  CKHkTelepherTowed car;
  PrepareTowed(car, 5.0f);
  car.SwitchState(&m_Clock, CKHkTelepher::kTravel);
  car.m_fParameter = 10.0f;
  car.m_SpeedRamp = CKRamp{0.0f, car.m_fAcceleration, 0.0f};  // as boarding leaves it
  Run(car, 600);
  // The resting place is the flag at 2 plus an offset of 1.2 along the cable, so 3.2, well short
  // of the starting point at 10.
  EXPECT_FLOAT_EQ(car.m_fParameter, 2.0f + 1.2f);
  EXPECT_EQ(car.m_SpeedRamp.m_fValue, 0.0f);
  EXPECT_EQ(car.GetState(), CKHkTelepher::kTravel) << "it rests at the mark, not back at the start";
  EXPECT_GE(car.m_au32Remarks[2], 1u) << "rolling back remarks";
  // The run lasts 12 s, long enough for at least one remark at a 5 s interval.
  EXPECT_GE(car.m_au32Remarks[1], 1u) << "idle remarks every 5 s";
}

TEST_F(TowedTest, AStretchedOrLongTautRopeLetsGoWithThePitchRunningFrom125To15) {
  CKHkTelepherTowed car;
  PrepareTowed(car, 0.0f);
  // The pitch is linear in the squared distance: 1.25 + 0.25 x (d2 - 4) / (16 - 4). For 10 that is
  // 1.25 + 0.25 x 6 / 12 = 1.375.
  EXPECT_FLOAT_EQ(car.StretchPitch(4.0f), 1.25f);
  EXPECT_FLOAT_EQ(car.StretchPitch(16.0f), 1.5f);
  EXPECT_FLOAT_EQ(car.StretchPitch(10.0f), 1.375f);
  CKHkTelepherTowed flat;
  // Equal limits would make the divisor of the pitch formula 0, so this case needs an answer of
  // its own.
  flat.m_fMaxStretchSq = flat.m_fSlackSq = 4.0f;
  EXPECT_FLOAT_EQ(flat.StretchPitch(9.0f), 1.25f) << "no span: the slack pitch";

  CKHkZqHero puller;
  // Beyond the limit: at once.
  PlacePuller(puller, CKVector3{0.0f, 0.0f, 4.5f});
  car.m_pPuller = &puller;
  car.UpdateStretch(kStep);
  EXPECT_EQ(car.m_pPuller, nullptr);
  EXPECT_GT(car.m_fLastPitch, 1.5f);
  // Taut within the limit: after maxStretchTime.
  PlacePuller(puller, CKVector3{0.0f, 0.0f, 3.0f});
  car.m_pPuller = &puller;
  car.m_fStretchTime = 0.0f;
  int frames = 0;
  // 3 squared is 9, between 4 and 16, so only time can end the pull. Each call adds 0.02 s, and
  // the tolerance below accepts 50 to 52 calls, which leaves room for rounding in the sum.
  while (car.m_pPuller && frames < 500) {
    car.UpdateStretch(kStep);
    ++frames;
  }
  EXPECT_EQ(car.m_pPuller, nullptr);
  EXPECT_NEAR(frames * kStep, 1.0f + kStep, 1.5f * kStep);
  EXPECT_FLOAT_EQ(car.m_fLastPitch, 1.25f + 0.25f * 5.0f / 12.0f);
  // Slack: no let-go, the taut time starts again.
  PlacePuller(puller, CKVector3{0.0f, 0.0f, 1.0f});
  car.m_pPuller = &puller;
  car.m_fStretchTime = 0.5f;
  car.UpdateStretch(kStep);
  EXPECT_EQ(car.m_pPuller, &puller);
  EXPECT_EQ(car.m_fStretchTime, 0.0f);
  car.m_pPuller = nullptr;
}

TEST_F(TowedTest, ANegativeLetGoDelayNeverLetsGoForLackOfThePullAction) {
  for (float delay : {-1.0f, 0.5f}) {
    CKHkTelepherTowed car;
    PrepareTowed(car, 0.0f);
    car.m_fLetGoDelay = delay;
    CKHkZqHero puller;
    PlacePuller(puller, CKVector3{0.0f, 0.0f, 0.0f});
    ASSERT_TRUE(puller.IsLeader());
    car.m_pPuller = &puller;
    // 100 frames are 2 s, four times the positive delay, so a car that still holds its puller
    // afterwards is not merely slow to let go.
    for (int f = 0; f < 100 && car.m_pPuller; ++f) {
      m_fTime += kStep;
      m_Clock.At(m_fTime, kStep);
      car.UpdatePull(&m_Clock);
    }
    if (delay < 0.0f) {
      EXPECT_EQ(car.m_pPuller, &puller) << "never lets go";
      // With a negative delay the timer does not even count.
      EXPECT_EQ(car.m_fLetGoTimer, 0.0f);
    } else {
      EXPECT_EQ(car.m_pPuller, nullptr) << "no pull action for longer than the delay";
    }
    car.m_pPuller = nullptr;
  }
}

TEST_F(TowedTest, TheHintIsTheFirstEntryBeforeTheGrabAndTheSecondWhilePulling) {
  CKHkTelepherTowed car;
  PrepareTowed(car, 0.0f);
  CKLocText first, second;
  playcore_test::ListRefs refs;
  kwn::KwnBytes texts;
  // The hint's record is a count followed by its text references; their order decides which text
  // is shown before the grab and which during it.
  texts.U32(2).Ref(refs.Name(&first)).Ref(refs.Name(&second));
  CKLocTextAccessor hint;
  playcore_test::ByteStream in;
  ASSERT_TRUE(in.Open(texts.Take(), &refs));
  ASSERT_EQ(hint.Load(&in.m_Stream, kModeLevel), 1);
  car.m_pHintObject = &hint;
  IKCommonGameManager::ClaimPromptQuery query;
  EXPECT_EQ(car.HandleMessage(CKHkTelepherTowed::kMsgHint, &query), 0);
  EXPECT_EQ(query.m_pText, &first);
  CKHkZqHero puller;
  car.m_pPuller = &puller;
  EXPECT_EQ(car.HandleMessage(CKHkTelepherTowed::kMsgHint, &query), 0);
  EXPECT_EQ(query.m_pText, &second);
  car.m_pPuller = nullptr;
  // Disabled, the towed car's own messages are not handled.
  const std::uint8_t off = 0;
  car.HandleMessage(CKHkTelepher::kMsgEnable, const_cast<std::uint8_t*>(&off));
  // Cleared first, because the text left from the previous query would hide whether the disabled
  // car wrote one.
  query.m_pText = nullptr;
  EXPECT_EQ(car.HandleMessage(CKHkTelepherTowed::kMsgHint, &query), 1);
  EXPECT_EQ(query.m_pText, nullptr);
}

TEST_F(TowedTest, TheHitAnswersAFixedImpulseAndARefusedGrabLeavesNoPuller) {
  MakeTeam(0, 2, {true, true});
  StartAll();
  TelepherGame game;
  game.m_apGroups[1] = m_pTeam;
  g_pYellowPages->m_pGameManager = &game;
  CKHkTelepherTowed car;
  PrepareTowed(car, 0.0f);
  car.m_u8RiderIndex = 0;
  car.m_u8PullerIndex = 1;
  car.m_u8AnimatedPull = 0;
  CKHitRequest hit;
  EXPECT_EQ(car.HandleMessage(CKHkTelepherTowed::kMsgHit, &hit), 0);
  EXPECT_EQ(hit.m_vImpulse.x, 15.0f);
  EXPECT_EQ(hit.m_vImpulse.z, 30.0f);
  // The request's source position receives the facing direction of hero 0, not a place in the
  // world.
  const CKVector3 facing = *m_Heroes[0]->GetFacingDirection();
  EXPECT_EQ(hit.m_vSourcePosition.x, facing.x);
  EXPECT_EQ(hit.m_vSourcePosition.z, facing.z);
  // A frozen hero refuses: it does not become the puller.
  m_Heroes[1]->m_u32Flags |= kLifeFrozen;
  // A refused grab still returns 0, the same as an accepted one, so only the puller pointer tells
  // them apart.
  EXPECT_EQ(car.HandleMessage(CKHkTelepher::kMsgBoard, m_Heroes[1]), 0);
  EXPECT_EQ(car.m_pPuller, nullptr);
  m_Heroes[1]->m_u32Flags &= ~kLifeFrozen;
  // Accepted: it holds the rope; the same message again lets go.
  EXPECT_EQ(car.HandleMessage(CKHkTelepher::kMsgBoard, m_Heroes[1]), 0);
  EXPECT_EQ(car.m_pPuller, m_Heroes[1]);
  EXPECT_TRUE(car.m_u32Flags & CKHkTelepherTowed::kFlagGrabbed);
  EXPECT_EQ(car.HandleMessage(CKHkTelepher::kMsgBoard, m_Heroes[1]), 0);
  EXPECT_EQ(car.m_pPuller, nullptr);
  game.m_apGroups[1] = nullptr;
}

TEST_F(TowedTest, TheClaimedPullerGrabsWithTheCarsPullActionNotTheClaimKind) {
  MakeTeam(0, 2, {true, true});
  StartAll();
  TelepherGame game;
  game.m_apGroups[1] = m_pTeam;
  g_pYellowPages->m_pGameManager = &game;
  CKHkTelepherTowed car;
  PrepareTowed(car, 0.0f);
  car.m_u8PullerIndex = 1;
  car.m_u8PullAction = 7;
  CKHkZqHero& puller = *m_Heroes[1];
  const std::uint8_t slot = puller.GetLeaderPlayerSlot();
  // The slot indexes the claim array just below, so it must be a real player's slot.
  ASSERT_LT(slot, IKCommonGameManager::kPlayers);
  game.m_aHeroClaims[slot] = IKCommonGameManager::HeroClaim{&car, 1};
  game.m_u32Pressed = 1;  // the claim kind's action: not the one that grabs
  puller.CheckClaim();
  EXPECT_EQ(car.m_pPuller, nullptr);
  game.m_u32Pressed = 7;
  puller.CheckClaim();
  EXPECT_EQ(car.m_pPuller, &puller);
  // The hero outlives the car, so the rope is released while the car still exists.
  car.LetGo(true);
  game.m_aHeroClaims[slot] = IKCommonGameManager::HeroClaim{};
  game.m_apGroups[1] = nullptr;
}

TEST_F(TowedTest, TheHangingHandleSpringsTowardsTheAnchorAndTheRopeSpansTheGap) {
  CKHkTelepherTowed car;
  PrepareTowed(car, 0.0f);
  CSGBranch handle, rope;
  car.m_pHandleNode = &handle;
  car.m_pRopeNode = &rope;
  car.m_fRopeLength = 2.0f;
  car.m_fHandleStiffness = 4.0f;
  // The damping is negative because it is added to the acceleration: -0.5 x v works against the
  // motion, and a positive value would speed the handle up.
  car.m_fHandleDamping = -0.5f;
  game::PlaceNode(&handle, CKVector3{1.0f, 0.5f, 0.0f});
  const CKVector3 anchor = car.GetAnchor();
  EXPECT_NEAR(anchor.y, 2.0f, 1e-5f);
  // No ground (no collision service): the height is kept, the spring pulls towards the anchor.
  car.UpdateHangingHandle(kStep);
  // The handle is 1 unit from the anchor in x, so the velocity is -1 x 4 x 0.02 = -0.08. The two
  // components are x and z; the height difference of 1.5 adds nothing.
  EXPECT_FLOAT_EQ(car.m_afHandleVelocity[0], -4.0f * kStep);
  EXPECT_FLOAT_EQ(car.m_afHandleVelocity[1], 0.0f);
  car.UpdateHangingHandle(kStep);
  // The damping factor is added as written: v += (damping x v + (A - H) x k) x dt.
  const float x1 = 1.0f - 4.0f * kStep * kStep;
  const float v2 = -4.0f * kStep + (-0.5f * -4.0f * kStep + (0.0f - x1) * 4.0f) * kStep;
  EXPECT_NEAR(car.m_afHandleVelocity[0], v2, 1e-6f);
  const CKVector3 h = car.GetHandlePosition();
  EXPECT_NEAR(h.y, 0.5f, 1e-6f);
  EXPECT_LT(h.x, 1.0f);
  // The rope hangs from the handle, its up axis stretched to the anchor.
  car.PlaceRope(kStep);
  const CKMatrix* m = rope.GetModellingMatrix();
  EXPECT_NEAR(m->pos.x, h.x, 1e-5f);
  EXPECT_NEAR(m->pos.y, h.y, 1e-5f);
  const CKVector3 span = game::Sub(anchor, h);
  // The up axis is not of unit length: it is the whole gap from handle to anchor, about (-0.995,
  // 1.5, 0), so it gives both the rope's direction and its length.
  EXPECT_NEAR(m->up.x, span.x, 1e-4f);
  EXPECT_NEAR(m->up.y, span.y, 1e-4f);
  EXPECT_NEAR(m->up.z, span.z, 1e-4f);
}

TEST_F(TowedTest, ThePullAnimationStepsByTheSpeedOverTheBandSpeedAndPicksItsBandsEntry) {
  struct Case {
    const char* name;
    std::uint8_t band;
    // The expected step is the frame time times speed / band speed: 8 / 4 gives 0.04 s, 1 / 4
    // gives 0.005 s. Band 0 ignores the ratio, and a band speed of 0 falls back to the plain step,
    // as there is nothing to divide by.
    float speed, bandSpeed, want;
  } cases[] = {
      {"standing: a plain step", 0, 3.0f, 2.0f, kStep},
      {"walking at the band's speed", 1, 2.0f, 2.0f, kStep},
      {"running twice the band's speed", 2, 8.0f, 4.0f, 2.0f * kStep},
      {"slower than the band", 1, 1.0f, 4.0f, 0.25f * kStep},
      {"a band without a speed: a plain step", 2, 5.0f, 0.0f, kStep},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(CKHkTelepherTowed::PullAnimationStep(kStep, c.band, c.speed, c.bandSpeed), c.want) << c.name;

  // Entries by band, only below both the team's band count and the dictionary's entries.
  GfxAnimation walk{}, run{};
  GfxAnimation* entries[3] = {nullptr, &walk, &run};
  CAnimationDictionary pulls;
  pulls.SetRow(3, entries);
  CKHkTelepherTowed car;
  car.m_pPullerAnimations = &pulls;
  // The first argument is the band and the second the team's band count. Band 2 of 2 fails the
  // team's limit, and band 3 of 4 passes it but not the dictionary's three entries.
  EXPECT_EQ(car.PullAnimationOfBand(1, 4), &walk);
  EXPECT_EQ(car.PullAnimationOfBand(2, 4), &run);
  EXPECT_EQ(car.PullAnimationOfBand(2, 2), nullptr) << "past the team's bands";
  EXPECT_EQ(car.PullAnimationOfBand(3, 4), nullptr) << "past the dictionary";
  car.m_pPullerAnimations = nullptr;
  // Without a dictionary the lookup gives null instead of reading through the missing pointer.
  EXPECT_EQ(car.PullAnimationOfBand(1, 4), nullptr);
}

}  // namespace
