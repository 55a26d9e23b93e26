#include "tools/samplegame/floor.h"

#include "tools/samplegame/collision.h"
#include "tools/samplegame/detect.h"

namespace sample {

namespace {

constexpr std::uint32_t kFloorDynamicGroundClass = 19;  // family 12: CDynamicGround
constexpr float kFloorPlatformRise = 1.0f;
constexpr float kFloorPlatformLeg = 4.0f;  // seconds a leg

}  // namespace

KwnObjectRef AddSampleFloor(kwn::LevelFile& level, KwnObjectRef next) {
  // Travel mode 2 from the start (flag bits 10-12); no marking, facing, tilt or snap.
  constexpr std::uint32_t kBackAndForth = 2u << 10;
  kwn::KwnBytes platform;
  platform.Append(kwn::HookRecord({kBackAndForth, 0, next}, kKwnNullRef, kKwnNullRef,
                                  MakeKwnObjectRef(kFamilySceneNode, kMovableClass, kPlatformNodeIndex)));
  platform.U8(1).Ref(MakeKwnObjectRef(kFamilyLogic, kFloorDynamicGroundClass, 0));
  platform.NullRef();  // no path curve: the straight segment
  const float speed = kFloorPlatformRise / kFloorPlatformLeg;
  // Walkable tilt, speed, wait, start easing, initial position, tilt gains, tilt response,
  // tilt limits, facing response, (unread), length, footprint half-length and half-width, end
  // easing, backward speed, alternate initial position.
  const float values[] = {90.0f, speed, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                          0.0f,  0.0f,  kFloorPlatformRise, 0.0f, 0.0f, 0.0f, speed, 0.0f};
  for (const float value : values) platform.F32(value);
  platform.U32(0);                                                  // sound id
  platform.F32(0.0f).F32(0.0f).F32(0.0f);                           // offset
  platform.F32(kPlatformX).F32(kPlatformLowY).F32(kPlatformZ);      // start point
  platform.F32(0.0f).F32(kFloorPlatformRise).F32(0.0f);             // travel vector: up
  platform.F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);                 // orientation
  platform.NullRef();                                               // no sounds
  platform.U32(0).U32(0);                                           // end and start events
  level.Class(kFamilyHook, kPlatformClass) = kwn::Created(1, 1, {platform.Take()});
  return SamplePlatformRef();
}

}  // namespace sample
