#include "tools/samplegame/courtyard_fight.h"

#include <cstdio>

#include "game/flow/sample_path.h"
#include "tests/support/enemy_kwn_writer.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/crossbow.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/hero_volumes.h"
#include "tools/samplegame/logic.h"
#include "tools/samplegame/sample_arena.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/soldier.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kFightRootClass = 100, kFightZoneClass = 95, kFightPoolClass = 44, kFightSquadClass = 24;
constexpr std::uint32_t kFightComponentClass = 56;                  // family 6: CKZqFightZoneCpnt
constexpr std::uint32_t kFightChoreoClass = 27, kFightKeyClass = 15;  // family 12
constexpr std::uint32_t kFightBundle = 4;                           // family 12 class 3, the fifth bundle
constexpr std::uint32_t kFightBundleClass = 3;
constexpr std::uint32_t kFightUpdateKey = 0x80000015u;
constexpr std::uint32_t kFightAsleep = 0x1;
constexpr std::uint32_t kFightHiddenNode = 0x4;
constexpr std::uint16_t kFightFillMessage = 0xD02;
// The enemy group's zone flag (byte 1 on): the zone runs, and the HUD's panels stay open.
constexpr std::uint16_t kFightZoneFlagMessage = 0x1305;
// The courtyard door's messages (CKHkDoor): open, close, sensors off.
constexpr std::uint16_t kFightDoorOpen = 0x996, kFightDoorClose = 0x997, kFightDoorAutoOff = 0x999;
constexpr float kCourtyardFightDoorInset = 2.0f;
constexpr float kFightEnemyRadius = 0.5f, kFightEnemySpeed = 1.5f;
// The squad's centre, and its two placements either side of it along the squad's right axis.
constexpr float kFightCentre[3] = {(kCourtyardX0 + kCourtyardX1) / 2.0f, 0.0f, (kCourtyardZ0 + kCourtyardZ1) / 2.0f};
constexpr float kFightPlacementOffset = kCourtyardFightPlacementOffset;
// The spawn points stand in the north wall's opening, half a unit inside the courtyard's floor
// (the enemies walk on ground; beyond the wall there is none).
constexpr float kFightSpawnZ = kCourtyardZ1 - 0.5f;

constexpr std::uint32_t kFightPass = 5;  // opaque
// A dark flat base under each soldier's feet, drawn by the enemy's own node: the node counts as
// seen each frame it is drawn (the avoidance service leaves out characters whose node was not).
constexpr float kFightBaseHalf[3] = {0.35f, 0.02f, 0.35f};
constexpr std::uint8_t kFightBaseColour[3] = {45, 40, 40};

kwn::Bytes g_fightBaseStream;
std::uint32_t g_fightBases[kCourtyardFightEnemies] = {};
bool g_fightDrawn = false;

KwnObjectRef FightGroup(std::uint32_t classId) { return MakeKwnObjectRef(kFamilyGroup, classId, 0); }
KwnObjectRef FightEnemyRef(std::uint32_t i) { return ArenaEnemyRef(kArenaEnemies + i); }

kwn::Bytes WriteFightBase() {
  g_fightBaseStream = ShadedBoxStream(kFightBaseHalf, kFightBaseHalf[1], kFightBaseColour);
  return g_fightBaseStream;
}

void FightVector(kwn::KwnBytes& b, float x, float y, float z) { b.F32(x).F32(y).F32(z); }

// A box as the zone reads it: centre, then half extents; `southInset` moves its south side in.
void FightBox(kwn::KwnBytes& b, float halfX, float halfY, float halfZ, float southInset = 0.0f) {
  FightVector(b, kFightCentre[0], 1.0f, kFightCentre[2] + southInset / 2.0f);
  FightVector(b, halfX, halfY, halfZ - southInset / 2.0f);
}

// A key of the choreography: the left and right placements, `swapped` exchanging them. Its
// flags 2 are the members' movement mode: they walk to their places, and run from afar.
kwn::Bytes FightKey(bool swapped) {
  kwn::KwnBytes key;
  key.U32(kCrossbowJoinsCourtyard ? 3 : 2);
  for (std::uint32_t p = 0; p < 2; ++p) {
    const bool left = (p == 0) != swapped;
    FightVector(key, left ? -kFightPlacementOffset : kFightPlacementOffset, 0.0f, 0.0f);
    FightVector(key, 0.0f, 0.0f, 1.0f);
    key.U8(0).U8(1);  // enemy type 0, rank 1
  }
  // The crossbow soldier's place, behind the others.
  if (kCrossbowJoinsCourtyard) {
    FightVector(key, kCrossbowPlacement[0], kCrossbowPlacement[1], kCrossbowPlacement[2]);
    FightVector(key, 0.0f, 0.0f, 1.0f);
    key.U8(static_cast<std::uint8_t>(kCrossbowEnemyType)).U8(1);
  }
  key.F32(kCourtyardFightSwapSeconds).U16(2);
  return key.Take();
}

}  // namespace

KwnObjectRef CourtyardFightBundleRef() { return MakeKwnObjectRef(kFamilyLogic, kFightBundleClass, kFightBundle); }
KwnObjectRef CourtyardFightZoneRef() { return FightGroup(kFightZoneClass); }
KwnObjectRef CourtyardSquadRef() { return FightGroup(kFightSquadClass); }

kwn::Bytes CourtyardFightBundleRecord() {
  return kwn::BundleRecord(EnemyGroupBundleRef(), kFightUpdateKey, FightGroup(kFightRootClass), kKwnNullRef,
                           CourtyardFightZoneRef());
}

bool AddSampleCourtyardFightDrawables(kwn::LevelFile& level, LevelDrawables* drawables) {
  g_fightDrawn = false;
  const bool written = !WriteWithGraphicsEngine("courtyard enemies", AttachSkinnedWriterPlugins, WriteFightBase).empty();
  if (!written || drawables == nullptr || !AddSampleSoldierFigures(level, drawables, kCourtyardFightEnemies + kCrossbowSoldiers)) {
    std::fprintf(stderr, "samplegame: the courtyard's enemies could not be written\n");
    return false;
  }
  for (std::uint32_t i = 0; i < kCourtyardFightEnemies; ++i)
    g_fightBases[i] = AddStreamDrawable(drawables, kFightPass, g_fightBaseStream);
  g_fightBaseStream.clear();
  g_fightDrawn = true;
  return true;
}

bool AddSampleCourtyardFight(kwn::LevelFile& level) {
  if (!g_fightDrawn || !LevelHasScene(level) ||
      level.Class(kFamilyHook, kArenaEnemyClass).m_InstanceData.size() != kArenaEnemies) {
    std::fprintf(stderr, "samplegame: the courtyard's fight has no figures, no scene or not the arena's enemies\n");
    return false;
  }
  // The soldier's models (their bones, hot spots and volumes) before the enemies that wear them.
  if (!AddSampleSoldierModels(level)) return false;
  kwn::ClassEntry& enemies = level.Class(kFamilyHook, kArenaEnemyClass);
  // The enemies' nodes: hidden, under sector 0's root, where the spawn points stand; each wears
  // its soldier model's figure, which it attaches on entering play, over a dark base of its own.
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  const auto first = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const auto nodeRef = [first](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first + i); };
  const KwnObjectRef after = InsertAfterZoneNode(level, nodeRef(0));
  std::vector<kwn::Bytes> records = nodes.m_InstanceData;
  std::vector<kwn::Bytes> hooks = enemies.m_InstanceData;
  for (std::uint32_t i = 0; i < kCourtyardFightEnemies; ++i) {
    kwn::KwnBytes node;
    node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    node.F32(kCourtyardGapX0 + 0.5f + static_cast<float>(i)).F32(0.0f).F32(kFightSpawnZ).U32(0);
    node.Ref(SectorRootRef(0)).U32(kFightHiddenNode).U8(255);
    node.Ref(i + 1 < kCourtyardFightEnemies ? nodeRef(i + 1) : after).NullRef();
    node.Ref(SampleExtraGeometryRef(g_fightBases[i])).F32(1.0f);
    records.push_back(node.Take());
    // Asleep at the end of the fight bundle's sleeping list (after the zone and its squad), so
    // that sector 0's announcement reaches it; the squad wakes it in that bundle when it takes it.
    // The crossbow soldier follows them in that list, in a pool of its own.
    const KwnObjectRef nextMember = i + 1 < kCourtyardFightEnemies ? FightEnemyRef(i + 1) : kKwnNullRef;
    const KwnObjectRef nextAsleep = i + 1 < kCourtyardFightEnemies ? FightEnemyRef(i + 1)
                                    : kCrossbowJoinsCourtyard        ? CrossbowSoldierRef()
                                                                     : kKwnNullRef;
    kwn::KwnBytes enemy;
    enemy.Append(kwn::HookRecord({kFightAsleep, 0, nextAsleep}, nextMember, kKwnNullRef, nodeRef(i)));
    // The enemy record: soldier model i with its part, bones, volumes, hit spheres and effect
    // nodes; its node's place as the position; the soldier's data (its movement tuning walks it
    // to its placements); its camera beacon and tint picture.
    kwn::EnemyHookRecord hook;
    SetSoldierModel(&hook, i);
    hook.m_Data = SoldierDataRef();
    hook.m_fAvoidanceRadius = kSoldierRadius;
    hook.m_afPosition[0] = kCourtyardGapX0 + 0.5f + static_cast<float>(i);
    hook.m_afPosition[2] = kFightSpawnZ;
    enemy.Append(kwn::EnemyHookBytes(hook));
    kwn::ZqEnemyRecord soldier;
    SetSoldierLooks(&soldier, i);
    soldier.radius = kFightEnemyRadius;
    soldier.walkSpeed = kFightEnemySpeed;
    kwn::WriteZqEnemy(enemy, soldier);
    hooks.push_back(enemy.Take());
  }
  const auto nodeCount = static_cast<std::uint16_t>(records.size());
  nodes = kwn::Created(nodeCount, nodeCount, records);
  const auto hookCount = static_cast<std::uint16_t>(hooks.size());
  enemies = kwn::Created(hookCount, hookCount, std::move(hooks));

  // The end lists: started (logged; the squad filled and the courtyard door shut behind the heroes,
  // its sensors off; the enemy group's zone flag set) and cleared (logged, the door opened again).
  kwn::ClassEntry& triggers = level.Class(kFamilyLogic, kTriggerClass);
  kwn::ClassEntry& compared = level.Class(kFamilyLogic, kComparedClass);
  kwn::ClassEntry& comparators = level.Class(kFamilyLogic, kComparatorClass);
  if (triggers.m_u16Created != kCourtyardFightTrigger) {
    std::fprintf(stderr, "samplegame: the courtyard fight's triggers expect number %u, not %u\n", kCourtyardFightTrigger,
                 triggers.m_u16Created);
    return false;
  }
  const KwnObjectRef hook = MakeKwnObjectRef(kFamilyHook, kSampleHookClass, 0);
  KwnObjectRef events[4];
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t value = compared.m_u16Created;
    events[i] = Logic(kComparedClass, value);
    std::vector<TriggerMessage> messages;
    if (i == 0) messages = {{hook, kMsgSampleCourtyardFight, 0}};
    if (i == 1)
      messages = {{CourtyardFightZoneRef(), kFightFillMessage, 0},
                  {CourtyardDoorRef(), kFightDoorAutoOff, 0},
                  {CourtyardDoorRef(), kFightDoorClose, 0}};
    if (i == 1 && kCrossbowJoinsCourtyard)
      messages.insert(messages.begin() + 1, {CourtyardFightZoneRef(), kFightFillMessage, kCrossbowEnemyType});
    if (i == 2) messages = {{hook, kMsgSampleCourtyardFight, 1}, {CourtyardDoorRef(), kFightDoorOpen, 0}};
    if (i == 3) messages = {{ArenaEnemyGroupRef(), kFightZoneFlagMessage, 1}};
    AppendMessagesTrigger(level, triggers.m_u16Created, value, comparators.m_u16Created, messages);
  }

  const KwnObjectRef bundle = CourtyardFightBundleRef();
  // The sector root: the zone its only child.
  level.Class(kFamilyGroup, kFightRootClass) = kwn::Created(
      1, 1, {kwn::GroupRecord({}, kKwnNullRef, kKwnNullRef, kKwnNullRef, bundle, CourtyardFightZoneRef(), kKwnNullRef)});

  // The zone: objective and activation boxes, no model variant, its squad, one enemy type from
  // the pool (data variant 0, at most 2), one intensity level, two spawn points behind the gap
  // facing south (rule 1), no locations, no total limit, no transfers or points, armed on its own.
  kwn::KwnBytes zone;
  zone.Append(kwn::GroupRecord({kFightAsleep, 0, CourtyardSquadRef()}, kKwnNullRef, FightGroup(kFightRootClass),
                               kKwnNullRef, bundle, CourtyardSquadRef(), kKwnNullRef));
  const float halfX = (kCourtyardX1 - kCourtyardX0) / 2.0f, halfZ = (kCourtyardZ1 - kCourtyardZ0) / 2.0f;
  FightBox(zone, halfX + 2.0f, 4.0f, halfZ + 2.0f);
  // Activated once hero 0 is a few steps past the door, so that the heroes following it are
  // through before the started list shuts the door.
  FightBox(zone, halfX, 3.0f, halfZ, kCourtyardFightDoorInset);
  zone.U32(0).U32(1).Ref(CourtyardSquadRef());
  zone.U32(1 + kCrossbowSoldiers).Ref(FightGroup(kFightPoolClass)).U8(0).U16(2);
  if (kCrossbowJoinsCourtyard) zone.Ref(CrossbowPoolRef()).U8(0).U16(kCrossbowReleaseLimit);
  zone.U32(1).U32(0).U32(2);
  for (std::uint32_t p = 0; p < 2; ++p) {
    FightVector(zone, kCourtyardGapX0 + 0.5f + static_cast<float>(p), 0.0f, kFightSpawnZ);
    FightVector(zone, 0.0f, 0.0f, -1.0f);
    zone.U8(1);
  }
  zone.U32(0).U32(0xFFFFFFFFu).U32(0).U32(0).U8(1);
  zone.RefList({events[0], events[1], events[3]}).U32(0).RefList({events[2]}).U32(0).U32(0);
  zone.Ref(MakeKwnObjectRef(kFamilyComponent, kFightComponentClass, 0));
  level.Class(kFamilyGroup, kFightZoneClass) = kwn::Created(1, 1, {zone.Take()});

  // The component: type 2 (a kill-count zone without a goal counter: the enemy group's zone flag
  // runs from the zone's start to its end, where a plain zone's would last only as long as an
  // alert), nothing designated, no colour rows, no arena; 1.5 s between attacks, two attackers,
  // two of each band.
  kwn::KwnBytes cpnt;
  cpnt.U32(2).F32(0.0f).U8(0).NullRef().NullRef().NullRef().NullRef().NullRef();
  for (int v = 0; v < 4; ++v) cpnt.U32(0);
  cpnt.NullRef().NullRef().NullRef().F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).U8(0).U8(0);
  for (int c = 0; c < 5; ++c) cpnt.U8(0);
  cpnt.U32(0).NullRef().F32(1.5f).U32(2).U32(2).U32(2).U32(2);
  level.Class(kFamilyComponent, kFightComponentClass) = kwn::Created(1, 1, {cpnt.Take()});

  // The squad: one step at the courtyard's centre, followed by nothing, facing the leading hero
  // (orientation 1, members facing the hero), no refill list (the zone's activated list fills it).
  kwn::KwnBytes squad;
  squad.Append(kwn::GroupRecord({kFightAsleep, 0, FightEnemyRef(0)}, kKwnNullRef, CourtyardFightZoneRef(), kKwnNullRef,
                                bundle, kKwnNullRef, kKwnNullRef));
  squad.U32(1);
  squad.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  squad.F32(kFightCentre[0]).F32(kFightCentre[1]).F32(kFightCentre[2]).U32(0);
  squad.U8(0).NullRef().U8(0).U8(1).U8(0xFF).U32(1);
  FightVector(squad, 0.0f, 0.0f, 0.0f);
  squad.NullRef().U8(0).Ref(Logic(kFightChoreoClass)).U8(0).F32(0.0f);
  // No refill lists, no preferred spawn point (one entry per point), one enemy type, no event lists.
  squad.U32(0).U32(2).U8(0).U8(0).U32(1 + kCrossbowSoldiers).U32(0).U32(0).U32(0);
  level.Class(kFamilyGroup, kFightSquadClass) = kwn::Created(1, 1, {squad.Take()});

  kwn::KwnBytes choreo;
  choreo.F32(0.0f).U8(0).U8(2).Ref(Logic(kFightKeyClass, 0)).Ref(Logic(kFightKeyClass, 1));
  level.Class(kFamilyLogic, kFightChoreoClass) = kwn::Created(1, 1, {choreo.Take()});
  level.Class(kFamilyLogic, kFightKeyClass) = kwn::Created(2, 2, {FightKey(false), FightKey(true)});

  // The pool: the two enemies, the soldier's data as data variant 0.
  kwn::KwnBytes pool;
  pool.Append(kwn::GroupRecord({}, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef, FightEnemyRef(0)));
  pool.U32(1).Ref(SoldierDataRef()).U8(0);
  level.Class(kFamilyGroup, kFightPoolClass) = kwn::Created(1, 1, {pool.Take()});

  // The heroes' attack volumes strike the soldiers' hurt volumes.
  std::vector<KwnObjectRef> hurt;
  for (std::uint32_t i = 0; i < kCourtyardFightEnemies + kCrossbowSoldiers; ++i)
    for (const KwnObjectRef volume : SoldierHurtVolumes(i)) hurt.push_back(volume);
  return AddHeroAttackPairs(level, hurt);
}

}  // namespace sample
