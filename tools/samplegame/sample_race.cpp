#include "tools/samplegame/sample_race.h"
#include "tests/support/fx_writer.h"

#include <cstdio>

#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "tools/samplegame/cameras.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/hero_figures.h"
#include "tools/samplegame/heroes.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/sample_fight.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/sample_jump.h"
#include "tools/samplegame/sample_rope.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {

namespace {

constexpr std::uint32_t kRaceNoSector = 0xFF;
constexpr std::uint32_t kRacePropPass = 5;  // opaque
constexpr std::uint32_t kRaceRunRoots[2] = {28, 29};
constexpr std::uint32_t kRaceDiveRoots[3] = {18, 20, 22};
constexpr std::uint32_t kRaceDuelRoots[2] = {24, 26};
constexpr std::uint32_t kRaceActionUp = 12;
constexpr std::uint16_t kRaceDiveBlock = 80, kRaceDuelBlocks[2] = {81, 82};
constexpr std::uint8_t kRaceRowIcons = 2;  // the run row's two steps; the other rows take one
constexpr std::uint32_t kRaceRows = 12;
std::uint32_t g_raceCamera = 0;
KwnObjectRef g_raceSounds[2] = {kKwnNullRef, kKwnNullRef};
KwnObjectRef g_raceIcons[kRaceRowIcons] = {kKwnNullRef, kKwnNullRef};
// The runners' dust and the shove impact's burst: particle nodes and their geometries.
constexpr std::uint32_t kRaceParticleNodes = 3;
KwnObjectRef g_raceDust[kRaceParticleNodes] = {kKwnNullRef, kKwnNullRef, kKwnNullRef};
KwnObjectRef g_raceAnimations = kKwnNullRef;
std::vector<KwnObjectRef> g_raceDustGeometries;
kwn::Bytes g_RaceDustChunk, g_RaceImpactChunk;

kwn::Bytes WriteRaceDustChunk() {
  // Small puffs kicked up at the runner's feet, gone in about half a second.
  SmokeShape dust;
  dust.m_i32PerEmission = 2;
  dust.m_fSpeed = 0.4f;
  dust.m_fLife = 0.5f;
  dust.m_fLifeBias = 0.1f;
  dust.m_fStartSize = 0.2f;
  dust.m_fEndSize = 0.5f;
  g_RaceDustChunk = SmokeAtomicChunk(dust);
  // The shove impact: one burst of quick, short-lived puffs at the shover's hand.
  SmokeShape impact;
  impact.m_i32PerEmission = 12;
  impact.m_fSpeed = 1.5f;
  impact.m_fLife = 0.4f;
  impact.m_fLifeBias = 0.1f;
  impact.m_fStartSize = 0.15f;
  impact.m_fEndSize = 0.45f;
  g_RaceImpactChunk = SmokeAtomicChunk(impact);
  return g_RaceDustChunk.empty() || g_RaceImpactChunk.empty() ? kwn::Bytes{} : kwn::Bytes{1};
}

// Where each prompt row stands on the screen (normalised, y up): competitor 1's rows at the left,
// competitor 2's at the right; the run rows low, the dive and duel rows above them.
void RaceRowPlace(std::uint32_t row, float* x, float* y) {
  const bool second = row == 1 || (row >= 5 && row < 8) || row >= 10;
  *x = second ? 0.7f : 0.3f;
  *y = row < 2 ? 0.15f : 0.27f;
}

// One box of the track, relative to the start line: centre, half extents, lift, colour.
struct RacePropBox {
  float m_afAt[3];
  float m_afHalf[3];
  float m_fLift;
  std::uint8_t m_au8Colour[3];
};

constexpr std::uint32_t kRaceProps = 8;
constexpr RacePropBox kRacePropBoxes[kRaceProps] = {
    {{5.5f, 0.0f, 52.0f}, {4.0f, 0.01f, 58.0f}, -0.01f, {90, 150, 80}},      // grass beside the lanes
    {{-5.5f, 0.0f, 52.0f}, {4.0f, 0.01f, 58.0f}, -0.01f, {90, 150, 80}},
    {{1.0f, 0.0f, 52.0f}, {0.5f, 0.01f, 58.0f}, -0.01f, {200, 95, 60}},    // competitor 1's lane
    {{-1.0f, 0.0f, 52.0f}, {0.5f, 0.01f, 58.0f}, -0.01f, {150, 70, 50}},   // competitor 2's lane
    {{0.0f, 0.0f, 0.0f}, {1.0f, 0.01f, 0.08f}, 0.01f, {250, 250, 250}},   // start line
    {{0.0f, 0.0f, 100.0f}, {1.0f, 0.01f, 0.25f}, 0.01f, {250, 250, 250}},  // finish line
    {{1.0f, 0.1f, -0.5f}, {0.25f, 0.1f, 0.12f}, 0.0f, {50, 50, 60}},        // competitor 1's blocks
    {{-1.0f, 0.1f, -0.5f}, {0.25f, 0.1f, 0.12f}, 0.0f, {50, 50, 60}},       // competitor 2's blocks
};

kwn::Bytes g_RacePropStreams[kRaceProps];

kwn::Bytes WriteRacePropBoxes() {
  for (std::uint32_t i = 0; i < kRaceProps; ++i) {
    const RacePropBox& box = kRacePropBoxes[i];
    g_RacePropStreams[i] = ShadedBoxStream(box.m_afHalf, box.m_fLift, box.m_au8Colour);
    if (g_RacePropStreams[i].empty()) return {};
  }
  return g_RacePropStreams[0];
}

void RaceVector(kwn::KwnBytes& out, float x, float y, float z) { out.F32(x).F32(y).F32(z); }

kwn::Bytes RaceRecord(std::uint32_t camera) {
  const float* s = kRaceStart;
  kwn::KwnBytes b;
  // The hook: flags, an owner sector the level never announces (the stage's preparation takes the
  // heroes and the blocks), the next awake hook (the rope), no member link or node.
  b.U32(0).U32(kRaceNoSector).Ref(RopeHookRef()).NullRef().NullRef().NullRef();
  RaceVector(b, 0.0f, 0.0f, 1.0f);    // run direction
  RaceVector(b, -1.0f, 0.0f, 0.0f);   // lane direction of competitor 2
  RaceVector(b, 1.0f, 0.0f, 0.0f);    // of competitor 1
  RaceVector(b, s[0], s[1], s[2]);    // start line
  RaceVector(b, s[0] - 1.0f, s[1], s[2]);  // lane starts (2, then 1)
  RaceVector(b, s[0] + 1.0f, s[1], s[2]);
  // Lane distance, false-start walk, after-freeze time scale, run-cycle thresholds, straggler
  // distance, camera switch, duel trigger time, end delay, duel distance, dive minimum and boost,
  // overlay weight cap.
  for (float f : {1.0f, 1.0f, 0.5f, 6.0f, 9.0f, 85.0f, 2.0f, 1.5f, 2.0f, 1.0f, 6.0f, 2.0f, 0.5f}) b.F32(f);
  b.U16(1000);                            // the computer never false-starts
  b.F32(9.5f).F32(20.0f).U8(1);           // time scale: best and worst time; computer
  b.F32(1.0f).F32(1.0f);                  // minimum speeds
  for (std::uint32_t level = 0; level < 3; ++level) {
    // Maximum speed, run gain, deceleration, computer tap interval and duel reaction, catch-up factor
    // and cap, shove penalty, tap chance, dive chance.
    b.F32(10.0f).F32(300.0f).F32(2.0f).F32(0.25f - 0.03f * level).F32(0.6f - 0.1f * level);
    b.F32(0.5f).F32(2.0f).F32(2.0f).U8(static_cast<std::uint8_t>(75 + 5 * level)).U16(2000);
  }
  // Track length; three animation controllers a hero index (no model parts): its hero's main layer
  // for the body, none for the duel's overlay and its events' arm layer for the arm drive; the
  // competitors' animation set for every hero index.
  b.F32(100.0f).U8(3);
  for (std::uint32_t h = 0; h < 12; ++h) {
    b.NullRef().Ref(h < kHeroCount ? HeroLayerBlenderRef(h) : kKwnNullRef).NullRef();
    b.Ref(h < kHeroCount ? HeroEventArmsRef(h) : kKwnNullRef);
  }
  for (int h = 0; h < 12; ++h) b.Ref(g_raceAnimations);
  RaceVector(b, s[0] + 6.0f, s[1] + 2.5f, s[2] - 5.0f);    // camera: blocks position
  RaceVector(b, 0.0f, 0.8f, 3.0f);                         // follow offset
  RaceVector(b, 0.0f, 0.8f, 2.0f);                         // false-start offset
  RaceVector(b, s[0] + 7.0f, s[1] + 3.0f, s[2] + 108.0f);  // finish position and target
  RaceVector(b, s[0], s[1] + 0.5f, s[2] + 98.0f);
  RaceVector(b, s[0] + 5.0f, s[1] + 2.0f, s[2] + 110.0f);  // end position
  b.Ref(MakeKwnObjectRef(kFamilyCamera, kFreeCameraClass, camera)).F32(2.0f);
  b.Ref(g_raceDust[0]).Ref(g_raceDust[1]).Ref(g_raceDust[2]);  // the runners' dust, the shove impact
  for (int list = 0; list < 11; ++list) b.U32(0);
  b.NullRef().Ref(g_raceSounds[0]).Ref(g_raceSounds[1]).U8(kRaceRowIcons);  // claim answer, sounds, icons
  for (std::uint32_t row = 0; row < kRaceRows; ++row)
    for (KwnObjectRef icon : g_raceIcons) b.Ref(icon);
  for (std::uint32_t row = 0; row < kRaceRows; ++row) {
    float x = 0.0f, y = 0.0f;
    RaceRowPlace(row, &x, &y);
    RaceVector(b, x, y, 0.0f);
  }
  b.NullRef().F32(kJumpRowIconSize).F32(0.1f).NullRef().NullRef().NullRef();  // claim answer, icon size, spacing, no quake etc.
  return b.Take();
}

}  // namespace

void AddSampleRace(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager) {
  constexpr std::uint32_t kStages = 3;
  for (std::uint32_t stage = 0; stage < kStages; ++stage)
    manager.m_Targets[kRaceEventIndex * kStages + stage] = 200.0f + 50.0f * static_cast<float>(stage);
  level.Class(kFamilyHook, kRaceHookClass) = kwn::Created(1, 1, {RaceRecord(0)});
  manager.m_EventHooks[kRaceEventIndex] = RaceHookRef();
}

bool AddSampleRaceProps(kwn::LevelFile& level, LevelDrawables* drawables) {
  const bool written = !WriteWithGraphicsEngine("race props", AttachSkinnedWriterPlugins, WriteRacePropBoxes).empty();
  if (!written || drawables == nullptr || !LevelHasScene(level)) {
    std::fprintf(stderr, "samplegame: the race's props could not be written\n");
    return false;
  }
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  const auto first = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const auto nodeRef = [first](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first + i); };
  const KwnObjectRef after = InsertAfterZoneNode(level, nodeRef(0));
  std::vector<kwn::Bytes> records = nodes.m_InstanceData;
  for (std::uint32_t i = 0; i < kRaceProps; ++i) {
    const std::uint32_t geometry = AddStreamDrawable(drawables, kRacePropPass, g_RacePropStreams[i]);
    const RacePropBox& prop = kRacePropBoxes[i];
    kwn::KwnBytes node;
    node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    node.F32(kRaceStart[0] + prop.m_afAt[0]).F32(kRaceStart[1] + prop.m_afAt[1]).F32(kRaceStart[2] + prop.m_afAt[2]);
    node.U32(0);
    node.Ref(SectorRootRef(0)).U32(0).U8(255);
    node.Ref(i + 1 < kRaceProps ? nodeRef(i + 1) : after).NullRef();
    node.Ref(SampleExtraGeometryRef(geometry)).F32(1.0f);
    records.push_back(node.Take());
  }
  const auto count = static_cast<std::uint16_t>(records.size());
  nodes = kwn::Created(count, count, records);
  return true;
}

void AddSampleRaceBlocks(kwn::LevelFile& level, std::vector<KwnObjectRef>* roots) {
  std::vector<KwnObjectRef>& r = *roots;
  if (r.size() <= kRaceRunRoots[1]) r.resize(kRaceRunRoots[1] + 1, kKwnNullRef);
  r[kRaceRunRoots[1]] = r[kRaceRunRoots[0]];
  // One-step sequences, so that each row shows its single icon.
  const KwnObjectRef dive = AddPressSequence(level, kRaceDiveBlock, 0, {kRaceActionUp}, true);
  for (std::uint32_t set = 0; set < 3; ++set) r[kRaceDiveRoots[set]] = dive;
  const std::uint32_t duelActions[2] = {kJumpTakeOffAction, kRaceActionUp};
  for (std::uint32_t b = 0; b < 2; ++b) r[kRaceDuelRoots[b]] = AddPressSequence(level, kRaceDuelBlocks[b], 0, {duelActions[b]}, true);
}

bool AddSampleRaceDustDrawables(kwn::LevelFile& level, LevelDrawables* drawables) {
  g_RaceDustChunk.clear();
  g_RaceImpactChunk.clear();
  g_raceDustGeometries.clear();
  const bool written = !WriteWithGraphicsEngine("race dust", AttachNodeFxWriterPlugins, WriteRaceDustChunk).empty();
  const kwn::Bytes chunk = std::move(g_RaceDustChunk), impact = std::move(g_RaceImpactChunk);
  g_RaceDustChunk.clear();
  g_RaceImpactChunk.clear();
  if (!written || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the race's dust could not be written\n");
    return false;
  }
  for (int r = 0; r < 2; ++r) g_raceDustGeometries.push_back(AddEmitterGeometry(level, drawables, chunk));
  g_raceDustGeometries.push_back(AddEmitterGeometry(level, drawables, impact));
  return true;
}

bool AddSampleRaceCamera(kwn::LevelFile& level) {
  kwn::ClassEntry& cameras = level.Class(kFamilyCamera, kFreeCameraClass);
  g_raceCamera = static_cast<std::uint32_t>(cameras.m_InstanceData.size());
  const float origin[3] = {kRaceStart[0], kRaceStart[1] + 2.0f, kRaceStart[2] - 5.0f};
  const float look[3] = {kRaceStart[0], kRaceStart[1], kRaceStart[2]};
  AppendInstance(cameras, SampleCameraBase(origin, look).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).Take());
  // The runners' animation set (hero_figures.h's race row), after the level's other dictionaries.
  g_raceAnimations = AddHeroAnimationSet(level, HeroRaceAnimationRow());
  // Each competitor's sounds: footsteps of character sets 0-2, shove, shove impact, crossing the line.
  for (std::uint32_t c = 0; c < 2; ++c) {
    const double pitch = c == 0 ? 1.0 : 0.9;
    g_raceSounds[c] = AddToneSoundList(level, c == 0 ? "race sounds 1" : "race sounds 2",
                                       {{196.0 * pitch, 0.05f, 0.4f, false},
                                        {220.0 * pitch, 0.05f, 0.4f, false},
                                        {247.0 * pitch, 0.05f, 0.4f, false},
                                        {392.0 * pitch, 0.3f, 0.6f, false},
                                        {131.0 * pitch, 0.3f, 0.7f, false},
                                        {523.0 * pitch, 0.5f, 0.6f, false}});
  }
  // The runners' dust and the shove impact: particle nodes hung after sector 0's zone node, off
  // until the race runs.
  if (g_raceDustGeometries.size() == kRaceParticleNodes) {
    const auto first = static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kParticlesNodeClass).m_InstanceData.size());
    for (std::uint32_t r = 0; r < kRaceParticleNodes; ++r)
      g_raceDust[r] = MakeKwnObjectRef(kFamilySceneNode, kParticlesNodeClass, first + r);
    const KwnObjectRef after = InsertAfterZoneNode(level, g_raceDust[0]);
    constexpr float kOrigin[3] = {0.0f, 0.0f, 0.0f};
    for (std::uint32_t r = 0; r < kRaceParticleNodes; ++r)
      level.AppendCreated(kFamilySceneNode, kParticlesNodeClass,
                          ParticlesNodeRecord(kOrigin, SectorRootRef(0), false,
                                              r + 1 < kRaceParticleNodes ? g_raceDust[r + 1] : after,
                                              g_raceDustGeometries[r]));
  }
  // The prompt rows' icons (their sizes set by the race), shown through the effect service's input icons.
  for (KwnObjectRef& icon : g_raceIcons)
    icon = MakeKwnObjectRef(kFamilyLogic, kInputIconDataClass,
                            level.AppendCreated(kFamilyLogic, kInputIconDataClass, InputIconDataRecord(0, 0.0f)));
  level.Class(kFamilyHook, kRaceHookClass) = kwn::Created(1, 1, {RaceRecord(g_raceCamera)});
  return true;
}

}  // namespace sample
