#include "tools/samplegame/sample_dance.h"

#include <cstdio>
#include <cstring>

#include "tests/support/logic_kwn_writer.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/collision.h"
#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/logic.h"
#include "tools/samplegame/music.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/sample_jump.h"
#include "tools/samplegame/sample_push_stacks.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/videos.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kDancePass = 5;  // opaque
constexpr std::uint32_t kDanceAddressClamp = 3;
constexpr const char* kDanceScreenPicture = "dancescreen";
constexpr std::uint16_t kDanceMsgEnable = 0x996;
// The dance's blocks: single presses of game actions 10 to 13 (left, right, up, down), once a
// press; the dance names their player.
constexpr std::uint32_t kDanceSingleClass = 492;
constexpr std::uint32_t kDanceFirstAction = 10;
constexpr std::uint8_t kDanceOnPress = 1u << 4;
constexpr float kDanceFloorHalf[3] = {(kDanceX1 - kDanceX0) / 2.0f, 0.01f, (kDanceZ1 - kDanceZ0) / 2.0f};
constexpr float kDanceFloorAt[3] = {(kDanceX0 + kDanceX1) / 2.0f, 0.0f, (kDanceZ0 + kDanceZ1) / 2.0f};
constexpr std::uint8_t kDanceFloorColour[3] = {120, 105, 140};
// Backgrounds of the three clips (B, G, R): the miss clips dark red and dark blue, the dance gold.
constexpr std::uint8_t kDanceClipColours[3][3] = {{30, 30, 150}, {120, 40, 30}, {40, 190, 230}};

kwn::Bytes g_DanceFloor;
kwn::Bytes g_DanceScreen;
kwn::Bytes g_DancePicture;
std::uint32_t g_danceFloorGeometry = 0, g_danceScreenGeometry = 0;
bool g_danceDrawn = false;

// The screen: a unit quad standing in the xy plane (the dance scales and places it).
kwn::Bytes WriteDanceDrawables() {
  const float at[3] = {0.0f, -0.01f, 0.0f};
  g_DanceFloor = ShadedBoxStreamAt(kDanceFloorHalf, at, kDanceFloorColour);
  g_DanceScreen = AtomicStream([](GfxMaterial* material) {
    const GfxV3d corners[4] = {{-0.5f, -0.5f, 0.0f}, {0.5f, -0.5f, 0.0f}, {0.5f, 0.5f, 0.0f}, {-0.5f, 0.5f, 0.0f}};
    return TwoSidedQuadGeometry(material, corners, GfxRGBA{255, 255, 255, 255}, 1.0f);
  });
  g_DancePicture = PictureEntry(kDanceScreenPicture, kDanceAddressClamp, [](int, int, std::uint8_t* p) {
    p[0] = p[1] = p[2] = 90;
    p[3] = 255;
  });
  return g_DanceFloor.empty() || g_DanceScreen.empty() || g_DancePicture.empty() ? kwn::Bytes{} : kwn::Bytes{1};
}

kwn::Bytes DancePressRecord(std::uint16_t number, std::uint32_t action) {
  kwn::KwnBytes out;
  out.U16(number).NullRef().U8(1).NullRef().NullRef();
  out.I32(-1).I32(-1).U8(kDanceOnPress).U32(0);
  out.F32(0.0f).F32(1000.0f).F32(0.0f).F32(0.0f).NullRef().NullRef();
  out.U32(action).U8(128).U8(255);
  return out.Take();
}

// Splices `hook` into the awake chain after the courtyard door; answers what followed the door.
KwnObjectRef DanceSpliceAfterDoor(kwn::LevelFile& level, KwnObjectRef hook) {
  kwn::Bytes& door = level.Class(kFamilyHook, kDoorClass).m_InstanceData[0];
  KwnObjectRef next = kKwnNullRef;
  std::memcpy(&next, door.data() + 8, sizeof next);
  const kwn::Bytes link = kwn::KwnBytes().Ref(hook).Take();
  std::memcpy(door.data() + 8, link.data(), link.size());
  return next;
}

}  // namespace

void PaintDanceClip(std::uint32_t frame, std::uint8_t* pixels, std::uint32_t pitch) {
  const std::uint32_t index = frame > 0 ? frame - 1 : 0;
  const std::uint32_t clip = (index / 50) % 3, within = index % 50;
  const std::uint32_t bar = within * kDanceClipSize / 50;
  for (std::uint32_t y = 0; y < kDanceClipSize; ++y)
    for (std::uint32_t x = 0; x < kDanceClipSize; ++x) {
      std::uint8_t* p = pixels + y * pitch + x * 4;
      const bool white = x >= bar && x < bar + 4;
      for (int c = 0; c < 3; ++c) p[c] = white ? 0xF0 : kDanceClipColours[clip][c];
      p[3] = 0xFF;
    }
}

std::vector<kwn::MeshRecord> DanceGroundRecords() { return {SampleGroundRect(kDanceX0, kDanceZ0, kDanceX1, kDanceZ1, 0.0f, 0)}; }

bool AddSampleDanceDrawables(LevelDrawables* drawables) {
  g_danceDrawn = false;
  const bool written = !WriteWithGraphicsEngine("dance spot", AttachSkinnedWriterPlugins, WriteDanceDrawables).empty();
  if (!written || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the dance spot's drawables could not be written\n");
    return false;
  }
  g_danceFloorGeometry = AddStreamDrawable(drawables, kDancePass, g_DanceFloor);
  g_danceScreenGeometry = AddStreamDrawable(drawables, kDancePass, g_DanceScreen);
  drawables->m_Pictures.push_back(std::move(g_DancePicture));
  g_DanceFloor.clear();
  g_DanceScreen.clear();
  g_DancePicture.clear();
  g_danceDrawn = true;
  return true;
}

void AddSampleDanceBlocks(kwn::LevelFile& level, std::vector<KwnObjectRef>* roots) {
  if (roots->size() < kDanceFirstBlock + kDanceBlocks) roots->resize(kDanceFirstBlock + kDanceBlocks, kKwnNullRef);
  for (std::uint32_t d = 0; d < kDanceBlocks; ++d)
    (*roots)[kDanceFirstBlock + d] = MakeKwnObjectRef(
        kFamilyLogic, kDanceSingleClass,
        level.AppendCreated(kFamilyLogic, kDanceSingleClass,
                            DancePressRecord(static_cast<std::uint16_t>(kDanceFirstBlock + d), kDanceFirstAction + d)));
}

const char* DanceScript() {
  return "5 pad connect 0 xinput \"First Pad\" vid=0x1234 pid=0x0001\n"
         "6 pad connect 1 xinput \"Second Pad\" vid=0x1234 pid=0x0002\n"
         "40 pad button 1 start down\n"
         "41 pad button 1 start up\n";
}

bool AddSampleDance(kwn::LevelFile& level) {
  kwn::ClassEntry& doors = level.Class(kFamilyHook, kDoorClass);
  kwn::ClassEntry& triggers = level.Class(kFamilyLogic, kTriggerClass);
  if (!g_danceDrawn || !LevelHasScene(level) || doors.m_InstanceData.empty() || doors.m_InstanceData[0].size() < 12 ||
      triggers.m_u16Created != kDanceTrigger) {
    std::fprintf(stderr, "samplegame: the dance spot has no drawables or no scene, or the door or the triggers before "
                         "it are not in place\n");
    return false;
  }
  // The floor and the screen in sector 0's child list.
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  const auto first = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const auto node = [first](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first + i); };
  const KwnObjectRef after = InsertAfterZoneNode(level, node(0));
  AppendInstance(nodes, PushStackNodeRecord(kDanceFloorAt, SectorRootRef(0), node(1), kKwnNullRef,
                                            SampleExtraGeometryRef(g_danceFloorGeometry)));
  const KwnObjectRef screen = node(1);
  AppendInstance(nodes, PushStackNodeRecord(kDanceScreenBase, SectorRootRef(0), after, kKwnNullRef,
                                            SampleExtraGeometryRef(g_danceScreenGeometry)));

  // The video's level record: no end events, its frames copied into the screen's picture.
  kwn::ClassEntry& videos = level.Class(kFamilyGraphics, kVideoClass);
  videos.m_bCreate = true;
  videos.m_bHasIds = true;
  videos.m_u16Externals = 1;
  videos.m_ExternalIds = {VideoId(kDanceVideo)};
  videos.m_ExternalData = {kwn::KwnBytes().U32(0).ShortString(kDanceScreenPicture).Take()};

  // One play list of the third track, looping, above the level music.
  kwn::ClassEntry& lists = level.Class(kFamilyLogic, kPlayListClass);
  const KwnObjectRef list = PlayListRef(static_cast<std::uint32_t>(lists.m_InstanceData.size()));
  AppendInstance(lists, PlayListRecord({2}, 1, 1, 0));
  const KwnObjectRef music = MusicStreamRef(2);

  // The notes: an input-icon data per direction (the HUD's note icons, event key 0), showing the
  // left-right prompt for left and right and the confirm prompt for up and down.
  KwnObjectRef notes[kDanceBlocks];
  const std::uint32_t prompts[kDanceBlocks] = {2, 2, 1, 1};
  for (std::uint32_t d = 0; d < kDanceBlocks; ++d)
    notes[d] = Logic(kInputIconDataClass, level.AppendCreated(kFamilyLogic, kInputIconDataClass,
                                                              InputIconDataRecord(0, 0.07f, 0.0f, prompts[d])));
  const KwnObjectRef sounds = AddToneSoundList(level, "dance", {{880.0, 0.08f, 0.3f, false},
                                                                 {110.0, 0.2f, 0.4f, false},
                                                                 {150.0, 0.3f, 0.4f, false}});
  const KwnObjectRef shake = AppendSwayShake(level, 0.6f, 2.0f, 2.0f);

  // The box in front of the screen: a leader entering it sends the dance 0x996.
  const KwnObjectRef enable = AppendNextMessageTrigger(level, DanceRef(), kDanceMsgEnable, 0);
  kwn::ClassEntry& shapes = level.Class(kFamilyLogic, kGeometryClass);
  const KwnObjectRef box = Logic(kGeometryClass, shapes.m_u16Created);
  AppendInstance(shapes, kwn::BoxRecord({kDanceBoxMax[0], kDanceBoxMax[1], kDanceBoxMax[2]},
                                        {kDanceBoxMin[0], kDanceBoxMin[1], kDanceBoxMin[2]}));
  kwn::ClassEntry& detectors = level.Class(kFamilyLogic, kDetectorEventClass);
  const KwnObjectRef detector = Logic(kDetectorEventClass, detectors.m_u16Created);
  AppendInstance(detectors, kwn::EventDetectorRecord(1u << 5, box, Logic(kMovablesClass), 0, {}, {}, {enable}));
  if (!AppendSectorZeroDetector(level, detector)) {
    std::fprintf(stderr, "samplegame: the dance spot's detector finds no sector detector list\n");
    return false;
  }

  // The hook, in the awake chain right after the courtyard door.
  const KwnObjectRef next = DanceSpliceAfterDoor(level, DanceRef());
  kwn::KwnBytes record;
  record.Append(kwn::HookRecord({0, 0, next}, kKwnNullRef, kKwnNullRef, screen));
  record.Ref(screen).U8(1).Ref(list);
  // Colours (alpha the most significant byte): white, pink, pale green.
  record.U8(3).U32(0xFFFFFFFFu).U32(0xFFC0A0FFu).U32(0xFFA0FFB0u);
  record.IdRef(VideoId(kDanceVideo)).U8(static_cast<std::uint8_t>(kDanceClipFrames / 50));
  record.F32(kDanceScreenScale[0]).F32(kDanceScreenScale[1]).F32(kDanceScreenScale[2]);
  record.F32(kDanceScreenBase[0]).F32(kDanceScreenBase[1]).F32(kDanceScreenBase[2]);  // side 1's base
  record.F32(kDanceScreenBase[0]).F32(kDanceScreenBase[1]).F32(kDanceScreenBase[2]);  // side 0's base
  // Arrow travel (the panel's width fraction) and late tolerance (in travel times).
  record.F32(0.6f).F32(0.5f);
  // One chart: the track, no spare, the shake, the travel time, its steps.
  record.U8(1).Ref(music).NullRef().Ref(shake).F32(kDanceTravel).U32(kDanceStepCount);
  record.Raw(kDanceSteps, kDanceStepCount);
  for (std::uint32_t i = 0; i < kDanceStepCount; ++i) record.F32(kDanceFirstStep + kDanceStepGap * static_cast<float>(i));
  // No rating texts; the four thresholds (travel fractions); clip change and miss-clip intervals.
  record.NullRef().F32(0.08f).F32(0.16f).F32(0.24f).F32(0.4f).F32(0.5f).F32(1.0f);
  record.Ref(sounds);
  for (const KwnObjectRef note : notes) record.Ref(note);
  level.Class(kFamilyHook, kDanceClass) = kwn::Created(1, 1, {record.Take()});
  return true;
}

}  // namespace sample
