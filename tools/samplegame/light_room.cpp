#include "tools/samplegame/light_room.h"

#include <cstdio>

#include "tests/support/light_kwn_writer.h"
#include "tools/samplegame/cameras.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/collision.h"
#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/hero_figures.h"
#include "tools/samplegame/lights.h"
#include "tools/samplegame/logic.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/sample_jump.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kLightRoomPass = 5;  // opaque
constexpr std::uint32_t kLightStages = 3;
constexpr std::uint32_t kLightTeamSize = 3;  // level 1's heroes: one hand spot each
constexpr float kRoomWallY = 1.0f;  // walls 2 high
constexpr float kSouthWallZ = kLightRoomZ0 + kLightRoomWallHalf;
constexpr float kLightDoorwayX0 = kLightGateX - kLightGateHalfWidth;
constexpr float kLightDoorwayX1 = kLightGateX + kLightGateHalfWidth;
constexpr float kRoomHalfX = (kLightRoomX1 - kLightRoomX0) / 2.0f, kRoomHalfZ = (kLightRoomZ1 - kLightRoomZ0) / 2.0f;
// The beams' lengths: lamp to mirror, mirror to receptacle, second lamp to the orientable mirror,
// orientable mirror to the second receptacle.
constexpr float kLampBeamLength = kLightMirror[0] - kLightLamp[0];
constexpr float kOutgoingBeamLength = kLightReceptacle[2] - kLightMirror[2];
constexpr float kLamp2BeamLength = kLightLamp2[0] - kOrientMirror[0];
constexpr float kOrientBeamLength = 4.0f;
// The orientable mirror's yaw node stands this high over its base; its outgoing ray 0.3 higher.
constexpr float kOrientYawY = 0.9f;
// The room's camera: its eye and look-at point.
constexpr float kLightRoomEye[3] = {-6.0f, 3.5f, 12.8f};
constexpr float kLightRoomLook[3] = {-8.5f, 0.8f, 17.5f};
// The grab prompt's size and height over the base.
constexpr float kOrientPromptSize = 0.4f, kOrientPromptHeight = 2.2f;

// The plain nodes, in instance order (see kLightRoomNodes).
enum LightRoomNode : std::uint32_t {
  kLampNode,
  kMirrorNode,
  kReceptacleNode,
  kOutgoingNode,
  kStageNode,
  kLampBeamNode = kStageNode + 3,
  kOutgoingBeamNode,
  kHousingNode,
  kGateNode,
  kSceneryNode,
  kLamp2Node = kSceneryNode + 6,
  kLamp2BeamNode,
  kHousing2Node,
  kOrientBaseNode,
  kOrientYawNode,
  kOrientTiltNode,
  kOrientOutNode,
  kOrientBeamNode,
  kReceptacle2Node,
  kStage2Node,
  kLightRoomNodeCount = kStage2Node + 3,
};
constexpr std::uint32_t kLightScenery = 6;
constexpr std::uint32_t kNoParent = ~0u;  // sector 0's child

struct LightRoomAxes {
  float up[3], at[3];
};
constexpr float kHalfTurn = 0.70710678f;
// The lamp's beam runs east, the second lamp's west; the mirror's face (its up axis) looks back
// west and north, its at axis against the beam at 45 degrees; the northward beam; the rest upright.
constexpr LightRoomAxes kLampAxes{{1, 0, 0}, {0, 1, 0}}, kLightUpright{{0, 1, 0}, {0, 0, 1}};
constexpr LightRoomAxes kLamp2Axes{{-1, 0, 0}, {0, 1, 0}}, kNorthAxes{{0, 0, 1}, {0, -1, 0}};
constexpr LightRoomAxes kMirrorAxes{{-kHalfTurn, 0, kHalfTurn}, {-kHalfTurn, 0, -kHalfTurn}};

// One plain node: its parent (an index of this table, or kNoParent), axes and position (in the
// parent's frame).
struct LightRoomNodeEntry {
  std::uint32_t m_u32Parent;
  LightRoomAxes m_Axes;
  float m_afAt[3];
};
constexpr float kLightMidX = (kLightRoomX0 + kLightRoomX1) / 2.0f, kLightMidZ = (kLightRoomZ0 + kLightRoomZ1) / 2.0f;
constexpr float kSouthWestX = (kLightRoomX0 - kLightRoomWallHalf + kLightDoorwayX0) / 2.0f;
constexpr float kSouthEastX = (kLightDoorwayX1 + kLightRoomX1 + kLightRoomWallHalf) / 2.0f;
constexpr float kStageStep = 0.3f;  // the stages stack above the receptacles
constexpr LightRoomNodeEntry kLightRoomNodes[kLightRoomNodeCount] = {
    {kNoParent, kLampAxes, {kLightLamp[0], kLightLamp[1], kLightLamp[2]}},
    {kNoParent, kMirrorAxes, {kLightMirror[0], kLightMirror[1], kLightMirror[2]}},
    {kNoParent, kLightUpright, {kLightReceptacle[0], kLightReceptacle[1], kLightReceptacle[2]}},
    {kMirrorNode, kLightUpright, {0, 0, 0}},
    {kNoParent, kLightUpright, {kLightReceptacle[0], kLightReceptacle[1] + kStageStep, kLightReceptacle[2]}},
    {kNoParent, kLightUpright, {kLightReceptacle[0], kLightReceptacle[1] + 2 * kStageStep, kLightReceptacle[2]}},
    {kNoParent, kLightUpright, {kLightReceptacle[0], kLightReceptacle[1] + 3 * kStageStep, kLightReceptacle[2]}},
    {kNoParent, kLampAxes, {kLightLamp[0], kLightLamp[1], kLightLamp[2]}},
    {kNoParent, kNorthAxes, {kLightMirror[0], kLightMirror[1], kLightMirror[2]}},
    {kNoParent, kLightUpright, {kLightRoomX0 + 0.15f, kLightBeamY, kLightLamp[2]}},
    {kNoParent, kLightUpright, {kLightGateX, 0.0f, kSouthWallZ}},
    {kNoParent, kLightUpright, {kLightMidX, 0.0f, kLightMidZ}},
    {kNoParent, kLightUpright, {kLightRoomX0, 0.0f, kLightMidZ}},
    {kNoParent, kLightUpright, {kLightMidX, 0.0f, kLightRoomZ1}},
    {kNoParent, kLightUpright, {kLightRoomX1, 0.0f, kLightMidZ}},
    {kNoParent, kLightUpright, {kSouthWestX, 0.0f, kSouthWallZ}},
    {kNoParent, kLightUpright, {kSouthEastX, 0.0f, kSouthWallZ}},
    {kNoParent, kLamp2Axes, {kLightLamp2[0], kLightLamp2[1], kLightLamp2[2]}},
    {kNoParent, kLamp2Axes, {kLightLamp2[0], kLightLamp2[1], kLightLamp2[2]}},
    {kNoParent, kLightUpright, {kLightRoomX1 - 0.15f, kLightBeamY, kLightLamp2[2]}},
    {kNoParent, kLightUpright, {kOrientMirror[0], kOrientMirror[1], kOrientMirror[2]}},
    {kOrientBaseNode, kLightUpright, {0, kOrientYawY, 0}},
    {kOrientYawNode, kLightUpright, {0, 0, 0}},
    {kOrientYawNode, kLightUpright, {0, 0.3f, 0}},
    {kNoParent, kNorthAxes, {kOrientMirror[0], kLightBeamY, kOrientMirror[2]}},
    {kNoParent, kLightUpright, {kLightReceptacle2[0], kLightReceptacle2[1], kLightReceptacle2[2]}},
    {kNoParent, kLightUpright, {kLightReceptacle2[0], kLightReceptacle2[1] + kStageStep, kLightReceptacle2[2]}},
    {kNoParent, kLightUpright, {kLightReceptacle2[0], kLightReceptacle2[1] + 2 * kStageStep, kLightReceptacle2[2]}},
    {kNoParent, kLightUpright, {kLightReceptacle2[0], kLightReceptacle2[1] + 3 * kStageStep, kLightReceptacle2[2]}},
};

// One drawn box: its node, the box's half extents and centre offset in the node's axes
// (right, up, at), its colour.
struct LightRoomBox {
  std::uint32_t m_u32Node;
  float m_afHalf[3];
  float m_afOffset[3];
  std::uint8_t m_au8Colour[3];
};

constexpr LightRoomBox kLightRoomBoxes[] = {
    // The mirror's pane: tall along its right axis (world down), thin along its face.
    {kMirrorNode, {0.6f, 0.04f, 0.5f}, {0, 0, 0}, {200, 215, 230}},
    // The receptacles from the floor up to just under their first stage, and their stages.
    {kReceptacleNode, {0.3f, 0.725f, 0.2f}, {0, -0.475f, 0}, {95, 90, 120}},
    {kStageNode + 0, {0.12f, 0.1f, 0.12f}, {0, 0, 0}, {255, 200, 80}},
    {kStageNode + 1, {0.12f, 0.1f, 0.12f}, {0, 0, 0}, {255, 215, 100}},
    {kStageNode + 2, {0.12f, 0.1f, 0.12f}, {0, 0, 0}, {255, 230, 120}},
    {kReceptacle2Node, {0.3f, 0.725f, 0.2f}, {0, -0.475f, 0}, {95, 90, 120}},
    {kStage2Node + 0, {0.12f, 0.1f, 0.12f}, {0, 0, 0}, {120, 220, 255}},
    {kStage2Node + 1, {0.12f, 0.1f, 0.12f}, {0, 0, 0}, {140, 230, 255}},
    {kStage2Node + 2, {0.12f, 0.1f, 0.12f}, {0, 0, 0}, {160, 240, 255}},
    // The beams, along the nodes' up axes (the rays scale the right and at axes by their width).
    {kLampBeamNode, {0.5f, kLampBeamLength / 2.0f, 0.5f}, {0, kLampBeamLength / 2.0f, 0}, {255, 245, 170}},
    {kOutgoingBeamNode, {0.5f, kOutgoingBeamLength / 2.0f, 0.5f}, {0, kOutgoingBeamLength / 2.0f, 0}, {255, 245, 170}},
    {kLamp2BeamNode, {0.5f, kLamp2BeamLength / 2.0f, 0.5f}, {0, kLamp2BeamLength / 2.0f, 0}, {255, 245, 170}},
    {kOrientBeamNode, {0.5f, kOrientBeamLength / 2.0f, 0.5f}, {0, kOrientBeamLength / 2.0f, 0}, {255, 245, 170}},
    {kHousingNode, {0.15f, 0.2f, 0.2f}, {0, 0, 0}, {70, 60, 50}},
    {kHousing2Node, {0.15f, 0.2f, 0.2f}, {0, 0, 0}, {70, 60, 50}},
    // The orientable mirror: a post on its base, a pane on its tilt node facing along at.
    {kOrientBaseNode, {0.08f, kOrientYawY / 2.0f, 0.08f}, {0, kOrientYawY / 2.0f, 0}, {90, 80, 70}},
    {kOrientTiltNode, {0.45f, 0.4f, 0.04f}, {0, 0.3f, 0}, {200, 215, 230}},
    {kGateNode, {kLightGateHalfWidth, 0.95f, 0.06f}, {0, 0.95f, 0}, {110, 120, 150}},
    // The scenery: floor, west, north and east walls, the south wall west and east of the doorway.
    {kSceneryNode + 0, {kRoomHalfX, 0.01f, kRoomHalfZ}, {0, -0.01f, 0}, {160, 150, 135}},
    {kSceneryNode + 1, {kLightRoomWallHalf, kRoomWallY, kRoomHalfZ}, {0, kRoomWallY, 0}, {120, 115, 130}},
    {kSceneryNode + 2, {kRoomHalfX + kLightRoomWallHalf, kRoomWallY, kLightRoomWallHalf}, {0, kRoomWallY, 0},
     {110, 105, 120}},
    {kSceneryNode + 3, {kLightRoomWallHalf, kRoomWallY, kRoomHalfZ}, {0, kRoomWallY, 0}, {120, 115, 130}},
    {kSceneryNode + 4, {(kLightDoorwayX0 - kLightRoomX0) / 2.0f + kLightRoomWallHalf, kRoomWallY, kLightRoomWallHalf},
     {0, kRoomWallY, 0}, {130, 125, 140}},
    {kSceneryNode + 5, {(kLightRoomX1 - kLightDoorwayX1) / 2.0f + kLightRoomWallHalf, kRoomWallY, kLightRoomWallHalf},
     {0, kRoomWallY, 0}, {130, 125, 140}},
};
constexpr std::uint32_t kLightRoomBoxCount = sizeof(kLightRoomBoxes) / sizeof(kLightRoomBoxes[0]);

constexpr float kLightBeamWidth = 0.3f;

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
  events.m_Open = AppendNextMessageTrigger(level, gate, 0x996, 0);   // the door's open
  events.m_Close = AppendNextMessageTrigger(level, gate, 0x997, 0);  // and close
  return events;
}

// The room's camera, in its camera sector: from over the doorway's east side, looking at the
// orientable mirror and the second receptacle; it does not glide (the mirror moves its eye).
// Answers the sector (null when the level has no such sector).
KwnObjectRef AddLightRoomCamera(kwn::LevelFile& level) {
  kwn::ClassEntry& sectors = level.Class(kFamilyLogic, kCameraSectorClass);
  if (sectors.m_InstanceData.size() <= kLightRoomCameraSector) {
    std::fprintf(stderr, "samplegame: the light room has no camera sector\n");
    return kKwnNullRef;
  }
  kwn::ClassEntry& cameras = level.Class(kFamilyCamera, kFreeCameraClass);
  const auto instance = static_cast<std::uint32_t>(cameras.m_InstanceData.size());
  AppendInstance(cameras, SampleCameraBase(kLightRoomEye, kLightRoomLook).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).Take());
  sectors.m_InstanceData[kLightRoomCameraSector] =
      LightRoomCameraSectorRecord(MakeKwnObjectRef(kFamilyCamera, kFreeCameraClass, instance));
  return LightRoomCameraSectorRef();
}

}  // namespace

const char* LightScript() {
  return "230 key down Up\n"        // north through the open gate to the mirror
         "266 key up Up\n"
         "320 key down LControl\n"  // grab
         "324 key up LControl\n"
         "380 key down Left\n"      // turn east onto the second receptacle
         "419 key up Left\n"
         "640 key down LControl\n"  // let go
         "644 key up LControl\n";
}

std::vector<kwn::MeshRecord> LightRoomGroundRecords() {
  // The floor reaches under the south wall; its outline walls the other three sides from inside.
  kwn::MeshRecord floor = SampleGroundRect(kLightRoomX0, kLightRoomZ0, kLightRoomX1, kLightRoomZ1, 0.0f, 0);
  floor.edges = {{0, 1}, {1, 2}, {2, 3}};
  return {floor, LightRoomWallStrip(kLightRoomX0, kLightDoorwayX0), LightRoomWallStrip(kLightDoorwayX1, kLightRoomX1),
          LightRoomWallStrip(kLightDoorwayX0, kLightDoorwayX1)};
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
  const KwnObjectRef after = InsertAfterZoneNode(level, node(kLampNode));
  // Each node's next sibling and first child among the table's nodes; sector 0's last goes on
  // to what followed the zone node.
  for (std::uint32_t i = 0; i < kLightRoomNodeCount; ++i) {
    const LightRoomNodeEntry& entry = kLightRoomNodes[i];
    KwnObjectRef sibling = entry.m_u32Parent == kNoParent ? after : kKwnNullRef, child = kKwnNullRef;
    for (std::uint32_t j = i + 1; j < kLightRoomNodeCount; ++j)
      if (kLightRoomNodes[j].m_u32Parent == entry.m_u32Parent) {
        sibling = node(j);
        break;
      }
    for (std::uint32_t j = 0; j < kLightRoomNodeCount && child == kKwnNullRef; ++j)
      if (kLightRoomNodes[j].m_u32Parent == i) child = node(j);
    const KwnObjectRef parent = entry.m_u32Parent == kNoParent ? SectorRootRef(0) : node(entry.m_u32Parent);
    const KwnObjectRef geometry =
        g_lightRoomDrawn && g_lightRoomGeometryOf[i] ? SampleExtraGeometryRef(g_lightRoomGeometry[i]) : kKwnNullRef;
    AppendInstance(nodes, LightRoomNodeRecord(entry.m_Axes, entry.m_afAt, parent, sibling, child, geometry));
  }

  // The hot spots: at a node's point, turned by a quaternion (x, y, z, w).
  const auto hotSpot = [&level, &node](std::uint32_t on, float x, float y, float z) {
    kwn::KwnBytes spot;
    spot.Ref(node(on)).U8(255).F32(x).F32(y).F32(z).F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);
    return MakeKwnObjectRef(kFamilyLogic, kHotSpotClass, level.AppendCreated(kFamilyLogic, kHotSpotClass, spot.Take()));
  };
  // The fixed mirror's (its target and pivot) and the receptacles', at the nodes' origins.
  const KwnObjectRef mirrorSpot = hotSpot(kMirrorNode, 0, 0, 0);
  const KwnObjectRef receptacleSpot = hotSpot(kReceptacleNode, 0, 0, 0);
  const KwnObjectRef receptacle2Spot = hotSpot(kReceptacle2Node, 0, 0, 0);
  // The orientable mirror's: its target at the beam's height over the base, its pivot on the yaw
  // node, the grab spot 1.5 south of the base on the floor and the hand spot 0.9 south of the yaw
  // node on the floor (it turns with the mirror).
  const KwnObjectRef orientTarget = hotSpot(kOrientBaseNode, 0, kLightBeamY, 0);
  const KwnObjectRef orientPivot = hotSpot(kOrientYawNode, 0, 0, 0);
  const KwnObjectRef orientGrab = hotSpot(kOrientBaseNode, 0, 0, -1.5f);
  const KwnObjectRef orientHand = hotSpot(kOrientYawNode, 0, -kOrientYawY, -0.9f);

  level.Class(kFamilyComponent, kLightMecaComponentClass) =
      kwn::Created(1, 1, {kwn::LightComponentRecordBytes(kwn::LightComponentFields{})});

  // The gate: the door class's next instance, after the courtyard's.
  kwn::ClassEntry& doors = level.Class(kFamilyHook, kDoorClass);
  const KwnObjectRef gateHook = MakeKwnObjectRef(kFamilyHook, kDoorClass, doors.m_u16Created);
  const LightGateEvents gateEvents = AddLightGateTriggers(level, gateHook);

  // The hooks: the lamp (on), the mirror's outgoing ray, the mirror, the receptacle; the second
  // lamp, the orientable mirror's outgoing ray, the orientable mirror, the second receptacle;
  // the gate.
  const auto rayRef = [](std::uint32_t i) { return MakeKwnObjectRef(kFamilyHook, kLightRayClass, i); };
  const auto receptacleRef = [](std::uint32_t i) { return MakeKwnObjectRef(kFamilyHook, kLightReceptacleClass, i); };
  const KwnObjectRef mirrorHook = MakeKwnObjectRef(kFamilyHook, kFixedMirrorClass, 0);
  const KwnObjectRef orientHook = MakeKwnObjectRef(kFamilyHook, kOrientableMirrorClass, 0);
  const auto hook = [](KwnObjectRef nextHook, KwnObjectRef on) {
    return kwn::HookRecord({0, 0, nextHook}, kKwnNullRef, kKwnNullRef, on);
  };
  kwn::LightMecaFields lampBase;
  lampBase.flags = 0x08;
  lampBase.beamWidth = kLightBeamWidth;
  lampBase.rayLength = 20.0f;
  lampBase.component = LightComponentRef();
  kwn::LightMecaFields outBase = lampBase;
  outBase.flags = 0;
  outBase.linked = mirrorHook;
  kwn::LightMecaFields orientOutBase = outBase;
  orientOutBase.linked = orientHook;
  // The lamps stay lit whichever way the level toggles them (toggle setting 3).
  const auto lampFields = [](KwnObjectRef beamNode, std::uint8_t toggle) {
    kwn::LightRayFields fields;
    fields.toggle = toggle;
    fields.beamNode = beamNode;
    return fields;
  };
  level.Class(kFamilyHook, kLightRayClass) = kwn::Created(
      4, 4,
      {kwn::LightRayRecordBytes(hook(rayRef(1), node(kLampNode)), lampBase, lampFields(node(kLampBeamNode), 3)),
       kwn::LightRayRecordBytes(hook(mirrorHook, node(kOutgoingNode)), outBase, lampFields(node(kOutgoingBeamNode), 2)),
       kwn::LightRayRecordBytes(hook(rayRef(3), node(kLamp2Node)), lampBase, lampFields(node(kLamp2BeamNode), 3)),
       kwn::LightRayRecordBytes(hook(orientHook, node(kOrientOutNode)), orientOutBase,
                                lampFields(node(kOrientBeamNode), 2))});

  kwn::LightMecaFields targetBase;
  targetBase.flags = 0x02;
  targetBase.targetRadius = 0.5f;
  targetBase.component = LightComponentRef();
  kwn::LightMecaFields mirrorBase = targetBase;
  mirrorBase.lightDelay = 0.5f;
  mirrorBase.targetSpot = mirrorBase.pivotSpot = mirrorSpot;
  kwn::FixedMirrorFields mirrorFields;
  mirrorFields.outgoing = {rayRef(1), kKwnNullRef};
  mirrorFields.maxIncidence = 60.0f;
  level.Class(kFamilyHook, kFixedMirrorClass) = kwn::Created(
      1, 1, {kwn::FixedMirrorRecordBytes(hook(receptacleRef(0), node(kMirrorNode)), mirrorBase, mirrorFields)});

  kwn::LightMecaFields orientBase = targetBase;
  orientBase.lightDelay = 0.5f;
  orientBase.targetSpot = orientTarget;
  orientBase.pivotSpot = orientPivot;
  kwn::OrientableMirrorFields orient;
  orient.outgoing = rayRef(3);
  orient.tiltNode = node(kOrientTiltNode);
  orient.yawNode = node(kOrientYawNode);
  orient.grabSpot = orientGrab;
  orient.handSpots.assign(kLightTeamSize, orientHand);
  orient.tiltRange = kOrientTiltRange;
  orient.yawRange = kOrientYawRange;
  orient.recentreOnRelease = 0;  // the beam stays where the hero left it
  orient.cameraSector = AddLightRoomCamera(level);
  // Every hero turns it with the same animations; the turning sound is a low looping hum.
  orient.animSets.assign(kLightTeamSize, AddHeroAnimationSet(level, HeroMirrorAnimationRow()));
  orient.sounds = AddToneSoundList(level, "orientable mirror", {{110.0, 0.5f, 0.25f, true}});
  // The grab prompt: the hero's action control, shown over the mirror's base.
  orient.promptFxData = MakeKwnObjectRef(
      kFamilyLogic, kInputIconDataClass,
      level.AppendCreated(kFamilyLogic, kInputIconDataClass, InputIconDataRecord(0, kOrientPromptSize, kOrientPromptHeight)));
  orient.tiltPreset = orient.yawPreset = 0.0f;
  level.Class(kFamilyHook, kOrientableMirrorClass) = kwn::Created(
      1, 1, {kwn::OrientableMirrorRecordBytes(hook(receptacleRef(1), node(kOrientBaseNode)), orientBase, orient)});

  kwn::LightMecaFields receptacleBase = targetBase;
  receptacleBase.lightDelay = kLightDelay;
  receptacleBase.targetSpot = receptacleSpot;
  if (gateEvents.m_Open != kKwnNullRef) {
    receptacleBase.onEvents = {gateEvents.m_Open};
    receptacleBase.offEvents = {gateEvents.m_Close};
  }
  kwn::LightMecaFields receptacle2Base = targetBase;
  receptacle2Base.lightDelay = kLightDelay;
  receptacle2Base.targetSpot = receptacle2Spot;
  // The receptacles have no sounds: the sample's tones are heard everywhere, and the first
  // receptacle lights in every run of level 1.
  const auto receptacleFields = [&node](std::uint32_t main, std::uint32_t stage) {
    kwn::ReceptacleFields fields;
    fields.mainNode = node(main);
    for (std::uint32_t i = 0; i < kLightStages; ++i) fields.stages.push_back({node(stage + i), 0});
    return fields;
  };
  level.Class(kFamilyHook, kLightReceptacleClass) = kwn::Created(
      2, 2,
      {kwn::ReceptacleRecordBytes(hook(rayRef(2), node(kReceptacleNode)), receptacleBase,
                                  receptacleFields(kReceptacleNode, kStageNode)),
       kwn::ReceptacleRecordBytes(hook(gateHook, node(kReceptacle2Node)), receptacle2Base,
                                  receptacleFields(kReceptacle2Node, kStage2Node))});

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
