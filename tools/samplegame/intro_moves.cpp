#include "tools/samplegame/intro_moves.h"
#include "tools/samplegame/sample_ids.h"

#include <cstdio>

#include "game/flow/sample_path.h"
#include "tools/samplegame/cameras.h"
#include "tools/samplegame/logic.h"
#include "tools/samplegame/node_effects.h"

namespace sample {

namespace {

// Family 8 bloc classes.
constexpr std::uint32_t kGroupClass = 7, kParticleClass = 12, kStartEventClass = 25, kPauseClass = 29,
                        kTeleportClass = 30, kFlaggedPathBlocClass = 5;
constexpr std::uint32_t kSceneDataClass = 42;        // family 12: CKCinematicSceneData
constexpr std::uint32_t kActorHook = 1;              // the spinning cube's hook
// Node flags: 1 updated every frame, 4 follows links; bloc bits: 7 (particles: burst; flagged path: turn with it).
constexpr std::uint32_t kUpdated = 1u << 1, kFollows = 1u << 4, kBit7 = 1u << 7;
constexpr std::uint32_t kTrueValue = 1;  // compared value 1: the boolean constant
// Link-table entries after the AND door.
enum : std::uint16_t { kPause, kGroup, kTeleport, kWalk, kParticles, kLinkCount };

KwnObjectRef Node(std::uint32_t classId) { return MakeKwnObjectRef(kFamilyCinematic, classId, 0); }
KwnObjectRef Actor() { return Logic(kSceneDataClass); }
std::uint16_t LinkAt(std::uint16_t entry) { return static_cast<std::uint16_t>(kIntroFirstAddedLink + entry); }

// The bloc record: links (list 1 only), actor, flags, no speech, no blend, the intro scene.
kwn::KwnBytes Bloc(std::uint16_t next, KwnObjectRef actor, std::uint32_t flags) {
  kwn::KwnBytes out;
  const bool linked = next != kNoList;
  out.U16(linked ? LinkAt(next) : kNoList).U16(kNoList).U16(linked ? 1 : 0);
  out.Ref(actor).NullRef().U32(flags).NullRef().F32(0.0f).Ref(IntroSceneRef());
  return out;
}


}  // namespace

IntroAdditions IntroMoveAdditions() {
  IntroAdditions more;
  more.m_Actors = {Actor()};
  more.m_Links = {Node(kPauseClass), Node(kGroupClass), Node(kTeleportClass), Node(kFlaggedPathBlocClass),
                  Node(kParticleClass)};
  more.m_u16StartLinks = 1;  // the pause
  return more;
}

bool AddIntroMoves(kwn::LevelFile& level, bool withIntro) {
  kwn::ClassEntry& triggers = level.Class(kFamilyLogic, kTriggerClass);
  kwn::ClassEntry& compared = level.Class(kFamilyLogic, kComparedClass);
  kwn::ClassEntry& comparators = level.Class(kFamilyLogic, kComparatorClass);
  kwn::ClassEntry& paths = level.Class(kFamilyLogic, kFlaggedPathClass);
  if (triggers.m_InstanceData.size() != kIntroEventTrigger || compared.m_InstanceData.size() != kIntroEventValue ||
      comparators.m_InstanceData.size() != kIntroEventValue || paths.m_InstanceData.size() != kIntroPathIndex) {
    std::fprintf(stderr, "samplegame: the intro's blocs expect trigger %u, value %u and path %u, not %zu, %zu and %zu\n",
                 kIntroEventTrigger, kIntroEventValue, kIntroPathIndex, triggers.m_InstanceData.size(),
                 compared.m_InstanceData.size(), paths.m_InstanceData.size());
    return false;
  }

  // The actor: sample hook 1, frozen while the scene runs; no animation table, no end beacon.
  kwn::KwnBytes actor;
  actor.Ref(MakeKwnObjectRef(kFamilyHook, kSampleHookClass, kActorHook)).NullRef().U8(1);
  for (int i = 0; i < 4; ++i) actor.U16(0xFFFF);
  level.Class(kFamilyLogic, kSceneDataClass) = kwn::Created(1, 1, {actor.Take()});

  // 0.5 s, then the group.
  level.Class(kFamilyCinematic, kPauseClass) =
      kwn::Created(1, 1, {Bloc(kGroup, kKwnNullRef, kUpdated | kFollows).F32(0.5f).Take()});
  // The group: the start event first, then the particles (its end node, without links of its own).
  level.Class(kFamilyCinematic, kGroupClass) = kwn::Created(
      1, 1,
      {Bloc(kTeleport, kKwnNullRef, kUpdated | kFollows)
           .RefList({Node(kStartEventClass), Node(kParticleClass)})
           .Ref(Node(kStartEventClass))
           .Ref(Node(kParticleClass))
           .Take()});
  level.Class(kFamilyCinematic, kStartEventClass) = kwn::Created(
      1, 1, {Bloc(kParticles, kKwnNullRef, kUpdated | kFollows).RefList({Logic(kComparedClass, kIntroEventValue)}).Take()});
  level.Class(kFamilyCinematic, kParticleClass) =
      kwn::Created(1, 1, {Bloc(kNoList, kKwnNullRef, kBit7).RefList(withIntro ? std::vector<KwnObjectRef>{SmokeNodeRef()}
                                                                                 : std::vector<KwnObjectRef>{})
                              .F32(0.0f)
                              .Take()});
  // The teleport onto hero placement beacon 1 (set 0, group 0, slot 0), at once.
  level.Class(kFamilyCinematic, kTeleportClass) = kwn::Created(
      1, 1, {Bloc(kWalk, Actor(), kUpdated | kFollows).F32(0.0f).U16(0).U16(0).U16(0).U16(1).Take()});
  // The walk: end speed, move speed, no start time, turn smoothing, the path, animations 0, no ground snap,
  // target speeds and ramp rates (the messages' choices), no yaw offset.
  kwn::KwnBytes walk = Bloc(kNoList, Actor(), kUpdated | kFollows | kBit7);
  walk.F32(kIntroWalkSpeed).F32(kIntroWalkSpeed).F32(0.0f).F32(6.0f).Ref(Logic(kFlaggedPathClass, kIntroPathIndex));
  walk.U32(0).U32(0).U32(0).U8(0);
  walk.F32(1.0f).F32(kIntroWalkSpeed).F32(6.0f).F32(2.0f).F32(4.0f).F32(8.0f).F32(0.0f);
  level.Class(kFamilyCinematic, kFlaggedPathBlocClass) = kwn::Created(1, 1, {walk.Take()});

  // The walk's path: the sample spline, two flags.
  kwn::KwnBytes path;
  path.Ref(Logic(kSampledSplineClass)).U32(2).F32(0.0f).F32(kIntroFlags[0]).F32(kIntroFlags[1]);
  for (std::uint32_t flag = 0; flag < 2; ++flag) path.RefList({Logic(kComparedClass, kIntroEventValue + 1 + flag)});
  path.U32(0);
  AppendInstance(paths, path.Take());

  // The logic: each event fires a trigger whose action tells the sample hook.
  const KwnObjectRef hook = MakeKwnObjectRef(kFamilyHook, kSampleHookClass, 0);
  const auto action = [&](std::uint32_t index, std::uint16_t message, std::uint32_t type, std::uint32_t value) {
    kwn::KwnBytes out;
    out.U32(0).Ref(Logic(kComparatorClass, index)).U32(1).Ref(hook).U16(message).U32(type);
    if (type == kActionByte)
      out.U8(static_cast<std::uint8_t>(value));
    else
      out.U32(value);
    out.U8(0);
    return out.Take();
  };
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::uint32_t trigger = kIntroEventTrigger + i, value = kIntroEventValue + i;
    AppendInstance(compared, kwn::KwnBytes().U32(2 << 2).U8(0).Ref(Logic(kTriggerClass, trigger)).Take());
    AppendInstance(comparators,
           kwn::KwnBytes().U32(kOpEqual).Ref(Logic(kComparedClass, value)).Ref(Logic(kComparedClass, kTrueValue)).Take());
    AppendInstance(triggers, i == 0 ? action(value, kMsgSampleIntroEvent, kActionByte, 0)
                            : action(value, kMsgSampleIntroFlag, kActionInteger, i - 1));
  }
  return true;
}

}  // namespace sample
