#include "tools/samplegame/characters.h"
#include "tools/samplegame/sample_ids.h"

#include <cstdio>
#include <vector>

#include "tools/samplegame/cameras.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/follower.h"

namespace sample {
namespace {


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

bool AddSampleCharacters(kwn::LevelFile& level) {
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

  const auto node = [](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kCharacterNodeClass, i); };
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
