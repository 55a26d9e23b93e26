#include "tools/samplegame/sample_chariot.h"
#include "tests/support/crumbly_zone_writer.h"
#include "tests/support/fx_writer.h"

#include <cstdio>

#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "tools/samplegame/cameras.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/hero_figures.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/sample_jump.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {

namespace {

constexpr std::uint32_t kChariotPass = 5;  // opaque
constexpr std::uint32_t kChariotNoSector = 0xFF;
constexpr std::uint32_t kChariotHidden = 0x4;
constexpr std::uint32_t kChariotPieces = 2;  // n: two pieces a slot
// Node offsets from kChariotFirstNode.
constexpr std::uint32_t kPieceNodes = 0, kZoneNodes = 12, kChariotBodies = 15, kTargetNodes = 19, kStrapNodes = 22,
                        kHorseNodes = 26, kReinNodes = 34;
// The horses run this far ahead of the harness's node, four abreast; the body stays behind them.
constexpr float kHorsesAhead = 3.4f;
constexpr float kHorseX[4] = {1.2f, 0.4f, -0.4f, -1.2f};
// A strap's box runs along its node's z from 0 to the chariot's strap model length (0.95).
constexpr float kStrapModelLength = 0.95f;
// The hot spots of a chariot's two traces: the yoke behind the horses (on the harness, spots 4 and
// 6) and the front of the body (spots 5 and 7), left and right.
constexpr float kHarnessStrapSpot[3] = {0.4f, 0.9f, kHorsesAhead - 1.3f};
constexpr float kBodyStrapSpot[3] = {0.4f, 0.8f, 0.9f};
// The reins run from the horses' withers (hot spots 40 and 41 on the harness, left and right) to
// the driver's hands; the driver stands in the body, sunk to the hips (the look's hot spots 43 and
// 44, one seat for every hero).
constexpr float kReinSpot[3] = {0.3f, 1.1f, kHorsesAhead - 0.6f};
constexpr float kSeatSpot[3] = {0.0f, 0.75f, -0.2f};
constexpr float kReinModelLength = 1.0f;
// A chariot's hot spots the sample writes: 0-7, then 40 and 41, then the seat.
constexpr std::uint32_t kChariotSpots = 11;
struct ChariotBox {
  float m_afAt[3];  // relative to the start point
  float m_afHalf[3];
  float m_fLift;
  std::uint8_t m_au8Colour[3];
  bool m_bHidden;
  float m_fAhead = 0.0f;  // the box's centre along the node's z
};

ChariotBox ChariotBoxOf(std::uint32_t i) {
  if (i < kZoneNodes) {  // slot i / 2, piece i % 2: a stretch of track 14 wide and 30 long
    const std::uint32_t piece = i % 2;
    const std::uint8_t shade = piece ? 150 : 120;
    return {{0.0f, 0.0f, 30.0f * static_cast<float>(i / 2)}, {7.0f, 0.01f, 14.9f}, -0.01f,
            {shade, static_cast<std::uint8_t>(shade - 20), static_cast<std::uint8_t>(shade - 50)}, false};
  }
  if (i < kChariotBodies) {
    const bool bonus = i >= kZoneNodes + 1;
    return bonus ? ChariotBox{{0.0f, 0.0f, 180.0f}, {0.6f, 0.6f, 0.6f}, 0.6f, {250, 210, 40}, true}
                 : ChariotBox{{0.0f, 0.0f, 180.0f}, {1.0f, 0.8f, 1.0f}, 0.8f, {110, 80, 60}, true};
  }
  if (i < kTargetNodes) {
    const std::uint32_t c = (i - kChariotBodies) / 2;
    const bool body = (i - kChariotBodies) % 2 == 1;
    const float x = c == 0 ? 3.0f : -3.0f;
    if (!body) return {{x, 0.0f, 0.0f}, {1.5f, 0.06f, 0.06f}, 0.9f, {70, 45, 25}, false, kHorsesAhead - 1.3f};  // the yoke
    return {{x, 0.0f, 0.0f}, {1.1f, 0.8f, 0.9f}, 0.8f, {static_cast<std::uint8_t>(c ? 220 : 50),
                                                          60, static_cast<std::uint8_t>(c ? 50 : 220)}, false};
  }
  if (i >= kReinNodes) {  // chariot (i - kReinNodes) / 2's left and right reins, placed by the chariot
    const float x = (i - kReinNodes) / 2 == 0 ? 3.0f : -3.0f;
    return {{x, 0.0f, 0.0f}, {0.03f, 0.03f, 0.5f * kReinModelLength}, 0.0f, {20, 15, 10}, false, 0.5f * kReinModelLength};
  }
  if (i >= kHorseNodes) {  // chariot (i - kHorseNodes) / 4's horses, attached at its harness's hot spots 0-3
    const float x = (i - kHorseNodes) / 4 == 0 ? 3.0f : -3.0f;
    const std::uint8_t shade = (i - kHorseNodes) % 2 ? 110 : 90;
    return {{x, 0.0f, kHorsesAhead}, {0.3f, 0.6f, 1.2f}, 0.6f,
            {shade, static_cast<std::uint8_t>(shade - 30), static_cast<std::uint8_t>(shade - 50)}, false};
  }
  if (i >= kStrapNodes) {  // chariot (i - kStrapNodes) / 2's left and right traces, placed by the chariot
    const float x = (i - kStrapNodes) / 2 == 0 ? 3.0f : -3.0f;
    return {{x, 0.0f, 0.0f}, {0.06f, 0.06f, 0.5f * kStrapModelLength}, 0.0f, {50, 30, 20}, false,
            0.5f * kStrapModelLength};
  }
  const std::uint8_t colours[3][3] = {{240, 240, 240}, {60, 220, 90}, {240, 120, 20}};
  const std::uint32_t t = i - kTargetNodes;
  return {{0.0f, 1.0f, 20.0f}, {0.4f, 0.4f, 0.4f}, 0.0f, {colours[t][0], colours[t][1], colours[t][2]}, true};
}

kwn::Bytes g_ChariotStreams[kChariotNodes];

kwn::Bytes WriteChariotBoxes() {
  for (std::uint32_t i = 0; i < kChariotNodes; ++i) {
    const ChariotBox box = ChariotBoxOf(i);
    const float offset[3] = {0.0f, box.m_fLift, box.m_fAhead};
    g_ChariotStreams[i] = box.m_fAhead != 0.0f ? ShadedBoxStreamAt(box.m_afHalf, offset, box.m_au8Colour)
                                               : ShadedBoxStream(box.m_afHalf, box.m_fLift, box.m_au8Colour);
    if (g_ChariotStreams[i].empty()) return {};
  }
  return g_ChariotStreams[0];
}

KwnObjectRef ChariotNodeRef(std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, kChariotFirstNode + i); }

void ChariotVector(kwn::KwnBytes& out, float x, float y, float z) { out.F32(x).F32(y).F32(z); }
void ChariotVector(kwn::KwnBytes& out, const float (&v)[3]) { out.F32(v[0]).F32(v[1]).F32(v[2]); }

// The race's camera: a free camera appended to the free cameras (a fixed track would look at the
// hero whatever the race sets).
std::uint32_t g_chariotCamera = 0;
// The race's sound list and each chariot's own (tones; AddSampleChariotRace).
KwnObjectRef g_chariotRaceSounds = kKwnNullRef;
KwnObjectRef g_chariotSounds[2] = {kKwnNullRef, kKwnNullRef};
// The drivers' animation set (hero_figures.h's chariot row), for every hero index.
KwnObjectRef g_chariotDrivers = kKwnNullRef;

// The race's emitters, each a particle node of its own started once a play: target 1's burst, the
// crash puffs (every frame a chariot stays crashed), the target hits, the damage puffs over the
// driver (effects 9-20, one node), the lash or obstacle hit and the wreck.
enum ChariotEmitter : std::uint32_t { kBurstEmitter, kCrashEmitter, kTargetHitEmitter, kDamageEmitter, kHitEmitter,
                                      kWreckEmitter, kChariotEmitters };
// Each emitter's puffs: particles per emission, speed, life and its bias, size at birth and at death,
// spread across and along the rise. A burst sends many quick, short-lived particles out every way
// at once; the crash a few a frame. Fast enough to leave the chariot's body, where they start.
SmokeShape ChariotEmitterShape(std::uint32_t emitter) {
  SmokeShape shape;
  auto puffs = [&shape](std::int32_t perEmission, float speed, float life, float lifeBias, float startSize,
                        float endSize, float spread, float spreadUp) {
    shape.m_i32PerEmission = perEmission;
    shape.m_fSpeed = speed;
    shape.m_fLife = life;
    shape.m_fLifeBias = lifeBias;
    shape.m_fStartSize = startSize;
    shape.m_fEndSize = endSize;
    shape.m_fSpread = spread;
    shape.m_fSpreadUp = spreadUp;
  };
  switch (emitter) {
    case kBurstEmitter: puffs(24, 4.0f, 0.6f, 0.15f, 0.3f, 0.1f, 1.0f, 0.6f); break;
    case kCrashEmitter: puffs(4, 4.0f, 0.6f, 0.1f, 0.5f, 1.3f, 0.6f, 0.0f); break;
    case kTargetHitEmitter: puffs(14, 3.0f, 0.4f, 0.1f, 0.2f, 0.5f, 1.0f, 0.5f); break;
    case kDamageEmitter: puffs(10, 3.0f, 0.5f, 0.1f, 0.35f, 0.8f, 0.8f, 0.3f); break;
    case kHitEmitter: puffs(16, 3.5f, 0.5f, 0.1f, 0.2f, 0.6f, 1.0f, 0.5f); break;
    default: puffs(30, 3.0f, 1.2f, 0.3f, 0.4f, 1.6f, 0.8f, 0.3f); break;  // the wreck
  }
  return shape;
}
kwn::Bytes g_ChariotEmitterChunks[kChariotEmitters];
KwnObjectRef g_chariotEmitterGeometries[kChariotEmitters] = {};
KwnObjectRef g_chariotEmitters[kChariotEmitters] = {};

kwn::Bytes WriteChariotEmitterChunks() {
  for (std::uint32_t e = 0; e < kChariotEmitters; ++e) {
    g_ChariotEmitterChunks[e] = SmokeAtomicChunk(ChariotEmitterShape(e));
    if (g_ChariotEmitterChunks[e].empty()) return {};
  }
  return kwn::Bytes{1};
}

kwn::Bytes ChariotRaceRecord() {
  const float* s = kChariotStart;
  kwn::KwnBytes b;
  // The hook: an owner sector the level never announces (the stage's preparation resets the race
  // and the chariots), the next awake hook (the first chariot).
  b.U32(0).U32(kChariotNoSector).Ref(ChariotRef(0)).NullRef().NullRef().NullRef();
  ChariotVector(b, kChariotStart);
  ChariotVector(b, kChariotEye);   // the fixed camera
  ChariotVector(b, kChariotLook);
  ChariotVector(b, s[0], s[1] + 4.0f, s[2] - 7.0f);  // the target camera: lower, closer
  ChariotVector(b, s[0], s[1] + 1.5f, s[2] + 12.0f);
  for (int band = 0; band < 3; ++band) {  // the leap bands: from the side the leap goes to
    const float side = band == 1 ? 9.0f : 6.0f;
    ChariotVector(b, -side, s[1] + 2.0f, s[2] + 2.0f);
    ChariotVector(b, side, s[1] + 2.0f, s[2] + 2.0f);
    ChariotVector(b, s[0], s[1] + 1.0f, s[2]);
    ChariotVector(b, s[0], s[1] + 1.0f, s[2]);
    b.F32(0.4f);
  }
  ChariotVector(b, 4.0f, s[1] + 3.0f, s[2] - 6.0f);  // the wreck camera per side (x from the body)
  ChariotVector(b, -4.0f, s[1] + 3.0f, s[2] - 6.0f);
  ChariotVector(b, 0.0f, 0.0f, 0.0f);
  ChariotVector(b, 0.0f, 0.0f, 0.0f);
  b.F32(1.5f);
  ChariotVector(b, s[0] + 6.0f, s[1] + 3.0f, s[2] + 16.0f);  // the end camera per winner
  ChariotVector(b, s[0] - 6.0f, s[1] + 3.0f, s[2] + 16.0f);
  ChariotVector(b, s[0], s[1] + 1.0f, s[2] + 4.0f);
  ChariotVector(b, s[0], s[1] + 1.0f, s[2] + 4.0f);
  b.F32(2.0f);
  // Slow motion, track speed, loop 2 to 7, spawns every 0.8 to 1.5 s, centre and edge chances.
  b.F32(0.4f).F32(40.0f).U32(2).U32(7).F32(0.8f).F32(1.5f).U8(50).U8(40);
  b.F32(0.0f).F32(3.0f).F32(3.5f).F32(1.5f);  // centre lane (where the chariots meet), side lane
  b.F32(1.0f).F32(2.0f);                      // obstacle half width, depth window
  b.F32(2.0f).F32(1.5f).F32(6.0f);            // flight amplitude, frequency, speed
  b.U8(24).F32(0.3f).F32(0.5f);               // burst: count, particle size, spread
  b.F32(1.0f).F32(0.8f).F32(1.0f);            // lash model length and time, target 1 scale
  b.F32(6.0f).F32(5.0f).F32(8.0f).F32(0.0f);  // throw speed, ceiling, fall speed, reserved
  b.F32(10.0f).F32(10.0f).F32(400.0f).F32(200.0f);  // time limit, wreck extra depth, fades
  b.NullRef().Ref(ChariotRef(0)).Ref(ChariotRef(1));
  b.U32(kChariotPieces);
  for (std::uint32_t slot = 0; slot < 6; ++slot) {
    for (std::uint32_t piece = 0; piece < kChariotPieces; ++piece) b.Ref(ChariotNodeRef(kPieceNodes + slot * 2 + piece));
    for (std::uint32_t piece = 0; piece < kChariotPieces; ++piece) b.NullRef();  // no collision meshes
  }
  const std::uint32_t sequence[8] = {0, 1, 0, 1, 1, 0, 1, 0};
  b.U32(8);
  for (std::uint32_t piece : sequence) b.U32(piece);
  b.U32(3);
  for (std::uint32_t zone = 0; zone < 3; ++zone) b.Ref(MakeKwnObjectRef(kFamilyHook, kCrumblyZoneClass, zone));
  b.NullRef().NullRef();  // target animation sets
  for (std::uint32_t t = 0; t < 3; ++t) b.Ref(ChariotNodeRef(kTargetNodes + t));
  b.Ref(MakeKwnObjectRef(kFamilyCamera, kFreeCameraClass, g_chariotCamera));
  for (int r = 0; r < 1 + 5; ++r) b.NullRef();  // no leap effect, no shakes
  b.Ref(g_chariotEmitters[kBurstEmitter]);
  for (std::uint32_t effect = 0; effect < 23; ++effect)
    b.Ref(effect == 3                  ? g_chariotEmitters[kCrashEmitter]
          : effect == 4 || effect == 5 ? g_chariotEmitters[kTargetHitEmitter]
          : effect >= 9 && effect <= 20 ? g_chariotEmitters[kDamageEmitter]
                                        : kKwnNullRef);
  for (int r = 0; r < 4; ++r) b.NullRef();  // no wheel effects
  b.Ref(g_chariotEmitters[kHitEmitter]).Ref(g_chariotEmitters[kWreckEmitter]);
  for (int r = 0; r < 8; ++r) b.NullRef();
  b.Ref(g_chariotRaceSounds);
  for (int list = 0; list < 7; ++list) b.U32(0);
  b.NullRef().F32(20.0f).F32(40.0f).F32(70.0f);
  return b.Take();
}

// Each chariot's hot spots 0 to 7 (the horses' places, the traces' ends), appended after the
// level's other hot spots.
KwnObjectRef g_chariotSpots[2][kChariotSpots] = {};
KwnObjectRef g_chariotNext = kKwnNullRef;

kwn::Bytes ChariotRecord(std::uint32_t player, KwnObjectRef next) {
  kwn::KwnBytes b;
  b.U32(0).U32(kChariotNoSector).Ref(next).NullRef().NullRef().NullRef();
  // Steer gain and rate, ram speed and rate, follow stiffness and damping, wheel spin, clash
  // speed, contact distance, minimum gap, dodge window, tilt limit and lift, leap pivot height,
  // push, clash push and shove factors, victory speed, wreck drifts.
  for (float f : {7.0f, 14.0f, 12.0f, 40.0f, 60.0f, 12.0f, 6.0f, 9.0f, 4.0f, 2.4f, 3.0f, 8.0f, 0.1f, 3.0f, 3.0f, 0.6f,
                  6.0f, 6.0f, 8.0f, 6.0f})
    b.F32(f);
  b.U8(2).U8(static_cast<std::uint8_t>(player)).U8(0);
  b.F32(0.0f).F32(200.0f).F32(120.0f).F32(1.0f);  // start depth, speed-line alphas, fade
  for (float d : {20.0f, 12.0f, 6.0f, 8.0f, 15.0f, 25.0f, 20.0f}) b.F32(d);
  b.F32(1.0f).F32(8.0f).F32(8.0f).F32(6.0f);  // shadow scale, push decays
  for (std::uint32_t level = 0; level < 3; ++level) {
    // Damage factors (easier for the player at level 0), delays, then the chances and the times.
    b.F32(0.6f + 0.3f * level).F32(0.5f).F32(1.0f).F32(0.0f);
    b.F32(0.8f).F32(1.0f).F32(0.6f).F32(1.5f - 0.4f * level).F32(0.3f).F32(0.8f).F32(0.5f).F32(0.0f);
    for (std::uint8_t chance : {0, 60, 50, 40, 30, 50, 60, 0, 30}) b.U8(static_cast<std::uint8_t>(chance + 10 * level));
    b.F32(1.0f).F32(1.5f).F32(3.0f).F32(1.0f).F32(0.0f).F32(3.0f).F32(0.5f).F32(1.0f).F32(40.0f);
  }
  b.Ref(ChariotRef(1 - player)).Ref(ChariotRaceRef());
  for (int r = 0; r < 5; ++r) b.NullRef();  // box harness and horses: no animation sets
  for (int r = 0; r < 12; ++r) b.Ref(g_chariotDrivers);
  // Node 1: the harness (the yoke); nodes 2-5 the horses; nodes 7 and 8: the left and right traces.
  for (std::uint32_t n = 0; n < 28; ++n)
    b.Ref(n == 1                ? ChariotNodeRef(kChariotBodies + 2 * player)
          : n >= 2 && n <= 5    ? ChariotNodeRef(kHorseNodes + 4 * player + (n - 2))
          : n == 7 || n == 8    ? ChariotNodeRef(kStrapNodes + 2 * player + (n - 7))
          : n == 18 || n == 19  ? ChariotNodeRef(kReinNodes + 2 * player + (n - 18))
                                : kKwnNullRef);
  for (int look = 0; look < 6; ++look) {
    b.Ref(ChariotNodeRef(kChariotBodies + 2 * player + 1));  // every look shows the one body
    b.NullRef().NullRef().NullRef();                         // no wheels, no body animations
    b.Ref(g_chariotSpots[player][10]).Ref(g_chariotSpots[player][10]);  // 43 and 44: the seat
    b.NullRef().NullRef().NullRef();
  }
  b.Ref(g_chariotSounds[player]).NullRef();  // sounds, no shadow node
  for (int r = 0; r < 42; ++r)
    b.Ref(r < 8 ? g_chariotSpots[player][r] : r == 40 || r == 41 ? g_chariotSpots[player][8 + (r - 40)] : kKwnNullRef);
  return b.Take();
}

// A whole crumbly zone record: the obstacle kind in its stored item, the look as its intact node.
kwn::Bytes ChariotZoneRecord(std::uint16_t kind, std::uint32_t node) {
  kwn::KwnBytes hook;
  hook.U32(0).U32(kChariotNoSector).NullRef().NullRef().NullRef().NullRef();
  kwn::CrumblyZoneSpec zone;
  zone.m_u16Kind = kind;
  zone.m_IntactNode = ChariotNodeRef(node);
  return kwn::CrumblyZoneRecord(hook.Take(), zone);
}

constexpr std::uint32_t kChariotSingleClass = 492;   // CKInputBlockSingleAction
constexpr std::uint32_t kChariotHotSpotClass = 173;  // family 12: CSGHotSpot
constexpr std::uint8_t kChariotPressOnly = 1u << 4;  // succeeds at the press, no release awaited

// A root single action of `player` on `action` that succeeds as soon as the action is on (again in
// every frame it stays on, as the chariot starts it again after each success).
kwn::Bytes ChariotPressRecord(std::uint16_t number, std::uint8_t player, std::uint32_t action) {
  kwn::KwnBytes out;
  out.U16(number).NullRef().U8(player).NullRef().NullRef();
  out.I32(-1).I32(-1).U8(kChariotPressOnly).U32(0);
  out.F32(0.0f).F32(1000.0f).F32(0.0f).F32(0.0f).NullRef().NullRef();
  out.U32(action).U8(128).U8(255);
  return out.Take();
}

}  // namespace

void AddSampleChariotBlocks(kwn::LevelFile& level, std::vector<KwnObjectRef>* roots) {
  std::vector<KwnObjectRef>& r = *roots;
  const std::uint32_t last = kChariotFirstRoot + 2 * 6 - 1;
  if (r.size() <= last) r.resize(last + 1, kKwnNullRef);
  for (std::uint8_t slot = 0; slot < 6; ++slot)
    for (std::uint8_t player = 0; player < 2; ++player) {
      const auto root = static_cast<std::uint16_t>(kChariotFirstRoot + 2 * slot + player);
      r[root] = MakeKwnObjectRef(kFamilyLogic, kChariotSingleClass,
                                 level.AppendCreated(kFamilyLogic, kChariotSingleClass,
                                                     ChariotPressRecord(root, player, kChariotBlockActions[slot])));
    }
}

bool AddSampleChariotProps(kwn::LevelFile& level, LevelDrawables* drawables) {
  const bool written = !WriteWithGraphicsEngine("chariot props", AttachSkinnedWriterPlugins, WriteChariotBoxes).empty();
  if (!written || drawables == nullptr || !LevelHasScene(level)) {
    std::fprintf(stderr, "samplegame: the chariot race's props could not be written\n");
    return false;
  }
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  if (nodes.m_InstanceData.size() != kChariotFirstNode) {
    std::fprintf(stderr, "samplegame: the chariot race's props are to start at plain node %u, not %zu\n",
                 kChariotFirstNode, nodes.m_InstanceData.size());
    return false;
  }
  const KwnObjectRef after = InsertAfterZoneNode(level, ChariotNodeRef(0));
  std::vector<kwn::Bytes> records = nodes.m_InstanceData;
  for (std::uint32_t i = 0; i < kChariotNodes; ++i) {
    const auto geometry = static_cast<std::uint32_t>(drawables->m_Geometries.size());
    const auto material = static_cast<std::uint32_t>(drawables->m_Materials.size());
    kwn::KwnBytes box;
    box.NullRef().NullRef().U32(kChariotPass);
    box.NullRef().Ref(SampleExtraMaterialRef(material)).NullRef().U32(0xFFFFFFFFu);
    box.U8(1).Append(g_ChariotStreams[i]).U8(1);
    drawables->m_Geometries.push_back(box.Take());
    drawables->m_Materials.push_back(kwn::KwnBytes().Ref(SampleExtraGeometryRef(geometry)).U32(0).F32(200.0f).Take());
    const ChariotBox prop = ChariotBoxOf(i);
    kwn::KwnBytes node;
    node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    node.F32(kChariotStart[0] + prop.m_afAt[0]).F32(kChariotStart[1] + prop.m_afAt[1]).F32(kChariotStart[2] + prop.m_afAt[2]);
    node.U32(0);
    node.Ref(SectorRootRef(0)).U32(prop.m_bHidden ? kChariotHidden : 0u).U8(255);
    node.Ref(i + 1 < kChariotNodes ? ChariotNodeRef(i + 1) : after).NullRef();
    node.Ref(SampleExtraGeometryRef(geometry)).F32(1.0f);
    records.push_back(node.Take());
  }
  const auto count = static_cast<std::uint16_t>(records.size());
  nodes = kwn::Created(count, count, records);
  return true;
}

void AddSampleChariot(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager, KwnObjectRef next) {
  g_chariotNext = next;
  level.Class(kFamilyHook, kChariotClass) = kwn::Created(2, 2, {ChariotRecord(0, ChariotRef(1)), ChariotRecord(1, next)});
  level.Class(kFamilyHook, kCrumblyZoneClass) = kwn::Created(
      3, 3, {ChariotZoneRecord(1, kZoneNodes), ChariotZoneRecord(2, kZoneNodes + 1), ChariotZoneRecord(2, kZoneNodes + 2)});
  manager.m_EventHooks[kChariotEventIndex] = ChariotRaceRef();
}

bool AddSampleChariotEmitterDrawables(kwn::LevelFile& level, LevelDrawables* drawables) {
  for (KwnObjectRef& geometry : g_chariotEmitterGeometries) geometry = kKwnNullRef;
  const bool written = !WriteWithGraphicsEngine("chariot emitters", AttachNodeFxWriterPlugins, WriteChariotEmitterChunks).empty();
  if (!written || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the chariot race's emitters could not be written\n");
    return false;
  }
  for (std::uint32_t e = 0; e < kChariotEmitters; ++e) {
    g_chariotEmitterGeometries[e] = AddEmitterGeometry(level, drawables, g_ChariotEmitterChunks[e]);
    g_ChariotEmitterChunks[e].clear();
  }
  return true;
}

void AddSampleChariotIcons(kwn::LevelFile& level) {
  for (std::uint32_t i = 0; i < kChariotIconNodes; ++i) level.AppendCreated(kFamilyLogic, kInputIconNodeClass, kwn::KwnBytes().NullRef().Take());
}

void AddSampleChariotRace(kwn::LevelFile& level) {
  kwn::ClassEntry& cameras = level.Class(kFamilyCamera, kFreeCameraClass);
  g_chariotCamera = static_cast<std::uint32_t>(cameras.m_InstanceData.size());
  AppendInstance(cameras, SampleCameraBaseFar(kChariotEye, kChariotLook, 150.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).Take());
  // The race's sounds: 0 the leap, 1-3 a released target 0-2, 4 the lash (looped on target 0), 5 a
  // lash hit, 6 a projectile hit, 7 the thrown target (looped on it), 8 its hit.
  g_chariotRaceSounds = AddToneSoundList(level, "chariot race sounds",
                                         {{330.0, 0.4f, 0.6f, false},
                                          {784.0, 0.15f, 0.5f, false},
                                          {880.0, 0.15f, 0.5f, false},
                                          {988.0, 0.15f, 0.5f, false},
                                          {262.0, 0.3f, 0.3f, true},
                                          {196.0, 0.2f, 0.7f, false},
                                          {523.0, 0.2f, 0.6f, false},
                                          {294.0, 0.3f, 0.3f, true},
                                          {147.0, 0.3f, 0.7f, false}});
  // A chariot's: 0 rolling (looped), 1 and 3 crash, 2 side contact, 4 landing, 5 target hit,
  // 6 wreck, 7 the wreck's creak (looped once wrecked).
  for (std::uint32_t player = 0; player < 2; ++player)
    g_chariotSounds[player] = AddToneSoundList(level, player == 0 ? "chariot 1 sounds" : "chariot 2 sounds",
                                               {{player == 0 ? 73.0 : 82.0, 0.5f, 0.15f, true},
                                                {131.0, 0.2f, 0.7f, false},
                                                {220.0, 0.1f, 0.4f, false},
                                                {117.0, 0.25f, 0.7f, false},
                                                {165.0, 0.2f, 0.6f, false},
                                                {659.0, 0.15f, 0.5f, false},
                                                {98.0, 0.6f, 0.8f, false},
                                                {110.0, 0.4f, 0.3f, true}});
  g_chariotDrivers = AddHeroAnimationSet(level, HeroChariotAnimationRow());
  // The emitters: particle nodes hung after sector 0's zone node, silent until the race plays them.
  if (g_chariotEmitterGeometries[0] != kKwnNullRef) {
    const auto first = static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kParticlesNodeClass).m_InstanceData.size());
    for (std::uint32_t e = 0; e < kChariotEmitters; ++e)
      g_chariotEmitters[e] = MakeKwnObjectRef(kFamilySceneNode, kParticlesNodeClass, first + e);
    const KwnObjectRef after = InsertAfterZoneNode(level, g_chariotEmitters[0]);
    for (std::uint32_t e = 0; e < kChariotEmitters; ++e)
      level.AppendCreated(kFamilySceneNode, kParticlesNodeClass,
                          ParticlesNodeRecord(kChariotStart, SectorRootRef(0), false,
                                              e + 1 < kChariotEmitters ? g_chariotEmitters[e + 1] : after,
                                              g_chariotEmitterGeometries[e]));
  }
  level.Class(kFamilyHook, kChariotRaceClass) = kwn::Created(1, 1, {ChariotRaceRecord()});
  // Hot spots 0-3 on the harness: the horses' places. The traces': spot 4 + 2 s on the harness,
  // 5 + 2 s on the body, s = 0 left (+x), 1 right.
  // Spots 8 and 9 (the chariot's 40 and 41): the reins' ends on the harness; spot 10 the seat.
  for (std::uint32_t player = 0; player < 2; ++player)
    for (std::uint32_t spot = 0; spot < kChariotSpots; ++spot) {
      const bool onBody = (spot >= 4 && spot < 8 && spot % 2 == 1) || spot == 10;
      const float* at = spot >= 8 ? (spot == 10 ? kSeatSpot : kReinSpot) : onBody ? kBodyStrapSpot : kHarnessStrapSpot;
      const bool left = spot >= 8 ? spot == 8 : spot < 6;
      const float point[3] = {spot < 4 ? kHorseX[spot] : spot == 10 ? at[0] : left ? at[0] : -at[0], spot < 4 ? 0.0f : at[1],
                              spot < 4 ? kHorsesAhead : at[2]};
      kwn::KwnBytes record;
      record.Ref(ChariotNodeRef(kChariotBodies + 2 * player + (onBody ? 1 : 0))).U8(255);
      record.F32(point[0]).F32(point[1]).F32(point[2]).F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);
      g_chariotSpots[player][spot] =
          MakeKwnObjectRef(kFamilyLogic, kChariotHotSpotClass,
                           level.AppendCreated(kFamilyLogic, kChariotHotSpotClass, record.Take()));
    }
  level.Class(kFamilyHook, kChariotClass) =
      kwn::Created(2, 2, {ChariotRecord(0, ChariotRef(1)), ChariotRecord(1, g_chariotNext)});
}

}  // namespace sample
