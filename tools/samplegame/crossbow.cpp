#include "tools/samplegame/crossbow.h"

#include <cstdio>

#include "render/node_fx.h"
#include "tests/support/ballistic_kwn_writer.h"
#include "tests/support/enemy_kwn_writer.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/courtyard_fight.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/sample_arena.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/soldier.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kCrossbowBoltsClass = 80;     // family 12: CKProjectileTypeBallisticPFX
constexpr std::uint32_t kCrossbowBombClass = 184;     // family 12: CKBomb (the level's one, instance 0)
constexpr std::uint32_t kCrossbowAccessorClass = 120;  // family 12: CKProjectileAccessor
constexpr std::uint32_t kCrossbowDataClass = 36;      // family 6: CKZqEnemyCpnt (the soldier's is 0)
constexpr std::uint32_t kCrossbowPoolClass = 44;      // family 4: the fight zone's pool (the courtyard's is 0)
constexpr std::uint32_t kCrossbowPass = 5;            // opaque
constexpr std::uint32_t kCrossbowHiddenNode = 0x4;
constexpr std::uint32_t kCrossbowAsleep = 0x1;
// The soldier model the crossbow soldier wears (after the courtyard's two).
constexpr std::uint32_t kCrossbowModel = kCourtyardFightEnemies;
// Where its hidden node waits: in the north wall's opening, as the courtyard's spawn points.
constexpr float kCrossbowWaitX = kCourtyardGapX0 + 1.0f, kCrossbowWaitZ = 27.5f;

// A bolt's shaft along +z, a bomb, the soldier's dark base; the four fuse sparks, yellow to red.
constexpr float kCrossbowShaftHalf[3] = {0.025f, 0.025f, 0.3f};
constexpr std::uint8_t kCrossbowShaftColour[3] = {70, 50, 30};
constexpr float kCrossbowBombHalf[3] = {0.15f, 0.15f, 0.15f};
constexpr std::uint8_t kCrossbowBombColour[3] = {35, 35, 40};
constexpr float kCrossbowBaseHalf[3] = {0.35f, 0.02f, 0.35f};
constexpr std::uint8_t kCrossbowBaseColour[3] = {45, 40, 40};
constexpr std::uint32_t kCrossbowFuseNodes = 4;
constexpr float kCrossbowSparkColours[kCrossbowFuseNodes][4] = {
    {255, 240, 120, 255}, {255, 200, 70, 255}, {255, 140, 40, 255}, {255, 60, 30, 255}};

kwn::Bytes g_CrossbowShaftStream, g_CrossbowBombStream, g_CrossbowBaseStream;
kwn::Bytes g_CrossbowSparkChunks[kCrossbowFuseNodes];
std::uint32_t g_crossbowShaft = 0, g_crossbowBomb = 0, g_crossbowBase = 0;
KwnObjectRef g_crossbowSparkGeometry[kCrossbowFuseNodes] = {};
bool g_crossbowDrawn = false;
CrossbowBombPieces g_CrossbowBombPieces;

kwn::Bytes WriteCrossbowBoxes() {
  g_CrossbowShaftStream = ShadedBoxStream(kCrossbowShaftHalf, 0.0f, kCrossbowShaftColour);
  g_CrossbowBombStream = ShadedBoxStream(kCrossbowBombHalf, 0.0f, kCrossbowBombColour);
  g_CrossbowBaseStream = ShadedBoxStream(kCrossbowBaseHalf, kCrossbowBaseHalf[1], kCrossbowBaseColour);
  return g_CrossbowShaftStream.empty() || g_CrossbowBombStream.empty() ? kwn::Bytes{} : g_CrossbowBaseStream;
}

// The fuse's sparks: small bright specks thrown up from the points the bomb queues, one a point.
kwn::Bytes WriteCrossbowSparks() {
  for (std::uint32_t k = 0; k < kCrossbowFuseNodes; ++k) {
    SmokeShape shape;
    shape.m_i32Points = static_cast<std::int32_t>(kParticlesMaxQueuedPoints);
    shape.m_i32PerEmission = 0;
    shape.m_i32MaxParticles = 64 * 4;
    for (int c = 0; c < 4; ++c) {
      shape.m_afStartColour[c] = kCrossbowSparkColours[k][c];
      shape.m_afEndColour[c] = c == 3 ? 0.0f : kCrossbowSparkColours[k][c];
    }
    shape.m_fSpeed = 1.2f;
    shape.m_fLife = 0.35f;
    shape.m_fLifeBias = 0.05f;
    shape.m_fStartSize = 0.12f;
    shape.m_fEndSize = 0.04f;
    shape.m_fSpread = 0.8f;
    shape.m_fSpreadUp = 0.3f;
    g_CrossbowSparkChunks[k] = SmokeAtomicChunk(shape);
    if (g_CrossbowSparkChunks[k].empty()) return {};
  }
  return kwn::Bytes{1};
}

// A plain node at `at` under sector 0's root: identity rotation, the flags, the next sibling,
// the geometry.
kwn::Bytes CrossbowNode(float x, float y, float z, std::uint32_t flags, KwnObjectRef next, KwnObjectRef geometry) {
  kwn::KwnBytes node;
  node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  node.F32(x).F32(y).F32(z).U32(0);
  node.Ref(SectorRootRef(0)).U32(flags).U8(255).Ref(next).NullRef().Ref(geometry).F32(1.0f);
  return node.Take();
}

KwnObjectRef CrossbowAccessorRef(std::uint32_t i) { return MakeKwnObjectRef(kFamilyLogic, kCrossbowAccessorClass, i); }

// The crossbow soldier's data: the soldier's movement and reactions, kind 0 with the crossbow
// (weapon variant 2), 2 hit points, no guard; one far-band attack shooting bolts.
kwn::Bytes CrossbowDataRecord(KwnObjectRef bolts) {
  kwn::ZqEnemyCpntRecord soldier = SoldierDataRecord();
  soldier.kind = 0;
  soldier.weaponVariant = 2;
  soldier.hitPoints = 2;
  soldier.guardPoints = 0;
  // It shoots from 3 to 8 away and closes to 5: the camera's far plane hides what stands much
  // farther beyond the heroes, and an unseen soldier does not shoot.
  soldier.attackRanges = {1.5f, 3.0f, 8.0f};
  soldier.approachDistances = {1.2f, 3.0f, 5.0f};
  kwn::EnemyAttackRecord shot;
  shot.band = 2;
  shot.cooldown = 2.5f;
  shot.definitionId = 0;
  shot.animation = 0;
  shot.launcher = bolts;
  shot.launchSpeed = kCrossbowBoltSpeed;
  soldier.attacks = {shot};
  return kwn::ZqEnemyCpntRecordBytes(soldier);
}

}  // namespace

KwnObjectRef CrossbowSoldierRef() { return ArenaEnemyRef(kArenaEnemies + kCourtyardFightEnemies); }
KwnObjectRef CrossbowPoolRef() { return MakeKwnObjectRef(kFamilyGroup, kCrossbowPoolClass, 1); }
KwnObjectRef CrossbowBoltsRef() { return MakeKwnObjectRef(kFamilyLogic, kCrossbowBoltsClass, 0); }
const CrossbowBombPieces& CrossbowBombs() { return g_CrossbowBombPieces; }

kwn::Bytes CrossbowBoltsRecord(const std::vector<KwnObjectRef>& nodes) {
  // Following their direction (0x1), stick mode (0x4), a trail (0x10), the ground test (0x80);
  // light gravity, so that a bolt shot at the height of a hand flies on to the walls.
  kwn::BallisticRecord bolts;
  bolts.flags = 0x1 | 0x4 | 0x10 | 0x80;
  bolts.values[0] = 2.0f;   // gravity
  bolts.values[2] = 0.05f;  // drag
  bolts.values[4] = 0.05f;  // probe radius
  bolts.values[6] = 0.04f;  // trail half-width
  bolts.sphereMode = 1;
  bolts.nodes = nodes;
  bolts.nodes.resize(kCrossbowBoltPool, kKwnNullRef);
  return kwn::BallisticRecordBytes(bolts);
}

bool AddSampleCrossbowDrawables(kwn::LevelFile& level, LevelDrawables* drawables) {
  g_crossbowDrawn = false;
  if (drawables == nullptr ||
      WriteWithGraphicsEngine("crossbow boxes", AttachSkinnedWriterPlugins, WriteCrossbowBoxes).empty() ||
      WriteWithGraphicsEngine("crossbow sparks", AttachNodeFxWriterPlugins, WriteCrossbowSparks).empty()) {
    std::fprintf(stderr, "samplegame: the crossbow's bolts and bombs could not be written\n");
    return false;
  }
  g_crossbowShaft = AddStreamDrawable(drawables, kCrossbowPass, g_CrossbowShaftStream);
  g_crossbowBomb = AddStreamDrawable(drawables, kCrossbowPass, g_CrossbowBombStream);
  g_crossbowBase = AddStreamDrawable(drawables, kCrossbowPass, g_CrossbowBaseStream);
  for (std::uint32_t k = 0; k < kCrossbowFuseNodes; ++k) {
    g_crossbowSparkGeometry[k] = AddEmitterGeometry(level, drawables, g_CrossbowSparkChunks[k]);
    g_CrossbowSparkChunks[k].clear();
  }
  g_CrossbowShaftStream.clear();
  g_CrossbowBombStream.clear();
  g_CrossbowBaseStream.clear();
  g_crossbowDrawn = true;
  return true;
}

bool AddSampleCrossbow(kwn::LevelFile& level) {
  g_CrossbowBombPieces = CrossbowBombPieces{};
  kwn::ClassEntry& enemies = level.Class(kFamilyHook, kArenaEnemyClass);
  if (!g_crossbowDrawn || !LevelHasScene(level) ||
      enemies.m_InstanceData.size() != kArenaEnemies + kCourtyardFightEnemies) {
    std::fprintf(stderr, "samplegame: the crossbow soldier has no drawables, no scene or not the courtyard's enemies\n");
    return false;
  }
  // Sector 0's children after the zone node: the fuse's spark nodes, then the soldier's node,
  // the bolts' shafts and the bombs, all hidden until used.
  kwn::ClassEntry& plain = level.Class(kFamilySceneNode, kSceneNodeClass);
  const auto first = static_cast<std::uint32_t>(plain.m_InstanceData.size());
  const auto node = [first](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first + i); };
  const auto sparks =
      static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kParticlesNodeClass).m_InstanceData.size());
  const auto spark = [sparks](std::uint32_t k) { return MakeKwnObjectRef(kFamilySceneNode, kParticlesNodeClass, sparks + k); };
  const KwnObjectRef after = InsertAfterZoneNode(level, spark(0));
  constexpr float kCrossbowOrigin[3] = {0.0f, 0.0f, 0.0f};
  for (std::uint32_t k = 0; k < kCrossbowFuseNodes; ++k) {
    level.AppendCreated(kFamilySceneNode, kParticlesNodeClass,
                        ParticlesNodeRecord(kCrossbowOrigin, SectorRootRef(0), false,
                                            k + 1 < kCrossbowFuseNodes ? spark(k + 1) : node(0),
                                            g_crossbowSparkGeometry[k], kParticlesBudgetTimesRate, 1));
    g_CrossbowBombPieces.fuse.push_back(spark(k));
  }
  constexpr std::uint32_t kNodes = 1 + kCrossbowBoltPool + kCrossbowBombPool;
  std::vector<KwnObjectRef> shafts;
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    const KwnObjectRef next = i + 1 < kNodes ? node(i + 1) : after;
    if (i == 0) {
      AppendInstance(plain, CrossbowNode(kCrossbowWaitX, 0.0f, kCrossbowWaitZ, kCrossbowHiddenNode, next,
                                         SampleExtraGeometryRef(g_crossbowBase)));
    } else if (i <= kCrossbowBoltPool) {
      AppendInstance(plain, CrossbowNode(0.0f, 0.0f, 0.0f, kCrossbowHiddenNode, next, SampleExtraGeometryRef(g_crossbowShaft)));
      shafts.push_back(node(i));
    } else {
      AppendInstance(plain, CrossbowNode(0.0f, 0.0f, 0.0f, kCrossbowHiddenNode, next, SampleExtraGeometryRef(g_crossbowBomb)));
      g_CrossbowBombPieces.nodes.push_back(node(i));
    }
  }
  level.Class(kFamilyLogic, kCrossbowBoltsClass).m_InstanceData.at(0) = CrossbowBoltsRecord(shafts);

  // The accessors: 0 the bolts, 1 the bombs.
  const std::uint32_t boltsAccessor =
      level.AppendCreated(kFamilyLogic, kCrossbowAccessorClass, kwn::KwnBytes().Ref(CrossbowBoltsRef()).Take());
  level.AppendCreated(kFamilyLogic, kCrossbowAccessorClass,
                      kwn::KwnBytes().Ref(MakeKwnObjectRef(kFamilyLogic, kCrossbowBombClass, 0)).Take());
  const KwnObjectRef data = MakeKwnObjectRef(
      kFamilyComponent, kCrossbowDataClass,
      level.AppendCreated(kFamilyComponent, kCrossbowDataClass, CrossbowDataRecord(CrossbowAccessorRef(boltsAccessor))));

  // The soldier: asleep at the end of the fight bundle's sleeping list, alone in its pool.
  kwn::KwnBytes enemy;
  enemy.Append(kwn::HookRecord({kCrossbowAsleep, 0, kKwnNullRef}, kKwnNullRef, kKwnNullRef, node(0)));
  kwn::EnemyHookRecord hook;
  SetSoldierModel(&hook, kCrossbowModel);
  hook.m_Data = data;
  hook.m_fAvoidanceRadius = kSoldierRadius;
  hook.m_u8Kind = 0;
  hook.m_afPosition[0] = kCrossbowWaitX;
  hook.m_afPosition[2] = kCrossbowWaitZ;
  enemy.Append(kwn::EnemyHookBytes(hook));
  kwn::ZqEnemyRecord soldier;
  SetSoldierLooks(&soldier, kCrossbowModel);
  soldier.launcher = CrossbowAccessorRef(boltsAccessor + 1);
  soldier.radius = 0.5f;
  soldier.walkSpeed = 1.5f;
  kwn::WriteZqEnemy(enemy, soldier);
  AppendInstance(enemies, enemy.Take());

  kwn::KwnBytes pool;
  pool.Append(kwn::GroupRecord({}, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef, CrossbowSoldierRef()));
  pool.U32(1).Ref(data).U8(0);
  AppendInstance(level.Class(kFamilyGroup, kCrossbowPoolClass), pool.Take());
  return true;
}

}  // namespace sample
