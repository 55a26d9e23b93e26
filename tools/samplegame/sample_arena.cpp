#include "tools/samplegame/sample_arena.h"

#include <cmath>
#include <cstdio>

#include "tests/support/enemy_kwn_writer.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/collision.h"
#include "tools/samplegame/contact_pair.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/hero_volumes.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/sample_musical.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {

namespace {
constexpr std::uint32_t kArenaNoSector = 0xFF;
constexpr std::uint32_t kArenaEnemyGroupUpdateKey = 0x80000015u;  // CKGrpZqEnemy's
constexpr std::uint32_t kArenaPass = 5;  // opaque
constexpr std::uint32_t kArenaHiddenNode = 0x4;
constexpr float kArenaEnemyRadius = 0.5f;
constexpr float kArenaEnemySpeed = 1.0f;
constexpr float kArenaEnemyHalf[3] = {0.4f, 0.7f, 0.4f};
constexpr std::uint8_t kArenaEnemyColour[3] = {200, 40, 40};
// The totem: a yellow post standing on its node, 1.6 high.
constexpr float kArenaTotemHalf[3] = {0.3f, 0.8f, 0.3f};
constexpr std::uint8_t kArenaTotemColour[3] = {230, 200, 40};
constexpr std::uint32_t kArenaTotemClass = 2002;  // family 2: CKSampleTotem
// The totem's volume: on (0x1) and keeping its contact reports on itself (0x80).
constexpr std::uint8_t kArenaTotemVolumeFlags = 0x81;
constexpr float kArenaTotemVolumeRadius = 0.6f;
KwnObjectRef ArenaTotemRef() { return MakeKwnObjectRef(kFamilyHook, kArenaTotemClass, 0); }
// The platform: grey stone; the floor round it: a thin dark green slab whose top is at 0.
constexpr std::uint8_t kArenaPlatformColour[3] = {150, 135, 120};
constexpr std::uint8_t kArenaFloorColour[3] = {50, 80, 50};
constexpr float kArenaFloorThickness = 0.1f;
// Where a hook's record holds its node's reference: after the life fields (flags, owner, next)
// and the next hook and linked references.
constexpr std::size_t kHookNodeAt = 20;
KwnObjectRef g_arenaNext = kKwnNullRef;
kwn::Bytes g_arenaEnemyStream, g_arenaTotemStream, g_arenaPlatformStream, g_arenaFloorStream;
std::size_t g_arenaTotemNodeAt = 0;  // where the arena's record holds the totem node's reference

kwn::Bytes WriteArenaEnemyBox() {
  g_arenaEnemyStream = ShadedBoxStream(kArenaEnemyHalf, kArenaEnemyHalf[1], kArenaEnemyColour);
  return g_arenaEnemyStream;
}
kwn::Bytes WriteArenaTotemBox() {
  g_arenaTotemStream = ShadedBoxStream(kArenaTotemHalf, kArenaTotemHalf[1], kArenaTotemColour);
  return g_arenaTotemStream;
}
kwn::Bytes WriteArenaPlatformBoxes() {
  const float platformDown[3] = {0.0f, -kArenaPlatformHalf[1], 0.0f};
  g_arenaPlatformStream = ShadedBoxStreamAt(kArenaPlatformHalf, platformDown, kArenaPlatformColour);
  const float floorHalf[3] = {(kArenaFloorMax[0] - kArenaFloorMin[0]) * 0.5f, kArenaFloorThickness * 0.5f,
                              (kArenaFloorMax[1] - kArenaFloorMin[1]) * 0.5f};
  const float floorDown[3] = {0.0f, -floorHalf[1], 0.0f};
  g_arenaFloorStream = ShadedBoxStreamAt(floorHalf, floorDown, kArenaFloorColour);
  return g_arenaPlatformStream;
}

// The totem's hook record: awake before `g_arenaNext`, its node and its volume `sphere`.
kwn::Bytes ArenaTotemRecord(KwnObjectRef sphere) {
  kwn::KwnBytes totem;
  totem.Append(kwn::HookRecord({0, 0, g_arenaNext}, kKwnNullRef, kKwnNullRef, sphere));
  totem.Ref(sphere);
  return totem.Take();
}

// Writes `node` over the null node reference of the hook record `record`.
void NameHookNode(kwn::Bytes& record, KwnObjectRef node) {
  for (std::size_t i = 0; i < 4; ++i) record[kHookNodeAt + i] = static_cast<std::uint8_t>(node >> (8 * i));
}
}  // namespace

void AddSampleArena(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager, KwnObjectRef next) {
  kwn::KwnBytes b;
  b.U32(0).U32(kArenaNoSector).Ref(ArenaEnemyRef(0)).NullRef().NullRef().NullRef();  // the hook
  b.F32(kArenaPlatformTop[0]).F32(kArenaFallHeight).F32(kArenaPlatformTop[2]);  // the floor point
  b.F32(kArenaTimeLimit).U8(2).F32(0.0f);                                 // time limit, special bonus, reserved
  for (float d : {3.0f, 4.0f, 2.5f, 1.5f}) b.F32(d);                      // approach distances
  // The totem object, no collision, the totem node (its reference written with the props), no part.
  b.Ref(ArenaTotemRef()).NullRef();
  g_arenaTotemNodeAt = b.Placeholder();
  b.NullRef();
  b.U8(2).F32(5.0f);  // combo step and time
  // Eight points on a ring of 0.4 just ahead of hero 0 at the start, round the arena centre; the
  // totem rises 1 s (+- 0.2) after the go and again after it sank, stays 2 s, takes 0.3 s to move.
  for (int p = 0; p < 8; ++p) {
    const float a = static_cast<float>(p) * 0.785398f;
    b.F32(kArenaTotemCentre[0] + 0.4f * std::cos(a)).F32(kArenaTotemCentre[1]).F32(kArenaTotemCentre[2] + 0.4f * std::sin(a));
  }
  b.F32(1.0f).F32(0.2f).F32(2.0f);                                                   // totem interval, stay
  b.F32(kArenaTotemCentre[0]).F32(kArenaTotemCentre[1]).F32(kArenaTotemCentre[2]);  // arena centre
  b.F32(0.3f).F32(2.0f);                                                             // totem move time, depth
  for (int t = 0; t < 34; ++t) b.U16(static_cast<std::uint16_t>(t < 27 ? 5 + t : 0));
  const std::uint8_t attack[5] = {40, 20, 20, 10, 10}, carry[4] = {40, 20, 20, 20};
  for (std::uint8_t w : attack) b.U8(w).U8(w).U8(w);
  for (std::uint8_t w : carry) b.U8(w).U8(w).U8(w);
  for (int d = 0; d < 3; ++d)
    b.U8(static_cast<std::uint8_t>(20 + 20 * d)).U8(30).F32(4.0f).U8(20).U8(50).U8(50).F32(0.8f - 0.2f * d).F32(0.2f);
  for (int list = 0; list < 8; ++list) b.U32(0);
  b.NullRef().U16(50);  // no commentary; the lead step
  level.Class(kFamilyHook, kArenaHookClass) = kwn::Created(1, 1, {b.Take()});
  g_arenaNext = next;
  // The totem object: a hook awake after the arena's enemies, its node and volume (one sphere, the
  // arena hangs it under the totem node) written with AddSampleArenaTotemVolume.
  level.Class(kFamilyHook, kArenaTotemClass) = kwn::Created(1, 1, {ArenaTotemRecord(kKwnNullRef)});
  manager.m_EventHooks[kArenaEventIndex] = ArenaHookRef();
  // The enemy group: the three enemies, linked by their next hooks, wait on its bench. Its own
  // record: one hit definition (the courtyard zone's: a push of 2 forward and 1 up, damage 1,
  // the further word 0), no kept reference, no frozen-with objects, no pool nodes, no second
  // reference and its eight empty event lists.
  kwn::KwnBytes group;
  group.Append(kwn::GroupRecord({}, kKwnNullRef, kKwnNullRef, kKwnNullRef, EnemyGroupBundleRef(), kKwnNullRef, ArenaEnemyRef(0)));
  group.U32(1).U32(0).U32(0).F32(0.0f).F32(1.0f).F32(2.0f).U32(0).U32(0).U32(0).U32(0).U8(1).U32(0);
  group.NullRef().U32(0).U32(0).NullRef();
  for (int list = 0; list < 8; ++list) group.U32(0);
  level.Class(kFamilyGroup, kArenaEnemyGroupClass) = kwn::Created(1, 1, {group.Take()});
  manager.m_Groups[0] = ArenaEnemyGroupRef();
}

kwn::Bytes EnemyGroupBundleRecord(KwnObjectRef next) {
  return kwn::BundleRecord(next, kArenaEnemyGroupUpdateKey, ArenaEnemyGroupRef(), kKwnNullRef, kKwnNullRef);
}

bool AddSampleArenaProps(kwn::LevelFile& level, LevelDrawables* drawables) {
  const bool written = !WriteWithGraphicsEngine("arena enemies", AttachSkinnedWriterPlugins, WriteArenaEnemyBox).empty() &&
                       !WriteWithGraphicsEngine("arena totem", AttachSkinnedWriterPlugins, WriteArenaTotemBox).empty() &&
                       !WriteWithGraphicsEngine("arena platform", AttachSkinnedWriterPlugins, WriteArenaPlatformBoxes).empty();
  if (!written || drawables == nullptr || !LevelHasScene(level)) {
    std::fprintf(stderr, "samplegame: the arena's enemies could not be written\n");
    return false;
  }
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  const auto first = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const auto nodeRef = [first](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first + i); };
  const KwnObjectRef after = InsertAfterZoneNode(level, nodeRef(0));
  std::vector<kwn::Bytes> records = nodes.m_InstanceData;
  std::vector<kwn::Bytes> enemies;
  for (std::uint32_t i = 0; i < kArenaEnemies; ++i) {
    const std::uint32_t geometry = AddStreamDrawable(drawables, kArenaPass, g_arenaEnemyStream);
    const float* at = kArenaEnemyStarts[i];
    kwn::KwnBytes node;
    node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    node.F32(at[0]).F32(at[1]).F32(at[2]).U32(0);
    node.Ref(SectorRootRef(0)).U32(kArenaHiddenNode).U8(255);
    node.Ref(nodeRef(i + 1)).NullRef();  // the last enemy's leads to the totem's
    node.Ref(SampleExtraGeometryRef(geometry)).F32(1.0f);
    records.push_back(node.Take());
    // The enemy: awake after the arena (the last one before the totem), its note group its number.
    const KwnObjectRef following = i + 1 < kArenaEnemies ? ArenaEnemyRef(i + 1) : ArenaTotemRef();
    const KwnObjectRef nextMember = i + 1 < kArenaEnemies ? ArenaEnemyRef(i + 1) : kKwnNullRef;
    kwn::KwnBytes enemy;
    enemy.Append(kwn::HookRecord({0, 0, following}, nextMember, kKwnNullRef, nodeRef(i)));
    // The enemy record: no model, volumes or effect nodes yet; its start as the position.
    kwn::EnemyHookRecord hook;
    for (int k = 0; k < 3; ++k) hook.m_afPosition[k] = at[k];
    enemy.Append(kwn::EnemyHookBytes(hook));
    kwn::ZqEnemyRecord soldier;
    soldier.radius = kArenaEnemyRadius;
    soldier.noteGroup = i;
    soldier.walkSpeed = kArenaEnemySpeed;
    kwn::WriteZqEnemy(enemy, soldier);
    enemies.push_back(enemy.Take());
  }
  // A box drawn on a node under sector 0's root: its geometry and material, and the node.
  const auto addBox = [&](const kwn::Bytes& stream, const float* at, std::uint32_t flags, KwnObjectRef next) {
    const std::uint32_t geometry = AddStreamDrawable(drawables, kArenaPass, stream);
    kwn::KwnBytes node;
    node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    node.F32(at[0]).F32(at[1]).F32(at[2]).U32(0);
    node.Ref(SectorRootRef(0)).U32(flags).U8(255);
    node.Ref(next).NullRef();
    node.Ref(SampleExtraGeometryRef(geometry)).F32(1.0f);
    records.push_back(node.Take());
  };
  // The totem's node: hidden, under the sector root until the arena hangs it; then the platform's
  // and its floor's, shown.
  const float totemAt[3] = {kArenaTotemCentre[0], kArenaTotemCentre[1] - 2.0f, kArenaTotemCentre[2]};
  addBox(g_arenaTotemStream, totemAt, kArenaHiddenNode, nodeRef(kArenaEnemies + 1));
  addBox(g_arenaPlatformStream, kArenaPlatformTop, 0, nodeRef(kArenaEnemies + 2));
  const float floorAt[3] = {(kArenaFloorMin[0] + kArenaFloorMax[0]) * 0.5f, 0.0f, (kArenaFloorMin[1] + kArenaFloorMax[1]) * 0.5f};
  addBox(g_arenaFloorStream, floorAt, 0, after);
  kwn::Bytes& arena = level.Class(kFamilyHook, kArenaHookClass).m_InstanceData[0];
  const KwnObjectRef totemNode = nodeRef(kArenaEnemies);
  for (int i = 0; i < 4; ++i) arena[g_arenaTotemNodeAt + i] = static_cast<std::uint8_t>(totemNode >> (8 * i));
  // Both fighting events stand their heroes round the platform's node.
  NameHookNode(arena, nodeRef(kArenaEnemies + 1));
  NameHookNode(level.Class(kFamilyHook, kMusicalHookClass).m_InstanceData[0], nodeRef(kArenaEnemies + 1));
  const auto count = static_cast<std::uint16_t>(records.size());
  nodes = kwn::Created(count, count, records);
  level.Class(kFamilyHook, kArenaEnemyClass) = kwn::Created(kArenaEnemies, kArenaEnemies, std::move(enemies));
  return true;
}

bool AddSampleArenaTotemVolume(kwn::LevelFile& level) {
  // A sphere round the totem's foot, self-reporting (the totem reads its reports), on, owned by
  // the totem; outside the scene until the arena hangs it under the totem node.
  kwn::KwnBytes sphere;
  sphere.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  sphere.F32(0).F32(0).F32(0).U32(0);
  sphere.NullRef().U32(0).U8(255).NullRef();
  sphere.U8(kArenaTotemVolumeFlags).U8(0).U16(0).F32(kArenaTotemVolumeRadius).Ref(ArenaTotemRef());
  const std::uint32_t index = level.AppendCreated(kFamilySceneNode, kContactSphereClass, sphere.Take());
  const KwnObjectRef ref = MakeKwnObjectRef(kFamilySceneNode, kContactSphereClass, index);
  level.Class(kFamilyHook, kArenaTotemClass) = kwn::Created(1, 1, {ArenaTotemRecord(ref)});
  return AddHeroAttackPairs(level, {ref});
}

std::vector<kwn::MeshRecord> ArenaGrounds() {
  const float* top = kArenaPlatformTop;
  const float* half = kArenaPlatformHalf;
  return {SampleGroundRect(top[0] - half[0], top[2] - half[2], top[0] + half[0], top[2] + half[2], top[1], 0),
          SampleGroundRect(kArenaFloorMin[0], kArenaFloorMin[1], kArenaFloorMax[0], kArenaFloorMax[1], 0.0f, 0)};
}

}  // namespace sample
