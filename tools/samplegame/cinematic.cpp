#include "tools/samplegame/cinematic.h"
#include "tools/samplegame/sample_ids.h"

#include "tests/support/logic_kwn_writer.h"
#include "tests/support/ui2d_writer.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/intro_blocs.h"
#include "tools/samplegame/logic.h"
#include "tools/samplegame/sample_2d.h"
#include "tools/samplegame/sounds.h"

namespace sample {

namespace {

constexpr std::uint32_t kStartDoorClass = 17, kEndDoorClass = 31;  // family 8
constexpr std::uint16_t kMsgStart = 0x500, kMsgStop = 0x501;
constexpr std::uint8_t kEventSticky = 3;
constexpr std::uint32_t kConditionRunning = 5;
// Node flags: 1 updated every frame, 3 ends the scene, 4 follows links.
// Scene flags and options: play once; the hero team on hold.
constexpr std::uint16_t kPlayOnce = 1u << 1, kHoldTeam = 1u << 1;
// Bars, slide in (2), fade out (1).
constexpr std::uint8_t kTransition = 0x01 | (2 << 1) | (1 << 3);
// Compared values 11 (the end counter's event) and 12 (the scene is running); 2 is the game
// manager's condition 1100 of menu action 4 (released), 1 the constant true. Comparators 10 to 12.
constexpr std::uint32_t kIntroEvent = 11, kSceneRunning = 12, kConfirmReleased = 2, kTrue = 1;
constexpr std::uint32_t kIntroFired = 10, kRunningTrue = 11, kConfirmTrue = 12;
constexpr float kBarHeight = 0.12f;

KwnObjectRef LogicRef(std::uint32_t classId, std::uint32_t index = 0) {
  return MakeKwnObjectRef(kFamilyLogic, classId, index);
}
KwnObjectRef NodeRef(std::uint32_t classId) { return MakeKwnObjectRef(kFamilyCinematic, classId, 0); }
KwnObjectRef BillboardRef(std::uint32_t index) { return MakeKwnObjectRef(kFamilyGraphics, kBillboard2dClass, index); }

kwn::Bytes DoorRecord(std::uint32_t required, std::uint16_t list1, std::uint16_t count, std::uint32_t flags) {
  return kwn::KwnBytes()
      .U32(required)
      .U16(list1)
      .U16(kNoList)
      .U16(count)
      .U32(flags)
      .NullRef()
      .Ref(IntroSceneRef())
      .Take();
}


}  // namespace

kwn::Bytes IntroBillboardRecord(const char* texture) {
  kwn::KwnBytes out;
  out.U8(3).U8(2).U8(1).U8(1).NullRef().NullRef().NullRef();  // billboard, shown, centred
  out.F32(0.5f).F32(0.0f).F32(0.0f);
  out.Append(ui2dw::BrushChunk(ui2dw::Brush{}));
  out.ShortString(texture);
  out.U32(0xFF000000u);
  out.U8(0).U8(0).U8(0).U8(255);
  out.F32(1.5f).F32(kBarHeight);
  out.U8(0).U8(0);
  for (const float uv : {0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f}) out.F32(uv);
  out.U8(1);
  out.NullRef();
  return out.Take();
}

void AddSampleIntro(kwn::LevelFile& level, const IntroAdditions& more) {
  // The scene: link table [camera bloc, sound bloc, picture bloc, the added links, end door];
  // the start door's list 1 is entries 0-2 (and the added start links), the camera bloc's the end door.
  kwn::KwnBytes scene;
  scene.U16(kPlayOnce).U16(kHoldTeam);
  scene.RefList(more.m_Actors);                                     // actors
  std::vector<KwnObjectRef> links = {IntroCameraBlocRef(), IntroSoundBlocRef(), IntroPictureBlocRef()};
  links.insert(links.end(), more.m_Links.begin(), more.m_Links.end());
  const auto endLink = static_cast<std::uint16_t>(links.size());
  links.push_back(NodeRef(kEndDoorClass));
  scene.RefList(links);                                             // link table
  scene.Ref(NodeRef(kStartDoorClass));
  scene.U8(kTransition);
  scene.U8(0).U8(0).U8(0).U8(255);                                  // black bars
  scene.F32(kBarHeight);
  scene.F32(0.5f).F32(1.0f).F32(0.5f).F32(0.5f).F32(1.0f);          // start fade, end fade, start slide, end slide, picture
  scene.U32(0);                                                     // any sector
  scene.U32(0).U32(0);                                              // start and end events
  scene.U32(0);                                                     // frozen objects
  scene.Ref(IntroSoundListRef());                                   // sound list
  scene.U8(1).F32(0.5f);                                            // holds the camera; return time
  level.Class(kFamilyLogic, kCinematicSceneClass) = kwn::Created(1, 1, {scene.Take()});
  level.Class(kFamilyCinematic, kStartDoorClass) = kwn::Created(1, 1, {DoorRecord(0, 0, static_cast<std::uint16_t>(3 + more.m_u16StartLinks), kNodeFollows)});
  level.Class(kFamilyCinematic, kEndDoorClass) = kwn::Created(1, 1, {DoorRecord(0, kNoList, 0, kNodeEndsScene)});

  kwn::ClassEntry& billboards = level.Class(kFamilyGraphics, kBillboard2dClass);
  for (int i = 0; i < 3; ++i) AppendInstance(billboards, IntroBillboardRecord(""));
  AddIntroBlocs(level, IntroSceneRef(), endLink);
  level.Class(kFamilyService, kCinematicServiceClass) = kwn::Fetched(
      1, {kwn::KwnBytes()
              .RefList({IntroSceneRef()})
              .Ref(BillboardRef(kIntroFirstBillboard))
              .Ref(BillboardRef(kIntroFirstBillboard + 1))
              .Ref(BillboardRef(kIntroFirstBillboard + 2))
              .RefList({MakeKwnObjectRef(kFamilyHook, kSampleHookClass, 0)})
              .Take()});

  // The longest the intro runs should its camera never reach the path's end: then its counter's event.
  AppendInstance(level.Class(kFamilyLogic, kTimeCounterClass),
         kwn::TimeCounterRecord(kIntroSeconds, 1, {}, {LogicRef(kComparedClass, kIntroEvent)}));
  level.Class(kFamilyService, kCounterServiceClass) =
      kwn::Fetched(1, {kwn::CounterServiceRecord({IntegerCounterRef()}, {TimeCounterRef(), IntroTimeCounterRef()})});

  // Compared values: the end counter's event (of trigger 10), the scene's condition 5.
  kwn::ClassEntry& compared = level.Class(kFamilyLogic, kComparedClass);
  AppendInstance(compared, kwn::KwnBytes().U32(2 << 2).U8(kEventSticky).Ref(LogicRef(kTriggerClass, kIntroEndTrigger)).Take());
  AppendInstance(compared, kwn::KwnBytes().U32(0).Ref(IntroSceneRef()).U32(0).U32(kConditionRunning).U32(0).Take());
  const auto equal = [](std::uint32_t a, std::uint32_t b) {
    return kwn::KwnBytes().U32(kOpEqual).Ref(LogicRef(kComparedClass, a)).Ref(LogicRef(kComparedClass, b)).Take();
  };
  kwn::ClassEntry& comparators = level.Class(kFamilyLogic, kComparatorClass);
  AppendInstance(comparators, equal(kIntroEvent, kTrue));
  AppendInstance(comparators, equal(kSceneRunning, kTrue));
  AppendInstance(comparators, equal(kConfirmReleased, kTrue));
  // Both: the scene runs and the menu's confirm was released.
  level.Class(kFamilyLogic, kCombinerClass) = kwn::Created(
      1, 1,
      {kwn::KwnBytes()
           .U32(0)
           .RefList({LogicRef(kComparatorClass, kRunningTrue), LogicRef(kComparatorClass, kConfirmTrue)})
           .Take()});

  // The end trigger runs when its event fires; the skip trigger reads bound values, so every frame.
  const auto trigger = [](KwnObjectRef condition, KwnObjectRef target, std::uint16_t message, bool everyFrame) {
    return kwn::KwnBytes()
        .U32(0)
        .Ref(condition)
        .U32(1)
        .Ref(target)
        .U16(message)
        .U32(kActionByte)
        .U8(0)
        .U8(everyFrame ? 1 : 0)
        .Take();
  };
  kwn::ClassEntry& triggers = level.Class(kFamilyLogic, kTriggerClass);
  AppendInstance(triggers, trigger(LogicRef(kComparatorClass, kIntroFired), NodeRef(kEndDoorClass), kMsgStart, false));
  AppendInstance(triggers, trigger(LogicRef(kCombinerClass), IntroSceneRef(), kMsgStop, true));
}

}  // namespace sample
