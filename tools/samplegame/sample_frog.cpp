#include "tools/samplegame/sample_frog.h"

#include "tools/samplegame/sample_chariot.h"

#include <cstdio>
#include <utility>

#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "tools/samplegame/cameras.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/sample_chariot.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {

namespace {

constexpr std::uint32_t kFrogNoSector = 0xFF;
constexpr std::uint32_t kFrogBallPass = 5;  // opaque
constexpr float kFrogBallRadius = 0.3f;
constexpr float kFrogHalf[3] = {4.0f, 3.0f, 5.0f};
constexpr float kFrogMiddleHalf[3] = {3.0f, 3.0f, 5.0f};
// The first plain node of the balls (set when they are appended) and the free camera.
std::uint32_t g_frogFirstNode = 0;
std::uint32_t g_frogCamera = 0;
bool g_frogNodes = false;
// The bombs' sound list (null until AddSampleFrogNodes appends it).
KwnObjectRef g_frogBombSounds = kKwnNullRef;
// The puffs: the bombs' trails (a puff at each blink), the splash, then the bombs' bursts (a
// bigger, quicker cloud where a bomb blows up), particle geometries among the level's, and their
// particle nodes once appended.
constexpr std::uint32_t kFrogSplashPuff = kFrogBombs, kFrogFirstBurst = kFrogBombs + 1;
constexpr std::uint32_t kFrogPuffs = 2 * kFrogBombs + 1;
kwn::Bytes g_FrogPuffChunk, g_FrogBurstChunk;
KwnObjectRef g_FrogPuffGeometry[kFrogPuffs] = {};
KwnObjectRef g_FrogPuffNode[kFrogPuffs] = {};
// The two boxes (frog ball, bomb) and their geometries among the level's extra drawables.
kwn::Bytes g_FrogBoxStreams[2];
std::uint32_t g_frogGeometry[2] = {};

// The arena's scenery, boxes the event does not move: where each stands, its half extents, its
// lift and its colour. The two zones' mats, the net over the middle zone (as high as the record's
// net) and a low wall in the middle zone on the second zone's side.
struct FrogSceneryBox {
  float m_afAt[3];
  float m_afHalf[3];
  float m_fLift;
  std::uint8_t m_au8Colour[3];
};
constexpr std::uint32_t kFrogSceneryBoxes = 4;
constexpr FrogSceneryBox kFrogScenery[kFrogSceneryBoxes] = {
    {{kFrogFirstZone[0], 0.0f, kFrogFirstZone[2]}, {4.0f, 0.01f, 5.0f}, 0.005f, {70, 110, 170}},
    {{kFrogSecondZone[0], 0.0f, kFrogSecondZone[2]}, {4.0f, 0.01f, 5.0f}, 0.005f, {180, 150, 80}},
    {{kFrogMiddleZone[0], 0.0f, kFrogMiddleZone[2]}, {0.04f, 0.5f, 5.0f}, 0.5f, {235, 235, 235}},
    {{kFrogLowWallX, 0.0f, kFrogMiddleZone[2]}, {0.1f, kFrogLowWallHeight * 0.5f, 4.0f}, kFrogLowWallHeight * 0.5f,
     {140, 100, 70}},
};
kwn::Bytes g_FrogSceneryStreams[kFrogSceneryBoxes];
std::uint32_t g_frogSceneryGeometry[kFrogSceneryBoxes] = {};

void FrogVector(kwn::KwnBytes& out, float x, float y, float z) { out.F32(x).F32(y).F32(z); }

KwnObjectRef FrogBallRef(std::uint32_t i) {
  return i < kFrogBalls ? MakeKwnObjectRef(kFamilyHook, kFrogBallClass, i)
                        : MakeKwnObjectRef(kFamilyHook, kFrogBombClass, i - kFrogBalls);
}

// The balls' nodes (0-7), then the scenery's.
KwnObjectRef FrogNodeRef(std::uint32_t i) {
  return g_frogNodes ? MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, g_frogFirstNode + i) : kKwnNullRef;
}

// A ball: the hook's record (level bit 4: the computer's hero, a follower, touches it too; sector
// 0, awake after the previous ball, its node), then the hero ball's 71 items: radius 0.3, gravity
// 10, dribbled within a contact margin of 0.3 and an angle of 70 degrees, kicks at 45 degrees and
// 10 with no charge and at 60 degrees and 11 at full charge (0.8 s), no pass targets; a bomb adds
// its block (no fuse until the event gives one).
kwn::Bytes FrogBallRecord(std::uint32_t i) {
  kwn::KwnBytes b;
  const KwnObjectRef next = i + 1 < kFrogBalls + kFrogBombs ? FrogBallRef(i + 1) : ChariotRaceRef();
  const bool bomb = i >= kFrogBalls;
  constexpr std::uint32_t kFrogBallFlags = 1u << 4;
  b.U32(kFrogBallFlags).U32(0).Ref(next).NullRef().NullRef().Ref(FrogNodeRef(i));
  // Cursor data, the sound list (a bomb's: the tick and the burst), the colliding volume, the trail,
  // the six effects.
  b.NullRef().Ref(bomb ? g_frogBombSounds : kKwnNullRef);
  b.NullRef().Ref(bomb ? g_FrogPuffNode[i - kFrogBalls] : kKwnNullRef);
  // The six effects: a bomb's burst is its cloud.
  for (int r = 4; r < 10; ++r) b.Ref(bomb && r == 5 ? g_FrogPuffNode[kFrogFirstBurst + i - kFrogBalls] : kKwnNullRef);
  // The trail colours: the puffs' own colour at birth, so that a bomb's puffs keep it.
  const SmokeShape puffColour;
  std::uint32_t colour = 0;
  for (std::uint32_t c = 0; c < 4; ++c)
    colour |= static_cast<std::uint32_t>(puffColour.m_afStartColour[c]) << (8 * c);
  b.U32(colour).U32(colour).F32(1.0f);
  FrogVector(b, kFrogSecondZone[0], -10.0f, kFrogSecondZone[2]);  // spawn point: out of sight below the floor
  b.F32(0.0f).F32(kFrogBallRadius).F32(kFrogBallRadius).F32(kFrogBallRadius).F32(0.0f);
  // Items 20-56 (0 where not listed): control distance, contact margin and angle, dribble base and
  // per-speed distances, slope angles, gravity, ground drag, catch-up, stop speed, restitution,
  // facing blend, push factor, steering, the kicks.
  const std::pair<int, float> tuning[] = {{20, 1.0f},  {21, 0.5f},  {22, 80.0f}, {23, 0.15f}, {24, 0.05f},
                                          {25, 30.0f}, {26, 25.0f}, {27, 10.0f}, {29, 3.0f},  {30, 6.0f},
                                          {33, 0.2f},  {35, 0.5f},  {36, 0.5f},  {37, 0.9f},  {38, 40.0f},
                                          {39, 45.0f}, {40, 60.0f}, {41, 10.0f}, {42, 11.0f}, {43, 0.8f}};
  for (int item = 20; item <= 56; ++item) {
    float value = 0.0f;
    for (const auto& [at, v] : tuning)
      if (at == item) value = v;
    b.F32(value);
  }
  for (int list = 0; list < 4; ++list) b.U32(0);
  b.F32(1.0f).I32(-1).NullRef();
  for (int f = 0; f < 7; ++f) b.F32(0.0f);
  b.NullRef();
  if (bomb) {
    b.F32(3.4028235e38f).F32(0.0f).F32(1.0f).U8(0);
    FrogVector(b, 0.0f, 0.0f, 0.0f);
    b.Ref(g_frogBombSounds);  // the ticks while it blinks
  }
  return b.Take();
}

kwn::Bytes FrogRecord() {
  kwn::KwnBytes b;
  // The hook: an owner sector the level never announces (the stage's preparation takes the
  // heroes), the first ball next in the awake list.
  b.U32(0).U32(kFrogNoSector).Ref(FrogBallRef(0)).NullRef().NullRef().NullRef();
  b.U8(4).U8(2).U8(2).U8(0);  // four frog balls and two bombs at the start, refills of two
  // Fuses 6-9 s, blinking below 3 s at 2 a second, +1.5 a blink; drop height; the duration;
  // the second explosion's offsets.
  b.F32(6.0f).F32(9.0f).F32(3.0f).F32(2.0f).F32(1.5f).F32(2.0f).F32(kFrogDuration).F32(1.0f).F32(0.5f).F32(0.5f);
  b.U8(kFrogBalls);
  for (std::uint32_t i = 0; i < kFrogBalls; ++i) b.Ref(FrogBallRef(i));
  b.U8(kFrogBombs);
  for (std::uint32_t i = 0; i < kFrogBombs; ++i) b.Ref(FrogBallRef(kFrogBalls + i));
  for (int w = 0; w < 6; ++w) b.U32(0);
  b.F32(1.0f);  // the net's height
  const float* centres[3] = {kFrogFirstZone, kFrogSecondZone, kFrogMiddleZone};
  for (int z = 0; z < 3; ++z) {
    const float* half = z == 2 ? kFrogMiddleHalf : kFrogHalf;
    b.NullRef().F32(centres[z][0]).F32(centres[z][1]).F32(centres[z][2]).F32(half[0]).F32(half[1]).F32(half[2]);
  }
  b.F32(1.5f);  // pick-up height limit
  // Per stage: position error, keep throw type, random pick, aim tolerance.
  for (int s = 0; s < 3; ++s) b.F32(0.3f - 0.1f * s).F32(0.8f).F32(0.2f).F32(12.0f - 3.0f * s);
  b.F32(10.0f).F32(1.0f).F32(0.6f).F32(3.0f);  // waypoint weights, turn duration, pick-up range
  b.Ref(g_frogNodes ? MakeKwnObjectRef(kFamilyCamera, kFreeCameraClass, g_frogCamera) : kKwnNullRef);
  // The camera slides along x with the balance: at ratio k, eye (-41 - 12k, 10, 16) looking at
  // (-41 - 12k, 0.5, 2); the ratio stays within 20%-80%.
  FrogVector(b, -41.0f, 0.5f, 2.0f);
  b.F32(20.0f).F32(80.0f);
  FrogVector(b, -41.0f, 10.0f, 16.0f);
  FrogVector(b, 12.0f, 0.0f, 0.0f);
  FrogVector(b, 12.0f, 0.0f, 0.0f);
  b.F32(0.5f).F32(0.5f).F32(0.4f);
  b.Ref(g_FrogPuffNode[kFrogSplashPuff]).NullRef().NullRef();  // the splash's puff; no explosion effects
  for (int list = 0; list < 5; ++list) b.U32(0);
  b.NullRef().U8(2);
  return b.Take();
}

void WriteFrogRecords(kwn::LevelFile& level) {
  level.Class(kFamilyHook, kFrogHookClass) = kwn::Created(1, 1, {FrogRecord()});
  std::vector<kwn::Bytes> balls, bombs;
  for (std::uint32_t i = 0; i < kFrogBalls; ++i) balls.push_back(FrogBallRecord(i));
  for (std::uint32_t i = 0; i < kFrogBombs; ++i) bombs.push_back(FrogBallRecord(kFrogBalls + i));
  level.Class(kFamilyHook, kFrogBallClass) = kwn::Created(kFrogBalls, kFrogBalls, balls);
  level.Class(kFamilyHook, kFrogBombClass) = kwn::Created(kFrogBombs, kFrogBombs, bombs);
}

kwn::Bytes WriteFrogBoxes() {
  static constexpr std::uint8_t kColours[2][3] = {{70, 200, 60}, {200, 40, 30}};
  for (int kind = 0; kind < 2; ++kind) {
    const std::uint8_t* c = kColours[kind];
    // A unit box: the ball's node is scaled by its radius.
    static constexpr float kUnitHalf[3] = {1.0f, 1.0f, 1.0f};
    g_FrogBoxStreams[kind] = ShadedBoxStream(kUnitHalf, 0.0f, c);
    if (g_FrogBoxStreams[kind].empty()) return {};
  }
  for (std::uint32_t i = 0; i < kFrogSceneryBoxes; ++i) {
    const FrogSceneryBox& box = kFrogScenery[i];
    g_FrogSceneryStreams[i] = ShadedBoxStream(box.m_afHalf, box.m_fLift, box.m_au8Colour);
    if (g_FrogSceneryStreams[i].empty()) return {};
  }
  return g_FrogBoxStreams[0];
}

kwn::Bytes WriteFrogPuffs() {
  // A few small quick puffs.
  SmokeShape puff;
  puff.m_i32PerEmission = 4;
  puff.m_fSpeed = 0.8f;
  puff.m_fLife = 0.5f;
  puff.m_fLifeBias = 0.1f;
  puff.m_fStartSize = 0.2f;
  puff.m_fEndSize = 0.6f;
  g_FrogPuffChunk = SmokeAtomicChunk(puff);
  SmokeShape burst;
  burst.m_i32PerEmission = 24;
  burst.m_fSpeed = 2.5f;
  burst.m_fLife = 0.7f;
  burst.m_fLifeBias = 0.2f;
  burst.m_fStartSize = 0.5f;
  burst.m_fEndSize = 1.8f;
  g_FrogBurstChunk = SmokeAtomicChunk(burst);
  return g_FrogPuffChunk.empty() || g_FrogBurstChunk.empty() ? kwn::Bytes{} : kwn::Bytes{1};
}

}  // namespace

kwn::MeshRecord FrogLowWallGround() {
  const FrogSceneryBox& box = kFrogScenery[kFrogSceneryBoxes - 1];
  const float x0 = box.m_afAt[0] - box.m_afHalf[0], x1 = box.m_afAt[0] + box.m_afHalf[0];
  const float z0 = box.m_afAt[2] - box.m_afHalf[2], z1 = box.m_afAt[2] + box.m_afHalf[2];
  constexpr float kUnder = -0.01f;
  kwn::MeshRecord wall;
  wall.vertices = {{x0, kUnder, z0}, {x0, kUnder, z1}, {x1, kUnder, z1}, {x1, kUnder, z0}};
  wall.triangles = {{0, 1, 3}, {1, 2, 3}};
  wall.flags = 0x1 | 0x8 | 0x80;
  wall.sector = Logic(4);  // sector 0
  // Each side's normal (dz, -dx) faces out of the wall.
  const float up = kFrogLowWallHeight - kUnder;
  wall.heights = {{0, 3, up, up}, {3, 2, up, up}, {2, 1, up, up}, {1, 0, up, up}};
  return wall;
}

void AddSampleFrog(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager) {
  WriteFrogRecords(level);
  manager.m_EventHooks[kFrogEventIndex] = FrogHookRef();
}

bool AddSampleFrogDrawables(kwn::LevelFile& level, LevelDrawables* drawables) {
  const bool written = !WriteWithGraphicsEngine("frog balls", AttachSkinnedWriterPlugins, WriteFrogBoxes).empty();
  if (!written || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the frog balls could not be written\n");
    return false;
  }
  g_FrogPuffChunk.clear();
  g_FrogBurstChunk.clear();
  if (!WriteWithGraphicsEngine("frog puffs", AttachNodeFxWriterPlugins, WriteFrogPuffs).empty())
    for (std::uint32_t i = 0; i < kFrogPuffs; ++i)
      g_FrogPuffGeometry[i] = AddEmitterGeometry(level, drawables, i < kFrogFirstBurst ? g_FrogPuffChunk : g_FrogBurstChunk);
  else
    std::fprintf(stderr, "samplegame: the frog's puffs could not be written\n");
  g_FrogPuffChunk.clear();
  g_FrogBurstChunk.clear();
  const auto add = [drawables](const kwn::Bytes& stream) {
    const std::uint32_t geometry = AddStreamDrawable(drawables, kFrogBallPass, stream);
    return geometry;
  };
  for (int kind = 0; kind < 2; ++kind) g_frogGeometry[kind] = add(g_FrogBoxStreams[kind]);
  for (std::uint32_t i = 0; i < kFrogSceneryBoxes; ++i) g_frogSceneryGeometry[i] = add(g_FrogSceneryStreams[i]);
  return true;
}

bool AddSampleFrogNodes(kwn::LevelFile& level) {
  if (!LevelHasScene(level)) {
    std::fprintf(stderr, "samplegame: the frog balls' nodes have no scene\n");
    return false;
  }
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  g_frogFirstNode = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  g_frogNodes = true;
  const KwnObjectRef after = InsertAfterZoneNode(level, FrogNodeRef(0));
  for (std::uint32_t i = 0; i < kFrogBalls + kFrogBombs; ++i) {
    // Frozen (hidden) until the event places the ball; below the second zone.
    kwn::KwnBytes node;
    node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    FrogVector(node, kFrogSecondZone[0], -10.0f, kFrogSecondZone[2]);
    node.U32(0);
    node.Ref(SectorRootRef(0)).U32(0x4).U8(255);
    node.Ref(FrogNodeRef(i + 1)).NullRef();
    node.Ref(SampleExtraGeometryRef(g_frogGeometry[i < kFrogBalls ? 0 : 1])).F32(1.0f);
    level.AppendCreated(kFamilySceneNode, kSceneNodeClass, node.Take());
  }
  for (std::uint32_t i = 0; i < kFrogSceneryBoxes; ++i) {
    const FrogSceneryBox& box = kFrogScenery[i];
    kwn::KwnBytes node;
    node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    FrogVector(node, box.m_afAt[0], box.m_afAt[1], box.m_afAt[2]);
    node.U32(0);
    node.Ref(SectorRootRef(0)).U32(0).U8(255);
    const std::uint32_t n = kFrogBalls + kFrogBombs + i;
    node.Ref(i + 1 < kFrogSceneryBoxes ? FrogNodeRef(n + 1) : after).NullRef();
    node.Ref(SampleExtraGeometryRef(g_frogSceneryGeometry[i])).F32(1.0f);
    level.AppendCreated(kFamilySceneNode, kSceneNodeClass, node.Take());
  }
  // The puffs' particle nodes, off until a blink or a splash bursts them.
  if (g_FrogPuffGeometry[0] != kKwnNullRef) {
    const auto first =
        static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kParticlesNodeClass).m_InstanceData.size());
    for (std::uint32_t i = 0; i < kFrogPuffs; ++i)
      g_FrogPuffNode[i] = MakeKwnObjectRef(kFamilySceneNode, kParticlesNodeClass, first + i);
    const KwnObjectRef afterPuffs = InsertAfterZoneNode(level, g_FrogPuffNode[0]);
    const float at[3] = {kFrogMiddleZone[0], -10.0f, kFrogMiddleZone[2]};
    for (std::uint32_t i = 0; i < kFrogPuffs; ++i)
      level.AppendCreated(kFamilySceneNode, kParticlesNodeClass,
                          ParticlesNodeRecord(at, SectorRootRef(0), false,
                                              i + 1 < kFrogPuffs ? g_FrogPuffNode[i + 1] : afterPuffs,
                                              g_FrogPuffGeometry[i]));
  }
  kwn::ClassEntry& cameras = level.Class(kFamilyCamera, kFreeCameraClass);
  g_frogCamera = static_cast<std::uint32_t>(cameras.m_InstanceData.size());
  const float eye[3] = {-47.0f, 10.0f, 16.0f}, look[3] = {-47.0f, 0.5f, 2.0f};
  AppendInstance(cameras, SampleCameraBase(eye, look).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).Take());
  // The bombs' sounds: 0 the tick of a blink, 1 unused, 2 the burst.
  g_frogBombSounds = AddToneSoundList(level, "frog bomb sounds",
                                      {{1320.0, 0.04f, 0.4f, false}, {440.0, 0.05f, 0.3f, false}, {70.0, 0.7f, 0.9f, false}});
  WriteFrogRecords(level);
  return true;
}

}  // namespace sample
