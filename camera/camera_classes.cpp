/*
 * Makes the curve, path, fog, camera, sector, service and hook classes known to the class registry
 * in a single call.
 */
#include "camera/camera_classes.h"

#include "camera/body_tracks.h"
#include "camera/camera_beacon.h"
#include "camera/camera_fog_datas.h"
#include "camera/camera_sector.h"
#include "camera/camera_service.h"
#include "camera/camera_tracks.h"
#include "camera/curve.h"
#include "camera/flagged_path.h"
#include "camera/follow_camera.h"
#include "camera/path_tracks.h"
#include "camera/quake_camera_launcher.h"
#include "core/objects/class_registry.h"

// Each class is a template argument, so one added here needs its header among the includes above.
// The name is a separate literal: renaming a type does not change the string that goes with it,
// and the two have to be kept in step by hand. Every entry passes 1 as the first argument.
void RegisterCameraClasses() {
  RegisterClass<CKSpline4>(1, "CKSpline4");
  RegisterClass<CKSpline4L>(1, "CKSpline4L");
  RegisterClass<CKLine>(1, "CKLine");
  RegisterClass<CKFlaggedPath>(1, "CKFlaggedPath");
  RegisterClass<CKCameraFogDatas>(1, "CKCameraFogDatas");
  RegisterClass<CKCamera>(1, "CKCamera");
  RegisterClass<CKCameraRigidTrack>(1, "CKCameraRigidTrack");
  RegisterClass<CKCameraFixTrack>(1, "CKCameraFixTrack");
  RegisterClass<CKCameraAxisTrack>(1, "CKCameraAxisTrack");
  RegisterClass<CKCameraSpyTrack>(1, "CKCameraSpyTrack");
  RegisterClass<CKCameraPathTrack>(1, "CKCameraPathTrack");
  RegisterClass<CKCameraPassivePathTrack>(1, "CKCameraPassivePathTrack");
  RegisterClass<CKCameraBalistTrack>(1, "CKCameraBalistTrack");
  RegisterClass<CKCameraClassicTrack2>(1, "CKCameraClassicTrack2");
  RegisterClass<CKCameraFirstPersonTrack>(1, "CKCameraFirstPersonTrack");
  RegisterClass<CKCameraSector>(1, "CKCameraSector");
  RegisterClass<CKSrvCamera>(1, "CKSrvCamera");
  RegisterClass<CKCameraBeacon>(1, "CKCameraBeacon");
  RegisterClass<CKQuakeCameraLauncher>(1, "CKQuakeCameraLauncher");
  RegisterClass<CKHkLaunchQuakeCamera>(1, "CKHkLaunchQuakeCamera");
}
