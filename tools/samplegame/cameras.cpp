#include "tools/samplegame/cameras.h"

#include "tools/samplegame/sample_javelin.h"
#include "tools/samplegame/sample_frog.h"
#include "tools/samplegame/sample_race.h"
#include "tools/samplegame/sample_chariot.h"
#include "tools/samplegame/sample_jump.h"

#include <cmath>
#include <cstdio>

#include "core/math/math.h"
#include "core/objects/object.h"
#include "game/flow/sample_path.h"
#include "tools/samplegame/camera_effects.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/logic.h"
#include "tools/samplegame/sample_layout.h"

namespace sample {
namespace {

constexpr float kTwoPi = 6.2831853f;
// The picture's quad lies 2 units in front of the camera; the path runs just before it.
constexpr float kPathCentre[3] = {0.0f, 0.0f, 1.9f};

KwnObjectRef Ref(std::uint32_t family, std::uint32_t classId, std::uint32_t index = 0) {
  return MakeKwnObjectRef(family, classId, index);
}

// The view the sample's cameras give: 90 degrees across a 4:3 screen, fog from 3 units to the far clip at 9.
constexpr float kFieldOfView = 90.0f;
constexpr float kFogStart = 3.0f;
constexpr float kFarClip = 9.0f;
constexpr float kRigidFarClip = 40.0f;
// The rigid track's offset mode 1: the offset in world axes.
constexpr std::uint32_t CKCameraRigidWorldAxes = 1u << 18;
// Camera flags: the eye kept above the ground and out of walls.
constexpr std::uint32_t CKCameraKeepAboveGround = 1u << 12;
constexpr std::uint32_t CKCameraAdjustEye = 1u << 13;
constexpr float kSphereCentreX = 5.0f;
constexpr float kSphereRadius = 5.0f;

// The camera base record: flags (no eye adjustment), sets 0, far clip, field of view, eye, look-at, the next
// camera, profile 0, the fog record, no exit transition, no roll swing, no line-of-sight test.
kwn::KwnBytes CameraBase(const float (&eye)[3], const float (&look)[3], KwnObjectRef next, std::uint32_t flags = 0,
                         float far = kFarClip) {
  kwn::KwnBytes out;
  out.U32(flags).U8(0).U8(0).U8(0).F32(far).F32(kFieldOfView);
  for (const float f : eye) out.F32(f);
  for (const float f : look) out.F32(f);
  out.Ref(next).U8(0).Ref(Ref(kFamilyLogic, kFogDatasClass)).U8(0).U32(0).F32(0.0f).F32(0.0f).U8(0);
  return out;
}

// The smoothed cameras' spring presets, stiffness on every axis (each critically damped): 0 the
// event cameras' everyday follow (settles in about 0.7 s), 1 a slow drift, 2 the constrained
// cameras' firm hold, then from soft to almost rigid.
constexpr float kSpringStiffness[13] = {30.0f, 8.0f, 60.0f, 4.0f, 15.0f, 20.0f, 45.0f,
                                        80.0f, 120.0f, 160.0f, 240.0f, 320.0f, 480.0f};

CKVector3 PathPoint(std::uint32_t i) {
  const float a = kTwoPi * static_cast<float>(i % (kPathSamples - 1)) / static_cast<float>(kPathSamples - 1);
  return CKVector3(kPathCentre[0] + kPathRadius * std::cos(a), kPathCentre[1] + kPathRadius * std::sin(a),
                   kPathCentre[2]);
}

// The light room's sector: a box over the room, off until a hero turns the orientable mirror
// (the mirror switches it on and off), with the room's camera when it has one.
kwn::CameraSectorSpec LightRoomCameraSector(KwnObjectRef camera) {
  kwn::CameraSectorSpec room;
  room.m_u8Flags = 0;  // a box, not active
  room.m_afMax[0] = kLightRoomX1, room.m_afMax[1] = 10.0f, room.m_afMax[2] = kLightRoomZ1;
  room.m_afMin[0] = kLightRoomX0, room.m_afMin[1] = -10.0f, room.m_afMin[2] = kLightRoomZ0;
  if (camera != kKwnNullRef) room.m_Cameras = {camera};
  return room;
}

}  // namespace

float SamplePathLength() {
  return static_cast<float>(kPathSamples - 1) * 2.0f * kPathRadius * std::sin(kTwoPi * 0.5f / (kPathSamples - 1));
}

CKVector3 SamplePathStart() { return PathPoint(0); }

kwn::KwnBytes SampleCameraBaseFar(const float (&eye)[3], const float (&look)[3], float far) {
  return CameraBase(eye, look, kKwnNullRef, 0, far);
}

kwn::KwnBytes SampleCameraBase(const float (&eye)[3], const float (&look)[3]) {
  return CameraBase(eye, look, kKwnNullRef, 0, kRigidFarClip);
}

KwnObjectRef SampleSplineRef() { return Ref(kFamilyLogic, kSampledSplineClass); }

KwnObjectRef CameraServiceRef() { return MakeKwnObjectRef(kFamilyService, kCameraServiceClass, 0); }

void AddCameraService(kwn::LevelFile& level, const kwn::CameraServiceSpec& spec) {
  kwn::CameraServiceSpec full = spec;
  for (int i = 0; i < 13; ++i) kwn::SetCriticalSpring(&full, i, kSpringStiffness[i]);
  level.Class(kFamilyService, kCameraServiceClass) = kwn::Fetched(1, {kwn::CameraServiceRecord(full)});
}

kwn::Bytes LightRoomCameraSectorRecord(KwnObjectRef camera) { return kwn::CameraSectorRecord(LightRoomCameraSector(camera)); }

bool AddSampleCameras(kwn::LevelFile& level) {
  // Fog: the main fog from a third of the far clip, the renderer's defaults for the rest.
  level.Class(kFamilyLogic, kFogDatasClass) = kwn::Created(
      1, 1,
      {kwn::KwnBytes().U8(90).U8(100).U8(120).U8(0).F32(100.0f * kFogStart / kFarClip).F32(0.01f).U8(60).U8(70)
           .U8(90).U8(0).F32(0.01f).F32(100.0f).F32(100.0f).Take()});

  // The sphere's fixed camera stands 2 up and 4 before the sphere's centre and looks at the hero's chest.
  const float fixedEye[3] = {kSphereCentreX, 2.0f, -4.0f}, look[3] = {0.0f, 0.0f, 1.0f};
  level.Class(kFamilyCamera, kFixTrackClass) =
      kwn::Created(1, 1, {CameraBase(fixedEye, look, Ref(kFamilyCamera, kRigidTrackClass)).F32(1.0f).F32(0.0f).Take()});
  // Rigid, in world axes: 2.5 up and 6 east of the hero, looking at a point 1 above it and back
  // at the start side (its far clip reaches 40 units).
  const float origin[3] = {0.0f, 0.0f, 0.0f};
  // The second rigid track is the walking hero's chase view: 2.5 up and 6 behind it (-z), looking at a point 1 above it.
  level.Class(kFamilyCamera, kRigidTrackClass) = kwn::Created(
      2, 2,
      {CameraBase(origin, look, Ref(kFamilyCamera, kRigidTrackClass, 1), CKCameraRigidWorldAxes, kRigidFarClip)
           .F32(6.0f).F32(2.5f).F32(0.0f).F32(1.0f).F32(0.2f).Take(),
       CameraBase(origin, look, Ref(kFamilyCamera, kFreeCameraClass), CKCameraRigidWorldAxes)
           .F32(0.0f).F32(2.5f).F32(-6.0f).F32(1.0f).F32(0.2f).Take()});
  // The free camera: at the origin looking along +z, where the picture's quad is seen; it does not glide.
  level.Class(kFamilyCamera, kFreeCameraClass) = kwn::Created(
      1, 1,
      {CameraBase(origin, look, Ref(kFamilyCamera, kFollowCameraClass)).F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f)
           .F32(0.0f).Take()});
  // The follow camera behind the walking hero: kept out of walls and above the ground, turned with
  // Q and E (a quarter turn a second), zoomed between its stops with PageUp and PageDown.
  {
    kwn::KwnBytes follow = CameraBase(origin, look, Ref(kFamilyCamera, kPassivePathTrackClass),
                                      CKCameraAdjustEye | CKCameraKeepAboveGround, kRigidFarClip);
    // Zoom speed and acceleration, turn speed and acceleration.
    follow.F32(6.0f).F32(30.0f).F32(kFollowTurnSpeed).F32(100000.0f);
    for (int i = 0; i < 6; ++i) follow.F32(kFollowLookHeight);
    for (const auto& stop : kFollowStops) follow.F32(stop[0]).F32(stop[1]);
    // Auto-turn strength and rate, eye speed limit, ground clearance, zoom hold, idle time, look offset
    // scale, look radius, side limit, blend fall and rise rates.
    for (const float f : {0.2f, 0.5f, 8.0f, 0.3f, 1.0f, 3.0f, 0.5f, 5.0f, 1.0f, 1.0f, 1.0f}) follow.F32(f);
    level.Class(kFamilyCamera, kFollowCameraClass) = kwn::Created(1, 1, {follow.Take()});
  }
  // The passive path track: its eye slides along the spline to follow the hero's projection (mode 1),
  // 2 above the hero within 3 of the path, looking at its chest.
  {
    kwn::KwnBytes passive = CameraBase(origin, look, kKwnNullRef, 0, kRigidFarClip);
    passive.Ref(Ref(kFamilyLogic, kSampledSplineClass)).NullRef();
    // Look-ahead, look height, eye height, distance, minimum distance squared, spring stiffness,
    // damping, speed limit, eye height range, aim-ahead gain and rate, roll.
    for (const float f : {0.0f, 1.0f, 2.0f, 6.0f, 4.0f, 50.0f, 20.0f, 20.0f, 3.0f, 0.12f, 0.3f, 0.0f}) passive.F32(f);
    passive.U16(1).F32(2.0f);  // mode 1, follow speed
    level.Class(kFamilyCamera, kPassivePathTrackClass) = kwn::Created(1, 1, {passive.Take()});
  }

  // Sector 0: a box over the west side, where the walk starts; sector 1: a
  // cylinder over sector 1's side; sector 2: a one-shot sphere between them.
  kwn::CameraSectorSpec box;
  box.m_afMax[0] = 0.0f, box.m_afMax[1] = 20.0f, box.m_afMax[2] = 50.0f;
  box.m_afMin[0] = -100.0f, box.m_afMin[1] = -20.0f, box.m_afMin[2] = -50.0f;
  box.m_Cameras = {Ref(kFamilyCamera, kFreeCameraClass)};
  kwn::CameraSectorSpec cylinder;
  cylinder.m_u8Flags = 0x03 | (1u << 5);
  cylinder.m_afMax[0] = 90.0f, cylinder.m_afMax[1] = 20.0f, cylinder.m_afMax[2] = 40.0f;
  cylinder.m_afMin[0] = 10.0f, cylinder.m_afMin[1] = -20.0f, cylinder.m_afMin[2] = -40.0f;
  cylinder.m_Cameras = {Ref(kFamilyCamera, kRigidTrackClass)};
  kwn::CameraSectorSpec sphere;
  sphere.m_u8Flags = 0x03 | 0x10 | (2u << 5);
  sphere.m_afMax[0] = kSphereCentreX + kSphereRadius, sphere.m_afMax[1] = kSphereRadius;
  sphere.m_afMax[2] = kSphereRadius;
  sphere.m_afMin[0] = kSphereCentreX - kSphereRadius, sphere.m_afMin[1] = -kSphereRadius;
  sphere.m_afMin[2] = -kSphereRadius;
  sphere.m_Cameras = {Ref(kFamilyCamera, kFixTrackClass)};
  // Sector 3: the whole level, with the walking hero's chase view.
  kwn::CameraSectorSpec chase;
  chase.m_afMax[0] = 200.0f, chase.m_afMax[1] = 50.0f, chase.m_afMax[2] = 200.0f;
  chase.m_afMin[0] = -200.0f, chase.m_afMin[1] = -50.0f, chase.m_afMin[2] = -200.0f;
  chase.m_Cameras = {Ref(kFamilyCamera, kRigidTrackClass, 1)};
  // Sector 4: the start box with the follow camera; sector 5: the sphere with the passive path track.
  kwn::CameraSectorSpec followBox = box;
  followBox.m_Cameras = {Ref(kFamilyCamera, kFollowCameraClass)};
  kwn::CameraSectorSpec pathSphere = sphere;
  pathSphere.m_Cameras = {Ref(kFamilyCamera, kPassivePathTrackClass)};
  level.Class(kFamilyLogic, kCameraSectorClass) =
      kwn::Created(7, 7,
                   {kwn::CameraSectorRecord(box), kwn::CameraSectorRecord(cylinder), kwn::CameraSectorRecord(sphere),
                    kwn::CameraSectorRecord(chase), kwn::CameraSectorRecord(followBox),
                    kwn::CameraSectorRecord(pathSphere), kwn::CameraSectorRecord(LightRoomCameraSector({}))});
  // Mode 0 holds the first three sectors (the stand-in walk); mode 1 (the walking hero) the light
  // room's (only while a hero turns its mirror), the follow camera's box, the cylinder, the passive
  // path sphere and the chase sector; mode 2 the light room's and the chase sector (the walking
  // hero seen from a fixed offset, PLAYCORE_SAMPLE_CAMERA=chase).
  kwn::CameraServiceSpec service;
  service.m_FirstCamera = Ref(kFamilyCamera, kFixTrackClass);
  KwnObjectRef sectors[7];
  for (std::uint32_t i = 0; i < 7; ++i) sectors[i] = Ref(kFamilyLogic, kCameraSectorClass, i);
  service.m_Modes = {{sectors[0], sectors[1], sectors[2]},
                     {sectors[kLightRoomCameraSector], sectors[4], sectors[1], sectors[5], sectors[3]},
                     {sectors[kLightRoomCameraSector], sectors[3]}};
  service.m_StartTarget = HeroNodeRef();
  // The beacon leads bundle 0's awake hooks, before the race, the rope, the frog event and its
  // balls, the chariot race and its two chariots, the arena, the javelin, the hammer, the jump and
  // the sample hook 0 (class 2000).
  AddSampleCameraEffects(level, &service, RaceHookRef());
  AddCameraService(level, service);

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
