#include "tools/samplegame/sample_push_obstacle.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/samplegame/character.h"
#include "tools/samplegame/collision.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/hero_figures.h"
#include "tools/samplegame/heroes.h"
#include "tools/samplegame/node_effects.h"
#include "render/node_fx.h"
#include "tools/samplegame/sample_crumbling_ledge.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/sample_jump.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/slab.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kPushObstacleGroundClass = 18;      // family 12: CGround
constexpr std::uint32_t kPushObstacleHotSpotClass = 173;    // family 12: CSGHotSpot
constexpr std::uint32_t kPushObstacleSphereClass = 14;      // family 11: CKBoundingSphere
constexpr std::uint32_t kPushObstacleSekensClass = 53;      // family 6: CKSekensLauncherCpnt
constexpr std::uint32_t kPushObstacleVibrationClass = 51;   // family 12: CKVibrationData
constexpr std::uint32_t kPushObstacleOpaquePass = 5;
constexpr std::uint8_t kPushObstaclePlaces = 3;  // one a hero of the team
// Sides 0 (+x face) and 2 (-x face) enabled (mode bits 2 and 4); start idle (bit 0 clear).
constexpr std::uint8_t kPushObstacleMode = 0x14;
// Dust, blocked effects and hand particles all given: no options.
constexpr std::uint8_t kPushObstacleOptions = 0;
constexpr float kPushObstacleFloorThickness = 0.2f;
constexpr float kPushObstacleUnder = -3.0f;  // the block's and step's grounds, below every walker
constexpr std::uint8_t kPushObstacleBlockColour[3] = {150, 132, 104};
constexpr std::uint8_t kPushObstacleFillColour[3] = {122, 108, 86};
constexpr std::uint8_t kPushObstacleFloorColour[3] = {96, 104, 92};
constexpr std::uint8_t kPushObstacleHoleColour[3] = {36, 32, 30};
constexpr float kPushObstacleIconSize = 0.08f;

// How far the hole's bottom reaches under the floor west of it: the block's look ahead from the
// cell before the hole (the point on the cell's edge) lands on the hole's bottom, never on the floor.
constexpr float kPushObstacleHoleLip = 0.1f;
// The floor round the hole: west (short of the lip), east, south and north of it.
struct PushObstacleRect {
  float x0, z0, x1, z1;
};
constexpr PushObstacleRect kPushObstacleFloor[4] = {
    {kPushObstacleX0, kPushObstacleZ0, kPushObstacleHoleX0 - kPushObstacleHoleLip, kPushObstacleZ1},
    {kPushObstacleHoleX1, kPushObstacleZ0, kPushObstacleX1, kPushObstacleZ1},
    {kPushObstacleHoleX0 - kPushObstacleHoleLip, kPushObstacleZ0, kPushObstacleHoleX1, kPushObstacleHoleZ0},
    {kPushObstacleHoleX0 - kPushObstacleHoleLip, kPushObstacleHoleZ1, kPushObstacleHoleX1, kPushObstacleZ1},
};

KwnObjectRef g_pushBlockGeometry = kKwnNullRef, g_pushFillGeometry = kKwnNullRef;
KwnObjectRef g_pushMarkGeometry = kKwnNullRef, g_pushHoleGeometry = kKwnNullRef;
KwnObjectRef g_pushFloorGeometry[4] = {kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef};
bool g_pushDrawn = false;
// The dust, blocked-effect and hand-particle emitters (point lists the block fills).
enum PushObstacleEmitter { kPushDust, kPushBlocked, kPushHands, kPushEmitters };
kwn::Bytes g_PushEmitterChunks[kPushEmitters];
KwnObjectRef g_pushEmitterGeometry[kPushEmitters] = {kKwnNullRef, kKwnNullRef, kKwnNullRef};

// Dust: pale puffs along the pushed face's foot; the blocked effect: a few grit specks off the
// face; the hands: small dust at each pusher's hands while it strains. One particle a point.
SmokeShape PushObstacleEmitterShape(int k) {
  SmokeShape shape;
  shape.m_i32Points = static_cast<std::int32_t>(kParticlesMaxQueuedPoints);
  shape.m_i32PerEmission = 0;
  shape.m_i32MaxParticles = 64 * 8;
  const float dust[4] = {205, 190, 165, 200}, grit[4] = {150, 135, 110, 230}, hands[4] = {225, 215, 195, 170};
  const float* colour = k == kPushDust ? dust : k == kPushBlocked ? grit : hands;
  for (int c = 0; c < 4; ++c) {
    shape.m_afStartColour[c] = colour[c];
    shape.m_afEndColour[c] = c == 3 ? 0.0f : colour[c];
  }
  shape.m_fSpeed = k == kPushDust ? 0.4f : 0.25f;
  shape.m_fLife = k == kPushDust ? 0.8f : 0.4f;
  shape.m_fLifeBias = 0.1f * shape.m_fLife;
  shape.m_fStartSize = k == kPushDust ? 0.25f : 0.1f;
  shape.m_fEndSize = k == kPushDust ? 0.7f : 0.25f;
  shape.m_fSpread = 0.6f;
  return shape;
}

kwn::Bytes WritePushObstacleEmitters() {
  for (int k = 0; k < kPushEmitters; ++k) {
    g_PushEmitterChunks[k] = SmokeAtomicChunk(PushObstacleEmitterShape(k));
    if (g_PushEmitterChunks[k].empty()) return {};
  }
  return g_PushEmitterChunks[0];
}

// A plain node: identity turn at `at`, its parent, flags, siblings, child and geometry.
kwn::Bytes PushObstacleNode(const float* at, KwnObjectRef parent, std::uint32_t flags, KwnObjectRef next,
                            KwnObjectRef child, KwnObjectRef geometry) {
  kwn::KwnBytes node;
  node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  node.F32(at[0]).F32(at[1]).F32(at[2]).U32(0);
  node.Ref(parent).U32(flags).U8(255).Ref(next).Ref(child).Ref(geometry).F32(1.0f);
  return node.Take();
}

// The index of `mine` among sector 0's grounds, or the count when it is not there.
std::uint32_t PushObstacleGroundIndex(const std::vector<kwn::MeshRecord>& grounds, const kwn::MeshRecord& mine) {
  std::uint32_t index = 0;
  while (index < grounds.size() && grounds[index].vertices != mine.vertices) ++index;
  return index;
}

// The box the engine writes next (the writer takes a plain function).
const float* g_pushBoxHalf = nullptr;
const float* g_pushBoxOffset = nullptr;
const std::uint8_t* g_pushBoxColour = nullptr;
kwn::Bytes PushObstacleBoxStream() { return ShadedBoxStreamAt(g_pushBoxHalf, g_pushBoxOffset, g_pushBoxColour); }

KwnObjectRef PushObstacleBox(LevelDrawables* drawables, const float* half, const float* offset,
                             const std::uint8_t* colour) {
  g_pushBoxHalf = half;
  g_pushBoxOffset = offset;
  g_pushBoxColour = colour;
  kwn::Bytes stream = WriteWithGraphicsEngine("push obstacle", AttachSkinnedWriterPlugins, &PushObstacleBoxStream);
  if (stream.empty()) return kKwnNullRef;
  return SampleExtraGeometryRef(AddStreamDrawable(drawables, kPushObstacleOpaquePass, stream));
}

}  // namespace

std::vector<kwn::MeshRecord> PushObstacleGrounds() {
  std::vector<kwn::MeshRecord> grounds;
  // The fill's ground over the hole and its lip, off until the block fills it; listed first, so
  // that once on it answers for the hole before the hole's bottom does.
  kwn::MeshRecord fill = SampleGroundRect(kPushObstacleHoleX0 - kPushObstacleHoleLip, kPushObstacleHoleZ0, kPushObstacleHoleX1,
                                          kPushObstacleHoleZ1, 0.0f, 0);
  fill.flags = 0;
  grounds.push_back(fill);
  // The hole's bottom reaches the lip west of it: the block's look ahead from the cell before
  // the hole lands on it.
  grounds.push_back(SampleGroundRect(kPushObstacleHoleX0 - kPushObstacleHoleLip, kPushObstacleHoleZ0, kPushObstacleHoleX1,
                                     kPushObstacleHoleZ1, -kPushObstacleHoleDepth, 0));
  for (const PushObstacleRect& r : kPushObstacleFloor) grounds.push_back(SampleGroundRect(r.x0, r.z0, r.x1, r.z1, 0.0f, 0));
  // The block's and its step's collision objects: grounds far under the floor, after it.
  grounds.push_back(SampleGroundRect(kPushObstacleX0, -7.5f, kPushObstacleX0 + 0.5f, -7.0f, kPushObstacleUnder, 0));
  grounds.push_back(SampleGroundRect(kPushObstacleX0, -7.0f, kPushObstacleX0 + 0.5f, -6.5f, kPushObstacleUnder, 0));
  return grounds;
}

kwn::MeshRecord PushObstacleOpenFloor(float x0, float z0, float x1, float z1, std::uint16_t sector) {
  // Four rectangles round the gap (west, east, south, north of it) in one mesh. The gap is the
  // hole's cell and the strip of the hole's bottom that reaches under the floor west of it.
  const float gx0 = kPushObstacleHoleX0 - kPushObstacleHoleLip, gx1 = kPushObstacleHoleX1;
  const float gz0 = kPushObstacleHoleZ0, gz1 = kPushObstacleHoleZ1;
  const PushObstacleRect parts[4] = {{x0, z0, gx0, z1}, {gx1, z0, x1, z1}, {gx0, z0, gx1, gz0}, {gx0, gz1, gx1, z1}};
  kwn::MeshRecord floor = SampleGroundRect(x0, z0, x1, z1, 0.0f, sector);
  floor.vertices.clear();
  floor.triangles.clear();
  for (const PushObstacleRect& r : parts) {
    const kwn::MeshRecord part = SampleGroundRect(r.x0, r.z0, r.x1, r.z1, 0.0f, sector);
    const auto base = static_cast<std::uint16_t>(floor.vertices.size());
    for (const auto& v : part.vertices) floor.vertices.push_back(v);
    for (const auto& t : part.triangles)
      floor.triangles.push_back({static_cast<std::uint16_t>(base + t[0]), static_cast<std::uint16_t>(base + t[1]),
                                 static_cast<std::uint16_t>(base + t[2])});
  }
  return floor;
}

bool AddSamplePushObstacleDrawables(kwn::LevelFile& level, LevelDrawables* drawables) {
  g_pushDrawn = false;
  if (drawables == nullptr) return false;
  if (WriteWithGraphicsEngine("push obstacle particles", AttachNodeFxWriterPlugins, WritePushObstacleEmitters).empty()) {
    std::fprintf(stderr, "samplegame: the push obstacle's particles could not be written\n");
    return false;
  }
  for (int k = 0; k < kPushEmitters; ++k) {
    g_pushEmitterGeometry[k] = AddEmitterGeometry(level, drawables, g_PushEmitterChunks[k]);
    g_PushEmitterChunks[k].clear();
  }
  // The block: a 1 x 1 x 1 stone on its node; the fill: the same stone sunk into the hole, its top
  // flush with the floor; the mark: a small box under the floor on the block's own node, so that
  // the renderer draws that node while it is in view.
  const float cube[3] = {0.5f, 0.5f, 0.5f};
  const float standing[3] = {0.0f, 0.5f, 0.0f};
  const float sunk[3] = {0.0f, -0.5f, 0.0f};
  const float markHalf[3] = {0.1f, 0.05f, 0.1f};
  const float under[3] = {0.0f, -0.5f, 0.0f};
  g_pushBlockGeometry = PushObstacleBox(drawables, cube, standing, kPushObstacleBlockColour);
  g_pushFillGeometry = PushObstacleBox(drawables, cube, sunk, kPushObstacleFillColour);
  g_pushMarkGeometry = PushObstacleBox(drawables, markHalf, under, kPushObstacleHoleColour);
  // The hole's bottom, dark, its top at the bottom's ground.
  const float holeHalf[3] = {0.5f, 0.1f, 0.5f};
  const float holeAt[3] = {0.0f, -kPushObstacleHoleDepth - 0.1f, 0.0f};
  g_pushHoleGeometry = PushObstacleBox(drawables, holeHalf, holeAt, kPushObstacleHoleColour);
  bool ok = g_pushBlockGeometry != kKwnNullRef && g_pushFillGeometry != kKwnNullRef &&
            g_pushMarkGeometry != kKwnNullRef && g_pushHoleGeometry != kKwnNullRef;
  // The floor slabs, their tops at the floor, each on a node at its centre.
  for (int i = 0; i < 4; ++i) {
    const PushObstacleRect& r = kPushObstacleFloor[i];
    const float half[3] = {(r.x1 - r.x0) / 2.0f, kPushObstacleFloorThickness / 2.0f, (r.z1 - r.z0) / 2.0f};
    const float at[3] = {0.0f, -kPushObstacleFloorThickness / 2.0f, 0.0f};
    g_pushFloorGeometry[i] = PushObstacleBox(drawables, half, at, kPushObstacleFloorColour);
    ok = ok && g_pushFloorGeometry[i] != kKwnNullRef;
  }
  if (!ok) {
    std::fprintf(stderr, "samplegame: the push obstacle could not be written\n");
    return false;
  }
  g_pushDrawn = true;
  return true;
}

bool AddSamplePushObstacle(kwn::LevelFile& level) {
  const std::vector<kwn::MeshRecord> grounds = SampleSectorZeroGroundRecords();
  const std::vector<kwn::MeshRecord> mine = PushObstacleGrounds();
  std::uint32_t groundIndex[8] = {};
  bool grounded = mine.size() == 8;
  for (std::size_t i = 0; grounded && i < mine.size(); ++i) {
    groundIndex[i] = PushObstacleGroundIndex(grounds, mine[i]);
    grounded = groundIndex[i] < grounds.size();
  }
  kwn::ClassEntry& ledges = level.Class(kFamilyHook, kLedgeHookClass);
  if (!g_pushDrawn || !grounded || !LevelHasScene(level) || ledges.m_InstanceData.empty() ||
      ledges.m_InstanceData[0].size() < 12 || SampleSlabRefs().m_ExplosionData == kKwnNullRef) {
    std::fprintf(stderr, "samplegame: the push obstacle has no drawables, grounds, crumbling ledge or explosion\n");
    return false;
  }
  const KwnObjectRef fillGround = Logic(kPushObstacleGroundClass, groundIndex[0]);
  const KwnObjectRef blockGround = Logic(kPushObstacleGroundClass, groundIndex[6]);
  const KwnObjectRef stepGround = Logic(kPushObstacleGroundClass, groundIndex[7]);

  // Sector 0's children after the zone node: the block's node (the hook's, moved cell by cell;
  // the visible block its child), the fill in the hole (shown once filled), the hole's bottom,
  // the floor slabs, the follower and the step ground's node.
  kwn::ClassEntry& plain = level.Class(kFamilySceneNode, kSceneNodeClass);
  const auto first = static_cast<std::uint32_t>(plain.m_InstanceData.size());
  const auto node = [first](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first + i); };
  constexpr std::uint32_t kBlock = 0, kFill = 1, kHole = 2, kFloor = 3, kFollower = 7, kStep = 8, kVisible = 9;
  // The particle nodes come first among sector 0's children after the zone node: idle until the
  // block places and starts them (the dust rides the visible block while it steps).
  const auto particles =
      static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kParticlesNodeClass).m_InstanceData.size());
  const auto particle = [particles](std::uint32_t k) {
    return MakeKwnObjectRef(kFamilySceneNode, kParticlesNodeClass, particles + k);
  };
  const KwnObjectRef after = InsertAfterZoneNode(level, particle(0));
  constexpr float kPushOrigin[3] = {0.0f, 0.0f, 0.0f};
  for (std::uint32_t k = 0; k < kPushEmitters; ++k)
    level.AppendCreated(kFamilySceneNode, kParticlesNodeClass,
                        ParticlesNodeRecord(kPushOrigin, SectorRootRef(0), false,
                                            k + 1 < kPushEmitters ? particle(k + 1) : node(kBlock),
                                            g_pushEmitterGeometry[k], kParticlesBudgetTimesRate, 1));
  const KwnObjectRef root = SectorRootRef(0);
  const float* start = kPushObstacleStart;
  const float hole[3] = {(kPushObstacleHoleX0 + kPushObstacleHoleX1) / 2.0f, 0.0f,
                         (kPushObstacleHoleZ0 + kPushObstacleHoleZ1) / 2.0f};
  AppendInstance(plain, PushObstacleNode(start, root, 0, node(kFill), node(kVisible), g_pushMarkGeometry));
  AppendInstance(plain, PushObstacleNode(hole, root, 0, node(kHole), kKwnNullRef, g_pushFillGeometry));
  AppendInstance(plain, PushObstacleNode(hole, root, 0, node(kFloor), kKwnNullRef, g_pushHoleGeometry));
  for (std::uint32_t i = 0; i < 4; ++i) {
    const PushObstacleRect& r = kPushObstacleFloor[i];
    const float at[3] = {(r.x0 + r.x1) / 2.0f, 0.0f, (r.z0 + r.z1) / 2.0f};
    AppendInstance(plain, PushObstacleNode(at, root, 0, node(kFloor + i + 1), kKwnNullRef, g_pushFloorGeometry[i]));
  }
  AppendInstance(plain, PushObstacleNode(start, root, 0, node(kStep), kKwnNullRef, kKwnNullRef));
  AppendInstance(plain, PushObstacleNode(start, root, 0, after, kKwnNullRef, kKwnNullRef));
  const float origin[3] = {0.0f, 0.0f, 0.0f};
  AppendInstance(plain, PushObstacleNode(origin, node(kBlock), 0, kKwnNullRef, kKwnNullRef, g_pushBlockGeometry));

  // The pushing places: three a face, across it, 0.9 out from the block's centre; each faces the
  // block (its at axis the push's way: -x on side 0, +x on side 2). Sides 1 and 3 have none.
  const auto spots = static_cast<std::uint32_t>(level.Class(kFamilyLogic, kPushObstacleHotSpotClass).m_InstanceData.size());
  const float s = std::sqrt(0.5f);
  const struct {
    float x, qy;
  } faces[2] = {{0.9f, -s}, {-0.9f, s}};
  for (const auto& face : faces)
    for (std::uint32_t i = 0; i < kPushObstaclePlaces; ++i) {
      const float z = (static_cast<float>(i) - 1.0f) * 0.35f;
      level.AppendCreated(kFamilyLogic, kPushObstacleHotSpotClass,
                          kwn::KwnBytes()
                              .Ref(node(kBlock))
                              .U8(255)
                              .F32(face.x)
                              .F32(0.0f)
                              .F32(z)
                              .F32(0.0f)
                              .F32(face.qy)
                              .F32(0.0f)
                              .F32(s)
                              .Take());
    }
  const auto spot = [spots](std::uint32_t i) { return Logic(kPushObstacleHotSpotClass, spots + i); };

  // The hook's reference, which the volumes name as their owner.
  const KwnObjectRef hook = MakeKwnObjectRef(kFamilyHook, kPushObstacleClass, 0);
  // The kill and side volumes: spheres (off) that the block hangs under its visible node.
  std::uint32_t spheres[2] = {};
  for (std::uint32_t& sphere : spheres) {
    kwn::KwnBytes out;
    out.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    out.F32(0).F32(0.5f).F32(0).U32(0);
    out.NullRef().U32(0).U8(255).NullRef();
    out.U8(0).U8(0).U16(0).F32(0.7f).Ref(hook);
    sphere = level.AppendCreated(kFamilySceneNode, kPushObstacleSphereClass, out.Take());
  }

  // The bang of the block settling, its scrape, its thud into the hole and the dull knock of a
  // refused push (appear, step, fall, blocked).
  const KwnObjectRef sounds = AddToneSoundList(
      level, "push obstacle sounds",
      {{110.0, 0.2f, 0.5f, false}, {55.0, 0.6f, 0.4f, false}, {65.0, 0.7f, 0.9f, false}, {90.0, 0.15f, 0.5f, false}});
  // No speech: an empty launcher. A short rumble for the fall.
  const KwnObjectRef sekens = MakeKwnObjectRef(
      kFamilyComponent, kPushObstacleSekensClass,
      level.AppendCreated(kFamilyComponent, kPushObstacleSekensClass, kwn::KwnBytes().U32(0).Take()));
  const KwnObjectRef rumble =
      Logic(kPushObstacleVibrationClass,
            level.AppendCreated(kFamilyLogic, kPushObstacleVibrationClass,
                                kwn::KwnBytes().U8(0).U8(160).F32(0.3f).U8(1).Take()));
  // The grab marker: an input icon of its own (any free input-icon node of the effect service's table).
  const KwnObjectRef marker = Logic(
      kInputIconDataClass,
      level.AppendCreated(kFamilyLogic, kInputIconDataClass, InputIconDataRecord(0, kPushObstacleIconSize)));
  // The heroes' animation table serves the pushers, the block and the hint: the block's node has
  // no animation of its own, so its steps and fall take no time of their own.
  const KwnObjectRef anims = HeroAnimationTableRef();

  // The hook takes the crumbling ledge's place in the awake chain and the ledge's follower as its own.
  kwn::Bytes& ledge = ledges.m_InstanceData[0];
  KwnObjectRef next = kKwnNullRef;
  std::memcpy(&next, ledge.data() + 8, sizeof next);
  const kwn::Bytes link = kwn::KwnBytes().Ref(hook).Take();
  std::memcpy(ledge.data() + 8, link.data(), link.size());

  kwn::KwnBytes block;
  block.Append(kwn::HookRecord({0, 0, next}, kKwnNullRef, kKwnNullRef, node(kBlock)));
  for (int list = 0; list < 11; ++list) block.U32(0);  // no event lists
  block.Ref(fillGround).Ref(blockGround).Ref(stepGround);
  block.Ref(MakeKwnObjectRef(kFamilySceneNode, kPushObstacleSphereClass, spheres[0]));
  block.Ref(MakeKwnObjectRef(kFamilySceneNode, kPushObstacleSphereClass, spheres[1]));
  block.F32(1.0f).U8(kPushObstaclePlaces);
  for (std::uint32_t i = 0; i < kPushObstaclePlaces; ++i) block.Ref(anims);
  block.Ref(anims).NullRef();                              // block animations, no fill animations
  block.Ref(sounds).Ref(node(kVisible)).Ref(node(kFill));  // sounds, visible block, fill
  block.NullRef().Ref(node(kFollower)).Ref(node(kStep));   // (unused), follower, step ground
  for (std::uint32_t side = 0; side < 4; ++side)
    for (std::uint32_t i = 0; i < kPushObstaclePlaces; ++i)
      block.Ref(side == 0 ? spot(i) : side == 2 ? spot(kPushObstaclePlaces + i) : kKwnNullRef);
  block.Ref(particle(kPushDust)).Ref(particle(kPushBlocked)).Ref(particle(kPushHands));
  block.Ref(SampleSlabRefs().m_ExplosionData).NullRef();   // the impact, no quake
  block.F32(0.2f).U8(1).U8(1).F32(0.0f);                   // emitter height, 1 x 1 cells, (unused)
  block.F32(1.5f).F32(1.0f).F32(1.0f).F32(2.0f);           // grab distance, height, probe, move time-out
  block.F32(0.5f).F32(0.5f).F32(0.5f);                     // the kill volume's half extents
  block.U8(1).U8(1).U8(static_cast<std::uint8_t>(kPushObstacleHoleCells)).U8(0);  // the hole: 1 x 1, 3 east
  block.U8(40);                                            // the stick's least push
  block.F32(0.5f).F32(0.2f).F32(0.0f).F32(0.0f).F32(0.0f);  // blocked time, impact height, appear, enemies, impact time
  block.U8(kPushObstacleMode).U8(kPushObstacleMode).U8(0).U8(0).U8(kPushObstacleOptions);
  block.Ref(sekens).Ref(rumble).Ref(marker).Ref(anims);
  level.Class(kFamilyHook, kPushObstacleClass) = kwn::Created(1, 1, {block.Take()});
  return true;
}

const char* PushObstacleScript() {
  return
      // Placed west of the block: grab it with the action control and hold it (a pusher that lets
      // go of it lets go of the block), push east three times with the arrow held (the camera
      // looks north here, so east is the left arrow), let go, then walk east over the filled hole.
      "40 key down LControl\n"
      "60 key down Left\n"
      "486 key up Left\n"
      "487 key up LControl\n"
      "520 key down Left\n"
      "528 key up Left\n";
}

}  // namespace sample
