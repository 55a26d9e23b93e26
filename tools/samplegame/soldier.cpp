#include "tools/samplegame/soldier.h"

#include <cmath>
#include <cstdio>

#include "tests/support/enemy_kwn_writer.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/coins.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/hero_figures.h"
#include "tools/samplegame/lights.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/volumes.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kSoldierDataClass = 36;      // family 6: CKZqEnemyCpnt
constexpr std::uint32_t kAvoidanceServiceClass = 9;  // family 1: CKSrvAvoidance

// The movement tuning, in record order (enemy_kwn_writer.h).
kwn::MoveCpntRecord SoldierMove() {
  kwn::MoveCpntRecord move;
  move.values = {
      0.4f,               // step length
      kSoldierRadius,     // avoidance radius
      1.2f, 2.8f, 1.0f,   // walk, run and strafe animation lengths (metres a cycle)
      kSoldierRunSpeed, kSoldierWalkSpeed, kSoldierSlowSpeed,
      6.0f, 4.0f, 3.0f,   // run, walk and slow accelerations
      4.0f, 6.0f, 8.0f,   // run, walk and slow turn rates (radians a second)
      0.1f, 0.6f,         // minimum drive, walk drive
      1.2f, 0.8f,         // turn-slowdown and start-turn angles
      1.0f,               // arrival radius
      5.0f,               // run beyond this distance
      1.0f,               // re-plan distance
      1.0f, 1.0f, 1.0f,   // obstacle, avoidance and goal weights
      0.2f, 0.25f,        // take-off and landing times
      0.12f, 1.0f, 0.8f,  // flight time a metre, arc height, flight-end fraction
  };
  return move;
}

kwn::Bytes SoldierRecord() {
  kwn::ZqEnemyCpntRecord soldier;
  soldier.base.move = SoldierMove();
  soldier.kind = kSoldierKind;
  soldier.weaponVariant = 0;  // the shield
  soldier.decisionPeriod = 0.5f;
  soldier.voicePitchMin = 0.9f;
  soldier.voicePitchMax = 1.1f;
  soldier.runUpParticleRatio = 0.5f;
  soldier.runUpParticlePeriod = 0.1f;
  soldier.hitPoints = 3;
  soldier.dizzyDuration = 1.5f;
  soldier.stunThreshold = 2.0f;
  soldier.knockBackFactor = 1.0f;
  soldier.guardPoints = 2;
  soldier.attackRanges = {1.5f, 4.0f, 10.0f};
  soldier.approachDistances = {1.2f, 3.0f, 8.0f};
  soldier.attackCooldown = 1.0f;
  kwn::EnemyAttackRecord melee;  // the shield bash, in the near band
  melee.band = 0;
  melee.cooldown = 2.0f;
  melee.definitionId = 0;
  melee.animation = 0;
  soldier.attacks = {melee};
  soldier.motion = {0.8f, 2.0f, 0.6f, 6.0f, 3.0f, 6.0f, 0.0f, 0.0f, 0.0f, 2.0f,
                    1.5f, 1.0f, 0.5f, 0.25f, 2.0f, 6.0f, 0.7f, 0.1f, 0.2f, 0.1f};
  soldier.sideSteps = {2.0f, 10.0f, 10.0f, 0.1f, 0.2f, 0.1f, 2.0f, 10.0f, 10.0f};
  soldier.bonus = CoinDropRef();
  return kwn::ZqEnemyCpntRecordBytes(soldier);
}

// ---- the model

constexpr std::uint32_t kSoldierModelClass = 520;  // family 12: CKEnemyModel
constexpr std::uint32_t kSoldierMaxFigures = 2;
constexpr std::uint32_t kSoldierPass = 5;  // opaque
// The heroes' skeleton: hips, body, left arm, right arm, left leg, right leg.
enum SoldierBone : int { kSoldierHips, kSoldierBody, kSoldierArmL, kSoldierArmR, kSoldierLegL, kSoldierLegR, kSoldierBones };
constexpr GfxV3d kSoldierBindPlaces[kSoldierBones] = {{0.0f, 0.85f, 0.0f},  {0.0f, 0.85f, 0.0f}, {0.28f, 1.4f, 0.0f},
                                                      {-0.28f, 1.4f, 0.0f}, {0.11f, 0.85f, 0.0f}, {-0.11f, 0.85f, 0.0f}};
// A stockier figure than the heroes': a helmet with a crest, a shield on the left arm, a short
// sword held forward in the right hand (+z in front).
constexpr SkinBox kSoldierBoxes[] = {
    {kSoldierHips, {0.0f, 0.85f, 0.0f}, {0.21f, 0.09f, 0.14f}, 0.55f},
    {kSoldierBody, {0.0f, 1.15f, 0.0f}, {0.23f, 0.28f, 0.15f}, 1.0f},
    {kSoldierBody, {0.0f, 1.58f, 0.0f}, {0.13f, 0.14f, 0.13f}, 1.25f},
    {kSoldierBody, {0.0f, 1.73f, 0.0f}, {0.16f, 0.06f, 0.16f}, 0.5f},
    {kSoldierBody, {0.0f, 1.82f, -0.02f}, {0.03f, 0.05f, 0.14f}, 1.5f},
    {kSoldierArmL, {0.3f, 1.12f, 0.0f}, {0.07f, 0.28f, 0.07f}, 0.85f},
    {kSoldierArmR, {-0.3f, 1.12f, 0.0f}, {0.07f, 0.28f, 0.07f}, 0.85f},
    {kSoldierArmL, {0.41f, 1.05f, 0.08f}, {0.04f, 0.32f, 0.22f}, 0.45f},
    {kSoldierArmR, {-0.3f, 0.84f, 0.3f}, {0.025f, 0.025f, 0.32f}, 1.5f},
    {kSoldierLegL, {0.11f, 0.44f, 0.0f}, {0.09f, 0.41f, 0.09f}, 0.7f},
    {kSoldierLegR, {-0.11f, 0.44f, 0.0f}, {0.09f, 0.41f, 0.09f}, 0.7f},
    {kSoldierLegL, {0.11f, 0.04f, 0.06f}, {0.09f, 0.04f, 0.12f}, 0.4f},
    {kSoldierLegR, {-0.11f, 0.04f, 0.06f}, {0.09f, 0.04f, 0.12f}, 0.4f},
};
constexpr GfxRGBA kSoldierColour{150, 60, 140, 255};
constexpr std::uint32_t kSoldierAllBones = (1u << kSoldierBones) - 1;
// The heroes' animation numbers of the table's three entries: idle, walk, run.
constexpr std::uint32_t kSoldierAnimations[3] = {5, 4, 10};

// The model's bones (plain nodes the enemy hangs on its part) and hot spots.
constexpr std::uint32_t kSoldierModelBones = 2;  // 0 the body's, 1 the shield's
constexpr std::uint32_t kSoldierHotSpots = 2;    // 0 the right hand, 1 the head
// The ten volumes, in four groups: body (bone 0), shield (bone 1), legs and arms (bone 0).
struct SoldierVolume {
  std::uint8_t bone;
  float at[3];
  float half[3];
};
constexpr SoldierVolume kSoldierVolumes[] = {
    {0, {0.0f, 1.15f, 0.0f}, {0.23f, 0.3f, 0.15f}},  {0, {0.0f, 0.85f, 0.0f}, {0.21f, 0.1f, 0.14f}},
    {0, {0.0f, 1.65f, 0.0f}, {0.16f, 0.2f, 0.16f}},  {1, {0.41f, 1.3f, 0.08f}, {0.05f, 0.11f, 0.22f}},
    {1, {0.41f, 1.05f, 0.08f}, {0.05f, 0.11f, 0.22f}}, {1, {0.41f, 0.8f, 0.08f}, {0.05f, 0.11f, 0.22f}},
    {0, {0.11f, 0.44f, 0.0f}, {0.1f, 0.44f, 0.1f}},  {0, {-0.11f, 0.44f, 0.0f}, {0.1f, 0.44f, 0.1f}},
    {0, {0.3f, 1.12f, 0.0f}, {0.08f, 0.3f, 0.08f}},  {0, {-0.3f, 1.12f, 0.0f}, {0.08f, 0.3f, 0.08f}},
};
constexpr std::uint32_t kSoldierVolumeCount = static_cast<std::uint32_t>(sizeof(kSoldierVolumes) / sizeof(kSoldierVolumes[0]));
constexpr std::uint8_t kSoldierGroupSizes[4] = {3, 3, 2, 2};
constexpr std::uint8_t kSoldierGroupFirsts[4] = {0, 3, 6, 8};
// Attachment descriptors: low byte the kind, high byte the index.
constexpr std::uint16_t kSoldierOnOwnNode = 1, kSoldierOnPart = 2, kSoldierOnBone = 3;

struct SoldierPieces {
  KwnObjectRef figure = kKwnNullRef;
  KwnObjectRef controller = kKwnNullRef;
  std::uint32_t firstBone = 0, firstHotSpot = 0, firstVolume = 0;
};
SoldierPieces g_Soldiers[kSoldierMaxFigures];
std::uint32_t g_soldierFigures = 0;
kwn::Bytes g_SoldierSkeleton, g_SoldierBody;

kwn::Bytes WriteSoldierFigure() {
  g_SoldierSkeleton = HeroSkeletonChunk();
  g_SoldierBody = AtomicStream([](GfxMaterial* m) {
    return SkinnedBoxBody(m, kSoldierColour, kSoldierBoxes, static_cast<int>(std::size(kSoldierBoxes)),
                          kSoldierBindPlaces, kSoldierBones);
  });
  return g_SoldierSkeleton.empty() || g_SoldierBody.empty() ? kwn::Bytes{} : kwn::Bytes{1};
}

KwnObjectRef SoldierModelRef(std::uint32_t i) { return MakeKwnObjectRef(kFamilyLogic, kSoldierModelClass, i); }

// A plain node at the origin of its parent-to-be, outside the scene, drawing nothing.
kwn::Bytes SoldierBoneNode() {
  kwn::KwnBytes node;
  node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  node.F32(0).F32(0).F32(0).U32(0);
  node.NullRef().U32(0).U8(255).NullRef().NullRef().NullRef().F32(1.0f);
  return node.Take();
}

// A box volume outside the scene (the enemy places it by its offset), no owner.
kwn::Bytes SoldierVolumeRecord(const SoldierVolume& v) {
  kwn::KwnBytes out;
  out.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  out.F32(0).F32(0).F32(0).U32(0);
  out.NullRef().U32(0).U8(255).NullRef();
  const float radius = std::sqrt(v.half[0] * v.half[0] + v.half[1] * v.half[1] + v.half[2] * v.half[2]);
  out.U8(0).U8(0).U16(0).F32(radius).NullRef();
  out.F32(v.half[0]).F32(v.half[1]).F32(v.half[2]);
  return out.Take();
}

}  // namespace

bool AddSampleSoldierFigures(kwn::LevelFile& level, LevelDrawables* drawables, std::uint32_t count) {
  g_soldierFigures = 0;
  if (drawables == nullptr || count > kSoldierMaxFigures ||
      WriteWithGraphicsEngine("soldier figure", AttachSkinnedWriterPlugins, WriteSoldierFigure).empty()) {
    std::fprintf(stderr, "samplegame: the soldier's figure could not be written\n");
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    SoldierPieces& soldier = g_Soldiers[i];
    const auto figureIndex =
        static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kAnimatedNodeClass).m_InstanceData.size());
    soldier.figure = MakeKwnObjectRef(kFamilySceneNode, kAnimatedNodeClass, figureIndex);
    // The body: its skinned geometry, unlit, and its material.
    const auto material = static_cast<std::uint32_t>(drawables->m_Materials.size());
    const KwnObjectRef skinRef = MakeKwnObjectRef(
        kFamilyGeometry, kSkinGeometryClass,
        static_cast<std::uint32_t>(level.Class(kFamilyGeometry, kSkinGeometryClass).m_InstanceData.size()));
    drawables->m_Materials.push_back(kwn::KwnBytes().Ref(skinRef).U32(0).F32(50.0f).Take());
    kwn::KwnBytes skin;
    skin.NullRef().NullRef().U32(kSoldierPass);
    skin.NullRef().Ref(SampleExtraMaterialRef(material)).NullRef().U32(0xFFFFFFFFu);
    skin.U8(1).Append(g_SoldierBody).U8(1);
    level.AppendCreated(kFamilyGeometry, kSkinGeometryClass, skin.Take());
    // One keyframe controller over every bone; nothing plays yet, so the figure keeps its rest pose.
    soldier.controller = MakeKwnObjectRef(
        kFamilyGraphics, kKeyframeControllerClass,
        level.AppendCreated(kFamilyGraphics, kKeyframeControllerClass, HeroControllerHead(soldier.figure).Take()));
    // The node: identity (the enemy's node places it), no parent or sibling until the enemy
    // attaches it, no bone, no children, the body, culling distance; no bone children, the
    // skeleton, every bone, the controller, no blend driver, speed.
    kwn::KwnBytes node;
    node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    node.F32(0).F32(0).F32(0).U32(0);
    node.NullRef().U32(0).U8(255).NullRef();
    node.NullRef().Ref(skinRef).F32(1.0f);
    node.NullRef();
    node.I32(1).Append(g_SoldierSkeleton);
    node.U32(kSoldierAllBones).U32(0).U32(0).U32(0);
    node.Ref(soldier.controller).NullRef().F32(1.0f);
    level.AppendCreated(kFamilySceneNode, kAnimatedNodeClass, node.Take());
  }
  g_SoldierSkeleton.clear();
  g_SoldierBody.clear();
  g_soldierFigures = count;
  return true;
}

bool AddSampleSoldierModels(kwn::LevelFile& level) {
  if (g_soldierFigures == 0) {
    std::fprintf(stderr, "samplegame: the soldier's models have no figures\n");
    return false;
  }
  std::vector<std::uint32_t> row;
  for (const std::uint32_t number : kSoldierAnimations) row.push_back(HeroAnimationEntry(number));
  const KwnObjectRef table = AddHeroAnimationSet(level, row);
  std::vector<kwn::Bytes> models;
  for (std::uint32_t i = 0; i < g_soldierFigures; ++i) {
    SoldierPieces& soldier = g_Soldiers[i];
    kwn::EnemyModelRecord model;
    model.m_Parts = {soldier.figure};
    model.m_AnimationTables = {table};
    model.m_Controllers = {soldier.controller};
    soldier.firstBone =
        static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kSceneNodeClass).m_InstanceData.size());
    for (std::uint32_t b = 0; b < kSoldierModelBones; ++b) {
      level.AppendCreated(kFamilySceneNode, kSceneNodeClass, SoldierBoneNode());
      model.m_Bones.push_back(MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, soldier.firstBone + b));
    }
    // The right hand at the end of its arm, the head above the body.
    const std::uint8_t spotBones[kSoldierHotSpots] = {kSoldierArmR, kSoldierBody};
    const float spotOffsets[kSoldierHotSpots][3] = {{0.0f, -0.56f, 0.0f}, {0.0f, 0.75f, 0.0f}};
    soldier.firstHotSpot = static_cast<std::uint32_t>(level.Class(kFamilyLogic, kHotSpotClass).m_InstanceData.size());
    for (std::uint32_t h = 0; h < kSoldierHotSpots; ++h) {
      kwn::KwnBytes spot;
      spot.Ref(soldier.figure).U8(spotBones[h]).F32(spotOffsets[h][0]).F32(spotOffsets[h][1]).F32(spotOffsets[h][2]);
      spot.F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);
      const std::uint32_t index = level.AppendCreated(kFamilyLogic, kHotSpotClass, spot.Take());
      model.m_HotSpots.push_back(MakeKwnObjectRef(kFamilyLogic, kHotSpotClass, index));
    }
    soldier.firstVolume = static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kAABBClass).m_InstanceData.size());
    for (const SoldierVolume& volume : kSoldierVolumes)
      level.AppendCreated(kFamilySceneNode, kAABBClass, SoldierVolumeRecord(volume));
    models.push_back(kwn::EnemyModelBytes(model));
  }
  const auto count = static_cast<std::uint16_t>(models.size());
  level.Class(kFamilyLogic, kSoldierModelClass) = kwn::Created(count, count, std::move(models));
  return true;
}

void SetSoldierModel(kwn::EnemyHookRecord* hook, std::uint32_t i) {
  if (hook == nullptr || i >= g_soldierFigures) return;
  const SoldierPieces& soldier = g_Soldiers[i];
  hook->m_Models = {SoldierModelRef(i)};
  hook->m_Parts = {kSoldierOnOwnNode};
  hook->m_Bones = {kSoldierOnPart, kSoldierOnPart};
  hook->m_Volumes.clear();
  hook->m_VolumeDescriptors.clear();
  hook->m_VolumeOffsets.clear();
  for (std::uint32_t v = 0; v < kSoldierVolumeCount; ++v) {
    const SoldierVolume& volume = kSoldierVolumes[v];
    hook->m_Volumes.push_back(MakeKwnObjectRef(kFamilySceneNode, kAABBClass, soldier.firstVolume + v));
    hook->m_VolumeDescriptors.push_back(static_cast<std::uint16_t>(kSoldierOnBone | volume.bone << 8));
    hook->m_VolumeOffsets.push_back({volume.at[0], volume.at[1], volume.at[2]});
  }
  hook->m_GroupSizes.assign(std::begin(kSoldierGroupSizes), std::end(kSoldierGroupSizes));
  hook->m_GroupFirsts.assign(std::begin(kSoldierGroupFirsts), std::end(kSoldierGroupFirsts));
}

KwnObjectRef SoldierDataRef() { return MakeKwnObjectRef(kFamilyComponent, kSoldierDataClass, 0); }
KwnObjectRef AvoidanceServiceRef() { return MakeKwnObjectRef(kFamilyService, kAvoidanceServiceClass, 0); }

void AddSampleSoldierData(kwn::LevelFile& level) {
  level.Class(kFamilyComponent, kSoldierDataClass) = kwn::Created(1, 1, {SoldierRecord()});
  level.Class(kFamilyService, kAvoidanceServiceClass) = kwn::Fetched(1, {kwn::Bytes{}});
}

}  // namespace sample
