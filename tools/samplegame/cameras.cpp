#include "tools/samplegame/cameras.h"

#include <cmath>
#include <cstdio>

#include "core/math/math.h"
#include "core/objects/object.h"
#include "game/flow/sample_path.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/logic.h"

namespace sample {
namespace {

constexpr float kTwoPi = 6.2831853f;
// The picture's quad lies 2 units in front of the camera; the path runs just before it.
constexpr float kPathCentre[3] = {0.0f, 0.0f, 1.9f};

KwnObjectRef Ref(std::uint32_t family, std::uint32_t classId, std::uint32_t index = 0) {
  return MakeKwnObjectRef(family, classId, index);
}

// The camera base record: flags 0 (no eye adjustment), sets 0, far clip, field of view, eye, look-at, the next
// camera, profile 0, the fog record, no exit transition, no roll swing, no line-of-sight test.
kwn::KwnBytes CameraBase(const float (&eye)[3], const float (&look)[3], KwnObjectRef next) {
  kwn::KwnBytes out;
  out.U32(0).U8(0).U8(0).U8(0).F32(100.0f).F32(70.0f);
  for (const float f : eye) out.F32(f);
  for (const float f : look) out.F32(f);
  out.Ref(next).U8(0).Ref(Ref(kFamilyLogic, kFogDatasClass)).U8(0).U32(0).F32(0.0f).F32(0.0f).U8(0);
  return out;
}

CKVector3 PathPoint(std::uint32_t i) {
  const float a = kTwoPi * static_cast<float>(i % (kPathSamples - 1)) / static_cast<float>(kPathSamples - 1);
  return CKVector3(kPathCentre[0] + kPathRadius * std::cos(a), kPathCentre[1] + kPathRadius * std::sin(a),
                   kPathCentre[2]);
}

}  // namespace

float SamplePathLength() {
  return static_cast<float>(kPathSamples - 1) * 2.0f * kPathRadius * std::sin(kTwoPi * 0.5f / (kPathSamples - 1));
}

bool AddSampleCameras(kwn::LevelFile& level) {
  // Fog: grey-blue main fog from half the far clip, a thin background fog.
  level.Class(kFamilyLogic, kFogDatasClass) = kwn::Created(
      1, 1,
      {kwn::KwnBytes().U8(90).U8(100).U8(120).U8(0).F32(50.0f).F32(0.02f).U8(60).U8(70).U8(90).U8(0).F32(0.5f)
           .F32(100.0f).F32(0.01f).Take()});

  const float eye[3] = {0.0f, 1.0f, -3.0f}, look[3] = {0.0f, 0.0f, 2.0f};
  level.Class(kFamilyCamera, kFixTrackClass) =
      kwn::Created(1, 1, {CameraBase(eye, look, Ref(kFamilyCamera, kRigidTrackClass)).F32(1.0f).F32(0.0f).Take()});
  // Rigid: one up and four behind the hero, looking at its chest, 0.2 over the ground.
  level.Class(kFamilyCamera, kRigidTrackClass) = kwn::Created(
      1, 1,
      {CameraBase(eye, look, Ref(kFamilyCamera, kFreeCameraClass))
           .F32(0.0f).F32(1.0f).F32(-4.0f).F32(1.0f).F32(0.2f).Take()});
  // The free camera: no roll, a two-second glide one unit up.
  level.Class(kFamilyCamera, kFreeCameraClass) =
      kwn::Created(1, 1, {CameraBase(eye, look, kKwnNullRef).F32(0.0f).F32(2.0f).F32(0.0f).F32(1.0f).F32(0.0f).Take()});

  kwn::KwnBytes spline;
  spline.U8(4).F32(SamplePathLength()).F32(0.0f).U8(0).U32(0).U32(kPathSamples);
  for (std::uint32_t i = 0; i < kPathSamples; ++i) {
    const CKVector3 p = PathPoint(i);
    spline.F32(p.x).F32(p.y).F32(p.z);
  }
  level.Class(kFamilyLogic, kSampledSplineClass) = kwn::Created(1, 1, {spline.Take()});

  kwn::KwnBytes path;
  path.Ref(Ref(kFamilyLogic, kSampledSplineClass)).U32(2).F32(0.0f).F32(2.0f).F32(SamplePathLength() * 0.5f);
  for (std::uint32_t flag = 0; flag < 2; ++flag) path.RefList({PathFlagEventRef(flag)});
  path.U32(0);  // no roll keys
  level.Class(kFamilyLogic, kFlaggedPathClass) = kwn::Created(1, 1, {path.Take()});

  // The marker: the level's third movable (after the hero's node and the platform's).
  kwn::ClassEntry& movables = level.Class(kFamilySceneNode, kMovableClass);
  if (movables.m_InstanceData.size() != kSamplePathMarker) {
    std::fprintf(stderr, "samplegame: the path marker is to be movable %u, not %zu\n", kSamplePathMarker,
                 movables.m_InstanceData.size());
    return false;
  }
  std::vector<kwn::Bytes> records = movables.m_InstanceData;
  const CKVector3 start = PathPoint(0);
  records.push_back(kwn::MovableRecord(start.x, start.y, start.z));
  const auto count = static_cast<std::uint16_t>(records.size());
  movables = kwn::Created(count, count, records);
  return true;
}

}  // namespace sample
