#include "tools/samplegame/sample_rope.h"
#include "tests/support/fx_writer.h"

#include <cstdio>

#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "tools/samplegame/cameras.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/hero_figures.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/sample_frog.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/sample_jump.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {

namespace {

constexpr std::uint32_t kRopeNoSector = 0xFF;
constexpr std::uint32_t kRopePropPass = 5;  // opaque
constexpr std::uint32_t kRopePoseRoots[4] = {10, 12, 16, 14};
constexpr float kRopeLength = 4.0f;  // the middle piece's reference length: the hands' distance at the start
std::uint32_t g_ropeCamera = 0;
std::uint32_t g_ropeFirstNode = 0;
KwnObjectRef g_ropeSounds = kKwnNullRef;
KwnObjectRef g_ropeAnimations = kKwnNullRef;  // the competitors' animation set
// The bursts: the pulled competitor's (particle node 0) and the loser's two fall bursts (5 and 6);
// the point displays (1-4) stand on the screen and the sample has none.
constexpr std::uint32_t kRopeBursts = 3;
constexpr std::uint32_t kRopeBurstSlots[kRopeBursts] = {0, 5, 6};
KwnObjectRef g_ropeBursts[kRopeBursts] = {kKwnNullRef, kKwnNullRef, kKwnNullRef};
std::vector<KwnObjectRef> g_ropeBurstGeometries;
// Each competitor's prompt: an input icon of the effect service (event key 0) at the jump's row size.
KwnObjectRef g_ropePrompts[2] = {kKwnNullRef, kKwnNullRef};
kwn::Bytes g_RopePulledChunk, g_RopeFallChunk;

kwn::Bytes WriteRopeBurstChunks() {
  // The pulled competitor's effort: a few slow puffs; a fall: a wide burst of dust.
  SmokeShape pulled;
  pulled.m_i32PerEmission = 6;
  pulled.m_fSpeed = 0.6f;
  pulled.m_fLife = 0.5f;
  pulled.m_fLifeBias = 0.1f;
  pulled.m_fStartSize = 0.15f;
  pulled.m_fEndSize = 0.4f;
  SmokeShape fall = pulled;
  fall.m_i32PerEmission = 16;
  fall.m_fSpeed = 1.2f;
  fall.m_fLife = 0.8f;
  fall.m_fEndSize = 0.7f;
  g_RopePulledChunk = SmokeAtomicChunk(pulled);
  g_RopeFallChunk = SmokeAtomicChunk(fall);
  return g_RopePulledChunk.empty() || g_RopeFallChunk.empty() ? kwn::Bytes{} : kwn::Bytes{1};
}

// One prop: centre relative to the rope's centre, half extents, colour; the rope itself runs from
// its node along +z (the event stretches it toward the other hand).
struct RopePropBox {
  float m_afAt[3];
  float m_afHalf[3];
  std::uint8_t m_au8Colour[3];
};
constexpr float kRopeSideLength = 1.0f;  // the side pieces' reference length
constexpr std::uint32_t kRopeProps = 6, kRopeFirstSidePiece = 4;
constexpr RopePropBox kRopePropBoxes[kRopeProps] = {
    {{0.0f, 1.0f, 0.0f}, {0.04f, 0.04f, kRopeLength * 0.5f}, {200, 170, 110}},  // the rope
    {{0.0f, 1.0f, 0.0f}, {0.05f, 0.3f, 0.05f}, {230, 40, 40}},                  // the centre marker
    {{0.5f, 0.0f, 0.0f}, {0.04f, 0.012f, 1.2f}, {250, 250, 250}},              // competitor 1's mark
    {{-0.5f, 0.0f, 0.0f}, {0.04f, 0.012f, 1.2f}, {250, 250, 250}},             // competitor 2's mark
    {{2.0f, 1.0f, 0.0f}, {0.04f, 0.04f, kRopeSideLength * 0.5f}, {180, 150, 95}},   // between competitor 1's hands
    {{-2.0f, 1.0f, 0.0f}, {0.04f, 0.04f, kRopeSideLength * 0.5f}, {180, 150, 95}},  // between competitor 2's
};
bool IsRopePiece(std::uint32_t prop) { return prop == 0 || prop >= kRopeFirstSidePiece; }

kwn::Bytes g_RopePropStreams[kRopeProps];

kwn::Bytes WriteRopePropBoxes() {
  for (std::uint32_t i = 0; i < kRopeProps; ++i) {
    const RopePropBox& box = kRopePropBoxes[i];
    g_RopePropStreams[i] = AtomicStream([&box, i](GfxMaterial* material) {
      GfxRGBA colours[6];
      ShadedFaceColours(box.m_au8Colour, colours);
      // The rope's pieces run from their node forwards (moved by their half length).
      const float along = IsRopePiece(i) ? box.m_afHalf[2] : 0.0f;
      return PrelitBoxAt(material, GfxV3d{box.m_afHalf[0], box.m_afHalf[1], box.m_afHalf[2]}, GfxV3d{0.0f, 0.0f, along},
                         colours);
    });
    if (g_RopePropStreams[i].empty()) return {};
  }
  return g_RopePropStreams[0];
}

void RopeVector(kwn::KwnBytes& out, float x, float y, float z) { out.F32(x).F32(y).F32(z); }

kwn::Bytes RopeRecord(std::uint32_t camera) {
  const float* c = kRopeCentre;
  const auto node = [](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, g_ropeFirstNode + i); };
  kwn::KwnBytes b;
  // The hook: flags, an owner sector the level never announces, the next awake hook (the frog event).
  b.U32(0).U32(kRopeNoSector).Ref(FrogHookRef()).NullRef().NullRef().NullRef();
  RopeVector(b, c[0], c[1], c[2]);
  b.F32(kRopeLength).F32(kRopeSideLength);         // the pieces' reference lengths
  RopeVector(b, c[0], c[1] + 2.0f, c[2] - 7.0f);   // camera position and target, follow distance
  RopeVector(b, c[0], c[1] + 0.8f, c[2]);
  b.F32(2.5f);
  RopeVector(b, 0.0f, c[1] + 1.3f, c[2]);          // the marker's y and z: on the rope between the hands
  b.F32(0.01f).F32(0.5f);                          // slide factor, losing distance
  b.U8(10).U8(0).U8(0).F32(0.2f);                  // strong pull, -, shout chance and spread
  b.F32(1.0f).F32(3.0f).F32(0.05f).F32(20.0f);     // periods: least, first, shortening; duration
  for (std::uint32_t level = 0; level < 3; ++level) b.U32(10 + 5 * level).U32(25 + 5 * level).F32(0.2f);
  for (int f = 0; f < 6; ++f) b.F32(0.0f);
  b.NullRef();                                     // no rope animations (the rope is a plain node)
  for (int r = 0; r < 12; ++r) b.Ref(g_ropeAnimations);  // the competitors' set for every hero index
  b.Ref(node(0)).Ref(node(kRopeFirstSidePiece)).Ref(node(kRopeFirstSidePiece + 1)).Ref(node(1));  // pieces, marker
  b.Ref(MakeKwnObjectRef(kFamilyCamera, kFreeCameraClass, camera));
  for (std::uint32_t p = 0, burst = 0; p < 7; ++p)  // the bursts; no point displays
    b.Ref(burst < kRopeBursts && kRopeBurstSlots[burst] == p ? g_ropeBursts[burst++] : kKwnNullRef);
  for (const KwnObjectRef prompt : g_ropePrompts) b.Ref(prompt);  // one prompt icon a competitor
  b.NullRef().NullRef();
  b.Ref(g_ropeSounds);
  for (int list = 0; list < 5; ++list) b.U32(0);
  b.NullRef().NullRef();  // claim answer, commentary
  return b.Take();
}

}  // namespace

void AddSampleRope(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager) {
  constexpr std::uint32_t kStages = 3;
  for (std::uint32_t stage = 0; stage < kStages; ++stage)
    manager.m_Targets[kRopeEventIndex * kStages + stage] = 100.0f + 50.0f * static_cast<float>(stage);
  level.Class(kFamilyHook, kRopeHookClass) = kwn::Created(1, 1, {RopeRecord(0)});
  manager.m_EventHooks[kRopeEventIndex] = RopeHookRef();
}

bool AddSampleRopeProps(kwn::LevelFile& level, LevelDrawables* drawables) {
  const bool written = !WriteWithGraphicsEngine("rope props", AttachSkinnedWriterPlugins, WriteRopePropBoxes).empty();
  if (!written || drawables == nullptr || !LevelHasScene(level)) {
    std::fprintf(stderr, "samplegame: the rope's props could not be written\n");
    return false;
  }
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  g_ropeFirstNode = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const auto nodeRef = [](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, g_ropeFirstNode + i); };
  const KwnObjectRef after = InsertAfterZoneNode(level, nodeRef(0));
  std::vector<kwn::Bytes> records = nodes.m_InstanceData;
  for (std::uint32_t i = 0; i < kRopeProps; ++i) {
    const std::uint32_t geometry = AddStreamDrawable(drawables, kRopePropPass, g_RopePropStreams[i]);
    const RopePropBox& prop = kRopePropBoxes[i];
    // The rope starts at competitor 1's hand and runs toward competitor 2's (along -x).
    const float startX = i == 0 ? 2.0f : prop.m_afAt[0];
    kwn::KwnBytes node;
    if (IsRopePiece(i)) {
      node.F32(0).F32(0).F32(1).U32(0).F32(0).F32(1).F32(0).U32(0).F32(-1).F32(0).F32(0).U32(0);
    } else {
      node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    }
    node.F32(kRopeCentre[0] + startX).F32(kRopeCentre[1] + prop.m_afAt[1]).F32(kRopeCentre[2] + prop.m_afAt[2]);
    node.U32(0);
    node.Ref(SectorRootRef(0)).U32(0).U8(255);
    node.Ref(i + 1 < kRopeProps ? nodeRef(i + 1) : after).NullRef();
    node.Ref(SampleExtraGeometryRef(geometry)).F32(1.0f);
    records.push_back(node.Take());
  }
  const auto count = static_cast<std::uint16_t>(records.size());
  nodes = kwn::Created(count, count, records);
  return true;
}

void AddSampleRopeBlocks(std::vector<KwnObjectRef>* roots, KwnObjectRef pull) {
  std::vector<KwnObjectRef>& r = *roots;
  for (std::uint32_t root : kRopePoseRoots) {
    if (r.size() <= root) r.resize(root + 1, kKwnNullRef);
    r[root] = pull;
  }
}

bool AddSampleRopeBurstDrawables(kwn::LevelFile& level, LevelDrawables* drawables) {
  g_RopePulledChunk.clear();
  g_RopeFallChunk.clear();
  g_ropeBurstGeometries.clear();
  const bool written = !WriteWithGraphicsEngine("rope bursts", AttachNodeFxWriterPlugins, WriteRopeBurstChunks).empty();
  const kwn::Bytes pulled = std::move(g_RopePulledChunk), fall = std::move(g_RopeFallChunk);
  g_RopePulledChunk.clear();
  g_RopeFallChunk.clear();
  if (!written || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the rope's bursts could not be written\n");
    return false;
  }
  g_ropeBurstGeometries.push_back(AddEmitterGeometry(level, drawables, pulled));
  for (int f = 0; f < 2; ++f) g_ropeBurstGeometries.push_back(AddEmitterGeometry(level, drawables, fall));
  return true;
}

bool AddSampleRopeCamera(kwn::LevelFile& level) {
  kwn::ClassEntry& cameras = level.Class(kFamilyCamera, kFreeCameraClass);
  g_ropeCamera = static_cast<std::uint32_t>(cameras.m_InstanceData.size());
  const float eye[3] = {kRopeCentre[0], kRopeCentre[1] + 2.0f, kRopeCentre[2] - 7.0f};
  const float look[3] = {kRopeCentre[0], kRopeCentre[1] + 0.8f, kRopeCentre[2]};
  AppendInstance(cameras, SampleCameraBase(eye, look).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).Take());
  // The competitors' animation set (hero_figures.h's rope row), after the level's other dictionaries.
  g_ropeAnimations = AddHeroAnimationSet(level, HeroRopeAnimationRow());
  // The rope's creak (looped on the marker through the bout), the effort and the shout of character
  // sets 0-2, the fall.
  g_ropeSounds = AddToneSoundList(level, "rope sounds",
                                  {{98.0, 0.5f, 0.3f, true},
                                   {165.0, 0.2f, 0.5f, false},
                                   {185.0, 0.2f, 0.5f, false},
                                   {208.0, 0.2f, 0.5f, false},
                                   {440.0, 0.3f, 0.6f, false},
                                   {494.0, 0.3f, 0.6f, false},
                                   {554.0, 0.3f, 0.6f, false},
                                   {110.0, 0.5f, 0.7f, false}});
  // The bursts: particle nodes hung after sector 0's zone node, off until the bout places them.
  if (g_ropeBurstGeometries.size() == kRopeBursts) {
    const auto first = static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kParticlesNodeClass).m_InstanceData.size());
    for (std::uint32_t b = 0; b < kRopeBursts; ++b)
      g_ropeBursts[b] = MakeKwnObjectRef(kFamilySceneNode, kParticlesNodeClass, first + b);
    const KwnObjectRef after = InsertAfterZoneNode(level, g_ropeBursts[0]);
    constexpr float kOrigin[3] = {0.0f, 0.0f, 0.0f};
    for (std::uint32_t b = 0; b < kRopeBursts; ++b)
      level.AppendCreated(kFamilySceneNode, kParticlesNodeClass,
                          ParticlesNodeRecord(kOrigin, SectorRootRef(0), false,
                                              b + 1 < kRopeBursts ? g_ropeBursts[b + 1] : after,
                                              g_ropeBurstGeometries[b]));
  }
  for (KwnObjectRef& prompt : g_ropePrompts)
    prompt = MakeKwnObjectRef(kFamilyLogic, kInputIconDataClass,
                              level.AppendCreated(kFamilyLogic, kInputIconDataClass,
                                                  InputIconDataRecord(0, kJumpRowIconSize)));
  level.Class(kFamilyHook, kRopeHookClass) = kwn::Created(1, 1, {RopeRecord(g_ropeCamera)});
  return true;
}

}  // namespace sample
