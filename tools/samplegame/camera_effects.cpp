#include "tools/samplegame/camera_effects.h"
#include "tools/samplegame/sample_ids.h"

#include <cstdio>

#include "core/objects/object.h"
#include "game/flow/sample_path.h"
#include "tests/support/logic_kwn_writer.h"
#include "tests/support/quake_records.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/logic.h"

namespace sample {
namespace {

constexpr std::uint32_t kBeaconClass = 22;         // family 2: CKCameraBeacon
constexpr std::uint32_t kShakeHookClass = 136;     // family 2: CKHkLaunchQuakeCamera
constexpr std::uint32_t kShakeLauncherClass = 42;  // family 6: CKQuakeCameraLauncher
// The picture's quad stands 2 in front of the origin (cameras.cpp); the zone is the strip of floor
// before it, 6 either side, up to 3 back (it leaves out the hole and the content view's place).
constexpr float kPictureZ = 2.0f;
constexpr float kZoneHalf = 6.0f;
constexpr float kZoneBack = 3.0f;

}  // namespace

KwnObjectRef AppendSwayShake(kwn::LevelFile& level, float duration, float degrees, float frequency) {
  const std::uint32_t curve =
      level.AppendCreated(kFamilyComponent, kSinCurveClass, kwn::SwayCurveRecord(duration, frequency));
  const std::uint32_t quake = level.AppendCreated(
      kFamilyLogic, kQuakeClass,
      kwn::SwayQuakeRecord(duration, degrees, MakeKwnObjectRef(kFamilyComponent, kSinCurveClass, curve)));
  const std::uint32_t updater = level.AppendCreated(
      kFamilyComponent, kQuakeUpdaterClass, kwn::QuakeUpdaterRecord(MakeKwnObjectRef(kFamilyLogic, kQuakeClass, quake)));
  return MakeKwnObjectRef(kFamilyComponent, kQuakeUpdaterClass, updater);
}

KwnObjectRef ShakeHookRef() { return MakeKwnObjectRef(kFamilyHook, kShakeHookClass, 0); }
KwnObjectRef ShakeLauncherRef() { return MakeKwnObjectRef(kFamilyComponent, kShakeLauncherClass, 0); }
KwnObjectRef CameraBeaconRef() { return MakeKwnObjectRef(kFamilyHook, kBeaconClass, 0); }

void AddSampleCameraEffects(kwn::LevelFile& level, kwn::CameraServiceSpec* service, KwnObjectRef nextAwake) {
  // Every transition type: the eye gathers speed at 60 u/s^2 up to the camera's own eye speed + 30 u/s.
  for (auto& speeds : service->m_aafTransitionSpeeds) {
    speeds[0] = 60.0f;
    speeds[1] = 30.0f;
    speeds[2] = 60.0f;
  }

  // The target follows the hero's height changes in the air through a spring near critical damping.
  service->m_fDampingStiffness = 40.0f;
  service->m_fDampingDamping = 12.0f;

  // The shake: a 0.8 s roll of 4 degrees at 6 Hz, dying out; its updater is the row's key.
  const KwnObjectRef updaterRef = AppendSwayShake(level, 0.8f, 4.0f, 6.0f);
  service->m_ShakeRows.push_back({updaterRef, {updaterRef}});
  // The launcher: no source node (full weight wherever the eye is).
  level.Class(kFamilyComponent, kShakeLauncherClass) = kwn::Created(
      1, 1, {kwn::KwnBytes().Ref(updaterRef).NullRef().F32(5.0f).F32(50.0f).U8(0).Take()});
  level.Class(kFamilyHook, kShakeHookClass) = kwn::Created(
      1, 1,
      {kwn::KwnBytes()
           .Append(kwn::HookRecord({0, 0, kKwnNullRef}, kKwnNullRef, kKwnNullRef, kKwnNullRef))
           .Ref(MakeKwnObjectRef(kFamilyComponent, kShakeLauncherClass, 0))
           .U8(0)
           .Take()});

  // The beacon: no node of its own (its point is the zone offset, at the picture), its zone a box
  // round it; active from the start, priority 1, aimed at after 0.5 s inside; every heading faces
  // it (limit below -1).
  const std::uint32_t zone = level.AppendCreated(
      kFamilyLogic, kGeometryClass,
      kwn::BoxRecord({kZoneHalf, 4.0f, kPictureZ - 0.5f}, {-kZoneHalf, -1.0f, -kZoneBack}));
  kwn::KwnBytes beacon;
  beacon.Append(kwn::HookRecord({0, 0, nextAwake}, kKwnNullRef, kKwnNullRef, kKwnNullRef));
  beacon.U8(0x1).U8(1).Ref(MakeKwnObjectRef(kFamilyLogic, kGeometryClass, zone));
  beacon.F32(0.0f).F32(1.0f).F32(kPictureZ).F32(-2.0f).U8(0).F32(0.5f);
  beacon.RefList({Logic(kComparedClass, kBeaconAimValue)}).RefList({Logic(kComparedClass, kBeaconAimValue + 1)});
  level.Class(kFamilyHook, kBeaconClass) = kwn::Created(1, 1, {beacon.Take()});
}

bool AddBeaconAimLogic(kwn::LevelFile& level) {
  kwn::ClassEntry& triggers = level.Class(kFamilyLogic, kTriggerClass);
  kwn::ClassEntry& compared = level.Class(kFamilyLogic, kComparedClass);
  kwn::ClassEntry& comparators = level.Class(kFamilyLogic, kComparatorClass);
  if (triggers.m_InstanceData.size() != kBeaconAimTrigger || compared.m_InstanceData.size() != kBeaconAimValue ||
      comparators.m_InstanceData.size() != kBeaconAimValue) {
    std::fprintf(stderr, "samplegame: the beacon's aim lists expect trigger %u and value %u, not %zu and %zu\n",
                 kBeaconAimTrigger, kBeaconAimValue, triggers.m_InstanceData.size(), compared.m_InstanceData.size());
    return false;
  }
  // Each list's event, tested against true, sends the sample hook 0 (aimed) or 1 (left).
  for (std::uint32_t i = 0; i < 2; ++i)
    AppendHookMessageTrigger(level, kBeaconAimTrigger + i, kBeaconAimValue + i, kBeaconAimValue + i,
                             kMsgSampleBeaconAim, i);
  return true;
}

}  // namespace sample
