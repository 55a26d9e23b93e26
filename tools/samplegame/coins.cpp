#include "tools/samplegame/coins.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/samplegame/character.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/writer_engine.h"
#include "tests/support/bonus_kwn_writer.h"

namespace sample {
namespace {

constexpr std::uint32_t kCoinPass = 5;  // opaque
constexpr std::uint32_t kCoinHiddenFlag = 0x4;  // frozen: neither updated nor drawn until placed
constexpr std::uint32_t kCoinBundleUpdateKey = 100;
// A disc 0.36 across and 0.08 thick, standing upright.
constexpr float kCoinHalf[3] = {0.18f, 0.18f, 0.04f};
constexpr std::uint8_t kCoinColour[3] = {235, 190, 40};
// Component: the pick-up radius value is the square of 0.9 m.
constexpr float kCoinPickUpRadiusValue = 0.81f;
constexpr float kCoinSpinRate = 0.5f, kCoinBobBase = 0.45f, kCoinBobAmplitude = 0.08f, kCoinBobRate = 1.0f;
constexpr float kCoinMagnetAccel = 20.0f, kCoinSteering = 0.35f, kCoinRiseSpeed = 2.0f;
constexpr float kCoinRestFactor = 0.3f, kCoinCollectTime = 0.5f, kCoinLifetime = 8.0f;
// Motion 1 (bob), spin (bit 2), collection 1 (magnet, bits 5-6), sound at the touch (bit 9).
constexpr std::uint32_t kCoinFlags = 1u | (1u << 2) | (1u << 5) | (1u << 9);

kwn::Bytes g_CoinStream;
std::uint32_t g_coinGeometry = 0;
bool g_coinDrawn = false;
std::uint32_t g_coinNode = 0;

kwn::Bytes WriteCoinBox() {
  g_CoinStream = ShadedBoxStream(kCoinHalf, 0.0f, kCoinColour);
  return g_CoinStream;
}

// The stretches of the coin line that make one beacon cluster each: sector 0's walk line, the
// east floor's east side and the courtyard; sector 1's two halves.
constexpr std::uint32_t kCoinStretchesZero[] = {8, 8, 4};
constexpr std::uint32_t kCoinStretchesOne[] = {5, 5};
constexpr float kCoinClusterMargin = 1.0f;

// The drop's star: five arms of one coin, thrown up at 4 units a second to 1.5 from the drop point.
constexpr float kCoinDropUpSpeed = 4.0f, kCoinDropRadius = 1.5f, kCoinDropSecondRadius = 2.5f;
constexpr float kCoinDropWidth = 0.5f, kCoinDropInterval = 0.08f;

std::int16_t CoinTenths(float v) { return static_cast<std::int16_t>(std::lround(v * 10.0f)); }

KwnObjectRef CoinNodeRef(std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, g_coinNode + i); }

// The coin hooks, each on its plain node (the nodes' first index is known once AddSampleCoinNodes
// has placed them: the records are written again there).
void WriteCoinHooks(kwn::LevelFile& level) {
  std::vector<kwn::Bytes> hooks;
  for (std::uint32_t i = 0; i < kCoinHooks; ++i) {
    const KwnObjectRef next = i + 1 < kCoinHooks ? CoinHookRef(i + 1) : kKwnNullRef;
    kwn::KwnBytes hook;
    hook.Append(kwn::HookRecord({0, 0, kKwnNullRef}, next, kKwnNullRef, CoinNodeRef(i)));
    hook.Ref(next).Ref(CoinPoolRef()).Ref(CoinComponentRef()).NullRef();
    hook.F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f);
    hooks.push_back(hook.Take());
  }
  level.Class(kFamilyHook, kBonusHookClass) = kwn::Created(kCoinHooks, kCoinHooks, hooks);
}

}  // namespace

std::vector<std::array<float, 3>> CoinPoints(std::uint32_t sector) {
  std::vector<std::array<float, 3>> points;
  if (sector == 0) {
    // East along the walk line z = -4, north up the east floor's east side, and north from
    // the door into the courtyard (behind the door's leaves from the south).
    for (std::uint32_t i = 0; i < 8; ++i) points.push_back({-2.0f + 1.5f * i, 0.0f, -4.0f});
    for (std::uint32_t i = 0; i < 8; ++i) points.push_back({11.5f, 0.0f, -0.5f + 1.5f * i});
    for (std::uint32_t i = 0; i < 4; ++i) points.push_back({8.0f, 0.0f, 14.0f + 2.0f * i});
  } else {
    // On along the walk line over sector 1's floor.
    for (std::uint32_t i = 0; i < 10; ++i) points.push_back({18.0f + 1.5f * i, 0.0f, -4.0f});
  }
  return points;
}

kwn::BeaconTypeSpec CoinBeaconType() {
  return kwn::BeaconTypeSpec{kCoinBeaconSlot, kCoinBeaconType, 1, CoinPoolRef()};
}

std::vector<kwn::BeaconClusterSpec> CoinBeaconClusters(std::uint16_t sector, std::uint16_t firstCluster,
                                                       std::uint16_t firstBit) {
  const std::vector<std::array<float, 3>> points = CoinPoints(sector);
  std::vector<std::uint32_t> stretches;
  if (sector == 0)
    stretches.assign(std::begin(kCoinStretchesZero), std::end(kCoinStretchesZero));
  else
    stretches.assign(std::begin(kCoinStretchesOne), std::end(kCoinStretchesOne));
  std::vector<kwn::BeaconClusterSpec> clusters;
  std::uint32_t first = 0;
  for (const std::uint32_t count : stretches) {
    if (first + count > points.size()) break;
    kwn::BeaconEntrySpec entry;
    entry.m_u16Slot = kCoinBeaconSlot;
    entry.m_u32Count = count;
    entry.m_u8BitsPerBeacon = 1;
    entry.m_u16Set = sector;
    entry.m_u16Cluster = static_cast<std::uint16_t>(firstCluster + clusters.size());
    entry.m_u16BitOffset = static_cast<std::uint16_t>(firstBit + first);
    entry.m_Owner = CoinPoolRef();
    float low[3] = {points[first][0], points[first][1], points[first][2]};
    float high[3] = {low[0], low[1], low[2]};
    for (std::uint32_t i = first; i < first + count; ++i) {
      kwn::AppendBeacon8(entry.m_Beacons, CoinTenths(points[i][0]), CoinTenths(points[i][1]), CoinTenths(points[i][2]), 0);
      for (int a = 0; a < 3; ++a) {
        low[a] = std::min(low[a], points[i][a]);
        high[a] = std::max(high[a], points[i][a]);
      }
    }
    kwn::BeaconClusterSpec cluster;
    float half = 0.0f;
    for (int a = 0; a < 3; ++a) {
      cluster.m_afCentre[a] = 0.5f * (low[a] + high[a]);
      half += 0.25f * (high[a] - low[a]) * (high[a] - low[a]);
    }
    cluster.m_fRadius = std::sqrt(half) + kCoinClusterMargin;
    cluster.m_u16SlotCount = kCoinBeaconSlot + 1;
    cluster.m_Entries = {entry};
    clusters.push_back(cluster);
    first += count;
  }
  return clusters;
}

bool AddSampleCoinDrawables(LevelDrawables* drawables) {
  g_coinDrawn = false;
  const bool written = !WriteWithGraphicsEngine("coins", AttachSkinnedWriterPlugins, WriteCoinBox).empty();
  if (!written || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the coins' disc could not be written\n");
    return false;
  }
  const std::uint32_t geometry = AddStreamDrawable(drawables, kCoinPass, g_CoinStream);
  g_coinGeometry = geometry;
  g_CoinStream.clear();
  g_coinDrawn = true;
  return true;
}

bool AddSampleCoinNodes(kwn::LevelFile& level) {
  if (!g_coinDrawn || !LevelHasScene(level)) {
    std::fprintf(stderr, "samplegame: the coins' nodes have no disc or no scene\n");
    return false;
  }
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  g_coinNode = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const KwnObjectRef after = InsertAfterZoneNode(level, CoinNodeRef(0));
  std::vector<kwn::Bytes> records = nodes.m_InstanceData;
  for (std::uint32_t i = 0; i < kCoinHooks; ++i) {
    // Matrix, parent, flags (hidden), no bone, next sibling, no child, geometry, culling distance.
    kwn::KwnBytes node;
    node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    node.F32(0.0f).F32(-50.0f).F32(0.0f).U32(0);
    node.Ref(SectorRootRef(0)).U32(kCoinHiddenFlag).U8(255);
    node.Ref(i + 1 < kCoinHooks ? CoinNodeRef(i + 1) : after).NullRef().Ref(SampleExtraGeometryRef(g_coinGeometry));
    node.F32(1.0f);
    records.push_back(node.Take());
  }
  const auto count = static_cast<std::uint16_t>(records.size());
  nodes = kwn::Created(count, count, records);
  WriteCoinHooks(level);
  return true;
}

void AddSampleCoins(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager, KwnObjectRef bundle) {
  WriteCoinHooks(level);

  kwn::KwnBytes pool;
  pool.Append(kwn::GroupRecord({}, kKwnNullRef, BonusGroupRef(), kKwnNullRef, kKwnNullRef, kKwnNullRef, CoinHookRef(0)));
  pool.U32(kCoinBonusKey).U32(kCoinBeaconType).U32(kCoinPlacementsPerUpdate).F32(kCoinPlacementRadius).U8(0);
  pool.NullRef().NullRef().NullRef().Ref(CoinComponentRef()).NullRef().NullRef();
  pool.NullRef();  // no speech launcher
  level.Class(kFamilyGroup, kBonusPoolClass) = kwn::Created(1, 1, {pool.Take()});

  level.Class(kFamilyGroup, kBonusGroupClass) = kwn::Created(
      1, 1, {kwn::GroupRecord({}, kKwnNullRef, kKwnNullRef, kKwnNullRef, bundle, CoinPoolRef(), kKwnNullRef)});
  manager.m_Groups[3] = BonusGroupRef();
}

void AddSampleCoinComponent(kwn::LevelFile& level) {
  const KwnObjectRef sounds = AddToneSoundList(level, "coin", {{1318.5, 0.12f, 0.5f, false}, {988.0, 0.1f, 0.4f, false}});

  kwn::KwnBytes component;
  component.F32(kCoinPickUpRadiusValue).Ref(sounds).F32(kCoinLifetime);
  // Spin, bob base, amplitude, rate, rest speed, magnet, steering, rise, turn, scale, rest
  // factor, collection time, flags.
  component.F32(kCoinSpinRate).F32(kCoinBobBase).F32(kCoinBobAmplitude).F32(kCoinBobRate).F32(0.0f);
  component.F32(kCoinMagnetAccel).F32(kCoinSteering).F32(kCoinRiseSpeed).F32(0.0f).F32(1.0f);
  component.F32(kCoinRestFactor).F32(kCoinCollectTime).U32(kCoinFlags);
  component.NullRef().U32(0).U32(0);
  level.Class(kFamilyComponent, kBonusComponentClass) = kwn::Created(1, 1, {component.Take()});
}

void AddSampleBonusService(kwn::LevelFile& level) {
  const KwnObjectRef star = MakeKwnObjectRef(kFamilyLogic, kBonusStarClass, 0);
  level.Class(kFamilyLogic, kBonusStarClass) = kwn::Created(
      1, 1, {kwn::BonusStarRecord(kCoinDropUpSpeed, kCoinDropRadius, kCoinDropSecondRadius,
                                     static_cast<std::uint8_t>(kCoinDropCount), kCoinDropWidth)});
  level.Class(kFamilyService, kBonusServiceClass) = kwn::Fetched(1, {kwn::BonusServiceRecord({star})});
  level.Class(kFamilyComponent, kBonusDataClass) = kwn::Created(
      1, 1, {kwn::BonusDataRecord({{kCoinBonusKey, kCoinDropCount, kCoinDropCount, 0}}, kCoinDropInterval, 0)});
}

kwn::Bytes CoinBundleRecord(KwnObjectRef next) {
  return kwn::BundleRecord(next, kCoinBundleUpdateKey, BonusGroupRef(), kKwnNullRef, kKwnNullRef);
}

}  // namespace sample
