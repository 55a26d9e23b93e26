/*
 * Builds a smoking chimney for the level in two stages that share file-level state. The first
 * stage runs the graphics engine to write the box and smoke streams, then turns them into
 * drawables and keeps the resulting geometry refs. The second stage places nodes over those refs
 * and wires a repeating time counter to a trigger that sends the smoke's data object its marker
 * again. The second stage refuses to run until the first has succeeded. Objects name one another
 * by class and index, so the order of appending decides whether the refs are right.
 */
#include "tools/samplegame/chimney.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "tests/support/fx_writer.h"
#include "tests/support/logic_kwn_writer.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/cinematic.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/logic.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr const char* kChimneySmokePicture = "chimneysmoke";
constexpr std::uint32_t kChimneyPass = 5;  // opaque
constexpr std::uint8_t kChimneyColour[3] = {45, 40, 40};
constexpr std::uint32_t kChimneyEmitters = kChimneyEffectNodes + 1;  // the effect nodes', the component's
constexpr std::uint32_t kChimneyAddressClamp = 3;

// The writer callbacks take no arguments, so they leave their streams here for
// AddSampleChimneyDrawables to collect.
kwn::Bytes g_ChimneyBox;
kwn::Bytes g_ChimneySmoke;
kwn::Bytes g_ChimneyPicture;
KwnObjectRef g_chimneyGeometry = kKwnNullRef;
KwnObjectRef g_chimneyEmitters[kChimneyEmitters] = {};
// Set once the geometry refs above are valid; AddSampleChimney tests it before using them.
bool g_chimneyDrawn = false;

kwn::Bytes WriteChimneyBox() {
  g_ChimneyBox = ShadedBoxStream(kChimneyHalf, kChimneyHalf[1], kChimneyColour);
  return g_ChimneyBox;
}

// A soft, lumpy puff: white, its alpha falling off from the middle.
void ChimneySmokePixel(int x, int y, std::uint8_t* p) {
  // The centre 15.5 is the middle of pixels 0 to 31, so dx and dy stay within about -0.97 to 0.97
  // over that range.
  const float dx = (static_cast<float>(x) - 15.5f) / 16.0f, dy = (static_cast<float>(y) - 15.5f) / 16.0f;
  const float r = std::sqrt(dx * dx + dy * dy);
  // The sine and cosine product lies in -1 to 1, which keeps this factor between 0.6 and 1.0: it
  // can thin the puff but never push alpha above 1.
  const float lumps = 0.8f + 0.2f * std::sin(7.0f * dx + 2.0f) * std::cos(6.0f * dy - 1.0f);
  // Alpha reaches zero at radius 1, so the picture's corners are fully transparent. At r = 0.5
  // with lumps = 1, a = 0.25 and the stored byte is 63.
  const float a = r >= 1.0f ? 0.0f : (1.0f - r) * (1.0f - r) * lumps;
  p[0] = p[1] = p[2] = 255;
  p[3] = static_cast<std::uint8_t>(std::fmin(255.0f, 255.0f * a));
}

kwn::Bytes WriteChimneySmoke() {
  // Dark puffs rising straight up, paling as they thin out.
  SmokeShape smoke;
  smoke.m_fSpeed = 0.7f;
  smoke.m_fLife = 3.0f;
  smoke.m_fLifeBias = 0.4f;
  smoke.m_fStartSize = 0.3f;
  smoke.m_fEndSize = 1.3f;
  smoke.m_fSpread = 0.12f;
  const float start[4] = {70, 66, 66, 230}, end[4] = {160, 158, 160, 0};
  std::memcpy(smoke.m_afStartColour, start, sizeof start);
  std::memcpy(smoke.m_afEndColour, end, sizeof end);
  smoke.m_pPicture = kChimneySmokePicture;
  g_ChimneySmoke = SmokeAtomicChunk(smoke);
  g_ChimneyPicture = PictureEntry(kChimneySmokePicture, kChimneyAddressClamp, ChimneySmokePixel);
  // Two streams come out but one value is returned, so a single dummy byte reports success, and an
  // empty result means that either stream is missing.
  return g_ChimneySmoke.empty() || g_ChimneyPicture.empty() ? kwn::Bytes{} : kwn::Bytes{1};
}

// These refs are built from numbers alone, so a node can be named before its record is appended.
KwnObjectRef PlainNode(std::uint32_t index) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, index); }
KwnObjectRef ParticleNode(std::uint32_t index) {
  return MakeKwnObjectRef(kFamilySceneNode, kParticlesNodeClass, index);
}

}  // namespace

KwnObjectRef ChimneyTimeCounterRef() { return MakeKwnObjectRef(kFamilyLogic, kTimeCounterClass, kChimneyTimeCounter); }

bool AddSampleChimneyDrawables(kwn::LevelFile& level, LevelDrawables* drawables) {
  // Cleared first, so that a failed second call does not leave an earlier success standing.
  g_chimneyDrawn = false;
  const bool box = !WriteWithGraphicsEngine("chimney", AttachSkinnedWriterPlugins, WriteChimneyBox).empty();
  const bool smoke = !WriteWithGraphicsEngine("chimney smoke", AttachNodeFxWriterPlugins, WriteChimneySmoke).empty();
  if (!box || !smoke || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the chimney could not be written\n");
    return false;
  }
  // Both indices are taken before either push, because the geometry record names the material and
  // the material record names the geometry.
  const auto geometry = static_cast<std::uint32_t>(drawables->m_Geometries.size());
  const auto material = static_cast<std::uint32_t>(drawables->m_Materials.size());
  kwn::KwnBytes record;
  record.NullRef().NullRef().U32(kChimneyPass);  // no parent, unlit
  record.NullRef().Ref(SampleExtraMaterialRef(material)).NullRef().U32(0xFFFFFFFFu);
  record.U8(1).Append(g_ChimneyBox).U8(1);
  drawables->m_Geometries.push_back(record.Take());
  drawables->m_Materials.push_back(kwn::KwnBytes().Ref(SampleExtraGeometryRef(geometry)).U32(0).F32(50.0f).Take());
  g_chimneyGeometry = SampleExtraGeometryRef(geometry);
  drawables->m_Pictures.push_back(std::move(g_ChimneyPicture));
  // Three emitter geometries are made from the one smoke chunk, so the chunk must survive until
  // this loop ends.
  for (KwnObjectRef& emitter : g_chimneyEmitters) emitter = AddEmitterGeometry(level, drawables, g_ChimneySmoke);
  g_ChimneyBox.clear();
  g_ChimneySmoke.clear();
  g_ChimneyPicture.clear();
  g_chimneyDrawn = true;
  return true;
}

bool AddSampleChimney(kwn::LevelFile& level) {
  if (!g_chimneyDrawn) {
    std::fprintf(stderr, "samplegame: the chimney has no drawables\n");
    return false;
  }
  kwn::ClassEntry& triggers = level.Class(kFamilyLogic, kTriggerClass);
  kwn::ClassEntry& counters = level.Class(kFamilyLogic, kTimeCounterClass);
  // Other records name this trigger and counter by fixed number, so the counts must match exactly.
  // The test comes before anything is appended.
  if (triggers.m_u16Created != kChimneyTrigger || counters.m_u16Created != kChimneyTimeCounter) {
    std::fprintf(stderr, "samplegame: the chimney's trigger and counter expect numbers %u and %u, not %u and %u\n",
                 kChimneyTrigger, kChimneyTimeCounter, triggers.m_u16Created, counters.m_u16Created);
    return false;
  }

  // Sector 0's children after the zone node: the chimney, then the three particle nodes (at the
  // origin, idle until the effect places them).
  kwn::ClassEntry& plain = level.Class(kFamilySceneNode, kSceneNodeClass);
  // The current instance count is the index the next node will get; no other plain node may be
  // appended before the box's record.
  const auto box = static_cast<std::uint32_t>(plain.m_InstanceData.size());
  const auto firstEmitter =
      static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kParticlesNodeClass).m_InstanceData.size());
  const KwnObjectRef after = InsertAfterZoneNode(level, PlainNode(box));
  kwn::KwnBytes node;
  // An identity rotation, three floats and a zero word per row, followed by the position row.
  node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  node.F32(kChimneyAt[0]).F32(kChimneyAt[1]).F32(kChimneyAt[2]).U32(0);
  node.Ref(SectorRootRef(0)).U32(0).U8(255).Ref(ParticleNode(firstEmitter)).NullRef().Ref(g_chimneyGeometry).F32(1.0f);
  AppendInstance(plain, node.Take());
  constexpr float kOrigin[3] = {0.0f, 0.0f, 0.0f};
  // The sibling chain runs box, first, second, third particle node, then the node kept in `after`.
  // With i = 2 the test 3 < 3 fails, so the last one rejoins the old list.
  for (std::uint32_t i = 0; i < kChimneyEmitters; ++i)
    level.AppendCreated(kFamilySceneNode, kParticlesNodeClass,
                        ParticlesNodeRecord(kOrigin, SectorRootRef(0), false,
                                            i + 1 < kChimneyEmitters ? ParticleNode(firstEmitter + i + 1) : after,
                                            g_chimneyEmitters[i]));

  // The effect nodes (their scene object and emitter: a particle node each), the component over
  // the third, the data and the marker on the chimney's top (no turn: the quaternion (0, 0, 0, 1)).
  for (std::uint32_t i = 0; i < kChimneyEffectNodes; ++i)
    level.AppendCreated(kFamilyLogic, kParticlesEffectNodeClass,
                        kwn::KwnBytes().Ref(ParticleNode(firstEmitter + i)).Ref(ParticleNode(firstEmitter + i)).Take());
  level.AppendCreated(kFamilyComponent, kParticlesCpntClass,
                      kwn::KwnBytes().Ref(ParticleNode(firstEmitter + kChimneyEffectNodes)).Take());
  level.AppendCreated(kFamilyLogic, kParticlesEffectDataClass,
                      [] {
                        kwn::KwnBytes data;
                        kwn::FxDataHead(data, 0).F32(kChimneySmokeSeconds).U8(kChimneySmokeOptions);
                        return data.Take();
                      }());
  // The top works out at (-3.3, -1.4, 9.0): the foot's height -2.8 plus twice the half height 0.7.
  level.AppendCreated(kFamilyLogic, kMarkerBeaconClass,
                      kwn::KwnBytes().F32(kChimneyTop[0]).F32(kChimneyTop[1]).F32(kChimneyTop[2])
                          .F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f).Take());

  // The lap: a 4-second counter without a loop limit, its event sticky (it fires in the counter
  // service's update), tested against true by the trigger that places the smoke again.
  kwn::ClassEntry& compared = level.Class(kFamilyLogic, kComparedClass);
  kwn::ClassEntry& comparators = level.Class(kFamilyLogic, kComparatorClass);
  // Read before the appends below, since the counter's record names the compared value ahead of
  // its creation.
  const std::uint32_t value = compared.m_u16Created, comparator = comparators.m_u16Created;
  // The event goes in the first list with a loop limit of 0, whereas the intro's counter, limited
  // to 1, puts its event in the second.
  AppendInstance(counters, kwn::TimeCounterRecord(kChimneySmokeSeconds, 0, {Logic(kComparedClass, value)}, {}));
  std::vector<KwnObjectRef> times;
  for (std::uint32_t i = 0; i < counters.m_u16Created; ++i) times.push_back(Logic(kTimeCounterClass, i));
  // This replaces the service record that AddSampleIntro wrote with two counters, so it must run
  // after that call and after the new counter is appended. The list then holds counters 0, 1 and
  // 2.
  level.Class(kFamilyService, kCounterServiceClass) =
      kwn::Fetched(1, {kwn::CounterServiceRecord({IntegerCounterRef()}, times)});
  constexpr std::uint8_t kSticky = 3;
  AppendInstance(compared, kwn::KwnBytes().U32(2 << 2).U8(kSticky).Ref(Logic(kTriggerClass, kChimneyTrigger)).Take());
  // Compared value 1 is the constant true that the intro's comparators use as well.
  AppendInstance(comparators,
                 kwn::KwnBytes().U32(kOpEqual).Ref(Logic(kComparedClass, value)).Ref(Logic(kComparedClass, 1)).Take());
  constexpr std::uint16_t kMsgPlace = 0x1B00;
  // The count check at the top makes this trigger number kChimneyTrigger, which the compared value
  // already names. Its one action passes the marker as an object argument, and the closing 0 is
  // the intro triggers' every-frame flag, left off because an event drives it.
  AppendInstance(triggers, kwn::KwnBytes()
                               .U32(0)
                               .Ref(Logic(kComparatorClass, comparator))
                               .U32(1)
                               .Ref(ChimneyDataRef())
                               .U16(kMsgPlace)
                               .U32(kActionObject)
                               .Ref(ChimneyMarkerRef())
                               .U8(0)
                               .Take());
  return true;
}

}  // namespace sample
