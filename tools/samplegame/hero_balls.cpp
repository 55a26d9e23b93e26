#include "tools/samplegame/hero_balls.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/samplegame/character.h"
#include "tools/samplegame/contact_pair.h"
#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/hero_volumes.h"
#include "tools/samplegame/lights.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/water_fx.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kBallsPass = 5;  // opaque
constexpr std::uint32_t kBallsHidden = 0x4;
constexpr std::uint32_t kBallSphereClass = 14;  // family 11: CKBoundingSphere
// The machine: a box 1.2 wide, 1.4 high and 0.8 deep facing east; the ball sits at its front
// (its node's forward axis), 0.45 up.
constexpr float kSpawnerHalf[3] = {0.6f, 0.7f, 0.4f};
constexpr std::uint8_t kSpawnerColour[3] = {90, 120, 150};
constexpr float kParkedAt[3] = {0.0f, 0.45f, 0.75f};
constexpr float kSpawnerReach = 0.7f;  // the paying contact's sphere
// The ball's box: unit half extents, scaled by the radius on its node.
constexpr float kBallHalf[3] = {1.0f, 1.0f, 1.0f};
constexpr std::uint8_t kBallColour[3] = {235, 140, 40};
// Ball level bits: a charged kick leaves on release (5), the node turns (6), a pass hands over (9).
constexpr std::uint32_t kBallFlags = (1u << 5) | (1u << 6) | (1u << 9);
// Spawner level bit 7: enabled from the start.
constexpr std::uint32_t kSpawnerFlags = 1u << 7;
// Volume flags: the spawner's and the balls' volumes keep their contact reports on themselves.
constexpr std::uint8_t kBallsSelfReporting = 0x80;
constexpr std::uint16_t kBallsPairEnabled = 0x4;  // a plain pair with its first enable bit

kwn::Bytes g_BallsBoxes[2];
std::uint32_t g_ballsGeometry[2] = {};
bool g_ballsDrawn = false;

kwn::Bytes WriteBallsBoxes() {
  g_BallsBoxes[0] = ShadedBoxStream(kSpawnerHalf, kSpawnerHalf[1], kSpawnerColour);
  g_BallsBoxes[1] = ShadedBoxStream(kBallHalf, 0.0f, kBallColour);
  return g_BallsBoxes[1];
}

// A plain node: identity axes scaled by `scale` (or, `east`, turned to face +x), at `at`.
kwn::Bytes BallsNode(const float (&at)[3], float scale, bool east, std::uint32_t flags, KwnObjectRef next,
                     KwnObjectRef child, KwnObjectRef geometry) {
  kwn::KwnBytes node;
  if (east) {
    node.F32(0).F32(0).F32(-scale).U32(0).F32(0).F32(scale).F32(0).U32(0).F32(scale).F32(0).F32(0).U32(0);
  } else {
    node.F32(scale).F32(0).F32(0).U32(0).F32(0).F32(scale).F32(0).U32(0).F32(0).F32(0).F32(scale).U32(0);
  }
  node.F32(at[0]).F32(at[1]).F32(at[2]).U32(0);
  node.Ref(SectorRootRef(0)).U32(flags).U8(255).Ref(next).Ref(child).Ref(geometry).F32(1.0f);
  return node.Take();
}

// A sphere volume, the only child of its owner's node.
kwn::Bytes BallsSphere(KwnObjectRef parent, const float (&at)[3], float radius, std::uint16_t word, KwnObjectRef owner) {
  kwn::KwnBytes out;
  out.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  out.F32(at[0]).F32(at[1]).F32(at[2]).U32(0);
  out.Ref(parent).U32(0).U8(255).NullRef();
  out.U8(kBallsSelfReporting).U8(0).U16(word).F32(radius).Ref(owner);
  return out.Take();
}

kwn::Bytes BallRecord(std::uint32_t i, KwnObjectRef next, KwnObjectRef node, KwnObjectRef volume, KwnObjectRef sounds) {
  kwn::KwnBytes b;
  b.Append(kwn::HookRecord({kBallFlags, 0, next}, kKwnNullRef, kKwnNullRef, node));
  // Items 1-10: the cursor, the sounds, the volume; no particle trail, effects, beacon or sequence.
  b.Ref(TargetCursorDataRef()).Ref(sounds).Ref(volume);
  for (int r = 4; r <= 10; ++r) b.NullRef();
  b.U32(0xFF50A0F0u).U32(0x0050A0F0u).F32(1.0f);  // trail colours, particle size factor
  b.F32(kHeroBallSpawnerAt[0]).F32(-20.0f).F32(kHeroBallSpawnerAt[2] + static_cast<float>(i));  // spawn point, out of sight
  b.F32(kHeroBallLife).F32(kHeroBallRadius).F32(kHeroBallRadius).F32(kHeroBallRadius).F32(0.0f);  // items 15-19
  // Items 20-56.
  const float tuning[37] = {
      1.0f,   // 20 control distance
      0.3f,   // 21 contact margin
      70.0f,  // 22 contact angle
      0.15f,  // 23 dribble base distance
      0.05f,  // 24 dribble distance per unit of speed
      30.0f,  // 25 slope reference angle
      25.0f,  // 26 slope release angle
      15.0f,  // 27 gravity
      0.2f,   // 28 air drag
      3.0f,   // 29 ground drag
      3.0f,   // 30 catch-up rate
      0.0f,   // 31 (item 38 replaces it)
      100.0f, // 32 wall burst speed: walls never burst it
      0.2f,   // 33 stop speed
      0.0f,   // 34 jump lift
      0.6f,   // 35 restitution
      0.5f,   // 36 facing blend
      0.9f,   // 37 push factor
      40.0f,  // 38 steering acceleration
      8.0f,   // 39 kick angle, no charge
      25.0f,  // 40 kick angle, full charge
      6.0f,   // 41 kick speed, no charge
      14.0f,  // 42 kick speed, full charge
      0.8f,   // 43 full charge time
      20.0f,  // 44 automatic kick angle
      8.0f,   // 45 automatic kick speed
      50.0f,  // 46 largest horizontal target angle
      40.0f,  // 47 largest vertical target angle
      1.5f,   // 48 nearest target distance
      12.0f,  // 49 farthest target distance
      1.0f,   // 50 pass lead distance
      0.5f,   // 51 pass lead factor
      0.4f,   // 52 flight time, nearest
      1.0f,   // 53 flight time, farthest, object
      1.0f,   // 54 flight time, farthest, hero
      0.0f,   // 55 cursor offset along the camera's forward direction
      1.3f,   // 56 cursor height
  };
  for (const float value : tuning) b.F32(value);
  for (int list = 0; list < 4; ++list) b.U32(0);
  b.F32(1.0f).I32(-1).NullRef();  // time scale, retarget every frame, no shadow component
  b.F32(1.0f).F32(0.5f).F32(0.02f).F32(0.0f).F32(0.5f).F32(0.0f).F32(0.0f);  // items 64-70
  b.NullRef();  // no marker
  return b.Take();
}

}  // namespace

bool AddSampleHeroBallDrawables(LevelDrawables* drawables) {
  g_ballsDrawn = false;
  const bool written = !WriteWithGraphicsEngine("hero balls", AttachSkinnedWriterPlugins, WriteBallsBoxes).empty();
  if (!written || drawables == nullptr || g_BallsBoxes[0].empty()) {
    std::fprintf(stderr, "samplegame: the ball spawner's boxes could not be written\n");
    return false;
  }
  for (std::uint32_t i = 0; i < 2; ++i) {
    g_ballsGeometry[i] = AddStreamDrawable(drawables, kBallsPass, g_BallsBoxes[i]);
    g_BallsBoxes[i].clear();
  }
  g_ballsDrawn = true;
  return true;
}

bool AddSampleHeroBalls(kwn::LevelFile& level) {
  kwn::ClassEntry& doors = level.Class(kFamilyHook, kDoorClass);
  // The courtyard door is the first door (the light room's gate follows it).
  if (!g_ballsDrawn || !LevelHasScene(level) || doors.m_InstanceData.empty() || doors.m_InstanceData[0].size() < 12) {
    std::fprintf(stderr, "samplegame: the ball spawner has no boxes, no scene or no courtyard door before it\n");
    return false;
  }
  // The nodes: the spawner's, then the balls' (hidden until spawned), in sector 0's child list;
  // each holds its volume as its only child.
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  const auto firstNode = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const auto nodeRef = [firstNode](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, firstNode + i); };
  kwn::ClassEntry& spheres = level.Class(kFamilySceneNode, kBallSphereClass);
  spheres.m_bCreate = true;
  const auto firstSphere = static_cast<std::uint32_t>(spheres.m_InstanceData.size());
  const auto sphereRef = [firstSphere](std::uint32_t i) {
    return MakeKwnObjectRef(kFamilySceneNode, kBallSphereClass, firstSphere + i);
  };
  const KwnObjectRef after = InsertAfterZoneNode(level, nodeRef(0));
  AppendInstance(nodes, BallsNode(kHeroBallSpawnerAt, 1.0f, true, 0, nodeRef(1), sphereRef(0),
                                  SampleExtraGeometryRef(g_ballsGeometry[0])));
  const float parked[3] = {kHeroBallSpawnerAt[0] + kParkedAt[2], kHeroBallSpawnerAt[1] + kParkedAt[1], kHeroBallSpawnerAt[2]};
  for (std::uint32_t i = 0; i < kHeroBallPool; ++i)
    AppendInstance(nodes, BallsNode(parked, kHeroBallRadius, false, kBallsHidden,
                                    i + 1 < kHeroBallPool ? nodeRef(i + 2) : after, sphereRef(i + 1),
                                    SampleExtraGeometryRef(g_ballsGeometry[1])));
  // The volumes at their nodes (local places): the spawner's round its middle.
  const float middle[3] = {0.0f, kSpawnerHalf[1], 0.0f};
  const float origin[3] = {0.0f, 0.0f, 0.0f};
  AppendInstance(spheres, BallsSphere(nodeRef(0), middle, kSpawnerReach, 0, HeroBallSpawnerRef()));
  for (std::uint32_t i = 0; i < kHeroBallPool; ++i)
    AppendInstance(spheres, BallsSphere(nodeRef(i + 1), origin, kHeroBallRadius, 0x100, HeroBallRef(i)));

  // The parked ball's place: a hot spot on the spawner's node, at its front.
  kwn::ClassEntry& spots = level.Class(kFamilyLogic, kHotSpotClass);
  spots.m_bCreate = true;
  const KwnObjectRef spot = MakeKwnObjectRef(kFamilyLogic, kHotSpotClass, spots.m_u16Created);
  kwn::KwnBytes spotRecord;
  spotRecord.Ref(nodeRef(0)).U8(255).F32(kParkedAt[0]).F32(kParkedAt[1]).F32(kParkedAt[2]);
  spotRecord.F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);
  AppendInstance(spots, spotRecord.Take());

  // Tones: the ball's launch, bounce and burst; the spawner's open, eject, refusal and reload.
  const KwnObjectRef ballSounds = AddToneSoundList(
      level, "hero ball", {{330.0, 0.12f, 0.5f, false}, {220.0, 0.06f, 0.6f, false}, {120.0, 0.25f, 0.6f, false}});
  const KwnObjectRef spawnerSounds =
      AddToneSoundList(level, "ball spawner", {{440.0, 0.15f, 0.4f, false}, {520.0, 0.1f, 0.4f, false},
                                               {150.0, 0.3f, 0.5f, false}, {260.0, 0.2f, 0.3f, false}});

  // The component: the pool, no spawn or point effect, no icon, no value object.
  kwn::ClassEntry& components = level.Class(kFamilyComponent, kHeroBallSpawnerCpntClass);
  components.m_bCreate = true;
  const KwnObjectRef component = MakeKwnObjectRef(kFamilyComponent, kHeroBallSpawnerCpntClass, components.m_u16Created);
  kwn::KwnBytes cpnt;
  cpnt.U8(kHeroBallPool);
  for (std::uint32_t i = 0; i < kHeroBallPool; ++i) cpnt.Ref(HeroBallRef(i));
  cpnt.NullRef().NullRef().NullRef().NullRef();
  AppendInstance(components, cpnt.Take());

  // The hooks join bundle 0's awake list after the door: spawner, then the balls.
  KwnObjectRef doorNext = kKwnNullRef;
  std::memcpy(&doorNext, doors.m_InstanceData[0].data() + 8, sizeof doorNext);
  const kwn::Bytes first = kwn::KwnBytes().Ref(HeroBallSpawnerRef()).Take();
  std::memcpy(doors.m_InstanceData[0].data() + 8, first.data(), first.size());

  kwn::KwnBytes spawner;
  spawner.Append(kwn::HookRecord({kSpawnerFlags, 0, HeroBallRef(0)}, kKwnNullRef, kKwnNullRef, nodeRef(0)));
  spawner.U8(1).Ref(spot);
  spawner.NullRef();  // no collision mesh
  spawner.Ref(component).NullRef().Ref(spawnerSounds).Ref(sphereRef(0)).NullRef();
  for (int list = 0; list < 3; ++list) spawner.U32(0);
  // No auto release; the balls' life and radii; idle 3 s; the reload shows the ball at once.
  spawner.F32(0.0f).F32(0.0f).F32(kHeroBallLife).F32(kHeroBallRadius).F32(kHeroBallRadius).F32(kHeroBallRadius);
  spawner.F32(3.0f).F32(0.0f).F32(1.0f).U8(kHeroBallPrice);
  level.Class(kFamilyHook, kHeroBallSpawnerClass) = kwn::Created(1, 1, {spawner.Take()});

  std::vector<kwn::Bytes> balls;
  for (std::uint32_t i = 0; i < kHeroBallPool; ++i)
    balls.push_back(BallRecord(i, i + 1 < kHeroBallPool ? HeroBallRef(i + 1) : doorNext, nodeRef(i + 1), sphereRef(i + 1),
                               ballSounds));
  level.Class(kFamilyHook, kHeroBallClass) = kwn::Created(kHeroBallPool, kHeroBallPool, balls);

  // Hero 0's body pays at the spawner (the followers carry no money of their own); every hero's
  // body touches the balls; the balls bounce off each other.
  std::vector<KwnObjectRef> touched;
  std::vector<kwn::VolumePairRecord> ballPairs;
  for (std::uint32_t i = 0; i < kHeroBallPool; ++i) {
    touched.push_back(sphereRef(i + 1));
    for (std::uint32_t j = i + 1; j < kHeroBallPool; ++j) {
      kwn::VolumePairRecord pair;
      pair.flags = kBallsPairEnabled;
      pair.first = sphereRef(i + 1);
      pair.second = sphereRef(j + 1);
      ballPairs.push_back(pair);
    }
  }
  if (!AddHeroBodyPairs(level, {sphereRef(0)}, 1) || !AddHeroBodyPairs(level, touched) ||
      !AddSampleVolumePairs(level, ballPairs)) {
    std::fprintf(stderr, "samplegame: the balls' volume pairs are not in place\n");
    return false;
  }
  return true;
}

const char* HeroBallsScript() {
  // North into the spawner (it takes 5 coins and lets the ball out east); south-east and east
  // round the ball, then north into it, dribbling it towards the courtyard's wall; the kick
  // (Left Ctrl held 8 frames, let go while dribbling) against the wall; west along the wall after
  // the ball that came back, and the pass to hero 1 (a short press with the cursor on it).
  return "10 key down Up\n"
         "26 key up Up\n"
         "30 key down Down\n"
         "30 key down Left\n"
         "40 key up Down\n"
         "52 key up Left\n"
         "60 key down Up\n"
         "76 key down LControl\n"
         "84 key up LControl\n"
         "85 key up Up\n"
         "115 key down Right\n"
         "136 key down LControl\n"
         "139 key up LControl\n"
         "150 key up Right\n";
}

}  // namespace sample
