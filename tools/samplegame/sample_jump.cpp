#include "tools/samplegame/sample_jump.h"

#include <vector>

#include "tools/samplegame/cameras.h"
#include "tools/samplegame/circuits.h"
#include "tools/samplegame/sample_hammer.h"
#include "tools/samplegame/sample_ids.h"

namespace sample {

namespace {

constexpr std::uint32_t kSequentialClass = 393, kSingleClass = 492;
constexpr std::uint32_t kActionLeft = 10, kActionRight = 11, kActionUp = 12;
constexpr std::uint8_t kNoRelease = 1u << 4;
constexpr std::uint32_t kTakeOffRoot = 8, kRunRoot = 28, kBounceRoots[3] = {30, 31, 32};
constexpr float kForever = 1000.0f;  // a window no attempt outlasts
constexpr std::uint32_t kNoSector = 0xFF;

// A single action that succeeds as soon as `action` is pressed (no release asked) inside the window.
kwn::Bytes PressRecord(std::uint16_t number, KwnObjectRef parent, std::uint32_t action) {
  kwn::KwnBytes out;
  out.U16(number).Ref(parent).U8(0).NullRef().NullRef();
  out.I32(-1).I32(-1).U8(kNoRelease).U32(0);
  out.F32(0.0f).F32(kForever).F32(0.0f).F32(0.0f).NullRef().NullRef();
  out.U32(action).U8(128).U8(255);
  return out.Take();
}

// A root sequence of `children` whose result value is `result`.
kwn::Bytes SequenceRecord(std::uint16_t number, const std::vector<KwnObjectRef>& children, float result) {
  kwn::KwnBytes out;
  out.U16(number).NullRef().U8(0).NullRef().NullRef();
  out.I32(-1).I32(-1).U32(0).U8(0).U32(0);
  out.U32(static_cast<std::uint32_t>(children.size()));
  for (KwnObjectRef child : children) out.Ref(child);
  out.F32(result).F32(0.0f).F32(0.0f);
  for (int anchor = 0; anchor < 6; ++anchor) out.NullRef();
  return out.Take();
}

void Vector(kwn::KwnBytes& out, float x, float y, float z) { out.F32(x).F32(y).F32(z); }

}  // namespace

void AddSampleJump(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager) {
  constexpr std::uint32_t kStages = 3, kEvents = 9;
  for (std::uint32_t stage = 0; stage < kStages; ++stage) {
    manager.m_Targets[kJumpEventIndex * kStages + stage] = 60.0f + 20.0f * static_cast<float>(stage);  // points
    manager.m_Targets[kEvents * kStages + kJumpEventIndex * kStages + stage] = 2.0f + stage;           // distance
  }
  const float* s = kJumpStart;
  kwn::KwnBytes b;
  // The hook: flags, owner, the next awake hook (the sample hook 0), no member link or node. Its
  // owner is a sector the level never announces: activation would take the heroes from the walk at
  // the level's start, so the jump takes them when its stage is prepared.
  b.U32(0).U32(kNoSector).Ref(MakeKwnObjectRef(kFamilyHook, kSampleHookClass, 0)).NullRef().NullRef().NullRef();
  b.NullRef().NullRef();                                     // no aiming marker, no arrow
  b.U8(1).F32(kJumpLine).F32(0.5f);                          // one attempt; the line and its allowance
  Vector(b, s[0], s[1], s[2]);
  Vector(b, 1.0f, 0.0f, 0.0f);
  // Flight at full speed, recovery, run speeds; angle tolerance, ideal and loss; swing hold time,
  // zone, run-out, gravity, the slow motion's distance before the line and its scale.
  b.F32(100.0f).F32(0.25f).F32(8.0f).F32(12.0f).U8(10).U8(35).U8(20);
  b.F32(0.5f).F32(kJumpZone).F32(20.0f).F32(9.8f).F32(1.5f).F32(0.5f);
  for (int stage = 0; stage < 3; ++stage)  // run gain, swing speed, bounce impulse, push, its time, cooldown, drag
    b.F32(1.5f).U16(static_cast<std::uint16_t>(60 + 10 * stage)).F32(2.5f).F32(1.0f).F32(0.25f).F32(0.4f).F32(2.0f);
  b.U16(100).Ref(MakeKwnObjectRef(kFamilyCamera, kFixTrackClass, 0));
  Vector(b, s[0] - 2.0f, s[1] + 2.5f, s[2] - 7.0f);  // the camera at the start
  Vector(b, s[0] + kJumpLine, s[1] + 2.5f, s[2] - 7.0f);  // and at the take-off
  b.F32(1.5f).U8(10).F32(2.0f).F32(3.0f).F32(1.0f).F32(2.0f).F32(4.0f).F32(7.0f);
  for (int r = 0; r < 12 + 5; ++r) b.NullRef();  // no animation sets, no particles
  b.F32(8.0f);                                    // the record distance
  for (int list = 0; list < 10; ++list) b.U32(0);
  b.U32(2).F32(0.0f).F32(1.0f).F32(1.0f).F32(0.6f);  // the bounce time scale: 1, then 0.6 at the flight's end
  b.NullRef().U8(0);                                  // no sounds, no prompt icons
  Vector(b, 0.0f, 0.0f, 0.0f);
  b.NullRef();
  Vector(b, 0.0f, 0.0f, 0.0f);
  b.NullRef().F32(0.5f).F32(0.25f).NullRef().F32(6.0f);
  level.Class(kFamilyHook, kJumpHookClass) = kwn::Created(1, 1, {b.Take()});
  manager.m_EventHooks[kJumpEventIndex] = JumpHookRef();
}

void AddSampleJumpBlocks(kwn::LevelFile& level) {
  const auto single = [&](std::uint16_t number, KwnObjectRef parent, std::uint32_t action) {
    return MakeKwnObjectRef(kFamilyLogic, kSingleClass,
                            level.AppendCreated(kFamilyLogic, kSingleClass, PressRecord(number, parent, action)));
  };
  const auto sequenceIndex = static_cast<std::uint32_t>(level.Class(kFamilyLogic, kSequentialClass).m_InstanceData.size());
  const KwnObjectRef run = MakeKwnObjectRef(kFamilyLogic, kSequentialClass, sequenceIndex);
  const KwnObjectRef left = single(41, run, kActionLeft), right = single(42, run, kActionRight);
  level.AppendCreated(kFamilyLogic, kSequentialClass, SequenceRecord(40, {left, right}, 1.0f));

  std::vector<KwnObjectRef> roots(kBounceRoots[2] + 1, kKwnNullRef);
  for (std::uint32_t r = 0; r < 3; ++r) roots[r] = MakeKwnObjectRef(kFamilyLogic, kSequentialClass, r);  // the circuits'
  roots[kTakeOffRoot] = single(43, kKwnNullRef, kJumpTakeOffAction);
  roots[kRunRoot] = run;
  for (std::uint32_t set = 0; set < 3; ++set)
    roots[kBounceRoots[set]] = single(static_cast<std::uint16_t>(44 + set), kKwnNullRef, kActionUp);
  AddSampleHammerBlocks(level, &roots);
  kwn::KwnBytes service;
  service.U32(0).U32(0).U32(static_cast<std::uint32_t>(roots.size()));
  for (KwnObjectRef root : roots) service.Ref(root);
  service.F32(1.0f);
  level.Class(kFamilyService, kInputServiceClass) = kwn::Fetched(1, {service.Take()});
}

}  // namespace sample
