#include "tools/samplegame/soldier.h"

#include <cmath>
#include <cstdio>
#include <iterator>

#include "gfx/core/texture.h"
#include "gfx/world/material.h"

#include "tests/support/enemy_kwn_writer.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/coins.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/hero_figures.h"
#include "tools/samplegame/lights.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/textures.h"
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

}  // namespace

kwn::ZqEnemyCpntRecord SoldierDataRecord() {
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
  return soldier;
}

namespace {

kwn::Bytes SoldierRecord() { return kwn::ZqEnemyCpntRecordBytes(SoldierDataRecord()); }

// ---- the model

constexpr std::uint32_t kSoldierModelClass = 520;  // family 12: CKEnemyModel
constexpr std::uint32_t kSoldierMaxFigures = 3;  // the courtyard's two and the crossbow soldier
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
// Light, so that the tint (the materials' colour over the white tint picture) shows as it is.
constexpr GfxRGBA kSoldierColour{235, 232, 225, 255};
constexpr std::uint32_t kSoldierAllBones = (1u << kSoldierBones) - 1;
// The heroes' animation numbers of the table's row, by animation id: the soldier's standing and
// moving animations start at id 8 (its first animation base); 8 and 9 stand, 10 to 15 walk
// (starting, facing a direction, backwards, sideways, walking), 16 runs. Ids below 8 stand too.
constexpr std::uint32_t kSoldierIdle = 5, kSoldierWalk = 4, kSoldierRun = 10;
constexpr std::uint32_t kSoldierAnimations[kSoldierAnimationIds] = {
    kSoldierIdle, kSoldierIdle, kSoldierIdle, kSoldierIdle, kSoldierIdle, kSoldierIdle,
    kSoldierIdle, kSoldierIdle, kSoldierIdle, kSoldierIdle, kSoldierWalk, kSoldierWalk,
    kSoldierWalk, kSoldierWalk, kSoldierWalk, kSoldierWalk, kSoldierRun};

// The model's bones (plain nodes the enemy hangs on its part) and hot spots.
constexpr std::uint32_t kSoldierModelBones = 2;  // 0 the body's, 1 the shield's
// The hot spots by index: 0 the right hand, 1 the head (the camera beacon's), 2 and 3 the feet,
// 4 the left hand, 5 the chest, 6 the shield (the guard break's), 7 and 8 the sword's hilt and
// tip (trail pair 0), 9 the back, 10 the hips, 11 and 12 the body's middle and top (pair 1), 13
// and 14 the two knees (pair 2), 15 between the shoulders (where a hero holds it).
struct SoldierSpot {
  std::uint8_t bone;
  float at[3];
};
constexpr SoldierSpot kSoldierSpots[kSoldierHotSpots] = {
    {kSoldierArmR, {0.0f, -0.56f, 0.0f}}, {kSoldierBody, {0.0f, 0.75f, 0.0f}},  {kSoldierLegL, {0.0f, -0.8f, 0.06f}},
    {kSoldierLegR, {0.0f, -0.8f, 0.06f}}, {kSoldierArmL, {0.0f, -0.56f, 0.0f}}, {kSoldierBody, {0.0f, 0.3f, 0.15f}},
    {kSoldierArmL, {0.13f, -0.3f, 0.08f}}, {kSoldierArmR, {0.0f, -0.56f, 0.05f}}, {kSoldierArmR, {0.0f, -0.56f, 0.62f}},
    {kSoldierBody, {0.0f, 0.3f, -0.15f}}, {kSoldierHips, {0.0f, 0.0f, 0.0f}},  {kSoldierBody, {0.0f, 0.15f, 0.0f}},
    {kSoldierBody, {0.0f, 0.75f, 0.0f}},  {kSoldierLegL, {0.0f, -0.4f, 0.1f}}, {kSoldierLegR, {0.0f, -0.4f, 0.1f}},
    {kSoldierBody, {0.0f, 0.5f, -0.2f}},
};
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

// The hit spheres: the body's (on bone 0) and the sword's (at its tip's hot spot), both
// disarmed until the enemy is thrown or its holder swings it.
constexpr std::uint8_t kSoldierOnHotSpot = 4;
// The effect nodes: six particle nodes on the enemy's node (1 and 2 the run-up bursts) and three
// trails between two points (the hot-spot pairs), in the scene after the zone node.
constexpr std::uint32_t kSoldierParticleNodes = 6, kSoldierTrails = 3;
constexpr std::uint8_t kSoldierTrailColour[4] = {255, 235, 200, 160};
// The tint picture: plain white, so that the material's colour is the tint.
constexpr const char* kSoldierTintPicture = "soldiertint";
constexpr std::int32_t kSoldierTintSize = 8;
// The sound list: the footstep at its own index after the voice and weapon indices.
constexpr std::uint32_t kSoldierSoundPlaces = kSoldierFootstepSound + 1;
constexpr std::uint32_t kBeaconClass = 22;  // family 2: CKCameraBeacon

struct SoldierPieces {
  KwnObjectRef figure = kKwnNullRef;
  KwnObjectRef controller = kKwnNullRef;
  std::uint32_t firstBone = 0, firstHotSpot = 0, firstVolume = 0;
  KwnObjectRef emitters[kSoldierParticleNodes] = {};
  KwnObjectRef ribbons[kSoldierTrails] = {};
  std::uint32_t firstParticleNode = 0, firstTrail = 0;
  KwnObjectRef beacon = kKwnNullRef;
};
SoldierPieces g_Soldiers[kSoldierMaxFigures];
std::uint32_t g_soldierFigures = 0;
kwn::Bytes g_SoldierSkeleton, g_SoldierBody, g_SoldierPuff, g_SoldierRibbon;
KwnObjectRef g_SoldierSounds = kKwnNullRef;

kwn::Bytes WriteSoldierFigure() {
  g_SoldierSkeleton = HeroSkeletonChunk();
  GfxTexture* tint = GfxTextureCreate(nullptr);
  if (tint != nullptr) GfxTextureSetName(tint, kSoldierTintPicture);
  g_SoldierBody = AtomicStream([tint](GfxMaterial* m) {
    // The tint reaches the materials over the tint picture.
    if (tint != nullptr) GfxMaterialSetTexture(m, tint);
    return SkinnedBoxBody(m, kSoldierColour, kSoldierBoxes, static_cast<int>(std::size(kSoldierBoxes)),
                          kSoldierBindPlaces, kSoldierBones);
  });
  if (tint != nullptr) GfxTextureRelease(tint);
  return tint == nullptr || g_SoldierSkeleton.empty() || g_SoldierBody.empty() ? kwn::Bytes{} : kwn::Bytes{1};
}

kwn::Bytes WriteSoldierEffects() {
  // Small dust puffs kicked up by a run-up.
  SmokeShape puff;
  puff.m_i32PerEmission = 4;
  puff.m_fSpeed = 0.5f;
  puff.m_fLife = 0.4f;
  puff.m_fLifeBias = 0.1f;
  puff.m_fStartSize = 0.12f;
  puff.m_fEndSize = 0.35f;
  g_SoldierPuff = SmokeAtomicChunk(puff);
  g_SoldierRibbon = TrailRibbonChunk();
  return g_SoldierPuff.empty() || g_SoldierRibbon.empty() ? kwn::Bytes{} : kwn::Bytes{1};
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

// A box volume outside the scene (the enemy places it by its offset), no owner; it keeps its
// contact reports on itself (the enemy reads them from its volumes).
constexpr std::uint8_t kSoldierSelfReporting = 0x80;
kwn::Bytes SoldierVolumeRecord(const SoldierVolume& v) {
  kwn::KwnBytes out;
  out.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  out.F32(0).F32(0).F32(0).U32(0);
  out.NullRef().U32(0).U8(255).NullRef();
  const float radius = std::sqrt(v.half[0] * v.half[0] + v.half[1] * v.half[1] + v.half[2] * v.half[2]);
  out.U8(kSoldierSelfReporting).U8(0).U16(0).F32(radius).NullRef();
  out.F32(v.half[0]).F32(v.half[1]).F32(v.half[2]);
  return out.Take();
}

}  // namespace

bool AddSampleSoldierFigures(kwn::LevelFile& level, LevelDrawables* drawables, std::uint32_t count) {
  g_soldierFigures = 0;
  if (drawables == nullptr || count > kSoldierMaxFigures ||
      WriteWithGraphicsEngine("soldier figure", AttachSkinnedWriterPlugins, WriteSoldierFigure).empty() ||
      WriteWithGraphicsEngine("soldier effects", AttachNodeFxWriterPlugins, WriteSoldierEffects).empty()) {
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
    // A blender over two keyframe controllers, each over every bone: the enemy's body channel
    // blends from one animation to the next through it.
    const std::uint32_t sideA =
        level.AppendCreated(kFamilyGraphics, kKeyframeControllerClass, HeroControllerHead(soldier.figure).Take());
    const std::uint32_t sideB =
        level.AppendCreated(kFamilyGraphics, kKeyframeControllerClass, HeroControllerHead(soldier.figure).Take());
    kwn::KwnBytes blender = HeroControllerHead(soldier.figure);
    blender.Ref(MakeKwnObjectRef(kFamilyGraphics, kKeyframeControllerClass, sideA))
        .Ref(MakeKwnObjectRef(kFamilyGraphics, kKeyframeControllerClass, sideB))
        .F32(0.0f);
    soldier.controller = MakeKwnObjectRef(kFamilyGraphics, kBlenderControllerClass,
                                          level.AppendCreated(kFamilyGraphics, kBlenderControllerClass, blender.Take()));
    for (KwnObjectRef& emitter : soldier.emitters) emitter = AddEmitterGeometry(level, drawables, g_SoldierPuff);
    for (KwnObjectRef& ribbon : soldier.ribbons) ribbon = AddExtraMesh(drawables, g_SoldierRibbon, true);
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
  g_SoldierPuff.clear();
  g_SoldierRibbon.clear();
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
    soldier.firstHotSpot = static_cast<std::uint32_t>(level.Class(kFamilyLogic, kHotSpotClass).m_InstanceData.size());
    for (const SoldierSpot& at : kSoldierSpots) {
      kwn::KwnBytes spot;
      spot.Ref(soldier.figure).U8(at.bone).F32(at.at[0]).F32(at.at[1]).F32(at.at[2]);
      spot.F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);
      const std::uint32_t index = level.AppendCreated(kFamilyLogic, kHotSpotClass, spot.Take());
      model.m_HotSpots.push_back(MakeKwnObjectRef(kFamilyLogic, kHotSpotClass, index));
    }
    model.m_Sounds = g_SoldierSounds;
    soldier.firstVolume = static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kAABBClass).m_InstanceData.size());
    for (const SoldierVolume& volume : kSoldierVolumes)
      level.AppendCreated(kFamilySceneNode, kAABBClass, SoldierVolumeRecord(volume));
    models.push_back(kwn::EnemyModelBytes(model));
    // The particle nodes: outside the scene, off, until the enemy hangs them on its node.
    constexpr float kOrigin[3] = {0.0f, 0.0f, 0.0f};
    soldier.firstParticleNode =
        static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kParticlesNodeClass).m_InstanceData.size());
    for (const KwnObjectRef emitter : soldier.emitters)
      level.AppendCreated(kFamilySceneNode, kParticlesNodeClass,
                          ParticlesNodeRecord(kOrigin, kKwnNullRef, false, kKwnNullRef, emitter));
    // The trails: in the scene after the zone node, each drawing its ribbon once it runs.
    soldier.firstTrail = static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kTrailNodeClass).m_InstanceData.size());
    const auto trailRef = [&soldier](std::uint32_t t) {
      return MakeKwnObjectRef(kFamilySceneNode, kTrailNodeClass, soldier.firstTrail + t);
    };
    const KwnObjectRef after = InsertAfterZoneNode(level, trailRef(0));
    for (std::uint32_t t = 0; t < kSoldierTrails; ++t)
      level.AppendCreated(kFamilySceneNode, kTrailNodeClass,
                          PointTrailNodeRecord(SectorRootRef(0), t + 1 < kSoldierTrails ? trailRef(t + 1) : after,
                                               soldier.ribbons[t], kSoldierTrailColour));
    // The camera beacon: off, on a plain node of its own outside the scene (the enemy moves it to
    // its head while it is on), no zone, priority 1.
    const std::uint32_t beaconNode = level.AppendCreated(kFamilySceneNode, kSceneNodeClass, SoldierBoneNode());
    kwn::KwnBytes beacon;
    beacon.Append(kwn::HookRecord({0, 0, kKwnNullRef}, kKwnNullRef, kKwnNullRef,
                                  MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, beaconNode)));
    beacon.U8(0).U8(1).NullRef().F32(0.0f).F32(0.0f).F32(0.0f).F32(-2.0f).U8(0).F32(0.5f);
    beacon.U32(0).U32(0);
    soldier.beacon = MakeKwnObjectRef(kFamilyHook, kBeaconClass,
                                      level.AppendCreated(kFamilyHook, kBeaconClass, beacon.Take()));
  }
  const auto count = static_cast<std::uint16_t>(models.size());
  level.Class(kFamilyLogic, kSoldierModelClass) = kwn::Created(count, count, std::move(models));
  return true;
}

void SetSoldierModel(kwn::EnemyHookRecord* hook, std::uint32_t i) {
  if (hook == nullptr || i >= g_soldierFigures) return;
  const SoldierPieces& soldier = g_Soldiers[i];
  hook->m_u8Kind = static_cast<std::uint8_t>(kSoldierKind);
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
  kwn::EnemyHitSphere body;
  body.m_u8AttachKind = kSoldierOnBone;
  body.m_u8AttachIndex = 0;
  body.m_fRadius = 0.45f;
  body.m_afOffset[1] = 1.1f;
  kwn::EnemyHitSphere sword;
  sword.m_u16Flags = 0x20;  // an attack
  sword.m_u8AttachKind = kSoldierOnHotSpot;
  sword.m_u8AttachIndex = 8;
  sword.m_fRadius = 0.25f;
  hook->m_Spheres = {body, sword};
  hook->m_ParticleNodes.clear();
  for (std::uint32_t n = 0; n < kSoldierParticleNodes; ++n)
    hook->m_ParticleNodes.push_back(MakeKwnObjectRef(kFamilySceneNode, kParticlesNodeClass, soldier.firstParticleNode + n));
  hook->m_ParticleDescriptors.assign(kSoldierParticleNodes, kSoldierOnOwnNode);
  hook->m_Trails.clear();
  for (std::uint32_t t = 0; t < kSoldierTrails; ++t)
    hook->m_Trails.push_back(MakeKwnObjectRef(kFamilySceneNode, kTrailNodeClass, soldier.firstTrail + t));
}

void SetSoldierLooks(kwn::ZqEnemyRecord* enemy, std::uint32_t i) {
  if (enemy == nullptr || i >= g_soldierFigures) return;
  enemy->beacon = g_Soldiers[i].beacon;
  enemy->tintTexture = kSoldierTintPicture;
}

std::vector<KwnObjectRef> SoldierHurtVolumes(std::uint32_t i) {
  std::vector<KwnObjectRef> refs;
  if (i >= g_soldierFigures) return refs;
  constexpr std::uint32_t kHurtGroup = 2;
  for (std::uint32_t v = 0; v < kSoldierGroupSizes[kHurtGroup]; ++v)
    refs.push_back(MakeKwnObjectRef(kFamilySceneNode, kAABBClass,
                                    g_Soldiers[i].firstVolume + kSoldierGroupFirsts[kHurtGroup] + v));
  return refs;
}

KwnObjectRef SoldierDataRef() { return MakeKwnObjectRef(kFamilyComponent, kSoldierDataClass, 0); }
KwnObjectRef AvoidanceServiceRef() { return MakeKwnObjectRef(kFamilyService, kAvoidanceServiceClass, 0); }

void AddSampleSoldierData(kwn::LevelFile& level) {
  level.Class(kFamilyComponent, kSoldierDataClass) = kwn::Created(1, 1, {SoldierRecord()});
  level.Class(kFamilyService, kAvoidanceServiceClass) = kwn::Fetched(1, {kwn::Bytes{}});
  if (!AppendDictionaryPicture(level, kSoldierTintPicture, kSoldierTintSize, [](std::uint8_t* rgba, std::int32_t, std::int32_t) {
        rgba[0] = rgba[1] = rgba[2] = rgba[3] = 255;
      }))
    std::fprintf(stderr, "samplegame: the soldier's tint picture could not be written\n");
  // The sound list: a short low knock for a footstep; the other places play nothing.
  g_SoldierSounds = kKwnNullRef;
  const std::int64_t first = AddToneSounds(level, "sample soldier", {{140.0, 0.05f, 0.5f, false}});
  if (first < 0) return;
  kwn::KwnBytes bank;
  bank.U32(kSoldierSoundPlaces);
  for (std::uint32_t p = 0; p < kSoldierSoundPlaces; ++p) {
    if (p == kSoldierFootstepSound)
      bank.Ref(MakeKwnObjectRef(kFamilyLogic, kSoundClass, static_cast<std::uint32_t>(first)));
    else
      bank.NullRef();
  }
  bank.U32(0);
  g_SoldierSounds = MakeKwnObjectRef(kFamilyDictionary, kSoundBankClass,
                                     level.AppendCreated(kFamilyDictionary, kSoundBankClass, bank.Take()));
}

}  // namespace sample
