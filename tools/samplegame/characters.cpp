/*
 * Writes the sample level's animal and villager in three steps: their figures, their animation
 * tables, and the hook records that make them characters. The figure step builds skeletons, bodies
 * and the animal's animations inside the graphics engine, then appends them to the level as
 * records chained after the heroes' figures. Its result goes into the character step, which falls
 * back to plain nodes when either figure is null. Records refer to each other by index, so each
 * step first checks that the classes it extends hold exactly the expected number of records and
 * reports a mismatch on stderr.
 */
#include "tools/samplegame/characters.h"
#include "tools/samplegame/sample_ids.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "gfx/world/anim.h"
#include "gfx/world/geometry.h"
#include "gfx/world/hanim.h"
#include "gfx/world/material.h"
#include "render/anim_controller.h"
#include "tools/samplegame/cameras.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/follower.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/hero_figures.h"
#include "tools/samplegame/heroes.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

// ---------------------------------------------------------------- figures

constexpr std::uint32_t kCharacterOpaquePass = 5;
constexpr std::uint32_t kBlendFigure = 0x400;  // a blender through the node's own blend driver
constexpr std::uint32_t kCharacterControllerEnabled = 0x20;
constexpr std::uint32_t kShadowCpntClass = 18;  // family 6: CKShadowCpnt
// Comes to byte 73, so the reference is unaligned. It has to agree with the node record
// AddSampleCharacterFigures writes: sixteen words of matrix, the parent, the flags, one bone byte,
// then the next sibling.
constexpr std::size_t kCharacterNodeNextAt = 64 + 4 + 4 + 1;  // matrix, parent, flags, bone
constexpr float kCharacterPi = 3.14159265f;

// The animal: a body carrying a head, a tail and four legs (+z in front).
enum AnimalBone : int { kTorso, kHead, kTail, kLegFL, kLegFR, kLegBL, kLegBR, kAnimalBones };
// Rest places in the figure's space, in AnimalBone order. They are not relative to the body:
// SkinnedBoxBody takes them as they are, while AnimalAnimationOf subtracts the body's place for
// the six children.
constexpr GfxV3d kAnimalPlaces[kAnimalBones] = {{0.0f, 0.45f, 0.0f},    {0.0f, 0.6f, 0.4f},     {0.0f, 0.58f, -0.4f},
                                                {0.13f, 0.36f, 0.28f},  {-0.13f, 0.36f, 0.28f}, {0.13f, 0.36f, -0.28f},
                                                {-0.13f, 0.36f, -0.28f}};
// Centres are in the figure's space too. A leg box has its centre at 0.19 and a half height of
// 0.19, so it stands on 0 and ends at 0.38, just above its pivot at 0.36 and inside the body,
// whose underside is at 0.37; a swinging leg thus stays joined to the body.
constexpr SkinBox kAnimalBoxes[] = {
    {kTorso, {0.0f, 0.5f, 0.0f}, {0.17f, 0.13f, 0.38f}, 1.0f},   {kHead, {0.0f, 0.7f, 0.5f}, {0.12f, 0.11f, 0.14f}, 1.15f},
    {kHead, {0.0f, 0.66f, 0.67f}, {0.06f, 0.05f, 0.05f}, 0.55f},  {kHead, {0.08f, 0.83f, 0.44f}, {0.03f, 0.04f, 0.02f}, 0.8f},
    {kHead, {-0.08f, 0.83f, 0.44f}, {0.03f, 0.04f, 0.02f}, 0.8f}, {kTail, {0.0f, 0.6f, -0.55f}, {0.03f, 0.03f, 0.16f}, 0.8f},
    {kLegFL, {0.13f, 0.19f, 0.28f}, {0.05f, 0.19f, 0.05f}, 0.7f},  {kLegFR, {-0.13f, 0.19f, 0.28f}, {0.05f, 0.19f, 0.05f}, 0.7f},
    {kLegBL, {0.13f, 0.19f, -0.28f}, {0.05f, 0.19f, 0.05f}, 0.7f}, {kLegBR, {-0.13f, 0.19f, -0.28f}, {0.05f, 0.19f, 0.05f}, 0.7f},
};
constexpr GfxRGBA kAnimalColour{150, 100, 50, 255};
constexpr GfxRGBA kVillagerColour{200, 170, 90, 255};
// The animal's pose sphere (radius, then centre).
constexpr float kAnimalBounds[4] = {1.0f, 0.0f, 0.5f, 0.0f};

// A pose of the animal: the body's lift and pitch (a positive pitch dips the
// head end), the head's nod, the tail's wag (about y) and the legs' swings
// about x (positive: backwards).
struct AnimalPose {
  // The pose functions fill these fields by position, so moving or inserting one changes what
  // their numbers mean. Fields left out stay 0, as the legs do in AnimalIdle.
  float lift = 0.0f, pitch = 0.0f, nod = 0.0f, wag = 0.0f;
  float legFL = 0.0f, legFR = 0.0f, legBL = 0.0f, legBR = 0.0f;
};
// One full sine for t from 0 to 1: 0 at both ends, 1 at 0.25 and -1 at 0.75, so a looping
// animation joins without a jump.
float AnimalWave(float t) { return std::sin(2.0f * kCharacterPi * t); }
// The nod uses half a sine, going from 0 to 8 degrees at t = 0.5 and back, while the tail wags
// once to each side.
AnimalPose AnimalIdle(float t) { return {0.0f, 0.0f, 8.0f * std::sin(kCharacterPi * t), 20.0f * AnimalWave(t)}; }
// Diagonal legs swing together: at t = 0.25 front left and back right are 25 degrees back, the
// other two 25 degrees forward, and the lift is 0. The lift is greatest, 0.02, at t = 0, 0.5 and
// 1, when the legs are upright.
AnimalPose AnimalWalk(float t) {
  const float s = AnimalWave(t);
  return {0.02f * std::fabs(std::cos(2.0f * kCharacterPi * t)), 0.0f, 4.0f * s, 10.0f * s, 25.0f * s, -25.0f * s, -25.0f * s, 25.0f * s};
}
// Front legs swing as one pair and back legs as the other, in opposition: at t = 0.25 the front
// pair is 45 degrees back, the back pair 45 degrees forward, and the body dips its head end by 6
// degrees. The head itself holds a steady -10.
AnimalPose AnimalRun(float t) {
  const float s = AnimalWave(t);
  return {0.06f * std::fabs(std::cos(2.0f * kCharacterPi * t)), 6.0f * s, -10.0f, 0.0f, 45.0f * s, 45.0f * s, -45.0f * s, -45.0f * s};
}
// The animal rears up and comes down again: k goes from 0 to 1 at t = 0.5 and back, where the body
// is lifted 0.08 and pitched -25 degrees with the front legs 30 degrees forward. The back legs
// keep still relative to the body.
AnimalPose AnimalHit(float t) {
  const float k = std::sin(kCharacterPi * t);
  return {0.08f * k, -25.0f * k, -20.0f * k, 30.0f * AnimalWave(2.0f * t), -30.0f * k, -30.0f * k, 0.0f, 0.0f};
}
AnimalPose AnimalGreet(float t) { return {0.0f, 0.0f, -15.0f + 5.0f * AnimalWave(2.0f * t), 35.0f * AnimalWave(4.0f * t)}; }

struct AnimalAnimation {
  AnimalPose (*pose)(float t);
  float duration;
};
// By animation mode: idle, moving, fleeing, hit, greeting the hero.
constexpr AnimalAnimation kAnimalAnimations[5] = {
    {AnimalIdle, 2.0f}, {AnimalWalk, 0.8f}, {AnimalRun, 0.45f}, {AnimalHit, 0.5f}, {AnimalGreet, 1.0f}};

// Builds the animation for one mode; KeyframeSectorAnimation calls it with 0 to 4, and the index
// is not checked. The order of kAnimalAnimations therefore becomes the order in the sector
// animation, which the animal's table relies on.
GfxAnimation* AnimalAnimationOf(int mode) {
  const AnimalAnimation& which = kAnimalAnimations[mode];
  return KeyframeAnimation(kAnimalBones, which.duration, [&which](float t, BoneKey* keys) {
    const AnimalPose p = which.pose(t);
    // The body is the root, so its key is a place in the figure's space. The lift is added here
    // alone, since the other bones hang from the body and rise with it.
    keys[kTorso] = BoneKey{p.pitch, GfxV3d{kAnimalPlaces[kTorso].x, kAnimalPlaces[kTorso].y + p.lift, kAnimalPlaces[kTorso].z}};
    // In AnimalBone order; the first entry only fills the body's slot, because the loop starts at
    // 1.
    const float turns[kAnimalBones] = {0.0f, p.nod, p.wag, p.legFL, p.legFR, p.legBL, p.legBR};
    for (int n = 1; n < kAnimalBones; ++n) {
      // A child's key is relative to its parent: the front left leg's {0.13, 0.36, 0.28} less the
      // body's {0, 0.45, 0} gives {0.13, -0.09, 0.28}.
      const GfxV3d at{kAnimalPlaces[n].x - kAnimalPlaces[kTorso].x, kAnimalPlaces[n].y - kAnimalPlaces[kTorso].y,
                      kAnimalPlaces[n].z - kAnimalPlaces[kTorso].z};
      keys[n] = BoneKey{turns[n], at, n == kTail};
    }
  });
}

kwn::Bytes AnimalSkeletonChunk() {
  // The body, then its six children, each a leaf (a sibling follows all but the last).
  const std::int32_t leaf = kGfxAnimNodePush | kGfxAnimNodePop;
  // Both arrays follow AnimalBone, so adding or reordering bones means changing them together with
  // the places and the turns. The node ids count from 1, the bone indexes from 0.
  const std::int32_t flags[kAnimalBones] = {0, leaf, leaf, leaf, leaf, leaf, kGfxAnimNodePop};
  const std::int32_t ids[kAnimalBones] = {1, 2, 3, 4, 5, 6, 7};
  return SkeletonStream(kAnimalBones, flags, ids);
}

// Index 0 is the animal, 1 the villager. The villager borrows the heroes' skeleton and body shape
// in its own colour and plays their animations, so only the animal brings animations here.
struct CharacterFigureChunks {
  kwn::Bytes m_Skeletons[2];
  kwn::Bytes m_Bodies[2];
  kwn::Bytes m_Animations;  // the animal's
};
// Carries the chunks from WriteCharacterChunks, which runs as a callback and returns a single byte
// string, to AddSampleCharacterFigures, which moves them out and empties this again.
CharacterFigureChunks g_CharacterChunks;

// Runs inside WriteWithGraphicsEngine, as the streams need a started engine with the skinned
// plugins. The one byte returned is just a sign of success; if any chunk is empty the result is
// empty and the caller gives up.
kwn::Bytes WriteCharacterChunks() {
  g_CharacterChunks = CharacterFigureChunks{};
  CharacterFigureChunks& c = g_CharacterChunks;
  c.m_Skeletons[0] = AnimalSkeletonChunk();
  c.m_Skeletons[1] = HeroSkeletonChunk();
  c.m_Bodies[0] = AtomicStream([](GfxMaterial* m) {
    return SkinnedBoxBody(m, kAnimalColour, kAnimalBoxes, static_cast<int>(std::size(kAnimalBoxes)), kAnimalPlaces,
                          kAnimalBones);
  });
  c.m_Bodies[1] = AtomicStream([](GfxMaterial* m) { return HeroBody(m, kVillagerColour); });
  c.m_Animations = KeyframeSectorAnimation(static_cast<int>(std::size(kAnimalAnimations)), AnimalAnimationOf, kAnimalBounds);
  bool ok = !c.m_Animations.empty();
  for (int i = 0; i < 2; ++i) ok = ok && !c.m_Skeletons[i].empty() && !c.m_Bodies[i].empty();
  return ok ? kwn::Bytes{1} : kwn::Bytes{};
}

// The common start of the keyframe controller and blender records. A keyframe controller is this
// head alone; the blender appends its two sides and a float.
kwn::KwnBytes CharacterControllerHead(KwnObjectRef node, std::uint8_t bones) {
  kwn::KwnBytes out;
  out.U32(kCharacterControllerEnabled).Ref(node).NullRef();
  // Sets one bit per bone in the first of four words: 7 bones give 0x7F, 6 give 0x3F. Needs fewer
  // than 32 bones, since a shift by 32 is undefined.
  out.U32((1u << bones) - 1).U32(0).U32(0).U32(0);
  out.U8(0).U8(bones);
  return out;
}

// Gives the null reference when the record is too short. The copy goes through memcpy because the
// offset need not be aligned.
KwnObjectRef ReadRecordRef(const kwn::Bytes& record, std::size_t at) {
  KwnObjectRef ref = kKwnNullRef;
  if (record.size() >= at + sizeof ref) std::memcpy(&ref, record.data() + at, sizeof ref);
  return ref;
}
// Overwrites the reference in place and leaves a record that is too short unchanged, without
// reporting it.
void WriteRecordRef(kwn::Bytes& record, std::size_t at, KwnObjectRef ref) {
  if (record.size() >= at + sizeof ref) std::memcpy(record.data() + at, &ref, sizeof ref);
}

// Behaviour bits.
constexpr std::uint32_t kWalks = 1u << 0, kPauses = 1u << 1, kFlees = 1u << 2, kShadow = 1u << 6,
                        kBackAndForth = 1u << 7, kAnimated = 1u << 10, kUpright = 1u << 15, kApproaches = 1u << 18;

// What differs between the two characters; CharacterRecord supplies the values they share.
// Defaults are zero or null, so each character sets only the fields it uses.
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
  KwnObjectRef animations = kKwnNullRef, sounds = kKwnNullRef, shadow = kKwnNullRef;
};

// A plain node at the given place with no parent or links, used by AddSampleCharacters when there
// are no figures to move.
kwn::Bytes BranchRecord(const float* at) {
  kwn::KwnBytes out;
  out.Append(kwn::MovableRecord(at[0], at[1], at[2]));
  out.NullRef().U32(0).U8(255).NullRef().NullRef();  // parent, flags, bone, sibling, first child
  return out.Take();
}

// Fields are written by position with no names or sizes, so the order and width of every write
// here is the format. `next` chains the hooks, `node` is what the hook is attached to.
kwn::Bytes CharacterRecord(const Character& c, KwnObjectRef next, KwnObjectRef node) {
  kwn::KwnBytes out;
  out.Append(kwn::HookRecord({0, 0, next}, kKwnNullRef, kKwnNullRef, node));
  out.U8(c.zoneMode).U32(c.behaviour);
  out.F32(c.start[0]).F32(c.start[1] - 1.0f).F32(c.start[2]);  // probe points: 2 apart in height
  out.F32(c.start[0]).F32(c.start[1] + 1.0f).F32(c.start[2]);
  out.F32(0.0f).F32(0.0f).F32(1.0f);  // start direction
  // Thirty-six floats in record order. Adding, dropping or moving one shifts everything written
  // after it.
  const float tuning[] = {c.startValue, c.speed, c.acceleration, c.turnRate, c.minDistance, c.maxDistance,
                          c.maxTurn, c.pauseChance, c.minPause, c.maxPause, c.fleeSpeed, c.fleeAcceleration,
                          c.threatDistance, 0.3f /* radius */, 0.0f, 0.0f /* fade */, 0.0f /* spin */,
                          1.0f /* scale */, 0.0f, c.heroDistance, c.giveUp, 1.0f /* stop */, 6.0f /* leash */,
                          0.0f, 0.0f, c.heroTurnRate, 2.0f /* hero top speed */, 4.0f, 1.0f /* probe height */,
                          0.5f /* step height */, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f /* speech */, 0.0f /* prompt */};
  for (const float v : tuning) out.F32(v);
  out.Ref(c.animations).Ref(c.sounds).NullRef().Ref(c.shadow);  // animations, sounds, no volume, shadow
  for (const float v : c.zoneMin) out.F32(v);
  for (const float v : c.zoneMax) out.F32(v);
  // The count is 16 bits wide and must match the references that follow: one for the animal, none
  // for the villager.
  out.U16(static_cast<std::uint16_t>(c.threats.size()));
  for (const KwnObjectRef t : c.threats) out.Ref(t);
  out.Ref(c.path).Ref(c.stops).NullRef();
  out.U32(0).U32(0).U32(0);  // event lists
  out.F32(0.0625f).U32(0x407).F32(0.5f).F32(0.2f).F32(1.0f).U32(0);  // path finder
  out.NullRef().NullRef().NullRef();  // hit effect, bonus, prompt effect
  return out.Take();
}

}  // namespace

// Needs the heroes' figures to be the last animated nodes. On failure it returns the figures
// unset, which AddSampleCharacters takes as a request for plain nodes.
CharacterFigures AddSampleCharacterFigures(kwn::LevelFile& level, LevelDrawables* drawables) {
  CharacterFigures figures;
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kAnimatedNodeClass);
  kwn::ClassEntry& manager = level.Class(kFamilyGraphics, kAnimationManagerClass);
  const std::uint32_t lastHero = kHeroFigureFirstNode + kHeroCount - 1;
  // The exact counts matter: the new nodes are linked behind the last hero's, and the new sector
  // animation must land at index kCharacterAnimationList, the number the animal's table stores.
  if (drawables == nullptr || nodes.m_InstanceData.size() != lastHero + 1 || manager.m_InstanceData.size() != 1 ||
      level.Class(kFamilyGraphics, kSectorAnimationClass).m_InstanceData.size() != kCharacterAnimationList) {
    std::fprintf(stderr, "samplegame: the characters' figures follow the heroes' figures\n");
    return figures;
  }
  if (WriteWithGraphicsEngine("character figures", AttachSkinnedWriterPlugins, WriteCharacterChunks).empty()) {
    std::fprintf(stderr, "samplegame: the characters' figures could not be written\n");
    return figures;
  }
  const CharacterFigureChunks chunks = std::move(g_CharacterChunks);
  g_CharacterChunks = CharacterFigureChunks{};

  // The animal's animations: the animation manager's next list.
  level.AppendCreated(kFamilyGraphics, kSectorAnimationClass, chunks.m_Animations);
  kwn::Bytes& lists = manager.m_InstanceData[0];
  // The record starts with its list count, low byte first; a record under four bytes counts as 0.
  const std::uint32_t listCount = lists.size() >= 4 ? lists[0] | lists[1] << 8 | lists[2] << 16 | lists[3] << 24 : 0;
  if (listCount != kCharacterAnimationList) {
    std::fprintf(stderr, "samplegame: the animation manager holds %u lists, not %u\n", listCount, kCharacterAnimationList);
    return figures;
  }
  // Rebuilds the record with the count raised by one, the old references unchanged and the new one
  // last. The new list's index is thus the old count, and existing list numbers stay valid.
  kwn::KwnBytes more;
  more.U32(listCount + 1);
  more.Append(kwn::Bytes(lists.begin() + 4, lists.end()));
  more.Ref(MakeKwnObjectRef(kFamilyGraphics, kSectorAnimationClass, kCharacterAnimationList));
  lists = more.Take();

  // The figures follow the last hero's in sector 0's child list.
  const KwnObjectRef after = ReadRecordRef(nodes.m_InstanceData[lastHero], kCharacterNodeNextAt);
  const auto first = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  // The references are worked out before the records exist, because the last hero must point to
  // the animal and the animal to the villager. No other animated node may be appended until both
  // are written.
  for (std::uint32_t i = 0; i < 2; ++i) figures.m_Nodes[i] = MakeKwnObjectRef(kFamilySceneNode, kAnimatedNodeClass, first + i);
  // Splices the pair into the sibling chain: last hero, animal, villager, then whatever followed
  // the hero before.
  WriteRecordRef(nodes.m_InstanceData[lastHero], kCharacterNodeNextAt, figures.m_Nodes[0]);
  const float* starts[2] = {kAnimalStart, kVillagerStart};
  // Sets the bone masks of the controllers and the node, so each number must match the bone count
  // of that figure's skeleton.
  const std::uint8_t bones[2] = {kAnimalBones, 6};
  for (std::uint32_t i = 0; i < 2; ++i) {
    const KwnObjectRef figure = figures.m_Nodes[i];
    // Material and skin name each other, so both indexes are taken from the current sizes before
    // either record is added.
    const auto material = static_cast<std::uint32_t>(drawables->m_Materials.size());
    const auto skinIndex = static_cast<std::uint32_t>(level.Class(kFamilyGeometry, kSkinGeometryClass).m_InstanceData.size());
    const KwnObjectRef skinRef = MakeKwnObjectRef(kFamilyGeometry, kSkinGeometryClass, skinIndex);
    drawables->m_Materials.push_back(kwn::KwnBytes().Ref(skinRef).U32(0).F32(50.0f).Take());
    kwn::KwnBytes skin;
    skin.NullRef().NullRef().U32(kCharacterOpaquePass);
    skin.NullRef().Ref(SampleExtraMaterialRef(material)).NullRef().U32(0xFFFFFFFFu);
    skin.U8(1).Append(chunks.m_Bodies[i]).U8(1);
    level.AppendCreated(kFamilyGeometry, kSkinGeometryClass, skin.Take());

    // A blender over two keyframe controllers; the character's animation
    // routine blends through the node's own blend driver.
    const std::uint32_t sideA =
        level.AppendCreated(kFamilyGraphics, kKeyframeControllerClass, CharacterControllerHead(figure, bones[i]).Take());
    const std::uint32_t sideB =
        level.AppendCreated(kFamilyGraphics, kKeyframeControllerClass, CharacterControllerHead(figure, bones[i]).Take());
    kwn::KwnBytes blender = CharacterControllerHead(figure, bones[i]);
    blender.Ref(MakeKwnObjectRef(kFamilyGraphics, kKeyframeControllerClass, sideA))
        .Ref(MakeKwnObjectRef(kFamilyGraphics, kKeyframeControllerClass, sideB))
        .F32(0.0f);
    const KwnObjectRef blenderRef = MakeKwnObjectRef(
        kFamilyGraphics, kBlenderControllerClass, level.AppendCreated(kFamilyGraphics, kBlenderControllerClass, blender.Take()));

    // The node at the character's start facing +z: sector 0's root, blend
    // mode, no bone, the next figure, no children, the body, culling
    // distance; no bone children, the skeleton, every bone, the blender, the
    // blend driver's blender, speed.
    kwn::KwnBytes node;
    // An identity turn in three rows of four words, then the place as the fourth row: 64 bytes, as
    // kCharacterNodeNextAt assumes.
    node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    node.F32(starts[i][0]).F32(starts[i][1]).F32(starts[i][2]).U32(0);
    node.Ref(SectorRootRef(0)).U32(kBlendFigure).U8(255).Ref(i == 0 ? figures.m_Nodes[1] : after);
    node.NullRef().Ref(skinRef).F32(1.0f);
    node.NullRef();
    node.I32(1).Append(chunks.m_Skeletons[i]);
    node.U32((1u << bones[i]) - 1).U32(0).U32(0).U32(0);
    node.Ref(blenderRef).Ref(blenderRef).F32(1.0f);
    level.AppendCreated(kFamilySceneNode, kAnimatedNodeClass, node.Take());
  }
  return figures;
}

// Table kCharacterTableFirst is the animal's and the one after it the villager's.
// AddSampleCharacters refers to them by these numbers without checking, so the tables must be
// present in a level whose characters are drawn.
bool AddSampleCharacterAnimationTables(kwn::LevelFile& level) {
  kwn::ClassEntry& tables = level.Class(kFamilyDictionary, kCharacterTableClass);
  if (tables.m_InstanceData.size() != kCharacterTableFirst) {
    std::fprintf(stderr, "samplegame: the characters' animation tables are to be tables %u and %u\n",
                 kCharacterTableFirst, kCharacterTableFirst + 1);
    return false;
  }
  // One row each, by animation mode: idle, moving, fleeing, hit, greeting
  // the hero. The villager plays the heroes' idle, walk, run, brake and
  // fidget (a wave of the arm).
  const std::uint32_t villager[5] = {HeroAnimationEntry(5), HeroAnimationEntry(7), HeroAnimationEntry(10),
                                     HeroAnimationEntry(16), HeroAnimationEntry(0)};
  for (std::uint32_t t = 0; t < 2; ++t) {
    kwn::KwnBytes table;
    table.U32(1).U32(5);
    // An entry holds the list number in its top byte and the animation's index below: in a list 3,
    // mode 2 would be 0x03000002.
    for (std::uint32_t mode = 0; mode < 5; ++mode) table.U32(t == 0 ? kCharacterAnimationList << 24 | mode : villager[mode]);
    table.U32(0).U8(0);
    level.AppendCreated(kFamilyDictionary, kCharacterTableClass, table.Take());
  }
  return true;
}

// Checks its two counts before changing the level, so a false return leaves it as it was. Several
// classes are assigned as a whole below, which replaces any records they held.
bool AddSampleCharacters(kwn::LevelFile& level, const CharacterFigures& figures) {
  kwn::ClassEntry& sampleHooks = level.Class(kFamilyHook, kSampleHookClass);
  kwn::ClassEntry& paths = level.Class(kFamilyLogic, kFlaggedPathClass);
  // The follower's hook must be the last of its class, and the villager's path must get the next
  // free index, as its hook refers to it by that number.
  if (sampleHooks.m_InstanceData.size() != kFollowerHookIndex + 1 || paths.m_InstanceData.size() != kVillagerPathIndex) {
    std::fprintf(stderr, "samplegame: the characters follow hook %u and flagged path %u\n", kFollowerHookIndex,
                 kVillagerPathIndex - 1);
    return false;
  }
  // The follower's hook leads to the animal's in the bundle's list (its next-object word).
  kwn::Bytes& follower = sampleHooks.m_InstanceData[kFollowerHookIndex];
  const KwnObjectRef animalRef = CharacterHookRef(0);
  // The next reference sits at byte 8, after the two leading words of a hook record, and is stored
  // low byte first. The old value is lost and the villager's hook ends the chain, so the follower
  // must be the last in the list beforehand.
  for (int i = 0; i < 4; ++i) follower[8 + i] = static_cast<std::uint8_t>(animalRef >> (8 * i));

  // Both figures are needed; with just one, both characters would use plain nodes.
  const bool drawn = figures.m_Nodes[0] != kKwnNullRef && figures.m_Nodes[1] != kKwnNullRef;
  const auto node = [&figures, drawn](std::uint32_t i) {
    return drawn ? figures.m_Nodes[i] : MakeKwnObjectRef(kFamilySceneNode, kCharacterNodeClass, i);
  };
  if (!drawn)
    level.Class(kFamilySceneNode, kCharacterNodeClass) =
        kwn::Created(2, 2, {BranchRecord(kAnimalStart), BranchRecord(kVillagerStart)});

  kwn::KwnBytes line;
  // The length is written before and after the end points and has to equal their distance. The
  // line runs along +x, so only x differs between the ends.
  line.U8(1).F32(kVillagerPathLength);
  line.F32(kVillagerStart[0]).F32(kVillagerStart[1]).F32(kVillagerStart[2]);
  line.F32(kVillagerStart[0] + kVillagerPathLength).F32(kVillagerStart[1]).F32(kVillagerStart[2]);
  line.F32(kVillagerPathLength);
  level.Class(kFamilyLogic, kCharacterLineClass) = kwn::Created(1, 1, {line.Take()});
  kwn::KwnBytes path;
  path.Ref(MakeKwnObjectRef(kFamilyLogic, kCharacterLineClass, 0)).U32(0).F32(0.0f).U32(0);
  // Works on a copy because the whole class entry is then replaced with one whose counts include
  // the new path.
  std::vector<kwn::Bytes> pathRecords = paths.m_InstanceData;
  pathRecords.push_back(path.Take());
  const auto pathCount = static_cast<std::uint16_t>(pathRecords.size());
  paths = kwn::Created(pathCount, pathCount, std::move(pathRecords));

  kwn::KwnBytes stops;
  stops.U32(2).F32(kVillagerStops[0]).F32(kVillagerStops[1]);
  level.Class(kFamilyComponent, kPathStepClass) = kwn::Created(1, 1, {stops.Take()});

  // One sound bank for both: short tones at places 0 and 4 (the pause, one
  // or the other by draw), 1 (a flight starts) and 2 (hit); no moving loops.
  const std::vector<ToneSound> tones = {{740.0, 0.08f, 0.5f, false}, {820.0, 0.08f, 0.5f, false},
                                        {930.0, 0.1f, 0.5f, false}, {260.0, 0.1f, 0.5f, false}};
  const std::int64_t firstSound = AddToneSounds(level, "sample characters", tones);
  KwnObjectRef bank = kKwnNullRef;
  // A negative result means no sounds were added; the bank then stays null and the characters are
  // still written, without sounds.
  if (firstSound >= 0) {
    const auto sound = [firstSound](std::uint32_t i) {
      return MakeKwnObjectRef(kFamilyLogic, kSoundClass, static_cast<std::uint32_t>(firstSound) + i);
    };
    kwn::KwnBytes places;
    // Six places, which do not follow the order of the tones: tone 0 goes to place 0, tone 2 to
    // place 1, tone 3 to place 2 and tone 1 to place 4, while places 3 and 5 stay null.
    places.U32(6).Ref(sound(0)).Ref(sound(2)).Ref(sound(3)).NullRef().Ref(sound(1)).NullRef().U32(0);
    bank = MakeKwnObjectRef(kFamilyDictionary, kSoundBankClass,
                            level.AppendCreated(kFamilyDictionary, kSoundBankClass, places.Take()));
  }

  // A shadow component each (their alphas fade apart from the heroes'):
  // width, length, fade height, minimum factor, maximum and fade distances,
  // colour, colour and turn speeds, kind 0, rectangle 0, not always shown, no smoothing.
  KwnObjectRef shadows[2] = {kKwnNullRef, kKwnNullRef};
  const float shadowSizes[2][2] = {{0.8f, 1.4f}, {1.0f, 1.0f}};
  // Both components are written in either case, but the characters refer to them only when their
  // figures are drawn.
  for (std::uint32_t i = 0; i < 2; ++i) {
    kwn::KwnBytes component;
    component.F32(shadowSizes[i][0]).F32(shadowSizes[i][1]).F32(3.0f).F32(0.3f).F32(40.0f).F32(25.0f);
    component.U8(0).U8(0).U8(0).U8(170).F32(2.0f).F32(1.0f);
    component.U8(0).U8(0).U8(0).U8(0);
    shadows[i] = MakeKwnObjectRef(kFamilyComponent, kShadowCpntClass,
                                  level.AppendCreated(kFamilyComponent, kShadowCpntClass, component.Take()));
  }

  Character animal;
  // Comes to 0x48007, or 0x48447 when drawn. The animation and shadow bits go together with the
  // references set further down, so a plain node gets neither.
  animal.behaviour = kWalks | kPauses | kFlees | kUpright | kApproaches | (drawn ? kAnimated | kShadow : 0u);
  for (int i = 0; i < 3; ++i) {
    animal.start[i] = kAnimalStart[i];
    animal.zoneMin[i] = kAnimalZoneMin[i];
    animal.zoneMax[i] = kAnimalZoneMax[i];
  }
  // The animal is the one with a zone box and uses mode 0; the villager keeps the default 2 with
  // an all-zero box.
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
  animal.sounds = bank;
  if (drawn) {
    animal.animations = MakeKwnObjectRef(kFamilyDictionary, kCharacterTableClass, kCharacterTableFirst);
    animal.shadow = shadows[0];
  }

  // Follows its path instead of wandering, so the distances, turn limit, pause chance and flight
  // values stay 0. The behaviour comes to 0x8083, or 0x84C3 when drawn.
  Character villager;
  villager.behaviour = kWalks | kPauses | kBackAndForth | kUpright | (drawn ? kAnimated | kShadow : 0u);
  for (int i = 0; i < 3; ++i) villager.start[i] = kVillagerStart[i];
  villager.speed = 1.2f;
  villager.acceleration = 4.0f;
  villager.maxPause = 0.0f;  // a stop waits for 0x497
  villager.path = MakeKwnObjectRef(kFamilyLogic, kFlaggedPathClass, kVillagerPathIndex);
  villager.stops = MakeKwnObjectRef(kFamilyComponent, kPathStepClass, 0);
  villager.sounds = bank;
  if (drawn) {
    villager.animations = MakeKwnObjectRef(kFamilyDictionary, kCharacterTableClass, kCharacterTableFirst + 1);
    villager.shadow = shadows[1];
  }

  // The position in this list is the hook's index, so the animal must come first: the follower's
  // hook points to hook 0, and that one to hook 1.
  level.Class(kFamilyHook, kCharacterHookClass) =
      kwn::Created(2, 2, {CharacterRecord(animal, CharacterHookRef(1), node(0)),
                          CharacterRecord(villager, kKwnNullRef, node(1))});
  return true;
}

}  // namespace sample
