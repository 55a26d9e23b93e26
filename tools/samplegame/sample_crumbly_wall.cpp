#include "tools/samplegame/sample_crumbly_wall.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/support/bonus_kwn_writer.h"
#include "tests/support/crumbly_zone_writer.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/collision.h"
#include "tools/samplegame/coins.h"
#include "tools/samplegame/contact_pair.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/hero_volumes.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/sample_crumbling_ledge.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kCrumblyWallPass = 5;                 // opaque
constexpr std::uint32_t kCrumblyWallScrapClass = 77;          // family 12: CKProjectileTypeScrap
constexpr std::uint32_t kCrumblyWallAccessorClass = 120;      // family 12: CKProjectileAccessor
constexpr std::uint32_t kCrumblyWallExplosionClass = 106;     // family 12: CKExplosionFxData
constexpr std::uint32_t kCrumblyWallProjectileService = 13;   // family 1: CKSrvProjectiles
constexpr std::uint32_t kCrumblyWallHiddenNode = 0x4;
constexpr float kCrumblyWallHalfThickness = 0.3f;
constexpr float kCrumblyWallPieceRadius = 1.6f;
constexpr float kCrumblyWallRubbleHalf = 0.16f;
// Hook word: eight pieces of debris (bits 3-8), the crumble's dust from its own particle node
// (mode 1, bits 24-25).
constexpr std::uint32_t kCrumblyWallHookWord = kCrumblyWallRubblePieces << 3 | 1u << 24;
// Strong hits of heroes 0, 1 and 2 count.
constexpr std::uint32_t kCrumblyWallHeroMask = 0x7;
// Rubble: bounce, spin, fade and the ground test; 2.5 +- 0.3 s, fading over the last 0.5 s.
constexpr std::uint32_t kCrumblyWallRubbleFlags = 0x1 | 0x2 | 0x40 | 0x80;

// The wall, the pile it leaves and a piece of rubble: half sizes, centre height, colour.
struct CrumblyWallBox {
  float m_afHalf[3];
  float m_fLift;
  std::uint8_t m_au8Colour[3];
};
constexpr CrumblyWallBox kCrumblyWallBoxes[3] = {
    {{kCrumblyWallHalfWidth, kCrumblyWallHeight / 2.0f, kCrumblyWallHalfThickness}, kCrumblyWallHeight / 2.0f,
     {170, 150, 120}},
    {{kCrumblyWallHalfWidth + 0.2f, 0.25f, 0.9f}, 0.25f, {120, 105, 85}},
    {{kCrumblyWallRubbleHalf, kCrumblyWallRubbleHalf, kCrumblyWallRubbleHalf}, 0.0f, {150, 125, 95}},
};

kwn::Bytes g_CrumblyWallStreams[3];
kwn::Bytes g_CrumblyWallDustChunk;
KwnObjectRef g_crumblyWallDustGeometry = kKwnNullRef;
std::uint32_t g_crumblyWallGeometries[3] = {};
bool g_crumblyWallDrawn = false;
std::uint32_t g_crumblyWallZone = 0;

kwn::Bytes WriteCrumblyWallBoxes() {
  for (std::uint32_t i = 0; i < 3; ++i) {
    const CrumblyWallBox& box = kCrumblyWallBoxes[i];
    g_CrumblyWallStreams[i] = ShadedBoxStream(box.m_afHalf, box.m_fLift, box.m_au8Colour);
    if (g_CrumblyWallStreams[i].empty()) return {};
  }
  return g_CrumblyWallStreams[0];
}

kwn::Bytes WriteCrumblyWallDust() {
  // One burst of large brown puffs thrown out every way from the wall's lower half.
  SmokeShape dust;
  dust.m_i32PerEmission = 16;
  dust.m_i32MaxParticles = 48;
  dust.m_fSpeed = 2.0f;
  dust.m_fLife = 1.4f;
  dust.m_fLifeBias = 0.3f;
  dust.m_fStartSize = 0.45f;
  dust.m_fEndSize = 1.2f;
  dust.m_fSpread = 1.0f;
  dust.m_fSpreadUp = 0.4f;
  dust.m_fBirthHeight = 1.0f;
  const float start[4] = {175, 150, 115, 230}, end[4] = {140, 125, 100, 0};
  for (int i = 0; i < 4; ++i) dust.m_afStartColour[i] = start[i], dust.m_afEndColour[i] = end[i];
  g_CrumblyWallDustChunk = SmokeAtomicChunk(dust);
  return g_CrumblyWallDustChunk.empty() ? kwn::Bytes{} : kwn::Bytes{1};
}

// The piece volume: a sphere outside the scene (the zone hangs it under its node), owned by the zone.
kwn::Bytes CrumblyWallPieceRecord(KwnObjectRef zone) {
  kwn::KwnBytes out;
  out.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  out.F32(0).F32(0).F32(0).U32(0);
  out.NullRef().U32(0).U8(255).NullRef();
  out.U8(0).U8(0).U16(0).F32(kCrumblyWallPieceRadius).Ref(zone);
  return out.Take();
}

}  // namespace

kwn::MeshRecord ZonesStripGround() {
  return SampleGroundRect(kZonesStripX0, kZonesStripZ0, kZonesStripX1, kZonesStripZ1, 0.0f, 0);
}

bool AddSampleCrumblyWallDrawables(kwn::LevelFile& level, LevelDrawables* drawables) {
  g_crumblyWallDrawn = false;
  g_crumblyWallDustGeometry = kKwnNullRef;
  const bool written = !WriteWithGraphicsEngine("crumbly wall", AttachSkinnedWriterPlugins, WriteCrumblyWallBoxes).empty();
  const bool dust = !WriteWithGraphicsEngine("crumbly wall dust", AttachNodeFxWriterPlugins, WriteCrumblyWallDust).empty();
  if (!written || !dust || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the crumbly wall's boxes or dust could not be written\n");
    return false;
  }
  g_crumblyWallDustGeometry = AddEmitterGeometry(level, drawables, g_CrumblyWallDustChunk);
  g_CrumblyWallDustChunk.clear();
  for (std::uint32_t i = 0; i < 3; ++i) {
    g_crumblyWallGeometries[i] = AddStreamDrawable(drawables, kCrumblyWallPass, g_CrumblyWallStreams[i]);
    g_CrumblyWallStreams[i].clear();
  }
  g_crumblyWallDrawn = true;
  return true;
}

std::uint32_t CrumblyWallZoneIndex() { return g_crumblyWallZone; }

bool AddSampleCrumblyWall(kwn::LevelFile& level) {
  kwn::ClassEntry& ledges = level.Class(kFamilyHook, kLedgeHookClass);
  kwn::ClassEntry& service = level.Class(kFamilyService, kCrumblyWallProjectileService);
  if (!g_crumblyWallDrawn || g_crumblyWallDustGeometry == kKwnNullRef || !LevelHasScene(level) || ledges.m_InstanceData.empty() ||
      ledges.m_InstanceData[0].size() < 12 || service.m_InstanceData.size() != 1 ||
      service.m_InstanceData[0].empty() || service.m_InstanceData[0][0] == 0xFF) {
    std::fprintf(stderr, "samplegame: the crumbly wall has no boxes, scene, crumbling ledge or projectile service\n");
    return false;
  }
  kwn::ClassEntry& zones = level.Class(kFamilyHook, kCrumblyZoneHookClass);
  g_crumblyWallZone = static_cast<std::uint32_t>(zones.m_InstanceData.size());
  const KwnObjectRef zone = MakeKwnObjectRef(kFamilyHook, kCrumblyZoneHookClass, g_crumblyWallZone);

  // The nodes: the hook's node at the wall's foot, the wall and the pile its children; the
  // rubble pieces after it in sector 0's child list.
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  const auto first = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const auto node = [first](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first + i); };
  const KwnObjectRef after = InsertAfterZoneNode(level, node(0));
  const auto add = [&nodes](float x, float z, KwnObjectRef parent, KwnObjectRef next, KwnObjectRef child,
                            KwnObjectRef geometry, std::uint32_t flags) {
    // Matrix, parent, flags, no bone, next sibling, first child, geometry, culling distance.
    kwn::KwnBytes record;
    record.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    record.F32(x).F32(0.0f).F32(z).U32(0);
    record.Ref(parent).U32(flags).U8(255).Ref(next).Ref(child).Ref(geometry).F32(1.0f);
    AppendInstance(nodes, record.Take());
  };
  constexpr std::uint32_t kRubble = 3;
  add(kCrumblyWallX, kCrumblyWallZ, SectorRootRef(0), node(kRubble), node(1), kKwnNullRef, 0);
  add(0.0f, 0.0f, node(0), node(2), kKwnNullRef, SampleExtraGeometryRef(g_crumblyWallGeometries[0]), 0);
  add(0.0f, 0.0f, node(0), kKwnNullRef, kKwnNullRef, SampleExtraGeometryRef(g_crumblyWallGeometries[1]),
      kCrumblyWallHiddenNode);
  // The dust burst's particle node stands at the wall's foot after the rubble.
  const KwnObjectRef dust = MakeKwnObjectRef(
      kFamilySceneNode, kParticlesNodeClass,
      static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kParticlesNodeClass).m_InstanceData.size()));
  std::vector<KwnObjectRef> rubbleNodes;
  for (std::uint32_t i = 0; i < kCrumblyWallRubblePieces; ++i) {
    const bool last = i + 1 == kCrumblyWallRubblePieces;
    rubbleNodes.push_back(node(kRubble + i));
    add(kCrumblyWallX, kCrumblyWallZ, SectorRootRef(0), last ? dust : node(kRubble + i + 1), kKwnNullRef,
        SampleExtraGeometryRef(g_crumblyWallGeometries[2]), kCrumblyWallHiddenNode);
  }
  constexpr float kDustAt[3] = {kCrumblyWallX, 0.0f, kCrumblyWallZ};
  level.AppendCreated(kFamilySceneNode, kParticlesNodeClass,
                      ParticlesNodeRecord(kDustAt, SectorRootRef(0), false, after, g_crumblyWallDustGeometry));

  // The rubble: a scrap type of its own with drawn pieces, named by an accessor and listed by the
  // projectile service after the level's other types.
  kwn::KwnBytes rubble;
  rubble.U8(static_cast<std::uint8_t>(kCrumblyWallRubblePieces)).U32(kCrumblyWallRubbleFlags);
  rubble.F32(9.8f).F32(0.35f).F32(2.5f).F32(5.0f).F32(kCrumblyWallRubbleHalf).F32(0.3f).F32(0.5f).F32(5.0f);
  rubble.F32(0.7f).F32(1.3f);
  for (const KwnObjectRef piece : rubbleNodes) rubble.Ref(piece);
  rubble.NullRef().NullRef();  // release and flight particles
  const KwnObjectRef rubbleType =
      Logic(kCrumblyWallScrapClass, level.AppendCreated(kFamilyLogic, kCrumblyWallScrapClass, rubble.Take()));
  const KwnObjectRef debris = Logic(
      kCrumblyWallAccessorClass,
      level.AppendCreated(kFamilyLogic, kCrumblyWallAccessorClass, kwn::KwnBytes().Ref(rubbleType).Take()));
  kwn::Bytes& types = service.m_InstanceData[0];
  ++types[0];
  const kwn::Bytes typeRef = kwn::KwnBytes().Ref(rubbleType).Take();
  types.insert(types.end(), typeRef.begin(), typeRef.end());

  // The piece volume, its owner and the heroes' attack spheres against it.
  const KwnObjectRef piece = MakeKwnObjectRef(
      kFamilySceneNode, kContactSphereClass,
      level.AppendCreated(kFamilySceneNode, kContactSphereClass, CrumblyWallPieceRecord(zone)));
  const std::uint16_t owner = AddSampleVolumeOwner(level, zone);
  if (owner == 0xFFFF || !AddHeroAttackPairs(level, {piece}, owner)) {
    std::fprintf(stderr, "samplegame: the crumbly wall's piece volume has no pairs\n");
    return false;
  }

  // A coin for the hero, and the level's explosion (the last explosion data) at the crumble.
  const KwnObjectRef coin = MakeKwnObjectRef(
      kFamilyComponent, kBonusDataClass,
      level.AppendCreated(kFamilyComponent, kBonusDataClass, kwn::BonusDataRecord({{kCoinBonusKey, 1, 1, 0}}, 0.0f, 0)));
  const kwn::ClassEntry& explosions = level.Class(kFamilyLogic, kCrumblyWallExplosionClass);
  const KwnObjectRef explosion =
      explosions.m_u16Created > 0 ? Logic(kCrumblyWallExplosionClass, explosions.m_u16Created - 1u) : kKwnNullRef;

  // The zone takes the ledge's place in the awake chain and the ledge's follower as its own.
  kwn::Bytes& ledge = ledges.m_InstanceData[0];
  KwnObjectRef next = kKwnNullRef;
  std::memcpy(&next, ledge.data() + 8, sizeof next);
  const kwn::Bytes link = kwn::KwnBytes().Ref(zone).Take();
  std::memcpy(ledge.data() + 8, link.data(), link.size());

  kwn::CrumblyZoneSpec wall;
  wall.m_IntactNode = node(1);
  wall.m_CrumbledNode = node(2);
  wall.m_DebrisLauncher = debris;
  wall.m_fDebrisSpeed = 4.0f;
  wall.m_DebrisHalf = {kCrumblyWallHalfWidth * 0.8f, kCrumblyWallHeight * 0.35f, kCrumblyWallHalfThickness};
  wall.m_DebrisCentre = {0.0f, kCrumblyWallHeight / 2.0f, 0.0f};
  // Up and apart, most out of the wall's north face (its node's at axis is world +z), some
  // out of its south face.
  wall.m_DebrisBase = {0.0f, 2.4f, 0.3f};
  wall.m_DebrisSpread = {1.5f, 0.6f, 1.4f};
  // Each blow jitters it (mode 0) for 0.35 s.
  wall.m_fJitterAmplitude = 0.06f;
  wall.m_fShakeDuration = 0.35f;
  wall.m_fJitterSpeed = 1.5f;
  wall.m_u32StrongMask = kCrumblyWallHeroMask;
  wall.m_u16MaxHitPoints = kCrumblyWallHitPoints;
  wall.m_u16StrongDamage = 1;
  wall.m_u16WeakDamage = 1;
  wall.m_Bonus = coin;
  wall.m_Pieces = {{piece, {0.0f, kCrumblyWallHeight / 2.0f, 0.0f}}};
  wall.m_CrumbleFx = explosion;
  wall.m_CrumbleDust = dust;
  const kwn::Bytes hook = kwn::HookRecord({kCrumblyWallHookWord, 0, next}, kKwnNullRef, kKwnNullRef, node(0));
  AppendInstance(zones, kwn::CrumblyZoneRecord(hook, wall));
  return true;
}

const char* ZonesScript() {
  // Hero 0 walks about 0.096 a frame: 16 west from its start at x = -50 to the wall, 24 back east.
  return
      // West along the walk line to the wall, then south to its north face.
      "20 key down Right\n"
      "195 key up Right\n"
      "200 key down Down\n"
      "222 key up Down\n"
      // Two blows.
      "260 key down LControl\n"
      "262 key up LControl\n"
      "320 key down LControl\n"
      "322 key up LControl\n"
      // Back north to the walk line and east to below the crumbling ledge.
      "400 key down Up\n"
      "422 key up Up\n"
      "430 key down Left\n"
      "680 key up Left\n"
      // South to the wall and a jump at it: the hero catches the ledge's top.
      "690 key down Down\n"
      "750 key down Space\n"
      "751 key up Space\n"
      "790 key up Down\n";
  // Then it hangs until the ledge falls, drops, and the ledge comes back 5 s later.
}

}  // namespace sample
