#include "tools/samplegame/sample_rolling_block.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/support/collision_writer.h"
#include "tests/support/push_stack_writer.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/collision.h"
#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/lights.h"
#include "tools/samplegame/sample_2d.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/sample_push_stacks.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kRollingGroundClass = 19;  // family 12: CDynamicGround
constexpr std::uint32_t kRollingPass = 5;          // opaque
constexpr float kRollingPitY = -0.6f, kRollingKerbY = 0.5f;
constexpr float kRollingBlockHalf[3] = {0.5f, 0.5f, 0.5f};
constexpr std::uint8_t kRollingBlockColour[3] = {200, 90, 70};

// The area's static boxes: the floor round the pit, the kerb and the pit's floor (centre, half
// size, colour); each stands on a node at its centre's x and z.
struct RollingBox {
  float m_afAt[3];
  float m_afHalf[3];
  std::uint8_t m_au8Colour[3];
};
constexpr RollingBox kRollingBoxes[] = {
    {{18.0f, -0.01f, -23.0f}, {6.0f, 0.01f, 1.0f}, {145, 140, 130}},     // south strip
    {{15.5f, -0.01f, -19.0f}, {3.5f, 0.01f, 3.0f}, {150, 145, 135}},     // west of the kerb
    {{22.0f, -0.01f, -19.0f}, {2.0f, 0.01f, 3.0f}, {150, 145, 135}},     // east of the kerb
    {{14.5f, -0.01f, -14.5f}, {2.5f, 0.01f, 1.5f}, {140, 135, 125}},     // west of the pit
    {{22.0f, -0.01f, -14.5f}, {2.0f, 0.01f, 1.5f}, {140, 135, 125}},     // east of the pit
    {{18.0f, -0.01f, -10.5f}, {6.0f, 0.01f, 2.5f}, {145, 140, 130}},     // north strip
    {{19.5f, 0.25f, -19.0f}, {0.5f, 0.25f, 3.0f}, {110, 100, 90}},       // the kerb
    {{18.5f, kRollingPitY - 0.05f, -14.5f}, {1.5f, 0.05f, 1.5f}, {60, 50, 45}},  // the pit's floor
};
constexpr std::uint32_t kRollingBoxCount = sizeof kRollingBoxes / sizeof kRollingBoxes[0];

kwn::Bytes g_RollingStreams[kRollingBoxCount + 1];
std::uint32_t g_rollingGeometries[kRollingBoxCount + 1] = {};
bool g_rollingDrawn = false;

kwn::Bytes WriteRollingBoxes() {
  for (std::uint32_t i = 0; i < kRollingBoxCount; ++i) {
    const RollingBox& box = kRollingBoxes[i];
    const float at[3] = {0.0f, box.m_afAt[1], 0.0f};
    g_RollingStreams[i] = ShadedBoxStreamAt(box.m_afHalf, at, box.m_au8Colour);
    if (g_RollingStreams[i].empty()) return {};
  }
  g_RollingStreams[kRollingBoxCount] = ShadedBoxStream(kRollingBlockHalf, kRollingBlockHalf[1], kRollingBlockColour);
  if (g_RollingStreams[kRollingBoxCount].empty()) return {};
  return g_RollingStreams[0];
}

}  // namespace

std::vector<kwn::MeshRecord> RollingBlockGroundRecords() {
  return {SampleGroundRect(12.0f, -24.0f, 24.0f, -22.0f, 0.0f, 0), SampleGroundRect(12.0f, -22.0f, 19.0f, -16.0f, 0.0f, 0),
          SampleGroundRect(20.0f, -22.0f, 24.0f, -16.0f, 0.0f, 0), SampleGroundRect(12.0f, -16.0f, 17.0f, -13.0f, 0.0f, 0),
          SampleGroundRect(20.0f, -16.0f, 24.0f, -13.0f, 0.0f, 0), SampleGroundRect(12.0f, -13.0f, 24.0f, -8.0f, 0.0f, 0),
          SampleGroundRect(19.0f, -22.0f, 20.0f, -16.0f, kRollingKerbY, 0),
          SampleGroundRect(17.0f, -16.0f, 20.0f, -13.0f, kRollingPitY, 0)};
}

const char* PushStackVariantsScript() {
  // The fixed views of the run look north: Left walks east, Right west.
  return "300 key down Left\n"  // walk east at the block: it flees
         "330 key up Left\n"
         "450 key down LControl\n"  // grab it (hero 0 placed south of it)
         "454 key up LControl\n"
         "490 key down Up\n"  // push it north: it rolls to the pit
         "491 key up Up\n"
         "720 key down Up\n"  // the ball eater's part: into the spawner, which lets a ball out
         "736 key up Up\n";
}

bool AddSampleRollingBlockDrawables(LevelDrawables* drawables) {
  g_rollingDrawn = false;
  const bool written = !WriteWithGraphicsEngine("rolling block", AttachSkinnedWriterPlugins, WriteRollingBoxes).empty();
  if (!written || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the rolling block's boxes could not be written\n");
    return false;
  }
  for (std::uint32_t i = 0; i <= kRollingBoxCount; ++i) {
    g_rollingGeometries[i] = AddStreamDrawable(drawables, kRollingPass, g_RollingStreams[i]);
    g_RollingStreams[i].clear();
  }
  g_rollingDrawn = true;
  return true;
}

bool AddSampleRollingBlock(kwn::LevelFile& level) {
  kwn::ClassEntry& doors = level.Class(kFamilyHook, kDoorClass);
  kwn::ClassEntry& stacks = level.Class(kFamilyHook, kPushStackClass);
  if (!g_rollingDrawn || !LevelHasScene(level) || doors.m_InstanceData.empty() || doors.m_InstanceData[0].size() < 12 ||
      stacks.m_InstanceData.size() != kPushStackCount || stacks.m_InstanceData.back().size() < 16) {
    std::fprintf(stderr, "samplegame: the rolling block has no boxes, no scene, no door or no push stacks before it\n");
    return false;
  }
  // The nodes in sector 0's child list: the static boxes, then the block.
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  const auto first = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const auto node = [first](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first + i); };
  const KwnObjectRef after = InsertAfterZoneNode(level, node(0));
  for (std::uint32_t i = 0; i < kRollingBoxCount; ++i) {
    const float at[3] = {kRollingBoxes[i].m_afAt[0], 0.0f, kRollingBoxes[i].m_afAt[2]};
    AppendInstance(nodes, PushStackNodeRecord(at, SectorRootRef(0), node(i + 1), kKwnNullRef,
                                              SampleExtraGeometryRef(g_rollingGeometries[i])));
  }
  const KwnObjectRef blockNode = node(kRollingBoxCount);
  AppendInstance(nodes, PushStackNodeRecord(kRollingBlockStart, SectorRootRef(0), after, kKwnNullRef,
                                            SampleExtraGeometryRef(g_rollingGeometries[kRollingBoxCount])));

  // Its sounds: roll loop, landing, idle hum, rest puff and waking.
  const KwnObjectRef sounds = AddToneSoundList(level, "rolling block",
                                               {{80.0, 1.0f, 0.3f, true},
                                                {70.0, 0.3f, 0.6f, false},
                                                {110.0, 0.2f, 0.05f, false},
                                                {300.0, 0.1f, 0.3f, false},
                                                {440.0, 0.1f, 0.3f, false}});
  // Its top: a dynamic ground on its node, joining sector 1's cluster as the other blocks' do.
  const KwnObjectRef ground =
      Logic(kRollingGroundClass,
            level.AppendCreated(kFamilyLogic, kRollingGroundClass, PushStackGround(blockNode, kRollingBlockStart)));
  if (!AddSectorOneDynamicGrounds(level, {ground})) return false;

  // A member of the push stacks' group after C; in the awake chain right after the courtyard door.
  const kwn::Bytes toBlock = kwn::KwnBytes().Ref(RollingBlockRef()).Take();
  std::memcpy(stacks.m_InstanceData.back().data() + 12, toBlock.data(), toBlock.size());
  kwn::Bytes& door = doors.m_InstanceData[0];
  KwnObjectRef next = kKwnNullRef;
  std::memcpy(&next, door.data() + 8, sizeof next);
  std::memcpy(door.data() + 8, toBlock.data(), toBlock.size());

  kwn::PushStackSpec spec;
  spec.m_Hint = MakeKwnObjectRef(
      kFamilyComponent, kTextAccessorClass,
      level.AppendCreated(kFamilyComponent, kTextAccessorClass, kwn::KwnBytes().U32(1).NullRef().Take()));
  spec.m_Group = PushStackGroupRef();
  spec.m_Sounds = sounds;
  spec.m_Collision = ground;
  kwn::KwnBytes top;
  top.Ref(blockNode).U8(255).F32(0.0f).F32(1.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);
  spec.m_TopSpot = Logic(kHotSpotClass, level.AppendCreated(kFamilyLogic, kHotSpotClass, top.Take()));
  for (int k = 0; k < 3; ++k) spec.m_afStart[k] = spec.m_afAlternate[k] = kRollingBlockStart[k];
  kwn::RollingStackSpec rolling;
  rolling.m_fFleeDistance = kRollingBlockFleeDistance;
  rolling.m_fRestDuration = kRollingBlockRestSeconds;
  kwn::KwnBytes record;
  record.Append(kwn::PushStackRecord(kwn::HookRecord({0, 0, next}, kKwnNullRef, kKwnNullRef, blockNode), spec));
  record.Append(kwn::RollingStackTail(rolling));
  level.Class(kFamilyHook, kRollingBlockClass) = kwn::Created(1, 1, {record.Take()});
  return true;
}

}  // namespace sample
