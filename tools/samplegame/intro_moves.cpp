#include "tools/samplegame/intro_moves.h"
#include "tools/samplegame/sample_ids.h"

#include <cstdio>

#include "game/flow/sample_path.h"
#include "tools/samplegame/cameras.h"
#include "tools/samplegame/logic.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/structure.h"

namespace sample {

namespace {

// Family 8 bloc classes.
constexpr std::uint32_t kGroupClass = 7, kParticleClass = 12, kStartEventClass = 25, kPauseClass = 29,
                        kTeleportClass = 30, kFlaggedPathBlocClass = 5, kPathFindingBlocClass = 4,
                        kAttachClass = 9;
constexpr std::uint32_t kSceneDataClass = 42;        // family 12: CKCinematicSceneData
constexpr std::uint32_t kAnimationTableClass = 1;    // family 9: CAnimationDictionary
constexpr std::uint32_t kActorHook = 1;              // the spinning cube's hook
// Node flags: 1 updated every frame, 4 follows links; bloc bits: 7 (particles: burst; flagged path: turn with it).
constexpr std::uint32_t kUpdated = 1u << 1, kFollows = 1u << 4, kBit7 = 1u << 7;
constexpr std::uint32_t kTrueValue = 1;  // compared value 1: the boolean constant
// Link-table entries after the camera, sound and picture blocs.
// The start door activates the first two.
enum : std::uint16_t { kPause, kAttach, kGroup, kWalk, kTeleport, kPathWalk, kParticles, kLinkCount };
// Path-finding walk options: turn to the beacon's facing on arrival; the shadow on the ground contact.
constexpr std::uint8_t kFinalTurn = 1u << 1, kShadowOnGround = 1u << 5;
// Its component: reach threshold (squared), the planning mover (all kinds, any class; radius, step
// tolerance, climb limit), no flags.
constexpr float kReachThreshold = 0.25f;
constexpr std::uint32_t kMoverWord = 0x407;
constexpr float kMoverRadius = 0.3f;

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
  more.m_Links = {Node(kPauseClass),    Node(kAttachClass),          Node(kGroupClass),   Node(kFlaggedPathBlocClass),
                  Node(kTeleportClass), Node(kPathFindingBlocClass), Node(kParticleClass)};
  more.m_u16StartLinks = 2;  // the pause and the attach bloc
  return more;
}

bool AddIntroMoves(kwn::LevelFile& level, bool withIntro, KwnObjectRef spinner) {
  kwn::ClassEntry& triggers = level.Class(kFamilyLogic, kTriggerClass);
  kwn::ClassEntry& compared = level.Class(kFamilyLogic, kComparedClass);
  kwn::ClassEntry& comparators = level.Class(kFamilyLogic, kComparatorClass);
  kwn::ClassEntry& paths = level.Class(kFamilyLogic, kFlaggedPathClass);
  kwn::ClassEntry& splines = level.Class(kFamilyLogic, kSampledSplineClass);
  if (triggers.m_InstanceData.size() != kIntroEventTrigger || compared.m_InstanceData.size() != kIntroEventValue ||
      comparators.m_InstanceData.size() != kIntroEventValue || paths.m_InstanceData.size() != kIntroPathIndex ||
      splines.m_InstanceData.size() != kIntroSplineIndex) {
    std::fprintf(stderr,
                 "samplegame: the intro's blocs expect trigger %u, value %u, path %u and spline %u, not %zu, %zu, %zu "
                 "and %zu\n",
                 kIntroEventTrigger, kIntroEventValue, kIntroPathIndex, kIntroSplineIndex,
                 triggers.m_InstanceData.size(), compared.m_InstanceData.size(), paths.m_InstanceData.size(),
                 splines.m_InstanceData.size());
    return false;
  }

  // The actor's animation table: one row naming sector 0's figure animations (list 0: sway, bow, sway),
  // the walks' start, move and end animations. The cube is a plain node: nothing plays on it.
  kwn::ClassEntry& tables = level.Class(kFamilyDictionary, kAnimationTableClass);
  const auto table = static_cast<std::uint32_t>(tables.m_InstanceData.size());
  kwn::KwnBytes animations;
  animations.U32(1).U32(3);
  for (const std::uint32_t index : kIntroAnimations) animations.U32(index);  // list 0 << 24 | index
  animations.U32(0).U8(0);
  if (table == 0)
    tables = kwn::Created(1, 1, {animations.Take()});
  else
    AppendInstance(tables, animations.Take());
  // The actor: sample hook 1, frozen while the scene runs; no end beacon.
  kwn::KwnBytes actor;
  actor.Ref(MakeKwnObjectRef(kFamilyHook, kSampleHookClass, kActorHook))
      .Ref(MakeKwnObjectRef(kFamilyDictionary, kAnimationTableClass, table))
      .U8(1);
  for (int i = 0; i < 4; ++i) actor.U16(0xFFFF);
  level.Class(kFamilyLogic, kSceneDataClass) = kwn::Created(1, 1, {actor.Take()});

  // While the scene runs the cube hangs under sector 0's root, so that the blocs place it in world
  // space (under its clump it would move in the turned clump's axes); the scene's stop gives it back to
  // the clump where it was (restore). Node, no previous parent, the root as target node, no bone, local
  // position, end position, restore, no hot spot, bone matrix, no hot spot.
  kwn::KwnBytes attach = Bloc(kNoList, kKwnNullRef, kUpdated);
  attach.Ref(spinner).NullRef().Ref(SectorRootRef(0)).U8(0).U32(0);
  for (int i = 0; i < 3; ++i) attach.F32(kIntroLineStart[i]);
  attach.F32(0.0f).F32(0.0f).F32(0.0f).U8(1).U8(0);
  for (int i = 0; i < 16; ++i) attach.F32(i % 5 == 0 ? 1.0f : 0.0f);
  attach.NullRef();
  level.Class(kFamilyCinematic, kAttachClass) = kwn::Created(1, 1, {attach.Take()});

  // 0.5 s, then the group.
  level.Class(kFamilyCinematic, kPauseClass) =
      kwn::Created(1, 1, {Bloc(kGroup, kKwnNullRef, kUpdated | kFollows).F32(0.5f).Take()});
  // The group: the start event first, then the particles (its end node, without links of its own).
  level.Class(kFamilyCinematic, kGroupClass) = kwn::Created(
      1, 1,
      {Bloc(kWalk, kKwnNullRef, kUpdated | kFollows)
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
  // The walk: end speed, move speed, no start time, turn smoothing, the path, animations 0-2, no ground snap,
  // target speeds and ramp rates (the messages' choices), no yaw offset.
  kwn::KwnBytes walk = Bloc(kTeleport, Actor(), kUpdated | kFollows | kBit7);
  walk.F32(kIntroWalkSpeed).F32(kIntroWalkSpeed).F32(0.0f).F32(6.0f).Ref(Logic(kFlaggedPathClass, kIntroPathIndex));
  walk.U32(0).U32(1).U32(2).U8(0);
  walk.F32(1.0f).F32(kIntroWalkSpeed).F32(6.0f).F32(2.0f).F32(4.0f).F32(8.0f).F32(0.0f);
  level.Class(kFamilyCinematic, kFlaggedPathBlocClass) = kwn::Created(1, 1, {walk.Take()});
  // Then the teleport onto hero placement beacon 1, at once, snapped to the ground (bit 7).
  level.Class(kFamilyCinematic, kTeleportClass) = kwn::Created(
      1, 1,
      {Bloc(kPathWalk, Actor(), kUpdated | kFollows | kBit7)
           .F32(0.0f)
           .U16(0)
           .U16(0)
           .U16(kPlacementBeaconSlot)
           .U16(kIntroTeleportBeacon)
           .Take()});
  // And the path-finding walk from there to pickup beacon 0 through the graph: speed, turn rate, arrival
  // distance, the unused word, walk animation 1; it turns to the beacon's facing at the end.
  kwn::KwnBytes pathWalk = Bloc(kNoList, Actor(), kUpdated);
  pathWalk.F32(kIntroPathWalkSpeed).F32(kIntroPathWalkTurnRate).F32(kIntroArrival).U32(0).U32(1);
  pathWalk.U8(kFinalTurn | kShadowOnGround).U16(0).U16(0).U16(kPickupBeaconSlot).U16(kIntroWalkBeacon);
  pathWalk.F32(kReachThreshold).U32(kMoverWord).F32(kMoverRadius).F32(0.2f).F32(1.0f).U32(0);
  level.Class(kFamilyCinematic, kPathFindingBlocClass) = kwn::Created(1, 1, {pathWalk.Take()});

  // The walk's path: a straight line across the intro camera's view, two flags.
  kwn::KwnBytes line;
  line.U8(4).F32(kIntroLineLength).F32(0.0f).U8(0).U32(0).U32(kIntroLineSamples);
  for (std::uint32_t i = 0; i < kIntroLineSamples; ++i) {
    const float f = static_cast<float>(i) / static_cast<float>(kIntroLineSamples - 1);
    line.F32(kIntroLineStart[0] + f * kIntroLineLength).F32(kIntroLineStart[1]).F32(kIntroLineStart[2]);
  }
  AppendInstance(splines, line.Take());
  kwn::KwnBytes path;
  path.Ref(Logic(kSampledSplineClass, kIntroSplineIndex)).U32(2).F32(0.0f).F32(kIntroFlags[0]).F32(kIntroFlags[1]);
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
