#include "tools/samplegame/light_room.h"

#include <cstdio>

#include "tests/support/light_kwn_writer.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/collision.h"
#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/lights.h"
#include "tools/samplegame/logic.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kLightRoomPass = 5;  // opaque
constexpr std::uint32_t kLightStages = 3;
constexpr float kRoomWallY = 1.0f;  // walls 2 high
constexpr float kSouthWallZ = kLightRoomZ0 + kLightRoomWallHalf;
constexpr float kDoorwayX0 = kLightGateX - kLightGateHalfWidth, kDoorwayX1 = kLightGateX + kLightGateHalfWidth;
constexpr float kRoomMidX = (kLightRoomX0 + kLightRoomX1) / 2.0f, kRoomMidZ = (kLightRoomZ0 + kLightRoomZ1) / 2.0f;
constexpr float kRoomHalfX = (kLightRoomX1 - kLightRoomX0) / 2.0f, kRoomHalfZ = (kLightRoomZ1 - kLightRoomZ0) / 2.0f;
// The beams' lengths: lamp to mirror, mirror to receptacle.
constexpr float kLampBeamLength = kLightMirror[0] - kLightLamp[0];
constexpr float kOutgoingBeamLength = kLightReceptacle[2] - kLightMirror[2];

// The plain nodes: lamp, mirror, receptacle (sector 0's children), the mirror's outgoing ray,
// the receptacle's three stages, the two target-beam nodes, the lamp's housing, the gate's leaf,
// then the scenery (floor and walls).
enum LightRoomNode : std::uint32_t {
  kLampNode,
  kMirrorNode,
  kReceptacleNode,
  kOutgoingNode,
  kStageNode,
  kLampBeamNode = kStageNode + kLightStages,
  kOutgoingBeamNode,
  kHousingNode,
  kGateNode,
  kSceneryNode,
};

struct LightRoomAxes {
  float up[3], at[3];
};
constexpr float kHalfTurn = 0.70710678f;
// The lamp's beam runs east; the mirror's face (its up axis) looks back west and north, its at
// axis against the beam at 45 degrees; everything else stands upright.
constexpr LightRoomAxes kLampAxes{{1, 0, 0}, {0, 1, 0}}, kUpright{{0, 1, 0}, {0, 0, 1}};
constexpr LightRoomAxes kMirrorAxes{{-kHalfTurn, 0, kHalfTurn}, {-kHalfTurn, 0, -kHalfTurn}};

// One drawn box: its node's position, the box's half extents and centre offset in the node's
// axes (right, up, at), its colour.
struct LightRoomBox {
  std::uint32_t m_u32Node;
  float m_afHalf[3];
  float m_afOffset[3];
  std::uint8_t m_au8Colour[3];
};

constexpr std::uint32_t kScenery = 6;
constexpr LightRoomBox kLightRoomBoxes[] = {
    // The mirror's pane: tall along its right axis (world down), thin along its face.
    {kMirrorNode, {0.6f, 0.04f, 0.5f}, {0, 0, 0}, {200, 215, 230}},
    // The receptacle from the floor up to just under its first stage.
    {kReceptacleNode, {0.3f, 0.725f, 0.2f}, {0, -0.475f, 0}, {95, 90, 120}},
    {kStageNode + 0, {0.12f, 0.1f, 0.12f}, {0, 0, 0}, {255, 200, 80}},
    {kStageNode + 1, {0.12f, 0.1f, 0.12f}, {0, 0, 0}, {255, 215, 100}},
    {kStageNode + 2, {0.12f, 0.1f, 0.12f}, {0, 0, 0}, {255, 230, 120}},
    // The beams, along the nodes' up axes (the rays scale the right and at axes by their width).
    {kLampBeamNode, {0.5f, kLampBeamLength / 2.0f, 0.5f}, {0, kLampBeamLength / 2.0f, 0}, {255, 245, 170}},
    {kOutgoingBeamNode, {0.5f, kOutgoingBeamLength / 2.0f, 0.5f}, {0, kOutgoingBeamLength / 2.0f, 0}, {255, 245, 170}},
    {kHousingNode, {0.15f, 0.2f, 0.2f}, {0, 0, 0}, {70, 60, 50}},
    {kGateNode, {kLightGateHalfWidth, 0.95f, 0.06f}, {0, 0.95f, 0}, {110, 120, 150}},
    // The scenery: floor, west, north and east walls, the south wall west and east of the doorway.
    {kSceneryNode + 0, {kRoomHalfX, 0.01f, kRoomHalfZ}, {0, -0.01f, 0}, {160, 150, 135}},
    {kSceneryNode + 1, {kLightRoomWallHalf, kRoomWallY, kRoomHalfZ}, {0, kRoomWallY, 0}, {120, 115, 130}},
    {kSceneryNode + 2, {kRoomHalfX + kLightRoomWallHalf, kRoomWallY, kLightRoomWallHalf}, {0, kRoomWallY, 0},
     {110, 105, 120}},
    {kSceneryNode + 3, {kLightRoomWallHalf, kRoomWallY, kRoomHalfZ}, {0, kRoomWallY, 0}, {120, 115, 130}},
    {kSceneryNode + 4, {(kDoorwayX0 - kLightRoomX0) / 2.0f + kLightRoomWallHalf, kRoomWallY, kLightRoomWallHalf},
     {0, kRoomWallY, 0}, {130, 125, 140}},
    {kSceneryNode + 5, {(kLightRoomX1 - kDoorwayX1) / 2.0f + kLightRoomWallHalf, kRoomWallY, kLightRoomWallHalf},
     {0, kRoomWallY, 0}, {130, 125, 140}},
};
constexpr std::uint32_t kLightRoomBoxCount = sizeof(kLightRoomBoxes) / sizeof(kLightRoomBoxes[0]);
constexpr std::uint32_t kLightRoomNodeCount = kSceneryNode + kScenery;

// The scenery nodes' positions (on the floor, x and z).
constexpr float kSceneryAt[kScenery][2] = {
    {kRoomMidX, kRoomMidZ},
    {kLightRoomX0, kRoomMidZ},
    {kRoomMidX, kLightRoomZ1},
    {kLightRoomX1, kRoomMidZ},
    {(kLightRoomX0 - kLightRoomWallHalf + kDoorwayX0) / 2.0f, kSouthWallZ},
    {(kDoorwayX1 + kLightRoomX1 + kLightRoomWallHalf) / 2.0f, kSouthWallZ},
};

kwn::Bytes g_LightRoomStreams[kLightRoomBoxCount];
std::uint32_t g_lightRoomGeometry[kLightRoomNodeCount] = {};
bool g_lightRoomGeometryOf[kLightRoomNodeCount] = {};
bool g_lightRoomDrawn = false;

kwn::Bytes WriteLightRoomBoxes() {
  for (std::uint32_t i = 0; i < kLightRoomBoxCount; ++i) {
    const LightRoomBox& box = kLightRoomBoxes[i];
    g_LightRoomStreams[i] = ShadedBoxStreamAt(box.m_afHalf, box.m_afOffset, box.m_au8Colour);
    if (g_LightRoomStreams[i].empty()) return {};
  }
  return g_LightRoomStreams[0];
}

// A plain node: its up and at rows (right = up x at), position, parent, next, child, geometry.
kwn::Bytes LightRoomNodeRecord(const LightRoomAxes& axes, const float* pos, KwnObjectRef parent, KwnObjectRef next,
                               KwnObjectRef child, KwnObjectRef geometry) {
  const float* u = axes.up;
  const float* a = axes.at;
  const float right[3] = {u[1] * a[2] - u[2] * a[1], u[2] * a[0] - u[0] * a[2], u[0] * a[1] - u[1] * a[0]};
  kwn::KwnBytes node;
  for (const float* row : {right, u, a, pos}) node.F32(row[0]).F32(row[1]).F32(row[2]).U32(0);
  node.Ref(parent).U32(0).U8(255).Ref(next).Ref(child).Ref(geometry).F32(1.0f);
  return node.Take();
}

// A strip of the south wall, z 12..12.2: its south edge faces south and its north edge north.
kwn::MeshRecord LightRoomWallStrip(float x0, float x1) {
  kwn::MeshRecord strip = SampleGroundRect(x0, kLightRoomZ0, x1, kLightRoomZ0 + 2.0f * kLightRoomWallHalf, 0.0f, 0);
  strip.edges = {{0, 3}, {2, 1}};
  return strip;
}

// The gate's opened and closed messages, each sent by a trigger testing the receptacle's event.
struct LightGateEvents {
  KwnObjectRef m_Open, m_Close;
};

LightGateEvents AddLightGateTriggers(kwn::LevelFile& level, KwnObjectRef gate) {
  LightGateEvents events{};
  const std::uint32_t first = level.Class(kFamilyLogic, kTriggerClass).m_u16Created;
  if (first != kLightGateTrigger) {
    std::fprintf(stderr, "samplegame: the light room's gate triggers expect number %u, not %u\n", kLightGateTrigger,
                 first);
    return events;
  }
  KwnObjectRef* slots[2] = {&events.m_Open, &events.m_Close};
  const std::uint16_t messages[2] = {0x996, 0x997};  // the door's open and close
  for (std::uint32_t i = 0; i < 2; ++i) {
    const std::uint32_t value = level.Class(kFamilyLogic, kComparedClass).m_u16Created;
    const std::uint32_t comparator = level.Class(kFamilyLogic, kComparatorClass).m_u16Created;
    *slots[i] = Logic(kComparedClass, value);
    AppendMessageTrigger(level, kLightGateTrigger + i, value, comparator, gate, messages[i], 0);
  }
  return events;
}

}  // namespace

std::vector<kwn::MeshRecord> LightRoomGroundRecords() {
  // The floor reaches under the south wall; its outline walls the other three sides from inside.
  kwn::MeshRecord floor = SampleGroundRect(kLightRoomX0, kLightRoomZ0, kLightRoomX1, kLightRoomZ1, 0.0f, 0);
  floor.edges = {{0, 1}, {1, 2}, {2, 3}};
  return {floor, LightRoomWallStrip(kLightRoomX0, kDoorwayX0), LightRoomWallStrip(kDoorwayX1, kLightRoomX1),
          LightRoomWallStrip(kDoorwayX0, kDoorwayX1)};
}

bool AddSampleLightRoomDrawables(LevelDrawables* drawables) {
  g_lightRoomDrawn = false;
  const bool written = !WriteWithGraphicsEngine("light room", AttachSkinnedWriterPlugins, WriteLightRoomBoxes).empty();
  if (!written || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the light room's boxes could not be written\n");
    return false;
  }
  for (std::uint32_t i = 0; i < kLightRoomBoxCount; ++i) {
    const std::uint32_t node = kLightRoomBoxes[i].m_u32Node;
    g_lightRoomGeometry[node] = AddStreamDrawable(drawables, kLightRoomPass, g_LightRoomStreams[i]);
    g_lightRoomGeometryOf[node] = true;
    g_LightRoomStreams[i].clear();
  }
  g_lightRoomDrawn = true;
  return true;
}

void AddSampleLightRoom(kwn::LevelFile& level, KwnObjectRef next) {
  if (!g_lightRoomDrawn) std::fprintf(stderr, "samplegame: the light room is not drawn\n");
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  const auto first = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const auto node = [first](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first + i); };
  const auto geometry = [](std::uint32_t i) {
    return g_lightRoomDrawn && g_lightRoomGeometryOf[i] ? SampleExtraGeometryRef(g_lightRoomGeometry[i]) : kKwnNullRef;
  };
  const KwnObjectRef after = InsertAfterZoneNode(level, node(kLampNode));
  // Sector 0's children in node order but for the outgoing ray's node, the mirror's child.
  const auto sibling = [&](std::uint32_t i) {
    const std::uint32_t n = i + 1 == kOutgoingNode ? i + 2 : i + 1;
    return n < kLightRoomNodeCount ? node(n) : after;
  };
  const float origin[3] = {0.0f, 0.0f, 0.0f};
  const float housing[3] = {kLightRoomX0 + 0.15f, kLightBeamY, kLightLamp[2]};
  const float gate[3] = {kLightGateX, 0.0f, kSouthWallZ};
  for (std::uint32_t i = 0; i < kLightRoomNodeCount; ++i) {
    const KwnObjectRef root = SectorRootRef(0);
    if (i == kLampNode || i == kLampBeamNode) {
      AppendInstance(nodes, LightRoomNodeRecord(kLampAxes, kLightLamp, root, sibling(i), kKwnNullRef, geometry(i)));
    } else if (i == kMirrorNode) {
      AppendInstance(nodes, LightRoomNodeRecord(kMirrorAxes, kLightMirror, root, sibling(i), node(kOutgoingNode),
                                                geometry(i)));
    } else if (i == kOutgoingNode) {
      AppendInstance(nodes, LightRoomNodeRecord(kUpright, origin, node(kMirrorNode), kKwnNullRef, kKwnNullRef,
                                                kKwnNullRef));
    } else if (i == kOutgoingBeamNode) {
      const LightRoomAxes north{{0, 0, 1}, {0, -1, 0}};
      AppendInstance(nodes, LightRoomNodeRecord(north, kLightMirror, root, sibling(i), kKwnNullRef, geometry(i)));
    } else {
      // The stages stack above the receptacle, one 0.3 higher than the last.
      float at[3] = {kLightReceptacle[0], kLightReceptacle[1], kLightReceptacle[2]};
      if (i >= kStageNode && i < kStageNode + kLightStages) at[1] += 0.3f * static_cast<float>(i - kStageNode + 1);
      const float* pos = at;
      float scenery[3] = {0.0f, 0.0f, 0.0f};
      if (i == kHousingNode) pos = housing;
      if (i == kGateNode) pos = gate;
      if (i >= kSceneryNode) {
        scenery[0] = kSceneryAt[i - kSceneryNode][0];
        scenery[2] = kSceneryAt[i - kSceneryNode][1];
        pos = scenery;
      }
      AppendInstance(nodes, LightRoomNodeRecord(kUpright, pos, root, sibling(i), kKwnNullRef, geometry(i)));
    }
  }

  // The hot spots: the mirror's (its target and pivot) and the receptacle's, at the nodes' origins.
  KwnObjectRef spots[2];
  for (std::uint32_t i = 0; i < 2; ++i) {
    kwn::KwnBytes spot;
    spot.Ref(node(i == 0 ? kMirrorNode : kReceptacleNode)).U8(255);
    spot.F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);
    spots[i] = MakeKwnObjectRef(kFamilyLogic, kHotSpotClass, level.AppendCreated(kFamilyLogic, kHotSpotClass, spot.Take()));
  }

  level.Class(kFamilyComponent, kLightMecaComponentClass) =
      kwn::Created(1, 1, {kwn::LightComponentRecordBytes(kwn::LightComponentFields{})});

  // The gate: the door class's next instance, after the courtyard's.
  kwn::ClassEntry& doors = level.Class(kFamilyHook, kDoorClass);
  const KwnObjectRef gateHook = MakeKwnObjectRef(kFamilyHook, kDoorClass, doors.m_u16Created);
  const LightGateEvents gateEvents = AddLightGateTriggers(level, gateHook);

  // The hooks: the lamp (on), the mirror's outgoing ray, the mirror, the receptacle, the gate.
  const KwnObjectRef outRay = MakeKwnObjectRef(kFamilyHook, kLightRayClass, 1);
  const KwnObjectRef mirrorHook = MakeKwnObjectRef(kFamilyHook, kFixedMirrorClass, 0);
  const auto hook = [](KwnObjectRef nextHook, KwnObjectRef on) {
    return kwn::HookRecord({0, 0, nextHook}, kKwnNullRef, kKwnNullRef, on);
  };
  kwn::LightMecaFields lampBase;
  lampBase.flags = 0x08;
  lampBase.beamWidth = 0.3f;
  lampBase.rayLength = 20.0f;
  lampBase.component = LightComponentRef();
  kwn::LightMecaFields outBase = lampBase;
  outBase.flags = 0;
  outBase.linked = mirrorHook;
  // The lamp stays lit whichever way the level toggles it (toggle setting 3).
  kwn::LightRayFields lampFields;
  lampFields.toggle = 3;
  lampFields.beamNode = node(kLampBeamNode);
  kwn::LightRayFields outFields;
  outFields.beamNode = node(kOutgoingBeamNode);
  level.Class(kFamilyHook, kLightRayClass) =
      kwn::Created(2, 2, {kwn::LightRayRecordBytes(hook(outRay, node(kLampNode)), lampBase, lampFields),
                          kwn::LightRayRecordBytes(hook(mirrorHook, node(kOutgoingNode)), outBase, outFields)});

  kwn::LightMecaFields mirrorBase;
  mirrorBase.flags = 0x02;
  mirrorBase.targetRadius = 0.5f;
  mirrorBase.lightDelay = 0.5f;
  mirrorBase.component = LightComponentRef();
  mirrorBase.targetSpot = mirrorBase.pivotSpot = spots[0];
  kwn::FixedMirrorFields mirrorFields;
  mirrorFields.outgoing = {outRay, kKwnNullRef};
  mirrorFields.maxIncidence = 60.0f;
  level.Class(kFamilyHook, kFixedMirrorClass) =
      kwn::Created(1, 1, {kwn::FixedMirrorRecordBytes(hook(LightReceptacleRef(), node(kMirrorNode)), mirrorBase,
                                                      mirrorFields)});

  kwn::LightMecaFields receptacleBase;
  receptacleBase.flags = 0x02;
  receptacleBase.targetRadius = 0.5f;
  receptacleBase.lightDelay = kLightDelay;
  receptacleBase.component = LightComponentRef();
  receptacleBase.targetSpot = spots[1];
  if (gateEvents.m_Open != kKwnNullRef) {
    receptacleBase.onEvents = {gateEvents.m_Open};
    receptacleBase.offEvents = {gateEvents.m_Close};
  }
  kwn::ReceptacleFields receptacle;
  receptacle.mainNode = node(kReceptacleNode);
  for (std::uint32_t i = 0; i < kLightStages; ++i) receptacle.stages.push_back({node(kStageNode + i), 0});
  level.Class(kFamilyHook, kLightReceptacleClass) = kwn::Created(
      1, 1, {kwn::ReceptacleRecordBytes(hook(gateHook, node(kReceptacleNode)), receptacleBase, receptacle)});

  // The gate: one leaf, no detectors, opened and closed by messages alone (axis 0, +right).
  kwn::KwnBytes door;
  door.Append(kwn::HookRecord({0, 0, next}, kKwnNullRef, kKwnNullRef, node(kGateNode)));
  door.F32(kLightGateOpening).F32(kLightGateSpeed).F32(1.0f).U16(0xFFFF).U8(0);
  door.NullRef().Ref(LightRoomGateMeshRef()).NullRef().NullRef().NullRef();  // sounds, mesh, leaf, transitions
  door.RefList({}).RefList({});
  door.NullRef();  // no opening effect
  AppendInstance(doors, door.Take());
}

}  // namespace sample
