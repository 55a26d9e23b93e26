#include "tools/samplegame/sample_hammer.h"

#include "tools/samplegame/cameras.h"
#include "tools/samplegame/hammer_props.h"
#include "tools/samplegame/sample_jump.h"

namespace sample {

namespace {

constexpr std::uint32_t kHammerSingleClass = 492;
constexpr std::uint32_t kHammerNoSector = 0xFF;

void HammerVector(kwn::KwnBytes& out, float x, float y, float z) { out.F32(x).F32(y).F32(z); }

// A single action that succeeds when `action` is pressed and let go again inside an endless window.
kwn::Bytes HammerTapRecord(std::uint16_t number, std::uint32_t action) {
  kwn::KwnBytes out;
  out.U16(number).NullRef().U8(0).NullRef().NullRef();
  out.I32(-1).I32(-1).U8(0).U32(0);
  out.F32(0.0f).F32(1000.0f).F32(0.0f).F32(0.0f).NullRef().NullRef();
  out.U32(action).U8(128).U8(255);
  return out.Take();
}

}  // namespace

void AddSampleHammer(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager) {
  constexpr std::uint32_t kStages = 3;
  for (std::uint32_t stage = 0; stage < kStages; ++stage)
    manager.m_Targets[kHammerEventIndex * kStages + stage] = 1500.0f + 300.0f * static_cast<float>(stage);
  const float* p = kHammerThrow;
  kwn::KwnBytes b;
  // The hook: flags, an owner sector the level never announces (the stage's preparation takes the
  // heroes and blocks), the next awake hook (the jump), no member link or node.
  b.U32(0).U32(kHammerNoSector).Ref(JumpHookRef()).NullRef().NullRef().NullRef();
  HammerVector(b, p[0], p[1], p[2]);                         // the throw position
  HammerVector(b, p[0] + 5.0f, p[1] + 2.5f, p[2] + 7.0f);    // start view: eye
  HammerVector(b, p[0] - 2.0f, p[1] + 1.2f, p[2]);           // and look-at (z: the thrower's)
  HammerVector(b, p[0] - 8.0f, p[1] + 6.0f, p[2] + 14.0f);   // follow view: eye
  HammerVector(b, 0.0f, 0.0f, 0.0f);                         // look-at: the hammer
  HammerVector(b, p[0] - 22.0f, p[1] + 8.0f, p[2] + 14.0f);  // result view: eye
  HammerVector(b, p[0] - 60.0f, p[1], p[2]);                 // and look-at
  // Result delay, result camera speed, tilt rate and factor, flight speed and turn, the swing
  // sound's threshold and volumes, the drift (a, b), the arc (c, k), the foul line.
  b.F32(1.0f).F32(20.0f).F32(30.0f).F32(0.2f).F32(20.0f).F32(12.0f).F32(0.3f).F32(0.5f).F32(1.0f);
  b.F32(1.0f).F32(0.5f).F32(1.2f).F32(4.0f).F32(p[0] - 2.0f);
  b.F32(40.0f).F32(40.0f).F32(4.0f);                      // the landing box: depth, height, width
  b.F32(20.0f).F32(80.0f).F32(50.0f).F32(1.0f).F32(3.0f);  // distances, penalty, marker spins
  b.U8(1).F32(1.0f).F32(0.0f);                            // one attempt, walk step, reserved
  for (std::uint32_t stage = 0; stage < kStages; ++stage)  // swing speed and per point, window, tap, loss, strong
    b.F32(120.0f + 20.0f * stage).F32(60.0f).F32(40.0f - 5.0f * stage).F32(20.0f).F32(15.0f).F32(40.0f);
  for (int word = 0; word < 6; ++word) b.U32(0);
  for (int r = 0; r < 4 + 12; ++r) b.NullRef();  // no prop or thrower animations yet
  for (std::uint32_t slot = 0; slot < 8; ++slot) b.Ref(HammerHookNodeRef(slot));  // hammer_props.h's boxes
  b.Ref(MakeKwnObjectRef(kFamilyCamera, kFixTrackClass, kHammerCameraInstance));
  for (int r = 0; r < 1 + 1 + 3 + 2 + 1; ++r) b.NullRef();  // shake, effects, prompts, sounds
  for (int list = 0; list < 12; ++list) b.U32(0);
  b.NullRef().NullRef().F32(30.0f).F32(1000.0f).F32(70.0f).F32(40.0f);
  level.Class(kFamilyHook, kHammerHookClass) = kwn::Created(1, 1, {b.Take()});
  manager.m_EventHooks[kHammerEventIndex] = HammerHookRef();
}

void AddSampleHammerBlocks(kwn::LevelFile& level, std::vector<KwnObjectRef>* roots) {
  if (roots->size() <= kHammerPowerRoot) roots->resize(kHammerPowerRoot + 1, kKwnNullRef);
  const std::uint32_t index = level.AppendCreated(kFamilyLogic, kHammerSingleClass, HammerTapRecord(47, kHammerPowerAction));
  (*roots)[kHammerPowerRoot] = MakeKwnObjectRef(kFamilyLogic, kHammerSingleClass, index);
}

}  // namespace sample
