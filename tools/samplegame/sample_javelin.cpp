#include "tools/samplegame/sample_javelin.h"

#include "tools/samplegame/sample_hammer.h"

#include <cstdio>

#include "tools/samplegame/cameras.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/sample_jump.h"
#include "tools/samplegame/scene.h"

namespace sample {

namespace {

constexpr std::uint32_t kJavelinNoSector = 0xFF;
// The javelin's node: the plain node appended last (see AddSampleJavelinNode).
std::uint32_t g_javelinNode = 0;
// The event camera: a free camera that does not glide (the event sets both its points), appended
// to the free cameras.
std::uint32_t g_javelinCamera = 0;

void JavelinVector(kwn::KwnBytes& out, float x, float y, float z) { out.F32(x).F32(y).F32(z); }

kwn::Bytes JavelinRecord(std::uint32_t node) {
  const float* s = kJavelinStart;
  kwn::KwnBytes b;
  // The hook: flags, an owner sector the level never announces (the heroes are taken at the
  // stage's preparation), the next awake hook (the jump), no member link or node.
  b.U32(0).U32(kJavelinNoSector).Ref(HammerHookRef()).NullRef().NullRef().NullRef();
  b.U8(1);  // one attempt
  b.Ref(MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, node));
  for (int r = 0; r < 6; ++r) b.NullRef();  // no marker figure, flash, dial or needle
  JavelinVector(b, s[0], s[1], s[2]);
  JavelinVector(b, 1.0f, 0.0f, 0.0f);
  // Foul distance, run speeds (least, base top, gain), best angle, tolerance, slow motion 50%.
  b.F32(kJavelinFoulDistance).F32(8.0f).F32(12.0f).F32(1.0f).U8(40).U8(15).U8(50);
  // Dial scale, launch factor, gravity, least range, lane width, ring spacing, -, ring radius,
  // flash fade, flight lead time.
  for (float f : {1.0f, 1.5f, 9.8f, 2.0f, 1.5f, 0.3f, 0.0f, 0.6f, 0.5f, 0.1f}) b.F32(f);
  JavelinVector(b, 3.0f, 0.0f, 3.0f);  // the marker's start offset, speed, arrival radius
  b.F32(2.0f).F32(0.5f);
  b.Ref(MakeKwnObjectRef(kFamilyCamera, kFreeCameraClass, g_javelinCamera));
  // Camera: target height, height, orbit radius, yaw from 160 to 200 (behind the thrower).
  b.F32(1.5f).F32(s[1] + 3.0f).F32(6.0f).U8(160).U8(200);
  JavelinVector(b, s[0] - 3.0f, s[1] + 2.5f, s[2] - 6.0f);  // the run view's point and tilt
  b.U8(10);
  b.F32(2.0f).F32(3.0f).F32(6.0f);  // stop margin, look-ahead at the start and at the foul line
  JavelinVector(b, -2.0f, 1.5f, -4.0f);  // aim view
  // Flight view: in the javelin's frame (its rows at, right and up as x, y and z; at points back
  // along the flight, up to its side) 0.5 behind, 1 above and 4 to the side, looking at it.
  JavelinVector(b, 0.5f, 1.0f, 4.0f);
  b.F32(0.0f).F32(60.0f);
  JavelinVector(b, -4.0f, 3.0f, -6.0f);  // landing view: start, end, speed, target height
  JavelinVector(b, 4.0f, 3.0f, -6.0f);
  b.F32(2.0f).F32(0.5f);
  JavelinVector(b, -3.0f, 2.0f, -5.0f);  // foul view
  for (int stage = 0; stage < 3; ++stage)  // sequence time, run acceleration, angle speed, drift, slow-down
    b.F32(3.0f).F32(1.0f).U16(static_cast<std::uint16_t>(60 + 10 * stage)).F32(4.0f).F32(20.0f).F32(1.0f);
  b.U16(100);
  for (int r = 0; r < 12 + 2; ++r) b.NullRef();  // no animation sets
  b.F32(2.0f);                                    // final stride
  for (int r = 0; r < 9 + 1; ++r) b.NullRef();   // no particle nodes, no prompt effect
  for (int list = 0; list < 11; ++list) b.U32(0);
  b.NullRef().U8(0);  // no sounds, no icons
  JavelinVector(b, 0.0f, 0.8f, 0.0f);
  JavelinVector(b, 0.5f, -0.6f, 0.0f);
  b.NullRef().F32(0.06f).F32(0.08f).NullRef();
  for (float f : {20.0f, 12.0f, 2.0f, 6.0f, 10.0f}) b.F32(f);  // commentary thresholds
  return b.Take();
}

}  // namespace

void AddSampleJavelin(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager) {
  constexpr std::uint32_t kStages = 3, kEvents = 9;
  for (std::uint32_t stage = 0; stage < kStages; ++stage) {
    manager.m_Targets[kJavelinEventIndex * kStages + stage] = 300.0f + 100.0f * static_cast<float>(stage);  // points
    manager.m_Targets[kEvents * kStages + kJavelinEventIndex * kStages + stage] = 5.0f + 5.0f * stage;     // distance
  }
  level.Class(kFamilyHook, kJavelinHookClass) = kwn::Created(1, 1, {JavelinRecord(0)});
  manager.m_EventHooks[kJavelinEventIndex] = JavelinHookRef();
}

bool AddSampleJavelinNode(kwn::LevelFile& level) {
  if (!LevelHasScene(level)) {
    std::fprintf(stderr, "samplegame: the javelin's node has no scene\n");
    return false;
  }
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  g_javelinNode = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const KwnObjectRef javelin = MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, g_javelinNode);
  const KwnObjectRef after = InsertAfterZoneNode(level, javelin);
  // At the runway's start, frozen (hidden) until the event shows it; no geometry.
  const float* s = kJavelinStart;
  kwn::KwnBytes node;
  node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  node.F32(s[0]).F32(s[1]).F32(s[2]).U32(0);
  node.Ref(SectorRootRef(0)).U32(0x4).U8(255).Ref(after).NullRef();
  node.NullRef().F32(1.0f);  // no geometry
  level.AppendCreated(kFamilySceneNode, kSceneNodeClass, node.Take());
  kwn::ClassEntry& cameras = level.Class(kFamilyCamera, kFreeCameraClass);
  g_javelinCamera = static_cast<std::uint32_t>(cameras.m_InstanceData.size());
  const float origin[3] = {0.0f, 0.0f, 0.0f}, look[3] = {0.0f, 0.0f, 1.0f};
  AppendInstance(cameras, SampleCameraBase(origin, look).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).Take());
  level.Class(kFamilyHook, kJavelinHookClass) = kwn::Created(1, 1, {JavelinRecord(g_javelinNode)});
  return true;
}

}  // namespace sample
