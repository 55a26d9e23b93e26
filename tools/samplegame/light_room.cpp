#include "tools/samplegame/light_room.h"

#include <cmath>

#include "tests/support/light_kwn_writer.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/lights.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/scene.h"

namespace sample {
namespace {

// The plain nodes: lamp, mirror, receptacle (sector 0's children), the mirror's outgoing ray, then
// the receptacle's three stages (sector 0's children again).
enum LightRoomNode : std::uint32_t { kLampNode, kMirrorNode, kReceptacleNode, kOutgoingNode, kStageNode };
constexpr std::uint32_t kLightStages = 3;

struct LightRoomAxes {
  float up[3], at[3];
};

// A plain node without geometry: its up and at rows (right = up x at), position, parent, next, child.
kwn::Bytes LightRoomNodeRecord(const LightRoomAxes& axes, const float* pos, KwnObjectRef parent, KwnObjectRef next,
                               KwnObjectRef child) {
  const float* u = axes.up;
  const float* a = axes.at;
  const float right[3] = {u[1] * a[2] - u[2] * a[1], u[2] * a[0] - u[0] * a[2], u[0] * a[1] - u[1] * a[0]};
  kwn::KwnBytes node;
  for (const float* row : {right, u, a, pos}) node.F32(row[0]).F32(row[1]).F32(row[2]).U32(0);
  node.Ref(parent).U32(0).U8(255).Ref(next).Ref(child).NullRef().F32(1.0f);
  return node.Take();
}

}  // namespace

void AddSampleLightRoom(kwn::LevelFile& level, KwnObjectRef next) {
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  const auto first = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const auto node = [first](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first + i); };
  const KwnObjectRef after = InsertAfterZoneNode(level, node(kLampNode));
  constexpr float kHalf = 0.70710678f;
  const float origin[3] = {0.0f, 0.0f, 0.0f};
  // The lamp's beam runs east; the mirror's face (its up axis) looks back west and north, its
  // at axis against the beam at 45 degrees; the receptacle stands upright.
  const LightRoomAxes lamp{{1, 0, 0}, {0, 1, 0}}, upright{{0, 1, 0}, {0, 0, 1}};
  const LightRoomAxes mirror{{-kHalf, 0, kHalf}, {-kHalf, 0, -kHalf}};
  AppendInstance(nodes, LightRoomNodeRecord(lamp, kLightLamp, SectorRootRef(0), node(kMirrorNode), kKwnNullRef));
  AppendInstance(nodes, LightRoomNodeRecord(mirror, kLightMirror, SectorRootRef(0), node(kReceptacleNode),
                                            node(kOutgoingNode)));
  AppendInstance(nodes, LightRoomNodeRecord(upright, kLightReceptacle, SectorRootRef(0), node(kStageNode), kKwnNullRef));
  AppendInstance(nodes, LightRoomNodeRecord(upright, origin, node(kMirrorNode), kKwnNullRef, kKwnNullRef));
  // The stages stack above the receptacle, one 0.3 higher than the last.
  for (std::uint32_t i = 0; i < kLightStages; ++i) {
    const float at[3] = {kLightReceptacle[0], kLightReceptacle[1] + 0.3f * static_cast<float>(i + 1), kLightReceptacle[2]};
    const KwnObjectRef sibling = i + 1 < kLightStages ? node(kStageNode + i + 1) : after;
    AppendInstance(nodes, LightRoomNodeRecord(upright, at, SectorRootRef(0), sibling, kKwnNullRef));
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

  // The hooks: the lamp (on), the mirror's outgoing ray, the mirror, the receptacle.
  const KwnObjectRef lampRay = LightRoomFirstHookRef();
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
  level.Class(kFamilyHook, kLightRayClass) =
      kwn::Created(2, 2, {kwn::LightRayRecordBytes(hook(outRay, node(kLampNode)), lampBase, lampFields),
                          kwn::LightRayRecordBytes(hook(mirrorHook, node(kOutgoingNode)), outBase)});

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
  kwn::ReceptacleFields receptacle;
  receptacle.mainNode = node(kReceptacleNode);
  for (std::uint32_t i = 0; i < kLightStages; ++i) receptacle.stages.push_back({node(kStageNode + i), 0});
  level.Class(kFamilyHook, kLightReceptacleClass) =
      kwn::Created(1, 1, {kwn::ReceptacleRecordBytes(hook(next, node(kReceptacleNode)), receptacleBase, receptacle)});
}

}  // namespace sample
