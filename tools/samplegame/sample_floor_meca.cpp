#include "tools/samplegame/sample_floor_meca.h"

#include <cstdio>

#include "tools/samplegame/character.h"
#include "tools/samplegame/collision.h"
#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/heroes.h"
#include "tools/samplegame/light_room.h"
#include "tools/samplegame/logic.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

static_assert(kFloorMecaTrigger == kLightGateTrigger + 2, "the floor mechanisms' triggers follow the light room gate's");

constexpr std::uint32_t kFloorMecaDynamicGroundClass = 19;  // family 12: CDynamicGround
constexpr std::uint32_t kFloorMecaPass = 5;                // opaque
// The bridge root lies a little below the floor's top, so that the retracted segments hide under it.
constexpr float kFloorMecaBridgeY = -0.02f, kFloorMecaBridgeHalfWidth = 1.0f;
constexpr float kFloorMecaGateWallHalf = 0.1f;
// Stone flags: heroes press (4); the gate's stone springs back (3).
constexpr std::uint32_t kFloorMecaHeroesPress = 1u << 4, kFloorMecaSpringsBack = 1u << 3;
constexpr std::uint16_t kFloorMecaHeroZeroOnly = 0x1, kFloorMecaPairHeroes = 0x3;
constexpr float kFloorMecaPairHold = 1.0f;
constexpr float kFloorMecaStoneSpeed = 0.5f;  // down and up, units a second
// The door's and the bridge's messages the stones' triggers send.
constexpr std::uint16_t kFloorMecaOpen = 0x996, kFloorMecaClose = 0x997;
constexpr float kFloorMecaSlideSpeed = 2.0f, kFloorMecaSlideAcceleration = 4.0f;

// The nodes, in order from the first (g_floorMecaNode): the scenery (four floor parts and the
// pit's bottom), stone 0 and its sinking box, stone 1 and its box, the gate's frame and its two
// leaves, the bridge's root and its two segments (the second the first's child), the pair's
// stones with their boxes, the pair's gate with its leaves.
enum FloorMecaNode : std::uint32_t {
  kFloorNodeScenery = 0,
  kFloorNodeStone0 = 5,
  kFloorNodeStone0Box,
  kFloorNodeStone1,
  kFloorNodeStone1Box,
  kFloorNodeGate,
  kFloorNodeLeafA,
  kFloorNodeLeafB,
  kFloorNodeBridge,
  kFloorNodeSegment0,
  kFloorNodeSegment1,
  kFloorNodePair0,
  kFloorNodePair0Box,
  kFloorNodePair1,
  kFloorNodePair1Box,
  kFloorNodePairGate,
  kFloorNodePairLeafA,
  kFloorNodePairLeafB,
  kFloorNodeCount
};

struct FloorMecaBox {
  float m_afAt[3];    // centre, from its node
  float m_afHalf[3];
  std::uint8_t m_au8Colour[3];
};

constexpr float kFloorMecaStoneTop = 0.04f;
// The boxes: floor south of the pit, west and east of it, north of it; the pit's bottom; the
// stones; the gate's leaves (each 1 wide beside the frame); the segments (behind their node).
constexpr FloorMecaBox kFloorMecaBoxes[] = {
    {{21.0f, -0.01f, 17.0f}, {9.0f, 0.01f, 5.0f}, {150, 150, 135}},
    {{15.0f, -0.01f, 24.0f}, {3.0f, 0.01f, 2.0f}, {140, 140, 125}},
    {{27.0f, -0.01f, 24.0f}, {3.0f, 0.01f, 2.0f}, {140, 140, 125}},
    {{21.0f, -0.01f, 28.0f}, {9.0f, 0.01f, 2.0f}, {150, 150, 135}},
    {{21.0f, -2.0f, 24.0f}, {3.0f, 0.05f, 2.0f}, {40, 35, 30}},
    {{0.0f, kFloorMecaStoneTop - 0.1f, 0.0f}, {kFloorMecaStoneHalf, 0.1f, kFloorMecaStoneHalf}, {90, 120, 170}},
    {{0.0f, kFloorMecaStoneTop - 0.1f, 0.0f}, {kFloorMecaStoneHalf, 0.1f, kFloorMecaStoneHalf}, {170, 110, 60}},
    {{0.5f, 0.95f, 0.0f}, {0.5f, 0.95f, 0.06f}, {60, 90, 140}},
    {{-0.5f, 0.95f, 0.0f}, {0.5f, 0.95f, 0.06f}, {45, 70, 115}},
    {{0.0f, -0.08f, -1.0f}, {kFloorMecaBridgeHalfWidth, 0.08f, 1.0f}, {165, 120, 70}},
    {{0.0f, -0.08f, -1.0f}, {kFloorMecaBridgeHalfWidth, 0.08f, 1.0f}, {140, 100, 55}},
    {{0.0f, kFloorMecaStoneTop - 0.1f, 0.0f}, {kFloorMecaStoneHalf, 0.1f, kFloorMecaStoneHalf}, {120, 160, 90}},
    {{0.0f, kFloorMecaStoneTop - 0.1f, 0.0f}, {kFloorMecaStoneHalf, 0.1f, kFloorMecaStoneHalf}, {120, 160, 90}},
    {{0.5f, 0.95f, 0.0f}, {0.5f, 0.95f, 0.06f}, {70, 130, 70}},
    {{-0.5f, 0.95f, 0.0f}, {0.5f, 0.95f, 0.06f}, {55, 105, 55}},
};
constexpr std::uint32_t kFloorMecaBoxCount = sizeof kFloorMecaBoxes / sizeof kFloorMecaBoxes[0];
constexpr std::uint32_t kFloorMecaSceneryCount = 5;

kwn::Bytes g_FloorMecaStreams[kFloorMecaBoxCount];
std::uint32_t g_floorMecaGeometries[kFloorMecaBoxCount] = {};
bool g_floorMecaDrawn = false;
std::uint32_t g_floorMecaNode = 0;

kwn::Bytes WriteFloorMecaBoxes() {
  for (std::uint32_t i = 0; i < kFloorMecaBoxCount; ++i) {
    const FloorMecaBox& box = kFloorMecaBoxes[i];
    // The scenery's nodes stand at the boxes' centres on the floor.
    const float at[3] = {0.0f, box.m_afAt[1], 0.0f};
    g_FloorMecaStreams[i] = ShadedBoxStreamAt(box.m_afHalf, i < kFloorMecaSceneryCount ? at : box.m_afAt,
                                              box.m_au8Colour);
    if (g_FloorMecaStreams[i].empty()) return {};
  }
  return g_FloorMecaStreams[0];
}

KwnObjectRef FloorMecaNodeRef(std::uint32_t i) {
  return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, g_floorMecaNode + i);
}

kwn::MeshRecord FloorMecaStoneGround(float x, float z) {
  return SampleGroundRect(x - kFloorMecaStoneHalf, z - kFloorMecaStoneHalf, x + kFloorMecaStoneHalf,
                          z + kFloorMecaStoneHalf, 0.0f, 0);
}

// A gate's mesh across its doorway: its south edge faces south and its north edge north, so that
// it stops heroes from both sides.
kwn::MeshRecord FloorMecaGateMesh(float x, float z) {
  kwn::MeshRecord gate = SampleGroundRect(x - 1.0f, z - kFloorMecaGateWallHalf, x + 1.0f, z + kFloorMecaGateWallHalf, 0.0f, 0);
  gate.edges = {{0, 3}, {2, 1}};
  return gate;
}

}  // namespace

std::vector<kwn::MeshRecord> FloorMecaGroundRecords() {
  return {FloorMecaStoneGround(kFloorMecaLineX, kFloorMecaGateStoneZ),
          FloorMecaStoneGround(kFloorMecaLineX, kFloorMecaBridgeStoneZ),
          FloorMecaGateMesh(kFloorMecaGateX, kFloorMecaGateZ),
          FloorMecaStoneGround(kFloorMecaPairX[0], kFloorMecaPairZ),
          FloorMecaStoneGround(kFloorMecaPairX[1], kFloorMecaPairZ),
          FloorMecaGateMesh(kFloorMecaPairGateX, kFloorMecaPairGateZ),
          SampleGroundRect(kFloorMecaX0, kFloorMecaZ0, kFloorMecaX1, kFloorMecaPitZ0, 0.0f, 0),
          SampleGroundRect(kFloorMecaX0, kFloorMecaPitZ0, kFloorMecaPitX0, kFloorMecaPitZ1, 0.0f, 0),
          SampleGroundRect(kFloorMecaPitX1, kFloorMecaPitZ0, kFloorMecaX1, kFloorMecaPitZ1, 0.0f, 0),
          SampleGroundRect(kFloorMecaX0, kFloorMecaPitZ1, kFloorMecaX1, kFloorMecaZ1, 0.0f, 0)};
}

std::vector<kwn::MeshRecord> FloorMecaDynamicGroundRecords() {
  // Each segment's top, behind its node (local z -2..0); both nodes start at the root.
  std::vector<kwn::MeshRecord> grounds;
  for (std::uint32_t i = 0; i < kFloorMecaSegments; ++i) {
    kwn::MeshRecord segment = SampleGroundRect(-kFloorMecaBridgeHalfWidth, -kFloorMecaSegmentLength,
                                               kFloorMecaBridgeHalfWidth, 0.0f, 0.0f, 0);
    segment.node = MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, g_floorMecaNode + kFloorNodeSegment0 + i);
    segment.first.pos = {-kFloorMecaLineX, -kFloorMecaBridgeY, -kFloorMecaPitZ0};  // world to local
    segment.box = std::array<float, 6>{kFloorMecaLineX + kFloorMecaBridgeHalfWidth, kFloorMecaBridgeY, kFloorMecaPitZ0,
                                       kFloorMecaLineX - kFloorMecaBridgeHalfWidth, kFloorMecaBridgeY,
                                       kFloorMecaPitZ0 - kFloorMecaSegmentLength};
    grounds.push_back(segment);
  }
  return grounds;
}

bool SampleFloorMecaDrawn() { return g_floorMecaDrawn; }

bool AddSampleFloorMecaDrawables(LevelDrawables* drawables) {
  g_floorMecaDrawn = false;
  const bool written = !WriteWithGraphicsEngine("floor mechanisms", AttachSkinnedWriterPlugins, WriteFloorMecaBoxes).empty();
  if (!written || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the floor mechanisms' boxes could not be written\n");
    return false;
  }
  for (std::uint32_t i = 0; i < kFloorMecaBoxCount; ++i) {
    g_floorMecaGeometries[i] = AddStreamDrawable(drawables, kFloorMecaPass, g_FloorMecaStreams[i]);
    g_FloorMecaStreams[i].clear();
  }
  g_floorMecaDrawn = true;
  return true;
}

namespace {

void AddFloorMecaNodes(kwn::LevelFile& level) {
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  const KwnObjectRef after = InsertAfterZoneNode(level, FloorMecaNodeRef(0));
  std::vector<kwn::Bytes> records = nodes.m_InstanceData;
  const auto add = [&records](float x, float y, float z, KwnObjectRef parent, KwnObjectRef next, KwnObjectRef child,
                              KwnObjectRef geometry) {
    // Matrix, parent, flags, no bone, next sibling, first child, geometry, culling distance.
    kwn::KwnBytes node;
    node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    node.F32(x).F32(y).F32(z).U32(0);
    node.Ref(parent).U32(0).U8(255).Ref(next).Ref(child).Ref(geometry).F32(1.0f);
    records.push_back(node.Take());
  };
  const auto geometry = [](std::uint32_t box) { return SampleExtraGeometryRef(g_floorMecaGeometries[box]); };
  const KwnObjectRef root = SectorRootRef(0);
  for (std::uint32_t i = 0; i < kFloorMecaSceneryCount; ++i)
    add(kFloorMecaBoxes[i].m_afAt[0], 0.0f, kFloorMecaBoxes[i].m_afAt[2], root, FloorMecaNodeRef(i + 1), kKwnNullRef,
        geometry(i));
  add(kFloorMecaLineX, 0.0f, kFloorMecaGateStoneZ, root, FloorMecaNodeRef(kFloorNodeStone1),
      FloorMecaNodeRef(kFloorNodeStone0Box), kKwnNullRef);
  add(0.0f, 0.0f, 0.0f, FloorMecaNodeRef(kFloorNodeStone0), kKwnNullRef, kKwnNullRef, geometry(5));
  add(kFloorMecaLineX, 0.0f, kFloorMecaBridgeStoneZ, root, FloorMecaNodeRef(kFloorNodeGate),
      FloorMecaNodeRef(kFloorNodeStone1Box), kKwnNullRef);
  add(0.0f, 0.0f, 0.0f, FloorMecaNodeRef(kFloorNodeStone1), kKwnNullRef, kKwnNullRef, geometry(6));
  add(kFloorMecaGateX, 0.0f, kFloorMecaGateZ, root, FloorMecaNodeRef(kFloorNodeBridge), FloorMecaNodeRef(kFloorNodeLeafA),
      kKwnNullRef);
  add(0.0f, 0.0f, 0.0f, FloorMecaNodeRef(kFloorNodeGate), FloorMecaNodeRef(kFloorNodeLeafB), kKwnNullRef, geometry(7));
  add(0.0f, 0.0f, 0.0f, FloorMecaNodeRef(kFloorNodeGate), kKwnNullRef, kKwnNullRef, geometry(8));
  add(kFloorMecaLineX, kFloorMecaBridgeY, kFloorMecaPitZ0, root, FloorMecaNodeRef(kFloorNodePair0),
      FloorMecaNodeRef(kFloorNodeSegment0),
      kKwnNullRef);
  add(0.0f, 0.0f, 0.0f, FloorMecaNodeRef(kFloorNodeBridge), kKwnNullRef, FloorMecaNodeRef(kFloorNodeSegment1),
      geometry(9));
  add(0.0f, 0.0f, 0.0f, FloorMecaNodeRef(kFloorNodeSegment0), kKwnNullRef, kKwnNullRef, geometry(10));
  add(kFloorMecaPairX[0], 0.0f, kFloorMecaPairZ, root, FloorMecaNodeRef(kFloorNodePair1),
      FloorMecaNodeRef(kFloorNodePair0Box), kKwnNullRef);
  add(0.0f, 0.0f, 0.0f, FloorMecaNodeRef(kFloorNodePair0), kKwnNullRef, kKwnNullRef, geometry(11));
  add(kFloorMecaPairX[1], 0.0f, kFloorMecaPairZ, root, FloorMecaNodeRef(kFloorNodePairGate),
      FloorMecaNodeRef(kFloorNodePair1Box), kKwnNullRef);
  add(0.0f, 0.0f, 0.0f, FloorMecaNodeRef(kFloorNodePair1), kKwnNullRef, kKwnNullRef, geometry(12));
  add(kFloorMecaPairGateX, 0.0f, kFloorMecaPairGateZ, root, after, FloorMecaNodeRef(kFloorNodePairLeafA), kKwnNullRef);
  add(0.0f, 0.0f, 0.0f, FloorMecaNodeRef(kFloorNodePairGate), FloorMecaNodeRef(kFloorNodePairLeafB), kKwnNullRef,
      geometry(13));
  add(0.0f, 0.0f, 0.0f, FloorMecaNodeRef(kFloorNodePairGate), kKwnNullRef, kKwnNullRef, geometry(14));
  const auto count = static_cast<std::uint16_t>(records.size());
  nodes = kwn::Created(count, count, records);
}

kwn::Bytes FloorMecaStone(std::uint32_t flags, KwnObjectRef next, std::uint32_t node, KwnObjectRef ground,
                          std::uint16_t mask, const std::vector<KwnObjectRef>& pressed,
                          const std::vector<KwnObjectRef>& released) {
  kwn::KwnBytes stone;
  stone.Append(kwn::HookRecord({flags, 0, next}, kKwnNullRef, kKwnNullRef, FloorMecaNodeRef(node)));
  // Its sinking box; no animation or particles; its ground; no sounds.
  stone.Ref(FloorMecaNodeRef(node + 1)).NullRef().NullRef().NullRef();
  stone.Ref(ground).NullRef().NullRef().NullRef();
  // Pressed, hero on, enemy on, mechanism on, released and left lists; no effect points.
  stone.RefList(pressed).U32(0).U32(0).U32(0).RefList(released).U32(0).U8(0);
  // Depth, rise and press speeds, obstacle size, hero mask, no switch, radius, effect interval.
  stone.F32(kFloorMecaStoneDepth).F32(kFloorMecaStoneSpeed).F32(kFloorMecaStoneSpeed).F32(0.0f);
  stone.U16(mask).U8(255).F32(0.0f).F32(0.0f);
  return stone.Take();
}

}  // namespace

KwnObjectRef AddSampleFloorMeca(kwn::LevelFile& level, KwnObjectRef next) {
  kwn::ClassEntry& doors = level.Class(kFamilyHook, kDoorClass);
  if (!g_floorMecaDrawn || !LevelHasScene(level) || doors.m_InstanceData.size() != kFloorMecaGateDoor ||
      level.Class(kFamilyLogic, kTriggerClass).m_u16Created != kFloorMecaTrigger) {
    std::fprintf(stderr,
                 "samplegame: the floor mechanisms have no boxes or no scene, or the doors and triggers before them "
                 "are not in place\n");
    return next;
  }
  g_floorMecaNode = static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kSceneNodeClass).m_InstanceData.size());
  AddFloorMecaNodes(level);
  // The segments' grounds were written before their nodes had numbers: name the nodes now.
  kwn::ClassEntry& dynamic = level.Class(kFamilyLogic, kFloorMecaDynamicGroundClass);
  const std::vector<kwn::MeshRecord> segments = FloorMecaDynamicGroundRecords();
  if (dynamic.m_InstanceData.size() < kFloorMecaFirstDynamicGround + segments.size()) {
    std::fprintf(stderr, "samplegame: the bridge's grounds are not in place\n");
    return next;
  }
  for (std::uint32_t i = 0; i < segments.size(); ++i)
    dynamic.m_InstanceData[kFloorMecaFirstDynamicGround + i] = kwn::WriteMeshRecord(segments[i], kwn::MeshKind::DynamicGround);

  const KwnObjectRef stone0 = MakeKwnObjectRef(kFamilyHook, kPressionStoneClass, 0);
  const KwnObjectRef stone1 = MakeKwnObjectRef(kFamilyHook, kPressionStoneClass, 1);
  const KwnObjectRef bridge = MakeKwnObjectRef(kFamilyHook, kButterflyBridgeClass, 0);
  const KwnObjectRef gate = MakeKwnObjectRef(kFamilyHook, kDoorClass, kFloorMecaGateDoor);

  // The stones' lists, each event tested by a trigger that tells the gate or the bridge.
  const KwnObjectRef gateOpen = AppendNextMessageTrigger(level, gate, kFloorMecaOpen, 0);
  const KwnObjectRef gateClose = AppendNextMessageTrigger(level, gate, kFloorMecaClose, 0);
  const KwnObjectRef bridgeOpen = AppendNextMessageTrigger(level, bridge, kFloorMecaOpen, 0);

  const KwnObjectRef pairGate = MakeKwnObjectRef(kFamilyHook, kDoorClass, kFloorMecaPairGateDoor);
  const KwnObjectRef pairOpen = AppendNextMessageTrigger(level, pairGate, kFloorMecaOpen, 0);
  const KwnObjectRef group = MakeKwnObjectRef(kFamilyHook, kPressionStoneGroupClass, 0);

  // Awake chain: the stones, the pair's group, the bridge, the gates, then `next`.
  constexpr std::uint32_t springing = kFloorMecaHeroesPress | kFloorMecaSpringsBack;
  level.Class(kFamilyHook, kPressionStoneClass) = kwn::Created(
      4, 4,
      {FloorMecaStone(springing, stone1, kFloorNodeStone0, FloorMecaGroundRef(0), kFloorMecaHeroZeroOnly, {gateOpen},
                      {gateClose}),
       FloorMecaStone(kFloorMecaHeroesPress, MakeKwnObjectRef(kFamilyHook, kPressionStoneClass, 2), kFloorNodeStone1,
                      FloorMecaGroundRef(1), kFloorMecaHeroZeroOnly, {bridgeOpen}, {}),
       FloorMecaStone(springing, MakeKwnObjectRef(kFamilyHook, kPressionStoneClass, 3), kFloorNodePair0,
                      FloorMecaGroundRef(3), kFloorMecaPairHeroes, {}, {}),
       FloorMecaStone(springing, group, kFloorNodePair1, FloorMecaGroundRef(4), kFloorMecaPairHeroes, {}, {})});

  // The pair: an assisting group of the last two stones whose slots are heroes 0 and 1; its
  // success list opens the pair's gate once; it holds the follower 1 s after, then lets it go.
  kwn::KwnBytes pair;
  pair.Append(kwn::HookRecord({0, 0, bridge}, kKwnNullRef, kKwnNullRef, FloorMecaNodeRef(kFloorNodePair0)));
  pair.U8(2).Ref(MakeKwnObjectRef(kFamilyHook, kPressionStoneClass, 2))
      .Ref(MakeKwnObjectRef(kFamilyHook, kPressionStoneClass, 3));
  // Success list, assisting, not re-triggerable, held after success, heroes not kept, hold delay.
  pair.RefList({pairOpen}).U8(1).U8(0).U8(1).U8(0).F32(kFloorMecaPairHold);
  // A slot for each of the team's heroes (hero 2's empty: it never takes a stone).
  pair.U8(3).Ref(HeroRef(0)).Ref(HeroRef(1)).NullRef();
  pair.U8(0).NullRef();  // no settings, no sequence launcher
  level.Class(kFamilyHook, kPressionStoneGroupClass) = kwn::Created(1, 1, {pair.Take()});

  kwn::KwnBytes span;
  span.Append(kwn::HookRecord({0, 0, gate}, kKwnNullRef, kKwnNullRef, FloorMecaNodeRef(kFloorNodeBridge)));
  span.U8(static_cast<std::uint8_t>(kFloorMecaSegments));
  for (std::uint32_t i = 0; i < kFloorMecaSegments; ++i)
    span.Ref(Logic(kFloorMecaDynamicGroundClass, kFloorMecaFirstDynamicGround + i))
        .Ref(FloorMecaNodeRef(kFloorNodeSegment0 + i))
        .NullRef();
  // Segment length, lowered and raised heights of the last segment (level with the others),
  // slide speed and acceleration; no wings.
  span.F32(kFloorMecaSegmentLength).F32(0.0f).F32(0.0f).F32(kFloorMecaSlideSpeed).F32(kFloorMecaSlideAcceleration);
  span.U32(0);
  // No sounds; empty opened, closed and third lists; not locking, unlocked; height rate; no
  // transitions; the team not told.
  span.NullRef().U32(0).U32(0).U32(0).U8(0).U8(0).F32(1.0f);
  span.NullRef().NullRef().NullRef().NullRef().U8(0);
  span.NullRef().F32(90.0f);  // the butterfly's spare and wing speed
  level.Class(kFamilyHook, kButterflyBridgeClass) = kwn::Created(1, 1, {span.Take()});

  // The gate: manual (no detectors), leaves 1 wide along +x, stopped by its mesh until fully open.
  kwn::KwnBytes door;
  door.Append(kwn::HookRecord({0, 0, pairGate}, kKwnNullRef, kKwnNullRef, FloorMecaNodeRef(kFloorNodeLeafA)));
  door.F32(kFloorMecaGateOpening).F32(kFloorMecaGateSpeed).F32(1.0f).U16(0xFFFF).U8(0);
  door.NullRef().Ref(FloorMecaGroundRef(2)).Ref(FloorMecaNodeRef(kFloorNodeLeafB));
  door.NullRef().NullRef();
  door.U32(0).U32(0);
  door.NullRef();  // no opening effect
  AppendInstance(doors, door.Take());
  kwn::KwnBytes second;
  second.Append(kwn::HookRecord({0, 0, next}, kKwnNullRef, kKwnNullRef, FloorMecaNodeRef(kFloorNodePairLeafA)));
  second.F32(kFloorMecaGateOpening).F32(kFloorMecaGateSpeed).F32(1.0f).U16(0xFFFF).U8(0);
  second.NullRef().Ref(FloorMecaGroundRef(5));
  second.Ref(FloorMecaNodeRef(kFloorNodePairLeafB)).NullRef().NullRef().U32(0).U32(0).NullRef();
  AppendInstance(doors, second.Take());
  return stone0;
}

const char* FloorScript() {
  return
      // North onto stone 0; a wait there while the gate opens.
      "20 key down Up\n"
      "41 key up Up\n"
      // East off it (the gate closes once it has risen) onto the pair's west stone; a wait while
      // hero 1 comes onto the east one, the pair's gate opens and hero 1 is let go.
      "130 key down Left\n"
      "180 key up Left\n"
      // North, then west onto stone 1; a wait while the bridge slides out; north across it.
      "330 key down Up\n"
      "381 key up Up\n"
      "395 key down Right\n"
      "445 key up Right\n"
      "700 key down Up\n"
      "800 key up Up\n";
}

}  // namespace sample
