/*
 * Builds the block in two steps that share file-scope state. The first writes two box streams
 * through the graphics engine and keeps the geometry indices it gets back; the second turns those
 * into nodes, hot spots, sounds, a ground and the hook's record, and refuses to run until the
 * first has succeeded. The second also patches records already in the level, so the courtyard door
 * and the rolling block must be there before it.
 */
#include "tools/samplegame/sample_ball_eater.h"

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
#include "tools/samplegame/sample_rolling_block.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kEaterGroundClass = 19;  // family 12: CDynamicGround
constexpr std::uint32_t kEaterPass = 5;          // opaque
constexpr float kEaterHalf[3] = {0.5f, 0.5f, 0.5f};
constexpr std::uint8_t kEaterColour[3] = {90, 160, 80};
// The mouth: a dark strip across the north face's top, and the hot spot at its middle.
constexpr float kEaterMouthHalf[3] = {0.35f, 0.08f, 0.02f};
// Centred on the north face (z 0.5) with a half depth of 0.02, the strip spans z 0.48 to 0.52, so
// it stands 0.02 proud of the block and is not hidden inside it.
constexpr float kEaterMouthAt[3] = {0.0f, 0.8f, 0.5f};
constexpr std::uint8_t kEaterMouthColour[3] = {40, 20, 20};

// Index 0 is the block and 1 its mouth, in both arrays. The streams only live from the engine's
// callback until they are handed to the drawables.
kwn::Bytes g_EaterStreams[2];
std::uint32_t g_eaterGeometries[2] = {};
bool g_eaterDrawn = false;

kwn::Bytes WriteEaterBoxes() {
  g_EaterStreams[0] = ShadedBoxStream(kEaterHalf, kEaterHalf[1], kEaterColour);
  g_EaterStreams[1] = ShadedBoxStreamAt(kEaterMouthHalf, kEaterMouthAt, kEaterMouthColour);
  // The returned bytes only tell the caller that writing worked; both streams are picked up from
  // the array, so one empty stream fails the pair.
  if (g_EaterStreams[0].empty() || g_EaterStreams[1].empty()) return {};
  return g_EaterStreams[0];
}

}  // namespace

bool AddSampleBallEaterDrawables(LevelDrawables* drawables) {
  // Cleared first, so that a failed repeat call cannot leave the level step using indices from an
  // earlier one.
  g_eaterDrawn = false;
  const bool written = !WriteWithGraphicsEngine("ball eater", AttachSkinnedWriterPlugins, WriteEaterBoxes).empty();
  if (!written || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the ball eater's boxes could not be written\n");
    return false;
  }
  for (std::uint32_t i = 0; i < 2; ++i) {
    g_eaterGeometries[i] = AddStreamDrawable(drawables, kEaterPass, g_EaterStreams[i]);
    g_EaterStreams[i].clear();
  }
  g_eaterDrawn = true;
  return true;
}

bool AddSampleBallEater(kwn::LevelFile& level) {
  kwn::ClassEntry& doors = level.Class(kFamilyHook, kDoorClass);
  kwn::ClassEntry& rolling = level.Class(kFamilyHook, kRollingBlockClass);
  // The sizes cover the references patched below: bytes 8 to 11 of the door's record and 12 to 15
  // of the rolling block's.
  if (!g_eaterDrawn || !LevelHasScene(level) || doors.m_InstanceData.empty() || doors.m_InstanceData[0].size() < 12 ||
      rolling.m_InstanceData.size() != 1 || rolling.m_InstanceData[0].size() < 16) {
    std::fprintf(stderr, "samplegame: the ball eater has no boxes, no scene, no door or no rolling block before it\n");
    return false;
  }
  // Its node in sector 0's child list, the mouth's strip its child.
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  // Both references are worked out before their nodes exist: with 40 nodes present, the block
  // becomes 40 and the mouth 41. The two appends below must keep this order, with no other node
  // added in between.
  const auto first = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const KwnObjectRef node = MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first);
  const KwnObjectRef mouth = MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first + 1);
  const KwnObjectRef after = InsertAfterZoneNode(level, node);
  const float origin[3] = {0.0f, 0.0f, 0.0f};
  AppendInstance(nodes, PushStackNodeRecord(kBallEaterAt, SectorRootRef(0), after, mouth,
                                        SampleExtraGeometryRef(g_eaterGeometries[0])));
  // At its parent's origin, since the strip's offset is already in its box stream.
  AppendInstance(nodes, PushStackNodeRecord(origin, node, kKwnNullRef, kKwnNullRef,
                                        SampleExtraGeometryRef(g_eaterGeometries[1])));
  // The mouth's hot spot and the top's.
  const auto spotAt = [&level, node](float x, float y, float z) {
    kwn::KwnBytes spot;
    spot.Ref(node).U8(255).F32(x).F32(y).F32(z).F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);
    return Logic(kHotSpotClass, level.AppendCreated(kFamilyLogic, kHotSpotClass, spot.Take()));
  };
  // Spots are relative to the block's node, so this one lies at (5.5, 0.8, 6.0) in the level.
  const KwnObjectRef mouthSpot = spotAt(kEaterMouthAt[0], kEaterMouthAt[1], kEaterMouthAt[2]);
  const KwnObjectRef topSpot = spotAt(0.0f, 1.0f, 0.0f);
  // Its sounds (the block's: scrape, knock, landing) and the open ones (digest, opening).
  const KwnObjectRef sounds = AddToneSoundList(
      level, "ball eater", {{90.0, 1.0f, 0.3f, true}, {220.0, 0.15f, 0.5f, false}, {70.0, 0.3f, 0.6f, false}});
  const KwnObjectRef openSounds =
      AddToneSoundList(level, "ball eater open", {{150.0, 0.3f, 0.5f, false}, {260.0, 0.2f, 0.4f, false}});
  const KwnObjectRef ground =
      Logic(kEaterGroundClass,
            level.AppendCreated(kFamilyLogic, kEaterGroundClass, PushStackGround(node, kBallEaterAt)));
  // Done before either link is patched, so a failure here leaves no record pointing at a hook that
  // was not created.
  if (!AddSectorOneDynamicGrounds(level, {ground})) return false;

  // A member of the push stacks' group after the rolling block; in the awake chain right after
  // the courtyard door.
  const kwn::Bytes toEater = kwn::KwnBytes().Ref(BallEaterRef()).Take();
  // The reference that stood here is overwritten and not passed on, unlike the door's below.
  std::memcpy(rolling.m_InstanceData[0].data() + 12, toEater.data(), toEater.size());
  kwn::Bytes& door = doors.m_InstanceData[0];
  KwnObjectRef next = kKwnNullRef;
  // The door's old successor is saved before the overwrite and goes into the eater's own record:
  // door, X becomes door, eater, X. Without it the rest of the awake chain would be cut off.
  std::memcpy(&next, door.data() + 8, sizeof next);
  std::memcpy(door.data() + 8, toEater.data(), toEater.size());

  kwn::PushStackSpec spec;
  spec.m_Hint = MakeKwnObjectRef(
      kFamilyComponent, kTextAccessorClass,
      level.AppendCreated(kFamilyComponent, kTextAccessorClass, kwn::KwnBytes().U32(1).NullRef().Take()));
  spec.m_Group = PushStackGroupRef();
  spec.m_Sounds = sounds;
  spec.m_Collision = ground;
  spec.m_TopSpot = topSpot;
  for (int k = 0; k < 3; ++k) spec.m_afStart[k] = spec.m_afAlternate[k] = kBallEaterAt[k];
  kwn::EaterStackSpec eater;
  // Just these two tuning slots are set; the others keep the spec's initial values.
  eater.m_afTuning[0] = kBallEaterCatchRadius;
  eater.m_afTuning[5] = kBallEaterDelay;
  eater.m_MouthSpot = mouthSpot;
  eater.m_OpenSounds = openSounds;
  kwn::KwnBytes record;
  record.Append(kwn::PushStackRecord(kwn::HookRecord({0, 0, next}, kKwnNullRef, kKwnNullRef, node), spec));
  record.Append(kwn::EaterStackTail(eater));
  // Replaces the class's whole entry with this single instance, the instance 0 that both patched
  // links already name.
  level.Class(kFamilyHook, kBallEaterClass) = kwn::Created(1, 1, {record.Take()});
  return true;
}

}  // namespace sample
