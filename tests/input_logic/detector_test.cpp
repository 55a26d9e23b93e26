// Detectors loaded through the real loader, watching fake movables: entering,
// staying in and leaving a box over three passes with the event lists fired
// once, every pass and once; the inside tests; "all inside" with two nodes and
// none; the gate table over every facing; a teleport made known beforehand;
// enabling by message, command and play start; another sector's detector; the
// music detector against the stand-in music service; the shape records; and
// references, entries and counts that are bad.
#include <gtest/gtest.h>

#include <cstring>

#include "audio/srv_music.h"
#include "core/runtime/clock.h"
#include "core/io/stream_memory.h"
#include "tests/input_logic/detect_fixture.h"

namespace lgtest {
namespace {

using DetectorTest = DetectFixture;

// BoxRecord takes the maximum corner first, then the minimum. Many tests share this box: (5, 5, 5)
// lies inside it and (-5, 5, 5) outside.
const Vec kBoxMax{10, 10, 10}, kBoxMin{0, 0, 0};

// One pass as the detect service makes it: detect, then remember the positions.
void DetectPass(CKDetectorBase* detector, CKDetectedMovable* list) {
  // Detect has to come first. A gate compares each node's stored position with its present one, so
  // storing before detecting would make the two equal and no crossing would ever be seen.
  detector->Detect();
  list->StorePositions();
}

// Folds the three states into one mask, state 0 to bit 0, state 1 to bit 1 and state 2 to bit 2,
// so a single comparison also catches a state that should not be set. A node that has just entered
// gives 1 | 2 = 3.
std::uint32_t States(CKDetectorBase* detector) {
  return (detector->IsInState(0) ? 1u : 0u) | (detector->IsInState(1) ? 2u : 0u) | (detector->IsInState(2) ? 4u : 0u);
}
constexpr std::uint32_t kEnteredState = 1, kInsideState = 2, kLeftState = 4;

// Walks one node through the box and checks the states and the fire counts after each pass. The
// node starts outside, so the first pass must report nothing at all.
TEST_F(DetectorTest, EnteringStayingAndLeavingABoxOverPasses) {
  LogicLevel data;
  const KwnObjectRef box = data.Add(kGeometry, BoxRecord(kBoxMax, kBoxMin));
  const KwnObjectRef list = data.Add(kMovables, MovablesRecord({{fake_movable::Ref(0), 0, 1}}));
  data.Add(kDetectorEvent, EventDetectorRecord(kOn, box, list));
  ASSERT_EQ(Load(WithNodes(data, {{-5, 5, 5}})), 1);
  auto* detector = Get<CKDetectorEvent>(kDetectorEvent);
  auto* movables = Get<CKDetectedMovable>(kMovables);
  // An entry takes part only while its sector is active. Without this call the detector would find
  // no node to watch and every later expectation of a state would fail.
  movables->ActivateSector(0);

  // The three counts are running totals since the load, not events per pass, so a list that fires
  // once too often shows up in all later steps as well.
  struct Step {
    Vec m_Position;
    std::uint32_t m_u32States;
    std::uint32_t m_u32Entered, m_u32Inside, m_u32Left;
  };
  // The entered total stays at 1 after the second step while the inside total climbs 1, 2, 3 over
  // the three passes spent in the box. Leaving at y = 10.01 sets only the left state, and the last
  // pass, still outside, clears that too without firing again.
  const Step steps[] = {
      {{-5, 5, 5}, 0, 0, 0, 0},
      {{5, 5, 5}, kEnteredState | kInsideState, 1, 1, 0},
      {{10, 10, 10}, kInsideState, 1, 2, 0},  // on the maximum: bounds are inside
      {{0, 0, 0}, kInsideState, 1, 3, 0},
      {{5, 10.01f, 5}, kLeftState, 1, 3, 1},
      {{5, 20, 5}, 0, 1, 3, 1},
  };
  int pass = 0;
  for (const Step& step : steps) {
    Node(0)->MoveTo(step.m_Position.x, step.m_Position.y, step.m_Position.z);
    DetectPass(detector, movables);
    EXPECT_EQ(States(detector), step.m_u32States) << "pass " << pass;
    EXPECT_EQ(detector->GetEnteredEvents().GetFireCount(), step.m_u32Entered) << "pass " << pass;
    EXPECT_EQ(detector->GetInsideEvents().GetFireCount(), step.m_u32Inside) << "pass " << pass;
    EXPECT_EQ(detector->GetLeftEvents().GetFireCount(), step.m_u32Left) << "pass " << pass;
    ++pass;
  }
}

// Asks the shapes directly, without detectors or movables. Both sphere bounds matter: a point must
// lie within the radius on each axis and within the stored square of the radius by distance.
TEST_F(DetectorTest, InsideTests) {
  LogicLevel data;
  data.Add(kGeometry, BoxRecord({1, 2, 3}, {-1, -2, -3}));
  data.Add(kGeometry, SphereRecord({0, 0, 0}, 2, 4));
  data.Add(kGeometry, SphereRecord({0, 0, 0}, 2, 1));    // the stored square is used as it is
  data.Add(kGeometry, SphereRecord({0, 0, 0}, 1, 100));  // and so is the radius per axis
  // A gate has no interior. Even its own centre is expected to be outside, as is any point tested
  // against the record without a shape.
  data.Add(kGeometry, GateRecord({0, 0, 0}, 5, 5, 0));
  data.Add(kGeometry, NoShapeRecord());
  ASSERT_EQ(Load(data.Build()), 1);
  struct Case {
    std::uint32_t m_u32Shape;
    Vec m_Point;
    bool m_bInside;
  };
  // Sphere 1 has radius 2 and square 4: (1.5, 1.5, 0) gives 4.5 and is out, (1.4, 1.4, 0) gives
  // 3.92 and is in. Sphere 2 stores square 1, so 1.5 on x gives 2.25 and fails although the radius
  // is 2. Sphere 3 stores 100, so there 1.5 passes by distance but fails the radius of 1 on the x
  // axis.
  const Case cases[] = {
      {0, {1, 2, 3}, true},      {0, {-1, -2, -3}, true},   {0, {1.001f, 0, 0}, false}, {0, {0, -2.01f, 0}, false},
      {0, {0, 0, 3.01f}, false}, {1, {2, 0, 0}, true},      {1, {0, -2, 0}, true},      {1, {2.01f, 0, 0}, false},
      {1, {1.5f, 1.5f, 0}, false}, {1, {1.4f, 1.4f, 0}, true}, {2, {0.9f, 0, 0}, true},   {2, {1.5f, 0, 0}, false},
      {3, {1, 0, 0}, true},      {3, {1.5f, 0, 0}, false},  {4, {0, 0, 0}, false},      {5, {0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    const CKVector3 point(c.m_Point.x, c.m_Point.y, c.m_Point.z);
    EXPECT_EQ(Get<CMultiGeometry>(kGeometry, c.m_u32Shape)->IsInside(point), c.m_bInside)
        << "shape " << c.m_u32Shape << " at (" << c.m_Point.x << ", " << c.m_Point.y << ", " << c.m_Point.z << ")";
  }
}

// Runs three detectors on the same box: one that needs all its nodes inside, one content with any
// node, and one that needs all of a list whose only entry is not tracked.
TEST_F(DetectorTest, AllInsideNeedsEveryTrackedNodeAndAtLeastOne) {
  LogicLevel data;
  const KwnObjectRef box = data.Add(kGeometry, BoxRecord(kBoxMax, kBoxMin));
  const KwnObjectRef both = data.Add(kMovables, MovablesRecord({{fake_movable::Ref(0), 0, 1}, {fake_movable::Ref(1), 0, 1}}));
  // The last value of an entry says whether it is tracked. With 0 the list has an entry but
  // nothing to count, which must not pass as "all of none are inside".
  const KwnObjectRef untracked = data.Add(kMovables, MovablesRecord({{fake_movable::Ref(0), 0, 0}}));
  data.Add(kDetectorEvent, EventDetectorRecord(kOn | CKDetectorBase::kAllInside, box, both));
  data.Add(kDetectorEvent, EventDetectorRecord(kOn, box, both));
  data.Add(kDetectorEvent, EventDetectorRecord(kOn | CKDetectorBase::kAllInside, box, untracked));
  ASSERT_EQ(Load(WithNodes(data, {{5, 5, 5}, {50, 5, 5}})), 1);
  // Both lists are activated, so the third detector stays quiet because of the tracking value and
  // not because its sector is inactive.
  for (std::uint32_t i = 0; i < 2; ++i) Get<CKDetectedMovable>(kMovables, i)->ActivateSector(0);
  auto* all = Get<CKDetectorEvent>(kDetectorEvent, 0);
  auto* any = Get<CKDetectorEvent>(kDetectorEvent, 1);
  auto* none = Get<CKDetectorEvent>(kDetectorEvent, 2);
  // Positions are not stored between these passes. The shape here is a box, which is judged by
  // where the nodes are now, unlike a gate.
  const auto detectAll = [&] {
    for (std::uint32_t i = 0; i < 3; ++i) Get<CKDetectorEvent>(kDetectorEvent, i)->Detect();
  };
  detectAll();
  EXPECT_FALSE(all->IsInState(1)) << "one of two inside";
  EXPECT_TRUE(any->IsInState(1));
  EXPECT_FALSE(none->IsInState(1)) << "no tracked node: never inside";
  Node(1)->MoveTo(6, 6, 6);
  detectAll();
  EXPECT_TRUE(all->IsInState(1)) << "both inside";
  EXPECT_TRUE(all->IsInState(0));
  // Node 0 steps out while node 1 stays at (6, 6, 6). That is enough to end "all inside" and set
  // its left state, while the detector for any node remains inside.
  Node(0)->MoveTo(-1, 5, 5);
  detectAll();
  EXPECT_FALSE(all->IsInState(1));
  EXPECT_TRUE(all->IsInState(2));
  EXPECT_TRUE(any->IsInState(1));
  // Node 0, the untracked one of the third list, is back in the box, and that detector must still
  // not report it.
  Node(0)->MoveTo(5, 5, 5);
  detectAll();
  EXPECT_FALSE(none->IsInState(1));
}

// Checks gates with one row per movement, from a stored position to a new one. Even facings enter
// when the coordinate falls through the plane, odd facings when it rises, and the opposite
// direction counts as leaving.
TEST_F(DetectorTest, GateTableOverEveryFacing) {
  LogicLevel data;
  const KwnObjectRef list = data.Add(kMovables, MovablesRecord({{fake_movable::Ref(0), 0, 1}}));
  // Facing f: the plane through 5 on its axis; half-extents 2 and 3 along the two others.
  for (std::uint8_t facing = 0; facing <= 6; ++facing) {
    // Facings 0 and 1 give axis 0 (x), 2 and 3 give 1 (y), 4 and 5 give 2 (z). Facing 6 gives 3,
    // which matches no axis, so its centre stays at the origin.
    const int axis = facing / 2;
    const Vec centre{axis == 0 ? 5.0f : 0.0f, axis == 1 ? 5.0f : 0.0f, axis == 2 ? 5.0f : 0.0f};
    // The inner Add runs first and the loop adds one shape and one detector per turn, so detector
    // f watches shape f. The case table relies on these equal numbers.
    data.Add(kDetectorEvent, EventDetectorRecord(kOn, data.Add(kGeometry, GateRecord(centre, 2, 3, facing)), list));
  }
  data.Add(kGeometry, GateRecord({5, 0, 0}, 2, 3, 0, 6));  // kind 6 is a gate too
  // The loop used up shapes 0 to 6, so the gate just added is shape 7, and this detector becomes
  // number 7 too.
  data.Add(kDetectorEvent, EventDetectorRecord(kOn, Ref(kGeometry, 7), list));
  ASSERT_EQ(Load(WithNodes(data, {{0, 0, 0}})), 1);
  auto* movables = Get<CKDetectedMovable>(kMovables);
  movables->ActivateSector(0);
  struct Case {
    std::uint32_t m_u32Detector;
    Vec m_From, m_To;
    std::uint32_t m_u32States;
  };
  // Arriving on the plane completes an entry: 6 to 5 enters through facing 0, and 5 to 6 leaves.
  // The side limits are strict and apply where the path meets the plane. From (6, 0, 0) to (4, 4,
  // 0) that is halfway, at y = 2, which is out; ending at y = 3.9 it is 1.95, which is in.
  const Case cases[] = {
      {0, {6, 0, 0}, {4, 0, 0}, kEnteredState},   {0, {6, 0, 0}, {5, 0, 0}, kEnteredState},
      {0, {4, 0, 0}, {6, 0, 0}, kLeftState},      {0, {5, 0, 0}, {6, 0, 0}, kLeftState},
      {0, {6, 0, 0}, {5.5f, 0, 0}, 0},            {0, {5, 0, 0}, {5, 1, 1}, 0},
      {0, {6, 2, 0}, {4, 2, 0}, 0},               {0, {6, 1.99f, 0}, {4, 1.99f, 0}, kEnteredState},
      {0, {6, 0, 3}, {4, 0, 3}, 0},               {0, {6, 0, 0}, {4, 4, 0}, 0},  // crosses at y = 2: the edge
      {0, {6, 0, 0}, {4, 3.9f, 0}, kEnteredState}, {1, {4, 0, 0}, {6, 0, 0}, kEnteredState},
      {1, {4, 0, 0}, {5, 0, 0}, kEnteredState},   {1, {6, 0, 0}, {4, 0, 0}, kLeftState},
      {2, {0, 6, 0}, {0, 4, 0}, kEnteredState},   {2, {1.9f, 6, 2.9f}, {1.9f, 4, 2.9f}, kEnteredState},
      {2, {0, 6, 3}, {0, 4, 3}, 0},               {3, {0, 4, 0}, {0, 6, 0}, kEnteredState},
      {4, {0, 0, 6}, {0, 0, 4}, kEnteredState},   {4, {0, 3, 6}, {0, 3, 4}, 0},
      {5, {0, 0, 4}, {0, 0, 5}, kEnteredState},   {5, {0, 0, 6}, {0, 0, 4}, kLeftState},
      {6, {6, 0, 0}, {4, 0, 0}, 0},               {6, {4, 0, 0}, {6, 0, 0}, 0},  // facing 6 names no axis
      {7, {6, 0, 0}, {4, 0, 0}, kEnteredState},
  };
  for (const Case& c : cases) {
    auto* detector = Get<CKDetectorEvent>(kDetectorEvent, c.m_u32Detector);
    FakeMovable* node = Node(0);
    // Sets the stored position directly, so each row starts afresh and does not depend on where
    // the row before it left the node. The node itself is moved afterwards, which gives the
    // detector its two end points.
    movables->SetPosition(node, CKVector3(c.m_From.x, c.m_From.y, c.m_From.z));
    node->MoveTo(c.m_To.x, c.m_To.y, c.m_To.z);
    detector->Detect();
    EXPECT_EQ(States(detector), c.m_u32States)
        << "detector " << c.m_u32Detector << " from (" << c.m_From.x << ", " << c.m_From.y << ", " << c.m_From.z
        << ") to (" << c.m_To.x << ", " << c.m_To.y << ", " << c.m_To.z << ")";
  }
}

// A gate sees any change of position between two passes as a walk. These steps cover the ways to
// break that link: setting the stored position, releasing and capturing the node, and deactivating
// its sector.
TEST_F(DetectorTest, ATeleportMadeKnownBeforehandCrossesNoGate) {
  LogicLevel data;
  const KwnObjectRef gate = data.Add(kGeometry, GateRecord({5, 0, 0}, 2, 3, 0));
  const KwnObjectRef list = data.Add(kMovables, MovablesRecord({{fake_movable::Ref(0), 0, 1}}));
  data.Add(kDetectorEvent, EventDetectorRecord(kOn, gate, list));
  ASSERT_EQ(Load(WithNodes(data, {{6, 0, 0}})), 1);
  auto* detector = Get<CKDetectorEvent>(kDetectorEvent);
  auto* movables = Get<CKDetectedMovable>(kMovables);
  movables->ActivateSector(0);
  DetectPass(detector, movables);
  // The destination is stored before the node moves, so the next pass starts and ends at x = 4.
  // Without this call the jump from 6 to 4 would cross the plane at 5 and count as an entry.
  movables->SetPosition(Node(0), CKVector3(4, 0, 0));
  Node(0)->MoveTo(4, 0, 0);
  DetectPass(detector, movables);
  EXPECT_EQ(detector->GetEnteredEvents().GetFireCount(), 0u);
  Node(0)->MoveTo(6, 0, 0);
  DetectPass(detector, movables);
  EXPECT_EQ(detector->GetLeftEvents().GetFireCount(), 1u) << "walking back is seen";
  // Released, the node takes no part; captured again, it starts from where it is.
  movables->ReleasePosition(Node(0));
  Node(0)->MoveTo(4, 0, 0);
  DetectPass(detector, movables);
  // Capturing takes the node's present position, x = 4. Had the entry kept the 6 stored before the
  // release, this pass would report an entry.
  movables->CapturePosition(Node(0));
  DetectPass(detector, movables);
  EXPECT_EQ(detector->GetEnteredEvents().GetFireCount(), 0u);
  // The move that follows, from 4 to 6, is the same one that fired the left list earlier. The
  // total staying at 1 therefore shows that the entry is skipped.
  movables->DeactivateSector(0);
  Node(0)->MoveTo(6, 0, 0);
  DetectPass(detector, movables);
  EXPECT_EQ(detector->GetLeftEvents().GetFireCount(), 1u) << "an inactive entry takes no part";
}

// Covers the three ways to switch a detector and what each does to its states and to conditions
// bound to it. The second detector starts disabled, so restoring can be checked in both
// directions.
TEST_F(DetectorTest, EnablingByMessageCommandAndPlayStart) {
  LogicLevel data;
  const KwnObjectRef box = data.Add(kGeometry, BoxRecord(kBoxMax, kBoxMin));
  const KwnObjectRef list = data.Add(kMovables, MovablesRecord({{fake_movable::Ref(0), 0, 1}}));
  data.Add(kDetectorEvent, EventDetectorRecord(kOn, box, list));
  // Not enabled at start: state bits in the data are cleared by the load's enabling.
  data.Add(kDetectorEvent, EventDetectorRecord(CKDetectorBase::kStateBits, box, list));
  ASSERT_EQ(Load(WithNodes(data, {{5, 5, 5}})), 1);
  auto* detector = Get<CKDetectorEvent>(kDetectorEvent, 0);
  auto* off = Get<CKDetectorEvent>(kDetectorEvent, 1);
  auto* movables = Get<CKDetectedMovable>(kMovables);
  movables->ActivateSector(0);
  EXPECT_FALSE(off->IsEnabled());
  EXPECT_EQ(off->GetFlags() & CKDetectorBase::kStateBits, 0u);
  EXPECT_FALSE(off->Detect()) << "a disabled detector takes no part";

  // Binding answers 0 when the id is taken and 1 when it is refused. Id 2 follows the enabling, id
  // 100 the inside state, and id 3 is refused.
  CKBindRequest enabled(2), inside(100), other(3);
  ASSERT_EQ(detector->BindCondition(&enabled, 0), 0);
  ASSERT_EQ(detector->BindCondition(&inside, 0), 0);
  EXPECT_EQ(detector->BindCondition(&other, 0), 1);
  // Id 2 was accepted above with flag 0, so the refusal here comes from the flag alone.
  CKBindRequest flagged(2);
  EXPECT_EQ(detector->BindCondition(&flagged, 1), 1);
  CKBindRequest baseInside(100);
  auto* base = static_cast<CKDetectorBase*>(detector);
  // The qualified name bypasses the virtual call and runs the base class version, which must
  // refuse the id that the derived class adds.
  EXPECT_EQ(base->CKDetectorBase::BindCondition(&baseInside, 0), 1) << "id 100 is the event detector's";

  DetectPass(detector, movables);
  EXPECT_TRUE(enabled.Evaluate());
  EXPECT_TRUE(inside.Evaluate());
  EXPECT_EQ(detector->HandleMessage(CKDetectorBase::kMsgDisable, nullptr), 0);
  // The requests are not bound again after the message, so both must read the detector's present
  // state each time they are evaluated and not a value kept from binding.
  EXPECT_FALSE(enabled.Evaluate());
  EXPECT_FALSE(inside.Evaluate());
  EXPECT_EQ(detector->GetFlags() & CKDetectorBase::kStateBits, 0u) << "disabling keeps no state";
  EXPECT_EQ(States(detector), 0u);
  EXPECT_EQ(detector->HandleMessage(CKDetectorBase::kMsgEnable, nullptr), 0);
  // Messages the detector handles answer 0; this one is not taken and answers 1.
  EXPECT_EQ(detector->HandleMessage(0x1102, nullptr), 1);
  DetectPass(detector, movables);
  EXPECT_EQ(States(detector), kEnteredState | kInsideState) << "re-enabled: a node already inside enters";
  // The node never moved. Disabling cleared the inside state, so the first pass after enabling
  // counts as a new entry and the total goes from 1 to 2.
  EXPECT_EQ(detector->GetEnteredEvents().GetFireCount(), 2u);

  struct Command {
    std::uint32_t m_u32Id;
    std::uint8_t m_u8Which;
    std::int32_t m_i32Answer;
    bool m_bEnabledAfter;
  };
  // The rows run in order on one detector, so each starts from the enabling the last one left.
  // With id 50000, 1 disables and 0 enables, both answering 1. The last two rows answer 0 and must
  // leave the detector enabled.
  const Command commands[] = {{50000, 1, 1, false}, {50000, 0, 1, true}, {50000, 2, 0, true}, {50001, 1, 0, true}};
  for (const Command& c : commands) {
    // The command is read from raw bytes: the id in the first four and the choice in the fifth.
    // The rest stays zero.
    unsigned char record[8] = {};
    std::memcpy(record, &c.m_u32Id, 4);
    record[4] = c.m_u8Which;
    EXPECT_EQ(detector->ExecuteCommand(record), c.m_i32Answer) << c.m_u32Id << "/" << int(c.m_u8Which);
    EXPECT_EQ(detector->IsEnabled(), c.m_bEnabledAfter) << c.m_u32Id << "/" << int(c.m_u8Which);
  }
  EXPECT_EQ(detector->ExecuteCommand(nullptr), 0);

  // Both detectors are switched to the opposite of their start setting, so a restore is visible on
  // each: one must come back on and the other go off again.
  detector->Enable(0);
  off->Enable(1);
  detector->OnPlayStart(1);
  EXPECT_FALSE(detector->IsEnabled()) << "only a play start after a level change restores";
  detector->OnPlayStart(0);
  off->OnPlayStart(0);
  EXPECT_TRUE(detector->IsEnabled());
  EXPECT_FALSE(off->IsEnabled());
}

// The detector belongs to sector 3 while its node's entry belongs to sector 0 and is active, so
// only the detector's own sector can hold it back.
TEST_F(DetectorTest, AnotherSectorsDetectorClearsItsStateWhileTheGameRuns) {
  LogicLevel data;
  const KwnObjectRef box = data.Add(kGeometry, BoxRecord(kBoxMax, kBoxMin));
  const KwnObjectRef list = data.Add(kMovables, MovablesRecord({{fake_movable::Ref(0), 0, 1}}));
  data.Add(kDetectorEvent, EventDetectorRecord(kOn, box, list, 3));
  ASSERT_EQ(Load(WithNodes(data, {{5, 5, 5}})), 1);
  auto* detector = Get<CKDetectorEvent>(kDetectorEvent);
  Get<CKDetectedMovable>(kMovables)->ActivateSector(0);
  auto* clock = new CKGameClock();
  ASSERT_EQ(clock->Start(), 1);
  clock->GetClock()->Pause();
  EXPECT_TRUE(detector->Detect()) << "while the clock is paused the sector is not asked";
  EXPECT_TRUE(detector->IsInState(1));
  clock->GetClock()->Run();
  EXPECT_FALSE(detector->Detect()) << "sector 3 is not the current streamed sector (there is no level: 0)";
  EXPECT_EQ(detector->GetFlags() & CKDetectorBase::kStateBits, 0u);
  // The single firing comes from the pass made while the clock was paused; the refused pass clears
  // the states without firing.
  EXPECT_EQ(detector->GetInsideEvents().GetFireCount(), 1u);
  delete clock;
}

// Drives music detectors through the music service's update and by direct calls. The values after
// the list are mode, play list and clear flag: mode 0 starts a play list, mode 1 stops music, and
// mode 7 does neither.
TEST_F(DetectorTest, MusicDetectorPlaysOrStopsWhileInside) {
  LogicLevel data;
  const KwnObjectRef box = data.Add(kGeometry, BoxRecord(kBoxMax, kBoxMin));
  const KwnObjectRef list = data.Add(kMovables, MovablesRecord({{fake_movable::Ref(0), 0, 1}}));
  // This detector carries kNotRunByService and still acts in the music service's update below, so
  // the flag does not keep it from that service.
  data.Add(kDetectorMusic, MusicDetectorRecord(kOn | CKDetectorBase::kNotRunByService, box, list, 0, 1, 1));
  data.Add(kDetectorMusic, MusicDetectorRecord(kOn, box, list, 1, 2, 0));
  data.Add(kDetectorMusic, MusicDetectorRecord(kOn, box, list, 7, 0, 0));
  ASSERT_EQ(Load(WithNodes(data, {{-5, 5, 5}})), 1);
  Get<CKDetectedMovable>(kMovables)->ActivateSector(0);
  auto* play = Get<CKDetectorMusic>(kDetectorMusic, 0);
  auto* stop = Get<CKDetectorMusic>(kDetectorMusic, 1);
  auto* other = Get<CKDetectorMusic>(kDetectorMusic, 2);

  // The real service walks its detectors in order and stops after the first that acted.
  CKSrvMusic music;
  CKMusicPlayList first, second;
  first.m_u8Priority = 1;
  first.m_u8Resumable = 1;
  second.m_u8Priority = 2;
  CKMusicPlayList* lists[] = {&first, &second};
  // The order matters, since the walk ends at the first detector that acts. The third detector is
  // left out and is only called directly.
  CKDetectorMusic* walk[] = {play, stop};
  ASSERT_TRUE(music.Setup(lists, 2, 3, walk, 2));
  music.SetReady();
  LgClock frame;
  // Gives the service a current list for the detector to push aside. It is resumable, so without
  // the clear flag it would be a candidate for coming back later.
  music.PlayPlayList(&first, 0);
  music.Update(&frame);
  EXPECT_EQ(music.GetCurrent(), &first);
  EXPECT_FALSE(music.HasDetectorActed()) << "outside: nothing";
  Node(0)->MoveTo(5, 5, 5);
  music.Update(&frame);
  EXPECT_EQ(music.GetCurrent(), &second) << "play list 1; the stop detector after it did not run";
  EXPECT_TRUE(music.HasDetectorActed());
  EXPECT_EQ(music.GetRemembered(1), nullptr) << "the clear flag forgets the list it pushed aside";
  // The stop detector is called by hand because the walk never reaches it while the play detector
  // acts first.
  EXPECT_TRUE(stop->Detect());
  EXPECT_EQ(music.GetCurrent(), nullptr) << "priority 2 stopped, nothing left to resume";
  music.Update(&frame);
  EXPECT_EQ(music.GetCurrent(), &second) << "the acted flag is cleared each update";
  EXPECT_TRUE(other->Detect());
  EXPECT_TRUE(music.HasDetectorActed()) << "any mode sets the acted flag";
  EXPECT_EQ(music.GetCurrent(), &second);

  CKMemoryBlock block;
  ASSERT_TRUE(block.Init(32, 32));
  CKMemoryStream stream;
  stream.SetAccessMode(kAccessReadWrite);
  ASSERT_TRUE(stream.Open(&block, 0, 0));
  ASSERT_EQ(play->Save(&stream, kModeLevel), 1);
  EXPECT_EQ(stream.Tell(), 9) << "mode, play list, flag";
  // Mode 0 and play list 1 take four bytes each, lowest byte first, and the flag takes one.
  // Nothing of the flags, shape or list reference is written.
  const unsigned char expected[9] = {0, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(block.GetData(), expected, 9), 0);
}

// Loads each record, checks how far the stream moved, then saves the shape and compares the bytes
// with those it came from.
TEST_F(DetectorTest, ShapeRecordsReadTheirKindsAndRoundTrip) {
  struct Case {
    const char* m_pName;
    kwn::Bytes m_Record;
    std::int32_t m_i32Read;
  };
  // The sizes follow from the fields. A gate is 1 byte of kind, 12 of centre, 8 of extents and 1
  // of facing, 22 in all; a box is 1 + 24 = 25; a sphere is 1 + 12 + 4 + 4 = 21. The sphere stores
  // 3.5 for radius 2, so a square worked out afresh as 4 would fail the comparison.
  const Case cases[] = {
      {"kind 7 has no shape", kwn::KwnBytes().U8(7).Take(), 1},
      {"kind 6 is a gate", GateRecord({1, 2, 3}, 4, 5, 3, 6), 22},
      {"box", BoxRecord({1, 2, 3}, {0, 0, 0}), 25},
      {"kind 5 is a sphere", kwn::KwnBytes().U8(5).F32(1).F32(2).F32(3).F32(2).F32(3.5f).Take(), 21},
  };
  for (const Case& c : cases) {
    kwn::Bytes bytes = c.m_Record;
    const std::uint32_t marker = 0xFEEDF00D;
    // A marker word is put right behind the record. A load that takes a byte too many or too few
    // makes the next read return something else.
    bytes.resize(bytes.size() + 4);
    std::memcpy(bytes.data() + bytes.size() - 4, &marker, 4);
    CKMemoryBlock block;
    block.Borrow(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    CKMemoryStream stream;
    ASSERT_TRUE(stream.Open(&block, 0, 0));
    CMultiGeometry shape;
    ASSERT_EQ(shape.Load(&stream, kModeLevel), 1) << c.m_pName;
    EXPECT_EQ(stream.Tell(), c.m_i32Read) << c.m_pName;
    std::uint32_t next = 0;
    ASSERT_TRUE(stream.ReadValue(&next));
    EXPECT_EQ(next, marker) << c.m_pName;
    EXPECT_EQ(shape.GetKind(), bytes[0]) << c.m_pName;

    // Saved in mode 0 and read back: the same record (the stored squared radius included).
    CKMemoryBlock out;
    ASSERT_TRUE(out.Init(64, 64));
    CKMemoryStream writer;
    writer.SetAccessMode(kAccessReadWrite);
    ASSERT_TRUE(writer.Open(&out, 0, 0));
    ASSERT_EQ(shape.Save(&writer, kModeLevel), 1);
    // Both saves go to the same writer, so one position check after them shows that the second
    // added nothing, though it too must answer 1.
    ASSERT_EQ(shape.Save(&writer, kModeGameFile), 1);
    ASSERT_EQ(writer.Tell(), c.m_i32Read) << c.m_pName << ": nothing in other modes";
    EXPECT_EQ(std::memcmp(out.GetData(), bytes.data(), static_cast<std::size_t>(c.m_i32Read)), 0) << c.m_pName;
  }
  kwn::Bytes cut = BoxRecord({1, 1, 1}, {0, 0, 0});
  // Ten of the 25 bytes remain: the kind, two whole floats and one byte of the third, so the cut
  // falls inside a value.
  cut.resize(10);
  CKMemoryBlock block;
  block.Borrow(cut.data(), static_cast<std::int32_t>(cut.size()));
  CKMemoryStream stream;
  ASSERT_TRUE(stream.Open(&block, 0, 0));
  CMultiGeometry shape;
  EXPECT_EQ(shape.Load(&stream, kModeLevel), 0) << "a cut record fails its load";
  EXPECT_EQ(shape.GetForm(), CMultiGeometryBasic::kNone) << "and keeps no shape";
}

// References that name nothing or the wrong kind of object must leave the rest of the level
// usable, while counts the data cannot satisfy must fail the load.
TEST_F(DetectorTest, BadReferencesEntriesAndCounts) {
  LogicLevel data;
  const KwnObjectRef box = data.Add(kGeometry, BoxRecord(kBoxMax, kBoxMin));
  // Entry 0 names a shape, not a movable: it has no node and takes no part.
  const KwnObjectRef list =
      data.Add(kMovables, MovablesRecord({{box, 0, 1}, {kKwnNullRef, 0, 1}, {fake_movable::Ref(0), 0, 1}}));
  data.Add(kDetectorEvent, EventDetectorRecord(kOn, list, list));  // geometry of the wrong kind
  data.Add(kDetectorEvent, EventDetectorRecord(kOn, box, box));    // movables of the wrong kind
  data.Add(kDetectorEvent, EventDetectorRecord(kOn, box, list));
  // Two good references stand around a wrong kind and a null. The result must close the gap and
  // keep the order, detector 2 before detector 0.
  data.Add(kSectorDetector, ListRecord({Ref(kDetectorEvent, 2), box, kKwnNullRef, Ref(kDetectorEvent, 0)}));
  ASSERT_EQ(Load(WithNodes(data, {{5, 5, 5}})), 1);
  auto* movables = Get<CKDetectedMovable>(kMovables);
  movables->ActivateSector(0);
  // Two of the three active entries have no node here, so this call, like the Detect calls further
  // down, must pass over them without reading a position.
  movables->StorePositions();
  std::uint32_t entries = 0;
  for (auto* entry = movables->GetFirst(); entry; entry = entry->m_pNext) ++entries;
  EXPECT_EQ(entries, 3u) << "record order kept, entries without node included";
  EXPECT_EQ(movables->GetFirst()->m_pNode, nullptr);
  auto* noGeometry = Get<CKDetectorEvent>(kDetectorEvent, 0);
  auto* noList = Get<CKDetectorEvent>(kDetectorEvent, 1);
  EXPECT_EQ(noGeometry->GetGeometry(), nullptr);
  EXPECT_EQ(noList->GetMovables(), nullptr);
  for (std::uint32_t i = 0; i < 3; ++i) Get<CKDetectorEvent>(kDetectorEvent, i)->Detect();
  EXPECT_FALSE(noGeometry->IsInState(1)) << "a detector without geometry is never inside";
  EXPECT_FALSE(noList->IsInState(1));
  EXPECT_TRUE(Get<CKDetectorEvent>(kDetectorEvent, 2)->IsInState(1));
  auto* sector = Get<CKSectorDetector>(kSectorDetector);
  ASSERT_EQ(sector->GetCount(), 2u) << "null and wrong-kind detectors are left out";
  EXPECT_EQ(sector->GetDetector(0), Get<CKDetectorBase>(kDetectorEvent, 2));
  EXPECT_EQ(sector->GetDetector(1), Get<CKDetectorBase>(kDetectorEvent, 0));
  m_pLoader->UnloadLevel();

  // A count the record cannot hold fails the load before anything is taken.
  LogicLevel huge;
  // Nothing follows the count. At 9 bytes an entry the size needed is beyond 32 bits, so a check
  // that multiplied in 32 bits would see a wrapped, smaller number.
  huge.Add(kMovables, kwn::KwnBytes().U32(0x20000000).Take());
  EXPECT_EQ(Load(huge.Build()), 0);
  m_pLoader->UnloadLevel();
  LogicLevel cut;
  // The count says 2. The first entry is whole with its 9 bytes, but the second has only its
  // 4-byte reference.
  cut.Add(kMovables, kwn::KwnBytes().U32(2).U32(kKwnNullRef).U32(0).U8(1).U32(kKwnNullRef).Take());
  EXPECT_EQ(Load(cut.Build()), 0) << "the second entry is cut off";
}

}  // namespace
}  // namespace lgtest
