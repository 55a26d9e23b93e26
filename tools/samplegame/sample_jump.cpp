#include "tools/samplegame/sample_jump.h"
#include "tools/samplegame/pylons.h"
#include "tools/samplegame/chimney.h"
#include "tests/support/fx_writer.h"

#include <vector>

#include "tools/samplegame/cameras.h"
#include "tools/samplegame/circuits.h"
#include "tools/samplegame/hero_figures.h"
#include "tools/samplegame/sample_bar.h"
#include "tools/samplegame/sample_chariot.h"
#include "tools/samplegame/sample_event_hud.h"
#include "tools/samplegame/sample_event_side.h"
#include "tools/samplegame/sample_fight.h"
#include "tools/samplegame/sample_dance.h"
#include "tools/samplegame/sample_hammer.h"
#include "tools/samplegame/sample_javelin.h"
#include "tools/samplegame/sample_race.h"
#include "tools/samplegame/sample_rope.h"
#include "tools/samplegame/fonts.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/slab.h"
#include "tools/samplegame/pressure_plate.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/water_fx.h"

namespace sample {

namespace {

constexpr std::uint32_t kSequentialClass = 393, kSingleClass = 492, kInputAnchorClass = 389, kOutputAnchorClass = 390;
constexpr std::uint32_t kActionLeft = 10, kActionRight = 11;
constexpr std::uint8_t kNoRelease = 1u << 4;
constexpr std::uint32_t kTakeOffRoot = 8, kRunRoot = 28, kBounceRoots[3] = {30, 31, 32};
constexpr float kForever = 1000.0f;  // a window no attempt outlasts
constexpr std::uint32_t kNoSector = 0xFF;
std::size_t g_jumpSoundsAt = 0;  // where the hook's record names its sound list

void PatchJumpRef(kwn::LevelFile& level, std::size_t at, KwnObjectRef ref) {
  kwn::Bytes& record = level.Class(kFamilyHook, kJumpHookClass).m_InstanceData.at(0);
  for (int k = 0; k < 4; ++k) record.at(at + static_cast<std::size_t>(k)) = static_cast<std::uint8_t>(ref >> (8 * k));
}

// The anchors a block record names (null where it has none).
struct BlockAnchors {
  KwnObjectRef start = kKwnNullRef, success = kKwnNullRef;
};

// A single action on `action` inside the window: with `onPress` it succeeds as soon as the action
// is pressed, else once it is let go again.
// `step` is the block's place in its sequence's prompt row (-1: none).
kwn::Bytes PressRecord(std::uint16_t number, KwnObjectRef parent, std::uint32_t action, bool onPress = true,
                       const BlockAnchors& anchors = {}, std::int32_t step = -1) {
  kwn::KwnBytes out;
  out.U16(number).Ref(parent).U8(0).Ref(anchors.start).NullRef();
  out.I32(-1).I32(step).U8(onPress ? kNoRelease : 0).U32(0);
  out.F32(0.0f).F32(kForever).F32(0.0f).F32(0.0f).Ref(anchors.success).NullRef();
  out.U32(action).U8(128).U8(255);
  return out.Take();
}

// A root sequence of `children` whose result value is `result`: its own start anchor, the
// started anchor, the success input and the success anchor.
// `glyph` is the sequence's own glyph id (-1: none).
kwn::Bytes SequenceRecord(std::uint16_t number, const std::vector<KwnObjectRef>& children, float result,
                          KwnObjectRef start, KwnObjectRef started, KwnObjectRef successIn, KwnObjectRef success,
                          std::int32_t glyph = -1) {
  kwn::KwnBytes out;
  out.U16(number).NullRef().U8(0).Ref(start).NullRef();
  out.I32(glyph).I32(-1).U32(0).U8(0).U32(0);
  out.U32(static_cast<std::uint32_t>(children.size()));
  for (KwnObjectRef child : children) out.Ref(child);
  out.F32(result).F32(0.0f).F32(0.0f);
  out.Ref(started).NullRef().Ref(successIn).NullRef().Ref(success).NullRef();
  return out.Take();
}

kwn::Bytes AnchorRecord(KwnObjectRef owner, KwnObjectRef link) {
  return kwn::KwnBytes().Ref(owner).U8(0).U32(1).Ref(link).Take();
}

void Vector(kwn::KwnBytes& out, float x, float y, float z) { out.F32(x).F32(y).F32(z); }

// The prompts' effects: an input icon data for each of the run row's two steps and one for the
// take-off prompt (event key 0, the row's sizes set by the jump) and the prompts' icon nodes (the
// effect service lists them, WriteSampleFxService). Answers the three data references.
std::vector<KwnObjectRef> AddJumpPromptEffects(kwn::LevelFile& level) {
  std::vector<KwnObjectRef> data;
  for (std::uint32_t i = 0; i < kJumpIconNodes; ++i) {
    const float size = i < 2 ? 0.0f : kJumpTakeOffIconSize;
    data.push_back(MakeKwnObjectRef(
        kFamilyLogic, kInputIconDataClass,
        level.AppendCreated(kFamilyLogic, kInputIconDataClass, InputIconDataRecord(0, size))));
  }
  for (std::uint32_t i = 0; i < kPromptIconNodes; ++i) level.AppendCreated(kFamilyLogic, kInputIconNodeClass, kwn::KwnBytes().NullRef().Take());
  return data;
}

// A root sequence of Left let go then Right let go, worth `result`, with its four input and four
// output anchors appended as the run's are; blocks numbered `number` (the sequence) and the next two.
// Its prompt shows the pull glyph.
KwnObjectRef AddLeftRightSequence(kwn::LevelFile& level, std::uint16_t number, float result) {
  const auto count = [&](std::uint32_t classId) {
    return static_cast<std::uint32_t>(level.Class(kFamilyLogic, classId).m_InstanceData.size());
  };
  const std::uint32_t in0 = count(kInputAnchorClass), out0 = count(kOutputAnchorClass);
  const auto in = [&](std::uint32_t i) { return MakeKwnObjectRef(kFamilyLogic, kInputAnchorClass, in0 + i); };
  const auto out = [&](std::uint32_t i) { return MakeKwnObjectRef(kFamilyLogic, kOutputAnchorClass, out0 + i); };
  const KwnObjectRef sequence = MakeKwnObjectRef(kFamilyLogic, kSequentialClass, count(kSequentialClass));
  const auto press = [&](std::uint16_t n, std::uint32_t action, std::uint32_t anchor) {
    return MakeKwnObjectRef(kFamilyLogic, kSingleClass,
                            level.AppendCreated(kFamilyLogic, kSingleClass,
                                                PressRecord(n, sequence, action, false, {in(anchor), out(anchor)})));
  };
  const KwnObjectRef left = press(static_cast<std::uint16_t>(number + 1), kActionLeft, 2);
  const KwnObjectRef right = press(static_cast<std::uint16_t>(number + 2), kActionRight, 3);
  level.AppendCreated(kFamilyLogic, kSequentialClass,
                      SequenceRecord(number, {left, right}, result, in(1), out(0), in(0), out(1), kPullGlyphId));
  const KwnObjectRef inputs[4][2] = {{sequence, out(3)}, {sequence, out(1)}, {left, out(0)}, {right, out(2)}};
  const KwnObjectRef outputs[4][2] = {{sequence, in(2)}, {sequence, in(1)}, {left, in(3)}, {right, in(0)}};
  for (const auto& a : inputs) level.AppendCreated(kFamilyLogic, kInputAnchorClass, AnchorRecord(a[0], a[1]));
  for (const auto& a : outputs) level.AppendCreated(kFamilyLogic, kOutputAnchorClass, AnchorRecord(a[0], a[1]));
  return sequence;
}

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
  b.NullRef().NullRef();  // the aiming marker and the arrow (SetSampleJumpMarkers)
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
  Vector(b, -2.0f, 1.5f, -5.0f);  // during the take-off: behind and beside the hero
  b.F32(1.5f).U8(10).F32(2.0f).F32(3.0f).F32(1.0f).F32(2.0f).F32(4.0f).F32(7.0f);
  for (int r = 0; r < 12 + 5; ++r) b.NullRef();  // the animation sets and particles (set later)
  b.F32(8.0f);                                    // the record distance
  for (int list = 0; list < 10; ++list) b.U32(0);
  b.U32(2).F32(0.0f).F32(1.0f).F32(1.0f).F32(0.6f);  // the bounce time scale: 1, then 0.6 at the flight's end
  g_jumpSoundsAt = b.Size();
  // The sound list (AddSampleJumpSounds); two prompt icons a set: the run's row (Left, Right) and
  // the bounce sets' one step (Up) share the row's icon data; the take-off set has its own prompt.
  const std::vector<KwnObjectRef> icons = AddJumpPromptEffects(level);
  b.NullRef().U8(2);
  for (std::uint8_t set = 0; set < 5; ++set) {
    b.Ref(set <= kJumpRunPromptSet ? icons[0] : kKwnNullRef);
    b.Ref(set == kJumpRunPromptSet ? icons[1] : kKwnNullRef);
  }
  Vector(b, kJumpPromptRow[0], kJumpPromptRow[1], 0.0f);
  b.Ref(icons[2]);
  Vector(b, kJumpTakeOffPrompt[0], kJumpTakeOffPrompt[1], 0.0f);
  b.NullRef().F32(kJumpRowIconSize).F32(kJumpIconSpacing).NullRef().F32(6.0f);
  level.Class(kFamilyHook, kJumpHookClass) = kwn::Created(1, 1, {b.Take()});
  manager.m_EventHooks[kJumpEventIndex] = JumpHookRef();
  manager.m_HudPanels[5] = EventCentreRef();  // the event HUD centre (sample_event_hud.h)
  manager.m_HudPanels[6] = EventLeftRef();    // the side panels (sample_event_side.h)
  manager.m_HudPanels[7] = EventRightRef();
}

void SetSampleJumpMarkers(kwn::LevelFile& level, KwnObjectRef aimMarker, KwnObjectRef arrow) {
  // The event's own record starts after the hook's 24 bytes with the two references.
  constexpr std::size_t kMarkersAt = 24;
  PatchJumpRef(level, kMarkersAt, aimMarker);
  PatchJumpRef(level, kMarkersAt + 4, arrow);
}

void AddSampleJumpSounds(kwn::LevelFile& level) {
  const KwnObjectRef sounds = AddToneSoundList(level, "jump sounds",
                                               {{196.0, 0.05f, 0.5f, false},   // footsteps of sets 0-2
                                                {220.0, 0.05f, 0.5f, false},
                                                {247.0, 0.05f, 0.5f, false},
                                                {330.0, 0.5f, 0.3f, true},     // the run-up, from the take-off
                                                {587.0, 0.25f, 0.6f, false},   // launch
                                                {698.0, 0.12f, 0.6f, false},   // bounce
                                                {147.0, 0.3f, 0.7f, false},    // landing
                                                {110.0, 0.5f, 0.6f, false}});  // failure
  if (sounds != kKwnNullRef && g_jumpSoundsAt != 0) PatchJumpRef(level, g_jumpSoundsAt, sounds);
}

KwnObjectRef AddSampleJumpAnimations(kwn::LevelFile& level) {
  constexpr std::size_t kSetsAt = 24 + 221;  // the hook's record names its twelve sets here
  const KwnObjectRef set = AddHeroAnimationSet(level, HeroJumpAnimationRow());
  for (std::size_t hero = 0; hero < 12; ++hero) PatchJumpRef(level, kSetsAt + 4 * hero, set);
  return set;
}

void AddSampleJumpBlocks(kwn::LevelFile& level) {
  const auto single = [&](std::uint16_t number, KwnObjectRef parent, std::uint32_t action) {
    return MakeKwnObjectRef(kFamilyLogic, kSingleClass,
                            level.AppendCreated(kFamilyLogic, kSingleClass, PressRecord(number, parent, action)));
  };
  const auto count = [&](std::uint32_t classId) {
    return static_cast<std::uint32_t>(level.Class(kFamilyLogic, classId).m_InstanceData.size());
  };
  // The run: the sequence's start starts Left; Left let go starts Right; Right let go is the
  // sequence's success, which starts the sequence again, so every Left-Right pair is one result
  // (a root restarts at each start signal) and holding both keys gives none.
  const std::uint32_t in0 = count(kInputAnchorClass), out0 = count(kOutputAnchorClass);
  const auto in = [&](std::uint32_t i) { return MakeKwnObjectRef(kFamilyLogic, kInputAnchorClass, in0 + i); };
  const auto out = [&](std::uint32_t i) { return MakeKwnObjectRef(kFamilyLogic, kOutputAnchorClass, out0 + i); };
  const KwnObjectRef run = MakeKwnObjectRef(kFamilyLogic, kSequentialClass, count(kSequentialClass));
  const KwnObjectRef left = MakeKwnObjectRef(kFamilyLogic, kSingleClass,
                                             level.AppendCreated(kFamilyLogic, kSingleClass,
                                                                 PressRecord(41, run, kActionLeft, false, {in(2), out(2)}, 0)));
  const KwnObjectRef right = MakeKwnObjectRef(kFamilyLogic, kSingleClass,
                                              level.AppendCreated(kFamilyLogic, kSingleClass,
                                                                  PressRecord(42, run, kActionRight, false, {in(3), out(3)}, 1)));
  level.AppendCreated(kFamilyLogic, kSequentialClass, SequenceRecord(40, {left, right}, 1.0f, in(1), out(0), in(0), out(1)));
  // Inputs: 0 the run's success input, 1 its start, 2 Left's start, 3 Right's start. Outputs: 0 the
  // run started, 1 its success, 2 Left's success, 3 Right's success.
  const KwnObjectRef inputs[4][2] = {{run, out(3)}, {run, out(1)}, {left, out(0)}, {right, out(2)}};
  const KwnObjectRef outputs[4][2] = {{run, in(2)}, {run, in(1)}, {left, in(3)}, {right, in(0)}};
  for (const auto& a : inputs) level.AppendCreated(kFamilyLogic, kInputAnchorClass, AnchorRecord(a[0], a[1]));
  for (const auto& a : outputs) level.AppendCreated(kFamilyLogic, kOutputAnchorClass, AnchorRecord(a[0], a[1]));

  std::vector<KwnObjectRef> roots(kBounceRoots[2] + 1, kKwnNullRef);
  for (std::uint32_t r = 0; r < 3; ++r) roots[r] = MakeKwnObjectRef(kFamilyLogic, kSequentialClass, r);  // the circuits'
  roots[kTakeOffRoot] = single(43, kKwnNullRef, kJumpTakeOffAction);
  roots[kRunRoot] = run;
  // A bounce block is its prompt row's one step (its icon shows Up in flight).
  for (std::uint32_t set = 0; set < 3; ++set)
    roots[kBounceRoots[set]] = MakeKwnObjectRef(
        kFamilyLogic, kSingleClass,
        level.AppendCreated(kFamilyLogic, kSingleClass,
                            PressRecord(static_cast<std::uint16_t>(44 + set), kKwnNullRef, kJumpBounceAction, true, {}, 0)));
  AddSampleHammerBlocks(level, &roots);
  AddSampleRaceBlocks(level, &roots);
  AddSampleRopeBlocks(&roots, AddLeftRightSequence(level, kRopePullBlock, kRopePullValue));
  AddSampleFightBlocks(level, &roots);
  AddSampleChariotBlocks(level, &roots);
  AddSampleJavelinBlocks(level, &roots);
  AddSampleBarBlocks(level, &roots);
  AddSampleDanceBlocks(level, &roots);
  kwn::KwnBytes service;
  service.U32(0).U32(0).U32(static_cast<std::uint32_t>(roots.size()));
  for (KwnObjectRef root : roots) service.Ref(root);
  service.F32(1.0f);
  level.Class(kFamilyService, kInputServiceClass) = kwn::Fetched(1, {service.Take()});
}

void WriteSampleFxService(kwn::LevelFile& level) {
  const std::uint32_t nodes = static_cast<std::uint32_t>(level.Class(kFamilyLogic, kInputIconNodeClass).m_InstanceData.size());
  const std::uint32_t explosions =
      static_cast<std::uint32_t>(level.Class(kFamilyLogic, kExplosionNodeClass).m_InstanceData.size()) -
      SampleSlabExplosionNodes();
  // The javelin's sequence rows have icon nodes of their own, under their own event key.
  std::uint32_t javelinFirst = 0;
  const std::uint32_t javelinNodes = JavelinIconNodes(&javelinFirst);
  const std::uint32_t shared = javelinNodes != 0 ? javelinFirst : nodes;
  kwn::FxServiceRecord service;
  const auto icons = [&](std::uint8_t key, std::uint32_t first, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i)
      service.Add(MakeTypeId(kFamilyLogic, kInputIconNodeClass), key,
                  MakeKwnObjectRef(kFamilyLogic, kInputIconNodeClass, first + i));
  };
  icons(0, 0, shared);
  if (javelinNodes != 0) icons(kJavelinIconKey, javelinFirst, javelinNodes);
  // The explosions (the hammer's), under event key 0.
  for (std::uint32_t i = 0; i < explosions; ++i)
    service.Add(MakeTypeId(kFamilyLogic, kExplosionNodeClass), 0, MakeKwnObjectRef(kFamilyLogic, kExplosionNodeClass, i));
  // The chimney's smoke: its two particles-effect nodes under event key 0, and its particle component.
  for (std::uint32_t i = 0; i < kChimneyEffectNodes; ++i)
    service.Add(MakeTypeId(kFamilyLogic, kParticlesEffectNodeClass), 0, ChimneyEffectNodeRef(i));
  service.m_Particles.push_back(ChimneyParticlesCpntRef());
  // The slab's explosion, ring and sparks under their own key, and its particle component.
  AddSampleSlabFxEntries(&service);
  // The splashes, wakes and target cursors under key 0 of their node types, and their components.
  AddSampleWaterFxEntries(&service);
  // The pylons' arc, bolts and glow (after the slab's).
  AddSamplePylonFxEntries(&service);
  // The pressure plate's gauge under its own key.
  AddSamplePlateFxEntries(&service);
  level.Class(kFamilyService, kFxServiceClass) = kwn::Fetched(1, {service.Build()});
}

kwn::Bytes InputIconDataRecord(std::uint8_t eventKey, float size, float lift, std::uint32_t prompt) {
  kwn::KwnBytes out;
  out.U32(kwn::kFxDataMark).U8(eventKey);
  out.U32(0).U32(prompt);                              // font slot, prompt number
  out.F32(size).F32(size).F32(size).F32(size);         // size, alternative size
  out.F32(10.0f).F32(40.0f).F32(0.0f);                 // near, far, camera pull
  out.F32(0.0f).F32(lift).F32(0.0f).ShortString("");  // offset (up the node's axis), texture
  out.U8(0);                                           // projected
  return out.Take();
}

}  // namespace sample
