#include "tools/samplegame/navigation.h"
#include "tools/samplegame/sample_ids.h"

#include <initializer_list>
#include <vector>

#include "core/objects/object.h"
#include "tests/support/navigation_writer.h"
#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/sample_arena.h"
#include "tools/samplegame/sample_linked_beacons.h"
#include "tools/samplegame/sample_push_obstacle.h"
#include "tools/samplegame/sample_rolling_block.h"

namespace sample {
namespace {

// Family 12 classes.
constexpr std::uint32_t kGraphNodeClass = 16;
constexpr std::uint32_t kTransitionClass = 2;
constexpr std::uint32_t kBranchClass = 107;
constexpr std::uint32_t kLeafClass = 100;
// Family 1.
constexpr std::uint32_t kPathFindingServiceClass = 6;

constexpr std::uint8_t kWallKind = 7;
// The push obstacle's run: the cells from the one west of its start (its west pushing places) to
// its hole (the hole's cell included) are of kind 4, the floor a kind-1 mover (the block's test
// mover, the team's formation) finds open and that the grabbing hero's place must stand on.
constexpr std::uint8_t kPushRunKind = 4;
constexpr std::uint32_t kOneOpenPassage = 0x6, kOnePassageClosed = 0x0;
// Bit 0 makes the path finder measure the step across the passage: a rise
// beyond the mover's step tolerance is jumped, a fall is a drop (the follower
// walks off and is placed below when it does not get there). A single-passage
// transition is always a walk on one level: no hero walks up onto the
// platform, and one that falls off the drop's edge on a walk is put back
// where the walk began.
constexpr std::uint32_t kMeasuredPassage = 0x7;
constexpr std::uint32_t kSidePlusX = 0 << 8, kSideMinusX = 1 << 8, kSidePlusZ = 2 << 8, kSideMinusZ = 3 << 8;
constexpr std::uint32_t kAnyClass = 0x80;
constexpr float kFloorLow = -0.5f, kFloorHigh = 4.0f;
constexpr float kZ0 = -8.0f, kZ1 = 12.0f;
constexpr float kSplitX = -10.0f;  // A | B
// The hole over the drawn ground and the drawn ground's height band.
constexpr float kHoleX0 = -4.0f, kHoleX1 = 4.0f, kHoleZ0 = 2.5f, kHoleZ1 = 8.5f;
constexpr float kDrawnLow = -3.5f, kDrawnHigh = -0.5f;
// The drop's passage keeps a unit clear of the hole's north and south edges, so
// a hero crossing it walks over the hole's west edge, never along a corner.
constexpr float kDropZ0 = kHoleZ0 + 1.0f, kDropZ1 = kHoleZ1 - 1.0f;
// The platform (2 x 2 across the split, its top 0.5 to 1.5 above the floor as
// it moves): walled in A and B, its top is node D, stacked over both; a
// follower jumps on from the floor west or east of it and walks off again.
constexpr float kPlatX0 = -11.0f, kPlatX1 = -9.0f, kPlatZ0 = 7.0f, kPlatZ1 = 9.0f;
constexpr float kPlatLow = 0.4f, kPlatHigh = 2.5f, kFloorTop = 0.4f;
// The arena platform's node: its height band round the top.
constexpr float kArenaNavBelow = 0.5f, kArenaNavAbove = 2.5f;
// The east floor's far end (node B reaches it) and its ravine (x 60..64, walled), whose far side
// (x 64..70) is reached only across it.
constexpr float kEastEndX = 70.0f, kRavineX0 = 60.0f, kRavineX1 = 64.0f;
// Node G: the ground north of the east floor (x 12..36, z 12..30): the floor mechanisms' area with
// its pit walled, and the closing sequence's landing (x 30..36, z 12..18); its cells without ground
// (x 30..36 north of the landing) are walls. B and G join both ways across z = 12 over its width.
constexpr float kNorthEastX0 = 12.0f, kNorthEastX1 = 36.0f, kNorthEastZ1 = 30.0f;
constexpr float kNorthEastPitX0 = 18.0f, kNorthEastPitX1 = 24.0f, kNorthEastPitZ0 = 22.0f, kNorthEastPitZ1 = 26.0f;
constexpr float kNorthEastBareX0 = 30.0f, kNorthEastBareZ0 = 18.0f;
// Node H: the rolling block's area south of the east floor (x 12..24, z -24..-8), down to its pit's
// floor (0.6 below); no way on or off (the heroes are placed there).
constexpr float kRollAreaLow = -1.5f;
enum Transition : std::uint32_t { kAToB, kBToA, kBToC, kLift, kAToD, kDToA, kBToD, kDToB, kBToF, kFToB, kBToG, kGToB };

KwnObjectRef Node(std::uint32_t index) { return Logic(kGraphNodeClass, index); }
KwnObjectRef TransitionRef(std::uint32_t index) { return Logic(kTransitionClass, index); }

struct WalledRect {
  float x0, z0, x1, z1;
};

// A grid of 1-unit cells over the box; cells whose centre lies strictly inside one of `walls` are walls,
// inside one of `runs` (and no wall) of the push run's kind.
kwn::GridRecord Grid(float x0, float y0, float z0, float x1, float y1, float z1,
                     std::initializer_list<WalledRect> walls, std::initializer_list<WalledRect> runs = {}) {
  kwn::GridRecord grid;
  grid.min = {x0, y0, z0};
  grid.max = {x1, y1, z1};
  grid.width = static_cast<std::uint8_t>(x1 - x0);
  grid.height = static_cast<std::uint8_t>(z1 - z0);
  for (std::uint32_t z = 0; z < grid.height; ++z) {
    for (std::uint32_t x = 0; x < grid.width; ++x) {
      const float cx = x0 + static_cast<float>(x) + 0.5f, cz = z0 + static_cast<float>(z) + 0.5f;
      bool walled = false;
      for (const WalledRect& w : walls) walled = walled || (cx > w.x0 && cx < w.x1 && cz > w.z0 && cz < w.z1);
      bool run = false;
      for (const WalledRect& r : runs) run = run || (cx > r.x0 && cx < r.x1 && cz > r.z0 && cz < r.z1);
      grid.cells.push_back(walled ? kWallKind : run ? kPushRunKind : 0);
    }
  }
  return grid;
}

kwn::PassageRecord Passage(std::array<float, 6> exit, std::array<float, 6> entry, std::uint32_t side) {
  return kwn::PassageRecord{exit, entry, kAnyClass | side};
}

kwn::Bytes TransitionRecord(std::uint32_t flags, std::uint32_t target, kwn::PassageRecord passage) {
  kwn::TransitionRecord t;
  t.flags = flags;
  t.target = Node(target);
  t.filterRadius = 0.5f;
  t.passages = {passage};
  return kwn::WriteTransitionRecord(t);
}

}  // namespace

KwnObjectRef PathFindingServiceRef() { return MakeKwnObjectRef(kFamilyService, kPathFindingServiceClass, 0); }
KwnObjectRef LiftTransitionRef() { return TransitionRef(kLift); }
KwnObjectRef CourtyardTransitionRef(std::uint32_t i) { return TransitionRef(i == 0 ? kBToF : kFToB); }

void AddSampleNavigation(kwn::LevelFile& level) {
  // The slope north of the walk line, the platform, and the hole where the drawn ground lies 2.8 lower.
  const WalledRect slope{-20.0f, 6.0f, -15.0f, 10.0f};
  const WalledRect hole{kHoleX0, kHoleZ0, kHoleX1, kHoleZ1};
  const WalledRect platform{kPlatX0, kPlatZ0, kPlatX1, kPlatZ1};
  const kwn::GraphNodeRecord a{Grid(-60.0f, kFloorLow, kZ0, kSplitX, kFloorHigh, kZ1, {slope, platform}),
                               {TransitionRef(kAToB), TransitionRef(kAToD)}, {Node(kNavNodeD)}};
  const WalledRect ravine{kRavineX0, kZ0, kRavineX1, kZ1};
  // The push obstacle's run along x from the cell west of its start to its hole's cell.
  const WalledRect pushRun{kPushObstacleStart[0] - 1.5f, kPushObstacleHoleZ0, kPushObstacleHoleX1, kPushObstacleHoleZ1};
  const kwn::GraphNodeRecord b{Grid(kSplitX, kFloorLow, kZ0, kEastEndX, kFloorHigh, kZ1, {hole, platform, ravine}, {pushRun}),
                               {TransitionRef(kBToA), TransitionRef(kBToC), TransitionRef(kBToD), TransitionRef(kBToF),
                                TransitionRef(kBToG)},
                               {Node(kNavNodeD)}};
  const kwn::GraphNodeRecord c{Grid(kHoleX0, kDrawnLow, kHoleZ0, kHoleX1, kDrawnHigh, kHoleZ1, {}),
                               {TransitionRef(kLift)}, {}};
  const kwn::GraphNodeRecord d{Grid(kPlatX0, kPlatLow, kPlatZ0, kPlatX1, kPlatHigh, kPlatZ1, {}),
                               {TransitionRef(kDToA), TransitionRef(kDToB)}, {}};
  // The arena's platform, off the floor in the south-west: a node of its own with no way on or
  // off, in A's leaf of the tree beside A.
  const float* top = kArenaPlatformTop;
  const float* half = kArenaPlatformHalf;
  const kwn::GraphNodeRecord e{Grid(top[0] - half[0], top[1] - kArenaNavBelow, top[2] - half[2], top[0] + half[0],
                                    top[1] + kArenaNavAbove, top[2] + half[2], {}),
                               {}, {}};
  // The courtyard north of the east floor, reached through its door.
  const kwn::GraphNodeRecord f{Grid(kCourtyardX0, kFloorLow, kCourtyardZ0, kCourtyardX1, kFloorHigh, kCourtyardZ1, {}),
                               {TransitionRef(kFToB)}, {}};
  const WalledRect pit{kNorthEastPitX0, kNorthEastPitZ0, kNorthEastPitX1, kNorthEastPitZ1};
  const WalledRect bare{kNorthEastBareX0, kNorthEastBareZ0, kNorthEastX1, kNorthEastZ1};
  const kwn::GraphNodeRecord g{
      Grid(kNorthEastX0, kFloorLow, kZ1, kNorthEastX1, kFloorHigh, kNorthEastZ1, {pit, bare}), {TransitionRef(kGToB)}, {}};
  const kwn::GraphNodeRecord h{
      Grid(kRollingBlockX0, kRollAreaLow, kRollingBlockZ0, kRollingBlockX1, kFloorHigh, kRollingBlockZ1, {}), {}, {}};
  const kwn::GraphNodeRecord beacons{
      Grid(kBeaconsX0, kFloorLow, kBeaconsZ0, kBeaconsX1, kFloorHigh, kBeaconsZ1, {}), {}, {}};
  level.Class(kFamilyLogic, kGraphNodeClass) =
      kwn::Created(9, 9,
                   {kwn::WriteGraphNodeRecord(a), kwn::WriteGraphNodeRecord(b), kwn::WriteGraphNodeRecord(c),
                    kwn::WriteGraphNodeRecord(d), kwn::WriteGraphNodeRecord(e), kwn::WriteGraphNodeRecord(f),
                    kwn::WriteGraphNodeRecord(g), kwn::WriteGraphNodeRecord(h), kwn::WriteGraphNodeRecord(beacons)});

  // Exit boxes one unit deep on the leaving side of each face.
  const auto band = [](float x0, float x1, float y0, float y1, float z0, float z1) {
    return std::array<float, 6>{x0, y0, z0, x1, y1, z1};
  };
  // The courtyard's doorway (x 7.5..8.5 in the middle of its 2 units): both ways closed until
  // the door stands open.
  const float doorX0 = kCourtyardDoorX - 0.5f, doorX1 = kCourtyardDoorX + 0.5f;
  level.Class(kFamilyLogic, kTransitionClass) = kwn::Created(
      12, 12,
      {TransitionRecord(kOneOpenPassage, kNavNodeB,
                        Passage(band(kSplitX - 1, kSplitX, kFloorLow, kFloorHigh, kZ0, kZ1),
                                band(kSplitX, kSplitX + 1, kFloorLow, kFloorHigh, kZ0, kZ1), kSidePlusX)),
       TransitionRecord(kOneOpenPassage, kNavNodeA,
                        Passage(band(kSplitX, kSplitX + 1, kFloorLow, kFloorHigh, kZ0, kZ1),
                                band(kSplitX - 1, kSplitX, kFloorLow, kFloorHigh, kZ0, kZ1), kSideMinusX)),
       // Over the drop at the hole's west edge.
       TransitionRecord(kMeasuredPassage, kNavNodeC,
                        Passage(band(kHoleX0 - 1, kHoleX0, kFloorLow, kFloorHigh, kDropZ0, kDropZ1),
                                band(kHoleX0, kHoleX0 + 1, kDrawnLow, kDrawnHigh, kDropZ0, kDropZ1), kSidePlusX)),
       // The lift at the hole's east edge, closed until the logic opens it.
       TransitionRecord(kOnePassageClosed, kNavNodeB,
                        Passage(band(kHoleX1 - 1, kHoleX1, kDrawnLow, kDrawnHigh, kHoleZ0, kHoleZ1),
                                band(kHoleX1, kHoleX1 + 1, kFloorLow, kFloorHigh, kHoleZ0, kHoleZ1), kSidePlusX)),
       // Onto the platform from the floor west of it, and back.
       TransitionRecord(kMeasuredPassage, kNavNodeD,
                        Passage(band(kPlatX0 - 1, kPlatX0, kFloorLow, kFloorTop, kPlatZ0, kPlatZ1),
                                band(kPlatX0, kPlatX0 + 1, kPlatLow, kPlatHigh, kPlatZ0, kPlatZ1), kSidePlusX)),
       TransitionRecord(kOneOpenPassage, kNavNodeA,
                        Passage(band(kPlatX0, kPlatX0 + 1, kPlatLow, kPlatHigh, kPlatZ0, kPlatZ1),
                                band(kPlatX0 - 1, kPlatX0, kFloorLow, kFloorTop, kPlatZ0, kPlatZ1), kSideMinusX)),
       // Onto the platform from the floor east of it, and back.
       TransitionRecord(kMeasuredPassage, kNavNodeD,
                        Passage(band(kPlatX1, kPlatX1 + 1, kFloorLow, kFloorTop, kPlatZ0, kPlatZ1),
                                band(kPlatX1 - 1, kPlatX1, kPlatLow, kPlatHigh, kPlatZ0, kPlatZ1), kSideMinusX)),
       TransitionRecord(kOneOpenPassage, kNavNodeB,
                        Passage(band(kPlatX1 - 1, kPlatX1, kPlatLow, kPlatHigh, kPlatZ0, kPlatZ1),
                                band(kPlatX1, kPlatX1 + 1, kFloorLow, kFloorTop, kPlatZ0, kPlatZ1), kSidePlusX)),
       TransitionRecord(kOnePassageClosed, kNavNodeF,
                        Passage(band(doorX0, doorX1, kFloorLow, kFloorHigh, kZ1 - 1, kZ1),
                                band(doorX0, doorX1, kFloorLow, kFloorHigh, kCourtyardZ0, kCourtyardZ0 + 1), kSidePlusZ)),
       TransitionRecord(kOnePassageClosed, kNavNodeB,
                        Passage(band(doorX0, doorX1, kFloorLow, kFloorHigh, kCourtyardZ0, kCourtyardZ0 + 1),
                                band(doorX0, doorX1, kFloorLow, kFloorHigh, kZ1 - 1, kZ1), kSideMinusZ)),
       // North off the east floor onto G, and back.
       TransitionRecord(kOneOpenPassage, kNavNodeG,
                        Passage(band(kNorthEastX0, kNorthEastX1, kFloorLow, kFloorHigh, kZ1 - 1, kZ1),
                                band(kNorthEastX0, kNorthEastX1, kFloorLow, kFloorHigh, kZ1, kZ1 + 1), kSidePlusZ)),
       TransitionRecord(kOneOpenPassage, kNavNodeB,
                        Passage(band(kNorthEastX0, kNorthEastX1, kFloorLow, kFloorHigh, kZ1, kZ1 + 1),
                                band(kNorthEastX0, kNorthEastX1, kFloorLow, kFloorHigh, kZ1 - 1, kZ1), kSideMinusZ))});

  // The tree in world cells: the root splits at (0, 2) and covers x [-96, 96),
  // z [-46, 50) (the arena's platform in the south-west); its west half is a branch splitting at x = -10.
  const std::uint32_t leafA = 0, leafB = 1, leafBC = 2;
  level.Class(kFamilyLogic, kLeafClass) =
      kwn::Created(3, 3,
                   {kwn::WriteQuadLeafRecord({kNavNodeA, kNavNodeE, kNavNodeI}), kwn::WriteQuadLeafRecord({kNavNodeB, kNavNodeH}),
                    kwn::WriteQuadLeafRecord({kNavNodeB, kNavNodeC, kNavNodeF, kNavNodeG})});
  kwn::QuadBranchRecord west;
  west.children = {Logic(kLeafClass, leafA), Logic(kLeafClass, leafA), Logic(kLeafClass, leafB),
                   Logic(kLeafClass, leafBC)};
  west.splitX = static_cast<std::int32_t>(kSplitX);
  west.splitZ = 2;
  level.Class(kFamilyLogic, kBranchClass) = kwn::Created(1, 1, {kwn::WriteQuadBranchRecord(west)});

  kwn::PathFindingRecord service;
  service.nodes = {Node(kNavNodeA), Node(kNavNodeB), Node(kNavNodeC), Node(kNavNodeD),
                   Node(kNavNodeE), Node(kNavNodeF), Node(kNavNodeG), Node(kNavNodeH), Node(kNavNodeI)};
  service.root.branch.children = {Logic(kBranchClass, 0), Logic(kBranchClass, 0), Logic(kLeafClass, leafB),
                                  Logic(kLeafClass, leafBC)};
  service.root.branch.splitX = 0;
  service.root.branch.splitZ = 2;
  service.root.halfX = 96;
  service.root.halfZ = 48;
  service.cellSize = 1.0f;
  level.Class(kFamilyService, kPathFindingServiceClass) = kwn::Fetched(1, {kwn::WritePathFindingRecord(service)});
}

}  // namespace sample
