#include "tools/samplegame/sample_save_point.h"

#include <cstdio>
#include <array>
#include <cstring>

#include "tools/samplegame/character.h"
#include "tools/samplegame/collision.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/hero_figures.h"
#include "tools/samplegame/characters.h"
#include "tools/samplegame/lights.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/sample_linked_beacons.h"
#include "tools/samplegame/sample_push_stacks.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/structure.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kSavePointPass = 5;  // opaque
// Per hero (team index): the kneel spot on the platform, facing the altar (north), and the entry
// spot south of it, facing away (the way out), both relative to the altar's node.
constexpr float kSavePointKneel[kSavePointHeroes][3] = {{0.0f, 0.0f, -2.5f}, {-1.8f, 0.0f, -3.0f}, {1.8f, 0.0f, -3.0f}};
constexpr float kSavePointEntry[kSavePointHeroes][3] = {{0.0f, 0.0f, -6.0f}, {-1.8f, 0.0f, -6.0f}, {1.8f, 0.0f, -6.0f}};
// The ceremony's timings and the curved walk (record order of the eight floats).
constexpr float kSavePointCloseDelay = 0.5f, kSavePointLeaveDelay = 1.0f;
constexpr float kSavePointCurveHeight = 0.5f, kSavePointCurveIn = 30.0f, kSavePointCurveOut = 30.0f;
constexpr std::uint8_t kSavePointMinimumAlpha = 40;
// The path-finding box under the altar (offsets from its node).
constexpr float kSavePointBox[4] = {-1.0f, 1.0f, -1.0f, 1.0f};

// The area's boxes: the floor round the platform, the platform, the altar and its light (centre,
// half size, colour); each stands on a node at its centre's x and z.
struct SavePointBox {
  float m_afAt[3];
  float m_afHalf[3];
  std::uint8_t m_au8Colour[3];
};
constexpr SavePointBox kSavePointBoxes[] = {
    {{-23.5f, -0.01f, -19.0f}, {8.5f, 0.01f, 11.0f}, {120, 125, 135}},   // the area's floor, west
    {{-9.5f, -0.01f, -21.5f}, {5.5f, 0.01f, 8.5f}, {120, 125, 135}},     // and east, south of the airlock
    {{-18.0f, 0.02f, -19.0f}, {3.0f, 0.02f, 2.0f}, {200, 190, 150}},    // the platform
    {{-18.0f, 0.6f, -16.0f}, {0.8f, 0.6f, 0.5f}, {150, 140, 170}},      // the altar
    {{-18.0f, 1.45f, -16.0f}, {0.3f, 0.25f, 0.3f}, {250, 230, 120}},    // its light
    // The airlock's platforms: pillars 3 deep under their tops.
    {{kAirlockPlatforms[0][0], -1.5f, kAirlockPlatforms[0][2]}, {kAirlockHalf, 1.5f, kAirlockHalf}, {90, 160, 200}},
    {{kAirlockPlatforms[1][0], -1.5f, kAirlockPlatforms[1][2]}, {kAirlockHalf, 1.5f, kAirlockHalf}, {200, 150, 90}},
    {{-10.5f, 1.5f, -8.5f}, {0.25f, 0.25f, 0.25f}, {250, 60, 40}},      // the airlock's warning light
};
constexpr std::uint32_t kSavePointAltarBox = 3, kAirlockFirstBox = 5;
// The airlock's record: acceleration, top speed, stomp window, the light's wait, second phase,
// fade, pulse and gap; its bounce curve (time, offset).
constexpr float kAirlockAcceleration = 2.0f, kAirlockMaxSpeed = 1.0f, kAirlockStompWindow = 0.5f;
constexpr float kAirlockLight[5] = {1.0f, 3.0f, 0.5f, 0.4f, 0.2f};
constexpr float kAirlockBounce[][2] = {{0.0f, 0.0f}, {0.15f, -0.12f}, {0.3f, 0.06f}, {0.45f, 0.0f}};
constexpr std::uint32_t kSavePointBoxCount = sizeof kSavePointBoxes / sizeof kSavePointBoxes[0];

kwn::Bytes g_SavePointStreams[kSavePointBoxCount];
std::uint32_t g_savePointGeometries[kSavePointBoxCount] = {};
bool g_savePointDrawn = false;

kwn::Bytes WriteSavePointBoxes() {
  for (std::uint32_t i = 0; i < kSavePointBoxCount; ++i) {
    const SavePointBox& box = kSavePointBoxes[i];
    const float at[3] = {0.0f, box.m_afAt[1], 0.0f};
    g_SavePointStreams[i] = ShadedBoxStreamAt(box.m_afHalf, at, box.m_au8Colour);
    if (g_SavePointStreams[i].empty()) return {};
  }
  return g_SavePointStreams[0];
}

// A spot facing north (towards the altar) or south (a half turn about y).
KwnObjectRef SavePointSpot(kwn::LevelFile& level, KwnObjectRef node, const float* at, bool south) {
  kwn::KwnBytes spot;
  spot.Ref(node).U8(255).F32(at[0]).F32(at[1]).F32(at[2]).F32(0.0f).F32(south ? 1.0f : 0.0f).F32(0.0f).F32(south ? 0.0f : 1.0f);
  return Logic(kHotSpotClass, level.AppendCreated(kFamilyLogic, kHotSpotClass, spot.Take()));
}

// A platform's top in its node's frame (the node at `at`, the top at the node's height).
kwn::Bytes AirlockGround(KwnObjectRef node, const float* at) {
  kwn::MeshRecord top = SampleGroundRect(-kAirlockHalf, -kAirlockHalf, kAirlockHalf, kAirlockHalf, 0.0f, 0);
  top.node = node;
  top.first.pos = {-at[0], -at[1], -at[2]};
  top.box = std::array<float, 6>{at[0] + kAirlockHalf, at[1], at[2] + kAirlockHalf,
                                 at[0] - kAirlockHalf, at[1], at[2] - kAirlockHalf};
  return kwn::WriteMeshRecord(top, kwn::MeshKind::DynamicGround);
}

constexpr std::uint32_t kAirlockGroundClass = 19;  // family 12: CDynamicGround

kwn::Bytes AirlockRecord(kwn::LevelFile& level, KwnObjectRef next, const KwnObjectRef* nodes, KwnObjectRef light) {
  KwnObjectRef grounds[2];
  for (int p = 0; p < 2; ++p)
    grounds[p] = Logic(kAirlockGroundClass, level.AppendCreated(kFamilyLogic, kAirlockGroundClass,
                                                                AirlockGround(nodes[p], kAirlockPlatforms[p])));
  if (!AddSectorZeroDynamicGrounds(level, {grounds[0], grounds[1]})) return {};
  kwn::KwnBytes out;
  out.Append(kwn::HookRecord({0, 0, next}, kKwnNullRef, kKwnNullRef, nodes[0]));
  out.NullRef();  // sounds
  out.Ref(nodes[0]).Ref(nodes[1]).Ref(light);
  out.Ref(grounds[0]).Ref(grounds[1]);
  out.I32(kAirlockSteps);
  // Bounce on rise, sink, leave and land; off layout 1 (platform 0 up), on layout 0; one hero.
  out.U8(1).U8(1).U8(1).U8(1).U8(1).U8(0).U8(1);
  for (float f : {kAirlockAcceleration, kAirlockMaxSpeed, kAirlockFullDepth, kAirlockStompWindow}) out.F32(f);
  for (float f : kAirlockLight) out.F32(f);
  out.U32(sizeof kAirlockBounce / sizeof kAirlockBounce[0]);
  for (const auto& key : kAirlockBounce) out.F32(key[0]).F32(key[1]);
  for (int i = 0; i < 9; ++i) out.U32(0);  // event lists
  out.NullRef();                           // no remarks
  return out.Take();
}

}  // namespace

std::vector<kwn::MeshRecord> SavePointGroundRecords() {
  const float px0 = kSavePointPlatform[0], pz0 = kSavePointPlatform[1], px1 = kSavePointPlatform[2],
              pz1 = kSavePointPlatform[3];
  // The airlock's corner (x -15..-4, z -13..-8) has no ground but its platforms.
  return {SampleGroundRect(kSavePointX0, kSavePointZ0, px0, kSavePointZ1, 0.0f, 0),
          SampleGroundRect(px1, kSavePointZ0, kSavePointX1, -13.0f, 0.0f, 0),
          SampleGroundRect(px0, kSavePointZ0, px1, pz0, 0.0f, 0),
          SampleGroundRect(px0, pz1, px1, kSavePointZ1, 0.0f, 0),
          SampleGroundRect(px0, pz0, px1, pz1, 0.0f, 0)};
}

bool AddSampleSavePointDrawables(LevelDrawables* drawables) {
  g_savePointDrawn = false;
  const bool written =
      !WriteWithGraphicsEngine("save point", AttachSkinnedWriterPlugins, WriteSavePointBoxes).empty();
  if (!written || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the save point's boxes could not be written\n");
    return false;
  }
  for (std::uint32_t i = 0; i < kSavePointBoxCount; ++i) {
    g_savePointGeometries[i] = AddStreamDrawable(drawables, kSavePointPass, g_SavePointStreams[i]);
    g_SavePointStreams[i].clear();
  }
  g_savePointDrawn = true;
  return true;
}

bool AddSampleSavePoint(kwn::LevelFile& level, KwnObjectRef platform) {
  kwn::ClassEntry& beacons = level.Class(kFamilyHook, kLinkedBeaconHookClass);
  if (!g_savePointDrawn || !LevelHasScene(level) || beacons.m_InstanceData.size() != kLinkedBeaconCount ||
      beacons.m_InstanceData.back().size() < 12) {
    std::fprintf(stderr, "samplegame: the save point has no boxes, no scene or no linked beacons before it\n");
    return false;
  }
  if (!level.Class(kFamilyHook, kSavePointHookClass).m_InstanceData.empty()) {
    std::fprintf(stderr, "samplegame: the save point is already in place\n");
    return false;
  }
  // The nodes in sector 0's child list: the boxes, the altar's (the hook's) third.
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  const auto first = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const auto node = [first](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first + i); };
  const KwnObjectRef after = InsertAfterZoneNode(level, node(0));
  for (std::uint32_t i = 0; i < kSavePointBoxCount; ++i) {
    const float at[3] = {kSavePointBoxes[i].m_afAt[0], 0.0f, kSavePointBoxes[i].m_afAt[2]};
    AppendInstance(nodes, PushStackNodeRecord(at, SectorRootRef(0), i + 1 < kSavePointBoxCount ? node(i + 1) : after,
                                              kKwnNullRef, SampleExtraGeometryRef(g_savePointGeometries[i])));
  }
  const KwnObjectRef altar = node(kSavePointAltarBox);

  KwnObjectRef kneel[kSavePointHeroes], entry[kSavePointHeroes];
  for (std::uint32_t i = 0; i < kSavePointHeroes; ++i) {
    kneel[i] = SavePointSpot(level, altar, kSavePointKneel[i], false);
    entry[i] = SavePointSpot(level, altar, kSavePointEntry[i], true);
  }
  kwn::KwnBytes component;
  component.NullRef().NullRef().NullRef().F32(1.0f);
  for (float f : kSavePointBox) component.F32(f);
  const KwnObjectRef cpnt = MakeKwnObjectRef(
      kFamilyComponent, kSavePointCpntClass,
      level.AppendCreated(kFamilyComponent, kSavePointCpntClass, component.Take()));

  // The kneel: the heroes' crouched start pose, the first entry of a one-row table of its own.
  kwn::KwnBytes table;
  table.U32(1).U32(1).U32(HeroJumpAnimationRow()[0]).U32(0).U8(0);
  const KwnObjectRef kneelTable = MakeKwnObjectRef(
      kFamilyDictionary, kCharacterTableClass,
      level.AppendCreated(kFamilyDictionary, kCharacterTableClass, table.Take()));

  // In the awake chain after the last linked beacon, taking its follower.
  kwn::Bytes& last = beacons.m_InstanceData.back();
  KwnObjectRef next = kKwnNullRef;
  std::memcpy(&next, last.data() + 8, sizeof next);
  const KwnObjectRef self = MakeKwnObjectRef(kFamilyHook, kSavePointHookClass, 0);
  const kwn::Bytes link = kwn::KwnBytes().Ref(self).Take();
  std::memcpy(last.data() + 8, link.data(), link.size());

  kwn::KwnBytes out;
  out.Append(kwn::HookRecord({0, 0, MakeKwnObjectRef(kFamilyHook, kAirlockHookClass, 0)}, kKwnNullRef, kKwnNullRef,
                             altar));
  out.NullRef();  // fade node
  out.U8(kSavePointHeroes);
  for (std::uint32_t i = 0; i < kSavePointHeroes; ++i) out.Ref(kneelTable);
  out.NullRef();                                                      // altar animations
  out.U32((1u << kSavePointHeroes) - 1);                              // the whole team takes part
  out.NullRef();                                                      // sounds
  out.Ref(platform);
  out.NullRef();
  for (float f : {0.0f, kSavePointCloseDelay, kSavePointRadius, kSavePointCurveHeight, kSavePointCurveIn,
                  kSavePointCurveOut, 1.0f, kSavePointLeaveDelay})
    out.F32(f);
  out.U8(kSavePointMinimumAlpha);
  out.U32(0).U32(0);  // event lists
  for (KwnObjectRef spot : kneel) out.Ref(spot);
  for (KwnObjectRef spot : entry) out.Ref(spot);
  out.NullRef();                            // spare
  out.Ref(Logic(kSpawnPointClass, 0));      // level 1's spawn point
  out.Ref(cpnt);
  out.U8(kSavePointHeroes);  // the whole team in place before any kneels
  out.NullRef();             // no sequences
  out.U8(0);                 // straight exit
  out.NullRef();             // no camera of its own
  out.F32(0.0f);
  level.Class(kFamilyHook, kSavePointHookClass) = kwn::Created(1, 1, {out.Take()});

  // The airlock after the save point in the awake chain.
  const KwnObjectRef platformNodes[2] = {node(kAirlockFirstBox), node(kAirlockFirstBox + 1)};
  if (!level.Class(kFamilyHook, kAirlockHookClass).m_InstanceData.empty()) {
    std::fprintf(stderr, "samplegame: the airlock is already in place\n");
    return false;
  }
  kwn::Bytes airlock = AirlockRecord(level, next, platformNodes, node(kAirlockFirstBox + 2));
  if (airlock.empty()) return false;
  level.Class(kFamilyHook, kAirlockHookClass) = kwn::Created(1, 1, {std::move(airlock)});
  return true;
}

const char* SavePointScript() {
  // The fixed views look north: Up walks north, onto the platform.
  return "30 key down Up\n"
         "75 key up Up\n";
}

}  // namespace sample
