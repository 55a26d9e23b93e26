#include "tools/samplegame/sample_bar.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/support/bonus_kwn_writer.h"
#include "tests/support/collision_writer.h"
#include "tests/support/fx_writer.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/coins.h"
#include "tools/samplegame/collision.h"
#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/hero_volumes.h"
#include "tools/samplegame/sample_fight.h"
#include "tools/samplegame/lights.h"
#include "tools/samplegame/logic.h"
#include "tools/samplegame/pressure_plate.h"
#include "tools/samplegame/sample_jump.h"
#include "tools/samplegame/slab.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kBarPass = 5;            // opaque
constexpr std::uint32_t kBarSphereClass = 14;    // family 11: CKBoundingSphere
constexpr std::uint8_t kBarSelfReporting = 0x80;  // the volume keeps its contact reports
constexpr std::uint32_t kBarNone = 0xFFFFFFFFu;
constexpr std::uint16_t kBarGateOpen = 0x996;  // the door's open message

// The area's plain nodes: where each stands (its box's centre x and z, y 0 unless it hangs), its
// parent among them (kBarNone: sector 0's root) and its box (centre offset over the node, half
// size, colour; a zero half size: no box).
struct BarNodeSpec {
  float m_afAt[3];
  std::uint32_t m_u32Parent;
  float m_afOffset[3];
  float m_afHalf[3];
  std::uint8_t m_au8Colour[3];
};
enum : std::uint32_t {
  kBarNodeWest, kBarNodeSouth, kBarNodeNorth, kBarNodeEast, kBarNodePit, kBarNodePitWall0 = kBarNodePit + 1,
  kBarNodeBeam = kBarNodePitWall0 + 4, kBarNodePostSouth,
  kBarNodePostNorth, kBarNodeOrientation, kBarNodeRope, kBarNodeBar, kBarNodeDistributor, kBarNodeItem0,
  kBarNodeZone = kBarNodeItem0 + kDistributorItems, kBarNodeGate, kBarNodeLeafA, kBarNodeLeafB, kBarNodeCount
};
constexpr float kBarFloorY = -0.01f;
constexpr BarNodeSpec kBarNodes[kBarNodeCount] = {
    {{48.0f, 0.0f, -16.0f}, kBarNone, {0.0f, kBarFloorY, 0.0f}, {4.0f, 0.01f, 8.0f}, {150, 145, 130}},
    {{55.0f, 0.0f, -22.0f}, kBarNone, {0.0f, kBarFloorY, 0.0f}, {3.0f, 0.01f, 2.0f}, {145, 140, 125}},
    {{55.0f, 0.0f, -10.0f}, kBarNone, {0.0f, kBarFloorY, 0.0f}, {3.0f, 0.01f, 2.0f}, {145, 140, 125}},
    {{64.0f, 0.0f, -16.0f}, kBarNone, {0.0f, kBarFloorY, 0.0f}, {6.0f, 0.01f, 8.0f}, {150, 145, 130}},
    {{55.0f, 0.0f, -16.0f}, kBarNone, {0.0f, -kBarPitDepth - 0.05f, 0.0f}, {3.0f, 0.05f, 4.0f}, {70, 60, 50}},
    // The pit's walls (south, north, west, east), just outside it.
    {{55.0f, 0.0f, kBarPitZ0 - 0.05f}, kBarNone, {0.0f, -0.5f * kBarPitDepth, 0.0f}, {3.0f, 0.5f * kBarPitDepth, 0.05f}, {95, 85, 70}},
    {{55.0f, 0.0f, kBarPitZ1 + 0.05f}, kBarNone, {0.0f, -0.5f * kBarPitDepth, 0.0f}, {3.0f, 0.5f * kBarPitDepth, 0.05f}, {95, 85, 70}},
    {{kBarPitX0 - 0.05f, 0.0f, -16.0f}, kBarNone, {0.0f, -0.5f * kBarPitDepth, 0.0f}, {0.05f, 0.5f * kBarPitDepth, 4.0f}, {85, 75, 60}},
    {{kBarPitX1 + 0.05f, 0.0f, -16.0f}, kBarNone, {0.0f, -0.5f * kBarPitDepth, 0.0f}, {0.05f, 0.5f * kBarPitDepth, 4.0f}, {85, 75, 60}},
    {{kBarAnchor[0], kBarAnchor[1], kBarAnchor[2]}, kBarNone, {0.0f, 0.15f, 0.0f}, {0.15f, 0.15f, 4.3f}, {110, 80, 50}},
    {{kBarAnchor[0], 0.0f, kBarPitZ0 - 0.15f}, kBarNone, {0.0f, 2.5f, 0.0f}, {0.15f, 2.5f, 0.15f}, {110, 80, 50}},
    {{kBarAnchor[0], 0.0f, kBarPitZ1 + 0.15f}, kBarNone, {0.0f, 2.5f, 0.0f}, {0.15f, 2.5f, 0.15f}, {110, 80, 50}},
    {{kBarAnchor[0], 0.0f, kBarAnchor[2]}, kBarNone, {}, {}, {}},
    // The rope: 1 long from its node upwards, scaled to the rope's length from the anchor downwards.
    {{kBarAnchor[0], kBarAnchor[1], kBarAnchor[2]}, kBarNone, {0.0f, 0.5f, 0.0f}, {0.04f, 0.5f, 0.04f}, {200, 180, 120}},
    {{kBarAnchor[0], kBarAnchor[1] - kBarRestLength, kBarAnchor[2]}, kBarNone, {}, {0.05f, 0.05f, 0.7f}, {90, 90, 100}},
    {{kDistributorAt[0], kDistributorAt[1], kDistributorAt[2]}, kBarNone, {0.0f, 1.0f, -0.2f}, {1.6f, 1.0f, 0.4f},
     {60, 110, 150}},
    {{}, kBarNodeDistributor, {}, {0.2f, 0.2f, 0.2f}, {200, 40, 50}},
    {{}, kBarNodeDistributor, {}, {0.2f, 0.2f, 0.2f}, {200, 40, 50}},
    {{}, kBarNodeDistributor, {}, {0.2f, 0.2f, 0.2f}, {200, 40, 50}},
    {{kDistributorAt[0], 0.0f, kDistributorAt[2] + 0.8f}, kBarNone, {}, {}, {}},
    // The gate's frame and its two leaves, each 1 wide beside it.
    {{kBarGateX, 0.0f, kBarGateZ}, kBarNone, {}, {}, {}},
    {{}, kBarNodeGate, {0.5f, 0.95f, 0.0f}, {0.5f, 0.95f, 0.06f}, {150, 90, 60}},
    {{}, kBarNodeGate, {-0.5f, 0.95f, 0.0f}, {0.5f, 0.95f, 0.06f}, {130, 75, 50}},
};

// The hero hangs with its feet this far under the bar; the catch sphere hangs under the bar.
constexpr float kBarHangDrop = 1.9f, kBarCatchHeight = -0.6f, kBarCatchRadius = 1.2f;
constexpr float kDistributorZoneRadius = 1.3f;
constexpr float kBarCounterHeight = 5.6f;

kwn::Bytes g_BarStreams[kBarNodeCount];
std::uint32_t g_barGeometries[kBarNodeCount] = {};
bool g_barDrawn = false;

bool BarHasBox(std::uint32_t i) { return kBarNodes[i].m_afHalf[0] > 0.0f; }

kwn::Bytes WriteBarBoxes() {
  kwn::Bytes last;
  for (std::uint32_t i = 0; i < kBarNodeCount; ++i) {
    if (!BarHasBox(i)) continue;
    g_BarStreams[i] = ShadedBoxStreamAt(kBarNodes[i].m_afHalf, kBarNodes[i].m_afOffset, kBarNodes[i].m_au8Colour);
    if (g_BarStreams[i].empty()) return {};
    last = g_BarStreams[i];
  }
  return last;
}

// A sphere volume under `parent` at `at` (its parent's frame), its reports kept on itself.
kwn::Bytes BarSphere(KwnObjectRef parent, const float (&at)[3], float radius, KwnObjectRef owner) {
  kwn::KwnBytes out;
  out.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  out.F32(at[0]).F32(at[1]).F32(at[2]).U32(0);
  out.Ref(parent).U32(0).U8(255).NullRef();
  out.U8(kBarSelfReporting).U8(0).U16(0).F32(radius).Ref(owner);
  return out.Take();
}

KwnObjectRef BarHotSpot(kwn::LevelFile& level, KwnObjectRef node, float x, float y, float z) {
  kwn::ClassEntry& spots = level.Class(kFamilyLogic, kHotSpotClass);
  spots.m_bCreate = true;
  kwn::KwnBytes spot;
  spot.Ref(node).U8(255).F32(x).F32(y).F32(z).F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);
  return Logic(kHotSpotClass, level.AppendCreated(kFamilyLogic, kHotSpotClass, spot.Take()));
}

}  // namespace

void AddSampleBarBlocks(kwn::LevelFile& level, std::vector<KwnObjectRef>* roots) {
  constexpr std::uint32_t kBarFirstRoot = 6;
  if (roots->size() <= kBarFirstRoot + 1) roots->resize(kBarFirstRoot + 2, kKwnNullRef);
  // A sequence of one press (its result value, 1, is the bar's input gain), started again at each success.
  for (std::uint8_t player = 0; player < 2; ++player) {
    const auto number = static_cast<std::uint16_t>(kBarFirstRoot + player);
    (*roots)[number] = AddPressSequence(level, number, player, {kBarPullAction}, false);
  }
}

std::vector<kwn::MeshRecord> BarGroundRecords() {
  // The gate's mesh: its south edge faces south and its north edge north, so that it stops
  // heroes from both sides.
  kwn::MeshRecord gate = SampleGroundRect(kBarGateX - 1.0f, kBarGateZ - 0.1f, kBarGateX + 1.0f, kBarGateZ + 0.1f, 0.0f, 0);
  gate.edges = {{0, 3}, {2, 1}};
  return {gate, SampleGroundRect(kBarAreaX0, kBarAreaZ0, kBarPitX0, kBarAreaZ1, 0.0f, 0),
          SampleGroundRect(kBarPitX0, kBarAreaZ0, kBarPitX1, kBarPitZ0, 0.0f, 0),
          SampleGroundRect(kBarPitX0, kBarPitZ1, kBarPitX1, kBarAreaZ1, 0.0f, 0),
          SampleGroundRect(kBarPitX1, kBarAreaZ0, kBarAreaX1, kBarAreaZ1, 0.0f, 0),
          SampleGroundRect(kBarPitX0, kBarPitZ0, kBarPitX1, kBarPitZ1, -kBarPitDepth, 0)};
}

bool AddSampleBarDrawables(LevelDrawables* drawables) {
  g_barDrawn = false;
  const bool written = !WriteWithGraphicsEngine("swinging bar", AttachSkinnedWriterPlugins, WriteBarBoxes).empty();
  if (!written || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the swinging bar's boxes could not be written\n");
    return false;
  }
  for (std::uint32_t i = 0; i < kBarNodeCount; ++i) {
    if (!BarHasBox(i)) continue;
    g_barGeometries[i] = AddStreamDrawable(drawables, kBarPass, g_BarStreams[i]);
    g_BarStreams[i].clear();
  }
  g_barDrawn = true;
  return true;
}

bool AddSampleBar(kwn::LevelFile& level) {
  kwn::ClassEntry& doors = level.Class(kFamilyHook, kDoorClass);
  if (!g_barDrawn || !LevelHasScene(level) || doors.m_InstanceData.size() != kBarGateDoor ||
      doors.m_InstanceData[0].size() < 12 || level.Class(kFamilyLogic, kTriggerClass).m_u16Created != kBarGateTrigger ||
      SampleSlabRefs().m_ExplosionData == kKwnNullRef) {
    std::fprintf(stderr,
                 "samplegame: the swinging bar has no boxes or no scene, or the doors and triggers before it are not "
                 "door %u and trigger %u\n",
                 kBarGateDoor, kBarGateTrigger);
    return false;
  }
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  const auto first = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const auto node = [first](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first + i); };
  kwn::ClassEntry& spheres = level.Class(kFamilySceneNode, kBarSphereClass);
  spheres.m_bCreate = true;
  const auto firstSphere = static_cast<std::uint32_t>(spheres.m_InstanceData.size());
  const KwnObjectRef catchSphere = MakeKwnObjectRef(kFamilySceneNode, kBarSphereClass, firstSphere);
  const KwnObjectRef zoneSphere = MakeKwnObjectRef(kFamilySceneNode, kBarSphereClass, firstSphere + 1);

  // Sector 0's children (chained to what followed the zone node), each parent's own children,
  // and the spheres as the only children of the bar's and the zone's nodes.
  std::vector<std::uint32_t> firstChild(kBarNodeCount, kBarNone), nextSibling(kBarNodeCount, kBarNone);
  std::uint32_t firstRoot = kBarNone;
  for (std::uint32_t i = kBarNodeCount; i-- > 0;) {
    std::uint32_t& head = kBarNodes[i].m_u32Parent == kBarNone ? firstRoot : firstChild[kBarNodes[i].m_u32Parent];
    nextSibling[i] = head;
    head = i;
  }
  const KwnObjectRef after = InsertAfterZoneNode(level, node(firstRoot));
  for (std::uint32_t i = 0; i < kBarNodeCount; ++i) {
    const BarNodeSpec& n = kBarNodes[i];
    const bool root = n.m_u32Parent == kBarNone;
    kwn::KwnBytes record;
    record.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    record.F32(n.m_afAt[0]).F32(n.m_afAt[1]).F32(n.m_afAt[2]).U32(0);
    record.Ref(root ? SectorRootRef(0) : node(n.m_u32Parent)).U32(0).U8(255);
    record.Ref(nextSibling[i] != kBarNone ? node(nextSibling[i]) : (root ? after : kKwnNullRef));
    KwnObjectRef child = firstChild[i] != kBarNone ? node(firstChild[i]) : kKwnNullRef;
    if (i == kBarNodeBar) child = catchSphere;
    if (i == kBarNodeZone) child = zoneSphere;
    record.Ref(child);
    record.Ref(BarHasBox(i) ? SampleExtraGeometryRef(g_barGeometries[i]) : kKwnNullRef).F32(1.0f);
    AppendInstance(nodes, record.Take());
  }
  const float catchAt[3] = {0.0f, kBarCatchHeight, 0.0f};
  const float zoneAt[3] = {0.0f, 0.5f, 0.0f};
  AppendInstance(spheres, BarSphere(node(kBarNodeBar), catchAt, kBarCatchRadius, BarRef()));
  AppendInstance(spheres, BarSphere(node(kBarNodeZone), zoneAt, kDistributorZoneRadius, DistributorRef()));
  if (!AddHeroBodyPairs(level, {catchSphere, zoneSphere})) {
    std::fprintf(stderr, "samplegame: the swinging bar's volume pairs are not in place\n");
    return false;
  }

  // The hooks take the courtyard door's place in the awake chain: the bar, then the distributor.
  kwn::Bytes& door = doors.m_InstanceData[0];
  KwnObjectRef next = kKwnNullRef;
  std::memcpy(&next, door.data() + 8, sizeof next);
  const kwn::Bytes link = kwn::KwnBytes().Ref(BarRef()).Take();
  std::memcpy(door.data() + 8, link.data(), link.size());

  // Complete, winding (a loop), catch, pull, paid, repaired, refused, break.
  const KwnObjectRef barSounds = AddToneSoundList(
      level, "swinging bar",
      {{660.0, 0.4f, 0.5f, false}, {180.0, 1.0f, 0.2f, true}, {330.0, 0.12f, 0.5f, false}, {440.0, 0.1f, 0.4f, false},
       {988.0, 0.1f, 0.4f, false}, {784.0, 0.4f, 0.5f, false}, {150.0, 0.2f, 0.4f, false}, {90.0, 0.5f, 0.6f, false}});
  const KwnObjectRef anchor = BarHotSpot(level, node(kBarNodeBeam), 0.0f, 0.0f, 0.0f);
  constexpr std::uint8_t kSlots = 3;
  KwnObjectRef heroSpots[kSlots];
  for (KwnObjectRef& spot : heroSpots) spot = BarHotSpot(level, node(kBarNodeBar), 0.0f, -kBarHangDrop, 0.0f);

  kwn::KwnBytes bar;
  bar.Append(kwn::HookRecord({0, kBarOwner, DistributorRef()}, kKwnNullRef, kKwnNullRef, node(kBarNodeOrientation)));
  bar.U8(kSlots);
  for (std::uint8_t i = 0; i < kSlots; ++i) bar.NullRef();  // no hero animation sets
  bar.NullRef().Ref(barSounds);                              // no bar animation set
  bar.NullRef().NullRef().NullRef();
  bar.Ref(node(kBarNodeOrientation)).Ref(node(kBarNodeRope)).Ref(node(kBarNodeBar)).NullRef();
  bar.U32(0).Ref(catchSphere).Ref(anchor);
  for (const KwnObjectRef spot : heroSpots) bar.Ref(spot);
  bar.NullRef().F32(0.5f).F32(0.0f).F32(0.0f);  // no camera of its own
  // Stays complete; winding time, unwinding divisor, rope lengths.
  bar.U8(1).F32(kBarWindingTime).F32(2.0f).F32(kBarRestLength).F32(kBarCompleteLength);
  // Stiffness (g / rest length), damping free and hanging, stick gain, speed limit, largest
  // swing (degrees), catch speed factor.
  bar.F32(2.5f).F32(0.4f).F32(0.2f).F32(0.08f).F32(2.0f).F32(35.0f).F32(0.15f);
  // No switch on catch, idle and pull kicks, pull duration and speed factor, the pull curve.
  bar.U8(0).F32(0.05f).F32(0.0f).F32(0.5f).F32(1.0f);
  bar.U32(2).F32(0.0f).F32(1.2f).F32(1.0f).F32(1.2f);
  bar.F32(0.4f).F32(0.3f).F32(1.5f);  // pull animation time, fast window and speed factor
  // The completed list opens the gate; the other lists are empty.
  bar.RefList({AppendNextMessageTrigger(level, BarGateRef(), kBarGateOpen, 0)});
  for (int list = 1; list < 6; ++list) bar.U32(0);
  bar.F32(1.0f).F32(0.0f).U8(0).F32(kBarCatchHeight);  // bar area, no hang area, no gauge, catch height
  bar.F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);          // no pulse; fast animation factor
  for (std::uint8_t i = 0; i < kSlots; ++i) bar.U8(i);   // switch order
  bar.F32(0.0f).U32(kBarRepairCost).NullRef().NullRef();  // switch delay, cost, no broken node, no effect
  // The repair counter: a pie counting down the payments, over the bar; it borrows the pressure
  // plate's gauge node (its key), which nothing else holds while the bar is broken.
  kwn::KwnBytes counter;
  kwn::FxDataHead(counter, kPlateFxKey);
  counter.NullRef().F32(kBarAnchor[0]).F32(kBarCounterHeight).F32(kBarAnchor[2]);
  counter.F32(static_cast<float>(kBarRepairCost)).F32(0.3f).F32(0.6f).F32(kBarCounterHeight);
  counter.U32(1).U32(2).F32(0.0f).U32(0xFF20E040u).F32(1.0f).U32(0xFF2020E0u);
  counter.F32(0.45f).F32(1.0f).F32(40.0f).U8(0);
  const KwnObjectRef repairCounter =
      Logic(kCounterFxDataClass, level.AppendCreated(kFamilyLogic, kCounterFxDataClass, counter.Take()));
  bar.F32(1.0f).F32(0.0f).Ref(repairCounter);             // counter place, the counter
  // Payment interval, final delay, repair radius (round the hook node over the pit), effect
  // height, no drop on completion.
  bar.F32(1.0f).F32(0.5f).F32(3.0f).F32(0.5f).U8(0);
  for (std::uint8_t i = 0; i < kSlots; ++i) bar.NullRef();  // no speech
  bar.Ref(SampleSlabRefs().m_ExplosionData).U32(kBarHeavyMask);  // the slab's explosion; hero 1 is heavy
  for (int i = 0; i < 4; ++i) bar.NullRef();                 // no icons
  level.Class(kFamilyHook, kBarClass) = kwn::Created(1, 1, {bar.Take()});

  // The distributor: a health potion a sale, its shake, its sounds (sold, refused, empty).
  const KwnObjectRef drop = MakeKwnObjectRef(
      kFamilyComponent, kBonusDataClass,
      level.AppendCreated(kFamilyComponent, kBonusDataClass,
                          kwn::BonusDataRecord({{kPotionBonusKey, 1, 1, 0}}, 0.0f, 0)));
  const KwnObjectRef shake = AppendSwayShake(level, 0.5f, 6.0f, 5.0f);
  const KwnObjectRef distributorSounds = AddToneSoundList(
      level, "distributor", {{880.0, 0.15f, 0.5f, false}, {200.0, 0.2f, 0.4f, false}, {120.0, 0.3f, 0.4f, false}});
  kwn::KwnBytes distributor;
  distributor.Append(kwn::HookRecord({0, 0, BarGateRef()}, kKwnNullRef, kKwnNullRef, node(kBarNodeDistributor)));
  distributor.U8(kDistributorItems);
  for (std::uint32_t i = 0; i < kDistributorItems; ++i) distributor.Ref(node(kBarNodeItem0 + i));
  distributor.NullRef().Ref(distributorSounds).NullRef().Ref(drop).NullRef().NullRef().Ref(shake);
  // The prompt: an input icon over the distributor while a leader is within 3 m.
  const KwnObjectRef prompt = Logic(
      kInputIconDataClass, level.AppendCreated(kFamilyLogic, kInputIconDataClass, InputIconDataRecord(0, 0.08f, 2.3f)));
  distributor.NullRef().Ref(prompt).Ref(zoneSphere);  // no display record
  distributor.U8(kDistributorPrice);
  // Origin, column and row spacing, front offset, exit height, drop start and target, row and
  // move times, columns.
  distributor.F32(-1.0f).F32(1.4f).F32(0.1f).F32(1.0f).F32(0.5f).F32(0.4f).F32(0.3f);
  distributor.F32(0.25f).F32(1.5f).F32(0.25f).F32(0.5f).U8(3);
  level.Class(kFamilyHook, kDistributorClass) = kwn::Created(1, 1, {distributor.Take()});

  // The gate: manual (no detectors), leaves 1 wide along +x, stopped by its mesh until fully open.
  kwn::KwnBytes gate;
  gate.Append(kwn::HookRecord({0, 0, next}, kKwnNullRef, kKwnNullRef, node(kBarNodeLeafA)));
  gate.F32(1.2f).F32(1.5f).F32(1.0f).U16(0xFFFF).U8(0);
  gate.NullRef().Ref(BarGroundRef(0)).Ref(node(kBarNodeLeafB));
  gate.NullRef().NullRef();
  gate.U32(0).U32(0);
  gate.NullRef();  // no opening effect
  AppendInstance(doors, gate.Take());
  return true;
}

const char* BarScript() {
  return "60 key down Left\n"  // hero 0 runs east off the rim and jumps at the bar
         "64 key down Space\n"
         "67 key up Space\n"
         "90 key up Left\n"
         // The pull button, pressed again as each pull ends: the rope winds to its complete length.
         "130 key down C\n133 key up C\n"
         "160 key down C\n163 key up C\n"
         "190 key down C\n193 key up C\n"
         "220 key down C\n223 key up C\n"
         "250 key down C\n253 key up C\n"
         "280 key down C\n283 key up C\n"
         "360 key down LControl\n"  // let go
         "363 key up LControl\n"
         // Hero 1, placed on the rim, takes over and jumps at the complete bar, which breaks.
         "440 key down Tab\n"
         "443 key up Tab\n"
         "480 key down Left\n"
         "484 key down Space\n"
         "487 key up Space\n"
         "510 key up Left\n"
         // Standing by the broken bar and using it pays its repair.
         "640 key down LControl\n"
         "1000 key up LControl\n"
         // South into the distributor, which sells an item, and back out.
         "1130 key down Down\n"
         "1156 key up Down\n"
         "1160 key down Up\n"  // and out again before the next sale
         "1185 key up Up\n";
}

}  // namespace sample
