#include "tools/samplegame/courtyard.h"

#include <cstdio>

#include "tests/support/logic_kwn_writer.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/courtyard_fight.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/logic.h"
#include "tools/samplegame/navigation.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/writer_engine.h"
#include "game/flow/sample_path.h"

namespace sample {
namespace {

constexpr std::uint32_t kCourtyardSectorClass = 4;  // family 12
constexpr std::uint16_t kMeshActive = 0x1;
constexpr std::uint32_t kCourtyardPass = 5;  // opaque
// The south wall's thickness: its strips and the door's mesh lie z 11.9..12.1.
constexpr float kWallHalfThickness = 0.1f;
constexpr float kDoorwayX0 = kCourtyardDoorX - kCourtyardDoorHalfWidth, kDoorwayX1 = kCourtyardDoorX + kCourtyardDoorHalfWidth;
// Door hook flags: automatic when switched off (7) and on (9), open axis 0 (+right).
constexpr std::uint32_t kDoorFlags = (1u << 7) | (1u << 9);
// Actions by combination (2 bits each): 0 entered A and 1 entered B open; 2 left A and 3 left
// B ask for a close; 4 and 5 (through from one side to the other) and the rest do nothing.
constexpr std::uint16_t kDoorActions = 0xFF50;
// The detectors: enabled at start, run by the door alone.
constexpr std::uint32_t kDoorDetectorFlags = (1u << 5) | (1u << 8);
// Each detector reaches 1.5 from the wall: the heroes come close before the door opens.
constexpr float kDetectorDepth = 1.5f, kDetectorHalfWidth = 2.0f;

// One box of the courtyard: centre (or, for the leaves, the box's offset from the door node),
// half extents and colour.
struct CourtyardBox {
  float m_afAt[3];
  float m_afHalf[3];
  std::uint8_t m_au8Colour[3];
};

constexpr float kMidX = (kCourtyardX0 + kCourtyardX1) / 2.0f, kMidZ = (kCourtyardZ0 + kCourtyardZ1) / 2.0f;
constexpr float kHalfX = (kCourtyardX1 - kCourtyardX0) / 2.0f, kHalfZ = (kCourtyardZ1 - kCourtyardZ0) / 2.0f;
constexpr float kWallY = kCourtyardWallHeight / 2.0f;
constexpr std::uint32_t kScenery = 7, kLeaves = 2, kCourtyardBoxes = kScenery + kLeaves;
// Scenery first (floor, west, the north wall west and east of its opening, east, the south wall
// west and east of the doorway), then the door node's leaf and the second leaf, each 1 wide
// beside the node.
constexpr CourtyardBox kBoxes[kCourtyardBoxes] = {
    {{kMidX, -0.01f, kMidZ}, {kHalfX, 0.01f, kHalfZ}, {150, 140, 115}},
    {{kCourtyardX0, kWallY, kMidZ}, {kWallHalfThickness, kWallY, kHalfZ}, {135, 120, 105}},
    {{(kCourtyardX0 - kWallHalfThickness + kCourtyardGapX0) / 2.0f, kWallY, kCourtyardZ1},
     {(kCourtyardGapX0 - kCourtyardX0 + kWallHalfThickness) / 2.0f, kWallY, kWallHalfThickness}, {125, 110, 95}},
    {{(kCourtyardGapX1 + kCourtyardX1 + kWallHalfThickness) / 2.0f, kWallY, kCourtyardZ1},
     {(kCourtyardX1 + kWallHalfThickness - kCourtyardGapX1) / 2.0f, kWallY, kWallHalfThickness}, {125, 110, 95}},
    {{kCourtyardX1, kWallY, kMidZ}, {kWallHalfThickness, kWallY, kHalfZ}, {135, 120, 105}},
    {{(kCourtyardX0 + kDoorwayX0) / 2.0f, kWallY, kCourtyardZ0},
     {(kDoorwayX0 - kCourtyardX0) / 2.0f + kWallHalfThickness, kWallY, kWallHalfThickness}, {145, 130, 110}},
    {{(kDoorwayX1 + kCourtyardX1) / 2.0f, kWallY, kCourtyardZ0},
     {(kCourtyardX1 - kDoorwayX1) / 2.0f + kWallHalfThickness, kWallY, kWallHalfThickness}, {145, 130, 110}},
    {{0.5f, 0.95f, 0.0f}, {0.5f, 0.95f, 0.06f}, {150, 85, 40}},
    {{-0.5f, 0.95f, 0.0f}, {0.5f, 0.95f, 0.06f}, {120, 65, 30}},
};

kwn::Bytes g_CourtyardStreams[kCourtyardBoxes];
std::uint32_t g_courtyardGeometries[kCourtyardBoxes] = {};
bool g_courtyardDrawn = false;
std::uint32_t g_courtyardNode = 0;

kwn::Bytes WriteCourtyardBoxes() {
  for (std::uint32_t i = 0; i < kCourtyardBoxes; ++i) {
    const CourtyardBox& box = kBoxes[i];
    g_CourtyardStreams[i] = i < kScenery ? ShadedBoxStream(box.m_afHalf, box.m_afAt[1], box.m_au8Colour)
                                         : ShadedBoxStreamAt(box.m_afHalf, box.m_afAt, box.m_au8Colour);
    if (g_CourtyardStreams[i].empty()) return {};
  }
  return g_CourtyardStreams[0];
}

KwnObjectRef CourtyardNodeRef(std::uint32_t i) {
  return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, g_courtyardNode + i);
}

// A flat rectangle at height 0 in sector 0 (vertices (x0, z0), (x0, z1), (x1, z1), (x1, z0)).
kwn::MeshRecord Rect(float x0, float z0, float x1, float z1) {
  kwn::MeshRecord mesh;
  mesh.vertices = {{x0, 0.0f, z0}, {x0, 0.0f, z1}, {x1, 0.0f, z1}, {x1, 0.0f, z0}};
  mesh.triangles = {{0, 1, 3}, {1, 2, 3}};
  mesh.flags = kMeshActive;
  mesh.sector = Logic(kCourtyardSectorClass, 0);
  return mesh;
}

// A strip of the south wall: its south edge faces south and its north edge north (an edge's
// normal (dz, -dx) points to the side it stops walkers on), so it stops heroes from both sides.
kwn::MeshRecord WallStrip(float x0, float x1) {
  kwn::MeshRecord strip = Rect(x0, kCourtyardZ0 - kWallHalfThickness, x1, kCourtyardZ0 + kWallHalfThickness);
  strip.edges = {{0, 3}, {2, 1}};
  return strip;
}

}  // namespace

std::vector<kwn::MeshRecord> CourtyardGroundRecords() {
  // The floor's outline walls its west, north and east sides from inside; its south side is
  // the wall's strips and the door.
  kwn::MeshRecord floor = Rect(kCourtyardX0, kCourtyardZ0, kCourtyardX1, kCourtyardZ1);
  floor.edges = {{0, 1}, {1, 2}, {2, 3}};
  return {floor, WallStrip(kCourtyardX0, kDoorwayX0), WallStrip(kDoorwayX1, kCourtyardX1),
          WallStrip(kDoorwayX0, kDoorwayX1)};
}

bool AddSampleCourtyardDrawables(LevelDrawables* drawables) {
  g_courtyardDrawn = false;
  const bool written = !WriteWithGraphicsEngine("courtyard", AttachSkinnedWriterPlugins, WriteCourtyardBoxes).empty();
  if (!written || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the courtyard's boxes could not be written\n");
    return false;
  }
  for (std::uint32_t i = 0; i < kCourtyardBoxes; ++i) {
    const std::uint32_t geometry = AddStreamDrawable(drawables, kCourtyardPass, g_CourtyardStreams[i]);
    g_courtyardGeometries[i] = geometry;
    g_CourtyardStreams[i].clear();
  }
  g_courtyardDrawn = true;
  return true;
}

bool AddSampleCourtyardNodes(kwn::LevelFile& level) {
  if (!g_courtyardDrawn || !LevelHasScene(level)) {
    std::fprintf(stderr, "samplegame: the courtyard's nodes have no boxes or no scene\n");
    return false;
  }
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  g_courtyardNode = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const KwnObjectRef after = InsertAfterZoneNode(level, CourtyardNodeRef(0));
  std::vector<kwn::Bytes> records = nodes.m_InstanceData;
  // The scenery, then the doorway's frame node (no geometry) in sector 0's child list; the
  // leaves are the frame's children, so that the door moves its second leaf under the frame
  // and sector 0's children keep their order.
  const auto add = [&records](float x, float z, KwnObjectRef parent, KwnObjectRef next, KwnObjectRef child,
                              KwnObjectRef geometry) {
    // Matrix, parent, flags, no bone, next sibling, first child, geometry, culling distance.
    kwn::KwnBytes node;
    node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    node.F32(x).F32(0.0f).F32(z).U32(0);
    node.Ref(parent).U32(0).U8(255).Ref(next).Ref(child).Ref(geometry).F32(1.0f);
    records.push_back(node.Take());
  };
  for (std::uint32_t i = 0; i < kScenery; ++i)
    add(kBoxes[i].m_afAt[0], kBoxes[i].m_afAt[2], SectorRootRef(0), CourtyardNodeRef(i + 1), kKwnNullRef,
        SampleExtraGeometryRef(g_courtyardGeometries[i]));
  add(kCourtyardDoorX, kCourtyardZ0, SectorRootRef(0), after, CourtyardNodeRef(kScenery + 1), kKwnNullRef);
  add(0.0f, 0.0f, CourtyardNodeRef(kScenery), CourtyardNodeRef(kScenery + 2), kKwnNullRef,
      SampleExtraGeometryRef(g_courtyardGeometries[kScenery]));
  add(0.0f, 0.0f, CourtyardNodeRef(kScenery), kKwnNullRef, kKwnNullRef,
      SampleExtraGeometryRef(g_courtyardGeometries[kScenery + 1]));
  const auto count = static_cast<std::uint16_t>(records.size());
  nodes = kwn::Created(count, count, records);
  return true;
}

bool AddSampleCourtyardDoor(kwn::LevelFile& level, KwnObjectRef next, KwnObjectRef doorMesh) {
  // The pair: A outside the doorway on the east floor, B inside in the courtyard.
  kwn::ClassEntry& geometry = level.Class(kFamilyLogic, kGeometryClass);
  kwn::ClassEntry& detectors = level.Class(kFamilyLogic, kDetectorEventClass);
  KwnObjectRef pair[2];
  for (std::uint32_t side = 0; side < 2; ++side) {
    const float z0 = side == 0 ? kCourtyardZ0 - kWallHalfThickness - kDetectorDepth : kCourtyardZ0 + kWallHalfThickness;
    const KwnObjectRef box = Logic(kGeometryClass, geometry.m_u16Created);
    AppendInstance(geometry, kwn::BoxRecord({kCourtyardDoorX + kDetectorHalfWidth, 3.0f, z0 + kDetectorDepth},
                                            {kCourtyardDoorX - kDetectorHalfWidth, -1.0f, z0}));
    pair[side] = Logic(kDetectorEventClass, detectors.m_u16Created);
    AppendInstance(detectors, kwn::EventDetectorRecord(kDoorDetectorFlags, box, Logic(kMovablesClass), 0));
  }

  // The end lists' events, each tested against true by a trigger that tells the sample hook.
  kwn::ClassEntry& triggers = level.Class(kFamilyLogic, kTriggerClass);
  kwn::ClassEntry& compared = level.Class(kFamilyLogic, kComparedClass);
  kwn::ClassEntry& comparators = level.Class(kFamilyLogic, kComparatorClass);
  if (triggers.m_u16Created != kCourtyardDoorTrigger) {
    std::fprintf(stderr, "samplegame: the courtyard door's triggers expect number %u, not %u\n", kCourtyardDoorTrigger,
                 triggers.m_u16Created);
    return false;
  }
  KwnObjectRef events[2];
  for (std::uint32_t i = 0; i < 2; ++i) {
    const std::uint32_t value = compared.m_u16Created;
    events[i] = Logic(kComparedClass, value);
    AppendHookMessageTrigger(level, kCourtyardDoorTrigger + i, value, comparators.m_u16Created,
                             kMsgSampleCourtyardDoor, i);
  }

  // The movement's loop and the ends' knock.
  const KwnObjectRef sounds =
      AddToneSoundList(level, "courtyard door", {{110.0, 1.0f, 0.35f, true}, {165.0, 0.25f, 0.6f, false}});

  kwn::KwnBytes door;
  door.Append(kwn::HookRecord({kDoorFlags, 0, next}, kKwnNullRef, kKwnNullRef, CourtyardNodeRef(kScenery + 1)));
  door.F32(kCourtyardDoorOpening).F32(kCourtyardDoorSpeed).F32(1.0f).U16(kDoorActions).U8(1);
  door.Ref(pair[0]).Ref(pair[1]);
  door.Ref(sounds).Ref(doorMesh).Ref(CourtyardNodeRef(kScenery + 2));
  door.Ref(CourtyardTransitionRef(0)).Ref(CourtyardTransitionRef(1));
  door.RefList({events[0]}).RefList({events[1]});
  door.NullRef();  // no opening effect
  level.Class(kFamilyHook, kDoorClass) = kwn::Created(1, 1, {door.Take()});
  return true;
}

}  // namespace sample
