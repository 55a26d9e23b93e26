#include "tools/samplegame/sample_cable_car.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "tests/support/logic_kwn_writer.h"
#include "tests/support/meca_kwn_writer.h"
#include "tools/samplegame/cameras.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/characters.h"
#include "tools/samplegame/collision.h"
#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/heroes.h"
#include "tools/samplegame/lights.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/spawn.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kCableCarPass = 5;  // opaque
constexpr float kCableCarRimWall = 2.0f;
constexpr float kCableCarRavineDepth = 6.0f;
constexpr float kCableCarHeight = 3.35f;  // the cable above the car's floor
constexpr float kCableCarFlag = 0.5f;
constexpr float kTowedCarFlag = 0.3f;
constexpr std::uint32_t kCableCarFrozen = 0x4;  // node flags: neither updated nor drawn

// One box: its half extents, its centre's offset from its node and its colour.
struct CableCarBox {
  float m_afHalf[3];
  float m_afOffset[3];
  std::uint8_t m_au8Colour[3];
};

// The boxes. A car's parts come in the order of CableCarPart; each car has its own set.
enum CableCarBoxIndex : std::uint32_t {
  kBoxFloor, kBoxRoof, kBoxWallA, kBoxWallB, kBoxHanger, kBoxGate1, kBoxGate2, kBoxWheel,
  kBoxCable, kBoxPost, kBoxBar, kBoxWestSlab, kBoxFarSlab, kBoxRavineFloor, kBoxLongParapet, kBoxShortParapet,
  kBoxTowedCable, kBoxSlope, kBoxRope, kBoxHandle, kCableCarBoxKinds
};
constexpr std::uint32_t kCarParts = kBoxWheel + 1;
constexpr CableCarBox kCableCarBoxes[kCableCarBoxKinds] = {
    {{1.0f, 0.05f, 1.0f}, {0.0f, -0.05f, 0.0f}, {110, 80, 50}},    // floor (the body)
    {{1.1f, 0.08f, 1.1f}, {0.0f, 0.0f, 0.0f}, {180, 45, 40}},      // roof
    {{0.05f, 1.2f, 1.0f}, {0.0f, 1.2f, 0.0f}, {205, 170, 95}},     // side wall
    {{0.05f, 1.2f, 1.0f}, {0.0f, 1.2f, 0.0f}, {205, 170, 95}},     // side wall
    {{0.06f, 0.48f, 0.06f}, {0.0f, 0.48f, 0.0f}, {70, 70, 75}},    // hanger
    // The gates hang from opposite corners: half a turn swings a panel across the opening clear of it.
    {{0.95f, 0.5f, 0.04f}, {0.95f, 0.5f, 0.0f}, {60, 120, 205}},
    {{0.95f, 0.5f, 0.04f}, {0.95f, 0.5f, 0.0f}, {60, 120, 205}},
    {{0.3f, 0.05f, 0.3f}, {0.0f, 0.0f, 0.0f}, {230, 215, 60}},     // pulley
    {{7.2f, 0.03f, 0.03f}, {0.0f, 0.0f, 0.0f}, {30, 30, 30}},      // the cable car's cable
    {{0.12f, 1.85f, 0.12f}, {0.0f, 1.85f, 0.0f}, {125, 125, 135}}, // gantry post
    {{0.1f, 0.1f, 1.62f}, {0.0f, 0.0f, 0.0f}, {125, 125, 135}},    // gantry bar
    {{8.0f, 0.1f, 10.0f}, {0.0f, -0.1f, 0.0f}, {150, 140, 115}},   // west rim's slab
    {{3.0f, 0.1f, 10.0f}, {0.0f, -0.1f, 0.0f}, {150, 140, 115}},   // far side's slab
    {{2.0f, 0.1f, 10.0f}, {0.0f, 0.0f, 0.0f}, {45, 35, 30}},       // the ravine's floor
    {{0.15f, 0.4f, 5.25f}, {0.0f, 0.4f, 0.0f}, {120, 110, 95}},    // parapet south of the car's gap
    {{0.15f, 0.4f, 3.25f}, {0.0f, 0.4f, 0.0f}, {120, 110, 95}},    // parapet north of it
    {{5.64f, 0.03f, 0.03f}, {0.0f, 0.0f, 0.0f}, {30, 30, 30}},     // the towed car's cable (along its node's x)
    {{4.62f, 0.08f, 1.5f}, {0.0f, -0.08f, 0.0f}, {140, 150, 105}}, // the slope (along its node's x)
    {{0.025f, 0.5f, 0.025f}, {0.0f, 0.5f, 0.0f}, {200, 190, 160}}, // the rope: one unit up its node's y
    {{0.12f, 0.12f, 0.12f}, {0.0f, 0.0f, 0.0f}, {220, 60, 40}},    // the rope's handle
};

// One plain node: its box (or none), its parent among the nodes (or sector 0's root), its
// axes and position (in its parent's frame), its flags.
constexpr std::uint32_t kCableCarNoBox = 0xFFFFFFFFu, kCableCarRoot = 0xFFFFFFFFu;
struct CableCarNode {
  std::uint32_t m_u32Box;
  std::uint32_t m_u32Parent;
  float m_afRight[3], m_afUp[3], m_afAt[3], m_afPos[3];
  std::uint32_t m_u32Flags;
};

// A car's node indices among the nodes: its own node, then its parts in CableCarPart order.
struct CableCarRig {
  std::uint32_t m_u32Car;
  std::uint32_t Part(std::uint32_t box) const { return m_u32Car + 1 + box; }
};

std::vector<kwn::Bytes> g_CableCarStreams;
std::vector<std::uint32_t> g_CableCarGeometry;  // by node: its geometry among the extra drawables
std::vector<CableCarNode> g_CableCarNodes;
CableCarRig g_CableCarRig{0}, g_TowedCarRig{0};
std::uint32_t g_u32TowedRope = 0, g_u32TowedHandle = 0;
bool g_bCableCarDrawn = false;

void CableCarAddNode(std::uint32_t box, std::uint32_t parent, const float* pos, std::uint32_t flags = 0,
                     const float* right = nullptr, const float* up = nullptr) {
  CableCarNode node{box, parent, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {pos[0], pos[1], pos[2]}, flags};
  if (right && up) {
    for (int i = 0; i < 3; ++i) {
      node.m_afRight[i] = right[i];
      node.m_afUp[i] = up[i];
    }
    // at = right x up
    node.m_afAt[0] = right[1] * up[2] - right[2] * up[1];
    node.m_afAt[1] = right[2] * up[0] - right[0] * up[2];
    node.m_afAt[2] = right[0] * up[1] - right[1] * up[0];
  }
  g_CableCarNodes.push_back(node);
}

// A car at `start`: its node, its body (the floor) and the body's parts, the gates and the pulley
// (under sector 0's root until the car's hot spots take them).
CableCarRig CableCarAddCar(const float* start) {
  const CableCarRig rig{static_cast<std::uint32_t>(g_CableCarNodes.size())};
  const float origin[3] = {0.0f, 0.0f, 0.0f};
  const float roof[3] = {0.0f, 2.4f, 0.0f}, wallA[3] = {1.0f, 0.0f, 0.0f}, wallB[3] = {-1.0f, 0.0f, 0.0f};
  CableCarAddNode(kCableCarNoBox, kCableCarRoot, start);
  const std::uint32_t body = rig.Part(kBoxFloor);
  CableCarAddNode(kBoxFloor, rig.m_u32Car, origin);
  CableCarAddNode(kBoxRoof, body, roof);
  CableCarAddNode(kBoxWallA, body, wallA);
  CableCarAddNode(kBoxWallB, body, wallB);
  CableCarAddNode(kBoxHanger, body, roof);
  for (const std::uint32_t part : {kBoxGate1, kBoxGate2, kBoxWheel}) CableCarAddNode(part, kCableCarRoot, start);
  return rig;
}

// A box's node lying along a slope from `from` to `to` (its x axis along it), `lift` above.
void CableCarAddSloped(std::uint32_t box, const float* from, const float* to, float lift) {
  const float d[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
  const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const float right[3] = {d[0] / length, d[1] / length, d[2] / length};
  // Up: perpendicular to the slope in the vertical plane through it (the slope runs along x).
  const float up[3] = {-right[1], right[0], 0.0f};
  const float mid[3] = {0.5f * (from[0] + to[0]), 0.5f * (from[1] + to[1]) + lift, 0.5f * (from[2] + to[2])};
  CableCarAddNode(box, kCableCarRoot, mid, 0, right, up);
}

void CableCarBuildNodes() {
  g_CableCarNodes.clear();
  g_CableCarRig = CableCarAddCar(kCableCarStart);
  // The cable and the gantries at both ends.
  const float cable[3] = {62.0f, kCableCarHeight, 4.0f};
  CableCarAddNode(kBoxCable, kCableCarRoot, cable);
  for (const float x : {55.0f, 69.2f}) {
    const float postA[3] = {x, 0.0f, 2.5f}, postB[3] = {x, 0.0f, 5.5f}, bar[3] = {x, 3.6f, 4.0f};
    CableCarAddNode(kBoxPost, kCableCarRoot, postA);
    CableCarAddNode(kBoxPost, kCableCarRoot, postB);
    CableCarAddNode(kBoxBar, kCableCarRoot, bar);
  }
  // The rims' slabs, the ravine's floor and the low parapets beside the car's gap.
  const float west[3] = {52.0f, 0.0f, 2.0f}, far[3] = {67.0f, 0.0f, 2.0f};
  const float bottom[3] = {0.5f * (kCableCarRavineX0 + kCableCarRavineX1), -kCableCarRavineDepth, 2.0f};
  CableCarAddNode(kBoxWestSlab, kCableCarRoot, west);
  CableCarAddNode(kBoxFarSlab, kCableCarRoot, far);
  CableCarAddNode(kBoxRavineFloor, kCableCarRoot, bottom);
  for (const float x : {kCableCarRavineX0 - 0.15f, kCableCarRavineX1 + 0.15f}) {
    const float south[3] = {x, 0.0f, -2.75f}, north[3] = {x, 0.0f, 8.75f};
    CableCarAddNode(kBoxLongParapet, kCableCarRoot, south);
    CableCarAddNode(kBoxShortParapet, kCableCarRoot, north);
  }
  // The towed car, its cable, the slope, then the rope and its handle (hidden until boarding is over).
  g_TowedCarRig = CableCarAddCar(kTowedCarStart);
  CableCarAddSloped(kBoxTowedCable, kTowedCarStart, kTowedCarEnd, kCableCarHeight);
  const float slopeFrom[3] = {kTowedCarSlopeX0, 0.0f, 0.5f * (kTowedCarSlopeZ0 + kTowedCarSlopeZ1)};
  const float slopeTo[3] = {kTowedCarSlopeX1, kTowedCarSlopeRise, slopeFrom[2]};
  CableCarAddSloped(kBoxSlope, slopeFrom, slopeTo, 0.0f);
  g_u32TowedRope = static_cast<std::uint32_t>(g_CableCarNodes.size());
  CableCarAddNode(kBoxRope, kCableCarRoot, kTowedCarStart, kCableCarFrozen);
  g_u32TowedHandle = static_cast<std::uint32_t>(g_CableCarNodes.size());
  CableCarAddNode(kBoxHandle, kCableCarRoot, kTowedCarStart, kCableCarFrozen);
}

kwn::Bytes WriteCableCarBoxes() {
  g_CableCarStreams.clear();
  for (const CableCarNode& node : g_CableCarNodes) {
    if (node.m_u32Box == kCableCarNoBox) continue;
    const CableCarBox& box = kCableCarBoxes[node.m_u32Box];
    g_CableCarStreams.push_back(ShadedBoxStreamAt(box.m_afHalf, box.m_afOffset, box.m_au8Colour));
    if (g_CableCarStreams.back().empty()) return {};
  }
  return g_CableCarStreams.front();
}

// The hot spots in a car's frame (its at axis along the cable).
constexpr float kCableCarSeat[3] = {0.0f, 0.0f, 0.0f};
constexpr float kCableCarBoarding[3] = {0.0f, 0.0f, 0.0f};
constexpr float kCableCarGate1[3] = {0.95f, 0.0f, -1.0f};  // at the back
constexpr float kCableCarGate2[3] = {-0.95f, 0.0f, 1.0f};  // at the front
constexpr float kCableCarWheel[3] = {0.0f, kCableCarHeight, 0.0f};
constexpr float kCableCarExit[3] = {0.0f, 0.0f, -2.5f};     // behind the car
// The towed car's: boarding and exit on the ground 2 below, the handle under its front.
constexpr float kTowedCarBoarding[3] = {0.0f, -2.0f, 0.0f};
constexpr float kTowedCarExit[3] = {0.0f, -2.0f, -2.5f};
constexpr float kTowedCarHandle[3] = {0.0f, -1.0f, 1.2f};
// Beside the car, south of its start: where hero 1 waits for hero 0 to sit (world).
constexpr float kTowedCarPullSpot[3] = {48.6f, 0.0f, -3.6f};
constexpr float kTowedCarHand[3] = {0.0f, 1.0f, 0.45f};  // on hero 1, in front of its chest

KwnObjectRef CableCarHotSpot(kwn::LevelFile& level, KwnObjectRef node, const float* point) {
  kwn::KwnBytes spot;
  spot.Ref(node).U8(255).F32(point[0]).F32(point[1]).F32(point[2]).F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);
  return Logic(kHotSpotClass, level.AppendCreated(kFamilyLogic, kHotSpotClass, spot.Take()));
}

// A detector box (max, min) on the level's hero movables list, enabled at start.
KwnObjectRef CableCarDetector(kwn::LevelFile& level, const kwn::Vec3& max, const kwn::Vec3& min) {
  kwn::ClassEntry& shapes = level.Class(kFamilyLogic, kGeometryClass);
  const KwnObjectRef shape = Logic(kGeometryClass, shapes.m_u16Created);
  AppendInstance(shapes, kwn::BoxRecord(max, min));
  kwn::ClassEntry& detectors = level.Class(kFamilyLogic, kDetectorEventClass);
  const KwnObjectRef detector = Logic(kDetectorEventClass, detectors.m_u16Created);
  AppendInstance(detectors, kwn::EventDetectorRecord(1u << 5, shape, Logic(kMovablesClass), 0, {}, {}, {}));
  return detector;
}

// A one-segment line from `from` to `to` under a flagged path with one flag.
KwnObjectRef CableCarPath(kwn::LevelFile& level, const float* from, const float* to, float flag) {
  const float d[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
  const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  kwn::KwnBytes line;
  line.U8(1).F32(length);
  for (const float* p : {from, to}) line.F32(p[0]).F32(p[1]).F32(p[2]);
  line.F32(length);
  const KwnObjectRef cable = Logic(kCharacterLineClass, level.AppendCreated(kFamilyLogic, kCharacterLineClass, line.Take()));
  kwn::KwnBytes path;
  path.Ref(cable).U32(1).F32(0.0f).F32(flag).U32(0).U32(0);  // one flag, no events, no roll keys
  return Logic(kFlaggedPathClass, level.AppendCreated(kFamilyLogic, kFlaggedPathClass, path.Take()));
}

// What differs between the two cars' common records.
struct CableCarFields {
  KwnObjectRef m_Next, m_Node, m_Detector, m_Path, m_Sounds;
  CableCarRig m_Rig;
  const float* m_pBoarding;
  const float* m_pExit;
  const float* m_pHandle;  // the towed car's handle spot (also its return spot), else null
  const float* m_pLanding;
  float m_afValues[17];
};

kwn::Bytes CableCarRecord(kwn::LevelFile& level, const CableCarFields& f,
                          const std::function<KwnObjectRef(std::uint32_t)>& node) {
  const KwnObjectRef car = node(f.m_Rig.m_u32Car);
  const KwnObjectRef seat = CableCarHotSpot(level, car, kCableCarSeat);
  const KwnObjectRef handle = f.m_pHandle ? CableCarHotSpot(level, car, f.m_pHandle) : kKwnNullRef;
  const KwnObjectRef spots[7] = {handle,
                                 CableCarHotSpot(level, car, f.m_pBoarding),
                                 handle,
                                 CableCarHotSpot(level, car, kCableCarGate1),
                                 CableCarHotSpot(level, car, kCableCarGate2),
                                 CableCarHotSpot(level, car, kCableCarWheel),
                                 CableCarHotSpot(level, car, f.m_pExit)};
  kwn::KwnBytes out;
  out.Append(kwn::LinkedMecaRecord(kwn::HookRecord({0, 0, f.m_Next}, kKwnNullRef, kKwnNullRef, car), f.m_Detector));
  out.U8(0);  // hero 0 rides
  for (const float value : f.m_afValues) out.F32(value);
  out.F32(f.m_pLanding[0]).F32(f.m_pLanding[1]).F32(f.m_pLanding[2]);
  for (int i = 0; i < 5 + 3; ++i) out.NullRef();  // no collision objects, no camera sectors
  out.U32(0);                                     // no travel sectors
  out.Ref(node(f.m_Rig.Part(kBoxFloor))).Ref(node(f.m_Rig.Part(kBoxGate1))).Ref(node(f.m_Rig.Part(kBoxGate2)));
  out.Ref(node(f.m_Rig.Part(kBoxWheel)));
  out.Ref(f.m_Path).Ref(seat);
  for (const KwnObjectRef spot : spots) out.Ref(spot);
  out.NullRef();  // no rider animations
  out.Ref(MakeKwnObjectRef(kFamilyComponent, kShadowComponentClass, 0));
  out.U32(0).U32(0).U32(0);               // boarding, return, arrival lists
  out.Ref(f.m_Sounds).NullRef().NullRef();  // no camera beacon, no volume
  return out.Take();
}

}  // namespace

kwn::MeshRecord CableCarFarGround() {
  kwn::MeshRecord far = SampleGroundRect(kCableCarRavineX1, kCableCarZ0, kCableCarX1, kCableCarZ1, 0.0f, 1);
  // Vertices (x0, z0), (x0, z1), (x1, z1), (x1, z0): the west rim runs from vertex 0 to 1.
  far.heights = {{0, 1, kCableCarRimWall, kCableCarRimWall}};
  return far;
}

bool AddCableCarRimWall(kwn::MeshRecord* floor) {
  // The floor's east rim runs from its north-east corner (x = the ravine's west side, z1) to its
  // south-east one (z0); the floor may be cut into several rectangles, so the corners are looked up.
  if (floor == nullptr) return false;
  int north = -1, south = -1;
  for (std::size_t i = 0; i < floor->vertices.size(); ++i) {
    const auto& v = floor->vertices[i];
    if (v[0] != kCableCarRavineX0) continue;
    if (v[2] == kCableCarZ1) north = static_cast<int>(i);
    if (v[2] == kCableCarZ0) south = static_cast<int>(i);
  }
  if (north < 0 || south < 0) {
    std::fprintf(stderr, "samplegame: sector 1's floor has no east rim at x = %g\n", kCableCarRavineX0);
    return false;
  }
  floor->heights.push_back(
      {static_cast<std::uint16_t>(north), static_cast<std::uint16_t>(south), kCableCarRimWall, kCableCarRimWall});
  return true;
}

kwn::MeshRecord TowedCarSlopeGround() {
  kwn::MeshRecord slope = SampleGroundRect(kTowedCarSlopeX0, kTowedCarSlopeZ0, kTowedCarSlopeX1, kTowedCarSlopeZ1, 0.0f, 1);
  slope.vertices[2][1] = slope.vertices[3][1] = kTowedCarSlopeRise;
  return slope;
}

bool AddSampleCableCarDrawables(LevelDrawables* drawables) {
  g_bCableCarDrawn = false;
  CableCarBuildNodes();
  const bool written =
      drawables != nullptr && !WriteWithGraphicsEngine("cable cars", AttachSkinnedWriterPlugins, WriteCableCarBoxes).empty();
  if (!written) {
    std::fprintf(stderr, "samplegame: the cable cars' boxes could not be written\n");
    return false;
  }
  g_CableCarGeometry.assign(g_CableCarNodes.size(), 0);
  std::uint32_t stream = 0;
  for (std::size_t i = 0; i < g_CableCarNodes.size(); ++i)
    if (g_CableCarNodes[i].m_u32Box != kCableCarNoBox)
      g_CableCarGeometry[i] = AddStreamDrawable(drawables, kCableCarPass, g_CableCarStreams[stream++]);
  g_bCableCarDrawn = true;
  return true;
}

bool AddSampleCableCar(kwn::LevelFile& level) {
  kwn::ClassEntry& doors = level.Class(kFamilyHook, kDoorClass);
  if (!g_bCableCarDrawn || !LevelHasScene(level) || doors.m_InstanceData.empty() ||
      doors.m_InstanceData[0].size() < 12) {
    std::fprintf(stderr, "samplegame: the cable cars have no boxes, no scene or no courtyard door before them\n");
    return false;
  }
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  const auto first = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const std::function<KwnObjectRef(std::uint32_t)> node = [first](std::uint32_t i) {
    return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first + i);
  };
  // Sector 0's children first (chained to what followed the zone node), then each node's own.
  const auto count = static_cast<std::uint32_t>(g_CableCarNodes.size());
  std::vector<std::uint32_t> firstChild(count, kCableCarRoot), nextSibling(count, kCableCarRoot);
  std::uint32_t firstRoot = kCableCarRoot;
  for (std::uint32_t i = count; i-- > 0;) {
    std::uint32_t& head = g_CableCarNodes[i].m_u32Parent == kCableCarRoot ? firstRoot : firstChild[g_CableCarNodes[i].m_u32Parent];
    nextSibling[i] = head;
    head = i;
  }
  const KwnObjectRef after = InsertAfterZoneNode(level, node(firstRoot));
  for (std::uint32_t i = 0; i < count; ++i) {
    const CableCarNode& n = g_CableCarNodes[i];
    const bool root = n.m_u32Parent == kCableCarRoot;
    kwn::KwnBytes record;
    for (const float* row : {n.m_afRight, n.m_afUp, n.m_afAt, n.m_afPos}) record.F32(row[0]).F32(row[1]).F32(row[2]).U32(0);
    record.Ref(root ? SectorRootRef(0) : node(n.m_u32Parent)).U32(n.m_u32Flags).U8(255);
    record.Ref(nextSibling[i] != kCableCarRoot ? node(nextSibling[i]) : (root ? after : kKwnNullRef));
    record.Ref(firstChild[i] != kCableCarRoot ? node(firstChild[i]) : kKwnNullRef);
    record.Ref(n.m_u32Box != kCableCarNoBox ? SampleExtraGeometryRef(g_CableCarGeometry[i]) : kKwnNullRef).F32(1.0f);
    AppendInstance(nodes, record.Take());
  }

  // Running (a low loop), seat, gate and arrival tones; the towed car's taut rope.
  const KwnObjectRef sounds = AddToneSoundList(
      level, "cable car",
      {{98.0, 1.0f, 0.3f, true}, {330.0, 0.15f, 0.5f, false}, {262.0, 0.2f, 0.5f, false}, {523.0, 0.3f, 0.5f, false}});
  const KwnObjectRef towedSounds = AddToneSoundList(
      level, "towed car",
      {{110.0, 1.0f, 0.3f, true}, {330.0, 0.15f, 0.5f, false}, {262.0, 0.2f, 0.5f, false}, {523.0, 0.3f, 0.5f, false}});
  const KwnObjectRef ropeSounds = AddToneSoundList(level, "towed car rope", {{147.0, 0.5f, 0.3f, true}});

  // The cars take the door's place in the awake chain, the towed car the door's follower as its own.
  kwn::Bytes& door = doors.m_InstanceData[0];
  KwnObjectRef next = kKwnNullRef;
  std::memcpy(&next, door.data() + 8, sizeof next);
  const kwn::Bytes link = kwn::KwnBytes().Ref(CableCarRef()).Take();
  std::memcpy(door.data() + 8, link.data(), link.size());

  // Cruise speed, acceleration, braking distance, end speed, rider stiffness, sway damping,
  // sway stiffness, sway gain, sway limit, up and facing follow rates, beacon height, jump
  // height, (spare), jump time, pulley speed, running volume.
  CableCarFields cable{TowedCarRef(),
                       node(g_CableCarRig.m_u32Car),
                       CableCarDetector(level, {55.8f, 3.0f, 5.5f}, {53.0f, -1.0f, 2.5f}),
                       CableCarPath(level, kCableCarStart, kCableCarEnd, kCableCarFlag),
                       sounds,
                       g_CableCarRig,
                       kCableCarBoarding,
                       kCableCarExit,
                       nullptr,
                       kCableCarLanding,
                       {3.0f, 2.0f, 1.5f, 1.0f, 2.0f, 1.5f, 6.0f, 2.5f, 0.5f, 1.5f, 3.0f, 0.0f, 1.5f, 0.0f, 0.8f, 6.0f, 1.0f}};
  level.Class(kFamilyHook, kCableCarHookClass) = kwn::Created(1, 1, {CableCarRecord(level, cable, node)});

  const float towedLanding[3] = {kTowedCarSlopeX1 - 0.5f, kTowedCarSlopeRise, -4.5f};
  CableCarFields towed{next,
                       node(g_TowedCarRig.m_u32Car),
                       CableCarDetector(level, {47.8f, 3.0f, -0.5f}, {46.2f, -1.0f, -3.5f}),
                       CableCarPath(level, kTowedCarStart, kTowedCarEnd, kTowedCarFlag),
                       towedSounds,
                       g_TowedCarRig,
                       kTowedCarBoarding,
                       kTowedCarExit,
                       kTowedCarHandle,
                       towedLanding,
                       {3.0f, 3.0f, 1.0f, 0.5f, 2.0f, 1.5f, 6.0f, 2.5f, 0.5f, 1.5f, 3.0f, 0.0f, 1.5f, 0.0f, 0.8f, 6.0f, 1.0f}};
  kwn::KwnBytes pulled;
  pulled.Append(CableCarRecord(level, towed, node));
  pulled.U8(1);  // hero 1 pulls
  // Largest squared stretch, pull force, the handle's stiffness and damping (negative: it
  // damps), its height over the ground, follow damping and gain, slack (squared), the rope's
  // anchor height over the car, stretch time, grab distance, slope gain, friction, the speed
  // kept at a let-go.
  const float pull[] = {49.0f, 2.0f, 8.0f, -4.0f, 1.0f, 1.5f, 1.2f, 4.0f, 0.2f, 30.0f, 2.2f, 9.8f, 0.02f, 0.5f};
  for (const float value : pull) pulled.F32(value);
  pulled.NullRef();                                // no hint texts
  pulled.F32(0.3f).U8(0).U8(3).F32(0.0f).F32(4.0f);  // let-go delay, no animated pull, action 3, sectors, board distance
  pulled.Ref(node(g_u32TowedRope)).Ref(node(g_u32TowedHandle));
  pulled.Ref(CableCarHotSpot(level, HeroNodeOf(1), kTowedCarHand)).NullRef();  // no puller animations
  pulled.NullRef().Ref(ropeSounds).NullRef();      // no travel detector, no particle trail
  pulled.U32(0).U32(0);                            // grab and let-go lists
  pulled.NullRef().Ref(CableCarHotSpot(level, kKwnNullRef, kTowedCarPullSpot)).NullRef().NullRef();
  level.Class(kFamilyHook, kTowedCarHookClass) = kwn::Created(1, 1, {pulled.Take()});
  return true;
}

const char* CableCarScript() {
  // East along z = 4 into the boarding detector; the car takes hero 0 from there.
  return "30 key down Left\n"
         "75 key up Left\n";
  // Then the car seats the hero, crosses, and the hero jumps off on the far side.
}

const char* TowedCarScript() {
  // Hero 0 east into the detector under the car; the car seats it while hero 1 is led beside it.
  return "30 key down Left\n"
         "50 key up Left\n"
         "230 key down LControl\n"
         "240 key down Left\n"
         "420 key up LControl\n"
         "421 key up Left\n"
         // Switched to hero 1 once hero 0 sits: the action control grabs the handle, and held
         // while hero 1 walks east up the slope it pulls the car after it.
         "480 key down LControl\n"
         "490 key down Left\n"
         "670 key up LControl\n"
         "671 key up Left\n";
  // Without the control the puller lets go and the car rolls back to its departure mark.
}

}  // namespace sample
