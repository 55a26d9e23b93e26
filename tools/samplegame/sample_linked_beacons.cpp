#include "tools/samplegame/sample_linked_beacons.h"

#include <cstdio>
#include <cstring>

#include "core/objects/object.h"
#include "tools/samplegame/collision.h"
#include "tools/samplegame/sample_crumbling_ledge.h"
#include "tools/samplegame/sample_ids.h"

namespace sample {
namespace {

// Options: take the hero (4) and turn a held follower towards the leader (8).
constexpr std::uint32_t kGuideOptions = (1u << 4) | (1u << 8);
constexpr std::uint8_t kGuidedHero = 1;
constexpr std::uint8_t kGuidePlaced = 4;  // move mode: placed at the point at once
constexpr float kGuideCaptureRadius = 1.5f, kGuideArrivalRadius = 0.5f;

KwnObjectRef GuideBeaconRef(std::uint32_t index) {
  return MakeKwnObjectRef(kFamilyHook, kLinkedBeaconHookClass, index);
}

kwn::Bytes GuideBeaconRecord(std::uint32_t index, KwnObjectRef next, KwnObjectRef hold) {
  const float* at = kLinkedBeaconPoints[index];
  kwn::KwnBytes out;
  out.Append(kwn::HookRecord({kGuideOptions, 0, next}, kKwnNullRef, kKwnNullRef, kKwnNullRef));
  out.F32(at[0]).F32(at[1]).F32(at[2]).F32(-1.0f).F32(0.0f).F32(0.0f);  // facing west, to the leader's way
  out.F32(0.0f).U8(kGuidedHero).U8(kGuidePlaced);
  out.NullRef();  // far link
  if (index + 1 < kLinkedBeaconCount) out.Ref(GuideBeaconRef(index + 1)); else out.NullRef();
  // Only the first takes the hero by its zone; the others are handed it.
  out.F32(index == 0 ? kGuideCaptureRadius : 0.0f).F32(kLinkedBeaconNearRadius).F32(0.0f).F32(360.0f).F32(100.0f);
  for (int i = 0; i < 5; ++i) out.U32(0);  // event lists
  out.NullRef();                            // camera sector
  out.NullRef().U8(0).F32(0.8f);            // no start sequence
  out.U32(1).Ref(hold);
  out.U32(0);  // no triggers
  out.U8(0).F32(0.0f).U8(1).F32(0.0f).F32(0.0f).F32(0.0f).F32(kGuideArrivalRadius);
  out.NullRef().NullRef();  // input icon, sounds
  return out.Take();
}

}  // namespace

kwn::MeshRecord LinkedBeaconsGround() {
  return SampleGroundRect(kBeaconsX0, kBeaconsZ0, kBeaconsX1, kBeaconsZ1, 0.0f, 0);
}

bool AddSampleLinkedBeacons(kwn::LevelFile& level) {
  kwn::ClassEntry& ledges = level.Class(kFamilyHook, kLedgeHookClass);
  if (ledges.m_InstanceData.empty() || ledges.m_InstanceData[0].size() < 12) {
    std::fprintf(stderr, "samplegame: the linked beacons find no crumbling ledge to follow\n");
    return false;
  }
  // The step every beacon plays: it loops and has no animation, so it holds the hero.
  kwn::KwnBytes step;
  step.U8(1).F32(0.0f).U32(0).U8(0).U8(0).NullRef().NullRef();
  const KwnObjectRef hold = MakeKwnObjectRef(
      kFamilyLogic, kLinkedBeaconSeqClass, level.AppendCreated(kFamilyLogic, kLinkedBeaconSeqClass, step.Take()));

  // The beacons take the ledge's place in the awake chain and its follower after the last.
  KwnObjectRef next = kKwnNullRef;
  std::memcpy(&next, ledges.m_InstanceData[0].data() + 8, sizeof next);
  if (!level.Class(kFamilyHook, kLinkedBeaconHookClass).m_InstanceData.empty()) {
    std::fprintf(stderr, "samplegame: the linked beacons are already in place\n");
    return false;
  }
  for (std::uint32_t i = 0; i < kLinkedBeaconCount; ++i)
    level.AppendCreated(kFamilyHook, kLinkedBeaconHookClass,
                        GuideBeaconRecord(i, i + 1 < kLinkedBeaconCount ? GuideBeaconRef(i + 1) : next, hold));
  // (The ledge's entry is looked up again: appending may have grown the family's list.)
  const kwn::Bytes link = kwn::KwnBytes().Ref(GuideBeaconRef(0)).Take();
  std::memcpy(level.Class(kFamilyHook, kLedgeHookClass).m_InstanceData[0].data() + 8, link.data(), link.size());
  return true;
}

const char* GuidesScript() {
  // Hero 0 walks about 0.096 a frame: from x = -42 east past the last beacon (x = -20).
  return "30 key down Left\n"
         "300 key up Left\n";
}

}  // namespace sample
