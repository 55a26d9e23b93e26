#include "tools/samplegame/sample_hazards.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/samplegame/character.h"
#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kHazardPass = 5;  // opaque
constexpr std::uint8_t kHazardSlabColour[3] = {120, 112, 96};
constexpr std::uint8_t kHazardRamColour[3] = {150, 60, 40};
constexpr float kHazardSlabHalf[3] = {(kHazardsX1 - kHazardsX0) / 2.0f, 0.05f, (kHazardsZ1 - kHazardsZ0) / 2.0f};
constexpr float kHazardRamHalf[3] = {1.0f, 0.6f, 0.6f};
// The ram's approach: speed and acceleration; its damage and impulse (speed, vertical speed, deceleration).
constexpr float kRamApproachSpeed = 2.0f, kRamApproachAcceleration = 4.0f;
constexpr std::uint8_t kRamDamage = 1;
constexpr float kRamImpulse[3] = {6.0f, 3.0f, 1.0f};

kwn::Bytes g_HazardStreams[2];
std::uint32_t g_hazardGeometries[2] = {};
bool g_hazardsDrawn = false;

kwn::Bytes WriteHazardBoxes() {
  g_HazardStreams[0] = ShadedBoxStream(kHazardSlabHalf, -kHazardSlabHalf[1], kHazardSlabColour);
  g_HazardStreams[1] = ShadedBoxStream(kHazardRamHalf, 0.0f, kHazardRamColour);
  if (g_HazardStreams[0].empty() || g_HazardStreams[1].empty()) return {};
  return g_HazardStreams[0];
}

// A plain node: identity axes, position, parent, next sibling, first child, geometry.
kwn::Bytes HazardNodeRecord(const float* at, KwnObjectRef parent, KwnObjectRef next, KwnObjectRef geometry) {
  kwn::KwnBytes node;
  node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  node.F32(at[0]).F32(at[1]).F32(at[2]).U32(0);
  node.Ref(parent).U32(0).U8(255).Ref(next).Ref(kKwnNullRef).Ref(geometry).F32(1.0f);
  return node.Take();
}

// The ram's record after the hook's: it runs from play start (toggle bit 0), no spin, cycles
// along its right axis and comes down along its up axis; no kill volume, effects or camera.
kwn::Bytes RamRecord(const kwn::Bytes& hook, KwnObjectRef sounds) {
  kwn::KwnBytes b;
  b.Append(hook).NullRef().U32(0).U32(3);
  for (const auto& key : kRamCycle) b.F32(key[0]).F32(key[1]);
  b.Ref(sounds).U8(0).F32(0.0f).F32(0.0f).U8(0).U8(1);
  b.F32(kRamParkedOffset).F32(kRamApproachSpeed).F32(kRamApproachAcceleration).U8(0x1).NullRef().U8(kRamDamage);
  b.F32(kRamImpulse[2]).F32(kRamImpulse[1]).F32(kRamImpulse[0]);  // written z, y, x
  b.F32(0).F32(0).F32(0).F32(1.0f).F32(0.6f).F32(0.6f);
  b.NullRef().NullRef().NullRef().NullRef();
  b.F32(kRamCycle[0][1]).F32(kRamCycle[1][1]).F32(0.2f).F32(0.8f).F32(1.0f).NullRef().F32(0.0f);
  return b.Take();
}

}  // namespace

bool AddSampleHazardDrawables(LevelDrawables* drawables) {
  g_hazardsDrawn = false;
  const bool written = !WriteWithGraphicsEngine("hazards", AttachSkinnedWriterPlugins, WriteHazardBoxes).empty();
  if (!written || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the hazards' boxes could not be written\n");
    return false;
  }
  for (std::uint32_t i = 0; i < 2; ++i) {
    g_hazardGeometries[i] = AddStreamDrawable(drawables, kHazardPass, g_HazardStreams[i]);
    g_HazardStreams[i].clear();
  }
  g_hazardsDrawn = true;
  return true;
}

bool AddSampleHazards(kwn::LevelFile& level) {
  kwn::ClassEntry& doors = level.Class(kFamilyHook, kDoorClass);
  if (!g_hazardsDrawn || !LevelHasScene(level) || doors.m_InstanceData.empty() || doors.m_InstanceData[0].size() < 12) {
    std::fprintf(stderr, "samplegame: the hazards have no boxes, no scene or no courtyard door before them\n");
    return false;
  }
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  const auto first = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const auto node = [first](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first + i); };
  enum : std::uint32_t { kNodeSlab, kNodeRam };
  const KwnObjectRef after = InsertAfterZoneNode(level, node(kNodeSlab));
  const float slabAt[3] = {(kHazardsX0 + kHazardsX1) / 2.0f, 0.0f, (kHazardsZ0 + kHazardsZ1) / 2.0f};
  AppendInstance(nodes, HazardNodeRecord(slabAt, SectorRootRef(0), node(kNodeRam), SampleExtraGeometryRef(g_hazardGeometries[0])));
  AppendInstance(nodes, HazardNodeRecord(kRamStart, SectorRootRef(0), after, SampleExtraGeometryRef(g_hazardGeometries[1])));
  // The ram's sounds: leaving its parked height, the cycle's rumble and a hit.
  const KwnObjectRef sounds = AddToneSoundList(
      level, "ram", {{180.0, 0.2f, 0.4f, false}, {60.0, 1.0f, 0.3f, true}, {300.0, 0.15f, 0.6f, false}});
  // The ram takes the door's place in the awake chain, the door's follower after it.
  kwn::Bytes& door = doors.m_InstanceData[0];
  KwnObjectRef next = kKwnNullRef;
  std::memcpy(&next, door.data() + 8, sizeof next);
  const kwn::Bytes toRam = kwn::KwnBytes().Ref(RamRef()).Take();
  std::memcpy(door.data() + 8, toRam.data(), toRam.size());
  level.Class(kFamilyHook, kPushKillObjectClass) =
      kwn::Created(1, 1, {RamRecord(kwn::HookRecord({0, 0, next}, kKwnNullRef, kKwnNullRef, node(kNodeRam)), sounds)});
  return true;
}

}  // namespace sample
