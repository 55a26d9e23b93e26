#include "tools/samplegame/sample_javelin.h"
#include "tests/support/fx_writer.h"

#include "tools/samplegame/sample_hammer.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "render/node_fx.h"

#include "tools/samplegame/cameras.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/hero_figures.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/sample_fight.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/sample_jump.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {

namespace {

constexpr std::uint32_t kJavelinNoSector = 0xFF;
constexpr std::uint32_t kJavelinBoxPass = 5;      // opaque
constexpr std::uint32_t kJavelinHiddenFlag = 0x4;  // frozen: neither updated nor drawn

// One box: where its node stands from the runway's start, its half extents, its lift and colour.
struct JavelinBox {
  float m_afAt[3];
  float m_afHalf[3];
  float m_fLift;
  std::uint8_t m_au8Colour[3];
};

// In node order: the hook's nodes (the javelin along its node's z axis, the dial a plate across
// the run with the needle's pivot at its centre, the needle standing up from its pivot), then the
// runway (a slab up to the start's height), the foul line, the landing field beyond it and its
// distance lines 10, 20 and 30 beyond the foul line.
constexpr std::uint32_t kJavelinHookBoxes = 3, kJavelinBoxes = 9;
// The hook's icon blocks: the sequences of hero groups 0-2, the run, the throw.
constexpr std::uint8_t kJavelinIconBlocks = 5, kJavelinRunBlock = 3;
constexpr float kFieldLength = 60.0f;
constexpr JavelinBox kJavelinBoxList[kJavelinBoxes] = {
    {{0.0f, 0.0f, 0.0f}, {0.03f, 0.03f, 1.1f}, 0.0f, {235, 205, 60}},         // javelin
    {{0.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.01f}, 0.2f, {40, 60, 150}},           // dial
    {{0.0f, 0.0f, 0.0f}, {0.03f, 0.4f, 0.02f}, 0.4f, {240, 60, 40}},          // needle
    {{kJavelinFoulDistance / 2.0f - 1.0f, -0.5f, 0.0f}, {kJavelinFoulDistance / 2.0f + 1.0f, 0.25f, 1.2f}, 0.25f,
     {150, 70, 50}},                                                             // runway
    {{kJavelinFoulDistance, 0.0f, 0.0f}, {0.08f, 0.01f, 1.2f}, 0.006f, {240, 240, 240}},  // foul line
    {{kJavelinFoulDistance + 0.1f + kFieldLength / 2.0f, -0.5f, 0.0f}, {kFieldLength / 2.0f, 0.25f, 6.0f}, 0.25f,
     {110, 170, 90}},                                                            // landing field
    {{kJavelinFoulDistance + 10.0f, 0.0f, 0.0f}, {0.05f, 0.01f, 6.0f}, 0.004f, {230, 240, 230}},  // 10
    {{kJavelinFoulDistance + 20.0f, 0.0f, 0.0f}, {0.05f, 0.01f, 6.0f}, 0.004f, {230, 240, 230}},  // 20
    {{kJavelinFoulDistance + 30.0f, 0.0f, 0.0f}, {0.05f, 0.01f, 6.0f}, 0.004f, {230, 240, 230}},  // 30
};

kwn::Bytes g_JavelinBoxStreams[kJavelinBoxes];
// The boxes' extra geometries (AddSampleJavelinDrawables), their nodes the plain nodes appended
// last (AddSampleJavelinNode): the javelin's the first of them.
std::uint32_t g_javelinGeometries[kJavelinBoxes] = {};
bool g_javelinDrawn = false;
std::uint32_t g_javelinNode = 0;
// The event camera: a free camera that does not glide (the event sets both its points), appended
// to the free cameras.
std::uint32_t g_javelinCamera = 0;
// The thrower's animation set over the heroes' animations (appended to the animation dictionaries
// with the hook's nodes).
KwnObjectRef g_javelinThrowerSet = kKwnNullRef;
// The event's sound list (tones), appended with the animation set.
KwnObjectRef g_javelinSounds = kKwnNullRef;
// The marker figure (an animated node, AddSampleJavelinMarker) and its animation set (appended
// with the thrower's).
KwnObjectRef g_javelinMarker = kKwnNullRef;
KwnObjectRef g_javelinMarkerSet = kKwnNullRef;

void JavelinVector(kwn::KwnBytes& out, float x, float y, float z) { out.F32(x).F32(y).F32(z); }

KwnObjectRef JavelinNodeRef(std::uint32_t box) {
  return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, g_javelinNode + box);
}

// The particle nodes, in the record's order: the rings' and obstacles' emitters (each point of the
// list the event fills in flight, a ring's or an obstacle's place, shows a puff about the ring's
// size, renewed each emission), the run-up's dust, the aim's sparkle, the ring hit's burst (the
// event hangs it under the javelin) and the three landing markers' clods.
constexpr std::uint32_t kJavelinCourseLists = 2, kJavelinParticles = 8;
kwn::Bytes g_JavelinParticleChunks[kJavelinParticles];
KwnObjectRef g_javelinParticleGeometries[kJavelinParticles] = {};
std::uint32_t g_javelinParticleNode = 0;
bool g_javelinParticlesDrawn = false;

SmokeShape JavelinParticleShape(std::uint32_t k) {
  SmokeShape shape;
  auto colour = [&shape](float r, float g, float b, float a, float endA) {
    const float start[4] = {r, g, b, a};
    for (int c = 0; c < 4; ++c) {
      shape.m_afStartColour[c] = start[c];
      shape.m_afEndColour[c] = c == 3 ? endA : start[c];
    }
  };
  auto puff = [&shape](std::int32_t perEmission, float speed, float life, float startSize, float endSize) {
    shape.m_i32PerEmission = perEmission;
    shape.m_fSpeed = speed;
    shape.m_fLife = life;
    shape.m_fLifeBias = 0.1f * life;
    shape.m_fStartSize = startSize;
    shape.m_fEndSize = endSize;
  };
  if (k < kJavelinCourseLists) {
    const bool ring = k == 0;
    shape.m_i32Points = static_cast<std::int32_t>(kParticlesMaxQueuedPoints);
    shape.m_i32MaxParticles = 64 * 8;
    puff(0, 0.0f, 0.35f, ring ? 1.2f : 0.8f, ring ? 1.3f : 0.9f);  // the node sets the count: one at each point
    if (ring)
      colour(255, 215, 60, 230, 120);
    else
      colour(230, 50, 40, 230, 120);
    return shape;
  }
  switch (k) {
    case 2:  // run-up dust at the thrower's feet
      puff(2, 0.4f, 0.4f, 0.2f, 0.5f);
      colour(235, 215, 190, 160, 0);
      break;
    case 3:  // the aim's sparkle
      puff(1, 0.3f, 0.3f, 0.15f, 0.3f);
      colour(255, 235, 140, 220, 0);
      break;
    case 4:  // the ring hit's burst
      puff(16, 2.0f, 0.5f, 0.25f, 0.05f);
      colour(255, 220, 80, 255, 0);
      break;
    default:  // a landing marker's clods
      puff(10, 1.0f, 0.6f, 0.3f, 0.8f);
      colour(120, 90, 60, 220, 0);
      break;
  }
  return shape;
}

kwn::Bytes WriteJavelinParticleChunks() {
  for (std::uint32_t k = 0; k < kJavelinParticles; ++k) {
    g_JavelinParticleChunks[k] = SmokeAtomicChunk(JavelinParticleShape(k));
    if (g_JavelinParticleChunks[k].empty()) return {};
  }
  return kwn::Bytes{1};
}

kwn::Bytes WriteJavelinBoxes() {
  for (std::uint32_t i = 0; i < kJavelinBoxes; ++i) {
    const JavelinBox& box = kJavelinBoxList[i];
    g_JavelinBoxStreams[i] = ShadedBoxStream(box.m_afHalf, box.m_fLift, box.m_au8Colour);
    if (g_JavelinBoxStreams[i].empty()) return {};
  }
  return g_JavelinBoxStreams[0];
}

// The prompts' effects: the run row's two icons (Left, Right; the hook sets their sizes) and the
// throw's prompt, input icon data of their own (the effect service's prompt nodes show them).
std::vector<KwnObjectRef> g_javelinIcons;
// The sequences' rows' icon data (one for each place of a row) and their nodes.
std::vector<KwnObjectRef> g_javelinRowIcons;
std::uint32_t g_javelinIconNode = 0, g_javelinIconNodes = 0;

void AddJavelinIcons(kwn::LevelFile& level) {
  g_javelinIcons.clear();
  for (float size : {0.0f, 0.0f, kJumpTakeOffIconSize})
    g_javelinIcons.push_back(MakeKwnObjectRef(
        kFamilyLogic, kInputIconDataClass,
        level.AppendCreated(kFamilyLogic, kInputIconDataClass, InputIconDataRecord(0, size))));
}

kwn::Bytes JavelinRecord(std::uint32_t node) {
  const float* s = kJavelinStart;
  kwn::KwnBytes b;
  // The hook: flags, an owner sector the level never announces (the heroes are taken at the
  // stage's preparation), the next awake hook (the jump), no member link or node.
  b.U32(0).U32(kJavelinNoSector).Ref(HammerHookRef()).NullRef().NullRef().NullRef();
  b.U8(1);  // one attempt
  b.Ref(MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, node));
  b.Ref(g_javelinMarker).NullRef().NullRef();  // the marker figure, no flash
  const bool dial = node != 0 && g_javelinDrawn;
  b.Ref(dial ? JavelinNodeRef(1) : kKwnNullRef).Ref(dial ? JavelinNodeRef(2) : kKwnNullRef);  // dial, needle
  b.NullRef();
  JavelinVector(b, s[0], s[1], s[2]);
  JavelinVector(b, 1.0f, 0.0f, 0.0f);
  // Foul distance, run speeds (least, base top, gain), best angle, tolerance, slow motion 50%.
  b.F32(kJavelinFoulDistance).F32(8.0f).F32(12.0f).F32(1.0f).U8(40).U8(15).U8(50);
  // Dial scale, launch factor, gravity, least range, lane width, ring spacing, -, ring radius,
  // flash fade, flight lead time.
  for (float f : {1.0f, 1.5f, 9.8f, 2.0f, 1.5f, 0.3f, 0.0f, 0.6f, 0.5f, 0.1f}) b.F32(f);
  JavelinVector(b, 3.0f, 0.0f, 3.0f);  // the marker's start offset, speed, arrival radius
  b.F32(2.0f).F32(0.5f);
  b.Ref(MakeKwnObjectRef(kFamilyCamera, kFreeCameraClass, g_javelinCamera));
  // Camera: target height, height, orbit radius, yaw from 160 to 200 (behind the thrower).
  b.F32(1.5f).F32(s[1] + 3.0f).F32(6.0f).U8(160).U8(200);
  JavelinVector(b, s[0] - 3.0f, s[1] + 2.5f, s[2] - 6.0f);  // the run view's point and tilt
  b.U8(10);
  b.F32(2.0f).F32(3.0f).F32(6.0f);  // stop margin, look-ahead at the start and at the foul line
  JavelinVector(b, -3.5f, 1.5f, -2.0f);  // aim view: behind and beside, the dial's face towards it
  // Flight view: in the javelin's frame (its rows at, right and up as x, y and z; at points back
  // along the flight, up to its side) 0.5 behind, 1 above and 4 to the side, looking at it.
  JavelinVector(b, 1.0f, 2.0f, 10.0f);
  b.F32(0.0f).F32(60.0f);
  JavelinVector(b, -4.0f, 3.0f, -6.0f);  // landing view: start, end, speed, target height
  JavelinVector(b, 4.0f, 3.0f, -6.0f);
  b.F32(2.0f).F32(0.5f);
  JavelinVector(b, -3.0f, 2.0f, -5.0f);  // foul view
  for (int stage = 0; stage < 3; ++stage)  // sequence time, run acceleration, angle speed, drift, slow-down
    b.F32(3.0f).F32(1.0f).U16(static_cast<std::uint16_t>(60 + 10 * stage)).F32(4.0f).F32(20.0f).F32(1.0f);
  b.U16(100);
  // The twelve competitors' thrower sets (the same one), no javelin set, the marker's set.
  for (int r = 0; r < 12; ++r) b.Ref(g_javelinThrowerSet);
  b.NullRef().Ref(g_javelinMarkerSet);
  b.F32(2.0f);                                    // final stride
  // The particle nodes (no ring-hit effect).
  for (std::uint32_t k = 0; k < kJavelinParticles; ++k)
    b.Ref(node != 0 && g_javelinParticlesDrawn
              ? MakeKwnObjectRef(kFamilySceneNode, kParticlesNodeClass, g_javelinParticleNode + k)
              : kKwnNullRef);
  b.NullRef();
  const bool icons = g_javelinIcons.size() == 3;
  b.Ref(icons ? g_javelinIcons[2] : kKwnNullRef);  // the throw's prompt
  for (int list = 0; list < 11; ++list) b.U32(0);
  // The sounds; three icons a block: the sequences' rows (the same icons for each hero group), the
  // run's row (Left, Right), none for the throw.
  b.Ref(g_javelinSounds).U8(static_cast<std::uint8_t>(kJavelinRowIcons));
  const bool rows = g_javelinRowIcons.size() == kJavelinRowIcons;
  for (std::uint8_t block = 0; block < kJavelinIconBlocks; ++block)
    for (std::uint8_t i = 0; i < kJavelinRowIcons; ++i) {
      KwnObjectRef icon = kKwnNullRef;
      if (block < kJavelinRunBlock && rows) icon = g_javelinRowIcons[i];
      if (block == kJavelinRunBlock && icons && i < 2) icon = g_javelinIcons[i];
      b.Ref(icon);
    }
  JavelinVector(b, kJumpPromptRow[0], kJumpPromptRow[1], 0.0f);  // the row's centre, the throw's prompt
  JavelinVector(b, kJumpTakeOffPrompt[0], kJumpTakeOffPrompt[1], 0.0f);
  b.NullRef().F32(kJumpRowIconSize).F32(kJumpIconSpacing).NullRef();  // no claim answer or commentary
  for (float f : {20.0f, 12.0f, 2.0f, 6.0f, 10.0f}) b.F32(f);  // commentary thresholds
  return b.Take();
}

}  // namespace

void AddSampleJavelin(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager) {
  constexpr std::uint32_t kStages = 3, kEvents = 9;
  for (std::uint32_t stage = 0; stage < kStages; ++stage) {
    manager.m_Targets[kJavelinEventIndex * kStages + stage] = 300.0f + 100.0f * static_cast<float>(stage);  // points
    manager.m_Targets[kEvents * kStages + kJavelinEventIndex * kStages + stage] = 5.0f + 5.0f * stage;     // distance
  }
  AddJavelinIcons(level);
  g_javelinRowIcons.clear();
  g_javelinIconNode = g_javelinIconNodes = 0;
  g_javelinThrowerSet = g_javelinSounds = kKwnNullRef;
  g_javelinMarker = g_javelinMarkerSet = kKwnNullRef;
  level.Class(kFamilyHook, kJavelinHookClass) = kwn::Created(1, 1, {JavelinRecord(0)});
  manager.m_EventHooks[kJavelinEventIndex] = JavelinHookRef();
}

bool AddSampleJavelinDrawables(kwn::LevelFile& level, LevelDrawables* drawables) {
  g_javelinDrawn = false;
  g_javelinParticlesDrawn = false;
  const bool written = !WriteWithGraphicsEngine("javelin boxes", AttachSkinnedWriterPlugins, WriteJavelinBoxes).empty();
  if (!written || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the javelin's boxes could not be written\n");
    return false;
  }
  for (std::uint32_t i = 0; i < kJavelinBoxes; ++i) {
    const std::uint32_t geometry = AddStreamDrawable(drawables, kJavelinBoxPass, g_JavelinBoxStreams[i]);
    g_javelinGeometries[i] = geometry;
  }
  g_javelinDrawn = true;
  const bool particles =
      !WriteWithGraphicsEngine("javelin particles", AttachNodeFxWriterPlugins, WriteJavelinParticleChunks).empty();
  if (!particles) {
    std::fprintf(stderr, "samplegame: the javelin's particles could not be written\n");
    return false;
  }
  for (std::uint32_t k = 0; k < kJavelinParticles; ++k) {
    g_javelinParticleGeometries[k] = AddEmitterGeometry(level, drawables, g_JavelinParticleChunks[k]);
    g_JavelinParticleChunks[k].clear();
  }
  g_javelinParticlesDrawn = true;
  return true;
}

bool AddSampleJavelinNode(kwn::LevelFile& level) {
  if (!LevelHasScene(level)) {
    std::fprintf(stderr, "samplegame: the javelin's node has no scene\n");
    return false;
  }
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  g_javelinNode = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const KwnObjectRef after = InsertAfterZoneNode(level, JavelinNodeRef(0));
  // Without the boxes' geometries only the javelin's node, drawn by nothing.
  const std::uint32_t count = g_javelinDrawn ? kJavelinBoxes : 1;
  const float* s = kJavelinStart;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Matrix, parent (sector 0's root), flags (the hook's nodes frozen until it shows them), no
    // bone, next sibling, no children, its geometry, culling distance.
    const JavelinBox& b = kJavelinBoxList[i];
    kwn::KwnBytes node;
    node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    node.F32(s[0] + b.m_afAt[0]).F32(s[1] + b.m_afAt[1]).F32(s[2] + b.m_afAt[2]).U32(0);
    node.Ref(SectorRootRef(0)).U32(i < kJavelinHookBoxes ? kJavelinHiddenFlag : 0u).U8(255);
    node.Ref(i + 1 < count ? JavelinNodeRef(i + 1) : after).NullRef();
    node.Ref(g_javelinDrawn ? SampleExtraGeometryRef(g_javelinGeometries[i]) : kKwnNullRef).F32(1.0f);
    level.AppendCreated(kFamilySceneNode, kSceneNodeClass, node.Take());
  }
  // The particle nodes, hung after the zone node at the origin (the event places them, and hangs
  // the ring hit's under the javelin); the rings' and obstacles' point lists are filled in flight,
  // each emission one particle at each point.
  if (g_javelinParticlesDrawn) {
    g_javelinParticleNode =
        static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kParticlesNodeClass).m_InstanceData.size());
    auto particleRef = [](std::uint32_t k) {
      return MakeKwnObjectRef(kFamilySceneNode, kParticlesNodeClass, g_javelinParticleNode + k);
    };
    const KwnObjectRef next = InsertAfterZoneNode(level, particleRef(0));
    constexpr float kOrigin[3] = {0.0f, 0.0f, 0.0f};
    for (std::uint32_t k = 0; k < kJavelinParticles; ++k) {
      const bool course = k < kJavelinCourseLists;
      level.AppendCreated(kFamilySceneNode, kParticlesNodeClass,
                          ParticlesNodeRecord(kOrigin, SectorRootRef(0), false,
                                              k + 1 < kJavelinParticles ? particleRef(k + 1) : next,
                                              g_javelinParticleGeometries[k], course ? kParticlesBudgetTimesRate : 0u,
                                              course ? 1 : 0));
    }
  }
  kwn::ClassEntry& cameras = level.Class(kFamilyCamera, kFreeCameraClass);
  g_javelinCamera = static_cast<std::uint32_t>(cameras.m_InstanceData.size());
  const float origin[3] = {0.0f, 0.0f, 0.0f}, look[3] = {0.0f, 0.0f, 1.0f};
  AppendInstance(cameras, SampleCameraBase(origin, look).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).Take());
  level.Class(kFamilyHook, kJavelinHookClass) = kwn::Created(1, 1, {JavelinRecord(g_javelinNode)});
  return true;
}

void AddSampleJavelinAnimations(kwn::LevelFile& level) {
  g_javelinThrowerSet = AddHeroAnimationSet(level, HeroJavelinAnimationRow());
  if (g_javelinMarker != kKwnNullRef) g_javelinMarkerSet = AddHeroAnimationSet(level, HeroJavelinMarkerAnimationRow());
  g_javelinSounds = AddToneSoundList(level, "javelin sounds",
                                     {{196.0, 0.4f, 0.25f, true},    // the sequences of hero groups 0-2
                                      {220.0, 0.4f, 0.25f, true},
                                      {247.0, 0.4f, 0.25f, true},
                                      {659.0, 0.2f, 0.5f, false},    // a sequence completed
                                      {330.0, 0.15f, 0.5f, false},   // the javelin taken
                                      {110.0, 0.05f, 0.4f, false},   // the run steps of hero groups 0-2
                                      {123.0, 0.05f, 0.4f, false},
                                      {139.0, 0.05f, 0.4f, false},
                                      {880.0, 0.3f, 0.2f, true},     // the aim
                                      {523.0, 0.2f, 0.6f, false},    // the release
                                      {1047.0, 0.15f, 0.6f, false},  // a ring hit
                                      {131.0, 0.3f, 0.7f, false},    // the javelin lands
                                      {165.0, 0.05f, 0.3f, false}});  // a marker step
  level.Class(kFamilyHook, kJavelinHookClass) = kwn::Created(1, 1, {JavelinRecord(g_javelinNode)});
}

void AddSampleJavelinBlocks(kwn::LevelFile& level, std::vector<KwnObjectRef>* roots) {
  if (roots->size() <= kJavelinSequenceRoots[2]) roots->resize(kJavelinSequenceRoots[2] + 1, kKwnNullRef);
  for (std::uint32_t group = 0; group < 3; ++group) {
    const auto root = static_cast<std::uint16_t>(kJavelinSequenceRoots[group]);
    (*roots)[root] = AddPressSequence(level, root, 0, {kJumpBounceAction, kJumpBounceAction, kJumpBounceAction}, true);
  }
}

namespace {

// The marker figure: a hero-shaped body in the officials' blue over the heroes' six-bone skeleton.
constexpr GfxRGBA kJavelinMarkerColour{60, 100, 210, 255};
constexpr std::uint32_t kJavelinMarkerBones = 6;
constexpr std::uint32_t kJavelinMarkerBlend = 0x400;  // a blender through the node's own blend driver
constexpr std::size_t kJavelinMarkerNextAt = 64 + 4 + 4 + 1;  // a node record's next sibling: after matrix, parent, flags, bone
kwn::Bytes g_JavelinMarkerSkeleton, g_JavelinMarkerBody;

kwn::Bytes WriteJavelinMarker() {
  g_JavelinMarkerSkeleton = HeroSkeletonChunk();
  g_JavelinMarkerBody = AtomicStream([](GfxMaterial* m) { return HeroBody(m, kJavelinMarkerColour); });
  return g_JavelinMarkerSkeleton.empty() || g_JavelinMarkerBody.empty() ? kwn::Bytes{} : kwn::Bytes{1};
}

}  // namespace

bool AddSampleJavelinMarker(kwn::LevelFile& level, LevelDrawables* drawables) {
  g_javelinMarker = kKwnNullRef;
  if (drawables == nullptr || !LevelHasScene(level) ||
      WriteWithGraphicsEngine("javelin marker", AttachSkinnedWriterPlugins, WriteJavelinMarker).empty()) {
    std::fprintf(stderr, "samplegame: the javelin's marker figure could not be written\n");
    return false;
  }
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kAnimatedNodeClass);
  if (nodes.m_InstanceData.empty() || nodes.m_InstanceData.back().size() < kJavelinMarkerNextAt + sizeof(KwnObjectRef)) {
    std::fprintf(stderr, "samplegame: the javelin's marker figure follows the level's other figures\n");
    return false;
  }
  const KwnObjectRef figure =
      MakeKwnObjectRef(kFamilySceneNode, kAnimatedNodeClass, static_cast<std::uint32_t>(nodes.m_InstanceData.size()));
  const auto material = static_cast<std::uint32_t>(drawables->m_Materials.size());
  const KwnObjectRef skinRef = MakeKwnObjectRef(
      kFamilyGeometry, kSkinGeometryClass,
      static_cast<std::uint32_t>(level.Class(kFamilyGeometry, kSkinGeometryClass).m_InstanceData.size()));
  drawables->m_Materials.push_back(kwn::KwnBytes().Ref(skinRef).U32(0).F32(50.0f).Take());
  kwn::KwnBytes skin;
  skin.NullRef().NullRef().U32(kJavelinBoxPass);  // no parent, unlit
  skin.NullRef().Ref(SampleExtraMaterialRef(material)).NullRef().U32(0xFFFFFFFFu);
  skin.U8(1).Append(g_JavelinMarkerBody).U8(1);
  level.AppendCreated(kFamilyGeometry, kSkinGeometryClass, skin.Take());

  // A blender over two keyframe controllers: the event cross-fades between the set's entries
  // through the node's blend driver and advances the shown side's time itself.
  auto keyframes = [&level, figure] {
    return MakeKwnObjectRef(kFamilyGraphics, kKeyframeControllerClass,
                            level.AppendCreated(kFamilyGraphics, kKeyframeControllerClass,
                                                HeroControllerHead(figure).Take()));
  };
  const KwnObjectRef sideA = keyframes(), sideB = keyframes();
  kwn::KwnBytes blender = HeroControllerHead(figure);
  blender.Ref(sideA).Ref(sideB).F32(0.0f);
  const KwnObjectRef blenderRef = MakeKwnObjectRef(
      kFamilyGraphics, kBlenderControllerClass, level.AppendCreated(kFamilyGraphics, kBlenderControllerClass, blender.Take()));

  // At the landing field's start, hidden until the event shows it: sector 0's root, blend mode,
  // no bone, the next node after the level's last figure (it follows it in sector 0's child list:
  // the sample's blending figure, which the game drives, must stay the first in blend mode), no
  // children, the body, culling distance; no bone children, the skeleton, every bone, the
  // blender, the blend driver's blender, speed.
  kwn::Bytes& last = level.Class(kFamilySceneNode, kAnimatedNodeClass).m_InstanceData.back();
  KwnObjectRef after = kKwnNullRef;
  std::memcpy(&after, last.data() + kJavelinMarkerNextAt, sizeof after);
  std::memcpy(last.data() + kJavelinMarkerNextAt, &figure, sizeof figure);
  const float* s = kJavelinStart;
  kwn::KwnBytes node;
  node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  node.F32(s[0] + kJavelinFoulDistance + 1.0f).F32(s[1]).F32(s[2]).U32(0);
  node.Ref(SectorRootRef(0)).U32(kJavelinMarkerBlend | kJavelinHiddenFlag).U8(255).Ref(after);
  node.NullRef().Ref(skinRef).F32(1.0f);
  node.NullRef();
  node.I32(1).Append(g_JavelinMarkerSkeleton);
  node.U32((1u << kJavelinMarkerBones) - 1).U32(0).U32(0).U32(0);
  node.Ref(blenderRef).Ref(blenderRef).F32(1.0f);
  level.AppendCreated(kFamilySceneNode, kAnimatedNodeClass, node.Take());
  g_JavelinMarkerSkeleton.clear();
  g_JavelinMarkerBody.clear();
  g_javelinMarker = figure;
  return true;
}

void AddSampleJavelinIconNodes(kwn::LevelFile& level) {
  g_javelinRowIcons.clear();
  for (std::uint32_t i = 0; i < kJavelinRowIcons; ++i)
    g_javelinRowIcons.push_back(MakeKwnObjectRef(
        kFamilyLogic, kInputIconDataClass,
        level.AppendCreated(kFamilyLogic, kInputIconDataClass,
                            InputIconDataRecord(kJavelinIconKey, 0.0f))));
  kwn::ClassEntry& nodes = level.Class(kFamilyLogic, kInputIconNodeClass);
  g_javelinIconNode = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  for (std::uint32_t i = 0; i < kJavelinRowIcons; ++i) level.AppendCreated(kFamilyLogic, kInputIconNodeClass, kwn::KwnBytes().NullRef().Take());
  g_javelinIconNodes = kJavelinRowIcons;
}

std::uint32_t JavelinIconNodes(std::uint32_t* first) {
  *first = g_javelinIconNode;
  return g_javelinIconNodes;
}

}  // namespace sample
