// Linked beacons: the record (the optional start fields, the trigger order on disk, counts that do
// not fit), records that can never capture, the trigger rule, the zone with its chance draw and
// cone, arming, step jumps, a release that waits for speech that cannot be cut, the hand-over
// along the near link, chains that loop back on themselves, priorities and a hero index past the
// team.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/sekens.h"
#include "core/runtime/memory.h"
#include "core/runtime/random.h"
#include "game/mechanisms/linked_beacon.h"
#include "game/mechanisms/meca_group.h"
#include "input_logic/detector.h"
#include "tests/game/mechanisms/floor_fixture.h"

namespace {

using floortest::FloorFixture;
using Beacon = CKHkLinkedBeacon;

// A detector whose states the test sets.
class LinkedBeaconTestDetector : public CKDetectorBase {
 public:
  bool Detect() override { return true; }
  // State n is bit n of the mask, so 1u << kStateEntered makes just the entered state hold; with
  // the mask at 0 the detector is in none of its states.
  bool IsInState(std::uint32_t state) override { return (m_u32States & (1u << state)) != 0; }
  std::uint32_t m_u32States = 0;  // bit 0 entered, 1 inside, 2 left
};

// The defaults describe a beacon that wants hero 1 at (4, 0, 8) and takes him without a chance
// draw, so a test sets just the fields it examines. An empty step list makes a beacon that refuses
// to capture, which is why the tests add a step. The pointers are not owned.
struct BeaconSetup {
  std::uint32_t options = Beacon::kTakeHero;
  std::uint8_t hero = 1;
  CKVector3 position{4.0f, 0.0f, 8.0f};
  float captureRadius = 3.0f, nearRadius = 0.0f, farRadius = 0.0f, cone = 360.0f, chance = 100.0f;
  CKBase* farLink = nullptr;
  CKBase* nearLink = nullptr;
  std::vector<CKBase*> steps;
  CKBase* startSequence = nullptr;
  std::vector<Beacon::Trigger> triggers;
  std::uint8_t priority = 0;
  float arrivalRadius = 0.0f;  // 0: the hero arrives at once
};

// Tests fill a BeaconSetup, turn it into a loaded and running beacon with MakeStarted, drive it
// with Place, Send and Frame, and then read the beacon's own fields.
struct LinkedBeaconTest : FloorFixture {
  void SetUp() override {
    FloorFixture::SetUp();
    // AfterLoad creates the group's active list, so it has to run before a beacon's Activate looks
    // for a list to join.
    m_Group.AfterLoad(kModeLevel);
    m_Game.m_apGroups[CKGrpMeca::kGameManagerSlot] = &m_Group;
    // A sequence that holds the hero until told otherwise.
    m_Hold.m_u8Loop = 1;
  }
  void TearDown() override {
    // The heroes let go first, while the beacons they are attached to still exist.
    for (CKHkZqHero* hero : m_Heroes)
      if (hero->GetAttachedObject() != nullptr) hero->DetachFromObject();
    for (auto& beacon : m_Beacons) beacon->ReleaseData();
    // The beacons are destroyed before the slot is emptied, so they can still find the group and
    // leave its active list.
    m_Beacons.clear();
    m_Game.m_apGroups[CKGrpMeca::kGameManagerSlot] = nullptr;
    FloorFixture::TearDown();
  }

  // The record carries no field names, so the writes must follow the loader's reading order
  // exactly. m_Refs.Name gives the reference under which the loader finds the same object again.
  kwn::Bytes Record(const BeaconSetup& s, bool writeStart = true) {
    kwn::KwnBytes out;
    HookBase(out, s.options, nullptr);
    for (float f : {s.position.x, s.position.y, s.position.z, 0.0f, 0.0f, 1.0f, 0.0f}) out.F32(f);
    out.U8(s.hero).U8(0);
    // The far link is written before the near link. A missing link still takes its place as a null
    // reference, because the fields behind it are found by position.
    for (CKBase* link : {s.farLink, s.nearLink})
      if (link) out.Ref(m_Refs.Name(link)); else out.NullRef();
    for (float f : {s.captureRadius, s.nearRadius, s.farRadius, s.cone, s.chance}) out.F32(f);
    for (int i = 0; i < 5; ++i) out.U32(0);  // event lists
    out.NullRef();                            // camera sector
    // The start fields exist only for a beacon that takes a hero. The loader has to apply the same
    // condition, or it would take these bytes for the step count. The 2 and the 1.5 come back as
    // the start loop count and the arrival animation distance.
    if ((s.options & Beacon::kTakeHero) && writeStart) {
      if (s.startSequence) out.Ref(m_Refs.Name(s.startSequence)); else out.NullRef();
      out.U8(2).F32(1.5f);
    }
    out.U32(static_cast<std::uint32_t>(s.steps.size()));
    for (CKBase* step : s.steps) out.Ref(m_Refs.Name(step));
    out.U32(static_cast<std::uint32_t>(s.triggers.size()));
    for (const Beacon::Trigger& t : s.triggers) {
      if (t.m_pDetector) out.Ref(m_Refs.Name(t.m_pDetector)); else out.NullRef();
      // With the 4-byte detector reference in front, one trigger takes 4 + 5 = 9 bytes.
      out.U8(t.m_u8Kind).U8(t.m_u8LeaderState).U8(t.m_u8HeroIndex).U8(t.m_u8Action).U8(t.m_u8Parameter);
    }
    // From here to the end the record has a fixed size: 1 + 4 + 1 bytes, four floats and two
    // references, 30 bytes in all. The test for oversized counts finds the counts by stepping back
    // over this tail, so a change here must be made there too.
    out.U8(s.priority).F32(0.5f).U8(1);
    for (float f : {0.0f, 0.0f, 0.0f, s.arrivalRadius}) out.F32(f);
    out.NullRef().NullRef();  // input icon, sounds
    return out.Take();
  }
  // A beacon with a name for references; Start loads it, starts and enables it and lists it in the
  // mechanism group's active list.
  Beacon* Make() {
    // The vector holds pointers, so its growth does not move beacons whose addresses are already
    // used in links or by a hero.
    m_Beacons.push_back(std::make_unique<Beacon>());
    Beacon* beacon = m_Beacons.back().get();
    // Naming the beacon before it is loaded lets another record refer to it, which two beacons
    // that link to each other need.
    m_Refs.Name(beacon);
    return beacon;
  }
  void Start(Beacon* beacon, const BeaconSetup& s) {
    EXPECT_EQ(LoadFrom(*beacon, Record(s)), 1);
    EXPECT_EQ(beacon->AfterLoad(kModeLevel), 1);
    // Cleared after AfterLoad, so that a flag set during loading does not keep the beacon switched
    // off when play starts.
    beacon->m_u32Flags &= ~kLifeOwnerOff;
    beacon->OnPlayStart(0);
    beacon->OnStart();
    beacon->Activate();
  }
  Beacon* MakeStarted(const BeaconSetup& s) {
    Beacon* beacon = Make();
    Start(beacon, s);
    return beacon;
  }
  // Sets the position directly, without any walking; the beacon sees the change when its next
  // frame runs. The index is not checked against the team.
  void Place(std::uint8_t hero, const CKVector3& at) { m_Heroes[hero]->m_position = at; }
  void Run(int frames, std::initializer_list<CKUpdatable*> objects) {
    for (int i = 0; i < frames; ++i) Frame(objects);
  }
  // The handler gets the address of a local copy, so a value it writes back is lost to the caller.
  // The answer is passed on: a refused step number, for example, gives 0.
  static std::int32_t Send(Beacon* beacon, std::uint16_t id, std::uint32_t value = 0) {
    return beacon->HandleMessage(id, &value);
  }

  CKGrpZqMeca m_Group;
  CKLinkedBeaconSeq m_Hold;
  std::vector<std::unique_ptr<Beacon>> m_Beacons;
};

TEST_F(LinkedBeaconTest, TheRecordReadsTheStartFieldsOnlyForATakenHeroAndReordersTriggers) {
  LinkedBeaconTestDetector detector;
  BeaconSetup s;
  s.steps = {&m_Hold, &m_Hold};
  s.startSequence = &m_Hold;
  Beacon::Trigger t;
  // State 1, hero 2 and parameter 7 all differ, so two fields read in the wrong order cannot pass
  // unnoticed.
  t.m_pDetector = &detector;
  t.m_u8Kind = Beacon::kWhileOutside;
  t.m_u8LeaderState = 1;
  t.m_u8HeroIndex = 2;
  t.m_u8Action = Beacon::kActGoToStep;
  t.m_u8Parameter = 7;
  s.triggers = {t};
  Beacon* taken = MakeStarted(s);
  EXPECT_EQ(taken->m_pStartSequence, &m_Hold);
  EXPECT_EQ(taken->m_u8StartLoopCount, 2);
  EXPECT_EQ(taken->m_fArrivalAnimDistance, 1.5f);
  ASSERT_EQ(taken->m_u32StepCount, 2u);
  EXPECT_EQ(taken->m_ppSteps[1], &m_Hold);
  ASSERT_EQ(taken->m_u32TriggerCount, 1u);
  const Beacon::Trigger& read = taken->m_pTriggers[0];
  EXPECT_EQ(read.m_pDetector, &detector);
  EXPECT_EQ(read.m_u8Kind, Beacon::kWhileOutside);
  EXPECT_EQ(read.m_u8LeaderState, 1) << "the leader state comes before the hero index on disk";
  EXPECT_EQ(read.m_u8HeroIndex, 2);
  EXPECT_EQ(read.m_u8Action, Beacon::kActGoToStep);
  EXPECT_EQ(read.m_u8Parameter, 7);
  EXPECT_EQ(taken->m_u8Priority, 0);
  EXPECT_EQ(taken->m_u8PathMode, 1);
  EXPECT_TRUE(taken->CanEverCapture());

  // The same setup without kTakeHero, so the record has no start fields. Steps and triggers must
  // still be read in full, and the start fields keep the values the beacon was built with, such as
  // 0.8 for the arrival distance.
  BeaconSetup plain = s;
  plain.options = 0;
  Beacon* steps = MakeStarted(plain);
  EXPECT_EQ(steps->m_pStartSequence, nullptr);
  EXPECT_EQ(steps->m_u8StartLoopCount, 0);
  EXPECT_EQ(steps->m_fArrivalAnimDistance, 0.8f);
  EXPECT_EQ(steps->m_u32StepCount, 2u) << "the steps follow the camera sector directly";
  EXPECT_EQ(steps->m_u32TriggerCount, 1u);
}

TEST_F(LinkedBeaconTest, CutRecordsAndCountsPastTheStreamFailTheLoad) {
  BeaconSetup s;
  s.steps = {&m_Hold};
  const kwn::Bytes bytes = Record(s);
  Beacon cut;
  // The two missing bytes belong to the very last reference, so the load has to fail even after
  // nearly the whole record was read.
  EXPECT_EQ(LoadFrom(cut, kwn::Bytes(bytes.begin(), bytes.end() - 2)), 0);
  EXPECT_FALSE(cut.CanEverCapture());
  // A step count and a trigger count far past what the record holds.
  for (std::size_t countAt : {std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE(countAt);
    // With no steps and no triggers the two counts stand side by side, directly in front of the
    // 30-byte tail.
    kwn::Bytes big = Record(BeaconSetup{});
    // The step count sits right after the start fields; the trigger count 4 bytes later.
    const std::size_t stepCount = big.size() - (1 + 4 + 1 + 16 + 8) - 8;
    // The step count starts 30 + 8 = 38 bytes before the end of the record and the trigger count
    // 34 bytes before it.
    const std::size_t at = stepCount + 4 * countAt;
    // The highest byte of the little-endian count turns 0 into 0x40000000. Times 4 bytes a step
    // that is 2 to the power of 32, which wraps to 0 in 32 bits, so a size check done in 32 bits
    // would let the step count through.
    big[at + 3] = 0x40;
    Beacon huge;
    EXPECT_EQ(LoadFrom(huge, big), 0);
    // A failed load must not leave a count behind, since a count above 0 promises entries that
    // were not read.
    EXPECT_EQ(huge.m_u32StepCount, 0u);
    EXPECT_EQ(huge.m_u32TriggerCount, 0u);
    huge.ReleaseData();
  }
  cut.ReleaseData();

  CKLinkedBeaconSeq seq;
  kwn::KwnBytes record;
  // After the count of 1000 only 7 bytes follow, while the steps alone would need 5000.
  record.U8(1).F32(2.0f).U32(1000).U8(0).U8(0).U8(1).F32(0.5f);
  EXPECT_EQ(LoadFrom(seq, record.Take()), 0) << "1000 steps of 5 bytes do not fit";
  EXPECT_EQ(seq.m_u32StepCount, 0u);
  kwn::KwnBytes good;
  good.U8(1).F32(2.0f).U32(2).U8(1).U8(0).U8(1).F32(0.5f).U8(0).F32(0.0f).NullRef().NullRef();
  // The same object is loaded again, so the failed load before must leave it fit for a second one.
  ASSERT_EQ(LoadFrom(seq, good.Take()), 1);
  ASSERT_EQ(seq.m_u32StepCount, 2u);
  EXPECT_EQ(seq.m_pSteps[0].m_u8Timed, 1);
  EXPECT_EQ(seq.m_pSteps[0].m_fDuration, 0.5f);
  EXPECT_EQ(seq.m_u8FollowSpeech, 1);
  EXPECT_EQ(seq.m_fTimeLimit, 2.0f);
}

TEST_F(LinkedBeaconTest, BeaconsThatCouldNeverRunAStepRefuseToCapture) {
  BeaconSetup noSteps;
  noSteps.options = 0;
  BeaconSetup noStart;
  // This beacon has a step, but its start animations are asked for without a start sequence, so
  // the step would not be reached.
  noStart.options = Beacon::kTakeHero | Beacon::kStartAnimations;
  noStart.steps = {&m_Hold};
  for (const BeaconSetup& s : {noSteps, noStart}) {
    Beacon* beacon = MakeStarted(s);
    EXPECT_FALSE(beacon->CanEverCapture());
    Place(1, s.position);
    // Both ways in are tried: the message, and then two frames with the hero standing at the
    // beacon's centre.
    Send(beacon, Beacon::kMsgCapture);
    Run(2, {beacon});
    EXPECT_FALSE(beacon->IsActive());
  }
}

TEST_F(LinkedBeaconTest, TheTriggerRuleFollowsTheDetectorAndTheLastState) {
  // Entered or inside counts as in, and the last state becomes 1; otherwise it becomes 0, whether
  // the trigger acted or not. Entering acts on a change from 0 to in, leaving on a change from 1
  // to out. The two lasting kinds need the last state to agree already, so the first frame inside
  // does not count for kWhileInside. With last state 0, kWhileOutside acts when no state is set
  // but not in the frame that reports left.
  struct Case {
    bool entered, inside, left;
    std::uint8_t last, kind;
    bool acts;
    std::uint8_t lastAfter;
  } cases[] = {
      {true, false, false, 0, Beacon::kOnEnter, true, 1},       {false, true, false, 0, Beacon::kOnEnter, true, 1},
      {false, true, false, 1, Beacon::kOnEnter, false, 1},      {false, true, false, 1, Beacon::kWhileInside, true, 1},
      {false, true, false, 0, Beacon::kWhileInside, false, 1},  {false, false, true, 1, Beacon::kOnLeave, true, 0},
      {false, false, true, 0, Beacon::kWhileOutside, false, 0}, {false, false, false, 1, Beacon::kOnLeave, true, 0},
      {false, false, false, 0, Beacon::kOnLeave, false, 0},     {false, false, false, 0, Beacon::kWhileOutside, true, 0},
      {false, false, false, 1, Beacon::kWhileOutside, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "entered " << c.entered << " inside " << c.inside << " left " << c.left
                                    << " last " << int(c.last) << " kind " << int(c.kind));
    Beacon::Trigger t;
    t.m_u8Kind = c.kind;
    t.m_u8LastState = c.last;
    // TriggerActs also updates the last state in t, so it is asked once for each case; a second
    // call would start from the new state.
    EXPECT_EQ(Beacon::TriggerActs(t, c.entered, c.inside, c.left), c.acts);
    EXPECT_EQ(t.m_u8LastState, c.lastAfter);
  }
}

// A trigger on hero 1's leading captures on entering; its wrong-leader twin only forgets its state.
TEST_F(LinkedBeaconTest, ATriggerCapturesWhenItsHeroHasTheRequiredLeaderState) {
  LinkedBeaconTestDetector zone;
  BeaconSetup s;
  s.captureRadius = 0.0f;  // the zone never captures by itself
  s.steps = {&m_Hold};
  Beacon::Trigger wrong;
  wrong.m_pDetector = &zone;
  wrong.m_u8HeroIndex = 1;
  wrong.m_u8LeaderState = 1;
  wrong.m_u8Action = Beacon::kActCapture;
  wrong.m_u8LastState = 0;
  Beacon::Trigger right = wrong;
  right.m_u8LeaderState = 0;
  // The setup is turned into bytes and loaded inside MakeStarted, so changing the triggers
  // afterwards does not touch the first beacon.
  s.triggers = {wrong};
  Beacon* refused = MakeStarted(s);
  s.triggers = {right};
  Beacon* taken = MakeStarted(s);
  // The hero stands about 8.9 from the beacon and is still taken below: a trigger's capture does
  // not ask for him to be near.
  Place(1, CKVector3{0.0f, 0.0f, 0.0f});
  zone.m_u32States = 1u << CKDetectorBase::kStateEntered;
  // Set to 1 by hand, so that the 0 expected after the frame shows a real change and not the
  // starting value.
  refused->m_pTriggers[0].m_u8LastState = 1;
  Frame({refused});
  EXPECT_FALSE(refused->IsActive());
  EXPECT_EQ(refused->m_pTriggers[0].m_u8LastState, 0);
  Frame({taken});
  EXPECT_TRUE(taken->IsActive());
  EXPECT_EQ(m_Heroes[1]->GetAttachedObject(), taken);
}

TEST_F(LinkedBeaconTest, TheChanceDrawsOnlyWhenItIsNotExactlyAHundred) {
  for (float chance : {100.0f, 99.9f}) {
    SCOPED_TRACE(chance);
    BeaconSetup s;
    s.chance = chance;
    s.steps = {&m_Hold};
    Beacon* beacon = MakeStarted(s);
    Place(1, s.position);
    SeedRandom(11);
    // These two numbers tell how often the beacon drew. After the same seed and one frame, the
    // next number is the first if nothing was drawn and the second if one draw was made.
    const int first = RandomInt();
    const int second = RandomInt();
    SeedRandom(11);
    Frame({beacon});
    ASSERT_TRUE(beacon->IsActive()) << "the first draw of seed 11 is below 99.9";
    EXPECT_EQ(RandomInt(), chance == 100.0f ? first : second);
    // Hero 1 has to be free again before the next beacon of the loop can take him.
    Send(beacon, Beacon::kMsgRelease);
    EXPECT_FALSE(beacon->IsActive());
  }
}

// A failed draw disarms the beacon: the hero must leave the zone before the next draw.
TEST_F(LinkedBeaconTest, AfterAReleaseOrAFailedDrawTheHeroMustLeaveTheZoneFirst) {
  BeaconSetup s;
  s.steps = {&m_Hold};
  Beacon* beacon = MakeStarted(s);
  Place(1, s.position);
  Frame({beacon});
  ASSERT_TRUE(beacon->IsActive()) << "armed after the reset: a hero already inside is taken";
  Send(beacon, Beacon::kMsgRelease);
  Run(3, {beacon});
  EXPECT_FALSE(beacon->IsActive()) << "still inside: not armed";
  // 12 away with a capture radius of 3, so clearly outside. The frame that follows is needed: the
  // beacon arms again only when it sees the hero outside.
  Place(1, CKVector3{4.0f, 0.0f, 20.0f});
  Frame({beacon});
  Place(1, s.position);
  Frame({beacon});
  EXPECT_TRUE(beacon->IsActive()) << "left and came back";

  BeaconSetup never = s;
  never.chance = 0.0f;
  // The first beacon still holds hero 1, so this one uses hero 2.
  never.hero = 2;
  Beacon* unlucky = MakeStarted(never);
  Place(2, s.position);
  SeedRandom(3);
  Frame({unlucky});
  EXPECT_FALSE(unlucky->IsActive());
  SeedRandom(3);
  RandomInt();
  const int next = RandomInt();
  // The seed is rewound and one number thrown away, in place of the draw made in the failed frame.
  // If the three frames below drew again, the number after them would no longer be the second of
  // the sequence.
  SeedRandom(3);
  RandomInt();
  Run(3, {unlucky});
  EXPECT_EQ(RandomInt(), next) << "no draw while the hero stays";
}

TEST_F(LinkedBeaconTest, TheConeAcceptsEveryDirectionAt360AndNearHeroesAlways) {
  // Offsets run from the beacon to the hero, and at 90 degrees the accepted side is negative z.
  // Straight opposite is 180 degrees off, just past the 179.5 on either side that a cone of 359
  // allows. The offsets 0.3 and 0.2 lie in the same refused direction, so the distance below which
  // direction stops mattering is between them.
  struct Case {
    float cone;
    CKVector3 offset;
    bool taken;
  } cases[] = {
      {360.0f, {0.0f, 0.0f, 2.0f}, true}, {360.0f, {0.0f, 0.0f, -2.0f}, true},
      {90.0f, {0.0f, 0.0f, -2.0f}, true}, {90.0f, {0.0f, 0.0f, 2.0f}, false},
      {90.0f, {0.3f, 0.0f, 0.0f}, false}, {90.0f, {0.2f, 0.0f, 0.0f}, true},
      {359.0f, {0.0f, 0.0f, 2.0f}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cone " << c.cone << " at " << c.offset.x << ", " << c.offset.z);
    BeaconSetup s;
    s.cone = c.cone;
    s.steps = {&m_Hold};
    Beacon* beacon = MakeStarted(s);
    Place(1, CKVector3{s.position.x + c.offset.x, 0.0f, s.position.z + c.offset.z});
    Frame({beacon});
    EXPECT_EQ(beacon->IsActive(), c.taken);
    // Frees the hero for the next case; earlier beacons stay loaded but get no more frames.
    Send(beacon, Beacon::kMsgRelease);
  }
}

TEST_F(LinkedBeaconTest, GoToStepChecksItsNumberAndWaitsForTheStartSequence) {
  CKLinkedBeaconSeq second;
  second.m_u8Loop = 1;
  BeaconSetup s;
  s.steps = {&m_Hold, &second};
  Beacon* beacon = MakeStarted(s);
  Place(1, s.position);
  // Captured by message and without a frame, so the start phase has not moved on when the next
  // checks run.
  Send(beacon, Beacon::kMsgCapture);
  ASSERT_TRUE(beacon->IsActive());
  EXPECT_EQ(beacon->m_i32StepIndex, -1);
  // The message counts steps from 1 and the index from 0, so 2 asks for index 1.
  Send(beacon, Beacon::kMsgGoToStep, 2);
  EXPECT_EQ(beacon->m_i32PendingStep, 1) << "the start sequence runs first";
  Run(3, {beacon});
  EXPECT_EQ(beacon->m_i32StepIndex, 1);
  EXPECT_EQ(beacon->CurrentSequence(), &second);
  // 0 would become index -1, 3 is one past the two steps, and 0xFFFFFFFF would be negative as a
  // signed number and slip past a check against the upper end only. The current step must stay as
  // it is.
  for (std::uint32_t n : {0u, 3u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Send(beacon, Beacon::kMsgGoToStep, n), 0);
    EXPECT_EQ(beacon->m_i32StepIndex, 1);
  }
  // The start sequence is over, so this jump happens at once, without a frame.
  Send(beacon, Beacon::kMsgGoToStep, 1);
  EXPECT_EQ(beacon->m_i32StepIndex, 0);
  EXPECT_EQ(beacon->GetStepCondition(0), 1);
}

// One 5-second speech line on a sequence service of its own (the yellow pages name it while the
// line lives), launched through a one-entry launcher.
struct LinkedBeaconSpeech {
  struct ServiceScope {
    explicit ServiceScope(CKSrvSekensor* s) { g_pYellowPages->m_pSrvSekensor = s; }
    ~ServiceScope() { g_pYellowPages->m_pSrvSekensor = nullptr; }
  };
  CKSrvSekensor service;
  // Members are destroyed in reverse order: the launcher and the speech go while the service is
  // still registered, then this scope clears the pointer, and the service itself goes last.
  ServiceScope scope{&service};
  CKSekensBlock block;
  CKSekens speech;
  CKSekensLauncherCpnt launcher;

  template <class Fixture>
  bool Load(Fixture& fixture, bool cuttable) {
    if (service.Init() != 1) return false;
    service.OnStart();
    block.m_fDuration = 5.0f;
    block.m_u8Line = 1;
    kwn::KwnBytes record;
    record.U32(1).Ref(fixture.m_Refs.Name(&block)).U32(0);
    // The second byte decides whether the speech can be cut.
    record.U8(0).U8(cuttable ? 1 : 0).U8(0).U8(0);
    record.U32(0).U32(0).U32(0).U32(0).U32(0).Id(CKUniqueId{});
    if (fixture.LoadFrom(speech, record.Take()) != 1 || speech.AfterLoad(kModeLevel) != 1) return false;
    service.AddSekens(&speech);
    launcher.m_ppSekens = static_cast<CKSekens**>(AllocMemory(sizeof(CKSekens*)));
    launcher.m_ppSekens[0] = &speech;
    launcher.m_u32Count = 1;
    return true;
  }
};

// A step speaks a sequence that cannot be cut: the release waits frame after frame for it.
TEST_F(LinkedBeaconTest, AReleaseWaitsWhileTheSpeechCannotBeCut) {
  LinkedBeaconSpeech line;
  ASSERT_TRUE(line.Load(*this, false));
  CKSekensLauncherCpnt& launcher = line.launcher;
  CKLinkedBeaconSeq spoken;
  spoken.m_pSpeech = &launcher;

  BeaconSetup s;
  // Without a hero to bring in, the capture starts the step at once, so the launcher is already
  // speaking before the first frame.
  s.options = 0;  // steps only
  s.steps = {&spoken};
  Beacon* beacon = MakeStarted(s);
  Send(beacon, Beacon::kMsgCapture);
  ASSERT_TRUE(beacon->IsActive());
  ASSERT_TRUE(launcher.IsCurrent(0));
  Send(beacon, Beacon::kMsgRelease);
  for (int i = 0; i < 4; ++i) {
    Frame({beacon});
    EXPECT_TRUE(beacon->IsActive()) << "frame " << i;
    EXPECT_TRUE(beacon->m_u32Flags & Beacon::kReleasePending);
  }
  // Ends the line from outside, so the test does not have to run through its five seconds.
  launcher.Stop(0, true);
  Frame({beacon});
  EXPECT_FALSE(beacon->IsActive());
  EXPECT_FALSE(beacon->m_u32Flags & Beacon::kReleasePending);
  // The step sequence and the launcher are locals that end with this test, before TearDown runs,
  // so the beacon drops its references now. TearDown calls ReleaseData once more, which must
  // therefore work on a beacon already released.
  beacon->ReleaseData();
}

// A spoken step: it lasts as long as its speech and then the next step starts; a looping one
// speaks its line again each time it ends.
TEST_F(LinkedBeaconTest, ASpokenStepLastsAsLongAsItsSpeech) {
  LinkedBeaconSpeech line;
  ASSERT_TRUE(line.Load(*this, true));
  CKSekensLauncherCpnt& launcher = line.launcher;

  for (const bool loops : {false, true}) {
    SCOPED_TRACE(loops ? "looping" : "once");
    CKLinkedBeaconSeq spoken;
    spoken.m_pSpeech = &launcher;
    spoken.m_u8Loop = loops ? 1 : 0;
    BeaconSetup s;
    s.steps = {&spoken, &m_Hold};
    Beacon* beacon = MakeStarted(s);
    Send(beacon, Beacon::kMsgCapture);
    ASSERT_TRUE(beacon->IsActive());
    Run(5, {beacon});
    EXPECT_EQ(beacon->m_i32StepIndex, 0) << "the speech still runs";
    ASSERT_TRUE(launcher.IsCurrent(0));
    EXPECT_FALSE(beacon->m_u32Flags & Beacon::kSequenceDone);
    launcher.Stop(0, true);
    ASSERT_TRUE(launcher.IsIdle(0));
    // The beacon has to notice that the speech is over before it moves on or speaks again, which
    // takes frames.
    Run(3, {beacon});
    if (loops) {
      EXPECT_EQ(beacon->m_i32StepIndex, 0);
      EXPECT_TRUE(launcher.IsCurrent(0)) << "spoken again";
    } else {
      EXPECT_EQ(beacon->m_i32StepIndex, 1) << "the hold step follows the spoken one";
      EXPECT_TRUE(launcher.IsIdle(0));
    }
    Send(beacon, Beacon::kMsgRelease);
    // In the looping pass the line is being spoken again here; stopping it lets the release finish
    // in the next frame.
    launcher.Stop(0, true);
    Frame({beacon});
    EXPECT_FALSE(beacon->IsActive());
  }
}

// The leader walks up to the first beacon: the follower goes to the next one in the same frame.
TEST_F(LinkedBeaconTest, TheLeaderComingCloseHandsTheFollowerOnAlongTheNearLink) {
  BeaconSetup second;
  second.position = CKVector3{4.0f, 0.0f, 14.0f};
  // With no capture zone of its own, this beacon can get the hero only by being handed him.
  second.captureRadius = 0.0f;
  second.steps = {&m_Hold};
  // The second beacon is made first, because the first one's record has to refer to it.
  Beacon* next = MakeStarted(second);
  BeaconSetup first;
  first.nearRadius = 3.0f;
  first.nearLink = next;
  first.steps = {&m_Hold};
  Beacon* beacon = MakeStarted(first);
  Place(0, CKVector3{4.0f, 0.0f, 0.0f});
  Place(1, first.position);
  Frame({beacon, next});
  ASSERT_TRUE(beacon->IsActive());
  Run(3, {beacon, next});
  EXPECT_TRUE(beacon->IsActive()) << "the leader is still 8 away";
  // The leader is now 2 from the beacon at z 8, inside the near radius of 3.
  Place(0, CKVector3{4.0f, 0.0f, 6.0f});
  // Only the first beacon gets this frame, so the capture by the next one must happen inside the
  // first one's own update.
  Frame({beacon});
  EXPECT_FALSE(beacon->IsActive());
  EXPECT_TRUE(next->IsActive()) << "handed on in the same frame";
  EXPECT_EQ(m_Heroes[1]->GetAttachedObject(), next);
}

TEST_F(LinkedBeaconTest, ChainsThatLoopBackStopAtTheFirstBeaconMetTwice) {
  BeaconSetup s;
  s.steps = {&m_Hold};
  // Both are made before either is started, since each record names the other beacon.
  Beacon* a = Make();
  Beacon* b = Make();
  BeaconSetup sa = s, sb = s;
  sa.nearLink = b;
  sa.farLink = b;
  sb.nearLink = a;
  sb.farLink = b;  // a beacon that is its own far link
  Start(a, sa);
  Start(b, sb);
  Place(1, s.position);
  Send(a, Beacon::kMsgCapture);
  ASSERT_TRUE(a->IsActive());
  // A disabled beacon cannot take the hero, so the walk passes on along its near link, back to the
  // beacon it came from. Without a memory of the beacons already met it would not end.
  b->SetEnabled(false);
  Send(a, Beacon::kMsgLeaveNear);
  EXPECT_FALSE(a->IsActive());
  EXPECT_FALSE(b->IsActive()) << "the walk meets a disabled b, then a again, and stops";

  Send(a, Beacon::kMsgChainEnable);
  EXPECT_TRUE(a->IsEnabled());
  EXPECT_TRUE(b->IsEnabled());
  Send(b, Beacon::kMsgCapture);
  ASSERT_TRUE(b->IsActive());
  // The message goes to a while b holds the hero, so the walk itself must reach b and release it.
  Send(a, Beacon::kMsgChainDisable);
  EXPECT_FALSE(a->IsEnabled());
  EXPECT_FALSE(b->IsEnabled());
  EXPECT_FALSE(b->IsActive()) << "an active beacon of the chain lets go";
  EXPECT_EQ(m_Heroes[1]->GetAttachedObject(), nullptr);
}

TEST_F(LinkedBeaconTest, AHigherPriorityTakesOverAndALowerOneIsRefused) {
  BeaconSetup low;
  low.priority = 1;
  low.steps = {&m_Hold};
  BeaconSetup high = low;
  high.priority = 2;
  // A different hero, so the outcome rests on the priorities and not on two beacons wanting the
  // same hero.
  high.hero = 2;
  Beacon* first = MakeStarted(low);
  Beacon* second = MakeStarted(high);
  Send(first, Beacon::kMsgCapture);
  ASSERT_TRUE(first->IsActive());
  Send(second, Beacon::kMsgCapture);
  EXPECT_TRUE(second->IsActive());
  EXPECT_FALSE(first->IsActive()) << "released for the higher priority";
  Send(first, Beacon::kMsgCapture);
  EXPECT_FALSE(first->IsActive()) << "a higher priority holds";
}

TEST_F(LinkedBeaconTest, AHeroIndexPastTheTeamHoldsNobody) {
  BeaconSetup s;
  s.hero = 9;
  s.steps = {&m_Hold};
  Beacon* beacon = MakeStarted(s);
  // An index past the team gives no hero; it is not replaced by a valid one.
  EXPECT_EQ(beacon->m_pHero, nullptr);
  Send(beacon, Beacon::kMsgCapture);
  Run(2, {beacon});
  EXPECT_FALSE(beacon->IsActive());
}

}  // namespace
