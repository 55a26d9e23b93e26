#include "tools/samplegame/sample_push_stacks.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/support/collision_writer.h"
#include "tests/support/push_stack_writer.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/collision.h"
#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/input.h"
#include "tools/samplegame/lights.h"
#include "tools/samplegame/sample_2d.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/sample_jump.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kPushStackGroundClass = 19;       // family 12: CDynamicGround
constexpr std::uint32_t kPushStackPass = 5;               // opaque
constexpr std::uint32_t kPushStackHeroes = 3;             // the sample's three heroes
// The blocks' colours (A, B, C) and the marker's.
constexpr std::uint8_t kPushStackColours[kPushStackCount][3] = {{170, 120, 60}, {120, 150, 90}, {110, 110, 150}};
constexpr std::uint8_t kPushStackMarkerColour[3] = {240, 220, 60};
constexpr float kPushStackHalf[3] = {0.5f, 0.5f, 0.5f};
constexpr float kPushStackMarkerHalf[3] = {0.1f, 0.15f, 0.1f};
// Bobbing marker: half period, scale swing, height swing and offset above the block.
constexpr float kPushStackMarkerHalfPeriod = 0.5f, kPushStackMarkerHeight = 0.2f, kPushStackMarkerOffset = 0.3f;
// The grab icon's size and its height over the block's base (the icon is placed at the block's node).
constexpr float kPushStackGrabIconSize = 0.4f, kPushStackGrabIconLift = 1.5f;
// The hero's grab distance, by hero: from the rig's hot spot node (the block's centre; our rigs
// have no bones), so 0.45 from the block's face.
constexpr float kPushStackGrabDistances[kPushStackHeroes] = {0.95f, 0.95f, 0.95f};

kwn::Bytes g_PushStackStreams[kPushStackCount + 1];
std::uint32_t g_pushStackGeometries[kPushStackCount + 1] = {};
bool g_pushStacksDrawn = false;

kwn::Bytes WritePushStackBoxes() {
  for (std::uint32_t i = 0; i <= kPushStackCount; ++i) {
    g_PushStackStreams[i] = i < kPushStackCount
                                ? ShadedBoxStream(kPushStackHalf, kPushStackHalf[1], kPushStackColours[i])
                                : ShadedBoxStream(kPushStackMarkerHalf, 0.0f, kPushStackMarkerColour);
    if (g_PushStackStreams[i].empty()) return {};
  }
  return g_PushStackStreams[0];
}

}  // namespace

// A plain node: identity axes, position, parent, next sibling, first child, geometry.
kwn::Bytes PushStackNodeRecord(const float* at, KwnObjectRef parent, KwnObjectRef next, KwnObjectRef child,
                               KwnObjectRef geometry) {
  kwn::KwnBytes node;
  node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  node.F32(at[0]).F32(at[1]).F32(at[2]).U32(0);
  node.Ref(parent).U32(0).U8(255).Ref(next).Ref(child).Ref(geometry).F32(1.0f);
  return node.Take();
}

// A block's top, 1 x 1 at its height, in its node's frame (the node at its start). Its outline
// faces out on every side: a hero beside the block walks against it, a hero on it steps off.
kwn::Bytes PushStackGround(KwnObjectRef node, const float* at) {
  kwn::MeshRecord top = SampleGroundRect(-0.5f, -0.5f, 0.5f, 0.5f, 1.0f, 1);
  top.edges = {{1, 0}, {2, 1}, {3, 2}, {0, 3}};
  top.node = node;
  top.first.pos = {-at[0], -at[1], -at[2]};
  top.box = std::array<float, 6>{at[0] + 0.5f, at[1] + 1.0f, at[2] + 0.5f, at[0] - 0.5f, at[1] + 1.0f, at[2] - 0.5f};
  return kwn::WriteMeshRecord(top, kwn::MeshKind::DynamicGround);
}

const char* PushStacksScript() {
  return "300 key down LControl\n"  // grab A
         "304 key up LControl\n"
         "340 key down Up\n"         // push it a cell north
         "341 key up Up\n"
         "420 key down Down\n"       // pull it back
         "421 key up Down\n"
         "500 key down LControl\n"  // let go
         "501 key up LControl\n"
         "530 key down Up\n"         // walk north against A
         "580 key up Up\n";
}

bool AddSamplePushStackDrawables(LevelDrawables* drawables) {
  g_pushStacksDrawn = false;
  const bool written = !WriteWithGraphicsEngine("push stacks", AttachSkinnedWriterPlugins, WritePushStackBoxes).empty();
  if (!written || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the push stacks' boxes could not be written\n");
    return false;
  }
  for (std::uint32_t i = 0; i <= kPushStackCount; ++i) {
    g_pushStackGeometries[i] = AddStreamDrawable(drawables, kPushStackPass, g_PushStackStreams[i]);
    g_PushStackStreams[i].clear();
  }
  g_pushStacksDrawn = true;
  return true;
}

bool AddSamplePushStacks(kwn::LevelFile& level) {
  kwn::ClassEntry& doors = level.Class(kFamilyHook, kDoorClass);
  if (!g_pushStacksDrawn || !LevelHasScene(level) || doors.m_InstanceData.empty() ||
      doors.m_InstanceData[0].size() < 12) {
    std::fprintf(stderr, "samplegame: the push stacks have no boxes, no scene or no courtyard door before them\n");
    return false;
  }
  // The nodes in sector 0's child list: the three blocks (B's node is C's child: it stands on
  // it), the marker, then one rig a hero.
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  const auto first = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const auto node = [first](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first + i); };
  enum : std::uint32_t { kNodeA, kNodeB, kNodeC, kNodeMarker, kNodeRigs };
  const KwnObjectRef after = InsertAfterZoneNode(level, node(kNodeA));
  const float onTop[3] = {0.0f, 1.0f, 0.0f};
  const float origin[3] = {0.0f, 0.0f, 0.0f};
  AppendInstance(nodes, PushStackNodeRecord(kPushStackStart[0], SectorRootRef(0), node(kNodeC), kKwnNullRef,
                                            SampleExtraGeometryRef(g_pushStackGeometries[0])));
  AppendInstance(nodes, PushStackNodeRecord(onTop, node(kNodeC), kKwnNullRef, kKwnNullRef,
                                            SampleExtraGeometryRef(g_pushStackGeometries[1])));
  AppendInstance(nodes, PushStackNodeRecord(kPushStackStart[2], SectorRootRef(0), node(kNodeMarker), node(kNodeB),
                                            SampleExtraGeometryRef(g_pushStackGeometries[2])));
  AppendInstance(nodes, PushStackNodeRecord(kPushStackStart[0], SectorRootRef(0), node(kNodeRigs), kKwnNullRef,
                                            SampleExtraGeometryRef(g_pushStackGeometries[kPushStackCount])));
  for (std::uint32_t i = 0; i < kPushStackHeroes; ++i)
    AppendInstance(nodes, PushStackNodeRecord(origin, SectorRootRef(0),
                                              i + 1 < kPushStackHeroes ? node(kNodeRigs + i + 1) : after, kKwnNullRef,
                                              kKwnNullRef));

  // Each block's top hot spot, at its node's top.
  std::vector<KwnObjectRef> spots;
  for (std::uint32_t i = 0; i < kPushStackCount; ++i) {
    kwn::KwnBytes spot;
    spot.Ref(node(i)).U8(255).F32(0.0f).F32(1.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);
    spots.push_back(Logic(kHotSpotClass, level.AppendCreated(kFamilyLogic, kHotSpotClass, spot.Take())));
  }
  // Each hero's placement hot spot on its rig: the middle of the block's face towards the hero
  // (the rig stands at the block, its at axis the push's direction); the hero stands its grab
  // distance behind it.
  std::vector<KwnObjectRef> placements;
  for (std::uint32_t i = 0; i < kPushStackHeroes; ++i) {
    kwn::KwnBytes spot;
    spot.Ref(node(kNodeRigs + i)).U8(255).F32(0.0f).F32(0.0f).F32(-0.5f).F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);
    placements.push_back(Logic(kHotSpotClass, level.AppendCreated(kFamilyLogic, kHotSpotClass, spot.Take())));
  }
  // The hint: one text entry (no text of its own yet).
  const KwnObjectRef hint = MakeKwnObjectRef(
      kFamilyComponent, kTextAccessorClass,
      level.AppendCreated(kFamilyComponent, kTextAccessorClass, kwn::KwnBytes().U32(1).NullRef().Take()));
  // The blocks' sounds: scrape loop, rider knock and landing thud.
  const KwnObjectRef sounds = AddToneSoundList(
      level, "push stacks", {{90.0, 1.0f, 0.3f, true}, {220.0, 0.15f, 0.5f, false}, {70.0, 0.3f, 0.6f, false}});
  // Each block's collision: a dynamic ground on its node.
  std::vector<KwnObjectRef> grounds;
  for (std::uint32_t i = 0; i < kPushStackCount; ++i) {
    const float* at = kPushStackStart[i];
    grounds.push_back(Logic(kPushStackGroundClass,
                            level.AppendCreated(kFamilyLogic, kPushStackGroundClass, PushStackGround(node(i), at))));
  }
  // Sector 1's floor answers first over the east floor, so the blocks' tops join its cluster.
  if (!AddSectorOneDynamicGrounds(level, grounds)) return false;
  // The grab icon: the hero's action control above the block.
  const KwnObjectRef grabIcon =
      Logic(kInputIconDataClass, level.AppendCreated(kFamilyLogic, kInputIconDataClass,
                                                     InputIconDataRecord(0, kPushStackGrabIconSize, kPushStackGrabIconLift,
                                                                         kHeroActionPrompt)));

  // The group, in a bundle of its own at the end of the bundle list.
  const KwnObjectRef bundle = AppendLastBundle(level, "the push stacks", 0x80000027u, PushStackGroupRef(), kKwnNullRef);
  if (bundle == kKwnNullRef) return false;
  kwn::PushGroupSpec group;
  group.m_u32Entries = kPushStackHeroes;
  for (std::uint32_t i = 0; i < kPushStackHeroes; ++i) group.m_Rigs.push_back(node(kNodeRigs + i));
  group.m_PlacementSpots = placements;
  group.m_Marker = node(kNodeMarker);
  group.m_GrabIcon = grabIcon;
  group.m_u8BlockSize = 1;
  group.m_GrabDistances.assign(kPushStackGrabDistances, kPushStackGrabDistances + kPushStackHeroes);
  group.m_fHalfPeriod = kPushStackMarkerHalfPeriod;
  group.m_fHeight = kPushStackMarkerHeight;
  group.m_fOffset = kPushStackMarkerOffset;
  level.Class(kFamilyGroup, kPushStackGroupClass) = kwn::Created(
      1, 1,
      {kwn::PushGroupRecord(kwn::GroupRecord({}, kKwnNullRef, kKwnNullRef, kKwnNullRef, bundle, kKwnNullRef,
                                             PushStackRef(0)),
                            group)});

  // The blocks take the door's place in the awake chain, the door's follower after them.
  kwn::Bytes& door = doors.m_InstanceData[0];
  KwnObjectRef next = kKwnNullRef;
  std::memcpy(&next, door.data() + 8, sizeof next);
  const kwn::Bytes toA = kwn::KwnBytes().Ref(PushStackRef(0)).Take();
  std::memcpy(door.data() + 8, toA.data(), toA.size());
  std::vector<kwn::Bytes> blocks;
  for (std::uint32_t i = 0; i < kPushStackCount; ++i) {
    const KwnObjectRef after = i + 1 < kPushStackCount ? PushStackRef(i + 1) : next;
    const KwnObjectRef member = i + 1 < kPushStackCount ? PushStackRef(i + 1) : kKwnNullRef;
    kwn::PushStackSpec spec;
    spec.m_Hint = hint;
    spec.m_Group = PushStackGroupRef();
    spec.m_Sounds = sounds;
    spec.m_Collision = grounds[i];
    spec.m_TopSpot = spots[i];
    if (i == 1) spec.m_Below = PushStackRef(2);
    const float* start = kPushStackStart[i];
    const float* alternate = i == 0 ? kPushStackAlternateA : kPushStackStart[i];
    for (int k = 0; k < 3; ++k) {
      spec.m_afStart[k] = start[k];
      spec.m_afAlternate[k] = alternate[k];
    }
    blocks.push_back(kwn::PushStackRecord(kwn::HookRecord({0, 0, after}, member, kKwnNullRef, node(i)), spec));
  }
  level.Class(kFamilyHook, kPushStackClass) = kwn::Created(kPushStackCount, kPushStackCount, std::move(blocks));
  return true;
}

}  // namespace sample
