#pragma once
// The sample level's cameras and path: a fog record, a fixed track, two rigid
// tracks, a free camera, a follow camera and a passive path track chained in
// that order; the camera service's record with two sector modes. Mode 0 (the
// stand-in walk): a box holding the start with the free camera, a cylinder
// over sector 1's side with the rigid track, a one-shot sphere between them
// with the fixed track. Mode 1 (the walking hero): the light room's box (on
// only while a hero turns its mirror), the same box with the follow camera,
// the cylinder, a sphere whose passive path track slides along the spline, and
// the whole level with the chase view; mode 2 the light room's box and the
// chase view. A sampled spline of 40
// samples on a circle round the picture's quad with a flagged path over it
// (flag 0 two units along, flag 1 half way round) whose flags fire the
// compared values of logic.h; the marker node the sample hook walks along it.

#include <cstdint>

#include "core/math/math.h"
#include "tests/support/camera_records.h"
#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kFogDatasClass = 233;    // family 12: CKCameraFogDatas
constexpr std::uint32_t kFreeCameraClass = 1;    // family 7: CKCamera
constexpr std::uint32_t kRigidTrackClass = 2;    // family 7: CKCameraRigidTrack
constexpr std::uint32_t kFixTrackClass = 6;      // family 7: CKCameraFixTrack
constexpr std::uint32_t kPassivePathTrackClass = 10;  // family 7: CKCameraPassivePathTrack
constexpr std::uint32_t kFollowCameraClass = 12;      // family 7: CKCameraClassicTrack2
constexpr std::uint32_t kSampledSplineClass = 31;  // family 12: CKSpline4L
constexpr std::uint32_t kFlaggedPathClass = 23;    // family 12: CKFlaggedPath
constexpr std::uint32_t kCameraSectorClass = 8;    // family 12: CKCameraSector
constexpr std::uint32_t kCameraServiceClass = 3;   // family 1: CKSrvCamera
inline constexpr std::uint32_t kPathSamples = 40;
inline constexpr float kPathRadius = 1.0f;
// The follow camera's zoom stops {distance, height}: 0 nearest, 1 farthest, 2 resting.
inline constexpr float kFollowStops[6][2] = {{3.0f, 1.6f}, {8.0f, 3.5f}, {5.5f, 2.4f},
                                             {4.0f, 2.0f}, {5.5f, 2.4f}, {8.0f, 3.5f}};
// Look height: about the hero's head.
inline constexpr float kFollowLookHeight = 1.5f;
inline constexpr float kFollowTurnSpeed = 90.0f;  // degrees per second

// The light room's camera sector (sample_layout.h's room; first in sector modes 1 and 2, off until
// the room's orientable mirror switches it on) and its record naming the room's camera.
inline constexpr std::uint32_t kLightRoomCameraSector = 6;
inline KwnObjectRef LightRoomCameraSectorRef() { return MakeKwnObjectRef(kFamilyLogic, kCameraSectorClass, kLightRoomCameraSector); }
kwn::Bytes LightRoomCameraSectorRecord(KwnObjectRef camera);

// The camera service of a level: listed after the object-life service, with its record.
KwnObjectRef CameraServiceRef();
// A camera base record of the sample's look (no eye adjustment, no next camera, the far clip of 40).
kwn::KwnBytes SampleCameraBase(const float (&eye)[3], const float (&look)[3]);
// The same with its own far clip.
kwn::KwnBytes SampleCameraBaseFar(const float (&eye)[3], const float (&look)[3], float far);
// The sampled spline round the picture's quad.
KwnObjectRef SampleSplineRef();
void AddCameraService(kwn::LevelFile& level, const kwn::CameraServiceSpec& spec);

// The path's length: 39 equal chords of the circle.
float SamplePathLength();
// The path's first sample, where the marker starts.
CKVector3 SamplePathStart();
// Adds the records above; false (reported on stderr) when the level's
// movables are not as the marker expects.
bool AddSampleCameras(kwn::LevelFile& level);

}  // namespace sample
