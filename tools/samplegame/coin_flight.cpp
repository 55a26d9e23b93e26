#include "tools/samplegame/coin_flight.h"

#include <cstdio>
#include <vector>

#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "tests/support/lock_kwn_writer.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kCoinSprites = 8;
constexpr std::uint32_t kCoinSpriteScreenMode = 0x20000000;
// Drawn in the overlay's first pass (layer 1), unfogged; the type keeps them there.
constexpr std::uint32_t kCoinSpriteFlags = (1u << 17) | 17u;
constexpr std::uint32_t kCoinSpriteHidden = 0x4;  // frozen until the flight places it
// The sprite's size at the screen plane (screen heights) and the plane's distance: the panel's
// coins start and end 5 units along the pick ray.
constexpr float kCoinSpriteSize = 0.045f, kCoinScreenDistance = 5.0f;
constexpr float kCoinFlightTime = 0.6f, kCoinStartHandle = 0.4f, kCoinEndHandle = 1.0f, kCoinEndAngle = 90.0f;

kwn::Bytes g_CoinSpriteStream;
std::uint32_t g_coinSpriteGeometry = 0;  // the first sprite's among the extra geometries
bool g_coinSpriteDrawn = false;

// A unit diamond (a screen height tall, as wide on a 4:3 screen), seen from both sides.
GfxGeometry* CoinSprite(GfxMaterial* material) {
  const GfxV3d corners[4] = {{0.0f, -0.5f, 0.0f}, {0.375f, 0.0f, 0.0f}, {0.0f, 0.5f, 0.0f}, {-0.375f, 0.0f, 0.0f}};
  return TwoSidedQuadGeometry(material, corners, GfxRGBA{240, 190, 40, 255}, 0.0f);
}

kwn::Bytes WriteCoinSprite() {
  g_CoinSpriteStream = AtomicStream(CoinSprite);
  return g_CoinSpriteStream;
}

// What the 2D root names first (the nodes added before these).
KwnObjectRef FirstUnderRoot2D(const kwn::LevelFile& level) {
  const kwn::Bytes& root = level.m_Families[kFamilySceneNode][kRootNodeClass].m_InstanceData.at(1);
  if (root.size() < 4) return kKwnNullRef;
  KwnObjectRef child = 0;
  for (int b = 0; b < 4; ++b) child |= static_cast<KwnObjectRef>(root[root.size() - 4 + b]) << (8 * b);
  return child;
}

}  // namespace

bool AddSampleCoinFlightDrawables(LevelDrawables* drawables) {
  g_coinSpriteDrawn = false;
  const bool written = !WriteWithGraphicsEngine("coin sprite", AttachSkinnedWriterPlugins, WriteCoinSprite).empty();
  if (!written || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the coins' sprite could not be written\n");
    return false;
  }
  g_coinSpriteGeometry = static_cast<std::uint32_t>(drawables->m_Geometries.size());
  for (std::uint32_t i = 0; i < kCoinSprites; ++i) {
    // Each sprite a geometry of its own: the sprites move apart.
    const auto geometry = static_cast<std::uint32_t>(drawables->m_Geometries.size());
    const auto material = static_cast<std::uint32_t>(drawables->m_Materials.size());
    kwn::KwnBytes record;
    record.NullRef().NullRef().U32(kCoinSpriteFlags).NullRef().Ref(SampleExtraMaterialRef(material));
    record.NullRef().U32(0xFFFFFFFFu).U8(1).Append(g_CoinSpriteStream).U8(0);
    drawables->m_Geometries.push_back(record.Take());
    drawables->m_Materials.push_back(kwn::KwnBytes().Ref(SampleExtraGeometryRef(geometry)).U32(0).F32(50.0f).Take());
  }
  g_CoinSpriteStream.clear();
  g_coinSpriteDrawn = true;
  return true;
}

bool AddSampleCoinFlight(kwn::LevelFile& level) {
  if (!g_coinSpriteDrawn || !LevelHasScene(level)) {
    std::fprintf(stderr, "samplegame: the coins' sprites have no drawable or no scene\n");
    return false;
  }
  const KwnObjectRef after = FirstUnderRoot2D(level);
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  std::vector<kwn::Bytes> records = nodes.m_InstanceData;
  const auto first = static_cast<std::uint32_t>(records.size());
  kwn::BallisticRecord flight;
  flight.flags = kCoinSpriteScreenMode;
  flight.groundTest = 0;
  for (std::uint32_t i = 0; i < kCoinSprites; ++i) {
    // Matrix, parent (the 2D root), hidden, no bone, the next sprite, no children, the sprite,
    // culling distance.
    const KwnObjectRef self = MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first + i);
    const KwnObjectRef next = i + 1 < kCoinSprites ? MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first + i + 1) : after;
    kwn::KwnBytes node;
    node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    node.F32(0).F32(0).F32(0).U32(0);
    node.Ref(Root2DRef()).U32(kCoinSpriteHidden).U8(255).Ref(next).NullRef();
    node.Ref(SampleExtraGeometryRef(g_coinSpriteGeometry + i)).F32(1.0f);
    records.push_back(node.Take());
    flight.nodes.push_back(self);
  }
  const auto count = static_cast<std::uint16_t>(records.size());
  nodes = kwn::Created(count, count, records);
  SetRoot2DFirstChild(level, MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first));

  kwn::SplineLockFields curve;
  curve.duration = kCoinFlightTime;
  curve.spread = 0.0f;
  curve.startHandle = kCoinStartHandle;
  curve.endHandle = kCoinEndHandle;
  curve.screenDistance = kCoinScreenDistance;
  curve.endAngle = kCoinEndAngle;
  curve.screenScale = kCoinSpriteSize;
  level.Class(kFamilyLogic, kCoinFlightTypeClass) = kwn::Created(1, 1, {kwn::SplineLockRecordBytes(flight, curve)});
  return true;
}

}  // namespace sample
