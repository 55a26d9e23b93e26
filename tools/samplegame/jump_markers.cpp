#include "tools/samplegame/jump_markers.h"

#include <cstdio>
#include <vector>

#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/sample_jump.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kJumpMarkerPass = 5;  // opaque
constexpr std::uint32_t kJumpMarkerHidden = 0x4;  // frozen: neither updated nor drawn

// One box: where it stands from the track's start, its half extents, its lift and its colour.
struct JumpMarkerBox {
  float m_afAt[3];
  float m_afHalf[3];
  float m_fLift;
  std::uint8_t m_au8Colour[3];
};

// The track: the run-up strip and the landing area's sand are slabs from the floor (half a unit
// under the start point) up to the start point's height, where the heroes run and land; the start
// line, the take-off zone and the take-off line lie on the strip, each a little higher than the
// one under it. The arrow stands up from its node (the jump tilts it forward with the angle).
constexpr float kTrackEnd = kJumpLine + 14.0f;
constexpr float kLandingLength = 12.0f;
constexpr std::uint32_t kJumpBoxes = kJumpMarkerNodes + kJumpTrackBoxes;

constexpr JumpMarkerBox kJumpMarkerBoxes[kJumpBoxes] = {
    {{0.0f, 0.0f, 0.0f}, {0.35f, 0.01f, 0.35f}, 0.022f, {250, 220, 40}},  // aiming marker
    {{0.0f, 0.0f, 0.0f}, {0.03f, 0.3f, 0.03f}, 0.3f, {230, 50, 50}},      // angle arrow
    {{(kTrackEnd - 2.0f) / 2.0f, -0.5f, 0.0f}, {(kTrackEnd + 2.0f) / 2.0f, 0.25f, 1.2f}, 0.25f,
     {150, 70, 50}},                                                            // run-up strip
    {{0.0f, 0.0f, 0.0f}, {0.06f, 0.01f, 1.2f}, 0.005f, {240, 240, 240}},     // start line
    {{kJumpLine - kJumpZone / 2.0f, 0.0f, 0.0f}, {kJumpZone / 2.0f, 0.01f, 1.2f}, 0.002f,
     {200, 110, 60}},                                                           // take-off zone
    {{kJumpLine, 0.0f, 0.0f}, {0.08f, 0.01f, 1.2f}, 0.006f, {240, 240, 240}},  // take-off line
    {{kJumpLine + 0.5f + kLandingLength / 2.0f, -0.5f, 0.0f}, {kLandingLength / 2.0f, 0.25f, 1.5f}, 0.255f,
     {225, 200, 130}},                                                          // landing area
};

kwn::Bytes g_JumpMarkerStreams[kJumpBoxes];

kwn::Bytes WriteJumpMarkerBoxes() {
  for (std::uint32_t i = 0; i < kJumpBoxes; ++i) {
    const JumpMarkerBox& box = kJumpMarkerBoxes[i];
    g_JumpMarkerStreams[i] = ShadedBoxStream(box.m_afHalf, box.m_fLift, box.m_au8Colour);
    if (g_JumpMarkerStreams[i].empty()) return {};
  }
  return g_JumpMarkerStreams[0];
}

kwn::Bytes g_JumpMarkChunk, g_JumpDustChunk;

kwn::Bytes WriteJumpMarkChunk() {
  // The run dust: one small, short-lived puff an emission, low and slow.
  SmokeShape dust;
  dust.m_fSpeed = 0.3f;
  dust.m_fLife = 0.4f;
  dust.m_fLifeBias = 0.1f;
  dust.m_fStartSize = 0.1f;
  dust.m_fEndSize = 0.35f;
  g_JumpDustChunk = SmokeAtomicChunk(dust);
  if (g_JumpDustChunk.empty()) return {};
  // A burst of a few quick, short-lived puffs.
  SmokeShape puff;
  puff.m_i32PerEmission = 6;
  puff.m_fSpeed = 0.8f;
  puff.m_fLife = 0.5f;
  puff.m_fLifeBias = 0.1f;
  puff.m_fStartSize = 0.15f;
  puff.m_fEndSize = 0.5f;
  g_JumpMarkChunk = SmokeAtomicChunk(puff);
  return g_JumpMarkChunk.empty() ? kwn::Bytes{} : kwn::Bytes{1};
}

constexpr std::uint32_t kJumpMarks = 5;  // particle slots 0-4: the run dust, then the marks
constexpr std::size_t kJumpParticlesAt = 24 + 269;  // the hook's record names its five particle nodes here

}  // namespace

std::vector<KwnObjectRef> AddSampleJumpMarkDrawables(kwn::LevelFile& level, LevelDrawables* drawables) {
  g_JumpMarkChunk.clear();
  g_JumpDustChunk.clear();
  const bool written = !WriteWithGraphicsEngine("jump marks", AttachNodeFxWriterPlugins, WriteJumpMarkChunk).empty();
  const kwn::Bytes chunk = std::move(g_JumpMarkChunk), dust = std::move(g_JumpDustChunk);
  g_JumpMarkChunk.clear();
  g_JumpDustChunk.clear();
  if (!written || drawables == nullptr) return {};
  std::vector<KwnObjectRef> geometries;
  for (std::uint32_t i = 0; i < kJumpMarks; ++i) geometries.push_back(AddEmitterGeometry(level, drawables, i == 0 ? dust : chunk));
  return geometries;
}

void AddSampleJumpMarks(kwn::LevelFile& level, const std::vector<KwnObjectRef>& geometries) {
  if (geometries.size() != kJumpMarks) return;
  const auto first = static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kParticlesNodeClass).m_InstanceData.size());
  const auto node = [first](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kParticlesNodeClass, first + i); };
  const KwnObjectRef after = InsertAfterZoneNode(level, node(0));
  for (std::uint32_t i = 0; i < kJumpMarks; ++i) {
    // The run dust emits all along (the jump moves it with the runner); the marks wait for a burst.
    kwn::Bytes record = ParticlesNodeRecord(kJumpStart, SectorRootRef(0), i == 0, i + 1 < kJumpMarks ? node(i + 1) : after,
                                            geometries[i]);
    level.AppendCreated(kFamilySceneNode, kParticlesNodeClass, record);
  }
  kwn::Bytes& hook = level.Class(kFamilyHook, kJumpHookClass).m_InstanceData.at(0);
  for (std::uint32_t i = 0; i < kJumpMarks; ++i)
    for (int k = 0; k < 4; ++k)
      hook.at(kJumpParticlesAt + 4 * i + static_cast<std::size_t>(k)) = static_cast<std::uint8_t>(node(i) >> (8 * k));
}

bool AddSampleJumpMarkers(kwn::LevelFile& level, LevelDrawables* drawables) {
  const bool written = !WriteWithGraphicsEngine("jump markers", AttachSkinnedWriterPlugins, WriteJumpMarkerBoxes).empty();
  if (!written || drawables == nullptr || !LevelHasScene(level)) {
    std::fprintf(stderr, "samplegame: the jump's markers could not be written\n");
    return false;
  }
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  std::vector<kwn::Bytes> records = nodes.m_InstanceData;
  const auto first = static_cast<std::uint32_t>(records.size());
  const auto node = [first](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first + i); };
  const KwnObjectRef after = InsertAfterZoneNode(level, node(0));
  for (std::uint32_t i = 0; i < kJumpBoxes; ++i) {
    const std::uint32_t geometry = AddStreamDrawable(drawables, kJumpMarkerPass, g_JumpMarkerStreams[i]);

    // Matrix, parent (sector 0's root), hidden (the markers) or shown (the track), no bone, next
    // sibling, no children, its geometry, culling distance.
    const JumpMarkerBox& b = kJumpMarkerBoxes[i];
    kwn::KwnBytes record;
    record.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    record.F32(kJumpStart[0] + b.m_afAt[0]).F32(kJumpStart[1] + b.m_afAt[1]).F32(kJumpStart[2] + b.m_afAt[2]).U32(0);
    record.Ref(SectorRootRef(0)).U32(i < kJumpMarkerNodes ? kJumpMarkerHidden : 0u).U8(255);
    record.Ref(i + 1 < kJumpBoxes ? node(i + 1) : after).NullRef();
    record.Ref(SampleExtraGeometryRef(geometry)).F32(1.0f);
    records.push_back(record.Take());
  }
  const auto count = static_cast<std::uint16_t>(records.size());
  nodes = kwn::Created(count, count, records);
  SetSampleJumpMarkers(level, node(0), node(1));
  return true;
}

}  // namespace sample
