#include "tools/samplegame/characters.h"
#include "tools/samplegame/sample_ids.h"

#include <cstdio>
#include <vector>

#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "tools/samplegame/cameras.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/follower.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

// ---------------------------------------------------------------- figures

constexpr std::uint32_t kFigureNodeClass = 3;  // family 11: CNode
constexpr std::uint32_t kOpaquePass = 5;

// A box standing on its node's origin (x and z from -half to half, y from 0
// to height), lit in advance: the top brightest, the sides by their facing.
struct BoxShape {
  float halfX, height, halfZ;
  GfxRGBA colour;
};
constexpr BoxShape kFigureBoxes[2] = {{0.25f, 0.5f, 0.45f, {150, 100, 50, 255}},   // the animal, long along its facing
                                      {0.25f, 1.7f, 0.2f, {60, 90, 200, 255}}};   // the villager

GfxGeometry* FigureBox(GfxMaterial* material, const BoxShape& box) {
  const float shade[6] = {0.7f, 0.85f, 0.8f, 0.65f, 1.0f, 0.5f};
  GfxRGBA colours[6];
  for (int f = 0; f < 6; ++f)
    colours[f] = GfxRGBA{static_cast<std::uint8_t>(box.colour.m_u8Red * shade[f]),
                         static_cast<std::uint8_t>(box.colour.m_u8Green * shade[f]),
                         static_cast<std::uint8_t>(box.colour.m_u8Blue * shade[f]), 255};
  return PrelitBox(material, GfxV3d{box.halfX, box.height * 0.5f, box.halfZ}, box.height * 0.5f, colours);
}

kwn::Bytes g_FigureChunks[2];

kwn::Bytes WriteFigureBoxes() {
  for (int i = 0; i < 2; ++i)
    g_FigureChunks[i] = AtomicStream([i](GfxMaterial* m) { return FigureBox(m, kFigureBoxes[i]); });
  return g_FigureChunks[0].empty() || g_FigureChunks[1].empty() ? kwn::Bytes{} : kwn::Bytes{1};
}

// A plain node at the point facing +z: matrix, parent (sector 0's root),
// flags, no bone, next sibling, no children, its geometry, culling distance.
kwn::Bytes FigureNodeRecord(const float* at, KwnObjectRef next, KwnObjectRef geometry) {
  kwn::KwnBytes out;
  out.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  out.F32(at[0]).F32(at[1]).F32(at[2]).U32(0);
  out.Ref(SectorRootRef(0)).U32(0).U8(255).Ref(next).NullRef();
  out.Ref(geometry).F32(1.0f);
  return out.Take();
}

// Behaviour bits.
constexpr std::uint32_t kWalks = 1u << 0, kPauses = 1u << 1, kFlees = 1u << 2, kBackAndForth = 1u << 7,
                        kUpright = 1u << 15, kApproaches = 1u << 18;

struct Character {
  std::uint32_t behaviour = 0;
  float start[3] = {0.0f, 0.0f, 0.0f};
  float startValue = 0.0f;
  float speed = 0.0f, acceleration = 0.0f, turnRate = 0.0f;
  float minDistance = 0.0f, maxDistance = 0.0f, maxTurn = 0.0f;
  float pauseChance = 0.0f, minPause = 0.0f, maxPause = 0.0f;
  float fleeSpeed = 0.0f, fleeAcceleration = 0.0f, threatDistance = 0.0f;
  float heroDistance = 0.0f, giveUp = 0.0f, heroTurnRate = 0.0f;
  float zoneMin[3] = {0.0f, 0.0f, 0.0f};
  float zoneMax[3] = {0.0f, 0.0f, 0.0f};
  std::uint8_t zoneMode = 2;
  std::vector<KwnObjectRef> threats;
  KwnObjectRef path = kKwnNullRef;
  KwnObjectRef stops = kKwnNullRef;
};

kwn::Bytes BranchRecord(const float* at) {
  kwn::KwnBytes out;
  out.Append(kwn::MovableRecord(at[0], at[1], at[2]));
  out.NullRef().U32(0).U8(255).NullRef().NullRef();  // parent, flags, bone, sibling, first child
  return out.Take();
}

kwn::Bytes CharacterRecord(const Character& c, KwnObjectRef next, KwnObjectRef node) {
  kwn::KwnBytes out;
  out.Append(kwn::HookRecord({0, 0, next}, kKwnNullRef, kKwnNullRef, node));
  out.U8(c.zoneMode).U32(c.behaviour);
  out.F32(c.start[0]).F32(c.start[1] - 1.0f).F32(c.start[2]);  // probe points: 2 apart in height
  out.F32(c.start[0]).F32(c.start[1] + 1.0f).F32(c.start[2]);
  out.F32(0.0f).F32(0.0f).F32(1.0f);  // start direction
  const float tuning[] = {c.startValue, c.speed, c.acceleration, c.turnRate, c.minDistance, c.maxDistance,
                          c.maxTurn, c.pauseChance, c.minPause, c.maxPause, c.fleeSpeed, c.fleeAcceleration,
                          c.threatDistance, 0.3f /* radius */, 0.0f, 0.0f /* fade */, 0.0f /* spin */,
                          1.0f /* scale */, 0.0f, c.heroDistance, c.giveUp, 1.0f /* stop */, 6.0f /* leash */,
                          0.0f, 0.0f, c.heroTurnRate, 2.0f /* hero top speed */, 4.0f, 1.0f /* probe height */,
                          0.5f /* step height */, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f /* speech */, 0.0f /* prompt */};
  for (const float v : tuning) out.F32(v);
  out.NullRef().NullRef().NullRef().NullRef();  // animations, sounds, volume, shadow node
  for (const float v : c.zoneMin) out.F32(v);
  for (const float v : c.zoneMax) out.F32(v);
  out.U16(static_cast<std::uint16_t>(c.threats.size()));
  for (const KwnObjectRef t : c.threats) out.Ref(t);
  out.Ref(c.path).Ref(c.stops).NullRef();
  out.U32(0).U32(0).U32(0);  // event lists
  out.F32(0.0625f).U32(0x407).F32(0.5f).F32(0.2f).F32(1.0f).U32(0);  // path finder
  out.NullRef().NullRef().NullRef();  // hit effect, bonus, prompt effect
  return out.Take();
}

}  // namespace

CharacterFigures AddSampleCharacterFigures(kwn::LevelFile& level, LevelDrawables* drawables) {
  CharacterFigures figures;
  const bool written = !WriteWithGraphicsEngine("character figures", AttachSkinnedWriterPlugins, WriteFigureBoxes).empty();
  kwn::ClassEntry& zones = level.Class(kFamilySceneNode, kZoneNodeClass);
  if (!written || drawables == nullptr || zones.m_InstanceData.empty()) {
    std::fprintf(stderr, "samplegame: the characters' figures could not be written\n");
    return figures;
  }
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kFigureNodeClass);
  std::vector<kwn::Bytes> records = nodes.m_InstanceData;
  const auto first = static_cast<std::uint32_t>(records.size());
  for (std::uint32_t i = 0; i < 2; ++i) figures.m_Nodes[i] = MakeKwnObjectRef(kFamilySceneNode, kFigureNodeClass, first + i);
  const KwnObjectRef after = InsertAfterZoneNode(level, figures.m_Nodes[0]);
  const float* starts[2] = {kAnimalStart, kVillagerStart};
  for (std::uint32_t i = 0; i < 2; ++i) {
    const auto geometry = static_cast<std::uint32_t>(drawables->m_Geometries.size());
    const auto material = static_cast<std::uint32_t>(drawables->m_Materials.size());
    kwn::KwnBytes box;
    box.NullRef().NullRef().U32(kOpaquePass);  // no parent, unlit
    box.NullRef().Ref(SampleExtraMaterialRef(material)).NullRef().U32(0xFFFFFFFFu);
    box.U8(1).Append(g_FigureChunks[i]).U8(1);
    drawables->m_Geometries.push_back(box.Take());
    drawables->m_Materials.push_back(kwn::KwnBytes().Ref(SampleExtraGeometryRef(geometry)).U32(0).F32(50.0f).Take());
    records.push_back(FigureNodeRecord(starts[i], i == 0 ? figures.m_Nodes[1] : after, SampleExtraGeometryRef(geometry)));
  }
  const auto count = static_cast<std::uint16_t>(records.size());
  nodes = kwn::Created(count, count, records);
  return figures;
}

bool AddSampleCharacters(kwn::LevelFile& level, const CharacterFigures& figures) {
  kwn::ClassEntry& sampleHooks = level.Class(kFamilyHook, kSampleHookClass);
  kwn::ClassEntry& paths = level.Class(kFamilyLogic, kFlaggedPathClass);
  if (sampleHooks.m_InstanceData.size() != kFollowerHookIndex + 1 || paths.m_InstanceData.size() != kVillagerPathIndex) {
    std::fprintf(stderr, "samplegame: the characters follow hook %u and flagged path %u\n", kFollowerHookIndex,
                 kVillagerPathIndex - 1);
    return false;
  }
  // The follower's hook leads to the animal's in the bundle's list (its next-object word).
  kwn::Bytes& follower = sampleHooks.m_InstanceData[kFollowerHookIndex];
  const KwnObjectRef animalRef = CharacterHookRef(0);
  for (int i = 0; i < 4; ++i) follower[8 + i] = static_cast<std::uint8_t>(animalRef >> (8 * i));

  const bool drawn = figures.m_Nodes[0] != kKwnNullRef && figures.m_Nodes[1] != kKwnNullRef;
  const auto node = [&figures, drawn](std::uint32_t i) {
    return drawn ? figures.m_Nodes[i] : MakeKwnObjectRef(kFamilySceneNode, kCharacterNodeClass, i);
  };
  if (!drawn)
    level.Class(kFamilySceneNode, kCharacterNodeClass) =
        kwn::Created(2, 2, {BranchRecord(kAnimalStart), BranchRecord(kVillagerStart)});

  kwn::KwnBytes line;
  line.U8(1).F32(kVillagerPathLength);
  line.F32(kVillagerStart[0]).F32(kVillagerStart[1]).F32(kVillagerStart[2]);
  line.F32(kVillagerStart[0] + kVillagerPathLength).F32(kVillagerStart[1]).F32(kVillagerStart[2]);
  line.F32(kVillagerPathLength);
  level.Class(kFamilyLogic, kCharacterLineClass) = kwn::Created(1, 1, {line.Take()});
  kwn::KwnBytes path;
  path.Ref(MakeKwnObjectRef(kFamilyLogic, kCharacterLineClass, 0)).U32(0).F32(0.0f).U32(0);
  std::vector<kwn::Bytes> pathRecords = paths.m_InstanceData;
  pathRecords.push_back(path.Take());
  const auto pathCount = static_cast<std::uint16_t>(pathRecords.size());
  paths = kwn::Created(pathCount, pathCount, std::move(pathRecords));

  kwn::KwnBytes stops;
  stops.U32(2).F32(kVillagerStops[0]).F32(kVillagerStops[1]);
  level.Class(kFamilyComponent, kPathStepClass) = kwn::Created(1, 1, {stops.Take()});

  Character animal;
  animal.behaviour = kWalks | kPauses | kFlees | kUpright | kApproaches;
  for (int i = 0; i < 3; ++i) {
    animal.start[i] = kAnimalStart[i];
    animal.zoneMin[i] = kAnimalZoneMin[i];
    animal.zoneMax[i] = kAnimalZoneMax[i];
  }
  animal.zoneMode = 0;
  animal.speed = 1.5f;
  animal.acceleration = 3.0f;
  animal.turnRate = 4.0f;
  animal.minDistance = 1.0f;
  animal.maxDistance = 3.0f;
  animal.maxTurn = 1.2f;
  animal.pauseChance = 0.4f;
  animal.minPause = 0.5f;
  animal.maxPause = 1.5f;
  animal.fleeSpeed = 3.0f;
  animal.fleeAcceleration = 8.0f;
  animal.threatDistance = 3.5f;
  animal.heroDistance = 2.5f;
  animal.giveUp = 4.0f;
  animal.heroTurnRate = 4.0f;
  animal.threats = {HeroNodeRef()};

  Character villager;
  villager.behaviour = kWalks | kPauses | kBackAndForth | kUpright;
  for (int i = 0; i < 3; ++i) villager.start[i] = kVillagerStart[i];
  villager.speed = 1.2f;
  villager.acceleration = 4.0f;
  villager.maxPause = 0.0f;  // a stop waits for 0x497
  villager.path = MakeKwnObjectRef(kFamilyLogic, kFlaggedPathClass, kVillagerPathIndex);
  villager.stops = MakeKwnObjectRef(kFamilyComponent, kPathStepClass, 0);

  level.Class(kFamilyHook, kCharacterHookClass) =
      kwn::Created(2, 2, {CharacterRecord(animal, CharacterHookRef(1), node(0)),
                          CharacterRecord(villager, kKwnNullRef, node(1))});
  return true;
}

}  // namespace sample
